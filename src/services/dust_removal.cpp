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
#include <map>
#include <exception>
#include <mutex>
#include <numeric>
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

// How a candidate is judged. Dust lies on the film: an opaque particle in the film plane takes
// the same share of light from every colour, so a speck is the picture beneath it, darker and
// untinted, behind a sharp outline across which the grey rises on every side. Picture detail the
// black-hat also answers to (fur, foliage, window corners, soft blots) is tinted, soft, opens on
// some side into a larger dark area, or comes with more of its kind nearby.
//
// Cores: the candidate pixels answering at least this share of the strongest answer nearby ...
constexpr double CORE_LEVEL = 0.5;
// ... and, inside such a core, the pixels answering at least this share, which part a speck from
// dark texture it touches. Where the core is larger than the band, these pieces take its place;
// where it is in the band (a speck joined by a little texture, so the core is off-centre and
// long), they are judged besides it.
constexpr double SPLIT_LEVEL = 0.75;
// A speck takes at least this share of the light of the ring just outside it ...
constexpr double MIN_DARKENING = 0.2;
// ... its colour channels lose shares of their light that differ by at most this much. The ring is
// not the colour beneath the core where the texture is coloured, so a speck there can measure
// tinted: the bound only turns away plainly coloured blots, and Evidence::TINT weighs the rest ...
constexpr double MAX_TINT = 0.3;
// ... on every ray from its centre across its outline, the grey just inside is at most this
// share of the grey just outside ...
constexpr double MAX_EDGE_RATIO = 0.9;
// ... and its outline is no softer than this (see SpeckMeasures::sharpness).
constexpr double MIN_SHARPNESS = 0.25;
// A speck's mask reaches this far beyond half the extent of its answer (its blurred rim); the
// mask's own dilation comes on top.
constexpr double SPECK_RIM = 0.5;
// Where the answer takes more than this share of the light, the picture is black there (clipped
// shadow), not darkened: nothing to judge.
constexpr double MAX_SHARE = 0.95;
// Like cores nearby ("twins") are counted within this many times the largest speck size: cores
// answering at least TWIN_ANSWER times as strongly and taking at least TWIN_DARKENING times the
// share of light.
constexpr int TWIN_REACH = 3;
constexpr double TWIN_ANSWER = 0.8;
constexpr double TWIN_DARKENING = 0.9;
// A core with more twins than this lies in texture (dust does not come in such crowds) ...
constexpr int MAX_TWINS = 7;
// ... and so does one whose answer is less than this many times the 90th percentile of the
// answers around it.
constexpr double MIN_ANSWER_RATIO = 1.2;

// Evidence for dust, added up over a core's measures (see SpeckMeasures); the core is a speck
// when the sum is above zero. The weights were fitted on synthetic captures (specks of every size
// in the band over photographs of smooth and of busy texture) and the base set for no false finds.
struct Evidence {
    static constexpr double BASE = -3.9;
    static constexpr double LOG_ANSWER_RATIO = 1.0;  // standing out from the answers around it
    static constexpr double TINT = -11.8;            // colour shift of its darkening
    static constexpr double SHARPNESS = 17.7;        // steepness of its outline, up to ...
    static constexpr double SHARPNESS_CAP = 0.55;    // ... the steepness the lens leaves a speck's
                                                     // outline (a crisper edge is no more like dust)
    static constexpr double LOG_ELONGATION = -2.2;   // long and thin
    static constexpr double EDGE_RATIO = -4.5;       // weakest drop across its outline
    static constexpr double EDGE_RISE = 1.7;         // steepest rise of its answer
    static constexpr double LOG_TWINS = -1.7;        // like cores nearby
};

// Counts of 8-bit values.
struct Histogram {
    std::array<int, 256> bins{};
    int n = 0;
    void add(int v) {
        ++bins[static_cast<std::size_t>(v)];
        ++n;
    }
    // The value of rank floor(q * (n - 1)) in ascending order; 0 when empty.
    int quantile(double q) const {
        if (n == 0) return 0;
        const int rank = static_cast<int>(q * (n - 1));
        int seen = 0;
        for (std::size_t v = 0; v < bins.size(); ++v) {
            seen += bins[v];
            if (seen > rank) return static_cast<int>(v);
        }
        return 255;
    }
};

// Bilinear sample of an 8-bit one-channel picture, clamped to its area.
double sample(const cv::Mat& m, double x, double y) {
    x = std::clamp(x, 0.0, m.cols - 1.0);
    y = std::clamp(y, 0.0, m.rows - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    const double fx = x - x0, fy = y - y0;
    const uchar* r0 = m.ptr<uchar>(y0);
    const uchar* r1 = m.ptr<uchar>(y1);
    return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x1]);
}

// The extent of a core measured to the half-height of its answer: the column and row maxima of
// the answer over the core's box (one pixel wider all round), each as a share of the peak,
// summed. A blurred speck's pixel box is often a pixel larger than the speck; this is not.
double answer_extent(const cv::Mat& response, const cv::Rect& box, int peak, const cv::Rect& bounds) {
    const cv::Rect g = cv::Rect(box.x - 1, box.y - 1, box.width + 2, box.height + 2) & bounds;
    std::vector<int> column(static_cast<std::size_t>(g.width), 0);
    double rows = 0;
    for (int y = g.y; y < g.br().y; ++y) {
        const uchar* r = response.ptr<uchar>(y);
        int row_max = 0;
        for (int x = g.x; x < g.br().x; ++x) {
            row_max = std::max<int>(row_max, r[x]);
            auto& c = column[static_cast<std::size_t>(x - g.x)];
            c = std::max<int>(c, r[x]);
        }
        rows += std::min(1.0, static_cast<double>(row_max) / peak);
    }
    double columns = 0;
    for (const int c : column) columns += std::min(1.0, static_cast<double>(c) / peak);
    return std::max(rows, columns);
}

// A core in the size band: component `id` of `labels`.
struct Core {
    const cv::Mat* labels;
    int id;
    cv::Rect box;
    int area;
    int peak;             // strongest black-hat answer
    double share;         // share of light the answer takes there: answer / (answer + grey)
    cv::Point2d centre;
    double extent = 0;    // of its answer (see answer_extent)
    int twins = 0;        // like cores nearby
    bool piece = false;   // split from a core in the band: judged on its own, but the texture it
                          // was parted from is already counted (as that core), so it is no twin
};

// What the judge measures of a core.
struct SpeckMeasures {
    double elongation = 1;    // long over short axis of its second moments
    double edge_rise = 0;     // steepest one-pixel rise of its answer nearby, as a share of its peak
    double answer_ratio = 0;  // its peak over the 90th percentile of the answers around it
    double darkening = 0;     // share of the light of the ring just outside it taken at its darkest
    double tint = 0;          // how unevenly the colour channels lose light (0: neutral)
    double edge_ratio = 1;    // highest over rays of the grey just inside its outline over just outside
    double sharpness = 0;     // median over rays of the steepest rise across the outline per pixel,
                              // as a share of the whole rise there
    bool gated = false;       // a gate failed (the measures after it are not taken)
};

class SpeckJudge {
public:
    SpeckJudge(const cv::Mat& gray, const cv::Mat& colour, const cv::Mat& response)
        : gray_(gray), colour_(colour), response_(response), bounds_(0, 0, gray.cols, gray.rows) {
        cv::morphologyEx(response_, rise_, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    }

    // The measures of `core`, cheapest first, up to the first gate it fails.
    SpeckMeasures measure(const Core& core) const;
    bool is_speck(const Core& core) const { return is_speck(core, measure(core)); }
    static bool is_speck(const Core& core, const SpeckMeasures& m);
    static double evidence(const Core& core, const SpeckMeasures& m);

private:
    void measure_shape(const Core& core, SpeckMeasures& m) const;
    void measure_ring(const Core& core, SpeckMeasures& m) const;
    void measure_rays(const Core& core, SpeckMeasures& m) const;

    const cv::Mat& gray_;
    const cv::Mat& colour_;  // BGR, or empty for a grey picture
    const cv::Mat& response_;
    cv::Mat rise_;
    cv::Rect bounds_;
};

SpeckMeasures SpeckJudge::measure(const Core& core) const {
    SpeckMeasures m;
    m.gated = core.share > MAX_SHARE || core.twins > MAX_TWINS;
    if (m.gated) return m;
    measure_shape(core, m);
    m.gated = m.answer_ratio < MIN_ANSWER_RATIO;
    if (m.gated) return m;
    measure_ring(core, m);
    m.gated = m.darkening < MIN_DARKENING || m.tint > MAX_TINT;
    if (m.gated) return m;
    measure_rays(core, m);
    m.gated = m.edge_ratio > MAX_EDGE_RATIO || m.sharpness < MIN_SHARPNESS;
    return m;
}

// Elongation from the core's second moments; its answer against the answers around it.
void SpeckJudge::measure_shape(const Core& core, SpeckMeasures& m) const {
    const cv::Mat& labels = *core.labels;
    const cv::Rect& box = core.box;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = box.y; y < box.br().y; ++y) {
        const int* l = labels.ptr<int>(y);
        for (int x = box.x; x < box.br().x; ++x) {
            if (l[x] != core.id) continue;
            sx += x;
            sy += y;
            sxx += static_cast<double>(x) * x;
            syy += static_cast<double>(y) * y;
            sxy += static_cast<double>(x) * y;
        }
    }
    const double n = core.area;
    const double mx = sx / n, my = sy / n;
    const double cxx = sxx / n - mx * mx + 1.0 / 12, cyy = syy / n - my * my + 1.0 / 12;
    const double cxy = sxy / n - mx * my;
    const double half_trace = (cxx + cyy) / 2, det = cxx * cyy - cxy * cxy;
    const double root = std::sqrt(std::max(0.0, half_trace * half_trace - det));
    m.elongation = std::sqrt((half_trace + root) / std::max(1e-6, half_trace - root));

    // Beyond its rim: a band as wide as the core.
    const int size = std::max(box.width, box.height);
    const int gap = std::max(2, size / 4);
    const int band = std::max(3, size);
    const cv::Rect inner = cv::Rect(box.x - gap, box.y - gap, box.width + 2 * gap, box.height + 2 * gap) & bounds_;
    const cv::Rect window =
        cv::Rect(inner.x - band, inner.y - band, inner.width + 2 * band, inner.height + 2 * band) & bounds_;
    double steepest = 0;
    cv::minMaxLoc(rise_(inner), nullptr, &steepest);
    m.edge_rise = steepest / std::max(1, core.peak);
    Histogram around;
    for (int y = window.y; y < window.br().y; ++y) {
        const uchar* r = response_.ptr<uchar>(y);
        for (int x = window.x; x < window.br().x; ++x)
            if (!inner.contains({x, y})) around.add(r[x]);
    }
    m.answer_ratio = core.peak / std::max(1.0, static_cast<double>(around.quantile(0.9)));
}

// The ring just outside the core (2 to 4 pixels away): the share of its light the core takes at
// its darkest, and whether every colour channel loses the same share.
void SpeckJudge::measure_ring(const Core& core, SpeckMeasures& m) const {
    const cv::Mat& labels = *core.labels;
    const cv::Rect& box = core.box;
    const bool colour = !colour_.empty();
    const cv::Rect near = cv::Rect(box.x - 5, box.y - 5, box.width + 10, box.height + 10) & bounds_;
    cv::Mat outside(near.size(), CV_8UC1);
    int darkest = 255;
    std::array<double, 3> colour_sum{};
    for (int y = 0; y < near.height; ++y) {
        const int* l = labels.ptr<int>(near.y + y);
        const uchar* g = gray_.ptr<uchar>(near.y + y);
        const uchar* c = colour ? colour_.ptr<uchar>(near.y + y) : nullptr;
        uchar* o = outside.ptr<uchar>(y);
        for (int x = 0; x < near.width; ++x) {
            const bool own = l[near.x + x] == core.id;
            o[x] = own ? 0 : 255;
            if (!own) continue;
            darkest = std::min<int>(darkest, g[near.x + x]);
            if (colour)
                for (std::size_t k = 0; k < 3; ++k) colour_sum[k] += c[3 * (near.x + x) + static_cast<int>(k)];
        }
    }
    cv::Mat distance;
    cv::distanceTransform(outside, distance, cv::DIST_L2, 3);
    Histogram ring;
    std::array<Histogram, 3> ring_colour;
    for (int y = 0; y < near.height; ++y) {
        const float* d = distance.ptr<float>(y);
        const uchar* g = gray_.ptr<uchar>(near.y + y);
        const uchar* c = colour ? colour_.ptr<uchar>(near.y + y) : nullptr;
        for (int x = 0; x < near.width; ++x) {
            if (d[x] <= 2.0f || d[x] > 4.0f) continue;
            ring.add(g[near.x + x]);
            if (colour)
                for (std::size_t k = 0; k < 3; ++k) ring_colour[k].add(c[3 * (near.x + x) + static_cast<int>(k)]);
        }
    }
    const double level = ring.quantile(0.5);
    m.darkening = (level - darkest) / std::max(1.0, level);
    if (!colour) return;
    std::array<double, 3> lost{}, channel_level{};
    double lost_sum = 0, level_sum = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        channel_level[k] = ring_colour[k].quantile(0.5);
        lost[k] = channel_level[k] - colour_sum[k] / core.area;
        lost_sum += lost[k];
        level_sum += channel_level[k];
    }
    const double share = lost_sum / std::max(1.0, level_sum);
    double worst = 0;
    for (std::size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(lost[k] - share * channel_level[k]));
    m.tint = worst / std::max(1.0, share * *std::max_element(channel_level.begin(), channel_level.end()));
}

// Along 24 rays from the core's centre: where the ray leaves the core, the steepest rise of the
// grey within two pixels of there, the grey 1.5 pixels inside and outside that rise, and the
// whole rise from the lowest grey inside to the highest within six pixels outside. A ray whose
// outside lies beyond the picture's edge is not judged; a core with fewer than half its rays
// judged is not judged at all.
void SpeckJudge::measure_rays(const Core& core, SpeckMeasures& m) const {
    const cv::Mat& labels = *core.labels;
    const int reach = 2 * std::max(core.box.width, core.box.height) + 2;
    const cv::Rect2d inside(0, 0, gray_.cols - 1, gray_.rows - 1);
    constexpr int RAYS = 24;
    constexpr double STEP = 0.5;
    std::vector<double> sharp;
    sharp.reserve(RAYS);
    m.edge_ratio = 0;
    for (int k = 0; k < RAYS; ++k) {
        const double angle = 2 * CV_PI * k / RAYS, ux = std::cos(angle), uy = std::sin(angle);
        const auto at = [&](double t) { return cv::Point2d(core.centre.x + t * ux, core.centre.y + t * uy); };
        const auto grey = [&](double t) {
            const cv::Point2d p = at(t);
            return sample(gray_, p.x, p.y);
        };
        double leave = 0;
        for (double t = STEP; t < reach; t += STEP) {
            const cv::Point p(static_cast<int>(std::lround(at(t).x)), static_cast<int>(std::lround(at(t).y)));
            if (!bounds_.contains(p) || labels.at<int>(p) != core.id) break;
            leave = t;
        }
        double slope = -1e9, edge = leave;
        for (double t = std::max(STEP, leave - 2); t <= leave + 2; t += STEP / 2) {
            const double s = grey(t + STEP) - grey(t - STEP);
            if (s > slope) {
                slope = s;
                edge = t;
            }
        }
        if (!inside.contains(at(edge + 1.5))) continue;
        m.edge_ratio = std::max(m.edge_ratio, grey(std::max(0.0, edge - 1.5)) / std::max(1.0, grey(edge + 1.5)));
        double low = 255, high = 0;
        for (double t = 0; t <= edge; t += STEP) low = std::min(low, grey(t));
        for (double t = edge; t <= edge + 6; t += STEP) high = std::max(high, grey(t));
        sharp.push_back(slope / std::max(4.0, high - low));
    }
    // Too close to the picture's edge to be judged.
    if (2 * sharp.size() < RAYS) {
        m.edge_ratio = 1;
        return;
    }
    std::nth_element(sharp.begin(), sharp.begin() + static_cast<std::ptrdiff_t>(sharp.size() / 2), sharp.end());
    m.sharpness = sharp[sharp.size() / 2];
}

bool SpeckJudge::is_speck(const Core& core, const SpeckMeasures& m) {
    if (m.gated) return false;
    return evidence(core, m) > 0;
}

double SpeckJudge::evidence(const Core& core, const SpeckMeasures& m) {
    using E = Evidence;
    const double evidence = E::BASE + E::LOG_ANSWER_RATIO * std::log(std::max(0.1, m.answer_ratio)) +
                            E::TINT * m.tint + E::SHARPNESS * std::min(m.sharpness, E::SHARPNESS_CAP) +
                            E::LOG_ELONGATION * std::log(m.elongation) + E::EDGE_RATIO * m.edge_ratio +
                            E::EDGE_RISE * m.edge_rise + E::LOG_TWINS * std::log1p(core.twins);
    return evidence;
}

// A pixel of `core`.
cv::Point first_pixel(const Core& core) {
    for (int y = core.box.y; y < core.box.br().y; ++y) {
        const int* l = core.labels->ptr<int>(y);
        for (int x = core.box.x; x < core.box.br().x; ++x)
            if (l[x] == core.id) return {x, y};
    }
    return core.box.tl();
}

// The middle of a core's answer: its pixels weighted by how strongly they answer.
cv::Point2d answer_centre(const Core& core, const cv::Mat& response) {
    double sx = 0, sy = 0, sw = 0;
    for (int y = core.box.y; y < core.box.br().y; ++y) {
        const int* l = core.labels->ptr<int>(y);
        const uchar* r = response.ptr<uchar>(y);
        for (int x = core.box.x; x < core.box.br().x; ++x) {
            if (l[x] != core.id) continue;
            sx += static_cast<double>(r[x]) * x;
            sy += static_cast<double>(r[x]) * y;
            sw += r[x];
        }
    }
    return sw > 0 ? cv::Point2d(sx / sw, sy / sw) : core.centre;
}

// Counts for every core the like cores within `reach` pixels of it.
void count_twins(std::vector<Core>& cores, int reach) {
    if (cores.empty()) return;
    const auto cell_of = [reach](const cv::Point2d& p) {
        return std::make_pair(static_cast<int>(std::floor(p.x / reach)), static_cast<int>(std::floor(p.y / reach)));
    };
    std::map<std::pair<int, int>, std::vector<std::size_t>> cells;
    for (std::size_t i = 0; i < cores.size(); ++i) cells[cell_of(cores[i].centre)].push_back(i);
    for (auto& core : cores) {
        const auto [cx, cy] = cell_of(core.centre);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const auto it = cells.find({cx + dx, cy + dy});
                if (it == cells.end()) continue;
                for (const std::size_t j : it->second) {
                    const Core& other = cores[j];
                    if (&other == &core || other.piece || cv::norm(other.centre - core.centre) > reach) continue;
                    if (other.peak >= TWIN_ANSWER * core.peak && other.share >= TWIN_DARKENING * core.share)
                        ++core.twins;
                }
            }
    }
}

// A speck found: the middle of its answer and the answer's extent.
struct FoundSpeck {
    cv::Point2d centre;
    double extent;
};

// A core that came close to being taken for a speck, kept for a second look once the specks found
// have told the lens's blur: its mask pixels `own` over `box`.
struct NearMiss {
    FoundSpeck speck;
    cv::Rect box;
    cv::Mat own;
};
// Cores scoring above this (but not above zero) are near misses.
constexpr double NEAR_MISS_EVIDENCE = -1;

// The mask (255) of the specks found in a picture (grey, and colour when it has three channels).
//
// Candidates are the pixels whose black-hat answer exceeds the threshold. A speck touching dark
// texture joins it in one connected region, so specks are told apart by their cores (CORE_LEVEL,
// then SPLIT_LEVEL inside each core). A core's extent is the speck's size. Cores in
// the size band that the judge takes for specks are kept with the candidate pixels next to them
// (and listed in `found`); those it nearly took are listed in `near_misses`.
cv::Mat detect_specks(const cv::Mat& gray, const cv::Mat& colour, const DustPixelSizes& px, double threshold,
                      std::vector<FoundSpeck>& found, std::vector<NearMiss>& near_misses) {
    const cv::Rect bounds(0, 0, gray.cols, gray.rows);
    cv::Mat response;
    cv::morphologyEx(gray, response, cv::MORPH_BLACKHAT, ellipse_element(blackhat_side(px)));
    cv::Mat candidates;
    cv::threshold(response, candidates, threshold, 255, cv::THRESH_BINARY);
    cv::Mat mask = cv::Mat::zeros(gray.size(), CV_8UC1);
    if (cv::countNonZero(candidates) == 0) return mask;

    cv::Mat nearby_peak;
    cv::dilate(response, nearby_peak, cv::getStructuringElement(cv::MORPH_RECT, {px.max_size + 1, px.max_size + 1}));
    const auto cores_at = [&](double level, const std::vector<char>* within, const cv::Mat* labels) {
        cv::Mat core(gray.size(), CV_8UC1);
        for (int y = 0; y < gray.rows; ++y) {
            const uchar* r = response.ptr<uchar>(y);
            const uchar* m = nearby_peak.ptr<uchar>(y);
            const uchar* c = candidates.ptr<uchar>(y);
            const int* l = labels ? labels->ptr<int>(y) : nullptr;
            uchar* out = core.ptr<uchar>(y);
            for (int x = 0; x < gray.cols; ++x) {
                const bool in = !within || (*within)[static_cast<std::size_t>(l[x])];
                out[x] = (in && c[x] && r[x] >= level * m[x]) ? 255 : 0;
            }
        }
        return core;
    };
    // The cores of one labelling whose size lies in the band (or one pixel above it, for the
    // blurred rim, when the answer's own extent is in the band); `oversize` marks the larger ones
    // and those whose answer is wider than the band.
    std::vector<Core> cores;
    const auto collect = [&](const cv::Mat& labels, const cv::Mat& stats, const cv::Mat& centroids, int min_size,
                             std::vector<char>* oversize) {
        for (int i = 1; i < stats.rows; ++i) {
            const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                               stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
            const int size = std::max(box.width, box.height);
            if (size < min_size) continue;
            if (size > px.max_size + 1) {
                if (oversize) (*oversize)[static_cast<std::size_t>(i)] = 1;
                continue;
            }
            Core core{&labels, i, box, stats.at<int>(i, cv::CC_STAT_AREA), 0, 0,
                      {centroids.at<double>(i, 0), centroids.at<double>(i, 1)}};
            for (int y = box.y; y < box.br().y; ++y) {
                const int* l = labels.ptr<int>(y);
                const uchar* r = response.ptr<uchar>(y);
                const uchar* g = gray.ptr<uchar>(y);
                for (int x = box.x; x < box.br().x; ++x) {
                    if (l[x] != i || r[x] <= core.peak) continue;
                    core.peak = r[x];
                    core.share = r[x] / (static_cast<double>(r[x]) + g[x]);
                }
            }
            core.extent = answer_extent(response, box, core.peak, bounds);
            if (core.extent > px.max_size + 0.5) {
                // Its answer reaches beyond the band (faint dark detail beside it widens it): it
                // is parted like a larger core, in case a speck is what stands out of it.
                if (oversize) (*oversize)[static_cast<std::size_t>(i)] = 1;
                continue;
            }
            cores.push_back(core);
        }
    };

    cv::Mat labels, stats, centroids;
    cv::connectedComponentsWithStats(cores_at(CORE_LEVEL, nullptr, nullptr), labels, stats, centroids, 8, CV_32S);
    std::vector<char> oversize(static_cast<std::size_t>(stats.rows), 0);
    collect(labels, stats, centroids, px.min_size, &oversize);
    // A speck touching dark texture stands out from it at a higher level: split every core, those
    // larger than the band and those in it.
    std::vector<char> split = oversize;
    const std::size_t whole_cores = cores.size();
    for (std::size_t k = 0; k < whole_cores; ++k) split[static_cast<std::size_t>(cores[k].id)] = 1;
    cv::Mat split_labels, split_stats, split_centroids;
    if (std::find(split.begin(), split.end(), 1) != split.end()) {
        cv::connectedComponentsWithStats(cores_at(SPLIT_LEVEL, &split, &labels), split_labels, split_stats,
                                         split_centroids, 8, CV_32S);
        collect(split_labels, split_stats, split_centroids, std::max(px.min_size, 2), nullptr);
    }
    // Pieces of a core in the band; a piece that is the whole core again is dropped.
    const auto parent_of = [&](const Core& c) { return labels.at<int>(first_pixel(c)); };
    const auto first = cores.begin() + static_cast<std::ptrdiff_t>(whole_cores);
    for (auto it = first; it != cores.end(); ++it) it->piece = !oversize[static_cast<std::size_t>(parent_of(*it))];
    cores.erase(std::remove_if(first, cores.end(),
                               [&](const Core& c) {
                                   return c.piece && c.area == stats.at<int>(parent_of(c), cv::CC_STAT_AREA);
                               }),
                cores.end());
    count_twins(cores, TWIN_REACH * px.max_size);

    const SpeckJudge judge(gray, colour, response);
    const cv::Mat grow = ellipse_element(3);
    for (const Core& core : cores) {
        const SpeckMeasures m = judge.measure(core);
        const bool speck = SpeckJudge::is_speck(core, m);
        if (!speck && (m.gated || SpeckJudge::evidence(core, m) <= NEAR_MISS_EVIDENCE)) continue;
        // The speck: its core with the candidate pixels touching it, within a disc as wide as its
        // answer around the middle of its answer. A core that took in a little of the dark detail
        // the speck touches reaches beyond that disc, and the detail is picture: it stays.
        const cv::Rect g = cv::Rect(core.box.x - 1, core.box.y - 1, core.box.width + 2, core.box.height + 2) & bounds;
        cv::Mat own = (*core.labels)(g) == core.id;
        cv::dilate(own, own, grow);
        own &= candidates(g);
        const cv::Point2d middle = answer_centre(core, response);
        const double reach = core.extent / 2 + SPECK_RIM;
        for (int y = 0; y < own.rows; ++y) {
            uchar* o = own.ptr<uchar>(y);
            for (int x = 0; x < own.cols; ++x)
                if (o[x] && std::hypot(g.x + x - middle.x, g.y + y - middle.y) > reach) o[x] = 0;
        }
        if (speck) {
            mask(g).setTo(255, own);
            found.push_back({middle, core.extent});
        } else {
            near_misses.push_back({{middle, core.extent}, g, own});
        }
    }
    return mask;
}

// ---- Restoring what lies beneath a speck -------------------------------------------------
//
// Dust lies a little off the film plane and is small beside the copy lens's blur, so a speck
// seldom stops all the light: the picture beneath it is still there, dimmed by the speck's
// transmission T(x) = 1 - a * D(x), where D is the speck's shape (a disc, blurred by the lens) and
// 1 - a the share of light it lets through. Dust is neutral, so T is the same in every channel.
// Dividing by T gives back the picture with its own detail, where inpainting invents a smooth
// fill; the fill stays where the speck is nearly opaque or the model does not fit.
//
// T is fitted on the log of the grey: there the speck adds log T to the picture, and the
// picture's own detail, whatever its contrast, only adds gradients of either sign around the
// outline. The shape and depth whose log T best accounts for the log-gradients across the
// outline are taken (a robust sum, so that detail crossing the outline weighs little).

// Log-gradients larger than this (in natural-log units) weigh linearly in the fit, not squared.
constexpr double FIT_ROBUST_STEP = 0.05;
// A speck letting through less than K_FALLBACK of the light is filled; from K_FULL up it is
// restored; in between the two are blended. Below a tenth the grain and the 8-bit steps of the
// dimmed picture grow tenfold and more when divided out.
constexpr double K_FALLBACK = 0.12;
constexpr double K_FULL = 0.2;
// The fit must account for at least this share of the log-gradient energy around the speck
// (measured against no speck at all), else the fill stays.
constexpr double MIN_FIT = 0.3;
// A speck narrower than this (its answer's extent, in pixels) is filled: its few pixels do not tell
// a disc from a short stroke, and a fill over so small an area is near-exact.
constexpr double MIN_RESTORED_EXTENT = 4.5;

// A disc of `radius` around `centre` (in pixels of a `size` patch), its outline one pixel wide,
// blurred by a Gaussian of `sigma`.
cv::Mat blurred_disc(cv::Size size, cv::Point2d centre, double radius, double sigma) {
    cv::Mat d(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        float* r = d.ptr<float>(y);
        for (int x = 0; x < size.width; ++x)
            r[x] = static_cast<float>(std::clamp(radius + 0.5 - std::hypot(x - centre.x, y - centre.y), 0.0, 1.0));
    }
    cv::GaussianBlur(d, d, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
    return d;
}

double huber(double e, double delta) {
    const double m = std::abs(e);
    return m <= delta ? 0.5 * e * e : delta * (m - 0.5 * delta);
}

// One speck's transmission.
struct TransmissionFit {
    cv::Rect box;                // the patch it is fitted on
    cv::Mat d;                   // its shape over `box`
    std::vector<cv::Point> own;  // its pixels of the mask (in `box` coordinates)
    double a = 0;                // share of the light it takes at its darkest
    double radius = 0, sigma = 0;
    cv::Point2d centre;          // in picture coordinates
    double energy = -1;          // the robust sum of what the fit leaves of the log-gradients
    double flat = 0;             // the same without a speck
    double explained() const { return flat > 0 && energy >= 0 ? 1 - energy / flat : 0; }
};

class TransmissionFitter {
public:
    TransmissionFitter(const cv::Mat& image, const cv::Mat& mask, const FoundSpeck& speck);

    // The best shape over radii and blurs around the speck's answer.
    TransmissionFit fit_free();
    // The best shape of the given blur.
    TransmissionFit fit_blur(double sigma);

private:
    // A pair of neighbouring pixels across which the shape changes.
    struct Pair {
        double log_step, flat;  // the picture's step of log grey, and its robust size
        double d_to, d_from;    // the shape at its two pixels
    };
    // The fit's robust sum less the one without a speck (pairs the shape does not cross add nothing).
    double energy(const std::vector<Pair>& pairs, double a) const;
    void consider(TransmissionFit& fit, cv::Point2d centre, double radius, double sigma) const;

    const FoundSpeck& speck_;
    cv::Rect box_;
    cv::Point2d centre_;  // in box coordinates
    std::vector<cv::Point> own_;
    // Neighbouring pixel pairs around the speck and their steps of log grey.
    std::vector<cv::Point> from_, to_;
    std::vector<double> log_step_;
    double flat_ = 0;
};

TransmissionFitter::TransmissionFitter(const cv::Mat& image, const cv::Mat& mask, const FoundSpeck& speck)
    : speck_(speck) {
    const cv::Rect bounds(0, 0, image.cols, image.rows);
    const int channels = image.channels();
    const int reach = static_cast<int>(std::ceil(speck.extent / 2 + 5));
    box_ = cv::Rect(static_cast<int>(std::floor(speck.centre.x)) - reach,
                    static_cast<int>(std::floor(speck.centre.y)) - reach, 2 * reach + 2, 2 * reach + 2) &
           bounds;
    centre_ = speck.centre - cv::Point2d(box_.x, box_.y);
    cv::Mat logs(box_.size(), CV_64F);
    for (int y = 0; y < box_.height; ++y) {
        const uchar* i = image.ptr<uchar>(box_.y + y) + static_cast<std::ptrdiff_t>(box_.x) * channels;
        const uchar* m = mask.ptr<uchar>(box_.y + y) + box_.x;
        double* l = logs.ptr<double>(y);
        for (int x = 0; x < box_.width; ++x) {
            double g = 0;
            for (int k = 0; k < channels; ++k) g += i[x * channels + k];
            l[x] = std::log(std::max(1.0, g / channels));
            if (m[x] && std::hypot(x - centre_.x, y - centre_.y) <= speck.extent / 2 + 3) own_.emplace_back(x, y);
        }
    }
    const double span = speck.extent / 2 + 3.5;
    for (int y = 0; y < box_.height; ++y)
        for (int x = 0; x < box_.width; ++x) {
            if (std::hypot(x - centre_.x, y - centre_.y) > span) continue;
            for (const cv::Point step : {cv::Point(1, 0), cv::Point(0, 1)}) {
                const cv::Point q(x + step.x, y + step.y);
                if (q.x >= box_.width || q.y >= box_.height) continue;
                from_.emplace_back(x, y);
                to_.push_back(q);
                log_step_.push_back(logs.at<double>(q) - logs.at<double>(y, x));
                flat_ += huber(log_step_.back(), FIT_ROBUST_STEP);
            }
        }
}

double TransmissionFitter::energy(const std::vector<Pair>& pairs, double a) const {
    double e = 0;
    for (const Pair& p : pairs) {
        const double step_t = std::log((1 - a * p.d_to) / (1 - a * p.d_from));
        e += huber(p.log_step - step_t, FIT_ROBUST_STEP) - p.flat;
    }
    return e;
}

// The depth that fits a shape best (golden-section search), kept when it beats the fit so far.
void TransmissionFitter::consider(TransmissionFit& fit, cv::Point2d centre, double radius, double sigma) const {
    radius = std::max(0.5, radius);
    cv::Mat d = blurred_disc(box_.size(), centre, radius, sigma);
    std::vector<Pair> pairs;
    for (std::size_t n = 0; n < from_.size(); ++n) {
        const double u = d.at<float>(to_[n]), v = d.at<float>(from_[n]);
        if (std::abs(u - v) > 1e-6) pairs.push_back({log_step_[n], huber(log_step_[n], FIT_ROBUST_STEP), u, v});
    }
    // Once a depth is known, the next shapes are searched near it.
    constexpr double PHI = 0.6180339887498949;
    const bool near = fit.energy >= 0;
    double lo = near ? std::max(0.0, fit.a - 0.12) : 0, hi = near ? std::min(0.95, fit.a + 0.12) : 0.95;
    double x1 = hi - PHI * (hi - lo), x2 = lo + PHI * (hi - lo);
    double f1 = energy(pairs, x1), f2 = energy(pairs, x2);
    for (int it = near ? 8 : 12; it > 0; --it) {
        if (f1 < f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - PHI * (hi - lo);
            f1 = energy(pairs, x1);
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + PHI * (hi - lo);
            f2 = energy(pairs, x2);
        }
    }
    const double e = flat_ + std::min(f1, f2);
    if (fit.energy >= 0 && e >= fit.energy) return;
    fit.energy = e;
    fit.a = f1 < f2 ? x1 : x2;
    fit.radius = radius;
    fit.sigma = sigma;
    fit.centre = centre + cv::Point2d(box_.x, box_.y);
    fit.d = std::move(d);
}

TransmissionFit TransmissionFitter::fit_free() {
    TransmissionFit fit{box_, {}, own_};
    fit.flat = flat_;
    if (from_.empty()) return fit;
    for (double dr = -0.5; dr <= 1.01; dr += 0.5)
        for (const double sigma : {0.5, 0.8, 1.1, 1.5}) consider(fit, centre_, speck_.extent / 2 + dr, sigma);
    const double r0 = fit.radius, s0 = fit.sigma;
    for (const double dr : {-0.25, 0.0, 0.25})
        for (const double ds : {-0.15, 0.0, 0.15})
            if (dr != 0 || ds != 0) consider(fit, centre_, r0 + dr, s0 + ds);
    return fit;
}

TransmissionFit TransmissionFitter::fit_blur(double sigma) {
    TransmissionFit fit{box_, {}, own_};
    fit.flat = flat_;
    if (from_.empty()) return fit;
    for (double dr = -0.5; dr <= 1.01; dr += 0.25) consider(fit, centre_, speck_.extent / 2 + dr, sigma);
    // Then centre and radius by a pattern search, in halving steps.
    double step = 0.25;
    for (int round = 0; round < 12 && step >= 0.06; ++round) {
        const double before = fit.energy;
        const cv::Point2d c = fit.centre - cv::Point2d(box_.x, box_.y);
        const double r = fit.radius;
        for (const cv::Point2d shift :
             {cv::Point2d(step, 0), cv::Point2d(-step, 0), cv::Point2d(0, step), cv::Point2d(0, -step)})
            consider(fit, c + shift, r, sigma);
        for (const double dr : {-step / 2, step / 2}) consider(fit, c, r + dr, sigma);
        if (fit.energy >= before) step /= 2;
    }
    return fit;
}

// The copy lens blurs every speck alike (give or take the dust's height over the film): its blur
// is the median over the specks whose own fit is clear, or none when there are too few of them.
constexpr double LENS_MIN_FIT = 0.6;
constexpr int LENS_MIN_SPECKS = 3;
constexpr std::size_t LENS_SAMPLE = 24;

// The lens's blur, from the largest specks found (the clearest outlines); 0 when unknown.
double lens_blur(const cv::Mat& image, const cv::Mat& mask, const std::vector<FoundSpeck>& specks) {
    std::vector<std::size_t> order(specks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return specks[i].extent > specks[j].extent; });
    order.resize(std::min(order.size(), LENS_SAMPLE));
    std::vector<TransmissionFit> fits(order.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(order.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const auto n = static_cast<std::size_t>(k);
            fits[n] = TransmissionFitter(image, mask, specks[order[n]]).fit_free();
        }
    });
    std::vector<double> blurs;
    for (const TransmissionFit& fit : fits)
        if (fit.explained() >= LENS_MIN_FIT && fit.a >= MIN_DARKENING) blurs.push_back(fit.sigma);
    if (static_cast<int>(blurs.size()) < LENS_MIN_SPECKS) return 0;
    std::nth_element(blurs.begin(), blurs.begin() + static_cast<std::ptrdiff_t>(blurs.size() / 2), blurs.end());
    return blurs[blurs.size() / 2];
}

// Near misses whose outline the lens's blur fits as well as a speck's are specks after all: they
// join `mask` and `found`.
constexpr double SECOND_LOOK_FIT = 0.65;
void second_look(const cv::Mat& image, double lens, const std::vector<NearMiss>& near_misses, cv::Mat& mask,
                 std::vector<FoundSpeck>& found) {
    std::vector<char> taken(near_misses.size(), 0);
    cv::parallel_for_(cv::Range(0, static_cast<int>(near_misses.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const auto n = static_cast<std::size_t>(k);
            const TransmissionFit fit = TransmissionFitter(image, mask, near_misses[n].speck).fit_blur(lens);
            taken[n] = fit.explained() >= SECOND_LOOK_FIT && fit.a >= MIN_DARKENING;
        }
    });
    for (std::size_t n = 0; n < near_misses.size(); ++n) {
        if (!taken[n]) continue;
        mask(near_misses[n].box).setTo(255, near_misses[n].own);
        found.push_back(near_misses[n].speck);
    }
}

// Restores, in `result` (the fill), the mask pixels of every speck that lets enough light
// through and whose fit is clear; the others keep the fill. The fits run in parallel, each on its
// own patch; the pixels are written afterwards, in speck order.
void restore_beneath(const cv::Mat& image, const cv::Mat& mask, const std::vector<FoundSpeck>& specks, double lens,
                     cv::Mat& result) {
    const int channels = image.channels();
    std::vector<TransmissionFit> fits(specks.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(specks.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const auto n = static_cast<std::size_t>(k);
            TransmissionFitter fitter(image, mask, specks[n]);
            fits[n] = lens > 0 ? fitter.fit_blur(lens) : fitter.fit_free();
        }
    });
    // A speck found twice (a core and a piece of it) is restored once, by its better fit.
    // Pairs are looked for in order of x, within the widest speck's half extent.
    std::vector<char> skip(specks.size(), 0);
    std::vector<std::size_t> by_x(specks.size());
    std::iota(by_x.begin(), by_x.end(), 0);
    std::sort(by_x.begin(), by_x.end(), [&](std::size_t i, std::size_t j) {
        return specks[i].centre.x < specks[j].centre.x || (specks[i].centre.x == specks[j].centre.x && i < j);
    });
    double widest = 0;
    for (const FoundSpeck& s : specks) widest = std::max(widest, s.extent);
    for (std::size_t u = 0; u < by_x.size(); ++u)
        for (std::size_t v = u + 1; v < by_x.size(); ++v) {
            const std::size_t i = std::min(by_x[u], by_x[v]), j = std::max(by_x[u], by_x[v]);
            if (specks[by_x[v]].centre.x - specks[by_x[u]].centre.x > widest / 2) break;
            const double apart = cv::norm(specks[i].centre - specks[j].centre);
            if (apart > std::max(specks[i].extent, specks[j].extent) / 2) continue;
            skip[fits[i].explained() >= fits[j].explained() ? j : i] = 1;
        }
    for (std::size_t n = 0; n < specks.size(); ++n) {
        const TransmissionFit& fit = fits[n];
        const double k = 1 - fit.a;
        if (skip[n] || fit.explained() < MIN_FIT || specks[n].extent < MIN_RESTORED_EXTENT) continue;
        const double w = std::clamp((k - K_FALLBACK) / (K_FULL - K_FALLBACK), 0.0, 1.0);
        if (w <= 0) continue;
        const cv::Rect& box = fit.box;
        for (const cv::Point& p : fit.own) {
            const double t = 1 - fit.a * fit.d.at<float>(p);
            const uchar* i = image.ptr<uchar>(box.y + p.y) + static_cast<std::ptrdiff_t>(box.x + p.x) * channels;
            uchar* r = result.ptr<uchar>(box.y + p.y) + static_cast<std::ptrdiff_t>(box.x + p.x) * channels;
            for (int ch = 0; ch < channels; ++ch) r[ch] = cv::saturate_cast<uchar>(w * i[ch] / t + (1 - w) * r[ch]);
        }
    }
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
    std::vector<FoundSpeck> found;
    std::vector<NearMiss> near_misses;
    cv::Mat mask =
        detect_specks(gray, image.channels() == 3 ? image : cv::Mat(), px, params_.dust_threshold, found, near_misses);
    const double lens = found.empty() ? 0 : lens_blur(image, mask, found);
    if (lens > 0) second_look(image, lens, near_misses, mask, found);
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
    // Restored pixels replace the blend whole: they keep the input's own grain and detail.
    restore_beneath(image, mask, found, lens, result);
    report("Removing dust", 100);
    return result;
}

}  // namespace framory
