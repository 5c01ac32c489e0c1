/*
 * Paints a status dot by hand over a styled group box. The stylesheet pads the title to the right,
 * dot_rect() steps back from the styled label by the same distance, and paintEvent() draws there
 * once the base class has finished. The active flag alone selects disc or ring, so changing it
 * needs only a repaint.
 */
#include "ui_widgets/indicator_group_box.h"

#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace framory {
namespace {

constexpr std::string_view HEADER_TEXT_COLOR = "#cccccc";
constexpr std::string_view RULE_COLOR = "#4a4a4a";
constexpr double RING_WIDTH = 1.4;

}  // namespace

IndicatorGroupBox::IndicatorGroupBox(const QString& title, const QString& dot_color, QWidget* parent)
    : QGroupBox(title, parent), dot_color_(QColor::fromString(dot_color)) {
    // The first arg() call fills %1 and %2 together, and the second fills %3 with 8 + 6 = 14 px,
    // the room dot_rect() relies on.
    setStyleSheet(QStringLiteral("QGroupBox { border: none; border-top: 1px solid %1; margin-top: 9px; "
                                 "padding-top: 7px; }"
                                 "QGroupBox::title { color: %2; subcontrol-origin: margin; "
                                 "subcontrol-position: top left; padding-left: %3px; }")
                      .arg(to_qstring(RULE_COLOR), to_qstring(HEADER_TEXT_COLOR))
                      .arg(DOT_DIAMETER + DOT_GAP));
}

void IndicatorGroupBox::set_indicator_active(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

QRectF IndicatorGroupBox::dot_rect() const {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    // QRect::center() rounds down, hence the 0.5: a label on rows 0 to 14 has centre 7, so the dot
    // spans 3.5 to 11.5.
    return QRectF(label.left() - DOT_GAP - DOT_DIAMETER, label.center().y() - DOT_DIAMETER / 2.0 + 0.5,
                  DOT_DIAMETER, DOT_DIAMETER);
}

void IndicatorGroupBox::paintEvent(QPaintEvent* event) {
    QGroupBox::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dot = dot_rect();
    if (active_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot_color_);
        painter.drawEllipse(dot);
    } else {
        QPen ring(to_qcolor(INDICATOR_INACTIVE));
        ring.setWidthF(RING_WIDTH);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The pen straddles its path, so an inset of 0.7 keeps the ring's outer edge on the disc's
        // 8 px outline.
        const double inset = RING_WIDTH / 2.0;
        painter.drawEllipse(dot.adjusted(inset, inset, -inset, -inset));
    }
}

}  // namespace framory
