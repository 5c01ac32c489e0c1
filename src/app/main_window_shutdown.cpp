// MainWindow: the ordered close. Nothing is asked and the close is never refused: workers are
// stopped or given a bounded wait, the settings and the session are saved, the services close.
#include "app/main_window.h"

#include "config.h"
#include "managers/crop_manager.h"
#include "core/logging_config.h"
#include "models/image_model.h"
#include "services/cache_manager.h"
#include "services/session_manager.h"
#include "services/telemetry_service.h"
#include "services/update_checker.h"
#include "services/zoom_image_worker.h"
#include "tether/compat/framory_adapter.h"
#include "ui_widgets/collapsible_section.h"
#include "ui_widgets/image_loader_thread.h"
#include "utils/face_orientation.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QToolBar>

namespace framory {
namespace {

// Bounded waits of the close, in milliseconds.
constexpr int THREAD_STOP_WAIT_MS = 500;
constexpr int THREAD_STOP_EXTRA_WAIT_MS = 200;
constexpr int THUMBNAIL_WORKER_WAIT_MS = 500;
constexpr int PRELOAD_POOL_WAIT_MS = 500;
constexpr double ANALYTICS_FLUSH_TIMEOUT_S = 1.0;

}  // namespace

bool MainWindow::workers_left_running() const { return workers_left_running_ || analytics_threads_running() > 0; }

void MainWindow::adopt_worker_thread(QThread* thread) {
    thread->setParent(nullptr);
    // Queued to the thread object's own thread, so it is deleted where it lives, after run().
    connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::UniqueConnection);
}

bool MainWindow::stop_worker_thread(QThread* thread, int first_ms, int second_ms) {
    thread->requestInterruption();
    if (thread->wait(QDeadlineTimer(first_ms)) || thread->wait(QDeadlineTimer(second_ms))) return true;
    // Left to end with the process; it must never be destroyed while it runs.
    adopt_worker_thread(thread);
    workers_left_running_ = true;
    main_window_log().warning("Worker thread {} still running at shut-down; leaving it to finish",
                  thread->objectName().toStdString());
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    closed_ = true;
    if (_session_autosave_timer) _session_autosave_timer->stop();
    main_window_log().warning("Framory Studio shutting down");

    for (const QPointer<ImageLoaderThread>& scan : _folder_scans) {
        if (!scan || !scan->isRunning()) continue;
        main_window_log().debug("Stopping image loader thread...");
        scan->cancel();
        stop_worker_thread(scan, THREAD_STOP_WAIT_MS, THREAD_STOP_EXTRA_WAIT_MS);
    }
    // The newest render and any superseded one still finishing.
    for (const QPointer<ZoomImageWorker>& zoom : _zoom_workers) {
        if (!zoom || !zoom->isRunning()) continue;
        main_window_log().debug("Stopping zoom image worker...");
        stop_worker_thread(zoom, THREAD_STOP_WAIT_MS, THREAD_STOP_EXTRA_WAIT_MS);
    }
    if (update_checker_thread && update_checker_thread->isRunning()) {
        main_window_log().debug("Stopping update checker thread...");
        stop_worker_thread(update_checker_thread, THREAD_STOP_WAIT_MS, THREAD_STOP_EXTRA_WAIT_MS);
    }

    image_model_->stop_worker();
    if (!image_model_->wait_for_worker(THUMBNAIL_WORKER_WAIT_MS)) {
        main_window_log().warning("Thumbnail worker thread did not exit within timeout");
        workers_left_running_ = true;
    }
    main_window_log().debug("Waiting for preload pool to finish...");
    if (!image_model_->wait_for_preloads(PRELOAD_POOL_WAIT_MS)) workers_left_running_ = true;

    if (tethering_controller) {
        main_window_log().debug("Stopping tethering controller...");
        tethering_controller->shutdown_helper();
    }

    config->window_size = {width(), height()};
    config->toolbar_area = toolBarArea(toolbar) == Qt::TopToolBarArea ? "top" : "bottom";
    config->histogram_expanded = histogram_section->is_expanded();
    config->metadata_expanded = metadata_section->is_expanded();
    config->save_to_file(config_file_path);
    // Before the restore (a quit during the start-up) the window holds none of the saved
    // workspace: writing it would replace that workspace with an empty one.
    if (session_restored_ || !SessionManager::session_file_exists(get_config_directory())) {
        save_session();
    } else {
        main_window_log().warning("Closing before the session was restored; the saved session is kept");
    }

    if (crop_manager) crop_manager->cleanup();
    if (cache_manager) {
        main_window_log().debug("Closing cache manager...");
        cache_manager->close();
    }
    if (_face_detector) {
        _face_detector->close();
        _face_detector.reset();
    }
    if (telemetry) {
        telemetry->track_session_end(config->export_count);
        telemetry->shutdown(ANALYTICS_FLUSH_TIMEOUT_S);
    }

    main_window_log().info("Configuration saved to {}", config_file_path);
    main_window_log().info("Accepting close event");
    event->accept();
}

}  // namespace framory
