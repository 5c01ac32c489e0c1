/*
 * Builds the options form in code and hands its state back as a plain struct. The constructor
 * makes the controls, browse() fills the folder field and unlocks OK, and get_options() reads the
 * widgets at the moment it is called. The widgets are the only state, so the options can be read
 * as long as the dialog object exists, also after it has closed.
 */
#include "dialogs/export_training_dialog.h"

#include "core/gui/prompter.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace framory {

ExportTrainingDialog::ExportTrainingDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Export Training Data Options"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* format_group = new QGroupBox(QStringLiteral("Export Format"), this);
    auto* format_layout = new QVBoxLayout(format_group);
    // Both radio buttons share the group box as parent, which makes them exclusive without a
    // QButtonGroup. get_options() depends on that: it looks at csv_radio alone.
    yolo_radio = new QRadioButton(QStringLiteral("YOLO (.txt annotation files)"), format_group);
    csv_radio = new QRadioButton(QStringLiteral("CSV (.csv annotation file)"), format_group);
    yolo_radio->setChecked(true);
    format_layout->addWidget(yolo_radio);
    format_layout->addWidget(csv_radio);
    layout->addWidget(format_group);

    auto* options_group = new QGroupBox(QStringLiteral("Options"), this);
    auto* options_layout = new QVBoxLayout(options_group);
    exclude_uncropped_checkbox = new QCheckBox(QStringLiteral("Exclude Uncropped Images"), options_group);
    exclude_uncropped_checkbox->setToolTip(
        QStringLiteral("If checked, images without any crop boxes will not be exported."));
    options_layout->addWidget(exclude_uncropped_checkbox);
    layout->addWidget(options_group);

    auto* folder_group = new QGroupBox(QStringLiteral("Output Directory"), this);
    auto* folder_layout = new QHBoxLayout(folder_group);
    output_dir_edit = new QLineEdit(folder_group);
    // Read-only, so the user cannot type a path that bypasses browse() and its enabling of OK.
    output_dir_edit->setReadOnly(true);
    output_dir_edit->setPlaceholderText(QStringLiteral("Select output directory..."));
    browse_button = new QPushButton(QStringLiteral("Browse..."), folder_group);
    connect(browse_button, &QPushButton::clicked, this, &ExportTrainingDialog::browse);
    folder_layout->addWidget(output_dir_edit, 1);
    folder_layout->addWidget(browse_button);
    layout->addWidget(folder_group);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_button = buttons->button(QDialogButtonBox::Ok);
    cancel_button = buttons->button(QDialogButtonBox::Cancel);
    ok_button->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ExportTrainingDialog::browse() {
    const QString folder = prompter().existing_directory({this, QStringLiteral("Select Output Directory"), {}, {}});
    // An empty answer counts as a cancelled choice: a folder picked earlier stays in the field and
    // OK keeps its state.
    if (folder.isEmpty()) return;
    output_dir_edit->setText(folder);
    ok_button->setEnabled(true);
}

TrainingExportOptions ExportTrainingDialog::get_options() const {
    TrainingExportOptions options;
    options.format = csv_radio->isChecked() ? "CSV" : "YOLO";
    options.exclude_uncropped = exclude_uncropped_checkbox->isChecked();
    // toStdString() encodes as UTF-8, so whoever turns this into a file path must decode it as
    // UTF-8.
    options.output_dir = output_dir_edit->text().toStdString();
    return options;
}

}  // namespace framory
