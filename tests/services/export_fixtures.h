// Source files and read-back helpers for the export tests: pictures written by OpenCV with EXIF
// added through exiv2, and readers for what an exported file carries (JFIF density, TIFF tags,
// EXIF tags, EXIF bytes).
#pragma once

#include "utils/exiv2_support.h"

#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace framory::test {

// A smooth colour picture with distinct corners: top-left red, top-right green, bottom-left blue
// (BGR order), so turns and mirrors can be told apart.
inline cv::Mat corner_picture(int width, int height, int depth = CV_8U) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(60 + 80 * y / height),
                                                   static_cast<uchar>(70 + 90 * x / width), 120);
        }
    }
    const int cw = std::max(1, width / 5);
    const int ch = std::max(1, height / 5);
    image(cv::Rect(0, 0, cw, ch)).setTo(cv::Scalar(20, 20, 230));
    image(cv::Rect(width - cw, 0, cw, ch)).setTo(cv::Scalar(20, 230, 20));
    image(cv::Rect(0, height - ch, cw, ch)).setTo(cv::Scalar(230, 20, 20));
    if (depth == CV_16U) {
        cv::Mat wide;
        image.convertTo(wide, CV_16U, 257.0);
        return wide;
    }
    return image;
}

// Adds (or replaces) EXIF tags in an existing file; values are given as exiv2 texts.
inline void add_exif(const std::string& path, const std::map<std::string, std::string>& tags,
                     const std::optional<cv::Mat>& thumbnail_jpeg_source = std::nullopt) {
    std::unique_ptr<Exiv2::Image> image = open_image_file(path);
    ASSERT_TRUE(image);
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    for (const auto& [key, value] : tags) exif[key].setValue(value);
    if (thumbnail_jpeg_source) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", *thumbnail_jpeg_source, bytes);
        Exiv2::ExifThumb(exif).setJpegThumbnail(bytes.data(), static_cast<long>(bytes.size()));
    }
    image->setExifData(exif);
    image->writeMetadata();
}

// The EXIF data of a file (empty when it has none).
inline Exiv2::ExifData file_exif(const std::string& path) {
    std::unique_ptr<Exiv2::Image> image = open_image_metadata(path);
    return image->exifData();
}

// EXIF bytes (TIFF structure) decoded.
inline Exiv2::ExifData decode_exif(const std::string& bytes) {
    ensure_exiv2_initialized();
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                              static_cast<std::uint32_t>(bytes.size()));
    return exif;
}

inline std::optional<std::string> exif_text(const Exiv2::ExifData& exif, const std::string& key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return std::nullopt;
    return it->toString();
}

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The JFIF segment's density unit and horizontal and vertical density (the segment right after SOI).
struct JfifDensity {
    int unit = -1;
    int x = 0;
    int y = 0;
};
inline JfifDensity jfif_density(const std::string& jpeg) {
    JfifDensity d;
    if (jpeg.size() < 20 || static_cast<uchar>(jpeg[2]) != 0xFF || static_cast<uchar>(jpeg[3]) != 0xE0 ||
        jpeg.compare(6, 5, std::string("JFIF\0", 5)) != 0) {
        return d;
    }
    auto u16 = [&](std::size_t at) { return (static_cast<uchar>(jpeg[at]) << 8) | static_cast<uchar>(jpeg[at + 1]); };
    d.unit = static_cast<uchar>(jpeg[13]);
    d.x = u16(14);
    d.y = u16(16);
    return d;
}

// What a written TIFF file says about itself.
struct TiffFacts {
    int bits = 0;
    int samples = 0;
    int compression = 0;
    int predictor = 0;  // PREDICTOR_NONE when absent
    int photometric = 0;
    float x_resolution = 0;
    float y_resolution = 0;
    int resolution_unit = 0;
    std::string software;
    std::string icc;
};
inline TiffFacts tiff_facts(const std::string& path) {
    TiffFacts f;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return f;
    uint16_t v16 = 0;
    if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &v16)) f.bits = v16;
    if (TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &v16)) f.samples = v16;
    if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &v16)) f.compression = v16;
    f.predictor = PREDICTOR_NONE;  // also when the tag is absent
    if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &v16)) f.predictor = v16;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v16)) f.photometric = v16;
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &v16)) f.resolution_unit = v16;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.x_resolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f.y_resolution);
    char* software = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) && software) f.software = software;
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data) {
        f.icc.assign(static_cast<const char*>(data), count);
    }
    TIFFClose(tif);
    return f;
}

// Names of the entries of a folder.
inline std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace framory::test
