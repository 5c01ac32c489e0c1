/*
 * Turns two templates and the facts of one capture into a folder and file name below the capture
 * root. plan drives the work: it checks both templates' own text, renders the folder, renders the
 * file name once with a marker to learn the numbering prefix, then renders it again with the real
 * number. Renderer parses a template, formats and sanitises its fields one by one, and tidies the
 * joined text last. The rendered results are checked again, since field values can combine with
 * the text around them. PathReservations lets numbering and de-duplication see names that are not
 * on disk yet.
 */
#include "tether/core/naming.h"

#include "tether/core/field_format.h"

#include <QString>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <locale.h>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace framory::tether {
namespace fs = std::filesystem;

namespace {

// Stands in for the sequence number while the numbering prefix is found: passes any spec
// unchanged and is neither sanitised nor tidied.
constexpr std::string_view SEQ_MARKER{"\0SEQ\0", 5};

// Renderer::field accepts exactly these names. A name added here also needs a branch in
// format_field, whose last else would otherwise treat it as "type".
constexpr std::array<std::string_view, 11> TOKEN_NAMES{"batch",    "camera", "date",   "datetime",
                                                       "ext",      "original", "seq",  "serial",
                                                       "time",     "type",   "vendor"};

bool is_separator_char(char c) { return c == '/' || c == '\\'; }

// The explicit length lets text hold null characters and spares it a terminator.
QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Python's datetime.strftime on a naive local time: %f is the microseconds, %z and %Z are
// empty, everything else is C strftime in the "C" locale.
std::string format_datetime(DateTime moment, std::string_view pattern) {
    // strftime_l reads a C string and would stop at the null, silently dropping the rest of the
    // pattern.
    if (pattern.find('\0') != std::string_view::npos) throw FormatSpecError("embedded null character");
    std::string expanded;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            expanded += pattern[i];
            continue;
        }
        // The code is consumed together with its percent sign, so "%%f" passes on as "%%" and a
        // plain f, not as microseconds. A lone % at the very end was copied as it is above.
        const char code = pattern[++i];
        if (code == 'f') {
            expanded += fmt::format("{:06d}", microsecond_of(moment));
        } else if (code == 'z' || code == 'Z') {
            // a naive time has no offset and no zone name
        } else {
            expanded += '%';
            expanded += code;
        }
    }
    // A pattern such as "%z" expands to nothing, and that needs no buffer.
    if (expanded.empty()) return {};
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::tm tm = to_local_tm(moment);
    // strftime_l returns 0 both for a buffer that is too small and for an output that is really
    // empty, so the retries need a limit. For 2 characters the sizes are 272, 1088 and 4352; the
    // next one would pass the limit of 4608.
    for (std::size_t size = 256 + expanded.size() * 8; size <= 256 * (expanded.size() + 16); size *= 4) {
        std::string out(size, '\0');
        const std::size_t n = strftime_l(out.data(), out.size(), expanded.c_str(), &tm, c_locale);
        if (n > 0) {
            out.resize(n);
            return out;
        }
    }
    return {};  // a pattern whose output is empty (e.g. "%p" in some locales)
}

// The hyphen and the underscore: runs collapse to their first character, runs before a dot
// go, and both ends are stripped, so empty tokens leave no stray separators.
std::string tidy(const std::string& text) {
    auto is_sep = [](char c) { return c == '-' || c == '_'; };
    std::string collapsed;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_sep(text[i])) {
            collapsed += text[i++];
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_sep(text[j])) ++j;
        // A run before a dot is dropped whole: "shot-.jpg" becomes "shot.jpg". Elsewhere the first
        // character stands for the run: "a-_b" becomes "a-b".
        if (j >= text.size() || text[j] != '.') collapsed += text[i];
        i = j;
    }
    const auto first = collapsed.find_first_not_of("-_");
    if (first == std::string::npos) return {};
    const auto last = collapsed.find_last_not_of("-_");
    return collapsed.substr(first, last - first + 1);
}

std::string malformed(std::string_view reason) { return "malformed template: " + std::string(reason); }

std::string unknown_token_message(std::string_view name) {
    std::string available;
    for (const auto token : TOKEN_NAMES) {
        if (!available.empty()) available += ", ";
        available += token;
    }
    // Doubled braces are literal in fmt, so the name foo is shown as {foo}.
    return fmt::format("unknown token {{{}}}. Available: {}", name, available);
}

// One rendering of one template. It borrows context and policy by reference, so both must outlive
// it; render_at uses it as a temporary within a single call. With sequence_marker set, seq fields
// yield SEQ_MARKER and the sequence value is not used.
struct Renderer {
    const NameContext& context;
    const NamingPolicy& policy;
    std::int64_t sequence;
    bool sequence_marker;
    DateTime moment;

    // Falls back to the original name's extension and adds a missing dot, so "JPG" gives ".jpg"
    // when lower case is asked for. With no extension at all it stays empty, without a stray dot.
    std::string extension() const {
        std::string ext = context.extension.empty() ? context.original_extension() : context.extension;
        if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
        if (policy.lowercase_extension) ext = qstring(ext).toLower().toStdString();
        return ext;
    }

    // Four hex digits, so 255 gives "00ff". Zero counts as unknown and gives empty text, which
    // tidy can then close up.
    std::string vendor() const {
        return context.vendor_id == 0 ? std::string() : format_integer(context.vendor_id, "04x");
    }

    // Expects a name already checked by field. The marker returns before the spec is read, so a
    // bad seq spec is reported only by the rendering with the real number.
    std::string format_field(std::string_view name, std::string_view spec) const {
        if (name == "seq" && sequence_marker) return std::string(SEQ_MARKER);
        // Declared outside the try so that the error message shows the spec in use, default ones
        // included.
        std::string_view used = spec;
        try {
            if (name == "date" || name == "time" || name == "datetime") {
                if (used.empty()) used = name == "date" ? "%y%m%d" : name == "time" ? "%H%M%S" : "%y%m%d-%H%M%S";
                // Sanitising comes after formatting, so "%H:%M" at half past two in the afternoon
                // gives "1430", and a slash in a date pattern adds no folder level.
                return sanitize(format_datetime(moment, used));
            }
            if (name == "seq") return sanitize(format_integer(sequence, used.empty() ? "04d" : used));
            std::string value;
            if (name == "original") {
                value = context.stem();
            } else if (name == "ext") {
                value = extension();
            } else if (name == "camera") {
                value = context.camera_model.empty() ? context.camera_name : context.camera_model;
            } else if (name == "serial") {
                value = context.serial;
            } else if (name == "vendor") {
                value = vendor();
            } else if (name == "batch") {
                value = policy.batch;
            } else {
                value = context.is_raw ? "raw" : "jpg";
            }
            return sanitize(used.empty() ? value : format_text(value, used));
        } catch (const FormatSpecError& e) {
            throw TemplateError(fmt::format("bad format spec '{}': {}", used, e.what()));
        }
    }

    // One field's inner text ("name" or "name:spec"), checked and formatted.
    std::string field(std::string_view inner) const {
        // The name ends at the first ':' or '!'. Bracketed parts are skipped whole, so a colon
        // inside "[a:b]" does not start a spec; the bracket itself is refused below.
        std::size_t pos = 0;
        while (pos < inner.size() && inner[pos] != ':' && inner[pos] != '!') {
            if (inner[pos] == '{') throw TemplateError(malformed("unexpected '{' in field name"));
            if (inner[pos] == '[') {
                while (pos < inner.size() && inner[pos] != ']') ++pos;
                if (pos >= inner.size()) break;
            }
            ++pos;
        }
        const std::string_view name = inner.substr(0, pos);
        const std::string shown = "{" + std::string(inner) + "}";
        // Must come before the digit check, because all_of is true for an empty name and would
        // report a positional field.
        if (name.empty()) throw TemplateError(malformed("field without a name " + shown));
        if (name.find_first_of(".[") != std::string_view::npos) {
            throw TemplateError(malformed("index or attribute access in field " + shown));
        }
        if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            throw TemplateError(malformed("positional field " + shown));
        }
        if (pos < inner.size() && inner[pos] == '!') {
            throw TemplateError(malformed("conversion in field " + shown));
        }
        // A '!' has already thrown, so pos is at a ':' or at the end. "{batch:}" gives an empty
        // spec and acts like "{batch}".
        const std::string_view spec = pos < inner.size() ? inner.substr(pos + 1) : std::string_view();
        if (spec.find_first_of("{}") != std::string_view::npos) {
            throw TemplateError(malformed("nested field in the format spec of " + shown));
        }
        if (std::find(TOKEN_NAMES.begin(), TOKEN_NAMES.end(), name) == TOKEN_NAMES.end()) {
            throw TemplateError(unknown_token_message(name));
        }
        return format_field(name, spec);
    }

    // Python's str.format parsing, left to right; the first error wins.
    std::string run(std::string_view text) const {
        std::string out;
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            // Outside a field, a closing brace is valid only when doubled. Thus "{{{batch}}}"
            // gives an opening brace, the batch text and a closing brace.
            if (c == '}') {
                if (i + 1 < text.size() && text[i + 1] == '}') {
                    out += '}';
                    i += 2;
                    continue;
                }
                throw TemplateError(malformed("Single '}' encountered in format string"));
            }
            if (c != '{') {
                out += c;
                ++i;
                continue;
            }
            if (i + 1 >= text.size()) throw TemplateError(malformed("Single '{' encountered in format string"));
            if (text[i + 1] == '{') {
                out += '{';
                i += 2;
                continue;
            }
            // Counting depth finds the brace that closes this field even when others are nested
            // inside. "{batch:{x}}" thus reaches field whole and is refused there with a fitting
            // message.
            std::size_t j = i + 1;
            int depth = 1;
            for (; j < text.size(); ++j) {
                if (text[j] == '{') ++depth;
                if (text[j] == '}' && --depth == 0) break;
            }
            if (j >= text.size()) throw TemplateError(malformed("expected '}' before end of string"));
            out += field(text.substr(i + 1, j - i - 1));
            i = j + 1;
        }
        // Tidying waits for the whole text, since an empty token leaves its separators in the text
        // around it: "260101--0001.jpg" becomes "260101-0001.jpg".
        return tidy(out);
    }
};

std::string render_at(std::string_view template_text, const NameContext& context, const NamingPolicy& policy,
                      std::int64_t sequence, bool sequence_marker, DateTime moment) {
    if (template_text.empty()) return {};
    return Renderer{context, policy, sequence, sequence_marker, moment}.run(template_text);
}

// Splits on both separators, whatever the platform, so a template means the same everywhere.
std::vector<std::string_view> path_levels(std::string_view text) {
    std::vector<std::string_view> levels;
    std::size_t start = 0;
    // Runs one step past the end to add the last level. "a//b" gives "a", "" and "b", and empty
    // text gives one empty level; callers must expect empty levels.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator_char(text[i])) {
            levels.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return levels;
}

bool has_control_character(std::string_view text) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A drive prefix counts even without a slash and on every platform, so "C:x" is absolute here.
bool starts_absolute(std::string_view text) {
    if (!text.empty() && is_separator_char(text.front())) return true;
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    return drive;
}

// The template's own text with every field taken as empty: the worst case, since a token that
// renders empty joins the text around it ("..{batch}" -> "..").
std::string literal_text(std::string_view template_text) {
    std::string literal;
    for (std::size_t i = 0; i < template_text.size(); ++i) {
        const char c = template_text[i];
        if ((c == '{' || c == '}') && i + 1 < template_text.size() && template_text[i + 1] == c) {
            literal += c;
            ++i;
        } else if (c == '{') {
            int depth = 1;
            while (++i < template_text.size() && depth > 0) {
                if (template_text[i] == '{') ++depth;
                if (template_text[i] == '}') --depth;
            }
            // The loop has moved one past the closing brace, or to the end if none was found.
            // Stepping back lets the outer ++i go on with the character right after the field.
            --i;
        } else {
            literal += c;
        }
    }
    return literal;
}

// The rendered folder text as relative folder levels: empty and "." levels drop out (an empty
// token before a slash must not make the path absolute); ".." is refused.
fs::path folder_levels(const std::string& rendered, const NamingPolicy& policy) {
    fs::path relative;
    for (const auto level : path_levels(rendered)) {
        if (level.empty() || level == ".") continue;
        // A level that starts with a drive ("C:x", from "{batch}:x") replaces the root on Windows.
        if (level == ".." || has_control_character(level) || starts_absolute(level)) {
            throw TemplateError(fmt::format("folder template {} leads outside the capture folder",
                                            policy.folder_template));
        }
        relative /= fs::path(std::string(level));
    }
    return relative;
}

// Normalising makes "a/./b" and "a/b" share one key. It works on the text alone, so symbolic links
// are not resolved.
std::string folder_key(const fs::path& folder) { return folder.lexically_normal().string(); }

}  // namespace

// ---- Records ---------------------------------------------------------------------------------

NamingPolicy NamingPolicy::with_batch(std::string new_batch) const {
    NamingPolicy copy = *this;
    copy.batch = std::move(new_batch);
    return copy;
}

std::string NameContext::stem() const { return split_extension(original_name).first; }
std::string NameContext::original_extension() const { return split_extension(original_name).second; }

// ---- Sanitising and rendering --------------------------------------------------------------

std::string sanitize(std::string_view text) {
    QString s = qstring(text);
    // Removal comes first so that simplified can close the gaps it leaves: "a : b" gives "a b".
    // Tabs and line breaks fall below 0x20 and vanish here, so "a" and "b" with a tab between them
    // give "ab".
    s.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || u == u'/' || u == u'\\' || u == u':' || u == u'*' || u == u'?' || u == u'"' ||
               u == u'<' || u == u'>' || u == u'|';
    });
    s = s.simplified();
    QString out;
    out.reserve(s.size());
    // Dots are collapsed last, because removing characters can bring them together: "a.:.b" gives
    // "a.b".
    for (const QChar c : s) {
        if (c == u'.' && !out.isEmpty() && out.back() == u'.') continue;
        out.append(c);
    }
    return out.toStdString();
}

std::string render(std::string_view template_text, const NameContext& context, const NamingPolicy& policy,
                   std::int64_t sequence) {
    const DateTime moment = context.captured_at.value_or(std::chrono::system_clock::now());
    return render_at(template_text, context, policy, sequence, false, moment);
}

std::optional<std::string> unsafe_template_reason(std::string_view template_text, TemplateKind kind) {
    // Specs are left out too, so the slash in "{date:%d/%m}" does not make a file template fail.
    const std::string literal = literal_text(template_text);
    if (has_control_character(literal)) return "it contains a control character";
    if (kind == TemplateKind::FILENAME) {
        if (std::any_of(literal.begin(), literal.end(), is_separator_char)) return "a file name cannot contain / or \\";
        return std::nullopt;
    }
    // A slash inside a field's spec is no folder level (token texts are sanitised), and a field
    // that renders empty before a slash leaves an empty level, which plan drops.
    if (starts_absolute(template_text)) return "it is an absolute path";
    for (const auto level : path_levels(literal)) {
        if (level == "..") return "it climbs out of the capture folder with ..";
    }
    return std::nullopt;
}

// ---- Reservations ----------------------------------------------------------------------------

struct PathReservations::Registry {
    mutable std::mutex mutex;
    // A multiset, because the same name can be reserved more than once and each token must release
    // just its own entry. A folder's key goes with its last name.
    std::map<std::string, std::multiset<std::string>> names_by_folder;
};

PathReservations::PathReservations() : registry_(std::make_shared<Registry>()) {}

PathReservations::Token PathReservations::reserve(const fs::path& folder, const std::string& filename) {
    const std::string key = folder_key(folder);
    {
        std::lock_guard lock(registry_->mutex);
        registry_->names_by_folder[key].insert(filename);
    }
    // The token's content: its destructor takes the name back. The weak pointer lets a token
    // outlive the registry and then do nothing; copying is barred because a second destructor
    // would release another holder's entry.
    struct Hold {
        Hold(std::weak_ptr<Registry> r, std::string f, std::string n)
            : registry(std::move(r)), folder(std::move(f)), name(std::move(n)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        std::weak_ptr<Registry> registry;
        std::string folder;
        std::string name;
        ~Hold() {
            const auto reg = registry.lock();
            if (!reg) return;
            std::lock_guard lock(reg->mutex);
            const auto it = reg->names_by_folder.find(folder);
            if (it == reg->names_by_folder.end()) return;
            const auto name_it = it->second.find(name);
            // Erasing through the iterator removes one copy; erasing by value would remove every
            // reservation of this name.
            if (name_it != it->second.end()) it->second.erase(name_it);
            if (it->second.empty()) reg->names_by_folder.erase(it);
        }
    };
    // The shared pointer to const void still remembers Hold's destructor, so the name is released
    // when the last copy goes.
    return std::make_shared<const Hold>(registry_, key, filename);
}

bool PathReservations::contains(const fs::path& folder, const std::string& filename) const {
    std::lock_guard lock(registry_->mutex);
    const auto it = registry_->names_by_folder.find(folder_key(folder));
    return it != registry_->names_by_folder.end() && it->second.count(filename) > 0;
}

// Returns a copy, so the caller can go through the names without holding the lock.
std::vector<std::string> PathReservations::names_in(const fs::path& folder) const {
    std::lock_guard lock(registry_->mutex);
    const auto it = registry_->names_by_folder.find(folder_key(folder));
    if (it == registry_->names_by_folder.end()) return {};
    return {it->second.begin(), it->second.end()};
}

std::size_t PathReservations::size() const {
    std::lock_guard lock(registry_->mutex);
    std::size_t n = 0;
    for (const auto& [folder, names] : registry_->names_by_folder) n += names.size();
    return n;
}

// ---- Numbering and planning ------------------------------------------------------------------

std::int64_t next_sequence(const fs::path& folder, std::string_view prefix, const PathReservations* reserved) {
    // Digit runs this long cannot be a capture number; they are ignored rather than overflow.
    constexpr std::size_t MAX_DIGITS = 18;
    std::int64_t highest = 0;
    // With prefix "A-", "A-0007.jpg" counts as 7 and "A-12b.jpg" as 12, while "A-x.jpg" is
    // ignored. At most 18 digits stay below the 64-bit limit, so neither stoll nor the final + 1
    // overflows.
    auto count = [&](const std::string& name) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return;
        std::size_t end = prefix.size();
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        const std::size_t digits = end - prefix.size();
        if (digits == 0 || digits > MAX_DIGITS) return;
        highest = std::max<std::int64_t>(highest, std::stoll(name.substr(prefix.size(), digits)));
    };
    std::error_code ec;
    // The error code keeps a missing folder from throwing, and numbering then starts at 1. Listing
    // an existing folder can still throw.
    if (fs::is_directory(folder, ec)) {
        for (const auto& entry : fs::directory_iterator(folder)) count(entry.path().filename().string());
    }
    if (reserved) {
        for (const auto& name : reserved->names_in(folder)) count(name);
    }
    return highest + 1;
}

std::string deduplicate(const fs::path& folder, const std::string& filename, const PathReservations* reserved) {
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    auto taken = [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(folder / name, ec)) || (reserved && reserved->contains(folder, name));
    };
    // Only looks and claims nothing: the name stays free for others until the caller reserves it
    // or creates the file.
    if (!taken(filename)) return filename;
    const auto [stem, ext] = split_extension(filename);
    for (int n = 1; n <= 9999; ++n) {
        std::string candidate = fmt::format("{}-{}{}", stem, n, ext);
        if (!taken(candidate)) return candidate;
    }
    throw std::runtime_error(fmt::format("cannot find a free filename for {} in {}", filename, folder.string()));
}

NamePlan plan(const fs::path& root, const NameContext& context, const NamingPolicy& policy, bool make_dirs,
              std::optional<std::int64_t> sequence, const PathReservations* reserved) {
    // One moment for the folder and the file, so both agree even across midnight.
    const DateTime moment = context.captured_at.value_or(std::chrono::system_clock::now());

    for (const auto& [text, kind] : {std::pair{&policy.folder_template, TemplateKind::FOLDER},
                                     std::pair{&policy.filename_template, TemplateKind::FILENAME}}) {
        if (const auto reason = unsafe_template_reason(*text, kind)) {
            throw TemplateError(fmt::format("template {} leads outside the capture folder: {}", *text, *reason));
        }
    }
    // The number depends on the folder's content, so the folder comes first, and a seq field in
    // its template is rendered with 1.
    const fs::path relative =
        folder_levels(render_at(policy.folder_template, context, policy, 1, false, moment), policy);
    // Joining an empty path would add a trailing separator to root.
    const fs::path folder = relative.empty() ? root : root / relative;

    std::int64_t number = 1;
    if (sequence) {
        number = *sequence;
    } else {
        // The text before the marker is the numbering prefix, already tidied like the final name:
        // "260101--" with an empty batch becomes "260101-". Without a seq field there is no marker
        // and the number stays 1.
        const std::string probe = render_at(policy.filename_template, context, policy, 1, true, moment);
        const auto marker = probe.find(SEQ_MARKER);
        if (marker != std::string::npos) number = next_sequence(folder, probe.substr(0, marker), reserved);
    }

    std::string filename = render_at(policy.filename_template, context, policy, number, false, moment);
    if (filename.empty()) filename = sanitize(context.original_name);
    if (filename.empty()) filename = "capture";
    // Keeps the file from being hidden: ".jpg" becomes "jpg". A name of dots alone is erased
    // whole, because npos as the count means everything, and the next line replaces it.
    filename.erase(0, filename.find_first_not_of('.'));
    if (filename.empty()) filename = "capture";
    // Catches what appears only after rendering, such as "{batch}:x" with batch "C", which gives
    // the drive path "C:x".
    if (std::any_of(filename.begin(), filename.end(), is_separator_char) || has_control_character(filename) ||
        starts_absolute(filename)) {
        throw TemplateError(
            fmt::format("file name template {} does not give a plain file name", policy.filename_template));
    }

    // Comes after every check, so a refused template creates no folder. A suffix added here leaves
    // the returned sequence unchanged.
    if (make_dirs) {
        fs::create_directories(folder);
        filename = deduplicate(folder, filename, reserved);
    }
    return {folder, filename, number};
}

}  // namespace framory::tether
