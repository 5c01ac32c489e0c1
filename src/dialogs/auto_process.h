// The modal editor of one process preset: its name, the automatic steps it runs and the slider
// values (exposure, saturation, clips, manual temperature and tint) it sets, copied from the image
// selected in the filmstrip. It stores nothing in the preset list: the caller reads the finished
// preset (get_result_preset) and adds or replaces it. Saving also copies the steps into the
// settings' older per-step auto-process fields.
#pragma once

#include "core/process_presets.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace framory {

struct AppConfig;
class ImageModel;

class AutoProcessDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_NAME_LENGTH = 30;

    // preset: the preset to change (copied), or null for a new one. mode: "edit" or "new".
    // existing_names: names the preset must not take. Without an image model nothing can be
    // copied.
    explicit AutoProcessDialog(QWidget* parent = nullptr, std::shared_ptr<AppConfig> config = nullptr,
                               const ProcessPreset* preset = nullptr, const QString& mode = QStringLiteral("edit"),
                               const QStringList& existing_names = {}, ImageModel* image_model = nullptr);
    ~AutoProcessDialog() override;

    // The saved preset once the dialog was accepted; no value when it was cancelled.
    std::optional<ProcessPreset> get_result_preset() const;

    // How the summary shows one carried slider value ("Exposure +0.50", "Black Clip -34").
    static QString format_adjustment(std::string_view key, double value);

    // Copy from Selected Image, Clear, Save (what the buttons do).
    void _copy_from_selected_image();
    void _clear_adjustments();
    void _save();

    // The slider values the preset will carry, in the order of PRESET_ADJUSTMENTS.
    PresetAdjustmentValues _adjustments;

    QLineEdit* name_edit = nullptr;
    QLabel* validation_label = nullptr;
    QCheckBox* reset_checkbox = nullptr;
    QCheckBox* negative_checkbox = nullptr;
    QCheckBox* smart_tone_checkbox = nullptr;
    QCheckBox* bw_checkbox = nullptr;
    QCheckBox* dust_checkbox = nullptr;
    QCheckBox* auto_crop_checkbox = nullptr;
    QCheckBox* auto_deskew_checkbox = nullptr;
    QComboBox* rotate_combo = nullptr;
    QCheckBox* mirror_checkbox = nullptr;
    QCheckBox* auto_wb_checkbox = nullptr;
    QLabel* auto_wb_note = nullptr;
    QLabel* adjustments_summary = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

private:
    void build_ui();
    void load_preset();
    bool validate_name();
    void refresh_summary();
    ProcessPreset build_result() const;

    std::shared_ptr<AppConfig> config_;
    std::unique_ptr<ProcessPreset> preset_;
    QString mode_;
    QStringList existing_names_;
    ImageModel* image_model_ = nullptr;
    std::unique_ptr<ProcessPreset> _result_preset;
};

}  // namespace framory
