/*
 * Narrows 16-bit samples through per-row pointers, so matrices with padded or cropped rows work
 * too.
 */
#include "utils/high_byte.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace framory {

cv::Mat keep_high_byte(const cv::Mat& image) {
    if (image.depth() != CV_16U) return image;
    cv::Mat out(image.size(), CV_MAKETYPE(CV_8U, image.channels()));
    // Counts samples, not pixels: 100 columns of three channels give 300.
    const int n = image.cols * image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const auto* src = image.ptr<std::uint16_t>(y);
        auto* dst = out.ptr<std::uint8_t>(y);
        // Truncates without rounding: 511 becomes 1, 65535 becomes 255.
        for (int x = 0; x < n; ++x) dst[x] = static_cast<std::uint8_t>(src[x] >> 8);
    }
    return out;
}

}  // namespace framory
