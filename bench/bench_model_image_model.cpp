// Image model costs on 50 generated 6000 x 4000 JPEG captures: filmstrip tiles (80 x 80 through
// the reduced JPEG decode) with a cold and a warm disk cache, the working preview cold and warm,
// and the memory of a 500-image workspace with ten previews held.
//
// The workspace benchmark reports the process's peak resident size; run it alone for a clean
// figure:  bench_model_image_model --benchmark_filter=Workspace
#include "bench_support.h"
#include "config.h"
#include "models/image_model.h"
#include "services/cache_manager.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using framory::AppConfig;
using framory::CacheManager;
using framory::ImageModel;

constexpr int CAPTURES = 50;
constexpr int WORKSPACE_IMAGES = 500;
constexpr int PREVIEW_LIMIT = 1600;
const QSize TILE{80, 80};

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_model_image_model";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A capture-like picture: smooth colour fields with some texture, so the JPEG is realistic.
cv::Mat capture_picture(int seed) {
    cv::Mat small(40, 60, CV_8UC3);
    cv::randu(small, cv::Scalar::all(30 + seed % 20), cv::Scalar::all(220));
    cv::Mat picture;
    cv::resize(small, picture, {6000, 4000}, 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(4000, 6000, CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::add(picture, grain, picture);
    return picture;
}

struct Captures {
    QTemporaryDir dir;
    std::vector<std::string> paths;
    Captures() {
        application();
        for (int i = 0; i < CAPTURES; ++i) {
            const std::string path = dir.filePath(QString("capture_%1.jpg").arg(i, 3, 10, QChar('0'))).toStdString();
            cv::imwrite(path, capture_picture(i), {cv::IMWRITE_JPEG_QUALITY, 92});
            paths.push_back(path);
        }
    }
};

const Captures& captures() {
    static Captures c;
    return c;
}

std::shared_ptr<AppConfig> config() { return std::make_shared<AppConfig>(); }

// Requests every tile and processes events until the tile thread has served them all.
void render_tiles(ImageModel& model, const std::vector<std::string>& paths) {
    for (const auto& path : paths) model.get_thumbnail(path, TILE);
    while (!model.pending_thumbnails().empty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    QCoreApplication::processEvents();
}

// Times fresh models (empty memory caches) rendering every capture's tile; make_cache gives each
// model its disk cache.
template <typename MakeCache>
void time_tiles(benchmark::State& state, MakeCache&& make_cache) {
    const auto& files = captures();
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<ImageModel>(PREVIEW_LIMIT, config(), make_cache());
        for (const auto& path : files.paths) model->load_image(path);
        state.ResumeTiming();
        render_tiles(*model, files.paths);
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    state.counters["tiles_per_s"] = benchmark::Counter(double(CAPTURES) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_TilesColdDiskCache(benchmark::State& state) {
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    time_tiles(state, [&dirs] {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        return std::make_shared<CacheManager>(2.0, true, dirs.back()->path().toStdString());
    });
}
BENCHMARK(BM_TilesColdDiskCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TilesWarmDiskCache(benchmark::State& state) {
    QTemporaryDir cache_dir;
    auto cache = std::make_shared<CacheManager>(2.0, true, cache_dir.path().toStdString());
    {
        ImageModel filler(PREVIEW_LIMIT, config(), cache);
        for (const auto& path : captures().paths) filler.load_image(path);
        render_tiles(filler, captures().paths);
    }
    time_tiles(state, [&cache] { return cache; });
}
BENCHMARK(BM_TilesWarmDiskCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A working preview nothing has seen: full decode, the memo resolved at full resolution (Smart
// Tone and automatic white balance need it), the render at 1600 px.
void BM_WorkingImageCold(benchmark::State& state) {
    const auto& files = captures();
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<ImageModel>(PREVIEW_LIMIT, config());
        const std::string& path = files.paths[next++ % CAPTURES];
        model->load_image(path);
        {
            auto lock = model->lock_states();
            model->state(path)->auto_levels_enabled = true;
            model->state(path)->wb_method = framory::WhiteBalanceMethod::SHADES_OF_GRAY;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(model->get_working_image(path));
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WorkingImageCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same preview again: served from the memory cache (crop, conversion and histogram only).
void BM_WorkingImageWarmMemory(benchmark::State& state) {
    const std::string& path = captures().paths[0];
    ImageModel model(PREVIEW_LIMIT, config());
    model.load_image(path);
    model.get_working_image(path);
    for (auto _ : state) benchmark::DoNotOptimize(model.get_working_image(path));
}
BENCHMARK(BM_WorkingImageWarmMemory)->Unit(benchmark::kMillisecond);

// A preview rendered in an earlier run: read back from the disk cache, nothing decoded.
void BM_WorkingImageWarmDisk(benchmark::State& state) {
    const std::string& path = captures().paths[0];
    QTemporaryDir cache_dir;
    auto cache = std::make_shared<CacheManager>(2.0, true, cache_dir.path().toStdString());
    {
        ImageModel filler(PREVIEW_LIMIT, config(), cache);
        filler.load_image(path);
        filler.get_working_image(path);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<ImageModel>(PREVIEW_LIMIT, config(), cache);
        model->load_image(path);
        state.ResumeTiming();
        benchmark::DoNotOptimize(model->get_working_image(path));
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WorkingImageWarmDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// What a preset asks of the model for one capture nothing has seen, on the user-interface thread:
// the auto-crop picture, the finished stage that face rotation looks at, the deskew picture, then
// the preview. "decodes" counts full-resolution decodes per capture.
void BM_PresetDetectorsCold(benchmark::State& state) {
    const auto& files = captures();
    int next = 0;
    std::int64_t decodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<ImageModel>(PREVIEW_LIMIT, config());
        const std::string& path = files.paths[next++ % CAPTURES];
        model->load_image(path);
        state.ResumeTiming();
        benchmark::DoNotOptimize(model->_get_image_for_autocrop(path));
        benchmark::DoNotOptimize(model->get_image_at_stage(path, framory::PipelineStage::FINAL));
        benchmark::DoNotOptimize(model->_get_image_for_autocrop(path));
        benchmark::DoNotOptimize(model->get_working_image(path));
        state.PauseTiming();
        decodes += model->source_decode_count();
        model.reset();
        state.ResumeTiming();
    }
    state.counters["decodes"] = double(decodes) / double(state.iterations());
}
BENCHMARK(BM_PresetDetectorsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

using framory::bench::reset_peak_resident;
using framory::bench::status_mb;

// 500 images in the filmstrip, every tile rendered, and previews opened on 12 of them (the model
// keeps the ten most recent).
void BM_WorkspaceMemory(benchmark::State& state) {
    const auto& files = captures();
    QTemporaryDir links;
    std::vector<std::string> paths;
    for (int i = 0; i < WORKSPACE_IMAGES; ++i) {
        const std::string link = links.filePath(QString("frame_%1.jpg").arg(i, 4, 10, QChar('0'))).toStdString();
        std::filesystem::create_hard_link(files.paths[i % CAPTURES], link);
        paths.push_back(link);
    }
    const double before_mb = status_mb("VmRSS:");
    reset_peak_resident();
    for (auto _ : state) {
        ImageModel model(PREVIEW_LIMIT, config());
        for (const auto& path : paths) model.load_image(path);
        render_tiles(model, paths);
        for (int i = 0; i < 12; ++i) benchmark::DoNotOptimize(model.get_working_image(paths[i]));
        state.counters["previews_held"] = double(model._lru_working_cache_order().size());
        state.counters["rss_before_mb"] = before_mb;
        state.counters["rss_mb"] = status_mb("VmRSS:");
        state.counters["peak_rss_mb"] = status_mb("VmHWM:");
    }
}
BENCHMARK(BM_WorkspaceMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
