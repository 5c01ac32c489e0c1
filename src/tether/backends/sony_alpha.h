// Sony Alpha PC Remote vendor extension of PTP: the opening exchange, the all-properties blob,
// the object queue behind one fixed handle and the shutter release. Pure byte handling;
// nothing here throws on what a camera sends.
#pragma once

#include "tether/backends/byte_io.h"
#include "tether/backends/ptp.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace framory::tether::sony_alpha {

inline constexpr std::uint16_t SONY_VENDOR_ID = 0x054C;
constexpr bool is_sony(std::int64_t vendor_id) { return vendor_id == SONY_VENDOR_ID; }

inline constexpr std::uint16_t OC_SONY_SDIO_CONNECT = 0x9201;              // step, 0, 0
inline constexpr std::uint16_t OC_SONY_SDIO_GET_EXT_DEVICE_INFO = 0x9202;  // EXT_DEVICE_INFO_VERSION
inline constexpr std::uint16_t OC_SONY_SET_CONTROL_DEVICE_B = 0x9207;      // property; data: value
inline constexpr std::uint16_t OC_SONY_GET_ALL_DEVICE_PROP_DATA = 0x9209;  // none; data: property blob
inline constexpr std::int64_t EXT_DEVICE_INFO_VERSION = 200;

// The head of the camera's buffer: every waiting object is read through this one handle.
inline constexpr std::uint32_t OBJECT_HANDLE = 0xFFFFC001;
inline constexpr std::uint16_t DPC_OBJECT_IN_MEMORY = 0xD215;
inline constexpr std::uint64_t OBJECT_READY_FLAG = 0x8000;
inline constexpr std::uint16_t DPC_AUTO_FOCUS = 0xD2C1;
inline constexpr std::uint16_t DPC_CAPTURE = 0xD2C2;
inline constexpr std::uint16_t EC_SONY_OBJECT_ADDED = 0xC201;
inline constexpr std::uint16_t EC_SONY_OBJECT_REMOVED = 0xC202;
inline constexpr std::uint16_t EC_SONY_PROPERTY_CHANGED = 0xC203;

// A control is pressed by setting it to 2 and released by setting it to 1.
inline constexpr std::int64_t CONTROL_DOWN = 2;
inline constexpr std::int64_t CONTROL_UP = 1;

using ptp::CommandStep;

namespace detail {
inline constexpr std::int64_t CONNECT_1[] = {1, 0, 0};
inline constexpr std::int64_t CONNECT_2[] = {2, 0, 0};
inline constexpr std::int64_t CONNECT_3[] = {3, 0, 0};
inline constexpr std::int64_t EXT_INFO[] = {EXT_DEVICE_INFO_VERSION};
}  // namespace detail

// The PC Remote opening exchange, each step sent after the previous one answered OK.
inline constexpr std::array<CommandStep, 4> INIT_SEQUENCE{{
    {"SDIOConnect(1)", OC_SONY_SDIO_CONNECT, detail::CONNECT_1},
    {"SDIOConnect(2)", OC_SONY_SDIO_CONNECT, detail::CONNECT_2},
    {"SDIOGetExtDeviceInfo", OC_SONY_SDIO_GET_EXT_DEVICE_INFO, detail::EXT_INFO},
    {"SDIOConnect(3)", OC_SONY_SDIO_CONNECT, detail::CONNECT_3},
}};

// One step of the shutter release: set a control, then wait `dwell_seconds` after it
// answered OK before the next step.
struct ReleaseStep {
    std::string_view label;
    std::uint16_t property;
    std::int64_t value;
    double dwell_seconds;
};

inline constexpr std::array<ReleaseStep, 4> RELEASE_SEQUENCE{{
    {"AutoFocus down", DPC_AUTO_FOCUS, CONTROL_DOWN, 0.5},
    {"Capture down", DPC_CAPTURE, CONTROL_DOWN, 0.4},
    {"Capture up", DPC_CAPTURE, CONTROL_UP, 0.2},
    {"AutoFocus up", DPC_AUTO_FOCUS, CONTROL_UP, 0.0},
}};

// One SetControlDeviceB call: operation, parameters and the data phase sent with it.
struct ControlCall {
    std::uint16_t code = OC_SONY_SET_CONTROL_DEVICE_B;
    std::vector<std::int64_t> params;
    Bytes data;

    friend bool operator==(const ControlCall&, const ControlCall&) = default;
};

using ptp::is_ok;
using ptp::response_name;

// Property code to current value of every property read before the walk of the blob stopped.
// Values are read unsigned whatever the datatype's sign; a 128-bit value too large for 64 bits
// is held as the largest 64-bit value.
std::map<std::uint16_t, std::uint64_t> parse_device_props(ByteView payload);

// The number of objects waiting in the camera's buffer according to the blob (0 when the
// ready flag is clear or the property is missing).
std::uint64_t objects_waiting(ByteView payload);

// The call that sets one control; the value goes as `width` bytes little-endian.
ControlCall set_control_device_b(std::uint16_t property, std::int64_t value, std::size_t width = 2);

// The head object's ObjectInfo dataset, with the handle fixed to OBJECT_HANDLE.
ptp::ObjectInfo decode_object_info(ByteView payload);

}  // namespace framory::tether::sony_alpha
