// ExportManager runs the image export from the main window's Export command to the closing of
// the summary, and holds the export's file writers.
//
// The flow (export_images_dialog) runs on the user-interface thread: it chooses and orders the
// images, shows the options dialog, remembers the options, computes every destination up front
// (no worker ever decides a file name), lets the user resolve clashes with existing files, hands
// one ExportJob per image to a pool of its own, waits for their reports in a local event loop
// while the progress dialog shows them, then shows the summary, sends the analytics event,
// advances the export counter and offers to clear the workspace. It reaches the main window only
// through ExportHost and asks every modal question through the installed Prompter.
//
// The writers: _save_image writes one rendered picture as a JPEG or TIFF file with the sRGB
// profile embedded, the resolution in dots per inch and the software name; JPEG files also carry
// EXIF data, copied from the source when the user asks to preserve metadata. Writers are safe to
// call from several export workers at once: they hold no mutable state.
#pragma once

#include "dialogs/export_options.h"
#include "dialogs/export_records.h"
#include "services/export_job.h"
#include "services/image_file_writers.h"
#include "services/training_export.h"
#include "utils/bit_depth.h"

#include <QPixmap>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framory {

struct AppConfig;
class ExportHost;
class ExportJob;
class ExportSignaller;
class ImageModel;

// Where one image of an export goes, decided before anything is written.
struct ExportDestination {
    std::string out_path;  // the file to write
    std::string out_dir;   // its folder
    std::string out_ext;   // ".jpg" or ".tiff"
    std::string name;      // the file name alone

    friend bool operator==(const ExportDestination&, const ExportDestination&) = default;
};

// Export workers for a run of job_count images on cpu processors: at most 4, at least 2 (when
// there are that many jobs), leaving two processors free; never more than the jobs.
int export_worker_count(int cpu, int job_count);
// The processor count, 4 when it cannot be told.
int export_cpu_count();

// One report of a job, as it reaches the user-interface thread.
struct ExportReport {
    int idx = 0;
    bool ok = false;
    QString error;  // empty on success; EXPORT_ABORT_MARKER for a job that never started
    QString source_name;
    QString dest_name;
    QString out_dir;
};

// Starts every job on a new pool of export_worker_count threads, with OpenCV's process-wide
// thread count set to cpu / workers (at least 1) and set back afterwards, runs a local event loop
// until every job has reported through signaller (on_report sees each report on the calling
// thread, in arrival order), then waits for the pool. Each job must report through signaller and
// read abort (the run's flag) before it starts. A quit of the program ends the loop early: abort is
// then set, so the jobs running finish and those not started yet report the abort marker at once,
// and every report still reaches on_report. True when a quit ended the run so.
bool run_export_jobs(std::vector<std::unique_ptr<ExportJob>> jobs, ExportSignaller& signaller,
                     const std::function<void(const ExportReport&)>& on_report, const ExportAbortFlag& abort);

// The two TIFF writers the TIFF path tries in turn; tests replace them to force failures.
struct TiffWriters {
    std::function<void(const std::string&, const ImageBuffer&, const TiffWriteSettings&)> primary = write_tiff_file;
    std::function<void(const std::string&, const ImageBuffer&, const GeneralTiffSettings&)> general =
        write_tiff_with_general_writer;
};

class ExportManager {
public:
    static constexpr std::string_view SOFTWARE_NAME = "Framory Studio";
    static constexpr int DEFAULT_JPEG_QUALITY = 95;

    // Writers only (no flow): the training export, tests and benchmarks.
    explicit ExportManager(std::shared_ptr<AppConfig> config);
    // The main window's manager: takes its settings record and image model.
    explicit ExportManager(ExportHost& main_window);

    // The one settings record; re-pointed when Preferences replace it. May be null (defaults).
    std::shared_ptr<AppConfig> config;
    TiffWriters tiff_writers;
    ExportHost* main_window = nullptr;
    ImageModel* image_model = nullptr;

    // Preferences replaced the settings record: every later read and save uses the new one.
    void set_config(std::shared_ptr<AppConfig> new_config);

    // The whole image export, from the options dialog to the summary and what follows it.
    // Everything it reports goes to dialogs; the answer (for tests) is the summary shown, none
    // when the export stopped before any image was handled (empty workspace, options cancelled,
    // nothing to export, conflict page cancelled).
    std::optional<ExportSummary> export_images_dialog();
    // The crop-annotation training export of the main window's workspace.
    std::optional<TrainingExportResult> export_training_data();

    // One destination per path, same order. Sequential numbers run across sections and are
    // given to every image, also to one later skipped.
    std::vector<ExportDestination> _compute_all_destinations(const std::vector<std::string>& paths,
                                                             const ExportOptions& options) const;
    // The destinations that already exist on disk (one conflict per distinct path).
    std::vector<ExportConflict> _scan_for_conflicts(const std::vector<ExportDestination>& destinations) const;
    // The first of out_path's stem + "_1", "_2", ... + extension in its folder that neither
    // exists on disk nor is in taken.
    static std::string _generate_unique_name(const std::string& out_path, const std::set<std::string>* taken);
    // The image's filmstrip tile as a pixmap, or none.
    std::optional<QPixmap> _get_thumbnail_for_path(const std::string& path) const;

    // The sRGB ICC profile bytes embedded in every exported file (built once per process).
    static const std::string& srgb_profile();

    // Writes image (8- or 16-bit BGR) to out_path as options.format says ("TIFF", anything else
    // JPEG). The file appears complete or not at all. Answers true; raises the writer's error.
    bool _save_image(const ImageBuffer& image, const std::string& out_path, const ExportOptions& options,
                     const std::optional<std::string>& source_path) const;

    // A quality 1..100: no value takes the settings' export quality (95 without settings); a
    // fraction is truncated; a value that is no number gives 95; others are clamped. Warnings
    // are logged for the last two.
    int _get_validated_jpeg_quality(std::optional<double> quality = std::nullopt) const;

    // EXIF bytes (TIFF structure) of the source with Orientation 1 and the software name, its
    // thumbnail, pixel dimensions, colour profile and (for a TIFF source) the tags describing
    // the source file's own encoding dropped; none (with a warning) when it
    // cannot be read or rebuilt, and none when a file type that carries no EXIF of its own
    // (PNG, ...) has none. With a dpi, the resolution tags state it (inches) in place of the
    // source's own.
    std::optional<std::string> _build_export_exif(const std::string& source_path,
                                                  std::optional<int> dpi = std::nullopt) const;

    // EXIF bytes whose main image directory holds only the software name.
    static std::string _build_default_exif();

private:
    // From the destinations to the summary and what follows it, for the chosen paths.
    std::optional<ExportSummary> run_export(const std::vector<std::string>& chosen, const ExportOptions& options);

    bool running_ = false;

    void save_jpeg(const ImageBuffer& image, const std::string& out_path, const ExportOptions& options,
                   const std::optional<std::string>& source_path) const;
    void save_tiff(const ImageBuffer& image, const std::string& out_path, const ExportOptions& options) const;
};

}  // namespace framory
