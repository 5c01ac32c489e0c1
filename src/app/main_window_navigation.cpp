// MainWindow: moving through the images in filmstrip order, preloading the neighbours in the
// direction of travel, and handing the keyboard back from the batch-name field.
#include "app/main_window.h"

#include "config.h"
#include "core/constants.h"
#include "models/image_model.h"
#include "ui_widgets/image_view_with_crop.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>

namespace framory {
namespace {

// How far past the target the preload walk looks for images worth preloading.
constexpr int PRELOAD_LOOKAHEAD_EXTRA = 4;

}  // namespace

void MainWindow::navigate_images(int direction) {
    const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
    if (order.empty()) return;
    ImageModel& model = *image_model_;
    const auto index_of = [&order](const std::string& path) {
        const auto it = std::find(order.begin(), order.end(), path);
        return it == order.end() ? -1 : static_cast<int>(it - order.begin());
    };
    int current = -1;
    if (model.current_image) {
        current = index_of(*model.current_image);
    } else {
        // Several selected: move on from the last of them (back from the first).
        for (const std::string& path : model.selected_images) {
            const int index = index_of(path);
            if (index < 0) continue;
            current = current < 0 ? index : (direction > 0 ? std::max(current, index) : std::min(current, index));
        }
    }
    const int last = static_cast<int>(order.size()) - 1;
    const int wanted = current + direction;
    const int target = std::clamp(wanted, 0, last);
    const bool boundary = wanted != target;
    const std::string& target_path = order[static_cast<std::size_t>(target)];
    if (model.current_image != target_path) {
        _preload_adjacent_images(order, target, direction);
        model.set_selection({target_path});
    } else if (boundary) {
        QApplication::beep();
    }
}

void MainWindow::navigate_to_end(int direction) {
    const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
    if (order.empty()) return;
    const int target = direction < 0 ? 0 : static_cast<int>(order.size()) - 1;
    const std::string& target_path = order[static_cast<std::size_t>(target)];
    if (image_model_->current_image == target_path) return;
    // The neighbours worth loading ahead lie back toward the strip's middle.
    _preload_adjacent_images(order, target, -direction);
    image_model_->set_selection({target_path});
}

void MainWindow::_preload_adjacent_images(const std::vector<std::string>& paths, int target_index, int direction) {
    if (!config->preload_enabled || paths.size() <= 1) return;
    ImageModel& model = *image_model_;
    const int count = static_cast<int>(paths.size());
    const int wanted = ImageProcessing.DEFAULT_PRELOAD_COUNT;
    int asked = 0;
    for (int offset = 1; offset <= wanted + PRELOAD_LOOKAHEAD_EXTRA && asked < wanted; ++offset) {
        const int index = ((target_index + offset * direction) % count + count) % count;
        if (index == target_index) continue;
        const std::string& path = paths[static_cast<std::size_t>(index)];
        const auto state = model.state(path);
        if (!state) continue;
        bool dusty = false;
        {
            const auto lock = model.lock_states();
            dusty = state->dust_removal_enabled;  // too slow to render ahead
        }
        if (dusty) continue;
        model.preload_working_image(path);
        ++asked;
    }
}

void MainWindow::_dismiss_batch_name_focus(bool focus_image) {
    if (!tethering_batch_name || !tethering_batch_name->hasFocus()) return;
    tethering_batch_name->clearFocus();
    if (focus_image && image_view) image_view->setFocus(Qt::MouseFocusReason);
}

}  // namespace framory
