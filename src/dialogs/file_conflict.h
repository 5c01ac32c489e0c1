// Asks what an export should do with one destination file that already exists: skip it,
// overwrite it (or every conflicting file), write under a new name, or cancel the export.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QPushButton;

namespace framory {

struct FileConflictResult {
    // "skip", "overwrite", "overwrite_all", "rename" or "cancel"; none when the dialog was
    // closed without one of its buttons.
    std::optional<std::string> action;
    bool apply_to_all = false;
    friend bool operator==(const FileConflictResult&, const FileConflictResult&) = default;
};

class FileConflictDialog : public QDialog {
    Q_OBJECT
public:
    explicit FileConflictDialog(const QString& path, QWidget* parent = nullptr);

    FileConflictResult get_result() const { return result_; }
    const QString& path() const { return path_; }

    QCheckBox* apply_to_all_checkbox = nullptr;
    QPushButton* skip_button = nullptr;
    QPushButton* overwrite_button = nullptr;
    QPushButton* overwrite_all_button = nullptr;
    QPushButton* rename_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void choose(const char* action);

    QString path_;
    FileConflictResult result_;
};

// Shows the dialog modally and answers its result.
FileConflictResult handle_file_conflict(const QString& path, QWidget* parent = nullptr);

// "0 B" for 0; otherwise divided by 1024 while at least 1024 and a larger unit remains, with
// one decimal: "512.0 B", "1.5 KB", "2.0 GB", "2048.0 GB".
QString format_file_size(std::int64_t bytes);

}  // namespace framory
