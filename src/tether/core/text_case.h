// Unicode case mapping of UTF-8 text (file extensions, setting names in messages).
#pragma once

#include <string>
#include <string_view>

namespace framory::tether {

std::string lower_text(std::string_view text);
std::string upper_text(std::string_view text);

}  // namespace framory::tether
