/*
 * Writes and reads JSON text and judges values by Python's rules of truth and equality. Writing
 * walks the tree with its own stack of open containers instead of recursion, and passes keys and
 * strings through a UTF-8 decoder, so broken bytes never reach the output. Reading measures the
 * bracket depth first and only then runs the library's parser, reporting failure through an empty
 * result and an optional message.
 */
#include "core/json_io.h"

#include "core/pyformat.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

namespace framory {
namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes decode to U+FFFD one byte at a time.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    // The caller must ensure i < s.size(). Each path moves i forward by at least one, so loops
    // over the text end. For example, E2 82 AC gives 0x2, then 0x82, then 0x20AC, and moves i by
    // three.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the low six bits of the byte k places on, or -1 when the text ends there or the byte
    // is no continuation byte.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this length. It exposes overlong forms: C0 AF
        // decodes to 0x2F, below 0x80, and is refused.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const int c = cont(static_cast<std::size_t>(k));
        if (c < 0) {
            // Only the lead byte is skipped, so the byte that broke the sequence is read afresh:
            // E2 41 gives U+FFFD and then "A".
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    // Besides overlong forms, this refuses values past the Unicode range and surrogates, which
    // UTF-8 may not carry.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// Expects a code point up to 0x10FFFF, which decode_utf8 guarantees. U+00E9 becomes C3 A9: 0xC0 |
// 3, then 0x80 | 0x29.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_u_escape(std::string& out, unsigned v) {
    // Room for the backslash, the "u", four digits and the final null; v must not exceed 0xFFFF.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v);
    out += buf;
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of printable ASCII that needs no escape goes in whole.
        std::size_t end = i;
        while (end < s.size()) {
            const auto c = static_cast<unsigned char>(s[end]);
            // 0x7F stops the run too, so that with ensure_ascii it is escaped below; otherwise it
            // is written as it is.
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') break;
            ++end;
        }
        if (end > i) {
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        const char32_t cp = decode_utf8(s, i);
        // Each continue here moves on to the next character of the while loop; only characters
        // without a short escape reach the code below.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (cp < 0x20) {
            append_u_escape(out, cp);
        } else if (ensure_ascii && cp > 0x7E) {
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 | (v >> 10));
                append_u_escape(out, 0xDC00 | (v & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
}

std::string float_text(double v) {
    // Python's json module writes these same words; standard JSON has no form for them.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return py_float_repr(v);
}

// A scalar's text.
void write_scalar(std::string& out, const OrderedJson& v, bool ensure_ascii) {
    switch (v.type()) {
        case OrderedJson::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        // Signed and unsigned integers are read with their own types, so values above the signed
        // 64-bit maximum keep their digits.
        case OrderedJson::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case OrderedJson::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case OrderedJson::value_t::number_float: out += float_text(v.get<double>()); break;
        case OrderedJson::value_t::string: write_string(out, v.get_ref<const std::string&>(), ensure_ascii); break;
        default: out += "null"; break;  // null, discarded, binary
    }
}

// Whether the brackets of a JSON text (outside its strings) nest deeper than max_depth. Exact
// for valid JSON, whose strings are the only place a bracket can stand for itself.
bool nests_deeper_than(std::string_view text, int max_depth) {
    // Works in one pass without building anything and stops at the first bracket too many: with
    // max_depth 2, "[[[" returns true at the third. Brackets in strings are skipped, and the
    // escaped flag keeps \" from ending a string.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Booleans count as numbers, as in Python, where True equals 1.
bool is_number_like(const OrderedJson& v) {
    return v.is_number() || v.is_boolean();
}

double as_double(const OrderedJson& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return v.get<double>();
}

}  // namespace

// The result can be longer than the input, since one broken byte becomes the three bytes of
// U+FFFD; the reservation is only a starting size.
std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) append_utf8(out, decode_utf8(bytes, i));
    return out;
}

std::string dump_json(const OrderedJson& value, const JsonWriteStyle& style) {
    // A negative indent means one line; zero still breaks lines but adds no spaces.
    const bool pretty = style.indent >= 0;
    std::string out;
    auto newline = [&](int level) {
        out += '\n';
        // Call only when pretty: a negative indent would turn into a huge count in the cast.
        out.append(static_cast<std::size_t>(level * style.indent), ' ');
    };
    // The open containers, innermost last, each with its next member.
    struct Open {
        // Points into the caller's value, which must stay alive and unchanged during the walk.
        const OrderedJson* container;
        OrderedJson::const_iterator next;
        int level;
    };
    std::vector<Open> open;
    // Writes a scalar or an empty container whole, or opens a container for the loop below.
    auto begin_value = [&](const OrderedJson& v, int level) {
        if (!v.is_structured()) {
            write_scalar(out, v, style.ensure_ascii);
        } else if (v.empty()) {
            out += v.is_array() ? "[]" : "{}";
        } else {
            out += v.is_array() ? '[' : '{';
            open.push_back({&v, v.cbegin(), level});
        }
    };
    begin_value(value, 0);
    while (!open.empty()) {
        Open& top = open.back();
        const bool is_array = top.container->is_array();
        if (top.next == top.container->cend()) {
            // The closing bracket lines up with the line that opened the container. Empty
            // containers never get here, so "[]" is not split.
            if (pretty) newline(top.level);
            out += is_array ? ']' : '}';
            open.pop_back();
            continue;
        }
        // No separator goes before the first member. In pretty output a bare comma replaces
        // item_separator, because the line break follows; key_separator applies in both modes.
        if (top.next != top.container->cbegin()) out += pretty ? std::string_view(",") : style.item_separator;
        if (pretty) newline(top.level + 1);
        if (!is_array) {
            write_string(out, top.next.key(), style.ensure_ascii);
            out += style.key_separator;
        }
        const OrderedJson& member = *top.next;
        const int level = top.level + 1;
        // Step on before begin_value, so that the loop resumes at the following member once a
        // nested container closes. The member reference points into the tree, not into the stack,
        // and survives its growth.
        ++top.next;
        begin_value(member, level);  // may grow `open`: `top` is not used after this
    }
    return out;
}

// Pass null for error when the reason is not wanted; on success the text is left untouched.
std::optional<OrderedJson> parse_json(std::string_view text, std::string* error) {
    if (nests_deeper_than(text, MAX_JSON_DEPTH)) {
        if (error) *error = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return std::nullopt;
    }
    try {
        return OrderedJson::parse(text.begin(), text.end());
    } catch (const OrderedJson::exception& e) {
        if (error) {
            // The library's text opens with its own tag ("[json.exception.parse_error.101] "),
            // which tells a reader nothing; where the text broke follows it.
            std::string_view what = e.what();
            if (what.starts_with("[json.exception.")) {
                if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
            }
            *error = "not valid JSON: " + std::string(what);
        }
        return std::nullopt;
    }
}

// Zero, null and empty strings, arrays and objects are false. A non-empty container is true
// whatever it holds, so [0] is true.
bool py_truthy(const OrderedJson& v) {
    switch (v.type()) {
        case OrderedJson::value_t::null:
        case OrderedJson::value_t::discarded: return false;
        case OrderedJson::value_t::boolean: return v.get<bool>();
        case OrderedJson::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case OrderedJson::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        case OrderedJson::value_t::number_float: return v.get<double>() != 0.0;  // NaN is truthy
        case OrderedJson::value_t::string: return !v.get_ref<const std::string&>().empty();
        case OrderedJson::value_t::array:
        case OrderedJson::value_t::object: return !v.empty();
        case OrderedJson::value_t::binary: return true;
    }
    return false;
}

bool py_equal(const OrderedJson& a, const OrderedJson& b) {
    if (is_number_like(a) && is_number_like(b)) {
        // is_number_integer() is true for unsigned values as well, so both kinds enter this
        // branch.
        if (a.is_number_integer() && b.is_number_integer()) {
            // Exact for large integers, where a double would lose digits.
            if (a.is_number_unsigned() != b.is_number_unsigned()) {
                // The sign is checked before the cast: -1 would otherwise turn into
                // 18446744073709551615 and equal that unsigned value.
                const auto& s = a.is_number_unsigned() ? b : a;
                const auto& u = a.is_number_unsigned() ? a : b;
                const auto sv = s.get<std::int64_t>();
                return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
            }
            return a == b;
        }
        // Reached when at least one side is a float or boolean: 1 equals 1.0 and true, and NaN
        // does not equal itself.
        return as_double(a) == as_double(b);
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Recurses rather than using ==, so the number rules hold at every depth: [1] equals
            // [true].
            if (!py_equal(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            // Looking up by key makes member order irrelevant. With equal sizes and unique keys,
            // finding each key of a in b is enough; no pass over b is needed.
            auto other = b.find(it.key());
            if (other == b.end() || !py_equal(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace framory
