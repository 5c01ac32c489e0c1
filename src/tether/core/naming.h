// Capture naming: the folder and file name of every tethered capture, from two templates.
//
// A template is text with fields in braces, "{token}" or "{token:spec}", and "{{" / "}}" for
// literal braces. Tokens: batch, camera, date, datetime, ext, original, seq, serial, time,
// type, vendor. Date tokens take strftime patterns, seq an integer spec ("04d"), text tokens
// the usual fill/align/width/precision spec. Each token's text is sanitised on its own, so a
// camera or batch name can never add a folder level; the template's own text is checked by
// unsafe_template_reason and by plan, so no template leads outside the capture folder.
//
// Numbering lists the target folder at each capture (no stored counter), and also counts the
// names reserved for downloads still under way (PathReservations), so two captures planned
// before the first one lands still get distinct numbers.
#pragma once

#include "tether/core/datetime.h"
#include "tether/core/file_names.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory::tether {

inline constexpr std::string_view DEFAULT_FOLDER_TEMPLATE = "{date:%y%m%d}-{batch}";
inline constexpr std::string_view DEFAULT_FILENAME_TEMPLATE = "{date:%y%m%d}-{batch}-{seq:04d}{ext}";

// The user-facing naming settings.
struct NamingPolicy {
    std::string folder_template{DEFAULT_FOLDER_TEMPLATE};
    std::string filename_template{DEFAULT_FILENAME_TEMPLATE};
    std::string batch;
    bool lowercase_extension = true;

    NamingPolicy with_batch(std::string new_batch) const;
    bool operator==(const NamingPolicy&) const = default;
};

// Everything a template may refer to for one capture.
struct NameContext {
    std::string original_name = "IMG_0001.JPG";
    std::string extension = ".jpg";
    std::string camera_model;
    std::string camera_name;
    std::string serial;
    int vendor_id = 0;
    std::optional<DateTime> captured_at;
    bool is_raw = false;

    // original_name without / with only its last extension (see split_extension).
    std::string stem() const;
    std::string original_extension() const;
};

// What is wrong with a template, for the user.
class TemplateError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Safe to embed in a file name: no / \ : * ? " < > | or control characters, white-space runs
// as one blank, trimmed, runs of dots as one dot.
std::string sanitize(std::string_view text);

// The rendered template (empty template: empty text); throws TemplateError.
std::string render(std::string_view template_text, const NameContext& context, const NamingPolicy& policy,
                   std::int64_t sequence = 1);

// Which template is being checked: a folder template may hold relative folder levels, a file
// template none.
enum class TemplateKind { FOLDER, FILENAME };

// Why a template's own text could lead outside the capture folder (absolute, a ".." level, a
// folder level in a file template, a control character), or no value when it cannot.
std::optional<std::string> unsafe_template_reason(std::string_view template_text, TemplateKind kind);

// Names planned for downloads still under way. They count as taken for numbering and
// de-duplication, as if already on disk, until the last copy of their token is released.
// Copies of a PathReservations share one registry.
class PathReservations {
public:
    using Token = std::shared_ptr<const void>;

    PathReservations();
    Token reserve(const std::filesystem::path& folder, const std::string& filename);
    bool contains(const std::filesystem::path& folder, const std::string& filename) const;
    std::vector<std::string> names_in(const std::filesystem::path& folder) const;
    std::size_t size() const;

    struct Registry;

private:
    std::shared_ptr<Registry> registry_;
};

// The next free number: 1 + the largest N of the folder's entries (and reserved names) named
// prefix + N digits + anything; 1 when the folder does not exist or nothing counts.
std::int64_t next_sequence(const std::filesystem::path& folder, std::string_view prefix,
                           const PathReservations* reserved = nullptr);

// A name free in the folder: the name itself, else stem-1..stem-9999 + extension; throws
// std::runtime_error when all are taken.
std::string deduplicate(const std::filesystem::path& folder, const std::string& filename,
                        const PathReservations* reserved = nullptr);

struct NamePlan {
    std::filesystem::path folder;
    std::string filename;
    std::int64_t sequence = 1;
};

// The folder (root + rendered folder template) and file name for one capture. With make_dirs
// the folder is created and the name de-duplicated; without, nothing on disk is touched beyond
// listing the folder. A forced sequence skips numbering. Throws TemplateError (also for a
// template that would lead outside root), std::filesystem::filesystem_error, or
// std::runtime_error when no free name is left.
NamePlan plan(const std::filesystem::path& root, const NameContext& context, const NamingPolicy& policy,
              bool make_dirs = false, std::optional<std::int64_t> sequence = std::nullopt,
              const PathReservations* reserved = nullptr);

}  // namespace framory::tether
