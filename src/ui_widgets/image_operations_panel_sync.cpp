// Filling the panel from an image's state, and the modification indicators (readout accents and
// section dots) recomputed from the controls. The indicators are not drawn yet: every control
// handler already calls _refresh_modification_indicators, which is where they will be computed.
#include "ui_widgets/image_operations_panel.h"

namespace framory {

void ImageOperationsPanel::_refresh_modification_indicators() {}

}  // namespace framory
