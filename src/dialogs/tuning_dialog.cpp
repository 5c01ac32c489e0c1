/*
 * Turns slider changes into detection runs on worker threads and shows the resulting overlay. A
 * change restarts the debounce timer, whose timeout asks the subclass for a worker tagged with the
 * current run number and starts it. Each new run, parameter change or closing advances that
 * number, and the dialog ignores errors carrying an older one. Superseded workers are cut off from
 * the dialog but left to finish and delete themselves. Subclasses build the rows and the image
 * panel before they use the values or show an overlay.
 */
#include "dialogs/tuning_dialog.h"

#include "ui_widgets/resettable_slider.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>

namespace framory {

// Images are never enlarged. For 1200 x 801 the scale is 600 / 1200 = 0.5, which gives 600 x 400
// after 400.5 is truncated.
cv::Size overlay_display_size(int width, int height) {
    const int longer = std::max(width, height);
    if (longer <= TuningDialog::MAX_DISPLAY_SIDE) return {width, height};
    const double scale = static_cast<double>(TuningDialog::MAX_DISPLAY_SIDE) / longer;
    return {static_cast<int>(width * scale), static_cast<int>(height * scale)};
}

// An exception that left a thread's run would end the whole program, so both handlers turn it into
// a signal, including things thrown that are not std::exception.
void DetectionWorker::run() {
    try {
        detect();
    } catch (const std::exception& error) {
        emit error_occurred(QString::fromUtf8(error.what()));
    } catch (...) {
        emit error_occurred(QStringLiteral("Unknown error"));
    }
}

// The timer is single-shot, so a burst of changes ends in one run. No detection starts here.
TuningDialog::TuningDialog(QWidget* parent) : QDialog(parent) {
    debounce_timer_ = new QTimer(this);
    debounce_timer_->setSingleShot(true);
    debounce_timer_->setInterval(DEBOUNCE_MS);
    connect(debounce_timer_, &QTimer::timeout, this, &TuningDialog::_trigger_detection);
}

TuningDialog::~TuningDialog() { supersede_current(); }

// The range must be set before the value: a new slider spans 0 to 99, so a starting value of 150
// would otherwise be cut to 99.
ResettableSlider* TuningDialog::make_slider(int minimum, int maximum, int starting_value) {
    auto* slider = new ResettableSlider(Qt::Horizontal, starting_value);
    slider->setRange(minimum, maximum);
    slider->setValue(starting_value);
    return slider;
}

QVBoxLayout* TuningDialog::add_group(QVBoxLayout* column, const QString& title) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(4);
    column->addWidget(box);
    return layout;
}

// The slider already has its starting value when the signal is connected, so building a row does
// not start the debounce. Rows are stored by parameter name, and a repeated name would replace the
// earlier entry.
ResettableSlider* TuningDialog::add_slider_row(QVBoxLayout* group, const QString& parameter, const QString& text,
                                               int minimum, int maximum, int starting_value, ValueFormat format,
                                               bool detection_parameter) {
    ResettableSlider* slider = make_slider(minimum, maximum, starting_value);
    auto* label = new QLabel(format(slider->value()));
    group->addLayout(_create_slider_row(text, slider, label));
    rows_.insert(parameter, Row{slider, label, format});
    if (detection_parameter)
        connect(slider, &QSlider::valueChanged, this, [this](int value) { _on_parameter_changed(value); });
    return slider;
}

// An unknown name yields a default Row and so a null pointer. value and set_value dereference that
// pointer, so they need a name already given to add_slider_row.
ResettableSlider* TuningDialog::slider(const QString& parameter) const { return rows_.value(parameter).slider; }

QLabel* TuningDialog::value_label(const QString& parameter) const { return rows_.value(parameter).label; }

int TuningDialog::value(const QString& parameter) const { return rows_.value(parameter).slider->value(); }

// When this really changes the value, the slider emits valueChanged, so a detection parameter set
// from code also supersedes the current run and restarts the debounce.
void TuningDialog::set_value(const QString& parameter, int value) { rows_.value(parameter).slider->setValue(value); }

void TuningDialog::update_value_labels() {
    for (const Row& row : rows_) row.label->setText(row.format(row.slider->value()));
}

// The label widths are read as the row is built, so a subclass that changes them must do so before
// adding rows. The slider takes the remaining width.
QHBoxLayout* TuningDialog::_create_slider_row(const QString& label_text, QSlider* slider, QLabel* value_label) const {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* label = new QLabel(label_text);
    label->setMinimumWidth(name_label_width_);
    row->addWidget(label);
    row->addWidget(slider, 1);
    value_label->setMinimumWidth(value_label_width_);
    value_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_label);
    return row;
}

QLabel* TuningDialog::add_rich_label(QBoxLayout* layout, int fixed_height, bool word_wrap) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(word_wrap);
    if (fixed_height > 0) label->setFixedHeight(fixed_height);
    layout->addWidget(label);
    return label;
}

void TuningDialog::add_apply_close_row(QBoxLayout* layout, QPushButton* apply) {
    auto* bottom = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(apply);
    bottom->addStretch();
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

// Creates image_label_, which _update_image_display uses unchecked, so the panel has to be built
// before the first overlay is shown.
QWidget* TuningDialog::build_image_panel() {
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(2, 2, 2, 2);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    auto* container = new QWidget;
    auto* container_layout = new QVBoxLayout(container);
    image_label_ = new QLabel;
    container_layout->addWidget(image_label_, 0, Qt::AlignCenter);
    scroll->setWidget(container);
    frame_layout->addWidget(scroll);
    return frame;
}

// The button row and the stretch are appended to whatever left already holds, so the caller fills
// that column first. Only the right column has a stretch factor and takes the extra width.
void TuningDialog::build_columns(QBoxLayout* left, QBoxLayout* right) {
    auto* main_layout = new QHBoxLayout(this);
    main_layout->setSpacing(12);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(8);
    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("Reset"));
    auto* redetect = new QPushButton(QStringLiteral("Re-detect"));
    reset->setObjectName(QStringLiteral("reset_button"));
    redetect->setObjectName(QStringLiteral("redetect_button"));
    connect(reset, &QPushButton::clicked, this, [this] { _reset_parameters(); });
    connect(redetect, &QPushButton::clicked, this, [this] { _trigger_detection(); });
    buttons->addWidget(reset);
    buttons->addWidget(redetect);
    buttons->addStretch();
    left->addLayout(buttons);
    left->addStretch();
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(8);
    main_layout->addLayout(left);
    main_layout->addLayout(right, 1);
}

void TuningDialog::_on_parameter_changed(int) {
    update_value_labels();
    // A run started before this change works on the old values: what it still reports would be
    // shown (and could be applied) under sliders that no longer say so.
    if (worker_) supersede_current();
    show_pending();
    // Starting a running timer begins its interval again: changes at 0, 200 and 400 ms lead to one
    // run at 700 ms.
    debounce_timer_->start(DEBOUNCE_MS);
}

void TuningDialog::supersede_current() {
    // The run number moves on, so results already queued from the old worker are dropped; the
    // worker is never stopped by force and deletes itself once its thread has finished.
    ++current_run_;
    if (worker_) {
        // Drops only the connections to this dialog. The one from finished to the worker's own
        // deleteLater remains, so the thread object is still released.
        worker_->disconnect(this);
        worker_ = nullptr;
    }
}

void TuningDialog::_trigger_detection() {
    // Comes before the number is read, so the new worker gets a number no earlier run had.
    supersede_current();
    const quint64 run = current_run_;
    DetectionWorker* worker = create_worker(run);
    // The connection is queued, so the number is compared on the dialog's thread at delivery. An
    // error queued by run 3 is ignored if a slider change has since moved the number to 4.
    connect(worker, &DetectionWorker::error_occurred, this, [this, run](const QString& message) {
        if (is_current_run(run)) _on_detection_error(message);
    }, Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker_ = worker;
    ++runs_started_;
    worker->start();
    // Called after start, yet a queued error cannot overtake it, because the event loop delivers
    // nothing until this method returns.
    show_busy();
}

// A timer left running could start a fresh detection after the dialog has closed. The first-run
// timer exists only in subclasses that create one.
void TuningDialog::_cleanup_worker() {
    debounce_timer_->stop();
    if (first_run_timer_) first_run_timer_->stop();
    supersede_current();
}

void TuningDialog::done(int result) {
    _cleanup_worker();
    QDialog::done(result);
}

// Closing a visible dialog leads on to reject and done, so the cleanup may run twice; the second
// pass only advances the run number.
void TuningDialog::closeEvent(QCloseEvent* event) {
    _cleanup_worker();
    QDialog::closeEvent(event);
}

// Expects 8 bits per channel, as the RGB888 image below does.
void TuningDialog::_update_image_display(const cv::Mat& overlay) {
    if (overlay.empty()) return;
    cv::Mat rgb;
    if (overlay.channels() == 1) {
        cv::cvtColor(overlay, rgb, cv::COLOR_GRAY2RGB);
    } else {
        cv::cvtColor(overlay, rgb, cv::COLOR_BGR2RGB);
    }
    const cv::Size shown = overlay_display_size(rgb.cols, rgb.rows);
    if (shown != rgb.size()) {
        cv::Mat scaled;
        cv::resize(rgb, scaled, shown, 0, 0, cv::INTER_AREA);
        rgb = scaled;
    }
    // The QImage only borrows the pixels of rgb. The row step is passed because QImage would
    // otherwise assume rows padded to 4 bytes: 599 pixels take 1797 bytes, and it would expect
    // 1800.
    const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);
    const QPixmap pixmap = QPixmap::fromImage(image.copy());
    image_label_->setPixmap(pixmap);
    image_label_->setFixedSize(pixmap.size());
}

}  // namespace framory
