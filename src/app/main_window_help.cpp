// MainWindow: Help commands.
#include "app/main_window.h"

#include "config.h"
#include "dialogs/whats_new_dialog.h"

namespace framory {

void MainWindow::show_whats_new(bool automatic) {
    framory::show_whats_new(this, *config, config_file_path, automatic);
}

}  // namespace framory
