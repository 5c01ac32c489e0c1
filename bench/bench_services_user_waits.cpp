// What a user waits for, on camera-sized inputs generated here (24-megapixel 6000 x 4000 JPEGs at
// quality 95, upscaled from the sample photographs when they are present, and a 16-bit TIFF
// negative of the same size), each measured beside a reference that runs in the same process:
//
//   FirstPreview       get_working_image of a capture nothing has seen (Smart Tone, automatic
//                      white balance), against a reduced JPEG decode plus one pass at 1600 px
//   ExportJpeg         one export job to JPEG q95 (render, sharpen, profile, EXIF), against the
//                      libjpeg-turbo decode + encode floor (what djpeg | cjpeg does)
//   ExportTiff16       one export job of the 16-bit negative to a 16-bit LZW TIFF
//   Tiles/<size>       filmstrip tiles of 50 captures with a cold disk cache, against the reduced
//                      decode and area fit a thumbnailer does (decoding at 1/8 where it can)
//   Workspace500       peak resident size while browsing a 500-image workspace with preloads
//   ExposureEdit       an exposure edit of the open image until its new preview is back, against
//                      a full 1600-px preview render ("ratio"); "render_ratio" compares the render
//                      alone: the late steps from the stage after white balance, against the whole
//
// Ratios are counters ("ratio": product time / reference time, or product rate / reference rate
// for tiles), so a drifting machine moves both sides alike. Peak memory comes from the process's
// own accounting (VmHWM, reset before each measurement); run one benchmark at a time for it:
//   bench_services_user_waits --benchmark_filter=ExportJpeg
#include "bench_support.h"
#include "config.h"
#include "dialogs/export_options.h"
#include "models/image_model.h"
#include "models/image_processor.h"
#include "services/cache_manager.h"
#include "services/export_job.h"
#include "services/export_manager.h"
#include "utils/image_utils.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace framory;
using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 6000;
constexpr int HEIGHT = 4000;
constexpr int PREVIEW_LIMIT = 1600;
constexpr int DISTINCT_CAPTURES = 10;
constexpr int TILE_CAPTURES = 50;
constexpr int WORKSPACE_IMAGES = 500;
constexpr int BROWSED_IMAGES = 16;
constexpr int PRELOAD_COUNT = 2;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_services_user_waits";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// ---- Inputs ---------------------------------------------------------------------------------

const QTemporaryDir& input_dir() {
    static QTemporaryDir dir;
    return dir;
}

// The sample photographs, or generated colour fields when they are absent.
std::vector<cv::Mat> seed_pictures() {
    std::vector<cv::Mat> out;
    const std::filesystem::path photos = std::filesystem::path(FRAMORY_BENCH_SHARED_DIR) / "photos";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(photos, ec)) {
        if (entry.path().extension() != ".jpg") continue;
        cv::Mat picture = cv::imread(entry.path().string(), cv::IMREAD_COLOR);
        if (!picture.empty()) out.push_back(picture);
    }
    std::sort(out.begin(), out.end(), [](const cv::Mat& a, const cv::Mat& b) { return a.total() < b.total(); });
    if (out.empty()) {
        for (int i = 0; i < 4; ++i) {
            cv::Mat small(40, 60, CV_8UC3);
            cv::RNG(10 + i).fill(small, cv::RNG::UNIFORM, cv::Scalar::all(30), cv::Scalar::all(220));
            out.push_back(small);
        }
    }
    return out;
}

// A camera-like 6000 x 4000 picture: a photograph upscaled, with sensor-like grain.
cv::Mat capture_picture(const cv::Mat& seed, int index) {
    cv::Mat picture;
    cv::resize(seed, picture, {WIDTH, HEIGHT}, 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(picture.size(), CV_16SC3);
    cv::RNG(100 + index).fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(3));
    cv::Mat noisy;
    cv::add(picture, grain, noisy, cv::noArray(), CV_8UC3);
    return noisy;
}

// DISTINCT_CAPTURES JPEG files at quality 95.
const std::vector<std::string>& capture_files() {
    static const std::vector<std::string> files = [] {
        application();
        const std::vector<cv::Mat> seeds = seed_pictures();
        std::vector<std::string> paths;
        for (int i = 0; i < DISTINCT_CAPTURES; ++i) {
            const std::string path =
                input_dir().filePath(QString("capture_%1.jpg").arg(i, 2, 10, QChar('0'))).toStdString();
            if (!cv::imwrite(path, capture_picture(seeds[i % seeds.size()], i), {cv::IMWRITE_JPEG_QUALITY, 95})) {
                throw std::runtime_error("cannot write a generated capture");
            }
            paths.push_back(path);
        }
        return paths;
    }();
    return files;
}

// count paths that are hard links to the distinct captures (each its own image to the model).
std::vector<std::string> linked_captures(const QTemporaryDir& dir, int count) {
    std::vector<std::string> paths;
    const auto& files = capture_files();
    for (int i = 0; i < count; ++i) {
        const std::string link = dir.filePath(QString("frame_%1.jpg").arg(i, 4, 10, QChar('0'))).toStdString();
        std::filesystem::create_hard_link(files[i % files.size()], link);
        paths.push_back(link);
    }
    return paths;
}

// An uncompressed 16-bit RGB TIFF of a colour negative: an orange mask over an inverted scene.
const std::string& negative_tiff() {
    static const std::string path = [] {
        application();
        const std::vector<cv::Mat> seeds = seed_pictures();
        cv::Mat scene;
        seeds.back().convertTo(scene, CV_32FC3, 1.0 / 255.0);
        cv::resize(scene, scene, {WIDTH, HEIGHT}, 0, 0, cv::INTER_CUBIC);
        cv::Mat density = cv::Scalar::all(1.0) - scene * 0.85;
        cv::multiply(density, cv::Scalar(0.30, 0.55, 0.85), density);  // B, G, R of the mask
        cv::Mat negative;
        density.convertTo(negative, CV_16UC3, 65535.0);
        cv::Mat grain(negative.size(), CV_16SC3);
        cv::RNG(7).fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(300));
        cv::add(negative, grain, negative, cv::noArray(), CV_16UC3);
        const std::string p = input_dir().filePath("negative.tif").toStdString();
        if (!cv::imwrite(p, negative, {cv::IMWRITE_TIFF_COMPRESSION, 1})) {
            throw std::runtime_error("cannot write the 16-bit negative");
        }
        return p;
    }();
    return path;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- Process memory -------------------------------------------------------------------------

using framory::bench::reset_peak_resident;
using framory::bench::status_mb;

// ---- References -----------------------------------------------------------------------------

struct TjHandle {
    tjhandle handle;
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle() { tjDestroy(handle); }
};

// libjpeg-turbo decode of a JPEG file at 1/denominator of its size, blue-green-red.
cv::Mat turbo_decode(const std::string& path, int denominator) {
    const std::string bytes = read_bytes(path);
    TjHandle tj(tjInitDecompress());
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.handle, data, bytes.size(), &width, &height, &subsampling, &colorspace) != 0) {
        throw std::runtime_error("reference decode: bad header");
    }
    const tjscalingfactor factor{1, denominator};
    cv::Mat out(TJSCALED(height, factor), TJSCALED(width, factor), CV_8UC3);
    if (tjDecompress2(tj.handle, data, bytes.size(), out.data, out.cols, static_cast<int>(out.step), out.rows, TJPF_BGR,
                      0) != 0) {
        throw std::runtime_error("reference decode failed");
    }
    return out;
}

// The floor of a JPEG to JPEG export: decode, then encode at quality 95 (4:2:0, as cjpeg does)
// and write the file.
void turbo_decode_encode(const std::string& source, const std::string& target) {
    const cv::Mat picture = turbo_decode(source, 1);
    TjHandle tj(tjInitCompress());
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.handle, picture.data, picture.cols, static_cast<int>(picture.step), picture.rows, TJPF_BGR, &jpeg,
                    &size, TJSAMP_420, 95, 0) != 0) {
        throw std::runtime_error("reference encode failed");
    }
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    tjFree(jpeg);
}

// A thumbnailer's tile: decoded at the largest reduction not below the shrink, then fitted into
// size x size with area interpolation.
cv::Mat reference_tile(const std::string& path, int size) {
    const double shrink = static_cast<double>(std::max(WIDTH, HEIGHT)) / size;
    int denominator = 1;
    for (const int d : {8, 4, 2}) {
        if (d <= shrink) {
            denominator = d;
            break;
        }
    }
    const cv::Mat decoded = turbo_decode(path, denominator);
    const double factor = std::min(static_cast<double>(size) / decoded.cols, static_cast<double>(size) / decoded.rows);
    cv::Mat tile;
    cv::resize(decoded, tile, {std::max(1, int(decoded.cols * factor)), std::max(1, int(decoded.rows * factor))}, 0, 0,
               cv::INTER_AREA);
    return tile;
}

// ---- Product helpers ------------------------------------------------------------------------

std::shared_ptr<AppConfig> config_with_tiles(int tile) {
    auto config = std::make_shared<AppConfig>();
    config->thumbnail_size.width = tile;
    config->thumbnail_size.height = tile;
    return config;
}

// Smart Tone and automatic white balance: the memo needs level bounds and a grey point.
void set_smart_tone_and_auto_wb(ImageModel& model, const std::string& path) {
    const auto lock = model.lock_states();
    const auto state = model.state(path);
    state->auto_levels_enabled = true;
    state->level_enabled = true;
    state->wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
}

// Processes events until the tile thread has served every pending tile.
void wait_for_tiles(ImageModel& model) {
    while (!model.pending_thumbnails().empty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    QCoreApplication::processEvents();
}

void set_ratio_counters(benchmark::State& state, double product_s, double reference_s) {
    const double n = static_cast<double>(state.iterations());
    state.counters["product_ms"] = product_s / n * 1000.0;
    state.counters["reference_ms"] = reference_s / n * 1000.0;
    state.counters["ratio"] = reference_s > 0 ? product_s / reference_s : 0.0;
}

// ---- First preview --------------------------------------------------------------------------

void BM_FirstPreview(benchmark::State& state) {
    const auto& files = capture_files();
    cv::Mat table(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) table.at<uchar>(v) = cv::saturate_cast<uchar>(v * 1.1);
    double product = 0, reference = 0;
    int next = 0;
    for (auto _ : state) {
        const std::string& path = files[next++ % files.size()];
        auto model = std::make_unique<ImageModel>(PREVIEW_LIMIT, std::make_shared<AppConfig>());
        model->load_image(path);
        set_smart_tone_and_auto_wb(*model, path);

        auto start = Clock::now();
        const auto preview = model->get_working_image(path);
        const double p = seconds_since(start);
        if (!preview) state.SkipWithError("no preview");

        start = Clock::now();
        const cv::Mat half = turbo_decode(path, 2);
        cv::Mat small, out;
        cv::resize(half, small, {PREVIEW_LIMIT, PREVIEW_LIMIT * HEIGHT / WIDTH}, 0, 0, cv::INTER_AREA);
        cv::LUT(small, table, out);
        benchmark::DoNotOptimize(out.data);
        const double r = seconds_since(start);

        product += p;
        reference += r;
        state.SetIterationTime(p);
        model.reset();
    }
    set_ratio_counters(state, product, reference);
}
BENCHMARK(BM_FirstPreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// ---- Export ---------------------------------------------------------------------------------

ExportJob make_job(const ExportManager& manager, const ImageProcessor& processor, const ImageState& image,
                   const ExportOptions& options, const std::string& out_path, const std::string& out_dir) {
    return ExportJob(manager, processor, 1, image.clone(false), "source", "target", out_path, out_dir,
                     options.format == "TIFF" ? ".tiff" : ".jpg", options, std::nullopt, false,
                     std::make_shared<std::atomic<bool>>(false), nullptr);
}

void BM_ExportJpeg(benchmark::State& state) {
    const std::string& source = capture_files().front();
    const ExportManager manager(nullptr);
    const ImageProcessor processor;
    ImageState image(source);
    image.auto_levels_enabled = true;
    image.level_enabled = true;
    image.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    ExportOptions options;
    options.format = "JPG";
    options.jpg_quality = 95;
    options.sharpen_output = true;
    QTemporaryDir out;
    const std::string out_path = out.filePath("export.jpg").toStdString();
    const std::string floor_path = out.filePath("floor.jpg").toStdString();
    double product = 0, reference = 0, peak = 0, before = 0;
    for (auto _ : state) {
        before = status_mb("VmRSS:");
        reset_peak_resident();
        auto start = Clock::now();
        make_job(manager, processor, image, options, out_path, out.path().toStdString()).run();
        const double p = seconds_since(start);
        peak = std::max(peak, status_mb("VmHWM:"));

        start = Clock::now();
        turbo_decode_encode(source, floor_path);
        const double r = seconds_since(start);

        product += p;
        reference += r;
        state.SetIterationTime(p);
    }
    if (!std::filesystem::exists(out_path)) state.SkipWithError("the export job wrote nothing");
    set_ratio_counters(state, product, reference);
    state.counters["peak_rss_mb"] = peak;
    state.counters["rss_before_mb"] = before;
}
BENCHMARK(BM_ExportJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ExportTiff16(benchmark::State& state) {
    const std::string& source = negative_tiff();
    const ExportManager manager(nullptr);
    const ImageProcessor processor;
    ImageState image(source);
    image.source_bit_depth = 16;
    image.negative_enabled = true;
    image.invert_enabled = true;
    image.level_enabled = true;
    image.film_base_rgb = RgbTriple{216, 140, 76};
    image.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    ExportOptions options;
    options.format = "TIFF";
    options.tiff_bitdepth = 16;
    options.tiff_compression = "lzw";
    options.sharpen_output = true;
    QTemporaryDir out;
    const std::string out_path = out.filePath("export.tiff").toStdString();
    double peak = 0, before = 0;
    for (auto _ : state) {
        before = status_mb("VmRSS:");
        reset_peak_resident();
        make_job(manager, processor, image, options, out_path, out.path().toStdString()).run();
        peak = std::max(peak, status_mb("VmHWM:"));
    }
    if (!std::filesystem::exists(out_path)) state.SkipWithError("the export job wrote nothing");
    state.counters["peak_rss_mb"] = peak;
    state.counters["rss_before_mb"] = before;
}
BENCHMARK(BM_ExportTiff16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- Tiles ----------------------------------------------------------------------------------

void BM_Tiles(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    QTemporaryDir links;
    const std::vector<std::string> paths = linked_captures(links, TILE_CAPTURES);
    double product = 0, reference = 0;
    for (auto _ : state) {
        QTemporaryDir cache_dir;
        auto cache = std::make_shared<CacheManager>(2.0, true, cache_dir.path().toStdString());
        auto model = std::make_unique<ImageModel>(PREVIEW_LIMIT, config_with_tiles(size), cache);
        for (const auto& path : paths) model->load_image(path);

        auto start = Clock::now();
        for (const auto& path : paths) model->get_thumbnail(path, {size, size});
        wait_for_tiles(*model);
        const double p = seconds_since(start);

        start = Clock::now();
        for (const auto& path : paths) benchmark::DoNotOptimize(reference_tile(path, size).data);
        const double r = seconds_since(start);

        product += p;
        reference += r;
        state.SetIterationTime(p);
        model.reset();
    }
    const double images = double(TILE_CAPTURES) * double(state.iterations());
    state.counters["tiles_per_s"] = images / product;
    state.counters["reference_per_s"] = images / reference;
    state.counters["ratio"] = reference / product;  // product rate / reference rate
}
BENCHMARK(BM_Tiles)->ArgName("tile")->Arg(60)->Arg(85)->Arg(110)->Arg(120)->Arg(256)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// ---- 500-image workspace ----------------------------------------------------------------------

// Every tile rendered, then BROWSED_IMAGES opened one after another, each followed by preloads of
// the next PRELOAD_COUNT, as the main window does, without waiting for the preloads.
void BM_Workspace500(benchmark::State& state) {
    QTemporaryDir links;
    const std::vector<std::string> paths = linked_captures(links, WORKSPACE_IMAGES);
    for (auto _ : state) {
        const double before = status_mb("VmRSS:");
        reset_peak_resident();
        ImageModel model(PREVIEW_LIMIT, config_with_tiles(85));
        for (const auto& path : paths) {
            model.load_image(path);
            set_smart_tone_and_auto_wb(model, path);
        }
        for (const auto& path : paths) model.get_thumbnail(path, {85, 85});
        wait_for_tiles(model);
        for (int i = 0; i < BROWSED_IMAGES; ++i) {
            benchmark::DoNotOptimize(model.get_working_image(paths[i]));
            for (int k = 1; k <= PRELOAD_COUNT; ++k) model.preload_working_image(paths[i + k]);
            QCoreApplication::processEvents();
        }
        model.wait_for_preloads(60000);
        QCoreApplication::processEvents();
        state.counters["previews_held"] = double(model._lru_working_cache_order().size());
        state.counters["rss_before_mb"] = before;
        state.counters["rss_mb"] = status_mb("VmRSS:");
        state.counters["peak_rss_mb"] = status_mb("VmHWM:");
    }
}
BENCHMARK(BM_Workspace500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- Exposure edit ------------------------------------------------------------------------------

// A capture opened with Smart Tone and manual temperature and tint; each iteration moves the
// exposure slider and takes the new preview, against one full 1600-px render of the same state.
void BM_ExposureEdit(benchmark::State& state) {
    const std::string& path = capture_files().front();
    ImageModel model(PREVIEW_LIMIT, std::make_shared<AppConfig>());
    model.load_image(path);
    {
        const auto lock = model.lock_states();
        const auto s = model.state(path);
        s->auto_levels_enabled = true;
        s->level_enabled = true;
        s->wb_method = WhiteBalanceMethod::CUSTOM;
        s->wb_temperature = 12;
        s->wb_tint = -4;
    }
    model.set_selection({path});
    model.current_image = path;
    if (!model.get_working_image(path)) {
        state.SkipWithError("no preview");
        return;
    }
    const auto source = load_image_with_fallback(path);
    const ImageBuffer downsampled = resize_image(*source, PREVIEW_LIMIT);
    ResolvedParams memo;
    ImageState snapshot;
    {
        const auto lock = model.lock_states();
        snapshot = model.state(path)->clone(false);
        if (model.state(path)->pipeline_cache.resolved) memo = *model.state(path)->pipeline_cache.resolved;
    }
    // The render alone: from the stage after white balance against the whole pipeline.
    ResolvedParams stage_memo = memo;
    const ImageBuffer post_wb = model.processor().render(downsampled, snapshot, std::nullopt, PipelineStage::WHITE_BALANCE,
                                                         RenderOptions{.skip_dust_removal = true, .resolved = &stage_memo});
    double product = 0, reference = 0, late_render = 0;
    int step = 0;
    for (auto _ : state) {
        const double exposure = 0.1 + 0.05 * (step++ % 10);
        auto start = Clock::now();
        model.set_exposure_adjustment(exposure);
        const auto preview = model.get_working_image(path);
        const double p = seconds_since(start);
        if (!preview) state.SkipWithError("no preview");

        snapshot.exposure_adjustment = exposure;
        ResolvedParams copy = memo;
        start = Clock::now();
        benchmark::DoNotOptimize(model.processor().process_image_core(downsampled, snapshot, PreviewMode::WORK, true,
                                                                      std::nullopt, &copy));
        const double r = seconds_since(start);

        ResolvedParams late_memo = memo;
        start = Clock::now();
        benchmark::DoNotOptimize(model.processor().render(post_wb, snapshot, PipelineStage::EXPOSURE_SAT, std::nullopt,
                                                          RenderOptions{.skip_dust_removal = true, .resolved = &late_memo}));
        late_render += seconds_since(start);

        product += p;
        reference += r;
        state.SetIterationTime(p);
    }
    set_ratio_counters(state, product, reference);
    // The render-level ratio: the late steps from the cached stage against the whole render.
    state.counters["render_ratio"] = late_render / reference;
}
BENCHMARK(BM_ExposureEdit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
