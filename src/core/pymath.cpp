#include "core/pymath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace framory {

double py_round(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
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
    if (r != 0.0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

double percentile_sorted(std::span<const double> sorted, double q) {
    if (sorted.empty()) return 0.0;
    const double n = static_cast<double>(sorted.size());
    const double pos = (q / 100.0) * (n - 1.0);
    const double lower = std::floor(pos);
    const std::size_t lo = static_cast<std::size_t>(std::clamp(lower, 0.0, n - 1.0));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    const double frac = pos - lower;
    // numpy's _lerp: a + (b - a) * t, switching to b - (b - a) * (1 - t) for t >= 0.5.
    const double a = sorted[lo];
    const double b = sorted[hi];
    const double diff = b - a;
    return frac >= 0.5 ? b - diff * (1.0 - frac) : a + diff * frac;
}

double percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return percentile_sorted(values, q);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t n = values.size();
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), mid, values.end());
    const double upper = *mid;
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), mid);
    return (lower + upper) / 2.0;
}

}  // namespace framory
