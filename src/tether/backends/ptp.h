// Picture Transfer Protocol (ISO 15740) codec: command containers, response and event
// containers, the ObjectInfo and DevicePropDesc datasets. Pure byte handling over untrusted
// camera data: nothing here throws on what a camera sends; short or malformed input gives an
// empty or partial result.
#pragma once

#include "tether/backends/byte_io.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace framory::tether::ptp {

// One entry of a code-to-name table.
struct CodeName {
    std::uint32_t code;
    std::string_view name;
};

// The name a table gives a code, or no value.
std::optional<std::string_view> lookup_name(std::span<const CodeName> table, std::uint32_t code);

// One command of a fixed exchange (a vendor's opening sequence): a label for messages, the
// operation and its parameters.
struct CommandStep {
    std::string_view label;
    std::uint16_t code;
    std::span<const std::int64_t> params;
};

// Container types.
inline constexpr std::uint16_t CONTAINER_COMMAND = 1;
inline constexpr std::uint16_t CONTAINER_DATA = 2;
inline constexpr std::uint16_t CONTAINER_RESPONSE = 3;
inline constexpr std::uint16_t CONTAINER_EVENT = 4;

inline constexpr std::uint16_t RESPONSE_OK = 0x2001;

inline constexpr std::array<CodeName, 8> RESPONSE_NAMES{{
    {0x2001, "OK"},
    {0x2002, "GeneralError"},
    {0x2003, "SessionNotOpen"},
    {0x2005, "OperationNotSupported"},
    {0x2006, "ParameterNotSupported"},
    {0x2009, "InvalidObjectHandle"},
    {0x2019, "DeviceBusy"},
    {0x201D, "InvalidParameter"},
}};

// Operations the backends send.
inline constexpr std::uint16_t OC_GET_OBJECT_INFO = 0x1008;       // object handle
inline constexpr std::uint16_t OC_GET_OBJECT = 0x1009;            // object handle
inline constexpr std::uint16_t OC_DELETE_OBJECT = 0x100B;         // object handle, 0
inline constexpr std::uint16_t OC_INITIATE_CAPTURE = 0x100E;      // 0, 0
inline constexpr std::uint16_t OC_GET_DEVICE_PROP_DESC = 0x1014;  // property code
inline constexpr std::uint16_t OC_GET_PARTIAL_OBJECT = 0x101B;    // handle, offset, max bytes

inline constexpr std::uint16_t EC_OBJECT_ADDED = 0x4002;
inline constexpr std::uint16_t EC_REQUEST_OBJECT_TRANSFER = 0x4009;

inline constexpr std::array<CodeName, 10> EVENT_NAMES{{
    {0x4002, "ObjectAdded"},
    {0x4003, "ObjectRemoved"},
    {0x4004, "StoreAdded"},
    {0x4005, "StoreRemoved"},
    {0x4006, "DevicePropChanged"},
    {0x4007, "ObjectInfoChanged"},
    {0x4009, "RequestObjectTransfer"},
    {0x400A, "StoreFull"},
    {0x400C, "StorageInfoChanged"},
    {0x400D, "CaptureComplete"},
}};

// The events that announce an object to fetch.
inline constexpr std::array<std::uint16_t, 2> OBJECT_EVENTS{EC_OBJECT_ADDED, EC_REQUEST_OBJECT_TRANSFER};

inline constexpr std::uint16_t DPC_APERTURE = 0x5007;

// The device properties of the camera-settings display, in the order they are asked for.
// 0x500A is FocusMode and 0x501C FocusMeteringMode in the standard.
inline constexpr std::array<CodeName, 11> PROPERTY_NAMES{{
    {0x5001, "Battery"},
    {0x5003, "Image size"},
    {0x5004, "Image quality"},
    {0x5005, "White balance"},
    {0x5007, "Aperture"},
    {0x500A, "Focus mode"},
    {0x500D, "Shutter speed"},
    {0x500E, "Exposure mode"},
    {0x500F, "ISO"},
    {0x5010, "Exposure compensation"},
    {0x501C, "Focus metering mode"},
}};

inline constexpr std::uint16_t OFC_ASSOCIATION = 0x3001;

inline constexpr std::array<std::string_view, 15> RAW_EXTENSIONS{
    ".3fr", ".arw", ".cr2", ".cr3", ".crw", ".dng", ".gpr", ".iiq",
    ".nef", ".nrw", ".orf", ".pef", ".raf", ".rw2", ".sr2"};
inline constexpr std::array<std::string_view, 6> MOVIE_EXTENSIONS{".avi", ".m4v", ".mov",
                                                                  ".mp4", ".mts", ".mxf"};

// An event container as read.
struct Event {
    std::uint16_t code = 0;
    std::vector<std::uint32_t> params;

    std::string name() const;
    // For object events the first parameter is the object handle; 0 when there is none.
    std::uint32_t handle() const { return params.empty() ? 0 : params.front(); }

    friend bool operator==(const Event&, const Event&) = default;
};

// What GetObjectInfo says about one object.
struct ObjectInfo {
    std::uint32_t handle = 0;  // the handle asked about (not part of the dataset)
    std::uint32_t storage = 0;
    std::uint16_t format = 0;
    std::uint64_t size = 0;
    std::string name;  // UTF-8
    std::uint32_t parent = 0;

    // The name's last extension with its dot, lower-cased; empty when there is none. Leading
    // dots do not start an extension.
    std::string extension() const;
    bool is_folder() const { return format == OFC_ASSOCIATION; }
    bool is_raw() const;
    bool is_movie() const;

    friend bool operator==(const ObjectInfo&, const ObjectInfo&) = default;
};

// A property value: signed integer, unsigned integer or text (UTF-8).
using PropertyValue = std::variant<std::int64_t, std::uint64_t, std::string>;

// One decoded DevicePropDesc.
struct DeviceProperty {
    std::uint16_t code = 0;
    bool writable = false;
    PropertyValue current;
    std::vector<PropertyValue> choices;

    friend bool operator==(const DeviceProperty&, const DeviceProperty&) = default;
};

// A command container. Every parameter and the transaction id are reduced to their low 32
// bits (-1 becomes 0xFFFFFFFF), the code to its low 16 bits.
Bytes ptp_command(std::int64_t code, std::span<const std::int64_t> params = {}, std::int64_t transaction_id = 0);
Bytes ptp_command(std::int64_t code, std::initializer_list<std::int64_t> params, std::int64_t transaction_id = 0);

// The response code of a response container; 0 when it holds fewer than 8 bytes.
std::uint16_t response_code(ByteView data);
// "0x2019 (DeviceBusy)"; "0x0000 (?)" for no response.
std::string response_name(ByteView data);
// The same with another table of names.
std::string response_name(ByteView data, std::span<const CodeName> names);
bool is_ok(ByteView data);

// The event's name, else "0x" and at least four lower-case hex digits ("0xc203").
std::string event_name(std::uint32_t code);
bool is_object_event(std::uint32_t code);

// An event container; fewer than 8 bytes give the empty event (code 0).
Event decode_event(ByteView data);

// A PTP string at `offset`: a count byte (code units including the NUL), then the units.
struct PtpString {
    std::string text;
    std::size_t next = 0;  // the offset after the string, as its count byte says
};
PtpString ptp_string(ByteView data, std::size_t offset);

// An ObjectInfo from a GetObjectInfo data phase; fewer than 52 bytes give only the handle.
ObjectInfo decode_object_info(ByteView payload, std::uint32_t handle = 0);

// A DevicePropDesc from a GetDevicePropDesc data phase, or no value when it cannot be decoded.
std::optional<DeviceProperty> decode_device_property(ByteView payload);

// The display text of one property value ("f/2.8" for an aperture of 280).
std::string display_property_value(std::uint32_t code, const PropertyValue& value);

}  // namespace framory::tether::ptp
