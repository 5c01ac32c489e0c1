// The working preview with its histogram, single pipeline stages, the detection image of
// auto-crop and deskew, and the render signatures that key the caches.
#include "core/logging_config.h"
#include "models/image_model.h"
#include "models/image_model_core.h"
#include "models/image_processor.h"
#include "services/cache_manager.h"
#include "utils/image_utils.h"
#include "utils/regions.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <opencv2/core.hpp>

#include <exception>

namespace framory {

std::string ImageModel::render_signature(const ImageState& state) const {
    const SignatureContext context = core_->context();
    auto lk = core_->lock();
    return render_signature_for(state, context);
}

std::string ImageModel::thumbnail_signature(const ImageState& state, QSize size) const {
    const SignatureContext context = core_->context();
    auto lk = core_->lock();
    return thumbnail_signature_for(state, context, size);
}

std::string ImageModel::_get_state_hash(const ImageState& state) const { return md5_hex(render_signature(state)); }

std::string ImageModel::_get_thumbnail_state_hash(const ImageState& state, QSize size) const {
    return md5_hex(thumbnail_signature(state, size));
}

ImageBuffer ImageModel::_process_image_core(const ImageBuffer& image, const ImageState& state, bool skip_dust,
                                            const std::optional<CropRect>& crop, ResolvedParams* resolved) const {
    return core_->processor->process_image_core(image, state, global_preview_mode(), skip_dust, crop, resolved);
}

std::function<ImageBuffer(const ImageBuffer&, const ImageState&)> ImageModel::core_render() const {
    return [core = core_](const ImageBuffer& image, const ImageState& state) {
        PreviewMode mode;
        {
            auto lk = core->lock();
            mode = core->preview_mode;
        }
        return core->processor->process_image_core(image, state, mode);
    };
}

ProgressCallback ImageModel::_create_dust_removal_progress_callback() {
    QPointer<ImageModel> self(this);
    return [self](const std::string& stage, int percent) {
        if (!self) return;
        emit self->operation_progress(QString::fromStdString(stage), percent);
        // Keep the window painting and responsive during a long dust removal; callers re-check
        // their image afterwards, since handlers may have changed or removed it.
        if (QThread::currentThread() == self->thread()) QCoreApplication::processEvents();
    };
}

namespace {

// Gives a state the pixel size of a replaced source (none: its header cannot be read, the size
// is found by the next decode) and clears a crop that does not lie wholly inside the new picture,
// or any crop when its size is unknown: coordinates made on another picture would cut an
// arbitrary part of this one. True when a crop was cleared.
bool fit_state_to_new_source(ImageState& state, std::optional<cv::Size> size) {
    state.original_width.reset();
    state.original_height.reset();
    state.preview_width.reset();
    state.preview_height.reset();
    clear_preview_crop_cache(state);
    if (size) {
        state.original_width = size->width;
        state.original_height = size->height;
    }
    const CropRect& crop = state.crop_rect;
    if (crop == CropRect{}) return false;
    if (size) {
        const cv::Size turned = *state.get_transformed_full_res_dimensions();
        const bool inside = crop.width > 0 && crop.height > 0 && crop.x >= 0 && crop.y >= 0 &&
                            crop.x + crop.width <= turned.width && crop.y + crop.height <= turned.height;
        if (inside) return false;
    }
    state.crop_rect = CropRect{};
    return true;
}

}  // namespace

bool ImageModel::reload_if_source_changed(const std::string& path) { return _take_in_replaced_source(path, false); }

bool ImageModel::take_in_anew(const std::string& path) { return _take_in_replaced_source(path, true); }

bool ImageModel::_take_in_replaced_source(const std::string& path, bool as_new_arrival) {
    std::shared_ptr<ImageState> live;
    std::optional<FileStamp> known;
    {
        auto lk = core_->lock();
        live = core_->images.get(path);
        if (!live) return false;
        if (const auto it = core_->source_stamps.find(path); it != core_->source_stamps.end()) known = it->second;
    }
    // A file that is gone or unreadable is left to the missing-file handling.
    const std::optional<FileStamp> stamp = file_stamp(path);
    if (!stamp || (stamp == known && !as_new_arrival)) return false;
    const std::optional<cv::Size> size = read_image_dimensions(path);
    // The settings made on the old picture stay one step back.
    if (as_new_arrival) _save_undo_state(path);

    std::optional<cv::Size> old_size;
    bool crop_cleared = false;
    {
        auto lk = core_->lock();
        if (core_->images.get(path) != live) return false;
        if (live->original_width && live->original_height) {
            old_size = cv::Size(*live->original_width, *live->original_height);
        }
        if (!known && !as_new_arrival) {
            // First look in this run: the state may come from a session saved over another
            // version of the file. Only a different pixel size tells (or nothing to compare).
            if (!old_size || !size || *size == *old_size) {
                core_->source_stamps[path] = *stamp;
                return false;
            }
        }
        std::shared_ptr<ImageState> fresh;
        if (as_new_arrival) {
            fresh = std::make_shared<ImageState>(path);
            fit_state_to_new_source(*fresh, size);
        } else {
            fresh = std::make_shared<ImageState>(live->clone(false));
            fresh->source_bit_depth = 8;  // raised again when a render finds 16-bit samples
            crop_cleared = fit_state_to_new_source(*fresh, size);
        }
        refresh_preview_dimensions(*fresh, core_->max_dimension);
        for (auto* stacks : {&undo_stacks, &redo_stacks}) {
            if (const auto it = stacks->find(path); it != stacks->end()) {
                for (ImageState& snapshot : it->second) fit_state_to_new_source(snapshot, size);
            }
        }
        core_->images.replace(path, fresh);
        std::erase(core_->lru, path);
        core_->undecodable_sources.erase(path);
        core_->thumbnail_failures.erase(path);
        core_->source_stamps[path] = *stamp;
    }
    const auto size_text = [](const std::optional<cv::Size>& s) {
        return s ? std::to_string(s->width) + " x " + std::to_string(s->height) : std::string("unknown");
    };
    image_model_log().info("Source file {} changed on disk ({} before, {} now); taken in again{}", path,
                           size_text(old_size), size_text(size), as_new_arrival ? " as a new arrival" : "");
    if (crop_cleared) {
        image_model_log().warning("The crop of {} does not fit the new picture and was cleared", path);
    }
    // The filmstrip looks a tile up again only when told it is ready.
    core_->notifier.thumbnail_done(path);
    emit source_replaced(QString::fromStdString(path), crop_cleared);
    // Its settings all changed: the tile's marks and the panel follow.
    if (as_new_arrival) emit state_changed(QString::fromStdString(path));
    return true;
}

std::optional<WorkingImage> ImageModel::get_working_image(const std::string& path) {
    if (!is_loaded(path)) return std::nullopt;
    reload_if_source_changed(path);
    // A file marked missing that is back (moved away and returned): its tile is made again, since
    // the filmstrip only looks a tile up when told it is ready, and the view may be served from
    // the disk cache without reading the file at all.
    if (core_->clear_missing_if_back(path)) core_->notifier.thumbnail_done(path);
    core_->fill_original_size_from_header(path);

    const SignatureContext context = core_->context();
    const PreviewMode mode = context.preview_mode;
    ImageBuffer preview;
    std::shared_ptr<ImageState> live;
    {
        auto lk = core_->lock();
        live = core_->images.get(path);
        if (!live) return std::nullopt;
        if (mode == PreviewMode::BEFORE_AFTER) {
            preview = live->before_after_image_cache;
        } else if (mode != PreviewMode::SCAN) {
            preview = live->working_image_cache;
        }
    }
    if (preview.empty()) {
        if (auto hit = core_->preview_from_disk(path, context)) preview = std::move(*hit);
    }
    if (preview.empty()) {
        const std::string rendered_for = render_signature(*live);
        auto rendered = core_->render_preview(path, PreviewPurpose::VIEW, _create_dust_removal_progress_callback());
        if (!rendered) {
            // A file gone since its tile was made (a capture deleted or moved away right after
            // it arrived): marked missing, and the filmstrip told, so view and tile say so.
            if (core_->mark_missing_if_gone(path)) core_->notifier.thumbnail_done(path);
            return std::nullopt;
        }
        preview = std::move(*rendered);
        // Dust removal lets events run between its steps: an edit, undo or mode switch made then
        // leaves this render describing a state that is gone, and the caller would show it over
        // the picture the edit's own refresh showed. The present state's picture is served
        // instead (usually stored by that refresh already); a few rounds at most.
        static thread_local int stale_rounds = 0;
        std::shared_ptr<ImageState> now;
        {
            auto lk = core_->lock();
            now = core_->images.get(path);
        }
        if (now && (now != live || render_signature(*now) != rendered_for) && stale_rounds < 3) {
            ++stale_rounds;
            const auto guard = qScopeGuard([] { --stale_rounds; });
            return get_working_image(path);
        }
    }

    try {
        CropRect crop;
        {
            auto lk = core_->lock();
            const auto now = core_->images.get(path);
            if (!now) return std::nullopt;  // removed while events were processed
            crop = scale_crop_to_preview(*now, core_->max_dimension);
        }
        const bool cropped = crop.is_present();
        WorkingImage out;
        out.image = cv_to_qimage(mode == PreviewMode::FINAL && cropped ? ImageProcessor::apply_crop(preview, crop) : preview);
        if (out.image.isNull()) throw std::runtime_error("the preview is not an 8-bit colour image");
        std::optional<cv::Rect> region;
        if (cropped) region = clamp_region(crop.rect(), preview.cols, preview.rows);
        out.histogram = calculate_histogram(preview, region);
        return out;
    } catch (const std::exception& e) {
        image_model_log().error("Error converting final image or calculating histogram for {}: {}", path, e.what());
        return std::nullopt;
    }
}

std::optional<ImageBuffer> ImageModel::get_image_at_stage(const std::string& path, PipelineStage stage) {
    const SignatureContext context = core_->context();
    std::shared_ptr<ImageState> live;
    ImageState snap;
    std::string signature;
    ImageBuffer start;
    ImageBuffer downsampled;
    ImageBuffer new_downsampled;
    PipelineStage from = PipelineStage::GEOMETRIC;
    bool had_pre_wb = false;
    {
        auto lk = core_->lock();
        live = core_->images.get(path);
        if (!live) {
            image_model_log().error("Pipeline: Filepath '{}' not found", path);
            return std::nullopt;
        }
        const PipelineCache& cache = live->pipeline_cache;
        if (stage == PipelineStage::PRE_WB && !cache.stage_pre_wb.empty()) return cache.stage_pre_wb;
        if (stage == PipelineStage::FINAL && !cache.stage_final.empty()) return cache.stage_final;
        had_pre_wb = !cache.stage_pre_wb.empty();
        if (ordinal(stage) > ordinal(PipelineStage::PRE_WB) && had_pre_wb) {
            start = cache.stage_pre_wb.clone();
            from = PipelineStage::WHITE_BALANCE;
        } else if (!cache.stage_downsampled.empty() && cache.downsample_dimension == context.max_dimension) {
            downsampled = cache.stage_downsampled;
            start = downsampled.clone();
        } else if (!cache.preview_source.empty() && cache.preview_source_dimension == context.max_dimension &&
                   cache.preview_source.depth() == CV_8U &&
                   !(live->dust_removal_enabled && ordinal(stage) > ordinal(PipelineStage::PRE_WB) &&
                     context.dust_display_mode != "none")) {
            // The source at the working size the preview or a detector kept (an 8-bit source,
            // as the stages take it) stands for the decode when no dust removal comes before it.
            downsampled = cache.preview_source;
            new_downsampled = downsampled.clone();
            start = downsampled.clone();
        }
        snap = live->clone(false);
        signature = render_signature_for(*live, context);
    }

    try {
        const ImageProcessor& processor = *core_->processor;
        bool found_16_bit = false;
        if (start.empty()) {
            core_->source_decodes.fetch_add(1, std::memory_order_relaxed);
            auto source = ImageProcessor::load_source_image(path);
            if (!source) return std::nullopt;
            found_16_bit = snap.source_bit_depth == 8 && source->bit_depth == 16;
            ImageBuffer image = source->image;
            if (snap.dust_removal_enabled && ordinal(stage) > ordinal(PipelineStage::PRE_WB) &&
                context.dust_display_mode != "none") {
                image = processor.apply_dust_removal(image, _create_dust_removal_progress_callback());
            }
            downsampled = resize_image(image, context.max_dimension);
            new_downsampled = downsampled.clone();
            start = downsampled.clone();
            from = PipelineStage::GEOMETRIC;
        }
        const ImageBuffer result = processor.process_pipeline_stage(start, snap, from, stage);
        ImageBuffer new_pre_wb;
        if (ordinal(stage) >= ordinal(PipelineStage::PRE_WB) && !had_pre_wb &&
            ordinal(from) <= ordinal(PipelineStage::PRE_WB)) {
            new_pre_wb = stage == PipelineStage::PRE_WB
                             ? result
                             : processor.process_pipeline_stage(downsampled.clone(), snap, PipelineStage::GEOMETRIC,
                                                                PipelineStage::PRE_WB);
        }

        auto lk = core_->lock();
        if (core_->images.get(path) == live) {
            if (found_16_bit) live->source_bit_depth = 16;
            SignatureContext now = context;
            now.preview_mode = core_->preview_mode;
            now.max_dimension = core_->max_dimension;
            now.dust_display_mode = core_->dust_display_mode;
            if (render_signature_for(*live, now) == signature) {
                PipelineCache& cache = live->pipeline_cache;
                if (!new_downsampled.empty()) {
                    cache.stage_downsampled = new_downsampled;
                    cache.downsample_dimension = context.max_dimension;
                }
                if (!new_pre_wb.empty() && cache.stage_pre_wb.empty()) cache.stage_pre_wb = new_pre_wb;
                if (stage == PipelineStage::FINAL) cache.stage_final = result.clone();
                // Stages count against the working-preview bound like previews do, so a batch
                // over a whole roll keeps only the recently used images' stages.
                core_->touch_working_cache(path);
                core_->evict_working_caches_if_needed();
            }
        }
        return result;
    } catch (const std::exception& e) {
        image_model_log().error("Pipeline ERROR for {}: {}", path, e.what());
        return std::nullopt;
    }
}

void ImageModel::invalidate_all_pipeline_caches(PipelineStage stage) {
    auto lk = core_->lock();
    for (const auto& [path, state] : core_->images) state->pipeline_cache.invalidate_from_stage(stage);
}

std::optional<ImageBuffer> ImageModel::_get_image_for_autocrop(const std::string& path) {
    // A source replaced on disk is taken in first: the picture measured here and the state whose
    // sizes place the result in full-resolution pixels must be the same file's.
    reload_if_source_changed(path);
    std::shared_ptr<ImageState> live;
    ImageTransformation transformation;
    bool negative = false;
    int limit = 0;
    ImageBuffer source;
    {
        auto lk = core_->lock();
        live = core_->images.get(path);
        if (!live) return std::nullopt;
        transformation = live->transformation;
        negative = live->negative_enabled;
        limit = core_->max_dimension;
        // The source at the working size that a preview or an earlier detector kept: a preset
        // runs several detectors on each image, and each would otherwise decode it again.
        const PipelineCache& cache = live->pipeline_cache;
        if (cache.preview_source_dimension == limit) source = cache.preview_source;
    }
    try {
        if (!source_file_readable(path)) return std::nullopt;
        std::optional<cv::Size> decoded_size;
        if (source.empty()) {
            const auto decoded = core_->decode_source(path);
            if (!decoded) return std::nullopt;
            decoded_size = decoded->size();
            source = resize_image(*decoded, limit);
            // A resize may hand back the decode itself: keep an array of the working size only.
            if (source.data == decoded->data) source = source.clone();
        }
        ImageBuffer image = transformation.apply(source);
        // The kept source is never handed out: callers may work on what they get.
        if (image.data == source.data) image = image.clone();
        {
            auto lk = core_->lock();
            if (core_->images.get(path) == live) {
                if (decoded_size) {
                    ModelCore::record_original_size(*live, *decoded_size);
                    PipelineCache& cache = live->pipeline_cache;
                    cache.preview_source = source;
                    cache.preview_source_dimension = limit;
                    core_->touch_working_cache(path);
                    core_->evict_working_caches_if_needed();
                }
                live->preview_width = image.cols;
                live->preview_height = image.rows;
            }
        }
        if (negative) {
            ImageBuffer inverted;
            cv::subtract(cv::Scalar::all(255), image, inverted);
            return inverted;
        }
        return image;
    } catch (const std::exception& e) {
        image_model_log().error("Error preparing image for autocrop {}: {}", path, e.what());
        return std::nullopt;
    }
}

}  // namespace framory
