// Classic white balance by grey point: an (R, G, B) triple in 8-bit terms naming the colour of
// something that should be neutral. Curves that neutralise it, the automatic grey-point
// detector, the check on eyedropper samples, manual temperature and tint, and the LAB grey-world
// balance with a warm bias used when no grey point can be found.
#pragma once

#include "utils/bit_depth.h"

#include <opencv2/core/types.hpp>

#include <array>
#include <optional>
#include <string>

namespace framory {

// (R, G, B), 0..255 whatever the depth of the image it is applied to.
using GreyPoint = std::array<int, 3>;

inline constexpr int GREY_POINT_MIN_VALUE = 16;
inline constexpr int GREY_POINT_MAX_VALUE = 239;
inline constexpr double GREY_POINT_MAX_CHANNEL_RATIO = 6.0;
inline constexpr double DEFAULT_WARM_BIAS = 6.0;
inline constexpr double DEFAULT_GREY_POINT_PERCENTILE = 5.0;

// "too dark", "too bright" or "too saturated", or no value when the sample can be used.
std::optional<std::string> grey_point_sample_rejection_reason(const GreyPoint& rgb);

// Per channel, the quadratic through (0, 0), (grey value, target) and (max, max), where the
// target is the grey point's luminance; black and white stay where they are.
ImageBuffer apply_curves_white_balance(const ImageBuffer& image, const GreyPoint& grey_point);

// The mean colour of the flattest nearly colourless midtone pixels of the region (default: the
// inner two thirds), relaxing its conditions stage by stage, with a grey-world fallback. No
// value only on an unexpected error.
std::optional<GreyPoint> detect_grey_point(const ImageBuffer& image, const std::optional<cv::Rect>& region = std::nullopt,
                                           double percentile = DEFAULT_GREY_POINT_PERCENTILE);

// Shifts LAB b by 0.3 per unit of temperature (warmer upwards) and a by 0.3 per unit of tint
// (magenta upwards); the input itself when both are 0.
ImageBuffer apply_temperature_tint(const ImageBuffer& image, double temperature, double tint);

// Moves the region's mean LAB chroma to a = 0.3 * warm_bias, b = warm_bias (neutral at 0), at
// both depths alike.
ImageBuffer shades_of_gray_wb(const ImageBuffer& image, const std::optional<cv::Rect>& region = std::nullopt,
                              double warm_bias = DEFAULT_WARM_BIAS);

}  // namespace framory
