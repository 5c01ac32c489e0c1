// Regions are (x, y, width, height) in whole pixels of the buffer they refer to, origin top
// left, y downwards; cv::Rect carries them, std::optional<cv::Rect> is "a region or none".
#pragma once

#include <opencv2/core/types.hpp>

#include <optional>

namespace framory {

using Region = cv::Rect;

// The common clamp of measuring functions: x to 0..W-1, y to 0..H-1, width to 1..W-x,
// height to 1..H-y, so the result is never empty for an image with pixels.
cv::Rect clamp_region(const cv::Rect& region, int image_width, int image_height);

// The inner two thirds: columns W // 6 .. W - W // 6, rows H // 6 .. H - H // 6; the whole
// image when that is empty.
cv::Rect inner_two_thirds(int image_width, int image_height);

// A given region with positive width and height, clamped; otherwise the inner two thirds.
cv::Rect region_or_inner_two_thirds(const std::optional<cv::Rect>& region, int image_width, int image_height);

// A given region with positive width and height, clamped; otherwise the whole image.
cv::Rect region_or_whole(const std::optional<cv::Rect>& region, int image_width, int image_height);

}  // namespace framory
