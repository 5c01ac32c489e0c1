// The ObjectInfo and DevicePropDesc datasets and the PTP string.
#include "fuzz_checks.h"
#include "tether/backends/ptp.h"

#include <variant>

using namespace framory::tether;
using framory::fuzz::require;
using framory::fuzz::valid_utf8;

namespace {

void check_value(std::uint16_t code, const ptp::PropertyValue& value) {
    const std::string text = ptp::display_property_value(code, value);
    require(valid_utf8(text));
    if (const auto* s = std::get_if<std::string>(&value)) {
        require(valid_utf8(*s) && text == *s);
    } else {
        require(!text.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in(data, size);

    const ptp::ObjectInfo info = ptp::decode_object_info(in, 0x1234);
    require(info.handle == 0x1234);
    require(valid_utf8(info.name));
    require(info.name.empty() || info.name.back() != '\0');
    require(size >= 52 || info == ptp::ObjectInfo{.handle = 0x1234});
    const std::string ext = info.extension();
    require(ext.empty() || (ext[0] == '.' && info.name.size() > ext.size()));
    (void)info.is_raw();
    (void)info.is_movie();

    if (size > 0) {
        const std::size_t offset = data[0];
        const ptp::PtpString s = ptp::ptp_string(in, offset);
        require(valid_utf8(s.text));
        require(s.next == offset || (offset < size && s.next == offset + 1 + 2 * std::size_t{data[offset]}));
    }

    if (const auto prop = ptp::decode_device_property(in)) {
        check_value(prop->code, prop->current);
        require(prop->choices.size() <= 0xFFFF);
        // Every choice has the current value's type; the display of the first few is checked
        // (a count of up to 65535 values past the end reads as that many zeros).
        for (std::size_t i = 0; i < prop->choices.size(); ++i) {
            require(prop->choices[i].index() == prop->current.index());
            if (i < 64) {
                check_value(prop->code, prop->choices[i]);
            }
        }
    }
    return 0;
}
