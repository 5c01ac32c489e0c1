// Little-endian byte reading and writing for the camera protocol codecs. Camera bytes are
// untrusted: every read is bounds-checked and no length read from the data is ever trusted for
// an allocation or a memory access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace framory::tether {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A cursor over bytes. The position may move past the end (a length field can promise more
// than is there); from then on every read sees no bytes.
class ByteReader {
public:
    explicit ByteReader(ByteView data, std::size_t offset = 0) : data_(data), pos_(offset) {}

    std::size_t offset() const { return pos_; }
    std::size_t size() const { return data_.size(); }
    // Bytes left from the position; 0 at or past the end.
    std::size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    void seek(std::size_t offset) { pos_ = offset; }
    // Moves on by `count` bytes (saturating, never wrapping round).
    void skip(std::size_t count);

    // A whole field or nothing: no value, and no move, when fewer bytes remain than it needs.
    std::optional<std::uint8_t> u8();
    std::optional<std::uint16_t> u16();
    std::optional<std::uint32_t> u32();
    std::optional<std::uint64_t> u64();

    // An unsigned field of `width` bytes (1 to 8) read from the bytes that are present of it
    // (none present: 0); moves on by `width` in any case.
    std::uint64_t uint_partial(std::size_t width);
    // The same, two's complement: the sign comes from the highest byte present.
    std::int64_t int_partial(std::size_t width);

    // Up to `count` bytes from the position (fewer at the end); moves on by `count`.
    ByteView take(std::size_t count);

private:
    std::optional<std::uint64_t> whole(std::size_t width);

    ByteView data_;
    std::size_t pos_;
};

// Builds little-endian bytes.
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) { return uint(v, 1); }
    ByteWriter& u16(std::uint16_t v) { return uint(v, 2); }
    ByteWriter& u32(std::uint32_t v) { return uint(v, 4); }
    ByteWriter& u64(std::uint64_t v) { return uint(v, 8); }
    // The low `width` bytes of the value; past 8 bytes, zero bytes.
    ByteWriter& uint(std::uint64_t value, std::size_t width);
    // The value in two's complement over `width` bytes (past 8 bytes, the sign repeats).
    ByteWriter& sint(std::int64_t value, std::size_t width);
    ByteWriter& bytes(ByteView data);

    const Bytes& data() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

// UTF-16 little-endian code units as UTF-8 text. Units that do not decode (a lone surrogate, an
// odd byte at the end) become U+FFFD.
std::string decode_utf16le(ByteView data);

}  // namespace framory::tether
