// One HTTP request sent and waited for on the calling thread, for code that runs on a worker
// thread (the update check, the analytics sender). The thread needs no event loop of its own;
// an application object must exist. Every wait is bounded: a total time-out, a cap on the size
// of the answer, and an optional cancellation test polled while waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace framory {

inline constexpr std::int64_t DEFAULT_MAX_RESPONSE_BYTES = 4 * 1024 * 1024;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent with POST
    int timeout_ms = 10000;  // the whole exchange, connection included
    std::int64_t max_response_bytes = DEFAULT_MAX_RESPONSE_BYTES;
    // Polled every 50 ms while waiting; true abandons the request.
    std::function<bool()> cancelled;
};

struct HttpResponse {
    // True when the server answered with a status line and the whole body arrived (whatever the
    // status); false for no connection, a time-out, a too-large answer, a cancellation or a
    // broken transfer, with the reason in error.
    bool ok = false;
    int status = 0;
    std::string body;
    std::string error;
};

HttpResponse send_http_request(const HttpRequest& request);

}  // namespace framory
