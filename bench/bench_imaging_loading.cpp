// Loading costs: the reduced JPEG decode of thumbnails against the full decode, and the two
// colour conversions (LittleCMS at 8 bits, the matrix path at 16 bits) on a 24-megapixel picture.
#include "utils/color_management.h"
#include "utils/image_utils.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>

namespace {

// The static initialiser writes the JPEG once per process, under a fixed name in the temporary
// directory, and both decode benchmarks read that same file. The conversion benchmark works on
// pixels in memory instead, with a profile built in code, so no file access enters its timing.
const std::string& capture_path() {
    static const std::string path = [] {
        const std::string file = (std::filesystem::temp_directory_path() / "framory-bench-capture.jpg").string();
        cv::Mat picture(4000, 6000, CV_8UC3);
        cv::randu(picture, 0, 255);
        cv::GaussianBlur(picture, picture, {0, 0}, 4);
        cv::imwrite(file, picture, {cv::IMWRITE_JPEG_QUALITY, 92});
        return file;
    }();
    return path;
}

std::string adobe_rgb_profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.19921875);
    // One curve handle serves all three channels. The profile stores its own copies, so the handle
    // is freed exactly once, right after creation.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "Adobe RGB (1998)");
    // The description must be written before the profile is saved, because it adds to the size
    // measured below. The tag is copied too, so the text can be freed at once.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    // With a null buffer this call only reports the byte count; the second call fills a string of
    // exactly that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

void BM_FullJpegDecode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(framory::load_image_with_fallback(capture_path()));
}
BENCHMARK(BM_FullJpegDecode)->Unit(benchmark::kMillisecond);

// The thumbnail worker asks for twice a 200-pixel tile: decoded at 1/4 here.
void BM_ThumbnailJpegDecode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(framory::load_image_for_thumbnail(capture_path(), {400, 400}));
}
BENCHMARK(BM_ThumbnailJpegDecode)->Unit(benchmark::kMillisecond);

void BM_ConvertToSrgb(benchmark::State& state) {
    const std::string profile = adobe_rgb_profile();
    // The argument selects the depth: 16 gives 144 MB of pixels, 8 gives 72 MB.
    cv::Mat picture(4000, 6000, state.range(0) == 16 ? CV_16UC3 : CV_8UC3);
    cv::randu(picture, 0, state.range(0) == 16 ? 65535 : 255);
    for (auto _ : state) benchmark::DoNotOptimize(framory::convert_to_srgb(picture, profile));
}
BENCHMARK(BM_ConvertToSrgb)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
