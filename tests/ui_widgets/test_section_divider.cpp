/*
 * Sends hand-built mouse, hover and drag events to a section divider and checks the signals,
 * positions and pixels that result. A divider built with a final false argument can be selected
 * but not moved, while the default kind can also be dragged, offers removal entries and takes tile
 * drops. A release is judged together with the press before it. A drop reports the side set by the
 * last drag move, so the order enter, move, then drop or leave matters.
 */
#include "ui_widgets/section_divider.h"

#include "filmstrip_test_events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>

namespace framory {
namespace {

using test::drag_enter;
using test::drag_leave;
using test::drag_move;
using test::drop;
using test::render;
using test::press;
using test::release;
using test::tile_mime;

// A divider for this tile is 26 wide and 61 high. The coordinates in the tests follow from that: x
// 13 is half the width and y 30 the middle row.
const QSize TILE{44, 61};
const QColor BACKGROUND(0x15, 0x15, 0x15);
const QColor MARKER(0xc4, 0xc9, 0xcd);
const QString PATH = QStringLiteral("/photos/frame_09.tif");


// Moves the held pointer to a global position, as the toolkit reports it to the divider.
void move_to_global(SectionDivider& divider, QPoint global) {
    // A move changes no button, hence NoButton, while the held left button is passed as the state.
    // The local point is worked out at the time of sending, so it stays right after the divider
    // itself has moved.
    QMouseEvent event(QEvent::MouseMove, QPointF(divider.mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&divider, &event);
}

TEST(SectionDividerLeading, SelectsOnEveryReleaseOffersOnlySelectAndRefusesDrops) {
    SectionDivider divider(0, TILE, nullptr, false);
    EXPECT_EQ(divider.size(), QSize(26, 61));
    EXPECT_EQ(divider.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(divider.acceptDrops());
    QSignalSpy selects(&divider, &SectionDivider::select_requested);
    QSignalSpy drags(&divider, &SectionDivider::drag_finished);

    press(divider, {13, 30});
    release(divider, {13, 30});
    press(divider, {13, 30});
    move_to_global(divider, divider.mapToGlobal(QPoint(200, 30)));
    EXPECT_EQ(divider.pos(), QPoint(0, 0));  // does not follow the pointer
    // This release is 187 pixels from the press and still selects, because this kind of divider
    // has no drag to tell apart from a click.
    release(divider, {200, 30});
    EXPECT_EQ(selects.count(), 2);
    EXPECT_EQ(selects[1][0].toInt(), 0);
    EXPECT_EQ(drags.count(), 0);

    QMenu menu;
    divider._populate_context_menu(menu);
    EXPECT_EQ(test::menu_entries(menu), QStringList{"Select Section"});

    QSignalSpy drops(&divider, &SectionDivider::thumbnail_dropped);
    const auto data = tile_mime(PATH);
    EXPECT_FALSE(drag_enter(divider, *data));
    EXPECT_FALSE(drop(divider, *data, {20, 30}));
    EXPECT_EQ(drops.count(), 0);
}

TEST(SectionDividerMovable, ShortReleaseSelectsAndLongDragFollowsThePointerAndReportsTheEnd) {
    QWidget strip;
    strip.resize(400, 100);
    auto* divider = new SectionDivider(5, TILE, &strip);
    divider->move(100, 0);
    EXPECT_EQ(divider->cursor().shape(), Qt::SizeHorCursor);
    QSignalSpy selects(divider, &SectionDivider::select_requested);
    QSignalSpy drags(divider, &SectionDivider::drag_finished);
    const int distance = QApplication::startDragDistance();

    press(*divider, {13, 30});
    // One pixel short of the platform's drag distance, so this is still a click.
    release(*divider, {13 + distance - 1, 30});
    ASSERT_EQ(selects.count(), 1);
    EXPECT_EQ(selects[0][0].toInt(), 5);

    // Taken before the drag, since mapToGlobal depends on where the divider is now.
    const QPoint start = divider->mapToGlobal(QPoint(13, 30));
    const QPoint end = start + QPoint(50, 7);
    press(*divider, {13, 30});
    move_to_global(*divider, end);
    // The pointer is at x 163 in the strip, and 163 minus half the width, 13, gives 150.
    EXPECT_EQ(divider->pos(), QPoint(150, 0));  // centred under the pointer, height unchanged
    // The divider has followed the pointer, so this release lies at local (13, 37), just 7 pixels
    // from the press at (13, 30). Local coordinates alone would not reveal the 50-pixel drag.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(divider->mapFromGlobal(end)), QPointF(end), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(divider, &up);
    EXPECT_EQ(selects.count(), 1);
    ASSERT_EQ(drags.count(), 1);
    EXPECT_EQ(drags[0][0].toInt(), 5);
    EXPECT_EQ(drags[0][1].toPoint(), end);

    // A release with no press before it does nothing.
    release(*divider, {13, 30});
    EXPECT_EQ(selects.count() + drags.count(), 2);
}

TEST(SectionDividerMovable, MenuEntriesCarryTheBoundary) {
    SectionDivider divider(3, TILE);
    QSignalSpy actions(&divider, &SectionDivider::action_requested);
    QMenu menu;
    divider._populate_context_menu(menu);
    EXPECT_EQ(test::menu_entries(menu),
              (QStringList{"Select Section", "Remove Section Break", "Remove All Section Breaks"}));
    // Triggering in menu order makes the recorded signals line up with the entries above.
    for (QAction* action : menu.actions()) action->trigger();
    ASSERT_EQ(actions.count(), 3);
    EXPECT_EQ(actions[0], (QVariantList{"select_section", 3}));
    EXPECT_EQ(actions[1], (QVariantList{"remove_divider", 3}));
    EXPECT_EQ(actions[2], (QVariantList{"remove_all_dividers", 3}));

    divider.set_section_label(QStringLiteral("Section 2 · 4 images"));
    EXPECT_EQ(divider.toolTip(), QStringLiteral("Section 2 · 4 images"));
}

TEST(SectionDividerMovable, TileDropsReportTheSideOfTheBreak) {
    SectionDivider divider(4, TILE);
    QSignalSpy drops(&divider, &SectionDivider::thumbnail_dropped);
    const auto data = tile_mime(PATH);

    EXPECT_TRUE(drag_enter(divider, *data));
    // The drop point, x 20, is in the right half, yet the reported side is "before": the side
    // comes from drag moves, not from the drop itself.
    EXPECT_TRUE(drop(divider, *data, {20, 30}));  // no move before: before the break

    drag_enter(divider, *data);
    drag_move(divider, *data, {13, 30});  // half the width counts as after
    EXPECT_EQ(divider.drop_after(), true);
    drop(divider, *data, {13, 30});
    // The drop clears the side, so the next drag starts with none; leaving does the same below.
    EXPECT_EQ(divider.drop_after(), std::nullopt);

    drag_enter(divider, *data);
    drag_move(divider, *data, {12, 30});
    EXPECT_EQ(divider.drop_after(), false);
    drop(divider, *data, {12, 30});
    ASSERT_EQ(drops.count(), 3);
    EXPECT_EQ(drops[0], (QVariantList{PATH, 4, false}));
    EXPECT_EQ(drops[1], (QVariantList{PATH, 4, true}));
    EXPECT_EQ(drops[2], (QVariantList{PATH, 4, false}));

    drag_enter(divider, *data);
    drag_move(divider, *data, {20, 30});
    drag_leave(divider);
    EXPECT_EQ(divider.drop_after(), std::nullopt);

    // A plain file URL with the same path is refused, so the divider looks at the kind of data and
    // not at the path.
    QMimeData foreign;
    foreign.setUrls({QUrl::fromLocalFile(PATH)});
    EXPECT_FALSE(drag_enter(divider, foreign));
    EXPECT_FALSE(drop(divider, foreign, {20, 30}));
    EXPECT_EQ(drops.count(), 3);
}

TEST(SectionDividerPainting, BracketMarkerHoverAndDropLine) {
    SectionDivider divider(2, TILE);
    // Marker height round(61 * 0.5) = 30 (half to even), top (61 - 30) // 2 = 15, bar at x 11..14.
    QImage shot = render(divider);
    // The marker fills rows 15 to 44, since 15 + 30 - 1 = 44. Rows 14 and 45 are the first ones
    // outside it.
    EXPECT_EQ(shot.pixelColor(12, 30), MARKER);
    EXPECT_EQ(shot.pixelColor(12, 44), MARKER);
    EXPECT_EQ(shot.pixelColor(12, 45), BACKGROUND);
    EXPECT_EQ(shot.pixelColor(12, 14), BACKGROUND);
    EXPECT_EQ(shot.pixelColor(17, 16), MARKER);  // top foot reaching right
    EXPECT_EQ(shot.pixelColor(17, 43), MARKER);  // bottom foot
    EXPECT_EQ(shot.pixelColor(17, 30), BACKGROUND);
    EXPECT_EQ(shot.pixelColor(5, 30), BACKGROUND);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(divider.mapToGlobal(QPoint(5, 5))));
    QCoreApplication::sendEvent(&divider, &enter);
    EXPECT_TRUE(divider.is_hovered());
    EXPECT_EQ(render(divider).pixelColor(12, 30), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&divider, &leave);
    EXPECT_EQ(render(divider).pixelColor(12, 30), MARKER);

    const auto data = tile_mime(PATH);
    drag_enter(divider, *data);
    // 20 is past the half at 13, so the line is drawn near the right edge; 3 is before it, so the
    // line moves to the left edge.
    drag_move(divider, *data, {20, 30});
    shot = render(divider);
    EXPECT_EQ(shot.pixelColor(23, 30), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(2, 30), BACKGROUND);
    drag_move(divider, *data, {3, 30});
    shot = render(divider);
    EXPECT_EQ(shot.pixelColor(2, 30), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(23, 30), BACKGROUND);
    drag_leave(divider);

    // Tall strips keep the marker at 32 px.
    SectionDivider tall(2, QSize(44, 120));
    shot = render(tall);
    EXPECT_EQ(shot.pixelColor(12, 43), BACKGROUND);  // top (120 - 32) // 2 = 44
    EXPECT_EQ(shot.pixelColor(12, 44), MARKER);
    EXPECT_EQ(shot.pixelColor(12, 75), MARKER);
    EXPECT_EQ(shot.pixelColor(12, 76), BACKGROUND);
}

}  // namespace
}  // namespace framory
