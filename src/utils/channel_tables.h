// Small building blocks of the tone and colour operations: per-channel lookup tables over
// every sample value, and the unit-range float form used for 16-bit colour conversions.
// Every conversion back to integers here clips and truncates; none rounds.
#pragma once

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace framory {

// One entry per sample value (256 for 8-bit, 65536 for 16-bit images), already in range.
using SampleTable = std::vector<std::uint16_t>;

// A new image with channel c (in the image's B, G, R order) mapped through tables[c]; a null
// table leaves that channel as it is. The tables must have max + 1 entries for the depth.
cv::Mat map_channels(const cv::Mat& image, const std::array<const SampleTable*, 3>& tables);

// float(v) / 65535 for every sample of a 16-bit image, as CV_32F with the same channels.
cv::Mat unit_float_from_16u(const cv::Mat& image);
// v * 65535 for every sample of a CV_32F image, clipped to 0..65535 and truncated.
cv::Mat unit_float_to_16u(const cv::Mat& image);

// Clips a real value to lo..hi and truncates it toward zero.
template <typename T>
inline T clip_truncate(double v, double lo, double hi) {
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}
inline float clip_value(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace framory
