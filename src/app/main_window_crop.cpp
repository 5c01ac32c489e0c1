// MainWindow: crop and guide-crop handlers.
#include "app/main_window.h"

#include "core/gui/message_box.h"
#include "models/image_model.h"

namespace framory {

void MainWindow::on_auto_detect_crop_requested(bool /*diagnostic*/) {
    // Without the crop manager (guide placement, tuning dialogs) the model's own detection runs.
    const std::vector<std::string> paths = image_model_->selection_in_order();
    if (paths.empty()) {
        framory::show_info(this, QStringLiteral("Auto Detect Crop"),
                           QStringLiteral("Please select at least one image first."));
        return;
    }
    image_model_->batch_auto_detect_crop(paths, auto_crop_sensitivity, auto_crop_shrink_percent);
}

void MainWindow::_update_guide_crop_overlay() {}

}  // namespace framory
