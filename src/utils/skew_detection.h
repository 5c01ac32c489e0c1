// Skew detection: how far the frame of a slide or negative is turned away from the image axes.
// Straight edges are searched only where frame edges lie (around the crop, or at the image's
// border); the outermost near-horizontal and near-vertical lines are kept, one that disagrees
// with the others is dropped, and their length-weighted mean tilt is the answer.
#pragma once

#include "core/constants.h"
#include "utils/bit_depth.h"
#include "utils/detector_diagnosis.h"

#include <opencv2/core/types.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace framory {

// Parameters of `detect_skew_angle` with their defaults (the deskew tuning dialog seeds its
// controls from these).
struct SkewParams {
    using C = ImageProcessingConstants;
    double max_angle = C::SKEW_MAX_ANGLE;            // degrees from horizontal or vertical
    double border_percent = C::SKEW_BORDER_PERCENT;  // border zone without a crop, share of the size
    double margin_percent = C::SKEW_MARGIN_PERCENT;  // reach outside the crop, at least 50 px
    int canny_lower = C::SKEW_CANNY_LOWER;
    int canny_upper = C::SKEW_CANNY_UPPER;
    int hough_threshold = C::SKEW_HOUGH_THRESHOLD;
    std::optional<int> min_line_length;  // none: max(80, shorter side of the search area / 6)
    std::optional<int> max_line_gap = C::SKEW_MAX_LINE_GAP;  // none: max(10, shorter side / 40)
    bool use_outermost_only = true;
};

// The tilt in degrees rounded to two decimals (0.0 below 0.05 in size), positive when the frame
// edges are turned clockwise on screen; no value when no line qualifies. `crop_rect` is in the
// image's pixels. The image is three-channel 8-bit (a single-channel image is its own grey
// image). Errors during detection are logged and give no value.
std::optional<double> detect_skew_angle(const ImageBuffer& image, const std::optional<cv::Rect>& crop_rect = std::nullopt,
                                        const SkewParams& params = {});

// The same run with its result map; the visualisation is drawn on the search area, not on the
// whole image, and is empty where the run ended before it could be drawn.
DetectorDiagnosis<double> detect_skew_angle(const ImageBuffer& image, const std::optional<cv::Rect>& crop_rect,
                                            const SkewParams& params, DiagnosticTag);

// The line selection and angle of one run, from the segments (x1, y1, x2, y2) the line detector
// returned for the search area. `in_zone` tells whether a segment's midpoint lies in the zone
// where frame edges are looked for. `tilts`, when given, holds each segment's tilt as measured on
// its edge pixels, NaN for a segment that is no straight edge (rejected); without it the tilt of
// the end points is used. Used by `detect_skew_angle`; open to tests.
struct SkewLineSelection {
    std::vector<cv::Vec4i> accepted;  // end points normalised: left to right / top to bottom
    std::vector<cv::Vec4i> rejected;  // by zone, angle, outermost rule or outlier test
    int horizontal_candidates = 0;
    int vertical_candidates = 0;
    int outermost_count = 0;
    int outliers_removed = 0;
    std::optional<double> angle;  // rounded result; no value without an accepted line
    double weighted_angle = 0.0;
    double angle_mean = 0.0;
    double angle_std = 0.0;
    double angle_min = 0.0;
    double angle_max = 0.0;
};
SkewLineSelection _select_skew_lines(const std::vector<cv::Vec4i>& segments,
                                     const std::function<bool(double mid_x, double mid_y)>& in_zone,
                                     double max_angle, bool use_outermost_only,
                                     const std::vector<double>& tilts = {});

}  // namespace framory
