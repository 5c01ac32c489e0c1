// The WPD bridge's output as the backend reads it: bytes cut into lines, each line turned into a
// message, every field of the event read with its type checked, and the hexadecimal payloads
// decoded and handed to the vendor codecs.
#include "fuzz_checks.h"
#include "tether/backends/canon_eos.h"
#include "tether/backends/sony_alpha.h"
#include "tether/backends/windows_wpd_protocol.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

using namespace framory::tether;
using framory::fuzz::require;
using framory::fuzz::valid_utf8;

namespace {

void check_text(const std::string& text) { require(valid_utf8(text)); }

void check_line(const wpd::LineSplitter::Line& line) {
    require(line.bytes.size() <= wpd::MAX_LINE_BYTES);
    require(line.skipped_bytes == 0 || line.bytes.empty());
    require(line.bytes.find_first_of("\r\n") == std::string::npos);

    bool valid = false;
    const wpd::Message message = wpd::parse_line(line, &valid);
    require(message.is_object());
    if (!valid) require(message["event"] == "message" && message["level"] == "warning");

    const wpd::BridgeEvent event = wpd::read_event(message);
    for (const auto* text : {&event.kind, &event.camera_id, &event.name, &event.model, &event.message, &event.item_id,
                             &event.data_hex, &event.path, &event.text, &event.level}) {
        check_text(*text);
    }
    for (const auto& capability : event.capabilities) check_text(capability);

    if (const auto payload = wpd::decode_hex(event.data_hex)) {
        require(payload->size() * 2 <= event.data_hex.size());
        for (const auto& capture : canon_eos::captures_in(*payload)) require(capture.record.handle != 0);
        (void)sony_alpha::objects_waiting(*payload);
        check_text(sony_alpha::decode_object_info(*payload).name);
    }

    // What the backend sends back about the event stays one line.
    const std::string command = wpd::command_line(wpd::item_command("describe", event.camera_id, event.item_id));
    require(command.size() >= 2 && command.compare(command.size() - 2, 2, "\r\n") == 0);
    require(command.find_first_of("\r\n") == command.size() - 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte chooses where the output is cut into two reads.
    const std::size_t cut = size == 0 ? 0 : data[0] % size;
    wpd::LineSplitter splitter;
    std::vector<wpd::LineSplitter::Line> lines = splitter.feed(bytes.substr(0, cut));
    for (auto& line : splitter.feed(bytes.substr(cut))) lines.push_back(std::move(line));
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));

    std::size_t kept = 0;
    for (const auto& line : lines) {
        kept += line.bytes.size() + line.skipped_bytes;
        check_line(line);
    }
    require(kept <= size);
    return 0;
}
