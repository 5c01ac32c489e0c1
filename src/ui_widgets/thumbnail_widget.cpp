/*
 * Draws one filmstrip tile and turns mouse, menu and drop events into signals that carry file
 * paths. The setters store state and request a repaint, and paintEvent builds the whole picture
 * from that state. A press records the start point and modifiers, a long enough move turns it into
 * a drag, and a release without a drag becomes a click. A dragged tile travels as its path under
 * MIME_TYPE, which the drop handlers of the receiving tile read back. Reordering, removing and
 * deleting are only requested here, and whoever receives the signals carries them out.
 */
#include "ui_widgets/thumbnail_widget.h"

#include "core/gui/icons.h"
#include "core/gui/plain_text.h"
#include "core/gui/qt_colors.h"
#include "models/image_state.h"
#include "ui_widgets/file_reveal.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFont>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace framory {
namespace {

constexpr std::string_view DEFAULT_TINT = "#2b353d";
constexpr std::string_view BORDER_COLOR = "#1a1a1a";
constexpr std::string_view SELECTED_BORDER_COLOR = "#3399ff";
constexpr std::string_view DROP_MARKER_COLOR = "#007bff";
constexpr int CORNER_RADIUS = 3;
constexpr int BORDER_WIDTH = 2;
constexpr int SELECTED_BORDER_WIDTH = 3;
constexpr int DROP_MARKER_WIDTH = 3;
const QColor INDEX_BAR_COLOR(30, 30, 30);
const QColor INDEX_TEXT_COLOR(200, 200, 200);
const QColor LOADING_FILL(50, 50, 50);
const QColor LOADING_TEXT_COLOR(150, 150, 150);
const QString FAILED_SIGN = QStringLiteral("\u26A0");

// Shared by the style sheet and paintEvent, so both use the same colour when a tile has no tint.
QString background_or_default(const std::optional<QString>& tint) {
    return tint ? *tint : to_qstring(Colors::BACKGROUND_DARK);
}

// The dragged path, when the drag carries a tile.
std::optional<QString> dragged_path(const QMimeData* data) {
    // Nothing is returned for a drag of another kind, and the handlers take that as the sign to
    // ignore it. The bytes are UTF-8, as start_drag writes them.
    if (!data || !data->hasFormat(QString::fromLatin1(ThumbnailWidget::MIME_TYPE))) return std::nullopt;
    return QString::fromUtf8(data->data(QString::fromLatin1(ThumbnailWidget::MIME_TYPE)));
}

}  // namespace

// The automatic white balance methods count as an edit by being chosen. The other two need a
// value: a grey point must have been picked, and a custom setting must differ from zero, so
// temperature 0 with tint 5 gives the badge and 0 with 0 does not.
TileBadges tile_badges(const ImageState& state) {
    TileBadges badges;
    switch (state.wb_method) {
    case WhiteBalanceMethod::SHADES_OF_GRAY:
    case WhiteBalanceMethod::GRAY_WORLD:
    case WhiteBalanceMethod::WHITE_PATCH:
        badges.white_balance = true;
        break;
    case WhiteBalanceMethod::GREY_POINT:
        badges.white_balance = state.wb_grey_point_rgb.has_value();
        break;
    case WhiteBalanceMethod::CUSTOM:
        badges.white_balance = state.wb_temperature != 0.0 || state.wb_tint != 0.0;
        break;
    }
    badges.crop = state.crop_rect.enabled;
    badges.negative = state.negative_enabled;
    badges.black_and_white = state.bw_enabled;
    badges.smart_tone = state.auto_levels_enabled;
    badges.dust_removal = state.dust_removal_enabled;
    return badges;
}

ThumbnailWidget::ThumbnailWidget(const QString& path, int index, const QSize& tile_size, const QString& display_mode,
                                 QWidget* parent)
    : QLabel(parent),
      filepath_(path),
      index_(index),
      display_mode_(display_mode),
      section_tint_(to_qstring(DEFAULT_TINT)) {
    setFixedSize(tile_size);
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: %4px;")
                      .arg(to_qstring(Colors::BACKGROUND_DARK))
                      .arg(BORDER_WIDTH)
                      .arg(to_qstring(BORDER_COLOR))
                      .arg(CORNER_RADIUS));
    // The label's own pixmap stays transparent; the picture lives in source_ and is drawn by
    // paintEvent.
    QPixmap placeholder(tile_size);
    placeholder.fill(Qt::transparent);
    setPixmap(placeholder);
}

void ThumbnailWidget::set_display_mode(const QString& mode) {
    display_mode_ = mode;
    update();
}

// A null image puts the tile back into the loading state. Either way the failed flag is cleared,
// so a caller reporting a failure calls set_failed after this, not before.
void ThumbnailWidget::set_image(const QImage& image) {
    failed_ = false;
    if (image.isNull()) {
        source_ = QPixmap();
        loading_ = true;
    } else {
        source_ = QPixmap::fromImage(image);
        loading_ = false;
    }
    update();
}

// A tile that already has its picture goes on showing it when the file goes missing, and only the
// tooltip tells. The "File missing" text appears when there is no picture to draw.
void ThumbnailWidget::set_missing(bool missing) {
    if (missing_ == missing) return;
    missing_ = missing;
    setToolTip(missing ? plain_tooltip(QStringLiteral("File missing: %1").arg(filepath_)) : QString());
    update();
}

// The failure sign covers a loaded picture but does not discard it: clearing the flag brings
// source_ back into view.
void ThumbnailWidget::set_failed(bool failed) {
    if (failed_ == failed) return;
    failed_ = failed;
    update();
}

void ThumbnailWidget::set_selected(bool selected) {
    selected_ = selected;
    update_style();
}

void ThumbnailWidget::set_edited(bool edited) {
    edited_ = edited;
    update_style();
}

// An absent tint gives the plain dark background, not the default tint the tile starts with.
void ThumbnailWidget::set_section_tint(std::optional<QString> tint) {
    section_tint_ = std::move(tint);
    update_style();
}

// Compact tiles lose the index bar and badges, and the content moves up into that space. The
// caller supplies the size that fits the mode.
void ThumbnailWidget::set_compact_mode(bool compact, const QSize& size) {
    compact_ = compact;
    setFixedSize(size);
    update();
}

void ThumbnailWidget::update_indicators(const ImageState& state) {
    badges_ = tile_badges(state);
    update();
}

// The index counts from zero; the bar shows it plus one.
void ThumbnailWidget::update_index(int index) {
    index_ = index;
    update();
}

// A style sheet is replaced as a whole, so the background, border and radius are all written again
// even if just one changed.
void ThumbnailWidget::update_style() {
    setStyleSheet(QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: %4px;")
                      .arg(background_or_default(section_tint_))
                      .arg(selected_ ? SELECTED_BORDER_WIDTH : BORDER_WIDTH)
                      .arg(to_qstring(selected_ ? SELECTED_BORDER_COLOR : BORDER_COLOR))
                      .arg(CORNER_RADIUS));
    update();
}

// Paints from back to front: background, index bar and badges, content, border, drop marker.
// QLabel's handler is not called, so a new visual state has to be drawn here.
void ThumbnailWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromString(background_or_default(section_tint_)));
    painter.drawRoundedRect(rect(), CORNER_RADIUS, CORNER_RADIUS);

    if (!compact_) {
        painter.fillRect(QRect(0, 0, w, INDEX_BAR_HEIGHT), INDEX_BAR_COLOR);
        QFont font = painter.font();
        font.setPointSize(10);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(INDEX_TEXT_COLOR);
        painter.drawText(QRect(3, 0, w - 3, INDEX_BAR_HEIGHT), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(index_ + 1));

        // Badges wait until there is a settled picture. A missing file alone does not hide them.
        if (!loading_ && !failed_) {
            // From the right edge leftwards; a badge that is off takes no place.
            const std::pair<bool, std::string_view> badges[] = {
                {badges_.dust_removal, INDICATOR_DUST}, {badges_.smart_tone, INDICATOR_SMART_TONE},
                {badges_.black_and_white, INDICATOR_BW}, {badges_.negative, INDICATOR_NEGATIVE},
                {badges_.white_balance, INDICATOR_WB},   {badges_.crop, INDICATOR_CROP},
            };
            const int y = (INDEX_BAR_HEIGHT - BADGE_SIZE) / 2;
            // The first badge that is on sits at the right edge, and x moves only after a badge is
            // drawn. With just dust removal and crop on, crop stands one step left of dust removal
            // with no gap for the four between.
            int x = w - BADGE_MARGIN_RIGHT - BADGE_SIZE;
            painter.setPen(Qt::NoPen);
            for (const auto& [on, colour] : badges) {
                if (!on) continue;
                painter.setBrush(to_qcolor(colour));
                painter.drawEllipse(x, y, BADGE_SIZE, BADGE_SIZE);
                x -= BADGE_STEP;
            }
        }
    }

    const int top = compact_ ? 1 : INDEX_BAR_HEIGHT + 1;
    const QRect content(CONTENT_INSET, top, w - 2 * CONTENT_INSET, h - top - CONTENT_INSET);
    // The order of these branches is the priority: missing without a picture, then failed, then
    // loading, then the picture. A missing tile must be tested before loading, or it would show
    // the waiting dots for good.
    if (missing_ && (loading_ || source_.isNull())) {
        // The source file is gone: say so instead of waiting for a tile that cannot come.
        painter.fillRect(content, LOADING_FILL);
        painter.setPen(to_qcolor(Colors::STATUS_WARNING));
        QFont font = painter.font();
        font.setPointSize(compact_ ? 7 : 9);
        font.setBold(false);
        painter.setFont(font);
        painter.drawText(content, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("File missing"));
    } else if (failed_) {
        painter.fillRect(content, LOADING_FILL);
        QFont font = painter.font();
        // The sign takes two fifths of the shorter side, at least 10 pixels: 24 in an area of 80
        // by 60, and 10 in one of 20 by 20, where the share would be 8.
        font.setPixelSize(std::max(10, std::min(content.width(), content.height()) * 2 / 5));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(to_qcolor(Colors::STATUS_WARNING));
        painter.drawText(content, Qt::AlignCenter, FAILED_SIGN);
    } else if (loading_ || source_.isNull()) {
        painter.fillRect(content, LOADING_FILL);
        painter.setPen(LOADING_TEXT_COLOR);
        painter.drawText(content, Qt::AlignCenter, QStringLiteral("..."));
    } else {
        const int iw = source_.width();
        const int ih = source_.height();
        // A very small tile can leave no content area, and the fill branch below divides by a
        // scale that would then be zero.
        if (iw <= 0 || ih <= 0 || content.width() <= 0 || content.height() <= 0) return;
        // "fit" shows the whole picture with bars where the shapes differ; any other mode string
        // fills the area and crops.
        if (display_mode_ == QLatin1String("fit")) {
            // Scaled in device pixels and laid out in points: sharp on a high-density screen.
            const qreal ratio = devicePixelRatioF();
            // At a ratio of 2, a 300 by 200 picture in a 100 by 60 area is scaled to 180 by 120
            // device pixels. It is shown as 90 by 60, so it starts 5 to the right of the area's
            // left edge.
            QPixmap scaled = source_.scaled(content.size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            scaled.setDevicePixelRatio(ratio);
            const QSize shown = scaled.deviceIndependentSize().toSize();
            painter.drawPixmap(content.x() + (content.width() - shown.width()) / 2,
                               content.y() + (content.height() - shown.height()) / 2, scaled);
        } else {
            // The larger of the two ratios covers the area in both directions, and the excess is
            // cut equally from both sides. For a 400 by 400 picture in a 100 by 50 area the scale
            // is 0.25, so the part drawn is 400 by 200, starting at y 100.
            const double scale = std::max(static_cast<double>(content.width()) / iw,
                                          static_cast<double>(content.height()) / ih);
            const int sw = static_cast<int>(content.width() / scale);
            const int sh = static_cast<int>(content.height() / scale);
            painter.drawPixmap(content, source_, QRect((iw - sw) / 2, (ih - sh) / 2, sw, sh));
        }
    }

    painter.setBrush(Qt::NoBrush);
    QPen border(to_qcolor(selected_ ? SELECTED_BORDER_COLOR : BORDER_COLOR));
    border.setWidth(selected_ ? SELECTED_BORDER_WIDTH : BORDER_WIDTH);
    painter.setPen(border);
    // The pen is centred on the outline, so the inset of 1 keeps the normal 2-pixel border whole
    // inside the tile.
    painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), CORNER_RADIUS, CORNER_RADIUS);

    if (drop_side_ != DropSide::NONE) {
        QPen marker(to_qcolor(DROP_MARKER_COLOR));
        marker.setWidth(DROP_MARKER_WIDTH);
        painter.setPen(marker);
        const int x = drop_side_ == DropSide::LEFT ? 1 : w - 2;
        painter.drawLine(x, 0, x, h);
    }
}

// The modifiers are taken at the press, so letting go of Ctrl or Shift before the button does not
// change what the click means.
void ThumbnailWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        drag_start_ = event->position().toPoint();
        click_modifiers_ = event->modifiers();
        drag_happened_ = false;
    }
    QLabel::mousePressEvent(event);
}

void ThumbnailWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !drag_start_) return;
    // The distance is the sum of both axes: with a start distance of 10, moving 6 across and 4
    // down starts a drag, 6 and 3 does not.
    if ((event->position().toPoint() - *drag_start_).manhattanLength() < QApplication::startDragDistance()) return;
    // Set before the drag runs, so a release delivered afterwards is not taken for a click.
    drag_happened_ = true;
    // False means the tile was deleted while the drag ran, so no member may be touched after it.
    if (!start_drag()) return;
    drag_start_.reset();
}

// Runs the drag to its end and tells whether this tile still exists. The mime data passes to the
// drag with setMimeData and goes with it.
bool ThumbnailWidget::start_drag() {
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(MIME_TYPE), filepath_.toUtf8());
    // The drag belongs to the tile: deleting the tile during the drag deletes it too.
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(mime);
    const QPixmap image =
        grab().scaled(DRAG_IMAGE_SIZE, DRAG_IMAGE_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    // A drop handler running inside exec_drag may delete this tile. After the call only the local
    // guarded pointers are used, and drag is null if it went with its parent.
    const QPointer<ThumbnailWidget> alive(this);
    exec_drag(*drag);
    if (drag) drag->deleteLater();
    return !alive.isNull();
}

// Blocks until the drop or the cancel. The resulting action is not used, since a receiving tile
// reports the move through its own signal.
void ThumbnailWidget::exec_drag(QDrag& drag) { drag.exec(Qt::MoveAction); }

void ThumbnailWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && drag_start_ && !drag_happened_) {
        emit clicked(filepath_, click_modifiers_.testFlag(Qt::ControlModifier),
                     click_modifiers_.testFlag(Qt::ShiftModifier));
    }
    drag_start_.reset();
    drag_happened_ = false;
    QLabel::mouseReleaseEvent(event);
}

// Fills a menu owned by the caller. The tile is the context object of each connection made here,
// so these entries do nothing once it is gone.
void ThumbnailWidget::_populate_context_menu(QMenu& menu) {
    connect(menu.addAction(QStringLiteral("Insert Section Break After")), &QAction::triggered, this,
            [this] { emit section_action_requested(QStringLiteral("add_divider"), filepath_); });
    connect(menu.addAction(QStringLiteral("Select Section")), &QAction::triggered, this,
            [this] { emit section_action_requested(QStringLiteral("select_section"), filepath_); });
    menu.addSeparator();
    // The window is looked up each time the menu is filled. If it is not a host, its entries and
    // their separator are left out.
    if (auto* host = dynamic_cast<FilmstripMenuHost*>(window())) {
        host->populate_filmstrip_context_menu(menu);
        menu.addSeparator();
    }
    connect(menu.addAction(icon_reveal(), QStringLiteral("Reveal in Finder")), &QAction::triggered, this,
            [this] { reveal_in_file_manager(filepath_); });
    menu.addSeparator();
    connect(menu.addAction(icon_remove(), QStringLiteral("Remove from Session")), &QAction::triggered, this,
            [this] { emit remove_requested(filepath_); });
    connect(menu.addAction(icon_delete(), QStringLiteral("Delete from Disk...")), &QAction::triggered, this,
            [this] { emit delete_from_disk_requested(filepath_); });
}

void ThumbnailWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Not a child of the tile: an entry's handler may delete the tile while the menu runs.
    // Nothing of the tile is touched after exec.
    QMenu menu;
    _populate_context_menu(menu);
    menu.exec(event->globalPos());
}

// Qt sends the move and drop events only to a widget that accepted the enter event, so a drag of
// another kind is turned away here first.
void ThumbnailWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (dragged_path(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ThumbnailWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!dragged_path(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The exact middle counts as right: on a tile 100 wide, x 49.5 is left and 50 is right. Moves
    // arrive in quick succession, so the tile repaints only when the side changes.
    const DropSide side = event->position().x() < width() / 2.0 ? DropSide::LEFT : DropSide::RIGHT;
    if (side != drop_side_) {
        drop_side_ = side;
        update();
    }
}

void ThumbnailWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    drop_side_ = DropSide::NONE;
    update();
    QLabel::dragLeaveEvent(event);
}

void ThumbnailWidget::dropEvent(QDropEvent* event) {
    const std::optional<QString> source = dragged_path(event->mimeData());
    if (!source) {
        event->ignore();
        return;
    }
    // The side is read before it is cleared. The clearing is needed here because a drop is not
    // followed by a leave event, and the marker would stay on the tile.
    const bool insert_before = drop_side_ == DropSide::LEFT;
    drop_side_ = DropSide::NONE;
    update();
    event->acceptProposedAction();
    // A tile dropped on itself is accepted but asks for nothing. The signal comes last, when the
    // tile's own state is settled and no member is needed any more.
    if (*source != filepath_) emit reorder_requested(*source, filepath_, insert_before);
}

}  // namespace framory
