// ImageModel: render signatures, the working preview with its memory, disk and recently-stored
// caches, the memo resolved at full resolution, stage access, the auto-crop image and preloads.
#include "core/feature_flags.h"
#include "models/image_model.h"
#include "models/image_processor.h"
#include "model_test_support.h"
#include "services/cache_manager.h"
#include "support/test_support.h"
#include "utils/face_wb.h"
#include "utils/image_utils.h"
#include "utils/wb_learned.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>

namespace framory {
namespace {

class WorkingImageTest : public ::testing::Test {
protected:
    std::string photo(const std::string& name, int width = 600, int height = 400, int seed = 0) {
        return test::write_picture(tmp.file(name), width, height, seed);
    }
    // count pictures <prefix>0.png, <prefix>1.png, ... (picture i from seed i), each loaded.
    std::vector<std::string> load_photos(ImageModel& model, const std::string& prefix, int count, int width, int height) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(photo(prefix + std::to_string(i) + ".png", width, height, i));
            model.load_image(paths.back());
        }
        return paths;
    }
    std::shared_ptr<CacheManager> disk_cache() { return std::make_shared<CacheManager>(1.0, true, tmp.file("cache")); }
    // Runs an edit on a live state under the model's lock.
    template <typename F>
    static void edit(ImageModel& model, const std::string& path, F&& change) {
        auto lock = model.lock_states();
        change(*model.state(path));
    }

    test::TempDir tmp;
};

std::vector<std::string> split_parts(const std::string& signature) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto bar = signature.find('|', start);
        parts.push_back(signature.substr(start, bar - start));
        if (bar == std::string::npos) return parts;
        start = bar + 1;
    }
}

struct ScopedWbFlags {
    ScopedWbFlags(bool learned, bool faces) {
        feature_flags::set_awb_learned(learned);
        feature_flags::set_face_aware_wb(faces);
    }
    ~ScopedWbFlags() {
        feature_flags::set_awb_learned(std::nullopt);
        feature_flags::set_face_aware_wb(std::nullopt);
    }
};

TEST_F(WorkingImageTest, RenderSignatureCoversRenderingFieldsAndModelSettingsOnly) {
    ImageModel model(200, test::test_config());
    ImageState plain("x.jpg");
    ImageState bookkeeping("x.jpg");
    bookkeeping.is_edited = true;
    bookkeeping.source_bit_depth = 16;
    bookkeeping._preview_crop_x = bookkeeping._preview_crop_y = bookkeeping._preview_crop_w = 7;
    bookkeeping.working_image_cache = cv::Mat(2, 2, CV_8UC3);
    ImageState sized("x.jpg");
    sized.original_width = 100;

    const std::string signature = model.render_signature(plain);
    EXPECT_EQ(signature, model.render_signature(bookkeeping));
    EXPECT_NE(signature, model.render_signature(sized));

    const auto parts = split_parts(signature);
    ASSERT_EQ(parts.size(), 27u);
    EXPECT_EQ(parts.front(), "auto_levels_enabled=False");
    EXPECT_EQ(parts[20], "wb_tint=0.0");
    EXPECT_EQ(std::vector<std::string>(parts.begin() + 21, parts.end()),
              (std::vector<std::string>{"preview_mode=WORK", "max_dimension=200", "dust_display_mode=accurate",
                                        "midtone_neutralization=True", "face_wb=fwb0", "pipeline_version=11"}));
    EXPECT_EQ(model._get_state_hash(plain).size(), 32u);

    model.set_preview_mode(PreviewMode::FINAL);
    EXPECT_NE(model.render_signature(plain), signature);
}

TEST_F(WorkingImageTest, AutomaticWhiteBalanceVariantsEnterTheSignature) {
    ImageModel model(200, test::test_config());
    ImageState automatic("x.jpg");
    automatic.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    ImageState manual("x.jpg");
    const std::string faces = "fwb1:" + face_wb::params().to_string();
    const std::string learned = "lwb:" + signature_value(bundled_model_name());

    const struct {
        bool learned, faces;
        std::string automatic_part;
    } rows[] = {
        {false, false, "face_wb=fwb0"},
        {false, true, "face_wb=" + faces},
        {true, false, "face_wb=" + learned},
        // The pipeline refines the learned grey point with faces too: both enter the key.
        {true, true, "face_wb=" + learned + ";" + faces},
    };
    for (const auto& row : rows) {
        ScopedWbFlags flags(row.learned, row.faces);
        EXPECT_EQ(split_parts(model.render_signature(automatic))[25], row.automatic_part);
        EXPECT_EQ(split_parts(model.render_signature(manual))[25], "face_wb=fwb0");
    }
}

TEST_F(WorkingImageTest, ThumbnailSignatureIgnoresWhatCannotReachATile) {
    ImageModel model(200, test::test_config());
    ImageState state("x.jpg");
    const std::string tile = model.thumbnail_signature(state, QSize(80, 60));
    for (const auto& part : split_parts(tile)) {
        for (const char* dropped : {"preview_mode=", "max_dimension=", "dust_display_mode=", "dust_removal_enabled="}) {
            EXPECT_NE(part.rfind(dropped, 0), 0u) << part;
        }
    }
    EXPECT_EQ(split_parts(tile).back(), "thumb_size=80x60");

    state.dust_removal_enabled = true;
    model.set_preview_mode(PreviewMode::SCAN);
    model.set_max_dimension(900);
    EXPECT_EQ(model.thumbnail_signature(state, QSize(80, 60)), tile);
    EXPECT_NE(model.thumbnail_signature(state, QSize(60, 60)), tile);
    state.exposure_adjustment = 0.25;
    EXPECT_NE(model.thumbnail_signature(state, QSize(80, 60)), tile);
}

TEST_F(WorkingImageTest, SecondCallComesFromMemoryAndAnEarlierStateFromDisk) {
    const auto cache = disk_cache();
    ImageModel model(200, test::test_config(), cache);
    const std::string path = photo("a.png");
    model.load_image(path);

    const auto first = model.get_working_image(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image.size(), QSize(200, 133));
    EXPECT_EQ(model.source_decode_count(), 1);
    EXPECT_EQ(model.get_working_image(path)->image, first->image);
    EXPECT_EQ(model.source_decode_count(), 1);

    ImageState before("");
    edit(model, path, [&](ImageState& s) {
        before = s.clone(false);
        s.exposure_adjustment = 0.5;
        s.working_image_cache = ImageBuffer();
    });
    // Exposure acts after white balance: the preview restarts from its stage before exposure,
    // without decoding, and shows what a model rendering from scratch shows.
    const auto brighter = model.get_working_image(path);
    ASSERT_TRUE(brighter);
    EXPECT_NE(brighter->image, first->image);
    EXPECT_EQ(model.source_decode_count(), 1);
    ImageModel fresh(200, test::test_config());
    fresh.load_image(path);
    edit(fresh, path, [](ImageState& s) { s.exposure_adjustment = 0.5; });
    EXPECT_EQ(fresh.get_working_image(path)->image, brighter->image);

    // Undo puts a snapshot without caches in place: the disk cache serves it, nothing decodes.
    {
        auto lock = model.lock_states();
        model.images().replace(path, std::make_shared<ImageState>(before));
    }
    const auto undone = model.get_working_image(path);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->image, first->image);
    EXPECT_EQ(model.source_decode_count(), 1);
    EXPECT_EQ(model.state(path)->preview_height, 133);
    EXPECT_EQ(model._lru_working_cache_order(), std::vector<std::string>{path});
}

// A source file overwritten by another picture (other pixels, other size) is taken in again: the
// preview, the size and the tile follow the new file, a crop that still lies inside it is kept and
// one that does not is cleared (in the undo history too), never cut from the wrong place. The
// first look in a run also catches a size recorded for an earlier version (a restored session).
TEST_F(WorkingImageTest, SourceReplacedOnDiskIsTakenInAgainAndAMisfitCropCleared) {
    struct Case {
        const char* label;
        CropRect crop;  // full-resolution pixels of the old 600 x 400 picture
        bool shown_before;
        bool crop_kept;
    };
    const Case cases[] = {
        {"crop inside the new picture", {20, 30, 200, 150, true}, true, true},
        {"crop past the new picture", {350, 50, 200, 200, true}, true, false},
        {"disabled crop past the new picture", {350, 50, 200, 200, false}, true, false},
        {"size from an earlier run", {350, 50, 200, 200, true}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = photo(std::string("shot_") + std::to_string(&c - cases) + ".png", 600, 400, 1);
        ImageModel model(200, test::test_config(), disk_cache());
        model.load_image(path);
        edit(model, path, [&](ImageState& s) {
            s.original_width = 600;
            s.original_height = 400;
            s.apply_crop_rect(c.crop);
        });
        if (c.shown_before) {
            ASSERT_TRUE(model.get_working_image(path));
        }
        model._save_undo_state(path);
        edit(model, path, [](ImageState& s) { s.bw_enabled = true; });

        const auto old_time = std::filesystem::last_write_time(path);
        test::write_picture(path, 300, 500, 7);
        std::filesystem::last_write_time(path, old_time + std::chrono::seconds(5));

        edit(model, path, [](ImageState& s) { s.working_image_cache = ImageBuffer(); });
        std::vector<std::pair<std::string, bool>> replaced;
        QObject::connect(&model, &ImageModel::source_replaced, [&](const QString& p, bool crop_cleared) {
            replaced.emplace_back(p.toStdString(), crop_cleared);
        });
        const auto shown = model.get_working_image(path);
        ASSERT_TRUE(shown);
        EXPECT_EQ(replaced, (std::vector<std::pair<std::string, bool>>{{path, !c.crop_kept}}));
        const auto state = model.state(path);
        const CropRect expected_crop = c.crop_kept ? c.crop : CropRect{};
        {
            auto lock = model.lock_states();
            EXPECT_EQ(state->original_width, 300);
            EXPECT_EQ(state->original_height, 500);
            EXPECT_EQ(state->crop_rect, expected_crop);
            EXPECT_TRUE(state->bw_enabled);
            ASSERT_EQ(model.undo_stacks[path].size(), 1u);
            EXPECT_EQ(model.undo_stacks[path].back().original_width, 300);
            EXPECT_EQ(model.undo_stacks[path].back().crop_rect, expected_crop);
        }
        ImageModel fresh(200, test::test_config());
        fresh.load_image(path);
        edit(fresh, path, [&](ImageState& s) {
            s.apply_crop_rect(expected_crop);
            s.bw_enabled = true;
        });
        const auto expected = fresh.get_working_image(path);
        ASSERT_TRUE(expected);
        EXPECT_EQ(shown->image, expected->image);
        // Checked once: the next look finds the file unchanged and serves the preview from memory.
        const auto decodes = model.source_decode_count();
        EXPECT_FALSE(model.reload_if_source_changed(path));
        EXPECT_EQ(model.get_working_image(path)->image, shown->image);
        EXPECT_EQ(model.source_decode_count(), decodes);
        EXPECT_EQ(model.state(path), state);
        EXPECT_EQ(replaced.size(), 1u);
    }
}

// A file the caller knows was written anew as another picture (a frame shot again) is taken in as
// a new arrival: a fresh state of the new size, the old settings one undo step back (their crop
// cleared where it does not fit the new picture), also when showing the image had already taken
// the new file in with the old settings; the view then shows what a fresh load shows.
TEST_F(WorkingImageTest, AFileWrittenAnewIsTakenInAsANewArrival) {
    for (const bool shown_first : {false, true}) {
        SCOPED_TRACE(shown_first ? "shown with the old settings first" : "not shown since");
        const std::string path = photo(std::string("frame_") + (shown_first ? "1" : "2") + ".png", 600, 400, 1);
        ImageModel model(200, test::test_config(), disk_cache());
        model.load_image(path);
        edit(model, path, [](ImageState& s) {
            s.original_width = 600;
            s.original_height = 400;
            s.apply_crop_rect({350, 50, 200, 200, true});
            s.deskew_angle = 1.5;
            s.bw_enabled = true;
            s.is_edited = true;
        });
        ASSERT_TRUE(model.get_working_image(path));
        model.redo_stacks[path].push_back(*model.state(path));

        const auto old_time = std::filesystem::last_write_time(path);
        test::write_picture(path, 300, 500, 7);
        std::filesystem::last_write_time(path, old_time + std::chrono::seconds(5));
        if (shown_first) ASSERT_TRUE(model.get_working_image(path));
        std::vector<std::pair<std::string, bool>> replaced;
        QObject::connect(&model, &ImageModel::source_replaced, [&](const QString& p, bool crop_cleared) {
            replaced.emplace_back(p.toStdString(), crop_cleared);
        });
        std::vector<std::string> changed;
        QObject::connect(&model, &ImageModel::state_changed, [&](const QString& p) { changed.push_back(p.toStdString()); });

        ASSERT_TRUE(model.take_in_anew(path));
        EXPECT_EQ(replaced, (std::vector<std::pair<std::string, bool>>{{path, false}}));
        EXPECT_EQ(changed, std::vector<std::string>{path});
        {
            auto lock = model.lock_states();
            const ImageState& state = *model.state(path);
            EXPECT_EQ(state.original_width, 300);
            EXPECT_EQ(state.original_height, 500);
            EXPECT_EQ(state.crop_rect, CropRect{});
            EXPECT_EQ(state.deskew_angle, 0.0);
            EXPECT_FALSE(state.bw_enabled);
            EXPECT_FALSE(state.is_edited);
            ASSERT_EQ(model.undo_stacks[path].size(), 1u);
            const ImageState& before = model.undo_stacks[path].back();
            EXPECT_TRUE(before.bw_enabled);
            EXPECT_EQ(before.deskew_angle, 1.5);
            EXPECT_EQ(before.original_width, 300);
            EXPECT_EQ(before.crop_rect, CropRect{});
            EXPECT_TRUE(model.redo_stacks[path].empty());
        }
        ImageModel fresh(200, test::test_config());
        fresh.load_image(path);
        const auto expected = fresh.get_working_image(path);
        const auto shown = model.get_working_image(path);
        ASSERT_TRUE(expected && shown);
        EXPECT_EQ(shown->image, expected->image);
    }
}

TEST_F(WorkingImageTest, ScanModeCachesNothingAndLeavesTheWorkingPreviewAlone) {
    const auto cache = disk_cache();
    ImageModel model(200, test::test_config(), cache);
    const std::string path = photo("a.png");
    model.load_image(path);
    edit(model, path, [](ImageState& s) { s.auto_levels_enabled = true; });

    model.set_preview_mode(PreviewMode::SCAN);
    ASSERT_TRUE(model.get_working_image(path));
    ASSERT_TRUE(model.get_working_image(path));
    EXPECT_EQ(model.source_decode_count(), 2);
    {
        auto lock = model.lock_states();
        const auto s = model.state(path);
        EXPECT_TRUE(s->working_image_cache.empty() && s->before_after_image_cache.empty());
        EXPECT_FALSE(s->pipeline_cache.resolved);
        const std::string key =
            CacheManager::generate_cache_key(path, model._get_state_hash(*s), CacheManager::OPERATION_WORKING);
        EXPECT_FALSE(cache->get_image(key));
    }
    EXPECT_TRUE(model._lru_working_cache_order().empty());

    model.set_preview_mode(PreviewMode::WORK);
    const auto work = model.get_working_image(path);
    ASSERT_TRUE(work);
    const uchar* stored = model.state(path)->working_image_cache.data;
    EXPECT_TRUE(model.state(path)->pipeline_cache.resolved);
    model.set_preview_mode(PreviewMode::SCAN);
    ASSERT_TRUE(model.get_working_image(path));
    model.set_preview_mode(PreviewMode::WORK);
    EXPECT_EQ(model.get_working_image(path)->image, work->image);
    EXPECT_EQ(model.state(path)->working_image_cache.data, stored);
}

TEST_F(WorkingImageTest, FinalModeShowsTheCropWithTheHistogramOfWorkMode) {
    ImageModel model(200, test::test_config());
    const std::string path = photo("a.png");
    model.load_image(path);
    edit(model, path, [](ImageState& s) { s.crop_rect = CropRect{150, 60, 300, 240, true}; });

    const auto work = model.get_working_image(path);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->image.size(), QSize(200, 133));
    model.set_preview_mode(PreviewMode::FINAL);
    const auto final_view = model.get_working_image(path);
    ASSERT_TRUE(final_view);
    EXPECT_EQ(final_view->image.size(), QSize(100, 80));  // the crop at a third of full size
    EXPECT_EQ(final_view->histogram, work->histogram);
    std::int64_t counted = 0;
    for (auto n : work->histogram[0]) counted += n;
    EXPECT_EQ(counted, 100 * 80);
    EXPECT_EQ(model.source_decode_count(), 1);  // FINAL shares the working preview
}

TEST_F(WorkingImageTest, MemoIsResolvedAtFullResolutionAndTheTileIsAskedAgain) {
    ImageModel model(100, test::test_config());
    const std::string path = photo("a.png", 640, 480, 3);
    model.load_image(path);
    edit(model, path, [](ImageState& s) {
        s.auto_levels_enabled = true;
        s.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
        s.display_thumbnail_signature = "rendered before the memo";
    });
    ASSERT_TRUE(model.get_working_image(path));

    std::shared_ptr<const ResolvedParams> memo;
    ImageState clone("");
    {
        auto lock = model.lock_states();
        memo = model.state(path)->pipeline_cache.resolved;
        clone = model.state(path)->clone(false);
        // Dropped for a new tile; the thumbnail worker may already have rendered that tile.
        EXPECT_NE(model.state(path)->display_thumbnail_signature, "rendered before the memo");
    }
    ASSERT_TRUE(memo);
    ResolvedParams full_size;
    RenderOptions options;
    options.skip_dust_removal = true;
    options.resolved = &full_size;
    const auto full = load_image_with_fallback(path);
    const auto pre_wb = model.processor().render(*full, clone, std::nullopt, PipelineStage::PRE_WB, options);
    EXPECT_EQ(memo->level_bounds, full_size.level_bounds);
    EXPECT_EQ(memo->grey_point_rgb, model.processor().detect_shades_of_gray_grey_point(pre_wb));
    EXPECT_TRUE(test::wait_until([&] { return !model.state(path)->display_thumbnail_signature.empty(); }));
}

TEST_F(WorkingImageTest, EleventhStoredPreviewEvictsTheOldestButKeepsItsTile) {
    ImageModel model(64, test::test_config());
    const std::vector<std::string> paths = load_photos(model, "p", 11, 80, 60);
    edit(model, paths[0], [](ImageState& s) {
        s.auto_levels_enabled = true;
        s.display_thumbnail_cache = QImage(8, 6, QImage::Format_RGB888);
        s.base_thumbnail_cache = cv::Mat(6, 8, CV_8UC3);
        s.dust_removed_cache = cv::Mat(6, 8, CV_8UC3);
    });
    ASSERT_TRUE(model.get_working_image(paths[0]));
    EXPECT_TRUE(model.state(paths[0])->pipeline_cache.resolved);
    for (int i = 1; i < 11; ++i) ASSERT_TRUE(model.get_working_image(paths[i]));

    const auto order = model._lru_working_cache_order();
    EXPECT_EQ(order, std::vector<std::string>(paths.begin() + 1, paths.end()));
    auto lock = model.lock_states();
    const auto oldest = model.state(paths[0]);
    EXPECT_TRUE(oldest->working_image_cache.empty() && oldest->dust_removed_cache.empty());
    EXPECT_FALSE(oldest->pipeline_cache.resolved);
    EXPECT_FALSE(oldest->display_thumbnail_cache.isNull());
    EXPECT_FALSE(oldest->base_thumbnail_cache.empty());
    EXPECT_FALSE(model.state(paths[1])->working_image_cache.empty());
}

// Besides the count, the held arrays stay within a byte budget: the oldest images give theirs up
// first, and the newest keeps its own even when it alone is over the budget.
TEST_F(WorkingImageTest, PreviewCachesStayWithinTheirByteBudget) {
    ImageModel model(200, test::test_config());
    const std::vector<std::string> paths = load_photos(model, "b", 4, 300, 200);
    // Each image holds its 200 x 133 preview, the source at that size and the stage before
    // exposure, all one array here (no setting changes a pixel): 79800 bytes.
    const std::size_t per_image = 200 * 133 * 3;
    model.set_working_cache_byte_limit(2 * per_image + per_image / 2);
    for (const auto& path : paths) ASSERT_TRUE(model.get_working_image(path));
    EXPECT_EQ(model._lru_working_cache_order(), std::vector<std::string>(paths.begin() + 2, paths.end()));
    {
        auto lock = model.lock_states();
        EXPECT_TRUE(model.state(paths[1])->working_image_cache.empty());
        EXPECT_TRUE(model.state(paths[1])->pipeline_cache.preview_source.empty());
        EXPECT_FALSE(model.state(paths[3])->working_image_cache.empty());
    }
    model.set_working_cache_byte_limit(1);
    ASSERT_TRUE(model.get_working_image(paths[0]));
    EXPECT_EQ(model._lru_working_cache_order(), std::vector<std::string>{paths[0]});
    auto lock = model.lock_states();
    EXPECT_FALSE(model.state(paths[0])->working_image_cache.empty());
}

// The preview restarts an edit after white balance from its stage before exposure: for states
// with automatic parameters, a crop and a negative, every edited preview equals what a model
// that never saw the image renders.
TEST_F(WorkingImageTest, EditsAfterWhiteBalanceRenderAsAFreshModelDoes) {
    const std::string path = photo("s.png", 300, 200, 3);
    const std::vector<std::function<void(ImageState&)>> states = {
        [](ImageState& s) {
            s.auto_levels_enabled = true;
            s.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
            s.crop_rect = CropRect{30, 20, 200, 150, true};
        },
        [](ImageState& s) {
            s.negative_enabled = true;
            s.film_base_rgb = RgbTriple{200, 140, 90};
            s.wb_method = WhiteBalanceMethod::CUSTOM;
            s.wb_temperature = 15;
        },
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        ImageModel model(120, test::test_config());
        model.load_image(path);
        edit(model, path, states[i]);
        model.set_selection({path});
        ASSERT_TRUE(model.get_working_image(path));
        const std::int64_t decodes = model.source_decode_count();
        for (const auto& late : std::vector<std::function<void()>>{[&] { model.set_exposure_adjustment(0.6); },
                                                                      [&] { model.set_saturation_adjustment(-40); }}) {
            late();
            const auto edited = model.get_working_image(path);
            ASSERT_TRUE(edited);
            ImageModel fresh(120, test::test_config());
            fresh.load_image(path);
            edit(fresh, path, [&](ImageState& s) {
                states[i](s);
                s.exposure_adjustment = 0.6;
                s.saturation_adjustment = model.state(path)->saturation_adjustment;
            });
            EXPECT_EQ(fresh.get_working_image(path)->image, edited->image);
        }
        EXPECT_EQ(model.source_decode_count(), decodes);
    }
}

TEST_F(WorkingImageTest, DustRemovedPreviewIsMadeOnceAndReportsProgress) {
    ImageModel model(200, test::test_config());
    const std::string path = photo("a.png");
    model.load_image(path);
    edit(model, path, [](ImageState& s) { s.dust_removal_enabled = true; });
    std::vector<std::string> stages;
    QObject context;
    QObject::connect(&model, &ImageModel::operation_progress, &context,
                     [&](const QString& stage, int) { stages.push_back(stage.toStdString()); });

    ASSERT_TRUE(model.get_working_image(path));
    EXPECT_FALSE(stages.empty());
    int dimension = 0;
    {
        auto lock = model.lock_states();
        dimension = model.state(path)->dust_removed_cache_dimension.value_or(0);
    }
    EXPECT_EQ(dimension, 200);

    edit(model, path, [](ImageState& s) {
        s.exposure_adjustment = 0.5;
        s.working_image_cache = ImageBuffer();
    });
    ASSERT_TRUE(model.get_working_image(path));
    EXPECT_EQ(model.source_decode_count(), 1);  // the dust-removed preview is the source now
}

// Dust removal lets the window handle events between its steps; an edit made then (a slider, the
// dust switch pressed again) must not be answered with the picture of the state before it.
TEST_F(WorkingImageTest, EditDuringDustRemovalGivesThePictureOfTheEditedState) {
    struct Case {
        const char* name;
        std::function<void(ImageModel&)> edit;
    };
    const std::vector<Case> cases{
        {"exposure", [](ImageModel& m) { m.set_exposure_adjustment(0.8); }},
        {"dust off", [](ImageModel& m) { m.set_dust_removal_enabled(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat picture = test::make_picture(1200, 800, 3);
        for (int i = 0; i < 6; ++i) cv::circle(picture, {120 + 180 * i, 160 + 100 * i}, 1, cv::Scalar::all(10), -1);
        const std::string path = tmp.file("dusty.png");
        cv::imwrite(path, picture);

        ImageModel model(600, test::test_config());
        model.load_image(path);
        model.selected_images = {path};
        model.current_image = path;
        model.set_dust_removal_enabled(true);
        bool edited = false;
        QObject context;
        QObject::connect(&model, &ImageModel::operation_progress, &context, [&](const QString&, int) {
            if (edited) return;
            edited = true;
            c.edit(model);
        });
        const auto shown = model.get_working_image(path);
        ASSERT_TRUE(edited && shown);

        ImageModel fresh(600, test::test_config());
        fresh.load_image(path);
        {
            auto lock = model.lock_states();
            const ImageState now = model.state(path)->clone(false);
            auto fresh_lock = fresh.lock_states();
            *fresh.state(path) = now;
        }
        const auto expected = fresh.get_working_image(path);
        ASSERT_TRUE(expected);
        EXPECT_EQ(shown->image, expected->image);
    }
}

TEST_F(WorkingImageTest, StageAccessCachesTheDownsampledSourceAndTheTwoSampledStages) {
    ImageModel model(200, test::test_config());
    const std::string path = photo("a.png");
    model.load_image(path);
    edit(model, path, [](ImageState& s) { s.dust_removal_enabled = true; });

    const auto geometric = model.get_image_at_stage(path, PipelineStage::GEOMETRIC);
    ASSERT_TRUE(geometric);
    // No dust removal before PRE_WB: the plain resized source.
    const ImageBuffer resized = resize_image(*load_image_with_fallback(path), 200);
    EXPECT_EQ(cv::norm(*geometric, resized, cv::NORM_INF), 0.0);
    {
        auto lock = model.lock_states();
        const auto& cache = model.state(path)->pipeline_cache;
        EXPECT_FALSE(cache.stage_downsampled.empty());
        EXPECT_EQ(cache.downsample_dimension, 200);
        EXPECT_TRUE(cache.stage_pre_wb.empty());
    }

    const auto pre_wb = model.get_image_at_stage(path, PipelineStage::PRE_WB);
    const auto final_stage = model.get_image_at_stage(path, PipelineStage::FINAL);
    ASSERT_TRUE(pre_wb && final_stage);
    EXPECT_EQ(model.source_decode_count(), 1);
    auto lock = model.lock_states();
    const auto& cache = model.state(path)->pipeline_cache;
    EXPECT_EQ(cache.stage_pre_wb.data, pre_wb->data);
    EXPECT_EQ(model.get_image_at_stage(path, PipelineStage::FINAL)->data, cache.stage_final.data);
    EXPECT_FALSE(model.get_image_at_stage("missing.png", PipelineStage::FINAL));
}

// A batch that asks every image for a stage (face rotation, white balance over a whole roll)
// keeps only the recently used images' stages, as the previews are kept.
TEST_F(WorkingImageTest, StagesOfManyImagesStayWithinTheWorkingCacheBound) {
    ImageModel model(64, test::test_config());
    const int count = ImageModel::MAX_WORKING_CACHE_COUNT + 3;
    const std::vector<std::string> paths = load_photos(model, "s", count, 80, 60);
    for (const auto& path : paths) ASSERT_TRUE(model.get_image_at_stage(path, PipelineStage::FINAL));

    auto lock = model.lock_states();
    int holding = 0;
    for (const auto& path : paths) {
        const PipelineCache& cache = model.state(path)->pipeline_cache;
        if (!cache.stage_downsampled.empty() || !cache.stage_pre_wb.empty() || !cache.stage_final.empty()) ++holding;
    }
    EXPECT_EQ(holding, ImageModel::MAX_WORKING_CACHE_COUNT);
    EXPECT_TRUE(model.state(paths.front())->pipeline_cache.stage_final.empty());
    EXPECT_FALSE(model.state(paths.back())->pipeline_cache.stage_final.empty());
}

TEST_F(WorkingImageTest, AutoCropImageIsTurnedAndInvertedForNegatives) {
    ImageModel model(200, test::test_config());
    const std::string path = photo("a.png");
    model.load_image(path);
    edit(model, path, [](ImageState& s) {
        s.transformation = ImageTransformation(90);
        s.negative_enabled = true;
    });
    const auto image = model._get_image_for_autocrop(path);
    ASSERT_TRUE(image);
    const ImageBuffer expected = ImageTransformation(90).apply(resize_image(*load_image_with_fallback(path), 200));
    cv::Mat inverted;
    cv::subtract(cv::Scalar::all(255), expected, inverted);
    EXPECT_EQ(cv::norm(*image, inverted, cv::NORM_INF), 0.0);
    auto lock = model.lock_states();
    EXPECT_EQ(model.state(path)->original_width, 600);
    EXPECT_EQ(model.state(path)->preview_width, 133);
    EXPECT_EQ(model.state(path)->preview_height, 200);
    EXPECT_FALSE(model._get_image_for_autocrop(tmp.file("gone.png")));
}

// A preset runs auto-crop, face rotation (a stage) and deskew one after the other on each image:
// the source at the working size decoded by the first serves the others, and the preview after
// them, with the pictures a fresh decode gives.
TEST_F(WorkingImageTest, DetectorsAndStagesShareOneDecodeOfTheSource) {
    ImageModel model(200, test::test_config());
    const std::string path = photo("a.png");
    model.load_image(path);
    ASSERT_TRUE(model._get_image_for_autocrop(path));
    EXPECT_EQ(model.source_decode_count(), 1);

    edit(model, path, [](ImageState& s) { s.transformation = ImageTransformation(90); });
    const auto turned = model._get_image_for_autocrop(path);
    ASSERT_TRUE(turned);
    const auto final_stage = model.get_image_at_stage(path, PipelineStage::FINAL);
    ASSERT_TRUE(final_stage);
    const auto preview = model.get_working_image(path);
    ASSERT_TRUE(preview);
    EXPECT_EQ(model.source_decode_count(), 1);

    ImageModel fresh(200, test::test_config());
    fresh.load_image(path);
    edit(fresh, path, [](ImageState& s) { s.transformation = ImageTransformation(90); });
    EXPECT_EQ(cv::norm(*turned, *fresh._get_image_for_autocrop(path), cv::NORM_INF), 0.0);
    ImageModel fresh_stage(200, test::test_config());
    fresh_stage.load_image(path);
    edit(fresh_stage, path, [](ImageState& s) { s.transformation = ImageTransformation(90); });
    EXPECT_EQ(cv::norm(*final_stage, *fresh_stage.get_image_at_stage(path, PipelineStage::FINAL), cv::NORM_INF), 0.0);
    EXPECT_EQ(preview->image, fresh_stage.get_working_image(path)->image);
    // What the detectors keep counts against the recently-stored bound like a preview.
    EXPECT_EQ(model._lru_working_cache_order(), std::vector<std::string>{path});
}

// The preview the view waits for, rendered on the pool, goes through the disk cache as the view's
// own render does: written there when made, read from there when the memory lost it.
TEST_F(WorkingImageTest, TheViewsRenderOnThePoolUsesTheDiskCache) {
    const auto cache = disk_cache();
    ImageModel model(200, test::test_config(), cache);
    const std::string path = photo("a.png");
    model.load_image(path);
    // The memory loses the preview and the source at the working size (evicted, as in a long session).
    const auto forget = [&] {
        edit(model, path, [](ImageState& s) {
            s.working_image_cache = ImageBuffer();
            s.pipeline_cache.clear_all();
        });
    };

    model.preload_working_image(path, true);
    ASSERT_TRUE(test::wait_until([&] { return model.pending_preloads.empty(); }));
    ASSERT_TRUE(model.has_working_image(path));
    const auto decodes = model.source_decode_count();
    const ImageBuffer rendered = [&] {
        auto lock = model.lock_states();
        return model.state(path)->working_image_cache.clone();
    }();

    forget();
    ASSERT_FALSE(model.has_working_image(path));
    model.preload_working_image(path, true);
    ASSERT_TRUE(test::wait_until([&] { return model.pending_preloads.empty(); }));
    EXPECT_EQ(model.source_decode_count(), decodes);
    ASSERT_TRUE(model.has_working_image(path));
    {
        auto lock = model.lock_states();
        EXPECT_EQ(cv::norm(model.state(path)->working_image_cache, rendered, cv::NORM_INF), 0.0);
    }
    forget();
    ASSERT_TRUE(model.get_working_image(path));
    EXPECT_EQ(model.source_decode_count(), decodes);
}

TEST_F(WorkingImageTest, PreloadInBeforeAfterModeFillsOnlyTheBeforeAfterPreview) {
    ImageModel model(200, test::test_config());
    const std::string path = photo("a.png");
    model.load_image(path);
    model.set_preview_mode(PreviewMode::BEFORE_AFTER);
    model.preload_working_image(path);
    EXPECT_EQ(model.pending_preloads, std::set<std::string>{path});
    ASSERT_TRUE(test::wait_until([&] { return model.pending_preloads.empty(); }));
    {
        auto lock = model.lock_states();
        EXPECT_FALSE(model.state(path)->before_after_image_cache.empty());
        EXPECT_TRUE(model.state(path)->working_image_cache.empty());
    }
    // The working preview starts from the source at the working size the preload kept (no
    // automatic parameter needs the full-resolution source here): no second decode.
    model.set_preview_mode(PreviewMode::WORK);
    ASSERT_TRUE(model.get_working_image(path));
    EXPECT_EQ(model.source_decode_count(), 1);

    // An image with a working preview is not preloaded again.
    model.preload_working_image(path);
    EXPECT_TRUE(model.pending_preloads.empty());
}

}  // namespace
}  // namespace framory
