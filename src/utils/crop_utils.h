// Rectangle operations between resolutions and between transformations. Rectangles are
// (x, y, width, height) in whole pixels.
#pragma once

#include <opencv2/core/types.hpp>

namespace framory {

class ImageTransformation;

// The rectangle scaled from the source size to the target size, x and y axes independently,
// each value rounded to the nearest integer (halves to even). Unchanged when a source side is
// not positive.
cv::Rect scale_rect(int x, int y, int width, int height, int source_width, int source_height, int target_width,
                    int target_height);

// The rectangle moved from old_transform's space to new_transform's space so that it covers the
// same content, always through the untransformed image of size `original` (composing only the
// change would turn the wrong way on a mirrored image).
cv::Rect remap_rect_between_transforms(const cv::Rect& rect, const ImageTransformation& old_transform,
                                       const ImageTransformation& new_transform, cv::Size original);

}  // namespace framory
