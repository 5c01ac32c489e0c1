// The part of ImageModel that its background threads share with the user-interface thread: the
// image map, the model's settings, the tile queue, the recently-stored preview list and the
// renders that run on any thread. The model and every worker hold it by shared_ptr, so a worker
// still running after the model is gone finishes on it without touching freed memory. Workers
// report through the notifier, which posts to the model only while it exists; the core holds no
// QObject, so it may be destroyed on whichever thread drops the last reference.
//
// Every data member is guarded by `mutex` unless marked otherwise. Members whose comment says
// "lock held" expect the caller to hold it; all others take it themselves and never hold it
// while decoding, rendering or using the disk cache.
#pragma once

#include "models/image_collection.h"
#include "models/image_state.h"
#include "services/dust_removal.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace framory {

struct AppConfig;
class CacheManager;
class ImageProcessor;
class Logger;

// The image model's logger ("framory.image_model").
Logger& image_model_log();

class ImageModel;

// Reports of the worker threads to the model, delivered on the model's thread. The model
// attaches itself at construction and detaches first thing in its destructor; a report made
// after that is dropped. Safe on any thread.
class ModelNotifier {
public:
    void attach(ImageModel* model);
    void detach();
    void thumbnail_done(const std::string& path) const;
    void progress(const std::string& stage, int percent) const;
    void preload_finished(const std::string& path, bool success) const;

private:
    // Runs call with the model on the model's thread, if the model is still attached when the
    // report is made (a report queued before the model goes is dropped with the model).
    void post(std::function<void(ImageModel&)> call) const;

    mutable std::mutex mutex_;
    ImageModel* model_ = nullptr;
};

// The model settings a render signature depends on, besides the state.
struct SignatureContext {
    PreviewMode preview_mode = PreviewMode::WORK;
    int max_dimension = 0;
    std::string dust_display_mode;
    // The white-balance variant of automatic white balance (learned model, face refinement).
    std::string auto_wb_variant;
};

// The automatic white-balance variant text of the present feature switches (may load the learned
// model on first use: call without the model lock).
std::string auto_wb_variant_text();
std::string render_signature_for(const ImageState& state, const SignatureContext& context);
std::string thumbnail_signature_for(const ImageState& state, const SignatureContext& context, QSize size);
// The render signature without the settings that act only after white balance (exposure and
// saturation): what the preview's cached stage before them depends on.
std::string staged_signature_for(const ImageState& state, const SignatureContext& context);
// Whether a render of the state derives any automatic parameter (level bounds, grey point,
// effective film base), so that it has a memo to resolve.
bool memo_needed(const ImageState& state);
// An existing regular file this process may read.
bool source_file_readable(const std::string& path);
// What tells one version of a file from another: its size and modification time.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// None when the file cannot be examined.
std::optional<FileStamp> file_stamp(const std::string& path);
// MD5 of the UTF-8 bytes, 32 lower-case hexadecimal digits.
std::string md5_hex(const std::string& text);

// ---- Crop coordinates and tile sizes (pure; the caller guards the state) --------------------

// The original size reduced to the preview limit and turned by the rotation; none while unknown.
std::optional<cv::Size> expected_preview_dimensions(const ImageState& state, int max_dimension);
// Stores the expected preview size when it differs, dropping the preview crop cache.
void refresh_preview_dimensions(ImageState& state, int max_dimension);
// The crop in preview pixels: the preview crop cache when complete, else scaled (halves to even).
CropRect scale_crop_to_preview(ImageState& state, int max_dimension);
// A preview rectangle in full-resolution pixels (halves to even); unchanged without sizes.
cv::Rect scale_crop_to_full_res(ImageState& state, int max_dimension, int x, int y, int width, int height);
// The enabled crop scaled to an already transformed array, truncated; none without sizes.
std::optional<cv::Rect> crop_on_working_image(const ImageState& state, cv::Size image_size);
// Shrinks (never enlarges) an array into the tile size with area interpolation.
ImageBuffer fit_to_thumbnail(const ImageBuffer& image, QSize size);
void clear_preview_crop_cache(ImageState& state);

enum class PreviewPurpose {
    VIEW,     // get_working_image on the user-interface thread: disk cache, "fast" dust preview
    PRELOAD,  // a preload job: no disk cache, dust always at full resolution
};

class ModelCore {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    ModelCore(int max_dimension, std::shared_ptr<AppConfig> config, std::shared_ptr<CacheManager> cache);
    ~ModelCore();
    ModelCore(const ModelCore&) = delete;
    ModelCore& operator=(const ModelCore&) = delete;

    Lock lock() const { return Lock(mutex); }
    // How many cores exist in the process (a worker may keep one after its model is gone).
    static int live_count();

    mutable std::recursive_mutex mutex;
    ImageCollection images;
    PreviewMode preview_mode = PreviewMode::WORK;
    int max_dimension = 0;
    std::string dust_display_mode = "accurate";
    std::shared_ptr<AppConfig> config;
    std::shared_ptr<CacheManager> cache;
    // Paths whose working previews were stored, oldest first.
    std::vector<std::string> lru;
    std::size_t working_cache_byte_limit = 0;  // set by the model

    // Not guarded: set at construction and never replaced; it holds no mutable state.
    std::shared_ptr<ImageProcessor> processor;
    // Not guarded: guards itself.
    ModelNotifier notifier;
    // Not guarded (atomics).
    std::atomic<bool> model_alive{true};
    std::atomic<std::int64_t> source_decodes{0};

    // ---- Tile queue ------------------------------------------------------------------------
    struct ThumbnailJob {
        std::optional<std::string> path;  // none: the stop marker
        QSize size;
        std::uint64_t token = 0;
    };
    struct ThumbnailFailures {
        std::string signature;
        int count = 0;
    };
    std::deque<ThumbnailJob> thumbnail_queue;
    std::condition_variable_any queue_cv;
    // Path to the token of its one queued or running job.
    std::unordered_map<std::string, std::uint64_t> pending_thumbnails;
    std::uint64_t next_job_token = 1;
    // Failed tile renders per path, under the signature they were tried with.
    std::unordered_map<std::string, ThumbnailFailures> thumbnail_failures;
    // Sources that exist but could not be decoded for a tile, with the stamp of the file that
    // failed: no job is queued for them again until the file changes.
    std::unordered_map<std::string, FileStamp> undecodable_sources;
    // The version of each source file the state and its caches were last checked against; a file
    // found changed since is taken in again (ImageModel::reload_if_source_changed).
    std::unordered_map<std::string, FileStamp> source_stamps;
    std::function<void(const std::string&)> thumbnail_render_hook;
    std::function<void(const std::string&)> preload_render_hook;

    // ---- Shared helpers --------------------------------------------------------------------
    // The context of the present settings (takes the lock itself; call it unlocked so the
    // learned model's first load does not run under the model lock).
    SignatureContext context() const;
    // The disk cache when present and enabled, else null (lock held).
    std::shared_ptr<CacheManager> enabled_cache() const;
    // A full-resolution decode of a source, counted. One that succeeds where the tile failed on an
    // earlier state of the file has the tile made again.
    std::optional<ImageBuffer> decode_source(const std::string& path);
    // Reads the header when the live state's original size is unknown and stores it there
    // (unless the path was replaced meanwhile); true when the size is known afterwards.
    bool fill_original_size_from_header(const std::string& path);
    // Clears the missing mark of a file that exists again; true when it did (lock not held).
    bool clear_missing_if_back(const std::string& path);
    // Marks a file that is gone as missing; true when it was not marked yet (lock not held).
    bool mark_missing_if_gone(const std::string& path);
    // Stores a decoded size as the original size when none is known (lock held).
    static void record_original_size(ImageState& state, cv::Size size);

    // ---- Working previews ------------------------------------------------------------------
    void touch_working_cache(const std::string& path);  // lock held
    // Drops the preview caches of the least recently stored images while more than
    // MAX_WORKING_CACHE_COUNT hold them, or while they hold more than working_cache_byte_limit
    // and the newest is not the only one (lock held).
    void evict_working_caches_if_needed();
    // Bytes of the arrays the recently-stored images hold (lock held).
    std::size_t working_cache_bytes() const;
    // Stores a rendered or cached preview by the mode's rule (lock held).
    void store_preview(const std::string& path, ImageState& state, PreviewMode mode, const ImageBuffer& preview);
    // Builds the preview-sized source, resolves the memo and renders; stores the result when the
    // state is unchanged. Writes the rendered array to the disk cache for VIEW.
    std::optional<ImageBuffer> render_preview(const std::string& path, PreviewPurpose purpose,
                                              const ProgressCallback& progress);
    // The preview of a preload job, from memory if there. for_view: the render the view waits for,
    // made as the view would make it (the disk cache first, and written to it).
    std::optional<ImageBuffer> preload_render(const std::string& path, bool for_view = false);
    // The preview of the context's mode from the disk cache, stored in memory when the state is
    // still the one it was looked up for; none when the cache is off, or no entry matches.
    std::optional<ImageBuffer> preview_from_disk(const std::string& path, const SignatureContext& context);
    // The memo of a state resolved from its full-resolution source, or null when nothing is
    // needed or it fails.
    std::shared_ptr<const ResolvedParams> resolve_render_params(const std::string& path, const ImageState& snapshot,
                                                                const ImageBuffer& full_source) const;
    ProgressCallback relay_progress_callback() const;

    // ---- Tiles -----------------------------------------------------------------------------
    QImage get_thumbnail(const std::string& path, QSize size);
    bool thumbnail_failed(const std::string& path) const;
    // Queues the stop marker; with drop_waiting the jobs still waiting are removed first.
    void queue_stop_marker(bool drop_waiting);
    // Drops every waiting job (not the stop marker).
    void drop_waiting_thumbnail_jobs();  // lock held
    void run_thumbnail_worker();
    ImageBuffer render_thumbnail(const ImageState& state, const ImageBuffer& base_thumbnail, QSize size) const;

private:
    void process_thumbnail_job(const ThumbnailJob& job);
    // Removes the job's pending entry when it is still the job's own (lock held); false when
    // the entry went (the workspace was cleared) or belongs to another job.
    bool finish_pending(const ThumbnailJob& job);
};

}  // namespace framory
