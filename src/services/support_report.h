// The support report: a ZIP archive the user can send to support, holding a readable report
// ("diagnostic-report.txt"), the run's activity events ("activity-events.json"), optionally a
// snapshot of the current image's settings ("current-state.json") and optionally this run's
// lines of the technical log ("technical-log.txt").
//
// Privacy: unless full paths are allowed, no image path reaches the archive. The snapshot's
// image paths become file names or "(omitted)", and the same rule is applied to every other
// text of the archive that may quote a path (event summaries and fields, log lines): known
// image paths and any absolute path are cut down to their file name, or replaced by
// "(omitted)" together with image file names when file names are not allowed either.
#pragma once

#include "core/activity_event.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace framory {

struct DiagnosticReportInputs {
    std::string app_version;
    std::string session_id;
    std::vector<ActivityEvent> events;  // oldest first
    // The main window's snapshot; "images" (list of path texts) and "current_image" (path
    // text or null) are filtered, every other key is copied as it stands.
    nlohmann::ordered_json current_state = nlohmann::ordered_json::object();
    // The current technical log; its backups are this path with ".1" and ".2" appended.
    std::string log_path;
    bool include_filenames = false;
    bool include_full_paths = false;  // implies file names
    bool include_technical_log = true;
    bool include_current_state = true;
};

// The archive could not be made or written; what() names the file and the reason.
class DiagnosticReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the archive and writes it to output_path in one step (temporary file in the same
// folder, renamed over the target), so a failure leaves any earlier file at that path as it
// was. Returns output_path; throws DiagnosticReportError on failure.
std::string write_diagnostic_report(const std::string& output_path, const DiagnosticReportInputs& inputs);

// The snapshot as the archive holds it (a copy; the input is not changed).
nlohmann::ordered_json filter_diagnostic_state(const nlohmann::ordered_json& state, bool include_filenames,
                                               bool include_full_paths);

// This run's lines of the technical log: every line holding "session=<session_id>", from the
// current file, then ".1", then ".2"; missing or unreadable files are skipped. Lines joined by
// line feeds with one after the last; empty when none.
std::string technical_log_excerpt(const std::string& log_path, const std::string& session_id);

// Operating system, its release and the processor architecture, on one line.
std::string platform_description();

}  // namespace framory
