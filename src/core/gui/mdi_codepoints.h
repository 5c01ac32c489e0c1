// Name -> codepoint table of the bundled Material Design Icons font (generated, see
// tools/gen_mdi_codepoints.py), sorted by name in byte order.
#pragma once

#include <cstddef>
#include <string_view>

namespace framory::mdi {

struct Glyph {
    std::string_view name;  // "folder-plus"
    char32_t codepoint;     // above U+FFFF
};

extern const std::string_view FONT_VERSION;
extern const Glyph GLYPHS[];
extern const std::size_t GLYPH_COUNT;

}  // namespace framory::mdi
