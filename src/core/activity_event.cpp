/*
 * Maps priorities to words and back, and turns an event into JSON with its priority and time as
 * text; a new priority needs a line in both mapping functions to survive the round trip.
 */
#include "core/activity_event.h"

#include <QTimeZone>

namespace framory {

std::string_view activity_priority_text(ActivityPriority priority) {
    switch (priority) {
        case ActivityPriority::INFO: return "info";
        case ActivityPriority::WARNING: return "warning";
        case ActivityPriority::ERROR: return "error";
        // Shares the final return with values outside the enum, so the result is never empty.
        case ActivityPriority::NEUTRAL: break;
    }
    return "neutral";
}

ActivityPriority parse_activity_priority(std::string_view word) {
    if (word == "info") return ActivityPriority::INFO;
    if (word == "warning") return ActivityPriority::WARNING;
    if (word == "error") return ActivityPriority::ERROR;
    return ActivityPriority::NEUTRAL;
}

std::string iso_utc_seconds(const QDateTime& time) {
    // Must come before formatting, because the offset is appended as fixed text: 16:05:09 at
    // +02:00 becomes 14:05:09+00:00.
    const QDateTime utc = time.toTimeZone(QTimeZone::utc());
    return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString() + "+00:00";
}

nlohmann::ordered_json ActivityEvent::as_dict() const {
    // ordered_json keeps insertion order, so the order of these assignments is the key order in
    // the output.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["event_id"] = event_id;
    out["session_id"] = session_id;
    out["timestamp"] = iso_utc_seconds(timestamp);
    out["kind"] = kind;
    out["priority"] = std::string(activity_priority_text(priority));
    out["summary"] = summary;
    out["fields"] = fields;
    return out;
}

}  // namespace framory
