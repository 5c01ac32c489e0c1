// Mouse and drag-and-drop events built by hand and sent straight to a filmstrip widget, so that
// no nested drag loop or real pointer is involved.
#pragma once

#include "ui_widgets/thumbnail_widget.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

#include <memory>

namespace framory::test {

inline void send_mouse(QWidget& widget, QEvent::Type type, QPoint local, Qt::MouseButton button,
                       Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, QPointF(local), QPointF(widget.mapToGlobal(local)), button, buttons, modifiers);
    QCoreApplication::sendEvent(&widget, &event);
}
inline void press(QWidget& w, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
    send_mouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, m);
}
inline void move_held(QWidget& w, QPoint p) { send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
inline void release(QWidget& w, QPoint p) {
    send_mouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

// What the widget paints, as an image.
inline QImage render(QWidget& w) { return w.grab().toImage(); }

// A menu's entry texts in order, "-" for a separator.
inline QStringList menu_entries(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

inline std::unique_ptr<QMimeData> tile_mime(const QString& path) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(ThumbnailWidget::MIME_TYPE), path.toUtf8());
    return data;
}

// The application hands moves and drops to the widget that accepted the drag's last enter (a
// drop ends the drag), so a test's drag enters first, as a real one does.
inline bool drag_enter(QWidget& w, const QMimeData& data, QPoint p = {1, 1}) {
    QDragEnterEvent event(p, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
    return event.isAccepted();
}
inline bool drag_move(QWidget& w, const QMimeData& data, QPoint p) {
    QDragMoveEvent event(p, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
    return event.isAccepted();
}
inline void drag_leave(QWidget& w) {
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(&w, &event);
}
inline bool drop(QWidget& w, const QMimeData& data, QPoint p) {
    QDropEvent event(QPointF(p), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
    return event.isAccepted();
}

}  // namespace framory::test
