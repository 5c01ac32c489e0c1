// Auto-crop for slides and other positives: the picture is surrounded by a border of nearly
// one colour. The detector samples that colour around the perimeter, marks every pixel that
// differs from it as content and returns the bounding rectangle of the largest content region,
// pulled in by a margin and an optional shrink.
#pragma once

#include "utils/bit_depth.h"
#include "utils/detector_diagnosis.h"
#include "utils/result_map.h"

#include <opencv2/core/types.hpp>

#include <optional>

namespace framory {

// Parameters of `detect_border_crop` with their defaults (the tuning dialog seeds and resets
// its sliders from these).
struct BorderCropParams {
    int perimeter_sample_width = 10;   // corner squares of 3x this, edge strips of half of it
    int color_threshold = 30;          // BGR distance from the border colour above which a pixel is content
    double content_threshold_pct = 0.1;  // shown by the tuning dialog; the detector does not use it
    int shrink_percent = 0;            // shrink about the centre by this share of width and height
    int margin = 2;                    // pixels pulled in from every detected edge
    double min_contour_area_pct = 0.1;  // least content area in percent of the image area
};

// The crop (x, y, width, height) in the input's pixels, or no value when nothing was found.
// The image is a three-channel 8-bit image; any other raises std::invalid_argument.
std::optional<cv::Rect> detect_border_crop(const ImageBuffer& image, const BorderCropParams& params = {});

// The same run with its visualisation and result map (keys in the order they were reached;
// `error` set on a failed run, which still returns its partial map and picture).
DetectorDiagnosis<cv::Rect> detect_border_crop(const ImageBuffer& image, const BorderCropParams& params,
                                               DiagnosticTag);

// The picture of a border-crop run drawn from its result map on a copy of the input; each layer
// is left out when its map entry is missing.
cv::Mat _create_autocrop_visualization(const ImageBuffer& image, const ResultMap& map,
                                       const std::optional<cv::Rect>& crop);

}  // namespace framory
