#include "utils/frame_negative.h"

#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/overlay_drawing.h"
#include "utils/sample_counts.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace framory {
namespace {

// Population standard deviation of the samples strictly below `limit`; 0 when there are none.
double std_below(const SampleCounts& samples, double limit) {
    const auto& counts = samples.counts();
    std::int64_t n = 0;
    double sum = 0.0;
    for (std::size_t v = 0; v < counts.size() && static_cast<double>(v) < limit; ++v) {
        n += counts[v];
        sum += static_cast<double>(counts[v]) * static_cast<double>(v);
    }
    if (n == 0) return 0.0;
    const double mean = sum / static_cast<double>(n);
    double sq = 0.0;
    for (std::size_t v = 0; v < counts.size() && static_cast<double>(v) < limit; ++v)
        sq += static_cast<double>(counts[v]) * (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
    return std::sqrt(sq / static_cast<double>(n));
}

enum Side { LEFT = 0, RIGHT = 1, TOP = 2, BOTTOM = 3 };
constexpr std::array<const char*, 4> SIDE_NAMES{"left", "right", "top", "bottom"};
constexpr bool from_start(Side s) { return s == LEFT || s == TOP; }
constexpr bool horizontal_axis(Side s) { return s == LEFT || s == RIGHT; }

// Dark pixels: below the sprocket percentile's level, which is lifted by up to NEAR_BLACK_SPREAD
// levels (but not above NEAR_BLACK_LEVEL) when it lands near black.
constexpr double NEAR_BLACK_SPREAD = 12.0;
constexpr double NEAR_BLACK_LEVEL = 24.0;
// An opaque holder is near black in the capture, so near white once inverted.
constexpr double NEAR_WHITE_LEVEL = 225.0;

struct Candidate {
    int pos = 0;  // working-region position
    double strength = 0.0;
    double gradient = 0.0;
    double intensity = 0.0;
    bool is_gradient_peak = false;
    bool edge_flags = false;  // carries is_boundary_fallback / is_exclusion_edge
    bool is_boundary_fallback = false;
    bool is_exclusion_edge = false;
};

struct Boundary {
    int pos = 0;
    double strength = 0.0;
    bool refined = false;
};

// A brightness profile with its smoothed gradient and the gradient's spread.
struct Profile {
    std::vector<double> values;
    std::vector<double> gradient;
    double gradient_std = 0.0;
};

// Central differences, one-sided at the ends; a single sample has no slope.
std::vector<double> central_gradient(const std::vector<double>& p) {
    const std::size_t n = p.size();
    std::vector<double> g(n, 0.0);
    if (n < 2) return g;
    g[0] = p[1] - p[0];
    g[n - 1] = p[n - 1] - p[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) g[i] = (p[i + 1] - p[i - 1]) / 2.0;
    return g;
}

// Gaussian smoothing with sigma 3 (radius 12), the profile mirrored about its end samples.
std::vector<double> gaussian_smooth(const std::vector<double>& p) {
    constexpr int radius = 12;
    constexpr double sigma = 3.0;
    std::array<double, radius + 1> w{};
    double sum = 0.0;
    for (int x = -radius; x <= radius; ++x) sum += std::exp(-0.5 * x * x / (sigma * sigma));
    for (int x = 0; x <= radius; ++x) w[x] = std::exp(-0.5 * x * x / (sigma * sigma)) / sum;
    const auto n = static_cast<std::int64_t>(p.size());
    const auto at = [&](std::int64_t i) {
        if (n == 1) return p[0];
        const std::int64_t period = 2 * (n - 1);
        std::int64_t k = py_mod(i, period);
        if (k >= n) k = period - k;
        return p[static_cast<std::size_t>(k)];
    };
    std::vector<double> out(p.size());
    for (std::int64_t i = 0; i < n; ++i) {
        double acc = w[0] * p[static_cast<std::size_t>(i)];
        for (int j = 1; j <= radius; ++j) acc += w[j] * (at(i + j) + at(i - j));
        out[static_cast<std::size_t>(i)] = acc;
    }
    return out;
}

Profile make_profile(std::vector<double> values) {
    Profile prof;
    prof.gradient = gaussian_smooth(central_gradient(values));
    prof.values = std::move(values);
    const double n = static_cast<double>(prof.gradient.size());
    double mean = 0.0;
    for (double g : prof.gradient) mean += g;
    mean /= n;
    double sq = 0.0;
    for (double g : prof.gradient) sq += (g - mean) * (g - mean);
    prof.gradient_std = std::sqrt(sq / n);
    return prof;
}

// ---- Lines of the picture -------------------------------------------------------------------

// A line (row or column) of the grey picture summarised over its film pixels (those not dark):
// their median, the share of them within LINE_TOLERANCE of it, and the share of the line they
// make up.
struct LineStats {
    int median = 0;
    double uniform = 0.0;
    double film_share = 0.0;
};

constexpr int LINE_TOLERANCE = 12;
// A line is featureless (film base, a holder) when this share of its film pixels lies near
// their median ...
constexpr double BASE_UNIFORM = 0.6;
// ... and a line of the surround (a holder around the film) when this share does.
constexpr double SURROUND_UNIFORM = 0.9;
// A line whose film pixels make up less than this share is light through holes or around the
// film, with a little film between.
constexpr double LEAST_FILM_SHARE = 0.25;
// A featureless line is bare film (the rebate, a gap between frames) when its median lies this
// close to the base. A line's median is far steadier than its pixels (LINE_TOLERANCE), and the
// deep shadows of the picture, which reach the base's level over most of a line, lie above it.
constexpr int BARE_FILM_TOLERANCE = LINE_TOLERANCE / 2;

LineStats summarise(const std::array<int, 256>& hist, int length) {
    LineStats out;
    int n = 0;
    for (int c : hist) n += c;
    if (n == 0 || length <= 0) return out;
    int seen = 0;
    int median = 0;
    for (int v = 0; v < 256; ++v) {
        seen += hist[static_cast<std::size_t>(v)];
        if (2 * seen >= n + 1) {
            median = v;
            break;
        }
    }
    int near = 0;
    for (int v = std::max(0, median - LINE_TOLERANCE); v <= std::min(255, median + LINE_TOLERANCE); ++v)
        near += hist[static_cast<std::size_t>(v)];
    out.median = median;
    out.uniform = static_cast<double>(near) / n;
    out.film_share = static_cast<double>(n) / length;
    return out;
}

// Statistics of every row (or every column) of `region` of the grey picture; pixels below
// `dark_threshold` are not film.
std::vector<LineStats> line_stats(const cv::Mat& grey, const cv::Rect& region, bool columns, double dark_threshold) {
    const int lines = columns ? region.width : region.height;
    const int length = columns ? region.height : region.width;
    std::vector<std::array<int, 256>> hists(static_cast<std::size_t>(lines), std::array<int, 256>{});
    for (int y = region.y; y < region.br().y; ++y) {
        const auto* row = grey.ptr<std::uint8_t>(y);
        for (int x = region.x; x < region.br().x; ++x) {
            if (row[x] < dark_threshold) continue;
            const int line = columns ? x - region.x : y - region.y;
            ++hists[static_cast<std::size_t>(line)][row[x]];
        }
    }
    std::vector<LineStats> out;
    out.reserve(hists.size());
    for (const auto& h : hists) out.push_back(summarise(h, length));
    return out;
}

// The film-base level: the lowest level at which at least three featureless lines lie. The
// base (rebate, the gaps between frames) is the darkest part of an inverted film; light
// through holes or around the film is not film, and a holder around it is brighter. A level
// well above the darkest film pixels (`darkest_film`) is a featureless part of the picture (a
// clear sky). Without light through holes or around the film (`light_shows`), the lines at the
// level must surround the middle of the capture as rebate and the gaps between frames do: rows
// both above and below the middle row, columns both left and right of the middle column, the
// middle lines themselves not at the level. A picture filling the capture has featureless lines
// of its own, but not all round it: a clear sky gives rows along its top only.
std::optional<double> base_from_lines(const std::vector<LineStats>& rows, const std::vector<LineStats>& columns,
                                      double darkest_film, bool light_shows) {
    struct Level {
        int median;
        bool is_row;
        int index;
    };
    std::vector<Level> medians;
    for (const auto* lines : {&rows, &columns})
        for (std::size_t k = 0; k < lines->size(); ++k) {
            const auto& l = (*lines)[k];
            if (l.film_share >= LEAST_FILM_SHARE && l.uniform >= BASE_UNIFORM)
                medians.push_back({l.median, lines == &rows, static_cast<int>(k)});
        }
    std::sort(medians.begin(), medians.end(), [](const Level& a, const Level& b) {
        return std::tie(a.median, a.is_row, a.index) < std::tie(b.median, b.is_row, b.index);
    });
    // Whether the lines medians[from .. to) of one axis lie on both sides of its middle line.
    const auto flank_middle = [&](std::size_t from, std::size_t to, bool is_row) {
        const int middle = static_cast<int>((is_row ? rows : columns).size()) / 2;
        bool before = false, after = false;
        for (std::size_t k = from; k < to; ++k) {
            if (medians[k].is_row != is_row) continue;
            if (medians[k].index == middle) return false;
            (medians[k].index < middle ? before : after) = true;
        }
        return before && after;
    };
    for (std::size_t i = 0; i < medians.size(); ++i) {
        std::size_t j = i;
        int row_count = 0;
        while (j < medians.size() && medians[j].median <= medians[i].median + LINE_TOLERANCE)
            row_count += medians[j++].is_row;
        const int column_count = static_cast<int>(j - i) - row_count;
        if (j - i < 3) continue;
        if (medians[i].median > darkest_film + LINE_TOLERANCE) return std::nullopt;
        if (!light_shows && (row_count < 3 || column_count < 3)) continue;
        if (!light_shows && !(flank_middle(i, j, true) && flank_middle(i, j, false))) continue;
        return static_cast<double>(medians[i + (j - i) / 2].median);
    }
    return std::nullopt;
}

// Depth of the first run of surround lines from one edge of the grey image (lines before the run
// included); 0 when no line within the scan depth belongs to the surround. A line belongs to it
// when more than 15 % of its pixels are dark (light through sprocket holes or around the film)
// or when it is a featureless bright line (a holder around the film, bright once inverted).
// Only the part `span` of each line is looked at. A holder that still shows at the scan depth
// is followed further in, up to HOLDER_REACH of the image's extent across the edge: a holder cut
// to one frame leaves wide bands around a square frame, and the film base beside such a frame
// would otherwise be read with the holder on its lines.
constexpr double HOLDER_REACH = 0.4;

int sprocket_exclusion(const cv::Mat& grey, Side side, int depth, double dark_threshold, const cv::Range& span,
                       double bright_level) {
    const int W = grey.cols;
    const int H = grey.rows;
    // Whether the i-th line from the edge is dark (light through holes or around the film) and
    // whether it is a featureless bright holder line.
    const auto classify = [&](int i) {
        std::array<int, 256> hist{};
        if (horizontal_axis(side)) {
            const int x = side == LEFT ? i : W - 1 - i;
            for (int y = span.start; y < span.end; ++y) ++hist[grey.at<std::uint8_t>(y, x)];
        } else {
            const int y = side == TOP ? i : H - 1 - i;
            const auto* row = grey.ptr<std::uint8_t>(y);
            for (int x = span.start; x < span.end; ++x) ++hist[row[x]];
        }
        const int count = span.size();
        std::int64_t dark = 0;
        for (int v = 0; v < 256 && v < dark_threshold; ++v) dark += hist[static_cast<std::size_t>(v)];
        const double ratio = count > 0 ? static_cast<double>(dark) / count : 0.0;
        const LineStats line = summarise(hist, count);
        const bool holder = line.uniform >= SURROUND_UNIFORM && line.film_share > 0.5 && line.median >= bright_level;
        return std::pair{ratio > 0.15, holder};
    };
    int exclusion = 0;
    bool last_holder = false;
    for (int i = 0; i < depth; ++i) {
        const auto [dark, holder] = classify(i);
        if (dark || holder) {
            exclusion = i + 1;
            last_holder = holder;
        } else if (exclusion > 0) {
            break;
        }
    }
    if (exclusion == depth && last_holder) {
        const int reach = static_cast<int>(trunc_int((horizontal_axis(side) ? W : H) * HOLDER_REACH));
        for (int i = depth; i < reach && classify(i).second; ++i) exclusion = i + 1;
    }
    return exclusion;
}

std::vector<Candidate> edge_candidates(const Profile& prof, Side side, int work_w, int work_h, double base,
                                       int exclusion, const FrameNegativeParams& p) {
    const auto& P = prof.values;
    const auto& G = prof.gradient;
    const int n = static_cast<int>(P.size());
    const bool start = from_start(side);
    const int edge = start ? 0 : n - 1;
    std::vector<Candidate> cands;
    // An excluded edge lists the working region's edge first; the frame may lie further in.
    if (exclusion > 0) cands.push_back({edge, 100.0, 0.0, 0.0, false, true, true, true});
    const int search = static_cast<int>(trunc_int(std::min(work_w, work_h) * 0.3));
    const int reach = static_cast<int>(trunc_int(n * (1.0 - p.min_frame_ratio) / 2.0));
    std::vector<int> range;
    if (start) {
        for (int i = 0; i < std::min(search, reach); ++i) range.push_back(i);
    } else {
        for (int i = n - 1; i >= std::max(n - search, n - reach) + 1; --i) range.push_back(i);
    }
    const auto signed_g = [&](int i) { return start ? G[i] : -G[i]; };
    const double peak_min = prof.gradient_std * p.gradient_mult;
    for (int i : range) {
        if (i < 1 || i > n - 2) continue;
        const double s = signed_g(i);
        const bool peak = s > signed_g(i - 1) && s > signed_g(i + 1) && s > peak_min;
        if (peak || P[i] - base > p.transition_threshold * 255.0 * 0.5)
            cands.push_back({i, std::abs(G[i]) + (P[i] - base) * 0.5, G[i], P[i], peak});
    }
    const bool searched_any =
        std::any_of(cands.begin(), cands.end(), [](const Candidate& c) { return !c.edge_flags; });
    if (!searched_any) {
        for (int i : range) {
            if (P[i] > base + p.transition_threshold * 255.0 * 0.3) {
                cands.push_back({i, P[i] - base, G[i], P[i], false});
                break;
            }
        }
    }
    if (cands.empty() && n > 0 && P[edge] > base + 20.0)
        cands.push_back({edge, (P[edge] - base) * 0.5, G[edge], P[edge], false, true, true, false});
    return cands;
}

// The frame edge on one side from the film base around the frame: scanning from the middle of
// the profile outward, the first run of base lines ends the picture (the rebate, the gap to the
// next frame, or a holder's edge); the edge is the steepest rise into the picture just inside
// that run. Lines of the picture rarely are featureless at the film-base level over their whole
// length, while the base between frames and along the rebate always is; texture of a neighbouring
// frame or the inner edge of the sprocket holes therefore never decides. No value when the
// picture reaches the working region's edge on that side.
std::optional<Boundary> edge_after_base_run(const Profile& prof, const std::vector<bool>& base_line, Side side,
                                            double base) {
    const auto& P = prof.values;
    const auto& G = prof.gradient;
    const int n = static_cast<int>(P.size());
    if (n < 3 || static_cast<int>(base_line.size()) != n) return std::nullopt;
    const bool start = from_start(side);
    const int least_run = std::max(3, n / 200);
    const int centre = n / 2;
    const int outward = start ? -1 : 1;
    int run = 0;
    int inner = -1;
    for (int i = centre; i >= 0 && i < n; i += outward) {
        if (!base_line[static_cast<std::size_t>(i)]) {
            run = 0;
            continue;
        }
        if (run == 0) inner = i;
        if (++run >= least_run) break;
    }
    if (run < least_run) return std::nullopt;
    const int reach = std::max(6, n / 30);
    int best = -1;
    double best_rise = 0.0;
    for (int k = -2; k <= reach; ++k) {
        const int i = inner - outward * k;
        if (start ? i > centre : i < centre) break;
        if (i < 1 || i > n - 2) continue;
        const double rise = start ? G[static_cast<std::size_t>(i)] : -G[static_cast<std::size_t>(i)];
        if (best < 0 || rise > best_rise) {
            best = i;
            best_rise = rise;
        }
    }
    if (best < 0 || best_rise <= 0.0) return std::nullopt;
    const auto b = static_cast<std::size_t>(best);
    return Boundary{best, std::abs(G[b]) + (P[b] - base) * 0.5};
}

// Whether the profile rises into the picture (a gradient peak above `mult` standard deviations,
// in the edge's inward direction) within a few pixels of `pos`.
bool has_edge_near(const Profile& prof, Side side, int pos, double mult) {
    const auto& G = prof.gradient;
    const int n = static_cast<int>(G.size());
    const int tolerance = std::max(2, n / 200);
    const auto rise = [&](int i) {
        return from_start(side) ? G[static_cast<std::size_t>(i)] : -G[static_cast<std::size_t>(i)];
    };
    for (int i = std::max(1, pos - tolerance); i <= std::min(n - 2, pos + tolerance); ++i)
        if (rise(i) > rise(i - 1) && rise(i) >= rise(i + 1) && rise(i) > prof.gradient_std * mult) return true;
    return false;
}

Boundary choose_boundary(const std::vector<Candidate>& cands, Side side, int n) {
    const bool start = from_start(side);
    if (cands.empty()) return {start ? 0 : n - 1, 0.0};
    const auto outer = [&](const Candidate* a, const Candidate* b) { return start ? b->pos < a->pos : b->pos > a->pos; };
    const Candidate* best = nullptr;
    for (const auto& c : cands)
        if (c.is_exclusion_edge && (!best || c.strength > best->strength)) best = &c;
    if (best) return {best->pos, best->strength};
    for (const auto& c : cands)
        if (c.is_gradient_peak && (!best || outer(best, &c))) best = &c;
    if (best) return {best->pos, best->strength};
    std::vector<const Candidate*> by_strength;
    for (const auto& c : cands) by_strength.push_back(&c);
    std::stable_sort(by_strength.begin(), by_strength.end(),
                     [](const Candidate* a, const Candidate* b) { return a->strength > b->strength; });
    best = by_strength.front();
    if (by_strength.size() >= 3)
        for (std::size_t i = 1; i < 3; ++i)
            if (outer(best, by_strength[i])) best = by_strength[i];
    return {best->pos, best->strength};
}

// Moves a boundary that rests on the working region's edge inwards to the strongest qualifying
// gradient peak within `depth` pixels.
void refine_boundary(Boundary& b, const Profile& prof, Side side, int depth, double base, double refine_mult) {
    const auto& P = prof.values;
    const auto& G = prof.gradient;
    const int n = static_cast<int>(P.size());
    const bool start = from_start(side);
    std::vector<int> range;
    if (start) {
        for (int i = b.pos + 1; i < std::min(b.pos + depth, n - 1); ++i) range.push_back(i);
    } else {
        for (int i = b.pos - 1; i >= std::max(b.pos - depth, 0) + 1; --i) range.push_back(i);
    }
    const double min_signed = prof.gradient_std * refine_mult;
    int best_pos = -1;
    double best_strength = 0.0;
    for (int i : range) {
        if (i < 1 || i > n - 2) continue;
        const double g = std::abs(G[i]);
        const double s = start ? G[i] : -G[i];
        if (g > std::abs(G[i - 1]) && g > std::abs(G[i + 1]) && s > min_signed && P[i] - base > 8.0) {
            const double strength = g + (P[i] - base) * 0.5;
            if (best_pos < 0 || strength > best_strength) {
                best_pos = i;
                best_strength = strength;
            }
        }
    }
    if (best_pos < 0) return;
    if (start ? best_pos > b.pos : best_pos < b.pos) {
        b.pos = best_pos;
        b.strength = std::max(b.strength, best_strength);
        b.refined = true;
    }
}

constexpr std::array<double, 6> STANDARD_ASPECTS{1.0, 1.5, 1.333, 1.0 / 1.0, 1.0 / 1.5, 1.0 / 1.333};

ResultMap candidate_value(const Candidate& c, int offset) {
    ResultMap v = ResultMap::object();
    v["pos"] = c.pos + offset;
    v["strength"] = c.strength;
    v["gradient"] = c.gradient;
    v["intensity"] = c.intensity;
    v["is_gradient_peak"] = c.is_gradient_peak;
    if (c.edge_flags) {
        v["is_boundary_fallback"] = c.is_boundary_fallback;
        v["is_exclusion_edge"] = c.is_exclusion_edge;
    }
    return v;
}

ResultMap thinned(const std::vector<double>& profile) {
    const std::size_t k = profile.size() >= 500 ? profile.size() / 500 : 1;
    ResultMap out = ResultMap::array();
    for (std::size_t i = 0; i < profile.size(); i += k) out.push_back(profile[i]);
    return out;
}

std::optional<cv::Rect> fail(ResultMap* map, const std::string& error) {
    get_logger("utils.image_utils").debug("Frame detection: {}", error);
    if (map) (*map)["error"] = error;
    return std::nullopt;
}

std::optional<cv::Rect> run_frame_negative(const cv::Mat& image, const FrameNegativeParams& p, ResultMap* map) {
    if (image.empty() || !(image.type() == CV_8UC3 || image.type() == CV_8UC1))
        throw std::invalid_argument("Frame detection needs a non-empty 8-bit grey or three-channel image");
    const int W = image.cols;
    const int H = image.rows;

    cv::Mat grey;
    if (image.channels() == 1)
        grey = image;
    else
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    cv::Mat enhanced;
    cv::createCLAHE(2.0, cv::Size(8, 8))->apply(grey, enhanced);
    const SampleCounts grey_counts = count_values(grey, cv::Rect(0, 0, W, H));
    // Light through the holes and around the film is the darkest thing of an inverted capture,
    // but with camera noise it spreads over a few levels: where the percentile lands near black
    // (inside that spread), the levels just above it count as dark too.
    const double percentile_level = grey_counts.percentile(p.sprocket_percentile);
    const double lifted = std::max(percentile_level, std::min(percentile_level + NEAR_BLACK_SPREAD, NEAR_BLACK_LEVEL));

    // The film base seen over whole lines. Nothing of the film is darker than its base, so dark
    // (not film) is below the base; where no base shows (the picture fills the capture), only
    // near black is dark: a percentile of the picture alone would cut its darkest lines away.
    const cv::Rect whole(0, 0, W, H);
    const auto darkest_film_above = [&](double threshold) {
        std::vector<std::int64_t> film = grey_counts.counts();
        for (std::size_t v = 0; v < film.size() && static_cast<double>(v) < threshold; ++v) film[v] = 0;
        return SampleCounts(std::move(film)).percentile(2.0);
    };
    std::int64_t near_black = 0;
    for (std::size_t v = 0; static_cast<double>(v) < NEAR_BLACK_LEVEL; ++v) near_black += grey_counts.counts()[v];
    const bool light_shows = near_black * 200 >= grey_counts.size();  // 0.5 % of the capture
    // The darkest film lies just above the light where light shows; without it the percentile
    // itself lies in the film (the darkest of the picture when it fills the capture), and
    // nothing but near black is left out.
    const double darkest_film =
        darkest_film_above(light_shows ? percentile_level + NEAR_BLACK_SPREAD : NEAR_BLACK_LEVEL);
    const auto base_guess = base_from_lines(line_stats(grey, whole, false, lifted),
                                            line_stats(grey, whole, true, lifted), darkest_film, light_shows);
    const double dark_threshold = std::min(lifted, base_guess ? *base_guess : NEAR_BLACK_LEVEL);

    // A holder is featureless and bright: well above the film base where the base shows, near
    // white where it does not (a clear sky must not pass for one).
    const double bright_level =
        std::max(grey_counts.percentile(90.0) - 10.0, base_guess ? *base_guess + 40.0 : NEAR_WHITE_LEVEL);

    const int depth = static_cast<int>(trunc_int(std::min(W, H) * 0.15));
    std::array<int, 4> excl{};
    for (Side s : {TOP, BOTTOM})
        excl[s] = sprocket_exclusion(grey, s, depth, dark_threshold, cv::Range(0, W), bright_level);
    // The side edges are judged only between the top and bottom exclusions: the holes along a
    // horizontal strip make up a good part of every column.
    const cv::Range between = excl[TOP] < H - excl[BOTTOM] ? cv::Range(excl[TOP], H - excl[BOTTOM]) : cv::Range(0, H);
    for (Side s : {LEFT, RIGHT}) excl[s] = sprocket_exclusion(grey, s, depth, dark_threshold, between, bright_level);

    if (map) {
        auto& m = *map;
        m["method"] = "frame_negative";
        m["image_size"] = ResultMap::array({W, H});
        m["sprocket_percentile"] = p.sprocket_percentile;
        m["transition_threshold"] = p.transition_threshold;
        m["min_frame_ratio"] = p.min_frame_ratio;
        m["aspect_tolerance"] = p.aspect_tolerance;
        m["margin"] = p.margin;
        m["shrink_percent"] = p.shrink_percent;
        m["gradient_mult"] = p.gradient_mult;
        m["refine_search_pct"] = p.refine_search_pct;
        m["refine_gradient_mult"] = p.refine_gradient_mult;
        m["grayscale"] = image_to_result_value(enhanced);
        m["dark_threshold"] = dark_threshold;
        m["sprocket_exclusions"] = {{"top", excl[TOP]}, {"bottom", excl[BOTTOM]}, {"left", excl[LEFT]},
                                    {"right", excl[RIGHT]}};
    }
    const int work_w = W - excl[LEFT] - excl[RIGHT];
    const int work_h = H - excl[TOP] - excl[BOTTOM];
    if (work_w <= 0 || work_h <= 0) return fail(map, "Sprocket exclusion left no valid region");

    // Film-base level from a ring just inside the working region.
    const cv::Mat work = enhanced(cv::Rect(excl[LEFT], excl[TOP], work_w, work_h)).clone();
    const int ring = std::max(5, static_cast<int>(trunc_int(std::min(work_w, work_h) * 0.03)));
    // Top and bottom bands over the full width (overlapping on a region lower than two rings),
    // then the side bands of the rows between them.
    const int band_h = std::min(ring, work_h);
    const int band_w = std::min(ring, work_w);
    std::vector<cv::Rect> bands{cv::Rect(0, 0, work_w, band_h), cv::Rect(0, work_h - band_h, work_w, band_h)};
    const int mid_rows = std::max(0, work_h - 2 * ring);
    if (mid_rows > 0) {
        bands.emplace_back(0, ring, band_w, mid_rows);
        bands.emplace_back(work_w - band_w, ring, band_w, mid_rows);
    }
    std::vector<std::int64_t> ring_counts(256, 0);
    for (const auto& band : bands) {
        const SampleCounts band_samples = count_values(work, band);
        for (std::size_t v = 0; v < ring_counts.size(); ++v) ring_counts[v] += band_samples.counts()[v];
    }
    const SampleCounts ring_samples(std::move(ring_counts));
    const double spread = std_below(ring_samples, ring_samples.percentile(50.0));
    // The film-base level from the featureless lines of the working region (the ring's lower
    // quartile when there are none: the ring may lie on a holder or on the picture).
    const cv::Rect region(excl[LEFT], excl[TOP], work_w, work_h);
    const auto column_lines = line_stats(grey, region, true, dark_threshold);
    const auto row_lines = line_stats(grey, region, false, dark_threshold);
    auto film_base = base_from_lines(row_lines, column_lines, darkest_film, light_shows);
    // The film around the frame and between frames is one film: where the capture shows its base
    // (excluded above as the surround), a level found inside the working region far from it is a
    // featureless stretch of the picture, not base.
    if (film_base && base_guess && std::abs(*film_base - *base_guess) > LINE_TOLERANCE) film_base.reset();
    const double base = film_base.value_or(ring_samples.percentile(25.0));
    if (map) (*map)["film_base"] = {{"median", base}, {"std", spread}, {"ring_width", ring}};
    const auto base_lines = [&](const std::vector<LineStats>& lines) {
        std::vector<bool> out;
        out.reserve(lines.size());
        for (const auto& l : lines)
            out.push_back(film_base && (l.film_share < LEAST_FILM_SHARE ||
                                        (l.uniform >= BASE_UNIFORM && std::abs(l.median - base) <= BARE_FILM_TOLERANCE)));
        return out;
    };
    const std::vector<bool> base_columns = base_lines(column_lines);
    const std::vector<bool> base_rows = base_lines(row_lines);

    // Column and row brightness profiles of the blurred working region, dark pixels (holes)
    // read as film base.
    cv::Mat filled = grey(region).clone();
    filled.setTo(cv::Scalar(base), grey(region) < dark_threshold);
    cv::Mat blurred;
    cv::GaussianBlur(filled, blurred, cv::Size(5, 5), 0);
    std::vector<double> columns(static_cast<std::size_t>(work_w), 0.0);
    std::vector<double> rows(static_cast<std::size_t>(work_h), 0.0);
    for (int y = 0; y < work_h; ++y) {
        const auto* row = blurred.ptr<std::uint8_t>(y);
        double row_sum = 0.0;
        for (int x = 0; x < work_w; ++x) {
            columns[static_cast<std::size_t>(x)] += row[x];
            row_sum += row[x];
        }
        rows[static_cast<std::size_t>(y)] = row_sum / work_w;
    }
    for (double& c : columns) c /= work_h;
    const Profile col_prof = make_profile(std::move(columns));
    const Profile row_prof = make_profile(std::move(rows));

    std::array<std::vector<Candidate>, 4> cands;
    std::array<Boundary, 4> bound;
    std::array<bool, 4> at_base_run{};
    for (Side s : {LEFT, RIGHT, TOP, BOTTOM}) {
        const Profile& prof = horizontal_axis(s) ? col_prof : row_prof;
        cands[s] = edge_candidates(prof, s, work_w, work_h, base, excl[s], p);
        const auto edge = edge_after_base_run(prof, horizontal_axis(s) ? base_columns : base_rows, s, base);
        at_base_run[s] = edge.has_value();
        const int n = static_cast<int>(prof.values.size());
        if (edge)
            bound[s] = *edge;
        else if (excl[s] > 0)
            bound[s] = choose_boundary(cands[s], s, n);  // the exclusion's edge, refined below
        else
            bound[s] = {from_start(s) ? 0 : n - 1, 0.0};  // the picture runs off the capture
    }

    // Inward refinement of boundaries that rest on the region's edge.
    const auto refine_depth = [&](int size) {
        return p.refine_search_pct == 0 ? 0 : static_cast<int>(trunc_int(size * p.refine_search_pct / 100.0));
    };
    const int depth_h = refine_depth(work_w);
    const int depth_v = refine_depth(work_h);
    for (Side s : {LEFT, RIGHT, TOP, BOTTOM}) {
        const bool on_edge = !at_base_run[s] &&
                             (cands[s].empty() || std::any_of(cands[s].begin(), cands[s].end(), [](const Candidate& c) {
                                  return c.is_boundary_fallback || c.is_exclusion_edge;
                              }));
        const int d = horizontal_axis(s) ? depth_h : depth_v;
        if (on_edge && d > 2)
            refine_boundary(bound[s], horizontal_axis(s) ? col_prof : row_prof, s, d, base, p.refine_gradient_mult);
    }

    if (map) {
        auto& m = *map;
        ResultMap all_cands = ResultMap::object();
        for (Side s : {LEFT, RIGHT, TOP, BOTTOM}) {
            ResultMap list = ResultMap::array();
            const int offset = horizontal_axis(s) ? excl[LEFT] : excl[TOP];
            for (const auto& c : cands[s]) list.push_back(candidate_value(c, offset));
            all_cands[SIDE_NAMES[s]] = std::move(list);
        }
        m["boundary_candidates"] = std::move(all_cands);
        m["profiles"] = {{"horizontal", thinned(col_prof.values)}, {"vertical", thinned(row_prof.values)}};
        ResultMap refined = ResultMap::object();
        for (Side s : {LEFT, RIGHT, TOP, BOTTOM}) refined[SIDE_NAMES[s]] = bound[s].refined;
        m["refined_boundaries"] = std::move(refined);
        m["refine_search_depth"] = {{"horizontal", depth_h}, {"vertical", depth_v}};
    }

    // Aspect snapping (working-region positions).
    int left = bound[LEFT].pos;
    int right = bound[RIGHT].pos;
    int top = bound[TOP].pos;
    int bottom = bound[BOTTOM].pos;
    int rw = right - left;
    int rh = bottom - top;
    if (rw <= 0 || rh <= 0) return fail(map, "Invalid rectangle dimensions after refinement");
    const double aspect = static_cast<double>(rw) / rh;
    double target = STANDARD_ASPECTS[0];
    for (double t : STANDARD_ASPECTS)
        if (std::abs(aspect - t) < std::abs(aspect - target)) target = t;
    const double deviation = std::abs(aspect - target) / target;
    if (deviation < 2.0 * p.aspect_tolerance) {
        // Snapping only moves an edge onto another edge of the picture (a rise strong enough to
        // be a gradient peak), never into the middle of the picture or the film base.
        int l = left, r = right, t = top, b = bottom;
        if (aspect > target) {
            const int excess = rw - static_cast<int>(trunc_int(rh * target));
            l += floor_div(excess, 2);
            r -= excess - floor_div(excess, 2);
        } else {
            const int excess = rh - static_cast<int>(trunc_int(rw / target));
            t += floor_div(excess, 2);
            b -= excess - floor_div(excess, 2);
        }
        const auto lands_on_edge = [&](Side side, int from, int to) {
            return from == to || has_edge_near(horizontal_axis(side) ? col_prof : row_prof, side, to, p.gradient_mult);
        };
        if (lands_on_edge(LEFT, left, l) && lands_on_edge(RIGHT, right, r) && lands_on_edge(TOP, top, t) &&
            lands_on_edge(BOTTOM, bottom, b)) {
            left = l;
            right = r;
            top = t;
            bottom = b;
        }
        rw = right - left;
        rh = bottom - top;
        if (rw <= 0 || rh <= 0) return fail(map, "Invalid rectangle dimensions after refinement");
    }

    left += excl[LEFT];
    right += excl[LEFT];
    top += excl[TOP];
    bottom += excl[TOP];
    bound[LEFT].pos = left;
    bound[RIGHT].pos = right;
    bound[TOP].pos = top;
    bound[BOTTOM].pos = bottom;

    if (map) {
        auto& m = *map;
        ResultMap selected = ResultMap::object();
        for (Side s : {LEFT, RIGHT, TOP, BOTTOM})
            selected[SIDE_NAMES[s]] = {{"pos", bound[s].pos}, {"strength", bound[s].strength}};
        m["selected_boundaries"] = std::move(selected);

        const double final_aspect = static_cast<double>(rw) / rh;
        double aspect_score = 0.0;
        for (double t : STANDARD_ASPECTS) {
            const double dev = std::abs(final_aspect - t) / t;
            if (dev > p.aspect_tolerance) continue;
            const double score = p.aspect_tolerance > 0 ? 1.0 - dev / p.aspect_tolerance : 1.0;
            aspect_score = std::max(aspect_score, score);
        }
        const double half_diag = std::hypot(W, H) / 2.0;
        const double dist = std::hypot(left + rw / 2.0 - W / 2.0, top + rh / 2.0 - H / 2.0);
        const double center_score = half_diag > 0 ? 1.0 - dist / half_diag : 1.0;
        double mean_strength = 0.0;
        for (const auto& b : bound) mean_strength += b.strength;
        mean_strength /= 4.0;
        const double strength_score = std::min(mean_strength / 50.0, 1.0);
        m["scores"] = {{"aspect", aspect_score},
                       {"center", center_score},
                       {"strength", strength_score},
                       {"total", 0.4 * aspect_score + 0.5 * strength_score + 0.1 * center_score}};
        m["detected_aspect"] = final_aspect;
        m["bounding_box_raw"] = rect_to_result_value(cv::Rect(left, top, rw, rh));
    }

    int x1 = left + p.margin;
    int y1 = top + p.margin;
    int x2 = right - p.margin;
    int y2 = bottom - p.margin;
    if (p.shrink_percent > 0) {
        const int sx = static_cast<int>(trunc_int((x2 - x1) * static_cast<double>(p.shrink_percent) / 200.0));
        const int sy = static_cast<int>(trunc_int((y2 - y1) * static_cast<double>(p.shrink_percent) / 200.0));
        x1 += sx;
        x2 -= sx;
        y1 += sy;
        y2 -= sy;
    }
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, W);
    y2 = std::min(y2, H);
    if (x2 - x1 <= 0 || y2 - y1 <= 0) return fail(map, "Final rectangle has zero dimensions");
    return cv::Rect(x1, y1, x2 - x1, y2 - y1);
}

int int_at(const ResultMap& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_number() ? it->get<int>() : 0;
}

}  // namespace

std::optional<cv::Rect> detect_frame_negative(const ImageBuffer& image, const FrameNegativeParams& params) {
    return run_frame_negative(image, params, nullptr);
}

DetectorDiagnosis<cv::Rect> detect_frame_negative(const ImageBuffer& image, const FrameNegativeParams& params,
                                                  DiagnosticTag) {
    DetectorDiagnosis<cv::Rect> run;
    run.map = ResultMap::object();
    run.result = run_frame_negative(image, params, &run.map);
    run.visualization = _create_frame_negative_visualization(image, run.map, run.result);
    return run;
}

cv::Mat _create_frame_negative_visualization(const ImageBuffer& image, const ResultMap& map,
                                             const std::optional<cv::Rect>& crop) {
    cv::Mat vis = _bgr_canvas(image);
    const int W = vis.cols;
    const int H = vis.rows;

    const auto excl_it = map.find("sprocket_exclusions");
    const bool has_excl = excl_it != map.end() && excl_it->is_object();
    const int ex_top = has_excl ? int_at(*excl_it, "top") : 0;
    const int ex_bottom = has_excl ? int_at(*excl_it, "bottom") : 0;
    const int ex_left = has_excl ? int_at(*excl_it, "left") : 0;
    const int ex_right = has_excl ? int_at(*excl_it, "right") : 0;
    if (has_excl && (ex_top > 0 || ex_bottom > 0 || ex_left > 0 || ex_right > 0)) {
        cv::Mat overlay = cv::Mat::zeros(vis.size(), vis.type());
        const cv::Rect bounds(0, 0, W, H);
        const cv::Scalar red(0, 0, 180);
        for (const cv::Rect band : {cv::Rect(0, 0, W, ex_top), cv::Rect(0, H - ex_bottom, W, ex_bottom),
                                    cv::Rect(0, 0, ex_left, H), cv::Rect(W - ex_right, 0, ex_right, H)}) {
            const cv::Rect r = band & bounds;
            if (r.width > 0 && r.height > 0) overlay(r).setTo(red);
        }
        cv::addWeighted(vis, 1.0, overlay, 0.3, 0.0, vis);
    }

    if (const auto it = map.find("film_base"); it != map.end() && it->is_object()) {
        const int ring = int_at(*it, "ring_width");
        if (ring > 0) {
            const cv::Scalar blue(255, 150, 0);
            const cv::Point a(ex_left, ex_top);
            const cv::Point b(W - ex_right - 1, H - ex_bottom - 1);
            cv::rectangle(vis, a, b, blue, 1);
            cv::rectangle(vis, a + cv::Point(ring, ring), b - cv::Point(ring, ring), blue, 1);
        }
    }

    const auto draw_line = [&](const std::string& side, int pos, const cv::Scalar& color, int thickness) {
        if (side == "left" || side == "right")
            cv::line(vis, cv::Point(pos, 0), cv::Point(pos, H - 1), color, thickness);
        else
            cv::line(vis, cv::Point(0, pos), cv::Point(W - 1, pos), color, thickness);
    };
    if (const auto it = map.find("boundary_candidates"); it != map.end() && it->is_object()) {
        for (const auto& [side, list] : it->items()) {
            if (!list.is_array()) continue;
            for (const auto& c : list) draw_line(side, int_at(c, "pos"), cv::Scalar(0, 200, 0), 1);
        }
    }
    if (const auto it = map.find("selected_boundaries"); it != map.end() && it->is_object()) {
        const auto refined_it = map.find("refined_boundaries");
        for (const auto& [side, value] : it->items()) {
            const bool refined = refined_it != map.end() && refined_it->is_object() && refined_it->contains(side) &&
                                 (*refined_it)[side].is_boolean() && (*refined_it)[side].get<bool>();
            cv::Scalar color = (side == "left" || side == "right") ? cv::Scalar(255, 0, 255) : cv::Scalar(0, 255, 255);
            if (refined) color = cv::Scalar(255, 255, 0);
            draw_line(side, int_at(value, "pos"), color, 2);
        }
    }

    if (const auto it = map.find("bounding_box_raw"); it != map.end()) {
        if (const auto raw = rect_from_result_value(*it)) _draw_raw_box(vis, *raw, cv::Scalar(0, 165, 255));
    }

    if (crop) _draw_detected_crop(vis, *crop, 15, 2);
    return vis;
}

}  // namespace framory
