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

// How a candidate is judged. Dust lies on the film: an opaque particle in the film plane blocks
// light in every colour alike, so a speck is a sharply outlined dark spot, darker than the
// surround all the way round, and its colour is the surround's, only darker. Picture detail
// that the black-hat also answers to (fur, foliage, window corners, soft blots, compression
// fringes) lies among similar detail, is tinted, soft, or opens into a larger dark area.
//
// Cores: the candidate pixels answering at least this share of the strongest answer nearby ...
constexpr double CORE_LEVEL = 0.5;
// ... and, where such a core is larger than the band (a speck touching dark texture), the pixels
// answering at least this share, which part the speck from the texture.
constexpr double SPLIT_LEVEL = 0.75;
// A speck's strongest answer clears the threshold by this factor (answers barely above it are
// mostly grain and compression noise).
constexpr double PEAK_MARGIN = 1.4;
// Its answer rises over one pixel by at least this share of its peak somewhere along its rim.
constexpr double EDGE_RISE = 0.7;
// It takes at least this share of its surround's light away.
constexpr double MIN_DARKENING = 0.2;
// Its darkening differs between the colour channels by at most this share of the darkening.
constexpr double MAX_TINT = 0.15;
// All round it, the grey rises outwards: this share of the gradient across its outline points
// away from it ...
constexpr double MIN_OUTWARD = 0.95;
// ... and rises steeply: the mean outward slope per pixel is at least this share of its depth.
constexpr double MIN_EDGE_SLOPE = 0.33;
// A core this many times longer than wide is a fibre: its outline is judged across its length
// rather than round its centre, where a slanting stroke one pixel wide rises less steeply and the
// short ends blur the count (FIBRE_MIN_OUTWARD and FIBRE_MIN_EDGE_SLOPE suffice), and only on a
// clean surround: its depth at least FIBRE_MIN_CONTRAST times the spread of the surround ...
constexpr double FIBRE_ELONGATION = 1.8;
constexpr double FIBRE_MIN_OUTWARD = 0.9;
constexpr double FIBRE_MIN_EDGE_SLOPE = 0.2;
constexpr double FIBRE_MIN_CONTRAST = 8.0;
// ... with no strokes like it nearby: its answer at least this many times the 90th percentile of
// the answers around it.
constexpr double FIBRE_MIN_ANSWER_RATIO = 5.0;
// It stands out from the texture around it: its answer is at least STANDOUT_MIN_RATIO times the
// 90th percentile of the answers around it, and that ratio times its depth over the spread of
// the surround reaches STANDOUT ...
constexpr double STANDOUT = 10;
constexpr double STANDOUT_MIN_RATIO = 2.5;
// ... or it is compact, neutral and the darkest thing around: nearly round, tinted by at most
// COMPACT_MAX_TINT, its depth at least COMPACT_MIN_CONTRAST times the spread of the surround, and
// no more pixels nearby as dark as it than COMPACT_DARK_SHARE times its own area.
constexpr double COMPACT_MAX_ELONGATION = 1.35;
constexpr double COMPACT_MAX_TINT = 0.07;
constexpr double COMPACT_MIN_CONTRAST = 2.0;
constexpr double COMPACT_DARK_SHARE = 1.0;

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

// Bilinear sample of a one-channel float picture, clamped to its area.
double sample(const cv::Mat& m, double x, double y) {
    x = std::clamp(x, 0.0, m.cols - 1.001);
    y = std::clamp(y, 0.0, m.rows - 1.001);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const double fx = x - x0, fy = y - y0;
    const float* r0 = m.ptr<float>(y0);
    const float* r1 = m.ptr<float>(std::min(y0 + 1, m.rows - 1));
    const int x1 = std::min(x0 + 1, m.cols - 1);
    return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x1]);
}

// How the grey rises across a core's outline: `outward` is the share of the gradient there that
// points away from the core, `slope` the mean outward rise per pixel as a share of the core's
// depth. Each direction takes the steepest of three places across the outline.
struct Outline {
    double outward = 0;
    double slope = 0;
};

// Whether the gradient at (x, y) of a patch of `area`'s size is the picture's own: a pixel from
// the patch's edge, where the picture's edge may have cut it, it is made up.
bool judgeable(const cv::Rect& area, double x, double y) {
    return x >= 1 && y >= 1 && x <= area.width - 2 && y <= area.height - 2;
}

void sobel_of(const cv::Mat& gray, const cv::Rect& area, cv::Mat& gx, cv::Mat& gy) {
    cv::Mat patch;
    gray(area).convertTo(patch, CV_32F);
    cv::Sobel(patch, gx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(patch, gy, CV_32F, 0, 1, 3, 1.0 / 8);
}

// Along rays from the core's centre (`centre` in picture pixels), near the circle of its area.
Outline outline_around(const cv::Mat& gray, const cv::Rect& area, cv::Point2d centre, double radius, double depth) {
    cv::Mat gx, gy;
    sobel_of(gray, area, gx, gy);
    const double cx = centre.x - area.x, cy = centre.y - area.y;
    constexpr int RAYS = 24;
    double outward = 0, magnitude = 0;
    int rays = 0;
    for (int k = 0; k < RAYS; ++k) {
        const double angle = 2 * CV_PI * k / RAYS, ux = std::cos(angle), uy = std::sin(angle);
        double best = -1e9, best_magnitude = 0;
        for (const double r : {radius - 0.5, radius + 0.5, radius + 1.5}) {
            const double px = cx + r * ux, py = cy + r * uy;
            if (r < 0.5 || !judgeable(area, px, py)) continue;
            const double gxv = sample(gx, px, py), gyv = sample(gy, px, py);
            const double radial = gxv * ux + gyv * uy;
            if (radial > best) {
                best = radial;
                best_magnitude = std::hypot(gxv, gyv);
            }
        }
        if (best == -1e9) continue;
        outward += std::max(0.0, best);
        magnitude += best_magnitude;
        ++rays;
    }
    if (rays == 0) return {};
    return {outward / std::max(1e-9, magnitude), outward / rays / depth};
}

// Across a long, thin core (`outside` is 0 on the core, over `area`): from each pixel on either
// long side, outwards along `across` (a unit vector across the core's length).
Outline outline_across(const cv::Mat& gray, const cv::Mat& outside, const cv::Rect& area, cv::Point2d across,
                       double depth) {
    cv::Mat gx, gy;
    sobel_of(gray, area, gx, gy);
    double outward = 0, magnitude = 0;
    int sides = 0;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            if (outside.at<uchar>(y, x)) continue;
            for (const double sign : {1.0, -1.0}) {
                const double ux = sign * across.x, uy = sign * across.y;
                const int nx = x + static_cast<int>(std::lround(ux)), ny = y + static_cast<int>(std::lround(uy));
                // A side at the picture's edge cannot be judged.
                if (!judgeable(area, nx, ny) || !outside.at<uchar>(ny, nx)) continue;
                double best = -1e9, best_magnitude = 0;
                for (const double t : {0.0, 1.0, 2.0}) {
                    if (!judgeable(area, x + t * ux, y + t * uy)) continue;
                    const double gxv = sample(gx, x + t * ux, y + t * uy), gyv = sample(gy, x + t * ux, y + t * uy);
                    const double along = gxv * ux + gyv * uy;
                    if (along > best) {
                        best = along;
                        best_magnitude = std::hypot(gxv, gyv);
                    }
                }
                outward += std::max(0.0, best);
                magnitude += best_magnitude;
                ++sides;
            }
        }
    if (sides == 0) return {};
    return {outward / std::max(1e-9, magnitude), outward / sides / depth};
}

class SpeckJudge {
public:
    SpeckJudge(const cv::Mat& gray, const cv::Mat& colour, const cv::Mat& response, double threshold)
        : gray_(gray), colour_(colour), response_(response), threshold_(threshold),
          bounds_(0, 0, gray.cols, gray.rows) {
        cv::morphologyEx(response_, rise_, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    }

    // Whether core `id` of `labels` (inside `box`, `area` pixels) is a speck.
    bool is_speck(const cv::Mat& labels, int id, const cv::Rect& box, int area) const;

private:
    const cv::Mat& gray_;
    const cv::Mat& colour_;  // BGR, or empty for a grey picture
    const cv::Mat& response_;
    cv::Mat rise_;
    double threshold_;
    cv::Rect bounds_;
};

bool SpeckJudge::is_speck(const cv::Mat& labels, int id, const cv::Rect& box, int area) const {
    const int size = std::max(box.width, box.height);
    // The core's strongest answer, darkest grey, mean grey, centroid and second moments.
    int peak = 0, darkest = 255;
    double grey_sum = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = box.y; y < box.br().y; ++y) {
        const int* l = labels.ptr<int>(y);
        const uchar* r = response_.ptr<uchar>(y);
        const uchar* g = gray_.ptr<uchar>(y);
        for (int x = box.x; x < box.br().x; ++x) {
            if (l[x] != id) continue;
            peak = std::max<int>(peak, r[x]);
            darkest = std::min<int>(darkest, g[x]);
            grey_sum += g[x];
            sx += x;
            sy += y;
            sxx += static_cast<double>(x) * x;
            syy += static_cast<double>(y) * y;
            sxy += static_cast<double>(x) * y;
        }
    }
    if (peak < PEAK_MARGIN * threshold_) return false;
    double steepest = 0;
    const int gap = std::max(2, size / 4);
    const int band = std::max(3, size);
    const cv::Rect inner = cv::Rect(box.x - gap, box.y - gap, box.width + 2 * gap, box.height + 2 * gap) & bounds_;
    const cv::Rect window =
        cv::Rect(inner.x - band, inner.y - band, inner.width + 2 * band, inner.height + 2 * band) & bounds_;
    cv::minMaxLoc(rise_(inner), nullptr, &steepest);
    if (steepest < EDGE_RISE * peak) return false;

    // The surround: the band around the core, beyond its rim.
    Histogram ring, ring_answer;
    std::array<Histogram, 3> ring_colour;
    const bool colour = !colour_.empty();
    for (int y = window.y; y < window.br().y; ++y) {
        const uchar* g = gray_.ptr<uchar>(y);
        const uchar* r = response_.ptr<uchar>(y);
        const uchar* c = colour ? colour_.ptr<uchar>(y) : nullptr;
        for (int x = window.x; x < window.br().x; ++x) {
            if (inner.contains({x, y})) continue;
            ring.add(g[x]);
            ring_answer.add(r[x]);
            if (colour)
                for (int k = 0; k < 3; ++k) ring_colour[static_cast<std::size_t>(k)].add(c[3 * x + k]);
        }
    }
    const double surround = ring.quantile(0.5);
    const double depth = surround - darkest;
    if (depth < MIN_DARKENING * std::max(1.0, surround)) return false;
    const double spread = (ring.quantile(0.75) - ring.quantile(0.25)) / 1.349;
    const double contrast = depth / std::max(1.5, spread);
    const double answer_ratio = peak / std::max(1.0, static_cast<double>(ring_answer.quantile(0.9)));

    // Neutral darkening: each channel loses the same share of the surround's light.
    double tint = 0;
    if (colour) {
        std::array<double, 3> lost{}, level{};
        for (int y = box.y; y < box.br().y; ++y) {
            const int* l = labels.ptr<int>(y);
            const uchar* c = colour_.ptr<uchar>(y);
            for (int x = box.x; x < box.br().x; ++x)
                if (l[x] == id)
                    for (int k = 0; k < 3; ++k) lost[static_cast<std::size_t>(k)] += c[3 * x + k];
        }
        double lost_sum = 0, level_sum = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            level[k] = ring_colour[k].quantile(0.5);
            lost[k] = level[k] - lost[k] / area;
            lost_sum += lost[k];
            level_sum += level[k];
        }
        const double share = lost_sum / std::max(1.0, level_sum);
        double worst = 0;
        for (std::size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(lost[k] - share * level[k]));
        tint = worst / std::max(1.0, share * *std::max_element(level.begin(), level.end()));
        if (tint > MAX_TINT) return false;
    }

    // The outline: the grey just outside the core (2 to 4 pixels away) and the slope across it.
    const cv::Rect near = cv::Rect(box.x - 5, box.y - 5, box.width + 10, box.height + 10) & bounds_;
    cv::Mat outside(near.size(), CV_8UC1);
    for (int y = 0; y < near.height; ++y) {
        const int* l = labels.ptr<int>(near.y + y);
        uchar* o = outside.ptr<uchar>(y);
        for (int x = 0; x < near.width; ++x) o[x] = l[near.x + x] == id ? 0 : 255;
    }
    cv::Mat distance;
    cv::distanceTransform(outside, distance, cv::DIST_L2, 3);
    Histogram rim;
    for (int y = 0; y < near.height; ++y) {
        const float* d = distance.ptr<float>(y);
        const uchar* g = gray_.ptr<uchar>(near.y + y);
        for (int x = 0; x < near.width; ++x)
            if (d[x] > 2.0f && d[x] <= 4.0f) rim.add(g[near.x + x]);
    }
    const double core_mean = grey_sum / area;
    const double edge_depth = std::max(1.0, rim.quantile(0.5) - core_mean);
    const double mx = sx / area, my = sy / area;
    const double cxx = sxx / area - mx * mx + 1.0 / 12, cyy = syy / area - my * my + 1.0 / 12;
    const double cxy = sxy / area - mx * my;
    const double half_trace = (cxx + cyy) / 2, det = cxx * cyy - cxy * cxy;
    const double root = std::sqrt(std::max(0.0, half_trace * half_trace - det));
    const double elongation = std::sqrt((half_trace + root) / std::max(1e-6, half_trace - root));
    const bool fibre = elongation > FIBRE_ELONGATION;
    // The core's short axis: the eigenvector of the smaller second moment.
    const double short_angle = 0.5 * std::atan2(2 * cxy, cxx - cyy) + CV_PI / 2;
    const Outline outline = fibre ? outline_across(gray_, outside, near, {std::cos(short_angle), std::sin(short_angle)}, edge_depth)
                                  : outline_around(gray_, near, {mx, my}, std::sqrt(area / CV_PI), edge_depth);
    if (outline.outward < (fibre ? FIBRE_MIN_OUTWARD : MIN_OUTWARD) ||
        outline.slope < (fibre ? FIBRE_MIN_EDGE_SLOPE : MIN_EDGE_SLOPE)) return false;
    // A fibre is told from the strokes of a picture only on a clean surround.
    if (fibre) return contrast >= FIBRE_MIN_CONTRAST && answer_ratio >= FIBRE_MIN_ANSWER_RATIO;

    if (answer_ratio >= STANDOUT_MIN_RATIO && contrast * answer_ratio >= STANDOUT) return true;

    // The compact way: nearly round, neutral, and darker than anything around it.
    if (tint > COMPACT_MAX_TINT || contrast < COMPACT_MIN_CONTRAST || elongation > COMPACT_MAX_ELONGATION) return false;
    const int reach = size + 4;
    const cv::Rect around =
        cv::Rect(box.x - reach, box.y - reach, box.width + 2 * reach, box.height + 2 * reach) & bounds_;
    Histogram all;
    for (int y = around.y; y < around.br().y; ++y) {
        const uchar* g = gray_.ptr<uchar>(y);
        for (int x = around.x; x < around.br().x; ++x) all.add(g[x]);
    }
    const double dark = core_mean + 0.3 * (all.quantile(0.5) - core_mean);
    int as_dark = 0;
    for (int y = around.y; y < around.br().y; ++y) {
        const uchar* g = gray_.ptr<uchar>(y);
        for (int x = around.x; x < around.br().x; ++x) {
            if (near.contains({x, y}) && distance.at<float>(y - near.y, x - near.x) <= 2.5f) continue;
            as_dark += g[x] <= dark;
        }
    }
    return as_dark <= COMPACT_DARK_SHARE * area;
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

// The mask (255) of the specks found in a picture (grey, and colour when it has three channels).
//
// Candidates are the pixels whose black-hat answer exceeds the threshold. A speck touching dark
// texture joins it in one connected region, so specks are told apart by their cores (CORE_LEVEL;
// SPLIT_LEVEL inside cores larger than the band). A core's extent is the speck's size. Cores in
// the size band that the judge takes for specks are kept with the candidate pixels next to them.
cv::Mat detect_specks(const cv::Mat& gray, const cv::Mat& colour, const DustPixelSizes& px, double threshold) {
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
    const SpeckJudge judge(gray, colour, response, threshold);
    const cv::Mat grow = ellipse_element(3);
    // Marks a speck: its core with the candidate pixels touching it.
    const auto keep = [&](const cv::Mat& labels, int id, const cv::Rect& box) {
        const cv::Rect g = cv::Rect(box.x - 1, box.y - 1, box.width + 2, box.height + 2) & bounds;
        cv::Mat own = labels(g) == id;
        cv::dilate(own, own, grow);
        mask(g).setTo(255, own & candidates(g));
    };
    const auto box_of = [](const cv::Mat& stats, int i) {
        return cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                        stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    };

    cv::Mat labels, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(cores_at(CORE_LEVEL, nullptr, nullptr), labels, stats, centroids, 8, CV_32S);
    std::vector<char> oversize(static_cast<std::size_t>(count), 0);
    bool any_oversize = false;
    for (int i = 1; i < count; ++i) {
        const cv::Rect box = box_of(stats, i);
        const int size = std::max(box.width, box.height);
        if (size < px.min_size) continue;
        if (size > px.max_size + 1) {
            oversize[static_cast<std::size_t>(i)] = 1;
            any_oversize = true;
            continue;
        }
        int peak = 0;
        for (int y = box.y; y < box.br().y; ++y) {
            const int* l = labels.ptr<int>(y);
            const uchar* r = response.ptr<uchar>(y);
            for (int x = box.x; x < box.br().x; ++x)
                if (l[x] == i) peak = std::max<int>(peak, r[x]);
        }
        if (answer_extent(response, box, peak, bounds) > px.max_size + 0.5) continue;
        if (judge.is_speck(labels, i, box, stats.at<int>(i, cv::CC_STAT_AREA))) keep(labels, i, box);
    }
    if (!any_oversize) return mask;

    // Cores larger than the band: a speck touching dark texture stands out at a higher level.
    cv::Mat split_labels, split_stats;
    const int split_count = cv::connectedComponentsWithStats(cores_at(SPLIT_LEVEL, &oversize, &labels),
                                                             split_labels, split_stats, centroids, 8, CV_32S);
    for (int j = 1; j < split_count; ++j) {
        const cv::Rect box = box_of(split_stats, j);
        const int size = std::max(box.width, box.height);
        if (size < std::max(px.min_size, 2) || size > px.max_size) continue;
        if (judge.is_speck(split_labels, j, box, split_stats.at<int>(j, cv::CC_STAT_AREA))) keep(split_labels, j, box);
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
    cv::Mat mask = detect_specks(gray, image.channels() == 3 ? image : cv::Mat(), px, params_.dust_threshold);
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
