/*
 * Locates the borders of a photo around an expected crop rectangle and derives from them where a
 * crop of fixed size should sit. For each side, the image gradient is averaged along the edge into
 * a profile, its peaks become candidates, and the grey strips on either side of a candidate decide
 * how much it looks like a dark surround meeting a brighter photo. Opposite sides are then matched
 * by the distance between them, and the chosen edges go into a result map with the measurements
 * behind them. The placement step reads that map back, so the side names and the "position" key
 * bind the two halves together. No state is kept between calls.
 */
#include "utils/smart_paste.h"

#include "core/constants.h"
#include "core/pyformat.h"
#include "core/pymath.h"
#include "utils/levels.h"
#include "utils/sample_counts.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace framory {

namespace sp = smart_paste_detail;

namespace {

constexpr const ImageProcessingConstants& IP = ImageProcessing;
// Share of the expected size by which a pair may be too wide; being too narrow has a limit of its
// own in `select_pair`.
constexpr double PAIR_TOLERANCE_PERCENT = IP.SMART_PASTE_WIDTH_EXCESS_MAX_PERCENT;
// Limits the recorded list alone: pairs beyond it are still counted, scored and eligible.
constexpr std::size_t MAX_PAIRS_RECORDED = 20;

// The values index `sides`, `kept` and `SIDE_NAMES`, so order and numbering must stay in step with
// them.
enum Side { LEFT = 0, RIGHT = 1, TOP = 2, BOTTOM = 3 };
constexpr std::array<const char*, 4> SIDE_NAMES{"left", "right", "top", "bottom"};

bool is_vertical_edge(Side s) { return s == LEFT || s == RIGHT; }  // a column: left or right
// Direction that leads away from the photo: towards smaller coordinates for left and top, larger
// ones for right and bottom.
int outward_of(Side s) { return (s == LEFT || s == TOP) ? -1 : +1; }

// Reads the matrix as doubles, so it must be CV_64F. Copying row by row also works when the rows
// are not contiguous in memory.
std::vector<double> samples_of(const cv::Mat& m) {
    std::vector<double> v;
    v.reserve(m.total());
    for (int y = 0; y < m.rows; ++y) {
        const double* row = m.ptr<double>(y);
        v.insert(v.end(), row, row + m.cols);
    }
    return v;
}

// median(|x - median(x)|) * 1.4826
double mad(const std::vector<double>& x, double med) {
    std::vector<double> dev(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) dev[i] = std::abs(x[i] - med);
    // The factor puts the result on the scale of a standard deviation for normally distributed
    // samples: a median deviation of 2 gives about 2.97.
    return median(std::move(dev)) * 1.4826;
}

// A missing key or a non-numeric value gives the fallback, so incomplete maps score as 0 instead
// of throwing.
double num(const ResultMap& m, const char* key, double fallback = 0.0) {
    const auto it = m.find(key);
    return (it != m.end() && it->is_number()) ? it->get<double>() : fallback;
}

// [start, end) of rows (left/right) or columns (top/bottom) along an edge, clipped to the
// image; a span shorter than 2 becomes the whole extent.
std::pair<int, int> edge_span(Side side, const cv::Rect& e, int W, int H) {
    const bool vertical = is_vertical_edge(side);
    const double origin = vertical ? e.y : e.x;
    const double length = vertical ? e.height : e.width;
    const int limit = vertical ? H : W;
    // Leaves out 5 % at each end, which keeps the corners and the neighbouring edges out of the
    // averages. An origin of 100 and a length of 200 give 110 to 290.
    int a = static_cast<int>(trunc_int(origin + 0.05 * length));
    int b = static_cast<int>(trunc_int(origin + 0.95 * length));
    a = std::max(a, 0);
    b = std::min(b, limit);
    if (b - a < 2) return {0, limit};
    return {a, b};
}

// The strips' grey samples as CV_64F with one row per position along the edge.
struct Strips {
    cv::Mat outside;
    cv::Mat inside;
};

// `across` runs perpendicular to the edge and `along` follows it. Strips of horizontal edges are
// transposed so that a row is a position along the edge for all four sides; `line_support` cuts
// its bands by rows and depends on this. An empty range gives an empty matrix, which
// `border_terms` reports as unverifiable.
cv::Mat strip_samples(const cv::Mat& photo, Side side, std::pair<int, int> across, std::pair<int, int> along) {
    if (across.first >= across.second || along.first >= along.second) return {};
    cv::Mat block;
    if (is_vertical_edge(side)) {
        photo(cv::Range(along.first, along.second), cv::Range(across.first, across.second)).convertTo(block, CV_64F);
    } else {
        cv::Mat rows;
        photo(cv::Range(across.first, across.second), cv::Range(along.first, along.second)).convertTo(rows, CV_64F);
        block = rows.t();
    }
    return block;
}

// Derives the brightness scales from the photo itself, so that the border score adapts to its
// contrast. They come from the middle 80 % of the crop in each direction, or from the whole image
// when that area is empty after clipping.
sp::ReferenceScales reference_scales(const cv::Mat& photo, const cv::Rect& e) {
    const int W = photo.cols;
    const int H = photo.rows;
    const int x0 = std::max(0, static_cast<int>(trunc_int(e.x + 0.1 * e.width)));
    const int x1 = std::min(W, static_cast<int>(trunc_int(e.x + 0.9 * e.width)));
    const int y0 = std::max(0, static_cast<int>(trunc_int(e.y + 0.1 * e.height)));
    const int y1 = std::min(H, static_cast<int>(trunc_int(e.y + 0.9 * e.height)));
    const cv::Rect whole(0, 0, W, H);
    const cv::Rect interior = (x1 > x0 && y1 > y0) ? cv::Rect(x0, y0, x1 - x0, y1 - y0) : whole;
    const SampleCounts inner = count_values(photo, interior);
    const double p10 = inner.percentile(10);
    const double p25 = inner.percentile(25);
    const double p90 = inner.percentile(90);
    sp::ReferenceScales s;
    s.span = std::max(1.0, p90 - p10);
    // Percentiles of 40 and 200 give a span of 160, a `step_ref` of 56 and a `flat_ref` of 19.2. A
    // span of 30 is raised to the lower limits 15 and 6, which also keep these two divisors above
    // zero on a uniform image.
    s.step_ref = clamp_value(0.35 * s.span, 15.0, 60.0);
    s.flat_ref = clamp_value(0.12 * s.span, 6.0, 20.0);
    // The dark range ends at the interior's 25th percentile but starts at the 2nd percentile of
    // the whole image, so that the surround can set its lower end.
    s.dark_hi = p25;
    s.dark_lo = count_values(photo, whole).percentile(2);
    return s;
}

// Outcome of scanning one side. The candidates are ordered by falling confidence and stay empty
// when the band misses the image or the profile has no variation.
struct SideResult {
    std::pair<int, int> band;     // as computed, before clipping
    std::vector<double> profile;  // reported (negated for right and bottom)
    std::vector<ResultMap> candidates;
};

// Reduces the search band to one mean gradient per position, takes peaks of its magnitude as
// candidates, rates each against the profile's mean and deviation, and then checks the photo's
// grey on both sides of it.
SideResult scan_side(Side side, const cv::Mat& gradient, const cv::Mat& photo, const cv::Rect& e, int distance,
                     double min_candidate_confidence, const sp::ReferenceScales& scales, bool sprocket_axis) {
    const bool vertical = is_vertical_edge(side);
    const int W = photo.cols;
    const int H = photo.rows;
    const int limit = vertical ? W : H;
    const int expected = side == LEFT ? e.x : side == RIGHT ? e.x + e.width : side == TOP ? e.y : e.y + e.height;

    SideResult r;
    r.band = {expected - distance, expected + distance};
    // The band is half-open, so a search distance of 0 leaves it empty and the side without
    // candidates.
    const int start = std::max(0, r.band.first);
    const int end = std::min(limit, r.band.second);
    if (start >= end) return r;

    const auto span = edge_span(side, e, W, H);
    // The signed gradient is averaged, so a straight edge of one polarity adds up while texture of
    // changing sign largely cancels. The result is one row for left and right, one column for top
    // and bottom; the iterators below read both alike.
    cv::Mat mean_row;
    if (vertical)
        cv::reduce(gradient(cv::Range(span.first, span.second), cv::Range(start, end)), mean_row, 0, cv::REDUCE_AVG, CV_64F);
    else
        cv::reduce(gradient(cv::Range(start, end), cv::Range(span.first, span.second)), mean_row, 1, cv::REDUCE_AVG, CV_64F);
    std::vector<double> profile(mean_row.begin<double>(), mean_row.end<double>());

    // Sobel is positive where brightness rises with the coordinate. Flipping right and bottom
    // makes a dark surround next to a brighter photo positive in all four reported profiles; the
    // peak search uses magnitudes and is not affected.
    const bool negate = side == RIGHT || side == BOTTOM;
    r.profile = profile;
    if (negate)
        for (double& v : r.profile) v = -v;

    const std::size_t n = profile.size();
    std::vector<double> a(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] = std::abs(profile[i]);
    const double m = sum / static_cast<double>(n);
    double var = 0;
    for (const double v : a) var += (v - m) * (v - m);
    const double s = std::sqrt(var / static_cast<double>(n));
    // Equal magnitudes throughout, as in a band one pixel wide, contain no peak and would make the
    // confidence divide by zero. The profile is already filled in and is still reported.
    if (s == 0) return r;

    std::vector<std::size_t> found;
    // Both comparisons are strict, so a plateau of equal neighbours yields no peak. Writing `i + 1
    // < n` avoids the unsigned wrap that `n - 1` would risk.
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (a[i] > a[i - 1] && a[i] > a[i + 1] && a[i] > 0) found.push_back(i);
    // The band's ends lack a second neighbour and enter without a peak test, so an edge right at
    // the limit of the search is not lost. The confidence limit below still applies to them.
    if (n > 1) {
        if (a[0] > 0) found.push_back(0);
        if (a[n - 1] > 0) found.push_back(n - 1);
    }

    // The strips are sized by the crop's extent perpendicular to the edge: its width for left and
    // right, its height for top and bottom.
    const sp::StripGeometry strip = sp::strip_geometry(vertical ? e.width : e.height);
    struct Scored {
        double confidence;
        ResultMap map;
    };
    std::vector<Scored> scored;
    for (const std::size_t i : found) {
        // Standard deviations above the mean, with three of them counting as full confidence. A
        // mean of 4, a deviation of 2 and a magnitude of 7 give 1.5 / 3 = 0.5; values below the
        // mean give 0.
        const double confidence = clamp_value((a[i] - m) / s / 3.0, 0.0, 1.0);
        if (confidence < min_candidate_confidence) continue;
        const int p = start + static_cast<int>(i);
        const sp::StripRanges ranges = sp::strip_ranges(p, outward_of(side), strip, limit);
        const cv::Mat outside = strip_samples(photo, side, ranges.outside, span);
        const cv::Mat inside = strip_samples(photo, side, ranges.inside, span);
        ResultMap terms = sp::border_terms(outside, inside, strip.width, scales, sprocket_axis);
        // A missing flag counts as gated. For gated candidates the step is too small or could not
        // be measured, so there is nothing for `line_support` to confirm.
        const bool gated = terms.value("gated", true);
        const double support = gated ? 0.0 : sp::line_support(outside, inside, num(terms, "step"));

        ResultMap c = ResultMap::object();
        c["position"] = p;
        c["confidence"] = confidence;
        c["strength"] = a[i];
        // The score and the level are copied out before `terms` is moved into the map two lines
        // further down.
        c["border_score"] = num(terms, "border_score");
        c["outside_level"] = num(terms, "out_med");
        c["terms"] = std::move(terms);
        c["line_support"] = support;
        scored.push_back({confidence, std::move(c)});
    }
    // The stable sort keeps equal confidences in the order found: inner peaks by position, then
    // the band's ends. That order decides later ties, where the first candidate wins.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& x, const Scored& y) { return x.confidence > y.confidence; });
    for (auto& c : scored) r.candidates.push_back(std::move(c.map));
    return r;
}

ResultMap json_list(const std::vector<double>& v) {
    ResultMap list = ResultMap::array();
    for (const double x : v) list.push_back(x);
    return list;
}

// Whether an edge may be used without a matching opposite edge. Both limits must be met, as no
// pair distance confirms it.
bool standalone(const ResultMap& c) {
    return num(c, "border_score") >= IP.SMART_PASTE_SINGLE_EDGE_BORDER_MIN &&
           num(c, "line_support") >= IP.SMART_PASTE_SINGLE_EDGE_SUPPORT_MIN;
}

// Index of the highest border score, the first on ties.
std::size_t best_by_border(const std::vector<ResultMap>& list) {
    // An empty list also gives 0, which is no valid index, so callers check for emptiness first.
    std::size_t best = 0;
    for (std::size_t i = 1; i < list.size(); ++i)
        if (num(list[i], "border_score") > num(list[best], "border_score")) best = i;
    return best;
}

// A side without an edge is stored as null and gives no value here, as do a missing key and a
// non-numeric position.
std::optional<int> edge_position(const ResultMap& edges, const char* side) {
    if (!edges.is_object()) return std::nullopt;
    const auto it = edges.find(side);
    if (it == edges.end() || !it->is_object()) return std::nullopt;
    const auto pos = it->find("position");
    if (pos == it->end() || !pos->is_number()) return std::nullopt;
    return static_cast<int>(trunc_int(pos->get<double>()));
}

}  // namespace

// ---- Building blocks -------------------------------------------------------------------

namespace smart_paste_detail {

// The width is a share of the crop's extent, rounded half to even and held between two limits. The
// gap of at least 3 px keeps the transition itself out of both strips, so that their medians
// describe surround and photo.
StripGeometry strip_geometry(int dim) {
    const auto sw = static_cast<int>(clamp_value<std::int64_t>(
        round_half_even_int(IP.SMART_PASTE_STRIP_PERCENT / 100.0 * dim), IP.SMART_PASTE_STRIP_MIN_PX,
        IP.SMART_PASTE_STRIP_MAX_PX));
    const auto gap = static_cast<int>(std::max<std::int64_t>(3, round_half_even_int(IP.SMART_PASTE_STRIP_GAP_RATIO * sw)));
    return {sw, gap};
}

// Ranges are half-open. For p = 100, a width of 10 and a gap of 3 they are [87, 97) and [103,
// 113); a negative `outward` makes the lower one the outside.
StripRanges strip_ranges(int p, int outward, const StripGeometry& strip, int limit) {
    const std::pair<int, int> below{p - strip.gap - strip.width, p - strip.gap};
    const std::pair<int, int> above{p + strip.gap, p + strip.gap + strip.width};
    // A strip reaching past the image shrinks, and one wholly beyond it becomes empty: with the
    // sizes above, p = 2 turns [-11, -1) into [0, 0).
    auto clip = [limit](std::pair<int, int> r) {
        r.first = std::clamp(r.first, 0, std::max(0, limit));
        r.second = std::clamp(r.second, 0, std::max(0, limit));
        if (r.second < r.first) r.second = r.first;
        return r;
    };
    return outward < 0 ? StripRanges{clip(below), clip(above)} : StripRanges{clip(above), clip(below)};
}

ResultMap border_terms(const cv::Mat& outside, const cv::Mat& inside, int strip_px, const ReferenceScales& scales,
                       bool sprocket_axis) {
    ResultMap t = ResultMap::object();
    // Near the image border there may be no surround left to compare. Such a candidate gets a
    // fixed low score instead of 0, because nothing speaks against it, and is marked as gated.
    if (outside.total() < 4 || inside.total() < 4) {
        t["border_score"] = 0.25;
        t["reason"] = "unverifiable (strip clipped)";
        t["step"] = 0.0;
        t["out_med"] = 0.0;
        t["gated"] = true;
        return t;
    }
    const std::vector<double> out = samples_of(outside);
    const std::vector<double> in = samples_of(inside);
    const double o = median(out);
    const double i = median(in);
    const double out_mad = mad(out, o);
    const double in_mad = mad(in, i);
    // Positive when the photo side is brighter than the surround.
    const double step = i - o;
    t["step"] = step;
    t["out_med"] = o;
    t["in_med"] = i;
    t["out_mad"] = out_mad;
    t["in_mad"] = in_mad;
    t["strip_px"] = strip_px;
    // A surround that is not darker by the minimum step rules the border out whatever the other
    // terms would say, so they are neither computed nor stored.
    if (step < IP.SMART_PASTE_MIN_STEP) {
        t["border_score"] = 0.0;
        t["gated"] = true;
        t["reason"] = "surround not darker (step " + format_fixed_signed(step, 0) + ", need >=" +
                      format_fixed(IP.SMART_PASTE_MIN_STEP, 0) + ")";
        return t;
    }
    // Rises from 0 at the minimum step to 1 at `step_ref` levels above it; with a `step_ref` of
    // 56, a step 28 levels above the minimum gives 0.5.
    const double step_sc = clamp_value((step - IP.SMART_PASTE_MIN_STEP) / scales.step_ref, 0.0, 1.0);
    // Rewards a photo side with more texture than the surround. The floor of 6 keeps tiny spreads
    // from scoring fully: 4 inside and 1 outside give 3 / 6 = 0.5.
    const double tex_sc = clamp_value((in_mad - out_mad) / std::max(6.0, in_mad), 0.0, 1.0);
    // 1 for a perfectly even surround, falling to 0 once its spread reaches `flat_ref`.
    const double flat_sc = clamp_value(1.0 - out_mad / scales.flat_ref, 0.0, 1.0);
    // How deep the surround lies in the photo's dark range: with limits 10 and 90, a median of 30
    // gives 60 / 80 = 0.75. The floor of 12 guards against a very narrow or empty range.
    const double dark_sc = clamp_value((scales.dark_hi - o) / std::max(12.0, scales.dark_hi - scales.dark_lo), 0.0, 1.0);
    // Both sets of weights add up to 1, which keeps the score between 0 and 1. On the sprocket
    // axis the evenness of the surround does not count, and its 0.20 is spread over the other
    // three terms.
    const double score = sprocket_axis ? 0.42 * step_sc + 0.28 * tex_sc + 0.30 * dark_sc
                                       : 0.40 * step_sc + 0.25 * tex_sc + 0.20 * flat_sc + 0.15 * dark_sc;
    t["step_sc"] = step_sc;
    t["tex_sc"] = tex_sc;
    t["flat_sc"] = flat_sc;
    t["dark_sc"] = dark_sc;
    t["border_score"] = score;
    t["gated"] = false;
    t["reason"] = "";
    return t;
}

// Share of bands along the edge that show the brightness step on their own. It separates a border
// running the whole length from a strong but local contrast that merely lifts the overall medians.
double line_support(const cv::Mat& outside, const cv::Mat& inside, double step) {
    if (step <= 0) return 0.0;
    if (outside.total() < 4 || inside.total() < 4) return 0.0;
    const int n = std::min(outside.rows, inside.rows);
    // No more bands than rows, so that no band is empty and `median` has samples to work on.
    const int bands = std::min(IP.SMART_PASTE_SUPPORT_BANDS, n);
    if (bands < 2) return 0.0;
    int agreeing = 0;
    for (int k = 0; k < bands; ++k) {
        // Integer division spreads the remainder over the bands: 10 rows in 4 bands are cut at 0,
        // 2, 5, 7 and 10.
        const int a = k * n / bands;
        const int b = (k + 1) * n / bands;
        const double in_med = median(samples_of(inside.rowRange(a, b)));
        const double out_med = median(samples_of(outside.rowRange(a, b)));
        if (in_med - out_med > IP.SMART_PASTE_SUPPORT_FRACTION * step) ++agreeing;
    }
    return static_cast<double>(agreeing) / bands;
}

// Tries every low edge with every high edge, drops pairs whose distance does not fit the expected
// size and keeps the best score. It serves both axes: for top and bottom, the "left", "right" and
// "width" keys hold the vertical values. The returned indices refer to the lists passed in.
PairChoice select_pair(const std::vector<ResultMap>& low, const std::vector<ResultMap>& high, int expected_size,
                       int expected_low, int expected_high, int search_distance) {
    const double E = expected_size;
    PairChoice choice;
    ResultMap& sel = choice.selection;
    sel = ResultMap::object();
    sel["expected_width"] = expected_size;
    sel["tolerance_percent"] = PAIR_TOLERANCE_PERCENT;
    sel["max_tolerance_px"] = trunc_int(E * PAIR_TOLERANCE_PERCENT / 100.0);
    // The permitted shortfall is at least 2 px, so that rounding does not reject pairs of a small
    // crop.
    const double shortfall = std::max(2.0, E * IP.SMART_PASTE_WIDTH_UNDERSHOOT_PERCENT / 100.0);
    // The reported limits are truncated to whole pixels; the tests in the loop use the exact
    // values.
    sel["min_acceptable"] = trunc_int(E - shortfall);
    sel["max_acceptable"] = expected_size + trunc_int(E * PAIR_TOLERANCE_PERCENT / 100.0);
    sel["pairs_evaluated"] = ResultMap::array();
    sel["rejection_reasons"] = {{"too_small", 0}, {"too_large", 0}, {"accepted", 0}};

    // Without candidates on one side no distance can be checked, so the other side's best edge
    // must qualify on its own.
    if (low.empty() || high.empty()) {
        sel["fallback"] = "single_side_only";
        if (!low.empty()) {
            const std::size_t b = best_by_border(low);
            if (standalone(low[b])) choice.low = b;
        }
        if (!high.empty()) {
            const std::size_t b = best_by_border(high);
            if (standalone(high[b])) choice.high = b;
        }
        return choice;
    }

    const double tolerance = E * PAIR_TOLERANCE_PERCENT / 100.0;
    const double least = E - shortfall;
    auto& pairs = sel["pairs_evaluated"];
    auto& reasons = sel["rejection_reasons"];
    auto record = [&](ResultMap r) {
        if (pairs.size() < MAX_PAIRS_RECORDED) pairs.push_back(std::move(r));
    };
    // Offset from the expected position as a share of the search distance; a distance of 0 would
    // divide by zero and counts as no offset.
    auto deviation = [search_distance](int pos, int expected) {
        return search_distance == 0 ? 0.0 : std::abs(pos - expected) / static_cast<double>(search_distance);
    };

    std::optional<std::pair<std::size_t, std::size_t>> best;
    double best_score = 0.0;
    for (std::size_t li = 0; li < low.size(); ++li) {
        for (std::size_t hi = 0; hi < high.size(); ++hi) {
            const ResultMap& l = low[li];
            const ResultMap& h = high[hi];
            const int lp = l["position"].get<int>();
            const int hp = h["position"].get<int>();
            // Edges that coincide or lie in the wrong order form no pair and appear in neither the
            // list nor the counts.
            if (hp <= lp) continue;
            const int distance = hp - lp;
            ResultMap r = ResultMap::object();
            r["left_pos"] = lp;
            r["right_pos"] = hp;
            r["left_conf"] = num(l, "confidence");
            r["right_conf"] = num(h, "confidence");
            r["width"] = distance;
            r["diff"] = distance - expected_size;
            if (distance < least) {
                reasons["too_small"] = reasons["too_small"].get<int>() + 1;
                r["status"] = "rejected_too_small";
                record(std::move(r));
                continue;
            }
            if (distance - E > tolerance) {
                reasons["too_large"] = reasons["too_large"].get<int>() + 1;
                r["status"] = "rejected_too_large";
                r["excess"] = distance - expected_size;
                r["max_allowed"] = tolerance;
                record(std::move(r));
                continue;
            }
            reasons["accepted"] = reasons["accepted"].get<int>() + 1;
            const double bl = num(l, "border_score");
            const double bh = num(h, "border_score");
            const double sl = num(l, "line_support");
            const double sh = num(h, "line_support");
            // Both sides usually border on the same surround, so equal outside levels give 1, and
            // a difference of the full tolerance or more gives 0.
            const double symmetry = clamp_value(
                1.0 - std::abs(num(l, "outside_level") - num(h, "outside_level")) / IP.SMART_PASTE_SYMMETRY_TOLERANCE,
                0.0, 1.0);
            // Mean offset of both edges, where 0 is exactly as expected: 10 and 20 px at a search
            // distance of 50 give (0.2 + 0.4) / 2 = 0.3. The score uses its complement.
            const double position =
                clamp_value((deviation(lp, expected_low) + deviation(hp, expected_high)) / 2.0, 0.0, 1.0);
            // The weights add up to 1. Border scores 0.8 and 0.6, supports 1 and 0.5, symmetry 1,
            // confidences 1 and 0.5 and an offset of 0.3 give 0.315 + 0.15 + 0.12 + 0.08 + 0.06 +
            // 0.035 = 0.76.
            const double score = 0.45 * (bl + bh) / 2.0 + 0.20 * (sl + sh) / 2.0 + 0.12 * symmetry +
                                 0.10 * (1.0 - std::abs(bl - bh)) +
                                 0.08 * (num(l, "confidence") + num(h, "confidence")) / 2.0 + 0.05 * (1.0 - position);
            r["status"] = "accepted";
            r["score"] = score;
            r["border_low"] = bl;
            r["border_high"] = bh;
            r["support_low"] = sl;
            r["support_high"] = sh;
            r["symmetry"] = symmetry;
            r["position_score"] = position;
            record(std::move(r));
            // A tie keeps the earlier pair, which favours the more confident low edge when the
            // lists are sorted by confidence.
            if (!best || score > best_score) {
                best = std::make_pair(li, hi);
                best_score = score;
            }
        }
    }

    if (best) {
        sel["selection"] = "pair_found";
        sel["best_score"] = best_score;
        choice.low = best->first;
        choice.high = best->second;
        return choice;
    }
    sel["selection"] = "no_valid_pair";
    const std::size_t bl = best_by_border(low);
    const std::size_t bh = best_by_border(high);
    const bool low_alone = standalone(low[bl]);
    const bool high_alone = standalone(high[bh]);
    // Two edges that each qualify alone but do not fit together contradict each other, so neither
    // is chosen and the axis stays without an edge.
    if (low_alone && high_alone) {
        sel["selection"] = "no_valid_pair_conflicting";
    } else if (low_alone) {
        sel["selection"] = "single_edge";
        choice.low = bl;
    } else if (high_alone) {
        sel["selection"] = "single_edge";
        choice.high = bh;
    }
    return choice;
}

}  // namespace smart_paste_detail

// ---- DetectedEdge ----------------------------------------------------------------------

ResultMap DetectedEdge::to_map() const {
    // `from_map` and the placement step read these keys, so a renamed key has to change there too.
    ResultMap m = ResultMap::object();
    m["position"] = position;
    m["confidence"] = confidence;
    m["gradient_strength"] = gradient_strength;
    m["border_score"] = border_score;
    m["line_support"] = line_support;
    m["outside_level"] = outside_level;
    m["terms"] = terms;
    return m;
}

// Missing numbers become 0, and `terms` keeps its default unless the map holds an object for it.
DetectedEdge DetectedEdge::from_map(const ResultMap& m) {
    DetectedEdge e;
    e.position = static_cast<int>(trunc_int(num(m, "position")));
    e.confidence = num(m, "confidence");
    e.gradient_strength = num(m, "gradient_strength");
    e.border_score = num(m, "border_score");
    e.line_support = num(m, "line_support");
    e.outside_level = num(m, "outside_level");
    if (const auto it = m.find("terms"); it != m.end() && it->is_object()) e.terms = *it;
    return e;
}

std::optional<DetectedEdge> detected_edge(const ResultMap& result, std::string_view side) {
    if (!result.is_object()) return std::nullopt;
    const auto it = result.find(std::string(side));
    if (it == result.end() || !it->is_object()) return std::nullopt;
    return DetectedEdge::from_map(*it);
}

// ---- Detection -------------------------------------------------------------------------

ResultMap detect_edges_for_smart_paste(const ImageBuffer& image, const cv::Rect& e, int search_distance_h,
                                       int search_distance_v, double confidence_threshold,
                                       double min_candidate_confidence, std::string_view travel_axis) {
    if (image.empty()) throw std::invalid_argument("Smart Paste edge detection needs a non-empty image");
    if (travel_axis != "h" && travel_axis != "v")
        throw std::invalid_argument("travel_axis must be \"h\" or \"v\", not \"" + std::string(travel_axis) + "\"");
    const int W = image.cols;
    const int H = image.rows;

    // Edges are found on a levelled grey image; the border is judged on the photo's own grey.
    // The blurs write into arrays of their own: a grey input is the caller's buffer and serves as
    // both the edge grey and the photo grey.
    cv::Mat edge_source, photo_source;
    if (image.channels() == 1) {
        edge_source = image;
        photo_source = image;
    } else {
        const LevelPair bounds = calculate_lab_level_bounds(image, get_smart_tone_roi(image), 0.0, 0.05);
        cv::cvtColor(apply_lab_levels(image, bounds), edge_source, cv::COLOR_BGR2GRAY);
        cv::cvtColor(image, photo_source, cv::COLOR_BGR2GRAY);
    }
    cv::Mat edge_grey, photo_grey;
    cv::GaussianBlur(edge_source, edge_grey, cv::Size(5, 5), 0);
    cv::GaussianBlur(photo_source, photo_grey, cv::Size(3, 3), 0);
    cv::Mat gx, gy;
    // The signed floating-point output keeps falling edges, which an unsigned 8-bit result would
    // clip to 0. `gx` responds to left and right edges, `gy` to top and bottom ones.
    cv::Sobel(edge_grey, gx, CV_64F, 1, 0, 3);
    cv::Sobel(edge_grey, gy, CV_64F, 0, 1, 3);

    // One set of scales serves all four sides, which keeps their border scores comparable when
    // edges are paired.
    const sp::ReferenceScales scales = reference_scales(photo_grey, e);
    const bool h_travel = travel_axis == "h";
    std::array<SideResult, 4> sides;
    for (int s = 0; s < 4; ++s) {
        const Side side = static_cast<Side>(s);
        const bool vertical = is_vertical_edge(side);
        // With travel along "h" these are the top and bottom sides, with "v" the left and right
        // ones.
        const bool sprocket_axis = h_travel ? !vertical : vertical;
        sides[s] = scan_side(side, vertical ? gx : gy, photo_grey, e, vertical ? search_distance_h : search_distance_v,
                             min_candidate_confidence, scales, sprocket_axis);
    }

    // Pairing sees just the candidates that pass the border limit. The indices it returns
    // therefore belong to `kept`, not to the full candidate lists that go into the statistics.
    auto passing = [](const std::vector<ResultMap>& all) {
        std::vector<ResultMap> kept;
        for (const auto& c : all)
            if (num(c, "border_score") >= IP.SMART_PASTE_BORDER_SCORE_MIN) kept.push_back(c);
        return kept;
    };
    const std::array<std::vector<ResultMap>, 4> kept{passing(sides[LEFT].candidates), passing(sides[RIGHT].candidates),
                                                     passing(sides[TOP].candidates), passing(sides[BOTTOM].candidates)};
    const sp::PairChoice h = sp::select_pair(kept[LEFT], kept[RIGHT], e.width, e.x, e.x + e.width, search_distance_h);
    const sp::PairChoice v = sp::select_pair(kept[TOP], kept[BOTTOM], e.height, e.y, e.y + e.height, search_distance_v);

    // Each chosen edge is tested again by itself, now also against the confidence floor. One half
    // of a found pair can thus become null while the other remains.
    auto edge_of = [&](Side side, const std::optional<std::size_t>& index) -> ResultMap {
        if (!index) return nullptr;
        const ResultMap& c = kept[side][*index];
        if (num(c, "border_score") < IP.SMART_PASTE_BORDER_SCORE_MIN ||
            num(c, "confidence") < IP.SMART_PASTE_CONFIDENCE_FLOOR)
            return nullptr;
        DetectedEdge edge;
        edge.position = c["position"].get<int>();
        edge.confidence = num(c, "confidence");
        edge.gradient_strength = num(c, "strength");
        edge.border_score = num(c, "border_score");
        edge.line_support = num(c, "line_support");
        edge.outside_level = num(c, "outside_level");
        edge.terms = c["terms"];
        return edge.to_map();
    };

    ResultMap result = ResultMap::object();
    result["left"] = edge_of(LEFT, h.low);
    result["right"] = edge_of(RIGHT, h.high);
    result["top"] = edge_of(TOP, v.low);
    result["bottom"] = edge_of(BOTTOM, v.high);

    ResultMap stats = ResultMap::object();
    stats["image_size"] = {W, H};
    stats["expected_crop"] = {e.x, e.y, e.width, e.height};
    stats["search_distance_h"] = search_distance_h;
    stats["search_distance_v"] = search_distance_v;
    stats["confidence_threshold"] = confidence_threshold;
    ResultMap bands = ResultMap::object(), profiles = ResultMap::object(), candidates = ResultMap::object();
    for (int s = 0; s < 4; ++s) {
        bands[SIDE_NAMES[s]] = {sides[s].band.first, sides[s].band.second};
        // Entry i belongs to position max(0, band start) + i, because the profile covers the
        // clipped band while the reported band is unclipped.
        profiles[SIDE_NAMES[s]] = json_list(sides[s].profile);
        candidates[SIDE_NAMES[s]] = sides[s].candidates;
    }
    stats["search_bands"] = std::move(bands);
    stats["edge_profiles"] = std::move(profiles);
    stats["candidates"] = std::move(candidates);
    stats["reference_scales"] = {{"span", scales.span},
                                 {"step_ref", scales.step_ref},
                                 {"flat_ref", scales.flat_ref},
                                 {"dark_hi", scales.dark_hi},
                                 {"dark_lo", scales.dark_lo}};
    stats["pair_selection_h"] = h.selection;
    stats["pair_selection_v"] = v.selection;
    result["stats"] = std::move(stats);
    return result;
}

// ---- Placement -------------------------------------------------------------------------

SmartPastePlacement calculate_smart_paste_position(const ResultMap& edges, int crop_width, int crop_height,
                                                   int original_x, int original_y, int image_width, int image_height,
                                                   double padding_percent) {
    // The padding is a share of the crop's own size: 2 % of a 2000 px width is 40 px.
    const int ph = static_cast<int>(trunc_int(crop_width * padding_percent / 100.0));
    const int pv = static_cast<int>(trunc_int(crop_height * padding_percent / 100.0));

    // One axis: centred between two edges, padded inside one, or the original position.
    auto place = [](std::optional<int> lo, std::optional<int> hi, int size, int pad, int original, const char* both,
                    const char* lo_tier, const char* hi_tier) -> std::pair<int, std::string> {
        // Edges at 100 and 1100 with a size of 900 give 600 - 450 = 150. A crop larger than the
        // gap extends past both edges equally.
        if (lo && hi) return {static_cast<int>(trunc_int((*lo + *hi) / 2.0 - size / 2.0)), both};
        if (lo) return {*lo + pad, lo_tier};
        // The crop must end `pad` pixels before the edge: an edge at 1100, a pad of 40 and a size
        // of 900 give 160.
        if (hi) return {*hi - pad - size, hi_tier};
        return {original, "fallback"};
    };
    auto [x, tier_h] = place(edge_position(edges, "left"), edge_position(edges, "right"), crop_width, ph, original_x,
                             "two_edges_h", "one_edge_left", "one_edge_right");
    auto [y, tier_v] = place(edge_position(edges, "top"), edge_position(edges, "bottom"), crop_height, pv, original_y,
                             "two_edges_v", "one_edge_top", "one_edge_bottom");

    // The outer maximum is applied last, so a crop larger than the image starts at 0 instead of at
    // a negative position.
    x = std::max(0, std::min(x, image_width - crop_width));
    y = std::max(0, std::min(y, image_height - crop_height));

    std::string tier;
    // Two edges on one axis are enough for this tier, whatever the other axis found. Otherwise the
    // single-edge names are joined, for example "one_edge_left_one_edge_top".
    if (tier_h == "two_edges_h" || tier_v == "two_edges_v") {
        tier = "two_edges";
    } else if (tier_h != "fallback" || tier_v != "fallback") {
        if (tier_h != "fallback") tier = tier_h;
        if (tier_v != "fallback") tier += (tier.empty() ? "" : "_") + tier_v;
    } else {
        tier = "fallback";
    }
    return {x, y, crop_width, crop_height, tier};
}

}  // namespace framory
