/*
 * Opens TIFFs from disk or from a byte string with libtiff's per-handle open options. Both open
 * functions build the options, open the file and free the options again, while the handle keeps
 * the address of the caller's TiffMessages for later errors. In the memory variant the
 * MemoryTiffFile itself is the client handle, and the read, write, seek and size callbacks share
 * its bytes and position.
 */
#include "utils/tiff_messages.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cstdio>

namespace framory {
namespace {

int tiff_error_handler(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user_data);
    // Later errors are often mere consequences of the first, so they don't replace it.
    if (messages && messages->first_error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->first_error = (module && *module) ? fmt::format("{}: {}", module, text) : std::string(text);
    }
    // A nonzero result tells libtiff the message is dealt with, which keeps it from the
    // process-wide handlers.
    return 1;
}

int tiff_warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

MemoryTiffFile& memory_file(thandle_t handle) { return *static_cast<MemoryTiffFile*>(handle); }

tmsize_t memory_read(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryTiffFile& file = memory_file(handle);
    // The position may lie past the end after a seek; testing it first keeps the unsigned
    // subtraction below from wrapping.
    if (size < 0 || file.position >= file.bytes.size()) return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file.bytes.size() - file.position);
    std::memcpy(buffer, file.bytes.data() + file.position, n);
    file.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryTiffFile& file = memory_file(handle);
    if (size < 0) return -1;
    // With 8 bytes held and the position at 12, writing 4 gives end 16, and resize fills bytes 8
    // to 11 with zeros. A write inside the existing bytes leaves the length as it is.
    const std::uint64_t end = file.position + static_cast<std::uint64_t>(size);
    if (end > file.bytes.size()) file.bytes.resize(end);
    std::memcpy(file.bytes.data() + file.position, buffer, static_cast<std::size_t>(size));
    file.position = end;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    MemoryTiffFile& file = memory_file(handle);
    switch (whence) {
        case SEEK_SET: file.position = offset; break;
        // The offset is unsigned, so a negative move arrives as a huge value and the wrapping sum
        // steps backwards.
        case SEEK_CUR: file.position += offset; break;
        case SEEK_END: file.position = file.bytes.size() + offset; break;
        default: return static_cast<toff_t>(-1);
    }
    return file.position;
}

// The bytes belong to the caller and stay readable after the TIFF is closed.
int memory_close(thandle_t) { return 0; }

toff_t memory_size(thandle_t handle) { return memory_file(handle).bytes.size(); }

// Zero means no mapping is available, so libtiff uses the read and seek callbacks instead.
int memory_map(thandle_t, void**, toff_t*) { return 0; }

void memory_unmap(thandle_t, void*, toff_t) {}

TIFFOpenOptions* options_with_handlers(TiffMessages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, &tiff_error_handler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &tiff_warning_handler, nullptr);
    return options;
}

}  // namespace

TIFF* open_tiff_with_messages(const std::string& path, const char* mode, TiffMessages& messages) {
    TIFFOpenOptions* options = options_with_handlers(messages);
    if (!options) return nullptr;
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

TIFF* open_memory_tiff_with_messages(MemoryTiffFile& file, const char* mode, TiffMessages& messages) {
    TIFFOpenOptions* options = options_with_handlers(messages);
    if (!options) return nullptr;
    TIFF* tif = TIFFClientOpenExt("memory", mode, &file, &memory_read, &memory_write, &memory_seek, &memory_close,
                                  &memory_size, &memory_map, &memory_unmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

}  // namespace framory
