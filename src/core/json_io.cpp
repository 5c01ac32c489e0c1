#include "core/json_io.h"

#include "core/pyformat.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace framory {
namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes decode to U+FFFD one byte at a time.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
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
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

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
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v);
    out += buf;
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = decode_utf8(s, i);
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
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return py_float_repr(v);
}

void write_value(std::string& out, const OrderedJson& v, const JsonWriteStyle& st, int level) {
    const bool pretty = st.indent >= 0;
    auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<std::size_t>(lvl * st.indent), ' ');
    };
    switch (v.type()) {
        case OrderedJson::value_t::null:
        case OrderedJson::value_t::discarded: out += "null"; break;
        case OrderedJson::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case OrderedJson::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case OrderedJson::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case OrderedJson::value_t::number_float: out += float_text(v.get<double>()); break;
        case OrderedJson::value_t::string: write_string(out, v.get_ref<const std::string&>(), st.ensure_ascii); break;
        case OrderedJson::value_t::binary: out += "null"; break;
        case OrderedJson::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += pretty ? std::string_view(",") : st.item_separator;
                first = false;
                if (pretty) newline(level + 1);
                write_value(out, item, st, level + 1);
            }
            if (pretty) newline(level);
            out += ']';
            break;
        }
        case OrderedJson::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += pretty ? std::string_view(",") : st.item_separator;
                first = false;
                if (pretty) newline(level + 1);
                write_string(out, it.key(), st.ensure_ascii);
                out += st.key_separator;
                write_value(out, it.value(), st, level + 1);
            }
            if (pretty) newline(level);
            out += '}';
            break;
        }
    }
}

bool is_number_like(const OrderedJson& v) {
    return v.is_number() || v.is_boolean();
}

double as_double(const OrderedJson& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return v.get<double>();
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) append_utf8(out, decode_utf8(bytes, i));
    return out;
}

std::string dump_json(const OrderedJson& value, const JsonWriteStyle& style) {
    std::string out;
    write_value(out, value, style, 0);
    return out;
}

std::optional<OrderedJson> parse_json(std::string_view text, std::string* error) {
    try {
        return OrderedJson::parse(text.begin(), text.end());
    } catch (const OrderedJson::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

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
        if (a.is_number_integer() && b.is_number_integer()) {
            // Exact for large integers, where a double would lose digits.
            if (a.is_number_unsigned() != b.is_number_unsigned()) {
                const auto& s = a.is_number_unsigned() ? b : a;
                const auto& u = a.is_number_unsigned() ? a : b;
                const auto sv = s.get<std::int64_t>();
                return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
            }
            return a == b;
        }
        return as_double(a) == as_double(b);
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!py_equal(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !py_equal(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace framory
