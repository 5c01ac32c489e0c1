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

}  // namespace framory
