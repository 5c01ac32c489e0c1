/*
 * Lets the user tune automatic crop detection and see why it chose its crop, with one set of
 * controls for negatives (edge detection) and another for slides (border colour). Slider values go
 * into a worker made by create_worker; its queued result is stored as a crop and a map of
 * statistics, from which the overlay picture and the text lines are built, and update_display then
 * shows both. The statistics are loosely typed, so small lookup helpers treat missing or mistyped
 * entries as absent. Apply emits the stored crop and closes the dialog.
 */
#include "dialogs/auto_crop_diagnostic_dialog.h"

#include "ui_widgets/resettable_slider.h"
#include "utils/detector_diagnosis.h"
#include "utils/overlay_drawing.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace framory {

namespace {

// The order matters: the overlay takes the first two as vertical boundaries and the others as
// horizontal ones.
const std::array<const char*, 4> SIDES{"left", "right", "top", "bottom"};

// A missing key, a non-numeric value or a map that is not an object all read as 0, so a caller
// that must tell "absent" from a real zero has to use entry() instead.
double number(const ResultMap& map, const char* key) {
    if (!map.is_object()) return 0.0;
    const auto it = map.find(key);
    return it != map.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Gives a pointer into the map, valid only while the map is unchanged, or nullptr when the key is
// missing or its value is null. Callers can therefore test presence and reach the value in one if
// statement.
const ResultMap* entry(const ResultMap& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it != map.end() && !it->is_null() ? &*it : nullptr;
}

bool not_empty(const ResultMap* value) { return value && !value->empty(); }

// fromStdString reads UTF-8, which the "×", "²" and "≈" in the statistics texts depend on.
QString q(const std::string& text) { return QString::fromStdString(text); }

std::string with_thousands(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    // Works from the right so that the positions still to come do not shift: 1234567 becomes
    // 1234,567 and then 1,234,567.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return n < 0 ? "-" + digits : digits;
}

// Picks the ratio with the smallest absolute difference, so some label is always returned, however
// far off: 1.45 is 0.05 from 1.5 and 0.117 from 1.333 and gives "3:2". On an exact tie the earlier
// entry stays.
const char* aspect_label(double aspect) {
    static const std::array<std::pair<double, const char*>, 5> ratios{
        {{1.0, "1:1"}, {1.5, "3:2"}, {1.333, "4:3"}, {0.667, "2:3"}, {0.75, "3:4"}}};
    const auto* best = &ratios[0];
    for (const auto& r : ratios)
        if (std::abs(aspect - r.first) < std::abs(aspect - best->first)) best = &r;
    return best->second;
}

// OpenCV images here hold blue first, so the colours are written as red, green, blue and swapped
// in this one place.
cv::Scalar rgb(int r, int g, int b) { return cv::Scalar(b, g, r); }

// The image keeps its full weight and the layer is added on top, so black parts of a layer change
// nothing. A layer value of 180 at weight 0.3 raises that channel by 54, and OpenCV saturates the
// sum at the type's maximum.
void blend_layer(cv::Mat& image, const cv::Mat& layer, double weight) {
    cv::addWeighted(image, 1.0, layer, weight, 0.0, image);
}

// Entries that are not a pair of numbers are skipped, and a value that is not an array gives an
// empty list, so callers must be ready for a contour without points.
std::vector<cv::Point> points(const ResultMap& value) {
    std::vector<cv::Point> out;
    if (!value.is_array()) return out;
    for (const auto& p : value)
        if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number())
            out.emplace_back(p[0].get<int>(), p[1].get<int>());
    return out;
}

// These four turn a slider's integer position into the text beside it. hundredths is for sliders
// that stand for fractions: position 35 shows as "0.35".
QString plain(int n) { return QString::number(n); }
QString pixels(int n) { return QStringLiteral("%1 px").arg(n); }
QString percent(int n) { return QStringLiteral("%1%").arg(n); }
QString hundredths(int n) { return q(fmt::format("{:.2f}", n / 100.0)); }

}  // namespace

// Builds the rich-text lines that update_display joins with line breaks. Sections whose data is
// missing are left out, except that the candidate counts for negatives and the contour count for
// slides are always given, with zeros if need be. The raw box closes the list for both kinds.
QStringList autocrop_statistics_lines(const ResultMap& stats, bool is_negative) {
    QStringList lines;
    if (is_negative) {
        if (const ResultMap* excl = entry(stats, "sprocket_exclusions"); not_empty(excl)) {
            std::vector<std::string> parts;
            for (const char* side : {"top", "bottom", "left", "right"}) {
                // A depth of 0 means nothing was excluded on that side; if no side remains, the
                // whole line is dropped.
                const double depth = number(*excl, side);
                if (depth > 0) parts.push_back(fmt::format("{}={}px", side, static_cast<long long>(depth)));
            }
            if (!parts.empty()) lines << q("<b>Sprocket excl:</b> " + fmt::format("{}", fmt::join(parts, ", ")));
        }
        if (const ResultMap* base = entry(stats, "film_base"); not_empty(base))
            lines << q(fmt::format("<b>Film base:</b> median={:.0f}, std={:.1f}", number(*base, "median"),
                                   number(*base, "std")));
        const ResultMap* candidates = entry(stats, "boundary_candidates");
        std::vector<std::string> counts;
        for (const char* side : SIDES) {
            size_t count = 0;
            if (candidates && candidates->is_object())
                if (const ResultMap* list = entry(*candidates, side); list && list->is_array()) count = list->size();
            // The side's first letter serves as its label, giving for example "L:3 R:2 T:0 B:1".
            counts.push_back(fmt::format("{}:{}", static_cast<char>(std::toupper(side[0])), count));
        }
        lines << q("<b>Candidates:</b> " + fmt::format("{}", fmt::join(counts, " ")));
        if (const ResultMap* refined = entry(stats, "refined_boundaries"); refined && refined->is_object()) {
            std::vector<std::string> names;
            for (const char* side : SIDES)
                if (const ResultMap* flag = entry(*refined, side); flag && flag->is_boolean() && flag->get<bool>())
                    names.emplace_back(side);
            if (!names.empty()) lines << q("<b>Refined:</b> " + fmt::format("{}", fmt::join(names, ", ")));
        }
        if (const ResultMap* scores = entry(stats, "scores"); not_empty(scores))
            lines << q(fmt::format("<b>Score:</b> {:.2f} (asp={:.2f}, str={:.2f}, ctr={:.2f})", number(*scores, "total"),
                                   number(*scores, "aspect"), number(*scores, "strength"), number(*scores, "center")));
        // An aspect of 0 covers both a missing and an unusable value, and gets no line.
        if (const double aspect = number(stats, "detected_aspect"); aspect > 0)
            lines << q(fmt::format("<b>Aspect:</b> {:.3f} (≈{})", aspect, aspect_label(aspect)));
    } else {
        // The mean stands for the whole group: when it is present the line is written, with 0 for
        // a missing companion value.
        if (entry(stats, "distance_mean"))
            lines << q(fmt::format("<b>Distance:</b> min {:.1f}, max {:.1f}, mean {:.1f}, std {:.1f}",
                                   number(stats, "distance_min"), number(stats, "distance_max"),
                                   number(stats, "distance_mean"), number(stats, "distance_std")));
        const long long count = static_cast<long long>(number(stats, "contour_count"));
        std::string line = fmt::format("<b>Contours:</b> {} found", count);
        const ResultMap* areas = entry(stats, "contour_areas");
        // The first area is shown as the largest, so the line relies on the statistics listing
        // areas in descending order.
        if (count > 0 && areas && areas->is_array() && !areas->empty() && (*areas)[0].is_number())
            line += ", largest: " + with_thousands(static_cast<long long>((*areas)[0].get<double>())) + " px²";
        lines << q(line);
    }
    if (const ResultMap* raw = entry(stats, "bounding_box_raw"))
        if (const auto box = rect_from_result_value(*raw))
            lines << q(fmt::format("<b>Raw box:</b> ({}, {}) {}×{}", box->x, box->y, box->width, box->height));
    return lines;
}

// Draws the detector's findings over the image, broad tints first, then lines, and the final crop
// above them so that it stays visible. Coordinates in the statistics are used as pixels of this
// image without scaling. The two switches affect only the slide branch; the candidate and selected
// boundaries of a negative are drawn whenever the statistics hold them.
cv::Mat create_autocrop_overlay(const ImageBuffer& image, const ResultMap& stats, const std::optional<cv::Rect>& crop,
                                bool is_negative, bool show_mask_overlay, bool show_sample_regions) {
    cv::Mat vis = _bgr_canvas(image);
    const int W = vis.cols;
    const int H = vis.rows;
    if (is_negative) {
        if (const ResultMap* excl = entry(stats, "sprocket_exclusions"); not_empty(excl)) {
            const int top = static_cast<int>(number(*excl, "top"));
            const int bottom = static_cast<int>(number(*excl, "bottom"));
            const int left = static_cast<int>(number(*excl, "left"));
            const int right = static_cast<int>(number(*excl, "right"));
            if (top > 0 || bottom > 0 || left > 0 || right > 0) {
                // The strips are painted into one black layer and blended once, so corners where
                // two strips meet are not tinted twice.
                cv::Mat layer = cv::Mat::zeros(vis.size(), vis.type());
                const cv::Scalar red = rgb(180, 0, 0);
                const cv::Rect whole(0, 0, W, H);
                // Each strip is cut to the image, because OpenCV throws on a region that reaches
                // outside. With H 100 and bottom 120 the strip would start at -20; the
                // intersection leaves rows 0 to 99.
                if (top > 0) layer(cv::Rect(0, 0, W, top) & whole).setTo(red);
                if (bottom > 0) layer(cv::Rect(0, H - bottom, W, bottom) & whole).setTo(red);
                if (left > 0) layer(cv::Rect(0, 0, left, H) & whole).setTo(red);
                if (right > 0) layer(cv::Rect(W - right, 0, right, H) & whole).setTo(red);
                blend_layer(vis, layer, 0.3);
            }
        }
        if (const ResultMap* candidates = entry(stats, "boundary_candidates"); candidates && candidates->is_object()) {
            for (const char* side : SIDES) {
                const ResultMap* list = entry(*candidates, side);
                if (!list || !list->is_array()) continue;
                // This compares pointers, not text. It holds because side is itself taken from
                // SIDES; a name from elsewhere would need a string comparison.
                const bool vertical = side == SIDES[0] || side == SIDES[1];
                for (const auto& c : *list) {
                    const int pos = static_cast<int>(number(c, "pos"));
                    if (vertical) {
                        cv::line(vis, {pos, 0}, {pos, H}, rgb(0, 200, 0), 1);
                    } else {
                        cv::line(vis, {0, pos}, {W, pos}, rgb(0, 200, 0), 1);
                    }
                }
            }
        }
        // Drawn after the candidates and twice as thick, so a chosen boundary covers the thin
        // green line at the same position. Left and right are magenta, top and bottom yellow.
        if (const ResultMap* selected = entry(stats, "selected_boundaries"); selected && selected->is_object()) {
            for (const char* side : SIDES) {
                const ResultMap* s = entry(*selected, side);
                if (!s) continue;
                const int pos = static_cast<int>(number(*s, "pos"));
                if (side == SIDES[0] || side == SIDES[1]) {
                    cv::line(vis, {pos, 0}, {pos, H}, rgb(255, 0, 255), 2);
                } else {
                    cv::line(vis, {0, pos}, {W, pos}, rgb(255, 255, 0), 2);
                }
            }
        }
    } else {
        if (const ResultMap* regions = entry(stats, "sample_regions");
            show_sample_regions && regions && regions->is_array()) {
            cv::Mat layer = cv::Mat::zeros(vis.size(), vis.type());
            // Values that do not read as a rectangle are skipped, and the others are cut to the
            // image before painting. Overlapping regions get the same tint as single ones, since
            // the layer is blended only once.
            for (const auto& value : *regions)
                if (const auto r = rect_from_result_value(value))
                    layer(*r & cv::Rect(0, 0, W, H)).setTo(rgb(0, 100, 255));
            blend_layer(vis, layer, 0.2);
        }
        if (const ResultMap* mask_value = entry(stats, "content_mask"); show_mask_overlay && mask_value) {
            const cv::Mat mask = image_from_result_value(*mask_value);
            // Both setTo with a mask and addWeighted need matching sizes, so a mask of another
            // size or type is passed over instead of raising an OpenCV error.
            if (mask.size() == vis.size() && mask.type() == CV_8UC1) {
                // The layer starts red for border and turns green where the mask is exactly 255;
                // other mask values count as border.
                cv::Mat layer(vis.size(), vis.type(), rgb(100, 0, 0));
                layer.setTo(rgb(0, 180, 0), mask == 255);
                // Here the image gives up weight to the layer, unlike in blend_layer, because the
                // layer covers each pixel and would otherwise brighten the whole picture. A green
                // value of 200 on content becomes 140 + 54 = 194.
                cv::addWeighted(vis, 0.7, layer, 0.3, 0.0, vis);
            }
        }
        if (const ResultMap* contours = entry(stats, "all_contours"); contours && contours->is_array()) {
            std::vector<std::vector<cv::Point>> all;
            // Unreadable contours go in as empty point lists; the -1 below draws the whole list in
            // grey.
            for (const auto& c : *contours) all.push_back(points(c));
            cv::drawContours(vis, all, -1, rgb(128, 128, 128), 1);
        }
        if (const ResultMap* largest = entry(stats, "largest_contour")) {
            const std::vector<std::vector<cv::Point>> chosen{points(*largest)};
            // Goes over the grey outlines in a thicker line. The check is needed because points()
            // may give back nothing.
            if (!chosen[0].empty()) cv::drawContours(vis, chosen, -1, rgb(0, 255, 255), 2);
        }
    }
    // The corner passed on is the last pixel inside the box: x 10 and width 50 end at 59, not 60.
    if (const ResultMap* raw = entry(stats, "bounding_box_raw"))
        if (const auto box = rect_from_result_value(*raw))
            _draw_dashed_rect(vis, box->x, box->y, box->x + box->width - 1, box->y + box->height - 1,
                              rgb(255, 200, 0), 10, 1);
    if (crop) {
        const int x2 = crop->x + crop->width - 1;
        const int y2 = crop->y + crop->height - 1;
        cv::rectangle(vis, {crop->x, crop->y}, {x2, y2}, rgb(0, 255, 0), 2);
        // Corner marks are at most 20 pixels long and at most a quarter of either side, so they do
        // not meet on small crops: 100×60 gives min(20, 25, 15) = 15.
        const int size = std::min({20, crop->width / 4, crop->height / 4});
        _draw_corner_markers(vis, crop->x, crop->y, x2, y2, size, rgb(0, 255, 0), 3);
    }
    // A framed sample of the detected border colour in the top left corner, painted last so
    // nothing covers it. The stored values are already in blue, green, red order and go into the
    // scalar without rgb().
    if (!is_negative)
        if (const ResultMap* colour = entry(stats, "border_color_bgr"); colour && colour->is_array() && colour->size() == 3) {
            const cv::Scalar fill((*colour)[0].get<double>(), (*colour)[1].get<double>(), (*colour)[2].get<double>());
            cv::rectangle(vis, {10, 10}, {40, 40}, fill, cv::FILLED);
            cv::rectangle(vis, {10, 10}, {40, 40}, cv::Scalar(255, 255, 255), 1);
        }
    return vis;
}

// Starts from a result the caller already has: crop, picture and statistics are shown as given,
// and the picture is replaced only by a new detection or a toggled checkbox. Which widgets exist
// depends on is_negative, so code that touches them must follow the same branch or test the
// pointer.
AutoCropDiagnosticDialog::AutoCropDiagnosticDialog(const ImageBuffer& working_image,
                                                   const std::optional<cv::Rect>& initial_crop,
                                                   const cv::Mat& initial_vis, const ResultMap& initial_stats,
                                                   int initial_sensitivity, int initial_shrink, bool is_negative,
                                                   QWidget* parent)
    : TuningDialog(parent),
      working_image_(working_image),
      is_negative_(is_negative),
      detected_crop_(initial_crop),
      current_stats_(std::make_unique<ResultMap>(initial_stats)),
      current_vis_(initial_vis) {
    name_label_width_ = 100;
    value_label_width_ = 50;
    setWindowTitle(QStringLiteral("Auto-Crop Diagnostic - %1")
                       .arg(is_negative ? QStringLiteral("Edge Detection (Negatives)")
                                        : QStringLiteral("Color Detection (Slides)")));
    setMinimumSize(900, 550);
    resize(950, 600);

    auto* left = new QVBoxLayout;
    auto* method = new QLabel(QStringLiteral("<b>Method:</b> ") +
                              (is_negative ? QStringLiteral("Edge Detection") : QStringLiteral("Color Detection")));
    left->addWidget(method);

    auto group = [&](const QString& title) { return add_group(left, title); };

    if (is_negative) {
        // The parameter struct supplies the starting positions, except for the values the caller
        // passed in, here only the shrink.
        FrameNegativeParams d;
        d.shrink_percent = initial_shrink;
        auto* sprocket = group(QStringLiteral("Sprocket Exclusion"));
        add_slider_row(sprocket, "sprocket_percentile", QStringLiteral("Dark Percentile:"), 1, 10,
                static_cast<int>(d.sprocket_percentile), percent);
        auto* boundary = group(QStringLiteral("Boundary Detection"));
        // Sliders hold integers, so fractional parameters are kept in hundredths: positions 2 to
        // 100 stand for 0.02 to 1.00. create_worker divides by 100 again, and both places must use
        // the same key and scale.
        add_slider_row(boundary, "transition_threshold", QStringLiteral("Transition Thresh:"), 2, 100,
                static_cast<int>(d.transition_threshold * 100), hundredths);
        add_slider_row(boundary, "gradient_mult", QStringLiteral("Gradient Thresh:"), 10, 80,
                static_cast<int>(d.gradient_mult * 100), hundredths);
        add_slider_row(boundary, "aspect_tolerance", QStringLiteral("Aspect Tolerance:"), 5, 30,
                static_cast<int>(d.aspect_tolerance * 100), hundredths);
        auto* refine = group(QStringLiteral("Secondary Refinement"));
        add_slider_row(refine, "refine_search_pct", QStringLiteral("Search Depth:"), 0, 10,
                static_cast<int>(d.refine_search_pct), percent);
        add_slider_row(refine, "refine_gradient_mult", QStringLiteral("Gradient Thresh:"), 10, 80,
                static_cast<int>(d.refine_gradient_mult * 100), hundredths);
        auto* adjustments = group(QStringLiteral("Adjustments"));
        add_slider_row(adjustments, "margin", QStringLiteral("Safety Margin:"), 0, 20, d.margin, pixels);
        add_slider_row(adjustments, "shrink_percent", QStringLiteral("Shrink:"), 0, 10, d.shrink_percent, percent);
    } else {
        BorderCropParams d;
        // For slides the caller supplies the sensitivity as well, which becomes the colour
        // threshold.
        d.color_threshold = initial_sensitivity;
        d.shrink_percent = initial_shrink;
        auto* sampling = group(QStringLiteral("Border Sampling"));
        add_slider_row(sampling, "perimeter_sample_width", QStringLiteral("Sample Width:"), 5, 50, d.perimeter_sample_width,
                pixels);
        auto* colour = group(QStringLiteral("Color Detection"));
        add_slider_row(colour, "color_threshold", QStringLiteral("Color Threshold:"), 5, 100, d.color_threshold, plain);
        auto* swatch_row = new QHBoxLayout;
        swatch_row->addWidget(new QLabel(QStringLiteral("Border Color:")));
        color_swatch_ = new QLabel;
        color_swatch_->setFixedSize(24, 24);
        // A grey patch and question marks stand in until update_display finds a border colour in
        // the statistics.
        color_swatch_->setStyleSheet(QStringLiteral("background-color: #888; border: 1px solid #444;"));
        swatch_row->addWidget(color_swatch_);
        color_text_ = new QLabel(QStringLiteral("RGB(?, ?, ?)"));
        swatch_row->addWidget(color_text_);
        swatch_row->addStretch();
        colour->addLayout(swatch_row);
        auto* adjustments = group(QStringLiteral("Adjustments"));
        add_slider_row(adjustments, "margin", QStringLiteral("Safety Margin:"), 0, 20, d.margin, pixels);
        add_slider_row(adjustments, "shrink_percent", QStringLiteral("Shrink:"), 0, 10, d.shrink_percent, percent);
    }

    auto* visualization = group(QStringLiteral("Visualization"));
    // Makes one visualization switch. The box is checked before the signal is connected, so
    // building the dialog does not set off a redraw while later widgets are still to be created.
    auto make_box = [&](const QString& text, const QString& tooltip) {
        auto* box = new QCheckBox(text);
        box->setToolTip(tooltip);
        box->setChecked(true);
        visualization->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] { _on_visualization_toggled(); });
        return box;
    };
    if (is_negative) {
        edges_checkbox_ = make_box(QStringLiteral("Show detected edges"), QStringLiteral("Show Canny edge detection overlay"));
    } else {
        mask_checkbox_ = make_box(QStringLiteral("Show content mask"),
                                  QStringLiteral("Show green/red overlay indicating detected content vs border"));
        samples_checkbox_ = make_box(QStringLiteral("Show sample regions"),
                                     QStringLiteral("Show blue tint on border sampling regions"));
    }

    auto* right = new QVBoxLayout;
    result_label_ = add_rich_label(right, 20);
    // The stretch factor of 1 gives spare height to the picture rather than to the labels.
    right->addWidget(build_image_panel(), 1);
    auto* legend = new QLabel(
        is_negative
            ? QStringLiteral("<span style='color: #ffff00;'>■</span> Detected edges &nbsp; "
                             "<span style='color: #ff00ff;'>■</span> Selected contour &nbsp; "
                             "<span style='color: #ffc800;'>⬚</span> Raw box &nbsp; "
                             "<span style='color: #00ff00;'>■</span> Final crop")
            : QStringLiteral("<span style='color: #00b4ff;'>■</span> Sample regions &nbsp; "
                             "<span style='color: #00b400;'>■</span> Content detected &nbsp; "
                             "<span style='color: #ff6400;'>■</span> Border &nbsp; "
                             "<span style='color: #ffff00;'>⬚</span> Raw box &nbsp; "
                             "<span style='color: #00ff00;'>■</span> Final crop"));
    legend->setTextFormat(Qt::RichText);
    right->addWidget(legend);
    stats_label_ = add_rich_label(right, 80, true);
    stats_label_->setAlignment(Qt::AlignTop);
    apply_button_ = new QPushButton(QStringLiteral("Apply"));
    connect(apply_button_, &QPushButton::clicked, this, &AutoCropDiagnosticDialog::_apply_crop);
    add_apply_close_row(right, apply_button_);

    build_columns(left, right);
    // Must come last: it writes to the labels, the Apply button and the image panel, which have to
    // exist by then.
    update_display();
}

// Defined here, where ResultMap is a complete type, because std::unique_ptr needs the full type to
// delete the statistics.
AutoCropDiagnosticDialog::~AutoCropDiagnosticDialog() = default;

const ResultMap& AutoCropDiagnosticDialog::current_stats() const { return *current_stats_; }

// Reads the sliders and returns a new worker for this kind of image without starting it. The run
// number is captured in the completion handler, which drops a result once is_current_run no longer
// accepts that number; a slow older detection therefore cannot overwrite a newer one. The queued
// connections deliver the result through the event loop of the dialog's thread, where widgets may
// be changed.
DetectionWorker* AutoCropDiagnosticDialog::create_worker(quint64 run) {
    // The worker's own picture is ignored, since the dialog draws its own according to the
    // checkboxes.
    auto on_complete = [this, run](const std::optional<cv::Rect>& crop, const cv::Mat&, const ResultMap& stats) {
        if (is_current_run(run)) _on_detection_complete(crop, stats);
    };
    if (is_negative_) {
        FrameNegativeParams params;
        params.sprocket_percentile = value("sprocket_percentile");
        // Undoes the scaling of the slider: position 35 becomes 0.35. Parameters without the
        // division are whole percentages or pixels.
        params.transition_threshold = value("transition_threshold") / 100.0;
        params.gradient_mult = value("gradient_mult") / 100.0;
        params.aspect_tolerance = value("aspect_tolerance") / 100.0;
        params.shrink_percent = value("shrink_percent");
        params.margin = value("margin");
        params.refine_search_pct = value("refine_search_pct");
        params.refine_gradient_mult = value("refine_gradient_mult") / 100.0;
        auto* worker = new FrameNegativeWorker(working_image_, params, frame_detector_);
        connect(worker, &FrameNegativeWorker::detection_complete, this, on_complete, Qt::QueuedConnection);
        return worker;
    }
    auto* worker = new ColorDetectionWorker(working_image_, value("perimeter_sample_width"), value("color_threshold"),
                                            value("shrink_percent"), value("margin"), border_detector_);
    connect(worker, &ColorDetectionWorker::detection_complete, this, on_complete, Qt::QueuedConnection);
    return worker;
}

// The stored crop may no longer fit the sliders, so it cannot be applied until update_display
// decides about the button again.
void AutoCropDiagnosticDialog::show_pending() { apply_button_->setEnabled(false); }

void AutoCropDiagnosticDialog::show_busy() {
    stats_label_->setText(QStringLiteral("<i>Detecting...</i>"));
    apply_button_->setEnabled(false);
}

// Crop and statistics are stored first because the overlay is drawn from these members; the
// display comes last because it shows the finished picture.
void AutoCropDiagnosticDialog::_on_detection_complete(const std::optional<cv::Rect>& crop, const ResultMap& stats) {
    detected_crop_ = crop;
    *current_stats_ = stats;
    _create_custom_visualization();
    update_display();
}

// Replaces the old result by a small object holding the error, so no crop or figures from an
// earlier run remain on show. The picture is not redrawn and stays as it was, and without a crop
// the Apply button goes off.
void AutoCropDiagnosticDialog::_on_detection_error(const QString& message) {
    detected_crop_.reset();
    *current_stats_ = ResultMap::object();
    (*current_stats_)["error"] = message.toStdString();
    (*current_stats_)["method"] = is_negative_ ? "frame_negative" : "color";
    update_display();
}

void AutoCropDiagnosticDialog::_on_visualization_toggled() {
    // Only the boxes of the current kind are created, hence the pointer tests.
    if (mask_checkbox_) show_mask_overlay_ = mask_checkbox_->isChecked();
    if (samples_checkbox_) show_sample_regions_ = samples_checkbox_->isChecked();
    if (edges_checkbox_) show_edges_overlay_ = edges_checkbox_->isChecked();
    // Without statistics there is nothing to draw from, and a redraw would replace the picture
    // passed to the constructor with a bare image.
    if (current_stats_->empty()) return;
    _create_custom_visualization();
    update_display();
}

void AutoCropDiagnosticDialog::_create_custom_visualization() {
    current_vis_ = create_autocrop_overlay(working_image_, *current_stats_, detected_crop_, is_negative_,
                                           show_mask_overlay_, show_sample_regions_);
}

// Brings the widgets in line with the stored crop, statistics and picture. It computes no new
// result, so those members must be up to date before the call.
void AutoCropDiagnosticDialog::update_display() {
    const ResultMap& stats = *current_stats_;
    // Without a usable colour in the statistics the swatch keeps what it showed before.
    if (!is_negative_ && color_swatch_)
        if (const ResultMap* colour = entry(stats, "border_color_rgb"); colour && colour->is_array() && colour->size() == 3) {
            const int r = (*colour)[0].get<int>();
            const int g = (*colour)[1].get<int>();
            const int b = (*colour)[2].get<int>();
            color_swatch_->setStyleSheet(
                QStringLiteral("background-color: rgb(%1,%2,%3); border: 1px solid #444;").arg(r).arg(g).arg(b));
            color_text_->setText(QStringLiteral("RGB(%1, %2, %3)").arg(r).arg(g).arg(b));
        }
    // An error takes precedence over a crop. A value that is not text is shown in its JSON form.
    if (const ResultMap* error = entry(stats, "error")) {
        const std::string text = error->is_string() ? error->get<std::string>() : error->dump();
        result_label_->setText(QStringLiteral("<span style='color: red;'><b>Error:</b> %1</span>").arg(q(text)));
    } else if (detected_crop_) {
        result_label_->setText(QStringLiteral("<b>Crop:</b> (%1, %2) &rarr; %3 × %4")
                                   .arg(detected_crop_->x)
                                   .arg(detected_crop_->y)
                                   .arg(detected_crop_->width)
                                   .arg(detected_crop_->height));
    } else {
        result_label_->setText(QStringLiteral("<b>No crop detected</b>"));
    }
    stats_label_->setText(autocrop_statistics_lines(stats, is_negative_).join(QStringLiteral("<br>")));
    _update_image_display(current_vis_);
    // Also ends the disabled state set by show_pending and show_busy, provided there is a crop to
    // apply; the button then names its size.
    apply_button_->setEnabled(detected_crop_.has_value());
    apply_button_->setText(detected_crop_ ? QStringLiteral("Apply (%1×%2)")
                                                .arg(detected_crop_->width)
                                                .arg(detected_crop_->height)
                                          : QStringLiteral("Apply"));
}

// Goes back to the defaults of the parameter structs, not to the shrink or sensitivity the dialog
// was opened with. The keys must match those given to add_slider_row in the constructor.
void AutoCropDiagnosticDialog::_reset_parameters() {
    if (is_negative_) {
        const FrameNegativeParams d;
        set_value("sprocket_percentile", static_cast<int>(d.sprocket_percentile));
        set_value("transition_threshold", static_cast<int>(d.transition_threshold * 100));
        set_value("gradient_mult", static_cast<int>(d.gradient_mult * 100));
        set_value("aspect_tolerance", static_cast<int>(d.aspect_tolerance * 100));
        set_value("refine_search_pct", static_cast<int>(d.refine_search_pct));
        set_value("refine_gradient_mult", static_cast<int>(d.refine_gradient_mult * 100));
        set_value("margin", d.margin);
        set_value("shrink_percent", d.shrink_percent);
        // Qt emits toggled only on a real change, so a box that is already checked causes no
        // redraw.
        edges_checkbox_->setChecked(true);
    } else {
        const BorderCropParams d;
        set_value("perimeter_sample_width", d.perimeter_sample_width);
        set_value("color_threshold", d.color_threshold);
        set_value("margin", d.margin);
        set_value("shrink_percent", d.shrink_percent);
        mask_checkbox_->setChecked(true);
        samples_checkbox_->setChecked(true);
    }
}

// The crop is sent out before accept() closes the dialog. Without a crop nothing is emitted, but
// the dialog still closes as accepted, so a caller should rely on the signal rather than on the
// dialog's result.
void AutoCropDiagnosticDialog::_apply_crop() {
    if (detected_crop_)
        emit crop_applied(detected_crop_->x, detected_crop_->y, detected_crop_->width, detected_crop_->height);
    accept();
}

}  // namespace framory
