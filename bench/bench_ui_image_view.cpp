// The image view's two costs: one repaint of a busy canvas (every hover move and gesture step
// repaints), and taking a new preview (the fitted pixmap is rebuilt once per image or resize).
#include "ui_widgets/image_view_with_crop.h"

#include <opencv2/core.hpp>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdlib>
#include <memory>

namespace {

using framory::ImageViewWithCrop;

// Qt holds on to argc and argv for as long as the application lives, so they are static like the
// application itself. The platform is set before QApplication is constructed, because it is read
// there; a value already in the environment is kept, otherwise the benchmark runs without a
// display.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_ui_image_view";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}

QImage preview(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor(40, 90, 140));
    gradient.setColorAt(1, QColor(220, 180, 120));
    painter.fillRect(image.rect(), gradient);
    return image;
}

// Turns on the handles, a guide rectangle, a pointer position and the dust warning together, so
// that one repaint has many overlays to draw. application() comes first because no QWidget may be
// created before a QApplication exists.
std::unique_ptr<ImageViewWithCrop> busy_view() {
    application();
    auto view = std::make_unique<ImageViewWithCrop>();
    view->resize(1400, 900);
    view->set_source_image(preview(2000, 1333), QStringLiteral("/bench.jpg"));
    view->set_crop_rect(300, 200, 1400, 900);
    view->show_handles = true;
    view->current_mouse_pos = QPoint(700, 450);
    view->set_guide_crop_rect(QRect(250, 150, 1400, 900), true, 1.0);
    view->set_dust_removal_warning(true);
    return view;
}

void BM_RepaintBusyCanvas(benchmark::State& state) {
    auto view = busy_view();
    // Has the view's size and is reused, so allocating it is not timed.
    QImage target(view->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_RepaintBusyCanvas)->Unit(benchmark::kMillisecond);

void BM_SetSourceImage(benchmark::State& state) {
    auto view = busy_view();
    // Built outside the loop so that drawing the gradient is not timed; each iteration hands over
    // the same pixels and path.
    const QImage image = preview(2000, 1333);
    for (auto _ : state) view->set_source_image(image, QStringLiteral("/bench.jpg"));
}
BENCHMARK(BM_SetSourceImage)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_PaintOverlaysOnly(benchmark::State& state) {
    auto view = busy_view();
    QImage target(view->size(), QImage::Format_RGB32);
    // Filled once: each iteration draws its overlays over those of the one before.
    target.fill(Qt::gray);
    for (auto _ : state) {
        QPainter painter(&target);
        view->paint_overlays(painter);
    }
}
BENCHMARK(BM_PaintOverlaysOnly)->Unit(benchmark::kMillisecond);
}  // namespace

// Every pointer move repaints the loupe: at 50 % the lens cuts and scales the largest window
// (800 x 800 pixels) out of a camera-sized render.
namespace {
void BM_RepaintLoupeOverFullResolution(benchmark::State& state) {
    auto view = busy_view();
    view->activate_zoom();
    view->set_zoom_full_res_image(cv::Mat(4000, 6000, CV_8UC3, cv::Scalar(60, 120, 180)), 3.0,
                                  QStringLiteral("/bench.jpg"));
    // In Qt's units -120 is one wheel notch. The zoom is set before the loop, which then times
    // just the lens move and the paint.
    for (int i = 0; i < 4; ++i) view->wheel_zoom(-120);
    QImage target(view->size(), QImage::Format_RGB32);
    int step = 0;
    for (auto _ : state) {
        // x runs from 500 to 699 and then jumps back, so the lens moves on each iteration.
        view->move_zoom_lens(QPoint(500 + step % 200, 450));
        ++step;
        QPainter painter(&target);
        view->paint_overlays(painter);
    }
}
BENCHMARK(BM_RepaintLoupeOverFullResolution)->Unit(benchmark::kMillisecond);
}  // namespace
