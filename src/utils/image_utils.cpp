/*
 * Loads picture files by decoding them as stored, turning them upright and then converting them to
 * sRGB. The quick JPEG decoders are tried first, and the general decoder takes whatever they
 * decline. Orientation comes from a separate header read, so the buffers handed to the orientation
 * step must not have been turned already.
 */
#include "utils/image_utils.h"

#include "core/logging_config.h"
#include "utils/color_management.h"
#include "utils/image_decoders.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cctype>
#include <string_view>

namespace framory {
namespace {

Logger& log() { return get_logger("utils.image_utils"); }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    // Without this check the start iterator below would lie before the beginning of a shorter
    // text.
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          // The casts are needed because tolower is undefined for negative char
                          // values, which non-ASCII path bytes can be.
                          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                      });
}

ImageBuffer upright_in_srgb(const ImageBuffer& raw, const std::string& path) {
    return normalize_file_image_to_srgb(apply_exif_orientation(raw, path), path);
}

}  // namespace

std::optional<ImageBuffer> decode_jpeg_full_size(const std::string& path) {
    // Checking the content first lets files of other formats skip the JPEG decoder.
    if (sniff_image_format(path) != ImageFileFormat::JPEG) return std::nullopt;
    // The reduction for a size no reduced decode reaches is none: the whole picture.
    std::string ignored;
    return decode_jpeg_reduced(path, cv::Size(INT_MAX, INT_MAX), &ignored);
}

int read_exif_orientation(const std::string& path) {
    std::string error;
    const std::optional<ImageHeader> header = read_image_header(path, &error);
    if (!header) {
        log().debug("Could not read EXIF orientation from {}: {}", path, error);
        // Orientation 1 leaves the picture as it is, so an unreadable header does not stop a load.
        return 1;
    }
    return header->orientation;
}

std::optional<cv::Size> read_image_dimensions(const std::string& path) {
    std::string error;
    const std::optional<ImageHeader> header = read_image_header(path, &error);
    if (!header) {
        log().debug("Could not read dimensions from {}: {}", path, error);
        return std::nullopt;
    }
    // Orientations 5 to 8 exchange the axes: a stored 4000 x 3000 picture with orientation 6 is
    // reported as 3000 x 4000.
    if (header->orientation >= 5) return cv::Size(header->height, header->width);
    return cv::Size(header->width, header->height);
}

ImageBuffer apply_orientation(const ImageBuffer& image, int orientation) {
    if (image.empty()) return image;
    ImageBuffer out;
    switch (orientation) {
        case 2: cv::flip(image, out, 1); break;
        case 3: cv::rotate(image, out, cv::ROTATE_180); break;
        case 4: cv::flip(image, out, 0); break;
        case 5: cv::transpose(image, out); break;
        case 6: cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE); break;
        case 7: {
            ImageBuffer transposed;
            cv::transpose(image, transposed);
            cv::flip(transposed, out, -1);
            break;
        }
        case 8: cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        default: return image;
    }
    return out;
}

ImageBuffer apply_exif_orientation(const ImageBuffer& image, const std::string& path) {
    if (image.empty()) return image;
    return apply_orientation(image, read_exif_orientation(path));
}

std::optional<ImageBuffer> apply_exif_orientation(const std::optional<ImageBuffer>& image, const std::string& path) {
    if (!image) return std::nullopt;
    return apply_exif_orientation(*image, path);
}

std::optional<ImageBuffer> load_image_with_fallback(const std::string& path) {
    // A failure here stays silent since the general decoder may still succeed; only its failure is
    // worth the warning.
    if (const std::optional<ImageBuffer> jpeg = decode_jpeg_full_size(path)) return upright_in_srgb(*jpeg, path);
    std::string error;
    const std::optional<ImageBuffer> raw = decode_image_raw(path, &error);
    if (!raw) {
        log().warning("Failed to load image {}: {}", path, error);
        return std::nullopt;
    }
    return upright_in_srgb(*raw, path);
}

std::optional<ImageBuffer> load_image_for_thumbnail(const std::string& path, cv::Size target) {
    if (ends_with_ignoring_case(path, ".jpg") || ends_with_ignoring_case(path, ".jpeg")) {
        std::string error;
        // Negative target sides count as 0. A 200 x 150 target asks for at least 800 x 600, so a
        // 4000 x 3000 JPEG is decoded at 1/4 (1000 x 750), because 1/8 would give only 500 x 375.
        const cv::Size min_size(4 * std::max(target.width, 0), 4 * std::max(target.height, 0));
        const std::optional<ImageBuffer> raw = decode_jpeg_reduced(path, min_size, &error);
        if (raw) return upright_in_srgb(*raw, path);
        // Not final: a misnamed file or a JPEG the reduced decoder refuses still goes through the
        // full loader below.
        log().debug("Optimized JPEG thumbnail load failed for {}: {}", path, error);
    }
    return load_image_with_fallback(path);
}

}  // namespace framory
