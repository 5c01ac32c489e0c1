// MainWindow: the film base of negatives, as auto-processing detects it, and the adjustment
// panel's film-base row.
#include "app/main_window.h"

#include "core/logging_config.h"
#include "models/image_model.h"
#include "models/image_processor.h"
#include "ui_widgets/image_operations_panel.h"
#include "utils/film_base.h"

namespace framory {

bool MainWindow::_detect_film_base_for(const std::string& path) {
    ImageModel& model = *image_model_;
    const auto state = model.state(path);
    if (!state) return false;
    {
        const auto lock = model.lock_states();
        if (!state->negative_enabled) return false;
    }
    const auto scan = model.get_image_at_stage(path, PipelineStage::GEOMETRIC);
    if (!scan || scan->empty()) return false;
    std::optional<cv::Rect> search_region;
    std::optional<cv::Rect> picture;
    {
        const auto lock = model.lock_states();
        search_region = model.processor().film_base_search_region(*state, scan->rows, scan->cols);
        picture = model.processor().picture_region(*state, scan->rows, scan->cols);
    }
    const auto base = detect_film_base(*scan, search_region);
    if (!base) {
        main_window_log().debug("Auto-process: no film base found in {}", path);
        return false;
    }
    const auto slopes = fit_channel_slopes(*scan, *base, picture);
    const auto lock = model.lock_states();
    if (model.state(path) != state) return false;
    state->film_base_rgb = *base;
    if (slopes) state->film_slope_rb = *slopes;
    state->working_image_cache = ImageBuffer();
    state->before_after_image_cache = ImageBuffer();
    state->display_thumbnail_cache = QImage();
    state->pipeline_cache.invalidate_from_stage(PipelineStage::NEGATIVE);
    return true;
}

void MainWindow::_refresh_film_base_readout() {
    ImageModel& model = *image_model_;
    std::optional<std::string> reference = model.current_image;
    if (!reference) {
        const auto ordered = model.selection_in_order();
        if (!ordered.empty()) reference = ordered.front();
    }
    const auto state = reference ? model.state(*reference) : nullptr;
    std::optional<RgbTriple> base;
    if (state) {
        const auto lock = model.lock_states();
        base = state->film_base_rgb;
    }
    operations_panel->set_film_base(base);
}

}  // namespace framory
