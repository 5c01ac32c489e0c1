/*
 * Turns and mirrors pictures, and carries rectangles between the untransformed and transformed
 * picture with the same arithmetic. The picture path and the rectangle path must keep one order,
 * rotation before mirrors, or a rectangle drawn on one would miss its pixels on the other.
 */
#include "utils/image_transformation.h"

#include <opencv2/core.hpp>

namespace framory {
namespace {

bool swaps_sides(int rotation) { return rotation == 90 || rotation == 270 || rotation == -90; }

}  // namespace

ImageBuffer ImageTransformation::apply(const ImageBuffer& image) const {
    if (is_identity()) return image;
    ImageBuffer out;
    if (rotation == 90) {
        cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
    } else if (rotation == 270 || rotation == -90) {
        cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
    } else if (rotation == 180) {
        cv::rotate(image, out, cv::ROTATE_180);
    } else {
        // The copy matters because the mirrors below work in place on out and must not reach the
        // caller's pixels.
        out = image.clone();
    }
    if (flip_h) cv::flip(out, out, 1);
    if (flip_v) cv::flip(out, out, 0);
    return out;
}

cv::Rect ImageTransformation::transform_rect(const cv::Rect& rect, cv::Size original) const {
    int x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    int width = original.width, height = original.height;
    if (rotation == 90) {
        // The old bottom edge becomes the new left edge. In a 100 x 50 picture, (10, 5, 20, 8)
        // gives nx = 50 - 5 - 8 = 37, hence (37, 10, 8, 20) in a 50 x 100 picture.
        const int nx = height - y - h;
        y = x;
        x = nx;
        std::swap(w, h);
        std::swap(width, height);
    } else if (rotation == 270 || rotation == -90) {
        const int nx = y;
        y = width - x - w;
        x = nx;
        std::swap(w, h);
        std::swap(width, height);
    } else if (rotation == 180) {
        x = width - x - w;
        y = height - y - h;
    }
    // Width and height are those after the turn by now, as the mirrors need.
    if (flip_h) x = width - x - w;
    if (flip_v) y = height - y - h;
    return {x, y, w, h};
}

cv::Rect ImageTransformation::inverse_transform_rect(const cv::Rect& rect, cv::Size original) const {
    const cv::Size transformed = get_transformed_dimensions(original);
    cv::Rect r = rect;
    // Undoes the steps backwards: mirrors first, measured in the transformed size, then the
    // opposite turn, for example 270 for 90.
    if (flip_v) r.y = transformed.height - r.y - r.height;
    if (flip_h) r.x = transformed.width - r.x - r.width;
    if (rotation != 0) {
        const int inverse = ((-rotation) % 360 + 360) % 360;
        r = ImageTransformation(inverse).transform_rect(r, transformed);
    }
    return r;
}

cv::Size ImageTransformation::get_transformed_dimensions(int width, int height) const {
    return swaps_sides(rotation) ? cv::Size(height, width) : cv::Size(width, height);
}

}  // namespace framory
