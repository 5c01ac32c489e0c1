/*
 * Checks that rectangles and pixels move together under turns and mirrors, and that rectangle
 * scaling rounds as expected. The main method paints a white rectangle on black, transforms the
 * picture, and compares where the white lands with what the rectangle arithmetic predicts, so two
 * independent routes must meet. The picture size and rectangle are constants shared by the
 * transformation tests, and one helper lists the transformations they loop over. Scaling is
 * checked apart from this, on a table of plain integers.
 */
#include "utils/crop_utils.h"
#include "utils/image_transformation.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace framory {
namespace {

// Unequal sides and an off-centre rectangle give the eight possible turn and mirror results eight
// different rectangles, so a swapped axis or a mirror about the wrong edge cannot pass by luck.
const cv::Size ORIGINAL(600, 400);
const cv::Rect RECT(10, 20, 100, 50);

// Every quarter turn (and -90) with every mirror combination.
std::vector<ImageTransformation> all_transformations() {
    // Five rotations times four mirror settings give 20 entries; -90 and 270 turn the same way, so
    // some entries have equal results.
    std::vector<ImageTransformation> out;
    for (const int rotation : {0, 90, 180, 270, -90}) {
        for (const bool h : {false, true}) {
            for (const bool v : {false, true}) out.emplace_back(rotation, h, v);
        }
    }
    return out;
}

std::string describe(const ImageTransformation& t) {
    return "rotation " + std::to_string(t.rotation) + (t.flip_h ? " flip_h" : "") + (t.flip_v ? " flip_v" : "");
}

// A picture of `size` whose pixels inside `rect` are 255 and 0 elsewhere.
cv::Mat marked(cv::Size size, const cv::Rect& rect) {
    cv::Mat image(size, CV_8UC3, cv::Scalar::all(0));
    image(rect).setTo(cv::Scalar::all(255));
    return image;
}

// One channel is enough because marked() paints the three alike; boundingRect then gives the
// smallest box round the non-zero pixels.
cv::Rect marked_area(const cv::Mat& image) {
    cv::Mat grey;
    cv::extractChannel(image, grey, 0);
    return cv::boundingRect(grey);
}

TEST(ImageTransformation, TransformRectExamples) {
    // A turn by 90 makes the picture 400 wide, so x = 400 - 20 - 50 = 330, y = 10 and the sides
    // swap. For 270, x = 20 and y = 600 - 10 - 100 = 490.
    const std::pair<ImageTransformation, cv::Rect> cases[] = {
        {ImageTransformation(90), {330, 10, 50, 100}},
        {ImageTransformation(270), {20, 490, 50, 100}},
        {ImageTransformation(-90), {20, 490, 50, 100}},
        {ImageTransformation(180), {490, 330, 100, 50}},
        {ImageTransformation(0, true), {490, 20, 100, 50}},
        {ImageTransformation(0, false, true), {10, 330, 100, 50}},
        {ImageTransformation(45, true), {490, 20, 100, 50}},  // 45 rotates nothing
        {ImageTransformation(), RECT},
    };
    for (const auto& [t, expected] : cases) EXPECT_EQ(t.transform_rect(RECT, ORIGINAL), expected) << describe(t);
}

// The rectangle mapping and the pixel transformation agree, and the inverse undoes the mapping.
TEST(ImageTransformation, RectMappingFollowsThePixelsAndRoundTrips) {
    const cv::Mat image = marked(ORIGINAL, RECT);
    for (const ImageTransformation& t : all_transformations()) {
        const cv::Mat turned = t.apply(image);
        EXPECT_EQ(turned.size(), t.get_transformed_dimensions(ORIGINAL)) << describe(t);
        const cv::Rect mapped = t.transform_rect(RECT, ORIGINAL);
        EXPECT_EQ(mapped, marked_area(turned)) << describe(t);
        EXPECT_EQ(t.inverse_transform_rect(mapped, ORIGINAL), RECT) << describe(t);
    }
}

TEST(ImageTransformation, IdentityMinusNinetyAndOddAngles) {
    const cv::Mat image = marked(ORIGINAL, RECT);
    // Equal data pointers mean the identity hands back the same buffer, so writing into the result
    // would also change the source.
    EXPECT_EQ(ImageTransformation().apply(image).data, image.data);
    EXPECT_EQ(cv::norm(ImageTransformation(-90, true).apply(image), ImageTransformation(270, true).apply(image), cv::NORM_INF), 0);
    EXPECT_EQ(ImageTransformation(-90).get_transformed_dimensions(600, 400), cv::Size(400, 600));
    const ImageTransformation odd(45);
    const cv::Mat same = odd.apply(image);
    EXPECT_NE(same.data, image.data);  // not the identity: a copy, but unturned
    EXPECT_EQ(cv::norm(same, image, cv::NORM_INF), 0);
    EXPECT_EQ(odd.get_transformed_dimensions(600, 400), cv::Size(600, 400));
    EXPECT_EQ(odd.inverse_transform_rect(RECT, ORIGINAL), RECT);
}

// Moving a crop from one transformation to another keeps it on the same content, mirrors
// included (where composing only the change would turn the wrong way).
TEST(CropUtils, RemapKeepsTheRectangleOnTheSameContent) {
    const cv::Mat image = marked(ORIGINAL, RECT);
    const std::vector<ImageTransformation> transformations = all_transformations();
    std::vector<cv::Rect> content;  // where the marked pixels are under each transformation
    // The expected places are measured from transformed pixels, not from transform_rect, so the
    // remapping is not checked against its own arithmetic.
    for (const ImageTransformation& t : transformations) content.push_back(marked_area(t.apply(image)));
    for (std::size_t i = 0; i < transformations.size(); ++i) {
        for (std::size_t j = 0; j < transformations.size(); ++j) {
            const cv::Rect remapped = remap_rect_between_transforms(content[i], transformations[i], transformations[j], ORIGINAL);
            EXPECT_EQ(remapped, content[j]) << describe(transformations[i]) << " -> " << describe(transformations[j]);
        }
    }
    const ImageTransformation a(90, true), b(180, true);
    EXPECT_EQ(b.inverse_transform_rect(remap_rect_between_transforms(a.transform_rect(RECT, ORIGINAL), a, b, ORIGINAL), ORIGINAL), RECT);
}

TEST(CropUtils, ScaleRectRoundsHalvesToEven) {
    struct Case {
        // Order of the arguments: x, y, width, height, then source width and height, then target
        // width and height.
        std::array<int, 8> args;
        cv::Rect expected;
    };
    // In the last row the factors are 1.001 and 0.999: 333 becomes 333.333 and 332.667, and both
    // round to 333.
    const Case cases[] = {
        {{3, 5, 3, 5, 100, 100, 50, 50}, {2, 2, 2, 2}},           // 1.5 -> 2, 2.5 -> 2
        {{7, 9, 11, 13, 100, 100, 50, 50}, {4, 4, 6, 6}},         // 3.5 -> 4, 4.5 -> 4, 5.5 -> 6, 6.5 -> 6
        {{10, 20, 30, 40, 600, 400, 1200, 200}, {20, 10, 60, 20}},  // axes scale independently
        {{10, 20, 30, 40, 0, 400, 1200, 200}, {10, 20, 30, 40}},   // no source width: unchanged
        {{10, 20, 30, 40, 600, -1, 1200, 200}, {10, 20, 30, 40}},
        {{100, 100, 333, 333, 1000, 1000, 1001, 999}, {100, 100, 333, 333}},
    };
    for (const auto& [a, expected] : cases) {
        EXPECT_EQ(scale_rect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), expected) << a[0] << "," << a[1];
    }
}

}  // namespace
}  // namespace framory
