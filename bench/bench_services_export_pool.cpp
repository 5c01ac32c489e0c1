// A run of the export pool as the Export command makes it: eight generated 6000 x 4000 camera
// scans, each loaded, rendered to FINAL with Smart Tone and white balance, finalised (sharpening
// on) and written by its own job on the run's pool, with OpenCV's threads split among the
// workers. Reports images per second.
//   Pool/0  JPEG quality 95
//   Pool/1  16-bit TIFF with LZW and predictor
#include "models/image_processor.h"
#include "services/export_job.h"
#include "services/export_manager.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace framory;

constexpr int WIDTH = 6000;
constexpr int HEIGHT = 4000;
constexpr int IMAGES = 8;

// The queued reports need an application object on this thread.
void ensure_application() {
    static int argc = 1;
    static char name[] = "bench_services_export_pool";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Eight different scans (blurred colour noise of its own seed, enlarged, with grain), written
// once as high-quality JPEG files.
const std::vector<std::string>& source_paths() {
    static QTemporaryDir dir;
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        for (int i = 0; i < IMAGES; ++i) {
            cv::RNG rng(static_cast<std::uint64_t>(1000 + i));
            cv::Mat scene(400, 600, CV_8UC3);
            rng.fill(scene, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
            cv::GaussianBlur(scene, scene, cv::Size(0, 0), 5.0 + i);
            cv::Mat big;
            cv::resize(scene, big, cv::Size(WIDTH, HEIGHT), 0, 0, cv::INTER_CUBIC);
            cv::Mat grain(big.size(), CV_8UC3);
            rng.fill(grain, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(10));
            big += grain;
            const std::string path = dir.filePath(QStringLiteral("scan%1.jpg").arg(i)).toStdString();
            if (!cv::imwrite(path, big, {cv::IMWRITE_JPEG_QUALITY, 95})) throw std::runtime_error("cannot write a source");
            out.push_back(path);
        }
        return out;
    }();
    return paths;
}

void BM_ExportPool(benchmark::State& bench) {
    ensure_application();
    const bool tiff = bench.range(0) == 1;
    ExportOptions options;
    options.format = tiff ? "TIFF" : "JPG";
    options.tiff_bitdepth = 16;
    options.tiff_compression = "lzw";
    const std::string ext = tiff ? ".tiff" : ".jpg";
    const ExportManager manager(nullptr);
    const ImageProcessor processor;
    const std::vector<std::string>& sources = source_paths();
    QTemporaryDir out;
    const auto abort = std::make_shared<std::atomic<bool>>(false);

    for (auto _ : bench) {
        ExportSignaller signaller;
        std::vector<std::unique_ptr<ExportJob>> jobs;
        for (int i = 0; i < IMAGES; ++i) {
            ImageState state(sources[static_cast<std::size_t>(i)]);
            state.auto_levels_enabled = true;
            state.level_enabled = true;
            state.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
            state.original_width = WIDTH;
            state.original_height = HEIGHT;
            const std::string name = "out" + std::to_string(i) + ext;
            jobs.push_back(std::make_unique<ExportJob>(manager, processor, i + 1, std::move(state), "scan.jpg", name,
                                                       out.filePath(QString::fromStdString(name)).toStdString(),
                                                       out.path().toStdString(), ext, options, std::nullopt, false,
                                                       abort, &signaller));
        }
        int written = 0;
        run_export_jobs(
            std::move(jobs), signaller, [&](const ExportReport& report) { written += report.ok; }, abort);
        if (written != IMAGES) {
            bench.SkipWithError("an export job failed");
            return;
        }
    }
    bench.SetLabel(fmt::format("{} workers, {}", export_worker_count(export_cpu_count(), IMAGES),
                               tiff ? "TIFF 16-bit LZW" : "JPEG q95"));
    bench.counters["images/s"] =
        benchmark::Counter(static_cast<double>(IMAGES) * static_cast<double>(bench.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportPool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
