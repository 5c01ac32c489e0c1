// Face-based orientation: runs a face detector on a picture turned by 0, 90, 180 and 270 degrees
// and decides which quarter turn makes the faces upright, with a full report; also plain face
// detection with landmarks for face-aware white balance.
//
// The detector network sits behind FaceDetectorBackend so that tests can script what it
// finds; the real backend runs the YuNet model through cv::dnn.
#pragma once

#include <opencv2/core/mat.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory {

inline constexpr std::string_view FACE_MODEL_RESOURCE = "resources/models/face_detection_yunet_2023mar.onnx";

// One detection as the network reports it: box x, y, width, height; five landmark points
// (x, y): right eye, left eye, nose tip, right mouth corner, left mouth corner; the score.
using RawFace = std::array<float, 15>;

struct FaceBackendSettings {
    cv::Size input_size;
    float score_threshold = 0.6f;
    float nms_threshold = 0.3f;
    int top_k = 5000;
};

// A face detector network. One instance never runs two detections at once.
class FaceDetectorBackend {
public:
    virtual ~FaceDetectorBackend() = default;
    virtual void set_input_size(const cv::Size& size) = 0;
    // Faces of an 8-bit BGR picture of the current input size, best score first.
    virtual std::vector<RawFace> detect(const cv::Mat& bgr) = 0;
};

using FaceBackendFactory = std::function<std::unique_ptr<FaceDetectorBackend>(const FaceBackendSettings&)>;

// The YuNet network (2023 release) loaded with cv::dnn, outputs decoded here. Throws when the
// model cannot be read.
std::unique_ptr<FaceDetectorBackend> make_yunet_backend(const std::string& model_path,
                                                        const FaceBackendSettings& settings);

// Whether the face model exists at a path; error "YuNet model not found at: <path>".
struct FaceDetectionStatus {
    bool available = false;
    std::optional<std::string> error;
};
FaceDetectionStatus check_face_detection_model(const std::string& model_path);

// Raised when a detector is asked for and the face model is missing, and by a detection when
// the network cannot be made from the model (a damaged file).
class FaceDetectionUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shipped model's status, checked and logged once per process on first use.
bool FACE_DETECTION_AVAILABLE();
const std::optional<std::string>& FACE_DETECTION_ERROR();
std::string face_detection_model_path();

struct FaceRecord {
    cv::Rect bbox;          // truncated from the detector's box
    double confidence = 0;  // the detector's score
    double area = 0;        // box area / picture area
    std::optional<std::array<cv::Point, 5>> landmarks;  // truncated, in RawFace order
};

struct RotationResult {
    int rotation = 0;
    int count = 0;
    double confidence = 0;  // sum of the kept faces' scores
    std::vector<FaceRecord> faces;
};

struct RotationInfo {
    std::optional<int> rotation;  // clockwise quarter turn, or none when rejected
    int face_count = 0;           // at the best rotation, chosen or not
    double confidence = 0;
    std::array<RotationResult, 4> all_results;  // 0, 90, 180, 270
    std::optional<std::string> rejected_reason;
    cv::Size detection_size;  // the downscaled, unrotated picture
};

struct FaceOrientationSettings {
    double min_confidence = 0.6;
    int max_dimension = 1024;
    double min_decision_confidence = 0.6;
    double confidence_margin = 0.02;
    double min_face_size = 0.001;
    bool use_confident_count_scoring = true;
    double confident_face_threshold = 0.8;
};

class FaceOrientationDetector {
public:
    static constexpr std::array<int, 4> ROTATIONS{0, 90, 180, 270};

    // On the shipped model; throws FaceDetectionUnavailable "YuNet face detection not available:
    // ..." when it is missing.
    explicit FaceOrientationDetector(const FaceOrientationSettings& settings = {});
    // On any backend (tests script one).
    FaceOrientationDetector(const FaceOrientationSettings& settings, FaceBackendFactory factory);
    ~FaceOrientationDetector();
    FaceOrientationDetector(const FaceOrientationDetector&) = delete;
    FaceOrientationDetector& operator=(const FaceOrientationDetector&) = delete;

    const FaceOrientationSettings& settings() const { return settings_; }

    // 8-bit BGR, grey or BGRA picture. A turn is only chosen by a rotation that sees at least one
    // face of confident_face_threshold or more.
    RotationInfo detect_rotation_with_info(const cv::Mat& picture);
    // The quick variant: stops at a rotation with two confident faces; a rotation without any
    // confident face does not count.
    std::optional<int> detect_rotation(const cv::Mat& picture);
    // One detection without rotation on an 8- or 16-bit picture: (the 8-bit BGR picture
    // detection ran on, its faces with landmarks).
    std::pair<cv::Mat, std::vector<FaceRecord>> detect_faces_with_landmarks(const cv::Mat& picture);
    // Releases the network; a later detection creates a new one.
    void close();

private:
    cv::Mat prepare(const cv::Mat& picture) const;
    std::vector<FaceRecord> detect_once(const cv::Mat& bgr, bool with_landmarks);
    RotationResult detect_at(const cv::Mat& prepared, int rotation);
    double score(const RotationResult& result) const;

    FaceOrientationSettings settings_;
    FaceBackendFactory factory_;
    std::unique_ptr<FaceDetectorBackend> backend_;
    cv::Size input_size_;
};

// detect_rotation of a detector built for this one call.
std::optional<int> detect_image_rotation(const cv::Mat& picture, double min_confidence = 0.5);

}  // namespace framory
