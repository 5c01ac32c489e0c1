// The Canon EOS GetEvent stream and its capture records.
#include "fuzz_checks.h"
#include "tether/backends/canon_eos.h"

using namespace framory::tether;
using framory::fuzz::require;

namespace {

// A name is either empty, which passes all three checks, or at least five printable ASCII
// characters with a dot among them.
void check_record(const canon_eos::ObjectRecord& rec) {
    require(rec.name.empty() || rec.name.size() >= 5);
    for (const char c : rec.name) {
        require(c >= 0x20 && c <= 0x7E);
    }
    require(rec.name.empty() || rec.name.find('.') != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in(data, size);

    const auto events = canon_eos::parse_events(in);
    std::size_t consumed = 0;
    for (const auto& e : events) {
        require(e.type != 0);
        // An event counts as 8 bytes plus its payload, so two events with 4 and 0 payload bytes
        // claim 20 bytes of input.
        consumed += 8 + e.payload.size();
    }
    require(consumed <= size);

    const auto captures = canon_eos::captures_in(in);
    require(captures.size() <= events.size());
    for (const auto& c : captures) {
        require(canon_eos::is_capture_event(c.type));
        require(c.record.handle != 0);
        check_record(c.record);
    }

    const canon_eos::ObjectRecord direct = canon_eos::decode_object_record(in);
    check_record(direct);
    // Input under 12 bytes must give a default record; check_record alone would let a stray handle
    // through.
    require(size >= 12 || direct == canon_eos::ObjectRecord{});
    return 0;
}
