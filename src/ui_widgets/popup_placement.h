// Placement of a top-level popup beside the control that opened it: below the control, or above
// it when there is no room below; left edges aligned, or right edges when it would pass the right
// bound; kept inside the anchor's window when the popup fits there, else inside the screen.
#pragma once

class QPoint;
class QRect;
class QSize;
class QWidget;

namespace framory {

// Where a popup of popup_size goes for an anchor at anchor_global (global coordinates), with the
// available area of the anchor's screen and the frame of the anchor's top-level window.
// Rectangle edges are Qt's inclusive ones (right = left + width - 1).
QPoint popup_position(const QSize& popup_size, const QRect& anchor_global, const QRect& screen_available,
                      const QRect& window_frame);

// Sizes the popup to its contents, moves it beside the anchor and shows it.
void show_popup_near(QWidget* popup, QWidget* anchor);

}  // namespace framory
