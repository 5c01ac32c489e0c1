// Addresses and keys of the outside services the program talks to: the update server, the
// product's download page and the analytics service. Each has a built-in value that an
// environment variable replaces when it is set and not empty:
//   FRAMORY_UPDATE_SERVER          scheme and host of the update server
//   FRAMORY_DOWNLOAD_PAGE          the product's download web page
//   FRAMORY_ANALYTICS_HOST         the analytics ingestion endpoint
//   FRAMORY_ANALYTICS_PROJECT_KEY  the analytics project's write key
// The project key is not part of the source: a release build passes it as the compile
// definition FRAMORY_ANALYTICS_PROJECT_KEY_DEFAULT; without one analytics stay off. The key is
// never written to the log.
#pragma once

#include <string>
#include <string_view>

namespace framory {

inline constexpr std::string_view DEFAULT_UPDATE_SERVER = "https://www.framorystudio.com";
inline constexpr std::string_view DEFAULT_DOWNLOAD_PAGE = "https://www.framorystudio.com/download";
inline constexpr std::string_view DEFAULT_ANALYTICS_HOST = "https://analytics.framorystudio.com";
// The product's web site, linked from the About box (a fixed value of the build).
inline constexpr std::string_view PRODUCT_WEBSITE = "https://www.framorystudio.com";
// Where bug reports and diagnostic reports are mailed (a fixed value of the build).
inline constexpr std::string_view SUPPORT_EMAIL = "support@framorystudio.com";
// Path of the release list on the update server.
inline constexpr std::string_view UPDATE_CHANGELOG_PATH = "/studio-files/changelog.php";

struct ServiceEndpoints {
    std::string update_server;
    std::string download_page;
    std::string analytics_host;
    std::string analytics_project_key;

    // The release list's address: update_server + UPDATE_CHANGELOG_PATH.
    std::string changelog_url() const;
};

// The values in force now (built-in values with the environment's replacements).
ServiceEndpoints service_endpoints();

}  // namespace framory
