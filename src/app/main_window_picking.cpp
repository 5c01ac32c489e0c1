// MainWindow: film-base detection for the negative switch and for auto-processing, and the
// panel's film-base readout.
// Interim versions: the grey-point and film-base picking of the window (sample vetting, slope
// fits, readout warnings and their messages) replaces this file.
#include "app/main_window.h"

#include "core/logging_config.h"
#include "models/image_model.h"
#include "models/image_processor.h"
#include "ui_widgets/image_operations_panel.h"
#include "utils/film_base.h"

namespace framory {
namespace {

// The current image, else the first selected one in filmstrip order.
std::optional<std::string> reference_image(const ImageModel& model) {
    if (model.current_image) return model.current_image;
    const auto selection = model.selection_in_order();
    if (selection.empty()) return std::nullopt;
    return selection.front();
}

}  // namespace

bool MainWindow::_auto_detect_film_base(bool force, bool /*announce_refusal*/) {
    ImageModel& model = *image_model_;
    const auto path = reference_image(model);
    if (!path) return false;
    const auto state = model.state(*path);
    if (!state) return false;
    {
        const auto lock = model.lock_states();
        if (!state->negative_enabled || (state->film_base_rgb && !force)) return false;
    }
    const auto scan = model.get_image_at_stage(*path, PipelineStage::GEOMETRIC);
    if (!scan || scan->empty()) return false;
    std::optional<cv::Rect> region;
    {
        const auto lock = model.lock_states();
        region = model.processor().film_base_search_region(*state, scan->rows, scan->cols);
    }
    const auto base = detect_film_base(*scan, region);
    if (base) model.set_film_base_rgb(*base);
    _refresh_film_base_readout();
    return base.has_value();
}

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
    const auto path = reference_image(model);
    std::optional<RgbTriple> base;
    if (path) {
        if (const auto state = model.state(*path)) {
            const auto lock = model.lock_states();
            if (state->negative_enabled) base = state->film_base_rgb;
        }
    }
    operations_panel->set_film_base(base);
}

}  // namespace framory
