/*
 * Builds each user-visible event, keeps it in a bounded in-memory ring and writes it to the
 * technical log in the same call. The constructor makes one session id, which goes into each
 * stored event and each line logged here and so ties the two together. Nothing here locks, so
 * calls on one recorder must not overlap.
 */
#include "services/activity_recorder.h"

#include "core/json_io.h"
#include "core/logging_config.h"

#include <QUuid>

namespace framory {
namespace {

Logger& activity_log() { return get_logger("services.activity"); }

}  // namespace

std::string new_uuid4() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// Nested maps are sorted too: {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1},
// whatever the insertion order was.
std::string activity_fields_log_text(const nlohmann::ordered_json& fields) {
    JsonWriteStyle style;
    style.indent = -1;
    style.item_separator = ",";
    style.key_separator = ":";
    // The plain json type keeps object keys in a sorted map (UTF-8 byte order = code point order).
    return dump_json(nlohmann::ordered_json(nlohmann::json(fields)), style);
}

ActivityRecorder::ActivityRecorder(std::size_t max_events)
    : session_id_(new_uuid4()), max_events_(max_events) {
    activity_log().info("activity session={} kind=session_started", session_id_);
}

ActivityEvent ActivityRecorder::record(const std::string& summary, const ActivityRecordOptions& options) {
    // Counted before the push: with a limit of 500, the 501st event finds 500 kept and raises the
    // count to 1, and the trim below removes the oldest.
    if (ring_.size() >= max_events_) ++dropped_event_count_;

    ActivityEvent event;
    event.event_id = new_uuid4();
    event.session_id = session_id_;
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.kind = options.kind;
    event.priority = options.priority;
    event.summary = summary;
    if (!options.fields.is_null() && !options.fields.empty()) event.fields = options.fields;

    ring_.push_back(event);
    while (ring_.size() > max_events_) ring_.pop_front();

    const LogLevel level = options.priority == ActivityPriority::ERROR ? LogLevel::ERROR : LogLevel::INFO;
    auto& log = activity_log();
    if (log.is_enabled_for(level)) {
        log.log(level, fmt::format("activity session={} id={} kind={} priority={} fields={} summary={}",
                                   session_id_, event.event_id, event.kind,
                                   activity_priority_text(event.priority),
                                   activity_fields_log_text(event.fields), event.summary));
    }
    return event;
}

}  // namespace framory
