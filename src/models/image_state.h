// The records of the image core: the crop rectangle, the preview modes, the pipeline stages with
// their fixed ordinals, the per-image cache of rendered stages and the per-image state.
//
// Every field of ImageState is declared once, in FRAMORY_IMAGE_STATE_FIELDS, together with how
// it behaves: whether it changes what a render produces (and so enters the render signature),
// what a clone carries, what reset_adjustments restores and whether the session file keeps it.
// The members, the field table and the field visitor are all generated from that one list, so a
// field added later cannot be left out of any of them.
//
// These are plain records: no locks, no threads. Renders read a state and never write it.
#pragma once

#include "core/constants.h"
#include "core/process_presets.h"
#include "models/render_params.h"
#include "utils/bit_depth.h"
#include "utils/image_transformation.h"

#include <QImage>
#include <opencv2/core/types.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory {

// A crop in full-resolution pixels of the image after its rotation and mirrors.
struct CropRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool enabled = false;

    // Whether a render treats this as a crop at all: enabled with a positive width and height.
    bool is_present() const { return enabled && width > 0 && height > 0; }
    cv::Rect rect() const { return {x, y, width, height}; }

    friend bool operator==(const CropRect&, const CropRect&) = default;
};

// What the main view shows. A render asked for without a mode behaves as WORK.
enum class PreviewMode : int {
    WORK = 1,          // every stage; the crop is drawn over the preview
    FINAL = 2,         // every stage; the preview is cut to the crop
    BEFORE_AFTER = 3,  // geometry and dust, then for a negative its conversion, nothing after
    SCAN = 4,          // geometry and dust only; never cached
};
std::string_view preview_mode_name(PreviewMode mode);

// Cache-invalidation stages. Ranges and invalidation compare these ordinals and nothing else;
// the renderer nevertheless applies geometry (3) before dust removal (1).
enum class PipelineStage : int {
    DUST_REMOVAL = 1,
    DOWNSAMPLE = 2,  // cached: stage_downsampled
    GEOMETRIC = 3,
    NEGATIVE = 4,
    LEVELS = 5,
    BW = 6,
    PRE_WB = 7,  // cached: stage_pre_wb
    WHITE_BALANCE = 8,
    EXPOSURE_SAT = 9,
    FINAL = 10,  // cached: stage_final (uncropped)
};
std::string_view pipeline_stage_name(PipelineStage stage);
constexpr int ordinal(PipelineStage stage) { return static_cast<int>(stage); }

// Rendered stages of one image and the memo of its automatic parameters.
struct PipelineCache {
    ImageBuffer stage_downsampled;  // source at the working size (dust removed when asked), no geometry
    ImageBuffer stage_pre_wb;
    ImageBuffer stage_final;  // uncropped
    std::optional<int> downsample_dimension;
    // Published only once resolved, and never written afterwards: renders that want to fill a
    // memo work on a copy, so no thread ever sees one half-filled.
    std::shared_ptr<const ResolvedParams> resolved;
    // The working preview's own stages (main view and preloads), apart from the stages above,
    // which are rendered without memo or crop: the decoded source at the working size (no dust
    // removal, no geometry), and the preview rendered up to white balance, labelled with what it
    // was made from (state, crop, memo), so that an edit after white balance restarts there.
    ImageBuffer preview_source;
    std::optional<int> preview_source_dimension;
    ImageBuffer preview_post_wb;
    std::string preview_post_wb_key;

    // Drops the given stage and everything after it. The memo goes too for any stage up to
    // WHITE_BALANCE unless keep_resolved (a dust-removal change, which cannot move it).
    void invalidate_from_stage(PipelineStage stage, bool keep_resolved = false);
    void clear_all();
};

using SlopePair = std::pair<double, double>;  // (red slope, blue slope) against green

// What a clone carries of a field.
enum class FieldClone {
    COPY,        // the value (rectangles and transformations are values, so always new)
    CACHE_COPY,  // an independent copy with include_caches, else empty
    FRESH,       // never: the default
};
// What reset_adjustments does to a field.
enum class FieldReset { KEEP, RESET };
// Field flags.
inline constexpr unsigned FIELD_RENDERS = 1;  // changes what a render produces: in the render signature
inline constexpr unsigned FIELD_SAVED = 2;    // kept in the session file

struct ImageStateField {
    std::string_view name;
    FieldClone clone;
    FieldReset reset;
    unsigned flags;

    constexpr bool renders() const { return (flags & FIELD_RENDERS) != 0; }
    constexpr bool saved() const { return (flags & FIELD_SAVED) != 0; }
};

// X(name, type, default, clone, reset, flags), in the order of the record.
#define FRAMORY_IMAGE_STATE_FIELDS(X)                                                                       \
    X(filepath, std::string, {}, COPY, KEEP, FIELD_SAVED)                                                  \
    X(transformation, ImageTransformation, {}, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                   \
    X(wb_method, WhiteBalanceMethod, WhiteBalanceMethod::CUSTOM, COPY, RESET, FIELD_RENDERS | FIELD_SAVED) \
    X(is_edited, bool, false, COPY, KEEP, FIELD_SAVED)                                                     \
    X(base_thumbnail_cache, ImageBuffer, {}, CACHE_COPY, KEEP, 0)                                          \
    X(display_thumbnail_cache, QImage, {}, CACHE_COPY, RESET, 0)                                           \
    X(display_thumbnail_signature, std::string, {}, FRESH, RESET, 0)                                       \
    X(working_image_cache, ImageBuffer, {}, CACHE_COPY, RESET, 0)                                          \
    X(before_after_image_cache, ImageBuffer, {}, FRESH, RESET, 0)                                          \
    X(dust_removed_cache, ImageBuffer, {}, CACHE_COPY, RESET, 0)                                           \
    X(dust_removed_cache_dimension, std::optional<int>, {}, COPY, RESET, 0)                                \
    X(crop_rect, CropRect, {}, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                                   \
    X(invert_enabled, bool, false, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                               \
    X(wb_temperature, double, 0.0, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                               \
    X(wb_tint, double, 0.0, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                                      \
    X(wb_grey_point_rgb, std::optional<RgbTriple>, {}, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)           \
    X(film_base_rgb, std::optional<RgbTriple>, {}, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)               \
    X(film_slope_rb, std::optional<SlopePair>, {}, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)               \
    X(level_enabled, bool, false, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                                \
    X(level_shadow_clip, double, 1.5, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                            \
    X(level_highlight_clip, double, ImageProcessing.DEFAULT_HIGHLIGHT_CLIP, COPY, RESET,                   \
      FIELD_RENDERS | FIELD_SAVED)                                                                         \
    X(exposure_adjustment, double, 0.0, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                          \
    X(saturation_adjustment, double, 0.0, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                        \
    X(negative_enabled, bool, false, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                             \
    X(auto_levels_enabled, bool, false, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                          \
    X(bw_enabled, bool, false, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                                   \
    X(dust_removal_enabled, bool, false, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                         \
    X(deskew_angle, double, 0.0, COPY, RESET, FIELD_RENDERS | FIELD_SAVED)                                 \
    X(original_width, std::optional<int>, {}, COPY, KEEP, FIELD_RENDERS | FIELD_SAVED)                     \
    X(original_height, std::optional<int>, {}, COPY, KEEP, FIELD_RENDERS | FIELD_SAVED)                    \
    X(preview_width, std::optional<int>, {}, COPY, KEEP, FIELD_SAVED)                                      \
    X(preview_height, std::optional<int>, {}, COPY, KEEP, FIELD_SAVED)                                     \
    X(_preview_crop_x, std::optional<int>, {}, COPY, RESET, 0)                                             \
    X(_preview_crop_y, std::optional<int>, {}, COPY, RESET, 0)                                             \
    X(_preview_crop_w, std::optional<int>, {}, COPY, RESET, 0)                                             \
    X(_preview_crop_h, std::optional<int>, {}, COPY, RESET, 0)                                             \
    X(pipeline_cache, PipelineCache, {}, FRESH, RESET, 0)                                                  \
    X(source_bit_depth, int, 8, COPY, KEEP, 0)                                                             \
    X(file_missing, bool, false, FRESH, KEEP, 0)

#define FRAMORY_STATE_FIELD_INFO(name, type, init, clone, reset, flags) \
    ImageStateField{#name, FieldClone::clone, FieldReset::reset, (flags)},
inline constexpr std::array IMAGE_STATE_FIELDS{FRAMORY_IMAGE_STATE_FIELDS(FRAMORY_STATE_FIELD_INFO)};
#undef FRAMORY_STATE_FIELD_INFO

namespace image_state_detail {
template <bool Renders>
constexpr auto field_names() {
    constexpr auto n = static_cast<std::size_t>(std::count_if(
        IMAGE_STATE_FIELDS.begin(), IMAGE_STATE_FIELDS.end(), [](const auto& f) { return f.renders() == Renders; }));
    std::array<std::string_view, n> names{};
    std::size_t i = 0;
    for (const auto& f : IMAGE_STATE_FIELDS) {
        if (f.renders() == Renders) names[i++] = f.name;
    }
    return names;
}
}  // namespace image_state_detail

// The fields that do not change what a render produces; every other field enters the signature.
inline constexpr auto NON_RENDERING_STATE_FIELDS = image_state_detail::field_names<false>();
inline constexpr auto RENDERING_STATE_FIELDS = image_state_detail::field_names<true>();

// Signature entries that cannot reach a filmstrip tile.
inline constexpr std::array<std::string_view, 4> THUMBNAIL_IRRELEVANT_SIGNATURE_FIELDS{
    "preview_mode", "max_dimension", "dust_display_mode", "dust_removal_enabled"};

// One loaded image: its edit settings, sizes, status marks and caches.
class ImageState {
public:
#define FRAMORY_STATE_MEMBER(name, type, init, clone, reset, flags) type name = init;
    FRAMORY_IMAGE_STATE_FIELDS(FRAMORY_STATE_MEMBER)
#undef FRAMORY_STATE_MEMBER

    ImageState() = default;
    explicit ImageState(std::string path) : filepath(std::move(path)) {}

    // Every edit setting back to its default; the preview crop and the display caches emptied
    // and the pipeline cache cleared. Keeps the path, is_edited, the base tile, the four sizes,
    // the source depth and the missing-file mark.
    void reset_adjustments();

    // (width, height) of the full-resolution image after rotation; none while either original
    // side is unknown.
    std::optional<cv::Size> get_transformed_full_res_dimensions() const;

    // Stores a crop and drops what depends on it: the working preview and the pipeline cache
    // from LEVELS (with the memo: the crop is where level bounds and grey point are measured).
    void apply_crop_rect(const CropRect& crop);

    // A new state with the same settings, sizes and path and a fresh, empty pipeline cache;
    // with include_caches also independent copies of the base and display tiles, the working
    // preview and the dust-removed preview.
    ImageState clone(bool include_caches = true) const;
};

// Calls f(const ImageStateField&, member...) for every field in order, with the matching member
// of each state given (one state to read or write fields, two to copy between them).
template <typename F, typename... States>
void visit_image_state_fields(F&& f, States&... states) {
    std::size_t index = 0;
#define FRAMORY_STATE_VISIT(name, type, init, clone, reset, flags) f(IMAGE_STATE_FIELDS[index++], states.name...);
    FRAMORY_IMAGE_STATE_FIELDS(FRAMORY_STATE_VISIT)
#undef FRAMORY_STATE_VISIT
}

// The stage from which a change of white-balance settings invalidates: LEVELS for a negative (a
// picked grey point can run before the levels there), else WHITE_BALANCE.
PipelineStage wb_invalidation_stage(const ImageState& state);

// Writes the slider values a preset carries onto the state (only keys present, readable as
// numbers and not neutral) and returns them as (preset key, value) in table order. Temperature
// or tint switch the method to CUSTOM. The caller invalidates the caches.
std::vector<std::pair<std::string_view, double>> apply_preset_adjustments(ImageState& state,
                                                                          const ProcessPreset& preset);

// Canonical text of a value in a render signature: the same in every run, different whenever
// the value differs.
std::string signature_value(bool v);
std::string signature_value(int v);
std::string signature_value(double v);
std::string signature_value(const std::string& v);
std::string signature_value(WhiteBalanceMethod v);
std::string signature_value(const ImageTransformation& v);
std::string signature_value(const CropRect& v);
std::string signature_value(const RgbTriple& v);
std::string signature_value(const SlopePair& v);
template <typename T>
std::string signature_value(const std::optional<T>& v) {
    return v ? signature_value(*v) : std::string("None");
}

// "name=value" for every rendering field, sorted by field name: the state's part of the render
// signature.
std::vector<std::string> state_signature_parts(const ImageState& state);

}  // namespace framory
