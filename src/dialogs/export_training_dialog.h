// The options of the crop-annotation training export: the annotation format (one YOLO text
// file per image or one CSV file), whether images without a crop are left out, and the folder
// the export's own dated folder is made in. OK stays disabled until a folder is chosen.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace framory {

struct TrainingExportOptions {
    std::string format = "YOLO";  // "YOLO" or "CSV"
    bool exclude_uncropped = false;
    std::string output_dir;  // empty until one is chosen
    friend bool operator==(const TrainingExportOptions&, const TrainingExportOptions&) = default;
};

class ExportTrainingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportTrainingDialog(QWidget* parent = nullptr);

    TrainingExportOptions get_options() const;

    QRadioButton* yolo_radio = nullptr;
    QRadioButton* csv_radio = nullptr;
    QCheckBox* exclude_uncropped_checkbox = nullptr;
    QLineEdit* output_dir_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    // Asks for the folder (through the installed prompter); a chosen one fills the field.
    void browse();
};

}  // namespace framory
