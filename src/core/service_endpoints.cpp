/*
 * Gathers the service addresses and the analytics key, taking each from its environment variable
 * or else from the built-in value. The environment is read again on each service_endpoints() call
 * and the result is a plain copy, so a caller holding an older copy does not see later changes.
 */
#include "core/service_endpoints.h"

#include <cstdlib>

#ifndef FRAMORY_ANALYTICS_PROJECT_KEY_DEFAULT
#define FRAMORY_ANALYTICS_PROJECT_KEY_DEFAULT ""
#endif

namespace framory {

namespace {

std::string from_environment(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (value != nullptr && *value != '\0') return value;
    return std::string(fallback);
}

}  // namespace

std::string ServiceEndpoints::changelog_url() const {
    // Trailing slashes are cut from a copy because the path starts with one; otherwise a server
    // value ending in "/" would give "//" at the joint.
    std::string base = update_server;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + std::string(UPDATE_CHANGELOG_PATH);
}

ServiceEndpoints service_endpoints() {
    ServiceEndpoints endpoints;
    endpoints.update_server = from_environment("FRAMORY_UPDATE_SERVER", DEFAULT_UPDATE_SERVER);
    endpoints.download_page = from_environment("FRAMORY_DOWNLOAD_PAGE", DEFAULT_DOWNLOAD_PAGE);
    endpoints.analytics_host = from_environment("FRAMORY_ANALYTICS_HOST", DEFAULT_ANALYTICS_HOST);
    endpoints.analytics_project_key =
        from_environment("FRAMORY_ANALYTICS_PROJECT_KEY", FRAMORY_ANALYTICS_PROJECT_KEY_DEFAULT);
    return endpoints;
}

}  // namespace framory
