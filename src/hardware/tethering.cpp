/*
 * Runs a camera helper script as a privileged child process and turns its answers into tethering
 * states and signals. Commands leave through send_command as lines of JSON; replies are read as
 * they arrive, cut into lines and queued, and a repeating timer takes them off the queue for
 * handle_result. That method updates the state, the camera list and the connected port, and passes
 * finished captures to move_capture, which files them under a dated, numbered name. Starting the
 * helper also creates a temporary password prompt, which has to be removed however the helper
 * ends. shutdown_helper asks the helper to exit before it resorts to force.
 */
#include "hardware/tethering.h"

#include "config.h"
#include "core/json_io.h"
#include "core/logging_config.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>
#include <string_view>

namespace framory {

namespace {

using Json = nlohmann::ordered_json;
using tether::CameraEntry;
using tether::TetheringState;

Logger& log() { return get_logger("hardware.tethering"); }

constexpr int DRAIN_INTERVAL_MS = 50;
// shutdown_helper may block its thread for this wait plus two of TERMINATE_WAIT_MS: 5000 + 1000 +
// 1000 ms, so 7 seconds at worst.
constexpr int EXIT_WAIT_MS = 5000;
constexpr int TERMINATE_WAIT_MS = 1000;
constexpr int BATCH_NAME_MAX = 100;

// The password prompt the elevation tool runs (its -A option). A fixed text: the dialog's texts
// are the AppleScript's arguments, and nothing from outside is ever written into it. A cancelled
// dialog prints nothing, since the runner's error output is discarded.
constexpr const char* ASKPASS_SCRIPT = R"SCRIPT(#!/bin/sh
exec /usr/bin/osascript - 'Administrator Password Required' \
  'Framory Studio needs administrator privileges to access the camera.' 2>/dev/null <<'APPLESCRIPT'
on run argv
    set reply to display dialog (item 2 of argv) with title (item 1 of argv) default answer "" with hidden answer buttons {"Cancel", "OK"} default button "OK"
    return text returned of reply
end run
APPLESCRIPT
)SCRIPT";

// A missing key, a null and a value of another type all give an empty string, so callers have a
// single case to test for.
QString text_field(const Json& result, const char* key) {
    const auto found = result.find(key);
    if (found == result.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

// Larger numbers cannot be a capture's: they are not counted on from, so the next number never
// overflows.
constexpr long long MAX_CAPTURE_NUMBER = 999'999'999'999'999'999;

// The number after the last hyphen of a capture's name without its last extension.
std::optional<long long> capture_number(const QString& file_name) {
    // Only the last extension is dropped and only the part after the last hyphen is read:
    // "250314-Smith-0012.jpg" gives "0012" and so 12. Without a hyphen lastIndexOf returns -1, and
    // the whole stem is tried as a number.
    const QString stem = QFileInfo(file_name).completeBaseName();
    bool ok = false;
    const long long number = stem.mid(stem.lastIndexOf('-') + 1).trimmed().toLongLong(&ok);
    // Text that is no number, or one too big for long long, already leaves ok false; the limit
    // then also rejects values from which adding one could come near overflow.
    return ok && number <= MAX_CAPTURE_NUMBER ? std::optional<long long>(number) : std::nullopt;
}

// Anything at the path, a dangling link included.
bool path_taken(const QString& path) {
    // exists() follows links and is false for one whose target is gone, hence the second test.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A file that is already gone counts as done. A failed deletion is only logged, so cleaning up
// does not interrupt the caller.
void remove_file_logged(const QString& path, const char* what) {
    if (!QFile::exists(path)) return;
    if (!QFile::remove(path)) log().warning("Could not delete {} {}", what, path.toStdString());
}

}  // namespace

GPhotoHelperLaunch GPhotoHelperLaunch::bundled() {
    GPhotoHelperLaunch launch;
    const QDir executable_dir(QCoreApplication::applicationDirPath());
    // The path is taken relative to the executable's folder, not the working directory: from
    // /X/Contents/MacOS it becomes /X/Contents/Resources/hardware/gphoto_helper.py.
    launch.script = QDir::cleanPath(executable_dir.filePath(QStringLiteral("../Resources/hardware/gphoto_helper.py")));
    launch.interpreters = {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/local/bin/python3"),
                           QStringLiteral("/opt/homebrew/bin/python3")};
    launch.interpreter_name = QStringLiteral("python3");
    launch.elevation_tool = QStringLiteral("sudo");
    return launch;
}

const QString GPhotoController::NOT_RUNNING_MESSAGE = QStringLiteral("gphoto2 helper process is not running.");
const QString GPhotoController::UNKNOWN_HELPER_ERROR = QStringLiteral("An unknown error occurred in the helper.");
const QString GPhotoController::DEFAULT_DISCONNECT_MESSAGE = QStringLiteral("Camera disconnected.");
const QString GPhotoController::MISSING_CAPTURE_DIR_MESSAGE =
    QStringLiteral("Tethering capture directory not set in preferences.");

GPhotoController::GPhotoController(std::shared_ptr<const AppConfig> config, QObject* parent, GPhotoHelperLaunch launch)
    : TetheringControllerBase(parent), launch_(std::move(launch)) {
    set_config(std::move(config));
    // Connected before start_helper runs, so that a state change during the start is logged too.
    connect(this, &TetheringControllerBase::state_changed, this,
            [](TetheringState state) { log().info("gphoto2 tethering state: {}", tether::to_text(state)); });
    // read_output only queues lines; they are handled from this timer, up to about 50 ms later,
    // and not inside the process's read signal.
    drain_timer_ = new QTimer(this);
    drain_timer_->setInterval(DRAIN_INTERVAL_MS);
    connect(drain_timer_, &QTimer::timeout, this, &GPhotoController::drain_lines);
    drain_timer_->start();
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &GPhotoController::shutdown_helper);
    }
    start_helper();
}

GPhotoController::~GPhotoController() {
    // Owners call shutdown_helper first; this only makes sure no helper or prompt outlives us.
    shutting_down_ = true;
    // The signals are cut before the kill, otherwise waitForFinished would call on_helper_finished
    // on an object being destroyed. The process object itself is a child of this one and is
    // deleted with it.
    if (process_) {
        process_->disconnect(this);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(TERMINATE_WAIT_MS);
        }
    }
    remove_askpass();
}

void GPhotoController::set_config(std::shared_ptr<const AppConfig> config) {
    // A null record is replaced by a default one, so config_ is not null and move_capture can
    // dereference it without a test.
    config_ = config ? std::move(config) : std::make_shared<const AppConfig>();
}

QString GPhotoController::askpass_path() const { return askpass_path_; }

// The message goes out before the state changes, so a slot called directly by error_occurred still
// reads the earlier state from get_state.
void GPhotoController::fail(const QString& message) {
    // Also logged: a failure while the controller is being made reaches no listener yet.
    log().error("gphoto2 tethering error: {}", message.toStdString());
    emit error_occurred(message);
    set_state(TetheringState::ERROR);
}

// Checks the script, writes the password prompt, picks an interpreter and launches, in that order.
// A return before the launch creates no process, so later commands end in NOT_RUNNING_MESSAGE.
void GPhotoController::start_helper() {
    const QFileInfo script(launch_.script);
    if (!script.isFile()) {
        fail(QStringLiteral("gphoto_helper not found at ") + launch_.script);
        return;
    }
    // A failure here is only a warning, because the script is passed to the interpreter as an
    // argument and does not need its own execute permission.
    if (!QFile::setPermissions(launch_.script, QFile::permissions(launch_.script) | QFile::ExeOwner)) {
        log().warning("Could not make {} executable", launch_.script.toStdString());
    }

    remove_askpass();
    auto dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("framory_askpass_XXXXXX")));
    QString path;
    {
        // The inner scope closes the file before the elevation tool has to run it. With
        // auto-remove off the file outlives this object, and remove_askpass deletes it later.
        QTemporaryFile file(dir->filePath(QStringLiteral("framory_XXXXXX_askpass.sh")));
        file.setAutoRemove(false);
        // Each step runs only if the one before succeeded. The flush belongs to the test because
        // write may only fill a buffer, and a full disk would otherwise go unnoticed. On failure
        // the local dir object deletes the folder with whatever was written.
        const bool written = dir->isValid() && file.open() &&
                             file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
                             file.write(ASKPASS_SCRIPT) == qint64(qstrlen(ASKPASS_SCRIPT)) && file.flush();
        if (!written) {
            const QString reason = dir->isValid() ? file.errorString() : dir->errorString();
            fail(QStringLiteral("Failed to create askpass helper: ") + reason);
            return;
        }
        path = file.fileName();
    }
    askpass_dir_ = std::move(dir);
    askpass_path_ = path;

    QString interpreter;
    // The listed paths are tried in order and the first executable file wins; the search path is
    // consulted only when none of them fits.
    for (const QString& candidate : launch_.interpreters) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) {
            interpreter = candidate;
            break;
        }
    }
    if (interpreter.isEmpty() && !launch_.interpreter_name.isEmpty()) {
        interpreter = QStandardPaths::findExecutable(launch_.interpreter_name);
    }
    if (interpreter.isEmpty()) {
        // No process will start that could use the prompt, so it is removed here.
        remove_askpass();
        fail(QStringLiteral("No %1 interpreter was found for the tethering helper. Install %1 and try again.")
                 .arg(launch_.interpreter_name));
        return;
    }

    process_ = new QProcess(this);
    connect(process_, &QProcess::readyReadStandardOutput, this, &GPhotoController::read_output);
    connect(process_, &QProcess::readyReadStandardError, this, [this] {
        if (process_) log().debug("gphoto2 helper: {}", process_->readAllStandardError().trimmed().toStdString());
    });
    connect(process_, &QProcess::finished, this, &GPhotoController::on_helper_finished);
    connect(process_, &QProcess::errorOccurred, this, &GPhotoController::on_helper_error);
    // The elevation tool sees the user's environment and the prompt; it passes on to the helper
    // only what it hands any privileged child (among it SUDO_UID and SUDO_GID).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With -A the elevation tool takes the program that asks for the password from this variable.
    environment.insert(QStringLiteral("SUDO_ASKPASS"), askpass_path_);
    process_->setProcessEnvironment(environment);
    log().info("Starting gphoto2 helper {} with {}", launch_.script.toStdString(), interpreter.toStdString());
    // start returns before the outcome is known: a failed launch is reported to on_helper_error.
    // The arguments go as a list without a shell, so spaces in the paths need no quoting.
    process_->start(launch_.elevation_tool, {QStringLiteral("-A"), interpreter, launch_.script});
}

void GPhotoController::on_helper_error(QProcess::ProcessError error) {
    // Only a failed launch is handled here, since QProcess sends no finished signal for it. After
    // a crash finished does follow, and on_helper_finished reports it; handling it here as well
    // would report it twice.
    if (error != QProcess::FailedToStart || !process_) return;
    // Copied first, because forget_process clears the pointer.
    const QString reason = process_->errorString();
    forget_process();
    remove_askpass();
    fail(QStringLiteral("Failed to start gphoto_helper with sudo: ") + reason);
}

void GPhotoController::on_helper_finished(int exit_code, QProcess::ExitStatus status) {
    const QString status_text = status == QProcess::CrashExit ? QStringLiteral("crash") : QStringLiteral("normal exit");
    log().info("gphoto2 helper ended (code: {}, status: {})", exit_code, status_text.toStdString());
    // What the helper said before it ended counts first (a confirmed disconnect, say).
    read_output();
    drain_lines();
    forget_process();
    remove_askpass();
    // Tested after the queue was drained, so a "disconnected" line just handled makes this exit a
    // quiet one. In any other state, the exit is reported as an error unless a shutdown is under
    // way.
    if (shutting_down_ || get_state() == TetheringState::DISCONNECTED) return;
    set_state(TetheringState::ERROR);
    emit error_occurred(QStringLiteral("gphoto2 helper process exited unexpectedly (code: %1, status: %2). "
                                       "Check console for details.")
                            .arg(exit_code)
                            .arg(status_text));
}

// Deletion is deferred because this can run inside one of the process's own signals, where
// deleting the sender at once would crash. The null pointer is what the other methods test to see
// that there is no helper.
void GPhotoController::forget_process() {
    if (!process_) return;
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
}

// Does nothing when there is no prompt, so the different ways a helper can end may each call it,
// even one after another. The file goes first, then its folder, and the path is cleared with them.
void GPhotoController::remove_askpass() {
    if (!askpass_dir_) return;
    remove_file_logged(askpass_path_, "the password prompt");
    if (!askpass_dir_->remove()) log().warning("Could not delete {}", askpass_dir_->path().toStdString());
    askpass_dir_.reset();
    askpass_path_.clear();
}

// Without a running helper this ends in fail, which sets ERROR. Callers that set a state of their
// own must therefore do so before the call.
void GPhotoController::send_command(const char* command, const Json& payload) {
    if (!process_ || process_->state() == QProcess::NotRunning) {
        log().error("Cannot send {}: the gphoto2 helper is not running", command);
        fail(NOT_RUNNING_MESSAGE);
        return;
    }
    Json line = Json::object();
    line["command"] = command;
    line["payload"] = payload;
    JsonWriteStyle style;
    // The line break marks the end of a command, so the JSON must not be spread over several
    // lines. A scan is sent as an object with command "SCAN" and payload null.
    style.indent = -1;
    process_->write(QByteArray::fromStdString(dump_json(line, style) + "\n"));
}

void GPhotoController::read_output() {
    if (!process_) return;
    const QByteArray data = process_->readAllStandardOutput();
    // A chunk from the pipe can end in the middle of a line or of a UTF-8 character. It is
    // therefore passed on as raw bytes, and text is decoded only from whole lines in drain_lines.
    for (auto& line : splitter_.feed(std::string_view(data.constData(), static_cast<std::size_t>(data.size())))) {
        lines_.push_back(std::move(line));
    }
}

void GPhotoController::drain_lines() {
    while (!lines_.empty()) {
        // The line leaves the queue before it is handled. If a slot opens a dialog with its own
        // event loop, the timer can enter this method again, and the line must not be handled
        // twice.
        const tether::wpd::LineSplitter::Line bytes = std::move(lines_.front());
        lines_.pop_front();
        if (bytes.skipped_bytes > 0) {
            log().warning("gphoto2 helper output: a line of {} bytes was skipped (longer than {} bytes)",
                          bytes.skipped_bytes, tether::wpd::MAX_LINE_BYTES);
            continue;
        }
        const QString line = QString::fromUtf8(bytes.bytes.data(), static_cast<qsizetype>(bytes.bytes.size()));
        try {
            // The catch is inside the loop, so one malformed reply is logged and the lines behind
            // it are still handled.
            handle_result(line);
        } catch (const std::exception& error) {
            log().warning("Could not handle the helper's result {}: {}", line.toStdString(), error.what());
        }
    }
}

void GPhotoController::handle_result(const QString& line) {
    const std::optional<Json> parsed = parse_json(line.toStdString());
    if (!parsed) {
        log().warning("Failed to parse JSON from helper: {}", line.toStdString());
        return;
    }
    // Caught in drain_lines, which logs the line. Valid JSON such as a bare number or array ends
    // here, before any field is looked up.
    if (!parsed->is_object()) throw std::runtime_error("not an object");
    const Json& result = *parsed;
    const QString status = text_field(result, "status");
    if (status == QLatin1String("scan_complete")) {
        std::vector<CameraEntry> cameras;
        if (const auto found = result.find("cameras"); found != result.end() && found->is_array()) {
            for (const Json& camera : *found) {
                if (camera.is_object()) cameras.push_back(CameraEntry{text_field(camera, "model"), text_field(camera, "port")});
            }
        }
        // Stored before the signal, so a slot that calls get_detected_cameras gets the new list.
        // The state changes only afterwards: a slot that calls connect_camera directly from
        // cameras_detected is still refused, because the state is SCANNING.
        cameras_ = cameras;
        emit cameras_detected(cameras);
        set_state(TetheringState::DISCONNECTED);
    } else if (status == QLatin1String("connected")) {
        connected_port_ = text_field(result, "port");
        set_state(TetheringState::CONNECTED);
    } else if (status == QLatin1String("disconnected")) {
        // The port is cleared before the state changes, so a listener to the change no longer gets
        // a connected camera from get_connected_camera_info.
        connected_port_.reset();
        set_state(TetheringState::DISCONNECTED);
        const QString message = text_field(result, "message");
        emit disconnected(message.isEmpty() ? DEFAULT_DISCONNECT_MESSAGE : message);
    } else if (status == QLatin1String("capture_complete") || status == QLatin1String("event_captured")) {
        const QString path = text_field(result, "filepath");
        if (!path.isEmpty()) move_capture(path);
    } else if (status == QLatin1String("error")) {
        const QString message = text_field(result, "message");
        fail(message.isEmpty() ? UNKNOWN_HELPER_ERROR : message);
    }
}

// Moves a capture to its dated folder under the next free number. Problems are emitted as
// error_occurred and not through fail, so the state stays as it is and one lost move does not end
// the session.
void GPhotoController::move_capture(const QString& temporary_path) {
    // Only a file is a capture: a folder the helper names is never moved or deleted.
    if (!QFileInfo(temporary_path).isFile()) {
        emit error_occurred(QStringLiteral("Captured image temporary file not found: ") + temporary_path);
        return;
    }
    const std::optional<std::string>& capture_dir = config_->tethering_capture_dir;
    if (!capture_dir || capture_dir->empty()) {
        emit error_occurred(MISSING_CAPTURE_DIR_MESSAGE);
        remove_file_logged(temporary_path, "the temporary capture");
        return;
    }
    const QString base_dir = QString::fromStdString(*capture_dir);
    try {
        // The prefix names both the folder and the files in it. With the day written 250314 and
        // the batch "Smith", the first capture becomes 250314-Smith/250314-Smith-0001 plus its
        // extension; without a batch it is 250314/250314-0001.
        QString prefix = QDate::currentDate().toString(QStringLiteral("yyMMdd"));
        if (!batch_name_.isEmpty()) prefix += QLatin1Char('-') + batch_name_;
        const QDir folder(QDir(base_dir).filePath(prefix));
        if (!QDir().mkpath(folder.path())) throw std::runtime_error("cannot create the folder " + folder.path().toStdString());

        long long number = 1;
        const QString lead = prefix + QLatin1Char('-');
        // Folders and hidden entries are listed too, since they also occupy a name.
        for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (!entry.startsWith(lead)) continue;
            const std::optional<long long> taken = capture_number(entry);
            // Counts on from the highest number and does not fill gaps: with 0001, 0002 and 0007
            // present the next is 8. Extensions play no part, so a raw file and a JPEG do not
            // share a number.
            if (taken && *taken >= number) number = *taken + 1;
        }
        const QString suffix = QFileInfo(temporary_path).suffix();
        QString destination;
        // A name the count passed over (a number too large to count on from) is not taken over:
        // the move would fail and the capture be lost.
        do {
            // Four digits are a minimum width: 7 becomes 0007, 12345 stays as it is. The increment
            // takes effect for the next turn of the loop if this name is taken.
            destination = folder.filePath(lead + QStringLiteral("%1").arg(number++, 4, 10, QLatin1Char('0')) +
                                          (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
        } while (path_taken(destination));
        QFile file(temporary_path);
        // QFile::rename does not overwrite an existing file, and it falls back to copying and
        // deleting when the two paths lie on different volumes. image_captured follows only once
        // it has succeeded, so listeners find the file at its final place.
        if (!file.rename(destination)) throw std::runtime_error(file.errorString().toStdString());
        emit image_captured(destination);
    } catch (const std::exception& error) {
        // The temporary file may be the only copy of the photograph (a body that shoots to its
        // memory): it stays where the message says, for the user to rescue.
        emit error_occurred(QStringLiteral("Error moving captured image %1 to %2: %3")
                                .arg(temporary_path, base_dir, QString::fromUtf8(error.what())));
    }
}

void GPhotoController::start_scan() {
    const TetheringState state = get_state();
    // ERROR is accepted along with DISCONNECTED, so the user can try again after a failure.
    if (state != TetheringState::DISCONNECTED && state != TetheringState::ERROR) {
        log().warning("Scan ignored in state {}", tether::to_text(state));
        return;
    }
    // Set before sending: if the helper is gone, send_command sets ERROR, and setting SCANNING
    // afterwards would hide that and leave later scans refused. connect_camera keeps the same
    // order.
    set_state(TetheringState::SCANNING);
    send_command("SCAN", nullptr);
}

void GPhotoController::connect_camera(const QString& port) {
    const TetheringState state = get_state();
    if (state != TetheringState::DISCONNECTED && state != TetheringState::ERROR) {
        log().warning("Connect ignored in state {}", tether::to_text(state));
        return;
    }
    set_state(TetheringState::CONNECTING);
    Json payload = Json::object();
    payload["port"] = port.toStdString();
    send_command("CONNECT", payload);
}

void GPhotoController::disconnect_camera() {
    if (get_state() != TetheringState::CONNECTED) return;
    // The state stays CONNECTED until the helper answers "disconnected", which handle_result turns
    // into the change and the signal.
    send_command("DISCONNECT", nullptr);
}

std::optional<CameraEntry> GPhotoController::get_connected_camera_info() const {
    if (!connected_port_) return std::nullopt;
    for (const CameraEntry& camera : cameras_) {
        // The connected camera is found by its port in the last scan's list; if that list does not
        // hold the port, the result is empty even while connected.
        if (camera.port == *connected_port_) return camera;
    }
    return std::nullopt;
}

std::vector<CameraEntry> GPhotoController::get_detected_cameras() const { return cameras_; }

// The result becomes part of a folder name and of file names, so path separators and null
// characters are dropped. " ../Smith..Co. " loses its slash, then the dots and spaces at both
// ends, leaving "Smith..Co", and ends as "SmithCo". A name of dots and spaces alone becomes empty,
// and move_capture then uses the date only.
QString GPhotoController::clean_batch_name(const QString& name) {
    QString cleaned = name;
    cleaned.remove(QLatin1Char('/')).remove(QLatin1Char('\\')).remove(QChar(u'\0'));
    qsizetype first = 0;
    qsizetype last = cleaned.size();
    const auto strippable = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); };
    while (first < last && strippable(cleaned[first])) ++first;
    while (last > first && strippable(cleaned[last - 1])) --last;
    cleaned = cleaned.mid(first, last - first);
    // Pairs are removed in one pass from left to right, so "a...b" becomes "a.b". Single dots
    // inside a name are kept.
    cleaned.replace(QStringLiteral(".."), QString());
    return cleaned.left(BATCH_NAME_MAX);
}

// Takes effect with the next capture moved. A different name means a different folder, and so a
// count of its own.
void GPhotoController::set_batch_name(const QString& name) { batch_name_ = clean_batch_name(name); }

void GPhotoController::shutdown_helper() {
    // Set before the wait, during which on_helper_finished can run: it then ends without reporting
    // the exit as an error.
    shutting_down_ = true;
    if (process_ && process_->state() != QProcess::NotRunning) {
        send_command("EXIT", nullptr);
        QProcess* process = process_;
        // The finished handler may forget the process while we wait; it is deleted later, so
        // the pointer stays valid until we return to the event loop.
        if (!process->waitForFinished(EXIT_WAIT_MS)) {
            // Forced in two steps: terminate still lets the helper clean up, kill does not.
            process->terminate();
            if (!process->waitForFinished(TERMINATE_WAIT_MS)) {
                process->kill();
                process->waitForFinished(TERMINATE_WAIT_MS);
            }
        }
    }
    // If the helper ended in time, the finished handler has already done this and the call does
    // nothing. It matters when the process was still running after the last wait.
    forget_process();
    drain_timer_->stop();
    remove_askpass();
}

}  // namespace framory
