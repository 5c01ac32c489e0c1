// "Export Images": the modal dialog in which the user sets up an export (which images, format
// and size, file naming, destination, what happens afterwards). It opens with the remembered
// export settings of the settings record, keeps its controls consistent while the user works,
// previews a file name, and answers an ExportOptions record. It saves nothing itself: the export
// flow calls remember_export_options when the user asked to keep the choices.
#pragma once

#include "dialogs/export_options.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QToolButton;

namespace framory {

struct AppConfig;

// Writes every option into its settings field (does not save the file).
void remember_export_options(AppConfig& config, const ExportOptions& options);

// The batch name as file and folder names may carry it: without \ / : * ? " < > | and control
// characters (NUL included), blanks made "_", white space trimmed at both ends.
QString clean_batch_name(const QString& text);

// Whether text names one folder directly inside a source folder: empty (the source folder
// itself) or a plain name; never a path (no "/", "\" or ":"), never "..", no control characters.
bool is_safe_subfolder_name(const QString& text);

class ImageExportDialog : public QDialog {
    Q_OBJECT
public:
    ImageExportDialog(std::shared_ptr<AppConfig> config, QWidget* parent = nullptr, int selected_count = 0,
                      int total_count = 0);

    // The options from the current state of the controls (also after the dialog has closed).
    ExportOptions get_options() const;
    // The chosen output folder (empty when none).
    const QString& output_dir() const { return output_dir_; }

    QLabel* scope_label = nullptr;
    QCheckBox* selected_only_checkbox = nullptr;
    QComboBox* format_combo = nullptr;
    QLabel* quality_label = nullptr;
    QComboBox* quality_combo = nullptr;
    QLabel* bitdepth_label = nullptr;
    QComboBox* bitdepth_combo = nullptr;
    QLabel* compression_label = nullptr;
    QComboBox* compression_combo = nullptr;
    QComboBox* size_combo = nullptr;
    QCheckBox* sharpen_checkbox = nullptr;
    QToolButton* advanced_toggle = nullptr;
    QWidget* advanced_widget = nullptr;
    QComboBox* dpi_combo = nullptr;
    QCheckBox* preserve_metadata_checkbox = nullptr;
    QCheckBox* dual_dust_checkbox = nullptr;
    QLineEdit* batch_name_edit = nullptr;
    QRadioButton* keep_names_radio = nullptr;
    QRadioButton* sequential_radio = nullptr;
    QCheckBox* prepend_date_checkbox = nullptr;
    QCheckBox* prepend_batch_checkbox = nullptr;
    QCheckBox* prepend_section_checkbox = nullptr;
    QLabel* sequence_start_label = nullptr;
    QSpinBox* sequence_start_spin = nullptr;
    QLabel* example_label = nullptr;
    QRadioButton* subfolder_radio = nullptr;
    QLineEdit* subfolder_edit = nullptr;
    QRadioButton* directory_radio = nullptr;
    QLineEdit* directory_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QCheckBox* dated_subfolder_checkbox = nullptr;
    QCheckBox* clear_workspace_checkbox = nullptr;
    QCheckBox* remember_checkbox = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void build();
    void load_settings();
    void browse_output_dir();
    void on_batch_name_changed();
    void update_advanced_visibility();
    void update_format_controls();
    void update_folder_controls();
    void update_naming_controls();
    void update_example();
    void update_dated_subfolder_label();
    void update_scope();
    void update_export_button();
    // Sizes the dialog to its contents as far as the screen allows; the sections scroll beyond.
    void fit_to_contents();

    QScrollArea* body_scroll_ = nullptr;
    std::shared_ptr<AppConfig> config_;
    QString output_dir_;
    int selected_count_ = 0;
    int total_count_ = 0;
};

}  // namespace framory
