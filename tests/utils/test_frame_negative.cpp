#include "utils/frame_negative.h"

#include "detector_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace framory {
namespace {

using test::keys_of;

// An inverted negative: dark film base around a bright, textured picture.
cv::Mat negative(int w, int h, const cv::Rect& picture, int base = 40) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(base, base, base));
    for (int y = picture.y; y < picture.y + picture.height; ++y)
        for (int x = picture.x; x < picture.x + picture.width; ++x) {
            const auto v = static_cast<uchar>(170 + (x * 7 + y * 3) % 60);
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
        }
    return img;
}

int pos_of(const ResultMap& map, const char* side) { return map["selected_boundaries"][side]["pos"].get<int>(); }

void expect_near_rect(const cv::Rect& got, const cv::Rect& want, int tolerance) {
    EXPECT_LE(std::abs(got.x - want.x), tolerance) << got << " vs " << want;
    EXPECT_LE(std::abs(got.y - want.y), tolerance) << got << " vs " << want;
    EXPECT_LE(std::abs(got.width - want.width), tolerance) << got << " vs " << want;
    EXPECT_LE(std::abs(got.height - want.height), tolerance) << got << " vs " << want;
}

TEST(FrameNegative, FindsTheFrameOfAnInvertedNegative) {
    const cv::Mat img = negative(400, 300, {50, 40, 300, 200});
    const auto run = detect_frame_negative(img, {}, DIAGNOSTIC);
    ASSERT_TRUE(run.result.has_value()) << run.map.value("error", "");
    expect_near_rect(*run.result, {52, 42, 296, 196}, 2);  // the picture less the 2-pixel margin

    // The same answer without the diagnostics and from the grey image alone.
    EXPECT_EQ(detect_frame_negative(img), run.result);
    cv::Mat grey;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(detect_frame_negative(grey), run.result);

    const std::vector<std::string> expected_keys{
        "method", "image_size", "sprocket_percentile", "transition_threshold", "min_frame_ratio",
        "aspect_tolerance", "margin", "shrink_percent", "gradient_mult", "refine_search_pct",
        "refine_gradient_mult", "grayscale", "dark_threshold", "sprocket_exclusions", "film_base",
        "boundary_candidates", "profiles", "refined_boundaries", "refine_search_depth", "selected_boundaries",
        "scores", "detected_aspect", "bounding_box_raw"};
    EXPECT_EQ(keys_of(run.map), expected_keys);
    const auto& m = run.map;
    EXPECT_EQ(m["method"], "frame_negative");
    EXPECT_EQ(m["sprocket_exclusions"], ResultMap({{"top", 0}, {"bottom", 0}, {"left", 0}, {"right", 0}}));
    EXPECT_EQ(m["dark_threshold"], 40.0);
    EXPECT_EQ(m["film_base"]["ring_width"], 9);  // max(5, 300 * 0.03)
    EXPECT_EQ(m["profiles"]["horizontal"].size(), 400u);
    EXPECT_EQ(image_from_result_value(m["grayscale"]).size(), img.size());
    // Without exclusions, candidates, boundaries and the raw box share the input's coordinates.
    const auto raw = rect_from_result_value(m["bounding_box_raw"]).value();
    EXPECT_EQ(raw.x, pos_of(m, "left"));
    EXPECT_EQ(raw.y, pos_of(m, "top"));
    EXPECT_EQ(m["boundary_candidates"]["left"][0]["pos"].get<int>(), pos_of(m, "left"));
    EXPECT_EQ(m["boundary_candidates"]["right"][0]["pos"].get<int>(), pos_of(m, "right"));
    EXPECT_TRUE(m["boundary_candidates"]["left"][0]["is_gradient_peak"].get<bool>());
    EXPECT_FALSE(m["boundary_candidates"]["left"][0].contains("is_exclusion_edge"));
    EXPECT_GT(m["scores"]["total"].get<double>(), 0.5);
}

TEST(FrameNegative, AFeaturelessStretchOfThePictureIsNotFilmBase) {
    // The base shows all round the frame, and the picture's outermost lines hold dark detail, so
    // that the base is excluded with them as the surround; part of the picture is a clear sky,
    // featureless from edge to edge of the frame at a level far from the base's.
    const cv::Rect picture(30, 30, 340, 240);
    for (const int base : {40, 90}) {
        SCOPED_TRACE(base);
        cv::Mat img = negative(400, 300, picture, base);
        img(cv::Rect(250, 30, 120, 240)).setTo(cv::Scalar::all(180));
        img(cv::Rect(30, 30, 340, 70)).setTo(cv::Scalar::all(180));
        cv::Mat ring(img.size(), CV_8UC1, cv::Scalar(0));
        cv::rectangle(ring, picture, cv::Scalar(255), 2);
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x)
                if (ring.at<uchar>(y, x) && (x + y) % 3 == 0) img.at<cv::Vec3b>(y, x) = cv::Vec3b::all(base / 2);
        const auto run = detect_frame_negative(img, {}, DIAGNOSTIC);
        ASSERT_TRUE(run.result.has_value()) << run.map.value("error", "");
        // The edges found lie on the picture's edge, the dark detail of its outermost lines aside.
        expect_near_rect(rect_from_result_value(run.map["bounding_box_raw"]).value(), picture, 5);
    }
}

TEST(FrameNegative, ADarkQuietStretchOfThePictureNearTheBaseIsNotFilmBase) {
    // A single frame in a holder (white once inverted) with a deep shadow running down most of
    // the picture a little above the base's level: the picture's lines there are mostly at one
    // level close to the base, but bare film lies at the base itself.
    const int base = 50;
    const cv::Rect film(20, 20, 360, 260);
    const cv::Rect picture(60, 50, 280, 200);
    cv::Mat img(300, 400, CV_8UC3, cv::Scalar::all(230));
    negative(film.width, film.height, picture - film.tl(), base).copyTo(img(film));
    img(cv::Rect(250, 50, 16, 150)).setTo(cv::Scalar::all(base + 10));
    const auto run = detect_frame_negative(img, {}, DIAGNOSTIC);
    ASSERT_TRUE(run.result.has_value()) << run.map.value("error", "");
    expect_near_rect(rect_from_result_value(run.map["bounding_box_raw"]).value(), picture, 3);
}

TEST(FrameNegative, APictureFillingTheCaptureWithAClearSkyIsKeptWhole) {
    // Zoomed in past the frame's edges: no base, no holder, only the picture, with camera grain.
    // A clear sky, the darkest large part of the inverted picture, makes featureless rows along
    // the top and featureless columns where it reaches far down: those must not pass for bare
    // film, or the crop becomes a strip of the picture.
    struct Case {
        const char* name;
        std::vector<cv::Rect> sky;
        std::vector<cv::Rect> shadow;  // darker than the sky
    };
    const Case cases[] = {
        {"sky over the top, down both sides of a tower", {{0, 0, 400, 90}, {0, 0, 170, 210}, {230, 0, 170, 210}}, {}},
        {"sky over the top and down the left side", {{0, 0, 400, 60}, {0, 0, 120, 230}}, {}},
        // Featureless lines on all four sides of the middle, as round a frame, but the picture
        // holds far darker parts than them.
        {"sky above a tower, mirrored in water below, dark trees between",
         {{0, 0, 400, 100}, {0, 200, 400, 100}},
         {{0, 120, 400, 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat img = negative(400, 300, {0, 0, 400, 300});
        for (const auto& r : c.sky) img(r).setTo(cv::Scalar::all(140));
        for (const auto& r : c.shadow) img(r).setTo(cv::Scalar::all(100));
        if (!c.shadow.empty()) negative(40, 220, {0, 0, 40, 220}).copyTo(img(cv::Rect(180, 40, 40, 220)));
        cv::Mat grain(img.size(), CV_16SC3);
        cv::RNG(7).fill(grain, cv::RNG::NORMAL, 0.0, 2.0);
        cv::add(img, grain, img, cv::noArray(), CV_8UC3);
        const auto run = detect_frame_negative(img, {}, DIAGNOSTIC);
        ASSERT_TRUE(run.result.has_value()) << run.map.value("error", "");
        expect_near_rect(*run.result, {2, 2, 396, 296}, 3);  // the whole capture less the margin
    }
}

TEST(FrameNegative, FindsASquareFrameInAHolderCutToOneFrame) {
    // A holder (white once inverted) whose opening shows a square frame with a little film base
    // round it: beside the opening the holder reaches further in from the left and right edges
    // than the surround scan's depth, and covers more of each row than the base does.
    const int base = 96;
    const cv::Rect opening(159, 59, 282, 282);
    const cv::Rect picture(175, 75, 250, 250);
    cv::Mat img(400, 600, CV_8UC3, cv::Scalar::all(235));
    negative(opening.width, opening.height, picture - opening.tl(), base).copyTo(img(opening));
    const auto run = detect_frame_negative(img, {}, DIAGNOSTIC);
    ASSERT_TRUE(run.result.has_value()) << run.map.value("error", "");
    expect_near_rect(rect_from_result_value(run.map["bounding_box_raw"]).value(), picture, 3);
    EXPECT_EQ(run.map["film_base"]["median"], 96.0);
}

// An inverted 35 mm strip as the camera frames it, 8 pixels to the millimetre: sprocket holes
// along both edges of the film, a frame of aspect 1.6 in the middle, film base between it and
// slivers of the next frames, and around the film either a light box (black once inverted) or a
// dark holder whose window shows a little of the neighbours (white once inverted).
struct StripCapture {
    cv::Mat image;
    cv::Rect frame;
};
StripCapture strip_capture(bool holder) {
    constexpr int mm = 8;
    const int W = 480, H = 320;
    const uchar light = 8, base = 96, holder_level = 235;
    cv::Mat img(H, W, CV_8UC3, cv::Scalar::all(holder ? holder_level : light));
    const int film_top = (H - 35 * mm) / 2, film_bottom = film_top + 35 * mm;
    img.rowRange(film_top, film_bottom).setTo(cv::Scalar::all(base));
    const cv::Rect frame(86, film_top + 11 * mm / 2, 307, 24 * mm);
    const auto paint = [&](const cv::Rect& r, int phase) {
        for (int y = r.y; y < r.br().y; ++y)
            for (int x = std::max(0, r.x); x < std::min(W, r.br().x); ++x) {
                const auto v = static_cast<uchar>(130 + (x * 7 + y * 3 + phase) % 90);
                img.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
            }
    };
    paint(frame, 0);
    paint(cv::Rect(frame.x - 2 * mm - 300, frame.y, 300, frame.height), 40);  // the frames on either side
    paint(cv::Rect(frame.br().x + 2 * mm, frame.y, 300, frame.height), 20);
    for (int x = 4; x < W; x += 38)
        for (const int y : {film_top + 2 * mm, film_bottom - 4 * mm})
            img(cv::Rect(x, y, 22, 16) & cv::Rect(0, 0, W, H)).setTo(cv::Scalar::all(light));
    if (holder) {
        const cv::Rect window(50, film_top + 5, 380, 35 * mm - 10);
        cv::Mat keep = img(window).clone();
        img.setTo(cv::Scalar::all(holder_level));
        keep.copyTo(img(window));
    }
    return {img, frame};
}

double overlap(const cv::Rect& a, const cv::Rect& b) {
    return static_cast<double>((a & b).area()) / static_cast<double>((a | b).area());
}

TEST(FrameNegative, FindsTheFrameOfAStripOnALightBoxAndInADarkHolder) {
    for (const bool holder : {false, true}) {
        SCOPED_TRACE(holder ? "dark holder" : "light box");
        const StripCapture strip = strip_capture(holder);
        const auto run = detect_frame_negative(strip.image, {}, DIAGNOSTIC);
        ASSERT_TRUE(run.result.has_value()) << run.map.value("error", "");
        const cv::Rect raw = rect_from_result_value(run.map["bounding_box_raw"]).value();  // before the margin
        EXPECT_GE(overlap(raw, strip.frame), 0.98) << raw << " vs " << strip.frame;
        EXPECT_EQ(run.map["film_base"]["median"], 96.0);
    }
}

TEST(FrameNegative, ExclusionDepthIsTheFirstRunOfDarkLines) {
    // 200 x 120 film base with some fully dark rows from the top (depth: 120 * 0.15 = 18 lines).
    struct Case {
        std::vector<int> dark_rows;
        int expected;
    };
    const Case cases[] = {
        {{}, 0},
        {{0}, 1},                                  // a dark edge line, then a bright one
        {{3, 4, 5, 6, 7, 8, 9, 10, 11}, 12},       // the run counts the bright lines before it
        {{0, 1, 2, 5, 6}, 3},                      // only the first run
        {{17}, 18},                                // the last line within the depth
        {{18}, 0},                                 // beyond the depth
    };
    FrameNegativeParams params;
    params.sprocket_percentile = 10;  // the dark rows stay below a tenth of the pixels
    for (const auto& c : cases) {
        cv::Mat img(120, 200, CV_8UC3, cv::Scalar(128, 128, 128));
        for (int y : c.dark_rows) img.row(y).setTo(cv::Scalar(0, 0, 0));
        const auto run = detect_frame_negative(img, params, DIAGNOSTIC);
        EXPECT_EQ(run.map["sprocket_exclusions"]["top"], c.expected) << ::testing::PrintToString(c.dark_rows);
        EXPECT_EQ(run.map["sprocket_exclusions"]["bottom"], 0);
    }

    // An image 10 pixels high scans one line from each edge.
    cv::Mat low(10, 100, CV_8UC3, cv::Scalar(128, 128, 128));
    low.rowRange(0, 2).setTo(cv::Scalar(0, 0, 0));
    params.sprocket_percentile = 30;
    EXPECT_EQ(detect_frame_negative(low, params, DIAGNOSTIC).map["sprocket_exclusions"]["top"], 1);
}

TEST(FrameNegative, SprocketHolesAreExcludedAndTheFrameFoundBeyondTheRebate) {
    // Holes 10 px wide every 40 px on rows 3-11 from the top and from the bottom; the picture
    // starts eight rows inside the rebate.
    cv::Mat img = negative(440, 300, {25, 20, 389, 259});
    for (int x = 0; x < 440; x += 40) {
        img(cv::Rect(x, 3, 10, 9)).setTo(cv::Scalar(0, 0, 0));
        img(cv::Rect(x, 288, 10, 9)).setTo(cv::Scalar(0, 0, 0));
    }
    const auto run = detect_frame_negative(img, {}, DIAGNOSTIC);
    ASSERT_TRUE(run.result.has_value()) << run.map.value("error", "");
    const auto& m = run.map;
    EXPECT_EQ(m["sprocket_exclusions"], ResultMap({{"top", 12}, {"bottom", 12}, {"left", 0}, {"right", 0}}));
    // An excluded edge lists the working region's edge first, in image coordinates; the frame
    // is found where the film base inside it ends.
    const ResultMap top_candidate = {{"pos", 12},
                                     {"strength", 100.0},
                                     {"gradient", 0.0},
                                     {"intensity", 0.0},
                                     {"is_gradient_peak", false},
                                     {"is_boundary_fallback", true},
                                     {"is_exclusion_edge", true}};
    EXPECT_EQ(m["boundary_candidates"]["top"][0], top_candidate);
    EXPECT_EQ(m["boundary_candidates"]["bottom"][0]["pos"], 300 - 12 - 1);
    EXPECT_EQ(m["refine_search_depth"]["vertical"], 13);  // 276 * 5 / 100
    EXPECT_EQ(m["film_base"]["median"], 40.0);
    EXPECT_NEAR(pos_of(m, "top"), 19, 1);
    EXPECT_NEAR(pos_of(m, "bottom"), 279, 1);
    expect_near_rect(*run.result, {26, 21, 386, 257}, 2);
}

TEST(FrameNegative, LeftExclusionPinsTheBoundaryUnlessRefined) {
    // Dark columns 0-39, then ten columns of uneven light (no film base to end the picture at),
    // then the picture from column 50.
    cv::Mat img = negative(400, 300, {50, 40, 300, 200});
    img.colRange(0, 40).setTo(cv::Scalar(0, 0, 0));
    cv::RNG rng(3);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 40; x < 50; ++x) {
            const auto v = static_cast<uchar>(rng.uniform(45, 110));
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
        }
    FrameNegativeParams params;
    params.sprocket_percentile = 15;
    params.aspect_tolerance = 0;  // no snapping: the boundaries stay where they were found

    params.refine_search_pct = 0;
    const auto pinned = detect_frame_negative(img, params, DIAGNOSTIC);
    ASSERT_TRUE(pinned.result.has_value());
    EXPECT_EQ(pinned.map["sprocket_exclusions"]["left"], 40);
    EXPECT_EQ(pinned.map["boundary_candidates"]["left"][0]["pos"], 40);
    EXPECT_EQ(pinned.map["boundary_candidates"]["left"][0]["is_exclusion_edge"], true);
    EXPECT_EQ(pos_of(pinned.map, "left"), 40);
    EXPECT_EQ(pinned.map["refined_boundaries"]["left"], false);
    EXPECT_EQ(pinned.map["refine_search_depth"], ResultMap({{"horizontal", 0}, {"vertical", 0}}));
    EXPECT_EQ(pinned.result->x, 42);

    params.refine_search_pct = 5;
    const auto refined = detect_frame_negative(img, params, DIAGNOSTIC);
    ASSERT_TRUE(refined.result.has_value());
    EXPECT_EQ(refined.map["boundary_candidates"]["left"][0]["pos"], 40);
    EXPECT_EQ(refined.map["refined_boundaries"]["left"], true);
    EXPECT_NEAR(pos_of(refined.map, "left"), 49, 1);

    // The picture: excluded band tinted red, candidate line green, refined boundary cyan.
    const cv::Mat& vis = refined.visualization;
    ASSERT_EQ(vis.size(), img.size());
    EXPECT_EQ(vis.at<cv::Vec3b>(150, 10), cv::Vec3b(0, 0, 54));
    EXPECT_EQ(vis.at<cv::Vec3b>(20, 40), cv::Vec3b(0, 200, 0));
    EXPECT_EQ(vis.at<cv::Vec3b>(20, pos_of(refined.map, "left")), cv::Vec3b(255, 255, 0));

    // With film base between the dark band and the picture the frame is found at the picture's
    // edge, refinement or not.
    img.colRange(40, 50).setTo(cv::Scalar(40, 40, 40));
    params.refine_search_pct = 0;
    const auto base = detect_frame_negative(img, params, DIAGNOSTIC);
    ASSERT_TRUE(base.result.has_value());
    EXPECT_NEAR(pos_of(base.map, "left"), 49, 1);
    EXPECT_EQ(base.map["refined_boundaries"]["left"], false);
}

TEST(FrameNegative, RefinementDepthFollowsTheWorkingRegion) {
    // At 5%, 59 pixels give a depth of 2 (no refinement), 60 pixels a depth of 3.
    for (const auto& [width, depth] : {std::pair{59, 2}, std::pair{60, 3}}) {
        const cv::Mat flat(200, width, CV_8UC3, cv::Scalar(60, 60, 60));
        EXPECT_EQ(detect_frame_negative(flat, {}, DIAGNOSTIC).map["refine_search_depth"]["horizontal"], depth);
    }
}

TEST(FrameNegative, SnapsToAStandardAspectOnlyOntoAnEdge) {
    // A 600 x 400 picture with a band of fog twelve rows high above and below it: found as
    // 600 x 424 (5.7% from 1.5), snapped onto the picture's own edges, twelve rows in.
    cv::Mat fogged = negative(700, 550, {50, 72, 600, 400});
    fogged(cv::Rect(50, 60, 600, 12)).setTo(cv::Scalar(150, 150, 150));
    fogged(cv::Rect(50, 472, 600, 12)).setTo(cv::Scalar(150, 150, 150));
    const auto snapped = detect_frame_negative(fogged, {}, DIAGNOSTIC);
    ASSERT_TRUE(snapped.result.has_value());
    const auto& m = snapped.map;
    EXPECT_NEAR(pos_of(m, "top"), 72, 1);
    EXPECT_NEAR(pos_of(m, "bottom"), 472, 1);
    const auto raw = rect_from_result_value(m["bounding_box_raw"]).value();
    EXPECT_NEAR(raw.width, 600, 1);
    EXPECT_EQ(raw.height, 400);
    EXPECT_NEAR(m["detected_aspect"].get<double>(), 1.5, 0.005);

    // Without those edges a 600 x 410 picture keeps its rows: snapping would cut five rows of
    // picture at each end.
    const auto plain = detect_frame_negative(negative(700, 520, {50, 55, 600, 410}), {}, DIAGNOSTIC);
    ASSERT_TRUE(plain.result.has_value());
    const auto plain_raw = rect_from_result_value(plain.map["bounding_box_raw"]).value();
    EXPECT_NEAR(plain_raw.height, 410, 1);
    EXPECT_NEAR(pos_of(plain.map, "top"), 55, 1);

    // 600 x 300 (aspect 2.0, a third away from 1.5) stays as found.
    const auto wide = detect_frame_negative(negative(700, 420, {50, 60, 600, 300}), {}, DIAGNOSTIC);
    ASSERT_TRUE(wide.result.has_value());
    EXPECT_NEAR(pos_of(wide.map, "top"), 60, 1);
    EXPECT_EQ(wide.map["scores"]["aspect"], 0.0);
}

// Dark bands of exactly 100, 99, 50 and 49 pixels around a flat region, so that the raw box is
// (100, 50, 800, 600) with refinement and snapping switched off.
cv::Mat banded_frame() {
    cv::Mat img(700, 1000, CV_8UC3, cv::Scalar(128, 128, 128));
    img.rowRange(0, 50).setTo(cv::Scalar(0, 0, 0));
    img.rowRange(651, 700).setTo(cv::Scalar(0, 0, 0));
    for (int y = 50; y < 651; ++y) {
        if (y % 10 < 2) img(cv::Rect(0, y, 100, 1)).setTo(cv::Scalar(0, 0, 0));  // a fifth of the rows
        if (y % 10 == 5 || y % 10 == 6) img(cv::Rect(901, y, 99, 1)).setTo(cv::Scalar(0, 0, 0));
    }
    return img;
}

TEST(FrameNegative, MarginAndShrinkPullTheRawBoxIn) {
    FrameNegativeParams params;
    params.sprocket_percentile = 30;
    params.refine_search_pct = 0;
    params.aspect_tolerance = 0;
    params.margin = 2;
    params.shrink_percent = 4;
    const cv::Mat img = banded_frame();
    const auto run = detect_frame_negative(img, params, DIAGNOSTIC);
    ASSERT_TRUE(run.result.has_value()) << run.map.value("error", "");
    EXPECT_EQ(run.map["sprocket_exclusions"], ResultMap({{"top", 50}, {"bottom", 49}, {"left", 100}, {"right", 99}}));
    EXPECT_EQ(run.map["bounding_box_raw"], ResultMap::array({100, 50, 800, 600}));
    // x1 = 102 + trunc(796 * 4 / 200) = 117, y1 = 52 + trunc(596 * 4 / 200) = 63.
    EXPECT_EQ(*run.result, cv::Rect(117, 63, 766, 574));

    params.margin = 400;
    const auto empty = detect_frame_negative(img, params, DIAGNOSTIC);
    EXPECT_FALSE(empty.result.has_value());
    EXPECT_EQ(empty.map["error"], "Final rectangle has zero dimensions");
    const auto keys = keys_of(empty.map);
    EXPECT_EQ(keys[keys.size() - 2], "bounding_box_raw");
    EXPECT_FALSE(detect_frame_negative(img, params).has_value());
}

TEST(FrameNegative, DegenerateInput) {
    // A one-pixel-wide strip has no width between its left and right boundaries.
    const cv::Mat strip(50, 1, CV_8UC3, cv::Scalar(90, 90, 90));
    const auto run = detect_frame_negative(strip, {}, DIAGNOSTIC);
    EXPECT_FALSE(run.result.has_value());
    EXPECT_EQ(run.map["error"], "Invalid rectangle dimensions after refinement");
    const auto keys = keys_of(run.map);
    EXPECT_EQ(keys[keys.size() - 2], "refine_search_depth");
    EXPECT_EQ(run.visualization.size(), strip.size());
    EXPECT_EQ(run.visualization.type(), CV_8UC3);

    EXPECT_THROW(detect_frame_negative(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(detect_frame_negative(cv::Mat(40, 40, CV_16UC3, cv::Scalar(0, 0, 0))), std::invalid_argument);
}

}  // namespace
}  // namespace framory
