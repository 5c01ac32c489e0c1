/*
 * Tests grey point white balance from picking the point to applying it: which samples are refused,
 * what the curves, temperature and automatic corrections do to pixels, and which point the
 * detector chooses. The detector is also compared with a slow, direct version of the same
 * selection written here, over generated scenes and several percentiles. Pictures are
 * blue-green-red while grey points are red-green-blue, so the expected triples read reversed. Many
 * cases run again at 16 bits, where levels are 257 times the 8-bit ones. Log captures must exist
 * before the call whose messages they count.
 */
#include "utils/grey_point_wb.h"

#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/regions.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace framory {
namespace {

// 255 * 257 = 65535, so the full 8-bit range maps exactly onto the full 16-bit range and dividing
// by 257 gets the old value back.
cv::Mat to16(const cv::Mat& img8) {
    cv::Mat out;
    img8.convertTo(out, CV_16UC3, 257);
    return out;
}

// Random colourful texture: every local box is far from uniform.
cv::Mat noise(int rows, int cols, int seed) {
    // The fixed seed makes the texture the same in each run. The upper bound of a uniform fill is
    // exclusive, so 256 is what lets 255 occur.
    cv::Mat img(rows, cols, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(img, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    return img;
}

TEST(GreyPointWb, SampleRejection) {
    // Samples are red, green, blue. The saturation limit is pinned from both sides: (96 - 16) / 96
    // = 0.833 passes and (97 - 16) / 97 = 0.835 does not. Likewise 239 passes as bright enough to
    // keep while a channel at 240 is refused.
    const std::pair<GreyPoint, std::optional<std::string>> cases[] = {
        {{10, 100, 100}, "too dark"},      {{100, 100, 240}, "too bright"}, {{146, 20, 26}, "too saturated"},
        {{120, 118, 110}, std::nullopt},   {{16, 96, 96}, std::nullopt},   {{16, 97, 96}, "too saturated"},
        {{239, 239, 239}, std::nullopt},   {{5, 250, 128}, "too dark"},  // darkness is checked first
    };
    for (const auto& [rgb, reason] : cases) {
        EXPECT_EQ(grey_point_sample_rejection_reason(rgb), reason) << rgb[0] << "," << rgb[1] << "," << rgb[2];
    }
}

TEST(GreyPointWb, CurvesNeutraliseTheGreyPoint) {
    // A ramp holding each level once, so column v of a result is the curve's output for input v
    // and a whole curve can be read from one row.
    cv::Mat img(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) img.at<cv::Vec3b>(0, v) = cv::Vec3b::all(v);

    // An already neutral grey point has itself as target, so the curves must be the identity at
    // all 256 levels.
    const cv::Mat same = apply_curves_white_balance(img, {128, 128, 128});
    EXPECT_EQ(cv::norm(same, img, cv::NORM_INF), 0);

    // Target = trunc(0.2126*100 + 0.7152*128 + 0.0722*160) = 124.
    const cv::Mat out = apply_curves_white_balance(img, {100, 128, 160});
    EXPECT_EQ(out.at<cv::Vec3b>(0, 100)[2], 123);  // a hair below 124 in double, truncated
    EXPECT_EQ(out.at<cv::Vec3b>(0, 128)[1], 124);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 160)[0], 124);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 255), cv::Vec3b(255, 255, 255));

    // 16-bit: the grey point acts at 25700, 32896 and 41120.
    cv::Mat wide(1, 5, CV_16UC3);
    const int levels[] = {0, 25700, 32896, 41120, 65535};
    for (int i = 0; i < 5; ++i) wide.at<cv::Vec3w>(0, i) = cv::Vec3w::all(levels[i]);
    const cv::Mat out16 = apply_curves_white_balance(wide, {100, 128, 160});
    // The sum is 31959.9 and the cast cuts it to 31959, the same truncation the 8-bit target gets.
    const int target16 = static_cast<int>(0.2126 * 25700 + 0.7152 * 32896 + 0.0722 * 41120);
    EXPECT_NEAR(out16.at<cv::Vec3w>(0, 1)[2], target16, 1);
    EXPECT_EQ(out16.at<cv::Vec3w>(0, 2)[1], target16);
    EXPECT_EQ(out16.at<cv::Vec3w>(0, 3)[0], target16);
    EXPECT_EQ(out16.at<cv::Vec3w>(0, 0), cv::Vec3w(0, 0, 0));
    EXPECT_EQ(out16.at<cv::Vec3w>(0, 4), cv::Vec3w(65535, 65535, 65535));
    // The 8-bit curve gave 123 through truncation while 31959 / 257 is about 124.35, a gap of
    // 1.35, hence the tolerance of 1.5.
    EXPECT_NEAR(out16.at<cv::Vec3w>(0, 1)[2] / 257.0, out.at<cv::Vec3b>(0, 100)[2], 1.5);
}

TEST(GreyPointWb, CurvesLeaveExtremeChannelsAlone) {
    cv::Mat img(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) img.at<cv::Vec3b>(0, v) = cv::Vec3b::all(v);
    std::vector<cv::Mat> in;
    cv::split(img, in);
    // With red at the ends of its range its curve is skipped, yet red still counts in the target:
    // for 0 it is trunc(0.7152 * 120 + 0.0722 * 90) = 92, so blue at 90 still moves.
    for (const int extreme : {0, 1, 254, 255}) {
        std::vector<cv::Mat> out;
        cv::split(apply_curves_white_balance(img, {extreme, 120, 90}), out);
        EXPECT_EQ(cv::norm(out[2], in[2], cv::NORM_INF), 0) << extreme;  // red untouched
        EXPECT_GT(cv::norm(out[0], in[0], cv::NORM_INF), 0) << extreme;  // blue moved
    }
    ScopedLogCapture capture;
    const cv::Mat single(2, 2, CV_8UC1, cv::Scalar(7));
    // A single-channel picture makes the correction fail; the caller gets its own buffer back and
    // one warning, not an exception.
    EXPECT_EQ(apply_curves_white_balance(single, {100, 128, 160}).data, single.data);
    EXPECT_EQ(capture.count("Error during curves white balance: ", LogLevel::WARNING), 1);
}

TEST(GreyPointWb, DetectorFindsAGreyCard) {
    cv::Mat img = noise(300, 300, 1);
    const cv::Vec3b card(170, 160, 150);  // RGB (150, 160, 170): luminance 158, saturation 0.12
    // The card lies inside the central 200 x 200 area searched by default. Its pixels at least 8
    // from the card's edge see a 17 x 17 box of one colour, so their deviation is zero and they
    // beat the noise.
    img(cv::Rect(110, 120, 80, 70)).setTo(card);
    EXPECT_EQ(detect_grey_point(img), (GreyPoint{150, 160, 170}));
    EXPECT_EQ(detect_grey_point(to16(img)), (GreyPoint{150, 160, 170}));
    // A region is honoured: a card outside the inner two thirds is found when asked for.
    cv::Mat edge = noise(300, 300, 2);
    edge(cv::Rect(0, 0, 60, 60)).setTo(card);
    // The region starts outside the picture; clamped, it is the top left 70 x 70 pixels, which
    // hold the whole card.
    EXPECT_EQ(detect_grey_point(edge, cv::Rect(-20, -20, 90, 90)), (GreyPoint{150, 160, 170}));
}

TEST(GreyPointWb, DetectorRelaxesUnderAStrongCast) {
    // No pixel is below saturation 0.5: the least saturated quarter of the midtones is used.
    cv::Mat img(120, 120, CV_8UC3, cv::Scalar(50, 100, 200));  // RGB (200, 100, 50), S 0.75
    img(cv::Rect(0, 60, 120, 60)).setTo(cv::Scalar(80, 120, 180));  // RGB (180, 120, 80), S 0.56
    ScopedLogCapture capture;
    // The default area holds equal shares of the two colours, so the 25th percentile of saturation
    // is the lower value, 0.56. Only the second colour passes that limit and the answer is exactly
    // that colour.
    EXPECT_EQ(detect_grey_point(img), (GreyPoint{180, 120, 80}));
    EXPECT_EQ(capture.count("detect_grey_point: only 0 neutral midtone pixels; relaxing"), 1);
}

TEST(GreyPointWb, DetectorGreyWorldFallback) {
    ScopedLogCapture capture;
    // Black has mean luminance zero, so there is nothing to scale by and the answer stays zero.
    EXPECT_EQ(detect_grey_point(cv::Mat(90, 90, CV_8UC3, cv::Scalar::all(0))), (GreyPoint{0, 0, 0}));
    // Dark blue, luminance 26.13: below every stage; the mean scaled by 128 / 26.13, capped.
    EXPECT_EQ(detect_grey_point(cv::Mat(90, 90, CV_8UC3, cv::Scalar(100, 20, 10))), (GreyPoint{49, 98, 255}));
    // The message carries the resulting colour, which keeps the black picture's call out of this
    // count. The scale is about 4.9: 10 gives 49, 20 gives 98, and 100 gives 490, capped at 255.
    EXPECT_EQ(capture.count("detect_grey_point: no midtone pixels; using grey-world mean RGB(49, 98, 255)"), 1);
    EXPECT_EQ(detect_grey_point(cv::Mat()), std::nullopt);
    EXPECT_EQ(capture.count("Error during grey point detection: ", LogLevel::WARNING), 1);
}

// The detector written out directly: full-size float planes from OpenCV's box filter and a
// full sort for each percentile. The detector must give exactly its answers.
std::optional<GreyPoint> reference_grey_point(const cv::Mat& image, const std::optional<cv::Rect>& region, double q) {
    // A missing region, or one without area, means the central part of the picture; a real one is
    // first cut to the picture's bounds.
    const cv::Rect rect = region && region->width > 0 && region->height > 0
                              ? clamp_region(*region, image.cols, image.rows)
                              : inner_two_thirds(image.cols, image.rows);
    // The region is copied out before filtering, so the box filters reflect at the region's edge
    // and pixels outside it have no influence on the deviations.
    const cv::Mat roi8 = convert_16_to_8(image(rect).clone());
    cv::Mat f;
    roi8.convertTo(f, CV_32FC3);
    cv::Mat ch[3], sigma[3];
    cv::split(f, ch);
    // Standard deviation in a 17 x 17 box from two means: the mean of the squares less the square
    // of the mean.
    for (int c = 0; c < 3; ++c) {
        cv::Mat mean, mean_sq;
        cv::boxFilter(ch[c], mean, CV_32F, {17, 17});
        cv::boxFilter(ch[c].mul(ch[c]), mean_sq, CV_32F, {17, 17});
        cv::Mat var = mean_sq - mean.mul(mean);
        // Float rounding can leave a flat area slightly below zero, and the square root would then
        // give NaN, which fails every comparison later.
        cv::max(var, 0.0, var);
        cv::sqrt(var, sigma[c]);
    }
    // `unif` is the sum of the three channel deviations, so a smaller value means a more even
    // neighbourhood.
    struct Px { float r, g, b, lum, sat, unif; };
    std::vector<Px> px;
    for (int y = 0; y < f.rows; ++y) {
        for (int x = 0; x < f.cols; ++x) {
            const cv::Vec3f v = f.at<cv::Vec3f>(y, x);
            const float mx = std::max({v[0], v[1], v[2]}), mn = std::min({v[0], v[1], v[2]});
            px.push_back({v[2], v[1], v[0], 0.299f * v[2] + 0.587f * v[1] + 0.114f * v[0], mx > 0 ? (mx - mn) / mx : 0.0f,
                          sigma[2].at<float>(y, x) + sigma[1].at<float>(y, x) + sigma[0].at<float>(y, x)});
        }
    }
    // Both luminance ends and the saturation limit are inclusive. That matters when the limit is
    // itself a percentile taken from these pixels, since the pixels equal to it must stay.
    const auto select = [&](float lo, float hi, double sat_max) {
        std::vector<Px> out;
        for (const Px& p : px) {
            if (p.lum >= lo && p.lum <= hi && p.sat <= sat_max) out.push_back(p);
        }
        return out;
    };
    // Each step replaces the list instead of adding to it. The luminance band widens first, then
    // the saturation limit rises to 0.5. Between 10 and 99 pixels are accepted at that point; with
    // fewer than 10, the least saturated quarter of luminance 30 to 225 is used.
    std::vector<Px> cand = select(143, 178, 0.175);
    if (cand.size() < 100) cand = select(100, 200, 0.175);
    if (cand.size() < 100) {
        cand = select(100, 200, 0.5);
        if (cand.size() < 10) {
            std::vector<double> sats;
            for (const Px& p : px) {
                if (p.lum >= 30 && p.lum <= 225) sats.push_back(p.sat);
            }
            if (!sats.empty()) cand = select(30, 225, percentile(sats, 25.0));
        }
    }
    if (cand.empty()) return std::nullopt;  // the grey-world fallback, covered on its own
    std::vector<double> unif;
    for (const Px& p : cand) unif.push_back(p.unif);
    const double threshold = percentile(unif, q);
    double r = 0, g = 0, b = 0, n = 0;
    for (const Px& p : cand) {
        // Ties with the threshold are included, so at least one pixel is averaged and n cannot be
        // zero. In a flat picture the threshold is 0 and all candidates count.
        if (p.unif <= threshold) r += p.r, g += p.g, b += p.b, ++n;
    }
    return GreyPoint{int(round_half_even_int(r / n)), int(round_half_even_int(g / n)), int(round_half_even_int(b / n))};
}

// A scene with smooth colour areas, grain and a few flat patches (many equal uniformities).
cv::Mat scene(int rows, int cols, int seed, cv::Scalar lo, cv::Scalar hi, double grain) {
    cv::RNG rng(seed);
    // Random colours at a ninth of the size become smooth areas when enlarged; at least one pixel
    // is kept, so a 5 x 3 scene starts from a single colour.
    cv::Mat small(std::max(1, rows / 9), std::max(1, cols / 9), CV_8UC3);
    rng.fill(small, cv::RNG::UNIFORM, lo, hi);
    cv::Mat img, noise_16(rows, cols, CV_16SC3);
    cv::resize(small, img, {cols, rows}, 0, 0, cv::INTER_LINEAR);
    rng.fill(noise_16, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(grain));
    // The grain is signed, so it is held in 16 bits and the sum is saturated to 0..255 on the way
    // back to 8.
    cv::add(img, noise_16, img, cv::noArray(), CV_8UC3);
    if (rows > 40 && cols > 40) img(cv::Rect(cols / 3, rows / 3, 20, 20)).setTo(cv::Scalar(150, 158, 160));
    return img;
}

TEST(GreyPointWb, DetectorAgreesWithTheDirectFormulation) {
    ScopedLogCapture quiet;
    struct Case {
        const char* name;
        cv::Mat image;
        std::optional<cv::Rect> region;
    };
    const cv::Mat photo = scene(301, 457, 1, cv::Scalar::all(20), cv::Scalar::all(240), 6);
    cv::Mat wide16;
    photo.convertTo(wide16, CV_16UC3, 257.0);
    cv::Mat low_bits(photo.size(), CV_16UC3);
    cv::RNG(9).fill(low_bits, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(257));
    // Adding 0 to 256 to multiples of 257 gives samples that no longer divide evenly, so the
    // detector's reduction to 8 bits has to round or cut just as the reference's does.
    wide16 += low_bits;
    const std::vector<Case> cases = {
        {"photo, inner two thirds", photo, std::nullopt},
        {"photo, region past the edge", photo, cv::Rect(-30, 200, 200, 400)},
        {"16-bit photo", wide16, std::nullopt},
        {"midtones only (stage 1 crowded)", scene(211, 173, 2, cv::Scalar::all(140), cv::Scalar::all(180), 2), std::nullopt},
        {"saturated cast (stage 3 or 4)", scene(97, 131, 3, cv::Scalar(20, 60, 150), cv::Scalar(60, 120, 250), 3),
         std::nullopt},
        {"flat grey (all uniformities 0)", cv::Mat(64, 80, CV_8UC3, cv::Scalar(160, 160, 160)), std::nullopt},
        {"smaller than the box", scene(5, 3, 4, cv::Scalar::all(100), cv::Scalar::all(200), 20), cv::Rect(0, 0, 3, 5)},
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(150, 160, 170)), cv::Rect(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        // 0 keeps the most even candidates, 100 keeps them all, and 37.5 can fall between two
        // sorted values.
        for (const double q : {5.0, 0.0, 37.5, 100.0}) {
            SCOPED_TRACE(std::string(c.name) + ", percentile " + std::to_string(q));
            const auto expected = reference_grey_point(c.image, c.region, q);
            if (expected) EXPECT_EQ(detect_grey_point(c.image, c.region, q), expected);
        }
    }
}

// The 8-bit image OpenCV gives back after its LAB form is changed by `edit`.
template <typename F>
cv::Mat via_lab(const cv::Mat& img, F edit) {
    cv::Mat lab, out;
    // 8-bit LAB stores a and b with an offset of 128. Expected values go through the same two
    // conversions as the result, so their rounding cancels out and equality can be exact.
    cv::cvtColor(img, lab, cv::COLOR_BGR2Lab);
    lab.forEach<cv::Vec3b>([&](cv::Vec3b& p, const int*) { edit(p); });
    cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
    return out;
}

TEST(GreyPointWb, TemperatureAndTint) {
    const cv::Mat grey(3, 3, CV_8UC3, cv::Scalar::all(128));  // LAB a = b = 128
    EXPECT_EQ(apply_temperature_tint(grey, 0, 0).data, grey.data);
    // 128 + 1.5 = 129.5 -> 129; 128 - 1.5 = 126.5 -> 126.
    EXPECT_EQ(cv::norm(apply_temperature_tint(grey, 5, 0), via_lab(grey, [](cv::Vec3b& p) { p[2] = 129; }),
                       cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(apply_temperature_tint(grey, -5, 0), via_lab(grey, [](cv::Vec3b& p) { p[2] = 126; }),
                       cv::NORM_INF), 0);
    // The shift is 0.3 per unit: tint 10 adds 3 to a, as temperature 5 adds 1.5 to b.
    EXPECT_EQ(cv::norm(apply_temperature_tint(grey, 0, 10), via_lab(grey, [](cv::Vec3b& p) { p[1] = 131; }),
                       cv::NORM_INF), 0);
    const cv::Vec3b warm = apply_temperature_tint(grey, 60, 0).at<cv::Vec3b>(0, 0);
    EXPECT_GT(warm[2], warm[0]);  // towards yellow: red above blue

    const cv::Vec3w warm16 = apply_temperature_tint(to16(grey), 60, 0).at<cv::Vec3w>(0, 0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(warm16[c] / 257.0, warm[c], 2.0) << c;

    ScopedLogCapture capture;
    const cv::Mat single(2, 2, CV_8UC1, cv::Scalar(7));
    EXPECT_EQ(apply_temperature_tint(single, 5, 5).data, single.data);
    EXPECT_EQ(capture.count("OpenCV error during temperature/tint adjustment: ", LogLevel::WARNING), 1);
}

TEST(GreyPointWb, ShadesOfGray) {
    // Scaled noise stays at 102 or below, so after the cast the largest value is 212 and no
    // channel clips, which would bend the colour means.
    cv::Mat img = noise(90, 120, 3) * 0.4;
    img += cv::Scalar(20, 60, 110);  // a strong warm cast
    // The central two thirds of 120 x 90: a sixth is left off at each side, 20 columns and 15
    // rows.
    const cv::Rect inner(20, 15, 80, 60);
    const auto lab_mean = [&](const cv::Mat& m) {
        cv::Mat lab;
        cv::cvtColor(m, lab, cv::COLOR_BGR2Lab);
        return cv::mean(lab(inner));
    };
    // A strength of 0.0 leaves out the warm shift, so the mean must land on neutral; the default
    // call below adds about 1.8 to a and 6 to b.
    const cv::Scalar neutral = lab_mean(shades_of_gray_wb(img, std::nullopt, 0.0));
    EXPECT_NEAR(neutral[1], 128, 1.5);
    EXPECT_NEAR(neutral[2], 128, 1.5);
    const cv::Mat warm = shades_of_gray_wb(img);
    const cv::Scalar biased = lab_mean(warm);
    EXPECT_NEAR(biased[1], 128 + 1.8, 1.5);
    EXPECT_NEAR(biased[2], 128 + 6.0, 1.5);

    // Same warm shift at 16 bits: the export agrees with the 8-bit preview.
    const cv::Mat warm16 = shades_of_gray_wb(to16(img));
    ASSERT_EQ(warm16.type(), CV_16UC3);
    cv::Mat warm16_as8;
    warm16.convertTo(warm16_as8, CV_8UC3, 1.0 / 257);
    const cv::Scalar biased16 = lab_mean(warm16_as8);
    EXPECT_NEAR(biased16[1], biased[1], 0.75);
    EXPECT_NEAR(biased16[2], biased[2], 0.75);

    ScopedLogCapture capture;
    const cv::Mat single(2, 2, CV_8UC1, cv::Scalar(7));
    EXPECT_EQ(shades_of_gray_wb(single).data, single.data);
    EXPECT_EQ(capture.count("OpenCV error during Shades of Gray WB: ", LogLevel::WARNING), 1);
}

}  // namespace
}  // namespace framory
