// A section box of the adjustment groups: a titled box with a top rule and a status dot before
// its title, a disc in the group's colour when active and a grey ring when not.
#pragma once

#include <QColor>
#include <QGroupBox>
#include <QString>

namespace framory {

class IndicatorGroupBox : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int DOT_DIAMETER = 8;
    static constexpr int DOT_GAP = 6;

    // dot_color: "#rrggbb" (one of the indicator colours).
    IndicatorGroupBox(const QString& title, const QString& dot_color, QWidget* parent = nullptr);

    bool indicator_active() const { return active_; }
    // Repaints only when the state changes.
    void set_indicator_active(bool active);

    // Where the dot is drawn, in the box's coordinates.
    QRectF dot_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor dot_color_;
    bool active_ = false;
};

}  // namespace framory
