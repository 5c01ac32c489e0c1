// The program's version and build date with their display texts.
#pragma once

#include <string>
#include <string_view>

namespace framory {

inline constexpr std::string_view SEMANTIC_VERSION = "0.1.13";
// Local date and time of the build as "%Y.%m.%d.%H%M".
extern const std::string BUILD_DATE;
// "Version 0.1.13"
extern const std::string VERSION_DISPLAY;
// "Build Date: 2025.03.14.0915"
extern const std::string BUILD_DATE_DISPLAY;

std::string get_version();

}  // namespace framory
