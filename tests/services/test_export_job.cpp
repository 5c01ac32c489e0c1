// Export jobs end to end: a source file on disk, one job, the written file read back.
#include "services/export_job.h"

#include "core/logging_config.h"
#include "core/thread_handover.h"
#include "export_fixtures.h"
#include "models/image_processor.h"
#include "services/export_manager.h"
#include "support/test_support.h"
#include "utils/color_management.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>
#include <vector>

namespace framory {
namespace {

using test::TempDir;

// Runs export jobs against real files in a temporary folder and judges them by the report they
// signal and by the file read back. The fixture first connects the signaller to a list of reports;
// a test then writes a source picture, builds a job with make_job and passes it to run, which
// clears the list and executes the job on the calling thread. The last test hands its jobs to a
// thread pool instead and must process events before the list fills. Jobs of one test share the
// manager, renderer, signaller and abort flag, so a flag left set would stop the next job too.
struct Report {
    int idx = 0;
    bool ok = false;
    std::string error, source_name, dest_name, out_dir;
};

// One manager, renderer and signaller; collects every report.
class ExportJobTest : public ::testing::Test {
protected:
    ExportJobTest() {
        // The signaller is also the context object, so Qt runs the lambda on the thread the
        // signaller lives in: at once for a job run there, as a queued event for one on a pool
        // thread. That is why the list needs no lock.
        QObject::connect(&signaller, &ExportSignaller::image_done, &signaller,
                         [this](int idx, bool ok, const QString& error, const QString& source, const QString& dest,
                                const QString& out_dir) {
                             reports.push_back({idx, ok, error.toStdString(), source.toStdString(),
                                                dest.toStdString(), out_dir.toStdString()});
                         });
    }

    // Derives every name from the two paths: "out/deeper/frame.jpg" gives the name "frame.jpg",
    // the folder "out/deeper" and the extension ".jpg". The index is fixed at 3, which the report
    // has to carry back. The job gets a clone of the state, so callers may pass a temporary.
    std::unique_ptr<ExportJob> make_job(const ImageState& state, const std::string& out_path, ExportOptions options,
                                        std::optional<int> size_px = std::nullopt, bool dual_dust = false) {
        const std::filesystem::path out(out_path);
        return std::make_unique<ExportJob>(manager, processor, 3, state.clone(false),
                                           std::filesystem::path(state.filepath).filename().string(),
                                           out.filename().string(), out_path, out.parent_path().string(),
                                           out.extension().string(), std::move(options), size_px, dual_dust, abort,
                                           &signaller);
    }

    // Runs a job on this thread and answers its one report.
    Report run(ExportJob& job) {
        // Without this, front() below would answer the report of an earlier job in the same test.
        reports.clear();
        job.run();
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with
        // a result. With no report at all, the default one below has ok false and so fails a
        // caller that expects success.
        EXPECT_EQ(reports.size(), 1u);
        return reports.empty() ? Report{} : reports.front();
    }

    // Sharpening is off so that pixels can be compared with the source or the bare render; a test
    // that wants it switches it on itself.
    static ExportOptions plain_options(const std::string& format = "JPG") {
        ExportOptions o;
        o.format = format;
        o.sharpen_output = false;
        o.tiff_compression = "none";
        return o;
    }

    TempDir dir;
    ExportManager manager{nullptr};
    ImageProcessor processor;
    ExportSignaller signaller;
    ExportAbortFlag abort = std::make_shared<std::atomic<bool>>(false);
    std::vector<Report> reports;
};

TEST_F(ExportJobTest, ReportsAbortMissingSourceAndSuccessWithItsNames) {
    const std::string source = dir.file("frame.png");
    ASSERT_TRUE(cv::imwrite(source, test::corner_picture(60, 40)));
    ImageState state(source);

    // Set before the job starts, so the job has to notice it before it creates the output folder,
    // which is checked below.
    abort->store(true);
    auto aborted = make_job(state, dir.file("out/frame.jpg"), plain_options());
    const Report a = run(*aborted);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, EXPORT_ABORT_MARKER);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    // The next jobs hold the same flag and would be aborted as well.
    abort->store(false);

    ImageState missing(dir.file("gone.png"));
    auto failing = make_job(missing, dir.file("out/gone.jpg"), plain_options());
    const Report f = run(*failing);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, "Failed to load image");

    // Missing folders are made, and the report names the source, the destination and its folder.
    auto job = make_job(state, dir.file("out/deeper/frame.jpg"), plain_options());
    const Report r = run(*job);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.idx, 3);
    EXPECT_EQ(r.source_name, "frame.png");
    EXPECT_EQ(r.dest_name, "frame.jpg");
    EXPECT_EQ(r.out_dir, dir.file("out/deeper"));
    const cv::Mat back = cv::imread(dir.file("out/deeper/frame.jpg"));
    ASSERT_FALSE(back.empty());
    // JPEG loses some detail, so only the size is compared here.
    EXPECT_EQ(back.size(), cv::Size(60, 40));
}

TEST_F(ExportJobTest, WriteErrorsAreReportedWithTheirTextAndLogged) {
    const std::string source = dir.file("frame.png");
    ASSERT_TRUE(cv::imwrite(source, test::corner_picture(30, 20)));
    // A regular file stands where the parent folder should be, so the folder cannot be made,
    // whatever rights the test runs with.
    test::write_text_file(dir.file("blocker"), "a file where a folder should be");
    auto job = make_job(ImageState(source), dir.file("blocker/frame.jpg"), plain_options());
    ScopedLogCapture capture;
    const Report r = run(*job);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_NE(r.error, EXPORT_ABORT_MARKER);
    // The log entry names the source path, not the destination, and appears once for the one
    // failure.
    EXPECT_EQ(capture.count("Error exporting " + source, LogLevel::ERROR), 1);
}

TEST_F(ExportJobTest, SixteenBitSourceKeepsItsDepthOnlyForSixteenBitTiff) {
    const std::string source = dir.file("scan.tif");
    // The offsets are not multiples of 257. Widening 8-bit samples gives only such multiples, so a
    // detour through 8 bits would show in the exact comparison below.
    cv::Mat picture = test::corner_picture(48, 32, CV_16U) + cv::Scalar(300, 7, 129);
    ASSERT_TRUE(cv::imwrite(source, picture));
    // The state learns of the 16-bit samples only from some renders; an image never rendered that
    // way still exports its full depth to a 16-bit file.
    for (const int known_depth : {16, 8})
    for (const int depth : {16, 8}) {
        SCOPED_TRACE(testing::Message() << "state depth " << known_depth << ", file depth " << depth);
        ImageState state(source);
        state.source_bit_depth = known_depth;
        ExportOptions options = plain_options("TIFF");
        options.tiff_bitdepth = depth;
        auto job = make_job(state, dir.file("out.tiff"), options);
        ASSERT_TRUE(run(*job).ok);
        const auto back = ImageProcessor::load_source_image(dir.file("out.tiff"), true);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bit_depth, depth);
        // The 8-bit file must match the shared conversion exactly, so a writer that rounded in its
        // own way would fail.
        const cv::Mat expected = depth == 16 ? picture : convert_16_to_8(picture);
        EXPECT_EQ(cv::norm(back->image, expected, cv::NORM_INF), 0.0);
    }
}

TEST_F(ExportJobTest, RotatedSourceWithMetadataIsWrittenUprightWithOrientationOne) {
    // Stored sideways with orientation 6 (turn 90 degrees clockwise to view).
    const cv::Mat upright = test::corner_picture(120, 80);
    cv::Mat stored;
    // The turn to the left is undone by orientation 6: 120x80 is stored as 80x120 and has to come
    // out as 120x80 again.
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    const std::string source = dir.file("sideways.jpg");
    ASSERT_TRUE(cv::imwrite(source, stored, {cv::IMWRITE_JPEG_QUALITY, 98}));
    // The tags go in after imwrite, since the file must exist before metadata can be added to it.
    test::add_exif(source, {{"Exif.Image.Orientation", "6"}, {"Exif.Image.Model", "Scanner X"}});

    ExportOptions options = plain_options();
    options.preserve_metadata = true;
    auto job = make_job(ImageState(source), dir.file("upright.jpg"), options);
    ASSERT_TRUE(run(*job).ok);

    const std::string out = dir.file("upright.jpg");
    // The reader is told to ignore the orientation tag, so the stored pixels themselves must be
    // upright.
    const cv::Mat back = cv::imread(out, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_EQ(back.size(), upright.size());
    // at() takes row, then column, and the colours are in blue, green, red order. The size alone
    // would also fit a picture turned by 180 degrees; the corners rule that out. The tolerance of
    // 20 covers two rounds of JPEG.
    EXPECT_LT(cv::norm(back.at<cv::Vec3b>(4, 4), cv::Vec3b(20, 20, 230), cv::NORM_INF), 20.0);      // red
    EXPECT_LT(cv::norm(back.at<cv::Vec3b>(4, 115), cv::Vec3b(20, 230, 20), cv::NORM_INF), 20.0);    // green
    EXPECT_LT(cv::norm(back.at<cv::Vec3b>(75, 4), cv::Vec3b(230, 20, 20), cv::NORM_INF), 20.0);     // blue
    const Exiv2::ExifData exif = test::file_exif(out);
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Model"), "Scanner X");
    EXPECT_EQ(test::exif_text(exif, "Exif.Image.Software"), "Framory Studio");
    EXPECT_EQ(read_icc_profile(out), ExportManager::srgb_profile());
}

TEST_F(ExportJobTest, CropSizeAndSharpening) {
    const std::string source = dir.file("frame.png");
    const cv::Mat picture = test::corner_picture(400, 300);
    ASSERT_TRUE(cv::imwrite(source, picture));
    ImageState state(source);
    state.original_width = 400;
    state.original_height = 300;
    // An uncompressed 8-bit TIFF returns the samples unchanged, so the comparisons below can
    // demand a difference of zero.
    ExportOptions lossless = plain_options("TIFF");
    lossless.tiff_bitdepth = 8;

    struct Case {
        const char* name;
        CropRect crop;
        // An upper bound, not a target: 100 turns the 200x100 crop into 100x50, while 800 leaves
        // 400x300 as it is.
        std::optional<int> size_px;
        bool sharpen;
        cv::Size expected;
    };
    const Case cases[] = {
        {"disabled crop keeps the whole frame", {10, 10, 50, 50, false}, std::nullopt, false, {400, 300}},
        {"crop", {40, 30, 200, 100, true}, std::nullopt, false, {200, 100}},
        {"crop then shrink", {40, 30, 200, 100, true}, 100, false, {100, 50}},
        {"never enlarged", {}, 800, false, {400, 300}},
        {"original size sharpened", {}, std::nullopt, true, {400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clone for each case keeps one case's crop out of the next.
        ImageState s = state.clone(false);
        s.crop_rect = c.crop;
        ExportOptions options = lossless;
        options.sharpen_output = c.sharpen;
        auto job = make_job(s, dir.file("out.tiff"), options, c.size_px);
        ASSERT_TRUE(run(*job).ok);
        const cv::Mat back = cv::imread(dir.file("out.tiff"), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.size(), c.expected);
        // What the job writes is exactly its own finalisation of the render.
        const cv::Mat rendered = processor.process_image_core(picture, s, PreviewMode::FINAL);
        EXPECT_EQ(cv::norm(back, job->_finalize(rendered, s), cv::NORM_INF), 0.0);
        // This check does not lean on _finalize: without resizing or sharpening, a crop must be a
        // plain cut-out of the render.
        if (c.crop.enabled && !c.size_px) {
            EXPECT_EQ(cv::norm(back, rendered(c.crop.rect()), cv::NORM_INF), 0.0);
        }
        if (c.sharpen) {
            EXPECT_GT(cv::norm(back, rendered, cv::NORM_INF), 0.0);
        }
    }
}

TEST_F(ExportJobTest, UndustedCopyOnlyForImagesWithDustRemoval) {
    const std::string source = dir.file("dusty.png");
    cv::Mat picture(600, 800, CV_8UC3, cv::Scalar(150, 160, 170));
    // Twelve dark specks on a flat ground, 60 pixels apart across, with rows cycling from 100 to
    // 460, so all lie inside the 800x600 picture.
    for (int i = 0; i < 12; ++i) cv::circle(picture, {60 + i * 60, 100 + (i % 5) * 90}, 1, cv::Scalar::all(30), -1);
    ASSERT_TRUE(cv::imwrite(source, picture));
    ImageState dusty(source);
    dusty.dust_removal_enabled = true;
    ImageState clean(source);

    auto with_dust = make_job(dusty, dir.file("a/a_1.tiff"), plain_options("TIFF"), std::nullopt, true);
    ASSERT_TRUE(run(*with_dust).ok);
    // The suffix goes between stem and extension. The exact listing also shows that no temporary
    // file stays behind.
    EXPECT_EQ(test::folder_entries(dir.file("a")), (std::vector<std::string>{"a_1.tiff", "a_1_undusted.tiff"}));
    const cv::Mat cleaned = cv::imread(dir.file("a/a_1.tiff"));
    const cv::Mat undusted = cv::imread(dir.file("a/a_1_undusted.tiff"));
    EXPECT_EQ(cv::norm(undusted, picture, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(cleaned, picture, cv::NORM_INF), 0.0);

    auto without_dust = make_job(clean, dir.file("b/b.tiff"), plain_options("TIFF"), std::nullopt, true);
    ASSERT_TRUE(run(*without_dust).ok);
    EXPECT_EQ(test::folder_entries(dir.file("b")), std::vector<std::string>{"b.tiff"});

    // A failing second write fails the job and keeps the first file.
    std::filesystem::create_directories(dir.file("c/c_undusted.tiff/occupied"));
    auto blocked = make_job(dusty, dir.file("c/c.tiff"), plain_options("TIFF"), std::nullopt, true);
    const Report r = run(*blocked);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("c/c.tiff")));
}

TEST_F(ExportJobTest, PoolJobsReportOnTheUserInterfaceThread) {
    const std::string source = dir.file("frame.png");
    ASSERT_TRUE(cv::imwrite(source, test::corner_picture(40, 30)));
    std::vector<Qt::HANDLE> threads;
    QObject::connect(&signaller, &ExportSignaller::image_done, &signaller,
                     [&threads] { threads.push_back(QThread::currentThreadId()); });
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    for (int i = 0; i < 3; ++i) {
        auto job = make_job(ImageState(source), dir.file(fmt::format("{}.jpg", i)), plain_options());
        // Done while this thread still owns the job; after start, a worker may already be running
        // or deleting it.
        mark_handed_over(job.get());
        // The pool takes a raw pointer and by default deletes the runnable after its run, so the
        // unique_ptr has to let go.
        pool.start(job.release());
    }
    pool.waitForDone();
    // waitForDone only waits for the jobs to finish. Their reports are still queued for this
    // thread, and without this call the list would be empty.
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), 3u);
    for (const Report& r : reports) EXPECT_TRUE(r.ok);
    for (Qt::HANDLE t : threads) EXPECT_EQ(t, QThread::currentThreadId());
}

}  // namespace
}  // namespace framory
