// The keyboard-shortcuts reference card: a modal dialog with one read-only table of the
// application's shortcuts by category. Its rows are written for the reader and kept here; they are
// not the shortcut registry's table, which serves the hold-K overlay.
#pragma once

#include <QDialog>

#include <span>

class QPushButton;
class QTableWidget;

namespace framory {

struct ShortcutReferenceRow {
    const char* category;
    const char* action;
    const char* shortcut;
};

class KeyboardShortcutsDialog : public QDialog {
    Q_OBJECT
public:
    explicit KeyboardShortcutsDialog(QWidget* parent = nullptr);

    // The rows, in table order; the same on every platform.
    static std::span<const ShortcutReferenceRow> rows();

    QTableWidget* table() const { return table_; }
    QPushButton* close_button() const { return close_button_; }

private:
    QTableWidget* table_;
    QPushButton* close_button_;
};

}  // namespace framory
