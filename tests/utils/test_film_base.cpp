#include "utils/film_base.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace framory {
namespace {

const cv::Scalar kRebate(80, 130, 200);  // RGB (200, 130, 80): the orange mask
const FilmBase kRebateRgb{200, 130, 80};

cv::Mat to16(const cv::Mat& img8) {
    cv::Mat out;
    img8.convertTo(out, CV_16UC3, 257);
    return out;
}

// Dense, busy picture content of an un-inverted negative (darker than clear film).
void paint_picture(cv::Mat& img, const cv::Rect& r, int seed = 1) {
    cv::Mat content(r.size(), CV_8UC3);
    cv::RNG(seed).fill(content, cv::RNG::UNIFORM, cv::Scalar::all(20), cv::Scalar::all(170));
    content.copyTo(img(r));
}

// A scan with a border of `border` colour `inset` of each dimension wide around a picture.
cv::Mat scan_with_border(const cv::Scalar& border, double inset = 0.10, int width = 600, int height = 400) {
    cv::Mat img(height, width, CV_8UC3, border);
    const int mx = static_cast<int>(width * inset);
    const int my = static_cast<int>(height * inset);
    paint_picture(img, cv::Rect(mx, my, width - 2 * mx, height - 2 * my));
    return img;
}

TEST(FilmBase, FindsTheRebateAndRefusesWhatIsNotFilm) {
    struct Case { const char* what; cv::Scalar border; std::optional<FilmBase> base; };
    const Case cases[] = {
        {"orange rebate", kRebate, kRebateRgb},
        {"bare light", cv::Scalar::all(255), std::nullopt},
        {"light with one channel clipped", cv::Scalar(180, 200, 250), std::nullopt},
        {"unlit surround", cv::Scalar::all(20), std::nullopt},
        {"border no brighter than the picture", cv::Scalar::all(70), std::nullopt},
    };
    for (const auto& c : cases) {
        const cv::Mat scan = scan_with_border(c.border);
        EXPECT_EQ(detect_film_base(scan), c.base) << c.what;
        EXPECT_EQ(detect_film_base(to16(scan)), c.base) << c.what << " (16-bit)";
    }
}

// A light box exposed so that it does not clip shows round the strip as a bright, nearly neutral
// border, larger than the orange rebate inside it; the rebate is still the film base.
TEST(FilmBase, UnclippedLightBoxAroundTheStripIsNotTheBase) {
    cv::Mat scan(400, 600, CV_8UC3, cv::Scalar(230, 235, 240));
    scan(cv::Rect(0, 70, 600, 260)).setTo(kRebate);
    paint_picture(scan, cv::Rect(60, 110, 480, 180));
    EXPECT_EQ(detect_film_base(scan), kRebateRgb);
    EXPECT_EQ(detect_film_base(scan, cv::Rect(60, 110, 480, 180)), kRebateRgb);
    // Without a strip the bright border is the only uniform population and is still read.
    EXPECT_EQ(detect_film_base(scan_with_border(cv::Scalar(160, 170, 180))), (FilmBase{180, 170, 160}));
}

TEST(FilmBase, WithACropSearchesOutsideIt) {
    const cv::Mat scan = scan_with_border(kRebate);
    EXPECT_EQ(detect_film_base(scan, cv::Rect(60, 40, 480, 320)), kRebateRgb);
    EXPECT_EQ(detect_film_base(scan, cv::Rect(0, 0, 600, 400)), std::nullopt);  // no candidates left
    // A crop that comes out empty leaves every pixel a candidate.
    EXPECT_EQ(detect_film_base(scan, cv::Rect(100, 100, 0, 50)), kRebateRgb);

    // A big scan is reduced (here by 2) and the crop with it.
    const cv::Mat big = scan_with_border(kRebate, 0.10, 1600, 1068);
    EXPECT_EQ(detect_film_base(big, cv::Rect(160, 106, 1280, 856)), kRebateRgb);
    EXPECT_EQ(detect_film_base(to16(big)), kRebateRgb);
}

TEST(FilmBase, TakesTheFirstBandThatReads) {
    // 1200 x 800, bands of 48 x 32 pixels per 4 %. Outer 4 %: bare light. 4-8 %: rebate A on
    // the left and right sides only. From 8 %: a larger population B, and the picture from
    // 12 %. The 4 % band declines and the 8 % band reads A; had the 12 % band been tried, B
    // would have won there.
    cv::Mat scan(800, 1200, CV_8UC3, cv::Scalar::all(255));
    scan(cv::Rect(48, 64, 1104, 672)).setTo(kRebate);
    scan(cv::Rect(96, 64, 1008, 672)).setTo(cv::Scalar(70, 110, 170));  // B: RGB (170, 110, 70)
    paint_picture(scan, cv::Rect(144, 96, 912, 608));
    EXPECT_EQ(detect_film_base(scan), kRebateRgb);
    // Without the A strips the 12 % band reads B.
    scan(cv::Rect(48, 64, 48, 672)).setTo(cv::Scalar::all(255));
    scan(cv::Rect(1104, 64, 48, 672)).setTo(cv::Scalar::all(255));
    EXPECT_EQ(detect_film_base(scan), (FilmBase{170, 110, 70}));
}

TEST(FilmBase, DeclinesWithoutADominantPopulation) {
    // Flat tiles of eight different levels everywhere, as in a scan cropped flush to a busy
    // frame: plenty of uniform pixels, but no level holds 20 % of them.
    cv::Mat scan(400, 600, CV_8UC3);
    for (int ty = 0; ty < 16; ++ty) {
        for (int tx = 0; tx < 24; ++tx) {
            scan(cv::Rect(tx * 25, ty * 25, 25, 25)).setTo(cv::Scalar::all(60 + 20 * ((tx + ty * 3) % 8)));
        }
    }
    EXPECT_EQ(detect_film_base(scan), std::nullopt);
    EXPECT_EQ(detect_film_base(cv::Mat(30, 600, CV_8UC3, kRebate)), std::nullopt);  // too small
    EXPECT_EQ(detect_film_base(cv::Mat(100, 100, CV_8UC1, cv::Scalar(200))), std::nullopt);
    EXPECT_EQ(detect_film_base(cv::Mat()), std::nullopt);
}

TEST(FilmBase, EffectiveBase) {
    struct Case { FilmBase base; cv::Scalar frame_bgr; FilmBase expected; };
    const Case cases[] = {
        {{150, 120, 100}, cv::Scalar(190, 156, 180), {195, 156, 130}},  // ratios 1.2, 1.3, 1.9: median 1.3
        {{255, 120, 100}, cv::Scalar(250, 250, 250), {255, 120, 100}},  // no headroom
        {{150, 120, 100}, cv::Scalar(90, 110, 140), {150, 120, 100}},   // frame darker: never lowered
        {{100, 100, 100}, cv::Scalar::all(250), {150, 150, 150}},       // held at max_factor 1.5
        {{0, 120, 100}, cv::Scalar::all(250), {0, 120, 100}},           // not a usable base
    };
    for (const auto& c : cases) {
        const cv::Mat frame(50, 50, CV_8UC3, c.frame_bgr);
        EXPECT_EQ(effective_film_base(frame, c.base), c.expected);
        EXPECT_EQ(effective_film_base(to16(frame), c.base), c.expected);
    }
    // The bright tail is read inside the region only; an empty region measures everything.
    cv::Mat frame(50, 50, CV_8UC3, cv::Scalar::all(100));
    frame(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar::all(130));
    EXPECT_EQ(effective_film_base(frame, {100, 100, 100}, cv::Rect(20, 20, 30, 30)), (FilmBase{100, 100, 100}));
    EXPECT_EQ(effective_film_base(frame, {100, 100, 100}, cv::Rect(0, 0, 10, 10)), (FilmBase{130, 130, 130}));
    EXPECT_EQ(effective_film_base(frame, {100, 100, 100}, cv::Rect(60, 0, 10, 10)), (FilmBase{130, 130, 130}));
}

// A 16-bit frame whose red density is `slope` times its green density against the base.
cv::Mat sloped_frame(double slope, int size = 300, double spread = 0.9) {
    cv::Mat img(size, size, CV_16UC3);
    cv::RNG rng(5);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dg = 0.05 + rng.uniform(0.0, spread);
            img.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<ushort>(80 * 257 / std::pow(10.0, dg)),
                                                static_cast<ushort>(130 * 257 / std::pow(10.0, dg)),
                                                static_cast<ushort>(200 * 257 / std::pow(10.0, slope * dg)));
        }
    }
    return img;
}

TEST(FilmBase, ChannelSlopeFit) {
    const auto fit = fit_channel_slopes(sloped_frame(1.3), kRebateRgb);
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(fit->first, 1.3, 0.01);
    EXPECT_EQ(fit->second, 1.0);

    struct Case { double slope; std::optional<double> result; };
    // Densities up to 0.35 so that even a steep red channel stays above the sample floor.
    const Case cases[] = {{0.3, 0.4}, {0.15, std::nullopt}, {3.0, 2.5}, {6.0, std::nullopt}};
    for (const auto& c : cases) {
        const auto r = fit_channel_slopes(sloped_frame(c.slope, 300, 0.3), kRebateRgb);
        ASSERT_EQ(r.has_value(), c.result.has_value()) << c.slope;
        if (r) {
            EXPECT_DOUBLE_EQ(r->first, *c.result) << c.slope;
        }
    }
    // Flat frame, too few usable pixels, unusable base, single channel.
    EXPECT_EQ(fit_channel_slopes(sloped_frame(1.3, 300, 0.03), kRebateRgb), std::nullopt);
    EXPECT_EQ(fit_channel_slopes(sloped_frame(1.3), kRebateRgb, cv::Rect(0, 0, 60, 60)), std::nullopt);
    EXPECT_EQ(fit_channel_slopes(sloped_frame(1.3), {200, 0, 80}), std::nullopt);
    EXPECT_EQ(fit_channel_slopes(cv::Mat(100, 100, CV_8UC1), kRebateRgb), std::nullopt);
    // 8-bit frames fit too, and a region that comes out empty measures the whole frame.
    cv::Mat eight;
    sloped_frame(1.3).convertTo(eight, CV_8UC3, 1.0 / 257);
    const auto fit8 = fit_channel_slopes(eight, kRebateRgb, cv::Rect(400, 0, 10, 10));
    ASSERT_TRUE(fit8.has_value());
    EXPECT_NEAR(fit8->first, 1.3, 0.05);
}

// A frame of a colour negative is mostly colour, not grey: red and green densities of coloured
// areas move apart, and only the film's response joins the frame's lightest and densest parts.
// Here half the frame is a grey ramp on the film's slope and half is red-cyan content whose red
// density falls as its green rises; the fit must still report the film's slope.
TEST(FilmBase, ChannelSlopeFitFollowsTheFilmNotTheColours) {
    cv::Mat img(300, 300, CV_16UC3);
    cv::RNG rng(9);
    for (int y = 0; y < img.rows; ++y) {
        for (int x = 0; x < img.cols; ++x) {
            double dg = 0.05 + rng.uniform(0.0, 0.9);
            double dr = 1.3 * dg;
            if (x % 2) {
                dg = rng.uniform(0.2, 0.8);
                dr = 1.3 * (1.0 - dg);
            }
            img.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<ushort>(80 * 257 / std::pow(10.0, dg)),
                                                static_cast<ushort>(130 * 257 / std::pow(10.0, dg)),
                                                static_cast<ushort>(200 * 257 / std::pow(10.0, dr)));
        }
    }
    const auto fit = fit_channel_slopes(img, kRebateRgb);
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(fit->first, 1.3, 0.05);

    // Without a crop the measured region also holds bare light past the film edge and the
    // unlit holder; neither is film and neither may set an end.
    cv::Mat framed = sloped_frame(1.3);
    framed.rowRange(0, 30).setTo(cv::Scalar::all(65535));
    framed.rowRange(30, 45).setTo(cv::Scalar(235 * 257, 240 * 257, 245 * 257));
    framed.rowRange(270, 300).setTo(cv::Scalar::all(18 * 257));
    const auto surrounded = fit_channel_slopes(framed, kRebateRgb);
    ASSERT_TRUE(surrounded.has_value());
    EXPECT_NEAR(surrounded->first, 1.3, 0.05);
}

TEST(FilmBase, BaseCorrection) {
    cv::Mat img(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) img.at<cv::Vec3b>(0, v) = cv::Vec3b::all(v);
    const cv::Mat out = apply_film_base_correction(img, {170, 255, 0});
    EXPECT_NE(out.data, img.data);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1)[2], 2);  // 1.5, halves to even
    EXPECT_EQ(out.at<cv::Vec3b>(0, 3)[2], 4);  // 4.5 -> 4
    EXPECT_EQ(out.at<cv::Vec3b>(0, 170)[2], 255);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 200)[2], 255);
    std::vector<cv::Mat> in_ch, out_ch;
    cv::split(img, in_ch);
    cv::split(out, out_ch);
    EXPECT_EQ(cv::norm(out_ch[1], in_ch[1], cv::NORM_INF), 0);  // base 255: unchanged
    EXPECT_EQ(cv::norm(out_ch[0], in_ch[0], cv::NORM_INF), 0);  // base 0: unchanged

    cv::Mat wide(1, 3, CV_16UC3);
    wide.at<cv::Vec3w>(0, 0) = cv::Vec3w::all(1);
    wide.at<cv::Vec3w>(0, 1) = cv::Vec3w::all(43690);  // 170 * 257
    wide.at<cv::Vec3w>(0, 2) = cv::Vec3w::all(65535);
    const cv::Mat out16 = apply_film_base_correction(wide, {170, 255, 0});
    EXPECT_EQ(out16.at<cv::Vec3w>(0, 0)[2], 2);
    EXPECT_EQ(out16.at<cv::Vec3w>(0, 1)[2], 65535);
    EXPECT_EQ(out16.at<cv::Vec3w>(0, 1)[1], 43690);
    EXPECT_EQ(out16.at<cv::Vec3w>(0, 2)[0], 65535);
}

TEST(FilmBase, ChannelSlopes) {
    cv::Mat img(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) img.at<cv::Vec3b>(0, v) = cv::Vec3b::all(v);
    EXPECT_EQ(apply_channel_slopes(img, std::nullopt).data, img.data);
    EXPECT_EQ(apply_channel_slopes(img, ChannelSlopes{1.0, 1.0}).data, img.data);
    EXPECT_EQ(apply_channel_slopes(img, ChannelSlopes{1.0005, 1.0}).data, img.data);

    const cv::Mat red = apply_channel_slopes(img, ChannelSlopes{2.0, 1.0});
    EXPECT_EQ(red.at<cv::Vec3b>(0, 64), cv::Vec3b(64, 64, 127));  // 255 * sqrt(64 / 255) = 127.75
    EXPECT_EQ(red.at<cv::Vec3b>(0, 255), cv::Vec3b(255, 255, 255));
    const cv::Mat blue = apply_channel_slopes(img, ChannelSlopes{1.0, 0.5});
    EXPECT_EQ(blue.at<cv::Vec3b>(0, 128), cv::Vec3b(64, 128, 128));  // 255 * (128 / 255)^2 = 64.25

    cv::Mat wide(1, 1, CV_16UC3, cv::Scalar::all(64 * 257));
    EXPECT_EQ(apply_channel_slopes(wide, ChannelSlopes{2.0, 1.0}).at<cv::Vec3w>(0, 0)[2],
              static_cast<int>(65535 * std::sqrt(64 * 257 / 65535.0)));
}

TEST(FilmBase, BlackBounds) {
    struct Case { double shadow; double white; double black; };
    const Case cases[] = {{1.5, 200, 0.0}, {5.75, 200, 20.0}, {0.75, 200, -20.0},
                          {10.0, 200, 40.0}, {0.0, 200, -40.0}, {40.0, 200, 40.0}};
    for (const auto& c : cases) {
        const LevelBounds in{LevelPair(3, c.white), LevelPair(9, 99), LevelPair(1, 98)};
        const LevelBounds out = film_base_black_bounds(in, c.shadow);
        for (const auto& pair : out) {
            EXPECT_DOUBLE_EQ(pair.first, c.black) << c.shadow;
            EXPECT_EQ(pair.second, c.white);
        }
    }
}

TEST(FilmBase, ClipFractions) {
    cv::Mat scan(10, 10, CV_8UC3, cv::Scalar(100, 100, 100));
    scan(cv::Rect(0, 0, 10, 2)).setTo(cv::Scalar(0, 250, 255));  // top rows: B dark, G and R clipped
    scan(cv::Rect(0, 2, 10, 1)).setTo(cv::Scalar(6, 249, 100));
    EXPECT_EQ(scan_channel_clip_fractions(scan), (ClipFractions{0.2, 0.2, 0.0}));
    EXPECT_EQ(scan_channel_dark_clip_fractions(scan), (ClipFractions{0.0, 0.0, 0.2}));
    EXPECT_EQ(scan_channel_clip_fractions(scan, cv::Rect(0, 5, 10, 5)), (ClipFractions{0.0, 0.0, 0.0}));
    EXPECT_EQ(scan_channel_clip_fractions(scan, cv::Rect(0, -1, 10, 2)), (ClipFractions{1.0, 1.0, 0.0}));
    EXPECT_EQ(scan_channel_clip_fractions(scan, cv::Rect(0, 0, 0, 10)), (ClipFractions{0.0, 0.0, 0.0}));
    EXPECT_EQ(scan_channel_clip_fractions(cv::Mat(4, 4, CV_8UC1, cv::Scalar(255))), (ClipFractions{0.0, 0.0, 0.0}));

    cv::Mat wide(1, 4, CV_16UC3);
    wide.at<cv::Vec3w>(0, 0) = cv::Vec3w(1285, 64250, 64249);
    wide.at<cv::Vec3w>(0, 1) = cv::Vec3w(1286, 0, 0);
    wide.at<cv::Vec3w>(0, 2) = cv::Vec3w(40000, 40000, 40000);
    wide.at<cv::Vec3w>(0, 3) = cv::Vec3w(40000, 40000, 40000);
    EXPECT_EQ(scan_channel_clip_fractions(wide), (ClipFractions{0.0, 0.25, 0.0}));
    EXPECT_EQ(scan_channel_dark_clip_fractions(wide), (ClipFractions{0.25, 0.25, 0.25}));
}

}  // namespace
}  // namespace framory
