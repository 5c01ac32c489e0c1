// One full-resolution export of a generated 6000 x 4000 camera scan: load, render to FINAL with
// Smart Tone and white balance, finalise (sharpening on) and write, as one export worker does:
//   Jpeg        JPEG quality 95 with profile and default EXIF
//   Tiff16Lzw   16-bit TIFF with LZW and predictor
//   WriteOnly/* the writer alone on the already rendered picture (JPEG, 16-bit TIFF)
// Each reports megapixels per second of the source.
#include "models/image_processor.h"
#include "services/export_job.h"
#include "services/export_manager.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

using namespace framory;

constexpr int WIDTH = 6000;
constexpr int HEIGHT = 4000;

// A smooth scene with some grain, written once as a high-quality JPEG source.
const std::string& source_path() {
    static QTemporaryDir dir;
    static const std::string path = [] {
        cv::Mat scene(400, 600, CV_8UC3);
        cv::randu(scene, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::GaussianBlur(scene, scene, cv::Size(0, 0), 6.0);
        cv::Mat big;
        cv::resize(scene, big, cv::Size(WIDTH, HEIGHT), 0, 0, cv::INTER_CUBIC);
        cv::Mat grain(big.size(), CV_8UC3);
        cv::randu(grain, cv::Scalar::all(0), cv::Scalar::all(10));
        big += grain;
        const std::string p = dir.filePath("scan.jpg").toStdString();
        if (!cv::imwrite(p, big, {cv::IMWRITE_JPEG_QUALITY, 95})) throw std::runtime_error("cannot write the source");
        return p;
    }();
    return path;
}

void export_once(benchmark::State& bench, const ExportOptions& options, const char* name) {
    const ExportManager manager(nullptr);
    const ImageProcessor processor;
    ImageState state(source_path());
    state.auto_levels_enabled = true;
    state.level_enabled = true;
    state.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    state.original_width = WIDTH;
    state.original_height = HEIGHT;
    QTemporaryDir out;
    const std::string out_path = out.filePath(name).toStdString();
    auto abort = std::make_shared<std::atomic<bool>>(false);
    for (auto _ : bench) {
        ExportJob job(manager, processor, 1, state.clone(false), "scan.jpg", name, out_path, out.path().toStdString(),
                      options.format == "TIFF" ? ".tiff" : ".jpg", options, std::nullopt, false, abort, nullptr);
        job.run();
    }
    if (!std::filesystem::exists(out_path)) bench.SkipWithError("the export job wrote nothing");
    bench.counters["MPix/s"] = benchmark::Counter(static_cast<double>(WIDTH) * HEIGHT / 1e6 * bench.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_Export_Jpeg(benchmark::State& bench) {
    ExportOptions options;
    options.format = "JPG";
    export_once(bench, options, "scan_out.jpg");
}
BENCHMARK(BM_Export_Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Export_Tiff16Lzw(benchmark::State& bench) {
    ExportOptions options;
    options.format = "TIFF";
    options.tiff_bitdepth = 16;
    options.tiff_compression = "lzw";
    export_once(bench, options, "scan_out.tiff");
}
BENCHMARK(BM_Export_Tiff16Lzw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Export_WriteOnly(benchmark::State& bench) {
    const bool tiff = bench.range(0) == 1;
    const auto source = ImageProcessor::load_source_image(source_path());
    if (!source) {
        bench.SkipWithError("cannot load the source");
        return;
    }
    const ExportManager manager(nullptr);
    ExportOptions options;
    options.format = tiff ? "TIFF" : "JPG";
    options.tiff_bitdepth = 16;
    QTemporaryDir out;
    const std::string out_path = out.filePath(tiff ? "w.tiff" : "w.jpg").toStdString();
    for (auto _ : bench) manager._save_image(source->image, out_path, options, std::nullopt);
    bench.SetLabel(tiff ? "TIFF 16-bit LZW" : "JPEG q95");
    bench.counters["MPix/s"] = benchmark::Counter(static_cast<double>(WIDTH) * HEIGHT / 1e6 * bench.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Export_WriteOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
