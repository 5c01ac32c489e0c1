// Image files made on the fly for the loading and colour tests: JPEG with hand-spliced APP1
// (EXIF orientation) and APP2 (ICC) segments, PNG through libpng (palette, grey+alpha, iCCP),
// TIFF through libtiff, and ICC profiles built with LittleCMS.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace framory::test {

void write_bytes(const std::string& path, const std::string& bytes);

// JPEG bytes of a BGR or grey picture.
std::string encode_jpeg(const cv::Mat& image, int quality = 95);
// The JPEG with one marker segment (e.g. 0xE1, 0xE2) inserted right after its SOI marker.
std::string insert_jpeg_segment(const std::string& jpeg, unsigned char marker, const std::string& payload);
// APP1 payload: "Exif\0\0" and a little-endian TIFF block whose first directory holds only the
// Orientation tag, with the given TIFF type (3 SHORT, 2 ASCII, ...), count and 4 value bytes.
std::string exif_orientation_payload(std::uint16_t type, std::uint32_t count, const std::string& value4);
std::string exif_orientation_payload(int orientation);
// The JPEG with the profile inserted as "ICC_PROFILE" APP2 chunks of at most chunk_size bytes.
std::string insert_icc_chunks(const std::string& jpeg, const std::string& profile, std::size_t chunk_size = 65519);

// PNG through libpng. `samples` holds the rows packed in PNG order (RGB, grey, grey+alpha,
// palette indices...) at 8 or 16 bits (16-bit samples in host order, swapped on write).
struct PngSpec {
    int width = 0;
    int height = 0;
    int color_type = 0;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    std::string samples;
    std::string palette_rgb;  // 3 bytes per entry for palette images
    std::optional<std::string> icc;
};
void write_png(const std::string& path, const PngSpec& spec);

// TIFF through libtiff from a picture in file sample order (RGB, not BGR): 8/16-bit integer or
// 32-bit float samples, 1 or 3 channels; optional Orientation tag and ICC profile.
void write_tiff(const std::string& path, const cv::Mat& samples_rgb, std::optional<int> orientation = std::nullopt,
                const std::optional<std::string>& icc = std::nullopt, int compression = 1);

// RGB TIFF with one alpha channel through libtiff, from 8- or 16-bit samples in R, G, B, A order;
// alpha_kind is EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA; interleaved or one plane per
// channel.
void write_rgba_tiff(const std::string& path, const cv::Mat& samples_rgba, std::uint16_t alpha_kind,
                     bool planar = false);

// ICC profiles built with LittleCMS.
enum class TestCurve { GAMMA_2199, SRGB, PROPHOTO };
std::string make_rgb_profile(const std::string& description, double white_x, double white_y, const double primaries[6],
                             TestCurve curve, std::size_t padding_bytes = 0);
std::string adobe_rgb_profile(const std::string& description = "Adobe RGB (1998)", std::size_t padding_bytes = 0);
std::string gray_profile(const std::string& description);
// A CMYK printer profile (ink amounts, 0 = no ink) whose colours are the naive ones lifted by a
// square root: R = sqrt((1 - c)(1 - k)), and so on, so it tells a conversion through the profile
// from one that ignores it.
std::string cmyk_profile(const std::string& description);
cv::Vec3b cmyk_profile_bgr(const cv::Vec4b& ink);

}  // namespace framory::test
