#include "ui_widgets/content_sized_scroll_area.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

namespace framory {

ContentSizedScrollArea::ContentSizedScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setWidget(content);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (content) content->installEventFilter(this);
}

QSize ContentSizedScrollArea::sizeHint() const {
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return content->sizeHint() + QSize(frame, frame);
}

QSize ContentSizedScrollArea::minimumSizeHint() const {
    const QWidget* content = widget();
    const int content_width = content ? content->minimumSizeHint().width() : 0;
    const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return {content_width + scroll_bar + 2 * frameWidth(), 0};
}

bool ContentSizedScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget()) {
        switch (event->type()) {
            case QEvent::LayoutRequest:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                queue_geometry_refresh();
                break;
            default:
                break;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void ContentSizedScrollArea::queue_geometry_refresh() {
    if (refresh_pending_) return;
    refresh_pending_ = true;
    QTimer::singleShot(0, this, [this] { refresh_geometry(); });
}

void ContentSizedScrollArea::refresh_geometry() {
    refresh_pending_ = false;
    updateGeometry();
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (QLayout* layout = ancestor->layout()) layout->invalidate();
        ancestor->updateGeometry();
        if (ancestor->isWindow()) break;
    }
}

}  // namespace framory
