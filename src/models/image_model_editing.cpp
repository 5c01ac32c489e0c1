// The editing operations of ImageModel: every per-image edit of the selection, the geometry
// edits, the batch auto-crop and auto-deskew, reset, and undo and redo.
//
// Every edit follows one pattern: for each targeted image in filmstrip order, when it is loaded
// and the edit would change it, save one undo step, write the fields, drop exactly the cached
// renders the change affects, invalidate the pipeline cache from the first affected stage, mark
// the image edited and announce it with state_changed. States are written under the model lock;
// signals are emitted with the lock released.
#include "models/image_model.h"

#include "models/image_model_core.h"

#include "core/logging_config.h"
#include "core/pyformat.h"
#include "core/pymath.h"
#include "utils/border_crop.h"
#include "utils/crop_utils.h"
#include "utils/frame_negative.h"
#include "utils/grey_point_wb.h"
#include "utils/levels.h"
#include "utils/skew_detection.h"

#include <QCoreApplication>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace framory {
namespace {

Logger& log() { return get_logger("models.image_model"); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr double MAX_DESKEW_ANGLE = 5.0;

// Cached renders an edit may drop.
enum Drop : unsigned {
    WORKING = 1,        // the working preview
    BEFORE_AFTER = 2,   // the before/after preview
    TILE = 4,           // the finished tile (with its signature)
    DUST = 8,           // the dust-removed preview and its dimension
    BASE_TILE = 16,     // the decoded base of the tile renders
    PREVIEW_CROP = 32,  // the preview crop cache
};

void drop_caches(ImageState& state, unsigned drops) {
    if (drops & WORKING) state.working_image_cache.release();
    if (drops & BEFORE_AFTER) state.before_after_image_cache.release();
    if (drops & TILE) {
        state.display_thumbnail_cache = QImage();
        state.display_thumbnail_signature.clear();
    }
    if (drops & DUST) {
        state.dust_removed_cache.release();
        state.dust_removed_cache_dimension.reset();
    }
    if (drops & BASE_TILE) state.base_thumbnail_cache.release();
    if (drops & PREVIEW_CROP) {
        state._preview_crop_x.reset();
        state._preview_crop_y.reset();
        state._preview_crop_w.reset();
        state._preview_crop_h.reset();
    }
}

// When a batch shows its progress.
enum class Progress { ALWAYS, MORE_THAN_ONE, NEVER };

// One row of the edit table.
struct EditRow {
    std::string start_message;
    std::string final_message;
    Progress progress = Progress::ALWAYS;
    std::function<bool(const ImageState&)> changes;
    std::function<void(ImageState&)> write;
    unsigned drops = 0;
    // The stage to invalidate from, read before the write.
    std::function<PipelineStage(const ImageState&)> stage;
    bool keep_memo = false;
};

std::function<PipelineStage(const ImageState&)> fixed_stage(PipelineStage stage) {
    return [stage](const ImageState&) { return stage; };
}

const char* action_text(bool enabled) { return enabled ? "Enabling" : "Disabling"; }

// Applies one row of the edit table to the targets, in the order given.
void edit_paths(ImageModel& model, const std::vector<std::string>& targets, const EditRow& row) {
    if (targets.empty()) return;
    const bool show_progress = row.progress == Progress::ALWAYS ||
                               (row.progress == Progress::MORE_THAN_ONE && targets.size() > 1);
    if (show_progress) emit model.processing_started(static_cast<int>(targets.size()), qs(row.start_message));
    int done = 0;
    for (const auto& path : targets) {
        bool changed = false;
        {
            const auto lock = model.lock_states();
            const auto state = model.images().get(path);
            if (state && row.changes(*state)) {
                const PipelineStage stage = row.stage(*state);
                model._save_undo_state(path);
                row.write(*state);
                drop_caches(*state, row.drops);
                state->pipeline_cache.invalidate_from_stage(stage, row.keep_memo);
                state->is_edited = true;
                changed = true;
            }
        }
        if (changed) emit model.state_changed(qs(path));
        ++done;
        if (show_progress) emit model.processing_progress(done);
    }
    if (show_progress) emit model.processing_finished(qs(row.final_message));
}

// The first selected image's state in filmstrip order, if it is loaded.
std::shared_ptr<ImageState> first_selected(const ImageModel& model) {
    const auto selection = model.selection_in_order();
    return selection.empty() ? nullptr : model.state(selection.front());
}

// Marks a batch as running for its lifetime; a second batch that would process events (one that
// shows progress) is refused while one runs.
class BatchGuard {
public:
    BatchGuard(bool& running, bool silenced, const char* name) : running_(running) {
        if (running_ && !silenced) {
            log().warning("{} refused: another batch operation is still running", name);
            return;
        }
        owns_ = !running_;
        running_ = true;
        admitted_ = true;
    }
    ~BatchGuard() {
        if (owns_) running_ = false;
    }
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;
    explicit operator bool() const { return admitted_; }

private:
    bool& running_;
    bool owns_ = false;
    bool admitted_ = false;
};

}  // namespace

// ---- White balance --------------------------------------------------------------------------

void ImageModel::set_wb_method(WhiteBalanceMethod method, const std::optional<std::set<std::string>>& paths) {
    const auto targets = paths ? in_display_order(*paths) : selection_in_order();
    EditRow row;
    row.start_message = fmt::format("Setting WB to {}...", white_balance_method_name(method));
    row.final_message = "WB set";
    row.progress = (!paths && targets.size() > 1) ? Progress::ALWAYS : Progress::NEVER;
    row.changes = [method](const ImageState& s) { return s.wb_method != method; };
    row.write = [method](ImageState& s) { s.wb_method = method; };
    row.drops = WORKING | BEFORE_AFTER;
    row.stage = wb_invalidation_stage;
    edit_paths(*this, targets, row);
}

void ImageModel::set_custom_wb_values(double temperature, double tint) {
    EditRow row;
    row.start_message = "Setting custom WB...";
    row.final_message = "Custom WB set";
    row.changes = [=](const ImageState& s) {
        return s.wb_temperature != temperature || s.wb_tint != tint || s.wb_method != WhiteBalanceMethod::CUSTOM;
    };
    row.write = [=](ImageState& s) {
        s.wb_temperature = temperature;
        s.wb_tint = tint;
        s.wb_method = WhiteBalanceMethod::CUSTOM;
    };
    row.drops = WORKING | BEFORE_AFTER;
    row.stage = wb_invalidation_stage;
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::set_grey_point_wb(const RgbTriple& rgb) {
    EditRow row;
    row.start_message = "Setting grey point WB...";
    row.final_message = "Grey point WB set";
    row.changes = [](const ImageState&) { return true; };
    row.write = [rgb](ImageState& s) {
        s.wb_grey_point_rgb = rgb;
        s.wb_method = WhiteBalanceMethod::GREY_POINT;
    };
    row.drops = WORKING | BEFORE_AFTER;
    row.stage = wb_invalidation_stage;
    edit_paths(*this, selection_in_order(), row);
}

std::optional<RgbTriple> ImageModel::auto_grey_point_wb() {
    const auto selection = selection_in_order();
    if (selection.empty() || !is_loaded(selection.front())) return std::nullopt;
    const auto pre_wb = get_image_at_stage(selection.front(), PipelineStage::PRE_WB);
    if (!pre_wb || pre_wb->empty()) {
        log().warning("auto_grey_point_wb: Failed to get PRE_WB stage image");
        return std::nullopt;
    }
    const auto grey = detect_grey_point(*pre_wb);
    if (!grey) {
        log().warning("auto_grey_point_wb: Grey point detection failed");
        return std::nullopt;
    }
    set_grey_point_wb(*grey);
    log().info("auto_grey_point_wb: Detected and applied grey point RGB({}, {}, {})", (*grey)[0], (*grey)[1],
               (*grey)[2]);
    return *grey;
}

// ---- Film base --------------------------------------------------------------------------------

void ImageModel::set_film_base_rgb(const RgbTriple& rgb, const std::optional<SlopePair>& slopes) {
    EditRow row;
    row.start_message = "Setting film base...";
    row.final_message = "Film base set";
    row.changes = [](const ImageState&) { return true; };
    row.write = [rgb, slopes](ImageState& s) {
        // A grey point was picked in the picture the old conversion produced; the first base
        // changes that conversion, so such an image falls back to neutral manual balance.
        if (!s.film_base_rgb && s.wb_method == WhiteBalanceMethod::GREY_POINT) {
            s.wb_method = WhiteBalanceMethod::CUSTOM;
            s.wb_grey_point_rgb.reset();
            s.wb_temperature = 0.0;
            s.wb_tint = 0.0;
        }
        s.film_base_rgb = rgb;
        if (slopes) s.film_slope_rb = slopes;
    };
    row.drops = WORKING | BEFORE_AFTER | TILE;
    row.stage = fixed_stage(PipelineStage::NEGATIVE);
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::clear_film_base() {
    EditRow row;
    row.start_message = "Clearing film base...";
    row.final_message = "Film base cleared";
    row.changes = [](const ImageState& s) { return s.film_base_rgb || s.film_slope_rb; };
    row.write = [](ImageState& s) {
        s.film_base_rgb.reset();
        s.film_slope_rb.reset();
    };
    row.drops = WORKING | BEFORE_AFTER | TILE;
    row.stage = fixed_stage(PipelineStage::NEGATIVE);
    edit_paths(*this, selection_in_order(), row);
}

// ---- Switches ---------------------------------------------------------------------------------

void ImageModel::set_auto_levels_enabled(bool enabled) {
    EditRow row;
    row.start_message = fmt::format("{} auto levels...", action_text(enabled));
    row.final_message = "Smart Tone toggled";
    row.changes = [enabled](const ImageState& s) { return s.auto_levels_enabled != enabled; };
    row.write = [enabled](ImageState& s) { s.auto_levels_enabled = enabled; };
    row.drops = WORKING | BEFORE_AFTER | TILE;
    row.stage = [](const ImageState& s) {
        return s.negative_enabled ? PipelineStage::EXPOSURE_SAT : PipelineStage::LEVELS;
    };
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::set_bw_enabled(bool enabled) {
    EditRow row;
    row.start_message = fmt::format("{} B&W...", action_text(enabled));
    row.final_message = "B&W toggled";
    row.changes = [enabled](const ImageState& s) { return s.bw_enabled != enabled; };
    row.write = [enabled](ImageState& s) { s.bw_enabled = enabled; };
    row.drops = WORKING | TILE;
    row.stage = fixed_stage(PipelineStage::BW);
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::set_dust_removal_enabled(bool enabled) {
    EditRow row;
    row.start_message = fmt::format("{} Dust Reduction...", action_text(enabled));
    row.final_message = "Dust Reduction toggled";
    row.progress = Progress::MORE_THAN_ONE;
    row.changes = [enabled](const ImageState& s) { return s.dust_removal_enabled != enabled; };
    row.write = [enabled](ImageState& s) { s.dust_removal_enabled = enabled; };
    row.drops = WORKING | TILE | DUST;
    row.stage = fixed_stage(PipelineStage::DUST_REMOVAL);
    row.keep_memo = true;  // removing specks cannot move the automatic parameters
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::set_negative_enabled(bool enabled) {
    EditRow row;
    row.start_message = fmt::format("{} negative...", action_text(enabled));
    row.final_message = fmt::format("Negative {}", enabled ? "enabled" : "disabled");
    row.changes = [enabled](const ImageState& s) { return s.negative_enabled != enabled; };
    row.write = [enabled](ImageState& s) {
        s.negative_enabled = enabled;
        s.invert_enabled = enabled;
        if (enabled) s.level_enabled = true;
    };
    row.drops = WORKING | BEFORE_AFTER | TILE;
    row.stage = fixed_stage(PipelineStage::NEGATIVE);
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::toggle_dust_removal() {
    const auto first = first_selected(*this);
    if (!first) return;
    bool enabled = false;
    {
        const auto lock = lock_states();
        enabled = first->dust_removal_enabled;
    }
    set_dust_removal_enabled(!enabled);
}

void ImageModel::toggle_negative() {
    const auto first = first_selected(*this);
    bool target = false;
    if (first) {
        const auto lock = lock_states();
        target = !first->negative_enabled;
    }
    set_negative_enabled(target);
}

void ImageModel::set_dust_removal_display_mode(const std::string& mode) {
    std::string valid = mode;
    if (valid != "none" && valid != "fast" && valid != "accurate") {
        log().warning("Invalid dust removal display mode: {}, using 'accurate'", mode);
        valid = "accurate";
    }
    if (valid == dust_removal_display_mode()) return;
    std::vector<std::string> changed;
    {
        const auto lock = lock_states();
        core_->dust_display_mode = valid;
        for (const auto& [path, state] : images()) {
            if (!state->dust_removal_enabled) continue;
            drop_caches(*state, DUST | WORKING | TILE);
            state->pipeline_cache.invalidate_from_stage(PipelineStage::DUST_REMOVAL, true);
            changed.push_back(path);
        }
    }
    for (const auto& path : changed) emit state_changed(qs(path));
}

// ---- Sliders ----------------------------------------------------------------------------------

void ImageModel::set_level_clip_values(double shadow_clip, double highlight_clip) {
    EditRow row;
    row.start_message = "Setting level clip values...";
    row.final_message = "Level clip values set";
    row.changes = [=](const ImageState& s) {
        return s.level_shadow_clip != shadow_clip || s.level_highlight_clip != highlight_clip;
    };
    row.write = [=](ImageState& s) {
        s.level_shadow_clip = shadow_clip;
        s.level_highlight_clip = highlight_clip;
        s.level_enabled = true;
    };
    row.drops = WORKING | BEFORE_AFTER;
    row.stage = fixed_stage(PipelineStage::LEVELS);
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::set_exposure_adjustment(double value) {
    EditRow row;
    row.start_message = fmt::format("Setting Exposure to {}...", format_fixed(value, 2));
    row.final_message = fmt::format("Exposure set to {}", format_fixed(value, 2));
    row.changes = [value](const ImageState& s) { return s.exposure_adjustment != value; };
    row.write = [value](ImageState& s) { s.exposure_adjustment = value; };
    row.drops = WORKING | BEFORE_AFTER;
    row.stage = fixed_stage(PipelineStage::EXPOSURE_SAT);
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::set_saturation_adjustment(double value) {
    EditRow row;
    row.start_message = fmt::format("Setting Saturation to {}...", format_fixed(value, 0));
    row.final_message = fmt::format("Saturation set to {}", format_fixed(value, 0));
    row.changes = [value](const ImageState& s) { return s.saturation_adjustment != value; };
    row.write = [value](ImageState& s) { s.saturation_adjustment = value; };
    row.drops = WORKING | BEFORE_AFTER;
    row.stage = fixed_stage(PipelineStage::EXPOSURE_SAT);
    edit_paths(*this, selection_in_order(), row);
}

void ImageModel::set_deskew_angle(double angle) {
    const double clamped = std::clamp(angle, -MAX_DESKEW_ANGLE, MAX_DESKEW_ANGLE);
    EditRow row;
    row.start_message = fmt::format("Setting Deskew to {}...", format_fixed(clamped, 2));
    row.final_message = fmt::format("Deskew set to {}", format_fixed(clamped, 2));
    row.progress = Progress::MORE_THAN_ONE;
    row.changes = [clamped](const ImageState& s) { return s.deskew_angle != clamped; };
    row.write = [clamped](ImageState& s) { s.deskew_angle = clamped; };
    row.drops = WORKING | BEFORE_AFTER;
    row.stage = fixed_stage(PipelineStage::GEOMETRIC);
    edit_paths(*this, selection_in_order(), row);
}

// ---- Geometry ---------------------------------------------------------------------------------

bool ImageModel::_apply_geometric_transform_to_single_image(const std::string& path, int new_rotation,
                                                            bool new_flip_h, bool new_flip_v, bool save_undo,
                                                            bool emit_signal) {
    {
        const auto lock = lock_states();
        const auto state = images().get(path);
        if (!state) return false;
        const ImageTransformation old = state->transformation;
        const ImageTransformation now(new_rotation, new_flip_h, new_flip_v);
        if (old == now) return false;
        if (save_undo) _save_undo_state(path);

        const int rotation_difference = py_mod(new_rotation - old.rotation + 360, 360);
        if (state->crop_rect.enabled && state->original_width && state->original_height) {
            const cv::Size original(*state->original_width, *state->original_height);
            const cv::Rect moved = remap_rect_between_transforms(state->crop_rect.rect(), old, now, original);
            const cv::Size full = now.get_transformed_dimensions(original);
            CropRect& crop = state->crop_rect;
            crop.x = std::clamp(moved.x, 0, std::max(0, full.width - 1));
            crop.y = std::clamp(moved.y, 0, std::max(0, full.height - 1));
            crop.width = std::clamp(moved.width, 1, std::max(1, full.width - crop.x));
            crop.height = std::clamp(moved.height, 1, std::max(1, full.height - crop.y));
        }
        // A single-axis mirror reverses the visual turn of the picture, so the angle that
        // straightens it changes sign; mirroring both ways is a half turn and keeps it.
        const bool mirrored_once = (old.flip_h != new_flip_h) != (old.flip_v != new_flip_v);
        if (mirrored_once && state->deskew_angle != 0.0) state->deskew_angle = -state->deskew_angle;
        state->transformation = now;
        if (rotation_difference % 180 == 90 && state->preview_width && state->preview_height) {
            std::swap(state->preview_width, state->preview_height);
        }
        drop_caches(*state, PREVIEW_CROP | TILE | WORKING | BEFORE_AFTER);
        state->pipeline_cache.invalidate_from_stage(PipelineStage::GEOMETRIC);
        state->is_edited = true;
    }
    if (emit_signal) emit state_changed(qs(path));
    return true;
}

namespace {

// The new rotation after a turn by step degrees clockwise as the user sees it: a picture
// mirrored on one axis turns the other way.
int turned_rotation(const ImageTransformation& t, int step) {
    const int signed_step = (t.flip_h != t.flip_v) ? -step : step;
    return py_mod(t.rotation + signed_step, 360);
}

// Runs a geometry edit over the selection with the common progress reports.
void transform_selection(ImageModel& model, const char* start, const char* finish,
                         const std::function<ImageTransformation(const ImageTransformation&)>& target) {
    const auto selection = model.selection_in_order();
    if (selection.empty()) return;
    emit model.processing_started(static_cast<int>(selection.size()), qs(start));
    int done = 0;
    for (const auto& path : selection) {
        std::optional<ImageTransformation> next;
        {
            const auto lock = model.lock_states();
            if (const auto state = model.images().get(path)) next = target(state->transformation);
        }
        if (next) model._apply_geometric_transform_to_single_image(path, next->rotation, next->flip_h, next->flip_v);
        emit model.processing_progress(++done);
    }
    emit model.processing_finished(qs(finish));
}

}  // namespace

void ImageModel::apply_transformation(int rotation_increment, bool flip_h, bool flip_v) {
    transform_selection(*this, "Applying transformation...", "Transformation applied",
                        [=](const ImageTransformation& t) {
                            return ImageTransformation(py_mod(t.rotation + rotation_increment, 360), flip_h, flip_v);
                        });
}

void ImageModel::rotate_selected_by(int step) {
    transform_selection(*this, "Rotating...", "Rotation applied", [step](const ImageTransformation& t) {
        return ImageTransformation(turned_rotation(t, step), t.flip_h, t.flip_v);
    });
}

bool ImageModel::apply_rotation_for_auto_rotate(const std::string& path, int increment) {
    ImageTransformation t;
    {
        const auto lock = lock_states();
        const auto state = images().get(path);
        if (!state) return false;
        t = state->transformation;
    }
    return _apply_geometric_transform_to_single_image(path, turned_rotation(t, increment), t.flip_h, t.flip_v);
}

// ---- Batch auto-crop and auto-deskew -----------------------------------------------------------

namespace {

// Runs one detection per path with the batch's progress reports. A path counts as a success when
// `one` returns true. Unless silenced, the user-interface thread processes pending events after
// each image, so `one` looks every image up afresh.
void run_batch(ImageModel& model, const std::vector<std::string>& paths, bool silence, const std::string& start,
               const std::function<std::string(int, int)>& finish, const std::function<bool(const std::string&)>& one) {
    const int n = static_cast<int>(paths.size());
    if (!silence) emit model.processing_started(n, qs(start));
    int succeeded = 0;
    int done = 0;
    for (const auto& path : paths) {
        if (one(path)) ++succeeded;
        ++done;
        if (!silence) {
            emit model.processing_progress(done);
            QCoreApplication::processEvents();
        }
    }
    if (!silence) emit model.processing_finished(qs(finish(succeeded, n - succeeded)));
}

}  // namespace

void ImageModel::batch_auto_detect_crop(const std::vector<std::string>& paths, int sensitivity, int shrink_percent,
                                        bool silence_progress) {
    if (paths.empty()) {
        if (!silence_progress) emit processing_finished("No images selected for batch auto-crop.");
        return;
    }
    const BatchGuard guard(_batch_running, silence_progress, "Batch auto-crop");
    if (!guard) return;
    const int n = static_cast<int>(paths.size());
    run_batch(
        *this, paths, silence_progress, fmt::format("Batch auto-detecting crop for {} image(s)...", n),
        [](int s, int f) { return fmt::format("Batch auto-detect crop finished. {} successful, {} failed.", s, f); },
        [&](const std::string& path) {
            const auto state = this->state(path);
            if (!state) return false;
            try {
                const auto image = _get_image_for_autocrop(path);
                if (!image || image->empty()) return false;
                bool negative = false;
                {
                    const auto lock = lock_states();
                    negative = state->negative_enabled;
                }
                std::optional<cv::Rect> found;
                if (negative) {
                    FrameNegativeParams params;
                    params.shrink_percent = shrink_percent;
                    found = detect_frame_negative(*image, params);
                } else {
                    BorderCropParams params;
                    params.color_threshold = sensitivity;
                    params.shrink_percent = shrink_percent;
                    found = detect_border_crop(*image, params);
                }
                if (!found) return false;
                {
                    const auto lock = lock_states();
                    // Removed, or replaced by undo, while detecting: the result is not for it.
                    if (images().get(path) != state) return false;
                    const cv::Rect full = _scale_crop_to_full_res(*state, found->x, found->y, found->width,
                                                                  found->height);
                    _save_undo_state(path);
                    state->_preview_crop_x = found->x;
                    state->_preview_crop_y = found->y;
                    state->_preview_crop_w = found->width;
                    state->_preview_crop_h = found->height;
                    state->apply_crop_rect(CropRect{full.x, full.y, full.width, full.height, true});
                    state->is_edited = true;
                }
                emit state_changed(qs(path));
                return true;
            } catch (const std::exception& e) {
                log().warning("Error during auto-crop for {}: {}", path, e.what());
                return false;
            }
        });
}

void ImageModel::batch_auto_deskew(const std::vector<std::string>& paths, bool silence_progress) {
    if (paths.empty()) {
        if (!silence_progress) emit processing_finished("No images selected for batch auto-deskew.");
        return;
    }
    const BatchGuard guard(_batch_running, silence_progress, "Auto-deskew");
    if (!guard) return;
    const int n = static_cast<int>(paths.size());
    run_batch(
        *this, paths, silence_progress, fmt::format("Auto-deskewing {} image(s)...", n),
        [](int s, int f) { return fmt::format("Auto-deskew finished. {} successful, {} failed.", s, f); },
        [&](const std::string& path) {
            const auto state = this->state(path);
            if (!state) return false;
            try {
                const auto image = _get_image_for_autocrop(path);
                if (!image || image->empty()) return false;
                std::optional<cv::Rect> crop;
                bool negative = false;
                double shadow_clip = 0.0;
                double highlight_clip = 0.0;
                {
                    const auto lock = lock_states();
                    crop = scale_crop_to_working_image(*state, *image);
                    negative = state->negative_enabled;
                    shadow_clip = state->level_shadow_clip;
                    highlight_clip = state->level_highlight_clip;
                }
                const ImageBuffer toned = apply_smart_tone_for_deskew(*image, crop, negative, shadow_clip, highlight_clip);
                const auto angle = detect_skew_angle(toned, crop);
                if (!angle) return false;
                {
                    const auto lock = lock_states();
                    if (images().get(path) != state) return false;
                    _save_undo_state(path);
                    state->deskew_angle = *angle;
                    drop_caches(*state, WORKING | BEFORE_AFTER);
                    state->pipeline_cache.invalidate_from_stage(PipelineStage::GEOMETRIC);
                    state->is_edited = true;
                }
                emit state_changed(qs(path));
                return true;
            } catch (const std::exception& e) {
                log().error("Error during auto-deskew for {}: {}", path, e.what());
                return false;
            }
        });
}

bool ImageModel::batch_running() const { return _batch_running; }

// ---- Reset ------------------------------------------------------------------------------------

void ImageModel::reset_selected_images() {
    EditRow row;
    row.start_message = "Resetting images...";
    row.final_message = "Images reset";
    row.changes = [](const ImageState&) { return true; };
    row.write = [](ImageState& s) { s.reset_adjustments(); };
    row.drops = PREVIEW_CROP | TILE | BASE_TILE | WORKING | BEFORE_AFTER | DUST;
    row.stage = fixed_stage(PipelineStage::DUST_REMOVAL);  // with the memo: the whole cache
    edit_paths(*this, selection_in_order(), row);
}

// ---- Undo and redo ----------------------------------------------------------------------------

namespace {

// Puts the newest snapshot of `from` in place of the current image's state, pushing a snapshot of
// the present state on `to`. Only with exactly one image selected.
void step_history(ImageModel& model, bool undoing) {
    if (!model.current_image) return;
    const std::string path = *model.current_image;
    {
        const auto lock = model.lock_states();
        const auto present = model.images().get(path);
        auto& from = (undoing ? model.undo_stacks : model.redo_stacks)[path];
        auto& to = (undoing ? model.redo_stacks : model.undo_stacks)[path];
        if (!present || from.empty()) return;
        to.push_back(present->clone(false));
        auto restored = std::make_shared<ImageState>(std::move(from.back()));
        from.pop_back();
        drop_caches(*restored, WORKING | BEFORE_AFTER | PREVIEW_CROP);
        restored->pipeline_cache.clear_all();
        model.images().replace(path, std::move(restored));
    }
    emit model.state_changed(qs(path));
}

}  // namespace

void ImageModel::undo() { step_history(*this, true); }
void ImageModel::redo() { step_history(*this, false); }

}  // namespace framory
