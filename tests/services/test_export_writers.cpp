// The export's file writers, checked by reading every written file back.
#include "services/export_manager.h"

#include "config.h"
#include "core/file_size_limit.h"
#include "core/logging_config.h"
#include "export_fixtures.h"
#include "models/image_processor.h"
#include "support/test_support.h"
#include "utils/color_management.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace framory {
namespace {

using test::TempDir;

// Checks the JPEG and TIFF writers and the EXIF builder by writing small pictures and reading back
// pixels, tags, profiles, permissions and folder listings. There is no shared fixture: tests that
// touch the disk make their own temporary folder, and managers are mostly built without settings.
// Failures are forced from outside, by putting throwing functions into the manager's tiff_writers
// or by limiting the file size, after which the folder is searched for leftovers. TIFF pixels are
// compared exactly, while JPEG checks allow a small error, use a flat grey or compare encoded
// bytes.
ExportOptions jpeg_options() {
    ExportOptions o;
    o.format = "JPG";
    o.dpi = 300;
    o.jpg_quality = 95;
    return o;
}

// The 2400 dpi set here is the figure the resolution checks look for. LZW is the default because
// it brings the predictor into play, which the retry tests depend on.
ExportOptions tiff_options(int bitdepth, const std::string& compression = "lzw") {
    ExportOptions o;
    o.format = "TIFF";
    o.dpi = 2400;
    o.tiff_bitdepth = bitdepth;
    o.tiff_compression = compression;
    return o;
}

// Averages over all pixels and the three colour channels: channel means of 1, 2 and 3 give 2. Both
// pictures must have the same size and type, or absdiff throws.
double mean_abs_difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3.0;
}

TEST(ExportWriters, SrgbProfileIsAnIccProfileThatNamesSrgb) {
    const std::string& icc = ExportManager::srgb_profile();
    // An ICC header takes 128 bytes. The check is fatal because substr below would throw on a
    // string shorter than 36 bytes.
    ASSERT_GT(icc.size(), 128u);
    EXPECT_EQ(icc.substr(36, 4), "acsp");  // ICC signature
    // Comparing addresses, not contents, shows that both calls hand out the same object.
    EXPECT_EQ(&icc, &ExportManager::srgb_profile());  // built once
    // The colour-management side reads it as sRGB and leaves pixels alone.
    const cv::Mat image = test::corner_picture(16, 8);
    EXPECT_EQ(cv::norm(convert_to_srgb(image, icc), image, cv::NORM_INF), 0.0);
}

TEST(ExportWriters, JpegCarriesPixelsProfileDensityAndDefaultExif) {
    TempDir dir;
    const std::string out = dir.file("out.jpg");
    const cv::Mat image = test::corner_picture(320, 200);
    ExportManager manager(nullptr);
    ExportOptions options = jpeg_options();
    // Replaces the helper's 300, so the density read back below has to come from these options.
    options.dpi = 2400;
    // No metadata source is given, so the file gets the default EXIF block.
    EXPECT_TRUE(manager._save_image(image, out, options, std::nullopt));

    const cv::Mat back = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_LT(mean_abs_difference(back, image), 2.0);
    EXPECT_EQ(read_icc_profile(out), ExportManager::srgb_profile());

    // In a JFIF header, unit 1 means dots per inch.
    const test::JfifDensity density = test::jfif_density(test::file_bytes(out));
    EXPECT_EQ(density.unit, 1);
    EXPECT_EQ(density.x, 2400);
    EXPECT_EQ(density.y, 2400);

    const Exiv2::ExifData exif = test::file_exif(out);
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Software"), "Framory Studio");
    // The software name is the only tag; in particular no orientation is written.
    EXPECT_EQ(exif.count(), 1);
    EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"out.jpg"});
}

TEST(ExportWriters, SixteenBitImageBecomesJpegByTruncatingDivision) {
    // 100 * 257 + 256 is 100.996 in 8-bit terms: truncation gives 100, rounding would give 101.
    // A flat grey survives JPEG exactly, so the step can be seen.
    TempDir dir;
    // The value is 25956, the last one before 101 * 257 = 25957, so even the slightest rounding up
    // would show as 101.
    const cv::Mat image(64, 64, CV_16UC3, cv::Scalar::all(100 * 257 + 256));
    ExportManager(nullptr)._save_image(image, dir.file("a.jpg"), jpeg_options(), std::nullopt);
    const cv::Mat back = cv::imread(dir.file("a.jpg"), cv::IMREAD_COLOR);
    EXPECT_EQ(back.at<cv::Vec3b>(32, 32), cv::Vec3b(100, 100, 100));
}

TEST(ExportWriters, TiffDepthsCompressionAndTags) {
    struct Case {
        const char* name;
        // An OpenCV depth code such as CV_16U, unlike the next field, which counts bits.
        int input_depth;
        int bitdepth;
        std::string compression;
        int expected_compression;
        // Goes with the compression: horizontal differencing helps LZW, while uncompressed strips
        // must be stored without it.
        int expected_predictor;
    };
    const Case cases[] = {
        {"8 to 16 with LZW", CV_8U, 16, "lzw", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
        {"16 kept with LZW", CV_16U, 16, "lzw", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
        {"16 to 8 uncompressed", CV_16U, 8, "none", COMPRESSION_NONE, PREDICTOR_NONE},
        {"8 kept with LZW", CV_8U, 8, "lzw", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir.file("x.tiff");
        cv::Mat image = test::corner_picture(90, 60, c.input_depth);
        // With such offsets, 16-bit samples show whether they were kept in full, and whether going
        // to 8 bits truncates.
        if (c.input_depth == CV_16U) image += cv::Scalar(256, 3, 255);  // not multiples of 257
        if (c.input_depth == CV_8U) {
            // One pixel with both extremes and a small odd value, followed by hand at the end of
            // the loop.
            image.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 255, 7);
        }
        ExportManager(nullptr)._save_image(image, out, tiff_options(c.bitdepth, c.compression), std::nullopt);

        const test::TiffFacts facts = test::tiff_facts(out);
        EXPECT_EQ(facts.bits, c.bitdepth);
        EXPECT_EQ(facts.samples, 3);
        EXPECT_EQ(facts.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(facts.compression, c.expected_compression);
        EXPECT_EQ(facts.predictor, c.expected_predictor);
        EXPECT_FLOAT_EQ(facts.x_resolution, 2400.f);
        EXPECT_FLOAT_EQ(facts.y_resolution, 2400.f);
        EXPECT_EQ(facts.resolution_unit, RESUNIT_INCH);
        EXPECT_EQ(facts.software, "Framory Studio");
        EXPECT_EQ(facts.icc, ExportManager::srgb_profile());

        const auto back = ImageProcessor::load_source_image(out, true);
        ASSERT_TRUE(back);
        cv::Mat expected;
        if (c.bitdepth == 16) {
            expected = convert_8_to_16(image);  // unchanged for 16-bit input
        } else {
            // The same conversion serves 8-bit and 16-bit input here; 8-bit samples have to come
            // through unchanged.
            expected = convert_16_to_8(image);
        }
        EXPECT_EQ(back->bit_depth, c.bitdepth);
        EXPECT_EQ(cv::norm(back->image, expected, cv::NORM_INF), 0.0);
        if (c.input_depth == CV_8U && c.bitdepth == 16) {
            // Widening multiplies by 257, so the full range stays full: 0 stays 0, 255 becomes
            // 65535 and 7 becomes 1799.
            EXPECT_EQ(back->image.at<cv::Vec3w>(0, 0), cv::Vec3w(0, 65535, 7 * 257));
        }
    }
}

// The raw (still compressed) strips of a TIFF file, in order.
std::vector<std::string> raw_strips(const std::string& path, uint32_t* rows_per_strip) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    // A fatal assertion is not possible in a function that returns a value, so the failure is
    // recorded and an empty list returned.
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    // Handed back to the caller, who needs the same strip height to build a reference file with
    // the same layout.
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    std::vector<std::string> strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        // libtiff points this at its own array, which is valid only while the file is open and
        // must not be freed here.
        uint64_t* counts = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
        std::string bytes(static_cast<std::size_t>(counts[s]), '\0');
        // Reads the stored bytes without decoding them, so the comparison sees the codec's output
        // and not just equal pixels.
        TIFFReadRawStrip(t, s, bytes.data(), static_cast<tmsize_t>(bytes.size()));
        strips.push_back(std::move(bytes));
    }
    TIFFClose(t);
    return strips;
}

// Strips are compressed in parallel batches, each apart from the file: every strip must hold the
// bytes libtiff's own codec writes for it in one serial pass, for each codec and depth, and the
// blue-green-red input must come out as red, green, blue.
TEST(ExportWriters, ParallelStripsAreTheCodecsOwnBytes) {
    TempDir dir;
    // At most two worker threads (batches of four strips), so that these pictures take more than
    // one batch anywhere; never more than the run allows (one under ThreadSanitizer).
    const int threads = cv::getNumThreads();
    cv::setNumThreads(std::min(threads, 2));
    // Puts the global thread count back at the end of the test, also when a fatal assertion leaves
    // it early.
    struct Restore {
        int n;
        ~Restore() { cv::setNumThreads(n); }
    } restore{threads};
    for (const int depth : {CV_8U, CV_16U}) {
        // The heights balance the sample size: 1201 rows of 1191 bytes and 601 rows of 2382 bytes
        // are both about 1.43 MB, so either depth fills several strips.
        cv::Mat bgr(depth == CV_16U ? 601 : 1201, 397, CV_MAKETYPE(depth, 3));
        // A fixed seed for each depth makes the noise the same in every run. The narrow range (the
        // upper bound is excluded) leaves the codecs something to compress.
        cv::RNG(depth + 3).fill(bgr, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(depth == CV_16U ? 4096 : 64));
        cv::GaussianBlur(bgr, bgr, {0, 0}, 1.5);  // compressible, yet not flat
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        for (const TiffCompression compression : {TiffCompression::LZW, TiffCompression::DEFLATE, TiffCompression::NONE}) {
            SCOPED_TRACE(std::to_string(depth) + " compression " + std::to_string(static_cast<int>(compression)));
            TiffWriteSettings settings;
            settings.compression = compression;
            settings.predictor = compression != TiffCompression::NONE;
            // Our writer gets blue-green-red and has to swap the channels itself; the reference
            // file below is fed the picture already swapped by OpenCV.
            settings.bgr = true;
            const std::string ours = dir.file("ours.tiff");
            write_tiff_file(ours, bgr, settings);
            uint32_t rows_per_strip = 0;
            const std::vector<std::string> strips = raw_strips(ours, &rows_per_strip);
            // With two workers a batch holds four strips, so a fifth one forces a second batch and
            // tests the seam between them.
            ASSERT_GT(strips.size(), 4u);  // more than one batch

            // libtiff alone, strip after strip in one serial pass, with the same layout.
            const std::string theirs = dir.file("theirs.tiff");
            TIFF* t = TIFFOpen(theirs.c_str(), "w");
            ASSERT_NE(t, nullptr);
            // TIFFSetField takes variable arguments, so the casts make sure each value has the
            // type libtiff reads for its tag.
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rgb.cols));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rgb.rows));
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(3));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(depth == CV_16U ? 16 : 8));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(PHOTOMETRIC_RGB));
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
            TIFFSetField(t, TIFFTAG_COMPRESSION,
                         static_cast<uint16_t>(compression == TiffCompression::LZW       ? COMPRESSION_LZW
                                               : compression == TiffCompression::DEFLATE ? COMPRESSION_ADOBE_DEFLATE
                                                                                         : COMPRESSION_NONE));
            // Has to follow the compression tag: the predictor tag belongs to the codec, and
            // libtiff knows it only once that codec is chosen.
            if (settings.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<uint16_t>(PREDICTOR_HORIZONTAL));
            // Taken from our file. With another strip height the strips would cover other rows and
            // could not be compared.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
            for (uint32_t s = 0, y = 0; y < static_cast<uint32_t>(rgb.rows); ++s, y += rows_per_strip) {
                // The last strip may be shorter. If strips held 100 rows, a picture of 601 rows
                // would end with a strip of one row.
                const int rows = std::min<int>(rows_per_strip, rgb.rows - static_cast<int>(y));
                // The matrix fresh from cvtColor has no padding between rows, so step times rows
                // is exactly the strip's size in bytes.
                TIFFWriteEncodedStrip(t, s, rgb.ptr(static_cast<int>(y)), static_cast<tmsize_t>(rgb.step[0] * rows));
            }
            TIFFClose(t);
            uint32_t their_rows = 0;
            const std::vector<std::string> their_strips = raw_strips(theirs, &their_rows);
            // Fatal, because the loop below indexes both lists with one counter.
            ASSERT_EQ(strips.size(), their_strips.size());
            // Wrapped in EXPECT_TRUE so that a mismatch prints the strip number and not the binary
            // contents of both strips.
            for (std::size_t i = 0; i < strips.size(); ++i) EXPECT_TRUE(strips[i] == their_strips[i]) << "strip " << i;

            const auto back = ImageProcessor::load_source_image(ours, true);
            ASSERT_TRUE(back);
            EXPECT_EQ(cv::norm(back->image, bgr, cv::NORM_INF), 0.0);
        }
    }
}

TEST(ExportWriters, JpegFromBlueGreenRedEqualsJpegFromRedGreenBlue) {
    // Neither side is a multiple of 8 (67 = 8 * 8 + 3, 93 = 11 * 8 + 5), so the partly filled JPEG
    // blocks at the edges are covered too.
    cv::Mat bgr(67, 93, CV_8UC3);
    cv::RNG(4).fill(bgr, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    JpegWriteSettings settings;
    settings.exif = "II*\0";
    // Both encodings use the same settings object, so the channel order is the only thing that
    // differs and the bytes can be compared directly.
    const std::string from_rgb = encode_jpeg(rgb, settings);
    settings.bgr = true;
    EXPECT_EQ(encode_jpeg(bgr, settings), from_rgb);
}

// A primary writer that fails the way libtiff does part-way: the file exists, half written.
struct FailingPrimary {
    // A pointer, so that copies of this functor all record into the test's vector and the const
    // call operator can still append. The vector has to outlive the writes.
    std::vector<bool>* predictor_seen;
    bool fail_with_predictor = true;
    bool fail_without_predictor = true;
    void operator()(const std::string& path, const ImageBuffer& rgb, const TiffWriteSettings& s) const {
        // Recorded before any failure, so attempts that throw are counted too.
        predictor_seen->push_back(s.predictor);
        if ((s.predictor && fail_with_predictor) || (!s.predictor && fail_without_predictor)) {
            // Leaves a partial file first, so the tests also show that a failed attempt is cleaned
            // up or overwritten.
            test::write_text_file(path, "II*\0 half a file");
            throw std::runtime_error("disk said no");
        }
        write_tiff_file(path, rgb, s);
    }
};

TEST(ExportWriters, TiffRetriesWithoutPredictorThenUsesTheGeneralWriter) {
    const cv::Mat image = test::corner_picture(40, 30);
    {
        SCOPED_TRACE("second attempt without predictor succeeds");
        TempDir dir;
        std::vector<bool> seen;
        ExportManager manager(nullptr);
        // Fails with the predictor and succeeds without it, so the general writer is not needed.
        manager.tiff_writers.primary = FailingPrimary{&seen, true, false};
        ScopedLogCapture capture;
        manager._save_image(image, dir.file("x.tiff"), tiff_options(8), std::nullopt);
        // The order matters: the attempt with the predictor comes first, then exactly one without
        // it.
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
        EXPECT_EQ(test::tiff_facts(dir.file("x.tiff")).predictor, PREDICTOR_NONE);
        EXPECT_EQ(capture.count("retrying without predictor", LogLevel::WARNING), 1);
        EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"x.tiff"});
    }
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        TempDir dir;
        std::vector<bool> seen;
        ExportManager manager(nullptr);
        // With its defaults this writer fails both times. The general writer is left as the
        // manager set it up and has to produce the file.
        manager.tiff_writers.primary = FailingPrimary{&seen};
        manager._save_image(image, dir.file("x.tiff"), tiff_options(depth), std::nullopt);
        EXPECT_EQ(seen.size(), 2u);
        const auto back = ImageProcessor::load_source_image(dir.file("x.tiff"), true);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bit_depth, depth);
        // Widening multiplies by 257 and narrowing divides by it, so a 16-bit file leads back to
        // the exact 8-bit source.
        EXPECT_EQ(cv::norm(convert_16_to_8(back->image), image, cv::NORM_INF), 0.0);
        const test::TiffFacts facts = test::tiff_facts(dir.file("x.tiff"));
        EXPECT_EQ(facts.software, "Framory Studio");
        EXPECT_FLOAT_EQ(facts.x_resolution, 2400.f);
        if (depth == 8) {
            EXPECT_EQ(facts.icc, ExportManager::srgb_profile());
        }
        EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"x.tiff"});
    }
}

TEST(ExportWriters, FailedWriteLeavesTheExistingFileAndNoTemporaryFiles) {
    TempDir dir;
    const std::string out = dir.file("keep.tiff");
    test::write_text_file(out, "previous export");
    std::vector<bool> seen;
    ExportManager manager(nullptr);
    manager.tiff_writers.primary = FailingPrimary{&seen};
    // Replaces the last resort as well, so no route to a finished TIFF is left and the error has
    // to reach the caller.
    manager.tiff_writers.general = [](const std::string& path, const ImageBuffer&, const GeneralTiffSettings&) {
        test::write_text_file(path, "partial");
        throw std::runtime_error("no space left on device");
    };
    EXPECT_THROW(manager._save_image(test::corner_picture(20, 20), out, tiff_options(8), std::nullopt),
                 std::runtime_error);
    // Holds only if the writers are given a path other than the destination: each of them
    // overwrites the path it gets before it throws.
    EXPECT_EQ(test::read_text_file(out), "previous export");
    EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"keep.tiff"});

    // A JPEG into a folder that does not exist fails the same way: raised, nothing written.
    EXPECT_THROW(manager._save_image(test::corner_picture(20, 20), dir.file("missing/a.jpg"), jpeg_options(),
                                     std::nullopt),
                 std::exception);
    // The export job makes missing folders itself, as its own tests check; _save_image on its own
    // does not.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(ExportWriters, AFileStillBeingWrittenIsNoPictureInTheDestinationFolder) {
    // A program killed in the middle of an export leaves its unfinished file where it was: it
    // must not lie in the destination folder as a file that a folder scan (which takes hidden
    // files too) would take in as a picture. The writer still gets the destination's extension.
    TempDir dir;
    const std::string out = dir.file("scan.tiff");
    std::vector<std::string> files_while_writing;
    std::string temporary_seen;
    // The callback gets the temporary path and fills it. Only after it returns does the content
    // appear at the destination, so the folder scan inside sees the state in the middle of a
    // write.
    write_through_temporary(out, [&](const std::string& temporary) {
        temporary_seen = temporary;
        test::write_text_file(temporary, "half a picture");
        // The iterator does not go down into subfolders and only regular files count, so a working
        // folder beside the destination is allowed.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.is_regular_file()) files_while_writing.push_back(entry.path().filename());
        }
    });
    // The streamed part is evaluated only when the check fails; otherwise front() would be called
    // on an empty vector.
    EXPECT_TRUE(files_while_writing.empty()) << files_while_writing.front();
    // A writer that picks its format from the file name needs the right extension on the temporary
    // path too.
    EXPECT_EQ(std::filesystem::path(temporary_seen).extension(), ".tiff");
    EXPECT_EQ(test::read_text_file(out), "half a picture");
    EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"scan.tiff"});
}

TEST(ExportWriters, FullDiskFailureNamesTheCause) {
    // The size limit fails writes as a full disk does; the error the user reads must say so
    // rather than name only the last writer that gave up.
    TempDir dir;
    const ExportManager manager(nullptr);
    // One JPEG, one LZW TIFF and one uncompressed 16-bit TIFF, so the cause has to survive each of
    // these routes.
    for (const ExportOptions& options : {jpeg_options(), tiff_options(8), tiff_options(16, "none")}) {
        SCOPED_TRACE(options.format);
        const std::string out = dir.file(options.format == "JPG" ? "big.jpg" : "big.tiff");
        std::string error;
        {
            // The inner block ends the limit before the checks run. The 300x200 picture has
            // 180,000 bytes of 8-bit samples, far above the 4096 allowed.
            test::ScopedFileSizeLimit limit(4096);
            ASSERT_TRUE(limit.active());
            // Caught by hand because the text matters. If nothing is thrown, the text stays empty
            // and the search below fails.
            try {
                manager._save_image(test::corner_picture(300, 200), out, options, std::nullopt);
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        // A write beyond the size limit fails with EFBIG, so the system's own wording for that
        // error has to appear in the message.
        EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
        EXPECT_TRUE(test::folder_entries(dir.path()).empty());
    }
}

TEST(ExportWriters, ALinkAtTheDestinationIsReplacedNeverWrittenThrough) {
    // A link in the destination folder must not send the export to its target, wherever that is.
    TempDir dir;
    const ExportManager manager(nullptr);
    test::write_text_file(dir.file("elsewhere.txt"), "keep me");
    for (const ExportOptions& options : {jpeg_options(), tiff_options(8)}) {
        SCOPED_TRACE(options.format);
        // The extension keeps the link names of the two rounds apart; create_symlink throws if the
        // name is already taken.
        const std::string extension = options.format == "JPG" ? ".jpg" : ".tiff";
        const std::string linked = dir.file("linked" + extension);
        const std::string dangling = dir.file("dangling" + extension);
        std::filesystem::create_symlink(dir.file("elsewhere.txt"), linked);
        // The target does not exist. Writing through this link would create it, which the last
        // check of the loop looks for.
        std::filesystem::create_symlink(dir.file("nowhere" + extension), dangling);
        for (const std::string& out : {linked, dangling}) {
            manager._save_image(test::corner_picture(8, 8), out, options, std::nullopt);
            // The link itself has to be gone, with a regular file in its place; the next line
            // checks that this file is a readable picture.
            EXPECT_FALSE(std::filesystem::is_symlink(out)) << out;
            EXPECT_FALSE(cv::imread(out).empty()) << out;
        }
        EXPECT_TRUE(test::read_text_file(dir.file("elsewhere.txt")) == "keep me");
        EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere" + extension)));
    }
}

TEST(ExportWriters, WrittenFilesGetOrdinaryPermissions) {
    // The temporary file each format goes through must not leave the export private to its owner.
    TempDir dir;
    // A plainly written file in the same folder supplies the expected permissions, so the test
    // follows the umask of the run and not a fixed mode.
    test::write_text_file(dir.file("reference"), "x");
    const auto expected = std::filesystem::status(dir.file("reference")).permissions();
    const ExportManager manager(nullptr);
    manager._save_image(test::corner_picture(8, 8), dir.file("a.jpg"), jpeg_options(), std::nullopt);
    manager._save_image(test::corner_picture(8, 8), dir.file("a.tiff"), tiff_options(8), std::nullopt);
    EXPECT_EQ(std::filesystem::status(dir.file("a.jpg")).permissions(), expected);
    EXPECT_EQ(std::filesystem::status(dir.file("a.tiff")).permissions(), expected);
}

TEST(ExportWriters, NamesNearTheFileSystemLimitAreWritten) {
    // A file name of 251 bytes is legal; the temporary name beside it must stay within the limit.
    TempDir dir;
    const ExportManager manager(nullptr);
    // 246 letters and the five bytes of ".tiff" make 251. A temporary name that added just five
    // more would pass the limit of 255.
    const std::string ascii(246, 'x');
    // Grows by two bytes at a time to exactly 244, which is 122 letters. Shortening such a name at
    // an odd byte would split a letter.
    std::string unicode;
    while (unicode.size() < 244) unicode += "\xC3\xA4";  // two-byte letters, never cut in half
    for (const std::string& stem : {ascii, unicode}) {
        for (const auto& [extension, options] : {std::pair{".tiff", tiff_options(8)}, {".jpg", jpeg_options()}}) {
            const std::string out = dir.file(stem + extension);
            // The limit counts bytes, not letters, so the size of the string is the right measure
            // for both stems.
            ASSERT_LE(std::filesystem::path(out).filename().string().size(), 255u);
            EXPECT_NO_THROW(manager._save_image(test::corner_picture(8, 8), out, options, std::nullopt)) << extension;
            EXPECT_TRUE(std::filesystem::exists(out)) << extension;
        }
    }
    // Two stems with two extensions each give four files; a fifth entry would be a forgotten
    // temporary file.
    EXPECT_EQ(test::folder_entries(dir.path()).size(), 4u);
}

TEST(ExportWriters, JpegQualityValidation) {
    auto config = std::make_shared<AppConfig>();
    // Differs from the built-in 95, so the cases show which of the two fallbacks was used.
    config->export_jpg_quality = 85;
    const ExportManager with_settings(config);
    const ExportManager without_settings(nullptr);
    struct Case {
        // Without a value the quality comes from the settings. A value is cut towards zero first
        // and clamped after that: 85.9 gives 85, and -3.5 is reported as -3 before it becomes 1.
        // NaN goes to 95, not to the 85 of the settings.
        std::optional<double> given;
        int expected;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {std::nullopt, 85, ""},
        {90.0, 90, ""},
        {85.9, 85, ""},
        {1.0, 1, ""},
        {0.0, 1, "JPEG quality 0 out of range (1-100), clamping"},
        {150.0, 100, "JPEG quality 150 out of range (1-100), clamping"},
        {-3.5, 1, "JPEG quality -3 out of range (1-100), clamping"},
        {std::numeric_limits<double>::quiet_NaN(), 95, "Invalid JPEG quality value 'nan', using default 95"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? std::to_string(*c.given) : "none");
        ScopedLogCapture capture;
        EXPECT_EQ(with_settings._get_validated_jpeg_quality(c.given), c.expected);
        if (*c.warning) {
            // One warning for each bad value; values in range and missing ones have to stay
            // silent.
            EXPECT_EQ(capture.count(c.warning, LogLevel::WARNING), 1);
        } else {
            EXPECT_EQ(capture.count("JPEG quality", LogLevel::WARNING), 0);
        }
    }
    // With neither a value nor settings, the built-in default is left.
    EXPECT_EQ(without_settings._get_validated_jpeg_quality(), 95);
}

TEST(ExportWriters, ExportExifFromJpegKeepsTagsAndNormalisesOrientation) {
    TempDir dir;
    const std::string source = dir.file("source.jpg");
    ASSERT_TRUE(cv::imwrite(source, test::corner_picture(200, 100)));
    // Mixes tags that must survive, tags that must change and tags that must go. The small picture
    // passed last becomes the embedded thumbnail.
    test::add_exif(source,
                   {{"Exif.Image.Orientation", "6"},
                    {"Exif.Image.Make", "Acme"},
                    {"Exif.Image.Software", "Camera 1.0"},
                    {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:11:12"},
                    {"Exif.Photo.PixelXDimension", "200"},
                    {"Exif.Photo.PixelYDimension", "100"},
                    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                    {"Exif.GPSInfo.GPSLatitude", "47/1 30/1 0/1"}},
                   test::corner_picture(32, 16));
    // Makes sure the source really has a thumbnail; otherwise its absence from the result would
    // prove nothing.
    ASSERT_TRUE(test::exif_text(test::file_exif(source), "Exif.Thumbnail.JPEGInterchangeFormat"));

    const auto bytes = ExportManager(nullptr)._build_export_exif(source);
    ASSERT_TRUE(bytes);
    const Exiv2::ExifData exif = test::decode_exif(*bytes);
    // Exported pixels are already upright, so a kept 6 would make viewers turn the picture a
    // second time.
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Software"), "Framory Studio");
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Make"), "Acme");
    EXPECT_EQ(test::exif_text(exif, "Exif.Photo.DateTimeOriginal"), "2024:05:01 10:11:12");
    EXPECT_EQ(test::exif_text(exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(test::exif_text(exif, "Exif.GPSInfo.GPSLatitude"), "47/1 30/1 0/1");
    // These sizes describe the source's pixels and would be wrong once an export is turned,
    // cropped or made smaller.
    EXPECT_FALSE(test::exif_text(exif, "Exif.Photo.PixelXDimension"));
    EXPECT_FALSE(test::exif_text(exif, "Exif.Photo.PixelYDimension"));
    EXPECT_FALSE(test::exif_text(exif, "Exif.Thumbnail.JPEGInterchangeFormat"));
}

// Exported pixels are sRGB: a source's EXIF that marks it Adobe RGB (as cameras do, ColorSpace
// "uncalibrated" with the index R03) must not travel on, or viewers that read it show the
// export oversaturated.
TEST(ExportWriters, ExportExifDeclaresTheSrgbItsPixelsAreIn) {
    TempDir dir;
    const std::string source = dir.file("adobe.jpg");
    ASSERT_TRUE(cv::imwrite(source, test::corner_picture(40, 20)));
    test::add_exif(source, {{"Exif.Image.Make", "Acme"},
                            {"Exif.Photo.ColorSpace", "65535"},
                            {"Exif.Iop.InteroperabilityIndex", "R03"}});
    const auto bytes = ExportManager(nullptr)._build_export_exif(source);
    ASSERT_TRUE(bytes);
    const Exiv2::ExifData exif = test::decode_exif(*bytes);
    // In EXIF, ColorSpace 1 stands for sRGB, and the index R98 on the next line says the same.
    EXPECT_EQ(test::exif_text(exif, "Exif.Photo.ColorSpace"), "1");
    EXPECT_EQ(test::exif_text(exif, "Exif.Iop.InteroperabilityIndex"), "R98");
    // The correction is limited to the colour tags; the camera's other data stays.
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Make"), "Acme");
}

TEST(ExportWriters, ExportExifFromTiffLeavesTheSourceFileStructureBehind) {
    // A TIFF's main directory also describes its own strips, samples and profile; none of that
    // may reach the JPEG's EXIF, while the camera tags do.
    TempDir dir;
    const std::string source = dir.file("scan.tif");
    ASSERT_TRUE(cv::imwrite(source, test::corner_picture(64, 48, CV_16U)));
    test::add_exif(source, {{"Exif.Image.Make", "Acme"}, {"Exif.Image.Orientation", "8"}});
    std::unique_ptr<Exiv2::Image> image = open_image_metadata(source);
    // Gives the source a profile of its own, so its main directory holds an InterColorProfile tag
    // that could leak. DataBuf copies the bytes it is given.
    Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(ExportManager::srgb_profile().data()),
                           static_cast<long>(ExportManager::srgb_profile().size()));
    image->setIccProfile(profile);
    image->writeMetadata();
    // Confirms that the metadata reader reports the strip tags of this TIFF, so that their absence
    // below means they were removed.
    ASSERT_TRUE(test::exif_text(test::file_exif(source), "Exif.Image.StripOffsets"));

    const auto bytes = ExportManager(nullptr)._build_export_exif(source);
    ASSERT_TRUE(bytes);
    const Exiv2::ExifData exif = test::decode_exif(*bytes);
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Make"), "Acme");
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Orientation"), "1");
    // Each of these describes the layout of the TIFF; inside a JPEG's EXIF they would point at
    // data that is not there or contradict the picture.
    for (const char* key : {"Exif.Image.StripOffsets", "Exif.Image.StripByteCounts", "Exif.Image.ImageWidth",
                            "Exif.Image.BitsPerSample", "Exif.Image.Compression", "Exif.Image.InterColorProfile"}) {
        EXPECT_FALSE(test::exif_text(exif, key)) << key;
    }
}

TEST(ExportWriters, ExportExifForSourcesWithoutExif) {
    TempDir dir;
    const cv::Mat picture = test::corner_picture(40, 20);
    ASSERT_TRUE(cv::imwrite(dir.file("plain.jpg"), picture));
    ASSERT_TRUE(cv::imwrite(dir.file("plain.png"), picture));
    const ExportManager manager(nullptr);

    // A JPEG without EXIF still gives a block: Orientation 1 and the software name.
    const auto from_jpeg = manager._build_export_exif(dir.file("plain.jpg"));
    ASSERT_TRUE(from_jpeg);
    const Exiv2::ExifData exif = test::decode_exif(*from_jpeg);
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Software"), "Framory Studio");
    // Exactly the two tags checked above, so nothing else slips into the block.
    EXPECT_EQ(exif.count(), 2);

    // A PNG without EXIF gives none, and so does an unreadable source (with a warning).
    EXPECT_FALSE(manager._build_export_exif(dir.file("plain.png")));
    // Starts here, so the one warning counted belongs to the missing file.
    ScopedLogCapture capture;
    EXPECT_FALSE(manager._build_export_exif(dir.file("gone.jpg")));
    EXPECT_EQ(capture.count("Could not read EXIF from", LogLevel::WARNING), 1);

    // Preserving metadata from the PNG then writes the default block: the software name alone.
    ExportOptions options = jpeg_options();
    options.preserve_metadata = true;
    // The PNG is named as the metadata source but yields no block, and the export has to go
    // through all the same.
    manager._save_image(picture, dir.file("out.jpg"), options, dir.file("plain.png"));
    const Exiv2::ExifData written = test::file_exif(dir.file("out.jpg"));
    // One tag, where the JPEG without EXIF above gave two: the default block carries no
    // orientation.
    EXPECT_EQ(written.count(), 1);
    EXPECT_EQ(test::exif_text(written, "Exif.Image.Software"), "Framory Studio");
}

}  // namespace
}  // namespace framory
