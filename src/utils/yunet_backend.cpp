// The YuNet face detector (2023 release) run through cv::dnn. OpenCV 4.6's FaceDetectorYN
// expects the older model's output layers, so the network's raw outputs are decoded here:
// for each stride S of 8, 16 and 32 the outputs cls_S and obj_S (one value per grid cell),
// bbox_S (4 per cell) and kps_S (10 per cell), on an input padded to multiples of 32.
#include "utils/face_orientation.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace framory {
namespace {

// The order matters: detect() uses an index into this array to find the matching outputs in
// output_names_.
constexpr int kStrides[3] = {8, 16, 32};

// Rounds up to the next multiple of 32 and leaves exact multiples alone: 100 gives 131 / 32 = 4,
// so 128, and 128 gives 159 / 32 = 4, so 128 again. Each stride then divides the padded size
// without remainder.
int pad_to_32(int v) { return (v + 31) / 32 * 32; }

class YuNetBackend final : public FaceDetectorBackend {
public:
    YuNetBackend(const std::string& model_path, const FaceBackendSettings& settings) : settings_(settings) {
        try {
            net_ = cv::dnn::readNet(model_path);
        } catch (const cv::Exception&) {
            net_ = cv::dnn::Net();  // a damaged or foreign file: said below, with its path
        }
        // Both failures end here, an exception from readNet and a network without layers, so a
        // constructed backend holds a loaded network.
        if (net_.empty()) throw std::runtime_error("cannot read the face model at: " + model_path);
        // Names go in by kind, then by stride: cls_8, cls_16, cls_32, obj_8 and so on. detect()
        // relies on this when it reads outputs i, 3 + i, 6 + i and 9 + i.
        for (const char* kind : {"cls", "obj", "bbox", "kps"}) {
            for (int s : kStrides) output_names_.push_back(std::string(kind) + "_" + std::to_string(s));
        }
    }

    void set_input_size(const cv::Size& size) override { settings_.input_size = size; }

    std::vector<RawFace> detect(const cv::Mat& bgr) override {
        if (bgr.empty() || bgr.type() != CV_8UC3) throw std::invalid_argument("face detection needs 8-bit BGR");
        const int pad_w = pad_to_32(bgr.cols);
        const int pad_h = pad_to_32(bgr.rows);
        cv::Mat padded;
        // The padding goes on the right and bottom, which keeps the origin in place, so decoded
        // coordinates need no shift back to the given image. A 100 x 50 image becomes 128 x 64.
        cv::copyMakeBorder(bgr, padded, 0, pad_h - bgr.rows, 0, pad_w - bgr.cols, cv::BORDER_CONSTANT,
                           cv::Scalar::all(0));
        net_.setInput(cv::dnn::blobFromImage(padded));
        std::vector<cv::Mat> outputs;
        net_.forward(outputs, output_names_);
        if (outputs.size() != output_names_.size()) throw std::runtime_error("unexpected face model outputs");

        std::vector<RawFace> candidates;
        std::vector<cv::Rect2d> boxes;
        std::vector<float> scores;
        for (int i = 0; i < 3; ++i) {
            const int stride = kStrides[i];
            const int cols = pad_w / stride;
            const int rows = pad_h / stride;
            const std::size_t cells = static_cast<std::size_t>(cols) * rows;
            const cv::Mat& cls = outputs[i];
            const cv::Mat& obj = outputs[3 + i];
            const cv::Mat& bbox = outputs[6 + i];
            const cv::Mat& kps = outputs[9 + i];
            // The raw pointers below are read without bounds checks, so the sizes are settled
            // first. For a 128 x 64 input, stride 8 has 16 x 8 = 128 cells and needs 512 box
            // values and 1280 landmark values.
            if (cls.total() != cells || obj.total() != cells || bbox.total() != cells * 4 ||
                kps.total() != cells * 10) {
                throw std::runtime_error("face model output of unexpected size");
            }
            const auto* cls_v = cls.ptr<float>();
            const auto* obj_v = obj.ptr<float>();
            const auto* bbox_v = bbox.ptr<float>();
            const auto* kps_v = kps.ptr<float>();
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < cols; ++c) {
                    const std::size_t idx = static_cast<std::size_t>(r) * cols + c;
                    // Clamping both factors keeps the product within 0 to 1, so the root is
                    // defined. The score is their geometric mean: 0.81 and 1.0 give 0.9.
                    const float cls_score = std::clamp(cls_v[idx], 0.0f, 1.0f);
                    const float obj_score = std::clamp(obj_v[idx], 0.0f, 1.0f);
                    const float score = std::sqrt(cls_score * obj_score);
                    if (score < settings_.score_threshold) continue;
                    // Offsets are in cells relative to the cell's own corner: column 3 with offset
                    // 0.5 at stride 16 gives x = 56.
                    const float cx = (c + bbox_v[idx * 4 + 0]) * stride;
                    const float cy = (r + bbox_v[idx * 4 + 1]) * stride;
                    // Sizes are stored as logarithms in units of the stride, so a raw 0 means
                    // exactly one stride and the result cannot be negative.
                    const float w = std::exp(bbox_v[idx * 4 + 2]) * stride;
                    const float h = std::exp(bbox_v[idx * 4 + 3]) * stride;
                    // Layout: left, top, width and height in 0 to 3, five x, y landmark pairs in 4
                    // to 13, the score in 14.
                    RawFace face{};
                    face[0] = cx - w / 2.0f;
                    face[1] = cy - h / 2.0f;
                    face[2] = w;
                    face[3] = h;
                    for (int n = 0; n < 5; ++n) {
                        face[4 + 2 * n] = (c + kps_v[idx * 10 + 2 * n]) * stride;
                        face[5 + 2 * n] = (r + kps_v[idx * 10 + 2 * n + 1]) * stride;
                    }
                    face[14] = score;
                    candidates.push_back(face);
                    // candidates, boxes and scores grow together, so an index returned by the
                    // suppression step also addresses candidates.
                    boxes.emplace_back(face[0], face[1], face[2], face[3]);
                    scores.push_back(score);
                }
            }
        }
        std::vector<int> keep;
        cv::dnn::NMSBoxes(boxes, scores, settings_.score_threshold, settings_.nms_threshold, keep, 1.0f,
                          settings_.top_k);
        std::vector<RawFace> faces;
        faces.reserve(keep.size());
        for (int k : keep) faces.push_back(candidates[static_cast<std::size_t>(k)]);
        return faces;
    }

private:
    // setInput() and forward() change this network, so one backend must not run detect() on two
    // threads at once.
    cv::dnn::Net net_;
    FaceBackendSettings settings_;
    std::vector<std::string> output_names_;
};

}  // namespace

// Does not return null: a model that cannot be read leaves as the constructor's
// std::runtime_error.
std::unique_ptr<FaceDetectorBackend> make_yunet_backend(const std::string& model_path,
                                                        const FaceBackendSettings& settings) {
    return std::make_unique<YuNetBackend>(model_path, settings);
}

}  // namespace framory
