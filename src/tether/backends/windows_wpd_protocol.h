// The JSON-lines protocol spoken with the Windows WPD bridge: commands go to the bridge's standard
// input as one compact JSON object per line, events come back on its standard output the same
// way. This file holds the pure part of it (no toolkit, no input or output): splitting the
// bridge's output into bounded lines, turning each line into a message, reading every field of
// an event with its default, hexadecimal payloads, and the command lines.
//
// Everything the bridge writes is untrusted: a line longer than MAX_LINE_BYTES is skipped, bytes
// that are not UTF-8 become U+FFFD, a line that is not a JSON object (or nests deeper than
// parse_json accepts) becomes a warning message, and a field of the wrong JSON type reads as its
// default.
#pragma once

#include "tether/backends/byte_io.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framory::tether::wpd {

using Message = nlohmann::ordered_json;

// Bound on one line of bridge output, line end excluded.
inline constexpr std::size_t MAX_LINE_BYTES = 1 << 20;

inline constexpr std::string_view INVALID_OUTPUT_PREFIX = "Invalid WPD bridge output: ";
// The handle of the head of a Sony body's capture buffer, as the bridge writes item ids.
inline constexpr std::string_view SONY_HEAD_ITEM_ID = "0xffffc001";

// Splits the bridge's output into lines ended by LF, CR LF or CR (the end is not part of the
// line), whatever the chunks the bytes arrive in. A line longer than MAX_LINE_BYTES is not kept:
// it comes out empty with `skipped_bytes` telling its length.
class LineSplitter {
public:
    struct Line {
        std::string bytes;
        std::size_t skipped_bytes = 0;
    };

    // The lines these bytes complete.
    std::vector<Line> feed(std::string_view bytes);
    // At the end of the output: the last line when it had no line end.
    std::optional<Line> finish();

private:
    void end_line(std::vector<Line>& out);

    std::string current_;
    std::size_t skipped_ = 0;  // length of an over-long line being passed over
    bool after_cr_ = false;    // a CR ended the last line; an LF right after it belongs to it
};

// The message one line stands for: the JSON object on it, else the warning message
// {"event": "message", "level": "warning", "text": "Invalid WPD bridge output: <line>"} with the
// line's trailing white space removed (an over-long line is named by its length instead).
// `valid`, when given, tells whether the line was a JSON object.
Message parse_line(const LineSplitter::Line& line, bool* valid = nullptr);

// One event from the bridge with every field it may carry, read with the protocol's defaults:
// only the fields of the event's kind are read; an absent field, or one of the wrong JSON type,
// keeps its default (wrong types are listed in `wrong_types`).
struct BridgeEvent {
    std::string kind;  // the "event" text; empty when there is none
    std::string camera_id;

    // "camera_attached"
    std::string name;
    std::string model;
    std::int64_t vendor_id = 0;
    std::int64_t product_id = 0;
    bool can_trigger = false;
    bool can_shutter_on_camera = true;
    std::vector<std::string> capabilities;
    // "error", "download_failed", "delete_failed"
    std::string message;
    bool recoverable = true;
    bool device_busy = false;
    // "device_problem"
    std::int64_t problem_code = 0;
    // "object_added", "object_info", "sony_object_info", "download_*"
    std::string item_id;
    std::int64_t size = 0;
    std::optional<std::string> captured_at;  // ISO 8601 text, not yet checked
    // "canon_event_data", "sony_prop_data", "sony_object_info"
    std::string data_hex;
    // "download_progress", "download_finished"
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::string path;
    // "message"
    std::string text;
    std::string level = "info";

    std::vector<std::string> wrong_types;
};

BridgeEvent read_event(const Message& message);

// bytes.fromhex: pairs of hexadecimal digits in either case, white space allowed between pairs;
// anything else gives no value.
std::optional<Bytes> decode_hex(std::string_view text);

// "0x" and the handle as eight lower-case hexadecimal digits.
std::string handle_item_id(std::uint32_t handle);

// The commands, their fields in protocol order.
Message command(std::string_view name);                                               // "shutdown"
Message camera_command(std::string_view name, const std::string& camera_id);           // "connect", ...
Message item_command(std::string_view name, const std::string& camera_id, const std::string& item_id);
Message download_command(const std::string& camera_id, const std::string& item_id, const std::string& path,
                         bool overwrite);
// The command as the bridge reads it: compact JSON (no blanks after "," and ":"), non-ASCII as
// \u escapes, ended by CR LF.
std::string command_line(const Message& command);

}  // namespace framory::tether::wpd
