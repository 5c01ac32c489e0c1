/*
 * Routes a double-click on a slider either to a callback or to setValue, depending on whether a
 * callback is set.
 */
#include "ui_widgets/resettable_slider.h"

#include <QMouseEvent>

namespace framory {

ResettableSlider::ResettableSlider(Qt::Orientation orientation, ResetCallback reset_callback, QWidget* parent)
    : QSlider(orientation, parent), reset_callback_(std::move(reset_callback)) {}

ResettableSlider::ResettableSlider(Qt::Orientation orientation, int default_value, QWidget* parent)
    : QSlider(orientation, parent), default_value_(default_value) {}

void ResettableSlider::set_reset_callback(ResetCallback reset_callback) { reset_callback_ = std::move(reset_callback); }

void ResettableSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    // A callback takes over completely: the default value is then not applied, even for the left
    // button.
    if (reset_callback_) {
        reset_callback_(event);
        return;
    }
    if (event->button() == Qt::LeftButton) setValue(default_value_);
}

}  // namespace framory
