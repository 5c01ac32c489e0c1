// The filmstrip's section divider: a narrow bar with a bracket marker before the first tile and
// at every section break. A break can be dragged along the strip and takes dropped tiles;
// the window that owns the strip decides, from the signals, where a break or a tile lands.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QSize>

#include <optional>

class QMenu;

namespace framory {

class SectionDivider : public QLabel {
    Q_OBJECT
public:
    static constexpr int WIDTH = 26;
    static constexpr int MARKER_MAX_HEIGHT = 32;
    static constexpr int MARKER_BAR_WIDTH = 4;
    static constexpr int MARKER_FOOT_WIDTH = 8;
    static constexpr int MARKER_FOOT_HEIGHT = 3;

    // boundary: the number of images before the break (0 for the leading divider, which is not
    // movable). Fixed size WIDTH by the tile height.
    SectionDivider(int boundary, const QSize& tile_size, QWidget* parent = nullptr, bool movable = true);

    int boundary() const { return boundary_; }
    bool movable() const { return movable_; }
    bool is_hovered() const { return hovered_; }
    // Where a tile dragged over the divider would go: after the break (true), before it (false).
    std::optional<bool> drop_after() const { return drop_after_; }

    // The tooltip: the section's number and image count.
    void set_section_label(const QString& text);

    // The context menu's entries, in order (what the context-menu handler shows).
    void _populate_context_menu(QMenu& menu);

signals:
    void select_requested(int boundary);
    void drag_finished(int boundary, const QPoint& global_end);
    void action_requested(const QString& action, int boundary);
    void thumbnail_dropped(const QString& path, int boundary, bool insert_after);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int boundary_;
    bool movable_;
    bool hovered_ = false;
    std::optional<QPoint> drag_start_;
    std::optional<bool> drop_after_;
};

}  // namespace framory
