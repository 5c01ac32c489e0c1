/*
 * Runs the HTTP analytics client, and the telemetry service on top of it, against a local server
 * that records what arrives. Events are queued by identify() and capture(), leave in batches, and
 * are read back from the recorded request bodies. The tests call flush() or shutdown() before they
 * look at the server, since sending does not happen inside capture(). Failure cases use a server
 * that answers with an error, one that stays silent and a port where nobody listens.
 */
#include "services/analytics_client.h"

#include "config.h"
#include "core/logging_config.h"
#include "local_http_server.h"
#include "services/telemetry_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace framory {
namespace {

using test::CannedResponse;
using test::LocalHttpServer;
using test::RecordedRequest;

// The service's key form: a vendor prefix of 4 characters and 43 letters and digits.
const std::string PROJECT_KEY = "fsk_" + std::string(43, 'K');

// The 20 ms interval lets queued events leave almost at once. Tests that need the events to stay
// queued, or a different timeout, change the returned copy.
AnalyticsClientOptions options_for(const std::string& host) {
    AnalyticsClientOptions options;
    options.project_key = PROJECT_KEY;
    options.host = host;
    options.flush_interval_ms = 20;
    options.timeout_ms = 5000;
    return options;
}

// Every message of every batch the server received, in order.
std::vector<OrderedJson> received_messages(const LocalHttpServer& server) {
    // The at() call throws when a body has no "batch", so a malformed request fails the test
    // instead of counting as empty.
    std::vector<OrderedJson> messages;
    for (const RecordedRequest& request : server.requests()) {
        const OrderedJson body = OrderedJson::parse(request.body);
        for (const OrderedJson& message : body.at("batch")) messages.push_back(message);
    }
    return messages;
}

TEST(AnalyticsClient, SendsQueuedEventsInBatchesWithTheProjectKey) {
    LocalHttpServer server([](const RecordedRequest&) { return CannedResponse{.body = "{\"status\": 1}"}; });
    // The host ends in a slash here, and the target checked below is still "/batch/" with no
    // doubled slash.
    auto client = create_http_analytics_client(options_for(server.url("/")));
    client->identify("machine-1", OrderedJson{{"app_version", "0.1.13"}});
    for (int i = 0; i < 3; ++i) client->capture("machine-1", "event_" + std::to_string(i), OrderedJson{{"n", i}});
    client->flush();

    // The server records a request before it writes the answer, so a request that has been
    // answered is already in this list.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/batch/");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(OrderedJson::parse(requests[0].body).at("api_key"), PROJECT_KEY);

    // The timer may split the four messages over several requests, so they are counted across all
    // batches and not per request.
    const auto messages = received_messages(server);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0]["type"], "identify");
    EXPECT_EQ(messages[0]["person_properties"]["app_version"], "0.1.13");
    for (int i = 0; i < 3; ++i) {
        // Index 0 is the identify message, so event i sits at i + 1.
        const OrderedJson& m = messages[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(m["type"], "capture");
        EXPECT_EQ(m["event"], "event_" + std::to_string(i));
        EXPECT_EQ(m["distinct_id"], "machine-1");
        EXPECT_EQ(m["properties"]["n"], i);
        EXPECT_TRUE(m.contains("timestamp"));
        EXPECT_TRUE(m.contains("message_id"));
    }

    client->shutdown();
    // A capture after shutdown is ignored: the count below stays at four.
    client->capture("machine-1", "after_shutdown", OrderedJson::object());
    client->flush();
    EXPECT_EQ(received_messages(server).size(), 4u);
}

TEST(AnalyticsClient, RefusesAMissingKeyOrAnAddressThatIsNotHttp) {
    // The host is valid here, so the empty key alone must cause the exception.
    AnalyticsClientOptions options = options_for("https://analytics.test");
    options.project_key.clear();
    EXPECT_THROW(create_http_analytics_client(options), std::invalid_argument);
    // The last entry has a good scheme but no host name; "analytics.test" has a host name but no
    // scheme.
    for (const char* host : {"", "ftp://analytics.test", "analytics.test", "https://"}) {
        SCOPED_TRACE(host);
        EXPECT_THROW(create_http_analytics_client(options_for(host)), std::invalid_argument);
    }
}

TEST(AnalyticsClient, UndeliverableBatchesAreDroppedWithoutLeakingTheKey) {
    // The path picks the behaviour: "/hang" gets silence, anything else a 503. The third host in
    // the loop never reaches this handler.
    LocalHttpServer server([](const RecordedRequest& request) {
        if (request.target.starts_with("/hang")) return CannedResponse{.hang = true};
        return CannedResponse{.status = 503, .body = "busy"};
    });
    ScopedLogCapture logs;
    for (const std::string& host : {server.url("/down"), server.url("/hang"), test::closed_local_url()}) {
        SCOPED_TRACE(host);
        AnalyticsClientOptions options = options_for(host);
        // Only the hanging server waits out the timeout; the others answer at once, however
        // slow the machine is at making its first request.
        options.timeout_ms = host == server.url("/hang") ? 200 : 10000;
        options.debug = true;
        auto client = create_http_analytics_client(options);
        client->capture("machine-1", "session_start", OrderedJson::object());
        client->flush();  // returns although nothing could be delivered
        client->shutdown();
    }
    EXPECT_EQ(logs.count("Analytics batch of 1 events not sent: HTTP 503"), 1);
    // This shorter text also matches the 503 line, so three means one line for each of the three
    // hosts.
    EXPECT_EQ(logs.count("Analytics batch of 1 events not sent: "), 3);
    // Debug output is on for these clients, and even then the project key must not show up in a
    // log message.
    for (const CapturedLogRecord& record : logs.records()) EXPECT_EQ(record.message.find(PROJECT_KEY), std::string::npos);
}

TEST(AnalyticsClient, DroppedClientAbandonsARequestInFlight) {
    LocalHttpServer server([](const RecordedRequest&) { return CannedResponse{.hang = true}; });
    auto client = create_http_analytics_client(options_for(server.url()));
    client->capture("machine-1", "session_start", OrderedJson::object());
    // Without this wait the client could be dropped before its request was sent, and the test
    // would not cover a request in flight.
    ASSERT_TRUE(server.wait_for_requests(1));
    client.reset();  // must not wait for the server's ten-second silence
    SUCCEED();
}

TEST(AnalyticsClient, QueueHoldsAtMostItsLimit) {
    LocalHttpServer server([](const RecordedRequest&) { return CannedResponse{.body = "{}"}; });
    AnalyticsClientOptions options = options_for(server.url());
    options.max_queue_size = 5;
    // The batch limit lies far above the queue limit, so a full batch cannot trigger a send before
    // flush().
    options.max_batch_size = 100;
    options.flush_interval_ms = 60000;  // nothing leaves before the flush
    auto client = create_http_analytics_client(options);
    for (int i = 0; i < 8; ++i) client->capture("m", "e" + std::to_string(i), OrderedJson::object());
    client->flush();
    const auto messages = received_messages(server);
    ASSERT_EQ(messages.size(), 5u);
    // Of e0 to e7 the first five stay. A full queue turns away new events and does not push out
    // old ones.
    EXPECT_EQ(messages.back()["event"], "e4");
}

TEST(TelemetryOverHttp, SessionEventsReachTheServerAndNothingLeavesWhenSwitchedOff) {
    LocalHttpServer server([](const RecordedRequest&) { return CannedResponse{.body = "{}"}; });
    TelemetryOptions options;
    options.endpoints.analytics_host = server.url();
    options.endpoints.analytics_project_key = PROJECT_KEY;
    options.distinct_id = "machine-1";
    {
        auto config = std::make_shared<AppConfig>();
        config->telemetry_enabled = true;
        TelemetryService service(config, options);
        service.identify();
        service.track("session_start");
        service.track_session_end(7);
        // The service must be shut down before the messages are read, as this is what delivers the
        // queue.
        service.shutdown(10.0);  // 127.0.0.1 resolves: the flush runs
    }
    const auto messages = received_messages(server);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["type"], "identify");
    EXPECT_EQ(messages[1]["event"], "session_start");
    EXPECT_EQ(messages[2]["event"], "session_end");
    EXPECT_EQ(messages[2]["properties"]["images_processed"], 7);
    EXPECT_EQ(messages[2]["distinct_id"], "machine-1");

    // Three messages may have used between one and three requests, so the second half compares
    // with this count and not with a fixed number.
    const std::size_t requests_before = server.requests().size();
    {
        auto config = std::make_shared<AppConfig>();
        config->telemetry_enabled = false;
        TelemetryService service(config, options);
        service.identify();
        service.track("session_start");
        service.track_exception(std::make_exception_ptr(std::runtime_error("x")));
        // Handing over a config that is still switched off must not start any sending either.
        service.update_config(config);
        service.track_session_end(7);
        service.shutdown(10.0);
    }
    EXPECT_EQ(server.requests().size(), requests_before);
}

}  // namespace
}  // namespace framory
