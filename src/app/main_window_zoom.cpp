// MainWindow: the pixels the view's tools need beyond the preview it shows. The picker samples
// an earlier stage of the render pipeline; the hold-Z loupe magnifies a full-resolution render,
// made on a worker thread per request. Only the newest request's answer reaches the view, and
// only while its image is still the current one.
#include "app/main_window.h"

#include "core/logging_config.h"
#include "models/image_model.h"
#include "services/zoom_image_worker.h"
#include "ui_widgets/eyedropper_tool.h"
#include "ui_widgets/image_view_with_crop.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace framory {
namespace {

// How long a new request waits for the render it supersedes (which cannot stop early) before
// leaving it to finish in the background.
constexpr int SUPERSEDED_ZOOM_WAIT_MS = 2000;
constexpr int SUPERSEDED_ZOOM_EXTRA_WAIT_MS = 500;

}  // namespace

bool MainWindow::_show_anew_if_source_replaced() {
    const std::optional<std::string> current = image_model_->current_image;
    if (!current || !image_model_->reload_if_source_changed(*current)) return false;
    update_main_view();
    return true;
}

void MainWindow::load_original_image_data_for_eyedropper() {
    ImageModel& model = *image_model_;
    if (!model.current_image) {
        main_window_log().debug("No current image to load data for eyedropper");
        return;
    }
    // A pick must sample the picture the user sees: showing the new one anew hands the picker
    // its pixels (the view's refresh asks for them again while a picker is armed).
    if (_show_anew_if_source_replaced()) return;
    const std::string path = *model.current_image;
    const auto state = model.state(path);
    if (!state) {
        main_window_log().debug("Image {} not found in model", path);
        return;
    }
    // The film base is read on the plain scan; a grey point where it is applied: on the bare
    // inverted scan for a negative (ahead of the level stretch), before white balance otherwise.
    PipelineStage stage = PipelineStage::PRE_WB;
    if (image_view->picker_mode() == PickerMode::FILM_BASE) {
        stage = PipelineStage::GEOMETRIC;
    } else {
        const auto lock = model.lock_states();
        if (state->negative_enabled) stage = PipelineStage::NEGATIVE;
    }
    image_view->set_original_image_data(model.get_image_at_stage(path, stage));
}

void MainWindow::load_full_res_image_for_zoom() {
    ImageModel& model = *image_model_;
    const int request = ++_zoom_request_id;
    // The render and the scale that places it under the lens must belong to the picture shown.
    if (_show_anew_if_source_replaced() && request != _zoom_request_id) return;  // superseded meanwhile
    const auto state = model.current_image ? model.state(*model.current_image) : nullptr;
    if (!state) {
        main_window_log().debug("No current image for the full-resolution zoom");
        _zoom_request_path.reset();
        image_view->set_zoom_full_res_image(std::nullopt);
        return;
    }
    const std::string path = *model.current_image;

    if (zoom_image_worker && zoom_image_worker->isRunning()) {
        zoom_image_worker->requestInterruption();
        if (!zoom_image_worker->wait(QDeadlineTimer(SUPERSEDED_ZOOM_WAIT_MS))) {
            main_window_log().warning("Previous zoom render still running; waiting {} ms more",
                                      SUPERSEDED_ZOOM_EXTRA_WAIT_MS);
            if (!zoom_image_worker->wait(QDeadlineTimer(SUPERSEDED_ZOOM_EXTRA_WAIT_MS))) {
                main_window_log().warning("Leaving the previous zoom render to finish; its result is discarded");
            }
        }
    }

    ImageState snapshot;
    std::optional<cv::Size> preview_shape;
    bool skip_dust = false;
    const std::string dust_mode = model.dust_removal_display_mode();
    {
        const auto lock = model.lock_states();
        snapshot = state->clone(false);
        if (!state->working_image_cache.empty()) preview_shape = state->working_image_cache.size();
        skip_dust = state->dust_removal_enabled && (dust_mode == "fast" || dust_mode == "none");
    }

    auto* worker = new ZoomImageWorker(path, std::move(snapshot), preview_shape, model.core_render(), skip_dust);
    worker->setObjectName(QStringLiteral("zoom render"));
    adopt_worker_thread(worker);
    connect(worker, &ZoomImageWorker::image_ready, this, [this, request](const cv::Mat& image, double scale) {
        if (request != _zoom_request_id) {
            main_window_log().debug("Dropping a superseded full-resolution render");
            return;
        }
        _on_zoom_image_ready(image, scale);
    });
    connect(worker, &ZoomImageWorker::error_occurred, this, [this, request](const QString& message) {
        if (request != _zoom_request_id) {
            main_window_log().error("{}", message.toStdString());
            return;
        }
        _on_zoom_image_error(message);
    });
    std::erase_if(_zoom_workers, [](const QPointer<ZoomImageWorker>& w) { return w.isNull(); });
    _zoom_workers.emplace_back(worker);
    zoom_image_worker = worker;
    _zoom_request_path = path;
    worker->start();
}

void MainWindow::_on_zoom_image_ready(const cv::Mat& image, double scale) {
    if (!_zoom_request_path || _zoom_request_path != image_model_->current_image) {
        main_window_log().debug("Dropping the full-resolution render of {}: no longer the current image",
                                _zoom_request_path.value_or("no image"));
        return;
    }
    main_window_log().debug("Full-resolution zoom image {}x{}, scale {:.2f}", image.cols, image.rows, scale);
    image_view->set_zoom_full_res_image(image, scale, QString::fromStdString(*_zoom_request_path));
}

void MainWindow::_on_zoom_image_error(const QString& message) {
    main_window_log().error("{}", message.toStdString());
    // A failure for an image no longer shown says nothing about the loupe of the current one.
    if (_zoom_request_path != image_model_->current_image) return;
    image_view->set_zoom_full_res_image(std::nullopt);
}

}  // namespace framory
