// MainWindow: the application's one window and the owner of every long-lived object of a session
// (settings, activity recorder, disk cache, image model, tethering controller, hot-folder manager,
// export manager, analytics, the widgets, the shortcut manager and overlay). It wires their
// signals to the image model and to its own handlers, restores the last session once it is
// shown, and shuts everything down in order when it closes. It declares no signals of its own.
//
// The implementation is split by concern, one file per area; an area keeps its members together
// below under the same heading:
//   main_window.cpp             construction, signal wiring, deferred start-up, session
//   main_window_shutdown.cpp    the ordered close and the workers it stops
//   main_window_layout.cpp      the widget tree, the Work/Final toggle, the window colour space
//   main_window_status.cpp      status line, progress, Recent Operations, support report
//   main_window_intake.cpp      the single intake, auto-processing, folder scans, clearing
//   main_window_filmstrip.cpp   filmstrip tiles, their order, the rebuild, tile appearance
//   main_window_sections.cpp    section breaks and section navigation
//   main_window_selection.cpp   clicks, removing images, deleting their files
//   main_window_view.cpp        the main view and the metadata table
//   main_window_navigation.cpp  moving through the images
//   main_window_adjust.cpp      adjustment-panel handlers
//   main_window_crop.cpp        auto-crop settings, guide overlay, deskew
//   main_window_paste.cpp       copy and paste of attributes, guide crop, panel sync, reset
//   main_window_actions.cpp     actions, tool bar, menus and their shortcuts
//   main_window_keys.cpp        window keys, the event filter, focus rules, the hold-K overlay
//   main_window_picking.cpp     grey-point and film-base picking, the film-base readout
//   main_window_rotation.cpp    face-based rotation
//   main_window_zoom.cpp        the picker's and the loupe's source images
//   main_window_tether.cpp      the tethering controller and the capture tool bar's camera group
//   main_window_prefs.cpp       Preferences, settings propagation, camera diagnostics, exports
//   main_window_help.cpp        Help commands
//   main_window_update.cpp      the update check
//
// Threads: everything here runs on the user-interface thread. Worker threads the window starts
// (folder scans, the zoom render, the update check) get no Qt parent and delete themselves when
// they finish, so the window never destroys a running thread; the close waits a bounded time for
// the current ones and leaves the rest to end with the process (see workers_left_running).
//
// Note: SessionHost's show_warning and show_error hide the message-box helpers of the same names
// inside member functions; call those as framory::show_warning and framory::show_error.
#pragma once

#include "core/activity_priority.h"
#include "core/json_io.h"
#include "core/process_presets.h"
#include "managers/crop_manager.h"
#include "models/guide_crop_source.h"
#include "utils/result_map.h"
#include "services/session_manager.h"
#include "ui_widgets/thumbnail_widget.h"
#include "utils/exif_utils.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QKeyEvent;
class QMenu;
class QTimer;
class QLabel;
class QLineEdit;
class QCheckBox;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QThread;
class QToolBar;
class QWidget;

namespace cv {
class Mat;
}

namespace framory {

struct AppConfig;
class ActivityRecorder;
class CacheManager;
class CollapsibleSection;
class ContentSizedScrollArea;
class CropManager;
class ExportManager;
class FaceWBLabDialog;
class FaceOrientationDetector;
class HistogramWidget;
class ImageState;
class Logger;
class HotFolderManager;
class ImageLoaderThread;
class ImageModel;
class ImageOperationsPanel;
class ImageViewWithCrop;
class QuickstartWidget;
class ShortcutManager;
class ShortcutOverlay;
class StatusMessageLabel;
class TelemetryService;
class ThumbnailWidget;
class UpdateWorker;
class WindowCropHost;
class WindowExportHost;
class ZoomImageWorker;
struct AutoRotateRecord;
enum class PickerMode : int;

namespace tether {
class SettingsStore;
class TetherBackend;
class TetheringControllerBase;
enum class TetheringState;
struct CameraEntry;
}  // namespace tether
struct UpdateInfo;

// Makes a camera backend over the controller's settings store.
using TetheringBackendFactory =
    std::function<std::unique_ptr<tether::TetherBackend>(const tether::SettingsStore&)>;

// ==== Tethering (main_window_tether.cpp) ======================================================

// The controller the settings' tethering_backend asks for: the legacy gphoto2 one on macOS,
// otherwise the default one over make_backend (the platform's backend when empty).
std::unique_ptr<tether::TetheringControllerBase> create_tethering_controller(
    std::shared_ptr<const AppConfig> config, QObject* parent = nullptr, const TetheringBackendFactory& make_backend = {});
// The settings' tethering_backend, "vantrel" when it is empty.
std::string configured_tethering_backend(const AppConfig& config);
// "Disconnected", "Scanning", ...: the state's name with each word capitalised.
QString tethering_state_label(tether::TetheringState state);
// The batch name as captures may carry it: trimmed, blanks as "_", only letters, digits, "_",
// "-" and "."; no dots or hyphens at either end.
QString clean_tethering_batch_name(const QString& text);

// The window's logger ("framory.main_window"), shared by its files.
Logger& main_window_log();

class MainWindow : public QMainWindow, public SessionHost, public FilmstripMenuHost {
    Q_OBJECT

public:
    // Builds every owned object and the whole window; shows nothing.
    MainWindow();
    ~MainWindow() override;

    // ==== Construction, wiring, start-up and session (main_window.cpp) ========================

    // The per-user settings directory.
    std::string get_config_directory() const;
    // Runs once, right after the window is first shown: colour space, remembered paste choices,
    // session restore, start-up log lines, automatic update check.
    void _deferred_initialization();
    void _log_startup_stats();
    // Restores "session.json" into the window.
    void load_session();
    // Writes "session.json"; the writer's success.
    bool save_session();
    // Writes "session.json" when the workspace changed since this last wrote it, so that a
    // crash or a killed process loses at most one interval of work. Runs on
    // `_session_autosave_timer` from the session restore until the close; false before the
    // restore, after the close, or when the write failed (a failed text is not tried again until
    // the workspace changes; the close writes anyway). The first failure after a write that
    // worked (or the first of all) is shown in the status line and recorded.
    bool autosave_session();
    QTimer* _session_autosave_timer = nullptr;
    // The text of "session.json" for the workspace as it stands; none (logged) when it cannot be
    // built.
    std::optional<std::string> _session_text() const;

    // Settings and the settings file. `config` is replaced by a fresh record when Preferences
    // are saved; every holder is then re-pointed to it.
    std::string config_file_path;
    std::shared_ptr<AppConfig> config;

    // Owned services, in the order they are made.
    std::unique_ptr<ActivityRecorder> activity_recorder;
    std::shared_ptr<CacheManager> cache_manager;
    // Made only when tethering is enabled; no Qt parent. Shut down before it is discarded.
    std::unique_ptr<tether::TetheringControllerBase> tethering_controller;
    // A child of the window (its tool-bar strip lives in the tool bar).
    HotFolderManager* hot_folder_manager = nullptr;
    // Made with the window's export surface (export_host_).
    std::unique_ptr<ExportManager> export_manager;
    std::unique_ptr<TelemetryService> telemetry;
    std::unique_ptr<ShortcutManager> shortcut_manager;
    ShortcutOverlay* shortcut_overlay = nullptr;
    // Made with the window's crop surface (crop_host_), after the widgets.
    std::unique_ptr<CropManager> crop_manager;

    // Plain state the areas share (each area tells its use).
    std::vector<int> section_cuts;
    int auto_crop_sensitivity = 50;
    int auto_crop_shrink_percent = 4;
    std::optional<GuideCropSource> _guide_crop_source;
    std::unordered_map<std::string, ExifFields> _exif_cache;
    std::unique_ptr<FaceOrientationDetector> _face_detector;
    std::optional<std::string> _cataloging_camera_id;
    std::optional<std::string> _telemetry_connected_camera_id;
    bool _is_manual_update_check = false;

    // ==== Shut-down (main_window_shutdown.cpp) ================================================

    // Whether the close gave up waiting for a worker (folder scan, zoom render, update check,
    // tile thread, preload pool or analytics flush) that is still running. The entry point then
    // ends the process without running static destructors under it.
    bool workers_left_running() const;
    // Whether the close has run.
    bool is_closed() const { return closed_; }

    // Worker threads the window started; each has no Qt parent and deletes itself when it
    // finishes (adopt_worker_thread), so these go null by themselves.
    QPointer<ImageLoaderThread> loader_thread;  // the newest folder scan
    std::vector<QPointer<ImageLoaderThread>> _folder_scans;  // every scan still owned
    QPointer<ZoomImageWorker> zoom_image_worker;
    QPointer<UpdateWorker> update_checker_thread;

    // Makes a worker thread safe to start: no Qt parent, deleted (on this thread) once finished.
    static void adopt_worker_thread(QThread* thread);

    // ==== Layout (main_window_layout.cpp) =====================================================

    void setup_ui();
    // Work <-> Final preview of the main view.
    void toggle_preview_mode();
    void _set_macos_srgb_colorspace();

    QToolBar* toolbar = nullptr;
    // The capture strip's place in the tool bar; the window's actions are inserted before it.
    QAction* capture_bar_action = nullptr;
    // The capture toolbar's widgets (owned by the hot-folder manager's strip).
    QLabel* tethering_status_indicator = nullptr;
    QPushButton* tethering_connect_button = nullptr;
    QPushButton* tethering_shutter_button = nullptr;
    QLineEdit* tethering_batch_name = nullptr;
    QCheckBox* follow_checkbox = nullptr;
    QSplitter* main_splitter = nullptr;
    QWidget* view_stack = nullptr;
    ImageViewWithCrop* image_view = nullptr;
    QuickstartWidget* quickstart_view = nullptr;
    HistogramWidget* histogram = nullptr;
    CollapsibleSection* histogram_section = nullptr;
    ImageOperationsPanel* operations_panel = nullptr;
    ContentSizedScrollArea* operations_scroll = nullptr;
    QTableWidget* metadata_table = nullptr;
    CollapsibleSection* metadata_section = nullptr;
    QScrollArea* thumbnail_scroll = nullptr;
    // How much higher the strip is than its tiles.
    static constexpr int FILMSTRIP_EXTRA_HEIGHT = 20;
    QWidget* thumbnail_widget = nullptr;
    QHBoxLayout* thumbnail_layout = nullptr;
    double _filmstrip_wheel_remainder = 0.0;
    bool compact_filmstrip_enabled = false;
    QStatusBar* status_bar = nullptr;
    QLabel* image_count_label = nullptr;
    StatusMessageLabel* status_label = nullptr;
    QProgressBar* status_progress = nullptr;

    // ==== Status line, progress and support report (main_window_status.cpp) ==================

    // Sets the status text. Info, warning and error are highlighted for STATUS_HIGHLIGHT_MS (the
    // newest message owns the highlight); warnings, errors and messages with record set also go
    // to the activity recorder with kind and fields (fields: a JSON object).
    void set_status_message(const QString& message, ActivityPriority priority = ActivityPriority::NEUTRAL,
                            bool record = false, const std::string& kind = "status");
    void set_status_message(const QString& message, ActivityPriority priority, bool record, const std::string& kind,
                            const OrderedJson& fields);
    // Batch progress of an operation on the user-interface thread.
    void show_progress(int max_value, const QString& message);
    void update_progress(int value);
    void hide_progress(const QString& final_message = QStringLiteral("Ready"));
    // Progress of a single-image operation (stage, percent 0 to 100).
    void on_operation_progress(const QString& stage, int percent);
    // A batch the user asked for was refused while another one runs (what: "Auto-crop").
    void _report_batch_refused(const QString& what);
    // Opens Recent Operations.
    void show_operation_log();
    void create_diagnostic_report(bool include_filenames, bool include_full_paths, bool include_technical_log,
                                  bool include_current_state);
    // Selection, current image and its conversion settings (no pixels), for the support report.
    OrderedJson _diagnostic_state() const;

    static constexpr int STATUS_HIGHLIGHT_MS = 6000;
    int _status_highlight_generation = 0;
    // What the highlight timer of the message with that generation does when it fires.
    void _clear_status_highlight(int generation);

    // ==== Intake and auto-processing (main_window_intake.cpp) =================================

    // The single intake of every image, whatever its source: the image is added to the model
    // and, while auto-processing is on, queued for the active preset. A file that cannot be read
    // as an image is not added and is reported once.
    void on_image_load_with_auto_process(const QString& path);
    // A loaded capture whose file was written anew under its name (the hot folder): taken in
    // again as a new arrival, so that the preset's automatic steps run on the new picture; a file
    // that cannot be read as an image is reported and leaves the image as it was.
    void on_image_written_anew(const QString& path);
    // Drains the auto-process queue in one batch with status-bar progress.
    void _process_auto_process_queue();
    // Applies a preset (the active one when none is given) to one loaded image.
    void _apply_auto_process_to_image(const std::string& path, const ProcessPreset* preset = nullptr);
    // After a preset was applied to the selection: the panel shows the first selected image anew.
    void _show_selection_after_preset();
    // The active preset to every selected image (the capture toolbar's apply button).
    void apply_auto_process_to_selected();
    // The stored preset at that list position to every selected image (keys 1 to 9).
    void apply_preset_by_index_to_selected(int index);
    // The file chooser, the folder chooser and the folder scan.
    void add_images();
    void add_folder();
    void load_folder(const QString& folder_path);
    void handle_loader_error(const QString& message);
    // Empties the workspace after a Yes/No question.
    void clear_workspace();

    // Paths waiting for auto-processing, in arrival order.
    std::vector<std::string> _auto_process_queue;
    QTimer* _auto_process_timer = nullptr;
    bool _auto_process_running = false;

    // A file the intake refused, with the reason.
    struct LoadFailure {
        std::string path;
        std::string reason;
    };
    // The key the workspace knows a file by: its full, clean path (one named relative to the
    // working directory must still be found by exports next to it and by the next session).
    static std::string _workspace_key(const QString& path);
    // The intake of one path; a refused file is added to failures instead of being reported.
    void _take_in(const QString& path, std::vector<LoadFailure>& failures);
    // Queues a loaded image for the active preset while auto-processing is on (once).
    void _queue_for_auto_process(const std::string& key);
    // Dropped or chosen files: supported ones go to the intake, RAW ones are announced (after
    // the others were taken in), everything else is ignored. Answers the last path taken in.
    // Failures already met by the caller are reported with those of the files.
    std::optional<QString> _take_in_files(const QStringList& paths, std::vector<LoadFailure> failures = {});
    // One recorded warning for the files of one operation that could not be loaded.
    void _report_load_failures(const std::vector<LoadFailure>& failures);
    // The notice of skipped RAW files, unless the user turned it off.
    void _announce_raw_files(int count, const QSet<QString>& endings);
    // Follow of an arrival (hot folder, tethered capture): selects the images of the set that are
    // in the workspace, while Follow is checked. A mouse button held down (a slider, crop or tile
    // drag under way) would see its gesture end on another image: the selection waits until the
    // button is released, and only the newest arrival is followed then.
    void _follow_arrival(const std::set<std::string>& paths);
    void _follow_when_released();
    std::set<std::string> _pending_follow;
    QTimer* _follow_timer = nullptr;
    // Deletes "session.json" when it exists; the error text when that failed.
    std::optional<std::string> _remove_session_file();

    // ==== Filmstrip, sections and selection ===================================================
    // (main_window_filmstrip.cpp: tiles, order, rebuild, appearance; main_window_sections.cpp:
    // section breaks; main_window_selection.cpp: clicks, removal, deleting files)

    // Path text -> its tile; exactly one tile per loaded image.
    std::unordered_map<std::string, ThumbnailWidget*> thumbnail_widgets;
    // Only the newest scheduled scroll restore acts.
    int _filmstrip_scroll_request = 0;
    // Checkable, Tab anywhere in the window (made with the window's actions); its toggled goes to
    // set_compact_filmstrip.
    QAction* compact_filmstrip_action = nullptr;

    void on_image_loaded(const QString& path);
    void update_thumbnail(const QString& path);
    void on_image_state_changed(const QString& path);
    // Gives every tile its position and writes the filmstrip order into the model.
    void update_thumbnail_indices();
    // Takes a tile or divider out of the strip for good. It may be the sender of the signal being
    // handled, so it is only hidden and cut off from the window now and deleted once control is
    // back in the event loop. The caller takes it out of the layout.
    void _discard_strip_widget(QWidget* widget);
    // Removes every tile, every divider and the section cuts.
    void clear_thumbnails();
    // Paths of the tiles in filmstrip order (dividers skipped).
    std::vector<std::string> _get_ordered_thumbnail_filepaths() const;
    // Scrolls the current image's tile into view (else to the fallback position) once the
    // layout has settled; only the newest request acts.
    void _schedule_current_thumbnail_visible(std::optional<int> fallback_position = std::nullopt);
    void on_thumbnail_reorder_requested(const QString& source_path, const QString& target_path, bool insert_before);
    void on_thumbnail_dropped_on_divider(const QString& path, int boundary, bool insert_after);
    // The tiles a drag moves, in filmstrip order: the whole selection when the dragged image is
    // selected, else its own tile.
    std::vector<ThumbnailWidget*> _moving_tiles(const std::string& dragged) const;
    void set_compact_filmstrip(bool enabled);
    // The size of a tile in the strip now (a narrow bar in the compact strip).
    QSize _filmstrip_thumbnail_size() const;
    // The configured tile size, at which tile images are rendered.
    QSize _configured_thumbnail_size() const;
    // The configured size in the screen's device pixels: the size tile images are made at.
    QSize _thumbnail_render_size() const;
    void _show_filmstrip_context_menu(const QPoint& global_pos);
    void populate_filmstrip_context_menu(QMenu& menu) override;
    // A missing size or mode keeps the configured one.
    void set_thumbnail_appearance(std::optional<int> size, std::optional<QString> display_mode);
    // The configured tile size and display mode on every tile and the strip's height; the tile
    // images rendered afresh.
    void _apply_thumbnail_appearance();

    // Section cuts: a cut c is a break after the first c images in filmstrip order.
    struct SectionRange {
        int number = 0;  // from 1; 0 when the strip is empty
        int start = 0;
        int end = 0;  // exclusive
    };
    void _normalise_section_cuts();
    SectionRange _section_range_for_index(int position) const;
    void _sync_section_cuts_from_layout();
    void add_divider_at_selection(const std::optional<QString>& path = std::nullopt);
    void remove_next_divider();
    void select_section_at_boundary(int boundary);
    void select_current_section();
    // -1 previous, +1 next section.
    void navigate_section(int direction);
    void move_section_divider(int boundary, const QPoint& global_pos);
    void on_thumbnail_section_action(const QString& action, const QString& path);
    void on_divider_context_action(const QString& action, int boundary);

    void on_thumbnail_clicked(const QString& path, bool command_held, bool shift_held);
    // The paths from one to the other, both included, in filmstrip order.
    std::vector<std::string> _select_range(const std::string& from, const std::string& to) const;
    void select_all_thumbnails();
    void on_thumbnail_remove_requested(const QString& path);
    void on_thumbnail_delete_from_disk_requested(const QString& path);
    void remove_selected_images();
    // Asks first, then moves the selected files to the system trash.
    void delete_selected_images_from_disk();

    // ==== Main view and metadata (main_window_view.cpp) =======================================

    void update_main_view();
    void _set_filename_label(const QString& text, const std::optional<QString>& tooltip = std::nullopt);
    void update_metadata_table(const std::string& path);
    // The model took in a source file replaced on disk: its EXIF rows are read again, and a crop
    // the model cleared for it is reported (once: the model takes a file in once per change) and
    // taken off the tile's badges and, for a selected image, the panel.
    void on_source_replaced(const QString& path, bool crop_cleared);
    double _preview_to_full_res_scale(const ImageState& state) const;
    void _on_histogram_toggled(bool expanded);
    void _on_metadata_toggled(bool expanded);
    // A source of at least this many pixels whose preview is not in memory is rendered on the
    // preload pool while the view says it is loading, so that the window stays responsive (a
    // 24-megapixel capture takes seconds); smaller ones are rendered at once.
    std::int64_t background_view_render_pixels = 12'000'000;
    // True when the view now waits for the current image's preview from the pool (and says so).
    bool _show_view_loading(const std::string& path, const QString& name);
    void _on_working_image_preloaded(const QString& path, bool success);
    // The image whose preview the view waits for, and one whose background render failed (the
    // next update renders it at once, to show why).
    std::optional<std::string> _view_waiting_for;
    std::optional<std::string> _view_render_failed;

    // ==== Navigation (main_window_navigation.cpp) =============================================

    // -1 previous, +1 next image in filmstrip order.
    void navigate_images(int direction);
    // Moves the selection to the first (-1) or the last (+1) image in filmstrip order.
    void navigate_to_end(int direction);
    // Asks the model to preload the images after the target in the direction of travel.
    void _preload_adjacent_images(const std::vector<std::string>& paths, int target_index, int direction);
    // Takes the keyboard focus from the batch-name field when it has it; focus_image: the image
    // view gets it.
    void _dismiss_batch_name_focus(bool focus_image = false);

    // ==== Adjustment handlers (main_window_adjust.cpp) ========================================
    // Each edits the selection in filmstrip order through the image model (one undo step per
    // image it changes) unless it says otherwise.

    // Q (-90) and W (+90).
    void rotate_image(int degrees);
    // The panel's rotate buttons.
    void on_rotation_changed(int step);
    // Absolute mirrors, no rotation step.
    void on_mirror_changed(bool flip_h, bool flip_v);
    // Transform reset: each selected image upright, not mirrored sideways.
    void on_transform_reset();
    // "shades_of_gray", "custom", ...: the method of that upper-case name; others are logged.
    void on_wb_method_changed(const QString& method_name);
    void on_custom_wb_changed(double temperature, double tint);
    // A: Auto white balance for the selection.
    void apply_auto_wb();
    // Manual at 0 / 0 without a grey point, one undo step per image it changes.
    void on_wb_reset();
    // Switching on also detects a film base on the reference image when it has none.
    void on_negative_toggled(bool enabled);
    // F: negative on for the selection unless its first image is one, then off; detects a film
    // base when the reference image ends up a negative; synchronises the panel.
    void toggle_negative();
    void on_auto_levels_toggled(bool enabled);
    void on_bw_toggled(bool enabled);
    // B: the opposite of the first selected image's black and white, for the whole selection.
    void toggle_bw();
    void on_dust_removal_toggled(bool enabled);
    void toggle_dust_removal();
    // "none", "fast" or "accurate": the model's display mode, stored in the settings at once.
    void on_dust_removal_display_mode_changed(const QString& mode);
    // Y held: before/after; released: the working view.
    void on_before_after_mode_requested(bool held);
    // The automatic white-balance algorithm chosen in Preferences ("learned", "standard", ...).
    void _on_awb_method_selected(const std::string& method);
    // Developer switches.
    void _on_face_aware_wb_toggled(bool checked);
    void _on_midtone_neutralization_toggled(bool checked);
    void _on_open_face_wb_lab();
    void _on_face_wb_lab_from_button();
    // White balance recomputed for every image; the current one is announced again.
    void _refresh_wb_previews();

    // The window's one Face WB Lab, made on first use.
    QPointer<FaceWBLabDialog> _face_wb_lab;

    // ==== Crop and guide (main_window_crop.cpp) ===============================================

    // Auto-crop settings from the panel: stored in the window (sensitivity, inset) and in the
    // settings, whose file is written at once.
    void on_global_sensitivity_changed(int sensitivity);
    void on_global_shrink_changed(int shrink_percent);
    void on_use_guide_crop_changed(bool enabled);
    // The guide overlay (_update_guide_crop_overlay, with the session surface below) shows the
    // guide mapped onto the current image. Shift+X drops the guide.
    void on_guide_crop_clear_requested();
    // One image: detect and apply its skew (diagnostic: open the tuning dialog instead). Several
    // and not diagnostic: the model's batch.
    void trigger_auto_deskew(bool diagnostic = false);
    void _show_deskew_diagnostic(const std::optional<double>& angle, const cv::Mat& visualization,
                                 const ResultMap& statistics);
    void _apply_deskew_from_diagnostic(double angle);
    // The deskew slider moving (nothing stored) and released (stored on the selection).
    void on_deskew_preview(double angle);
    void on_deskew_applied(double angle);

    // ==== Copy, paste and guide crop (main_window_paste.cpp) ==================================

    // Exactly one image selected: its attributes become the copy.
    void copy_image_attributes();
    // The chosen groups of the copy written into every selected image.
    void paste_image_attributes();
    // The current image's enabled crop becomes the guide.
    void set_guide_crop_from_current();
    // The adjustment panel brought in line with the current image after edits that bypassed it.
    void _sync_operations_panel_to_current_state();
    // Every edit of the selection back to its default.
    void reset_images();

    // Held by the window only: never on the clipboard, never saved.
    std::optional<CopiedAttributes> _copied_attributes;

    // ==== Actions, menus and window shortcuts (main_window_actions.cpp) ========================
    // Every action is owned by the window and always enabled: handlers that need an image or a
    // selection check for it themselves.

    // Creates the actions with their texts, icons, first shortcuts and connections, puts Add,
    // Export and Clear in front of the capture strip, then builds the menus.
    void setup_actions();
    // Empties the menu bar and builds the application menu, File, Edit, Help and, in a developer
    // build only, Dev.
    void setup_menus();
    // The remaining shortcuts; puts the section, section-navigation and filmstrip actions and
    // the window-only commands (Select All, Remove, Delete from Disk, Reset) on the window.
    void setup_shortcuts();

    QAction* add_images_action = nullptr;
    QAction* add_folder_action = nullptr;
    QAction* export_action = nullptr;
    QAction* clear_workspace_action = nullptr;
    QAction* undo_action = nullptr;
    QAction* redo_action = nullptr;
    QAction* preferences_action = nullptr;
    QAction* about_action = nullptr;
    QAction* check_updates_action = nullptr;
    QAction* keyboard_shortcuts_action = nullptr;
    QAction* recent_operations_action = nullptr;
    QAction* export_training_action = nullptr;
    QAction* report_bugs_action = nullptr;
    // Developer actions: they exist in every build, only a developer build shows them (Dev menu).
    QAction* smart_paste_dialog_action = nullptr;
    QAction* auto_grey_point_action = nullptr;
    QAction* export_wb_data_action = nullptr;
    QAction* midtone_neutralization_action = nullptr;  // checkable
    QAction* face_aware_wb_action = nullptr;           // checkable
    QAction* face_wb_lab_action = nullptr;
    QAction* copy_attributes_action = nullptr;
    QAction* paste_attributes_action = nullptr;
    QAction* add_divider_action = nullptr;
    QAction* remove_divider_action = nullptr;
    QAction* select_section_action = nullptr;
    QAction* previous_section_action = nullptr;
    QAction* next_section_action = nullptr;
    // compact_filmstrip_action (Tab anywhere in the window) is the filmstrip's member.
    QAction* paste_crop_action = nullptr;
    QAction* set_guide_crop_action = nullptr;
    QAction* select_all_action = nullptr;
    QAction* remove_selected_action = nullptr;
    QAction* delete_from_disk_action = nullptr;

    // ==== Keyboard, focus and the shortcut overlay (main_window_keys.cpp) =====================
    // The window filters the events of the whole application: wheel over the filmstrip, clicks
    // into the gaps of the compact strip, clicks on the adjustment panel (the keyboard goes back
    // to the image view) and the keys of the batch-name field.

    bool eventFilter(QObject* watched, QEvent* event) override;
    // Exposure of every selected image set to the panel's exposure plus delta (stops), clamped
    // to the slider's range.
    void adjust_exposure(double delta);
    // Escape: the batch-name field loses the focus; several selected images become the first
    // of them in filmstrip order. True when either happened.
    bool _handle_escape();
    // A left-button press on the panel, its scroll area or a pop-out, outside any text entry.
    bool _operation_panel_click_needs_image_focus(QObject* watched, QEvent* event) const;
    void _focus_image_view_for_navigation();
    // Compact strip: a left click between tiles selects the nearest tile (press and release
    // taken here). True when the event was taken.
    bool _handle_filmstrip_background_click(QEvent* event);
    // Links the panel's controls to their keys for the overlay.
    void _register_shortcut_widgets();
    void _show_shortcut_overlay();
    void _hide_shortcut_overlay();

    // A press in a gap of the compact strip, waiting for its release.
    struct FilmstripBackgroundPress {
        QString path;
        QPoint global_pos;
        Qt::KeyboardModifiers modifiers;
    };
    std::optional<FilmstripBackgroundPress> _filmstrip_background_press;
    // A left-button press on the adjustment panel not yet released: the keyboard goes back to the
    // image view only after the release, as a button that loses the focus while held drops its
    // click.
    bool _panel_press_held = false;

    // ==== Grey point and film-base picking (main_window_picking.cpp) ==========================

    // Wires the pickers, film-base controls, automatic rotation, manual white balance from the
    // view and the view's requests for sampling and loupe images; called once by connect_signals.
    void connect_picking_signals();

    // A grey-point sample from the view: vetted, then applied to the selection.
    void on_eyedropper_sampled(int r, int g, int b);
    // Every arm and disarm of the view's picker; the film-base picker shows the plain scan.
    void on_picker_mode_changed(PickerMode mode);
    // Arms the film-base picker on a current negative.
    void on_film_base_pick_requested();
    // A film-base sample from the view (its patch position and spread still held by the picker).
    void on_film_base_sampled(int r, int g, int b);
    void on_film_base_detect();
    void on_film_base_clear();
    // Detects the film base on the reference image and sets it on the selection; an image that
    // has one already is left alone unless forced. True when a base was set.
    bool _auto_detect_film_base(bool force = false, bool announce_refusal = true);
    // Auto-processing: detects and writes the base of one negative straight into its state (no
    // undo step, no message, white balance untouched). True when a base was written.
    bool _detect_film_base_for(const std::string& path);
    // (red slope, 1.0) fitted on the image's geometric render with this base, or none.
    std::optional<SlopePair> _fit_film_slopes(const RgbTriple& base,
                                              const std::optional<std::string>& path = std::nullopt);
    // Why a film-base sample is refused, or none when it is accepted.
    std::optional<QString> _reject_film_base_sample(int r, int g, int b);
    // Selected images still loaded that would lose their grey point to a first film base.
    int _first_base_grey_point_reset_count() const;
    // The panel's film-base swatch with its scan and base clipping warnings.
    void _refresh_film_base_readout();
    // The panel's grey-point swatch clicked: its colour applied to the selection again.
    void _on_grey_point_mode_requested();
    // Developer menu: automatic grey point; white-balance training data.
    void _on_auto_grey_point();
    void _on_export_wb_data();
    // Shift+A in the view: manual white balance for the selection.
    void apply_manual_wb();
    // The image film-base operations measure: the current image, else the first selected one in
    // filmstrip order.
    std::optional<std::string> _film_base_reference_image() const;
    // The recorded warning that film-base operations need a negative.
    void warn_not_negative();

    // ==== Face-based automatic rotation (main_window_rotation.cpp) ============================

    // Turns every selected image so that its faces stand upright; with show_report a per-image
    // detection report follows the status text.
    void on_auto_rotate_requested(bool show_report = false);
    // The window's one detector, made on first use; null when face detection is unavailable.
    FaceOrientationDetector* _get_face_detector();
    // Auto-processing: the same for one image (the live state of path), silently.
    void _apply_auto_rotate_single(const std::string& path, const std::shared_ptr<ImageState>& state);
    void _show_auto_rotate_debug_dialog(const std::vector<AutoRotateRecord>& records, int rotated_count,
                                        int no_face_count);

    // ==== Zoom and picker source images (main_window_zoom.cpp) ================================

    // Hands the picker the current image at the stage its armed mode samples.
    void load_original_image_data_for_eyedropper();
    // When the current image's source file was replaced on disk since it was shown, takes the
    // new file in and shows it (the view still showed the old picture); says whether it did.
    bool _show_anew_if_source_replaced();
    // Starts a full-resolution render of the current image for the loupe.
    void load_full_res_image_for_zoom();
    // The newest render's answer (older renders' answers never get here).
    void _on_zoom_image_ready(const cv::Mat& image, double scale);
    void _on_zoom_image_error(const QString& message);

    // Every zoom render still running (the newest is zoom_image_worker); the close waits for each.
    std::vector<QPointer<ZoomImageWorker>> _zoom_workers;
    // The newest full-resolution request and the image it was made for.
    int _zoom_request_id = 0;
    std::optional<std::string> _zoom_request_path;

    // ==== Tethering (main_window_tether.cpp) ==================================================

    // The camera backend of the default controller the window makes; empty: the platform's.
    // Tests hand in the simulated camera (controllers made from then on use it).
    TetheringBackendFactory tethering_backend_factory;

    // The capture tool bar's camera buttons and batch field, the controller when there is one,
    // and the widgets' first state (called once by connect_signals).
    void connect_tethering_area();
    // The controller the settings ask for, over tethering_backend_factory.
    std::unique_ptr<tether::TetheringControllerBase> create_tethering_controller();
    // Shows the capture tool bar's tethering group exactly when tethering is enabled.
    void _update_tethering_ui_visibility();
    // Wires the controller's signals and starts discovery; nothing without a controller.
    void _connect_tethering_signals();
    void on_tethering_connect_clicked();
    void on_tethering_shutter_clicked();
    // Brings the status dot, the buttons and the status line to the state.
    void on_tethering_state_changed(tether::TetheringState state);
    void on_cameras_detected(const std::vector<tether::CameraEntry>& cameras);
    void _choose_tethering_camera(const std::vector<tether::CameraEntry>& cameras);
    void on_image_captured_tethered(const QString& path);
    void on_tethering_raw_file_downloaded(const QString& path);
    void on_tethering_error(const QString& message);
    void on_tethering_warning(const QString& message);
    void on_tethering_disconnected(const QString& message);
    void on_tethering_cataloging_changed(const QString& camera_id, bool active);
    // Makes a new controller, wires it, hands it the batch name and shows its state.
    void _start_tethering_controller();
    // Shuts the controller down and drops it; the widgets show DISCONNECTED. False when there
    // was none.
    bool _release_tethering_controller();

    // ==== Preferences and settings (main_window_prefs.cpp) ====================================

    // Opens Preferences; a confirmed dialog saves the settings and applies them everywhere.
    void show_preferences();
    // Points every holder of the settings record at `config`.
    void _propagate_config();
    // The camera diagnostics, with the camera released for their duration.
    void run_tether_diagnostics();
    void export_images_dialog();
    void export_training_data();

    // ==== Help (main_window_help.cpp) =========================================================

    // The release highlights; automatic: only when this edition was not shown yet.
    void show_whats_new(bool automatic = false);
    void show_about();
    void show_keyboard_shortcuts();
    void open_bug_report_email();

    // ==== Update check (main_window_update.cpp) ===============================================

    void trigger_automatic_update_check();
    void trigger_manual_update_check();
    void _start_update_check_thread(bool manual);
    void _handle_update_available(const UpdateInfo& info, bool is_new);
    void _handle_no_update_found();
    void _handle_update_error(const QString& error);
    void _on_update_thread_finished();

    // ==== The window's surface for the session restore (SessionHost) ==========================

    ImageModel& image_model() override;
    void set_section_cuts(std::vector<int> cuts) override;
    void _rebuild_filmstrip() override;
    void update_image_count() override;
    void on_selection_changed() override;
    bool has_tethering_batch_name() const override;
    void set_tethering_batch_name_text(const std::string& text) override;
    void on_tethering_batch_name_changed() override;
    void set_guide_crop_source(std::optional<GuideCropSource> guide) override;
    void _update_guide_crop_overlay() override;
    void force_thumbnail_layout_update() override;
    void show_warning(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void connect_signals();
    void connect_crop_manager();
    void connect_intake_signals();
    void connect_filmstrip_signals();
    void connect_adjust_signals();
    void connect_crop_signals();
    void connect_paste_signals();
    void connect_key_handling();
    // Stores a deskew angle from the detector or the tuning dialog on the selection and shows
    // it in the panel and the view; the status text starts with source.
    void apply_deskew_angle(double angle, const char* source);
    // Asks a worker thread to stop (cancel, if given, then requestInterruption), waits
    // first_ms and then second_ms more; true when it ended.
    bool stop_worker_thread(QThread* thread, int first_ms, int second_ms);

    std::unique_ptr<ImageModel> image_model_;
    // The window as the export and the crop manager see it (main_window_hosts.h).
    std::unique_ptr<WindowExportHost> export_host_;
    std::unique_ptr<WindowCropHost> crop_host_;
    bool deferred_initialization_done_ = false;
    // Whether the saved session was restored; until then the close keeps the stored one.
    bool session_restored_ = false;
    // The session text autosave_session last tried to write.
    std::string last_autosaved_session_;
    bool autosave_failed_ = false;
    bool closed_ = false;
    bool workers_left_running_ = false;
};

}  // namespace framory
