// Bringing decoded pictures into sRGB from their embedded ICC profile, once, at load time.
// 8-bit pictures go through LittleCMS for any RGB profile; 16-bit pictures through a
// matrix-and-curve conversion for Adobe RGB, Display P3 and ProPhoto RGB, and through LittleCMS
// at 16 bits for any other RGB profile, so that a 16-bit export has the colours of the 8-bit
// preview. A CMYK JPEG with a CMYK profile is converted by its decoder (convert_cmyk_to_srgb);
// the profile is then passed over here. Anything that cannot be converted is used as decoded
// (treated as sRGB); nothing here throws.
//
// Process-wide caches (per distinct profile: its description and its LittleCMS transforms) live
// for the whole run and are guarded by one lock; parsing and transform building run outside it.
#pragma once

#include "utils/bit_depth.h"

#include <opencv2/core/matx.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framory {

// The embedded ICC profile (raw bytes) of an image file, or no value.
std::optional<std::string> read_icc_profile(const std::string& path);

// The picture in sRGB: a new buffer when converted, otherwise the input itself. Same shape and
// sample type as the input.
ImageBuffer convert_to_srgb(const ImageBuffer& image, const std::optional<std::string>& profile);

// A CMYK picture as JPEG files store it (CV_8UC4, Adobe's convention: 255 is no ink) -> sRGB in
// blue-green-red order through its CMYK profile. No value when the profile is no CMYK profile or
// the conversion fails (with a warning); the caller then decodes the file as it would without one.
std::optional<ImageBuffer> convert_cmyk_to_srgb(const cv::Mat& stored_cmyk, const std::string& profile);

// Whether the file's EXIF marks it Adobe RGB as cameras do that embed no profile (the DCF option
// file: ColorSpace "uncalibrated", 0xFFFF, with the interoperability index R03).
bool exif_declares_adobe_rgb(const std::string& path);

// convert_to_srgb with the file's own profile, or with Adobe RGB for a file without one whose
// EXIF declares it; no value stays no value.
std::optional<ImageBuffer> normalize_file_image_to_srgb(const std::optional<ImageBuffer>& image, const std::string& path);
ImageBuffer normalize_file_image_to_srgb(const ImageBuffer& image, const std::string& path);

// ---------------------------------------------------------------------------------------------
// The 16-bit matrix path, exposed for its callers' tests.

struct Chromaticity {
    double x;
    double y;
};

struct KnownProfile {
    std::string_view key;
    std::vector<std::string_view> hints;  // any of them in the lowercased description
    Chromaticity red, green, blue, white;
    std::string_view transfer;  // "gamma_2199", "srgb" or "prophoto"
};

inline constexpr Chromaticity WHITE_D65{0.3127, 0.3290};
inline constexpr Chromaticity WHITE_D50{0.3457, 0.3585};

// adobe_rgb, display_p3, prophoto, in matching order.
const std::vector<KnownProfile>& known_profiles();
// The first known profile whose hint occurs in the (lowercased) description.
const KnownProfile* match_known_profile(std::string_view lowercased_description);
// True for descriptions that name sRGB ("srgb", "iec 61966", "iec61966").
bool describes_srgb(std::string_view lowercased_description);

// Linear profile RGB -> linear sRGB (Bradford-adapted to D65 when the profile's white differs).
cv::Matx33d rgb_to_srgb_matrix(const KnownProfile& profile);

// Encoded value in [0, 1] -> linear light by the named curve; throws std::invalid_argument
// "Unknown transfer curve: <name>" for any other name.
float decode_transfer(std::string_view curve, float encoded);
// Linear light -> sRGB encoding, clipping to [0, 1] first.
float srgb_encode(float linear);

}  // namespace framory
