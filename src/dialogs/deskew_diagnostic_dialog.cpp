#include "dialogs/deskew_diagnostic_dialog.h"

#include "ui_widgets/resettable_slider.h"
#include "utils/levels.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <string>

namespace framory {

namespace {

long long count(const ResultMap& stats, const char* key) {
    const auto it = stats.find(key);
    return it != stats.end() && it->is_number() ? static_cast<long long>(it->get<double>()) : 0;
}

double real(const ResultMap& stats, const char* key) {
    const auto it = stats.find(key);
    return it != stats.end() && it->is_number() ? it->get<double>() : 0.0;
}

QString plain(int n) { return QString::number(n); }
QString automatic(int n) { return n == 0 ? QStringLiteral("Auto") : QString::number(n); }
QString degrees(int n) { return QString::fromStdString(fmt::format("{:.1f}°", n / 10.0)); }
QString percent(int n) { return QStringLiteral("%1%").arg(n); }

std::optional<int> auto_or_value(int n) {
    if (n == 0) return std::nullopt;
    return n;
}

}  // namespace

QString deskew_statistics_text(const std::optional<double>& angle, const ResultMap& stats) {
    std::string text = angle ? fmt::format("<b>Detected: {:.2f}°</b><br>", *angle) : "<b>No skew detected</b><br>";
    if (stats.is_object()) {
        if (const auto it = stats.find("error"); it != stats.end() && !it->is_null())
            text += fmt::format("<span style='color: red;'>{}</span><br>",
                                it->is_string() ? it->get<std::string>() : it->dump());
    }
    const ResultMap& map = stats.is_object() ? stats : ResultMap::object();
    text += fmt::format("Lines: {} total, <span style='color: green;'>{} used</span>, "
                        "<span style='color: red;'>{} rejected</span><br>",
                        count(map, "total_lines"), count(map, "accepted_lines"), count(map, "rejected_lines"));
    if (const long long outermost = count(map, "outermost_count"); outermost > 0) {
        const long long removed = count(map, "outliers_removed");
        text += removed > 0 ? fmt::format("Outermost: {} found, <span style='color: orange;'>{} outlier(s) "
                                          "removed</span><br>",
                                          outermost, removed)
                            : fmt::format("Outermost: {} found<br>", outermost);
    }
    if (map.contains("angle_std"))
        text += fmt::format("Mean: {:.2f}°, Std: {:.2f}°", real(map, "angle_mean"), real(map, "angle_std"));
    return QString::fromStdString(text);
}

DeskewDiagnosticDialog::DeskewDiagnosticDialog(const ImageBuffer& working_image,
                                               const std::optional<cv::Rect>& crop_rect,
                                               const std::optional<double>& initial_angle, const cv::Mat& initial_vis,
                                               const ResultMap& initial_stats, bool negative_enabled,
                                               double level_shadow_clip, double level_highlight_clip, QWidget* parent)
    : TuningDialog(parent),
      base_image_(working_image.clone()),
      crop_rect_(crop_rect),
      negative_enabled_(negative_enabled),
      level_shadow_clip_(level_shadow_clip),
      level_highlight_clip_(level_highlight_clip),
      detected_angle_(initial_angle),
      current_vis_(initial_vis),
      current_stats_(std::make_unique<ResultMap>(initial_stats)) {
    name_label_width_ = 90;
    value_label_width_ = 45;
    setWindowTitle(QStringLiteral("Deskew Diagnostic"));
    setMinimumSize(850, 500);
    resize(900, 550);

    const SkewParams d;
    auto* left = new QVBoxLayout;
    auto* edges = add_group(left, QStringLiteral("Edge Detection"));
    add_slider_row(edges, "canny_lower", QStringLiteral("Canny Lower:"), 20, 150, d.canny_lower, plain);
    add_slider_row(edges, "canny_upper", QStringLiteral("Canny Upper:"), 100, 300, d.canny_upper, plain);
    auto* lines = add_group(left, QStringLiteral("Line Detection"));
    add_slider_row(lines, "hough_threshold", QStringLiteral("Hough Thresh:"), 30, 200, d.hough_threshold, plain);
    add_slider_row(lines, "min_line_length", QStringLiteral("Min Length:"), 0, 300, d.min_line_length.value_or(0),
                   automatic);
    add_slider_row(lines, "max_line_gap", QStringLiteral("Max Gap:"), 0, 100, d.max_line_gap.value_or(0), automatic);
    auto* angle = add_group(left, QStringLiteral("Angle Filtering"));
    add_slider_row(angle, "max_angle", QStringLiteral("Max Angle:"), 10, 150, static_cast<int>(d.max_angle * 10),
                   degrees);
    auto* selection = add_group(left, QStringLiteral("Line Selection"));
    outermost_checkbox_ = new QCheckBox(QStringLiteral("Outermost Lines Only"));
    outermost_checkbox_->setToolTip(
        QStringLiteral("Only use the outermost lines on each side:\n- Topmost and bottommost horizontal lines\n"
                       "- Leftmost and rightmost vertical lines\n\n"
                       "This filters out content edges and focuses on frame edges."));
    outermost_checkbox_->setChecked(d.use_outermost_only);
    connect(outermost_checkbox_, &QCheckBox::toggled, this, [this] { _on_parameter_changed(); });
    selection->addWidget(outermost_checkbox_);

    auto* zone = add_group(left, QStringLiteral("Detection Zone"));
    crop_rect_checkbox_ = new QCheckBox(QStringLiteral("Use Crop Rect"));
    crop_rect_checkbox_->setChecked(crop_rect_.has_value());
    crop_rect_checkbox_->setEnabled(crop_rect_.has_value());
    zone->addWidget(crop_rect_checkbox_);
    add_slider_row(zone, "margin_percent", QStringLiteral("Margin:"), 2, 20, static_cast<int>(d.margin_percent * 100),
                   percent);
    add_slider_row(zone, "border_percent", QStringLiteral("Border:"), 5, 30, static_cast<int>(d.border_percent * 100),
                   percent);
    connect(crop_rect_checkbox_, &QCheckBox::toggled, this, &DeskewDiagnosticDialog::_on_crop_mode_changed);
    _on_crop_mode_changed(crop_rect_checkbox_->isChecked());

    auto* pre = add_group(left, QStringLiteral("Pre-processing"));
    smart_tone_checkbox_ = new QCheckBox(QStringLiteral("Apply Smart Tone"));
    smart_tone_checkbox_->setChecked(true);
    smart_tone_checkbox_->setToolTip(QStringLiteral("Boost contrast for low-contrast negatives"));
    pre->addWidget(smart_tone_checkbox_);
    connect(smart_tone_checkbox_, &QCheckBox::toggled, this, &DeskewDiagnosticDialog::_on_smart_tone_changed);
    working_image_ = boosted_image();

    auto* right = new QVBoxLayout;
    stats_label_ = add_rich_label(right, 0, true);
    right->addWidget(build_image_panel(), 1);
    auto* legend = new QLabel(QStringLiteral("<span style='color: #00ff00;'>■</span> Accepted &nbsp; "
                                             "<span style='color: #ff0000;'>■</span> Rejected &nbsp; "
                                             "<span style='color: #00ffff;'>■</span> Zone"));
    legend->setTextFormat(Qt::RichText);
    right->addWidget(legend);
    apply_button_ = new QPushButton(QStringLiteral("Apply"));
    connect(apply_button_, &QPushButton::clicked, this, &DeskewDiagnosticDialog::_apply_angle);
    add_apply_close_row(right, apply_button_);

    build_columns(left, right);
    update_display();
}

DeskewDiagnosticDialog::~DeskewDiagnosticDialog() = default;

ImageBuffer DeskewDiagnosticDialog::boosted_image() const {
    return apply_smart_tone_for_deskew(base_image_.clone(), crop_rect_, negative_enabled_, level_shadow_clip_,
                                       level_highlight_clip_);
}

void DeskewDiagnosticDialog::_on_crop_mode_changed(bool checked) {
    const bool use_crop = checked && crop_rect_.has_value();
    slider("margin_percent")->setEnabled(use_crop);
    value_label("margin_percent")->setEnabled(use_crop);
    slider("border_percent")->setEnabled(!use_crop);
    value_label("border_percent")->setEnabled(!use_crop);
    _on_parameter_changed();
}

void DeskewDiagnosticDialog::_on_smart_tone_changed(bool checked) {
    // A new buffer each time: a worker still running keeps reading the one it was given.
    working_image_ = checked ? boosted_image() : base_image_.clone();
    _on_parameter_changed();
}

DetectionWorker* DeskewDiagnosticDialog::create_worker(quint64 run) {
    SkewParams params;
    params.canny_lower = value("canny_lower");
    params.canny_upper = value("canny_upper");
    params.hough_threshold = value("hough_threshold");
    params.min_line_length = auto_or_value(value("min_line_length"));
    params.max_line_gap = auto_or_value(value("max_line_gap"));
    params.max_angle = value("max_angle") / 10.0;
    params.margin_percent = value("margin_percent") / 100.0;
    params.border_percent = value("border_percent") / 100.0;
    params.use_outermost_only = outermost_checkbox_->isChecked();
    const std::optional<cv::Rect> zone =
        crop_rect_checkbox_->isChecked() && crop_rect_ ? crop_rect_ : std::optional<cv::Rect>();
    auto* worker = new DeskewDetectionWorker(working_image_, zone, params, detector_);
    connect(worker, &DeskewDetectionWorker::detection_complete, this,
            [this, run](const std::optional<double>& angle, const cv::Mat& overlay, const ResultMap& stats) {
                if (is_current_run(run)) _on_detection_complete(angle, overlay, stats);
            },
            Qt::QueuedConnection);
    return worker;
}

void DeskewDiagnosticDialog::show_pending() {
    // Building the controls counts as a change before the button exists.
    if (apply_button_) apply_button_->setEnabled(false);
}

void DeskewDiagnosticDialog::show_busy() {
    stats_label_->setText(QStringLiteral("<i>Detecting...</i>"));
    apply_button_->setEnabled(false);
}

void DeskewDiagnosticDialog::_on_detection_complete(const std::optional<double>& angle, const cv::Mat& overlay,
                                                    const ResultMap& stats) {
    detected_angle_ = angle;
    if (!overlay.empty()) current_vis_ = overlay;
    *current_stats_ = stats;
    update_display();
}

void DeskewDiagnosticDialog::_on_detection_error(const QString& message) {
    detected_angle_.reset();
    *current_stats_ = ResultMap::object();
    (*current_stats_)["error"] = message.toStdString();
    update_display();
}

void DeskewDiagnosticDialog::update_display() {
    stats_label_->setText(deskew_statistics_text(detected_angle_, *current_stats_));
    _update_image_display(current_vis_);
    apply_button_->setEnabled(detected_angle_.has_value());
    apply_button_->setText(detected_angle_
                               ? QString::fromStdString(fmt::format("Apply {:.2f}°", *detected_angle_))
                               : QStringLiteral("Apply"));
}

void DeskewDiagnosticDialog::_reset_parameters() {
    const SkewParams d;
    set_value("max_angle", static_cast<int>(d.max_angle * 10));
    set_value("hough_threshold", d.hough_threshold);
    set_value("canny_lower", d.canny_lower);
    set_value("canny_upper", d.canny_upper);
    set_value("margin_percent", static_cast<int>(d.margin_percent * 100));
    set_value("border_percent", static_cast<int>(d.border_percent * 100));
    set_value("min_line_length", d.min_line_length.value_or(0));
    set_value("max_line_gap", d.max_line_gap.value_or(0));
    outermost_checkbox_->setChecked(d.use_outermost_only);
    if (crop_rect_) crop_rect_checkbox_->setChecked(true);
    smart_tone_checkbox_->setChecked(true);
}

void DeskewDiagnosticDialog::_apply_angle() {
    if (detected_angle_) emit angle_applied(*detected_angle_);
    accept();
}

}  // namespace framory
