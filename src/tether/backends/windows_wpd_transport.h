// Transports between the Windows camera backend and the WPD bridge, the outside program that owns
// the Windows Portable Devices side of a camera. A transport starts and stops the bridge (or
// whatever plays its part), sends it commands and hands over the events it reported since the
// last poll. Three of them:
//
// - SubprocessWPDTransport runs the bridge program as a child process (QProcess, one argument
//   "--interactive", never a shell). One worker thread per started bridge reads its standard
//   output into a queue and discards its standard error; every other call is made on the
//   user-interface thread. Every wait on the bridge is bounded (start, each write, the stop
//   sequence), and a bridge that exits without being asked is reported once, as BridgeGone, after
//   the last line it wrote.
// - RecordingWPDTransport wraps another transport and keeps every command and event that crosses
//   it (the camera diagnostics add them to their report).
// - ReplayWPDTransport plays recorded traffic back in place of the bridge and checks that the
//   backend sends the recorded commands.
#pragma once

#include "tether/backends/windows_wpd_protocol.h"
#include "tether/core/backend.h"
#include "tether/core/settings.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace framory::tether {

// The bridge process is gone: it exited, crashed or closed its pipes. The transport is idle
// afterwards and can be started again.
class BridgeGone : public BackendError {
public:
    using BackendError::BackendError;
};

class WPDTransport {
public:
    virtual ~WPDTransport() = default;
    // Make the transport ready; throws BackendError with a message for the user.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Deliver one command; throws BackendError (BridgeGone when the bridge has exited).
    virtual void send(const wpd::Message& command) = 0;
    // The events that arrived since the last poll, in arrival order, without waiting. The
    // subprocess transport throws BridgeGone once when the bridge exited unasked and everything it
    // wrote before has been handed over.
    virtual std::vector<wpd::Message> poll() = 0;
};

inline constexpr std::string_view BRIDGE_ENVIRONMENT_VARIABLE = "VANTREL_WPD_BRIDGE";
inline constexpr std::string_view BRIDGE_NOT_RUNNING = "WPD bridge is not running";
inline constexpr std::string_view BRIDGE_WINDOWS_ONLY = "The WPD bridge can only run on Windows";

// "windows_wpd_bridge.exe" in "tether/_native" beside the program, as an absolute path.
std::filesystem::path default_bridge_path();
// The given path; else VANTREL_WPD_BRIDGE when set and not empty; else the default.
std::filesystem::path resolve_bridge_path(const std::optional<std::filesystem::path>& given = std::nullopt);

class SubprocessWPDTransport : public WPDTransport {
public:
    struct Options {
        // The bridge speaks Windows Portable Devices, so it is refused elsewhere; tests and
        // explicit diagnostics run a stand-in bridge with this off.
        bool windows_only = true;
        std::chrono::milliseconds start_timeout{10000};
        std::chrono::milliseconds write_timeout{5000};
        // Each of the three waits of the stop sequence (after the shutdown line, after terminate,
        // after kill).
        std::chrono::milliseconds exit_wait{3000};
    };

    explicit SubprocessWPDTransport(std::optional<std::filesystem::path> bridge_path = std::nullopt);
    SubprocessWPDTransport(std::optional<std::filesystem::path> bridge_path, Options options);
    ~SubprocessWPDTransport() override;
    SubprocessWPDTransport(const SubprocessWPDTransport&) = delete;
    SubprocessWPDTransport& operator=(const SubprocessWPDTransport&) = delete;

    // Starts the bridge unless one runs: "The WPD bridge can only run on Windows", "Windows WPD
    // bridge not found at {path}. ...", or the system's reason when it cannot be started.
    void start() override;
    // Forgets the bridge, writes {"command":"shutdown"}, and waits for it to exit; terminates and
    // then kills it when it does not. Nothing when no bridge was started.
    void stop() override;
    void send(const wpd::Message& command) override;
    std::vector<wpd::Message> poll() override;

    const std::filesystem::path& bridge_path() const { return path_; }
    bool is_running() const;

    struct Bridge;
    struct Incoming;

private:
    void release_bridge();

    std::filesystem::path path_;
    Options options_;
    std::shared_ptr<Incoming> incoming_;  // outlives each bridge: unpolled messages survive a stop
    std::unique_ptr<Bridge> bridge_;
};

// Keeps every command sent and every event received, in order, as entries
// {"sequence", "elapsed_ms", "direction", "message"}.
class RecordingWPDTransport : public WPDTransport {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit RecordingWPDTransport(std::shared_ptr<WPDTransport> inner, Clock clock = {});

    void start() override;
    void stop() override;
    void send(const wpd::Message& command) override;
    std::vector<wpd::Message> poll() override;

    const std::vector<wpd::Message>& entries() const { return entries_; }
    WPDTransport& inner() { return *inner_; }

private:
    void record(std::string_view direction, const wpd::Message& message);

    std::shared_ptr<WPDTransport> inner_;
    Clock clock_;
    std::chrono::steady_clock::time_point started_;
    std::vector<wpd::Message> entries_;
};

// What a replay transport throws when the backend's commands depart from the recording.
class ReplayMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Plays recorded entries back: each poll releases the next run of recorded events up to the
// next recorded command, which the backend must send (same keys and values) before the events
// behind it come.
class ReplayWPDTransport : public WPDTransport {
public:
    explicit ReplayWPDTransport(std::vector<wpd::Message> entries);
    // The bridge traffic in a camera-diagnostics report ("trace.jsonl" of the ZIP); throws
    // std::runtime_error when the report holds none or omitted the raw protocol data.
    static ReplayWPDTransport from_report(const std::filesystem::path& report);

    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    void send(const wpd::Message& command) override;
    std::vector<wpd::Message> poll() override;

    // Every entry consumed.
    bool complete() const;
    const std::vector<wpd::Message>& sent() const { return sent_; }

private:
    // Passes over entries that are neither commands nor events.
    void skip_other_entries();

    std::vector<wpd::Message> entries_;
    std::size_t next_ = 0;
    bool running_ = false;
    std::vector<wpd::Message> sent_;
};

}  // namespace framory::tether
