// The legacy tethering controller: it talks to cameras through an outside gphoto2 helper script,
// started with administrator rights through the elevation tool ("sudo -A <interpreter> <script>")
// and spoken to in one JSON object per line over its standard input and output. Pictures are taken
// on the camera body; the helper reports each as a temporary file, which the controller moves into
// the capture folder under the capture naming convention (YYMMDD[-batch]/YYMMDD[-batch]-NNNN.ext).
//
// The elevation tool asks for the password through a prompt script that the controller writes
// itself: a fixed text (no outside value is ever put into it) in a private temporary folder,
// readable and runnable by the owner only, and removed when the helper ends, when it cannot be
// started, at shut-down and with the controller.
//
// Everything runs on the user-interface thread: the helper's output is cut into lines as it
// arrives (a line longer than the bridge protocol's bound is skipped, never kept) and the lines
// are handled by a 50 ms timer there.
#pragma once

#include "tether/backends/windows_wpd_protocol.h"
#include "tether/compat/framory_adapter.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTemporaryDir;
class QTimer;

namespace framory {

struct AppConfig;

// Where the helper and what starts it are found. bundled() gives the application's own: the
// script in "Resources/hardware" beside the executable's folder, the usual interpreter locations
// and "sudo"; tests point it at a fake helper program.
struct GPhotoHelperLaunch {
    QString script;
    // Fixed interpreter locations, tried in order; then interpreter_name on the search path.
    QStringList interpreters;
    QString interpreter_name;
    QString elevation_tool;

    static GPhotoHelperLaunch bundled();
};

class GPhotoController : public tether::TetheringControllerBase {
    Q_OBJECT
public:
    static const QString NOT_RUNNING_MESSAGE;
    static const QString UNKNOWN_HELPER_ERROR;
    static const QString DEFAULT_DISCONNECT_MESSAGE;
    static const QString MISSING_CAPTURE_DIR_MESSAGE;

    // Starts the helper at once; a helper that cannot be started is reported through
    // error_occurred (connect first, or read get_state) and leaves the controller in ERROR.
    explicit GPhotoController(std::shared_ptr<const AppConfig> config, QObject* parent = nullptr,
                              GPhotoHelperLaunch launch = GPhotoHelperLaunch::bundled());
    ~GPhotoController() override;

    // The capture folder is read from the record at each capture.
    void set_config(std::shared_ptr<const AppConfig> config) override;

    void start_scan() override;
    void connect_camera(const QString& port) override;
    // Asks the helper to let the camera go; the state changes when the helper confirms.
    void disconnect_camera() override;
    std::optional<tether::CameraEntry> get_connected_camera_info() const override;
    std::vector<tether::CameraEntry> get_detected_cameras() const override;
    // Cleans the name first (see clean_batch_name).
    void set_batch_name(const QString& name) override;
    void shutdown_helper() override;

    // No slashes, backslashes or NULs; no dots or blanks at either end; no ".." pairs; at most
    // 100 characters.
    static QString clean_batch_name(const QString& name);

    // The helper's process while it runs (for tests and diagnostics), else none.
    const QProcess* helper_process() const { return process_; }
    // The prompt script of the running helper, else an empty text.
    QString askpass_path() const;

private:
    void start_helper();
    void fail(const QString& message);
    void send_command(const char* command, const nlohmann::ordered_json& payload);
    void read_output();
    void drain_lines();
    void handle_result(const QString& line);
    void move_capture(const QString& temporary_path);
    void on_helper_finished(int exit_code, QProcess::ExitStatus status);
    void on_helper_error(QProcess::ProcessError error);
    void forget_process();
    void remove_askpass();

    std::shared_ptr<const AppConfig> config_;
    GPhotoHelperLaunch launch_;
    QProcess* process_ = nullptr;
    QTimer* drain_timer_ = nullptr;
    std::unique_ptr<QTemporaryDir> askpass_dir_;
    QString askpass_path_;
    tether::wpd::LineSplitter splitter_;
    std::deque<tether::wpd::LineSplitter::Line> lines_;
    std::vector<tether::CameraEntry> cameras_;
    std::optional<QString> connected_port_;
    QString batch_name_;
    bool shutting_down_ = false;
};

}  // namespace framory
