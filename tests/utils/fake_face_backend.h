// A scripted face detector backend: each detection answers the next scripted list of faces
// (none once the script is used up), and records what it was asked.
#pragma once

#include "utils/face_orientation.h"

#include <opencv2/core.hpp>

#include <deque>
#include <memory>
#include <vector>

namespace framory::test {

struct FakeFaceLog {
    int created = 0;
    std::vector<cv::Size> input_sizes;  // at creation and at every change
    std::vector<cv::Size> detected_sizes;
    std::vector<int> detected_types;
    std::vector<float> score_thresholds;
};

// A face with a box at (x, y) and landmarks placed on it: eyes at 35 % of the height (30 % and
// 70 % across), nose in the centre, mouth corners at 75 % (35 % and 65 % across).
inline RawFace fake_face(float x, float y, float w, float h, float score) {
    RawFace f{};
    f[0] = x;
    f[1] = y;
    f[2] = w;
    f[3] = h;
    const float lm[10] = {x + w * 0.3f,  y + h * 0.35f, x + w * 0.7f,  y + h * 0.35f, x + w * 0.5f,
                          y + h * 0.5f,  x + w * 0.35f, y + h * 0.75f, x + w * 0.65f, y + h * 0.75f};
    for (int i = 0; i < 10; ++i) f[4 + i] = lm[i];
    f[14] = score;
    return f;
}
inline RawFace fake_face(float x, float y, float side, float score) { return fake_face(x, y, side, side, score); }

class FakeFaceBackend final : public FaceDetectorBackend {
public:
    FakeFaceBackend(std::shared_ptr<std::deque<std::vector<RawFace>>> script, std::shared_ptr<FakeFaceLog> log)
        : script_(std::move(script)), log_(std::move(log)) {}
    void set_input_size(const cv::Size& size) override { log_->input_sizes.push_back(size); }
    std::vector<RawFace> detect(const cv::Mat& bgr) override {
        log_->detected_sizes.push_back(bgr.size());
        log_->detected_types.push_back(bgr.type());
        if (script_->empty()) return {};
        auto faces = script_->front();
        script_->pop_front();
        return faces;
    }

private:
    std::shared_ptr<std::deque<std::vector<RawFace>>> script_;
    std::shared_ptr<FakeFaceLog> log_;
};

// A factory for FaceOrientationDetector whose backends share one script and one log.
struct FakeFaceScript {
    std::shared_ptr<std::deque<std::vector<RawFace>>> script = std::make_shared<std::deque<std::vector<RawFace>>>();
    std::shared_ptr<FakeFaceLog> log = std::make_shared<FakeFaceLog>();

    FaceBackendFactory factory() const {
        return [script = script, log = log](const FaceBackendSettings& s) -> std::unique_ptr<FaceDetectorBackend> {
            ++log->created;
            log->input_sizes.push_back(s.input_size);
            log->score_thresholds.push_back(s.score_threshold);
            return std::make_unique<FakeFaceBackend>(script, log);
        };
    }
    void push(std::vector<RawFace> faces) { script->push_back(std::move(faces)); }
};

}  // namespace framory::test
