// The Crop section (Auto Crop with its settings popout, Auto Deskew with its fine-angle popout,
// the hidden crop fields), the Transform section (quarter turns, mirror, Auto Rotate) and the
// Retouch section (dust reduction).
#include "config.h"
#include "core/constants.h"
#include "core/gui/icons.h"
#include "core/pymath.h"
#include "managers/shortcut_manager.h"
#include "models/image_state.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/indicator_group_box.h"
#include "ui_widgets/popout_widget.h"
#include "ui_widgets/resettable_slider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace framory {

// Shown when no crop is enabled, and also when the share cannot be worked out because the frame
// size is unknown or zero.
const QString CROP_EXTENT_NONE = QStringLiteral("None");
const QString CROP_READOUT_TOOLTIP = QStringLiteral(
    "Share of the frame's pixels the crop keeps.\n"
    "\"None\" means the full frame.\n"
    "Click to open auto-crop settings.");

namespace {

// Part of the button text, so it must be appended whenever a readout is rewritten and counted when
// a width is measured.
const QString READOUT_ARROW = QStringLiteral(" ⌄");
// A deskew release this close to 0 (hundredths of a degree) snaps to 0.
constexpr int DESKEW_SNAP = 5;
// One slider position is five units of sensitivity. The slider holds positions, while the label
// and the signal use units: position 10 means 50.
constexpr int SENSITIVITY_STEP = 5;
constexpr int MAX_INSET_PERCENT = ImageProcessingConstants::MAX_AUTO_CROP_SHRINK_PERCENT;
// An index into the inset list, not a percentage. The two agree because the list starts at 0 and
// rises by one, so index 4 is the "-4%" entry.
constexpr int DEFAULT_INSET_INDEX = 4;

// One decimal is shown, though the slider works in hundredths: 123 reads "1.2°" while the
// published angle is 1.23.
QString deskew_text(int value) { return QString::number(value / 100.0, 'f', 1) + QStringLiteral("°"); }

// A readout button's width for its widest text: at least READOUT_WIDTH, else the text in the
// readout style's font (11 px bold) with its padding and divider.
int readout_width_for(const QString& widest) {
    // The measurement has to use the style sheet's size and weight. The default font could give a
    // width that cuts the text off.
    QFont font;
    font.setPixelSize(11);
    font.setBold(true);
    // Adds up to 15 pixels on top of the text: 6 of padding on either side and 3 more.
    constexpr int PADDING_AND_DIVIDER = 2 * 6 + 1 + 2;
    return std::max(READOUT_WIDTH, QFontMetrics(font).horizontalAdvance(widest) + PADDING_AND_DIVIDER);
}

// An icon-only button of fixed width, returned without a parent. The caller's layout takes it
// over.
QPushButton* make_segment(const QIcon& icon, int width, const QString& style, const QString& tooltip) {
    auto* button = new QPushButton(icon, QString());
    button->setFixedWidth(width);
    button->setStyleSheet(style);
    button->setToolTip(tooltip);
    return button;
}

// Returns the frame and hands its inner layout back through the pointer, which must not be null.
// The layout belongs to the frame, so callers add to it but do not delete it.
GroupFrame* make_segment_frame(QHBoxLayout** layout) {
    auto* frame = new GroupFrame;
    *layout = frame->hbox();
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(0);
    return frame;
}

QLabel* styled_label(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

// --- Crop ---

void ImageOperationsPanel::_build_crop_section() {
    // Installs the layout on crop_group, which must already exist.
    auto* section = new QVBoxLayout(crop_group);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);

    QHBoxLayout* crop_layout = nullptr;
    auto* crop_frame = make_segment_frame(&crop_layout);
    auto_crop_frame = crop_frame;
    auto_detect_crop_button =
        make_segment(icon_auto_magic(), AUTO_SEGMENT_WIDTH, SEGMENT_STYLE,
                     QStringLiteral("Automatically find and crop to the frame.\n"
                                    "For negatives, finds the frame edges; for positives, detects the\n"
                                    "border color."));
    crop_layout->addWidget(auto_detect_crop_button);
    auto_crop_value_button = new QPushButton(CROP_EXTENT_NONE + READOUT_ARROW);
    // A fixed width keeps the rest of the row still as the text changes between "None" and a
    // percentage.
    auto_crop_value_button->setFixedWidth(CROP_READOUT_WIDTH);
    auto_crop_value_button->setStyleSheet(_readout_style(false));
    auto_crop_value_button->setToolTip(CROP_READOUT_TOOLTIP);
    crop_layout->addWidget(auto_crop_value_button);
    row->addWidget(auto_crop_frame);

    QHBoxLayout* deskew_layout = nullptr;
    auto* deskew_frame = make_segment_frame(&deskew_layout);
    auto_deskew_frame = deskew_frame;
    auto_deskew_button = make_segment(icon_auto_magic(), AUTO_SEGMENT_WIDTH, SEGMENT_STYLE,
                                      QStringLiteral("Automatically correct a slight tilted frame (%1).\n"
                                                     "Works best after cropping to the frame edges; use the\n"
                                                     "angle control beside it to fine-tune the result.")
                                          .arg(format_key_for_display(QStringLiteral("Alt+R"))));
    deskew_layout->addWidget(auto_deskew_button);
    deskew_value_button = new QPushButton(deskew_text(0) + READOUT_ARROW);
    // Wide enough for the widest angle the slider gives, in the readout's own font.
    deskew_value_button->setFixedWidth(readout_width_for(deskew_text(-500) + READOUT_ARROW));
    deskew_value_button->setStyleSheet(_readout_style(false));
    deskew_value_button->setToolTip(QStringLiteral("Click to adjust deskew angle"));
    deskew_layout->addWidget(deskew_value_button);
    row->addWidget(auto_deskew_frame);

    row->addStretch(1);
    crop_reset_button = _make_section_reset_button(QStringLiteral("Clear crop and reset deskew"));
    row->addWidget(crop_reset_button);
    section->addLayout(row);

    // The crop fields hold the shown image's crop for the components that write them; never shown.
    auto* fields = new QWidget;
    auto* fields_layout = new QHBoxLayout(fields);
    fields_layout->setContentsMargins(0, 0, 0, 0);
    // The minimum is a parameter because a position may be 0, while a width or height starts at 1.
    auto add_field = [fields_layout](const QString& label, int minimum, int start) {
        fields_layout->addWidget(new QLabel(label));
        auto* field = new QSpinBox;
        // Set before the value, since a new spin box stops at 99. Larger numbers are then held to
        // 10000 by the box itself.
        field->setRange(minimum, 10000);
        field->setValue(start);
        fields_layout->addWidget(field);
        return field;
    };
    crop_x = add_field(QStringLiteral("X:"), 0, 0);
    crop_y = add_field(QStringLiteral("Y:"), 0, 0);
    crop_width = add_field(QStringLiteral("W:"), 1, 1);
    crop_height = add_field(QStringLiteral("H:"), 1, 1);
    fields_layout->addStretch(1);
    // Hidden explicitly, so showing the panel does not bring the fields back. They still hold
    // values and emit their signals.
    fields->hide();
    section->addWidget(fields);

    // Both popouts are made before the connections below, whose click handlers open them beside
    // the readout buttons.
    _build_deskew_popout();
    _build_auto_crop_popout();

    // _option_held is evaluated when the click arrives, not when the connection is made, so the
    // request carries the state at that moment.
    connect(auto_detect_crop_button, &QPushButton::clicked, this,
            [this] { emit auto_detect_crop_requested(_option_held()); });
    connect(auto_deskew_button, &QPushButton::clicked, this, [this] { emit auto_deskew_requested(_option_held()); });
    connect(auto_crop_value_button, &QPushButton::clicked, this,
            [this] { auto_crop_popout->show_near(auto_crop_value_button); });
    connect(deskew_value_button, &QPushButton::clicked, this, [this] { deskew_popout->show_near(deskew_value_button); });
    // Passed straight on. The panel leaves its crop fields and deskew slider alone here and emits
    // a single request.
    connect(crop_reset_button, &QPushButton::clicked, this, &ImageOperationsPanel::crop_reset_requested);
    // Connected after the start values are in, so building the section sends no crop. Later, a
    // change to one field sends all four values, so a writer that sets them in turn without
    // blocking signals sends mixed rectangles on the way.
    for (QSpinBox* field : {crop_x, crop_y, crop_width, crop_height})
        connect(field, &QSpinBox::valueChanged, this, &ImageOperationsPanel::_on_crop_field_changed);
}

void ImageOperationsPanel::_build_deskew_popout() {
    deskew_popout = new PopoutWidget(this);
    auto* layout = new QHBoxLayout(deskew_popout);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    layout->addWidget(styled_label(QStringLiteral("Deskew:"), QStringLiteral("QLabel { font-size: 11px; color: #888; }")));

    // Takes the address of the member because the slider being constructed has not been assigned
    // to it yet.
    deskew_slider = new ResettableSlider(Qt::Horizontal, _zero_and_publish(&deskew_slider, [this] { _publish_deskew(); }));
    // Units are hundredths of a degree, so the ends are -5.00° and 5.00°. The readout button's
    // width is worked out from -500, so a wider range here needs a new width there.
    deskew_slider->setRange(-500, 500);
    // A single step is 0.1°, the smallest change the one-decimal readout can show. A page step is
    // 0.5°.
    deskew_slider->setSingleStep(10);
    deskew_slider->setPageStep(50);
    deskew_slider->setMinimumWidth(150);
    deskew_slider->setToolTip(QStringLiteral("Fine rotation adjustment (-5° to +5°)\nDouble-click to reset"));
    layout->addWidget(deskew_slider);

    deskew_popout_value_label = new QLabel(deskew_text(0));
    deskew_popout_value_label->setAlignment(Qt::AlignCenter);
    deskew_popout_value_label->setStyleSheet(
        QStringLiteral("QLabel { font-size: 10px; font-weight: bold; color: #ff9900; }"));
    deskew_popout_value_label->setFixedWidth(35);
    layout->addWidget(deskew_popout_value_label);

    // Movement drives the preview. The final angle goes out through _publish_deskew, which is
    // registered on the next line.
    connect(deskew_slider, &QSlider::valueChanged, this, &ImageOperationsPanel::_on_deskew_value_changed);
    _publish_on_release_or_step(deskew_slider, &ImageOperationsPanel::_publish_deskew);
}

void ImageOperationsPanel::_build_auto_crop_popout() {
    auto_crop_popout = new PopoutWidget(this);
    auto* layout = new QVBoxLayout(auto_crop_popout);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    const QString small = QStringLiteral("QLabel { font-size: 11px; }");

    layout->addWidget(styled_label(QStringLiteral("Auto Crop Settings"),
                                   QStringLiteral("QLabel { font-size: 12px; font-weight: bold; color: #ddd; }")));

    auto* inset_row = new QHBoxLayout;
    inset_row->addWidget(styled_label(QStringLiteral("Inset:"), small));
    auto_crop_shrink_combo = new QComboBox;
    // The percentage is stored as item data beside its text, so "-4%" carries 4. set_shrink_value
    // and _on_shrink_changed rely on that number and do not parse the text.
    for (int i = 0; i <= MAX_INSET_PERCENT; ++i) auto_crop_shrink_combo->addItem(QStringLiteral("-%1%").arg(i), i);
    auto_crop_shrink_combo->setToolTip(QStringLiteral("Inset the detected boundary by this percentage (center anchored)"));
    // Chosen before the combo is connected, so the default is not reported as a change made by the
    // user.
    auto_crop_shrink_combo->setCurrentIndex(DEFAULT_INSET_INDEX);
    inset_row->addWidget(auto_crop_shrink_combo);
    layout->addLayout(inset_row);

    auto* sensitivity_row = new QHBoxLayout;
    sensitivity_row->addWidget(styled_label(QStringLiteral("Sensitivity:"), small));
    auto_crop_sensitivity_slider = new QSlider(Qt::Horizontal);
    // The range is in steps: the maximum sensitivity divided by SENSITIVITY_STEP.
    auto_crop_sensitivity_slider->setRange(0, ImageProcessingConstants::MAX_AUTO_CROP_SENSITIVITY / SENSITIVITY_STEP);
    // Position 10 times 5 is 50, which is the text the label below starts with. The two have to be
    // changed together, because no handler is connected yet to keep them matched.
    auto_crop_sensitivity_slider->setValue(10);
    auto_crop_sensitivity_slider->setSingleStep(1);
    auto_crop_sensitivity_slider->setPageStep(2);
    auto_crop_sensitivity_slider->setMinimumWidth(100);
    auto_crop_sensitivity_slider->setToolTip(
        QStringLiteral("Adjust sensitivity for auto-crop detection (lower = more sensitive)"));
    sensitivity_row->addWidget(auto_crop_sensitivity_slider);
    auto_crop_sensitivity_label = new QLabel(QStringLiteral("50"));
    auto_crop_sensitivity_label->setMinimumWidth(25);
    sensitivity_row->addWidget(auto_crop_sensitivity_label);
    layout->addLayout(sensitivity_row);

    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("QFrame { background-color: #555; border: none; }"));
    layout->addWidget(rule);

    layout->addWidget(styled_label(QStringLiteral("Guide Crop"),
                                   QStringLiteral("QLabel { font-size: 11px; font-weight: bold; color: #aaa; }")));
    auto* help = styled_label(QStringLiteral("%1 saves the current crop as a guide.\nG places that guide on another frame.")
                                  .arg(format_key_for_display(QStringLiteral("Cmd+G"))),
                              QStringLiteral("QLabel { font-size: 10px; color: #888; }"));
    help->setWordWrap(true);
    layout->addWidget(help);

    use_guide_crop_checkbox = new QCheckBox(QStringLiteral("Use guide for auto crop"));
    use_guide_crop_checkbox->setStyleSheet(QStringLiteral("QCheckBox { font-size: 11px; }"));
    use_guide_crop_checkbox->setToolTip(
        QStringLiteral("When checked, Auto Crop uses the guide rectangle\nfor edge-aligned cropping when available."));
    // A null config leaves the box unchecked. The state is set before the connection, so loading
    // it emits nothing.
    use_guide_crop_checkbox->setChecked(config && config->use_guide_crop);
    layout->addWidget(use_guide_crop_checkbox);

    // Moving the slider rewrites just the label. The new sensitivity is emitted by
    // _on_sensitivity_released, so detection settings do not change at every position on the way.
    connect(auto_crop_sensitivity_slider, &QSlider::valueChanged, this, &ImageOperationsPanel::_on_sensitivity_moved);
    _publish_on_release_or_step(auto_crop_sensitivity_slider, &ImageOperationsPanel::_on_sensitivity_released);
    connect(auto_crop_shrink_combo, &QComboBox::currentIndexChanged, this, &ImageOperationsPanel::_on_shrink_changed);
    connect(use_guide_crop_checkbox, &QCheckBox::toggled, this, &ImageOperationsPanel::use_guide_crop_changed);
}

// Gives the share of the frame that the crop covers, as a whole percentage, or nothing if there is
// no enabled crop or no usable frame size. A 3000 by 2000 crop of a 6000 by 4000 frame gives 6
// million / 24 million, or 25.
std::optional<int> ImageOperationsPanel::_crop_area_share(const CropRect* crop, std::optional<int> original_width,
                                                          std::optional<int> original_height) {
    if (!crop || !crop->enabled) return std::nullopt;
    // Unknown and zero sizes are treated alike, which also keeps the division below from meeting a
    // zero area.
    if (!original_width || !original_height || *original_width == 0 || *original_height == 0) return std::nullopt;
    // Multiplied as doubles because the product can exceed a 32-bit int: 60000 by 40000 is 2.4
    // billion.
    const double frame_area = static_cast<double>(*original_width) * static_cast<double>(*original_height);
    if (frame_area <= 0) return std::nullopt;
    const double share = static_cast<double>(crop->width) * static_cast<double>(crop->height) / frame_area * 100.0;
    // The lower limit keeps a tiny crop from reading as 0%: a share of 0.2 rounds to 0 and is
    // raised to 1. The upper limit holds a crop larger than the frame at 100.
    return static_cast<int>(std::clamp<std::int64_t>(round_half_even_int(share), 1, 100));
}

void ImageOperationsPanel::set_crop_extent(const CropRect* crop, std::optional<int> original_width,
                                           std::optional<int> original_height) {
    // Kept apart from the percentage: an enabled crop whose frame size is unknown counts as
    // applied, though its readout says "None". The pointer is used during the call and not stored.
    _crop_is_applied = crop && crop->enabled;
    _crop_area_percent = _crop_area_share(crop, original_width, original_height);
    _update_crop_readout();
    _refresh_modification_indicators();
}

void ImageOperationsPanel::_update_crop_readout() {
    const QString share = _crop_area_percent ? QStringLiteral("%1%").arg(*_crop_area_percent) : CROP_EXTENT_NONE;
    auto_crop_value_button->setText(share + READOUT_ARROW);
}

void ImageOperationsPanel::_on_crop_field_changed() {
    emit crop_values_changed(crop_x->value(), crop_y->value(), crop_width->value(), crop_height->value());
}

// Shows a value that comes from outside without sending it back. The slider can hold multiples of
// 5 alone, but the label shows the exact number: 52 puts the slider at 10 and the label at "52".
void ImageOperationsPanel::set_sensitivity_value(int value) {
    const QSignalBlocker panel_blocker(this);
    // Without this, moving the slider would run _on_sensitivity_moved. The final label write would
    // still win, but the handler would first put the rounded number there.
    const QSignalBlocker slider_blocker(auto_crop_sensitivity_slider);
    auto_crop_sensitivity_slider->setValue(floor_div(value, SENSITIVITY_STEP));
    auto_crop_sensitivity_label->setText(QString::number(value));
}

void ImageOperationsPanel::set_shrink_value(int percent) {
    // Blocks the panel, not the combo. The combo still reports the change and _on_shrink_changed
    // still runs, but its signal is suppressed.
    const QSignalBlocker panel_blocker(this);
    const int index = auto_crop_shrink_combo->findData(percent);
    // A percentage that is not in the list falls back to the first entry, which is no inset.
    auto_crop_shrink_combo->setCurrentIndex(index >= 0 ? index : 0);
}

void ImageOperationsPanel::_on_sensitivity_moved(int value) {
    // Converts the position to units, so position 7 reads 35. Nothing is published from here.
    auto_crop_sensitivity_label->setText(QString::number(value * SENSITIVITY_STEP));
}

void ImageOperationsPanel::_on_sensitivity_released() {
    const int sensitivity = auto_crop_sensitivity_slider->value() * SENSITIVITY_STEP;
    auto_crop_sensitivity_label->setText(QString::number(sensitivity));
    emit auto_crop_sensitivity_changed(sensitivity);
}

void ImageOperationsPanel::_on_shrink_changed(int index) {
    const QVariant data = auto_crop_shrink_combo->itemData(index);
    bool ok = false;
    const int inset = data.toInt(&ok);
    // An index of -1, as when nothing is selected, has no valid data and is dropped. An inset of 0
    // is valid and is sent.
    if (data.isValid() && ok) emit auto_crop_shrink_changed(inset);
}

// --- Deskew ---

void ImageOperationsPanel::_write_deskew_readouts(int value) {
    // The row button and the popout show the same angle, so both are written here. The button's
    // text also needs its arrow back.
    deskew_value_button->setText(deskew_text(value) + READOUT_ARROW);
    deskew_popout_value_label->setText(deskew_text(value));
}

void ImageOperationsPanel::_on_deskew_value_changed(int value) {
    _write_deskew_readouts(value);
    _refresh_modification_indicators();
    // Sent at every change, so the picture can follow a drag. deskew_angle_changed is held back
    // until _publish_deskew.
    emit deskew_preview_changed(value / 100.0);
}

void ImageOperationsPanel::_publish_deskew() {
    // A release at 4 (0.04°) goes to 0, while 5 stays. The change runs _on_deskew_value_changed,
    // so the preview moves to 0 as well.
    if (std::abs(deskew_slider->value()) < DESKEW_SNAP) deskew_slider->setValue(0);
    const int value = deskew_slider->value();
    _write_deskew_readouts(value);
    // Sent again even if the slider has not moved since the last preview, so the preview carries
    // the same angle as the final signal that follows.
    emit deskew_preview_changed(value / 100.0);
    emit deskew_angle_changed(value / 100.0);
}

// --- Transform ---

void ImageOperationsPanel::_build_transform_section() {
    // Installs the layout on transform_group. Auto Rotate, the two quarter turns and the angle
    // readout share one frame, while Mirror stands beside it.
    auto* section = new QVBoxLayout(transform_group);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);

    QHBoxLayout* frame_layout = nullptr;
    row->addWidget(make_segment_frame(&frame_layout));
    auto_rotate_button = make_segment(icon_auto_mode(), AUTO_SEGMENT_WIDTH, SEGMENT_STYLE,
                                      QStringLiteral("Detect faces and rotate image upright"));
    frame_layout->addWidget(auto_rotate_button);
    rotate_ccw_button = make_segment(icon_rotate_left(), ICON_BUTTON_WIDTH, SEGMENT_STYLE_FOLLOWING,
                                     QStringLiteral("Rotate 90° counter-clockwise"));
    frame_layout->addWidget(rotate_ccw_button);
    rotation_label = new QLabel(QStringLiteral("0°"));
    rotation_label->setAlignment(Qt::AlignCenter);
    // A fixed width holds the buttons on either side in place as the text goes from "0°" to
    // "270°".
    rotation_label->setFixedWidth(READOUT_WIDTH);
    rotation_label->setFixedHeight(28);
    rotation_label->setStyleSheet(_readout_style(false));
    frame_layout->addWidget(rotation_label);
    rotate_cw_button = make_segment(icon_rotate_right(), ICON_BUTTON_WIDTH, BUTTON_STYLE_ICON,
                                    QStringLiteral("Rotate 90° clockwise"));
    frame_layout->addWidget(rotate_cw_button);

    // The icon style gets an extra rule for the checked state, because this button stays down
    // while the mirror is on.
    mirror_button = make_segment(icon_flip_horizontal(), ICON_BUTTON_WIDTH,
                                 BUTTON_STYLE_ICON + QStringLiteral("QPushButton:checked { border: 1px solid #aaa; }"),
                                 QStringLiteral("Mirror horizontally"));
    mirror_button->setCheckable(true);
    row->addWidget(mirror_button);

    row->addStretch(1);
    transform_reset_button = _make_section_reset_button(QStringLiteral("Reset rotation and mirror"));
    row->addWidget(transform_reset_button);
    section->addLayout(row);

    connect(auto_rotate_button, &QPushButton::clicked, this, [this] { emit auto_rotate_requested(_option_held()); });
    connect(rotate_ccw_button, &QPushButton::clicked, this, [this] { _rotate_by(-90); });
    connect(rotate_cw_button, &QPushButton::clicked, this, [this] { _rotate_by(90); });
    // toggled also fires when code changes the button, so code that must not report a mirror
    // change has to block the button's signals, as _on_transform_reset does.
    connect(mirror_button, &QPushButton::toggled, this, &ImageOperationsPanel::_on_mirror_toggled);
    connect(transform_reset_button, &QPushButton::clicked, this, &ImageOperationsPanel::_on_transform_reset);
}

void ImageOperationsPanel::_rotate_by(int step) {
    // The wrapped angle stays within 0 to 270 in quarter turns: a left turn from 0 gives 270
    // rather than -90, and a right turn from 270 gives 0.
    _current_rotation = py_mod(_current_rotation + step, 360);
    rotation_label->setText(QStringLiteral("%1°").arg(_current_rotation));
    _refresh_modification_indicators();
    // Carries the step, not the new angle. A receiver has to add it to the rotation it already
    // holds.
    emit rotation_changed(step);
}

void ImageOperationsPanel::_on_mirror_toggled(bool checked) {
    _refresh_modification_indicators();
    // The button covers the horizontal mirror alone. mirror_v goes along unchanged, so the
    // receiver gets the full pair.
    emit mirror_changed(checked, mirror_v);
}

void ImageOperationsPanel::_on_transform_reset() {
    // The controls show the first selected image; the others may be turned or mirrored otherwise,
    // so the reset is one request for all rather than steps relative to what is shown.
    {
        // Without the blocker, unchecking would run _on_mirror_toggled and send mirror_changed in
        // addition to the reset request.
        const QSignalBlocker blocker(mirror_button);
        mirror_button->setChecked(false);
    }
    _current_rotation = 0;
    rotation_label->setText(QStringLiteral("0°"));
    _refresh_modification_indicators();
    // Sent even when the panel already shows 0° and no mirror. rotation_changed is not emitted,
    // since it could express just a relative turn.
    emit transform_reset_requested();
}

// --- Retouch ---

void ImageOperationsPanel::_build_retouch_section() {
    auto* section = new QHBoxLayout(misc_group);
    section->setSpacing(4);
    dust_removal_button = new QPushButton(icon_dust(), QStringLiteral(" Dust Reduction"));
    dust_removal_button->setCheckable(true);
    dust_removal_button->setStyleSheet(TOGGLE_STYLE);
    dust_removal_button->setToolTip(
        QStringLiteral("Remove small dust and scratch marks automatically.\n"
                       "Check the preview before export: fine image detail can sometimes\n"
                       "be mistaken for dust. Click the preview indicator to change its mode."));
    section->addWidget(dust_removal_button);
    section->addStretch(1);

    // The signal goes out before the indicators are refreshed, so a directly connected listener
    // runs first. As with the mirror, toggled covers changes made in code as well as clicks.
    connect(dust_removal_button, &QPushButton::toggled, this, [this](bool checked) {
        emit dust_removal_toggled(checked);
        _refresh_modification_indicators();
    });
}

}  // namespace framory
