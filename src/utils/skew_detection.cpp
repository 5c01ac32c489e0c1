#include "utils/skew_detection.h"

#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/overlay_drawing.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace framory {
namespace {

struct Segment {
    cv::Point a;
    cv::Point b;
    double length = 0.0;
    double tilt = 0.0;
    bool horizontal = true;
    double mid_x = 0.0;
    double mid_y = 0.0;
};

// One Hough segment with its direction normalised (left to right when near-horizontal, top to
// bottom when near-vertical) so that its tilt does not depend on the order of its end points.
// A measured tilt, when given, replaces the one of the end points.
Segment make_segment(const cv::Vec4i& line, std::optional<double> measured_tilt = std::nullopt) {
    Segment s;
    s.a = cv::Point(line[0], line[1]);
    s.b = cv::Point(line[2], line[3]);
    int dx = s.b.x - s.a.x;
    int dy = s.b.y - s.a.y;
    if ((std::abs(dx) >= std::abs(dy) && dx < 0) || (std::abs(dx) < std::abs(dy) && dy < 0)) {
        std::swap(s.a, s.b);
        dx = -dx;
        dy = -dy;
    }
    s.length = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    const double angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / std::numbers::pi;
    s.horizontal = !(std::abs(angle) > 45.0);
    s.tilt = s.horizontal ? angle : (angle > 0 ? angle - 90.0 : angle + 90.0);
    if (measured_tilt) s.tilt = *measured_tilt;
    s.mid_x = (s.a.x + s.b.x) / 2.0;
    s.mid_y = (s.a.y + s.b.y) / 2.0;
    return s;
}

double segment_length(const cv::Vec4i& l) {
    const double dx = l[2] - l[0];
    const double dy = l[3] - l[1];
    return std::sqrt(dx * dx + dy * dy);
}

cv::Vec4i end_points(const Segment& s) { return {s.a.x, s.a.y, s.b.x, s.b.y}; }

// The line transform votes in steps of HOUGH_ANGLE_STEP degrees, so the end points of a segment
// only place it to within that step (a 1-degree step pulls every tilt toward whole degrees and
// breaks a line half-way between two steps into pieces too short to count). Each segment's tilt
// is therefore measured again by a least-squares fit through the edge pixels along it, and a
// segment that is no straight edge (the transform also strings together texture such as fur or
// foliage) is not used at all.
constexpr double HOUGH_ANGLE_STEP = 0.5;
constexpr double FIT_BAND = 2.0;         // pixels either side of the line taken into the fit
constexpr int FIT_PASSES = 3;
constexpr double MEASURED_TILT_SLACK = 0.05;  // degrees beyond max_angle a measured tilt may lie
constexpr double STRAIGHT_COVERAGE = 0.7;  // least share of the length with an edge pixel on the line
constexpr double STRAIGHT_RMS = 0.9;       // largest root-mean-square distance of those pixels, pixels
// Outermost lines within this many degrees of their median tilt agree. Measured tilts of one
// frame's edges differ by hundredths of a degree; a straight edge in the picture (a building
// in the next frame of a strip) is seldom that close.
constexpr double AGREEMENT = 0.3;

// Tilt in degrees (same sign rule as the end points) of the straight edge a segment lies on, from
// the edge pixels within FIT_BAND of it over its length; NaN when the segment is no straight edge.
double measure_tilt(const cv::Mat& edges, const cv::Vec4i& line) {
    constexpr double NOT_STRAIGHT = std::numeric_limits<double>::quiet_NaN();
    const Segment seg = make_segment(line);
    // Work in (u, v) = (along, across): u = x, v = y for a near-horizontal segment, swapped for a
    // near-vertical one; the line is v = slope * u + offset.
    const bool horizontal = seg.horizontal;
    const auto u_of = [&](const cv::Point& p) { return horizontal ? p.x : p.y; };
    const auto v_of = [&](const cv::Point& p) { return horizontal ? p.y : p.x; };
    const int u_limit = horizontal ? edges.cols : edges.rows;
    const int v_limit = horizontal ? edges.rows : edges.cols;
    const int u0 = std::max(0, std::min(u_of(seg.a), u_of(seg.b)));
    const int u1 = std::min(u_limit - 1, std::max(u_of(seg.a), u_of(seg.b)));
    if (u1 - u0 < 10) return NOT_STRAIGHT;
    const auto edge_at = [&](int u, int v) {
        return (horizontal ? edges.at<std::uint8_t>(v, u) : edges.at<std::uint8_t>(u, v)) != 0;
    };
    double slope = static_cast<double>(v_of(seg.b) - v_of(seg.a)) / (u_of(seg.b) - u_of(seg.a));
    double offset = v_of(seg.a) - slope * u_of(seg.a);
    for (int pass = 0; pass < FIT_PASSES; ++pass) {
        double su = 0, sv = 0, suu = 0, suv = 0;
        std::int64_t n = 0;
        for (int u = u0; u <= u1; ++u) {
            const double centre = slope * u + offset;
            const int lo = std::max(0, static_cast<int>(std::ceil(centre - FIT_BAND)));
            const int hi = std::min(v_limit - 1, static_cast<int>(std::floor(centre + FIT_BAND)));
            for (int v = lo; v <= hi; ++v) {
                if (!edge_at(u, v)) continue;
                su += u;
                sv += v;
                suu += static_cast<double>(u) * u;
                suv += static_cast<double>(u) * v;
                ++n;
            }
        }
        const double denom = static_cast<double>(n) * suu - su * su;
        if (n < 10 || denom <= 0) return NOT_STRAIGHT;
        slope = (static_cast<double>(n) * suv - su * sv) / denom;
        offset = (sv - slope * su) / static_cast<double>(n);
    }
    // Straightness: along the length, how often an edge pixel lies on the fitted line, and how
    // far the pixels near it stray.
    std::int64_t covered = 0;
    std::int64_t n = 0;
    double squares = 0;
    for (int u = u0; u <= u1; ++u) {
        const double centre = slope * u + offset;
        const int lo = std::max(0, static_cast<int>(std::ceil(centre - FIT_BAND)));
        const int hi = std::min(v_limit - 1, static_cast<int>(std::floor(centre + FIT_BAND)));
        bool hit = false;
        for (int v = lo; v <= hi; ++v) {
            if (!edge_at(u, v)) continue;
            const double d = v - centre;
            squares += d * d;
            ++n;
            hit = hit || std::abs(d) <= 1.0;
        }
        covered += hit;
    }
    const double coverage = static_cast<double>(covered) / (u1 - u0 + 1);
    if (n == 0 || coverage < STRAIGHT_COVERAGE || std::sqrt(squares / static_cast<double>(n)) > STRAIGHT_RMS)
        return NOT_STRAIGHT;
    const double degrees = std::atan(slope) * 180.0 / std::numbers::pi;
    // Near-horizontal: y growing with x is a clockwise turn. Near-vertical: x shrinking as y
    // grows is a clockwise turn.
    return horizontal ? degrees : -degrees;
}

struct SkewRun {
    std::optional<double> angle;
    cv::Mat visualization;
    ResultMap* map = nullptr;
};

void run_skew(const cv::Mat& image, const std::optional<cv::Rect>& crop, const SkewParams& p, SkewRun& run) {
    const int W = image.cols;
    const int H = image.rows;

    // Search area and zone.
    cv::Rect area(0, 0, W, H);
    cv::Rect inner;  // with a crop: lines whose midpoint lies strictly inside are out of the zone
    int bx = 0;
    int by = 0;
    if (crop) {
        const int reach_x = std::max(50, static_cast<int>(trunc_int(W * p.margin_percent)));
        const int reach_y = std::max(50, static_cast<int>(trunc_int(H * p.margin_percent)));
        const int x0 = std::max(0, crop->x - reach_x);
        const int y0 = std::max(0, crop->y - reach_y);
        const int x1 = std::min(W, crop->x + crop->width + reach_x);
        const int y1 = std::min(H, crop->y + crop->height + reach_y);
        area = cv::Rect(x0, y0, x1 - x0, y1 - y0);
        // A frame edge tilted by up to max_angle inside a crop drawn around the frame (as auto-crop
        // draws it around a tilted picture) has its midpoint up to half the crop's extent times
        // the tangent inside the crop: the inset leaves such edges in the zone.
        const double slope = std::tan(std::clamp(p.max_angle, 0.0, 45.0) * std::numbers::pi / 180.0);
        const int inset_x = std::max(10, static_cast<int>(std::ceil(crop->height / 2.0 * slope)) + 2);
        const int inset_y = std::max(10, static_cast<int>(std::ceil(crop->width / 2.0 * slope)) + 2);
        inner = cv::Rect(crop->x + inset_x - x0, crop->y + inset_y - y0, crop->width - 2 * inset_x,
                         crop->height - 2 * inset_y);
    } else {
        bx = static_cast<int>(trunc_int(W * p.border_percent));
        by = static_cast<int>(trunc_int(H * p.border_percent));
    }
    if (area.width < 50 || area.height < 50) {
        if (run.map) *run.map = {{"error", "ROI too small"}};
        return;
    }
    const auto in_zone = [&](double mx, double my) {
        if (crop)
            return !(mx > inner.x && mx < inner.x + inner.width && my > inner.y && my < inner.y + inner.height);
        return mx < bx || mx > W - bx || my < by || my > H - by;
    };

    const cv::Mat roi = image(area);
    cv::Mat grey;
    if (roi.channels() == 1)
        grey = roi;
    else
        cv::cvtColor(roi, grey, cv::COLOR_BGR2GRAY);
    cv::Mat edges;
    cv::Canny(grey, edges, p.canny_lower, p.canny_upper, 3);
    const int shorter = std::min(area.width, area.height);
    const int min_len = p.min_line_length.value_or(std::max(80, shorter / 6));
    const int max_gap = p.max_line_gap.value_or(std::max(10, shorter / 40));
    std::vector<cv::Vec4i> lines;
    cv::HoughLinesP(edges, lines, 1, HOUGH_ANGLE_STEP * std::numbers::pi / 180.0, p.hough_threshold, min_len,
                    max_gap);
    if (lines.empty()) {
        if (run.map) {
            *run.map = {{"error", "No lines detected"}, {"total_lines", 0}};
            run.visualization = _bgr_canvas(edges);
        }
        return;
    }

    std::vector<double> tilts;
    tilts.reserve(lines.size());
    for (const auto& l : lines) tilts.push_back(measure_tilt(edges, l));
    const SkewLineSelection sel = _select_skew_lines(lines, in_zone, p.max_angle, p.use_outermost_only, tilts);
    run.angle = sel.angle;
    if (!run.map) return;

    cv::Mat vis = _bgr_canvas(roi);
    const cv::Scalar cyan(255, 255, 0);
    if (crop) {
        cv::rectangle(vis, inner.tl(), inner.br(), cyan, 1);
    } else {
        cv::line(vis, cv::Point(bx, 0), cv::Point(bx, H), cyan, 1);
        cv::line(vis, cv::Point(W - bx, 0), cv::Point(W - bx, H), cyan, 1);
        cv::line(vis, cv::Point(0, by), cv::Point(W, by), cyan, 1);
        cv::line(vis, cv::Point(0, H - by), cv::Point(W, H - by), cyan, 1);
    }
    for (const auto& l : sel.rejected) cv::line(vis, {l[0], l[1]}, {l[2], l[3]}, cv::Scalar(0, 0, 255), 1);
    for (const auto& l : sel.accepted) {
        const int thickness = std::max(2, std::min(4, static_cast<int>(trunc_int(segment_length(l) / 50.0))));
        cv::line(vis, {l[0], l[1]}, {l[2], l[3]}, cv::Scalar(0, 255, 0), thickness);
    }
    run.visualization = vis;

    auto& m = *run.map;
    if (!sel.angle) {
        m = {{"error", "No lines within angle threshold"},
             {"total_lines", lines.size()},
             {"rejected_lines", sel.rejected.size()},
             {"min_line_length", min_len},
             {"max_line_gap", max_gap}};
        return;
    }
    m = ResultMap::object();
    m["total_lines"] = lines.size();
    m["accepted_lines"] = sel.accepted.size();
    m["rejected_lines"] = sel.rejected.size();
    m["horizontal_candidates"] = sel.horizontal_candidates;
    m["vertical_candidates"] = sel.vertical_candidates;
    m["outermost_count"] = sel.outermost_count;
    m["outliers_removed"] = sel.outliers_removed;
    m["angle_mean"] = sel.angle_mean;
    m["angle_std"] = sel.angle_std;
    m["angle_min"] = sel.angle_min;
    m["angle_max"] = sel.angle_max;
    m["weighted_angle"] = sel.weighted_angle;
    m["min_line_length"] = min_len;
    m["max_line_gap"] = max_gap;
    m["use_outermost_only"] = p.use_outermost_only;
}

// Runs the detector, turning any error raised on the way into no value and a warning.
void run_guarded(const ImageBuffer& image, const std::optional<cv::Rect>& crop, const SkewParams& params,
                 SkewRun& run) {
    try {
        run_skew(image, crop, params, run);
    } catch (const std::exception& e) {
        get_logger("utils.image_utils").warning("Error during skew detection: {}", e.what());
        run.angle.reset();
        run.visualization = cv::Mat();
        if (run.map) *run.map = {{"error", e.what()}};
    }
}

}  // namespace

SkewLineSelection _select_skew_lines(const std::vector<cv::Vec4i>& segments,
                                     const std::function<bool(double, double)>& in_zone, double max_angle,
                                     bool use_outermost_only, const std::vector<double>& tilts) {
    SkewLineSelection out;
    std::vector<Segment> horizontal;
    std::vector<Segment> vertical;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& line = segments[i];
        const bool measured = i < tilts.size();
        const Segment s = make_segment(line, measured ? std::optional<double>(tilts[i]) : std::nullopt);
        if (s.length < 10.0) continue;  // too short to measure: neither accepted nor rejected
        // A tilt measured on the edge pixels carries a few hundredths of a degree of error: an
        // edge tilted by exactly the limit may measure just beyond it and still counts.
        const double limit = measured ? max_angle + MEASURED_TILT_SLACK : max_angle;
        if (!std::isnan(s.tilt) && in_zone(s.mid_x, s.mid_y) && std::abs(s.tilt) <= limit)
            (s.horizontal ? horizontal : vertical).push_back(s);
        else
            out.rejected.push_back(end_points(s));
    }
    out.horizontal_candidates = static_cast<int>(horizontal.size());
    out.vertical_candidates = static_cast<int>(vertical.size());

    std::vector<Segment> accepted;
    if (use_outermost_only) {
        // Topmost and bottommost horizontal, leftmost and rightmost vertical (ties keep order).
        std::stable_sort(horizontal.begin(), horizontal.end(),
                         [](const Segment& a, const Segment& b) { return a.mid_y < b.mid_y; });
        std::stable_sort(vertical.begin(), vertical.end(),
                         [](const Segment& a, const Segment& b) { return a.mid_x < b.mid_x; });
        for (const auto* group : {&horizontal, &vertical}) {
            if (group->empty()) continue;
            accepted.push_back(group->front());
            if (group->size() > 1) accepted.push_back(group->back());
            for (std::size_t i = 1; i + 1 < group->size(); ++i) out.rejected.push_back(end_points((*group)[i]));
        }
        out.outermost_count = static_cast<int>(accepted.size());
        if (accepted.size() >= 3) {
            std::vector<double> tilts;
            for (const auto& s : accepted) tilts.push_back(s.tilt);
            const double med = median(tilts);
            std::vector<Segment> agree;
            std::vector<Segment> disagree;
            for (const auto& s : accepted) (std::abs(s.tilt - med) <= AGREEMENT ? agree : disagree).push_back(s);
            if (agree.size() >= 3) {
                accepted = std::move(agree);
                out.outliers_removed = static_cast<int>(disagree.size());
                for (const auto& s : disagree) out.rejected.push_back(end_points(s));
            }
        }
    } else {
        accepted = horizontal;
        accepted.insert(accepted.end(), vertical.begin(), vertical.end());
    }
    for (const auto& s : accepted) out.accepted.push_back(end_points(s));
    if (accepted.empty()) return out;

    double weighted_sum = 0.0;
    double length_sum = 0.0;
    double sum = 0.0;
    out.angle_min = accepted.front().tilt;
    out.angle_max = accepted.front().tilt;
    for (const auto& s : accepted) {
        weighted_sum += s.tilt * s.length;
        length_sum += s.length;
        sum += s.tilt;
        out.angle_min = std::min(out.angle_min, s.tilt);
        out.angle_max = std::max(out.angle_max, s.tilt);
    }
    const double n = static_cast<double>(accepted.size());
    out.angle_mean = sum / n;
    double sq = 0.0;
    for (const auto& s : accepted) sq += (s.tilt - out.angle_mean) * (s.tilt - out.angle_mean);
    out.angle_std = accepted.size() > 1 ? std::sqrt(sq / n) : 0.0;
    out.weighted_angle = weighted_sum / length_sum;
    out.angle = std::abs(out.weighted_angle) < 0.05 ? 0.0 : py_round(out.weighted_angle, 2);
    return out;
}

std::optional<double> detect_skew_angle(const ImageBuffer& image, const std::optional<cv::Rect>& crop_rect,
                                        const SkewParams& params) {
    SkewRun run;
    run_guarded(image, crop_rect, params, run);
    return run.angle;
}

DetectorDiagnosis<double> detect_skew_angle(const ImageBuffer& image, const std::optional<cv::Rect>& crop_rect,
                                            const SkewParams& params, DiagnosticTag) {
    DetectorDiagnosis<double> result;
    result.map = ResultMap::object();
    SkewRun run;
    run.map = &result.map;
    run_guarded(image, crop_rect, params, run);
    result.result = run.angle;
    result.visualization = run.visualization;
    return result;
}

}  // namespace framory
