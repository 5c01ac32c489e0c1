#include "utils/tiff_messages.h"

#include <fmt/core.h>

#include <cstdarg>
#include <cstdio>

namespace framory {
namespace {

int tiff_error_handler(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user_data);
    if (messages && messages->first_error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->first_error = (module && *module) ? fmt::format("{}: {}", module, text) : std::string(text);
    }
    return 1;
}

int tiff_warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TIFF* open_tiff_with_messages(const std::string& path, const char* mode, TiffMessages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, &tiff_error_handler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &tiff_warning_handler, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

}  // namespace framory
