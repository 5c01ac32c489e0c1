/*
 * Finds the picture inside a border of roughly one colour and returns the rectangle to crop to.
 * Samples from the corners and edges give the border colour, pixels far from it form a content
 * mask, and the bounding box of the mask's largest contour is reduced by a margin and a
 * percentage. Both public overloads run the same detector; the diagnostic one also passes a map
 * that collects the intermediate values, from which the visualization is then drawn. A run that
 * finds nothing stops early, so its map holds just the values reached by then.
 */
#include "utils/border_crop.h"

#include "core/logging_config.h"
#include "core/pyformat.h"
#include "core/pymath.h"
#include "utils/overlay_drawing.h"
#include "utils/sample_counts.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace framory {
namespace {

// Appends the region's pixels to out, so calls for several regions build up one sample list. The
// region is clipped to the image first, and one that falls outside adds nothing. Rows are read as
// three 8-bit channels, which run_border_crop checks beforehand.
void collect_pixels(const cv::Mat& image, const cv::Rect& region, std::vector<cv::Vec3b>& out) {
    const cv::Rect r = region & cv::Rect(0, 0, image.cols, image.rows);
    if (r.width <= 0 || r.height <= 0) return;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const auto* row = image.ptr<cv::Vec3b>(y);
        out.insert(out.end(), row + r.x, row + r.x + r.width);
    }
}

ResultMap points_value(const std::vector<cv::Point>& contour) {
    ResultMap points = ResultMap::array();
    for (const auto& p : contour) points.push_back(ResultMap::array({p.x, p.y}));
    return points;
}

// Reverses points_value. Entries that are not a pair of numbers are skipped, and a value that is
// not an array gives an empty contour.
std::vector<cv::Point> points_from_value(const ResultMap& value) {
    std::vector<cv::Point> points;
    if (!value.is_array()) return points;
    for (const auto& p : value)
        if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number())
            points.emplace_back(p[0].get<int>(), p[1].get<int>());
    return points;
}

// Least share of the perimeter samples that must lie within the colour threshold of the border
// colour for the capture to have a border at all.
constexpr double MIN_BORDER_SHARE = 0.5;

// Common exit for a run without a result: logs the reason, stores it under "error" when a map is
// kept, and returns the empty optional for the caller to pass on.
std::optional<cv::Rect> fail(ResultMap* map, const std::string& error) {
    get_logger("utils.image_utils").debug("Border crop: {}", error);
    if (map) (*map)["error"] = error;
    return std::nullopt;
}

// The detector itself; `map` (when given) receives every intermediate value in order.
std::optional<cv::Rect> run_border_crop(const cv::Mat& image, const BorderCropParams& p, ResultMap* map) {
    // A wrong pixel type is a caller's error and throws, while an image in which no border can be
    // found ends through fail.
    if (image.type() != CV_8UC3)
        throw std::invalid_argument("Border crop detection needs a three-channel 8-bit image");
    const int W = image.cols;
    const int H = image.rows;
    const int sw = p.perimeter_sample_width;
    // The inputs are recorded before the first check that can fail, so a failed run still shows
    // what it was given.
    if (map) {
        auto& m = *map;
        m["image_size"] = ResultMap::array({W, H});
        m["perimeter_sample_width"] = sw;
        m["color_threshold"] = p.color_threshold;
        m["margin"] = p.margin;
        m["shrink_percent"] = p.shrink_percent;
        m["min_contour_area_pct"] = p.min_contour_area_pct;
        m["method"] = "color";
    }
    if (H < 2 * sw || W < 2 * sw) return fail(map, "Image too small for border detection");

    // Corner squares and the edge strips between them.
    const int c = std::max(0, std::min({3 * sw, W / 4, H / 4}));
    // With a sample width of 20, a 1000 x 800 image gets corner squares of 60 and strips 10 deep.
    // The quarter limits on the corner side keep the squares apart in small images: at 100 x 100
    // the side is 25, not 60.
    const int e = std::max(3, floor_div(sw, 2));
    const std::array<cv::Rect, 4> corners{cv::Rect(0, 0, c, c), cv::Rect(W - c, 0, c, c), cv::Rect(0, H - c, c, c),
                                          cv::Rect(W - c, H - c, c, c)};
    // The strips start where the corner squares end, so no pixel is sampled both as corner and as
    // edge.
    const std::array<cv::Rect, 4> edges{cv::Rect(c, 0, W - 2 * c, e), cv::Rect(c, H - e, W - 2 * c, e),
                                        cv::Rect(0, c, e, H - 2 * c), cv::Rect(W - e, c, e, H - 2 * c)};
    if (map) {
        ResultMap regions = ResultMap::array();
        for (const auto& r : corners) regions.push_back(rect_to_result_value(r));
        for (const auto& r : edges) regions.push_back(rect_to_result_value(r));
        (*map)["sample_regions"] = std::move(regions);
    }
    std::vector<cv::Vec3b> corner_px;
    for (const auto& r : corners) collect_pixels(image, r, corner_px);
    // Happens when the corner side comes out as 0, as for a sample width of 0 or an image less
    // than 4 pixels wide or high.
    if (corner_px.empty()) return fail(map, "Could not gather corner samples");
    std::vector<cv::Vec3b> edge_px;
    for (const auto& r : edges) collect_pixels(image, r, edge_px);

    // Corner outlier test on intensity (mean of the three channels), inclusive bounds.
    std::vector<double> intensity(corner_px.size());
    std::transform(corner_px.begin(), corner_px.end(), intensity.begin(),
                   [](const cv::Vec3b& px) { return (px[0] + px[1] + px[2]) / 3.0; });
    // Sorted as a copy, because intensity must stay index for index in step with corner_px for the
    // filter below.
    std::vector<double> sorted = intensity;
    std::sort(sorted.begin(), sorted.end());
    const double q1 = percentile_sorted(sorted, 25.0);
    const double q3 = percentile_sorted(sorted, 75.0);
    const double iqr = q3 - q1;
    // Quartiles of 200 and 210 keep intensities from 195 to 215. In evenly coloured corners both
    // quartiles can be the same value; the bounds then shrink to that one value, and it passes
    // only because they are inclusive.
    const double low = q1 - 0.5 * iqr;
    const double high = q3 + 0.5 * iqr;
    std::vector<cv::Vec3b> kept;
    kept.reserve(corner_px.size());
    for (std::size_t i = 0; i < corner_px.size(); ++i)
        if (intensity[i] >= low && intensity[i] <= high) kept.push_back(corner_px[i]);
    // Counted before the fallback below can refill kept, so the map reports what the filter itself
    // left.
    const std::size_t survivors = kept.size();
    const bool too_aggressive = static_cast<double>(survivors) < 0.3 * static_cast<double>(corner_px.size());
    const std::string rejection = too_aggressive
                                      ? std::string("disabled (too aggressive)")
                                      : fmt::format("kept {}/{}", survivors, corner_px.size());
    if (too_aggressive) kept = corner_px;

    // Border colour: per-channel median of the kept corners (three times over) and the edges.
    std::array<std::vector<std::int64_t>, 3> counts;
    // One bin per 8-bit value lets a weight be added as a count instead of storing samples three
    // times. In the 1000 x 800 example, 14400 corner pixels weigh 43200 against 31200 edge pixels,
    // so if all corners are kept and share one colour, that colour is the median whatever the
    // edges hold.
    for (auto& channel : counts) channel.assign(256, 0);
    for (const auto& px : kept)
        for (int ch = 0; ch < 3; ++ch) counts[ch][px[ch]] += 3;
    for (const auto& px : edge_px)
        for (int ch = 0; ch < 3; ++ch) counts[ch][px[ch]] += 1;
    const std::array<SampleCounts, 3> samples{SampleCounts(std::move(counts[0])), SampleCounts(std::move(counts[1])),
                                              SampleCounts(std::move(counts[2]))};
    const std::array<double, 3> border{samples[0].median(), samples[1].median(), samples[2].median()};
    // Whole numbers for the report only; the distances below use the untruncated medians.
    const std::array<std::int64_t, 3> border_int{trunc_int(border[0]), trunc_int(border[1]), trunc_int(border[2])};
    if (map) {
        auto& m = *map;
        m["corner_sample_count"] = corner_px.size();
        m["filtered_sample_count"] = survivors;
        m["outlier_bounds"] = ResultMap::array({low, high});
        m["outlier_rejection"] = rejection;
        m["perimeter_sample_count"] = samples[0].size();
        m["border_color_bgr"] = ResultMap::array({border_int[0], border_int[1], border_int[2]});
        m["border_color_rgb"] = ResultMap::array({border_int[2], border_int[1], border_int[0]});
    }

    // Distance of every pixel from the border colour (single precision) and the content mask.
    const std::array<float, 3> bf{static_cast<float>(border[0]), static_cast<float>(border[1]),
                                  static_cast<float>(border[2])};
    const float threshold = static_cast<float>(p.color_threshold);
    // Straight-line distance in blue, green and red: a border of (200, 210, 220) and a pixel of
    // (197, 206, 220) are 5 apart.
    const auto distance_of = [&bf](const cv::Vec3b& px) {
        const float db = static_cast<float>(px[0]) - bf[0];
        const float dg = static_cast<float>(px[1]) - bf[1];
        const float dr = static_cast<float>(px[2]) - bf[2];
        return std::sqrt(db * db + dg * dg + dr * dr);
    };
    // Inclusive here, while the mask below marks distances strictly above the threshold, so a
    // pixel is either border or content by the same rule in both places.
    const auto near_border = [&](const cv::Vec3b& px) { return distance_of(px) <= threshold; };
    // A picture that runs to the capture's edges (framed tight, or no mount at all) has no border:
    // the median of its edges is just some colour of the picture, and the "content" around it would
    // be a random part of the picture. The border must take most of the samples its colour is the
    // median of (the kept corners counted three times, as there).
    const auto on_border = 3 * std::count_if(kept.begin(), kept.end(), near_border) +
                           std::count_if(edge_px.begin(), edge_px.end(), near_border);
    // Exactly half is enough. With the 74400 weighted samples of the example, at least 37200 must
    // be near the border colour.
    if (static_cast<double>(on_border) < MIN_BORDER_SHARE * static_cast<double>(3 * kept.size() + edge_px.size()))
        return fail(map, "No border of one colour around the picture");
    // The detection goes on with the mask alone; the distances are kept for the statistics in the
    // map.
    cv::Mat distance(H, W, CV_32F);
    cv::Mat mask(H, W, CV_8U);
    for (int y = 0; y < H; ++y) {
        const auto* src = image.ptr<cv::Vec3b>(y);
        auto* dist = distance.ptr<float>(y);
        auto* mrow = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < W; ++x) {
            const float d = distance_of(src[x]);
            dist[x] = d;
            mrow[x] = d > threshold ? 255 : 0;
        }
    }
    if (map) {
        double dmin = 0.0;
        double dmax = 0.0;
        cv::minMaxLoc(distance, &dmin, &dmax);
        cv::Scalar mean;
        cv::Scalar stddev;
        cv::meanStdDev(distance, mean, stddev);
        auto& m = *map;
        m["distance_min"] = dmin;
        m["distance_max"] = dmax;
        m["distance_mean"] = mean[0];
        m["distance_std"] = stddev[0];
        m["content_mask"] = image_to_result_value(mask);
    }

    std::vector<std::vector<cv::Point>> contours;
    // Only outermost outlines are taken, so border-coloured patches enclosed by the picture do not
    // become contours of their own.
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (map) (*map)["contour_count"] = contours.size();
    if (contours.empty()) return fail(map, "No contours found after thresholding");

    // A share of the whole image: 5 percent of 1000 x 800 is 40000. Multiplying as double avoids
    // integer overflow on large images.
    const double min_area = static_cast<double>(H) * W * p.min_contour_area_pct / 100.0;
    // The area is that of the polygon through the outline's pixel centres, slightly less than the
    // pixel count: a solid 100 x 50 block gives 99 * 49 = 4851, and a line one pixel wide gives 0.
    std::vector<double> areas(contours.size());
    std::transform(contours.begin(), contours.end(), areas.begin(),
                   [](const auto& contour) { return cv::contourArea(contour); });
    std::vector<std::size_t> order(contours.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Indices are sorted so that areas and contours stay aligned. The stable sort leaves equal
    // areas in the order they were found, which fixes the choice on a tie.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
    const std::size_t best = order.front();
    if (map) {
        auto& m = *map;
        m["min_area_threshold"] = min_area;
        ResultMap top = ResultMap::array();
        for (std::size_t i = 0; i < std::min<std::size_t>(10, order.size()); ++i) top.push_back(areas[order[i]]);
        m["contour_areas"] = std::move(top);
        ResultMap all = ResultMap::array();
        for (const auto& contour : contours) all.push_back(points_value(contour));
        m["all_contours"] = std::move(all);
    }
    // The area must exceed the minimum, so with a minimum of 0 a contour without area is still
    // refused.
    if (!(areas[best] > min_area))
        return fail(map, "No contours larger than " + format_fixed(min_area, 0) + " px\u00b2 (min threshold)");

    const cv::Rect raw = cv::boundingRect(contours[best]);
    // x2 and y2 are the last column and row inside the box, hence the -1 here and the +1 when the
    // width and height are rebuilt.
    const int x2 = raw.x + raw.width - 1;
    const int y2 = raw.y + raw.height - 1;
    const int m = p.margin;
    // A box from x = 50 with width 900 and a margin of 5 becomes 55 to 944, width 890. If the
    // margin is too large for the box, the limits stop the sides from crossing: x = 10, width 4
    // and margin 5 give left = right = 13, one column.
    const int left = std::min(raw.x + m, x2);
    const int top = std::min(raw.y + m, y2);
    const int right = std::max(x2 - m, left);
    const int bottom = std::max(y2 - m, top);
    const cv::Rect after_margin(left, top, right - left + 1, bottom - top + 1);

    cv::Rect crop = after_margin;
    const int s = p.shrink_percent;
    if (s > 0) {
        // The percentage is the total taken from each dimension, so half of it goes to either
        // side, hence 200. For x = 55, width 890 and 2 percent, dx is 8.9: x becomes 64 and the
        // width 872.
        const double dx = after_margin.width * static_cast<double>(s) / 200.0;
        const double dy = after_margin.height * static_cast<double>(s) / 200.0;
        int x = static_cast<int>(round_half_even_int(after_margin.x + dx));
        int y = static_cast<int>(round_half_even_int(after_margin.y + dy));
        int w = std::max(1, static_cast<int>(round_half_even_int(after_margin.width - 2 * dx)));
        int h = std::max(1, static_cast<int>(round_half_even_int(after_margin.height - 2 * dy)));
        // Position first, then size: the size limits use the clamped x and y. Rounding position
        // and size separately could otherwise carry the far edge past the image.
        x = std::clamp(x, 0, std::max(0, W - 1));
        y = std::clamp(y, 0, std::max(0, H - 1));
        w = std::clamp(w, 1, std::max(1, W - x));
        h = std::clamp(h, 1, std::max(1, H - y));
        crop = cv::Rect(x, y, w, h);
    }
    if (map) {
        auto& mp = *map;
        mp["largest_contour"] = points_value(contours[best]);
        mp["largest_contour_area"] = areas[best];
        mp["bounding_box_raw"] = rect_to_result_value(raw);
        mp["margin_applied"] = m;
        mp["bounding_box_after_margin"] = rect_to_result_value(after_margin);
        // Zero and negative percentages skip the shrink step and are therefore reported as 0.
        mp["shrink_applied"] = s > 0 ? s : 0;
        mp["bounding_box_final"] = rect_to_result_value(crop);
    }
    return crop;
}

// Needs an array of at least three numbers; the caller checks the size first.
cv::Scalar bgr(const ResultMap& value) {
    return cv::Scalar(value[0].get<double>(), value[1].get<double>(), value[2].get<double>());
}

}  // namespace

// Without a map the detector skips the statistics and the copies of mask and contours, but takes
// the same decisions.
std::optional<cv::Rect> detect_border_crop(const ImageBuffer& image, const BorderCropParams& params) {
    return run_border_crop(image, params, nullptr);
}

DetectorDiagnosis<cv::Rect> detect_border_crop(const ImageBuffer& image, const BorderCropParams& params,
                                               DiagnosticTag) {
    DetectorDiagnosis<cv::Rect> run;
    run.map = ResultMap::object();
    run.result = run_border_crop(image, params, &run.map);
    // Drawn after the run because it reads the filled map. It is drawn for a failed run too, with
    // the layers whose values were recorded.
    run.visualization = _create_autocrop_visualization(image, run.map, run.result);
    return run;
}

// Paints the recorded steps over a copy of the image in the order they were computed, so later
// layers cover earlier ones. A layer whose key is absent from the map is left out.
cv::Mat _create_autocrop_visualization(const ImageBuffer& image, const ResultMap& map,
                                       const std::optional<cv::Rect>& crop) {
    cv::Mat vis = image.clone();
    const cv::Rect bounds(0, 0, vis.cols, vis.rows);

    if (const auto it = map.find("sample_regions"); it != map.end() && it->is_array()) {
        cv::Mat overlay = cv::Mat::zeros(vis.size(), vis.type());
        for (const auto& value : *it) {
            const auto region = rect_from_result_value(value);
            if (!region) continue;
            const cv::Rect r = *region & bounds;
            if (r.width > 0 && r.height > 0) overlay(r).setTo(cv::Scalar(255, 100, 0));
        }
        // The overlay is black outside the sample regions and adds nothing there. Inside, a grey
        // of (100, 100, 100) becomes (151, 120, 100), a blue tint.
        cv::addWeighted(vis, 1.0, overlay, 0.2, 0.0, vis);
    }

    if (const auto it = map.find("content_mask"); it != map.end()) {
        const cv::Mat mask = image_from_result_value(*it);
        // The mask must match the image in size to select pixels of the overlay, so any other is
        // ignored.
        if (mask.size() == vis.size() && mask.channels() == 1) {
            // Dark red stands for border, and green replaces it where the mask is set. After
            // blending, a grey of 100 turns into (70, 124, 70) in content and (70, 70, 100) in the
            // border.
            cv::Mat overlay(vis.size(), vis.type(), cv::Scalar(0, 0, 100));
            overlay.setTo(cv::Scalar(0, 180, 0), mask);
            cv::addWeighted(vis, 0.7, overlay, 0.3, 0.0, vis);
        }
    }

    if (const auto it = map.find("all_contours"); it != map.end() && it->is_array()) {
        std::vector<std::vector<cv::Point>> contours;
        for (const auto& value : *it) contours.push_back(points_from_value(value));
        cv::drawContours(vis, contours, -1, cv::Scalar(128, 128, 128), 1);
    }
    if (const auto it = map.find("largest_contour"); it != map.end()) {
        // Drawn again over its thin grey outline, in cyan and thicker, to show which contour was
        // chosen.
        const std::vector<std::vector<cv::Point>> chosen{points_from_value(*it)};
        cv::drawContours(vis, chosen, -1, cv::Scalar(255, 255, 0), 2);
    }

    if (const auto it = map.find("bounding_box_raw"); it != map.end()) {
        // This is the box before margin and shrink, so the gap between it and the final crop shows
        // what those two steps removed.
        if (const auto raw = rect_from_result_value(*it)) _draw_raw_box(vis, *raw, cv::Scalar(0, 200, 255));
    }

    // The length of 20 is limited to a quarter of the shorter side, so a crop 40 pixels wide and
    // at least as high gets 10.
    if (crop) _draw_detected_crop(vis, *crop, std::min({20, crop->width / 4, crop->height / 4}), 3);

    if (const auto it = map.find("border_color_bgr"); it != map.end() && it->is_array() && it->size() == 3) {
        // A swatch of the detected border colour. The white outline keeps it visible where it lies
        // on a border of that same colour. It also appears when the run failed after the colour
        // was measured.
        cv::rectangle(vis, cv::Point(10, 10), cv::Point(40, 40), bgr(*it), cv::FILLED);
        cv::rectangle(vis, cv::Point(10, 10), cv::Point(40, 40), cv::Scalar(255, 255, 255), 1);
    }
    return vis;
}

}  // namespace framory
