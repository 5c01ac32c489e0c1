// MainWindow: turning images upright from the faces found in them.
#include "app/main_window.h"

#include "core/logging_config.h"
#include "models/image_model.h"
#include "utils/face_orientation.h"

namespace framory {

FaceOrientationDetector* MainWindow::_get_face_detector() {
    if (_face_detector) return _face_detector.get();
    if (!FACE_DETECTION_AVAILABLE()) return nullptr;
    try {
        // Kept for the window's life: every new detector takes graphics resources of its own.
        _face_detector = std::make_unique<FaceOrientationDetector>();
    } catch (const std::exception& e) {
        main_window_log().warning("Face detection could not be started: {}", e.what());
        return nullptr;
    }
    return _face_detector.get();
}

void MainWindow::_apply_auto_rotate_single(const std::string& path) {
    FaceOrientationDetector* detector = _get_face_detector();
    if (!detector) return;
    ImageModel& model = *image_model_;
    const auto state = model.state(path);
    if (!state) return;
    {
        // The analysis must see the adjustments just written.
        const auto lock = model.lock_states();
        state->working_image_cache = ImageBuffer();
        state->pipeline_cache.clear_all();
    }
    const auto picture = model.get_image_at_stage(path, PipelineStage::FINAL);
    if (!picture || picture->empty()) return;
    const RotationInfo info = detector->detect_rotation_with_info(*picture);
    if (info.rotation && *info.rotation != 0) model.apply_rotation_for_auto_rotate(path, *info.rotation);
}

}  // namespace framory
