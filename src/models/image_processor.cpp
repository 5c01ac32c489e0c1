/*
 * Turns an image buffer and an ImageState into rendered pixels in a fixed order: geometry, dust,
 * negative conversion, levels, black and white, white balance, exposure and saturation. The stage
 * range, the state's switches and the preview mode decide which of these steps run. The region
 * helpers translate the crop into rectangles of the current buffer, and the film-base, level and
 * grey-point measurements read those rectangles. Measured values pass through the optional
 * ResolvedParams memo, so a later render given the same memo applies the same numbers instead of
 * measuring again. Loading comes before all this and supplies an upright sRGB buffer.
 */
#include "models/image_processor.h"

#include "core/feature_flags.h"
#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/color_management.h"
#include "utils/face_wb.h"
#include "utils/film_base.h"
#include "utils/grey_point_wb.h"
#include "utils/image_decoders.h"
#include "utils/image_utils.h"
#include "utils/levels.h"
#include "utils/regions.h"
#include "utils/wb_learned.h"

#include <QFileInfo>
#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace framory {
namespace {

Logger& log() {
    static Logger& logger = get_logger("models.image_processor");
    return logger;
}

// Both ends count, so equal bounds select a single stage. A from that lies after to selects none.
bool in_range(PipelineStage stage, PipelineStage from, PipelineStage to) {
    return ordinal(from) <= ordinal(stage) && ordinal(stage) <= ordinal(to);
}

// Level bounds from the memo when it holds them in this form, else measured (and stored when the
// memo has none; bounds of the other form belong to another kind of render and stay untouched).
template <typename Bounds, typename Measure>
Bounds resolve_level_bounds(ResolvedParams* memo, Measure measure) {
    if (memo && memo->level_bounds) {
        // get_if yields null when the memo holds the other form. A LevelBounds request against a
        // stored LevelPair is therefore measured afresh on each render, and the LevelPair survives
        // for the renders that use it.
        if (const auto* stored = std::get_if<Bounds>(&*memo->level_bounds)) return *stored;
        return measure();
    }
    Bounds bounds = measure();
    if (memo) memo->level_bounds = bounds;
    return bounds;
}

}  // namespace

ImageProcessor::ImageProcessor(std::shared_ptr<AppConfig> config_record, QObject* parent)
    : QObject(parent), config(std::move(config_record)) {}

DustRemovalParams ImageProcessor::dust_removal_params(double threshold) {
    DustRemovalParams p;
    p.dust_min_size = DUST_MIN_SIZE;
    p.dust_max_size = DUST_MAX_SIZE;
    p.dust_threshold = threshold;
    p.dust_kernel_size = DUST_KERNEL_SIZE;
    p.inpainting_method = std::string(INPAINTING_METHOD);
    p.search_radius = SEARCH_RADIUS;
    p.blend_strength = BLEND_STRENGTH;
    p.mask_dilation = MASK_DILATION;
    p.adaptive_inpainting = ADAPTIVE_INPAINTING;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Render

ImageBuffer ImageProcessor::render(const ImageBuffer& image, const ImageState& state,
                                   std::optional<PipelineStage> from_stage, std::optional<PipelineStage> to_stage,
                                   const RenderOptions& options) const {
    const PipelineStage from = from_stage.value_or(PipelineStage::DUST_REMOVAL);
    const PipelineStage to = to_stage.value_or(PipelineStage::FINAL);
    const auto runs = [&](PipelineStage stage) { return in_range(stage, from, to); };
    const PreviewMode mode = options.preview_mode.value_or(PreviewMode::WORK);
    const auto& override_crop = options.crop_rect_override;
    ResolvedParams* memo = options.resolved;
    // Copies the matrix header, not the pixels. The steps below must return a new buffer rather
    // than write in place, or the caller's input would change too.
    ImageBuffer img = image;

    // Geometry before dust, whatever the ordinals say: a range from GEOMETRIC never removes dust.
    if (runs(PipelineStage::GEOMETRIC)) {
        img = state.transformation.apply(img);
        if (state.deskew_angle != 0.0) img = apply_deskew(img, state.deskew_angle);
    }
    const bool removes_dust =
        runs(PipelineStage::DUST_REMOVAL) && state.dust_removal_enabled && !options.skip_dust_removal;
    if (removes_dust) img = apply_dust_removal(img);

    // Regions are placed on the whole picture after geometry; with a window the steps below work
    // on the part `area` of it only, so each region is moved by the part's corner.
    const cv::Size whole = img.size();
    cv::Rect area(0, 0, img.cols, img.rows);
    std::optional<cv::Rect> wanted;
    // Clipping means a window that overhangs the picture gives a smaller result than was asked
    // for. With no overlap it becomes an empty rectangle, and the test below then keeps the whole
    // picture.
    if (options.window) wanted = *options.window & area;
    // Cutting early is allowed only where later steps need nothing outside the part. White balance
    // would measure its grey point on the part alone, so the range must end before it. The memo is
    // required because it carries the film base, measured here on the whole picture, into
    // convert_negative; without it that method would take the part's size for the picture's.
    if (wanted && memo && !removes_dust && (mode == PreviewMode::WORK || mode == PreviewMode::FINAL) &&
        ordinal(to) < ordinal(PipelineStage::WHITE_BALANCE) && wanted->area() > 0) {
        // The one measurement on the picture before any per-pixel step: the effective film base.
        if (runs(PipelineStage::NEGATIVE) && state.negative_enabled && state.film_base_rgb && !memo->film_base_rgb) {
            memo->film_base_rgb = effective_film_base(
                img, *state.film_base_rgb, picture_region(state, whole.height, whole.width, override_crop));
        }
        // The union is the bounding box of both rectangles. In a 3000 x 2000 picture without a
        // crop, levels are measured over x 1000, y 666, 1000 x 666. A window at 1200, 1400 of 300
        // x 200 makes the part 1000, 666, 1000 x 934. Inside it the level region starts at 0, 0
        // and the wanted pixels at 200, 734, which is what level_area and result compute by
        // subtracting the corner.
        area = *wanted;
        if (runs(PipelineStage::LEVELS)) area |= levels_region(state, whole.height, whole.width, override_crop);
        img = img(area);
    }
    const auto level_area = [&] {
        cv::Rect r = levels_region(state, whole.height, whole.width, override_crop);
        return r - area.tl();
    };
    const auto result = [&](const ImageBuffer& out) { return wanted ? out(*wanted - area.tl()) : out; };

    if (mode == PreviewMode::SCAN) return result(img);
    // This mode converts a negative even when the range leaves NEGATIVE out, and stops before
    // levels and colour. The early cut is never taken in this mode, so convert_negative sees the
    // whole picture and can measure on it.
    if (mode == PreviewMode::BEFORE_AFTER) {
        if (state.negative_enabled) img = convert_negative(img, state, memo, override_crop);
        return result(img);
    }

    if (runs(PipelineStage::NEGATIVE) && state.negative_enabled) {
        img = convert_negative(img, state, memo, override_crop);
    }

    // On a colour negative a picked grey point is applied before levels, so that the bounds are
    // measured on balanced pixels, and the white-balance stage is then skipped to avoid balancing
    // twice. The flag depends on the state and not on the range: a range that starts at
    // WHITE_BALANCE also skips it, because its input is expected to have been balanced during
    // LEVELS.
    const bool early_grey_point = state.negative_enabled && !state.bw_enabled &&
                                  state.wb_method == WhiteBalanceMethod::GREY_POINT &&
                                  state.wb_grey_point_rgb.has_value();
    const bool neutral_levels = state.negative_enabled && (state.film_base_rgb.has_value() || early_grey_point);
    // A negative gets levels whether or not auto_levels_enabled is set; that switch governs levels
    // for positives only. The two flags can't both be true, so at most one levels branch runs.
    const bool negative_levels = runs(PipelineStage::LEVELS) && state.negative_enabled;
    const bool positive_levels = runs(PipelineStage::LEVELS) && state.auto_levels_enabled && !state.negative_enabled;
    const double shadow = state.level_shadow_clip;
    const double highlight = state.level_highlight_clip;

    if (early_grey_point && runs(PipelineStage::LEVELS)) {
        img = apply_curves_white_balance(img, *state.wb_grey_point_rgb);
    }
    if (negative_levels) {
        const cv::Rect region = level_area();
        if (neutral_levels) {
            const bool anchored = state.film_base_rgb.has_value();
            // The memo keeps the bounds as measured. The shadow adjustment below changes only this
            // local copy, so reusing the memo never applies the adjustment twice.
            LevelBounds bounds = resolve_level_bounds<LevelBounds>(memo, [&] {
                return calculate_neutral_level_bounds(img, region, shadow, highlight, anchored);
            });
            // The black point follows the shadow slider on every render, after the memo is read.
            if (anchored) bounds = film_base_black_bounds(bounds, shadow);
            img = apply_levels(img, bounds);
        } else {
            const LevelBounds bounds = resolve_level_bounds<LevelBounds>(
                memo, [&] { return calculate_level_bounds(img, region, shadow, highlight); });
            img = apply_levels(img, bounds);
            // Uses the same region as the bounds, but reads the pixels after levels have been
            // applied, so it can't move ahead of apply_levels.
            if (feature_flags::negative_midtone_neutralization()) img = apply_midtone_neutralization(img, region);
        }
    }
    // Sits between the two kinds of levels: a negative has its bounds measured in colour before
    // this conversion, while a positive has them measured on the grey result.
    if (runs(PipelineStage::BW) && state.bw_enabled) img = apply_bw_conversion(img);
    if (positive_levels) {
        const cv::Rect region = level_area();
        const LevelPair bounds = resolve_level_bounds<LevelPair>(
            memo, [&] { return calculate_lab_level_bounds(img, region, shadow, highlight); });
        img = apply_lab_levels(img, bounds);
    }

    if (runs(PipelineStage::WHITE_BALANCE) && !state.bw_enabled && !early_grey_point) {
        // The buffer's own size is right here because a range that reaches white balance is never
        // cut to a window, so img is still the whole picture.
        const std::optional<cv::Rect> region = white_balance_region(state, img.rows, img.cols, override_crop);
        std::optional<RgbTriple> automatic;
        if (state.wb_method == WhiteBalanceMethod::SHADES_OF_GRAY) {
            if (memo && memo->grey_point_rgb) {
                automatic = memo->grey_point_rgb;
            } else {
                automatic = detect_shades_of_gray_grey_point(img, region);
                // A failed detection is not stored, so the next render with this memo tries again.
                if (memo && automatic) memo->grey_point_rgb = automatic;
            }
        }
        img = apply_white_balance(img, state.wb_method, state.wb_temperature, state.wb_tint, region,
                                  state.wb_grey_point_rgb, automatic);
    }

    if (runs(PipelineStage::EXPOSURE_SAT)) {
        img = apply_exposure(img, state.exposure_adjustment);
        img = apply_saturation(img, state.saturation_adjustment);
        // Unlike the Lab levels above, the tone curve also applies to negatives when
        // auto_levels_enabled is set.
        if (state.auto_levels_enabled) img = apply_tone_curve(img);
        // Converts again so that the channels end up equal whatever exposure, saturation and the
        // tone curve did to them. It also makes a range that starts after BW come out grey.
        if (state.bw_enabled) img = apply_bw_conversion(img);
    }
    return result(img);
}

ImageBuffer ImageProcessor::process_image_core(const ImageBuffer& image, const ImageState& state,
                                               std::optional<PreviewMode> preview_mode, bool skip_dust_removal,
                                               const std::optional<CropRect>& crop_rect_override,
                                               ResolvedParams* resolved) const {
    return render(image, state, std::nullopt, std::nullopt,
                  RenderOptions{.preview_mode = preview_mode,
                                .skip_dust_removal = skip_dust_removal,
                                .crop_rect_override = crop_rect_override,
                                .resolved = resolved});
}

ImageBuffer ImageProcessor::process_pipeline_stage(const ImageBuffer& image, const ImageState& state,
                                                   PipelineStage from_stage, PipelineStage to_stage) const {
    return render(image, state, from_stage, to_stage);
}

// ---------------------------------------------------------------------------------------------
// Source loading and dust removal

std::optional<SourceImage> ImageProcessor::load_source_image(const std::string& filepath, bool keep_native_depth) {
    // Checking existence and readability first gives these two failures their own log lines rather
    // than a decoder's message.
    const QFileInfo info(QString::fromStdString(filepath));
    if (!info.exists()) {
        log().error("ImageProcessor: File does not exist: {}", filepath);
        return std::nullopt;
    }
    if (!info.isReadable()) {
        log().error("ImageProcessor: File is not readable: {}", filepath);
        return std::nullopt;
    }
    std::optional<ImageBuffer> decoded;
    std::string error;
    // Every TIFF by its content, whatever its name: OpenCV's TIFF reader would multiply colours
    // by an alpha channel, where the loaders drop it.
    if (sniff_image_format(filepath) == ImageFileFormat::TIFF) {
        bool damaged = false;
        decoded = decode_tiff_native(filepath, &error, &damaged);
        if (damaged) {
            // The general decoders would fill the damaged strips with garbage and call it a picture.
            log().error("ImageProcessor: Failed to load image {}: damaged TIFF data: {}", filepath, error);
            return std::nullopt;
        }
        if (!decoded) log().warning("ImageProcessor: TIFF reader failed for {}: {}; trying other decoders", filepath, error);
    }
    // Each decoder runs only if those before it produced nothing, so the order is a preference.
    // The error text is shared and the JPEG attempt does not receive it, so the final log line
    // carries whatever the other decoders left there.
    if (!decoded) decoded = decode_jpeg_full_size(filepath);
    if (!decoded) decoded = decode_image_native(filepath, &error);
    if (!decoded) decoded = decode_image_raw(filepath, &error);
    if (!decoded) {
        log().error("ImageProcessor: Failed to load image {}: {}", filepath, error);
        return std::nullopt;
    }
    // Taken before any conversion because it describes the file, not the returned pixels. A 16-bit
    // file loaded without keep_native_depth gives an 8-bit image with bit_depth 16.
    const int depth = get_bit_depth(*decoded);
    ImageBuffer image = normalize_file_image_to_srgb(apply_exif_orientation(*decoded, filepath), filepath);
    // Reduced last, so orientation and the conversion to sRGB still work on the 16-bit samples.
    if (depth == 16 && !keep_native_depth) image = convert_16_to_8(image);
    return SourceImage{std::move(image), depth};
}

ImageBuffer ImageProcessor::apply_dust_removal(const ImageBuffer& image, const ProgressCallback& progress_callback) const {
    const DustRemover remover(dust_removal_params());
    try {
        if (get_bit_depth(image) != 16) return remover.process(image, progress_callback);
        // Clean an 8-bit copy and carry only what changed back onto the 16-bit samples.
        const cv::Mat copy8 = convert_16_to_8(image);
        const cv::Mat cleaned8 = remover.process(copy8, progress_callback);
        cv::Mat delta, deep, out;
        // Whole numbers below 2^24 throughout, exact in single precision; the last step only clamps.
        cv::subtract(cleaned8, copy8, delta, cv::noArray(), CV_32F);
        image.convertTo(deep, CV_32F);
        cv::scaleAdd(delta, 257.0, deep, deep);
        deep.convertTo(out, CV_16U);
        return out;
    } catch (const std::exception& e) {
        // OpenCV's own exception type derives from std::exception, so its failures end here too.
        // The 16-bit path writes only to new buffers, which leaves the input fit to return.
        log().error("ImageProcessor: Dust removal failed: {}", e.what());
        return image;
    }
}

// ---------------------------------------------------------------------------------------------
// Regions

std::optional<cv::Rect> ImageProcessor::scaled_crop(const ImageState& state, int image_h, int image_w,
                                                    const std::optional<CropRect>& crop_override) const {
    if (crop_override) {
        // An override that is not present means explicitly no crop; it does not fall back to the
        // state's crop.
        if (!crop_override->is_present()) return std::nullopt;
        return crop_override->rect();
    }
    const CropRect& crop = state.crop_rect;
    if (!crop.is_present()) return std::nullopt;
    const std::optional<cv::Size> full = state.get_transformed_full_res_dimensions();
    // Without a known full-resolution size there is no ratio to scale by, so the crop is used as
    // it stands.
    if (!full || full->width <= 0 || full->height <= 0) return crop.rect();
    // Multiplying as double avoids integer overflow on large sides. With a full size of 6000 x
    // 4000 and a buffer of 1500 x 1000, x 601 becomes 150.25 and rounds to 150, and width 3002
    // becomes 750.5 and rounds to the even 750. Position and size are rounded separately, so the
    // far edge can land just outside the buffer; levels_region and picture_region clamp for that
    // reason.
    const auto scale = [](int v, int target, int source) {
        return static_cast<int>(round_half_even_int(static_cast<double>(v) * target / source));
    };
    return cv::Rect(scale(crop.x, image_w, full->width), scale(crop.y, image_h, full->height),
                    scale(crop.width, image_w, full->width), scale(crop.height, image_h, full->height));
}

cv::Rect ImageProcessor::levels_region(const ImageState& state, int image_h, int image_w,
                                       const std::optional<CropRect>& crop_override) const {
    if (const auto crop = scaled_crop(state, image_h, image_w, crop_override)) {
        return clamp_region(*crop, image_w, image_h);
    }
    // Integer division gives 333, 233, 333 x 233 for a 1000 x 700 buffer. On a side shorter than 3
    // pixels the third is 0, and max keeps one pixel to measure.
    return {image_w / 3, image_h / 3, std::max(1, image_w / 3), std::max(1, image_h / 3)};
}

std::optional<cv::Rect> ImageProcessor::picture_region(const ImageState& state, int image_h, int image_w,
                                                       const std::optional<CropRect>& crop_override) const {
    if (const auto crop = scaled_crop(state, image_h, image_w, crop_override)) {
        return clamp_region(*crop, image_w, image_h);
    }
    // A 1000 x 700 buffer is inset by 100 and 70, leaving 800 x 560.
    const int inset_x = static_cast<int>(trunc_int(image_w * 0.1));
    const int inset_y = static_cast<int>(trunc_int(image_h * 0.1));
    if (inset_x < 1 || inset_y < 1) return std::nullopt;
    return cv::Rect(inset_x, inset_y, image_w - 2 * inset_x, image_h - 2 * inset_y);
}

std::optional<cv::Rect> ImageProcessor::film_base_search_region(const ImageState& state, int image_h,
                                                                int image_w) const {
    if (!state.crop_rect.is_present()) return std::nullopt;
    return picture_region(state, image_h, image_w);
}

std::optional<cv::Rect> ImageProcessor::white_balance_region(const ImageState& state, int image_h, int image_w,
                                                             const std::optional<CropRect>& crop_override) const {
    return scaled_crop(state, image_h, image_w, crop_override);
}

// ---------------------------------------------------------------------------------------------
// Steps

ImageBuffer ImageProcessor::convert_negative(const ImageBuffer& image, const ImageState& state,
                                             ResolvedParams* resolved,
                                             const std::optional<CropRect>& crop_rect_override) const {
    ImageBuffer img = image;
    if (state.film_base_rgb) {
        RgbTriple base;
        if (resolved && resolved->film_base_rgb) {
            base = *resolved->film_base_rgb;
        } else {
            // The region follows from the size of this buffer, so a caller passing only a part of
            // the picture must have filled the memo first.
            const auto region = picture_region(state, img.rows, img.cols, crop_rect_override);
            base = effective_film_base(img, *state.film_base_rgb, region);
            if (resolved) resolved->film_base_rgb = base;
        }
        // The base and the slopes describe the negative as scanned, so both corrections come
        // before the inversion.
        img = apply_film_base_correction(img, base);
        img = apply_channel_slopes(img, state.film_slope_rb);
    }
    return apply_negative_inversion(img);
}

ImageBuffer ImageProcessor::apply_negative_inversion(const ImageBuffer& image) {
    ImageBuffer out;
    cv::bitwise_not(image, out);  // max - sample for unsigned 8- and 16-bit samples
    return out;
}

ImageBuffer ImageProcessor::apply_deskew(const ImageBuffer& image, double angle) {
    if (angle == 0.0 || image.empty()) return image;
    const cv::Point2f centre(static_cast<float>(image.cols / 2.0), static_cast<float>(image.rows / 2.0));
    const cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
    ImageBuffer out;
    // Keeping the size loses what rotates past the edges, but it also keeps the crop scaling
    // valid: get_transformed_full_res_dimensions does not take the deskew angle into account.
    cv::warpAffine(image, out, rotation, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

ImageBuffer ImageProcessor::apply_bw_conversion(const ImageBuffer& image) {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    ImageBuffer out;
    cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
    return out;
}

ImageBuffer ImageProcessor::apply_white_balance(const ImageBuffer& image, WhiteBalanceMethod method, double temperature,
                                                double tint, const std::optional<cv::Rect>& crop_rect,
                                                const std::optional<RgbTriple>& grey_point_rgb,
                                                const std::optional<RgbTriple>& precomputed_grey_point) const {
    switch (method) {
        case WhiteBalanceMethod::SHADES_OF_GRAY: {
            // A missing precomputed point starts the detection here. If that finds nothing either,
            // shades_of_gray_wb balances the image without a grey point.
            const std::optional<RgbTriple> grey =
                precomputed_grey_point ? precomputed_grey_point : detect_shades_of_gray_grey_point(image, crop_rect);
            if (grey) return apply_curves_white_balance(image, *grey);
            return shades_of_gray_wb(image, crop_rect);
        }
        case WhiteBalanceMethod::GREY_POINT:
            return grey_point_rgb ? apply_curves_white_balance(image, *grey_point_rgb) : image;
        case WhiteBalanceMethod::CUSTOM: return apply_temperature_tint(image, temperature, tint);
        // These two methods leave the image unchanged.
        case WhiteBalanceMethod::GRAY_WORLD:
        case WhiteBalanceMethod::WHITE_PATCH: return image;
    }
    return image;
}

std::optional<RgbTriple> ImageProcessor::detect_shades_of_gray_grey_point(const ImageBuffer& image,
                                                                          const std::optional<cv::Rect>& crop_rect) const {
    std::optional<RgbTriple> grey;
    // render skips this chain when its memo already holds a grey point, so switching a flag has no
    // effect on such a render until the memo is cleared.
    if (feature_flags::awb_learned()) grey = learned_grey_point(image, crop_rect);
    if (!grey) grey = detect_grey_point(image, crop_rect);
    if (grey && feature_flags::face_aware_wb()) grey = face_wb::refine_grey_point_with_faces(image, *grey);
    return grey;
}

ImageBuffer ImageProcessor::apply_exposure(const ImageBuffer& image, double exposure) {
    return apply_exposure_adjustment(image, exposure);
}

ImageBuffer ImageProcessor::apply_saturation(const ImageBuffer& image, double saturation) {
    return apply_saturation_adjustment(image, saturation);
}

ImageBuffer ImageProcessor::apply_crop(const ImageBuffer& image, const CropRect& crop_rect) {
    if (!crop_rect.is_present() || image.empty()) return image;
    // A bare sub-rectangle would share its pixels with the larger buffer and keep it alive; the
    // clone detaches it.
    return image(clamp_region(crop_rect.rect(), image.cols, image.rows)).clone();
}

}  // namespace framory
