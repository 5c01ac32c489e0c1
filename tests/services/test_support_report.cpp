/*
 * Exercises the diagnostic report from inputs to unpacked bytes: which members the zip holds, how
 * the text is laid out, what the privacy choices remove and what a failed write does. The fixture
 * writes each report into a temporary folder and reads the archive back, so checks are made on the
 * stored data. The state filter and the log excerpt are also called directly, which pins their
 * edge cases apart from the zip. The last test joins a live recorder, its log file and the report,
 * and needs HOME redirected and logging reset before the first recorder is made.
 */
#include "services/support_report.h"

#include "core/logging_config.h"
#include "services/activity_recorder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <regex>

namespace framory {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using Member = test::ZipMember;

std::vector<Member> read_zip(const std::string& path) { return test::read_zip_members(path); }

const Member* find(const std::vector<Member>& members, const std::string& name) {
    return test::find_zip_member(members, name);
}

std::vector<std::string> names(const std::vector<Member>& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.name);
    return out;
}

ActivityEvent make_event(const std::string& summary, ActivityPriority priority, Json fields = Json::object()) {
    ActivityEvent e;
    e.event_id = "11111111-2222-4333-8444-555555555555";
    e.session_id = "sess";
    // The 750 milliseconds are there to be dropped: the report must print 14:05:09, neither a
    // fraction nor a value rounded up to 14:05:10.
    e.timestamp = QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9, 750), Qt::UTC);
    e.priority = priority;
    e.summary = summary;
    e.fields = std::move(fields);
    return e;
}

class SupportReportTest : public ::testing::Test {
protected:
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. Each call in one
    // test reuses report.zip, so tests that call it repeatedly also overwrite an earlier report.
    std::vector<Member> write(const DiagnosticReportInputs& inputs) {
        const std::string path = dir_.file("report.zip");
        EXPECT_EQ(write_diagnostic_report(path, inputs), path);
        return read_zip(path);
    }
    // gtest builds a new fixture object for each test, so files left by one test are not seen by
    // another.
    test::TempDir dir_;
};

TEST_F(SupportReportTest, MembersOrderAndReadableReport) {
    DiagnosticReportInputs in;
    in.app_version = "0.1.13";
    in.session_id = "sess";
    in.events = {make_event("Saved", ActivityPriority::INFO), make_event("Caf\u00e9 failed", ActivityPriority::ERROR)};
    // ordered_json keeps insertion order, so these keys must come out in this sequence in the
    // exact text compared below.
    in.current_state = {{"selection_count", 0}, {"images", Json::array()}, {"current_image", nullptr}};
    in.log_path = dir_.file("missing.log");

    const auto members = write(in);
    EXPECT_EQ(names(members), (std::vector<std::string>{"diagnostic-report.txt", "activity-events.json",
                                                        "current-state.json", "technical-log.txt"}));
    for (const auto& m : members) EXPECT_TRUE(m.deflated) << m.name;
    EXPECT_EQ(find(members, "technical-log.txt")->data, "");  // no log file: present and empty

    const std::string state = "{\n  \"selection_count\": 0,\n  \"images\": [],\n  \"current_image\": null\n}";
    EXPECT_EQ(find(members, "current-state.json")->data, state);

    const std::string& report = find(members, "diagnostic-report.txt")->data;
    // Generation time and platform vary by run and are matched by pattern; the rest is literal,
    // with regex characters such as the dots, plus signs and brackets escaped.
    const std::regex shape(
        "Framory Studio 0\\.1\\.13\n"
        "Generated: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00\n"
        "Session ID: sess\n"
        "Platform: [^\n]+\n"
        "\n"
        "Recent activity:\n"
        "2026-03-01T14:05:09\\+00:00 \\[info\\] Saved\n"
        "2026-03-01T14:05:09\\+00:00 \\[error\\] Caf\u00e9 failed\n"
        "\n"
        "Current state:\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, shape)) << report;
    // regex_search would accept the header anywhere in the text, so the position is checked to
    // show that nothing precedes it.
    EXPECT_EQ(m.position(0), 0);
    // What follows the header must be the same JSON text as current-state.json, plus one newline.
    EXPECT_EQ(report.substr(static_cast<std::size_t>(m.length(0))), state + "\n");

    const std::string& events = find(members, "activity-events.json")->data;
    EXPECT_EQ(events.back(), ']');
    // The JSON member holds the accented letter as a six-character ASCII escape, while the text
    // report above holds the letter itself.
    EXPECT_NE(events.find("\"summary\": \"Caf\\u00e9 failed\""), std::string::npos);
    const Json parsed = Json::parse(events);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1], in.events[1].as_dict());
    // Pins the two-space indent: the bracket, a newline, two spaces, the brace, a newline and two
    // spaces make eight characters.
    EXPECT_EQ(events.substr(0, 8), "[\n  {\n  ");
}

TEST_F(SupportReportTest, NoEventsAndOptionalMembers) {
    DiagnosticReportInputs in;
    in.session_id = "sess";
    in.include_current_state = false;
    in.include_technical_log = false;
    const auto members = write(in);
    EXPECT_EQ(names(members), (std::vector<std::string>{"diagnostic-report.txt", "activity-events.json"}));
    EXPECT_EQ(find(members, "activity-events.json")->data, "[]");
    const std::string& report = find(members, "diagnostic-report.txt")->data;
    // The activity heading stays when there are no events, and the text ends right after it.
    EXPECT_TRUE(report.ends_with("\n\nRecent activity:\n")) << report;
    EXPECT_EQ(report.find("Current state"), std::string::npos);

    in.include_current_state = true;
    // Copied into a string instead of bound by reference as above, because the vector returned by
    // write() lives only until the end of this statement.
    const std::string with_state = find(write(in), "diagnostic-report.txt")->data;
    // The state was not set, yet an empty images list is printed, matching what the filter adds to
    // a state without images when full paths are off.
    EXPECT_NE(with_state.find("Recent activity:\n\nCurrent state:\n{\n  \"images\": []\n}\n"), std::string::npos);
}

TEST(DiagnosticState, PrivacyFilter) {
    const Json state = {{"selection_count", 2},
                        {"images", {"/home/jane/scans/roll 1/a.jpg", "/home/jane/b.tif"}},
                        {"current_image", "/home/jane/scans/roll 1/a.jpg"},
                        {"conversion", {{"negative_enabled", true}}}};
    struct Case {
        bool filenames, full_paths;
        Json images, current;
    };
    // Full paths win over the filename choice, so the last two rows expect the same output. With
    // both off, each path is replaced in its own slot: two images give two "(omitted)" entries,
    // and the count stays visible.
    const Case cases[] = {
        {false, false, {"(omitted)", "(omitted)"}, "(omitted)"},
        {true, false, {"a.jpg", "b.tif"}, "a.jpg"},
        {false, true, state["images"], state["current_image"]},
        {true, true, state["images"], state["current_image"]},
    };
    for (const Case& c : cases) {
        const Json out = filter_diagnostic_state(state, c.filenames, c.full_paths);
        EXPECT_EQ(out["images"], c.images) << c.filenames << c.full_paths;
        EXPECT_EQ(out["current_image"], c.current);
        EXPECT_EQ(out["conversion"], state["conversion"]);
        EXPECT_EQ(out["selection_count"], 2);
    }
    EXPECT_EQ(state["images"][1], "/home/jane/b.tif");  // the caller's map is not changed

    // No images: an empty list; a null or empty current image stays as it is.
    const Json bare = filter_diagnostic_state({{"current_image", nullptr}}, false, false);
    EXPECT_EQ(bare["images"], Json::array());
    EXPECT_TRUE(bare["current_image"].is_null());
    EXPECT_EQ(filter_diagnostic_state({{"current_image", ""}}, true, false)["current_image"], "");
    // With full paths on the state passes through as it is, so a missing images key is not filled
    // in, unlike the bare case above.
    EXPECT_FALSE(filter_diagnostic_state(Json::object(), false, true).contains("images"));
}

TEST(TechnicalLog, ExcerptKeepsThisSessionsLinesInFileOrder) {
    test::TempDir dir;
    const std::string log = dir.file("framory_studio.log");
    test::write_text_file(log + ".2", "old session=abc kind=session_started\nother session=zzz x\n");
    // The carriage return must be stripped and the invalid byte 0xFF must become U+FFFD, whose
    // UTF-8 form is EF BF BD. The space after each hex escape matters: a hex escape takes every
    // hex digit that follows, so a "b" placed directly after it would be swallowed.
    test::write_text_file(log + ".1", "mid session=abc id=1\r\nbad \xff byte session=abc\nno marker\n");
    // Lines are matched by plain substring, so "session=abcd" is kept for the id "abc", while
    // "continued" has no marker and is dropped.
    test::write_text_file(log, "new session=abc id=2\nsession=abcd looks alike\ncontinued\n");
    // Files are read from the current log to .1 and then .2, so newer files come first, while
    // lines inside each file keep their order.
    EXPECT_EQ(technical_log_excerpt(log, "abc"),
              "new session=abc id=2\nsession=abcd looks alike\nmid session=abc id=1\n"
              "bad \xef\xbf\xbd byte session=abc\nold session=abc kind=session_started\n");
    EXPECT_EQ(technical_log_excerpt(log, "nobody"), "");

    // A backup that cannot be read (here a folder) is skipped.
    fs::remove(log + ".1");
    fs::create_directory(log + ".1");
    // The zzz line is in the .2 file, so it is found only if the search carries on past the
    // unreadable .1.
    EXPECT_EQ(technical_log_excerpt(log, "zzz"), "other session=zzz x\n");
    EXPECT_EQ(technical_log_excerpt(dir.file("absent.log"), "abc"), "");
}

// Paths quoted in summaries, fields and log lines follow the privacy choices as the snapshot does.
TEST_F(SupportReportTest, PathsNeverLeakBeyondThePrivacyChoice) {
    const std::string known = "/home/jane/My Scans/roll 7/frame 01.jpg";
    const std::string other = "C:\\Users\\jane\\Pictures\\other.tif";
    // Inside the logged fields the Windows path is JSON-escaped with doubled backslashes, so the
    // filter has to recognise that form as well as the plain one.
    test::write_text_file(dir_.file("f.log"),
                          "2026-03-01 14:05:09 - framory.activity - WARNING - activity session=sess fields="
                          "{\"file\":\"C:\\\\Users\\\\jane\\\\Pictures\\\\other.tif\"} summary=Could not load " +
                              known + "\n");
    DiagnosticReportInputs in;
    in.session_id = "sess";
    in.log_path = dir_.file("f.log");
    in.current_state = {{"images", {known}}, {"current_image", known}};
    // The full stop directly after the path must not stop the path from being recognised.
    in.events = {make_event("Could not load " + known + ".", ActivityPriority::WARNING, {{"file", other}}),
                 make_event("Exported 3 of 4 (see ~/exports/loose.png) 1/2 and/or https://example.com/x/y",
                            ActivityPriority::INFO, {{"nested", {{"list", {"/var/tmp/x/z.png", 5}}}}})};

    struct Case {
        bool filenames, full_paths;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {false, false,
         {"(omitted)", "1/2 and/or https://example.com/x/y", "Exported 3 of 4"},
         {"jane", "frame 01", "other.tif", "loose.png", "z.png", "My Scans"}},
        {true, false,
         {"frame 01.jpg", "other.tif", "loose.png", "z.png", "1/2 and/or https://example.com/x/y"},
         {"jane", "My Scans", "roll 7"}},
        {false, true, {known, "Users\\\\jane", "~/exports/loose.png", "/var/tmp/x/z.png"}, {"(omitted)"}},
    };
    for (const Case& c : cases) {
        in.include_filenames = c.filenames;
        in.include_full_paths = c.full_paths;
        const auto members = write(in);
        // Expected text may sit in any member, so they are searched as one string. Forbidden text
        // is checked member by member, so a failure names the one that holds it.
        std::string all;
        for (const auto& m : members) all += m.data;
        for (const auto& text : c.present)
            EXPECT_NE(all.find(text), std::string::npos) << "lacks " << text << " (" << c.filenames << c.full_paths
                                                         << ")\n" << all;
        // The log line is filtered as well, not only the events.
        const std::string& log = find(members, "technical-log.txt")->data;
        // Compares two truths: the name must be gone when full paths are off and must still be
        // there when they are on, so an emptied log would fail the last case.
        EXPECT_EQ(log.find("jane") == std::string::npos, !c.full_paths) << log;
        for (const auto& m : members) {
            for (const auto& text : c.absent)
                EXPECT_EQ(m.data.find(text), std::string::npos)
                    << m.name << " holds " << text << " (" << c.filenames << c.full_paths << ")\n" << m.data;
        }
    }
}

// A path that only an event knows (an image that failed to load never joins the snapshot) is cut
// down whole, spaces in its folders included, in the fields, the summary and the log line.
TEST_F(SupportReportTest, PathsOnlyTheEventsKnowAreCutDownWhole) {
    const std::string path = "/home/John Smith/My Scans/bad frame.jpg";
    const Json fields = {{"files", Json::array({{{"file", path}, {"reason", "Failed to read input data"}}})}};
    // The path stands quoted in the fields but bare in the summary, where nothing marks its end.
    // Cutting at the first space would leave "Smith/My" behind.
    test::write_text_file(dir_.file("f.log"), "2026-03-01 14:05:09 - framory.activity - INFO - activity session=sess fields=" +
                                                  activity_fields_log_text(fields) + " summary=Could not load " + path +
                                                  "\n");
    DiagnosticReportInputs in;
    in.session_id = "sess";
    in.log_path = dir_.file("f.log");
    in.events = {make_event("Could not load " + path, ActivityPriority::WARNING, fields)};
    // Full paths stay at their default, and the folder names must be missing in both passes; just
    // the file name depends on the flag.
    for (const bool filenames : {false, true}) {
        in.include_filenames = filenames;
        const auto members = write(in);
        if (filenames) {
            // The surrounding quotes matter: they show that the whole JSON value is the bare file
            // name, not the tail of a longer path.
            EXPECT_NE(find(members, "activity-events.json")->data.find("\"bad frame.jpg\""), std::string::npos);
            EXPECT_NE(find(members, "technical-log.txt")->data.find("bad frame.jpg"), std::string::npos);
        }
        for (const auto& m : members) {
            for (const char* text : {"John", "Smith", "My Scans"})
                EXPECT_EQ(m.data.find(text), std::string::npos) << m.name << " holds " << text << "\n" << m.data;
            if (!filenames) EXPECT_EQ(m.data.find("bad frame"), std::string::npos) << m.name << "\n" << m.data;
        }
    }
}

TEST_F(SupportReportTest, FailedWriteThrowsAndLeavesNothingBehind) {
    DiagnosticReportInputs in;
    const std::string missing = dir_.file("no such folder/report.zip");
    // Written out instead of using EXPECT_THROW because the message must also name the target
    // path.
    try {
        write_diagnostic_report(missing, in);
        FAIL() << "no error";
    } catch (const DiagnosticReportError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(missing));

    // A folder standing at the target is not replaced, and no temporary file is left beside it.
    const std::string target = dir_.file("taken.zip");
    fs::create_directory(target);
    test::write_text_file(target + "/keep.txt", "kept");
    EXPECT_THROW(write_diagnostic_report(target, in), DiagnosticReportError);
    EXPECT_EQ(test::read_text_file(target + "/keep.txt"), "kept");
    // The iterator does not descend into folders, so the count of 1 is taken.zip itself. A
    // leftover from either failed write in this folder would raise it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

    // A successful write replaces an older, longer file whole.
    const std::string report = dir_.file("r.zip");
    test::write_text_file(report, std::string(100000, 'x'));
    write_diagnostic_report(report, in);
    // Four members come from default inputs, so the state and the log are included unless switched
    // off.
    EXPECT_EQ(names(read_zip(report)).size(), 4u);
}

// The recorder's lines reach the technical log and come back as this run's excerpt.
TEST(SupportReportWithRecorder, ExcerptHoldsThisRunsLinesFromTheLogFile) {
    test::TempDir home;
    // Declared after the folder, so it is destroyed first and HOME stops pointing there before the
    // folder goes.
    test::ScopedEnv home_env("HOME", home.path());
    logging_internal::reset_for_tests();
    {
        ActivityRecorder earlier;
        // Shares the log file but has another session id, so its lines must not show up in the
        // excerpt.
        earlier.record("Earlier run", {.priority = ActivityPriority::WARNING});
        ActivityRecorder recorder;
        recorder.record("Line one\nline two", {.priority = ActivityPriority::WARNING});
        recorder.record("Export failed", {.priority = ActivityPriority::ERROR, .fields = {{"count", 2}}});

        DiagnosticReportInputs in;
        in.session_id = recorder.session_id();
        in.events = recorder.events();
        in.log_path = get_log_file_path();
        const std::string path = home.file("report.zip");
        write_diagnostic_report(path, in);
        const std::string excerpt = find(read_zip(path), "technical-log.txt")->data;

        const std::string s = "session=" + recorder.session_id();
        // regex_match must cover the whole excerpt, so exactly three lines are allowed. The start
        // line comes from creating the recorder. A warning is logged at INFO level with its
        // priority in the text, and just the first line of a multi-line summary is logged.
        const std::regex expected(".* - framory\\.activity - INFO - activity " + s + " kind=session_started\n"
                                  ".* - framory\\.activity - INFO - activity " + s +
                                  " id=\\S+ kind=status priority=warning fields=\\{\\} summary=Line one\n"
                                  ".* - framory\\.activity - ERROR - activity " + s +
                                  " id=\\S+ kind=status priority=error fields=\\{\"count\":2\\} summary=Export failed\n");
        EXPECT_TRUE(std::regex_match(excerpt, expected)) << excerpt;
    }
    // Logging was set up under this temporary home, so its state is cleared before later tests
    // run.
    logging_internal::reset_for_tests();
}

}  // namespace
}  // namespace framory
