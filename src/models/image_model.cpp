// The collection, selection, preview mode, settings, clearing and shut-down of ImageModel, and
// the model side of the tile thread and the preload pool.
#include "models/image_model.h"

#include "config.h"
#include "core/logging_config.h"
#include "core/thread_handover.h"
#include "models/image_model_core.h"
#include "models/image_processor.h"
#include "models/preload_worker.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <exception>
#include <thread>
#include <unordered_map>

namespace framory {

namespace {

QString qpath(const std::string& path) { return QString::fromStdString(path); }

// The one tile thread; it holds the core, never the model.
class ThumbnailWorkerThread : public QThread {
public:
    explicit ThumbnailWorkerThread(std::shared_ptr<ModelCore> core) : core_(std::move(core)) {
        setObjectName(QStringLiteral("thumbnail-worker"));
    }
    // Runs after the thread has ended (waited for, or deleted later once finished): the core may
    // go with it, after everything the thread did to it.
    ~ThumbnailWorkerThread() override { mark_taken_over(core_.get()); }

protected:
    // The mark is the last thing this thread does to the core; it pairs with mark_taken_over in
    // the destructor, which runs on another thread.
    void run() override {
        core_->run_thumbnail_worker();
        mark_handed_over(core_.get());
    }

private:
    std::shared_ptr<ModelCore> core_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Worker reports

void ModelNotifier::attach(ImageModel* model) {
    std::lock_guard lock(mutex_);
    model_ = model;
}

// Waits for a post in progress, as both take the same mutex; once this returns, no further report
// can be queued for the model.
void ModelNotifier::detach() {
    std::lock_guard lock(mutex_);
    model_ = nullptr;
}

namespace {
// Held while a report is posted and taken first when it is delivered: Qt's event queue hands the
// report over inside the toolkit, where a race checker cannot see it; this lock makes it visible.
std::mutex report_handover;
}  // namespace

// Turns a worker's report into a call on the model's own thread. The worker only queues it and
// goes on, so signals and slots of the model run from the event loop, not on the worker.
void ModelNotifier::post(std::function<void(ImageModel&)> call) const {
    // Held while posting: the model detaches under it before its QObject part is destroyed,
    // and a destroyed QObject drops the calls still queued for it.
    std::lock_guard lock(mutex_);
    // After detach the report is dropped: a worker that outlives the model may keep reporting into
    // nothing.
    if (!model_) return;
    ImageModel* model = model_;
    const std::lock_guard posting(report_handover);
    QMetaObject::invokeMethod(
        model,
        [model, call = std::move(call)] {
            { const std::lock_guard delivered(report_handover); }
            // Both mutexes are free by now (the inner block released the hand-over lock), so the
            // call may take the model mutex or lead to another post without locking itself out.
            call(*model);
        },
        Qt::QueuedConnection);
}

// Goes through the private signal rather than straight to thumbnail_ready, so that the slot behind
// it can first check that the path is still loaded.
void ModelNotifier::thumbnail_done(const std::string& path) const {
    post([path = qpath(path)](ImageModel& model) { emit model._worker_thumbnail_ready(path); });
}

void ModelNotifier::progress(const std::string& stage, int percent) const {
    post([stage = qpath(stage), percent](ImageModel& model) { emit model.operation_progress(stage, percent); });
}

void ModelNotifier::preload_finished(const std::string& path, bool success) const {
    post([path = qpath(path), success](ImageModel& model) { model._handle_preload_finished(path, success); });
}

// ---------------------------------------------------------------------------------------------
// Construction and shut-down

ImageModel::ImageModel(int max_dimension, std::shared_ptr<AppConfig> config,
                       std::shared_ptr<CacheManager> cache_manager, QObject* parent)
    : QObject(parent), core_(std::make_shared<ModelCore>(max_dimension, std::move(config), std::move(cache_manager))) {
    // Attached before the tile thread starts, so that even its first report finds a model.
    core_->notifier.attach(this);
    connect(this, &ImageModel::_worker_thumbnail_ready, this, &ImageModel::_emit_thumbnail_ready_signal);

    thumbnail_worker_thread_ = new ThumbnailWorkerThread(core_);
    thumbnail_worker_thread_->start();
    // No Qt parent: destroying a pool waits for its jobs without limit, and the shut-down gives
    // them a bounded wait only (see the destructor).
    preload_pool_ = new QThreadPool();
    // At most two ordinary preloads run side by side; the preview the view waits for gets a
    // reserved thread on top of these (see preload_working_image).
    preload_pool_->setMaxThreadCount(2);
}

// The order matters: reports are cut off first, then the tile thread is told to stop, and only
// then is it waited for. Whatever still runs after the waits reaches the shared core but no longer
// the model.
ImageModel::~ImageModel() {
    core_->notifier.detach();
    core_->model_alive.store(false);
    core_->queue_stop_marker(true);
    if (thumbnail_worker_thread_->wait(QDeadlineTimer(WORKER_STOP_WAIT_MS))) {
        // The thread left its loop under the model mutex; taking it once orders everything it
        // did before the core is released here (also for checkers that cannot see Qt's wait).
        { auto lk = core_->lock(); }
        delete thumbnail_worker_thread_;
    } else {
        // Still rendering: it owns a reference to the core and ends at the stop marker.
        image_model_log().warning("Thumbnail worker still busy at shut-down; leaving it to finish");
        connect(thumbnail_worker_thread_, &QThread::finished, thumbnail_worker_thread_, &QObject::deleteLater);
        // The thread may have ended between the failed wait and the connect, and its finished
        // signal is then already past; this check catches that case. Asking twice for the deletion
        // does no harm.
        if (thumbnail_worker_thread_->isFinished()) thumbnail_worker_thread_->deleteLater();
    }
    // Takes out the jobs that have not started, so the wait below is spent on the running ones
    // only.
    preload_pool_->clear();
    if (preload_pool_->waitForDone(PRELOAD_STOP_WAIT_MS)) {
        delete preload_pool_;
    } else {
        // A running preload holds the core; the pool is left to its jobs rather than blocking,
        // and freed off this thread once they are done (it has no Qt parent and handles no
        // events, so it may go on any thread).
        image_model_log().warning("Preload jobs still busy at shut-down; leaving them to finish");
        // Captures the pool pointer by value and not the model, which is gone by the time this
        // thread finishes.
        std::thread([pool = preload_pool_] {
            pool->waitForDone();
            delete pool;
        }).detach();
    }
}

// ---------------------------------------------------------------------------------------------
// Collection and selection

ImageModel::StateLock ImageModel::lock_states() const { return core_->lock(); }
// Hands out the collection itself without taking the lock, so the caller has to hold lock_states()
// for as long as it iterates or looks into states that workers may write.
ImageCollection& ImageModel::images() { return core_->images; }
const ImageCollection& ImageModel::images() const { return core_->images; }

// The shared pointer keeps the state object alive even if the image is removed afterwards; its
// fields still need the lock.
std::shared_ptr<ImageState> ImageModel::state(const std::string& path) const {
    auto lk = core_->lock();
    return core_->images.get(path);
}

bool ImageModel::is_loaded(const std::string& path) const {
    auto lk = core_->lock();
    return core_->images.contains(path);
}

// Adds the path with a new state and empty histories. The check and the insertion take the lock
// separately, which is enough because only the user-interface thread changes the collection. On an
// exception the entry and both histories are taken out again and the result is false.
bool ImageModel::load_image(const std::string& path) {
    if (is_loaded(path)) return false;
    try {
        bool was_empty = false;
        {
            auto lk = core_->lock();
            // Read before the insertion, since afterwards the collection is never empty.
            was_empty = core_->images.empty();
            core_->images.insert(path, std::make_shared<ImageState>(path));
        }
        undo_stacks[path];
        redo_stacks[path];
        emit image_loaded(qpath(path));
        // The first image of an empty workspace becomes the selection, and so the current image;
        // later ones leave the selection alone. Listeners thus get image_loaded before
        // selection_changed.
        if (was_empty) set_selection({path});
        return true;
    } catch (const std::exception& e) {
        image_model_log().error("Failed to add image {}: {}", path, e.what());
        {
            auto lk = core_->lock();
            core_->images.erase(path);
        }
        undo_stacks.erase(path);
        redo_stacks.erase(path);
        return false;
    }
}

// Keeps the rule that current_image is set exactly when one image is selected: {a} makes a
// current, {a, b} or an empty set makes none. The paths are not checked against the collection,
// and the signal goes out even when the set is the same as before.
void ImageModel::set_selection(const std::set<std::string>& paths) {
    selected_images = paths;
    if (selected_images.size() == 1) {
        current_image = *selected_images.begin();
    } else {
        current_image.reset();
    }
    emit selection_changed();
}

// Sorts by each path's rank in the filmstrip. With display_order c, a, b the input a, x, c gives
// c, a, x.
std::vector<std::string> ImageModel::in_display_order(const std::vector<std::string>& paths) const {
    std::vector<std::string> order = display_order;
    if (order.empty()) {
        auto lk = core_->lock();
        // The keys are copied under the lock, so the sorting below needs no lock.
        order = core_->images.keys();
    }
    std::unordered_map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
    const auto rank_of = [&rank](const std::string& path) {
        const auto it = rank.find(path);
        // A path missing from the order ranks last; the stable sort keeps several of them in the
        // order they were given.
        return it == rank.end() ? SIZE_MAX : it->second;
    };
    std::vector<std::string> out = paths;
    std::stable_sort(out.begin(), out.end(),
                     [&rank_of](const std::string& a, const std::string& b) { return rank_of(a) < rank_of(b); });
    return out;
}

// A set hands over its paths sorted by text, so paths without a rank end up in that order at the
// end.
std::vector<std::string> ImageModel::in_display_order(const std::set<std::string>& paths) const {
    return in_display_order(std::vector<std::string>(paths.begin(), paths.end()));
}

std::vector<std::string> ImageModel::selection_in_order() const { return in_display_order(selected_images); }

// The result is in load order, not filmstrip order; in_display_order can rearrange it.
std::vector<std::string> ImageModel::get_edited_images() const {
    std::vector<std::string> out;
    auto lk = core_->lock();
    for (const auto& [path, state] : core_->images) {
        if (state->is_edited) out.push_back(path);
    }
    return out;
}

// Empties the workspace but keeps the threads, the settings and the preview mode. The preloads are
// dropped and waited for before the lock is taken, because a running job needs that lock to
// finish. The wait is bounded, so a slow job may still be rendering when the images go; it then
// finds its path gone.
void ImageModel::clear() {
    preload_pool_->clear();
    preload_pool_->waitForDone(CLEAR_PRELOAD_WAIT_MS);
    // Jobs taken out of the queue never run and so never report; without this their paths would
    // count as pending for good and could not be preloaded again.
    pending_preloads.clear();
    {
        auto lk = core_->lock();
        core_->images.clear();
        core_->lru.clear();
        core_->pending_thumbnails.clear();
        core_->thumbnail_failures.clear();
        core_->undecodable_sources.clear();
        core_->source_stamps.clear();
        // Done under the same lock as clearing the pending tiles, so that no thread sees the queue
        // and the pending set disagree.
        core_->drop_waiting_thumbnail_jobs();
    }
    selected_images.clear();
    display_order.clear();
    undo_stacks.clear();
    redo_stacks.clear();
    current_image.reset();
    // Emitted last and once, when the collection, selection and histories are all empty already.
    emit selection_changed();
}

bool ImageModel::remove_image(const std::string& path) {
    {
        auto lk = core_->lock();
        // Comes first, so that an unknown path leaves all the other records untouched.
        if (!core_->images.erase(path)) return false;
        std::erase(core_->lru, path);
        core_->thumbnail_failures.erase(path);
        core_->undecodable_sources.erase(path);
        core_->source_stamps.erase(path);
        // A tile job already queued or running finds the path gone and drops its result.
    }
    undo_stacks.erase(path);
    redo_stacks.erase(path);
    std::erase(display_order, path);
    // Removing a from the selection {a, b} makes b the current image; from {a, b, c} two remain
    // and none is current. Removing an unselected image leaves the current one as it is.
    if (selected_images.erase(path) > 0) {
        current_image.reset();
        if (selected_images.size() == 1) current_image = *selected_images.begin();
    }
    return true;
}

// Has to be called before the edit, as it records the state as it stands. The clone is made under
// the lock and the stacks are changed outside it, since workers do not touch them. A path that is
// not loaded returns early and gets no stack.
void ImageModel::_save_undo_state(const std::string& path) {
    ImageState snapshot;
    {
        auto lk = core_->lock();
        const auto live = core_->images.get(path);
        if (!live) return;
        snapshot = live->clone(false);
    }
    // Room is made before the push: a stack of 10 loses its oldest snapshot, then takes the new
    // one and holds 10 again.
    auto& undo = undo_stacks[path];
    while (undo.size() >= static_cast<std::size_t>(MAX_UNDO_DEPTH)) undo.erase(undo.begin());
    undo.push_back(std::move(snapshot));
    // The undone steps led on from a state that the coming edit leaves behind, so they can no
    // longer be redone.
    redo_stacks[path].clear();
}

// ---------------------------------------------------------------------------------------------
// Modes and settings

PreviewMode ImageModel::global_preview_mode() const {
    auto lk = core_->lock();
    return core_->preview_mode;
}

// Drops no cache and announces the change through a single state_changed: for the current image,
// else for the first selected one in filmstrip order. With nothing selected nothing is emitted.
// The lock is released before the signal, so slots run without it.
void ImageModel::set_preview_mode(PreviewMode mode) {
    {
        auto lk = core_->lock();
        if (core_->preview_mode == mode) return;
        core_->preview_mode = mode;
    }
    if (current_image) {
        emit state_changed(qpath(*current_image));
    } else if (!selected_images.empty()) {
        emit state_changed(qpath(selection_in_order().front()));
    }
}

// Any mode other than WORK leads to WORK, so SCAN and BEFORE_AFTER also go there first and reach
// FINAL on the next call.
void ImageModel::toggle_preview_mode() {
    set_preview_mode(global_preview_mode() == PreviewMode::WORK ? PreviewMode::FINAL : PreviewMode::WORK);
}

std::string ImageModel::dust_removal_display_mode() const {
    auto lk = core_->lock();
    return core_->dust_display_mode;
}

std::shared_ptr<AppConfig> ImageModel::config() const {
    auto lk = core_->lock();
    return core_->config;
}

void ImageModel::set_config(std::shared_ptr<AppConfig> config) {
    auto lk = core_->lock();
    // Copied here and moved on the next line: the other way round the core would be left with an
    // empty pointer.
    core_->config = config;
    core_->processor->config = std::move(config);
}

int ImageModel::max_dimension() const {
    auto lk = core_->lock();
    return core_->max_dimension;
}

void ImageModel::set_max_dimension(int max_dimension) {
    auto lk = core_->lock();
    // An unchanged limit keeps the caches, which are costly to render again.
    if (core_->max_dimension == max_dimension) return;
    core_->max_dimension = max_dimension;
    // The whole walk happens under one lock, so no other thread sees the new limit beside a
    // preview of the old size. The dust-removed picture and its recorded dimension are dropped
    // together, as one describes the other.
    for (const auto& [path, state] : core_->images) {
        state->dust_removed_cache = ImageBuffer();
        state->dust_removed_cache_dimension.reset();
        state->working_image_cache = ImageBuffer();
        state->before_after_image_cache = ImageBuffer();
        refresh_preview_dimensions(*state, max_dimension);
        state->pipeline_cache.invalidate_from_stage(PipelineStage::DOWNSAMPLE);
    }
}

ImageProcessor& ImageModel::processor() const { return *core_->processor; }

// The pointer is not an owning one: the core keeps the cache manager, so it must not be deleted or
// kept beyond the model.
CacheManager* ImageModel::cache_manager() const {
    auto lk = core_->lock();
    return core_->cache.get();
}

// ---------------------------------------------------------------------------------------------
// Tiles

QImage ImageModel::get_thumbnail(const std::string& path, QSize size) { return core_->get_thumbnail(path, size); }

// Only queues the marker and returns at once; wait_for_worker tells when the thread has really
// ended.
void ImageModel::stop_worker() { core_->queue_stop_marker(false); }

bool ImageModel::wait_for_worker(int msecs) { return thumbnail_worker_thread_->wait(QDeadlineTimer(msecs)); }

// Drops the tiles held in memory, both the base and the finished one. It queues no job and emits
// nothing; new tiles are asked for through get_thumbnail.
void ImageModel::invalidate_all_thumbnail_caches() {
    auto lk = core_->lock();
    for (const auto& [path, state] : core_->images) {
        state->base_thumbnail_cache = ImageBuffer();
        state->display_thumbnail_cache = QImage();
    }
}

bool ImageModel::thumbnail_failed(const std::string& path) const { return core_->thumbnail_failed(path); }

std::set<std::string> ImageModel::pending_thumbnails() const {
    std::set<std::string> out;
    auto lk = core_->lock();
    for (const auto& [path, token] : core_->pending_thumbnails) out.insert(path);
    return out;
}

// Only an enabled crop needs the original size, because its rectangle is in full-resolution pixels
// and has to be scaled to the tile; other images are spared the header read.
void ImageModel::prepare_state_for_thumbnail(ImageState& state) {
    if (state.crop_rect.enabled && !(state.original_width && state.original_height)) {
        _populate_original_dimensions_from_header(state);
    }
}

ImageBuffer ImageModel::render_thumbnail(const ImageState& state, const ImageBuffer& base_thumbnail, QSize size) const {
    return core_->render_thumbnail(state, base_thumbnail, size);
}

ImageBuffer ImageModel::_fit_to_thumbnail(const ImageBuffer& image, QSize size) { return fit_to_thumbnail(image, size); }

// The report waited in the event queue, and the image may have been removed in the meantime; such
// a report ends here.
void ImageModel::_emit_thumbnail_ready_signal(const QString& path) {
    if (is_loaded(path.toStdString())) emit thumbnail_ready(path);
}

// ---------------------------------------------------------------------------------------------
// Preloading and the recently-stored list

void ImageModel::preload_working_image(const std::string& path, bool first) {
    {
        // Nothing is started for a path that is not loaded or whose working preview is already in
        // memory.
        auto lk = core_->lock();
        const auto live = core_->images.get(path);
        if (!live || !live->working_image_cache.empty()) return;
    }
    // One job per path at a time, also with first set: a path already queued is not started again
    // or moved ahead.
    if (pending_preloads.count(path)) return;
    pending_preloads.insert(path);
    if (first) {
        // The render the view waits for, moved off the user-interface thread: it starts at once,
        // beside the preloads (as it did on that thread), instead of queueing behind them.
        preload_pool_->reserveThread();
        preload_pool_->startOnReservedThread(new PreloadWorker(core_, path, true));
        return;
    }
    preload_pool_->start(new PreloadWorker(core_, path));
}

// WORK and FINAL share one cache, BEFORE_AFTER has its own, and for SCAN the answer is no without
// looking at a cache.
bool ImageModel::has_working_image(const std::string& path) const {
    auto lk = core_->lock();
    const auto live = core_->images.get(path);
    if (!live) return false;
    switch (core_->preview_mode) {
        case PreviewMode::SCAN: return false;
        case PreviewMode::BEFORE_AFTER: return !live->before_after_image_cache.empty();
        case PreviewMode::WORK:
        case PreviewMode::FINAL: return !live->working_image_cache.empty();
    }
    return false;
}

std::int64_t ImageModel::source_pixels(const std::string& path) {
    // The header is read before the lock is taken here, so that slow file access does not hold up
    // the other threads.
    if (!core_->fill_original_size_from_header(path)) return 0;
    auto lk = core_->lock();
    const auto live = core_->images.get(path);
    if (!live || !live->original_width || !live->original_height) return 0;
    // Widened before multiplying: 60000 x 40000 is 2,400,000,000, more than a 32-bit int can hold
    // (2,147,483,647).
    return static_cast<std::int64_t>(*live->original_width) * *live->original_height;
}

bool ImageModel::wait_for_preloads(int msecs) { return preload_pool_->waitForDone(msecs); }

// The path is released before the signal, so a slot may ask for the same preload again at once. A
// failed job is released in the same way.
void ImageModel::_handle_preload_finished(const QString& path, bool success) {
    pending_preloads.erase(path.toStdString());
    emit working_image_preloaded(path, success);
}

std::vector<std::string> ImageModel::_lru_working_cache_order() const {
    auto lk = core_->lock();
    return core_->lru;
}

void ImageModel::_touch_working_cache(const std::string& path) {
    auto lk = core_->lock();
    core_->touch_working_cache(path);
}

void ImageModel::_evict_working_caches_if_needed() {
    auto lk = core_->lock();
    core_->evict_working_caches_if_needed();
}

// ---------------------------------------------------------------------------------------------
// Test seams

std::int64_t ImageModel::source_decode_count() const { return core_->source_decodes.load(); }

// Changes the limit only; previews already stored stay until the next eviction.
void ImageModel::set_working_cache_byte_limit(std::size_t bytes) {
    auto lk = core_->lock();
    core_->working_cache_byte_limit = bytes;
}

int ImageModel::live_core_count() { return ModelCore::live_count(); }

void ImageModel::set_thumbnail_render_hook(std::function<void(const std::string&)> hook) {
    auto lk = core_->lock();
    core_->thumbnail_render_hook = std::move(hook);
}

void ImageModel::set_preload_render_hook(std::function<void(const std::string&)> hook) {
    auto lk = core_->lock();
    core_->preload_render_hook = std::move(hook);
}

}  // namespace framory
