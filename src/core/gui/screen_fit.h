// Sizes of top-level windows against the screen they open on: a remembered or natural size
// larger than the screen would put the window's own controls (a dialog's buttons, the main
// window's status bar) out of reach.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace framory {

// Room left around a window for the window manager's frame and title bar.
inline constexpr int WINDOW_FRAME_ALLOWANCE_WIDTH = 16;
inline constexpr int WINDOW_FRAME_ALLOWANCE_HEIGHT = 48;

// The wanted size, no larger than the available area less the frame allowance (never below
// 1 by 1 for a tiny screen).
QSize size_within_screen(const QSize& wanted, const QRect& available);

// Resizes a top-level window to the wanted size bounded by the available area of its screen (the
// primary screen while it has none). The window's minimum size still applies.
void resize_within_screen(QWidget* window, const QSize& wanted);

}  // namespace framory
