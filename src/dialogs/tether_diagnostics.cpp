/*
 * Runs one timed camera check from a modal dialog and saves what it observed. Starting builds a
 * backend, routes its events into a diagnostic session and starts a repeating timer; each tick
 * drives the backend and counts down, and the last one stops the backend and offers to export the
 * session. The backend pointer doubles as the running flag. The event sink holds a raw pointer to
 * the session, so the backend has to be stopped and its sink cleared before the session goes, and
 * the failure, closing and destruction paths all go through the same stop routine.
 */
#include "dialogs/tether_diagnostics.h"

#include "config.h"
#include "core/gui/desktop_opener.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "core/service_endpoints.h"
#include "tether/core/diagnostics.h"
#include "tether/core/settings.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>

namespace framory {

namespace {

Logger& log() { return get_logger("dialogs.tether_diagnostics"); }

constexpr int MINIMUM_WIDTH = 520;
const char* const SUPPORT_SUBJECT = "Tethering diagnostic report";
const char* const SUPPORT_BODY =
    "Please attach the tethering diagnostic report you just created.\n\n"
    "Briefly describe what happened and what camera you were using.";

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The engine settings of a diagnostics run: the capture folder of the application's settings
// (never written to: no resolver is installed), both formats, connecting to what is found.
tether::Settings diagnostics_settings(const AppConfig& config) {
    // An unset or empty capture folder leaves destination at the default that tether::Settings
    // gives it.
    tether::Settings settings;
    if (config.tethering_capture_dir && !config.tethering_capture_dir->empty()) {
        settings.destination = std::filesystem::path(*config.tethering_capture_dir);
    }
    settings.formats = tether::Formats::BOTH;
    settings.auto_connect = true;
    return settings;
}

}  // namespace

// A null config is replaced by a default AppConfig, because start_diagnostics dereferences config_
// without checking it. Nothing touches the camera here; the backend is made when Start is clicked.
TetherDiagnosticsDialog::TetherDiagnosticsDialog(std::shared_ptr<const AppConfig> config, QWidget* parent,
                                                 tether::DiagnosticsBackendFactory make_backend)
    : QDialog(parent),
      config_(config ? std::move(config) : std::make_shared<const AppConfig>()),
      make_backend_(std::move(make_backend)) {
    setWindowTitle(QStringLiteral("Tethering Diagnostics"));
    setMinimumWidth(MINIMUM_WIDTH);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* instruction = new QLabel(
        QStringLiteral("This checks camera discovery and connection without importing photos or changing camera "
                       "settings. Connect the camera by USB, then click Start. You may press the camera shutter once "
                       "during the check."),
        this);
    instruction->setWordWrap(true);
    layout->addWidget(instruction);

    auto* privacy = new QLabel(
        QStringLiteral("The report contains technical connection details and a sanitized event trace. It contains no "
                       "photographs or thumbnails, and does not include raw protocol data."),
        this);
    privacy->setWordWrap(true);
    privacy->setStyleSheet(QStringLiteral("color: #aaa; font-size: 10px;"));
    layout->addWidget(privacy);

    status_label_ = new QLabel(QStringLiteral("Ready to run a 15-second check."), this);
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);

    start_button_ = new QPushButton(QStringLiteral("Start Diagnostics"), this);
    connect(start_button_, &QPushButton::clicked, this, &TetherDiagnosticsDialog::start_diagnostics);
    layout->addWidget(start_button_);

    auto* report_row = new QHBoxLayout();
    // Both buttons stay hidden until complete has written a report, since before that there is no
    // file to reveal or attach.
    reveal_button_ = new QPushButton(QStringLiteral("Reveal Report"), this);
    contact_button_ = new QPushButton(QStringLiteral("Contact Support"), this);
    reveal_button_->setVisible(false);
    contact_button_->setVisible(false);
    connect(reveal_button_, &QPushButton::clicked, this, &TetherDiagnosticsDialog::reveal_report);
    connect(contact_button_, &QPushButton::clicked, this, &TetherDiagnosticsDialog::contact_support);
    report_row->addWidget(reveal_button_);
    report_row->addWidget(contact_button_);
    layout->addLayout(report_row);

    button_box_ = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(button_box_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(button_box_);

    tick_timer_ = new QTimer(this);
    tick_timer_->setInterval(TICK_INTERVAL_MS);
    connect(tick_timer_, &QTimer::timeout, this, &TetherDiagnosticsDialog::on_tick);
}

// Members are destroyed in reverse order of declaration, so session_ would go before backend_
// while the sink still pointed at it. Stopping here clears the sink while the session still
// exists.
TetherDiagnosticsDialog::~TetherDiagnosticsDialog() {
    tick_timer_->stop();
    stop_backend();
}

bool TetherDiagnosticsDialog::is_running() const { return backend_ != nullptr; }

// Start and Close are both disabled for the run. Close is enabled again on failure or in complete,
// but Start is not, so one dialog offers one run.
void TetherDiagnosticsDialog::start_diagnostics() {
    start_button_->setEnabled(false);
    button_box_->setEnabled(false);
    try {
        const tether::SettingsStore store(diagnostics_settings(*config_));
        tether::DiagnosticsBackend made = make_backend_ ? make_backend_(store) : tether::platform_diagnostics_backend(store);
        // Thrown into the catch below, so a factory that returns no backend is reported the same
        // way as one that throws.
        if (!made.backend) throw tether::BackendError("No camera backend was made.");
        session_ = std::make_unique<tether::DiagnosticSession>(made.report_name);
        backend_ = std::move(made.backend);
        // The sink is installed before start so that events sent while the backend starts reach
        // the session too.
        backend_->set_sink([session = session_.get()](const tether::Event& event) { session->observe(event); });
        backend_->start();
    } catch (const std::exception& error) {
        log().warning("Camera diagnostics could not start: {}", error.what());
        // The failure may have come before or after backend_ was set; stop_backend copes with
        // both. It must run before session_ is reset because of the pointer in the sink.
        stop_backend();
        session_.reset();
        status_label_->setText(QStringLiteral("Could not start diagnostics: ") + error_text(error));
        button_box_->setEnabled(true);
        return;
    }
    // 150 ticks of 100 ms make the 15 seconds shown to the user.
    ticks_left_ = TICK_COUNT;
    status_label_->setText(QStringLiteral("Checking for a camera… 15 seconds remaining"));
    tick_timer_->start();
}

void TetherDiagnosticsDialog::on_tick() {
    // Without a backend there is no run to advance, so the call leaves the label and the countdown
    // alone.
    if (!backend_) return;
    if (backend_->has_tick()) {
        try {
            backend_->tick();
        } catch (const std::exception& error) {
            // A backend that fails here ends the run early; its error goes into the report.
            log().warning("Camera backend tick failed during diagnostics: {}", error.what());
            // The session takes the failure as one more event. The return after complete keeps the
            // finished run from being counted down further and completed twice.
            session_->observe(tether::BackendMessage{error.what(), "error", ""});
            complete();
            return;
        }
    }
    ticks_left_ = std::max(ticks_left_ - 1, 0);
    // Tenths of a second are rounded up: 141 ticks left give 150 / 10 = 15, 140 give 149 / 10 =
    // 14, and 1 still gives 1, so zero is reached only with the last tick.
    const int seconds = (ticks_left_ + 9) / 10;
    status_label_->setText(QStringLiteral("Checking camera connection… %1 seconds remaining").arg(seconds));
    if (ticks_left_ == 0) complete();
}

// Does nothing when no backend is held, so the closing paths may call it repeatedly. An exception
// from stop is logged and not passed on, so the sink is still cleared and the backend released.
// The sink is cleared after stop, which lets events sent while stopping reach the session.
void TetherDiagnosticsDialog::stop_backend() {
    if (!backend_) return;
    try {
        backend_->stop();
    } catch (const std::exception& error) {
        log().warning("Stopping the camera backend failed: {}", error.what());
    }
    backend_->set_sink({});
    backend_.reset();
}

// The timer and backend are stopped before the user is asked for a file name, so the run does not
// go on behind the save dialog. The session is kept, because the export reads from it.
void TetherDiagnosticsDialog::complete() {
    tick_timer_->stop();
    stop_backend();

    FileChooserRequest request;
    request.parent = this;
    request.caption = QStringLiteral("Save Tethering Diagnostic Report");
    request.directory = QString::fromStdString(tether::default_report_file_name());
    request.filter = QStringLiteral("ZIP archive (*.zip)");
    const QString chosen = prompter().save_file_name(request);
    // A cancelled chooser gives an empty name, which is tested first so that no replacement
    // question follows it.
    if (chosen.isEmpty() || !may_replace_renamed_target(chosen)) {
        status_label_->setText(QStringLiteral("Diagnostic check complete. Report was not saved."));
    } else {
        try {
            // The path returned by the export is kept rather than the chosen one, since the two
            // can differ in extension. If the export throws, saved_report_ stays unset and the two
            // report buttons stay hidden.
            const std::filesystem::path written = session_->export_report(chosen.toStdString());
            saved_report_ = QString::fromStdString(written.string());
            status_label_->setText(QStringLiteral("Diagnostic report saved: ") + QFileInfo(*saved_report_).fileName());
            reveal_button_->setVisible(true);
            contact_button_->setVisible(true);
        } catch (const std::exception& error) {
            log().warning("Could not save the diagnostic report to {}: {}", chosen.toStdString(), error.what());
            status_label_->setText(QStringLiteral("Could not save diagnostic report: ") + error_text(error));
        }
    }
    button_box_->setEnabled(true);
}

bool TetherDiagnosticsDialog::may_replace_renamed_target(const QString& chosen) {
    return may_replace_unasked(
        this, chosen, QString::fromStdString(tether::DiagnosticSession::report_path(chosen.toStdString()).string()));
}

void TetherDiagnosticsDialog::reveal_report() {
    if (!saved_report_) return;
    // Opens the folder that holds the report, not the ZIP itself.
    desktop_opener().open_url(QUrl::fromLocalFile(QFileInfo(*saved_report_).absolutePath()));
}

void TetherDiagnosticsDialog::contact_support() {
    // Subject and body are percent-encoded one by one, so a space becomes %20 and a line break
    // %0A. fromEncoded then takes the link as already encoded and does not escape the percent
    // signs again.
    const QByteArray link = "mailto:" + QByteArray::fromStdString(std::string(SUPPORT_EMAIL)) +
                            "?subject=" + QUrl::toPercentEncoding(SUPPORT_SUBJECT) +
                            "&body=" + QUrl::toPercentEncoding(SUPPORT_BODY);
    desktop_opener().open_url(QUrl::fromEncoded(link, QUrl::StrictMode));
}

// Escape arrives here through reject even while Close is disabled, so a run in progress is stopped
// before the dialog closes, without offering a report.
void TetherDiagnosticsDialog::done(int result) {
    tick_timer_->stop();
    stop_backend();
    QDialog::done(result);
}

int run_tether_diagnostics_dialog(std::shared_ptr<const AppConfig> config, QWidget* parent,
                                  const CameraHandover& handover, tether::DiagnosticsBackendFactory make_backend) {
    // An empty release function counts as no controller running, and restore is then called with
    // false.
    const bool controller_was_running = handover.release ? handover.release() : false;
    // The camera goes back to the owner whatever becomes of the dialog.
    struct GiveBack {
        const CameraHandover& handover;
        bool was_running;
        ~GiveBack() {
            if (handover.restore) handover.restore(was_running);
        }
    } give_back{handover, controller_was_running};
    // Declared after give_back and therefore destroyed before it: the dialog's destructor has
    // stopped any backend by the time restore hands the camera back.
    TetherDiagnosticsDialog dialog(std::move(config), parent, std::move(make_backend));
    return prompter().run_dialog(dialog);
}

}  // namespace framory
