/*
 * Drives an ImageViewWithCrop that stays hidden and checks how it maps between widget points and
 * preview pixels, what crop, guide, fade and dust state it holds, and what it paints. make_view
 * builds a view with a flat grey photo, a test then changes it through setters or by writing its
 * public fields, and the outcome is read from getters, from pixels of a rendered image, or from
 * recorded text calls. Fields written directly give no notice, so the overlay fades need an
 * explicit sync afterwards, and the dust badge's rectangle changes with a paint, so a render has
 * to come before reading it. Expected colours follow from the photo's grey value of 200 and the
 * alpha painted over it.
 */
#include "ui_widgets/image_view_with_crop.h"

#include "core/styles.h"
#include "models/image_state.h"
#include "support/double_density_run.h"
#include "ui_widgets/image_view_test_render.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace framory {
namespace {

using CC = CropColors;

// The default grey of 200 is what the painting tests calculate from: black at alpha a over it
// gives 200 * (1 - a / 255). Changing it shifts the expected shades throughout those tests.
QImage flat_image(int w, int h, QColor c = QColor(200, 200, 200)) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

// A view of the given size showing a flat preview.
std::unique_ptr<ImageViewWithCrop> make_view(QSize image, QSize widget = {1000, 600}) {
    auto view = std::make_unique<ImageViewWithCrop>();
    // The size has to be set before the image. Qt holds back the resize event of a hidden widget,
    // so the image is fitted to whatever size the view has when set_source_image runs.
    view->resize(widget);
    // A default QSize() is -1 x -1 and therefore invalid, which is how callers ask for a view with
    // no image.
    if (image.isValid()) view->set_source_image(flat_image(image.width(), image.height()), QStringLiteral("/a.jpg"));
    return view;
}

// Resizes and delivers the resize event at once (the view is never shown).
void resize_now(ImageViewWithCrop& view, QSize size) {
    // The old size must be read before resize() overwrites it, because the event carries both
    // sizes.
    const QSize old = view.size();
    view.resize(size);
    QResizeEvent event(size, old);
    // sendEvent delivers synchronously and does not take ownership, so the event can live on the
    // stack and the view has handled it when this returns.
    QCoreApplication::sendEvent(&view, &event);
}

using test::calls_of;
using test::overlay_texts;
using test::PaintCall;
using test::RecordingPaintDevice;
QImage render(ImageViewWithCrop& view) { return test::render_view(view); }

// Scans row by row and stops at the first match. QRect's bottom() and right() are the last rows
// and columns inside it, hence <=: QRect(100, 99, 200, 2) covers rows 99 and 100. The area must
// lie within the image, since pixelColor gives an invalid colour outside it.
bool any_pixel(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixelColor(x, y))) return true;
    return false;
}

// ---- Coordinates -------------------------------------------------------------------------------

TEST(ImageViewCoordinates, DisplayRectFitsKeepingAspectAndCentres) {
    struct Case {
        QSize image;
        QSize widget;
        QRect expected;
    };
    // The smaller of the two scales wins and the spare room is halved. For 1600 x 1200 in 1000 x
    // 600 the scales are 0.625 and 0.5, so the photo is 800 x 600 with (1000 - 800) / 2 = 100 on
    // the left. For 7 x 3 the height is cut to 428, leaving a top margin of (600 - 428) / 2 = 86.
    const Case cases[] = {
        {{1600, 1200}, {1000, 600}, {100, 0, 800, 600}},  // side margins
        {{1200, 1600}, {1000, 600}, {275, 0, 450, 600}},  // portrait
        {{1600, 400}, {1000, 600}, {0, 175, 1000, 250}},  // top and bottom margins
        {{100, 50}, {1000, 600}, {0, 50, 1000, 500}},     // scaled up
        {{7, 3}, {1000, 600}, {0, 86, 1000, 428}},        // 428.57 high, rounded down
        {{1601, 1200}, {1001, 601}, {100, 0, 801, 601}},  // odd margin 200 / 2
    };
    for (const Case& c : cases) {
        auto view = make_view(c.image, c.widget);
        EXPECT_EQ(view->display_rect(), c.expected) << c.image.width() << "x" << c.image.height();
        // The label's pixmap is the same fit.
        EXPECT_EQ(view->pixmap().size(), c.expected.size());
    }
    EXPECT_TRUE(make_view(QSize())->display_rect().isEmpty());
}

TEST(ImageViewCoordinates, ScreenToImageTruncatesAndClampsIntoTheImage) {
    struct Case {
        QSize image;
        QRect screen;
        QRect expected;
    };
    // Position and size are scaled, truncated towards zero, then clamped. At (50, 300) the column
    // is (50 - 100) * 2 = -100, clamped to 0. At (900, 500, 300, 300) the column 1600 is clamped
    // to 1599, leaving a width of 1, and the height 600 is cut to 1200 - 1000 = 200. A size that
    // truncates to 0, such as one widget pixel at half scale, is raised to 1.
    const Case cases[] = {
        // 1600 x 1200 in 1000 x 600: shown at (100, 0, 800, 600), 2 preview pixels per widget pixel.
        {{1600, 1200}, {50, 300, 1, 1}, {0, 600, 2, 2}},     // left margin: nearest edge column
        {{1600, 1200}, {500, 300, 1, 1}, {800, 600, 2, 2}},  // centre
        {{1600, 1200}, {899, 599, 1, 1}, {1598, 1198, 2, 2}},
        {{1600, 1200}, {950, 650, 1, 1}, {1599, 1199, 1, 1}},  // beyond the corner
        {{1600, 1200}, {900, 500, 300, 300}, {1599, 1000, 1, 200}},
        {{1600, 1200}, {150, 100, 200, 100}, {100, 200, 400, 200}},
        // 400 x 300 shown at (100, 0, 800, 600): half a preview pixel per widget pixel.
        {{400, 300}, {99, 0, 1, 1}, {0, 0, 1, 1}},    // -0.5 truncates to column 0
        {{400, 300}, {97, 0, 1, 1}, {0, 0, 1, 1}},    // -1.5 truncates to -1, clamped
        {{400, 300}, {103, 3, 3, 3}, {1, 1, 1, 1}},   // 1.5 -> 1
        {{400, 300}, {0, 0, 2000, 2000}, {0, 0, 400, 300}},
    };
    for (const Case& c : cases) {
        auto view = make_view(c.image);
        EXPECT_EQ(view->screen_to_image(c.screen), c.expected)
            << c.image.width() << " screen " << c.screen.x() << "," << c.screen.y();
    }
}

TEST(ImageViewCoordinates, ImageToScreenScalesTruncatesAndOffsets) {
    struct Case {
        QSize image;
        QRect preview;
        QRect expected;
    };
    // For 3000 x 1800 the photo fills the view at a third of its size, so 100 becomes 33 with no
    // offset. For 1600 x 400 the scale is 0.625, so a single pixel truncates to size 0 and keeps
    // its position under the top margin of 175. Unlike the opposite mapping, there is no minimum
    // size of 1 here.
    const Case cases[] = {
        {{1600, 1200}, {800, 600, 100, 50}, {500, 300, 50, 25}},
        {{1600, 1200}, {0, 0, 1600, 1200}, {100, 0, 800, 600}},
        {{3000, 1800}, {100, 100, 100, 100}, {33, 33, 33, 33}},  // a third: 33.3 truncates
        {{1600, 400}, {0, 0, 1, 1}, {0, 175, 0, 0}},             // below one widget pixel: empty size
    };
    for (const Case& c : cases) {
        auto view = make_view(c.image);
        EXPECT_EQ(view->image_to_screen(c.preview), c.expected) << c.image.width();
    }
}

TEST(ImageViewCoordinates, NoImageOrTextShownMapsToNothing) {
    auto empty = make_view(QSize());
    // isNull() on a QRect means that width and height are both 0, so a caller can tell "nothing is
    // shown" from a real position.
    EXPECT_TRUE(empty->image_to_screen(0, 0, 10, 10).isNull());
    EXPECT_TRUE(empty->screen_to_image(QRect(0, 0, 10, 10)).isNull());

    // A text set over the image replaces its pixmap: nothing maps while it is shown.
    auto view = make_view({1600, 1200});
    // QLabel keeps either a text or a pixmap, so setting the text drops the pixmap although the
    // view still has its source image.
    view->setText(QStringLiteral("No image selected"));
    EXPECT_TRUE(view->image_to_screen(0, 0, 10, 10).isNull());
    EXPECT_TRUE(view->screen_to_image(QRect(500, 300, 1, 1)).isNull());
    // ... and a resize does not bring the image back over the text.
    resize_now(*view, {1100, 700});
    EXPECT_TRUE(view->pixmap().isNull());

    // A null image clears the image and its size.
    auto cleared = make_view({1600, 1200});
    // The size must go along with the image. A size left behind would let later crop rectangles be
    // clamped to a photo that is no longer there.
    cleared->set_source_image(QImage());
    EXPECT_FALSE(cleared->original_size().isValid());
    EXPECT_TRUE(cleared->pixmap().isNull());
    EXPECT_TRUE(cleared->display_rect().isNull());
}

TEST(ImageViewCoordinates, ResizeRefitsThePixmap) {
    auto view = make_view({1600, 1200});
    resize_now(*view, {500, 400});
    // The width now limits the fit: 500 / 1600 = 0.3125 gives a height of 375, and the remaining
    // 25 rows are halved to 12 by truncation.
    EXPECT_EQ(view->display_rect(), QRect(0, 12, 500, 375));
    EXPECT_EQ(view->pixmap().size(), QSize(500, 375));
}

// On a screen of two device pixels per point the preview is drawn from a pixmap of the screen's
// density, not from a point-sized one blown up (a soft picture). This process's screen has one
// pixel per point: the check runs in a child run of this program with Qt's scale factor at 2.
TEST(ImageViewDensity, PixmapHasTheScreensDensity) {
    // In the ordinary run this branch starts the child and reports its result. The child has a
    // ratio of 2, so it skips the branch and reaches the checks below, which also keeps it from
    // starting a further child.
    if (qApp->devicePixelRatio() < 2.0) {
        test::expect_passes_on_double_density_screen(QStringLiteral("ImageViewDensity.PixmapHasTheScreensDensity"));
        return;
    }
    auto view = make_view({1600, 1200});
    resize_now(*view, {500, 400});
    EXPECT_EQ(view->display_rect(), QRect(0, 12, 500, 375));  // in points, as before
    // The displayed rectangle stays in points while the pixmap holds twice as many pixels each
    // way: 500 x 375 points become 1000 x 750.
    EXPECT_EQ(view->pixmap().devicePixelRatio(), 2.0);
    EXPECT_EQ(view->pixmap().size(), QSize(1000, 750));
}

TEST(ImageViewCoordinates, DeskewHandleFloatsAboveTheCropAndIsHitWithinEightPixels) {
    // Crop (600, 400, 800, 400) of 2000 x 1200 shown 1:2 at (300, 200, 400, 200), centre x 499.
    auto view = make_view({2000, 1200});
    view->set_crop_rect(600, 400, 800, 400);
    // The handle is 16 x 16 and starts 8 to the left of the crop's centre column: QRect's integer
    // centre of 300 to 699 is 499, so the left edge is 491. Its last row is 192, a little above
    // the crop's top edge at 200.
    EXPECT_EQ(view->deskew_handle_rect(), QRect(491, 177, 16, 16));
    struct Case {
        QPoint pos;
        bool hit;
    };
    // The hit area is the handle grown by 8 on each side. Columns 491 to 506 become 483 to 514 and
    // rows 177 to 192 become 169 to 200, so (483, 169) and (514, 200) are the last corners inside
    // and one step further misses.
    for (const Case& c : {Case{{483, 169}, true}, Case{{482, 184}, false}, Case{{514, 200}, true},
                          Case{{515, 200}, false}, Case{{499, 201}, false}})
        EXPECT_EQ(view->deskew_handle_hit(c.pos), c.hit) << c.pos.x() << "," << c.pos.y();
    view->toggle_crop(false);
    // The point is the middle of the handle, which would hit if the crop were enabled, so the miss
    // comes from the disabled crop alone.
    EXPECT_FALSE(view->deskew_handle_hit({499, 184}));
}

// ---- Held state --------------------------------------------------------------------------------

TEST(ImageViewState, SetCropRectClampsIntoAKnownImage) {
    struct Case {
        QRect given;
        QRect stored;
    };
    // The position is clamped first, then the size is limited to what is left, with a minimum of
    // 1. In 1600 x 1067, y = 100 leaves 967 of the 2000 rows asked for, and a corner at (2000,
    // 2000) lands on the last pixel (1599, 1066) with size 1 x 1.
    const Case cases[] = {
        {{-10, 5, 5000, 0}, {0, 5, 1600, 1}},
        {{2000, 2000, 10, 10}, {1599, 1066, 1, 1}},
        {{100, 100, -5, 2000}, {100, 100, 1, 967}},
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        auto view = make_view({1600, 1067});
        // The last argument stores the rectangle without enabling the crop. When it is left out,
        // as with the empty view below, the crop is enabled.
        view->set_crop_rect(c.given.x(), c.given.y(), c.given.width(), c.given.height(), false);
        EXPECT_EQ(view->crop_rect, c.stored) << c.given.x() << "," << c.given.y();
        EXPECT_FALSE(view->crop_enabled);
    }
    // Without an image size the rectangle is kept as given.
    auto empty = make_view(QSize());
    empty->set_crop_rect(-10, 5, 0, 0);
    // There are no bounds to clamp against yet, so even a negative position and a zero size
    // survive unchanged.
    EXPECT_EQ(empty->crop_rect, QRect(-10, 5, 0, 0));
    EXPECT_TRUE(empty->crop_enabled);
}

TEST(ImageViewState, CropSizeReadoutRoundsHalvesToEvenAtTheOutputScale) {
    auto view = make_view({1600, 1067});
    EXPECT_EQ(view->crop_size_text(QRect(0, 0, 101, 67)), QStringLiteral("101 \u00d7 67"));
    view->set_output_scale(2.5);
    // Both products end in exactly one half, which tells the rounding rules apart: 101 * 2.5 =
    // 252.5 goes down to the even 252, and 67 * 2.5 = 167.5 goes up to the even 168. Rounding
    // halves upwards would give 253.
    EXPECT_EQ(view->crop_size_text(QRect(0, 0, 101, 67)), QStringLiteral("252 \u00d7 168"));
    // Zero, negative, absent and NaN scales must leave the last valid one in force, because the
    // readout multiplies by it.
    for (std::optional<double> ignored : {std::optional<double>(0.0), std::optional<double>(-1.0),
                                          std::optional<double>(), std::optional<double>(std::nan(""))})
        view->set_output_scale(ignored);
    EXPECT_EQ(view->output_scale(), 2.5);
    EXPECT_EQ(view->crop_size_text(QRect()), QString());
}

TEST(ImageViewState, GuideLabelIsAnnouncedOnlyWhenTheGuideIsNewlyShown) {
    auto view = make_view({1600, 1200});
    // The tests use the view's own timer to see whether an introduction is running and to end it
    // by hand, so none of them has to wait three seconds.
    QTimer* intro = view->_guide_intro_timer();
    EXPECT_EQ(intro->interval(), 3000);

    view->set_guide_crop_rect(QRect(10, 10, 100, 100), true, 1.5);
    EXPECT_TRUE(view->guide_shown());
    EXPECT_TRUE(intro->isActive());
    EXPECT_TRUE(view->guide_label_visible());
    EXPECT_EQ(view->guide_deskew_angle(), 1.5);

    intro->stop();
    // Setting an unchanged rectangle must not restart the timer, otherwise repeated updates would
    // keep the label on screen.
    view->set_guide_crop_rect(QRect(10, 10, 100, 100));  // same rectangle while shown
    EXPECT_FALSE(intro->isActive());
    EXPECT_FALSE(view->guide_label_visible());
    // Hovering over the guide shows the label (guide at widget (105, 5, 50, 50)).
    view->current_mouse_pos = QPoint(120, 20);
    EXPECT_TRUE(view->guide_label_visible());
    view->current_mouse_pos.reset();

    view->set_guide_crop_rect(QRect(20, 10, 100, 100));  // another rectangle
    EXPECT_TRUE(intro->isActive());

    intro->stop();
    view->set_guide_crop_rect(QRect(30, 10, 100, 100), false);  // disabled: stored, hidden
    EXPECT_FALSE(view->guide_shown());
    EXPECT_FALSE(intro->isActive());
    EXPECT_EQ(view->guide_crop_rect(), QRect(30, 10, 100, 100));
    // The rectangle equals the stored one, yet the guide was hidden, so this counts as newly
    // shown. Comparing rectangles alone would miss it.
    view->set_guide_crop_rect(QRect(30, 10, 100, 100));  // shown again: newly shown
    EXPECT_TRUE(intro->isActive());

    // Clearing goes further than disabling: the rectangle is dropped and the angle returns to 0,
    // whereas a disabled guide keeps its rectangle.
    view->clear_guide_crop_rect();
    EXPECT_FALSE(view->guide_shown());
    EXPECT_FALSE(view->guide_crop_rect().has_value());
    EXPECT_EQ(view->guide_deskew_angle(), 0.0);
}

TEST(ImageViewState, OverlayFadesFollowCropGesturesOnly) {
    auto view = make_view({1600, 1200});
    QVariantAnimation* scrim = view->_scrim_animation();
    QVariantAnimation* grid = view->_grid_animation();
    EXPECT_EQ(view->scrim_alpha(), CC::SCRIM_ALPHA_IDLE);
    EXPECT_EQ(view->grid_opacity(), 0.0);

    // The flag is left set for the rest of the test, so the later checks also show that it does
    // not hold the overlay in its active state.
    view->is_rotating_deskew = true;  // a deskew drag is no crop gesture
    view->sync_overlay_animation();
    EXPECT_FALSE(view->overlay_interacting());
    EXPECT_NE(scrim->state(), QAbstractAnimation::Running);

    view->drawing_crop = true;
    // Writing the flag starts nothing by itself. This call compares the gesture flags with the
    // current state and starts the fade when they differ.
    view->sync_overlay_animation();
    EXPECT_TRUE(view->overlay_interacting());
    EXPECT_EQ(scrim->duration(), 140);
    EXPECT_EQ(scrim->easingCurve().type(), QEasingCurve::OutCubic);
    // Setting the time moves the animation without an event loop. 70 of 140 ms is halfway in time,
    // though the easing curve puts the value beyond the middle, so the checks ask just for a value
    // strictly between the two ends.
    scrim->setCurrentTime(70);
    grid->setCurrentTime(70);
    const double mid_alpha = view->scrim_alpha();
    EXPECT_GT(mid_alpha, CC::SCRIM_ALPHA_IDLE);
    EXPECT_LT(mid_alpha, CC::SCRIM_ALPHA_ACTIVE);

    // Ended mid-flight: the fade back starts from where the scrim is now.
    view->drawing_crop = false;
    view->is_positioning_crop = false;
    view->sync_overlay_animation();
    EXPECT_FALSE(view->overlay_interacting());
    // Starting from the active alpha instead would make the scrim jump darker for a moment
    // whenever a gesture ends early.
    EXPECT_DOUBLE_EQ(scrim->startValue().toDouble(), mid_alpha);
    scrim->setCurrentTime(140);
    grid->setCurrentTime(140);
    EXPECT_EQ(view->scrim_alpha(), CC::SCRIM_ALPHA_IDLE);
    EXPECT_EQ(view->grid_opacity(), 0.0);

    // This second gesture flag drives the same fade as drawing_crop. Run to its full duration, the
    // scrim reaches its active alpha and the grid full opacity.
    view->is_positioning_crop = true;
    view->sync_overlay_animation();
    scrim->setCurrentTime(140);
    grid->setCurrentTime(140);
    EXPECT_EQ(view->scrim_alpha(), CC::SCRIM_ALPHA_ACTIVE);
    EXPECT_EQ(view->grid_opacity(), 1.0);
}

TEST(ImageViewState, DustBadgeTooltipAndMenuFollowTheDisplayMode) {
    auto view = make_view({1600, 1200});
    struct Case {
        const char* mode;
        const char* tooltip;
        const char* checked;
    };
    // An unknown mode such as "bogus" behaves like "accurate" in both the tooltip and the menu.
    const Case cases[] = {
        {"none", "None - applied at export only", "None (Export Only)"},
        {"fast", "Fast - preview on downsampled image", "Fast"},
        {"accurate", "Accurate - full resolution preview", "Accurate"},
        {"bogus", "Accurate - full resolution preview", "Accurate"},
    };
    for (const Case& c : cases) {
        view->set_dust_removal_warning(true, QString::fromLatin1(c.mode));
        EXPECT_EQ(view->dust_badge_tooltip(),
                  QStringLiteral("Dust Reduction Preview: %1\nClick to change mode").arg(QLatin1String(c.tooltip)));
        // The caller owns the menu, and the menu owns its actions, so the pointers below are valid
        // while it lives. A new one is built for each mode because the tick is chosen at build
        // time.
        std::unique_ptr<QMenu> menu = view->build_dust_preview_menu();
        const QList<QAction*> actions = menu->actions();
        // The count is asserted, not merely expected, since the lines below index into the list: a
        // disabled title, a separator, then the three modes.
        ASSERT_EQ(actions.size(), 5);
        EXPECT_EQ(actions[0]->text(), QStringLiteral("Dust Reduction Preview"));
        EXPECT_FALSE(actions[0]->isEnabled());
        EXPECT_TRUE(actions[1]->isSeparator());
        for (int i = 2; i < 5; ++i)
            EXPECT_EQ(actions[i]->isChecked(), actions[i]->text() == QLatin1String(c.checked)) << c.mode;
    }
    std::unique_ptr<QMenu> menu = view->build_dust_preview_menu();
    QSignalSpy requested(view.get(), &ImageViewWithCrop::dust_preview_mode_requested);
    // The view still holds "bogus", so the Accurate entry is already ticked. Choosing it must send
    // a request all the same, which makes three signals from three clicks.
    for (int i = 2; i < 5; ++i) menu->actions()[i]->trigger();
    ASSERT_EQ(requested.size(), 3);
    EXPECT_EQ(requested[0][0].toString(), QStringLiteral("none"));
    EXPECT_EQ(requested[1][0].toString(), QStringLiteral("fast"));
    EXPECT_EQ(requested[2][0].toString(), QStringLiteral("accurate"));
}

// ---- Painting ----------------------------------------------------------------------------------

// 2000 x 1200 fills the 1000 x 600 view at half size; the crop (600, 400, 800, 400) shows at
// (300, 200, 400, 200).
class ImageViewPaint : public ::testing::Test {
protected:
    // The crop is set after the image so that it is clamped against a known size. Setting it also
    // enables it, so each painting test starts with a visible crop and the idle scrim.
    void SetUp() override {
        view = make_view({2000, 1200});
        view->set_crop_rect(600, 400, 800, 400);
    }
    // One channel is enough where red, green and blue are equal, as on the flat photo and under a
    // black shade. It says nothing useful about coloured pixels such as the outline.
    static int grey(QColor c) { return c.red(); }
    // The test framework builds a new fixture for each test, so flags written here do not carry
    // over to the next one.
    std::unique_ptr<ImageViewWithCrop> view;
};

TEST_F(ImageViewPaint, ScrimDimsOnlyThePhotoOutsideTheCropInWork) {
    auto margins = make_view({1600, 1200});  // shown at (100, 0, 800, 600)
    // At half size and with the left margin of 100 the crop shows at (300, 150, 400, 300). That
    // puts (150, 500) on the photo outside it, (500, 350) inside it and (300, 250) on its left
    // edge.
    margins->set_crop_rect(400, 300, 800, 600);
    QImage out = render(*margins);
    EXPECT_EQ(out.pixelColor(50, 500), QColor(0x2a, 0x2a, 0x2a));  // margin keeps its colour
    EXPECT_NEAR(grey(out.pixelColor(150, 500)), 136, 2);         // 200 under the idle scrim (82)
    EXPECT_EQ(out.pixelColor(500, 350), QColor(200, 200, 200));  // inside the crop
    const QColor outline = out.pixelColor(300, 250);              // left edge of the crop
    // Red well above green and green well above blue identifies the warm outline without fixing an
    // exact shade, which blending with the photo would alter.
    EXPECT_GT(outline.red(), outline.green() + 30);
    EXPECT_GT(outline.green(), outline.blue() + 30);

    // FINAL, SCAN and before/after show other images: no crop overlay.
    for (PreviewMode mode : {PreviewMode::FINAL, PreviewMode::SCAN, PreviewMode::BEFORE_AFTER}) {
        margins->set_preview_mode(mode);
        out = render(*margins);
        EXPECT_EQ(out.pixelColor(150, 500), QColor(200, 200, 200)) << preview_mode_name(mode);
        EXPECT_EQ(out.pixelColor(300, 250), QColor(200, 200, 200)) << preview_mode_name(mode);
    }
}

TEST_F(ImageViewPaint, DeskewPreviewTurnsTheCropWindowClockwise) {
    // Turned 10 degrees about its centre, the window's top-left corner rises and moves right:
    // (305, 205) falls outside it and (450, 195) inside.
    struct Case {
        bool grid;
        double delta;
        int at_305_205;
        int at_450_195;
    };
    // Undoing the turn about (500, 300) puts (305, 205) about 208 left of the centre, beyond the
    // half width of 200, and (450, 195) about 95 above it, within the half height of 100. The last
    // case keeps the 10 degrees but hides the grid, and the window must then stay upright.
    for (const Case& c : {Case{false, 0.0, 200, 136}, Case{true, 10.0, 136, 200}, Case{false, 10.0, 200, 136}}) {
        view->show_deskew_grid = c.grid;
        view->deskew_preview_delta = c.delta;
        const QImage out = render(*view);
        EXPECT_NEAR(grey(out.pixelColor(305, 205)), c.at_305_205, 2) << c.grid << " " << c.delta;
        EXPECT_NEAR(grey(out.pixelColor(450, 195)), c.at_450_195, 2) << c.grid << " " << c.delta;
    }
}

TEST_F(ImageViewPaint, HandlesAndDeskewHandleOnlyWhileShown) {
    // The threshold lies above the photo's 200, so a bare or dimmed photo pixel cannot pass for a
    // handle.
    const auto bright = [](QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; };
    QImage out = render(*view);
    EXPECT_FALSE(bright(out.pixelColor(310, 201)));  // top-left bracket
    EXPECT_FALSE(bright(out.pixelColor(498, 184)));  // deskew handle centre

    view->show_handles = true;
    out = render(*view);
    EXPECT_TRUE(bright(out.pixelColor(310, 201)));
    EXPECT_TRUE(bright(out.pixelColor(498, 184)));
    // The connector runs down from the handle to the middle of the crop's top edge.
    EXPECT_GT(out.pixelColor(499, 197).red(), out.pixelColor(499, 197).blue() + 40);

    // With the deskew grid shown the brackets go; the handle stays during a deskew drag.
    view->show_handles = false;
    view->show_deskew_grid = true;
    // The drag flag alone must keep the handle visible here, because show_handles is off.
    // Otherwise it would vanish under the pointer while being dragged.
    view->is_rotating_deskew = true;
    out = render(*view);
    EXPECT_FALSE(bright(out.pixelColor(310, 201)));
    EXPECT_TRUE(bright(out.pixelColor(498, 184)));
}

TEST_F(ImageViewPaint, GuideIsDashedInWorkWithItsLabelDuringTheIntro) {
    // Guide (200, 200, 400, 200) shows at (100, 100, 200, 100); its label sits above its right end.
    view->toggle_crop(false);
    // The guide is newly shown by this call, which starts the introduction and so makes its label
    // visible for the first render.
    view->set_guide_crop_rect(QRect(200, 200, 400, 200));
    const auto warm = [](QColor c) { return c.red() > c.blue() + 20; };
    QImage out = render(*view);
    // A single point could fall in a gap between dashes, so the whole top edge is searched for one
    // warm pixel.
    EXPECT_TRUE(any_pixel(out, QRect(100, 99, 200, 2), warm));
    EXPECT_LT(grey(out.pixelColor(296, 91)), 80);  // label pill

    view->_guide_intro_timer()->stop();
    out = render(*view);
    EXPECT_TRUE(any_pixel(out, QRect(100, 99, 200, 2), warm));
    // With the timer stopped and no pointer over the guide the label goes, and as the crop is off
    // there is no scrim either, so the plain photo shows.
    EXPECT_EQ(grey(out.pixelColor(296, 91)), 200);

    view->set_preview_mode(PreviewMode::FINAL);
    out = render(*view);
    EXPECT_FALSE(any_pixel(out, QRect(100, 99, 200, 3), warm));
}

TEST_F(ImageViewPaint, BadgesAndHints) {
    const QRect mode_area(4, 4, 60, 24);
    // Returns a predicate for any_pixel. The colour is captured by value because the inner lambda
    // outlives this call's argument, and the tolerance of under 12 per channel allows for smoothed
    // glyph edges.
    const auto near = [](QColor want) {
        return [want](QColor c) {
            return std::abs(c.red() - want.red()) < 12 && std::abs(c.green() - want.green()) < 12 &&
                   std::abs(c.blue() - want.blue()) < 12;
        };
    };
    struct Case {
        PreviewMode mode;
        QColor text;
    };
    for (const Case& c : {Case{PreviewMode::WORK, QColor(0xff, 0xa5, 0x00)},
                          Case{PreviewMode::FINAL, QColor(0x90, 0xee, 0x90)},
                          Case{PreviewMode::BEFORE_AFTER, QColor(255, 255, 255)}}) {
        view->set_preview_mode(c.mode);
        EXPECT_TRUE(any_pixel(render(*view), mode_area, near(c.text))) << preview_mode_name(c.mode);
    }
    view->set_preview_mode(PreviewMode::WORK);

    // The dust badge: the "accurate" colour until a mode is set; remembered for hit-testing.
    EXPECT_TRUE(view->dust_badge_rect().isNull());
    view->set_dust_removal_warning(true);
    QImage out = render(*view);
    // The rectangle is recorded while painting, so it is read after the render above and stays
    // null until then.
    const QRect badge = view->dust_badge_rect();
    ASSERT_TRUE(badge.isValid());
    EXPECT_EQ(badge.top(), 4);
    EXPECT_GT(badge.left(), 10);
    EXPECT_TRUE(any_pixel(out, badge, near(QColor(0xff, 0xc1, 0x07))));
    view->set_dust_removal_warning(true, QStringLiteral("fast"));
    EXPECT_TRUE(any_pixel(render(*view), badge, near(QColor(0x28, 0xa7, 0x45))));
    // A tooltip request inside the badge is answered by the view; elsewhere by the label.
    QHelpEvent on_badge(QEvent::ToolTip, badge.center(), view->mapToGlobal(badge.center()));
    EXPECT_TRUE(QCoreApplication::sendEvent(view.get(), &on_badge));
    EXPECT_EQ(QToolTip::text(), view->dust_badge_tooltip());
    QHelpEvent elsewhere(QEvent::ToolTip, QPoint(500, 300), view->mapToGlobal(QPoint(500, 300)));
    QCoreApplication::sendEvent(view.get(), &elsewhere);
    EXPECT_FALSE(elsewhere.isAccepted());  // no tooltip of the label's own
    view->set_dust_removal_warning(false);
    // The picture itself is not needed: painting without the badge is what clears the remembered
    // rectangle, so clicks there no longer count as badge clicks.
    render(*view);
    EXPECT_TRUE(view->dust_badge_rect().isNull());

    // The crop hint stands below the shortcut hint only while no crop is enabled. A crop of the
    // whole image leaves nothing to dim, so the hint's own shade is what shows.
    view->set_crop_rect(0, 0, 2000, 1200);
    QFont hint_font = view->font();
    // The sampled row is derived from this font's height, so the size has to agree with the one
    // the hints are painted in.
    hint_font.setPointSize(10);
    const int line = QFontMetrics(hint_font).height();
    // The row depends on the font, so it is calculated: with a line height of 16 it is 4 + 16 + 8
    // - 1 + 4 + 2 = 33, just inside the second hint. The column is near the right edge, clear of
    // the letters.
    const QPoint in_crop_hint(view->width() - 7, 4 + line + 8 - 1 + 4 + 2);
    EXPECT_EQ(grey(render(*view).pixelColor(in_crop_hint)), 200);
    view->toggle_crop(false);
    // 200 * (1 - 120 / 255) is about 106. The same shade at row 6 shows that the shortcut hint is
    // painted at the top as well.
    EXPECT_NEAR(grey(render(*view).pixelColor(in_crop_hint)), 106, 2);  // 200 under black at 120
    EXPECT_NEAR(grey(render(*view).pixelColor(view->width() - 7, 6)), 106, 2);  // shortcut hint
}

TEST_F(ImageViewPaint, LoadingOverlayShowsTheBarAndPercent) {
    // Centre (500, 300): the bar spans x 400 to 599, y 310 to 317.
    view->toggle_crop(false);
    // The crop is off, so the loading shade is the only one over the photo: 200 * (1 - 160 / 255)
    // is about 75. At 0 percent both sampled points of the bar must show the empty track.
    view->set_loading_state(true, QStringLiteral("Removing dust"), 0);
    QImage out = render(*view);
    EXPECT_NEAR(grey(out.pixelColor(150, 400)), 75, 2);  // 200 under black at 160
    EXPECT_EQ(out.pixelColor(450, 314), QColor(60, 60, 60));
    EXPECT_EQ(out.pixelColor(550, 314), QColor(60, 60, 60));
    // "0%" below the bar.
    EXPECT_TRUE(any_pixel(out, QRect(470, 320, 60, 20), [](QColor c) { return c.red() > 150; }));

    view->set_loading_state(true, QStringLiteral("Removing dust"), 50);
    out = render(*view);
    // Half of the 200 wide bar is filled, columns 400 to 499, so 495 has the fill colour and 505
    // is still track.
    EXPECT_EQ(out.pixelColor(450, 314), QColor(255, 153, 0));
    EXPECT_EQ(out.pixelColor(495, 314), QColor(255, 153, 0));
    EXPECT_EQ(out.pixelColor(505, 314), QColor(60, 60, 60));

    view->set_loading_state(false);
    EXPECT_EQ(render(*view).pixelColor(450, 314), QColor(200, 200, 200));
}

// A guide pasted as the crop lies where the crop does: hovering it shows the crop's readout and
// the guide's label, which must not be drawn over each other.
TEST_F(ImageViewPaint, GuideLabelKeepsOffTheCropReadoutOverTheSameRectangle) {
    // Paints the overlays into a recording device and returns the baselines of the crop's size
    // text and the guide's label. A text that was not painted stays empty, so callers must check
    // before dereferencing.
    const auto baselines = [](ImageViewWithCrop& v) {
        RecordingPaintDevice device(v.width(), v.height());
        {
            // The inner scope ends the painter before the recorded calls are read and before the
            // device it paints on is destroyed.
            QPainter painter(&device);
            v.paint_overlays(painter);
        }
        std::optional<double> readout, guide;
        for (const PaintCall& call : calls_of(device.engine.calls, PaintCall::TEXT)) {
            if (call.text == QStringLiteral("800 \u00d7 400")) readout = call.text_origin.y();
            if (call.text == QStringLiteral("Guide")) guide = call.text_origin.y();
        }
        return std::pair(readout, guide);
    };
    QFont pill_font = view->font();
    pill_font.setPointSize(9);
    pill_font.setBold(true);
    // Two texts whose baselines are at least one line height apart cannot cover each other, so
    // this is the smallest distance accepted below.
    const int line = QFontMetrics(pill_font).height();

    struct Case {
        const char* name;
        QRect crop;  // preview pixels; shown at half size
    };
    // The edge cases take away the room on one side: the second crop shows from row 0 and the
    // third ends at the view's last row, so a label that simply moved further out would leave the
    // view.
    for (const Case& c : {Case{"mid-picture", QRect(600, 400, 800, 400)},
                          Case{"at the top", QRect(600, 0, 800, 400)},
                          Case{"at the bottom", QRect(600, 800, 800, 400)}}) {
        view->set_crop_rect(c.crop.x(), c.crop.y(), c.crop.width(), c.crop.height());
        view->set_guide_crop_rect(c.crop);
        // The centre is in preview pixels and halving it gives the widget row, for example 599 / 2
        // = 299 for the middle case. Column 500 lies in all three crops, so the pointer hovers
        // over the crop and the guide at once.
        view->current_mouse_pos = QPoint(500, c.crop.center().y() / 2);
        const auto [readout, guide] = baselines(*view);
        ASSERT_TRUE(readout && guide) << c.name;
        EXPECT_GE(std::abs(*readout - *guide), line) << c.name;
    }
}

TEST_F(ImageViewPaint, TextShownInsteadOfTheImagePaintsNoOverlay) {
    view->set_guide_crop_rect(QRect(200, 200, 400, 200));
    view->set_loading_state(true, QStringLiteral("Working"), 30);
    view->setText(QStringLiteral("3 images selected"));
    const QImage out = render(*view);
    EXPECT_EQ(out.pixelColor(20, 590), QColor(0x2a, 0x2a, 0x2a));
    // At 30 percent the bar would be filled from column 400 to 459, so this point would be orange
    // if the loading overlay were still painted over the text.
    EXPECT_EQ(out.pixelColor(410, 314), QColor(0x2a, 0x2a, 0x2a));
}

TEST_F(ImageViewPaint, ReadoutAndHintTexts) {
    // The crop is given in preview pixels and no output scale is set, so the readout shows its own
    // size, not the 400 x 200 it takes up on screen.
    const QString size = QStringLiteral("800 \u00d7 400");
#ifdef Q_OS_MACOS
    const QString hover_hint = QStringLiteral("Hold \u21e7: Drag/Modify   \u2318G: Set as Guide   X: Clear");
    const QString shortcut_hint = QStringLiteral("Hold K to reveal shortcuts, \u2318K for shortcuts window");
    const QString crop_hint = QStringLiteral("Crop with \u2318+drag or press C for Auto, ");
    const QString snap_hint = QStringLiteral("Hold \u21e7 to snap to aspect ratio");
#else
    const QString hover_hint = QStringLiteral("Hold Shift: Drag/Modify   Ctrl+G: Set as Guide   X: Clear");
    const QString shortcut_hint = QStringLiteral("Hold K to reveal shortcuts, Ctrl+K for shortcuts window");
    const QString crop_hint = QStringLiteral("Crop with Ctrl+drag or press C for Auto, ");
    const QString snap_hint = QStringLiteral("Hold Shift to snap to aspect ratio");
#endif
    const QString move_hint = QStringLiteral("Arrows to move,  +/- to resize");

    struct Case {
        const char* name;
        // Runs after the crop has been set, so a case describes just what differs from an idle
        // view with an enabled crop.
        std::function<void(ImageViewWithCrop&)> setup;
        std::vector<QString> present;
        std::vector<QString> absent;
    };
    // The recorded texts are searched as one string with nothing between them. An expected value
    // such as the size followed by a hint therefore checks that both are painted and that they
    // follow each other directly.
    const std::vector<Case> cases = {
        {"idle", [](auto&) {}, {QStringLiteral("WORK"), shortcut_hint}, {size, crop_hint}},
        {"hover", [](auto& v) { v.current_mouse_pos = QPoint(500, 300); }, {size + hover_hint}, {move_hint}},
        {"hover with Shift",
         [](auto& v) {
             v.current_mouse_pos = QPoint(500, 300);
             // Holding Shift inside the crop swaps the general hint for the one about moving and
             // resizing, while the size stays.
             v.shift_key_down = true;
         },
         {size + move_hint},
         {hover_hint}},
        {"hover outside", [](auto& v) { v.current_mouse_pos = QPoint(100, 300); }, {}, {size}},
        {"hover with deskew grid",
         [](auto& v) {
             v.current_mouse_pos = QPoint(500, 300);
             v.show_deskew_grid = true;
             // While the deskew grid is shown the pointer readout gives the angle in place of the
             // crop's size.
             v.deskew_angle = 1.5;
         },
         {QStringLiteral("1.5\u00b0")},
         {size}},
        {"resizing snapped",
         [](auto& v) {
             v.is_resizing_crop = true;
             v.current_auto_aspect = QStringLiteral("3:2");
             v.shift_key_down = true;
         },
         {size + QStringLiteral("Aspect 3:2")},
         {}},
        {"resizing unsnapped", [](auto& v) { v.is_resizing_crop = true; }, {size}, {QStringLiteral("Aspect")}},
        {"repositioning",
         [](auto& v) {
             v.is_repositioning_crop = true;
             // The pointer is inside the crop, where the hover hint would normally appear, but a
             // reposition in progress leaves just the size.
             v.current_mouse_pos = QPoint(500, 300);
         },
         {size},
         {hover_hint}},
        {"final", [](auto& v) {
             v.set_preview_mode(PreviewMode::FINAL);
             v.current_mouse_pos = QPoint(500, 300);
         },
         {QStringLiteral("FINAL")}, {size}},
        {"before/after", [](auto& v) { v.set_preview_mode(PreviewMode::BEFORE_AFTER); }, {QStringLiteral("ORIG")},
         {QStringLiteral("BEFORE_AFTER")}},
        {"drawing",
         [](auto& v) {
             v.drawing_crop = true;
             // Dragged up and left: QRect normalises (399, 259)-(300, 200) to (301, 201) 98 x 58.
             v.start_pos = QPoint(399, 259);
             // One widget pixel is two preview pixels at this size, so the normalised 98 x 58
             // reads as 196 x 116.
             v.current_pos = QPoint(300, 200);
         },
         {QStringLiteral("196 \u00d7 116") + snap_hint},
         {}},
        {"drawing small",
         [](auto& v) {
             v.drawing_crop = true;
             v.start_pos = QPoint(300, 200);
             // Both ends belong to the rectangle, so it is 20 wide and 61 high. A height of 58 was
             // enough for the hint in the case before, so it is the narrow width that suppresses
             // it here.
             v.current_pos = QPoint(319, 260);
         },
         {},
         {QStringLiteral("snap")}},
        {"drawing small snapped",
         [](auto& v) {
             v.drawing_crop = true;
             v.start_pos = QPoint(300, 200);
             // Equal start and end points still span one widget pixel, which reads as 2 x 2 and
             // not as an empty size. The aspect text has no minimum size, unlike the snap hint.
             v.current_pos = QPoint(300, 200);
             v.current_auto_aspect = QStringLiteral("none");
             v.shift_key_down = true;
         },
         {QStringLiteral("2 \u00d7 2Aspect none")},
         {}},
        {"no crop", [](auto& v) { v.toggle_crop(false); }, {shortcut_hint + crop_hint}, {}},
        {"dust", [](auto& v) { v.set_dust_removal_warning(true); }, {QStringLiteral("Dust Preview: Accurate (Slow)")},
         {}},
        {"loading", [](auto& v) { v.set_loading_state(true, QStringLiteral("Removing dust")); },
         {QStringLiteral("Removing dust..."), QStringLiteral("0%")}, {}},
    };
    for (const Case& c : cases) {
        // Each case gets its own view, because the flags set by one would otherwise change what
        // the next one paints.
        auto v = make_view({2000, 1200});
        v->set_crop_rect(600, 400, 800, 400);
        c.setup(*v);
        const QString texts = overlay_texts(*v);
        for (const QString& p : c.present) EXPECT_TRUE(texts.contains(p)) << c.name << ": " << texts.toStdString();
        for (const QString& a : c.absent) EXPECT_FALSE(texts.contains(a)) << c.name << ": " << texts.toStdString();
    }
}

}  // namespace
}  // namespace framory
