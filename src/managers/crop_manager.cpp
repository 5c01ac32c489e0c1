/*
 * Puts crops into image states from five directions: typed numbers, the canvas, a guide taken from
 * another picture, edge detection started at that guide, and the diagnostic dialogs. A guide
 * travels back through its own rotation and flips to the bare capture, then forward through the
 * target's, giving a full-resolution rectangle; edge detection scales that down to its own picture
 * and scales the answer up again. States are read and written here under the image model's lock,
 * and the signals emitted here follow once it is released. Work that may have let events run
 * checks that the image is still the same one before it writes.
 */
#include "managers/crop_manager.h"

#include "config.h"
#include "core/constants.h"
#include "core/gui/message_box.h"
#include "core/logging_config.h"
#include "core/pymath.h"
#include "dialogs/auto_crop_diagnostic_dialog.h"
#include "dialogs/smart_paste_dialog.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "utils/border_crop.h"
#include "utils/crop_utils.h"
#include "utils/frame_negative.h"
#include "utils/smart_paste.h"

#include <QCoreApplication>
#include <QSignalBlocker>
#include <QSpinBox>
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <utility>

namespace framory {

namespace {

Logger& log() { return get_logger("managers.crop_manager"); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool positive(const std::optional<int>& value) { return value && *value > 0; }

// The state's transformed full-resolution size, 0 x 0 while unknown.
cv::Size target_size(const ImageState& state) {
    const auto full = state.get_transformed_full_res_dimensions();
    return full ? *full : cv::Size(0, 0);
}

cv::Rect scaled(const cv::Rect& r, cv::Size from, cv::Size to) {
    return scale_rect(r.x, r.y, r.width, r.height, from.width, from.height, to.width, to.height);
}

// An unknown side becomes 0, so callers can test for it with a plain comparison. The guide
// placement and Smart Paste context code give up on a 0 here instead of scaling by it.
cv::Size preview_size(const ImageState& state) {
    return {state.preview_width.value_or(0), state.preview_height.value_or(0)};
}

// "{w}×{h}" of a full-resolution rectangle.
std::string size_text(const cv::Rect& r) { return fmt::format("{}×{}", r.width, r.height); }

void write_crop_fields(ImageOperationsPanel& panel, int x, int y, int width, int height) {
    const int values[4] = {x, y, width, height};
    QSpinBox* fields[4] = {panel.crop_x, panel.crop_y, panel.crop_width, panel.crop_height};
    for (int i = 0; i < 4; ++i) {
        // setValue would otherwise emit valueChanged while the later fields still hold old
        // numbers, and a listener would see a mixture of two rectangles. The blocker ends with the
        // loop body, so the field signals normally again after its own write.
        const QSignalBlocker blocker(fields[i]);
        fields[i]->setValue(values[i]);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

GuideCropSource placement_from_state(const ImageState& state) {
    // The crop rectangle is in the coordinates of the rotated and flipped picture, so it means
    // nothing without that transformation and size. Both are recorded with it, which lets the
    // mapping below return to the bare capture even after the source image has been changed. No
    // lock is taken here.
    GuideCropSource placement;
    placement.crop_rect = state.crop_rect;
    placement.deskew_angle = state.deskew_angle;
    placement.source_rotation = state.transformation.rotation;
    placement.source_flip_h = state.transformation.flip_h;
    placement.source_flip_v = state.transformation.flip_v;
    // This is the size after rotation: a 6000x4000 capture turned by 90 degrees is recorded as
    // 4000x6000. _compute_pasted_crop_for_state relies on that when it swaps the sides back.
    const cv::Size size = target_size(state);
    placement.source_width = size.width;
    placement.source_height = size.height;
    return placement;
}

CopiedAttributes copied_attributes_from_state(const ImageState& state) {
    CopiedAttributes copy;
    // The slice assignment fills just the placement part. The rotation and flips therefore end up
    // in the record twice: as source_* they say in which frame the crop was drawn, and further
    // down as rotation, flip_h and flip_v they are attributes in their own right.
    static_cast<GuideCropSource&>(copy) = placement_from_state(state);
    copy.negative_enabled = state.negative_enabled;
    copy.film_base_rgb = state.film_base_rgb;
    copy.film_slope_rb = state.film_slope_rb;
    copy.auto_levels_enabled = state.auto_levels_enabled;
    copy.bw_enabled = state.bw_enabled;
    copy.exposure_adjustment = state.exposure_adjustment;
    copy.saturation_adjustment = state.saturation_adjustment;
    copy.level_shadow_clip = state.level_shadow_clip;
    copy.level_highlight_clip = state.level_highlight_clip;
    copy.wb_method = state.wb_method;
    copy.wb_temperature = state.wb_temperature;
    copy.wb_tint = state.wb_tint;
    copy.wb_grey_point_rgb = state.wb_grey_point_rgb;
    copy.rotation = state.transformation.rotation;
    copy.flip_h = state.transformation.flip_h;
    copy.flip_v = state.transformation.flip_v;
    copy.dust_removal_enabled = state.dust_removal_enabled;
    return copy;
}

// Turns an identifier into title case for messages: "low_edge" becomes "Low Edge". Any character
// that is not a letter starts a new word, digits included, so "edge2b" becomes "Edge2B".
QString smart_paste_tier_display(const std::string& tier) {
    QString out = qs(tier).replace(QLatin1Char('_'), QLatin1Char(' '));
    bool word_start = true;
    for (QChar& c : out) {
        if (c.isLetter()) {
            c = word_start ? c.toUpper() : c.toLower();
            word_start = false;
        } else {
            word_start = true;
        }
    }
    return out;
}

SmartPasteParams SmartPasteParams::defaults() {
    // The values are matched to the fields by position, so this order must follow the declaration
    // of SmartPasteParams: horizontal search, vertical search, confidence threshold, padding.
    return {ImageProcessing.SMART_PASTE_SEARCH_PERCENT_H, ImageProcessing.SMART_PASTE_SEARCH_PERCENT_V,
            ImageProcessing.SMART_PASTE_CONFIDENCE_THRESHOLD, ImageProcessing.SMART_PASTE_PADDING_PERCENT};
}

// ---------------------------------------------------------------------------------------------
// Construction

CropManager::CropManager(CropManagerHost& main_window, std::shared_ptr<AppConfig> config_record,
                         ImageModel& image_model, QObject* parent)
    : QObject(parent), config(std::move(config_record)), main_window_(main_window), image_model_(image_model) {}

CropManager::~CropManager() = default;

void CropManager::cleanup() { log().debug("CropManager cleanup: no connections of its own to release"); }

// ---------------------------------------------------------------------------------------------
// Crop synchronisation

void CropManager::reset_crop() { image_model_.clear_crop(); }

void CropManager::clear_crop_by_shortcut() { image_model_.clear_crop(); }

// Fits typed numbers into the picture before storing them. The enabled flag is carried over from
// the state, so editing the numbers of a switched-off crop does not switch it on. The lock covers
// just the reading and is released before the model is asked to store the rectangle.
void CropManager::on_spinbox_values_changed(int x, int y, int width, int height) {
    const auto& current = image_model_.current_image;
    if (!current) return;
    cv::Size full;
    bool enabled = false;
    {
        const auto lock = image_model_.lock_states();
        const auto state = image_model_.images().get(*current);
        if (!state) return;
        full = target_size(*state);
        enabled = state->crop_rect.enabled;
    }
    // Without a known size there is nothing to clamp against, and std::clamp with an upper bound
    // of -1 would break its own precondition, so the numbers go to the model as typed.
    if (full.width <= 0 || full.height <= 0) {
        image_model_.set_crop_rect(x, y, width, height, enabled);
        return;
    }
    // The corner has to be settled before the size, because the room left depends on it. Keeping
    // lx at most full.width - 1 leaves an upper bound of at least 1 for the width. With a 6000
    // pixel wide picture, x 6500 and width 800 become x 5999 and width 1.
    const int lx = std::clamp(x, 0, full.width - 1);
    const int ly = std::clamp(y, 0, full.height - 1);
    const int lw = std::clamp(width, 1, full.width - lx);
    const int lh = std::clamp(height, 1, full.height - ly);
    image_model_.set_crop_rect(lx, ly, lw, lh, enabled);
    // The fields are rewritten just when clamping changed a number; otherwise they already show
    // what was stored and are left alone while the user edits.
    if (lx != x || ly != y || lw != width || lh != height) {
        if (auto* panel = main_window_.operations_panel()) write_crop_fields(*panel, lx, ly, lw, lh);
    }
}

void CropManager::on_canvas_rect_changed(int x, int y, int width, int height) {
    if (!image_model_.current_image) return;
    // A copy of the path, so that the reading back below concerns the image that was current on
    // entry, even if current_image changes during the call in between.
    const std::string current = *image_model_.current_image;
    const auto result = image_model_.set_crop_rect_from_preview(x, y, width, height, true);
    if (result.any_too_small) {
        main_window_.set_status_message(QStringLiteral("Crop too small - disabled"), ActivityPriority::WARNING, true);
    }
    if (result.not_placed > 0) {
        main_window_.set_status_message(
            qs(fmt::format("Crop not set on {} image(s) - their size could not be read", result.not_placed)),
            ActivityPriority::WARNING, true);
    }
    // The arguments are preview pixels while the fields show the stored crop, and the model may
    // have adjusted or refused the rectangle. What it actually stored is therefore read back, and
    // the fields stay untouched if the image has gone.
    std::optional<CropRect> stored;
    {
        const auto lock = image_model_.lock_states();
        if (const auto state = image_model_.images().get(current)) stored = state->crop_rect;
    }
    if (!stored) return;
    if (auto* panel = main_window_.operations_panel())
        write_crop_fields(*panel, stored->x, stored->y, stored->width, stored->height);
}

// ---------------------------------------------------------------------------------------------
// Mapping a crop between images

ImageTransformation CropManager::_source_transform(const GuideCropSource& source) {
    return ImageTransformation(source.source_rotation.value_or(0), source.source_flip_h.value_or(false),
                               source.source_flip_v.value_or(false));
}

// A square picture has no orientation and so matches both kinds. 6000x4000 against 4000x6000
// differs; 4000x4000 against either does not.
bool CropManager::_capture_orientation_differs(cv::Size source, cv::Size target) {
    if (source.width == source.height || target.width == target.height) return false;
    return (source.width > source.height) != (target.width > target.height);
}

// Maps a crop in four steps: undo the source's rotation and flips, turn a quarter if one capture
// is landscape and the other portrait, scale to the target's capture size, then apply the target's
// own rotation and flips. The result is in the target's transformed full-resolution pixels.
// Reading the target's state needs the model's lock, which the callers here hold.
cv::Rect CropManager::_compute_pasted_crop_for_state(const ImageState& target, const CropRect& crop,
                                                     const ImageTransformation& source_transform, int source_width,
                                                     int source_height) {
    cv::Rect r = crop.rect();
    // With either size unknown no mapping is possible, and the rectangle comes back unchanged,
    // still in the source's coordinates. This is why paste_crop and paste_crop_interactive have
    // the dimensions filled in first.
    if (source_width <= 0 || source_height <= 0 || !positive(target.original_width) ||
        !positive(target.original_height)) {
        return r;
    }
    const int rotation = source_transform.rotation;
    const bool quarter = rotation == 90 || rotation == 270 || rotation == -90;
    // The recorded size is the one after rotation, so a quarter turn swaps its sides to recover
    // the capture: 4000x6000 at 90 degrees gives back 6000x4000. Half turns and flips leave the
    // sides as they are.
    cv::Size source = quarter ? cv::Size(source_height, source_width) : cv::Size(source_width, source_height);
    const cv::Size original(*target.original_width, *target.original_height);

    r = source_transform.inverse_transform_rect(r, source);
    if (_capture_orientation_differs(source, original)) {
        // A landscape guide turns a quarter clockwise onto a portrait capture; a portrait guide
        // turns back counter-clockwise, so that placing a guide and taking it back is exact.
        if (source.width > source.height) {
            // Clockwise, the old bottom edge becomes the left one. In a 6000x4000 source, the
            // rectangle at (600, 400) of 3000x2000 moves to x = 4000 - 400 - 2000 = 1600 and y =
            // 600, with size 2000x3000.
            r = cv::Rect(source.height - r.y - r.height, r.x, r.height, r.width);
        } else {
            // The reverse turn: in a 4000x6000 source, the rectangle at (1600, 600) of 2000x3000
            // goes to x = 600 and y = 4000 - 1600 - 2000 = 400, with size 3000x2000, which is the
            // start of the landscape example.
            r = cv::Rect(r.y, source.width - r.x - r.width, r.height, r.width);
        }
        // The frame turned along with the rectangle. Scaling from the unswapped size would pair
        // width with height and distort the crop.
        source = cv::Size(source.height, source.width);
    }
    if (source != original) r = scaled(r, source, original);
    return target.transformation.transform_rect(r, original);
}

// Absent parts of the guide fall back to a default crop, no rotation and a size of 0. A size of 0
// makes the other overload hand the crop back unmapped.
cv::Rect CropManager::_compute_pasted_crop_for_state(const ImageState& target, const GuideCropSource& source) {
    return _compute_pasted_crop_for_state(target, source.crop_rect.value_or(CropRect{}), _source_transform(source),
                                          source.source_width.value_or(0), source.source_height.value_or(0));
}

// A guide without an angle counts as 0.0, so placing it straightens the target to 0 instead of
// keeping the angle the target had. Larger angles are held to the deskew limit on both sides.
double CropManager::guide_angle(const GuideCropSource& guide) {
    constexpr double limit = ImageProcessingConstants::MAX_DESKEW_ANGLE;
    return std::clamp(guide.deskew_angle.value_or(0.0), -limit, limit);
}

void CropManager::mirror_deskew(double angle) {
    if (auto* panel = main_window_.operations_panel()) panel->show_deskew_angle(angle);
}

// Must have returned true before a caller dereferences guide_crop_source(): the paste methods
// fetch the guide a second time and do not test it again. A refusal is logged under the
// operation's name and also shown to the user. The selection test is optional because the dialog
// path makes a stricter one itself.
bool CropManager::check_guide(const char* operation, bool need_selection) {
    const auto guide = main_window_.guide_crop_source();
    if (!guide || !guide->is_set()) {
        log().warning("{}: no guide crop set", operation);
        main_window_.set_status_message(QStringLiteral("No guide crop set - use Cmd+G first"),
                                        ActivityPriority::WARNING, true);
        return false;
    }
    if (need_selection && image_model_.selected_images.empty()) {
        log().warning("{}: no images selected", operation);
        main_window_.set_status_message(QStringLiteral("No images selected"), ActivityPriority::WARNING, true);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Guide placement

void CropManager::paste_crop() {
    if (!check_guide("paste_crop", true)) return;
    const GuideCropSource guide = *main_window_.guide_crop_source();
    const auto selection = image_model_.selection_in_order();
    for (const auto& path : selection) {
        if (!image_model_.is_loaded(path)) continue;
        // Has to come before the mapping, which needs the original size and would otherwise return
        // the guide's rectangle unmapped. It runs outside the lock, which is taken just for the
        // look-up and the calculation.
        image_model_._ensure_dimensions_populated(path);
        cv::Rect mapped;
        {
            const auto lock = image_model_.lock_states();
            const auto state = image_model_.images().get(path);
            if (!state) continue;
            mapped = _compute_pasted_crop_for_state(*state, guide);
        }
        image_model_._set_crop_rect_internal(path, mapped.x, mapped.y, mapped.width, mapped.height, true);
    }
    // The angle is set once after the loop, through a call that takes no path, whereas the crops
    // are stored image by image because each gets its own mapped rectangle.
    image_model_.set_deskew_angle(guide_angle(guide));
    main_window_.show_status_bar_message(
        qs(fmt::format("Guide placed on {} image(s)", image_model_.selected_images.size())), 2000);
}

// For a single image the mapped guide goes to the view as a rectangle to be positioned, and this
// method stores no crop itself. The deskew angle, in contrast, is stored at once and shown in the
// panel. Several selected images cannot be positioned by hand together, so they take the direct
// route of paste_crop.
void CropManager::paste_crop_interactive() {
    if (!check_guide("paste_crop_interactive", true)) return;
    if (image_model_.selected_images.size() > 1) {
        paste_crop();
        return;
    }
    const auto current = image_model_.current_image;
    if (!current || !image_model_.is_loaded(*current)) {
        log().warning("paste_crop_interactive: the current image is not loaded");
        return;
    }
    const GuideCropSource guide = *main_window_.guide_crop_source();
    image_model_._ensure_dimensions_populated(*current);
    cv::Rect on_preview;
    {
        const auto lock = image_model_.lock_states();
        const auto state = image_model_.images().get(*current);
        if (!state) return;
        const cv::Rect mapped = _compute_pasted_crop_for_state(*state, guide);
        const cv::Size full = target_size(*state);
        const cv::Size preview = preview_size(*state);
        if (preview.width <= 0 || preview.height <= 0 || full.width <= 0) {
            log().warning("paste_crop_interactive: preview or full-resolution size of {} unknown", *current);
            return;
        }
        // The view works in preview pixels. With a 6000x4000 picture and a 1500x1000 preview, a
        // mapped x of 600 becomes 150.
        on_preview = scaled(mapped, full, preview);
    }
    if (auto* view = main_window_.image_view())
        view->start_interactive_crop_positioning(QRect(on_preview.x, on_preview.y, on_preview.width, on_preview.height));
    const double angle = guide_angle(guide);
    image_model_.set_deskew_angle(angle);
    mirror_deskew(angle);
    main_window_.show_status_bar_message(QStringLiteral("Guide placed. (Hold G to position)"), 3000);
}

// ---------------------------------------------------------------------------------------------
// Smart Paste

std::optional<CropManager::SmartPasteContext> CropManager::_get_smart_paste_context_for_filepath(
    const std::string& path) {
    const auto guide = main_window_.guide_crop_source();
    if (!guide || !guide->is_set()) return std::nullopt;
    if (!image_model_.is_loaded(path)) {
        log().warning("Smart paste: {} is not loaded", path);
        return std::nullopt;
    }
    // The picture is fetched before the lock is taken and the state looked up afterwards. An image
    // removed during the fetch is thus noticed below, and one that received a new state is
    // represented by that new state.
    auto detection = image_model_._get_image_for_autocrop(path);
    if (!detection || detection->empty()) {
        log().warning("Smart paste: could not load {} for detection", path);
        return std::nullopt;
    }
    SmartPasteContext context;
    context.path = path;
    context.detection_image = std::move(*detection);
    context.detection_width = context.detection_image.cols;
    context.detection_height = context.detection_image.rows;
    const auto lock = image_model_.lock_states();
    // The state is kept in the context so that both apply methods can compare it with the one the
    // model holds later. A different state under the same path means the measurements no longer
    // belong to that image.
    context.state = image_model_.images().get(path);
    if (!context.state) {
        log().warning("Smart paste: {} was removed", path);
        return std::nullopt;
    }
    const cv::Rect mapped = _compute_pasted_crop_for_state(*context.state, *guide);
    const cv::Size full = target_size(*context.state);
    const cv::Size preview = preview_size(*context.state);
    if (preview.width <= 0 || preview.height <= 0 || full.width <= 0) {
        log().warning("Smart paste: preview or full-resolution size of {} unknown", path);
        return std::nullopt;
    }
    context.target_width = full.width;
    context.target_height = full.height;
    // Goes through the preview size because detection_to_full comes back the same way. With a 6000
    // pixel wide picture, a 1500 pixel preview and a 3000 pixel detection image, x 600 becomes 150
    // and then 300; the way back gives 150 and then 600.
    context.rect = scaled(scaled(mapped, full, preview), preview, context.detection_image.size());
    return context;
}

// The variant for the dialog: it works on the current image and tells the user when no guide is
// set, where the variant by path just returns nothing.
std::optional<CropManager::SmartPasteContext> CropManager::_get_smart_paste_context() {
    if (!check_guide("Smart paste", false)) return std::nullopt;
    const auto current = image_model_.current_image;
    if (!current || !image_model_.is_loaded(*current)) {
        log().warning("Smart paste: the current image is not loaded");
        return std::nullopt;
    }
    return _get_smart_paste_context_for_filepath(*current);
}

std::optional<CropManager::SmartPasteOutcome> CropManager::_smart_paste_single_image(const std::string& path,
                                                                                     const SmartPasteParams& params) {
    const auto context = _get_smart_paste_context_for_filepath(path);
    if (!context) return std::nullopt;
    // The search distances are shares of the detection image, not of the full picture, and are cut
    // to whole pixels: 5 percent of 1333 is 66.65 and gives 66.
    const int search_h = static_cast<int>(trunc_int(context->detection_width * params.search_percent_h / 100.0));
    const int search_v = static_cast<int>(trunc_int(context->detection_height * params.search_percent_v / 100.0));
    SmartPastePlacement placement;
    // An exception from the detection becomes an empty result, so that one difficult picture
    // counts as a failure in a batch instead of ending it.
    try {
        const ResultMap edges = detect_edges_for_smart_paste(context->detection_image, context->rect, search_h,
                                                             search_v, params.confidence_threshold);
        placement = calculate_smart_paste_position(edges, context->rect.width, context->rect.height, context->rect.x,
                                                   context->rect.y, context->detection_width,
                                                   context->detection_height, params.padding_percent);
    } catch (const std::exception& e) {
        log().warning("Smart paste edge detection failed for {}: {}", path, e.what());
        return std::nullopt;
    }
    const auto full =
        _apply_smart_paste_crop_internal(*context, placement.x, placement.y, placement.width, placement.height);
    if (!full) return std::nullopt;
    return SmartPasteOutcome{*full, placement.tier};
}

namespace {

// A detection-space rectangle of a context in full-resolution pixels: detection -> preview ->
// full resolution (the preview step is skipped while the preview size is unknown).
cv::Rect detection_to_full(const CropManager::SmartPasteContext& context, const cv::Rect& r) {
    const cv::Size preview = preview_size(*context.state);
    const cv::Size detection(context.detection_width, context.detection_height);
    const cv::Rect on_preview = scaled(r, detection, preview);
    return scaled(on_preview, preview, cv::Size(context.target_width, context.target_height));
}

}  // namespace

// The route without a dialog, used for single images and batches alike. It writes straight to the
// state named by the context and does not depend on what is selected, since a batch works through
// many paths. Crop and angle change together after a single undo record. An empty result means
// that nothing was written.
std::optional<cv::Rect> CropManager::_apply_smart_paste_crop_internal(const SmartPasteContext& context, int x, int y,
                                                                       int width, int height) {
    const auto guide = main_window_.guide_crop_source();
    const double angle = guide ? guide_angle(*guide) : 0.0;
    cv::Rect full;
    {
        const auto lock = image_model_.lock_states();
        // Events may have run since the context was taken: the image must still be loaded and
        // still be the same state.
        if (image_model_.images().get(context.path) != context.state) {
            log().warning("Smart paste: {} was removed or replaced meanwhile", context.path);
            return std::nullopt;
        }
        full = detection_to_full(context, cv::Rect(x, y, width, height));
        // Must precede the first write, or undoing would bring back values that are already
        // changed.
        image_model_._save_undo_state(context.path);
        ImageState& state = *context.state;
        // These numbers describe the previous crop in preview pixels. The new one is computed in
        // full-resolution pixels, so the old preview values are dropped instead of being left to
        // contradict it.
        state._preview_crop_x.reset();
        state._preview_crop_y.reset();
        state._preview_crop_w.reset();
        state._preview_crop_h.reset();
        state.apply_crop_rect(CropRect{full.x, full.y, full.width, full.height, true});
        state.is_edited = true;
        state.deskew_angle = angle;
        // The cached pictures were made with the old crop and angle, so they are emptied, and the
        // pipeline is invalidated from the geometric stage, where such a change takes effect.
        state.working_image_cache = ImageBuffer();
        state.before_after_image_cache = ImageBuffer();
        state.pipeline_cache.invalidate_from_stage(PipelineStage::GEOMETRIC);
    }
    // The panel shows the current image, so the other images of a batch must not alter its angle.
    // The signal is emitted for each of them, after the lock's scope has ended, so directly
    // connected slots do not run inside it.
    if (image_model_.current_image == context.path) mirror_deskew(angle);
    emit image_model_.state_changed(qs(context.path));
    return full;
}

// The dialog's route. The setters used below take no path, which is why the selection must be
// exactly this one image; _apply_smart_paste_crop_internal has no such condition. The rectangle is
// mapped in the same locked block as the check, so both concern the same state.
std::optional<cv::Rect> CropManager::_apply_smart_paste_crop(const SmartPasteContext& context, int x, int y,
                                                              int width, int height) {
    std::optional<cv::Rect> mapped;
    {
        const auto lock = image_model_.lock_states();
        // The dialog ran an event loop: the image must still be the one selected image and the
        // same state, or the rectangle would land on another picture.
        if (image_model_.images().get(context.path) == context.state &&
            image_model_.selected_images == std::set<std::string>{context.path}) {
            mapped = detection_to_full(context, cv::Rect(x, y, width, height));
        }
    }
    if (!mapped) {
        log().warning("Smart paste dialog: {} is no longer the selected image; nothing applied", context.path);
        main_window_.set_status_message(
            qs(fmt::format("Smart paste not applied - {} is no longer the selected image", file_name(context.path))),
            ActivityPriority::WARNING, true);
        return std::nullopt;
    }
    const cv::Rect full = *mapped;
    image_model_.set_crop_rect(full.x, full.y, full.width, full.height, true);
    const auto guide = main_window_.guide_crop_source();
    const double angle = guide ? guide_angle(*guide) : 0.0;
    image_model_.set_deskew_angle(angle);
    mirror_deskew(angle);
    return full;
}

// Runs single Smart Pastes one after another while holding the model's batch guard. If the guard
// cannot be had, the refusal is signalled and no image is touched. Events are processed between
// images when progress is shown, so the paths must be a list that the caller keeps unchanged until
// the return, not a view of the live selection.
void CropManager::run_smart_paste_batch(const std::vector<std::string>& paths, bool show_progress,
                                        const BatchTexts& texts) {
    const ImageModel::BatchGuard guard(image_model_, !show_progress, texts.log_name);
    if (!guard) {
        emit image_model_.batch_refused(QString::fromUtf8(texts.log_name));
        return;
    }
    const int n = static_cast<int>(paths.size());
    if (show_progress) emit image_model_.processing_started(n, texts.start);
    int errors = 0;
    int done = 0;
    for (const auto& path : paths) {
        // Each image is looked up afresh: one removed while events ran counts as failed.
        if (!_smart_paste_single_image(path)) ++errors;
        // Failures count as done too, so the progress reaches the announced total. Five paths with
        // two failures end at 5 and are reported as 3 successful and 2 failed.
        ++done;
        if (show_progress) {
            emit image_model_.processing_progress(done);
            QCoreApplication::processEvents();
        }
    }
    if (show_progress)
        emit image_model_.processing_finished(qs(fmt::format(fmt::runtime(texts.final_format), done - errors, errors)));
}

void CropManager::report_single_outcome(const std::optional<SmartPasteOutcome>& outcome, const char* operation) {
    if (outcome) {
        main_window_.show_status_bar_message(qs(fmt::format("{} ({}): {}", operation,
                                                            smart_paste_tier_display(outcome->tier).toStdString(),
                                                            size_text(outcome->full))),
                                             2000);
    } else {
        main_window_.set_status_message(qs(fmt::format("{} failed", operation)), ActivityPriority::WARNING, true);
    }
}

void CropManager::smart_paste() {
    if (!check_guide("smart_paste", true)) return;
    const auto selection = image_model_.selection_in_order();
    if (selection.size() == 1) {
        const auto current = image_model_.current_image;
        if (!current) {
            log().warning("smart_paste: no current image");
            return;
        }
        report_single_outcome(_smart_paste_single_image(*current), "Smart paste");
        return;
    }
    // The texts are filled at different times: %1 gets the number of images here, while the braces
    // stay in place until run_smart_paste_batch knows the two results.
    run_smart_paste_batch(selection, true,
                          {QStringLiteral("Smart paste for %1 images...").arg(selection.size()),
                           "Smart paste finished. {} successful, {} failed.", "Smart paste"});
}

void CropManager::show_smart_paste_dialog() {
    if (image_model_.selected_images.size() != 1) {
        main_window_.set_status_message(QStringLiteral("Smart paste dialog requires exactly 1 image selected"),
                                        ActivityPriority::WARNING, true);
        return;
    }
    const auto context = _get_smart_paste_context();
    if (!context) return;
    SmartPasteDialog dialog(context->detection_image, context->rect, main_window_.dialog_parent());
    // Capturing the context by reference works because exec() below keeps this function, and with
    // it the context, alive while the dialog can signal. Showing the dialog without blocking would
    // leave the reference dangling.
    connect(&dialog, &SmartPasteDialog::crop_applied, this, [this, &context](int x, int y, int width, int height) {
        if (const auto full = _apply_smart_paste_crop(*context, x, y, width, height)) {
            main_window_.set_status_message(qs(fmt::format("Smart paste applied: {}", size_text(*full))),
                                            ActivityPriority::NEUTRAL, true);
        }
    });
    dialog.exec();
}

// ---------------------------------------------------------------------------------------------
// Automatic crop

void CropManager::trigger_auto_detect(bool diagnostic) {
    const auto selection = image_model_.selection_in_order();
    if (selection.empty()) {
        show_info(main_window_.dialog_parent(), QStringLiteral("Auto Detect Crop"),
                  QStringLiteral("Please select at least one image first."));
        return;
    }
    if (diagnostic) {
        const auto guide = main_window_.guide_crop_source();
        // The guided diagnostic needs both the setting and an enabled guide crop; otherwise the
        // ordinary one opens, in line with the fallback in _trigger_guided_auto_crop.
        if (config->use_guide_crop && guide && guide->crop_rect && guide->crop_rect->enabled) {
            _show_guided_crop_diagnostic();
        } else {
            _show_autocrop_diagnostic();
        }
        return;
    }
    apply_auto_crop(selection);
}

void CropManager::apply_auto_crop(const std::vector<std::string>& paths, bool suppress_progress) {
    if (paths.empty()) return;
    if (config->use_guide_crop) {
        _trigger_guided_auto_crop(paths, suppress_progress);
        return;
    }
    image_model_.batch_auto_detect_crop(paths, main_window_.auto_crop_sensitivity(),
                                        main_window_.auto_crop_shrink_percent(), suppress_progress);
}

void CropManager::_trigger_guided_auto_crop(const std::vector<std::string>& paths, bool suppress_progress) {
    const auto guide = main_window_.guide_crop_source();
    // The guided setting alone is not enough: without an enabled guide the images still get the
    // regular automatic crop. The notice about this is left out when progress is suppressed, but
    // the work is the same.
    if (!guide || !guide->crop_rect || !guide->crop_rect->enabled) {
        if (!suppress_progress) {
            main_window_.show_status_bar_message(QStringLiteral("No guide crop set (use Cmd+G), using regular auto-crop"),
                                                 3000);
        }
        image_model_.batch_auto_detect_crop(paths, main_window_.auto_crop_sensitivity(),
                                            main_window_.auto_crop_shrink_percent(), suppress_progress);
        return;
    }
    // One image goes without batch guard and progress signals, and its outcome is reported with
    // tier and size. The batch gives just the totals, and suppress_progress is inverted for it
    // because it expects show_progress.
    if (paths.size() == 1) {
        const auto outcome = _smart_paste_single_image(paths.front());
        if (!suppress_progress) report_single_outcome(outcome, "Guided crop");
        return;
    }
    log().info("Guided crop for {} images", paths.size());
    run_smart_paste_batch(paths, !suppress_progress,
                          {QStringLiteral("Guided crop for %1 images...").arg(paths.size()),
                           "Guided crop finished. {} successful, {} failed.", "Guided crop"});
}

void CropManager::_show_guided_crop_diagnostic() { show_smart_paste_dialog(); }

void CropManager::_show_autocrop_diagnostic() {
    const QString title = QStringLiteral("Auto-Crop Diagnostic");
    const auto current = image_model_.current_image;
    if (!current) {
        show_info(main_window_.dialog_parent(), title, QStringLiteral("Please select a single image first."));
        return;
    }
    if (!image_model_.state(*current)) return;
    const auto detection = image_model_._get_image_for_autocrop(*current);
    // Taken after the picture: a source replaced on disk gets a new state.
    const auto state = image_model_.state(*current);
    if (!state) return;
    if (!detection || detection->empty()) {
        show_warning(main_window_.dialog_parent(), title, QStringLiteral("Could not load image for analysis."));
        return;
    }
    bool negative = false;
    {
        const auto lock = image_model_.lock_states();
        negative = state->negative_enabled;
    }
    const int sensitivity = main_window_.auto_crop_sensitivity();
    const int shrink = main_window_.auto_crop_shrink_percent();
    DetectorDiagnosis<cv::Rect> run;
    try {
        // Negatives have their own detector, which is given just the shrink value here; the
        // sensitivity serves as colour threshold for the border detector. The dialog receives both
        // numbers in either case.
        if (negative) {
            FrameNegativeParams params;
            params.shrink_percent = shrink;
            run = detect_frame_negative(*detection, params, DIAGNOSTIC);
        } else {
            BorderCropParams params;
            params.color_threshold = sensitivity;
            params.shrink_percent = shrink;
            run = detect_border_crop(*detection, params, DIAGNOSTIC);
        }
    } catch (const std::exception& e) {
        // The dialog still opens: its sliders may find what the first run could not.
        log().warning("Auto-crop diagnostic run failed for {}: {}", *current, e.what());
        // The assignment to run never happened, so its result and picture are still the default
        // ones. The map becomes an object that carries the message, which gives the dialog
        // something to show.
        run.map = ResultMap::object();
        run.map["error"] = e.what();
    }
    AutoCropDiagnosticDialog dialog(*detection, run.result, run.visualization, run.map, sensitivity, shrink, negative,
                                    main_window_.dialog_parent());
    connect(&dialog, &AutoCropDiagnosticDialog::crop_applied, this,
            [this, path = *current, state](int x, int y, int width, int height) {
                // The dialog ran an event loop: apply only to the image it was opened for.
                if (image_model_.current_image != path || image_model_.state(path) != state) {
                    log().warning("Auto-crop diagnostic: {} is no longer the current image; nothing applied", path);
                    main_window_.set_status_message(
                        qs(fmt::format("Crop not applied - {} is no longer the current image", file_name(path))),
                        ActivityPriority::WARNING, true);
                    return;
                }
                _apply_crop_from_diagnostic(x, y, width, height);
            });
    dialog.exec();
}

// Applies the dialog's rectangle to the current image, which the slot above has just checked. The
// given numbers are kept as the state's preview crop and their scaled form becomes the enabled
// full-resolution crop. The deskew angle is not touched.
void CropManager::_apply_crop_from_diagnostic(int x, int y, int width, int height) {
    const auto current = image_model_.current_image;
    if (!current) return;
    cv::Rect full;
    CropRect stored;
    std::optional<int> original_width;
    std::optional<int> original_height;
    {
        const auto lock = image_model_.lock_states();
        const auto state = image_model_.images().get(*current);
        if (!state) return;
        full = image_model_._scale_crop_to_full_res(*state, x, y, width, height);
        image_model_._save_undo_state(*current);
        state->_preview_crop_x = x;
        state->_preview_crop_y = y;
        state->_preview_crop_w = width;
        state->_preview_crop_h = height;
        stored = CropRect{full.x, full.y, full.width, full.height, true};
        state->apply_crop_rect(stored);
        state->is_edited = true;
        // Copied while the lock is held, like the stored crop, so that the panel can be updated
        // after its release without reading the state again.
        original_width = state->original_width;
        original_height = state->original_height;
    }
    emit image_model_.state_changed(qs(*current));
    if (auto* panel = main_window_.operations_panel()) panel->set_crop_extent(&stored, original_width, original_height);
    log().info("Auto-crop diagnostic crop applied to {}: ({}, {}, {}, {})", *current, full.x, full.y, full.width,
               full.height);
    main_window_.set_status_label_text(qs(fmt::format("Crop: {}", size_text(full))));
}

}  // namespace framory
