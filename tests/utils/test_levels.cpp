#include "utils/levels.h"

#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/channel_tables.h"
#include "utils/sample_counts.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <type_traits>

namespace framory {
namespace {

// A 1 x n image whose pixel i is (b[i], g[i], r[i]).
cv::Mat row_image(const std::vector<int>& b, const std::vector<int>& g, const std::vector<int>& r, int type = CV_8UC3) {
    cv::Mat img(1, static_cast<int>(b.size()), type);
    for (int i = 0; i < img.cols; ++i) {
        if (type == CV_16UC3) {
            img.at<cv::Vec3w>(0, i) = cv::Vec3w(b[i], g[i], r[i]);
        } else {
            img.at<cv::Vec3b>(0, i) = cv::Vec3b(b[i], g[i], r[i]);
        }
    }
    return img;
}

std::vector<int> filled(int n, int v) { return std::vector<int>(n, v); }

double lab_lightness_8u(const cv::Vec3b& bgr) {
    cv::Mat px(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2])), lab;
    cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
    return lab.at<cv::Vec3b>(0, 0)[0];
}

TEST(SampleCounts, PercentilesMatchSortedSamplesExactly) {
    std::mt19937 rng(7);
    for (const int max : {255, 65535}) {
        for (const int n : {1, 2, 17, 1000, 4099}) {
            std::uniform_int_distribution<int> dist(0, max);
            std::vector<std::int64_t> counts(static_cast<std::size_t>(max) + 1, 0);
            std::vector<double> values;
            for (int i = 0; i < n; ++i) {
                // Clustered values so that ties and gaps both occur.
                const int v = (i % 3 == 0) ? dist(rng) % 7 : dist(rng);
                ++counts[v];
                values.push_back(v);
            }
            const SampleCounts sc(counts);
            for (const double q : {0.0, 0.05, 0.1, 1.0, 25.0, 49.99, 50.0, 90.0, 99.0, 99.9, 99.95, 100.0}) {
                EXPECT_EQ(sc.percentile(q), percentile(values, q)) << "max " << max << " n " << n << " q " << q;
            }
            EXPECT_EQ(sc.median(), median(values)) << n;
        }
    }
    EXPECT_EQ(SampleCounts(std::vector<std::int64_t>(256, 0)).percentile(50), 0.0);
}

// Large regions are counted in parallel bands; the counts must be those of one serial pass, for
// odd sizes and offsets, at both depths and for single channels.
TEST(SampleCounts, ParallelCountsEqualASerialPass) {
    for (const int depth : {CV_8U, CV_16U}) {
        for (const int channels : {1, 3}) {
            cv::Mat img(733, 509, CV_MAKETYPE(depth, channels));
            cv::RNG(depth * 10 + channels).fill(img, cv::RNG::UNIFORM, cv::Scalar::all(0),
                                                cv::Scalar::all(depth == CV_16U ? 65536 : 256));
            for (const cv::Rect region : {cv::Rect(0, 0, 509, 733), cv::Rect(3, 7, 501, 719)}) {
                ASSERT_GT(parallel_band_count(region.height, region.width), 1);
                std::vector<std::vector<std::int64_t>> serial(channels,
                                                              std::vector<std::int64_t>(depth == CV_16U ? 65536 : 256));
                for (int y = region.y; y < region.br().y; ++y) {
                    for (int x = region.x; x < region.br().x; ++x) {
                        for (int c = 0; c < channels; ++c) {
                            const int v = depth == CV_16U ? img.ptr<std::uint16_t>(y)[x * channels + c]
                                                          : img.ptr<std::uint8_t>(y)[x * channels + c];
                            ++serial[c][v];
                        }
                    }
                }
                if (channels == 3) {
                    const auto counts = count_channel_values(img, region);
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(counts[c].counts(), serial[c]) << depth << " channel " << c;
                } else {
                    EXPECT_EQ(count_values(img, region).counts(), serial[0]) << depth;
                }
            }
        }
    }
}

// Float order statistics by counting keys equal those of a full sort: ties, signed values, zeros
// of both signs, and ranks at both ends.
TEST(SampleCounts, FloatOrderStatisticsMatchSorting) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> spread(-50.0f, 300.0f);
    for (const int n : {1, 2, 999, 200003}) {
        std::vector<float> values;
        for (int i = 0; i < n; ++i) {
            float v = spread(rng);
            if (i % 5 == 0) v = std::round(v);   // ties
            if (i % 97 == 0) v = (i % 2) ? 0.0f : -0.0f;
            values.push_back(v);
        }
        const int bands = 7;
        const auto for_each = [&](int b, const auto& sink) {
            for (int i = b; i < n; i += bands) sink(values[i]);
        };
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::vector<std::int64_t> ranks = {0, n / 3, n / 2, n - 1};
        const std::vector<float> found = float_order_statistics(bands, ranks, for_each);
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            EXPECT_EQ(found[i], sorted[static_cast<std::size_t>(ranks[i])]) << "n " << n << " rank " << ranks[i];
        }
    }
}

TEST(Levels, HistogramIsRgbOrderedOverClampedRegion) {
    cv::Mat img(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));  // B, G, R
    img.at<cv::Vec3b>(3, 3) = cv::Vec3b(1, 2, 3);
    const RgbHistogram whole = calculate_histogram(img);
    EXPECT_EQ(whole[0][30], 15);  // R first
    EXPECT_EQ(whole[0][3], 1);
    EXPECT_EQ(whole[2][10], 15);  // B last
    const RgbHistogram corner = calculate_histogram(img, cv::Rect(3, 3, 50, 50));
    EXPECT_EQ(corner[1][2], 1);
    EXPECT_EQ(corner[1][20], 0);

    cv::Mat wide(1, 2, CV_16UC3);
    wide.at<cv::Vec3w>(0, 0) = cv::Vec3w(255, 255, 255);
    wide.at<cv::Vec3w>(0, 1) = cv::Vec3w(256, 256, 40000);  // out of the 256 bins: not counted
    const RgbHistogram h16 = calculate_histogram(wide);
    EXPECT_EQ(h16[0][255], 1);
    std::int64_t total = 0;
    for (auto c : h16[0]) total += c;
    EXPECT_EQ(total, 1);

    const RgbHistogram empty = calculate_histogram(cv::Mat());
    EXPECT_EQ(empty[2][0], 0);
}

TEST(Levels, SmartToneRoi) {
    const cv::Mat img(400, 600, CV_8UC3);
    EXPECT_EQ(get_smart_tone_roi(img), cv::Rect(100, 66, 400, 268));
    EXPECT_EQ(get_smart_tone_roi(img, cv::Rect(-10, 5, 50, 0)), cv::Rect(100, 66, 400, 268));
    EXPECT_EQ(get_smart_tone_roi(img, cv::Rect(-10, 5, 50, 30)), cv::Rect(0, 5, 50, 30));
    EXPECT_EQ(get_smart_tone_roi(img, cv::Rect(590, 390, 50, 50)), cv::Rect(590, 390, 10, 10));
}

TEST(Levels, LevelBoundsPerChannel) {
    std::vector<int> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[i] = i;
    // B: 0..99 once each; G: all 255; R: all 0.
    const LevelBounds b = calculate_level_bounds(row_image(ramp, filled(100, 255), filled(100, 0)), std::nullopt, 0, 0.05);
    EXPECT_EQ(b[0], LevelPair(0, 98));  // 98.9505 truncated
    EXPECT_EQ(b[1], LevelPair(254, 255));
    EXPECT_EQ(b[2], LevelPair(0, 1));
    const LevelBounds hundred = calculate_level_bounds(row_image(filled(5, 100), filled(5, 100), filled(5, 100)));
    EXPECT_EQ(hundred[0], LevelPair(100, 101));

    // 16-bit: percentiles of the samples themselves; full-scale white repaired below max.
    const LevelBounds wide = calculate_level_bounds(
        row_image({1000, 3000}, filled(2, 65535), {0, 65535}, CV_16UC3), std::nullopt, 0, 0);
    EXPECT_EQ(wide[0], LevelPair(1000, 3000));
    EXPECT_EQ(wide[1], LevelPair(65534, 65535));
    EXPECT_EQ(wide[2], LevelPair(0, 65535));

    // Clips beyond 49.99 % are held there, so low never passes high.
    const LevelBounds extreme = calculate_level_bounds(row_image(ramp, ramp, ramp), std::nullopt, 80, 80);
    EXPECT_LT(extreme[0].first, extreme[0].second);

    // A region outside the picture is clamped to its last pixel.
    const LevelBounds corner = calculate_level_bounds(row_image(ramp, ramp, ramp), cv::Rect(500, 3, 10, 10));
    EXPECT_EQ(corner[0], LevelPair(99, 100));
}

TEST(Levels, NeutralBoundsShareTheWidestPair) {
    const cv::Mat img = row_image({12, 240}, {20, 230}, {5, 250});
    const LevelBounds per = calculate_level_bounds(img, std::nullopt, 0, 0);
    ASSERT_EQ(per[0], LevelPair(12, 240));
    const LevelPair shared(5, 250);
    EXPECT_EQ(calculate_neutral_level_bounds(img, std::nullopt, 0, 0), (LevelBounds{shared, shared, shared}));
    const LevelPair anchored(0, 250);
    EXPECT_EQ(calculate_neutral_level_bounds(img, std::nullopt, 0, 0, true), (LevelBounds{anchored, anchored, anchored}));
}

TEST(Levels, ApplyLevelsStretchesEachChannel) {
    struct Case { LevelPair bounds; int in; int out; };
    const Case cases[] = {
        {{10, 250}, 10, 0},   {{10, 250}, 250, 255}, {{10, 250}, 130, 127},  // 127.5 truncated
        {{10, 250}, 5, 0},    {{10, 250}, 255, 255}, {{0, 0}, 77, 0},        {{200, 200}, 3, 255},
        {{-20, 200}, 0, 23},  // a lifted black (negative low) raises 0: 20 * 255 / 220 = 23.18
    };
    for (const auto& c : cases) {
        const cv::Mat img = row_image({c.in}, {c.in}, {c.in});
        const LevelPair keep(0, 255);
        const cv::Mat out = apply_levels(img, {c.bounds, keep, keep});
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[0], c.out) << c.bounds.first << ".." << c.bounds.second << " @" << c.in;
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[1], c.in);
    }
    // 16-bit: the same formula sample by sample, (v - low) * (max / (high - low)) in single precision.
    const cv::Mat wide = row_image({2570, 33410, 64250}, {0, 1, 65535}, {0, 0, 0}, CV_16UC3);
    const LevelPair keep(0, 65535);
    const cv::Mat out = apply_levels(wide, {LevelPair(2570, 64250), keep, keep});
    ASSERT_EQ(out.type(), CV_16UC3);
    EXPECT_EQ(out.at<cv::Vec3w>(0, 0)[0], 0);
    EXPECT_EQ(out.at<cv::Vec3w>(0, 1)[0], 32767);  // 32767.5 truncated
    EXPECT_EQ(out.at<cv::Vec3w>(0, 2)[0], 65535);
    EXPECT_EQ(out.at<cv::Vec3w>(0, 1)[1], 1);
}

TEST(Levels, MidtoneNeutralizationMeetsGreen) {
    cv::Mat img(20, 20, CV_8UC3);
    cv::randu(img, cv::Scalar::all(40), cv::Scalar::all(200));
    std::vector<cv::Mat> ch;
    cv::split(img, ch);
    // Equal medians: gamma 1 everywhere, the picture is unchanged.
    const cv::Mat grey_like = [&] {
        cv::Mat m;
        cv::merge(std::vector<cv::Mat>{ch[1], ch[1], ch[1]}, m);
        return m;
    }();
    EXPECT_EQ(cv::norm(apply_midtone_neutralization(grey_like), grey_like, cv::NORM_INF), 0);

    // Blue darker than green in the midtones: bent until its median meets green's.
    cv::Mat blue_low = ch[0] * 0.7;
    cv::Mat cast;
    cv::merge(std::vector<cv::Mat>{blue_low, ch[1], ch[2]}, cast);
    const cv::Mat out = apply_midtone_neutralization(cast);
    std::vector<cv::Mat> oc;
    cv::split(out, oc);
    const auto med = [](const cv::Mat& c) {
        return count_values(c, {0, 0, c.cols, c.rows}).median();
    };
    EXPECT_NEAR(med(oc[0]), med(oc[1]), 2.0);
    EXPECT_EQ(cv::norm(oc[1], ch[1], cv::NORM_INF), 0);  // green never moves

    // The gamma is bounded: a nearly black blue channel cannot be bent past gamma_min.
    cv::Mat dark_blue;
    cv::merge(std::vector<cv::Mat>{cv::Mat(20, 20, CV_8U, cv::Scalar(2)), ch[1], ch[2]}, dark_blue);
    const cv::Mat bent = apply_midtone_neutralization(dark_blue);
    const int expected = static_cast<int>(std::pow(2.0 / 255, 0.65) * 255);
    EXPECT_EQ(bent.at<cv::Vec3b>(0, 0)[0], expected);

    EXPECT_TRUE(apply_midtone_neutralization(cv::Mat()).empty());
}

TEST(Levels, LabBoundsAndStretch) {
    // A grey ramp 100..150: its lightness bounds lie inside and stretch to the full range.
    cv::Mat ramp(1, 51, CV_8UC3);
    for (int i = 0; i <= 50; ++i) ramp.at<cv::Vec3b>(0, i) = cv::Vec3b::all(static_cast<uchar>(100 + i));
    const LevelPair b8 = calculate_lab_level_bounds(ramp, std::nullopt, 0, 0);
    EXPECT_EQ(b8.first, lab_lightness_8u(cv::Vec3b::all(100)));
    EXPECT_EQ(b8.second, lab_lightness_8u(cv::Vec3b::all(150)));
    const cv::Mat stretched = apply_lab_levels(ramp, b8);
    EXPECT_EQ(stretched.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(stretched.at<cv::Vec3b>(0, 50), cv::Vec3b(255, 255, 255));

    // Flat pictures get a one-step (8-bit) or 0.1 (16-bit) range above their level.
    const cv::Mat flat(4, 4, CV_8UC3, cv::Scalar::all(128));
    const LevelPair fb = calculate_lab_level_bounds(flat);
    EXPECT_EQ(fb.second - fb.first, 1.0);
    EXPECT_EQ(calculate_lab_level_bounds(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(0))), LevelPair(0, 0));
    const cv::Mat flat16(4, 4, CV_16UC3, cv::Scalar::all(128 * 257));
    const LevelPair fb16 = calculate_lab_level_bounds(flat16);
    EXPECT_NEAR(fb16.second - fb16.first, 0.1, 1e-9);
    EXPECT_NE(fb16.first, std::trunc(fb16.first));  // stays fractional
    // White has no room above: both bounds at the top, and the stretch keeps it white.
    const cv::Mat white(2, 2, CV_8UC3, cv::Scalar::all(255));
    EXPECT_EQ(calculate_lab_level_bounds(white), LevelPair(255, 255));
    EXPECT_EQ(apply_lab_levels(white, {255, 255}).at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));

    // The full range does nothing and hands back the very same buffer.
    EXPECT_EQ(apply_lab_levels(ramp, {0, 255}).data, ramp.data);
    cv::Mat ramp16u;
    ramp.convertTo(ramp16u, CV_16UC3, 257);
    EXPECT_EQ(apply_lab_levels(ramp16u, {0.005, 99.995}).data, ramp16u.data);

    // 16-bit stretch agrees with the 8-bit one.
    const LevelPair b16 = calculate_lab_level_bounds(ramp16u, std::nullopt, 0, 0);
    const cv::Mat s16 = apply_lab_levels(ramp16u, b16);
    EXPECT_LE(s16.at<cv::Vec3w>(0, 0)[1], 257);
    EXPECT_GE(s16.at<cv::Vec3w>(0, 50)[1], 65535 - 257);
    // (8-bit lightness is quantised before a fivefold stretch, hence the tolerance.)
    EXPECT_NEAR(s16.at<cv::Vec3w>(0, 25)[1] / 257.0, stretched.at<cv::Vec3b>(0, 25)[1], 5.0);
}

// Large pictures are converted to LAB and back in row bands with their own small buffers. The
// result must be the whole-picture conversion's, at both depths and for odd sizes; and the
// lightness bounds, counted band by band, must be the percentiles of all the samples.
TEST(Levels, BandedLabWorkEqualsWholePictureConversion) {
    for (const int depth : {CV_8U, CV_16U}) {
        cv::Mat img(601, 437, CV_MAKETYPE(depth, 3));
        cv::RNG(depth + 1).fill(img, cv::RNG::UNIFORM, cv::Scalar::all(0),
                                cv::Scalar::all(depth == CV_16U ? 65536 : 256));
        ASSERT_GT(parallel_band_count(img.rows, img.cols), 1);
        const bool wide = depth == CV_16U;
        cv::Mat lab;
        cv::cvtColor(wide ? unit_float_from_16u(img) : img, lab, cv::COLOR_BGR2Lab);

        // Lightness bounds: every sample's L sorted.
        const cv::Rect region(3, 5, 431, 590);
        std::vector<double> lightness;
        for (int y = region.y; y < region.br().y; ++y) {
            for (int x = region.x; x < region.br().x; ++x) {
                lightness.push_back(wide ? lab.at<cv::Vec3f>(y, x)[0] : lab.at<cv::Vec3b>(y, x)[0]);
            }
        }
        std::sort(lightness.begin(), lightness.end());
        const LevelPair bounds = calculate_lab_level_bounds(img, region, 1.5, 0.3);
        const double low = percentile_sorted(lightness, 1.5), high = percentile_sorted(lightness, 99.7);
        EXPECT_EQ(bounds, wide ? LevelPair(low, high) : LevelPair(std::trunc(low), std::trunc(high))) << depth;

        // Exposure: L raised to a power, converted back from the whole LAB picture.
        const float gamma = std::pow(2.0f, -0.7f);
        cv::Mat expected;
        if (wide) {
            map_channel_32f(lab, 0, [&](float l) { return clip_value(std::pow(l / 100.0f, gamma) * 100.0f, 0.0f, 100.0f); });
            cv::Mat bgr;
            cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
            expected = unit_float_to_16u(bgr);
        } else {
            lab.forEach<cv::Vec3b>([&](cv::Vec3b& p, const int*) {
                p[0] = static_cast<uchar>(clip_value(std::pow(p[0] / 255.0f, gamma) * 255.0f, 0.0f, 255.0f));
            });
            cv::cvtColor(lab, expected, cv::COLOR_Lab2BGR);
        }
        EXPECT_EQ(cv::norm(apply_exposure_adjustment(img, 0.7), expected, cv::NORM_INF), 0.0) << depth;
    }
}

TEST(Levels, ToneCurveProperties) {
    for (const double s : {0.0, 0.4, 1.0}) {
        EXPECT_EQ(tone_curve(0.0f, s), 0.0f);
        EXPECT_FLOAT_EQ(tone_curve(1.0f, s), 1.0f);
        EXPECT_FLOAT_EQ(tone_curve(0.5f, s), 0.5f);
        float prev = 0;
        for (int i = 0; i <= 1000; ++i) {
            const float v = tone_curve(i / 1000.0f, s);
            EXPECT_GE(v, prev);
            prev = v;
        }
    }
}

TEST(Levels, ToneCurveOnGreyAndColour) {
    const std::pair<int, int> grey[] = {{0, 0},     {32, 24},   {64, 54},   {96, 90},  {128, 128},
                                        {160, 166}, {192, 202}, {224, 232}, {255, 255}};
    std::vector<int> in;
    for (const auto& [v, out] : grey) in.push_back(v);
    const cv::Mat img = row_image(in, in, in);
    const cv::Mat out = apply_tone_curve(img, 0.4);
    cv::Mat wide;
    img.convertTo(wide, CV_16UC3, 257);
    const cv::Mat out16 = apply_tone_curve(wide);  // default strength is 0.4
    for (int i = 0; i < img.cols; ++i) {
        EXPECT_EQ(out.at<cv::Vec3b>(0, i), cv::Vec3b::all(grey[i].second)) << grey[i].first;
        EXPECT_NEAR(out16.at<cv::Vec3w>(0, i)[1] / 257.0, grey[i].second, 1.0) << grey[i].first;
    }

    // One gain per pixel: channel ratios survive (up to rounding) unless a channel clips.
    const cv::Mat colour = row_image({40, 200}, {80, 120}, {160, 250});
    const cv::Mat toned = apply_tone_curve(colour);
    const cv::Vec3b a = toned.at<cv::Vec3b>(0, 0);
    EXPECT_NEAR(a[2] / static_cast<double>(a[0]), 4.0, 0.1);
    EXPECT_NEAR(a[1] / static_cast<double>(a[0]), 2.0, 0.05);
    EXPECT_EQ(toned.at<cv::Vec3b>(0, 1)[2], 255);

    EXPECT_EQ(apply_tone_curve(img, 0.0).data, img.data);
    const cv::Mat single(2, 2, CV_8UC1, cv::Scalar(50));
    EXPECT_EQ(apply_tone_curve(single).data, single.data);
}

// Every 16-bit value, as grey and mixed into colours, against the curve written out directly:
// gain from the luminance, one rounding (halves to even) per channel.
TEST(Levels, ToneCurveEqualsTheDirectFormulaOverEvery16BitValue) {
    const auto direct = [](const auto& p, float max) {
        std::remove_cvref_t<decltype(p)> expected;
        const float lum = 0.0722f * p[0] + 0.7152f * p[1] + 0.2126f * p[2];
        const float gain = lum > 0 ? tone_curve(lum / max, 0.4) * max / std::max(lum, 1e-6f) : 1.0f;
        for (int c = 0; c < 3; ++c) {
            expected[c] = static_cast<typename decltype(expected)::value_type>(
                round_half_even(std::clamp(p[c] * gain, 0.0f, max)));
        }
        return expected;
    };
    // 8-bit: every (blue, green) pair with a third value mixed in; odd width leaves a tail.
    cv::Mat pairs(256, 257, CV_8UC3);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 257; ++x) {
            pairs.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(y), static_cast<uchar>(x % 256),
                                                  static_cast<uchar>((y * 7 + x * 13) % 256));
        }
    }
    const cv::Mat toned = apply_tone_curve(pairs, 0.4);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 257; ++x) {
            ASSERT_EQ(toned.at<cv::Vec3b>(y, x), direct(pairs.at<cv::Vec3b>(y, x), 255.0f)) << y << "," << x;
        }
    }

    cv::Mat grey(256, 256, CV_16UC3), mixed(256, 256, CV_16UC3);
    for (int i = 0; i < 65536; ++i) {
        grey.at<cv::Vec3w>(i / 256, i % 256) = cv::Vec3w::all(static_cast<std::uint16_t>(i));
        mixed.at<cv::Vec3w>(i / 256, i % 256) =
            cv::Vec3w(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>((static_cast<std::int64_t>(i) * 7919) % 65536),
                      static_cast<std::uint16_t>((static_cast<std::int64_t>(i) * 104729) % 65536));
    }
    for (const cv::Mat& img : {grey, mixed}) {
        const cv::Mat out = apply_tone_curve(img, 0.4);
        for (int i = 0; i < 65536; ++i) {
            ASSERT_EQ(out.at<cv::Vec3w>(i / 256, i % 256), direct(img.at<cv::Vec3w>(i / 256, i % 256), 65535.0f)) << i;
        }
    }
}

TEST(Levels, Exposure) {
    // e = 1 takes L to sqrt(L / 255) * 255 (so L 64 becomes 127), up to the LAB round trip.
    for (int v = 40; v <= 200; v += 40) {
        const cv::Mat img(2, 2, CV_8UC3, cv::Scalar::all(v));
        const double l0 = lab_lightness_8u(img.at<cv::Vec3b>(0, 0));
        const double expected = std::trunc(std::sqrt(l0 / 255.0) * 255.0);
        EXPECT_NEAR(lab_lightness_8u(apply_exposure_adjustment(img, 1.0).at<cv::Vec3b>(0, 0)), expected, 1) << v;
    }
    // At L = 64 exactly: the lightness becomes 127 and a, b stay, so the pixel is LAB (127, a, b).
    const cv::Vec3b at_64(55, 60, 59);
    cv::Mat lab64;
    cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(at_64[0], at_64[1], at_64[2])), lab64, cv::COLOR_BGR2Lab);
    ASSERT_EQ(lab64.at<cv::Vec3b>(0, 0), cv::Vec3b(64, 127, 131));
    cv::Mat expected_bgr;
    cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(127, 127, 131)), expected_bgr, cv::COLOR_Lab2BGR);
    ASSERT_EQ(expected_bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(113, 119, 119));
    const cv::Mat exposed = apply_exposure_adjustment(cv::Mat(2, 2, CV_8UC3, cv::Scalar(at_64[0], at_64[1], at_64[2])), 1.0);
    EXPECT_EQ(exposed.at<cv::Vec3b>(1, 1), cv::Vec3b(113, 119, 119));

    const cv::Mat img(2, 2, CV_8UC3, cv::Scalar::all(70));
    const cv::Mat brighter = apply_exposure_adjustment(img, 1.0);
    EXPECT_LT(apply_exposure_adjustment(img, -1.0).at<cv::Vec3b>(0, 0)[0], 70);
    EXPECT_EQ(apply_exposure_adjustment(img, 0.0).data, img.data);

    cv::Mat wide;
    img.convertTo(wide, CV_16UC3, 257);
    const cv::Mat brighter16 = apply_exposure_adjustment(wide, 1.0);
    ASSERT_EQ(brighter16.type(), CV_16UC3);
    EXPECT_NEAR(brighter16.at<cv::Vec3w>(0, 0)[1] / 257.0, brighter.at<cv::Vec3b>(0, 0)[1], 2.0);
}

TEST(Levels, Saturation) {
    const cv::Mat img = row_image({40, 200}, {80, 120}, {160, 10});
    EXPECT_EQ(apply_saturation_adjustment(img, 0).data, img.data);
    const cv::Mat grey = apply_saturation_adjustment(img, -100);
    for (int i = 0; i < 2; ++i) {
        const cv::Vec3b p = grey.at<cv::Vec3b>(0, i);
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        EXPECT_EQ(p[0], img.at<cv::Vec3b>(0, i)[i == 0 ? 2 : 0]);  // V (the largest channel) is kept
    }
    const cv::Vec3b more = apply_saturation_adjustment(img, 50).at<cv::Vec3b>(0, 0);
    EXPECT_LT(more[0], 40);
    EXPECT_EQ(more[2], 160);

    cv::Mat wide;
    img.convertTo(wide, CV_16UC3, 257);
    const cv::Mat grey16 = apply_saturation_adjustment(wide, -100);
    const cv::Vec3w p = grey16.at<cv::Vec3w>(0, 0);
    EXPECT_EQ(p[0], p[2]);
    EXPECT_NEAR(p[0], 160 * 257, 1);
}

TEST(Levels, ColourConversionFailuresReturnInput) {
    const cv::Mat single(3, 3, CV_8UC1, cv::Scalar(90));
    ScopedLogCapture capture;
    EXPECT_EQ(apply_lab_levels(single, {10, 200}).data, single.data);
    EXPECT_EQ(apply_exposure_adjustment(single, 1).data, single.data);
    EXPECT_EQ(apply_saturation_adjustment(single, 20).data, single.data);
    EXPECT_EQ(capture.count("OpenCV error during LAB levels: ", LogLevel::WARNING), 1);
    EXPECT_EQ(capture.count("OpenCV error during exposure adjustment: ", LogLevel::WARNING), 1);
    EXPECT_EQ(capture.count("OpenCV error during saturation adjustment: ", LogLevel::WARNING), 1);
}

TEST(Levels, SmartToneForDeskew) {
    cv::Mat img(60, 90, CV_8UC3);
    cv::randu(img, cv::Scalar::all(60), cv::Scalar::all(180));
    const cv::Mat before = img.clone();
    const cv::Rect roi = get_smart_tone_roi(img);
    const cv::Mat neg = apply_smart_tone_for_deskew(img, std::nullopt, true, 1.0, 2.0);
    EXPECT_EQ(cv::norm(neg, apply_levels(img, calculate_level_bounds(img, roi, 1.0, 2.0)), cv::NORM_INF), 0);
    const cv::Mat pos = apply_smart_tone_for_deskew(img);
    EXPECT_EQ(cv::norm(pos, apply_lab_levels(img, calculate_lab_level_bounds(img, roi, 0.5, 0.5)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);

    // Nothing to stretch: still a copy, never the caller's buffer.
    cv::Mat full(3, 256, CV_8UC3);
    for (int x = 0; x < 256; ++x) full.col(x).setTo(cv::Scalar::all(x));
    const cv::Mat copy = apply_smart_tone_for_deskew(full, cv::Rect(0, 0, 256, 3), false, 0, 0);
    EXPECT_NE(copy.data, full.data);
}

}  // namespace
}  // namespace framory
