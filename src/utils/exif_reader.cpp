#include "utils/exif_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// exiv2 0.27 hands images out as std::auto_ptr, which C++17 and later mark deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace framory {
namespace {

// The messages of the read running on this thread; other threads' go to the previous handler.
thread_local std::vector<std::string>* t_problems = nullptr;
std::atomic<Exiv2::LogMsg::Handler> g_previous_handler{nullptr};

void collect_message(int level, const char* text) {
    if (!t_problems) {
        if (const auto previous = g_previous_handler.load()) previous(level, text);
        return;
    }
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (!message.empty()) t_problems->push_back(std::move(message));
}

// Limits the library's messages to errors and collects them while a read runs; restores the
// level and handler when the read ends, whichever way it ends.
class ScopedExivMessages {
public:
    explicit ScopedExivMessages(std::vector<std::string>& sink)
        : previous_level_(Exiv2::LogMsg::level()), previous_handler_(Exiv2::LogMsg::handler()) {
        g_previous_handler = previous_handler_;
        t_problems = &sink;
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(collect_message);
    }
    ~ScopedExivMessages() {
        Exiv2::LogMsg::setHandler(previous_handler_);
        Exiv2::LogMsg::setLevel(previous_level_);
        t_problems = nullptr;
    }
    ScopedExivMessages(const ScopedExivMessages&) = delete;
    ScopedExivMessages& operator=(const ScopedExivMessages&) = delete;

private:
    Exiv2::LogMsg::Level previous_level_;
    Exiv2::LogMsg::Handler previous_handler_;
};

// Tells a missing or unreadable file apart before the library sees it.
void check_readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            throw ExifFileError(ExifFileError::Reason::NotFound, std::strerror(err));
        if (err == EACCES || err == EPERM)
            throw ExifFileError(ExifFileError::Reason::PermissionDenied, std::strerror(err));
        throw ExifFileError(ExifFileError::Reason::Io, std::strerror(err));
    }
    struct stat st {};
    const bool is_dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (is_dir) throw ExifFileError(ExifFileError::Reason::Io, std::strerror(EISDIR));
}

template <typename ValueT>
bool copy_rationals(const Exiv2::Value& value, ExifTagValue& out) {
    const auto* typed = dynamic_cast<const Exiv2::ValueType<ValueT>*>(&value);
    if (!typed) return false;
    for (const auto& r : typed->value_)
        out.rationals.emplace_back(static_cast<std::int64_t>(r.first), static_cast<std::int64_t>(r.second));
    return true;
}

ExifTagValue convert(const Exiv2::Exifdatum& datum) {
    ExifTagValue out;
    const Exiv2::Value& value = datum.value();
    out.printable = value.toString();
    const long n = value.count();
    switch (value.typeId()) {
        case Exiv2::asciiString:
            out.kind = ExifTagValue::Kind::Text;
            out.text = out.printable;  // the library stops at the first NUL
            break;
        case Exiv2::undefined:
        case Exiv2::comment: {
            out.kind = ExifTagValue::Kind::Bytes;
            out.text.resize(static_cast<std::size_t>(value.size()));
            if (!out.text.empty())
                value.copy(reinterpret_cast<Exiv2::byte*>(out.text.data()), Exiv2::invalidByteOrder);
            break;
        }
        case Exiv2::unsignedRational:
            out.kind = ExifTagValue::Kind::Rationals;
            if (!copy_rationals<Exiv2::URational>(value, out)) out.kind = ExifTagValue::Kind::Other;
            break;
        case Exiv2::signedRational:
            out.kind = ExifTagValue::Kind::Rationals;
            if (!copy_rationals<Exiv2::Rational>(value, out)) out.kind = ExifTagValue::Kind::Other;
            break;
        case Exiv2::unsignedByte:
        case Exiv2::signedByte:
        case Exiv2::unsignedShort:
        case Exiv2::signedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedLong:
        case Exiv2::tiffIfd:
            out.kind = ExifTagValue::Kind::Integers;
            for (long i = 0; i < n; ++i) out.integers.push_back(static_cast<std::int64_t>(value.toLong(i)));
            break;
        default:
            out.kind = ExifTagValue::Kind::Other;
            break;
    }
    if (out.kind == ExifTagValue::Kind::Other)
        for (long i = 0; i < n; ++i) out.items.push_back(value.toString(i));
    return out;
}

bool has_values(const ExifTagValue& v) {
    switch (v.kind) {
        case ExifTagValue::Kind::Text:
        case ExifTagValue::Kind::Bytes: return true;
        case ExifTagValue::Kind::Rationals: return !v.rationals.empty();
        case ExifTagValue::Kind::Integers: return !v.integers.empty();
        case ExifTagValue::Kind::Other: return !v.items.empty();
    }
    return false;
}

}  // namespace

ExifReadResult read_exif_tags(const std::string& path, std::span<const std::string_view> keys) {
    // The XMP parser that the library may reach while reading metadata must be set up once.
    static std::once_flag xmp_once;
    std::call_once(xmp_once, [] { Exiv2::XmpParser::initialize(); });

    check_readable(path);
    ExifReadResult read;
    ScopedExivMessages messages(read.problems);
    ExifTagValues& result = read.tags;
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // A plain file reader: the path is never taken for a URL or any other data source.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
        Exiv2::Image::AutoPtr opened = Exiv2::ImageFactory::open(io);
        std::unique_ptr<Exiv2::Image> image(opened.release());
#pragma GCC diagnostic pop
        if (!image) return read;  // not an image format the library knows
        image->readMetadata();
        const Exiv2::ExifData& data = image->exifData();
        if (data.empty()) return read;
        for (const std::string_view key : keys) {
            std::unique_ptr<Exiv2::ExifKey> exif_key;
            try {
                exif_key = std::make_unique<Exiv2::ExifKey>(std::string(key));
            } catch (const Exiv2::AnyError&) {
                continue;  // a key name the library does not know
            }
            const auto it = data.findKey(*exif_key);
            if (it == data.end()) continue;
            ExifTagValue value = convert(*it);
            if (has_values(value)) result.emplace(std::string(key), std::move(value));
        }
    } catch (const Exiv2::AnyError& e) {
        throw ExifFileError(ExifFileError::Reason::Io, e.what());
    }
    return read;
}

}  // namespace framory
