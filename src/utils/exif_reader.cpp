/*
 * Looks up a list of tag keys in an image file and copies the values found out of the library's
 * types. The library is set up first, then the file is probed with plain system calls so that a
 * missing or forbidden file gets its own reason. Only then is the metadata parsed, with a
 * collector in place to catch the library's messages. Each tag found is converted by its stored
 * type and kept if it holds something.
 */
#include "utils/exif_reader.h"

#include "utils/exiv2_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

// exiv2 0.27 hands images out as std::auto_ptr, which C++17 and later mark deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace framory {
namespace {

// Tells a missing or unreadable file apart before the library sees it.
void check_readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since later calls may overwrite errno.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            throw ExifFileError(ExifFileError::Reason::NotFound, std::strerror(err));
        if (err == EACCES || err == EPERM)
            throw ExifFileError(ExifFileError::Reason::PermissionDenied, std::strerror(err));
        throw ExifFileError(ExifFileError::Reason::Io, std::strerror(err));
    }
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be recognised separately. A failed
    // fstat counts as not a directory and leaves the error to the later read.
    const bool is_dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (is_dir) throw ExifFileError(ExifFileError::Reason::Io, std::strerror(EISDIR));
}

// Appends the pairs to the output when the value really has the expected rational class. Otherwise
// it returns false and leaves the output untouched, so the caller can fall back to Other.
template <typename ValueT>
bool copy_rationals(const Exiv2::Value& value, ExifTagValue& out) {
    const auto* typed = dynamic_cast<const Exiv2::ValueType<ValueT>*>(&value);
    if (!typed) return false;
    // Widening to 64 bits keeps both signed and unsigned 32-bit parts exact.
    for (const auto& r : typed->value_)
        out.rationals.emplace_back(static_cast<std::int64_t>(r.first), static_cast<std::int64_t>(r.second));
    return true;
}

// Picks the kind from the stored type and fills the one container that belongs to it. The
// printable text is set for every kind, so a formatter has something to fall back on.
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
            // The buffer must have its full size before the copy, which writes straight into it
            // and is skipped when there are no bytes.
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
    // Stands after the switch because a rational whose cast failed has also become Other by now
    // and needs its items.
    if (out.kind == ExifTagValue::Kind::Other)
        for (long i = 0; i < n; ++i) out.items.push_back(value.toString(i));
    return out;
}

// Text and Bytes count as present even when empty, so an empty string in the file still yields a
// tag. The list kinds need at least one component.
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
    // The XMP parser that the library may reach while reading metadata must be set up once, with
    // its lock, for every user of the library in the process.
    ensure_exiv2_initialized();

    check_readable(path);
    ExifReadResult read;
    // Holds a reference to the problems list until the function ends. It is declared after the
    // result, so it is destroyed first.
    const Exiv2MessageCollector messages(read.problems);
    ExifTagValues& result = read.tags;
    try {
        // Without the embedded profile: a damaged one would make the library refuse every tag.
        const std::unique_ptr<Exiv2::Image> image = open_image_metadata_without_profile(path);
        if (!image) return read;  // not an image format the library knows
        const Exiv2::ExifData& data = image->exifData();
        if (data.empty()) return read;
        for (const std::string_view key : keys) {
            // Declared outside the inner try so that one bad key skips only itself, while the key
            // object stays usable for the lookup below.
            std::unique_ptr<Exiv2::ExifKey> exif_key;
            try {
                exif_key = std::make_unique<Exiv2::ExifKey>(std::string(key));
            } catch (const Exiv2::AnyError&) {
                continue;  // a key name the library does not know
            }
            const auto it = data.findKey(*exif_key);
            if (it == data.end()) continue;
            ExifTagValue value = convert(*it);
            // The first value stays if the same key is requested twice, since emplace does not
            // overwrite.
            if (has_values(value)) result.emplace(std::string(key), std::move(value));
        }
    } catch (const Exiv2::AnyError& e) {
        // Turns the library's exceptions into the one type callers handle. Errors from the
        // readability check are thrown before this try and keep their own reason.
        throw ExifFileError(ExifFileError::Reason::Io, e.what());
    }
    return read;
}

}  // namespace framory
