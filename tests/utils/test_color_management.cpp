/*
 * Checks how pictures are brought to sRGB, from the curves and matrices up to the file loaders.
 * Profiles are built in memory, then passed with 8- or 16-bit pictures to the converter. 8-bit
 * pictures go through LittleCMS, while a 16-bit picture whose description matches a known profile
 * takes the matrix path; the tests hold both to the same colours. Where no conversion is due or
 * possible, the input buffer itself must come back, which is checked by comparing data pointers.
 * Captured log records show which path was taken, so a capture has to exist before the call it
 * observes.
 */
#include "utils/color_management.h"
#include "utils/image_fixtures.h"
#include "utils/image_utils.h"

#include "core/logging_config.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>

#include <cmath>

namespace framory {
namespace {

using test::TempDir;

int count_level(const ScopedLogCapture& capture, LogLevel level, std::string_view text) {
    int n = 0;
    // The level must match exactly. An empty text is found in any message, so passing one counts
    // all records of that level.
    for (const auto& r : capture.records()) n += (r.level == level && r.message.find(text) != std::string::npos) ? 1 : 0;
    return n;
}

const KnownProfile& known(std::string_view key) {
    for (const auto& p : known_profiles()) {
        if (p.key == key) return p;
    }
    // Throwing makes a renamed key fail by itself rather than as a set of wrong numbers.
    throw std::logic_error("no such profile");
}

TEST(ColorManagement, MatricesToSrgbMatchTheReferenceValues) {
    // Each row sums to 1 within the rounding of the four decimals, for example 1.3984 - 0.3984.
    // That is what maps white to white and keeps greys grey.
    const std::pair<std::string_view, cv::Matx33d> cases[] = {
        {"adobe_rgb", {1.3984, -0.3984, 0, 0, 1, 0, 0, -0.0429, 1.0429}},
        {"display_p3", {1.2249, -0.2249, 0, -0.0421, 1.0421, 0, -0.0196, -0.0786, 1.0983}},
        {"prophoto", {2.0344, -0.7276, -0.3067, -0.2288, 1.2318, -0.0029, -0.0086, -0.1533, 1.1618}},
    };
    for (const auto& [key, expected] : cases) {
        const cv::Matx33d m = rgb_to_srgb_matrix(known(key));
        // The tolerance is just over half a unit of the fourth decimal, the precision of the
        // numbers above.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.val[i], expected.val[i], 0.00006) << key << " [" << i << "]";
    }
}

TEST(ColorManagement, TransferCurvesAndDescriptionMatching) {
    // The exponent is 563/256, the value Adobe RGB uses, and not a plain 2.2.
    EXPECT_NEAR(decode_transfer("gamma_2199", 0.5f), std::pow(0.5, 2.19921875), 1e-6);
    // sRGB has a straight part near black: 0.04 lies below its limit of 0.04045 and is divided by
    // 12.92, while 0.5 on the next line takes the power branch. The ProPhoto pair below tests its
    // two branches the same way, with the limit at 0.03125.
    EXPECT_NEAR(decode_transfer("srgb", 0.04f), 0.04 / 12.92, 1e-7);
    EXPECT_NEAR(decode_transfer("srgb", 0.5f), 0.214041, 1e-5);
    EXPECT_NEAR(decode_transfer("prophoto", 0.03f), 0.03 / 16, 1e-7);
    EXPECT_NEAR(decode_transfer("prophoto", 0.5f), std::pow(0.5, 1.8), 1e-6);
    // The straight part in the other direction: 0.002 x 12.92 = 0.02584.
    EXPECT_NEAR(srgb_encode(0.002f), 0.02584f, 1e-6);
    // The matrices have negative entries, so a colour outside sRGB can come out below 0 or above
    // 1. Encoding clamps both ends.
    EXPECT_FLOAT_EQ(srgb_encode(-0.5f), 0.0f);
    EXPECT_NEAR(srgb_encode(1.7f), 1.0f, 1e-6);
    // Caught by hand because the message is checked too, not just the type of the exception.
    try {
        decode_transfer("pq", 0.5f);
        ADD_FAILURE() << "no error for an unknown curve";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown transfer curve: pq");
    }

    // The descriptions are given in lower case, the form the converter also logs. A null key
    // stands for no match and is compared as the word none.
    const std::pair<std::string, const char*> matches[] = {
        {"adobe rgb (1998)", "adobe_rgb"}, {"display p3", "display_p3"}, {"romm-rgb", "prophoto"},
        {"prophoto rgb", "prophoto"},      {"camera rgb", nullptr},
    };
    for (const auto& [description, key] : matches) {
        const KnownProfile* found = match_known_profile(description);
        EXPECT_EQ(found ? std::string(found->key) : std::string("none"), key ? key : "none") << description;
    }
    // The last description also names Display P3, yet the sRGB hint in it is enough.
    for (const char* d : {"srgb iec61966-2.1", "iec 61966-2-1 default rgb", "display p3 (srgb-like)"}) {
        EXPECT_TRUE(describes_srgb(d)) << d;
    }
    EXPECT_FALSE(describes_srgb("adobe rgb (1998)"));
}

cv::Mat sample_8bit() {
    cv::Mat image(4, 6, CV_8UC3);
    // Columns 0 to 4 are greys and column 5 is the one real colour, in B, G, R order. Tests below
    // depend on these positions, so a new colour must not be put in between.
    const cv::Vec3b colours[] = {{0, 0, 0}, {64, 64, 64}, {128, 128, 128}, {200, 200, 200}, {255, 255, 255}, {40, 120, 200}};
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) image.at<cv::Vec3b>(y, x) = colours[x];
    }
    return image;
}

TEST(ColorManagement, EightBitAdobeRgbGoesThroughLittleCmsAndAgreesWithTheMatrixPath) {
    const std::string profile = test::adobe_rgb_profile("Adobe RGB (1998)");
    const cv::Mat image = sample_8bit();
    ScopedLogCapture capture;
    const cv::Mat out = convert_to_srgb(image, profile);
    EXPECT_EQ(count_level(capture, LogLevel::DEBUG, "Converting 8-bit image from 'adobe rgb (1998)' to sRGB"), 1);
    ASSERT_EQ(out.type(), CV_8UC3);
    // A different buffer shows that a converted picture was returned and not the input.
    ASSERT_NE(out.data, image.data);
    EXPECT_EQ(out.size(), image.size());
    for (int x = 0; x < 5; ++x) {  // greys stay grey
        const cv::Vec3b v = out.at<cv::Vec3b>(1, x);
        EXPECT_LE(std::abs(v[0] - v[1]), 1) << x << " " << v;
        EXPECT_LE(std::abs(v[2] - v[1]), 1) << x << " " << v;
    }
    EXPECT_NE(out.at<cv::Vec3b>(0, 5), image.at<cv::Vec3b>(0, 5));  // a colour does change

    // The same picture at 16 bits through the matrix path lands within 2 levels everywhere.
    cv::Mat wide;
    // The factor 257 stretches 0..255 onto 0..65535 exactly (255 x 257 = 65535). Dividing by it
    // below brings results back to the 8-bit scale for comparison.
    image.convertTo(wide, CV_16UC3, 257.0);
    const cv::Mat matrix_out = convert_to_srgb(wide, profile);
    for (int x = 0; x < image.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(matrix_out.at<cv::Vec3w>(0, x)[c] / 257.0, out.at<cv::Vec3b>(0, x)[c], 2.0) << x << "/" << c;
        }
    }
}

TEST(ColorManagement, SixteenBitMatrixPathKeepsNeutralsNeutral) {
    cv::Mat grey(2, 2, CV_16UC3, cv::Scalar::all(32768));
    // White and black go in next to the mid grey because the ends of the range must survive
    // exactly, with no tolerance.
    grey.at<cv::Vec3w>(1, 1) = cv::Vec3w(65535, 65535, 65535);
    grey.at<cv::Vec3w>(1, 0) = cv::Vec3w(0, 0, 0);
    ScopedLogCapture capture;
    // Matched in lower case: a description in capitals is still Adobe RGB.
    const cv::Mat out = convert_to_srgb(grey, test::adobe_rgb_profile("ADOBE RGB (1998) CAPITALS"));
    EXPECT_EQ(count_level(capture, LogLevel::DEBUG, "(matrix path)"), 1);
    ASSERT_EQ(out.type(), CV_16UC3);
    const cv::Vec3w mid = out.at<cv::Vec3w>(0, 0);
    // Traced by hand: 32768 / 65535 is about 0.5, decoding gives 0.5^2.19921875 = 0.2178, and sRGB
    // encoding turns that into 0.5040, which is 33030 of 65535.
    EXPECT_NEAR(mid[0], 33030, 6);  // 0.8 % above half scale
    EXPECT_LE(std::abs(mid[0] - mid[1]) + std::abs(mid[2] - mid[1]), 2) << mid;
    EXPECT_EQ(out.at<cv::Vec3w>(1, 1), cv::Vec3w(65535, 65535, 65535));
    EXPECT_EQ(out.at<cv::Vec3w>(1, 0), cv::Vec3w(0, 0, 0));

    // ProPhoto (D50, adapted) and Display P3 keep neutrals too.
    const double prophoto[6] = {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
    const double p3[6] = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06};
    for (const std::string& profile : {test::make_rgb_profile("ProPhoto RGB", 0.3457, 0.3585, prophoto, test::TestCurve::PROPHOTO),
                                       test::make_rgb_profile("Display P3", 0.3127, 0.3290, p3, test::TestCurve::SRGB)}) {
        const cv::Vec3w v = convert_to_srgb(grey, profile).at<cv::Vec3w>(0, 0);
        EXPECT_LE(std::abs(v[0] - v[1]) + std::abs(v[2] - v[1]), 3) << v;
    }
}

TEST(ColorManagement, PicturesThatNeedNoConversionComeBackAsTheSameObject) {
    // Copying a cv::Mat shares its pixels, so equal data pointers below prove that nothing was
    // converted or duplicated.
    const cv::Mat image = sample_8bit();
    cv::Mat wide;
    image.convertTo(wide, CV_16UC3, 257.0);
    // Adobe RGB primaries, but described as sRGB: taken at its word, no transform built.
    const std::string claims_srgb = test::adobe_rgb_profile("sRGB IEC61966-2.1 (really Adobe)");
    // With both names in the description, the sRGB hint wins over the known Adobe RGB profile.
    const std::string both_hints = test::adobe_rgb_profile("sRGB and Adobe RGB");
    ScopedLogCapture capture;
    EXPECT_EQ(convert_to_srgb(image, claims_srgb).data, image.data);
    EXPECT_EQ(convert_to_srgb(wide, both_hints).data, wide.data);
    EXPECT_EQ(convert_to_srgb(image, std::nullopt).data, image.data);
    EXPECT_EQ(convert_to_srgb(image, test::adobe_rgb_profile("")).data, image.data);  // no description
    // Covers the four calls above together, since the capture has been open from before the first.
    EXPECT_EQ(count_level(capture, LogLevel::DEBUG, "Converting"), 0);

    // Bytes that are no profile: treated as none, with a debug line and no warning.
    EXPECT_EQ(convert_to_srgb(image, std::string("definitely not an ICC profile")).data, image.data);
    EXPECT_EQ(count_level(capture, LogLevel::DEBUG, "Could not parse ICC profile: "), 1);
    EXPECT_EQ(count_level(capture, LogLevel::WARNING, ""), 0);
}

TEST(ColorManagement, SixteenBitPictureWithAnUnlistedProfileIsConvertedAsItsEightBitPreviewIs) {
    // The preview decodes such a file at 8 bits and converts it through LittleCMS; the export
    // reads it at 16 bits. Both must land on the same colours.
    const double primaries[6] = {0.70, 0.30, 0.20, 0.75, 0.14, 0.05};
    // The description matches no listed profile, so there is no ready matrix for it and the
    // profile itself has to drive the conversion.
    const std::string profile = test::make_rgb_profile("Mystery Camera RGB 16", 0.3127, 0.3290, primaries, test::TestCurve::SRGB);
    const cv::Mat narrow = sample_8bit();
    cv::Mat wide;
    narrow.convertTo(wide, CV_16UC3, 257.0);
    ScopedLogCapture capture;
    const cv::Mat preview = convert_to_srgb(narrow, profile);
    const cv::Mat out = convert_to_srgb(wide, profile);
    ASSERT_EQ(out.type(), CV_16UC3);
    ASSERT_NE(out.data, wide.data);
    // Without this check the comparison below would also pass if both pictures had been left
    // unconverted.
    EXPECT_NE(preview.at<cv::Vec3b>(0, 5), narrow.at<cv::Vec3b>(0, 5));  // the colour does move
    for (int x = 0; x < narrow.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(out.at<cv::Vec3w>(0, x)[c] / 257.0, preview.at<cv::Vec3b>(0, x)[c], 1.5) << x << "/" << c;
        }
    }
    // Has to come before the grey profile is tried, because that attempt logs a warning into the
    // same capture.
    EXPECT_EQ(count_level(capture, LogLevel::WARNING, ""), 0);

    // A profile that is no RGB profile cannot convert a 16-bit picture either: used as decoded.
    EXPECT_EQ(convert_to_srgb(wide, test::gray_profile("Dot Gain Test Grey")).data, wide.data);
    EXPECT_EQ(count_level(capture, LogLevel::WARNING, "ICC conversion failed ('dot gain test grey'): "), 1);
}

TEST(ColorManagement, FailedTransformWarnsEveryTimeAndLittleCmsErrorsReachTheLog) {
    const std::string grey = test::gray_profile("Dot Gain Test Grey");
    const cv::Mat image = sample_8bit();
    ScopedLogCapture capture;
    // The grey profile does not fit a three-channel picture, so the transform fails and the input
    // is returned.
    EXPECT_EQ(convert_to_srgb(image, grey).data, image.data);
    EXPECT_EQ(convert_to_srgb(image, grey).data, image.data);  // not cached as a failure
    EXPECT_EQ(count_level(capture, LogLevel::WARNING, "ICC conversion failed ('dot gain test grey'): "), 2);
    // At least one LittleCMS message per call. The exact number is left to the library.
    EXPECT_GE(count_level(capture, LogLevel::DEBUG, "LittleCMS error"), 2);
    for (const auto& r : capture.records()) {
        if (r.level == LogLevel::WARNING) {
            // The warning must also tell what happened to the picture, not just that the
            // conversion failed.
            EXPECT_NE(r.message.find("; using image as-is"), std::string::npos) << r.message;
        }
    }
}

TEST(ColorManagement, EmbeddedProfilesAreReadFromJpegPngAndTiff) {
    TempDir dir;
    const cv::Mat picture(24, 32, CV_8UC3, cv::Scalar(60, 120, 180));
    const std::string profile = test::adobe_rgb_profile("Adobe RGB (1998)");
    // Larger than one APP2 segment holds: split over several chunks.
    const std::string big_profile = test::adobe_rgb_profile("Adobe RGB (1998) big", 150000);
    // A JPEG segment can carry 65535 bytes less 2 for its length and 14 for the ICC header, which
    // leaves 65519. More than twice that needs at least three chunks, so joining them in order is
    // really tested.
    ASSERT_GT(big_profile.size(), 2u * 65519u);
    test::write_bytes(dir.file("chunks.jpg"), test::insert_icc_chunks(test::encode_jpeg(picture), big_profile));
    test::write_bytes(dir.file("small_chunks.jpg"), test::insert_icc_chunks(test::encode_jpeg(picture), profile, 100));
    test::write_bytes(dir.file("none.jpg"), test::encode_jpeg(picture));
    test::PngSpec png{32, 24, PNG_COLOR_TYPE_RGB, 8, std::string(32 * 24 * 3, '\x50'), "", profile};
    test::write_png(dir.file("iccp.png"), png);
    cv::Mat rgb;
    // The TIFF writer is handed RGB, while the picture is in OpenCV's BGR order.
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
    test::write_tiff(dir.file("tagged.tif"), rgb, std::nullopt, profile);
    test::write_tiff(dir.file("plain.tif"), rgb);

    EXPECT_EQ(read_icc_profile(dir.file("chunks.jpg")), big_profile);
    EXPECT_EQ(read_icc_profile(dir.file("small_chunks.jpg")), profile);
    EXPECT_EQ(read_icc_profile(dir.file("iccp.png")), profile);
    EXPECT_EQ(read_icc_profile(dir.file("tagged.tif")), profile);
    EXPECT_FALSE(read_icc_profile(dir.file("none.jpg")).has_value());
    EXPECT_FALSE(read_icc_profile(dir.file("plain.tif")).has_value());
    // A file that does not exist reads as having no profile and does not throw.
    EXPECT_FALSE(read_icc_profile(dir.file("missing.jpg")).has_value());

    // Loaders convert: an Adobe RGB picture loads differently from the same pixels untagged.
    for (const auto& [tagged, plain] : {std::pair{"tagged.tif", "plain.tif"}, std::pair{"small_chunks.jpg", "none.jpg"}}) {
        const auto converted = load_image_with_fallback(dir.file(tagged));
        const auto as_is = load_image_with_fallback(dir.file(plain));
        ASSERT_TRUE(converted && as_is);
        // A clear difference shows that the loader used the profile. The next check then demands
        // exact equality with converting the untagged pixels once by hand, so a second conversion
        // inside the loader would fail.
        EXPECT_GT(cv::norm(*converted, *as_is, cv::NORM_INF), 5.0) << tagged;
        EXPECT_EQ(cv::norm(*converted, convert_to_srgb(*as_is, profile), cv::NORM_INF), 0.0) << tagged;
        EXPECT_EQ(cv::norm(*load_image_for_thumbnail(dir.file(tagged), {1, 1}),
                           convert_to_srgb(*load_image_for_thumbnail(dir.file(plain), {1, 1}), profile), cv::NORM_INF),
                  0.0)
            << tagged;
    }
    // An image that failed to load stays empty, even though the file named here does carry a
    // profile.
    EXPECT_FALSE(normalize_file_image_to_srgb(std::optional<cv::Mat>(), dir.file("tagged.tif")).has_value());
}

}  // namespace
}  // namespace framory
