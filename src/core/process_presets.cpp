/*
 * Works on process presets, which are plain JSON objects that may come from older or hand-edited
 * settings files. The getters are lenient: a missing or unusable value yields a neutral result
 * instead of an error. _migrate_presets is strict, and throws when the group or an entry of the
 * stored list has the wrong shape, because the other functions find presets by their text name. It
 * builds the list from a settings document, _validate_selected_preset then settles which name is
 * selected, and the AppConfig methods look up and edit the list while protecting the built-in
 * entries.
 */
#include "core/process_presets.h"

#include "config.h"

#include "core/logging_config.h"
#include "core/pymath.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace framory {
namespace {

// The logger is fetched on first use, so the static DEFAULT_PRESETS below can be built without
// setting up logging during program start.
Logger& log() {
    static Logger& logger = get_logger("config");
    return logger;
}

// The per-flag auto-process keys of older settings files, in the order a preset holds them.
constexpr std::array<std::string_view, 9> LEGACY_FLAG_KEYS{
    "negative", "smart_tone", "bw", "dust", "auto_crop", "auto_deskew", "rotate", "mirror", "auto_wb"};

// OrderedJson keeps insertion order, so the order of these assignments is the order of the keys
// when the preset is written out.
ProcessPreset make_builtin(std::string_view name, bool negative) {
    ProcessPreset p = OrderedJson::object();
    p["name"] = name;
    p["builtin"] = true;
    p["reset_before_apply"] = true;
    p["negative"] = negative;
    p["smart_tone"] = true;
    p["bw"] = false;
    p["dust"] = false;
    p["auto_crop"] = true;
    p["auto_deskew"] = true;
    p["rotate"] = "auto";
    p["mirror"] = false;
    p["auto_wb"] = true;
    return p;
}

// The comparison is exact and case-sensitive. An entry that is no object, or whose name is not
// text, matches nothing.
bool preset_has_name(const ProcessPreset& preset, std::string_view name) {
    if (!preset.is_object()) return false;
    const auto it = preset.find("name");
    return it != preset.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// float(text) for the plain decimal forms: surrounding blanks, an optional sign, digits with an
// optional fraction and exponent, or inf / nan.
std::optional<double> parse_real_text(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    // The sign is taken off by hand because std::from_chars accepts a leading minus but no plus.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign is refused here, otherwise "+-5" would reach std::from_chars as "-5" and be
    // accepted.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12px" gives no value. Neither does "1e999", which is out
    // of range for a double.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// Accepts numbers and numeric text, so 12 and " 12 " both give 12.0. Booleans, null and containers
// give no value, since the JSON library does not count true as a number.
std::optional<double> preset_real(const OrderedJson& value) {
    std::optional<double> v;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string()) {
        v = parse_real_text(value.get_ref<const std::string&>());
    }
    // Text such as "inf" or "nan" parses successfully, so it is filtered here, before a NaN could
    // pass through the clamp in get_preset_adjustments.
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace

const std::vector<ProcessPreset> DEFAULT_PRESETS{make_builtin("Slides", false), make_builtin("Negatives", true)};

// Everything is off, and rotate is the number 0 rather than "auto". There is no name yet, so
// add_preset refuses the object until the caller sets one.
ProcessPreset get_default_preset_settings() {
    ProcessPreset p = OrderedJson::object();
    p["reset_before_apply"] = true;
    for (const auto key : LEGACY_FLAG_KEYS) {
        if (key == "rotate") {
            p[key] = 0;
        } else {
            p[key] = false;
        }
    }
    return p;
}

PresetAdjustmentValues get_preset_adjustments(const ProcessPreset& preset) {
    PresetAdjustmentValues values;
    if (!preset.is_object()) return values;
    // Going through the table rather than the preset gives the result a fixed order and leaves out
    // keys the table does not know.
    for (const auto& adj : PRESET_ADJUSTMENTS) {
        const auto it = preset.find(adj.key);
        if (it == preset.end()) continue;
        auto v = preset_real(*it);
        if (!v) continue;
        // A stored value beyond the control's range would leave the image where no slider can
        // show or reach it.
        v = std::clamp(*v, adj.lo, adj.hi);
        // Tested after clamping, so a value that the clamp brings to neutral is left out too. An
        // absent key in the result therefore means neutral.
        if (*v == adj.neutral) continue;
        values.emplace_back(adj.key, *v);
    }
    return values;
}

PresetAdjustmentValues get_preset_adjustments(const ProcessPreset* preset) {
    return preset ? get_preset_adjustments(*preset) : PresetAdjustmentValues{};
}

// Uses Python truthiness, so 1 or a non-empty string counts as on. A missing key is off.
bool get_preset_flag(const ProcessPreset& preset, std::string_view key) {
    if (!preset.is_object()) return false;
    const auto it = preset.find(key);
    return it != preset.end() && py_truthy(*it);
}

PresetRotation get_preset_rotation(const ProcessPreset& preset) {
    if (!preset.is_object()) return {};
    const auto it = preset.find("rotate");
    if (it == preset.end()) return {};
    // Text other than "auto" means no rotation at all, even if it spells a number such as "90".
    if (it->is_string()) return {.automatic = it->get_ref<const std::string&>() == "auto", .degrees = 0};
    if (!it->is_number()) return {};
    const double d = it->get<double>();
    // Only whole quarter turns count: 180 is taken, 45 is ignored. The finite check also keeps
    // infinity and NaN away from the int conversion below.
    if (!std::isfinite(d) || std::fmod(d, 90.0) != 0.0) return {};
    // fmod keeps the sign and stays within a full turn, so 450 becomes 90, -90 stays -90, and even
    // a huge stored number fits an int.
    return {.automatic = false, .degrees = static_cast<int>(std::fmod(d, 360.0))};
}

int add_rotation_degrees(int rotation, int degrees) {
    // Both angles are reduced before they are added, so large ints cannot overflow the sum: 270
    // and 180 make 450, which becomes 90.
    return py_mod(py_mod(rotation, 360) + py_mod(degrees, 360), 360);
}

std::string preset_display_name(const ProcessPreset& preset) {
    if (!preset.is_object()) return {};
    const auto it = preset.find("name");
    return it != preset.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A non-empty stored list is checked and completed with missing built-ins. Otherwise the result is
// the built-ins, plus a "Custom" preset if the older per-flag keys hold a combination of their
// own.
std::vector<ProcessPreset> _migrate_presets(const OrderedJson& document) {
    const OrderedJson empty = OrderedJson::object();
    // Without the group, the lookups below run on an empty object and end at the plain defaults.
    const OrderedJson* group = &empty;
    if (document.contains("auto_process")) {
        group = &document["auto_process"];
        if (!group->is_object()) {
            throw ConfigFormatError(
                fmt::format("expected the group 'auto_process' to be an object, found {}", group->type_name()));
        }
    }

    const auto stored = group->find("presets");
    // Only a truthy value of the wrong type is worth a warning. Null, an empty string or an empty
    // list falls through silently to the older keys.
    if (stored != group->end() && py_truthy(*stored) && !stored->is_array()) {
        log().warning("Ignoring the stored preset list: it is not a list");
    }
    if (stored != group->end() && stored->is_array() && !stored->empty()) {
        // Copies the entries, so the corrections below leave the caller's document unchanged.
        std::vector<ProcessPreset> presets(stored->begin(), stored->end());
        std::vector<std::string> names;
        for (std::size_t i = 0; i < presets.size(); ++i) {
            auto& p = presets[i];
            // Messages count presets from 1, hence i + 1.
            if (!p.is_object()) throw ConfigFormatError(fmt::format("preset {} is not an object", i + 1));
            const auto name = p.find("name");
            if (name == p.end() || !name->is_string()) {
                throw ConfigFormatError(fmt::format("preset {} has no name", i + 1));
            }
            names.push_back(name->get<std::string>());
            const bool builtin_name = std::find(BUILTIN_PRESET_NAMES.begin(), BUILTIN_PRESET_NAMES.end(),
                                                names.back()) != BUILTIN_PRESET_NAMES.end();
            // Only a missing key is filled in, so a stored false survives. For other presets a
            // missing key simply reads as off through get_preset_flag.
            if (builtin_name && !p.contains("reset_before_apply")) p["reset_before_apply"] = true;
            // A built-in renamed by the user: its original comes back below under the built-in
            // name, so the renamed copy is an ordinary preset that can be deleted.
            if (!builtin_name && get_preset_flag(p, "builtin")) p["builtin"] = false;
        }
        for (const auto& builtin : DEFAULT_PRESETS) {
            const auto& name = builtin["name"].get_ref<const std::string&>();
            // Each missing built-in goes to the very front. If both are missing, Slides is
            // inserted first and Negatives then lands before it, giving Negatives, Slides and the
            // stored presets.
            if (std::find(names.begin(), names.end(), name) == names.end()) presets.insert(presets.begin(), builtin);
        }
        return presets;
    }

    std::vector<ProcessPreset> presets = DEFAULT_PRESETS;
    const bool has_legacy = std::any_of(LEGACY_FLAG_KEYS.begin(), LEGACY_FLAG_KEYS.end(),
                                        [&](std::string_view key) { return group->contains(key); });
    if (!has_legacy) return presets;

    // Completes the older keys with the same off values as get_default_preset_settings, so that
    // the comparison below finds every key present.
    ProcessPreset legacy = OrderedJson::object();
    for (const auto key : LEGACY_FLAG_KEYS) {
        const auto it = group->find(key);
        if (it != group->end()) {
            legacy[key] = *it;
        } else if (key == "rotate") {
            legacy[key] = 0;
        } else {
            legacy[key] = false;
        }
    }
    const auto matches = [&](const ProcessPreset& builtin) {
        // py_equal treats 1 and true as the same, so flags stored as numbers still match. Smart
        // tone, crop, deskew and white balance on, rotate "auto" and the rest off equals Slides;
        // with negative also on it equals Negatives.
        return std::all_of(LEGACY_FLAG_KEYS.begin(), LEGACY_FLAG_KEYS.end(),
                           [&](std::string_view key) { return py_equal(legacy[key], builtin[key]); });
    };
    if (std::any_of(presets.begin(), presets.end(), matches)) return presets;
    // With every flag off and rotate 0 there is nothing to preserve, so no "Custom" preset is
    // made.
    const bool any_on = std::any_of(LEGACY_FLAG_KEYS.begin(), LEGACY_FLAG_KEYS.end(),
                                    [&](std::string_view key) { return py_truthy(legacy[key]); });
    if (!any_on) return presets;

    ProcessPreset custom = OrderedJson::object();
    custom["name"] = "Custom";
    custom["builtin"] = false;
    // reset_before_apply is not among these keys, so the custom preset goes without it and
    // get_preset_flag reports it as off.
    for (const auto key : LEGACY_FLAG_KEYS) custom[key] = legacy[key];
    presets.push_back(std::move(custom));
    return presets;
}

// Keeps the selection if a preset bears that name, otherwise falls back to the first preset's
// name, and to "Slides" when the list is empty or its first entry has no text name.
std::string _validate_selected_preset(const std::string& selected, const std::vector<ProcessPreset>& presets) {
    for (const auto& p : presets) {
        if (preset_has_name(p, selected)) return selected;
    }
    if (presets.empty()) return "Slides";
    const auto& first = presets.front();
    return first.is_object() && first.contains("name") && first["name"].is_string()
               ? first["name"].get<std::string>()
               : std::string("Slides");
}

// ---------------------------------------------------------------------------------------------
// Preset operations of the settings record.

const ProcessPreset* AppConfig::get_preset_by_name(std::string_view name) const {
    for (const auto& p : auto_process_presets) {
        if (preset_has_name(p, name)) return &p;
    }
    return nullptr;
}

const ProcessPreset* AppConfig::get_active_preset() const { return get_preset_by_name(auto_process_selected_preset); }

std::vector<std::string> AppConfig::get_preset_names() const {
    std::vector<std::string> names;
    names.reserve(auto_process_presets.size());
    for (const auto& p : auto_process_presets) names.push_back(preset_display_name(p));
    return names;
}

// Refuses when the list is full, the name is missing or not text, or the name is already taken.
// The list is left unchanged in each case.
bool AppConfig::add_preset(ProcessPreset preset) {
    if (!can_add_preset()) return false;
    // A preset without a text name would make the saved file unreadable.
    if (!preset.is_object() || !preset.contains("name") || !preset["name"].is_string()) return false;
    if (get_preset_by_name(preset["name"].get_ref<const std::string&>())) return false;
    auto_process_presets.push_back(std::move(preset));
    return true;
}

bool AppConfig::update_preset(std::string_view name, ProcessPreset preset) {
    if (!preset.is_object() || !preset.contains("name") || !preset["name"].is_string()) return false;
    for (auto& p : auto_process_presets) {
        if (!preset_has_name(p, name)) continue;
        // The flag is read from the old entry before it is overwritten. Without this, replacing a
        // built-in with an object that lacks the flag would make it deletable.
        if (get_preset_flag(p, "builtin")) preset["builtin"] = true;
        p = std::move(preset);
        return true;
    }
    return false;
}

bool AppConfig::delete_preset(std::string_view name) {
    const auto it = std::find_if(auto_process_presets.begin(), auto_process_presets.end(),
                                 [&](const ProcessPreset& p) { return preset_has_name(p, name); });
    // An unknown name and a built-in preset are both refused with false.
    if (it == auto_process_presets.end() || get_preset_flag(*it, "builtin")) return false;
    auto_process_presets.erase(it);
    // Deleting the selected preset moves the selection to the first one left, so it does not go on
    // naming the deleted entry.
    if (auto_process_selected_preset == name) {
        const auto& list = auto_process_presets;
        const std::string first = list.empty() ? std::string() : preset_display_name(list.front());
        auto_process_selected_preset = first.empty() ? std::string("Slides") : first;
    }
    return true;
}

bool AppConfig::is_preset_builtin(std::string_view name) const {
    const ProcessPreset* p = get_preset_by_name(name);
    return p && get_preset_flag(*p, "builtin");
}

bool AppConfig::can_add_preset() const {
    return auto_process_presets.size() < static_cast<std::size_t>(MAX_PROCESS_PRESETS);
}

}  // namespace framory
