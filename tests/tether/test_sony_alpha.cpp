/*
 * Checks how Sony property blobs are read and how control calls are built, with no camera
 * involved. Records from sony_record are joined by sony_blob and then read by parse_device_props,
 * which maps properties to current values, or by objects_waiting, which gives the number of frames
 * ready to read. Records vary in length, so a wrong size for one misplaces those behind it; some
 * tests put ObjectInMemory last to expose that. The protocol tests compare codes, parameters and
 * bytes with literals and check the order of the steps.
 */
#include "tether/backends/sony_alpha.h"
#include "codec_fixtures.h"

#include <gtest/gtest.h>

namespace framory::tether::sony_alpha {
namespace {

using test::bytes_of;
using test::concat;
using test::sony_blob;
using test::sony_record;
using test::SonyProp;

// Builds the property at its usual width: datatype 4 is an unsigned 16-bit value, hence two bytes.
Bytes in_memory(std::uint64_t value) { return sony_record({DPC_OBJECT_IN_MEMORY, 4, 2, value}); }

// About three dozen properties of every width and form, as a body packs them.
std::vector<Bytes> typical_records() {
    std::vector<Bytes> out;
    for (std::uint16_t i = 0; i < 36; ++i) {
        const std::uint16_t type = static_cast<std::uint16_t>(1 + i % 8);
        // Datatypes come in signed and unsigned pairs of equal width: 1 and 2 take one byte, 3 and
        // 4 two, 5 and 6 four, 7 and 8 eight. For i = 5 the type is 6 and the width 1 << 2 = 4.
        const std::size_t width = std::size_t{1} << ((type - 1) / 2);
        const std::uint8_t form = static_cast<std::uint8_t>(i % 3);
        std::vector<std::uint64_t> values;
        if (form == 1) {
            // A range carries exactly three values: minimum, maximum and step.
            values = {0, 100, 1};
        } else if (form == 2) {
            // The length varies from 0 to 6. At i = 14 it is 14 % 7 = 0, so an enumeration with no
            // entries is walked too.
            values.assign(i % 7, i);
        }
        out.push_back(sony_record({static_cast<std::uint16_t>(0x5000 + i), type, width, i, form, values}));
    }
    return out;
}

TEST(SonyBlob, ObjectsWaitingFromObjectInMemory) {
    struct Case {
        const char* what;
        Bytes blob;
        std::uint64_t waiting;
    };
    // One more record follows the count, so the value has to be found in the middle of a walk and
    // not at the very end.
    std::vector<Bytes> with_count = typical_records();
    with_count.push_back(in_memory(0x8006));
    with_count.push_back(sony_record({0xD2C1, 2, 1, 1}));
    // Bit 15 is the ready flag and the other bits are the count: 0x8006 gives 6, while 0x0005
    // gives 0 because the flag is clear. In the 32-bit case just that bit is removed, so 0x18003
    // gives 0x10003.
    const Case cases[] = {
        {"no blob", {}, 0},
        {"7 bytes", bytes_of({1, 0, 0, 0, 0, 0, 0}), 0},
        {"header only", sony_blob({}), 0},
        {"no ObjectInMemory", sony_blob(typical_records()), 0},
        {"0x8006 near the end of a typical blob", sony_blob(with_count), 6},
        {"0x8000", sony_blob({in_memory(0x8000)}), 0},
        {"0x8001", sony_blob({in_memory(0x8001)}), 1},
        {"0x0005, ready flag clear", sony_blob({in_memory(0x0005)}), 0},
        {"0xFFFF", sony_blob({in_memory(0xFFFF)}), 0x7FFF},
        {"a later record replaces an earlier one", sony_blob({in_memory(0x8002), in_memory(0x8005)}), 5},
        {"32-bit ObjectInMemory", sony_blob({sony_record({DPC_OBJECT_IN_MEMORY, 6, 4, 0x18003})}), 0x10003},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(objects_waiting(c.blob), c.waiting) << c.what;
    }
    // Keeps the sample blob long enough for the walk to mean something.
    EXPECT_GT(sony_blob(with_count).size(), 400U);
}

TEST(SonyBlob, WalkStopsAtWhatItCannotRead) {
    // Stands first in the blobs below, to show that values read before the bad spot are kept.
    const Bytes before = sony_record({0x5007, 4, 2, 280, 2, {280, 400}});
    // An unknown datatype has an unknown width, so the next record can't be located and the walk
    // has to end there.
    const Bytes unknown_type = concat({bytes_of({0x03, 0xD0, 0xFF, 0xFF, 1, 1}), Bytes(6, 0)});
    struct Case {
        const char* what;
        Bytes blob;
        std::map<std::uint16_t, std::uint64_t> props;
    };
    // A value counts once all its bytes are there, even if the form after it is missing or
    // damaged; that is why 0xD215 and 0x5001 appear in some results although the walk stops in
    // their records. With one byte of a two-byte value the property is left out. The last case
    // shows that the bytes present set the limit, not the count in the header.
    const Case cases[] = {
        {"datatype 0xFFFF before ObjectInMemory", sony_blob({before, unknown_type, in_memory(0x8003)}), {{0x5007, 280}}},
        {"current value cut off", concat({sony_blob({before}), bytes_of({0x15, 0xD2, 4, 0, 1, 1, 0, 0, 0x03})}), {{0x5007, 280}}},
        {"no form flag after the last value", concat({sony_blob({before}), bytes_of({0x15, 0xD2, 4, 0, 1, 1, 0, 0, 3, 0x80})}),
         {{0x5007, 280}, {0xD215, 0x8003}}},
        {"unknown form flag", sony_blob({before, sony_record({0x5001, 2, 1, 7, 5}), in_memory(0x8001)}), {{0x5007, 280}, {0x5001, 7}}},
        {"enumeration count cut short",
         concat({sony_blob({before}), bytes_of({0x01, 0x50, 2, 0, 1, 1, 0, 9, 2, 3})}), {{0x5007, 280}, {0x5001, 9}}},
        {"enumeration running past the end", concat({sony_blob({before}), bytes_of({0x01, 0x50, 2, 0, 1, 1, 0, 9, 2, 0xFF, 0xFF})}),
         {{0x5007, 280}, {0x5001, 9}}},
        {"fewer than 6 bytes of a record", concat({sony_blob({before}), bytes_of({0x15, 0xD2, 4, 0, 1})}), {{0x5007, 280}}},
        {"a count of properties that lies", concat({bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), before}), {{0x5007, 280}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_device_props(c.blob), c.props) << c.what;
    }
}

TEST(SonyBlob, RecordSizesOfEachForm) {
    // Followed by ObjectInMemory, so a wrong size shows as a missing or wrong count.
    const Bytes range = sony_record({0x5010, 4, 2, 3, 1, {0, 6, 1}});
    const Bytes enumeration = sony_record({0x5005, 4, 2, 2, 2, {2, 4, 6}});
    // Six bytes of head, two values of two bytes, the form flag and three range values: 6 + 4 + 1
    // + 6 = 17. The enumeration also has a two-byte count, which makes 19.
    EXPECT_EQ(range.size(), 17U);
    EXPECT_EQ(enumeration.size(), 19U);
    EXPECT_EQ(objects_waiting(sony_blob({range, enumeration, in_memory(0x8004)})), 4U);

    const Bytes wide = sony_record({0xD000, 10, 16, 0, 1, {1, 2, 3}});  // 128-bit range
    // The five wide values are the default, the current value, the minimum, the maximum and the
    // step.
    EXPECT_EQ(wide.size(), 6U + 16 * 5 + 1);
    const auto props = parse_device_props(sony_blob({wide, in_memory(0x8002)}));
    EXPECT_EQ(props.at(0xD000), 0U);
    EXPECT_EQ(objects_waiting(sony_blob({wide, in_memory(0x8002)})), 2U);

    // The current value is little-endian with its top byte set to 1, far above 64 bits, so it is
    // expected to come back as the largest 64-bit number and not as its low half, which is 0. The
    // last byte is the form flag.
    Bytes huge = concat({bytes_of({0x00, 0xD0, 9, 0, 1, 1}), Bytes(16, 0), Bytes(15, 0), bytes_of({1, 0})});
    EXPECT_EQ(parse_device_props(sony_blob({huge})).at(0xD000), std::numeric_limits<std::uint64_t>::max());
}

TEST(SonyBlob, CountsFollowTheCameraBuffer) {
    // Polls while three frames are shot and then read one at a time from the head handle.
    const std::uint64_t in_memory_values[] = {0x0000, 0x8000, 0x8001, 0x8003, 0x8003, 0x8002, 0x8001, 0x8000};
    const std::uint64_t expected[] = {0, 0, 1, 3, 3, 2, 1, 0};
    std::vector<Bytes> records = typical_records();
    for (std::size_t i = 0; i < std::size(in_memory_values); ++i) {
        // Inserting before the last two records makes the new one third from the end, which is
        // where the erase below finds it again.
        records.insert(records.end() - 2, in_memory(in_memory_values[i]));
        EXPECT_EQ(objects_waiting(sony_blob(records)), expected[i]) << i;
        records.erase(records.end() - 3);
    }
}

TEST(SonyProtocol, ReleaseCallsCarryTheValueAsData) {
    // The property travels as the sole parameter and the value as little-endian data, two bytes
    // wide unless a width is given. With width 4, 0x1234 becomes 34 12 00 00.
    EXPECT_EQ(set_control_device_b(DPC_CAPTURE, 2), (ControlCall{0x9207, {0xD2C2}, bytes_of({2, 0})}));
    EXPECT_EQ(set_control_device_b(DPC_AUTO_FOCUS, 1, 1).data, bytes_of({1}));
    EXPECT_EQ(set_control_device_b(0xD2C8, 0x1234, 4).data, bytes_of({0x34, 0x12, 0, 0}));

    // Value 2 presses and 1 releases. The shutter is pressed and released while autofocus is held,
    // so the property order reads the same in both directions.
    const std::vector<Bytes> expected_data = {bytes_of({2, 0}), bytes_of({2, 0}), bytes_of({1, 0}), bytes_of({1, 0})};
    const std::vector<std::uint16_t> expected_props = {0xD2C1, 0xD2C2, 0xD2C2, 0xD2C1};
    double dwell = 0;
    for (std::size_t i = 0; i < RELEASE_SEQUENCE.size(); ++i) {
        const auto& step = RELEASE_SEQUENCE[i];
        const ControlCall call = set_control_device_b(step.property, step.value);
        EXPECT_EQ(call.code, OC_SONY_SET_CONTROL_DEVICE_B);
        EXPECT_EQ(call.params, std::vector<std::int64_t>{expected_props[i]}) << step.label;
        EXPECT_EQ(call.data, expected_data[i]) << step.label;
        dwell += step.dwell_seconds;
    }
    EXPECT_DOUBLE_EQ(dwell, 1.1);
    EXPECT_EQ(RELEASE_SEQUENCE.front().label, "AutoFocus down");
    EXPECT_EQ(RELEASE_SEQUENCE.back().label, "AutoFocus up");
}

TEST(SonyProtocol, OpeningExchangeAndHeadObject) {
    const char* labels[] = {"SDIOConnect(1)", "SDIOConnect(2)", "SDIOGetExtDeviceInfo", "SDIOConnect(3)"};
    const std::vector<std::vector<std::int64_t>> params = {{1, 0, 0}, {2, 0, 0}, {200}, {3, 0, 0}};
    ASSERT_EQ(INIT_SEQUENCE.size(), 4U);
    for (std::size_t i = 0; i < INIT_SEQUENCE.size(); ++i) {
        EXPECT_EQ(INIT_SEQUENCE[i].label, labels[i]);
        EXPECT_EQ(std::vector<std::int64_t>(INIT_SEQUENCE[i].params.begin(), INIT_SEQUENCE[i].params.end()), params[i]);
    }
    // Little-endian command container: length 16, type 1, code 0x9202, transaction 3 and then the
    // parameter 200. The length covers the 12-byte header and one four-byte parameter.
    EXPECT_EQ(ptp::ptp_command(INIT_SEQUENCE[2].code, INIT_SEQUENCE[2].params, 3),
              bytes_of({0x10, 0, 0, 0, 1, 0, 0x02, 0x92, 3, 0, 0, 0, 200, 0, 0, 0}));

    // The dataset itself holds no handle, so the decoder fills in the fixed one for the head
    // object.
    const ptp::ObjectInfo head = decode_object_info(test::object_info_dataset({.format = 0x3801, .size = 123, .name = u"DSC00001.JPG"}));
    EXPECT_EQ(head.handle, OBJECT_HANDLE);
    EXPECT_EQ(head.name, "DSC00001.JPG");
    EXPECT_EQ(head.size, 123U);
    EXPECT_FALSE(head.is_raw());
    EXPECT_TRUE(decode_object_info(test::object_info_dataset({.name = u"DSC00002.ARW"})).is_raw());
    // Three bytes are too short for a dataset; the result has the handle and otherwise default
    // fields, and nothing is thrown.
    EXPECT_EQ(decode_object_info(bytes_of({1, 2, 3})), (ptp::ObjectInfo{.handle = 0xFFFFC001}));

    EXPECT_TRUE(is_ok(test::container(3, 0x2001, 4)));
    EXPECT_EQ(response_name(test::container(3, 0x2019, 4)), "0x2019 (DeviceBusy)");
    EXPECT_TRUE(is_sony(0x054C));
    EXPECT_FALSE(is_sony(0x04A9));
}

}  // namespace
}  // namespace framory::tether::sony_alpha
