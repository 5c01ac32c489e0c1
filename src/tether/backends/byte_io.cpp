/*
 * Reads and writes little-endian integers and byte runs, and turns UTF-16 text into UTF-8. Integer
 * reads all end in take(), which hands out only the bytes present but moves the position by the
 * full count through skip(). Whole-field reads check the length first and so stay put on failure,
 * while partial reads move on regardless. The writer appends to one vector and returns itself so
 * that calls chain.
 */
#include "tether/backends/byte_io.h"

#include <algorithm>
#include <limits>

namespace framory::tether {

void ByteReader::skip(std::size_t count) {
    // Tests the room left before adding, since an unsigned sum would wrap: position 10 plus the
    // largest count would land on 9, back inside the data.
    pos_ = count > std::numeric_limits<std::size_t>::max() - pos_ ? std::numeric_limits<std::size_t>::max()
                                                                  : pos_ + count;
}

std::optional<std::uint64_t> ByteReader::whole(std::size_t width) {
    if (remaining() < width) {
        return std::nullopt;
    }
    return uint_partial(width);
}

std::optional<std::uint8_t> ByteReader::u8() {
    auto v = whole(1);
    return v ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*v)) : std::nullopt;
}

std::optional<std::uint16_t> ByteReader::u16() {
    auto v = whole(2);
    return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
}

std::optional<std::uint32_t> ByteReader::u32() {
    auto v = whole(4);
    return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
}

std::optional<std::uint64_t> ByteReader::u64() { return whole(8); }

std::uint64_t ByteReader::uint_partial(std::size_t width) {
    // At most 8 bytes are combined, because shifting a 64-bit value by 64 or more is undefined;
    // the rest of a wider field is only skipped.
    const ByteView present = take(std::min<std::size_t>(width, 8));
    if (width > 8) {
        skip(width - 8);
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < present.size(); ++i) {
        // Bytes 34 12 give 0x1234. If a 4-byte field is cut off after these two, the result is the
        // same, as absent high bytes count as zero.
        value |= static_cast<std::uint64_t>(present[i]) << (8 * i);
    }
    return value;
}

std::int64_t ByteReader::int_partial(std::size_t width) {
    // Must be counted before uint_partial() moves the position.
    const std::size_t present = std::min({remaining(), width, std::size_t{8}});
    std::uint64_t value = uint_partial(width);
    // With width 4 and only FE FF left, the value is 0xFFFE and bit 15 is set, so the upper 48
    // bits are filled and the result is -2. Zero and 8 bytes are excluded because the shifts would
    // be out of range; 8 bytes already carry their sign.
    if (present > 0 && present < 8 && (value >> (8 * present - 1)) & 1U) {
        value |= ~std::uint64_t{0} << (8 * present);  // extend the sign
    }
    return static_cast<std::int64_t>(value);
}

ByteView ByteReader::take(std::size_t count) {
    const std::size_t n = std::min(count, remaining());
    // The position may lie past the end, where subspan() is undefined, so an empty view is built
    // instead. The view borrows the reader's data and copies nothing.
    ByteView out = n ? data_.subspan(pos_, n) : ByteView{};
    skip(count);
    return out;
}

ByteWriter& ByteWriter::uint(std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out_.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
    }
    return *this;
}

ByteWriter& ByteWriter::sint(std::int64_t value, std::size_t width) {
    const auto bits = static_cast<std::uint64_t>(value);
    const std::uint8_t fill = value < 0 ? 0xFF : 0x00;
    for (std::size_t i = 0; i < width; ++i) {
        // sint(-2, 10) writes FE, then seven FF from the value and two more from the fill.
        out_.push_back(i < 8 ? static_cast<std::uint8_t>(bits >> (8 * i)) : fill);
    }
    return *this;
}

ByteWriter& ByteWriter::bytes(ByteView data) {
    out_.insert(out_.end(), data.begin(), data.end());
    return *this;
}

namespace {

// Picks one to four bytes by the size of the code point; U+20AC becomes E2 82 AC. Surrogates are
// not filtered here, so the caller must do that.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr char32_t REPLACEMENT = 0xFFFD;

}  // namespace

std::string decode_utf16le(ByteView data) {
    std::string out;
    out.reserve(data.size());
    const std::size_t units = data.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t { return data[2 * i] | (data[2 * i + 1] << 8); };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u < 0xD800 || u > 0xDFFF) {
            append_utf8(out, u);
        } else if (u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of i then
            // consumes the low half.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u <= 0xDBFF && i + 1 == units) {
            // A high surrogate cut off by the end: one replacement for it and any odd byte.
            append_utf8(out, REPLACEMENT);
            return out;
        } else {
            // Only this unit is consumed, so D800 0041 gives U+FFFD and then "A".
            append_utf8(out, REPLACEMENT);
        }
    }
    if (data.size() % 2) {
        append_utf8(out, REPLACEMENT);
    }
    return out;
}

}  // namespace framory::tether
