/*
 * Asks a server for the list of releases and works out whether one is newer than the running
 * program, and what changed since. Settings become a query address, the answer is parsed into the
 * first entry's details plus the notes of newer entries, and a second comparison decides whether
 * to tell the user. Results have three states throughout: an error, an update, or neither, which
 * means nothing newer. UpdateWorker runs this blocking chain on its own thread and turns the three
 * states into signals.
 */
#include "services/update_checker.h"

#include "core/json_io.h"
#include "core/logging_config.h"
#include "core/service_endpoints.h"
#include "services/http_request.h"
#include "services/machine_identity.h"
#include "services/pep440.h"
#include "version.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <vector>

namespace framory {

namespace {

Logger& log() {
    // Looked up once, on first use; C++ makes this initialisation safe when several threads arrive
    // together.
    static Logger& logger = get_logger("services.update_checker");
    return logger;
}

// Python's str.strip(): white space off both ends.
std::string strip(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    // Empty or all-blank text must leave here, as the subtraction below needs a first and a last
    // character.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// application/x-www-form-urlencoded: letters, digits and "_.-~" kept, space as "+".
std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // A plain char may be signed, and a byte above 127 would then give a negative index into
        // HEX. The two UTF-8 bytes of "é" come out as "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

// A member that is a non-empty text, else empty (absent, null and other types alike).
std::string text_member(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// An entry's text for a log line, cut short: the list may come from anywhere.
std::string entry_text(const OrderedJson& entry) {
    constexpr std::size_t MAX_CHARS = 300;
    // With ensure_ascii the text is pure ASCII, so the cut after 300 bytes cannot split a UTF-8
    // character.
    std::string text = dump_json(entry, JsonWriteStyle{.indent = -1, .ensure_ascii = true});
    if (text.size() > MAX_CHARS) text = text.substr(0, MAX_CHARS) + "...";
    return text;
}

// Sets only the error and leaves info empty, which is how callers tell a failure from "nothing
// newer".
ReleaseFetchResult failure(std::string description) {
    ReleaseFetchResult result;
    result.error = std::move(description);
    return result;
}

}  // namespace

UpdateRequestSettings UpdateRequestSettings::for_this_machine() {
    UpdateRequestSettings settings;
    settings.url = service_endpoints().changelog_url();
    settings.version = get_version();
    settings.machine_id = anonymous_machine_id();
    settings.platform_detail = framory::platform_detail();
    settings.download_key = download_platform_key(platform_identifier(), machine_architecture());
    return settings;
}

std::string build_release_list_url(const UpdateRequestSettings& settings) {
    // The views point into settings and the string literals, so no text is copied before encoding;
    // settings must stay unchanged until the loop ends.
    std::vector<std::pair<std::string_view, std::string_view>> params;
    if (settings.machine_id && !settings.machine_id->empty()) params.emplace_back("uuid", *settings.machine_id);
    if (!settings.version.empty()) params.emplace_back("version", settings.version);
    // Added even when empty, unlike the two parameters above.
    params.emplace_back("platform", settings.platform_detail);

    std::string url = settings.url;
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    // An address already ending in "?" or "&" needs no separator before the first parameter; '\0'
    // marks that case and later ones get "&". With version "1.2" and platform "X 11", a base
    // ending in "list" continues as "list?version=1.2&platform=X+11".
    if (!url.empty() && (url.back() == '?' || url.back() == '&')) separator = '\0';
    for (const auto& [key, value] : params) {
        if (separator != '\0') url += separator;
        url += form_encode(key) + "=" + form_encode(value);
        separator = '&';
    }
    return url;
}

// Builds the update from the list without any network access. The first entry supplies version,
// date and downloads, while the notes come from every complete entry not known to be old.
ReleaseFetchResult parse_release_list(std::string_view body, std::string_view running_version,
                                      const std::optional<std::string>& download_key) {
    std::string parse_error;  // also refuses far deeper nesting than a release list has
    const std::optional<OrderedJson> data = parse_json(body, &parse_error);
    if (!data) {
        log().error("Error parsing changelog JSON: {}", parse_error);
        return failure(parse_error);
    }
    if (!data->is_array() || data->empty()) {
        log().error("Changelog data is empty or not a list.");
        return failure("Changelog data is empty or not a list.");
    }

    try {
        // The list is not sorted here: the server's order decides which release counts as the
        // latest.
        const OrderedJson& latest = data->front();
        if (!latest.is_object()) throw std::runtime_error("the latest release entry is not an object");
        const std::string latest_version = text_member(latest, "version");
        const std::string latest_date = text_member(latest, "release_date");
        if (latest_version.empty() || latest_date.empty()) {
            log().error("Incomplete core data (version/date) in the latest release entry.");
            return failure("Incomplete core data (version/date) in the latest release entry.");
        }
        std::map<std::string, std::string> downloads;
        // A missing or null "downloads" simply means no addresses, but another non-object type
        // fails the whole list. Inside it, a value that is not text costs only its own key.
        if (const auto it = latest.find("downloads"); it != latest.end() && !it->is_null()) {
            if (!it->is_object()) throw std::runtime_error("'downloads' of the latest release entry is not an object");
            for (const auto& [key, value] : it->items()) {
                if (value.is_string()) {
                    downloads[key] = value.get<std::string>();
                } else {
                    log().warning("Ignoring download address of '{}': not a text", key);
                }
            }
        }

        // An unreadable running version (a local build, say) makes every release newer.
        const std::optional<Pep440Version> running = Pep440Version::try_parse(running_version);
        std::vector<std::string> blocks;
        // Starts at 0 so that the latest release's own notes are included.
        for (std::size_t i = 0; i < data->size(); ++i) {
            const OrderedJson& entry = (*data)[i];
            // An entry of the wrong type rejects the whole list, whereas one that only lacks a
            // text is logged and skipped.
            if (!entry.is_object()) throw std::runtime_error("release entry " + std::to_string(i) + " is not an object");
            const std::string version = text_member(entry, "version");
            const std::string date = text_member(entry, "release_date");
            const std::string notes = text_member(entry, "changelog");
            if (version.empty() || date.empty() || notes.empty()) {
                log().warning("Skipping incomplete changelog entry: {}", entry_text(entry));
                continue;
            }
            if (running) {
                const std::optional<Pep440Version> parsed = Pep440Version::try_parse(version);
                // With 1.2.0 running, entries 1.3.0, 1.2.0 and 1.1.0 leave only 1.3.0. An entry
                // whose version cannot be read is kept, as it cannot be shown to be old.
                if (parsed && *parsed <= *running) continue;
            }
            blocks.push_back("## Version " + version + " (" + date + ")\n" + strip(notes) + "\n");
        }
        if (blocks.empty()) {
            log().debug("No changelog entries newer than the installed version.");
            // Neither error nor info: the program is up to date.
            return {};
        }

        std::string changelog;
        // Each block already ends in a line break, so one more between blocks makes a blank line.
        // The outer strip then removes the last break.
        for (std::size_t i = 0; i < blocks.size(); ++i) changelog += (i ? "\n" : "") + blocks[i];

        UpdateInfo info;
        info.version = latest_version;
        info.release_date = latest_date;
        info.changelog = strip(changelog);
        // Without a key, or without an address under it, download_url keeps its default. The
        // look-up must precede the move of the map below.
        if (download_key) {
            if (const auto it = downloads.find(*download_key); it != downloads.end()) info.download_url = it->second;
        }
        info.raw_downloads = std::move(downloads);
        ReleaseFetchResult result;
        result.info = std::move(info);
        return result;
    } catch (const std::exception& e) {
        log().error("An unexpected error occurred in fetch_latest_release_info: {}", e.what());
        return failure(e.what());
    }
}

ReleaseFetchResult fetch_latest_release_info(const UpdateRequestSettings& settings) {
    HttpRequest request;
    request.url = build_release_list_url(settings);
    request.headers.emplace_back("User-Agent",
                                 "FramoryStudio/" + (settings.version.empty() ? std::string("unknown") : settings.version));
    request.headers.emplace_back("Accept", "application/json");
    request.timeout_ms = settings.timeout_ms;
    request.max_response_bytes = settings.max_response_bytes;
    // Lets the caller abandon a request that is under way.
    request.cancelled = settings.cancelled;
    log().debug("Fetching changelog with params: {}", request.url);

    const HttpResponse response = send_http_request(request);
    if (!response.ok) {
        log().error("Error fetching changelog: {}", response.error);
        return failure(response.error);
    }
    // A completed exchange can still carry an error page, so the body is parsed only for status
    // 200; other success codes are refused too.
    if (response.status != 200) {
        log().error("Error fetching changelog: HTTP {}", response.status);
        return failure("HTTP " + std::to_string(response.status));
    }
    return parse_release_list(response.body, settings.version, settings.download_key);
}

UpdateCheckResult check_for_updates(const std::string& current_version,
                                    const std::optional<std::string>& acknowledged_version,
                                    UpdateRequestSettings settings) {
    UpdateCheckResult result;
    // Overrides the version in the caller's settings, so the query, the User-Agent and the
    // filtering of notes agree with the comparison below.
    settings.version = current_version;
    ReleaseFetchResult fetched = fetch_latest_release_info(settings);
    if (fetched.error) {
        result.error = std::move(fetched.error);
        return result;
    }
    // No newer notes were found; the result goes back empty, without an error.
    if (!fetched.info) return result;

    try {
        // parse throws where try_parse above does not, so an unreadable running, latest or
        // acknowledged version ends as an error in the catch below.
        const Pep440Version current = Pep440Version::parse(current_version);
        const Pep440Version latest = Pep440Version::parse(fetched.info->version);
        bool acknowledged = false;
        if (acknowledged_version && !acknowledged_version->empty()) {
            // Acknowledging a version also covers older ones: after 1.4, a latest of 1.3 is not
            // new.
            acknowledged = Pep440Version::parse(*acknowledged_version) >= latest;
        }
        // Needed although newer notes exist, since they may come from a later entry while the
        // first one is not newer than the running version.
        if (!(latest > current)) return result;
        // An acknowledged update is still returned with its details; only is_new turns false, so
        // the receiver can choose to stay quiet.
        result.is_new = !acknowledged;
        result.info = std::move(fetched.info);
        return result;
    } catch (const InvalidVersion& e) {
        log().error("Error parsing version strings: {}", e.what());
        result.error = e.what();
        return result;
    }
}

UpdateWorker::UpdateWorker(QString current_version, std::optional<QString> acknowledged_version, QObject* parent)
    : UpdateWorker(std::move(current_version), std::move(acknowledged_version),
                   UpdateRequestSettings::for_this_machine(), parent) {}

UpdateWorker::UpdateWorker(QString current_version, std::optional<QString> acknowledged_version,
                           UpdateRequestSettings settings, QObject* parent)
    : QThread(parent), current_version_(current_version.toStdString()), settings_(std::move(settings)) {
    // Passing an UpdateInfo through a queued signal between threads relies on Qt's meta-type
    // system knowing the type.
    qRegisterMetaType<framory::UpdateInfo>();
    if (acknowledged_version) acknowledged_version_ = acknowledged_version->toStdString();
}

// Runs on the worker thread with the texts copied at construction, and maps each outcome to one
// signal.
void UpdateWorker::run() {
    static const QString PREFIX = QStringLiteral("Failed to check for updates: ");
    try {
        // Works on a copy so that settings_ keeps the caller's own cancel test, which the new one
        // wraps. Either a thread interruption request or that test then stops the request.
        UpdateRequestSettings settings = settings_;
        settings.cancelled = [this, outer = settings_.cancelled] {
            return isInterruptionRequested() || (outer && outer());
        };
        const UpdateCheckResult result = check_for_updates(current_version_, acknowledged_version_, settings);
        if (result.error) {
            emit error_occurred(PREFIX + QString::fromStdString(*result.error));
        } else if (result.info) {
            emit update_available(*result.info, result.is_new);
        } else {
            emit no_update_found();
        }
    } catch (const std::exception& e) {
        // Exceptions are caught here because one leaving run() would end the whole program.
        emit error_occurred(PREFIX + QString::fromStdString(e.what()));
    } catch (...) {
        emit error_occurred(PREFIX + QStringLiteral("unknown error"));
    }
}

}  // namespace framory
