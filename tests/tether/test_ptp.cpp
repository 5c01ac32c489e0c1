/*
 * Checks the PTP codec on byte sequences, with no camera involved: building command containers,
 * then decoding responses, events, strings, object information and device properties. Test helpers
 * assemble the input, and the tables pair it with the exact decoded value. Much of the attention
 * goes to short or inconsistent data, where the decoders differ on purpose: some return defaults,
 * some read what is there, and the property decoder can refuse. The final tests cover the display
 * text and the name tables.
 */
#include "tether/backends/ptp.h"
#include "codec_fixtures.h"

#include <gtest/gtest.h>

namespace framory::tether::ptp {
namespace {

using test::bytes_of;
using test::concat;
using test::container;
using test::object_info_dataset;
using test::ptp_string_bytes;

// The bytes are little-endian: length 16, type 1, code 0x1008, transaction 7, then the parameter
// 0x12. The length counts the 12-byte header too.
TEST(PtpCommand, BuildsTheContainerOfTheExample) {
    EXPECT_EQ(ptp_command(OC_GET_OBJECT_INFO, {0x12}, 7),
              bytes_of({0x10, 0, 0, 0, 0x01, 0x00, 0x08, 0x10, 0x07, 0, 0, 0, 0x12, 0, 0, 0}));
}

// Reads the built command back field by field. Values that are too wide keep their low bits: code
// 0x19116 becomes 0x9116, parameter 0x100000005 becomes 5, and -1 becomes 0xFFFFFFFF.
TEST(PtpCommand, RoundTripsThroughTheContainerLayout) {
    struct Case {
        std::int64_t code;
        std::vector<std::int64_t> params;
        std::int64_t transaction;
    };
    const Case cases[] = {
        {0x1001, {}, 0},
        {OC_DELETE_OBJECT, {0xFFFFC001, 0}, 1},
        {OC_GET_PARTIAL_OBJECT, {0x12, 0x100000, 0x4000000}, 0xFFFFFFFF},
        {0x19116, {-1, 0x1'0000'0005}, -1},  // code, parameters and id reduced to their widths
    };
    for (const auto& c : cases) {
        const Bytes data = ptp_command(c.code, c.params, c.transaction);
        // An assertion rather than an expectation, since the reads below rely on a full header and
        // four bytes for each parameter.
        ASSERT_EQ(data.size(), 12 + 4 * c.params.size());
        ByteReader in(data);
        EXPECT_EQ(in.u32(), data.size());
        EXPECT_EQ(in.u16(), CONTAINER_COMMAND);
        EXPECT_EQ(in.u16(), static_cast<std::uint16_t>(c.code));
        EXPECT_EQ(in.u32(), static_cast<std::uint32_t>(c.transaction));
        for (auto p : c.params) {
            EXPECT_EQ(in.u32(), static_cast<std::uint32_t>(p));
        }
    }
    EXPECT_EQ(ptp_command(0x1001).size(), 12U);
    // Byte 12 is the first one after the header, where the parameters begin.
    EXPECT_EQ(ptp_command(0x1001, {-1})[12], 0xFF);
}

// The code sits in bytes 6 and 7, so eight bytes are enough and the transaction may be missing.
// Anything shorter gives code 0, which is not OK. Names are printed with the code in lower-case
// hex, and "(?)" marks a code without a known name.
TEST(PtpResponse, CodesNamesAndOk) {
    struct Case {
        Bytes data;
        std::uint16_t code;
        bool ok;
        std::string name;
    };
    const Case cases[] = {
        {{}, 0, false, "0x0000 (?)"},
        {bytes_of({12, 0, 0, 0, 3, 0, 0x01}), 0, false, "0x0000 (?)"},  // 7 bytes
        {bytes_of({8, 0, 0, 0, 3, 0, 0x01, 0x20}), 0x2001, true, "0x2001 (OK)"},
        {container(3, 0x2001, 5), 0x2001, true, "0x2001 (OK)"},
        {container(3, 0x2019, 5, {1}), 0x2019, false, "0x2019 (DeviceBusy)"},
        {container(3, 0x2009, 5), 0x2009, false, "0x2009 (InvalidObjectHandle)"},
        {container(3, 0x201D, 5), 0x201D, false, "0x201d (InvalidParameter)"},
        {container(3, 0xA001, 5), 0xA001, false, "0xa001 (?)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(response_code(c.data), c.code) << c.name;
        EXPECT_EQ(is_ok(c.data), c.ok) << c.name;
        EXPECT_EQ(response_name(c.data), c.name);
    }
}

// An event without a known name is shown as its code, padded to four hex digits. A wider code is
// not cut, so 0x12345 keeps its five digits.
TEST(PtpEvent, NamesAndObjectEvents) {
    EXPECT_EQ(event_name(0x4002), "ObjectAdded");
    EXPECT_EQ(event_name(0x400D), "CaptureComplete");
    EXPECT_EQ(event_name(0xC203), "0xc203");
    EXPECT_EQ(event_name(0x12), "0x0012");
    EXPECT_EQ(event_name(0x12345), "0x12345");
    EXPECT_TRUE(is_object_event(0x4002));
    EXPECT_TRUE(is_object_event(0x4009));
    EXPECT_FALSE(is_object_event(0x400D));
}

// Parameters are the whole 4-byte groups after the 12-byte header. Left-over bytes are dropped: 14
// bytes give no parameter, and three extra bytes after the first parameter change nothing. Below
// eight bytes the result is an empty event. The type field isn't checked either, as the last row
// with type 9 shows.
TEST(PtpEvent, DecodesContainersAndIgnoresTheirLengthField) {
    struct Case {
        Bytes data;
        Event event;
    };
    const Case cases[] = {
        {{}, {}},
        {bytes_of({1, 2, 3, 4, 5, 6, 7}), {}},
        {bytes_of({0x0C, 0, 0, 0, 4, 0, 0x02, 0x40}), {0x4002, {}}},  // 8 bytes: code only
        {concat({container(4, 0x4002, 1), bytes_of({0xAA, 0xBB})}), {0x4002, {}}},  // 14 bytes
        {container(4, 0x4002, 9, {0x12}), {0x4002, {0x12}}},
        {container(4, 0x4006, 9, {0x5007, 2, 3}), {0x4006, {0x5007, 2, 3}}},
        {concat({container(4, 0x4009, 9, {0xFFFFC001}), bytes_of({1, 2, 3})}), {0x4009, {0xFFFFC001}}},
        // A lying length field: the parameters present are what counts.
        {concat({bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0x02, 0x40, 0, 0, 0, 0}), bytes_of({5, 0, 0, 0})}),
         {0x4002, {5}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_event(c.data), c.event) << c.data.size();
    }
    // The handle is the first parameter, or 0 when the event has none, so callers needn't check
    // the list first.
    EXPECT_EQ(decode_event(container(4, 0x4002, 1)).handle(), 0U);
    EXPECT_EQ(decode_event(container(4, 0x4002, 1, {0x44, 0x55})).handle(), 0x44U);
    EXPECT_EQ(decode_event(container(4, 0x4002, 1)).name(), "ObjectAdded");
}

// A string is one count byte followed by that many UTF-16 units, the closing NUL included. The
// next offset is therefore offset + 1 + 2 * count: "DSC00001.JPG" has 12 characters and a NUL, so
// 1 + 26 = 27. An offset at or past the end is returned unchanged with empty text.
TEST(PtpString, ReadsCountedUtf16) {
    struct Case {
        Bytes data;
        std::size_t offset;
        std::string text;
        std::size_t next;
    };
    // Half a unit at the end of the data becomes the replacement character U+FFFD. The expected
    // text with a NUL inside is built with an explicit length, because a plain literal would stop
    // at that NUL.
    const Case cases[] = {
        {bytes_of({5}), 1, "", 1},                       // offset at the end
        {bytes_of({5}), 9, "", 9},                       // past the end
        {bytes_of({0, 'x'}), 0, "", 1},                  // count 0 is the empty string
        {ptp_string_bytes(u"DSC00001.JPG"), 0, "DSC00001.JPG", 27},
        {concat({bytes_of({9}), ptp_string_bytes(u"\u00c9t\u00e9")}), 1, "\xC3\x89t\xC3\xA9", 10},
        // Cut short: what is there is read, the next offset still follows the count.
        {bytes_of({13, 'A', 0, 'B', 0}), 0, "AB", 27},
        {bytes_of({13, 'A', 0, 'B'}), 0, "A\xEF\xBF\xBD", 27},
        // Every trailing NUL goes; a NUL inside stays.
        {bytes_of({4, 'A', 0, 0, 0, 'B', 0, 0, 0}), 0, std::string("A\0B", 3), 9},
        {bytes_of({3, 0, 0, 0, 0, 0, 0}), 0, "", 7},
    };
    for (const auto& c : cases) {
        const PtpString s = ptp_string(c.data, c.offset);
        EXPECT_EQ(s.text, c.text) << c.data.size();
        EXPECT_EQ(s.next, c.next) << c.data.size();
    }
}

// Encodes known fields with the fixture and expects the decoder to return them. The rows include
// the largest 32-bit size, an empty name, and a camera symbol that needs two UTF-16 units. The
// handle isn't part of the dataset; the caller passes it in.
TEST(PtpObjectInfo, RoundTripsTheDataset) {
    const test::ObjectInfoFields cases[] = {
        {0x00010001, 0x3801, 6'123'456, 0x1000'0001, u"DSC00001.JPG"},
        {0x00020001, 0xB103, 0xFFFFFFFF, 0, u"IMG_0001.CR3"},
        {0x00010001, 0x3001, 0, 0, u"100MSDCF"},
        {0, 0x300D, 1, 0xFFFFFFFF, u"C\u00e4pture \U0001F4F7.mov"},
        {7, 0x3000, 42, 3, u""},
    };
    for (const auto& f : cases) {
        const ObjectInfo info = decode_object_info(object_info_dataset(f), 0x55);
        EXPECT_EQ(info.handle, 0x55U);
        EXPECT_EQ(info.storage, f.storage);
        EXPECT_EQ(info.format, f.format);
        EXPECT_EQ(info.size, f.size);
        EXPECT_EQ(info.parent, f.parent);
        // Views the name's units as raw bytes, which match UTF-16LE only on a little-endian host.
        // Each unit is two bytes, hence the doubled length.
        EXPECT_EQ(info.name, decode_utf16le(ByteView(reinterpret_cast<const std::uint8_t*>(f.name.data()),
                                                       f.name.size() * 2)));
    }
    const ObjectInfo dsc = decode_object_info(object_info_dataset({.name = u"DSC00001.JPG"}));
    EXPECT_EQ(dsc.name, "DSC00001.JPG");
    EXPECT_EQ(dsc.handle, 0U);
    // Whether an object is a folder is decided by its format code 0x3001, not by its name.
    EXPECT_TRUE(decode_object_info(object_info_dataset({.format = 0x3001, .name = u"DCIM"})).is_folder());
}

// The fixed fields take 52 bytes and the name follows. With 51 bytes nothing but the handle is
// kept, even though the size field would be readable. With exactly 52 the fields are read and the
// name is empty.
TEST(PtpObjectInfo, ShortDatasetsKeepOnlyTheHandle) {
    const Bytes full = object_info_dataset({.size = 99, .name = u"DSC00001.JPG"});
    const ObjectInfo short_one = decode_object_info(ByteView(full).first(51), 0x77);
    EXPECT_EQ(short_one, (ObjectInfo{.handle = 0x77}));
    const ObjectInfo no_name = decode_object_info(ByteView(full).first(52), 0x77);
    EXPECT_EQ(no_name.size, 99U);
    EXPECT_EQ(no_name.name, "");
    EXPECT_EQ(decode_object_info({}, 3), (ObjectInfo{.handle = 3}));
}

// The extension is the last one in the name, lower-cased and with its dot, so "IMG_0001.CR2.jpg"
// is not raw.
TEST(PtpObjectInfo, ExtensionRawAndMovie) {
    struct Case {
        std::string name;
        std::string extension;
        bool raw;
        bool movie;
    };
    const Case cases[] = {
        {"DSC00001.JPG", ".jpg", false, false},
        {"DSC00001.ARW", ".arw", true, false},
        {"IMG_0001.CR3", ".cr3", true, false},
        {"GOPR0001.GPR", ".gpr", true, false},
        {"C0001.MP4", ".mp4", false, true},
        {"clip.MOV", ".mov", false, true},
        {"00001.MTS", ".mts", false, true},
        {"archive.tar.NEF", ".nef", true, false},
        {"IMG_0001.RAW", ".raw", false, false},   // not in this codec's list
        {"IMG_0001.CR2.jpg", ".jpg", false, false},
        {"NOEXT", "", false, false},
        {".arw", "", false, false},               // a leading dot starts no extension
        {"..arw", "", false, false},
        {"..x.arw", ".arw", true, false},
        {"name.", ".", false, false},
        {"DCIM.100/FILE", "", false, false},
        {"", "", false, false},
    };
    for (const auto& c : cases) {
        // Only the name is set, which shows that the three answers don't depend on the format
        // code.
        ObjectInfo info;
        info.name = c.name;
        EXPECT_EQ(info.extension(), c.extension) << c.name;
        EXPECT_EQ(info.is_raw(), c.raw) << c.name;
        EXPECT_EQ(info.is_movie(), c.movie) << c.name;
    }
}

// A DevicePropDesc as a camera sends it.
Bytes prop_desc(std::uint16_t code, std::uint16_t datatype, std::uint8_t get_set, const Bytes& values_and_form) {
    // These five bytes come first in every description. The caller supplies the rest: default
    // value, current value, form flag and the data of that form.
    return concat({ByteWriter().u16(code).u16(datatype).u8(get_set).take(), values_and_form});
}

// After the header come the default value, which is skipped, and the current one. Then a form flag
// follows: 2 brings a 16-bit count and that many choices, while 1 is a range and yields no
// choices. In the "uint8 enum" row 100 is the default, 75 the current value, 2 the form and 3 the
// count, followed by 25, 50 and 100.
TEST(PtpDeviceProperty, DecodesEveryDatatypeAndForm) {
    struct Case {
        const char* what;
        Bytes data;
        DeviceProperty expected;
    };
    // Signed datatypes come back as std::int64_t and unsigned ones as std::uint64_t, whatever
    // their width on the wire, so the expected values have to spell out the type. Sign extension
    // matters for the narrow ones: 0xFD is -3 and 0xFC18 is -1000. After an unknown form flag the
    // remaining bytes are ignored.
    const Case cases[] = {
        {"int8 none", prop_desc(0x5010, 0x0001, 1, bytes_of({0x00, 0xFD, 0})), {0x5010, true, std::int64_t{-3}, {}}},
        {"uint8 enum", prop_desc(0x5001, 0x0002, 0, bytes_of({100, 75, 2, 3, 0, 25, 50, 100})),
         {0x5001, false, std::uint64_t{75}, {std::uint64_t{25}, std::uint64_t{50}, std::uint64_t{100}}}},
        {"int16 enum", prop_desc(0x5010, 0x0003, 1, bytes_of({0, 0, 0x18, 0xFC, 2, 2, 0, 0x18, 0xFC, 0xE8, 0x03})),
         {0x5010, true, std::int64_t{-1000}, {std::int64_t{-1000}, std::int64_t{1000}}}},
        {"uint16 enum of three", prop_desc(0x5007, 0x0004, 1, bytes_of({0x18, 1, 0x18, 1, 2, 3, 0, 0x18, 1, 0x90, 1, 0x4C, 4})),
         {0x5007, true, std::uint64_t{280}, {std::uint64_t{280}, std::uint64_t{400}, std::uint64_t{1100}}}},
        {"uint16 range", prop_desc(0x5007, 0x0004, 1, bytes_of({0x18, 1, 0x90, 1, 1, 0x18, 1, 0x4C, 4, 10, 0})),
         {0x5007, true, std::uint64_t{400}, {}}},
        {"int32 none", prop_desc(0x500D, 0x0005, 0, bytes_of({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0})),
         {0x500D, false, std::int64_t{-1}, {}}},
        {"uint32 none", prop_desc(0x500D, 0x0006, 1, bytes_of({0, 0, 0, 0, 0x0A, 0, 1, 0, 0})),
         {0x500D, true, std::uint64_t{0x1000A}, {}}},
        {"int64 none", prop_desc(0xD000, 0x0007, 1, concat({Bytes(8, 0), Bytes(8, 0xFF), bytes_of({0})})),
         {0xD000, true, std::int64_t{-1}, {}}},
        {"uint64 none", prop_desc(0xD000, 0x0008, 1, concat({Bytes(8, 0), Bytes(8, 0xFF), bytes_of({0})})),
         {0xD000, true, std::uint64_t{0xFFFFFFFFFFFFFFFFULL}, {}}},
        {"string enum",
         prop_desc(0x5003, 0xFFFF, 1, concat({ptp_string_bytes(u"6000x4000"), ptp_string_bytes(u"3008x2000"),
                                              bytes_of({2, 2, 0}), ptp_string_bytes(u"6000x4000"),
                                              ptp_string_bytes(u"3008x2000")})),
         {0x5003, true, std::string("3008x2000"), {std::string("6000x4000"), std::string("3008x2000")}}},
        // A count of 0 is the empty text and the next field follows at once.
        {"empty strings", prop_desc(0x5003, 0xFFFF, 1, bytes_of({0, 0, 2, 1, 0, 0})),
         {0x5003, true, std::string(), {std::string()}}},
        // The value is the first count - 1 units: a missing NUL loses the last character.
        {"string without NUL", prop_desc(0x5003, 0xFFFF, 0, bytes_of({0, 2, 'A', 0, 'B', 0, 0})),
         {0x5003, false, std::string("A"), {}}},
        {"unknown form", prop_desc(0x5005, 0x0004, 1, bytes_of({2, 0, 4, 0, 7, 1, 0})), {0x5005, true, std::uint64_t{4}, {}}},
    };
    for (const auto& c : cases) {
        const auto prop = decode_device_property(c.data);
        // Stops here on a failed decode, because the next line dereferences the result.
        ASSERT_TRUE(prop.has_value()) << c.what;
        EXPECT_EQ(*prop, c.expected) << c.what;
    }
}

TEST(PtpDeviceProperty, RejectsWhatCannotBeDecoded) {
    // The smallest complete description for a 16-bit value: five header bytes, two values of two
    // bytes and the form flag, ten bytes in all.
    const Bytes valid = prop_desc(0x5001, 0x0004, 1, bytes_of({100, 0, 75, 0, 0}));
    ASSERT_TRUE(decode_device_property(valid));
    // Every cut before the form flag loses a byte that must be present.
    for (std::size_t n = 0; n < valid.size(); ++n) {
        EXPECT_FALSE(decode_device_property(ByteView(valid).first(n))) << n;
    }
    struct Case {
        const char* what;
        Bytes data;
    };
    // The rows with an unsupported datatype carry 40 spare bytes, so a lack of data can't be the
    // reason for the refusal. Strings are strict: a count that runs past the end fails the whole
    // description, also inside an enumeration.
    const Case cases[] = {
        {"datatype 0x000A", prop_desc(0x5001, 0x000A, 1, Bytes(40, 0))},
        {"datatype 0x4004 (array)", prop_desc(0x5001, 0x4004, 1, Bytes(40, 0))},
        {"datatype 0x0000", prop_desc(0x5001, 0x0000, 1, Bytes(40, 0))},
        {"string without count byte for the current value", prop_desc(0x5003, 0xFFFF, 1, bytes_of({0}))},
        {"string count past the end", prop_desc(0x5003, 0xFFFF, 1, bytes_of({0, 200, 'A', 0}))},
        {"enumeration of strings cut short", prop_desc(0x5003, 0xFFFF, 1, bytes_of({0, 0, 2, 3, 0, 0}))},
        {"enumeration of 65535 strings, none present", prop_desc(0x5003, 0xFFFF, 1, bytes_of({0, 0, 2, 0xFF, 0xFF}))},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_device_property(c.data)) << c.what;
    }
}

// Once the form flag has been read, missing bytes of an integer count as zero instead of failing,
// unlike strings.
TEST(PtpDeviceProperty, IntegersCutShortAreReadFromTheBytesPresent) {
    // Enumeration of three uint16 values, of which one and a half are there.
    const auto cut = decode_device_property(prop_desc(0x5007, 0x0004, 1, bytes_of({0, 0, 0x18, 1, 2, 3, 0, 0x18, 1, 0x90})));
    ASSERT_TRUE(cut);
    // Of the second value only the low byte 0x90 is present, so it reads as 0x90 rather than
    // 0x190. The third has no bytes and reads as 0. The list still has the announced three
    // entries.
    EXPECT_EQ(cut->choices, (std::vector<PropertyValue>{std::uint64_t{280}, std::uint64_t{0x90}, std::uint64_t{0}}));
    // The count itself cut to one byte.
    const auto short_count = decode_device_property(prop_desc(0x5007, 0x0002, 1, bytes_of({0, 0, 2, 2})));
    ASSERT_TRUE(short_count);
    // The single byte present is the low half of the count, so 2 is still read as 2, and both
    // choices are filled in as zeros.
    EXPECT_EQ(short_count->choices.size(), 2U);
    // The largest count with nothing behind it stays bounded: 65535 zero values.
    const auto huge = decode_device_property(prop_desc(0x5007, 0x0008, 1, concat({Bytes(16, 0), bytes_of({2, 0xFF, 0xFF})})));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->choices.size(), 65535U);
}

// Property 0x5007 holds the aperture in hundredths: 280 gives "f/2.8", and trailing zeros go, so
// 400 gives "f/4". A text value is passed through even for that code. Other numbers are printed as
// they are, and the largest unsigned value must not turn negative.
TEST(PtpDeviceProperty, DisplayValues) {
    struct Case {
        std::uint32_t code;
        PropertyValue value;
        std::string text;
    };
    const Case cases[] = {
        {0x5007, std::uint64_t{280}, "f/2.8"},
        {0x5007, std::uint64_t{400}, "f/4"},
        {0x5007, std::uint64_t{1100}, "f/11"},
        {0x5007, std::uint64_t{0}, "f/0"},
        {0x5007, std::int64_t{-350}, "f/-3.5"},
        {0x5007, std::string("F2.8"), "F2.8"},
        {0x500F, std::uint64_t{6400}, "6400"},
        {0x5010, std::int64_t{-1000}, "-1000"},
        {0x5001, std::uint64_t{0xFFFFFFFFFFFFFFFFULL}, "18446744073709551615"},
        {0x5003, std::string("6000x4000"), "6000x4000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_property_value(c.code, c.value), c.text);
    }
}

TEST(PtpTables, PropertyOrderAndLists) {
    // Asserted first because the lines below use front() and index 4. The order of the table is
    // part of what is checked.
    ASSERT_EQ(PROPERTY_NAMES.size(), 11U);
    EXPECT_EQ(PROPERTY_NAMES.front().code, 0x5001U);
    EXPECT_EQ(PROPERTY_NAMES[4].name, "Aperture");
    // The standard's codes: 0x500A is the focus mode, 0x501C the focus metering mode.
    EXPECT_EQ(lookup_name(PROPERTY_NAMES, 0x500A), "Focus mode");
    EXPECT_EQ(lookup_name(PROPERTY_NAMES, 0x501C), "Focus metering mode");
    EXPECT_EQ(lookup_name(RESPONSE_NAMES, 0x2019), "DeviceBusy");
    // A code missing from the table gives no value, which lets the caller choose its own fallback
    // text.
    EXPECT_EQ(lookup_name(RESPONSE_NAMES, 0x2004), std::nullopt);
}

}  // namespace
}  // namespace framory::tether::ptp
