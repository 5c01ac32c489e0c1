// Parallel work on images in row bands: large images are cut into bands of whole rows that
// worker threads take in turn; small ones are worked through in one band on the calling thread.
// Every per-pixel operation here treats each row alike wherever its band starts, so results do
// not depend on how an image is cut.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>

namespace framory {

// Images with fewer pixels are worked through in one band.
inline constexpr std::int64_t PARALLEL_MIN_PIXELS = std::int64_t{1} << 17;
// A band holds about this many pixels at most, so per-band scratch buffers stay small.
inline constexpr std::int64_t BAND_MAX_PIXELS = std::int64_t{1} << 18;

// How many bands of about equal height an image of rows x cols pixels is cut into: one for a
// small image, else a few per worker thread and at least enough to keep bands small.
inline int parallel_band_count(int rows, int cols) {
    const std::int64_t pixels = static_cast<std::int64_t>(rows) * cols;
    if (rows < 2 || pixels < PARALLEL_MIN_PIXELS) return 1;
    const std::int64_t wanted = std::max<std::int64_t>(cv::getNumThreads() * 4, pixels / BAND_MAX_PIXELS);
    return static_cast<int>(std::clamp<std::int64_t>(wanted, 1, rows));
}

// The first row of band b of count bands over rows rows (band count starts at rows).
inline int band_start(int b, int count, int rows) {
    return static_cast<int>(static_cast<std::int64_t>(rows) * b / count);
}

// Runs fn(y0, y1) for the row bands [y0, y1) of an image of rows x cols pixels, in parallel.
template <typename Fn>
void for_each_row_band(int rows, int cols, Fn fn) {
    const int bands = parallel_band_count(rows, cols);
    if (bands == 1) {
        if (rows > 0) fn(0, rows);
        return;
    }
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const int y0 = band_start(b, bands, rows);
            const int y1 = band_start(b + 1, bands, rows);
            if (y0 < y1) fn(y0, y1);
        }
    });
}

}  // namespace framory
