/*
 * Builds PTP command containers and decodes responses, events, object descriptions and device
 * properties. Everything works on byte buffers passed in, with no shared state. Damaged input does
 * not throw: depending on the decoder it gives a code of 0, a partly filled record or no value, so
 * callers must check what they got. The name lookups turn codes into text for messages.
 */
#include "tether/backends/ptp.h"

#include "core/ascii_text.h"
#include "tether/core/file_names.h"

#include <algorithm>
#include <cstdio>

namespace framory::tether::ptp {

namespace {

// The fixed fields take the first 52 bytes, so a shorter payload cannot hold a name.
constexpr std::size_t OBJECT_INFO_FILENAME_OFFSET = 52;
constexpr std::size_t OBJECT_INFO_PARENT_OFFSET = 38;
constexpr std::uint16_t DATATYPE_STRING = 0xFFFF;

// Four digits are the minimum, not a limit: 0x2f prints as 0x002f, while a larger event code
// prints all its digits. The buffer has room for the eight digits of a full 32-bit value.
std::string hex4(std::uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(code));
    return buf;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Width and sign of an integer datatype; 0 width for the string type; no value for types that
// cannot be decoded (128-bit integers, arrays, anything unknown).
struct Datatype {
    std::size_t width;
    bool is_signed;
};

// The codes run in signed and unsigned pairs with doubling width, so 0x0005 and 0x0006 are both 4
// bytes wide and only the first is signed.
std::optional<Datatype> datatype_of(std::uint16_t code) {
    switch (code) {
        case 0x0001: return Datatype{1, true};
        case 0x0002: return Datatype{1, false};
        case 0x0003: return Datatype{2, true};
        case 0x0004: return Datatype{2, false};
        case 0x0005: return Datatype{4, true};
        case 0x0006: return Datatype{4, false};
        case 0x0007: return Datatype{8, true};
        case 0x0008: return Datatype{8, false};
        case DATATYPE_STRING: return Datatype{0, false};
        default: return std::nullopt;
    }
}

// One datatype-sized value. A string's count byte must be present; an integer cut short is
// read from the bytes that are there.
std::optional<PropertyValue> read_value(ByteReader& in, const Datatype& type) {
    if (type.width == 0) {
        const auto count = in.u8();
        if (!count) {
            return std::nullopt;
        }
        const ByteView units = in.take(std::size_t{*count} * 2);
        // The value is the units before the terminating one.
        const std::size_t keep = *count ? std::min(units.size(), std::size_t{*count - 1U} * 2) : 0;
        // A count of 4 means three characters and a terminator: 8 bytes are taken from the reader
        // and 6 are decoded. A count of 0 has no terminator to drop and gives an empty string.
        return PropertyValue{decode_utf16le(units.first(keep))};
    }
    if (type.is_signed) {
        return PropertyValue{in.int_partial(type.width)};
    }
    return PropertyValue{in.uint_partial(type.width)};
}

}  // namespace

// A linear search in which the first match wins. The returned view points at the table's text and
// is valid as long as that text is.
std::optional<std::string_view> lookup_name(std::span<const CodeName> table, std::uint32_t code) {
    for (const auto& entry : table) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return std::nullopt;
}

std::string Event::name() const { return event_name(code); }

// Lower-cased so that the raw and movie checks treat IMG.JPG and img.jpg alike.
std::string ObjectInfo::extension() const { return ascii_lower(split_extension(name).second); }

bool ObjectInfo::is_raw() const { return contains(RAW_EXTENSIONS, extension()); }

bool ObjectInfo::is_movie() const { return contains(MOVIE_EXTENSIONS, extension()); }

Bytes ptp_command(std::int64_t code, std::span<const std::int64_t> params, std::int64_t transaction_id) {
    ByteWriter out;
    // The length field counts the whole container: 4 bytes of length, 2 of type, 2 of code and 4
    // of transaction id, then 4 for each parameter. Two parameters give 20.
    out.u32(static_cast<std::uint32_t>(12 + 4 * params.size()))
        .u16(CONTAINER_COMMAND)
        .u16(static_cast<std::uint16_t>(code))
        .u32(static_cast<std::uint32_t>(transaction_id));
    for (const std::int64_t p : params) {
        // Parameters travel as 32 bits, so -1 is sent as 0xFFFFFFFF.
        out.u32(static_cast<std::uint32_t>(p));
    }
    return out.take();
}

Bytes ptp_command(std::int64_t code, std::initializer_list<std::int64_t> params, std::int64_t transaction_id) {
    // The span only borrows the list, which lives until this call returns.
    return ptp_command(code, std::span<const std::int64_t>(params.begin(), params.size()), transaction_id);
}

std::uint16_t response_code(ByteView data) {
    // The code sits in bytes 6 and 7, after the length and the container type. Shorter data gives
    // 0, which is_ok does not accept.
    if (data.size() < 8) {
        return 0;
    }
    return ByteReader(data, 6).u16().value_or(0);
}

std::string response_name(ByteView data, std::span<const CodeName> names) {
    const std::uint16_t code = response_code(data);
    // The number is printed even when a name is known; a code the table lacks shows as "?" after
    // it.
    return hex4(code) + " (" + std::string(lookup_name(names, code).value_or("?")) + ")";
}

std::string response_name(ByteView data) { return response_name(data, RESPONSE_NAMES); }

bool is_ok(ByteView data) { return response_code(data) == RESPONSE_OK; }

std::string event_name(std::uint32_t code) {
    if (auto name = lookup_name(EVENT_NAMES, code)) {
        return std::string(*name);
    }
    return hex4(code);
}

bool is_object_event(std::uint32_t code) {
    return std::find(OBJECT_EVENTS.begin(), OBJECT_EVENTS.end(), code) != OBJECT_EVENTS.end();
}

Event decode_event(ByteView data) {
    Event event;
    if (data.size() < 8) {
        return event;
    }
    ByteReader in(data, 6);
    event.code = in.u16().value_or(0);
    // Skips the transaction id in bytes 8 to 11; the parameters start right behind it.
    in.seek(12);
    event.params.reserve(in.remaining() / 4);
    // Reads until fewer than four bytes remain: a 20-byte event has two parameters, and a trailing
    // fragment is ignored.
    while (auto p = in.u32()) {
        event.params.push_back(*p);
    }
    return event;
}

PtpString ptp_string(ByteView data, std::size_t offset) {
    ByteReader in(data, offset);
    const auto count = in.u8();
    if (!count) {
        // With no count byte the offset comes back unchanged, so nothing was consumed.
        return {{}, offset};
    }
    std::string text = decode_utf16le(in.take(std::size_t{*count} * 2));
    // Strips all trailing terminators, however many the count included.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return {std::move(text), in.offset()};
}

ObjectInfo decode_object_info(ByteView payload, std::uint32_t handle) {
    ObjectInfo info;
    info.handle = handle;
    // Too short for the fixed fields: only the handle is filled in, and the empty name tells the
    // caller.
    if (payload.size() < OBJECT_INFO_FILENAME_OFFSET) {
        return info;
    }
    ByteReader in(payload);
    info.storage = in.u32().value_or(0);
    info.format = in.u16().value_or(0);
    in.skip(2);  // protection status
    info.size = in.u32().value_or(0);
    // Jumps over the fields between size and parent, which are not kept.
    in.seek(OBJECT_INFO_PARENT_OFFSET);
    info.parent = in.u32().value_or(0);
    info.name = ptp_string(payload, OBJECT_INFO_FILENAME_OFFSET).text;
    return info;
}

std::optional<DeviceProperty> decode_device_property(ByteView payload) {
    ByteReader in(payload);
    DeviceProperty prop;
    // The partial reads accept a cut-off payload; the check on the get/set byte below is what
    // rejects it.
    prop.code = static_cast<std::uint16_t>(in.uint_partial(2));
    const auto type = datatype_of(static_cast<std::uint16_t>(in.uint_partial(2)));
    const auto get_set = in.u8();
    if (!get_set || !type) {
        return std::nullopt;
    }
    prop.writable = *get_set != 0;
    // The default is not kept but must be decoded, because a string's length is known only from
    // its own count byte and the current value follows it.
    if (!read_value(in, *type)) {  // factory default
        return std::nullopt;
    }
    auto current = read_value(in, *type);
    if (!current) {
        return std::nullopt;
    }
    prop.current = std::move(*current);
    const auto form = in.u8();
    if (!form) {
        return std::nullopt;
    }
    // Form 2 is a list of allowed values. Other forms leave choices empty, and the property is
    // still returned.
    if (*form == 2) {
        // At most 65535 values; integer values past the end read as 0, as the dataset is read.
        const auto count = static_cast<std::size_t>(in.uint_partial(2));
        prop.choices.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // For 2-byte integers with a count of 4 and 5 bytes left, three values are read, the
            // last from a single byte, and the fourth is filled in as 0. Strings are excluded,
            // since one without its count byte makes the whole property undecodable.
            if (in.remaining() == 0 && type->width != 0) {
                // Nothing left to read: the remaining integers are all 0.
                const PropertyValue zero = type->is_signed ? PropertyValue{std::int64_t{0}} : PropertyValue{std::uint64_t{0}};
                prop.choices.resize(count, zero);
                break;
            }
            auto value = read_value(in, *type);
            if (!value) {
                return std::nullopt;
            }
            prop.choices.push_back(std::move(*value));
        }
    }
    return prop;
}

std::string display_property_value(std::uint32_t code, const PropertyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    const bool is_signed = std::holds_alternative<std::int64_t>(value);
    // Apertures are stored in hundredths: 560 is shown as f/5.6 and 800 as f/8, because %g drops
    // trailing zeros.
    if (code == DPC_APERTURE) {
        const double f = is_signed ? static_cast<double>(std::get<std::int64_t>(value))
                                   : static_cast<double>(std::get<std::uint64_t>(value));
        char buf[64];
        std::snprintf(buf, sizeof buf, "f/%g", f / 100.0);
        return buf;
    }
    return is_signed ? std::to_string(std::get<std::int64_t>(value)) : std::to_string(std::get<std::uint64_t>(value));
}

}  // namespace framory::tether::ptp
