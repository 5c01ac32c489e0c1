/*
 * Converts decoded pictures to sRGB according to their ICC profile. For a file, the embedded
 * profile is read first, a built Adobe RGB profile stands in when just the EXIF data declares that
 * space, and convert_to_srgb then picks between leaving the picture alone, the matrix path and a
 * LittleCMS transform. CMYK pictures enter separately through convert_cmyk_to_srgb. Profile facts
 * and transforms are cached under the profile's bytes and shared between threads, whereas
 * LittleCMS error text is kept per thread and has to be read on the thread whose call failed.
 */
#include "utils/color_management.h"

#include "core/ascii_text.h"
#include "core/logging_config.h"
#include "utils/exiv2_support.h"
#include "utils/image_decoders.h"

#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <lcms2.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace framory {
namespace {

Logger& log() { return get_logger("utils.color_management"); }

// ---------------------------------------------------------------------------------------------
// LittleCMS runs in a context of its own whose errors reach our logger. The handler runs on the
// thread that made the failing call, so the text is also kept per thread for that call's own
// message.

thread_local std::string t_lcms_error;

// A failing LittleCMS call itself returns just a null or zero result, so the reason has to be
// caught here. last_lcms_error later turns it into the text of an exception or log line.
void lcms_error_handler(cmsContext, cmsUInt32Number code, const char* text) {
    t_lcms_error = text ? text : "";
    log().debug("LittleCMS error {}: {}", code, t_lcms_error);
}

// The static initialiser runs once even when several threads arrive together, so no caller can get
// the context before its error handler is installed.
cmsContext lcms_context() {
    static const cmsContext context = [] {
        cmsContext created = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(created, &lcms_error_handler);
        return created;
    }();
    return context;
}

// The fallback serves calls that fail without reporting a reason to the handler.
std::string last_lcms_error(const char* fallback) { return t_lcms_error.empty() ? std::string(fallback) : t_lcms_error; }

// A unique_ptr does not call its deleter for null, so a profile that failed to open needs no
// special handling.
struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

ProfileHandle open_profile(const std::string& bytes) {
    // Drops text left by an earlier failure on this thread, so that a message read after this call
    // belongs to the current attempt.
    t_lcms_error.clear();
    return ProfileHandle(cmsOpenProfileFromMemTHR(lcms_context(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// ---------------------------------------------------------------------------------------------
// The caches. Deliberately never destroyed: worker threads may still convert while the process
// exits.

using SharedTransform = std::shared_ptr<void>;

// What convert_to_srgb and convert_cmyk_to_srgb need to choose a path. The defaults also stand for
// a profile that could not be parsed; they are cached too, so a broken profile is parsed and
// logged once rather than for each picture.
struct ProfileFacts {
    std::string description;  // lowercased; empty when unparsable or undescribed
    bool cmyk = false;        // a printer's profile: its pictures are converted by their decoder
};

// The keys are the full profile bytes, so different profiles cannot share an entry. A transform is
// tied to the sample layouts it was built for, hence one map per layout: the same profile may have
// an 8-bit and a 16-bit transform.
struct ColorCaches {
    std::mutex mutex;
    std::unordered_map<std::string, SharedTransform> transforms;    // 8 bits a sample
    std::unordered_map<std::string, SharedTransform> transforms16;  // 16 bits a sample
    std::unordered_map<std::string, SharedTransform> cmyk_transforms;
    std::unordered_map<std::string, ProfileFacts> facts;
};

ColorCaches& caches() {
    static auto* instance = new ColorCaches;
    return *instance;
}

// The lock is released while parsing, so two threads may parse the same new profile at once. The
// first emplace wins and both return that entry, copied while the lock is held.
ProfileFacts profile_facts(const std::string& profile) {
    ColorCaches& cache = caches();
    {
        std::lock_guard lock(cache.mutex);
        const auto it = cache.facts.find(profile);
        if (it != cache.facts.end()) return it->second;
    }
    ProfileFacts facts;
    if (const ProfileHandle handle = open_profile(profile)) {
        // With no buffer the call returns the size needed, including the terminating zero; the
        // second call fills the text.
        const cmsUInt32Number length = cmsGetProfileInfoASCII(handle.get(), cmsInfoDescription, "en", "US", nullptr, 0);
        if (length > 0) {
            std::string text(length, '\0');
            cmsGetProfileInfoASCII(handle.get(), cmsInfoDescription, "en", "US", text.data(), length);
            // Cuts the string at its first zero byte, so the terminator does not stay inside it: a
            // four-letter description arrives with length 5 and ends with size 4.
            text.resize(std::char_traits<char>::length(text.c_str()));
            facts.description = ascii_lower(std::move(text));
        }
        facts.cmyk = cmsGetColorSpace(handle.get()) == cmsSigCmykData;
    } else {
        log().debug("Could not parse ICC profile: {}", last_lcms_error("not a valid ICC profile"));
    }
    std::lock_guard lock(cache.mutex);
    return cache.facts.emplace(profile, std::move(facts)).first->second;
}

using TransformCache = std::unordered_map<std::string, SharedTransform> ColorCaches::*;

// The transform from `profile` with samples laid out as `input` to sRGB laid out as `output`,
// built once and kept in `cached`.
SharedTransform transform_to_srgb(TransformCache cached, const std::string& profile, cmsUInt32Number input,
                                  cmsUInt32Number output) {
    ColorCaches& cache = caches();
    // Taking the reference without the lock is fine because the map object itself stays in place;
    // its contents are touched only under the lock.
    auto& transforms = cache.*cached;
    {
        std::lock_guard lock(cache.mutex);
        const auto it = transforms.find(profile);
        if (it != transforms.end()) return it->second;
    }
    const ProfileHandle source = open_profile(profile);
    if (!source) throw std::runtime_error(last_lcms_error("cannot open the profile"));
    const ProfileHandle srgb(cmsCreate_sRGBProfileTHR(lcms_context()));
    if (!srgb) throw std::runtime_error(last_lcms_error("cannot create the sRGB profile"));
    // Both profile handles close when this function returns. A finished LittleCMS transform does
    // not need them any more, so it can stay cached on its own.
    cmsHTRANSFORM raw =
        cmsCreateTransformTHR(lcms_context(), source.get(), input, srgb.get(), output, INTENT_PERCEPTUAL, 0);
    if (!raw) throw std::runtime_error(last_lcms_error("cannot build the transform"));
    // A shared_ptr<void> cannot know how to free its pointer, so the deleter travels with it. It
    // also frees the transform when emplace finds an entry already there.
    SharedTransform built(raw, [](void* transform) { cmsDeleteTransform(transform); });
    // A transform built meanwhile by another thread stays; ours is dropped.
    std::lock_guard lock(cache.mutex);
    return transforms.emplace(profile, std::move(built)).first->second;
}

// Any RGB profile, at the picture's own depth (8 or 16 bits a sample).
ImageBuffer convert_with_littlecms(const ImageBuffer& image, const std::string& profile) {
    // BGR on both sides is the same RGB -> RGB transform with the samples in our order.
    const bool sixteen_bit = image.depth() == CV_16U;
    // The same layout is used for input and output, which keeps the picture's depth. The cache
    // chosen below must agree with it, since a transform built for 8-bit samples would misread
    // 16-bit ones.
    const cmsUInt32Number format = sixteen_bit ? TYPE_BGR_16 : TYPE_BGR_8;
    const SharedTransform transform =
        transform_to_srgb(sixteen_bit ? &ColorCaches::transforms16 : &ColorCaches::transforms, profile, format, format);
    ImageBuffer out(image.size(), image.type());
    // Transforms keep no per-call state (LittleCMS copies its cache per call), so one transform
    // serves every thread, and the rows of one picture are converted in parallel bands.
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        // The strides are given in bytes from each image's own step, so rows with padding, as in a
        // view into a larger picture, are read correctly. The two zeros are plane strides, which
        // interleaved samples do not use.
        cmsDoTransformLineStride(transform.get(), image.ptr(rows.start), out.ptr(rows.start),
                                 static_cast<cmsUInt32Number>(image.cols), static_cast<cmsUInt32Number>(rows.size()),
                                 static_cast<cmsUInt32Number>(image.step), static_cast<cmsUInt32Number>(out.step), 0, 0);
    });
    return out;
}

// Decodes each sample to linear light, multiplies by the profile's matrix to linear sRGB and
// encodes the result again. The matrix is computed in double precision and narrowed once, before
// the pixel loop.
ImageBuffer convert_16bit_matrix(const ImageBuffer& image, const KnownProfile& profile) {
    cv::Matx33f matrix;
    const cv::Matx33d m = rgb_to_srgb_matrix(profile);
    for (int i = 0; i < 9; ++i) matrix.val[i] = static_cast<float>(m.val[i]);
    // Every 16-bit code decoded once: the same single-precision values as decoding per sample.
    std::vector<float> linear(65536);
    for (int v = 0; v < 65536; ++v) linear[v] = decode_transfer(profile.transfer, static_cast<float>(v) / 65535.0f);

    ImageBuffer out(image.size(), image.type());
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* src = image.ptr<std::uint16_t>(y);
            auto* dst = out.ptr<std::uint16_t>(y);
            for (int x = 0; x < image.cols; ++x) {
                // Samples lie in blue, green, red order while the matrix expects red first, so red
                // is read from offset 2 and blue from offset 0.
                const float r = linear[src[3 * x + 2]];
                const float g = linear[src[3 * x + 1]];
                const float b = linear[src[3 * x]];
                const float rgb[3] = {
                    matrix(0, 0) * r + matrix(0, 1) * g + matrix(0, 2) * b,
                    matrix(1, 0) * r + matrix(1, 1) * g + matrix(1, 2) * b,
                    matrix(2, 0) * r + matrix(2, 1) * g + matrix(2, 2) * b,
                };
                for (int c = 0; c < 3; ++c) {
                    // Adding 0.5 before the truncating cast rounds to the nearest code: 0.25 gives
                    // 16383.75, then 16384.25, and is stored as 16384 instead of 16383. The clamp
                    // keeps the sum within the 16-bit range.
                    const float scaled = std::clamp(srgb_encode(rgb[c]) * 65535.0f + 0.5f, 0.0f, 65535.0f);
                    // Turns the order back: c = 0 is red and goes to offset 2, c = 2 is blue and
                    // goes to offset 0.
                    dst[3 * x + 2 - c] = static_cast<std::uint16_t>(scaled);
                }
            }
        }
    });
    return out;
}

// ---------------------------------------------------------------------------------------------
// Matrix arithmetic

cv::Vec3d white_xyz(const Chromaticity& c) { return {c.x / c.y, 1.0, (1.0 - c.x - c.y) / c.y}; }

// Builds the matrix from linear RGB to XYZ. Its columns are the XYZ of the primaries at luminance
// 1, each then scaled so that the three together give the white point.
cv::Matx33d rgb_to_xyz(const Chromaticity& r, const Chromaticity& g, const Chromaticity& b, const Chromaticity& white) {
    const cv::Vec3d cr = white_xyz(r), cg = white_xyz(g), cb = white_xyz(b);
    const cv::Matx33d primaries(cr[0], cg[0], cb[0], cr[1], cg[1], cb[1], cr[2], cg[2], cb[2]);
    // Solves for the amounts of the three primaries that add up to white, so that RGB (1, 1, 1)
    // lands exactly on the white's XYZ.
    const cv::Vec3d scale = primaries.inv() * white_xyz(white);
    return primaries * cv::Matx33d::diag(scale);
}

// Adapts XYZ colours from one white to another: into Bradford's cone-like space, a separate scale
// for each of the three responses, and back. The product applies from right to left, and the
// source white comes out as the target white.
cv::Matx33d bradford(const Chromaticity& from, const Chromaticity& to) {
    const cv::Matx33d b(0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296);
    const cv::Vec3d source = b * white_xyz(from);
    const cv::Vec3d target = b * white_xyz(to);
    const cv::Vec3d ratio(target[0] / source[0], target[1] / source[1], target[2] / source[2]);
    return b.inv() * cv::Matx33d::diag(ratio) * b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const std::vector<KnownProfile>& known_profiles() {
    static const std::vector<KnownProfile> profiles = {
        {"adobe_rgb", {"adobe rgb"}, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, WHITE_D65, "gamma_2199"},
        {"display_p3", {"display p3"}, {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, WHITE_D65, "srgb"},
        {"prophoto", {"prophoto", "romm"}, {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, WHITE_D50, "prophoto"},
    };
    return profiles;
}

// The returned pointer refers to the static list and stays valid for the whole run. Several hints
// may lead to one entry: a description with "romm" finds the same profile as one with "prophoto".
const KnownProfile* match_known_profile(std::string_view description) {
    for (const KnownProfile& profile : known_profiles()) {
        for (const std::string_view hint : profile.hints) {
            if (description.find(hint) != std::string_view::npos) return &profile;
        }
    }
    return nullptr;
}

bool describes_srgb(std::string_view description) {
    for (const std::string_view hint : {"srgb", "iec 61966", "iec61966"}) {
        if (description.find(hint) != std::string_view::npos) return true;
    }
    return false;
}

cv::Matx33d rgb_to_srgb_matrix(const KnownProfile& profile) {
    cv::Matx33d to_xyz = rgb_to_xyz(profile.red, profile.green, profile.blue, profile.white);
    // Exact comparison of doubles works here because the entries of known_profiles use the
    // WHITE_D65 constant itself. ProPhoto, with its D50 white, is the entry that takes the
    // adaptation.
    if (profile.white.x != WHITE_D65.x || profile.white.y != WHITE_D65.y) {
        to_xyz = bradford(profile.white, WHITE_D65) * to_xyz;
    }
    const cv::Matx33d srgb_to_xyz = rgb_to_xyz({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, WHITE_D65);
    // Goes from profile RGB to XYZ and from there through the inverse of sRGB's own matrix. Both
    // sides share the D65 white by now, so neutral greys stay neutral.
    return srgb_to_xyz.inv() * to_xyz;
}

// The curves leave 0 and 1 where they are. The name is compared on each call, which is one more
// reason for convert_16bit_matrix to call this once per code and not once per sample.
float decode_transfer(std::string_view curve, float e) {
    if (curve == "gamma_2199") return std::pow(e, 2.19921875f);
    if (curve == "srgb") return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
    // The linear part near black meets the power curve at the threshold: 0.03125 / 16 and 0.03125
    // to the power 1.8 are both 1/512.
    if (curve == "prophoto") return e < 0.03125f ? e / 16.0f : std::pow(e, 1.8f);
    throw std::invalid_argument("Unknown transfer curve: " + std::string(curve));
}

float srgb_encode(float linear) {
    // Colours outside sRGB leave the matrix below 0 or above 1; each channel is cut to the nearer
    // end on its own.
    const float l = std::clamp(linear, 0.0f, 1.0f);
    return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, static_cast<float>(1.0 / 2.4)) - 0.055f;
}

std::optional<std::string> read_icc_profile(const std::string& path) {
    std::string error;
    std::optional<std::string> profile = read_embedded_icc_profile(path, &error);
    // A file that has no profile and gives no error text passes without a log line; only a
    // reported read error is noted.
    if (!profile && !error.empty()) log().debug("read_icc_profile: could not read the profile of {}: {}", path, error);
    return profile;
}

ImageBuffer convert_to_srgb(const ImageBuffer& image, const std::optional<std::string>& profile) {
    if (!profile || image.empty()) return image;
    const ProfileFacts facts = profile_facts(*profile);
    const std::string& description = facts.description;
    // A CMYK picture reaches us already in sRGB: its decoder converted it through this profile.
    if (facts.cmyk || description.empty() || describes_srgb(description)) return image;
    // The transform layouts and the matrix loop both step through three interleaved samples per
    // pixel, so grey pictures and pictures with alpha must not reach them.
    if (image.channels() != 3) return image;

    if (image.depth() != CV_8U && image.depth() != CV_16U) return image;

    // A 16-bit picture whose profile is not one of the matrix path's goes through LittleCMS as an
    // 8-bit one does: the preview of the same file is decoded at 8 bits and converted there, so
    // leaving the 16-bit picture unconverted would export other colours than the view shows.
    const KnownProfile* known = image.depth() == CV_16U ? match_known_profile(description) : nullptr;
    // Both paths write into a new buffer, so the input returned after a failure still holds its
    // original samples.
    try {
        if (known) {
            log().debug("Converting 16-bit image from '{}' to sRGB (matrix path)", description);
            return convert_16bit_matrix(image, *known);
        }
        log().debug("Converting {}-bit image from '{}' to sRGB", image.depth() == CV_16U ? 16 : 8, description);
        return convert_with_littlecms(image, *profile);
    } catch (const std::exception& e) {
        log().warning("ICC conversion failed ('{}'): {}; using image as-is", description, e.what());
        return image;
    }
}

std::optional<ImageBuffer> convert_cmyk_to_srgb(const cv::Mat& stored_cmyk, const std::string& profile) {
    // The transform reads four bytes per pixel, so any other sample layout has to be turned away
    // before it.
    if (stored_cmyk.empty() || stored_cmyk.type() != CV_8UC4) return std::nullopt;
    const ProfileFacts facts = profile_facts(profile);
    if (!facts.cmyk) return std::nullopt;
    try {
        // JPEG files keep CMYK as Adobe writes it, 255 meaning no ink: the reversed CMYK layout.
        const SharedTransform transform =
            transform_to_srgb(&ColorCaches::cmyk_transforms, profile, TYPE_CMYK_8_REV, TYPE_BGR_8);
        log().debug("Converting CMYK image from '{}' to sRGB", facts.description);
        ImageBuffer out(stored_cmyk.size(), CV_8UC3);
        cv::parallel_for_(cv::Range(0, stored_cmyk.rows), [&](const cv::Range& rows) {
            // Input and output have separate strides because a pixel takes four bytes on the CMYK
            // side and three on the sRGB side.
            cmsDoTransformLineStride(transform.get(), stored_cmyk.ptr(rows.start), out.ptr(rows.start),
                                     static_cast<cmsUInt32Number>(stored_cmyk.cols),
                                     static_cast<cmsUInt32Number>(rows.size()),
                                     static_cast<cmsUInt32Number>(stored_cmyk.step),
                                     static_cast<cmsUInt32Number>(out.step), 0, 0);
        });
        return out;
    } catch (const std::exception& e) {
        log().warning("ICC conversion failed ('{}'): {}; using image as-is", facts.description, e.what());
        return std::nullopt;
    }
}

bool exif_declares_adobe_rgb(const std::string& path) {
    try {
        const std::unique_ptr<Exiv2::Image> image = open_image_metadata_without_profile(path);
        if (!image) return false;
        const Exiv2::ExifData& exif = image->exifData();
        const auto colour_space = exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace"));
        const auto index = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
        // The end and count checks come first because the value can be read only from an entry
        // that exists and is not empty. The rfind call with position 0 tests for a prefix, so
        // characters after "R03" do not matter.
        return colour_space != exif.end() && colour_space->count() > 0 && colour_space->toLong() == 0xFFFF &&
               index != exif.end() && index->toString().rfind("R03", 0) == 0;
    } catch (const std::exception& e) {
        log().debug("Could not read the EXIF colour space of {}: {}", path, e.what());
        return false;
    }
}

// Built on first use and kept as profile bytes, so it can pass through convert_to_srgb and its
// caches like an embedded profile. The string is empty when building or saving failed, which
// callers must check.
const std::string& dcf_adobe_rgb_profile() {
    static const std::string bytes = [] {
        const cmsCIExyY white{WHITE_D65.x, WHITE_D65.y, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        // 563 / 256 is 2.19921875, the same exponent that decode_transfer uses for "gamma_2199",
        // so the LittleCMS path and the matrix path decode alike.
        cmsToneCurve* tone = cmsBuildGamma(lcms_context(), 563.0 / 256.0);
        cmsToneCurve* curves[3] = {tone, tone, tone};
        cmsHPROFILE profile = cmsCreateRGBProfileTHR(lcms_context(), &white, &primaries, curves);
        // The three channels share one curve, so it is freed once. The profile holds its own copy
        // by then.
        cmsFreeToneCurve(tone);
        std::string saved;
        if (profile) {
            cmsMLU* text = cmsMLUalloc(lcms_context(), 1);
            // The description steers the later choice of path: lowercased it contains the hint
            // "adobe rgb", which sends 16-bit pictures through the matrix path.
            cmsMLUsetASCII(text, "en", "US", "Adobe RGB (1998)");
            cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
            cmsMLUfree(text);
            cmsUInt32Number size = 0;
            // The first call reports the size and the second writes the bytes. If the second
            // fails, the string is cleared so that no partly written profile is kept.
            if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
                saved.resize(size);
                if (!cmsSaveProfileToMem(profile, saved.data(), &size)) saved.clear();
            }
            cmsCloseProfile(profile);
        }
        return saved;
    }();
    return bytes;
}

ImageBuffer normalize_file_image_to_srgb(const ImageBuffer& image, const std::string& path) {
    if (image.empty()) return image;
    std::optional<std::string> profile = read_icc_profile(path);
    // An embedded profile wins over the EXIF data, which is read only when there is none. An Adobe
    // RGB profile that could not be built is left out, so the picture stays as decoded.
    if (!profile && exif_declares_adobe_rgb(path) && !dcf_adobe_rgb_profile().empty()) {
        log().debug("{} has no profile but its EXIF declares Adobe RGB", path);
        profile = dcf_adobe_rgb_profile();
    }
    return convert_to_srgb(image, profile);
}

std::optional<ImageBuffer> normalize_file_image_to_srgb(const std::optional<ImageBuffer>& image, const std::string& path) {
    if (!image) return std::nullopt;
    // Dereferencing selects the overload for a plain image; passing the optional on would call
    // this function again.
    return normalize_file_image_to_srgb(*image, path);
}

}  // namespace framory
