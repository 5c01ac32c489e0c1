// MainWindow: moving through the images in filmstrip order.
#include "app/main_window.h"

#include "models/image_model.h"

#include <QApplication>

#include <algorithm>

namespace framory {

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
        model.set_selection({target_path});
    } else if (boundary) {
        QApplication::beep();
    }
}

}  // namespace framory
