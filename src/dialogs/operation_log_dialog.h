// "Recent Operations": the run's consequential operations and warnings, newest first, with a
// copy to the clipboard and the privacy choices of a diagnostic report. The dialog keeps the
// copy of the events it was given and does not follow events recorded while it is open.
#pragma once

#include "core/activity_event.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace framory {

class OperationLogDialog : public QDialog {
    Q_OBJECT
public:
    // entries oldest first, as the recorder hands them out; dropped_count: events that fell out
    // of the recorder's window before these.
    explicit OperationLogDialog(std::vector<ActivityEvent> entries, std::size_t dropped_count = 0,
                                QWidget* parent = nullptr);

    // Puts the events on the clipboard as plain text, oldest first (see operation_log_text).
    void copy_to_clipboard() const;

    std::vector<ActivityEvent> entries;
    QListWidget* list_widget = nullptr;
    QCheckBox* include_filenames = nullptr;
    QCheckBox* include_paths = nullptr;
    QCheckBox* include_technical_log = nullptr;
    QCheckBox* include_current_state = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* report_button = nullptr;

signals:
    // include image filenames, include full image paths, include technical-log excerpt,
    // include current conversion settings.
    void diagnostic_report_requested(bool, bool, bool, bool);

private:
    void on_full_paths_toggled(bool checked);
};

// One list row: local "HH:mm:ss", two blanks, the priority's glyph, two blanks, the summary.
QString operation_log_row_text(const ActivityEvent& event);
// "⚠" warning, "✕" error, "●" info, "•" otherwise.
QString operation_log_glyph(ActivityPriority priority);
// One line per event in the given order, "<ISO time> [<priority>] <summary>", joined by line
// feeds without a trailing one; empty for no events.
QString operation_log_text(const std::vector<ActivityEvent>& entries);

}  // namespace framory
