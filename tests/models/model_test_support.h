// Helpers of the image model tests: generated source files, waiting for queued signals, and
// a recorder of the model's signals.
#pragma once

#include "config.h"
#include "models/image_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framory::test {

// A colourful picture with a gradient, a frame and a few blobs, so renders have structure.
inline cv::Mat make_picture(int width, int height, int seed = 0) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = cv::Vec3b(static_cast<uchar>((x * 200 / std::max(1, width) + seed * 17) % 256),
                               static_cast<uchar>(40 + y * 150 / std::max(1, height)),
                               static_cast<uchar>((x + y + seed * 31) % 200 + 30));
        }
    }
    return image;
}

// Writes a generated picture (format by the file name) and returns the path.
inline std::string write_picture(const std::string& path, int width, int height, int seed = 0) {
    cv::imwrite(path, make_picture(width, height, seed));
    return path;
}

inline std::shared_ptr<AppConfig> test_config() { return std::make_shared<AppConfig>(); }

// Processes events until the condition holds or the time is up; the condition's last answer.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Lets queued signals arrive for a while.
inline void pump_events(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Every signal of a model as one text line, in order of arrival.
class SignalLog {
public:
    explicit SignalLog(ImageModel& model) {
        QObject::connect(&model, &ImageModel::image_loaded, &context_,
                         [this](const QString& p) { add("image_loaded " + p.toStdString()); });
        QObject::connect(&model, &ImageModel::thumbnail_ready, &context_,
                         [this](const QString& p) { add("thumbnail_ready " + p.toStdString()); });
        QObject::connect(&model, &ImageModel::state_changed, &context_,
                         [this](const QString& p) { add("state_changed " + p.toStdString()); });
        QObject::connect(&model, &ImageModel::selection_changed, &context_, [this, &model] {
            add("selection_changed " + model.current_image.value_or("-"));
        });
    }
    const std::vector<std::string>& lines() const { return lines_; }
    int count(const std::string& line) const {
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }
    void clear() { lines_.clear(); }

private:
    void add(std::string line) { lines_.push_back(std::move(line)); }
    QObject context_;
    std::vector<std::string> lines_;
};

}  // namespace framory::test
