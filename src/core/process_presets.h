// Process presets: named recipes of automatic steps and slider values applied to an image.
// A preset is a key-value record kept exactly as stored in "config.json" (keys in their stored
// order, unknown keys kept), so it is an ordered JSON object. The list itself lives in the
// settings record (AppConfig::auto_process_presets), whose operations manage it.
#pragma once

#include "core/json_io.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory {

// A settings document that cannot be read as a whole (see AppConfig::create_from_config_data).
class ConfigFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A JSON object with the keys name, builtin, reset_before_apply, negative, smart_tone, bw,
// dust, auto_crop, auto_deskew, rotate (0, 90, -90, 180 or "auto"), mirror, auto_wb and,
// optionally, the slider keys of PRESET_ADJUSTMENTS.
using ProcessPreset = OrderedJson;

// The most presets the list may reach by adding.
inline constexpr int MAX_PROCESS_PRESETS = 10;

inline constexpr std::array<std::string_view, 2> BUILTIN_PRESET_NAMES{"Slides", "Negatives"};

// The two built-in presets, "Slides" then "Negatives" (not for use during static start-up).
extern const std::vector<ProcessPreset> DEFAULT_PRESETS;

// A slider key a preset may carry, the image-state field it sets, that field's value on a
// fresh image (a preset value equal to it is not carried), and the range of the field's control
// (the values an image may hold).
struct PresetAdjustment {
    std::string_view key;
    std::string_view state_field;
    double neutral;
    double lo;
    double hi;
};

inline constexpr std::array<PresetAdjustment, 6> PRESET_ADJUSTMENTS{{
    {"exposure", "exposure_adjustment", 0.0, -2.0, 2.0},
    {"saturation", "saturation_adjustment", 0.0, -100.0, 100.0},
    {"shadow_clip", "level_shadow_clip", 1.5, 0.0, 10.0},
    {"highlight_clip", "level_highlight_clip", 0.3, 0.0, 5.0},
    {"wb_temperature", "wb_temperature", 0.0, -100.0, 100.0},
    {"wb_tint", "wb_tint", 0.0, -100.0, 100.0},
}};

// The slider keys that belong to manual white balance.
inline constexpr std::array<std::string_view, 2> PRESET_WB_ADJUSTMENTS{"wb_temperature", "wb_tint"};

// The settings a new preset starts from: reset_before_apply true, every step off, rotate 0
// (no name, no builtin).
ProcessPreset get_default_preset_settings();

// Slider values a preset carries, in PRESET_ADJUSTMENTS order; keys point into that table.
using PresetAdjustmentValues = std::vector<std::pair<std::string_view, double>>;

// The slider keys the preset holds whose value reads as a finite real number (a number, or a
// text such as "0.5"), brought into the key's range, when different from its neutral value. No
// preset gives an empty list.
PresetAdjustmentValues get_preset_adjustments(const ProcessPreset& preset);
PresetAdjustmentValues get_preset_adjustments(const ProcessPreset* preset);

// A step switch of a preset (negative, smart_tone, ...): its truth value, false when missing.
bool get_preset_flag(const ProcessPreset& preset, std::string_view key);

// What a preset's `rotate` asks for: automatic rotation from faces ("auto"), or a fixed number
// of degrees to add to the image's rotation. A missing or unusable value (not a whole multiple
// of 90 degrees, or another text) asks for nothing.
struct PresetRotation {
    bool automatic = false;
    int degrees = 0;
};
PresetRotation get_preset_rotation(const ProcessPreset& preset);

// rotation + degrees taken into 0 ... 359 (0 - 90 gives 270).
int add_rotation_degrees(int rotation, int degrees);

// The name a preset shows: its `name` text, or an empty text when it has none.
std::string preset_display_name(const ProcessPreset& preset);

// Builds the preset list from a whole settings document: the stored list (deep-copied, the
// built-ins that are missing put back in front, "Slides"/"Negatives" without
// reset_before_apply given it), or the built-ins plus a "Custom" preset made from the
// per-flag settings of older files. Throws ConfigFormatError when a stored entry is
// not an object or has no text `name`; the document is never changed.
std::vector<ProcessPreset> _migrate_presets(const OrderedJson& document);

// The stored selection when the list holds a preset of that name, else the first preset's
// name ("Slides" when it has none or the list is empty).
std::string _validate_selected_preset(const std::string& selected, const std::vector<ProcessPreset>& presets);

}  // namespace framory
