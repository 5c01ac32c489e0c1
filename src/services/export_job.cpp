/*
 * Carries one export job from source file to written image, and turns whatever happens on the way
 * into a result signal. A pool thread enters at run(), which checks the abort flag and hands over
 * to export_image(); that loads the source, renders it, passes the pixels through _finalize() and
 * has the manager save them. With dual_dust the same loaded source is rendered a second time.
 * Failures come back either as a direct _done(false, ...) or as an exception that run() catches.
 */
#include "services/export_job.h"

#include "core/logging_config.h"
#include "core/thread_handover.h"
#include "models/image_processor.h"
#include "services/export_manager.h"
#include "utils/image_utils.h"

#include <filesystem>
#include <utility>

namespace framory {
namespace {

Logger& log() { return get_logger("services.export_job"); }

QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ExportJob::ExportJob(const ExportManager& manager_, const ImageProcessor& processor_, int idx_, ImageState state_,
                     std::string source_name_, std::string dest_name_, std::string out_path_, std::string out_dir_,
                     std::string out_ext_, ExportOptions options_, std::optional<int> size_px_, bool dual_dust_,
                     ExportAbortFlag abort_event_, ExportSignaller* signaller_)
    : manager(manager_),
      processor(processor_),
      idx(idx_),
      state(std::move(state_)),
      source_name(std::move(source_name_)),
      dest_name(std::move(dest_name_)),
      out_path(std::move(out_path_)),
      out_dir(std::move(out_dir_)),
      out_ext(std::move(out_ext_)),
      options(std::move(options_)),
      size_px(size_px_),
      dual_dust(dual_dust_),
      abort_event(std::move(abort_event_)),
      signaller(signaller_) {}

// Without a signaller the result is dropped silently, and the job otherwise runs the same.
void ExportJob::_done(bool ok, const std::string& error) {
    if (!signaller) return;
    emit signaller->image_done(idx, ok, qtext(error), qtext(source_name), qtext(dest_name), qtext(out_dir));
}

void ExportJob::run() {
    mark_taken_over(this);
    // The flag is read only here, so a job already past this point finishes its files even when
    // the run is aborted.
    if (abort_event && abort_event->load()) {
        _done(false, std::string(EXPORT_ABORT_MARKER));
        return;
    }
    // An exception leaving a pool thread would end the whole program, so both handlers turn it
    // into a failed result.
    try {
        export_image();
    } catch (const std::exception& e) {
        log().log_exception(LogLevel::ERROR, fmt::format("Error exporting {}", state.filepath), e.what());
        _done(false, e.what());
    } catch (...) {
        log().error("Error exporting {}", state.filepath);
        _done(false, "unknown error");
    }
}

void ExportJob::export_image() {
    // The state hears of 16-bit samples only from some renders; a 16-bit file wants them whatever
    // the state says (an 8-bit source arrives at 8 bits either way).
    const bool sixteen_bit_file = options.format == "TIFF" && options.tiff_bitdepth == 16;
    std::optional<SourceImage> source =
        ImageProcessor::load_source_image(state.filepath, state.source_bit_depth == 16 || sixteen_bit_file);
    if (!source) {
        _done(false, "Failed to load image");
        return;
    }
    ImageBuffer final_image =
        _finalize(processor.process_image_core(source->image, state, PreviewMode::FINAL), state);

    const std::filesystem::path folder = std::filesystem::path(out_path).parent_path();
    // A bare file name has an empty parent and needs no folder. An existing folder is no error, so
    // jobs may share one.
    if (!folder.empty()) std::filesystem::create_directories(folder);

    manager._save_image(final_image, out_path, options, state.filepath);
    if (dual_dust && state.dust_removal_enabled) {
        // Frees the first render before the second is made, so the two full-size results are not
        // held together.
        final_image.release();
        ImageState undusted = state.clone(false);
        undusted.dust_removal_enabled = false;
        const ImageBuffer copy = _finalize(processor.process_image_core(source->image, undusted, PreviewMode::FINAL),
                                           undusted);
        manager._save_image(copy, undusted_path(), options, state.filepath);
    }
    // Reached only after both writes; an exception during the second copy reports failure although
    // the first file is already written.
    _done(true);
}

ImageBuffer ExportJob::_finalize(const ImageBuffer& rendered, const ImageState& job_state) const {
    // Cropping first makes size_px limit the cropped picture: a 4000x3000 crop with size_px 2000
    // gets a longest side of 2000. Sharpening comes last, so it works on the pixels at output
    // size.
    ImageBuffer image = ImageProcessor::apply_crop(rendered, job_state.crop_rect);
    if (size_px) image = resize_image(image, *size_px);
    if (options.sharpen_output) image = apply_output_sharpen(image);
    return image;
}

std::string export_undusted_path(const std::string& out_path, const std::string& out_ext) {
    const std::filesystem::path path(out_path);
    // No dot is added, so out_ext must bring its own: "out/a.jpg" with ".jpg" gives
    // "out/a_undusted.jpg".
    return (path.parent_path() / (path.stem().string() + "_undusted" + out_ext)).string();
}

std::string ExportJob::undusted_path() const { return export_undusted_path(out_path, out_ext); }

}  // namespace framory
