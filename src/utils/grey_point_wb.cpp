#include "utils/grey_point_wb.h"

#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/channel_tables.h"
#include "utils/regions.h"
#include "utils/sample_counts.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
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

// ---- Detector -------------------------------------------------------------------------------
//
// Per pixel of the region: luminance Y, saturation S and local uniformity U (the sum over the
// channels of the standard deviation in the 17 x 17 box around the pixel). The box sums are
// exact integers, turned into single-precision means the way OpenCV's normalised box filter
// turns its exact double sums: sum * (1 / 289), rounded once to float. So every value is the one
// a box filter of the samples as floats gives, without full-size float copies: the region is
// worked through in parallel row bands and only U and a candidate class per pixel are kept.

constexpr int BOX = 17;
constexpr int BOX_RADIUS = BOX / 2;
constexpr double BOX_SCALE = 1.0 / (BOX * BOX);

inline float luminance(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

inline float saturation(float r, float g, float b) {
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    return mx > 0 ? (mx - mn) / mx : 0.0f;
}

// Candidate classes. The stages are nested (stage 1 within stage 2 within stage 3), so the
// candidates of stage k are the pixels of classes 1 to k.
enum : std::uint8_t { NO_STAGE = 0, STAGE_1 = 1, STAGE_2 = 2, STAGE_3 = 3 };

inline bool in_stage(float lum, float sat, float lum_lo, float lum_hi, double sat_max) {
    return lum >= lum_lo && lum <= lum_hi && sat <= sat_max;
}

inline std::uint8_t candidate_class(float lum, float sat) {
    if (in_stage(lum, sat, 143, 178, 0.175)) return STAGE_1;
    if (in_stage(lum, sat, 100, 200, 0.175)) return STAGE_2;
    if (in_stage(lum, sat, 100, 200, 0.5)) return STAGE_3;
    return NO_STAGE;
}

// Standard deviation from the box sums of the samples and of their squares.
inline float box_sigma(std::int32_t sum, std::int32_t sum_sq) {
    const auto mean = static_cast<float>(static_cast<double>(sum) * BOX_SCALE);
    const auto mean_sq = static_cast<float>(static_cast<double>(sum_sq) * BOX_SCALE);
    const float var = mean_sq - mean * mean;
    return std::sqrt(var > 0.0f ? var : 0.0f);
}

struct DetectorPlanes {
    cv::Mat unif;     // CV_32F: U of every pixel of the region
    cv::Mat classes;  // CV_8U: candidate class of every pixel
    std::array<std::int64_t, 4> class_counts{};
};

// The largest float not above t: for any float x, x <= t exactly when x <= float_at_most(t).
inline float float_at_most(double t) {
    float f = static_cast<float>(t);
    if (static_cast<double>(f) > t) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// U of one row from its box sums, interleaved like the pixels (B, G, R): the deviations of R, G
// and B added in that order. sigma is scratch space of 3 * W floats.
void row_uniformity(const std::int32_t* sums, const std::int32_t* sums_sq, int W, float* sigma, float* unif) {
    const int n = 3 * W;
    int i = 0;
#if CV_SIMD128 && CV_SIMD128_64F
    const cv::v_float64x2 scale = cv::v_setall_f64(BOX_SCALE);
    const cv::v_float32x4 zero = cv::v_setzero_f32();
    for (; i + 4 <= n; i += 4) {
        const cv::v_int32x4 s = cv::v_load(sums + i);
        const cv::v_int32x4 q = cv::v_load(sums_sq + i);
        const cv::v_float32x4 mean = cv::v_cvt_f32(cv::v_cvt_f64(s) * scale, cv::v_cvt_f64_high(s) * scale);
        const cv::v_float32x4 mean_sq = cv::v_cvt_f32(cv::v_cvt_f64(q) * scale, cv::v_cvt_f64_high(q) * scale);
        cv::v_store(sigma + i, cv::v_sqrt(cv::v_max(mean_sq - mean * mean, zero)));
    }
#endif
    for (; i < n; ++i) sigma[i] = box_sigma(sums[i], sums_sq[i]);
    for (int x = 0; x < W; ++x) unif[x] = sigma[3 * x + 2] + sigma[3 * x + 1] + sigma[3 * x];
}

// The candidate class of every pixel of one 8-bit BGR row.
void row_classes(const std::uint8_t* px, int W, std::uint8_t* cls) {
    int x = 0;
#if CV_SIMD128
    const cv::v_float32x4 kr = cv::v_setall_f32(0.299f), kg = cv::v_setall_f32(0.587f), kb = cv::v_setall_f32(0.114f);
    const cv::v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.0f);
    const cv::v_float32x4 l143 = cv::v_setall_f32(143.0f), l178 = cv::v_setall_f32(178.0f);
    const cv::v_float32x4 l100 = cv::v_setall_f32(100.0f), l200 = cv::v_setall_f32(200.0f);
    const cv::v_float32x4 s175 = cv::v_setall_f32(float_at_most(0.175)), s500 = cv::v_setall_f32(float_at_most(0.5));
    const cv::v_int32x4 three = cv::v_setall_s32(3);
    for (; x + 16 <= W; x += 16) {
        cv::v_uint8x16 b8, g8, r8;
        cv::v_load_deinterleave(px + 3 * x, b8, g8, r8);
        cv::v_uint16x8 b16[2], g16[2], r16[2];
        cv::v_expand(b8, b16[0], b16[1]);
        cv::v_expand(g8, g16[0], g16[1]);
        cv::v_expand(r8, r16[0], r16[1]);
        cv::v_int32x4 out[4];
        for (int h = 0; h < 2; ++h) {
            cv::v_uint32x4 b32[2], g32[2], r32[2];
            cv::v_expand(b16[h], b32[0], b32[1]);
            cv::v_expand(g16[h], g32[0], g32[1]);
            cv::v_expand(r16[h], r32[0], r32[1]);
            for (int q = 0; q < 2; ++q) {
                const cv::v_float32x4 b = cv::v_cvt_f32(cv::v_reinterpret_as_s32(b32[q]));
                const cv::v_float32x4 g = cv::v_cvt_f32(cv::v_reinterpret_as_s32(g32[q]));
                const cv::v_float32x4 r = cv::v_cvt_f32(cv::v_reinterpret_as_s32(r32[q]));
                const cv::v_float32x4 lum = kr * r + kg * g + kb * b;
                const cv::v_float32x4 mx = cv::v_max(cv::v_max(r, g), b);
                const cv::v_float32x4 mn = cv::v_min(cv::v_min(r, g), b);
                const cv::v_float32x4 positive = mx > zero;
                // Black lanes would divide by zero: they divide by 1 and take 0.
                const cv::v_float32x4 sat = cv::v_select(positive, (mx - mn) / cv::v_select(positive, mx, one), zero);
                const cv::v_float32x4 mid = (lum >= l100) & (lum <= l200);
                const cv::v_float32x4 stage1 = (lum >= l143) & (lum <= l178) & (sat <= s175);
                const cv::v_float32x4 stage2 = mid & (sat <= s175);
                const cv::v_float32x4 stage3 = mid & (sat <= s500);
                // Nested stages (true lanes are -1): 3 in stage 3, less one each for stages 2 and 1.
                out[h * 2 + q] = (cv::v_reinterpret_as_s32(stage3) & three) + cv::v_reinterpret_as_s32(stage2) +
                                 cv::v_reinterpret_as_s32(stage1);
            }
        }
        cv::v_store(cls + x, cv::v_pack_u(cv::v_pack(out[0], out[1]), cv::v_pack(out[2], out[3])));
    }
#endif
    for (; x < W; ++x) {
        const float b = px[3 * x], g = px[3 * x + 1], r = px[3 * x + 2];
        cls[x] = candidate_class(luminance(r, g, b), saturation(r, g, b));
    }
}

// Adds (sign 1) or takes away (sign -1) a row's samples and their squares to the column sums.
void add_row_samples(const std::uint8_t* row, int n, int sign, std::int32_t* col, std::int32_t* col_sq) {
    int i = 0;
#if CV_SIMD128
    for (; i + 16 <= n; i += 16) {
        cv::v_uint16x8 v16[2];
        cv::v_expand(cv::v_load(row + i), v16[0], v16[1]);
        for (int h = 0; h < 2; ++h) {
            cv::v_uint32x4 v32[2], sq32[2];
            cv::v_expand(v16[h], v32[0], v32[1]);
            cv::v_expand(v16[h] * v16[h], sq32[0], sq32[1]);  // 255 * 255 fits 16 bits
            for (int q = 0; q < 2; ++q) {
                const int at = i + h * 8 + q * 4;
                const cv::v_int32x4 v = cv::v_reinterpret_as_s32(v32[q]);
                const cv::v_int32x4 sq = cv::v_reinterpret_as_s32(sq32[q]);
                if (sign > 0) {
                    cv::v_store(col + at, cv::v_load(col + at) + v);
                    cv::v_store(col_sq + at, cv::v_load(col_sq + at) + sq);
                } else {
                    cv::v_store(col + at, cv::v_load(col + at) - v);
                    cv::v_store(col_sq + at, cv::v_load(col_sq + at) - sq);
                }
            }
        }
    }
#endif
    for (; i < n; ++i) {
        const std::int32_t v = row[i];
        col[i] += sign * v;
        col_sq[i] += sign * v * v;
    }
}

// Sums of 17 consecutive pixels of a channel-interleaved row whose columns are padded by the
// box radius on each side: out[3x + c] = padded[3x + c] + ... + padded[3(x + 16) + c].
void box_row_sums(const std::int32_t* padded, int W, std::int32_t* prefix, std::int32_t* out) {
    const int n = 3 * (W + 2 * BOX_RADIUS);
    prefix[0] = prefix[1] = prefix[2] = 0;
    for (int k = 0; k < n; ++k) prefix[k + 3] = prefix[k] + padded[k];
    const int span = 3 * BOX;
    int i = 0;
#if CV_SIMD128
    for (; i + 4 <= 3 * W; i += 4) cv::v_store(out + i, cv::v_load(prefix + i + span) - cv::v_load(prefix + i));
#endif
    for (; i < 3 * W; ++i) out[i] = prefix[i + span] - prefix[i];
}

// U and the class of every pixel of an 8-bit BGR region; the box is mirrored at the region's
// own edges (the edge pixel not repeated), whatever lies outside it.
DetectorPlanes detector_planes(const cv::Mat& roi8) {
    const int W = roi8.cols;
    const int H = roi8.rows;
    DetectorPlanes p;
    p.unif.create(H, W, CV_32F);
    p.classes.create(H, W, CV_8U);
    const int padded_w = W + 2 * BOX_RADIUS;
    // The column at padded position j (offset j - radius), mirrored at the edges.
    std::vector<int> xmap(static_cast<std::size_t>(padded_w));
    for (int j = 0; j < padded_w; ++j) xmap[j] = cv::borderInterpolate(j - BOX_RADIUS, W, cv::BORDER_REFLECT_101);
    const auto mirrored_row = [&](int y) {
        return roi8.ptr<std::uint8_t>(cv::borderInterpolate(y, H, cv::BORDER_REFLECT_101));
    };
    std::mutex merge;
    for_each_row_band(H, W, [&](int y0, int y1) {
        // Sums over the box's rows of each sample and of its square, per column and channel,
        // with the columns padded by the radius on both sides (padding filled per row).
        const auto padded_n = static_cast<std::size_t>(3 * padded_w);
        std::vector<std::int32_t> col(padded_n, 0), col_sq(padded_n, 0);
        std::vector<std::int32_t> prefix(padded_n + 3), sums(3 * static_cast<std::size_t>(W)),
            sums_sq(3 * static_cast<std::size_t>(W));
        std::vector<float> sigma(3 * static_cast<std::size_t>(W));
        std::int32_t* inner = col.data() + 3 * BOX_RADIUS;
        std::int32_t* inner_sq = col_sq.data() + 3 * BOX_RADIUS;
        std::array<std::int64_t, 4> counts{};
        for (int dy = -BOX_RADIUS; dy <= BOX_RADIUS; ++dy) add_row_samples(mirrored_row(y0 + dy), 3 * W, 1, inner, inner_sq);
        for (int y = y0; y < y1; ++y) {
            if (y > y0) {
                add_row_samples(mirrored_row(y + BOX_RADIUS), 3 * W, 1, inner, inner_sq);
                add_row_samples(mirrored_row(y - BOX_RADIUS - 1), 3 * W, -1, inner, inner_sq);
            }
            for (int j = 0; j < padded_w; ++j) {
                if (j >= BOX_RADIUS && j < BOX_RADIUS + W) {
                    j = BOX_RADIUS + W - 1;  // inner columns hold their own sums
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    col[3 * j + c] = inner[3 * xmap[j] + c];
                    col_sq[3 * j + c] = inner_sq[3 * xmap[j] + c];
                }
            }
            box_row_sums(col.data(), W, prefix.data(), sums.data());
            box_row_sums(col_sq.data(), W, prefix.data(), sums_sq.data());
            row_uniformity(sums.data(), sums_sq.data(), W, sigma.data(), p.unif.ptr<float>(y));
            std::uint8_t* cls = p.classes.ptr<std::uint8_t>(y);
            row_classes(roi8.ptr<std::uint8_t>(y), W, cls);
            for (int x = 0; x < W; ++x) ++counts[cls[x]];
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (int c = 0; c < 4; ++c) p.class_counts[c] += counts[c];
    });
    return p;
}

// Sums over a set of pixels: R, G, B exactly, and Y, S, U for the log line.
struct PixelSums {
    std::int64_t count = 0;
    std::int64_t r = 0, g = 0, b = 0;
    double lum = 0, sat = 0, unif = 0;

    void add(const PixelSums& o) {
        count += o.count;
        r += o.r;
        g += o.g;
        b += o.b;
        lum += o.lum;
        sat += o.sat;
        unif += o.unif;
    }
};

// The LAB form (8-bit LAB, or floating LAB of samples / 65535) of a region of an image.
cv::Mat lab_of_region(const cv::Mat& image, const cv::Rect& rect) {
    const cv::Mat roi = image(rect);
    const bool whole_rows = rect.width == image.cols;
    const int type = is_16bit(image) ? CV_32FC3 : CV_8UC3;
    cv::Mat storage(rect.height, rect.width + (whole_rows ? 0 : 1), type);
    cv::Mat lab = storage.colRange(0, rect.width);
    if (is_16bit(image)) {
        cv::cvtColor(unit_float_from_16u(roi), lab, cv::COLOR_BGR2Lab);
    } else {
        cv::cvtColor(roi, lab, cv::COLOR_BGR2Lab);
    }
    return lab;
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
        const int W = roi8.cols;
        const int H = roi8.rows;
        const DetectorPlanes p = detector_planes(roi8);

        // Candidates: classes 1 to `stage`, or (stage 4) the least saturated non-extreme pixels.
        int stage = STAGE_1;
        std::int64_t candidates = p.class_counts[STAGE_1];
        for (const int next : {STAGE_2, STAGE_3}) {
            if (candidates >= 100) break;
            stage = next;
            candidates += p.class_counts[next];
        }
        double stage4_sat = 0.0;
        if (stage == STAGE_3 && candidates < 10) {
            log().info("detect_grey_point: only {} neutral midtone pixels; relaxing to least-saturated "
                       "non-extreme pixels",
                       candidates);
            const auto for_each_mid_sat = [&](int y, const auto& sink) {
                const std::uint8_t* px = roi8.ptr<std::uint8_t>(y);
                for (int x = 0; x < W; ++x, px += 3) {
                    const float b = px[0], g = px[1], r = px[2];
                    const float lum = luminance(r, g, b);
                    if (lum >= 30.0f && lum <= 225.0f) sink(saturation(r, g, b));
                }
            };
            std::int64_t in_range = 0;
            for (int y = 0; y < H; ++y) for_each_mid_sat(y, [&](float) { ++in_range; });
            if (in_range > 0) {
                const PercentileRanks ranks = percentile_ranks(in_range, 25.0);
                const std::vector<float> values =
                    float_order_statistics(H, {ranks.lo, ranks.hi}, [&](int y, const auto& sink) { for_each_mid_sat(y, sink); });
                stage4_sat = interpolate_percentile(ranks, values[0], values[1]);
                stage = 4;
                candidates = 0;
                for (int y = 0; y < H; ++y) {
                    const std::uint8_t* px = roi8.ptr<std::uint8_t>(y);
                    for (int x = 0; x < W; ++x, px += 3) {
                        const float b = px[0], g = px[1], r = px[2];
                        if (in_stage(luminance(r, g, b), saturation(r, g, b), 30, 225, stage4_sat)) ++candidates;
                    }
                }
            }
        }
        const auto is_candidate = [&](std::uint8_t cls, const std::uint8_t* px) {
            if (stage < 4) return cls != NO_STAGE && cls <= stage;
            const float b = px[0], g = px[1], r = px[2];
            return in_stage(luminance(r, g, b), saturation(r, g, b), 30, 225, stage4_sat);
        };

        if (candidates == 0) {
            const cv::Scalar mean = cv::mean(roi8);
            double r = mean[2], g = mean[1], b = mean[0];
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

        // The uniformity threshold: the percentile of U over the candidates.
        const auto for_each_candidate_unif = [&](int y, const auto& sink) {
            const std::uint8_t* px = roi8.ptr<std::uint8_t>(y);
            const float* unif = p.unif.ptr<float>(y);
            const std::uint8_t* cls = p.classes.ptr<std::uint8_t>(y);
            for (int x = 0; x < W; ++x, px += 3) {
                if (is_candidate(cls[x], px)) sink(unif[x]);
            }
        };
        const PercentileRanks ranks = percentile_ranks(candidates, percentile_value);
        const std::vector<float> values =
            float_order_statistics(H, {ranks.lo, ranks.hi}, [&](int y, const auto& sink) { for_each_candidate_unif(y, sink); });
        const double threshold = interpolate_percentile(ranks, values[0], values[1]);

        // The mean colour of the grey pixels: the candidates at or below the threshold, or every
        // candidate when none is.
        const auto sums_over = [&](bool below_threshold_only) {
            PixelSums total;
            std::mutex merge;
            for_each_row_band(H, W, [&](int y0, int y1) {
                PixelSums band;
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* px = roi8.ptr<std::uint8_t>(y);
                    const float* unif = p.unif.ptr<float>(y);
                    const std::uint8_t* cls = p.classes.ptr<std::uint8_t>(y);
                    for (int x = 0; x < W; ++x, px += 3) {
                        if (!is_candidate(cls[x], px) || (below_threshold_only && !(unif[x] <= threshold))) continue;
                        const float b = px[0], g = px[1], r = px[2];
                        ++band.count;
                        band.r += px[2];
                        band.g += px[1];
                        band.b += px[0];
                        band.lum += luminance(r, g, b);
                        band.sat += saturation(r, g, b);
                        band.unif += unif[x];
                    }
                }
                const std::lock_guard<std::mutex> lock(merge);
                total.add(band);
            });
            return total;
        };
        PixelSums grey = sums_over(true);
        if (grey.count == 0) grey = sums_over(false);

        const auto n = static_cast<double>(grey.count);
        const GreyPoint out = rounded(static_cast<double>(grey.r) / n, static_cast<double>(grey.g) / n,
                                      static_cast<double>(grey.b) / n);
        log().debug("detect_grey_point: Detected RGB({}, {}, {}) from {} pixels (avg_lum={:.1f}, avg_sat={:.3f}, "
                    "avg_unif={:.1f})",
                    out[0], out[1], out[2], grey.count, grey.lum / n, grey.sat / n, grey.unif / n);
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
            return edit_in_colour_space(image, cv::COLOR_BGR2Lab, cv::COLOR_Lab2BGR, [&](cv::Mat& lab) {
                map_channel_8u(lab, 1, ta);
                map_channel_8u(lab, 2, tb);
            });
        }
        const auto af = static_cast<float>(a_shift);
        const auto bf = static_cast<float>(b_shift);
        return edit_in_colour_space(image, cv::COLOR_BGR2Lab, cv::COLOR_Lab2BGR, [&](cv::Mat& lab) {
            map_channel_32f(lab, 1, [&](float a) { return clip_value(a + af, -127.0f, 127.0f); });
            map_channel_32f(lab, 2, [&](float b) { return clip_value(b + bf, -127.0f, 127.0f); });
        });
    });
}

ImageBuffer shades_of_gray_wb(const ImageBuffer& image, const std::optional<cv::Rect>& region, double warm_bias) {
    return input_on_failure(image, log(), "Shades of Gray WB", [&]() -> cv::Mat {
        const cv::Rect rect = region_or_inner_two_thirds(region, image.cols, image.rows);
        // The warm shift is the same in LAB units at both depths (a by 0.3 * bias, b by bias),
        // so a 16-bit export matches its 8-bit preview.
        const double a_warm = 0.3 * warm_bias;
        const double b_warm = warm_bias;
        // The region's mean chroma, over a LAB copy of the region laid out as a view of a
        // whole-image copy would be (continuous only when the region spans whole rows), so that
        // the mean adds up its samples in the same order.
        const cv::Mat region_lab = lab_of_region(image, rect);
        const cv::Scalar m = cv::mean(region_lab);
        if (!is_16bit(image)) {
            std::array<std::uint8_t, 256> ta{}, tb{};
            for (int v = 0; v < 256; ++v) {
                ta[v] = clip_truncate<std::uint8_t>(v + (128.0 - m[1]) + a_warm, 0.0, 255.0);
                tb[v] = clip_truncate<std::uint8_t>(v + (128.0 - m[2]) + b_warm, 0.0, 255.0);
            }
            return edit_in_colour_space(image, cv::COLOR_BGR2Lab, cv::COLOR_Lab2BGR, [&](cv::Mat& lab) {
                map_channel_8u(lab, 1, ta);
                map_channel_8u(lab, 2, tb);
            });
        }
        const auto a_mean = static_cast<float>(m[1]), b_mean = static_cast<float>(m[2]);
        const auto a_add = static_cast<float>(a_warm), b_add = static_cast<float>(b_warm);
        return edit_in_colour_space(image, cv::COLOR_BGR2Lab, cv::COLOR_Lab2BGR, [&](cv::Mat& lab) {
            map_channel_32f(lab, 1, [&](float a) { return clip_value(a - a_mean + a_add, -127.0f, 127.0f); });
            map_channel_32f(lab, 2, [&](float b) { return clip_value(b - b_mean + b_add, -127.0f, 127.0f); });
        });
    });
}

}  // namespace framory
