/*
 * Turns the raw bytes of the bridge's output into typed events, and the backend's requests into
 * lines of JSON. Output passes through three steps: LineSplitter cuts the bytes into lines,
 * parse_line makes a JSON message of a line, and read_event copies the fields of that message into
 * a BridgeEvent. Bad output does not throw here: it becomes a warning message of the same shape as
 * the bridge's own, so callers handle both alike. The splitter alone keeps state between calls, so
 * one instance must see the chunks of one process in order. Commands are built up field by field
 * and made into text by command_line.
 */
#include "tether/backends/windows_wpd_protocol.h"

#include "core/json_io.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace framory::tether::wpd {

namespace {

// Shaped like a "message" event, so read_event reads it on the same path as one the bridge wrote
// itself.
Message warning_message(const std::string& text) {
    Message message = Message::object();
    message["event"] = "message";
    message["level"] = "warning";
    message["text"] = std::string(INVALID_OUTPUT_PREFIX) + text;
    return message;
}

// Text of nothing but white space becomes empty. For "oops \t" the last other character is at 3,
// so the text is cut from 4.
std::string rstrip(std::string text) {
    const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Reads typed fields of one message; a value of the wrong type leaves the default in place.
class FieldReader {
public:
    // Keeps references only: the message and the list must both outlive the reader.
    FieldReader(const Message& message, std::vector<std::string>& wrong_types)
        : message_(message), wrong_types_(wrong_types) {}

    void text(const char* key, std::string& out) {
        if (const Message* v = find(key)) {
            if (v->is_string()) {
                out = v->get<std::string>();
            } else {
                wrong(key);
            }
        }
    }

    void optional_text(const char* key, std::optional<std::string>& out) {
        if (const Message* v = find(key)) {
            if (v->is_string()) {
                out = v->get<std::string>();
            } else {
                wrong(key);
            }
        }
    }

    // Whole numbers: JSON integers within 64 bits, and reals with no fraction in that range.
    void integer(const char* key, std::int64_t& out) {
        const Message* v = find(key);
        if (!v) return;
        // This test has to come before is_number_integer, which is also true for unsigned values.
        // In the other order 9223372036854775808 would be read as a signed number and wrap; here
        // it fails the range check and is listed as a wrong type.
        if (v->is_number_unsigned()) {
            const auto value = v->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                out = static_cast<std::int64_t>(value);
                return;
            }
        } else if (v->is_number_integer()) {
            out = v->get<std::int64_t>();
            return;
        } else if (v->is_number_float()) {
            // 3.0 reads as 3, while 3.5 counts as a wrong type. The range is checked before the
            // cast because converting a double that does not fit is undefined behaviour.
            const double value = v->get<double>();
            // 2^63 is exactly representable; anything below it with no fraction fits.
            if (std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
                value < 9223372036854775808.0) {
                out = static_cast<std::int64_t>(value);
                return;
            }
        }
        wrong(key);
    }

    void boolean(const char* key, bool& out) {
        if (const Message* v = find(key)) {
            if (v->is_boolean()) {
                out = v->get<bool>();
            } else {
                wrong(key);
            }
        }
    }

    void text_list(const char* key, std::vector<std::string>& out) {
        const Message* v = find(key);
        if (!v) return;
        if (v->is_array()) {
            // Gathered apart from `out`, so that a list such as ["a", 1] leaves the default whole
            // instead of half replaced.
            std::vector<std::string> items;
            bool all_text = true;
            for (const auto& item : *v) {
                if (!item.is_string()) {
                    all_text = false;
                    break;
                }
                items.push_back(item.get<std::string>());
            }
            if (all_text) {
                out = std::move(items);
                return;
            }
        }
        wrong(key);
    }

private:
    const Message* find(const char* key) const {
        // Only an absent key gives a null pointer. A key present with a JSON null is found, fails
        // the type test of its reader and is listed as a wrong type.
        const auto found = message_.find(key);
        return found == message_.end() ? nullptr : &*found;
    }
    void wrong(const char* key) { wrong_types_.emplace_back(key); }

    const Message& message_;
    std::vector<std::string>& wrong_types_;
};

// Gives -1 for a character that is not a hexadecimal digit; decode_hex relies on that to refuse
// the text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// ---- Lines ----------------------------------------------------------------------------------

void LineSplitter::end_line(std::vector<Line>& out) {
    out.push_back(Line{std::move(current_), skipped_});
    // A moved-from string has an unspecified value, so it is cleared before the next line is
    // gathered in it.
    current_.clear();
    skipped_ = 0;
}

std::vector<LineSplitter::Line> LineSplitter::feed(std::string_view bytes) {
    std::vector<Line> out;
    for (const char c : bytes) {
        // The flag lasts from one call to the next: "a\r" in one chunk and "\nb" in the following
        // one give the line "a" and the start of "b", with no empty line between them.
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') continue;
        }
        if (c == '\n' || c == '\r') {
            end_line(out);
            after_cr_ = c == '\r';
            continue;
        }
        // A line of exactly MAX_LINE_BYTES is still kept; the byte after that starts the skipping.
        // From then on a nonzero skipped_ marks the line as over-long until its end is reached.
        if (skipped_ == 0 && current_.size() < MAX_LINE_BYTES) {
            current_.push_back(c);
            continue;
        }
        if (skipped_ == 0) {
            // The count takes over the bytes held so far, so it covers the whole line: 1048576
            // held plus the current byte gives 1048577. Swapping with a new string releases the
            // buffer, which clear would normally keep allocated.
            skipped_ = current_.size();
            std::string().swap(current_);
        }
        ++skipped_;
    }
    return out;
}

std::optional<LineSplitter::Line> LineSplitter::finish() {
    after_cr_ = false;
    // Output that ended with a line end leaves nothing over, so no extra empty line is made up.
    if (current_.empty() && skipped_ == 0) return std::nullopt;
    std::vector<Line> out;
    end_line(out);
    return std::move(out.front());
}

Message parse_line(const LineSplitter::Line& line, bool* valid) {
    if (valid) *valid = false;
    // Tested first because an over-long line arrives with empty bytes, and its length is the one
    // thing left to report.
    if (line.skipped_bytes > 0) {
        return warning_message("a line of " + std::to_string(line.skipped_bytes) + " bytes was skipped (longer than " +
                               std::to_string(MAX_LINE_BYTES) + " bytes)");
    }
    const std::string text = valid_utf8(line.bytes);
    // Valid JSON that is not an object, such as 5 or [1], is also turned into a warning.
    if (std::optional<Message> parsed = parse_json(text); parsed && parsed->is_object()) {
        if (valid) *valid = true;
        return std::move(*parsed);
    }
    return warning_message(rstrip(text));
}

// ---- Events ---------------------------------------------------------------------------------

BridgeEvent read_event(const Message& message) {
    // An unknown kind is not an error: it comes back with only kind and camera_id filled in, and
    // the caller decides what to do with it.
    BridgeEvent event;
    if (!message.is_object()) return event;
    FieldReader read(message, event.wrong_types);
    read.text("event", event.kind);
    read.text("camera_id", event.camera_id);
    const std::string& kind = event.kind;

    if (kind == "camera_attached") {
        // Defaults that depend on the kind are set before the read, since a reader leaves its
        // target alone when the field is absent or of the wrong type. Reading first would
        // overwrite the bridge's value.
        event.name = "Windows camera";
        read.text("name", event.name);
        read.text("model", event.model);
        read.integer("vendor_id", event.vendor_id);
        read.integer("product_id", event.product_id);
        read.boolean("can_trigger", event.can_trigger);
        read.boolean("can_shutter_on_camera", event.can_shutter_on_camera);
        read.text_list("capabilities", event.capabilities);
    } else if (kind == "error") {
        event.message = "Windows camera error";
        read.text("message", event.message);
        read.boolean("recoverable", event.recoverable);
        read.boolean("device_busy", event.device_busy);
    } else if (kind == "device_problem") {
        read.integer("problem_code", event.problem_code);
    } else if (kind == "object_added" || kind == "object_info") {
        read.text("item_id", event.item_id);
        read.text("name", event.name);
        read.integer("size", event.size);
        read.optional_text("captured_at", event.captured_at);
    } else if (kind == "canon_event_data" || kind == "sony_prop_data") {
        read.text("data_hex", event.data_hex);
    } else if (kind == "sony_object_info") {
        read.text("data_hex", event.data_hex);
        // Set before the read for the same reason: an item id sent by the bridge replaces the head
        // handle.
        event.item_id = std::string(SONY_HEAD_ITEM_ID);
        read.text("item_id", event.item_id);
    } else if (kind == "download_progress") {
        read.text("item_id", event.item_id);
        read.integer("done", event.done);
        read.integer("total", event.total);
    } else if (kind == "download_finished") {
        read.text("item_id", event.item_id);
        read.text("path", event.path);
    } else if (kind == "download_failed") {
        read.text("item_id", event.item_id);
        event.message = "Download failed";
        read.text("message", event.message);
    } else if (kind == "delete_failed") {
        event.message = "unknown error";
        read.text("message", event.message);
    } else if (kind == "message") {
        read.text("text", event.text);
        read.text("level", event.level);
    }
    return event;
}

// White space is skipped only where a pair may start, so "0a ff" gives the bytes 10 and 255, while
// "0 a" is refused. Empty text gives an empty list of bytes, not a missing value.
std::optional<Bytes> decode_hex(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_ascii_space(text[i])) {
            ++i;
            continue;
        }
        // A single digit left at the end has no partner, so the whole text is refused.
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::string handle_item_id(std::uint32_t handle) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out = "0x00000000";
    // Fills the digits from the right: i = 0 writes the lowest four bits at index 9 and i = 7 the
    // highest at index 2, so the "0x" stays. For 0xffffc001, i = 3 writes "c" at index 6.
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(9 - i)] = DIGITS[(handle >> (4 * i)) & 0xF];
    return out;
}

// ---- Commands -------------------------------------------------------------------------------

Message command(std::string_view name) {
    // The ordered JSON type keeps fields in the order they are added, so "command" comes first and
    // the builders below append theirs after it.
    Message message = Message::object();
    message["command"] = std::string(name);
    return message;
}

Message camera_command(std::string_view name, const std::string& camera_id) {
    Message message = command(name);
    message["camera_id"] = camera_id;
    return message;
}

Message item_command(std::string_view name, const std::string& camera_id, const std::string& item_id) {
    Message message = camera_command(name, camera_id);
    message["item_id"] = item_id;
    return message;
}

Message download_command(const std::string& camera_id, const std::string& item_id, const std::string& path,
                         bool overwrite) {
    Message message = item_command("download", camera_id, item_id);
    message["path"] = path;
    message["overwrite"] = overwrite;
    return message;
}

std::string command_line(const Message& command) {
    JsonWriteStyle style;
    style.indent = -1;
    style.ensure_ascii = true;
    style.item_separator = ",";
    style.key_separator = ":";
    // JSON escapes line breaks inside strings, so a path or id cannot split the command; the CR LF
    // added here is its only line end.
    return dump_json(command, style) + "\r\n";
}

}  // namespace framory::tether::wpd
