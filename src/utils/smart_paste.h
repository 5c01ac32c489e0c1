// Smart Paste: finds a film frame's four edges near where a guide crop would put them, and
// places the crop between the edges it found.
//
// A frame edge is where a dark, flat surround near the film-base level meets a brighter,
// textured picture, and where that step holds along the whole edge. Each side's strongest
// gradient positions in a band around the expected edge are scored on those properties, then
// each axis picks the pair of opposite edges whose distance best matches the crop's size.
#pragma once

#include "utils/bit_depth.h"
#include "utils/result_map.h"

#include <nlohmann/json.hpp>
#include <opencv2/core/types.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory {

// One accepted frame edge.
struct DetectedEdge {
    int position = 0;              // column of a left/right edge, row of a top/bottom edge
    double confidence = 0.0;       // how far the gradient here stands out in its band, 0..1
    double gradient_strength = 0.0;  // absolute mean gradient at the position
    double border_score = 0.0;     // how much the position looks like a frame border, 0..1
    double line_support = 0.0;     // share of the edge's length over which the step holds
    double outside_level = 0.0;    // median grey level of the surround strip
    ResultMap terms = ResultMap::object();  // the border-score terms

    ResultMap to_map() const;
    static DetectedEdge from_map(const ResultMap& map);
};

// The result map: "left", "right", "top", "bottom" (an edge's map or null) and "stats".
// The image is an 8-bit or 16-bit BGR buffer or a single-channel grey image; expected_crop
// is (x, y, w, h) in its pixels. Throws on malformed input (an empty image, an unknown
// travel axis).
ResultMap detect_edges_for_smart_paste(const ImageBuffer& image, const cv::Rect& expected_crop,
                                       int search_distance_h = 50, int search_distance_v = 25,
                                       double confidence_threshold = 0.6,
                                       double min_candidate_confidence = 0.5,
                                       std::string_view travel_axis = "h");

// The accepted edge of one side ("left", "right", "top", "bottom") of a result map, if any.
std::optional<DetectedEdge> detected_edge(const ResultMap& result, std::string_view side);

struct SmartPastePlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string tier;  // "two_edges", "one_edge_left", ..., "one_edge_right_one_edge_bottom", "fallback"
    bool operator==(const SmartPastePlacement&) const = default;
};

// Moves the crop (size kept) onto the edges of a detector result map: centred between two
// opposite edges, a padding inside a single edge, or at the original position; then clamped
// into the image. Only each edge's "position" is read.
SmartPastePlacement calculate_smart_paste_position(const ResultMap& detected_edges, int crop_width,
                                                   int crop_height, int original_x, int original_y,
                                                   int image_width, int image_height,
                                                   double padding_percent = 3.0);

// Building blocks of the detector, open for tests and the tuning tools.
namespace smart_paste_detail {

// Strip width for an edge of an expected crop `dim` pixels long across it, and the gap
// between edge and strip.
struct StripGeometry {
    int width;
    int gap;
};
StripGeometry strip_geometry(int dim);

// [begin, end) of the outside and inside strips of an edge at p (outward -1 for left and
// top, +1 for right and bottom), clipped to 0..limit on both ends (possibly empty).
struct StripRanges {
    std::pair<int, int> outside;
    std::pair<int, int> inside;
};
StripRanges strip_ranges(int p, int outward, const StripGeometry& strip, int limit);

// The yardsticks of the border score, measured on the photo grey image.
struct ReferenceScales {
    double span = 1.0;
    double step_ref = 15.0;
    double flat_ref = 6.0;
    double dark_hi = 0.0;
    double dark_lo = 0.0;
};

// Border terms of two strips: samples laid out with one row per position along the edge.
ResultMap border_terms(const cv::Mat& outside, const cv::Mat& inside, int strip_px, const ReferenceScales& scales,
                       bool sprocket_axis);
// Share of bands along the edge in which the step from outside to inside holds.
double line_support(const cv::Mat& outside, const cv::Mat& inside, double step);

// Candidate maps (position, confidence, strength, border_score, outside_level, terms,
// line_support) of the low (left/top) and high (right/bottom) side, each in confidence order.
struct PairChoice {
    std::optional<std::size_t> low;   // index into the low candidates
    std::optional<std::size_t> high;  // index into the high candidates
    ResultMap selection;              // the pair selection map of the result's stats
};
PairChoice select_pair(const std::vector<ResultMap>& low, const std::vector<ResultMap>& high, int expected_size,
                       int expected_low, int expected_high, int search_distance);

}  // namespace smart_paste_detail

}  // namespace framory
