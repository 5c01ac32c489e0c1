/*
 * Runs one image detector per worker and hands its outcome on as a signal. Each constructor takes
 * over the image, the parameters and an optional detector function, and fills an empty function
 * with a lambda that calls the library. detect() then calls the stored function on the stored
 * inputs and emits detection_complete. No exception is caught here, so a throwing detector leaves
 * detect() before the emit.
 */
#include "dialogs/tuning_workers.h"

#include <utility>

namespace framory {

ColorDetectionWorker::ColorDetectionWorker(ImageBuffer image, int perimeter_sample_width, int color_threshold,
                                           int shrink_percent, int margin, Detector detector)
    : image_(std::move(image)), detector_(std::move(detector)) {
    // All four arguments are plain ints, so a call that swaps two of them still compiles; check
    // the order when changing it.
    params_.perimeter_sample_width = perimeter_sample_width;
    params_.color_threshold = color_threshold;
    params_.shrink_percent = shrink_percent;
    params_.margin = margin;
    // A std::function left at its default is empty and would throw std::bad_function_call when
    // called from detect().
    if (!detector_) {
        detector_ = [](const ImageBuffer& image, const BorderCropParams& params) {
            return detect_border_crop(image, params, DIAGNOSTIC);
        };
    }
}

void ColorDetectionWorker::detect() {
    CropDiagnosis run = detector_(image_, params_);
    // Set after the detector returns, so it replaces a "method" entry the detector may have made.
    run.map["method"] = "color";
    emit detection_complete(run.result, run.visualization, run.map);
}

FrameNegativeWorker::FrameNegativeWorker(ImageBuffer image, const FrameNegativeParams& params, Detector detector)
    : image_(std::move(image)), params_(params), detector_(std::move(detector)) {
    if (!detector_) {
        detector_ = [](const ImageBuffer& image, const FrameNegativeParams& params) {
            return detect_frame_negative(image, params, DIAGNOSTIC);
        };
    }
}

void FrameNegativeWorker::detect() {
    CropDiagnosis run = detector_(image_, params_);
    emit detection_complete(run.result, run.visualization, run.map);
}

DeskewDetectionWorker::DeskewDetectionWorker(ImageBuffer image, const std::optional<cv::Rect>& crop_rect,
                                             const SkewParams& params, Detector detector)
    : image_(std::move(image)), crop_rect_(crop_rect), params_(params), detector_(std::move(detector)) {
    if (!detector_) {
        detector_ = [](const ImageBuffer& image, const std::optional<cv::Rect>& crop, const SkewParams& params) {
            return detect_skew_angle(image, crop, params, DIAGNOSTIC);
        };
    }
}

void DeskewDetectionWorker::detect() {
    AngleDiagnosis run = detector_(image_, crop_rect_, params_);
    emit detection_complete(run.result, run.visualization, run.map);
}

SmartPasteDetectionWorker::SmartPasteDetectionWorker(ImageBuffer image, const Params& params, Detector detector)
    : image_(std::move(image)), params_(params), detector_(std::move(detector)) {
    if (!detector_) {
        detector_ = [](const ImageBuffer& image, const Params& p) {
            // Neighbouring arguments share a type (two ints, then two doubles), so the compiler
            // would not notice a wrong order.
            return detect_edges_for_smart_paste(image, p.expected_crop, p.search_distance_h, p.search_distance_v,
                                                p.confidence_threshold, p.min_candidate_confidence);
        };
    }
}

void SmartPasteDetectionWorker::detect() {
    const ResultMap result = detector_(image_, params_);
    emit detection_complete(result);
}

}  // namespace framory
