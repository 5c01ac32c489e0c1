// MainWindow: crop and guide-crop handlers.
#include "app/main_window.h"

namespace framory {

void MainWindow::_update_guide_crop_overlay() {}

}  // namespace framory
