// Rendering an image view off screen for tests: the whole widget as pixels, or the texts its
// overlays draw.
#pragma once

#include "support/recording_paint_device.h"
#include "ui_widgets/image_view_with_crop.h"

#include <QImage>
#include <QPainter>
#include <QString>

namespace framory::test {

// The widget as painted, over magenta so that unpainted pixels stand out.
inline QImage render_view(ImageViewWithCrop& view) {
    QImage out(view.size(), QImage::Format_RGB32);
    out.fill(Qt::magenta);
    view.render(&out);
    return out;
}

// Every text the overlays draw, run together in drawing order.
inline QString overlay_texts(ImageViewWithCrop& view) {
    RecordingPaintDevice device(view.width(), view.height());
    {
        QPainter painter(&device);
        view.paint_overlays(painter);
    }
    QString all;
    for (const PaintCall& call : calls_of(device.engine.calls, PaintCall::TEXT)) all += call.text;
    return all;
}

}  // namespace framory::test
