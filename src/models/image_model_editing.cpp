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

#include "core/constants.h"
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
    if (drops & PREVIEW_CROP) clear_preview_crop_cache(state);
}

// When a batch shows its progress.
enum class Progress { ALWAYS, MORE_THAN_ONE, NEVER };

// One row of the edit table. Rows are written with designated initializers, in this order.
struct EditRow {
    std::string start_message;
    std::string final_message;
    unsigned drops = 0;
    PipelineStage stage = PipelineStage::FINAL;
    // When set, the stage to invalidate from as it depends on the image (read before the write).
    std::function<PipelineStage(const ImageState&)> stage_of;
    bool keep_memo = false;
    Progress progress = Progress::ALWAYS;
    // Whether the edit changes an image; absent: always.
    std::function<bool(const ImageState&)> changes;
    std::function<void(ImageState&)> write;
};

// The row that sets one field to a value, changing the images where it differs.
template <typename T>
EditRow field_edit(T ImageState::*field, T value, EditRow row) {
    row.changes = [field, value](const ImageState& s) { return s.*field != value; };
    row.write = [field, value](ImageState& s) { s.*field = value; };
    return row;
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
            if (state && (!row.changes || row.changes(*state))) {
                const PipelineStage stage = row.stage_of ? row.stage_of(*state) : row.stage;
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

}  // namespace

// ---- White balance --------------------------------------------------------------------------

void ImageModel::set_wb_method(WhiteBalanceMethod method, const std::optional<std::set<std::string>>& paths) {
    const auto targets = paths ? in_display_order(*paths) : selection_in_order();
    edit_paths(*this, targets,
               field_edit(&ImageState::wb_method, method,
                          {.start_message = fmt::format("Setting WB to {}...", white_balance_method_name(method)),
                           .final_message = "WB set",
                           .drops = WORKING | BEFORE_AFTER,
                           .stage_of = wb_invalidation_stage,
                           .progress = (!paths && targets.size() > 1) ? Progress::ALWAYS : Progress::NEVER}));
}

void ImageModel::set_custom_wb_values(double temperature, double tint) {
    edit_paths(*this, selection_in_order(),
               {.start_message = "Setting custom WB...",
                .final_message = "Custom WB set",
                .drops = WORKING | BEFORE_AFTER,
                .stage_of = wb_invalidation_stage,
                .changes =
                    [=](const ImageState& s) {
                        return s.wb_temperature != temperature || s.wb_tint != tint ||
                               s.wb_method != WhiteBalanceMethod::CUSTOM;
                    },
                .write =
                    [=](ImageState& s) {
                        s.wb_temperature = temperature;
                        s.wb_tint = tint;
                        s.wb_method = WhiteBalanceMethod::CUSTOM;
                    }});
}

void ImageModel::set_grey_point_wb(const RgbTriple& rgb) {
    edit_paths(*this, selection_in_order(),
               {.start_message = "Setting grey point WB...",
                .final_message = "Grey point WB set",
                .drops = WORKING | BEFORE_AFTER,
                .stage_of = wb_invalidation_stage,
                .write =
                    [rgb](ImageState& s) {
                        s.wb_grey_point_rgb = rgb;
                        s.wb_method = WhiteBalanceMethod::GREY_POINT;
                    }});
}

std::optional<RgbTriple> ImageModel::auto_grey_point_wb() {
    const auto selection = selection_in_order();
    if (selection.empty() || !is_loaded(selection.front())) return std::nullopt;
    const auto pre_wb = get_image_at_stage(selection.front(), PipelineStage::PRE_WB);
    if (!pre_wb || pre_wb->empty()) {
        log().warning("auto_grey_point_wb: Failed to get PRE_WB stage image");
        return std::nullopt;
    }
    // Over the whole picture, not the detector's default inner region.
    const auto grey = detect_grey_point(*pre_wb, cv::Rect(0, 0, pre_wb->cols, pre_wb->rows));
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
    edit_paths(*this, selection_in_order(),
               {.start_message = "Setting film base...",
                .final_message = "Film base set",
                .drops = WORKING | BEFORE_AFTER | TILE,
                .stage = PipelineStage::NEGATIVE,
                .write =
                    [rgb, slopes](ImageState& s) {
                        // A grey point was picked in the picture the old conversion produced; the
                        // first base changes that conversion, so such an image falls back to
                        // neutral manual balance. Later bases keep a grey point picked since.
                        if (!s.film_base_rgb && s.wb_method == WhiteBalanceMethod::GREY_POINT) {
                            s.wb_method = WhiteBalanceMethod::CUSTOM;
                            s.wb_grey_point_rgb.reset();
                            s.wb_temperature = 0.0;
                            s.wb_tint = 0.0;
                        }
                        s.film_base_rgb = rgb;
                        if (slopes) s.film_slope_rb = slopes;
                    }});
}

void ImageModel::clear_film_base() {
    edit_paths(*this, selection_in_order(),
               {.start_message = "Clearing film base...",
                .final_message = "Film base cleared",
                .drops = WORKING | BEFORE_AFTER | TILE,
                .stage = PipelineStage::NEGATIVE,
                .changes = [](const ImageState& s) { return s.film_base_rgb || s.film_slope_rb; },
                .write =
                    [](ImageState& s) {
                        s.film_base_rgb.reset();
                        s.film_slope_rb.reset();
                    }});
}

// ---- Switches ---------------------------------------------------------------------------------

void ImageModel::set_auto_levels_enabled(bool enabled) {
    edit_paths(*this, selection_in_order(),
               field_edit(&ImageState::auto_levels_enabled, enabled,
                          {.start_message = fmt::format("{} auto levels...", action_text(enabled)),
                           .final_message = "Smart Tone toggled",
                           .drops = WORKING | BEFORE_AFTER | TILE,
                           .stage_of = [](const ImageState& s) {
                               return s.negative_enabled ? PipelineStage::EXPOSURE_SAT : PipelineStage::LEVELS;
                           }}));
}

void ImageModel::set_bw_enabled(bool enabled) {
    edit_paths(*this, selection_in_order(),
               field_edit(&ImageState::bw_enabled, enabled,
                          {.start_message = fmt::format("{} B&W...", action_text(enabled)),
                           .final_message = "B&W toggled",
                           .drops = WORKING | TILE,
                           .stage = PipelineStage::BW}));
}

void ImageModel::set_dust_removal_enabled(bool enabled) {
    // Removing specks cannot move the automatic parameters: the memo stays.
    edit_paths(*this, selection_in_order(),
               field_edit(&ImageState::dust_removal_enabled, enabled,
                          {.start_message = fmt::format("{} Dust Reduction...", action_text(enabled)),
                           .final_message = "Dust Reduction toggled",
                           .drops = WORKING | TILE | DUST,
                           .stage = PipelineStage::DUST_REMOVAL,
                           .keep_memo = true,
                           .progress = Progress::MORE_THAN_ONE}));
}

void ImageModel::set_negative_enabled(bool enabled) {
    EditRow row = field_edit(&ImageState::negative_enabled, enabled,
                             {.start_message = fmt::format("{} negative...", action_text(enabled)),
                              .final_message = fmt::format("Negative {}", enabled ? "enabled" : "disabled"),
                              .drops = WORKING | BEFORE_AFTER | TILE,
                              .stage = PipelineStage::NEGATIVE});
    row.write = [enabled](ImageState& s) {
        s.negative_enabled = enabled;
        s.invert_enabled = enabled;
        if (enabled) s.level_enabled = true;
    };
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
    std::vector<std::string> changed;
    {
        const auto lock = lock_states();
        if (valid == core_->dust_display_mode) return;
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
    edit_paths(*this, selection_in_order(),
               {.start_message = "Setting level clip values...",
                .final_message = "Level clip values set",
                .drops = WORKING | BEFORE_AFTER,
                .stage = PipelineStage::LEVELS,
                .changes =
                    [=](const ImageState& s) {
                        return s.level_shadow_clip != shadow_clip || s.level_highlight_clip != highlight_clip;
                    },
                .write =
                    [=](ImageState& s) {
                        s.level_shadow_clip = shadow_clip;
                        s.level_highlight_clip = highlight_clip;
                        s.level_enabled = true;
                    }});
}

void ImageModel::set_exposure_adjustment(double value) {
    const std::string text = format_fixed(value, 2);
    edit_paths(*this, selection_in_order(),
               field_edit(&ImageState::exposure_adjustment, value,
                          {.start_message = fmt::format("Setting Exposure to {}...", text),
                           .final_message = fmt::format("Exposure set to {}", text),
                           .drops = WORKING | BEFORE_AFTER,
                           .stage = PipelineStage::EXPOSURE_SAT}));
}

void ImageModel::set_saturation_adjustment(double value) {
    const std::string text = format_fixed(value, 0);
    edit_paths(*this, selection_in_order(),
               field_edit(&ImageState::saturation_adjustment, value,
                          {.start_message = fmt::format("Setting Saturation to {}...", text),
                           .final_message = fmt::format("Saturation set to {}", text),
                           .drops = WORKING | BEFORE_AFTER,
                           .stage = PipelineStage::EXPOSURE_SAT}));
}

void ImageModel::set_deskew_angle(double angle) {
    constexpr double limit = ImageProcessingConstants::MAX_DESKEW_ANGLE;
    const double clamped = std::clamp(angle, -limit, limit);
    const std::string text = format_fixed(clamped, 2);
    edit_paths(*this, selection_in_order(),
               field_edit(&ImageState::deskew_angle, clamped,
                          {.start_message = fmt::format("Setting Deskew to {}...", text),
                           .final_message = fmt::format("Deskew set to {}", text),
                           .drops = WORKING | BEFORE_AFTER,
                           .stage = PipelineStage::GEOMETRIC,
                           .progress = Progress::MORE_THAN_ONE}));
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

void ImageModel::reset_selected_rotation_and_mirror() {
    transform_selection(*this, "Resetting rotation...", "Rotation reset", [](const ImageTransformation& t) {
        return ImageTransformation(0, false, t.flip_v);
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

// What a batch detection writes into an image's state when it found something.
using StateWrite = std::function<void(ImageState&)>;

struct Batch {
    const char* name;  // for the log and a refusal
    std::string empty_message;
    std::string start_message;
    std::function<std::string(int succeeded, int failed)> final_message;
    // Detects on an image's detection picture, given a copy of its settings.
    std::function<std::optional<StateWrite>(const ImageState& settings, const ImageBuffer& image)> detect;
    LogLevel error_level;
};

// One detection per path, in the order given, with one undo step for each image it changes. A
// path that is not loaded, has no detection picture, gives no result or fails counts as a
// failure. Unless silenced, progress is reported and pending events run after each image; every
// image is therefore looked up afresh, and a result is dropped when its image was removed or
// replaced meanwhile. While a batch runs, another one that is not silenced is refused.
void run_batch(ImageModel& model, const std::vector<std::string>& paths, bool silence, const Batch& batch) {
    if (paths.empty()) {
        if (!silence) emit model.processing_finished(qs(batch.empty_message));
        return;
    }
    const ImageModel::BatchGuard guard(model, silence, batch.name);
    if (!guard) {
        emit model.batch_refused(QString::fromUtf8(batch.name));
        return;
    }

    auto one = [&](const std::string& path) {
        if (!model.state(path)) return false;
        try {
            // The state is taken after the picture: a source replaced on disk gets a new one.
            const auto image = model._get_image_for_autocrop(path);
            const auto state = model.state(path);
            if (!state || !image || image->empty()) return false;
            ImageState settings;
            {
                const auto lock = model.lock_states();
                settings = state->clone(false);
            }
            const auto write = batch.detect(settings, *image);
            if (!write) return false;
            {
                const auto lock = model.lock_states();
                if (model.images().get(path) != state) return false;
                model._save_undo_state(path);
                (*write)(*state);
                state->is_edited = true;
            }
            emit model.state_changed(qs(path));
            return true;
        } catch (const std::exception& e) {
            get_logger("models.image_model").log(batch.error_level, fmt::format("Error during {} for {}: {}",
                                                                                   batch.name, path, e.what()));
            return false;
        }
    };

    const int n = static_cast<int>(paths.size());
    if (!silence) emit model.processing_started(n, qs(batch.start_message));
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
    if (!silence) emit model.processing_finished(qs(batch.final_message(succeeded, n - succeeded)));
}

}  // namespace

void ImageModel::batch_auto_detect_crop(const std::vector<std::string>& paths, int sensitivity, int shrink_percent,
                                        bool silence_progress) {
    const int n = static_cast<int>(paths.size());
    run_batch(*this, paths, silence_progress,
              {.name = "Auto-crop",
               .empty_message = "No images selected for batch auto-crop.",
               .start_message = fmt::format("Batch auto-detecting crop for {} image(s)...", n),
               .final_message =
                   [](int s, int f) {
                       return fmt::format("Batch auto-detect crop finished. {} successful, {} failed.", s, f);
                   },
               .detect = [&](const ImageState& settings, const ImageBuffer& image) -> std::optional<StateWrite> {
                   std::optional<cv::Rect> found;
                   if (settings.negative_enabled) {
                       FrameNegativeParams params;
                       params.shrink_percent = shrink_percent;
                       found = detect_frame_negative(image, params);
                   } else {
                       BorderCropParams params;
                       params.color_threshold = sensitivity;
                       params.shrink_percent = shrink_percent;
                       found = detect_border_crop(image, params);
                   }
                   if (!found) return std::nullopt;
                   return [this, rect = *found](ImageState& state) {
                       const cv::Rect full = _scale_crop_to_full_res(state, rect.x, rect.y, rect.width, rect.height);
                       // The detected rectangle is what the preview shows; keep it exact.
                       state._preview_crop_x = rect.x;
                       state._preview_crop_y = rect.y;
                       state._preview_crop_w = rect.width;
                       state._preview_crop_h = rect.height;
                       state.apply_crop_rect(CropRect{full.x, full.y, full.width, full.height, true});
                   };
               },
               .error_level = LogLevel::WARNING});
}

void ImageModel::batch_auto_deskew(const std::vector<std::string>& paths, bool silence_progress) {
    const int n = static_cast<int>(paths.size());
    run_batch(*this, paths, silence_progress,
              {.name = "Auto-deskew",
               .empty_message = "No images selected for batch auto-deskew.",
               .start_message = fmt::format("Auto-deskewing {} image(s)...", n),
               .final_message =
                   [](int s, int f) { return fmt::format("Auto-deskew finished. {} successful, {} failed.", s, f); },
               .detect = [](const ImageState& settings, const ImageBuffer& image) -> std::optional<StateWrite> {
                   const auto crop = scale_crop_to_working_image(settings, image);
                   const ImageBuffer toned = apply_smart_tone_for_deskew(
                       image, crop, settings.negative_enabled, settings.level_shadow_clip, settings.level_highlight_clip);
                   const auto angle = detect_skew_angle(toned, crop);
                   if (!angle) return std::nullopt;
                   // Any angle is stored, 0.0 and the present one included.
                   return [angle = *angle](ImageState& state) {
                       state.deskew_angle = angle;
                       drop_caches(state, WORKING | BEFORE_AFTER);
                       state.pipeline_cache.invalidate_from_stage(PipelineStage::GEOMETRIC);
                   };
               },
               .error_level = LogLevel::ERROR});
}

bool ImageModel::batch_running() const { return _batch_running; }

ImageModel::BatchGuard::BatchGuard(ImageModel& model, bool silenced, const char* name) : running_(model._batch_running) {
    if (running_ && !silenced) {
        log().warning("{} refused: another batch operation is still running", name);
        return;
    }
    owns_ = !running_;
    running_ = true;
    admitted_ = true;
}

ImageModel::BatchGuard::~BatchGuard() {
    if (owns_) running_ = false;
}

// ---- Reset ------------------------------------------------------------------------------------

void ImageModel::reset_selected_images() {
    // A reset always counts as an edit; the sizes, depth and path stay.
    edit_paths(*this, selection_in_order(),
               {.start_message = "Resetting images...",
                .final_message = "Images reset",
                .drops = PREVIEW_CROP | TILE | BASE_TILE | WORKING | BEFORE_AFTER | DUST,
                .stage = PipelineStage::DUST_REMOVAL,  // with the memo: the whole cache
                .write = [](ImageState& s) { s.reset_adjustments(); }});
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
