// The one render pipeline: every rendered pixel of the preview (in each preview mode), the
// filmstrip tiles, the eyedropper samples, the full-resolution zoom and the exported files comes
// from render() applied to an image buffer and an ImageState. Around it: loading a source at its
// native depth, dust removal at the pipeline's settings (8 and 16 bits), the measuring regions,
// negative conversion, deskew, white-balance dispatch with the automatic grey-point chain, and
// the final crop.
//
// One instance serves every thread at once: it holds no mutable state. A render never modifies
// its input image or state; the only thing it writes is the ResolvedParams memo it is handed,
// which therefore must not be shared between concurrent renders unless already filled.
#pragma once

#include "models/image_state.h"
#include "models/render_params.h"
#include "services/dust_removal.h"
#include "utils/bit_depth.h"

#include <QObject>
#include <opencv2/core/types.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace framory {

struct AppConfig;

// A source file decoded upright in sRGB, and the depth its samples were stored at (8 or 16).
struct SourceImage {
    ImageBuffer image;
    int bit_depth = 8;
};

// Options of one render.
struct RenderOptions {
    // No value behaves as WORK.
    std::optional<PreviewMode> preview_mode;
    // Dust was already removed upstream.
    bool skip_dust_removal = false;
    // A crop already in the rendered image's pixels; without it the state's full-resolution crop
    // is scaled to the image. Never scaled itself.
    std::optional<CropRect> crop_rect_override;
    // The memo: fields set are applied unchanged, empty ones are computed and stored.
    ResolvedParams* resolved = nullptr;
    // Only this rectangle of the result is wanted (in the pixels of the picture after geometry):
    // the render returns exactly those pixels of the whole render, with every automatic parameter
    // measured over the whole picture as usual, but works the steps after geometry only over the
    // rectangle and the region levels are measured over. Honoured for a render with a memo, in
    // WORK or FINAL mode, that ends before white balance and removes no dust; otherwise the
    // whole picture is rendered and this rectangle of it returned.
    std::optional<cv::Rect> window;
};

class ImageProcessor : public QObject {
public:
    // Dust removal at the pipeline's settings (sizes are percent of the longer side).
    static constexpr double DUST_MIN_SIZE = 0.02;
    static constexpr double DUST_MAX_SIZE = 0.4;
    static constexpr double DUST_THRESHOLD = 20;
    static constexpr double DUST_THRESHOLD_FAST = 23;  // the "fast" preview only
    static constexpr double DUST_KERNEL_SIZE = 0.22;
    static constexpr std::string_view INPAINTING_METHOD = "telea";
    static constexpr double SEARCH_RADIUS = 0.03;
    static constexpr double BLEND_STRENGTH = 0.95;
    static constexpr double MASK_DILATION = 0.02;
    static constexpr bool ADAPTIVE_INPAINTING = false;

    explicit ImageProcessor(std::shared_ptr<AppConfig> config = nullptr, QObject* parent = nullptr);

    // The settings record it was made with (replaced by the model when settings are reloaded);
    // no operation reads it.
    std::shared_ptr<AppConfig> config;

    // The DustRemover parameters of the pipeline, with the given speck threshold.
    static DustRemovalParams dust_removal_params(double threshold = DUST_THRESHOLD);

    // Renders the inclusive stage range (defaults DUST_REMOVAL .. FINAL); never crops. The result
    // has the input's depth and may be the input itself when nothing applies.
    ImageBuffer render(const ImageBuffer& image, const ImageState& state,
                       std::optional<PipelineStage> from_stage = std::nullopt,
                       std::optional<PipelineStage> to_stage = std::nullopt, const RenderOptions& options = {}) const;
    // render over the whole range.
    ImageBuffer process_image_core(const ImageBuffer& image, const ImageState& state,
                                   std::optional<PreviewMode> preview_mode, bool skip_dust_removal = false,
                                   const std::optional<CropRect>& crop_rect_override = std::nullopt,
                                   ResolvedParams* resolved = nullptr) const;
    // render over a range with no mode, no dust skip, no override and no memo.
    ImageBuffer process_pipeline_stage(const ImageBuffer& image, const ImageState& state, PipelineStage from_stage,
                                       PipelineStage to_stage) const;

    // Decodes a source file upright in sRGB: TIFF files through the TIFF reader first, then
    // OpenCV with the samples as stored, then the general decoder. 16-bit samples are reduced to
    // 8 bits unless keep_native_depth. No value (and an error line) when it cannot be loaded.
    static std::optional<SourceImage> load_source_image(const std::string& filepath, bool keep_native_depth = false);

    // Dust removed at the pipeline's settings, at the depth given; a 16-bit image is cleaned
    // through an 8-bit copy and only the changed samples move (by multiples of 257). Never
    // fails: on error the image comes back as given.
    ImageBuffer apply_dust_removal(const ImageBuffer& image, const ProgressCallback& progress_callback = {}) const;

    // Measuring regions, in the pixels of an image_w x image_h buffer.
    // Where level bounds are measured: the clamped crop, else the centre third.
    cv::Rect levels_region(const ImageState& state, int image_h, int image_w,
                           const std::optional<CropRect>& crop_override = std::nullopt) const;
    // The whole picture: the clamped crop, else the frame inset by a tenth (none below 10 px).
    std::optional<cv::Rect> picture_region(const ImageState& state, int image_h, int image_w,
                                           const std::optional<CropRect>& crop_override = std::nullopt) const;
    // picture_region when the state has a crop, else none.
    std::optional<cv::Rect> film_base_search_region(const ImageState& state, int image_h, int image_w) const;
    // The crop as given (override) or scaled, not clamped; none without a crop.
    std::optional<cv::Rect> white_balance_region(const ImageState& state, int image_h, int image_w,
                                                 const std::optional<CropRect>& crop_override = std::nullopt) const;

    // Film-base correction and channel slopes (when the state has a base), then inversion.
    ImageBuffer convert_negative(const ImageBuffer& image, const ImageState& state, ResolvedParams* resolved = nullptr,
                                 const std::optional<CropRect>& crop_rect_override = std::nullopt) const;
    // Every sample becomes the depth's maximum minus the sample.
    static ImageBuffer apply_negative_inversion(const ImageBuffer& image);
    // Rotation by the angle (degrees, counter-clockwise) about the centre onto the same size,
    // bilinear, corners black; an angle of exactly 0.0 returns the input.
    static ImageBuffer apply_deskew(const ImageBuffer& image, double angle);
    // BT.601 luma written into all three channels.
    static ImageBuffer apply_bw_conversion(const ImageBuffer& image);

    ImageBuffer apply_white_balance(const ImageBuffer& image, WhiteBalanceMethod method, double temperature = 0.0,
                                    double tint = 0.0, const std::optional<cv::Rect>& crop_rect = std::nullopt,
                                    const std::optional<RgbTriple>& grey_point_rgb = std::nullopt,
                                    const std::optional<RgbTriple>& precomputed_grey_point = std::nullopt) const;
    // The automatic grey point: the learned model (when switched on), else the classic detector;
    // then refined by faces (when switched on).
    std::optional<RgbTriple> detect_shades_of_gray_grey_point(const ImageBuffer& image,
                                                              const std::optional<cv::Rect>& crop_rect = std::nullopt) const;

    static ImageBuffer apply_exposure(const ImageBuffer& image, double exposure);
    static ImageBuffer apply_saturation(const ImageBuffer& image, double saturation);

    // An independent copy of the clamped crop, or the input itself when the crop does not apply.
    static ImageBuffer apply_crop(const ImageBuffer& image, const CropRect& crop_rect);

private:
    // The relevant crop in this image's pixels when it applies (override as given, else the
    // state's crop scaled to the image), not clamped.
    std::optional<cv::Rect> scaled_crop(const ImageState& state, int image_h, int image_w,
                                        const std::optional<CropRect>& crop_override) const;
};

}  // namespace framory
