/*
 * Exercises the activity recorder through its public calls. Each test builds its own recorder,
 * feeds it through record() and then looks at the returned event, at the events() copy or at the
 * lines written to the "framory.activity" logger. The constructor already logs a session line, so
 * tests that read the log start a ScopedLogCapture before they build a recorder. The last test
 * covers the priority words alone.
 */
#include "services/activity_recorder.h"

#include "core/logging_config.h"

#include <gtest/gtest.h>

#include <regex>

namespace framory {
namespace {

// Matches a lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
// or b. It has no anchors because regex_match must cover the whole string anyway.
const std::regex UUID4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

// Keeps the activity logger's records in the order they were captured, so a test can index them
// without caring what other loggers wrote.
std::vector<CapturedLogRecord> activity_lines(const ScopedLogCapture& capture) {
    std::vector<CapturedLogRecord> out;
    for (const auto& record : capture.records())
        if (record.logger == "framory.activity") out.push_back(record);
    return out;
}

TEST(ActivityRecorder, RingKeepsTheNewestAndCountsOnlyEventsPushedOut) {
    ActivityRecorder recorder;
    ASSERT_EQ(recorder.max_events(), 500u);
    for (int i = 1; i <= 500; ++i) recorder.record("event " + std::to_string(i));
    // A ring that is exactly full has lost nothing yet; the counter moves with the next event.
    EXPECT_EQ(recorder.dropped_event_count(), 0u);
    EXPECT_EQ(recorder.events().size(), 500u);

    recorder.record("event 501");
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 500u);
    EXPECT_EQ(recorder.dropped_event_count(), 1u);
    // Event 501 pushed out event 1, so the oldest one left is event 2.
    EXPECT_EQ(events.front().summary, "event 2");
    EXPECT_EQ(events.back().summary, "event 501");
}

TEST(ActivityRecorder, EventsAreASnapshot) {
    ActivityRecorder recorder(2);
    recorder.record("first");
    const auto snapshot = recorder.events();
    // With room for two, "third" pushes out "first". The snapshot taken earlier still holds its
    // single event.
    recorder.record("second");
    recorder.record("third");
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].summary, "first");
    EXPECT_EQ(recorder.dropped_event_count(), 1u);
}

TEST(ActivityRecorder, EventRecordAndItsMap) {
    ActivityRecorder recorder;
    const ActivityEvent event = recorder.record(
        "Diagnostic report created",
        {.kind = "diagnostic_report_created", .priority = ActivityPriority::INFO, .fields = {{"include_filenames", false}}});
    EXPECT_TRUE(std::regex_match(event.event_id, UUID4));
    EXPECT_TRUE(std::regex_match(recorder.session_id(), UUID4));
    EXPECT_EQ(event.session_id, recorder.session_id());
    EXPECT_EQ(event.timestamp.timeSpec(), Qt::UTC);

    const auto map = event.as_dict();
    std::vector<std::string> keys;
    // The keys are compared as a list, so their order is part of the contract, not just their
    // presence.
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "session_id", "timestamp", "kind", "priority", "summary",
                                              "fields"}));
    // The time is written in whole seconds with a numeric offset, +00:00, not with a Z.
    EXPECT_TRUE(std::regex_match(map["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
    EXPECT_EQ(map["priority"], "info");
    EXPECT_EQ(map["kind"], "diagnostic_report_created");
    EXPECT_EQ(map["fields"], (nlohmann::ordered_json{{"include_filenames", false}}));

    // With no options given, the kind is "status" and the priority neutral.
    const ActivityEvent plain = recorder.record("plain");
    EXPECT_EQ(plain.kind, "status");
    EXPECT_EQ(plain.priority, ActivityPriority::NEUTRAL);
    EXPECT_NE(plain.event_id, event.event_id);
}

TEST(ActivityRecorder, LogLineFormatLevelsAndFields) {
    struct Case {
        ActivityPriority priority;
        nlohmann::ordered_json fields;
        LogLevel level;
        std::string priority_text;
        std::string fields_text;
    };
    const Case cases[] = {
        {ActivityPriority::NEUTRAL, nullptr, LogLevel::INFO, "neutral", "{}"},
        {ActivityPriority::INFO, nlohmann::ordered_json::object(), LogLevel::INFO, "info", "{}"},
        {ActivityPriority::WARNING, {{"b", 1}, {"a", "x"}}, LogLevel::INFO, "warning", R"({"a":"x","b":1})"},
        {ActivityPriority::ERROR,
         {{"z", {{"y", 2}, {"x", nlohmann::ordered_json::array({1.5, nullptr})}}}, {"caf\u00e9", "\u00e9t\u00e9"}},
         LogLevel::ERROR, "error", R"({"caf\u00e9":"\u00e9t\u00e9","z":{"x":[1.5,null],"y":2}})"},
    };
    for (const Case& c : cases) {
        ScopedLogCapture capture;
        ActivityRecorder recorder;
        const ActivityEvent event = recorder.record("Something\nhappened", {.kind = "k", .priority = c.priority,
                                                                            .fields = c.fields});
        EXPECT_TRUE(event.fields.is_object());
        EXPECT_EQ(event.fields.empty(), c.fields_text == "{}");

        const auto lines = activity_lines(capture);
        // One line comes from the constructor and one from record().
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].message, "activity session=" + recorder.session_id() + " kind=session_started");
        EXPECT_EQ(lines[0].level, LogLevel::INFO);
        EXPECT_EQ(lines[1].level, c.level) << c.priority_text;
        EXPECT_EQ(lines[1].message, "activity session=" + recorder.session_id() + " id=" + event.event_id +
                                        " kind=k priority=" + c.priority_text + " fields=" + c.fields_text +
                                        " summary=Something\nhappened");
    }
}

TEST(ActivityRecorder, EachRecorderHasItsOwnSession) {
    ScopedLogCapture capture;
    ActivityRecorder first;
    ActivityRecorder second;
    EXPECT_NE(first.session_id(), second.session_id());
    const auto lines = activity_lines(capture);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].message.find("session=" + first.session_id() + " kind=session_started"), std::string::npos);
    EXPECT_NE(lines[1].message.find("session=" + second.session_id() + " kind=session_started"), std::string::npos);
}

TEST(ActivityPriority, WordsRoundTripAndUnknownIsNeutral) {
    for (auto p : {ActivityPriority::NEUTRAL, ActivityPriority::INFO, ActivityPriority::WARNING, ActivityPriority::ERROR})
        EXPECT_EQ(parse_activity_priority(activity_priority_text(p)), p);
    EXPECT_EQ(parse_activity_priority("critical"), ActivityPriority::NEUTRAL);
    // The words are case-sensitive: "Warning" is as unknown as "critical".
    EXPECT_EQ(parse_activity_priority("Warning"), ActivityPriority::NEUTRAL);
}

}  // namespace
}  // namespace framory
