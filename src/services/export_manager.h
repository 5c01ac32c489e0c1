// The export's file writers and the settings they fall back on. _save_image writes one
// rendered picture as a JPEG or TIFF file with the sRGB profile embedded, the resolution in dots
// per inch and the software name; JPEG files also carry EXIF data, copied from the source when
// the user asks to preserve metadata. Writers are safe to call from several export workers at
// once: they hold no mutable state.
#pragma once

#include "dialogs/export_options.h"
#include "services/image_file_writers.h"
#include "utils/bit_depth.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace framory {

struct AppConfig;

// The two TIFF writers the TIFF path tries in turn; tests replace them to force failures.
struct TiffWriters {
    std::function<void(const std::string&, const ImageBuffer&, const TiffWriteSettings&)> primary = write_tiff_file;
    std::function<void(const std::string&, const ImageBuffer&, const GeneralTiffSettings&)> general =
        write_tiff_with_general_writer;
};

class ExportManager {
public:
    static constexpr std::string_view SOFTWARE_NAME = "Framory Studio";
    static constexpr int DEFAULT_JPEG_QUALITY = 95;

    explicit ExportManager(std::shared_ptr<AppConfig> config);

    // The one settings record; re-pointed when Preferences replace it. May be null (defaults).
    std::shared_ptr<AppConfig> config;
    TiffWriters tiff_writers;

    // The sRGB ICC profile bytes embedded in every exported file (built once per process).
    static const std::string& srgb_profile();

    // Writes image (8- or 16-bit BGR) to out_path as options.format says ("TIFF", anything else
    // JPEG). The file appears complete or not at all. Answers true; raises the writer's error.
    bool _save_image(const ImageBuffer& image, const std::string& out_path, const ExportOptions& options,
                     const std::optional<std::string>& source_path) const;

    // A quality 1..100: no value takes the settings' export quality (95 without settings); a
    // fraction is truncated; a value that is no number gives 95; others are clamped. Warnings
    // are logged for the last two.
    int _get_validated_jpeg_quality(std::optional<double> quality = std::nullopt) const;

    // EXIF bytes (TIFF structure) of the source with Orientation 1 and the software name, its
    // thumbnail, pixel dimensions, colour profile and (for a TIFF source) the tags describing
    // the source file's own encoding dropped; none (with a warning) when it
    // cannot be read or rebuilt, and none when a file type that carries no EXIF of its own
    // (PNG, ...) has none.
    std::optional<std::string> _build_export_exif(const std::string& source_path) const;

    // EXIF bytes whose main image directory holds only the software name.
    static std::string _build_default_exif();

private:
    void save_jpeg(const ImageBuffer& image, const std::string& out_path, const ExportOptions& options,
                   const std::optional<std::string>& source_path) const;
    void save_tiff(const ImageBuffer& image, const std::string& out_path, const ExportOptions& options) const;
};

}  // namespace framory
