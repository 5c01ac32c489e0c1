// Auto-crop for negatives. The detector receives the negative already inverted (picture bright,
// film base dark), excludes what surrounds the film at the image edges (light through sprocket
// holes and around the film, dark once inverted; a holder, bright once inverted), takes the
// film-base level from the featureless lines of what is left, and finds each frame boundary
// where the film base around the frame (rebate, the gap to the next frame) gives way to the
// picture, from the column and row brightness profiles and their gradients. Where no film base
// shows, the picture runs to the working region's edge; a boundary resting on an exclusion is
// refined inwards. The rectangle is snapped to a standard aspect ratio when close to one and
// the snapped edges land on edges of the picture, and pulled in by a margin and an optional
// shrink.
#pragma once

#include "core/constants.h"
#include "utils/bit_depth.h"
#include "utils/detector_diagnosis.h"
#include "utils/result_map.h"

#include <opencv2/core/types.hpp>

#include <optional>

namespace framory {

// Parameters of `detect_frame_negative` with their defaults (the tuning dialog seeds and resets
// its sliders from these).
struct FrameNegativeParams {
    using C = ImageProcessingConstants;
    double sprocket_percentile = C::EDGE_CROP_SPROCKET_PERCENTILE;  // grey percentile counted as dark
    double transition_threshold = C::EDGE_CROP_TRANSITION_THRESHOLD;  // step above the film base, x 255 x 0.5
    double min_frame_ratio = C::EDGE_CROP_MIN_FRAME_RATIO;  // least frame size as a share of the region
    double aspect_tolerance = C::EDGE_CROP_ASPECT_TOLERANCE;  // snapping below twice this deviation
    int margin = C::EDGE_CROP_MARGIN;                        // pixels pulled in from every edge
    int shrink_percent = 0;                                  // shrink about the centre
    double gradient_mult = C::EDGE_CROP_GRADIENT_MULT;       // peak threshold in gradient std devs
    double refine_search_pct = C::EDGE_CROP_REFINE_SEARCH_PCT;  // inward refinement depth; 0 = off
    double refine_gradient_mult = C::EDGE_CROP_REFINE_GRADIENT_MULT;
};

// The crop (x, y, width, height) in the input's pixels, or no value. The image is an inverted
// negative, three-channel 8-bit, or a single-channel 8-bit grey image used directly; any other
// (or an empty image) raises std::invalid_argument.
std::optional<cv::Rect> detect_frame_negative(const ImageBuffer& image, const FrameNegativeParams& params = {});

// The same run with its visualisation and result map (`error` set on a failed run, which still
// returns its partial map and picture).
DetectorDiagnosis<cv::Rect> detect_frame_negative(const ImageBuffer& image, const FrameNegativeParams& params,
                                                  DiagnosticTag);

// The picture of a frame-detection run drawn from its result map on a (colour) copy of the
// input; each layer is left out when its map entry is missing.
cv::Mat _create_frame_negative_visualization(const ImageBuffer& image, const ResultMap& map,
                                             const std::optional<cv::Rect>& crop);

}  // namespace framory
