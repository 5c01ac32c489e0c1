// MainWindow: the single intake through which every image enters the workspace (dropped files,
// the file and folder choosers, folder scans, the hot folder, tethered captures, the command
// line), auto-processing with the active preset, and clearing the workspace.
#include "app/main_window.h"

#include "config.h"
#include "core/constants.h"
#include "core/file_names.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "dialogs/raw_files_dialog.h"
#include "hardware/hot_folder.h"
#include "managers/crop_manager.h"
#include "models/image_model.h"
#include "services/cache_manager.h"
#include "ui_widgets/image_loader_thread.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/status_message_label.h"
#include "utils/image_decoders.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

namespace framory {
namespace {

// Restarted by each image that is queued, so a run begins once arrivals have paused this long;
// also the wait before a refused run tries again.
constexpr int AUTO_PROCESS_DELAY_MS = 100;
constexpr int FOLLOW_SELECTION_DELAY_MS = 100;
// How often a Follow held back by a pressed mouse button looks whether it was released.
constexpr int FOLLOW_RELEASE_CHECK_MS = 100;
// Names a load-failure report lists before it only counts the rest.
constexpr int MAX_NAMED_FAILURES = 5;

// A path ending in a slash has an empty file name here; load_folder falls back to the whole path
// for that case.
QString base_name(const QString& path) { return QFileInfo(path).fileName(); }
QString base_name(const std::string& path) { return base_name(QString::fromStdString(path)); }

// ".jpg" for "IMG.JPG"; empty without a suffix.
std::string lower_suffix(const QString& path) {
    // The text after the last dot counts: "scan.tar.GZ" gives ".gz".
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? std::string() : "." + suffix.toLower().toStdString();
}

// Patterns for the file chooser: ".jpg" becomes "*.jpg". The size is passed along because a
// string_view need not end in a null byte.
QStringList with_stars(const auto& extensions) {
    QStringList out;
    for (const std::string_view ext : extensions) out << QStringLiteral("*") + QString::fromUtf8(ext.data(), ext.size());
    return out;
}

QStringList dotted(const auto& extensions) {
    QStringList out;
    for (const std::string_view ext : extensions) out << QString::fromUtf8(ext.data(), ext.size());
    return out;
}

// Looks the folder up by its undecoded bytes, since a name that lost bytes in decoding would not
// be found by its text. With the error_code overload a failed lookup counts as no folder instead
// of throwing.
bool is_directory_named_by(const QByteArray& raw_path) {
    std::error_code ignored;
    return std::filesystem::is_directory(std::filesystem::path(raw_path.toStdString()), ignored);
}

// Why a file cannot enter the workspace, or none when its header reads as an image.
std::optional<std::string> unreadable_reason(const std::string& path) {
    // The checks go from cheap to costly: the size lookup tells a missing, inaccessible or empty
    // file apart before the header is opened and read.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error == std::errc::no_such_file_or_directory) {
        // A name that lost bytes in decoding names no file, though the file is there.
        return shows_lost_bytes(path) ? std::string(UNSPELLABLE_NAME_REASON) : "file not found";
    }
    if (error) return error.message();
    if (size == 0) return "the file is empty";
    std::string reason;
    if (read_image_header(path, &reason)) return std::nullopt;
    // The header reader may fail without giving a reason; the general text keeps the report from
    // ending in a bare colon.
    return reason.empty() ? "not a readable image" : reason;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The intake

void MainWindow::connect_intake_signals() {
    connect(hot_folder_manager->apply_process_button, &QPushButton::clicked, this,
            &MainWindow::apply_auto_process_to_selected);
    connect(image_view, &ImageViewWithCrop::apply_preset_by_index, this,
            &MainWindow::apply_preset_by_index_to_selected);
}

// Entry for a single file: its failure is reported at once, whereas drops, choosers and scans
// gather theirs into one report.
void MainWindow::on_image_load_with_auto_process(const QString& path) {
    std::vector<LoadFailure> failures;
    _take_in(path, failures);
    _report_load_failures(failures);
}

// The model knows images by this key: absolute and with "." and ".." folded, so
// "/photos/a/../b.jpg" and "/photos/b.jpg" are one image. Links are not resolved, so a link and
// its target count as two.
std::string MainWindow::_workspace_key(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString();
}

// Appends to failures and reports nothing itself, so that an operation bringing many files ends in
// one message. Its callers hand it the path as they got it; the key is made here.
void MainWindow::_take_in(const QString& path, std::vector<LoadFailure>& failures) {
    const std::string key = _workspace_key(path);
    ImageModel& model = *image_model_;
    if (model.is_loaded(key)) return;  // already in the workspace: neither queued nor reported
    // The model takes any path; a file that is not an image at all would only ever show a
    // broken tile, so it is refused here and reported with the operation that brought it.
    if (const auto reason = unreadable_reason(key)) {
        main_window_log().warning("Cannot load {}: {}", key, *reason);
        failures.push_back({key, *reason});
        return;
    }
    // image_loaded makes the filmstrip tile before load_image returns.
    if (!model.load_image(key)) return;
    // Comes after the load because the queue refuses a key the model does not hold.
    _queue_for_auto_process(key);
}

// Concerns images already in the workspace; a path that is not loaded is left alone. When the new
// content cannot be read, the method returns before touching the model, so the image keeps the
// state it had.
void MainWindow::on_image_written_anew(const QString& path) {
    const std::string key = _workspace_key(path);
    if (!image_model_->is_loaded(key)) return;
    if (const auto reason = unreadable_reason(key)) {
        main_window_log().warning("Cannot load {}: {}", key, *reason);
        _report_load_failures({{key, *reason}});
        return;
    }
    // A refusal by the model ends it here: the image is neither queued for the preset nor
    // followed.
    if (!image_model_->take_in_anew(key)) return;
    _queue_for_auto_process(key);
    if (follow_checkbox && follow_checkbox->isChecked()) _follow_arrival({key});
}

// Adds the key and restarts the timer. During a run this is still allowed: the run has taken its
// batch out of the queue, so a new key waits here, and the end of the run starts the next one.
void MainWindow::_queue_for_auto_process(const std::string& key) {
    if (!config->auto_process_enabled || !image_model_->is_loaded(key)) return;
    // A capture written anew before its first run is processed once, as it is now.
    if (std::find(_auto_process_queue.begin(), _auto_process_queue.end(), key) == _auto_process_queue.end()) {
        _auto_process_queue.push_back(key);
    }
    if (!_auto_process_timer) {
        _auto_process_timer = new QTimer(this);
        _auto_process_timer->setSingleShot(true);
        connect(_auto_process_timer, &QTimer::timeout, this, &MainWindow::_process_auto_process_queue);
    }
    // Starting a running timer sets it back to the full delay. Files arriving at 0, 60 and 120 ms
    // are therefore processed together, at about 220 ms.
    _auto_process_timer->start(AUTO_PROCESS_DELAY_MS);
}

// Turns the failures of one operation into one warning. The message names files without their
// folders, while the record passed with it lists all of them with full path and reason.
void MainWindow::_report_load_failures(const std::vector<LoadFailure>& failures) {
    if (failures.empty()) return;
    OrderedJson files = OrderedJson::array();
    for (const LoadFailure& failure : failures) files.push_back({{"file", failure.path}, {"reason", failure.reason}});
    QString message;
    if (failures.size() == 1) {
        // Both values go into one arg call, which fills the places in a single pass; with two
        // calls, a file name containing "%2" would be taken for a place to fill.
        message = QStringLiteral("Could not load %1: %2")
                      .arg(base_name(failures.front().path), QString::fromStdString(failures.front().reason));
    } else {
        QStringList names;
        // Seven failures give "Could not load 7 files:" with five names and then "2 more"; exactly
        // five give the five names alone.
        for (std::size_t i = 0; i < failures.size() && i < MAX_NAMED_FAILURES; ++i) names << base_name(failures[i].path);
        if (failures.size() > MAX_NAMED_FAILURES) {
            names << QStringLiteral("%1 more").arg(failures.size() - MAX_NAMED_FAILURES);
        }
        message = QStringLiteral("Could not load %1 files: %2").arg(failures.size()).arg(names.join(QStringLiteral(", ")));
    }
    set_status_message(message, ActivityPriority::WARNING, true, "image_load_failed", OrderedJson{{"files", files}});
}

// Sorts the paths by suffix: supported ones are loaded, raw ones counted for one notice, others
// passed over. The failures parameter brings in what the caller already found, so dropped folders
// and files share a report. The result is the last supported path, whether or not it could be
// loaded, or none.
std::optional<QString> MainWindow::_take_in_files(const QStringList& paths, std::vector<LoadFailure> failures) {
    std::optional<QString> last_added;
    int raw_count = 0;
    QSet<QString> raw_endings;
    for (const QString& path : paths) {
        const std::string suffix = lower_suffix(path);
        if (is_supported_extension(suffix)) {
            _take_in(path, failures);
            last_added = path;
        } else if (is_raw_extension(suffix)) {
            // Counts files, while the set below counts different endings: three raw files can show
            // two endings.
            ++raw_count;
            raw_endings.insert(QString::fromStdString(suffix));
        }
    }
    _report_load_failures(failures);
    if (last_added && follow_checkbox && follow_checkbox->isChecked()) {
        const std::string key = last_added->toStdString();
        // The key is captured by value because the list is gone when the timer fires. By then the
        // image may have been refused or removed, hence the check; with the window as context, the
        // call is dropped if the window is destroyed first.
        QTimer::singleShot(FOLLOW_SELECTION_DELAY_MS, this, [this, key] {
            if (image_model_->is_loaded(key)) image_model_->set_selection({key});
        });
    }
    if (raw_count > 0) _announce_raw_files(raw_count, raw_endings);
    return last_added;
}

// Replaces what was pending instead of adding to it, so of several arrivals during one long press
// the last is selected.
void MainWindow::_follow_arrival(const std::set<std::string>& paths) {
    _pending_follow = paths;
    _follow_when_released();
}

// Selects the pending images, or, while a mouse button is down, looks again by timer until it is
// up. Changing the selection in mid-press would disturb a drag or click under way.
void MainWindow::_follow_when_released() {
    if (_pending_follow.empty()) return;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        if (!_follow_timer) {
            _follow_timer = new QTimer(this);
            _follow_timer->setSingleShot(true);
            _follow_timer->setInterval(FOLLOW_RELEASE_CHECK_MS);
            connect(_follow_timer, &QTimer::timeout, this, &MainWindow::_follow_when_released);
        }
        _follow_timer->start();
        return;
    }
    std::set<std::string> selection;
    // The pending set is emptied before the selection changes, so a later timer tick finds nothing
    // left to do.
    for (const std::string& path : std::exchange(_pending_follow, {}))
        if (image_model_->is_loaded(path)) selection.insert(path);
    // Follow switched off while the button was held: the user's selection stays.
    if (selection.empty() || !follow_checkbox || !follow_checkbox->isChecked()) return;
    image_model_->set_selection(selection);
}

// Serves both file lists and folder scans. When the dialog answers true, the choice is saved to
// the config at once and later notices stop at the first check.
void MainWindow::_announce_raw_files(int count, const QSet<QString>& endings) {
    if (count <= 0 || config->suppress_raw_files_warning) return;
    if (show_raw_files_dialog(count, endings, this)) {
        config->suppress_raw_files_warning = true;
        config->save();
    }
}

// ---------------------------------------------------------------------------------------------
// Drops and choosers

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt delivers no drop. It looks for URLs of any kind; dropEvent sorts
    // out the local ones.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Each dropped folder starts a scan of its own and reports for itself; the single files are
// gathered and taken in together at the end.
void MainWindow::dropEvent(QDropEvent* event) {
    QStringList files;
    std::vector<LoadFailure> failures;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir()) {
            load_folder(path);
        } else if (shows_lost_bytes(path) && is_directory_named_by(local_file_bytes(url))) {
            // A folder whose name lost bytes in decoding cannot be scanned: said, not skipped.
            main_window_log().warning("Cannot load {}: {}", path.toStdString(), UNSPELLABLE_NAME_REASON);
            failures.push_back({path.toStdString(), std::string(UNSPELLABLE_NAME_REASON)});
        } else {
            files << path;
        }
    }
    // Accepted before the files are taken in, as that may open the raw files dialog and keep this
    // handler waiting.
    event->acceptProposedAction();
    _take_in_files(files, std::move(failures));
}

void MainWindow::add_images() {
    // Raw endings are offered too, although they cannot be loaded: choosing such a file brings up
    // the raw files notice instead of leaving the user wondering why it is not listed.
    const QString filter = QStringLiteral("Images (%1)").arg(
        (with_stars(ImageProcessing.SUPPORTED_EXTENSIONS) + with_stars(ImageProcessing.RAW_EXTENSIONS))
            .join(QLatin1Char(' ')));
    const QStringList chosen = prompter().open_file_names({this, QStringLiteral("Select Images"), QString(), filter});
    // An empty list means the chooser was cancelled.
    if (chosen.isEmpty()) return;
    QStringList files;
    for (const QString& path : chosen) {
        if (!QFileInfo(path).isDir()) files << path;
    }
    _take_in_files(files);
}

// A cancelled chooser gives an empty path, which must not reach the scan.
void MainWindow::add_folder() {
    const QString folder = prompter().existing_directory({this, QStringLiteral("Select Folder"), QString(), QString()});
    if (!folder.isEmpty()) load_folder(folder);
}

// ---------------------------------------------------------------------------------------------
// Folder scans

void MainWindow::load_folder(const QString& folder_path) {
    // The fallback serves paths such as "/" or "/photos/", whose file name is empty.
    const QString name = QFileInfo(folder_path).fileName().isEmpty() ? folder_path : QFileInfo(folder_path).fileName();
    auto* scan = new ImageLoaderThread(folder_path, dotted(ImageProcessing.SUPPORTED_EXTENSIONS),
                                       dotted(ImageProcessing.RAW_EXTENSIONS));
    scan->setObjectName(QStringLiteral("folder scan: ") + name);
    adopt_worker_thread(scan);
    // Points at the latest scan. Several can run at once, so the handlers below compare it with
    // their own scan before clearing it.
    loader_thread = scan;
    // A QPointer turns null when its thread object is deleted; dropping those here keeps the list
    // from growing with every folder opened.
    std::erase_if(_folder_scans, [](const QPointer<ImageLoaderThread>& s) { return s.isNull(); });
    _folder_scans.emplace_back(scan);

    // A maximum of 0 stands for a total not known yet; the progress handler below looks for it.
    show_progress(0, QStringLiteral("Scanning folder: ") + name + QStringLiteral("..."));

    // What the scan could not load is reported once, when it ends.
    auto failures = std::make_shared<std::vector<LoadFailure>>();
    // Every report arrives queued on this thread, in the order the scan sent it; the scan
    // thread touches neither the window nor the model.
    connect(scan, &ImageLoaderThread::progress, this, [this, name](int current, int total) {
        // The first report with a total replaces the scanning text and sets the real maximum;
        // later reports find a maximum above 0 and just move the bar.
        if (status_progress->maximum() == 0 && total > 0) {
            show_progress(total, QStringLiteral("Loading images from ") + name + QStringLiteral("..."));
        }
        update_progress(current);
    });
    // The list is shared by the handlers through a shared_ptr, since it has to outlive this method
    // and collect until the scan ends.
    connect(scan, &ImageLoaderThread::image_found, this,
            [this, failures](const QString& path) { _take_in(path, *failures); });
    connect(scan, &ImageLoaderThread::raw_files_found, this, &MainWindow::_announce_raw_files);
    connect(scan, &ImageLoaderThread::finished, this, [this, name, failures, scan] {
        hide_progress(QStringLiteral("Loaded images from ") + name);
        _report_load_failures(*failures);
        const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
        // Selects the first image of the whole filmstrip, which need not come from this folder
        // when others were loaded before.
        if (!order.empty()) image_model_->set_selection({order.front()});
        if (loader_thread == scan) loader_thread = nullptr;
    });
    connect(scan, &ImageLoaderThread::error, this, [this, failures, scan](const QString& message) {
        // Files that failed before the scan broke off are still reported, ahead of the error
        // itself.
        _report_load_failures(*failures);
        if (loader_thread == scan) loader_thread = nullptr;
        handle_loader_error(message);
    });
    // Started after all connections are made, so that no early report is lost.
    scan->start();
}

void MainWindow::handle_loader_error(const QString& message) {
    // The bar goes away before the error box opens, so it does not seem to be still loading behind
    // it.
    hide_progress(QStringLiteral("Error loading images"));
    framory::show_error(this, QStringLiteral("Loading Error"), message);
    loader_thread = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Auto-processing

void MainWindow::_process_auto_process_queue() {
    // The running flag matters because the loop below lets events run: the timer can fire in the
    // middle of a batch and call this again.
    if (_auto_process_queue.empty() || _auto_process_running || closed_) return;
    ImageModel& model = *image_model_;
    // Another batch that lets events run is under way (its events fired this timer): try again
    // once it had time to end.
    ImageModel::BatchGuard guard(model, false, "Auto-processing");
    if (!guard) {
        // The images stay queued. The timer exists by now, as _queue_for_auto_process makes it
        // when it adds a key.
        _auto_process_timer->start(AUTO_PROCESS_DELAY_MS);
        return;
    }
    _auto_process_running = true;
    // Taking the whole queue leaves an empty one for images arriving during the run; adding to the
    // vector being walked would invalidate the loop.
    const std::vector<std::string> batch = std::exchange(_auto_process_queue, {});
    const int total = static_cast<int>(batch.size());
    show_progress(total, QStringLiteral("Auto-processing %1 image(s)...").arg(total));
    int done = 0;
    for (const std::string& path : batch) {
        if (closed_) break;
        // Events handled after the previous image may have removed this one.
        if (model.is_loaded(path)) {
            try {
                _apply_auto_process_to_image(path);
            } catch (const std::exception& e) {
                // One image that throws is logged and the rest of the batch goes on.
                main_window_log().error("Error auto-processing {}: {}", path, e.what());
            }
        }
        // Skipped and failed images count as well, so the bar reaches its maximum.
        update_progress(++done);
        // Keeps the window responsive during a long batch. Anything may change in here, including
        // the window closing, so what is read after it has to be checked again.
        QCoreApplication::processEvents();
    }
    _auto_process_running = false;
    if (closed_) return;
    hide_progress(QStringLiteral("Auto-processed %1 image(s)").arg(total));
    // A zero timer rather than a direct call: the next run starts from the event loop, after this
    // one has returned and its batch guard is released.
    if (!_auto_process_queue.empty()) QTimer::singleShot(0, this, &MainWindow::_process_auto_process_queue);
}

// Applies one preset to one image: undo state, switches and values, crop, film base, white
// balance, turn, deskew, then the refresh. The callers working on a selection pass their own copy
// of the preset; the queue passes none, so the preset active at that moment is used. Callers hold
// the batch guard.
void MainWindow::_apply_auto_process_to_image(const std::string& path, const ProcessPreset* preset) {
    ImageModel& model = *image_model_;
    // A copy: the preset list may change while pending events run below.
    const ProcessPreset* chosen = preset ? preset : config->get_active_preset();
    if (!chosen) {
        main_window_log().warning("No active preset found for auto-processing");
        return;
    }
    const ProcessPreset recipe = *chosen;
    // Holding the shared pointer keeps the state valid even if the image is removed while events
    // run.
    const std::shared_ptr<ImageState> state = model.state(path);
    if (!state) return;
    // Still the image this run started on, after pending events ran.
    const auto still_here = [&model, &path, &state] { return model.state(path) == state; };

    // Has to precede the first change, or undo would return to a half-processed image.
    model._save_undo_state(path);
    const PresetRotation rotation = get_preset_rotation(recipe);
    {
        // The lock covers the direct writes to the state and ends with this block; the steps after
        // it run without it.
        const auto lock = model.lock_states();
        // Comes first, since a reset after the switches would undo them.
        if (get_preset_flag(recipe, "reset_before_apply")) state->reset_adjustments();
        // The flags below switch things on and never off: a preset without "bw" leaves a
        // black-and-white image as it is, unless the reset above cleared it.
        if (get_preset_flag(recipe, "negative")) {
            state->negative_enabled = true;
            state->invert_enabled = true;
            state->level_enabled = true;
        }
        if (get_preset_flag(recipe, "mirror")) state->transformation.flip_h = true;
        // Crop, deskew angle and preview size stay as they are (unlike an interactive turn).
        if (!rotation.automatic && rotation.degrees != 0) {
            // Adds to the turn the state already holds instead of replacing it: 90 degrees on top
            // of 90 makes 180.
            state->transformation.rotation = add_rotation_degrees(state->transformation.rotation, rotation.degrees);
        }
        if (get_preset_flag(recipe, "smart_tone")) state->auto_levels_enabled = true;
        if (get_preset_flag(recipe, "bw")) state->bw_enabled = true;
        if (get_preset_flag(recipe, "dust")) state->dust_removal_enabled = true;
        // Runs after the flags, so where both write the same setting the preset's own values win.
        apply_preset_adjustments(*state, recipe);
        state->is_edited = true;
        // These pictures were made with the old settings; left in place, they could be shown again
        // instead of the new result.
        state->working_image_cache = ImageBuffer();
        state->before_after_image_cache = ImageBuffer();
        state->display_thumbnail_cache = QImage();
        state->pipeline_cache.clear_all();
    }

    if (get_preset_flag(recipe, "auto_crop")) crop_manager->apply_auto_crop({path}, true);
    bool negative_without_base = false;
    {
        const auto lock = model.lock_states();
        // Read under the lock into a local, so the detection below runs without it. The negative
        // may have been switched on by an earlier edit, not just by this preset, and a film base
        // already known is kept.
        negative_without_base = state->negative_enabled && !state->film_base_rgb;
    }
    if (negative_without_base) _detect_film_base_for(path);
    if (get_preset_flag(recipe, "auto_wb")) {
        // The path is given explicitly because a queued image need not be part of the selection.
        model.set_wb_method(WhiteBalanceMethod::SHADES_OF_GRAY, std::set<std::string>{path});
    }
    if (rotation.automatic) {
        _apply_auto_rotate_single(path, state);
        QCoreApplication::processEvents();
        // A close among those events ends the run: the session is saved, nothing more is edited.
        if (closed_ || !still_here()) return;
    }
    // Follows the turn, so the deskew starts from the image's final orientation.
    if (get_preset_flag(recipe, "auto_deskew")) model.batch_auto_deskew({path}, true);

    // Sent after the last edit, so listeners find the finished state.
    emit model.state_changed(QString::fromStdString(path));
    if (model.current_image == path) _sync_operations_panel_to_current_state();
    // The result is not used: the call asks for a new thumbnail in place of the one emptied above.
    model.get_thumbnail(path, _thumbnail_render_size());
}

// Each image brings the panel in step when it is the current one; with none (several selected)
// the panel shows the first selected image, which only a refresh of the view shows anew.
void MainWindow::_show_selection_after_preset() {
    if (!image_model_->current_image) update_main_view();
}

// Runs the active preset over the selection at once, without the queue. If another batch is under
// way, the user is told and nothing is retried, unlike the timed run.
void MainWindow::apply_auto_process_to_selected() {
    ImageModel& model = *image_model_;
    if (model.selected_images.empty()) return;
    const ProcessPreset* active = config->get_active_preset();
    if (!active) return;
    // Copied once before the loop, so all images get the same recipe even if the active preset
    // changes while events run.
    const ProcessPreset preset = *active;
    ImageModel::BatchGuard guard(model, false, "Auto-process of the selection");
    if (!guard) {
        _report_batch_refused(QStringLiteral("Auto-process"));
        return;
    }
    // Taken before the loop, since the selection can change during it; the closing message speaks
    // of the images asked for.
    const std::size_t count = model.selected_images.size();
    for (const std::string& path : model.selection_in_order()) {
        if (closed_) return;
        if (model.is_loaded(path)) _apply_auto_process_to_image(path, &preset);
    }
    if (closed_) return;
    _show_selection_after_preset();
    set_status_message(QStringLiteral("Auto-process applied to %1 image(s)").arg(count), ActivityPriority::NEUTRAL,
                       true);
}

// The index counts from 0 in the configured preset list; with three presets, 0 to 2 are valid and
// anything else is ignored without a message.
void MainWindow::apply_preset_by_index_to_selected(int index) {
    ImageModel& model = *image_model_;
    if (model.selected_images.empty() || index < 0 ||
        index >= static_cast<int>(config->auto_process_presets.size())) {
        return;
    }
    const ProcessPreset preset = config->auto_process_presets[static_cast<std::size_t>(index)];
    ImageModel::BatchGuard guard(model, false, "Preset application");
    if (!guard) {
        _report_batch_refused(QStringLiteral("Preset"));
        return;
    }
    const std::size_t count = model.selected_images.size();
    for (const std::string& path : model.selection_in_order()) {
        if (closed_) return;
        if (model.is_loaded(path)) _apply_auto_process_to_image(path, &preset);
    }
    if (closed_) return;
    _show_selection_after_preset();
    std::string name = preset_display_name(preset);
    // A preset without a name is shown by its place counted from 1: index 0 becomes "Preset 1".
    if (name.empty()) name = "Preset " + std::to_string(index + 1);
    set_status_message(QStringLiteral("'%1' applied to %2 image(s)").arg(QString::fromStdString(name)).arg(count),
                       ActivityPriority::NEUTRAL, true);
}

// ---------------------------------------------------------------------------------------------
// Clearing the workspace

void MainWindow::clear_workspace() {
    const QString title = QStringLiteral("Clear Workspace");
    if (image_model_->images().empty()) {
        framory::show_info(this, title, QStringLiteral("Workspace is already empty."));
        return;
    }
    // The answer is about the images there now: captures arriving while the question is open
    // are taken in again from the hot folder after the clear.
    const std::vector<std::string> asked_about = image_model_->images().keys();
    // Events go on while the box is open, which is how images can arrive between the list taken
    // above and the one taken after the answer.
    const auto answer = framory::show_question(
        this, title,
        QStringLiteral("Are you sure you want to clear all loaded images from the workspace?\n\n"
                       "This action cannot be undone."));
    if (answer != QMessageBox::Yes) return;

    const std::set<std::string> asked(asked_about.begin(), asked_about.end());
    // With a and b asked about and a, b and c there now, c counts as arrived meanwhile. Images
    // removed in that time do not matter.
    const std::vector<std::string> now = image_model_->images().keys();
    const bool arrived_meanwhile =
        std::any_of(now.begin(), now.end(), [&asked](const std::string& path) { return asked.count(path) == 0; });
    // Must come before the rescan at the end, which would otherwise bring back the very images the
    // user cleared.
    if (hot_folder_manager) hot_folder_manager->keep_out(asked_about);
    clear_thumbnails();
    // Empties the model completely, newcomers included; that is why they are fetched again below.
    image_model_->clear();
    status_label->setText(QStringLiteral("Workspace cleared"));
    image_view->hide();
    quickstart_view->show();
    update_main_view();
    if (cache_manager) cache_manager->clear_all();
    _exif_cache.clear();
    // A session file that cannot be removed is only logged; the workspace is cleared all the same.
    if (const auto error = _remove_session_file()) main_window_log().warning("Error removing session file: {}", *error);
    if (arrived_meanwhile && hot_folder_manager && hot_folder_manager->hot_folder_enabled &&
        hot_folder_manager->hot_folder_path) {
        hot_folder_manager->scan_hot_folder_for_new_images(*hot_folder_manager->hot_folder_path);
    }
}

// Gives the error text, or none on success. A file that does not exist is success too: exists then
// answers false and leaves the error code clear.
std::optional<std::string> MainWindow::_remove_session_file() {
    std::error_code error;
    const auto session = std::filesystem::path(get_config_directory()) / std::string(SESSION_FILE_NAME);
    if (std::filesystem::exists(session, error)) std::filesystem::remove(session, error);
    if (error) return error.message();
    return std::nullopt;
}

}  // namespace framory
