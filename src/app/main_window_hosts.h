// The window as the crop manager and the export see it. Their host interfaces name some members
// as the window's fields are named (config, image_view, ...), so the window hands each a small
// adapter that forwards to it instead of implementing them itself.
#pragma once

#include "managers/crop_manager.h"
#include "services/export_host.h"

namespace framory {

class MainWindow;

class WindowCropHost : public CropManagerHost {
public:
    explicit WindowCropHost(MainWindow& window) : window_(window) {}

    std::optional<GuideCropSource> guide_crop_source() const override;
    void set_status_message(const QString& text, ActivityPriority priority, bool record) override;
    void show_status_bar_message(const QString& text, int timeout_ms) override;
    void set_status_label_text(const QString& text) override;
    ImageOperationsPanel* operations_panel() override;
    ImageViewWithCrop* image_view() override;
    int auto_crop_sensitivity() const override;
    int auto_crop_shrink_percent() const override;
    QWidget* dialog_parent() override;

private:
    MainWindow& window_;
};

class WindowExportHost : public ExportHost {
public:
    explicit WindowExportHost(MainWindow& window) : window_(window) {}

    // TrainingExportHost
    QWidget* dialog_parent() override;
    void show_progress(int maximum, const QString& message) override;
    void update_progress(int value) override;
    void hide_progress(const QString& final_message) override;
    void set_status_text(const QString& text) override;

    // ExportHost
    ImageModel& image_model() override;
    std::shared_ptr<AppConfig> config() override;
    std::vector<std::string> _get_ordered_thumbnail_filepaths() override;
    std::vector<int> section_cuts() override;
    QString tethering_batch_name() override;
    void set_tethering_batch_name(const QString& text) override;
    void on_tethering_batch_name_changed() override;
    std::string config_file_path() override;
    TelemetryService* telemetry() override;
    void clear_workspace() override;

private:
    MainWindow& window_;
};

}  // namespace framory
