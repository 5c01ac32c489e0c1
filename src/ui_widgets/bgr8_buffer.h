// The one image layout the view's picker and loupe read: height x width x 3 samples, blue-green-
// red, 8 bits. Arrays handed in from the render pipeline are brought to it here once.
#pragma once

#include "utils/bit_depth.h"

#include <optional>
#include <string_view>

namespace framory {

// An 8-bit three-channel buffer is kept as it is (sharing its data) and a 16-bit one reduced to
// 8 bits; no value, an empty buffer or any other layout gives no value (the latter logged as a
// warning naming the consumer).
std::optional<ImageBuffer> as_bgr8_buffer(const std::optional<ImageBuffer>& buffer, std::string_view consumer);

}  // namespace framory
