// MainWindow: the images the view's tools sample and magnify beyond the shown preview.
#include "app/main_window.h"

#include "core/logging_config.h"
#include "models/image_model.h"
#include "ui_widgets/image_view_with_crop.h"

namespace framory {

void MainWindow::load_original_image_data_for_eyedropper() {
    ImageModel& model = *image_model_;
    if (!model.current_image) {
        main_window_log().debug("No current image to load data for eyedropper");
        return;
    }
    const std::string path = *model.current_image;
    const auto state = model.state(path);
    if (!state) {
        main_window_log().debug("Image {} not found in model", path);
        return;
    }
    // The film base is picked on the bare scan; a grey point before white balance, which for a
    // negative is its inverted scan ahead of the level stretch.
    bool negative = false;
    {
        const auto lock = model.lock_states();
        negative = state->negative_enabled;
    }
    PipelineStage stage = negative ? PipelineStage::NEGATIVE : PipelineStage::PRE_WB;
    if (image_view->picker_mode() == PickerMode::FILM_BASE) stage = PipelineStage::GEOMETRIC;
    const auto image = model.get_image_at_stage(path, stage);
    image_view->set_original_image_data(image ? std::optional<cv::Mat>(*image) : std::nullopt);
}

}  // namespace framory
