/*
 * Draws outlines, dashes and corner marks straight into the caller's image; only _bgr_canvas makes
 * a new one. _draw_detected_crop and _draw_raw_box turn (x, y, width, height) boxes into inclusive
 * corners and hand these to the corner-based functions. A grey image should pass through
 * _bgr_canvas first, because on a single channel OpenCV uses just the first component of a colour,
 * which is 0 for the green used here.
 */
#include "utils/overlay_drawing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace framory {

void _draw_dashed_rect(cv::Mat& image, int x1, int y1, int x2, int y2, const cv::Scalar& color, int dash_length,
                       int thickness) {
    if (dash_length < 1) {
        // A zero step would never advance: draw the outline solid instead.
        cv::rectangle(image, cv::Point(x1, y1), cv::Point(x2, y2), color, thickness);
        return;
    }
    const int step = 2 * dash_length;
    // With dash_length 10, x1 = 0 and x2 = 25 the dashes run 0 to 10 and 20 to 25, the last one
    // cut by the min. Corners must come in ascending order: when x1 >= x2 this loop draws nothing.
    for (int x = x1; x < x2; x += step) {
        const int end = std::min(x + dash_length, x2);
        cv::line(image, cv::Point(x, y1), cv::Point(end, y1), color, thickness);
        cv::line(image, cv::Point(x, y2), cv::Point(end, y2), color, thickness);
    }
    for (int y = y1; y < y2; y += step) {
        const int end = std::min(y + dash_length, y2);
        cv::line(image, cv::Point(x1, y), cv::Point(x1, end), color, thickness);
        cv::line(image, cv::Point(x2, y), cv::Point(x2, end), color, thickness);
    }
}

void _draw_corner_markers(cv::Mat& image, int x1, int y1, int x2, int y2, int size, const cv::Scalar& color,
                          int thickness) {
    cv::line(image, cv::Point(x1, y1), cv::Point(x1 + size, y1), color, thickness);
    cv::line(image, cv::Point(x1, y1), cv::Point(x1, y1 + size), color, thickness);
    // Right-hand and bottom arms subtract size so that they point inwards. The size is not limited
    // to the side length, so long arms run past the opposite corner.
    cv::line(image, cv::Point(x2, y1), cv::Point(x2 - size, y1), color, thickness);
    cv::line(image, cv::Point(x2, y1), cv::Point(x2, y1 + size), color, thickness);
    cv::line(image, cv::Point(x1, y2), cv::Point(x1 + size, y2), color, thickness);
    cv::line(image, cv::Point(x1, y2), cv::Point(x1, y2 - size), color, thickness);
    cv::line(image, cv::Point(x2, y2), cv::Point(x2 - size, y2), color, thickness);
    cv::line(image, cv::Point(x2, y2), cv::Point(x2, y2 - size), color, thickness);
}

cv::Mat _bgr_canvas(const cv::Mat& image) {
    // Copies of a cv::Mat share their pixels, so the clone keeps later drawing out of the source
    // image.
    if (image.channels() != 1) return image.clone();
    cv::Mat canvas;
    cv::cvtColor(image, canvas, cv::COLOR_GRAY2BGR);
    return canvas;
}

void _draw_detected_crop(cv::Mat& image, const cv::Rect& crop, int marker_size, int marker_thickness) {
    const cv::Scalar green(0, 255, 0);
    // The last column inside the crop: x = 10 with width 5 gives 14.
    const int x2 = crop.x + crop.width - 1;
    const int y2 = crop.y + crop.height - 1;
    cv::rectangle(image, cv::Point(crop.x, crop.y), cv::Point(x2, y2), green, 2);
    _draw_corner_markers(image, crop.x, crop.y, x2, y2, marker_size, green, marker_thickness);
}

void _draw_raw_box(cv::Mat& image, const cv::Rect& box, const cv::Scalar& color) {
    _draw_dashed_rect(image, box.x, box.y, box.x + box.width - 1, box.y + box.height - 1, color, 10);
}

}  // namespace framory
