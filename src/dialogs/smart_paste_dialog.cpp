/*
 * Lets the user tune and preview how a pasted crop is aligned to detected image edges, then emits
 * the chosen rectangle. Slider values become the parameters of a background detection run, whose
 * result map is stored, turned into a final crop and a tier, and then shown as status texts and an
 * overlay. Padding and the visualization checkboxes reuse the stored result instead of detecting
 * again. Detection gets the working image, while the overlay is drawn over a levelled copy. The
 * text and overlay functions accept a null result, which is the state after a detection error.
 */
#include "dialogs/smart_paste_dialog.h"

#include "core/constants.h"
#include "ui_widgets/resettable_slider.h"
#include "utils/levels.h"
#include "utils/overlay_drawing.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace framory {

namespace {

using C = ImageProcessingConstants;

// These strings are also the keys looked up per side in the result map. The order matters:
// is_horizontal_side expects left and right in the first two places, and the status lines follow
// it.
const std::array<const char*, 4> SIDES{"left", "right", "top", "bottom"};

// Compares pointers, not text, so side must be an element taken from SIDES; an equal string from
// elsewhere may not match. True means that the side's position is an x coordinate.
bool is_horizontal_side(const char* side) { return side == SIDES[0] || side == SIDES[1]; }

// Lookup that tolerates a null map, a value that is not an object, a missing key and a JSON null,
// all of which give null. That lets calls be nested, as in member(member(result, "stats"),
// "candidates"), without checks in between. The returned pointer refers into the map and must not
// outlive it.
const ResultMap* member(const ResultMap* map, const char* key) {
    if (!map || !map->is_object()) return nullptr;
    const auto it = map->find(key);
    return it != map->end() && !it->is_null() ? &*it : nullptr;
}

// A missing or non-numeric value reads as 0.0, so callers cannot tell it from a real zero.
double number(const ResultMap& map, const char* key) {
    const ResultMap* value = member(&map, key);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

// A whole number or real as Python writes it; a missing value is 0.
std::string shown(const ResultMap& map, const char* key) {
    const ResultMap* value = member(&map, key);
    if (!value || !value->is_number()) return "0";
    return value->dump();
}

// Gives an empty string when the key is missing or holds something other than a string.
std::string text_of(const ResultMap& map, const char* key) {
    const ResultMap* value = member(&map, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The cast to unsigned char is needed because std::toupper is undefined for negative char values.
std::string capitalised(const char* side) {
    std::string s(side);
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// OpenCV drawing here uses blue, green, red order, so rgb(255, 204, 0) becomes Scalar(0, 204,
// 255).
cv::Scalar rgb(int r, int g, int b) { return cv::Scalar(b, g, r); }

QString percent(int n) { return QStringLiteral("%1%").arg(n); }

constexpr int DEFAULT_SEARCH_H = C::SMART_PASTE_SEARCH_PERCENT_H;
constexpr int DEFAULT_SEARCH_V = C::SMART_PASTE_SEARCH_PERCENT_V;
// The sliders hold whole percentages, so fractional thresholds are scaled by 100 here and
// create_worker divides by 100 again: a slider at 50 reaches the detector as 0.5.
const int DEFAULT_CONFIDENCE = static_cast<int>(C::SMART_PASTE_CONFIDENCE_THRESHOLD * 100);
const int DEFAULT_MIN_CANDIDATE = static_cast<int>(C::SMART_PASTE_MIN_CANDIDATE_CONFIDENCE * 100);
const int DEFAULT_PADDING = static_cast<int>(C::SMART_PASTE_PADDING_PERCENT);

// The level bounds are measured inside the region from get_smart_tone_roi but applied to the whole
// image. Images without exactly three channels skip the levelling. Each path ends in clone(), so
// the result has its own pixels and the working image is left alone.
ImageBuffer levelled_copy(const ImageBuffer& image) {
    if (image.channels() != 3) return image.clone();
    const cv::Rect roi = get_smart_tone_roi(image);
    return apply_lab_levels(image, calculate_lab_level_bounds(image, roi, 0.0, 0.05)).clone();
}

}  // namespace

// A tier that is not in the table is returned unchanged, so a new one shows up under its raw key
// until it is added here. In combined keys the left or right part comes before the top or bottom
// part.
QString smart_paste_tier_text(const QString& tier) {
    static const std::array<std::pair<const char*, const char*>, 11> texts{{
        {"two_edges", "Two-edge alignment"},
        {"one_edge_left", "Left edge + padding"},
        {"one_edge_right", "Right edge + padding"},
        {"one_edge_top", "Top edge + padding"},
        {"one_edge_bottom", "Bottom edge + padding"},
        {"one_edge_left_one_edge_top", "Left + Top edges"},
        {"one_edge_left_one_edge_bottom", "Left + Bottom edges"},
        {"one_edge_right_one_edge_top", "Right + Top edges"},
        {"one_edge_right_one_edge_bottom", "Right + Bottom edges"},
        {"fallback", "Fallback (original position)"},
        {"error", "Detection error"},
    }};
    for (const auto& [key, text] : texts)
        if (tier == QLatin1String(key)) return QString::fromUtf8(text);
    return tier;
}

// Matches by substring, so combined tiers such as "one_edge_left_one_edge_top" also get the yellow
// of a single edge. The test for "two_edges" comes first and wins if both occur. Whatever matches
// neither, such as "fallback" or "error", is orange.
QString smart_paste_mode_text(const QString& tier) {
    const char* color = tier.contains(QStringLiteral("two_edges"))  ? "#00ff00"
                        : tier.contains(QStringLiteral("one_edge")) ? "#ffcc00"
                                                                    : "#ff6600";
    return QStringLiteral("<b>Mode:</b> <span style='color: %1;'>%2</span>")
        .arg(QLatin1String(color), smart_paste_tier_text(tier));
}

// Builds one line per side. A detected edge shows its scores; otherwise the strongest candidate is
// shown with the reason it was turned down, or a note that there were no candidates. A null or
// empty result gives an empty string.
QString smart_paste_edges_text(const ResultMap* result) {
    if (!result || !result->is_object() || result->empty()) return {};
    const ResultMap* candidates = member(member(result, "stats"), "candidates");
    std::vector<std::string> lines;
    for (const char* side : SIDES) {
        const std::string name = capitalised(side);
        if (const auto edge = detected_edge(*result, side)) {
            lines.push_back(fmt::format("{}: {}px border={:.2f} support={:.2f} step={:+.0f}", name, edge->position,
                                        edge->border_score, edge->line_support, number(edge->terms, "step")));
            continue;
        }
        const ResultMap* list = member(candidates, side);
        // Points into the result's candidate list. The strict comparison below keeps the earlier
        // of two candidates with equal border scores.
        const ResultMap* best = nullptr;
        if (list && list->is_array())
            for (const auto& c : *list)
                if (!best || number(c, "border_score") > number(*best, "border_score")) best = &c;
        if (!best) {
            lines.push_back(name + ": <i>no candidates</i>");
            continue;
        }
        // Indexing a const map requires that the key exists, hence the member() test before it.
        // text_of returns its string by value, so the reason outlives the temporary object.
        std::string reason = text_of(member(best, "terms") ? (*best)["terms"] : ResultMap::object(), "reason");
        if (reason.empty()) reason = "below border threshold";
        lines.push_back(fmt::format("{}: <i>none</i> — best {}px border={:.2f}, {}", name, shown(*best, "position"),
                                    number(*best, "border_score"), reason));
    }
    return QString::fromStdString(fmt::format("{}", fmt::join(lines, "<br>")));
}

// Summarises how left and right edges were paired: the accepted width range, the rejection counts,
// a few sample pairs and the outcome. Without pair data in the result the text is empty.
QString smart_paste_pair_text(const ResultMap* result) {
    const ResultMap* pairs = member(member(result, "stats"), "pair_selection_h");
    if (!pairs || !pairs->is_object() || pairs->empty()) return {};
    const ResultMap& p = *pairs;
    // Falls back to an empty object, from which the three counts below read as 0.
    const ResultMap reasons = member(&p, "rejection_reasons") ? p["rejection_reasons"] : ResultMap::object();
    std::vector<std::string> lines;
    lines.push_back(fmt::format("<b>H pairs:</b> need {}-{}px", shown(p, "min_acceptable"), shown(p, "max_acceptable")));
    lines.push_back(fmt::format("Too small: {}, Too large: {}, OK: {}", shown(reasons, "too_small"),
                                shown(reasons, "too_large"), shown(reasons, "accepted")));
    if (const ResultMap* evaluated = member(&p, "pairs_evaluated"); evaluated && evaluated->is_array() && !evaluated->empty()) {
        lines.emplace_back("<b>Sample pairs (best first):</b>");
        std::vector<const ResultMap*> accepted;
        std::vector<const ResultMap*> others;
        // Splits the pairs by status while storing only pointers into the result, which is not
        // changed here.
        for (const auto& pair : *evaluated) (text_of(pair, "status") == "accepted" ? accepted : others).push_back(&pair);
        // A stable sort keeps accepted pairs with equal scores in the order of the result. The
        // other pairs are not sorted at all.
        std::stable_sort(accepted.begin(), accepted.end(), [](const ResultMap* a, const ResultMap* b) {
            return number(*a, "score") > number(*b, "score");
        });
        // At most four accepted and two other pairs are listed, which bounds the height of the
        // label.
        for (size_t i = 0; i < accepted.size() && i < 4; ++i) {
            const ResultMap& a = *accepted[i];
            lines.push_back(fmt::format("  {}-{}: {}px ✓ border={:.2f}/{:.2f} sym={:.2f} <b>score={:.3f}</b>",
                                        shown(a, "left_pos"), shown(a, "right_pos"), shown(a, "width"),
                                        number(a, "border_low"), number(a, "border_high"), number(a, "symmetry"),
                                        number(a, "score")));
        }
        for (size_t i = 0; i < others.size() && i < 2; ++i) {
            const ResultMap& o = *others[i];
            std::string status = text_of(o, "status");
            // Erases the 9 characters of "rejected_", so "rejected_too_small" is shown as
            // "too_small". Other statuses appear as they are.
            if (const auto at = status.find("rejected_"); at != std::string::npos) status.erase(at, 9);
            lines.push_back(fmt::format("  {}-{}: {}px ✗ {}", shown(o, "left_pos"), shown(o, "right_pos"),
                                        shown(o, "width"), status));
        }
    }
    const std::string selection = text_of(p, "selection");
    // rfind with position 0 tests for a prefix, so "no_valid_pair" followed by further text
    // matches too. A selection that fits neither branch adds no closing line.
    if (selection.rfind("no_valid_pair", 0) == 0) {
        lines.emplace_back("<span style='color: #ff6600;'>→ No usable pair - keeping the guide position</span>");
    } else if (selection == "single_edge") {
        lines.emplace_back("<span style='color: #ffcc00;'>→ One edge only, aligned from it</span>");
    }
    return QString::fromStdString(fmt::format("{}", fmt::join(lines, "<br>")));
}

// The shift is the new position minus the original one, printed with its sign: (112, 40) against
// (100, 45) reads as shifted (+12, -5).
QString smart_paste_position_text(int x, int y, int original_x, int original_y) {
    const int dx = x - original_x;
    const int dy = y - original_y;
    if (dx != 0 || dy != 0)
        return QString::fromStdString(
            fmt::format("<b>Position:</b> ({}, {}) — shifted ({:+d}, {:+d}) from original", x, y, dx, dy));
    return QString::fromStdString(fmt::format("<b>Position:</b> ({}, {}) — same as original", x, y));
}

// Paints in layers, and later ones cover earlier ones: search bands, strength bars, candidate
// ticks, selected edges, the original crop and finally the chosen position. The switches control
// all of these except the selected edges and the chosen position. With a null result only the two
// crops are drawn.
cv::Mat create_smart_paste_overlay(const ImageBuffer& image, const ResultMap* result, const cv::Rect& original_crop,
                                   const cv::Rect& position, const SmartPasteOverlaySwitches& switches) {
    cv::Mat vis = _bgr_canvas(image);
    const int W = vis.cols;
    const int H = vis.rows;
    const ResultMap* stats = member(result, "stats");
    // Reads a side's search band as a start and end pixel. Anything but an array of two numbers
    // gives no value, and the side is then left out of the bands and bars.
    auto band_of = [&](const char* side) -> std::optional<std::pair<int, int>> {
        const ResultMap* band = member(member(stats, "search_bands"), side);
        if (!band || !band->is_array() || band->size() != 2 || !(*band)[0].is_number() || !(*band)[1].is_number())
            return std::nullopt;
        return std::make_pair(static_cast<int>((*band)[0].get<double>()), static_cast<int>((*band)[1].get<double>()));
    };

    if (result && switches.show_search_bands) {
        // The bands are collected in a black layer and blended once, so areas where two bands
        // overlap do not become stronger. Adding 15% of the colour raises blue by about 38 and
        // green by about 20, and pixels outside the bands stay as they were.
        cv::Mat layer = cv::Mat::zeros(vis.size(), vis.type());
        bool any = false;
        for (const char* side : SIDES) {
            const auto band = band_of(side);
            if (!band) continue;
            const int limit = is_horizontal_side(side) ? W : H;
            // An image region must lie within the image or OpenCV throws, so both ends are limited
            // first. A band entirely outside collapses to zero width and is skipped.
            const int start = std::clamp(band->first, 0, limit);
            const int end = std::clamp(band->second, 0, limit);
            if (end <= start) continue;
            const cv::Rect area = is_horizontal_side(side) ? cv::Rect(start, 0, end - start, H)
                                                           : cv::Rect(0, start, W, end - start);
            layer(area).setTo(rgb(0, 136, 255));
            any = true;
        }
        if (any) cv::addWeighted(vis, 1.0, layer, 0.15, 0.0, vis);
    }

    if (result && switches.show_edge_profiles) {
        for (const char* side : SIDES) {
            const auto band = band_of(side);
            const ResultMap* profile = member(member(stats, "edge_profiles"), side);
            if (!band || !profile || !profile->is_array() || profile->empty()) continue;
            std::vector<double> values;
            for (const auto& v : *profile) values.push_back(v.is_number() ? v.get<double>() : 0.0);
            // Dereferencing the two iterators is valid because empty profiles were skipped above.
            const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            const double min = *lo;
            const double span = *hi - *lo;
            // A flat profile has no range to scale by; going on would divide by zero.
            if (span <= 0) continue;
            const bool horizontal = is_horizontal_side(side);
            const int limit = horizontal ? W : H;
            const int first = std::clamp(band->first, 0, limit);
            for (size_t i = 0; i < values.size(); ++i) {
                const double v = (values[i] - min) / span;
                // Each profile entry takes one pixel along the side's axis, starting at the band's
                // limited start. Entries that would fall beyond the image are dropped.
                const int pos = first + static_cast<int>(i);
                if (pos < 0 || pos >= limit) continue;
                // Bars are scaled within their own side, from 0 pixels in red at the weakest entry
                // to 40 in green at the strongest. A value halfway gives 20 pixels and rgb(127,
                // 127, 0). Bar heights therefore cannot be compared between sides. They grow from
                // 5 pixels inside the bottom border for left and right, and inside the right
                // border for top and bottom.
                const int length = static_cast<int>(v * 40);
                const cv::Scalar colour = rgb(static_cast<int>(255 * (1 - v)), static_cast<int>(255 * v), 0);
                if (horizontal) {
                    cv::line(vis, {pos, H - 5}, {pos, H - 5 - length}, colour, 1);
                } else {
                    cv::line(vis, {W - 5, pos}, {W - 5 - length, pos}, colour, 1);
                }
            }
        }
    }

    if (result && switches.show_candidates) {
        for (const char* side : SIDES) {
            const ResultMap* list = member(member(stats, "candidates"), side);
            if (!list || !list->is_array()) continue;
            const auto edge = detected_edge(*result, side);
            for (const auto& c : *list) {
                const int pos = static_cast<int>(number(c, "position"));
                // The candidate that became the selected edge gets its full line further down, so
                // its tick is left out.
                if (edge && edge->position == pos) continue;
                const double confidence = number(c, "confidence");
                // Length and brightness both grow with confidence: 0.5 gives a 15 pixel tick,
                // colour level 191 and the label 50. A candidate without a confidence counts as 0
                // and still gets a 5 pixel tick.
                const int tick = static_cast<int>(5 + confidence * 20);
                const int b = static_cast<int>(128 + confidence * 127);
                const cv::Scalar colour = rgb(0, b, b);
                const std::string label = std::to_string(static_cast<int>(confidence * 100));
                if (is_horizontal_side(side)) {
                    cv::line(vis, {pos, 0}, {pos, tick}, colour, 2);
                    // The tick is repeated at the opposite border, but the number is written only
                    // beside the first one.
                    cv::line(vis, {pos, H}, {pos, H - tick}, colour, 2);
                    cv::putText(vis, label, {pos - 10, tick + 12}, cv::FONT_HERSHEY_SIMPLEX, 0.35, colour, 1);
                } else {
                    cv::line(vis, {0, pos}, {tick, pos}, colour, 2);
                    cv::line(vis, {W, pos}, {W - tick, pos}, colour, 2);
                    cv::putText(vis, label, {tick + 2, pos + 4}, cv::FONT_HERSHEY_SIMPLEX, 0.35, colour, 1);
                }
            }
        }
    }

    if (result) {
        for (const char* side : SIDES) {
            const auto edge = detected_edge(*result, side);
            if (!edge) continue;
            // Confidence sets the line width by truncation: 0.5 gives 1 pixel, 0.7 gives 2 and 1.0
            // gives 3. The lower limit of 1 is needed because OpenCV does not accept a thickness
            // of 0.
            const int thickness = std::max(1, static_cast<int>(edge->confidence * 3));
            if (is_horizontal_side(side)) {
                cv::line(vis, {edge->position, 0}, {edge->position, H}, rgb(255, 0, 255), thickness);
            } else {
                cv::line(vis, {0, edge->position}, {W, edge->position}, rgb(255, 0, 255), thickness);
            }
        }
    }

    if (switches.show_original_crop) {
        const cv::Rect& o = original_crop;
        _draw_dashed_rect(vis, o.x, o.y, o.x + o.width, o.y + o.height, rgb(255, 204, 0), 8, 1);
    }
    const cv::Rect& p = position;
    cv::rectangle(vis, {p.x, p.y}, {p.x + p.width, p.y + p.height}, rgb(0, 255, 0), 2);
    // Corner markers are at most 20 pixels long and shrink to a quarter of the shorter side, so
    // those of a small crop do not meet: a crop of 60 by 200 gets 15.
    const int marker = std::min({20, p.width / 4, p.height / 4});
    _draw_corner_markers(vis, p.x, p.y, p.x + p.width, p.y + p.height, marker, rgb(0, 255, 0), 3);
    return vis;
}

// final_crop_ starts as the original crop, so there is a usable rectangle before the first
// detection has finished. The levelled copy is computed once here and reused for each redraw.
SmartPasteDialog::SmartPasteDialog(const ImageBuffer& working_image, const cv::Rect& original_crop, QWidget* parent)
    : TuningDialog(parent),
      working_image_(working_image),
      visualization_image_(levelled_copy(working_image)),
      original_crop_(original_crop),
      final_crop_(original_crop) {
    name_label_width_ = 110;
    value_label_width_ = 50;
    setWindowTitle(QStringLiteral("Smart Paste - Edge Detection"));
    setMinimumSize(950, 600);
    resize(1000, 650);

    auto* left = new QVBoxLayout;
    auto* detection = add_group(left, QStringLiteral("Edge Detection"));
    // The string is the key under which value() and set_value() find the slider. It has to match
    // the keys used in create_worker, _recalculate_position and _reset_parameters.
    add_slider_row(detection, "search_h", QStringLiteral("Search H:"), 1, 30, DEFAULT_SEARCH_H, percent);
    add_slider_row(detection, "search_v", QStringLiteral("Search V:"), 1, 30, DEFAULT_SEARCH_V, percent);
    add_slider_row(detection, "confidence", QStringLiteral("Confidence Thresh:"), 10, 100, DEFAULT_CONFIDENCE, percent);
    add_slider_row(detection, "min_candidate", QStringLiteral("Min Candidate:"), 5, 90, DEFAULT_MIN_CANDIDATE,
                   percent);
    auto* positioning = add_group(left, QStringLiteral("Positioning"));
    // Padding affects only where the crop is placed relative to edges already found, so it is
    // marked as no detection parameter and has its own handler, which places the crop again from
    // the stored result.
    ResettableSlider* padding = add_slider_row(positioning, "padding", QStringLiteral("Edge Padding:"), 0, 10,
                                               DEFAULT_PADDING, percent, /*detection_parameter=*/false);
    connect(padding, &QSlider::valueChanged, this, [this] { _on_padding_changed(); });

    auto* visualization = add_group(left, QStringLiteral("Visualization"));
    const std::array<std::pair<QString, QString>, 4> boxes{{
        {QStringLiteral("Show original position"),
         QStringLiteral("Show where the regular guide paste (G key) would put the crop")},
        {QStringLiteral("Show search bands"), QStringLiteral("Show the regions searched for edges")},
        {QStringLiteral("Show edge strength"), QStringLiteral("Show gradient strength visualization")},
        {QStringLiteral("Show candidate edges"), QStringLiteral("Show all detected edge candidates (cyan tick marks)")},
    }};
    // The index ties each box to its switch in _on_visualization_toggled, so the two orders must
    // be kept in step.
    for (int i = 0; i < 4; ++i) {
        checkboxes_[i] = new QCheckBox(boxes[i].first);
        checkboxes_[i]->setToolTip(boxes[i].second);
        // Ticked before the signal is connected. The handler redraws through labels and a button
        // that are created only further down, so it must not run during construction.
        checkboxes_[i]->setChecked(true);
        connect(checkboxes_[i], &QCheckBox::toggled, this, [this] { _on_visualization_toggled(); });
        visualization->addWidget(checkboxes_[i]);
    }

    auto* status = add_group(left, QStringLiteral("Detection Status"));
    mode_label_ = add_rich_label(status);
    mode_label_->setText(QStringLiteral("<b>Mode:</b> Detecting..."));
    edges_label_ = add_rich_label(status, 0, true);
    pair_label_ = add_rich_label(status, 0, true);
    pair_label_->setStyleSheet(QStringLiteral("font-size: 10px; color: #aaa;"));

    auto* right = new QVBoxLayout;
    result_label_ = add_rich_label(right, 20);
    right->addWidget(build_image_panel(), 1);
    auto* legend = new QLabel(QStringLiteral(
        "<span style='color: #ffcc00;'>⬚</span> Original position &nbsp; "
        "<span style='color: #00ff00;'>■</span> Smart paste position &nbsp; "
        "<span style='color: #ff00ff;'>│</span> Selected edges &nbsp; "
        "<span style='color: #00ffff;'>│</span> Candidate edges &nbsp; "
        "<span style='color: #0088ff;'>■</span> Search bands"));
    legend->setTextFormat(Qt::RichText);
    right->addWidget(legend);
    auto* bottom = new QHBoxLayout;
    original_button_ = new QPushButton(QStringLiteral("Use Original Position"));
    original_button_->setToolTip(
        QStringLiteral("Apply the crop where the regular guide paste (G key) puts it, without edge alignment"));
    apply_button_ = new QPushButton(QStringLiteral("Apply Smart Paste"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    connect(original_button_, &QPushButton::clicked, this, &SmartPasteDialog::_apply_original);
    connect(apply_button_, &QPushButton::clicked, this, &SmartPasteDialog::_apply_crop);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(original_button_);
    bottom->addStretch();
    bottom->addWidget(apply_button_);
    bottom->addWidget(cancel);
    right->addLayout(bottom);

    build_columns(left, right);

    // The first detection starts from the event loop after the constructor has returned. The timer
    // is a child of the dialog, so destroying the dialog within the delay also cancels the run.
    first_run_timer_ = new QTimer(this);
    first_run_timer_->setSingleShot(true);
    connect(first_run_timer_, &QTimer::timeout, this, &SmartPasteDialog::_trigger_detection);
    first_run_timer_->start(FIRST_RUN_DELAY_MS);
}

SmartPasteDialog::~SmartPasteDialog() = default;

// Turns the current slider values into the parameters of one run. Search distances are percentages
// of the matching image dimension, cut to whole pixels: 15% of a width of 1500 gives 225. Height
// is used for the vertical distance, so equal percentages can mean different pixel counts.
DetectionWorker* SmartPasteDialog::create_worker(quint64 run) {
    SmartPasteDetectionWorker::Params params;
    params.expected_crop = original_crop_;
    params.search_distance_h = static_cast<int>(static_cast<double>(working_image_.cols) * value("search_h") / 100);
    params.search_distance_v = static_cast<int>(static_cast<double>(working_image_.rows) * value("search_v") / 100);
    params.confidence_threshold = value("confidence") / 100.0;
    params.min_candidate_confidence = value("min_candidate") / 100.0;
    auto* worker = new SmartPasteDetectionWorker(working_image_, params, detector_);
    connect(worker, &SmartPasteDetectionWorker::detection_complete, this,
            [this, run](const ResultMap& result) {
                // A result may arrive after a newer run has begun; comparing the run number drops
                // it, so it cannot overwrite newer state. The queued connection makes the handler
                // run in the dialog's thread, where touching widgets is allowed.
                if (is_current_run(run)) _on_detection_complete(result);
            },
            Qt::QueuedConnection);
    return worker;
}

// Only the mode line changes here; the previous edges, overlay and crop are left in place until a
// result or an error arrives.
void SmartPasteDialog::show_busy() { mode_label_->setText(QStringLiteral("<b>Mode:</b> <i>Detecting...</i>")); }

// Keeps its own copy of the result, because later padding and checkbox changes read it again. The
// position has to be recalculated before the display, which shows the final crop and the tier.
void SmartPasteDialog::_on_detection_complete(const ResultMap& result) {
    detected_edges_ = std::make_unique<ResultMap>(result);
    _recalculate_position();
    _update_display();
}

// Dropping the stored edges empties the edge and pair texts and leaves just the crops in the
// overlay. The tier is set directly, since _recalculate_position would report "fallback" when no
// edges are stored.
void SmartPasteDialog::_on_detection_error(const QString&) {
    detected_edges_.reset();
    final_crop_ = original_crop_;
    detection_tier_ = QStringLiteral("error");
    _update_display();
}

void SmartPasteDialog::_on_padding_changed() {
    update_value_labels();
    _recalculate_position();
    _update_display();
}

// Copies all four boxes whichever one changed. Only the drawing depends on them, so the crop is
// not recalculated.
void SmartPasteDialog::_on_visualization_toggled() {
    switches_.show_original_crop = checkboxes_[0]->isChecked();
    switches_.show_search_bands = checkboxes_[1]->isChecked();
    switches_.show_edge_profiles = checkboxes_[2]->isChecked();
    switches_.show_candidates = checkboxes_[3]->isChecked();
    _update_display();
}

// Sets final_crop_ and detection_tier_ together, so that the text and the rectangle describe the
// same placement. Without stored edges the original crop is used.
void SmartPasteDialog::_recalculate_position() {
    if (!detected_edges_) {
        final_crop_ = original_crop_;
        detection_tier_ = QStringLiteral("fallback");
        return;
    }
    // Placement starts from the original crop each time, not from the last final crop, so repeated
    // padding changes do not add up.
    const SmartPastePlacement placement = calculate_smart_paste_position(
        *detected_edges_, original_crop_.width, original_crop_.height, original_crop_.x, original_crop_.y,
        working_image_.cols, working_image_.rows, value("padding"));
    final_crop_ = cv::Rect(placement.x, placement.y, placement.width, placement.height);
    detection_tier_ = QString::fromStdString(placement.tier);
}

// Shows the stored state without changing it, so callers must update the edges, crop and tier
// first. The button takes its size from final_crop_, because the placement returns a width and
// height of its own.
void SmartPasteDialog::_update_display() {
    mode_label_->setText(smart_paste_mode_text(detection_tier_));
    edges_label_->setText(smart_paste_edges_text(detected_edges_.get()));
    pair_label_->setText(smart_paste_pair_text(detected_edges_.get()));
    result_label_->setText(smart_paste_position_text(final_crop_.x, final_crop_.y, original_crop_.x, original_crop_.y));
    _update_image_display(
        create_smart_paste_overlay(visualization_image_, detected_edges_.get(), original_crop_, final_crop_, switches_));
    apply_button_->setText(QStringLiteral("Apply Smart Paste (%1×%2)").arg(final_crop_.width).arg(final_crop_.height));
}

void SmartPasteDialog::_reset_parameters() {
    set_value("search_h", DEFAULT_SEARCH_H);
    set_value("search_v", DEFAULT_SEARCH_V);
    set_value("confidence", DEFAULT_CONFIDENCE);
    set_value("min_candidate", DEFAULT_MIN_CANDIDATE);
    set_value("padding", DEFAULT_PADDING);
    // Ticking a box that is already ticked emits no signal, so only boxes that were off cause a
    // redraw.
    for (QCheckBox* box : checkboxes_) box->setChecked(true);
}

// The signal goes out before accept(), so directly connected receivers have the rectangle before
// the dialog finishes. Cancel emits no rectangle.
void SmartPasteDialog::_apply_crop() {
    emit crop_applied(final_crop_.x, final_crop_.y, final_crop_.width, final_crop_.height);
    accept();
}

// Sends the crop the dialog was opened with, whatever detection or padding have made of
// final_crop_.
void SmartPasteDialog::_apply_original() {
    emit crop_applied(original_crop_.x, original_crop_.y, original_crop_.width, original_crop_.height);
    accept();
}

}  // namespace framory
