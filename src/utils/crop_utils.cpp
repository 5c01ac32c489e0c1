/*
 * Scales pixel rectangles from one image size to another, and carries them between two
 * transformations by undoing the old one before applying the new one.
 */
#include "utils/crop_utils.h"

#include "core/pymath.h"
#include "utils/image_transformation.h"

namespace framory {

cv::Rect scale_rect(int x, int y, int width, int height, int source_width, int source_height, int target_width,
                    int target_height) {
    if (source_width <= 0 || source_height <= 0) return {x, y, width, height};
    const double scale_x = static_cast<double>(target_width) / source_width;
    const double scale_y = static_cast<double>(target_height) / source_height;
    // Position and size are rounded separately, so edges can shift: at scale 0.5, x 1 and width 1
    // both become 0, although the right edge at 2 scales to 1.
    const auto scaled = [](int value, double scale) { return static_cast<int>(round_half_even_int(value * scale)); };
    return {scaled(x, scale_x), scaled(y, scale_y), scaled(width, scale_x), scaled(height, scale_y)};
}

cv::Rect remap_rect_between_transforms(const cv::Rect& rect, const ImageTransformation& old_transform,
                                       const ImageTransformation& new_transform, cv::Size original) {
    return new_transform.transform_rect(old_transform.inverse_transform_rect(rect, original), original);
}

}  // namespace framory
