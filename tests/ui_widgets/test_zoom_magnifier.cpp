#include "ui_widgets/zoom_magnifier.h"

#include "models/image_state.h"
#include "ui_widgets/image_view_test_render.h"
#include "ui_widgets/image_view_with_crop.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QImage>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace framory {
namespace {

const QString PATH_A = QStringLiteral("/scans/a.jpg");
const QString PATH_B = QStringLiteral("/scans/b.jpg");

cv::Mat full_res(int w, int h, cv::Scalar bgr = cv::Scalar(200, 0, 0)) { return cv::Mat(h, w, CV_8UC3, bgr); }

// ---- ZoomMagnifier -----------------------------------------------------------------------------

TEST(ZoomMagnifier, FirstActivationAsksForARenderThatIsThenCachedForItsPath) {
    ZoomMagnifier loupe;
    QSignalSpy requests(&loupe, &ZoomMagnifier::request_full_res_image);
    loupe.set_current_image_path(PATH_A);

    EXPECT_TRUE(loupe.activate(QPoint(10, 20)));
    EXPECT_FALSE(loupe.activate(QPoint(30, 40)));  // already active: ignored
    EXPECT_EQ(loupe.state().position, QPoint(10, 20));
    EXPECT_TRUE(loupe.is_loading());
    EXPECT_EQ(requests.count(), 0);  // asked for a moment later, once
    EXPECT_EQ(loupe._request_timer()->interval(), ZoomMagnifier::REQUEST_DELAY_MS);
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_EQ(requests.count(), 1);

    // Released before the render arrives: it is kept, and the next activation shows it at once.
    loupe.deactivate();
    EXPECT_FALSE(loupe.is_loading());
    loupe.set_full_res_image(full_res(40, 30), 2.5, PATH_A);
    EXPECT_TRUE(loupe.has_valid_cache());
    EXPECT_EQ(loupe.state().preview_to_full_scale, 2.5);
    loupe.zoom_in();
    EXPECT_TRUE(loupe.activate(QPoint(0, 0)));
    EXPECT_EQ(loupe.zoom_level(), 1.0);  // every activation starts at 100 %
    EXPECT_FALSE(loupe.is_loading());
    EXPECT_FALSE(loupe._request_timer()->isActive());
    loupe.deactivate();

    // The cache belongs to one image path and goes with it.
    loupe.set_current_image_path(PATH_B);
    EXPECT_FALSE(loupe.has_valid_cache());
    loupe.set_full_res_image(full_res(40, 30), 1.0, PATH_A);  // a late render of another image
    EXPECT_FALSE(loupe.has_valid_cache());
    loupe.set_full_res_image(full_res(40, 30), 1.0, PATH_B);
    loupe.invalidate_cache();
    EXPECT_FALSE(loupe.has_valid_cache());
}

TEST(ZoomMagnifier, AnswerWithoutARenderEndsLoadingAndTheNextActivationAsksAgain) {
    ZoomMagnifier loupe;
    loupe.set_current_image_path(PATH_A);
    loupe.activate(QPoint());
    loupe.set_full_res_image(std::nullopt, 3.0, PATH_A);
    EXPECT_FALSE(loupe.is_loading());
    EXPECT_FALSE(loupe.has_valid_cache());
    EXPECT_FALSE(loupe.state().cached_image_path);
    loupe.deactivate();
    loupe.activate(QPoint());
    EXPECT_TRUE(loupe.is_loading());
    EXPECT_TRUE(loupe._request_timer()->isActive());
}

TEST(ZoomMagnifier, SpinnerTurnsThirtyDegreesPerTickOnlyWhileLoading) {
    ZoomMagnifier loupe;
    loupe.activate(QPoint());
    ASSERT_NE(loupe._loading_timer(), nullptr);
    EXPECT_EQ(loupe._loading_timer()->interval(), ZoomMagnifier::LOADING_TICK_MS);
    loupe.advance_loading_animation();
    EXPECT_EQ(loupe.state().loading_angle, 30);
    for (int i = 0; i < 11; ++i) loupe.advance_loading_animation();
    EXPECT_EQ(loupe.state().loading_angle, 0);  // a full turn

    loupe.deactivate();
    EXPECT_EQ(loupe._loading_timer(), nullptr);
    loupe.advance_loading_animation();  // a late tick changes nothing
    EXPECT_EQ(loupe.state().loading_angle, 0);
    EXPECT_FALSE(loupe.is_loading());
}

// ---- The view's loupe --------------------------------------------------------------------------

// A view showing a flat preview as large as the widget, so widget and preview pixels coincide.
std::unique_ptr<ImageViewWithCrop> loupe_view(const QImage& preview, QSize widget = {1000, 600}) {
    auto view = std::make_unique<ImageViewWithCrop>();
    view->resize(widget);
    view->set_source_image(preview, PATH_A);
    return view;
}

QImage preview_with_band(int band_left, QSize size = {1000, 600}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(90, 90, 90));
    for (int y = 0; y < size.height(); ++y)
        for (int x = band_left; x < band_left + 10; ++x) image.setPixelColor(x, y, QColor(255, 0, 0));
    return image;
}

using test::overlay_texts;
QImage render(ImageViewWithCrop& view) { return test::render_view(view); }

bool is_red(QColor c) { return c.red() > 240 && c.green() < 15 && c.blue() < 15; }

TEST(ImageViewLoupe, ActivatesOnlyOverAnImageReturnsToWorkAndForwardsTheRenderRequest) {
    ImageViewWithCrop empty;
    empty.resize(1000, 600);
    empty.activate_zoom();
    EXPECT_FALSE(empty.zoom_active());

    auto view = loupe_view(preview_with_band(0));
    QSignalSpy toggles(view.get(), &ImageViewWithCrop::preview_mode_toggled);
    QSignalSpy requests(view.get(), &ImageViewWithCrop::request_zoom_full_res_image);
    view->set_preview_mode(PreviewMode::FINAL);
    view->activate_zoom();
    EXPECT_TRUE(view->zoom_active());
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_EQ(view->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(view->zoom_magnifier()->current_image_path(), PATH_A);
    ASSERT_TRUE(requests.wait(5000));

    view->set_zoom_full_res_image(full_res(2000, 1200), 2.0, PATH_A);
    EXPECT_TRUE(view->zoom_magnifier()->has_valid_cache());
    view->deactivate_zoom();
    EXPECT_FALSE(view->zoom_active());
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);

    // Without the loupe the wheel is not the view's; with it, it steps the magnification.
    EXPECT_FALSE(view->wheel_zoom(120));
    view->activate_zoom();
    EXPECT_TRUE(view->wheel_zoom(120));
    EXPECT_DOUBLE_EQ(view->zoom_magnifier()->zoom_level(), 1.2);
    EXPECT_TRUE(view->wheel_zoom(0));
    EXPECT_DOUBLE_EQ(view->zoom_magnifier()->zoom_level(), 1.2);
    view->deactivate_zoom();

    // Another image drops the render; the same image keeps it.
    view->set_source_image(preview_with_band(0), PATH_A);
    EXPECT_TRUE(view->zoom_magnifier()->has_valid_cache());
    view->set_source_image(preview_with_band(0), PATH_B);
    view->activate_zoom();
    EXPECT_FALSE(view->zoom_magnifier()->has_valid_cache());
    EXPECT_TRUE(view->zoom_magnifier()->is_loading());
}

TEST(ImageViewLoupe, MagnificationStepsAreBoundedAndReadOutInWholePercent) {
    auto view = loupe_view(preview_with_band(0));
    view->activate_zoom();
    view->move_zoom_lens(QPoint(500, 300));
    EXPECT_TRUE(overlay_texts(*view).contains(QStringLiteral("100%")));
    const QStringList in{"120%", "144%", "172%", "207%", "248%", "298%", "358%", "400%", "400%", "400%"};
    for (const QString& expected : in) {
        view->wheel_zoom(120);
        EXPECT_TRUE(overlay_texts(*view).contains(expected)) << expected.toStdString();
    }
    view->deactivate_zoom();
    view->activate_zoom();
    const QStringList out{"83%", "69%", "57%", "50%", "50%"};
    for (const QString& expected : out) {
        view->wheel_zoom(-120);
        EXPECT_TRUE(overlay_texts(*view).contains(expected)) << expected.toStdString();
    }
}

TEST(ImageViewLoupe, SourceWindowIsCutFromTheRenderOrThePreviewAtTheImageBorders) {
    auto view = loupe_view(preview_with_band(0));
    view->activate_zoom();
    struct Case {
        const char* name;
        int zoom_steps;  // positive: in, negative: out
        QPoint pointer;
        bool full_res;
        QRect expected;
    };
    const Case cases[] = {
        // Full-resolution scale 2.5, preview pixel (100, 40): centre (250, 100), row start 0.
        {"render, top edge", 0, {100, 40}, true, {50, 0, 400, 400}},
        {"preview, 100 %", 0, {500, 300}, false, {300, 100, 400, 400}},
        {"preview, 400 %", 8, {500, 300}, false, {450, 250, 100, 100}},
        {"preview, 50 %", -4, {500, 300}, false, {100, 0, 800, 600}},
        {"preview, top-left: shifted, not cut", 0, {0, 0}, false, {0, 0, 400, 400}},
        {"preview, far corner: cut", 0, {999, 599}, false, {799, 399, 201, 201}},
        {"render, far corner", 0, {999, 599}, true, {2297, 1297, 203, 203}},
    };
    for (const Case& c : cases) {
        view->deactivate_zoom();
        if (c.full_res)
            view->set_zoom_full_res_image(full_res(2500, 1500), 2.5, PATH_A);
        else
            view->invalidate_zoom_cache();
        view->activate_zoom();
        for (int i = 0; i < c.zoom_steps; ++i) view->wheel_zoom(120);
        for (int i = 0; i > c.zoom_steps; --i) view->wheel_zoom(-120);
        view->move_zoom_lens(c.pointer);
        EXPECT_EQ(view->zoom_source_window(), c.expected) << c.name;
        EXPECT_EQ(view->zoom_lens_rect(), QRect(c.pointer - QPoint(200, 200), QSize(400, 400))) << c.name;
    }
}

TEST(ImageViewLoupe, LensShowsThePixelsUnderThePointerMagnified) {
    // A red band at preview columns 510 to 519 under a lens centred at (500, 300).
    auto view = loupe_view(preview_with_band(510));
    view->activate_zoom();
    view->move_zoom_lens(QPoint(500, 300));
    view->set_zoom_full_res_image(std::nullopt, 1.0, std::nullopt);  // no render: preview pixels

    QImage out = render(*view);
    EXPECT_TRUE(is_red(out.pixelColor(515, 200)));    // one to one at 100 %
    EXPECT_FALSE(is_red(out.pixelColor(560, 200)));
    EXPECT_EQ(out.pixelColor(400, 100), QColor(Qt::white));  // the frame's top edge
    EXPECT_EQ(out.pixelColor(400, 99), QColor(Qt::white));

    for (int i = 0; i < 8; ++i) view->wheel_zoom(120);  // 400 %: columns 450 to 549, four times
    out = render(*view);
    EXPECT_TRUE(is_red(out.pixelColor(560, 200)));   // 300 + (515 - 450) x 4 = 560
    EXPECT_FALSE(is_red(out.pixelColor(515, 200)));

    // Near the far corner the window is cut on both axes (201 x 201) and scaled up further to
    // fill the lens: the band at preview columns 850 to 859 shows at x 900 to 920.
    view->set_source_image(preview_with_band(850), PATH_A);
    view->move_zoom_lens(QPoint(999, 599));
    view->deactivate_zoom();
    view->activate_zoom();
    view->move_zoom_lens(QPoint(999, 599));
    out = render(*view);
    EXPECT_TRUE(is_red(out.pixelColor(910, 500)));
    EXPECT_FALSE(is_red(out.pixelColor(855, 500)));
}

TEST(ImageViewLoupe, LensPrefersTheRenderOfTheShownImageAndSpinsUntilAnAnswer) {
    auto view = loupe_view(preview_with_band(0));
    view->activate_zoom();
    view->move_zoom_lens(QPoint(500, 300));
    const QPoint spoke(516, 300);  // on the first spoke, pointing right
    const QPoint inside(600, 380);

    QImage out = render(*view);
    EXPECT_EQ(out.pixelColor(spoke), QColor(Qt::white));
    EXPECT_EQ(out.pixelColor(inside), QColor(90, 90, 90));

    // A render of another image is dropped: not shown, and the spinner waits on for its own.
    view->set_zoom_full_res_image(full_res(2000, 1200), 2.0, PATH_B);
    out = render(*view);
    EXPECT_EQ(out.pixelColor(spoke), QColor(Qt::white));
    EXPECT_EQ(out.pixelColor(inside), QColor(90, 90, 90));
    EXPECT_FALSE(view->zoom_magnifier()->state().full_res_image);

    // Blue-green-red (200, 0, 0) of the render is blue on screen.
    view->set_zoom_full_res_image(full_res(2000, 1200), 2.0, PATH_A);
    out = render(*view);
    EXPECT_EQ(out.pixelColor(inside), QColor(0, 0, 200));
}

TEST(ImageViewLoupe, ImageChangedWhileZIsHeldShowsOnlyRendersOfTheNewImage) {
    auto view = loupe_view(preview_with_band(0));
    const ZoomMagnifier& loupe = *view->zoom_magnifier();
    QSignalSpy requests(view.get(), &ImageViewWithCrop::request_zoom_full_res_image);
    view->activate_zoom();
    view->move_zoom_lens(QPoint(500, 300));
    ASSERT_TRUE(requests.wait(5000));  // the render of A is on its way
    const QPoint inside(600, 380);

    // The selection moves on while Z stays held; A's render arrives late.
    QImage green(1000, 600, QImage::Format_RGB32);
    green.fill(QColor(30, 140, 30));
    view->set_source_image(green, PATH_B);
    EXPECT_EQ(loupe.current_image_path(), PATH_B);
    view->set_zoom_full_res_image(full_res(2000, 1200), 2.0, PATH_A);
    EXPECT_EQ(render(*view).pixelColor(inside), QColor(30, 140, 30));
    EXPECT_TRUE(loupe.is_loading());

    // The lens asks for the new image's render and shows it when it comes.
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_EQ(requests.count(), 2);
    view->set_zoom_full_res_image(full_res(2000, 1200, cv::Scalar(0, 0, 200)), 2.0, PATH_B);
    EXPECT_EQ(render(*view).pixelColor(inside), QColor(200, 0, 0));
    EXPECT_FALSE(loupe.is_loading());

    // Back on A, still held: B's render is gone with its image.
    view->set_source_image(preview_with_band(0), PATH_A);
    EXPECT_EQ(render(*view).pixelColor(inside), QColor(90, 90, 90));
    view->deactivate_zoom();
}

TEST(ImageViewLoupe, NoLensOverTheMarginBesideTheImage) {
    QImage square(600, 600, QImage::Format_RGB32);
    square.fill(QColor(90, 90, 90));
    auto view = loupe_view(square);  // shown at (200, 0, 600, 600)
    view->activate_zoom();
    view->move_zoom_lens(QPoint(100, 300));
    EXPECT_FALSE(view->zoom_lens_rect().isValid());
    const QImage out = render(*view);
    EXPECT_EQ(out.pixelColor(250, 300), QColor(90, 90, 90));  // where the lens would cover the image
    EXPECT_EQ(out.pixelColor(100, 100), QColor(0x2a, 0x2a, 0x2a));
}

}  // namespace
}  // namespace framory
