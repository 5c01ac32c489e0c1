// The Preferences dialog: thumbnails, preview size and preloading, the automatic white-balance
// method, the disk cache, tethering and usage analytics, in four tabs. It is filled from the
// settings record it is opened with and never changes that record: after OK the caller takes
// get_settings() (a whole "config.json" document) or confirmed_config() (the record built from
// it) and saves and re-points its holders itself. Cancel changes no setting. While open, the
// dialog can clear the disk cache and can ask its owner for the camera diagnostics
// (tether_diagnostics_requested).
#pragma once

#include "core/constants.h"

#include <QDialog>
#include <nlohmann/json_fwd.hpp>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace framory {

struct AppConfig;
class CacheManager;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // platform decides the tethering backends offered (the legacy one on macOS only).
    explicit PreferencesDialog(std::shared_ptr<const AppConfig> config, QWidget* parent = nullptr,
                               std::shared_ptr<CacheManager> cache_manager = nullptr,
                               Platform platform = current_platform());
    ~PreferencesDialog() override;

    // The record's document with the keys this dialog shows taken from its controls; every other
    // key is the record's. Hot-folder monitoring is always reported as switched off.
    nlohmann::ordered_json get_settings() const;
    // The settings record built from get_settings(), remembering the opened record's file path.
    std::shared_ptr<AppConfig> confirmed_config() const;

    // Sets every control from the record (values it does not offer fall back as documented).
    void load_settings();
    // The "Cache Status:" line: the cache's current size, or why there is none.
    void update_cache_size_display();
    // Asks, then empties the disk cache; a cleared cache stays cleared whatever the dialog's answer.
    void clear_cache();
    // Folder chooser for the capture destination; a chosen folder replaces the field's text.
    void browse_capture_directory();
    // The legacy backend's setup instructions (macOS), built but not shown; show_tethering_setup
    // runs it modally.
    std::unique_ptr<QDialog> create_tethering_setup_dialog();
    void show_tethering_setup();

    // What is wrong with the typed input (empty when nothing is): a capture destination that is
    // not a full folder path or names a file, a cache size that is not a whole number in range.
    QString validation_error() const;
    // Accepts only valid input; otherwise warns, shows the offending control and stays open.
    void accept() override;

    const std::shared_ptr<const AppConfig> config;
    const std::shared_ptr<CacheManager> cache_manager;

    QTabWidget* tabs = nullptr;
    QComboBox* thumbnail_size_combo = nullptr;
    QComboBox* thumbnail_display_mode_combo = nullptr;
    QCheckBox* preload_checkbox = nullptr;
    QComboBox* working_image_combo = nullptr;
    QComboBox* awb_method_combo = nullptr;
    QCheckBox* cache_enabled_checkbox = nullptr;
    QSpinBox* cache_size_spin = nullptr;
    QLabel* cache_status_label = nullptr;
    QPushButton* clear_cache_button = nullptr;
    QComboBox* tethering_backend_combo = nullptr;
    QPushButton* tethering_setup_button = nullptr;  // macOS only, else null
    QCheckBox* tethering_enabled_checkbox = nullptr;
    QLineEdit* capture_dir_edit = nullptr;
    QPushButton* browse_capture_button = nullptr;
    QCheckBox* delete_after_download_checkbox = nullptr;
    QPushButton* tether_diagnostics_button = nullptr;
    QCheckBox* telemetry_checkbox = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

signals:
    // The user asked for the camera diagnostics report; the dialog stays open.
    void tether_diagnostics_requested();

private:
    struct InputProblem {
        QString message;
        QWidget* control = nullptr;  // null: no problem
    };
    InputProblem find_input_problem() const;

    void setup_ui(Platform platform);
    QWidget* create_general_tab();
    QWidget* create_advanced_tab();
    QWidget* create_tethering_tab(Platform platform);
    QWidget* create_privacy_tab();
};

}  // namespace framory
