// The EXIF fields of the metadata table: which tags are shown, in which order, and how each
// value is turned into a short readable text.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory {

struct ExifTagValue;

// Where a shown tag is read from: the primary image directory (IFD0) or the Exif directory.
enum class ExifDirectory { Image, Exif };

struct ExifTagMapping {
    std::string_view display_name;  // also the tag's standard name
    ExifDirectory directory;
};

inline constexpr std::array<ExifTagMapping, 18> DESIRED_EXIF_TAGS_MAPPING{{
    {"Make", ExifDirectory::Image},
    {"Model", ExifDirectory::Image},
    {"ExposureTime", ExifDirectory::Exif},
    {"FNumber", ExifDirectory::Exif},
    {"ApertureValue", ExifDirectory::Exif},
    {"ShutterSpeedValue", ExifDirectory::Exif},
    {"ISOSpeedRatings", ExifDirectory::Exif},
    {"ExposureProgram", ExifDirectory::Exif},
    {"ExposureBiasValue", ExifDirectory::Exif},
    {"MeteringMode", ExifDirectory::Exif},
    {"Flash", ExifDirectory::Exif},
    {"FocalLength", ExifDirectory::Exif},
    {"LensMake", ExifDirectory::Exif},
    {"LensModel", ExifDirectory::Exif},
    {"ImageNumber", ExifDirectory::Image},
    {"ExposureMode", ExifDirectory::Exif},
    {"WhiteBalance", ExifDirectory::Exif},
    {"LightSource", ExifDirectory::Exif},
}};

// Display name -> text, in the order of DESIRED_EXIF_TAGS_MAPPING, only the fields present.
using ExifFields = std::vector<std::pair<std::string, std::string>>;

// Reads the file's EXIF and formats the shown fields. Never throws: a missing, unreadable or
// broken file gives an empty (or, when a later step fails, partial) result and a log line.
ExifFields get_formatted_exif_data(const std::string& path);

// The longest text shown for a field, in characters; a longer one is cut and ends in "…".
inline constexpr int MAX_EXIF_TEXT_LENGTH = 256;

// The text shown for one tag's value: at most MAX_EXIF_TEXT_LENGTH characters, with every control
// character replaced by U+FFFD (a file's texts are not to be trusted).
std::string _format_exif_tag_value(std::string_view display_name, const ExifTagValue& value);

}  // namespace framory
