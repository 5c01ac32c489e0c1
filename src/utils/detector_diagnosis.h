// What the auto-crop and skew detectors return in diagnostic mode, and how pictures travel
// inside their result maps.
//
//   auto run = detect_border_crop(image, params, DIAGNOSTIC);   // needs <nlohmann/json.hpp>
//   if (!run.result) show(run.map["error"]);
#pragma once

#include "utils/result_map.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <optional>

namespace framory {

// Selects a detector's diagnostic overload.
struct DiagnosticTag {
    explicit DiagnosticTag() = default;
};
inline constexpr DiagnosticTag DIAGNOSTIC{};

// The diagnostic triple: the detector's result or no value, a picture of what it saw (blue-
// green-red; may be empty where the detector says so) and its result map, which holds `error`
// after a failed run. The map's type is a template parameter only so that this header does not
// pull in <nlohmann/json.hpp>; code that reads the fields includes it.
template <typename T, typename Map = ResultMap>
struct DetectorDiagnosis {
    std::optional<T> result;
    cv::Mat visualization;
    Map map;
};

// A picture as a result-map value: {"width", "height", "channels", "data": bytes row by row}.
// Only 8-bit pictures are stored (masks, grey images, colour overlays).
ResultMap image_to_result_value(const cv::Mat& image);
// The picture back from such a value as a new 8-bit array; an empty array when the value
// is not a stored picture.
cv::Mat image_from_result_value(const ResultMap& value);

// A rectangle as a result-map value: [x, y, width, height].
ResultMap rect_to_result_value(const cv::Rect& rect);
// The rectangle back from [x, y, width, height]; no value for anything else.
std::optional<cv::Rect> rect_from_result_value(const ResultMap& value);

}  // namespace framory
