// Small building blocks of the tone and colour operations: per-channel lookup tables over
// every sample value, the unit-range float form used for 16-bit colour conversions, and the
// 8-bit and floating LAB conversions.
// Every conversion back to integers here clips and truncates; none rounds.
#pragma once

#include "core/logging_config.h"
#include "utils/row_bands.h"

#include <opencv2/core.hpp>  // cv::Exception
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <string_view>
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

// 8-bit LAB (L scaled to 0..255, a and b offset by 128) of an 8-bit BGR image, and back.
cv::Mat lab_from_8u(const cv::Mat& image);
cv::Mat lab_to_8u(const cv::Mat& lab);

// Floating LAB (L 0..100, a and b about -127..127) of a 16-bit BGR image taken as
// samples / 65535, and back to 16 bits (clipped, truncated).
cv::Mat float_lab_from_16u(const cv::Mat& image);
cv::Mat float_lab_to_16u(const cv::Mat& lab);

// Maps one channel of an 8-bit image through a 256-entry table, in place.
void map_channel_8u(cv::Mat& image, int channel, const std::array<std::uint8_t, 256>& table);

// v * 65535 for every sample of a CV_32F image, clipped to 0..65535 and truncated, into out (a
// 16-bit image of the same size and channels, possibly a view into a larger one).
void unit_float_to_16u(const cv::Mat& image, cv::Mat& out);

// A new image of the same size and type: the image converted to another colour space with
// cv::cvtColor(to_code), changed in place by edit, and converted back with from_code. 8-bit
// images convert their samples directly, 16-bit images as float samples / 65535 (back to 16 bits
// clipped and truncated). The work goes in parallel row bands, each with its own small buffers,
// so no full-size copy in the other colour space is ever made; each row converts as it would in
// a whole-image conversion.
template <typename Edit>
cv::Mat edit_in_colour_space(const cv::Mat& image, int to_code, int from_code, Edit edit);

// Applies f to one channel of a float image, in place.
template <typename F>
void map_channel_32f(cv::Mat& image, int channel, F f) {
    const int cn = image.channels();
    for (int y = 0; y < image.rows; ++y) {
        auto* p = image.ptr<float>(y) + channel;
        for (int x = 0; x < image.cols; ++x, p += cn) *p = f(*p);
    }
}

// Clips a real value to lo..hi and truncates it toward zero.
template <typename T>
inline T clip_truncate(double v, double lo, double hi) {
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}
inline float clip_value(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Runs an image operation; when it fails, logs the warning "OpenCV error during <what>: <error>"
// (an OpenCV error) or "Error during <what>: <error>" (any other) and returns the input.
template <typename Op>
cv::Mat input_on_failure(const cv::Mat& image, const Logger& log, std::string_view what, Op op) {
    try {
        return op();
    } catch (const cv::Exception& e) {
        log.warning("OpenCV error during {}: {}", what, e.what());
    } catch (const std::exception& e) {
        log.warning("Error during {}: {}", what, e.what());
    }
    return image;
}

// OpenCV fills the tables of a colour conversion on its first use, without a lock: converting one
// pixel on the calling thread first keeps parallel bands from filling them at the same time.
void prime_colour_conversion(int code, int depth);

template <typename Edit>
cv::Mat edit_in_colour_space(const cv::Mat& image, int to_code, int from_code, Edit edit) {
    CV_Assert(image.channels() == 3 && (image.depth() == CV_8U || image.depth() == CV_16U));
    cv::Mat out(image.size(), image.type());
    const bool wide = image.depth() == CV_16U;
    prime_colour_conversion(to_code, wide ? CV_32F : CV_8U);
    prime_colour_conversion(from_code, wide ? CV_32F : CV_8U);
    for_each_row_band(image.rows, image.cols, [&](int y0, int y1) {
        const cv::Mat band = image.rowRange(y0, y1);
        cv::Mat target = out.rowRange(y0, y1);
        cv::Mat converted;
        if (wide) {
            cv::cvtColor(unit_float_from_16u(band), converted, to_code);
            edit(converted);
            cv::Mat back;
            cv::cvtColor(converted, back, from_code);
            unit_float_to_16u(back, target);
        } else {
            cv::cvtColor(band, converted, to_code);
            edit(converted);
            cv::cvtColor(converted, target, from_code);
        }
    });
    return out;
}

}  // namespace framory
