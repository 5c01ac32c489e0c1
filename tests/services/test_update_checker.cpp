/*
 * Exercises the update check at three depths: parsing a release list held in a string, fetching
 * that list over HTTP from a local server, and running the check on a worker thread that answers
 * by signal. The tests share one four-entry list and one set of request settings, so the expected
 * notes, query strings and user agents all follow from those helpers. Log capture objects have to
 * exist before the call under test, because the failure tests count the lines written while they
 * are alive. Worker tests connect first, then start the thread, wait for its end, and read the
 * results last.
 */
#include "services/update_checker.h"

#include "services/machine_identity.h"

#include "core/logging_config.h"
#include "local_http_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <string>

namespace framory {
namespace {

using test::CannedResponse;
using test::LocalHttpServer;
using test::RecordedRequest;

// Builds one JSON object by plain concatenation without escaping, so the notes must already be
// valid inside a JSON string: a line break is passed as a backslash and an n, not as a real
// newline. Empty notes leave the "changelog" key out altogether, which is how tests make an
// incomplete entry. The extra text is pasted in as a further member.
std::string release(const std::string& version, const std::string& date, const std::string& notes,
                    const std::string& extra = "") {
    std::string text = R"({"version": ")" + version + R"(", "release_date": ")" + date + R"(")";
    if (!notes.empty()) text += R"(, "changelog": ")" + notes + R"(")";
    if (!extra.empty()) text += ", " + extra;
    return text + "}";
}

// A bare member without surrounding braces, in the form that the last parameter of release()
// expects.
const std::string DOWNLOADS =
    R"("downloads": {"mac_silicon": "https://dl/arm.dmg", "mac_intel": "https://dl/x64.dmg", "windows": "https://dl/setup.exe"})";

// The release list of the usual case: four complete entries, newest first.
std::string four_releases() {
    // The leading spaces and the trailing newline are deliberate input: the expected changelog
    // shows them trimmed from the notes.
    return "[" + release("0.1.15", "2025-04-01", "  * Faster export\\n", DOWNLOADS) + ", " +
           release("0.1.14", "2025-03-01", "* Fixed crop") + ", " + release("0.1.13", "2025-02-01", "* Old") + ", " +
           release("0.1.12", "2025-01-01", "* Older") + "]";
}

// The version, machine id and platform set here reappear literally in the expected request target
// and user agent, so changing one means changing those expectations too.
UpdateRequestSettings settings_for(const std::string& url) {
    UpdateRequestSettings settings;
    settings.url = url;
    settings.version = "0.1.13";
    settings.machine_id = "0f0e-machine";
    settings.platform_detail = "darwin_arm64";
    settings.download_key = "mac_silicon";
    settings.timeout_ms = 5000;
    return settings;
}

TEST(ReleaseList, GathersTheNotesOfEveryNewerReleaseNewestFirst) {
    // With 0.1.13 running, 0.1.15 and 0.1.14 contribute notes; the equal 0.1.13 and the older
    // 0.1.12 do not.
    const ReleaseFetchResult result = parse_release_list(four_releases(), "0.1.13", std::string("mac_silicon"));
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->version, "0.1.15");
    EXPECT_EQ(result.info->release_date, "2025-04-01");
    // Sections are joined by one blank line, and nothing follows the last note.
    EXPECT_EQ(result.info->changelog,
              "## Version 0.1.15 (2025-04-01)\n* Faster export\n\n## Version 0.1.14 (2025-03-01)\n* Fixed crop");
    EXPECT_EQ(result.info->download_url, "https://dl/arm.dmg");
    // The full download map is kept even though one address was picked from it by key.
    EXPECT_EQ(result.info->raw_downloads.size(), 3u);
}

TEST(ReleaseList, NothingNewerGivesNoRelease) {
    // The three cases are equal to the newest release, plainly above it, and a post-release, which
    // sorts after 0.1.15 itself.
    for (const char* running : {"0.1.15", "0.2.0", "0.1.15.post1"}) {
        SCOPED_TRACE(running);
        const ReleaseFetchResult result = parse_release_list(four_releases(), running, std::nullopt);
        EXPECT_FALSE(result.error);
        EXPECT_FALSE(result.info);
    }
}

TEST(ReleaseList, AnUnreadableRunningVersionMakesEveryReleaseNewer) {
    // "local-build" cannot be compared, so nothing is filtered out and even the oldest entry,
    // 0.1.12, appears in the notes. The parser tolerates this, whereas check_for_updates reports
    // an error for an unreadable running version.
    const ReleaseFetchResult result = parse_release_list(four_releases(), "local-build", std::nullopt);
    ASSERT_TRUE(result.info);
    EXPECT_NE(result.info->changelog.find("## Version 0.1.12 (2025-01-01)"), std::string::npos);
}

TEST(ReleaseList, IncompleteEntriesAreLeftOutOfTheNotesWithAWarning) {
    ScopedLogCapture logs;
    // The newest entry has no notes but still names the release and its downloads.
    const std::string body = "[" + release("0.1.15", "2025-04-01", "", DOWNLOADS) + ", " +
                             release("0.1.14", "2025-03-01", "* Fixed crop") + ", " +
                             R"({"version": "0.1.13"})" + "]";
    // Version and download address come from the first entry, while the notes come from whichever
    // newer entries are complete. So 0.1.15 is offered with the notes of 0.1.14 alone.
    const ReleaseFetchResult result = parse_release_list(body, "0.1.12", std::string("windows"));
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->version, "0.1.15");
    EXPECT_EQ(result.info->changelog, "## Version 0.1.14 (2025-03-01)\n* Fixed crop");
    EXPECT_EQ(result.info->download_url, "https://dl/setup.exe");
    // The expected text includes the start of the entry's own JSON, so a warning about a different
    // entry would not be counted here.
    EXPECT_EQ(logs.count("Skipping incomplete changelog entry: {\"version\": \"0.1.13\"", LogLevel::WARNING), 1);

    // When no newer entry has notes there is nothing to offer.
    const std::string only_newest = "[" + release("0.1.15", "2025-04-01", "") + ", " + release("0.1.13", "x", "n") + "]";
    // 0.1.15 is newer but has no notes, and 0.1.13 has notes but equals the running version. The
    // notes end up empty, which counts as no update and not as a failure.
    const ReleaseFetchResult none = parse_release_list(only_newest, "0.1.13", std::nullopt);
    EXPECT_FALSE(none.error);
    EXPECT_FALSE(none.info);
}

TEST(ReleaseList, DownloadAddressOnlyForThisPlatformsKey) {
    const std::string body = "[" + release("1.0", "2025-04-01", "n", R"("downloads": {"mac_intel": "https://dl/x64.dmg"})") + "]";
    // The entry offers an Intel build only. A key that is absent from the map, or no key at all,
    // leaves the address unset without falling back to another platform's file.
    EXPECT_EQ(parse_release_list(body, "0.9", std::string("mac_silicon")).info->download_url, std::nullopt);
    EXPECT_EQ(parse_release_list(body, "0.9", std::string("mac_intel")).info->download_url, "https://dl/x64.dmg");
    EXPECT_EQ(parse_release_list(body, "0.9", std::nullopt).info->download_url, std::nullopt);
    const std::string without = "[" + release("1.0", "2025-04-01", "n") + "]";
    EXPECT_TRUE(parse_release_list(without, "0.9", std::string("windows")).info->raw_downloads.empty());

    // The architecture is matched without regard to case, and arm64 and aarch64 share one key. A
    // platform without a published build yields no key, which leads to the unset address checked
    // above.
    EXPECT_EQ(download_platform_key("darwin", "arm64"), "mac_silicon");
    EXPECT_EQ(download_platform_key("darwin", "AARCH64"), "mac_silicon");
    EXPECT_EQ(download_platform_key("darwin", "x86_64"), "mac_intel");
    EXPECT_EQ(download_platform_key("win32", "amd64"), "windows");
    EXPECT_EQ(download_platform_key("linux", "x86_64"), std::nullopt);
}

TEST(ReleaseList, MalformedAnswersAreFailuresWithTheirLogLine) {
    // One malformed body with the error text expected in the result and the text expected in the
    // log. The two are separate because the log line puts a prefix before some descriptions.
    struct Case {
        const char* name;
        std::string body;
        std::string description;  // empty: any
        const char* logged;
    };
    // The cases fall into three groups by log prefix: text that cannot be parsed, a list or newest
    // entry lacking usable core data, and a wrong type met while walking the entries. A numeric
    // version such as 1.5 counts as missing. Entry numbers start at zero, so the 42 in second
    // place is entry 1. The nesting cases, a million brackets and a hundred inside one entry, must
    // both stop at the limit of 64 instead of exhausting the stack.
    const Case cases[] = {
        {"not JSON", "<html>Server error</html>", "", "Error parsing changelog JSON: "},
        {"truncated JSON", R"([{"version": "1.0")", "", "Error parsing changelog JSON: "},
        {"empty list", "[]", "Changelog data is empty or not a list.", "Changelog data is empty or not a list."},
        {"object", R"({"version": "1.0"})", "Changelog data is empty or not a list.", "Changelog data is empty"},
        {"no date", R"([{"version": "1.0", "changelog": "n"}])",
         "Incomplete core data (version/date) in the latest release entry.", "Incomplete core data"},
        {"version of the wrong type", R"([{"version": 1.5, "release_date": "2025-01-01", "changelog": "n"}])",
         "Incomplete core data (version/date) in the latest release entry.", "Incomplete core data"},
        {"entry not an object", "[" + release("1.0", "2025-01-01", "n") + ", 42]", "release entry 1 is not an object",
         "An unexpected error occurred in fetch_latest_release_info: "},
        {"newest not an object", R"(["1.0"])", "", "An unexpected error occurred in fetch_latest_release_info: "},
        {"invalid UTF-8", "[\"\xff\"]", "", "Error parsing changelog JSON: "},
        {"nested a million deep", std::string(1000000, '[') + std::string(1000000, ']'),
         "nesting deeper than 64 levels", "Error parsing changelog JSON: nesting deeper than 64 levels"},
        {"deep value in an entry",
         "[" + release("1.0", "2025-01-01", "n") + R"(, {"version": )" + std::string(100, '[') + std::string(100, ']') + "}]",
         "nesting deeper than 64 levels", "Error parsing changelog JSON: nesting deeper than 64 levels"},
        {"downloads not an object", "[" + release("1.0", "2025-01-01", "n", R"("downloads": ["x"])") + "]", "",
         "An unexpected error occurred in fetch_latest_release_info: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case keeps the count of one from including lines logged by
        // earlier cases.
        ScopedLogCapture logs;
        const ReleaseFetchResult result = parse_release_list(c.body, "0.1.13", std::nullopt);
        ASSERT_TRUE(result.error);
        EXPECT_FALSE(result.info);
        EXPECT_FALSE(result.error->empty());
        if (!c.description.empty()) {
            EXPECT_EQ(*result.error, c.description);
        }
        EXPECT_EQ(logs.count(c.logged, LogLevel::ERROR), 1);
    }
}

TEST(ReleaseListRequest, QueryKeysInOrderFormEncodedAfterAnyExistingQuery) {
    UpdateRequestSettings settings = settings_for("https://updates.test/studio-files/changelog.php");
    // Form encoding turns the space into a plus sign and the slash into %2F. The literal plus in
    // the version must become %2B, or a server would decode it as a space.
    settings.machine_id = "ab cd/ef";
    settings.version = "1.0+local";
    EXPECT_EQ(build_release_list_url(settings),
              "https://updates.test/studio-files/changelog.php?uuid=ab+cd%2Fef&version=1.0%2Blocal&platform=darwin_arm64");

    // The address already has a query, so the new keys are attached with an ampersand instead of a
    // second question mark. The unset machine id and the empty version are dropped entirely, not
    // sent as empty values.
    settings.url = "https://updates.test/changelog.php?channel=beta";
    settings.machine_id.reset();
    settings.version.clear();
    EXPECT_EQ(build_release_list_url(settings), "https://updates.test/changelog.php?channel=beta&platform=darwin_arm64");
}

TEST(ReleaseListRequest, SendsTheQueryAndUserAgentAndReadsTheAnswer) {
    LocalHttpServer server([](const RecordedRequest&) { return CannedResponse{.body = four_releases()}; });
    const ReleaseFetchResult result = fetch_latest_release_info(settings_for(server.url("/studio-files/changelog.php")));
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->version, "0.1.15");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/studio-files/changelog.php?uuid=0f0e-machine&version=0.1.13&platform=darwin_arm64");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "FramoryStudio/0.1.13");

    // An empty version vanishes from the query but not from the user agent, where "unknown" takes
    // its place. This is the second request to the same server, hence index 1 below.
    UpdateRequestSettings no_version = settings_for(server.url("/c"));
    no_version.version.clear();
    fetch_latest_release_info(no_version);
    EXPECT_EQ(server.requests().at(1).headers.at("user-agent"), "FramoryStudio/unknown");
}

TEST(ReleaseListRequest, TransportFailuresAndErrorStatusesAreFailures) {
    // The path selects the kind of failure. Matching by prefix is needed because the recorded
    // target also carries the query string.
    LocalHttpServer server([](const RecordedRequest& request) {
        if (request.target.starts_with("/missing")) return CannedResponse{.status = 404, .body = "not here"};
        if (request.target.starts_with("/empty")) return CannedResponse{.status = 204};
        if (request.target.starts_with("/hang")) return CannedResponse{.hang = true};
        if (request.target.starts_with("/drop")) return CannedResponse{.close_silently = true};
        // One byte is sent but 1 << 30 (1073741824) are declared. The body itself never exceeds
        // the limit, so the "larger than" error has to come from the declared length.
        if (request.target.starts_with("/huge-claim")) return CannedResponse{.body = "[", .declared_length = 1 << 30};
        // Valid JSON of 5002 bytes with an honest length, just over the limit of 4096 set below.
        return CannedResponse{.body = "[" + std::string(5000, ' ') + "]"};
    });
    struct Case {
        std::string url;
        const char* description_part;
    };
    // An empty description part is found in any string, so those cases require no more than some
    // non-empty message. Status 204 is a success in HTTP terms but brings no list, so it is
    // expected to fail like the 404.
    const Case cases[] = {
        {server.url("/missing"), "HTTP 404"},
        {server.url("/empty"), "HTTP 204"},
        {server.url("/hang"), "timed out"},
        {server.url("/drop"), ""},
        {server.url("/huge-claim"), "larger than"},
        {server.url("/big"), "larger than"},
        {test::closed_local_url("/refused"), ""},
        {"not a url", "Invalid address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ScopedLogCapture logs;
        UpdateRequestSettings settings = settings_for(c.url);
        // Short enough that the hanging case ends quickly, since it can finish only by timing out.
        settings.timeout_ms = 300;
        settings.max_response_bytes = 4096;
        const ReleaseFetchResult result = fetch_latest_release_info(settings);
        ASSERT_TRUE(result.error);
        EXPECT_FALSE(result.error->empty());
        EXPECT_NE(result.error->find(c.description_part), std::string::npos) << *result.error;
        EXPECT_EQ(logs.count("Error fetching changelog", LogLevel::ERROR), 1);
    }
}

TEST(UpdateCheck, NewerReleaseIsNewUnlessAcknowledged) {
    LocalHttpServer server([](const RecordedRequest&) { return CannedResponse{.body = four_releases()}; });
    const UpdateRequestSettings settings = settings_for(server.url("/c"));

    const UpdateCheckResult fresh = check_for_updates("0.1.13", std::nullopt, settings);
    ASSERT_TRUE(fresh.info);
    EXPECT_TRUE(fresh.is_new);

    struct Case {
        std::optional<std::string> acknowledged;
        bool is_new;
    };
    // An acknowledgement silences the release when it is equal to or above it; a leading "v" is
    // accepted. An empty string counts as no acknowledgement, and 0.1.15rc1 sorts before 0.1.15,
    // so the final release is still new. The release info is returned in either case; only the
    // flag differs.
    for (const Case& c : {Case{"0.1.15", false}, Case{"v0.1.16", false}, Case{"0.1.14", true}, Case{"", true},
                          Case{"0.1.15rc1", true}}) {
        SCOPED_TRACE(c.acknowledged.value_or("none"));
        const UpdateCheckResult result = check_for_updates("0.1.13", c.acknowledged, settings);
        ASSERT_TRUE(result.info);
        EXPECT_EQ(result.is_new, c.is_new);
    }

    // 0.1.16.dev1 is a development build that precedes 0.1.16 but still sorts after 0.1.15, so
    // there is nothing to offer.
    for (const char* running : {"0.1.15", "0.1.16.dev1"}) {
        const UpdateCheckResult none = check_for_updates(running, std::string("0.1.15"), settings);
        EXPECT_FALSE(none.info);
        EXPECT_FALSE(none.error);
    }
}

TEST(UpdateCheck, UnreadableVersionsFailTheCheck) {
    LocalHttpServer server([](const RecordedRequest& request) {
        if (request.target.starts_with("/bad-newest")) {
            return CannedResponse{.body = "[" + release("latest", "2025-04-01", "notes") + "]"};
        }
        if (request.target.starts_with("/unsorted")) {
            // The first entry (taken as the newest) is older than the running version.
            return CannedResponse{.body = "[" + release("0.1.13", "2025-02-01", "old") + ", " +
                                          release("0.1.15", "2025-04-01", "new") + "]"};
        }
        return CannedResponse{.body = four_releases()};
    });
    ScopedLogCapture logs;
    const UpdateRequestSettings unsorted = settings_for(server.url("/unsorted"));
    // The 0.1.15 entry further down is newer, but the offered version is taken from the first
    // entry. As 0.1.13 is below the running 0.1.14, the outcome is neither a release nor an error.
    const UpdateCheckResult not_newer = check_for_updates("0.1.14", std::string("0.1.10"), unsorted);
    EXPECT_FALSE(not_newer.info);
    EXPECT_FALSE(not_newer.error);
    // Even though the release is not newer, an acknowledged version that cannot be read fails.
    const UpdateCheckResult bad_ack = check_for_updates("0.1.14", std::string("someday"), unsorted);
    ASSERT_TRUE(bad_ack.error);
    EXPECT_EQ(*bad_ack.error, "Invalid version: 'someday'");

    const UpdateCheckResult bad_running = check_for_updates("dev", std::nullopt, settings_for(server.url("/c")));
    ASSERT_TRUE(bad_running.error);

    const UpdateCheckResult bad_newest = check_for_updates("0.1.13", std::nullopt, settings_for(server.url("/bad-newest")));
    ASSERT_TRUE(bad_newest.error);
    EXPECT_EQ(*bad_newest.error, "Invalid version: 'latest'");
    // One line each for "someday", "dev" and "latest"; the unsorted check that found nothing newer
    // adds none.
    EXPECT_EQ(logs.count("Error parsing version strings: Invalid version:", LogLevel::ERROR), 3);
}

TEST(UpdateWorker, EmitsExactlyOneSignalPerOutcome) {
    LocalHttpServer server([](const RecordedRequest& request) {
        if (request.target.starts_with("/fail")) return CannedResponse{.status = 500};
        return CannedResponse{.body = four_releases()};
    });
    struct Case {
        const char* running;
        std::optional<QString> acknowledged;
        std::string path;
        int available, none, error;
    };
    // An acknowledged release still emits update_available, with its second argument false.
    // Silence about it is left to the receiver, not to the worker.
    const Case cases[] = {
        {"0.1.13", std::nullopt, "/ok", 1, 0, 0},
        {"0.1.13", QString("0.1.15"), "/ok", 1, 0, 0},
        {"0.1.15", std::nullopt, "/ok", 0, 1, 0},
        {"0.1.13", std::nullopt, "/fail", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.running) + c.path);
        UpdateWorker worker(c.running, c.acknowledged, settings_for(server.url(c.path)));
        // A signal spy records directly in the emitting thread, so no event processing is needed
        // here. The spies must be attached before start(), and read after wait() has returned.
        QSignalSpy available(&worker, &UpdateWorker::update_available);
        QSignalSpy none(&worker, &UpdateWorker::no_update_found);
        QSignalSpy error(&worker, &UpdateWorker::error_occurred);
        worker.start();
        // The thread must have ended before the worker goes out of scope, because destroying a
        // running QThread aborts the program.
        ASSERT_TRUE(worker.wait(10000));
        EXPECT_EQ(available.count(), c.available);
        EXPECT_EQ(none.count(), c.none);
        EXPECT_EQ(error.count(), c.error);
        if (c.available) {
            EXPECT_EQ(available.at(0).at(0).value<UpdateInfo>().version, "0.1.15");
            EXPECT_EQ(available.at(0).at(1).toBool(), !c.acknowledged.has_value());
        }
        if (c.error) {
            EXPECT_EQ(error.at(0).at(0).toString(), "Failed to check for updates: HTTP 500");
        }
    }
}

TEST(UpdateWorker, ResultReachesTheUserInterfaceThreadQueued) {
    LocalHttpServer server([](const RecordedRequest&) { return CannedResponse{.body = four_releases()}; });
    UpdateWorker worker("0.1.13", std::nullopt, settings_for(server.url("/c")));
    // Created on the test's thread and used as the connection's context, so a signal emitted from
    // the worker thread is queued to this one.
    QObject receiver;
    std::optional<UpdateInfo> received;
    bool on_receiver_thread = false;
    QObject::connect(&worker, &UpdateWorker::update_available, &receiver, [&](const UpdateInfo& info, bool) {
        received = info;
        on_receiver_thread = QThread::currentThread() == receiver.thread();
    });
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    // wait() blocks without running the event loop, so the queued call is still pending here and
    // would leave the result empty without this step.
    QCoreApplication::processEvents();
    ASSERT_TRUE(received);
    EXPECT_TRUE(on_receiver_thread);
    // The heading "## Version 0.1.15 (2025-04-01)" is exactly 30 characters long.
    EXPECT_EQ(received->changelog.substr(0, 30), "## Version 0.1.15 (2025-04-01)");
}

TEST(UpdateWorker, InterruptionAbandonsTheRequest) {
    LocalHttpServer server([](const RecordedRequest&) { return CannedResponse{.hang = true}; });
    UpdateWorker worker("0.1.13", std::nullopt, settings_for(server.url("/c")));
    QSignalSpy error(&worker, &UpdateWorker::error_occurred);
    worker.start();
    // Interrupting before the request has arrived would test a worker that had not begun to wait,
    // so the server's confirmation comes first.
    ASSERT_TRUE(server.wait_for_requests(1));
    worker.requestInterruption();
    // Three seconds is below the five-second request timeout from settings_for, so a worker that
    // ignored the interruption and merely timed out would fail here.
    ASSERT_TRUE(worker.wait(3000));
    ASSERT_EQ(error.count(), 1);
    EXPECT_EQ(error.at(0).at(0).toString(), "Failed to check for updates: Request cancelled");
}

}  // namespace
}  // namespace framory
