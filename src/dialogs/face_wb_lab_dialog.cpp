/*
 * Drives a tuning window for face-aware white balance: it analyses one image taken before white
 * balance and shows the outcome as a preview, a log-chroma plot and a text readout.
 * load_current_image() stores the image and its baseline grey point, _recompute() analyses them
 * into last_result_, and _redraw_preview() composes the picture from that result without a new
 * analysis. Spin box edits go into the analyzer's own parameters at once, while the analysis waits
 * for a short timer. The rows of PARAM_SPECS and the entries of spin_boxes_ are matched by index,
 * so both must keep the same order.
 */
#include "dialogs/face_wb_lab_dialog.h"

#include "core/gui/qt_colors.h"
#include "core/logging_config.h"
#include "core/styles.h"
#include "models/image_model.h"
#include "utils/grey_point_wb.h"
#include "utils/image_utils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace framory {
namespace {

Logger& lab_log() { return get_logger("dialogs.face_wb_lab"); }

QColor token_colour(std::string_view token) { return to_qcolor(token); }

// A missing grey point prints as "None", because the readout passes both the incoming and the
// refined point and either can be absent.
std::string grey_text(const std::optional<GreyPoint>& grey) {
    if (!grey) return "None";
    return fmt::format("({}, {}, {})", (*grey)[0], (*grey)[1], (*grey)[2]);
}

// Face overlay colours, blue-green-red.
const cv::Scalar USABLE_BOX(0, 153, 255);
const cv::Scalar UNUSABLE_BOX(128, 128, 128);
const cv::Scalar PATCH_CIRCLE(80, 220, 80);

}  // namespace

// Expands to two lambdas with a comma between them, the getter and the setter that end a
// PARAM_SPECS row. Both go through double, the value type of the spin boxes.
#define FRAMORY_REAL_PARAM(name)                                              \
    [](const FaceWBParams& p) { return static_cast<double>(p.name); },        \
        [](FaceWBParams& p, double v) { p.name = v; }
// As above for int fields: the setter cuts off the fraction, so 12.9 is stored as 12.
#define FRAMORY_WHOLE_PARAM(name)                                             \
    [](const FaceWBParams& p) { return static_cast<double>(p.name); },        \
        [](FaceWBParams& p, double v) { p.name = static_cast<int>(std::trunc(v)); }

// Columns: field name, label, minimum, maximum, step, decimals, getter, setter. The field name is
// also the spin box's object name and the key for spin_box(). Range and decimals must be able to
// hold the parameter's default, because QDoubleSpinBox clamps and rounds to them and
// _on_param_changed() writes every box back. With 2 decimals instead of 3, for example, the
// minimum 0.001 of the face area would become 0.00.
const std::array<FaceWBParamSpec, 10> PARAM_SPECS{{
    {"anchor_rg", "Skin anchor R/G", 1.0, 2.2, 0.01, 2, FRAMORY_REAL_PARAM(anchor_rg)},
    {"anchor_bg", "Skin anchor B/G", 0.4, 1.2, 0.01, 2, FRAMORY_REAL_PARAM(anchor_bg)},
    {"locus_angle_deg", "Locus angle (°)", -90.0, 90.0, 1.0, 1, FRAMORY_REAL_PARAM(locus_angle_deg)},
    {"max_face_weight", "Max face weight", 0.0, 1.0, 0.05, 2, FRAMORY_REAL_PARAM(max_face_weight)},
    {"full_weight_face_area", "Full-weight face area", 0.001, 0.2, 0.005, 3, FRAMORY_REAL_PARAM(full_weight_face_area)},
    {"max_cast_log", "Max cast (log)", 0.05, 1.0, 0.05, 2, FRAMORY_REAL_PARAM(max_cast_log)},
    {"patch_radius_factor", "Patch radius × face width", 0.02, 0.25, 0.01, 2, FRAMORY_REAL_PARAM(patch_radius_factor)},
    {"patch_min_luma", "Patch min luma", 0, 128, 5, 0, FRAMORY_WHOLE_PARAM(patch_min_luma)},
    {"patch_max_luma", "Patch max luma", 128, 255, 5, 0, FRAMORY_WHOLE_PARAM(patch_max_luma)},
    {"detector_confidence", "Detector confidence", 0.1, 0.95, 0.05, 2, FRAMORY_REAL_PARAM(detector_confidence)},
}};

#undef FRAMORY_REAL_PARAM
#undef FRAMORY_WHOLE_PARAM

// The index of the chosen entry is cast straight to FaceWBViewMode, so the order here must follow
// the enum, and a new entry also needs a wider clamp in _redraw_preview().
const std::array<const char*, 4> VIEW_MODES{"Split: Auto | Face-aware", "Face-aware result", "Auto WB (baseline)",
                                            "WB input (no WB)"};

// Collects the lines in a vector and joins them at the end. Two faces of which one is usable start
// with "faces: 2 detected, 1 usable", followed by one indented line per face.
QString face_wb_readout_text(const FaceWBAnalysis& result) {
    const auto usable = std::count_if(result.faces.begin(), result.faces.end(), [](const auto& f) { return f.usable; });
    std::vector<std::string> lines;
    lines.push_back(fmt::format("faces: {} detected, {} usable", result.faces.size(), usable));
    for (std::size_t i = 0; i < result.faces.size(); ++i) {
        const FaceWBFace& f = result.faces[i];
        std::string line = fmt::format("  [{}] conf={:.2f} area={:.4f}", i, f.face.confidence, f.face.area);
        // Both optionals are tested before they are dereferenced; a face that lacks either one
        // gets the same text as an unusable face.
        if (f.usable && f.skin_rgb && f.cast) {
            const auto& skin = *f.skin_rgb;
            const auto& cast = *f.cast;
            // The plus in the format keeps the sign of the cast visible: 0.05 prints as +0.050.
            line += fmt::format(" skin=({:.0f},{:.0f},{:.0f}) cast=({:+.3f},{:+.3f}) w={:.2f}", skin[0], skin[1],
                                skin[2], cast[0], cast[1], f.weight);
        } else {
            line += " \u2014 patches unusable";
        }
        lines.push_back(std::move(line));
    }
    if (result.combined_cast) {
        lines.push_back(
            fmt::format("combined cast: ({:+.3f}, {:+.3f})", (*result.combined_cast)[0], (*result.combined_cast)[1]));
    }
    lines.push_back(fmt::format("blend weight: {:.2f}", result.weight));
    lines.push_back(fmt::format("grey point: {} \u2192 {}", grey_text(result.grey_in), grey_text(result.grey_refined)));
    // Two empty optionals compare equal, so this line also appears when there was no grey point at
    // all.
    if (result.grey_in == result.grey_refined) lines.push_back("(no change \u2014 no usable face signal)");

    std::string text;
    // The newline goes before each line but the first, so the text does not end in an empty line.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return QString::fromStdString(text);
}

// Renders the analysed image with the baseline and with the refined grey point, then picks or
// joins the two by mode. The overlay comes last and in the pixel coordinates of analysis_image, so
// in the split view boxes and circles run across both halves. An empty analysis image gives an
// empty Mat.
cv::Mat compose_face_wb_preview(const FaceWBAnalysis& result, const std::optional<GreyPoint>& baseline,
                                FaceWBViewMode mode, bool overlay) {
    const cv::Mat& input = result.analysis_image;
    if (input.empty()) return {};
    // Without a baseline the input itself stands in; copying a cv::Mat copies only its header, so
    // auto_image then shares its pixels with the result.
    const cv::Mat auto_image = baseline ? apply_curves_white_balance(input, *baseline) : input;
    // Falls back in two steps: the refined grey point, then the baseline, then the untouched
    // input.
    const std::optional<GreyPoint> face_grey = result.grey_refined ? result.grey_refined : baseline;
    const cv::Mat face_image = face_grey ? apply_curves_white_balance(input, *face_grey) : input;

    cv::Mat out;
    switch (mode) {
        case FaceWBViewMode::SPLIT: {
            // The clone is needed in each mode: the divider and the overlay draw into out, and
            // without it they could write into the analysis image that last_result_ keeps for
            // later redraws.
            out = face_image.clone();
            const int half = out.cols / 2;
            // At width 101, half is 50: columns 0 to 49 come from the auto image, column 50
            // becomes the white divider and 51 to 100 stay face-aware. At width 1, half is 0 and
            // there is nothing to copy.
            if (half > 0) auto_image(cv::Rect(0, 0, half, out.rows)).copyTo(out(cv::Rect(0, 0, half, out.rows)));
            out.col(half).setTo(cv::Scalar(255, 255, 255));
            break;
        }
        case FaceWBViewMode::FACE_AWARE: out = face_image.clone(); break;
        case FaceWBViewMode::AUTO: out = auto_image.clone(); break;
        case FaceWBViewMode::INPUT: out = input.clone(); break;
    }

    if (overlay) {
        for (const FaceWBFace& f : result.faces) {
            const cv::Rect& box = f.face.bbox;
            const cv::Scalar colour = f.usable ? USABLE_BOX : UNUSABLE_BOX;
            cv::rectangle(out, cv::Point(box.x, box.y), cv::Point(box.x + box.width, box.y + box.height), colour, 2);
            // The text stands 6 pixels above the box, but its baseline never goes above row 12, so
            // it stays readable at the top edge: a box at y = 10 gives max(12, 4) = 12.
            cv::putText(out, fmt::format("{:.2f}", f.face.confidence), cv::Point(box.x, std::max(12, box.y - 6)),
                        cv::FONT_HERSHEY_SIMPLEX, 0.45, colour, 1, cv::LINE_AA);
            for (const auto& [cx, cy, radius] : f.patches) cv::circle(out, cv::Point(cx, cy), radius, PATCH_CIRCLE, 2);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// ChromaPlot

ChromaPlot::ChromaPlot(QWidget* parent) : QWidget(parent) { setMinimumSize(260, 240); }

// Keeps its own copies, so a later repaint needs nothing from the dialog. update() only schedules
// the paint; without a result or parameters paint_plot() stops after the layers it can draw.
void ChromaPlot::update_data(const std::optional<FaceWBAnalysis>& result, const std::optional<FaceWBParams>& params) {
    result_ = result;
    params_ = params;
    update();
}

// Maps linearly from the plot range to pixels and flips y, since Qt counts rows downward. The
// middle of both ranges lands at (130, 120) in a 260 by 240 plot. Nothing is clamped: values
// outside the range give points outside the plot.
QPointF ChromaPlot::to_pixel(double x, double y, const QSizeF& size) {
    return {(x - X_MIN) / (X_MAX - X_MIN) * size.width(),
            size.height() - (y - Y_MIN) / (Y_MAX - Y_MIN) * size.height()};
}

// Puts a grey point on the plot's axes as ln(R/G) and ln(B/G). Channels below 1 count as 1, which
// avoids a division by zero and the logarithm of zero. Equal channels give (0, 0), the crossing of
// the axes; (200, 100, 50) gives about (0.69, -0.69).
LogChroma ChromaPlot::grey_chroma(const GreyPoint& grey) {
    const double g = std::max(1, grey[1]);
    return {std::log(std::max(1, grey[0]) / g), std::log(std::max(1, grey[2]) / g)};
}

void ChromaPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_plot(painter, size());
}

// Draws from back to front: background and axes, the locus with the anchor, the faces, then the
// grey points. It takes its size as an argument and reads no widget geometry, so the caller
// decides what the painter draws on.
void ChromaPlot::paint_plot(QPainter& painter, const QSizeF& size) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(QPointF(0, 0), size), token_colour(Colors::BACKGROUND_DARK));
    auto at = [&size](double x, double y) { return to_pixel(x, y, size); };
    auto at_chroma = [&at](const LogChroma& c) { return at(c[0], c[1]); };

    painter.setPen(QPen(token_colour(Colors::BORDER_LIGHT), 1));
    painter.drawLine(at(X_MIN, 0), at(X_MAX, 0));
    painter.drawLine(at(0, Y_MIN), at(0, Y_MAX));
    painter.setPen(token_colour(Colors::TEXT_MUTED));
    const QString x_label = QStringLiteral("ln R/G");
    const QPointF x_label_at = at(X_MAX, 0) + QPointF(-52, -6);
    painter.drawText(x_label_at, x_label);
    painter.drawText(at(0, Y_MAX) + QPointF(6, 14), QStringLiteral("ln B/G"));

    if (!params_) return;
    const LogChroma anchor = params_->anchor();
    const LogChroma dir = params_->locus_direction();
    painter.setPen(QPen(token_colour(Colors::TEXT_SECONDARY), 1, Qt::DashLine));
    // The locus is a segment reaching two direction vectors to each side of the anchor: anchor
    // (0.4, -0.3) with direction (1, 0) runs from (-1.6, -0.3) to (2.4, -0.3).
    painter.drawLine(at(anchor[0] - 2 * dir[0], anchor[1] - 2 * dir[1]),
                     at(anchor[0] + 2 * dir[0], anchor[1] + 2 * dir[1]));
    const QPointF anchor_px = at_chroma(anchor);
    painter.setPen(Qt::NoPen);
    painter.setBrush(token_colour(Colors::TEXT_PRIMARY));
    painter.drawEllipse(anchor_px, 3, 3);
    painter.setPen(token_colour(Colors::TEXT_PRIMARY));
    // The label goes right of the dot, or left of it where it would run over the axis label or
    // off the plot (the default anchor lies close to the right end of the axis).
    const QString anchor_label = QStringLiteral("skin anchor");
    const QFontMetricsF metrics(painter.font());
    QPointF label_at = anchor_px + QPointF(6, -4);
    // boundingRect() is relative to the text's baseline origin, so shifting it by the drawing
    // position gives the area the label will cover. The axis label is measured with the same font,
    // which makes the two boxes comparable.
    const QRectF label_box = metrics.boundingRect(anchor_label).translated(label_at);
    if (label_box.intersects(metrics.boundingRect(x_label).translated(x_label_at)) || label_box.right() > size.width())
        label_at = anchor_px + QPointF(-6 - metrics.horizontalAdvance(anchor_label), -4);
    painter.drawText(label_at, anchor_label);

    if (!result_) return;
    for (const FaceWBFace& f : result_->faces) {
        if (!f.usable || !f.chroma || !f.cast) continue;
        const QPointF c = at_chroma(*f.chroma);
        // Subtracting logarithms divides the colour ratios, so this is where the skin lands once
        // its cast is removed: chroma (0.50, -0.30) with cast (0.10, -0.05) moves to (0.40,
        // -0.25). The dotted line joins the two points.
        const QPointF corrected = at((*f.chroma)[0] - (*f.cast)[0], (*f.chroma)[1] - (*f.cast)[1]);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(token_colour(Colors::STATUS_SUCCESS), 1, Qt::DotLine));
        painter.drawLine(c, corrected);
        painter.setPen(Qt::NoPen);
        painter.setBrush(token_colour(Colors::ACCENT_PRIMARY));
        painter.drawEllipse(c, 5, 5);
        painter.setBrush(token_colour(Colors::STATUS_SUCCESS));
        painter.drawEllipse(corrected, 4, 4);
    }

    // The incoming grey point is a filled diamond reaching 6 pixels from its centre.
    if (result_->grey_in) {
        const QPointF p = at_chroma(grey_chroma(*result_->grey_in));
        painter.setPen(Qt::NoPen);
        painter.setBrush(token_colour(Colors::ACCENT_SECONDARY));
        painter.drawPolygon(QPolygonF{{p.x(), p.y() - 6}, {p.x() + 6, p.y()}, {p.x(), p.y() + 6}, {p.x() - 6, p.y()}});
    }
    // The cross marks the refined point only where it differs from the diamond. An empty grey_in
    // also counts as different, so a refined point without a baseline is still drawn.
    if (result_->grey_refined && result_->grey_refined != result_->grey_in) {
        const QPointF p = at_chroma(grey_chroma(*result_->grey_refined));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(token_colour(Colors::TEXT_PRIMARY), 2));
        painter.drawLine(p - QPointF(5, 0), p + QPointF(5, 0));
        painter.drawLine(p - QPointF(0, 5), p + QPointF(0, 5));
    }
}

// ---------------------------------------------------------------------------------------------
// FaceWBLabDialog

FaceWBLabDialog::FaceWBLabDialog(ImageModel& model, QWidget* parent, FaceWBAnalyzer* analyzer)
    : QDialog(parent), model_(model), analyzer_(analyzer ? analyzer : &face_wb::analyzer()) {
    setWindowTitle(QStringLiteral("Face WB Lab"));
    // Not modal, so the main window stays usable and another image can be selected while the
    // dialog is open.
    setModal(false);
    resize(1150, 700);
    recompute_timer_ = new QTimer(this);
    // Each start() restarts the countdown of a single-shot timer, so a burst of edits ends in one
    // analysis, RECOMPUTE_DELAY_MS after the last of them.
    recompute_timer_->setSingleShot(true);
    recompute_timer_->setInterval(RECOMPUTE_DELAY_MS);
    connect(recompute_timer_, &QTimer::timeout, this, &FaceWBLabDialog::_recompute);
    // The widgets must exist first: loading writes to the preview label, the plot and the readout.
    build_ui();
    load_current_image();
}

// Creates the widgets, fills them and only then connects their signals, so that setting the start
// values does not trigger _on_param_changed() or a redraw.
void FaceWBLabDialog::build_ui() {
    auto* main_layout = new QHBoxLayout(this);

    // Left: view controls over the preview, taking all spare width.
    auto* left = new QVBoxLayout;
    auto* controls = new QHBoxLayout;
    view_selector_ = new QComboBox;
    for (const char* mode : VIEW_MODES) view_selector_->addItem(QString::fromUtf8(mode));
    view_selector_->setCurrentIndex(0);
    // A single ampersand would mark a keyboard shortcut; the doubled one shows as a plain "&".
    overlay_checkbox_ = new QCheckBox(QStringLiteral("Show faces && patches"));
    overlay_checkbox_->setChecked(true);
    controls->addWidget(view_selector_);
    controls->addWidget(overlay_checkbox_);
    controls->addStretch();
    left->addLayout(controls);
    preview_label_ = new QLabel(QStringLiteral("No image loaded"));
    preview_label_->setMinimumSize(640, 480);
    // Ignored: a shown pixmap must not stop the label from shrinking with the dialog.
    preview_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    preview_label_->setAlignment(Qt::AlignCenter);
    preview_label_->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 4px;")
                                      .arg(to_qstring(Colors::BACKGROUND_DARK), to_qstring(Colors::BORDER_LIGHT)));
    left->addWidget(preview_label_, 1);
    main_layout->addLayout(left, 1);

    // Right: the live tunables, the plot, the readout and the buttons.
    auto* right_widget = new QWidget;
    right_widget->setFixedWidth(400);
    auto* right = new QVBoxLayout(right_widget);
    right->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Parameters (live \u2014 used by the pipeline)"));
    auto* grid = new QGridLayout(group);
    // The boxes start from the analyzer's current parameters, not from the defaults, so reopening
    // the dialog does not undo earlier tuning.
    const FaceWBParams live = analyzer().params();
    for (std::size_t i = 0; i < PARAM_SPECS.size(); ++i) {
        const FaceWBParamSpec& spec = PARAM_SPECS[i];
        auto* spin = new QDoubleSpinBox;
        spin->setObjectName(QString::fromUtf8(spec.field));
        // Decimals come before range and value, because the box rounds both to the precision set
        // at that time.
        spin->setDecimals(spec.decimals);
        spin->setRange(spec.minimum, spec.maximum);
        spin->setSingleStep(spec.step);
        spin->setValue(spec.get(live));
        grid->addWidget(new QLabel(QString::fromUtf8(spec.label)), static_cast<int>(i), 0);
        grid->addWidget(spin, static_cast<int>(i), 1);
        // Pushed in table order: spin_box(), _on_param_changed() and _reset_defaults() all find a
        // parameter's box by its row index.
        spin_boxes_.push_back(spin);
    }
    right->addWidget(group);
    chroma_plot_ = new ChromaPlot;
    right->addWidget(chroma_plot_);
    readout_label_ = new QLabel;
    readout_label_->setWordWrap(true);
    readout_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    readout_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Menlo (macOS), Consolas (Windows), else the system's fixed-width font.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setFamilies({QStringLiteral("Menlo"), QStringLiteral("Consolas"), mono.family()});
    mono.setStyleHint(QFont::Monospace);
    readout_label_->setFont(mono);
    readout_label_->setStyleSheet(QStringLiteral("color: %1;").arg(to_qstring(Colors::TEXT_SECONDARY)));
    right->addWidget(readout_label_, 1);
    auto* buttons = new QHBoxLayout;
    load_button_ = new QPushButton(QStringLiteral("Load Current Image"));
    reset_button_ = new QPushButton(QStringLiteral("Reset Defaults"));
    refresh_button_ = new QPushButton(QStringLiteral("Refresh App Preview"));
    refresh_button_->setToolTip(QStringLiteral("Recompute the main window preview with the current parameters "
                                               "(requires the Face-Aware Auto WB dev toggle to be on)"));
    buttons->addWidget(load_button_);
    buttons->addWidget(reset_button_);
    buttons->addStretch();
    buttons->addWidget(refresh_button_);
    right->addLayout(buttons);
    main_layout->addWidget(right_widget);

    for (QDoubleSpinBox* spin : spin_boxes_)
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { _on_param_changed(); });
    // View mode and overlay change only how the last result is drawn, so these two redraw without
    // a new analysis.
    connect(view_selector_, &QComboBox::currentIndexChanged, this, [this] { _redraw_preview(); });
    connect(overlay_checkbox_, &QCheckBox::toggled, this, [this] { _redraw_preview(); });
    connect(load_button_, &QPushButton::clicked, this, [this] { load_current_image(); });
    connect(reset_button_, &QPushButton::clicked, this, [this] { _reset_defaults(); });
    // The dialog only raises the signal; recomputing the main window's preview is left to whoever
    // is connected.
    connect(refresh_button_, &QPushButton::clicked, this, [this] { emit refresh_app_requested(); });
}

// Searches the table by field name and returns the box at the same index, or null for an unknown
// name.
QDoubleSpinBox* FaceWBLabDialog::spin_box(const std::string& field) const {
    for (std::size_t i = 0; i < PARAM_SPECS.size(); ++i) {
        if (field == PARAM_SPECS[i].field) return spin_boxes_[i];
    }
    return nullptr;
}

// Runs from the constructor and from the load button; a later change of the selected image is not
// picked up by itself here. Both early returns put a message in place of the preview and leave the
// stored path, image and result as they were.
void FaceWBLabDialog::load_current_image() {
    const std::optional<std::string> path = model_.current_image;
    if (!path) {
        preview_label_->setText(QStringLiteral("No image selected in the filmstrip"));
        return;
    }
    // Asks for the stage before white balance, so that the baseline and the face-aware correction
    // start from the same uncorrected pixels.
    const std::optional<ImageBuffer> image = model_.get_image_at_stage(*path, PipelineStage::PRE_WB);
    if (!image || image->empty()) {
        preview_label_->setText(QStringLiteral("Could not compute WB-stage image"));
        return;
    }
    current_path_ = path;
    pre_wb_image_ = *image;
    // Detected once per load. Parameter edits reuse it, so each new analysis refines the same
    // starting point.
    baseline_grey_ = detect_grey_point(pre_wb_image_);
    // Called directly instead of through the timer, so a loaded image shows its result without the
    // delay.
    _recompute();
}

void FaceWBLabDialog::_on_param_changed() {
    // Starts from the current parameters, so a field that has no row in PARAM_SPECS keeps its
    // value.
    FaceWBParams params = analyzer().params();
    for (std::size_t i = 0; i < PARAM_SPECS.size(); ++i) PARAM_SPECS[i].set(params, spin_boxes_[i]->value());
    // Takes effect for the analyzer right away; only the dialog's own analysis waits for the
    // timer.
    analyzer().set_params(params);
    recompute_timer_->start();
}

void FaceWBLabDialog::_reset_defaults() {
    const FaceWBParams defaults;
    for (std::size_t i = 0; i < PARAM_SPECS.size(); ++i) {
        // Without the blocker each changed box would call _on_param_changed(), which copies all
        // boxes, and the analyzer would pass through half-reset parameter sets. The one call after
        // the loop writes the complete set.
        const QSignalBlocker blocker(spin_boxes_[i]);
        spin_boxes_[i]->setValue(PARAM_SPECS[i].get(defaults));
    }
    _on_param_changed();
}

void FaceWBLabDialog::_recompute() {
    // The timer can fire after an edit made before any image was loaded; there is nothing to
    // analyse then.
    if (pre_wb_image_.empty()) return;
    // One copy serves both the analysis and the plot, so the drawn anchor and locus belong to the
    // result shown.
    const FaceWBParams params = analyzer().params();
    FaceWBAnalysis result;
    try {
        result = analyzer().analyze(pre_wb_image_, baseline_grey_, params);
    } catch (const std::exception& e) {
        lab_log().warning("Face WB Lab analysis failed: {}", e.what());
        // After a failure only the readout changes: the result is still in a local variable, so
        // last_result_, the plot and the preview keep the previous analysis.
        readout_label_->setText(QStringLiteral("Analysis failed: ") + QString::fromUtf8(e.what()));
        return;
    }
    // Stored before the three views are refreshed, since each of them is filled from last_result_.
    last_result_ = std::move(result);
    chroma_plot_->update_data(last_result_, params);
    readout_label_->setText(face_wb_readout_text(*last_result_));
    _redraw_preview();
}

void FaceWBLabDialog::_redraw_preview() {
    // Resizing, the view selector and the checkbox can all lead here before the first successful
    // analysis.
    if (!last_result_ || last_result_->analysis_image.empty()) return;
    // currentIndex() is -1 when nothing is selected; the clamp turns that into 0, the split view,
    // and keeps the cast within the four modes.
    const auto mode = static_cast<FaceWBViewMode>(std::clamp(view_selector_->currentIndex(), 0, 3));
    // The result carries the grey point it was analysed with: the baseline of its own image.
    const cv::Mat composed =
        compose_face_wb_preview(*last_result_, last_result_->grey_in, mode, overlay_checkbox_->isChecked());
    preview_image_ = cv_to_qimage(composed);
    // The picture is fitted into the label with its proportions kept: 1280 by 640 in an area of
    // 640 by 480 becomes 640 by 320. The lower bound of 1 by 1 matters because scaling to an empty
    // size yields a null image.
    const QSize target = preview_label_->contentsRect().size();
    preview_label_->setPixmap(QPixmap::fromImage(
        preview_image_.scaled(target.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// The pixmap was scaled for the old label size, so each resize composes and scales it again from
// the stored result.
void FaceWBLabDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    _redraw_preview();
}

}  // namespace framory
