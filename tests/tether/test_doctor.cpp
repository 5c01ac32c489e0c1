/*
 * Checks the doctor command from two sides. The first tests start the built program as a child
 * process and judge its exit code, both output streams and the zip it leaves behind. The later
 * ones call doctor_main in this process, so that a factory can hand it a backend that finds no
 * camera or breaks down while being watched. Either way a report is read back member by member:
 * the summary first, then the trace with one JSON object per line, then the readme. The exit codes
 * seen here are 0 for a report without failures, 1 for a report with a failed check and 2 when no
 * report is made.
 */
#include "tether/doctor/doctor.h"

#include "tether/backends/fake.h"
#include "tether/core/diagnostics.h"
#include "tether/core/settings.h"

#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace framory::tether {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the built `tether` program in `folder` with a private home folder. The program is started
// from a thread of its own that works only on its own copies: QProcess starts children the vfork
// way, which in a ThreadSanitizer build spoils the starting thread's record of its earlier accesses.
ProgramRun run_tether(const std::vector<std::string>& args, const std::string& folder, const std::string& home) {
    struct Outcome {
        ProgramRun run;
        bool finished = false;
        bool normal_exit = false;
    };
    // The result lives on the heap and is shared with the thread. It needs no lock, because the
    // join below comes before the first read here.
    auto outcome = std::make_shared<Outcome>();
    std::thread starter([outcome, args, folder, home] {
        QProcess process;
        // The child starts from this process's environment, so that whatever it needs to load and
        // run stays in place; HOME alone is replaced.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(folder));
        QStringList arguments;
        for (const std::string& arg : args) arguments << QString::fromStdString(arg);
        process.start(QStringLiteral(FRAMORY_TETHER_EXE), arguments);
        // Waits at most one minute. A child that hangs or never starts leaves `finished` false,
        // which the expectation after the join turns into a test failure.
        outcome->finished = process.waitForFinished(60000);
        outcome->normal_exit = process.exitStatus() == QProcess::NormalExit;
        // QProcess has buffered both streams by now, so reading them after the exit gives the
        // complete output.
        outcome->run = {process.exitCode(), process.readAllStandardOutput().toStdString(),
                        process.readAllStandardError().toStdString()};
    });
    starter.join();
    EXPECT_TRUE(outcome->finished);
    EXPECT_TRUE(outcome->normal_exit);
    return outcome->run;
}

// Gives one name per trace line, in trace order. Entries that come from a backend's protocol
// recording have no "type" and show up as "(extra)"; a line that is not valid JSON throws and so
// fails the test.
std::vector<std::string> types_in(const std::string& trace) {
    std::vector<std::string> types;
    for (const std::string& line : test::split_lines(trace)) {
        const Json entry = Json::parse(line);
        types.push_back(entry.contains("type") ? entry["type"].get<std::string>() : "(extra)");
    }
    return types;
}

// Home and working folder are two separate temporary folders, so a leaked path can be looked for
// in the report under either of them.
class TetherProgramTest : public ::testing::Test {
protected:
    test::TempDir home_;
    test::TempDir work_;
};

TEST_F(TetherProgramTest, FakeCameraRunWritesTheSanitizedReport) {
    // The export path is relative, has no extension and names a folder that does not exist yet.
    // The report is expected at out/report.zip below the working folder.
    const ProgramRun run = run_tether({"doctor", "--fake", "--seconds", "2", "--export", "out/report"}, work_.path(), home_.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path report = fs::path(work_.path()) / "out" / "report.zip";
    EXPECT_EQ(run.out, "Report: " + report.string() + "\nCameras: 1; checks: 8; failures: 0\n");

    const auto members = test::read_zip_members(report.string());
    std::vector<std::string> names;
    for (const auto& member : members) {
        names.push_back(member.name);
        EXPECT_TRUE(member.deflated) << member.name;
        // No persistent identifier and no local path in clear.
        EXPECT_THAT(member.data, Not(HasSubstr(FakeBackend::default_camera().serial))) << member.name;
        EXPECT_THAT(member.data, Not(HasSubstr(FakeBackend::default_camera().camera_id))) << member.name;
        EXPECT_THAT(member.data, Not(HasSubstr(home_.path()))) << member.name;
        EXPECT_THAT(member.data, Not(HasSubstr(work_.path()))) << member.name;
    }
    // Stops the test on a mismatch, because the code below picks the members by position.
    ASSERT_THAT(names, ElementsAre("summary.json", "trace.jsonl", "README.txt"));

    const Json summary = Json::parse(members[0].data);
    EXPECT_EQ(summary["schema_version"], 1);
    EXPECT_EQ(summary["backend"], "fake");
    EXPECT_EQ(summary["event_count"], 4);
    ASSERT_EQ(summary["cameras"].size(), 1u);
    EXPECT_EQ(summary["cameras"][0]["model"], "Canon EOS R6 (simulated)");
    // MatchesRegex has to match the entire text, so the id is exactly "anon-" and 16 lowercase hex
    // digits.
    EXPECT_THAT(summary["cameras"][0]["serial"].get<std::string>(), MatchesRegex("anon-[0-9a-f]{16}"));
    // Capability and status are joined into one text to compare both at once. The eight entries
    // are the "checks: 8" printed above: four pass, four are not_tested, and not_tested does not
    // count as a failure.
    std::vector<std::string> checks;
    for (const Json& check : summary["checks"]) checks.push_back(check["capability"].get<std::string>() + " " +
                                                                 check["status"].get<std::string>());
    EXPECT_THAT(checks, ElementsAre("backend_start pass", "discovery pass", "remote_trigger not_tested",
                                    "body_shutter_capture not_tested", "property_read not_tested",
                                    "property_write not_tested", "session_open pass", "detach pass"));

    // The start message, the attachment, READY (auto-connect is forced) and the detachment at stop;
    // the simulated camera never shoots by itself.
    EXPECT_THAT(types_in(members[1].data),
                ElementsAre("BackendMessage", "CameraAttached", "CameraStateChanged", "CameraDetached"));
    // Index 2 is the third trace line, the CameraStateChanged entry of the list just checked.
    const Json ready = Json::parse(test::split_lines(members[1].data)[2]);
    EXPECT_EQ(ready["state"], "ready");
    EXPECT_EQ(ready["camera_id"], summary["cameras"][0]["camera_id"]);  // one anonymous id per report

    EXPECT_EQ(members[2].data,
              "Vantrel diagnostic report\nSchema: 1\nBackend: fake\n"
              "Persistent device identifiers and local paths are sanitized.\n"
              "No photographs or thumbnails are included.\nRaw vendor protocol payloads are omitted.\n");
}

TEST_F(TetherProgramTest, CommandLines) {
    // An empty pattern demands an empty stream, since the regex has to cover the complete output.
    // For the same reason the usage patterns end in (.|\n)*, which also runs across line breaks.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;  // regex
        std::string err;  // regex
    };
    const Case cases[] = {
        // No camera support on this platform: said plainly, and no report.
        {{"doctor"}, 2, "", "tether doctor could not start: Camera diagnostics are available on macOS and Windows only\n"},
        {{"doctor", "--fake", "--seconds", "0"},
         0,
         "Report: .*/tether-doctor-[0-9]{8}-[0-9]{6}\\.zip\nCameras: 1; checks: 8; failures: 0\n",
         ""},
        {{"doctor", "-h"}, 0, "usage: tether doctor \\[-h\\] \\[--fake\\](.|\n)*run against the simulated camera(.|\n)*", ""},
        {{"doctor", "--seconds", "soon"}, 2, "", "usage: tether doctor (.|\n)*--seconds(.|\n)*"},
        {{"doctor", "--seconds"}, 2, "", "usage: tether doctor (.|\n)*"},
        {{"doctor", "--fake=yes"}, 2, "", "usage: tether doctor (.|\n)*"},
        {{"doctor", "--frobnicate"}, 2, "", "usage: tether doctor (.|\n)*"},
        {{"doctor", "extra"}, 2, "", "usage: tether doctor (.|\n)*unrecognized arguments: extra\n"},
        {{}, 2, "", "usage: tether (.|\n)*"},
        {{"frobnicate"}, 2, "", "usage: tether (.|\n)*invalid choice(.|\n)*"},
        {{"--help"}, 0, "usage: tether (.|\n)*doctor(.|\n)*", ""},
    };
    for (const Case& c : cases) {
        // A new working folder for every case, so that the check for written files sees this
        // case's files and no earlier ones.
        const test::TempDir work;
        const ProgramRun run = run_tether(c.args, work.path(), home_.path());
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << shown << run.err;
        EXPECT_THAT(run.out, MatchesRegex(c.out)) << shown;
        EXPECT_THAT(run.err, MatchesRegex(c.err)) << shown;
        const bool wrote = !fs::is_empty(work.path());
        // The expected output also says whether a file is due: rfind with position 0 is a "starts
        // with" test, so a pattern beginning with "Report:" requires a file and any other pattern
        // requires an empty folder.
        EXPECT_EQ(wrote, c.out.rfind("Report:", 0) == 0) << shown;
    }
}

// In-process runs with a stand-in for the platform's backend.
class DoctorPlatformTest : public ::testing::Test {
protected:
    DoctorPlatformTest() : home_env_("HOME", home_.path()) {}

    // The arguments begin after the word "doctor", unlike those for run_tether. Both texts are
    // replaced by every call, so check them before running again.
    int run(const std::vector<std::string>& args, const DiagnosticsBackendFactory& platform) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = doctor_main(args, out, err, platform);
        out_ = out.str();
        err_ = err.str();
        return code;
    }

    // Must stay declared before home_env_: members are built in this order, and the constructor
    // passes this folder's path on.
    test::TempDir home_;
    test::ScopedEnv home_env_;
    std::string out_;
    std::string err_;
};

// A platform backend that finds no camera and records its protocol traffic.
class SilentBackend : public FakeBackend {
public:
    // An empty list means no camera at all. Leaving the list out would bring in the simulated
    // default camera.
    explicit SilentBackend(const SettingsStore& store) : FakeBackend(store, std::vector<CameraInfo>{}) {}
    // Has to be set before the backend is handed over. The failure comes from tick, thus after a
    // start that worked.
    bool fail_tick = false;
    void tick() override {
        if (fail_tick) throw BackendError("The camera bridge went away.");
    }
};

TEST_F(DoctorPlatformTest, NoCameraFailsDiscoveryAndTheRecordingJoinsTheTrace) {
    const auto platform = [](const SettingsStore& store) {
        DiagnosticsBackend made;
        made.backend = std::make_unique<SilentBackend>(store);
        made.report_name = "windows_wpd";
        // One recorded protocol entry; its payload "cafe" is the marker the test looks for in the
        // trace.
        made.recording = [] {
            return std::vector<nlohmann::ordered_json>{
                {{"sequence", 1}, {"direction", "event"}, {"message", {{"event", "data"}, {"payload_hex", "cafe"}}}}};
        };
        return made;
    };
    const std::string report = home_.file("plain.zip");
    // Without a camera the report holds 2 checks instead of 8. The failed discovery makes the exit
    // code 1, yet the report is still written.
    EXPECT_EQ(run({"--seconds", "0", "--export", report}, platform), 1);
    EXPECT_THAT(out_, HasSubstr("Cameras: 0; checks: 2; failures: 1\n"));
    auto members = test::read_zip_members(report);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_THAT(members[0].data, HasSubstr("No camera was detected"));
    EXPECT_THAT(members[0].data, HasSubstr("\"backend\": \"windows_wpd\""));
    // The recorded entry follows the backend's own events. By default its payload is replaced by
    // the omission text.
    EXPECT_THAT(types_in(members[1].data), ElementsAre("BackendMessage", "(extra)"));
    EXPECT_THAT(members[1].data, HasSubstr(std::string(RAW_PROTOCOL_OMITTED)));
    EXPECT_THAT(members[1].data, Not(HasSubstr("cafe")));

    // The same run with the flag that keeps the payload; the readme has to say so too.
    const std::string raw = home_.file("raw.zip");
    EXPECT_EQ(run({"--seconds", "0", "--include-raw-protocol", "--export", raw}, platform), 1);
    members = test::read_zip_members(raw);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_THAT(members[1].data, HasSubstr("cafe"));
    EXPECT_THAT(members[2].data, HasSubstr("included by explicit request."));
}

TEST_F(DoctorPlatformTest, ABackendFailingWhileWatchedCannotStart) {
    const auto platform = [](const SettingsStore& store) {
        auto backend = std::make_unique<SilentBackend>(store);
        backend->fail_tick = true;
        // The third member stays empty: this backend has no recording to offer.
        return DiagnosticsBackend{std::move(backend), "icc_macos", {}};
    };
    const std::string report = home_.file("never.zip");
    // Code 2 rather than 1: the watching broke off, so there is neither a report nor any normal
    // output.
    EXPECT_EQ(run({"--seconds", "5", "--export", report}, platform), 2);
    EXPECT_EQ(err_, "tether doctor could not start: The camera bridge went away.\n");
    EXPECT_THAT(out_, IsEmpty());
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(DoctorPlatformTest, AReportThatCannotBeWrittenIsNoSuccess) {
    // A plain file sits where the export path needs a folder, so the zip cannot be created. The
    // factory may be empty because --fake uses the simulated camera.
    test::write_text_file(home_.file("blocker"), "a file where a folder should be");
    EXPECT_EQ(run({"--fake", "--seconds", "0", "--export", home_.file("blocker") + "/report.zip"}, {}), 2);
    EXPECT_THAT(err_, StartsWith("tether doctor could not write the report: "));
    EXPECT_THAT(out_, IsEmpty());
}

}  // namespace
}  // namespace framory::tether
