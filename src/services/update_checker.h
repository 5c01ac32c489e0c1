// The update check: asks the update server for its release list, decides whether a release
// newer than the running version exists, and gathers the notes of every release not installed
// yet. UpdateWorker runs one check on its own thread and reports by signal.
//
// Request: GET <update server>/studio-files/changelog.php?uuid=..&version=..&platform=..
// (User-Agent "FramoryStudio/<version>", 10 s). Answer: status 200 and a JSON list of release
// objects, newest first: {"version", "release_date", "changelog", "downloads": {key: url}}.
// Versions compare by PEP 440. Malformed, oversized or failed answers end as a failure with a
// short description and an ERROR log line, never as an exception.
#pragma once

#include "core/constants.h"
#include "core/update_info.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace framory {

// The release list is a few kilobytes; anything much larger is not an answer of ours.
inline constexpr std::int64_t MAX_RELEASE_LIST_BYTES = 2 * 1024 * 1024;

// What one release-list request is made of; fixed when a check is made.
struct UpdateRequestSettings {
    std::string url;                        // the release list's address (may hold a query)
    std::string version;                    // the running version; empty: left out of the query
    std::optional<std::string> machine_id;  // sent as "uuid"; none: left out
    std::string platform_detail;            // sent as "platform", e.g. "darwin_arm64"
    std::optional<std::string> download_key;  // which "downloads" entry is ours; none: no address
    int timeout_ms = TimingConstants::NETWORK_TIMEOUT;
    std::int64_t max_response_bytes = MAX_RELEASE_LIST_BYTES;
    std::function<bool()> cancelled;  // polled while waiting for the server

    // The configured update server, get_version(), this machine's id, platform and download key.
    static UpdateRequestSettings for_this_machine();
};

// A fetch: a newer release, nothing newer (neither field set), or a failure.
struct ReleaseFetchResult {
    std::optional<UpdateInfo> info;
    std::optional<std::string> error;
};

// A check: an update (info set; is_new when it is not acknowledged yet), no update (nothing
// set), or a failure (error set).
struct UpdateCheckResult {
    std::optional<UpdateInfo> info;
    bool is_new = false;
    std::optional<std::string> error;
};

// The request address: url, then "?" (or "&" when url already has a query) and the
// form-encoded keys uuid, version, platform in this order, each left out when it has no value.
std::string build_release_list_url(const UpdateRequestSettings& settings);

// Reads a release-list body against the running version (see the header comment).
ReleaseFetchResult parse_release_list(std::string_view body, std::string_view running_version,
                                      const std::optional<std::string>& download_key);

// Sends the request and reads the answer.
ReleaseFetchResult fetch_latest_release_info(const UpdateRequestSettings& settings);

// Fetches (with settings.version replaced by current_version) and compares. An acknowledged
// version (the one the user chose to skip) at or above the newest release makes is_new false.
// An unreadable running, newest or acknowledged version is a failure.
UpdateCheckResult check_for_updates(const std::string& current_version,
                                    const std::optional<std::string>& acknowledged_version,
                                    UpdateRequestSettings settings = UpdateRequestSettings::for_this_machine());

// Runs check_for_updates once on its own thread and emits exactly one of its three signals.
// requestInterruption() abandons the request (the check then reports an error).
class UpdateWorker : public QThread {
    Q_OBJECT

public:
    UpdateWorker(QString current_version, std::optional<QString> acknowledged_version, QObject* parent = nullptr);
    UpdateWorker(QString current_version, std::optional<QString> acknowledged_version,
                 UpdateRequestSettings settings, QObject* parent = nullptr);

signals:
    // A newer release exists; is_new is false when the user already acknowledged this version.
    void update_available(const framory::UpdateInfo& info, bool is_new);
    void no_update_found();
    // "Failed to check for updates: <description>"
    void error_occurred(const QString& message);

protected:
    void run() override;

private:
    std::string current_version_;
    std::optional<std::string> acknowledged_version_;
    UpdateRequestSettings settings_;
};

}  // namespace framory

Q_DECLARE_METATYPE(framory::UpdateInfo)
