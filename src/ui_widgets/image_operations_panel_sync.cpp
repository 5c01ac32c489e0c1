// Filling the panel from an image's state, and the modification indicators (readout accents and
// section dots) recomputed from the controls alone.
#include "core/constants.h"
#include "core/pyformat.h"
#include "core/pymath.h"
#include "models/image_state.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/indicator_group_box.h"
#include "ui_widgets/resettable_slider.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <vector>

namespace framory {

namespace {

// Sliders hold integers while the image state stores doubles, so settings pass through here on
// their way to a slider.
int truncated(double value) { return static_cast<int>(trunc_int(value)); }

QString fixed(double value, int decimals) { return QString::fromStdString(format_fixed(value, decimals)); }

// A slider row showing value, its readout the same integer.
void show_slider_value(QSlider* slider, QLabel* readout, int value) {
    // The readout is written by hand because a caller may have blocked the slider's signals, and
    // then no valueChanged handler would update the label.
    slider->setValue(value);
    readout->setText(QString::number(value));
}

}  // namespace

// Loads every control with signals blocked, then lifts the blocks and recomputes the indicators
// once. Nothing here publishes a value; the panel only mirrors what the state already holds.
void ImageOperationsPanel::update_from_image_state(const ImageState& state) {
    // The grey-point button reacts to clicks only, so setting it needs no blocking.
    std::vector<QSignalBlocker> blockers;
    // One slot for each of the 18 controls listed below, so the vector does not reallocate while
    // it fills. Keep the number in step with the list.
    blockers.reserve(18);
    // Left unblocked, setting temp_slider, for example, would run its valueChanged handler and
    // refresh the indicators from a half-filled panel.
    for (QObject* control : std::initializer_list<QObject*>{
             negative_button, smart_tone_button, bw_button, dust_removal_button, mirror_button, wb_auto_button,
             wb_manual_button, temp_slider, tint_slider, crop_x, crop_y, crop_width, crop_height,
             level_shadow_clip_slider, level_highlight_clip_slider, exposure_slider, saturation_slider,
             deskew_slider})
        blockers.emplace_back(control);

    negative_button->setChecked(state.negative_enabled);
    smart_tone_button->setChecked(state.auto_levels_enabled);
    bw_button->setChecked(state.bw_enabled);
    dust_removal_button->setChecked(state.dust_removal_enabled);

    // Slots connected to the four toggles above did not run while those were blocked, so the
    // dependent parts are updated explicitly, after the toggles have their new state.
    _update_level_visibility();
    _update_film_base_visibility();
    _update_wb_availability();

    set_film_base(state.film_base_rgb);

    // Kept as stored, without reduction to one turn. A rotation of 360 reads "360°" but gets no
    // accent, because the indicators take it modulo 360.
    _current_rotation = state.transformation.rotation;
    rotation_label->setText(QStringLiteral("%1°").arg(_current_rotation));
    mirror_button->setChecked(state.transformation.flip_h);
    mirror_v = state.transformation.flip_v;

    // White balance, by the method's lower-case name; unknown names read as Manual.
    const std::string_view name = white_balance_method_name(state.wb_method);
    // The length is passed along because a string_view need not end in a null character.
    const QString method = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).toLower();
    const bool grey_point = method == QLatin1String("grey_point");
    if (method == QLatin1String("shades_of_gray") || method == QLatin1String("gray_world") ||
        method == QLatin1String("white_patch"))
        wb_auto_button->setChecked(true);
    else if (grey_point)
        wb_eyedropper_button->setChecked(true);
    else
        wb_manual_button->setChecked(true);
    // A picker armed from its button falls back, when cancelled, to the mode of the image shown
    // now, not to the mode of the image it was armed on (none: the grey point stays selected).
    if (_prev_wb_button)
        _prev_wb_button = grey_point ? nullptr : wb_auto_button->isChecked() ? wb_auto_button : wb_manual_button;
    custom_wb_widget->setVisible(method == QLatin1String("custom"));
    // Must be set before _update_grey_point_control_style below, which paints the swatch from this
    // field.
    _grey_point_rgb = state.wb_grey_point_rgb;
    show_slider_value(temp_slider, temp_value_label, truncated(state.wb_temperature));
    show_slider_value(tint_slider, tint_value_label, truncated(state.wb_tint));
    _update_grey_point_control_style(grey_point, _grey_point_rgb.has_value());

    const CropRect& crop = state.crop_rect;
    crop_x->setValue(crop.x);
    crop_y->setValue(crop.y);
    crop_width->setValue(crop.width);
    crop_height->setValue(crop.height);
    set_crop_extent(&crop, state.original_width, state.original_height);

    // The readout shows the converted slider position, not the stored clip value.
    show_slider_value(level_shadow_clip_slider, level_shadow_clip_label,
                      shadow_clip_percent_to_slider(state.level_shadow_clip));
    show_slider_value(level_highlight_clip_slider, level_highlight_clip_label,
                      highlight_clip_percent_to_slider(state.level_highlight_clip));

    // The slider counts hundredths: an adjustment of 1.25 puts it at 125 while the label,
    // formatted from the state itself, reads "1.25".
    exposure_slider->setValue(truncated(state.exposure_adjustment * 100.0));
    exposure_value_label->setText(fixed(state.exposure_adjustment, 2));

    show_slider_value(saturation_slider, saturation_value_label, truncated(state.saturation_adjustment));

    show_deskew_angle(state.deskew_angle);

    // Destroying the blockers lets the controls report user changes again. The single refresh that
    // follows stands in for those the blocked handlers would have made.
    blockers.clear();
    _refresh_modification_indicators();
}

// Has its own blocker so it can also be called alone; inside update_from_image_state the nesting
// is harmless, since a QSignalBlocker restores the state it found. An angle of 1.5 sets the slider
// to 150 and the texts to "1.5° ⌄" and "1.5°". The indicators are not refreshed here, so the
// caller must do that.
void ImageOperationsPanel::show_deskew_angle(double angle) {
    const QSignalBlocker blocker(deskew_slider);
    deskew_slider->setValue(truncated(angle * 100.0));
    const QString deskew = fixed(angle, 1) + QStringLiteral("°");
    deskew_value_button->setText(deskew + QStringLiteral(" ⌄"));
    deskew_popout_value_label->setText(deskew);
}

// Remembers the last accent per readout, because setting a style sheet makes Qt restyle the widget
// and this runs on each slider step. The first call for a readout finds no entry and therefore
// applies the style. A style sheet set on a readout elsewhere would go unnoticed here.
void ImageOperationsPanel::_set_accent(QWidget* readout, bool active, QString (*style)(bool)) {
    const auto found = _accent_state.find(readout);
    if (found != _accent_state.end() && found->second == active) return;
    _accent_state[readout] = active;
    readout->setStyleSheet(style(active));
}

void ImageOperationsPanel::_refresh_modification_indicators() {
    // Whole turns count as unrotated: 360 and -360 both give 0.
    const int rotation = py_mod(_current_rotation, 360);
    const int deskew = deskew_slider->value();
    const bool mirrored = mirror_button->isChecked();
    const bool crop_applied = _crop_is_applied;

    _set_accent(rotation_label, rotation != 0, &_readout_style);
    _set_accent(deskew_value_button, deskew != 0, &_readout_style);
    _set_accent(auto_crop_value_button, crop_applied, &_readout_style);
    _set_accent(exposure_value_label, exposure_slider->value() != 0, &_value_label_style);
    _set_accent(saturation_value_label, saturation_slider->value() != 0, &_value_label_style);
    _set_accent(temp_value_label, temp_slider->value() != 0, &_value_label_style);
    _set_accent(tint_value_label, tint_slider->value() != 0, &_value_label_style);
    _set_accent(level_shadow_clip_label, level_shadow_clip_slider->value() != 0, &_value_label_style);
    _set_accent(level_highlight_clip_label, level_highlight_clip_slider->value() != 0, &_value_label_style);

    // B+W sits in Tune but marks the conversion.
    convert_group->set_indicator_active(negative_button->isChecked() || bw_button->isChecked());
    // Deskew marks the crop section, not the transform section, although its accent is computed
    // beside the rotation's.
    crop_group->set_indicator_active(crop_applied || deskew != 0);
    transform_group->set_indicator_active(rotation != 0 || mirrored);
    // Manual with both sliders at zero is the neutral state, so Auto or a grey point lights the
    // dot whatever the sliders hold.
    wb_group->set_indicator_active(!wb_manual_button->isChecked() || temp_slider->value() != 0 ||
                                   tint_slider->value() != 0);
    tone_group->set_indicator_active(smart_tone_button->isChecked() || exposure_slider->value() != 0 ||
                                     saturation_slider->value() != 0 || level_shadow_clip_slider->value() != 0 ||
                                     level_highlight_clip_slider->value() != 0);
    misc_group->set_indicator_active(dust_removal_button->isChecked());
}

}  // namespace framory
