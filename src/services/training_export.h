// The crop-annotation training export: the source files of the workspace's edited images,
// decoded upright and shrunk to the working size but without their edits, written into a new
// folder "export_<date>_<time>" inside the chosen one, with their crop rectangles as
// object-detection annotations: one YOLO text file per image or one "annotations.csv". Images
// are written under their own file names; one whose name (for YOLO: whose stem) an earlier image
// of the same export took gets "_2", "_3", ... before its extension. A CSV row keeps the crop as
// stored (on the turned picture) with the rotation beside it; a YOLO box is taken back onto the
// picture as written, since a YOLO line has no room for the rotation and mirrors. It runs
// on the user-interface thread and reports through the main window's status line and progress
// bar (TrainingExportHost).
#pragma once

#include "dialogs/export_training_dialog.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace framory {

class ExportManager;
class ImageModel;

// What the training export uses of the main window.
class TrainingExportHost {
public:
    virtual ~TrainingExportHost() = default;
    // Parent of the message boxes and the options dialog (may be null).
    virtual QWidget* dialog_parent() = 0;
    virtual void show_progress(int maximum, const QString& message) = 0;
    virtual void update_progress(int value) = 0;
    virtual void hide_progress(const QString& final_message) = 0;
    // Sets the status text directly (not highlighted, not recorded).
    virtual void set_status_text(const QString& text) = 0;
};

// Runs the options dialog; none when it is cancelled.
using TrainingOptionsAsker = std::function<std::optional<TrainingExportOptions>(QWidget* parent)>;
std::optional<TrainingExportOptions> ask_training_export_options(QWidget* parent);

struct TrainingExportResult {
    int exported = 0;
    int skipped = 0;
    int errors = 0;
    std::string output_dir;  // the dated folder, empty when the export stopped before making it
    QString final_text;
};

// One line of a YOLO annotation: class 0, box centre and size relative to the image, six decimals.
std::string yolo_annotation_line(int x, int y, int w, int h, int image_width, int image_height);
// One CSV field, quoted (with doubled quotes) only when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

// The whole export; message boxes go through the installed prompter. Answers what was done
// (none when it stopped before the options were confirmed or the folder was made).
std::optional<TrainingExportResult> export_training_data(TrainingExportHost& host, ImageModel& model,
                                                         const ExportManager& manager,
                                                         const TrainingOptionsAsker& ask_options =
                                                             ask_training_export_options);

}  // namespace framory
