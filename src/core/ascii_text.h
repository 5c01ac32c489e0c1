// Case of ASCII letters in texts that are compared without case (file suffixes, file names on
// case-insensitive file systems, profile descriptions). Other bytes, UTF-8 included, are kept.
#pragma once

#include <string>

namespace framory {

inline std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace framory
