// File-name helpers shared by capture naming and the camera codecs (standard library only).
#pragma once

#include <filesystem>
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

// The path as UTF-8 text, on every platform (std::filesystem::path::string() is the ANSI code
// page on Windows).
inline std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace framory::tether
