/*
 * Paints the bracket between two sections of a strip and turns mouse, menu and drag events on it
 * into signals that carry the boundary number. A left press records a start point, moves shift the
 * widget itself, and the release decides between a selection and a finished drag. Dragged
 * thumbnails follow a separate path, in which the pointer's half of the divider picks the side for
 * the drop line and the insertion. The divider changes no sections; it reports, and the receiver
 * acts.
 */
#include "ui_widgets/section_divider.h"

#include "core/gui/qt_colors.h"
#include "core/pymath.h"
#include "ui_widgets/thumbnail_widget.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace framory {
namespace {

constexpr std::string_view BACKGROUND = "#151515";
constexpr std::string_view MARKER_COLOR = "#c4c9cd";
constexpr int MARKER_RADIUS = 1;
constexpr int DROP_LINE_WIDTH = 2;

bool carries_tile(const QMimeData* data) {
    return data && data->hasFormat(QString::fromLatin1(ThumbnailWidget::MIME_TYPE));
}

}  // namespace

SectionDivider::SectionDivider(int boundary, const QSize& tile_size, QWidget* parent, bool movable)
    : QLabel(parent), boundary_(boundary), movable_(movable) {
    setFixedSize(WIDTH, tile_size.height());
    setCursor(movable ? Qt::SizeHorCursor : Qt::PointingHandCursor);
    // A fixed divider takes no drops at all; the drag handlers check movable_ again for
    // themselves.
    setAcceptDrops(movable);
}

void SectionDivider::set_section_label(const QString& text) { setToolTip(text); }

void SectionDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), to_qcolor(BACKGROUND));

    // An opening bracket pointing at the section that follows.
    const int marker_height = std::min(MARKER_MAX_HEIGHT, static_cast<int>(round_half_even(h * 0.5)));
    const int top = (h - marker_height) / 2;
    const int left = (WIDTH - MARKER_BAR_WIDTH) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(hovered_ ? to_qcolor(Colors::TEXT_PRIMARY) : to_qcolor(MARKER_COLOR));
    // The bracket is made of three overlapping rounded rectangles with the same left edge: this
    // bar, then a foot at its top and one at its bottom.
    painter.drawRoundedRect(QRect(left, top, MARKER_BAR_WIDTH, marker_height), MARKER_RADIUS, MARKER_RADIUS);
    painter.drawRoundedRect(QRect(left, top, MARKER_FOOT_WIDTH, MARKER_FOOT_HEIGHT), MARKER_RADIUS, MARKER_RADIUS);
    const int bottom_foot = top + marker_height - MARKER_FOOT_HEIGHT;
    painter.drawRoundedRect(QRect(left, bottom_foot, MARKER_FOOT_WIDTH, MARKER_FOOT_HEIGHT), MARKER_RADIUS,
                            MARKER_RADIUS);

    // drop_after_ has three states: empty while no tile is being dragged over the divider, false
    // for a line near the left edge, true for one near the right edge.
    if (movable_ && drop_after_) {
        QPen line(to_qcolor(Colors::TEXT_PRIMARY));
        line.setWidth(DROP_LINE_WIDTH);
        painter.setPen(line);
        const int x = *drop_after_ ? w - 3 : 2;
        painter.drawLine(x, 3, x, h - 4);
    }
}

void SectionDivider::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QLabel::enterEvent(event);
}

void SectionDivider::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QLabel::leaveEvent(event);
}

void SectionDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    // Kept in global coordinates because the divider moves under the pointer during a drag, so
    // local positions would shift along with it.
    drag_start_ = event->globalPosition().toPoint();
    event->accept();
}

void SectionDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!movable_ || !drag_start_ || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // Follow the pointer along the strip: centre under it, height unchanged.
    const QPoint global = event->globalPosition().toPoint();
    const int centre_x = parentWidget() ? parentWidget()->mapFromGlobal(global).x() : global.x();
    // move() takes parent coordinates, hence the mapping above. With the pointer at x = 300 and a
    // width of 20, the left edge goes to 290.
    move(centre_x - width() / 2, y());
    // Keeps the divider visible above the sibling widgets it is dragged across.
    raise();
    event->accept();
}

void SectionDivider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !drag_start_) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    const QPoint end = event->globalPosition().toPoint();
    // Compares just the two end points, so a pointer that wanders off and comes back still counts
    // as a click. A move of 3 across and 4 down measures 7, which selects if the platform's drag
    // distance is 10.
    const bool short_move = (end - *drag_start_).manhattanLength() < QApplication::startDragDistance();
    drag_start_.reset();
    event->accept();
    // Emitted last: the strip may be rebuilt (and this divider deleted) by the receiver.
    if (!movable_ || short_move) {
        emit select_requested(boundary_);
    } else {
        emit drag_finished(boundary_, end);
    }
}

void SectionDivider::_populate_context_menu(QMenu& menu) {
    connect(menu.addAction(QStringLiteral("Select Section")), &QAction::triggered, this,
            [this] { emit action_requested(QStringLiteral("select_section"), boundary_); });
    // A fixed divider offers selection only; the removal entries are for breaks that can be moved.
    if (!movable_) return;
    connect(menu.addAction(QStringLiteral("Remove Section Break")), &QAction::triggered, this,
            [this] { emit action_requested(QStringLiteral("remove_divider"), boundary_); });
    connect(menu.addAction(QStringLiteral("Remove All Section Breaks")), &QAction::triggered, this,
            [this] { emit action_requested(QStringLiteral("remove_all_dividers"), boundary_); });
}

void SectionDivider::contextMenuEvent(QContextMenuEvent* event) {
    // Not a child of the divider: an entry's handler may delete the divider (a rebuilt strip)
    // while the menu runs. Nothing of the divider is touched after exec.
    QMenu menu;
    _populate_context_menu(menu);
    menu.exec(event->globalPos());
}

void SectionDivider::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends the later move and drop events only if the enter event was accepted, so unrelated
    // data is turned away here.
    if (movable_ && carries_tile(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void SectionDivider::dragMoveEvent(QDragMoveEvent* event) {
    if (!movable_ || !carries_tile(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The middle itself counts as after: at a width of 20, x = 10 inserts after and x = 9.5
    // inserts before.
    drop_after_ = event->position().x() >= width() / 2.0;
    update();
}

void SectionDivider::dragLeaveEvent(QDragLeaveEvent* event) {
    // Emptying the state removes the drop line at the next repaint.
    drop_after_.reset();
    update();
    QLabel::dragLeaveEvent(event);
}

void SectionDivider::dropEvent(QDropEvent* event) {
    if (!movable_ || !carries_tile(event->mimeData())) {
        event->ignore();
        return;
    }
    const QString path = QString::fromUtf8(event->mimeData()->data(QString::fromLatin1(ThumbnailWidget::MIME_TYPE)));
    // Copied before the reset, since the signal below still needs the side. A drop with no
    // recorded side counts as before.
    const bool insert_after = drop_after_.value_or(false);
    drop_after_.reset();
    update();
    event->acceptProposedAction();
    // Sent last, from local copies of the path and side, with the event already accepted and the
    // line cleared; no member is used once the receiver has run.
    emit thumbnail_dropped(path, boundary_, insert_after);
}

}  // namespace framory
