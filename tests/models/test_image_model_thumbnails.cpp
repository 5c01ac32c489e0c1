// ImageModel tiles: the tile thread's queue, signatures, missing files, failures, the disk cache,
// and a workspace that changes while a tile renders.
#include "models/image_model.h"
#include "model_test_support.h"
#include "services/cache_manager.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace framory {
namespace {

using test::SignalLog;

// Counts tile renders per path and can hold the tile thread inside a render, or fail it.
class RenderProbe {
public:
    std::function<void(const std::string&)> hook() {
        return [self = state_](const std::string& path) {
            std::unique_lock lock(self->mutex);
            ++self->calls[path];
            self->changed.notify_all();
            if (self->fail_path == path) throw std::runtime_error("render refused");
            self->changed.wait(lock, [&] { return self->held_path != path; });
        };
    }
    void hold(const std::string& path) {
        std::lock_guard lock(state_->mutex);
        state_->held_path = path;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->held_path.clear();
        state_->changed.notify_all();
    }
    void fail(const std::string& path) {
        std::lock_guard lock(state_->mutex);
        state_->fail_path = path;
    }
    int calls(const std::string& path) const {
        std::lock_guard lock(state_->mutex);
        const auto it = state_->calls.find(path);
        return it == state_->calls.end() ? 0 : it->second;
    }
    bool wait_for_calls(const std::string& path, int n) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->calls[path] >= n; });
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, int> calls;
        std::string held_path;
        std::string fail_path;
    };
    std::shared_ptr<Shared> state_ = std::make_shared<Shared>();
};

class ThumbnailTest : public ::testing::Test {
protected:
    std::string photo(const std::string& name, int width = 600, int height = 400, int seed = 0) {
        return test::write_picture(tmp.file(name), width, height, seed);
    }
    static bool has_current_tile(ImageModel& model, const std::string& path, QSize size) {
        const QImage tile = model.get_thumbnail(path, size);
        return !tile.isNull() && !model.pending_thumbnails().count(path);
    }

    test::TempDir tmp;
    RenderProbe probe;
    const QSize tile_size{80, 80};
};

TEST_F(ThumbnailTest, RepeatedLookupsQueueOneJobAndANewSizeQueuesOnceTheOldJobIsDone) {
    ImageModel model(200, test::test_config());
    model.set_thumbnail_render_hook(probe.hook());
    const std::string a = photo("a.jpg");
    const std::string b = photo("b.jpg", 600, 400, 5);
    model.load_image(a);
    model.load_image(b);
    SignalLog log(model);

    probe.hold(a);
    EXPECT_TRUE(model.get_thumbnail(a, tile_size).isNull());
    ASSERT_TRUE(probe.wait_for_calls(a, 1));
    EXPECT_TRUE(model.get_thumbnail(b, tile_size).isNull());
    EXPECT_TRUE(model.get_thumbnail(b, tile_size).isNull());
    EXPECT_TRUE(model.get_thumbnail(b, QSize(60, 60)).isNull());  // pending: nothing more
    EXPECT_EQ(model.pending_thumbnails(), (std::set<std::string>{a, b}));
    probe.release();

    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + b) == 1; }));
    EXPECT_EQ(probe.calls(b), 1);
    const QImage tile = model.get_thumbnail(b, tile_size);
    EXPECT_EQ(tile.size(), QSize(80, 53));
    EXPECT_EQ(tile.format(), QImage::Format_RGB888);
    EXPECT_FALSE(model.pending_thumbnails().count(b));

    // The tile of the old size is stale for a new size: it is shown while a job is queued.
    // (The render is held so the job cannot finish before the pending mark is checked.)
    probe.hold(b);
    EXPECT_EQ(model.get_thumbnail(b, QSize(60, 60)), tile);
    ASSERT_TRUE(probe.wait_for_calls(b, 2));
    EXPECT_TRUE(model.pending_thumbnails().count(b));
    probe.release();
    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + b) == 2; }));
    EXPECT_EQ(model.get_thumbnail(b, QSize(60, 60)).size(), QSize(60, 39));  // from the kept 160 x 106 base tile
}

TEST_F(ThumbnailTest, ModeLimitAndDustSwitchKeepTheTileCurrentWhileOtherEditsMakeItStale) {
    ImageModel model(200, test::test_config());
    model.set_thumbnail_render_hook(probe.hook());
    const std::string a = photo("a.jpg");
    model.load_image(a);
    model.get_thumbnail(a, tile_size);
    ASSERT_TRUE(test::wait_until([&] { return has_current_tile(model, a, tile_size); }));
    const QImage tile = model.get_thumbnail(a, tile_size);

    model.set_preview_mode(PreviewMode::SCAN);
    model.set_max_dimension(300);
    {
        auto lock = model.lock_states();
        model.state(a)->dust_removal_enabled = true;
    }
    EXPECT_TRUE(has_current_tile(model, a, tile_size));

    {
        auto lock = model.lock_states();
        model.state(a)->exposure_adjustment = 1.0;
    }
    probe.hold(a);
    EXPECT_EQ(model.get_thumbnail(a, tile_size), tile);  // stale, shown while re-rendering
    ASSERT_TRUE(probe.wait_for_calls(a, 2));
    EXPECT_TRUE(model.pending_thumbnails().count(a));
    probe.release();
    ASSERT_TRUE(test::wait_until([&] { return has_current_tile(model, a, tile_size); }));
    EXPECT_NE(model.get_thumbnail(a, tile_size), tile);
}

TEST_F(ThumbnailTest, EnabledCropWithoutSizeTakesTheSizeFromTheHeaderBeforeTheSignature) {
    ImageModel model(200, test::test_config());
    const std::string a = photo("a.jpg");
    model.load_image(a);
    {
        auto lock = model.lock_states();
        model.state(a)->crop_rect = CropRect{0, 0, 300, 200, true};
    }
    SignalLog log(model);
    model.get_thumbnail(a, tile_size);
    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + a) == 1; }));
    EXPECT_TRUE(has_current_tile(model, a, tile_size));
    EXPECT_EQ(model.get_thumbnail(a, tile_size).size(), QSize(80, 53));  // the crop, fitted
    auto lock = model.lock_states();
    EXPECT_EQ(model.state(a)->original_width, 600);
    EXPECT_EQ(model.source_decode_count(), 0);  // header only; the base tile is a reduced decode
}

TEST_F(ThumbnailTest, MissingFileIsMarkedAndLooksUpNothingUntilItExistsAgain) {
    ImageModel model(200, test::test_config());
    const std::string later = tmp.file("later.jpg");
    model.load_image(later);
    SignalLog log(model);

    EXPECT_TRUE(model.get_thumbnail(later, tile_size).isNull());
    ASSERT_TRUE(test::wait_until([&] { return model.pending_thumbnails().empty(); }));
    EXPECT_TRUE(model.state(later)->file_missing);
    EXPECT_TRUE(model.get_thumbnail(later, tile_size).isNull());
    EXPECT_TRUE(model.pending_thumbnails().empty());  // no job while missing

    photo("later.jpg");
    EXPECT_TRUE(model.get_thumbnail(later, tile_size).isNull());
    EXPECT_FALSE(model.state(later)->file_missing);
    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + later) == 1; }));
    EXPECT_FALSE(model.get_thumbnail(later, tile_size).isNull());
}

TEST_F(ThumbnailTest, UndecodableFileFailsOnceAndIsTriedAgainOnlyWhenItChanges) {
    ImageModel model(200, test::test_config());
    SignalLog log(model);
    // The main window asks again on every thumbnail_ready.
    QObject window;
    QObject::connect(&model, &ImageModel::thumbnail_ready, &window,
                     [&](const QString& p) { model.get_thumbnail(p.toStdString(), tile_size); });

    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {{"empty.jpg", ""}, {"garbage.jpg", "no picture in here"}, {"cut.png", "\x89PNG\r\n\x1a\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        test::write_text_file(path, c.bytes);
        model.load_image(path);
        const std::string ready = "thumbnail_ready " + path;

        EXPECT_TRUE(model.get_thumbnail(path, tile_size).isNull());
        ASSERT_TRUE(test::wait_until([&] { return log.count(ready) == 1; }));
        test::pump_events(100);
        EXPECT_EQ(log.count(ready), 1);  // announced once, and the window's lookup queued nothing
        EXPECT_TRUE(model.thumbnail_failed(path));
        EXPECT_FALSE(model.state(path)->file_missing);
        EXPECT_TRUE(model.get_thumbnail(path, tile_size).isNull());
        EXPECT_TRUE(model.get_thumbnail(path, QSize(60, 60)).isNull());
        EXPECT_TRUE(model.pending_thumbnails().empty());

        // Touched (same bytes, new modification time): tried once more, and fails once more.
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
        model.get_thumbnail(path, tile_size);
        ASSERT_TRUE(test::wait_until([&] { return log.count(ready) == 2; }));
        test::pump_events(50);
        EXPECT_TRUE(model.thumbnail_failed(path));
    }

    // Mended: the next lookup renders it.
    const std::string mended = tmp.file("garbage.jpg");
    photo("garbage.jpg");
    EXPECT_TRUE(model.get_thumbnail(mended, tile_size).isNull());
    EXPECT_FALSE(model.thumbnail_failed(mended));
    ASSERT_TRUE(test::wait_until([&] { return has_current_tile(model, mended, tile_size); }));
    EXPECT_FALSE(model.thumbnail_failed(mended));
}

TEST_F(ThumbnailTest, TileThatFailedOnAHalfWrittenFileIsMadeOnceTheFileIsShown) {
    ImageModel model(200, test::test_config());
    SignalLog log(model);
    QObject window;  // asks again on every thumbnail_ready, as the main window does
    QObject::connect(&model, &ImageModel::thumbnail_ready, &window,
                     [&](const QString& p) { model.get_thumbnail(p.toStdString(), tile_size); });
    // A capture taken in while its writer was still at it: only the first part of the file.
    const std::string whole = photo("whole.jpg");
    const std::string bytes = test::read_text_file(whole);
    const std::string path = tmp.file("capture.jpg");
    test::write_text_file(path, bytes.substr(0, bytes.size() / 3));
    model.load_image(path);
    model.get_thumbnail(path, tile_size);
    const std::string ready = "thumbnail_ready " + path;
    ASSERT_TRUE(test::wait_until([&] { return log.count(ready) == 1; }));
    EXPECT_TRUE(model.thumbnail_failed(path));

    // The writer finishes. Showing the picture decodes the whole file, and the tile follows
    // (announced as ready again, the window's lookup queues it, and it is announced once made).
    test::write_text_file(path, bytes);
    ASSERT_TRUE(model.get_working_image(path).has_value());
    ASSERT_TRUE(test::wait_until([&] { return log.count(ready) == 3; }));
    EXPECT_FALSE(model.thumbnail_failed(path));
    EXPECT_TRUE(has_current_tile(model, path, tile_size));
}

// A file that was missing (moved away while the program was closed, say) and is back: showing it
// decodes it, and its tile follows without another look-up from anywhere.
TEST_F(ThumbnailTest, MissingFileThatComesBackHasItsTileMadeOnceItIsShown) {
    ImageModel model(200, test::test_config());
    QObject window;  // asks again on every thumbnail_ready, as the main window does
    QObject::connect(&model, &ImageModel::thumbnail_ready, &window,
                     [&](const QString& p) { model.get_thumbnail(p.toStdString(), tile_size); });
    const std::string later = tmp.file("later.jpg");
    model.load_image(later);
    model.get_thumbnail(later, tile_size);
    ASSERT_TRUE(test::wait_until([&] { return model.pending_thumbnails().empty(); }));
    ASSERT_TRUE(model.state(later)->file_missing);
    SignalLog log(model);

    // Announced when the decode finds the file, then once the window's look-up has made it.
    photo("later.jpg");
    ASSERT_TRUE(model.get_working_image(later).has_value());
    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + later) == 2; }));
    EXPECT_FALSE(model.state(later)->file_missing);
    EXPECT_TRUE(has_current_tile(model, later, tile_size));
}

// A capture deleted right after its tile was made: showing it finds the file gone and marks it
// missing (the view and the tile say so) instead of leaving it a picture that failed to load.
TEST_F(ThumbnailTest, FileDeletedAfterItsTileWasMadeIsMarkedMissingWhenShown) {
    ImageModel model(200, test::test_config());
    const std::string gone = photo("gone.jpg");
    model.load_image(gone);
    model.get_thumbnail(gone, tile_size);
    ASSERT_TRUE(test::wait_until([&] { return has_current_tile(model, gone, tile_size); }));
    test::pump_events(50);  // the tile's own announcement
    SignalLog log(model);

    std::filesystem::remove(gone);
    EXPECT_FALSE(model.get_working_image(gone).has_value());
    EXPECT_TRUE(model.state(gone)->file_missing);
    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + gone) == 1; }));
    EXPECT_FALSE(model.get_working_image(gone).has_value());
    test::pump_events(50);
    EXPECT_EQ(log.count("thumbnail_ready " + gone), 1) << "announced once";
}

TEST_F(ThumbnailTest, FailingRenderIsRetriedAFewTimesThenLeftAsPlaceholder) {
    ImageModel model(200, test::test_config());
    model.set_thumbnail_render_hook(probe.hook());
    const std::string a = photo("a.jpg");
    model.load_image(a);
    SignalLog log(model);
    // The main window asks again on every thumbnail_ready.
    QObject window;
    QObject::connect(&model, &ImageModel::thumbnail_ready, &window,
                     [&](const QString& p) { model.get_thumbnail(p.toStdString(), tile_size); });

    probe.fail(a);
    model.get_thumbnail(a, tile_size);
    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + a) == ImageModel::MAX_THUMBNAIL_ATTEMPTS; }));
    test::pump_events(200);
    EXPECT_EQ(probe.calls(a), ImageModel::MAX_THUMBNAIL_ATTEMPTS);
    EXPECT_TRUE(model.pending_thumbnails().empty());
    EXPECT_TRUE(model.get_thumbnail(a, tile_size).isNull());
    EXPECT_TRUE(model.thumbnail_failed(a));

    // An edit gives the image a new signature and a new chance.
    probe.fail("");
    {
        auto lock = model.lock_states();
        model.state(a)->bw_enabled = true;
    }
    model.get_thumbnail(a, tile_size);
    ASSERT_TRUE(test::wait_until([&] { return has_current_tile(model, a, tile_size); }));
}

TEST_F(ThumbnailTest, ClearWhileATileRendersAnnouncesNothingForIt) {
    ImageModel model(200, test::test_config());
    model.set_thumbnail_render_hook(probe.hook());
    const std::string a = photo("a.jpg");
    const std::string b = photo("b.jpg");
    const std::string c = photo("c.jpg");
    model.load_image(a);
    model.load_image(b);
    SignalLog log(model);

    probe.hold(a);
    model.get_thumbnail(a, tile_size);
    model.get_thumbnail(b, tile_size);
    ASSERT_TRUE(probe.wait_for_calls(a, 1));
    const auto detached = model.state(a);
    model.clear();
    probe.release();

    model.load_image(c);
    model.get_thumbnail(c, tile_size);
    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + c) == 1; }));
    test::pump_events(50);
    EXPECT_EQ(log.count("thumbnail_ready " + a), 0);
    EXPECT_EQ(probe.calls(b), 0);  // its waiting job was removed
    EXPECT_TRUE(detached->display_thumbnail_cache.isNull());
}

TEST_F(ThumbnailTest, StateReplacedDuringARenderIsRenderedAgainBeforeAnnouncing) {
    ImageModel model(200, test::test_config());
    model.set_thumbnail_render_hook(probe.hook());
    const std::string a = photo("a.jpg");
    model.load_image(a);
    SignalLog log(model);

    probe.hold(a);
    model.get_thumbnail(a, tile_size);
    ASSERT_TRUE(probe.wait_for_calls(a, 1));
    const auto old_state = model.state(a);
    std::shared_ptr<ImageState> replacement;
    {
        auto lock = model.lock_states();
        replacement = std::make_shared<ImageState>(old_state->clone(false));
        replacement->bw_enabled = true;
        model.images().replace(a, replacement);  // what undo does
    }
    probe.release();

    ASSERT_TRUE(test::wait_until([&] { return log.count("thumbnail_ready " + a) == 1; }));
    EXPECT_EQ(probe.calls(a), 2);
    auto lock = model.lock_states();
    EXPECT_TRUE(old_state->display_thumbnail_cache.isNull());
    EXPECT_EQ(replacement->display_thumbnail_signature, model.thumbnail_signature(*replacement, tile_size));
    EXPECT_FALSE(replacement->base_thumbnail_cache.empty());
}

TEST_F(ThumbnailTest, DiskCacheServesTilesToTheNextRunWithoutDecoding) {
    const auto cache = std::make_shared<CacheManager>(1.0, true, tmp.file("cache"));
    const std::string a = photo("a.jpg");
    QImage first;
    {
        ImageModel model(200, test::test_config(), cache);
        model.load_image(a);
        model.get_thumbnail(a, tile_size);
        ASSERT_TRUE(test::wait_until([&] { return has_current_tile(model, a, tile_size); }));
        first = model.get_thumbnail(a, tile_size);
    }
    ImageModel model(200, test::test_config(), cache);
    model.set_thumbnail_render_hook(probe.hook());
    model.load_image(a);
    model.get_thumbnail(a, tile_size);
    ASSERT_TRUE(test::wait_until([&] { return has_current_tile(model, a, tile_size); }));
    EXPECT_EQ(model.get_thumbnail(a, tile_size), first);
    EXPECT_EQ(probe.calls(a), 0);
    EXPECT_TRUE(model.state(a)->base_thumbnail_cache.empty());

    // Dropping the tiles asks again; the tile comes back from the disk cache, not a render.
    // (The job may already be done by the time the lookup returns, so wait for the tile.)
    model.invalidate_all_thumbnail_caches();
    EXPECT_TRUE(model.get_thumbnail(a, tile_size).isNull());
    ASSERT_TRUE(test::wait_until([&] { return has_current_tile(model, a, tile_size); }));
    EXPECT_EQ(probe.calls(a), 0);
}

TEST_F(ThumbnailTest, StoppingServesQueuedJobsAndShutDownNeverWaitsForABusyRender) {
    const std::string a = photo("a.jpg");
    const std::string b = photo("b.jpg");
    {
        ImageModel model(200, test::test_config());
        model.load_image(a);
        model.get_thumbnail(a, tile_size);
        model.stop_worker();
        EXPECT_TRUE(model.wait_for_worker(10000));
        EXPECT_FALSE(model.state(a)->display_thumbnail_cache.isNull());
    }

    QElapsedTimer timer;
    {
        auto model = std::make_unique<ImageModel>(200, test::test_config());
        model->set_thumbnail_render_hook(probe.hook());
        model->load_image(b);
        probe.hold(b);
        model->get_thumbnail(b, tile_size);
        ASSERT_TRUE(probe.wait_for_calls(b, 1));
        timer.start();
        model.reset();
    }
    EXPECT_LT(timer.elapsed(), 3000);
    probe.release();  // the detached thread finishes on its own
    test::pump_events(100);
}

}  // namespace
}  // namespace framory
