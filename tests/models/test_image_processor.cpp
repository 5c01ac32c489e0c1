/*
 * Rebuilds the expected result of each processing step by hand and compares it pixel for pixel
 * with what ImageProcessor returns, so a test fails on a difference of one sample. Small synthetic
 * pictures go in through render, process_pipeline_stage or process_image_core, while the expected
 * side chains the single step functions in the order the pipeline must use. Many tests also pass a
 * ResolvedParams memo: an empty one is filled with the measured values, and a filled one is reused
 * by a later render. Other tests cover the region rules, crop and deskew, dust removal on 16-bit
 * samples, and loading of TIFF and PNG sources. Feature flags live outside the fixture, so they
 * are reset after each test.
 */
#include "models/image_processor.h"

#include "core/feature_flags.h"
#include "core/logging_config.h"
#include "support/test_support.h"
#include "utils/film_base.h"
#include "utils/grey_point_wb.h"
#include "utils/levels.h"
#include "utils/wb_learned.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <filesystem>
#include <vector>

namespace framory {
namespace {

using test::TempDir;

::testing::AssertionResult same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Shape is compared first because cv::norm rejects matrices of different size or type. It also
    // makes a wrong bit depth a reported failure instead of an OpenCV exception.
    if (a.size() != b.size() || a.type() != b.type()) {
        return ::testing::AssertionFailure() << "shape " << a.size() << "/" << a.type() << " vs " << b.size() << "/"
                                             << b.type();
    }
    // NORM_INF is the largest absolute difference over all samples and channels, so zero means
    // that the pictures are identical. There is deliberately no tolerance.
    const double d = cv::norm(a, b, cv::NORM_INF);
    if (d != 0) return ::testing::AssertionFailure() << "differ by up to " << d;
    return ::testing::AssertionSuccess();
}

// An un-inverted colour negative: orange mask with a smooth scene and a darker patch.
cv::Mat tiny_negative(int w = 48, int h = 36) {
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The remainder lies in 0..119, so half of it adds 0..59 to each channel: blue 40..99,
            // green 90..149, red 140..199. Nothing wraps in the cast to uchar, and the pattern is
            // the same on each run.
            const int scene = (x * 97 + y * 61) % 120;
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + scene / 2), static_cast<uchar>(90 + scene / 2),
                                                static_cast<uchar>(140 + scene / 2));
        }
    }
    // At the default 48 x 36 the patch is Rect(16, 12, 12, 9). Its BGR value of 30, 60, 110 is
    // below the range of the scene in each channel, so it becomes the brightest area after
    // inversion.
    cv::rectangle(img, cv::Rect(w / 3, h / 3, w / 4, h / 4), cv::Scalar(30, 60, 110), cv::FILLED);
    return img;
}

// A positive with a colour cast and a moderate tonal range.
cv::Mat tiny_positive(int w = 48, int h = 36) {
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // v lies in 60..179, which gives blue 45..134, green 60..179 and red 80..199. The
            // range leaves room at both ends, so levels, exposure and the tone curve have
            // something to change.
            const int v = 60 + (x * 131 + y * 71) % 120;
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(v * 3 / 4), static_cast<uchar>(v),
                                                static_cast<uchar>(std::min(255, v + 20)));
        }
    }
    return img;
}

// GoogleTest builds a new fixture object for each test, so no test sees a processor that another
// one has used.
class ImageProcessorTest : public ::testing::Test {
protected:
    // The flags are set through free functions and would otherwise carry over into the next test
    // of the same process. TearDown also runs when a failed ASSERT ends a test early. A test that
    // sets a further flag needs a matching reset here.
    void TearDown() override {
        feature_flags::set_awb_learned(std::nullopt);
        feature_flags::set_face_aware_wb(std::nullopt);
        feature_flags::set_negative_midtone_neutralization(std::nullopt);
    }
    ImageProcessor processor;
};

TEST_F(ImageProcessorTest, StageRangesAndModesDecideWhichStepsRun) {
    const cv::Mat neg = tiny_negative();
    ImageState state("neg.tif");
    // Nearly everything is switched on at once, so a stage that runs outside its range, or in a
    // mode that excludes it, changes the pixels and shows up in a comparison below.
    state.negative_enabled = true;
    state.auto_levels_enabled = true;
    state.dust_removal_enabled = true;
    state.transformation = ImageTransformation(90, true, false);
    state.exposure_adjustment = 0.4;
    state.saturation_adjustment = 15;
    // Expected geometry comes from the state's own transformation, applied to the scan before
    // inversion, as the pipeline does it.
    const cv::Mat geometry = state.transformation.apply(neg);

    // GEOMETRIC..GEOMETRIC: the unconverted, geometry-corrected scan; dust is never removed.
    EXPECT_TRUE(same_pixels(processor.process_pipeline_stage(neg, state, PipelineStage::GEOMETRIC,
                                                             PipelineStage::GEOMETRIC),
                            geometry));
    // GEOMETRIC..NEGATIVE: the bare conversion, no levels.
    cv::Mat inverted;
    // For 8-bit samples bitwise_not is 255 - v, so the first pixel of the untransformed scan, 40,
    // 90, 140, becomes 215, 165, 115.
    cv::bitwise_not(geometry, inverted);
    EXPECT_TRUE(same_pixels(processor.process_pipeline_stage(neg, state, PipelineStage::GEOMETRIC,
                                                             PipelineStage::NEGATIVE),
                            inverted));
    // SCAN: geometry only, whatever else is switched on (dust skipped upstream here).
    const auto scan_options = RenderOptions{.preview_mode = PreviewMode::SCAN, .skip_dust_removal = true};
    EXPECT_TRUE(same_pixels(processor.render(neg, state, std::nullopt, std::nullopt, scan_options), geometry));
    // BEFORE_AFTER: a negative is converted and nothing after, even with Smart Tone on and a
    // range that does not reach NEGATIVE.
    const auto before_after = RenderOptions{.preview_mode = PreviewMode::BEFORE_AFTER, .skip_dust_removal = true};
    EXPECT_TRUE(same_pixels(processor.render(neg, state, std::nullopt, std::nullopt, before_after), inverted));
    EXPECT_TRUE(same_pixels(
        processor.render(neg, state, PipelineStage::GEOMETRIC, PipelineStage::GEOMETRIC, before_after), inverted));
    // With the negative switch off, the same mode has no conversion to do, so only the geometry is
    // left.
    ImageState positive = state.clone(false);
    positive.negative_enabled = false;
    EXPECT_TRUE(same_pixels(processor.render(neg, positive, std::nullopt, std::nullopt, before_after), geometry));

    // WHITE_BALANCE..FINAL with a picked grey point on a negative: the curve already ran inside
    // LEVELS, so only exposure, saturation and Smart Tone's curve run.
    ImageState picked = state.clone(false);
    picked.wb_method = WhiteBalanceMethod::GREY_POINT;
    picked.wb_grey_point_rgb = RgbTriple{150, 120, 100};
    // The input stands for a picture that has already passed the earlier stages, so its content
    // need not be derived from the negative.
    const cv::Mat pre_wb = tiny_positive();
    // The nesting gives the required order: exposure first, then saturation, then the tone curve.
    // These steps round and clip, so swapping them would generally give other pixels.
    const cv::Mat tail = apply_tone_curve(apply_saturation_adjustment(apply_exposure_adjustment(pre_wb, 0.4), 15));
    EXPECT_TRUE(same_pixels(
        processor.process_pipeline_stage(pre_wb, picked, PipelineStage::WHITE_BALANCE, PipelineStage::FINAL), tail));
}

TEST_F(ImageProcessorTest, EarlyGreyPointRunsBeforeNeutralLevelsAndMemoKeepsChannelBounds) {
    const cv::Mat neg = tiny_negative();
    ImageState state("neg.tif");
    state.negative_enabled = true;
    state.wb_method = WhiteBalanceMethod::GREY_POINT;
    state.wb_grey_point_rgb = RgbTriple{140, 128, 110};

    // The expected picture is built in pipeline order: inversion, grey point curves, measuring,
    // levels. The bounds must be measured after the curves, because the curves move the channel
    // values that are being measured.
    cv::Mat expected;
    cv::bitwise_not(neg, expected);
    expected = apply_curves_white_balance(expected, *state.wb_grey_point_rgb);
    const cv::Rect region = processor.levels_region(state, expected.rows, expected.cols);
    // The last argument is false here, without a film base, and true in the film-base test below.
    const LevelBounds bounds = calculate_neutral_level_bounds(expected, region, 1.5, 0.3, false);
    expected = apply_levels(expected, bounds);

    ResolvedParams memo;
    // The memo is passed by pointer and starts empty, so this render has to fill it.
    const cv::Mat out = processor.render(neg, state, std::nullopt, std::nullopt, RenderOptions{.resolved = &memo});
    EXPECT_TRUE(same_pixels(out, expected));
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(memo.level_bounds);
    // Level bounds are held as a variant. std::get throws if the render stored a single
    // LevelRange, so this line checks the kind of bounds as well as the numbers.
    EXPECT_EQ(std::get<ChannelLevelBounds>(*memo.level_bounds), bounds);
    EXPECT_FALSE(memo.grey_point_rgb) << "white balance does not run after an early grey point";
    EXPECT_FALSE(memo.film_base_rgb);
}

TEST_F(ImageProcessorTest, WhiteBalanceRules) {
    const cv::Mat pos = tiny_positive();
    ImageState plain("p.jpg");
    // A positive without Smart Tone and neutral settings renders unchanged.
    EXPECT_TRUE(same_pixels(processor.render(pos, plain), pos));

    ImageState custom = plain.clone(false);
    custom.wb_method = WhiteBalanceMethod::CUSTOM;
    custom.wb_temperature = 30;
    const cv::Mat custom_out = processor.render(pos, custom);
    EXPECT_TRUE(same_pixels(custom_out, apply_temperature_tint(pos, 30, 0)));
    // The clones keep the temperature of 30 from the custom state. An unchanged picture therefore
    // shows that these two methods neither balance by themselves nor pick up the stored slider
    // value.
    for (auto method : {WhiteBalanceMethod::GRAY_WORLD, WhiteBalanceMethod::WHITE_PATCH}) {
        ImageState s = custom.clone(false);
        s.wb_method = method;
        EXPECT_TRUE(same_pixels(processor.render(pos, s), pos)) << white_balance_method_name(method);
    }
    // The method asks for a picked point but the state has none, so the step must leave the
    // picture alone.
    ImageState no_point = plain.clone(false);
    no_point.wb_method = WhiteBalanceMethod::GREY_POINT;
    EXPECT_TRUE(same_pixels(processor.render(pos, no_point), pos));

    // Automatic: the detected grey point lands in the memo and is applied with the curves.
    ImageState automatic = plain.clone(false);
    automatic.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    ResolvedParams memo;
    const cv::Mat auto_out = processor.render(pos, automatic, std::nullopt, std::nullopt, RenderOptions{.resolved = &memo});
    ASSERT_TRUE(memo.grey_point_rgb);
    // No region is passed because this state has no crop, so detection looks at the whole picture.
    EXPECT_EQ(memo.grey_point_rgb, detect_grey_point(pos));
    EXPECT_TRUE(same_pixels(auto_out, apply_curves_white_balance(pos, *memo.grey_point_rgb)));

    // Black-and-white never balances, whatever the method; Smart Tone's curve runs on the grey
    // picture and the conversion once more after it.
    ImageState bw = automatic.clone(false);
    bw.bw_enabled = true;
    bw.auto_levels_enabled = true;
    ResolvedParams bw_memo;
    const cv::Mat bw_out = processor.render(pos, bw, std::nullopt, std::nullopt, RenderOptions{.resolved = &bw_memo});
    EXPECT_FALSE(bw_memo.grey_point_rgb);
    ImageState bw_custom = bw.clone(false);
    bw_custom.wb_method = WhiteBalanceMethod::CUSTOM;
    bw_custom.wb_temperature = 50;
    // A custom temperature of 50 would shift the colours if it were applied before the conversion,
    // so equality with the automatic render shows that balancing is skipped for both methods.
    EXPECT_TRUE(same_pixels(processor.render(pos, bw_custom), bw_out));
    cv::Mat grey = ImageProcessor::apply_bw_conversion(pos);
    // A positive stores one LevelRange for the lightness instead of bounds per channel, hence the
    // other variant type. It is measured on the grey picture, so the conversion must come first.
    grey = apply_lab_levels(grey, std::get<LevelRange>(*bw_memo.level_bounds));
    // The whole chain is conversion, levels, tone curve, conversion. The last conversion keeps the
    // result neutral even if a step in between leaves the channels slightly apart.
    EXPECT_TRUE(same_pixels(bw_out, ImageProcessor::apply_bw_conversion(apply_tone_curve(grey))));
}

TEST_F(ImageProcessorTest, AutomaticGreyPointAsksTheLearnedModelFirstThenTheClassicDetector) {
    const cv::Mat pos = tiny_positive(64, 48);
    const cv::Rect region(8, 6, 40, 30);
    const auto classic = detect_grey_point(pos, region);
    // Without a classic result the comparisons below could pass with both sides empty and prove
    // nothing.
    ASSERT_TRUE(classic);
    EXPECT_EQ(processor.detect_shades_of_gray_grey_point(pos, region), classic);
    feature_flags::set_face_aware_wb(true);
    EXPECT_EQ(processor.detect_shades_of_gray_grey_point(pos, region), classic) << "no face: left as found";
    feature_flags::set_awb_learned(true);
    // The learned result may be empty, in which case the classic point is expected. The test
    // therefore holds whether or not the model gives an answer.
    const auto learned = learned_grey_point(pos, region);
    EXPECT_EQ(processor.detect_shades_of_gray_grey_point(pos, region), learned ? learned : classic);
}

TEST_F(ImageProcessorTest, NegativeLevelsPerChannelWithMidtonesOrNeutralWithFilmBase) {
    const cv::Mat neg = tiny_negative();
    ImageState state("neg.tif");
    state.negative_enabled = true;
    cv::Mat inverted;
    cv::bitwise_not(neg, inverted);
    const cv::Rect region = processor.levels_region(state, inverted.rows, inverted.cols);
    // The bounds are measured inside the levels region only, but they are applied to the whole
    // picture.
    const cv::Mat leveled = apply_levels(inverted, calculate_level_bounds(inverted, region, 1.5, 0.3));
    // The flag has not been set at this point, so midtone neutralization is expected by default.
    // Switching it off below must leave exactly the levelled picture.
    EXPECT_TRUE(same_pixels(processor.render(neg, state), apply_midtone_neutralization(leveled, region)));
    feature_flags::set_negative_midtone_neutralization(false);
    EXPECT_TRUE(same_pixels(processor.render(neg, state), leveled));

    // With a film base: base correction, inversion, anchored neutral levels with the black point
    // of the shadow slider.
    state.film_base_rgb = RgbTriple{150, 95, 45};
    ResolvedParams memo;
    const cv::Mat out = processor.render(neg, state, std::nullopt, std::nullopt, RenderOptions{.resolved = &memo});
    ASSERT_TRUE(memo.film_base_rgb && memo.level_bounds);
    // The effective base is derived from the scan before inversion, since film base values
    // describe the negative itself. The region takes rows before columns: 36, 48 for the 48 x 36
    // picture.
    const RgbTriple effective = effective_film_base(neg, *state.film_base_rgb, processor.picture_region(state, 36, 48));
    EXPECT_EQ(*memo.film_base_rgb, effective);
    // Base correction comes before inversion, because it works on the negative's own values.
    cv::Mat expected = ImageProcessor::apply_negative_inversion(apply_film_base_correction(neg, effective));
    const LevelBounds neutral = calculate_neutral_level_bounds(expected, region, 1.5, 0.3, true);
    EXPECT_EQ(std::get<ChannelLevelBounds>(*memo.level_bounds), neutral) << "stored before the black point";
    // The black point is worked out from the neutral bounds at apply time. That is why the memo
    // can hold the neutral bounds and still serve renders with another shadow clip.
    expected = apply_levels(expected, film_base_black_bounds(neutral, 1.5));
    EXPECT_TRUE(same_pixels(out, expected));

    // The black point follows the shadow clip even with the memo set.
    ImageState darker = state.clone(false);
    darker.level_shadow_clip = 8;
    // The render gets a copy, so the original memo stays available for the comparison below.
    ResolvedParams reused = memo;
    const cv::Mat darker_out =
        processor.render(neg, darker, std::nullopt, std::nullopt, RenderOptions{.resolved = &reused});
    // Different pixels together with an equal memo show that the shadow clip acts after the stored
    // bounds and does not cause a new measurement.
    EXPECT_FALSE(same_pixels(darker_out, out));
    EXPECT_EQ(reused, memo);
}

TEST_F(ImageProcessorTest, MemoResolvedAtFullSizeIsAppliedUnchangedAtAnotherSize) {
    const cv::Mat full = tiny_negative(96, 72);
    ImageState state("neg.tif");
    state.negative_enabled = true;
    state.original_width = 96;
    state.original_height = 72;
    // The crop is in source pixels. At 48 x 36 it would scale to half, 5, 4, 35, 25, so a new
    // measurement there would see resampled pixels and find other bounds.
    state.crop_rect = {10, 8, 70, 50, true};
    // Midtone neutralization is switched off so that the expected picture below needs only
    // inversion and levels.
    feature_flags::set_negative_midtone_neutralization(false);

    ResolvedParams memo;
    // Only the memo matters here, so the returned picture is dropped. Ending at PRE_WB is enough,
    // because the levels have been measured by then.
    processor.render(full, state, std::nullopt, PipelineStage::PRE_WB,
                     RenderOptions{.skip_dust_removal = true, .resolved = &memo});
    ASSERT_TRUE(memo.level_bounds);
    const ResolvedParams resolved = memo;

    cv::Mat small;
    cv::resize(full, small, cv::Size(48, 36), 0, 0, cv::INTER_AREA);
    const cv::Mat out = processor.render(small, state, std::nullopt, std::nullopt, RenderOptions{.resolved = &memo});
    EXPECT_EQ(memo, resolved) << "a filled memo is only read";
    cv::Mat inverted;
    cv::bitwise_not(small, inverted);
    // The expected picture has the full 48 x 36 size: the crop steers where levels are measured,
    // and render does not cut the picture to it.
    EXPECT_TRUE(same_pixels(out, apply_levels(inverted, std::get<ChannelLevelBounds>(*resolved.level_bounds))));
    // Without the memo the small render measures its own (different) bounds.
    EXPECT_FALSE(same_pixels(processor.render(small, state), out));
}

// A render asked for a window works the steps after geometry over that window and the levels
// region only: its pixels and the memo it fills must be those of the whole render, for every kind
// of state that measures something, with geometry and crops, and for windows anywhere.
TEST_F(ImageProcessorTest, WindowRenderEqualsTheWholeRenderCutToTheWindow) {
    struct Case {
        const char* name;
        cv::Mat image;
        // Each setter changes a fresh state, so no setting leaks from one case into the next.
        std::function<void(ImageState&)> set;
    };
    const std::vector<Case> cases = {
        {"positive, Smart Tone", tiny_positive(97, 71), [](ImageState& s) { s.auto_levels_enabled = true; }},
        {"positive, Smart Tone, black and white, crop", tiny_positive(97, 71),
         [](ImageState& s) {
             s.auto_levels_enabled = true;
             s.bw_enabled = true;
             // This crop starts at x = 60, so the small window at the origin lies wholly outside
             // it. Levels must then be measured from pixels that the window does not contain.
             s.crop_rect = {60, 5, 30, 40, true};
         }},
        {"negative, per-channel levels and midtones", tiny_negative(97, 71), [](ImageState& s) { s.negative_enabled = true; }},
        {"negative, film base and slopes, turned and deskewed", tiny_negative(97, 71),
         [](ImageState& s) {
             s.negative_enabled = true;
             s.film_base_rgb = RgbTriple{190, 120, 70};
             s.film_slope_rb = SlopePair{1.05, 0.95};
             s.transformation = ImageTransformation(90, true, false);
             s.deskew_angle = 1.5;
         }},
        {"negative, picked grey point", tiny_negative(97, 71),
         [](ImageState& s) {
             s.negative_enabled = true;
             s.wb_method = WhiteBalanceMethod::GREY_POINT;
             s.wb_grey_point_rgb = RgbTriple{120, 128, 140};
         }},
    };
    for (const Case& c : cases) {
        ImageState state("w.png");
        c.set(state);
        // Source dimensions equal to the image size make the scale for the crop 1, so the crop
        // numbers can be read as pixels of this image. They are those of the image before any
        // rotation.
        state.original_width = c.image.cols;
        state.original_height = c.image.rows;
        ResolvedParams whole_memo;
        const cv::Mat whole = processor.render(c.image, state, std::nullopt, PipelineStage::PRE_WB,
                                               RenderOptions{.skip_dust_removal = true, .resolved = &whole_memo});
        // For an unrotated 97 x 71 picture the windows are Rect(16, 11, 64, 47), a 5 x 4 corner,
        // and Rect(88, 3, 20, 11), which sticks out on the right. Sizes come from the rendered
        // picture because a 90 degree turn swaps the sides.
        for (const cv::Rect window : {cv::Rect(whole.cols / 6, whole.rows / 6, whole.cols * 2 / 3, whole.rows * 2 / 3),
                                      cv::Rect(0, 0, 5, 4), cv::Rect(whole.cols - 9, 3, 20, 11)}) {
            SCOPED_TRACE(std::string(c.name) + " window " + std::to_string(window.x) + "," + std::to_string(window.y));
            ResolvedParams memo;
            const cv::Mat part = processor.render(c.image, state, std::nullopt, PipelineStage::PRE_WB,
                                                  RenderOptions{.skip_dust_removal = true, .resolved = &memo, .window = window});
            // The part of a window beyond the picture is cut off: at a width of 97 the third
            // window keeps 9 of its 20 columns.
            EXPECT_TRUE(same_pixels(part, whole(window & cv::Rect(0, 0, whole.cols, whole.rows))));
            // Equal memos show that measurements do not depend on the window. If they did, a
            // windowed render would have other tones than the full one.
            EXPECT_EQ(memo, whole_memo);
        }
    }
}

TEST_F(ImageProcessorTest, RegionsFollowCropScalingAndClampRules) {
    ImageState none("x");
    // Arguments are rows, then columns. Without a crop the region is the middle third by integer
    // division: 10 / 3 = 3 and 7 / 3 = 2 give both the offset and the size.
    EXPECT_EQ(processor.levels_region(none, 7, 10), cv::Rect(3, 2, 3, 2));
    // 2 / 3 is 0, so the size is raised to one pixel to keep the region from being empty.
    EXPECT_EQ(processor.levels_region(none, 2, 2), cv::Rect(0, 0, 1, 1));
    // Without a crop a tenth is left off on each side: 1000 x 800 loses 100 and 80 at each edge,
    // which leaves 800 x 640.
    EXPECT_EQ(processor.picture_region(none, 800, 1000), cv::Rect(100, 80, 800, 640));
    EXPECT_FALSE(processor.picture_region(none, 800, 9));
    EXPECT_FALSE(processor.picture_region(none, 9, 800));
    // White balance and the film base search have no default region; without a crop they report
    // none, and the caller must handle that.
    EXPECT_FALSE(processor.white_balance_region(none, 800, 1000));
    EXPECT_FALSE(processor.film_base_search_region(none, 800, 1000));

    struct Case {
        const char* name;
        // In source pixels after rotation, so it is divided by 10 here. 1005 becomes 100.5 and
        // rounds to 100, while 2015 becomes 201.5 and rounds to 202; rounding halves up would give
        // 101 for the first.
        CropRect crop;
        // In pixels of the rendered picture, so it is not scaled. When present it replaces the
        // state's crop completely: one with zero height counts as no crop, even though the state
        // has a valid one.
        std::optional<CropRect> override_crop;
        // Never empty. Without a usable crop it is the middle third of 400 x 600, which is 133,
        // 200, 133, 200.
        cv::Rect levels;
        // A crop past the edge is clamped: 300, 500 with size 300 x 300 keeps only the 100 x 100
        // pixels that lie inside 400 x 600.
        std::optional<cv::Rect> picture;
        // Not clamped, unlike the other two: the same crop stays 300 x 300, so code that cuts a
        // picture with this region must intersect it with the picture first.
        std::optional<cv::Rect> wb;
    };
    // State: 6000 x 4000 source rotated 90 degrees (4000 x 6000), rendered at 400 x 600.
    const Case cases[] = {
        {"scaled, halves to even", {1005, 2015, 2000, 3000, true}, std::nullopt, {100, 202, 200, 300},
         cv::Rect(100, 202, 200, 300), cv::Rect(100, 202, 200, 300)},
        {"disabled crop", {1000, 2000, 2000, 3000, false}, std::nullopt, {133, 200, 133, 200},
         cv::Rect(40, 60, 320, 480), std::nullopt},
        {"zero width", {1000, 2000, 0, 3000, true}, std::nullopt, {133, 200, 133, 200}, cv::Rect(40, 60, 320, 480),
         std::nullopt},
        {"past the image: clamped, except for white balance", {3000, 5000, 3000, 3000, true}, std::nullopt,
         {300, 500, 100, 100}, cv::Rect(300, 500, 100, 100), cv::Rect(300, 500, 300, 300)},
        {"override used as given", {0, 0, 4000, 6000, true}, CropRect{5, 6, 50, 60, true}, {5, 6, 50, 60},
         cv::Rect(5, 6, 50, 60), cv::Rect(5, 6, 50, 60)},
        {"override with zero height means no crop", {0, 0, 4000, 6000, true}, CropRect{5, 6, 50, 0, true},
         {133, 200, 133, 200}, cv::Rect(40, 60, 320, 480), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageState s("x");
        // The dimensions are those before the 90 degree turn. The region code has to swap them to
        // 4000 x 6000 before it works out the scale.
        s.original_width = 6000;
        s.original_height = 4000;
        s.transformation = ImageTransformation(90);
        s.crop_rect = c.crop;
        EXPECT_EQ(processor.levels_region(s, 600, 400, c.override_crop), c.levels);
        EXPECT_EQ(processor.picture_region(s, 600, 400, c.override_crop), c.picture);
        EXPECT_EQ(processor.white_balance_region(s, 600, 400, c.override_crop), c.wb);
    }

    // Without known source dimensions the crop is used as it is.
    ImageState unknown("x");
    unknown.crop_rect = {10, 20, 30, 40, true};
    EXPECT_EQ(processor.levels_region(unknown, 600, 400), cv::Rect(10, 20, 30, 40));
    EXPECT_EQ(processor.film_base_search_region(unknown, 600, 400), cv::Rect(10, 20, 30, 40));
}

TEST_F(ImageProcessorTest, CropDeskewAndInversionSteps) {
    const cv::Mat img = tiny_positive(20, 10);
    // Comparing data pointers shows that a crop with zero width, or a disabled one, hands back the
    // same buffer without a copy.
    EXPECT_EQ(ImageProcessor::apply_crop(img, {2, 2, 0, 5, true}).data, img.data);
    EXPECT_EQ(ImageProcessor::apply_crop(img, {2, 2, 5, 5, false}).data, img.data);
    // On a 20 x 10 picture only 20 - 15 = 5 columns and 10 - 4 = 6 rows remain of the requested 50
    // x 50.
    const cv::Mat cut = ImageProcessor::apply_crop(img, {15, 4, 50, 50, true});
    EXPECT_EQ(cut.size(), cv::Size(5, 6));
    EXPECT_TRUE(same_pixels(cut, img(cv::Rect(15, 4, 5, 6))));
    // The right side is the address a view into img would have: row 4, column 15, three bytes per
    // pixel. A different address means that later changes to the cut cannot reach the source.
    EXPECT_NE(cut.data, img.data + 4 * img.step + 15 * 3) << "an independent copy";

    // An angle of zero returns the input buffer, so the pixels are not resampled for nothing.
    EXPECT_EQ(ImageProcessor::apply_deskew(img, 0.0).data, img.data);
    const cv::Mat white(40, 60, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat tilted = ImageProcessor::apply_deskew(white, 3.0);
    EXPECT_EQ(tilted.size(), white.size());
    // The size is kept while the content turns, so the corners are left uncovered and filled with
    // black. The centre stays white.
    EXPECT_EQ(tilted.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(tilted.at<cv::Vec3b>(20, 30), cv::Vec3b(255, 255, 255));

    cv::Mat deep(1, 3, CV_16UC3, cv::Scalar(0, 1000, 65535));
    // Inversion uses the full 16-bit range: 65535 - 1000 = 64535. Inverting against 255 would be
    // wrong for this depth.
    EXPECT_EQ(ImageProcessor::apply_negative_inversion(deep).at<cv::Vec3w>(0, 0), cv::Vec3w(65535, 64535, 0));
    const ImageState plain("x");
    EXPECT_EQ(processor.render(deep, plain).type(), CV_16UC3) << "the depth given comes back";
}

// Mid-grey 16-bit picture with fine low-order noise and a few dark specks.
cv::Mat dusty_16bit() {
    cv::Mat base(600, 800, CV_8UC3, cv::Scalar(150, 160, 170));
    // The twelve specks run from x = 60 to x = 720 and between y = 100 and y = 460, well inside
    // the 800 x 600 picture. A value of 30 stands out clearly against 150 to 170.
    for (int i = 0; i < 12; ++i) cv::circle(base, cv::Point(60 + i * 60, 100 + (i % 5) * 90), 1, cv::Scalar::all(30), -1);
    cv::Mat noise(base.size(), CV_16UC3);
    // The upper bound of randu is exclusive, so the noise is 0..256, less than one 8-bit step of
    // 257. It gives each sample low-order detail that an 8-bit round trip would lose.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(257));
    cv::Mat deep;
    // The factor 257 maps 0..255 exactly onto 0..65535. The largest sample is 170 * 257 + 256 =
    // 43946, so adding the noise cannot saturate.
    base.convertTo(deep, CV_16U, 257.0);
    return deep + noise;
}

TEST_F(ImageProcessorTest, SixteenBitDustRemovalMovesSamplesOnlyByMultiplesOf257) {
    const cv::Mat deep = dusty_16bit();
    ImageState state("x.tif");
    state.dust_removal_enabled = true;
    const cv::Mat out = processor.render(deep, state);
    ASSERT_EQ(out.type(), CV_16UC3);
    cv::Mat diff;
    // The signed 32-bit result is needed because repairs can go either way; an unsigned 16-bit
    // subtraction would clip negative differences to 0 and hide them.
    cv::subtract(out, deep, diff, cv::noArray(), CV_32S);
    int changed = 0;
    bool multiples = true;
    diff.reshape(1).forEach<int>([&](int& d, const int*) {
        if (d != 0) ++changed;
        if (d % 257 != 0) multiples = false;
    });
    // Without this check a render that removed nothing would pass, since a zero difference is also
    // a multiple of 257.
    EXPECT_GT(changed, 0) << "the specks were found";
    EXPECT_TRUE(multiples);
}

TEST_F(ImageProcessorTest, DustRemovalFollowsGeometryAndOnlyWhenItsStageIsInRange) {
    const cv::Mat img = convert_16_to_8(dusty_16bit());
    ImageState state("x.jpg");
    state.dust_removal_enabled = true;
    state.transformation = ImageTransformation(90, false, true);
    const cv::Mat geometry = state.transformation.apply(img);
    // The expected result is cleaned after the geometry step. Cleaning first and rotating
    // afterwards could pick other pixels.
    const cv::Mat cleaned = processor.apply_dust_removal(geometry);
    ASSERT_FALSE(same_pixels(cleaned, geometry)) << "the fixture has dust to remove";
    // The range starts at DUST_REMOVAL and ends at GEOMETRIC, so the dust stage comes first in the
    // stage order although its work is done on the geometry-corrected picture.
    EXPECT_TRUE(same_pixels(
        processor.process_pipeline_stage(img, state, PipelineStage::DUST_REMOVAL, PipelineStage::GEOMETRIC), cleaned));
    // Starting one stage later leaves the dust in, even though the state still asks for removal.
    EXPECT_TRUE(same_pixels(
        processor.process_pipeline_stage(img, state, PipelineStage::GEOMETRIC, PipelineStage::GEOMETRIC), geometry));
    EXPECT_TRUE(same_pixels(processor.process_image_core(img, state, PreviewMode::SCAN), cleaned));
    // The last argument skips dust removal for a picture that has been cleaned before.
    EXPECT_TRUE(same_pixels(processor.process_image_core(img, state, PreviewMode::SCAN, true), geometry));
}

// A TIFF written with libtiff directly: 16-bit RGB in tiles, one plane per channel.
void write_tiled_planar_tiff(const std::string& path, const cv::Mat& bgr16) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const std::uint32_t w = bgr16.cols, h = bgr16.rows, tw = 16, th = 16;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
    // One buffer serves all tiles. libtiff expects a full 16 x 16 tile each time, even where the
    // picture ends inside it.
    std::vector<std::uint16_t> tile(tw * th);
    for (std::uint16_t plane = 0; plane < 3; ++plane) {
        const int channel = 2 - plane;  // R, G, B planes from B, G, R samples
        for (std::uint32_t ty = 0; ty < h; ty += th) {
            for (std::uint32_t tx = 0; tx < w; tx += tw) {
                // Clears what the previous tile left behind. In a 41 x 37 picture the last tile in
                // a row has 9 used columns and the bottom tiles have 5 used rows; the rest must be
                // padding.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = ty; y < std::min(h, ty + th); ++y) {
                    for (std::uint32_t x = tx; x < std::min(w, tx + tw); ++x) {
                        tile[(y - ty) * tw + (x - tx)] = bgr16.at<cv::Vec3w>(y, x)[channel];
                    }
                }
                // With separate planes the sample argument selects the channel plane, so each tile
                // position is written three times. libtiff returns -1 on failure.
                ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, plane), 0);
            }
        }
    }
    // Closing also writes the image directory, so the file cannot be read before this call.
    TIFFClose(tif);
}

// An 8-bit RGB TIFF with an unassociated alpha channel, from BGRA samples.
void write_unassociated_alpha_tiff(const std::string& path, const cv::Mat& bgra) {
    cv::Mat rgba;
    // PHOTOMETRIC_RGB needs red first, while OpenCV keeps blue first.
    cv::cvtColor(bgra, rgba, cv::COLOR_BGRA2RGBA);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // A named variable is needed because TIFFTAG_EXTRASAMPLES takes a count and a pointer to
    // 16-bit values.
    const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(rgba.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rgba.rows));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    for (int y = 0; y < rgba.rows; ++y) ASSERT_GE(TIFFWriteScanline(tif, rgba.ptr(y), static_cast<std::uint32_t>(y), 0), 0);
    TIFFClose(tif);
}

TEST_F(ImageProcessorTest, SourceLoadingKeepsOrReducesSixteenBitSamples) {
    TempDir tmp;
    cv::Mat deep(37, 41, CV_16UC3);
    // The exclusive upper bound of 65536 lets samples reach the full 16-bit range, low-order bits
    // included, so a loader that goes through 8 bits would fail.
    cv::randu(deep, cv::Scalar::all(0), cv::Scalar::all(65536));
    cv::Mat grey16(20, 30, CV_16UC1);
    cv::randu(grey16, cv::Scalar::all(0), cv::Scalar::all(65536));
    cv::Mat rgba8(20, 30, CV_8UC4);
    cv::randu(rgba8, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat grey16_bgr, rgba8_bgr;
    // The loader is expected to return three channels in BGR order, so a grey source has its value
    // repeated in each channel.
    cv::cvtColor(grey16, grey16_bgr, cv::COLOR_GRAY2BGR);
    cv::cvtColor(rgba8, rgba8_bgr, cv::COLOR_BGRA2BGR);

    ASSERT_TRUE(cv::imwrite(tmp.file("deep.tif"), deep));
    ASSERT_TRUE(cv::imwrite(tmp.file("grey.TIFF"), grey16));
    ASSERT_TRUE(cv::imwrite(tmp.file("alpha.tif"), rgba8));
    ASSERT_TRUE(cv::imwrite(tmp.file("deep.png"), deep));
    write_tiled_planar_tiff(tmp.file("planar.tif"), deep);
    // Alpha is dropped, not multiplied in, whatever the file's name.
    write_unassociated_alpha_tiff(tmp.file("unassociated.tif"), rgba8);
    // The same bytes under a name that does not suggest TIFF check that the decoder is chosen by
    // content.
    std::filesystem::copy_file(tmp.file("unassociated.tif"), tmp.file("unassociated.img"));

    struct Case {
        const char* file;
        cv::Mat expected;
        int depth;
    };
    const Case cases[] = {
        {"deep.tif", deep, 16}, {"grey.TIFF", grey16_bgr, 16}, {"alpha.tif", rgba8_bgr, 8},
        {"deep.png", deep, 16},  // not a TIFF name: OpenCV with the samples as stored
        {"planar.tif", deep, 16}, {"unassociated.tif", rgba8_bgr, 8}, {"unassociated.img", rgba8_bgr, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScopedLogCapture capture;
        // With true the samples come back at the depth they have in the file; the call below
        // leaves it out and gets 8 bits.
        const auto native = ImageProcessor::load_source_image(tmp.file(c.file), true);
        ASSERT_TRUE(native);
        EXPECT_EQ(native->bit_depth, c.depth);
        EXPECT_TRUE(same_pixels(native->image, c.expected));
        const auto reduced = ImageProcessor::load_source_image(tmp.file(c.file));
        ASSERT_TRUE(reduced);
        // The reported depth describes the source file, not the returned picture: a 16-bit file
        // still reports 16 after its samples were reduced.
        EXPECT_EQ(reduced->bit_depth, c.depth);
        EXPECT_TRUE(same_pixels(reduced->image, convert_16_to_8(c.expected)));
        // No warning means that no decoder failed on the way. A silent switch to the fallback
        // would give the right pixels but still fail here.
        EXPECT_EQ(capture.count("", LogLevel::WARNING), 0);
    }
}

TEST_F(ImageProcessorTest, SourceLoadingFallsBackAndReportsFailures) {
    TempDir tmp;
    const cv::Mat pos = tiny_positive();
    // A PNG under a TIFF name is read by its content, with no detour through the TIFF reader.
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", pos, png));
    test::write_text_file(tmp.file("really_png.tif"), std::string(png.begin(), png.end()));
    {
        // Each block has its own capture, so messages from one load are not counted for another.
        ScopedLogCapture capture;
        const auto loaded = ImageProcessor::load_source_image(tmp.file("really_png.tif"));
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(same_pixels(loaded->image, pos));
        EXPECT_EQ(loaded->bit_depth, 8);
        EXPECT_EQ(capture.count("", LogLevel::WARNING), 0);
    }
    // A TIFF under another name whose libtiff decode fails falls back with the warning.
    const char broken_tiff[] = "II*\0 a TIFF header and nothing more";
    // The explicit length keeps the bytes after the embedded zero, where a plain C string would
    // end. Subtracting 1 leaves out the terminator.
    test::write_text_file(tmp.file("broken_tiff.png"), std::string(broken_tiff, sizeof broken_tiff - 1));
    {
        ScopedLogCapture capture;
        // The fallback cannot decode these bytes either, so the result is empty and the warning
        // stays the trace of the first attempt.
        EXPECT_FALSE(ImageProcessor::load_source_image(tmp.file("broken_tiff.png")));
        EXPECT_EQ(capture.count("ImageProcessor: TIFF reader failed for", LogLevel::WARNING), 1);
    }
    test::write_text_file(tmp.file("broken.tif"), "II*\0 definitely not a picture");
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c : {Case{tmp.file("absent.png"), "ImageProcessor: File does not exist: " + tmp.file("absent.png")},
                          Case{tmp.file("broken.tif"), "ImageProcessor: Failed to load image " + tmp.file("broken.tif")}}) {
        ScopedLogCapture capture;
        EXPECT_FALSE(ImageProcessor::load_source_image(c.path));
        // Exactly one error is expected for each failure, so the same problem is not logged again
        // on the way out.
        EXPECT_EQ(capture.count(c.message, LogLevel::ERROR), 1) << c.path;
    }
}

}  // namespace
}  // namespace framory
