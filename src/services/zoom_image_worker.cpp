/*
 * Turns a file path and an image state into a rendered image and a scale, off the creating thread.
 * The constructor only stores its inputs and registers the signal type; run() loads, renders and
 * then measures against the preview, in that order. A missing source, a throwing render or an
 * unusable preview size each end in the error signal.
 */
#include "services/zoom_image_worker.h"

#include "core/thread_handover.h"
#include "utils/image_utils.h"

#include <fmt/core.h>

#include <QScopeGuard>

#include <stdexcept>
#include <utility>

namespace framory {

double zoom_scale_factor(cv::Size rendered, const std::optional<cv::Size>& preview) {
    if (!preview) return 1.0;
    if (preview->width <= 0 || preview->height <= 0) {
        throw std::invalid_argument(fmt::format("preview size {} x {} has no area", preview->width, preview->height));
    }
    // The two ratios differ slightly when the preview was rounded to whole pixels, so they are
    // averaged: 6000 x 4000 against 1000 x 667 gives 6.0 and 5.997, so 5.9985.
    const double scale_x = static_cast<double>(rendered.width) / preview->width;
    const double scale_y = static_cast<double>(rendered.height) / preview->height;
    return (scale_x + scale_y) / 2.0;
}

ZoomImageWorker::ZoomImageWorker(std::string filepath_, ImageState state_, std::optional<cv::Size> preview_shape_,
                                 ZoomProcessFunc process_func_, bool skip_dust_in_zoom_, QObject* parent)
    : QThread(parent),
      filepath(std::move(filepath_)),
      state(std::move(state_)),
      preview_shape(preview_shape_),
      process_func(std::move(process_func_)),
      skip_dust_in_zoom(skip_dust_in_zoom_) {
    // A queued connection to another thread can only carry a cv::Mat that the meta-type system
    // knows.
    qRegisterMetaType<cv::Mat>("cv::Mat");
}

void ZoomImageWorker::run() {
    // The fields are the creating thread's again once the worker has finished (it reads them
    // after wait()).
    const auto handed_back = qScopeGuard([this] { mark_handed_over(this); });
    const std::optional<ImageBuffer> source = load_image_with_fallback(filepath);
    if (!source) {
        emit error_occurred(QString::fromStdString(fmt::format("Failed to load image from disk: {}", filepath)));
        return;
    }
    const bool dust_was_on = state.dust_removal_enabled;
    try {
        if (skip_dust_in_zoom) state.dust_removal_enabled = false;
        // Caught below, so an empty function is reported like a failed render.
        if (!process_func) throw std::runtime_error("no render given");
        const ImageBuffer rendered = process_func(*source, state);
        // Restored before the signal goes out and before the scale is computed, which can throw.
        state.dust_removal_enabled = dust_was_on;
        const double scale = zoom_scale_factor(rendered.size(), preview_shape);
        emit image_ready(rendered, scale);
    } catch (const std::exception& e) {
        state.dust_removal_enabled = dust_was_on;
        emit error_occurred(QString::fromStdString(fmt::format("Error loading full-res image for zoom: {}", e.what())));
    }
}

}  // namespace framory
