#include "tether/backends/canon_eos.h"

#include <algorithm>

namespace framory::tether::canon_eos {

namespace {

constexpr std::size_t EVENT_HEADER_SIZE = 8;
constexpr std::size_t RECORD_MIN_SIZE = 12;
constexpr std::size_t RECORD_SIZE_FIELDS_END = 28;
// The 32-bit, 64-bit and long-file-name records place the name differently.
constexpr std::array<std::size_t, 5> NAME_OFFSETS{36, 32, 28, 24, 20};
constexpr std::size_t NAME_MIN_LENGTH = 5;

bool plausible_name(ByteView candidate) {
    return candidate.size() >= NAME_MIN_LENGTH &&
           std::find(candidate.begin(), candidate.end(), '.') != candidate.end() &&
           std::all_of(candidate.begin(), candidate.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// The file name of a capture record. The record variants place it at different offsets, tried
// in the order of NAME_OFFSETS; the first text there (up to a NUL or the end) that looks like a
// file name wins.
std::string find_name(ByteView payload) {
    for (const std::size_t start : NAME_OFFSETS) {
        if (start >= payload.size()) {
            continue;
        }
        const ByteView rest = payload.subspan(start);
        const ByteView text = rest.first(static_cast<std::size_t>(std::find(rest.begin(), rest.end(), 0) - rest.begin()));
        if (plausible_name(text)) {
            return std::string(text.begin(), text.end());
        }
    }
    return {};
}

}  // namespace

bool is_capture_event(std::uint32_t type) { return ptp::lookup_name(CAPTURE_EVENTS, type).has_value(); }

std::string response_name(ByteView data) { return ptp::response_name(data, RESPONSE_NAMES); }

std::vector<EosEvent> parse_events(ByteView data) {
    std::vector<EosEvent> events;
    ByteReader in(data);
    while (in.remaining() >= EVENT_HEADER_SIZE) {
        const std::size_t start = in.offset();
        const std::uint32_t size = *in.u32();
        const std::uint32_t type = *in.u32();
        // Every record taken advances by at least 8 bytes, so this never loops.
        if (size < EVENT_HEADER_SIZE || size > data.size() - start || type == 0) {
            break;
        }
        const ByteView payload = in.take(size - EVENT_HEADER_SIZE);
        events.push_back({type, Bytes(payload.begin(), payload.end())});
    }
    return events;
}

ObjectRecord decode_object_record(ByteView payload) {
    ObjectRecord record;
    if (payload.size() < RECORD_MIN_SIZE) {
        return record;
    }
    ByteReader in(payload);
    record.handle = *in.u32();
    record.storage = *in.u32();
    record.format = *in.u16();
    if (payload.size() >= RECORD_SIZE_FIELDS_END) {
        in.seek(20);
        const std::uint64_t low = *in.u32();
        const std::uint64_t high = *in.u32();
        record.size = low | (high << 32);
    }
    record.name = find_name(payload);
    return record;
}

std::vector<EosCapture> captures_in(ByteView data) {
    std::vector<EosCapture> captures;
    for (const auto& event : parse_events(data)) {
        if (!is_capture_event(event.type)) {
            continue;
        }
        ObjectRecord record = decode_object_record(event.payload);
        if (record.handle != 0) {
            captures.push_back({event.type, std::move(record)});
        }
    }
    return captures;
}

}  // namespace framory::tether::canon_eos
