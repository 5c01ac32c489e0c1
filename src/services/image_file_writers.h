// Encoders behind the export: JPEG through libjpeg with its density, EXIF and ICC segments, and
// TIFF through libtiff with compression, predictor, resolution, ICC profile and software name,
// plus a second, general TIFF writer (OpenCV, with the profile and software name added by exiv2)
// for when libtiff refuses. Files reach their destination only through a temporary file in the
// same folder that is renamed over the target once complete, so a failed or interrupted write
// never leaves a partial file there and never replaces an existing one.
//
// Every function here throws std::runtime_error (or the library's std::exception) on failure.
// All are re-entrant; the only shared value is the sRGB profile, built once.
#pragma once

#include "utils/bit_depth.h"

#include <functional>
#include <string>
#include <string_view>

namespace framory {

// LittleCMS's built-in sRGB profile serialised as ICC bytes; built on first use, then shared.
const std::string& srgb_icc_profile();

// The most EXIF bytes (TIFF structure, without the "Exif\0\0" preamble) one JPEG segment holds.
inline constexpr std::size_t MAX_JPEG_EXIF_BYTES = 65533 - 6;

struct JpegWriteSettings {
    int quality = 95;  // 1..100
    int dpi = 300;     // stored as the JFIF density in dots per inch
    std::string_view icc_profile;  // empty: none
    std::string_view exif;         // TIFF-structured EXIF bytes; empty: none
    bool bgr = false;              // the image's samples are in blue, green, red order
};

// A JPEG file's bytes from an 8-bit three-channel image in red, green, blue order (blue, green,
// red with settings.bgr: the encoder reads them in that order, with the same result).
std::string encode_jpeg(const ImageBuffer& image, const JpegWriteSettings& settings);

enum class TiffCompression { NONE, LZW, DEFLATE };

// Whether this libtiff can encode with the compression.
bool tiff_compression_available(TiffCompression compression);

struct TiffWriteSettings {
    TiffCompression compression = TiffCompression::LZW;
    bool predictor = true;  // horizontal differencing; only with LZW or Deflate
    int dpi = 300;
    std::string_view icc_profile;  // empty: none
    std::string_view software;     // empty: none
    bool bgr = false;              // the image's samples are in blue, green, red order
};

// Writes an 8- or 16-bit three-channel image in red, green, blue order (blue, green, red with
// settings.bgr, swapped strip by strip) as an RGB TIFF file at path (the file itself: callers go
// through write_through_temporary). A predictor the codec cannot take is left off with a warning.
// Strips of about 256 KiB are compressed in parallel.
void write_tiff_file(const std::string& path, const ImageBuffer& image, const TiffWriteSettings& settings);

struct GeneralTiffSettings {
    bool lzw = true;  // 8-bit only; a 16-bit image is written with the writer's own default
    int dpi = 300;
    std::string_view icc_profile;  // 8-bit only
    std::string_view software;
};

// The fallback writer: an 8- or 16-bit blue, green, red image as TIFF through OpenCV, then the
// ICC profile (8-bit) and the Software tag written in by exiv2. path must end in ".tif"/".tiff".
void write_tiff_with_general_writer(const std::string& path, const ImageBuffer& bgr, const GeneralTiffSettings& settings);

// Runs writer on a new temporary file of path's name inside a fresh hidden folder beside path,
// flushes it to disk and renames it over path. When writer throws or anything else fails, the
// temporary folder is removed, path is left as it was and the error is raised.
void write_through_temporary(const std::string& path, const std::function<void(const std::string& temporary_path)>& writer);

// Writes bytes to path the same way.
void write_bytes_through_temporary(const std::string& path, std::string_view bytes);

}  // namespace framory
