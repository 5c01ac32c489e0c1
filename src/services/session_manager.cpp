/*
 * Turns the workspace into JSON text and restores it from the session file. Saving gathers
 * settings, order and records while holding the model's state lock, then hands the finished text
 * to the file writer. Loading reads each record into a scratch ImageState, brings its values into
 * range, loads the image into the model and then copies the saved fields over the live state. Both
 * directions walk the same ImageState field table and pick a converter by field type. A malformed
 * record costs one image, while a wrong shape elsewhere ends the load.
 */
#include "services/session_manager.h"

#include "core/atomic_file.h"
#include "core/constants.h"
#include "core/logging_config.h"
#include "core/process_presets.h"
#include "models/image_model.h"
#include "models/image_state.h"
#include "utils/image_utils.h"

#include <QString>
#include <QTimer>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace framory {
namespace {

Logger& log() { return get_logger("services.session_manager"); }

// The keys of an image record, in the order written. They are exactly the saved fields of
// ImageState (checked below), so a field marked saved later cannot be left out of the file.
constexpr std::array<std::string_view, 25> SESSION_RECORD_KEYS{
    "filepath",           "transformation",      "wb_method",           "is_edited",
    "crop_rect",          "original_width",      "original_height",     "preview_width",
    "preview_height",     "invert_enabled",      "wb_temperature",      "wb_tint",
    "wb_grey_point_rgb",  "film_base_rgb",       "film_slope_rb",       "level_enabled",
    "level_shadow_clip",  "level_highlight_clip", "exposure_adjustment", "saturation_adjustment",
    "negative_enabled",   "auto_levels_enabled", "bw_enabled",          "dust_removal_enabled",
    "deskew_angle"};

// Returns the key count when the name is unknown. It is constexpr so that the compile-time check
// below can call it.
constexpr std::size_t record_key_index(std::string_view name) {
    for (std::size_t i = 0; i < SESSION_RECORD_KEYS.size(); ++i) {
        if (SESSION_RECORD_KEYS[i] == name) return i;
    }
    return SESSION_RECORD_KEYS.size();
}

// Checks both directions: each saved field must have a key, and the counts must match, which
// leaves no room for a key without a saved field as long as field names are unique.
constexpr bool record_keys_are_the_saved_fields() {
    std::size_t saved = 0;
    for (const auto& field : IMAGE_STATE_FIELDS) {
        if (!field.saved()) continue;
        ++saved;
        if (record_key_index(field.name) == SESSION_RECORD_KEYS.size()) return false;
    }
    return saved == SESSION_RECORD_KEYS.size();
}
static_assert(record_keys_are_the_saved_fields(), "the session record must hold every saved ImageState field");

// Marked as not returning, so the readers below can call it and carry on as if the shape were
// right.
[[noreturn]] void wrong_shape(std::string_view key, std::string_view expected) {
    throw SessionFormatError(fmt::format("'{}' must be {}", key, expected));
}

// Accepts integers that fit an int and throws SessionFormatError otherwise. A number with a
// fraction part, even 3.0, is not an integer here, whereas 3000000000 is one but is reported as
// out of range.
int read_int(const OrderedJson& value, std::string_view key) {
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    // The unsigned case comes first because is_number_integer is also true for unsigned values,
    // and one above the signed 64-bit range would turn negative if read as signed.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(hi)) return static_cast<int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= lo && v <= hi) return static_cast<int>(v);
    } else {
        wrong_shape(key, "an integer");
    }
    throw SessionFormatError(fmt::format("'{}' is out of range: {}", key, value.dump()));
}

// Integers are accepted too, so a stored 1 reads as 1.0.
double read_double(const OrderedJson& value, std::string_view key) {
    if (!value.is_number()) wrong_shape(key, "a number");
    return value.get<double>();
}

// Numbers are refused: a stored 0 or 1 is not taken for false or true.
bool read_bool(const OrderedJson& value, std::string_view key) {
    if (!value.is_boolean()) wrong_shape(key, "true or false");
    return value.get<bool>();
}

const OrderedJson& read_object(const OrderedJson& value, std::string_view key) {
    if (!value.is_object()) wrong_shape(key, "an object");
    return value;
}

// The length is checked along with the type, so callers may index the result up to size without
// further tests.
const OrderedJson& read_array(const OrderedJson& value, std::string_view key, std::size_t size) {
    if (!value.is_array() || value.size() != size) wrong_shape(key, fmt::format("a list of {} numbers", size));
    return value;
}

// A member of an object, or null when it is absent.
const OrderedJson& member(const OrderedJson& object, std::string_view key) {
    // The shared null has static storage, so the returned reference stays valid, and a missing key
    // looks just like a stored null. A found member is returned by reference into object, which
    // must outlive its use.
    static const OrderedJson absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

// ---- one overload per saved field type: to the file and back ----

OrderedJson to_session_value(bool v) { return v; }
OrderedJson to_session_value(int v) { return v; }
OrderedJson to_session_value(double v) { return v; }
OrderedJson to_session_value(const std::string& v) { return v; }
// Stored by name rather than by number, which keeps old files readable when the enum's values are
// reordered.
OrderedJson to_session_value(WhiteBalanceMethod v) { return std::string(white_balance_method_name(v)); }

// The key names are part of the file format and must match those that the reading overload looks
// up.
OrderedJson to_session_value(const ImageTransformation& v) {
    OrderedJson out = OrderedJson::object();
    out["rotation"] = v.rotation;
    out["flip_h"] = v.flip_h;
    out["flip_v"] = v.flip_v;
    return out;
}

// Written whole even when the crop is disabled, so a rectangle that is switched off survives a
// save.
OrderedJson to_session_value(const CropRect& v) {
    OrderedJson out = OrderedJson::object();
    out["x"] = v.x;
    out["y"] = v.y;
    out["width"] = v.width;
    out["height"] = v.height;
    out["enabled"] = v.enabled;
    return out;
}

OrderedJson to_session_value(const RgbTriple& v) { return OrderedJson::array({v[0], v[1], v[2]}); }
OrderedJson to_session_value(const SlopePair& v) { return OrderedJson::array({v.first, v.second}); }

// An empty optional becomes null, so its key still appears in the record. The overloads for plain
// and standard library types must be declared above this template, because the call inside finds
// no later ones for them.
template <typename T>
OrderedJson to_session_value(const std::optional<T>& v) {
    return v ? to_session_value(*v) : OrderedJson(nullptr);
}

// The target is a non-const reference, so overload choice needs the exact field type and no
// numeric conversion can select the wrong reader.
void from_session_value(const OrderedJson& j, std::string_view key, bool& out) { out = read_bool(j, key); }
void from_session_value(const OrderedJson& j, std::string_view key, double& out) { out = read_double(j, key); }
void from_session_value(const OrderedJson& j, std::string_view key, int& out) { out = read_int(j, key); }

// Any text that is no member ("NONE" of older files among them) reads as CUSTOM.
void from_session_value(const OrderedJson& j, std::string_view, WhiteBalanceMethod& out) {
    // A value that is not text reads as CUSTOM as well, so this field cannot make a record
    // malformed.
    const auto method = j.is_string() ? white_balance_method_from_name(j.get_ref<const std::string&>()) : std::nullopt;
    out = method.value_or(WhiteBalanceMethod::CUSTOM);
}

// A quarter turn: 0, 90, 180 or 270. Any other stored rotation reads as 0, with a warning.
int read_rotation(const OrderedJson& value, std::string_view key) {
    // A value that is no integer, or does not fit an int, still throws; just an integer that is no
    // quarter turn is replaced. A stored 45 becomes 0, and so does 360.
    const int rotation = read_int(value, key);
    if (rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270) return rotation;
    log().warning("Session value '{}' is {}, not 0, 90, 180 or 270; using 0", key, rotation);
    return 0;
}

// Absent keys keep the defaults of ImageTransformation. The values are collected in a local, so
// out is unchanged when one of them throws.
void from_session_value(const OrderedJson& j, std::string_view key, ImageTransformation& out) {
    const OrderedJson& o = read_object(j, key);
    ImageTransformation t;
    // The contains test has to come first: the const operator[] of the JSON library must not be
    // used with a missing key.
    if (o.contains("rotation")) t.rotation = read_rotation(o["rotation"], "rotation");
    if (o.contains("flip_h")) t.flip_h = read_bool(o["flip_h"], "flip_h");
    if (o.contains("flip_v")) t.flip_v = read_bool(o["flip_v"], "flip_v");
    out = t;
}

void from_session_value(const OrderedJson& j, std::string_view key, CropRect& out) {
    const OrderedJson& o = read_object(j, key);
    CropRect c;
    // Pairs each key with the member it fills, so the four sides share one loop. The pointers
    // refer to the local c, which is copied to out once everything has been read.
    const std::array<std::pair<const char*, int*>, 4> sides{{{"x", &c.x}, {"y", &c.y}, {"width", &c.width}, {"height", &c.height}}};
    for (const auto& [name, side] : sides) {
        if (o.contains(name)) *side = read_int(o[name], name);
    }
    if (o.contains("enabled")) c.enabled = read_bool(o["enabled"], "enabled");
    out = c;
}

void from_session_value(const OrderedJson& j, std::string_view key, RgbTriple& out) {
    // The length check makes the three indexed reads below valid; a list of two or four numbers is
    // a format error.
    const OrderedJson& a = read_array(j, key, 3);
    for (std::size_t i = 0; i < 3; ++i) out[i] = read_int(a[i], key);
}

void from_session_value(const OrderedJson& j, std::string_view key, SlopePair& out) {
    const OrderedJson& a = read_array(j, key, 2);
    out = {read_double(a[0], key), read_double(a[1], key)};
}

// Null clears the optional; anything else must convert as T. The value is read into a local first,
// so a throw leaves out as it was. As with the writing template, the overloads for plain and
// standard types have to stand above it.
template <typename T>
void from_session_value(const OrderedJson& j, std::string_view key, std::optional<T>& out) {
    if (j.is_null()) {
        out.reset();
        return;
    }
    T value{};
    from_session_value(j, key, value);
    out = value;
}

}  // namespace

// Builds one image's record. It reads the state without locking, so a caller sharing the state
// with other threads must hold the model's lock, as session_text does.
OrderedJson session_image_record(const ImageState& state) {
    // Fields are visited in the order of ImageState but written in the order of
    // SESSION_RECORD_KEYS, so the values are parked by key index first. The compile-time check
    // keeps each saved field's index inside the array.
    std::array<OrderedJson, SESSION_RECORD_KEYS.size()> values;
    visit_image_state_fields(
        [&values](const ImageStateField& field, const auto& value) {
            if (!field.saved()) return;
            // The visitor is compiled for the type of each field, saved or not, and whether a
            // field is saved is known only at run time. A type without a writer therefore
            // compiles, and throws if a saved field ever has it.
            if constexpr (requires { to_session_value(value); }) {
                values[record_key_index(field.name)] = to_session_value(value);
            } else {
                throw std::logic_error(fmt::format("saved state field {} has no session writer", field.name));
            }
        },
        state);
    // OrderedJson keeps insertion order, so this loop fixes the order of keys in the file.
    OrderedJson record = OrderedJson::object();
    for (std::size_t i = 0; i < SESSION_RECORD_KEYS.size(); ++i) {
        record[std::string(SESSION_RECORD_KEYS[i])] = std::move(values[i]);
    }
    return record;
}

// Fills state from a record and throws SessionFormatError at the first value of the wrong shape,
// with earlier fields already overwritten. Pass a scratch state, as load_session does, and discard
// it on failure. Unknown keys are ignored, and no value is checked against its slider range here.
void read_session_image_record(const OrderedJson& record, ImageState& state) {
    if (!record.is_object()) wrong_shape("image record", "an object");
    // Temperature and tint belong together: a record without a temperature keeps neither.
    const bool has_manual_wb = record.contains("wb_temperature");
    visit_image_state_fields(
        [&](const ImageStateField& field, auto& value) {
            // The path comes from the key of the record, with which the caller constructed the
            // state, so a differing "filepath" inside the record has no effect.
            if (!field.saved() || field.name == "filepath") return;
            // A record holding a tint of 12 but no temperature therefore keeps the default tint.
            if ((field.name == "wb_temperature" || field.name == "wb_tint") && !has_manual_wb) return;
            const auto it = record.find(field.name);
            // A key that is absent leaves the default of the state in place, so records with fewer
            // fields still load.
            if (it == record.end()) return;
            // As in the writer, a type without a reader compiles here and throws when a saved
            // field with a stored value has it.
            if constexpr (requires { from_session_value(*it, field.name, value); }) {
                from_session_value(*it, field.name, value);
            } else {
                throw std::logic_error(fmt::format("saved state field {} has no session reader", field.name));
            }
        },
        state);
}

namespace {

// The ranges of the restored values the sliders do not cover.
constexpr double MIN_FILM_SLOPE = 0.4;
constexpr double MAX_FILM_SLOPE = 2.5;
constexpr int MAX_CHANNEL_VALUE = 255;

void clamp_restored(double& value, double lo, double hi, std::string_view name, const std::string& path) {
    // A value already inside the range passes without a log line. A film slope of 3.0, for
    // example, becomes 2.5 with a warning.
    const double clamped = std::clamp(value, lo, hi);
    if (clamped == value) return;
    log().warning("Session value '{}' of {} is {}, outside {} to {}; using {}", name, path, value, lo, hi, clamped);
    value = clamped;
}

// A slider field into its control's range.
void clamp_restored(double& value, std::string_view state_field, const std::string& path) {
    // The limits come from the preset table, so restored values and presets share one range. A
    // name that is not in the table leaves the value unchecked.
    for (const PresetAdjustment& adjustment : PRESET_ADJUSTMENTS) {
        if (adjustment.state_field == state_field) clamp_restored(value, adjustment.lo, adjustment.hi, state_field, path);
    }
}

// An absent triple stays absent. Each channel is clamped by itself, so {300, 120, -4} becomes
// {255, 120, 0} with two warnings.
void clamp_restored(std::optional<RgbTriple>& triple, std::string_view name, const std::string& path) {
    if (!triple) return;
    for (int& channel : *triple) {
        const int clamped = std::clamp(channel, 0, MAX_CHANNEL_VALUE);
        if (clamped == channel) continue;
        log().warning("Session value '{}' of {} holds {}, outside 0 to {}; using {}", name, path, channel,
                      MAX_CHANNEL_VALUE, clamped);
        channel = clamped;
    }
}

// A pair of sizes that are not both positive is dropped.
void drop_unusable_size(std::optional<int>& width, std::optional<int>& height, std::string_view name,
                        const std::string& path) {
    // Both sides absent is an ordinary state and needs no warning.
    if (!width && !height) return;
    // The two sides are used as a pair, so a lone width or a size such as 800 x 0 drops both.
    // Afterwards either both are set and positive or neither is set.
    if (width && height && *width > 0 && *height > 0) return;
    log().warning("Session {} size of {} is unusable; dropping it", name, path);
    width.reset();
    height.reset();
}

// The crop inside a picture of the given size (the picture as rotated and mirrored); no crop when
// nothing of it lies inside.
void keep_crop_inside(CropRect& crop, std::optional<cv::Size> picture, const std::string& path) {
    // Nothing was stored, so there is nothing to clip. A disabled crop with a stored rectangle
    // goes on and is clipped as well.
    if (!crop.enabled && crop == CropRect{}) return;
    // 64-bit sums: a stored corner plus a stored extent may pass the int range.
    std::int64_t left = std::max(0, crop.x);
    std::int64_t top = std::max(0, crop.y);
    // The far edges come from the stored corner, not from the clamped one, so the part left of the
    // picture is cut off and the crop is not shifted: x -50 with width 200 gives 0 to 150, a width
    // of 150.
    std::int64_t right = static_cast<std::int64_t>(crop.x) + crop.width;
    std::int64_t bottom = static_cast<std::int64_t>(crop.y) + crop.height;
    // Without a known picture size the right and bottom edges stay unlimited, and just the parts
    // at negative coordinates are cut.
    if (picture) {
        right = std::min<std::int64_t>(right, picture->width);
        bottom = std::min<std::int64_t>(bottom, picture->height);
    }
    // In a 1000 x 800 picture, a crop at (900, 700) of 300 x 300 keeps 100 x 100. The kept extent
    // is never larger than a positive stored one, so the narrowing casts lose nothing.
    CropRect kept{static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max())),
                  static_cast<int>(std::min<std::int64_t>(top, std::numeric_limits<int>::max())),
                  static_cast<int>(std::max<std::int64_t>(0, right - left)),
                  static_cast<int>(std::max<std::int64_t>(0, bottom - top)), crop.enabled};
    // A crop wholly outside, or one stored with a zero or negative extent, is replaced by the
    // default rectangle and does not linger as an empty crop.
    if (kept.width <= 0 || kept.height <= 0) kept = CropRect{};
    if (kept == crop) return;
    log().warning("Session crop of {} ({}, {}, {} x {}) does not lie inside the picture; {}", path, crop.x, crop.y,
                  crop.width, crop.height,
                  kept.enabled ? fmt::format("using ({}, {}, {} x {})", kept.x, kept.y, kept.width, kept.height)
                               : std::string("dropping it"));
    crop = kept;
}

}  // namespace

// Brings a freshly read state within the limits the program works with, logging what it changes
// and throwing nothing for a bad value. picture is the size measured from the file, or empty when
// it was not measured. The order matters: the sizes must be settled before the crop, which is
// checked last against them.
void keep_restored_state_in_range(ImageState& state, const std::optional<cv::Size>& picture) {
    const std::string path = state.filepath;
    clamp_restored(state.exposure_adjustment, "exposure_adjustment", path);
    clamp_restored(state.saturation_adjustment, "saturation_adjustment", path);
    clamp_restored(state.wb_temperature, "wb_temperature", path);
    clamp_restored(state.wb_tint, "wb_tint", path);
    clamp_restored(state.level_shadow_clip, "level_shadow_clip", path);
    clamp_restored(state.level_highlight_clip, "level_highlight_clip", path);
    constexpr double deskew_limit = ImageProcessingConstants::MAX_DESKEW_ANGLE;
    clamp_restored(state.deskew_angle, -deskew_limit, deskew_limit, "deskew_angle", path);
    clamp_restored(state.wb_grey_point_rgb, "wb_grey_point_rgb", path);
    clamp_restored(state.film_base_rgb, "film_base_rgb", path);
    // Both slopes are clamped to the same range, each by itself; an absent pair stays absent.
    if (state.film_slope_rb) {
        clamp_restored(state.film_slope_rb->first, MIN_FILM_SLOPE, MAX_FILM_SLOPE, "film_slope_rb", path);
        clamp_restored(state.film_slope_rb->second, MIN_FILM_SLOPE, MAX_FILM_SLOPE, "film_slope_rb", path);
    }
    drop_unusable_size(state.preview_width, state.preview_height, "preview", path);
    // From here on the original width and height are either both set or both empty, so the code
    // below may test one and read the other.
    drop_unusable_size(state.original_width, state.original_height, "original", path);
    // The file's own size wins over a stored one that differs (the file was replaced, or the
    // record is wrong); the crop is measured against it.
    if (picture && picture->width > 0 && picture->height > 0 &&
        (state.original_width != picture->width || state.original_height != picture->height)) {
        // The warning is for a stored size that disagrees. A record without a size takes the
        // file's silently.
        if (state.original_width) {
            log().warning("Session size of {} is {} x {}, but the file is {} x {}; using the file's", path,
                          *state.original_width, *state.original_height, picture->width, picture->height);
        }
        state.original_width = picture->width;
        state.original_height = picture->height;
    }
    // The crop is stored in coordinates of the picture after rotation and mirroring, so the
    // original size goes through the same transformation first. When no size is known the extent
    // stays empty and the crop is checked against the left and top edges alone.
    std::optional<cv::Size> extent;
    if (state.original_width && state.original_height) {
        extent = state.transformation.get_transformed_dimensions(*state.original_width, *state.original_height);
    }
    keep_crop_inside(state.crop_rect, extent, path);
}

// Values that are not set are left out, unlike in an image record, where they appear as null.
// guide_crop_from_json treats both forms alike.
OrderedJson guide_crop_to_json(const GuideCropSource& guide) {
    OrderedJson out = OrderedJson::object();
    if (guide.crop_rect) out["crop_rect"] = to_session_value(*guide.crop_rect);
    if (guide.deskew_angle) out["deskew_angle"] = *guide.deskew_angle;
    if (guide.source_rotation) out["source_rotation"] = *guide.source_rotation;
    if (guide.source_flip_h) out["source_flip_h"] = *guide.source_flip_h;
    if (guide.source_flip_v) out["source_flip_v"] = *guide.source_flip_v;
    if (guide.source_width) out["source_width"] = *guide.source_width;
    if (guide.source_height) out["source_height"] = *guide.source_height;
    return out;
}

// Throws SessionFormatError when the object or one of its values has the wrong shape; values that
// are merely out of range are corrected below.
GuideCropSource guide_crop_from_json(const OrderedJson& object) {
    const OrderedJson& o = read_object(object, "guide_crop");
    GuideCropSource guide;
    // member gives null for a missing key, which the optional reader turns into an empty value.
    from_session_value(member(o, "crop_rect"), "crop_rect", guide.crop_rect);
    from_session_value(member(o, "deskew_angle"), "deskew_angle", guide.deskew_angle);
    // Read apart from its neighbours because the plain integer reader would accept any angle,
    // while read_rotation lets quarter turns through and turns other integers into 0.
    if (const OrderedJson& rotation = member(o, "source_rotation"); !rotation.is_null()) {
        guide.source_rotation = read_rotation(rotation, "source_rotation");
    }
    from_session_value(member(o, "source_flip_h"), "source_flip_h", guide.source_flip_h);
    from_session_value(member(o, "source_flip_v"), "source_flip_v", guide.source_flip_v);
    from_session_value(member(o, "source_width"), "source_width", guide.source_width);
    from_session_value(member(o, "source_height"), "source_height", guide.source_height);

    // Kept in range like an image's own values: a guide that would crop to nothing is no guide.
    const std::string name = "the guide crop";
    // Zero stands for unknown: the crop check below takes a source size into account when both
    // sides are above zero.
    for (std::optional<int>* side : {&guide.source_width, &guide.source_height}) {
        if (*side && **side < 0) {
            log().warning("Session guide crop source size {} is negative; taking it as unknown", **side);
            *side = 0;
        }
    }
    if (guide.deskew_angle) {
        constexpr double limit = ImageProcessingConstants::MAX_DESKEW_ANGLE;
        clamp_restored(*guide.deskew_angle, -limit, limit, "deskew_angle", name);
    }
    // A rectangle with no extent stored is kept as stored (its coordinates were left out).
    if (guide.crop_rect && (guide.crop_rect->width != 0 || guide.crop_rect->height != 0)) {
        // Stays empty unless both sides are known, because one side alone cannot bound the
        // rectangle.
        std::optional<cv::Size> source;
        if (guide.source_width.value_or(0) > 0 && guide.source_height.value_or(0) > 0) {
            source = cv::Size(*guide.source_width, *guide.source_height);
        }
        keep_crop_inside(*guide.crop_rect, source, name);
        // keep_crop_inside resets a rectangle with nothing left of it to the default. Here that
        // becomes no rectangle at all, while the other guide values are kept.
        if (*guide.crop_rect == CropRect{}) guide.crop_rect.reset();
    }
    return guide;
}

// Accepts integers and texts made of digits, and skips other entries without a warning. Only a
// value that is neither null nor a list throws. Order and duplicates are kept as stored.
std::vector<int> read_section_cuts(const OrderedJson& cuts) {
    if (cuts.is_null()) return {};
    if (!cuts.is_array()) wrong_shape("section_cuts", "a list");
    std::vector<int> out;
    for (const auto& entry : cuts) {
        if (entry.is_number_integer()) {
            try {
                out.push_back(read_int(entry, "section_cuts"));
            } catch (const SessionFormatError&) {
                // out of range: dropped like any other entry that is no cut
            }
        } else if (entry.is_string()) {
            const auto& text = entry.get_ref<const std::string&>();
            // The text must consist of digits throughout: "12" passes, while "-3", "1.5" and " 7"
            // are skipped. A negative number stored as a number is not filtered by this test.
            const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                             [](char c) { return c >= '0' && c <= '9'; });
            int value = 0;
            const auto end = text.data() + text.size();
            if (!digits) continue;
            // from_chars reports overflow through ec, so a text such as "99999999999" is dropped
            // and not wrapped.
            const auto [ptr, ec] = std::from_chars(text.data(), end, value);
            if (ec == std::errc() && ptr == end) out.push_back(value);
        }
    }
    return out;
}

// The heading counts all failures but at most five paths are listed, which keeps the dialog short:
// seven failures show five paths and "...and 2 more".
std::string session_load_warning_text(const std::vector<std::string>& failed_paths) {
    constexpr std::size_t LISTED = 5;
    std::string text = fmt::format("Failed to load {} images:", failed_paths.size());
    for (std::size_t i = 0; i < failed_paths.size() && i < LISTED; ++i) text += "\n- " + failed_paths[i];
    if (failed_paths.size() > LISTED) text += fmt::format("\n...and {} more", failed_paths.size() - LISTED);
    return text;
}

namespace {

namespace fs = std::filesystem;

std::string session_file_path(const std::string& config_dir) {
    return (fs::path(config_dir) / SESSION_FILE_NAME).string();
}

// The error code overload does not throw for a file system error; a path that cannot be examined
// counts as missing.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

// Links are followed, so a link to an ordinary file passes, while a folder or a device does not.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::path(path), ec);
}

// A session file this program cannot restore (damaged, or written by another version) would be
// replaced by the next save, and every setting in it lost: a copy is kept beside it first, under a
// name no later copy takes. Returns the copy's path, or nothing when it could not be made.
std::optional<std::string> keep_copy_of_unrestored(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    // Several copies within one second share the stamp, so later ones get -1 to -99 appended.
    for (int n = 0; n < 100; ++n) {
        const std::string name = n == 0 ? fmt::format("session-unrestored-{}.json", stamp)
                                        : fmt::format("session-unrestored-{}-{}.json", stamp, n);
        if (fs::exists(dir / name, ec)) continue;
        // Without an overwrite option copy_file fails on an existing target, so an earlier copy
        // survives even if its name appears between the test above and this call.
        if (fs::copy_file(path, dir / name, ec)) {
            log().info("Kept a copy of the session file that could not be restored: {}", (dir / name).string());
            return (dir / name).string();
        }
        // A failed copy ends the search, since another name would not cure a full disk or a
        // missing permission.
        break;
    }
    // When all hundred names are taken no call has failed and ec is clear, which is how the two
    // reasons are told apart.
    log().warning("Could not keep a copy of the session file that could not be restored: {}",
                  ec ? ec.message() : std::string("no free name"));
    return std::nullopt;
}

// The value of `version` as text for the log ("2", "1.5", "abc").
std::string version_text(const OrderedJson& version) {
    // dump would put quotation marks around a text, so texts are taken directly.
    return version.is_string() ? version.get<std::string>() : version.dump();
}

// Paths to restore: those of image_order, then the other record keys, each once, only paths that
// have a record.
std::vector<std::string> restore_order(const OrderedJson& image_order, const OrderedJson& records) {
    std::vector<std::string> order;
    std::set<std::string> seen;
    // With an order of a, b, a, x and records for a, b and c, the result is a, b, c: the repeat
    // fails the insert into seen, and x has no record.
    auto take = [&](const std::string& path) {
        if (records.contains(path) && seen.insert(path).second) order.push_back(path);
    };
    // A null image_order iterates as an empty list, so a file without one restores in record
    // order.
    for (const auto& entry : image_order) {
        if (entry.is_string()) take(entry.get<std::string>());
    }
    // Records that the order does not mention follow in the order they have in the file, so none
    // is lost.
    for (const auto& [path, record] : records.items()) take(path);
    return order;
}

// The selection to restore: the restored paths among the saved selection; else the first
// restored image whose file is there, else the first restored image.
std::set<std::string> restored_selection(const OrderedJson& saved, const std::vector<std::string>& restored,
                                         const std::set<std::string>& missing) {
    std::set<std::string> wanted;
    for (const auto& entry : saved) {
        if (entry.is_string()) wanted.insert(entry.get<std::string>());
    }
    std::set<std::string> selection;
    // Walking the restored paths, not the saved ones, leaves out selected images that were not
    // restored.
    for (const auto& path : restored) {
        if (wanted.count(path)) selection.insert(path);
    }
    // A selection comes back empty only when nothing was restored.
    if (!selection.empty() || restored.empty()) return selection;
    const auto available = std::find_if(restored.begin(), restored.end(),
                                        [&](const std::string& path) { return !missing.count(path); });
    return {available != restored.end() ? *available : restored.front()};
}

// Copies the saved settings onto a freshly loaded state and drops every cache a render may have
// filled meanwhile, so that the image renders afresh with its settings.
void restore_state(ImageState& live, const ImageState& saved, bool file_missing) {
    // Visits the same field of both states side by side. The path is skipped because live already
    // carries its own. The caller must hold the model's state lock, as other code may be reading
    // live.
    visit_image_state_fields(
        [](const ImageStateField& field, auto& to, const auto& from) {
            if (field.saved() && field.name != "filepath") to = from;
        },
        live, saved);
    // Results cached between load_image and this point were made with default settings, and would
    // otherwise be shown as if they matched the restored ones.
    live.base_thumbnail_cache.release();
    live.display_thumbnail_cache = QImage();
    live.display_thumbnail_signature.clear();
    live.working_image_cache.release();
    live.before_after_image_cache.release();
    live.dust_removed_cache.release();
    live.dust_removed_cache_dimension.reset();
    live.pipeline_cache.clear_all();
    // Taken from the check made during this load, not from the record.
    live.file_missing = file_missing;
}

}  // namespace

// Produces the complete text of the session file without touching the disk. It can throw, for
// instance when a saved field has no writer, so callers need to catch.
std::string SessionManager::session_text(const ImageModel& image_model, const std::optional<std::string>& current_image,
                                         const std::set<std::string>& selected_images, const std::string& batch_name,
                                         const std::optional<GuideCropSource>& guide_crop,
                                         const std::vector<int>& section_cuts) {
    OrderedJson session = OrderedJson::object();
    session["version"] = SESSION_VERSION;
    session["processing_revision"] = ImageProcessing.PROCESSING_REVISION;
    // No current image is written as null, so the key is present either way.
    session["current_image"] = current_image ? OrderedJson(*current_image) : OrderedJson(nullptr);
    session["selected_images"] = OrderedJson(selected_images);
    session["tethering_batch_name"] = batch_name;
    session["section_cuts"] = OrderedJson(section_cuts);

    std::vector<std::string> order;
    OrderedJson records = OrderedJson::object();
    {
        // Held while order and records are gathered, so that they describe the same moment. It is
        // released at the end of this block, before the text is produced.
        const auto lock = image_model.lock_states();
        const ImageCollection& images = image_model.images();
        std::set<std::string> seen;
        // Keeps each path once, and only if the model holds an image for it, so stale or repeated
        // entries of display_order do not reach the file.
        auto take = [&](const std::string& p) {
            if (images.contains(p) && seen.insert(p).second) order.push_back(p);
        };
        for (const auto& p : image_model.display_order) take(p);
        // Images that display_order does not list are appended, so they are saved too.
        for (const auto& [p, state] : images) take(p);
        // The pointer can be dereferenced because order holds just paths found in images, and the
        // lock is still held.
        for (const auto& p : order) records[p] = session_image_record(*images.get(p));
    }
    session["image_order"] = OrderedJson(order);
    session["images"] = std::move(records);

    // A guide without content is left out entirely, and loading treats the missing key as no
    // guide.
    if (guide_crop && !guide_crop->empty()) {
        session["guide_crop"] = guide_crop_to_json(*guide_crop);
        log().debug("Saved guide crop to session");
    }
    return dump_json(session);
}

bool SessionManager::session_file_exists(const std::string& config_dir) {
    return file_exists(session_file_path(config_dir));
}

// Reports failure through the return value and the log, and also through error when the caller
// passes one; null is allowed.
bool SessionManager::write_session_text(const std::string& config_dir, std::string_view text, std::string* error) {
    const std::string path = session_file_path(config_dir);
    std::string reason;
    if (!write_file_atomically(path, text, &reason)) {
        log().error("Error saving session: {}", reason);
        if (error) *error = reason;
        return false;
    }
    log().debug("Session saved to {}", path);
    return true;
}

bool SessionManager::save_session(const std::string& config_dir, const ImageModel& image_model,
                                  const std::optional<std::string>& current_image,
                                  const std::set<std::string>& selected_images, const std::string& batch_name,
                                  const std::optional<GuideCropSource>& guide_crop,
                                  const std::vector<int>& section_cuts) {
    // The whole text is built before the file is touched, so an exception while building it leaves
    // the previous session file as it was.
    std::string text;
    try {
        text = session_text(image_model, current_image, selected_images, batch_name, guide_crop, section_cuts);
    } catch (const std::exception& e) {
        log().error("Error saving session: {}", e.what());
        return false;
    }
    return write_session_text(config_dir, text);
}

// Restores the workspace into the model and the window. True means that everything was restored or
// that there is no session file. False means that at least one image or the whole file was not
// fully restored; the user is told in a dialog, except for an unsupported version, which is just
// logged.
bool SessionManager::load_session(const std::string& config_dir, SessionHost& main_window) {
    const std::string path = session_file_path(config_dir);
    if (!file_exists(path)) {
        log().debug("No session file found at {}", path);
        return true;
    }
    ImageModel& model = main_window.image_model();
    // Whatever throws inside ends in the handler at the bottom. Images restored before that point
    // stay in the model, since nothing is rolled back.
    try {
        std::string error;
        const auto bytes = read_file_bytes(path, &error);
        if (!bytes) throw std::runtime_error(error);
        const auto parsed = parse_json(*bytes, &error);
        if (!parsed) throw std::runtime_error(error);
        const OrderedJson& session = *parsed;
        if (!session.is_object()) throw SessionFormatError("the session file must hold an object");

        // A file without a version is read as if it had the current one. The test comes before the
        // model is touched, so a rejected file changes nothing in the workspace.
        if (session.contains("version") && !py_equal(session["version"], OrderedJson(SESSION_VERSION))) {
            log().warning("Unsupported session version: {}", version_text(session["version"]));
            keep_copy_of_unrestored(path);
            return false;
        }

        // These are references into parsed, which lives to the end of the block. Their shapes are
        // checked before the first image is loaded, so a damaged outline fails while the model is
        // still untouched.
        const OrderedJson& records = member(session, "images");
        const OrderedJson& image_order = member(session, "image_order");
        const OrderedJson& selected = member(session, "selected_images");
        if (!records.is_null()) read_object(records, "images");
        if (!image_order.is_null() && !image_order.is_array()) wrong_shape("image_order", "a list");
        if (!selected.is_null() && !selected.is_array()) wrong_shape("selected_images", "a list");

        // An image whose file is gone appears in all three lists: it is restored with its
        // settings, reported to the user, and passed over when a default selection is chosen.
        std::vector<std::string> restored;
        std::vector<std::string> failed;
        std::set<std::string> missing;
        bool malformed_records = false;
        for (const auto& image_path : records.is_null() ? std::vector<std::string>{}
                                                        : restore_order(image_order, records)) {
            // A scratch state outside the model, so a record that fails halfway leaves no
            // half-read settings in a live image.
            ImageState saved(image_path);
            try {
                read_session_image_record(records.at(image_path), saved);
            } catch (const SessionFormatError& e) {
                // One damaged record costs its own image, not the rest of the workspace.
                log().error("Session record of {} is malformed, not restoring it: {}", image_path, e.what());
                failed.push_back(image_path);
                malformed_records = true;
                continue;
            }
            // A missing file does not stop the restore: its settings are kept in the workspace and
            // survive the next save.
            const bool file_missing = !file_exists(image_path);
            // A folder, device or named pipe is no image, and reading a pipe waits for ever.
            if (!file_missing && !is_regular_file(image_path)) {
                log().warning("Session path is not a file, not restoring it: {}", image_path);
                failed.push_back(image_path);
                continue;
            }
            std::optional<cv::Size> picture;
            // The file is measured just when an enabled crop depends on its size. Otherwise the
            // stored size is used as it is.
            if (!file_missing && saved.crop_rect.enabled) picture = read_image_dimensions(image_path);
            // Has to run before the settings are copied to the live state, so that no render sees
            // a value out of range.
            keep_restored_state_in_range(saved, picture);
            if (!model.load_image(image_path)) {
                failed.push_back(image_path);
                continue;
            }
            {
                // The lock covers the copying alone. It is released before state_changed is
                // emitted, so slots called directly do not run under it.
                const auto lock = model.lock_states();
                const auto live = model.images().get(image_path);
                if (live) restore_state(*live, saved, file_missing);
            }
            restored.push_back(image_path);
            if (file_missing) {
                failed.push_back(image_path);
                missing.insert(image_path);
            }
            emit model.state_changed(QString::fromStdString(image_path));
        }

        // With nothing restored, the cuts, the filmstrip and the selection of the window are left
        // alone.
        if (!restored.empty()) {
            // The cuts are set before the filmstrip is rebuilt, and the selection follows once the
            // strip holds the restored images. A section_cuts value that is not a list throws and
            // ends the load here.
            main_window.set_section_cuts(read_section_cuts(member(session, "section_cuts")));
            main_window._rebuild_filmstrip();
            model.set_selection(restored_selection(selected, restored, missing));
            main_window.update_image_count();
            main_window.on_selection_changed();
        }

        const OrderedJson& batch_name = member(session, "tethering_batch_name");
        // Thrown after the images are in place, so this reports a failed load although the images
        // remain restored.
        if (!batch_name.is_null() && !batch_name.is_string()) wrong_shape("tethering_batch_name", "a text");
        // An empty saved name does not overwrite what the window shows, and a window without such
        // a field is skipped.
        if (batch_name.is_string() && !batch_name.get_ref<const std::string&>().empty() &&
            main_window.has_tethering_batch_name()) {
            // The text is set first, because the change handler called next takes no argument and
            // has to find the new name in the window.
            main_window.set_tethering_batch_name_text(batch_name.get<std::string>());
            main_window.on_tethering_batch_name_changed();
        }

        const OrderedJson& guide = member(session, "guide_crop");
        // An empty object counts as no guide, just like null, and the window's current guide is
        // then left unchanged.
        if (!guide.is_null() && !guide.empty()) {
            main_window.set_guide_crop_source(guide_crop_from_json(guide));
            log().debug("Restored guide crop from session");
            main_window._update_guide_crop_overlay();
        }

        // The window owns the model, so the model is a context that dies with the window.
        QTimer::singleShot(0, &model, [&main_window] { main_window.force_thumbnail_layout_update(); });

        // Missing files are in this list too, so a load that restored all settings but lacks one
        // picture file still warns and returns false.
        if (!failed.empty()) {
            std::string text = session_load_warning_text(failed);
            // The next save would drop the records that could not be read: a copy keeps them.
            if (malformed_records) {
                // When no copy could be made the warning appears without the extra sentence; the
                // reason is in the log.
                if (const auto copy = keep_copy_of_unrestored(path))
                    text += fmt::format("\n\nA copy of the session file was kept as {}.", *copy);
            }
            main_window.show_warning("Session Load Warning", text);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        std::string message = fmt::format("Failed to load session: {}", e.what());
        log().error("{}", message);
        // The copy is made before the dialog opens, so its path can be named there and the old
        // settings are kept even if a save follows.
        if (const auto copy = keep_copy_of_unrestored(path))
            message += fmt::format("\n\nA copy of the session file was kept as {}.", *copy);
        main_window.show_error("Session Load Error", message);
        return false;
    }
}

}  // namespace framory
