// The Convert section (Negative and the film base) and the Tune section (Smart Tone, B+W, the
// conversion clip points, exposure and saturation). The clip points sit in Tune but follow
// Negative, and the Convert reset moves them, so both sections live here.
#include "core/constants.h"
#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"
#include "core/pymath.h"
#include "ui_widgets/film_base_swatch.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/indicator_group_box.h"
#include "ui_widgets/resettable_slider.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QVBoxLayout>

#include <cstdlib>

namespace framory {

// Tooltip of the swatch while _film_base_rgb is empty. _update_film_base_display passes it along
// with a false base state.
const QString FILM_BASE_UNSET_TOOLTIP =
    QStringLiteral("No film base set. Using automatic colour conversion.\n"
                   "Detect or sample a clear film edge to refine the conversion.");
// Tooltip the picker button carries while it is armed. _set_film_base_armed puts it in and takes
// it out again.
const QString FILM_BASE_ARMED_TEXT = QStringLiteral("Click the film edge…");

namespace {

// The white clip percentage that slider position 0 stands for. The two highlight maps change slope
// here, and the inverse divides by it, so it must not be zero and must differ from
// HIGHLIGHT_CLIP_MAX.
constexpr double HIGHLIGHT_CLIP_NEUTRAL = ImageProcessingConstants::DEFAULT_HIGHLIGHT_CLIP;
constexpr std::string_view VALUE_COLOR_WARNING = "#e8a33d";
// A release this close to 0 snaps to 0 (slider units).
constexpr int EXPOSURE_SNAP = 5;
// The comparison is strict: a release at -2 to 2 becomes 0, while 3 and -3 stay as they are.
constexpr int SATURATION_SNAP = 3;

// _update_wb_availability swaps this text with the B+W one below, so the slider explains itself
// while it is disabled.
const QString SATURATION_TOOLTIP =
    QStringLiteral("Adjust saturation (-100 = grayscale, 0 = no change, +100 = double)");
const QString SATURATION_BW_TOOLTIP =
    QStringLiteral("Black & white has no colour to saturate. Turn B+W off to use this.");

// Joins the parts with newlines, adding none at the end. The parts are read as UTF-8, so non-ASCII
// text in the literals survives.
QString lines(std::initializer_list<const char*> parts) {
    QStringList list;
    for (const char* part : parts) list << QString::fromUtf8(part);
    return list.join(QLatin1Char('\n'));
}

// The button comes back without a parent. It belongs to the caller until a layout that sits on a
// widget takes it in.
QPushButton* make_text_toggle(const QString& text, const QIcon& icon, const QString& tooltip) {
    auto* button = new QPushButton(icon, text);
    button->setIconSize(QSize(16, 16));
    button->setCheckable(true);
    button->setStyleSheet(TOGGLE_STYLE);
    button->setToolTip(tooltip);
    return button;
}

// Slider units are hundredths, so 150 reads "1.50" and -5 reads "-0.05". The label and the
// published value divide by the same 100.
QString exposure_text(int value) { return QString::number(value / 100.0, 'f', 2); }

}  // namespace

// --- Clip maps ---

double shadow_clip_slider_to_percent(int s) {
    // The lower half runs from 0 percent at -100 up to the neutral value at 0, so -50 gives half
    // of SHADOW_CLIP_NEUTRAL.
    if (s <= 0) return (s + 100) / 100.0 * SHADOW_CLIP_NEUTRAL;
    // The upper half covers the distance from neutral to the maximum, so 50 lands midway and 100
    // on SHADOW_CLIP_MAX. Both halves give the neutral value at 0, which leaves no jump where they
    // meet.
    return SHADOW_CLIP_NEUTRAL + s / 100.0 * (SHADOW_CLIP_MAX - SHADOW_CLIP_NEUTRAL);
}

// Inverse of the map above, for putting a stored percentage back on the slider. Fractions of a
// slider step are dropped, and nothing is clamped: a percentage beyond SHADOW_CLIP_MAX gives a
// position beyond 100.
int shadow_clip_percent_to_slider(double p) {
    // The truncation comes before the subtraction. At 99.6 percent of neutral, 99.6 becomes 99 and
    // the position is -1; subtracting first would turn -0.4 into 0 and show the value as neutral.
    if (p <= SHADOW_CLIP_NEUTRAL) return static_cast<int>(trunc_int(p / SHADOW_CLIP_NEUTRAL * 100.0) - 100);
    return static_cast<int>(trunc_int((p - SHADOW_CLIP_NEUTRAL) / (SHADOW_CLIP_MAX - SHADOW_CLIP_NEUTRAL) * 100.0));
}

// Same two-slope shape as the black clip map, with its own neutral and maximum. Position 0 has to
// give the neutral value exactly, because the section resets publish whatever this returns for 0.
double highlight_clip_slider_to_percent(int s) {
    if (s <= 0) return (s + 100) / 100.0 * HIGHLIGHT_CLIP_NEUTRAL;
    return HIGHLIGHT_CLIP_NEUTRAL + s / 100.0 * (HIGHLIGHT_CLIP_MAX - HIGHLIGHT_CLIP_NEUTRAL);
}

// Inverse of the white clip map. A value equal to neutral takes the first branch and gives 100 -
// 100 = 0.
int highlight_clip_percent_to_slider(double p) {
    if (p <= HIGHLIGHT_CLIP_NEUTRAL)
        return static_cast<int>(trunc_int(p / HIGHLIGHT_CLIP_NEUTRAL * 100.0) - 100);
    return static_cast<int>(
        trunc_int((p - HIGHLIGHT_CLIP_NEUTRAL) / (HIGHLIGHT_CLIP_MAX - HIGHLIGHT_CLIP_NEUTRAL) * 100.0));
}

// --- Building ---

void ImageOperationsPanel::_build_convert_section() {
    // Passing the group to the constructor installs the layout on it, so convert_group must exist
    // before this method runs.
    auto* section = new QVBoxLayout(convert_group);
    section->setContentsMargins(9, 4, 9, 9);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 9, 0, 9);
    row->setSpacing(4);

    negative_button = make_text_toggle(QStringLiteral(" Negative"), icon_negative(),
                                       lines({"Convert a film negative to a positive image.",
                                              "Tries to find the clear film base automatically; if the",
                                              "color is off, use the picker to sample clear film beside the frame.",
                                              "Copy and paste attributes to reuse that reading across a roll."}));
    row->addWidget(negative_button);

    film_base_row = new QWidget;
    auto* film_base_layout = new QHBoxLayout(film_base_row);
    film_base_layout->setContentsMargins(0, 0, 0, 0);
    film_base_layout->setSpacing(0);

    auto* frame = new GroupFrame;
    QHBoxLayout* frame_layout = frame->hbox();
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);

    film_base_detect_button = new QPushButton(icon_auto_magic(), QString());
    film_base_detect_button->setStyleSheet(SEGMENT_STYLE);
    // Maximum keeps the button from growing past its size hint when the row has room to spare. The
    // vertical policy is carried over unchanged.
    film_base_detect_button->setSizePolicy(QSizePolicy::Maximum, film_base_detect_button->sizePolicy().verticalPolicy());
    film_base_detect_button->setToolTip(
        lines({"Find the film base automatically from the clear film around the", "picture."}));
    frame_layout->addWidget(film_base_detect_button);

    // The eyedropper and the swatch share one container, so the frame's layout handles them as a
    // single item.
    auto* picker_unit = new QWidget;
    auto* picker_layout = new QHBoxLayout(picker_unit);
    picker_layout->setContentsMargins(0, 0, 0, 0);
    picker_layout->setSpacing(0);
    film_base_pick_button = new QPushButton(icon_eyedropper(), QString());
    film_base_pick_button->setCheckable(true);
    film_base_pick_button->setStyleSheet(SEGMENT_STYLE_FOLLOWING);
    film_base_pick_button->setSizePolicy(QSizePolicy::Maximum, film_base_pick_button->sizePolicy().verticalPolicy());
    // Kept in a member because _set_film_base_armed replaces the button's tooltip and needs this
    // text to restore it.
    _film_base_pick_tooltip = lines({"Film Base Picker", "Click the clear film beside the picture - not the sprocket holes",
                                     "or the light around the film, which are brighter and untinted.",
                                     "To reuse one reading across a roll, select the frames first, or",
                                     "copy this frame's attributes and paste them onto the rest."});
    film_base_pick_button->setToolTip(_film_base_pick_tooltip);
    picker_layout->addWidget(film_base_pick_button);

    film_base_swatch = new FilmBaseSwatch;
    film_base_swatch->setFixedSize(20, 20);
    film_base_swatch->setAlignment(Qt::AlignCenter);
    QSizePolicy swatch_policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The swatch is hidden while Negative is off. Retaining its size keeps its 20 by 20 space
    // reserved, so the row does not shift when Negative is toggled.
    swatch_policy.setRetainSizeWhenHidden(true);
    film_base_swatch->setSizePolicy(swatch_policy);
    picker_layout->addWidget(film_base_swatch);
    frame_layout->addWidget(picker_unit);
    film_base_layout->addWidget(frame);

    film_base_status_label = new QLabel;
    film_base_status_label->setFixedWidth(FILM_BASE_STATUS_WIDTH);
    film_base_status_label->setAlignment(Qt::AlignCenter);
    QSizePolicy status_policy = film_base_status_label->sizePolicy();
    // The same reservation for the status label: a warning that appears or goes away leaves the
    // rest of the row in place.
    status_policy.setRetainSizeWhenHidden(true);
    film_base_status_label->setSizePolicy(status_policy);
    film_base_status_label->setStyleSheet(
        QStringLiteral("QLabel { font-size: 11px; color: %1; }").arg(to_qstring(INDICATOR_INACTIVE)));
    film_base_status_label->hide();
    film_base_layout->addWidget(film_base_status_label);
    row->addWidget(film_base_row);

    row->addStretch(1);
    convert_reset_button =
        _make_section_reset_button(QStringLiteral("Reset Negative, film base and conversion clip points"));
    row->addWidget(convert_reset_button);
    section->addLayout(row);

    // Created here but placed by _build_tune_section, which adds it to its own row. This section
    // must therefore be built first; until then the button has no parent.
    smart_tone_button = make_text_toggle(QStringLiteral(" Smart Tone"), icon_smart_tone(),
                                         lines({"Adds contrast on top of the conversion.", "Optional."}));

    // This update touches just the widgets built above. The wider availability updates also need
    // the clip rows, so they wait until the end of _build_tune_section.
    _update_film_base_display();
    film_base_row->setEnabled(false);

    connect(negative_button, &QPushButton::toggled, this, &ImageOperationsPanel::_on_negative_toggled);
    connect(smart_tone_button, &QPushButton::toggled, this, &ImageOperationsPanel::_on_smart_tone_toggled);
    // Uses clicked rather than toggled: clicked comes from the user, not from setChecked, so
    // arming the picker in code does not send a new pick request.
    connect(film_base_pick_button, &QPushButton::clicked, this, &ImageOperationsPanel::_on_film_base_pick_clicked);
    // Connected signal to signal. The panel does no detection itself and passes the request on;
    // the swatch's clear request below travels the same way.
    connect(film_base_detect_button, &QPushButton::clicked, this, &ImageOperationsPanel::film_base_detect_requested);
    connect(film_base_swatch, &FilmBaseSwatch::clear_requested, this, &ImageOperationsPanel::film_base_clear_requested);
    connect(convert_reset_button, &QPushButton::clicked, this, &ImageOperationsPanel::_on_convert_reset);
}

// Needs smart_tone_button from _build_convert_section. Widgets come first, then the initial
// availability, then the connections, so that each handler finds the sliders and labels it reads
// already in place.
void ImageOperationsPanel::_build_tune_section() {
    auto* section = new QVBoxLayout(tone_group);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(smart_tone_button);
    bw_button = make_text_toggle(QStringLiteral(" B+W"), icon_bw(), QStringLiteral("Black & White"));
    row->addWidget(bw_button);
    row->addStretch(1);
    tone_reset_button = _make_section_reset_button(
        lines({"Reset Smart Tone, clip points, exposure and saturation", "Leaves B+W alone"}));
    row->addWidget(tone_reset_button);
    section->addLayout(row);

    // The layout is owned by its card. The card itself has no parent until it is added to the
    // section.
    auto make_card = [] {
        auto* card = new QGroupBox;
        card->setStyleSheet(SUBCARD_STYLE);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(SLIDER_CARD_MARGINS);
        layout->setSpacing(4);
        return std::pair{card, layout};
    };

    // Clip points.
    auto [clip_card, clip_layout] = make_card();
    // The whole card is held under this name so that _update_level_visibility can grey out both
    // clip rows together.
    level_advanced_group = clip_card;
    // Each clip row sits in a container of its own, so the black-clip row can be disabled alone.
    auto add_clip_row = [&](const QString& name, ResettableSlider** slider, QLabel** label) {
        // The address of the member is passed, not its value, because the slider exists only once
        // _build_slider_row has returned. The pointer is filled in just below.
        SliderRow row = _build_slider_row(name, QStringLiteral("0"),
                                          _zero_and_publish(slider, [this] { _publish_clip_values(); }));
        *slider = row.slider;
        *label = row.value_label;
        auto* container = new QWidget;
        container->setLayout(row.row);
        clip_layout->addWidget(container);
        return container;
    };
    shadow_clip_widget = add_clip_row(QStringLiteral("Black Clip:"), &level_shadow_clip_slider, &level_shadow_clip_label);
    highlight_clip_widget =
        add_clip_row(QStringLiteral("White Clip:"), &level_highlight_clip_slider, &level_highlight_clip_label);
    section->addWidget(level_advanced_group);

    // Exposure and saturation.
    auto [tone_card, tone_layout] = make_card();
    tone_slider_group = tone_card;
    SliderRow exposure = _build_slider_row(QStringLiteral("Exp:"), QStringLiteral("0.00"),
                                           _zero_and_publish(&exposure_slider, [this] { _publish_exposure(); }));
    exposure_slider = exposure.slider;
    exposure_value_label = exposure.value_label;
    // Hundredths again: the range is -2.00 to 2.00 once _publish_exposure has divided by 100.
    exposure_slider->setRange(-200, 200);
    exposure_slider->setToolTip(QStringLiteral("Adjust exposure (0.0 = no change)"));
    tone_layout->addLayout(exposure.row);

    SliderRow saturation = _build_slider_row(QStringLiteral("Sat:"), QStringLiteral("0"),
                                             _zero_and_publish(&saturation_slider, [this] { _publish_saturation(); }));
    saturation_slider = saturation.slider;
    saturation_value_label = saturation.value_label;
    saturation_slider->setToolTip(SATURATION_TOOLTIP);
    tone_layout->addLayout(saturation.row);
    section->addWidget(tone_slider_group);

    // Negative is off: the film-base row gets the hint that says why it is disabled.
    _update_film_base_visibility();
    // Must come after the clip rows are made, since it enables or disables them. With Negative and
    // Smart Tone both off at the start, the clip card opens disabled.
    _update_level_visibility();

    connect(bw_button, &QPushButton::toggled, this, &ImageOperationsPanel::_on_bw_toggled);
    // Both clip sliders get the same wiring, each paired with its own label.
    for (auto [slider, label] : {std::pair{level_shadow_clip_slider, level_shadow_clip_label},
                                 std::pair{level_highlight_clip_slider, level_highlight_clip_label}}) {
        // The new value is left out because the handler reads it from the slider. The captures are
        // copies, which they must be: the loop variables are gone by the time the slider moves.
        connect(slider, &QSlider::valueChanged, this,
                [this, slider = slider, label = label] { _on_clip_slider_moved(slider, label); });
        // Movement alone updates the label and the indicators. The percentages leave the panel
        // through this second route.
        _publish_on_release_or_step(slider, &ImageOperationsPanel::_publish_clip_values);
    }
    // Keeps the text in step while the slider moves, without emitting the exposure. That is left
    // to _publish_exposure.
    connect(exposure_slider, &QSlider::valueChanged, this, [this](int value) {
        exposure_value_label->setText(exposure_text(value));
        _refresh_modification_indicators();
    });
    _publish_on_release_or_step(exposure_slider, &ImageOperationsPanel::_publish_exposure);
    connect(saturation_slider, &QSlider::valueChanged, this, [this](int value) {
        saturation_value_label->setText(QString::number(value));
        _refresh_modification_indicators();
    });
    _publish_on_release_or_step(saturation_slider, &ImageOperationsPanel::_publish_saturation);
    connect(tone_reset_button, &QPushButton::clicked, this, &ImageOperationsPanel::_on_tone_reset);
}

// --- Operations ---

void ImageOperationsPanel::set_film_base(std::optional<RgbTriple> rgb, const QString& warning, const QString& detail) {
    // An empty value means that no base is set. The base and its warning are stored whether or not
    // Negative is on, so turning Negative on later shows them without another call.
    _film_base_rgb = rgb;
    _film_base_warning = warning;
    _film_base_warning_detail = detail;
    _update_film_base_display();
    // The black clip tooltip depends on whether a base is set, so it has to follow this change
    // too.
    _update_shadow_clip_availability();
}

// Goes through the button, so _on_smart_tone_toggled runs just as it does for a click and
// auto_levels_toggled is emitted.
void ImageOperationsPanel::toggle_auto_levels() { smart_tone_button->toggle(); }

// Shows the picker as armed or not without asking for anything. The tooltip is rewritten even when
// the checked state already matches, so a change in _manual_pickers_available is picked up as
// well.
void ImageOperationsPanel::_set_film_base_armed(bool armed) {
    if (film_base_pick_button->isChecked() != armed) {
        // Without the blocker, setChecked would emit toggled for a change that the user did not
        // make.
        const QSignalBlocker blocker(film_base_pick_button);
        film_base_pick_button->setChecked(armed);
    }
    // Armed wins over availability. The normal and unavailable texts come into play only when the
    // picker is idle.
    film_base_pick_button->setToolTip(armed                       ? FILM_BASE_ARMED_TEXT
                                      : _manual_pickers_available ? _film_base_pick_tooltip
                                                                  : MANUAL_PICKER_UNAVAILABLE_TOOLTIP);
}

// --- Availability ---

void ImageOperationsPanel::_update_level_visibility() {
    // Either toggle is enough to make the clip points usable, so turning one off leaves the card
    // enabled while the other is on.
    const bool stretching = negative_button->isChecked() || smart_tone_button->isChecked();
    level_advanced_group->setEnabled(stretching);
    level_advanced_group->setToolTip(
        stretching ? QString() : QStringLiteral("Enable Negative or Smart Tone to adjust conversion clipping."));
    _update_shadow_clip_availability();
}

void ImageOperationsPanel::_update_shadow_clip_availability() {
    const bool negative = negative_button->isChecked();
    const bool stretching = negative || smart_tone_button->isChecked();
    // The row sits inside the clip card, and Qt keeps a child disabled while its parent is, so
    // both must be enabled for the slider to respond.
    shadow_clip_widget->setEnabled(stretching);
    // The film base hint needs a base and Negative together. A base that is still stored after
    // Negative is turned off leaves the tooltip empty.
    shadow_clip_widget->setToolTip(_film_base_rgb && negative
                                       ? lines({"Film base sets the default black point. Increase to deepen blacks;",
                                                "this may clip shadow detail. Decrease to lift blacks. Reset to 0",
                                                "to use the film base black point."})
                                       : QString());
}

// The row's enabled state, the swatch and the black clip tooltip all depend on Negative, so they
// are brought up to date together here.
void ImageOperationsPanel::_update_film_base_visibility() {
    const bool negative = negative_button->isChecked();
    film_base_row->setEnabled(negative);
    film_base_row->setToolTip(negative ? QString() : QStringLiteral("Enable Negative to detect or pick a film base."));
    _update_film_base_display();
    _update_shadow_clip_availability();
}

// Disables the controls without changing their values, so the saturation setting is still there
// when B+W is turned off. The label is disabled along with the slider to match it.
void ImageOperationsPanel::_update_wb_availability() {
    const bool bw = bw_button->isChecked();
    wb_group->setEnabled(!bw);
    saturation_slider->setEnabled(!bw);
    saturation_value_label->setEnabled(!bw);
    saturation_slider->setToolTip(bw ? SATURATION_BW_TOOLTIP : SATURATION_TOOLTIP);
}

// Redraws the swatch and the status label from the stored members and the Negative button. It
// emits nothing, so it can be called after any change to either.
void ImageOperationsPanel::_update_film_base_display() {
    const bool negative = negative_button->isChecked();
    film_base_swatch->setVisible(negative);

    const QString warning_color = to_qstring(VALUE_COLOR_WARNING);
    if (_film_base_rgb) {
        const auto [r, g, b] = *_film_base_rgb;
        // Removes the "?" left by the unset state, which would otherwise sit on top of the colour.
        // A base of 210, 140, 90 fills the swatch and reads "Film base  R 210   G 140   B 90".
        film_base_swatch->setText(QString());
        film_base_swatch->setStyleSheet(
            QStringLiteral("QLabel { background-color: rgb(%1, %2, %3); border: 1px solid #aaa; border-radius: 3px; }")
                .arg(r)
                .arg(g)
                .arg(b));
        film_base_swatch->set_base_state(
            true, QStringLiteral("Film base  R %1   G %2   B %3").arg(r).arg(g).arg(b));
    } else {
        film_base_swatch->setText(QStringLiteral("?"));
        film_base_swatch->setStyleSheet(
            QStringLiteral("QLabel { background-color: transparent; border: 1px dashed %1; border-radius: 3px; "
                           "color: %1; font-size: 11px; font-weight: bold; }")
                .arg(warning_color));
        film_base_swatch->set_base_state(false, FILM_BASE_UNSET_TOOLTIP);
    }

    // A warning is kept while Negative is off but not shown, since the film base plays no part
    // then.
    if (negative && !_film_base_warning.isEmpty()) {
        film_base_status_label->setText(QStringLiteral("⚠"));
        film_base_status_label->setStyleSheet(
            QStringLiteral("QLabel { font-size: 11px; color: %1; }").arg(warning_color));
        // Trimming removes the trailing newline that would remain when the detail is empty.
        film_base_status_label->setToolTip(
            (_film_base_warning + QLatin1Char('\n') + _film_base_warning_detail).trimmed());
        film_base_status_label->setVisible(true);
    } else {
        film_base_status_label->setText(QString());
        film_base_status_label->setStyleSheet(
            QStringLiteral("QLabel { font-size: 11px; color: %1; }").arg(to_qstring(INDICATOR_INACTIVE)));
        film_base_status_label->setToolTip(QString());
        film_base_status_label->setVisible(false);
    }
}

// --- Handlers ---

void ImageOperationsPanel::_on_negative_toggled(bool checked) {
    // The panel's own controls are updated before the signal goes out, so a directly connected
    // listener finds them already in the new state.
    _update_film_base_visibility();
    _update_level_visibility();
    _refresh_modification_indicators();
    emit negative_toggled(checked);
}

void ImageOperationsPanel::_on_smart_tone_toggled(bool checked) {
    // Here the signal goes first, unlike for Negative: a directly connected listener runs before
    // the clip card has been enabled or disabled.
    emit auto_levels_toggled(checked);
    _update_level_visibility();
    _refresh_modification_indicators();
}

void ImageOperationsPanel::_on_bw_toggled(bool checked) {
    _update_wb_availability();
    _refresh_modification_indicators();
    emit bw_toggled(checked);
}

void ImageOperationsPanel::_on_film_base_pick_clicked(bool checked) {
    // The flag is the state after the click, so a second click on an armed picker arrives
    // unchecked and cancels the pick.
    if (checked)
        emit film_base_pick_requested();
    else
        emit film_base_pick_cancel_requested();
}

void ImageOperationsPanel::_on_clip_slider_moved(QSlider* slider, QLabel* label) {
    label->setText(QString::number(slider->value()));
    _refresh_modification_indicators();
}

// Sends both percentages even if one slider moved, so the receiver gets a complete pair. The
// sliders hold positions from the two maps, not percentages.
void ImageOperationsPanel::_publish_clip_values() {
    emit level_clip_values_changed(shadow_clip_slider_to_percent(level_shadow_clip_slider->value()),
                                   highlight_clip_slider_to_percent(level_highlight_clip_slider->value()));
}

void ImageOperationsPanel::_publish_exposure() {
    // A release at 4 goes to 0, while 5 stays and is sent as 0.05. Setting the slider also runs
    // the valueChanged handler.
    if (std::abs(exposure_slider->value()) < EXPOSURE_SNAP) exposure_slider->setValue(0);
    // Read after the snap, so that the label and the signal carry the snapped value.
    const int value = exposure_slider->value();
    exposure_value_label->setText(exposure_text(value));
    emit exposure_adjustment_changed(value / 100.0);
}

void ImageOperationsPanel::_publish_saturation() {
    // The snap works as for exposure, but the value is sent in slider units without scaling: 40
    // goes out as 40.0, and 2 as 0.0.
    if (std::abs(saturation_slider->value()) < SATURATION_SNAP) saturation_slider->setValue(0);
    const int value = saturation_slider->value();
    saturation_value_label->setText(QString::number(value));
    emit saturation_adjustment_changed(static_cast<double>(value));
}

// The section resets send every value they reset, moved here or not: the controls show the
// first selected image, and the others may differ from it (the model leaves unchanged images
// alone, without an undo step).
void ImageOperationsPanel::_reset_clip_sliders() {
    level_shadow_clip_slider->setValue(0);
    level_highlight_clip_slider->setValue(0);
    // Needed even though the sliders were just set: a slider already at 0 reports no change. At 0
    // both maps give their neutral percentages.
    _publish_clip_values();
}

void ImageOperationsPanel::_on_convert_reset() {
    // Unchecking runs _on_negative_toggled, which emits negative_toggled(false). A button that is
    // already off would stay silent, so the other branch emits it directly.
    if (negative_button->isChecked())
        negative_button->setChecked(false);
    else
        emit negative_toggled(false);
    _reset_clip_sliders();
    // The stored base is not cleared here. The swatch keeps its colour until set_film_base is
    // called with an empty value.
    emit film_base_clear_requested();
    _refresh_modification_indicators();
}

void ImageOperationsPanel::_on_tone_reset() {
    // The same choice as in the Convert reset: auto_levels_toggled(false) goes out whether or not
    // the button was on.
    if (smart_tone_button->isChecked())
        smart_tone_button->setChecked(false);
    else
        emit auto_levels_toggled(false);
    _reset_clip_sliders();
    exposure_slider->setValue(0);
    // Sent explicitly because setValue(0) emits nothing when the slider is already at 0.
    // Saturation below is handled the same way.
    emit exposure_adjustment_changed(0.0);
    saturation_slider->setValue(0);
    emit saturation_adjustment_changed(0.0);
    _refresh_modification_indicators();
}

}  // namespace framory
