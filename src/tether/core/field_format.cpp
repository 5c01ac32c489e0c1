/*
 * Formats one text or integer value by a Python-style format specification. Both entry points
 * first have parse_spec turn the specification into a Spec, passing in their own default type and
 * alignment, then reject the options their kind of value does not allow. Text goes straight to
 * pad, while numbers are split into sign, prefix, digits and rest and joined by layout_number.
 * Anything invalid is reported by throwing FormatSpecError. Work is done in UTF-32, so widths and
 * precisions count code points and not UTF-8 bytes.
 */
#include "tether/core/field_format.h"

#include <QString>

#include <fmt/format.h>

#include <cstdio>

namespace framory::tether {
namespace {

// The parsed specification. A width or precision of -1 means it was not given, which differs from
// an explicit 0; a zero in align, sign or thousands likewise means absent.
struct Spec {
    char32_t fill = U' ';
    char32_t align = 0;  // 0: the value kind's default
    char32_t sign = 0;
    bool alternate = false;
    int width = -1;
    char32_t thousands = 0;  // ',' or '_'
    bool group_by_four = false;
    int precision = -1;
    char32_t type = 0;
};

std::u32string to_u32(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
}

std::string to_utf8(const std::u32string& text) { return QString::fromStdU32String(text).toStdString(); }

// Shows a character in an error message: codes 33 to 127 as themselves, others as a hexadecimal
// escape, so a space becomes \x20.
std::string char_text(char32_t c) {
    if (c > 32 && c < 128) return std::string(1, static_cast<char>(c));
    return fmt::format("\\x{:x}", static_cast<std::uint32_t>(c));
}

bool is_align(char32_t c) { return c == U'<' || c == U'>' || c == U'=' || c == U'^'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Reads a run of digits; -1 when there is none.
int read_number(const std::u32string& s, std::size_t& pos) {
    long long value = -1;
    while (pos < s.size() && is_digit(s[pos])) {
        value = (value < 0 ? 0 : value) * 10 + (s[pos] - U'0');
        // Checked after each digit, so a long run of digits throws before the value can overflow,
        // and the final cast to int loses nothing.
        if (value > MAX_SPEC_NUMBER) {
            throw FormatSpecError(fmt::format("numbers above {} are not allowed in a file name", MAX_SPEC_NUMBER));
        }
        ++pos;
    }
    return static_cast<int>(value);
}

// Python's parse_internal_render_format_spec.
Spec parse_spec(std::string_view spec_text, char32_t default_type, char32_t default_align) {
    const std::u32string s = to_u32(spec_text);
    Spec spec;
    spec.type = default_type;
    std::size_t pos = 0;
    bool fill_given = false;
    bool align_given = false;
    // The second character is tested first, because any character may be a fill, even an alignment
    // sign: "^>8" fills with "^" and aligns right, while "^8" has no fill and centres.
    if (s.size() >= 2 && is_align(s[1])) {
        spec.fill = s[0];
        spec.align = s[1];
        fill_given = align_given = true;
        pos = 2;
    } else if (!s.empty() && is_align(s[0])) {
        spec.align = s[0];
        align_given = true;
        pos = 1;
    }
    if (pos < s.size() && (s[pos] == U'+' || s[pos] == U'-' || s[pos] == U' ')) spec.sign = s[pos++];
    if (pos < s.size() && s[pos] == U'#') {
        spec.alternate = true;
        ++pos;
    }
    // A leading zero is a flag only when no fill was given; in "*>08" it is simply read as part of
    // the width 8. For numbers it also implies '=', putting the zeros after the sign. Text keeps
    // its '<' default, so "ab" with "05" becomes "ab000".
    if (!fill_given && pos < s.size() && s[pos] == U'0') {
        spec.fill = U'0';
        if (!align_given && default_align == U'>') spec.align = U'=';
        ++pos;
    }
    spec.width = read_number(s, pos);
    if (pos < s.size() && s[pos] == U',') {
        spec.thousands = U',';
        ++pos;
    }
    if (pos < s.size() && s[pos] == U'_') {
        if (spec.thousands) throw FormatSpecError("Cannot specify both ',' and '_'.");
        spec.thousands = U'_';
        ++pos;
    }
    // Reached after an underscore, as in "_,", and also for a doubled comma.
    if (pos < s.size() && s[pos] == U',') throw FormatSpecError("Cannot specify both ',' and '_'.");
    if (pos < s.size() && s[pos] == U'.') {
        ++pos;
        spec.precision = read_number(s, pos);
        if (spec.precision < 0) throw FormatSpecError("Format specifier missing precision");
    }
    // At most one character may remain here, and it is the type.
    if (s.size() - pos > 1) throw FormatSpecError("Invalid format specifier");
    if (s.size() - pos == 1) spec.type = s[pos];
    // Grouping depends on the type, so this check has to wait until the type is known. Decimal and
    // floating types accept either separator. Binary, octal and hexadecimal accept only '_', in
    // groups of four; with ',' they fall through to the error.
    if (spec.thousands) {
        switch (spec.type) {
            case U'd': case U'e': case U'f': case U'g': case U'E': case U'G': case U'%': case U'F':
                break;
            case U'b': case U'o': case U'x': case U'X':
                if (spec.thousands == U'_') {
                    spec.group_by_four = true;
                    break;
                }
                [[fallthrough]];
            default:
                throw FormatSpecError(fmt::format("Cannot specify '{}' with '{}'.", char_text(spec.thousands),
                                                  char_text(spec.type)));
        }
    }
    // Applied last, so that an explicit alignment or the one implied by a leading zero wins.
    if (spec.align == 0) spec.align = default_align;
    return spec;
}

[[noreturn]] void unknown_code(char32_t type, std::string_view kind) {
    throw FormatSpecError(fmt::format("Unknown format code '{}' for object of type '{}'", char_text(type), kind));
}

// Pads body (already in its final characters) to the field's width.
std::u32string pad(std::u32string body, const Spec& spec) {
    if (spec.width < 0 || static_cast<int>(body.size()) >= spec.width) return body;
    const std::size_t total = static_cast<std::size_t>(spec.width) - body.size();
    std::size_t left = 0;
    if (spec.align == U'>') left = total;
    // An odd remainder goes to the right: "ab" centred in 5 gets one fill character before it and
    // two after.
    if (spec.align == U'^') left = total / 2;
    return std::u32string(left, spec.fill) + body + std::u32string(total - left, spec.fill);
}

// Inserts the separator every `every` digits from the right; with min_width, left-pads with
// zeros (grouped as well) until the text is at least that long, never starting with a separator.
std::u32string group_digits(const std::u32string& digits, char32_t separator, int every, int min_width) {
    // Built from the last digit backwards and reversed on return, so grouping counts from the
    // right.
    std::u32string out;
    int in_group = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (in_group == every) {
            out.push_back(separator);
            in_group = 0;
        }
        out.push_back(*it);
        ++in_group;
    }
    while (static_cast<int>(out.size()) < min_width) {
        if (in_group == every) {
            out.push_back(separator);
            in_group = 0;
        } else {
            out.push_back(U'0');
            ++in_group;
        }
    }
    // Padding may stop just after a separator; one more zero is then added, and the result is one
    // longer than asked. With "1234", groups of three and min_width 8, the loop stops at
    // ",001,234" and the result is "0,001,234".
    if (!out.empty() && out.back() == separator) out.push_back(U'0');
    return {out.rbegin(), out.rend()};
}

// Python's number layout: sign, prefix, integer digits (grouped), the rest (fraction,
// exponent, "%"), with '=' padding between prefix and digits.
std::string layout_number(bool negative, std::u32string prefix, std::u32string digits, std::u32string rest,
                          const Spec& spec) {
    std::u32string sign;
    if (negative) {
        sign = U"-";
    } else if (spec.sign == U'+') {
        sign = U"+";
    } else if (spec.sign == U' ') {
        sign = U" ";
    }
    const int leading = static_cast<int>(sign.size() + prefix.size());
    const bool zero_fill = spec.align == U'=' && spec.fill == U'0';
    if (spec.thousands) {
        // Zeros used as padding must be grouped too, so group_digits adds them, within the width
        // left by sign, prefix and rest. For -1234 with "010,", min_width is 10 - 1 - 0 = 9,
        // giving "-0,001,234".
        const int min_width = zero_fill ? spec.width - leading - static_cast<int>(rest.size()) : 0;
        digits = group_digits(digits, spec.thousands, spec.group_by_four ? 4 : 3, min_width);
    }
    std::u32string body = digits + rest;
    // Padding goes between prefix and digits: 255 with "#06x" uses 4 of 6 places, so two zeros
    // make "0x00ff".
    if (spec.align == U'=') {
        const int used = leading + static_cast<int>(body.size());
        if (spec.width > used) body = std::u32string(static_cast<std::size_t>(spec.width - used), spec.fill) + body;
        return to_utf8(sign + prefix + body);
    }
    return to_utf8(pad(sign + prefix + body, spec));
}

// Expects a type already narrowed to e, E, f, F, g, G or '%', because it is cast to char and
// placed in the printf pattern.
std::string format_as_float(std::int64_t value, const Spec& spec) {
    double x = static_cast<double>(value);
    char conversion = static_cast<char>(spec.type);
    // printf has no percent conversion, so the value is scaled and printed as 'f', with the sign
    // appended afterwards: 5 with ".0%" gives "500%".
    if (spec.type == U'%') {
        x *= 100.0;
        conversion = 'f';
    }
    const int precision = spec.precision < 0 ? 6 : spec.precision;
    const bool negative = x < 0;
    std::string text(512, '\0');
    const std::string pattern = std::string(spec.alternate ? "%#.*" : "%.*") + conversion;
    // The magnitude is printed without its sign, so the text starts with a digit and layout_number
    // can place the sign itself.
    const int n = std::snprintf(text.data(), text.size(), pattern.c_str(), precision, negative ? -x : x);
    text.resize(static_cast<std::size_t>(n));
    if (spec.type == U'%') text += '%';
    // Integer digits first, the rest (point, fraction, exponent, percent sign) after.
    std::size_t split = 0;
    while (split < text.size() && text[split] >= '0' && text[split] <= '9') ++split;
    // For 1500 with "e" the digits are "1" and the rest is ".500000e+03"; only the digits are
    // grouped.
    return layout_number(negative, U"", to_u32(text.substr(0, split)), to_u32(text.substr(split)), spec);
}

}  // namespace

std::string format_text(std::string_view text, std::string_view spec_text) {
    const Spec spec = parse_spec(spec_text, U's', U'<');
    if (spec.type != U's') unknown_code(spec.type, "str");
    if (spec.sign == U' ') throw FormatSpecError("Space not allowed in string format specifier");
    if (spec.sign) throw FormatSpecError("Sign not allowed in string format specifier");
    if (spec.alternate) throw FormatSpecError("Alternate form (#) not allowed in string format specifier");
    if (spec.align == U'=') throw FormatSpecError("'=' alignment not allowed in string format specifier");
    std::u32string value = to_u32(text);
    // Precision is a maximum length for text and cuts before padding, so "abcdef" with "5.3"
    // becomes "abc" and two spaces.
    if (spec.precision >= 0 && static_cast<int>(value.size()) > spec.precision) {
        value.resize(static_cast<std::size_t>(spec.precision));
    }
    return to_utf8(pad(std::move(value), spec));
}

std::string format_integer(std::int64_t value, std::string_view spec_text) {
    const Spec spec = parse_spec(spec_text, U'd', U'>');
    switch (spec.type) {
        case U'b': case U'c': case U'd': case U'n': case U'o': case U'x': case U'X':
            break;
        case U'e': case U'E': case U'f': case U'F': case U'g': case U'G': case U'%':
            // Leaves before the precision check below, since precision is valid for these types.
            return format_as_float(value, spec);
        default:
            unknown_code(spec.type, "int");
    }
    if (spec.precision >= 0) throw FormatSpecError("Precision not allowed in integer format specifier");
    if (spec.type == U'c') {
        if (spec.sign) throw FormatSpecError("Sign not allowed with integer format specifier 'c'");
        if (spec.alternate) throw FormatSpecError("Alternate form (#) not allowed with integer format specifier 'c'");
        if (value < 0 || value > 0x10FFFF) throw FormatSpecError("%c arg not in range(0x110000)");
        // A character has no sign to pad after: '=' (also implied by a leading 0) pads on the left.
        Spec right = spec;
        if (right.align == U'=') right.align = U'>';
        return to_utf8(pad(std::u32string(1, static_cast<char32_t>(value)), right));
    }
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63
    // does not fit the signed type.
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const bool radix = spec.type == U'b' || spec.type == U'o' || spec.type == U'x' || spec.type == U'X';
    // The runtime pattern is built only from b, o, x or X; 'd' and 'n' both print plain decimal
    // digits.
    const std::string digits = radix ? fmt::format(fmt::runtime(std::string("{:") + static_cast<char>(spec.type) + "}"),
                                                   magnitude)
                                     : fmt::format("{}", magnitude);
    // "0b", "0o", "0x", "0X"
    const std::u32string prefix = radix && spec.alternate ? std::u32string{U'0', spec.type} : std::u32string();
    return layout_number(negative, prefix, to_u32(digits), U"", spec);
}

}  // namespace framory::tether
