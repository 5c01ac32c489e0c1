// Drawing primitives of the detector visualisations, shared with the tuning dialogs.
// Coordinates are inclusive pixel corners; colours are (B, G, R).
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace framory {

// Dashed outline from (x1, y1) to (x2, y2): dashes and gaps both dash_length long, starting at
// x1 (y1) and cut at x2 (y2). A dash length below 1 draws a solid outline.
void _draw_dashed_rect(cv::Mat& image, int x1, int y1, int x2, int y2, const cv::Scalar& color,
                       int dash_length = 10, int thickness = 1);

// Two lines of `size` pixels from each corner of (x1, y1)-(x2, y2) along its edges, inwards.
void _draw_corner_markers(cv::Mat& image, int x1, int y1, int x2, int y2, int size, const cv::Scalar& color,
                          int thickness = 2);

// A three-channel copy of an image to draw on; a grey image is expanded to three channels.
cv::Mat _bgr_canvas(const cv::Mat& image);

// A detected crop (x, y, width, height): its outline 2 pixels wide in green (0, 255, 0) and
// corner markers of `marker_size` in the same colour.
void _draw_detected_crop(cv::Mat& image, const cv::Rect& crop, int marker_size, int marker_thickness);

// A detector's raw box (x, y, width, height) as a dashed outline, dash 10.
void _draw_raw_box(cv::Mat& image, const cv::Rect& box, const cv::Scalar& color);

}  // namespace framory
