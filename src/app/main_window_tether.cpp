// MainWindow: the tethering controller.
#include "app/main_window.h"

#include "config.h"
#include "core/logging_config.h"
#include "tether/compat/framory_adapter.h"

#include <QLineEdit>

namespace framory {

std::unique_ptr<tether::TetheringControllerBase> MainWindow::create_tethering_controller() {
    if (config->tethering_backend == "gphoto2") {
        main_window_log().warning("The gphoto2 tethering controller is not available; tethering is off");
        return nullptr;
    }
    return std::make_unique<tether::TetheringController>(*config);
}

void MainWindow::on_tethering_batch_name_changed() {
    if (tethering_controller && tethering_batch_name) tethering_controller->set_batch_name(tethering_batch_name->text());
}

}  // namespace framory
