#include "utils/channel_tables.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace framory {

cv::Mat map_channels(const cv::Mat& image, const std::array<const SampleTable*, 3>& tables) {
    CV_Assert(image.channels() == 3 && (image.depth() == CV_8U || image.depth() == CV_16U));
    const std::size_t entries = image.depth() == CV_16U ? 65536 : 256;
    for (const auto* t : tables) CV_Assert(t == nullptr || t->size() == entries);

    if (image.depth() == CV_8U) {
        cv::Mat lut(1, 256, CV_8UC3);
        auto* l = lut.ptr<std::uint8_t>();
        for (int v = 0; v < 256; ++v) {
            for (int c = 0; c < 3; ++c) {
                l[v * 3 + c] = static_cast<std::uint8_t>(tables[c] ? (*tables[c])[v] : v);
            }
        }
        cv::Mat out;
        cv::LUT(image, lut, out);
        return out;
    }

    cv::Mat out = image.clone();
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* p = out.ptr<std::uint16_t>(y);
            for (int x = 0; x < out.cols; ++x, p += 3) {
                for (int c = 0; c < 3; ++c) {
                    if (tables[c]) p[c] = (*tables[c])[p[c]];
                }
            }
        }
    });
    return out;
}

cv::Mat unit_float_from_16u(const cv::Mat& image) {
    CV_Assert(image.depth() == CV_16U);
    cv::Mat out(image.size(), CV_MAKETYPE(CV_32F, image.channels()));
    const int n = image.cols * image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const auto* s = image.ptr<std::uint16_t>(y);
        auto* d = out.ptr<float>(y);
        for (int i = 0; i < n; ++i) d[i] = static_cast<float>(s[i]) / 65535.0f;
    }
    return out;
}

cv::Mat unit_float_to_16u(const cv::Mat& image) {
    CV_Assert(image.depth() == CV_32F);
    cv::Mat out(image.size(), CV_MAKETYPE(CV_16U, image.channels()));
    const int n = image.cols * image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const auto* s = image.ptr<float>(y);
        auto* d = out.ptr<std::uint16_t>(y);
        for (int i = 0; i < n; ++i) d[i] = static_cast<std::uint16_t>(clip_value(s[i] * 65535.0f, 0.0f, 65535.0f));
    }
    return out;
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
    for (int y = 0; y < image.rows; ++y) {
        auto* p = image.ptr<std::uint8_t>(y) + channel;
        for (int x = 0; x < image.cols; ++x, p += cn) *p = table[*p];
    }
}

}  // namespace framory
