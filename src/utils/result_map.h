// Diagnostic result maps of the detectors: text keys in insertion order, values of any JSON
// kind (numbers, texts, truth values, lists, nested maps). The tuning dialogs and the main
// window read them by key. Include <nlohmann/json.hpp> in the .cpp that builds or reads one;
// headers need only this forward declaration.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace framory {

using ResultMap = nlohmann::ordered_json;

}  // namespace framory
