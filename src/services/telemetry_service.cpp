/*
 * Sends usage events and exception reports to an analytics client while the user's configuration
 * allows it. The constructor or update_config starts the client; track then merges default
 * properties into each event, and exceptions go through a rate limit before they reach track.
 * Public calls share their state under mutex_, and several of them call one another while holding
 * it, so the same thread must be able to lock it again. Started services also form a chain behind
 * the process's terminate handler, guarded by g_hook_mutex. Slow network work runs in run_bounded,
 * which limits how long the caller waits.
 */
#include "services/telemetry_service.h"

#include "config.h"
#include "core/logging_config.h"
#include "services/analytics_client.h"
#include "services/machine_identity.h"
#include "version.h"

#include <nlohmann/json.hpp>

#include <QHostInfo>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cxxabi.h>
#include <stdexcept>
#include <thread>
#include <typeinfo>

namespace framory {

namespace {

Logger& log() {
    static Logger& logger = get_logger("services.telemetry");
    return logger;
}

// The demangler allocates its result with malloc, hence std::free as the deleter. A name it cannot
// read is returned as it came, and null gives an empty text.
std::string demangle(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return (status == 0 && readable) ? std::string(readable.get()) : std::string(name);
}

double system_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Threads of run_bounded that outlived their wait and are still running.
std::atomic<int> g_threads_left_running{0};

// Runs work on a thread of its own and waits for it at most timeout_s seconds. The thread owns
// everything the work captured; when the wait ends first it is left to finish on its own and
// counts in g_threads_left_running until it does.
bool run_bounded(std::function<void()> work, double timeout_s) {
    struct Done {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool detached = false;
    };
    auto done = std::make_shared<Done>();
    std::thread thread([work = std::move(work), done] {
        try {
            // An exception leaving a thread would end the process, so it is dropped here; work
            // that threw still counts as finished.
            work();
        } catch (...) {
        }
        std::lock_guard lock(done->mutex);
        done->done = true;
        // The waiting side sets detached and raises the counter under this same mutex. A thread is
        // therefore either seen as done and joined, or counted first and taken off here, and the
        // counter cannot drop below zero.
        if (done->detached) g_threads_left_running.fetch_sub(1);
        done->finished.notify_all();
    });
    std::unique_lock lock(done->mutex);
    const bool finished = done->finished.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeout_s)),
                                                  [&] { return done->done; });
    if (!finished) {
        done->detached = true;
        g_threads_left_running.fetch_add(1);
    }
    lock.unlock();
    if (finished) {
        thread.join();
    } else {
        thread.detach();
    }
    return finished;
}

// The service whose hook is the process's terminate handler now, and the guard of the chain.
std::mutex g_hook_mutex;
// Head of a chain linked through previous_hook_owner_, with the latest hooked service first.
// start_client and shutdown lock mutex_ before g_hook_mutex, so code holding g_hook_mutex must not
// wait for mutex_.
TelemetryService* g_hook_owner = nullptr;

}  // namespace

// Rethrows the exception to learn its dynamic type. A std::runtime_error with the text "disk full"
// gives the traceback "std::runtime_error: disk full"; a thrown int has no message and gives just
// "int". No call stack is gathered, and file and line are not set.
ExceptionReport ExceptionReport::from(const std::exception_ptr& error) {
    ExceptionReport report;
    if (!error) return report;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        report.type = demangle(typeid(e).name());
        report.message = e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        report.type = type != nullptr ? demangle(type->name()) : std::string();
    }
    report.traceback = (report.type.empty() ? std::string("Unknown") : report.type) +
                       (report.message.empty() ? std::string() : ": " + report.message);
    return report;
}

// Replaces the user's folder name and keeps the rest of the path, so "/home/me/pics/a.jpg" still
// shows "pics/a.jpg". The separator after the name is part of each match and is put back by the
// replacement.
std::string scrub_paths(std::string_view text) {
    if (text.empty()) return {};
    static const QRegularExpression MAC_HOME(QStringLiteral(R"(/Users/[^/\s]+/)"));
    static const QRegularExpression UNIX_HOME(QStringLiteral(R"(/home/[^/\s]+/)"));
    static const QRegularExpression WINDOWS_HOME(QStringLiteral(R"(C:\\Users\\[^\\]+\\)"));
    static const QRegularExpression WINDOWS_HOME_SLASH(QStringLiteral(R"(C:/Users/[^/]+/)"));
    QString scrubbed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    scrubbed.replace(MAC_HOME, QStringLiteral("/Users/<user>/"));
    scrubbed.replace(UNIX_HOME, QStringLiteral("/home/<user>/"));
    scrubbed.replace(WINDOWS_HOME, QStringLiteral("C:\\Users\\<user>\\"));
    scrubbed.replace(WINDOWS_HOME_SLASH, QStringLiteral("C:/Users/<user>/"));
    return scrubbed.toStdString();
}

// Counts just the threads whose wait ran out, not those a caller is still waiting for.
int analytics_threads_running() { return g_threads_left_running.load(); }

// An address without a scheme, such as "example.com", has no host for QUrl and gives false. The
// lookup may outlast the wait, so its thread holds its own copy of the host and shares ownership
// of the result.
bool probe_host_resolves(const std::string& url, int timeout_ms) {
    const QString host = QUrl(QString::fromStdString(url)).host();
    if (host.isEmpty()) return false;
    auto resolved = std::make_shared<std::atomic<bool>>(false);
    const bool finished = run_bounded(
        [host, resolved] {
            const QHostInfo info = QHostInfo::fromName(host);
            resolved->store(info.error() == QHostInfo::NoError && !info.addresses().isEmpty());
        },
        timeout_ms / 1000.0);
    return finished && resolved->load();
}

TelemetryService::TelemetryService(std::shared_ptr<AppConfig> config, TelemetryOptions options)
    : config_(std::move(config)), options_(std::move(options)) {
    session_start_ = options_.clock ? options_.clock() : system_seconds();
    if (enabled()) {
        start_client();
    } else {
        log().info("Telemetry disabled by user preference");
    }
}

TelemetryService::~TelemetryService() {
    // Unlinks the hook so that the terminate handler cannot reach a destroyed service. Nothing is
    // flushed here; that takes a call to shutdown beforehand.
    std::lock_guard lock(mutex_);
    remove_exception_hook();
}

bool TelemetryService::enabled() const {
    return config_ && config_->telemetry_enabled;
}

bool TelemetryService::is_started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

OrderedJson TelemetryService::default_properties() {
    OrderedJson properties = OrderedJson::object();
    properties["app_version"] = get_version();
    properties["platform"] = platform_identifier();
    properties["platform_detail"] = platform_detail();
    return properties;
}

// A std::exception at any step leaves the service without a client and not started, and later
// calls then return early. Callers learn of it through started_, as nothing is returned.
void TelemetryService::start_client() {
    std::lock_guard lock(mutex_);
    try {
        const ServiceEndpoints& endpoints = options_.endpoints;
        std::shared_ptr<AnalyticsClient> client;
        if (options_.create_client) {
            client = options_.create_client(endpoints.analytics_project_key, endpoints.analytics_host);
        } else {
            AnalyticsClientOptions client_options;
            client_options.project_key = endpoints.analytics_project_key;
            client_options.host = endpoints.analytics_host;
            client_options.debug = false;
            client = create_http_analytics_client(client_options);
        }
        // A factory that returns null is turned into an exception, so it ends in the same cleanup
        // as one that throws.
        if (!client) throw std::runtime_error("no analytics client is available");
        client_ = std::move(client);
        if (options_.distinct_id) {
            distinct_id_ = *options_.distinct_id;
        } else {
            distinct_id_ = anonymous_machine_id().value_or("unknown");
        }
        started_ = true;
        install_exception_hook();
        log().info("Telemetry service initialized");
    } catch (const std::exception& e) {
        client_.reset();
        started_ = false;
        log().warning("Failed to initialize telemetry: {}", e.what());
    }
}

void TelemetryService::identify() {
    std::lock_guard lock(mutex_);
    if (!started_ || !enabled() || !client_) return;
    try {
        client_->identify(distinct_id_, default_properties());
    } catch (const std::exception& e) {
        log().debug("Telemetry identify failed: {}", e.what());
    }
}

void TelemetryService::track(std::string_view event_name) {
    track(event_name, OrderedJson::object());
}

void TelemetryService::track(std::string_view event_name, const OrderedJson& properties) {
    std::lock_guard lock(mutex_);
    if (!started_ || !enabled() || !client_) return;
    try {
        OrderedJson merged = default_properties();
        if (properties.is_object()) {
            // The caller's values are written last, so a property with the same key as a default
            // one replaces it.
            for (const auto& [key, value] : properties.items()) merged[key] = value;
        }
        client_->capture(distinct_id_, std::string(event_name), merged);
        log().debug("Telemetry event: {}", event_name);
    } catch (const std::exception& e) {
        log().debug("Telemetry track failed: {}", e.what());
    }
}

void TelemetryService::track_session_end(std::int64_t images_processed) {
    std::lock_guard lock(mutex_);
    if (!started_ || !enabled()) return;
    const double now = options_.clock ? options_.clock() : system_seconds();
    OrderedJson properties = OrderedJson::object();
    // Fractions are cut off: a start at 100.0 and an end at 165.9 are sent as 65.
    properties["session_duration_sec"] = static_cast<std::int64_t>(std::trunc(now - session_start_));
    properties["images_processed"] = images_processed;
    track("session_end", properties);
}

void TelemetryService::track_exception() {
    // Finds something only while an exception is being handled, as in a catch block; elsewhere the
    // pointer is null and nothing is sent.
    const std::exception_ptr current = std::current_exception();
    if (current) track_exception(current);
}

void TelemetryService::track_exception(const std::exception_ptr& error) {
    if (!error) return;
    {
        // Saves the rethrow when nothing would be sent. The lock is released before the report is
        // built, so the overload called next checks the state again.
        std::lock_guard lock(mutex_);
        if (!started_ || !enabled()) return;
    }
    track_exception(ExceptionReport::from(error));
}

void TelemetryService::track_exception(const ExceptionReport& report) {
    std::lock_guard lock(mutex_);
    if (!started_ || !enabled()) return;
    try {
        const std::string type = report.type.empty() ? std::string("Unknown") : report.type;
        std::string signature = type;
        // With a file and line the signature reads like "std::runtime_error:a.cpp:42", so two
        // places count separately. Without them the type alone is the signature and all its
        // exceptions share one count.
        if (report.file && report.line) signature += ":" + *report.file + ":" + std::to_string(*report.line);

        // Rises for held-back reports too, so a signature past its limit stays blocked, while
        // exceptions_sent_ grows only for those that pass. With a limit of 3, say, occurrences 1
        // to 3 may go out and the fourth is dropped.
        const int count = ++exception_counts_[signature];
        if (count > MAX_EXCEPTIONS_PER_SIGNATURE || exceptions_sent_ >= MAX_EXCEPTIONS_PER_SESSION) {
            log().debug("Exception telemetry rate-limited: {}", signature);
            return;
        }
        ++exceptions_sent_;
        OrderedJson properties = OrderedJson::object();
        properties["exception_type"] = type;
        properties["exception_message"] = scrub_paths(report.message);
        properties["traceback"] = scrub_paths(report.traceback);
        properties["occurrence"] = count;
        track("exception", properties);
    } catch (const std::exception& e) {
        log().debug("Failed to track exception: {}", e.what());
    }
}

// Checks started_ and client_ but not enabled(), because update_config calls it after the new
// settings have already turned telemetry off. mutex_ stays locked throughout, so calls from other
// threads wait until the probe and the flush are over or timed out.
void TelemetryService::shutdown(double timeout_s) {
    std::lock_guard lock(mutex_);
    if (!started_ || !client_) return;
    try {
        remove_exception_hook();
        const bool online = options_.internet_probe ? options_.internet_probe()
                                                    : probe_host_resolves(options_.endpoints.analytics_host, 500);
        if (!online) {
            log().debug("No internet, skipping telemetry flush");
            return;
        }
        const bool finished = run_bounded(
            [client = client_] {
                // Two separate blocks, so that the client is still shut down when the flush
                // throws. The thread holds its own reference to the client, which therefore
                // outlives a reset of client_.
                try {
                    client->flush();
                } catch (...) {
                }
                try {
                    client->shutdown();
                } catch (...) {
                }
            },
            timeout_s);
        if (finished) {
            log().debug("Telemetry shutdown complete");
        } else {
            log().debug("Telemetry shutdown timed out, proceeding with exit");
        }
    } catch (const std::exception& e) {
        log().debug("Telemetry shutdown error: {}", e.what());
    }
}

void TelemetryService::update_config(std::shared_ptr<AppConfig> config) {
    std::lock_guard lock(mutex_);
    const bool was_enabled = enabled();
    const bool now_enabled = config && config->telemetry_enabled;
    if (was_enabled && !now_enabled && started_) {
        // The last event goes out under the old settings, which still allow it.
        track("telemetry_disabled");
        // After this swap enabled() is false and track would send nothing. started_ may be cleared
        // only after shutdown, which returns early without it.
        config_ = std::move(config);
        shutdown();
        started_ = false;
        client_.reset();
        log().info("Telemetry disabled by user");
    } else if (!was_enabled && now_enabled) {
        // identify and track ask enabled(), so the new settings must be in place first.
        config_ = std::move(config);
        if (!started_) start_client();
        // Asked again because start_client may have failed.
        if (started_) {
            identify();
            track("telemetry_enabled");
            log().info("Telemetry enabled by user");
        }
    } else {
        config_ = std::move(config);
    }
}

void TelemetryService::install_exception_hook() {
    std::lock_guard lock(g_hook_mutex);
    if (hook_installed_) return;
    previous_hook_owner_ = g_hook_owner;
    // The handler found here may be terminate_hook itself, when another service hooked in earlier.
    previous_handler_ = std::set_terminate(&TelemetryService::terminate_hook);
    g_hook_owner = this;
    hook_installed_ = true;
}

void TelemetryService::remove_exception_hook() {
    std::lock_guard lock(g_hook_mutex);
    if (!hook_installed_) return;
    hook_installed_ = false;
    if (g_hook_owner == this) {
        // Puts back terminate_hook if an earlier service is still linked, otherwise the handler
        // from before the chain.
        std::set_terminate(previous_handler_);
        g_hook_owner = previous_hook_owner_;
        return;
    }
    // A later service hooked in after this one: unlink this one from the chain.
    for (TelemetryService* owner = g_hook_owner; owner != nullptr; owner = owner->previous_hook_owner_) {
        if (owner->previous_hook_owner_ == this) {
            owner->previous_hook_owner_ = previous_hook_owner_;
            // The later service inherits this one's handler as well. If the first of two services
            // leaves, the second then holds the process's original handler, and terminate_hook can
            // still find it.
            owner->previous_handler_ = previous_handler_;
            break;
        }
    }
}

void TelemetryService::flush_for_crash() {
    std::shared_ptr<AnalyticsClient> client;
    {
        std::lock_guard lock(mutex_);
        client = client_;
    }
    // The lock is held only while the pointer is copied, so the wait of up to one second does not
    // block other callers.
    if (client) run_bounded([client] { client->flush(); }, 1.0);
}

void TelemetryService::terminate_hook() {
    TelemetryService* owner = nullptr;
    std::terminate_handler previous = nullptr;
    {
        // Released before the report is sent, because track_exception locks mutex_ and the other
        // methods take the two locks in the opposite order.
        std::lock_guard lock(g_hook_mutex);
        owner = g_hook_owner;
        // The first handler below the chain of services is the one to hand over to.
        for (TelemetryService* o = owner; o != nullptr; o = o->previous_hook_owner_) {
            // With two services hooked, the second one's handler is terminate_hook and is passed
            // over, and the first one's is the original. Calling terminate_hook from here would
            // make it run itself again.
            previous = o->previous_handler_;
            if (previous != &TelemetryService::terminate_hook) break;
            previous = nullptr;
        }
    }
    if (owner != nullptr) {
        try {
            if (const std::exception_ptr error = std::current_exception()) {
                owner->track_exception(error);
                // What was just queued would die with the process: give it one second to leave.
                owner->flush_for_crash();
            }
        } catch (...) {
        }
    }
    // A terminate handler must not return, so abort follows in case there is no earlier handler or
    // it comes back.
    if (previous != nullptr) previous();
    std::abort();
}

}  // namespace framory
