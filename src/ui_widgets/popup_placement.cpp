/*
 * Turns an anchor rectangle, a screen area and a window frame into a popup's top-left corner, then
 * moves and shows the popup there. show_popup_near gathers the global geometry from the widgets,
 * and popup_position works on those numbers alone.
 */
#include "ui_widgets/popup_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace framory {

QPoint popup_position(const QSize& popup_size, const QRect& anchor_global, const QRect& screen_available,
                      const QRect& window_frame) {
    const int w = popup_size.width();
    const int h = popup_size.height();
    QRect bounds = screen_available;
    const QRect window = screen_available.intersected(window_frame);
    if (window.width() >= w && window.height() >= h) bounds = window;

    const QPoint origin = anchor_global.topLeft();
    int x = origin.x();
    if (x + w > bounds.right()) x = origin.x() + anchor_global.width() - w;
    // The outer max lets the left edge win when the popup is wider than the bounds. With bounds
    // from 0 to 999 and w = 220, x is at most 779.
    x = std::max(bounds.left(), std::min(x, bounds.right() - w));

    int y = origin.y() + anchor_global.height();
    if (y + h > bounds.bottom()) y = origin.y() - h;
    y = std::max(bounds.top(), std::min(y, bounds.bottom() - h));
    return {x, y};
}

void show_popup_near(QWidget* popup, QWidget* anchor) {
    if (!popup || !anchor) return;
    // Has to come before size() is read below, since that size decides both the flip and the
    // clamp.
    popup->adjustSize();
    const QPoint origin = anchor->mapToGlobal(QPoint(0, 0));
    QScreen* screen = QGuiApplication::screenAt(origin);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QRect anchor_rect(origin, anchor->size());
    popup->move(popup_position(popup->size(), anchor_rect, available, anchor->window()->frameGeometry()));
    popup->show();
}

}  // namespace framory
