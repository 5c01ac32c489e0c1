// One image of an export run, on a worker of the run's pool: load the source at full
// resolution, render it to FINAL, crop, optionally shrink and sharpen, write it, and when asked
// write a second copy rendered without dust removal. Each job reports exactly once through the
// run's signaller, queued to the user-interface thread.
#pragma once

#include "dialogs/export_options.h"
#include "models/image_state.h"

#include <QObject>
#include <QRunnable>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace framory {

class ExportManager;
class ImageProcessor;

// The error text of a job that did not start because the run was aborted; no failure produces it.
inline constexpr std::string_view EXPORT_ABORT_MARKER = "\x1b[export aborted]";

// The abort request of one run: set on the user-interface thread, read once by each job.
using ExportAbortFlag = std::shared_ptr<std::atomic<bool>>;

// Made on the user-interface thread for one run; jobs emit through it from their threads.
class ExportSignaller : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // idx: 1-based place in the export list; error empty on success, EXPORT_ABORT_MARKER for a
    // job that never started.
    void image_done(int idx, bool ok, const QString& error, const QString& source_name, const QString& dest_name,
                    const QString& out_dir);
};

// Where the copy without dust removal of out_path goes: its stem + "_undusted" + out_ext, beside it.
std::string export_undusted_path(const std::string& out_path, const std::string& out_ext);

class ExportJob : public QRunnable {
public:
    // state: the job's own clone (without caches); manager, processor and signaller must outlive
    // the job. size_px: the longest side allowed, none for the original size.
    ExportJob(const ExportManager& manager, const ImageProcessor& processor, int idx, ImageState state,
              std::string source_name, std::string dest_name, std::string out_path, std::string out_dir,
              std::string out_ext, ExportOptions options, std::optional<int> size_px, bool dual_dust,
              ExportAbortFlag abort_event, ExportSignaller* signaller);

    // Always ends with exactly one report.
    void run() override;
    void _done(bool ok, const std::string& error = {});
    // The crop, then the shrink to size_px, then the output sharpening when asked.
    ImageBuffer _finalize(const ImageBuffer& rendered, const ImageState& state) const;

    // Where the copy without dust removal goes: out_path's stem + "_undusted" + out_ext, beside it.
    std::string undusted_path() const;

    const ExportManager& manager;
    const ImageProcessor& processor;
    const int idx;
    ImageState state;
    const std::string source_name;
    const std::string dest_name;
    const std::string out_path;
    const std::string out_dir;
    const std::string out_ext;
    const ExportOptions options;
    const std::optional<int> size_px;
    const bool dual_dust;
    const ExportAbortFlag abort_event;
    ExportSignaller* const signaller;

private:
    void export_image();
};

}  // namespace framory
