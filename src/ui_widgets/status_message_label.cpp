#include "ui_widgets/status_message_label.h"

#include <QMouseEvent>

namespace framory {

StatusMessageLabel::StatusMessageLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Messages quote file names, which may look like markup: never read them as rich text.
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to view recent operation history"));
}

void StatusMessageLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit activated();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace framory
