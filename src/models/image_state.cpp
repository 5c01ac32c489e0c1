/*
 * Keeps one image's editing state consistent: it drops cached results that a change has made
 * stale, resets and clones the state, applies presets and writes the settings that affect a render
 * as text. Reset, clone, presets and signatures walk the same field table through
 * visit_image_state_fields, so a field's treatment follows from its table entry and type. Cache
 * invalidation relies instead on the numeric order of the stages.
 */
#include "models/image_state.h"

#include "core/pyformat.h"

#include <fmt/format.h>

#include <stdexcept>
#include <type_traits>

namespace framory {
namespace {

// A copy that shares no pixels with the original.
template <typename T>
T independent_copy(const T& value) {
    // Copying a cv::Mat shares its pixels, and a QImage shares them until one side is written, so
    // both need an explicit deep copy. The choice is made at compile time for each field type.
    if constexpr (std::is_same_v<T, cv::Mat>) {
        return value.clone();
    } else if constexpr (std::is_same_v<T, QImage>) {
        return value.copy();
    } else {
        return value;
    }
}

template <typename T>
void reset_field(T& field, const T& default_value) {
    if constexpr (std::is_same_v<T, PipelineCache>) {
        field.clear_all();
    } else {
        field = default_value;
    }
}

}  // namespace

std::string_view preview_mode_name(PreviewMode mode) {
    switch (mode) {
        case PreviewMode::WORK: return "WORK";
        case PreviewMode::FINAL: return "FINAL";
        case PreviewMode::BEFORE_AFTER: return "BEFORE_AFTER";
        case PreviewMode::SCAN: return "SCAN";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "WORK";
}

std::string_view pipeline_stage_name(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::DUST_REMOVAL: return "DUST_REMOVAL";
        case PipelineStage::DOWNSAMPLE: return "DOWNSAMPLE";
        case PipelineStage::GEOMETRIC: return "GEOMETRIC";
        case PipelineStage::NEGATIVE: return "NEGATIVE";
        case PipelineStage::LEVELS: return "LEVELS";
        case PipelineStage::BW: return "BW";
        case PipelineStage::PRE_WB: return "PRE_WB";
        case PipelineStage::WHITE_BALANCE: return "WHITE_BALANCE";
        case PipelineStage::EXPOSURE_SAT: return "EXPOSURE_SAT";
        case PipelineStage::FINAL: return "FINAL";
    }
    return "FINAL";
}

void PipelineCache::invalidate_from_stage(PipelineStage stage, bool keep_resolved) {
    // With the stages ordered as in pipeline_stage_name, LEVELS keeps the downsampled buffers but
    // drops everything from the pre-white-balance result on, while EXPOSURE_SAT drops only the
    // final image.
    const int n = ordinal(stage);
    if (n <= ordinal(PipelineStage::DOWNSAMPLE)) {
        // Each buffer is dropped together with the dimension or key that describes it; a leftover
        // description would claim a result that is gone.
        stage_downsampled.release();
        downsample_dimension.reset();
        preview_source.release();
        preview_source_dimension.reset();
    }
    if (n <= ordinal(PipelineStage::PRE_WB)) stage_pre_wb.release();
    if (n <= ordinal(PipelineStage::WHITE_BALANCE)) {
        preview_post_wb.release();
        preview_post_wb_key.clear();
    }
    stage_final.release();
    // The film base, level bounds and grey point are measured no later than white balance, so
    // later changes leave them valid. keep_resolved lets a caller drop the pixels and still render
    // again with the same numbers.
    if (n <= ordinal(PipelineStage::WHITE_BALANCE) && !keep_resolved) resolved.reset();
}

void PipelineCache::clear_all() {
    stage_downsampled.release();
    stage_pre_wb.release();
    stage_final.release();
    downsample_dimension.reset();
    preview_source.release();
    preview_source_dimension.reset();
    preview_post_wb.release();
    preview_post_wb_key.clear();
    resolved.reset();
}

void ImageState::reset_adjustments() {
    // A default-constructed state supplies the reset values, so they can't drift from the initial
    // ones.
    const ImageState defaults;
    visit_image_state_fields(
        [](const ImageStateField& field, auto& mine, const auto& default_value) {
            if (field.reset == FieldReset::RESET) reset_field(mine, default_value);
        },
        *this, defaults);
}

std::optional<cv::Size> ImageState::get_transformed_full_res_dimensions() const {
    // Tests whether the sizes are known, not whether they are positive; scaled_crop checks the
    // latter itself.
    if (!original_width || !original_height) return std::nullopt;
    return transformation.get_transformed_dimensions(*original_width, *original_height);
}

void ImageState::apply_crop_rect(const CropRect& crop) {
    crop_rect = crop;
    working_image_cache.release();
    // The crop removes no pixels in the render, but it moves the regions that levels, film base
    // and grey point are measured over. Starting at LEVELS also clears the resolved values, so
    // they are measured again under the new crop.
    pipeline_cache.invalidate_from_stage(PipelineStage::LEVELS);
}

ImageState ImageState::clone(bool include_caches) const {
    ImageState copy;
    visit_image_state_fields(
        [include_caches](const ImageStateField& field, auto& to, const auto& from) {
            // The copy starts from defaults, and a field keeps its default when it is FRESH, or
            // when it is CACHE_COPY and caches were not requested.
            switch (field.clone) {
                case FieldClone::COPY: to = from; break;
                case FieldClone::CACHE_COPY:
                    if (include_caches) to = independent_copy(from);
                    break;
                case FieldClone::FRESH: break;
            }
        },
        copy, *this);
    return copy;
}

PipelineStage wb_invalidation_stage(const ImageState& state) {
    // On a negative a picked grey point is applied before levels and so changes their bounds. The
    // current method is not consulted, because switching away from a grey point must undo that
    // earlier balance too.
    return state.negative_enabled ? PipelineStage::LEVELS : PipelineStage::WHITE_BALANCE;
}

std::vector<std::pair<std::string_view, double>> apply_preset_adjustments(ImageState& state,
                                                                          const ProcessPreset& preset) {
    const PresetAdjustmentValues values = get_preset_adjustments(preset);
    for (const auto& [key, value] : values) {
        const auto adjustment = std::find_if(PRESET_ADJUSTMENTS.begin(), PRESET_ADJUSTMENTS.end(),
                                             [&](const PresetAdjustment& a) { return a.key == key; });
        // A key without a matching adjustment changes nothing in the state, yet it still appears
        // in the returned list.
        if (adjustment == PRESET_ADJUSTMENTS.end()) continue;
        visit_image_state_fields(
            [&, v = value](const ImageStateField& field, auto& member) {
                // Only double members compile the assignment, so an entry naming a field of
                // another type sets nothing.
                if constexpr (std::is_same_v<std::decay_t<decltype(member)>, double>) {
                    if (field.name == adjustment->state_field) member = v;
                }
            },
            state);
        if (std::find(PRESET_WB_ADJUSTMENTS.begin(), PRESET_WB_ADJUSTMENTS.end(), key) != PRESET_WB_ADJUSTMENTS.end()) {
            // Temperature and tint are read only by the CUSTOM branch of apply_white_balance;
            // under another method the preset's values would have no effect.
            state.wb_method = WhiteBalanceMethod::CUSTOM;
        }
    }
    return {values.begin(), values.end()};
}

// state_signature_parts chooses among these overloads by field type. Changing a format changes the
// signature of an otherwise identical state.
std::string signature_value(bool v) { return py_bool_text(v); }
std::string signature_value(int v) { return std::to_string(v); }
std::string signature_value(double v) { return py_float_repr(v); }
std::string signature_value(const std::string& v) { return v; }
std::string signature_value(WhiteBalanceMethod v) { return std::string(white_balance_method_name(v)); }

std::string signature_value(const ImageTransformation& v) {
    return fmt::format("({},{},{})", v.rotation, py_bool_text(v.flip_h), py_bool_text(v.flip_v));
}

std::string signature_value(const CropRect& v) {
    return fmt::format("CropRect(x={}, y={}, width={}, height={}, enabled={})", v.x, v.y, v.width, v.height,
                       py_bool_text(v.enabled));
}

std::string signature_value(const RgbTriple& v) { return fmt::format("({}, {}, {})", v[0], v[1], v[2]); }

std::string signature_value(const SlopePair& v) {
    return fmt::format("({}, {})", py_float_repr(v.first), py_float_repr(v.second));
}

std::vector<std::string> state_signature_parts(const ImageState& state) {
    std::vector<std::pair<std::string_view, std::string>> parts;
    visit_image_state_fields(
        [&parts](const ImageStateField& field, const auto& member) {
            // Fields that do not affect rendering are left out, so changing one leaves the
            // signature as it was.
            if (!field.renders()) return;
            if constexpr (requires { signature_value(member); }) {
                parts.emplace_back(field.name, signature_value(member));
            } else {
                // Whether a field renders is known only at run time, so a missing overload shows
                // up as this exception when the field is visited, not as a compile error.
                throw std::logic_error(fmt::format("state field {} renders but has no signature text", field.name));
            }
        },
        state);
    // Sorting by name makes the result independent of the order of the field table.
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> out;
    out.reserve(parts.size());
    for (const auto& [name, value] : parts) out.push_back(fmt::format("{}={}", name, value));
    return out;
}

}  // namespace framory
