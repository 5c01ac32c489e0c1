/*
 * Fits regions to the image bounds and chooses a fallback area; the region_or_ functions test for
 * positive size before clamping, because clamp_region alone would widen an empty region to one
 * pixel.
 */
#include "utils/regions.h"

#include <algorithm>

namespace framory {

cv::Rect clamp_region(const cv::Rect& r, int W, int H) {
    const int x = std::clamp(r.x, 0, std::max(0, W - 1));
    const int y = std::clamp(r.y, 0, std::max(0, H - 1));
    // Measured from the clamped x: with W = 100, x = 90 and width 30 give 10.
    const int w = std::clamp(r.width, 1, std::max(1, W - x));
    const int h = std::clamp(r.height, 1, std::max(1, H - y));
    return {x, y, w, h};
}

cv::Rect inner_two_thirds(int W, int H) {
    // W = 100 gives a margin of 16 and a width of 68.
    const int mx = W / 6;
    const int my = H / 6;
    const cv::Rect inner(mx, my, W - 2 * mx, H - 2 * my);
    if (inner.width <= 0 || inner.height <= 0) return {0, 0, W, H};
    return inner;
}

cv::Rect region_or_inner_two_thirds(const std::optional<cv::Rect>& region, int W, int H) {
    if (region && region->width > 0 && region->height > 0) return clamp_region(*region, W, H);
    return inner_two_thirds(W, H);
}

cv::Rect region_or_whole(const std::optional<cv::Rect>& region, int W, int H) {
    if (region && region->width > 0 && region->height > 0) return clamp_region(*region, W, H);
    return {0, 0, W, H};
}

}  // namespace framory
