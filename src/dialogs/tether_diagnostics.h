// The camera diagnostics of the desktop program: a modal dialog that starts the platform's camera
// backend (as `tether doctor` chooses it, never the simulated camera) with a DiagnosticSession as
// its only listener, watches it for 15 seconds (a 100 ms tick), stops it, and offers to save the
// sanitized report ZIP (through the Prompter), reveal it and mail support. It never imports
// photographs and never changes camera settings.
//
// The diagnostics need the camera to themselves: the owner's tethering controller must be shut
// down while the dialog runs. run_tether_diagnostics_dialog does that hand-over around the dialog.
#pragma once

#include "tether/doctor/doctor.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTimer;

namespace framory {

struct AppConfig;

namespace tether {
class DiagnosticSession;
}

class TetherDiagnosticsDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int TICK_INTERVAL_MS = 100;
    static constexpr int TICK_COUNT = 150;

    // make_backend makes the platform's backend (tether::platform_diagnostics_backend when empty).
    explicit TetherDiagnosticsDialog(std::shared_ptr<const AppConfig> config, QWidget* parent = nullptr,
                                     tether::DiagnosticsBackendFactory make_backend = {});
    ~TetherDiagnosticsDialog() override;

    // The "Start Diagnostics" button.
    void start_diagnostics();
    // One 100 ms step of the run (the timer's slot).
    void on_tick();
    void reveal_report();
    void contact_support();

    // Stops the run, when one is going, before the dialog closes (Close, Escape, the close button).
    void done(int result) override;

    bool is_running() const;
    const std::optional<QString>& saved_report() const { return saved_report_; }

    // The parts, for the owner's callers and for tests.
    QLabel* status_label() const { return status_label_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* reveal_button() const { return reveal_button_; }
    QPushButton* contact_button() const { return contact_button_; }
    QDialogButtonBox* button_box() const { return button_box_; }
    QTimer* tick_timer() const { return tick_timer_; }

private:
    void complete();
    void stop_backend();
    // Whether the report may go where the chosen name leads: asks before replacing a file the
    // save dialog never asked about (the chosen name with ".zip" put in place of its extension).
    bool may_replace_renamed_target(const QString& chosen);

    std::shared_ptr<const AppConfig> config_;
    tether::DiagnosticsBackendFactory make_backend_;
    std::unique_ptr<tether::TetherBackend> backend_;
    std::unique_ptr<tether::DiagnosticSession> session_;
    int ticks_left_ = 0;
    std::optional<QString> saved_report_;
    QTimer* tick_timer_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* reveal_button_ = nullptr;
    QPushButton* contact_button_ = nullptr;
    QDialogButtonBox* button_box_ = nullptr;
};

// How the owner lends the camera to the diagnostics. release shuts the owner's tethering
// controller down and discards it, and answers whether one was running; restore runs after the
// dialog (also when it failed) with that answer, to make a new controller where one ran.
struct CameraHandover {
    std::function<bool()> release;
    std::function<void(bool controller_was_running)> restore;
};

// Releases the camera, runs the dialog modally and gives the camera back; returns the dialog's
// result.
int run_tether_diagnostics_dialog(std::shared_ptr<const AppConfig> config, QWidget* parent,
                                  const CameraHandover& handover,
                                  tether::DiagnosticsBackendFactory make_backend = {});

}  // namespace framory
