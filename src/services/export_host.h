// What the image export uses of the main window: its image model and settings, the filmstrip
// order and section cuts, the shared batch-name field, the analytics service and the workspace
// clearing, plus what the training export uses (message-box parent, status line and progress).
// The main window implements it; tests give a small fake, so the whole export runs without a
// window.
#pragma once

#include "services/training_export.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace framory {

struct AppConfig;
class ImageModel;
class TelemetryService;

class ExportHost : public TrainingExportHost {
public:
    virtual ImageModel& image_model() = 0;
    // The settings record at the time the export manager is made; later replacements reach the
    // manager through ExportManager::set_config.
    virtual std::shared_ptr<AppConfig> config() = 0;
    // Image paths in filmstrip (tile) order, section dividers left out.
    virtual std::vector<std::string> _get_ordered_thumbnail_filepaths() = 0;
    // Sorted section boundaries, each the number of images before a break in filmstrip order.
    virtual std::vector<int> section_cuts() = 0;
    // The text of the shared "Batch:" field, and writing it (without further effects).
    virtual QString tethering_batch_name() = 0;
    virtual void set_tethering_batch_name(const QString& text) = 0;
    // Called after the batch name was written: cleans the field and passes the name on to the
    // tethering controller.
    virtual void on_tethering_batch_name_changed() = 0;
    // Path of "config.json" for every save.
    virtual std::string config_file_path() = 0;
    // The analytics service, or null when there is none.
    virtual TelemetryService* telemetry() = 0;
    // The workspace clearing, which asks its own Yes/No question.
    virtual void clear_workspace() = 0;
};

}  // namespace framory
