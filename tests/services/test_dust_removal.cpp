#include "services/dust_removal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace framory {
namespace {

using Reports = std::vector<std::pair<std::string, int>>;

const Reports kSixReports = {{"Analyzing image", 0}, {"Analyzing image", 5}, {"Detecting dust", 10},
                             {"Detecting dust", 30}, {"Removing dust", 35},  {"Removing dust", 100}};

// A smooth picture with many distinct levels and nothing the black-hat responds to.
cv::Mat smooth_picture(int width, int height) {
    cv::Mat img(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double base = 60 + 0.1 * x + 0.05 * y;
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(base), cv::saturate_cast<uchar>(base + 7),
                                                cv::saturate_cast<uchar>(base + 13));
        }
    return img;
}

// A one-pixel-wide dark hair from (x, y), `length` pixels long, horizontal or vertical.
void draw_hair(cv::Mat& img, int x, int y, int length, bool horizontal = true) {
    const cv::Point end = horizontal ? cv::Point(x + length - 1, y) : cv::Point(x, y + length - 1);
    cv::line(img, {x, y}, end, cv::Scalar(20, 20, 20), 1, cv::LINE_4);
}

// Whether every pixel farther than `margin` from all marked boxes is identical in a and b.
void expect_identical_outside(const cv::Mat& a, const cv::Mat& b, const std::vector<cv::Rect>& boxes, int margin) {
    cv::Mat near = cv::Mat::zeros(a.size(), CV_8UC1);
    for (const auto& r : boxes)
        cv::rectangle(near, {r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin},
                      cv::Scalar(255), cv::FILLED);
    int changed = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (!near.at<uchar>(y, x) && a.at<cv::Vec3b>(y, x) != b.at<cv::Vec3b>(y, x)) ++changed;
    EXPECT_EQ(changed, 0) << "pixels outside every speck changed";
}

cv::Mat grey_of(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

int darkest(const cv::Mat& img, const cv::Rect& r) {
    double lo = 0;
    cv::Mat gray;
    cv::cvtColor(img(r), gray, cv::COLOR_BGR2GRAY);
    cv::minMaxLoc(gray, &lo);
    return static_cast<int>(lo);
}

TEST(DustRemoval, PixelSizes) {
    struct Case { int w, h; DustPixelSizes px; };
    const Case cases[] = {
        {6000, 4000, {1, 24, 13, 2, 1, 11, 23}},
        {1200, 1600, {1, 6, 4, 1, 1, 3, 6}},
        {10, 7, {1, 1, 1, 1, 1, 1, 1}},  // never below one pixel
    };
    const DustRemover remover;
    for (const auto& c : cases) {
        const DustPixelSizes px = remover.pixel_sizes(c.w, c.h);
        EXPECT_EQ(px.min_size, c.px.min_size);
        EXPECT_EQ(px.max_size, c.px.max_size);
        EXPECT_EQ(px.kernel, c.px.kernel);
        EXPECT_EQ(px.radius, c.px.radius);
        EXPECT_EQ(px.dilation, c.px.dilation);
        EXPECT_EQ(px.small_threshold, c.px.small_threshold);
        EXPECT_EQ(px.large_threshold, c.px.large_threshold);
    }
}

TEST(DustRemoval, TilingRule) {
    EXPECT_EQ(dust_tile_origins(2000), (std::vector<int>{0, 480, 960, 1440, 1920}));
    EXPECT_EQ(dust_tile_origins(1025), (std::vector<int>{0, 480, 960}));
    EXPECT_EQ(dust_tile_origins(800), (std::vector<int>{0, 480}));
    EXPECT_EQ(dust_tile_origins(480), (std::vector<int>{0}));
    EXPECT_FALSE(dust_uses_tiles(1024, 1024));
    EXPECT_TRUE(dust_uses_tiles(1025, 800));
    EXPECT_TRUE(dust_uses_tiles(800, 1025));
}

TEST(DustRemoval, CleanImageGivesEqualCopyAndAllReports) {
    const cv::Mat img = smooth_picture(300, 200);
    Reports reports;
    const cv::Mat out = DustRemover().process(img, [&](const std::string& s, int p) { reports.emplace_back(s, p); });
    EXPECT_EQ(reports, kSixReports);
    ASSERT_EQ(out.size(), img.size());
    EXPECT_NE(out.data, img.data);
    EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0.0);
}

// Image 1000 x 600: min extent 5 px, max 10 px, kernel 5 px, radius 1, dilation 1.
DustRemovalParams band_params() {
    DustRemovalParams p;
    p.dust_min_size = 0.5;
    p.dust_max_size = 1.0;
    p.dust_kernel_size = 0.5;
    return p;
}

TEST(DustRemoval, SizeBandAndBlend) {
    cv::Mat img(600, 1000, CV_8UC3, cv::Scalar(200, 200, 200));
    struct Hair { cv::Rect box; bool removed; };
    const Hair hairs[] = {
        {{100, 100, 4, 1}, false},  // below the minimum
        {{200, 100, 5, 1}, true},   // exactly the minimum
        {{300, 100, 1, 10}, true},  // exactly the maximum (vertical)
        {{400, 100, 10, 1}, true},
        {{500, 100, 11, 1}, false},  // one longer than the maximum
    };
    for (const auto& h : hairs) draw_hair(img, h.box.x, h.box.y, std::max(h.box.width, h.box.height), h.box.width > 1);

    Reports reports;
    const cv::Mat out =
        DustRemover(band_params()).process(img, [&](const std::string& s, int p) { reports.emplace_back(s, p); });
    EXPECT_EQ(reports, kSixReports);
    std::vector<cv::Rect> boxes;
    for (const auto& h : hairs) {
        boxes.push_back(h.box);
        if (h.removed)
            EXPECT_GT(darkest(out, h.box), 180) << h.box;
        else
            EXPECT_EQ(cv::norm(out(h.box), img(h.box), cv::NORM_INF), 0.0) << h.box;
    }
    expect_identical_outside(out, img, boxes, 3);

    // The default strength keeps 5 % of the input in repaired pixels.
    DustRemovalParams full = band_params();
    full.blend_strength = 1.0;
    const cv::Mat inpainted = DustRemover(full).process(img);
    for (const auto& h : hairs) {
        if (!h.removed) continue;
        for (int y = h.box.y; y < h.box.br().y; ++y)
            for (int x = h.box.x; x < h.box.br().x; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double expected = 0.05 * img.at<cv::Vec3b>(y, x)[c] + 0.95 * inpainted.at<cv::Vec3b>(y, x)[c];
                    EXPECT_NEAR(out.at<cv::Vec3b>(y, x)[c], expected, 0.51);
                }
    }

    // A grey picture is handled directly.
    cv::Mat gray;
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    const cv::Mat gray_out = DustRemover(band_params()).process(gray);
    ASSERT_EQ(gray_out.type(), CV_8UC1);
    EXPECT_GT(cv::norm(gray_out(hairs[2].box), cv::NORM_INF), 180);
}

// A strip with the pixel sizes of a 3000 x 2000 capture (band 1..12 px) but few pixels.
cv::Mat camera_strip() { return smooth_picture(3000, 120); }

// A round speck `diameter` pixels across, centred between pixels when the diameter is even.
void draw_speck(cv::Mat& img, cv::Point centre, int diameter) {
    constexpr int shift = 1;
    const cv::Point c(2 * centre.x + (diameter % 2 ? 0 : 1), 2 * centre.y + (diameter % 2 ? 0 : 1));
    cv::circle(img, c, diameter - 1, cv::Scalar(45, 48, 50), cv::FILLED, cv::LINE_8, shift);
}

int changed_pixels(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::transform(diff, diff, cv::Matx13f(1, 1, 1));
    return cv::countNonZero(diff);
}

TEST(DustRemoval, SpecksUpToTheLargestSizeKeptAndTextureLeftAlone) {
    struct Case {
        const char* name;
        std::vector<int> speck_sizes;  // diameters of specks along the strip
        bool texture;                  // fine dark strokes all over
    };
    const Case cases[] = {
        {"specks 3, 8 and 12 pixels across (12: the largest the band keeps)", {3, 8, 12}, false},
        {"fine dark texture without specks", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat img = camera_strip();
        if (c.texture) {
            cv::RNG rng(5);
            for (int i = 0; i < 15000; ++i) {
                const cv::Point a(rng.uniform(0, img.cols), rng.uniform(0, img.rows));
                const double angle = rng.uniform(0.0, CV_PI);
                const int length = rng.uniform(5, 14);
                const cv::Point b = a + cv::Point(cvRound(length * std::cos(angle)), cvRound(length * std::sin(angle)));
                const int v = rng.uniform(70, 120);
                cv::line(img, a, b, cv::Scalar(v, v, v), rng.uniform(1, 3), cv::LINE_AA);
            }
        }
        std::vector<cv::Rect> boxes;
        for (std::size_t i = 0; i < c.speck_sizes.size(); ++i) {
            const int d = c.speck_sizes[i];
            const cv::Point centre(500 + 800 * static_cast<int>(i), 60);
            draw_speck(img, centre, d);
            boxes.emplace_back(centre.x - d / 2 - 1, centre.y - d / 2 - 1, d + 3, d + 3);
        }
        const cv::Mat out = DustRemover().process(img);
        for (const auto& b : boxes) EXPECT_GT(darkest(out, b), 80) << b;  // the specks were about 47
        if (c.texture) {
            // Crisp, untinted dark strokes this dense include a few marks no different from dust
            // up close; at most one pixel in a thousand may go.
            EXPECT_LE(changed_pixels(out, img), static_cast<int>(img.total() / 1000)) << "texture painted over";
        } else {
            expect_identical_outside(out, img, boxes, 3);
        }
    }
}

// Through the copy lens onto the sensor: a little blur and some grain, as every capture has.
cv::Mat through_camera(cv::Mat film) {
    cv::GaussianBlur(film, film, cv::Size(0, 0), 0.8);
    cv::Mat grain(film.size(), CV_32FC(film.channels())), out;
    cv::RNG rng(9);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, 1.5);
    film.convertTo(out, CV_32F);
    out += grain;
    out.convertTo(out, CV_8U);
    return out;
}

// A round speck of `radius` at `centre` that lets `keep` of the light through, its rim
// antialiased: dust in the film plane takes the same share of light from every colour.
void add_dust(cv::Mat& img, cv::Point2d centre, double radius, double keep) {
    for (int y = cvFloor(centre.y - radius - 1); y <= cvCeil(centre.y + radius + 1); ++y)
        for (int x = cvFloor(centre.x - radius - 1); x <= cvCeil(centre.x + radius + 1); ++x) {
            const double cover = std::clamp(radius + 0.5 - std::hypot(x - centre.x, y - centre.y), 0.0, 1.0);
            auto& p = img.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(p[c] * (1.0 - cover * (1.0 - keep)));
        }
}

// A busy grey texture of soft blots (random greys enlarged `scale` times), capture-sized strip.
cv::Mat blotchy_strip(int scale = 4) {
    cv::Mat small(120 / scale, 3000 / scale, CV_8UC1), big, bgr;
    cv::RNG rng(1);
    rng.fill(small, cv::RNG::UNIFORM, 90, 230);
    cv::resize(small, big, cv::Size(3000, 120), 0, 0, cv::INTER_CUBIC);
    cv::cvtColor(big, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

TEST(DustRemoval, LargestSpecksFoundOnBusyTexture) {
    // Radius 6 at 3000 pixels is the top of the band (12 px); on busy texture a speck that size
    // is told from the blots around it by its crisp, round, untinted outline.
    const cv::Mat film = blotchy_strip();
    cv::Mat dusted = film.clone();
    std::vector<cv::Point2d> centres;
    for (int i = 0; i < 5; ++i) centres.emplace_back(300.3 + 600 * i, 60.3);
    for (const auto& c : centres) add_dust(dusted, c, 6, 0.35);
    const cv::Mat clean = through_camera(film.clone());
    const cv::Mat capture = through_camera(dusted);

    const cv::Mat out = DustRemover().process(capture);
    int removed = 0;
    for (const auto& c : centres) {
        // Nearer the picture beneath it than half the speck's own difference (the speck took 65 %
        // of the light; the blots it hid are painted over smoothly, not restored).
        const cv::Rect r(cvRound(c.x) - 7, cvRound(c.y) - 7, 15, 15);
        removed += cv::norm(out(r), clean(r), cv::NORM_L1) < 0.5 * cv::norm(capture(r), clean(r), cv::NORM_L1);
    }
    // Texture may hide one now and then; nine in ten is the mark.
    EXPECT_GE(removed, 4);
    std::vector<cv::Rect> boxes;
    for (const auto& c : centres) boxes.emplace_back(cvRound(c.x) - 6, cvRound(c.y) - 6, 13, 13);
    expect_identical_outside(out, capture, boxes, 3);
    // Without the specks nothing changes.
    EXPECT_EQ(changed_pixels(DustRemover().process(clean), clean), 0);
}

TEST(DustRemoval, DetailBeneathASpeckIsRestored) {
    // A speck lets part of the light through, so the blots beneath it are still there, dimmed:
    // they come back, where a fill paints them over smoothly (and leaves about half as much again
    // of the speck's difference on these strips). A nearly opaque speck is filled: divided out,
    // its grain would grow tenfold.
    struct Case {
        const char* name;
        cv::Mat film;
        double keep;        // share of the light the specks let through
        double max_share;   // of the specks' difference to the speck-free capture left over them
        double max_spread;  // of that difference inside them (grey levels, standard deviation)
    };
    const Case cases[] = {
        {"blots, 35 % let through", blotchy_strip(), 0.35, 0.2, 255},
        {"finer blots, 20 % let through", blotchy_strip(3), 0.2, 0.19, 255},
        {"smooth, 8 % let through: filled", smooth_picture(3000, 120), 0.08, 0.1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat dusted = c.film.clone();
        std::vector<cv::Point2d> centres;
        for (int i = 0; i < 5; ++i) centres.emplace_back(300.3 + 600 * i, 60.6);
        for (const auto& p : centres) add_dust(dusted, p, 5, c.keep);
        const cv::Mat clean = through_camera(c.film.clone());
        const cv::Mat capture = through_camera(dusted);
        const cv::Mat out = DustRemover().process(capture);
        cv::Mat difference;
        cv::subtract(grey_of(out), grey_of(clean), difference, cv::noArray(), CV_32F);
        double before = 0, after = 0, spread = 0;
        std::vector<cv::Rect> boxes;
        for (const auto& p : centres) {
            const cv::Rect r(cvRound(p.x) - 5, cvRound(p.y) - 5, 11, 11);
            cv::Mat disc = cv::Mat::zeros(r.size(), CV_8UC1), inside = disc.clone();
            cv::circle(disc, {5, 5}, 5, cv::Scalar(255), cv::FILLED);
            cv::circle(inside, {5, 5}, 3, cv::Scalar(255), cv::FILLED);
            before += cv::norm(capture(r), clean(r), cv::NORM_L1, disc);
            after += cv::norm(out(r), clean(r), cv::NORM_L1, disc);
            cv::Scalar mean, deviation;
            cv::meanStdDev(difference(r), mean, deviation, inside);
            spread = std::max(spread, deviation[0]);
            boxes.emplace_back(cvRound(p.x) - 6, cvRound(p.y) - 6, 13, 13);
        }
        EXPECT_LT(after, c.max_share * before);
        EXPECT_LE(spread, c.max_spread);
        expect_identical_outside(out, capture, boxes, 3);
    }
}

TEST(DustRemoval, OnlyDustLikeSpotsAreTaken) {
    // Spots of radius 4 on a smooth capture-sized strip, each differing from dust in one mark.
    struct Case {
        const char* name;
        bool removed;
        std::function<void(cv::Mat&, cv::Point2d)> draw;
    };
    const auto dust = [](cv::Mat& img, cv::Point2d c) { add_dust(img, c, 4, 0.35); };
    const Case cases[] = {
        {"untinted, crisp, alone: dust", true, dust},
        {"tinted: a coloured detail", false,
         [](cv::Mat& img, cv::Point2d c) {
             cv::circle(img, cv::Point(cvRound(c.x), cvRound(c.y)), 4, cv::Scalar(40, 110, 160), cv::FILLED, cv::LINE_AA);
         }},
        {"soft: a blot of the picture", false,
         [](cv::Mat& img, cv::Point2d c) {
             cv::Mat spot = cv::Mat::zeros(img.size(), CV_32F);
             cv::circle(spot, cv::Point(cvRound(c.x), cvRound(c.y)), 4, cv::Scalar(1), cv::FILLED);
             cv::GaussianBlur(spot, spot, cv::Size(0, 0), 3.0);
             cv::Mat f;
             img.convertTo(f, CV_32F);
             std::vector<cv::Mat> channels;
             cv::split(f, channels);
             for (auto& ch : channels) ch = ch.mul(1.0 - 0.65 / 0.3 * cv::min(spot, 0.3));
             cv::merge(channels, f);
             f.convertTo(img, CV_8U);
         }},
        {"one of a crowd: texture", false,
         [dust](cv::Mat& img, cv::Point2d c) {
             for (int dy = -2; dy <= 2; ++dy)
                 for (int dx = -2; dx <= 2; ++dx) dust(img, c + cv::Point2d(12.0 * dx, 12.0 * dy));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat film = smooth_picture(3000, 120);
        const cv::Point2d centre(1500.3, 60.3);
        c.draw(film, centre);
        const cv::Mat capture = through_camera(film);
        const cv::Mat out = DustRemover().process(capture);
        const int changed = changed_pixels(out, capture);
        if (c.removed)
            EXPECT_GT(darkest(out, cv::Rect(1496, 56, 9, 9)), darkest(capture, cv::Rect(1496, 56, 9, 9)) + 40);
        else
            EXPECT_EQ(changed, 0);
    }
}

TEST(DustRemoval, SpeckTouchingAColouredDetailIsFilledWithoutIt) {
    // A speck of radius 4 overlapping a small coloured detail of the picture: both answer as one
    // dark region, but only the speck goes; the detail (beyond 3 px of the speck) is kept.
    for (const double detail_radius : {1.5, 2.0}) {
        SCOPED_TRACE(detail_radius);
        cv::Mat film = smooth_picture(3000, 120);
        const cv::Point2d centre(1500.3, 60.3);
        add_dust(film, centre, 4, 0.35);
        const cv::Point detail(cvRound(centre.x + 3 + detail_radius), cvRound(centre.y));
        cv::circle(film, detail, cvRound(detail_radius), cv::Scalar(60, 90, 140), cv::FILLED, cv::LINE_AA);
        const cv::Mat capture = through_camera(film);
        const cv::Mat out = DustRemover().process(capture);
        const cv::Rect speck(1496, 56, 9, 9);
        EXPECT_GT(darkest(out, speck), darkest(capture, speck) + 40);
        expect_identical_outside(out, capture, {speck}, 3);
    }
}

TEST(DustRemoval, LargestSpeckBesideAFaintBlotIsFound) {
    // A speck at the top of the band with a faint dark blot of the picture beside it: the blot
    // answers too weakly to join the speck's core, but it widens the answer around the core past
    // the band. Such a core is parted at a higher level, as a larger one is, and the speck found.
    for (const cv::Point offset : {cv::Point(8, 0), cv::Point(0, -8)}) {
        SCOPED_TRACE(offset);
        cv::Mat film = smooth_picture(3000, 120);
        const cv::Point2d centre(1500.3, 60.3);
        cv::circle(film, cv::Point(1500, 60) + offset, 3, cv::Scalar(150, 150, 150), cv::FILLED, cv::LINE_AA);
        add_dust(film, centre, 6, 0.3);
        const cv::Mat capture = through_camera(film);
        const cv::Mat out = DustRemover().process(capture);
        const cv::Rect speck(1494, 54, 13, 13);
        EXPECT_GT(darkest(out, speck), darkest(capture, speck) + 40);
    }
}

TEST(DustRemoval, SpeckFreePhotographLeftUnchanged) {
    // Fine detail of a photograph enlarged one and a half times, mirrored to fill a strip of a
    // 3000-pixel capture: windows, foliage against the sky, dark edges.
    const auto path = test::sample_photo("building.jpg");
    if (!path) GTEST_SKIP() << "sample photographs absent";
    const cv::Mat photo = cv::imread(*path, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    cv::Mat scaled, mirrored, row;
    cv::resize(photo, scaled, cv::Size(), 1.5, 1.5, cv::INTER_CUBIC);
    cv::flip(scaled, mirrored, 1);
    cv::hconcat(std::vector<cv::Mat>{scaled, mirrored, scaled, mirrored, scaled}, row);
    ASSERT_GE(row.cols, 3000);
    const cv::Mat capture = through_camera(row(cv::Rect(0, 0, 3000, std::min(row.rows, 400))).clone());
    EXPECT_EQ(changed_pixels(DustRemover().process(capture), capture), 0);
}

TEST(DustRemoval, MethodsAndBadInput) {
    cv::Mat img(300, 500, CV_8UC3, cv::Scalar(190, 190, 190));
    DustRemovalParams p = band_params();
    p.dust_min_size = 0.2;
    draw_hair(img, 100, 100, 4);

    p.inpainting_method = "ns";
    EXPECT_GT(darkest(DustRemover(p).process(img), {100, 100, 4, 1}), 170);

    p.inpainting_method = "sharp";
    try {
        DustRemover(p).process(img);
        ADD_FAILURE() << "an unknown method must fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown inpainting method: sharp");
    }
    // Nothing to remove: the name is never looked at.
    EXPECT_NO_THROW(DustRemover(p).process(cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(128))));
    // The adaptive mode takes any other name for Navier-Stokes.
    p.adaptive_inpainting = true;
    EXPECT_GT(darkest(DustRemover(p).process(img), {100, 100, 4, 1}), 170);

    EXPECT_THROW(DustRemover().process(cv::Mat(20, 20, CV_16UC3, cv::Scalar::all(1000))), std::invalid_argument);
}

TEST(DustRemoval, AdaptiveTiersRemoveEverySize) {
    // Longer side 1000: min 1, max 20, small/medium boundary 5, medium/large 10 (after growth).
    cv::Mat img(500, 1000, CV_8UC3, cv::Scalar(180, 185, 190));
    DustRemovalParams p;
    p.dust_max_size = 2.0;
    p.dust_kernel_size = 0.5;
    p.size_small_threshold = 0.5;
    p.size_large_threshold = 1.0;
    p.adaptive_inpainting = true;
    const std::vector<cv::Rect> boxes = {{100, 100, 2, 1}, {200, 100, 6, 1}, {300, 100, 15, 1}};
    for (const auto& b : boxes) draw_hair(img, b.x, b.y, b.width);
    const cv::Mat out = DustRemover(p).process(img);
    for (const auto& b : boxes) EXPECT_GT(darkest(out, b), 160) << b;
    expect_identical_outside(out, img, boxes, 4);
}

TEST(DustRemoval, TiledImageLeavesUntouchedPixelsBitIdentical) {
    // 1025 x 800 is tiled: columns at 0, 480, 960 and rows at 0 and 480.
    const cv::Mat clean = smooth_picture(1025, 800);
    cv::Mat img = clean.clone();
    DustRemovalParams p;
    p.dust_max_size = 1.0;  // 10 px
    p.dust_kernel_size = 0.5;
    const std::vector<cv::Rect> boxes = {
        {490, 300, 8, 1},    // across the column seam
        {200, 495, 1, 8},    // across the row seam
        {485, 490, 6, 1},    // where four tiles meet
        {1016, 700, 8, 1},   // at the right edge
        {600, 798, 9, 1},    // on the bottom rows
        {0, 5, 7, 1},        // at the left edge
        {990, 620, 7, 1},    // in the last, narrow tile column
    };
    for (const auto& b : boxes) draw_hair(img, b.x, b.y, std::max(b.width, b.height), b.width > 1);

    const cv::Mat out = DustRemover(p).process(img);
    for (const auto& b : boxes) {
        const cv::Rect r = b & cv::Rect(0, 0, img.cols, img.rows);
        // Close to the clean picture again (the hair was about 45 levels below it).
        EXPECT_LT(cv::norm(out(r), clean(r), cv::NORM_L1) / (3.0 * r.area()), 12.0) << b;
    }
    expect_identical_outside(out, img, boxes, 4);

    // Concurrent calls share the machine's cores and give the same result.
    std::vector<cv::Mat> results(3);
    {
        std::vector<std::jthread> threads;
        for (auto& r : results) threads.emplace_back([&] { r = DustRemover(p).process(img); });
    }
    for (const auto& r : results) EXPECT_EQ(cv::norm(r, out, cv::NORM_INF), 0.0);

    // Forcing ordinary arrays gives the same picture as whatever this machine offers.
    set_dust_force_cpu(true);
    const cv::Mat cpu = DustRemover(p).process(img);
    set_dust_force_cpu(false);
    EXPECT_EQ(cv::norm(cpu, out, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace framory
