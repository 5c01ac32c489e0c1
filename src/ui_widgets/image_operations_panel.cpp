// The panel's frame: construction, shared styles, the slider-row builder, the order of the
// sections and the attributes row.
#include "ui_widgets/image_operations_panel.h"

#include "config.h"
#include "core/feature_flags.h"
#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"
#include "ui_widgets/indicator_group_box.h"
#include "ui_widgets/resettable_slider.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace framory {

const QString BUTTON_STYLE_TEXT = QStringLiteral(
    "QPushButton { padding: 6px 11px; border: 1px solid #4a5056; border-radius: 14px; font-weight: bold; "
    "font-size: 11px; color: #b5b8bb; background-color: #30343a; }"
    "QPushButton:hover { border: 1px solid #737a80; background-color: #383d43; color: #fff; }"
    "QPushButton:checked { background-color: #484d52; border: 1px solid #8b9196; color: #fff; }");

// Copied from the constant above during static initialisation, so it has to stay below it in this
// file.
const QString TOGGLE_STYLE = BUTTON_STYLE_TEXT;

const QString SEGMENT_STYLE = QStringLiteral(
    "QPushButton { padding: 6px 8px; border: none; border-radius: 0px; font-weight: bold; font-size: 11px; "
    "color: #c4c7ca; background-color: transparent; }"
    "QPushButton:hover { background-color: #353a40; color: #fff; }"
    "QPushButton:checked { background-color: #454b51; color: #fff; }");

// Relies on SEGMENT_STYLE being initialised first. The appended rule has the same specificity as
// the base rule, so coming later lets its left border win over "border: none".
const QString SEGMENT_STYLE_FOLLOWING = SEGMENT_STYLE + QStringLiteral("QPushButton { border-left: 1px solid #4a4a4a; }");

const QString BUTTON_STYLE_ICON = QStringLiteral(
    "QPushButton { padding: 6px; border: none; border-radius: 4px; color: #9ca1a5; }"
    "QPushButton:checked { background-color: #42484e; color: #fff; }");

const QString SUBCARD_STYLE = QStringLiteral(
    "QGroupBox { margin-top: 0px; padding-top: 0px; border: 1px solid #3b4147; border-radius: 9px; "
    "background-color: #24282d; }");

// One sheet serves buttons and labels alike; only the button rules add the left divider and the
// hover fill. The text is a QString::arg template, so a percent sign followed by a digit is read
// as a placeholder.
QString ImageOperationsPanel::_readout_style(bool active) {
    const QString color = active ? QStringLiteral("#fff") : to_qstring(INDICATOR_INACTIVE);
    return QStringLiteral(
               "QPushButton, QLabel { font-size: 11px; font-weight: bold; color: %1; padding: 6px 6px; "
               "min-height: 16px; border: none; border-radius: 0px; background-color: transparent; }"
               "QPushButton { border-left: 1px solid #3e444a; }"
               "QPushButton:hover { background-color: #353a40; }")
        .arg(color);
}

QString ImageOperationsPanel::_value_label_style(bool active) {
    const QString color = active ? QStringLiteral("#fff") : to_qstring(INDICATOR_INACTIVE);
    return QStringLiteral("QLabel { font-size: 10px; font-weight: bold; color: %1; }").arg(color);
}

ImageOperationsPanel::ImageOperationsPanel(std::shared_ptr<AppConfig> config_, QWidget* parent)
    : QWidget(parent), keyboard_modifiers([] { return QGuiApplication::keyboardModifiers(); }),
      dev_mode([] { return feature_flags::is_dev_mode(); }), config(std::move(config_)) {
    _prev_wb_button = nullptr;
    _accent_state.clear();
    // Each section connects its controls' notifications as it is built.
    _build_ui();
    // Reads the controls, so it can run only after _build_ui has created them.
    _refresh_modification_indicators();
}

ImageOperationsPanel::~ImageOperationsPanel() = default;

// An empty keyboard_modifiers function counts as not held rather than being called, which would
// throw.
bool ImageOperationsPanel::_option_held() const {
    return keyboard_modifiers && keyboard_modifiers().testFlag(Qt::AltModifier);
}

// The widgets and the row are created without a parent. They become owned when the caller adds the
// row to a layout installed on a widget.
ImageOperationsPanel::SliderRow ImageOperationsPanel::_build_slider_row(const QString& name, const QString& start_text,
                                                                        ResetCallback reset_callback,
                                                                        const QString& name_color) {
    SliderRow result;
    result.row = new QHBoxLayout;
    result.row->setContentsMargins(0, 0, 0, 0);
    result.row->setSpacing(SLIDER_ROW_SPACING);

    auto* name_label = new QLabel(name);
    name_label->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; color: %1; }").arg(name_color));
    // Fixed widths on both sides of the slider keep rows aligned and stop the slider from resizing
    // when its readout grows, for example from "0" to "-100".
    name_label->setFixedWidth(SLIDER_LABEL_WIDTH);
    result.row->addWidget(name_label);

    result.slider = new ResettableSlider(Qt::Horizontal, std::move(reset_callback));
    result.slider->setRange(-100, 100);
    result.slider->setValue(0);
    result.row->addWidget(result.slider);

    result.value_label = new QLabel(start_text);
    result.value_label->setAlignment(Qt::AlignCenter);
    result.value_label->setStyleSheet(_value_label_style(false));
    result.value_label->setFixedWidth(SLIDER_VALUE_WIDTH);
    result.row->addWidget(result.value_label);
    return result;
}

// Takes the address of the slider pointer because the handler is needed before the slider exists:
// _build_slider_row passes it to the slider's constructor. The pointer variable must outlive the
// handler, so a panel member suits and a local does not.
ImageOperationsPanel::ResetCallback ImageOperationsPanel::_zero_and_publish(ResettableSlider* const* slider,
                                                                            std::function<void()> publish) {
    return [slider, publish = std::move(publish)](QMouseEvent* event) {
        // Tests the pointer at click time, so a slider variable that is still null makes the
        // handler do nothing.
        if (event->button() != Qt::LeftButton || !*slider) return;
        (*slider)->setValue(0);
        // Comes after setValue so that a publisher reading the slider sees 0.
        publish();
    };
}

namespace {

// Publishes a slider's value when it moved without its handle held: a wheel turn or a key at
// once; a click on the groove (whose page steps repeat while the button stays down) once, when the
// button comes up, so a slow render after a step cannot hold the click long enough to repeat.
class SliderStepPublisher : public QObject {
public:
    // The slider is the parent, so this object is deleted with it and slider_ needs no separate
    // lifetime check.
    SliderStepPublisher(QSlider* slider, std::function<void()> publish)
        : QObject(slider), slider_(slider), publish_(std::move(publish)) {
        slider->installEventFilter(this);
        connect(slider, &QAbstractSlider::actionTriggered, this, &SliderStepPublisher::on_action);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == slider_ && event->type() == QEvent::MouseButtonPress) {
            button_down_ = true;
        } else if (watched == slider_ && event->type() == QEvent::MouseButtonRelease) {
            button_down_ = false;
            // The flag is cleared before the call, so a release handled while publish_ is still
            // running cannot publish the same step again.
            if (std::exchange(pending_, false)) publish_();
        }
        // Returning false lets the slider handle the event too; the filter only observes presses
        // and releases.
        return false;
    }

private:
    // Suppose the value is 0 and a groove click pages by 10. The signal arrives with the slider
    // position at 10 and the value still 0; setValue makes it 10 and pending_ is set. Repeats to
    // 20 and 30 only set the flag again, and the release publishes once, with 30. A wheel or key
    // step with no button down publishes straight away.
    void on_action(int action) {
        if (action == QAbstractSlider::SliderNoAction || slider_->isSliderDown()) return;  // a drag
        // The slider takes the action's position only after this signal: take it first.
        slider_->setValue(slider_->sliderPosition());
        if (button_down_) {
            pending_ = true;
        } else {
            publish_();
        }
    }

    QSlider* slider_;
    std::function<void()> publish_;
    // Follows presses and releases of any mouse button on the slider, not just the left one.
    bool button_down_ = false;
    // True while a step made with the button down still waits for the release to be published.
    bool pending_ = false;
};

}  // namespace

// The two routes do not overlap: a handle drag ends in sliderReleased, while on_action ignores
// actions as long as the handle is down. The publisher needs no delete, since the slider owns it.
// Its lambda holds this panel, so the slider must not outlive the panel.
void ImageOperationsPanel::_publish_on_release_or_step(QSlider* slider, void (ImageOperationsPanel::*publish)()) {
    connect(slider, &QSlider::sliderReleased, this, publish);
    new SliderStepPublisher(slider, [this, publish] { (this->*publish)(); });
}

// The button comes back without a parent or a click handler; the caller has to place it and
// connect it.
QPushButton* ImageOperationsPanel::_make_section_reset_button(const QString& tooltip) {
    auto* button = new QPushButton;
    button->setIcon(icon_reset());
    button->setFixedWidth(ICON_BUTTON_WIDTH);
    button->setStyleSheet(BUTTON_STYLE_ICON);
    button->setToolTip(tooltip);
    return button;
}

void ImageOperationsPanel::_build_ui() {
    // Constructing the layout with this installs it as the panel's layout, which
    // _build_attributes_row later fetches through layout().
    auto* main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(2);

    // All six boxes exist before the first builder runs, because a builder may place controls in a
    // box other than its own.
    convert_group = new IndicatorGroupBox(QStringLiteral("Convert"), to_qstring(INDICATOR_NEGATIVE), this);
    crop_group = new IndicatorGroupBox(QStringLiteral("Crop"), to_qstring(INDICATOR_CROP), this);
    transform_group = new IndicatorGroupBox(QStringLiteral("Transform"), to_qstring(INDICATOR_TRANSFORM), this);
    wb_group = new IndicatorGroupBox(QStringLiteral("White Balance"), to_qstring(INDICATOR_WB), this);
    tone_group = new IndicatorGroupBox(QStringLiteral("Tune"), to_qstring(INDICATOR_SMART_TONE), this);
    misc_group = new IndicatorGroupBox(QStringLiteral("Retouch"), to_qstring(INDICATOR_DUST), this);

    // Smart Tone is made with the Convert controls and placed in Tune, so Convert is built first.
    _build_convert_section();
    _build_crop_section();
    _build_transform_section();
    _build_wb_section();
    _build_tune_section();
    _build_retouch_section();

    // This list alone sets the order on screen; the order in which the sections were built has no
    // effect on it.
    for (QWidget* group : {static_cast<QWidget*>(convert_group), static_cast<QWidget*>(crop_group),
                           static_cast<QWidget*>(transform_group), static_cast<QWidget*>(wb_group),
                           static_cast<QWidget*>(tone_group), static_cast<QWidget*>(misc_group)})
        main_layout->addWidget(group);

    _build_attributes_row();
    // The stretch must be added last: it takes the spare height, keeping the sections and the
    // attributes row packed at the top.
    main_layout->addStretch(1);
}

void ImageOperationsPanel::_build_attributes_row() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    // Captures the row pointer by value and adds each button at once, so the order of the calls
    // below is the order from left to right.
    auto make = [row](const QIcon& icon, const QString& text, const QString& tooltip) {
        auto* button = new QPushButton(icon, text);
        button->setToolTip(tooltip);
        row->addWidget(button);
        return button;
    };
    copy_attributes_button = make(icon_copy(), QStringLiteral(" Copy"),
                                  QStringLiteral("Copy this image's settings, to paste onto other frames"));
    paste_attributes_button =
        make(icon_paste(), QStringLiteral(" Paste"),
             QStringLiteral("Paste copied settings onto the selected images - choose which ones to apply"));
    reset_button = make(icon_reset(), QStringLiteral(" Reset"), QStringLiteral("Reset all image settings to default"));

    // The buttons forward straight to the panel's own signals. clicked carries a bool that these
    // signals do not take, and Qt drops it.
    connect(copy_attributes_button, &QPushButton::clicked, this, &ImageOperationsPanel::copy_attributes_requested);
    connect(paste_attributes_button, &QPushButton::clicked, this, &ImageOperationsPanel::paste_attributes_requested);
    connect(reset_button, &QPushButton::clicked, this, &ImageOperationsPanel::reset_requested);

    // The cast holds because _build_ui installed a QVBoxLayout before calling this method. Adding
    // the row also gives its buttons the panel as parent; until then they have none.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

}  // namespace framory
