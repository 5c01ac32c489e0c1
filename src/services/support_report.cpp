/*
 * Packs a run's activity events, an optional state snapshot and the matching log lines into a ZIP
 * archive for support, hiding image paths as two privacy flags ask. write_diagnostic_report drives
 * the work: it builds one PathScrubber from the state and the events, sends event texts and log
 * lines through it, and leaves the snapshot to filter_diagnostic_state. The scrubber has to be
 * built before any text is cleaned, because the exact paths it collects catch names with spaces
 * that its patterns would cut short. The whole archive is made in memory before the output path is
 * touched.
 */
#include "services/support_report.h"

#include "core/atomic_file.h"
#include "core/constants.h"
#include "core/json_io.h"
#include "core/logging_config.h"
#include "core/zip_archive.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <utility>

namespace framory {
namespace {

constexpr const char* OMITTED = "(omitted)";

Logger& report_log() { return get_logger("services.support_report"); }

// Both separators count on every platform, so "C:\pics/a.jpg" gives "a.jpg". A text without a
// separator comes back whole and one that ends in a separator gives an empty name; PathScrubber
// uses these two results to skip texts that name no file.
std::string last_component(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A string comes back without JSON quotes, so that last_component can cut it; any other value
// becomes its JSON text.
std::string value_text(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    JsonWriteStyle style;
    style.indent = -1;
    return dump_json(value, style);
}

// The text between the quotes of a JSON string: how a path reads inside a logged JSON line.
std::string json_escaped(const std::string& text) {
    JsonWriteStyle style;
    style.indent = -1;
    const std::string quoted = dump_json(nlohmann::ordered_json(text), style);
    // Cuts off the opening and closing quote, which relies on dump_json adding nothing after the
    // closing one.
    return quoted.substr(1, quoted.size() - 2);
}

// A character that can stand inside a path component as the scrubber reads it.
#define FRAMORY_SEG R"([^\s"'<>|\\/]+)"

const QRegularExpression& absolute_path_pattern() {
    // A drive ("C:\"), a UNC or home root ("\\", "~/") with any folders, or a POSIX root with
    // at least one folder; then the last component. Not preceded by a word character, a dot,
    // a colon or a separator, so fractions ("1/2"), "and/or" and URLs are left alone.
    static const QRegularExpression re(QStringLiteral(
        R"((?<![\w.:/\\~-])((?:[A-Za-z]:[\\/]+|[\\/]{2,}|~[\\/]+)(?:)" FRAMORY_SEG
        R"([\\/]+)*|/+(?:)" FRAMORY_SEG R"([\\/]+)+)([^\s"'<>|\\/)\]},;]*))"));
    return re;
}

// Matches a bare image name without spaces, in any letter case. The lists hold extensions with
// their dot, which is skipped here because the pattern supplies its own. The check for a following
// word character keeps ".jpg" from matching inside "x.jpgs", and it also makes the order of "tif"
// and "tiff" in the list unimportant.
const QRegularExpression& image_name_pattern() {
    static const QRegularExpression re = [] {
        QStringList extensions;
        for (std::string_view ext : ImageProcessing.SUPPORTED_EXTENSIONS)
            extensions << QString::fromUtf8(ext.data() + 1, static_cast<qsizetype>(ext.size() - 1));
        for (std::string_view ext : ImageProcessing.RAW_EXTENSIONS)
            extensions << QString::fromUtf8(ext.data() + 1, static_cast<qsizetype>(ext.size() - 1));
        return QRegularExpression(QStringLiteral(R"([^\s"'<>|\\/()\[\]{},;=:]*[^\s"'<>|\\/()\[\]{},;=:.]\.(?:%1)(?!\w))")
                                      .arg(extensions.join(QLatin1Char('|'))),
                                  QRegularExpression::CaseInsensitiveOption);
    }();
    return re;
}

// A text that is one absolute path from start to end (spaces inside its names allowed).
const QRegularExpression& whole_path_pattern() {
    // Needs a root and at least one folder below it: "C:\pics\my photo.jpg" and "/a/x.jpg" match,
    // while "/x.jpg" does not, since a second separator must follow the root.
    static const QRegularExpression re(QStringLiteral(R"(^(?:[A-Za-z]:[\\/]|[\\/]|~[\\/])[^"<>|\r\n]*[\\/][^"<>|\r\n\\/]+$)"));
    return re;
}

#undef FRAMORY_SEG

// Applies the privacy choices to free texts that may quote image paths.
class PathScrubber {
public:
    // Collects the exact paths to replace from the state and from the event fields. When full
    // paths are allowed it stops at once, the lists stay empty, and text() and json() hand back
    // their input. An image listed twice does no harm, as the second replacement finds nothing
    // left.
    PathScrubber(const nlohmann::ordered_json& state, const std::vector<ActivityEvent>& events, bool include_filenames,
                 bool include_full_paths)
        : active_(!include_full_paths), keep_names_(include_filenames) {
        if (!active_) return;
        std::vector<std::string> paths;
        if (state.is_object()) {
            if (auto it = state.find("images"); it != state.end() && it->is_array())
                for (const auto& item : *it)
                    if (item.is_string()) paths.push_back(item.get<std::string>());
            if (auto it = state.find("current_image"); it != state.end() && it->is_string())
                paths.push_back(it->get<std::string>());
        }
        // A field that is a path as a whole (an image that failed to load, say) is known as well,
        // so folders with spaces in their names are cut down with the rest of the path.
        for (const ActivityEvent& event : events) collect_field_paths(event.fields, paths);
        for (const std::string& path : paths) {
            const std::string name = last_component(path);
            if (name.size() == path.size() || name.empty()) continue;  // not a path
            const std::string replacement = keep_names_ ? name : OMITTED;
            add_known(path, replacement);
            // Log lines may hold the path inside JSON, where "C:\a\b.jpg" is written with doubled
            // backslashes and the plain form would not be found.
            add_known(json_escaped(path), keep_names_ ? json_escaped(name) : OMITTED);
            // A name without a dot, such as "photo", may also be an ordinary word, and replacing
            // it everywhere would garble the texts.
            if (!keep_names_ && name.find('.') != std::string::npos) names_.push_back(QString::fromStdString(name));
        }
        // Longest first, so that "/a/x.jpg" cannot eat the start of "/a/x.jpg.bak" and leave
        // ".bak" behind.
        std::sort(known_.begin(), known_.end(),
                  [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        std::sort(names_.begin(), names_.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    }

    // The order of the steps matters. Known paths go first, because the general pattern stops at a
    // space: from "/a/my pics/x.jpg" it would take just "/a/my". Bare names go last, once the
    // paths around them are gone.
    std::string text(const std::string& input) const {
        if (!active_ || input.empty()) return input;
        QString out = QString::fromStdString(input);
        for (const auto& [from, to] : known_) out.replace(from, to);

        QString rebuilt;
        qsizetype last = 0;
        auto matches = absolute_path_pattern().globalMatch(out);
        while (matches.hasNext()) {
            const QRegularExpressionMatch m = matches.next();
            rebuilt += out.mid(last, m.capturedStart() - last);
            const QString name = m.captured(2);
            // With names kept, "open /home/me/x.jpg, failed" becomes "open x.jpg, failed". A path
            // that ends in a separator has an empty last component and becomes the placeholder
            // even then.
            rebuilt += keep_names_ && !name.isEmpty() ? name : QString::fromLatin1(OMITTED);
            last = m.capturedEnd();
        }
        rebuilt += out.mid(last);
        out = rebuilt;

        if (!keep_names_) {
            // Known names come before the pattern because they may hold spaces; for "my photo.jpg"
            // the pattern alone would leave "my" standing.
            for (const QString& name : names_) out.replace(name, QString::fromLatin1(OMITTED));
            out.replace(image_name_pattern(), QString::fromLatin1(OMITTED));
        }
        return out.toStdString();
    }

    // Rebuilds the value in the same shape and order, passing string values through text();
    // numbers, booleans and null are copied.
    nlohmann::ordered_json json(const nlohmann::ordered_json& value) const {
        if (!active_) return value;
        if (value.is_string()) return text(value.get<std::string>());
        if (value.is_object()) {
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = json(it.value());
            return out;
        }
        if (value.is_array()) {
            nlohmann::ordered_json out = nlohmann::ordered_json::array();
            for (const auto& item : value) out.push_back(json(item));
            return out;
        }
        return value;
    }

private:
    // Walks arrays and objects to any depth, looking at the values and not at the keys of objects.
    static void collect_field_paths(const nlohmann::ordered_json& value, std::vector<std::string>& paths) {
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            if (whole_path_pattern().match(QString::fromStdString(text)).hasMatch()) paths.push_back(text);
        } else if (value.is_structured()) {
            for (const auto& item : value) collect_field_paths(item, paths);
        }
    }

    void add_known(const std::string& from, const std::string& to) {
        known_.emplace_back(QString::fromStdString(from), QString::fromStdString(to));
    }

    bool active_;
    bool keep_names_;
    std::vector<std::pair<QString, QString>> known_;
    std::vector<QString> names_;
};

std::string indented_json(const nlohmann::ordered_json& value) {
    JsonWriteStyle style;
    style.indent = 2;
    return dump_json(value, style);
}

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw DiagnosticReportError(fmt::format("{}: {}", path, reason));
}

}  // namespace

nlohmann::ordered_json filter_diagnostic_state(const nlohmann::ordered_json& state, bool include_filenames,
                                               bool include_full_paths) {
    // A state that is not an object counts as an empty one. Unless full paths are allowed,
    // "images" is then always written as an array, empty when the key is missing or holds
    // something else.
    nlohmann::ordered_json out = state.is_object() ? state : nlohmann::ordered_json::object();
    if (include_full_paths) return out;

    auto redact = [&](const nlohmann::ordered_json& path) -> nlohmann::ordered_json {
        return include_filenames ? last_component(value_text(path)) : std::string(OMITTED);
    };
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    if (auto it = out.find("images"); it != out.end() && it->is_array())
        for (const auto& path : *it) images.push_back(redact(path));
    out["images"] = std::move(images);

    if (auto it = out.find("current_image"); it != out.end() && !it->is_null() && !(it->is_string() && it->empty()))
        *it = redact(*it);
    return out;
}

std::string technical_log_excerpt(const std::string& log_path, const std::string& session_id) {
    const QString marker = QStringLiteral("session=") + QString::fromStdString(session_id);
    QStringList kept;
    for (const char* suffix : {"", ".1", ".2"}) {
        QFile file(QString::fromStdString(log_path + suffix));
        if (!file.exists()) continue;
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        // A file that fails partway through adds none of its lines, rather than a cut-off part.
        if (file.error() != QFileDevice::NoError) continue;
        const QString text = QString::fromUtf8(bytes);  // undecodable bytes become U+FFFD
        // The file is read as raw bytes, so all three line endings are split here and no kept line
        // carries a stray carriage return.
        static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
        for (const QString& line : text.split(line_break))
            if (line.contains(marker)) kept << line;
    }
    if (kept.isEmpty()) return {};
    return (kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString();
}

std::string platform_description() {
    return fmt::format("{} ({} {}, {})", QSysInfo::prettyProductName().toStdString(),
                       QSysInfo::kernelType().toStdString(), QSysInfo::kernelVersion().toStdString(),
                       QSysInfo::currentCpuArchitecture().toStdString());
}

std::string write_diagnostic_report(const std::string& output_path, const DiagnosticReportInputs& inputs) {
    const PathScrubber scrub(inputs.current_state, inputs.events, inputs.include_filenames, inputs.include_full_paths);

    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    std::string report = fmt::format("Framory Studio {}\nGenerated: {}\nSession ID: {}\nPlatform: {}\n\nRecent activity:\n",
                                     inputs.app_version, iso_utc_seconds(QDateTime::currentDateTimeUtc()),
                                     inputs.session_id, platform_description());
    for (const ActivityEvent& event : inputs.events) {
        nlohmann::ordered_json entry = event.as_dict();
        // The dictionary's own summary and fields are overwritten before the entry is used, so the
        // readable report and activity-events.json both get the cleaned texts.
        entry["summary"] = scrub.text(event.summary);
        entry["fields"] = scrub.json(event.fields);
        report += fmt::format("{} [{}] {}\n", entry["timestamp"].get<std::string>(),
                              activity_priority_text(event.priority), entry["summary"].get<std::string>());
        events.push_back(std::move(entry));
    }

    ZipMembers members;
    std::string state_text;
    if (inputs.include_current_state) {
        state_text = indented_json(
            filter_diagnostic_state(inputs.current_state, inputs.include_filenames, inputs.include_full_paths));
        // Copied here first, because the same text is moved into its own archive member further
        // down.
        report += "\nCurrent state:\n" + state_text + "\n";
    }
    members.push_back({"diagnostic-report.txt", std::move(report)});
    members.push_back({"activity-events.json", indented_json(events)});
    if (inputs.include_current_state) members.push_back({"current-state.json", std::move(state_text)});
    if (inputs.include_technical_log) {
        std::string excerpt = technical_log_excerpt(inputs.log_path, inputs.session_id);
        if (!inputs.include_full_paths && !excerpt.empty()) {
            std::string scrubbed;
            std::size_t start = 0;
            // Relies on the excerpt ending in a line feed. Without one, find would return npos,
            // end + 1 would wrap round to 0 and the loop would start over without end.
            while (start < excerpt.size()) {
                const std::size_t end = excerpt.find('\n', start);
                scrubbed += scrub.text(excerpt.substr(start, end - start)) + "\n";
                start = end + 1;
            }
            excerpt = std::move(scrubbed);
        }
        members.push_back({"technical-log.txt", std::move(excerpt)});
    }

    std::string bytes;
    try {
        // Zipping comes before any writing, so a ZipError leaves a file already at output_path
        // untouched.
        bytes = build_zip(members, /*deflate=*/true);
    } catch (const ZipError& e) {
        fail(output_path, e.what());
    }
    std::string reason;
    if (!write_file_atomically(output_path, bytes, &reason)) {
        report_log().error("Could not write diagnostic report {}: {}", output_path, reason);
        fail(output_path, reason);
    }
    report_log().info("Diagnostic report written: {} ({} events)", output_path, inputs.events.size());
    return output_path;
}

}  // namespace framory
