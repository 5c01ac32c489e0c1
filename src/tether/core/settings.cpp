/*
 * Reads the engine's settings from a JSON file into a Settings value and keeps the current value
 * behind a shared record. load() works in stages: find the file, read its bytes, parse them, copy
 * the present keys over the defaults, then swap out unsafe naming templates. A failure before the
 * template stage throws away what was read so far and returns a fresh default Settings, so callers
 * do not see a half-applied file. A key that is absent keeps its default, and a key the reader
 * does not look for is ignored.
 */
#include "tether/core/settings.h"

#include "core/atomic_file.h"
#include "core/json_io.h"
#include "core/logging_config.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>
#include <type_traits>

namespace framory::tether {
namespace fs = std::filesystem;

namespace {

Logger& log() { return get_logger("tether.settings"); }

// Serves both directions of the conversion. A Formats member without a row here would turn into
// empty text and could not be read back from a file.
constexpr std::array<std::pair<Formats, std::string_view>, 3> FORMAT_TEXTS{{
    {Formats::JPEG, "jpeg"},
    {Formats::RAW, "raw"},
    {Formats::BOTH, "both"},
}};

fs::path home_folder() { return fs::path(QDir::homePath().toStdString()); }

fs::path expand_home(const std::string& text) {
    if (text == "~") return home_folder();
    // Only a tilde that stands alone or comes before a separator means the home folder: "~/Shots"
    // is expanded, while "~other/Shots" is kept as written.
    if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
        // The separator is cut off together with the tilde, because joining a path with an
        // absolute one such as "/Shots" would drop the home folder.
        return home_folder() / fs::path(text.substr(2));
    }
    return fs::path(text);
}

// Why the file's content cannot be used, or no value when every present key has its kind.
std::optional<std::string> read_into(const OrderedJson& root, Settings& out) {
    // Fields are stored as soon as they pass, so `out` may be partly changed when a reason is
    // returned; the caller must then discard it.
    if (!root.is_object()) return "the top level is not an object";
    // A present key must hold its field's kind: true/false for flags, a number for intervals.
    auto take = [&](const char* key, auto& field) -> std::optional<std::string> {
        const auto it = root.find(key);
        if (it == root.end()) return std::nullopt;
        constexpr bool is_flag = std::is_same_v<std::decay_t<decltype(field)>, bool>;
        // A whole number is accepted for an interval, so 1 is stored as 1.0, but the quoted text
        // "0.4" is refused.
        if (is_flag ? !it->is_boolean() : !it->is_number()) {
            return std::string("'") + key + (is_flag ? "' is not true or false" : "' is not a number");
        }
        field = it->template get<std::decay_t<decltype(field)>>();
        return std::nullopt;
    };
    if (const auto it = root.find("destination"); it != root.end()) {
        if (!it->is_string()) return "'destination' is not text";
        out.destination = expand_home(it->get<std::string>());
    }
    if (const auto it = root.find("formats"); it != root.end()) {
        const auto formats = it->is_string() ? formats_from_text(it->get<std::string>()) : std::nullopt;
        if (!formats) return "'formats' is not one of jpeg, raw, both";
        out.formats = *formats;
    }
    // The list is built before the loop starts, so all nine keys are read even if the first is
    // wrong; the problem reported is the first in list order.
    for (const auto& problem : {take("fallback_to_any", out.fallback_to_any),
                                take("skip_movies", out.skip_movies),
                                take("delete_after_download", out.delete_after_download),
                                take("auto_connect", out.auto_connect),
                                take("canon_remote_mode", out.canon_remote_mode),
                                take("canon_poll", out.canon_poll),
                                take("sony_remote_mode", out.sony_remote_mode),
                                take("sony_poll", out.sony_poll),
                                take("abort_enumeration", out.abort_enumeration)}) {
        if (problem) return problem;
    }
    if (const auto it = root.find("naming"); it != root.end()) {
        if (!it->is_object()) return "'naming' is not an object";
        const OrderedJson& naming = *it;
        // Each key is paired with a pointer to its field, so the assignment below writes straight
        // into `out`.
        for (const auto& [key, field] : {std::pair{"folder_template", &out.naming.folder_template},
                                         std::pair{"filename_template", &out.naming.filename_template},
                                         std::pair{"batch", &out.naming.batch}}) {
            const auto value = naming.find(key);
            if (value == naming.end()) continue;
            if (!value->is_string()) return std::string("'naming.") + key + "' is not text";
            *field = value->get<std::string>();
        }
        if (const auto value = naming.find("lowercase_extension"); value != naming.end()) {
            if (!value->is_boolean()) return "'naming.lowercase_extension' is not true or false";
            out.naming.lowercase_extension = value->get<bool>();
        }
    }
    return std::nullopt;
}

void replace_unsafe_template(std::string& template_text, std::string_view fallback, TemplateKind kind,
                             const fs::path& path) {
    const auto reason = unsafe_template_reason(template_text, kind);
    if (!reason) return;
    // Logged before the assignment below, since the message quotes the rejected text.
    log().warning("Ignoring the {} template '{}' in {}: {}; using '{}'",
                  kind == TemplateKind::FOLDER ? "folder" : "file name", template_text, path.string(), *reason,
                  fallback);
    template_text = std::string(fallback);
}

}  // namespace

std::string_view to_text(Formats formats) {
    for (const auto& [member, text] : FORMAT_TEXTS) {
        if (member == formats) return text;
    }
    return {};
}

std::optional<Formats> formats_from_text(std::string_view text) {
    for (const auto& [member, member_text] : FORMAT_TEXTS) {
        // The match is exact, including case: "raw" is found, but "RAW" is not and makes load()
        // fall back to the defaults.
        if (member_text == text) return member;
    }
    return std::nullopt;
}

fs::path default_destination() { return home_folder() / "Pictures" / "Vantrel"; }

fs::path settings_dir(bool on_windows) {
    if (on_windows) {
        const char* appdata = std::getenv("APPDATA");
        // An empty APPDATA counts as not set; otherwise the result would be a relative path that
        // depends on the working directory.
        return (appdata && *appdata ? fs::path(appdata) : home_folder()) / "Vantrel";
    }
    return home_folder() / "Library" / "Application Support" / "Vantrel";
}

fs::path settings_file() { return settings_dir() / "settings.json"; }

Settings load(const std::optional<fs::path>& path) {
    const fs::path file = path.value_or(settings_file());
    std::error_code ec;
    // With an error code this call does not throw, and a check that fails is treated like a
    // missing file: defaults and no warning.
    if (!fs::exists(file, ec)) return Settings();
    std::string error;
    const auto bytes = read_file_bytes(file.string(), &error);
    if (!bytes) {
        log().warning("Cannot read the tethering settings {}: {}; using the defaults", file.string(), error);
        return Settings();
    }
    const auto root = parse_json(*bytes, &error);
    if (!root) {
        log().warning("The tethering settings {} cannot be read ({}); using the defaults", file.string(), error);
        return Settings();
    }
    Settings settings;
    if (const auto problem = read_into(*root, settings)) {
        log().warning("The tethering settings {} cannot be used ({}); using the defaults", file.string(), *problem);
        return Settings();
    }
    // An unsafe template costs only that template; the destination, flags and intervals read from
    // the file stay in force.
    replace_unsafe_template(settings.naming.folder_template, DEFAULT_FOLDER_TEMPLATE, TemplateKind::FOLDER, file);
    replace_unsafe_template(settings.naming.filename_template, DEFAULT_FILENAME_TEMPLATE, TemplateKind::FILENAME,
                            file);
    return settings;
}

SettingsStore::SettingsStore(Settings settings) : current_(std::make_shared<Settings>(std::move(settings))) {}

Settings SettingsStore::get() const { return *current_; }

// Writes into the shared record instead of pointing to a new one, which the other copies of the
// store would not see. Values already returned by get() are copies and stay as they were.
void SettingsStore::set(Settings settings) { *current_ = std::move(settings); }

}  // namespace framory::tether
