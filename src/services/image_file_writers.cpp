/*
 * Encodes pictures as JPEG or TIFF and puts files in place through a temporary one. JPEG encoding
 * happens wholly in memory, and its bytes reach disk through write_bytes_through_temporary. The
 * two TIFF writers take a path and write there directly, so a caller that wants an all-or-nothing
 * file runs them as the writer of write_through_temporary. The main TIFF writer compresses strips
 * in parallel but touches the output file from the calling thread alone. Failures surface as
 * exceptions, with C library errors first collected in a message holder or carried out by longjmp.
 */
#include "services/image_file_writers.h"

#include "core/atomic_file.h"
#include "core/logging_config.h"
#include "utils/exiv2_support.h"
#include "utils/tiff_messages.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>  // jpeglib.h needs FILE declared first
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <jpeglib.h>
#include <lcms2.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace framory {
namespace {

Logger& log() { return get_logger("services.image_file_writers"); }

namespace fs = std::filesystem;

// Asks LittleCMS twice: with no buffer it reports the size, then it fills a string of that size. A
// failed second call empties the string, so the profile handle is closed before either failure is
// thrown.
std::string build_srgb_profile() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    if (!profile) throw std::runtime_error("LittleCMS could not create the sRGB profile");
    cmsUInt32Number size = 0;
    std::string bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(profile);
    if (bytes.empty()) throw std::runtime_error("LittleCMS could not serialise the sRGB profile");
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// JPEG

struct JpegErrorManager {
    // Must stay the first member: libjpeg knows just the address of pub, and jpeg_error_exit casts
    // that address back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler never return. The message is formatted before the jump, while
// the compressor still holds the error's details, and stays in err for encode_jpeg to report.
[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Takes the place of libjpeg's default, which prints messages to standard error.
void jpeg_quiet_output(j_common_ptr) {}

// Runs the compressor with only trivially destructible locals between setjmp and longjmp.
// Answers false with the library's message in err.message on failure; buffer/size then hold
// whatever was allocated (the caller frees it).
bool run_jpeg_compress(const ImageBuffer& image, const JpegWriteSettings& settings, const std::string& exif_segment,
                       unsigned char** buffer, unsigned long* size, JpegErrorManager& err) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = &jpeg_error_exit;
    err.pub.output_message = &jpeg_quiet_output;
    // setjmp answers 0 when first called; a longjmp from the error handler comes back here with 1,
    // wherever the compressor was.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With a null buffer and size 0 the library allocates the output with malloc and enlarges it
    // as needed.
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(image.cols);
    cinfo.image_height = static_cast<JDIMENSION>(image.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = settings.bgr ? JCS_EXT_BGR : JCS_RGB;
    // Needs in_color_space set beforehand, and resets the quality tables and the density, so those
    // settings have to follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;  // dots per inch
    // JFIF stores the density in 16 bits: 0 becomes 1 and 70000 becomes 65535 instead of wrapping
    // round.
    const auto density = static_cast<UINT16>(std::clamp(settings.dpi, 1, 65535));
    cinfo.X_density = density;
    cinfo.Y_density = density;
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline. EXIF
    // goes into a single APP1 segment.
    if (!exif_segment.empty()) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif_segment.data()),
                          static_cast<unsigned int>(exif_segment.size()));
    }
    // The library splits the profile over several APP2 segments when it is too long for one.
    if (!settings.icc_profile.empty()) {
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(settings.icc_profile.data()),
                               static_cast<unsigned int>(settings.icc_profile.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library's interface takes a non-const row although it just reads it. Asking for each
        // row by number also copes with padding between rows; jpeg_write_scanlines advances
        // next_scanline.
        JSAMPROW row = const_cast<JSAMPROW>(image.ptr<JSAMPLE>(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TIFF

uint16_t tiff_compression_tag(TiffCompression compression) {
    switch (compression) {
        case TiffCompression::LZW:
            return COMPRESSION_LZW;
        case TiffCompression::DEFLATE:
            return COMPRESSION_ADOBE_DEFLATE;
        case TiffCompression::NONE:
            break;
    }
    return COMPRESSION_NONE;
}

// The writers read three samples per pixel through raw pointers, so another channel count or depth
// must stop here. Refusing an empty image also keeps the strip size calculation from dividing by
// zero.
void check_three_channels(const ImageBuffer& image, bool allow_16bit) {
    const bool type_ok = image.type() == CV_8UC3 || (allow_16bit && image.type() == CV_16UC3);
    if (image.empty() || !type_ok) {
        throw std::runtime_error(fmt::format("cannot write an image of {} x {} with OpenCV type {}", image.cols,
                                             image.rows, image.type()));
    }
}

void flush_to_disk(const std::string& path) {
#ifndef _WIN32
    // fsync acts on the file, not on the descriptor that wrote it, so a read-only reopening is
    // enough after the writer has closed its own.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error(fmt::format("cannot reopen {} to flush it", path));
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) throw std::runtime_error(fmt::format("cannot flush {} to disk", path));
#else
    (void)path;
#endif
}

// Uncompressed strips of about this size; every strip is compressed on its own.
constexpr std::size_t STRIP_TARGET_BYTES = 256 * 1024;

// What every strip shares: the main file and the in-memory file of each strip take the same.
struct StripLayout {
    int width = 0;
    uint16_t bits = 8;
    uint16_t compression = COMPRESSION_NONE;
    // Turned on once the output file has accepted the predictor tag, so that the strips are
    // encoded as that tag says.
    bool predictor = false;
    // The last strip may hold fewer rows.
    int rows_per_strip = 1;
};

// Stops at the first field the library refuses. The predictor is left to the callers because its
// tag belongs to the codec and is known only after the compression has been set. Rows per strip
// never exceeds the height given in rows.
bool set_layout_fields(TIFF* t, const StripLayout& layout, int rows) {
    return TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(layout.width)) &&
           TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows)) &&
           TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(3)) &&
           TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits) &&
           TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(SAMPLEFORMAT_UINT)) &&
           TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(PHOTOMETRIC_RGB)) &&
           TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG)) &&
           TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT)) &&
           TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression) &&
           TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(std::min(layout.rows_per_strip, rows)));
}

// Rows [y0, y1) packed in file sample order (red, green, blue), from blue-green-red samples when
// bgr is set.
std::string pack_rows(const ImageBuffer& image, int y0, int y1, bool bgr) {
    // Bytes of actual samples, 3 or 6 per pixel; padding at the end of an image row is left out
    // because the strip must be contiguous.
    const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * image.elemSize();
    std::string out(row_bytes * static_cast<std::size_t>(y1 - y0), '\0');
    // The argument serves to choose the sample type; its value is not used.
    const auto pack = [&]<typename T>(T) {
        for (int y = y0; y < y1; ++y) {
            auto* dst = reinterpret_cast<T*>(out.data() + row_bytes * static_cast<std::size_t>(y - y0));
            const T* src = image.ptr<T>(y);
            if (!bgr) {
                std::memcpy(dst, src, row_bytes);
                continue;
            }
            for (int x = 0; x < image.cols; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
    };
    if (image.depth() == CV_16U) {
        pack(std::uint16_t{});
    } else {
        pack(std::uint8_t{});
    }
    return out;
}

// The compressed bytes of one strip of rows rows: what the file's own codec writes for it,
// taken from a one-strip TIFF made in memory with the same layout.
std::string encode_strip(const std::string& packed, const StripLayout& layout, int rows, std::string* error) {
    // The file and the messages are declared before the handle, so they still exist when closing
    // it writes to them.
    MemoryTiffFile file;
    TiffMessages messages;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(open_memory_tiff_with_messages(file, "w", messages), [](TIFF* t) {
        if (t) TIFFClose(t);
    });
    TIFF* t = tif.get();
    // Gives back an empty string, so the caller must look at *error to learn of the failure.
    const auto failed = [&](const char* what) {
        *error = messages.first_error.empty() ? std::string(what) : fmt::format("{}: {}", what, messages.first_error);
        return std::string();
    };
    if (!t) return failed("cannot open a strip in memory");
    StripLayout one = layout;
    // The strip must fill its small file exactly. A last strip of 10 rows in a 14-row layout
    // becomes a picture 10 rows high.
    one.rows_per_strip = rows;
    if (!set_layout_fields(t, one, rows) ||
        (layout.predictor && !TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<uint16_t>(PREDICTOR_HORIZONTAL)))) {
        return failed("cannot set the strip's fields");
    }
    if (TIFFWriteEncodedStrip(t, 0, const_cast<char*>(packed.data()), static_cast<tmsize_t>(packed.size())) < 0) {
        return failed("cannot compress a strip");
    }
    // The library fills these with pointers to arrays it owns. Entry 0 locates the compressed data
    // behind the TIFF header in memory; the end is checked against the bytes present before they
    // are cut out.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !offsets || !counts || offsets[0] + counts[0] > file.bytes.size()) {
        return failed("cannot find a compressed strip");
    }
    return file.bytes.substr(static_cast<std::size_t>(offsets[0]), static_cast<std::size_t>(counts[0]));
}

}  // namespace

const std::string& srgb_icc_profile() {
    // Initialised once even when several threads arrive together; if building throws, the next
    // call tries again.
    static const std::string bytes = build_srgb_profile();
    return bytes;
}

std::string encode_jpeg(const ImageBuffer& image, const JpegWriteSettings& settings) {
    // This compressor is fed 8-bit samples, so a 16-bit picture has to be converted by the caller.
    check_three_channels(image, false);
    if (image.cols > JPEG_MAX_DIMENSION || image.rows > JPEG_MAX_DIMENSION) {
        throw std::runtime_error(
            fmt::format("image of {} x {} is too large for JPEG (at most {} pixels a side)", image.cols, image.rows,
                        JPEG_MAX_DIMENSION));
    }
    // A JPEG segment states its length in 16 bits, so longer EXIF data cannot fit in the one
    // segment it is given.
    if (settings.exif.size() > MAX_JPEG_EXIF_BYTES) {
        throw std::runtime_error(fmt::format("EXIF data is too long ({} bytes)", settings.exif.size()));
    }
    std::string exif_segment;
    if (!settings.exif.empty()) {
        // The length is given because the identifier ends in two null bytes, which a plain C
        // string assignment would lose.
        exif_segment.assign("Exif\0\0", 6);
        exif_segment.append(settings.exif);
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    JpegErrorManager err{};
    const bool ok = run_jpeg_compress(image, settings, exif_segment, &buffer, &size, err);
    std::string bytes;
    if (ok && buffer) bytes.assign(reinterpret_cast<const char*>(buffer), size);
    // Runs on success and on failure, since a compression that broke off may have allocated part
    // of the output; free accepts null as well.
    std::free(buffer);
    if (!ok) throw std::runtime_error(fmt::format("JPEG encoding failed: {}", err.message));
    return bytes;
}

bool tiff_compression_available(TiffCompression compression) {
    // Tells whether the linked libtiff was built with this codec.
    return TIFFIsCODECConfigured(tiff_compression_tag(compression)) != 0;
}

void write_tiff_file(const std::string& path, const ImageBuffer& image, const TiffWriteSettings& settings) {
    check_three_channels(image, true);
    // Declared before the handle so that messages raised while closing still have somewhere to go.
    TiffMessages messages;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(open_tiff_with_messages(path, "w", messages), [](TIFF* t) {
        if (t) TIFFClose(t);
    });
    // cause: the system's error number of a failed write or flush (0 when none was set).
    auto fail = [&](const char* what, int cause = 0) {
        std::string text = messages.first_error.empty() ? std::string(what)
                                                        : fmt::format("{}: {}", what, messages.first_error);
        if (cause != 0) text += fmt::format(": {}", std::strerror(cause));
        throw std::runtime_error(text);
    };
    if (!tif) fail("cannot create the TIFF file");

    StripLayout layout;
    layout.width = image.cols;
    layout.bits = image.depth() == CV_16U ? 16 : 8;
    layout.compression = tiff_compression_tag(settings.compression);
    const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * 3 * (layout.bits / 8);
    // At 8 bits a row 6000 pixels wide takes 18000 bytes, so 262144 / 18000 gives 14 rows per
    // strip. A row larger than the target still gets a strip of one row, and a small picture
    // becomes a single strip.
    layout.rows_per_strip = static_cast<int>(std::clamp<std::size_t>(STRIP_TARGET_BYTES / row_bytes, 1, image.rows));
    TIFF* t = tif.get();
    if (!set_layout_fields(t, layout, image.rows) ||
        !TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(settings.dpi)) ||
        !TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(settings.dpi)) ||
        !TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(RESUNIT_INCH))) {
        fail("cannot set the TIFF fields");
    }
    // Has to come after the compression field, which makes the predictor tag available. Without
    // compression there is no codec to apply it.
    if (settings.predictor && layout.compression != COMPRESSION_NONE) {
        if (TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<uint16_t>(PREDICTOR_HORIZONTAL))) {
            layout.predictor = true;
        } else {
            log().warning("TIFF writer cannot apply the horizontal predictor; writing without it");
            // The refusal may have left a message here; kept, it would make the final check reject
            // a file that was written properly.
            messages.first_error.clear();
        }
    }
    if (!settings.icc_profile.empty() &&
        !TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(settings.icc_profile.size()),
                      settings.icc_profile.data())) {
        fail("cannot set the ICC profile");
    }
    if (!settings.software.empty()) {
        // The library expects a null-terminated string, which this copy provides.
        const std::string software(settings.software);
        if (!TIFFSetField(t, TIFFTAG_SOFTWARE, software.c_str())) fail("cannot set the software name");
    }

    // Strips are packed and compressed in parallel, a batch at a time, each in a TIFF of its own
    // in memory with the same codec settings (a strip's compressed bytes depend on nothing else),
    // and written in order as they are.
    const int strips = (image.rows + layout.rows_per_strip - 1) / layout.rows_per_strip;
    // Bounds the memory in use, as no more than one batch of encoded strips is held. With 4
    // threads a batch is 8, so 286 strips take 36 rounds, the last with 6.
    const int batch = std::max(1, cv::getNumThreads() * 2);
    std::vector<std::string> encoded(static_cast<std::size_t>(std::min(batch, strips)));
    // Slot i belongs to strip first + i, so each worker writes to its own slots and no lock is
    // needed.
    std::vector<std::string> errors(encoded.size());
    for (int first = 0; first < strips; first += batch) {
        const int count = std::min(batch, strips - first);
        // The output handle t is not used in here, because a TIFF handle must not be shared
        // between threads; the loop below writes once the batch is complete.
        cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                // For 4000 rows at 14 per strip, strip 285 starts at row 3990 and is cut off at
                // 4000, leaving 10 rows.
                const int y0 = (first + i) * layout.rows_per_strip;
                const int y1 = std::min(image.rows, y0 + layout.rows_per_strip);
                std::string packed = pack_rows(image, y0, y1, settings.bgr);
                // The slots are reused by later batches, so an old value must not linger.
                errors[i].clear();
                // Uncompressed samples go out in the machine's own byte order, which is also the
                // order of a file opened with "w", so 16-bit values need no swapping.
                encoded[i] = layout.compression == COMPRESSION_NONE ? std::move(packed)
                                                                    : encode_strip(packed, layout, y1 - y0, &errors[i]);
            }
        });
        for (int i = 0; i < count; ++i) {
            if (!errors[i].empty()) {
                // An earlier message from the output file takes precedence over the strip's.
                if (messages.first_error.empty()) messages.first_error = errors[i];
                fail("cannot compress the TIFF image data");
            }
            // Cleared so that an error number left by some earlier call is not reported as the
            // cause of this write.
            errno = 0;
            // Stores the bytes untouched, bypassing the handle's codec; that is why the strips had
            // to be encoded with exactly the compression and predictor the file declares.
            if (TIFFWriteRawStrip(t, static_cast<uint32_t>(first + i), encoded[i].data(),
                                  static_cast<tmsize_t>(encoded[i].size())) < 0) {
                fail("cannot write the TIFF image data", errno);
            }
        }
    }
    errno = 0;
    // Writes the directory while a failure can still be seen, since TIFFClose returns nothing.
    if (!TIFFFlush(t)) fail("cannot finish the TIFF file", errno);
    // Closes the file first, so that the check below also covers errors reported during closing.
    tif.reset();
    if (!messages.first_error.empty()) fail("TIFF writer reported an error");
}

// Works in two passes: OpenCV writes the pixels, then exiv2 reopens the finished file to add what
// imwrite was not given. A failure in the second pass leaves a file at path, whose removal is up
// to the caller.
void write_tiff_with_general_writer(const std::string& path, const ImageBuffer& bgr, const GeneralTiffSettings& settings) {
    check_three_channels(bgr, true);
    const bool eight_bit = bgr.depth() == CV_8U;
    // The resolution unit 2 means inches, matching the dots per inch passed as XDPI and YDPI.
    std::vector<int> params{cv::IMWRITE_TIFF_RESUNIT, 2, cv::IMWRITE_TIFF_XDPI, settings.dpi, cv::IMWRITE_TIFF_YDPI,
                            settings.dpi};
    // The lzw setting takes effect for 8-bit pictures; for 16-bit ones the compression is left to
    // OpenCV.
    if (eight_bit) {
        params.push_back(cv::IMWRITE_TIFF_COMPRESSION);
        params.push_back(settings.lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    }
    // imwrite expects blue-green-red samples, so the picture is passed as it is.
    if (!cv::imwrite(path, bgr, params)) throw std::runtime_error("OpenCV could not write the TIFF file");

    // Profile and software name, through the same plain file reader as every other exiv2 use.
    std::unique_ptr<Exiv2::Image> image = open_image_file(path);
    if (!image) throw std::runtime_error("the written TIFF file is not recognised");
    image->readMetadata();
    // Starts from the tags just read, because a TIFF's size and strip tags are among them; the
    // software name is added to these instead of replacing them.
    Exiv2::ExifData exif = image->exifData();
    if (!settings.software.empty()) exif["Exif.Image.Software"] = std::string(settings.software);
    image->setExifData(exif);
    if (eight_bit && !settings.icc_profile.empty()) {
        Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(settings.icc_profile.data()),
                               static_cast<long>(settings.icc_profile.size()));
        image->setIccProfile(profile, false);
    }
    // The changes above were made in memory; this call puts them into the file.
    image->writeMetadata();
}

namespace {

// The target's name without extension, shortened (never inside a UTF-8 sequence) so that the
// temporary name built from it stays within the file system's name limit of 255 bytes.
std::string temporary_stem(const fs::path& target, std::size_t overhead) {
    constexpr std::size_t NAME_MAX_BYTES = 255;
    std::string stem = target.stem().string();
    // With the 15 bytes of overhead passed by write_through_temporary, 240 remain for the stem.
    const std::size_t budget = overhead < NAME_MAX_BYTES ? NAME_MAX_BYTES - overhead : 0;
    if (stem.size() <= budget) return stem;
    // stem[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
    // moves back, so a two-byte character at bytes 239 and 240 is dropped whole and 239 bytes
    // remain.
    std::size_t cut = budget;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    return stem;
}

}  // namespace

// The writer receives the path of an existing empty file and must have finished and closed it on
// return. Whatever it throws reaches the caller after the clean-up, with the target still as it
// was.
void write_through_temporary(const std::string& path,
                             const std::function<void(const std::string& temporary_path)>& writer) {
    const fs::path target(path);
    const fs::path folder = target.parent_path();
    // The file is written under its own name inside a fresh hidden folder beside the target
    // (".{stem}.{8 hex digits}.part"), then moved out over the target: a program killed meanwhile
    // leaves no file in the destination that a folder scan would take for a picture, and the
    // writer still sees the target's extension.
    const std::string stem = temporary_stem(target, 1 + 1 + 8 + 5);
    fs::path staging;
    // A name already taken makes create_directory answer false, and another random name is tried.
    // Other errors, such as a missing folder or no permission, would recur each time and end the
    // search at once.
    for (int attempt = 0; attempt < 100 && staging.empty(); ++attempt) {
        const fs::path candidate =
            folder / fmt::format(".{}.{:08x}.part", stem, QRandomGenerator::global()->generate());
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            staging = candidate;
        } else if (ec && ec != std::errc::file_exists) {
            throw std::runtime_error(fmt::format("cannot create a file in {}: {}",
                                                 folder.empty() ? std::string(".") : folder.string(), ec.message()));
        }
    }
    if (staging.empty()) throw std::runtime_error(fmt::format("cannot create a temporary file for {}", path));

    const std::string temporary = (staging / target.filename()).string();
    try {
        // Created here, with the ordinary permissions a new file gets, whatever the writer does.
        QFile file(QString::fromStdString(temporary));
        // NewOnly fails if the name exists, so nothing already there is opened or emptied.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            throw std::runtime_error(fmt::format("cannot create a file in {}: {}", staging.string(),
                                                 file.errorString().toStdString()));
        }
        // Closed before the writer opens the path by itself, as some systems refuse to share an
        // open file.
        file.close();
        writer(temporary);
        // Flushing comes before the rename: in the opposite order, a power loss could leave the
        // target's name on incomplete contents.
        flush_to_disk(temporary);
        // The staging folder lies beside the target, normally on the same file system, so this is
        // a plain rename that replaces an existing target in one step.
        fs::rename(temporary, target);
    } catch (...) {
        std::error_code ignored;
        // Takes the partial file along with its folder. The form with an error code keeps a failed
        // clean-up from replacing the exception being rethrown.
        fs::remove_all(staging, ignored);
        throw;
    }
    std::error_code ignored;
    // The rename has emptied the folder. Failure is ignored because the target is already in
    // place.
    fs::remove(staging, ignored);
}

void write_bytes_through_temporary(const std::string& path, std::string_view bytes) {
    // The temporary file is renamed over the destination, so a link found there is replaced,
    // never written through to wherever it points.
    write_through_temporary(path, [&](const std::string& temporary) {
        QFile file(QString::fromStdString(temporary));
        std::string error;
        // Unbuffered, so a full disk shows up as a failed write_all and not later in close(),
        // which returns no result.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
            !write_all(file, bytes, &error)) {
            // Still empty when the open itself failed, as write_all was then not reached.
            if (error.empty()) error = file.errorString().toStdString();
            throw std::runtime_error(fmt::format("cannot write {}: {}", path, error));
        }
        file.close();
    });
}

}  // namespace framory
