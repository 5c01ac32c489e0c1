// ImageModel: the collection, its signals, selection order, preview modes, settings and clearing.
#include "models/image_model.h"
#include "model_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace framory {
namespace {

using test::SignalLog;

TEST(ImageModelCollection, LoadingEmitsImageLoadedThenSelectsOnlyTheFirstImage) {
    ImageModel model(400, test::test_config());
    SignalLog log(model);

    EXPECT_TRUE(model.load_image("/photos/a.jpg"));
    EXPECT_TRUE(model.load_image("/photos/b.jpg"));
    // A repeated path is refused and emits nothing, so the three calls leave three log lines: two
    // loads and the one selection made by the first load.
    EXPECT_FALSE(model.load_image("/photos/a.jpg"));

    EXPECT_EQ(log.lines(), (std::vector<std::string>{"image_loaded /photos/a.jpg", "selection_changed /photos/a.jpg",
                                                     "image_loaded /photos/b.jpg"}));
    EXPECT_EQ(model.images().keys(), (std::vector<std::string>{"/photos/a.jpg", "/photos/b.jpg"}));
    EXPECT_EQ(model.current_image, "/photos/a.jpg");
    // Every loaded path has its (empty) undo and redo stacks from the start.
    EXPECT_TRUE(model.undo_stacks.count("/photos/b.jpg") && model.redo_stacks.count("/photos/b.jpg"));
    EXPECT_EQ(model.state("/photos/b.jpg")->filepath, "/photos/b.jpg");
}

TEST(ImageModelCollection, SelectionSetsCurrentImageOnlyForOnePathAndAlwaysAnnounces) {
    ImageModel model(400, test::test_config());
    model.load_image("a");
    model.load_image("b");
    // The log starts after loading, so the automatic selection of a is not in it. That image is
    // already current, yet selecting it twice more is announced twice.
    SignalLog log(model);

    model.set_selection({"a"});
    model.set_selection({"a"});
    model.set_selection({"a", "b"});
    // The dash is what SignalLog writes when current_image is empty, as it is after two paths are
    // selected.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"selection_changed a", "selection_changed a", "selection_changed -"}));
    EXPECT_FALSE(model.current_image.has_value());
    // Selected paths are not checked against the collection.
    model.set_selection({"elsewhere"});
    EXPECT_EQ(model.current_image, "elsewhere");
}

TEST(ImageModelCollection, DisplayOrderSortsPathsWithUnknownOnesLastInTheirGivenOrder) {
    ImageModel model(400, test::test_config());
    for (const char* p : {"a", "b", "c", "d"}) model.load_image(p);

    model.set_selection({"d", "b", "a"});
    EXPECT_EQ(model.selection_in_order(), (std::vector<std::string>{"a", "b", "d"}));  // load order

    // Path b is selected but missing from this order, so it lands after d and a.
    model.display_order = {"c", "d", "a"};
    EXPECT_EQ(model.selection_in_order(), (std::vector<std::string>{"d", "a", "b"}));
    // Only c has a place in display_order; y, b and x follow exactly as given, even though b is
    // loaded and the other two are not.
    EXPECT_EQ(model.in_display_order(std::vector<std::string>{"y", "b", "x", "c"}),
              (std::vector<std::string>{"c", "y", "b", "x"}));
}

TEST(ImageModelCollection, PreviewModeChangesAnnounceTheCurrentOrFirstSelectedImage) {
    ImageModel model(400, test::test_config());
    model.load_image("a");
    model.load_image("b");
    model.display_order = {"b", "a"};
    SignalLog log(model);

    model.set_preview_mode(PreviewMode::BEFORE_AFTER);
    model.toggle_preview_mode();  // anything but WORK toggles to WORK
    EXPECT_EQ(model.global_preview_mode(), PreviewMode::WORK);
    model.toggle_preview_mode();
    EXPECT_EQ(model.global_preview_mode(), PreviewMode::FINAL);
    model.set_preview_mode(PreviewMode::FINAL);  // same mode: nothing
    // Four calls give three lines, since the last one repeats FINAL. The path is a throughout,
    // because it is the current image, even though display_order begins with b.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"state_changed a", "state_changed a", "state_changed a"}));

    log.clear();
    model.set_selection({"a", "b"});
    // Two selected images mean no current image, so the announcement names the first selected one
    // in display order: b, although a was given first.
    model.set_preview_mode(PreviewMode::SCAN);
    model.set_selection({});
    // With nothing selected the mode still changes, but there is no path to announce, so no
    // state_changed line follows.
    model.set_preview_mode(PreviewMode::WORK);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"selection_changed -", "state_changed b", "selection_changed -"}));
    EXPECT_EQ(model.global_preview_mode(), PreviewMode::WORK);
}

TEST(ImageModelCollection, EditedImagesInLoadOrderAndClearEmptiesEverything) {
    ImageModel model(400, test::test_config());
    for (const char* p : {"a", "b", "c"}) model.load_image(p);
    model.display_order = {"c", "b", "a"};
    {
        auto lock = model.lock_states();
        model.state("c")->is_edited = true;
        model.state("a")->is_edited = true;
    }
    // Path c was marked first and also leads display_order, yet a comes out first: only the load
    // order counts.
    EXPECT_EQ(model.get_edited_images(), (std::vector<std::string>{"a", "c"}));

    // Puts an entry on the undo stack, so that clear() has history to remove.
    model._save_undo_state("a");
    SignalLog log(model);
    model.clear();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"selection_changed -"}));
    EXPECT_TRUE(model.images().empty());
    EXPECT_TRUE(model.selected_images.empty() && model.display_order.empty());
    EXPECT_TRUE(model.undo_stacks.empty() && model.redo_stacks.empty());
    EXPECT_TRUE(model._lru_working_cache_order().empty());
    // This would return false if the path were still in the collection.
    EXPECT_TRUE(model.load_image("a"));  // a fresh start
}

TEST(ImageModelCollection, UndoSnapshotsKeepTenCleanClonesAndEmptyTheRedoStack) {
    ImageModel model(400, test::test_config());
    model.load_image("a");
    // Seeds the redo stack with one state; without it, the later check for an empty stack would
    // prove nothing.
    model.redo_stacks["a"].emplace_back("a");
    // Saves the exposures 0 to 11. With room for ten snapshots the two oldest, 0 and 1, fall out,
    // so the front holds 2 and the back 11.
    for (int i = 0; i < 12; ++i) {
        {
            auto lock = model.lock_states();
            model.state("a")->exposure_adjustment = i;
            // Gives the live state a rendered image at each save, so the empty cache in the
            // snapshot shows that undo history does not hold on to these pixels.
            model.state("a")->working_image_cache = cv::Mat(2, 2, CV_8UC3);
        }
        model._save_undo_state("a");
    }
    const auto& undo = model.undo_stacks["a"];
    ASSERT_EQ(undo.size(), 10u);
    EXPECT_EQ(undo.front().exposure_adjustment, 2.0);
    EXPECT_EQ(undo.back().exposure_adjustment, 11.0);
    EXPECT_TRUE(undo.back().working_image_cache.empty());
    EXPECT_TRUE(model.redo_stacks["a"].empty());
    model._save_undo_state("not loaded");
    // Uses count() because indexing with [] would create the missing entry and hide the result
    // being tested.
    EXPECT_FALSE(model.undo_stacks.count("not loaded"));
}

TEST(ImageModelCollection, NewPreviewLimitDropsPreviewsAndStagesButKeepsTilesAndUnmovedCropCaches) {
    ImageModel model(200, test::test_config());
    model.load_image("wide");   // 800 x 400: its preview grows with the limit
    model.load_image("small");  // 100 x 50: fits both limits
    const cv::Mat pixels(4, 4, CV_8UC3, cv::Scalar::all(9));
    {
        auto lock = model.lock_states();
        for (auto [path, size] : {std::pair{"wide", cv::Size(800, 400)}, std::pair{"small", cv::Size(100, 50)}}) {
            auto s = model.state(path);
            s->original_width = size.width;
            s->original_height = size.height;
            // Derives the preview size from the original size and the limit, so both original
            // sides must be set first. At 200, wide gets a 200 x 100 preview and small keeps 100 x
            // 50.
            model._refresh_preview_dimensions(*s);
            // Ten is just a marker to recognise later. It is set after the preview size is known,
            // so the next size change is the one made by the new limit.
            s->_preview_crop_x = s->_preview_crop_y = s->_preview_crop_w = s->_preview_crop_h = 10;
            // These assignments share one pixel buffer by reference count. That is enough here,
            // since the checks only ask whether each cache is empty.
            s->working_image_cache = s->before_after_image_cache = s->dust_removed_cache = pixels;
            s->dust_removed_cache_dimension = 200;
            s->pipeline_cache.stage_downsampled = s->pipeline_cache.stage_final = pixels;
            s->pipeline_cache.resolved = std::make_shared<ResolvedParams>();
            s->display_thumbnail_cache = QImage(4, 4, QImage::Format_RGB888);
            s->base_thumbnail_cache = pixels;
        }
    }
    model.set_config(test::test_config());  // a new settings record drops nothing
    EXPECT_FALSE(model.state("wide")->working_image_cache.empty());

    // Raising the limit to 300 turns the wide preview into 300 x 150, while small still fits at
    // 100 x 50. Renders are dropped for both, whether or not their preview size changed.
    model.set_max_dimension(300);
    auto lock = model.lock_states();
    for (const char* path : {"wide", "small"}) {
        const auto s = model.state(path);
        EXPECT_TRUE(s->working_image_cache.empty() && s->before_after_image_cache.empty()) << path;
        EXPECT_TRUE(s->dust_removed_cache.empty() && !s->dust_removed_cache_dimension) << path;
        EXPECT_TRUE(s->pipeline_cache.stage_downsampled.empty() && s->pipeline_cache.stage_final.empty()) << path;
        EXPECT_FALSE(s->pipeline_cache.resolved) << path;
        // The negated "or" requires both thumbnails to survive: neither one may be empty.
        EXPECT_FALSE(s->display_thumbnail_cache.isNull() || s->base_thumbnail_cache.empty()) << path;
    }
    EXPECT_EQ(model.state("wide")->preview_width, 300);
    // The cached crop is in preview pixels, so 10 in a 200 pixel wide preview marks a different
    // spot once the width is 300. The preview of small did not change size, so its cached crop
    // still fits and stays.
    EXPECT_FALSE(model.state("wide")->_preview_crop_x.has_value());
    EXPECT_EQ(model.state("small")->preview_width, 100);
    EXPECT_EQ(model.state("small")->_preview_crop_x, 10);
}

}  // namespace
}  // namespace framory
