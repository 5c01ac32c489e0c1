// Compact one-line texts of engine events for test assertions:
// "CaptureSkipped(camera_id=fake-0001, item_id=IMG_0001.CR3, ...)".
#pragma once

#include "tether/core/backend.h"
#include "tether/core/events.h"

#include <string>
#include <vector>

namespace framory::test {

// An event becomes one line by visiting its variant, walking the fields of the record and picking
// a value_text overload for each value. Overloads for new field types belong above describe, which
// finds them by ordinary lookup at its definition. EventLog stores copies of the events it
// receives and makes their texts on request.
inline std::string value_text(const std::string& v) { return v; }
inline std::string value_text(bool v) { return v ? "true" : "false"; }
inline std::string value_text(int v) { return std::to_string(v); }
inline std::string value_text(std::int64_t v) { return std::to_string(v); }
inline std::string value_text(tether::Transport v) { return std::string(tether::to_text(v)); }
inline std::string value_text(tether::CameraState v) { return std::string(tether::to_text(v)); }
inline std::string value_text(const std::filesystem::path& v) { return v.string(); }
// Shows just whether a time is present, so expected texts do not depend on the clock.
inline std::string value_text(const std::optional<tether::DateTime>& v) { return v ? "<time>" : "none"; }
inline std::string value_text(const tether::CameraInfo& v) { return "<" + v.camera_id + ">"; }
inline std::string value_text(const tether::CameraSetting& v) { return "<" + v.name + ">"; }
template <typename T>
std::string value_text(const std::vector<T>& items) {
    std::string out = "[";
    // A length above 1 means that something follows the bracket already: 1 and 2 give "[1, 2]", no
    // items give "[]".
    for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + value_text(item);
    return out + "]";
}

inline std::string describe(const tether::Event& event) {
    return std::visit(
        [](const auto& record) {
            std::string out = std::string(record.TYPE_NAME) + "(";
            bool first = true;
            tether::for_each_field(record, [&](std::string_view name, const auto& value) {
                out += (first ? "" : ", ") + std::string(name) + "=" + value_text(value);
                first = false;
            });
            return out + ")";
        },
        event);
}

// Collects events; installs itself as a sink by copy-free reference.
struct EventLog {
    std::vector<tether::Event> events;
    tether::EventSink sink() {
        // The sink holds a pointer to this log, so the log must stay in place and outlive whoever
        // keeps the sink. There is no lock: events have to arrive on one thread at a time.
        return [this](const tether::Event& e) { events.push_back(e); };
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(describe(e));
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.emplace_back(tether::event_type_name(e));
        return out;
    }
    // Copies of the events of exactly this type, in order of arrival.
    template <typename T>
    std::vector<T> of() const {
        std::vector<T> out;
        for (const auto& e : events) {
            if (const auto* p = std::get_if<T>(&e)) out.push_back(*p);
        }
        return out;
    }
    void clear() { events.clear(); }
};

}  // namespace framory::test
