/*
 * Checks how a Canon EOS event stream is cut into records and how capture records become file
 * descriptions. parse_events splits the bytes by size and type, decode_object_record reads one
 * payload, and captures_in joins the two, keeping capture events that have a nonzero handle.
 * Malformed input is expected to shorten the result or leave default fields, not to raise an
 * error. The last test covers the opening commands, response names and vendor check.
 */
#include "tether/backends/canon_eos.h"
#include "codec_fixtures.h"

#include <gtest/gtest.h>

namespace framory::tether::canon_eos {
namespace {

using test::bytes_of;
using test::concat;
using test::eos_object_payload;
using test::eos_record;

constexpr std::uint32_t OBJECT_ADDED_EX64 = 0xC1A7;
constexpr std::uint32_t REQUEST_TRANSFER64 = 0xC1A9;
constexpr std::uint32_t PROP_VALUE_CHANGED = 0xC189;
constexpr std::uint32_t AVAIL_LIST_CHANGED = 0xC18A;

// Reduces events to their types so that a whole parse compares as one list, with order and count
// included.
std::vector<std::uint32_t> types_of(const std::vector<EosEvent>& events) {
    std::vector<std::uint32_t> out;
    for (const auto& e : events) {
        out.push_back(e.type);
    }
    return out;
}

// A record is a 32-bit size that includes its own 8-byte header, a 32-bit type, then the payload.
// Parsing stops at the first record that breaks this but keeps those already read, since without a
// valid size the start of the next record is unknown.
TEST(CanonEvents, ParsesRecordsUntilTheFirstBadOne) {
    const Bytes prop = eos_record(PROP_VALUE_CHANGED, bytes_of({0x01, 0xD1, 0, 0, 5, 0, 0, 0}));
    const Bytes list = eos_record(AVAIL_LIST_CHANGED, {});
    const Bytes terminator = bytes_of({8, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<std::uint32_t> types;
    };
    // Size 4 is smaller than the header and would leave the parser inside the same record. Size
    // 0x0B asks for 11 bytes where 10 remain, so it fails by one. With 0xFFFFFFFF, adding the size
    // to the position must not wrap and make the record seem to fit. Where a valid record follows
    // the bad one, its absence from the result proves that parsing stopped.
    const Case cases[] = {
        {"empty", {}, {}},
        {"two records and the terminator", concat({prop, list, terminator}), {PROP_VALUE_CHANGED, AVAIL_LIST_CHANGED}},
        {"two records, then a record of size 4", concat({prop, list, bytes_of({4, 0, 0, 0, 0x89, 0xC1, 0, 0}), prop}),
         {PROP_VALUE_CHANGED, AVAIL_LIST_CHANGED}},
        {"a record running past the end", concat({prop, bytes_of({0x40, 0, 0, 0, 0x89, 0xC1, 0, 0, 1, 2})}),
         {PROP_VALUE_CHANGED}},
        {"a record one byte longer than what is left", concat({prop, bytes_of({0x0B, 0, 0, 0, 0x89, 0xC1, 0, 0, 1, 2})}),
         {PROP_VALUE_CHANGED}},
        {"size 0xFFFFFFFF", concat({prop, bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x89, 0xC1, 0, 0}), prop}),
         {PROP_VALUE_CHANGED}},
        {"type 0 ends the stream though data follows", concat({list, terminator, prop, prop}), {AVAIL_LIST_CHANGED}},
        {"fewer than 8 bytes left are ignored", concat({prop, bytes_of({9, 0, 0, 0, 1, 2, 3})}), {PROP_VALUE_CHANGED}},
        {"a record ending exactly at the end", concat({list, prop}), {AVAIL_LIST_CHANGED, PROP_VALUE_CHANGED}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(types_of(parse_events(c.stream)), c.types) << c.what;
    }
    const auto events = parse_events(concat({prop, list}));
    ASSERT_EQ(events.size(), 2U);
    // The payload starts after the 8 header bytes, and a record of size 8 gives an empty payload
    // rather than being skipped.
    EXPECT_EQ(events[0].payload, bytes_of({0x01, 0xD1, 0, 0, 5, 0, 0, 0}));
    EXPECT_TRUE(events[1].payload.empty());
}

TEST(CanonObjectRecord, DecodesTheCaptureRecord) {
    const ObjectRecord rec = decode_object_record(eos_object_payload(0x90A0001, 0x20001, 0x3801, 6'543'210, "IMG_0001.JPG"));
    EXPECT_EQ(rec, (ObjectRecord{0x90A0001, 0x20001, 0x3801, 6'543'210, "IMG_0001.JPG"}));
    EXPECT_FALSE(rec.is_raw());
    EXPECT_FALSE(rec.is_movie());

    // A size above 32 bits shows that the upper half is read: dropping it would give 7.
    EXPECT_EQ(decode_object_record(eos_object_payload(1, 2, 0xB103, (1ULL << 32) + 7, "IMG_0002.CR3")).size, (1ULL << 32) + 7);
    // Twelve bytes are enough for handle, storage and format. The fields that do not fit stay at
    // zero and empty.
    EXPECT_EQ(decode_object_record(bytes_of({5, 0, 0, 0, 1, 0, 0, 0, 0x01, 0x38, 0, 0})), (ObjectRecord{5, 1, 0x3801, 0, ""}));

    const Bytes full = eos_object_payload(9, 2, 0x3801, 1000, "IMG_0003.JPG");
    // At 24 bytes the size is left at 0 rather than read in part, and at 28 it is complete. Below
    // 12 bytes nothing is kept, not even the handle, whose four bytes are present in the 11-byte
    // cut.
    const ObjectRecord cut24 = decode_object_record(ByteView(full).first(24));
    EXPECT_EQ(cut24.handle, 9U);
    EXPECT_EQ(cut24.size, 0U);
    EXPECT_EQ(cut24.name, "");
    EXPECT_EQ(decode_object_record(ByteView(full).first(11)), ObjectRecord{});
    EXPECT_EQ(decode_object_record(ByteView(full).first(28)).size, 1000U);
}

TEST(CanonObjectRecord, FindsTheNameWhereverTheVariantPutsIt) {
    struct Case {
        const char* what;
        Bytes payload;
        std::string name;
    };
    const Bytes base = eos_object_payload(1, 2, 0x3801, 0, "", 28);  // 28 bytes of fields and a NUL
    // Puts tail at the given offset behind valid leading fields. An offset above 28 is padded with
    // zeros, and one below 28, such as 20, cuts the fields short so that the text takes their
    // place.
    auto at = [&](std::size_t offset, const Bytes& tail) {
        Bytes b(base.begin(), base.begin() + 28);
        b.resize(offset, 0);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    // Candidate offsets are tried from the highest down, and the first usable text wins. Usable
    // means at least five printable ASCII bytes with a dot, ended by a NUL or the end of the
    // payload. "IMG_0001.JPG" at 32 therefore yields "0001.JPG" from 36, but "A_01.JPG" leaves
    // just ".JPG" there, four bytes, so the search falls back to 32 and finds it whole.
    // "LONG_FILE_NAME_0001.CR3" at 28 loses its first eight characters the same way.
    const Case cases[] = {
        {"64-bit record: at 36", at(36, concat({text("IMG_0001.JPG"), bytes_of({0})})), "IMG_0001.JPG"},
        // Offset 36 is tried first: printable bytes just before it are not part of the name, and a
        // name starting at 32 is seen from 36 by its tail.
        {"printable bytes before 36", at(32, concat({text("DCBA"), text("IMG_0001.JPG"), bytes_of({0})})), "IMG_0001.JPG"},
        {"32-bit record: at 32, its tail seen from 36", at(32, concat({text("IMG_0001.JPG"), bytes_of({0})})), "0001.JPG"},
        {"32-bit record: at 32, too short a tail at 36", at(32, concat({text("A_01.JPG"), bytes_of({0})})), "A_01.JPG"},
        {"a long name at 28 is read from 36", at(28, text("LONG_FILE_NAME_0001.CR3")), "E_NAME_0001.CR3"},
        {"at 28 when 32 and 36 hold none, no NUL before the end", at(28, text("A_1.CR3")), "A_1.CR3"},
        {"at 20 when nothing above holds one", at(20, concat({text("X.CR2"), bytes_of({0})})), "X.CR2"},
        {"text before 36 ended by a NUL is not part of the name",
         at(32, concat({text("AB"), bytes_of({0, 'C'}), text("IMG_0001.JPG"), bytes_of({0})})), "IMG_0001.JPG"},
        {"four bytes are too few", at(36, concat({text("A.JP"), bytes_of({0})})), ""},
        {"five bytes are enough", at(36, concat({text("A.JPG"), bytes_of({0})})), "A.JPG"},
        {"no dot", at(36, concat({text("IMG_0001JPG"), bytes_of({0})})), ""},
        {"byte 0x7F and no other text", at(32, concat({text("AB.CD"), bytes_of({0x7F}), text("XYZ.JPG"), bytes_of({0})})), ""},
        {"high bytes at 36, the search goes on to 28",
         at(28, concat({text("IMG.JPG"), bytes_of({0}), text("X"), bytes_of({0xC3, 0xA9}), text(".JPG"), bytes_of({0})})), "IMG.JPG"},
        {"control byte", at(36, concat({text("IMG\t0001.JPG"), bytes_of({0})})), ""},
        {"payload of exactly 36 bytes", at(36, {}), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_object_record(c.payload).name, c.name) << c.what;
    }
}

// The format code alone decides the kind. A .JPG name with 0xB103 is raw, and a .CR2 name with
// 0x3801 is not, so callers must not expect the flags to follow the extension.
TEST(CanonObjectRecord, RawAndMovieByFormatCode) {
    struct Case {
        std::uint16_t format;
        const char* name;
        bool raw;
        bool movie;
    };
    const Case cases[] = {
        {0xB103, "IMG_0001.JPG", true, false},  // whatever the extension
        {0xB101, "CRW_0001.CRW", true, false},
        {0x3801, "IMG_0001.CR2", false, false},
        {0x300D, "MVI_0001.MOV", false, true},
        {0xB104, "MVI_0001.MP4", false, true},
    };
    for (const auto& c : cases) {
        const ObjectRecord rec = decode_object_record(eos_object_payload(1, 1, c.format, 10, c.name));
        EXPECT_EQ(rec.is_raw(), c.raw) << c.name;
        EXPECT_EQ(rec.is_movie(), c.movie) << c.name;
    }
}

TEST(CanonCaptures, YieldsCapturesOfOnePollInStreamOrder) {
    const Bytes jpg = eos_object_payload(0x9001, 0x20001, 0x3801, 5'000'000, "IMG_0001.JPG");
    const Bytes raw = eos_object_payload(0x9002, 0x20001, 0xB103, 30'000'000, "IMG_0001.CR3");
    // Eleven records go in and four captures come out. The raw file is placed before the JPEG
    // although its handle is higher, so sorting by handle would show up as a failure. AFTER.JPG is
    // a valid capture behind the terminator and must not appear.
    const Bytes stream = concat({
        eos_record(PROP_VALUE_CHANGED, bytes_of({0x01, 0xD1, 0, 0, 5, 0, 0, 0})),
        eos_record(OBJECT_ADDED_EX64, raw),
        eos_record(AVAIL_LIST_CHANGED, Bytes(40, 0x11)),
        eos_record(OBJECT_ADDED_EX64, jpg),
        eos_record(0xC181, bytes_of({1, 2, 3})),                 // too short: handle 0, dropped
        eos_record(REQUEST_TRANSFER64, Bytes(40, 0)),            // handle 0, dropped
        eos_record(0xC1B6, eos_object_payload(0x9003, 1, 0xB104, 7, "MVI_0003.MP4")),
        eos_record(REQUEST_TRANSFER64, jpg),                     // announced twice: yielded twice
        eos_record(0x9999, jpg),                                 // not a capture event
        bytes_of({8, 0, 0, 0, 0, 0, 0, 0}),
        eos_record(OBJECT_ADDED_EX64, eos_object_payload(0x9004, 1, 0x3801, 1, "AFTER.JPG")),
    });
    const auto captures = captures_in(stream);
    ASSERT_EQ(captures.size(), 4U);
    EXPECT_EQ(captures[0].type, OBJECT_ADDED_EX64);
    EXPECT_EQ(captures[0].record.name, "IMG_0001.CR3");
    EXPECT_TRUE(captures[0].record.is_raw());
    // The record in a capture equals what decode_object_record gives for the same payload, so both
    // paths share one interpretation.
    EXPECT_EQ(captures[1].record, decode_object_record(jpg));
    EXPECT_EQ(captures[2].type, 0xC1B6U);
    EXPECT_TRUE(captures[2].record.is_movie());
    EXPECT_EQ(captures[3].type, REQUEST_TRANSFER64);
    // Same handle as captures[1]: repeated announcements are passed on, and a caller that wants
    // each object once has to filter by handle.
    EXPECT_EQ(captures[3].record.handle, 0x9001U);
}

TEST(CanonCaptures, PropertyChangesAloneYieldNothing) {
    Bytes stream;
    for (std::uint32_t i = 0; i < 200; ++i) {
        // Cycles through types 0xC189, 0xC18A and 0xC18B, each with an 8-byte payload. Those bytes
        // would give a nonzero handle if decoded as an object, so it is the event type that has to
        // keep them out.
        const Bytes rec = eos_record(PROP_VALUE_CHANGED + (i % 3), ByteWriter().u32(0xD100 + i).u32(i).take());
        stream.insert(stream.end(), rec.begin(), rec.end());
    }
    EXPECT_EQ(parse_events(stream).size(), 200U);
    EXPECT_TRUE(captures_in(stream).empty());
    for (const auto& c : CAPTURE_EVENTS) {
        EXPECT_TRUE(is_capture_event(c.code)) << c.name;
    }
    EXPECT_FALSE(is_capture_event(PROP_VALUE_CHANGED));
    // Pins the table size: adding or removing a capture event has to be matched here.
    EXPECT_EQ(CAPTURE_EVENTS.size(), 12U);
}

TEST(CanonProtocol, OpeningSequenceResponsesAndVendor) {
    ASSERT_EQ(INIT_SEQUENCE.size(), 2U);
    EXPECT_EQ(INIT_SEQUENCE[0].label, "SetRemoteMode(1)");
    // The 16 bytes are length 0x10, container type 1, operation 0x9114, transaction 1 and the
    // single parameter 1, all little-endian. The second command differs in its operation, 0x9115,
    // and in its transaction number.
    EXPECT_EQ(ptp_command(INIT_SEQUENCE[0].code, INIT_SEQUENCE[0].params, 1),
              bytes_of({0x10, 0, 0, 0, 1, 0, 0x14, 0x91, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(INIT_SEQUENCE[1].label, "SetEventMode(1)");
    EXPECT_EQ(ptp_command(INIT_SEQUENCE[1].code, INIT_SEQUENCE[1].params, 2),
              bytes_of({0x10, 0, 0, 0, 1, 0, 0x15, 0x91, 2, 0, 0, 0, 1, 0, 0, 0}));

    // The same code has a name in the generic PTP lookup but not in the Canon one, which prints
    // "?" instead of borrowing the generic meaning. DeviceBusy is known to the Canon lookup.
    const Bytes invalid_handle = test::container(3, 0x2009, 1);
    EXPECT_EQ(response_name(invalid_handle), "0x2009 (?)");
    EXPECT_EQ(ptp::response_name(invalid_handle), "0x2009 (InvalidObjectHandle)");
    EXPECT_EQ(response_name(test::container(3, 0x2019, 1)), "0x2019 (DeviceBusy)");
    EXPECT_TRUE(is_ok(test::container(3, PTP_RESPONSE_OK, 1)));

    EXPECT_TRUE(is_canon(0x04A9));
    EXPECT_FALSE(is_canon(0x054C));
    // 0x104A9 has the same low 16 bits as 0x04A9, so the id must be compared before any narrowing
    // to 16 bits.
    EXPECT_FALSE(is_canon(0x104A9));
}

}  // namespace
}  // namespace framory::tether::canon_eos
