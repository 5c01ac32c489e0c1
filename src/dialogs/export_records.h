// The records an export run hands between the flow and its progress dialog: an existing
// destination file the user decides about, and the totals shown on the summary.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace framory {

// One existing destination file. resolution: "skip", "overwrite", "rename" or none.
struct ExportConflict {
    QString source_path;
    QString dest_path;
    std::int64_t existing_size = 0;
    QDateTime existing_modified;
    std::optional<QString> resolution;
};

// The totals of a run; errors are (source file name, error text). renamed: images that would
// have shared a destination with an earlier image of the run and got a numbered name instead;
// missing: images whose source file was gone, left out without a job; not_exported: images whose
// job never ran because the run was cancelled or the program quit.
struct ExportSummary {
    int total = 0;
    int succeeded = 0;
    int skipped = 0;
    int failed = 0;
    std::vector<std::pair<QString, QString>> errors;
    QString output_dir;
    double elapsed_seconds = 0.0;
    int renamed = 0;
    int missing = 0;
    int not_exported = 0;
};

}  // namespace framory
