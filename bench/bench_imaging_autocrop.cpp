// Auto-crop and deskew detectors on a working-size capture (1600 x 1067), as batch auto-crop
// and auto-deskew run them once per image.
#include "utils/border_crop.h"
#include "utils/frame_negative.h"
#include "utils/skew_detection.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using namespace framory;

// A textured picture turned by 2 degrees on a dark border.
cv::Mat capture() {
    cv::Mat img(1067, 1600, CV_8UC3, cv::Scalar(25, 28, 30));
    cv::Mat picture(760, 1140, CV_8UC3);
    // The upper bound is exclusive, so channels start between 90 and 229; averaging then draws
    // them towards 160, still far above the border's 25 to 30.
    cv::randu(picture, cv::Scalar(90, 90, 90), cv::Scalar(230, 230, 230));
    cv::GaussianBlur(picture, picture, cv::Size(9, 9), 0);
    // The rectangle must match the picture's 1140 x 760 size, or copyTo would allocate new pixels
    // for the temporary view and leave img unchanged. Its centre, 230 + 570 = 800 and 153 + 380 =
    // 533, is the pivot of the turn below.
    picture.copyTo(img(cv::Rect(230, 153, 1140, 760)));
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(800, 533), -2.0, 1.0);
    // Areas uncovered by the turn get the border's own colour, so no second edge appears at the
    // corners.
    cv::warpAffine(img, img, turn, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(25, 28, 30));
    return img;
}

// Built at the first call and then shared, so the plain and diagnostic runs of both detectors and
// the skew run measure identical pixels.
const cv::Mat& image() {
    static const cv::Mat img = capture();
    return img;
}

void BM_BorderCrop(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(detect_border_crop(image()));
}
BENCHMARK(BM_BorderCrop)->Unit(benchmark::kMillisecond);

void BM_BorderCropDiagnostic(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(detect_border_crop(image(), {}, DIAGNOSTIC).result);
}
BENCHMARK(BM_BorderCropDiagnostic)->Unit(benchmark::kMillisecond);

void BM_FrameNegative(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(detect_frame_negative(image()));
}
BENCHMARK(BM_FrameNegative)->Unit(benchmark::kMillisecond);

void BM_FrameNegativeDiagnostic(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(detect_frame_negative(image(), {}, DIAGNOSTIC).result);
}
BENCHMARK(BM_FrameNegativeDiagnostic)->Unit(benchmark::kMillisecond);

void BM_SkewAngle(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(detect_skew_angle(image()));
}
BENCHMARK(BM_SkewAngle)->Unit(benchmark::kMillisecond);

}  // namespace
