/*
 * Works out and paints the key-hint bubbles. Simple and grouped hints sit in two lists, and no
 * position is cached: each paint and each bubble_rects call takes the anchors from where the
 * widgets are at that moment, measures the text with the one shared font and lets place fit the
 * result into the overlay. A null rectangle means "no bubble" all along this path. The setters
 * only store, so calling show_overlay after them is what sizes the layer to its parent and puts
 * new hints on screen.
 */
#include "ui_widgets/shortcut_overlay.h"

#include "core/gui/qt_colors.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace framory {

const QColor ShortcutOverlay::BUBBLE_BG_COLOR(40, 40, 40, 230);
const QColor ShortcutOverlay::BUBBLE_BORDER_COLOR = to_qcolor(Colors::ACCENT_PRIMARY);  // 255, 153, 0
const QColor ShortcutOverlay::BUBBLE_TEXT_COLOR = to_qcolor(Colors::TEXT_PRIMARY);      // 255, 255, 255
const QColor ShortcutOverlay::BUBBLE_DESC_COLOR(180, 180, 180);

ShortcutOverlay::ShortcutOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    font_.setPixelSize(FONT_SIZE);
    font_.setBold(true);
    // A child widget is normally shown along with its parent; the explicit hide keeps the layer
    // out of sight until show_overlay.
    hide();
}

void ShortcutOverlay::set_hints(const std::vector<Hint>& hints) {
    hints_.clear();
    // Entries hold the widget in a QPointer, so one deleted later reads as null and its hint is
    // dropped instead of leaving a dangling pointer.
    for (const auto& [widget, key] : hints) hints_.push_back({widget, key});
}

void ShortcutOverlay::set_grouped_hints(const std::vector<GroupedHint>& hints) {
    grouped_hints_.clear();
    for (const GroupedHint& h : hints) grouped_hints_.push_back({h.widget, h.rows, h.offset});
}

void ShortcutOverlay::show_overlay() {
    // The geometry is taken anew at each show, so a parent resized in the meantime is covered
    // again. Without a parent the overlay keeps its own geometry.
    if (QWidget* parent = parentWidget()) setGeometry(parent->rect());
    raise();
    show();
    update();
}

void ShortcutOverlay::hide_overlay() { hide(); }

// Gives the widget's top-left corner in overlay coordinates. Going through global coordinates
// works for a widget at any depth of the window. A widget inside a hidden ancestor also counts as
// not visible.
std::optional<QPoint> ShortcutOverlay::anchor_of(const QWidget* widget) const {
    if (!widget || !widget->isVisible()) return std::nullopt;
    return mapFromGlobal(widget->mapToGlobal(QPoint(0, 0)));
}

QRect ShortcutOverlay::place(const QPoint& anchor, const QSize& size) const {
    int x = anchor.x() - ANCHOR_SHIFT;
    int y = anchor.y() - ANCHOR_SHIFT;
    // The left and top margins win over the right and bottom ones, as the max is applied last. In
    // an overlay 800 wide, a bubble of 100 anchored at x 790 goes to 786 and is pulled back to
    // 698; a bubble wider than the overlay starts at 2 and runs off the right.
    x = std::max(EDGE_MARGIN, std::min(x, width() - size.width() - EDGE_MARGIN));
    y = std::max(EDGE_MARGIN, std::min(y, height() - size.height() - EDGE_MARGIN));
    return {QPoint(x, y), size};
}

QRect ShortcutOverlay::simple_bubble(const SimpleEntry& hint) const {
    const auto anchor = anchor_of(hint.widget);
    if (!anchor) return {};
    const QFontMetrics metrics(font_);
    const QSize size(metrics.horizontalAdvance(hint.key) + 2 * BUBBLE_PADDING_H,
                     metrics.height() + 2 * BUBBLE_PADDING_V);
    return place(*anchor, size);
}

int ShortcutOverlay::key_column_width(const GroupedEntry& hint) const {
    // Wide enough for the longest key of the group ("Ctrl+Shift+I" is longer than "⇧⌘I").
    const QFontMetrics metrics(font_);
    int width = KEY_COLUMN_WIDTH;
    for (const Row& row : hint.rows) width = std::max(width, metrics.horizontalAdvance(row.first));
    return width;
}

QRect ShortcutOverlay::grouped_bubble(const GroupedEntry& hint) const {
    if (hint.rows.empty()) return {};
    const auto anchor = anchor_of(hint.widget);
    if (!anchor) return {};
    const QFontMetrics metrics(font_);
    int desc_width = 0;
    for (const Row& row : hint.rows) desc_width = std::max(desc_width, metrics.horizontalAdvance(row.second));
    const int rows = static_cast<int>(hint.rows.size());
    // With a line height of 14, three rows need 3 * 14 + 8 + 2 * 2 = 54 pixels; the row spacing
    // falls only between rows. _paint walks the same measures, so a change here must be made there
    // too.
    const QSize size(key_column_width(hint) + desc_width + 2 * BUBBLE_PADDING_H + COLUMN_GAP,
                     rows * metrics.height() + 2 * BUBBLE_PADDING_V + (rows - 1) * ROW_SPACING);
    return place(*anchor + QPoint(hint.offset, 0), size);
}

std::vector<QRect> ShortcutOverlay::bubble_rects() const {
    std::vector<QRect> rects;
    for (const SimpleEntry& h : hints_) {
        if (QRect r = simple_bubble(h); !r.isNull()) rects.push_back(r);
    }
    for (const GroupedEntry& h : grouped_hints_) {
        if (QRect r = grouped_bubble(h); !r.isNull()) rects.push_back(r);
    }
    return rects;
}

namespace {

// Leaves the painter's pen at the border colour, so the callers set their text pen after this
// call.
void draw_bubble(QPainter& painter, const QRect& rect) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), ShortcutOverlay::BUBBLE_RADIUS, ShortcutOverlay::BUBBLE_RADIUS);
    painter.fillPath(path, ShortcutOverlay::BUBBLE_BG_COLOR);
    painter.setPen(QPen(ShortcutOverlay::BUBBLE_BORDER_COLOR, 1));
    painter.drawPath(path);
}

}  // namespace

void ShortcutOverlay::_paint(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font_);
    const QFontMetrics metrics(font_);
    for (const SimpleEntry& h : hints_) {
        const QRect rect = simple_bubble(h);
        if (rect.isNull()) continue;
        draw_bubble(painter, rect);
        painter.setPen(BUBBLE_TEXT_COLOR);
        painter.drawText(rect.adjusted(BUBBLE_PADDING_H, BUBBLE_PADDING_V, -BUBBLE_PADDING_H, -BUBBLE_PADDING_V),
                         Qt::AlignCenter, h.key);
    }
    for (const GroupedEntry& h : grouped_hints_) {
        const QRect rect = grouped_bubble(h);
        if (rect.isNull()) continue;
        draw_bubble(painter, rect);
        const int line = metrics.height();
        const int key_x = rect.left() + BUBBLE_PADDING_H;
        const int key_width = key_column_width(h);
        const int desc_x = key_x + key_width + COLUMN_GAP;
        // QRect::right() is left + width - 1, hence the + 1. A bubble at left 10 and 180 wide with
        // a key column of 60 has its descriptions at 82, leaving 190 - 8 - 82 = 100 pixels, just
        // the width grouped_bubble measured.
        const int desc_width = rect.right() + 1 - BUBBLE_PADDING_H - desc_x;
        int y = rect.top() + BUBBLE_PADDING_V;
        for (const Row& row : h.rows) {
            painter.setPen(BUBBLE_TEXT_COLOR);
            painter.drawText(QRect(key_x, y, key_width, line), Qt::AlignLeft | Qt::AlignVCenter, row.first);
            painter.setPen(BUBBLE_DESC_COLOR);
            painter.drawText(QRect(desc_x, y, desc_width, line), Qt::AlignLeft | Qt::AlignVCenter, row.second);
            y += line + ROW_SPACING;
        }
    }
}

void ShortcutOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    _paint(painter);
}

}  // namespace framory
