// ImageModel crop coordinates: sizes, conversions with their rounding, the minimum crop size,
// the preview crop cache and crop clearing.
#include "core/logging_config.h"
#include "models/image_model.h"
#include "model_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace framory {
namespace {

using test::SignalLog;

class CropTest : public ::testing::Test {
protected:
    // Loads a generated file and selects it.
    std::string add(ImageModel& model, const std::string& name, int width, int height) {
        const std::string path = test::write_picture(tmp.file(name), width, height);
        model.load_image(path);
        return path;
    }
    static CropRect crop_of(ImageModel& model, const std::string& path) {
        auto lock = model.lock_states();
        return model.state(path)->crop_rect;
    }
    static std::optional<int> preview_crop_x(ImageModel& model, const std::string& path) {
        auto lock = model.lock_states();
        return model.state(path)->_preview_crop_x;
    }

    test::TempDir tmp;
};

TEST_F(CropTest, PreviewRectanglesScaleByEachImagesSizesAndKeepTheDrawnRectangle) {
    ImageModel model(200, test::test_config());
    const auto wide = add(model, "wide.png", 800, 400);   // 4 full pixels per preview pixel
    const auto small = add(model, "small.png", 400, 200);  // 2
    model.set_selection({wide, small});
    SignalLog log(model);

    EXPECT_FALSE(model.set_crop_rect_from_preview(10, 20, 100, 100).any_too_small);
    EXPECT_EQ(crop_of(model, wide), (CropRect{40, 80, 400, 400, true}));
    EXPECT_EQ(crop_of(model, small), (CropRect{20, 40, 200, 200, true}));
    EXPECT_EQ(model.get_crop_rect_for_preview(wide), (CropRect{10, 20, 100, 100, true}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"state_changed " + wide, "state_changed " + small}));
    EXPECT_EQ(model.undo_stacks[wide].size(), 1u);
    EXPECT_EQ(model.source_decode_count(), 0);  // sizes come from the headers

    // While the preview crop cache is valid it is what the view gets back, not a re-scaling.
    {
        auto lock = model.lock_states();
        model.state(wide)->_preview_crop_w = 101;
    }
    EXPECT_EQ(model.get_crop_rect_for_preview(wide), (CropRect{10, 20, 101, 100, true}));
    EXPECT_FALSE(model.get_crop_rect_for_preview("not loaded"));
}

// A crop in full-resolution pixels that lies between preview pixels (pasted, turned, or brought
// back by undo) is shown rounded. A gesture that ends where it began (a handle clicked and let go)
// hands back that shown rectangle: the crop stays as it is, and so do the undo and redo steps.
TEST_F(CropTest, TheShownRectangleHandedBackChangesNothing) {
    ImageModel model(200, test::test_config());
    const auto wide = add(model, "wide.png", 800, 400);  // 4 full pixels per preview pixel
    ASSERT_TRUE(model._ensure_dimensions_populated(wide));
    model.set_crop_rect(42, 83, 502, 498, true);
    model.set_crop_rect(41, 81, 503, 499, true);
    model.undo();  // the earlier crop is back, without its preview rectangle
    ASSERT_EQ(model.redo_stacks[wide].size(), 1u);
    const CropRect shown = *model.get_crop_rect_for_preview(wide);
    ASSERT_EQ(shown, (CropRect{10, 21, 126, 124, true}));  // 42 / 4 = 10.5, 83 / 4 = 20.75, ... rounded
    SignalLog log(model);

    EXPECT_FALSE(model.set_crop_rect_from_preview(shown.x, shown.y, shown.width, shown.height).any_too_small);
    EXPECT_EQ(crop_of(model, wide), (CropRect{42, 83, 502, 498, true}));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(model.undo_stacks[wide].size(), 1u);
    EXPECT_EQ(model.redo_stacks[wide].size(), 1u);

    // A rectangle that differs by one preview pixel is an edit.
    model.set_crop_rect_from_preview(shown.x + 1, shown.y, shown.width, shown.height);
    EXPECT_EQ(crop_of(model, wide), (CropRect{44, 84, 504, 496, true}));
    EXPECT_TRUE(model.redo_stacks[wide].empty());
}

TEST_F(CropTest, CropsBelowOneHundredPreviewPixelsAreStoredDisabled) {
    ImageModel model(200, test::test_config());
    const auto wide = add(model, "wide.png", 800, 400);
    SignalLog log(model);

    EXPECT_TRUE(model.set_crop_rect_from_preview(0, 0, 99, 300).any_too_small);
    EXPECT_EQ(crop_of(model, wide), (CropRect{0, 0, 396, 1200, false}));
    EXPECT_FALSE(preview_crop_x(model, wide));
    EXPECT_FALSE(model.set_crop_rect_from_preview(0, 0, 100, 100).any_too_small);
    EXPECT_EQ(crop_of(model, wide), (CropRect{0, 0, 400, 400, true}));
    EXPECT_EQ(preview_crop_x(model, wide), 0);

    // In full-resolution terms the minimum is 100 preview pixels: 400 here.
    EXPECT_TRUE(model._set_crop_rect_internal(wide, 0, 0, 399, 800, true));
    EXPECT_FALSE(crop_of(model, wide).enabled);
    // The same rectangle again: nothing stored, nothing announced, still reported.
    log.clear();
    const auto undo_depth = model.undo_stacks[wide].size();
    EXPECT_TRUE(model._set_crop_rect_internal(wide, 0, 0, 399, 800, true));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(model.undo_stacks[wide].size(), undo_depth);
}

TEST_F(CropTest, WithoutKnownSizesTheMinimumIsOneHundredFullResolutionPixels) {
    ImageModel model(200, test::test_config());
    const std::string nowhere = tmp.file("nowhere.png");
    model.load_image(nowhere);
    EXPECT_TRUE(model._set_crop_rect_internal(nowhere, 0, 0, 99, 500, true));
    EXPECT_FALSE(model._set_crop_rect_internal(nowhere, 0, 0, 100, 100, true));
    EXPECT_EQ(crop_of(model, nowhere), (CropRect{0, 0, 100, 100, true}));
}

TEST_F(CropTest, PreviewCropIsRefusedAndCountedWhenTheImageSizeCannotBeRead) {
    ImageModel model(200, test::test_config());
    const std::string nowhere = tmp.file("nowhere.png");
    model.load_image(nowhere);
    const auto wide = add(model, "wide.png", 800, 400);
    model.set_selection({nowhere, wide});
    SignalLog log(model);
    ScopedLogCapture capture;

    const auto result = model.set_crop_rect_from_preview(10, 10, 150, 150);
    EXPECT_FALSE(result.any_too_small);
    EXPECT_EQ(result.not_placed, 1);
    EXPECT_EQ(crop_of(model, nowhere), CropRect{});
    EXPECT_EQ(crop_of(model, wide), (CropRect{40, 40, 600, 600, true}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"state_changed " + wide});
    EXPECT_EQ(capture.count("Crop not set for"), 1);
}

TEST_F(CropTest, ConversionsRoundHalvesToEvenOrTruncate) {
    ImageModel model(200, test::test_config());
    const auto path = add(model, "five.png", 500, 300);  // preview 200 x 120: factor 2.5 both ways
    ASSERT_TRUE(model._ensure_dimensions_populated(path));
    auto lock = model.lock_states();
    ImageState& state = *model.state(path);
    EXPECT_EQ(state.preview_width, 200);
    EXPECT_EQ(state.preview_height, 120);

    // 1 x 2.5 = 2.5 -> 2, 5 x 2.5 = 12.5 -> 12, 3 x 2.5 = 7.5 -> 8, 7 x 2.5 = 17.5 -> 18
    EXPECT_EQ(model._scale_crop_to_full_res(state, 1, 5, 3, 7), cv::Rect(2, 12, 8, 18));
    // To any transformed array the crop is truncated: 5 x 0.4 = 2, 7 x 0.4 = 2.8, 149 x 0.4 = 59.6.
    state.crop_rect = CropRect{5, 7, 250, 149, true};
    EXPECT_EQ(ImageModel::scale_crop_to_working_image(state, cv::Size(200, 120)), cv::Rect(2, 2, 100, 59));
    // Without a preview crop cache the stored crop is scaled down, halves to even:
    // 5 x 0.4 = 2, 7 x 0.4 = 2.8 -> 3, 250 x 0.4 = 100, 149 x 0.4 = 59.6 -> 60.
    EXPECT_EQ(model._scale_crop_to_preview(state), (CropRect{2, 3, 100, 60, true}));

    // A disabled crop comes back as stored; the array scaling then gives none.
    state.crop_rect = CropRect{10, 20, 30, 40, false};
    EXPECT_EQ(model.get_crop_rect_for_preview(path), (CropRect{10, 20, 30, 40, false}));
    EXPECT_FALSE(ImageModel::scale_crop_to_working_image(state, cv::Size(200, 120)));

    // Unknown sizes: the input comes back unchanged.
    ImageState unknown("x");
    EXPECT_EQ(model._scale_crop_to_full_res(unknown, 1, 2, 3, 4), cv::Rect(1, 2, 3, 4));
    unknown.crop_rect = CropRect{1, 2, 3, 4, true};
    EXPECT_FALSE(ImageModel::scale_crop_to_working_image(unknown, cv::Size(10, 10)));
    EXPECT_EQ(model._scale_crop_to_preview(unknown), unknown.crop_rect);
}

TEST_F(CropTest, QuarterTurnedImagesScaleAgainstTheTurnedSizes) {
    ImageModel model(200, test::test_config());
    const auto path = add(model, "turned.png", 800, 400);
    {
        auto lock = model.lock_states();
        model.state(path)->transformation = ImageTransformation(90);
    }
    EXPECT_FALSE(model.set_crop_rect_from_preview(0, 20, 100, 150).any_too_small);
    EXPECT_EQ(crop_of(model, path), (CropRect{0, 80, 400, 600, true}));
    auto lock = model.lock_states();
    EXPECT_EQ(model._expected_preview_dimensions(*model.state(path)), cv::Size(100, 200));
    EXPECT_EQ(ImageModel::scale_crop_to_working_image(*model.state(path), cv::Size(40, 80)), cv::Rect(0, 8, 40, 60));
}

TEST_F(CropTest, FullResolutionCropsDropThePreviewCropCache) {
    ImageModel model(200, test::test_config());
    const auto a = add(model, "a.png", 800, 400);
    model.set_crop_rect_from_preview(10, 10, 120, 120);
    ASSERT_EQ(preview_crop_x(model, a), 10);
    model.set_crop_rect(8, 8, 500, 420);
    EXPECT_EQ(crop_of(model, a), (CropRect{8, 8, 500, 420, true}));
    EXPECT_FALSE(preview_crop_x(model, a));
    EXPECT_EQ(model.get_crop_rect_for_preview(a), (CropRect{2, 2, 125, 105, true}));
}

TEST_F(CropTest, ClearCropResetsOnlyWhatIsSet) {
    ImageModel model(200, test::test_config());
    const auto cropped = add(model, "cropped.png", 800, 400);
    const auto tilted = add(model, "tilted.png", 800, 400);
    const auto plain = add(model, "plain.png", 800, 400);
    model.set_selection({cropped});
    model.set_crop_rect_from_preview(10, 10, 120, 120);
    const cv::Mat pixels(4, 4, CV_8UC3);
    {
        auto lock = model.lock_states();
        auto t = model.state(tilted);
        t->deskew_angle = 1.5;
        t->before_after_image_cache = t->working_image_cache = pixels;
        t->pipeline_cache.stage_downsampled = t->pipeline_cache.stage_pre_wb = pixels;
    }
    const auto cropped_undo = model.undo_stacks[cropped].size();
    model.set_selection({cropped, tilted, plain});
    SignalLog log(model);

    model.clear_crop();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"state_changed " + cropped, "state_changed " + tilted}));
    EXPECT_EQ(crop_of(model, cropped), CropRect{});
    EXPECT_FALSE(preview_crop_x(model, cropped));
    EXPECT_EQ(model.undo_stacks[cropped].size(), cropped_undo + 1);
    EXPECT_TRUE(model.undo_stacks[plain].empty());
    auto lock = model.lock_states();
    const auto t = model.state(tilted);
    EXPECT_EQ(t->deskew_angle, 0.0);
    EXPECT_TRUE(t->before_after_image_cache.empty() && t->working_image_cache.empty());
    EXPECT_FALSE(t->pipeline_cache.stage_downsampled.empty());  // invalidated from GEOMETRIC
    EXPECT_TRUE(t->pipeline_cache.stage_pre_wb.empty());
    EXPECT_TRUE(t->is_edited);
    EXPECT_FALSE(model.state(plain)->is_edited);
}

}  // namespace
}  // namespace framory
