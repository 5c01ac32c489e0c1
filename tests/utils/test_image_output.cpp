/*
 * Checks the helpers that prepare pictures for output: size calculation, shrinking, sharpening,
 * conversion to QImage and thumbnails. The sharpening tests rebuild the expected picture with
 * plain OpenCV calls and compare it with the helper's result, while the others use small pictures
 * whose pixels can be worked out by hand. Shared buffers are told from copies by comparing data
 * pointers or by overwriting the source.
 */
#include "utils/image_utils.h"
#include "utils/row_bands.h"

#include <QImage>
#include <QSize>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace framory {
namespace {

TEST(ImageOutput, ResizedDimensionsTruncateAndNeverDropBelowOne) {
    // Each row is {width, height, longest side allowed}. For 6000 x 4000 the scale is 1600 / 6000,
    // so the height is 1066.67, truncated to 1066.
    const std::pair<std::array<int, 3>, cv::Size> cases[] = {
        {{6000, 4000, 1600}, {1600, 1066}},
        {{2156, 1000, 1600}, {1599, 742}},  // the longer side may come out one below
        {{4000, 6000, 1600}, {1066, 1600}},
        {{1000, 800, 1600}, {1000, 800}},
        {{1600, 1600, 1600}, {1600, 1600}},
        {{100000, 10, 1000}, {1000, 1}},    // extreme aspect ratio: at least one pixel
        {{5, 90000, 900}, {1, 900}},
    };
    for (const auto& [a, expected] : cases) {
        EXPECT_EQ(calculate_resized_dimensions(a[0], a[1], a[2]), expected) << a[0] << "x" << a[1] << " max " << a[2];
    }
}

TEST(ImageOutput, ResizeShrinksOnlyAndKeepsDepth) {
    const cv::Mat small(800, 1000, CV_8UC3, cv::Scalar(1, 2, 3));
    // Equal data pointers show that a picture which already fits comes back sharing its buffer,
    // not as a copy.
    EXPECT_EQ(resize_image(small, 1600).data, small.data);
    const cv::Mat wide(40, 120, CV_16UC3, cv::Scalar(1000, 30000, 65535));
    const cv::Mat out = resize_image(wide, 60);
    EXPECT_EQ(out.size(), cv::Size(60, 20));
    EXPECT_EQ(out.type(), CV_16UC3);
    EXPECT_EQ(out.at<cv::Vec3w>(10, 30), cv::Vec3w(1000, 30000, 65535));
    // 3 rows scaled by 300 / 30000 give 0.09 / 3 = 0.03 of a row, which must still become one.
    EXPECT_EQ(resize_image(cv::Mat(3, 30000, CV_8UC3, cv::Scalar::all(7)), 300).size(), cv::Size(300, 1));
}

TEST(ImageOutput, OutputSharpenIsAnUnsharpMaskAtEitherDepth) {
    for (const int type : {CV_8UC3, CV_16UC3}) {
        const double top = type == CV_8UC3 ? 255.0 : 65535.0;
        cv::Mat image(20, 20, type, cv::Scalar::all(top * 0.2));
        // Columns 0 to 9 stay dark and 10 to 19 become bright, so the only edge lies between 9 and
        // 10.
        image(cv::Rect(10, 0, 10, 20)).setTo(cv::Scalar::all(top * 0.9));
        const cv::Mat out = apply_output_sharpen(image);
        ASSERT_EQ(out.type(), type);
        // Reference: 1.6 x picture - 0.6 x Gaussian(sigma 1), in double, rounded.
        cv::Mat f, blurred;
        image.convertTo(f, CV_64F);
        // The blur runs at the picture's own depth, so its rounding is part of the reference.
        cv::GaussianBlur(image, blurred, cv::Size(0, 0), 1.0);
        blurred.convertTo(blurred, CV_64F);
        const cv::Mat expected = 1.6 * f - 0.6 * blurred;
        for (const int x : {0, 5, 8, 9, 10, 11, 15}) {
            // At column 10 the mask gives about 1.03 x top, so the reference has to be clamped
            // too.
            const double want = std::clamp(std::round(expected.at<cv::Vec3d>(10, x)[1]), 0.0, top);
            const double got = type == CV_8UC3 ? out.at<cv::Vec3b>(10, x)[1] : out.at<cv::Vec3w>(10, x)[1];
            EXPECT_NEAR(got, want, 1.0) << "type " << type << " x " << x;
        }
        // Flat areas are untouched; the edge overshoots on both sides.
        EXPECT_NEAR(type == CV_8UC3 ? out.at<cv::Vec3b>(10, 2)[0] : out.at<cv::Vec3w>(10, 2)[0], std::round(top * 0.2), 1.0);
        const double dark = type == CV_8UC3 ? out.at<cv::Vec3b>(10, 9)[0] : out.at<cv::Vec3w>(10, 9)[0];
        // The blur at column 9 is about 0.41 x top, giving 1.6 x 0.2 - 0.6 x 0.41 = 0.07, well
        // below the flat 0.2.
        EXPECT_LT(dark, std::round(top * 0.2) - 1);
    }
    // Saturates rather than wrapping.
    cv::Mat extreme(10, 10, CV_8UC3, cv::Scalar::all(0));
    // Unclamped, columns 4 and 5 would be about -46 and 301, which wrap to 210 and 45 in 8 bits.
    extreme(cv::Rect(5, 0, 5, 10)).setTo(cv::Scalar::all(255));
    const cv::Mat out = apply_output_sharpen(extreme);
    EXPECT_EQ(out.at<cv::Vec3b>(5, 4), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(5, 5), cv::Vec3b(255, 255, 255));
}

// Large pictures are sharpened in row bands: the result must be the whole picture's unsharp
// mask, band edges included, at both depths and for a region of interest.
TEST(ImageOutput, BandedSharpenEqualsTheWholePictureMask) {
    for (const int depth : {CV_8U, CV_16U}) {
        cv::Mat parent(711, 523, CV_MAKETYPE(depth, 3));
        // The upper limit of a uniform fill is exclusive, so 256 and 65536 let the largest sample
        // value occur.
        cv::RNG(depth + 7).fill(parent, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(depth == CV_16U ? 65536 : 256));
        for (const cv::Mat& image : {parent, parent(cv::Rect(3, 5, 517, 700))}) {
            // With a single band there would be no band edges to compare.
            ASSERT_GT(parallel_band_count(image.rows, image.cols), 1);
            cv::Mat blurred, expected;
            cv::GaussianBlur(image, blurred, cv::Size(0, 0), 1.0);
            cv::addWeighted(image, 1.6, blurred, -0.6, 0.0, expected);
            EXPECT_EQ(cv::norm(apply_output_sharpen(image), expected, cv::NORM_INF), 0.0) << depth;
        }
    }
}

TEST(ImageOutput, QImageIsADeepRgbCopyOfAnyStride) {
    // An odd width makes the row lengths differ, and a region of interest is not continuous.
    cv::Mat parent(9, 13, CV_8UC3);
    for (int y = 0; y < parent.rows; ++y) {
        for (int x = 0; x < parent.cols; ++x) parent.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar(x * 10 + y));
    }
    // Pixel (x, y) here is (x + 2, y + 1) in the parent.
    const cv::Mat roi = parent(cv::Rect(2, 1, 7, 5));
    ASSERT_FALSE(roi.isContinuous());
    const QImage image = cv_to_qimage(roi);
    ASSERT_EQ(image.format(), QImage::Format_RGB888);
    ASSERT_EQ(image.width(), 7);
    ASSERT_EQ(image.height(), 5);
    parent.setTo(cv::Scalar::all(0));  // the QImage owns its pixels
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            // Channels swap from BGR to RGB: pixel (0, 0) was stored as (2, 1, 21) and must read
            // red 21, green 1, blue 2.
            EXPECT_EQ(image.pixel(x, y), qRgb((x + 2) * 10 + y + 1, y + 1, x + 2)) << x << "," << y;
        }
    }
    // Empty and 16-bit input yield a null image.
    EXPECT_TRUE(cv_to_qimage(cv::Mat()).isNull());
    EXPECT_TRUE(cv_to_qimage(cv::Mat(2, 2, CV_16UC3)).isNull());

    const cv::Mat picture(300, 400, CV_8UC3, cv::Scalar(10, 20, 30));
    const QImage thumb = create_thumbnail(picture, QSize(100, 100));
    // The tighter side sets the scale and the aspect ratio is kept: min(100 / 400, 100 / 300) =
    // 0.25, so 400 x 300 becomes 100 x 75.
    EXPECT_EQ(thumb.size(), QSize(100, 75));
    EXPECT_EQ(thumb.pixel(50, 30), qRgb(30, 20, 10));
    EXPECT_EQ(create_thumbnail(picture, QSize(800, 900)).size(), QSize(800, 600));  // may enlarge
}

}  // namespace
}  // namespace framory
