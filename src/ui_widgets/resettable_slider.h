// A slider that a double-click puts back: either by handing the double-click to a reset callback
// (the adjustment panel decides per button) or, without one, by returning to a default value on a
// left-button double-click (the tuning dialogs).
#pragma once

#include <QSlider>

#include <functional>

class QMouseEvent;

namespace framory {

class ResettableSlider : public QSlider {
    Q_OBJECT
public:
    // Receives every double-click, whatever the button; may be empty.
    using ResetCallback = std::function<void(QMouseEvent*)>;

    explicit ResettableSlider(Qt::Orientation orientation, ResetCallback reset_callback = {},
                              QWidget* parent = nullptr);
    ResettableSlider(Qt::Orientation orientation, int default_value, QWidget* parent = nullptr);

    void set_reset_callback(ResetCallback reset_callback);
    int default_value() const { return default_value_; }

protected:
    // Never passed to QSlider, which would treat it as a press: no release notification follows.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ResetCallback reset_callback_;
    int default_value_ = 0;
};

}  // namespace framory
