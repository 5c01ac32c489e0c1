#include "utils/exiv2_support.h"

#include "core/logging_config.h"

#include <exiv2/error.hpp>
#include <exiv2/image.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include <mutex>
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

Exiv2MessageCollector::Exiv2MessageCollector(std::vector<std::string>& sink) : previous_(t_collector) {
    ensure_exiv2_initialized();
    t_collector = &sink;
}

Exiv2MessageCollector::~Exiv2MessageCollector() { t_collector = previous_; }

}  // namespace framory
