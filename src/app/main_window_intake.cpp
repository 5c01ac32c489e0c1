// MainWindow: the single intake through which every image enters the workspace, and clearing
// the workspace.
#include "app/main_window.h"

#include "core/gui/message_box.h"
#include "core/logging_config.h"
#include "models/image_model.h"
#include "services/cache_manager.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/status_message_label.h"

#include <filesystem>
#include <system_error>

namespace framory {

void MainWindow::on_image_load_with_auto_process(const QString& path) {
    // The model refuses a path already loaded and selects the first image of an empty workspace;
    // its image_loaded makes the filmstrip tile before this returns.
    image_model_->load_image(path.toStdString());
}

void MainWindow::clear_workspace() {
    const QString title = QStringLiteral("Clear Workspace");
    if (image_model_->images().empty()) {
        framory::show_info(this, title, QStringLiteral("Workspace is already empty."));
        return;
    }
    const auto answer = framory::show_question(
        this, title,
        QStringLiteral("Are you sure you want to clear all loaded images from the workspace?\n\n"
                       "This action cannot be undone."));
    if (answer != QMessageBox::Yes) return;

    clear_thumbnails();
    image_model_->clear();
    status_label->setText(QStringLiteral("Workspace cleared"));
    image_view->hide();
    quickstart_view->show();
    update_main_view();
    if (cache_manager) cache_manager->clear_all();
    _exif_cache.clear();
    std::error_code error;
    const auto session = std::filesystem::path(get_config_directory()) / std::string(SESSION_FILE_NAME);
    if (std::filesystem::exists(session, error)) {
        std::filesystem::remove(session, error);
        if (error) main_window_log().warning("Error removing session file: {}", error.message());
    }
}

}  // namespace framory
