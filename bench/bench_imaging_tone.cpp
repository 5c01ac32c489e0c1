// Full-resolution cost of the tone, white-balance and film-base operations of a render.
#include "utils/film_base.h"
#include "utils/grey_point_wb.h"
#include "utils/levels.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

// The generator is created afresh with seed 3 on each call, so repeated calls at one depth return
// identical pixels. The 8-bit and 16-bit runs therefore differ by depth, while the other arguments
// of each operation stay fixed. Pictures are filled before the timed loops.
cv::Mat picture(int depth) {
    cv::Mat img(4000, 6000, CV_MAKETYPE(depth, 3));
    // The upper bound is exclusive: 65536 and 256 let the noise reach 65535 and 255. Uniform noise
    // spreads 24 million samples per channel over the levels, about 366 per level at 16 bits.
    cv::RNG(3).fill(img, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(depth == CV_16U ? 65536 : 256));
    return img;
}

void BM_LevelBounds8(benchmark::State& state) {
    const cv::Mat img = picture(CV_8U);
    for (auto _ : state) benchmark::DoNotOptimize(framory::calculate_level_bounds(img, std::nullopt, 0.1, 0.3));
}
BENCHMARK(BM_LevelBounds8)->Unit(benchmark::kMillisecond);

void BM_LevelBounds16(benchmark::State& state) {
    const cv::Mat img = picture(CV_16U);
    for (auto _ : state) benchmark::DoNotOptimize(framory::calculate_level_bounds(img, std::nullopt, 0.1, 0.3));
}
BENCHMARK(BM_LevelBounds16)->Unit(benchmark::kMillisecond);

void BM_ToneCurve(benchmark::State& state) {
    const cv::Mat img = picture(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(framory::apply_tone_curve(img));
}
// The arguments are OpenCV depth codes, so the runs are named /0 for 8 bits and /2 for 16 bits.
BENCHMARK(BM_ToneCurve)->Arg(CV_8U)->Arg(CV_16U)->Unit(benchmark::kMillisecond);

void BM_CurvesWhiteBalance16(benchmark::State& state) {
    const cv::Mat img = picture(CV_16U);
    for (auto _ : state) benchmark::DoNotOptimize(framory::apply_curves_white_balance(img, {100, 128, 160}));
}
BENCHMARK(BM_CurvesWhiteBalance16)->Unit(benchmark::kMillisecond);

void BM_FilmBaseCorrection16(benchmark::State& state) {
    const cv::Mat img = picture(CV_16U);
    // The same three numbers in reverse order colour the border in BM_DetectFilmBase.
    for (auto _ : state) benchmark::DoNotOptimize(framory::apply_film_base_correction(img, {200, 130, 80}));
}
BENCHMARK(BM_FilmBaseCorrection16)->Unit(benchmark::kMillisecond);

void BM_DetectGreyPointPreview(benchmark::State& state) {
    cv::Mat img(1067, 1600, CV_8UC3);
    cv::RNG(4).fill(img, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    for (auto _ : state) benchmark::DoNotOptimize(framory::detect_grey_point(img));
}
BENCHMARK(BM_DetectGreyPointPreview)->Unit(benchmark::kMillisecond);

void BM_DetectFilmBase(benchmark::State& state) {
    cv::Mat img(1067, 1600, CV_8UC3, cv::Scalar(80, 130, 200));
    // A view into img, so filling it overwrites the centre and leaves a border of 160 pixels at
    // the sides and 107 at top and bottom.
    cv::Mat inner = img(cv::Rect(160, 107, 1280, 853));
    // Inner values end at 169. In BGR order only the border's red, 200, lies outside that range;
    // its 80 and 130 also occur inside.
    cv::RNG(5).fill(inner, cv::RNG::UNIFORM, cv::Scalar::all(20), cv::Scalar::all(170));
    for (auto _ : state) benchmark::DoNotOptimize(framory::detect_film_base(img));
}
BENCHMARK(BM_DetectFilmBase)->Unit(benchmark::kMillisecond);

}  // namespace
