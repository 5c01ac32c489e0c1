/*
 * Carries commands to the WPD bridge and its output back, with one transport that runs the real
 * process, one that records the traffic of another transport, and one that plays a recorded trace.
 * The process lives on a worker thread: start, send and stop post work to it and block the caller
 * for a bounded time. Output goes the other way through a queue under a mutex, which poll empties
 * on the caller's thread. An unasked exit travels through the same queue, behind the last lines,
 * and reaches the caller as BridgeGone. After that the bridge is released and start may run a new
 * one.
 */
#include "tether/backends/windows_wpd_transport.h"

#include "core/json_io.h"
#include "core/logging_config.h"
#include "core/pymath.h"
#include "core/zip_archive.h"
#include "tether/backends/main_queue.h"
#include "tether/core/diagnostics.h"
#include "tether/core/file_names.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>


#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <variant>

namespace framory::tether {

namespace fs = std::filesystem;

namespace {

Logger& log() { return get_logger("tether.windows_wpd"); }

using namespace std::chrono_literals;

// Slack on top of a wait the worker makes itself, for the hop to its thread and back.
constexpr auto WORKER_SLACK = 2000ms;
// How long a finished worker thread is waited for before it is left to end on its own.
constexpr auto THREAD_JOIN_WAIT = 1000ms;
#ifdef Q_OS_WIN
// The process creation flag CREATE_NO_WINDOW: the bridge gets no console window.
constexpr unsigned long CREATE_NO_WINDOW_FLAG = 0x08000000;
#endif
// Members of a report ZIP above this size are refused.
constexpr std::size_t MAX_REPORT_MEMBER_BYTES = std::size_t{256} << 20;

QString qpath(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

int milliseconds(std::chrono::milliseconds duration) { return static_cast<int>(duration.count()); }

}  // namespace

// ---- Paths ----------------------------------------------------------------------------------

fs::path default_bridge_path() {
    // Qt knows the program's folder only once an application object exists; without one, the
    // current directory stands in for it.
    const fs::path program_dir = QCoreApplication::instance()
                                     ? fs::path(QCoreApplication::applicationDirPath().toStdU16String())
                                     : fs::current_path();
    return fs::absolute(program_dir / "tether" / "_native" / "windows_wpd_bridge.exe");
}

// An explicit path wins over the environment variable, and that wins over the default. A variable
// that is set but empty counts as unset. Whether the file exists is checked later, in start.
fs::path resolve_bridge_path(const std::optional<fs::path>& given) {
    if (given) return *given;
    const QString from_environment = qEnvironmentVariable(BRIDGE_ENVIRONMENT_VARIABLE.data());
    if (!from_environment.isEmpty()) return fs::path(from_environment.toStdU16String());
    return default_bridge_path();
}

// ---- Subprocess transport -------------------------------------------------------------------

// What the output reader hands the user-interface thread: the lines the bridge wrote (turned
// into messages by poll, on that thread), and the end of a bridge that exited without being asked
// (after the last line it wrote).
struct SubprocessWPDTransport::Incoming {
    // The generation tells which bridge ended, so that poll can ignore the end of one that has
    // since been replaced.
    struct Exit {
        std::uint64_t generation = 0;
        std::string message;
    };
    using Entry = std::variant<wpd::LineSplitter::Line, Exit>;

    std::mutex mutex;
    std::deque<Entry> entries;

    // Called on the worker thread while poll reads on another, hence the lock.
    void push(Entry entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Lines stay queued: what a released bridge wrote before its end can still be collected by
    // poll.
    void drop_exits() {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [](const Entry& e) { return std::holds_alternative<Exit>(e); });
    }
};

namespace {

// Without an error the command was handed over. An error with `gone` false leaves the bridge in
// use; with `gone` true, send releases it.
struct WriteResult {
    std::optional<std::string> error;
    bool gone = false;
};

// Owns one bridge process on the worker thread: starts it, reads its standard output into the
// incoming queue, discards its standard error, writes command lines, and runs the stop sequence.
// Every member runs on the worker thread.
class BridgeIo : public QObject {
public:
    BridgeIo(std::shared_ptr<SubprocessWPDTransport::Incoming> incoming, std::uint64_t generation)
        : incoming_(std::move(incoming)), generation_(generation), tasks_(new PostedWork(this)) {}

    // From the user-interface thread: run the task on the worker thread.
    void enqueue(std::function<void()> task) { tasks_->enqueue(std::move(task)); }

    // Empty text when the bridge runs; else the reason it does not.
    std::string launch(const QString& program, std::chrono::milliseconds timeout) {
        // Created here and not in the constructor, because a QProcess has to belong to the thread
        // that uses it and the constructor runs before the move to the worker.
        process_ = new QProcess(this);
        process_->setProgram(program);
        process_->setArguments({QStringLiteral("--interactive")});
        // Keeps error output from mixing with the JSON lines on standard output.
        process_->setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_WIN
        process_->setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW_FLAG; });
#endif
        connect(process_, &QProcess::readyReadStandardOutput, this, [this] { read_output(); });
        // Read and thrown away, so that a talkative bridge does not fill memory with unread error
        // output.
        connect(process_, &QProcess::readyReadStandardError, this, [this] { process_->readAllStandardError(); });
        connect(process_, &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus status) { on_finished(code, status); });
        process_->start();
        if (process_->waitForStarted(milliseconds(timeout))) return {};
        // Copied before the kill below, which can replace the process's error text with that of a
        // crash.
        std::string reason = process_->errorString().toStdString();
        // Set before the kill, since the wait after it can run on_finished, which would otherwise
        // queue an unexpected exit for a bridge that never started properly.
        stopping_ = true;
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(milliseconds(timeout));
        }
        return reason;
    }

    WriteResult write(const std::string& line, std::chrono::milliseconds timeout) {
        // The state is checked besides exited_ because the process may be known to have ended
        // before on_finished has run.
        if (exited_ || process_->state() != QProcess::Running) return {gone_reason(), true};
        if (process_->write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size())) {
            return failure();
        }
        // The wait also returns false when nothing was left to write, so only bytes still in the
        // buffer count as a failure.
        if (!process_->waitForBytesWritten(milliseconds(timeout)) && process_->bytesToWrite() > 0) {
            // A bridge that died under the write fails it at once, before its exit is seen.
            if (exited_ || process_->state() != QProcess::Running || process_->error() == QProcess::WriteError) {
                return failure();
            }
            // The bridge is alive but slow, so it is not reported as gone. The seconds are whole:
            // a timeout of 1500 ms reads as 1.
            return {fmt::format("The WPD bridge did not read its commands for {} seconds.", timeout.count() / 1000),
                    false};
        }
        return {};
    }

    // Writes the shutdown line and waits for the bridge to exit; terminates, then kills it, when
    // it does not. Each wait is `wait` long.
    void shut_down(const std::string& line, std::chrono::milliseconds wait) {
        // Comes first, so that an exit during the waits below is taken as asked for and not queued
        // as an error.
        stopping_ = true;
        // There is no process when launch has not run, and none left to stop when it has already
        // ended.
        if (!process_ || process_->state() == QProcess::NotRunning) return;
        if (process_->state() == QProcess::Running) {
            process_->write(line.data(), static_cast<qint64>(line.size()));
            // At most one second, so that a bridge that has stopped reading does not hold up the
            // exit waits that follow.
            process_->waitForBytesWritten(milliseconds(std::min(wait, std::chrono::milliseconds(1000))));
        }
        if (process_->waitForFinished(milliseconds(wait))) return;
        log().warning("The WPD bridge ignored the shutdown command; terminating it");
        // On Windows this only posts a close message, which a program without a message loop does
        // not act on; the kill below covers that case.
        process_->terminate();
        if (process_->waitForFinished(milliseconds(wait))) return;
        log().warning("The WPD bridge did not terminate; killing it");
        process_->kill();
        process_->waitForFinished(milliseconds(wait));
    }

    // Makes a later exit silent once the transport has let go of this bridge.
    void forget() { stopping_ = true; }

private:
    void read_output() {
        const QByteArray data = process_->readAllStandardOutput();
        for (auto& line : splitter_.feed(std::string_view(data.constData(), static_cast<std::size_t>(data.size())))) {
            accept(std::move(line));
        }
    }

    void accept(wpd::LineSplitter::Line line) { incoming_->push(std::move(line)); }

    void on_finished(int code, QProcess::ExitStatus status) {
        // The order matters: the remaining output first, then a last line without a line end, then
        // the exit. Poll relies on the exit coming after the lines of its bridge.
        read_output();
        if (auto last = splitter_.finish()) accept(std::move(*last));
        exited_ = true;
        // Kept even for an exit that was asked for, so that a later write can say why the process
        // is gone.
        exit_reason_ = status == QProcess::CrashExit
                           ? std::string("The WPD bridge stopped unexpectedly (it crashed).")
                           : fmt::format("The WPD bridge stopped unexpectedly (exit code {}).", code);
        if (stopping_) return;
        log().error("{}", exit_reason_);
        incoming_->push(SubprocessWPDTransport::Incoming::Exit{generation_, exit_reason_});
    }

    std::string gone_reason() const {
        // Before on_finished has run there is no exit reason yet, so the process's own error text
        // is used.
        return exit_reason_.empty() ? "The WPD bridge has stopped: " + process_->errorString().toStdString()
                                    : exit_reason_;
    }

    WriteResult failure() {
        // A write error counts as gone even while the state still says running, because a broken
        // pipe can show before the exit does.
        const bool gone = exited_ || process_->state() != QProcess::Running ||
                          process_->error() == QProcess::WriteError;
        return {gone ? gone_reason() : process_->errorString().toStdString(), gone};
    }

    std::shared_ptr<SubprocessWPDTransport::Incoming> incoming_;
    std::uint64_t generation_;
    QProcess* process_ = nullptr;
    wpd::LineSplitter splitter_;
    bool stopping_ = false;
    bool exited_ = false;
    std::string exit_reason_;
    PostedWork* tasks_;  // a child: moves to the worker thread with this object
};

// Runs `work` on the bridge's worker thread and waits at most `limit` for its answer; no value
// when it did not answer in time.
template <typename R>
std::optional<R> run_on(BridgeIo* io, std::function<R()> work, std::chrono::milliseconds limit) {
    // Shared with the task, because the caller may give up first and the worker still sets the
    // value later. For the same reason `work` must capture what it needs by value, not by
    // reference to the caller's locals.
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> answer = promise->get_future();
    io->enqueue([promise, work = std::move(work)] { promise->set_value(work()); });
    // Giving up does not cancel the task: it stays queued or goes on running on the worker.
    if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

std::uint64_t next_generation() {
    // Shared by the transports of the whole program and counted from 1, so the 0 a Bridge starts
    // with matches no running bridge.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

// Destroying this struct frees neither pointer: the io object deletes itself on its own thread,
// and release_bridge sees to the thread.
struct SubprocessWPDTransport::Bridge {
    QThread* thread = nullptr;
    BridgeIo* io = nullptr;
    std::uint64_t generation = 0;
};

SubprocessWPDTransport::SubprocessWPDTransport(std::optional<fs::path> bridge_path)
    : SubprocessWPDTransport(std::move(bridge_path), Options{}) {}

// The path is settled once, here; a later change of the environment variable has no effect on this
// transport. The queue is shared because a slow worker can outlive the transport and still write
// to it.
SubprocessWPDTransport::SubprocessWPDTransport(std::optional<fs::path> bridge_path, Options options)
    : path_(resolve_bridge_path(bridge_path)), options_(options), incoming_(std::make_shared<Incoming>()) {}

// Can block as long as stop does when a bridge is still running.
SubprocessWPDTransport::~SubprocessWPDTransport() { stop(); }

// Tells whether a bridge is held, not whether its process lives: one that has exited still counts
// as running until poll or send finds out.
bool SubprocessWPDTransport::is_running() const { return bridge_ != nullptr; }

void SubprocessWPDTransport::start() {
    if (bridge_) return;
    if (options_.windows_only && !HOST_IS_WINDOWS) throw BackendError(std::string(BRIDGE_WINDOWS_ONLY));
    std::error_code ec;
    // With the error code, a path that cannot be examined reads as not existing and gives the same
    // message instead of a file system exception.
    if (!fs::exists(path_, ec)) {
        throw BackendError(fmt::format(
            "Windows WPD bridge not found at {}. Run tools\\tether\\build_windows_wpd_bridge.bat before building "
            "Framory.",
            utf8_path(path_)));
    }
    auto bridge = std::make_unique<Bridge>();
    bridge->generation = next_generation();
    bridge->thread = new QThread();
    bridge->thread->setObjectName(QStringLiteral("wpd-bridge-io"));
    // Given no parent, since Qt does not move an object that has one to another thread.
    bridge->io = new BridgeIo(incoming_, bridge->generation);
    bridge->io->moveToThread(bridge->thread);
    bridge->thread->start();
    // Stored before the launch, so that release_bridge can clean up the thread and the io object
    // if the launch fails.
    bridge_ = std::move(bridge);

    BridgeIo* io = bridge_->io;
    const QString program = qpath(path_);
    const auto timeout = options_.start_timeout;
    // Three outcomes: empty text means the bridge runs, other text is the reason it does not, and
    // no value means the worker did not answer. With a start timeout of 5000 ms the caller waits
    // at most 7000 ms.
    const std::optional<std::string> failure =
        run_on<std::string>(io, [io, program, timeout] { return io->launch(program, timeout); }, timeout + WORKER_SLACK);
    if (failure && failure->empty()) {
        log().info("Started the WPD bridge {}", utf8_path(path_));
        return;
    }
    release_bridge();
    throw BackendError(failure ? *failure : std::string("The WPD bridge did not start in time."));
}

void SubprocessWPDTransport::stop() {
    if (!bridge_) return;
    BridgeIo* io = bridge_->io;
    const std::string line = wpd::command_line(wpd::command("shutdown"));
    const auto wait = options_.exit_wait;
    // The answer is not looked at: whether the bridge ended in time or not, it is released next.
    // The limit covers the three exit waits of shut_down, and the slack also covers its second for
    // writing: an exit wait of 3000 ms gives 11000 ms.
    run_on<bool>(
        io,
        [io, line, wait] {
            io->shut_down(line, wait);
            return true;
        },
        3 * wait + WORKER_SLACK);
    release_bridge();
}

void SubprocessWPDTransport::release_bridge() {
    if (!bridge_) return;
    // Taken out of the member first, so the transport counts as stopped from here on.
    std::unique_ptr<Bridge> bridge = std::move(bridge_);
    BridgeIo* io = bridge->io;
    // The worker deletes its process and itself when its loop ends; then the thread finishes.
    io->enqueue([io] {
        io->forget();
        io->deleteLater();
        QThread::currentThread()->quit();
    });
    // An exit already queued would be reported for a bridge that was let go on purpose. One that
    // slips in after this is dropped by the generation check in poll.
    incoming_->drop_exits();
    if (bridge->thread->wait(static_cast<unsigned long>(THREAD_JOIN_WAIT.count()))) {
        delete bridge->thread;
        return;
    }
    // Destroying a QThread that still runs aborts the program, so a worker stuck in a long wait is
    // left to finish, and its thread object is deleted afterwards.
    log().warning("The WPD bridge's reader thread did not end; leaving it to finish on its own");
    QThread* thread = bridge->thread;
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

// Blocks until the line is written or the time is up. BridgeGone means the bridge has been
// released and start may be called again; after a plain BackendError from a running bridge it is
// still held.
void SubprocessWPDTransport::send(const wpd::Message& command) {
    if (!bridge_) throw BackendError(std::string(BRIDGE_NOT_RUNNING));
    BridgeIo* io = bridge_->io;
    const std::string line = wpd::command_line(command);
    const auto timeout = options_.write_timeout;
    const std::optional<WriteResult> result =
        run_on<WriteResult>(io, [io, line, timeout] { return io->write(line, timeout); }, timeout + WORKER_SLACK);
    // The task is still queued, so the bridge may yet receive a command that was reported as
    // failed.
    if (!result) throw BackendError("The WPD bridge did not take the command in time.");
    if (result->gone) {
        // Released before the throw, so a caller that catches the error already sees the transport
        // as stopped.
        release_bridge();
        throw BridgeGone(result->error.value_or("The WPD bridge has stopped."));
    }
    if (result->error) throw BackendError(*result->error);
}

// Returns the queued lines as messages, and throws only when the end of the current bridge is at
// the front with no messages before it. With two lines and an exit queued, the first call returns
// two messages and leaves the exit in place; the second call throws BridgeGone.
std::vector<wpd::Message> SubprocessWPDTransport::poll() {
    std::vector<wpd::Message> out;
    std::optional<std::string> gone;
    {
        std::lock_guard lock(incoming_->mutex);
        auto& entries = incoming_->entries;
        while (!entries.empty()) {
            if (auto* line = std::get_if<wpd::LineSplitter::Line>(&entries.front())) {
                bool valid = false;
                out.push_back(wpd::parse_line(*line, &valid));
                if (!valid) {
                    // Only the length goes to the log; the text itself travels in the warning
                    // message.
                    log().warning("Invalid WPD bridge output ({} bytes)",
                                  line->skipped_bytes ? line->skipped_bytes : line->bytes.size());
                }
                entries.pop_front();
                continue;
            }
            const auto& exit = std::get<Incoming::Exit>(entries.front());
            if (!bridge_ || exit.generation != bridge_->generation) {
                entries.pop_front();  // the end of a bridge already let go
                continue;
            }
            if (out.empty()) {
                // Copied before pop_front, which destroys the entry that `exit` refers to.
                gone = exit.message;
                entries.pop_front();
            }
            break;
        }
    }
    // Done after the lock is released: release_bridge calls drop_exits, which takes the same
    // mutex, and locking it twice on one thread would be undefined behaviour.
    if (gone) {
        release_bridge();
        throw BridgeGone(*gone);
    }
    return out;
}

// ---- Recording ------------------------------------------------------------------------------

RecordingWPDTransport::RecordingWPDTransport(std::shared_ptr<WPDTransport> inner, Clock clock)
    : inner_(std::move(inner)), clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      started_(clock_()) {}

void RecordingWPDTransport::start() {
    // Times count from the latest start, while entries and their sequence numbers carry on across
    // restarts.
    started_ = clock_();
    inner_->start();
}

void RecordingWPDTransport::stop() { inner_->stop(); }

void RecordingWPDTransport::send(const wpd::Message& command) {
    // Recorded before it is sent, so a command whose send throws is in the trace as well.
    record("command", command);
    inner_->send(command);
}

std::vector<wpd::Message> RecordingWPDTransport::poll() {
    std::vector<wpd::Message> events = inner_->poll();
    // The time noted is that of the poll, not of the moment the bridge wrote the line.
    for (const auto& event : events) record("event", event);
    return events;
}

void RecordingWPDTransport::record(std::string_view direction, const wpd::Message& message) {
    const std::chrono::duration<double, std::milli> elapsed = clock_() - started_;
    wpd::Message entry = wpd::Message::object();
    // Counted from 1, over commands and events together.
    entry["sequence"] = entries_.size() + 1;
    entry["elapsed_ms"] = py_round(elapsed.count(), 3);
    entry["direction"] = std::string(direction);
    entry["message"] = message;
    entries_.push_back(std::move(entry));
}

// ---- Replay ---------------------------------------------------------------------------------

namespace {

// Empty for an entry that is not an object or has no textual direction; is_traffic then leaves it
// out.
std::string direction_of(const wpd::Message& entry) {
    if (!entry.is_object()) return {};
    const auto found = entry.find("direction");
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_traffic(const wpd::Message& entry) {
    const std::string direction = direction_of(entry);
    return direction == "event" || direction == "command";
}

const wpd::Message& message_of(const wpd::Message& entry) {
    // A lasting null message, so that a reference can be returned even when the entry has none.
    static const wpd::Message none;
    const auto found = entry.find("message");
    return found == entry.end() ? none : *found;
}

std::string compact(const wpd::Message& message) {
    JsonWriteStyle style;
    style.indent = -1;
    return dump_json(message, style);
}

}  // namespace

ReplayWPDTransport::ReplayWPDTransport(std::vector<wpd::Message> entries) : entries_(std::move(entries)) {}

ReplayWPDTransport ReplayWPDTransport::from_report(const fs::path& report) {
    std::optional<std::string> trace;
    for (auto& [name, bytes] : read_zip_file(utf8_path(report), MAX_REPORT_MEMBER_BYTES)) {
        if (name == "trace.jsonl") trace = valid_utf8(bytes);
    }
    std::vector<wpd::Message> entries;
    // The views point into `trace`, which therefore has to live until the loop ends. Without a
    // trace the loop does not run, and the check for empty entries below reports it.
    std::string_view rest = trace ? std::string_view(*trace) : std::string_view();
    std::size_t number = 0;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Blank lines are counted too, so the number in the error matches the line in the trace.
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        const std::optional<wpd::Message> entry = parse_json(line);
        if (!entry) throw std::runtime_error(fmt::format("Line {} of the report's trace is not JSON.", number));
        // Comes before the check for omitted data, so the marker matters only in entries that
        // would be replayed.
        if (!is_traffic(*entry)) continue;
        if (line.find(RAW_PROTOCOL_OMITTED) != std::string_view::npos) {
            throw std::runtime_error(
                "This report omitted raw protocol data. Re-export with --include-raw-protocol to create a complete "
                "replay fixture.");
        }
        entries.push_back(*entry);
    }
    if (entries.empty()) throw std::runtime_error("The report contains no recorded WPD transport traffic");
    return ReplayWPDTransport(std::move(entries));
}

// Entries handed to the constructor need not be filtered as from_report does it, so others are
// stepped over here.
void ReplayWPDTransport::skip_other_entries() {
    while (next_ < entries_.size() && !is_traffic(entries_[next_])) ++next_;
}

void ReplayWPDTransport::send(const wpd::Message& command) {
    // Noted before the checks, so a command that is refused below is listed too.
    sent_.push_back(command);
    skip_other_entries();
    if (next_ >= entries_.size()) throw ReplayMismatch("Unexpected replay command: " + compact(command));
    const wpd::Message& entry = entries_[next_];
    // Events recorded before a command must be collected with poll before that command is sent.
    if (direction_of(entry) == "event") throw ReplayMismatch("Expected replay event before command: " + compact(command));
    const wpd::Message& recorded = message_of(entry);
    // On a mismatch next_ stays where it is, so the recorded command is still the one expected.
    if (!py_equal(recorded, command)) {
        throw ReplayMismatch(fmt::format("Replay command mismatch: expected {}, got {}", compact(recorded), compact(command)));
    }
    ++next_;
}

std::vector<wpd::Message> ReplayWPDTransport::poll() {
    std::vector<wpd::Message> out;
    if (!running_) return out;
    // Hands out events up to the next recorded command and then waits for send to match it. For
    // event, event, command, event, the first poll gives two messages, later ones give none, and
    // after the command is sent the last event follows.
    for (skip_other_entries(); next_ < entries_.size(); ++next_, skip_other_entries()) {
        const wpd::Message& entry = entries_[next_];
        if (direction_of(entry) == "command") break;
        const wpd::Message& message = message_of(entry);
        // An event whose message is missing or not an object is passed over without a trace in the
        // result.
        if (message.is_object()) out.push_back(message);
    }
    return out;
}

bool ReplayWPDTransport::complete() const {
    // Works on a copy of the position, since this method is const; entries at the end that are not
    // traffic do not keep the replay from being complete.
    std::size_t index = next_;
    while (index < entries_.size() && !is_traffic(entries_[index])) ++index;
    return index >= entries_.size();
}

}  // namespace framory::tether

