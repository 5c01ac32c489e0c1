#include "utils/image_decoders.h"

#include "core/atomic_file.h"
#include "utils/color_management.h"
#include "utils/exiv2_support.h"
#include "utils/tiff_messages.h"

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <fmt/core.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

namespace framory {
namespace {

// ---------------------------------------------------------------------------------------------
// libtiff with per-file error handlers (utils/tiff_messages.h).

class TiffFile {
public:
    explicit TiffFile(const std::string& path) {
        // "m": plain reads instead of a memory map, so a file cut short under us gives a read
        // error rather than a bus error.
        tif_ = open_tiff_with_messages(path, "rm", messages_);
    }
    ~TiffFile() {
        if (tif_) TIFFClose(tif_);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return tif_; }
    std::string error(const char* fallback) const {
        return messages_.first_error.empty() ? std::string(fallback) : messages_.first_error;
    }

private:
    TiffMessages messages_;
    TIFF* tif_ = nullptr;
};

bool set_error(std::string* error, std::string text) {
    // Library messages (OpenCV's among them) may end in line feeds; the log line must not.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (error) *error = std::move(text);
    return false;
}

bool within_pixel_limit(std::int64_t width, std::int64_t height, std::string* error) {
    if (width <= 0 || height <= 0) return set_error(error, fmt::format("invalid image size {}x{}", width, height));
    if (width * height > MAX_IMAGE_PIXELS) {
        return set_error(error, fmt::format("image size {}x{} exceeds the limit of {} pixels", width, height,
                                            MAX_IMAGE_PIXELS));
    }
    return true;
}

std::optional<ImageHeader> read_tiff_header(const std::string& path, std::string* error) {
    TiffFile tiff(path);
    if (!tiff.get()) {
        set_error(error, tiff.error("cannot open TIFF file"));
        return std::nullopt;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
        set_error(error, "TIFF header has no valid image size");
        return std::nullopt;
    }
    ImageHeader header;
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    // libtiff drops an orientation outside 1..8 or of the wrong type while reading the directory.
    std::uint16_t orientation = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
        header.orientation = orientation;
    }
    return header;
}

int exif_orientation(const Exiv2::ExifData& exif) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() != 1) return 1;
    switch (it->typeId()) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong: break;
        default: return 1;  // text, rationals and the like are not an orientation
    }
    const long value = it->toLong(0);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

std::optional<ImageHeader> read_exiv2_header(const std::string& path, ImageFileFormat format, std::string* error) {
    try {
        // The profile is not needed here, and a damaged one would cost the size and orientation.
        const std::unique_ptr<Exiv2::Image> image = open_image_metadata_without_profile(path);
        if (!image) {
            set_error(error, "The file contains data of an unknown image type");
            return std::nullopt;
        }
        ImageHeader header;
        header.width = image->pixelWidth();
        // A BMP stored top-down gives its height negative.
        header.height = format == ImageFileFormat::BMP ? std::abs(image->pixelHeight()) : image->pixelHeight();
        if (header.width <= 0 || header.height <= 0) {
            set_error(error, "header has no valid image size");
            return std::nullopt;
        }
        header.orientation = exif_orientation(image->exifData());
        return header;
    } catch (const std::exception& e) {
        set_error(error, e.what());
    }
    return std::nullopt;
}

// The size of an opened TIFF's first picture when it is within the decoders' limits; false with
// the error text when the file did not open or the size cannot be decoded.
bool checked_tiff_size(const TiffFile& tiff, std::uint32_t& width, std::uint32_t& height, std::string* error) {
    if (!tiff.get()) return set_error(error, tiff.error("cannot open TIFF file"));
    width = 0;
    height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (!within_pixel_limit(width, height, error)) return false;
    if (width > INT_MAX || height > INT_MAX) return set_error(error, "image size out of range");
    return true;
}

// libtiff's RGBA reader multiplies the colours by an unassociated alpha channel, where the
// loaders drop the alpha. Marking that alpha associated (in the open directory only, never in
// the file) makes the reader pass the colour samples through as stored; the alpha is ignored.
void read_colours_as_stored(TIFF* tif) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || !kinds) return;
    if (kinds[0] != EXTRASAMPLE_UNASSALPHA) return;
    std::vector<std::uint16_t> associated(kinds, kinds + count);
    associated[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, associated.data());
}

std::optional<ImageBuffer> decode_tiff(const std::string& path, std::string* error) {
    TiffFile tiff(path);
    TIFF* tif = tiff.get();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!checked_tiff_size(tiff, width, height, error)) return std::nullopt;
    read_colours_as_stored(tif);

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        set_error(error, message);
        return std::nullopt;
    }
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif, 1 /* stop on the first error */, message)) {
        set_error(error, message);
        return std::nullopt;
    }
    // Read the rows as stored: the orientation is applied once, later, by the loader.
    rgba.orientation = ORIENTATION_TOPLEFT;
    rgba.req_orientation = ORIENTATION_TOPLEFT;

    // Decode in bands of whole strips or tiles so the packed-RGBA buffer stays small.
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    if (unit == 0 || unit > height) unit = height;
    const std::uint32_t band_units = std::max<std::uint32_t>(1, (std::uint32_t{1} << 22) / width / unit);
    const std::uint32_t band = std::min<std::uint32_t>(height, unit * band_units);

    ImageBuffer out;
    std::unique_ptr<std::uint32_t[]> raster;
    try {
        out.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
        raster.reset(new std::uint32_t[static_cast<std::size_t>(width) * band]);
    } catch (const std::exception& e) {
        TIFFRGBAImageEnd(&rgba);
        set_error(error, fmt::format("out of memory: {}", e.what()));
        return std::nullopt;
    }
    bool ok = true;
    for (std::uint32_t row = 0; ok && row < height; row += band) {
        const std::uint32_t rows = std::min(band, height - row);
        rgba.row_offset = static_cast<int>(row);
        rgba.col_offset = 0;
        ok = TIFFRGBAImageGet(&rgba, raster.get(), width, rows) != 0;
        for (std::uint32_t y = 0; ok && y < rows; ++y) {
            const std::uint32_t* src = raster.get() + static_cast<std::size_t>(y) * width;
            auto* dst = out.ptr<std::uint8_t>(static_cast<int>(row + y));
            for (std::uint32_t x = 0; x < width; ++x) {
                dst[3 * x] = static_cast<std::uint8_t>(TIFFGetB(src[x]));
                dst[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(src[x]));
                dst[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetR(src[x]));
            }
        }
    }
    TIFFRGBAImageEnd(&rgba);
    if (!ok) {
        set_error(error, tiff.error("cannot decode TIFF data"));
        return std::nullopt;
    }
    return out;
}

struct TjHandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

ImageFileFormat sniff_image_format(const std::string& path) {
    unsigned char head[4] = {};
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return ImageFileFormat::UNKNOWN;
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageFileFormat::JPEG;
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return ImageFileFormat::PNG;
    if (head[0] == 'B' && head[1] == 'M') return ImageFileFormat::BMP;
    // Classic TIFF (42) and BigTIFF (43), in both byte orders.
    if ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))) {
        return ImageFileFormat::TIFF;
    }
    return ImageFileFormat::UNKNOWN;
}

std::optional<ImageHeader> read_image_header(const std::string& path, std::string* error) {
    const ImageFileFormat format = sniff_image_format(path);
    // TIFF through libtiff: the same first directory the decoder reads, and BigTIFF too.
    if (format == ImageFileFormat::TIFF) return read_tiff_header(path, error);
    return read_exiv2_header(path, format, error);
}

std::optional<std::string> read_embedded_icc_profile(const std::string& path, std::string* error) {
    if (sniff_image_format(path) == ImageFileFormat::TIFF) {
        TiffFile tiff(path);
        if (!tiff.get()) {
            set_error(error, tiff.error("cannot open TIFF file"));
            return std::nullopt;
        }
        std::uint32_t count = 0;
        void* data = nullptr;
        if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &count, &data) && count > 0 && data) {
            return std::string(static_cast<const char*>(data), count);
        }
        return std::nullopt;
    }
    try {
        const std::unique_ptr<Exiv2::Image> image = open_image_metadata(path);
        if (image->iccProfileDefined() && image->iccProfile()->size_ > 0) {
            const Exiv2::DataBuf* buffer = image->iccProfile();
            return std::string(reinterpret_cast<const char*>(buffer->pData_), static_cast<std::size_t>(buffer->size_));
        }
    } catch (const std::exception& e) {
        set_error(error, e.what());
    }
    return std::nullopt;
}

bool jpeg_data_complete(const unsigned char* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::size_t i = 2;
    while (i < size) {
        // Skip to the next marker; libjpeg also resynchronises over stray bytes.
        if (data[i] != 0xFF) {
            const void* next = std::memchr(data + i, 0xFF, size - i);
            if (!next) return false;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - data);
        }
        while (i < size && data[i] == 0xFF) ++i;  // fill bytes
        if (i >= size) return false;
        const unsigned char marker = data[i++];
        if (marker == 0xD9) return true;                                      // end of image
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (size - i < 2) return false;
        const std::size_t length = (static_cast<std::size_t>(data[i]) << 8) | data[i + 1];
        if (length < 2 || size - i < length) return false;
        i += length;
        if (marker != 0xDA) continue;
        // Entropy-coded data of a scan: runs until a marker other than a stuffed zero or a restart.
        for (;;) {
            const void* next = i < size ? std::memchr(data + i, 0xFF, size - i) : nullptr;
            if (!next) return false;
            std::size_t j = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - data) + 1;
            while (j < size && data[j] == 0xFF) ++j;
            if (j >= size) return false;
            if (data[j] == 0x00 || (data[j] >= 0xD0 && data[j] <= 0xD7)) {
                i = j + 1;
                continue;
            }
            i = j - 1;  // the 0xFF before the marker code
            break;
        }
    }
    return false;
}

namespace {

// How a JPEG stream decodes at 1/8 scale, which still reads every coefficient at a fraction of
// the cost, stopping at the first warning: cleanly to its end, or with the decoder's message and
// whether that message was only a warning. No value when its header cannot be read or its picture
// is over the pixel limit (left to the decoder, which refuses it with its own reason).
struct EighthScaleDecode {
    bool clean = false;
    bool warning = false;
    std::string message;
};
std::optional<EighthScaleDecode> decode_jpeg_at_eighth_scale(const unsigned char* data, std::size_t size) {
    std::unique_ptr<void, TjHandleDeleter> handle(tjInitDecompress());
    if (!handle) return std::nullopt;
    auto* bytes = const_cast<unsigned char*>(data);
    const auto length = static_cast<unsigned long>(size);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes, length, &width, &height, &subsampling, &colorspace) != 0 ||
        !within_pixel_limit(width, height, nullptr)) {
        return std::nullopt;
    }
    const tjscalingfactor eighth{1, 8};
    const int w = TJSCALED(width, eighth), h = TJSCALED(height, eighth);
    const int format = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK ? TJPF_CMYK : TJPF_GRAY;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * tjPixelSize[format]);
    EighthScaleDecode out;
    out.clean = tjDecompress2(handle.get(), bytes, length, pixels.data(), w, 0, h, format, TJFLAG_STOPONWARNING) == 0;
    if (!out.clean) {
        out.warning = tjGetErrorCode(handle.get()) == TJERR_WARNING;
        out.message = tjGetErrorStr2(handle.get());
    }
    return out;
}

// Whether a JPEG stream decodes to its end with no warning: entropy-coded data cut short makes
// the decoder warn and fill the rest with grey.
bool jpeg_decodes_cleanly(const unsigned char* data, std::size_t size) {
    const auto decoded = decode_jpeg_at_eighth_scale(data, size);
    return decoded && decoded->clean;
}

// Whether a libjpeg warning says the entropy-coded data ended before the picture did (a marker
// met inside a scan, or the end of the stream): the decoder fills the rest with grey and goes on.
bool warns_of_missing_data(const char* message) {
    return message && (std::strstr(message, "premature end") || std::strstr(message, "Premature end"));
}

// Whether a JPEG stream that is complete by its markers holds too little scan data for its picture
// (data cut short and an end-of-image marker appended, or a frame header claiming a far larger
// picture than the data).
bool jpeg_scan_data_missing(const unsigned char* data, std::size_t size) {
    const auto decoded = decode_jpeg_at_eighth_scale(data, size);
    return decoded && !decoded->clean && decoded->warning && warns_of_missing_data(decoded->message.c_str());
}

// Readies a JPEG stream for decoding: a complete one stays as it is; one that stops right after
// the data of its last scan (only the end-of-image marker missing, as some writers leave it)
// gets the marker appended. False, with the bytes unchanged, when data is cut short or damaged.
bool complete_jpeg_stream(std::string& bytes) {
    if (jpeg_data_complete(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) return true;
    bytes += "\xFF\xD9";
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (jpeg_data_complete(data, bytes.size()) && jpeg_decodes_cleanly(data, bytes.size())) return true;
    bytes.resize(bytes.size() - 2);
    return false;
}

// A CMYK JPEG with a CMYK profile of its own, decoded through that profile into sRGB; no value
// for any other file (OpenCV's decode takes the ink as the complement of RGB, which only a
// profile can correct).
std::optional<ImageBuffer> decode_cmyk_jpeg_with_profile(const std::string& path, const std::string& bytes) {
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    const auto size = static_cast<unsigned long>(bytes.size());
    std::unique_ptr<void, TjHandleDeleter> handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!handle || tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0 ||
        (colorspace != TJCS_CMYK && colorspace != TJCS_YCCK) || !within_pixel_limit(width, height, nullptr)) {
        return std::nullopt;
    }
    const std::optional<std::string> profile = read_embedded_icc_profile(path, nullptr);
    if (!profile) return std::nullopt;
    cv::Mat cmyk;
    try {
        cmyk.create(height, width, CV_8UC4);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Warnings are the caller's to judge: it has checked the data for completeness already.
    if (tjDecompress2(handle.get(), data, size, cmyk.data, width, static_cast<int>(cmyk.step), height, TJPF_CMYK, 0) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING) {
        return std::nullopt;
    }
    return convert_cmyk_to_srgb(cmyk, *profile);
}

// The whole file through OpenCV with the given read flags (JPEG data cut short refused).
std::optional<ImageBuffer> decode_with_opencv(const std::string& path, ImageFileFormat format, int flags,
                                              std::string* error) {
    std::string read_error;
    std::optional<std::string> bytes = read_file_bytes(path, &read_error);
    if (!bytes) {
        set_error(error, read_error.empty() ? "cannot read file" : read_error);
        return std::nullopt;
    }
    if (bytes->empty()) {
        set_error(error, "file is empty");
        return std::nullopt;
    }
    if (bytes->size() > static_cast<std::size_t>(INT_MAX)) {
        set_error(error, "file is too large");
        return std::nullopt;
    }
    // OpenCV decodes a JPEG whatever its decoder warns: data cut short would come back as a
    // picture grey from the cut on.
    if (format == ImageFileFormat::JPEG &&
        (!complete_jpeg_stream(*bytes) ||
         jpeg_scan_data_missing(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()))) {
        set_error(error, "JPEG data is truncated");
        return std::nullopt;
    }
    if (format == ImageFileFormat::JPEG) {
        if (std::optional<ImageBuffer> converted = decode_cmyk_jpeg_with_profile(path, *bytes)) return converted;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    try {
        const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8UC1, const_cast<unsigned char*>(data));
        ImageBuffer image = cv::imdecode(encoded, flags);
        if (!image.empty()) return image;
        set_error(error, "unsupported or corrupt image data");
    } catch (const std::exception& e) {
        set_error(error, e.what());
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageBuffer> decode_image_raw(const std::string& path, std::string* error) {
    const ImageFileFormat format = sniff_image_format(path);
    if (format == ImageFileFormat::TIFF) {
        std::optional<ImageBuffer> image = decode_tiff(path, error);
        if (image) return image;
        // The RGBA reader fails on some layouts the strip and tile reader takes (libtiff 4.5 on
        // uncompressed tiles read without a memory map): those come at their stored depth and
        // are reduced to 8 bits as the export's loader reduces them. The first error stays.
        if (std::optional<ImageBuffer> stored = decode_tiff_native(path, nullptr)) return convert_16_to_8(*stored);
        return std::nullopt;
    }
    return decode_with_opencv(path, format, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION, error);
}

int jpeg_reduction_for(cv::Size image, cv::Size min_size) {
    for (const int denominator : {8, 4, 2}) {
        const int w = (image.width + denominator - 1) / denominator;
        const int h = (image.height + denominator - 1) / denominator;
        if (w >= min_size.width && h >= min_size.height) return denominator;
    }
    return 1;
}

std::optional<ImageBuffer> decode_jpeg_reduced(const std::string& path, cv::Size min_size, std::string* error) {
    std::string read_error;
    std::optional<std::string> bytes = read_file_bytes(path, &read_error);
    if (!bytes) {
        set_error(error, read_error.empty() ? "cannot read file" : read_error);
        return std::nullopt;
    }
    auto* data = reinterpret_cast<unsigned char*>(bytes->data());
    auto size = static_cast<unsigned long>(bytes->size());

    std::unique_ptr<void, TjHandleDeleter> handle(tjInitDecompress());
    if (!handle) {
        set_error(error, tjGetErrorStr2(nullptr));
        return std::nullopt;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0) {
        set_error(error, tjGetErrorStr2(handle.get()));
        return std::nullopt;
    }
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        set_error(error, "CMYK JPEG is left to the general decoder");
        return std::nullopt;
    }
    if (!within_pixel_limit(width, height, error)) return std::nullopt;
    if (!complete_jpeg_stream(*bytes)) {
        set_error(error, "JPEG data is truncated");
        return std::nullopt;
    }
    data = reinterpret_cast<unsigned char*>(bytes->data());
    size = static_cast<unsigned long>(bytes->size());
    const int denominator = jpeg_reduction_for({width, height}, min_size);
    const tjscalingfactor factor{1, denominator};
    const int out_width = TJSCALED(width, factor);
    const int out_height = TJSCALED(height, factor);
    ImageBuffer out;
    try {
        out.create(out_height, out_width, CV_8UC3);
    } catch (const std::exception& e) {
        set_error(error, fmt::format("out of memory: {}", e.what()));
        return std::nullopt;
    }
    // Asking for exactly the scaled size makes the decoder pick that DCT scaling factor. The first
    // warning stops it: scan data that ends early is refused (the decoder would fill the rest of
    // the picture with grey, a picture of any size from a few bytes), any other warning (stray
    // bytes between markers, say) is tolerated by decoding again.
    const auto decode = [&](int flags) {
        return tjDecompress2(handle.get(), data, size, out.data, out_width, static_cast<int>(out.step), out_height,
                             TJPF_BGR, flags) == 0;
    };
    if (decode(TJFLAG_STOPONWARNING)) return out;
    if (tjGetErrorCode(handle.get()) == TJERR_WARNING) {
        if (warns_of_missing_data(tjGetErrorStr2(handle.get()))) {
            set_error(error, "JPEG data is truncated");
            return std::nullopt;
        }
        if (decode(0) || tjGetErrorCode(handle.get()) == TJERR_WARNING) return out;
    }
    set_error(error, tjGetErrorStr2(handle.get()));
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Decoding at the stored sample depth

namespace {

// Samples as stored -> three channels in blue-green-red order at the same depth: grey is
// expanded, a second (alpha) channel of grey and a fourth of colour are dropped.
ImageBuffer to_three_channel_bgr(const cv::Mat& stored, bool rgb_order) {
    ImageBuffer out;
    switch (stored.channels()) {
        case 1: cv::cvtColor(stored, out, cv::COLOR_GRAY2BGR); break;
        case 2: {
            cv::Mat grey;
            cv::extractChannel(stored, grey, 0);
            cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
            break;
        }
        case 3:
            if (!rgb_order) return stored;
            cv::cvtColor(stored, out, cv::COLOR_RGB2BGR);
            break;
        default: cv::cvtColor(stored, out, rgb_order ? cv::COLOR_RGBA2BGR : cv::COLOR_BGRA2BGR); break;
    }
    return out;
}

bool has_native_depth(const cv::Mat& image) {
    return (image.depth() == CV_8U || image.depth() == CV_16U) && image.channels() >= 1 && image.channels() <= 4;
}

}  // namespace

std::optional<ImageBuffer> decode_tiff_native(const std::string& path, std::string* error, bool* damaged) {
    if (damaged) *damaged = false;
    TiffFile tiff(path);
    TIFF* tif = tiff.get();
    std::uint32_t width = 0, height = 0;
    if (!checked_tiff_size(tiff, width, height, error)) return std::nullopt;
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
        (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB)) {
        set_error(error, fmt::format("unsupported photometric interpretation {}", photometric));
        return std::nullopt;
    }
    if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT || samples < 1 || samples > 4 ||
        (photometric == PHOTOMETRIC_RGB && samples < 3)) {
        set_error(error, fmt::format("unsupported sample layout: {} x {}-bit (format {})", samples, bits, format));
        return std::nullopt;
    }

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int bytes_per_sample = bits / 8;
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const int planes = separate ? samples : 1;
    const int plane_samples = separate ? 1 : samples;
    const bool tiled = TIFFIsTiled(tif) != 0;
    std::uint32_t unit_w = width, unit_h = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &unit_w);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit_h);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit_h);
    }
    if (unit_w == 0 || unit_h == 0) {
        set_error(error, "invalid strip or tile size");
        return std::nullopt;
    }
    unit_h = std::min(unit_h, height);
    const std::size_t unit_stride = static_cast<std::size_t>(unit_w) * plane_samples * bytes_per_sample;
    const tmsize_t unit_bytes = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (unit_bytes <= 0 || static_cast<std::size_t>(unit_bytes) < unit_stride * std::min(unit_h, height)) {
        set_error(error, "invalid strip or tile size");
        return std::nullopt;
    }

    cv::Mat stored;
    std::unique_ptr<std::uint8_t[]> buffer;
    try {
        stored.create(h, w, CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, samples));
        buffer.reset(new std::uint8_t[static_cast<std::size_t>(unit_bytes)]);
    } catch (const std::exception& e) {
        set_error(error, fmt::format("out of memory: {}", e.what()));
        return std::nullopt;
    }
    const std::size_t pixel_bytes = static_cast<std::size_t>(samples) * bytes_per_sample;
    // Copies one decoded strip or tile (rows x cols at x0, y0) of one plane into the image.
    auto place = [&](int x0, int y0, int cols, int rows, int plane) {
        for (int r = 0; r < rows; ++r) {
            const std::uint8_t* src = buffer.get() + static_cast<std::size_t>(r) * unit_stride;
            std::uint8_t* dst = stored.ptr<std::uint8_t>(y0 + r) + static_cast<std::size_t>(x0) * pixel_bytes;
            if (!separate) {
                std::memcpy(dst, src, static_cast<std::size_t>(cols) * pixel_bytes);
                continue;
            }
            dst += static_cast<std::size_t>(plane) * bytes_per_sample;
            for (int c = 0; c < cols; ++c) {
                std::memcpy(dst + c * pixel_bytes, src + static_cast<std::size_t>(c) * bytes_per_sample,
                            bytes_per_sample);
            }
        }
    };
    bool ok = true;
    for (int plane = 0; ok && plane < planes; ++plane) {
        for (std::uint32_t y = 0; ok && y < height; y += unit_h) {
            const int rows = static_cast<int>(std::min(unit_h, height - y));
            if (!tiled) {
                const std::uint32_t strip = TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(plane));
                ok = TIFFReadEncodedStrip(tif, strip, buffer.get(), unit_bytes) >= 0;
                if (ok) place(0, static_cast<int>(y), w, rows, plane);
                continue;
            }
            for (std::uint32_t x = 0; ok && x < width; x += unit_w) {
                ok = TIFFReadTile(tif, buffer.get(), x, y, 0, static_cast<std::uint16_t>(plane)) >= 0;
                if (ok) place(static_cast<int>(x), static_cast<int>(y), static_cast<int>(std::min(unit_w, width - x)),
                              rows, plane);
            }
        }
    }
    if (!ok) {
        set_error(error, tiff.error("cannot decode TIFF data"));
        if (damaged) *damaged = true;
        return std::nullopt;
    }
    return to_three_channel_bgr(stored, true);
}

std::optional<ImageBuffer> decode_image_native(const std::string& path, std::string* error) {
    const std::optional<ImageBuffer> image =
        decode_with_opencv(path, sniff_image_format(path), cv::IMREAD_UNCHANGED, error);
    if (!image) return std::nullopt;
    if (!has_native_depth(*image) || image->dims != 2) {
        set_error(error, fmt::format("unsupported sample type {}", cv::typeToString(image->type())));
        return std::nullopt;
    }
    return to_three_channel_bgr(*image, false);
}

}  // namespace framory
