/*
 * Defines the version texts at start-up; BUILD_DATE must stay above BUILD_DATE_DISPLAY, which is
 * built from it.
 */
#include "version.h"

#include "build_info.h"

namespace framory {

const std::string BUILD_DATE = FRAMORY_BUILD_DATE;
const std::string VERSION_DISPLAY = "Version " + std::string(SEMANTIC_VERSION);
const std::string BUILD_DATE_DISPLAY = "Build Date: " + BUILD_DATE;

std::string get_version() { return std::string(SEMANTIC_VERSION); }

}  // namespace framory
