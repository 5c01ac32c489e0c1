// The run's timeline of user-visible events. Each recorded event is kept in memory, in a ring
// of the newest max_events, and written at once as one line of the technical log carrying the
// run's session id ("session=<id>"), so that the support report can pick this run's lines out
// of the log files. A plain object of the user-interface thread: no thread, no lock, no file
// of its own.
#pragma once

#include "core/activity_event.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace framory {

struct ActivityRecordOptions {
    std::string kind = "status";
    ActivityPriority priority = ActivityPriority::NEUTRAL;
    // A map of details; null or an empty map is stored as an empty map.
    nlohmann::ordered_json fields = nullptr;
};

class ActivityRecorder {
public:
    static constexpr std::size_t MAX_EVENTS = 500;

    // Makes the session id and logs "activity session=<id> kind=session_started".
    explicit ActivityRecorder(std::size_t max_events = MAX_EVENTS);

    // Keeps the event (dropping the oldest when the ring is full), logs it (ERROR level for an
    // error, INFO otherwise) and returns it.
    ActivityEvent record(const std::string& summary, const ActivityRecordOptions& options = {});

    // A copy of the ring, oldest first.
    std::vector<ActivityEvent> events() const { return {ring_.begin(), ring_.end()}; }

    const std::string& session_id() const { return session_id_; }
    std::size_t max_events() const { return max_events_; }
    // How many events have fallen out of the ring.
    std::size_t dropped_event_count() const { return dropped_event_count_; }

private:
    std::string session_id_;
    std::size_t max_events_;
    std::deque<ActivityEvent> ring_;
    std::size_t dropped_event_count_ = 0;
};

// The event fields as one compact line of JSON: keys sorted at every level, no blanks after
// "," and ":", non-ASCII characters as \u escapes.
std::string activity_fields_log_text(const nlohmann::ordered_json& fields);

// A random version-4 UUID in canonical form ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string new_uuid4();

}  // namespace framory
