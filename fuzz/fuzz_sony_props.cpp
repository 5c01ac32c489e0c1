// The Sony all-properties blob and the head object's ObjectInfo.
#include "fuzz_checks.h"
#include "tether/backends/sony_alpha.h"

using namespace framory::tether;
using framory::fuzz::require;
using framory::fuzz::valid_utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in(data, size);

    const auto props = sony_alpha::parse_device_props(in);
    // Each property read takes at least 6 header bytes and one byte of value.
    require(size < 8 ? props.empty() : props.size() <= (size - 8) / 7);

    const std::uint64_t waiting = sony_alpha::objects_waiting(in);
    const auto it = props.find(sony_alpha::DPC_OBJECT_IN_MEMORY);
    if (it == props.end() || it->second < sony_alpha::OBJECT_READY_FLAG) {
        require(waiting == 0);
    } else {
        require(waiting == it->second - sony_alpha::OBJECT_READY_FLAG);
    }

    const ptp::ObjectInfo head = sony_alpha::decode_object_info(in);
    require(head.handle == sony_alpha::OBJECT_HANDLE);
    require(valid_utf8(head.name));
    return 0;
}
