/*
 * Turns a picture through quarter turns, runs a face network on the results and picks the turn
 * whose faces score best. Both rotation methods go through prepare, to_bgr8, detect_at and
 * detect_once, then compare results with score; one explains a refusal, the other may stop early.
 * The network in backend_ is made by the first detection and reused, with input_size_ recording
 * the size it is set to. Detections change both members without a lock, so a detector shared
 * between threads needs one around it.
 */
#include "utils/face_orientation.h"

#include "core/constants.h"
#include "core/logging_config.h"
#include "core/pyformat.h"
#include "core/pymath.h"
#include "utils/high_byte.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <system_error>

namespace framory {
namespace {

Logger& log() { return get_logger("utils.face_orientation"); }

// The static is filled on the first call and kept, so a model file added or removed later goes
// unnoticed until the program restarts.
const FaceDetectionStatus& shipped_status() {
    static const FaceDetectionStatus status = [] {
        const std::string path = face_detection_model_path();
        FaceDetectionStatus s = check_face_detection_model(path);
        if (s.available) {
            log().info("YuNet face detection model loaded: {}", path);
        } else {
            log().warning("{}", *s.error);
        }
        return s;
    }();
    return status;
}

// 8-bit BGR from an 8- or 16-bit grey, BGR or BGRA picture; 16-bit keeps the high byte.
cv::Mat to_bgr8(const cv::Mat& picture) {
    if (picture.depth() != CV_8U && picture.depth() != CV_16U) {
        throw std::invalid_argument("face detection needs an 8-bit or 16-bit picture");
    }
    const cv::Mat eight = keep_high_byte(picture);
    switch (eight.channels()) {
        case 3:
            return eight;
        case 1: {
            cv::Mat bgr;
            cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
            return bgr;
        }
        case 4: {
            cv::Mat bgr;
            cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
            return bgr;
        }
        default:
            throw std::invalid_argument("face detection needs a grey, BGR or BGRA picture");
    }
}

cv::Mat rotate_clockwise(const cv::Mat& picture, int rotation) {
    if (rotation == 0) return picture;
    cv::Mat out;
    // Whatever is not 90 or 180 here ends as a counter-clockwise quarter turn, which equals 270
    // clockwise; the callers pass values from ROTATIONS.
    const int code = rotation == 90 ? cv::ROTATE_90_CLOCKWISE
                     : rotation == 180 ? cv::ROTATE_180
                                       : cv::ROTATE_90_COUNTERCLOCKWISE;
    cv::rotate(picture, out, code);
    return out;
}

double best_confidence(const RotationResult& r) {
    double best = 0.0;
    for (const auto& f : r.faces) best = std::max(best, f.confidence);
    return best;
}

int confident_count(const RotationResult& r, double threshold) {
    return static_cast<int>(std::count_if(r.faces.begin(), r.faces.end(),
                                          [&](const FaceRecord& f) { return f.confidence >= threshold; }));
}

}  // namespace

std::string face_detection_model_path() { return get_resource_path(FACE_MODEL_RESOURCE); }

FaceDetectionStatus check_face_detection_model(const std::string& model_path) {
    std::error_code ec;
    // The error_code overload turns a failed file query into "not found" instead of an exception.
    // The contents are not read here, so a damaged model passes and fails later in detect_once.
    if (std::filesystem::is_regular_file(model_path, ec)) return {true, std::nullopt};
    return {false, "YuNet model not found at: " + model_path};
}

bool FACE_DETECTION_AVAILABLE() { return shipped_status().available; }

const std::optional<std::string>& FACE_DETECTION_ERROR() { return shipped_status().error; }

FaceOrientationDetector::FaceOrientationDetector(const FaceOrientationSettings& settings)
    : settings_(settings) {
    if (!FACE_DETECTION_AVAILABLE()) {
        throw FaceDetectionUnavailable("YuNet face detection not available: " + FACE_DETECTION_ERROR().value_or(""));
    }
    factory_ = [path = face_detection_model_path()](const FaceBackendSettings& s) {
        return make_yunet_backend(path, s);
    };
}

FaceOrientationDetector::FaceOrientationDetector(const FaceOrientationSettings& settings, FaceBackendFactory factory)
    : settings_(settings), factory_(std::move(factory)) {
    if (!factory_) throw std::invalid_argument("FaceOrientationDetector needs a backend factory");
}

FaceOrientationDetector::~FaceOrientationDetector() { close(); }

// Settings and factory stay, so detect_once can build the network again; input_size_ is cleared
// together with the network it describes.
void FaceOrientationDetector::close() {
    backend_.reset();
    input_size_ = cv::Size();
}

cv::Mat FaceOrientationDetector::prepare(const cv::Mat& picture) const {
    if (picture.empty()) throw std::invalid_argument("empty picture");
    const int longer = std::max(picture.cols, picture.rows);
    if (longer <= settings_.max_dimension) return picture;
    const double scale = static_cast<double>(settings_.max_dimension) / longer;
    // Truncation can reach zero on a very thin picture, and cv::resize needs both sides positive:
    // with a limit of 1024, 5000 x 2 scales by 0.2048, so the short side becomes 0 and is raised
    // to 1.
    const int w = static_cast<int>(std::max<std::int64_t>(1, trunc_int(picture.cols * scale)));
    const int h = static_cast<int>(std::max<std::int64_t>(1, trunc_int(picture.rows * scale)));
    cv::Mat out;
    cv::resize(picture, out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return out;
}

std::vector<FaceRecord> FaceOrientationDetector::detect_once(const cv::Mat& bgr, bool with_landmarks) {
    if (!backend_) {
        FaceBackendSettings s;
        s.input_size = bgr.size();
        s.score_threshold = static_cast<float>(settings_.min_confidence);
        // A network that cannot be made fails every picture alike: that is no picture's fault.
        try {
            backend_ = factory_(s);
        } catch (const FaceDetectionUnavailable&) {
            throw;
        } catch (const std::exception& e) {
            throw FaceDetectionUnavailable(e.what());
        }
        if (!backend_) throw FaceDetectionUnavailable("face detector could not be created");
        input_size_ = bgr.size();
    } else if (input_size_ != bgr.size()) {
        // Quarter turns of a non-square picture swap width and height, so the size changes between
        // 0 and 90 degrees. It is recorded after the call succeeds, so a failed change is tried
        // again.
        backend_->set_input_size(bgr.size());
        input_size_ = bgr.size();
    }
    const double picture_area = static_cast<double>(bgr.cols) * bgr.rows;
    std::vector<FaceRecord> faces;
    for (const RawFace& raw : backend_->detect(bgr)) {
        FaceRecord f;
        f.bbox = cv::Rect(static_cast<int>(trunc_int(raw[0])), static_cast<int>(trunc_int(raw[1])),
                          static_cast<int>(trunc_int(raw[2])), static_cast<int>(trunc_int(raw[3])));
        f.confidence = raw[14];
        f.area = static_cast<double>(f.bbox.width) * f.bbox.height / picture_area;
        // The area comes from the truncated box: in a 1024 x 768 picture, 40 x 50 gives about
        // 0.0025 and passes the default 0.001, while 20 x 30 gives about 0.0008 and is dropped.
        if (f.area < settings_.min_face_size) continue;
        if (with_landmarks) {
            std::array<cv::Point, 5> points;
            for (int n = 0; n < 5; ++n) {
                points[n] = cv::Point(static_cast<int>(trunc_int(raw[4 + 2 * n])),
                                      static_cast<int>(trunc_int(raw[5 + 2 * n])));
            }
            f.landmarks = points;
        }
        faces.push_back(f);
    }
    return faces;
}

RotationResult FaceOrientationDetector::detect_at(const cv::Mat& prepared, int rotation) {
    RotationResult r;
    r.rotation = rotation;
    // The boxes stay in the coordinates of the turned picture; they are not mapped back to the
    // unturned one.
    r.faces = detect_once(rotate_clockwise(prepared, rotation), false);
    r.count = static_cast<int>(r.faces.size());
    for (const auto& f : r.faces) r.confidence += f.confidence;
    return r;
}

double FaceOrientationDetector::score(const RotationResult& r) const {
    if (r.count == 0) return 0.0;
    const int counted =
        settings_.use_confident_count_scoring ? confident_count(r, settings_.confident_face_threshold) : r.count;
    // Faces of 0.9 and 0.7 with a threshold of 0.8 score 10 + 1.6 = 11.6 when confident faces are
    // counted, and 20 + 1.6 = 21.6 when all are. The weak face still adds its confidence to the
    // sum.
    return 10.0 * counted + r.confidence;
}

RotationInfo FaceOrientationDetector::detect_rotation_with_info(const cv::Mat& picture) {
    const cv::Mat prepared = to_bgr8(prepare(picture));
    RotationInfo info;
    info.detection_size = prepared.size();
    std::array<double, 4> scores{};
    for (std::size_t i = 0; i < ROTATIONS.size(); ++i) {
        info.all_results[i] = detect_at(prepared, ROTATIONS[i]);
        scores[i] = score(info.all_results[i]);
    }
    std::array<std::size_t, 4> order{};
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps equal scores in ROTATIONS order, so a tie between 0 and 180 leaves 0 in
    // front.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    const RotationResult& best = info.all_results[order[0]];
    const RotationResult& second = info.all_results[order[1]];
    info.face_count = best.count;
    info.confidence = best.confidence;

    // The order of these tests matters: the empty case must leave before the divisions below, and
    // the first failing test supplies the reason. A rejected result leaves rotation unset, which
    // differs from 0, an upright picture.
    if (best.count == 0) {
        info.rejected_reason = "No faces detected at any rotation";
    } else if (best.confidence < settings_.min_decision_confidence) {
        info.rejected_reason = "Best confidence " + format_fixed(best.confidence, 2) + " below threshold " +
                               py_float_repr(settings_.min_decision_confidence);
    } else if (const double strongest = best_confidence(best); strongest < settings_.confident_face_threshold) {
        // One weak detection (an animal, a pattern in foliage) must not turn a photograph: the
        // turn is decided only by a rotation that sees at least one confident face.
        info.rejected_reason = "Best face confidence " + format_fixed(strongest, 2) + " below threshold " +
                               py_float_repr(settings_.confident_face_threshold);
    } else if (best.count > second.count) {
        // More kept faces than the runner-up settles it without a margin test; this compares raw
        // counts, not confident ones.
        info.rotation = best.rotation;
    } else {
        // Reached when the runner-up has at least as many faces as the best, so neither count is
        // zero. Means of 0.92 and 0.91 differ by 0.01, under the default margin of 0.02, and the
        // turn is refused.
        const double margin = best.confidence / best.count - second.confidence / second.count;
        if (margin < settings_.confidence_margin) {
            info.rejected_reason = "Margin " + format_fixed(margin, 2) + " below threshold " +
                                   py_float_repr(settings_.confidence_margin) + " (ambiguous)";
        } else {
            info.rotation = best.rotation;
        }
    }
    return info;
}

// Unlike the reporting variant, this one applies neither min_decision_confidence nor
// confidence_margin, so the two can disagree on the same picture.
std::optional<int> FaceOrientationDetector::detect_rotation(const cv::Mat& picture) {
    const cv::Mat prepared = to_bgr8(prepare(picture));
    double best_score = 0.0;
    std::optional<int> best;
    for (int rotation : ROTATIONS) {
        const RotationResult r = detect_at(prepared, rotation);
        if (r.count == 0 || best_confidence(r) < settings_.confident_face_threshold) continue;
        const double s = score(r);
        if (s <= best_score) continue;
        best_score = s;
        best = rotation;
        // With the default settings, faces of 0.9 and 0.85 at 0 degrees end the search at once,
        // even if a later rotation would have scored higher.
        const bool decisive = settings_.use_confident_count_scoring
                                  ? confident_count(r, settings_.confident_face_threshold) >= 2
                                  : (r.count >= 2 && r.confidence / r.count > 0.8);
        if (decisive) break;
    }
    return best;
}

std::pair<cv::Mat, std::vector<FaceRecord>> FaceOrientationDetector::detect_faces_with_landmarks(
    const cv::Mat& picture) {
    cv::Mat prepared = to_bgr8(prepare(picture));
    // Boxes and landmarks refer to the returned, possibly shrunk picture, not to the caller's.
    auto faces = detect_once(prepared, true);
    return {std::move(prepared), std::move(faces)};
}

std::optional<int> detect_image_rotation(const cv::Mat& picture, double min_confidence) {
    FaceOrientationSettings settings;
    // A face of 0.6 can be reported at a low min_confidence but cannot choose a turn, as
    // confident_face_threshold stays at its default of 0.8. The network is built and released
    // within this one call.
    settings.min_confidence = min_confidence;
    FaceOrientationDetector detector(settings);
    return detector.detect_rotation(picture);
}

}  // namespace framory
