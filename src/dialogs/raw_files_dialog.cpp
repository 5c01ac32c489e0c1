/*
 * Builds the modal notice about skipped RAW files top to bottom in one vertical layout and hands
 * back the user's "don't show again" choice. The constructor fills the layout with the small label
 * helpers and raw_files_count_text, on_ok records the checkbox, and show_raw_files_dialog runs the
 * dialog and reads the recorded value. The widgets are children of the dialog, which deletes them
 * with itself.
 */
#include "dialogs/raw_files_dialog.h"

#include "core/gui/icons.h"
#include "core/gui/prompter.h"
#include "core/gui/qt_colors.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace framory {
namespace {

constexpr int ICON_SIZE = 32;
constexpr std::string_view CONVERTERS_COLOR = "#cccccc";
constexpr std::string_view TIP_COLOR = "#c98200";

QLabel* coloured_label(const QString& text, std::string_view colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(to_qstring(colour)));
    return label;
}

// point_size_delta is relative to the label's own font, so 2 turns a 10 point font into 12; 0
// leaves the size alone.
QLabel* bold_label(const QString& text, QWidget* parent, int point_size_delta = 0) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    if (point_size_delta != 0) font.setPointSize(font.pointSize() + point_size_delta);
    label->setFont(font);
    return label;
}

}  // namespace

// A QSet has no fixed order, so sorting is what makes the same endings give the same text each
// time. The count is independent of the set: 3 files of one kind show a single ending, and an
// empty set leaves empty brackets.
QString raw_files_count_text(int count, const QSet<QString>& endings) {
    QStringList sorted = endings.values();
    sorted.sort();
    const QString list = sorted.join(QStringLiteral(", ")).toUpper();
    if (count == 1) return QStringLiteral("1 RAW file was skipped (%1).").arg(list);
    return QStringLiteral("%1 RAW files were skipped (%2).").arg(count).arg(list);
}

RawFilesDialog::RawFilesDialog(int raw_file_count, const QSet<QString>& raw_extensions_found, QWidget* parent)
    : QDialog(parent), raw_file_count_(raw_file_count), raw_extensions_found_(raw_extensions_found) {
    setWindowTitle(QStringLiteral("RAW Files Detected"));
    setModal(true);
    setMinimumWidth(450);
    setMaximumWidth(550);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(icon_warning().pixmap(ICON_SIZE, ICON_SIZE));
    icon->setFixedSize(ICON_SIZE, ICON_SIZE);
    header->addWidget(icon);
    header->addWidget(bold_label(QStringLiteral("RAW Files Not Supported"), this, 2));
    header->addStretch();
    layout->addLayout(header);

    count_label_ = new QLabel(raw_files_count_text(raw_file_count, raw_extensions_found), this);
    // Lets long text break into lines, since the dialog may not grow wider than its maximum width.
    count_label_->setWordWrap(true);
    layout->addWidget(count_label_);

    auto* explanation = coloured_label(
        QStringLiteral("Framory Studio is designed for processing scanned film images, not digital camera RAW "
                       "files. RAW files require demosaicing and color processing that's better handled by "
                       "dedicated software."),
        Colors::TEXT_SECONDARY, this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    layout->addSpacing(8);
    layout->addWidget(bold_label(QStringLiteral("Please convert your RAW files using:"), this));
    layout->addWidget(coloured_label(QStringLiteral("    Adobe Lightroom\n"
                                                    "    Capture One\n"
                                                    "    darktable (free)\n"
                                                    "    Your camera manufacturer's software"),
                                     CONVERTERS_COLOR, this));

    layout->addSpacing(8);
    auto* tip =
        coloured_label(QStringLiteral("Tip: Export as 16-bit TIFF to preserve maximum quality."), TIP_COLOR, this);
    // font() returns the label's font by value, so the italic copy has to be set back to take
    // effect.
    QFont italic = tip->font();
    italic.setItalic(true);
    tip->setFont(italic);
    layout->addWidget(tip);

    layout->addSpacing(16);
    dont_show_checkbox_ = new QCheckBox(QStringLiteral("Don't show this message again"), this);
    layout->addWidget(dont_show_checkbox_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_button_ = new QPushButton(QStringLiteral("OK"), this);
    ok_button_->setDefault(true);
    ok_button_->setMinimumWidth(80);
    // Goes through on_ok instead of straight to accept(), because the checkbox must be read first.
    connect(ok_button_, &QPushButton::clicked, this, &RawFilesDialog::on_ok);
    buttons->addWidget(ok_button_);
    layout->addLayout(buttons);
}

// Stores the checkbox state before accept() ends the modal run, so it is in place when
// show_raw_files_dialog asks for it. Escape and closing the window bypass this slot, which leaves
// the flag at its initial false even with the box ticked.
void RawFilesDialog::on_ok() {
    dont_show_again_ = dont_show_checkbox_->isChecked();
    accept();
}

bool show_raw_files_dialog(int count, const QSet<QString>& endings, QWidget* parent) {
    RawFilesDialog dialog(count, endings, parent);
    // The dialog's result code is not needed, as the flag already tells OK apart from closing. The
    // flag is read while the dialog is still on the stack.
    prompter().run_dialog(dialog);
    return dialog.get_dont_show_again();
}

}  // namespace framory
