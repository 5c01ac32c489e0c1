/*
 * Sends analytics events over HTTP in batches from one background thread, so that capture and
 * identify only queue a message and return. Caller and thread meet in Shared, whose mutex guards
 * the queue and whose condition variable signals changes both ways. A message passes from enqueue
 * through the queue into a batch taken by sender_loop, which send_batch posts outside the lock. A
 * batch that fails is logged and not queued again. Shutdown drains the queue before ending the
 * thread; destruction without it abandons what is left.
 */
#include "services/analytics_client.h"

#include "core/logging_config.h"
#include "services/http_request.h"
#include "version.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace framory {

namespace {

Logger& log() {
    static Logger& logger = get_logger("services.analytics_client");
    return logger;
}

std::string utc_now_iso() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// What the caller and the sending thread share; the sending thread keeps it alive on its own,
// so a client given up on at exit leaves nothing dangling behind.
struct Shared {
    AnalyticsClientOptions options;
    std::string batch_url;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<OrderedJson> queue;
    // Size of the batch taken from the queue but not finished; without it flush would see an empty
    // queue and return while a request is still running.
    std::size_t in_flight = 0;
    bool flush_requested = false;
    bool stopping = false;  // send what is queued, then end
    bool closed = false;    // accept nothing more
    bool sender_done = false;
    // Atomic because a running request polls it without holding the mutex.
    std::atomic<bool> abandon{false};  // drop everything and end now
};

void send_batch(Shared& shared, std::vector<OrderedJson> batch) {
    OrderedJson body = OrderedJson::object();
    body["api_key"] = shared.options.project_key;
    body["sent_at"] = utc_now_iso();
    body["batch"] = OrderedJson::array();
    for (OrderedJson& message : batch) body["batch"].push_back(std::move(message));

    HttpRequest request;
    request.method = "POST";
    request.url = shared.batch_url;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "FramoryStudio/" + get_version()}};
    request.body = body.dump();
    request.timeout_ms = shared.options.timeout_ms;
    request.max_response_bytes = 64 * 1024;
    request.cancelled = [&shared] { return shared.abandon.load(); };
    const HttpResponse response = send_http_request(request);
    if (!response.ok) {
        log().debug("Analytics batch of {} events not sent: {}", batch.size(), response.error);
    } else if (response.status < 200 || response.status > 299) {
        log().debug("Analytics batch of {} events not sent: HTTP {}", batch.size(), response.status);
    } else if (shared.options.debug) {
        log().debug("Analytics batch of {} events sent", batch.size());
    }
}

// Holds the mutex except while waiting or sending. With 45 messages queued, a batch size of 20 and
// a flush requested, it sends 20, 20 and 5 without pausing, because flush_requested is cleared
// only once the queue is empty.
void sender_loop(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.abandon || s.stopping || !s.queue.empty(); });
        if (s.abandon) break;
        if (s.queue.empty()) break;  // stopping with nothing left
        // Give a first event a moment to gather others, unless someone is waiting for it.
        s.changed.wait_for(lock, std::chrono::milliseconds(s.options.flush_interval_ms), [&] {
            return s.abandon || s.stopping || s.flush_requested ||
                   s.queue.size() >= static_cast<std::size_t>(s.options.max_batch_size);
        });
        if (s.abandon) break;
        std::vector<OrderedJson> batch;
        // At least one message is taken whatever the option says: with a batch size of 0 the batch
        // would stay empty, the queue would not shrink and the loop would spin.
        while (!s.queue.empty() && batch.size() < static_cast<std::size_t>(std::max(1, s.options.max_batch_size))) {
            batch.push_back(std::move(s.queue.front()));
            s.queue.pop_front();
        }
        s.in_flight = batch.size();
        lock.unlock();
        // An exception leaving a thread function ends the program; caught here it costs only this
        // batch, and in_flight is still reset so that flush can return.
        try {
            send_batch(s, std::move(batch));
        } catch (const std::exception& e) {
            log().debug("Analytics batch not sent: {}", e.what());
        }
        lock.lock();
        s.in_flight = 0;
        if (s.queue.empty()) s.flush_requested = false;
        s.changed.notify_all();
    }
    // After an abandon this discards the unsent messages; sender_done then releases a waiting
    // flush or destructor.
    s.queue.clear();
    s.sender_done = true;
    s.changed.notify_all();
}

class HttpAnalyticsClient : public AnalyticsClient {
public:
    // The thread starts in the initializer list, so shared_ must stay declared before sender_: the
    // lambda copies it, and that copy lets the thread outlive the client.
    explicit HttpAnalyticsClient(std::shared_ptr<Shared> shared)
        : shared_(std::move(shared)), sender_([s = shared_] { sender_loop(s); }) {}

    ~HttpAnalyticsClient() override {
        std::lock_guard thread_lock(thread_mutex_);
        if (!sender_.joinable()) return;
        Shared& s = *shared_;
        std::unique_lock lock(s.mutex);
        s.closed = true;
        s.abandon = true;
        s.changed.notify_all();
        // A request in flight notices the abandon within its polling interval.
        const bool done = s.changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return s.sender_done; });
        lock.unlock();
        if (done && sender_.get_id() != std::this_thread::get_id()) {
            sender_.join();
        } else {
            sender_.detach();
        }
    }

    void identify(const std::string& distinct_id, const OrderedJson& properties) override {
        OrderedJson message = OrderedJson::object();
        message["type"] = "identify";
        message["distinct_id"] = distinct_id;
        message["person_properties"] = properties.is_object() ? properties : OrderedJson::object();
        enqueue(std::move(message), "identify");
    }

    void capture(const std::string& distinct_id, const std::string& event, const OrderedJson& properties) override {
        OrderedJson message = OrderedJson::object();
        message["type"] = "capture";
        message["event"] = event;
        message["distinct_id"] = distinct_id;
        message["properties"] = properties.is_object() ? properties : OrderedJson::object();
        enqueue(std::move(message), event);
    }

    void flush() override {
        Shared& s = *shared_;
        std::unique_lock lock(s.mutex);
        if (s.sender_done) return;
        s.flush_requested = true;
        s.changed.notify_all();
        // Returns once the queue is empty and no batch is in flight, whether or not the requests
        // succeeded; an ended sender also releases it, since nothing would empty the queue any
        // more.
        s.changed.wait(lock, [&] { return s.sender_done || (s.queue.empty() && s.in_flight == 0); });
    }

    void shutdown() override {
        flush();
        // Taken before the shared mutex, as in the destructor. It serializes the join, so a second
        // shutdown finds the thread no longer joinable.
        std::lock_guard thread_lock(thread_mutex_);
        Shared& s = *shared_;
        {
            std::lock_guard lock(s.mutex);
            s.closed = true;
            // Messages queued since the flush above still go out, because stopping ends the loop
            // only when the queue is empty.
            s.stopping = true;
            s.changed.notify_all();
        }
        if (sender_.joinable() && sender_.get_id() != std::this_thread::get_id()) sender_.join();
    }

private:
    void enqueue(OrderedJson message, const std::string& what) {
        // Stamped at the time of the call, whereas the batch's sent_at is set only when sending.
        message["timestamp"] = utc_now_iso();
        message["message_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        Shared& s = *shared_;
        std::lock_guard lock(s.mutex);
        if (s.closed) return;
        if (s.queue.size() >= static_cast<std::size_t>(s.options.max_queue_size)) {
            log().debug("Analytics queue full, dropping '{}'", what);
            return;
        }
        s.queue.push_back(std::move(message));
        s.changed.notify_all();
    }

    std::shared_ptr<Shared> shared_;
    std::mutex thread_mutex_;
    std::thread sender_;
};

}  // namespace

std::shared_ptr<AnalyticsClient> create_http_analytics_client(const AnalyticsClientOptions& options) {
    if (options.project_key.empty()) throw std::invalid_argument("no analytics project key is configured; analytics are off");
    const QUrl host(QString::fromStdString(options.host), QUrl::StrictMode);
    if (!host.isValid() || (host.scheme() != "http" && host.scheme() != "https") || host.host().isEmpty()) {
        throw std::invalid_argument("the analytics host is not an http(s) address: " + options.host);
    }
    auto shared = std::make_shared<Shared>();
    shared->options = options;
    // Trailing slashes are dropped so that the URL gets exactly one before "batch"; a path in the
    // host is kept.
    std::string base = options.host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    shared->batch_url = base + "/batch/";
    return std::make_shared<HttpAnalyticsClient>(std::move(shared));
}

}  // namespace framory
