/*
 * Turns Sony's property blob into a map from code to value, derives the number of waiting objects
 * from it and builds control calls. The blob has no index: a record's length follows from its
 * datatype and form, so parse_device_props walks the records in order and stops at the first one
 * it cannot measure. Whatever was read before that point is kept.
 */
#include "tether/backends/sony_alpha.h"

#include <limits>
#include <optional>

namespace framory::tether::sony_alpha {

namespace {

constexpr std::size_t BLOB_HEADER_SIZE = 8;
constexpr std::size_t RECORD_HEADER_SIZE = 6;  // code, datatype, get/set, is-enabled

std::optional<std::size_t> datatype_width(std::uint16_t type) {
    switch (type) {
        case 1: case 2: return 1;
        case 3: case 4: return 2;
        case 5: case 6: return 4;
        case 7: case 8: return 8;
        case 9: case 10: return 16;
        default: return std::nullopt;
    }
}

std::uint64_t read_unsigned(ByteReader& in, std::size_t width) {
    if (width <= 8) {
        return in.uint_partial(width);
    }
    // A 16-byte value comes low half first. A non-zero high half saturates the result, so 2^64
    // reads as 2^64 - 1.
    const std::uint64_t low = in.uint_partial(8);
    const std::uint64_t high = in.uint_partial(width - 8);
    return high ? std::numeric_limits<std::uint64_t>::max() : low;
}

}  // namespace

std::map<std::uint16_t, std::uint64_t> parse_device_props(ByteView payload) {
    std::map<std::uint16_t, std::uint64_t> props;
    if (payload.size() < BLOB_HEADER_SIZE) {
        return props;
    }
    ByteReader in(payload, BLOB_HEADER_SIZE);
    while (in.remaining() >= RECORD_HEADER_SIZE) {
        const std::uint16_t code = *in.u16();
        const std::uint16_t type = *in.u16();
        in.skip(2);  // get/set, is-enabled
        const auto width = datatype_width(type);
        if (!width) {
            break;
        }
        in.skip(*width);  // factory default
        if (in.remaining() < *width) {
            break;
        }
        // Stored before the form is read, so a record cut off after its current value still
        // counts. A repeated code keeps the later value.
        props[code] = read_unsigned(in, *width);
        const auto form = in.u8();
        if (!form) {
            break;
        }
        if (*form == 1) {
            in.skip(3 * *width);  // minimum, maximum, step
        } else if (*form == 2) {
            const auto count = in.u16();
            if (!count) {
                break;
            }
            // Three choices of a 2-byte datatype take 6 bytes.
            in.skip(std::size_t{*count} * *width);
        } else if (*form != 0) {
            break;
        }
    }
    return props;
}

std::uint64_t objects_waiting(ByteView payload) {
    const auto props = parse_device_props(payload);
    const auto it = props.find(DPC_OBJECT_IN_MEMORY);
    if (it == props.end() || it->second < OBJECT_READY_FLAG) {
        return 0;
    }
    // 0x8002 gives 2, and 0x8000 alone gives 0.
    return it->second - OBJECT_READY_FLAG;
}

ControlCall set_control_device_b(std::uint16_t property, std::int64_t value, std::size_t width) {
    ControlCall call;
    call.params = {property};
    call.data = ByteWriter().sint(value, width).take();
    return call;
}

ptp::ObjectInfo decode_object_info(ByteView payload) { return ptp::decode_object_info(payload, OBJECT_HANDLE); }

}  // namespace framory::tether::sony_alpha
