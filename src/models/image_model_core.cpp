/*
 * Renders the working previews and filmstrip tiles of the images held in `images`, and keeps them
 * in memory and on disk. The pattern throughout is to copy what a job needs under the lock, do
 * file access, decoding and rendering without it, then lock again and store the result only if the
 * same state object is still registered. Signatures, which are texts built from the settings,
 * decide whether a cached picture is still current and name the disk entries. Previews are made in
 * the calling thread by `render_preview`; tiles are queued by `get_thumbnail`, made by
 * `run_thumbnail_worker` and announced through `notifier`. The two meet in the memo of
 * `ResolvedParams`, measured on the full-resolution picture by a preview and then used by tile
 * renders too.
 */
#include "models/image_model_core.h"

#include "config.h"
#include "core/constants.h"
#include "core/feature_flags.h"
#include "core/logging_config.h"
#include "core/pyformat.h"
#include "models/image_model.h"
#include "models/image_processor.h"
#include "services/cache_manager.h"
#include "utils/face_wb.h"
#include "utils/image_utils.h"
#include "utils/regions.h"
#include "utils/wb_learned.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <set>
#include <span>
#include <unistd.h>

namespace framory {

namespace {

// The separator goes only between parts, so {"a", "b"} with "|" gives "a|b" and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Every part added here has the form "name=value", which `part_name` relies on to drop parts by
// name. Anything outside the state that changes the rendered pixels has to be added here, or
// caches would serve pictures made under the old value.
std::vector<std::string> render_signature_parts(const ImageState& state, const SignatureContext& context) {
    std::vector<std::string> parts = state_signature_parts(state);
    parts.push_back("preview_mode=" + std::string(preview_mode_name(context.preview_mode)));
    parts.push_back("max_dimension=" + std::to_string(context.max_dimension));
    parts.push_back("dust_display_mode=" + context.dust_display_mode);
    parts.push_back(std::string("midtone_neutralization=") +
                    py_bool_text(feature_flags::negative_midtone_neutralization()));
    // The white balance variant counts only for the method that uses it. Other methods get the
    // fixed text "fwb0", so switching a detector on or off leaves their cached pictures valid.
    parts.push_back("face_wb=" +
                    (state.wb_method == WhiteBalanceMethod::SHADES_OF_GRAY ? context.auto_wb_variant : "fwb0"));
    parts.push_back("pipeline_version=" + std::to_string(ImageProcessing.PIPELINE_CACHE_VERSION));
    return parts;
}

// Without a '=' the whole part is its name, since `find` gives npos. The result is a view into the
// argument, so the string must outlive it.
std::string_view part_name(std::string_view part) { return part.substr(0, part.find('=')); }

// The render signature's parts but those named in dropped.
std::vector<std::string> signature_parts_without(const ImageState& state, const SignatureContext& context,
                                                 std::span<const std::string_view> dropped) {
    std::vector<std::string> kept;
    for (auto& part : render_signature_parts(state, context)) {
        if (std::find(dropped.begin(), dropped.end(), part_name(part)) == dropped.end()) kept.push_back(std::move(part));
    }
    return kept;
}

// The settings that act only after white balance.
constexpr std::array<std::string_view, 2> LATE_SIGNATURE_FIELDS{"exposure_adjustment", "saturation_adjustment"};

// The values of a memo, or the empty-value text: equal texts render alike.
std::string memo_text(const ResolvedParams* memo) {
    // A missing memo has a text of its own, so a stage rendered without measured values is never
    // taken for one rendered with them.
    if (!memo) return "None";
    std::string bounds = "None";
    if (memo->level_bounds) {
        bounds.clear();
        const auto pair_text = [](const LevelRange& r) {
            return "(" + signature_value(r.first) + "," + signature_value(r.second) + ")";
        };
        // Bounds held per channel are written as one pair after another, a common range as a
        // single pair, so the two kinds give different texts.
        if (const auto* channels = std::get_if<ChannelLevelBounds>(&*memo->level_bounds)) {
            for (const LevelRange& r : *channels) bounds += pair_text(r);
        } else {
            bounds = pair_text(std::get<LevelRange>(*memo->level_bounds));
        }
    }
    return bounds + ";" + signature_value(memo->grey_point_rgb) + ";" + signature_value(memo->film_base_rgb);
}

bool file_exists(const std::string& path) {
    // The error_code overload does not throw; a path that cannot be examined reads as not
    // existing.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Identifies a state of the file by its size and modification time, so that a later call can tell
// whether the file changed. Either query failing gives no stamp at all, and callers then treat the
// file as unknown rather than unchanged.
std::optional<FileStamp> file_stamp(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // The count is relative to the epoch of the file clock, so it is fit for comparing stamps with
    // each other, not for showing as a date.
    return FileStamp{size, std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
}

Logger& image_model_log() {
    // The logger is looked up once, on the first call; initialisation of a local static is safe
    // when several threads arrive together.
    static Logger& logger = get_logger("models.image_model");
    return logger;
}

// ---------------------------------------------------------------------------------------------
// Signatures

std::string auto_wb_variant_text() {
    // The learned model answers first and faces then refine its grey point, so both variants
    // enter the key when both switches are on.
    std::vector<std::string> variants;
    // The model's name is part of the text, so pictures made with one bundled model are not reused
    // under another.
    if (feature_flags::awb_learned()) variants.push_back("lwb:" + signature_value(bundled_model_name()));
    if (feature_flags::face_aware_wb()) variants.push_back("fwb1:" + face_wb::params().to_string());
    // With both switches on the text is "lwb:<name>;fwb1:<params>"; with both off it is "fwb0",
    // the same text that `render_signature_parts` gives to the other white balance methods.
    return variants.empty() ? std::string("fwb0") : join(variants, ";");
}

std::string render_signature_for(const ImageState& state, const SignatureContext& context) {
    return join(render_signature_parts(state, context), "|");
}

// Stays the same when only exposure or saturation changes. That is how `render_preview` recognises
// that its cached stage after white balance still serves and only the last steps need to run.
std::string staged_signature_for(const ImageState& state, const SignatureContext& context) {
    return join(signature_parts_without(state, context, LATE_SIGNATURE_FIELDS), "|");
}

// Drops the settings that do not affect a tile, so changing them keeps it current, and adds the
// tile size: a tile asked for at 160 by 120 ends in "thumb_size=160x120" and never matches a
// request at another size.
std::string thumbnail_signature_for(const ImageState& state, const SignatureContext& context, QSize size) {
    std::vector<std::string> kept = signature_parts_without(state, context, THUMBNAIL_IRRELEVANT_SIGNATURE_FIELDS);
    kept.push_back("thumb_size=" + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    return join(kept, "|");
}

bool source_file_readable(const std::string& path) {
    // Both tests are needed: `access` alone would also accept a readable directory.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

// Shortens a signature of any length to 32 hex digits for use in a disk cache key. Writer and
// reader must both pass the signature through here, or lookups would miss.
std::string md5_hex(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Core

namespace {
std::atomic<int> g_live_cores{0};
}  // namespace

// `processor` is built from the member `config`, because `cfg` has already been moved from.
// Members are initialised in the order of their declaration, so `config` must stay declared before
// `processor`.
ModelCore::ModelCore(int max_dim, std::shared_ptr<AppConfig> cfg, std::shared_ptr<CacheManager> cache_manager)
    : max_dimension(max_dim),
      config(std::move(cfg)),
      cache(std::move(cache_manager)),
      working_cache_byte_limit(ImageModel::MAX_WORKING_CACHE_BYTES),
      processor(std::make_shared<ImageProcessor>(config)) {
    // Runs after all members are built, so a constructor that throws earlier adds nothing to the
    // count; the destructor would not run in that case to take it off again.
    g_live_cores.fetch_add(1);
}

ModelCore::~ModelCore() { g_live_cores.fetch_sub(1); }

int ModelCore::live_count() { return g_live_cores.load(); }

// The three settings are read under one lock and therefore belong together. The white balance
// variant comes from feature flags rather than from the core, so it is worked out before locking.
SignatureContext ModelCore::context() const {
    SignatureContext out;
    out.auto_wb_variant = auto_wb_variant_text();
    auto lk = lock();
    out.preview_mode = preview_mode;
    out.max_dimension = max_dimension;
    out.dust_display_mode = dust_display_mode;
    return out;
}

// Callers here hold the lock while asking and use the result after releasing it; the returned
// shared pointer keeps the cache manager alive meanwhile, even if the core is given another one.
std::shared_ptr<CacheManager> ModelCore::enabled_cache() const {
    return cache && cache->enabled() ? cache : nullptr;
}

// Decodes the full-resolution source for `render_preview`. It also notices when a file whose tile
// could not be decoded has changed since and can now be read, and then has the tile made again.
std::optional<ImageBuffer> ModelCore::decode_source(const std::string& path) {
    // Relaxed order is enough, as no other data is published through this counter.
    source_decodes.fetch_add(1, std::memory_order_relaxed);
    bool tile_failed = false;
    {
        auto lk = lock();
        tile_failed = undecodable_sources.count(path) != 0;
    }
    // Only for a file whose tile failed; taken before the decode, like the tile's own, so a file
    // changed meanwhile is looked at again.
    const std::optional<FileStamp> stamp = tile_failed ? file_stamp(path) : std::nullopt;
    auto decoded = load_image_with_fallback(path);
    if (decoded && !decoded->empty() && stamp) {
        // A tile that failed on an earlier state of this file (a capture still being written when
        // it was taken in, or a file replaced since) is made again: nothing else asks for it, since
        // the filmstrip only looks a tile up again when told it is ready.
        bool retry = false;
        {
            auto lk = lock();
            const auto failed = undecodable_sources.find(path);
            // Looked up again because the lock was free during the decode. An equal stamp means
            // the file is still the one the tile loader failed on, so the mark stays although this
            // decode worked; another tile attempt would read the same bytes.
            if (failed != undecodable_sources.end() && failed->second != *stamp) {
                undecodable_sources.erase(failed);
                retry = true;
            }
        }
        // Announced after the lock is released, so a listener that looks the tile up at once does
        // not do so under it. With the mark gone, `get_thumbnail` can queue the job.
        if (retry) notifier.thumbnail_done(path);
    }
    return decoded;
}

// Returns true only to the call that actually clears the flag. An unknown path, an image not
// marked missing and a file still absent all give false.
bool ModelCore::clear_missing_if_back(const std::string& path) {
    {
        auto lk = lock();
        const auto live = images.get(path);
        if (!live || !live->file_missing) return false;
    }
    if (!file_exists(path)) return false;
    auto lk = lock();
    // The disk was examined without the lock, so the image may have been removed, replaced or
    // already cleared in between; the first lookup can no longer be relied on.
    const auto live = images.get(path);
    if (!live || !live->file_missing) return false;
    live->file_missing = false;
    return true;
}

// The counterpart of `clear_missing_if_back`. It returns true and logs only when the flag goes
// from clear to set, so repeated checks of the same absent file stay silent.
bool ModelCore::mark_missing_if_gone(const std::string& path) {
    if (file_exists(path)) return false;
    auto lk = lock();
    const auto live = images.get(path);
    if (!live || live->file_missing) return false;
    live->file_missing = true;
    image_model_log().warning("Source file not found, marking as missing: {}", path);
    return true;
}

// Width and height are set as a pair: if either is unknown both are written, and a complete pair
// is never overwritten. For a state registered in `images` the caller must hold the lock; a
// private snapshot needs none.
void ModelCore::record_original_size(ImageState& state, cv::Size size) {
    if (state.original_width && state.original_height) return;
    state.original_width = size.width;
    state.original_height = size.height;
}

// Returns true when the size is known afterwards. False covers an unknown path, a header that
// cannot be read and a state that was replaced during the read.
bool ModelCore::fill_original_size_from_header(const std::string& path) {
    std::shared_ptr<ImageState> live;
    {
        auto lk = lock();
        live = images.get(path);
        if (!live) return false;
        if (live->original_width && live->original_height) return true;
    }
    // The header is read into a throwaway state, so the file access needs no lock and the live
    // state is not touched until it is known to be still in place.
    ImageState probe(path);
    if (!ImageModel::_populate_original_dimensions_from_header(probe)) return false;
    auto lk = lock();
    // Compares the objects, not just the path: an undo can put another state under the same path,
    // and the size must not be written to the one it displaced.
    if (images.get(path) != live) return false;
    record_original_size(*live, cv::Size(*probe.original_width, *probe.original_height));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Working previews

void ModelCore::touch_working_cache(const std::string& path) {
    // Removing before appending keeps each path in the list once, oldest at the front: touching a
    // in [a, b, c] gives [b, c, a]. The caller holds the lock.
    lru.erase(std::remove(lru.begin(), lru.end(), path), lru.end());
    lru.push_back(path);
}

std::size_t ModelCore::working_cache_bytes() const {
    // Arrays may be shared between caches (a render that changes nothing hands back its input):
    // each is counted once.
    std::set<const uchar*> seen;
    std::size_t total = 0;
    const auto add = [&](const ImageBuffer& m) {
        // `datastart` to `dataend` spans the whole allocation even when the matrix is a view of
        // part of it, and that is what the cache keeps alive. Using `datastart` as the key also
        // makes two views of one allocation count once.
        if (!m.empty() && seen.insert(m.datastart).second) total += static_cast<std::size_t>(m.dataend - m.datastart);
    };
    for (const auto& path : lru) {
        const auto state = images.get(path);
        // A path can outlive its image in the list, so an entry without a state simply adds
        // nothing.
        if (!state) continue;
        const PipelineCache& cache = state->pipeline_cache;
        for (const ImageBuffer* m : std::initializer_list<const ImageBuffer*>{
                 &state->working_image_cache, &state->before_after_image_cache,
                                     &state->dust_removed_cache, &cache.stage_downsampled, &cache.stage_pre_wb,
                                     &cache.stage_final, &cache.preview_source, &cache.preview_post_wb}) {
            add(*m);
        }
    }
    return total;
}

void ModelCore::evict_working_caches_if_needed() {
    // By count, and by bytes while more than the newest image holds any.
    while (lru.size() > static_cast<std::size_t>(ImageModel::MAX_WORKING_CACHE_COUNT) ||
           (lru.size() > 1 && working_cache_bytes() > working_cache_byte_limit)) {
        const std::string oldest = lru.front();
        // Taken off the list before the state is looked up, so each pass shortens the list and the
        // loop ends even when images have already been removed.
        lru.erase(lru.begin());
        const auto state = images.get(oldest);
        if (!state) continue;
        state->working_image_cache = ImageBuffer();
        state->before_after_image_cache = ImageBuffer();
        state->dust_removed_cache = ImageBuffer();
        state->dust_removed_cache_dimension.reset();
        state->pipeline_cache.clear_all();
        image_model_log().debug("LRU evicted working caches for: {}", file_name(oldest));
    }
}

// Called with the lock held, after the caller has checked that the preview still fits the state.
// SCAN keeps nothing, and only a WORK or FINAL preview sets the preview size and makes the image
// the newest in the eviction list.
void ModelCore::store_preview(const std::string& path, ImageState& state, PreviewMode mode,
                              const ImageBuffer& preview) {
    switch (mode) {
        case PreviewMode::SCAN:
            return;
        case PreviewMode::BEFORE_AFTER:
            state.before_after_image_cache = preview;
            return;
        case PreviewMode::WORK:
        case PreviewMode::FINAL:
            state.working_image_cache = preview;
            state.preview_width = preview.cols;
            state.preview_height = preview.rows;
            // Touching comes before evicting, so that the image just stored is the last candidate
            // to lose its caches.
            touch_working_cache(path);
            evict_working_caches_if_needed();
            return;
    }
}

ProgressCallback ModelCore::relay_progress_callback() const {
    // A render runs on the core, so the core (and its notifier) outlives the callback.
    const ModelNotifier* target = &notifier;
    return [target](const std::string& stage, int percent) { target->progress(stage, percent); };
}

// Tells whether a render depends on values that should be measured on the full-resolution source.
// A negative needs them whether or not `auto_levels_enabled` is set, while a black-and-white
// picture needs no grey point.
bool memo_needed(const ImageState& state) {
    const bool need_levels = state.auto_levels_enabled || state.negative_enabled;
    const bool need_grey = state.wb_method == WhiteBalanceMethod::SHADES_OF_GRAY && !state.bw_enabled;
    const bool need_base = state.negative_enabled && state.film_base_rgb.has_value();
    return need_levels || need_grey || need_base;
}

// Measures level bounds, film base and grey point on the full-resolution picture, so that previews
// and tiles can apply the same values at their smaller sizes. The render up to the stage before
// white balance fills the memo through `options.resolved`, and the grey point is then detected on
// its output. Null means that nothing had to be measured or that measuring failed; the caller
// renders without a memo in both cases.
std::shared_ptr<const ResolvedParams> ModelCore::resolve_render_params(const std::string& path,
                                                                       const ImageState& snapshot,
                                                                       const ImageBuffer& full_source) const {
    const bool need_grey = snapshot.wb_method == WhiteBalanceMethod::SHADES_OF_GRAY && !snapshot.bw_enabled;
    if (!memo_needed(snapshot)) return nullptr;
    try {
        auto memo = std::make_shared<ResolvedParams>();
        RenderOptions options;
        // Fixed whatever mode is being shown, so the mode of the first render does not influence
        // the values that later renders reuse.
        options.preview_mode = PreviewMode::WORK;
        // Dust removal is the caller's business: `render_preview` passes an already cleaned
        // picture when it cleaned one at full size.
        options.skip_dust_removal = true;
        options.resolved = memo.get();
        std::optional<cv::Rect> region;
        if (snapshot.crop_rect.is_present()) region = snapshot.crop_rect.rect();
        // Of the full-resolution picture before white balance, only the part the grey-point
        // detector examines is needed (the level bounds and film base are measured inside the
        // render over the whole picture): the render works the steps after geometry over that part
        // only. The learned model and the face refinement look at the whole picture.
        const auto [width, height] = snapshot.transformation.get_transformed_dimensions(full_source.cols, full_source.rows);
        const bool whole_picture = feature_flags::awb_learned() || feature_flags::face_aware_wb();
        std::optional<cv::Rect> detected;
        // The window is in coordinates after rotation and the other geometry steps, which is why
        // it is worked out from the transformed width and height and not from those of the source.
        if (!whole_picture) {
            detected = need_grey ? region_or_inner_two_thirds(region, width, height)
                                 : processor->levels_region(snapshot, height, width);
            options.window = detected;
        }
        const ImageBuffer pre_wb = processor->render(full_source, snapshot, std::nullopt, PipelineStage::PRE_WB, options);
        if (need_grey) {
            // On the window the detector examines all of it: the same pixels as the region of the
            // whole picture.
            if (detected) region = cv::Rect(0, 0, pre_wb.cols, pre_wb.rows);
            // If no grey point is found the field stays unset, and the memo is still returned for
            // its other values.
            if (auto grey = processor->detect_shades_of_gray_grey_point(pre_wb, region)) memo->grey_point_rgb = *grey;
        }
        return memo;
    } catch (const std::exception& e) {
        image_model_log().warning("Failed to resolve render parameters for {}: {}", path, e.what());
        // The state then keeps no memo, so a later preview that decodes the source tries again.
        return nullptr;
    }
}

// Makes the preview for the current mode from the cheapest starting point available: the cached
// stage after white balance, the cached dust-free or plain source at working size, or a fresh
// decode. Whatever it keeps is stored only after checking what changed during the render, but the
// result goes to the caller regardless. An unknown path, an unreadable file, a failed decode or an
// exception gives nullopt.
std::optional<ImageBuffer> ModelCore::render_preview(const std::string& path, PreviewPurpose purpose,
                                                     const ProgressCallback& progress) {
    const SignatureContext ctx = context();
    const PreviewMode mode = ctx.preview_mode;
    // The working modes restart an edit after white balance from the cached stage before it.
    const bool staged = mode == PreviewMode::WORK || mode == PreviewMode::FINAL;
    std::shared_ptr<ImageState> live;
    ImageState snap;
    std::shared_ptr<const ResolvedParams> memo;
    ImageBuffer dust_cache;
    std::optional<int> dust_dimension;
    ImageBuffer source_cache;
    ImageBuffer post_wb_cache;
    std::string post_wb_key;
    {
        // All inputs are taken under one lock, so the settings, memo and cached stages used below
        // belong to the same moment.
        auto lk = lock();
        live = images.get(path);
        if (!live) return std::nullopt;
        snap = live->clone(false);
        memo = live->pipeline_cache.resolved;
        dust_cache = live->dust_removed_cache;
        dust_dimension = live->dust_removed_cache_dimension;
        const PipelineCache& cache = live->pipeline_cache;
        // SCAN mode keeps nothing in memory.
        if (cache.preview_source_dimension == ctx.max_dimension && mode != PreviewMode::SCAN) {
            source_cache = cache.preview_source;
        }
        if (staged) {
            post_wb_cache = cache.preview_post_wb;
            post_wb_key = cache.preview_post_wb_key;
        }
    }

    try {
        // Checked ahead of the cached stages, so a file that is gone or unreadable gives no
        // preview even where memory could still supply one.
        if (!source_file_readable(path)) return std::nullopt;
        // BEFORE_AFTER never shows dust removal, nor does the display mode "none". In SCAN mode a
        // preload applies it but a view does not.
        const bool dust_preview = snap.dust_removal_enabled && mode != PreviewMode::BEFORE_AFTER &&
                                  (purpose == PreviewPurpose::PRELOAD || mode != PreviewMode::SCAN) &&
                                  ctx.dust_display_mode != "none";
        const bool uses_memo = purpose == PreviewPurpose::PRELOAD || mode != PreviewMode::SCAN;
        const std::string signature = render_signature_for(snap, ctx);
        RenderOptions options;
        options.preview_mode = mode;
        // Dust is removed below, before the render, so that the cleaned source can be cached; the
        // render must not do it a second time.
        options.skip_dust_removal = true;

        ImageBuffer result;
        ImageBuffer new_post_wb;
        std::string new_post_wb_key;
        ImageBuffer new_source;
        ImageBuffer new_dust;
        std::optional<cv::Size> decoded_size;
        std::shared_ptr<const ResolvedParams> render_memo;
        bool resolved_now = false;
        // The cached stage before exposure serves when it was made for this state (but for its
        // late settings), this crop and this memo.
        const auto key_for = [&](const CropRect& crop, const std::shared_ptr<const ResolvedParams>& used) {
            // The crop and the memo are spelled out because the staged signature does not show
            // which measured values were applied. `snap` is captured by reference, so a key built
            // after a decode already reflects the original size recorded in it.
            return staged_signature_for(snap, ctx) + "|crop=" + signature_value(crop) + "|memo=" + memo_text(used.get());
        };
        const CropRect known_crop = scale_crop_to_preview(snap, ctx.max_dimension);
        // The short way for an exposure or saturation edit: no decode and no white balance, only
        // the steps from EXPOSURE_SAT on.
        if (staged && uses_memo && !post_wb_cache.empty() && post_wb_key == key_for(known_crop, memo)) {
            std::optional<ResolvedParams> working_memo;
            // The render may write to the memo it is given, while this one is shared and const, so
            // it gets a copy. The copy is declared outside the call because `options.resolved`
            // points into it.
            if (memo) working_memo = *memo;
            options.crop_rect_override = known_crop;
            options.resolved = working_memo ? &*working_memo : nullptr;
            result = processor->render(post_wb_cache, snap, PipelineStage::EXPOSURE_SAT, std::nullopt, options);
        } else {
            std::optional<ImageBuffer> full;
            ImageBuffer preview;
            bool dust_failed = false;
            if (dust_preview && !dust_cache.empty() && dust_dimension == ctx.max_dimension) {
                preview = dust_cache;
                // The pixels to render are ready, but the grey point has to be measured at full
                // resolution, so the source is decoded for the memo alone. A failed decode is not
                // fatal here: `full` stays empty and the render goes on without a memo.
                if (snap.wb_method == WhiteBalanceMethod::SHADES_OF_GRAY && !memo) {
                    full = decode_source(path);
                    if (full) decoded_size = full->size();
                }
            } else if (!dust_preview && !source_cache.empty() && !(uses_memo && !memo && memo_needed(snap))) {
                // The source at the working size is all this render needs: no decode.
                preview = source_cache;
            } else {
                // Reached when no cached source fits, and also when one does but a needed memo is
                // still missing. Here a failed decode ends the render.
                full = decode_source(path);
                if (!full) return std::nullopt;
                decoded_size = full->size();
                if (dust_preview) {
                    try {
                        // The fast way shrinks first and cleans only the small picture. Otherwise
                        // the full picture is cleaned and then shrunk, and it replaces `full`, so
                        // the memo is measured without the dust. A preload takes the second way
                        // even when the display mode is "fast".
                        if (purpose == PreviewPurpose::VIEW && ctx.dust_display_mode == "fast") {
                            const DustRemover remover(
                                ImageProcessor::dust_removal_params(ImageProcessor::DUST_THRESHOLD_FAST));
                            preview = remover.process(resize_image(*full, ctx.max_dimension), progress);
                        } else {
                            const DustRemover remover(ImageProcessor::dust_removal_params(ImageProcessor::DUST_THRESHOLD));
                            ImageBuffer cleaned = remover.process(*full, progress);
                            preview = resize_image(cleaned, ctx.max_dimension);
                            full = std::move(cleaned);
                        }
                        // An array of its own for the cache, so the kept picture does not hold on
                        // to the full-size one that the resize may have handed back.
                        new_dust = preview.clone();
                    } catch (const std::exception& e) {
                        if (purpose == PreviewPurpose::VIEW) {
                            image_model_log().warning("Failed to apply dust removal: {}", e.what());
                        } else {
                            image_model_log().error("Failed to apply dust removal during preload for {}: {}", path,
                                                    e.what());
                        }
                        preview = resize_image(*full, ctx.max_dimension);
                        // Leaves `new_post_wb_key` empty further down. The stage is then not
                        // stored under a key that stands for a dust-free picture, and the next
                        // edit starts again from the source.
                        dust_failed = true;
                    }
                } else {
                    preview = source_cache.empty() ? resize_image(*full, ctx.max_dimension) : source_cache;
                    // A resize may hand back the decode itself: keep an array of the preview's size only.
                    if (source_cache.empty() && mode != PreviewMode::SCAN) {
                        new_source = preview.data == full->data ? preview.clone() : preview;
                    }
                }
            }
            // Recorded before the crop is scaled again below: `known_crop` was worked out when the
            // snapshot may not have held the original size yet.
            if (decoded_size) record_original_size(snap, *decoded_size);

            const CropRect crop = scale_crop_to_preview(snap, ctx.max_dimension);
            if (uses_memo) {
                render_memo = memo;
                // Without a decode there is nothing to measure on, so an existing memo is used or
                // none. `resolved_now` marks a freshly measured one, the only kind that is
                // published to the live state.
                if (!render_memo && full) {
                    render_memo = resolve_render_params(path, snap, *full);
                    resolved_now = render_memo != nullptr;
                }
            }
            // Gives up the full-resolution picture before the renders start, so that it does not
            // add to their memory use unless the preview shares its array.
            full.reset();
            std::optional<ResolvedParams> working_memo;
            if (render_memo) working_memo = *render_memo;
            options.crop_rect_override = crop;
            options.resolved = working_memo ? &*working_memo : nullptr;
            if (staged) {
                // Rendered in two parts, which is the same as one: up to white balance (kept), then
                // exposure, saturation and the tone curve.
                new_post_wb = processor->render(preview, snap, std::nullopt, PipelineStage::WHITE_BALANCE, options);
                result = processor->render(new_post_wb, snap, PipelineStage::EXPOSURE_SAT, std::nullopt, options);
                if (!dust_failed && uses_memo) new_post_wb_key = key_for(crop, render_memo);
            } else {
                result = processor->render(preview, snap, std::nullopt, std::nullopt, options);
            }
        }

        // Only noted while the lock is held and carried out after it is released, since
        // `get_thumbnail` takes the lock itself.
        std::optional<QSize> tile_request;
        {
            auto lk = lock();
            // If an undo or a removal took this state out of place during the render, nothing is
            // stored in memory, neither pictures nor memo.
            if (images.get(path) == live) {
                if (decoded_size) record_original_size(*live, *decoded_size);
                // The dust-removed source depends only on the switch, the limit and the display
                // mode, so it is kept even when another setting changed during the render; the
                // plain source at the working size only on the limit.
                if (!new_dust.empty() && live->dust_removal_enabled && max_dimension == ctx.max_dimension &&
                    dust_display_mode == ctx.dust_display_mode) {
                    live->dust_removed_cache = new_dust;
                    live->dust_removed_cache_dimension = ctx.max_dimension;
                }
                PipelineCache& cache = live->pipeline_cache;
                if (!new_source.empty() && max_dimension == ctx.max_dimension) {
                    cache.preview_source = new_source;
                    cache.preview_source_dimension = ctx.max_dimension;
                }
                // Rebuilds the signature from the settings as they are now. If the exposure was
                // moved during the render the texts differ, so preview, memo and stage are
                // discarded, while the cleaned and plain sources above have already been kept.
                SignatureContext now = ctx;
                now.preview_mode = preview_mode;
                now.max_dimension = max_dimension;
                now.dust_display_mode = dust_display_mode;
                if (render_signature_for(*live, now) == signature) {
                    // The first memo to arrive stays; a concurrent render may have published one
                    // already, and replacing it would change the look of pictures made with it.
                    if (resolved_now && !cache.resolved) {
                        cache.resolved = render_memo;
                        if (!live->display_thumbnail_signature.empty()) {
                            // An empty signature matches no lookup, so the tile made before this
                            // memo counts as outdated and the call after the lock queues a new
                            // job. The old picture stays available meanwhile.
                            live->display_thumbnail_signature.clear();
                            if (config) tile_request = QSize(config->thumbnail_size.width, config->thumbnail_size.height);
                        }
                    }
                    // Compares the pointers: the stage is kept only if the state holds the very
                    // memo it was rendered with, or if both have none. Otherwise its key would not
                    // fit the memo of the next render.
                    if (!new_post_wb_key.empty() && cache.resolved == render_memo) {
                        cache.preview_post_wb = new_post_wb;
                        cache.preview_post_wb_key = new_post_wb_key;
                    }
                    store_preview(path, *live, mode, result);
                }
            }
        }
        // Called for queueing the job; the returned picture is not needed.
        if (tile_request) get_thumbnail(path, *tile_request);
        if (purpose == PreviewPurpose::VIEW && mode != PreviewMode::SCAN) {
            std::shared_ptr<CacheManager> disk;
            {
                auto lk = lock();
                disk = enabled_cache();
            }
            if (disk) {
                const auto operation = mode == PreviewMode::BEFORE_AFTER ? CacheManager::OPERATION_BEFORE_AFTER
                                                                         : CacheManager::OPERATION_WORKING;
                // Keyed by the signature taken at the start, so the entry belongs to the settings
                // that were rendered even if they have changed since. `preview_from_disk` builds
                // its key in the same way, and a change there must be matched here.
                disk->set(CacheManager::generate_cache_key(path, md5_hex(signature), operation), result);
            }
        }
        return result;
    } catch (const std::exception& e) {
        // After a failure the cached preview is emptied rather than left standing for settings it
        // does not show. A view clears only the picture of its own mode, a preload clears both,
        // and a state that has been replaced is left alone.
        auto lk = lock();
        const bool same = images.get(path) == live;
        if (purpose == PreviewPurpose::VIEW) {
            image_model_log().error("Error loading/processing working image for {}: {}", path, e.what());
            if (same) {
                if (mode == PreviewMode::BEFORE_AFTER) live->before_after_image_cache = ImageBuffer();
                else if (mode != PreviewMode::SCAN) live->working_image_cache = ImageBuffer();
            }
        } else {
            image_model_log().error("Error preloading working image for {}: {}", path, e.what());
            if (same) {
                live->working_image_cache = ImageBuffer();
                live->before_after_image_cache = ImageBuffer();
            }
        }
        return std::nullopt;
    }
}

// Gives nullopt in SCAN mode, for an unknown path, with the disk cache disabled and on a miss, and
// the caller then renders.
std::optional<ImageBuffer> ModelCore::preview_from_disk(const std::string& path, const SignatureContext& context) {
    const PreviewMode mode = context.preview_mode;
    if (mode == PreviewMode::SCAN) return std::nullopt;
    std::shared_ptr<ImageState> live;
    std::shared_ptr<CacheManager> disk;
    std::string signature;
    {
        auto lk = lock();
        live = images.get(path);
        if (!live) return std::nullopt;
        disk = enabled_cache();
        if (!disk) return std::nullopt;
        signature = render_signature_for(*live, context);
    }
    // WORK and FINAL share one operation; their entries still differ because the preview mode is
    // part of the signature.
    const auto operation =
        mode == PreviewMode::BEFORE_AFTER ? CacheManager::OPERATION_BEFORE_AFTER : CacheManager::OPERATION_WORKING;
    auto hit = disk->get_image(CacheManager::generate_cache_key(path, md5_hex(signature), operation));
    if (!hit) return std::nullopt;
    auto lk = lock();
    // The disk was read without the lock, so the settings may have moved on. The picture still
    // goes to the caller, but it enters the memory cache only if it matches the state as it is
    // now.
    if (images.get(path) == live && render_signature_for(*live, context) == signature) store_preview(path, *live, mode, *hit);
    return ImageBuffer(*hit);
}

std::optional<ImageBuffer> ModelCore::preload_render(const std::string& path, bool for_view) {
    std::function<void(const std::string&)> hook;
    {
        auto lk = lock();
        hook = preload_render_hook;
    }
    // Copied under the lock and called without it, so a hook may block or call into the core.
    if (hook) hook(path);
    // The size is settled first because signatures depend on it. A header that cannot be read is
    // no reason to stop, since a decode may still supply the size; only an image that is no longer
    // registered ends the preload.
    if (!fill_original_size_from_header(path)) {
        auto lk = lock();
        if (!images.contains(path)) return std::nullopt;
    }
    {
        auto lk = lock();
        const auto live = images.get(path);
        if (!live) return std::nullopt;
        // Checked after the hook and the header read, so a preview stored by another thread in the
        // meantime is used instead of rendering again.
        if (!live->working_image_cache.empty()) return live->working_image_cache;
    }
    if (for_view) {
        // Only a preload made for viewing consults the disk; one made ahead of time renders
        // straight away and, having the PRELOAD purpose, writes nothing to disk either.
        if (auto cached = preview_from_disk(path, context())) return cached;
        return render_preview(path, PreviewPurpose::VIEW, relay_progress_callback());
    }
    return render_preview(path, PreviewPurpose::PRELOAD, relay_progress_callback());
}

// ---------------------------------------------------------------------------------------------
// Tiles

QImage ModelCore::get_thumbnail(const std::string& path, QSize size) {
    // Never renders in the caller's thread. A tile that is not current is queued, and the caller
    // gets what is there now, perhaps an outdated picture or a null one, and is told through
    // `notifier` when to look again. The context comes first because `context` takes the lock
    // itself.
    const SignatureContext ctx = context();
    auto lk = lock();
    auto state = images.get(path);
    if (!state) return {};
    std::string signature = thumbnail_signature_for(*state, ctx, size);
    if (!state->display_thumbnail_cache.isNull() && state->display_thumbnail_signature == signature) {
        return state->display_thumbnail_cache;
    }
    if (state->file_missing) {
        // The lock is released for the disk access, so the state and the signature built from it
        // have to be fetched again afterwards. While the file is absent the caller gets a null
        // image and no job is queued.
        lk.unlock();
        const bool back = file_exists(path);
        lk.lock();
        if (!back) return {};
        state = images.get(path);
        if (!state) return {};
        state->file_missing = false;
        signature = thumbnail_signature_for(*state, ctx, size);
    }
    if (undecodable_sources.count(path)) {
        lk.unlock();
        const std::optional<FileStamp> stamp = file_stamp(path);
        lk.lock();
        state = images.get(path);
        if (!state) return {};
        // Another thread may have removed the mark while the lock was free, hence the second
        // lookup. The signature is also rebuilt because the state may have been replaced.
        const auto failed = undecodable_sources.find(path);
        if (failed != undecodable_sources.end()) {
            if (stamp && *stamp == failed->second) return {};  // still the file that failed
            undecodable_sources.erase(failed);                 // changed or gone: try again
        }
        signature = thumbnail_signature_for(*state, ctx, size);
    }
    const auto failures = thumbnail_failures.find(path);
    // Failures count only against the signature they happened with, so changing a setting that
    // affects the tile gives it a fresh set of attempts.
    const bool given_up = failures != thumbnail_failures.end() && failures->second.signature == signature &&
                          failures->second.count >= ImageModel::MAX_THUMBNAIL_ATTEMPTS;
    if (!given_up && !pending_thumbnails.count(path)) {
        // Each path has at most one pending job, and the token tells that job from earlier ones.
        // If the pending entries are cleared and the path is requested again, the older job finds
        // a token that is not its own and drops its result.
        const std::uint64_t token = next_job_token++;
        pending_thumbnails[path] = token;
        thumbnail_queue.push_back(ThumbnailJob{path, size, token});
        queue_cv.notify_one();
    }
    return state->display_thumbnail_cache;
}

bool ModelCore::thumbnail_failed(const std::string& path) const {
    auto lk = lock();
    // A tile still pending does not count as failed, even if earlier attempts did.
    if (!images.contains(path) || pending_thumbnails.count(path)) return false;
    if (undecodable_sources.count(path)) return true;
    const auto failures = thumbnail_failures.find(path);
    return failures != thumbnail_failures.end() && failures->second.count >= ImageModel::MAX_THUMBNAIL_ATTEMPTS;
}

void ModelCore::drop_waiting_thumbnail_jobs() {
    // The caller must hold the lock. Jobs without a path are stop markers and stay in the queue,
    // or a worker waiting for one would not end.
    std::erase_if(thumbnail_queue, [](const ThumbnailJob& job) { return job.path.has_value(); });
}

// A job without a path tells one worker to return, so each worker needs a marker of its own.
// Without `drop_waiting` the marker waits behind the jobs already queued, which are finished
// first.
void ModelCore::queue_stop_marker(bool drop_waiting) {
    auto lk = lock();
    if (drop_waiting) drop_waiting_thumbnail_jobs();
    thumbnail_queue.push_back(ThumbnailJob{});
    queue_cv.notify_one();
}

// Releases the pending entry only if it still belongs to this job, and tells whether it did. The
// caller holds the lock and passes a job that has a path.
bool ModelCore::finish_pending(const ThumbnailJob& job) {
    const auto it = pending_thumbnails.find(*job.path);
    if (it == pending_thumbnails.end() || it->second != job.token) return false;
    pending_thumbnails.erase(it);
    return true;
}

void ModelCore::run_thumbnail_worker() {
    while (true) {
        ThumbnailJob job;
        {
            auto lk = lock();
            // The predicate covers wake-ups without a job as well as jobs queued before the wait
            // began. The lock is held again when the job is taken out, then released for the long
            // work.
            queue_cv.wait(lk, [this] { return !thumbnail_queue.empty(); });
            job = std::move(thumbnail_queue.front());
            thumbnail_queue.pop_front();
        }
        if (!job.path) return;
        try {
            process_thumbnail_job(job);
        } catch (const std::exception& e) {
            image_model_log().error("Error in thumbnail worker thread: {}", e.what());
            auto lk = lock();
            // Without this the entry would stay pending after an exception, and `get_thumbnail`
            // would never queue the path again.
            finish_pending(job);
        }
    }
}

// Makes one tile from the disk cache, or else from the small base picture, decoding the source
// only if no base is held. Every way out either releases the job's pending entry, finds that it no
// longer owns it, or puts the job back in the queue.
void ModelCore::process_thumbnail_job(const ThumbnailJob& job) {
    const std::string& path = *job.path;
    const QSize size = job.size;
    {
        auto lk = lock();
        const auto live = images.get(path);
        if (!live) {
            finish_pending(job);
            return;
        }
        // The original size is part of the signature: settle it before taking the signature.
        const bool need_header = live->crop_rect.enabled && !(live->original_width && live->original_height);
        // What is needed was read under the lock; the header itself is read without it. The state
        // is looked up anew below, as it may be replaced in between.
        lk.unlock();
        if (need_header) fill_original_size_from_header(path);
    }

    const SignatureContext ctx = context();
    std::shared_ptr<ImageState> live;
    ImageState snap;
    ImageBuffer base;
    std::string signature;
    std::shared_ptr<CacheManager> disk;
    {
        auto lk = lock();
        live = images.get(path);
        if (!live) {
            finish_pending(job);
            return;
        }
        signature = thumbnail_signature_for(*live, ctx, size);
        snap = live->clone(false);
        // Handed over explicitly so the tile is rendered with the measured values of the full
        // picture. `render_thumbnail` copies the memo before use, so sharing the pointer is
        // enough.
        snap.pipeline_cache.resolved = live->pipeline_cache.resolved;
        base = live->base_thumbnail_cache;
        disk = enabled_cache();
    }
    const std::string key = CacheManager::generate_cache_key(path, md5_hex(signature), CacheManager::OPERATION_THUMBNAIL);

    QImage tile;
    bool from_cache = false;
    bool render_failed = false;
    ImageBuffer new_base;
    if (disk) {
        if (auto bytes = disk->get_bytes(key)) {
            tile = QImage::fromData(*bytes, "PNG");
            // Bytes that do not decode as PNG give a null image, which counts as a miss, and the
            // tile is rendered instead.
            from_cache = !tile.isNull();
            if (from_cache) tile = tile.convertToFormat(QImage::Format_RGB888);
        }
    }
    if (!from_cache) {
        // The base is a decode at up to twice the tile size and independent of the settings, so
        // later edits render their tiles from it without touching the file.
        if (base.empty()) {
            // Taken before the decode, so a file mended meanwhile is never marked as failed.
            const std::optional<FileStamp> stamp = file_stamp(path);
            const auto decoded = load_image_for_thumbnail(path, cv::Size(2 * size.width(), 2 * size.height()));
            if (!decoded || decoded->empty()) {
                const bool missing = !file_exists(path);
                bool announce = false;
                {
                    auto lk = lock();
                    if (missing) {
                        if (images.get(path) == live) live->file_missing = true;
                        image_model_log().warning("Source file not found, marking as missing: {}", path);
                    }
                    // `finish_pending` stands first so that it runs in every case, releasing the
                    // entry for a missing file too. The mark needs a stamp to compare with later;
                    // without one the file stays unmarked and a new lookup may try again.
                    if (finish_pending(job) && !missing && stamp && images.contains(path)) {
                        // Marked once: lookups queue nothing more until the file changes, and the
                        // announcement lets the filmstrip show the failed tile.
                        undecodable_sources[path] = *stamp;
                        image_model_log().warning("Cannot decode {} for its tile; not trying again until it changes",
                                                  path);
                        announce = true;
                    }
                }
                if (announce) notifier.thumbnail_done(path);
                return;
            }
            // Fits the picture into twice the tile size without enlarging it. For a 160 by 120
            // tile, 1600 by 1000 pixels give min(320/1600, 240/1000, 1) = 0.2 and so 320 by 200. A
            // strip of 6400 by 10 gets 0.05, where the height would truncate to 0; the lower limit
            // of 1 keeps the size valid for the resize.
            const double factor = std::min({2.0 * size.width() / decoded->cols, 2.0 * size.height() / decoded->rows, 1.0});
            const cv::Size scaled(std::max(1, static_cast<int>(decoded->cols * factor)),
                                  std::max(1, static_cast<int>(decoded->rows * factor)));
            if (scaled == decoded->size()) {
                new_base = *decoded;
            } else {
                // Area interpolation averages the source pixels under each target pixel, which
                // avoids moiré when shrinking.
                cv::resize(*decoded, new_base, scaled, 0, 0, cv::INTER_AREA);
            }
            base = new_base;
        }
        try {
            std::function<void(const std::string&)> hook;
            {
                auto lk = lock();
                hook = thumbnail_render_hook;
            }
            // Inside the try block, so a hook that throws counts as a failed render.
            if (hook) hook(path);
            tile = cv_to_qimage(render_thumbnail(snap, base, size));
            render_failed = tile.isNull();
        } catch (const std::exception& e) {
            image_model_log().warning("Failed to render thumbnail for {}: {}", path, e.what());
            tile = QImage();
            render_failed = true;
        }
        // Only a good tile goes to disk; a failed one would otherwise be found there by the next
        // attempt.
        if (!render_failed && disk) {
            QByteArray png;
            QBuffer buffer(&png);
            if (buffer.open(QIODevice::WriteOnly) && tile.save(&buffer, "PNG")) disk->set(key, png);
        }
    }

    {
        auto lk = lock();
        const auto pending = pending_thumbnails.find(path);
        if (pending == pending_thumbnails.end() || pending->second != job.token) return;  // workspace cleared
        const auto now = images.get(path);
        if (!now) {
            pending_thumbnails.erase(pending);
            return;
        }
        // Kept even when another state has taken the place of the rendered one: the base depends
        // on the file and the tile size, not on the settings.
        if (!new_base.empty() && now->base_thumbnail_cache.empty()) now->base_thumbnail_cache = new_base;
        if (now != live) {
            // Undo or redo put another state in place: render again for it, announcing nothing.
            thumbnail_queue.push_back(job);
            queue_cv.notify_one();
            return;
        }
        live->display_thumbnail_cache = tile;
        // The signature is the one taken before the render. If a setting changed since, the next
        // lookup sees a difference and queues again; a null tile gets an empty signature so that
        // it never counts as current.
        live->display_thumbnail_signature = tile.isNull() ? std::string() : signature;
        if (render_failed) {
            auto& failures = thumbnail_failures[path];
            // A different signature starts again from zero. The test for equality below logs once,
            // when the limit is reached; from then on `get_thumbnail` queues nothing more for this
            // signature.
            if (failures.signature != signature) failures = ThumbnailFailures{signature, 0};
            if (++failures.count == ImageModel::MAX_THUMBNAIL_ATTEMPTS) {
                image_model_log().warning("Thumbnail of {} failed {} times; showing the placeholder", path, failures.count);
            }
        } else {
            thumbnail_failures.erase(path);
        }
        pending_thumbnails.erase(pending);
    }
    // Announced after a failed render as well: the lookup that follows queues the next attempt
    // until the limit is reached.
    notifier.thumbnail_done(path);
}

ImageBuffer ModelCore::render_thumbnail(const ImageState& state, const ImageBuffer& base_thumbnail, QSize size) const {
    // A copy of the memo, so a tile render never writes the memo of a live state.
    ResolvedParams memo = state.pipeline_cache.resolved ? *state.pipeline_cache.resolved : ResolvedParams{};
    RenderOptions options;
    options.skip_dust_removal = true;
    options.resolved = &memo;
    ImageBuffer rendered = processor->render(base_thumbnail, state, std::nullopt, std::nullopt, options);
    // The crop is cut out after the render, in coordinates of the rendered picture, and the result
    // is fitted to the tile last, so a cropped image fills the tile with its visible part. Without
    // a crop the whole picture is fitted.
    if (const auto crop = crop_on_working_image(state, rendered.size())) {
        rendered = ImageProcessor::apply_crop(rendered, CropRect{crop->x, crop->y, crop->width, crop->height, true});
    }
    return fit_to_thumbnail(rendered, size);
}

}  // namespace framory
