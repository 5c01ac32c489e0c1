// MainWindow: the update check.
#include "app/main_window.h"

namespace framory {

// The automatic check at start-up; no check is made yet.
void MainWindow::trigger_automatic_update_check() {}

}  // namespace framory
