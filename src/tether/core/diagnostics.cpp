/*
 * Records backend events and capability checks and turns them into a zip report with identifiers
 * and paths replaced. observe converts each event to JSON, stores it as it came and updates the
 * checks. summary and sanitized_trace build their documents from that store and clean them only on
 * the way out, through one ReportSanitizer whose salt gives an identifier the same token in both.
 * The sanitizer gathers identifiers over the whole document before it rewrites anything.
 * export_report ties this together: it settles the path, builds both documents, sorts their keys
 * and writes the archive.
 */
#include "tether/core/diagnostics.h"

#include "core/json_io.h"
#include "core/zip_archive.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QSysInfo>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>

namespace framory::tether {

namespace {

using Json = nlohmann::ordered_json;

// Keys are compared exactly, including case. A value under one of these is replaced whole by a
// token, while one under PATH_KEYS keeps its last component.
constexpr std::array<std::string_view, 4> IDENTIFIER_KEYS{"serial", "camera_id", "device_id", "serial_number"};
constexpr std::array<std::string_view, 4> PATH_KEYS{"path", "directory", "saved_path", "destination"};
// Shorter identifiers ("1", a port number) and placeholders of one repeated character
// ("000000") are not looked for inside texts: they would replace unrelated words and numbers
// (the digits of a timestamp), and they identify nothing.
constexpr std::size_t MIN_QUOTED_IDENTIFIER = 6;

// The length test must come first, because front() needs a non-empty text. "000000" has no
// character differing from its first and is refused; "100000" passes.
bool quotable_identifier(const std::string& text) {
    return text.size() >= MIN_QUOTED_IDENTIFIER && text.find_first_not_of(text.front()) != std::string::npos;
}

// The parameter type fixes both key lists at four entries, so a list that grows needs this
// signature changed with it.
bool is_one_of(std::string_view key, const std::array<std::string_view, 4>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string platform_name() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#else
    return QSysInfo::kernelType().toStdString();
#endif
}

// Qt reports the kernel in lower case, so apart from the Windows name only the first letter
// changes: "linux" becomes "Linux".
std::string system_name() {
    const QString kernel = QSysInfo::kernelType();
    if (kernel == "winnt") return "Windows";
    if (kernel == "darwin") return "Darwin";
    if (kernel.isEmpty()) return "";
    return (kernel.left(1).toUpper() + kernel.mid(1)).toStdString();
}

// ---- Map form of engine values --------------------------------------------------------------

Json map_form(const std::string& value) { return value; }
// These overloads win only on an exact type. A field of another type, an unsigned number for
// instance, is not converted to one of them but goes to the record template, which then needs a
// for_each_field for it.
Json map_form(bool value) { return value; }
Json map_form(int value) { return value; }
Json map_form(std::int64_t value) { return value; }
Json map_form(Transport value) { return std::string(to_text(value)); }
Json map_form(CameraState value) { return std::string(to_text(value)); }
Json map_form(CheckStatus value) { return std::string(to_text(value)); }
Json map_form(const std::filesystem::path& value) { return value.string(); }
// A missing date stays in its record as null, so the key is present either way.
Json map_form(const std::optional<DateTime>& value) { return value ? Json(iso_local(*value)) : Json(nullptr); }

// Declared ahead of the vector form, whose elements may themselves be records.
template <typename Record>
Json map_form(const Record& record);

template <typename T>
Json map_form(const std::vector<T>& values) {
    Json out = Json::array();
    for (const T& value : values) out.push_back(map_form(value));
    return out;
}

template <typename Record>
Json map_form(const Record& record) {
    Json out = Json::object();
    // Recurses through the overload that fits each field, so nested records and lists become
    // nested objects and arrays. The ordered JSON type keeps the keys in the order in which the
    // fields are visited.
    for_each_field(record, [&out](std::string_view name, const auto& value) { out[std::string(name)] = map_form(value); });
    return out;
}

// A copy with every object's keys in sorted order, at any depth.
Json sorted_keys(const Json& value) {
    if (value.is_object()) {
        // The map sorts the keys and holds only pointers into value, which outlives it. Inserting
        // in map order is enough, since the ordered JSON object remembers insertion order.
        std::map<std::string, const Json*> sorted;
        for (auto it = value.begin(); it != value.end(); ++it) sorted.emplace(it.key(), &it.value());
        Json out = Json::object();
        for (const auto& [key, item] : sorted) out[key] = sorted_keys(*item);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(sorted_keys(item));
        return out;
    }
    return value;
}

bool is_raw_protocol_key(const std::string& key) {
    // The size test keeps the subtraction from wrapping around on keys shorter than the suffix.
    return (key.size() >= 4 && key.compare(key.size() - 4, 4, "_hex") == 0) || key == "raw_payload" ||
           key == "payload_bytes";
}

Json omit_raw_protocol(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The key survives with a marker as its value, so a reader of the trace can tell that
            // a payload was left out. Whatever was nested below such a key goes with it.
            out[it.key()] = is_raw_protocol_key(it.key()) ? Json(std::string(RAW_PROTOCOL_OMITTED))
                                                          : omit_raw_protocol(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(omit_raw_protocol(item));
        return out;
    }
    return value;
}

// Decides which values are left alone under identifier and path keys: null, empty text, false,
// zero and empty containers. The scalar types need tests of their own because the library's
// empty() answers false for every string, number and boolean.
bool is_empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number_integer()) return value.get<std::int64_t>() == 0;
    if (value.is_number_float()) return value.get<double>() == 0.0;
    return value.empty();
}

// Strings are taken without the quotes dump() would add, so a serial given as the number 1234567
// and one given as the text "1234567" yield the same token.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::string last_component(const std::string& path) {
    // Accepts both separators on every platform: "C:\shots\a.jpg" gives "a.jpg" and "/card/DCIM/"
    // gives "DCIM". The length guard stops at a lone "/", which then yields an empty text.
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const std::size_t cut = trimmed.find_last_of("/\\");
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// Every identifier that stands under an identifier key anywhere in the value.
void collect_identifiers(const Json& value, std::string_view key, std::vector<std::string>& out) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) collect_identifiers(it.value(), it.key(), out);
    } else if (value.is_array()) {
        // Elements of an array have no key of their own and inherit the array's, so each entry of
        // a list under "serial" counts as an identifier.
        for (const Json& item : value) collect_identifiers(item, key, out);
    } else if (!is_empty_value(value) && is_one_of(key, IDENTIFIER_KEYS)) {
        std::string text = text_of(value);
        if (quotable_identifier(text)) out.push_back(std::move(text));
    }
}

// The fields count years from 1900 and months from 0. A zero fraction is left out, while 250
// microseconds are padded to ".000250". The offset is appended as given; iso_local passes none, so
// its text carries no zone.
std::string format_iso(const std::tm& fields, int microsecond, std::string_view offset) {
    std::string text = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", fields.tm_year + 1900,
                                   fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    if (microsecond != 0) text += fmt::format(".{:06d}", microsecond);
    text += offset;
    return text;
}

}  // namespace

std::string_view to_text(CheckStatus status) {
    switch (status) {
        case CheckStatus::PASS: return "pass";
        case CheckStatus::FAIL: return "fail";
        case CheckStatus::NOT_ADVERTISED: return "not_advertised";
        case CheckStatus::NOT_TESTED: return "not_tested";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "not_tested";
}

std::string iso_local(DateTime moment) { return format_iso(to_local_tm(moment), microsecond_of(moment), ""); }

std::string iso_utc_now() {
    // The clock is read once, so the second and its fraction belong to the same moment.
    const DateTime now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    return format_iso(fields, microsecond_of(now), "+00:00");
}

// ---- ReportSanitizer ------------------------------------------------------------------------

ReportSanitizer::ReportSanitizer(std::string salt) : salt_(std::move(salt)) {
    // Without a given salt each sanitizer draws 32 random bytes, and the tokens of two such
    // sanitizers cannot be matched with each other. A fixed salt makes tokens repeatable.
    if (salt_.empty()) {
        salt_.resize(32);
        QRandomGenerator* random = QRandomGenerator::system();
        for (char& byte : salt_) byte = static_cast<char>(random->bounded(256));
    }
    const QString home = QDir::homePath();
    // A home of "/" would turn every path into "<home>..."; such a home names nobody.
    if (home.size() > 1) home_ = QDir::cleanPath(home).toStdString();
}

// Hashes the salt followed by the text. The same text under the same salt gives the same token, so
// a camera can still be followed through a report.
std::string ReportSanitizer::identifier(std::string_view text) const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray(salt_.data(), static_cast<qsizetype>(salt_.size())));
    // Invalid UTF-8 is replaced on the way through QString, as an encoder with replacement would.
    hash.addData(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8());
    // Keeps 16 of the 64 hex digits, that is 8 bytes of the digest; with the prefix each token is
    // 21 characters long.
    return "anon-" + hash.result().toHex().left(16).toStdString();
}

std::string ReportSanitizer::sanitize_text(const std::string& text, const std::vector<std::string>& quoted) const {
    std::string replaced = text;
    for (const std::string& id : quoted) {
        const std::string anonymous = identifier(id);
        // The search resumes behind the inserted token, so an identifier that happens to occur
        // inside its own token is not replaced again and the loop ends.
        for (std::size_t at = replaced.find(id); at != std::string::npos; at = replaced.find(id, at + anonymous.size())) {
            replaced.replace(at, id.size(), anonymous);
        }
    }
    QString out = QString::fromStdString(replaced);
    // An empty home_ has to be skipped, as an empty search text would match at every position.
    if (!home_.empty()) out.replace(QString::fromStdString(home_), QStringLiteral("<home>"));
    static const QRegularExpression windows_profile(QStringLiteral(R"([A-Za-z]:\\Users\\[^\\/]+)"),
                                                    QRegularExpression::CaseInsensitiveOption);
    out.replace(windows_profile, QStringLiteral("<home>"));
    return out.toStdString();
}

Json ReportSanitizer::sanitize(const Json& value, std::string_view key) const {
    // Collecting runs over the whole value before any rewriting, because a text may mention an
    // identifier whose own key comes later in the document.
    std::vector<std::string> quoted;
    collect_identifiers(value, key, quoted);
    // Longest first, so that an identifier holding another is replaced whole.
    std::sort(quoted.begin(), quoted.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    // unique removes only neighbours. The comparison above breaks ties in length alphabetically,
    // which brings duplicates together.
    quoted.erase(std::unique(quoted.begin(), quoted.end()), quoted.end());
    return sanitize_value(value, key, quoted);
}

Json ReportSanitizer::sanitize_value(const Json& value, std::string_view key,
                                     const std::vector<std::string>& quoted) const {
    if (value.is_object()) {
        Json out = Json::object();
        // Each member is judged by its own key, while array elements below keep the key of their
        // array, the same rule by which the identifiers were collected.
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sanitize_value(it.value(), it.key(), quoted);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(sanitize_value(item, key, quoted));
        return out;
    }
    // No minimum length applies here: a camera_id of "1" becomes a token under its key, although
    // it is not searched for in texts. Numbers come out as strings.
    if (!is_empty_value(value) && is_one_of(key, IDENTIFIER_KEYS)) return identifier(text_of(value));
    // "/home/u/shots/a.jpg" becomes "<redacted>/a.jpg". Other strings go through the text
    // replacement below, and remaining numbers, booleans and nulls pass unchanged.
    if (!is_empty_value(value) && is_one_of(key, PATH_KEYS)) return "<redacted>/" + last_component(text_of(value));
    if (value.is_string()) return sanitize_text(value.get<std::string>(), quoted);
    return value;
}

// ---- DiagnosticSession ----------------------------------------------------------------------

struct DiagnosticSession::Data {
    // In order of arrival and not yet sanitized.
    std::vector<Json> events;
    std::vector<std::pair<std::string, Json>> cameras;  // by id, in order of first attachment
};

// Create the session once the backend is running, since it opens with a passed backend_start
// check. A null sanitizer is replaced by a new one, so the report methods can use the pointer
// without testing it.
DiagnosticSession::DiagnosticSession(std::string backend_name, std::shared_ptr<const ReportSanitizer> sanitizer)
    : backend_name_(std::move(backend_name)),
      sanitizer_(sanitizer ? std::move(sanitizer) : std::make_shared<const ReportSanitizer>()),
      data_(std::make_unique<Data>()) {
    set_check("backend_start", CheckStatus::PASS, "Backend started");
}

// Defined here because destroying the unique_ptr needs the complete Data type.
DiagnosticSession::~DiagnosticSession() = default;

std::size_t DiagnosticSession::event_count() const { return data_->events.size(); }

void DiagnosticSession::set_check(std::string capability, CheckStatus status, std::string detail,
                                  std::string camera_id, std::string native_code) {
    DiagnosticCheck check{std::move(capability), status, std::move(detail), std::move(camera_id),
                          std::move(native_code)};
    // Camera and capability together identify a check. A later result overwrites the earlier one
    // in its old position, so a download that passes and then fails is reported as failed.
    const auto found = std::find_if(checks_.begin(), checks_.end(), [&check](const DiagnosticCheck& c) {
        return c.camera_id == check.camera_id && c.capability == check.capability;
    });
    if (found != checks_.end()) {
        *found = std::move(check);
    } else {
        checks_.push_back(std::move(check));
    }
}

void DiagnosticSession::observe(const Event& event) {
    // The record's own fields come first, then the type and the time at which the event was
    // observed. Every event enters the trace, including those that change no check below.
    Json entry = std::visit([](const auto& record) { return map_form(record); }, event);
    entry["type"] = std::string(event_type_name(event));
    entry["timestamp"] = iso_utc_now();
    data_->events.push_back(std::move(entry));

    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, CameraAttached>) {
                const std::string& id = e.camera.camera_id;
                auto& cameras = data_->cameras;
                const auto known = std::find_if(cameras.begin(), cameras.end(),
                                                [&id](const auto& item) { return item.first == id; });
                if (known != cameras.end()) {
                    // A camera attached again gets fresh details but keeps its place in the list;
                    // detaching does not remove it, so the summary still names it.
                    known->second = map_form(e.camera);
                } else {
                    cameras.emplace_back(id, map_form(e.camera));
                }
                set_check("discovery", CheckStatus::PASS, e.camera.label(), id);
                // Attaching again resets this check and the three after it. No other event handled
                // here changes these four.
                set_check("remote_trigger",
                          e.camera.can_trigger ? CheckStatus::NOT_TESTED : CheckStatus::NOT_ADVERTISED, "", id);
                set_check("body_shutter_capture", CheckStatus::NOT_TESTED, "", id);
                set_check("property_read", CheckStatus::NOT_TESTED, "", id);
                set_check("property_write", CheckStatus::NOT_TESTED, "", id);
            } else if constexpr (std::is_same_v<T, CameraStateChanged>) {
                // Other states appear only in the trace; a session counts as opened once the
                // camera is ready.
                if (e.state == CameraState::READY) set_check("session_open", CheckStatus::PASS, e.detail, e.camera_id);
            } else if constexpr (std::is_same_v<T, CameraError>) {
                set_check("session_or_transport", CheckStatus::FAIL, e.message, e.camera_id);
            } else if constexpr (std::is_same_v<T, CaptureDetected>) {
                set_check("capture_detection", CheckStatus::PASS, e.original_name, e.camera_id);
            } else if constexpr (std::is_same_v<T, DownloadFinished>) {
                set_check("download", CheckStatus::PASS, e.saved_name, e.camera_id);
            } else if constexpr (std::is_same_v<T, DownloadFailed>) {
                set_check("download", CheckStatus::FAIL, e.message, e.camera_id);
            } else if constexpr (std::is_same_v<T, CameraDetached>) {
                set_check("detach", CheckStatus::PASS, "", e.camera_id);
            } else if constexpr (std::is_same_v<T, BackendMessage>) {
                // Messages of other levels are kept in the trace without touching a check.
                if (e.level == "error") set_check("backend_message", CheckStatus::FAIL, e.text, e.camera_id);
            }
        },
        event);
}

Json DiagnosticSession::summary() {
    // Has to run before the checks are copied below, and is why this method cannot be const.
    if (data_->cameras.empty()) set_check("discovery", CheckStatus::FAIL, "No camera was detected");

    Json environment = Json::object();
    environment["platform"] = platform_name();
    environment["system"] = system_name();
    environment["release"] = QSysInfo::kernelVersion().toStdString();
    environment["machine"] = QSysInfo::currentCpuArchitecture().toStdString();
    environment["qt_version"] = std::string(qVersion());

    Json cameras = Json::array();
    for (const auto& [id, camera] : data_->cameras) cameras.push_back(camera);
    Json checks = Json::array();
    for (const DiagnosticCheck& check : checks_) checks.push_back(map_form(check));

    Json out = Json::object();
    out["schema_version"] = DIAGNOSTICS_SCHEMA_VERSION;
    out["created_at"] = iso_utc_now();
    out["backend"] = backend_name_;
    out["environment"] = std::move(environment);
    out["cameras"] = std::move(cameras);
    out["checks"] = std::move(checks);
    // Counts observed events only. Extra entries given to export_report add lines to the trace but
    // not to this number.
    out["event_count"] = data_->events.size();
    // Sanitizing the finished document as a whole lets an identifier found under a camera's or
    // check's key be replaced in the check details too.
    return sanitizer_->sanitize(out);
}

Json DiagnosticSession::sanitized_trace(const std::vector<Json>& extra, bool include_raw_protocol) const {
    Json trace = Json::array();
    for (const Json& event : data_->events) trace.push_back(event);
    // Extra entries follow the observed events and are not merged by time.
    for (const Json& entry : extra) trace.push_back(entry);
    if (!include_raw_protocol) trace = omit_raw_protocol(trace);
    return sanitizer_->sanitize(trace);
}

std::filesystem::path DiagnosticSession::report_path(const std::filesystem::path& destination) {
    std::string text = destination.string();
    // Expands "~" and "~/reports" only; a name such as "~other/x" stays as written.
    if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/')) {
        text = QDir::homePath().toStdString() + text.substr(1);
    }
    // "reports/" names the file "reports.zip", not a hidden ".zip" inside that folder.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::filesystem::path path(text);
    std::string extension = path.extension().string();
    // Taking the character as unsigned matters: tolower is undefined for negative values, which
    // bytes beyond ASCII can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "shoot.tar" becomes "shoot.zip", while "shoot.ZIP" keeps its spelling.
    if (extension != ".zip") path.replace_extension(".zip");
    return path;
}

std::filesystem::path DiagnosticSession::export_report(const std::filesystem::path& destination,
                                                       const std::vector<Json>& extra, bool include_raw_protocol) {
    const std::filesystem::path path = report_path(destination);
    // "", ".", ".." or a root name no file: they would come out as a hidden "..zip" and the like.
    const std::string name = path.filename().string();
    // The name always ends in ".zip", so the subtraction cannot wrap. Only dots before "zip" mean
    // no name: "." became "..zip", where the first other character is at 2 and 5 - 3 is 2, so it
    // is refused. "a.zip" gives 0 against 2 and passes.
    if (name.find_first_not_of('.') >= name.size() - 3) {
        throw std::runtime_error("the report path names no file: '" + destination.string() + "'");
    }
    // A bare file name has no parent, hence nothing to create. Folders that exist already are no
    // error.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());

    const Json summary_map = summary();
    const Json trace = sanitized_trace(extra, include_raw_protocol);

    JsonWriteStyle indented;
    indented.indent = 2;
    std::string summary_text = dump_json(sorted_keys(summary_map), indented);
    JsonWriteStyle one_line;
    one_line.indent = -1;
    std::string trace_text;
    // Each entry takes one line of its own, as the JSON Lines form requires; an empty trace gives
    // an empty file.
    for (const Json& entry : trace) trace_text += dump_json(sorted_keys(entry), one_line) + "\n";
    std::string readme = fmt::format(
        "Vantrel diagnostic report\nSchema: {}\nBackend: {}\n"
        "Persistent device identifiers and local paths are sanitized.\n"
        "No photographs or thumbnails are included.\n{}\n",
        DIAGNOSTICS_SCHEMA_VERSION, backend_name_,
        include_raw_protocol ? "Raw vendor protocol payloads are included by explicit request."
                             : "Raw vendor protocol payloads are omitted.");

    // All three texts are complete before this call, so an error while building them leaves no
    // archive, though the folders may have been created.
    write_zip_file(path.string(),
                      {{"summary.json", std::move(summary_text)},
                       {"trace.jsonl", std::move(trace_text)},
                       {"README.txt", std::move(readme)}},
                      /*deflate=*/true);
    return path;
}

}  // namespace framory::tether
