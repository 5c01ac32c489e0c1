// The hold-K layer over the window: small bubbles with key names beside the controls they
// operate, and larger bubbles listing several keys with descriptions beside a region of the
// window. It takes no input: mouse events pass through to the widgets beneath.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace framory {

class ShortcutOverlay : public QWidget {
    Q_OBJECT
public:
    static const QColor BUBBLE_BG_COLOR;
    static const QColor BUBBLE_BORDER_COLOR;
    static const QColor BUBBLE_TEXT_COLOR;
    static const QColor BUBBLE_DESC_COLOR;
    static constexpr int BUBBLE_RADIUS = 4;
    static constexpr int BUBBLE_PADDING_H = 8;
    static constexpr int BUBBLE_PADDING_V = 4;
    static constexpr int FONT_SIZE = 11;
    // Grouped bubbles: least width of the key column (it grows to the group's longest key), gap before the descriptions, space between rows.
    static constexpr int KEY_COLUMN_WIDTH = 60;
    static constexpr int COLUMN_GAP = 4;
    static constexpr int ROW_SPACING = 2;
    // Distance the bubble is moved up and left of its anchor, and kept inside the overlay's edges.
    static constexpr int ANCHOR_SHIFT = 4;
    static constexpr int EDGE_MARGIN = 2;

    using Hint = std::pair<QWidget*, QString>;
    using Row = std::pair<QString, QString>;  // key text, description
    struct GroupedHint {
        QWidget* widget = nullptr;
        std::vector<Row> rows;
        int offset = 0;  // pixels to the right, so groups on neighbouring controls sit side by side
    };

    explicit ShortcutOverlay(QWidget* parent = nullptr);

    // Replace the hint lists; neither repaints by itself.
    void set_hints(const std::vector<Hint>& hints);
    void set_grouped_hints(const std::vector<GroupedHint>& hints);

    // Covers the parent's whole rectangle, raises itself above its siblings, shows and repaints.
    void show_overlay();
    void hide_overlay();

    // The bubbles as they are painted, in order (simple hints first); hints whose widget is
    // hidden, and groups without rows, give none.
    std::vector<QRect> bubble_rects() const;

    // Draws every bubble (what the paint handler does).
    void _paint(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct SimpleEntry {
        QPointer<QWidget> widget;
        QString key;
    };
    struct GroupedEntry {
        QPointer<QWidget> widget;
        std::vector<Row> rows;
        int offset = 0;
    };

    QRect simple_bubble(const SimpleEntry& hint) const;
    QRect grouped_bubble(const GroupedEntry& hint) const;
    int key_column_width(const GroupedEntry& hint) const;
    // The bubble's rectangle of a size at an anchor, moved up-left and kept inside the overlay.
    QRect place(const QPoint& anchor, const QSize& size) const;
    std::optional<QPoint> anchor_of(const QWidget* widget) const;

    std::vector<SimpleEntry> hints_;
    std::vector<GroupedEntry> grouped_hints_;
    QFont font_;
};

}  // namespace framory
