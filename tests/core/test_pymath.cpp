/*
 * Holds the C++ number helpers to Python's results: rounding halves to even, flooring division and
 * modulo, percentiles, and the text of floats. Most tests are tables of inputs with known answers.
 * Two compare against a reference instead: the per-pixel rounding against the general one, and
 * percentile() against a sorted copy.
 */
#include "core/pymath.h"
#include "core/pyformat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace framory {
namespace {

TEST(PyMath, RoundHalfEvenTable) {
    struct Case { double in; double out; };
    // A tie goes to the even neighbour, so 0.5 and 2.5 round down while 1.5 and 3.5 round up. 1e15
    // + 0.5 is still exact in a double, so it is a true tie as well.
    const Case cases[] = {{0.5, 0.0}, {1.5, 2.0}, {2.5, 2.0}, {3.5, 4.0}, {-0.5, -0.0}, {-1.5, -2.0},
                          {-2.5, -2.0}, {2.4999, 2.0}, {2.5001, 3.0}, {1e15 + 0.5, 1e15}};
    for (const auto& c : cases) {
        EXPECT_EQ(round_half_even(c.in), c.out) << c.in;
    }
    // The table cannot check this, because -0.0 == 0.0 holds; only the sign bit shows that the
    // minus was kept.
    EXPECT_TRUE(std::signbit(round_half_even(-0.4)));
    EXPECT_EQ(round_half_even_int(-3.5), -4);
}

// The per-pixel rounding agrees with round_half_even at every integer of the 16-bit range, at
// each half and one float step either side of them.
TEST(PyMath, SmallFloatRoundingMatchesRoundHalfEven) {
    for (int k = 0; k <= 65536; ++k) {
        for (const float base : {static_cast<float>(k), k + 0.5f}) {
            for (const float v : {std::nextafter(base, 0.0f), base, std::nextafter(base, 1e9f)}) {
                if (v < 0) continue;
                ASSERT_EQ(round_half_even_below_2p23(v), round_half_even(v)) << v;
            }
        }
    }
    // This is the largest float below 2^23, where floats are 0.5 apart; the tie goes up to the
    // even 8388608.
    EXPECT_EQ(round_half_even_below_2p23(8388607.5f), 8388608.0f);
}

TEST(PyMath, PyRoundWithDigits) {
    // 2.675 is stored just below 2.675, so Python gives 2.67; 0.125 is exact and ties to even.
    EXPECT_DOUBLE_EQ(py_round(2.675, 2), 2.67);
    EXPECT_DOUBLE_EQ(py_round(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(py_round(0.375, 2), 0.38);
    EXPECT_DOUBLE_EQ(py_round(-1.25, 1), -1.2);
    EXPECT_DOUBLE_EQ(py_round(1234.5, 0), 1234.0);
    // Negative digits round to the left of the point: 1250 lies midway between 1200 and 1300, and
    // 12 is the even count of hundreds.
    EXPECT_DOUBLE_EQ(py_round(1250.0, -2), 1200.0);
}

TEST(PyMath, TruncationAndModuloTable) {
    EXPECT_EQ(trunc_int(2.9), 2);
    EXPECT_EQ(trunc_int(-2.9), -2);
    EXPECT_EQ(trunc_int(-0.1), 0);

    struct Case { int a, b, div, mod; };
    // The quotient rounds down and the remainder takes the divisor's sign, so a == div * b + mod
    // holds: -7 = -3 * 3 + 2. The C++ operators would give -2 and -1 instead.
    const Case cases[] = {{7, 3, 2, 1}, {-7, 3, -3, 2}, {7, -3, -3, -2}, {-7, -3, 2, -1},
                          {-90, 360, -1, 270}, {450, 360, 1, 90}, {-360, 360, -1, 0}, {0, 5, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(floor_div(c.a, c.b), c.div) << c.a << " // " << c.b;
        EXPECT_EQ(py_mod(c.a, c.b), c.mod) << c.a << " % " << c.b;
    }
    EXPECT_DOUBLE_EQ(py_fmod(-1.5, 360.0), 358.5);
    EXPECT_DOUBLE_EQ(py_fmod(1.5, -1.0), -0.5);
}

TEST(PyMath, PercentileAndMedian) {
    struct Case { std::vector<double> v; double q; double expected; };
    // The rank is q / 100 * (n - 1), with linear interpolation between neighbours. For four values
    // at q = 10 it is 0.3, giving 1 + 0.3 * (2 - 1) = 1.3. An empty input gives 0.0.
    const Case cases[] = {
        {{1, 2, 3, 4}, 50, 2.5},       // even count: between the two middle values
        {{1, 2, 3, 4, 5}, 50, 3.0},    // odd count: the middle value
        {{10, 0, 20}, 25, 5.0},        // unsorted input
        {{1, 2, 3, 4}, 0, 1.0},
        {{1, 2, 3, 4}, 100, 4.0},
        {{1, 2, 3, 4}, 10, 1.3},
        {{7}, 99, 7.0},
        {{}, 50, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(percentile(c.v, c.q), c.expected, 1e-12) << "q=" << c.q;
    }
    EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
    EXPECT_DOUBLE_EQ(median({5, 1, 3}), 3.0);
    EXPECT_DOUBLE_EQ(median({}), 0.0);
}

TEST(PyMath, PercentileMatchesSortedRankReferenceOnRandomData) {
    // The fixed seed gives the same data on every run.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<double> v(1001);
    for (auto& x : v) x = d(gen);
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int q = 0; q <= 100; q += 10) {
        // 1001 values: every tenth percentile lands exactly on a rank.
        EXPECT_EQ(percentile(v, q), sorted[static_cast<size_t>(q * 10)]);
    }
}

TEST(PyFormat, NumberTexts) {
    struct Case { double v; const char* fixed2; const char* signed2; const char* fixed1; };
    // Rounding works on the stored binary value: 0.125 is an exact tie and gives 0.12, while 2.675
    // is stored slightly low and gives 2.67. A negative value that rounds to zero keeps its minus.
    const Case cases[] = {
        {0.125, "0.12", "+0.12", "0.1"},
        {0.375, "0.38", "+0.38", "0.4"},
        {-0.001, "-0.00", "-0.00", "-0.0"},
        {2.675, "2.67", "+2.67", "2.7"},
        {1.0, "1.00", "+1.00", "1.0"},
        {-1.25, "-1.25", "-1.25", "-1.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.v, 2), c.fixed2);
        EXPECT_EQ(format_fixed_signed(c.v, 2), c.signed2);
        EXPECT_EQ(format_fixed(c.v, 1), c.fixed1);
    }
}

TEST(PyFormat, ShortestRoundTripTexts) {
    struct Case { double v; const char* text; };
    // The text has the fewest digits that read back as the same double, and whole numbers keep
    // ".0". Exponents appear from 1e16 upwards and below 0.0001.
    const Case cases[] = {
        {1.0, "1.0"}, {0.6, "0.6"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {0.1 + 0.2, "0.30000000000000004"},
        {1e-05, "1e-05"}, {0.0001, "0.0001"}, {1e16, "1e+16"}, {1234567890123456.0, "1234567890123456.0"},
        {1.5e-07, "1.5e-07"}, {123.456, "123.456"}, {-2.5, "-2.5"}, {1e22, "1e+22"}, {100.0, "100.0"},
        {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py_float_repr(c.v), c.text);
    }
}

}  // namespace
}  // namespace framory
