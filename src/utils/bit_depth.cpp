/*
 * Converts image buffers between 8 and 16 bits per sample and maps a depth to its maximum and
 * OpenCV type. Going up to 16 bits and back returns every 8-bit sample unchanged, since v * 257 /
 * 257 is v.
 */
#include "utils/bit_depth.h"

#include "utils/row_bands.h"

#include <opencv2/core.hpp>

namespace framory {

int get_bit_depth(const cv::Mat& image) { return image.depth() == CV_16U ? 16 : 8; }

int get_max_value(int bit_depth) { return bit_depth == 16 ? MAX_16BIT : MAX_8BIT; }

int get_dtype(int bit_depth) { return bit_depth == 16 ? CV_16U : CV_8U; }

cv::Mat convert_16_to_8(const cv::Mat& image) {
    if (image.depth() != CV_16U) return image;
    // Integer division truncates exactly like float(x) / 257 truncated for every 16-bit value;
    // cv::Mat::convertTo would round instead.
    cv::Mat out(image.size(), CV_MAKETYPE(CV_8U, image.channels()));
    // Counts samples, not pixels, so one inner loop covers all channels of a row.
    const int cols = image.cols * image.channels();
    for_each_row_band(image.rows, image.cols, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* src = image.ptr<std::uint16_t>(y);
            auto* dst = out.ptr<std::uint8_t>(y);
            // 65534 / 257 is about 254.996 and becomes 254, where rounding would give 255; only
            // 65535 reaches 255.
            for (int x = 0; x < cols; ++x) dst[x] = static_cast<std::uint8_t>(src[x] / 257u);
        }
    });
    return out;
}

cv::Mat convert_8_to_16(const cv::Mat& image) {
    if (image.depth() == CV_16U) return image;
    cv::Mat out;
    image.convertTo(out, CV_MAKETYPE(CV_16U, image.channels()), 257.0);  // exact: no rounding involved
    return out;
}

}  // namespace framory
