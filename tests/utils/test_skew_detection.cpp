#include "utils/skew_detection.h"

#include "core/logging_config.h"

#include "detector_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace framory {
namespace {

using test::keys_of;

// Fills a bright rectangle turned by `degrees` (clockwise on screen when positive) about its centre.
void fill_turned_rect(cv::Mat& img, cv::Point2f centre, cv::Size2f size, double degrees) {
    const cv::RotatedRect box(centre, size, static_cast<float>(degrees));
    cv::Point2f corners[4];
    box.points(corners);
    constexpr int shift = 8;  // corners in 1/256 pixel, so that the edges keep the exact tilt
    std::vector<cv::Point> poly;
    for (const auto& c : corners) poly.emplace_back(cvRound(c.x * (1 << shift)), cvRound(c.y * (1 << shift)));
    cv::fillConvexPoly(img, poly, cv::Scalar(220, 220, 220), cv::LINE_AA, shift);
}

// A 440 x 300 frame turned by `degrees` in the middle of a dark 640 x 480 capture.
cv::Mat turned_frame(double degrees) {
    cv::Mat img(480, 640, CV_8UC3, cv::Scalar(30, 30, 30));
    fill_turned_rect(img, {320, 240}, {440, 300}, degrees);
    return img;
}

TEST(SkewDetection, RecoversTheTiltOfATurnedFrame) {
    const std::optional<cv::Rect> no_crop;
    const std::optional<cv::Rect> crop = cv::Rect(100, 90, 440, 300);
    for (double degrees : {2.0, -2.0, 0.0}) {
        const cv::Mat img = turned_frame(degrees);
        for (const auto& c : {no_crop, crop}) {
            const auto angle = detect_skew_angle(img, c);
            ASSERT_TRUE(angle.has_value()) << degrees << (c ? " with crop" : "");
            EXPECT_NEAR(*angle, degrees, 0.1) << (c ? "with crop" : "whole image");
        }
        SkewParams every_line;
        every_line.use_outermost_only = false;
        EXPECT_NEAR(detect_skew_angle(img, no_crop, every_line).value_or(99), degrees, 0.1);
    }
}

TEST(SkewDetection, MeasuresTiltsBetweenWholeDegrees) {
    // Tilts half-way between whole degrees and up to the largest deskew, with no crop, with the
    // frame as crop and with the crop auto-crop draws around a turned frame (its bounding box).
    struct Case {
        double degrees;
        const char* crop;
    };
    const Case cases[] = {{0.5, "none"}, {-0.5, "frame"}, {1.3, "none"}, {-2.6, "bounds"}, {3.5, "bounds"},
                          {4.8, "bounds"}, {-5.0, "none"}};
    for (const auto& c : cases) {
        const cv::Mat img = turned_frame(c.degrees);
        std::optional<cv::Rect> crop;
        if (std::string(c.crop) == "frame") crop = cv::Rect(100, 90, 440, 300);
        if (std::string(c.crop) == "bounds") crop = cv::RotatedRect({320, 240}, {440, 300}, c.degrees).boundingRect();
        const auto angle = detect_skew_angle(img, crop);
        ASSERT_TRUE(angle.has_value()) << c.degrees << " crop " << c.crop;
        EXPECT_NEAR(*angle, c.degrees, 0.05) << "crop " << c.crop;
    }
}

TEST(SkewDetection, DiagnosticMapOfASuccessfulRun) {
    const cv::Mat img = turned_frame(2.0);
    SkewParams params;
    params.max_line_gap = std::nullopt;  // automatic: max(10, 480 / 40)
    const auto run = detect_skew_angle(img, std::nullopt, params, DIAGNOSTIC);
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(run.result, detect_skew_angle(img, std::nullopt, params));
    const std::vector<std::string> expected_keys{
        "total_lines", "accepted_lines", "rejected_lines", "horizontal_candidates", "vertical_candidates",
        "outermost_count", "outliers_removed", "angle_mean", "angle_std", "angle_min", "angle_max",
        "weighted_angle", "min_line_length", "max_line_gap", "use_outermost_only"};
    EXPECT_EQ(keys_of(run.map), expected_keys);
    const auto& m = run.map;
    EXPECT_EQ(m["outermost_count"], 4);
    EXPECT_EQ(m["accepted_lines"], 4);
    EXPECT_EQ(m["min_line_length"], 80);  // max(80, 480 / 6)
    EXPECT_EQ(m["max_line_gap"], 12);
    EXPECT_EQ(m["use_outermost_only"], true);
    EXPECT_GE(m["total_lines"].get<int>(), m["accepted_lines"].get<int>() + m["rejected_lines"].get<int>());
    EXPECT_NEAR(m["weighted_angle"].get<double>(), *run.result, 0.005);
    EXPECT_EQ(run.visualization.size(), img.size());

    // With a crop the picture covers only the search area: the crop widened by 51 and 50 pixels.
    const auto cropped = detect_skew_angle(img, cv::Rect(100, 90, 440, 300), {}, DIAGNOSTIC);
    EXPECT_EQ(cropped.visualization.size(), cv::Size(440 + 2 * 51, 300 + 2 * 50));
}

TEST(SkewDetection, TheZoneDecidesWhichLinesCount) {
    // One bright bar across the middle of the picture, turned by 1 degree.
    cv::Mat img(300, 400, CV_8UC3, cv::Scalar(30, 30, 30));
    fill_turned_rect(img, {200, 150}, {360, 12}, 1.0);

    SkewParams params;
    params.use_outermost_only = false;
    EXPECT_NEAR(detect_skew_angle(img, std::nullopt, params).value_or(99), 1.0, 0.2);  // zone 0.5: nearly all
    params.border_percent = 0.12;  // only within 12% of a side
    const auto run = detect_skew_angle(img, std::nullopt, params, DIAGNOSTIC);
    EXPECT_FALSE(run.result.has_value());
    EXPECT_EQ(run.map["error"], "No lines within angle threshold");
    EXPECT_EQ(keys_of(run.map), (std::vector<std::string>{"error", "total_lines", "rejected_lines",
                                                          "min_line_length", "max_line_gap"}));
    EXPECT_EQ(run.map["rejected_lines"], run.map["total_lines"]);
    EXPECT_EQ(run.visualization.size(), img.size());
}

TEST(SkewDetection, FailuresInDiagnosticMode) {
    // Too small a search area, with or without a crop.
    const cv::Mat narrow(300, 40, CV_8UC3, cv::Scalar(30, 30, 30));
    for (const auto& crop : {std::optional<cv::Rect>{}, std::optional<cv::Rect>{cv::Rect(0, 0, 40, 100)}}) {
        EXPECT_FALSE(detect_skew_angle(narrow, crop).has_value());
        const auto run = detect_skew_angle(narrow, crop, {}, DIAGNOSTIC);
        EXPECT_EQ(run.map, ResultMap({{"error", "ROI too small"}}));
        EXPECT_TRUE(run.visualization.empty());
    }

    // No edges at all: the edge image is the picture.
    const cv::Mat flat(200, 200, CV_8UC3, cv::Scalar(90, 90, 90));
    const auto none = detect_skew_angle(flat, std::nullopt, {}, DIAGNOSTIC);
    EXPECT_FALSE(none.result.has_value());
    EXPECT_EQ(none.map, ResultMap({{"error", "No lines detected"}, {"total_lines", 0}}));
    ASSERT_EQ(none.visualization.size(), flat.size());
    EXPECT_EQ(none.visualization.type(), CV_8UC3);
    EXPECT_EQ(cv::countNonZero(none.visualization.reshape(1)), 0);

    // A frame turned beyond the angle limit: every line is rejected.
    const auto steep = detect_skew_angle(turned_frame(10.0), std::nullopt, {}, DIAGNOSTIC);
    EXPECT_FALSE(steep.result.has_value());
    EXPECT_EQ(steep.map["error"], "No lines within angle threshold");
    EXPECT_FALSE(steep.visualization.empty());

    // An error raised on the way is logged and reported, never thrown.
    const cv::Mat deep(200, 200, CV_16UC3, cv::Scalar(0, 0, 0));
    ScopedLogCapture capture;
    const auto failed = detect_skew_angle(deep, std::nullopt, {}, DIAGNOSTIC);
    EXPECT_FALSE(failed.result.has_value());
    EXPECT_TRUE(failed.visualization.empty());
    ASSERT_EQ(keys_of(failed.map), std::vector<std::string>{"error"});
    EXPECT_FALSE(failed.map["error"].get<std::string>().empty());
    EXPECT_FALSE(detect_skew_angle(deep).has_value());
    EXPECT_EQ(capture.count("Error during skew detection: ", LogLevel::WARNING), 2);
}

std::function<bool(double, double)> everywhere() {
    return [](double, double) { return true; };
}

TEST(SkewLineSelection, TiltOfOneSegmentInEitherDirection) {
    struct Case {
        cv::Vec4i segment;
        double tilt;
    };
    const Case cases[] = {
        {{0, 0, 100, 2}, 1.15},     // near-horizontal, left to right
        {{100, 2, 0, 0}, 1.15},     // the same traced right to left
        {{50, 0, 48, 100}, 1.15},   // near-vertical (angle 91.15)
        {{48, 100, 50, 0}, 1.15},   // the same traced upwards
        {{0, 2, 100, 0}, -1.15},
        {{0, 0, 1169, 1}, 0.0},     // weighted tilt 0.049: below 0.05 is level
        {{0, 0, 1123, 1}, 0.05},    // 0.051
        {{0, 1, 1123, 0}, -0.05},
    };
    for (const auto& c : cases) {
        const auto sel = _select_skew_lines({c.segment}, everywhere(), 4.0, true);
        ASSERT_TRUE(sel.angle.has_value()) << c.segment;
        EXPECT_DOUBLE_EQ(*sel.angle, c.tilt) << c.segment;
        EXPECT_EQ(sel.angle_std, 0.0);
    }
    // Shorter than 10 pixels: ignored, neither accepted nor rejected.
    const auto tiny = _select_skew_lines({{0, 0, 9, 0}}, everywhere(), 4.0, true);
    EXPECT_FALSE(tiny.angle.has_value());
    EXPECT_TRUE(tiny.rejected.empty());
    // The angle limit is inclusive.
    const auto limit = _select_skew_lines({{0, 0, 100, 2}}, everywhere(), 1.1, true);
    EXPECT_FALSE(limit.angle.has_value());
    EXPECT_EQ(limit.rejected.size(), 1u);
}

TEST(SkewLineSelection, MeasuredTiltsReplaceTheEndPoints) {
    // End points say 1.15 degrees; the edge pixels said 0.73. A segment that is no straight
    // edge (NaN) is rejected, and a line 0.5 degrees off the others is an outlier.
    const std::vector<cv::Vec4i> frame{
        {0, 0, 100, 2}, {0, 90, 100, 92}, {0, 50, 100, 52}, {10, 0, 8, 100}, {90, 0, 88, 100}};
    const auto sel = _select_skew_lines(frame, everywhere(), 4.0, true, {0.73, 0.75, NAN, 0.74, 1.25});
    EXPECT_EQ(sel.rejected.size(), 2u);  // the texture line and the outlier
    EXPECT_EQ(sel.outliers_removed, 1);
    ASSERT_TRUE(sel.angle.has_value());
    EXPECT_DOUBLE_EQ(*sel.angle, 0.74);
}

TEST(SkewLineSelection, OutermostLinesAndOutliers) {
    // Tilts: top 0.516, bottom 0.573, left 0.401, right 2.977 (atan of 9, 10, 7 and 52 per 1000).
    const std::vector<cv::Vec4i> frame{
        {0, 500, 1000, 509},      // a middle line: not outermost
        {0, 0, 1000, 9},          // top
        {0, 900, 1000, 910},      // bottom
        {10, 0, 3, 1000},         // left
        {990, 0, 938, 1000},      // right, the outlier
    };
    const auto sel = _select_skew_lines(frame, everywhere(), 4.0, true);
    EXPECT_EQ(sel.horizontal_candidates, 3);
    EXPECT_EQ(sel.vertical_candidates, 2);
    EXPECT_EQ(sel.outermost_count, 4);
    EXPECT_EQ(sel.outliers_removed, 1);
    EXPECT_EQ(sel.accepted.size(), 3u);
    EXPECT_EQ(sel.rejected.size(), 2u);  // the middle line and the outlier
    EXPECT_EQ(sel.angle, 0.5);           // weighted mean of the other three: 0.4966
    EXPECT_NEAR(sel.angle_max, 0.573, 0.001);

    // Three outermost lines of 0.17, 1.78 and 3.49 degrees: only one within 1.0 of the median,
    // so all three are used.
    const std::vector<cv::Vec4i> spread{{0, 0, 1000, 3}, {0, 900, 1000, 931}, {10, 0, -51, 1000}};
    const auto all = _select_skew_lines(spread, everywhere(), 4.0, true);
    EXPECT_EQ(all.outliers_removed, 0);
    EXPECT_EQ(all.accepted.size(), 3u);
    EXPECT_EQ(all.angle, 1.81);

    // Without the outermost rule every candidate counts and nothing is outermost.
    const auto every = _select_skew_lines(frame, everywhere(), 4.0, false);
    EXPECT_EQ(every.accepted.size(), 5u);
    EXPECT_EQ(every.outermost_count, 0);
    EXPECT_EQ(every.outliers_removed, 0);

    // Lines outside the zone are rejected before any selection.
    const auto zoned = _select_skew_lines(frame, [](double, double my) { return my < 100; }, 4.0, true);
    EXPECT_EQ(zoned.accepted.size(), 1u);
    EXPECT_EQ(zoned.rejected.size(), 4u);
}

}  // namespace
}  // namespace framory
