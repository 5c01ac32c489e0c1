// MainWindow: the adjustment panel brought in line with the current image after edits that
// bypass the panel's own signals.
#include "app/main_window.h"

#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"

namespace framory {

void MainWindow::_sync_operations_panel_to_current_state() {
    ImageModel& model = *image_model_;
    if (!model.current_image) return;
    const auto state = model.state(*model.current_image);
    if (!state) return;
    {
        const auto lock = model.lock_states();
        operations_panel->update_from_image_state(*state);
    }
    _refresh_film_base_readout();
}

}  // namespace framory
