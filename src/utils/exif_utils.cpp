/*
 * Turns the wanted EXIF tags of a file into display texts. The mapping table is expanded into
 * library keys, the reader returns typed values for them, and each value is formatted by its kind
 * and the tag's name. Every text then passes through one last step that replaces control
 * characters and limits the length. Failures end in the log, and the caller gets the fields
 * finished so far.
 */
#include "utils/exif_utils.h"

#include "core/logging_config.h"
#include "core/pyformat.h"
#include "utils/exif_reader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace framory {
namespace {

Logger& logger() {
    static Logger& log = get_logger("utils.exif_utils");
    return log;
}

// The prefix includes the closing dot, so adding a display name completes the key: "Exif.Photo."
// and "FNumber" give "Exif.Photo.FNumber".
std::string_view exiv2_group(ExifDirectory directory) {
    return directory == ExifDirectory::Image ? "Exif.Image." : "Exif.Photo.";
}

bool is_space(char c) {
    // The white space str.strip() removes within ASCII.
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// Moves both ends inwards past white space; a text of nothing but white space becomes empty
// because the two indices meet.
std::string strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// The trip through QString guarantees valid UTF-8 for the later steps, whatever bytes the file
// held.
std::string decode_utf8_lenient(const std::string& bytes) {
    // Undecodable bytes become U+FFFD.
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// The separator depends on the output so far, not on the position, so empty texts at the start add
// no comma.
std::string join(const auto& values, auto&& to_text) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += ", ";
        out += to_text(v);
    }
    return out;
}

using CodeTable = std::map<std::int64_t, std::string_view>;

// Returns the code table for a tag, or null when the tag has none. The tables are static, so the
// pointer stays valid for the life of the program.
const CodeTable* code_table(std::string_view name) {
    static const CodeTable exposure_program{
        {0, "Not defined"},       {1, "Manual"},        {2, "Normal program"},
        {3, "Aperture priority"}, {4, "Shutter priority"}, {5, "Creative program (DOF)"},
        {6, "Action program (shutter speed)"}, {7, "Portrait mode"}, {8, "Landscape mode"},
    };
    static const CodeTable metering_mode{
        {0, "Unknown"}, {1, "Average"}, {2, "CenterWeightedAverage"}, {3, "Spot"},
        {4, "MultiSpot"}, {5, "Pattern"}, {6, "Partial"}, {255, "Other"},
    };
    static const CodeTable exposure_mode{{0, "Auto"}, {1, "Manual"}, {2, "Auto bracket"}};
    static const CodeTable white_balance{{0, "Auto"}, {1, "Manual"}};
    static const CodeTable light_source{
        {0, "Unknown"},
        {1, "Daylight"},
        {2, "Fluorescent"},
        {3, "Tungsten"},
        {4, "Flash"},
        {9, "Fine weather"},
        {10, "Cloudy"},
        {11, "Shade"},
        {12, "Daylight fluorescent"},
        {13, "Day white fluorescent"},
        {14, "Cool white fluorescent"},
        {15, "White fluorescent"},
        {17, "Standard light A"},
        {18, "Standard light B"},
        {19, "Standard light C"},
        {20, "D55"},
        {21, "D65"},
        {22, "D75"},
        {23, "D50"},
        {24, "ISO studio tungsten"},
        {255, "Other"},
    };
    if (name == "ExposureProgram") return &exposure_program;
    if (name == "MeteringMode") return &metering_mode;
    if (name == "ExposureMode") return &exposure_mode;
    if (name == "WhiteBalance") return &white_balance;
    if (name == "LightSource") return &light_source;
    return nullptr;
}

// Reads the flash value as bit fields: bit 0 fired, bits 1-2 strobe return, bits 3-4 mode, bit 6
// red-eye. For 95 the return field is 3, the mode is 3 and bit 6 is set, giving "Fired, Strobe
// return detected, Auto, Red-eye reduction". With bit 0 clear the other bits are ignored, so 24 is
// just "No Flash".
std::string format_flash(std::int64_t c) {
    if ((c & 1) == 0) return "No Flash";
    std::string out = "Fired";
    switch ((c >> 1) & 3) {
        case 2: out += ", No strobe return"; break;
        case 3: out += ", Strobe return detected"; break;
        default: break;
    }
    switch ((c >> 3) & 3) {
        case 1: out += ", Compulsory"; break;
        case 2: out += ", Suppressed"; break;
        case 3: out += ", Auto"; break;
        default: break;
    }
    if (c & 64) out += ", Red-eye reduction";
    return out;
}

// The zero denominator is handled before the division, for all tags alike. After that the tag's
// name chooses unit and precision.
std::string format_rational(std::string_view name, std::int64_t num, std::int64_t den) {
    if (den == 0) return "N/A (div by zero)";
    const double v = static_cast<double>(num) / static_cast<double>(den);
    if (name == "ExposureTime") {
        // Only a numerator of exactly 1 keeps the fraction: 1/250 gives "1/250 s", while the
        // unreduced 10/2500 is shown as the decimal 0.004 s.
        if (num == 1 && den > 1) return "1/" + std::to_string(den) + " s";
        return format_fixed(v, 3) + " s";
    }
    if (name == "FNumber") return "f/" + format_fixed(v, 1);
    if (name == "ApertureValue" || name == "ShutterSpeedValue") return format_fixed(v, 2) + " APEX";
    if (name == "ExposureBiasValue") return format_fixed_signed(v, 1) + " EV";
    if (name == "FocalLength") return format_fixed(v, 0) + " mm";
    // The magnitude is used so that small negative values are treated like positive ones. 1/20 is
    // 0.05 and becomes a decimal, while 1/2 stays "1/2" and zero also keeps its fraction.
    const double a = v < 0 ? -v : v;
    if (a > 0 && a < 0.1) return format_fixed(v, 2);
    return std::to_string(num) + "/" + std::to_string(den);
}

// Needs at least one value, which the caller checks before calling. ISO may list several numbers
// and shows them all; other tags use the first one.
std::string format_integer(std::string_view name, const std::vector<std::int64_t>& values) {
    if (name == "ISOSpeedRatings")
        return join(values, [](std::int64_t v) { return std::to_string(v); });
    const std::int64_t c = values.front();
    if (const CodeTable* table = code_table(name)) {
        const auto it = table->find(c);
        // A code missing from the table is shown as its number: light source 16 gives "16".
        return it != table->end() ? std::string(it->second) : std::to_string(c);
    }
    if (name == "Flash") return format_flash(c);
    if (name == "FocalLength") return std::to_string(c) + " mm";
    return std::to_string(c);
}

// Control characters become U+FFFD and a text longer than MAX_EXIF_TEXT_LENGTH characters is cut
// to leave room for an ellipsis. Works on code points, so no character is cut in half.
std::string bounded_display_text(const std::string& text) {
    const std::u32string points = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
    const bool too_long = points.size() > static_cast<std::size_t>(MAX_EXIF_TEXT_LENGTH);
    // One place is kept free for the ellipsis: of 300 characters the first 255 stay, making 256
    // with the mark.
    std::u32string shown = too_long ? points.substr(0, MAX_EXIF_TEXT_LENGTH - 1) : points;
    for (char32_t& c : shown) {
        // Tabs and line breaks are control characters too, so a field stays on one line.
        if (QChar::category(c) == QChar::Other_Control) c = U'\uFFFD';
    }
    if (too_long) shown += U'\u2026';
    const QByteArray utf8 = QString::fromStdU32String(shown).toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Formats by kind; a case that breaks out of the switch, such as an empty number list, falls
// through to the library's own text at the end.
std::string format_value(std::string_view name, const ExifTagValue& value) {
    using Kind = ExifTagValue::Kind;
    switch (value.kind) {
        case Kind::Text:
            return strip(value.text);
        case Kind::Bytes: {
            // Decoding comes first, so the trimming works on valid text. NUL is not white space
            // here, so padding at the end is removed in its own loop.
            std::string text = strip(decode_utf8_lenient(value.text));
            while (!text.empty() && text.back() == '\0') text.pop_back();
            return text;
        }
        case Kind::Rationals:
            if (!value.rationals.empty())
                return format_rational(name, value.rationals.front().first, value.rationals.front().second);
            break;
        case Kind::Integers:
            if (!value.integers.empty()) return format_integer(name, value.integers);
            break;
        case Kind::Other:
            break;
    }
    // Joins the component texts of an ISO value that was stored in a type without a case of its
    // own.
    if (name == "ISOSpeedRatings" && !value.items.empty())
        return join(value.items, [](const std::string& s) { return s; });
    return strip(value.printable);
}

}  // namespace

std::string _format_exif_tag_value(std::string_view name, const ExifTagValue& value) {
    return bounded_display_text(format_value(name, value));
}

ExifFields get_formatted_exif_data(const std::string& path) {
    // Lives outside the try, so fields added before an exception are still returned.
    ExifFields fields;
    try {
        std::vector<std::string> keys;
        keys.reserve(DESIRED_EXIF_TAGS_MAPPING.size());
        for (const auto& row : DESIRED_EXIF_TAGS_MAPPING)
            keys.push_back(std::string(exiv2_group(row.directory)) + std::string(row.display_name));
        // The views borrow the strings in keys, which must not change or go away while the reader
        // uses them.
        const std::vector<std::string_view> key_views(keys.begin(), keys.end());

        const ExifReadResult read = read_exif_tags(path, key_views);
        // Reported problems do not stop the work: the tags that were read are still shown.
        for (const std::string& problem : read.problems) logger().warning("EXIF Error reading {}: {}", path, problem);
        const ExifTagValues& tags = read.tags;
        // Walks the mapping, not the tag map, because the map is sorted by key and would lose the
        // display order. Index i pairs each mapping row with the key built from it.
        for (std::size_t i = 0; i < DESIRED_EXIF_TAGS_MAPPING.size(); ++i) {
            const auto it = tags.find(keys[i]);
            if (it == tags.end()) continue;
            const std::string_view name = DESIRED_EXIF_TAGS_MAPPING[i].display_name;
            fields.emplace_back(std::string(name), _format_exif_tag_value(name, it->second));
        }
    } catch (const ExifFileError& e) {
        // This handler must come before the general one, because ExifFileError is itself a
        // std::exception and would otherwise be logged as unexpected.
        switch (e.reason()) {
            case ExifFileError::Reason::NotFound:
                logger().warning("EXIF Error: File not found - {}", path);
                break;
            case ExifFileError::Reason::PermissionDenied:
                logger().warning("EXIF Error: Permission denied - {}", path);
                break;
            case ExifFileError::Reason::Io:
                logger().warning("EXIF Error reading {}: {}", path, e.what());
                break;
        }
    } catch (const std::exception& e) {
        logger().error("Unexpected EXIF error for {}: {}", path, e.what());
    }
    return fields;
}

}  // namespace framory
