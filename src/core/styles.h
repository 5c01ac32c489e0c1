// The colour palette and the design tokens of everything painted over the photo. Plain values
// with no toolkit types: widgets turn the texts and quadruples into colours where they paint.
#pragma once

#include "core/constants.h"

#include <string_view>

namespace framory {

// The palette, as "#rrggbb" texts.
struct Colors {
    static constexpr std::string_view BACKGROUND_DARK = UIConstants::BACKGROUND_DARK;
    static constexpr std::string_view BACKGROUND_MEDIUM = UIConstants::BACKGROUND_MEDIUM;
    static constexpr std::string_view BACKGROUND_LIGHT = "#4a4a4a";
    static constexpr std::string_view ACCENT_PRIMARY = "#ff9900";
    static constexpr std::string_view ACCENT_SECONDARY = "#0078d7";
    static constexpr std::string_view TEXT_PRIMARY = "#ffffff";
    static constexpr std::string_view TEXT_SECONDARY = "#aaaaaa";
    static constexpr std::string_view TEXT_MUTED = "#888888";
    static constexpr std::string_view BORDER_LIGHT = "#3a3a3a";
    static constexpr std::string_view STATUS_SUCCESS = "#4caf50";
    static constexpr std::string_view STATUS_WARNING = "#ff9800";
    static constexpr std::string_view STATUS_ERROR = "#f44336";
};

// A colour as red, green, blue and alpha, each 0 to 255.
struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 255;
    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

// A dash pattern: lengths on and off.
struct DashPattern {
    double on = 0.0;
    double off = 0.0;
    friend constexpr bool operator==(const DashPattern&, const DashPattern&) = default;
};

// Overlay tokens. Every stroke is drawn twice, the dark HALO underneath and the coloured line on
// top, so lines stay visible on highlights and on the orange base of an unconverted negative
// alike; every label, badge and readout over the photo is the same rounded "pill".
struct CropColors {
    static constexpr Rgba HALO{0, 0, 0, 150};
    static constexpr Rgba CROP_LINE{255, 153, 0, 255};
    static constexpr int CROP_WIDTH = 1;
    static constexpr int CROP_HANDLE_WIDTH = 2;
    static constexpr Rgba CROP_HANDLE_FILL{255, 255, 255, 240};
    static constexpr Rgba GUIDE_LINE{255, 205, 155, 165};
    static constexpr int GUIDE_WIDTH = 1;
    static constexpr int GUIDE_HALO_ALPHA = 95;
    // In line widths: 4 on, 5 off.
    static constexpr DashPattern GUIDE_DASH{4.0, 5.0};
    static constexpr Rgba THIRDS{255, 255, 255, 95};
    // The shade outside the crop; its alpha comes from SCRIM_ALPHA_IDLE / SCRIM_ALPHA_ACTIVE.
    static constexpr Rgba SCRIM{0, 0, 0, 255};
    static constexpr int SCRIM_ALPHA_IDLE = 82;
    static constexpr int SCRIM_ALPHA_ACTIVE = 148;
    static constexpr Rgba PILL_BG{18, 18, 18, 208};
    static constexpr Rgba PILL_TEXT{255, 255, 255, 255};
    static constexpr Rgba PILL_TEXT_MUTED{168, 168, 168, 255};
    static constexpr int PILL_RADIUS = 5;
    static constexpr int PILL_PAD_X = 7;
    static constexpr int PILL_PAD_Y = 4;
    // Between a pill's two texts, and between a pill and what it is anchored to.
    static constexpr int PILL_GAP = 6;
};

}  // namespace framory
