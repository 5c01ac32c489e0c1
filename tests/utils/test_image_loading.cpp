/*
 * Tests that picture files of many kinds load as upright, three-channel, 8-bit blue-green-red, and
 * that damaged files are refused with a warning. Fixtures are built in memory, often patched byte
 * by byte, written to a temporary folder and read back through the view, thumbnail, header and
 * native decoders. Results are compared with known colours, with a whole file's result, or with
 * OpenCV. Two conventions run through it: the stored size may be turned against the reported one,
 * and thumbnails come from a reduced JPEG decode that stays at least four times the target.
 */
#include "utils/color_management.h"
#include "utils/exiv2_support.h"
#include "utils/image_decoders.h"
#include "utils/image_fixtures.h"
#include "utils/image_utils.h"

#include "core/logging_config.h"
#include "support/test_support.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#include <random>
#include <thread>

namespace framory {
namespace {

using test::TempDir;

// Channel order is blue, green, red, as OpenCV keeps it.
const cv::Vec3b RED(0, 0, 255), GREEN(0, 255, 0), BLUE(255, 0, 0), WHITE(255, 255, 255);

// An upright 48 x 32 scene whose four quadrants differ, so each of the eight orientations
// (and a missing or doubled one) lands a different colour in each corner.
cv::Mat upright_scene() {
    // The 3:2 shape is part of the check: a picture left on its side is 32 x 48 and fails the
    // aspect test before colours are compared.
    cv::Mat scene(32, 48, CV_8UC3);
    scene(cv::Rect(0, 0, 24, 16)).setTo(cv::Scalar(RED));
    scene(cv::Rect(24, 0, 24, 16)).setTo(cv::Scalar(GREEN));
    scene(cv::Rect(0, 16, 24, 16)).setTo(cv::Scalar(BLUE));
    scene(cv::Rect(24, 16, 24, 16)).setTo(cv::Scalar(WHITE));
    return scene;
}

// What a camera stores for each orientation, written from the EXIF definitions with OpenCV's
// primitives (not with the code under test).
cv::Mat stored_for(const cv::Mat& scene, int orientation) {
    cv::Mat out;
    // For 5 to 8 the stored picture is 32 x 48, with its sides swapped. These are the inverses of
    // what a loader must do: value 6 is shown by a clockwise quarter turn, so it is stored turned
    // counterclockwise.
    switch (orientation) {
        case 2: cv::flip(scene, out, 1); break;
        case 3: cv::rotate(scene, out, cv::ROTATE_180); break;
        case 4: cv::flip(scene, out, 0); break;
        case 5: cv::transpose(scene, out); break;
        case 6: cv::rotate(scene, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;  // row 0 is the right side
        // Transposing and then flipping both axes mirrors about the other diagonal, which neither
        // a single rotation nor a single flip can give.
        case 7: cv::transpose(scene, out); cv::flip(out, out, -1); break;
        case 8: cv::rotate(scene, out, cv::ROTATE_90_CLOCKWISE); break;
        default: out = scene.clone();
    }
    return out;
}

// The tolerance is inclusive and applies to each channel separately, so 0 asks for equality.
bool near(const cv::Vec3b& a, const cv::Vec3b& b, int tolerance) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    }
    return true;
}

// The quadrant centres of an upright picture of any size match the scene's colours.
void expect_upright_scene(const std::optional<cv::Mat>& image, const std::string& what) {
    // A failed ASSERT returns from this helper and not from the test that called it, so callers
    // carry on with their next check.
    ASSERT_TRUE(image.has_value()) << what;
    ASSERT_EQ(image->type(), CV_8UC3) << what;
    // Compares the ratio without division, so both 48 x 32 and a half-size 24 x 16 pass.
    EXPECT_EQ(image->cols * 2, image->rows * 3) << what << " is " << image->cols << "x" << image->rows;
    const int w = image->cols, h = image->rows;
    // Probes sit at the middle of each quadrant, at (12, 8) and (36, 24) for instance in a
    // full-size scene, away from the borders where JPEG blurs colours together.
    const std::array<std::pair<cv::Point, cv::Vec3b>, 4> probes = {{
        {{w / 4, h / 4}, RED}, {{3 * w / 4, h / 4}, GREEN}, {{w / 4, 3 * h / 4}, BLUE}, {{3 * w / 4, 3 * h / 4}, WHITE}}};
    for (const auto& [point, colour] : probes) {
        EXPECT_TRUE(near(image->at<cv::Vec3b>(point), colour, 40))
            << what << " at " << point << ": " << image->at<cv::Vec3b>(point) << " expected " << colour;
    }
}

int warnings_in(const ScopedLogCapture& capture) {
    int n = 0;
    // Counts records at warning level or above, so an error also counts where a test expects
    // exactly one message or none.
    for (const auto& record : capture.records()) n += record.level >= LogLevel::WARNING ? 1 : 0;
    return n;
}

TEST(ImageLoading, EveryOrientationLoadsUprightOnceFromJpegAndTiff) {
    TempDir dir;
    const cv::Mat scene = upright_scene();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const cv::Mat stored = stored_for(scene, orientation);
        const std::string jpg = dir.file("o" + std::to_string(orientation) + ".jpg");
        // 0xE1 is the APP1 marker, the segment in which a JPEG carries its EXIF block.
        test::write_bytes(jpg, test::insert_jpeg_segment(test::encode_jpeg(stored), 0xE1,
                                                          test::exif_orientation_payload(orientation)));
        const std::string tif = dir.file("o" + std::to_string(orientation) + ".tif");
        cv::Mat rgb;
        // The TIFF writer stores samples in the order given, and the file format expects red
        // first.
        cv::cvtColor(stored, rgb, cv::COLOR_BGR2RGB);
        test::write_tiff(tif, rgb, orientation);

        for (const std::string& path : {jpg, tif}) {
            // The last six characters are the file name, such as "o6.jpg", which keeps the
            // temporary folder out of failure messages.
            const std::string what = path.substr(path.size() - 6);
            EXPECT_EQ(read_exif_orientation(path), orientation) << what;
            // The size is reported as shown, not as stored: for orientations 5 to 8 the file
            // itself holds 32 x 48.
            EXPECT_EQ(read_image_dimensions(path), std::optional<cv::Size>(cv::Size(48, 32))) << what;
            expect_upright_scene(load_image_with_fallback(path), what + " general");
            // A 4 x 4 target needs a decode of at least 16 x 16. Half size gives 24 x 16, while a
            // quarter would give 12 x 8, so the JPEG stops at one half.
            expect_upright_scene(load_image_for_thumbnail(path, {4, 4}), what + " thumbnail");
        }
        // The JPEG takes the reduced decode (at least 16 x 16 asked: half size), the TIFF does not.
        EXPECT_EQ(load_image_for_thumbnail(jpg, {4, 4})->size(), cv::Size(24, 16));
        EXPECT_EQ(load_image_for_thumbnail(tif, {4, 4})->size(), cv::Size(48, 32));
    }
}

TEST(ImageLoading, OrientationValuesThatAreNotOneToEightCountAsOne) {
    TempDir dir;
    const cv::Mat scene = upright_scene();
    const std::string jpeg = test::encode_jpeg(scene);
    // Two cases hold 6 in a form that must not be taken as an orientation: as text, and as a pair
    // of short integers. Their strings are given a length because a plain literal would end at the
    // first zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"zero", test::exif_orientation_payload(0)},
        {"nine", test::exif_orientation_payload(9)},
        {"text", test::exif_orientation_payload(2, 2, std::string("6\0\0\0", 4))},
        {"two values", test::exif_orientation_payload(3, 2, std::string("\x06\0\x06\0", 4))},
        {"no exif", ""},
    };
    for (const auto& [name, payload] : cases) {
        const std::string path = dir.file(name + ".jpg");
        // An empty payload stands for a JPEG with no EXIF segment at all, not for an empty
        // segment.
        test::write_bytes(path, payload.empty() ? jpeg : test::insert_jpeg_segment(jpeg, 0xE1, payload));
        EXPECT_EQ(read_exif_orientation(path), 1) << name;
        EXPECT_EQ(read_image_dimensions(path), std::optional<cv::Size>(cv::Size(48, 32))) << name;
        expect_upright_scene(load_image_with_fallback(path), name);
    }
    const cv::Mat image(2, 3, CV_8UC3);
    // For these values the very same buffer comes back, so there is neither a turn nor a copy.
    for (const int value : {0, 1, 9, -3}) EXPECT_EQ(apply_orientation(image, value).data, image.data) << value;
    // A failed load passes through as an empty value, so the call can be chained after a loader
    // without a check in between.
    EXPECT_FALSE(apply_exif_orientation(std::optional<cv::Mat>(), dir.file("zero.jpg")).has_value());
}

// exiv2 refuses a JPEG's whole metadata when its embedded profile is damaged; the picture, its
// size and its orientation are still good and must not be lost with it.
TEST(ImageLoading, DamagedEmbeddedProfileCostsOnlyTheProfile) {
    TempDir dir;
    const cv::Mat scene = upright_scene();
    // Orientation 6 is used so that a lost EXIF block shows up: without it the picture would come
    // out 32 x 48 and on its side.
    const std::string stored = test::insert_jpeg_segment(test::encode_jpeg(stored_for(scene, 6)), 0xE1,
                                                         test::exif_orientation_payload(6));
    const std::string profile = test::adobe_rgb_profile();
    std::string size_lies = profile;  // the profile claims more bytes than it has
    // An ICC profile begins with its own size as four bytes, highest first, so this claims about
    // two gigabytes.
    size_lies[0] = '\x7f';
    // The damage covers a profile cut in the middle, one with a false length, and the 128-byte
    // header without the tag table that follows it.
    const std::pair<std::string, std::string> cases[] = {
        {"cut", profile.substr(0, profile.size() / 2)},
        {"size", size_lies},
        {"header only", profile.substr(0, 128)},
    };
    for (const auto& [name, bad] : cases) {
        const std::string path = dir.file(name + ".jpg");
        test::write_bytes(path, test::insert_icc_chunks(stored, bad));
        std::string error;
        const std::optional<ImageHeader> header = read_image_header(path, &error);
        ASSERT_TRUE(header.has_value()) << name << ": " << error;
        // The header gives the stored sides, 32 x 48, together with the orientation;
        // read_image_dimensions below has already swapped them for display.
        EXPECT_EQ(header->width, 32) << name;
        EXPECT_EQ(header->height, 48) << name;
        EXPECT_EQ(header->orientation, 6) << name;
        EXPECT_EQ(read_image_dimensions(path), std::optional<cv::Size>(cv::Size(48, 32))) << name;
        expect_upright_scene(load_image_with_fallback(path), name);
        expect_upright_scene(load_image_for_thumbnail(path, {4, 4}), name + " thumbnail");
    }
}

// Cameras set to Adobe RGB often embed no profile: they mark the file as the DCF option does,
// ColorSpace "uncalibrated" with the interoperability index R03. Such a capture is read as
// Adobe RGB; the same marks with another index, or ColorSpace sRGB, are not.
TEST(ImageLoading, AdobeRgbCaptureWithoutAProfileIsKnownByItsExifColourSpace) {
    // This test calls exiv2 itself to write tags, so the library is set up here and not left to a
    // loader's first use.
    ensure_exiv2_initialized();
    TempDir dir;
    // Two flat halves, four columns each, at quality 100, so that JPEG loss stays small beside the
    // colour change being measured.
    cv::Mat pixels(8, 8, CV_8UC3, cv::Scalar(40, 60, 200));
    pixels(cv::Rect(4, 0, 4, 8)).setTo(cv::Scalar(70, 170, 60));
    const std::string jpeg = test::encode_jpeg(pixels, 100);
    const std::string with_profile = dir.file("with_profile.jpg");
    test::write_bytes(with_profile, test::insert_icc_chunks(jpeg, test::adobe_rgb_profile()));
    test::write_bytes(dir.file("plain.jpg"), jpeg);
    // The same pixels read with an embedded Adobe RGB profile and with none: the two answers that
    // the tagged files below must match.
    const auto reference = load_image_with_fallback(with_profile);
    const auto as_decoded = load_image_with_fallback(dir.file("plain.jpg"));
    ASSERT_TRUE(reference && as_decoded);
    // If conversion changed the reddish half by no more than 8 levels, the cases could not tell
    // the two readings apart, so the test stops here.
    ASSERT_FALSE(near(reference->at<cv::Vec3b>(4, 2), as_decoded->at<cv::Vec3b>(4, 2), 8));

    struct Case {
        const char* name;
        std::optional<std::uint16_t> colour_space;
        // Null means the index is not written to the file.
        const char* index;
        bool adobe;
    };
    const Case cases[] = {
        {"dcf_adobe", 65535, "R03", true},
        {"uncalibrated_r98", 65535, "R98", false},
        {"srgb_r03", 1, "R03", false},
        {"uncalibrated_no_index", 65535, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".jpg");
        test::write_bytes(path, jpeg);
        {
            // The block closes exiv2's image before the loaders open the same path. The tags reach
            // the file only when writeMetadata runs.
            const std::unique_ptr<Exiv2::Image> image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            image->exifData()["Exif.Image.Make"] = "Copy Rig";
            if (c.colour_space) image->exifData()["Exif.Photo.ColorSpace"] = *c.colour_space;
            if (c.index) image->exifData()["Exif.Iop.InteroperabilityIndex"] = std::string(c.index);
            image->writeMetadata();
        }
        const cv::Mat& expected = c.adobe ? *reference : *as_decoded;
        // A 2 x 2 target asks for at least 8 x 8, the picture's own size, so the thumbnail is not
        // reduced and the same probe points fit both results.
        for (const auto& loaded : {load_image_with_fallback(path), load_image_for_thumbnail(path, {2, 2})}) {
            ASSERT_TRUE(loaded);
            // Points are x then y: the middle of the left half and of the right half.
            for (const cv::Point at : {cv::Point(2, 4), cv::Point(6, 4)}) {
                EXPECT_TRUE(near(loaded->at<cv::Vec3b>(at), expected.at<cv::Vec3b>(at), 1))
                    << loaded->at<cv::Vec3b>(at) << " vs " << expected.at<cv::Vec3b>(at);
            }
        }
    }
}

// An uncompressed RGB TIFF stored in 16 x 16 tiles, from BGR samples at 8 or 16 bits.
void write_tiled_tiff(const std::string& path, const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // Bytes per channel, 1 or 2, from which the bit depth, row length and copy offsets below all
    // follow.
    const int bytes = static_cast<int>(rgb.elemSize1());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8 * bytes);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // Contiguous layout keeps the three samples of a pixel together, which is what lets whole rows
    // be copied from the matrix.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // The library computes the size from the tags set above, so they must come first; here it is
    // 16 * 16 * 3 = 768 bytes, or twice that at 16 bits.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    const std::size_t row_bytes = 16 * 3 * static_cast<std::size_t>(bytes);
    for (int y = 0; y < rgb.rows; y += 16) {
        for (int x = 0; x < rgb.cols; x += 16) {
            // Tiles are written whole even where the picture ends inside one. Clearing the buffer
            // keeps the previous tile's samples out of that unused part.
            std::fill(tile.begin(), tile.end(), 0);
            for (int r = 0; r < 16 && y + r < rgb.rows; ++r) {
                const int cols = std::min(16, rgb.cols - x);
                // Source rows start x pixels in, while tile rows are a fixed 16 pixels apart, even
                // when fewer columns are copied.
                std::memcpy(tile.data() + r * row_bytes, rgb.ptr(y + r) + static_cast<std::size_t>(x) * 3 * bytes,
                            static_cast<std::size_t>(cols) * 3 * bytes);
            }
            ASSERT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, 0), 0);
        }
    }
    // Closing writes the directory with the tags; without it the file could not be read back.
    TIFFClose(tif);
}

// libtiff's RGBA reader fails on uncompressed tiles read without a memory map; such a file is
// still a good picture, and the preview and thumbnail loaders show it.
TEST(ImageLoading, UncompressedTiledTiffLoads) {
    TempDir dir;
    const cv::Mat scene = stored_for(upright_scene(), 1);
    cv::Mat deep;
    // 257 turns 255 into 65535, so reducing the loaded picture to 8 bits must give exactly the
    // scene's values.
    scene.convertTo(deep, CV_16UC3, 257.0);
    const std::pair<const char*, cv::Mat> cases[] = {{"8-bit", scene}, {"16-bit", deep}};
    for (const auto& [name, samples] : cases) {
        const std::string path = dir.file(std::string(name) + ".tif");
        write_tiled_tiff(path, samples);
        const std::optional<cv::Mat> image = load_image_with_fallback(path);
        ASSERT_TRUE(image.has_value()) << name;
        // No lossy compression is involved, so equality is exact at both depths.
        EXPECT_EQ(cv::norm(*image, scene, cv::NORM_INF), 0.0) << name;
        expect_upright_scene(load_image_for_thumbnail(path, {4, 4}), std::string(name) + " thumbnail");
    }
}

TEST(ImageLoading, ThumbnailDecodeUsesLargestReductionThatKeepsFourTimesTarget) {
    // (image size, minimum size) -> denominator; sizes round up as the DCT scaling does.
    const std::tuple<cv::Size, cv::Size, int> cases[] = {
        {{1600, 1200}, {200, 200}, 4},  // 1/8 would give 150 rows
        {{1600, 1200}, {100, 100}, 8},
        {{1600, 1200}, {1600, 1200}, 1},
        {{1601, 1200}, {801, 600}, 2},  // ceil(1601/2) = 801
        {{1600, 1200}, {801, 600}, 1},
        {{1600, 1200}, {0, 0}, 8},
    };
    for (const auto& [image, min_size, expected] : cases) {
        EXPECT_EQ(jpeg_reduction_for(image, min_size), expected) << image << " " << min_size;
    }

    TempDir dir;
    cv::Mat picture(1200, 1600, CV_8UC3);
    cv::randu(picture, 0, 255);
    // Strong blurring removes detail that a reduced decode and an area resize would treat
    // differently, leaving two versions that can be compared closely.
    cv::GaussianBlur(picture, picture, {0, 0}, 8);
    // The upper-case extension shows that the file is still recognised as a JPEG and gets the
    // reduced decode.
    test::write_bytes(dir.file("capture.JPG"), test::encode_jpeg(picture));
    const auto thumb = load_image_for_thumbnail(dir.file("capture.JPG"), {50, 50});
    ASSERT_TRUE(thumb);
    // Four times 50 is 200. One eighth gives 200 x 150, too few rows, so the decode stops at one
    // quarter, 400 x 300.
    EXPECT_EQ(thumb->size(), cv::Size(400, 300));
    cv::Mat reference;
    cv::resize(*load_image_with_fallback(dir.file("capture.JPG")), reference, {400, 300}, 0, 0, cv::INTER_AREA);
    EXPECT_LT(cv::norm(*thumb, reference, cv::NORM_INF), 24.0);  // the same picture, only smaller
}

// Builds an 8 x 6 PNG of each layout through libpng; all load as three 8-bit channels.
TEST(ImageLoading, EveryChannelLayoutLoadsAsThreeChannels) {
    TempDir dir;
    struct Case {
        std::string name;
        test::PngSpec spec;
        cv::Vec3b expected;
    };
    const int w = 8, h = 6;
    // Repeats one pixel 48 times, and checks that its byte string has the length the layout needs;
    // a literal cut short at a zero byte would be caught here.
    auto filled = [&](int bytes_per_pixel, const std::string& pixel) {
        std::string s;
        for (int i = 0; i < w * h; ++i) s += pixel;
        EXPECT_EQ(static_cast<int>(pixel.size()), bytes_per_pixel);
        return s;
    };
    // Expected colours are blue first while the files hold red first, so 0x0A 0x14 0x1E becomes
    // 30, 20, 10. The palette case stores index 1, which picks the second entry and not the black
    // first one. Alpha 0x80 must be dropped without darkening the colour.
    std::vector<Case> cases = {
        {"grey8", {w, h, PNG_COLOR_TYPE_GRAY, 8, filled(1, "\x50")}, {80, 80, 80}},
        {"grey16", {w, h, PNG_COLOR_TYPE_GRAY, 16, filled(2, std::string("\x00\xC8", 2))}, {200, 200, 200}},  // 0xC800 host order
        {"grey_alpha", {w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, filled(2, "\x64\xFF")}, {100, 100, 100}},
        {"palette", {w, h, PNG_COLOR_TYPE_PALETTE, 8, filled(1, std::string("\x01", 1)), std::string("\0\0\0\x0A\x14\x1E", 6)}, {30, 20, 10}},
        {"rgba", {w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, filled(4, "\x0A\x14\x1E\x80")}, {30, 20, 10}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name + ".png");
        test::write_png(path, c.spec);
        const auto image = load_image_with_fallback(path);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->type(), CV_8UC3) << c.name;
        EXPECT_TRUE(near(image->at<cv::Vec3b>(3, 4), c.expected, 1)) << c.name << " " << image->at<cv::Vec3b>(3, 4);
    }

    EXPECT_EQ(read_image_dimensions(dir.file("palette.png")), std::optional<cv::Size>(cv::Size(w, h)));
    cv::imwrite(dir.file("plain.bmp"), cv::Mat(h, w, CV_8UC3, cv::Scalar(9, 99, 199)));
    EXPECT_EQ(read_image_dimensions(dir.file("plain.bmp")), std::optional<cv::Size>(cv::Size(w, h)));
    // BMP is lossless, so the tolerance is zero; the last row and column are probed, where a row
    // padding or bottom-up order mistake would show.
    EXPECT_TRUE(near(load_image_with_fallback(dir.file("plain.bmp"))->at<cv::Vec3b>(5, 7), {9, 99, 199}, 0));

    // Grey JPEG and 16-bit TIFFs (grey and RGB) too.
    test::write_bytes(dir.file("grey.jpg"), test::encode_jpeg(cv::Mat(h, w, CV_8UC1, cv::Scalar(120))));
    const auto grey = load_image_with_fallback(dir.file("grey.jpg"));
    ASSERT_TRUE(grey);
    EXPECT_TRUE(near(grey->at<cv::Vec3b>(2, 2), {120, 120, 120}, 1)) << grey->at<cv::Vec3b>(2, 2);
    const auto grey_thumb = load_image_for_thumbnail(dir.file("grey.jpg"), {1, 1});
    ASSERT_TRUE(grey_thumb);
    // A grey JPEG must be widened to three channels on the reduced path too, not just in the full
    // load.
    EXPECT_EQ(grey_thumb->type(), CV_8UC3);
    test::write_tiff(dir.file("grey16.tif"), cv::Mat(h, w, CV_16UC1, cv::Scalar(51400)), std::nullopt, std::nullopt, 8);
    // The samples are 10, 100 and 200 times 257 in red, green, blue order, hence the reversed
    // triple expected below.
    test::write_tiff(dir.file("rgb16.tif"), cv::Mat(h, w, CV_16UC3, cv::Scalar(2570, 25700, 51400)));
    EXPECT_TRUE(near(load_image_with_fallback(dir.file("grey16.tif"))->at<cv::Vec3b>(1, 1), {200, 200, 200}, 1));
    EXPECT_TRUE(near(load_image_with_fallback(dir.file("rgb16.tif"))->at<cv::Vec3b>(1, 1), {200, 100, 10}, 1));

    // RGB TIFFs with an alpha channel, associated or not: every loader drops the alpha and keeps
    // the colours as stored (R200 G100 B50 at alpha 128 must not come out darkened).
    struct AlphaCase {
        const char* name;
        int depth;
        // The value of the TIFF tag that says whether the colours were already multiplied by
        // alpha.
        std::uint16_t kind;
        // When true, the four channels are stored in separate planes instead of pixel by pixel.
        bool planar;
    };
    const AlphaCase alpha_cases[] = {
        {"unassociated8", CV_8U, EXTRASAMPLE_UNASSALPHA, false},
        {"associated8", CV_8U, EXTRASAMPLE_ASSOCALPHA, false},
        {"unassociated8_planar", CV_8U, EXTRASAMPLE_UNASSALPHA, true},
        {"unassociated16", CV_16U, EXTRASAMPLE_UNASSALPHA, false},
        {"associated16_planar", CV_16U, EXTRASAMPLE_ASSOCALPHA, true},
    };
    // One expected colour serves both depths because the 16-bit samples are scaled by 257.
    const cv::Vec3b stored_bgr(50, 100, 200);
    for (const AlphaCase& c : alpha_cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tif");
        const double scale = c.depth == CV_16U ? 257.0 : 1.0;
        test::write_rgba_tiff(path, cv::Mat(h, w, CV_MAKETYPE(c.depth, 4), cv::Scalar(200, 100, 50, 128) * scale), c.kind,
                              c.planar);
        const auto loaded = load_image_with_fallback(path);
        const auto thumb = load_image_for_thumbnail(path, {1, 1});
        // The native decoder is called directly because it keeps the file's depth, which is
        // checked before its result is brought to 8 bits for the colour comparison.
        const auto native = decode_tiff_native(path, nullptr);
        ASSERT_TRUE(loaded && thumb && native);
        EXPECT_EQ(loaded->at<cv::Vec3b>(2, 3), stored_bgr);
        EXPECT_EQ(thumb->at<cv::Vec3b>(2, 3), stored_bgr);
        EXPECT_EQ(native->depth(), c.depth);
        EXPECT_EQ(convert_16_to_8(*native).at<cv::Vec3b>(2, 3), stored_bgr);
    }
}

TEST(ImageLoading, CmykJpegIsConvertedNotReadAsRgb) {
    // Adobe-style CMYK (stored inverted: 255 means no ink): no cyan, half magenta, full yellow,
    // no black is orange.
    std::vector<unsigned char> cmyk(16 * 16 * 4);
    // Steps one pixel of four bytes at a time, so the whole picture is one flat ink mix and
    // compression hardly changes it.
    for (std::size_t i = 0; i < cmyk.size(); i += 4) {
        cmyk[i] = 255, cmyk[i + 1] = 128, cmyk[i + 2] = 0, cmyk[i + 3] = 255;
    }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, cmyk.data(), 16, 0, 16, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    TempDir dir;
    // The bytes are copied into a string before tjFree, since the compressor's buffer belongs to
    // TurboJPEG.
    test::write_bytes(dir.file("cmyk.jpg"), std::string(reinterpret_cast<char*>(jpeg), size));
    tjFree(jpeg);
    tjDestroy(handle);
    for (const auto& image : {load_image_with_fallback(dir.file("cmyk.jpg")), load_image_for_thumbnail(dir.file("cmyk.jpg"), {1, 1})}) {
        ASSERT_TRUE(image);
        // The thumbnail is full size as well: a 1 x 1 target would allow a quarter-size decode of
        // 4 x 4, but the CMYK picture is expected without reduction.
        EXPECT_EQ(image->size(), cv::Size(16, 16));
        // In blue, green, red order, full yellow leaves no blue, half magenta leaves 128 of green,
        // and no cyan leaves red at 255.
        EXPECT_TRUE(near(image->at<cv::Vec3b>(8, 8), {0, 128, 255}, 3)) << image->at<cv::Vec3b>(8, 8);
    }
}

TEST(ImageLoading, CmykJpegWithItsPrinterProfileIsConvertedThroughTheProfile) {
    // The view, the tile and the export's decode all read the colours the profile gives, not the
    // naive complement that ignores it (which this profile lifts away from).
    const cv::Vec4b inks[] = {{0, 128, 255, 0}, {200, 40, 0, 30}, {90, 90, 90, 60}, {0, 0, 0, 0}};
    // Four ink squares in a 32 x 32 picture. A side of 16 is a multiple of the 8-pixel JPEG block,
    // so no block mixes two inks.
    constexpr int side = 16;
    std::vector<unsigned char> stored(4 * side * side * 4);
    for (int y = 0; y < 2 * side; ++y) {
        for (int x = 0; x < 2 * side; ++x) {
            // Row and column halves pick the square: y = 20, x = 5 gives 1 * 2 + 0 = 2, the third
            // ink.
            const cv::Vec4b& ink = inks[(y / side) * 2 + x / side];
            // Inks are listed as amounts, while the file stores them inverted, so 0 ink is written
            // as 255.
            for (int c = 0; c < 4; ++c) stored[(static_cast<std::size_t>(y) * 2 * side + x) * 4 + c] = 255 - ink[c];
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Full colour resolution and quality 100 keep loss low enough for the tolerance of 4 used
    // below.
    ASSERT_EQ(tjCompress2(handle, stored.data(), 2 * side, 0, 2 * side, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 100, 0), 0);
    const std::string plain(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    TempDir dir;
    const std::string path = dir.file("printer.jpg");
    test::write_bytes(path, test::insert_icc_chunks(plain, test::cmyk_profile("Test Press CMYK")));

    // The capture starts before the three decodes because they run while the table below is being
    // built.
    ScopedLogCapture capture;
    std::string error;
    // The export route has two steps: a native decode, then conversion to sRGB with the path given
    // again, so that the profile can be found in the file.
    const std::pair<const char*, std::optional<cv::Mat>> decodes[] = {
        {"view", load_image_with_fallback(path)},
        {"tile", load_image_for_thumbnail(path, {1, 1})},
        {"export", normalize_file_image_to_srgb(decode_image_native(path, &error), path)},
    };
    for (const auto& [what, image] : decodes) {
        ASSERT_TRUE(image) << what << " " << error;
        ASSERT_EQ(image->size(), cv::Size(2 * side, 2 * side)) << what;
        for (int i = 0; i < 4; ++i) {
            // The centre of square i: the row comes from i / 2 and the column from i % 2, so i = 3
            // reads row 24, column 24.
            const cv::Vec3b got = image->at<cv::Vec3b>((i / 2) * side + side / 2, (i % 2) * side + side / 2);
            EXPECT_TRUE(near(got, test::cmyk_profile_bgr(inks[i]), 4)) << what << " ink " << i << ": " << got;
        }
    }
    // None of the three routes may fall back with a complaint; a correct colour reached after a
    // warning would still fail.
    EXPECT_EQ(warnings_in(capture), 0);
}

// Whole JPEGs are decoded by TurboJPEG straight into blue-green-red: every kind gives OpenCV's
// samples exactly, and what that decoder leaves alone (CMYK, other formats) gives no value.
TEST(ImageLoading, FullJpegDecodeGivesOpenCvsSamples) {
    TempDir dir;
    // Odd sides, 203 by 301, leave incomplete blocks at the right and bottom edges, where decoders
    // have to crop.
    cv::Mat scene(203, 301, CV_8UC3);
    cv::RNG(12).fill(scene, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(scene, scene, {0, 0}, 2.0);
    cv::Mat grey;
    cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
    const auto opencv_jpeg = [](const cv::Mat& image, const std::vector<int>& params) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", image, bytes, params);
        return std::string(bytes.begin(), bytes.end());
    };
    // Encodes with TurboJPEG directly in order to choose the chroma subsampling; the row step is
    // passed on, and the bytes are copied out before its buffer is freed.
    const auto turbo_jpeg = [](const cv::Mat& image, int subsampling) {
        tjhandle handle = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, image.data, image.cols, static_cast<int>(image.step), image.rows, TJPF_BGR, &jpeg, &size,
                    subsampling, 90, 0);
        std::string bytes(reinterpret_cast<char*>(jpeg), size);
        tjFree(jpeg);
        tjDestroy(handle);
        return bytes;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"baseline", opencv_jpeg(scene, {cv::IMWRITE_JPEG_QUALITY, 95})},
        {"progressive", opencv_jpeg(scene, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"restart markers", opencv_jpeg(scene, {cv::IMWRITE_JPEG_RST_INTERVAL, 3})},
        {"grey", opencv_jpeg(grey, {})},
        {"4:4:4", turbo_jpeg(scene, TJSAMP_444)},
        {"4:2:2", turbo_jpeg(scene, TJSAMP_422)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(std::string(name) + ".jpg");
        test::write_bytes(path, bytes);
        const auto ours = decode_jpeg_full_size(path);
        ASSERT_TRUE(ours);
        // OpenCV is told to ignore orientation and to give three channels, so grey files are
        // widened in the reference too.
        const cv::Mat theirs = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        // Zero difference is required because both decoders are expected to follow the same
        // arithmetic, chroma upsampling included.
        EXPECT_EQ(cv::norm(*ours, theirs, cv::NORM_INF), 0.0);
    }
    const std::string png = dir.file("scene.png");
    ASSERT_TRUE(cv::imwrite(png, scene));
    // For a PNG there is no value, which lets a caller move on to another decoder.
    EXPECT_FALSE(decode_jpeg_full_size(png));
}

// A minimal uncompressed grey TIFF claiming width x height with a 16-byte strip.
std::string tiff_claiming(std::uint32_t width, std::uint32_t height) {
    // Little-endian bytes are built by shifting, so the result does not depend on the machine; the
    // value must fit in 16 bits.
    auto le16 = [](std::uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    // The strip offset is the sum of what comes before it: an 8-byte header, a 2-byte count, nine
    // entries of 12 bytes and a 4-byte link, 122 in total. Rows per strip equals the height, so
    // the file claims a single strip.
    const std::pair<std::uint16_t, std::uint32_t> tags[] = {
        {256, width}, {257, height}, {258, 8}, {259, 1}, {262, 1}, {273, 8 + 2 + 9 * 12 + 4}, {277, 1}, {278, height}, {279, 16}};
    std::string out = std::string("II\x2A\0", 4) + le32(8) + le16(9);
    for (const auto& [tag, value] : tags) {
        // Entries of type 4 hold a 32-bit value. The others are type 3, 16 bits, placed in the
        // first half of the four-byte field with zeros after it.
        const bool is_long = tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279;
        out += le16(tag) + le16(is_long ? 4 : 3) + le32(1) + (is_long ? le32(value) : le16(value) + le16(0));
    }
    // The zero link says that no further directory follows; the 16 bytes after it are the strip
    // data, far less than the claimed size needs.
    return out + le32(0) + std::string(16, '\x40');
}

// PNG bytes with IHDR's size replaced (and its CRC fixed).
std::string png_claiming(std::string png, std::uint32_t width, std::uint32_t height) {
    // After the 8-byte signature and the chunk's length and type, the width starts at byte 16 and
    // the height at 20, both highest byte first.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    // The checksum covers the chunk type and its 13 data bytes, 17 from byte 12. Without a
    // matching value a reader would refuse the file for its checksum, before its size mattered.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return png;
}

TEST(ImageLoading, BadFilesGiveNoValueAndOneWarning) {
    TempDir dir;
    cv::Mat noisy(120, 160, CV_8UC3);
    // Random pixels compress badly, so the encoded files are long and the cuts below fall inside
    // picture data.
    cv::randu(noisy, 0, 255);
    const std::string jpeg = test::encode_jpeg(noisy);
    std::vector<uchar> png_bytes;
    cv::imencode(".png", noisy, png_bytes);
    const std::string png(png_bytes.begin(), png_bytes.end());
    test::write_tiff(dir.file("whole.tif"), noisy, std::nullopt, std::nullopt, 8);
    const std::string tiff = test::read_text_file(dir.file("whole.tif"));
    std::string huge_jpeg = jpeg;  // SOF0 claiming 60000 x 60000
    const std::size_t sof = huge_jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Five bytes past the marker come the height and then the width, two bytes each; 0xEA60 is
    // 60000. Marker, segment length and sample precision fill the bytes before them.
    huge_jpeg.replace(sof + 5, 4, std::string("\xEA\x60\xEA\x60", 4));
    // A fixed seed gives the same garbage in each run, so the file cannot by chance turn into
    // something recognisable.
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(random());

    const std::pair<std::string, std::string> cases[] = {
        {"empty.jpg", ""},
        {"garbage.png", garbage},
        {"text.jpg", "this is not a picture\n"},
        {"truncated.jpg", jpeg.substr(0, jpeg.size() * 6 / 10)},
        {"truncated.png", png.substr(0, png.size() / 2)},
        {"truncated.tif", tiff.substr(0, tiff.size() / 2)},
        {"header_only.jpg", jpeg.substr(0, 600)},
        {"huge.jpg", huge_jpeg},
        {"huge.png", png_claiming(png, 40000, 40000)},
        {"huge.tif", tiff_claiming(40000, 40000)},
        {"bad.bmp", "BM" + garbage.substr(0, 60)},
    };
    for (const auto& [name, bytes] : cases) {
        const std::string path = dir.file(name);
        test::write_bytes(path, bytes);
        {
            // The block ends this capture before the next begins, so each loader's single warning
            // is counted on its own.
            ScopedLogCapture capture;
            EXPECT_FALSE(load_image_with_fallback(path).has_value()) << name;
            EXPECT_EQ(warnings_in(capture), 1) << name;
        }
        ScopedLogCapture capture;
        EXPECT_FALSE(load_image_for_thumbnail(path, {10, 10}).has_value()) << name;
        EXPECT_EQ(warnings_in(capture), 1) << name;
        // Unreadable metadata counts as upright, the same answer as for a file with no orientation
        // tag.
        EXPECT_EQ(read_exif_orientation(path), 1) << name;
    }
    // The reason a file of no known type is refused reads whole (shown to the user with the name).
    std::string reason;
    EXPECT_FALSE(read_image_header(dir.file("garbage.png"), &reason));
    EXPECT_NE(reason.find("unknown image type"), std::string::npos) << reason;
    // A percent sign would mean that a placeholder in the library's message was left unfilled.
    EXPECT_EQ(reason.find('%'), std::string::npos) << reason;
    // Headers that cannot be parsed give no size; a missing file gives nothing at all.
    for (const char* name : {"empty.jpg", "garbage.png", "text.jpg"}) {
        EXPECT_FALSE(read_image_dimensions(dir.file(name)).has_value()) << name;
    }
    // The size of an oversized picture is still reported from its header; refusing it is left to
    // the loaders that would need the memory.
    EXPECT_EQ(read_image_dimensions(dir.file("huge.tif")), std::optional<cv::Size>(cv::Size(40000, 40000)));
    EXPECT_FALSE(load_image_with_fallback(dir.file("missing.jpg")).has_value());
    EXPECT_FALSE(load_image_for_thumbnail(dir.file("missing.jpg"), {10, 10}).has_value());
    EXPECT_FALSE(read_image_dimensions(dir.file("missing.jpg")).has_value());
}

TEST(ImageLoading, JpegCompletenessFollowsScansAndMarkers) {
    cv::Mat noisy(64, 64, CV_8UC3);
    cv::randu(noisy, 0, 255);
    const std::string jpeg = test::encode_jpeg(noisy);
    // Works on bytes in memory, so cut versions can be tried without writing files.
    auto complete = [](const std::string& s) {
        return jpeg_data_complete(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    EXPECT_TRUE(complete(jpeg));
    EXPECT_TRUE(complete(jpeg + std::string(100, '\x55')));  // trailing data after the end marker
    // Several scans (progressive) and restart markers inside the entropy-coded data.
    for (const std::vector<int>& params : {std::vector<int>{cv::IMWRITE_JPEG_PROGRESSIVE, 1},
                                           std::vector<int>{cv::IMWRITE_JPEG_RST_INTERVAL, 2}}) {
        std::vector<uchar> bytes;
        ASSERT_TRUE(cv::imencode(".jpg", noisy, bytes, params));
        const std::string encoded(bytes.begin(), bytes.end());
        EXPECT_TRUE(complete(encoded)) << params[0];
        EXPECT_FALSE(complete(encoded.substr(0, encoded.size() * 3 / 4))) << params[0];
    }
    // One byte less leaves 0xFF without its 0xD9, so the end marker does not count.
    EXPECT_FALSE(complete(jpeg.substr(0, jpeg.size() - 1)));
    EXPECT_FALSE(complete(jpeg.substr(0, jpeg.size() / 2)));
    EXPECT_FALSE(complete(jpeg.substr(0, 3)));
    // An embedded thumbnail's end marker inside APP1 does not count as the picture's end.
    const std::string with_thumb = test::insert_jpeg_segment(jpeg, 0xE1, "Exif\0\0" + test::encode_jpeg(cv::Mat(8, 8, CV_8UC3, cv::Scalar(40, 90, 160))));
    EXPECT_TRUE(complete(with_thumb));
    // Cutting 200 bytes removes the picture's own end marker while the thumbnail's, near the
    // front, is still there; searching the bytes for any end marker would wrongly succeed.
    EXPECT_FALSE(complete(with_thumb.substr(0, with_thumb.size() - 200)));
}

// Some writers leave out the end-of-image marker of a complete picture: such a file loads. A
// file whose scan data is cut short stays refused, however little is missing.
TEST(ImageLoading, JpegMissingOnlyItsEndMarkerLoadsWhileCutDataIsRefused) {
    TempDir dir;
    cv::Mat noisy(96, 128, CV_8UC3);
    cv::randu(noisy, 0, 255);
    const std::pair<const char*, std::vector<int>> encodings[] = {
        {"baseline", {}}, {"progressive", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}}, {"restarts", {cv::IMWRITE_JPEG_RST_INTERVAL, 2}}};
    for (const auto& [encoding, params] : encodings) {
        SCOPED_TRACE(encoding);
        std::vector<uchar> buffer;
        ASSERT_TRUE(cv::imencode(".jpg", noisy, buffer, params));
        const std::string jpeg(buffer.begin(), buffer.end());
        // Makes sure the file ends with the marker itself, so that removing two bytes takes
        // exactly the marker and no picture data.
        ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
        test::write_bytes(dir.file("whole.jpg"), jpeg);
        // The untouched file gives the reference for both loaders. At 128 x 96 a 4 x 4 target
        // allows a quarter-size decode, so the thumbnail goes through the reduced path.
        const auto whole = load_image_with_fallback(dir.file("whole.jpg"));
        const auto whole_thumb = load_image_for_thumbnail(dir.file("whole.jpg"), {4, 4});
        ASSERT_TRUE(whole && whole_thumb);

        for (const std::size_t missing : {std::size_t{2}, std::size_t{1}}) {  // the marker, or its second byte
            SCOPED_TRACE(missing);
            const std::string path = dir.file("no_end.jpg");
            test::write_bytes(path, jpeg.substr(0, jpeg.size() - missing));
            // Created before the loads, since a file lacking nothing but its end marker must load
            // without a warning.
            ScopedLogCapture capture;
            const auto image = load_image_with_fallback(path);
            const auto thumb = load_image_for_thumbnail(path, {4, 4});
            ASSERT_TRUE(image && thumb);
            // Exact equality shows that no picture data was lost: the last block must be the same
            // as in the whole file.
            EXPECT_EQ(cv::norm(*image, *whole, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(*thumb, *whole_thumb, cv::NORM_INF), 0.0);
            EXPECT_EQ(warnings_in(capture), 0);
        }
        // Three bytes less is the smallest cut that reaches the scan data, so it marks the border
        // between loading and refusing.
        const std::pair<const char*, std::string> cut[] = {
            {"last data byte and the marker", jpeg.substr(0, jpeg.size() - 3)},
            {"a quarter of the data", jpeg.substr(0, jpeg.size() * 3 / 4)},
        };
        for (const auto& [name, bytes] : cut) {
            SCOPED_TRACE(name);
            const std::string path = dir.file("cut.jpg");
            test::write_bytes(path, bytes);
            ScopedLogCapture capture;
            EXPECT_FALSE(load_image_with_fallback(path).has_value());
            EXPECT_FALSE(load_image_for_thumbnail(path, {4, 4}).has_value());
            // One warning from each of the two loaders, with the reason named.
            EXPECT_EQ(capture.count("JPEG data is truncated", LogLevel::WARNING), 2);
        }
    }
}

// A JPEG whose markers are all there but whose scan data ends early (cut, with the end marker
// put back, or a frame header claiming a far larger picture than the data holds) is refused by
// every loader: the decoder would fill the rest with grey, a picture of any size from a few
// bytes. Other decoder warnings (stray bytes before a marker) still load.
TEST(ImageLoading, ScanDataEndingEarlyIsRefusedThoughTheEndMarkerIsThere) {
    TempDir dir;
    cv::Mat noisy(96, 128, CV_8UC3);
    cv::randu(noisy, 0, 255);
    const std::string jpeg = test::encode_jpeg(noisy);
    std::string large = jpeg;
    const std::size_t sof = large.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Height comes first: 0x1770 is 6000 and 0x1F40 is 8000. The length argument of the string
    // fixes it at four bytes.
    large.replace(sof + 5, 4, std::string("\x17\x70\x1F\x40", 4));  // 8000 x 6000
    const std::pair<const char*, std::string> cases[] = {
        {"cut, end marker put back", jpeg.substr(0, jpeg.size() * 3 / 4) + "\xFF\xD9"},
        {"frame larger than its data", large},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("short.jpg");
        test::write_bytes(path, bytes);
        ScopedLogCapture capture;
        EXPECT_FALSE(load_image_with_fallback(path).has_value());
        EXPECT_FALSE(load_image_for_thumbnail(path, {4, 4}).has_value());
        // The two direct decoders refuse the file as well, but the count below stays at 2: only
        // the loaders above log this warning, while the native decoder hands the reason back as
        // text.
        EXPECT_FALSE(decode_jpeg_full_size(path).has_value());
        std::string error;
        EXPECT_FALSE(decode_image_native(path, &error).has_value());
        EXPECT_EQ(error, "JPEG data is truncated");
        EXPECT_EQ(capture.count("JPEG data is truncated", LogLevel::WARNING), 2);
    }
    const std::string path = dir.file("stray.jpg");
    // Puts two bytes between the scan data and the end marker; the picture data itself is
    // complete.
    test::write_bytes(path, jpeg.substr(0, jpeg.size() - 2) + "\x12\x34" + jpeg.substr(jpeg.size() - 2));
    const auto stray = load_image_with_fallback(path);
    ASSERT_TRUE(stray.has_value());
    EXPECT_EQ(stray->size(), noisy.size());
    std::string error;
    EXPECT_TRUE(decode_image_native(path, &error).has_value()) << error;
    EXPECT_TRUE(load_image_for_thumbnail(path, {4, 4}).has_value());
}

TEST(ImageLoading, LoadersAreSafeFromSeveralThreads) {
    TempDir dir;
    cv::Mat picture(300, 400, CV_8UC3);
    cv::randu(picture, 0, 255);
    // Blurred noise gives a picture with varied content, so a buffer mixed up between threads
    // would show as a difference.
    cv::GaussianBlur(picture, picture, {0, 0}, 3);
    // An Adobe RGB JPEG (colour conversion and its cache), a plain TIFF, an oriented JPEG.
    test::write_bytes(dir.file("adobe.jpg"), test::insert_icc_chunks(test::encode_jpeg(picture), test::adobe_rgb_profile("Adobe RGB threads")));
    // This TIFF carries orientation 6, so its loads are turned too. Its channel order is of no
    // concern here, as results are compared with earlier loads of the same file.
    test::write_tiff(dir.file("plain.tif"), picture, 6);
    test::write_bytes(dir.file("turned.jpg"), test::insert_jpeg_segment(test::encode_jpeg(picture), 0xE1, test::exif_orientation_payload(8)));
    const std::vector<std::string> paths = {dir.file("adobe.jpg"), dir.file("plain.tif"), dir.file("turned.jpg")};
    std::vector<cv::Mat> expected_full, expected_thumb;
    // Reference results are made on one thread before the others start, so they cannot be touched
    // by the races being looked for.
    for (const auto& p : paths) {
        expected_full.push_back(*load_image_with_fallback(p));
        expected_thumb.push_back(*load_image_for_thumbnail(p, {25, 25}));
    }
    // Worker threads add to an atomic counter instead of using test assertions, and the single
    // check comes after they have ended.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // `t` is captured by value because the loop changes it while threads start; the rest is by
        // reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 8; ++round) {
                // The start is staggered over three files: threads 0 and 3 begin with the same
                // file and thread 1 with another, so both shared and separate files are read at
                // once.
                const std::size_t i = static_cast<std::size_t>(t + round) % paths.size();
                const auto full = load_image_with_fallback(paths[i]);
                const auto thumb = load_image_for_thumbnail(paths[i], {25, 25});
                const auto size = read_image_dimensions(paths[i]);
                if (!full || cv::norm(*full, expected_full[i], cv::NORM_INF) != 0) ++mismatches;
                if (!thumb || cv::norm(*thumb, expected_thumb[i], cv::NORM_INF) != 0) ++mismatches;
                // The size from the header must match the loaded picture after turning, for the
                // oriented files too.
                if (!size || *size != expected_full[i].size()) ++mismatches;
            }
        });
    }
    // Joining comes before the counter is read and before the captured locals go out of scope;
    // destroying a thread that is still joinable would end the program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace framory
