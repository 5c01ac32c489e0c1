// What an update check found: the newest release on the update server and the release notes of
// every release newer than the running one. Made by the update check, shown by the update dialog.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace framory {

struct UpdateInfo {
    std::string version;       // the newest release's version, as the server wrote it
    std::string release_date;  // "YYYY-MM-DD", as the server wrote it
    std::string changelog;     // Markdown notes of every newer release, newest first
    std::optional<std::string> download_url;        // this platform's download address, if named
    std::map<std::string, std::string> raw_downloads;  // the newest release's "downloads" object

    bool operator==(const UpdateInfo&) const = default;
};

}  // namespace framory
