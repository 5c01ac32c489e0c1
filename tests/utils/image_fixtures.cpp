/*
 * Builds test images and colour profiles in two styles. JPEG and EXIF data are assembled as byte
 * strings, so a caller can encode a picture, splice segments into it one after another and write
 * the result to disk; PNG and TIFF go straight to a path through their libraries. Profiles come
 * back as byte strings that fit the ICC arguments of both routes. One small ink model feeds both
 * the CMYK profile's table and the function that predicts its colours, so the two must change
 * together. Failures to open or write a file are thrown as exceptions.
 */
#include "utils/image_fixtures.h"

#include <lcms2.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace framory::test {
namespace {

// Only the low 16 bits survive in be16 and le16, so callers must keep values within 65535. JPEG
// lengths are written high byte first: 34 becomes 00 22.
std::string be16(std::size_t v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// The low half comes first, so 8 becomes 08 00 00 00.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// LittleCMS stores its own copy of the text when the tag is written, which is why the MLU can be
// freed here while the profile stays open.
void write_text_tag(cmsHPROFILE profile, cmsTagSignature tag, const std::string& text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
}

// The profile's bytes; the profile is closed.
std::string save_and_close(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // With a null buffer this call only reports the size needed; the second call fills a string of
    // exactly that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Writing to a stream that failed to open leaves it failed, so this one check covers a bad
    // path as well.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// JPEG is lossy even at high quality, so decoded pixels come close to the input rather than
// matching it.
std::string encode_jpeg(const cv::Mat& image, int quality) {
    std::vector<uchar> buffer;
    if (!cv::imencode(".jpg", image, buffer, {cv::IMWRITE_JPEG_QUALITY, quality})) throw std::runtime_error("imencode");
    return std::string(buffer.begin(), buffer.end());
}

// The length field counts its own two bytes but not the marker, hence the + 2 and a payload limit
// of 65533 bytes. A 32-byte EXIF payload gives a length of 34. The input must start with the
// two-byte SOI. Since each insertion goes directly behind it, the segment inserted last comes
// first in the file.
std::string insert_jpeg_segment(const std::string& jpeg, unsigned char marker, const std::string& payload) {
    std::string segment = std::string("\xFF", 1) + static_cast<char>(marker) + be16(payload.size() + 2) + payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::string exif_orientation_payload(std::uint16_t type, std::uint32_t count, const std::string& value4) {
    // The 8 is the offset of the first directory, counted from the "II" and not from the "Exif"
    // prefix: it starts right after this 8-byte header.
    std::string tiff = std::string("II\x2A\0", 4) + le32(8);
    tiff += le16(1);                                        // one entry
    // An entry is 12 bytes: tag, type, count and value. value4 must therefore be exactly four
    // bytes long, or the next-directory offset behind it shifts.
    tiff += le16(274) + le16(type) + le32(count) + value4;  // Orientation
    tiff += le32(0);                                        // no next directory
    return std::string("Exif\0\0", 6) + tiff;
}

std::string exif_orientation_payload(int orientation) {
    // A SHORT sits at the start of the four-byte value field and zeros fill the rest: orientation
    // 6 becomes 06 00 00 00.
    return exif_orientation_payload(3, 1, le16(static_cast<std::uint32_t>(orientation)) + le16(0));
}

std::string insert_icc_chunks(const std::string& jpeg, const std::string& profile, std::size_t chunk_size) {
    // Rounds up, so a 100000-byte profile at the default size makes two chunks, of 65519 and 34481
    // bytes. An empty profile makes none and the JPEG comes back unchanged. chunk_size must not be
    // zero.
    const std::size_t count = (profile.size() + chunk_size - 1) / chunk_size;
    std::string segments;
    for (std::size_t i = 0; i < count; ++i) {
        // Chunk numbers start at 1, and number and count take one byte each, so a profile may span
        // at most 255 chunks. These 14 header bytes plus the 2 length bytes explain the default
        // size: 65519 + 14 + 2 = 65535, the largest length a segment can state.
        const std::string payload = std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) +
                                    static_cast<char>(count) + profile.substr(i * chunk_size, chunk_size);
        segments += std::string("\xFF\xE2", 2) + be16(payload.size() + 2) + payload;
    }
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

void write_png(const std::string& path, const PngSpec& spec) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = spec.color_type == PNG_COLOR_TYPE_RGB          ? 3
                         : spec.color_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : spec.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                        : 1;
    // Rows are packed without padding, and the depth must be 8 or 16 for the division to hold.
    // Four RGB pixels at 16 bits take 4 x 3 x 2 = 24 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>(spec.width) * channels * (spec.bit_depth / 8);
    std::vector<png_bytep> rows(static_cast<std::size_t>(spec.height));
    for (int y = 0; y < spec.height; ++y) {
        // The row pointers refer into spec.samples without copying, so it must hold height x
        // row_bytes bytes.
        rows[static_cast<std::size_t>(y)] = reinterpret_cast<png_bytep>(const_cast<char*>(spec.samples.data())) + y * row_bytes;
    }
    std::vector<png_color> palette;
    // Testing i + 2 avoids unsigned wrap-around on an empty palette and ignores an incomplete last
    // entry: 7 bytes give two colours.
    for (std::size_t i = 0; i + 2 < spec.palette_rgb.size(); i += 3) {
        palette.push_back({static_cast<png_byte>(spec.palette_rgb[i]), static_cast<png_byte>(spec.palette_rgb[i + 1]),
                           static_cast<png_byte>(spec.palette_rgb[i + 2])});
    }
    // libpng reports errors by jumping back here. The vectors are built before this point, so the
    // jump skips no constructor or destructor, and the throw then releases them normally.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height), spec.bit_depth,
                 spec.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (spec.icc) {
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(spec.icc->data()), static_cast<png_uint_32>(spec.icc->size()));
    }
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first. The swap applies to row data, so it is set after
    // the header is written and before the rows.
    if (spec.bit_depth == 16) png_set_swap(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void write_tiff(const std::string& path, const cv::Mat& samples, std::optional<int> orientation,
                const std::optional<std::string>& icc, int compression) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot open " + path);
    const int channels = samples.channels();
    const int bits = static_cast<int>(samples.elemSize1() * 8);
    // TIFFSetField is variadic and cannot convert its arguments, so the casts here must match the
    // type libtiff expects for each tag.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(samples.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(samples.rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, samples.depth() == CV_32F ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(compression));
    // A third of the height per strip gives readers several strips to join: 10 rows make strips of
    // 3, 3, 3 and 1. The lower bound of 1 covers pictures of fewer than three rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(std::max(1, samples.rows / 3)));
    if (orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(*orientation));
    if (icc) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc->size()), icc->data());
    for (int y = 0; y < samples.rows; ++y) {
        if (TIFFWriteScanline(tif, const_cast<uchar*>(samples.ptr(y)), static_cast<std::uint32_t>(y), 0) < 0) {
            TIFFClose(tif);
            throw std::runtime_error("cannot write TIFF rows");
        }
    }
    TIFFClose(tif);
}

void write_rgba_tiff(const std::string& path, const cv::Mat& samples, std::uint16_t alpha_kind, bool planar) {
    if (samples.channels() != 4) throw std::invalid_argument("write_rgba_tiff needs four channels");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot open " + path);
    const int bytes = static_cast<int>(samples.elemSize1());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(samples.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(samples.rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(4));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bytes * 8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // RGB accounts for three of the four samples; this tag declares what the fourth one means. It
    // takes a count and a pointer to that many values.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), &alpha_kind);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(samples.rows));
    std::vector<cv::Mat> planes;
    cv::split(samples, planes);
    bool ok = true;
    // Separate planes are written whole, one after another; interleaved data needs a single pass
    // over the rows. A failed row ends both loops through ok, so the file is closed in one place
    // before the exception is thrown.
    for (int plane = 0; ok && plane < (planar ? 4 : 1); ++plane) {
        for (int y = 0; ok && y < samples.rows; ++y) {
            const cv::Mat& source = planar ? planes[static_cast<std::size_t>(plane)] : samples;
            ok = TIFFWriteScanline(tif, const_cast<uchar*>(source.ptr(y)), static_cast<std::uint32_t>(y),
                                   static_cast<std::uint16_t>(plane)) >= 0;
        }
    }
    TIFFClose(tif);
    if (!ok) throw std::runtime_error("cannot write TIFF rows");
}

std::string make_rgb_profile(const std::string& description, double white_x, double white_y, const double p[6],
                             TestCurve curve, std::size_t padding_bytes) {
    const cmsCIExyY white{white_x, white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{p[0], p[1], 1.0}, {p[2], p[3], 1.0}, {p[4], p[5], 1.0}};
    cmsToneCurve* tone = nullptr;
    if (curve == TestCurve::GAMMA_2199) {
        tone = cmsBuildGamma(nullptr, 2.19921875);
    } else if (curve == TestCurve::SRGB) {
        // Type 4 curves take {g, a, b, c, d}: (a x + b)^g from d upwards and c x below it.
        const double params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        tone = cmsBuildParametricToneCurve(nullptr, 4, params);
    } else {
        // The linear and power parts meet at the threshold: (1/32) / 16 and (1/32)^1.8 are both
        // 1/512.
        const double params[5] = {1.8, 1.0, 0.0, 1.0 / 16.0, 1.0 / 32.0};
        tone = cmsBuildParametricToneCurve(nullptr, 4, params);
    }
    // All three channels share one curve, so it is freed once, after the profile has taken its
    // copies.
    cmsToneCurve* curves[3] = {tone, tone, tone};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(tone);
    write_text_tag(profile, cmsSigProfileDescriptionTag, description);
    // The filler text only makes the profile bigger, for instance so that it needs more than one
    // JPEG chunk.
    if (padding_bytes > 0) write_text_tag(profile, cmsSigCopyrightTag, std::string(padding_bytes, 'x'));
    return save_and_close(profile);
}

std::string adobe_rgb_profile(const std::string& description, std::size_t padding_bytes) {
    // Chromaticities as x, y pairs in the order red, green, blue; the white point passed below is
    // D65.
    const double primaries[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    return make_rgb_profile(description, 0.3127, 0.3290, primaries, TestCurve::GAMMA_2199, padding_bytes);
}

std::string gray_profile(const std::string& description) {
    cmsToneCurve* tone = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), tone);
    cmsFreeToneCurve(tone);
    write_text_tag(profile, cmsSigProfileDescriptionTag, description);
    return save_and_close(profile);
}

namespace {

// Inks run from 0 to 1. With c = 0.75 and no other ink, red is sqrt(0.25) = 0.5, where the naive
// formula gives 0.25.
cv::Vec3d cmyk_model_rgb(double c, double m, double y, double k) {
    return {std::sqrt((1 - c) * (1 - k)), std::sqrt((1 - m) * (1 - k)), std::sqrt((1 - y) * (1 - k))};
}

// LittleCMS calls this for each grid node with 16-bit ink amounts; cargo is the RGB to Lab
// transform. Returning 0 would stop the sampling.
int sample_cmyk_model(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const cv::Vec3d rgb = cmyk_model_rgb(in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0);
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb.val, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

}  // namespace

std::string cmyk_profile(const std::string& description) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    // The finished transform no longer needs the two profiles, but it must itself outlive the
    // table sampling below.
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);

    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);  // LittleCMS writes a bare table as a version 2 lut16
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // 17 nodes per ink, four inks in and three Lab values out: 17^4 = 83521 nodes, left blank here
    // and filled by the sampler.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 17, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, sample_cmyk_model, to_lab, 0);
    // The pipeline owns the table from here on, so freeing the pipeline frees both.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(to_lab);
    write_text_tag(profile, cmsSigProfileDescriptionTag, description);
    return save_and_close(profile);
}

// Evaluates the model directly, without LittleCMS. Ink (191, 0, 0, 0) gives BGR (255, 255, 128). A
// conversion through the profile interpolates between table nodes, so expect it to be near these
// values, not identical.
cv::Vec3b cmyk_profile_bgr(const cv::Vec4b& ink) {
    const cv::Vec3d rgb = cmyk_model_rgb(ink[0] / 255.0, ink[1] / 255.0, ink[2] / 255.0, ink[3] / 255.0);
    return {cv::saturate_cast<uchar>(rgb[2] * 255), cv::saturate_cast<uchar>(rgb[1] * 255),
            cv::saturate_cast<uchar>(rgb[0] * 255)};
}

}  // namespace framory::test
