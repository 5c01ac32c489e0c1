// The memo of automatically derived render parameters. A render handed a memo applies every
// field that is set unchanged and computes, then stores, every field that is empty; so one memo,
// resolved once against the full-resolution source, makes renders at every size agree.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <variant>

namespace framory {

// (R, G, B) in 8-bit terms, whatever the depth of the image it applies to.
using RgbTriple = std::array<int, 3>;
// (low, high) of one channel or of lightness, in sample units of the measured image.
using LevelRange = std::pair<double, double>;
// Level bounds in the form of the stretch that produced them: three per-channel pairs in B, G, R
// order (negatives), or one lightness pair (positives with Smart Tone).
using ChannelLevelBounds = std::array<LevelRange, 3>;
using MemoLevelBounds = std::variant<ChannelLevelBounds, LevelRange>;

struct ResolvedParams {
    // Bounds of the levels stage as measured, before any later per-render adjustment.
    std::optional<MemoLevelBounds> level_bounds;
    // Grey point found by automatic white balance.
    std::optional<RgbTriple> grey_point_rgb;
    // Effective film base derived from the stored base.
    std::optional<RgbTriple> film_base_rgb;

    void clear() {
        level_bounds.reset();
        grey_point_rgb.reset();
        film_base_rgb.reset();
    }
    bool empty() const { return !level_bounds && !grey_point_rgb && !film_base_rgb; }

    friend bool operator==(const ResolvedParams&, const ResolvedParams&) = default;
};

}  // namespace framory
