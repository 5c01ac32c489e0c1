#include "services/export_manager.h"

#include "config.h"
#include "core/logging_config.h"
#include "utils/exiv2_support.h"

#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <exiv2/jpgimage.hpp>
#include <exiv2/tiffimage.hpp>
#include <exiv2/types.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace framory {
namespace {

Logger& log() { return get_logger("services.export_manager"); }

// Tags that describe the source file rather than the picture: the exported file has its own
// size, its own profile (in its ICC segment) and its own encoding. A TIFF source keeps its image
// structure in its main directory; copied into a JPEG's EXIF it would describe the wrong file.
constexpr const char* DROPPED_EXIF_KEYS[] = {
    "Exif.Photo.PixelXDimension",
    "Exif.Photo.PixelYDimension",
    "Exif.Image.InterColorProfile",
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.JPEGTables",
};

std::string encode_exif(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    return std::string(blob.begin(), blob.end());
}

}  // namespace

ExportManager::ExportManager(std::shared_ptr<AppConfig> config_record) : config(std::move(config_record)) {}

const std::string& ExportManager::srgb_profile() { return srgb_icc_profile(); }

bool ExportManager::_save_image(const ImageBuffer& image, const std::string& out_path, const ExportOptions& options,
                                const std::optional<std::string>& source_path) const {
    if (options.format == "TIFF") {
        save_tiff(image, out_path, options);
    } else {
        save_jpeg(image, out_path, options, source_path);
    }
    return true;
}

void ExportManager::save_jpeg(const ImageBuffer& image, const std::string& out_path, const ExportOptions& options,
                              const std::optional<std::string>& source_path) const {
    const int quality = _get_validated_jpeg_quality(options.jpg_quality);
    std::optional<std::string> exif;
    if (options.preserve_metadata && source_path) exif = _build_export_exif(*source_path, options.dpi);
    if (!exif) exif = _build_default_exif();
    // The encoder reads blue-green-red samples itself: no red-green-blue copy of the picture.
    const std::string bytes =
        encode_jpeg(convert_16_to_8(image), {quality, options.dpi, srgb_profile(), *exif, /*bgr=*/true});
    write_bytes_through_temporary(out_path, bytes);
}

void ExportManager::save_tiff(const ImageBuffer& image, const std::string& out_path,
                              const ExportOptions& options) const {
    const ImageBuffer bgr = options.tiff_bitdepth == 16 ? convert_8_to_16(image) : convert_16_to_8(image);

    // The writer swaps blue-green-red samples strip by strip: no red-green-blue copy.
    TiffWriteSettings settings;
    settings.bgr = true;
    settings.dpi = options.dpi;
    settings.icc_profile = srgb_profile();
    settings.software = SOFTWARE_NAME;
    if (options.tiff_compression == "none") {
        settings.compression = TiffCompression::NONE;
    } else if (tiff_compression_available(TiffCompression::LZW)) {
        settings.compression = TiffCompression::LZW;
    } else {
        log().warning("LZW compression is not available in the TIFF writer; using Deflate");
        settings.compression = TiffCompression::DEFLATE;
    }
    settings.predictor = settings.compression != TiffCompression::NONE;

    std::string first_error;
    try {
        write_through_temporary(out_path, [&](const std::string& tmp) { tiff_writers.primary(tmp, bgr, settings); });
        return;
    } catch (const std::exception& e) {
        first_error = e.what();
        log().warning("TIFF write of {} failed ({}); retrying without predictor", out_path, e.what());
    }
    settings.predictor = false;
    try {
        write_through_temporary(out_path, [&](const std::string& tmp) { tiff_writers.primary(tmp, bgr, settings); });
        return;
    } catch (const std::exception& e) {
        log().warning("TIFF write of {} without predictor failed ({}); using the general image writer", out_path,
                      e.what());
    }
    GeneralTiffSettings general;
    general.lzw = options.tiff_compression != "none";
    general.dpi = options.dpi;
    general.icc_profile = srgb_profile();
    general.software = SOFTWARE_NAME;
    try {
        write_through_temporary(out_path, [&](const std::string& tmp) { tiff_writers.general(tmp, bgr, general); });
    } catch (const std::exception& e) {
        // The main writer's error usually names the cause (a full disk, say); the general
        // writer's rarely does.
        throw std::runtime_error(fmt::format("{}; the general image writer failed too: {}", first_error, e.what()));
    }
}

int ExportManager::_get_validated_jpeg_quality(std::optional<double> quality) const {
    double value = quality ? *quality
                           : static_cast<double>(config ? config->export_jpg_quality : DEFAULT_JPEG_QUALITY);
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<int>::max())) {
        log().warning("Invalid JPEG quality value '{}', using default 95", value);
        return DEFAULT_JPEG_QUALITY;
    }
    const int whole = static_cast<int>(std::trunc(value));
    if (whole < 1 || whole > 100) {
        log().warning("JPEG quality {} out of range (1-100), clamping", whole);
        return whole < 1 ? 1 : 100;
    }
    return whole;
}

std::optional<std::string> ExportManager::_build_export_exif(const std::string& source_path,
                                                             std::optional<int> dpi) const {
    try {
        // The source's profile is never copied (the export carries its own), and a damaged one
        // would make the library refuse the EXIF too.
        std::unique_ptr<Exiv2::Image> image = open_image_metadata_without_profile(source_path);
        if (!image) return std::nullopt;  // a type the library does not read: no EXIF to copy
        Exiv2::ExifData exif = image->exifData();
        const int type = image->imageType();
        const bool carries_exif = type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::tiff;
        if (!carries_exif && exif.empty()) return std::nullopt;

        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
        exif["Exif.Image.Software"] = std::string(SOFTWARE_NAME);
        // The pixels were brought into sRGB: a colour space the source declared (Adobe RGB as
        // cameras mark it) would make viewers that read it show the export oversaturated.
        if (exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace")) != exif.end()) {
            exif["Exif.Photo.ColorSpace"] = static_cast<std::uint16_t>(1);
        }
        if (exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex")) != exif.end()) {
            exif["Exif.Iop.InteroperabilityIndex"] = std::string("R98");
        }
        if (dpi) {
            // The file states one resolution: the chosen one, as in its JFIF density.
            exif["Exif.Image.XResolution"] = Exiv2::Rational(*dpi, 1);
            exif["Exif.Image.YResolution"] = Exiv2::Rational(*dpi, 1);
            exif["Exif.Image.ResolutionUnit"] = static_cast<std::uint16_t>(2);
        }
        Exiv2::ExifThumb(exif).erase();
        for (const char* key : DROPPED_EXIF_KEYS) {
            auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end()) exif.erase(it);
        }
        Exiv2::ByteOrder order = image->byteOrder();
        if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        std::string bytes = encode_exif(exif, order);
        if (bytes.size() > MAX_JPEG_EXIF_BYTES) {
            throw std::runtime_error(fmt::format("EXIF data is too long for a JPEG file ({} bytes)", bytes.size()));
        }
        return bytes;
    } catch (const std::exception& e) {
        log().warning("Could not read EXIF from {} for metadata preservation: {}", source_path, e.what());
        return std::nullopt;
    }
}

std::string ExportManager::_build_default_exif() {
    ensure_exiv2_initialized();
    Exiv2::ExifData exif;
    exif["Exif.Image.Software"] = std::string(SOFTWARE_NAME);
    return encode_exif(exif, Exiv2::littleEndian);
}

}  // namespace framory
