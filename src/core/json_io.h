// JSON helpers: a writer that reproduces Python's json.dumps byte for byte (the settings and
// session files are defined in that layout), reading, and Python's truthiness and equality
// of JSON values for the places that compare stored values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace framory {

using OrderedJson = nlohmann::ordered_json;

struct JsonWriteStyle {
    // Spaces per level; a negative value writes everything on one line.
    int indent = 4;
    // Escape every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF).
    bool ensure_ascii = true;
    // Separators used on one line (indent < 0); with an indent the item separator is ",".
    std::string_view item_separator = ", ";
    std::string_view key_separator = ": ";
};

// json.dumps(value, indent=..., ensure_ascii=...): keys in their stored order, reals always
// with a fraction or exponent ("0.0", "1e-05"), NaN/Infinity as Python writes them. Works without
// recursion, so a value of any depth can be written.
std::string dump_json(const OrderedJson& value, const JsonWriteStyle& style = {});

// The bytes as UTF-8 text: every byte that does not begin a well-formed sequence (overlong forms
// and surrogates included) becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The deepest nesting of arrays and objects parse_json accepts. Every file and network answer
// the program reads nests a few levels; a deeper document is refused before it is parsed, since
// copying or comparing a value recurses once per level.
inline constexpr int MAX_JSON_DEPTH = 64;

// Parses text; on failure (invalid JSON, or nesting deeper than MAX_JSON_DEPTH) returns no value
// and, when asked, a one-line reason.
std::optional<OrderedJson> parse_json(std::string_view text, std::string* error = nullptr);

// bool(value) in Python: null, false, 0, 0.0, "", [] and {} are false.
bool py_truthy(const OrderedJson& value);
// a == b in Python: true == 1, 1 == 1.0, false == 0; containers compare element-wise.
bool py_equal(const OrderedJson& a, const OrderedJson& b);

}  // namespace framory
