// One filmstrip tile: the image's thumbnail under an index bar with edit badges, a selection
// border and a section tint. A tile holds no model data beyond what it draws: clicks, reorders
// by drag and drop and its context-menu choices are reported by signal to the window that
// owns the strip, which decides what they mean.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>

class QDrag;
class QImage;
class QMenu;

namespace framory {

class ImageState;

// What the window that holds the filmstrip adds to a tile's context menu (its shared filmstrip
// entries). A tile whose top-level window implements this offers those entries.
class FilmstripMenuHost {
public:
    virtual ~FilmstripMenuHost() = default;
    virtual void populate_filmstrip_context_menu(QMenu& menu) = 0;
};

// The edit badges of a tile.
struct TileBadges {
    bool white_balance = false;
    bool crop = false;
    bool negative = false;
    bool black_and_white = false;
    bool smart_tone = false;
    bool dust_removal = false;
    friend bool operator==(const TileBadges&, const TileBadges&) = default;
};
TileBadges tile_badges(const ImageState& state);

class ThumbnailWidget : public QLabel {
    Q_OBJECT
public:
    // The drag format of a tile: the image's path as UTF-8 bytes.
    static constexpr const char* MIME_TYPE = "application/x-framory-thumbnail";

    // Layout of the drawing, in pixels.
    static constexpr int INDEX_BAR_HEIGHT = 18;
    static constexpr int BADGE_SIZE = 4;
    static constexpr int BADGE_MARGIN_RIGHT = 3;
    static constexpr int BADGE_STEP = 5;
    static constexpr int CONTENT_INSET = 2;
    static constexpr int DRAG_IMAGE_SIZE = 64;

    // display_mode: "fill" (crop to fill the tile) or "fit" (whole image).
    ThumbnailWidget(const QString& path, int index, const QSize& tile_size, const QString& display_mode = "fill",
                    QWidget* parent = nullptr);

    const QString& filepath() const { return filepath_; }
    int index() const { return index_; }
    const QString& display_mode() const { return display_mode_; }
    // Set by the window when the user picks another mode; repaints.
    void set_display_mode(const QString& mode);

    // A non-null image becomes the tile image and ends loading; a null image returns the tile
    // to the loading placeholder. Either ends the failed state.
    void set_image(const QImage& image);
    // The image's source file is missing: a tile without an image says so (with the path as
    // tooltip) instead of showing the loading placeholder; a tile image already shown stays.
    void set_missing(bool missing);
    // No tile can be made for the image (its file cannot be decoded): the tile shows a warning
    // sign instead of the placeholder until an image is set. Clearing it shows what was shown.
    void set_failed(bool failed);
    void set_selected(bool selected);
    // Recorded only: the tile looks the same either way.
    void set_edited(bool edited);
    // The tile background; no value means the default dark background.
    void set_section_tint(std::optional<QString> tint);
    void set_compact_mode(bool compact, const QSize& size);
    void update_indicators(const ImageState& state);
    void update_index(int index);

    bool is_loading() const { return loading_; }
    // The tile image's size in pixels (empty while loading).
    QSize image_pixel_size() const { return source_.size(); }
    bool is_missing() const { return missing_; }
    bool is_failed() const { return failed_; }
    bool is_selected() const { return selected_; }
    bool is_edited() const { return edited_; }
    bool is_compact() const { return compact_; }
    const std::optional<QString>& section_tint() const { return section_tint_; }
    const TileBadges& badges() const { return badges_; }

    enum class DropSide { NONE, LEFT, RIGHT };
    DropSide drop_side() const { return drop_side_; }

    // The context menu's entries, in order (what the context-menu handler shows).
    void _populate_context_menu(QMenu& menu);

signals:
    void clicked(const QString& path, bool command_held, bool shift_held);
    void remove_requested(const QString& path);
    void delete_from_disk_requested(const QString& path);
    void reorder_requested(const QString& source_path, const QString& target_path, bool insert_before);
    void section_action_requested(const QString& action, const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Runs the drag to its end (the toolkit's nested drag loop); a seam for tests. The tile may
    // be deleted before it returns (a drop elsewhere can rebuild the strip).
    virtual void exec_drag(QDrag& drag);

private:
    void update_style();
    // False when the tile was deleted during the drag.
    bool start_drag();

    QString filepath_;
    int index_;
    QString display_mode_;
    bool compact_ = false;
    QPixmap source_;
    bool loading_ = true;
    bool missing_ = false;
    bool failed_ = false;
    bool selected_ = false;
    bool edited_ = false;
    std::optional<QString> section_tint_;
    TileBadges badges_;
    std::optional<QPoint> drag_start_;
    bool drag_happened_ = false;
    Qt::KeyboardModifiers click_modifiers_ = Qt::NoModifier;
    DropSide drop_side_ = DropSide::NONE;
};

}  // namespace framory
