// Helpers of the adjustment panel tests: a panel with default settings, and a log of every panel
// signal in emission order with its arguments.
#pragma once

#include "config.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/resettable_slider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

namespace framory::panel_test {

// Builds an adjustment panel for a test and records what it emits, so a test can drive a control
// and compare the emissions as plain text. SignalLog connects to the panel on construction and
// appends an Emission per signal; take hands the list over and empties it, so a test can discard
// setup noise before the step it checks. The panel's modifier query is replaced with one that
// reports no keys, so the real keyboard cannot change a result. The slider and mouse helpers act
// synchronously, so their direct emissions are already logged on return.
inline std::unique_ptr<ImageOperationsPanel> make_panel(bool use_guide_crop = true) {
    auto config = std::make_shared<AppConfig>();
    config->use_guide_crop = use_guide_crop;
    auto panel = std::make_unique<ImageOperationsPanel>(config);
    panel->keyboard_modifiers = [] { return Qt::KeyboardModifiers(Qt::NoModifier); };
    return panel;
}

// One emission: the signal's name and its arguments as texts ("true", "1.5", "custom").
struct Emission {
    std::string name;
    QStringList args;
    bool operator==(const Emission&) const = default;
};

// Lets a failed comparison print readably: name "x" with arguments "1.5" and "true" becomes x(1.5,
// true).
inline std::ostream& operator<<(std::ostream& out, const Emission& e) {
    return out << e.name << "(" << e.args.join(QStringLiteral(", ")).toStdString() << ")";
}

class SignalLog {
public:
    explicit SignalLog(ImageOperationsPanel* panel) {
// The same token gives both the member pointer and, stringized, the logged name, so the two cannot
// drift apart.
#define FRAMORY_WATCH(signal) watch(panel, &ImageOperationsPanel::signal, #signal)
        FRAMORY_WATCH(rotation_changed);
        FRAMORY_WATCH(mirror_changed);
        FRAMORY_WATCH(transform_reset_requested);
        FRAMORY_WATCH(wb_method_changed);
        FRAMORY_WATCH(face_wb_lab_requested);
        FRAMORY_WATCH(custom_wb_changed);
        FRAMORY_WATCH(wb_reset_requested);
        FRAMORY_WATCH(crop_reset_requested);
        FRAMORY_WATCH(crop_values_changed);
        FRAMORY_WATCH(level_clip_values_changed);
        FRAMORY_WATCH(exposure_adjustment_changed);
        FRAMORY_WATCH(saturation_adjustment_changed);
        FRAMORY_WATCH(negative_toggled);
        FRAMORY_WATCH(auto_levels_toggled);
        FRAMORY_WATCH(bw_toggled);
        FRAMORY_WATCH(dust_removal_toggled);
        FRAMORY_WATCH(reset_requested);
        FRAMORY_WATCH(copy_attributes_requested);
        FRAMORY_WATCH(paste_attributes_requested);
        FRAMORY_WATCH(auto_crop_sensitivity_changed);
        FRAMORY_WATCH(auto_crop_shrink_changed);
        FRAMORY_WATCH(use_guide_crop_changed);
        FRAMORY_WATCH(auto_detect_crop_requested);
        FRAMORY_WATCH(wb_eyedropper_requested);
        FRAMORY_WATCH(wb_grey_point_mode_requested);
        FRAMORY_WATCH(wb_eyedropper_cancel_requested);
        FRAMORY_WATCH(film_base_pick_requested);
        FRAMORY_WATCH(film_base_detect_requested);
        FRAMORY_WATCH(film_base_pick_cancel_requested);
        FRAMORY_WATCH(film_base_clear_requested);
        FRAMORY_WATCH(auto_rotate_requested);
        FRAMORY_WATCH(deskew_angle_changed);
        FRAMORY_WATCH(deskew_preview_changed);
        FRAMORY_WATCH(auto_deskew_requested);
#undef FRAMORY_WATCH
    }

    // A second call straight after the first returns an empty list.
    std::vector<Emission> take() { return std::exchange(emissions_, {}); }

private:
    template <typename... Args>
    void watch(ImageOperationsPanel* panel, void (ImageOperationsPanel::*signal)(Args...), const char* name) {
        // The panel is the context object, so the connection ends with the panel, not with the
        // log. The lambda holds this, so the log must stay in place for as long as the panel can
        // emit.
        QObject::connect(panel, signal, panel, [this, name](Args... args) {
            QStringList texts;
            (texts.append(QVariant::fromValue(std::decay_t<Args>(args)).toString()), ...);
            emissions_.push_back({name, texts});
        });
    }

    std::vector<Emission> emissions_;
};

// A release of the slider's handle after it was moved to value (readouts follow each step).
inline void drag_and_release(QSlider* slider, int value) {
    // With the handle down first, value changes arrive as part of a drag, and the final call emits
    // sliderReleased even if the value stayed the same.
    slider->setSliderDown(true);
    slider->setValue(value);
    slider->setSliderDown(false);
}

inline void double_click(QWidget* widget, Qt::MouseButton button) {
    // Halves are kept: a width of 101 gives 50.5.
    const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonDblClick, pos, widget->mapToGlobal(pos), button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace framory::panel_test
