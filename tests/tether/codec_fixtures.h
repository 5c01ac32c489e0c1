// Camera-side byte builders for the codec tests: what a body would send, built with the shared
// little-endian writer.
#pragma once

#include "tether/backends/byte_io.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace framory::tether::test {

inline Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    ByteWriter out;
    for (const auto& p : parts) {
        out.bytes(p);
    }
    return out.take();
}

// A generic container of the given type (3 response, 4 event).
inline Bytes container(std::uint16_t type, std::uint16_t code, std::uint32_t transaction,
                       const std::vector<std::uint32_t>& params = {}) {
    ByteWriter out;
    out.u32(static_cast<std::uint32_t>(12 + 4 * params.size())).u16(type).u16(code).u32(transaction);
    for (auto p : params) {
        out.u32(p);
    }
    return out.take();
}

// A PTP string: count byte (units including the NUL), the units, the NUL.
inline Bytes ptp_string_bytes(std::u16string_view text) {
    ByteWriter out;
    if (text.empty()) {
        return out.u8(0).take();
    }
    out.u8(static_cast<std::uint8_t>(text.size() + 1));
    for (char16_t c : text) {
        out.u16(c);
    }
    return out.u16(0).take();
}

struct ObjectInfoFields {
    std::uint32_t storage = 0x00010001;
    std::uint16_t format = 0x3801;
    std::uint32_t size = 0;
    std::uint32_t parent = 0;
    std::u16string name;
};

// An ObjectInfo dataset with the standard layout; the fields not read hold filler values.
inline Bytes object_info_dataset(const ObjectInfoFields& f) {
    ByteWriter out;
    out.u32(f.storage).u16(f.format).u16(0 /*protection*/).u32(f.size);
    out.u16(0x3808).u32(5120);                 // thumb format and size
    out.u32(160).u32(120).u32(6000).u32(4000).u32(24);  // thumb and image dimensions, bit depth
    out.u32(f.parent).u16(0).u32(0).u32(7);   // parent, association type and desc, sequence
    out.bytes(ptp_string_bytes(f.name));
    out.bytes(ptp_string_bytes(u"20240102T030405"));  // capture date, not read
    return out.take();
}

// One record of a Canon GetEvent stream.
inline Bytes eos_record(std::uint32_t type, const Bytes& payload) {
    return ByteWriter().u32(static_cast<std::uint32_t>(8 + payload.size())).u32(type).bytes(payload).take();
}

// A Canon capture payload with the name (and its NUL) at `name_offset`.
inline Bytes eos_object_payload(std::uint32_t handle, std::uint32_t storage, std::uint16_t format,
                                std::uint64_t size, std::string_view name, std::size_t name_offset = 36) {
    ByteWriter out;
    out.u32(handle).u32(storage).u16(format).u16(0).u32(0).u32(0);  // to offset 20
    out.u32(static_cast<std::uint32_t>(size)).u32(static_cast<std::uint32_t>(size >> 32));
    Bytes b = out.take();
    b.resize(std::max(b.size(), name_offset), 0);
    b.resize(name_offset);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return b;
}

// One record of a Sony all-properties blob.
struct SonyProp {
    std::uint16_t code;
    std::uint16_t datatype;
    std::size_t width;      // the datatype's width
    std::uint64_t current;
    std::uint8_t form = 0;  // 0 none, 1 range, 2 enumeration
    std::vector<std::uint64_t> values = {};  // range: min, max, step; enumeration: the values
};

inline Bytes sony_record(const SonyProp& p) {
    ByteWriter out;
    out.u16(p.code).u16(p.datatype).u8(1).u8(1);
    out.uint(p.current ^ 1, p.width).uint(p.current, p.width).u8(p.form);  // default differs from current
    if (p.form == 2) {
        out.u16(static_cast<std::uint16_t>(p.values.size()));
    }
    for (auto v : p.values) {
        out.uint(v, p.width);
    }
    return out.take();
}

inline Bytes sony_blob(const std::vector<Bytes>& records) {
    ByteWriter out;
    out.u32(static_cast<std::uint32_t>(records.size())).u32(0);
    for (const auto& r : records) {
        out.bytes(r);
    }
    return out.take();
}

}  // namespace framory::tether::test
