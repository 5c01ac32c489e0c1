// The guide crop: a crop taken from one frame, with what is needed to place it on other frames
// (the source's deskew angle, rotation, mirrors and transformed full-resolution size).
//
// A record of named keys, any of which may be absent: records saved before the mirrors were
// recorded lack the two flip keys, and a record without crop_rect is no guide at all. The main
// window holds one (or none), the crop manager places it and the session file keeps it.
#pragma once

#include "models/image_state.h"

#include <optional>

namespace framory {

struct GuideCropSource {
    // The guide rectangle in the source image's full-resolution space.
    std::optional<CropRect> crop_rect;
    std::optional<double> deskew_angle;     // absent counts as 0.0
    std::optional<int> source_rotation;     // 0, 90, 180 or 270; absent counts as 0
    std::optional<bool> source_flip_h;      // absent counts as false
    std::optional<bool> source_flip_v;      // absent counts as false
    std::optional<int> source_width;        // after rotation; 0 (or absent) when unknown
    std::optional<int> source_height;

    // No key at all.
    bool empty() const {
        return !crop_rect && !deskew_angle && !source_rotation && !source_flip_h && !source_flip_v && !source_width &&
               !source_height;
    }
    // A guide counts as set when it has a rectangle.
    bool is_set() const { return crop_rect.has_value(); }

    friend bool operator==(const GuideCropSource&, const GuideCropSource&) = default;
};

}  // namespace framory
