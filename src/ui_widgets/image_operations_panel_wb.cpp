// The White Balance section. Its controls (the Auto, grey-point and Manual modes, the Manual
// sliders and the section reset) are not built yet: the section holds an empty layout, and the
// B+W rule of the Tune section already enables and disables it as a whole.
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/indicator_group_box.h"

#include <QVBoxLayout>

namespace framory {

void ImageOperationsPanel::_build_wb_section() { new QVBoxLayout(wb_group); }

}  // namespace framory
