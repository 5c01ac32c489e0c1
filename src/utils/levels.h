// Levels, Smart Tone and the tonal adjustments of the render pipeline: the preview histogram,
// Smart Tone's analysis region, level bounds measured from clip percentiles (per channel,
// shared, or on LAB lightness), their application, midtone neutralisation, the contrast curve,
// exposure and saturation. Images are 8-bit or 16-bit BGR buffers; every operation returns a
// buffer of the input's depth, and an operation with nothing to do returns its input itself.
#pragma once

#include "utils/bit_depth.h"

#include <opencv2/core/types.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace framory {

// (low, high) of one channel in sample units of the image's depth; may be fractional.
using LevelPair = std::pair<double, double>;
// Level bounds in B, G, R order.
using LevelBounds = std::array<LevelPair, 3>;
// Counts of sample values 0..255 of the R, G and B channels, in that order.
using RgbHistogram = std::array<std::array<std::int64_t, 256>, 3>;

inline constexpr double DEFAULT_LEVEL_SHADOW_CLIP = 0.0;
inline constexpr double DEFAULT_LEVEL_HIGHLIGHT_CLIP = 0.05;

RgbHistogram calculate_histogram(const ImageBuffer& image, const std::optional<cv::Rect>& region = std::nullopt);

// The clamped crop when it has positive width and height, otherwise the inner two thirds.
cv::Rect get_smart_tone_roi(const ImageBuffer& image, const std::optional<cv::Rect>& crop = std::nullopt);

// Contrast-stretched copy for the deskew detector: per-channel levels for a negative, LAB
// lightness levels otherwise, measured over get_smart_tone_roi(crop).
ImageBuffer apply_smart_tone_for_deskew(const ImageBuffer& image, const std::optional<cv::Rect>& crop = std::nullopt,
                                        bool is_negative = false, double shadow_clip = 0.5,
                                        double highlight_clip = 0.5);

// Per-channel bounds from the shadow and highlight clip percentiles; integers.
LevelBounds calculate_level_bounds(const ImageBuffer& image, const std::optional<cv::Rect>& region = std::nullopt,
                                   double shadow_clip = DEFAULT_LEVEL_SHADOW_CLIP,
                                   double highlight_clip = DEFAULT_LEVEL_HIGHLIGHT_CLIP);
// One pair for all three channels: the widest of the per-channel bounds (low 0 when anchored).
LevelBounds calculate_neutral_level_bounds(const ImageBuffer& image,
                                           const std::optional<cv::Rect>& region = std::nullopt,
                                           double shadow_clip = DEFAULT_LEVEL_SHADOW_CLIP,
                                           double highlight_clip = DEFAULT_LEVEL_HIGHLIGHT_CLIP,
                                           bool anchor_black = false);
// Stretches each channel linearly from (low, high) to (0, max).
ImageBuffer apply_levels(const ImageBuffer& image, const LevelBounds& bounds);

// Bends blue and red by a gamma each so that their medians over the region meet green's.
ImageBuffer apply_midtone_neutralization(const ImageBuffer& image,
                                         const std::optional<cv::Rect>& region = std::nullopt,
                                         double gamma_min = 0.65, double gamma_max = 1.5);

// (low, high) of LAB lightness: integers 0..255 for 8-bit images, reals 0..100 for 16-bit.
LevelPair calculate_lab_level_bounds(const ImageBuffer& image, const std::optional<cv::Rect>& region = std::nullopt,
                                     double shadow_clip = DEFAULT_LEVEL_SHADOW_CLIP,
                                     double highlight_clip = DEFAULT_LEVEL_HIGHLIGHT_CLIP);
ImageBuffer apply_lab_levels(const ImageBuffer& image, const LevelPair& bounds);

// Smart Tone's contrast curve f(x) = (1 - s) x + s (3x^2 - 2x^3), in single precision.
float tone_curve(float x, double strength);
// Scales each pixel by f(Y / max) * max / Y of its luminance Y, so hue and saturation stay.
// No strength means TONE_CURVE_STRENGTH.
ImageBuffer apply_tone_curve(const ImageBuffer& image, std::optional<double> strength = std::nullopt);

// LAB lightness raised to 2^-exposure (positive values brighten); 0 returns the input.
ImageBuffer apply_exposure_adjustment(const ImageBuffer& image, double exposure);
// HSV saturation scaled by 1 + saturation / 100 (-100 gives grey); 0 returns the input.
ImageBuffer apply_saturation_adjustment(const ImageBuffer& image, double saturation);

}  // namespace framory
