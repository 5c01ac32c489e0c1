/*
 * Asks the user about one destination file that already exists and turns the pressed button into
 * an action string. The constructor builds the window, and its five buttons all lead to choose(),
 * which stores the action with the checkbox state and then ends the dialog. Closing the window any
 * other way leaves the action empty. handle_file_conflict() blocks until then and hands the result
 * back; the code here only reads the file's size and time and changes nothing on disk.
 */
#include "dialogs/file_conflict.h"

#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <array>

namespace framory {

// For 1536 the loop divides once, giving "1.5 KB". The unit is picked before rounding, so 1048575
// stays below 1024 KB and prints as "1024.0 KB".
QString format_file_size(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("0 B");
    static constexpr std::array<const char*, 4> units{"B", "KB", "MB", "GB"};
    double size = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The second condition stops at the last unit, which keeps units[unit] in range for a size of
    // any magnitude.
    while (size >= 1024.0 && unit + 1 < units.size()) {
        size /= 1024.0;
        ++unit;
    }
    return QString::fromStdString(fmt::format("{:.1f} {}", size, units[unit]));
}

FileConflictDialog::FileConflictDialog(const QString& path, QWidget* parent) : QDialog(parent), path_(path) {
    setWindowTitle(QStringLiteral("File Conflict"));
    setModal(true);
    setMinimumWidth(400);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(QStringLiteral("File Conflict"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    const QFileInfo info(path);
    auto* message = new QLabel(
        QStringLiteral("A file named '%1' already exists in the destination folder.").arg(info.fileName()), this);
    message->setTextFormat(Qt::PlainText);  // the name may look like markup
    message->setWordWrap(true);
    layout->addWidget(message);

    // The details label is added only while the file can still be found, so a lookup by its object
    // name can come back null.
    if (info.exists()) {
        const QString modified = info.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        auto* details = new QLabel(
            QStringLiteral("Existing file: %1, modified %2").arg(format_file_size(info.size()), modified), this);
        details->setObjectName(QStringLiteral("details_label"));
        details->setStyleSheet(QStringLiteral("color: %1;").arg(to_qstring(Colors::TEXT_MUTED)));
        layout->addWidget(details);
    }

    layout->addWidget(new QLabel(QStringLiteral("What would you like to do?"), this));

    // The click handler keeps the bare action pointer, so the text must outlive the button; the
    // string literals passed below do. With auto-default off, pressing Enter chooses none of the
    // actions.
    auto make_button = [this](const QString& text, const QIcon& icon, const char* action) {
        auto* button = new QPushButton(icon, text, this);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, action] { choose(action); });
        return button;
    };
    skip_button = make_button(QStringLiteral(" Skip this file"), icon_skip(), "skip");
    overwrite_button = make_button(QStringLiteral(" Overwrite"), icon_overwrite(), "overwrite");
    overwrite_all_button = make_button(QStringLiteral(" Overwrite all files"), icon_overwrite(), "overwrite_all");
    rename_button = make_button(QStringLiteral(" Rename exported file"), icon_rename(), "rename");
    for (QPushButton* button : {skip_button, overwrite_button, overwrite_all_button, rename_button})
        layout->addWidget(button);

    apply_to_all_checkbox = new QCheckBox(QStringLiteral("Apply this action to all remaining conflicts"), this);
    layout->addWidget(apply_to_all_checkbox);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    cancel_button = make_button(QStringLiteral(" Cancel Export"), icon_cancel(), "cancel");
    bottom->addWidget(cancel_button);
    layout->addLayout(bottom);
}

// Cancelling also ends in accept(), so the dialog's return code does not tell it from the other
// actions; only the action string does. The result is filled in first because accept() closes the
// dialog.
void FileConflictDialog::choose(const char* action) {
    result_.action = action;
    result_.apply_to_all = apply_to_all_checkbox->isChecked();
    accept();
}

FileConflictResult handle_file_conflict(const QString& path, QWidget* parent) {
    FileConflictDialog dialog(path, parent);
    dialog.exec();
    return dialog.get_result();
}

}  // namespace framory
