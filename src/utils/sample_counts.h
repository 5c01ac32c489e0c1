// Order statistics of samples taken from value counts instead of sorting: the percentiles and
// medians they give are exactly those of percentile() and median() in core/pymath.h over the
// same samples, in linear time and without a floating-point copy.
//
// Integer samples are counted into one bin per value (count_channel_values, count_values);
// floating-point samples are counted by their order-preserving 32-bit keys in two rounds
// (float_order_statistics). Large images are counted in parallel row bands, each into its own
// counts, which are then added: the counts, and so every result, are those of one serial pass.
#pragma once

#include "utils/row_bands.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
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

// An order-preserving key of a float: for any two values that are not NaN, a < b exactly when
// key(a) < key(b) (-0.0 sorts just before +0.0).
inline std::uint32_t float_order_key(float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}
inline float float_from_order_key(std::uint32_t key) {
    return std::bit_cast<float>((key & 0x80000000u) ? (key & 0x7fffffffu) : ~key);
}

// The samples of given ranks (0-based, each below the sample count) among float samples that
// come in bands: for_each_in_band(b, sink) calls sink(value) for every sample of band b, the
// same samples on every call (it is called twice per band, from several threads at once).
// Exact: the answer is the element a full sort would put at each rank.
template <typename ForEachInBand>
std::vector<float> float_order_statistics(int bands, const std::vector<std::int64_t>& ranks,
                                          ForEachInBand for_each_in_band) {
    constexpr std::size_t BINS = 65536;
    // Round 1: counts of the high 16 bits of the keys.
    std::vector<std::int64_t> high(BINS, 0);
    std::mutex merge;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        std::vector<std::uint32_t> local(BINS, 0);
        for (int b = r.start; b < r.end; ++b) {
            for_each_in_band(b, [&](float v) { ++local[float_order_key(v) >> 16]; });
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (std::size_t i = 0; i < BINS; ++i) high[i] += local[i];
    }, cv::getNumThreads());
    // For each rank: its high bin and its rank among the samples of that bin.
    std::vector<std::uint32_t> bin_of(ranks.size());
    std::vector<std::int64_t> rank_in_bin(ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        std::int64_t before = 0;
        std::uint32_t bin = 0;
        while (bin + 1 < BINS && before + high[bin] <= ranks[i]) before += high[bin++];
        bin_of[i] = bin;
        rank_in_bin[i] = ranks[i] - before;
    }
    std::vector<std::uint32_t> wanted = bin_of;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // Round 2: counts of the low 16 bits inside the wanted bins.
    std::vector<std::vector<std::int64_t>> low(wanted.size(), std::vector<std::int64_t>(BINS, 0));
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        std::vector<std::vector<std::uint32_t>> local(wanted.size(), std::vector<std::uint32_t>(BINS, 0));
        for (int b = r.start; b < r.end; ++b) {
            for_each_in_band(b, [&](float v) {
                const std::uint32_t key = float_order_key(v);
                const auto it = std::lower_bound(wanted.begin(), wanted.end(), key >> 16);
                if (it != wanted.end() && *it == (key >> 16)) ++local[it - wanted.begin()][key & 0xffffu];
            });
        }
        const std::lock_guard<std::mutex> lock(merge);
        for (std::size_t w = 0; w < wanted.size(); ++w) {
            for (std::size_t i = 0; i < BINS; ++i) low[w][i] += local[w][i];
        }
    }, cv::getNumThreads());
    std::vector<float> out(ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        const auto w = static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), bin_of[i]) - wanted.begin());
        std::int64_t before = 0;
        std::uint32_t bits = 0;
        while (bits + 1 < BINS && before + low[w][bits] <= rank_in_bin[i]) before += low[w][bits++];
        out[i] = float_from_order_key((bin_of[i] << 16) | bits);
    }
    return out;
}

}  // namespace framory
