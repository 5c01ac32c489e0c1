// MainWindow: handlers of the adjustment panel.
#include "app/main_window.h"

#include "models/image_model.h"

namespace framory {

void MainWindow::on_negative_toggled(bool enabled) { image_model_->set_negative_enabled(enabled); }

}  // namespace framory
