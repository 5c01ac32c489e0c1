// Closing the window while renders run: repeated, so that the sanitizer builds see every order
// in which a worker may end relative to the window, the model and its shared core.
#include "app/main_window.h"
#include "models/image_model.h"
#include "ui_widgets/image_loader_thread.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QThread>

#include <atomic>
#include <filesystem>

namespace framory {
namespace {

using test::PrivateHome;

// Large enough that decoding and rendering it take a while in every build.
std::string write_large_image(const std::string& path, int seed) {
    cv::Mat image(1200, 1800, CV_8UC3);
    cv::randu(image, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255));
    cv::Mat(image, cv::Rect(0, 0, 1800, 150)).setTo(cv::Scalar(seed * 40 % 255, 200, 230));
    EXPECT_TRUE(cv::imwrite(path, image, {cv::IMWRITE_JPEG_QUALITY, 80}));
    return path;
}

TEST(Shutdown, ClosingWhileTilesAndPreviewsRenderTwentyTimes) {
    test::TempDir images;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(write_large_image(images.file("large" + std::to_string(i) + ".jpg"), i));
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);

    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        PrivateHome home;
        auto window = std::make_unique<MainWindow>();
        // Every tenth run a tile render and a preview render outlast the close's waits (and the
        // model's), so the tile thread and a preload job end on their own after the window and
        // the model are gone, dropping the last reference to the model's shared core there.
        const unsigned long render_ms = run % 10 == 9 ? 2500 : 20;
        const auto slow_render = [render_ms](const std::string&) { QThread::msleep(render_ms); };
        window->image_model().set_thumbnail_render_hook(slow_render);
        window->image_model().set_preload_render_hook(slow_render);
        for (const std::string& path : paths) window->on_image_load_with_auto_process(QString::fromStdString(path));
        for (const std::string& path : paths) window->image_model().preload_working_image(path);
        // A folder scan as well, asked to stop by the close.
        auto* scan = new ImageLoaderThread(QString::fromStdString(images.path()), {".jpg"});
        MainWindow::adopt_worker_thread(scan);
        window->loader_thread = scan;
        window->_folder_scans.emplace_back(scan);
        scan->start();
        QThread::msleep(static_cast<unsigned long>(run % 4) * 5);

        window->close();
        EXPECT_TRUE(std::filesystem::exists(home.settings_file("session.json")));
        EXPECT_TRUE(std::filesystem::exists(home.settings_file("config.json")));
        window.reset();
        QCoreApplication::processEvents();
    }
    // Whatever was left running ends and lets go of its model's core; its late reports reach
    // nothing.
    EXPECT_TRUE(test::wait_until([] { return ImageModel::live_core_count() == 0; }, 120000));
}

}  // namespace
}  // namespace framory
