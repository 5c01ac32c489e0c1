// The decoders and header readers behind the loaders of image_utils. Every decoder returns the
// picture as stored (the EXIF/TIFF orientation tag ignored), as 8-bit BGR with three channels,
// and refuses pictures larger than MAX_IMAGE_PIXELS before allocating anything for them.
// Errors come back as text for the caller's one log line; nothing here logs or throws.
#pragma once

#include "utils/bit_depth.h"

#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace framory {

// Pixel limit of every decoder: OpenCV's own default (CV_IO_MAX_IMAGE_PIXELS), applied to the
// decoders OpenCV does not run for us as well.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = std::int64_t{1} << 30;

enum class ImageFileFormat { UNKNOWN, JPEG, PNG, TIFF, BMP };

// The format by the file's first bytes (not its name); UNKNOWN when unreadable.
ImageFileFormat sniff_image_format(const std::string& path);

// Stored size (before any orientation) and EXIF orientation 1..8 (1 when absent or not an
// integer from 1 to 8), read from the header without decoding pixels.
struct ImageHeader {
    int width = 0;
    int height = 0;
    int orientation = 1;
};
std::optional<ImageHeader> read_image_header(const std::string& path, std::string* error);

// The embedded ICC profile as raw bytes: TIFF tag 34675 of the first directory through libtiff,
// the APP2 chunks of a JPEG or the iCCP chunk of a PNG through exiv2. No value when absent or
// unreadable; the error text is set only on failure.
std::optional<std::string> read_embedded_icc_profile(const std::string& path, std::string* error);

// Full decode, orientation ignored: TIFF through libtiff's RGBA reader (OpenCV's TIFF reader
// applies the orientation tag itself), or where that reader fails through decode_tiff_native
// reduced to 8 bits; everything else through OpenCV. An alpha channel is
// dropped, the colour samples kept as stored. A JPEG whose data is cut short is refused; one that
// lacks only its end-of-image marker decodes.
std::optional<ImageBuffer> decode_image_raw(const std::string& path, std::string* error);

// JPEG decode at the largest DCT reduction (1/2, 1/4, 1/8) whose result is at least min_size in
// both directions, else at full size. CMYK and YCCK files are refused (the general decoder
// converts them), and so is data cut short, as in decode_image_raw.
std::optional<ImageBuffer> decode_jpeg_reduced(const std::string& path, cv::Size min_size, std::string* error);

// The scale denominator (1, 2, 4 or 8) decode_jpeg_reduced uses for a picture of that size.
int jpeg_reduction_for(cv::Size image, cv::Size min_size);

// True when the JPEG stream reaches its end-of-image marker: every marker segment and every
// scan's entropy-coded data is present. Data after the marker is allowed.
bool jpeg_data_complete(const unsigned char* data, std::size_t size);

// Decoding at the stored depth (orientation ignored), for sources that keep 16-bit samples.
// Both give three channels in blue-green-red order, 8- or 16-bit as stored: grey is expanded and
// an alpha channel dropped.
// TIFF through libtiff's strip and tile reader: unsigned 8- or 16-bit samples, 1 to 4 per pixel,
// grey or RGB, interleaved or in planes. Anything else is refused. damaged (when given) tells a
// file whose layout is supported but whose compressed data cannot be decoded (set true) from one
// this reader does not take (false): another decoder may read the latter, never the former.
std::optional<ImageBuffer> decode_tiff_native(const std::string& path, std::string* error, bool* damaged = nullptr);
// Any format through OpenCV with the samples as stored; other than 8- or 16-bit is refused.
std::optional<ImageBuffer> decode_image_native(const std::string& path, std::string* error);

}  // namespace framory
