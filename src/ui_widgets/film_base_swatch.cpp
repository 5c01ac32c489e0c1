#include "ui_widgets/film_base_swatch.h"

#include <QMouseEvent>

namespace framory {

FilmBaseSwatch::FilmBaseSwatch(QWidget* parent) : QLabel(parent) {}

void FilmBaseSwatch::set_base_state(bool has_base, const QString& tooltip) {
    has_base_ = has_base;
    normal_tooltip_ = tooltip;
    setToolTip(tooltip);
    setCursor(has_base ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void FilmBaseSwatch::enterEvent(QEnterEvent* event) {
    if (has_base_) {
        setText(QStringLiteral("×"));
        setToolTip(QStringLiteral("Clear film base"));
    }
    QLabel::enterEvent(event);
}

void FilmBaseSwatch::leaveEvent(QEvent* event) {
    if (has_base_) {
        setText(QString());
        setToolTip(normal_tooltip_);
    }
    QLabel::leaveEvent(event);
}

void FilmBaseSwatch::mouseReleaseEvent(QMouseEvent* event) {
    if (has_base_ && event->button() == Qt::LeftButton) {
        event->accept();
        emit clear_requested();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace framory
