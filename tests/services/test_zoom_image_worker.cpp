// The full-resolution zoom render: its scale, its two outcomes and the dust switch.
#include "services/zoom_image_worker.h"

#include "export_fixtures.h"
#include "models/image_processor.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace framory {
namespace {

using test::TempDir;

// What the worker delivered. An image and its scale share an index, while the thread list gains an
// entry for either kind of signal.
struct Outcome {
    std::vector<cv::Mat> images;
    std::vector<double> scales;
    std::vector<std::string> errors;
    std::vector<Qt::HANDLE> threads;
};

// Starts the worker, waits for its thread to end and delivers its queued signals.
Outcome run_worker(ZoomImageWorker& worker) {
    // The handlers hold references to this local, which works because the signals are delivered
    // below, before the function returns.
    Outcome out;
    // Using the worker as context places the handler on the thread that created the worker object,
    // not on the one it runs, so delivery is queued.
    QObject::connect(&worker, &ZoomImageWorker::image_ready, &worker, [&out](const cv::Mat& image, double scale) {
        out.images.push_back(image);
        out.scales.push_back(scale);
        out.threads.push_back(QThread::currentThreadId());
    });
    QObject::connect(&worker, &ZoomImageWorker::error_occurred, &worker, [&out](const QString& message) {
        out.errors.push_back(message.toStdString());
        out.threads.push_back(QThread::currentThreadId());
    });
    worker.start();
    worker.wait();
    // Waiting does not process events; without this call both lists would still be empty.
    QCoreApplication::processEvents();
    // A run ends in one image or one error, never both and never neither.
    EXPECT_EQ(out.images.size() + out.errors.size(), 1u);
    for (Qt::HANDLE t : out.threads) EXPECT_EQ(t, QThread::currentThreadId());
    return out;
}

TEST(ZoomScaleFactor, MeanOfTheTwoRatios) {
    // The ratios are 3.75 for the width and about 3.7488 for the height, as 1067 is a rounded
    // preview height; their mean is about 3.7494.
    EXPECT_NEAR(zoom_scale_factor({6000, 4000}, cv::Size(1600, 1067)), (6000.0 / 1600 + 4000.0 / 1067) / 2, 1e-12);
    EXPECT_NEAR(zoom_scale_factor({6000, 4000}, cv::Size(1600, 1067)), 3.749, 5e-4);
    EXPECT_DOUBLE_EQ(zoom_scale_factor({6000, 4000}, std::nullopt), 1.0);
    EXPECT_DOUBLE_EQ(zoom_scale_factor({800, 600}, cv::Size(800, 600)), 1.0);
    // A zero width would divide by zero, so it is rejected with an exception, unlike an absent
    // size, which means a scale of 1.
    EXPECT_THROW(zoom_scale_factor({800, 600}, cv::Size(0, 600)), std::invalid_argument);
}

TEST(ZoomImageWorker, RendersTheSourceAndReportsTheScale) {
    TempDir dir;
    const std::string source = dir.file("frame.png");
    const cv::Mat picture = test::corner_picture(300, 200);
    ASSERT_TRUE(cv::imwrite(source, picture));
    ImageProcessor processor;
    ImageState state(source);
    state.negative_enabled = true;
    state.invert_enabled = true;
    // The callback runs on the worker's thread and borrows the processor. run_worker waits for
    // that thread, so the processor is free again when the expected picture is computed.
    ZoomImageWorker worker(source, state, cv::Size(150, 100), [&processor](const ImageBuffer& image, const ImageState& s) {
        return processor.process_image_core(image, s, PreviewMode::WORK);
    });
    const Outcome out = run_worker(worker);
    ASSERT_EQ(out.images.size(), 1u);
    EXPECT_DOUBLE_EQ(out.scales[0], 2.0);
    const cv::Mat expected = processor.process_image_core(picture, state, PreviewMode::WORK);
    // PNG is lossless, so the picture read back from disk must give an identical render, with no
    // tolerance.
    EXPECT_EQ(cv::norm(out.images[0], expected, cv::NORM_INF), 0.0);
}

TEST(ZoomImageWorker, DustSwitchDecidesWhatTheRenderSees) {
    TempDir dir;
    const std::string source = dir.file("frame.png");
    ASSERT_TRUE(cv::imwrite(source, test::corner_picture(40, 30)));
    ImageState state(source);
    state.dust_removal_enabled = true;
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip);
        std::vector<bool> seen;
        ZoomImageWorker worker(source, state.clone(false), std::nullopt,
                               [&seen](const ImageBuffer& image, const ImageState& s) {
                                   seen.push_back(s.dust_removal_enabled);
                                   return image;
                               },
                               skip);
        const Outcome out = run_worker(worker);
        ASSERT_EQ(out.scales.size(), 1u);
        EXPECT_DOUBLE_EQ(out.scales[0], 1.0);
        // Comparing the whole vector also proves that the render ran exactly once: skipping gives
        // {false}, not skipping {true}.
        EXPECT_EQ(seen, std::vector<bool>{!skip});
        EXPECT_TRUE(worker.state.dust_removal_enabled);  // switched back after the render
    }
}

TEST(ZoomImageWorker, FailuresEndInErrorOccurred) {
    TempDir dir;
    const std::string gone = dir.file("deleted.jpg");
    // The file was never written, so loading fails and the error names the path.
    ZoomImageWorker missing(gone, ImageState(gone), std::nullopt, [](const ImageBuffer& i, const ImageState&) { return i; });
    EXPECT_EQ(run_worker(missing).errors, std::vector<std::string>{"Failed to load image from disk: " + gone});

    const std::string source = dir.file("frame.png");
    ASSERT_TRUE(cv::imwrite(source, test::corner_picture(40, 30)));
    // An exception from the callback must not escape the thread; its text arrives after the
    // worker's own prefix.
    ZoomImageWorker throwing(source, ImageState(source), std::nullopt,
                             [](const ImageBuffer&, const ImageState&) -> ImageBuffer { throw std::runtime_error("boom"); });
    EXPECT_EQ(run_worker(throwing).errors, std::vector<std::string>{"Error loading full-res image for zoom: boom"});
}

}  // namespace
}  // namespace framory
