// The White Balance section: the Auto, grey-point and Manual modes, the Manual temperature and
// tint sliders, the section reset, and the panel's side of the image view's picker (which picker
// is armed, whether the manual pickers may be used at all).
//
// The panel only reports intent. The main window arms and disarms the view's picker, applies the
// method and values, and after an accepted grey-point sample checks the grey-point button and
// calls set_grey_point_rgb.
#include "core/gui/icons.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/indicator_group_box.h"
#include "ui_widgets/resettable_slider.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace framory {

const QString MANUAL_PICKER_UNAVAILABLE_TOOLTIP = QStringLiteral("Available when one image is selected");

namespace {

const QString METHOD_AUTO = QStringLiteral("shades_of_gray");
const QString METHOD_CUSTOM = QStringLiteral("custom");

const QString WB_MODE_STYLE = QStringLiteral(
    "QPushButton { padding: 6px 8px; border: 1px solid #555; border-radius: 4px; font-weight: bold; "
    "font-size: 11px; color: #888; }"
    "QPushButton:checked { background-color: #454545; border: 1px solid #aaa; color: #fff; }");

const QString GREY_POINT_PICKER_TOOLTIP = QStringLiteral("Grey Point Picker\nClick to sample a neutral gray area");

// Corners of the picker and the swatch when they read as one control.
const QString PICKER_JOINED_CORNERS = QStringLiteral(
    "border-right: none; border-top-left-radius: 4px; border-bottom-left-radius: 4px; "
    "border-top-right-radius: 0px; border-bottom-right-radius: 0px;");
const QString SWATCH_JOINED_CORNERS = QStringLiteral(
    "border-left: none; border-top-right-radius: 4px; border-bottom-right-radius: 4px; "
    "border-top-left-radius: 0px; border-bottom-left-radius: 0px;");

// One look of the grey-point control.
struct GreyPointLook {
    const char* border;            // the picker's and the swatch's border
    const char* background;        // the picker's background, or empty
    const char* text;              // the picker's text colour, or empty
    const char* hover_background;  // the picker's hover background
    const char* swatch_hover_border;
};

constexpr GreyPointLook SAMPLING_LOOK{"2px solid #ff9900", "#5a4a2a", "", "#6a5a3a", "#ffaa33"};
constexpr GreyPointLook SELECTED_LOOK{"1px solid #aaa", "#454545", "", "#505050", "#ccc"};
constexpr GreyPointLook IDLE_LOOK{"1px solid #555", "", "#888", "#3a3a3a", "#888"};

QString picker_style(const GreyPointLook& look, bool joined, bool selected, bool sampling) {
    QString rules = QStringLiteral("padding: 6px; border: %1; ").arg(QLatin1String(look.border));
    rules += joined ? PICKER_JOINED_CORNERS : QStringLiteral("border-radius: 4px;");
    if (*look.background) rules += QStringLiteral(" background-color: %1;").arg(QLatin1String(look.background));
    if (*look.text) rules += QStringLiteral(" color: %1;").arg(QLatin1String(look.text));
    // A lone selected picker also brightens its text.
    if (selected && !sampling && !joined) rules += QStringLiteral(" color: #fff;");
    QString style = QStringLiteral("QPushButton { %1 }").arg(rules);
    if (!selected && !sampling && !joined)
        style += QStringLiteral(
            "QPushButton:checked { background-color: #454545; border: 1px solid #aaa; color: #fff; }");
    else
        style += QStringLiteral("QPushButton:hover { background-color: %1; }").arg(QLatin1String(look.hover_background));
    return style;
}

QString swatch_style(const GreyPointLook& look, const std::optional<RgbTriple>& rgb) {
    QString rules = QStringLiteral("padding: 6px; border: %1; %2").arg(QLatin1String(look.border), SWATCH_JOINED_CORNERS);
    if (rgb) {
        const auto [r, g, b] = *rgb;
        rules += QStringLiteral(" background-color: rgb(%1, %2, %3);").arg(r).arg(g).arg(b);
    }
    return QStringLiteral("QPushButton { %1 } QPushButton:hover { border-color: %2; }")
        .arg(rules, QLatin1String(look.swatch_hover_border));
}

QPushButton* make_mode_button(const QIcon& icon, const QString& text, const QString& tooltip) {
    auto* button = new QPushButton(icon, text);
    button->setCheckable(true);
    button->setStyleSheet(WB_MODE_STYLE);
    button->setToolTip(tooltip);
    return button;
}

}  // namespace

// --- Building ---

void ImageOperationsPanel::_build_wb_section() {
    auto* section = new QVBoxLayout(wb_group);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    wb_mode_frame = new GroupFrame;
    QHBoxLayout* modes = wb_mode_frame->hbox();

    wb_auto_button = make_mode_button(icon_auto_magic(), QStringLiteral(" Auto"), QStringLiteral("Automatic white balance"));
    modes->addWidget(wb_auto_button);

    grey_point_container = new QWidget;
    auto* grey_point_layout = new QHBoxLayout(grey_point_container);
    grey_point_layout->setContentsMargins(0, 0, 0, 0);
    grey_point_layout->setSpacing(0);
    wb_eyedropper_button = new QPushButton(icon_eyedropper(), QString());
    wb_eyedropper_button->setCheckable(true);
    wb_eyedropper_button->setToolTip(GREY_POINT_PICKER_TOOLTIP);
    grey_point_layout->addWidget(wb_eyedropper_button);
    grey_point_swatch = new QPushButton;
    grey_point_swatch->setFixedWidth(20);
    QSizePolicy swatch_policy(wb_eyedropper_button->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    swatch_policy.setRetainSizeWhenHidden(true);
    grey_point_swatch->setSizePolicy(swatch_policy);
    grey_point_swatch->setToolTip(QStringLiteral("Sampled grey point color\nClick to use this white balance"));
    grey_point_layout->addWidget(grey_point_swatch);
    modes->addWidget(grey_point_container);

    wb_manual_button = make_mode_button(icon_manual(), QStringLiteral(" Manual"),
                                        QStringLiteral("Manual adjustment (default: no change)"));
    modes->addWidget(wb_manual_button);
    row->addWidget(wb_mode_frame);

    wb_button_group = new QButtonGroup(this);
    wb_button_group->setExclusive(true);
    for (QPushButton* button : {wb_auto_button, wb_eyedropper_button, wb_manual_button})
        wb_button_group->addButton(button);

    row->addStretch(1);
    wb_reset_button = _make_section_reset_button(QStringLiteral("Reset white balance to defaults (no adjustment)"));
    row->addWidget(wb_reset_button);
    section->addLayout(row);

    custom_wb_widget = new QGroupBox;
    custom_wb_widget->setStyleSheet(SUBCARD_STYLE);
    auto* card = new QVBoxLayout(custom_wb_widget);
    card->setContentsMargins(SLIDER_CARD_MARGINS);
    card->setSpacing(4);
    auto add_row = [&](const QString& name, const QString& tooltip, ResettableSlider** slider, QLabel** label) {
        SliderRow slider_row =
            _build_slider_row(name, QStringLiteral("0"), _zero_and_publish(slider, [this] { _publish_custom_wb(); }));
        *slider = slider_row.slider;
        *label = slider_row.value_label;
        (*slider)->setSingleStep(5);
        (*slider)->setToolTip(tooltip);
        card->addLayout(slider_row.row);
    };
    add_row(QStringLiteral("Temp:"), QStringLiteral("Temperature: negative = cooler (blue), positive = warmer (yellow)"),
            &temp_slider, &temp_value_label);
    add_row(QStringLiteral("Tint:"), QStringLiteral("Tint: negative = more green, positive = more magenta"),
            &tint_slider, &tint_value_label);
    section->addWidget(custom_wb_widget);

    _update_grey_point_control_style(false, false);
    wb_manual_button->setChecked(true);
    custom_wb_widget->hide();

    // The selection before a press is what a click on Auto or the picker changes from.
    for (QPushButton* button : {wb_auto_button, wb_eyedropper_button})
        connect(button, &QPushButton::pressed, this, [this] { _wb_button_before_press = wb_button_group->checkedButton(); });
    connect(wb_auto_button, &QPushButton::clicked, this, &ImageOperationsPanel::_on_wb_auto_clicked);
    connect(wb_manual_button, &QPushButton::clicked, this, [this] { _choose_wb_method(METHOD_CUSTOM); });
    connect(wb_eyedropper_button, &QPushButton::clicked, this, &ImageOperationsPanel::_on_wb_eyedropper_clicked);
    connect(grey_point_swatch, &QPushButton::clicked, this, &ImageOperationsPanel::_on_grey_point_swatch_clicked);
    connect(wb_reset_button, &QPushButton::clicked, this, &ImageOperationsPanel::_on_wb_reset);
    for (auto [slider, label] : {std::pair{temp_slider, temp_value_label}, std::pair{tint_slider, tint_value_label}}) {
        connect(slider, &QSlider::valueChanged, this, [this, label = label](int value) {
            label->setText(QString::number(value));
            _refresh_modification_indicators();
        });
        _publish_on_release_or_step(slider, &ImageOperationsPanel::_publish_custom_wb);
    }
}

// --- Operations ---

void ImageOperationsPanel::set_picker_armed(PickerMode mode) {
    const PickerMode previous = _armed_picker_mode;
    _armed_picker_mode = mode;
    _set_film_base_armed(mode == PickerMode::FILM_BASE);

    const bool has_swatch = _grey_point_rgb.has_value();
    if (mode == PickerMode::GREY_POINT) {
        _update_grey_point_control_style(true, has_swatch, true);
    } else if (previous == PickerMode::GREY_POINT) {
        // Disarmed without a sample: back to the mode chosen before the picker. An accepted
        // sample arrives with no remembered button and the picker checked, and leaves the grey
        // point selected. A picker armed by key (no button pressed) leaves the chosen mode as it
        // was, so the picker looks selected only while its button is checked.
        if (_prev_wb_button) {
            _prev_wb_button->setChecked(true);
            _prev_wb_button = nullptr;
        }
        _update_grey_point_control_style(wb_eyedropper_button->isChecked(), has_swatch);
    }
}

void ImageOperationsPanel::set_grey_point_rgb(std::optional<RgbTriple> rgb) {
    _grey_point_rgb = rgb;
    _update_grey_point_control_style(wb_eyedropper_button->isChecked(), rgb.has_value());
}

void ImageOperationsPanel::set_manual_sample_pickers_available(bool available) {
    _manual_pickers_available = available;
    film_base_pick_button->setEnabled(available);
    wb_eyedropper_button->setEnabled(available);
    _set_film_base_armed(_armed_picker_mode == PickerMode::FILM_BASE);
    wb_eyedropper_button->setToolTip(_grey_point_picker_tooltip());
}

QString ImageOperationsPanel::_grey_point_picker_tooltip() const {
    return _manual_pickers_available ? GREY_POINT_PICKER_TOOLTIP : MANUAL_PICKER_UNAVAILABLE_TOOLTIP;
}

void ImageOperationsPanel::_update_grey_point_control_style(bool selected, bool has_swatch, bool active_sampling) {
    const GreyPointLook& look = active_sampling ? SAMPLING_LOOK : selected ? SELECTED_LOOK : IDLE_LOOK;
    wb_eyedropper_button->setStyleSheet(picker_style(look, has_swatch, selected, active_sampling));
    if (has_swatch) grey_point_swatch->setStyleSheet(swatch_style(look, _grey_point_rgb));
    grey_point_swatch->setVisible(has_swatch);
}

// --- Handlers ---

void ImageOperationsPanel::_on_wb_auto_clicked() {
    if (dev_mode && dev_mode() && _option_held()) {
        // Opens the lab only: the method stays, and so does the selection the click changed.
        if (_wb_button_before_press && _wb_button_before_press != wb_auto_button)
            _wb_button_before_press->setChecked(true);
        emit face_wb_lab_requested();
        return;
    }
    _choose_wb_method(METHOD_AUTO);
}

void ImageOperationsPanel::_choose_wb_method(const QString& method) {
    _prev_wb_button = nullptr;
    emit wb_eyedropper_cancel_requested();
    custom_wb_widget->setVisible(method == METHOD_CUSTOM);
    _update_grey_point_control_style(false, _grey_point_rgb.has_value());
    _refresh_modification_indicators();
    emit wb_method_changed(method);
    if (method == METHOD_CUSTOM) _publish_custom_wb();
}

void ImageOperationsPanel::_on_wb_eyedropper_clicked() {
    _prev_wb_button = _wb_button_before_press == wb_auto_button ? wb_auto_button : wb_manual_button;
    emit wb_eyedropper_requested();
}

void ImageOperationsPanel::_on_grey_point_swatch_clicked() {
    wb_eyedropper_button->setChecked(true);
    _update_grey_point_control_style(true, _grey_point_rgb.has_value());
    emit wb_grey_point_mode_requested();
}

void ImageOperationsPanel::_publish_custom_wb() {
    _refresh_modification_indicators();
    emit custom_wb_changed(static_cast<double>(temp_slider->value()), static_cast<double>(tint_slider->value()));
}

void ImageOperationsPanel::_on_wb_reset() {
    _grey_point_rgb.reset();
    _update_grey_point_control_style(false, false);
    temp_slider->setValue(0);
    tint_slider->setValue(0);
    temp_value_label->setText(QStringLiteral("0"));
    tint_value_label->setText(QStringLiteral("0"));
    wb_manual_button->setChecked(true);
    // The image is now in Manual: a picker still armed must fall back to it, not to the mode
    // chosen before the picker.
    if (_prev_wb_button) _prev_wb_button = wb_manual_button;
    custom_wb_widget->show();
    _refresh_modification_indicators();
    emit wb_reset_requested();
}

}  // namespace framory
