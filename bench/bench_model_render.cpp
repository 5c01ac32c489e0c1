// Render pipeline throughput on a generated 6000 x 4000 colour negative with film base, levels,
// white balance, exposure and saturation set:
//   FullResolution      the whole pipeline at full size (as the export renders it)
//   Preview1600         the 1600-px downsampled stage through the whole pipeline with the memo
//                       resolved at full size (as the preview renders it)
//   ExposureFromPreWB   a re-render after an exposure change, from the cached PRE_WB stage
//   LateStep/*          the three steps after PRE_WB on their own at 1600 px (each a colour-space
//                       round trip: LAB for temperature/tint and exposure, HSV for saturation)
// Each reports megapixels per second of the picture it renders.
#include "models/image_processor.h"
#include "utils/image_utils.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace framory;

constexpr int PREVIEW_SIZE = 1600;

// An un-inverted negative: orange mask over a smooth scene with some texture and a rebate.
const cv::Mat& negative_6000x4000() {
    static const cv::Mat image = [] {
        cv::Mat scene(400, 600, CV_8UC3);
        cv::randu(scene, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::GaussianBlur(scene, scene, cv::Size(0, 0), 6.0);
        cv::Mat big;
        cv::resize(scene, big, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        cv::Mat noise(big.size(), CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(12));
        big += noise;
        // Mask: the scene scaled into the orange range of a negative.
        cv::Mat neg;
        big.convertTo(neg, CV_8U, 0.55, 0);
        neg += cv::Scalar(35, 80, 130);
        cv::rectangle(neg, cv::Rect(0, 0, 6000, 4000), cv::Scalar(70, 140, 215), 120);
        return neg;
    }();
    return image;
}

ImageState negative_state() {
    ImageState s("bench_negative.tif");
    s.negative_enabled = true;
    s.film_base_rgb = RgbTriple{215, 140, 70};
    s.level_shadow_clip = 2.0;
    s.level_highlight_clip = 0.5;
    s.wb_method = WhiteBalanceMethod::CUSTOM;
    s.wb_temperature = 12;
    s.wb_tint = -4;
    s.exposure_adjustment = 0.3;
    s.saturation_adjustment = 10;
    s.original_width = 6000;
    s.original_height = 4000;
    return s;
}

void report_rate(benchmark::State& state, const cv::Mat& picture) {
    state.counters["MP/s"] = benchmark::Counter(picture.total() / 1e6 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_FullResolution(benchmark::State& state) {
    const ImageProcessor processor;
    const ImageState s = negative_state();
    const cv::Mat& source = negative_6000x4000();
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor.render(source, s));
    }
    report_rate(state, source);
}

struct PreviewInputs {
    cv::Mat downsampled;
    ResolvedParams memo;
    cv::Mat pre_wb;
};

const PreviewInputs& preview_inputs() {
    static const PreviewInputs inputs = [] {
        const ImageProcessor processor;
        const ImageState s = negative_state();
        PreviewInputs in;
        processor.render(negative_6000x4000(), s, std::nullopt, PipelineStage::PRE_WB,
                         RenderOptions{.skip_dust_removal = true, .resolved = &in.memo});
        in.downsampled = resize_image(negative_6000x4000(), PREVIEW_SIZE);
        ResolvedParams memo = in.memo;
        in.pre_wb = processor.render(in.downsampled, s, std::nullopt, PipelineStage::PRE_WB,
                                     RenderOptions{.skip_dust_removal = true, .resolved = &memo});
        return in;
    }();
    return inputs;
}

void BM_Preview1600(benchmark::State& state) {
    const ImageProcessor processor;
    const ImageState s = negative_state();
    const PreviewInputs& in = preview_inputs();
    for (auto _ : state) {
        ResolvedParams memo = in.memo;
        benchmark::DoNotOptimize(processor.render(in.downsampled, s, std::nullopt, std::nullopt,
                                                  RenderOptions{.skip_dust_removal = true, .resolved = &memo}));
    }
    report_rate(state, in.downsampled);
}

void BM_ExposureFromPreWB(benchmark::State& state) {
    const ImageProcessor processor;
    ImageState s = negative_state();
    s.exposure_adjustment = 0.6;
    const PreviewInputs& in = preview_inputs();
    for (auto _ : state) {
        ResolvedParams memo = in.memo;
        benchmark::DoNotOptimize(processor.render(in.pre_wb, s, PipelineStage::WHITE_BALANCE, std::nullopt,
                                                  RenderOptions{.skip_dust_removal = true, .resolved = &memo}));
    }
    report_rate(state, in.pre_wb);
}

void BM_LateStep(benchmark::State& state) {
    const cv::Mat& pre_wb = preview_inputs().pre_wb;
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0: benchmark::DoNotOptimize(ImageProcessor().apply_white_balance(pre_wb, WhiteBalanceMethod::CUSTOM, 12, -4)); break;
            case 1: benchmark::DoNotOptimize(ImageProcessor::apply_exposure(pre_wb, 0.6)); break;
            default: benchmark::DoNotOptimize(ImageProcessor::apply_saturation(pre_wb, 10)); break;
        }
    }
    report_rate(state, pre_wb);
}

// OpenCV spreads the work over its own threads: rates are per wall-clock second. For the cost
// of the work itself, run with OPENCV_FOR_THREADS_NUM=1.
BENCHMARK(BM_FullResolution)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_Preview1600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExposureFromPreWB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LateStep)
    ->ArgName("temperature_tint/exposure/saturation")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
