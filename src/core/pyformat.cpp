/*
 * Turns doubles into text digit for digit as Python would. The two fixed-point formatters answer
 * NaN and the infinities themselves, because printf's own spelling of them varies, and leave
 * finite values to snprintf. The shortest form instead takes its digits and exponent from
 * std::to_chars and lays them out again, since only the digits, not the layout, agree with
 * Python's repr.
 */
#include "core/pyformat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace framory {

std::string format_fixed(double v, int decimals) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The largest double has 309 digits before the point, so with sign, point and terminator 512
    // bytes hold up to 200 decimals.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string format_fixed_signed(double v, int decimals) {
    if (std::isnan(v)) return "+nan";
    if (std::isinf(v)) return v > 0 ? "+inf" : "-inf";
    char buf[512];
    std::snprintf(buf, sizeof buf, "%+.*f", decimals, v);
    return buf;
}

std::string py_float_repr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Zero is answered here, and signbit is needed because -0.0 == 0.0 holds.
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // Python's decpt: position of the decimal point relative to the digit string.
    const int decpt = exp10 + 1;
    const int nd = static_cast<int>(digits.size());

    std::string out;
    // 1e-05 gives decpt -4 and takes the exponent form, while 0.0001 gives -3 and is written out;
    // at the other end 1e16 gives 17 and takes the exponent form.
    if (decpt <= -4 || decpt > 16) {
        out = digits.substr(0, 1);
        if (nd > 1) out += "." + digits.substr(1);
        const int e = decpt - 1;
        char ebuf[16];
        // At least two exponent digits, as in "1e-05"; a three-digit exponent is written whole.
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
        out += ebuf;
    } else if (decpt <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (decpt >= nd) {
        // 1200.0 has the digits "12" and decpt 4, so two zeros and ".0" are added.
        out = digits + std::string(static_cast<std::size_t>(decpt - nd), '0') + ".0";
    } else {
        // 12.5 has the digits "125" and decpt 2, which splits them into "12" and "5".
        out = digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
              digits.substr(static_cast<std::size_t>(decpt));
    }
    return sign + out;
}

}  // namespace framory
