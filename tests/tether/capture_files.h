// The capture folder as the backend tests look at it.
#pragma once

#include "tether/core/datetime.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace framory::test {

// Every file under the folder, relative to it, sorted.
inline std::vector<std::string> files_under(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Today as the default capture folder names it (yymmdd).
inline std::string today_text() {
    const std::tm tm = tether::to_local_tm(std::chrono::system_clock::now());
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d", &tm);
    return text;
}

}  // namespace framory::test
