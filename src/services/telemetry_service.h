// Anonymous usage analytics: run start and end, completed exports, camera connections, the
// user switching analytics on or off, and exceptions that escape unhandled. Nothing is sent
// while the setting telemetry_enabled of AppConfig is off: the service then makes no client at
// all. Every operation swallows its own failures and nothing here shows a message.
//
// Events carry the default properties app_version, platform and platform_detail; the event's
// own properties are added on top. The user id is the anonymous machine id ("unknown" when
// there is none). Used on the user-interface thread; the exception hook may run anywhere.
#pragma once

#include "core/json_io.h"
#include "core/service_endpoints.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace framory {

struct AppConfig;
class AnalyticsClient;

// One exception as reported: its type, its text, the formatted stack trace (may be empty) and
// where it was raised (the innermost frame), when known.
struct ExceptionReport {
    std::string type;  // empty: unknown
    std::string message;
    std::string traceback;
    std::optional<std::string> file;
    std::optional<int> line;

    // Type and text of a thrown exception (a C++ exception carries no stack trace).
    static ExceptionReport from(const std::exception_ptr& error);
};

// Replaces the user's name in the home-folder paths of a text ("/Users/anna/" ->
// "/Users/<user>/", likewise "/home/...", "C:\Users\...\", "C:/Users/.../").
std::string scrub_paths(std::string_view text);

// Whether the name of the host of a URL resolves (port 443) within timeout_ms. The look-up
// runs on a thread of its own that is left behind when it takes longer.
bool probe_host_resolves(const std::string& url, int timeout_ms = 500);

// How many threads of this service (host look-ups, final flushes) outlived their time limit and
// are still running. They use Qt's networking: the process must not run its static destructors
// under them, so the entry point ends the process at once while any is left.
int analytics_threads_running();

struct TelemetryOptions {
    ServiceEndpoints endpoints = service_endpoints();  // analytics host and project key
    // Makes the client (project key, host); may throw. Empty: the HTTP client, asynchronous,
    // debug output off.
    std::function<std::shared_ptr<AnalyticsClient>(const std::string& key, const std::string& host)> create_client;
    // Whether the analytics host can be reached; empty: probe_host_resolves(host, 500).
    std::function<bool()> internet_probe;
    // Wall-clock time in seconds; empty: the system clock.
    std::function<double()> clock;
    // The user id; empty: anonymous_machine_id(), else "unknown".
    std::optional<std::string> distinct_id;
};

class TelemetryService {
public:
    static constexpr int MAX_EXCEPTIONS_PER_SIGNATURE = 3;
    static constexpr int MAX_EXCEPTIONS_PER_SESSION = 30;

    explicit TelemetryService(std::shared_ptr<AppConfig> config, TelemetryOptions options = {});
    // Puts the exception hook back if shutdown() did not; sends nothing.
    ~TelemetryService();
    TelemetryService(const TelemetryService&) = delete;
    TelemetryService& operator=(const TelemetryService&) = delete;

    void identify();
    void track(std::string_view event_name);
    // properties: a JSON object; its keys win over the default properties.
    void track(std::string_view event_name, const OrderedJson& properties);
    // "session_end" with session_duration_sec (whole seconds since construction) and
    // images_processed.
    void track_session_end(std::int64_t images_processed = 0);
    // Reports the exception being handled now, if any.
    void track_exception();
    void track_exception(const std::exception_ptr& error);
    void track_exception(const ExceptionReport& report);
    // Removes the exception hook and sends what is queued, waiting at most timeout_s seconds
    // (not at all when the analytics host cannot be resolved).
    void shutdown(double timeout_s = 1.0);
    // Takes the settings saved in Preferences and acts on a change of telemetry_enabled.
    void update_config(std::shared_ptr<AppConfig> config);

    bool is_started() const;
    const std::string& distinct_id() const { return distinct_id_; }
    // app_version, platform, platform_detail.
    static OrderedJson default_properties();

private:
    bool enabled() const;
    void start_client();
    void install_exception_hook();
    void remove_exception_hook();
    void flush_for_crash();
    static void terminate_hook();

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<AppConfig> config_;
    TelemetryOptions options_;
    std::shared_ptr<AnalyticsClient> client_;
    std::string distinct_id_;
    double session_start_ = 0.0;
    bool started_ = false;
    std::map<std::string, int> exception_counts_;
    int exceptions_sent_ = 0;
    bool hook_installed_ = false;
    std::terminate_handler previous_handler_ = nullptr;
    TelemetryService* previous_hook_owner_ = nullptr;
};

}  // namespace framory
