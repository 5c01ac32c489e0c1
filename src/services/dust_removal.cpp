#include "services/dust_removal.h"

#include "core/pymath.h"

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace framory {
namespace {

std::atomic<bool> g_force_cpu{false};

bool use_opencl() { return !g_force_cpu.load(std::memory_order_relaxed) && dust_opencl_available(); }

int percent_to_pixels(double percent, int longer_side) {
    const auto px = round_half_even_int(percent / 100.0 * longer_side);
    return static_cast<int>(std::max<std::int64_t>(1, px));
}

cv::Mat ellipse_element(int side) { return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(side, side)); }

// Inpaints one picture, on OpenCL-backed arrays first when they are available.
cv::Mat inpaint_once(const cv::Mat& image, const cv::Mat& mask, int radius, int flags) {
    if (use_opencl()) {
        try {
            cv::UMat src, msk, dst;
            image.copyTo(src);
            mask.copyTo(msk);
            cv::inpaint(src, msk, dst, radius, flags);
            cv::Mat out;
            dst.copyTo(out);
            return out;
        } catch (const std::exception&) {
            // fall through to ordinary arrays
        }
    }
    cv::Mat out;
    cv::inpaint(image, mask, out, radius, flags);
    return out;
}

cv::Mat inpaint_tile(const cv::Mat& image, const cv::Mat& mask, int radius, int flags) {
    if (cv::countNonZero(mask) == 0) return image.clone();
    return inpaint_once(image, mask, radius, flags);
}

// ---- Tile threads ------------------------------------------------------------------------

int available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned hc = std::thread::hardware_concurrency();
    return hc > 0 ? static_cast<int>(hc) : 4;
}

// Tile threads of all concurrent calls together stay within the cores available, so that
// several renders tiling at once (the export pool) do not oversubscribe the machine. A call
// that gets no thread inpaints its tiles on its own thread.
class TileThreadBudget {
public:
    static TileThreadBudget& instance() {
        static TileThreadBudget budget(available_cpus());
        return budget;
    }
    int capacity() const { return capacity_; }
    int acquire(int wanted) {
        std::lock_guard lock(mutex_);
        const int granted = std::clamp(capacity_ - in_use_, 0, std::max(0, wanted));
        in_use_ += granted;
        return granted;
    }
    void release(int n) {
        std::lock_guard lock(mutex_);
        in_use_ -= n;
    }

private:
    explicit TileThreadBudget(int capacity) : capacity_(capacity) {}
    const int capacity_;
    std::mutex mutex_;
    int in_use_ = 0;
};

class TileThreadLease {
public:
    explicit TileThreadLease(int wanted) : granted_(TileThreadBudget::instance().acquire(wanted)) {}
    ~TileThreadLease() { TileThreadBudget::instance().release(granted_); }
    TileThreadLease(const TileThreadLease&) = delete;
    TileThreadLease& operator=(const TileThreadLease&) = delete;
    int granted() const { return granted_; }

private:
    int granted_;
};

// Feather weights along one axis of a tile at `origin` with `length` pixels inside `extent`.
std::vector<double> axis_weights(int origin, int length, int extent) {
    std::vector<double> w(static_cast<std::size_t>(length), 1.0);
    if (length <= DUST_TILE_OVERLAP) return w;
    const int ramp = DUST_TILE_OVERLAP;
    if (origin > 0)
        for (int k = 0; k < ramp; ++k) w[static_cast<std::size_t>(k)] = static_cast<double>(k) / (ramp - 1);
    if (origin + length < extent)
        for (int k = 0; k < ramp; ++k)
            w[static_cast<std::size_t>(length - ramp + k)] = 1.0 - static_cast<double>(k) / (ramp - 1);
    return w;
}

class TileAccumulator {
public:
    TileAccumulator(int rows, int cols, int channels)
        : channels_(channels), sum_(rows, cols, CV_64FC(channels), cv::Scalar::all(0)),
          weight_(rows, cols, CV_64FC1, cv::Scalar::all(0)) {}

    void add(const cv::Rect& r, const cv::Mat& tile) {
        const auto rw = axis_weights(r.y, r.height, sum_.rows);
        const auto cw = axis_weights(r.x, r.width, sum_.cols);
        for (int y = 0; y < r.height; ++y) {
            const uchar* src = tile.ptr<uchar>(y);
            double* acc = sum_.ptr<double>(r.y + y) + static_cast<std::ptrdiff_t>(r.x) * channels_;
            double* wsum = weight_.ptr<double>(r.y + y) + r.x;
            for (int x = 0; x < r.width; ++x) {
                const double w = rw[static_cast<std::size_t>(y)] * cw[static_cast<std::size_t>(x)];
                for (int c = 0; c < channels_; ++c) acc[x * channels_ + c] += src[x * channels_ + c] * w;
                wsum[x] += w;
            }
        }
    }

    // The weighted mean, rounded to the nearest level: a pixel every tile left alone comes
    // back exactly as it went in (truncating would lower some of them by one).
    cv::Mat result() const {
        cv::Mat out(sum_.rows, sum_.cols, CV_8UC(channels_));
        for (int y = 0; y < sum_.rows; ++y) {
            const double* acc = sum_.ptr<double>(y);
            const double* wsum = weight_.ptr<double>(y);
            uchar* dst = out.ptr<uchar>(y);
            for (int x = 0; x < sum_.cols; ++x) {
                const double w = std::max(wsum[x], 1e-6);
                for (int c = 0; c < channels_; ++c) {
                    const double v = std::nearbyint(acc[x * channels_ + c] / w);
                    dst[x * channels_ + c] = static_cast<uchar>(std::clamp(v, 0.0, 255.0));
                }
            }
        }
        return out;
    }

private:
    int channels_;
    cv::Mat sum_;
    cv::Mat weight_;
};

cv::Mat inpaint_tiled(const cv::Mat& image, const cv::Mat& mask, int radius, int flags) {
    std::vector<cv::Rect> tiles;
    for (const int y : dust_tile_origins(image.rows))
        for (const int x : dust_tile_origins(image.cols))
            tiles.emplace_back(x, y, std::min(DUST_TILE_SIZE, image.cols - x), std::min(DUST_TILE_SIZE, image.rows - y));
    const int n = static_cast<int>(tiles.size());
    TileAccumulator accumulator(image.rows, image.cols, image.channels());
    // Each tile is inpainted from its own pixels only, never from its parent's beyond it.
    auto run = [&](int i) {
        const cv::Rect& r = tiles[static_cast<std::size_t>(i)];
        return inpaint_tile(image(r).clone(), mask(r).clone(), radius, flags);
    };

    TileThreadLease lease(std::min(TileThreadBudget::instance().capacity(), n));
    if (lease.granted() == 0) {
        for (int i = 0; i < n; ++i) accumulator.add(tiles[static_cast<std::size_t>(i)], run(i));
        return accumulator.result();
    }

    struct Done {
        int index;
        cv::Mat tile;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Done> finished;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    {
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(lease.granted()));
        for (int t = 0; t < lease.granted(); ++t) {
            workers.emplace_back([&] {
                for (int i = next++; i < n && !stop; i = next++) {
                    Done done{i, {}, nullptr};
                    try {
                        done.tile = run(i);
                    } catch (...) {
                        done.error = std::current_exception();
                    }
                    {
                        std::lock_guard lock(mutex);
                        finished.push_back(std::move(done));
                    }
                    ready.notify_one();
                }
            });
        }
        // Tiles are added in their own order whatever order they finish in, so the sums, and
        // with them the rounding, are the same on every run.
        std::vector<cv::Mat> waiting(static_cast<std::size_t>(n));
        int next_to_add = 0;
        std::exception_ptr failure;
        for (int received = 0; received < n && !failure; ++received) {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return !finished.empty(); });
            Done done = std::move(finished.front());
            finished.pop_front();
            lock.unlock();
            if (done.error) {
                failure = done.error;
                stop = true;
                break;
            }
            waiting[static_cast<std::size_t>(done.index)] = std::move(done.tile);
            for (; next_to_add < n && !waiting[static_cast<std::size_t>(next_to_add)].empty(); ++next_to_add) {
                accumulator.add(tiles[static_cast<std::size_t>(next_to_add)], waiting[static_cast<std::size_t>(next_to_add)]);
                waiting[static_cast<std::size_t>(next_to_add)].release();
            }
        }
        workers.clear();  // joins
        if (failure) std::rethrow_exception(failure);
    }
    return accumulator.result();
}

// Whole or tiled, as the image's size asks.
cv::Mat inpaint_image(const cv::Mat& image, const cv::Mat& mask, int radius, int flags) {
    if (dust_uses_tiles(image.cols, image.rows)) return inpaint_tiled(image, mask, radius, flags);
    return inpaint_once(image, mask, radius, flags);
}

// ---- Speck detection ---------------------------------------------------------------------

// The black-hat only answers to dark details narrower than its element, so the element is at
// least a little wider than the largest speck the size band keeps.
int blackhat_side(const DustPixelSizes& px) {
    const int side = std::max(px.kernel, px.max_size + 3);
    return side % 2 ? side : side + 1;
}

// How a candidate is judged against its surround. Dust lies on the film: an isolated dark spot
// with a hard edge. Picture detail that the black-hat also answers to (fur, foliage, windows,
// the soft dark blots of an enlarged picture) lies among other such detail or has soft edges.
//
// A speck answers this many times more strongly than the mean answer around it (a square of
// four times the largest speck size) ...
constexpr double SURROUND_MEAN_RATIO = 6.0;
// ... and this many times more strongly than the 90th percentile of the answers just around it ...
constexpr double SURROUND_P90_RATIO = 2.0;
// ... and its answer rises over one pixel by at least this share of its peak somewhere along its rim.
constexpr double EDGE_SHARPNESS = 0.8;

// 90th percentile of the 8-bit samples of `window` outside `inner` (both in the same picture).
int surround_p90(const cv::Mat& response, const cv::Rect& window, const cv::Rect& inner) {
    std::array<int, 256> hist{};
    int n = 0;
    for (int y = window.y; y < window.br().y; ++y) {
        const uchar* r = response.ptr<uchar>(y);
        for (int x = window.x; x < window.br().x; ++x) {
            if (inner.contains({x, y})) continue;
            ++hist[static_cast<std::size_t>(r[x])];
            ++n;
        }
    }
    if (n == 0) return 0;
    const int rank = static_cast<int>(0.9 * (n - 1));
    int seen = 0;
    for (std::size_t v = 0; v < hist.size(); ++v) {
        seen += hist[v];
        if (seen > rank) return static_cast<int>(v);
    }
    return 255;
}

// The mask (255) of the specks found in a grey picture.
//
// Candidates are the pixels whose black-hat answer exceeds the threshold. A speck touching dark
// texture joins it in one connected region, so specks are told apart by their cores: the
// candidate pixels answering at least half as strongly as the strongest answer within half the
// largest speck size. A core's extent is the speck's size (its soft rim, which the threshold
// also takes in, does not count). Cores within the size band that stand out from their
// surround are kept together with the candidate pixels of their rim.
cv::Mat detect_specks(const cv::Mat& gray, const DustPixelSizes& px, double threshold) {
    const cv::Rect bounds(0, 0, gray.cols, gray.rows);
    cv::Mat response;
    cv::morphologyEx(gray, response, cv::MORPH_BLACKHAT, ellipse_element(blackhat_side(px)));
    cv::Mat candidates;
    cv::threshold(response, candidates, threshold, 255, cv::THRESH_BINARY);
    cv::Mat mask = cv::Mat::zeros(gray.size(), CV_8UC1);
    if (cv::countNonZero(candidates) == 0) return mask;

    const auto square = [](int side) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)); };
    cv::Mat nearby_peak, surround_mean, rise;
    cv::dilate(response, nearby_peak, square(px.max_size + 1));
    cv::boxFilter(response, surround_mean, CV_32F, cv::Size(4 * px.max_size + 1, 4 * px.max_size + 1));
    cv::morphologyEx(response, rise, cv::MORPH_GRADIENT, square(3));
    cv::Mat core(gray.size(), CV_8UC1);
    for (int y = 0; y < gray.rows; ++y) {
        const uchar* r = response.ptr<uchar>(y);
        const uchar* m = nearby_peak.ptr<uchar>(y);
        const uchar* c = candidates.ptr<uchar>(y);
        uchar* out = core.ptr<uchar>(y);
        for (int x = 0; x < gray.cols; ++x) out[x] = (c[x] && 2 * r[x] >= m[x]) ? 255 : 0;
    }
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(core, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < count; ++i) {
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const int size = std::max(box.width, box.height);
        if (size < px.min_size || size > px.max_size) continue;
        int peak = 0;
        for (int y = box.y; y < box.br().y; ++y) {
            const int* l = labels.ptr<int>(y);
            const uchar* r = response.ptr<uchar>(y);
            for (int x = box.x; x < box.br().x; ++x)
                if (l[x] == i) peak = std::max<int>(peak, r[x]);
        }
        const cv::Point centre(box.x + box.width / 2, box.y + box.height / 2);
        if (peak < SURROUND_MEAN_RATIO * surround_mean.at<float>(centre)) continue;
        // Just around the core: its rim (where the answer rises) and, beyond it, a band of its
        // surround.
        const int gap = std::max(2, size / 4);
        const int band = std::max(3, size);
        const cv::Rect inner = cv::Rect(box.x - gap, box.y - gap, box.width + 2 * gap, box.height + 2 * gap) & bounds;
        const cv::Rect window =
            cv::Rect(inner.x - band, inner.y - band, inner.width + 2 * band, inner.height + 2 * band) & bounds;
        if (peak < SURROUND_P90_RATIO * surround_p90(response, window, inner)) continue;
        double steepest = 0;
        cv::minMaxLoc(rise(inner), nullptr, &steepest);
        if (steepest < EDGE_SHARPNESS * peak) continue;
        // The speck with its rim: the candidate pixels next to its core.
        for (int y = inner.y; y < inner.br().y; ++y) {
            const uchar* c = candidates.ptr<uchar>(y);
            uchar* m = mask.ptr<uchar>(y);
            for (int x = inner.x; x < inner.br().x; ++x)
                if (c[x]) m[x] = 255;
        }
    }
    return mask;
}

int adaptive_radius(int size, int search_radius_px) {
    const int r = static_cast<int>(trunc_int(0.7 * size));
    return std::min(std::max(r, search_radius_px), 25);
}

}  // namespace

bool dust_opencl_available() {
    static const bool available = [] {
        try {
            if (!cv::ocl::haveOpenCL()) return false;
            cv::ocl::setUseOpenCL(true);
            return cv::ocl::useOpenCL();
        } catch (...) {
            return false;
        }
    }();
    return available;
}

void set_dust_force_cpu(bool force) { g_force_cpu.store(force); }
bool dust_force_cpu() { return g_force_cpu.load(); }

std::vector<int> dust_tile_origins(int extent) {
    std::vector<int> origins;
    for (int o = 0; o < extent; o += DUST_TILE_SIZE - DUST_TILE_OVERLAP) origins.push_back(o);
    return origins;
}

bool dust_uses_tiles(int width, int height) {
    return width > DUST_WHOLE_IMAGE_MAX_SIDE || height > DUST_WHOLE_IMAGE_MAX_SIDE;
}

DustRemover::DustRemover(DustRemovalParams params) : params_(std::move(params)) {}

DustPixelSizes DustRemover::pixel_sizes(int width, int height) const {
    const int longer = std::max(width, height);
    return {
        percent_to_pixels(params_.dust_min_size, longer),
        percent_to_pixels(params_.dust_max_size, longer),
        percent_to_pixels(params_.dust_kernel_size, longer),
        percent_to_pixels(params_.search_radius, longer),
        percent_to_pixels(params_.mask_dilation, longer),
        percent_to_pixels(params_.size_small_threshold, longer),
        percent_to_pixels(params_.size_large_threshold, longer),
    };
}

cv::Mat DustRemover::process(const cv::Mat& image, const ProgressCallback& progress_callback) const {
    auto report = [&](const char* stage, int percent) {
        if (progress_callback) progress_callback(stage, percent);
    };
    report("Analyzing image", 0);
    if (image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 1))
        throw std::invalid_argument("Dust removal needs an 8-bit image with 1 or 3 channels");
    if (image.empty()) {
        report("Analyzing image", 5);
        report("Detecting dust", 10);
        report("Detecting dust", 30);
        report("Removing dust", 35);
        report("Removing dust", 100);
        return image.clone();
    }
    const DustPixelSizes px = pixel_sizes(image.cols, image.rows);
    cv::Mat gray;
    if (image.channels() == 3)
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    else
        gray = image;
    report("Analyzing image", 5);

    // Detection: dark details narrower than the kernel, kept when their extent is in band and
    // they stand out from their surround.
    report("Detecting dust", 10);
    cv::Mat mask = detect_specks(gray, px, params_.dust_threshold);
    const bool any = cv::countNonZero(mask) > 0;
    report("Detecting dust", 30);

    report("Removing dust", 35);
    if (!any) {
        report("Removing dust", 100);
        return image.clone();
    }
    cv::dilate(mask, mask, ellipse_element(2 * px.dilation + 1));

    cv::Mat inpainted;
    if (params_.adaptive_inpainting) {
        const int method = params_.inpainting_method == "telea" ? cv::INPAINT_TELEA : cv::INPAINT_NS;
        cv::Mat grown_labels, grown_stats, grown_centroids;
        const int n = cv::connectedComponentsWithStats(mask, grown_labels, grown_stats, grown_centroids, 8, CV_32S);
        std::vector<int> tier(static_cast<std::size_t>(n), -1);
        for (int i = 1; i < n; ++i) {
            const int size =
                std::max(grown_stats.at<int>(i, cv::CC_STAT_WIDTH), grown_stats.at<int>(i, cv::CC_STAT_HEIGHT));
            tier[static_cast<std::size_t>(i)] = size < px.small_threshold ? 0 : (size < px.large_threshold ? 1 : 2);
        }
        const int radii[3] = {
            px.radius,
            adaptive_radius((px.small_threshold + px.large_threshold) / 2, px.radius),
            adaptive_radius(std::min(px.large_threshold + 10, 30), px.radius),
        };
        const int methods[3] = {method, method, cv::INPAINT_NS};
        inpainted = image;
        for (int t = 0; t < 3; ++t) {
            cv::Mat tier_mask = cv::Mat::zeros(mask.size(), CV_8UC1);
            bool present = false;
            for (int y = 0; y < grown_labels.rows; ++y) {
                const int* l = grown_labels.ptr<int>(y);
                uchar* m = tier_mask.ptr<uchar>(y);
                for (int x = 0; x < grown_labels.cols; ++x) {
                    if (tier[static_cast<std::size_t>(l[x])] == t) {
                        m[x] = 255;
                        present = true;
                    }
                }
            }
            if (present) inpainted = inpaint_image(inpainted, tier_mask, radii[t], methods[t]);
        }
    } else {
        int method = 0;
        if (params_.inpainting_method == "telea")
            method = cv::INPAINT_TELEA;
        else if (params_.inpainting_method == "ns")
            method = cv::INPAINT_NS;
        else
            throw std::invalid_argument("Unknown inpainting method: " + params_.inpainting_method);
        inpainted = inpaint_image(image, mask, px.radius, method);
    }

    cv::Mat result;
    if (params_.blend_strength < 1.0)
        cv::addWeighted(image, 1.0 - params_.blend_strength, inpainted, params_.blend_strength, 0.0, result);
    else
        result = inpainted.data == image.data ? image.clone() : inpainted;
    report("Removing dust", 100);
    return result;
}

}  // namespace framory
