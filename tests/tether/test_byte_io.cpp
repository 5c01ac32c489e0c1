/*
 * Pins how little-endian bytes are read, written and turned into text. ByteReader is tested in two
 * modes that share one offset: whole reads return nullopt and stay put when too few bytes remain,
 * while partial reads return what is there and advance by the full width. ByteWriter output is fed
 * back through the reader, so the two must agree on byte order, width and sign. decode_utf16le is
 * checked separately.
 */
#include "tether/backends/byte_io.h"
#include "codec_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace framory::tether {
namespace {

using test::bytes_of;

TEST(ByteReader, WholeReadsFailAtTheEndWithoutMoving) {
    const Bytes data = bytes_of({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    ByteReader in(data);
    EXPECT_EQ(in.u16(), 0x0201);
    // Six of the seven bytes are now consumed, so one is left for the reads below: too few for
    // u16, u32 or u64, enough for one u8.
    EXPECT_EQ(in.u32(), 0x06050403U);
    EXPECT_EQ(in.u16(), std::nullopt);
    EXPECT_EQ(in.u32(), std::nullopt);
    EXPECT_EQ(in.u64(), std::nullopt);
    EXPECT_EQ(in.offset(), 6U);
    EXPECT_EQ(in.u8(), 0x07);
    EXPECT_EQ(in.u8(), std::nullopt);
    EXPECT_EQ(ByteReader(data, 1).u64(), std::nullopt);
    EXPECT_EQ(ByteReader(bytes_of({1, 0, 0, 0, 0, 0, 0, 0x80})).u64(), 0x8000000000000001ULL);
}

TEST(ByteReader, PartialReadsTakeWhatIsPresentAndMoveOnRegardless) {
    struct Case {
        Bytes data;
        std::size_t width;
        std::uint64_t as_unsigned;
        std::int64_t as_signed;
    };
    // The sign comes from the top bit of the last byte present, not of the requested width. One
    // byte 0xFF read as width 2 gives 255 unsigned but -1 signed, while 0x34 0x12 read as width 4
    // stays 0x1234 because 0x12 has its top bit clear.
    const Case cases[] = {
        {{}, 4, 0, 0},
        {bytes_of({0xFF}), 2, 0xFF, -1},           // sign from the one byte present
        {bytes_of({0x34, 0x12}), 4, 0x1234, 0x1234},
        {bytes_of({0xFE, 0xFF}), 2, 0xFFFE, -2},
        {bytes_of({0, 0, 0, 0, 0, 0, 0, 0x80}), 8, 0x8000000000000000ULL, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        ByteReader u(c.data);
        EXPECT_EQ(u.uint_partial(c.width), c.as_unsigned) << c.data.size();
        EXPECT_EQ(u.offset(), c.width);
        EXPECT_EQ(u.remaining(), 0U);
        ByteReader s(c.data);
        EXPECT_EQ(s.int_partial(c.width), c.as_signed) << c.data.size();
    }
}

TEST(ByteReader, PositionPastTheEndIsSafe) {
    const Bytes data = bytes_of({1, 2, 3});
    ByteReader in(data);
    EXPECT_EQ(in.take(10).size(), 3U);
    // The offset counts the ten bytes asked for, not the three returned, so later reads start
    // beyond the data and must not compute size minus offset without a check.
    EXPECT_EQ(in.offset(), 10U);
    EXPECT_TRUE(in.take(5).empty());
    EXPECT_EQ(in.uint_partial(8), 0U);
    in.skip(std::numeric_limits<std::size_t>::max());  // saturates, never wraps back into the data
    EXPECT_EQ(in.remaining(), 0U);
    EXPECT_EQ(in.u8(), std::nullopt);
    EXPECT_TRUE(in.take(1).empty());
}

TEST(ByteWriter, WritesLittleEndianAndRoundTrips) {
    ByteWriter out;
    // uint(0x1FF, 1) keeps 0xFF, sint(-2, 3) writes FE FF FF, and uint(5, 10) writes 05 and nine
    // zero bytes.
    out.u8(0xAB).u16(0x1234).u32(0xDEADBEEF).u64(0x0102030405060708ULL).uint(0x1FF, 1).sint(-2, 3).uint(5, 10);
    const Bytes data = out.take();
    ASSERT_EQ(data.size(), 1U + 2 + 4 + 8 + 1 + 3 + 10);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 7), bytes_of({0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE}));
    ByteReader in(data);
    EXPECT_EQ(in.u8(), 0xAB);
    EXPECT_EQ(in.u16(), 0x1234);
    EXPECT_EQ(in.u32(), 0xDEADBEEFU);
    EXPECT_EQ(in.u64(), 0x0102030405060708ULL);
    EXPECT_EQ(in.u8(), 0xFF);  // low byte only
    EXPECT_EQ(in.int_partial(3), -2);
    EXPECT_EQ(in.uint_partial(10), 5U);
    // A width above eight bytes is filled with the sign, so the two bytes past the 64-bit value
    // are 0xFF too.
    EXPECT_EQ(ByteWriter().sint(-1, 10).take(), Bytes(10, 0xFF));
}

TEST(DecodeUtf16le, ReplacesWhatDoesNotDecode) {
    struct Case {
        Bytes in;
        std::string out;
    };
    // D83D DE00 combines to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. The expected strings are
    // split before "A" because a hex escape would otherwise swallow that letter as another digit.
    const Case cases[] = {
        {{}, ""},
        {bytes_of({'A', 0, 'b', 0}), "Ab"},
        {bytes_of({0xE9, 0x00}), "\xC3\xA9"},                               // é
        {bytes_of({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},           // surrogate pair
        {bytes_of({0x00, 0xDE, 'A', 0}), "\xEF\xBF\xBD" "A"},               // lone low surrogate
        {bytes_of({0x3D, 0xD8, 'A', 0}), "\xEF\xBF\xBD" "A"},               // high surrogate, no low
        {bytes_of({'A', 0, 0x3D, 0xD8}), "A\xEF\xBF\xBD"},                  // high surrogate at the end
        {bytes_of({'A', 0, 'B'}), "A\xEF\xBF\xBD"},                         // odd byte
        {bytes_of({'A', 0, 0, 0}), std::string("A\0", 2)},                  // NULs are kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf16le(c.in), c.out);
    }
}

}  // namespace
}  // namespace framory::tether
