// The capture tool bar and the hot folder.
//
// HotFolderManager builds one strip of the main window's tool bar: the auto-process group (switch,
// preset selector, apply button), the hot-folder group (switch, folder label, folder chooser), the
// tethering group (status dot, Connect, shutter, batch name; driven by the window) and the Follow
// box. It watches one folder with a QFileSystemWatcher and hands every new supported image in it
// to the window's single intake through image_load_requested; it also keeps the process presets
// of the settings in step with the preset selector and opens the preset editor.
//
// It talks to the window only through its four signals and the widgets it exposes. Everything
// runs on the user-interface thread; the intake connected to image_load_requested runs inside the
// scan that found the image.
//
// A file is announced only once it is complete: it must be readable, not empty, and either last
// written SETTLE_AGE_MS ago or unchanged (size and modification time) between two looks at least
// SETTLE_MIN_STABLE_MS apart. A writer may pause longer than that, so a picture whose format says
// where it ends (a JPEG's end marker, a PNG's end chunk, a BMP's size in its header) must also
// end there; one that does not waits until it stayed unchanged for SETTLE_CUT_SHORT_MS (then the
// intake reports what is wrong with it). Files that are not ready yet are looked at again every
// SETTLE_CHECK_MS, since writing into a file does not count as a change of its folder; for the
// same reason the files the scans know of are watched themselves, so that one rewritten in place
// (a capture saved anew into the same file) is looked at again.
#pragma once

#include "core/process_presets.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace framory {

struct AppConfig;
class ElidingLabel;
class GroupFrame;
class ImageModel;
class PresetSelector;

// What the preset editor is opened with.
struct PresetEditorRequest {
    QWidget* parent = nullptr;
    std::shared_ptr<AppConfig> config;
    // The preset to change; null for a new one.
    const ProcessPreset* preset = nullptr;
    // "edit" or "new".
    QString mode;
    // Names the edited or new preset must not take.
    QStringList existing_names;
    ImageModel* image_model = nullptr;
};

// Runs the editor modally: the finished preset, or no value when the user cancelled.
using PresetEditor = std::function<std::optional<ProcessPreset>(const PresetEditorRequest&)>;

class HotFolderManager : public QObject {
    Q_OBJECT
public:
    static constexpr int SCAN_DEBOUNCE_MS = 300;
    static constexpr int SELECTION_DELAY_MS = 100;
    static constexpr int SETTLE_CHECK_MS = 500;
    static constexpr int SETTLE_MIN_STABLE_MS = 400;
    static constexpr int SETTLE_AGE_MS = 1000;
    static constexpr int SETTLE_CUT_SHORT_MS = 10000;
    // Looks at a file that stays unreadable or empty before waiting for the folder's next change.
    static constexpr int MAX_UNCHANGED_CHECKS = 10;
    // How often, while monitoring, the watched path is checked to still name the folder watched.
    static constexpr int FOLDER_CHECK_MS = 1000;

    // image_model may be null (no image counts as loaded, the editor cannot copy values).
    HotFolderManager(std::shared_ptr<AppConfig> config, ImageModel* image_model, QWidget* parent_widget);
    ~HotFolderManager() override;

    QWidget* get_ui_bar() const { return ui_bar; }
    // After Preferences were saved and `config` re-pointed: re-reads the folder and switches
    // monitoring off.
    void handle_preferences_saved();
    // One scan of a folder: announces every complete supported image not loaded and not declined.
    void scan_hot_folder_for_new_images(const QString& folder_path);
    // The watcher follows the folder it was given, even renamed away: when the path now names
    // another folder (the old one renamed, a new one made under its name), that one is watched
    // and scanned; when it names none, monitoring goes off as for a removed folder.
    void check_watched_folder();
    // Images the user took out of the workspace: while monitoring is on, those in the watched
    // folder join the declined files, so a later scan does not bring them back in (switching
    // monitoring off and on asks about them again, as about any file not loaded).
    void keep_out(const std::vector<std::string>& image_paths);

    // The settings record; the window assigns a fresh one after Preferences are saved.
    std::shared_ptr<AppConfig> config;
    ImageModel* image_model = nullptr;
    QWidget* parent_widget = nullptr;
    std::optional<QString> hot_folder_path;
    bool hot_folder_enabled = false;
    // Files the user declined to import.
    QSet<QString> ignored_hot_folder_files;
    QFileSystemWatcher* hot_folder_watcher = nullptr;
    QTimer* _scan_debounce_timer = nullptr;
    std::optional<QString> _pending_scan_path;
    // Opens the preset editor; replaced by tests.
    PresetEditor preset_editor;

    QPointer<QWidget> ui_bar;
    GroupFrame* auto_process_group = nullptr;
    QCheckBox* auto_process_checkbox = nullptr;
    PresetSelector* preset_selector = nullptr;
    QPushButton* apply_process_button = nullptr;
    GroupFrame* hot_folder_group = nullptr;
    QCheckBox* enable_checkbox = nullptr;
    ElidingLabel* path_label = nullptr;
    QPushButton* select_button = nullptr;
    GroupFrame* tethering_group = nullptr;
    QLabel* tethering_status_indicator = nullptr;
    QPushButton* tethering_connect_button = nullptr;
    QPushButton* tethering_shutter_button = nullptr;
    QLabel* tethering_batch_label = nullptr;
    QLineEdit* tethering_batch_name = nullptr;
    QCheckBox* follow_checkbox = nullptr;

signals:
    void status_update_requested(const QString& text);
    void image_load_requested(const QString& file_path);
    // A loaded image's file written anew under its name (a frame shot again), now complete: to
    // be taken in again as a new arrival.
    void image_written_anew(const QString& file_path);
    // A set holding the last image a scan added, when Follow is checked.
    void selection_requested(const QSet<QString>& paths);

public slots:
    void on_auto_process_toggled(bool checked);
    void on_preset_selected(const QString& preset_name);
    void on_preset_edit(const QString& preset_name);
    void on_preset_delete(const QString& preset_name);
    void on_new_preset();
    void on_hot_folder_toggled(bool checked);
    void select_hot_folder();
    void on_hot_folder_changed(const QString& path);

private:
    struct FileLook {
        qint64 size = -1;
        std::chrono::nanoseconds mtime{};
        std::chrono::steady_clock::time_point seen;
        int unchanged_checks = 0;
    };

    void _create_ui_bar();
    void _connect_signals();
    void initialize_state_from_config();
    void _update_preset_selector();
    void _update_path_label();
    void _update_hot_folder_monitoring_state();
    void _prompt_import_existing_hot_folder_images(const QString& folder_path);
    // Remembers how the loaded images' files in the folder look now (not those already known),
    // so that the first change seen of one is known as one.
    void _note_loaded_files(const QString& folder_path);
    void _do_debounced_scan();
    // Watches the files of the folder that the scans keep a record of (loaded, refused, waiting
    // to settle), and no others: writing into a file does not count as a change of its folder.
    void _watch_known_files();
    void _do_settle_check();
    void _save_config();
    // Forgets the files waiting to settle and the files the intake refused.
    void _forget_unsettled_files();
    // Records one look at a file that is not ready; true when it is worth looking again soon.
    bool _note_not_ready(const QString& path, qint64 size, std::chrono::nanoseconds mtime);
    // Whether a readable, non-empty file is complete (see the file comment).
    bool _is_settled(const QString& path, qint64 size, std::chrono::nanoseconds mtime,
                     std::chrono::nanoseconds now);

    QTimer* _settle_timer = nullptr;
    QTimer* _folder_check_timer = nullptr;
    // What identifies the folder being watched (device and inode where there are such).
    std::optional<std::pair<quint64, quint64>> _watched_identity;
    QHash<QString, FileLook> _unsettled_files;
    // Files the intake refused (not readable as images), as they were then: they are not offered
    // again at every later change of the folder, only once they change themselves.
    QHash<QString, FileLook> _refused_files;
    // The loaded images' files as the scans last saw them: one written again under its name is
    // announced through image_written_anew once it is complete.
    QHash<QString, FileLook> _loaded_files;
    bool _scanning = false;
};

}  // namespace framory
