// libtiff with per-file message handlers: the first error text is kept for the caller's own
// message and nothing reaches libtiff's process-wide handlers (which OpenCV replaces with its
// own). Warnings are dropped.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace framory {

struct TiffMessages {
    std::string first_error;
};

// TIFFOpenExt(path, mode) with handlers that record into messages, which must outlive the
// handle. Null when the file cannot be opened (the reason in messages).
TIFF* open_tiff_with_messages(const std::string& path, const char* mode, TiffMessages& messages);

// An in-memory TIFF file: the bytes libtiff writes (or reads) and the present position.
struct MemoryTiffFile {
    std::string bytes;
    std::uint64_t position = 0;
};

// TIFFClientOpenExt over a memory file, with the same message handlers; both file and messages
// must outlive the handle.
TIFF* open_memory_tiff_with_messages(MemoryTiffFile& file, const char* mode, TiffMessages& messages);

}  // namespace framory
