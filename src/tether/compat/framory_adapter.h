// The tethering controller the main window talks to. The window never touches a camera backend:
// it holds a TetheringControllerBase, wires its signals and calls its small set of operations.
// TetheringController is the default one: it drives a camera backend of the engine
// (TetherBackend), turns the backend's events into controller states and signals, and names every
// capture through the capture policy over engine settings derived from the application's settings.
//
// The controller lives on the user-interface thread. Backend operations are called there, and the
// backend's tick runs from a 50 ms timer there. Events a backend delivers from inside its own
// operations are handled at once; events it delivers from a thread of its own are handed over to
// the controller's thread as queued calls and handled there in arrival order, so every signal is
// emitted on the user-interface thread.
#pragma once

#include "tether/core/events.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace framory {
struct AppConfig;
}

namespace framory::tether {

class TetherBackend;
class SettingsStore;
struct Settings;

enum class TetheringState { DISCONNECTED, SCANNING, CONNECTING, CONNECTED, CAPTURING, ERROR };
// The member's name: "DISCONNECTED", "SCANNING", ...
std::string_view to_text(TetheringState state);

// One camera as a controller lists it: the label shown and the camera's opaque identifier.
struct CameraEntry {
    QString model;
    QString port;
    bool operator==(const CameraEntry&) const = default;
};

// The RAW suffixes the default controller keeps out of the intake (lower case, with the dot).
bool is_tethered_raw_file(const QString& path);

// The surface both controllers offer the main window.
class TetheringControllerBase : public QObject {
    Q_OBJECT
public:
    explicit TetheringControllerBase(QObject* parent = nullptr);
    ~TetheringControllerBase() override;

    // The owner hands over the settings record it loaded after Preferences were saved; the
    // controller shares it and reads it at its next use.
    virtual void set_config(std::shared_ptr<const AppConfig> config) = 0;
    virtual void start_scan() = 0;
    virtual void connect_camera(const QString& port) = 0;
    virtual void disconnect_camera() = 0;
    TetheringState get_state() const { return state_; }
    virtual std::optional<CameraEntry> get_connected_camera_info() const = 0;
    virtual std::vector<CameraEntry> get_detected_cameras() const = 0;
    // The batch word of the capture folder and file names, taken as given.
    virtual void set_batch_name(const QString& name) = 0;
    // Stop everything; called before the controller is discarded.
    virtual void shutdown_helper() = 0;

    // The optional members: a remote shutter release, and the signals warning_occurred,
    // cataloging_changed and raw_file_downloaded. Controllers without them answer false and
    // never emit those signals.
    virtual bool has_optional_members() const { return false; }
    virtual void capture_image() {}
    virtual bool can_capture_image() const { return false; }

    // Stores the state; emits state_changed only when it differs.
    void set_state(TetheringState state);

signals:
    void state_changed(framory::tether::TetheringState state);
    void cameras_detected(const std::vector<framory::tether::CameraEntry>& cameras);
    void image_captured(const QString& path);
    void error_occurred(const QString& message);
    void disconnected(const QString& message);
    void warning_occurred(const QString& message);
    void cataloging_changed(const QString& camera_id, bool active);
    void raw_file_downloaded(const QString& path);

private:
    TetheringState state_ = TetheringState::DISCONNECTED;
};

// The default controller, over a camera backend of the engine.
class TetheringController : public TetheringControllerBase {
    Q_OBJECT
public:
    // The text of capture_image when the connected camera cannot be released remotely.
    static const QString NO_REMOTE_SHUTTER_MESSAGE;
    // The text of start_scan and connect_camera when there is no backend for this platform.
    static const QString UNSUPPORTED_PLATFORM_MESSAGE;
    // The warning when a shutter release brings no picture within the capture timeout.
    static const QString NO_PICTURE_MESSAGE;
    // How long a capture may go without news from the camera (the release, then the capture's
    // detection and download progress) before it is given up.
    static constexpr std::chrono::milliseconds CAPTURE_TIMEOUT{30000};

    // Makes the backend over the controller's settings store, so the backend reads the same
    // engine settings as the capture policy (a simulated camera, for instance).
    using BackendFactory = std::function<std::unique_ptr<TetherBackend>(const SettingsStore&)>;

    // The controller shares ownership of config and re-reads it at start_scan, connect_camera and
    // set_config, so a record handed over mid-session (capture folder, deleting the camera's
    // copy) is in force from the next capture on (no record means the defaults). Without a
    // backend factory the platform's own backend is chosen; this platform has none.
    explicit TetheringController(std::shared_ptr<const AppConfig> config, const BackendFactory& make_backend = {},
                                 QObject* parent = nullptr);
    ~TetheringController() override;

    void set_config(std::shared_ptr<const AppConfig> config) override;

    void start_scan() override;
    void connect_camera(const QString& port) override;
    void disconnect_camera() override;
    std::optional<CameraEntry> get_connected_camera_info() const override;
    std::vector<CameraEntry> get_detected_cameras() const override;
    void set_batch_name(const QString& name) override;
    void shutdown_helper() override;

    bool has_optional_members() const override { return true; }
    void capture_image() override;
    bool can_capture_image() const override;

    // Tests shorten the capture timeout.
    void set_capture_timeout(std::chrono::milliseconds timeout);

    // The engine settings currently in force (what the next capture is named by).
    Settings engine_settings() const;
    bool is_tick_running() const;

private:
    void reread_settings();
    // Runs the backend's tick from the timer; a failing tick stops the timer, so a backend that
    // keeps failing is reported once (the next start_scan starts it again).
    void on_tick();
    void resume_tick();
    // Runs one backend operation; returns the failure's message, logged, when it throws.
    template <typename Operation>
    std::optional<QString> attempt(const char* what, Operation&& operation);
    // Runs one backend operation; a failure becomes error_occurred and DISCONNECTED.
    template <typename Operation>
    bool guarded(const char* what, Operation&& operation);
    void report_failure(const QString& message);
    // The backend's sink: handles the event now on the controller's thread, else queues it there.
    void accept_event(const Event& event);
    void handle_event(const Event& event);
    void forget_connected();
    void emit_cameras();
    // Restarts the wait for news of the capture under way; when it runs out with the state still
    // CAPTURING, the capture is given up (warning_occurred) and the camera is ready again.
    void await_capture();
    void on_capture_timeout();

    std::shared_ptr<const AppConfig> config_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TetherBackend> backend_;
    QTimer* tick_timer_ = nullptr;
    QTimer* capture_timer_ = nullptr;
    std::vector<CameraEntry> cameras_;
    std::optional<std::string> connected_id_;
    std::map<std::string, std::string> labels_;
    bool raw_announced_ = false;
};

}  // namespace framory::tether

Q_DECLARE_METATYPE(framory::tether::CameraEntry)
Q_DECLARE_METATYPE(std::vector<framory::tether::CameraEntry>)
