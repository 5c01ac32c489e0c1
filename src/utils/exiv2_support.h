// exiv2 needs a one-time set-up before several threads may read metadata at once: the XMP
// toolkit is initialised (with a lock, so its parser is serialised) and exiv2's own warnings
// are routed to our logger at debug level instead of standard error.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Exiv2 {
class Image;
}

namespace framory {

// Safe to call from any thread, any number of times; the set-up runs once.
void ensure_exiv2_initialized();

// The file opened by exiv2 through a plain file reader (a path is never taken for a URL or
// another data source), or null for a format exiv2 does not know. Throws exiv2's errors
// (std::exception) for unreadable files.
std::unique_ptr<Exiv2::Image> open_image_file(const std::string& path);

// open_image_file with the metadata read. Throws for unknown types and broken metadata too.
std::unique_ptr<Exiv2::Image> open_image_metadata(const std::string& path);

// The file's metadata as open_image_metadata reads it, minus a JPEG's embedded colour profile:
// its ICC segments are skipped before exiv2 parses the file. exiv2 refuses every tag of a JPEG
// whose profile is damaged and joins a profile of many chunks in quadratic time; readers of the
// size, the orientation or the EXIF need neither. Null for a format exiv2 does not know; other
// formats are read from the file as they are. Throws exiv2's errors for unreadable files.
std::unique_ptr<Exiv2::Image> open_image_metadata_without_profile(const std::string& path);

// While it lives, exiv2's error messages raised on this thread are also collected into `sink`
// (the library's message handler is process-wide; it is installed once and never swapped).
class Exiv2MessageCollector {
public:
    explicit Exiv2MessageCollector(std::vector<std::string>& sink);
    ~Exiv2MessageCollector();
    Exiv2MessageCollector(const Exiv2MessageCollector&) = delete;
    Exiv2MessageCollector& operator=(const Exiv2MessageCollector&) = delete;

private:
    std::vector<std::string>* previous_;
};

}  // namespace framory
