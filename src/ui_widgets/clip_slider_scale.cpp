/*
 * Maps clip percentages to slider values in two halves that meet at 0: for shadows, 0.75 gives 50
 * - 100 = -50, 1.5 gives 0 and 5.75 gives 4.25 / 8.5 = +50.
 */
#include "ui_widgets/clip_slider_scale.h"

#include "core/pymath.h"

namespace framory {
namespace {

int percent_to_slider(double percent, double neutral, double span) {
    if (percent <= neutral) return static_cast<int>(trunc_int(percent / neutral * 100.0)) - 100;
    return static_cast<int>(trunc_int((percent - neutral) / span * 100.0));
}

}  // namespace

int shadow_clip_percent_to_slider(double percent) { return percent_to_slider(percent, 1.5, 8.5); }

int highlight_clip_percent_to_slider(double percent) { return percent_to_slider(percent, 0.3, 4.7); }

}  // namespace framory
