/*
 * Maps samples through lookup tables and converts images between integer samples, unit-range
 * floats and LAB. The per-sample loops run in bands of rows that share their tables read-only and
 * write just the rows of their own range. 16-bit LAB conversions pass through the unit-range float
 * form in both directions, while 8-bit ones hand their samples straight to OpenCV. Code that
 * converts colours inside parallel bands must call prime_colour_conversion first for the same
 * conversion code and depth, as edit_in_colour_space does.
 */
#include "utils/channel_tables.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <mutex>
#include <set>
#include <utility>

namespace framory {

cv::Mat map_channels(const cv::Mat& image, const std::array<const SampleTable*, 3>& tables) {
    CV_Assert(image.channels() == 3 && (image.depth() == CV_8U || image.depth() == CV_16U));
    const std::size_t entries = image.depth() == CV_16U ? 65536 : 256;
    for (const auto* t : tables) CV_Assert(t == nullptr || t->size() == entries);

    if (image.depth() == CV_8U) {
        cv::Mat lut(1, 256, CV_8UC3);
        auto* l = lut.ptr<std::uint8_t>();
        for (int v = 0; v < 256; ++v) {
            // The table interleaves the channels as cv::LUT expects for a three-channel lookup:
            // value 10 of channel 2 sits at index 10 * 3 + 2 = 32. The cast keeps the low byte, so
            // entries for 8-bit images must not exceed 255.
            for (int c = 0; c < 3; ++c) {
                l[v * 3 + c] = static_cast<std::uint8_t>(tables[c] ? (*tables[c])[v] : v);
            }
        }
        cv::Mat out;
        cv::LUT(image, lut, out);
        return out;
    }

    cv::Mat out(image.size(), image.type());
    // Owns the pass-through tables for channels without one. It must live as long as t, which
    // points into it while the bands run.
    std::array<std::vector<std::uint16_t>, 3> identity;
    std::array<const std::uint16_t*, 3> t{};
    for (int c = 0; c < 3; ++c) {
        if (!tables[c]) {
            identity[c].resize(entries);
            for (std::size_t v = 0; v < entries; ++v) identity[c][v] = static_cast<std::uint16_t>(v);
        }
        t[c] = tables[c] ? tables[c]->data() : identity[c].data();
    }
    for_each_row_band(image.rows, image.cols, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* s = image.ptr<std::uint16_t>(y);
            auto* d = out.ptr<std::uint16_t>(y);
            for (int x = 0; x < image.cols; ++x, s += 3, d += 3) {
                d[0] = t[0][s[0]];
                d[1] = t[1][s[1]];
                d[2] = t[2][s[2]];
            }
        }
    });
    return out;
}

cv::Mat unit_float_from_16u(const cv::Mat& image) {
    CV_Assert(image.depth() == CV_16U);
    cv::Mat out(image.size(), CV_MAKETYPE(CV_32F, image.channels()));
    const int n = image.cols * image.channels();
    for_each_row_band(image.rows, image.cols, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* s = image.ptr<std::uint16_t>(y);
            auto* d = out.ptr<float>(y);
            for (int i = 0; i < n; ++i) d[i] = static_cast<float>(s[i]) / 65535.0f;
        }
    });
    return out;
}

void unit_float_to_16u(const cv::Mat& image, cv::Mat& out) {
    // The size and type must match beforehand because the rows are written into the existing
    // buffer; out may be a view whose parent image has to receive the samples.
    CV_Assert(image.depth() == CV_32F && out.type() == CV_MAKETYPE(CV_16U, image.channels()) &&
              out.size() == image.size());
    const int n = image.cols * image.channels();
    for_each_row_band(image.rows, image.cols, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* s = image.ptr<float>(y);
            auto* d = out.ptr<std::uint16_t>(y);
            // Clipping comes before the cast because converting an out-of-range float to an
            // integer is undefined. The fraction is dropped: 0.5 gives 32767.5 and is stored as
            // 32767.
            for (int i = 0; i < n; ++i) d[i] = static_cast<std::uint16_t>(clip_value(s[i] * 65535.0f, 0.0f, 65535.0f));
        }
    });
}

cv::Mat unit_float_to_16u(const cv::Mat& image) {
    CV_Assert(image.depth() == CV_32F);
    cv::Mat out(image.size(), CV_MAKETYPE(CV_16U, image.channels()));
    unit_float_to_16u(image, out);
    return out;
}

void prime_colour_conversion(int code, int depth) {
    // Two threads priming the same conversion at once would race on the very tables this fills:
    // the first caller fills them under the lock, later callers find them filled.
    static std::mutex mutex;
    // The depth is part of the key, so priming a conversion for 8-bit samples does not count as
    // priming it for floats.
    static std::set<std::pair<int, int>> primed;
    const std::lock_guard lock(mutex);
    if (!primed.emplace(code, depth).second) return;
    const cv::Mat pixel(1, 1, CV_MAKETYPE(depth, 3), cv::Scalar::all(0));
    cv::Mat converted;
    cv::cvtColor(pixel, converted, code);
}

cv::Mat lab_from_8u(const cv::Mat& image) {
    cv::Mat lab;
    cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
    return lab;
}

cv::Mat lab_to_8u(const cv::Mat& lab) {
    cv::Mat bgr;
    cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
    return bgr;
}

cv::Mat float_lab_from_16u(const cv::Mat& image) {
    cv::Mat lab;
    cv::cvtColor(unit_float_from_16u(image), lab, cv::COLOR_BGR2Lab);
    return lab;
}

cv::Mat float_lab_to_16u(const cv::Mat& lab) {
    cv::Mat bgr;
    cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
    return unit_float_to_16u(bgr);
}

void map_channel_8u(cv::Mat& image, int channel, const std::array<std::uint8_t, 256>& table) {
    CV_Assert(image.depth() == CV_8U && channel < image.channels());
    const int cn = image.channels();
    for_each_row_band(image.rows, image.cols, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            // Starts at the wanted sample of the first pixel and steps a whole pixel at a time:
            // with three channels and channel 1 it visits offsets 1, 4, 7 and so on.
            auto* p = image.ptr<std::uint8_t>(y) + channel;
            for (int x = 0; x < image.cols; ++x, p += cn) *p = table[*p];
        }
    });
}

}  // namespace framory
