/*
 * Drives the telemetry service from start to shutdown against a fake analytics client, then checks
 * the anonymous machine id. A Harness supplies the options: a factory for recording clients, a
 * connectivity answer, a clock and a fixed id. Calls on the service reach a RecordingClient, which
 * writes them to a ClientRecord shared with the test. The record has a mutex because a flush may
 * still be running after shutdown has given up on it. Several tests also compare the process-wide
 * terminate handler, which a running service replaces.
 */
#include "services/telemetry_service.h"

#include "config.h"
#include "core/logging_config.h"
#include "services/analytics_client.h"
#include "services/machine_identity.h"
#include "version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QSysInfo>

#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace framory {
namespace {

struct ClientCall {
    std::string kind;  // "identify" or "capture"
    std::string distinct_id;
    std::string event;
    OrderedJson properties;
};

// What every client made by the recording factory did, shared with the test.
struct ClientRecord {
    // Guards the fields below. The clients and their factory lock it for their changes, as they
    // may run beside the test.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ClientCall> calls;
    int created = 0;
    int flushes = 0;
    int shutdowns = 0;
    // A default-constructed future is not valid, so flush does not block unless a test sets a
    // gate.
    std::shared_future<void> flush_gate;  // when valid, flush waits for it

    std::vector<std::string> events() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const ClientCall& call : calls) names.push_back(call.kind == "identify" ? "<identify>" : call.event);
        return names;
    }
};

class RecordingClient : public AnalyticsClient {
public:
    explicit RecordingClient(std::shared_ptr<ClientRecord> record) : record_(std::move(record)) {}
    void identify(const std::string& id, const OrderedJson& properties) override {
        std::lock_guard lock(record_->mutex);
        record_->calls.push_back({"identify", id, "", properties});
    }
    void capture(const std::string& id, const std::string& event, const OrderedJson& properties) override {
        std::lock_guard lock(record_->mutex);
        record_->calls.push_back({"capture", id, event, properties});
    }
    // Copies the gate under the lock, waits without it, then locks again to count. Waiting with
    // the mutex held would block events() and the other client calls until the gate opened. A
    // flush that is still stuck reads as 0.
    void flush() override {
        std::shared_future<void> gate;
        {
            std::lock_guard lock(record_->mutex);
            gate = record_->flush_gate;
        }
        if (gate.valid()) gate.wait();
        std::lock_guard lock(record_->mutex);
        ++record_->flushes;
        record_->changed.notify_all();
    }
    void shutdown() override {
        std::lock_guard lock(record_->mutex);
        ++record_->shutdowns;
        record_->changed.notify_all();
    }

private:
    // Shared ownership keeps the record alive for a client that an abandoned flush still holds
    // after the Harness is gone.
    std::shared_ptr<ClientRecord> record_;
};

std::shared_ptr<AppConfig> config_with_telemetry(bool enabled) {
    auto config = std::make_shared<AppConfig>();
    config->telemetry_enabled = enabled;
    return config;
}

// Outside world of a service under test. The probe and clock callbacks keep a pointer to this
// object, so it has to outlive the service; tests declare it first for that reason.
struct Harness {
    std::shared_ptr<ClientRecord> record = std::make_shared<ClientRecord>();
    int probes = 0;
    bool online = true;
    double now = 1000.0;

    TelemetryOptions options() {
        TelemetryOptions options;
        options.endpoints.analytics_host = "https://analytics.test";
        options.endpoints.analytics_project_key = "key";
        // Copies the shared_ptr instead of capturing this, so the factory does not depend on the
        // Harness. The created count shows whether a new client was asked for.
        options.create_client = [record = record](const std::string&, const std::string&) {
            std::lock_guard lock(record->mutex);
            ++record->created;
            return std::make_shared<RecordingClient>(record);
        };
        options.internet_probe = [this] {
            ++probes;
            return online;
        };
        options.clock = [this] { return now; };
        options.distinct_id = "machine-1";
        return options;
    }
};

ExceptionReport report_at(const std::string& type, int line) {
    ExceptionReport report;
    report.type = type;
    report.message = "went wrong";
    report.file = "export_manager.cpp";
    report.line = line;
    return report;
}

TEST(TelemetryService, DisabledAtStartMakesNoClientAndSendsNothing) {
    Harness h;
    const std::terminate_handler before = std::get_terminate();
    // Has to start before the service, because the message comes from its constructor.
    ScopedLogCapture logs;
    TelemetryService service(config_with_telemetry(false), h.options());
    EXPECT_EQ(logs.count("Telemetry disabled by user preference", LogLevel::INFO), 1);
    EXPECT_FALSE(service.is_started());
    EXPECT_EQ(std::get_terminate(), before);

    // With no client these calls have to return quietly. The probe count of 0 shows that shutdown
    // does not ask about connectivity when there is nothing to flush.
    service.identify();
    service.track("session_start");
    service.track_session_end(3);
    service.track_exception(report_at("Boom", 1));
    service.track_exception(std::make_exception_ptr(std::runtime_error("x")));
    service.shutdown();
    EXPECT_EQ(h.record->created, 0);
    EXPECT_TRUE(h.record->calls.empty());
    EXPECT_EQ(h.probes, 0);
}

// Plain events must equal the defaults exactly. The third event brings its own platform value, so
// a merge that wrote the defaults last would fail here.
TEST(TelemetryService, EventsCarryTheDefaultPropertiesUnderTheDistinctId) {
    Harness h;
    TelemetryService service(config_with_telemetry(true), h.options());
    ASSERT_TRUE(service.is_started());
    service.identify();
    service.track("session_start");
    service.track("export_completed", OrderedJson{{"format", "TIFF"}, {"image_count", 4}, {"platform", "mine"}});

    ASSERT_EQ(h.record->events(), (std::vector<std::string>{"<identify>", "session_start", "export_completed"}));
    const OrderedJson defaults = TelemetryService::default_properties();
    EXPECT_EQ(defaults["app_version"], get_version());
    EXPECT_EQ(defaults["platform_detail"], platform_identifier() + "_" + machine_architecture());
    EXPECT_EQ(h.record->calls[0].properties, defaults);
    EXPECT_EQ(h.record->calls[1].properties, defaults);
    for (const ClientCall& call : h.record->calls) EXPECT_EQ(call.distinct_id, "machine-1");

    const OrderedJson& exported = h.record->calls[2].properties;
    EXPECT_EQ(exported["app_version"], get_version());
    EXPECT_EQ(exported["platform"], "mine");  // the event's own property wins
    EXPECT_EQ(exported["format"], "TIFF");
    EXPECT_EQ(exported["image_count"], 4);
}

// The clock moves from 1000.0 to 1059.9 after the service has taken its start time. The span of
// 59.9 seconds is reported as 59, where rounding to nearest would give 60.
TEST(TelemetryService, SessionDurationIsTruncatedToWholeSeconds) {
    Harness h;
    TelemetryService service(config_with_telemetry(true), h.options());
    h.now += 59.9;
    service.track_session_end(12);
    ASSERT_EQ(h.record->events(), std::vector<std::string>{"session_end"});
    EXPECT_EQ(h.record->calls[0].properties["session_duration_sec"], 59);
    EXPECT_EQ(h.record->calls[0].properties["images_processed"], 12);
}

TEST(TelemetryService, ExceptionsAreRateLimitedPerSignatureAndPerRun) {
    Harness h;
    TelemetryService service(config_with_telemetry(true), h.options());
    ScopedLogCapture logs;
    for (int i = 0; i < 4; ++i) service.track_exception(report_at("ValueError", 10));
    ASSERT_EQ(h.record->calls.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.record->calls[i].properties["occurrence"], i + 1);
    EXPECT_EQ(logs.count("Exception telemetry rate-limited: ValueError:export_manager.cpp:10"), 1);

    // The suppressed fourth does not count towards the run's thirty.
    for (int line = 100; line < 130; ++line) service.track_exception(report_at("ValueError", line));
    EXPECT_EQ(h.record->calls.size(), 30u);
    EXPECT_EQ(logs.count("Exception telemetry rate-limited: ValueError:export_manager.cpp:127"), 1);

    // A second service has its own budget. Thirty-one different types keep the signature limit out
    // of play, so the missing event is due to the overall limit.
    Harness fresh;
    TelemetryService other(config_with_telemetry(true), fresh.options());
    for (int i = 0; i < 31; ++i) other.track_exception(report_at("Error" + std::to_string(i), 1));
    EXPECT_EQ(fresh.record->calls.size(), 30u);
}

TEST(TelemetryService, ExceptionEventDescribesTheExceptionWithPathsScrubbed) {
    Harness h;
    TelemetryService service(config_with_telemetry(true), h.options());
    service.track_exception();  // nothing is being handled
    EXPECT_TRUE(h.record->calls.empty());

    try {
        throw std::runtime_error("cannot open /home/anna/Pictures/a.jpg");
    } catch (...) {
        // Without an argument the exception is taken from the surrounding catch block, which is
        // why the same call above sent nothing.
        service.track_exception();
    }
    service.track_exception(std::make_exception_ptr(42));
    ExceptionReport bare;
    service.track_exception(bare);

    ASSERT_EQ(h.record->calls.size(), 3u);
    const OrderedJson& first = h.record->calls[0].properties;
    EXPECT_EQ(h.record->calls[0].event, "exception");
    EXPECT_EQ(first["exception_type"], "std::runtime_error");
    EXPECT_EQ(first["exception_message"], "cannot open /home/<user>/Pictures/a.jpg");
    // The traceback repeats the message after the type, so scrubbing one of the two properties
    // would still leave the user name in the event.
    EXPECT_EQ(first["traceback"], "std::runtime_error: cannot open /home/<user>/Pictures/a.jpg");
    EXPECT_EQ(first["occurrence"], 1);
    EXPECT_EQ(first["app_version"], get_version());
    EXPECT_EQ(h.record->calls[1].properties["exception_type"], "int");
    EXPECT_EQ(h.record->calls[2].properties["exception_type"], "Unknown");
    EXPECT_EQ(h.record->calls[2].properties["exception_message"], "");
}

// The folder name is replaced when a separator follows it, so a path that ends at the name stays
// as it is. White space stops the match under a bare /Users but is accepted after a drive letter.
// Separators keep their kind, and one text may hold several paths.
TEST(TelemetryService, ScrubsUserNamesOutOfHomeFolderPaths) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/anna/Pictures/a.jpg", "/Users/<user>/Pictures/a.jpg"},
        {"/Users/anna smith/a.jpg", "/Users/anna smith/a.jpg"},  // white space: not a user folder
        {"/home/bob/x and /home/eve/y", "/home/<user>/x and /home/<user>/y"},
        {"C:/Users/Anna Smith/a.jpg", "C:/Users/<user>/a.jpg"},
        {"C:\\Users\\Anna Smith\\Desktop\\a.jpg", "C:\\Users\\<user>\\Desktop\\a.jpg"},
        {"/Users/anna", "/Users/anna"},
        {"/users/anna/a.jpg", "/users/anna/a.jpg"},  // case-sensitive
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(scrub_paths(text), expected) << text;
}

// Takes the switch through on, off, off, on, on. Going off must send the last event while a client
// still exists, and give the terminate handler back. Going on builds a second client, which
// identifies before it reports telemetry_enabled. Repeating a value sends nothing.
TEST(TelemetryService, SwitchingOffSendsOneLastEventAndSwitchingOnStartsAFreshClient) {
    Harness h;
    const std::terminate_handler before = std::get_terminate();
    auto config = config_with_telemetry(true);
    TelemetryService service(config, h.options());
    EXPECT_NE(std::get_terminate(), before);

    ScopedLogCapture logs;
    service.update_config(config_with_telemetry(false));
    EXPECT_EQ(h.record->events(), std::vector<std::string>{"telemetry_disabled"});
    EXPECT_EQ(h.record->flushes, 1);
    EXPECT_EQ(h.record->shutdowns, 1);
    EXPECT_EQ(logs.count("Telemetry disabled by user", LogLevel::INFO), 1);
    EXPECT_FALSE(service.is_started());
    EXPECT_EQ(std::get_terminate(), before);

    service.track("session_start");
    service.identify();
    service.track_exception(report_at("Boom", 1));
    service.update_config(config_with_telemetry(false));
    EXPECT_EQ(h.record->calls.size(), 1u);

    service.update_config(config_with_telemetry(true));
    EXPECT_EQ(h.record->created, 2);
    EXPECT_EQ(h.record->events(), (std::vector<std::string>{"telemetry_disabled", "<identify>", "telemetry_enabled"}));
    EXPECT_EQ(logs.count("Telemetry enabled by user", LogLevel::INFO), 1);
    EXPECT_TRUE(service.is_started());
    EXPECT_NE(std::get_terminate(), before);

    // Saving Preferences without touching the switch sends nothing.
    service.update_config(config_with_telemetry(true));
    EXPECT_EQ(h.record->calls.size(), 3u);
    EXPECT_EQ(h.record->created, 2);
    service.shutdown();
    EXPECT_EQ(std::get_terminate(), before);
}

TEST(TelemetryService, ShutdownSkipsTheFlushOfflineAndGivesUpAfterItsTimeout) {
    {
        Harness h;
        h.online = false;
        const std::terminate_handler before = std::get_terminate();
        TelemetryService service(config_with_telemetry(true), h.options());
        service.track("session_end");
        ScopedLogCapture logs;
        service.shutdown();
        EXPECT_EQ(h.probes, 1);
        EXPECT_EQ(h.record->flushes, 0);
        EXPECT_EQ(logs.count("No internet, skipping telemetry flush"), 1);
        EXPECT_EQ(std::get_terminate(), before);
    }
    {
        Harness h;
        std::promise<void> gate;
        h.record->flush_gate = gate.get_future().share();
        TelemetryService service(config_with_telemetry(true), h.options());
        ScopedLogCapture logs;
        // The gate is closed, so flush cannot finish within the 0.05 seconds allowed. Shutdown
        // must return by itself and log the timeout.
        service.shutdown(0.05);
        EXPECT_EQ(logs.count("Telemetry shutdown timed out, proceeding with exit"), 1);
        EXPECT_EQ(h.record->flushes, 0);
        // The abandoned flush still owns its client and finishes on its own.
        gate.set_value();
        std::unique_lock lock(h.record->mutex);
        // The predicate is tested before sleeping, so a notification sent before this point is not
        // missed. Ten seconds is an upper bound, not a delay.
        EXPECT_TRUE(h.record->changed.wait_for(lock, std::chrono::seconds(10), [&] { return h.record->shutdowns == 1; }));
    }
    {
        Harness h;
        TelemetryService service(config_with_telemetry(true), h.options());
        ScopedLogCapture logs;
        service.shutdown();
        EXPECT_EQ(h.record->flushes, 1);
        EXPECT_EQ(h.record->shutdowns, 1);
        EXPECT_EQ(logs.count("Telemetry shutdown complete"), 1);
    }
}

// An exception from the factory must not escape the constructor: its text goes into one warning
// and the service stays off. Later calls, shutdown included, then do nothing.
TEST(TelemetryService, ClientThatCannotBeMadeLeavesAnalyticsOff) {
    const std::terminate_handler before = std::get_terminate();
    Harness h;
    TelemetryOptions options = h.options();
    options.create_client = [](const std::string&, const std::string&) -> std::shared_ptr<AnalyticsClient> {
        throw std::runtime_error("boom");
    };
    ScopedLogCapture logs;
    TelemetryService failing(config_with_telemetry(true), options);
    EXPECT_EQ(logs.count("Failed to initialize telemetry: boom", LogLevel::WARNING), 1);
    EXPECT_FALSE(failing.is_started());
    EXPECT_EQ(std::get_terminate(), before);
    failing.track("session_start");
    failing.shutdown();
    EXPECT_EQ(h.probes, 0);

    // The built-in client refuses to start without a project key.
    TelemetryOptions no_key = h.options();
    // A null factory selects the built-in client, so the cleared key reaches that client's own
    // refusal.
    no_key.create_client = nullptr;
    no_key.endpoints.analytics_project_key.clear();
    TelemetryService keyless(config_with_telemetry(true), no_key);
    EXPECT_FALSE(keyless.is_started());
    EXPECT_EQ(logs.count("Failed to initialize telemetry: no analytics project key is configured"), 1);
}

// If each service restored the handler it had found, destroying a would remove the hook while b
// still ran, and destroying b would then put the hook back for good. The hook therefore has to
// stay until the last service goes.
TEST(TelemetryService, ExceptionHooksOfSeveralServicesUnwindInAnyOrder) {
    const std::terminate_handler before = std::get_terminate();
    Harness a_h, b_h;
    auto a = std::make_unique<TelemetryService>(config_with_telemetry(true), a_h.options());
    const std::terminate_handler hooked = std::get_terminate();
    EXPECT_NE(hooked, before);
    auto b = std::make_unique<TelemetryService>(config_with_telemetry(true), b_h.options());
    a.reset();  // the older service goes first
    EXPECT_EQ(std::get_terminate(), hooked);
    b.reset();
    EXPECT_EQ(std::get_terminate(), before);
}

}  // namespace
}  // namespace framory

namespace framory {
namespace {

// The id has the 8-4-4-4-12 shape of a UUID: 32 lower-case hex digits, with dashes at indexes 8,
// 13, 18 and 23.
TEST(MachineIdentity, AnonymousIdIsAStableDigestNotTheSystemsId) {
    const std::optional<std::string> id = anonymous_machine_id();
    if (!id) GTEST_SKIP() << "this system offers no machine id";
    EXPECT_EQ(anonymous_machine_id(), id);
    ASSERT_EQ(id->size(), 36u);
    for (std::size_t i = 0; i < id->size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ((*id)[i], '-');
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>((*id)[i])) && !std::isupper((*id)[i])) << *id;
        }
    }
    // Searching for the first eight characters catches a partial copy of the system's id as well
    // as a complete one.
    const std::string system_id = QSysInfo::machineUniqueId().toStdString();
    EXPECT_EQ(id->find(system_id.substr(0, 8)), std::string::npos);

    const std::string detail = platform_detail();
    EXPECT_EQ(detail, platform_identifier() + "_" + machine_architecture());
    for (const char c : detail) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << detail;
}

}  // namespace
}  // namespace framory
