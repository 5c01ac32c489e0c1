// The "{:spec}" mini-language of Python's str.format for text and whole numbers:
// [[fill]align][sign][#][0][width][,|_][.precision][type], with Python's results and error texts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace framory::tether {

// A spec that does not fit the value; what() is the reason ("Sign not allowed in string format
// specifier", "Unknown format code 'd' for object of type 'str'", ...).
class FormatSpecError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Widths and precisions above this are refused: nothing longer fits in a file name.
inline constexpr int MAX_SPEC_NUMBER = 255;

// format(text, spec) for UTF-8 text: widths and precisions count characters, not bytes.
std::string format_text(std::string_view text, std::string_view spec);
// format(value, spec) for an integer: types b c d n o x X and e E f F g G %.
std::string format_integer(std::int64_t value, std::string_view spec);

}  // namespace framory::tether
