/*
 * Keeps the application's settings in step with a JSON document. One static table ties each stored
 * key to an AppConfig field, its default and its limits; the constructor, loading, saving and
 * comparison all walk that table. Loading starts from an object full of defaults, runs a migration
 * or a plain lookup per entry, and hands what it finds to read_slot, where an unusable value falls
 * back on its own. A document that cannot be read as a whole is copied aside and replaced by
 * defaults. Presets come last, and the selected preset is then checked against them.
 */
#include "config.h"

#include "core/atomic_file.h"
#include "core/constants.h"
#include "core/logging_config.h"

#include <QDate>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace framory {
namespace {
namespace fs = std::filesystem;

Logger& log() {
    // Looked up once, on first use, and kept as a reference for the rest of the run.
    static Logger& logger = get_logger("config");
    return logger;
}

// The full int range serves as "no limit": a setting with these bounds is still clamped to what an
// int can hold.
constexpr int INT_LO = std::numeric_limits<int>::min();
constexpr int INT_HI = std::numeric_limits<int>::max();

// ---------------------------------------------------------------------------------------------
// The settings table: one entry per stored key, in the order the file holds them.

struct BoolSlot {
    // The pointer to member lets one table entry serve for reading, defaulting, writing and
    // comparing. Every slot type calls it `member`, and same_value depends on that name.
    bool AppConfig::*member;
    bool fallback;
};
// Whole numbers; a value outside lo ... hi is clamped into it (values that size allocations or
// divide something have narrow ranges).
struct IntSlot {
    int AppConfig::*member;
    int fallback;
    int lo = INT_LO;
    int hi = INT_HI;
};
// There is no range here: any JSON number is taken as it stands.
struct RealSlot {
    double AppConfig::*member;
    double fallback;
};
// Text; when `allowed` is not empty, a value outside it reads as the fallback.
struct TextSlot {
    std::string AppConfig::*member;
    // A view does not own its text, so whatever it points to must live as long as the static
    // table.
    std::string_view fallback;
    std::vector<std::string_view> allowed = {};
};
// Keeps "not set" apart from an empty text: the field has no value, and the file then holds null.
struct NullableTextSlot {  // default null
    std::optional<std::string> AppConfig::*member;
};
// One range serves both sides. A thumbnail side is held to 16 ... 512, while the window size uses
// the full int range.
struct SizeSlot {
    ConfigSize AppConfig::*member;
    ConfigSize fallback;
    int lo = INT_LO;
    int hi = INT_HI;
};
// The field holds either a number or a text, and is written back in the form in which it was read.
struct RotateSlot {  // default 0
    LegacyRotateValue AppConfig::*member;
};
// The preset list: read by the preset migration from the whole document, default the built-ins.
struct PresetListSlot {
    std::vector<ProcessPreset> AppConfig::*member;
};
using Slot = std::variant<BoolSlot, IntSlot, RealSlot, TextSlot, NullableTextSlot, SizeSlot, RotateSlot, PresetListSlot>;

// Reads a field from the older keys of its group. Called with the group (an object) whenever
// the group is present; gives the raw value to store, or no value for the default.
using Migration = std::optional<OrderedJson> (*)(const OrderedJson& group);

// One row of the table. Group and key say where the value lives in the document, the slot says
// which field takes it and how it is checked.
struct Setting {
    std::string_view group;  // empty: a key of the top-level object
    std::string_view key;
    Slot slot;
    // When set, it replaces the plain lookup of `key`, so a migration has to look for the current
    // key itself before it turns to older ones.
    Migration migration = nullptr;

    // The name used in log messages, such as "crop.use_guide_crop", or the bare key for a
    // top-level setting.
    std::string path() const {
        return group.empty() ? std::string(key) : std::string(group) + "." + std::string(key);
    }
};

// The current key wins over the older one. With only auto_crop_mode present, "guided" gives true
// and another mode false; with neither, the default of true stays. The result is a boolean in
// every case, so read_bool accepts it.
std::optional<OrderedJson> migrate_use_guide_crop(const OrderedJson& crop) {
    if (const auto it = crop.find("use_guide_crop"); it != crop.end()) return OrderedJson(py_truthy(*it));
    if (const auto it = crop.find("auto_crop_mode"); it != crop.end()) return OrderedJson(py_equal(*it, "guided"));
    return std::nullopt;
}

// int(value) > 0 for the older preview preload count.
std::optional<OrderedJson> migrate_preload_enabled(const OrderedJson& advanced) {
    if (const auto it = advanced.find("preload_enabled"); it != advanced.end()) return OrderedJson(py_truthy(*it));
    const auto it = advanced.find("preload_count");
    if (it == advanced.end()) return std::nullopt;
    if (it->is_boolean()) return OrderedJson(it->get<bool>());
    // Tested before the signed case because the library counts unsigned numbers as integers too,
    // and a very large one would turn negative as int64.
    if (it->is_number_unsigned()) return OrderedJson(it->get<std::uint64_t>() > 0);
    if (it->is_number_integer()) return OrderedJson(it->get<std::int64_t>() > 0);
    // The fraction is dropped before the comparison, so an older count of 0.5 becomes 0 and
    // switches preloading off, while 1.5 becomes 1 and leaves it on.
    if (it->is_number_float() && std::isfinite(it->get<double>())) return OrderedJson(std::trunc(it->get<double>()) > 0);
    // This gives up the whole document, not just this setting: the exception leaves
    // create_from_config_data, and load_from_file answers with defaults. A count stored as text or
    // null ends here.
    throw ConfigFormatError("advanced.preload_count is not a number");
}

// A stored "negative" is passed on unchecked, and read_slot judges its type. Otherwise both older
// switches must be on, a missing one counting as on: {"color": false} gives false, and an empty
// group gives true.
std::optional<OrderedJson> migrate_paste_negative(const OrderedJson& paste) {
    if (const auto it = paste.find("negative"); it != paste.end()) return *it;
    const auto truth_or_true = [&](std::string_view key) {
        const auto it = paste.find(key);
        return it == paste.end() || py_truthy(*it);
    };
    return OrderedJson(truth_or_true("color") && truth_or_true("film_base"));
}

// Falls back from "tune" to the older "color", again unchecked. A group with only "color": false
// therefore gives false for tune, and for negative as well.
std::optional<OrderedJson> migrate_paste_tune(const OrderedJson& paste) {
    if (const auto it = paste.find("tune"); it != paste.end()) return *it;
    if (const auto it = paste.find("color"); it != paste.end()) return *it;
    return std::nullopt;
}

using C = AppConfig;
using IP = ImageProcessingConstants;

const std::vector<Setting>& settings_table() {
    // A new setting needs a row here and a field in AppConfig; the walks over the table then pick
    // it up. Rows of one group must stay together, since loading remembers only the last damaged
    // group in order to warn about it once.
    static const std::vector<Setting> table{
        {"", "thumbnail_size", SizeSlot{&C::thumbnail_size, {UI.DEFAULT_THUMBNAIL_WIDTH, UI.DEFAULT_THUMBNAIL_HEIGHT}, 16, 512}},
        {"", "default_jpeg_quality", IntSlot{&C::default_jpeg_quality, IP::DEFAULT_JPEG_QUALITY, 1, 100}},
        {"", "window_size", SizeSlot{&C::window_size, {UI.DEFAULT_WINDOW_WIDTH, UI.DEFAULT_WINDOW_HEIGHT}}},

        {"general", "histogram_expanded", BoolSlot{&C::histogram_expanded, true}},
        {"general", "metadata_expanded", BoolSlot{&C::metadata_expanded, false}},
        {"general", "toolbar_area", TextSlot{&C::toolbar_area, "bottom"}},
        {"general", "show_level_settings", BoolSlot{&C::show_level_settings, false}},
        {"general", "thumbnail_display_mode", TextSlot{&C::thumbnail_display_mode, "fill", {"fit", "fill"}}},
        {"general", "dust_removal_display_mode", TextSlot{&C::dust_removal_display_mode, "fast"}},

        {"crop", "default_aspect_ratio", TextSlot{&C::default_aspect_ratio, "none"}},
        {"crop", "remember_last", BoolSlot{&C::remember_last_crop, false}},
        {"crop", "auto_center", BoolSlot{&C::auto_center_crop, true}},
        {"crop", "auto_crop_sensitivity", IntSlot{&C::auto_crop_sensitivity, IP::DEFAULT_AUTO_CROP_SENSITIVITY, 0, IP::MAX_AUTO_CROP_SENSITIVITY}},
        {"crop", "auto_crop_shrink_percent", IntSlot{&C::auto_crop_shrink_percent, IP::DEFAULT_AUTO_CROP_SHRINK_PERCENT, 0, IP::MAX_AUTO_CROP_SHRINK_PERCENT}},
        {"crop", "use_guide_crop", BoolSlot{&C::use_guide_crop, true}, migrate_use_guide_crop},

        {"advanced", "working_image_max_dim", IntSlot{&C::working_image_max_dim, IP::DEFAULT_WORKING_IMAGE_MAX_DIM, 256, 8192}},
        {"advanced", "preload_enabled", BoolSlot{&C::preload_enabled, true}, migrate_preload_enabled},
        {"advanced", "wb_std_dev_thresh", RealSlot{&C::wb_std_dev_thresh, IP::DEFAULT_WB_STD_DEV_THRESH}},
        {"advanced", "wb_bright_neutral_thresh", RealSlot{&C::wb_bright_neutral_thresh, IP::DEFAULT_WB_BRIGHT_NEUTRAL_THRESH}},
        {"advanced", "awb_method", TextSlot{&C::awb_method, "learned"}},

        {"tethering", "enabled", BoolSlot{&C::tethering_enabled, false}},
        {"tethering", "capture_dir", NullableTextSlot{&C::tethering_capture_dir}},
        {"tethering", "backend", TextSlot{&C::tethering_backend, "vantrel"}},
        {"tethering", "delete_after_download", BoolSlot{&C::tethering_delete_after_download, true}},

        {"hot_folder", "enabled", BoolSlot{&C::hot_folder_enabled, false}},
        {"hot_folder", "path", NullableTextSlot{&C::hot_folder_path}},

        {"auto_process", "enabled", BoolSlot{&C::auto_process_enabled, false}},
        {"auto_process", "selected_preset", TextSlot{&C::auto_process_selected_preset, "Slides"}},
        {"auto_process", "presets", PresetListSlot{&C::auto_process_presets}},
        {"auto_process", "negative", BoolSlot{&C::auto_process_negative, false}},
        {"auto_process", "smart_tone", BoolSlot{&C::auto_process_smart_tone, false}},
        {"auto_process", "bw", BoolSlot{&C::auto_process_bw, false}},
        {"auto_process", "dust", BoolSlot{&C::auto_process_dust, false}},
        {"auto_process", "auto_crop", BoolSlot{&C::auto_process_auto_crop, false}},
        {"auto_process", "auto_deskew", BoolSlot{&C::auto_process_auto_deskew, false}},
        {"auto_process", "rotate", RotateSlot{&C::auto_process_rotate}},
        {"auto_process", "mirror", BoolSlot{&C::auto_process_mirror, false}},
        {"auto_process", "auto_wb", BoolSlot{&C::auto_process_auto_wb, false}},

        {"cache", "enabled", BoolSlot{&C::cache_enabled, CacheConstants::DEFAULT_CACHE_ENABLED}},
        {"cache", "max_size_gb", IntSlot{&C::cache_max_size_gb, CacheConstants::DEFAULT_CACHE_MAX_SIZE_GB, 1, 1024}},

        {"export_dialog", "selected_only", BoolSlot{&C::export_selected_only, Export.SELECTED_ONLY}},
        {"export_dialog", "clear_workspace", BoolSlot{&C::export_clear_workspace, Export.CLEAR_WORKSPACE}},
        {"export_dialog", "destination_mode", TextSlot{&C::export_destination_mode, Export.DESTINATION_MODE}},
        {"export_dialog", "subfolder_name", TextSlot{&C::export_subfolder_name, Export.SUBFOLDER_NAME}},
        {"export_dialog", "suffix_text", TextSlot{&C::export_suffix_text, Export.SUFFIX_TEXT}},
        {"export_dialog", "directory_path", TextSlot{&C::export_directory_path, Export.DIRECTORY_PATH}},
        {"export_dialog", "directory_in_subfolder", BoolSlot{&C::export_directory_in_subfolder, Export.DIRECTORY_IN_SUBFOLDER}},
        {"export_dialog", "naming_mode", TextSlot{&C::export_naming_mode, Export.NAMING_MODE}},
        {"export_dialog", "prepend_date", BoolSlot{&C::export_prepend_date, Export.PREPEND_DATE}},
        {"export_dialog", "prepend_batch", BoolSlot{&C::export_prepend_batch, Export.PREPEND_BATCH}},
        {"export_dialog", "prepend_section", BoolSlot{&C::export_prepend_section, Export.PREPEND_SECTION}},
        {"export_dialog", "batch_name", TextSlot{&C::export_batch_name, Export.BATCH_NAME}},
        {"export_dialog", "sequence_start", IntSlot{&C::export_sequence_start, Export.SEQUENCE_START}},
        {"export_dialog", "dpi", IntSlot{&C::export_dpi, Export.DPI}},
        {"export_dialog", "image_size", TextSlot{&C::export_image_size, Export.IMAGE_SIZE}},
        {"export_dialog", "dust_removal", BoolSlot{&C::export_dust_removal, Export.DUST_REMOVAL}},
        {"export_dialog", "remember_settings", BoolSlot{&C::export_remember_settings, Export.REMEMBER_SETTINGS}},
        {"export_dialog", "format", TextSlot{&C::export_format, Export.FORMAT}},
        {"export_dialog", "jpg_quality", IntSlot{&C::export_jpg_quality, Export.JPG_QUALITY, 1, 100}},
        {"export_dialog", "tiff_bitdepth", IntSlot{&C::export_tiff_bitdepth, Export.TIFF_BITDEPTH}},
        {"export_dialog", "tiff_compression", TextSlot{&C::export_tiff_compression, Export.TIFF_COMPRESSION}},
        {"export_dialog", "dual_dust_versions", BoolSlot{&C::export_dual_dust_versions, Export.DUAL_DUST_VERSIONS}},
        {"export_dialog", "sharpen_output", BoolSlot{&C::export_sharpen_output, Export.SHARPEN_OUTPUT}},
        {"export_dialog", "preserve_metadata", BoolSlot{&C::export_preserve_metadata, Export.PRESERVE_METADATA}},
        {"export_dialog", "show_advanced", BoolSlot{&C::export_show_advanced, Export.SHOW_ADVANCED}},

        {"", "whats_new_seen", TextSlot{&C::whats_new_seen, ""}},
        {"", "acknowledged_update_version", NullableTextSlot{&C::acknowledged_update_version}},
        {"", "suppress_raw_files_warning", BoolSlot{&C::suppress_raw_files_warning, false}},
        {"", "eula_accepted", BoolSlot{&C::eula_accepted, false}},

        {"paste_attributes", "negative", BoolSlot{&C::paste_attr_negative, true}, migrate_paste_negative},
        {"paste_attributes", "tune", BoolSlot{&C::paste_attr_tune, true}, migrate_paste_tune},
        {"paste_attributes", "white_balance", BoolSlot{&C::paste_attr_white_balance, true}},
        {"paste_attributes", "crop", BoolSlot{&C::paste_attr_crop, true}},
        {"paste_attributes", "transformations", BoolSlot{&C::paste_attr_transformations, true}},
        {"paste_attributes", "retouch", BoolSlot{&C::paste_attr_retouch, true}},

        {"telemetry", "enabled", BoolSlot{&C::telemetry_enabled, true}},

        {"export_stats", "count", IntSlot{&C::export_count, 0}},
        {"export_stats", "since", NullableTextSlot{&C::export_count_since}},
    };
    return table;
}

// Merges several lambdas into one callable, so that std::visit picks the one for the slot's type.
// Where the lambdas name their types, a slot type added to the variant does not compile until it
// has a case.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the lambda types be deduced from the braces, as they cannot be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// ---------------------------------------------------------------------------------------------
// Reading single values. Each gives no value when the stored value has the wrong type.

std::string_view type_name(const OrderedJson& v) { return v.type_name(); }

// A whole number (an integral real counts), saturated into int64.
std::optional<std::int64_t> whole_number(const OrderedJson& v) {
    // Unsigned numbers go first because is_number_integer() is true for them as well.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // A value above the int64 maximum stops at that maximum instead of wrapping to a negative
        // number, so a later range check still sees it as too large.
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 90.0 passes as 90, but 90.5 gives no value and the caller uses its default, not a
        // rounded number.
        if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
        // Converting a double outside the int64 range is undefined in C++. The limit sits a little
        // below 2^63, about 9.223e18, so the cast below stays within range.
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    // Booleans end here too: true is not accepted as the number 1.
    return std::nullopt;
}

// Switches: true/false, and what older code took for them (numbers, null) by truth value.
std::optional<bool> read_bool(const OrderedJson& v) {
    // Texts, lists and objects are refused, so the text "false" leads to the default and not to
    // true. A null is judged by its truth value and does not bring the default back.
    if (v.is_boolean() || v.is_number() || v.is_null()) return py_truthy(v);
    return std::nullopt;
}

// Only logs, naming the type and not the value. Putting the default in place is the caller's job.
void warn_wrong_type(const std::string& path, const OrderedJson& v) {
    log().warning("Setting {} has an unusable value of type {}; using the default", path, type_name(v));
}

// A wrong type gives the fallback, while a number out of range gives the nearest bound. For a JPEG
// quality of 1 ... 100, a stored 250 becomes 100, 0 becomes 1, and "high" becomes the default.
int read_int(const std::string& path, const OrderedJson& v, int fallback, int lo, int hi) {
    const auto n = whole_number(v);
    if (!n) {
        warn_wrong_type(path, v);
        return fallback;
    }
    // Compared as int64, before narrowing: 5000000000 would otherwise be cut down to some
    // unrelated int and might pass the check.
    if (*n < lo || *n > hi) {
        const int clamped = static_cast<int>(*n < lo ? lo : hi);
        log().warning("Setting {} value {} is out of range; using {}", path, *n, clamped);
        return clamped;
    }
    return static_cast<int>(*n);
}

// Stores one raw value, from the file or from a migration, in its field. Apart from the preset
// list, each case assigns the field whether or not the value was usable, so nothing half-read
// remains.
void read_slot(AppConfig& c, const Setting& s, const OrderedJson& v) {
    const std::string path = s.path();
    std::visit(Overloaded{
                   [&](const BoolSlot& b) {
                       const auto x = read_bool(v);
                       if (!x) warn_wrong_type(path, v);
                       c.*b.member = x.value_or(b.fallback);
                   },
                   [&](const IntSlot& i) { c.*i.member = read_int(path, v, i.fallback, i.lo, i.hi); },
                   [&](const RealSlot& r) {
                       // Whole numbers are accepted as well and widened, so 5 reads as 5.0; a
                       // boolean is not a number here.
                       if (!v.is_number()) warn_wrong_type(path, v);
                       c.*r.member = v.is_number() ? v.get<double>() : r.fallback;
                   },
                   [&](const TextSlot& t) {
                       if (!v.is_string()) {
                           warn_wrong_type(path, v);
                           c.*t.member = std::string(t.fallback);
                           return;
                       }
                       const std::string text = v.get<std::string>();
                       // The comparison is exact and respects case: "Fit" is not "fit", so for
                       // thumbnail_display_mode it reads as the fallback "fill". An empty list
                       // accepts any text.
                       if (!t.allowed.empty() && std::find(t.allowed.begin(), t.allowed.end(), text) == t.allowed.end()) {
                           log().warning("Setting {} value \"{}\" is not known; using \"{}\"", path, text, t.fallback);
                           c.*t.member = std::string(t.fallback);
                           return;
                       }
                       c.*t.member = text;
                   },
                   [&](const NullableTextSlot& t) {
                       // Null is an ordinary value for this kind of setting and draws no warning.
                       if (!v.is_string() && !v.is_null()) warn_wrong_type(path, v);
                       c.*t.member = v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
                   },
                   [&](const SizeSlot& sz) {
                       // Starting from the fallback lets each side stand alone. A thumbnail size
                       // of {"width": 1000} gives width 512 after clamping and keeps the default
                       // height.
                       ConfigSize size = sz.fallback;
                       if (!v.is_object()) {
                           warn_wrong_type(path, v);
                       } else {
                           if (const auto w = v.find("width"); w != v.end()) {
                               size.width = read_int(path + ".width", *w, sz.fallback.width, sz.lo, sz.hi);
                           }
                           if (const auto h = v.find("height"); h != v.end()) {
                               size.height = read_int(path + ".height", *h, sz.fallback.height, sz.lo, sz.hi);
                           }
                       }
                       c.*sz.member = size;
                   },
                   [&](const RotateSlot& r) {
                       // Text is kept as found, without a check on what it says; anything else
                       // must be a whole number or becomes 0.
                       if (v.is_string()) {
                           c.*r.member = v.get<std::string>();
                       } else {
                           c.*r.member = read_int(path, v, 0, INT_LO, INT_HI);
                       }
                   },
                   [&](const PresetListSlot&) {},  // read from the whole document afterwards
               },
               s.slot);
}

// Gives a field its default without any logging. The constructor runs this for every table row,
// which is why loading can simply skip keys it does not find.
void set_default(AppConfig& c, const Setting& s) {
    std::visit(Overloaded{
                   [&](const BoolSlot& b) { c.*b.member = b.fallback; },
                   [&](const IntSlot& i) { c.*i.member = i.fallback; },
                   [&](const RealSlot& r) { c.*r.member = r.fallback; },
                   [&](const TextSlot& t) { c.*t.member = std::string(t.fallback); },
                   [&](const NullableTextSlot& t) { c.*t.member = std::nullopt; },
                   [&](const SizeSlot& sz) { c.*sz.member = sz.fallback; },
                   [&](const RotateSlot& r) { c.*r.member = 0; },
                   [&](const PresetListSlot& p) { c.*p.member = DEFAULT_PRESETS; },
               },
               s.slot);
}

// The counterpart of read_slot. Ranges and allowed texts are not checked on the way out, so a
// field set out of range in memory is written as it is and corrected at the next load.
OrderedJson to_json(const AppConfig& c, const Setting& s) {
    return std::visit(
        Overloaded{
            [&](const BoolSlot& b) { return OrderedJson(c.*b.member); },
            [&](const IntSlot& i) { return OrderedJson(c.*i.member); },
            [&](const RealSlot& r) { return OrderedJson(c.*r.member); },
            [&](const TextSlot& t) { return OrderedJson(c.*t.member); },
            [&](const NullableTextSlot& t) {
                const auto& v = c.*t.member;
                // An unset value is written as an explicit null, so the key still appears in the
                // file.
                return v ? OrderedJson(*v) : OrderedJson(nullptr);
            },
            [&](const SizeSlot& sz) {
                OrderedJson o = OrderedJson::object();
                o["width"] = (c.*sz.member).width;
                o["height"] = (c.*sz.member).height;
                return o;
            },
            [&](const RotateSlot& r) {
                // The visit writes whichever form the field holds, number or text, without
                // converting between them.
                return std::visit([](const auto& v) { return OrderedJson(v); }, c.*r.member);
            },
            [&](const PresetListSlot& p) {
                OrderedJson list = OrderedJson::array();
                for (const auto& preset : c.*p.member) list.push_back(preset);
                return list;
            },
        },
        s.slot);
}

bool same_value(const AppConfig& a, const AppConfig& b, const Setting& s) {
    // The lambda is generic, so a new slot type works here without a case of its own as long as it
    // has a comparable `member`.
    return std::visit([&](const auto& slot) { return a.*slot.member == b.*slot.member; }, s.slot);
}

// Year, month and day in local time, without a time of day.
std::string today_iso() { return QDate::currentDate().toString(Qt::ISODate).toStdString(); }

// Copies an unreadable settings file to the first free name of "<file>.bad", "<file>.bad.1", ...
// so that the next save, which replaces the file, cannot destroy what the user had. Gives the
// copy's path, or an empty text when no copy could be made.
std::string keep_unreadable_copy(const std::string& path) {
    // Bounds the search: the names tried run from ".bad" through ".bad.1" up to ".bad.999".
    constexpr int MAX_COPIES = 1000;
    for (int i = 0; i < MAX_COPIES; ++i) {
        fs::path target(path);
        target += i == 0 ? std::string(".bad") : ".bad." + std::to_string(i);
        std::error_code ec;
        // With copy_options::none an existing target is an error and is not overwritten. Trying
        // the copy thus also tests whether the name is free, with no separate check beforehand.
        if (fs::copy_file(fs::path(path), target, fs::copy_options::none, ec)) {
            log().warning("Kept a copy of the unreadable settings file as {}", target.string());
            return target.string();
        }
        // Only a taken name is worth another try. A full disk or a missing permission would most
        // likely stop the next name too, so the search ends at once.
        if (ec != std::errc::file_exists) {
            log().error("Could not keep a copy of the unreadable settings file {}: {}", path, ec.message());
            return {};
        }
    }
    log().error("Could not keep a copy of the unreadable settings file {}: too many earlier copies", path);
    return {};
}

}  // namespace

// Fills the fields from the table, so the defaults are kept in one place and not repeated as
// initial values.
AppConfig::AppConfig() {
    for (const auto& s : settings_table()) set_default(*this, s);
}
AppConfig::~AppConfig() = default;
// Copies take along the file path and the note about an unreadable copy, although operator== looks
// at neither.
AppConfig::AppConfig(const AppConfig&) = default;
AppConfig::AppConfig(AppConfig&&) noexcept = default;
AppConfig& AppConfig::operator=(const AppConfig&) = default;
AppConfig& AppConfig::operator=(AppConfig&&) noexcept = default;

// Builds settings from a parsed document and throws ConfigFormatError when its structure cannot be
// used. It does not set the file path, which load_from_file adds.
std::shared_ptr<AppConfig> AppConfig::create_from_config_data(const OrderedJson& data) {
    if (!data.is_object()) {
        throw ConfigFormatError(fmt::format("expected an object at the top level, found {}", data.type_name()));
    }
    // The migrations look inside their groups: such a group of another type spoils the whole
    // document. Any other damaged group only loses its own values.
    for (const auto& s : settings_table()) {
        // True for rows in crop, advanced, paste_attributes and auto_process. A list in place of
        // "crop" rejects the document, whereas one in place of "cache" costs a warning and leaves
        // the cache defaults.
        const bool migrated = s.migration || std::holds_alternative<PresetListSlot>(s.slot);
        const auto it = data.find(s.group);
        if (migrated && it != data.end() && !it->is_object()) {
            throw ConfigFormatError(fmt::format("expected the group '{}' to be an object, found {}", s.group, it->type_name()));
        }
    }
    // The object already holds every default, so each step below only has to replace what the
    // document really provides.
    auto config = std::make_shared<AppConfig>();
    std::string_view ignored_group;
    for (const auto& s : settings_table()) {
        const OrderedJson* group = &data;
        if (!s.group.empty()) {
            const auto it = data.find(s.group);
            group = it != data.end() ? &*it : nullptr;
            if (group && !group->is_object()) {
                // The rows of a damaged group follow one another, so remembering the last one is
                // enough to log a single warning and not one per key.
                if (ignored_group != s.group) warn_wrong_type(std::string(s.group), *group);
                ignored_group = s.group;
                group = nullptr;
            }
        }
        if (!group) continue;  // the default stays
        std::optional<OrderedJson> value;
        // Called whenever the group exists, even without the current key, since the answer may
        // come from an older one.
        if (s.migration) {
            value = s.migration(*group);
        } else if (const auto it = group->find(s.key); it != group->end()) {
            value = *it;
        }
        if (value) read_slot(*config, s, *value);
    }
    // read_slot leaves the preset list alone, so this is where it gets its value. It must come
    // before the next statement, which checks the selected name against the loaded list.
    config->auto_process_presets = _migrate_presets(data);
    config->auto_process_selected_preset =
        _validate_selected_preset(config->auto_process_selected_preset, config->auto_process_presets);
    return config;
}

// A missing file gives plain defaults. One that cannot be read, parsed or accepted gives defaults
// too, but is logged and copied first, so a caller receives a usable object instead of an
// exception from these steps.
std::shared_ptr<AppConfig> AppConfig::load_from_file(const std::string& path) {
    std::shared_ptr<AppConfig> config;
    std::error_code ec;
    const bool exists = fs::exists(fs::path(path), ec) || ec;  // unknown: try, and report
    if (!exists) {
        config = std::make_shared<AppConfig>();
    } else {
        try {
            std::string error;
            const auto bytes = read_file_bytes(path, &error);
            // The error texts are turned into exceptions so that reading, parsing and format
            // errors share the one recovery path below.
            if (!bytes) throw std::runtime_error(error);
            const auto document = parse_json(*bytes, &error);
            if (!document) throw std::runtime_error(error);
            config = create_from_config_data(*document);
        } catch (const std::exception& e) {
            log().error("Error loading configuration from {}: {}; using defaults", path, e.what());
            // Copied while the original is still in place, because the returned object keeps the
            // same path and its next save() replaces that file.
            const std::string copy = keep_unreadable_copy(path);
            config = std::make_shared<AppConfig>();
            config->_unreadable_file_copy = copy;
        }
    }
    // Set on all paths, after a failed load as well, so save() has a target even when the file did
    // not exist yet.
    config->_config_filepath = path;
    return config;
}

// Returns the defaults as a document in the stored layout, not as an AppConfig.
OrderedJson AppConfig::get_defaults() { return AppConfig().to_config_data(); }

// Builds the document from the table alone. Keys the table does not know, such as the older
// auto_crop_mode, are not carried over and vanish from the file at the next save.
OrderedJson AppConfig::to_config_data() const {
    OrderedJson doc = OrderedJson::object();
    for (const auto& s : settings_table()) {
        // Indexing creates the group when its first row comes up, so groups need no preparation;
        // rows with an empty group go straight into the top-level object.
        OrderedJson& parent = s.group.empty() ? doc : doc[s.group];
        parent[s.key] = to_json(*this, s);
    }
    return doc;
}

bool AppConfig::save_to_file(const std::string& path, std::string* error) const {
    std::string reason;
    // The full text is produced before the write begins, and the atomic write replaces the file in
    // one step, so a failure does not leave half a settings file.
    if (!write_file_atomically(path, dump_json(to_config_data()), &reason)) {
        log().error("Error saving configuration: {}", reason);
        // `error` may be null, and it is left untouched when the save succeeds.
        if (error) *error = reason;
        return false;
    }
    log().info("Main configuration saved to {}", path);
    return true;
}

bool AppConfig::save() const {
    // Having no path is a mistake in the calling code and throws; a write that fails is reported
    // by returning false. Objects built directly or from a document have no path until one is set.
    if (_config_filepath.empty()) {
        throw std::runtime_error("Cannot save: no config filepath set. Use save_to_file() instead.");
    }
    return save_to_file(_config_filepath);
}

// Changes only the object in memory; the caller has to save. The start date is set by the first
// count and kept by later ones.
void AppConfig::increment_export_count(int count) {
    if (!export_count_since) export_count_since = today_iso();
    // Added in 64 bits because int overflow is undefined: 2147483647 plus 1 is clamped back to
    // 2147483647.
    const std::int64_t total = static_cast<std::int64_t>(export_count) + count;
    export_count = static_cast<int>(std::clamp<std::int64_t>(total, INT_LO, INT_HI));
}

void AppConfig::reset_export_count() {
    export_count = 0;
    // The date becomes today and not null, so the next increment keeps the day of the reset as the
    // start of the count.
    export_count_since = today_iso();
}

// Two objects are equal when all their table fields match, even if they were loaded from different
// files. A field without a table row does not take part.
bool AppConfig::operator==(const AppConfig& other) const {
    for (const auto& s : settings_table()) {
        if (!same_value(*this, other, s)) return false;
    }
    return true;
}

}  // namespace framory
