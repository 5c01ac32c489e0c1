// The priorities of the main window's status messages and of activity events.
#pragma once

#include <string_view>

namespace framory {

enum class ActivityPriority { NEUTRAL, INFO, WARNING, ERROR };

// "neutral", "info", "warning", "error".
std::string_view activity_priority_text(ActivityPriority priority);
// The priority of one of the four words (exact, lower case); any other word is NEUTRAL.
ActivityPriority parse_activity_priority(std::string_view word);

}  // namespace framory
