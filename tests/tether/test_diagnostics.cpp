/*
 * Exercises the diagnostic report from incoming events to the finished zip archive. A session
 * receives events through observe, turns them into checks keyed by camera and capability, and
 * keeps a trace. Both leave through a sanitizer that swaps device identifiers for salted
 * pseudonyms and shortens local paths. export_report then writes summary, trace and readme, with
 * extra trace lines supplied by the caller. The tests follow that order, ending with how the
 * output path is chosen or refused.
 */
#include "tether/core/diagnostics.h"

#include "core/json_io.h"
#include "tether/backends/fake.h"
#include "tether/core/policy.h"
#include "tether/core/settings.h"

#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDir>

#include <filesystem>
#include <memory>

namespace framory::tether {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Only the id, the trigger flag and the serial vary between tests; the other values set here are
// fixed.
CameraInfo camera(const std::string& id, bool can_trigger, const std::string& serial = "SN-0042") {
    CameraInfo info;
    info.camera_id = id;
    info.model = "Canon EOS R5";
    info.serial = serial;
    info.can_trigger = can_trigger;
    info.transport = Transport::USB;
    return info;
}

// Returns the first match, which is enough because a newer result replaces the older check for the
// same camera and capability. "missing" is no real status, so an absent check shows up plainly in
// a failed comparison.
std::string status_of(const DiagnosticSession& session, const std::string& camera_id, const std::string& capability) {
    for (const DiagnosticCheck& check : session.checks()) {
        if (check.camera_id == camera_id && check.capability == capability) return std::string(to_text(check.status));
    }
    return "missing";
}

// A session that has seen no events still reports two checks. Having a session counts as a started
// backend, while discovery fails until a camera is attached. The "+00:00" suffix pins the
// timestamp to UTC.
TEST(DiagnosticSessionTest, NoCameraMeansDiscoveryFailed) {
    DiagnosticSession session("fake");
    const Json summary = session.summary();
    EXPECT_EQ(summary["schema_version"], 1);
    EXPECT_EQ(summary["backend"], "fake");
    EXPECT_TRUE(summary["cameras"].empty());
    ASSERT_EQ(summary["checks"].size(), 2u);
    EXPECT_EQ(summary["checks"][0]["capability"], "backend_start");
    EXPECT_EQ(summary["checks"][0]["status"], "pass");
    EXPECT_EQ(summary["checks"][0]["detail"], "Backend started");
    EXPECT_EQ(summary["checks"][1]["capability"], "discovery");
    EXPECT_EQ(summary["checks"][1]["status"], "fail");
    EXPECT_EQ(summary["checks"][1]["detail"], "No camera was detected");
    EXPECT_EQ(summary["event_count"], 0);
    EXPECT_THAT(summary["created_at"].get<std::string>(), HasSubstr("+00:00"));
}

TEST(DiagnosticSessionTest, EventsBecomeChecksAndTheLastResultWins) {
    DiagnosticSession session("fake");
    session.observe(CameraAttached{camera("a", true)});
    session.observe(CameraAttached{camera("b", false)});
    // Attaching a camera already creates checks for abilities nobody has tried. The trigger flag
    // decides between "not_tested" and "not_advertised", so a report can tell an untried feature
    // from one the camera does not offer.
    EXPECT_EQ(status_of(session, "a", "remote_trigger"), "not_tested");
    EXPECT_EQ(status_of(session, "b", "remote_trigger"), "not_advertised");
    EXPECT_EQ(status_of(session, "a", "property_write"), "not_tested");

    session.observe(CameraStateChanged{"a", CameraState::READY, "opened"});
    session.observe(CaptureDetected{"a", "1", "IMG_0001.JPG"});
    session.observe(DownloadFailed{"a", "1", "disk full"});
    // Read between the two download events to show that the failure was recorded before the later
    // success replaced it.
    EXPECT_EQ(status_of(session, "a", "download"), "fail");
    session.observe(DownloadFinished{"a", "1", "/x/IMG_0001.JPG", "IMG_0001.JPG"});
    session.observe(CameraError{"b", "timeout", false});
    // A message without a camera id is filed under the empty id. The info message after it leaves
    // the check at "fail", so harmless chatter cannot hide an earlier error.
    session.observe(BackendMessage{"boom", "error", ""});
    session.observe(BackendMessage{"fine", "info", ""});
    session.observe(CameraDetached{"a"});

    EXPECT_EQ(status_of(session, "a", "session_open"), "pass");
    EXPECT_EQ(status_of(session, "a", "capture_detection"), "pass");
    EXPECT_EQ(status_of(session, "a", "download"), "pass");
    EXPECT_EQ(status_of(session, "b", "session_or_transport"), "fail");
    EXPECT_EQ(status_of(session, "", "backend_message"), "fail");
    EXPECT_EQ(status_of(session, "a", "detach"), "pass");
    EXPECT_EQ(status_of(session, "a", "remote_trigger"), "not_tested");  // nothing turns it into pass
    // Ten observe calls, ten events: the info message counts even though it changes no check.
    EXPECT_EQ(session.event_count(), 10u);

    // The replaced download check kept its place, right after capture_detection.
    std::vector<std::string> order;
    for (const DiagnosticCheck& check : session.checks()) {
        if (check.camera_id == "a") order.push_back(check.capability);
    }
    // The first five entries come from the attach event, and the rest follow in the order in which
    // their events first arrived.
    EXPECT_THAT(order, ElementsAre("discovery", "remote_trigger", "body_shutter_capture", "property_read",
                                   "property_write", "session_open", "capture_detection", "download", "detach"));
}

// Pseudonyms must match between summary and trace so that a reader can follow one device, yet
// differ between sessions so that two reports cannot be linked through the same serial. Without a
// given salt, each session therefore needs its own.
TEST(DiagnosticSessionTest, IdentifiersAreConsistentWithinAReportOnly) {
    DiagnosticSession first("fake");
    first.observe(CameraAttached{camera("usb:001", true, "SN-0042")});
    const Json summary = first.summary();
    const Json trace = first.sanitized_trace();
    const std::string serial = summary["cameras"][0]["serial"];
    EXPECT_THAT(serial, testing::MatchesRegex("anon-[0-9a-f]{16}"));
    EXPECT_EQ(trace[0]["camera"]["serial"], serial);
    // Check 0 is backend_start, so check 1 is the discovery check of the attached camera and
    // carries its id.
    EXPECT_EQ(summary["checks"][1]["camera_id"], trace[0]["camera"]["camera_id"]);
    EXPECT_NE(summary["checks"][1]["camera_id"], "usb:001");

    DiagnosticSession second("fake");
    second.observe(CameraAttached{camera("usb:001", true, "SN-0042")});
    EXPECT_NE(second.summary()["cameras"][0]["serial"], serial);

    // A given salt makes the identifier reproducible.
    ReportSanitizer salted("salt");
    EXPECT_EQ(salted.identifier("SN-0042"), ReportSanitizer("salt").identifier("SN-0042"));
    EXPECT_NE(salted.identifier("SN-0042"), ReportSanitizer("pepper").identifier("SN-0042"));
}

TEST(DiagnosticSessionTest, IdentifiersQuotedInTextsAreReplacedToo) {
    // A backend names the body's serial number and its device id in its identification line.
    const auto sanitizer = std::make_shared<const ReportSanitizer>("salt");
    // The sanitizer is passed in so that the test can compute the expected pseudonyms with the
    // same salt.
    DiagnosticSession session("icc_macos", sanitizer);
    const std::string id = "0E2B4C6D-UUID-OF-THE-DEVICE";
    // The attach event comes first because it tells the session which serial and id belong to a
    // device. The free texts that follow have no key marking those strings as identifiers, so they
    // can be replaced only by matching the known values.
    session.observe(CameraAttached{camera(id, false, "SN-004217")});
    session.observe(BackendMessage{"Identified: name='R5' serial='SN-004217' device " + id, "info", id});
    session.observe(CameraError{id, "Session to SN-004217 lost", false});
    // Too short or a placeholder: neither stands for a device, and other texts keep them.
    session.observe(CameraAttached{camera("7", false, "000000")});
    session.observe(BackendMessage{"7 cameras seen at 10:00:00.000000", "info", "7"});

    const std::string summary = session.summary().dump();
    const std::string trace = session.sanitized_trace().dump();
    // Summary and trace are searched as whole dumps, so a leak in any field counts, not just in
    // the fields checked below.
    for (const std::string& text : {summary, trace}) {
        EXPECT_THAT(text, Not(HasSubstr("SN-004217")));
        EXPECT_THAT(text, Not(HasSubstr(id)));
    }
    EXPECT_THAT(trace, HasSubstr("Identified: name='R5' serial='" + sanitizer->identifier("SN-004217") + "' device " +
                                 sanitizer->identifier(id)));
    EXPECT_THAT(summary, HasSubstr("Session to " + sanitizer->identifier("SN-004217") + " lost"));
    EXPECT_THAT(trace, HasSubstr("7 cameras seen at 10:00:00.000000"));
}

// The key chooses the rule. Under a path key the whole value shrinks to "<redacted>/" and the file
// name; under a text key only the home folder inside the sentence is replaced and the rest stays
// readable. Windows paths must work on other platforms too, so backslashes are handled without
// relying on the host's path rules. Numbers pass through, and empty strings stay empty instead of
// becoming a pseudonym or a redacted path.
TEST(DiagnosticSessionTest, SanitizerRemovesLocalPaths) {
    const ReportSanitizer sanitizer("salt");
    const std::string home = QDir::homePath().toStdString();
    struct Case {
        Json value;
        std::string key;
        Json expected;
    };
    const std::vector<Case> cases{
        {home + "/Pictures/Vantrel/250101-Trip/x.jpg", "saved_path", "<redacted>/x.jpg"},
        {"D:\\shots\\IMG_1.JPG", "destination", "<redacted>/IMG_1.JPG"},
        {"", "saved_path", ""},
        {"cannot write " + home + "/Pictures/a.jpg", "message", "cannot write <home>/Pictures/a.jpg"},
        {"open C:\\users\\Alice\\AppData\\x failed", "text", "open <home>\\AppData\\x failed"},
        {42, "size", 42},
        {"", "serial", ""},
    };
    for (const Case& c : cases) {
        // The value and key go into the failure message because the cases have no names.
        EXPECT_EQ(sanitizer.sanitize(c.value, c.key), c.expected) << c.value.dump() << " under " << c.key;
    }
    // Lists take their key's rule.
    EXPECT_EQ(sanitizer.sanitize(Json::array({"/a/b.jpg", "/c/d.jpg"}), "path"),
              Json::array({"<redacted>/b.jpg", "<redacted>/d.jpg"}));
}

TEST(DiagnosticSessionTest, ExportWritesASanitizedArchive) {
    test::TempDir dir;
    DiagnosticSession session("fake");
    // The destination lies inside the temporary folder, so the download writes nothing outside it
    // and its path can be searched for in the trace afterwards.
    SettingsStore store(Settings().evolve([&dir](Settings& s) {
        s.destination = fs::path(dir.path()) / "captures";
        s.formats = Formats::BOTH;
    }));
    // The backend runs with the session as its only sink; here it is given a resolver so that a
    // real download reaches the trace with a path under the (private) home folder.
    FakeBackend backend(store, std::nullopt, 1, {"jpeg"});
    // The sink is set before start so that the first events are recorded as well. It holds the
    // session by reference, which works because the session is declared before the backend and so
    // is destroyed after it.
    backend.set_sink([&session](const Event& event) { session.observe(event); });
    backend.set_resolver(build_resolver(store));
    backend.start();
    backend.connect(FakeBackend::default_camera().camera_id);
    backend.tick();
    backend.stop();

    // A caller-supplied line with raw payloads at the top level and one level down, to show that
    // redaction descends into nested objects.
    const Json bridge_line = {{"event", "bridge"}, {"payload_hex", "deadbeef"}, {"nested", {{"raw_payload", "x"}}}};
    // The "reports" folder does not exist yet, so the export has to create it. The returned path
    // is the one really written: .txt was replaced by .zip.
    const fs::path written = session.export_report(fs::path(dir.path()) / "reports" / "report.txt", {bridge_line});
    EXPECT_EQ(written, fs::path(dir.path()) / "reports" / "report.zip");

    const auto members = test::read_zip_members(written.string());
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "summary.json");
    EXPECT_EQ(members[1].name, "trace.jsonl");
    EXPECT_EQ(members[2].name, "README.txt");
    EXPECT_EQ(members[2].data,
              "Vantrel diagnostic report\nSchema: 1\nBackend: fake\n"
              "Persistent device identifiers and local paths are sanitized.\n"
              "No photographs or thumbnails are included.\nRaw vendor protocol payloads are omitted.\n");

    const std::string& summary_text = members[0].data;
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    // "backend" comes first because the exported keys are sorted.
    EXPECT_EQ(summary_text.rfind("{\n  \"backend\": \"fake\",", 0), 0u) << summary_text;  // keys sorted
    const std::string& trace_text = members[1].data;
    EXPECT_THAT(trace_text, Not(HasSubstr(dir.path())));
    EXPECT_THAT(trace_text, Not(HasSubstr(QDir::homePath().toStdString())));
    EXPECT_THAT(trace_text, Not(HasSubstr("deadbeef")));
    EXPECT_THAT(trace_text, Not(HasSubstr("fake-0001")));

    // The trace holds one JSON object per line, so each line must parse by itself. The caller's
    // line is appended after the session's own events and is therefore the last.
    std::vector<Json> lines;
    for (const std::string& line : test::split_lines(trace_text)) lines.push_back(Json::parse(line));
    ASSERT_GE(lines.size(), 2u);
    const Json& last = lines.back();
    EXPECT_EQ(last["payload_hex"], RAW_PROTOCOL_OMITTED);
    EXPECT_EQ(last["nested"]["raw_payload"], RAW_PROTOCOL_OMITTED);
    // Guards the loop below: without a download in the trace, its path check would not run and the
    // test would pass for nothing.
    bool saw_download = false;
    for (const Json& line : lines) {
        if (line.value("type", std::string()) == "DownloadFinished") {  // the bridge line has no type
            saw_download = true;
            EXPECT_THAT(line["saved_path"].get<std::string>(), testing::MatchesRegex("<redacted>/[^/]+\\.jpg"));
        }
    }
    EXPECT_TRUE(saw_download);

    // With the raw protocol asked for, the payload stays; an upper-case .ZIP keeps its name.
    const fs::path raw = session.export_report(fs::path(dir.path()) / "raw.ZIP", {bridge_line}, true);
    EXPECT_EQ(raw.filename(), "raw.ZIP");
    const auto raw_members = test::read_zip_members(raw.string());
    ASSERT_EQ(raw_members.size(), 3u);
    EXPECT_THAT(raw_members[1].data, HasSubstr("deadbeef"));
    EXPECT_THAT(raw_members[2].data, HasSubstr("included by explicit request."));
}

// The extension is replaced, not appended, and a leading "~" becomes the home folder. Trailing
// slashes are dropped first: "/r/reports/" has an empty file name, and setting the extension on
// that would give "/r/reports/.zip". A relative path stays relative.
TEST(DiagnosticSessionTest, ReportPathNormalisesTheExtension) {
    EXPECT_EQ(DiagnosticSession::report_path("/r/report"), fs::path("/r/report.zip"));
    EXPECT_EQ(DiagnosticSession::report_path("/r/report.txt"), fs::path("/r/report.zip"));
    EXPECT_EQ(DiagnosticSession::report_path("~/r.zip"), fs::path(QDir::homePath().toStdString()) / "r.zip");
    // A folder-like name is the report's name, not a folder holding a hidden ".zip".
    EXPECT_EQ(DiagnosticSession::report_path("/r/reports/"), fs::path("/r/reports.zip"));
    EXPECT_EQ(DiagnosticSession::report_path("reports//"), fs::path("reports.zip"));
}

TEST(DiagnosticSessionTest, ExportRefusesADestinationThatNamesNoFile) {
    // "." or ".." would otherwise come out as a hidden "..zip" or "...zip" beside them.
    test::TempDir dir;
    for (const std::string name : {".", ".."}) {
        SCOPED_TRACE(name);
        const fs::path folder = fs::path(dir.path()) / "reports";
        // Created beforehand so that the checks below have a known starting state: an empty folder
        // that is the sole entry of its parent. The second round finds it already there, which
        // create_directories accepts.
        fs::create_directories(folder);
        DiagnosticSession session("fake");
        EXPECT_THROW(session.export_report(folder / name), std::runtime_error);
        EXPECT_TRUE(fs::is_empty(folder));
        // Counts the entries of the parent as well, since a wrongly built name for ".." could land
        // beside the folder instead of inside it. One entry means that just "reports" itself is
        // there.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace framory::tether
