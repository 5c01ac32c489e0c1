// The detection workers of the tuning dialogs: each holds its input image (shared, never
// written) and parameters, calls its detector once on its own thread and reports the result
// through detection_complete, or the detector's exception text through error_occurred. The
// detector is a function so that tests can stand in for it; by default it is the library's.
#pragma once

#include "dialogs/tuning_dialog.h"
#include "utils/border_crop.h"
#include "utils/frame_negative.h"
#include "utils/skew_detection.h"
#include "utils/smart_paste.h"

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>

#include <functional>
#include <optional>

namespace framory {

using CropDiagnosis = DetectorDiagnosis<cv::Rect>;
using AngleDiagnosis = DetectorDiagnosis<double>;

// Looks for a crop rectangle with the border crop detector. The tuning values come in as separate
// ints and are kept as one BorderCropParams, which is also what a custom detector receives.
class ColorDetectionWorker : public DetectionWorker {
    Q_OBJECT
public:
    using Detector = std::function<CropDiagnosis(const ImageBuffer&, const BorderCropParams&)>;
    ColorDetectionWorker(ImageBuffer image, int perimeter_sample_width, int color_threshold, int shrink_percent,
                         int margin, Detector detector = {});
    // No member changes the parameters after construction, so they still describe the run when its
    // result arrives.
    const BorderCropParams& params() const { return params_; }

signals:
    // The crop is optional: a receiver must check it before reading the rectangle, while overlay
    // and stats are emitted either way. Over a queued connection the arguments are copied, but a
    // copied cv::Mat still shares its pixels.
    void detection_complete(const std::optional<cv::Rect>& crop, const cv::Mat& overlay, const ResultMap& stats);

protected:
    void detect() override;

private:
    ImageBuffer image_;
    BorderCropParams params_;
    // Holds a callable once the constructor is done, so detect() calls it without a check.
    Detector detector_;
};

class FrameNegativeWorker : public DetectionWorker {
    Q_OBJECT
public:
    using Detector = std::function<CropDiagnosis(const ImageBuffer&, const FrameNegativeParams&)>;
    FrameNegativeWorker(ImageBuffer image, const FrameNegativeParams& params, Detector detector = {});
    const FrameNegativeParams& params() const { return params_; }

signals:
    void detection_complete(const std::optional<cv::Rect>& crop, const cv::Mat& overlay, const ResultMap& stats);

protected:
    void detect() override;

private:
    ImageBuffer image_;
    FrameNegativeParams params_;
    Detector detector_;
};

// Measures an angle instead of a rectangle, so its signal carries an optional double and its
// detector takes the crop as an extra input.
class DeskewDetectionWorker : public DetectionWorker {
    Q_OBJECT
public:
    using Detector =
        std::function<AngleDiagnosis(const ImageBuffer&, const std::optional<cv::Rect>&, const SkewParams&)>;
    DeskewDetectionWorker(ImageBuffer image, const std::optional<cv::Rect>& crop_rect, const SkewParams& params,
                          Detector detector = {});
    const std::optional<cv::Rect>& crop_rect() const { return crop_rect_; }
    const SkewParams& params() const { return params_; }

signals:
    void detection_complete(const std::optional<double>& angle, const cv::Mat& overlay, const ResultMap& stats);

protected:
    void detect() override;

private:
    ImageBuffer image_;
    // Handed to the detector as it is: an empty value arrives there as empty and is not replaced
    // by the full image area.
    std::optional<cv::Rect> crop_rect_;
    SkewParams params_;
    Detector detector_;
};

class SmartPasteDetectionWorker : public DetectionWorker {
    Q_OBJECT
public:
    // Goes whole to a custom detector; the default one unpacks it into the five arguments of the
    // library call.
    struct Params {
        cv::Rect expected_crop;
        // Both distances start at 0 and are passed on unchecked, so the caller sets the search
        // range.
        int search_distance_h = 0;
        int search_distance_v = 0;
        double confidence_threshold = 0.6;
        double min_candidate_confidence = ImageProcessingConstants::SMART_PASTE_MIN_CANDIDATE_CONFIDENCE;
    };
    using Detector = std::function<ResultMap(const ImageBuffer&, const Params&)>;
    SmartPasteDetectionWorker(ImageBuffer image, const Params& params, Detector detector = {});
    const Params& params() const { return params_; }

signals:
    // Carries one map and no overlay, because this detector returns only a ResultMap.
    void detection_complete(const ResultMap& result);

protected:
    void detect() override;

private:
    ImageBuffer image_;
    Params params_;
    Detector detector_;
};

}  // namespace framory
