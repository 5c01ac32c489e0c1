// libtiff with per-file message handlers: the first error text is kept for the caller's own
// message and nothing reaches libtiff's process-wide handlers (which OpenCV replaces with its
// own). Warnings are dropped.
#pragma once

#include <tiffio.h>

#include <string>

namespace framory {

struct TiffMessages {
    std::string first_error;
};

// TIFFOpenExt(path, mode) with handlers that record into messages, which must outlive the
// handle. Null when the file cannot be opened (the reason in messages).
TIFF* open_tiff_with_messages(const std::string& path, const char* mode, TiffMessages& messages);

}  // namespace framory
