/*
 * Feeds a filmstrip tile synthetic mouse and drag events and image states, then reads back its
 * signals, flags and rendered pixels; a last test covers the command that reveals a file in the
 * platform's file manager. The painting tests use one small tile size, so fixed pixel coordinates
 * tell index bar, badges, content area and border apart. The tile keeps state between events, so a
 * gesture has to be sent whole: press, held move, release for the mouse, and enter, move, then
 * drop or leave for a drop. Drags end in a recording subclass and the file manager call in a
 * lambda, so no test starts a real drag or another program.
 */
#include "ui_widgets/thumbnail_widget.h"

#include "filmstrip_test_events.h"

#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"
#include "core/logging_config.h"
#include "models/image_state.h"
#include "ui_widgets/file_reveal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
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
using test::move_held;
using test::press;
using test::release;
using test::tile_mime;

// 44 x 61 tiles have a 40 x 40 content area at (2, 19) under the index bar.
const QSize TILE{44, 61};
const QString PATH = QStringLiteral("/photos/roll 1/frame_01.tif");

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// A 3:2 landscape picture: red left band (15 px), green centre square, blue right band.
QImage banded_landscape() {
    // The proportions separate the two display modes in a 40 x 40 area. Covering it scales the
    // picture to 60 x 40, where each side band is 15 * 40 / 60 = 10 px wide, just what the centre
    // crop cuts off on each side. Fitting it scales to 40 x 27 and keeps both bands.
    QImage image(90, 60, QImage::Format_RGB32);
    image.fill(Qt::green);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 15; ++x) image.setPixelColor(x, y, Qt::red);
        for (int x = 75; x < 90; ++x) image.setPixelColor(x, y, Qt::blue);
    }
    return image;
}

// A tile whose drags are recorded instead of run.
class RecordingTile : public ThumbnailWidget {
public:
    using ThumbnailWidget::ThumbnailWidget;
    // Counts the calls of exec_drag; the fields below hold what the latest call was given.
    int drags = 0;
    QByteArray dragged_data;
    QStringList dragged_formats;
    QSize drag_image_size;
    QPoint hot_spot;

protected:
    // Replaces the step that would run the drag. QDrag::exec blocks in its own event loop until
    // the user drops, which no synthetic event here would end. The details are copied out so that
    // a test can compare them after the gesture is over.
    void exec_drag(QDrag& drag) override {
        ++drags;
        dragged_formats = drag.mimeData()->formats();
        dragged_data = drag.mimeData()->data(QString::fromLatin1(MIME_TYPE));
        drag_image_size = drag.pixmap().size();
        hot_spot = drag.hotSpot();
    }
};

// Turns an image state into badge flags, with no widget involved. White balance needs the table,
// because its badge depends on the method together with that method's own data; the other badges
// follow plain switches.
TEST(TileBadges, FollowTheImageState) {
    struct Case {
        WhiteBalanceMethod method;
        std::optional<RgbTriple> grey;
        double temperature;
        double tint;
        bool wb;
    };
    // The three automatic methods count by themselves. GREY_POINT counts only once a point has
    // been picked, and CUSTOM only when temperature or tint differs from zero, so {0, -4} and {12,
    // 0} both show the badge while {0, 0} does not.
    const Case cases[] = {
        {WhiteBalanceMethod::SHADES_OF_GRAY, {}, 0, 0, true},
        {WhiteBalanceMethod::GRAY_WORLD, {}, 0, 0, true},
        {WhiteBalanceMethod::WHITE_PATCH, {}, 0, 0, true},
        {WhiteBalanceMethod::GREY_POINT, {}, 0, 0, false},
        {WhiteBalanceMethod::GREY_POINT, RgbTriple{120, 128, 110}, 0, 0, true},
        {WhiteBalanceMethod::CUSTOM, {}, 0, 0, false},
        {WhiteBalanceMethod::CUSTOM, {}, 0, -4, true},
        {WhiteBalanceMethod::CUSTOM, {}, 12, 0, true},
    };
    for (const Case& c : cases) {
        ImageState state;
        state.wb_method = c.method;
        state.wb_grey_point_rgb = c.grey;
        state.wb_temperature = c.temperature;
        state.wb_tint = c.tint;
        // The designated initialiser leaves the other flags at their defaults, so this also checks
        // that a white balance setting switches on no other badge.
        EXPECT_EQ(tile_badges(state), (TileBadges{.white_balance = c.wb}))
            << white_balance_method_name(c.method) << " " << c.temperature << " " << c.tint;
    }

    ImageState state;
    state.crop_rect = CropRect{0, 0, 0, 0, true};  // enabled counts, even without a size
    state.negative_enabled = state.bw_enabled = state.auto_levels_enabled = state.dust_removal_enabled = true;
    // The leading false is white balance: the state keeps its default method, which must not count
    // as an adjustment.
    EXPECT_EQ(tile_badges(state), (TileBadges{false, true, true, true, true, true}));
}

// A press only arms the tile. What follows decides between click and drag, and one press yields at
// most one of them.
TEST(ThumbnailWidgetClicks, ShortMoveIsAClickWithPressModifiersAndDragSuppressesIt) {
    RecordingTile tile(PATH, 0, TILE);
    QSignalSpy clicks(&tile, &ThumbnailWidget::clicked);
    const int distance = QApplication::startDragDistance();

    // Modifiers count at the press, not at the release.
    press(tile, {10, 30}, Qt::ControlModifier | Qt::ShiftModifier);
    // One pixel short of the platform's drag distance. With a distance of 10 the pointer goes from
    // x = 10 to x = 19, which is 9 px and still a click.
    move_held(tile, {10 + distance - 1, 30});
    release(tile, {10 + distance - 1, 30});
    ASSERT_EQ(clicks.count(), 1);
    // The signal carries the path, then the Ctrl flag, then the Shift flag; the Shift-only press
    // below gives false, true and so fixes that order.
    EXPECT_EQ(clicks[0], (QVariantList{PATH, true, true}));
    EXPECT_EQ(tile.drags, 0);

    press(tile, {10, 30}, Qt::ShiftModifier);
    release(tile, {10, 30});
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_EQ(clicks[1], (QVariantList{PATH, false, true}));

    press(tile, {10, 30});
    // Moving by exactly the drag distance already starts the drag, so the limit is inclusive.
    move_held(tile, {10, 30 + distance});
    move_held(tile, {10, 40 + distance});  // one drag per press
    release(tile, {10, 40 + distance});
    EXPECT_EQ(tile.drags, 1);
    EXPECT_EQ(clicks.count(), 2);

    // A release of another button is no click.
    press(tile, {10, 30});
    test::send_mouse(tile, QEvent::MouseButtonRelease, {10, 30}, Qt::RightButton, Qt::LeftButton);
    // The right button's release has already ended the armed press, so even this left release must
    // not produce a late click.
    release(tile, {10, 30});
    EXPECT_EQ(clicks.count(), 2);
}

TEST(ThumbnailWidgetDrag, CarriesOnlyThePathAndASmallCentredImage) {
    RecordingTile tile(PATH, 3, QSize(80, 120));
    press(tile, {10, 10});
    move_held(tile, {40, 10});
    ASSERT_EQ(tile.drags, 1);
    // Comparing the whole list of formats, not just looking for one, makes sure that no text or
    // URL format comes along which other drop targets could take up.
    EXPECT_EQ(tile.dragged_formats, QStringList{QString::fromLatin1(ThumbnailWidget::MIME_TYPE)});
    EXPECT_EQ(QString::fromUtf8(tile.dragged_data), PATH);
    // 80 x 120 fits 64 x 64 as 42 x 64.
    EXPECT_EQ(tile.drag_image_size, QSize(42, 64));
    // The scale is 64 / 120, so the width is 80 * 64 / 120 = 42.67, cut to 42. The hot spot is
    // half of 42 x 64, which keeps the pointer at the centre of the image.
    EXPECT_EQ(tile.hot_spot, QPoint(21, 32));
}

// The side is worked out on each move from the pointer's x against half the tile's width, here 44
// / 2 = 22, and the drop turns it into the signal's last argument.
TEST(ThumbnailWidgetDrop, SideDecidesInsertBeforeAndOwnOrForeignDropsEmitNothing) {
    ThumbnailWidget tile(PATH, 0, TILE);
    QSignalSpy reorders(&tile, &ThumbnailWidget::reorder_requested);
    const auto other = tile_mime(QStringLiteral("/photos/ünïcode.jpg"));

    EXPECT_TRUE(drag_enter(tile, *other));
    EXPECT_TRUE(drag_move(tile, *other, {21, 30}));
    EXPECT_EQ(tile.drop_side(), ThumbnailWidget::DropSide::LEFT);
    EXPECT_TRUE(drop(tile, *other, {21, 30}));
    // The drop has to clear the side itself, because no leave event follows a drop.
    EXPECT_EQ(tile.drop_side(), ThumbnailWidget::DropSide::NONE);

    // Every drag enters before it moves; a drop ends it.
    drag_enter(tile, *other);
    drag_move(tile, *other, {22, 30});  // the middle counts as the right half
    EXPECT_EQ(tile.drop_side(), ThumbnailWidget::DropSide::RIGHT);
    drop(tile, *other, {22, 30});
    ASSERT_EQ(reorders.count(), 2);
    // The arguments are the dragged path, the path of the tile dropped on, and whether to insert
    // before it. The non-ASCII name also shows that the path survives its trip through the drag
    // data's bytes.
    EXPECT_EQ(reorders[0], (QVariantList{QStringLiteral("/photos/ünïcode.jpg"), PATH, true}));
    EXPECT_EQ(reorders[1], (QVariantList{QStringLiteral("/photos/ünïcode.jpg"), PATH, false}));

    // Leaving clears the side.
    drag_enter(tile, *other);
    drag_move(tile, *other, {3, 30});
    drag_leave(tile);
    EXPECT_EQ(tile.drop_side(), ThumbnailWidget::DropSide::NONE);

    // Dropped on itself: accepted, nothing asked.
    const auto self = tile_mime(PATH);
    drag_enter(tile, *self);
    drag_move(tile, *self, {3, 30});
    EXPECT_TRUE(drop(tile, *self, {3, 30}));
    EXPECT_EQ(reorders.count(), 2);

    // Foreign data is left to the widgets beneath.
    QMimeData foreign;
    // The text looks like a path but lacks the tile's own MIME type, and the type alone decides
    // whether a drag is taken.
    foreign.setText(QStringLiteral("/photos/other.jpg"));
    EXPECT_FALSE(drag_enter(tile, foreign));
    EXPECT_FALSE(drag_move(tile, foreign, {3, 30}));
    // A refused move must leave no side behind, or the tile would go on painting a drop marker for
    // a drag it does not handle.
    EXPECT_EQ(tile.drop_side(), ThumbnailWidget::DropSide::NONE);
    EXPECT_FALSE(drop(tile, foreign, {3, 30}));
    EXPECT_EQ(reorders.count(), 2);
}

TEST(ThumbnailWidgetPainting, LoadingTileShowsPlaceholderWithoutBadges) {
    ThumbnailWidget tile(PATH, 0, TILE);
    ImageState state;
    state.dust_removal_enabled = true;
    // The state arrives before any picture. The tile must remember it without showing it, since
    // the badge is expected further down with no second update.
    tile.update_indicators(state);
    ASSERT_TRUE(tile.is_loading());
    QImage shot = render(tile);
    EXPECT_EQ(pixel(shot, 38, 8), QColor(30, 30, 30));  // index bar, where the dust badge would be
    EXPECT_EQ(pixel(shot, 4, 21), QColor(50, 50, 50));

    // A null image returns a loaded tile to the placeholder.
    tile.set_image(banded_landscape());
    // The same pixel that was bare bar above now has the dust colour: the stored state shows as
    // soon as there is a picture.
    EXPECT_EQ(pixel(render(tile), 38, 8), to_qcolor(INDICATOR_DUST));
    tile.set_image(QImage());
    EXPECT_TRUE(tile.is_loading());
    EXPECT_EQ(pixel(render(tile), 4, 21), QColor(50, 50, 50));
}

// A tile whose source file is missing says so, in the warning colour, instead of the loading
// dots; a tile image already shown stays.
TEST(ThumbnailWidgetPainting, MissingFileTileSaysSoInsteadOfLoading) {
    ThumbnailWidget tile(PATH, 0, TILE);
    // Counts exact matches of the warning colour over the whole tile; each comparison adds 0 or 1.
    // Antialiased edges do not match, so the check below asks for a modest number of pixels, not
    // an exact one.
    const auto warning_pixels = [](const QImage& shot) {
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) count += shot.pixelColor(x, y) == to_qcolor(Colors::STATUS_WARNING);
        return count;
    };
    EXPECT_EQ(warning_pixels(render(tile)), 0);
    tile.set_missing(true);
    EXPECT_TRUE(tile.is_missing());
    EXPECT_TRUE(tile.toolTip().contains(PATH));
    EXPECT_GT(warning_pixels(render(tile)), 10);

    // The tile is still flagged as missing here. The picture takes precedence over the warning
    // text, and only set_missing(false) below clears the tooltip.
    tile.set_image(banded_landscape());
    EXPECT_EQ(warning_pixels(render(tile)), 0);
    tile.set_missing(false);
    EXPECT_TRUE(tile.toolTip().isEmpty());

    // A name that looks like markup is shown as written.
    ThumbnailWidget marked("/roll/<b>x&amp;</b>.jpg", 0, TILE);
    marked.set_missing(true);
    // The tooltip holds the name in escaped form: < becomes &lt; and the & of the name's own &amp;
    // becomes &amp;amp;. Without the second step the reader would see a bare & where the file name
    // has &amp;.
    EXPECT_TRUE(marked.toolTip().contains("&lt;b&gt;x&amp;amp;&lt;/b&gt;.jpg")) << marked.toolTip().toStdString();
}

TEST(ThumbnailWidgetPainting, FailedTileShowsAWarningSignUntilAnImageArrives) {
    ThumbnailWidget tile(PATH, 0, TILE);
    ImageState state;
    state.dust_removal_enabled = true;
    tile.update_indicators(state);
    // Pixels of the content area of the warning colour's hue (the sign is antialiased).
    const auto orange_pixels = [](const QImage& shot) {
        int n = 0;
        // Rows 19 to 58 and columns 2 to 41 are the content area, so neither the index bar with
        // its coloured badges nor the border can add to the count.
        for (int y = 19; y < 59; ++y) {
            for (int x = 2; x < 42; ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Red must lead green by more than 40 and green must lead blue by more than 40.
                // The grey placeholder fails this, as do the picture's pure red, green and blue,
                // so only the sign can score.
                n += c.red() > 120 && c.red() > c.green() + 40 && c.green() > c.blue() + 40;
            }
        }
        return n;
    };
    // Baseline: the picture alone must score zero, or the count after the failure would prove
    // nothing.
    tile.set_image(banded_landscape());
    EXPECT_EQ(orange_pixels(render(tile)), 0);

    // A tile that showed a picture (its file was then spoilt) fails too.
    tile.set_failed(true);
    EXPECT_TRUE(tile.is_failed());
    QImage shot = render(tile);
    EXPECT_GT(orange_pixels(shot), 10);
    EXPECT_EQ(pixel(shot, 4, 21), QColor(50, 50, 50));
    EXPECT_EQ(pixel(shot, 38, 8), QColor(30, 30, 30));  // no badges

    // A picture (the file was mended) ends the failed state, and so does a return to loading.
    tile.set_image(banded_landscape());
    EXPECT_FALSE(tile.is_failed());
    EXPECT_EQ(pixel(render(tile), 22, 40), QColor(Qt::green));
    tile.set_failed(true);
    // A null image means "loading again", so it has to clear the failure as well as the picture;
    // otherwise the tile would keep its warning sign while a retry is under way.
    tile.set_image(QImage());
    EXPECT_FALSE(tile.is_failed());
    EXPECT_TRUE(tile.is_loading());
}

// Badges have no fixed places: each active one takes the next 5 px slot from the right, so an
// inactive badge leaves no gap. The probes at x = 38, 33, 28, 23 and 18 hit one slot each.
TEST(ThumbnailWidgetPainting, BadgesPackToTheRightInTheirOrder) {
    ThumbnailWidget tile(PATH, 0, TILE);
    tile.set_image(banded_landscape());
    const QColor bar(30, 30, 30);

    ImageState state;
    state.crop_rect.enabled = true;
    state.dust_removal_enabled = true;
    tile.update_indicators(state);
    QImage shot = render(tile);
    // Dust 3 px from the right edge (x 37..40), crop 5 px further left (x 32..35), then nothing.
    EXPECT_EQ(pixel(shot, 38, 8), to_qcolor(INDICATOR_DUST));
    EXPECT_EQ(pixel(shot, 33, 8), to_qcolor(INDICATOR_CROP));
    EXPECT_EQ(pixel(shot, 28, 8), bar);
    EXPECT_EQ(pixel(shot, 41, 8), bar);

    // Starting from a fresh state drops crop and dust, so the slots they held must pass to other
    // badges.
    state = ImageState();
    state.negative_enabled = state.bw_enabled = state.auto_levels_enabled = true;
    state.wb_method = WhiteBalanceMethod::GRAY_WORLD;
    tile.update_indicators(state);
    shot = render(tile);
    EXPECT_EQ(pixel(shot, 38, 8), to_qcolor(INDICATOR_SMART_TONE));
    EXPECT_EQ(pixel(shot, 33, 8), to_qcolor(INDICATOR_BW));
    EXPECT_EQ(pixel(shot, 28, 8), to_qcolor(INDICATOR_NEGATIVE));
    EXPECT_EQ(pixel(shot, 23, 8), to_qcolor(INDICATOR_WB));
    EXPECT_EQ(pixel(shot, 18, 8), bar);
}

TEST(ThumbnailWidgetPainting, FillShowsTheCentreAndFitShowsAllWithBands) {
    ThumbnailWidget tile(PATH, 0, TILE);
    // The tint is set before either mode is drawn. In fill mode it must not show, since the
    // picture covers the whole content area.
    tile.set_section_tint(QStringLiteral("#30343b"));
    tile.set_image(banded_landscape());

    QImage shot = render(tile);
    for (const QPoint p : {QPoint(3, 30), QPoint(41, 30), QPoint(22, 20), QPoint(22, 57), QPoint(22, 40)})
        EXPECT_EQ(pixel(shot, p.x(), p.y()), QColor(Qt::green)) << p.x() << "," << p.y();

    // Switching the mode must redraw from the picture already set; no second set_image follows.
    // The 27 px high result leaves (40 - 27) / 2, about 6 px, of tint above, so y = 21 lies in the
    // upper band and y = 56 in the lower one.
    tile.set_display_mode(QStringLiteral("fit"));
    shot = render(tile);
    // 40 x 27 centred in 40 x 40: bands of the tint above and below, red and blue at the sides.
    EXPECT_EQ(pixel(shot, 22, 21), QColor(0x30, 0x34, 0x3b));
    EXPECT_EQ(pixel(shot, 22, 56), QColor(0x30, 0x34, 0x3b));
    EXPECT_EQ(pixel(shot, 3, 39), QColor(Qt::red));
    EXPECT_EQ(pixel(shot, 22, 39), QColor(Qt::green));
    EXPECT_EQ(pixel(shot, 41, 39), QColor(Qt::blue));
}

TEST(ThumbnailWidgetPainting, CompactDropsBarAndBadgesAndStartsTheImageOneBelowTheTop) {
    ThumbnailWidget tile(PATH, 0, TILE);
    QImage green(30, 30, QImage::Format_RGB32);
    green.fill(Qt::green);
    tile.set_image(green);
    ImageState state;
    state.dust_removal_enabled = true;
    tile.update_indicators(state);
    // With the bar in place this point is bar colour; the same point turns green in compact mode,
    // which shows that the picture has moved up.
    EXPECT_EQ(pixel(render(tile), 20, 3), QColor(30, 30, 30));

    tile.set_compact_mode(true, QSize(44, 44));
    // The mode switch resizes the tile itself; the test never calls resize.
    EXPECT_EQ(tile.size(), QSize(44, 44));
    const QImage shot = render(tile);
    EXPECT_EQ(pixel(shot, 20, 3), QColor(Qt::green));
    EXPECT_EQ(pixel(shot, 38, 8), QColor(Qt::green));  // no badge
    EXPECT_EQ(pixel(shot, 20, 41), QColor(Qt::green));
}

TEST(ThumbnailWidgetPainting, BorderFollowsSelectionAndDropMarkerTheSide) {
    ThumbnailWidget tile(PATH, 0, TILE);
    QImage grey(40, 40, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    tile.set_image(grey);
    EXPECT_EQ(pixel(render(tile), 1, 40), QColor(0x1a, 0x1a, 0x1a));
    // x = 2 is the first content column, so the unselected border ends at x = 1.
    EXPECT_EQ(pixel(render(tile), 2, 40), QColor(128, 128, 128));
    tile.set_selected(true);
    EXPECT_EQ(pixel(render(tile), 1, 40), QColor(0x33, 0x99, 0xff));
    EXPECT_NE(pixel(render(tile), 2, 40), QColor(128, 128, 128));  // 3 px reach into the content
    tile.set_selected(false);

    const auto data = tile_mime(QStringLiteral("/photos/b.jpg"));
    drag_enter(tile, *data);
    // x = 40 is in the right half, so only the right edge takes the marker colour and the left one
    // keeps its normal border. The move to x = 4 must swap the two with no leave in between.
    drag_move(tile, *data, {40, 30});
    QImage shot = render(tile);
    EXPECT_EQ(pixel(shot, 42, 40), QColor(0x00, 0x7b, 0xff));
    EXPECT_EQ(pixel(shot, 1, 40), QColor(0x1a, 0x1a, 0x1a));
    drag_move(tile, *data, {4, 30});
    shot = render(tile);
    EXPECT_EQ(pixel(shot, 1, 40), QColor(0x00, 0x7b, 0xff));
    EXPECT_EQ(pixel(shot, 42, 40), QColor(0x1a, 0x1a, 0x1a));
    drag_leave(tile);
}

// A window offering the shared filmstrip entries.
class MenuHostWindow : public QWidget, public FilmstripMenuHost {
public:
    // Adds one recognisable entry, so the test can see where the window's entries land in the
    // tile's menu.
    void populate_filmstrip_context_menu(QMenu& menu) override { menu.addAction(QStringLiteral("Compact")); }
};

// Finds an entry by its exact text, trailing dots included, and gives nullptr if there is none.
// The callers trigger the result directly, so the text must match.
QAction* entry(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

TEST(ThumbnailWidgetMenu, EntriesInOrderWithTheWindowsSharedEntries) {
    ThumbnailWidget alone(PATH, 0, TILE);
    QMenu menu;
    // Filling a menu directly avoids opening it, which would wait for the user. Without a host
    // window the shared group is left out together with its separator.
    alone._populate_context_menu(menu);
    EXPECT_EQ(test::menu_entries(menu), (QStringList{"Insert Section Break After", "Select Section", "-",
                                                     "Reveal in Finder", "-", "Remove from Session",
                                                     "Delete from Disk..."}));

    MenuHostWindow window;
    // Being a child of the window gives the tile access to the shared entries. The window also
    // owns it, hence the plain new without a delete.
    auto* tile = new ThumbnailWidget(PATH, 0, TILE, "fill", &window);
    QMenu hosted;
    tile->_populate_context_menu(hosted);
    EXPECT_EQ(test::menu_entries(hosted), (QStringList{"Insert Section Break After", "Select Section", "-",
                                                       "Compact", "-", "Reveal in Finder", "-",
                                                       "Remove from Session", "Delete from Disk..."}));

    QSignalSpy sections(tile, &ThumbnailWidget::section_action_requested);
    QSignalSpy removals(tile, &ThumbnailWidget::remove_requested);
    QSignalSpy deletions(tile, &ThumbnailWidget::delete_from_disk_requested);
    entry(hosted, "Insert Section Break After")->trigger();
    entry(hosted, "Select Section")->trigger();
    entry(hosted, "Remove from Session")->trigger();
    entry(hosted, "Delete from Disk...")->trigger();
    ASSERT_EQ(sections.count(), 2);
    // Both section entries share one signal and differ in the action name that comes before the
    // path.
    EXPECT_EQ(sections[0], (QVariantList{"add_divider", PATH}));
    EXPECT_EQ(sections[1], (QVariantList{"select_section", PATH}));
    EXPECT_EQ(removals.count(), 1);
    EXPECT_EQ(removals[0][0].toString(), PATH);
    EXPECT_EQ(deletions.count(), 1);
    EXPECT_EQ(deletions[0][0].toString(), PATH);
}

TEST(FileReveal, CommandPerPlatformAndMissingProgramOnlyLogs) {
    const QString path = QStringLiteral("/scans/roll 2/frame 7.tif");
    EXPECT_EQ(reveal_command(Platform::MacOS, path), (ProgramCall{"open", {"-R", path}}));
    // Windows gets backslashes in place of Qt's forward slashes, and the path as an argument of
    // its own after the select switch.
    EXPECT_EQ(reveal_command(Platform::Windows, QStringLiteral("C:/scans/roll 2/frame 7.tif")),
              (ProgramCall{"explorer", {"/select,", "C:\\scans\\roll 2\\frame 7.tif"}}));
    // This command can only open a folder, not select a file in it, so it gets the parent
    // directory.
    EXPECT_EQ(reveal_command(Platform::Other, path), (ProgramCall{"xdg-open", {"/scans/roll 2"}}));

    std::vector<ProgramCall> calls;
    ScopedLogCapture logs;
    // Stands in for starting the program. Returning false reports that it could not be started,
    // which must end in a logged warning naming the folder, with no second attempt.
    reveal_in_file_manager(path, Platform::Other, [&](const ProgramCall& call) {
        calls.push_back(call);
        return false;
    });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(logs.count("/scans/roll 2", LogLevel::WARNING), 1);

    reveal_in_file_manager(path, Platform::MacOS, [](const ProgramCall&) { return true; });
    // The capture still holds what the first call logged, so this total covers both calls.
    EXPECT_EQ(logs.count("Could not reveal", LogLevel::DEBUG), 1);
}

}  // namespace
}  // namespace framory
