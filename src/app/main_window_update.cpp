// MainWindow: the update check, at most one at a time on its own worker thread: automatic once at
// start (quiet unless it finds a release not acknowledged yet) and manual from the Help menu
// (always answers). The worker has no Qt parent and deletes itself when it ends; the close asks it
// to stop and never destroys it while it runs.
#include "app/main_window.h"

#include "config.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "dialogs/update_dialog.h"
#include "services/update_checker.h"
#include "ui_widgets/status_message_label.h"
#include "version.h"

namespace framory {

void MainWindow::trigger_automatic_update_check() {
    main_window_log().debug("Triggering automatic update check");
    _start_update_check_thread(false);
}

void MainWindow::trigger_manual_update_check() {
    main_window_log().debug("Triggering manual update check");
    // The pointer is the busy flag. It is cleared when the thread has finished, not when the
    // result arrives, so a click in between still gets this message.
    if (update_checker_thread) {
        framory::show_info(this, QStringLiteral("Update Check"), QStringLiteral("Update check is already in progress."));
        return;
    }
    _start_update_check_thread(true);
}

void MainWindow::_start_update_check_thread(bool manual) {
    // The automatic trigger relies on this guard, having none of its own. It is silent towards the
    // user and leaves the running check as it is.
    if (update_checker_thread) {
        if (manual) {
            main_window_log().debug("Update check already running (started manually)");
        } else {
            main_window_log().debug("Automatic update check already running");
        }
        return;
    }
    status_label->setText(QStringLiteral("Checking for updates..."));
    // Set only once the guard has passed, so a refused start cannot change how the running check
    // reports its result.
    _is_manual_update_check = manual;

    std::optional<QString> acknowledged;
    // Stays empty when the settings hold null, which tells the worker that no release has been
    // acknowledged.
    if (config->acknowledged_update_version) acknowledged = QString::fromStdString(*config->acknowledged_update_version);
    auto* worker = new UpdateWorker(QString::fromStdString(get_version()), acknowledged);
    worker->setObjectName(QStringLiteral("update_check"));
    adopt_worker_thread(worker);
    // The connections are made before start(), so a worker that ends quickly cannot emit a result
    // nobody receives. The signals come from the worker's thread, so Qt queues them and the
    // handlers run on the window's thread.
    connect(worker, &UpdateWorker::update_available, this, &MainWindow::_handle_update_available);
    connect(worker, &UpdateWorker::no_update_found, this, &MainWindow::_handle_no_update_found);
    connect(worker, &UpdateWorker::error_occurred, this, &MainWindow::_handle_update_error);
    connect(worker, &QThread::finished, this, &MainWindow::_on_update_thread_finished);
    update_checker_thread = worker;
    worker->start();
}

void MainWindow::_handle_update_available(const UpdateInfo& info, bool is_new) {
    // A result that arrives after the close has begun is dropped.
    if (closed_) return;
    main_window_log().debug("Update available: {} (new and not acknowledged: {}, manual check: {})", info.version,
                            is_new, _is_manual_update_check);
    // A manual check opens the dialog even for an acknowledged release. An automatic check with
    // is_new false skips it and only sets the status text below.
    if (_is_manual_update_check || is_new) {
        UpdateDialog dialog(QString::fromStdString(get_version()), info, config, this);
        // Only Accepted writes the settings file here; every other way out of the dialog leaves it
        // unwritten.
        if (prompter().run_dialog(dialog) == QDialog::Accepted) {
            config->save_to_file(config_file_path);
            main_window_log().debug("Skipped version {} saved to config", info.version);
        } else {
            main_window_log().debug("Update dialog dismissed with Remind Me Later");
        }
    }
    // Reached with or without the dialog, and after it has closed, so the status line names the
    // release even when the user puts it off.
    status_label->setText(QStringLiteral("Update to v%1 available.").arg(QString::fromStdString(info.version)));
}

void MainWindow::_handle_no_update_found() {
    if (closed_) return;
    main_window_log().debug("No update found");
    status_label->setText(QStringLiteral("Application is up to date."));
    if (_is_manual_update_check) {
        framory::show_success(this, QStringLiteral("Update Check"), QStringLiteral("You are running the latest version."));
    }
}

void MainWindow::_handle_update_error(const QString& error) {
    if (closed_) return;
    const bool manual = _is_manual_update_check;
    main_window_log().warning("Error checking for updates: {}. Manual check: {}", error.toStdString(),
                              manual ? "True" : "False");
    // A failed manual check is a WARNING and also opens a dialog; a failed automatic one is
    // NEUTRAL and shows no dialog.
    set_status_message(QStringLiteral("Error checking for updates."),
                       manual ? ActivityPriority::WARNING : ActivityPriority::NEUTRAL, manual);
    if (manual) {
        framory::show_network_error(this, QStringLiteral("Update Check Error"),
                                    QStringLiteral("Could not check for updates:\n") + error);
    }
}

void MainWindow::_on_update_thread_finished() {
    // From here on both triggers can start a new check. The worker is not deleted here, since it
    // sees to that itself.
    update_checker_thread = nullptr;
    main_window_log().debug("Update check thread finished");
}

}  // namespace framory
