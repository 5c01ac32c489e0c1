// File-name helpers shared by capture naming and the camera codecs (standard library only).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace framory::tether {

// os.path.splitext: the extension is the part from the last dot of the last path component,
// unless only dots precede that dot ("archive.tar.gz" -> ".gz"; ".JPG" and "..JPG" have none).
inline std::pair<std::string, std::string> split_extension(std::string_view name) {
    const std::size_t separator = name.find_last_of("/\\");
    const std::size_t base = separator == std::string_view::npos ? 0 : separator + 1;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < base) return {std::string(name), {}};
    const bool only_dots_before = name.substr(base, dot - base).find_first_not_of('.') == std::string_view::npos;
    if (only_dots_before) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace framory::tether
