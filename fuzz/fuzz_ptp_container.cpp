// Response and event containers, and the command builder read back as a container.
#include "fuzz_checks.h"
#include "tether/backends/canon_eos.h"
#include "tether/backends/ptp.h"

using namespace framory::tether;
using framory::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in(data, size);

    const std::uint16_t code = ptp::response_code(in);
    require(size >= 8 || code == 0);
    require(ptp::is_ok(in) == (code == ptp::RESPONSE_OK));
    const std::string name = ptp::response_name(in);
    require(name.rfind("0x", 0) == 0 && name.back() == ')');
    require(canon_eos::response_name(in).size() >= 10);

    const ptp::Event event = ptp::decode_event(in);
    require(event.params.size() == (size >= 12 ? (size - 12) / 4 : 0));
    require(!event.name().empty());
    require(event.handle() == (event.params.empty() ? 0 : event.params[0]));

    // The event's code and parameters built into a command container read back unchanged.
    std::vector<std::int64_t> params(event.params.begin(), event.params.end());
    const Bytes command = ptp::ptp_command(event.code, params, static_cast<std::int64_t>(size));
    require(command.size() == 12 + 4 * params.size());
    const ptp::Event back = ptp::decode_event(command);
    require(back.code == event.code && back.params == event.params);
    return 0;
}
