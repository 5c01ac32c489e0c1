// exiv2 needs a one-time set-up before several threads may read metadata at once: the XMP
// toolkit is initialised (with a lock, so its parser is serialised) and exiv2's own warnings
// are routed to our logger at debug level instead of standard error.
#pragma once

#include <memory>
#include <string>

namespace Exiv2 {
class Image;
}

namespace framory {

// Safe to call from any thread, any number of times; the set-up runs once.
void ensure_exiv2_initialized();

// The file opened by exiv2 with its metadata read (after the set-up above). Throws exiv2's
// errors (std::exception) for unreadable files, unknown types and broken metadata.
std::unique_ptr<Exiv2::Image> open_image_metadata(const std::string& path);

}  // namespace framory
