/*
 * Runs border detection on drawn slides whose border colour and picture rectangle are known, so
 * the crop can be predicted to the pixel. The plain call yields an optional rectangle; the call
 * with DIAGNOSTIC yields the same rectangle together with a map of intermediate values and a
 * visualisation. The tests follow the steps in that order: corner samples, border colour, content
 * mask, contours, then margin and shrink. Failing inputs are chosen so that each stops at a
 * different step, which the last keys of the map reveal.
 */
#include "utils/border_crop.h"

#include "detector_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace framory {
namespace {

using test::keys_of;

const cv::Vec3b BORDER(10, 40, 70);  // B, G, R

// A slide capture: a textured picture on a border of one colour.
cv::Mat slide(int w, int h, const cv::Rect& picture) {
    // The picture stays far from the border colour in all three channels: blue is 150 to 199
    // against 10, green 161 to 200 against 40, red 120 against 70. Thresholding can therefore
    // separate the two without stray pixels.
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(BORDER[0], BORDER[1], BORDER[2]));
    for (int y = picture.y; y < picture.y + picture.height; ++y)
        for (int x = picture.x; x < picture.x + picture.width; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(150 + x % 50), static_cast<uchar>(200 - y % 40), 120);
    return img;
}

TEST(BorderCrop, FindsThePictureThenAppliesMarginAndShrink) {
    struct Case {
        cv::Size image;
        cv::Rect picture;
        int margin, shrink;
        cv::Rect expected;
    };
    // The margin comes off first and the shrink is a percentage of what remains, half of it per
    // side. In the fourth case 150 x 100 becomes 146 x 96, then 2.92 and 1.92 round to 3 and 2,
    // giving x = 42 + 3 and width = 146 - 6.
    const Case cases[] = {
        {{240, 180}, {40, 30, 150, 100}, 2, 0, {42, 32, 146, 96}},
        {{240, 180}, {40, 30, 150, 100}, 0, 0, {40, 30, 150, 100}},
        // 500 x 300 after the margin, shrink 4: each side in by 10 and 6 pixels.
        {{560, 360}, {28, 28, 504, 304}, 2, 4, {40, 36, 480, 288}},
        // Halves round to even: dx = 146 * 4 / 200 = 2.92, dy = 1.92.
        {{240, 180}, {40, 30, 150, 100}, 2, 4, {45, 34, 140, 92}},
        // A box three pixels wide with margin 2 collapses to its third column, never inverts.
        {{120, 100}, {50, 20, 3, 60}, 2, 0, {52, 22, 1, 56}},
    };
    for (const auto& c : cases) {
        BorderCropParams params;
        params.margin = c.margin;
        params.shrink_percent = c.shrink;
        const auto crop = detect_border_crop(slide(c.image.width, c.image.height, c.picture), params);
        // The assertion has to stop the test here, because the next line dereferences the
        // optional.
        ASSERT_TRUE(crop.has_value()) << c.picture;
        EXPECT_EQ(*crop, c.expected) << c.picture << " margin " << c.margin << " shrink " << c.shrink;
    }
}

TEST(BorderCrop, DiagnosticMapHoldsEveryStepInOrder) {
    cv::Mat img = slide(240, 180, {40, 30, 150, 100});
    img(cv::Rect(2, 2, 10, 10)).setTo(cv::Scalar(255, 255, 255));  // dust in the top-left corner square
    BorderCropParams params;
    params.shrink_percent = 4;
    const auto run = detect_border_crop(img, params, DIAGNOSTIC);
    ASSERT_TRUE(run.result.has_value());
    // Collecting diagnostics must not change the crop itself.
    EXPECT_EQ(*run.result, detect_border_crop(img, params).value());

    const std::vector<std::string> expected_keys{
        "image_size", "perimeter_sample_width", "color_threshold", "margin", "shrink_percent",
        "min_contour_area_pct", "method", "sample_regions", "corner_sample_count", "filtered_sample_count",
        "outlier_bounds", "outlier_rejection", "perimeter_sample_count", "border_color_bgr", "border_color_rgb",
        "distance_min", "distance_max", "distance_mean", "distance_std", "content_mask", "contour_count",
        "min_area_threshold", "contour_areas", "all_contours", "largest_contour", "largest_contour_area",
        "bounding_box_raw", "margin_applied", "bounding_box_after_margin", "shrink_applied", "bounding_box_final"};
    // Compared as a vector, so a key that is added, missing or moved fails the test.
    EXPECT_EQ(keys_of(run.map), expected_keys);

    const auto& m = run.map;
    EXPECT_EQ(m["image_size"], ResultMap::array({240, 180}));
    EXPECT_EQ(m["method"], "color");
    // Corner squares of 30 (3 x 10), edge strips of 5.
    EXPECT_EQ(m["sample_regions"][1], ResultMap::array({210, 0, 30, 30}));
    EXPECT_EQ(m["sample_regions"][5], ResultMap::array({30, 175, 180, 5}));
    // Four corner squares of 30 x 30 pixels; the 10 x 10 dust patch lies wholly inside one of them
    // and takes away 100.
    EXPECT_EQ(m["corner_sample_count"], 3600);
    EXPECT_EQ(m["filtered_sample_count"], 3500);  // the dust is an outlier
    EXPECT_EQ(m["outlier_rejection"], "kept 3500/3600");
    // Corner samples that survive the filter weigh three times as much as edge samples: 10500 +
    // 1800 + 1200 = 13500.
    EXPECT_EQ(m["perimeter_sample_count"], 3 * 3500 + 2 * 180 * 5 + 2 * 120 * 5);
    EXPECT_EQ(m["border_color_bgr"], ResultMap::array({10, 40, 70}));
    EXPECT_EQ(m["border_color_rgb"], ResultMap::array({70, 40, 10}));
    EXPECT_EQ(m["distance_min"], 0.0);
    EXPECT_EQ(m["contour_count"], 2);  // the picture and the dust
    // OpenCV measures a contour through the centres of its boundary pixels, so a picture 150 x 100
    // pixels large has an area of 149 x 99 = 14751.
    EXPECT_EQ(m["contour_areas"][0], 149.0 * 99.0);
    EXPECT_EQ(m["bounding_box_raw"], ResultMap::array({40, 30, 150, 100}));
    EXPECT_EQ(m["bounding_box_after_margin"], ResultMap::array({42, 32, 146, 96}));
    EXPECT_EQ(m["shrink_applied"], 4);
    EXPECT_EQ(m["bounding_box_final"], ResultMap::array({45, 34, 140, 92}));

    const cv::Mat mask = image_from_result_value(m["content_mask"]);
    ASSERT_EQ(mask.size(), img.size());
    // The mask counts pixels, not contour area, and still contains the dust: 15000 + 100.
    EXPECT_EQ(cv::countNonZero(mask), 150 * 100 + 10 * 10);

    // The visualisation: swatch in the border colour, crop outline in green.
    ASSERT_EQ(run.visualization.size(), img.size());
    EXPECT_EQ(run.visualization.at<cv::Vec3b>(25, 25), BORDER);
    // The row comes first in at(): row 34 is the top of the final crop and column 115 lies halfway
    // along its 140 pixels.
    EXPECT_EQ(run.visualization.at<cv::Vec3b>(34, 45 + 70), cv::Vec3b(0, 255, 0));
}

TEST(BorderCrop, FailedRunsReportTheirErrorWithPartialMapAndPicture) {
    struct Case {
        const char* name;
        cv::Mat image;
        BorderCropParams params;
        std::string error;
        // The last key written before the run gave up, which tells how far it got.
        std::string key_before_error;
    };
    BorderCropParams no_samples;
    // With a sample width of zero the regions are still recorded, but they yield no pixels.
    no_samples.perimeter_sample_width = 0;
    BorderCropParams min_area_1pct;  // 1% of 100 x 100 = 100 px, exactly the square's area
    min_area_1pct.min_contour_area_pct = 1.0;
    const cv::Mat uniform(20, 100, CV_8UC3, cv::Scalar(90, 90, 90));  // 20 high: just large enough
    // A picture running to every edge (framed tight): no colour takes most of the perimeter.
    cv::Mat edge_to_edge(120, 160, CV_8UC3);
    // Blue rises from left to right and green from top to bottom, so the four corners have four
    // different colours and no single one can stand for the border.
    for (int y = 0; y < edge_to_edge.rows; ++y)
        for (int x = 0; x < edge_to_edge.cols; ++x)
            edge_to_edge.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / 159), static_cast<uchar>(y * 255 / 119), 128);
    // The last case uses a square of 11 x 11 pixels, whose contour area is 10 x 10 = 100. That
    // equals the minimum, and equality is not enough.
    const Case cases[] = {
        {"19 high", cv::Mat(19, 100, CV_8UC3, cv::Scalar(90, 90, 90)), {}, "Image too small for border detection",
         "method"},
        {"uniform", uniform, {}, "No contours found after thresholding", "contour_count"},
        {"picture to every edge", edge_to_edge, {}, "No border of one colour around the picture", "border_color_rgb"},
        {"no corner pixels", slide(100, 100, {40, 40, 20, 20}), no_samples, "Could not gather corner samples",
         "sample_regions"},
        {"area equal to the minimum", slide(100, 100, {40, 40, 11, 11}), min_area_1pct,
         "No contours larger than 100 px\u00b2 (min threshold)", "all_contours"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(detect_border_crop(c.image, c.params).has_value()) << c.name;
        const auto run = detect_border_crop(c.image, c.params, DIAGNOSTIC);
        EXPECT_FALSE(run.result.has_value()) << c.name;
        // The default of an empty string turns a missing error key into a failed comparison
        // instead of an exception.
        EXPECT_EQ(run.map.value("error", ""), c.error) << c.name;
        const auto keys = keys_of(run.map);
        // Guards the index below: the size is unsigned, so subtracting 2 from a smaller one would
        // wrap around.
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(keys.back(), "error") << c.name;
        EXPECT_EQ(keys[keys.size() - 2], c.key_before_error) << c.name;
        EXPECT_EQ(run.visualization.size(), c.image.size()) << c.name;
    }

    // Nothing was reached before the size check: the picture is the input; the uniform run
    // got as far as its overlays.
    const auto too_small = detect_border_crop(cases[0].image, {}, DIAGNOSTIC);
    // NORM_INF is the largest difference in one channel of one pixel, so zero means the two
    // pictures are identical.
    EXPECT_EQ(cv::norm(too_small.visualization, cases[0].image, cv::NORM_INF), 0.0);
    const auto flat = detect_border_crop(uniform, {}, DIAGNOSTIC);
    EXPECT_GT(cv::norm(flat.visualization, uniform, cv::NORM_INF), 0.0);

    // One square pixel more than the minimum is accepted.
    BorderCropParams just_below = min_area_1pct;
    // 0.99% of 10000 pixels is 99, and the same square with its area of 100 now lies above it.
    just_below.min_contour_area_pct = 0.99;
    EXPECT_TRUE(detect_border_crop(slide(100, 100, {40, 40, 11, 11}), just_below).has_value());
}

TEST(BorderCrop, RejectsImagesWithoutThreeChannels) {
    // A wrong channel count is an error of the caller and throws in both call forms, unlike a
    // border that cannot be found, which gives an empty result.
    EXPECT_THROW(detect_border_crop(cv::Mat(60, 60, CV_8UC1, cv::Scalar(0))), std::invalid_argument);
    EXPECT_THROW(detect_border_crop(cv::Mat(60, 60, CV_8UC4, cv::Scalar(0)), {}, DIAGNOSTIC),
                 std::invalid_argument);
}

}  // namespace
}  // namespace framory
