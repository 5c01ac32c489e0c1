// MainWindow: Preferences (save, a fresh settings record for every holder, and what changed applied
// at once), the camera diagnostics with the camera lent to them, and the two export commands.
#include "app/main_window.h"

#include "config.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "dialogs/preferences.h"
#include "dialogs/tether_diagnostics.h"
#include "hardware/hot_folder.h"
#include "managers/crop_manager.h"
#include "models/image_model.h"
#include "services/export_manager.h"
#include "services/telemetry_service.h"
#include "tether/compat/framory_adapter.h"
#include "ui_widgets/image_operations_panel.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace framory {
namespace {

// Every value of `values` written over `into`, group by group; keys it lacks keep theirs.
void overlay_settings(OrderedJson& into, const OrderedJson& values) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it->is_object() && into.contains(it.key()) && into[it.key()].is_object()) {
            overlay_settings(into[it.key()], *it);
        } else {
            into[it.key()] = *it;
        }
    }
}

}  // namespace

void MainWindow::show_preferences() {
    const std::string previous_awb_method = config->awb_method;
    const std::string previous_backend = configured_tethering_backend(*config);

    PreferencesDialog dialog(config, this, cache_manager);
    connect(&dialog, &PreferencesDialog::tether_diagnostics_requested, this, &MainWindow::run_tether_diagnostics);
    if (prompter().run_dialog(dialog) != QDialog::Accepted) return;

    // The current record with the dialog's values; what the dialog does not show stays as it is.
    OrderedJson document = config->to_config_data();
    overlay_settings(document, dialog.get_settings());
    std::shared_ptr<AppConfig> confirmed;
    std::string error;
    try {
        confirmed = AppConfig::create_from_config_data(document);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (confirmed) {
        std::error_code dir_error;
        std::filesystem::create_directories(std::filesystem::path(config_file_path).parent_path(), dir_error);
        if (!confirmed->save_to_file(config_file_path, &error) && error.empty()) error = "unknown error";
    }
    if (!error.empty()) {
        framory::show_error(this, QStringLiteral("Save Error"),
                            QStringLiteral("Could not save configuration to %1: %2")
                                .arg(QString::fromStdString(config_file_path), QString::fromStdString(error)));
        return;
    }

    config = AppConfig::load_from_file(config_file_path);
    _propagate_config();

    _apply_thumbnail_appearance();

    update_main_view();
    operations_panel->_update_level_visibility();

    image_model_->set_max_dimension(config->working_image_max_dim);

    auto_crop_sensitivity = config->auto_crop_sensitivity;
    auto_crop_shrink_percent = config->auto_crop_shrink_percent;
    operations_panel->set_sensitivity_value(auto_crop_sensitivity);
    operations_panel->set_shrink_value(auto_crop_shrink_percent);

    if (config->awb_method != previous_awb_method) _on_awb_method_selected(config->awb_method);

    // Tethering on, off, or to the other controller.
    const bool was_on = tethering_controller != nullptr;
    const bool on_now = config->tethering_enabled;
    const std::string backend = configured_tethering_backend(*config);
    const bool kind_changed = was_on && backend != previous_backend;
    _update_tethering_ui_visibility();
    if (on_now && (!was_on || kind_changed)) {
        if (kind_changed) {
            main_window_log().info("Switching tethering backend from {} to {}...", previous_backend, backend);
            tethering_controller->shutdown_helper();
            tethering_controller->disconnect(this);
            tethering_controller.reset();
            _cataloging_camera_id.reset();
        }
        _start_tethering_controller();
    } else if (!on_now && was_on) {
        main_window_log().info("Disabling Tethering...");
        tethering_controller->disconnect_camera();
        tethering_controller->disconnect(this);  // nothing of the shut-down reaches the window
        _release_tethering_controller();
    }

    hot_folder_manager->handle_preferences_saved();
}

void MainWindow::_propagate_config() {
    image_model_->set_config(config);
    operations_panel->config = config;
    if (crop_manager) crop_manager->config = config;
    hot_folder_manager->config = config;
    export_manager->set_config(config);
    if (tethering_controller) tethering_controller->set_config(config);
    if (telemetry) telemetry->update_config(config);
}

void MainWindow::run_tether_diagnostics() {
    if (configured_tethering_backend(*config) != "vantrel") {
        framory::show_warning(this, QStringLiteral("Tethering Diagnostics"),
                              QStringLiteral("Diagnostics are available for the Vantrel camera backend. Select "
                                             "Vantrel in Preferences, save, then try again."));
        return;
    }
    CameraHandover handover;
    handover.release = [this] { return _release_tethering_controller(); };
    handover.restore = [this](bool controller_was_running) {
        if (controller_was_running && config->tethering_enabled) _start_tethering_controller();
    };
    run_tether_diagnostics_dialog(config, this, handover);
}

void MainWindow::export_images_dialog() {
    // Images still waiting for their automatic steps, or in the middle of a batch, would be
    // written as they are now, not as the filmstrip shows them once the run is over.
    if (image_model_->batch_running() || !_auto_process_queue.empty()) {
        _report_batch_refused(QStringLiteral("Export"));
        return;
    }
    export_manager->export_images_dialog();
}

void MainWindow::export_training_data() { export_manager->export_training_data(); }

}  // namespace framory
