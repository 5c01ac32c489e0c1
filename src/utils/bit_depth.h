// Sample depth of image buffers. An image buffer is a cv::Mat of height x width x 3 unsigned
// samples in blue, green, red order, 8-bit (CV_8UC3) or 16-bit (CV_16UC3); its depth is read from
// the sample type alone. 8 <-> 16 bits uses the factor 257, which maps 255 exactly onto 65535.
#pragma once

#include <opencv2/core/mat.hpp>

namespace framory {

using ImageBuffer = cv::Mat;

inline constexpr int MAX_8BIT = 255;
inline constexpr int MAX_16BIT = 65535;
inline constexpr int LAB_NEUTRAL_8BIT = 128;
inline constexpr int LAB_NEUTRAL_16BIT = 32768;
inline constexpr int HISTOGRAM_BINS_8BIT = 256;
inline constexpr int HISTOGRAM_BINS_16BIT = 65536;

// 16 for 16-bit unsigned samples, otherwise 8.
int get_bit_depth(const cv::Mat& image);
// 65535 for 16, otherwise 255.
int get_max_value(int bit_depth);
// CV_16U for 16, otherwise CV_8U.
int get_dtype(int bit_depth);
// A new 8-bit image with each 16-bit sample divided by 257 and truncated (never rounded);
// any other image is returned unchanged (sharing its data).
cv::Mat convert_16_to_8(const cv::Mat& image);
// Each 8-bit sample multiplied by 257; a 16-bit image is returned unchanged.
cv::Mat convert_8_to_16(const cv::Mat& image);

}  // namespace framory
