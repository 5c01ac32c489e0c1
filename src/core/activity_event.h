// One user-visible event of a run (a warning, an error or another consequential status
// message), as the activity recorder keeps it and the Recent Operations log and the support
// report read it. A plain record: holders get copies, so a kept list never changes under them.
#pragma once

#include "core/activity_priority.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <string>
#include <string_view>

namespace framory {

struct ActivityEvent {
    std::string event_id;    // random UUID, canonical 36-character form
    std::string session_id;  // the recorder's session id
    QDateTime timestamp;     // moment of recording, UTC
    std::string kind = "status";
    ActivityPriority priority = ActivityPriority::NEUTRAL;
    std::string summary;                                       // the message as the user saw it
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();  // structured details

    // event_id, session_id, timestamp (ISO text), kind, priority (text), summary, fields.
    nlohmann::ordered_json as_dict() const;
};

// "2026-03-01T14:05:09+00:00": the time in UTC to whole seconds (the fraction is dropped).
std::string iso_utc_seconds(const QDateTime& time);

}  // namespace framory
