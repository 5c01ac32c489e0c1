// Order statistics of integer samples taken from value counts instead of sorting: the
// percentiles and medians they give are exactly those of percentile() and median() in
// core/pymath.h over the same samples, in linear time and without a floating-point copy.
#pragma once

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace framory {

class SampleCounts {
public:
    // counts[v] = how many samples have the value v.
    explicit SampleCounts(std::vector<std::int64_t> counts);

    std::int64_t size() const { return total_; }
    const std::vector<std::int64_t>& counts() const { return counts_; }
    // The k-th smallest sample (0-based): the smallest v with cumulative count >= k + 1.
    double order_statistic(std::int64_t k) const;
    // Linear-interpolation percentile, q in 0..100; 0.0 when there are no samples.
    double percentile(double q) const;
    // The middle sample, or the mean of the two middle ones; 0.0 when there are no samples.
    double median() const;

private:
    std::vector<std::int64_t> counts_;
    std::vector<std::int64_t> cumulative_;
    std::int64_t total_ = 0;
};

// Counts of each channel (in the image's own B, G, R order) of an 8-bit or 16-bit
// three-channel image over a region that lies inside it: 256 or 65536 bins.
std::array<SampleCounts, 3> count_channel_values(const cv::Mat& image, const cv::Rect& region);
// Counts of a single-channel 8-bit or 16-bit image over the region.
SampleCounts count_values(const cv::Mat& single_channel, const cv::Rect& region);

}  // namespace framory
