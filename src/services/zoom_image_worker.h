// The full-resolution render behind the hold-to-zoom loupe: one thread per request loads the
// image's source file, renders it through the model's core render (every stage but the final
// crop) with a cloned state, and reports the render with the ratio between it and the preview
// the view shows. It cannot be stopped early; whoever starts it decides what to do with a
// result that arrives late.
#pragma once

#include "models/image_state.h"

#include <QThread>
#include <QString>
#include <opencv2/core/types.hpp>

#include <functional>
#include <optional>
#include <string>

namespace framory {

// The render to apply: an image and a state in, the image rendered through every stage but the
// final crop out (ImageModel::_process_image_core).
using ZoomProcessFunc = std::function<ImageBuffer(const ImageBuffer&, const ImageState&)>;

// The mean of rendered width / preview width and rendered height / preview height; 1.0 without a
// preview. Throws std::invalid_argument for a preview without area.
double zoom_scale_factor(cv::Size rendered, const std::optional<cv::Size>& preview);

class ZoomImageWorker : public QThread {
    Q_OBJECT

public:
    // state: a clone without caches, the worker's own. preview_shape: the size of the preview the
    // view shows, or none. skip_dust_in_zoom: leave dust removal out of this render.
    ZoomImageWorker(std::string filepath, ImageState state, std::optional<cv::Size> preview_shape,
                    ZoomProcessFunc process_func, bool skip_dust_in_zoom = false, QObject* parent = nullptr);

    const std::string filepath;
    ImageState state;
    const std::optional<cv::Size> preview_shape;
    const ZoomProcessFunc process_func;
    const bool skip_dust_in_zoom;

signals:
    // The rendered full-resolution image (the receiver's afterwards) and the preview-to-full scale.
    void image_ready(const cv::Mat& image, double scale);
    void error_occurred(const QString& message);

protected:
    // Emits exactly one of the two signals.
    void run() override;
};

}  // namespace framory
