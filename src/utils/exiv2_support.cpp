#include "utils/exiv2_support.h"

#include "core/logging_config.h"

#include <exiv2/error.hpp>
#include <exiv2/basicio.hpp>
#include <exiv2/image.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace framory {
namespace {

void xmp_lock(void* data, bool lock) {
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock) {
        mutex->lock();
    } else {
        mutex->unlock();
    }
}

thread_local std::vector<std::string>* t_collector = nullptr;

// The marker segments of a JPEG from its start to its first scan, without the ICC_PROFILE APP2
// segments, closed by an end-of-image marker: all exiv2 reads of a JPEG's metadata. No value for a
// file that is no JPEG or whose segments do not follow one another as they should; the caller
// then lets exiv2 read the file itself.
std::optional<std::string> jpeg_header_without_profile(const std::string& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    char soi[2] = {};
    if (!in.read(soi, 2) || soi[0] != '\xFF' || soi[1] != '\xD8') return std::nullopt;
    std::string out(soi, 2);
    for (;;) {
        int byte = in.get();
        if (byte != 0xFF) return std::nullopt;
        while (byte == 0xFF) byte = in.get();  // fill bytes
        if (byte == EOF) return std::nullopt;
        const auto marker = static_cast<unsigned char>(byte);
        if (marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        unsigned char length_bytes[2] = {};
        if (!in.read(reinterpret_cast<char*>(length_bytes), 2)) return std::nullopt;
        const std::size_t length = (static_cast<std::size_t>(length_bytes[0]) << 8) | length_bytes[1];
        if (length < 2) return std::nullopt;
        std::string payload(length - 2, '\0');
        constexpr std::size_t ICC_TAG_SIZE = 12;
        if (marker == 0xE2 && payload.size() >= ICC_TAG_SIZE) {
            // Only the tag is read; a profile chunk's data is skipped unread.
            if (!in.read(payload.data(), ICC_TAG_SIZE)) return std::nullopt;
            if (payload.compare(0, ICC_TAG_SIZE, std::string("ICC_PROFILE\0", ICC_TAG_SIZE)) == 0) {
                if (!in.seekg(static_cast<std::streamoff>(payload.size() - ICC_TAG_SIZE), std::ios::cur)) {
                    return std::nullopt;
                }
                continue;
            }
            if (!in.read(payload.data() + ICC_TAG_SIZE, static_cast<std::streamsize>(payload.size() - ICC_TAG_SIZE))) {
                return std::nullopt;
            }
        } else if (!in.read(payload.data(), static_cast<std::streamsize>(payload.size()))) {
            return std::nullopt;
        }
        out += '\xFF';
        out += static_cast<char>(marker);
        out.append(reinterpret_cast<const char*>(length_bytes), 2);
        out += payload;
        if (marker == 0xDA) break;  // the first scan: everything exiv2 reads lies before it
    }
    out += "\xFF\xD9";
    return out;
}

void exiv2_log_handler(int level, const char* text) {
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    if (t_collector && level >= Exiv2::LogMsg::error && !message.empty()) t_collector->push_back(message);
    get_logger("utils.exiv2_support").debug("exiv2 ({}): {}", level, message);
}

}  // namespace

void ensure_exiv2_initialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(&exiv2_log_handler);
        static std::recursive_mutex xmp_mutex;
        Exiv2::XmpParser::initialize(&xmp_lock, &xmp_mutex);
    });
}

std::unique_ptr<Exiv2::Image> open_image_file(const std::string& path) {
    ensure_exiv2_initialized();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
    return std::unique_ptr<Exiv2::Image>(Exiv2::ImageFactory::open(io).release());
#pragma GCC diagnostic pop
}

std::unique_ptr<Exiv2::Image> open_image_metadata(const std::string& path) {
    std::unique_ptr<Exiv2::Image> image = open_image_file(path);
    // exiv2's own text for this error starts with a placeholder for the name; callers show the
    // name beside the reason themselves.
    if (!image) throw std::runtime_error("The file contains data of an unknown image type");
    image->readMetadata();
    return image;
}

std::unique_ptr<Exiv2::Image> open_image_metadata_without_profile(const std::string& path) {
    ensure_exiv2_initialized();
    std::unique_ptr<Exiv2::Image> image;
    if (const std::optional<std::string> header = jpeg_header_without_profile(path)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Written into the memory reader, which then owns a copy (opened on the bytes, it would
        // only borrow them).
        Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo);
        io->write(reinterpret_cast<const Exiv2::byte*>(header->data()), static_cast<long>(header->size()));
        image.reset(Exiv2::ImageFactory::open(io).release());
#pragma GCC diagnostic pop
    } else {
        image = open_image_file(path);
    }
    if (image) image->readMetadata();
    return image;
}

Exiv2MessageCollector::Exiv2MessageCollector(std::vector<std::string>& sink) : previous_(t_collector) {
    ensure_exiv2_initialized();
    t_collector = &sink;
}

Exiv2MessageCollector::~Exiv2MessageCollector() { t_collector = previous_; }

}  // namespace framory
