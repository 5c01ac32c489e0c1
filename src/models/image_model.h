// ImageModel: the one holder of the workspace. It keeps the loaded images with their
// ImageState, the selection, the filmstrip order and the global preview mode, renders working
// previews, stage arrays and filmstrip tiles through the ImageProcessor with memory and disk
// caches, and runs the background tile thread and the preload pool.
//
// Threads. Every operation runs on the user-interface thread except the tile thread, the preload
// jobs and the zoom render (which calls _process_image_core on a cloned state). Everything those
// threads share with the user-interface thread lives in one core object held by shared_ptr (so a
// worker that outlives the model never touches freed memory) and is guarded by one model mutex:
//   - the image map (its structure changes only on the user-interface thread, under the lock),
//   - every field of every live ImageState (read and written under the lock by all threads),
//   - the preview mode, preview limit, dust display mode, settings record, tile queue, pending
//     tile jobs and the recently-stored preview list.
// Background renders take a snapshot under the lock, render unlocked, and write back under the
// lock only when the path is still loaded, still holds the same state object, and that state
// still has the signature the snapshot had; otherwise the result is dropped (tiles carry their
// own signature and are kept, labelled with it). Signals are never emitted with the lock held.
// Code outside the model that edits live states (session restore, crop manager, main window)
// does so under lock_states(). The mutex is recursive, so the model's own members may be called
// with it held.
#pragma once

#include "models/image_collection.h"
#include "models/image_state.h"
#include "services/dust_removal.h"
#include "utils/levels.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QThread;
class QThreadPool;

namespace framory {

struct AppConfig;
class CacheManager;
class ImageProcessor;
class ModelCore;

// Three arrays of 256 counts, in R, G, B order.
using Histogram = RgbHistogram;

// What the main view shows: the (possibly cropped) preview and the histogram of the uncropped
// preview over the crop.
struct WorkingImage {
    QImage image;
    Histogram histogram{};
};

class ImageModel : public QObject {
    Q_OBJECT

public:
    static constexpr int MAX_WORKING_CACHE_COUNT = 10;
    // The previews, dust-removed previews and pipeline stages of the recently-stored images hold
    // no more than this many bytes (only the newest image may exceed it alone).
    static constexpr std::size_t MAX_WORKING_CACHE_BYTES = std::size_t{512} << 20;
    static constexpr int MAX_UNDO_DEPTH = 10;
    static constexpr int MIN_CROP_DIM_PREVIEW = 100;
    // Tile renders of one image under one signature that may fail before lookups stop queueing
    // new jobs for it (the tile keeps its placeholder until the image or its settings change).
    static constexpr int MAX_THUMBNAIL_ATTEMPTS = 3;
    // Waits of the shut-down, in milliseconds.
    static constexpr int WORKER_STOP_WAIT_MS = 500;
    static constexpr int PRELOAD_STOP_WAIT_MS = 500;
    static constexpr int CLEAR_PRELOAD_WAIT_MS = 1000;

    using StateLock = std::unique_lock<std::recursive_mutex>;

    ImageModel(int max_dimension, std::shared_ptr<AppConfig> config,
               std::shared_ptr<CacheManager> cache_manager = nullptr, QObject* parent = nullptr);
    // Stops the tile thread (waiting WORKER_STOP_WAIT_MS) and the preload pool (waiting
    // PRELOAD_STOP_WAIT_MS); a worker still running then is left to finish on its own.
    ~ImageModel() override;
    ImageModel(const ImageModel&) = delete;
    ImageModel& operator=(const ImageModel&) = delete;

    // ---- Collection, selection, modes ---------------------------------------------------

    // The model mutex; hold it while reading or writing fields of live states.
    StateLock lock_states() const;
    // Every loaded image in load order. The structure changes only on the user-interface thread
    // and only under lock_states().
    ImageCollection& images();
    const ImageCollection& images() const;
    // The state of a loaded path, or null (takes the lock for the lookup only).
    std::shared_ptr<ImageState> state(const std::string& path) const;
    bool is_loaded(const std::string& path) const;

    std::set<std::string> selected_images;
    std::optional<std::string> current_image;
    // Filmstrip order, written by the main window; empty means load order.
    std::vector<std::string> display_order;
    // Undo and redo snapshots per path, oldest first (clones without caches).
    std::unordered_map<std::string, std::vector<ImageState>> undo_stacks;
    std::unordered_map<std::string, std::vector<ImageState>> redo_stacks;
    // Paths with a preload job queued or running.
    std::set<std::string> pending_preloads;

    bool load_image(const std::string& path);
    void set_selection(const std::set<std::string>& paths);
    std::vector<std::string> selection_in_order() const;
    std::vector<std::string> in_display_order(const std::vector<std::string>& paths) const;
    std::vector<std::string> in_display_order(const std::set<std::string>& paths) const;

    PreviewMode global_preview_mode() const;
    void set_preview_mode(PreviewMode mode);
    void toggle_preview_mode();
    std::string dust_removal_display_mode() const;

    std::shared_ptr<AppConfig> config() const;
    // Stores the record and hands it to the processor; drops no cache.
    void set_config(std::shared_ptr<AppConfig> config);
    int max_dimension() const;
    // A different value re-derives every preview size and drops every preview, dust-removed
    // preview and pipeline cache (tiles stay).
    void set_max_dimension(int max_dimension);
    ImageProcessor& processor() const;
    CacheManager* cache_manager() const;

    std::vector<std::string> get_edited_images() const;
    void clear();
    // Takes one image out of the workspace: its state, its undo and redo history, its place in
    // the selection and the filmstrip order, and the model's bookkeeping of its previews and
    // tiles. Emits nothing; false when the path is not loaded.
    bool remove_image(const std::string& path);

    // Pushes a snapshot of the present state on the path's undo stack (dropping the oldest
    // beyond MAX_UNDO_DEPTH) and empties its redo stack.
    void _save_undo_state(const std::string& path);

    // ---- Working preview, stages, caches ------------------------------------------------

    std::string render_signature(const ImageState& state) const;
    std::string thumbnail_signature(const ImageState& state, QSize size) const;
    std::string _get_state_hash(const ImageState& state) const;
    std::string _get_thumbnail_state_hash(const ImageState& state, QSize size) const;

    // Checks a loaded source file against the version its state and caches were made from (its
    // size and modification time, one stat; the first check of a path in a run compares the
    // pixel size its state records with the file's header). When the file was replaced, the
    // image gets a new state object (what a background render of the old one finishes is then
    // dropped) carrying the same settings with the new pixel size and no caches, its tile is
    // made again, and a crop that no longer lies inside the new picture is cleared, here and in
    // the image's undo and redo snapshots. True when it was replaced, after source_replaced was
    // emitted. get_working_image checks by itself; the export checks before it takes its snapshot.
    bool reload_if_source_changed(const std::string& path);
    // A loaded image whose file the caller saw written anew as another picture (a frame shot
    // again under its name): taken in again as a new arrival, whatever the stamps say. It gets a
    // fresh state (no edits, the new pixel size, no caches) after one undo step that keeps the
    // settings made on the old picture (their crop cleared where it does not fit the new one, as
    // in the other snapshots); its tile is made again, then source_replaced and state_changed are
    // emitted. False when the path is not loaded or its file cannot be looked at.
    bool take_in_anew(const std::string& path);
    std::optional<WorkingImage> get_working_image(const std::string& path);
    // The renderer's process_image_core in the present preview mode. Safe on any thread for a
    // state no other thread writes (a clone).
    ImageBuffer _process_image_core(const ImageBuffer& image, const ImageState& state, bool skip_dust = false,
                                    const std::optional<CropRect>& crop = std::nullopt,
                                    ResolvedParams* resolved = nullptr) const;
    // _process_image_core (without dust skip, crop override or memo) as a function that holds the
    // model's core: for a worker thread that may outlive the model. The preview mode is read when
    // the render starts.
    std::function<ImageBuffer(const ImageBuffer&, const ImageState&)> core_render() const;
    std::optional<ImageBuffer> get_image_at_stage(const std::string& path,
                                                  PipelineStage stage = PipelineStage::FINAL);
    void invalidate_all_pipeline_caches(PipelineStage stage);
    // The source at preview size, turned (and inverted for a negative), for the detectors. A source
    // replaced on disk is taken in first (a new state): take the state afterwards.
    std::optional<ImageBuffer> _get_image_for_autocrop(const std::string& path);
    // first: the preview the view waits for, started at once on a thread of its own beside the
    // preloads (which it would otherwise queue behind).
    void preload_working_image(const std::string& path, bool first = false);
    // True when the preview of the present mode is in memory (get_working_image renders nothing).
    bool has_working_image(const std::string& path) const;
    // The source's pixel count, read from the file's header when not known yet (outside the
    // states' lock); 0 when it cannot be told.
    std::int64_t source_pixels(const std::string& path);
    // Waits up to msecs for the preload jobs; true when none is left running.
    bool wait_for_preloads(int msecs);

    std::vector<std::string> _lru_working_cache_order() const;
    void _touch_working_cache(const std::string& path);
    void _evict_working_caches_if_needed();
    ProgressCallback _create_dust_removal_progress_callback();

    // ---- Tiles ----------------------------------------------------------------------------

    // The finished tile when current; otherwise queues one job for the path (at most one per
    // path) and returns the tile it has (stale or null). Safe on any thread.
    QImage get_thumbnail(const std::string& path, QSize size);
    void stop_worker();
    // Waits up to msecs for the tile thread to end; true when it has.
    bool wait_for_worker(int msecs);
    void invalidate_all_thumbnail_caches();
    std::set<std::string> pending_thumbnails() const;
    // True when no tile is coming for a loaded path (ask after get_thumbnail gave none): its file
    // exists but could not be decoded, and has not changed since (size and modification time), or
    // its renders failed MAX_THUMBNAIL_ATTEMPTS times under the present settings. A decode
    // failure is found once and announced with thumbnail_ready; get_thumbnail then queues nothing
    // for the path until its file changes.
    bool thumbnail_failed(const std::string& path) const;

    // Fills the original size from the file header when the image has an enabled crop and no
    // size yet. For a state no other thread writes.
    static void prepare_state_for_thumbnail(ImageState& state);
    ImageBuffer render_thumbnail(const ImageState& state, const ImageBuffer& base_thumbnail, QSize size) const;
    static ImageBuffer _fit_to_thumbnail(const ImageBuffer& image, QSize size);

    // ---- Crop coordinates -----------------------------------------------------------------

    // The crop scaled to an already rotated and mirrored array, truncated; none when the crop is
    // disabled or the transformed full-resolution size is unknown.
    static std::optional<cv::Rect> scale_crop_to_working_image(const ImageState& state, cv::Size image_size);
    static std::optional<cv::Rect> scale_crop_to_working_image(const ImageState& state, const ImageBuffer& image);
    std::optional<CropRect> get_crop_rect_for_preview(const std::string& path) const;
    // What setting a crop drawn on the preview did to the selection.
    struct PreviewCropResult {
        // Some image's crop was stored disabled as too small.
        bool any_too_small = false;
        // Images left unchanged because their size could not be read.
        int not_placed = 0;
    };
    PreviewCropResult set_crop_rect_from_preview(int x, int y, int width, int height, bool enabled = true);
    void set_crop_rect(int x, int y, int width, int height, bool enabled = true);
    bool _set_crop_rect_internal(const std::string& path, int x, int y, int width, int height, bool enabled,
                                 bool keep_preview_crop_cache = false);
    void clear_crop();
    // True when the original size of a loaded path is known afterwards (header, else decode).
    bool _ensure_dimensions_populated(const std::string& path);

    // The members below work on a state the caller guards (lock_states() for a live state).
    cv::Rect _scale_crop_to_full_res(ImageState& state, int x, int y, int width, int height) const;
    CropRect _scale_crop_to_preview(ImageState& state) const;
    std::optional<cv::Size> _expected_preview_dimensions(const ImageState& state) const;
    void _refresh_preview_dimensions(ImageState& state) const;
    // Reads the original size from the header when it is not known; true when known afterwards.
    static bool _populate_original_dimensions_from_header(ImageState& state);

    // ---- Editing operations and undo (image_model_editing.cpp) ------------------------------
    // Each edits the selection in filmstrip order: one undo step per image it changes, the
    // affected caches dropped, the image marked edited and state_changed emitted.

    // With paths, those paths in filmstrip order and no progress; else the selection.
    void set_wb_method(WhiteBalanceMethod method, const std::optional<std::set<std::string>>& paths = std::nullopt);
    void set_custom_wb_values(double temperature, double tint);
    void set_grey_point_wb(const RgbTriple& rgb);
    // The first base of an image using a picked grey point falls back to neutral manual balance.
    void set_film_base_rgb(const RgbTriple& rgb, const std::optional<SlopePair>& slopes = std::nullopt);
    void clear_film_base();
    // Detects a grey point on the first selected image and applies it to the selection.
    std::optional<RgbTriple> auto_grey_point_wb();
    void set_auto_levels_enabled(bool enabled);
    void set_bw_enabled(bool enabled);
    void set_dust_removal_enabled(bool enabled);
    void set_negative_enabled(bool enabled);
    void toggle_dust_removal();
    void toggle_negative();
    // "none", "fast" or "accurate"; no undo step, no edit mark.
    void set_dust_removal_display_mode(const std::string& mode);
    void set_level_clip_values(double shadow_clip, double highlight_clip);
    void set_exposure_adjustment(double value);
    void set_saturation_adjustment(double value);
    // Clamped into -5.0 .. 5.0 degrees.
    void set_deskew_angle(double angle);
    // Adds the increment to the rotation; the mirrors are absolute values.
    void apply_transformation(int rotation_increment = 0, bool flip_h = false, bool flip_v = false);
    // Turns by step degrees clockwise as seen (the other way on a picture mirrored once).
    void rotate_selected_by(int step);
    // Each selected image upright and unmirrored sideways; its vertical mirror stays.
    void reset_selected_rotation_and_mirror();
    bool apply_rotation_for_auto_rotate(const std::string& path, int increment);
    // True when anything changed.
    bool _apply_geometric_transform_to_single_image(const std::string& path, int new_rotation, bool new_flip_h,
                                                    bool new_flip_v, bool save_undo = true, bool emit_signal = true);
    // Unless silenced, these report progress and let pending events run after each image; while
    // one of them runs, another that is not silenced is refused.
    void batch_auto_detect_crop(const std::vector<std::string>& paths, int sensitivity, int shrink_percent,
                                bool silence_progress = false);
    void batch_auto_deskew(const std::vector<std::string>& paths, bool silence_progress = false);
    bool batch_running() const;

    // Marks a batch that lets pending events run (and may start another) as running, for its
    // lifetime. While one runs, another that is not silenced is refused: the guard then tests
    // false and has logged why. A silenced batch runs without processing events and is admitted.
    class BatchGuard {
    public:
        BatchGuard(ImageModel& model, bool silenced, const char* name);
        ~BatchGuard();
        BatchGuard(const BatchGuard&) = delete;
        BatchGuard& operator=(const BatchGuard&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        bool& running_;
        bool owns_ = false;
        bool admitted_ = false;
    };
    void reset_selected_images();
    // On the current image only (exactly one selected).
    void undo();
    void redo();

    // ---- Test seams -------------------------------------------------------------------------

    // How many times a source file was decoded at full resolution by this model.
    std::int64_t source_decode_count() const;
    // Replaces MAX_WORKING_CACHE_BYTES for this model (evicting at the next store).
    void set_working_cache_byte_limit(std::size_t bytes);
    // Called on the tile thread right before a tile is rendered; an exception it throws counts
    // as a failed render.
    void set_thumbnail_render_hook(std::function<void(const std::string& path)> hook);
    // How many models' shared cores still exist in the process: a worker left running at
    // shut-down keeps its model's core until it ends.
    static int live_core_count();
    // Called on a preload thread right before a working preview is rendered there.
    void set_preload_render_hook(std::function<void(const std::string& path)> hook);

signals:
    void image_loaded(const QString& path);
    void thumbnail_ready(const QString& path);
    void state_changed(const QString& path);
    void selection_changed();
    void processing_started(int count, const QString& message);
    void processing_progress(int done);
    void processing_finished(const QString& message);
    void operation_progress(const QString& stage, int percent);
    // A batch asked for by the user (what: its name, "Auto-crop") was refused because another
    // one is still running; it changed nothing.
    void batch_refused(const QString& what);
    // A loaded source file replaced on disk was taken in again (reload_if_source_changed);
    // crop_cleared: its crop no longer fitted the new picture and was cleared.
    void source_replaced(const QString& path, bool crop_cleared);
    void _worker_thumbnail_ready(const QString& path);
    // A preload job ended (success: its preview was rendered); on the user-interface thread.
    void working_image_preloaded(const QString& path, bool success);

public slots:
    void _emit_thumbnail_ready_signal(const QString& path);
    void _handle_preload_finished(const QString& path, bool success);

private:
    // reload_if_source_changed, or with as_new_arrival take_in_anew.
    bool _take_in_replaced_source(const std::string& path, bool as_new_arrival);

    std::shared_ptr<ModelCore> core_;
    QThread* thumbnail_worker_thread_ = nullptr;
    QThreadPool* preload_pool_ = nullptr;
    bool _batch_running = false;
};

}  // namespace framory
