// MainWindow: face-based automatic rotation. The window owns one face-orientation detector, runs
// it over the selection with status-bar progress, turns the images whose faces are not upright,
// sums the run up in the status line and, when asked, shows a per-image detection report.
#include "app/main_window.h"

#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "dialogs/auto_rotate_report_dialog.h"
#include "models/image_model.h"
#include "utils/face_orientation.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QStringList>

#include <exception>
#include <map>

namespace framory {
namespace {

// The detector's answer, or none (logged) when detection failed on this picture. A detector that
// cannot work at all (its model unreadable) throws FaceDetectionUnavailable.
std::optional<RotationInfo> detect_rotation(FaceOrientationDetector& detector, const ImageBuffer& picture,
                                            const std::string& path) {
    try {
        return detector.detect_rotation_with_info(picture);
    } catch (const FaceDetectionUnavailable&) {
        // Handlers are tried in order, so this one comes first. Swallowed below, a detector that
        // cannot work could be logged again as a separate failure for each picture instead of
        // ending the run.
        throw;
    } catch (const std::exception& e) {
        main_window_log().error("Face orientation detection failed for {}: {}", path, e.what());
        // An empty answer lets the caller go on with the next picture, so one bad image does not
        // stop a batch.
        return std::nullopt;
    }
}

}  // namespace

// Makes the detector on first use and keeps it in the window, so later calls get the same object.
// The window keeps ownership; callers must handle a null result.
FaceOrientationDetector* MainWindow::_get_face_detector() {
    if (_face_detector) return _face_detector.get();
    if (!FACE_DETECTION_AVAILABLE()) return nullptr;
    try {
        _face_detector = std::make_unique<FaceOrientationDetector>();
    } catch (const std::exception& e) {
        main_window_log().error("Face orientation detector could not be made: {}", e.what());
        // Nothing is stored on failure, so the next request tries to construct the detector again.
        return nullptr;
    }
    return _face_detector.get();
}

// Works in three steps: analyse and turn each selected image under a batch guard, build the
// summary from the records, then optionally open the report. Each early return leaves a warning in
// the status line.
void MainWindow::on_auto_rotate_requested(bool show_report) {
    ImageModel& model = *image_model_;
    // A local list fixes the work and its order, so a selection that changes while events run does
    // not disturb the loop.
    const std::vector<std::string> paths = model.selection_in_order();
    if (paths.empty()) {
        set_status_message(QStringLiteral("No images selected"), ActivityPriority::WARNING, true);
        return;
    }
    const auto say_unavailable = [this](const QString& reason) {
        set_status_message(QStringLiteral("Face detection not available: ") + reason, ActivityPriority::WARNING,
                           true);
    };
    FaceOrientationDetector* detector = _get_face_detector();
    if (!detector) {
        const auto& error = FACE_DETECTION_ERROR();
        say_unavailable(error ? QString::fromStdString(*error)
                              : QStringLiteral("Face orientation module not available"));
        return;
    }

    std::vector<AutoRotateRecord> records;
    int rotated_count = 0;
    int no_face_count = 0;
    std::map<int, int> turns;  // applied turn -> images
    {
        // Progress lets pending events run: images may be removed or replaced between two of
        // them, and no other batch may start meanwhile.
        const ImageModel::BatchGuard guard(model, false, "auto-rotate");
        // Checked before the progress bar is touched, so a refused run leaves the display of the
        // running batch alone. The guard ends with this block, before the summary and the report
        // dialog.
        if (!guard) {
            set_status_message(QStringLiteral("Auto-rotate refused: another batch operation is still running"),
                               ActivityPriority::WARNING, true);
            return;
        }
        const int count = static_cast<int>(paths.size());
        show_progress(count, QStringLiteral("Auto-rotating %1 image(s)...").arg(count));
        int done = 0;
        try {
            for (const std::string& path : paths) {
                // An image removed since the run began has no state any more. It gets no record,
                // but still counts as a finished step below.
                if (const auto state = model.state(path)) {
                    AutoRotateRecord record;
                    record.file = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
                    record.filepath = path;
                    ImageBuffer picture;
                    {
                        // The picture and its rotation are read under one lock so that they belong
                        // together. The lock is released before any rendering or detection starts.
                        const auto lock = model.lock_states();
                        picture = state->working_image_cache;
                        record.current_rotation = state->transformation.rotation;
                    }
                    // The cached working image is preferred; the final pipeline stage is rendered
                    // only when that cache is empty.
                    if (picture.empty()) {
                        const auto render = model.get_image_at_stage(path, PipelineStage::FINAL);
                        if (render) picture = *render;
                    }
                    // The detector is not called with an empty picture. A failed render and a
                    // failed detection both arrive here as no info and become an error record.
                    const std::optional<RotationInfo> info =
                        picture.empty() ? std::nullopt : detect_rotation(*detector, picture, path);
                    if (!info) {
                        record.error = "Failed to load image";
                    } else {
                        record.img_size = std::to_string(picture.cols) + "x" + std::to_string(picture.rows);
                        record.info = *info;
                        // A missing rotation is treated as 0, meaning no turn, so the test below
                        // needs only one number.
                        const int turn = info->rotation.value_or(0);
                        // The render may have let events run: turn only the state that was analysed.
                        if (turn != 0 && model.state(path) == state &&
                            model.apply_rotation_for_auto_rotate(path, turn)) {
                            record.rotation_applied = true;
                            ++rotated_count;
                            // Counts images by angle for the summary: two images turned by 90 and
                            // one by 180 give "2x 90°, 1x 180°", with the angles ascending because
                            // the map is sorted.
                            ++turns[turn];
                        } else {
                            ++no_face_count;
                        }
                    }
                    records.push_back(std::move(record));
                }
                // Advances for skipped and failed images too, so the bar reaches the full count at
                // the end of the loop.
                update_progress(++done);
            }
        } catch (const FaceDetectionUnavailable& e) {
            // The network is made on the first detection: the run ends before anything is turned.
            main_window_log().error("Face detection not available: {}", e.what());
            status_progress->hide();
            say_unavailable(QString::fromStdString(e.what()));
            return;
        }
    }

    int total_faces = 0;
    for (const AutoRotateRecord& record : records) {
        // Records with an error carry no detection result, so they are left out of the total.
        if (!record.error) total_faces += record.info.face_count;
    }
    QString summary;
    if (rotated_count > 0) {
        QStringList entries;
        for (const auto& [angle, images] : turns) entries << QStringLiteral("%1x %2°").arg(images).arg(angle);
        summary = QStringLiteral("Auto-rotate: %1 face(s) found, rotated %2 image(s) (%3)")
                      .arg(total_faces)
                      .arg(rotated_count)
                      .arg(entries.join(QStringLiteral(", ")));
    } else if (total_faces > 0) {
        summary = QStringLiteral("Auto-rotate: %1 face(s) found, no rotation needed").arg(total_faces);
    } else {
        summary = QStringLiteral("Auto-rotate: No faces detected");
    }
    hide_progress(summary);
    if (show_report) _show_auto_rotate_debug_dialog(records, rotated_count, no_face_count);
}

// Rotates one image after its state was edited. It reports nothing in the status line: a missing
// detector, an image that is gone or a failed render simply leaves the image as it is.
void MainWindow::_apply_auto_rotate_single(const std::string& path, const std::shared_ptr<ImageState>& state) {
    FaceOrientationDetector* detector = _get_face_detector();
    if (!detector || !state) return;
    ImageModel& model = *image_model_;
    {
        // The analysis must see the adjustments just written into the state.
        const auto lock = model.lock_states();
        // The path may meanwhile belong to another state or to none. Comparing the pointers makes
        // sure that only the state passed in is invalidated and analysed.
        if (model.images().get(path) != state) return;
        // Both caches go together: a result kept in either could hand the detector a picture from
        // before the adjustments.
        state->working_image_cache.release();
        state->pipeline_cache.clear_all();
    }
    // Rendered after the lock is released. Unlike the batch run, which accepts a cached working
    // image, this path asks for a fresh final stage.
    const auto render = model.get_image_at_stage(path, PipelineStage::FINAL);
    if (!render || render->empty()) return;
    std::optional<RotationInfo> info;
    try {
        info = detect_rotation(*detector, *render, path);
    } catch (const FaceDetectionUnavailable& e) {
        main_window_log().error("Face detection not available: {}", e.what());
        return;
    }
    // Both a failed detection and a result without a rotation become 0, which means nothing to
    // apply.
    const int turn = info ? info->rotation.value_or(0) : 0;
    // The state is compared once more because it may have been replaced during rendering or
    // detection, and the turn belongs to the analysed one only.
    if (turn != 0 && model.state(path) == state) model.apply_rotation_for_auto_rotate(path, turn);
}

void MainWindow::_show_auto_rotate_debug_dialog(const std::vector<AutoRotateRecord>& records, int rotated_count,
                                                int no_face_count) {
    // Can hold fewer entries than there are records: failed images and images without a working
    // picture get no preview, but the dialog still receives all records.
    std::vector<AutoRotateReportDialog::Preview> previews;
    for (const AutoRotateRecord& record : records) {
        if (record.error) continue;
        const auto working = image_model_->get_working_image(record.filepath);
        if (!working || working->image.isNull()) continue;
        // One angle serves both the caption and the annotated preview, so the two cannot disagree.
        const int angle = auto_rotate_shown_angle(record);
        previews.push_back({QStringLiteral("%1 @ %2°").arg(QString::fromStdString(record.file)).arg(angle),
                            auto_rotate_annotated_preview(working->image, record, angle)});
    }
    AutoRotateReportDialog dialog(records, rotated_count, no_face_count, previews, this);
    // The dialog lives on the stack and must be finished with when this call returns.
    prompter().run_dialog(dialog);
}

}  // namespace framory
