#include "utils/grey_point_wb.h"

#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/channel_tables.h"
#include "utils/regions.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

namespace framory {
namespace {

Logger& log() { return get_logger("utils.image_utils"); }

bool is_16bit(const cv::Mat& image) { return get_bit_depth(image) == 16; }

void require_colour_image(const cv::Mat& image) {
    if (image.channels() != 3 || (image.depth() != CV_8U && image.depth() != CV_16U)) {
        throw std::invalid_argument("expected an 8-bit or 16-bit three-channel image");
    }
}

// The quadratic y = a x^2 + b x through (0, 0), (x1, target) and (max, max), evaluated as
// written in double precision, clipped and truncated; the identity where it has no work.
SampleTable curve_table(std::int64_t x1, std::int64_t target, int max) {
    SampleTable table(static_cast<std::size_t>(max) + 1);
    if (x1 <= 1 || x1 >= max - 1 || x1 == target) {
        for (int v = 0; v <= max; ++v) table[v] = static_cast<std::uint16_t>(v);
        return table;
    }
    const double xd = static_cast<double>(x1);
    const double a = static_cast<double>(target - x1) / (xd * (xd - max));
    const double b = 1.0 - a * max;
    for (int v = 0; v <= max; ++v) {
        const double x = v;
        table[v] = clip_truncate<std::uint16_t>(a * x * x + b * x, 0.0, max);
    }
    return table;
}

// Per-pixel planes of the detector, all over the same region, in single precision.
struct DetectorPlanes {
    std::vector<float> r, g, b, lum, sat, unif;
};

DetectorPlanes detector_planes(const cv::Mat& roi8) {
    cv::Mat bgr;
    roi8.convertTo(bgr, CV_32FC3);  // exact: whole numbers 0..255
    cv::Mat ch[3];
    cv::split(bgr, ch);
    const cv::Size box(17, 17);
    cv::Mat sigma[3];
    for (int c = 0; c < 3; ++c) {
        cv::Mat mean, mean_sq;
        cv::boxFilter(ch[c], mean, CV_32F, box);
        cv::boxFilter(ch[c].mul(ch[c]), mean_sq, CV_32F, box);
        cv::Mat var = mean_sq - mean.mul(mean);
        cv::max(var, 0.0, var);
        cv::sqrt(var, sigma[c]);
    }
    DetectorPlanes p;
    const std::size_t n = roi8.total();
    for (auto* v : {&p.r, &p.g, &p.b, &p.lum, &p.sat, &p.unif}) v->reserve(n);
    for (int y = 0; y < roi8.rows; ++y) {
        const auto* bp = ch[0].ptr<float>(y);
        const auto* gp = ch[1].ptr<float>(y);
        const auto* rp = ch[2].ptr<float>(y);
        const auto* sb = sigma[0].ptr<float>(y);
        const auto* sg = sigma[1].ptr<float>(y);
        const auto* sr = sigma[2].ptr<float>(y);
        for (int x = 0; x < roi8.cols; ++x) {
            const float r = rp[x], g = gp[x], b = bp[x];
            const float mx = std::max({r, g, b});
            const float mn = std::min({r, g, b});
            p.r.push_back(r);
            p.g.push_back(g);
            p.b.push_back(b);
            p.lum.push_back(0.299f * r + 0.587f * g + 0.114f * b);
            p.sat.push_back(mx > 0 ? (mx - mn) / mx : 0.0f);
            p.unif.push_back(sr[x] + sg[x] + sb[x]);
        }
    }
    return p;
}

std::vector<std::size_t> select(const DetectorPlanes& p, float lum_lo, float lum_hi, double sat_max) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < p.lum.size(); ++i) {
        if (p.lum[i] >= lum_lo && p.lum[i] <= lum_hi && p.sat[i] <= sat_max) out.push_back(i);
    }
    return out;
}

double mean_of(const std::vector<float>& values, const std::vector<std::size_t>& idx) {
    double sum = 0;
    for (auto i : idx) sum += values[i];
    return sum / static_cast<double>(idx.size());
}

GreyPoint rounded(double r, double g, double b) {
    return {static_cast<int>(round_half_even_int(r)), static_cast<int>(round_half_even_int(g)),
            static_cast<int>(round_half_even_int(b))};
}

}  // namespace

std::optional<std::string> grey_point_sample_rejection_reason(const GreyPoint& rgb) {
    const int lo = std::min({rgb[0], rgb[1], rgb[2]});
    const int hi = std::max({rgb[0], rgb[1], rgb[2]});
    if (lo < GREY_POINT_MIN_VALUE) return "too dark";
    if (hi > GREY_POINT_MAX_VALUE) return "too bright";
    if (static_cast<double>(hi) / lo > GREY_POINT_MAX_CHANNEL_RATIO) return "too saturated";
    return std::nullopt;
}

ImageBuffer apply_curves_white_balance(const ImageBuffer& image, const GreyPoint& grey_point) {
    try {
        require_colour_image(image);
        const bool wide = is_16bit(image);
        const int max = get_max_value(get_bit_depth(image));
        const std::int64_t scale = wide ? 257 : 1;
        const std::int64_t r = grey_point[0] * scale, g = grey_point[1] * scale, b = grey_point[2] * scale;
        const std::int64_t target = clamp_value<std::int64_t>(trunc_int(0.2126 * r + 0.7152 * g + 0.0722 * b),
                                                              max / 8, max - max / 8);
        const SampleTable tb = curve_table(b, target, max);
        const SampleTable tg = curve_table(g, target, max);
        const SampleTable tr = curve_table(r, target, max);
        return map_channels(image, {&tb, &tg, &tr});
    } catch (const std::exception& e) {
        log().warning("Error during curves white balance: {}", e.what());
        return image;
    }
}

std::optional<GreyPoint> detect_grey_point(const ImageBuffer& image, const std::optional<cv::Rect>& region,
                                           double percentile_value) {
    try {
        require_colour_image(image);
        if (image.empty()) throw std::invalid_argument("empty image");
        const cv::Rect rect = region_or_inner_two_thirds(region, image.cols, image.rows);
        const cv::Mat roi8 = convert_16_to_8(image(rect));
        const DetectorPlanes p = detector_planes(roi8);

        std::vector<std::size_t> candidates = select(p, 143, 178, 0.175);
        if (candidates.size() < 100) candidates = select(p, 100, 200, 0.175);
        if (candidates.size() < 100) {
            candidates = select(p, 100, 200, 0.5);
            if (candidates.size() < 10) {
                log().info("detect_grey_point: only {} neutral midtone pixels; relaxing to least-saturated "
                           "non-extreme pixels",
                           candidates.size());
                std::vector<double> sat_in_range;
                for (std::size_t i = 0; i < p.lum.size(); ++i) {
                    if (p.lum[i] >= 30 && p.lum[i] <= 225) sat_in_range.push_back(p.sat[i]);
                }
                if (!sat_in_range.empty()) candidates = select(p, 30, 225, percentile(sat_in_range, 25.0));
            }
        }

        if (candidates.empty()) {
            double r = cv::mean(roi8)[2], g = cv::mean(roi8)[1], b = cv::mean(roi8)[0];
            const double lum = 0.299 * r + 0.587 * g + 0.114 * b;
            if (lum > 0 && (lum < 64 || lum > 192)) {
                const double k = 128.0 / lum;
                r = std::min(r * k, 255.0);
                g = std::min(g * k, 255.0);
                b = std::min(b * k, 255.0);
            }
            const GreyPoint out = rounded(r, g, b);
            log().info("detect_grey_point: no midtone pixels; using grey-world mean RGB({}, {}, {})", out[0], out[1],
                       out[2]);
            return out;
        }

        std::vector<double> unif;
        unif.reserve(candidates.size());
        for (auto i : candidates) unif.push_back(p.unif[i]);
        const double threshold = percentile(unif, percentile_value);
        std::vector<std::size_t> grey;
        for (auto i : candidates) {
            if (p.unif[i] <= threshold) grey.push_back(i);
        }
        if (grey.empty()) grey = candidates;

        const GreyPoint out = rounded(mean_of(p.r, grey), mean_of(p.g, grey), mean_of(p.b, grey));
        log().debug("detect_grey_point: Detected RGB({}, {}, {}) from {} pixels (avg_lum={:.1f}, avg_sat={:.3f}, "
                    "avg_unif={:.1f})",
                    out[0], out[1], out[2], grey.size(), mean_of(p.lum, grey), mean_of(p.sat, grey),
                    mean_of(p.unif, grey));
        return out;
    } catch (const std::exception& e) {
        log().warning("Error during grey point detection: {}", e.what());
        return std::nullopt;
    }
}

ImageBuffer apply_temperature_tint(const ImageBuffer& image, double temperature, double tint) {
    if (temperature == 0 && tint == 0) return image;
    return input_on_failure(image, log(), "temperature/tint adjustment", [&]() -> cv::Mat {
        const double a_shift = 0.3 * tint;
        const double b_shift = 0.3 * temperature;
        if (!is_16bit(image)) {
            std::array<std::uint8_t, 256> ta{}, tb{};
            for (int v = 0; v < 256; ++v) {
                ta[v] = clip_truncate<std::uint8_t>(v + a_shift, 0.0, 255.0);
                tb[v] = clip_truncate<std::uint8_t>(v + b_shift, 0.0, 255.0);
            }
            cv::Mat lab = lab_from_8u(image);
            map_channel_8u(lab, 1, ta);
            map_channel_8u(lab, 2, tb);
            return lab_to_8u(lab);
        }
        cv::Mat lab = float_lab_from_16u(image);
        const auto af = static_cast<float>(a_shift);
        const auto bf = static_cast<float>(b_shift);
        map_channel_32f(lab, 1, [&](float a) { return clip_value(a + af, -127.0f, 127.0f); });
        map_channel_32f(lab, 2, [&](float b) { return clip_value(b + bf, -127.0f, 127.0f); });
        return float_lab_to_16u(lab);
    });
}

ImageBuffer shades_of_gray_wb(const ImageBuffer& image, const std::optional<cv::Rect>& region, double warm_bias) {
    return input_on_failure(image, log(), "Shades of Gray WB", [&]() -> cv::Mat {
        const cv::Rect rect = region_or_inner_two_thirds(region, image.cols, image.rows);
        // The warm shift is the same in LAB units at both depths (a by 0.3 * bias, b by bias),
        // so a 16-bit export matches its 8-bit preview.
        const double a_warm = 0.3 * warm_bias;
        const double b_warm = warm_bias;
        if (!is_16bit(image)) {
            cv::Mat lab = lab_from_8u(image);
            const cv::Scalar m = cv::mean(lab(rect));
            std::array<std::uint8_t, 256> ta{}, tb{};
            for (int v = 0; v < 256; ++v) {
                ta[v] = clip_truncate<std::uint8_t>(v + (128.0 - m[1]) + a_warm, 0.0, 255.0);
                tb[v] = clip_truncate<std::uint8_t>(v + (128.0 - m[2]) + b_warm, 0.0, 255.0);
            }
            map_channel_8u(lab, 1, ta);
            map_channel_8u(lab, 2, tb);
            return lab_to_8u(lab);
        }
        cv::Mat lab = float_lab_from_16u(image);
        const cv::Scalar m = cv::mean(lab(rect));
        const auto a_mean = static_cast<float>(m[1]), b_mean = static_cast<float>(m[2]);
        const auto a_add = static_cast<float>(a_warm), b_add = static_cast<float>(b_warm);
        map_channel_32f(lab, 1, [&](float a) { return clip_value(a - a_mean + a_add, -127.0f, 127.0f); });
        map_channel_32f(lab, 2, [&](float b) { return clip_value(b - b_mean + b_add, -127.0f, 127.0f); });
        return float_lab_to_16u(lab);
    });
}

}  // namespace framory
