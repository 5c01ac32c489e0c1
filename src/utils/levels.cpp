/*
 * Measures how the samples of a picture or region are spread and remaps tones to suit: levels,
 * midtone balance, tone curve, exposure and saturation. Measuring and applying are separate steps
 * joined by plain bounds, which are on the sample or lightness scale of the measured depth and so
 * must be applied to a picture of that same depth. Most 8-bit edits go through lookup tables,
 * while 16-bit lightness and saturation edits work on floating-point values. Several functions
 * hand back the input itself when there is nothing to change, so callers must not assume a fresh
 * buffer.
 */
#include "utils/levels.h"

#include "core/constants.h"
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
#include <mutex>
#include <vector>

namespace framory {
namespace {

Logger& log() { return get_logger("utils.image_utils"); }

bool has_pixels(const cv::Mat& image) { return !image.empty() && image.rows > 0 && image.cols > 0; }

bool is_16bit(const cv::Mat& image) { return get_bit_depth(image) == 16; }

// The cap of 49.99 keeps the two percentiles apart even at extreme settings: clipping both ends
// fully still gives 49.99 and 50.01.
double clip_percent(double p) { return std::clamp(p, 0.0, 49.99); }

// The curve with its two weights already in single precision (as tone_curve computes them).
inline float tone_curve_weighted(float x, float s, float linear) {
    // Blends the straight line with the S-curve 3x² - 2x³. With weights adding up to 1, the ends 0
    // and 1 stay fixed. For x = 0.25 and both weights 0.5 the S-curve gives 0.15625 and the result
    // is 0.203125, so shadows darken while highlights brighten.
    const float x2 = x * x;
    const float x3 = x2 * x;
    return linear * x + s * (3.0f * x2 - 2.0f * x3);
}

// The curve's gain for one pixel and its application, with the weights and the maximum in
// single precision; the vector forms below do the same operations in the same order.
struct ToneGain {
    // The two weights add up to 1, and max is the largest sample value of the depth;
    // apply_tone_curve fills all three.
    float s;
    float linear;
    float max;

    // One gain is derived from the pixel's luminance and shared by its three channels, which keeps
    // their ratios, and so the hue, apart from clipping and rounding. At a quarter of max with
    // both weights 0.5, the curve gives 0.203125 and the gain is 0.203125 / 0.25 = 0.8125. Black
    // gets gain 1, which avoids dividing by zero.
    float gain(float b, float g, float r) const {
        const float lum = 0.0722f * b + 0.7152f * g + 0.2126f * r;
        return lum > 0 ? tone_curve_weighted(lum / max, s, linear) * max / std::max(lum, 1e-6f) : 1.0f;
    }
    // Clipping has to come before rounding: it bounds the value by max, at most 65535, well inside
    // the range the rounding helper is named for.
    float apply(float v, float gain) const { return round_half_even_below_2p23(clip_value(v * gain, 0.0f, max)); }
};

#if CV_SIMD128
struct ToneGainVec {
    cv::v_float32x4 s, linear, max, kb, kg, kr, three, two, zero, one, tiny, shift;
    // Spreads every constant over four lanes once per row, so the pixel loop does not set them up
    // again.
    explicit ToneGainVec(const ToneGain& t)
        : s(cv::v_setall_f32(t.s)), linear(cv::v_setall_f32(t.linear)), max(cv::v_setall_f32(t.max)),
          kb(cv::v_setall_f32(0.0722f)), kg(cv::v_setall_f32(0.7152f)), kr(cv::v_setall_f32(0.2126f)),
          three(cv::v_setall_f32(3.0f)), two(cv::v_setall_f32(2.0f)), zero(cv::v_setzero_f32()),
          one(cv::v_setall_f32(1.0f)), tiny(cv::v_setall_f32(1e-6f)), shift(cv::v_setall_f32(8388608.0f)) {}

    // Keep the operations and their order in step with ToneGain::gain. Rows mix both forms, and a
    // difference in float rounding could make the last pixels of a row deviate from the rest.
    cv::v_float32x4 gain(const cv::v_float32x4& b, const cv::v_float32x4& g, const cv::v_float32x4& r) const {
        const cv::v_float32x4 lum = kb * b + kg * g + kr * r;
        const cv::v_float32x4 x = lum / max;
        const cv::v_float32x4 x2 = x * x;
        const cv::v_float32x4 x3 = x2 * x;
        const cv::v_float32x4 curve = linear * x + s * (three * x2 - two * x3);
        // Both alternatives are computed in every lane, so the divisor needs its lower limit even
        // though black lanes end up with 1.
        return cv::v_select(lum > zero, curve * max / cv::v_max(lum, tiny), one);
    }
    cv::v_int32x4 apply(const cv::v_float32x4& v, const cv::v_float32x4& gain) const {
        const cv::v_float32x4 clipped = cv::v_min(cv::v_max(v * gain, zero), max);
        // Adding 2^23, where neighbouring floats are 1 apart, rounds away the fraction, and
        // subtracting it brings the whole number back: 2.5 becomes 2 and 3.5 becomes 4, ties going
        // to even. The two steps look redundant but must not be cancelled, or the truncation would
        // round down instead.
        return cv::v_trunc((clipped + shift) - shift);
    }
};
#endif

#if CV_SIMD128
// Eight pixels, their channels widened to 16-bit lanes: the toned samples in 32-bit lanes.
void tone_eight(const ToneGainVec& vt, const cv::v_uint16x8 (&c16)[3], cv::v_int32x4 (&res)[3][2]) {
    cv::v_uint32x4 c32[3][2];
    for (int c = 0; c < 3; ++c) cv::v_expand(c16[c], c32[c][0], c32[c][1]);
    for (int q = 0; q < 2; ++q) {
        cv::v_float32x4 f[3];
        // Reading the lanes as signed changes nothing, since samples of at most 65535 never reach
        // the sign bit.
        for (int c = 0; c < 3; ++c) f[c] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(c32[c][q]));
        const cv::v_float32x4 gain = vt.gain(f[0], f[1], f[2]);
        for (int c = 0; c < 3; ++c) res[c][q] = vt.apply(f[c], gain);
    }
}
#endif

// Pixels x to W - 1 of a row, one at a time.
template <typename T>
void tone_pixels(const T* src, T* dst, int x, int W, const ToneGain& tone) {
    // Starts where the vector loop stopped, or at 0 in builds without vector support, where this
    // loop does the whole row.
    for (; x < W; ++x) {
        const T* p = src + 3 * x;
        const float gain = tone.gain(p[0], p[1], p[2]);
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = static_cast<T>(tone.apply(p[c], gain));
    }
}

void tone_row(const std::uint8_t* src, std::uint8_t* dst, int W, const ToneGain& tone) {
    int x = 0;
#if CV_SIMD128
    const ToneGainVec vt(tone);
    // Only full groups of 16 are taken, so neither loads nor stores run past the row. A row of 50
    // pixels has 48 done here and 2 in tone_pixels.
    for (; x + 16 <= W; x += 16) {
        cv::v_uint8x16 c8[3];
        cv::v_load_deinterleave(src + 3 * x, c8[0], c8[1], c8[2]);
        cv::v_uint16x8 halves[2][3];
        for (int c = 0; c < 3; ++c) cv::v_expand(c8[c], halves[0][c], halves[1][c]);
        cv::v_int16x8 packed[2][3];
        for (int h = 0; h < 2; ++h) {
            cv::v_int32x4 res[3][2];
            tone_eight(vt, halves[h], res);
            // Signed 16-bit lanes suffice here because the toned values are already clipped to
            // 255.
            for (int c = 0; c < 3; ++c) packed[h][c] = cv::v_pack(res[c][0], res[c][1]);
        }
        cv::v_store_interleave(dst + 3 * x, cv::v_pack_u(packed[0][0], packed[1][0]),
                               cv::v_pack_u(packed[0][1], packed[1][1]), cv::v_pack_u(packed[0][2], packed[1][2]));
    }
#endif
    tone_pixels(src, dst, x, W, tone);
}

void tone_row(const std::uint16_t* src, std::uint16_t* dst, int W, const ToneGain& tone) {
    int x = 0;
#if CV_SIMD128
    const ToneGainVec vt(tone);
    for (; x + 8 <= W; x += 8) {
        cv::v_uint16x8 c16[3];
        cv::v_load_deinterleave(src + 3 * x, c16[0], c16[1], c16[2]);
        cv::v_int32x4 res[3][2];
        tone_eight(vt, c16, res);
        // Packs straight from 32-bit to unsigned 16-bit lanes; a signed step in between, as in the
        // 8-bit form, would saturate samples above 32767.
        cv::v_store_interleave(dst + 3 * x, cv::v_pack_u(res[0][0], res[0][1]), cv::v_pack_u(res[1][0], res[1][1]),
                               cv::v_pack_u(res[2][0], res[2][1]));
    }
#endif
    tone_pixels(src, dst, x, W, tone);
}

// A given region clamped into the image (never empty), or the whole image.
cv::Rect measured_region(const cv::Mat& image, const std::optional<cv::Rect>& region) {
    if (!region) return {0, 0, image.cols, image.rows};
    return clamp_region(*region, image.cols, image.rows);
}

// Bounds of one channel from its low and high percentiles, repaired so that low < high.
LevelPair bounds_from_percentiles(double low_f, double high_f, int max) {
    // Equal percentiles are forced one apart, so a flat channel at 100 yields (100, 101). At 0 the
    // low end moves to -1 instead, and the clamping and widening below turn that into (0, 1).
    if (low_f >= high_f) {
        if (low_f > 0) {
            high_f = low_f + 1;
        } else {
            low_f = high_f - 1;
        }
    }
    auto low = clamp_value<std::int64_t>(trunc_int(low_f), 0, max);
    auto high = clamp_value<std::int64_t>(trunc_int(high_f), 0, max);
    if (low > high) std::swap(low, high);
    // Truncation or clamping can make the bounds meet again: 100.2 and 100.8 both become 100 and
    // are widened to (100, 101). At the top there is no room above, so 255 and 255 become (254,
    // 255).
    if (low == high && high_f - low_f > 0) {
        high = std::min<std::int64_t>(high + 1, max);
        if (low == high) low = std::max<std::int64_t>(low - 1, 0);
    }
    return {static_cast<double>(low), static_cast<double>(high)};
}

// out = (v - low) * (max / (high - low)) in single precision, clipped and truncated; a
// collapsed range sends everything to 0 (low 0) or to max.
SampleTable level_table(const LevelPair& bounds, int max) {
    const auto [low, high] = bounds;
    // One entry for each possible sample value, 256 or 65536, so that a lookup needs no range
    // check.
    SampleTable table(static_cast<std::size_t>(max) + 1);
    if (high > low) {
        const auto scale = static_cast<float>(max / (high - low));
        const auto low_f = static_cast<float>(low);
        const auto max_f = static_cast<float>(max);
        for (int v = 0; v <= max; ++v) {
            // With bounds 50 and 200 at 8 bits the scale is 1.7: 100 maps to 85, while values
            // below 50 turn negative and are clipped to 0.
            const float out = (static_cast<float>(v) - low_f) * scale;
            table[v] = static_cast<std::uint16_t>(clip_value(out, 0.0f, max_f));
        }
    } else {
        std::fill(table.begin(), table.end(), static_cast<std::uint16_t>(low == 0 ? 0 : max));
    }
    return table;
}

}  // namespace

RgbHistogram calculate_histogram(const ImageBuffer& image, const std::optional<cv::Rect>& region) {
    RgbHistogram hist{};
    // Unsupported or empty input yields an all-zero histogram rather than an error.
    if (!has_pixels(image) || image.channels() != 3 || (image.depth() != CV_8U && image.depth() != CV_16U)) {
        return hist;
    }
    const auto counts = count_channel_values(image, measured_region(image, region));
    for (int c = 0; c < 3; ++c) {
        // Channels come in B, G, R order; the histogram is R, G, B. Values of 256 and more
        // (16-bit images only) fall outside the bins.
        std::copy_n(counts[2 - c].counts().begin(), 256, hist[c].begin());
    }
    return hist;
}

cv::Rect get_smart_tone_roi(const ImageBuffer& image, const std::optional<cv::Rect>& crop) {
    return region_or_inner_two_thirds(crop, image.cols, image.rows);
}

ImageBuffer apply_smart_tone_for_deskew(const ImageBuffer& image, const std::optional<cv::Rect>& crop,
                                        bool is_negative, double shadow_clip, double highlight_clip) {
    const cv::Rect roi = get_smart_tone_roi(image, crop);
    cv::Mat out;
    // A negative has each colour channel stretched by its own bounds, which also shifts the colour
    // balance; otherwise only lightness is stretched and the colour components are left alone.
    if (is_negative) {
        out = apply_levels(image, calculate_level_bounds(image, roi, shadow_clip, highlight_clip));
    } else {
        out = apply_lab_levels(image, calculate_lab_level_bounds(image, roi, shadow_clip, highlight_clip));
    }
    // The level functions may return their input, which shows as an equal data pointer. Cloning
    // then ensures the caller can write to the result without changing image.
    return out.data == image.data ? image.clone() : out;
}

LevelBounds calculate_level_bounds(const ImageBuffer& image, const std::optional<cv::Rect>& region,
                                   double shadow_clip, double highlight_clip) {
    const int max = get_max_value(get_bit_depth(image));
    // The full range maps every sample to itself, so these bounds are neutral if applied.
    if (!has_pixels(image)) return {LevelPair{0, max}, LevelPair{0, max}, LevelPair{0, max}};
    const double low_q = clip_percent(shadow_clip);
    // The highlight share is counted from the top: clipping 1 percent at each end reads the 1st
    // and 99th percentiles.
    const double high_q = 100.0 - clip_percent(highlight_clip);
    const auto counts = count_channel_values(image, measured_region(image, region));
    LevelBounds bounds;
    for (int c = 0; c < 3; ++c) {
        bounds[c] = bounds_from_percentiles(counts[c].percentile(low_q), counts[c].percentile(high_q), max);
    }
    return bounds;
}

LevelBounds calculate_neutral_level_bounds(const ImageBuffer& image, const std::optional<cv::Rect>& region,
                                           double shadow_clip, double highlight_clip, bool anchor_black) {
    const LevelBounds per_channel = calculate_level_bounds(image, region, shadow_clip, highlight_clip);
    // Taking the lowest low and the highest high gives all channels one mapping, which keeps
    // neutral greys neutral and clips no channel more than its own bounds would. Channels at (20,
    // 200), (30, 220) and (40, 210) share (20, 220), or (0, 220) with anchor_black.
    const double low = anchor_black ? 0.0 : std::min({per_channel[0].first, per_channel[1].first, per_channel[2].first});
    const double high = std::max({per_channel[0].second, per_channel[1].second, per_channel[2].second});
    return {LevelPair{low, high}, LevelPair{low, high}, LevelPair{low, high}};
}

ImageBuffer apply_levels(const ImageBuffer& image, const LevelBounds& bounds) {
    if (!has_pixels(image)) return image;
    const int max = get_max_value(get_bit_depth(image));
    // Bounds are in the pixel's own channel order, blue, green, red, as calculate_level_bounds
    // returns them.
    const SampleTable b = level_table(bounds[0], max);
    const SampleTable g = level_table(bounds[1], max);
    const SampleTable r = level_table(bounds[2], max);
    return map_channels(image, {&b, &g, &r});
}

ImageBuffer apply_midtone_neutralization(const ImageBuffer& image, const std::optional<cv::Rect>& region,
                                         double gamma_min, double gamma_max) {
    if (!has_pixels(image)) return image;
    const int max = get_max_value(get_bit_depth(image));
    const auto counts = count_channel_values(image, measured_region(image, region));
    constexpr double eps = 1e-6;
    // Medians are scaled to 0..1 and kept off both ends, because the logarithm of 0 is infinite
    // and that of 1 is 0, which would spoil the quotient below.
    const auto clamped_median = [&](int c) { return std::clamp(counts[c].median() / max, eps, 1.0 - eps); };
    const double m_g = clamped_median(1);

    std::array<SampleTable, 2> tables;  // blue, red
    for (int i = 0; i < 2; ++i) {
        // Solves median^gamma = green median, so blue and red midtones meet green. With green at
        // 0.5 and blue at 0.25, gamma is log 0.5 / log 0.25 = 0.5, and 0.25^0.5 is 0.5. The limits
        // restrain the correction when a colour cast is really the subject, at the price of an
        // incomplete match. gamma_min must not exceed gamma_max.
        const double gamma = std::clamp(std::log(m_g) / std::log(clamped_median(i == 0 ? 0 : 2)), gamma_min, gamma_max);
        SampleTable& t = tables[i];
        t.resize(static_cast<std::size_t>(max) + 1);
        for (int v = 0; v <= max; ++v) {
            // For a positive gamma, 0 and max map to themselves, so black and white points survive
            // and only the tones between them move.
            t[v] = clip_truncate<std::uint16_t>(std::pow(static_cast<double>(v) / max, gamma) * max, 0.0, max);
        }
    }
    return map_channels(image, {&tables[0], nullptr, &tables[1]});
}

LevelPair calculate_lab_level_bounds(const ImageBuffer& image, const std::optional<cv::Rect>& region,
                                     double shadow_clip, double highlight_clip) {
    const bool wide = is_16bit(image);
    // OpenCV stores lightness as 0..255 in 8-bit LAB but as 0..100 in floating-point LAB, so the
    // returned bounds depend on the depth.
    const double l_max = wide ? 100.0 : 255.0;
    if (!has_pixels(image)) return {0.0, l_max};
    const double low_q = clip_percent(shadow_clip);
    const double high_q = 100.0 - clip_percent(highlight_clip);
    const cv::Mat roi = image(measured_region(image, region));

    double low = 0;
    double high = 0;
    const int bands = parallel_band_count(roi.rows, roi.cols);
    prime_colour_conversion(cv::COLOR_BGR2Lab, wide ? CV_32F : CV_8U);
    // Each band ends where the next begins, so every row of the region is counted exactly once.
    const auto band_rows = [&](int b) { return roi.rowRange(band_start(b, bands, roi.rows), band_start(b + 1, bands, roi.rows)); };
    if (wide) {
        // Floating lightness of the samples: its percentiles by counting, band by band.
        const auto for_each_lightness = [&](int b, const auto& sink) {
            const cv::Mat rows = band_rows(b);
            if (rows.empty()) return;
            const cv::Mat lab = float_lab_from_16u(rows);
            for (int y = 0; y < lab.rows; ++y) {
                const auto* p = lab.ptr<float>(y);
                for (int x = 0; x < lab.cols; ++x) sink(p[x * 3]);
            }
        };
        const auto n = static_cast<std::int64_t>(roi.total());
        const PercentileRanks lo = percentile_ranks(n, low_q);
        const PercentileRanks hi = percentile_ranks(n, high_q);
        // The results are read back by position: the first two belong to the low percentile, the
        // last two to the high one, each pair being the neighbours to interpolate between.
        const std::vector<float> v = float_order_statistics(bands, {lo.lo, lo.hi, hi.lo, hi.hi}, for_each_lightness);
        low = interpolate_percentile(lo, v[0], v[1]);
        high = interpolate_percentile(hi, v[2], v[3]);
    } else {
        // 8-bit lightness counted band by band: no LAB copy of the region.
        std::vector<std::int64_t> counts(256, 0);
        std::mutex merge;
        cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
            // Each task counts into its own array and takes the lock once at the end, so the
            // threads do not contend for every pixel.
            std::array<std::int64_t, 256> local{};
            for (int b = range.start; b < range.end; ++b) {
                const cv::Mat rows = band_rows(b);
                if (rows.empty()) continue;
                const cv::Mat lab = lab_from_8u(rows);
                for (int y = 0; y < lab.rows; ++y) {
                    const auto* p = lab.ptr<std::uint8_t>(y);
                    // Lightness is the first of the three interleaved LAB channels, hence the step
                    // of 3.
                    for (int x = 0; x < lab.cols; ++x) ++local[p[x * 3]];
                }
            }
            const std::lock_guard<std::mutex> lock(merge);
            for (int v = 0; v < 256; ++v) counts[v] += local[v];
        });
        const SampleCounts lightness(std::move(counts));
        low = lightness.percentile(low_q);
        high = lightness.percentile(high_q);
    }

    // The smallest gap forced between equal percentiles, in units of the scale in use: a flat
    // 16-bit region at lightness 40 gives (40, 40.1).
    const double eps = wide ? 0.1 : 1.0;
    if (low >= high) {
        if (low > 0) {
            high = low + eps;
        } else {
            low = high - eps;
        }
    }
    // Clamping can close that gap at either end of the scale, for example 255 and 256 becoming
    // (255, 255). Unlike bounds_from_percentiles this does not widen the pair again, so
    // apply_lab_levels has to cope with equal bounds.
    low = std::clamp(low, 0.0, l_max);
    high = std::clamp(high, 0.0, l_max);
    if (low > high) std::swap(low, high);
    if (!wide) {
        low = static_cast<double>(trunc_int(low));
        high = static_cast<double>(trunc_int(high));
    }
    return {low, high};
}

ImageBuffer apply_lab_levels(const ImageBuffer& image, const LevelPair& bounds) {
    const auto [low, high] = bounds;
    const bool wide = is_16bit(image);
    if (!wide && low == 0 && high == 255) return image;
    // The floating-point bounds are measured values that seldom hit 0 and 100 exactly, so a full
    // range is recognised with a small tolerance.
    if (wide && low <= 0.01 && high >= 99.99) return image;
    return input_on_failure(image, log(), "LAB levels", [&]() -> cv::Mat {
        if (!wide) {
            std::array<std::uint8_t, 256> table{};
            if (high > low) {
                const auto low_f = static_cast<float>(low);
                const auto range_f = static_cast<float>(high - low);
                for (int i = 0; i < 256; ++i) {
                    // Bounds 50 and 200 take lightness 125 to 75 * 255 / 150 = 127.5, stored as
                    // 127 because the cast truncates.
                    const float v = (static_cast<float>(i) - low_f) * 255.0f / range_f;
                    table[i] = static_cast<std::uint8_t>(clip_value(v, 0.0f, 255.0f));
                }
            } else {
                // Equal bounds would divide by zero above. A range collapsed at 0 stays black and
                // one collapsed at 255 stays white.
                table.fill(low == 0 ? 0 : 255);
            }
            return edit_in_colour_space(image, cv::COLOR_BGR2Lab, cv::COLOR_Lab2BGR,
                                        [&](cv::Mat& lab) { map_channel_8u(lab, 0, table); });
        }
        const auto low_f = static_cast<float>(low);
        const auto range_f = static_cast<float>(high - low);
        // The same choice as in the 8-bit table, on the 0..100 scale.
        const float fill = low == 0 ? 0.0f : 100.0f;
        return edit_in_colour_space(image, cv::COLOR_BGR2Lab, cv::COLOR_Lab2BGR, [&](cv::Mat& lab) {
            if (high > low) {
                map_channel_32f(lab, 0, [&](float l) { return clip_value((l - low_f) * 100.0f / range_f, 0.0f, 100.0f); });
            } else {
                map_channel_32f(lab, 0, [&](float) { return fill; });
            }
        });
    });
}

float tone_curve(float x, double strength) {
    // The linear weight is subtracted in double precision before narrowing, exactly as in
    // apply_tone_curve, so both use identical weights for the same strength.
    return tone_curve_weighted(x, static_cast<float>(strength), static_cast<float>(1.0 - strength));
}

ImageBuffer apply_tone_curve(const ImageBuffer& image, std::optional<double> strength) {
    const double s = strength.value_or(ImageProcessingConstants::TONE_CURVE_STRENGTH);
    // A strength of zero or less switches the curve off; it never bends the other way.
    if (s <= 0 || !has_pixels(image) || image.channels() != 3) return image;
    const ToneGain tone{static_cast<float>(s), static_cast<float>(1.0 - s),
                        static_cast<float>(get_max_value(get_bit_depth(image)))};
    cv::Mat out(image.size(), image.type());
    // Rows depend only on their own source row and write only their own output row, so the bands
    // can run in any order.
    for_each_row_band(image.rows, image.cols, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            if (is_16bit(image)) {
                tone_row(image.ptr<std::uint16_t>(y), out.ptr<std::uint16_t>(y), image.cols, tone);
            } else {
                tone_row(image.ptr<std::uint8_t>(y), out.ptr<std::uint8_t>(y), image.cols, tone);
            }
        }
    });
    return out;
}

ImageBuffer apply_exposure_adjustment(const ImageBuffer& image, double exposure) {
    if (exposure == 0) return image;
    return input_on_failure(image, log(), "exposure adjustment", [&]() -> cv::Mat {
        // One stop of exposure halves or doubles the exponent: +1 gives 0.5, which lifts 8-bit
        // lightness 64 to 127, and -1 gives 2, which darkens. Both ends of the scale stay where
        // they are.
        const auto gamma = static_cast<float>(std::pow(2.0, -exposure));
        if (!is_16bit(image)) {
            std::array<std::uint8_t, 256> table{};
            for (int i = 0; i < 256; ++i) {
                const float v = std::pow(static_cast<float>(i) / 255.0f, gamma) * 255.0f;
                table[i] = static_cast<std::uint8_t>(clip_value(v, 0.0f, 255.0f));
            }
            return edit_in_colour_space(image, cv::COLOR_BGR2Lab, cv::COLOR_Lab2BGR,
                                        [&](cv::Mat& lab) { map_channel_8u(lab, 0, table); });
        }
        return edit_in_colour_space(image, cv::COLOR_BGR2Lab, cv::COLOR_Lab2BGR, [&](cv::Mat& lab) {
            // The power needs a 0..1 input to keep the ends fixed, so the 0..100 lightness is
            // scaled down and back up.
            map_channel_32f(lab, 0, [&](float l) { return clip_value(std::pow(l / 100.0f, gamma) * 100.0f, 0.0f, 100.0f); });
        });
    });
}

ImageBuffer apply_saturation_adjustment(const ImageBuffer& image, double saturation) {
    if (saturation == 0) return image;
    return input_on_failure(image, log(), "saturation adjustment", [&]() -> cv::Mat {
        // Percent become a factor: -100 gives 0, which removes all colour, and +50 gives 1.5.
        const double multiplier = 1.0 + saturation / 100.0;
        if (!is_16bit(image)) {
            std::array<std::uint8_t, 256> table{};
            // Saturation 100 at a factor of 1.5 becomes 150, while 200 would be 300 and is held at
            // 255. Settings below -100 make the factor negative and are held at 0, the same as
            // full desaturation.
            for (int i = 0; i < 256; ++i) table[i] = clip_truncate<std::uint8_t>(i * multiplier, 0.0, 255.0);
            return edit_in_colour_space(image, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR,
                                        [&](cv::Mat& hsv) { map_channel_8u(hsv, 1, table); });
        }
        const auto m = static_cast<float>(multiplier);
        return edit_in_colour_space(image, cv::COLOR_BGR2HSV, cv::COLOR_HSV2BGR, [&](cv::Mat& hsv) {
            // Floating-point HSV keeps saturation in 0..1, unlike the 0..255 of the 8-bit form, so
            // the upper limit here is 1.
            map_channel_32f(hsv, 1, [&](float s) { return clip_value(s * m, 0.0f, 1.0f); });
        });
    });
}

}  // namespace framory
