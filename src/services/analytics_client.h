// A small client of the analytics service: events are queued and sent in batches by the
// client's own sending thread, so capturing never waits for the network. flush() sends what is
// queued; shutdown() sends it and stops the thread. Safe to call from any thread.
//
// Wire format: POST <host>/batch/ with a JSON body
//   {"api_key": <project key>, "sent_at": <UTC ISO time>, "batch": [message, ...]}
// where a message is
//   {"type": "capture", "event": <name>, "distinct_id": <id>, "properties": {...},
//    "timestamp": <UTC ISO time>, "message_id": <UUID>}
// or {"type": "identify", "distinct_id": <id>, "person_properties": {...}, ...}.
// A batch that cannot be delivered is dropped with a DEBUG line; the project key is never logged.
#pragma once

#include "core/json_io.h"

#include <memory>
#include <string>

namespace framory {

class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void identify(const std::string& distinct_id, const OrderedJson& properties) = 0;
    virtual void capture(const std::string& distinct_id, const std::string& event, const OrderedJson& properties) = 0;
    // Blocks until everything queued so far was sent (or given up on).
    virtual void flush() = 0;
    // flush(), then stops the sending thread; later captures are ignored.
    virtual void shutdown() = 0;
};

struct AnalyticsClientOptions {
    std::string project_key;
    std::string host;  // "https://analytics.example.com"; the batch goes to <host>/batch/
    bool debug = false;  // log every batch sent (never the key)
    int flush_interval_ms = 500;  // how long a first event waits for others to join its batch
    int max_batch_size = 100;
    int max_queue_size = 1000;  // further events are dropped while the queue is full
    int timeout_ms = 10000;     // per batch request
};

// The HTTP client. Throws std::invalid_argument when the key is empty or the host is not an
// http(s) address.
std::shared_ptr<AnalyticsClient> create_http_analytics_client(const AnalyticsClientOptions& options);

}  // namespace framory
