// MainWindow: the tethering controller.
#include "app/main_window.h"

#include "config.h"
#include "core/logging_config.h"
#include "hardware/tethering.h"
#include "tether/compat/framory_adapter.h"

#include <QLineEdit>

namespace framory {

std::unique_ptr<tether::TetheringControllerBase> MainWindow::create_tethering_controller() {
    if (config->tethering_backend == "gphoto2") {
        if (current_platform() == Platform::MacOS) return std::make_unique<GPhotoController>(config);
        main_window_log().warning("gphoto2 is macOS-only; using Vantrel instead");
    }
    return std::make_unique<tether::TetheringController>(config);
}

void MainWindow::on_tethering_batch_name_changed() {
    if (tethering_controller && tethering_batch_name) tethering_controller->set_batch_name(tethering_batch_name->text());
}

}  // namespace framory
