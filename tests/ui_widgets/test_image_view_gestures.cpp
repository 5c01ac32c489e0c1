// The image view's input: crop drawing, handles, moves, hold-G placement, deskew drags, keys,
// picker and loupe control, and cursor choice, driven by synthetic events.
#include "ui_widgets/image_view_with_crop.h"

#include "models/image_state.h"
#include "ui_widgets/image_view_test_render.h"
#include "ui_widgets/zoom_magnifier.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace framory {
namespace {

// ---- Events ------------------------------------------------------------------------------------

void send_mouse(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers mods) {
    QMouseEvent event(type, QPointF(p), QPointF(w.mapToGlobal(p)), button, buttons, mods);
    QCoreApplication::sendEvent(&w, &event);
}
void press(QWidget& w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier,
           Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseButtonPress, p, button, button, mods);
}
void drag_to(QWidget& w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, mods);
}
void hover(QWidget& w, QPoint p) { send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier); }
void release(QWidget& w, QPoint p, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(w, QEvent::MouseButtonRelease, p, button, Qt::NoButton, Qt::NoModifier);
}

// Whether the view accepted the key.
bool send_key(QWidget& w, QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
              bool auto_repeat = false) {
    QKeyEvent event(type, key, mods, QString(), auto_repeat);
    QCoreApplication::sendEvent(&w, &event);
    return event.isAccepted();
}
bool key_down(QWidget& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool auto_repeat = false) {
    return send_key(w, QEvent::KeyPress, key, mods, auto_repeat);
}
bool key_up(QWidget& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return send_key(w, QEvent::KeyRelease, key, mods);
}

// ---- Fixture -----------------------------------------------------------------------------------

constexpr auto SHIFT = Qt::ShiftModifier;
constexpr auto CMD = Qt::ControlModifier;

// Stands in for the main window: records every signal in order and answers a request to leave
// FINAL at once by switching the view to WORK.
struct Host {
    explicit Host(ImageViewWithCrop& v) : view(v) {
        using V = ImageViewWithCrop;
        const auto note = [this](const char* name) { return [this, name] { events << QLatin1String(name); }; };
        QObject::connect(&view, &V::crop_rect_changed, &view, [this](int x, int y, int w, int h) {
            events << QStringLiteral("crop %1 %2 %3 %4").arg(x).arg(y).arg(w).arg(h);
        });
        QObject::connect(&view, &V::preview_mode_toggled, &view, [this] {
            events << QStringLiteral("toggle");
            view.set_preview_mode(PreviewMode::WORK);
        });
        QObject::connect(&view, &V::deskew_angle_changed, &view,
                         [this](double a) { events << QStringLiteral("deskew %1").arg(a); });
        QObject::connect(&view, &V::before_after_mode_requested, &view,
                         [this](bool on) { events << QStringLiteral("before-after %1").arg(on); });
        QObject::connect(&view, &V::apply_preset_by_index, &view,
                         [this](int i) { events << QStringLiteral("preset %1").arg(i); });
        QObject::connect(&view, &V::picker_mode_changed, &view,
                         [this](PickerMode m) { events << QStringLiteral("picker %1").arg(static_cast<int>(m)); });
        QObject::connect(&view, &V::eyedropper_sampled, &view, [this](int r, int g, int b) {
            events << QStringLiteral("grey %1 %2 %3").arg(r).arg(g).arg(b);
        });
        QObject::connect(&view, &V::crop_disabled_by_shortcut, &view, note("crop off"));
        QObject::connect(&view, &V::paste_crop_requested, &view, note("paste"));
        QObject::connect(&view, &V::smart_paste_crop_requested, &view, note("smart paste"));
        QObject::connect(&view, &V::request_next_image, &view, note("next"));
        QObject::connect(&view, &V::request_previous_image, &view, note("previous"));
        QObject::connect(&view, &V::manual_wb_requested, &view, note("manual wb"));
        QObject::connect(&view, &V::toggle_auto_levels_requested, &view, note("auto levels"));
        QObject::connect(&view, &V::toggle_black_and_white_requested, &view, note("black and white"));
        QObject::connect(&view, &V::film_base_picker_requested, &view, note("film base picker"));
        QObject::connect(&view, &V::guide_crop_clear_requested, &view, note("guide clear"));
        QObject::connect(&view, &V::request_original_image_data, &view, note("request"));
    }
    ImageViewWithCrop& view;
    QStringList events;
};

QImage flat(QSize size, QColor colour = QColor(120, 120, 120)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A 500 x 300 preview in a 1000 x 600 view fills it at twice its size: widget = 2 x preview.
std::unique_ptr<ImageViewWithCrop> gesture_view(QSize image = {500, 300}) {
    auto view = std::make_unique<ImageViewWithCrop>();
    view->resize(1000, 600);
    if (image.isValid()) view->set_source_image(flat(image), QStringLiteral("/a.jpg"));
    return view;
}

// ---- Drawing -----------------------------------------------------------------------------------

TEST(ImageViewGestures, AspectSnapPicksTheStrictlyClosestCandidate) {
    struct Case {
        double w, h;
        const char* label;
        double value;
    };
    const Case cases[] = {
        {300, 195, "3:2", 1.5},     {195, 300, "3:2", 2.0 / 3.0}, {400, 300, "4:3", 4.0 / 3.0},
        {300, 400, "4:3", 0.75},    {101, 100, "1:1", 1.0},       {100, 0, "none", 1.0},  // infinite ratio
        {0, 100, "3:2", 2.0 / 3.0},
    };
    for (const Case& c : cases) {
        const auto snap = ImageViewWithCrop::snap_aspect(c.w, c.h);
        EXPECT_EQ(snap.label, QLatin1String(c.label)) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(snap.value, c.value) << c.w << "x" << c.h;
    }
}

TEST(ImageViewGestures, CommandDragDrawsACropReportedOnReleaseInPreviewPixels) {
    auto view = gesture_view();
    Host host(*view);
    view->set_crop_rect(10, 10, 20, 20);

    // A click without a drag still makes a crop of at least one pixel.
    press(*view, {100, 100}, CMD);
    EXPECT_TRUE(view->drawing_crop);
    EXPECT_TRUE(view->overlay_interacting());
    release(*view, {100, 100});
    EXPECT_EQ(host.events, QStringList{"crop 50 50 1 1"});
    EXPECT_FALSE(view->drawing_crop);
    EXPECT_FALSE(view->overlay_interacting());

    // From FINAL: the preview leaves FINAL, and the spanned rectangle replaces the crop held before.
    host.events.clear();
    view->set_preview_mode(PreviewMode::FINAL);
    press(*view, {100, 100}, CMD);
    drag_to(*view, {300, 200});
    EXPECT_EQ(view->current_pos, QPoint(300, 200));
    release(*view, {300, 200});
    EXPECT_EQ(host.events, (QStringList{"toggle", "crop 50 50 100 50"}));
    EXPECT_EQ(view->crop_rect, QRect(50, 50, 100, 50));
    EXPECT_TRUE(view->crop_enabled);

    // Without an image nothing maps: no signal.
    auto empty = gesture_view(QSize());
    Host empty_host(*empty);
    press(*empty, {100, 100}, CMD);
    drag_to(*empty, {300, 300});
    release(*empty, {300, 300});
    EXPECT_TRUE(empty_host.events.isEmpty());
    EXPECT_FALSE(empty->drawing_crop);
}

TEST(ImageViewGestures, ShiftDrawingSnapsTheOppositeCornerToTheNearestRatio) {
    struct Case {
        QPoint start;
        QPoint pointer;
        QPoint corner;
        const char* label;
    };
    const Case cases[] = {
        {{100, 100}, {400, 295}, {400, 300}, "3:2"},   // 300 x 195 -> 300 x 200
        {{100, 100}, {295, 400}, {300, 400}, "3:2"},   // 195 x 300 -> 200 x 300 (value 2/3)
        {{500, 400}, {200, 205}, {200, 200}, "3:2"},   // up and left keeps the directions
        {{100, 100}, {400, 100}, {400, 400}, "none"},  // no height yet: a square
        {{100, 100}, {400, 325}, {400, 325}, "4:3"},
    };
    for (const Case& c : cases) {
        auto view = gesture_view({1000, 600});
        key_down(*view, Qt::Key_Shift, SHIFT);
        press(*view, c.start, CMD | SHIFT);
        drag_to(*view, c.pointer, CMD | SHIFT);
        EXPECT_EQ(view->current_pos, c.corner) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_EQ(view->current_auto_aspect, QLatin1String(c.label));
        EXPECT_TRUE(test::overlay_texts(*view).contains(QStringLiteral("Aspect ") + QLatin1String(c.label)));
    }

    // Shift let go mid-drag: the corner follows the pointer and the label is gone.
    auto view = gesture_view({1000, 600});
    key_down(*view, Qt::Key_Shift, SHIFT);
    press(*view, {100, 100}, CMD);
    drag_to(*view, {400, 295});
    key_up(*view, Qt::Key_Shift);
    drag_to(*view, {400, 295});
    EXPECT_EQ(view->current_pos, QPoint(400, 295));
    EXPECT_FALSE(view->current_auto_aspect);
}

// ---- Handles -----------------------------------------------------------------------------------

// Crop (100, 50, 200, 100) shows at (200, 100, 400, 200) on screen.
TEST(ImageViewGestures, EachHandleMovesOnlyItsEdgesAndShowsItsCursor) {
    struct Case {
        const char* handle;
        QPoint grab;  // inside the handle's area, clear of the deskew handle
        Qt::CursorShape cursor;
        QPoint to;  // widget pixels; preview = half
        QRect result;
    };
    const Case cases[] = {
        {"top-left", {205, 105}, Qt::SizeFDiagCursor, {100, 40}, {50, 20, 250, 130}},
        {"top-right", {595, 105}, Qt::SizeBDiagCursor, {700, 40}, {100, 20, 250, 130}},
        {"bottom-left", {205, 295}, Qt::SizeBDiagCursor, {100, 400}, {50, 50, 250, 150}},
        {"bottom-right", {595, 295}, Qt::SizeFDiagCursor, {700, 400}, {100, 50, 250, 150}},
        {"top", {399, 110}, Qt::SizeVerCursor, {0, 40}, {100, 20, 200, 130}},
        {"bottom", {399, 290}, Qt::SizeVerCursor, {999, 400}, {100, 50, 200, 150}},
        {"left", {210, 199}, Qt::SizeHorCursor, {100, 0}, {50, 50, 250, 100}},
        {"right", {590, 199}, Qt::SizeHorCursor, {700, 599}, {100, 50, 250, 100}},
        // Across the opposite edge: one pixel at that edge, never a negative size.
        {"right", {590, 199}, Qt::SizeHorCursor, {100, 199}, {100, 50, 1, 100}},
        {"left", {210, 199}, Qt::SizeHorCursor, {800, 199}, {299, 50, 1, 100}},
        {"bottom", {399, 290}, Qt::SizeVerCursor, {399, 20}, {100, 50, 200, 1}},
        {"top-left", {205, 105}, Qt::SizeFDiagCursor, {900, 500}, {299, 149, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        auto view = gesture_view();
        Host host(*view);
        view->set_crop_rect(100, 50, 200, 100);
        EXPECT_EQ(view->handle_at(c.grab), QLatin1String(c.handle));
        hover(*view, c.grab);
        EXPECT_EQ(view->cursor().shape(), c.cursor);
        EXPECT_TRUE(view->show_handles);

        press(*view, c.grab);
        EXPECT_TRUE(view->is_resizing_crop);
        drag_to(*view, c.to);
        EXPECT_EQ(view->crop_rect, c.result);
        release(*view, c.to);
        EXPECT_FALSE(view->is_resizing_crop);
        EXPECT_FALSE(view->resize_handle);
        EXPECT_EQ(host.events, QStringList{QStringLiteral("crop %1 %2 %3 %4")
                                               .arg(c.result.x())
                                               .arg(c.result.y())
                                               .arg(c.result.width())
                                               .arg(c.result.height())});
    }
}

TEST(ImageViewGestures, SmallCropCornersTakeTheOverlapAndTheDeskewHandleComesFirst) {
    auto view = gesture_view();
    view->set_crop_rect(10, 10, 100, 60);  // screen (20, 20, 200, 120)
    EXPECT_EQ(view->handle_at({20, 45}), QStringLiteral("top-left"));  // also in "left"'s area
    EXPECT_EQ(view->handle_at({20, 79}), QStringLiteral("left"));
    EXPECT_FALSE(view->handle_at({119, 79}));  // the middle

    // The top handle's point lies under the deskew handle's hit square: the deskew handle wins.
    const QPoint top_middle(119, 20);
    ASSERT_TRUE(view->deskew_handle_hit(top_middle));
    hover(*view, top_middle);
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    press(*view, top_middle);
    EXPECT_TRUE(view->is_rotating_deskew);
    EXPECT_FALSE(view->is_resizing_crop);
}

TEST(ImageViewGestures, ResizeModifiersSnapCornersAndMirrorAboutTheStart) {
    {  // Option mirrors: the left edge 10 pixels out moves the right edge 10 pixels out.
        auto view = gesture_view();
        view->set_crop_rect(10, 10, 100, 60);
        press(*view, {20, 79});
        drag_to(*view, {0, 79}, Qt::AltModifier);
        EXPECT_EQ(view->crop_rect, QRect(0, 10, 120, 60));
        // Without Option only the dragged edge moves.
        drag_to(*view, {400, 79});
        EXPECT_EQ(view->crop_rect, QRect(109, 10, 1, 60));
    }
    {  // The "right" handle of the same crop leaves the height alone.
        auto view = gesture_view();
        view->set_crop_rect(10, 10, 100, 60);
        press(*view, {219, 79});
        drag_to(*view, {400, 79});
        EXPECT_EQ(view->crop_rect, QRect(10, 10, 190, 60));
    }
    {  // Shift on a corner: 300 x 90 snaps to 3:2 by narrowing on the dragged side.
        auto view = gesture_view();
        Host host(*view);
        view->set_crop_rect(100, 50, 200, 100);
        key_down(*view, Qt::Key_Shift, SHIFT);
        press(*view, {595, 295});
        drag_to(*view, {800, 280});  // preview (400, 140)
        EXPECT_EQ(view->crop_rect, QRect(100, 50, 135, 90));
        EXPECT_EQ(view->current_auto_aspect, QStringLiteral("3:2"));
        release(*view, {800, 280});
        EXPECT_FALSE(view->current_auto_aspect);
        EXPECT_EQ(host.events, QStringList{"crop 100 50 135 90"});

        // Dragged past the opposite corner, the snapped side still comes off the dragged edges.
        view->set_crop_rect(100, 50, 200, 100);
        press(*view, {205, 105});
        drag_to(*view, {900, 400});  // preview (450, 200): a 1 x 1 corner, snapped to 1:1
        EXPECT_EQ(view->crop_rect, QRect(299, 149, 1, 1));
        EXPECT_EQ(view->current_auto_aspect, QStringLiteral("1:1"));
        release(*view, {900, 400});

        // On an edge handle Shift does not snap.
        view->set_crop_rect(100, 50, 200, 100);
        press(*view, {590, 199});
        ASSERT_EQ(view->resize_handle, QStringLiteral("right"));
        drag_to(*view, {700, 200});
        EXPECT_EQ(view->crop_rect, QRect(100, 50, 250, 100));
        EXPECT_FALSE(view->current_auto_aspect);
    }
}

// ---- Moving and placing ------------------------------------------------------------------------

TEST(ImageViewGestures, ShiftDragMovesTheCropWithinTheImage) {
    auto view = gesture_view();
    Host host(*view);
    view->set_crop_rect(100, 50, 200, 100);

    press(*view, {900, 550}, SHIFT);  // outside the crop: still a move
    EXPECT_TRUE(view->is_repositioning_crop);
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    drag_to(*view, {940, 570});
    EXPECT_EQ(view->crop_rect, QRect(120, 60, 200, 100));
    drag_to(*view, {0, 0});  // far up and left: stops at the border
    EXPECT_EQ(view->crop_rect, QRect(0, 0, 200, 100));
    drag_to(*view, {2000, 2000});
    EXPECT_EQ(view->crop_rect, QRect(300, 200, 200, 100));
    release(*view, {2000, 2000});
    EXPECT_EQ(host.events, QStringList{"crop 300 200 200 100"});
    EXPECT_FALSE(view->is_repositioning_crop);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);

    // A plain press off the handles does nothing.
    host.events.clear();
    press(*view, {300, 200});
    release(*view, {300, 200});
    EXPECT_TRUE(host.events.isEmpty());
    EXPECT_FALSE(view->crop_gesture_in_progress());
}

TEST(ImageViewGestures, HoldGPlacesTheGuideCropUntilGIsReleased) {
    auto view = gesture_view();
    Host host(*view);
    // The crop manager answers the G press with the guide mapped onto this image.
    QObject::connect(view.get(), &ImageViewWithCrop::paste_crop_requested, view.get(),
                     [&] { view->start_interactive_crop_positioning(QRect(100, 50, 200, 100)); });
    QCursor::setPos(view->mapToGlobal(QPoint(500, 300)));
    const QPoint start = view->mapFromGlobal(QCursor::pos());
    view->set_preview_mode(PreviewMode::FINAL);

    EXPECT_TRUE(key_down(*view, Qt::Key_G));
    EXPECT_EQ(host.events, (QStringList{"paste", "toggle"}));
    EXPECT_TRUE(view->is_positioning_crop);
    EXPECT_TRUE(view->crop_enabled);
    EXPECT_TRUE(view->overlay_interacting());
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);

    // A second request while placing is ignored, as is an empty one.
    view->start_interactive_crop_positioning(QRect(0, 0, 10, 10));
    EXPECT_EQ(view->positioning_rect, QRect(100, 50, 200, 100));

    hover(*view, start + QPoint(40, 20));
    EXPECT_EQ(view->crop_rect, QRect(120, 60, 200, 100));
    hover(*view, start + QPoint(900, 900));
    EXPECT_EQ(view->crop_rect, QRect(300, 200, 200, 100));
    EXPECT_FALSE(key_up(*view, Qt::Key_G, SHIFT));  // only a plain G release ends it
    EXPECT_TRUE(key_up(*view, Qt::Key_G));
    EXPECT_EQ(host.events.mid(2), QStringList{"crop 300 200 200 100"});
    EXPECT_FALSE(view->is_positioning_crop);
    EXPECT_FALSE(view->overlay_interacting());
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(key_up(*view, Qt::Key_G));

    view->start_interactive_crop_positioning(QRect());
    EXPECT_FALSE(view->is_positioning_crop);
}

// Started without the key (the Edit menu's Place Guide, chosen with the mouse), the placement
// ends with a left click, which keeps the crop where the pointer put it.
TEST(ImageViewGestures, AClickEndsAPlacementStartedWithoutTheKey) {
    auto view = gesture_view();
    Host host(*view);
    QCursor::setPos(view->mapToGlobal(QPoint(500, 300)));
    const QPoint start = view->mapFromGlobal(QCursor::pos());
    view->start_interactive_crop_positioning(QRect(100, 50, 200, 100));
    hover(*view, start + QPoint(40, 20));
    press(*view, start + QPoint(40, 20));
    release(*view, start + QPoint(40, 20));
    EXPECT_EQ(host.events, QStringList{"crop 120 60 200 100"});
    EXPECT_FALSE(view->is_positioning_crop);
    EXPECT_FALSE(view->crop_gesture_in_progress());
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

// ---- Deskew ------------------------------------------------------------------------------------

// FINAL shows the cropped picture, without handles: the crop's handles, worked out over the
// picture the crop was cut from, would lie at places inside the shown picture. A plain press
// there grabs nothing (nor switches the view back to WORK); Shift and Command still start a move
// or a new crop from anywhere.
TEST(ImageViewGestures, InFinalAPlainPressGrabsNoUnseenHandle) {
    auto view = gesture_view({200, 100});  // the final picture: the crop below, cut out
    Host host(*view);
    view->set_crop_rect(100, 50, 200, 100);
    view->set_preview_mode(PreviewMode::FINAL);
    const QPoint unseen_top_left = view->image_to_screen(view->crop_rect).topLeft();
    ASSERT_TRUE(view->display_rect().contains(unseen_top_left));
    ASSERT_EQ(view->handle_at(unseen_top_left), std::optional<QString>(QStringLiteral("top-left")));

    press(*view, unseen_top_left);
    EXPECT_FALSE(view->is_resizing_crop);
    EXPECT_FALSE(view->is_rotating_deskew);
    release(*view, unseen_top_left);
    EXPECT_TRUE(host.events.isEmpty()) << host.events.join(QLatin1String(", ")).toStdString();

    press(*view, unseen_top_left, SHIFT);
    EXPECT_TRUE(view->is_repositioning_crop);
    EXPECT_EQ(host.events, QStringList{"toggle"});
}

TEST(ImageViewGestures, DeskewDragTurnsByAFiftiethDegreePerPixelWithinFiveDegrees) {
    auto view = gesture_view();
    Host host(*view);
    view->set_crop_rect(100, 50, 200, 100);
    view->set_deskew_angle(4.0);
    const QPoint grab = view->deskew_handle_rect().center();

    press(*view, grab);
    EXPECT_TRUE(view->is_rotating_deskew);
    EXPECT_TRUE(view->show_deskew_grid);
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    EXPECT_FALSE(view->overlay_interacting());  // no crop gesture: the scrim stays

    drag_to(*view, grab + QPoint(100, 30));
    EXPECT_DOUBLE_EQ(view->deskew_angle, 5.0);
    EXPECT_DOUBLE_EQ(view->deskew_preview_delta, 1.0);
    drag_to(*view, grab + QPoint(-100, 0));
    EXPECT_DOUBLE_EQ(view->deskew_angle, 2.0);
    EXPECT_DOUBLE_EQ(view->deskew_preview_delta, -2.0);
    drag_to(*view, grab + QPoint(-1000, 0));
    EXPECT_DOUBLE_EQ(view->deskew_angle, -5.0);
    drag_to(*view, grab + QPoint(50, 0));
    release(*view, grab + QPoint(50, 0));
    EXPECT_EQ(host.events, QStringList{"deskew 5"});
    EXPECT_FALSE(view->is_rotating_deskew);
    EXPECT_FALSE(view->show_deskew_grid);
    EXPECT_EQ(view->deskew_preview_delta, 0.0);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

// ---- Keys --------------------------------------------------------------------------------------

TEST(ImageViewKeys, EachKeyEmitsItsRequestOrIsLeftToTheWindow) {
    using Setup = std::function<void(ImageViewWithCrop&)>;
    const Setup none = [](ImageViewWithCrop&) {};
    const Setup with_crop = [](ImageViewWithCrop& v) { v.set_crop_rect(100, 50, 200, 100); };
    const Setup with_guide = [](ImageViewWithCrop& v) { v.set_guide_crop_rect(QRect(10, 10, 50, 50)); };
    const Setup armed = [](ImageViewWithCrop& v) { v.arm_picker(PickerMode::FILM_BASE); };
    struct Case {
        const char* name;
        Setup setup;
        int key;
        Qt::KeyboardModifiers mods;
        bool accepted;
        QStringList events;
    };
    const Case cases[] = {
        {"G", none, Qt::Key_G, Qt::NoModifier, true, {"paste"}},
        {"Shift+G", none, Qt::Key_G, SHIFT, true, {"smart paste"}},
        {"Cmd+Shift+G", none, Qt::Key_G, CMD | SHIFT, true, {"smart paste"}},
        {"Cmd+G", none, Qt::Key_G, CMD, false, {}},
        {"Shift+X guide", with_guide, Qt::Key_X, SHIFT, true, {"guide clear"}},
        {"Shift+X no guide", none, Qt::Key_X, SHIFT, false, {}},
        {"X crop", with_crop, Qt::Key_X, Qt::NoModifier, true, {"crop off"}},
        {"X no crop", none, Qt::Key_X, Qt::NoModifier, false, {}},
        {"Cmd+Space", none, Qt::Key_Space, CMD, true, {"toggle"}},
        // The picker samples the working view's pixel grid: leaving it ends the pick first.
        {"Space armed", armed, Qt::Key_Space, Qt::NoModifier, true, {"picker 0", "toggle"}},
        {"Shift+A", none, Qt::Key_A, SHIFT, true, {"manual wb"}},
        {"A", none, Qt::Key_A, Qt::NoModifier, false, {}},
        {"S", none, Qt::Key_S, Qt::NoModifier, true, {"auto levels"}},
        {"Shift+S", none, Qt::Key_S, SHIFT, false, {}},
        {"B", none, Qt::Key_B, Qt::NoModifier, true, {"black and white"}},
        {"Y", none, Qt::Key_Y, Qt::NoModifier, true, {"before-after 1"}},
        {"U", none, Qt::Key_U, Qt::NoModifier, true, {"request", "picker 1"}},
        {"Shift+U", none, Qt::Key_U, SHIFT, true, {"film base picker"}},
        {"Escape armed", armed, Qt::Key_Escape, Qt::NoModifier, true, {"picker 0"}},
        {"Escape", none, Qt::Key_Escape, Qt::NoModifier, false, {}},
        {"1", none, Qt::Key_1, Qt::NoModifier, true, {"preset 0"}},
        {"9", none, Qt::Key_9, Qt::NoModifier, true, {"preset 8"}},
        {"0", none, Qt::Key_0, Qt::NoModifier, false, {}},
        {"Cmd+1", none, Qt::Key_1, CMD, false, {}},
        {"Q", none, Qt::Key_Q, Qt::NoModifier, false, {}},
        {"= without Shift", with_crop, Qt::Key_Equal, Qt::NoModifier, false, {}},
        {"Right without Shift", with_crop, Qt::Key_Right, Qt::NoModifier, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = gesture_view();
        c.setup(*view);
        Host host(*view);
        EXPECT_EQ(key_down(*view, c.key, c.mods), c.accepted);
        EXPECT_EQ(host.events, c.events);
        // Auto-repeats are never the view's.
        host.events.clear();
        EXPECT_FALSE(key_down(*view, c.key, c.mods, true));
        EXPECT_TRUE(host.events.isEmpty());
    }
}

TEST(ImageViewKeys, ReleasesEndYAndXClearsTheCrop) {
    auto view = gesture_view();
    Host host(*view);
    EXPECT_TRUE(key_up(*view, Qt::Key_Y));
    EXPECT_FALSE(key_up(*view, Qt::Key_Y, SHIFT));
    EXPECT_FALSE(key_up(*view, Qt::Key_Q));
    EXPECT_EQ(host.events, QStringList{"before-after 0"});

    view->set_crop_rect(100, 50, 200, 100);
    key_down(*view, Qt::Key_X);
    EXPECT_FALSE(view->crop_enabled);
    EXPECT_EQ(view->crop_rect, QRect(100, 50, 200, 100));  // kept, only switched off
}

TEST(ImageViewKeys, ShiftArrowsMoveTheCropAndReportOnceOnShiftRelease) {
    auto view = gesture_view({1600, 1067});  // steps of 8 and 5 preview pixels
    Host host(*view);
    view->set_crop_rect(100, 100, 400, 300);

    EXPECT_TRUE(key_down(*view, Qt::Key_Shift, SHIFT));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(key_down(*view, Qt::Key_Right, SHIFT));
    EXPECT_TRUE(key_down(*view, Qt::Key_Down, SHIFT));
    EXPECT_EQ(view->crop_rect, QRect(132, 105, 400, 300));
    EXPECT_TRUE(host.events.isEmpty());
    EXPECT_TRUE(key_up(*view, Qt::Key_Shift));
    EXPECT_EQ(host.events, QStringList{"crop 132 105 400 300"});
    EXPECT_FALSE(view->crop_modified_while_shift_down);

    // Held, the arrow moves once; its repeats stay here (on the window they would show the
    // next images one after another), and the move is reported on the Shift release, once.
    host.events.clear();
    key_down(*view, Qt::Key_Shift, SHIFT);
    EXPECT_TRUE(key_down(*view, Qt::Key_Right, SHIFT));
    EXPECT_TRUE(key_down(*view, Qt::Key_Right, SHIFT, true));
    EXPECT_TRUE(key_down(*view, Qt::Key_Right, SHIFT, true));
    EXPECT_TRUE(host.events.isEmpty());
    EXPECT_EQ(view->crop_rect, QRect(140, 105, 400, 300));
    key_up(*view, Qt::Key_Shift);
    EXPECT_EQ(host.events, QStringList{"crop 140 105 400 300"});

    // So is a Shift+right click, which shows the previous image.
    host.events.clear();
    key_down(*view, Qt::Key_Shift, SHIFT);
    key_down(*view, Qt::Key_Left, SHIFT);
    press(*view, {10, 10}, SHIFT, Qt::RightButton);
    key_up(*view, Qt::Key_Shift);
    EXPECT_EQ(host.events, (QStringList{"crop 132 105 400 300", "previous"}));

    // Against the border the crop stops; a Shift release with nothing edited says nothing.
    host.events.clear();
    view->set_crop_rect(4, 3, 400, 300);
    key_down(*view, Qt::Key_Shift, SHIFT);
    key_down(*view, Qt::Key_Left, SHIFT);
    key_down(*view, Qt::Key_Up, SHIFT);
    EXPECT_EQ(view->crop_rect.topLeft(), QPoint(0, 0));
    key_up(*view, Qt::Key_Shift);
    key_down(*view, Qt::Key_Shift, SHIFT);
    key_up(*view, Qt::Key_Shift);
    EXPECT_EQ(host.events, QStringList{"crop 0 0 400 300"});

    // From FINAL the preview returns to WORK first.
    host.events.clear();
    view->set_preview_mode(PreviewMode::FINAL);
    key_down(*view, Qt::Key_Shift, SHIFT);
    key_down(*view, Qt::Key_Right, SHIFT);
    key_up(*view, Qt::Key_Shift);
    EXPECT_EQ(host.events, (QStringList{"toggle", "crop 8 0 400 300"}));
}

TEST(ImageViewGestures, AGestureRunningWhenTheShownImageChangesEndsWithoutAReport) {
    // Whatever ends the gesture afterwards (a release, the Shift or G key let go) must not hand
    // the rectangle or angle of the previous image to the one now shown.
    struct Case {
        const char* name;
        std::function<void(ImageViewWithCrop&)> start;
        std::function<void(ImageViewWithCrop&)> finish;
    };
    const QPoint grab(400, 200);  // inside the crop below, off its handles
    const std::vector<Case> cases{
        {"Shift+arrow edits",
         [](ImageViewWithCrop& v) {
             key_down(v, Qt::Key_Shift, SHIFT);
             key_down(v, Qt::Key_Right, SHIFT);
         },
         [](ImageViewWithCrop& v) { key_up(v, Qt::Key_Shift); }},
        {"hold-G placement",
         [](ImageViewWithCrop& v) { v.start_interactive_crop_positioning(QRect(10, 10, 50, 50)); },
         [](ImageViewWithCrop& v) { key_up(v, Qt::Key_G); }},
        {"drawing",
         [](ImageViewWithCrop& v) {
             press(v, {20, 20}, CMD);
             drag_to(v, {300, 300}, CMD);
         },
         [](ImageViewWithCrop& v) { release(v, {300, 300}); }},
        {"moving",
         [&grab](ImageViewWithCrop& v) {
             press(v, grab, SHIFT);
             drag_to(v, grab + QPoint(30, 30), SHIFT);
         },
         [&grab](ImageViewWithCrop& v) { release(v, grab + QPoint(30, 30)); }},
        {"resizing",
         [](ImageViewWithCrop& v) {
             press(v, {599, 200});  // the right handle
             drag_to(v, {700, 200});
         },
         [](ImageViewWithCrop& v) { release(v, {700, 200}); }},
        {"deskew drag",
         [](ImageViewWithCrop& v) {
             const QPoint h = v.deskew_handle_rect().center();
             press(v, h);
             drag_to(v, h + QPoint(50, 0));
         },
         [](ImageViewWithCrop& v) { release(v, v.deskew_handle_rect().center() + QPoint(50, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = gesture_view();
        Host host(*view);
        view->set_crop_rect(100, 50, 200, 100);
        c.start(*view);
        ASSERT_TRUE(host.events.filter(QStringLiteral("crop")).isEmpty());

        view->set_source_image(flat({400, 400}), QStringLiteral("/b.jpg"));
        EXPECT_FALSE(view->crop_gesture_in_progress());
        EXPECT_FALSE(view->is_rotating_deskew);
        EXPECT_FALSE(view->show_deskew_grid);
        c.finish(*view);
        EXPECT_TRUE(host.events.filter(QStringLiteral("crop")).isEmpty()) << host.events.join(QLatin1String(", ")).toStdString();
        EXPECT_TRUE(host.events.filter(QStringLiteral("deskew")).isEmpty());
    }

    // The same image shown again (a refresh after an edit) keeps the gesture going.
    auto view = gesture_view();
    Host host(*view);
    view->set_crop_rect(100, 50, 200, 100);
    key_down(*view, Qt::Key_Shift, SHIFT);
    key_down(*view, Qt::Key_Right, SHIFT);
    view->set_source_image(flat({500, 300}), QStringLiteral("/a.jpg"));
    key_up(*view, Qt::Key_Shift);
    EXPECT_EQ(host.events, QStringList{"crop 102 50 200 100"});
}

// A key pressed during a drag may turn or mirror the shown image (Q, W, E) or undo its crop: the
// window then shows the image's new crop. The drag began on the old one, so it ends without a
// report instead of handing back a rectangle worked out from a crop that no longer exists.
TEST(ImageViewGestures, ADragEndsWithoutAReportWhenTheWindowShowsAnotherCropUnderIt) {
    const QPoint grab(400, 200);  // inside the crop below, off its handles
    struct Drag {
        const char* name;
        std::function<void(ImageViewWithCrop&)> start;
        std::function<void(ImageViewWithCrop&)> finish;
    };
    const std::vector<Drag> drags{
        {"moving",
         [&grab](ImageViewWithCrop& v) {
             press(v, grab, SHIFT);
             drag_to(v, grab + QPoint(30, 30), SHIFT);
         },
         [&grab](ImageViewWithCrop& v) {
             drag_to(v, grab + QPoint(60, 60), SHIFT);
             release(v, grab + QPoint(60, 60));
         }},
        {"resizing",
         [](ImageViewWithCrop& v) {
             press(v, {599, 200});  // the right handle
             drag_to(v, {700, 200});
         },
         [](ImageViewWithCrop& v) {
             drag_to(v, {800, 200});
             release(v, {800, 200});
         }},
    };
    struct Change {
        const char* name;
        std::function<void(ImageViewWithCrop&)> apply;
        QRect shown;  // the crop shown afterwards
    };
    const std::vector<Change> changes{
        {"a quarter turn",
         [](ImageViewWithCrop& v) {
             v.set_source_image(flat({300, 500}), QStringLiteral("/a.jpg"));
             v.set_crop_rect(150, 100, 100, 200);
         },
         QRect(150, 100, 100, 200)},
        {"a mirror",
         [](ImageViewWithCrop& v) {
             v.set_source_image(flat({500, 300}), QStringLiteral("/a.jpg"));
             v.set_crop_rect(200, 50, 200, 100);
         },
         QRect(200, 50, 200, 100)},
        {"the crop undone",
         [](ImageViewWithCrop& v) {
             v.set_source_image(flat({500, 300}), QStringLiteral("/a.jpg"));
             v.toggle_crop(false);
         },
         QRect()},
    };
    for (const Drag& d : drags) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(d.name) + " under " + c.name);
            auto view = gesture_view();
            Host host(*view);
            view->set_crop_rect(100, 50, 200, 100);
            d.start(*view);
            c.apply(*view);
            EXPECT_FALSE(view->crop_gesture_in_progress());
            d.finish(*view);
            EXPECT_TRUE(host.events.filter(QStringLiteral("crop")).isEmpty())
                << host.events.join(QLatin1String(", ")).toStdString();
            if (c.shown.isValid()) EXPECT_EQ(view->crop_rect, c.shown);
        }
    }

    // A refresh that shows the crop the drag began on (leaving FINAL, an exposure change) keeps
    // the drag going.
    auto view = gesture_view();
    Host host(*view);
    view->set_crop_rect(100, 50, 200, 100);
    press(*view, {599, 200});
    drag_to(*view, {700, 200});
    view->set_source_image(flat({500, 300}), QStringLiteral("/a.jpg"));
    view->set_crop_rect(100, 50, 200, 100);
    drag_to(*view, {800, 200});
    release(*view, {800, 200});
    EXPECT_EQ(host.events, QStringList{"crop 100 50 300 100"});
}

TEST(ImageViewKeys, ShiftPlusAndMinusScaleAboutTheCentre) {
    struct Case {
        const char* name;
        std::optional<QRect> crop;  // none: no crop enabled
        int key;
        bool accepted;
        QRect result;
    };
    const Case cases[] = {
        {"150 grows to 152 (151.5 to even)", QRect(100, 100, 150, 150), Qt::Key_Equal, true, {99, 99, 152, 152}},
        {"50 does not change", QRect(100, 100, 50, 50), Qt::Key_Plus, true, {100, 100, 50, 50}},
        {"shrink", QRect(100, 100, 400, 300), Qt::Key_Minus, true, {102, 102, 396, 297}},
        {"grow capped by the image and kept inside", QRect(0, 0, 1600, 1067), Qt::Key_Equal, true,
         {0, 0, 1600, 1067}},
        {"no crop: shrink the whole image", std::nullopt, Qt::Key_Underscore, true, {8, 6, 1584, 1056}},
        {"no crop: nothing to grow", std::nullopt, Qt::Key_Plus, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = gesture_view({1600, 1067});
        Host host(*view);
        if (c.crop) view->set_crop_rect(c.crop->x(), c.crop->y(), c.crop->width(), c.crop->height());
        key_down(*view, Qt::Key_Shift, SHIFT);
        EXPECT_EQ(key_down(*view, c.key, SHIFT), c.accepted);
        key_up(*view, Qt::Key_Shift);
        if (!c.accepted) {
            EXPECT_TRUE(host.events.isEmpty());
            continue;
        }
        EXPECT_TRUE(view->crop_enabled);
        EXPECT_EQ(view->crop_rect, c.result);
        EXPECT_EQ(host.events, QStringList{QStringLiteral("crop %1 %2 %3 %4")
                                               .arg(c.result.x())
                                               .arg(c.result.y())
                                               .arg(c.result.width())
                                               .arg(c.result.height())});
    }

    // No image size: the keys are the window's.
    auto empty = gesture_view(QSize());
    key_down(*empty, Qt::Key_Shift, SHIFT);
    EXPECT_FALSE(key_down(*empty, Qt::Key_Minus, SHIFT));
}

// ---- Cursor ------------------------------------------------------------------------------------

TEST(ImageViewCursor, HoverShowsHandlesAndModifiersOverrideTheShape) {
    auto view = gesture_view();
    view->setAttribute(Qt::WA_UnderMouse);  // the pointer is over the view
    view->set_crop_rect(100, 50, 200, 100);
    const QPoint corner(595, 295);
    const QPoint inside(400, 200);
    const QPoint outside(900, 550);

    hover(*view, corner);
    EXPECT_TRUE(view->show_handles);
    hover(*view, inside);
    EXPECT_FALSE(view->show_handles);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);

    // Shift over the crop: the open hand; outside it nothing.
    key_down(*view, Qt::Key_Shift, SHIFT);
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    hover(*view, outside);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    key_up(*view, Qt::Key_Shift);

    // Command's cross wins over a handle, and the handle's shape returns with its release.
    hover(*view, corner);
    key_down(*view, Qt::Key_Control, CMD);
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
    EXPECT_TRUE(view->show_handles);
    key_up(*view, Qt::Key_Control);
    EXPECT_EQ(view->cursor().shape(), Qt::SizeFDiagCursor);

    // No resize shape stays behind when the mode changes or the crop is cleared.
    view->set_preview_mode(PreviewMode::FINAL);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(view->show_handles);
    view->set_preview_mode(PreviewMode::WORK);
    EXPECT_EQ(view->cursor().shape(), Qt::SizeFDiagCursor);
    key_down(*view, Qt::Key_X);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(view->show_handles);
}

TEST(ImageViewCursor, FocusResetsModifiersLetGoElsewhere) {
    auto view = gesture_view();
    key_down(*view, Qt::Key_Shift, SHIFT);
    key_down(*view, Qt::Key_Control, CMD);
    ASSERT_TRUE(view->shift_key_down && view->command_key_down);
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(view.get(), &focus);
    EXPECT_FALSE(view->shift_key_down);  // no key is down on this test's keyboard
    EXPECT_FALSE(view->command_key_down);
}

// ---- Picker, loupe, navigation ----------------------------------------------------------------

TEST(ImageViewInput, PickerTakesMovesAndTheLeftPressButNotTheRightOne) {
    auto view = gesture_view();
    view->set_source_image(flat({500, 300}, QColor(30, 160, 220)), QStringLiteral("/a.jpg"));
    Host host(*view);
    view->set_crop_rect(100, 50, 200, 100);

    key_down(*view, Qt::Key_U);
    hover(*view, {500, 300});
    EXPECT_EQ(view->_eyedropper.current_color(), QColor(30, 160, 220));
    press(*view, {500, 300}, SHIFT, Qt::RightButton);
    press(*view, {500, 300}, Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(view->eyedropper_active());  // navigating keeps the picker

    press(*view, {595, 295});  // on a handle, but the pick comes first
    EXPECT_FALSE(view->is_resizing_crop);
    EXPECT_FALSE(view->eyedropper_active());
    EXPECT_EQ(host.events, (QStringList{"request", "picker 1", "previous", "next", "grey 30 160 220", "picker 0"}));
}

TEST(ImageViewInput, ZHoldsTheLoupeWhichTakesMovesAndTheWheel) {
    auto view = gesture_view();
    const auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(500, 300), QPointF(view->mapToGlobal(QPoint(500, 300))), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(wheel(120));  // no loupe: the wheel is not the view's

    EXPECT_TRUE(key_down(*view, Qt::Key_Z));
    ASSERT_TRUE(view->zoom_active());
    EXPECT_EQ(view->cursor().shape(), Qt::BlankCursor);
    hover(*view, {300, 200});
    EXPECT_EQ(view->zoom_lens_rect().center(), QPoint(300, 200) - QPoint(1, 1));
    EXPECT_TRUE(wheel(120));
    EXPECT_DOUBLE_EQ(view->zoom_magnifier()->zoom_level(), 1.2);
    EXPECT_TRUE(wheel(0));
    EXPECT_TRUE(wheel(-120));
    EXPECT_DOUBLE_EQ(view->zoom_magnifier()->zoom_level(), 1.0);

    EXPECT_FALSE(key_up(*view, Qt::Key_Z, SHIFT));
    EXPECT_TRUE(key_up(*view, Qt::Key_Z));
    EXPECT_FALSE(view->zoom_active());
}

// X11 repeats a held key as a release and a press with one timestamp, which the toolkit does not
// always mark as a repeat: such a pair must leave Z, Y and the G placement held, while a release
// with no such press still ends them once the grace has passed.
TEST(ImageViewKeys, AReleaseAndPressWithOneTimestampKeepAHoldKeyHeld) {
    auto view = gesture_view();
    Host host(*view);
    QObject::connect(view.get(), &ImageViewWithCrop::paste_crop_requested, view.get(),
                     [&] { view->start_interactive_crop_positioning(QRect(100, 50, 200, 100)); });
    view->set_hold_key_release_grace_ms(20);
    const auto key = [&](QEvent::Type type, int code, quint64 time) {
        QKeyEvent event(type, code, Qt::NoModifier, QString());
        event.setTimestamp(time);
        QCoreApplication::sendEvent(view.get(), &event);
        return event.isAccepted();
    };
    const auto held = [&](int code, quint64 time) {
        EXPECT_TRUE(key(QEvent::KeyRelease, code, time));
        EXPECT_TRUE(key(QEvent::KeyPress, code, time));
    };
    const auto settle = [] {
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(10);
            QCoreApplication::processEvents();
        }
    };

    key(QEvent::KeyPress, Qt::Key_Z, 100);
    view->wheel_zoom(120);
    held(Qt::Key_Z, 200);
    settle();
    EXPECT_TRUE(view->zoom_active());
    EXPECT_DOUBLE_EQ(view->zoom_magnifier()->zoom_level(), 1.2);
    EXPECT_TRUE(key(QEvent::KeyRelease, Qt::Key_Z, 300));
    settle();
    EXPECT_FALSE(view->zoom_active());

    key(QEvent::KeyPress, Qt::Key_Y, 400);
    held(Qt::Key_Y, 500);
    key(QEvent::KeyRelease, Qt::Key_Y, 600);
    settle();
    EXPECT_EQ(host.events, (QStringList{"before-after 1", "before-after 0"}));

    // Another key pressed meanwhile comes after the release it follows.
    host.events.clear();
    key(QEvent::KeyPress, Qt::Key_Y, 700);
    key(QEvent::KeyRelease, Qt::Key_Y, 800);
    key(QEvent::KeyPress, Qt::Key_1, 800);
    EXPECT_EQ(host.events, (QStringList{"before-after 1", "before-after 0", "preset 0"}));

    host.events.clear();
    QCursor::setPos(view->mapToGlobal(QPoint(500, 300)));
    const QPoint start = view->mapFromGlobal(QCursor::pos());
    key(QEvent::KeyPress, Qt::Key_G, 900);
    hover(*view, start + QPoint(40, 20));
    // The window's Place Guide shortcut is on G too: the view claims the pair's press from it,
    // and only that press.
    EXPECT_FALSE(key(QEvent::ShortcutOverride, Qt::Key_G, 1000));
    EXPECT_TRUE(key(QEvent::KeyRelease, Qt::Key_G, 1000));
    EXPECT_FALSE(key(QEvent::ShortcutOverride, Qt::Key_G, 999));
    EXPECT_TRUE(key(QEvent::ShortcutOverride, Qt::Key_G, 1000));
    EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_G, 1000));
    settle();
    EXPECT_TRUE(view->is_positioning_crop);
    hover(*view, start + QPoint(80, 40));
    EXPECT_EQ(view->crop_rect, QRect(140, 70, 200, 100));
    key(QEvent::KeyRelease, Qt::Key_G, 1100);
    settle();
    EXPECT_EQ(host.events, (QStringList{"paste", "crop 140 70 200 100"}));
}

TEST(ImageViewInput, LeftPressOnTheDustBadgeOpensItsMenuBeforeAnythingElse) {
    auto view = gesture_view();
    Host host(*view);
    QStringList requested;
    QObject::connect(view.get(), &ImageViewWithCrop::dust_preview_mode_requested, view.get(),
                     [&](const QString& mode) { requested << mode; });
    view->set_dust_removal_warning(true, QStringLiteral("fast"));
    test::render_view(*view);  // painting places the badge
    const QRect badge = view->dust_badge_rect();
    ASSERT_TRUE(badge.isValid());

    // The menu runs its own loop: choose "Accurate" from inside it.
    QTimer::singleShot(0, view.get(), [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        menu->actions().at(4)->trigger();
        menu->close();
    });
    press(*view, badge.center(), CMD);  // Command would otherwise start a drawing
    EXPECT_EQ(requested, QStringList{"accurate"});
    EXPECT_FALSE(view->drawing_crop);
    EXPECT_TRUE(host.events.isEmpty());
}

TEST(ImageViewInput, ExceptionInAHandlerIsSwallowedAndTheOverlayFollowsTheGesture) {
    auto view = gesture_view();
    QObject::connect(view.get(), &ImageViewWithCrop::preview_mode_toggled, view.get(),
                     [] { throw std::runtime_error("window refresh failed"); });
    view->set_preview_mode(PreviewMode::FINAL);
    press(*view, {100, 100}, CMD);  // drawing had started when leaving FINAL threw
    EXPECT_TRUE(view->drawing_crop);
    EXPECT_TRUE(view->overlay_interacting());
}

}  // namespace
}  // namespace framory
