// Helpers of the program's tests: a private home folder with a prepared settings file, image
// fixtures, and event-loop waits with a deadline.
#pragma once

#include "config.h"
#include "core/constants.h"
#include "core/json_io.h"
#include "dialogs/whats_new_dialog.h"
#include "services/local_http_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace framory::test {

// The JSON document in a file the test expects to be there and well formed.
inline OrderedJson read_json(const std::string& path) { return *parse_json(read_text_file(path)); }

// A home folder of its own (settings, log, disk cache) for the life of the object, with a
// "config.json" in which the agreement is accepted, this edition's highlights were seen and
// analytics are off, so that nothing modal happens at start; the update server is a local
// address where nothing listens, so the automatic update check fails at once and quietly.
class PrivateHome {
public:
    explicit PrivateHome(const OrderedJson& overrides = OrderedJson::object())
        : home_("HOME", dir_.path()), update_server_("FRAMORY_UPDATE_SERVER", closed_local_url()) {
        std::filesystem::create_directories(settings_dir());
        OrderedJson config = AppConfig::get_defaults();
        config["eula_accepted"] = true;
        config["whats_new_seen"] = ANNOUNCEMENT_ID;
        config["telemetry"]["enabled"] = false;
        config.merge_patch(overrides);
        write_text_file(settings_file("config.json"), dump_json(config));
    }

    const std::string& path() const { return dir_.path(); }
    std::string settings_dir() const { return get_app_config_directory(); }
    std::string settings_file(const std::string& name) const {
        return (std::filesystem::path(settings_dir()) / name).string();
    }
    // The folder for image fixtures (outside the settings).
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv update_server_;
};

// A JPEG of the given size with a framed picture in it (a light border around a textured
// centre), so that the crop detector finds a frame.
inline std::string write_framed_jpeg(const std::string& path, int width, int height, int seed = 1) {
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(235, 235, 235));
    cv::Mat picture = image(cv::Rect(width / 8, height / 8, width * 3 / 4, height * 3 / 4));
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(picture, cv::RNG::UNIFORM, cv::Scalar(20, 40, 60), cv::Scalar(120, 140, 160));
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

// Runs the event loop until done() holds or timeout_ms have passed; answers done().
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// Answers the first modal dialog of type Dialog that comes up while it lives, from inside the
// dialog's own event loop (start-up runs event loops of its own before the dialog appears).
template <typename Dialog>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(Dialog&)> action) : action_(std::move(action)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer_.stop();
            answered_ = true;
            action_(*dialog);
        });
        timer_.start();
    }
    bool answered() const { return answered_; }

private:
    std::function<void(Dialog&)> action_;
    QTimer timer_;
    bool answered_ = false;
};

}  // namespace framory::test
