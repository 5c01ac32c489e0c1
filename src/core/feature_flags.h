// Process-wide switches. Each run-time switch holds an override (true, false or none); the
// query answers the override when set, else the switch's default. Safe to read from any thread.
#pragma once

#include <optional>

namespace framory::feature_flags {

// Automatic white balance refined towards a grey point estimated from faces. Default false.
bool face_aware_wb();
void set_face_aware_wb(std::optional<bool> value);

// Automatic white balance through the learned model. Default false.
bool awb_learned();
void set_awb_learned(std::optional<bool> value);

// Negative conversion aligns the channels' midtones. Default true.
bool negative_midtone_neutralization();
void set_negative_midtone_neutralization(std::optional<bool> value);

// Developer build (set by the CMake option FRAMORY_DEV_BUILD).
bool is_dev_mode();
// The histogram draws its clipping warnings: same answer as is_dev_mode().
bool histogram_clipping_indicators();

}  // namespace framory::feature_flags
