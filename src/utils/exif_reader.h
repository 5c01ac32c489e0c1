// A small door onto the EXIF library: reads chosen tags of an image file into plain typed
// values, so that everything built on top of it can be tested with hand-made values.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory {

// One tag's value as the file stores it.
struct ExifTagValue {
    enum class Kind {
        Text,       // an ASCII string (cut at its first NUL)
        Bytes,      // undefined bytes, kept raw
        Rationals,  // numerator / denominator pairs exactly as stored (never reduced)
        Integers,   // whole numbers
        Other,      // anything else (floating point, ...): see printable / items
    };
    Kind kind = Kind::Other;
    std::string text;   // Text: the string; Bytes: the raw bytes
    std::vector<std::pair<std::int64_t, std::int64_t>> rationals;
    std::vector<std::int64_t> integers;
    std::vector<std::string> items;  // Other: each component's text
    std::string printable;           // the library's text of the whole value
};

// Tags keyed as "Exif.Image.Make", "Exif.Photo.FNumber", ...
using ExifTagValues = std::map<std::string, ExifTagValue, std::less<>>;

// Why a file could not be read at all.
class ExifFileError : public std::runtime_error {
public:
    enum class Reason { NotFound, PermissionDenied, Io };
    ExifFileError(Reason reason, const std::string& what) : std::runtime_error(what), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

struct ExifReadResult {
    ExifTagValues tags;
    // What the library reported while reading (broken directories, offsets out of bounds,
    // ...): the tags it could still read are in `tags`.
    std::vector<std::string> problems;
};

// Reads the wanted tags present in the file (tags with no values are left out). A file the
// library does not recognise as an image, or one without EXIF, gives an empty result.
// Throws ExifFileError when the file cannot be opened or its metadata cannot be read; other
// std::exceptions may escape on truly unexpected failures. While it reads, the library's own
// messages are limited to errors and collected into `problems` instead of being printed.
ExifReadResult read_exif_tags(const std::string& path, std::span<const std::string_view> keys);

}  // namespace framory
