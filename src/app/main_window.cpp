// MainWindow: construction in its fixed order, the signal wiring, the deferred start-up and the
// session file.
#include "app/main_window.h"

#include "config.h"
#include "core/constants.h"
#include "core/feature_flags.h"
#include "core/gui/message_box.h"
#include "core/logging_config.h"
#include "app/main_window_hosts.h"
#include "dialogs/paste_attributes_dialog.h"
#include "hardware/hot_folder.h"
#include "managers/crop_manager.h"
#include "managers/shortcut_manager.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "services/cache_manager.h"
#include "services/export_manager.h"
#include "services/telemetry_service.h"
#include "tether/compat/framory_adapter.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/shortcut_overlay.h"
#include "ui_widgets/status_message_label.h"
#include "utils/face_orientation.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace framory {
namespace {

namespace fs = std::filesystem;

// How often the open window writes a changed workspace to "session.json".
constexpr int SESSION_AUTOSAVE_INTERVAL_MS = 2000;

// Creates the settings directory and, on first start, copies the default "config.json" of the
// resources into it. A failure is logged; the settings then start from their defaults.
void prepare_settings_file(const std::string& config_dir, const std::string& config_path) {
    // No step here ends the start-up: the error_code overloads report failure instead of throwing.
    // If the directory cannot be created, the later steps still run and the copy then logs its own
    // error.
    std::error_code error;
    fs::create_directories(config_dir, error);
    if (error) main_window_log().error("Error creating settings directory {}: {}", config_dir, error.message());
    // An existing settings file is left untouched, so the defaults are copied only while there is
    // none.
    if (fs::exists(config_path, error)) return;
    const std::string default_config = get_resource_path("config.json");
    if (!fs::is_regular_file(default_config, error)) return;
    fs::copy_file(default_config, config_path, error);
    if (error) {
        main_window_log().error("Error copying default config: {}", error.message());
    } else {
        main_window_log().info("Copied default config from {} to {}", default_config, config_path);
    }
}

// "Linux", "Darwin", "Windows": the kernel's name as the start-up line gives it.
QString system_name() {
    QString name = QSysInfo::kernelType();
    // Only "winnt" needs a name of its own; for the others a capital first letter is enough, as
    // "linux" becomes "Linux". The empty test below protects the access to the first character.
    if (name == QLatin1String("winnt")) return QStringLiteral("Windows");
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

}  // namespace

Logger& main_window_log() {
    static Logger& logger = get_logger("app.main_window");
    return logger;
}

// The order follows the dependencies: settings first, then the cache and the image model built
// from them, then the services that take the model or a host, then widgets and actions, then the
// connections between them. The crop manager comes last because its own connections need the
// finished panel, view and actions. Moving a step up can hand a null pointer to a later one.
MainWindow::MainWindow() {
    // Settings.
    const std::string config_dir = get_config_directory();
    config_file_path = (fs::path(config_dir) / "config.json").string();
    prepare_settings_file(config_dir, config_file_path);
    config = AppConfig::load_from_file(config_file_path);

    activity_recorder = std::make_unique<ActivityRecorder>();
    // Both switches derive from the one awb_method setting, so at most one is on: "face_priority"
    // gives true and false, "learned" gives false and true, and another value such as "standard"
    // turns both off.
    feature_flags::set_face_aware_wb(config->awb_method == "face_priority");
    feature_flags::set_awb_learned(config->awb_method == "learned");

    cache_manager = std::make_shared<CacheManager>(config->cache_max_size_gb, config->cache_enabled);
    image_model_ = std::make_unique<ImageModel>(config->working_image_max_dim, config, cache_manager);
    image_model_->set_dust_removal_display_mode(config->dust_removal_display_mode);

    // These are copies, so replacing the settings record later does not change them by itself.
    auto_crop_sensitivity = config->auto_crop_sensitivity;
    auto_crop_shrink_percent = config->auto_crop_shrink_percent;

    // The controller stays null while tethering is disabled, so code that uses it has to test it
    // first, as the destructor does.
    if (config->tethering_enabled) tethering_controller = create_tethering_controller();

    hot_folder_manager = new HotFolderManager(config, image_model_.get(), this);
    // The host has to exist before the manager that is given a reference to it, and has to outlive
    // it; the destructor therefore releases the two in the opposite order. The crop host and crop
    // manager follow the same rule.
    export_host_ = std::make_unique<WindowExportHost>(*this);
    export_manager = std::make_unique<ExportManager>(*export_host_);
    telemetry = std::make_unique<TelemetryService>(config);
    telemetry->identify();
    telemetry->track("session_start");

    setup_ui();
    setup_actions();
    setup_shortcuts();
    // Needs the widgets, because it connects the panel, the view and the hot-folder manager by
    // pointer. The crop manager does not exist yet, which is why its connections are made
    // separately at the end.
    connect_signals();

    shortcut_manager = std::make_unique<ShortcutManager>(this, [this] { toggle_preview_mode(); });
    shortcut_manager->register_shortcuts();
    shortcut_overlay = new ShortcutOverlay(this);
    shortcut_overlay->hide();
    _register_shortcut_widgets();

    crop_host_ = std::make_unique<WindowCropHost>(*this);
    crop_manager = std::make_unique<CropManager>(*crop_host_, config, *image_model_);
    connect_crop_manager();
}

MainWindow::~MainWindow() {
    // Dependants first, the image model and the disk cache last. Widgets go with the window.
    crop_manager.reset();
    // Released only after the crop manager, which was built on a reference to this host.
    crop_host_.reset();
    shortcut_manager.reset();
    // An ordered close sets closed_ and has its own shut-down, so the helper is stopped here only
    // for a window that is destroyed without having been closed, for example after a start-up that
    // ended early.
    if (tethering_controller && !closed_) tethering_controller->shutdown_helper();
    tethering_controller.reset();
    telemetry.reset();
    export_manager.reset();
    export_host_.reset();
    image_model_.reset();
}

std::string MainWindow::get_config_directory() const { return get_app_config_directory(); }

ImageModel& MainWindow::image_model() { return *image_model_; }

// ---------------------------------------------------------------------------------------------
// Wiring

void MainWindow::connect_signals() {
    // Call this once: connecting the same signal again would add a second connection, and each
    // handler would then run twice per signal. The connections keep Qt's default type, so a signal
    // emitted on a worker thread is queued and its handler runs on the window's thread, where
    // widgets may be touched.
    ImageModel* model = image_model_.get();
    connect(model, &ImageModel::image_loaded, this, &MainWindow::on_image_loaded);
    connect(model, &ImageModel::thumbnail_ready, this, &MainWindow::update_thumbnail);
    connect(model, &ImageModel::state_changed, this, &MainWindow::on_image_state_changed);
    connect(model, &ImageModel::selection_changed, this, &MainWindow::on_selection_changed);
    connect(model, &ImageModel::processing_started, this, &MainWindow::show_progress);
    connect(model, &ImageModel::processing_progress, this, &MainWindow::update_progress);
    connect(model, &ImageModel::processing_finished, this, &MainWindow::hide_progress);
    connect(model, &ImageModel::operation_progress, this, &MainWindow::on_operation_progress);
    connect(model, &ImageModel::source_replaced, this, &MainWindow::on_source_replaced);
    connect(model, &ImageModel::working_image_preloaded, this, &MainWindow::_on_working_image_preloaded);
    connect(model, &ImageModel::batch_refused, this, &MainWindow::_report_batch_refused);

    // The window is passed as the context object, so the connection ends with it and the lambda
    // cannot run on a destroyed window.
    connect(hot_folder_manager, &HotFolderManager::status_update_requested, this,
            [this](const QString& text) { status_label->setText(text); });
    connect(hot_folder_manager, &HotFolderManager::image_load_requested, this,
            &MainWindow::on_image_load_with_auto_process);
    connect(hot_folder_manager, &HotFolderManager::image_written_anew, this, &MainWindow::on_image_written_anew);
    connect(hot_folder_manager, &HotFolderManager::selection_requested, this, [this](const QSet<QString>& paths) {
        // Follow names the last file the scan announced, which the intake may have refused (not an
        // image at all): only images in the workspace are selected, and none leaves the selection.
        std::set<std::string> selection;
        for (const QString& path : paths) selection.insert(path.toStdString());
        _follow_arrival(selection);
    });
    connect_tethering_area();

    ImageOperationsPanel* panel = operations_panel;
    connect(panel, &ImageOperationsPanel::negative_toggled, this, &MainWindow::on_negative_toggled);
    connect(panel, &ImageOperationsPanel::wb_eyedropper_requested, image_view,
            &ImageViewWithCrop::activate_eyedropper);
    connect(panel, &ImageOperationsPanel::wb_eyedropper_cancel_requested, image_view,
            &ImageViewWithCrop::deactivate_eyedropper);
    connect(panel, &ImageOperationsPanel::film_base_pick_cancel_requested, image_view,
            &ImageViewWithCrop::disarm_picker);
    // These three adjustments go from the panel straight to the model. The negative switch above
    // goes through a window handler instead, because turning it on also looks for a film base.
    connect(panel, &ImageOperationsPanel::level_clip_values_changed, model, &ImageModel::set_level_clip_values);
    connect(panel, &ImageOperationsPanel::exposure_adjustment_changed, model, &ImageModel::set_exposure_adjustment);
    connect(panel, &ImageOperationsPanel::saturation_adjustment_changed, model,
            &ImageModel::set_saturation_adjustment);

    connect(image_view, &ImageViewWithCrop::request_next_image, this, [this] { navigate_images(1); });
    connect(image_view, &ImageViewWithCrop::request_previous_image, this, [this] { navigate_images(-1); });
    connect(image_view, &ImageViewWithCrop::preview_mode_toggled, this, &MainWindow::toggle_preview_mode);
    connect(image_view, &ImageViewWithCrop::toggle_auto_levels_requested, panel,
            &ImageOperationsPanel::toggle_auto_levels);
    connect(image_view, &ImageViewWithCrop::deskew_angle_changed, model, &ImageModel::set_deskew_angle);

    connect_adjust_signals();
    connect_crop_signals();
    connect_paste_signals();
    connect_intake_signals();
    connect_filmstrip_signals();
    connect_picking_signals();
    connect_key_handling();
}

// Panel fields, canvas drags, shortcuts and menu actions all lead to the one crop manager, which
// keeps crop edits in a single place. The manager is the receiver of each connection, so Qt
// removes them when the destructor releases it; no disconnect is needed.
void MainWindow::connect_crop_manager() {
    CropManager* crop = crop_manager.get();
    connect(operations_panel, &ImageOperationsPanel::crop_reset_requested, crop, &CropManager::reset_crop);
    connect(operations_panel, &ImageOperationsPanel::crop_values_changed, crop, &CropManager::on_spinbox_values_changed);
    connect(operations_panel, &ImageOperationsPanel::auto_detect_crop_requested, crop,
            &CropManager::trigger_auto_detect);
    connect(image_view, &ImageViewWithCrop::crop_rect_changed, crop, &CropManager::on_canvas_rect_changed);
    connect(image_view, &ImageViewWithCrop::crop_disabled_by_shortcut, crop, &CropManager::clear_crop_by_shortcut);
    connect(image_view, &ImageViewWithCrop::paste_crop_requested, crop, &CropManager::paste_crop_interactive);
    connect(image_view, &ImageViewWithCrop::smart_paste_crop_requested, crop, &CropManager::smart_paste);
    // This action and the next come from setup_actions, which must have run before this method.
    connect(smart_paste_dialog_action, &QAction::triggered, crop, &CropManager::show_smart_paste_dialog);
    connect(paste_crop_action, &QAction::triggered, crop, &CropManager::paste_crop_interactive);
}

// ---------------------------------------------------------------------------------------------
// Deferred start-up

void MainWindow::_deferred_initialization() {
    // Never on a closed window (a quit during the start-up): it has let its services go.
    if (deferred_initialization_done_ || closed_) return;
    // Set before the work starts, not after it: a second call made while a message box below is
    // still open returns at once instead of restoring the session twice.
    deferred_initialization_done_ = true;
    _set_macos_srgb_colorspace();
    PasteAttributesDialog::set_remembered_selections({
        {"negative", config->paste_attr_negative},
        {"tune", config->paste_attr_tune},
        {"white_balance", config->paste_attr_white_balance},
        {"crop", config->paste_attr_crop},
        {"transformations", config->paste_attr_transformations},
        {"retouch", config->paste_attr_retouch},
    });
    // Settings that could not be read were replaced by the defaults: the user is told, and where
    // the file went.
    if (const auto& copy = config->_unreadable_file_copy) {
        // The optional has three cases: no value means the settings were read, an empty path means
        // they were unreadable and no copy can be named, and a filled path names the copy that was
        // kept.
        std::string text = "Your settings could not be read, so the default settings are in use.";
        if (!copy->empty()) text += "\n\nThe unreadable settings file was kept as " + *copy + ".";
        show_warning("Settings Not Restored", text);
    }
    load_session();
    // Set only after the restore has returned. If the window is closed while the restore is still
    // showing a warning, the flag is false and the stored session is kept rather than replaced by
    // a half-filled workspace.
    session_restored_ = true;
    // Only now: an earlier write would replace the saved workspace before it was restored.
    _session_autosave_timer = new QTimer(this);
    _session_autosave_timer->setInterval(SESSION_AUTOSAVE_INTERVAL_MS);
    connect(_session_autosave_timer, &QTimer::timeout, this, [this] { autosave_session(); });
    _session_autosave_timer->start();
    _log_startup_stats();
    trigger_automatic_update_check();
}

void MainWindow::_log_startup_stats() {
    main_window_log().warning("System: {} {} ({})", system_name().toStdString(), QSysInfo::kernelVersion().toStdString(),
                  QSysInfo::currentCpuArchitecture().toStdString());
    const std::size_t count = image_model_->images().size();
    if (count > 0) {
        main_window_log().warning("Session restored: {} image(s)", count);
    } else {
        main_window_log().warning("Session: no images loaded");
    }
}

// ---------------------------------------------------------------------------------------------
// Session

void MainWindow::load_session() {
    // The window passes itself as the SessionHost, so the restore fills the model, section cuts,
    // batch name and guide through the methods of that interface. A false result does not mean an
    // empty workspace: images may have been restored although some files are missing.
    const bool loaded = SessionManager::load_session(get_config_directory(), *this);
    const bool has_images = !image_model_->images().empty();
    // Decided by the images and not by the result, so that a partial restore also replaces the
    // quick-start page with the image view.
    if (has_images) {
        quickstart_view->hide();
        image_view->show();
    }
    if (loaded) {
        if (has_images) {
            status_label->setText(QStringLiteral("Session loaded successfully"));
        } else {
            main_window_log().debug("Session loaded with no images");
        }
        return;
    }
    // Images whose files are missing are kept (their drive may come back); the restore has
    // listed them in its warning box.
    int missing = 0;
    {
        // The states are read under the model's lock, and the inner block releases it before the
        // status message is set. With 3 of 20 files missing the count is 3, and the message and
        // the recorded missing_count both carry it; with 0 the failure has another cause and the
        // general text is shown.
        const auto lock = image_model_->lock_states();
        for (const auto& [path, state] : image_model_->images()) missing += state->file_missing ? 1 : 0;
    }
    if (missing > 0) {
        set_status_message(QStringLiteral("Session loaded: %1 image file(s) missing").arg(missing),
                           ActivityPriority::WARNING, true, "session_files_missing",
                           OrderedJson{{"missing_count", missing}});
    } else {
        set_status_message(QStringLiteral("Failed to load previous session"), ActivityPriority::WARNING, true);
    }
}

std::optional<std::string> MainWindow::_session_text() const {
    const QString batch_name = tethering_batch_name ? tethering_batch_name->text() : QString();
    // An exception must not leave this method: autosave calls it from a timer slot, and Qt does
    // not support exceptions passing through its event loop. The caller gets no text instead and
    // writes nothing.
    try {
        return SessionManager::session_text(*image_model_, image_model_->current_image, image_model_->selected_images,
                                            batch_name.toStdString(), _guide_crop_source, section_cuts);
    } catch (const std::exception& e) {
        main_window_log().error("Error saving session: {}", e.what());
        return std::nullopt;
    }
}

bool MainWindow::save_session() {
    const std::optional<std::string> text = _session_text();
    // Without a text the write is skipped, so the session file already on disk stays as it is. The
    // autosave's record of its last text is not updated here, so its next tick may write the same
    // content once more.
    return text && SessionManager::write_session_text(get_config_directory(), *text);
}

bool MainWindow::autosave_session() {
    // The timer is created only after the restore, so a null timer also means that the saved
    // workspace has not been read yet and must not be overwritten.
    if (!_session_autosave_timer || closed_) return false;
    const std::optional<std::string> text = _session_text();
    if (!text) return false;
    // A text that could not be written is tried again on every tick, not only after the next
    // edit: once the disk has room again, the last edits must reach it without another one.
    if (*text == last_autosaved_session_ && !autosave_failed_) return true;
    // Remembered before the write, even if that fails; autosave_failed_ is what forces the retry.
    // Suppose text A is on disk and an edit gives B: a failed write leaves B remembered and the
    // flag set, so the next tick writes B again. Once that works the flag is cleared, and later
    // ticks with B return true without touching the disk.
    last_autosaved_session_ = *text;
    std::string error;
    if (SessionManager::write_session_text(get_config_directory(), *text, &error)) {
        autosave_failed_ = false;
        return true;
    }
    // Said once, while the user can still act (free space, a writable folder); the next write
    // that works ends it.
    if (!autosave_failed_) {
        set_status_message(QStringLiteral("The workspace could not be saved: %1").arg(QString::fromStdString(error)),
                           ActivityPriority::WARNING, true);
    }
    // Set after the test above, so that the first failure is reported and the following ones stay
    // silent until a write succeeds.
    autosave_failed_ = true;
    return false;
}

void MainWindow::set_section_cuts(std::vector<int> cuts) { section_cuts = std::move(cuts); }

bool MainWindow::has_tethering_batch_name() const { return tethering_batch_name != nullptr; }

void MainWindow::set_tethering_batch_name_text(const std::string& text) {
    // Without a batch-name field the restored text is dropped; session_text is then given an empty
    // name.
    if (tethering_batch_name) tethering_batch_name->setText(QString::fromStdString(text));
}

void MainWindow::set_guide_crop_source(std::optional<GuideCropSource> guide) { _guide_crop_source = std::move(guide); }

void MainWindow::show_warning(const std::string& title, const std::string& text) {
    framory::show_warning(this, QString::fromStdString(title), QString::fromStdString(text));
}

void MainWindow::show_error(const std::string& title, const std::string& text) {
    framory::show_error(this, QString::fromStdString(title), QString::fromStdString(text));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The base class handles the resize in any case; the view is refreshed only while there is an
    // image model to draw from.
    if (image_model_) update_main_view();
}

}  // namespace framory
