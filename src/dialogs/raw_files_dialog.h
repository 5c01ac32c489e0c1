// The notice shown after an import skipped camera RAW files: how many, which kinds, and what to
// convert them with. Offers "Don't show this message again", which the caller turns into a
// setting.
#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

namespace framory {

// "1 RAW file was skipped (.CR2)." / "3 RAW files were skipped (.ARW, .NEF)."; the endings
// (lower case with their dot, as the folder scan reports them) are sorted and upper-cased.
QString raw_files_count_text(int count, const QSet<QString>& endings);

class RawFilesDialog : public QDialog {
    Q_OBJECT
public:
    RawFilesDialog(int raw_file_count, const QSet<QString>& raw_extensions_found, QWidget* parent = nullptr);

    int raw_file_count() const { return raw_file_count_; }
    const QSet<QString>& raw_extensions_found() const { return raw_extensions_found_; }
    // True only once OK was pressed with the box ticked.
    bool get_dont_show_again() const { return dont_show_again_; }

    QCheckBox* dont_show_checkbox() const { return dont_show_checkbox_; }
    QPushButton* ok_button() const { return ok_button_; }
    QLabel* count_label() const { return count_label_; }

private:
    void on_ok();

    int raw_file_count_;
    QSet<QString> raw_extensions_found_;
    bool dont_show_again_ = false;
    QCheckBox* dont_show_checkbox_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QLabel* count_label_ = nullptr;
};

// Runs the notice modally; true exactly when OK was pressed with the box ticked.
bool show_raw_files_dialog(int count, const QSet<QString>& endings, QWidget* parent = nullptr);

}  // namespace framory
