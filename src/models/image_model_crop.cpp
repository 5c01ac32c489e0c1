// Crop coordinates: the sizes that link full resolution, the working preview and any transformed
// array, the conversions between them, and setting and clearing crops on the selection.
#include "core/logging_config.h"
#include "models/image_model.h"
#include "models/image_model_core.h"
#include "utils/crop_utils.h"
#include "utils/image_utils.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>

namespace framory {

namespace {

// An absent size counts as not positive, so callers can divide by the value once this has passed.
bool positive(const std::optional<int>& value) { return value && *value > 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure conversions

std::optional<cv::Size> expected_preview_dimensions(const ImageState& state, int max_dimension) {
    if (!state.original_width || !state.original_height) return std::nullopt;
    // The limit is applied to the untransformed size and the rotation afterwards. If the reduction
    // gives 1500x1000, a quarter turn makes the expected preview 1000x1500.
    const cv::Size reduced = calculate_resized_dimensions(*state.original_width, *state.original_height, max_dimension);
    return state.transformation.get_transformed_dimensions(reduced);
}

// The four values describe one rectangle in preview pixels and are used only when all are present,
// so they are dropped together.
void clear_preview_crop_cache(ImageState& state) {
    state._preview_crop_x.reset();
    state._preview_crop_y.reset();
    state._preview_crop_w.reset();
    state._preview_crop_h.reset();
}

void refresh_preview_dimensions(ImageState& state, int max_dimension) {
    const auto expected = expected_preview_dimensions(state, max_dimension);
    if (!expected) return;
    // An empty optional differs from any number, so the first call for an image falls through and
    // stores the sizes.
    if (state.preview_width == expected->width && state.preview_height == expected->height) return;
    state.preview_width = expected->width;
    state.preview_height = expected->height;
    // The cached rectangle is measured in pixels of the old preview size and would land in the
    // wrong place on the new one.
    clear_preview_crop_cache(state);
}

// Prefers the exact rectangle cached from a drag or a detection, and otherwise derives one from
// the stored full-resolution crop without caching it. A disabled crop, or one whose linking sizes
// are unknown, comes back in its stored full-resolution coordinates.
CropRect scale_crop_to_preview(ImageState& state, int max_dimension) {
    const CropRect& crop = state.crop_rect;
    if (!crop.enabled) return crop;
    // This must come before the cache is read, because a changed preview size empties it.
    refresh_preview_dimensions(state, max_dimension);
    if (state._preview_crop_x && state._preview_crop_y && state._preview_crop_w && state._preview_crop_h) {
        return CropRect{*state._preview_crop_x, *state._preview_crop_y, *state._preview_crop_w, *state._preview_crop_h,
                        crop.enabled};
    }
    const auto full = state.get_transformed_full_res_dimensions();
    if (!full || full->width <= 0 || full->height <= 0 || !positive(state.preview_width) ||
        !positive(state.preview_height)) {
        return crop;
    }
    // With a 6000x4000 full size and a 1500x1000 preview, a crop at (600, 300) of 3000x2000
    // becomes (150, 75) of 750x500.
    const cv::Rect r = scale_rect(crop.x, crop.y, crop.width, crop.height, full->width, full->height,
                                  *state.preview_width, *state.preview_height);
    return CropRect{r.x, r.y, r.width, r.height, crop.enabled};
}

// The inverse of scale_crop_to_preview for a given rectangle. When a linking size is unknown the
// input is returned unscaled, so a caller that needs real full-resolution pixels has to make sure
// of the sizes first.
cv::Rect scale_crop_to_full_res(ImageState& state, int max_dimension, int x, int y, int width, int height) {
    const cv::Rect unchanged(x, y, width, height);
    if (!state.original_width || !state.original_height) return unchanged;
    refresh_preview_dimensions(state, max_dimension);
    const auto full = state.get_transformed_full_res_dimensions();
    if (!full || !positive(state.preview_width) || !positive(state.preview_height)) return unchanged;
    return scale_rect(x, y, width, height, *state.preview_width, *state.preview_height, full->width, full->height);
}

// Scales by the size of the array itself instead of the recorded preview size, so it fits an array
// of any resolution and leaves the state untouched. The array must already be rotated like the
// full size it is compared with. An empty result means there is no crop to apply.
std::optional<cv::Rect> crop_on_working_image(const ImageState& state, cv::Size image_size) {
    const CropRect& crop = state.crop_rect;
    if (!crop.enabled) return std::nullopt;
    const auto full = state.get_transformed_full_res_dimensions();
    if (!full || full->width <= 0 || full->height <= 0) return std::nullopt;
    const double fx = static_cast<double>(image_size.width) / full->width;
    const double fy = static_cast<double>(image_size.height) / full->height;
    // The cast drops the fraction: for a 1000-pixel-wide array of a 6000-pixel-wide picture, x =
    // 605 gives 100.83 and becomes 100.
    const auto scaled = [](int value, double factor) { return static_cast<int>(value * factor); };
    return cv::Rect(scaled(crop.x, fx), scaled(crop.y, fy), scaled(crop.width, fx), scaled(crop.height, fy));
}

ImageBuffer fit_to_thumbnail(const ImageBuffer& image, QSize size) {
    if (image.cols == 0 || image.rows == 0) return image;
    // The smaller ratio makes both sides fit: 6000x4000 into 300x300 gives 0.05 and a 300x200
    // result. An image that already fits is returned as it is, never enlarged.
    const double factor = std::min(static_cast<double>(size.width()) / image.cols,
                                   static_cast<double>(size.height()) / image.rows);
    if (factor >= 1.0) return image;
    // A very long, thin image could truncate to a zero side, which cv::resize rejects: 5000x10
    // into 100x100 has a factor of 0.02, and 0.2 rows become 1.
    const cv::Size target(std::max(1, static_cast<int>(image.cols * factor)),
                          std::max(1, static_cast<int>(image.rows * factor)));
    ImageBuffer out;
    cv::resize(image, out, target, 0, 0, cv::INTER_AREA);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Model members

bool ImageModel::_populate_original_dimensions_from_header(ImageState& state) {
    // No model lock is taken here, so guarding the state is up to the caller. Sizes already known
    // spare the file access.
    if (state.original_width && state.original_height) return true;
    const auto size = read_image_dimensions(state.filepath);
    if (!size) return false;
    state.original_width = size->width;
    state.original_height = size->height;
    return true;
}

std::optional<cv::Size> ImageModel::_expected_preview_dimensions(const ImageState& state) const {
    auto lk = core_->lock();
    return expected_preview_dimensions(state, core_->max_dimension);
}

void ImageModel::_refresh_preview_dimensions(ImageState& state) const {
    auto lk = core_->lock();
    refresh_preview_dimensions(state, core_->max_dimension);
}

// The auto-crop batch calls this from its write step, while it still holds the lock from
// lock_states(), so taking the lock here must remain possible for a thread in that position.
cv::Rect ImageModel::_scale_crop_to_full_res(ImageState& state, int x, int y, int width, int height) const {
    auto lk = core_->lock();
    return scale_crop_to_full_res(state, core_->max_dimension, x, y, width, height);
}

// The lock is needed even for this query, since it may update the state's preview size and drop
// its cached rectangle.
CropRect ImageModel::_scale_crop_to_preview(ImageState& state) const {
    auto lk = core_->lock();
    return scale_crop_to_preview(state, core_->max_dimension);
}

// Takes no lock. Auto-deskew passes a private copy of the settings; a caller passing a live state
// has to hold the lock itself.
std::optional<cv::Rect> ImageModel::scale_crop_to_working_image(const ImageState& state, cv::Size image_size) {
    return crop_on_working_image(state, image_size);
}

std::optional<cv::Rect> ImageModel::scale_crop_to_working_image(const ImageState& state, const ImageBuffer& image) {
    return crop_on_working_image(state, image.size());
}

// Empty only when the image is not in the model; a disabled crop is still returned, with its
// enabled flag false.
std::optional<CropRect> ImageModel::get_crop_rect_for_preview(const std::string& path) const {
    auto lk = core_->lock();
    const auto live = core_->images.get(path);
    if (!live) return std::nullopt;
    return scale_crop_to_preview(*live, core_->max_dimension);
}

// Makes both the original and the preview size available, trying the cheapest source first: the
// state, then the file header, then a full decode. The lock is not held by this function across
// the file check or the decode, so the image is looked up again before its state is written.
bool ImageModel::_ensure_dimensions_populated(const std::string& path) {
    try {
        std::shared_ptr<ImageState> live;
        {
            auto lk = core_->lock();
            live = core_->images.get(path);
            if (!live) return false;
            if (live->original_width && live->original_height) {
                refresh_preview_dimensions(*live, core_->max_dimension);
                return true;
            }
        }
        std::error_code ec;
        // The overload with an error code reports a failed check as false instead of throwing.
        if (!std::filesystem::exists(path, ec)) return false;
        if (!core_->fill_original_size_from_header(path)) {
            const auto decoded = core_->decode_source(path);
            if (!decoded) return false;
            auto lk = core_->lock();
            // A different pointer means the image was removed or replaced during the decode, and
            // the size read may not belong to the new state.
            if (core_->images.get(path) != live) return false;
            ModelCore::record_original_size(*live, decoded->size());
        }
        auto lk = core_->lock();
        if (core_->images.get(path) != live) return false;
        refresh_preview_dimensions(*live, core_->max_dimension);
        return true;
    } catch (const std::exception& e) {
        image_model_log().error("Error in _ensure_dimensions_populated: {}", e.what());
        return false;
    }
}

// Takes full-resolution coordinates and returns true only when an enabled crop was too small.
// False therefore covers a stored crop, an unchanged one and an image that is not loaded.
bool ImageModel::_set_crop_rect_internal(const std::string& path, int x, int y, int width, int height, bool enabled,
                                         bool keep_preview_crop_cache) {
    auto lk = core_->lock();
    auto live = core_->images.get(path);
    if (!live) return false;
    if (!keep_preview_crop_cache) clear_preview_crop_cache(*live);

    // The smallest side is MIN_CROP_DIM_PREVIEW preview pixels, in full-resolution pixels when
    // the sizes linking the two are known.
    int min_side = MIN_CROP_DIM_PREVIEW;
    const auto full = live->get_transformed_full_res_dimensions();
    if (positive(live->preview_width) && positive(live->original_width) && full) {
        // The width ratio serves for both sides. With 6000 full-resolution pixels across a
        // 1500-pixel preview, each preview pixel of the minimum counts as 4.
        min_side = static_cast<int>(MIN_CROP_DIM_PREVIEW * (static_cast<double>(full->width) / *live->preview_width));
    }
    const bool too_small = enabled && (width < min_side || height < min_side);
    // A rectangle that is too small keeps its coordinates but is stored switched off. Switching a
    // crop off is never refused for its size.
    const CropRect crop{x, y, width, height, enabled && !too_small};
    // An identical crop takes no undo step and sends no signal, but the size verdict is still
    // reported.
    if (crop == live->crop_rect) return too_small;

    lk.unlock();
    _save_undo_state(path);
    lk.lock();
    // The lock was released while the undo step was saved, so the image may have gone or been
    // replaced, and the earlier pointer cannot be relied on.
    live = core_->images.get(path);
    if (!live) return too_small;
    live->apply_crop_rect(crop);
    live->is_edited = true;
    lk.unlock();
    emit state_changed(QString::fromStdString(path));
    return too_small;
}

ImageModel::PreviewCropResult ImageModel::set_crop_rect_from_preview(int x, int y, int width, int height,
                                                                    bool enabled) {
    PreviewCropResult result;
    if (selected_images.empty()) return result;
    for (const auto& path : selection_in_order()) {
        if (!is_loaded(path)) continue;
        if (!_ensure_dimensions_populated(path)) {
            // Without the image's size the preview rectangle cannot be expressed in
            // full-resolution pixels; storing it unscaled would crop the export wrongly.
            image_model_log().warning("Crop not set for {}: the image size could not be read", path);
            ++result.not_placed;
            continue;
        }
        cv::Rect full;
        {
            auto lk = core_->lock();
            const auto live = core_->images.get(path);
            if (!live) continue;
            // The rectangle the preview shows for the stored crop, handed back unchanged (a handle
            // let go where it was grabbed): nothing to store. Scaled back, a crop lying between
            // preview pixels would move and take an undo step, emptying the redo steps.
            if (enabled && live->crop_rect.enabled &&
                scale_crop_to_preview(*live, core_->max_dimension) == CropRect{x, y, width, height, true}) {
                continue;
            }
            // The conversion has to precede the cache writes below: it may refresh the preview
            // size, which would wipe a rectangle cached just before.
            full = scale_crop_to_full_res(*live, core_->max_dimension, x, y, width, height);
            if (enabled) {
                // Keeping the drawn rectangle avoids a round trip through full resolution, whose
                // rounding could shift it on screen. Undo and redo drop these values from the
                // state they restore.
                live->_preview_crop_x = x;
                live->_preview_crop_y = y;
                live->_preview_crop_w = width;
                live->_preview_crop_h = height;
            }
        }
        // The last argument preserves the rectangle just cached. The lock is released by now
        // because this call emits a signal.
        const bool too_small = _set_crop_rect_internal(path, full.x, full.y, full.width, full.height, enabled, true);
        if (too_small) {
            auto lk = core_->lock();
            // The crop was stored disabled, so the rectangle cached for it must not linger as a
            // valid preview crop.
            if (const auto live = core_->images.get(path)) clear_preview_crop_cache(*live);
            result.any_too_small = true;
        }
    }
    return result;
}

void ImageModel::set_crop_rect(int x, int y, int width, int height, bool enabled) {
    if (selected_images.empty()) return;
    for (const auto& path : selection_in_order()) {
        if (!is_loaded(path)) continue;
        // These coordinates are already in full resolution, so any cached preview rectangle is
        // outdated and is cleared.
        _set_crop_rect_internal(path, x, y, width, height, enabled, false);
    }
}

// Resets the deskew angle along with the crop, under a single undo step for each image that has
// either.
void ImageModel::clear_crop() {
    if (selected_images.empty()) return;
    for (const auto& path : selection_in_order()) {
        bool reset_crop = false;
        bool reset_deskew = false;
        {
            auto lk = core_->lock();
            const auto live = core_->images.get(path);
            if (!live) continue;
            const CropRect& crop = live->crop_rect;
            // Leftover coordinates count even when the crop is disabled, so (10, 10, 50, 50)
            // switched off is still reset to zeros.
            reset_crop = crop.enabled || crop.x != 0 || crop.y != 0 || crop.width != 0 || crop.height != 0;
            reset_deskew = live->deskew_angle != 0.0;
        }
        if (!reset_crop && !reset_deskew) continue;
        _save_undo_state(path);
        {
            auto lk = core_->lock();
            const auto live = core_->images.get(path);
            if (!live) continue;
            if (reset_crop) {
                live->crop_rect = CropRect{};
                clear_preview_crop_cache(*live);
            }
            if (reset_deskew) {
                live->deskew_angle = 0.0;
                // Only a deskew reset drops the before/after preview; clearing the crop alone
                // leaves it in place.
                live->before_after_image_cache = ImageBuffer();
            }
            live->working_image_cache = ImageBuffer();
            live->pipeline_cache.invalidate_from_stage(PipelineStage::GEOMETRIC);
            live->is_edited = true;
        }
        emit state_changed(QString::fromStdString(path));
    }
}

}  // namespace framory
