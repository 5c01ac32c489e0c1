// The transports to the WPD bridge: the child process (run against the fake bridge program), the
// recording and the replay.
#include "tether/backends/windows_wpd_transport.h"

#include "tether/core/diagnostics.h"
#include "tether/wpd_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/stat.h>

namespace framory::tether::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Turns the outcome into text: a call that does not throw gives "no error", which then shows up in
// the failed comparison.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Skips the four characters of "pid ", so "pid 123" gives 123. A missing line throws from at()
// instead of reading past the end.
int pid_in(const std::vector<std::string>& pid_lines, std::size_t index) {
    return std::stoi(pid_lines.at(index).substr(4));
}

// Signal 0 sends nothing and only checks that the process can be found. A child that has exited
// but has not been waited for still counts as existing, so a false result also shows that it was
// reaped.
bool process_exists(int pid) { return ::kill(pid, 0) == 0; }

TEST(WpdBridgePath, GivenThenEnvironmentThenBesideTheProgram) {
    {
        framory::test::ScopedEnv env("VANTREL_WPD_BRIDGE", "/opt/bridge.exe");
        EXPECT_EQ(resolve_bridge_path(fs::path("/given.exe")), fs::path("/given.exe"));
        EXPECT_EQ(resolve_bridge_path(), fs::path("/opt/bridge.exe"));
    }
    // An empty variable counts as unset, so the lookup falls through to the default path.
    framory::test::ScopedEnv empty("VANTREL_WPD_BRIDGE", "");
    const fs::path fallback = resolve_bridge_path();
    EXPECT_TRUE(fallback.is_absolute());
    EXPECT_EQ(fallback, default_bridge_path());
    EXPECT_THAT(fallback.generic_string(), ::testing::EndsWith("/tether/_native/windows_wpd_bridge.exe"));
}

TEST(WpdBridgeTransport, RefusesWhatCannotRun) {
    // The fake program exists, yet the default options refuse it on this platform before anything
    // is started. The other transports here take the fixture's options, which let them get past
    // that check.
    SubprocessWPDTransport windows_only(fs::path(FRAMORY_FAKE_WPD_BRIDGE));
    EXPECT_EQ(error_of([&] { windows_only.start(); }), "The WPD bridge can only run on Windows");

    SubprocessWPDTransport missing(fs::path("/nowhere/windows_wpd_bridge.exe"), FakeBridge::options());
    EXPECT_EQ(error_of([&] { missing.start(); }),
              "Windows WPD bridge not found at /nowhere/windows_wpd_bridge.exe. Run "
              "tools\\tether\\build_windows_wpd_bridge.bat before building Framory.");
    // A failed start leaves the transport stopped, so a later send is refused instead of writing
    // to a pipe that was never opened.
    EXPECT_EQ(error_of([&] { missing.send(wpd::command("shutdown")); }), "WPD bridge is not running");

    framory::test::TempDir dir;
    // This file exists but has no execute permission, so the lookup succeeds and the trouble comes
    // from starting it. The error must therefore not be the one for a missing bridge, and the
    // transport must not count as running.
    framory::test::write_text_file(dir.file("bridge.exe"), "not a program");
    ::chmod(dir.file("bridge.exe").c_str(), 0644);
    SubprocessWPDTransport unstartable(fs::path(dir.file("bridge.exe")), FakeBridge::options());
    EXPECT_THAT(error_of([&] { unstartable.start(); }), ::testing::Not(HasSubstr("not found")));
    EXPECT_FALSE(unstartable.is_running());
}

TEST(WpdBridgeTransport, TalksToTheBridgeOverItsPipes) {
    FakeBridge bridge;
    // The fake bridge works through these steps in order. The session_opened event and the two raw
    // lines stand behind the expected connect, so they cannot arrive before the test has sent it.
    bridge.script({json(R"({"send": {"event": "camera_attached", "camera_id": "cam"}})"),
                   json(R"({"stderr_bytes": 300000})"),  // more than a pipe holds: drained, never blocking
                   json(R"({"expect": {"command": "connect", "camera_id": "cam"}})"),
                   json(R"({"send": {"event": "session_opened", "camera_id": "${camera_id}"}})"),
                   json(R"({"send_raw": "not json  \r\n"})"),
                   json(R"({"send_hex": "7b226576656e74223a2278ff227d0d"})")});
    auto transport = bridge.transport();
    transport->start();
    // Starting a running transport does nothing: the log further down holds a single "arg" line,
    // so no second process was launched.
    transport->start();
    EXPECT_EQ(poll_for(*transport, 1).at(0), json(R"({"event": "camera_attached", "camera_id": "cam"})"));
    transport->send(wpd::camera_command("connect", "cam"));
    const auto events = poll_for(*transport, 3);
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0], json(R"({"event": "session_opened", "camera_id": "cam"})"));
    // A line that is not JSON arrives as a warning in its place among the events, and the lines
    // after it are still read.
    EXPECT_EQ(events[1]["text"], "Invalid WPD bridge output: not json");
    EXPECT_EQ(events[2]["event"], "x\xEF\xBF\xBD");

    transport->stop();
    // The second stop has no effect: the log shows one shutdown command. The refused trigger that
    // follows never reaches the bridge either.
    transport->stop();
    EXPECT_EQ(error_of([&] { transport->send(wpd::command("trigger")); }), "WPD bridge is not running");
    EXPECT_THAT(bridge.log_lines_starting("arg"), ElementsAre("arg --interactive"));
    EXPECT_THAT(bridge.log_lines_starting("{"),
                ElementsAre(R"({"command":"connect","camera_id":"cam"})", R"({"command":"shutdown"})"));
}

TEST(WpdBridgeTransport, ACrashEndsInOneErrorAfterTheLastLinesAndTheBridgeCanRestart) {
    FakeBridge bridge;
    // The "last" message is sent raw without a line end, so it can only be delivered once the
    // output closes and the unfinished text is taken as a line.
    bridge.script({json(R"({"send": {"event": "message", "text": "first"}})"),
                   json(R"({"send_raw": "{\"event\": \"message\", \"text\": \"last\"}"})"), json(R"({"exit": 3})")});
    auto transport = bridge.transport();
    transport->start();
    std::vector<std::string> texts;
    std::vector<std::string> errors;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The exit is noticed at an unknown moment, so the loop polls until the error comes, for five
    // seconds at most. Messages are collected on the way to show that both come out before the
    // exception.
    while (errors.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            for (const auto& m : transport->poll()) texts.push_back(m["text"]);
        } catch (const BridgeGone& gone) {
            errors.push_back(gone.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_THAT(texts, ElementsAre("first", "last"));
    EXPECT_THAT(errors, ElementsAre("The WPD bridge stopped unexpectedly (exit code 3)."));
    // The exit is reported once: after BridgeGone has been thrown, poll returns nothing instead of
    // throwing again.
    EXPECT_THAT(transport->poll(), IsEmpty());
    EXPECT_FALSE(transport->is_running());
    EXPECT_EQ(error_of([&] { transport->send(wpd::command("trigger")); }), "WPD bridge is not running");

    // The same transport object starts a new process with the new script; neither the old exit
    // code nor leftover text may show up in its first message.
    bridge.script({json(R"({"send": {"event": "message", "text": "again"}})")});
    transport->start();
    EXPECT_EQ(poll_for(*transport, 1).at(0)["text"], "again");
    transport->stop();
}

TEST(WpdBridgeTransport, WritingToAnExitedBridgeFailsOnce) {
    FakeBridge bridge;
    bridge.script({json(R"({"exit": 0})")});
    auto transport = bridge.transport();
    transport->start();
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Writes can succeed for a while, because the pipe takes data until the exit shows, so the
    // send is repeated until one fails or five seconds have passed.
    while (error.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            transport->send(wpd::camera_command("connect", "cam"));  // taken while the bridge still runs
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (const BridgeGone& gone) {
            error = gone.what();
        }
    }
    // Only the beginning is checked, as the rest may depend on how the exit was noticed. The
    // leading "The" still tells this error from "WPD bridge is not running", the refusal of a
    // transport that is already stopped.
    EXPECT_THAT(error, StartsWith("The WPD bridge"));
    EXPECT_FALSE(transport->is_running());
    EXPECT_THAT(transport->poll(), IsEmpty()) << "the exit was reported by the failed write already";
}

TEST(WpdBridgeTransport, ABridgeIgnoringShutdownIsTerminatedThenKilled) {
    // The first pass ignores only the shutdown command, so the terminate signal is enough; the
    // second ignores that signal too, which leaves killing the process.
    for (const bool ignore_term : {false, true}) {
        SCOPED_TRACE(ignore_term);
        FakeBridge bridge;
        std::vector<Json> steps{json(R"({"ignore_shutdown": true})")};
        if (ignore_term) steps.push_back(json(R"({"ignore_term": true})"));
        steps.push_back(json(R"({"send": {"event": "message", "text": "ready"}})"));
        bridge.script(steps);
        auto options = FakeBridge::options();
        // The bridge will not leave on request, so a short wait keeps the test quick.
        options.exit_wait = std::chrono::milliseconds(200);
        SubprocessWPDTransport transport_object(fs::path(FRAMORY_FAKE_WPD_BRIDGE), options);
        auto* transport = &transport_object;
        transport->start();
        // The "ready" message stands behind the ignore steps in the script. Waiting for it ensures
        // they are in force before stop; otherwise the bridge might leave at the first request and
        // the harder ways would go untested.
        ASSERT_EQ(poll_for(*transport, 1).size(), 1U);
        transport->stop();
        const auto pids = bridge.log_lines_starting("pid ");
        ASSERT_EQ(pids.size(), 1U);
        EXPECT_FALSE(process_exists(pid_in(pids, 0)));
    }
}

TEST(WpdRecording, KeepsEveryCommandAndEventInOrder) {
    auto inner = std::make_shared<ScriptedTransport>();
    auto now = std::chrono::steady_clock::time_point{};
    // The clock reads the local variable by reference, so the test moves time by hand and the
    // elapsed values are exact.
    RecordingWPDTransport recording(inner, [&now] { return now; });
    recording.start();
    now += std::chrono::microseconds(1500);
    recording.send(wpd::camera_command("connect", "cam"));
    inner->push(R"({"event": "session_opened", "camera_id": "cam"})");
    inner->push(R"({"event": "message", "text": "hi"})");
    // Time moves after the events were pushed but before they are polled. Both are stamped with
    // the poll: 1.5 ms + 0.750321 ms = 2.250321 ms, recorded as 2.25.
    now += std::chrono::nanoseconds(750321);
    EXPECT_EQ(recording.poll().size(), 2U);
    inner->running = false;
    // The inner transport refuses this command, yet it appears as entry 4: a command is recorded
    // even when sending it fails.
    EXPECT_THROW(recording.send(wpd::command("trigger")), BackendError);

    std::vector<std::string> lines;
    for (const auto& entry : recording.entries()) lines.push_back(entry.dump());
    EXPECT_THAT(lines,
                ElementsAre(R"({"sequence":1,"elapsed_ms":1.5,"direction":"command","message":{"command":"connect","camera_id":"cam"}})",
                            R"({"sequence":2,"elapsed_ms":2.25,"direction":"event","message":{"event":"session_opened","camera_id":"cam"}})",
                            R"({"sequence":3,"elapsed_ms":2.25,"direction":"event","message":{"event":"message","text":"hi"}})",
                            R"({"sequence":4,"elapsed_ms":2.25,"direction":"command","message":{"command":"trigger"}})"));
}

TEST(WpdReplay, RecordedCommandsAreBarriersForTheEventsBehindThem) {
    // Only events and commands take part in the replay. The "engine" entry and the event whose
    // message is not an object are passed over, which is why the polls below return two events and
    // then one.
    ReplayWPDTransport replay({json(R"({"direction": "event", "message": {"event": "camera_attached", "camera_id": "c"}})"),
                               json(R"({"direction": "engine", "message": {"type": "CameraAttached"}})"),
                               json(R"({"direction": "event", "message": {"event": "message", "text": "x"}})"),
                               json(R"({"direction": "command", "message": {"command": "connect", "camera_id": "c"}})"),
                               json(R"({"direction": "event", "message": "not an object"})"),
                               json(R"({"direction": "event", "message": {"event": "session_opened", "camera_id": "c"}})"),
                               json(R"({"direction": "command", "message": {"command": "trigger", "camera_id": "c"}})")});
    EXPECT_THAT(replay.poll(), IsEmpty()) << "not started";
    replay.start();
    EXPECT_EQ(replay.poll().size(), 2U);
    // The connect command is next in the recording, so the events behind it are held back until it
    // is sent.
    EXPECT_THAT(replay.poll(), IsEmpty());
    // A wrong command does not use up the recorded one: the right connect is still accepted
    // afterwards.
    EXPECT_EQ(error_of([&] { replay.send(wpd::camera_command("disconnect", "c")); }),
              R"(Replay command mismatch: expected {"command": "connect", "camera_id": "c"}, got {"command": "disconnect", "camera_id": "c"})");
    replay.send(json(R"({"camera_id": "c", "command": "connect"})"));  // key order does not matter
    // The session_opened event has not been polled yet, so a command recorded after it comes too
    // early, even though it is the right one. It is accepted once the event has been taken.
    EXPECT_EQ(error_of([&] { replay.send(wpd::camera_command("trigger", "c")); }),
              R"(Expected replay event before command: {"command": "trigger", "camera_id": "c"})");
    EXPECT_EQ(replay.poll().size(), 1U);
    EXPECT_FALSE(replay.complete());
    replay.send(wpd::camera_command("trigger", "c"));
    EXPECT_TRUE(replay.complete());
    EXPECT_EQ(error_of([&] { replay.send(wpd::command("shutdown")); }), R"(Unexpected replay command: {"command": "shutdown"})");
    // Refused commands are kept as well: disconnect, connect, the early trigger, the accepted
    // trigger and shutdown make five.
    EXPECT_EQ(replay.sent().size(), 5U);
}

TEST(WpdReplay, ReadsTheTrafficOfADiagnosticsReport) {
    framory::test::TempDir dir;
    const std::vector<Json> traffic{
        json(R"({"sequence": 1, "elapsed_ms": 0.5, "direction": "event", "message": {"event": "sony_prop_data", "camera_id": "c", "data_hex": "00"}})"),
        json(R"({"sequence": 2, "elapsed_ms": 0.7, "direction": "command", "message": {"command": "sony_describe", "camera_id": "c"}})")};
    DiagnosticSession session("windows_wpd");
    // The raw protocol must be included for a replay, since the payloads and the order of commands
    // come from it.
    const fs::path raw = session.export_report(dir.file("raw.zip"), traffic, /*include_raw_protocol=*/true);
    ReplayWPDTransport replay = ReplayWPDTransport::from_report(raw);
    replay.start();
    const auto events = replay.poll();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["data_hex"], "00");
    // Camera ids are anonymous in a report, the same in events and commands.
    replay.send(wpd::camera_command("sony_describe", events[0]["camera_id"]));
    EXPECT_TRUE(replay.complete());

    // A report whose traffic was left out and one that never had any give different errors,
    // because only the first can be mended by exporting again.
    const fs::path omitted = session.export_report(dir.file("omitted.zip"), traffic, false);
    EXPECT_EQ(error_of([&] { ReplayWPDTransport::from_report(omitted); }),
              "This report omitted raw protocol data. Re-export with --include-raw-protocol to create a complete replay "
              "fixture.");
    const fs::path none = session.export_report(dir.file("none.zip"));
    EXPECT_EQ(error_of([&] { ReplayWPDTransport::from_report(none); }),
              "The report contains no recorded WPD transport traffic");
}

}  // namespace
}  // namespace framory::tether::test
