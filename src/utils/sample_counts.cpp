/*
 * Counts how often each pixel value occurs and reads order statistics from running totals, so
 * nothing is sorted. The two public counting functions check the image and region, then
 * count_channels runs count_rows once or over parallel row bands. The finished bins move into
 * SampleCounts, whose constructor builds the cumulative sums that order_statistic searches;
 * percentile and median are built on that search.
 */
#include "utils/sample_counts.h"

#include "core/pymath.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace framory {

SampleCounts::SampleCounts(std::vector<std::int64_t> counts) : counts_(std::move(counts)) {
    cumulative_.resize(counts_.size());
    std::int64_t running = 0;
    // Counts {2, 0, 3} become cumulative sums {2, 2, 5} with a total of 5.
    for (std::size_t v = 0; v < counts_.size(); ++v) {
        running += counts_[v];
        cumulative_[v] = running;
    }
    total_ = running;
}

double SampleCounts::order_statistic(std::int64_t k) const {
    // The first cumulative count above k marks the bin holding rank k. With sums {2, 2, 5}, rank 1
    // gives value 0 and rank 2 gives value 2, stepping over the empty bin 1.
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), k);
    // A rank at or beyond the total yields the last bin's value, even if that bin is empty.
    if (it == cumulative_.end()) return static_cast<double>(cumulative_.size() - 1);
    return static_cast<double>(it - cumulative_.begin());
}

double SampleCounts::percentile(double q) const {
    if (total_ == 0) return 0.0;
    const PercentileRanks ranks = percentile_ranks(total_, q);
    return interpolate_percentile(ranks, order_statistic(ranks.lo), order_statistic(ranks.hi));
}

double SampleCounts::median() const {
    if (total_ == 0) return 0.0;
    // For 5 samples this is rank 2, the middle one; for 4 it is also rank 2, and rank 1 is
    // averaged with it below.
    const double upper = order_statistic(total_ / 2);
    if (total_ % 2 == 1) return upper;
    return (order_statistic(total_ / 2 - 1) + upper) / 2.0;
}

namespace {

// Counts of channels of rows [y0, y1) of the region into per-channel bins (CN channels).
template <typename T, int CN, typename Count>
void count_rows(const cv::Mat& image, const cv::Rect& r, int y0, int y1, std::array<Count*, CN> bins) {
    if constexpr (sizeof(T) == 1) {
        // Neighbouring pixels often share a value: alternating between two sets of counts keeps
        // one increment from waiting on the last.
        std::array<std::array<std::uint32_t, 256>, CN> odd{};
        for (int y = y0; y < y1; ++y) {
            // The pointer steps over single samples, not pixels, so the column offset is
            // multiplied by the channel count.
            const T* row = image.ptr<T>(y) + static_cast<std::ptrdiff_t>(r.x) * CN;
            int x = 0;
            // Pixels go in pairs, the first into bins and the second into odd; a width of 5 leaves
            // the fifth pixel for the check after the loop.
            for (; x + 1 < r.width; x += 2, row += 2 * CN) {
                for (int c = 0; c < CN; ++c) {
                    ++bins[c][row[c]];
                    ++odd[c][row[CN + c]];
                }
            }
            if (x < r.width) {
                for (int c = 0; c < CN; ++c) ++bins[c][row[c]];
            }
        }
        // Without this step the second pixel of each pair would be lost. Adding, not assigning,
        // lets one set of bins gather several bands over repeated calls.
        for (int c = 0; c < CN; ++c) {
            for (int v = 0; v < 256; ++v) bins[c][v] += odd[c][v];
        }
    } else {
        for (int y = y0; y < y1; ++y) {
            const T* row = image.ptr<T>(y) + static_cast<std::ptrdiff_t>(r.x) * CN;
            for (int x = 0; x < r.width; ++x, row += CN) {
                for (int c = 0; c < CN; ++c) ++bins[c][row[c]];
            }
        }
    }
}

// Counts of the CN channels over the region, in parallel row bands for large regions.
template <typename T, int CN>
std::array<std::vector<std::int64_t>, CN> count_channels(const cv::Mat& image, const cv::Rect& r) {
    // One bin for each value the sample type can hold, so a pixel value can index the bins without
    // a range check.
    constexpr std::size_t BINS = sizeof(T) == 2 ? 65536 : 256;
    std::array<std::vector<std::int64_t>, CN> counts;
    for (auto& c : counts) c.assign(BINS, 0);
    const int bands = parallel_band_count(r.height, r.width);
    if (bands == 1) {
        std::array<std::int64_t*, CN> bins;
        for (int c = 0; c < CN; ++c) bins[c] = counts[c].data();
        count_rows<T, CN>(image, r, r.y, r.y + r.height, bins);
        return counts;
    }
    std::mutex merge;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        std::array<std::vector<std::uint32_t>, CN> local;
        std::array<std::uint32_t*, CN> bins;
        // The vectors get their full size before data() is taken; resizing them later could leave
        // these pointers dangling.
        for (int c = 0; c < CN; ++c) {
            local[c].assign(BINS, 0);
            bins[c] = local[c].data();
        }
        // A band holds far fewer than 2^32 pixels, so 32-bit counts cannot overflow.
        for (int b = range.start; b < range.end; ++b) {
            // Bands are numbered from the top of the region, so r.y is added to reach image rows:
            // height 1000 in 4 bands puts band 1 at r.y + 250 up to, not including, r.y + 500.
            count_rows<T, CN>(image, r, r.y + band_start(b, bands, r.height), r.y + band_start(b + 1, bands, r.height),
                              bins);
        }
        // Only the merge needs the lock, since counting touches local bins. Sums do not depend on
        // which thread finishes first.
        const std::lock_guard<std::mutex> lock(merge);
        for (int c = 0; c < CN; ++c) {
            for (std::size_t v = 0; v < BINS; ++v) counts[c][v] += local[c][v];
        }
    }, cv::getNumThreads());  // one set of local counts per thread, not per band
    return counts;
}

}  // namespace

std::array<SampleCounts, 3> count_channel_values(const cv::Mat& image, const cv::Rect& region) {
    CV_Assert(image.channels() == 3 && (image.depth() == CV_8U || image.depth() == CV_16U));
    // The intersection equals the region only if no part sticks out of the image; count_rows
    // relies on this, as it reads rows through raw pointers.
    CV_Assert((region & cv::Rect(0, 0, image.cols, image.rows)) == region);
    auto counts = image.depth() == CV_16U ? count_channels<std::uint16_t, 3>(image, region)
                                          : count_channels<std::uint8_t, 3>(image, region);
    return {SampleCounts(std::move(counts[0])), SampleCounts(std::move(counts[1])),
            SampleCounts(std::move(counts[2]))};
}

SampleCounts count_values(const cv::Mat& image, const cv::Rect& region) {
    CV_Assert(image.channels() == 1 && (image.depth() == CV_8U || image.depth() == CV_16U));
    CV_Assert((region & cv::Rect(0, 0, image.cols, image.rows)) == region);
    // The depth selects the type through which the rows are read, and with it the number of bins.
    auto counts = image.depth() == CV_16U ? count_channels<std::uint16_t, 1>(image, region)
                                          : count_channels<std::uint8_t, 1>(image, region);
    return SampleCounts(std::move(counts[0]));
}

}  // namespace framory
