// Dust removal on a preview-sized picture (inpainted whole) and a full-resolution capture
// (inpainted in tiles on the tile pool).
#include "services/dust_removal.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Specks are drawn after the blur, so they stay hard-edged at 40 against a background near 160.
// Both benchmarks build their picture before the timed loop, which leaves only the remover's
// process call measured.
cv::Mat dusty_picture(int width, int height) {
    cv::Mat img(height, width, CV_8UC3);
    cv::randu(img, cv::Scalar::all(150), cv::Scalar::all(170));
    cv::GaussianBlur(img, img, cv::Size(0, 0), 3.0);
    cv::RNG rng(7);
    // 1000 x 667 gives 33 specks, 6000 x 4000 gives 1200; the product must fit in an int.
    const int specks = width * height / 20000;
    // Offsets stay below this: 0 to 2 pixels at width 1000, 0 to 19 at 6000.
    const int longest = std::max(2, std::max(width, height) / 300);
    for (int i = 0; i < specks; ++i) {
        const cv::Point a(rng.uniform(0, width), rng.uniform(0, height));
        const cv::Point b = a + cv::Point(rng.uniform(0, longest), rng.uniform(0, longest));
        cv::line(img, a, b, cv::Scalar::all(40), 1);
    }
    return img;
}

void BM_DustPreview(benchmark::State& state) {
    const cv::Mat img = dusty_picture(1000, 667);
    const framory::DustRemover remover;
    for (auto _ : state) benchmark::DoNotOptimize(remover.process(img));
}
BENCHMARK(BM_DustPreview)->Unit(benchmark::kMillisecond);

void BM_DustFullResolutionTiled(benchmark::State& state) {
    const cv::Mat img = dusty_picture(6000, 4000);
    const framory::DustRemover remover;
    for (auto _ : state) benchmark::DoNotOptimize(remover.process(img));
}
// Wall-clock time counts the work done on pool threads, which the calling thread's CPU time would
// miss.
BENCHMARK(BM_DustFullResolutionTiled)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
