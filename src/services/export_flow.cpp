// The export flow of ExportManager: choosing and ordering the images, the options dialog,
// destinations and conflicts, the run on the export pool, the summary and what follows it.
#include "services/export_manager.h"

#include "config.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/json_io.h"
#include "core/logging_config.h"
#include "core/thread_handover.h"
#include "dialogs/export_dialog.h"
#include "dialogs/export_progress_dialog.h"
#include "models/image_model.h"
#include "models/image_processor.h"
#include "services/export_host.h"
#include "services/export_job.h"
#include "services/telemetry_service.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QThreadPool>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

namespace framory {
namespace {

namespace fs = std::filesystem;

Logger& log() { return get_logger("services.export_manager"); }

constexpr int MAX_EXPORT_WORKERS = 4;
constexpr int MIN_EXPORT_WORKERS = 2;
constexpr int FREE_PROCESSORS = 2;
constexpr int FALLBACK_CPU_COUNT = 4;
const QSize THUMBNAIL_REQUEST_SIZE(120, 120);

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string today_text() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString(); }

// The longest side of a size text such as "S (800px)"; none for "Original" and any text without
// a pixel count.
std::optional<int> size_limit(const std::string& image_size) {
    // Compiled once and reused. The digits must sit right against "px" inside the parentheses, so
    // "S (800px)" gives 800 while "(800 px)" does not match at all.
    static const QRegularExpression pattern(QStringLiteral("\\((\\d+)px\\)"));
    const QRegularExpressionMatch match = pattern.match(qs(image_size));
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    // A number too large for an int clears ok, and "(0px)" fails the range test, so a caller gets
    // either a positive limit or none.
    const int pixels = match.captured(1).toInt(&ok);
    if (!ok || pixels <= 0) return std::nullopt;
    return pixels;
}

// Whether name is one plain file name: not empty, not "." or "..", no folder separator, no NUL.
bool is_plain_file_name(const std::string& name) {
    // A std::string can carry a NUL in its middle, where an interface that takes C strings would
    // cut the path short, so it is refused along with the separator.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));  // a dangling link is taken as well
}

// Feeds the debug log only. The fields are listed by hand, so an option added to ExportOptions
// stays out of the log until it gets a line here.
OrderedJson describe(const ExportOptions& o) {
    OrderedJson j;
    j["selected_only"] = o.selected_only;
    j["clear_workspace"] = o.clear_workspace;
    j["subfolder_name"] = o.subfolder_name;
    j["output_dir"] = o.output_dir;
    j["directory_in_subfolder"] = o.directory_in_subfolder;
    j["prepend_date"] = o.prepend_date;
    j["prepend_batch"] = o.prepend_batch;
    j["prepend_section"] = o.prepend_section;
    j["batch_name"] = o.batch_name;
    j["sequence_start"] = o.sequence_start;
    j["remember_settings"] = o.remember_settings;
    j["destination_mode"] = o.destination_mode;
    j["naming_mode"] = o.naming_mode;
    j["dpi"] = o.dpi;
    j["image_size"] = o.image_size;
    j["format"] = o.format;
    j["jpg_quality"] = o.jpg_quality;
    j["tiff_bitdepth"] = o.tiff_bitdepth;
    j["tiff_compression"] = o.tiff_compression;
    j["dual_dust_versions"] = o.dual_dust_versions;
    j["sharpen_output"] = o.sharpen_output;
    j["preserve_metadata"] = o.preserve_metadata;
    j["show_advanced"] = o.show_advanced;
    return j;
}

// Restores OpenCV's process-wide thread count when the run ends, however it ends.
class OpenCvThreadSplit {
public:
    // Shares the processors between the pool's workers and OpenCV's own threads: 8 processors and
    // 4 workers give 2 OpenCV threads each, and 2 processors with 4 workers still give 1. The old
    // count is read in the initializer, before the body changes it.
    OpenCvThreadSplit(int cpu, int workers) : previous_(cv::getNumThreads()) {
        cv::setNumThreads(std::max(1, cpu / std::max(1, workers)));
    }
    ~OpenCvThreadSplit() { cv::setNumThreads(previous_); }
    // A copy would restore the thread count a second time, at the end of its own life.
    OpenCvThreadSplit(const OpenCvThreadSplit&) = delete;
    OpenCvThreadSplit& operator=(const OpenCvThreadSplit&) = delete;

private:
    int previous_;
};

// Canonical paths of every loaded image's source file that exists.
std::set<QString> source_files(const ImageModel& model) {
    std::set<QString> out;
    for (const std::string& path : model.images().keys()) {
        // The canonical form resolves links and relative parts, so one file reached by two
        // spellings compares equal. It is empty for a file that does not exist, hence the test
        // before inserting.
        const QString canonical = QFileInfo(qs(path)).canonicalFilePath();
        if (!canonical.isEmpty()) out.insert(canonical);
    }
    return out;
}

bool is_source_file(const std::string& path, const std::set<QString>& sources) {
    const QFileInfo info(qs(path));
    // A path with nothing behind it has no canonical form and cannot be a source, so a fresh
    // destination is let through here.
    if (!info.exists()) return false;
    return sources.count(info.canonicalFilePath()) != 0;
}

}  // namespace

// ---- Pool ------------------------------------------------------------------------------------

int export_worker_count(int cpu, int job_count) {
    // With 8 processors and 10 jobs this is min(4, max(2, 6), 10) = 4; with 3 processors it is
    // min(4, max(2, 1), 10) = 2; a single job gets one worker. The last line keeps the result at 1
    // or more even for no jobs.
    const int workers = std::min({MAX_EXPORT_WORKERS, std::max(MIN_EXPORT_WORKERS, cpu - FREE_PROCESSORS), job_count});
    return std::max(1, workers);
}

int export_cpu_count() {
    // The standard lets this call return 0 when the count cannot be determined.
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : FALLBACK_CPU_COUNT;
}

// Blocks the caller in a nested event loop until each job has reported or the program quits, and
// returns true only in the second case. on_report runs on the calling thread, so it may touch
// widgets and the caller's locals without locking.
bool run_export_jobs(std::vector<std::unique_ptr<ExportJob>> jobs, ExportSignaller& signaller,
                     const std::function<void(const ExportReport&)>& on_report, const ExportAbortFlag& abort) {
    // Without a job no report would ever arrive to end the loop below.
    if (jobs.empty()) return false;
    const int job_count = static_cast<int>(jobs.size());
    const int cpu = export_cpu_count();
    const int workers = export_worker_count(cpu, job_count);
    // Lives to the end of the function, so the process-wide count is put back only after the pool
    // has finished.
    const OpenCvThreadSplit split(cpu, workers);

    QEventLoop loop;
    int reported = 0;
    // Connected before the first job starts, so no report can be missed. With the loop as context
    // object and a queued connection, a signal emitted on a worker thread is handled on the loop's
    // thread, which is why the plain counter needs no atomic.
    const QMetaObject::Connection connection = QObject::connect(
        &signaller, &ExportSignaller::image_done, &loop,
        [&](int idx, bool ok, const QString& error, const QString& source_name, const QString& dest_name,
            const QString& out_dir) {
            ++reported;
            if (on_report) on_report({idx, ok, error, source_name, dest_name, out_dir});
            if (reported == job_count) loop.quit();
        },
        Qt::QueuedConnection);

    QThreadPool pool;
    pool.setMaxThreadCount(workers);
    log().info("Starting export of {} images with {} worker threads", job_count, workers);
    for (std::unique_ptr<ExportJob>& job : jobs) {
        // With auto-delete on, the pool owns the job from start() and may run and destroy it at
        // once. The hand-over mark therefore has to be set before start(), and the job must not be
        // touched after it.
        job->setAutoDelete(true);
        mark_handed_over(job.get());
        pool.start(job.release());
    }
    // Reports are queued to this thread, so none is handled before the loop runs.
    loop.exec();
    // Only a quit of the program ends the loop before the last report (and a loop started after
    // it returns at once). The images being written are finished, nothing is left half-written,
    // but the jobs not started yet are not run: with hundreds of images queued the quit would
    // otherwise wait for minutes.
    const bool quit = reported < job_count;
    // The flag is raised before the wait below; raised after it, it would come too late for the
    // jobs still queued.
    if (quit) {
        if (abort) abort->store(true);
        log().warning("Export interrupted by the program's quit; images not started yet are not exported");
    }
    // The jobs use the caller's signaller, so none may outlive this call. Waiting first also means
    // that the last reports are already queued when they are delivered by hand below.
    pool.waitForDone();
    // Every job has reported by now; the reports still waiting are handled here.
    if (reported < job_count) QCoreApplication::sendPostedEvents(&loop, QEvent::MetaCall);
    // The handler refers to locals of this function while the signaller belongs to the caller, so
    // the link must not outlast the call.
    QObject::disconnect(connection);
    return quit;
}

// ---- Construction and settings ---------------------------------------------------------------

ExportManager::ExportManager(ExportHost& host)
    : config(host.config() ? host.config() : std::make_shared<AppConfig>()),
      main_window(&host),
      image_model(&host.image_model()) {}

void ExportManager::set_config(std::shared_ptr<AppConfig> new_config) {
    // A null is ignored. The constructor also falls back to a default configuration, so the rest
    // of the class can use config without a test.
    if (new_config) config = std::move(new_config);
}

std::optional<TrainingExportResult> ExportManager::export_training_data() {
    if (!main_window || !image_model) return std::nullopt;
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return framory::export_training_data(*main_window, *image_model, *this);
}

// ---- Destinations and conflicts --------------------------------------------------------------

std::vector<ExportDestination> ExportManager::_compute_all_destinations(const std::vector<std::string>& paths,
                                                                        const ExportOptions& options) const {
    const std::vector<std::string> order =
        main_window ? main_window->_get_ordered_thumbnail_filepaths() : std::vector<std::string>{};
    const std::vector<int> cuts = main_window ? main_window->section_cuts() : std::vector<int>{};
    // Any format other than "TIFF" is given the JPEG extension.
    const std::string out_ext = options.format == "TIFF" ? ".tiff" : ".jpg";
    const std::string today = today_text();
    // The dialog hands over a cleaned name already; cleaning again keeps a name from elsewhere
    // from cutting or redirecting a path.
    const std::string batch = clean_batch_name(qs(options.batch_name)).toStdString();
    const bool sequential = options.naming_mode == "sequential";

    // A negative start counts as 0, and the wide type leaves room to count on past the largest
    // int. The counter moves for each path passed in, and run_export passes missing sources too,
    // so a missing file leaves a gap in the numbers instead of shifting the later ones.
    long long counter = std::max(0, options.sequence_start);
    std::vector<ExportDestination> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) {
        std::string name;
        if (sequential) {
            std::vector<std::string> parts;
            if (options.prepend_date) parts.push_back(today);
            if (options.prepend_batch && !batch.empty()) parts.push_back(batch);
            if (options.prepend_section) {
                const auto it = std::find(order.begin(), order.end(), path);
                // A path that is not among the thumbnails is treated as the first one, which puts
                // it in section 1 unless a cut lies at 0.
                const int place = it == order.end() ? 0 : static_cast<int>(it - order.begin());
                // A cut is the position of the first image of a new section. With cuts at 3 and 7,
                // place 2 gives section 1, place 3 gives section 2 and place 7 gives section 3.
                const auto section = 1 + std::count_if(cuts.begin(), cuts.end(), [&](int cut) { return cut <= place; });
                parts.push_back(fmt::format("{:03d}", section));
            }
            // The number is always part of the name, so a sequential name is never just an
            // extension. The width is a minimum: 5 becomes 0005 and 12345 stays whole. With batch
            // "Roll7" and section 2 the result is "Roll7-002-0005.jpg".
            parts.push_back(fmt::format("{:04d}", counter));
            ++counter;
            for (std::size_t k = 0; k < parts.size(); ++k) name += (k ? "-" : "") + parts[k];
            name += out_ext;
        } else {
            // Only the last extension is replaced, so "a.b.png" becomes "a.b.jpg". Sources from
            // different folders, or differing only in extension, can arrive at the same path here;
            // run_export separates them later.
            name = fs::path(path).stem().string() + out_ext;
        }

        fs::path folder;
        if (options.destination_mode == "subfolder") {
            folder = fs::path(path).parent_path();
            // Appending an empty name would leave a trailing separator on the folder.
            if (!options.subfolder_name.empty()) folder /= options.subfolder_name;
        } else {
            folder = options.output_dir;
            // An empty output folder stays empty, so the path comes out relative and run_export
            // refuses it, rather than writing into the current directory.
            if (options.directory_in_subfolder && !folder.empty()) folder /= batch.empty() ? today : today + "-" + batch;
        }
        const std::string out_path = folder.empty() ? name : (folder / name).string();
        out.push_back({out_path, folder.string(), out_ext, name});
    }
    return out;
}

std::vector<ExportConflict> ExportManager::_scan_for_conflicts(const std::vector<ExportDestination>& destinations) const {
    std::vector<ExportConflict> out;
    std::set<std::string> seen;
    for (const ExportDestination& destination : destinations) {
        // Several images may share a destination. It is asked about once, and as the answers are
        // looked up by path, the one answer holds for each of them.
        if (!seen.insert(destination.out_path).second) continue;
        // A broken link is an entry there too: asked about like any file, then replaced.
        if (!path_exists(destination.out_path)) continue;
        const QFileInfo info(qs(destination.out_path));
        out.push_back({QString(), qs(destination.out_path), static_cast<std::int64_t>(info.size()),
                       info.lastModified(), std::nullopt});
    }
    return out;
}

// Counts up from 1 until a name is free both on disk and in taken: for "shot.jpg" with
// "shot_1.jpg" present it returns "shot_2.jpg". Nothing is created or reserved, so a caller that
// needs several names must add each result to taken itself. A null taken means that only the disk
// is checked.
std::string ExportManager::_generate_unique_name(const std::string& out_path, const std::set<std::string>* taken) {
    const fs::path path(out_path);
    const fs::path folder = path.parent_path();
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    for (long long n = 1;; ++n) {
        const std::string name = fmt::format("{}_{}{}", stem, n, extension);
        const std::string candidate = folder.empty() ? name : (folder / name).string();
        if (path_exists(candidate)) continue;
        if (taken && taken->count(candidate)) continue;
        return candidate;
    }
}

std::optional<QPixmap> ExportManager::_get_thumbnail_for_path(const std::string& path) const {
    if (!image_model) return std::nullopt;
    try {
        QImage tile;
        {
            // The lock covers just the lookup and the copy of the pixels. It is released before
            // the possibly slower request for a fresh thumbnail and before the pixmap is built.
            auto lock = image_model->lock_states();
            if (const std::shared_ptr<ImageState> state = image_model->images().get(path))
                tile = state->display_thumbnail_cache.copy();
        }
        if (tile.isNull()) tile = image_model->get_thumbnail(path, THUMBNAIL_REQUEST_SIZE);
        if (tile.isNull()) return std::nullopt;
        QPixmap pixmap = QPixmap::fromImage(tile);
        if (pixmap.isNull()) return std::nullopt;
        return pixmap;
    } catch (const std::exception& e) {
        // A thumbnail only decorates the progress dialog, so a failure is logged and the image is
        // exported without one.
        log().warning("No thumbnail for {}: {}", path, e.what());
        return std::nullopt;
    }
}

// ---- The flow --------------------------------------------------------------------------------

std::optional<ExportSummary> ExportManager::export_images_dialog() {
    if (!main_window || !image_model) {
        log().error("Export requested without a main window");
        return std::nullopt;
    }
    if (running_) return std::nullopt;  // the modal progress dialog keeps this from happening
    ExportHost& host = *main_window;
    ImageModel& model = *image_model;
    QWidget* parent = host.dialog_parent();
    const QString title = QStringLiteral("Export");

    if (model.images().empty()) {
        show_info(parent, title, QStringLiteral("No images loaded to export."));
        return std::nullopt;
    }

    std::vector<std::string> all_paths;
    // The display order is kept from here on, because sequence numbers are given out in the order
    // of this list. Thumbnails whose image is not loaded drop out.
    for (const std::string& path : host._get_ordered_thumbnail_filepaths())
        if (model.is_loaded(path)) all_paths.push_back(path);
    // Falls back in steps: the selected images, else the edited ones, else all. With 10 images
    // loaded, none selected and 3 edited, the dialog offers 3 against 10. Both filters walk
    // all_paths, so the display order survives.
    std::vector<std::string> selection;
    for (const std::string& path : all_paths)
        if (model.selected_images.count(path)) selection.push_back(path);
    if (selection.empty()) {
        const std::vector<std::string> edited_list = model.get_edited_images();
        const std::set<std::string> edited(edited_list.begin(), edited_list.end());
        for (const std::string& path : all_paths)
            if (edited.count(path)) selection.push_back(path);
    }
    if (selection.empty()) selection = all_paths;

    ExportOptions options;
    {
        // The block ends the dialog's life before the export opens its progress dialog; only the
        // options are carried out of it.
        ImageExportDialog dialog(config, parent, static_cast<int>(selection.size()), static_cast<int>(all_paths.size()));
        const QString window_batch = host.tethering_batch_name();
        // A batch name already set in the window wins over the one stored in the configuration.
        dialog.batch_name_edit->setText(window_batch.isEmpty() ? qs(config->export_batch_name) : window_batch);
        if (prompter().run_dialog(dialog) != QDialog::Accepted) return std::nullopt;
        options = dialog.get_options();
    }
    // The accepted name goes back to the window whether or not the settings are to be remembered.
    // A cancelled dialog has returned above and leaves the window's name as it was.
    host.set_tethering_batch_name(qs(options.batch_name));
    host.on_tethering_batch_name_changed();
    log().debug("Export options: {}", dump_json(describe(options)));

    if (options.remember_settings) {
        remember_export_options(*config, options);
        config->save_to_file(host.config_file_path());  // a failure is logged by the record
    }

    // Only refers to one of the two lists, both of which live until run_export has returned.
    const std::vector<std::string>& chosen = options.selected_only ? selection : all_paths;
    // Reached when images are loaded but none of them is among the thumbnails listed by the
    // window.
    if (chosen.empty()) {
        show_info(parent, title, QStringLiteral("No images to export based on criteria."));
        return std::nullopt;
    }
    running_ = true;
    // Clears the flag on every way out, an exception in the run included; otherwise no further
    // export could start.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};
    return run_export(chosen, options);
}

// Settles a destination for each image first and only then starts the pool. Each image ends as a
// job or is counted as missing, skipped or failed. Returns nothing only when the user cancels at
// the conflict page, before any file is written.
std::optional<ExportSummary> ExportManager::run_export(const std::vector<std::string>& chosen,
                                                       const ExportOptions& options) {
    ExportHost& host = *main_window;
    ImageModel& model = *image_model;
    const int total = static_cast<int>(chosen.size());
    // Runs parallel to chosen: index i means the same image in both lists and in missing.
    const std::vector<ExportDestination> destinations = _compute_all_destinations(chosen, options);

    // Sources gone since the session was saved are left out (and counted), not asked about.
    std::vector<bool> missing(chosen.size(), false);
    std::vector<ExportDestination> present;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        missing[i] = !QFileInfo::exists(qs(chosen[i]));
        if (missing[i]) {
            log().warning("Export: source file missing, skipped: {}", chosen[i]);
        } else {
            present.push_back(destinations[i]);
        }
    }

    ExportProgressDialog dialog(host.dialog_parent());
    QMap<QString, QString> resolutions;
    const std::vector<ExportConflict> conflicts = _scan_for_conflicts(present);
    if (!conflicts.empty()) {
        dialog.show_conflict_resolution(conflicts);
        if (prompter().run_dialog(dialog) != QDialog::Accepted || dialog.was_cancelled()) {
            log().info("Export cancelled at the conflict page");
            return std::nullopt;
        }
        resolutions = dialog.get_conflict_resolutions();
    }

    dialog.show_progress(total);
    dialog.show();
    // Lets the dialog appear before the preparation loop below, which occupies this thread.
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();

    ExportSummary summary;
    summary.total = total;
    // Shared ownership, because the dialog's handler, the jobs and this function all hold the flag
    // and end at different times.
    const ExportAbortFlag abort = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(&dialog, &ExportProgressDialog::abort_requested, &dialog, [abort] { abort->store(true); });
    // Handed to the jobs as a bare pointer. That works because run_export_jobs does not return
    // before the pool is done.
    ExportSignaller signaller;
    const std::optional<int> size_px = size_limit(options.image_size);
    const std::set<QString> sources = source_files(model);

    // claimed: every computed destination and every name given since, which a renamed image
    // must not take; written: every file an earlier image of this run writes.
    std::set<std::string> claimed;
    for (const ExportDestination& destination : destinations) claimed.insert(destination.out_path);
    std::set<std::string> written;
    std::map<int, QPixmap> thumbnails;
    std::vector<std::unique_ptr<ExportJob>> jobs;
    // Added to the number of reports so that progress runs up to the full total: with 10 images, 2
    // skipped and 1 missing, the first report shows 4 of 10.
    int handled_without_job = 0;
    auto fail = [&](const std::string& source_name, const QString& error) {
        ++summary.failed;
        ++handled_without_job;
        summary.errors.emplace_back(qs(source_name), error);
    };

    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const int idx = static_cast<int>(i) + 1;
        const ExportDestination& destination = destinations[i];
        const std::string source_name = fs::path(chosen[i]).filename().string();
        if (missing[i]) {
            ++summary.missing;
            ++handled_without_job;
            continue;
        }
        // Empty for a destination without a conflict. Anything other than "skip" or "rename" keeps
        // the computed path.
        const QString resolution = resolutions.value(qs(destination.out_path));
        if (resolution == QLatin1String("skip")) {
            ++summary.skipped;
            ++handled_without_job;
            continue;
        }
        // Re-checked here: the pending events processed above may have changed the workspace.
        // A source file replaced on disk since its edits were made is taken in again first, so
        // the edits are never applied with the old picture's size to the new one.
        model.reload_if_source_changed(chosen[i]);
        const std::shared_ptr<ImageState> live = model.state(chosen[i]);
        if (!live) {
            fail(source_name, QStringLiteral("The image is no longer in the workspace"));
            continue;
        }
        // The clone is made while the states are locked and later moved into the job; the lock
        // ends with the lambda, so it is not held during the checks that follow.
        ImageState state = [&] {
            auto lock = model.lock_states();
            return live->clone(false);
        }();
        // Such an image writes two files, so the checks below work on the list from files_of and
        // not on the main path alone.
        const bool undusted = options.dual_dust_versions && state.dust_removal_enabled;
        auto files_of = [&](const std::string& out_path) {
            std::vector<std::string> files{out_path};
            if (undusted) files.push_back(export_undusted_path(out_path, destination.out_ext));
            return files;
        };
        auto clashes = [&](const std::string& out_path) {
            const std::vector<std::string> files = files_of(out_path);
            return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return written.count(f) != 0; });
        };
        auto free_path = [&](const std::string& out_path) {
            // The name generator tests only the main path. When a candidate's second file clashes
            // with one already planned, the candidate is marked as taken and the next number is
            // tried, so both files of an image share one free name.
            std::set<std::string> taken = claimed;
            taken.insert(written.begin(), written.end());
            for (;;) {
                const std::string candidate = _generate_unique_name(out_path, &taken);
                if (!clashes(candidate)) return candidate;
                taken.insert(candidate);
            }
        };

        std::string out_path = destination.out_path;
        if (resolution == QLatin1String("rename")) {
            // Names given earlier are in claimed, so two images sharing "a.jpg" and answered with
            // "rename" become "a_1.jpg" and "a_2.jpg" when those are free.
            out_path = free_path(out_path);
        } else if (clashes(out_path)) {
            // Two images of one run never share a file: the later one gets the next free name.
            out_path = free_path(out_path);
            // Counts only renames the user did not ask for; those chosen at the conflict page are
            // left out.
            ++summary.renamed;
            log().info("Export: {} renamed to {} (same destination as an earlier image)", source_name, out_path);
        }
        claimed.insert(out_path);

        const std::vector<std::string> files = files_of(out_path);
        const std::string dest_name = fs::path(out_path).filename().string();
        // Both names are needed. A computed name "x/y.jpg" would shrink to the plain "y.jpg" once
        // the file name is taken from the full path, so only destination.name shows the separator.
        if (!is_plain_file_name(destination.name) || !is_plain_file_name(dest_name) ||
            !fs::path(out_path).is_absolute()) {
            fail(source_name, QStringLiteral("Invalid destination: %1").arg(qs(out_path)));
            continue;
        }
        // Exporting "a.jpg" under its original name into its own folder leads back to the source.
        // It is refused here even after the user agreed to replace the file, and the second,
        // undusted file is checked too.
        if (std::any_of(files.begin(), files.end(), [&](const std::string& f) { return is_source_file(f, sources); })) {
            fail(source_name, QStringLiteral("The destination is a source image file, which is never overwritten: %1")
                                  .arg(qs(out_path)));
            continue;
        }
        // Entered only after the checks, so a refused image does not push a later one off its
        // name.
        written.insert(files.begin(), files.end());

        // Prepared here on the GUI thread, where pixmaps belong, and kept by the same one-based
        // index that the job reports back.
        if (std::optional<QPixmap> thumbnail = _get_thumbnail_for_path(chosen[i])) thumbnails[idx] = *thumbnail;
        // The state is moved into the job and must not be used after this.
        jobs.push_back(std::make_unique<ExportJob>(*this, model.processor(), idx, std::move(state), source_name,
                                                   dest_name, out_path, destination.out_dir, destination.out_ext,
                                                   options, size_px, options.dual_dust_versions, abort, &signaller));
    }

    QString output_dir;
    int reported = 0;
    // Runs on this thread between the dialog's events, so the summary and the dialog are updated
    // without a lock. Reports come in the order the jobs finish, not in the order of the images,
    // so output_dir is the folder of whichever success was reported last.
    const bool quit = run_export_jobs(std::move(jobs), signaller, [&](const ExportReport& report) {
        ++reported;
        if (report.ok) {
            ++summary.succeeded;
            if (!report.out_dir.isEmpty()) output_dir = report.out_dir;
        } else if (report.error == QLatin1String(EXPORT_ABORT_MARKER.data(), EXPORT_ABORT_MARKER.size())) {
            // An image stopped by the abort has its own count and gets no entry in the error list.
            ++summary.not_exported;
        } else {
            ++summary.failed;
            summary.errors.emplace_back(report.source_name, report.error);
        }
        // Looked up with find, since indexing would insert an empty pixmap for an image that has
        // no thumbnail.
        const auto thumbnail = thumbnails.find(report.idx);
        dialog.update_progress(handled_without_job + reported, total, QStringLiteral("Exporting..."),
                               report.source_name, report.dest_name,
                               thumbnail == thumbnails.end() ? std::nullopt : std::optional<QPixmap>(thumbnail->second));
    }, abort);

    // When nothing succeeded, no report supplied a folder and the one from the options is shown.
    summary.output_dir = output_dir.isEmpty() ? qs(options.output_dir) : output_dir;
    summary.elapsed_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // The program's quit sets only the flag, not the dialog's state, so both are asked.
    const bool aborted = dialog.is_abort_requested() || abort->load();
    log().info("Export finished: {} of {} succeeded, {} skipped, {} failed, {} renamed, {} missing{}", summary.succeeded,
               summary.total, summary.skipped, summary.failed, summary.renamed, summary.missing,
               aborted ? " (aborted)" : "");
    if (summary.not_exported > 0) {
        log().warning("Export {}: {} of {} images not exported", quit ? "stopped by the program's quit" : "cancelled",
                      summary.not_exported, summary.total);
    }

    dialog.show_summary(summary);
    // The same dialog runs modally once more and holds the flow until the summary is closed;
    // clearing the workspace waits for that.
    prompter().run_dialog(dialog);

    if (TelemetryService* telemetry = host.telemetry()) {
        int negative = 0, auto_levels = 0, bw = 0, dust = 0, cropped = 0, rotated = 0, mirrored = 0;
        {
            // One lock for the whole count, so the edits cannot change between images. The feature
            // counts cover each chosen image still in the workspace, skipped and failed ones
            // included, whereas image_count holds successes only.
            auto lock = model.lock_states();
            for (const std::string& path : chosen) {
                const std::shared_ptr<ImageState> state = model.images().get(path);
                if (!state) continue;
                negative += state->negative_enabled;
                auto_levels += state->auto_levels_enabled;
                bw += state->bw_enabled;
                dust += state->dust_removal_enabled;
                cropped += state->crop_rect.enabled;
                rotated += state->transformation.rotation != 0;
                // An image flipped both ways counts once.
                mirrored += state->transformation.flip_h || state->transformation.flip_v;
            }
        }
        OrderedJson properties;
        properties["format"] = options.format;
        properties["image_count"] = summary.succeeded;
        properties["negative_count"] = negative;
        properties["auto_levels_count"] = auto_levels;
        properties["bw_count"] = bw;
        properties["dust_removal_count"] = dust;
        properties["cropped_count"] = cropped;
        properties["rotated_count"] = rotated;
        properties["mirrored_count"] = mirrored;
        telemetry->track("export_completed", properties);
    }

    if (summary.succeeded > 0) {
        config->increment_export_count(summary.succeeded);
        config->save_to_file(host.config_file_path());
    }
    // Only images the user chose to skip may stay unexported: an image whose source was missing
    // keeps its edits in the workspace.
    if (options.clear_workspace && summary.failed == 0 && summary.missing == 0 && !aborted) host.clear_workspace();
    return summary;
}

}  // namespace framory
