// Per-render costs of the white-balance helpers: learned features on a preview-sized picture
// (computed at 256 px whatever the input) and the face-analysis cache key (a sparse sample).
#include "utils/face_wb.h"
#include "utils/wb_learned.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

cv::Mat noise_picture(int width, int height, int type) {
    cv::Mat img(height, width, type);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(type == CV_16UC3 ? 65535 : 255));
    return img;
}

void BM_ImageFeatures(benchmark::State& state) {
    const cv::Mat img = noise_picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 2 / 3, CV_8UC3);
    for (auto _ : state) benchmark::DoNotOptimize(framory::image_features(img));
}
BENCHMARK(BM_ImageFeatures)->Arg(1600)->Arg(6000)->Unit(benchmark::kMillisecond);

void BM_PictureFingerprint(benchmark::State& state) {
    const cv::Mat img = noise_picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 2 / 3, CV_16UC3);
    for (auto _ : state) benchmark::DoNotOptimize(framory::picture_fingerprint(img));
}
BENCHMARK(BM_PictureFingerprint)->Arg(1600)->Arg(6000)->Unit(benchmark::kMicrosecond);

}  // namespace
