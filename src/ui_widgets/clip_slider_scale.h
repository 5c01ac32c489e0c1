// The level-clipping sliders of the adjustment panel show clip percentages on a scale of their
// own: slider 0 is the default clip (1.5 % black, 0.3 % white), -100 is no clipping and +100 the
// most (10 % black, 5 % white), each half linear in the percentage.
#pragma once

namespace framory {

// Black-clip percent to the slider value: up to 1.5 % trunc(percent / 1.5 * 100) - 100, above
// it trunc((percent - 1.5) / 8.5 * 100).
int shadow_clip_percent_to_slider(double percent);
// White-clip percent to the slider value: up to 0.3 % trunc(percent / 0.3 * 100) - 100, above
// it trunc((percent - 0.3) / 4.7 * 100).
int highlight_clip_percent_to_slider(double percent);

}  // namespace framory
