// MainWindow: the single intake through which every image enters the workspace.
#include "app/main_window.h"

#include "models/image_model.h"

namespace framory {

void MainWindow::on_image_load_with_auto_process(const QString& path) {
    // The model refuses a path already loaded and selects the first image of an empty workspace;
    // its image_loaded makes the filmstrip tile before this returns.
    image_model_->load_image(path.toStdString());
}

}  // namespace framory
