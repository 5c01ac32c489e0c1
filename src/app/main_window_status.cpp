// MainWindow: the status line (plain text, or messages with a priority that are highlighted for
// a while and, when they matter, recorded in the run's activity log), batch and single-image
// progress, Recent Operations and the support report.
#include "app/main_window.h"

#include "core/constants.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "dialogs/operation_log_dialog.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "services/support_report.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/status_message_label.h"
#include "version.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QProgressBar>
#include <QTimer>

namespace framory {
namespace {

// Drives one status label and one progress bar, and turns the recorded events into a dialog or a
// report archive. A message sets the label text, is recorded if its priority or its caller asks
// for that, and may be coloured until a timer takes the colour off. A generation counter ties the
// timer to its message, so an old timer can't strip a newer highlight. The progress methods write
// the same label directly and leave counter and style alone. The report path gathers the events
// and the state of the current image, then tells its outcome through the same status messages.
struct Highlight {
    const char* background;
    const char* text;
};

// None for a priority without a highlight.
std::optional<Highlight> highlight_of(ActivityPriority priority) {
    // Without a default label, a compiler can warn when a new priority has no case here. NEUTRAL
    // breaks out to the empty result below.
    switch (priority) {
        case ActivityPriority::INFO:
            return Highlight{"#1d3b52", "#cceaff"};
        case ActivityPriority::WARNING:
            return Highlight{"#594313", "#ffe6a3"};
        case ActivityPriority::ERROR:
            return Highlight{"#5a2020", "#ffd6d6"};
        case ActivityPriority::NEUTRAL:
            break;
    }
    return std::nullopt;
}

// A default-constructed OrderedJson is null, so an absent triple keeps its key in the report with
// a null value.
OrderedJson triple_or_null(const std::optional<RgbTriple>& rgb) { return rgb ? OrderedJson(*rgb) : OrderedJson(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Status messages

void MainWindow::_report_batch_refused(const QString& what) {
    // With "Export" as the argument, the label reads "Export not done - another operation on the
    // images is still running".
    set_status_message(what + QStringLiteral(" not done - another operation on the images is still running"),
                       ActivityPriority::WARNING, true);
}

void MainWindow::set_status_message(const QString& message, ActivityPriority priority, bool record,
                                    const std::string& kind) {
    set_status_message(message, priority, record, kind, OrderedJson::object());
}

void MainWindow::set_status_message(const QString& message, ActivityPriority priority, bool record,
                                    const std::string& kind, const OrderedJson& fields) {
    status_label->setText(message);
    // The count moves on for NEUTRAL messages too, which is what outdates a pending timer. If a
    // warning took 7 and a neutral text then took 8, the warning's timer finds 7 unequal to 8 and
    // leaves the label alone.
    const int generation = ++_status_highlight_generation;
    // Warnings and errors are recorded whatever the caller passed; INFO and NEUTRAL only on
    // request.
    if (record || priority == ActivityPriority::WARNING || priority == ActivityPriority::ERROR) {
        activity_recorder->record(message.toStdString(), {kind, priority, fields.is_null() ? OrderedJson::object() : fields});
    }
    const auto highlight = highlight_of(priority);
    if (!highlight) {
        // An earlier highlight has to go now: its own timer will find a newer generation and do
        // nothing.
        status_label->setStyleSheet(QString());
        return;
    }
    status_label->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; color: %2; border-radius: 3px; padding: 2px 7px;"
                       " font-weight: bold; }")
            .arg(QLatin1String(highlight->background), QLatin1String(highlight->text)));
    // The label is the context object, so the call is dropped if the label is destroyed before the
    // time is up.
    QTimer::singleShot(STATUS_HIGHLIGHT_MS, status_label, [this, generation] { _clear_status_highlight(generation); });
}

void MainWindow::_clear_status_highlight(int generation) {
    // A newer message (of any priority) owns the status text now: its own timer clears it.
    if (_status_highlight_generation == generation) status_label->setStyleSheet(QString());
}

// ---------------------------------------------------------------------------------------------
// Progress

void MainWindow::show_progress(int max_value, const QString& message) {
    status_label->setText(message);
    // A maximum of 0 gives the range 0 to 0, which QProgressBar shows as a busy indicator.
    status_progress->setRange(0, max_value);
    status_progress->setValue(0);
    status_progress->show();
    // Lets the label and the bar repaint before the caller carries on. Other pending events, such
    // as clicks, are handled here as well, so slots can run in the middle of the caller's work.
    QApplication::processEvents();
}

void MainWindow::update_progress(int value) {
    status_progress->setValue(value);
    QApplication::processEvents();
}

void MainWindow::hide_progress(const QString& final_message) {
    status_progress->hide();
    status_label->setText(final_message);
    QApplication::processEvents();
}

void MainWindow::on_operation_progress(const QString& stage, int percent) {
    if (status_progress->isHidden()) {
        status_progress->setRange(0, 100);
        status_progress->show();
    }
    status_label->setText(stage + QStringLiteral("..."));
    status_progress->setValue(percent);
    // The operation has to report at least 100 as its last step. After a final 99, the bar and the
    // loading state of the view would stay on.
    if (percent >= 100) {
        status_progress->hide();
        status_label->setText(QStringLiteral("Ready"));
        image_view->set_loading_state(false);
    } else {
        image_view->set_loading_state(true, stage, percent);
    }
    QApplication::processEvents();
}

// ---------------------------------------------------------------------------------------------
// Recent Operations and the support report

void MainWindow::show_operation_log() {
    OperationLogDialog dialog(activity_recorder->events(), activity_recorder->dropped_event_count(), this);
    // Connected before the dialog runs, so that a request made while it is open reaches
    // create_diagnostic_report with its four choices.
    connect(&dialog, &OperationLogDialog::diagnostic_report_requested, this, &MainWindow::create_diagnostic_report);
    prompter().run_dialog(dialog);
}

void MainWindow::create_diagnostic_report(bool include_filenames, bool include_full_paths,
                                          bool include_technical_log, bool include_current_state) {
    QString destination = prompter().save_file_name({this, QStringLiteral("Create Diagnostic Report"),
                                                     QStringLiteral("framory-diagnostic-report.zip"),
                                                     QStringLiteral("ZIP archive (*.zip)")});
    if (destination.isEmpty()) return;
    const QString chosen = destination;
    // "report" becomes "report.zip", while "REPORT.ZIP" stays as it is.
    if (!destination.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) destination += QStringLiteral(".zip");
    // Both names are passed because the added suffix can point at a different file from the one
    // picked in the save dialog. On false, nothing has been gathered or written yet.
    if (!may_replace_unasked(this, chosen, destination)) return;

    DiagnosticReportInputs inputs;
    inputs.app_version = get_version();
    inputs.session_id = activity_recorder->session_id();
    inputs.events = activity_recorder->events();
    // The state is gathered whatever include_current_state says; the flag travels beside it in the
    // inputs.
    inputs.current_state = _diagnostic_state();
    inputs.log_path = get_log_file_path();
    inputs.include_filenames = include_filenames;
    inputs.include_full_paths = include_full_paths;
    inputs.include_technical_log = include_technical_log;
    inputs.include_current_state = include_current_state;
    try {
        write_diagnostic_report(destination.toStdString(), inputs);
    } catch (const DiagnosticReportError& e) {
        // Only DiagnosticReportError ends as a status message; an exception of another type leaves
        // this method.
        set_status_message(QStringLiteral("Could not create diagnostic report: ") + QString::fromStdString(e.what()),
                           ActivityPriority::ERROR, true, "diagnostic_report_failed");
        return;
    }
    set_status_message(QStringLiteral("Diagnostic report created"), ActivityPriority::INFO, true,
                       "diagnostic_report_created",
                       OrderedJson{{"include_filenames", include_filenames}, {"include_full_paths", include_full_paths}});
}

OrderedJson MainWindow::_diagnostic_state() const {
    const ImageModel& model = *image_model_;
    OrderedJson state = OrderedJson::object();
    state["selection_count"] = model.selected_images.size();
    state["images"] = model.selection_in_order();
    state["current_image"] = model.current_image ? OrderedJson(*model.current_image) : OrderedJson();
    // The selection keys are present from here on, but "conversion" is added only for a current
    // image that has a live state. A missing "conversion" key therefore means there was nothing to
    // describe.
    if (!model.current_image) return state;
    const auto live = model.state(*model.current_image);
    if (!live) return state;
    // Held until the return, so the fields below are read under one lock. s refers into live,
    // which has to stay in scope just as long.
    const auto lock = model.lock_states();
    const ImageState& s = *live;
    OrderedJson conversion = OrderedJson::object();
    conversion["negative_enabled"] = s.negative_enabled;
    conversion["film_base_rgb"] = triple_or_null(s.film_base_rgb);
    conversion["film_slope_rb"] =
        s.film_slope_rb ? OrderedJson::array({s.film_slope_rb->first, s.film_slope_rb->second}) : OrderedJson();
    conversion["white_balance_method"] = std::string(white_balance_method_name(s.wb_method));
    conversion["grey_point_rgb"] = triple_or_null(s.wb_grey_point_rgb);
    conversion["temperature"] = s.wb_temperature;
    conversion["tint"] = s.wb_tint;
    conversion["crop"] = OrderedJson{{"enabled", s.crop_rect.enabled},
                                     {"x", s.crop_rect.x},
                                     {"y", s.crop_rect.y},
                                     {"width", s.crop_rect.width},
                                     {"height", s.crop_rect.height}};
    conversion["exposure"] = s.exposure_adjustment;
    conversion["saturation"] = s.saturation_adjustment;
    state["conversion"] = std::move(conversion);
    return state;
}

}  // namespace framory
