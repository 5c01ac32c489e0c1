#include "utils/sample_counts.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace framory {

SampleCounts::SampleCounts(std::vector<std::int64_t> counts) : counts_(std::move(counts)) {
    cumulative_.resize(counts_.size());
    std::int64_t running = 0;
    for (std::size_t v = 0; v < counts_.size(); ++v) {
        running += counts_[v];
        cumulative_[v] = running;
    }
    total_ = running;
}

double SampleCounts::order_statistic(std::int64_t k) const {
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), k);
    if (it == cumulative_.end()) return static_cast<double>(cumulative_.size() - 1);
    return static_cast<double>(it - cumulative_.begin());
}

double SampleCounts::percentile(double q) const {
    if (total_ == 0) return 0.0;
    // Same positions and interpolation as percentile_sorted() so both give identical bits.
    const double n = static_cast<double>(total_);
    const double pos = (q / 100.0) * (n - 1.0);
    const double lower = std::floor(pos);
    const auto lo = static_cast<std::int64_t>(std::clamp(lower, 0.0, n - 1.0));
    const std::int64_t hi = std::min(lo + 1, total_ - 1);
    const double frac = pos - lower;
    const double a = order_statistic(lo);
    const double b = order_statistic(hi);
    const double diff = b - a;
    return frac >= 0.5 ? b - diff * (1.0 - frac) : a + diff * frac;
}

double SampleCounts::median() const {
    if (total_ == 0) return 0.0;
    const double upper = order_statistic(total_ / 2);
    if (total_ % 2 == 1) return upper;
    return (order_statistic(total_ / 2 - 1) + upper) / 2.0;
}

namespace {

template <typename T>
std::array<std::vector<std::int64_t>, 3> count3(const cv::Mat& image, const cv::Rect& r, std::size_t bins) {
    std::array<std::vector<std::int64_t>, 3> counts;
    for (auto& c : counts) c.assign(bins, 0);
    std::int64_t* c0 = counts[0].data();
    std::int64_t* c1 = counts[1].data();
    std::int64_t* c2 = counts[2].data();
    for (int y = r.y; y < r.y + r.height; ++y) {
        const T* row = image.ptr<T>(y) + static_cast<std::ptrdiff_t>(r.x) * 3;
        for (int x = 0; x < r.width; ++x, row += 3) {
            ++c0[row[0]];
            ++c1[row[1]];
            ++c2[row[2]];
        }
    }
    return counts;
}

template <typename T>
std::vector<std::int64_t> count1(const cv::Mat& image, const cv::Rect& r, std::size_t bins) {
    std::vector<std::int64_t> counts(bins, 0);
    std::int64_t* c = counts.data();
    for (int y = r.y; y < r.y + r.height; ++y) {
        const T* row = image.ptr<T>(y) + r.x;
        for (int x = 0; x < r.width; ++x) ++c[row[x]];
    }
    return counts;
}

}  // namespace

std::array<SampleCounts, 3> count_channel_values(const cv::Mat& image, const cv::Rect& region) {
    CV_Assert(image.channels() == 3 && (image.depth() == CV_8U || image.depth() == CV_16U));
    CV_Assert((region & cv::Rect(0, 0, image.cols, image.rows)) == region);
    auto counts = image.depth() == CV_16U ? count3<std::uint16_t>(image, region, 65536)
                                          : count3<std::uint8_t>(image, region, 256);
    return {SampleCounts(std::move(counts[0])), SampleCounts(std::move(counts[1])),
            SampleCounts(std::move(counts[2]))};
}

SampleCounts count_values(const cv::Mat& image, const cv::Rect& region) {
    CV_Assert(image.channels() == 1 && (image.depth() == CV_8U || image.depth() == CV_16U));
    CV_Assert((region & cv::Rect(0, 0, image.cols, image.rows)) == region);
    return SampleCounts(image.depth() == CV_16U ? count1<std::uint16_t>(image, region, 65536)
                                                : count1<std::uint8_t>(image, region, 256));
}

}  // namespace framory
