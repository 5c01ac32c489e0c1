// The frame shared by the detector tuning dialogs: slider rows whose double-click returns them to
// their starting value, a 300 ms debounce that starts one detection after the last change, one
// current detection worker on a thread of its own (a newer run supersedes it: whatever it still
// reports, queued results included, is dropped), the overlay panel scaled to at most 600 pixels,
// and closing that stops the timers and leaves no run behind.
#pragma once

#include "utils/bit_depth.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QThread>

#include <opencv2/core/types.hpp>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace framory {

class ResettableSlider;

// The size an overlay of width x height is shown at: scaled by 600 over its longer side when
// either side exceeds 600 (truncated), else unchanged.
cv::Size overlay_display_size(int width, int height);

// A detection run on a thread of its own. A subclass holds its input (shared, never written)
// and parameters and calls its detector once from run(); a detector that throws is reported by
// error_occurred with the exception's text and nothing else.
class DetectionWorker : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void error_occurred(const QString& message);

protected:
    void run() final;
    // Calls the detector and emits detection_complete; may throw.
    virtual void detect() = 0;
};

class TuningDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int DEBOUNCE_MS = 300;
    static constexpr int MAX_DISPLAY_SIDE = 600;

    ~TuningDialog() override;

    // Value labels rewritten, a run already started superseded (its values are outdated) and the
    // debounce (re)started; the value is ignored.
    void _on_parameter_changed(int value = 0);
    // Starts a run now, superseding the running one (the debounce is left alone).
    void _trigger_detection();
    // Supersedes the running worker and stops every timer of the dialog.
    void _cleanup_worker();

    void done(int result) override;

    QTimer* debounce_timer() const { return debounce_timer_; }
    // The current run's worker while it exists (none after it finished and was released).
    DetectionWorker* worker() const { return worker_; }
    // How many runs were started.
    int runs_started() const { return runs_started_; }
    QLabel* image_label() const { return image_label_; }
    // Sliders and value labels by detector parameter name ("margin", "canny_lower", ...).
    ResettableSlider* slider(const QString& parameter) const;
    QLabel* value_label(const QString& parameter) const;

protected:
    explicit TuningDialog(QWidget* parent);

    // A horizontal slider in default-value mode: starting value as default, range set, value
    // set (clamped), not yet connected.
    static ResettableSlider* make_slider(int minimum, int maximum, int starting_value);
    using ValueFormat = QString (*)(int);
    // A titled group box with a vertical layout of spacing 4, added to `column`.
    static QVBoxLayout* add_group(QVBoxLayout* column, const QString& title);
    // A slider row for one parameter, built as make_slider says; a detection parameter is then
    // connected to _on_parameter_changed (others are connected by the dialog). Its value label
    // shows `format` of the slider's value.
    ResettableSlider* add_slider_row(QVBoxLayout* group, const QString& parameter, const QString& text,
                                     int minimum, int maximum, int starting_value, ValueFormat format,
                                     bool detection_parameter = true);
    int value(const QString& parameter) const;
    void set_value(const QString& parameter, int value);
    QHBoxLayout* _create_slider_row(const QString& label_text, QSlider* slider, QLabel* value_label) const;
    // A rich-text label added to `layout`; a fixed height when `fixed_height` is above 0.
    static QLabel* add_rich_label(QBoxLayout* layout, int fixed_height = 0, bool word_wrap = false);
    // The bottom row of the auto-crop and deskew dialogs: `apply`, a stretch and "Close" (reject).
    void add_apply_close_row(QBoxLayout* layout, QPushButton* apply);
    // The framed, scrollable, centred image panel for the right column.
    QWidget* build_image_panel();
    // Two-column frame: the left column gets `left`, ends with Reset / Re-detect and a stretch.
    void build_columns(QBoxLayout* left, QBoxLayout* right);

    // Shows a blue-green-red overlay in the panel; an empty image keeps what is shown.
    void _update_image_display(const cv::Mat& overlay);

    // Whether results reported for `run` are still wanted.
    bool is_current_run(quint64 run) const { return run == current_run_; }

    // Rewrites every value label from its slider.
    virtual void update_value_labels();
    // Makes the worker of a new run and connects its results through accept_result(run, ...).
    virtual DetectionWorker* create_worker(quint64 run) = 0;
    // The busy text and button states while a run is on.
    virtual void show_busy() = 0;
    // The button states while a change waits for its run: the result on screen no longer
    // matches the controls. Nothing by default.
    virtual void show_pending() {}
    virtual void _reset_parameters() = 0;
    // A detector that threw: its message.
    virtual void _on_detection_error(const QString& message) = 0;

    void closeEvent(QCloseEvent* event) override;

    // Set by subclasses that start the first run after construction.
    QTimer* first_run_timer_ = nullptr;
    // Minimum widths of a slider row's name and value labels.
    int name_label_width_ = 100;
    int value_label_width_ = 50;

private:
    struct Row {
        ResettableSlider* slider = nullptr;
        QLabel* label = nullptr;
        ValueFormat format = nullptr;
    };
    void supersede_current();

    QMap<QString, Row> rows_;

    QTimer* debounce_timer_ = nullptr;
    QPointer<DetectionWorker> worker_;
    quint64 current_run_ = 0;
    int runs_started_ = 0;
    QLabel* image_label_ = nullptr;
};

}  // namespace framory
