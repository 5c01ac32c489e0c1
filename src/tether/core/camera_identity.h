// Labels shown to users for cameras whose platform reports only a generic device name.
#pragma once

#include <string>

namespace framory::tether {

struct CameraInfo;

// The model when it says more than "camera"/"usb camera", else the label of a known USB
// identity, else a specific name, else whatever generic text there is, else "Connected camera".
std::string display_name(const CameraInfo& camera);

}  // namespace framory::tether
