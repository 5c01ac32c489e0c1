// Number rules shared by the whole program. Several file formats and image results are defined
// in terms of Python's arithmetic (round half to even, int() truncation, non-negative modulo,
// numpy's linear-interpolation percentile); these helpers reproduce them exactly.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

namespace framory {

// round(x): nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -0.5 -> -0).
// Inline because per-pixel loops call it; relies on the default rounding mode (round to
// nearest, ties to even), which nothing in the program changes.
inline double round_half_even(double x) { return std::nearbyint(x); }
// round_half_even of a float from 0 to 2^23 without a library call, for per-pixel loops:
// adding 2^23 leaves no fraction bits, so the addition itself rounds to the nearest integer with
// halves to even, and taking 2^23 away again is exact.
inline float round_half_even_below_2p23(float x) {
    constexpr float SHIFT = 8388608.0f;  // 2^23
    return (x + SHIFT) - SHIFT;
}
// round(x) as an integer.
inline std::int64_t round_half_even_int(double x) { return static_cast<std::int64_t>(std::nearbyint(x)); }
// round(x, ndigits) for ndigits >= 0: rounds the exact binary value to ndigits decimals,
// halves to even, as Python does (round(2.675, 2) == 2.67 because 2.675 is stored below it).
double py_round(double x, int ndigits);

// int(x): truncation toward zero.
std::int64_t trunc_int(double x);

// Python's a // b (floor division) and a % b (result has the sign of b).
template <std::integral T>
constexpr T floor_div(T a, T b) {
    T q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
template <std::integral T>
constexpr T py_mod(T a, T b) {
    T r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}
double py_fmod(double a, double b);

// numpy.percentile with linear interpolation, q in [0, 100]. Empty input gives 0.
double percentile(std::vector<double> values, double q);
// Where that percentile of n > 0 samples lies: between the lo-th and the hi-th smallest sample
// (0-based), at the fraction frac of the way.
struct PercentileRanks {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    double frac = 0.0;
};
PercentileRanks percentile_ranks(std::int64_t n, double q);
// The percentile from the two samples at those ranks, with numpy's arithmetic: every way of
// finding the samples (sorting, counting) gives the same bits through it.
double interpolate_percentile(const PercentileRanks& ranks, double lo_value, double hi_value);
// The same on values already sorted ascending.
double percentile_sorted(std::span<const double> sorted, double q);
// Median; an even count gives the mean of the two middle values. Empty input gives 0.
double median(std::vector<double> values);

// Python's min(max(v, lo), hi) for doubles and integers alike.
template <typename T>
constexpr T clamp_value(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace framory
