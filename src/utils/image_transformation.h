// The per-image quarter-turn rotation and mirrors, and the mapping of rectangles through them.
// Order of application, everywhere: rotation (clockwise), then the left-right mirror, then the
// top-bottom mirror. Rectangles are (x, y, width, height) in whole pixels, y downwards.
#pragma once

#include "utils/bit_depth.h"

#include <opencv2/core/types.hpp>

namespace framory {

class ImageTransformation {
public:
    // rotation: 0, 90, 180 or 270 degrees clockwise; -90 means 270; any other value rotates
    // nothing.
    int rotation = 0;
    bool flip_h = false;
    bool flip_v = false;

    ImageTransformation() = default;
    explicit ImageTransformation(int rotation_degrees, bool mirror_h = false, bool mirror_v = false)
        : rotation(rotation_degrees), flip_h(mirror_h), flip_v(mirror_v) {}

    bool is_identity() const { return rotation == 0 && !flip_h && !flip_v; }

    // The transformed picture; the input itself for the identity, otherwise a new buffer.
    ImageBuffer apply(const ImageBuffer& image) const;

    // A rectangle of the untransformed image (of size `original`) in transformed space.
    cv::Rect transform_rect(const cv::Rect& rect, cv::Size original) const;
    // The exact inverse of transform_rect; `original` is still the untransformed size.
    cv::Rect inverse_transform_rect(const cv::Rect& rect, cv::Size original) const;

    // (height, width) for rotations 90, -90 and 270, otherwise (width, height).
    cv::Size get_transformed_dimensions(int width, int height) const;
    cv::Size get_transformed_dimensions(cv::Size size) const { return get_transformed_dimensions(size.width, size.height); }

    friend bool operator==(const ImageTransformation&, const ImageTransformation&) = default;
};

}  // namespace framory
