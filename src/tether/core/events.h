// The tethering engine's vocabulary: camera identity, the event records every camera backend
// emits, and their enumerations. Records hold plain values only (text, numbers, flags, paths,
// date-times, the enumerations and other records of this file), so the same events come out of
// every backend and can be written field by field into a diagnostics trace.
//
// Every record lists its fields in a fixed order (FIELD_NAMES, matched by fields()); backends
// build some records positionally, so the order is part of the interface. for_each_field walks
// a record in that order.
#pragma once

#include "tether/core/datetime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace framory::tether {

inline constexpr std::string_view TETHER_VERSION = "0.1.0";

inline constexpr int CANON_VENDOR_ID = 0x04A9;
inline constexpr int SONY_VENDOR_ID = 0x054C;
inline constexpr int NIKON_VENDOR_ID = 0x04B0;

enum class Transport { USB, MASS_STORAGE, TCPIP, OTHER };
// "usb", "mass_storage", "tcpip", "other".
std::string_view to_text(Transport transport);
std::optional<Transport> transport_from_text(std::string_view text);
// A camera that shows itself only as a disk never announces new captures.
constexpr bool reports_live_captures(Transport transport) { return transport != Transport::MASS_STORAGE; }

enum class CameraState { DETECTED, OPENING, READY, ERROR };
// "detected", "opening", "ready", "error".
std::string_view to_text(CameraState state);
std::optional<CameraState> camera_state_from_text(std::string_view text);

// The identity of one camera. camera_id is an opaque handle that callers never parse.
struct CameraInfo {
    std::string camera_id;
    std::string name;
    std::string model;
    std::string serial;
    int vendor_id = 0;
    int product_id = 0;
    Transport transport = Transport::OTHER;
    bool can_trigger = false;
    bool can_shutter_on_camera = false;
    std::vector<std::string> capabilities;

    // The first non-empty of model, name, camera_id.
    const std::string& label() const;
    // "04a9:32e5": vendor and product id as four lower-case hexadecimal digits each.
    std::string usb_ids() const;

    static constexpr std::array<std::string_view, 10> FIELD_NAMES{
        "camera_id",  "name",      "model",       "serial",
        "vendor_id",  "product_id", "transport",  "can_trigger",
        "can_shutter_on_camera", "capabilities"};
    auto fields() const {
        return std::tie(camera_id, name, model, serial, vendor_id, product_id, transport, can_trigger,
                        can_shutter_on_camera, capabilities);
    }
    bool operator==(const CameraInfo&) const = default;
};

// One standard PTP device property as the camera currently describes it (display forms).
struct CameraSetting {
    int code = 0;
    std::string name;
    std::string value;
    bool writable = false;
    std::vector<std::string> choices;

    static constexpr std::array<std::string_view, 5> FIELD_NAMES{"code", "name", "value", "writable",
                                                                 "choices"};
    auto fields() const { return std::tie(code, name, value, writable, choices); }
    bool operator==(const CameraSetting&) const = default;
};

// ---- Events ---------------------------------------------------------------------------------

// A camera appeared.
struct CameraAttached {
    static constexpr std::string_view TYPE_NAME = "CameraAttached";
    CameraInfo camera;

    static constexpr std::array<std::string_view, 1> FIELD_NAMES{"camera"};
    auto fields() const { return std::tie(camera); }
};

// The camera's session state changed.
struct CameraStateChanged {
    static constexpr std::string_view TYPE_NAME = "CameraStateChanged";
    std::string camera_id;
    CameraState state = CameraState::DETECTED;
    std::string detail;

    static constexpr std::array<std::string_view, 3> FIELD_NAMES{"camera_id", "state", "detail"};
    auto fields() const { return std::tie(camera_id, state, detail); }
};

// The platform started (true) or finished (false) indexing the card's existing contents.
struct CameraCatalogingChanged {
    static constexpr std::string_view TYPE_NAME = "CameraCatalogingChanged";
    std::string camera_id;
    bool active = false;

    static constexpr std::array<std::string_view, 2> FIELD_NAMES{"camera_id", "active"};
    auto fields() const { return std::tie(camera_id, active); }
};

// The camera is gone.
struct CameraDetached {
    static constexpr std::string_view TYPE_NAME = "CameraDetached";
    std::string camera_id;

    static constexpr std::array<std::string_view, 1> FIELD_NAMES{"camera_id"};
    auto fields() const { return std::tie(camera_id); }
};

// A read-only snapshot of the standard PTP settings of one open camera.
struct CameraSettingsUpdated {
    static constexpr std::string_view TYPE_NAME = "CameraSettingsUpdated";
    std::string camera_id;
    std::vector<CameraSetting> settings;

    static constexpr std::array<std::string_view, 2> FIELD_NAMES{"camera_id", "settings"};
    auto fields() const { return std::tie(camera_id, settings); }
};

// A camera or session failure; not recoverable means the session is lost.
struct CameraError {
    static constexpr std::string_view TYPE_NAME = "CameraError";
    std::string camera_id;
    std::string message;
    bool recoverable = true;
    bool device_busy = false;

    static constexpr std::array<std::string_view, 4> FIELD_NAMES{"camera_id", "message", "recoverable",
                                                                 "device_busy"};
    auto fields() const { return std::tie(camera_id, message, recoverable, device_busy); }
};

// A new image exists on the camera and the backend intends to download it.
struct CaptureDetected {
    static constexpr std::string_view TYPE_NAME = "CaptureDetected";
    std::string camera_id;
    std::string item_id;
    std::string original_name;
    bool is_raw = false;
    std::int64_t size = 0;
    std::optional<DateTime> captured_at;

    static constexpr std::array<std::string_view, 6> FIELD_NAMES{"camera_id", "item_id", "original_name",
                                                                 "is_raw",    "size",    "captured_at"};
    auto fields() const { return std::tie(camera_id, item_id, original_name, is_raw, size, captured_at); }
};

// A new image was seen and not downloaded (format filter, movie, declined by the policy).
struct CaptureSkipped {
    static constexpr std::string_view TYPE_NAME = "CaptureSkipped";
    std::string camera_id;
    std::string item_id;
    std::string original_name;
    std::string reason;

    static constexpr std::array<std::string_view, 4> FIELD_NAMES{"camera_id", "item_id", "original_name",
                                                                 "reason"};
    auto fields() const { return std::tie(camera_id, item_id, original_name, reason); }
};

// Bytes transferred so far.
struct DownloadProgress {
    static constexpr std::string_view TYPE_NAME = "DownloadProgress";
    std::string camera_id;
    std::string item_id;
    std::int64_t done = 0;
    std::int64_t total = 0;

    static constexpr std::array<std::string_view, 4> FIELD_NAMES{"camera_id", "item_id", "done", "total"};
    auto fields() const { return std::tie(camera_id, item_id, done, total); }
};

// The capture is on disk at saved_path.
struct DownloadFinished {
    static constexpr std::string_view TYPE_NAME = "DownloadFinished";
    std::string camera_id;
    std::string item_id;
    std::filesystem::path saved_path;
    std::string saved_name;

    static constexpr std::array<std::string_view, 4> FIELD_NAMES{"camera_id", "item_id", "saved_path",
                                                                 "saved_name"};
    auto fields() const { return std::tie(camera_id, item_id, saved_path, saved_name); }
};

// The transfer failed.
struct DownloadFailed {
    static constexpr std::string_view TYPE_NAME = "DownloadFailed";
    std::string camera_id;
    std::string item_id;
    std::string message;

    static constexpr std::array<std::string_view, 3> FIELD_NAMES{"camera_id", "item_id", "message"};
    auto fields() const { return std::tie(camera_id, item_id, message); }
};

// A note worth showing in the activity log; levels "info", "success", "warning", "error".
struct BackendMessage {
    static constexpr std::string_view TYPE_NAME = "BackendMessage";
    std::string text;
    std::string level = "info";
    std::string camera_id;

    static constexpr std::array<std::string_view, 3> FIELD_NAMES{"text", "level", "camera_id"};
    auto fields() const { return std::tie(text, level, camera_id); }
};

using Event = std::variant<CameraAttached, CameraStateChanged, CameraCatalogingChanged, CameraDetached,
                           CameraSettingsUpdated, CameraError, CaptureDetected, CaptureSkipped,
                           DownloadProgress, DownloadFinished, DownloadFailed, BackendMessage>;

// The record's type name ("CameraAttached", ...), as written into diagnostics traces.
std::string_view event_type_name(const Event& event);

// Calls f(field_name, value) for each field of a record, in declaration order.
template <typename Record, typename F>
void for_each_field(const Record& record, F&& f) {
    const auto values = record.fields();
    static_assert(std::tuple_size_v<decltype(values)> == Record::FIELD_NAMES.size(),
                  "FIELD_NAMES must name every field");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(Record::FIELD_NAMES[I], std::get<I>(values)), ...);
    }(std::make_index_sequence<Record::FIELD_NAMES.size()>{});
}

}  // namespace framory::tether
