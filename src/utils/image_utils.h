// Loading image files upright in sRGB, and the output side of the image library: downscaling,
// export sharpening and conversion to QImage.
//
// Every loader decodes with the orientation tag ignored and then applies the EXIF orientation
// exactly once (apply_exif_orientation), so a crop drawn on a preview lands on the same pixels
// in the export. Loaders never throw: a file that cannot be decoded gives no value and one log
// line. All functions are re-entrant; the only shared state is the colour-management cache.
#pragma once

#include "utils/bit_depth.h"

#include <opencv2/core/types.hpp>

#include <optional>
#include <string>

class QImage;
class QSize;

namespace framory {

// ---------------------------------------------------------------------------------------------
// Loading

// EXIF orientation 1..8 from the header only; 1 when absent, out of range, not an integer or
// unreadable.
int read_exif_orientation(const std::string& path);

// (width, height) as the loaders will return the picture (swapped for orientations 5 to 8), from
// the header only; no value when the header cannot be read.
std::optional<cv::Size> read_image_dimensions(const std::string& path);

// What turns a raw decode with that EXIF orientation upright: 2 mirror left-right, 3 rotate
// 180, 4 mirror top-bottom, 5 transpose, 6 rotate 90 clockwise, 7 transpose then mirror both
// axes, 8 rotate 90 counter-clockwise. Any other value returns the input itself.
ImageBuffer apply_orientation(const ImageBuffer& image, int orientation);

// The raw decode (made with the orientation tag ignored) turned upright by the file's EXIF
// orientation; the input itself when nothing needs doing. No value stays no value.
std::optional<ImageBuffer> apply_exif_orientation(const std::optional<ImageBuffer>& image, const std::string& path);
ImageBuffer apply_exif_orientation(const ImageBuffer& image, const std::string& path);

// Upright 8-bit BGR picture in sRGB, or no value (and a warning) when the file cannot be decoded.
std::optional<ImageBuffer> load_image_with_fallback(const std::string& path);

// A JPEG file (by its content) decoded whole by TurboJPEG straight into blue-green-red, orientation
// ignored: the samples OpenCV's decoder gives (the same library), without OpenCV's extra passes.
// No value for any other file and for JPEGs that decoder leaves to the general one (CMYK,
// truncated data): the callers then decode as before.
std::optional<ImageBuffer> decode_jpeg_full_size(const std::string& path);

// As load_image_with_fallback, but a JPEG file (by its ".jpg"/".jpeg" name, any case) is decoded
// at the largest DCT reduction that still gives at least 4 x target in both directions.
std::optional<ImageBuffer> load_image_for_thumbnail(const std::string& path, cv::Size target);

// ---------------------------------------------------------------------------------------------
// Output sizes and conversion

// The size resize_image produces: both sides times min(max/width, max/height), truncated, when
// that factor is below 1; otherwise the size itself. A side never drops below 1 pixel.
cv::Size calculate_resized_dimensions(int width, int height, int max_dimension);

// The picture shrunk with area interpolation to calculate_resized_dimensions; the input itself
// when it already fits (never enlarges). 8- and 16-bit.
ImageBuffer resize_image(const ImageBuffer& image, int max_dimension);

// Fixed export sharpening: unsharp mask with sigma 1.0 and amount 0.6, rounded and saturated
// to the sample range of the input's depth.
ImageBuffer apply_output_sharpen(const ImageBuffer& image);

// A QImage (RGB888) owning a copy of an 8-bit BGR picture; any row stride (regions of interest
// included). A null QImage for an empty or non-8-bit-BGR input.
QImage cv_to_qimage(const ImageBuffer& image);

// The picture scaled to fit the size (it may enlarge) as an RGB888 QImage owning its pixels.
QImage create_thumbnail(const ImageBuffer& image, const QSize& size);

}  // namespace framory
