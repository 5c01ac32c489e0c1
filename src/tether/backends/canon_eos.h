// Canon EOS vendor extension of PTP: remote and event mode, the GetEvent stream and the
// capture records in it. Pure byte handling; nothing here throws on what a camera sends.
#pragma once

#include "tether/backends/byte_io.h"
#include "tether/backends/ptp.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framory::tether::canon_eos {

inline constexpr std::uint16_t CANON_VENDOR_ID = 0x04A9;
constexpr bool is_canon(std::int64_t vendor_id) { return vendor_id == CANON_VENDOR_ID; }

inline constexpr std::uint16_t PTP_RESPONSE_OK = ptp::RESPONSE_OK;
inline constexpr std::uint16_t PTP_CONTAINER_COMMAND = ptp::CONTAINER_COMMAND;

// Operations (parameters as sent in the trailing comments).
inline constexpr std::uint16_t OC_GET_DEVICE_INFO = 0x1001;         // none
inline constexpr std::uint16_t OC_GET_OBJECT = 0x1009;              // object handle
inline constexpr std::uint16_t OC_EOS_GET_PARTIAL_OBJECT = 0x9107;  // handle, 0, size (or 64 MiB)
inline constexpr std::uint16_t OC_EOS_SET_REMOTE_MODE = 0x9114;     // 1
inline constexpr std::uint16_t OC_EOS_SET_EVENT_MODE = 0x9115;      // 1
inline constexpr std::uint16_t OC_EOS_GET_EVENT = 0x9116;           // none; data phase: event stream
inline constexpr std::uint16_t OC_EOS_REMOTE_RELEASE_ON = 0x9128;   // 3, 0
inline constexpr std::uint16_t OC_EOS_REMOTE_RELEASE_OFF = 0x9129;  // 3

// The length asked for by GetPartialObject when the object's size is unknown.
inline constexpr std::uint32_t UNKNOWN_SIZE_READ_LENGTH = 0x4000000;

using ptp::CommandStep;

namespace detail {
inline constexpr std::int64_t MODE_ON[] = {1};
}  // namespace detail

// The opening sequence, each step sent after the previous one answered OK.
inline constexpr std::array<CommandStep, 2> INIT_SEQUENCE{{
    {"SetRemoteMode(1)", OC_EOS_SET_REMOTE_MODE, detail::MODE_ON},
    {"SetEventMode(1)", OC_EOS_SET_EVENT_MODE, detail::MODE_ON},
}};

// The event types that announce an object to download.
inline constexpr std::array<ptp::CodeName, 12> CAPTURE_EVENTS{{
    {0xC181, "ObjectAddedEx"},
    {0xC186, "RequestObjectTransfer"},
    {0xC190, "RequestObjectTransferDT"},
    {0xC1A2, "RequestObjectTransferTS"},
    {0xC1A7, "ObjectAddedEx64"},
    {0xC1A9, "RequestObjectTransfer64"},
    {0xC1AA, "RequestObjectTransferDT64"},
    {0xC1AC, "RequestObjectTransferInfoEx64"},
    {0xC1AD, "RequestObjectTransferMA64"},
    {0xC1B6, "ObjectAddedEx64LFN"},
    {0xC1B8, "RequestObjectTransfer64LFN"},
    {0xC1F1, "RequestObjectTransferFTP"},
}};
bool is_capture_event(std::uint32_t type);

// Response names of the Canon path (the standard table without InvalidObjectHandle).
inline constexpr std::array<ptp::CodeName, 7> RESPONSE_NAMES{{
    {0x2001, "OK"},
    {0x2002, "GeneralError"},
    {0x2003, "SessionNotOpen"},
    {0x2005, "OperationNotSupported"},
    {0x2006, "ParameterNotSupported"},
    {0x2019, "DeviceBusy"},
    {0x201D, "InvalidParameter"},
}};

inline constexpr std::uint16_t OFC_MOV = 0x300D;
inline constexpr std::uint16_t OFC_CANON_CRW = 0xB101;
inline constexpr std::uint16_t OFC_CANON_CR2 = 0xB103;  // CR2 and CR3
inline constexpr std::uint16_t OFC_CANON_MP4 = 0xB104;

// A capture the camera announces. RAW and movie are judged by the format code.
struct ObjectRecord {
    std::uint32_t handle = 0;
    std::uint32_t storage = 0;
    std::uint16_t format = 0;
    std::uint64_t size = 0;
    std::string name;  // printable ASCII

    bool is_raw() const { return format == OFC_CANON_CRW || format == OFC_CANON_CR2; }
    bool is_movie() const { return format == OFC_MOV || format == OFC_CANON_MP4; }

    friend bool operator==(const ObjectRecord&, const ObjectRecord&) = default;
};

// One record of the event stream.
struct EosEvent {
    std::uint32_t type = 0;
    Bytes payload;

    friend bool operator==(const EosEvent&, const EosEvent&) = default;
};

// One capture of a GetEvent answer.
struct EosCapture {
    std::uint32_t type = 0;
    ObjectRecord record;

    friend bool operator==(const EosCapture&, const EosCapture&) = default;
};

using ptp::is_ok;
using ptp::ptp_command;
using ptp::response_code;
// As the standard one, with this module's table ("0x2009 (?)").
std::string response_name(ByteView data);

// The event stream in stream order, up to the first record of type 0, of a size below 8 or
// running past the end.
std::vector<EosEvent> parse_events(ByteView data);

// A capture record; fewer than 12 bytes give the empty record (handle 0).
ObjectRecord decode_object_record(ByteView payload);

// The captures of one GetEvent answer, in stream order; records with handle 0 are dropped.
std::vector<EosCapture> captures_in(ByteView data);

}  // namespace framory::tether::canon_eos
