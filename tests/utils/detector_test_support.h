// Helpers shared by the detector tests.
#pragma once

#include "utils/result_map.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace framory::test {

// The keys of a result map in their order.
inline std::vector<std::string> keys_of(const ResultMap& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace framory::test
