/*
 * Supplies the out-of-line number helpers: decimal rounding, truncation, the floating modulo,
 * percentiles and the median. The percentile is split in two so that callers can find the samples
 * their own way: percentile_ranks says which sorted positions are needed and how far between them
 * the answer lies, and interpolate_percentile combines the two samples. percentile sorts its copy
 * and goes through both steps by way of percentile_sorted.
 */
#include "core/pymath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace framory {

double py_round(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    // With no decimals the value is scaled instead: for ndigits -1, 25 becomes 2.5, rounds to the
    // even 2 and returns as 20.
    if (ndigits <= 0) {
        const double p = std::pow(10.0, -ndigits);
        return round_half_even(x / p) * p;
    }
    // printf rounds the exact binary value correctly (ties to even), which is what Python's
    // round() does through its correctly rounded decimal conversion.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    return std::strtod(buf, nullptr);
}

std::int64_t trunc_int(double x) {
    return static_cast<std::int64_t>(std::trunc(x));
}

double py_fmod(double a, double b) {
    double r = std::fmod(a, b);
    // std::fmod keeps the sign of a: for -1 and 3 it gives -1, and adding b makes that 2.
    if (r != 0.0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

PercentileRanks percentile_ranks(std::int64_t n, double q) {
    const double count = static_cast<double>(n);
    // Four samples at q 50 give pos 1.5, so lo is 1, hi is 2 and frac is 0.5.
    const double pos = (q / 100.0) * (count - 1.0);
    const double lower = std::floor(pos);
    PercentileRanks ranks;
    ranks.lo = static_cast<std::int64_t>(std::clamp(lower, 0.0, count - 1.0));
    // At q 100 lo is already the last index, and the limit keeps hi from running past it.
    ranks.hi = std::min(ranks.lo + 1, n - 1);
    ranks.frac = pos - lower;
    return ranks;
}

double interpolate_percentile(const PercentileRanks& ranks, double lo_value, double hi_value) {
    // numpy's _lerp: a + (b - a) * t, switching to b - (b - a) * (1 - t) for t >= 0.5.
    const double diff = hi_value - lo_value;
    return ranks.frac >= 0.5 ? hi_value - diff * (1.0 - ranks.frac) : lo_value + diff * ranks.frac;
}

double percentile_sorted(std::span<const double> sorted, double q) {
    if (sorted.empty()) return 0.0;
    const PercentileRanks ranks = percentile_ranks(static_cast<std::int64_t>(sorted.size()), q);
    return interpolate_percentile(ranks, sorted[static_cast<std::size_t>(ranks.lo)],
                                  sorted[static_cast<std::size_t>(ranks.hi)]);
}

double percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return percentile_sorted(values, q);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t n = values.size();
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    // A full sort is not needed: afterwards mid holds its sorted value and nothing before it is
    // larger, so for an even count the lower middle value is the maximum of that front part.
    std::nth_element(values.begin(), mid, values.end());
    const double upper = *mid;
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), mid);
    return (lower + upper) / 2.0;
}

}  // namespace framory
