/*
 * Caps a window's wanted size to its screen.
 */
#include "core/gui/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace framory {

// On an available area of 1920 by 1080, a wanted 2000 by 900 becomes 1904 by 900: each side is
// capped separately, without keeping proportions.
QSize size_within_screen(const QSize& wanted, const QRect& available) {
    // An empty area gives no usable bound, so nothing is capped.
    if (available.isEmpty()) return wanted;
    const int width = std::max(1, available.width() - WINDOW_FRAME_ALLOWANCE_WIDTH);
    const int height = std::max(1, available.height() - WINDOW_FRAME_ALLOWANCE_HEIGHT);
    return {std::min(wanted.width(), width), std::min(wanted.height(), height)};
}

void resize_within_screen(QWidget* window, const QSize& wanted) {
    if (!window) return;
    const QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    window->resize(screen ? size_within_screen(wanted, screen->availableGeometry()) : wanted);
}

}  // namespace framory
