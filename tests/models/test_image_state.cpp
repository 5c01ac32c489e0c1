/*
 * Checks how an image's edit state is described, compared, copied, reset and changed. The tests
 * begin with the field table and the signature texts built from its rendering fields. They go on
 * to the staged pipeline cache, then to the state operations that rely on both. One helper builds
 * a fully populated state, which the clone and reset tests share, so a field that is wrongly
 * carried or cleared shows up against a non-default value. Signature equality serves throughout as
 * a single comparison of all rendering settings, while caches are judged by emptiness and by
 * buffer address.
 */
#include "models/image_state.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace framory {
namespace {

std::vector<std::string> names_of(auto const& list) { return {list.begin(), list.end()}; }

TEST(ImageStateFieldsTest, TableHoldsEveryFieldWithTheCountsOfTheRecord) {
    // Fatal on purpose: the indexed lookups below reach entry 36, so a shorter table must end the
    // test before they run.
    ASSERT_EQ(IMAGE_STATE_FIELDS.size(), 39u);
    EXPECT_EQ(IMAGE_STATE_FIELDS.front().name, "filepath");
    // Fixed positions pin the table's order as well as its content; inserting a field before one
    // of these entries shifts it and fails here.
    EXPECT_EQ(IMAGE_STATE_FIELDS[11].name, "crop_rect");
    EXPECT_EQ(IMAGE_STATE_FIELDS[27].name, "deskew_angle");
    EXPECT_EQ(IMAGE_STATE_FIELDS[36].name, "pipeline_cache");
    EXPECT_EQ(IMAGE_STATE_FIELDS.back().name, "file_missing");

    // Copying into a set makes the comparison independent of the order in which the list declares
    // its names.
    const std::set<std::string> non_rendering(NON_RENDERING_STATE_FIELDS.begin(), NON_RENDERING_STATE_FIELDS.end());
    EXPECT_EQ(non_rendering, (std::set<std::string>{
                                 "filepath", "is_edited", "file_missing", "preview_width", "preview_height",
                                 "_preview_crop_x", "_preview_crop_y", "_preview_crop_w", "_preview_crop_h",
                                 "pipeline_cache", "source_bit_depth", "dust_removed_cache",
                                 "dust_removed_cache_dimension", "working_image_cache", "base_thumbnail_cache",
                                 "display_thumbnail_cache", "display_thumbnail_signature", "before_after_image_cache"}));
    // The two groups split the table: 18 non-rendering names plus 21 rendering names give the 39
    // fields counted above. A new field has to raise one of the two group counts along with the
    // total.
    EXPECT_EQ(RENDERING_STATE_FIELDS.size(), 21u);

    std::set<std::string> saved;
    for (const auto& f : IMAGE_STATE_FIELDS) {
        if (f.saved()) saved.insert(std::string(f.name));
    }
    // The set collapses repeated names, so this counts distinct saved fields.
    EXPECT_EQ(saved.size(), 25u);
    // Being saved is independent of rendering: these three are saved although they are
    // non-rendering, while the three below are neither.
    EXPECT_TRUE(saved.count("preview_width") && saved.count("is_edited") && saved.count("filepath"));
    EXPECT_FALSE(saved.count("source_bit_depth") || saved.count("_preview_crop_x") || saved.count("file_missing"));
}

TEST(ImageStateFieldsTest, SignaturePartsAreTheRenderingFieldsSortedWithCanonicalTexts) {
    ImageState state("/photos/a.tif");
    // Each part is "name=value", sorted by field name rather than by table position. Booleans read
    // True or False, an unset optional reads None and a whole floating value keeps its ".0". The
    // transformation is written without spaces after its commas, unlike the crop and the tuples,
    // so changing only the spacing would already change the signature.
    const auto parts = state_signature_parts(state);
    EXPECT_EQ(parts, (std::vector<std::string>{
                         "auto_levels_enabled=False",
                         "bw_enabled=False",
                         "crop_rect=CropRect(x=0, y=0, width=0, height=0, enabled=False)",
                         "deskew_angle=0.0",
                         "dust_removal_enabled=False",
                         "exposure_adjustment=0.0",
                         "film_base_rgb=None",
                         "film_slope_rb=None",
                         "invert_enabled=False",
                         "level_enabled=False",
                         "level_highlight_clip=0.3",
                         "level_shadow_clip=1.5",
                         "negative_enabled=False",
                         "original_height=None",
                         "original_width=None",
                         "saturation_adjustment=0.0",
                         "transformation=(0,False,False)",
                         "wb_grey_point_rgb=None",
                         "wb_method=CUSTOM",
                         "wb_temperature=0.0",
                         "wb_tint=0.0",
                     }));

    // Works on a clone so that the default state stays untouched for the last part of the test.
    ImageState edited = state.clone();
    edited.transformation = ImageTransformation(90, false, true);
    edited.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    edited.crop_rect = {10, 20, 300, 200, true};
    edited.film_base_rgb = RgbTriple{200, 120, 80};
    edited.film_slope_rb = SlopePair{0.9, 1.0};
    edited.original_width = 6000;
    edited.deskew_angle = -0.6;
    const auto p = state_signature_parts(edited);
    // The indices follow the alphabetical order of the full list above: auto_levels_enabled is 0,
    // bw_enabled 1, crop_rect 2. A new rendering field that sorts earlier shifts all later ones.
    EXPECT_EQ(p[2], "crop_rect=CropRect(x=10, y=20, width=300, height=200, enabled=True)");
    EXPECT_EQ(p[3], "deskew_angle=-0.6");
    EXPECT_EQ(p[6], "film_base_rgb=(200, 120, 80)");
    EXPECT_EQ(p[7], "film_slope_rb=(0.9, 1.0)");
    EXPECT_EQ(p[14], "original_width=6000");
    EXPECT_EQ(p[16], "transformation=(90,False,True)");
    EXPECT_EQ(p[18], "wb_method=SHADES_OF_GRAY");

    // Fields outside the signature never change it.
    ImageState other = state.clone();
    other.filepath = "/elsewhere.tif";
    other.is_edited = true;
    other.source_bit_depth = 16;
    other.preview_width = 1600;
    other._preview_crop_x = 7;
    other.file_missing = true;
    EXPECT_EQ(state_signature_parts(other), parts);
}

// A crop counts only if its flag is set and both width and height are above zero. Its position
// plays no part: the case at x=-5, y=99 with size 1x1 is present, while 5,5 with width -3 is not.
TEST(CropRectTest, PresentOnlyWhenEnabledWithPositiveSize) {
    struct Case {
        CropRect crop;
        bool present;
    };
    const Case cases[] = {
        {{0, 0, 10, 10, true}, true},   {{5, 5, 10, 10, false}, false}, {{5, 5, 0, 10, true}, false},
        {{5, 5, 10, 0, true}, false},   {{5, 5, -3, 10, true}, false},  {{-5, 99, 1, 1, true}, true},
    };
    // The signature text is streamed so that a failure names the crop that caused it.
    for (const auto& c : cases) EXPECT_EQ(c.crop.is_present(), c.present) << signature_value(c.crop);
}

// Invalidating from a stage clears that stage's stored image and those of later stages, leaving
// earlier ones. From WHITE_BALANCE (8), for instance, the downsampled and pre-WB images survive
// and the final one goes. The resolved parameters follow their own rule: without the keep flag
// they survive only from ordinals 9 and 10, with it they survive from every stage.
TEST(PipelineCacheTest, InvalidationDropsTheStageAndLaterOnesAndTheMemoAsTabled) {
    struct Expect {
        bool downsampled, pre_wb, final_, resolved_plain, resolved_kept;
    };
    // Per ordinal 1..10: what survives (resolved without / with keep_resolved).
    const Expect table[] = {
        {false, false, false, false, true}, {false, false, false, false, true},  // DUST_REMOVAL, DOWNSAMPLE
        {true, false, false, false, true},  {true, false, false, false, true},   // GEOMETRIC, NEGATIVE
        {true, false, false, false, true},  {true, false, false, false, true},   // LEVELS, BW
        {true, false, false, false, true},                                        // PRE_WB
        {true, true, false, false, true},                                         // WHITE_BALANCE
        {true, true, false, true, true},    {true, true, false, true, true},     // EXPOSURE_SAT, FINAL
    };
    // Ordinals start at 1 and table rows at 0, hence the n - 1 lookup below. Both keep settings
    // run for each stage, giving 20 combinations.
    for (int n = 1; n <= 10; ++n) {
        for (bool keep : {false, true}) {
            const auto stage = static_cast<PipelineStage>(n);
            SCOPED_TRACE(std::string(pipeline_stage_name(stage)) + (keep ? " keep" : ""));
            // Built anew for each combination, because invalidation only empties things and a
            // reused cache would hide what the current stage dropped.
            PipelineCache cache;
            cache.stage_downsampled = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(1));
            cache.stage_pre_wb = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(2));
            cache.stage_final = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(3));
            cache.downsample_dimension = 1600;
            cache.resolved = std::make_shared<const ResolvedParams>(ResolvedParams{.grey_point_rgb = RgbTriple{1, 2, 3}});
            cache.invalidate_from_stage(stage, keep);
            const Expect& e = table[n - 1];
            EXPECT_EQ(!cache.stage_downsampled.empty(), e.downsampled);
            // The recorded dimension must live and die with the downsampled image; a leftover
            // value would describe an image that is gone.
            EXPECT_EQ(cache.downsample_dimension.has_value(), e.downsampled);
            EXPECT_EQ(!cache.stage_pre_wb.empty(), e.pre_wb);
            EXPECT_EQ(!cache.stage_final.empty(), e.final_);
            EXPECT_EQ(cache.resolved != nullptr, keep ? e.resolved_kept : e.resolved_plain);
        }
    }
    // Pins the numbers that the loop's cast and the table rows depend on; renumbering the stages
    // would otherwise pair rows with the wrong stage.
    EXPECT_EQ(ordinal(PipelineStage::DUST_REMOVAL), 1);
    EXPECT_EQ(ordinal(PipelineStage::PRE_WB), 7);
    EXPECT_EQ(ordinal(PipelineStage::FINAL), 10);
}

// A state with every field away from its default and every cache filled.
ImageState busy_state() {
    ImageState s("/scans/roll1/frame07.tif");
    s.transformation = ImageTransformation(270, true, false);
    s.wb_method = WhiteBalanceMethod::GREY_POINT;
    s.is_edited = true;
    s.base_thumbnail_cache = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(5));
    s.display_thumbnail_cache = QImage(4, 4, QImage::Format_RGB888);
    s.display_thumbnail_cache.fill(Qt::red);
    s.display_thumbnail_signature = "sig";
    s.working_image_cache = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(6));
    s.before_after_image_cache = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(7));
    s.dust_removed_cache = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(8));
    s.dust_removed_cache_dimension = 1600;
    s.crop_rect = {10, 20, 30, 40, true};
    s.invert_enabled = s.level_enabled = s.negative_enabled = s.auto_levels_enabled = true;
    s.bw_enabled = s.dust_removal_enabled = true;
    s.wb_temperature = 12;
    s.wb_tint = -3;
    s.wb_grey_point_rgb = RgbTriple{120, 128, 130};
    s.film_base_rgb = RgbTriple{220, 140, 90};
    s.film_slope_rb = SlopePair{0.8, 1.0};
    s.level_shadow_clip = 4;
    s.level_highlight_clip = 1;
    s.exposure_adjustment = 0.5;
    s.saturation_adjustment = 20;
    s.deskew_angle = 1.25;
    s.original_width = 6000;
    s.original_height = 4000;
    // Consistent with the turned original: 6000x4000 rotated by 270 is 4000x6000, and scaling the
    // long side to 1600 gives 4000 * 1600 / 6000 = 1066.7, rounded to 1067.
    s.preview_width = 1067;
    s.preview_height = 1600;
    s._preview_crop_x = 1;
    s._preview_crop_y = 2;
    s._preview_crop_w = 3;
    s._preview_crop_h = 4;
    // Pixels are left uninitialised here, which is fine because the tests look only at whether
    // this image is empty.
    s.pipeline_cache.stage_final = cv::Mat(2, 2, CV_8UC3);
    s.pipeline_cache.resolved = std::make_shared<const ResolvedParams>();
    s.source_bit_depth = 16;
    s.file_missing = true;
    return s;
}

TEST(ImageStateTest, CloneCarriesSettingsButSharesNothingMutable) {
    const ImageState original = busy_state();
    for (bool with_caches : {true, false}) {
        SCOPED_TRACE(with_caches);
        ImageState c = original.clone(with_caches);
        // One comparison covers all 21 rendering fields; the non-rendering ones that are carried
        // need the separate checks below.
        EXPECT_EQ(state_signature_parts(c), state_signature_parts(original));
        EXPECT_EQ(c.filepath, original.filepath);
        EXPECT_TRUE(c.is_edited);
        EXPECT_EQ(c.preview_height, 1600);
        EXPECT_EQ(c._preview_crop_h, 4);
        EXPECT_EQ(c.source_bit_depth, 16);
        // Carried even when the caches are not, so in a clone without caches this value does not
        // imply that a dust-removed image exists.
        EXPECT_EQ(c.dust_removed_cache_dimension, 1600);
        // Never carried.
        EXPECT_TRUE(c.before_after_image_cache.empty());
        // Dropped even when the display thumbnail itself is copied, so a cloned thumbnail arrives
        // without a signature to match it against.
        EXPECT_TRUE(c.display_thumbnail_signature.empty());
        EXPECT_FALSE(c.file_missing);
        EXPECT_TRUE(c.pipeline_cache.stage_final.empty());
        EXPECT_EQ(c.pipeline_cache.resolved, nullptr);
        // Caches: independent copies, or nothing.
        EXPECT_EQ(c.base_thumbnail_cache.empty(), !with_caches);
        EXPECT_EQ(c.working_image_cache.empty(), !with_caches);
        EXPECT_EQ(c.dust_removed_cache.empty(), !with_caches);
        EXPECT_EQ(c.display_thumbnail_cache.isNull(), !with_caches);
        if (with_caches) {
            // Copying a cv::Mat normally shares its pixel buffer, so equal content would prove
            // nothing; a different data address shows a deep copy.
            EXPECT_NE(c.base_thumbnail_cache.data, original.base_thumbnail_cache.data);
            EXPECT_NE(c.working_image_cache.data, original.working_image_cache.data);
            EXPECT_NE(c.dust_removed_cache.data, original.dust_removed_cache.data);
            // constBits() is needed because QImage shares its data implicitly: bits() on the
            // non-const clone would detach it and make the addresses differ even for a shared
            // copy.
            EXPECT_NE(c.display_thumbnail_cache.constBits(), original.display_thumbnail_cache.constBits());
            // The infinity norm is the largest difference of any channel, so zero means identical
            // pixels.
            EXPECT_EQ(cv::norm(c.working_image_cache, original.working_image_cache, cv::NORM_INF), 0);
        }
        // Editing the clone leaves the original alone.
        c.crop_rect.width = 999;
        c.transformation.rotation = 0;
        EXPECT_EQ(original.crop_rect.width, 30);
        EXPECT_EQ(original.transformation.rotation, 270);
    }
}

TEST(ImageStateTest, ResetRestoresEditSettingsAndKeepsIdentitySizesAndBaseTile) {
    ImageState s = busy_state();
    // Taken before the reset so the later comparison can show that the very same buffer is still
    // held, not an equal copy.
    const uchar* base_tile = s.base_thumbnail_cache.data;
    s.reset_adjustments();
    // Every setting back to a fresh state's value: the signature of a fresh state with the same sizes.
    ImageState fresh(s.filepath);
    // The original sizes are part of the signature and survive the reset. Without these two lines
    // the fresh state would read original_width=None against 6000 and the comparison would fail.
    fresh.original_width = 6000;
    fresh.original_height = 4000;
    EXPECT_EQ(state_signature_parts(s), state_signature_parts(fresh));
    // Kept.
    EXPECT_EQ(s.filepath, "/scans/roll1/frame07.tif");
    EXPECT_TRUE(s.is_edited);
    EXPECT_EQ(s.base_thumbnail_cache.data, base_tile);
    EXPECT_EQ(s.preview_width, 1067);
    EXPECT_EQ(s.preview_height, 1600);
    EXPECT_EQ(s.source_bit_depth, 16);
    // Differs from cloning, which clears this flag.
    EXPECT_TRUE(s.file_missing);
    // Emptied.
    EXPECT_FALSE(s._preview_crop_x || s._preview_crop_y || s._preview_crop_w || s._preview_crop_h);
    EXPECT_TRUE(s.display_thumbnail_cache.isNull());
    EXPECT_TRUE(s.display_thumbnail_signature.empty());
    EXPECT_TRUE(s.working_image_cache.empty() && s.before_after_image_cache.empty() && s.dust_removed_cache.empty());
    // Cleared together with its image here, whereas clone() keeps the dimension even without the
    // image.
    EXPECT_FALSE(s.dust_removed_cache_dimension);
    EXPECT_TRUE(s.pipeline_cache.stage_final.empty());
    EXPECT_EQ(s.pipeline_cache.resolved, nullptr);
}

TEST(ImageStateTest, TransformedFullResolutionSize) {
    struct Case {
        int rotation;
        cv::Size expected;
    };
    // Quarter turns swap the sides, so 6000x4000 becomes 4000x6000 at 90, 270 and -90, while 0 and
    // 180 leave it alone. Both mirrors are switched on in each case to show that they have no
    // effect on size.
    for (const Case& c : {Case{0, {6000, 4000}}, Case{90, {4000, 6000}}, Case{180, {6000, 4000}},
                          Case{270, {4000, 6000}}, Case{-90, {4000, 6000}}}) {
        ImageState s("x");
        s.original_width = 6000;
        s.original_height = 4000;
        s.transformation = ImageTransformation(c.rotation, true, true);
        EXPECT_EQ(s.get_transformed_full_res_dimensions(), c.expected) << c.rotation;
    }
    // With only the width known there is no size to report, so the result is an empty optional
    // rather than a partial size.
    ImageState s("x");
    s.original_width = 6000;
    EXPECT_FALSE(s.get_transformed_full_res_dimensions());
}

TEST(ImageStateTest, ApplyingACropDropsPreviewAndStagesFromLevelsWithTheMemo) {
    ImageState s("x");
    s.working_image_cache = cv::Mat(2, 2, CV_8UC3);
    s.before_after_image_cache = cv::Mat(2, 2, CV_8UC3);
    s.pipeline_cache.stage_downsampled = cv::Mat(2, 2, CV_8UC3);
    s.pipeline_cache.stage_pre_wb = cv::Mat(2, 2, CV_8UC3);
    s.pipeline_cache.resolved = std::make_shared<const ResolvedParams>();
    // The outcome matches invalidation from LEVELS without keeping the resolved parameters: the
    // downsampled image stays, the pre-WB image and the parameters go. The before/after image is
    // left in place.
    s.apply_crop_rect({1, 2, 3, 4, true});
    EXPECT_EQ(s.crop_rect, (CropRect{1, 2, 3, 4, true}));
    EXPECT_TRUE(s.working_image_cache.empty());
    EXPECT_FALSE(s.before_after_image_cache.empty());
    EXPECT_FALSE(s.pipeline_cache.stage_downsampled.empty());
    EXPECT_TRUE(s.pipeline_cache.stage_pre_wb.empty());
    EXPECT_EQ(s.pipeline_cache.resolved, nullptr);
}

// The stage depends on negative_enabled alone; setting or clearing the grey point changes nothing.
// The choice matters for the cache: starting at WHITE_BALANCE keeps the pre-WB image, starting at
// LEVELS drops it.
TEST(ImageStateTest, WhiteBalanceChangesInvalidateFromLevelsOnNegatives) {
    ImageState s("x");
    EXPECT_EQ(wb_invalidation_stage(s), PipelineStage::WHITE_BALANCE);
    s.wb_grey_point_rgb = RgbTriple{100, 100, 100};
    EXPECT_EQ(wb_invalidation_stage(s), PipelineStage::WHITE_BALANCE);
    s.negative_enabled = true;
    EXPECT_EQ(wb_invalidation_stage(s), PipelineStage::LEVELS);
    s.wb_grey_point_rgb.reset();
    EXPECT_EQ(wb_invalidation_stage(s), PipelineStage::LEVELS);
}

TEST(ImageStateTest, PresetAdjustmentsWriteOnlyCarriedNonNeutralValues) {
    ImageState s("x");
    s.wb_method = WhiteBalanceMethod::GREY_POINT;
    s.wb_grey_point_rgb = RgbTriple{90, 100, 110};
    s.exposure_adjustment = 0.7;
    // The zero exposure is neutral and is skipped, so the existing 0.7 stays instead of being
    // overwritten. The tint is written, which switches the method to CUSTOM but leaves the stored
    // grey point alone.
    const auto applied = apply_preset_adjustments(s, nlohmann::ordered_json{{"exposure", 0}, {"wb_tint", 5}});
    // Fatal so that applied[0] is not read from an empty list.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].first, "wb_tint");
    EXPECT_EQ(applied[0].second, 5.0);
    EXPECT_EQ(s.wb_tint, 5.0);
    EXPECT_EQ(s.exposure_adjustment, 0.7);
    EXPECT_EQ(s.wb_method, WhiteBalanceMethod::CUSTOM);
    EXPECT_EQ(s.wb_grey_point_rgb, (RgbTriple{90, 100, 110}));

    ImageState t("y");
    t.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    // Five keys yield four applied values, since the name is not an adjustment. The saturation
    // given as the text "-20" is converted to the number -20.0.
    const auto all = apply_preset_adjustments(
        t, nlohmann::ordered_json{{"name", "Mine"}, {"exposure", 0.5}, {"saturation", "-20"}, {"shadow_clip", 3},
                                  {"highlight_clip", 0.1}});
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(t.exposure_adjustment, 0.5);
    EXPECT_EQ(t.saturation_adjustment, -20.0);
    EXPECT_EQ(t.level_shadow_clip, 3.0);
    EXPECT_EQ(t.level_highlight_clip, 0.1);
    EXPECT_EQ(t.wb_method, WhiteBalanceMethod::SHADES_OF_GRAY) << "no white-balance slider, method kept";

    ImageState u("z");
    const auto before = state_signature_parts(u);
    // Neither key is a slider adjustment, so nothing is reported. The unchanged signature also
    // shows that "negative" does not switch on negative_enabled.
    EXPECT_TRUE(apply_preset_adjustments(u, nlohmann::ordered_json{{"name", "Plain"}, {"negative", true}}).empty());
    EXPECT_EQ(state_signature_parts(u), before);
}

}  // namespace
}  // namespace framory
