// The one modal window of an export run after the options dialog, with three pages shown in
// turn: the conflict page (skip, overwrite or rename each existing destination file), the
// progress page (last finished image, bar, counts, elapsed and remaining time, Cancel Export)
// and the summary page (totals, errors, Open Export Folder, Close). The dialog decides nothing
// about the export: it hands back the resolutions, raises abort_requested and answers whether
// the user cancelled or aborted.
#pragma once

#include "dialogs/export_records.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPixmap;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace framory {

// The value is the page's index in the dialog's page stack.
enum class ExportPhase { CONFLICT_RESOLUTION = 0, EXPORTING = 1, SUMMARY = 2 };

// "1:05" from one minute on, "45s" below (seconds truncated).
QString format_export_duration(double seconds);

// A slim bar that glides to the value it is given.
class AnimatedProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit AnimatedProgressBar(QWidget* parent = nullptr);

    void set_value_animated(int value);
    // One animation step (run by the 16 ms timer).
    void animate_step();

    double shown_value() const { return shown_value_; }
    double target_value() const { return target_value_; }
    bool animating() const;

private:
    QTimer* timer_ = nullptr;
    double shown_value_ = 0.0;
    double target_value_ = 0.0;
};

// A label under an opacity effect at full opacity.
class FadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit FadingLabel(QWidget* parent = nullptr);
};

// The summary's mark: the success (or warning) icon growing in with a small overshoot.
class AnimatedCheckmark : public QLabel {
    Q_OBJECT
public:
    explicit AnimatedCheckmark(QWidget* parent = nullptr);

    void set_success(bool success) { success_ = success; }
    bool success() const { return success_; }
    double scale() const { return scale_; }
    bool animating() const;

    void start_animation();
    // One animation step (run by the 16 ms timer).
    void animate_step();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_ = nullptr;
    bool success_ = true;
    double scale_ = 0.0;
};

// One row of the conflict page. Keeps a pointer to the dialog's record and writes its choice
// there.
class ConflictItemWidget : public QFrame {
    Q_OBJECT
public:
    ConflictItemWidget(ExportConflict& conflict, QWidget* parent = nullptr);

    // Sets the record's resolution and checks exactly the matching button.
    void set_resolution(const QString& resolution);
    const ExportConflict& conflict() const { return conflict_; }

    QPushButton* skip_button = nullptr;
    QPushButton* overwrite_button = nullptr;
    QPushButton* rename_button = nullptr;
    QLabel* name_label = nullptr;
    QLabel* details_label = nullptr;

signals:
    void resolution_changed(const QString& dest_path, const QString& resolution);

private:
    ExportConflict& conflict_;
};

class ExportProgressDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_LISTED_ERRORS = 10;

    explicit ExportProgressDialog(QWidget* parent = nullptr);
    ~ExportProgressDialog() override;

    // Conflict page.
    void show_conflict_resolution(const std::vector<ExportConflict>& conflicts);
    bool was_cancelled() const { return cancelled_; }
    // Destination path to "skip", "overwrite" or "rename". Continue Export resolves every row
    // (rows left open are overwritten only after the user confirms it); a row still open
    // answers "skip", so no file is replaced without the user's choice.
    QMap<QString, QString> get_conflict_resolutions() const;

    // Progress page.
    void show_progress(int total_images);
    void update_progress(int current, int total, const QString& step, const QString& source_name,
                         const QString& dest_name, const std::optional<QPixmap>& thumbnail);
    bool is_abort_requested() const { return aborted_; }

    // Summary page.
    void show_summary(const ExportSummary& summary);

    ExportPhase phase() const { return phase_; }
    const QString& output_dir() const { return output_dir_; }
    std::vector<ConflictItemWidget*> conflict_rows() const;

    // Opens a folder in the desktop's file manager, false when it could not; tests replace it.
    std::function<bool(const QString&)> folder_opener;

    // Widgets read by the flow's tests.
    QStackedWidget* pages = nullptr;
    QLabel* conflict_title = nullptr;
    QPushButton* skip_all_button = nullptr;
    QPushButton* overwrite_all_button = nullptr;
    QPushButton* rename_all_button = nullptr;
    QPushButton* conflict_cancel_button = nullptr;
    QPushButton* continue_button = nullptr;

    FadingLabel* thumbnail_label = nullptr;
    QLabel* file_label = nullptr;
    QLabel* step_label = nullptr;
    AnimatedProgressBar* progress_bar = nullptr;
    QLabel* count_label = nullptr;
    QLabel* elapsed_label = nullptr;
    QLabel* remaining_label = nullptr;
    QPushButton* cancel_export_button = nullptr;
    QTimer* elapsed_timer = nullptr;

    AnimatedCheckmark* checkmark = nullptr;
    QLabel* summary_title = nullptr;
    QLabel* success_label = nullptr;
    QLabel* skipped_label = nullptr;
    QLabel* failed_label = nullptr;
    QLabel* renamed_label = nullptr;
    QLabel* missing_label = nullptr;
    QLabel* time_label = nullptr;
    QFrame* error_frame = nullptr;
    QLabel* error_list_label = nullptr;
    QPushButton* open_folder_button = nullptr;
    QPushButton* close_button = nullptr;

signals:
    void abort_requested();

protected:
    // A press on the summary's buttons within the double-click interval of the summary
    // appearing is dropped: it is the second click of a double-click on Continue Export, whose
    // place the Close button takes when the export is quick.
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Closing the window and Escape come here too. During the export, before an abort, asks
    // first: Yes aborts and closes, No keeps the dialog open.
    void reject() override;

private:
    QWidget* build_conflict_page();
    QWidget* build_progress_page();
    QWidget* build_summary_page();
    void set_all_resolutions(const QString& resolution);
    void on_cancel_export_clicked();
    void on_continue_clicked();
    void on_open_folder_clicked();
    void update_elapsed();
    void show_placeholder_thumbnail();
    // Grows the dialog to the height the current page needs at its width (within the screen).
    void fit_height_to_page();
    // Asks whether to stop a running export; Yes sets the aborted flag and emits abort_requested.
    bool confirm_abort(const QString& question);

    ExportPhase phase_ = ExportPhase::CONFLICT_RESOLUTION;
    std::vector<ExportConflict> conflicts_;
    std::vector<ConflictItemWidget*> rows_;
    QVBoxLayout* rows_layout_ = nullptr;
    bool cancelled_ = false;
    bool aborted_ = false;
    std::optional<QElapsedTimer> start_time_;
    // Since the summary page appeared.
    QElapsedTimer summary_shown_;
    int total_images_ = 0;
    QString output_dir_;
};

}  // namespace framory
