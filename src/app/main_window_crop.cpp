// MainWindow: the auto-crop settings of the panel, the guide-crop overlay and its clearing, and
// automatic and manual deskew with its tuning dialog. Crop gestures and crop commands themselves
// go to the crop manager (connect_crop_manager).
#include "app/main_window.h"

#include "config.h"
#include "core/constants.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "core/pyformat.h"
#include "core/pymath.h"
#include "dialogs/deskew_diagnostic_dialog.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/status_message_label.h"
#include "utils/crop_utils.h"
#include "utils/levels.h"
#include "utils/skew_detection.h"

#include <QStatusBar>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace framory {
namespace {

// What the skew detector and its tuning dialog work on: the current image's detection picture
// (preview size, turned and mirrored, not deskewed, inverted for a negative) and its settings.
struct DeskewSource {
    std::string path;
    std::shared_ptr<ImageState> state;
    ImageBuffer image;
    std::optional<cv::Rect> crop;  // in the detection picture's pixels
    bool negative = false;
    double shadow_clip = 0.0;
    double highlight_clip = 0.0;
};

// None without a current image, or (with a warning) when its picture cannot be loaded.
std::optional<DeskewSource> current_deskew_source(ImageModel& model) {
    if (!model.current_image) return std::nullopt;
    DeskewSource source;
    source.path = *model.current_image;
    // The state is taken after the picture: a source replaced on disk gets a new one.
    auto image = model._get_image_for_autocrop(source.path);
    source.state = model.state(source.path);
    if (!source.state || !image || image->empty()) {
        main_window_log().warning("Could not load image for auto-deskew");
        return std::nullopt;
    }
    source.image = std::move(*image);
    const auto lock = model.lock_states();
    const ImageState& state = *source.state;
    source.crop = ImageModel::scale_crop_to_working_image(state, source.image);
    source.negative = state.negative_enabled;
    source.shadow_clip = state.level_shadow_clip;
    source.highlight_clip = state.level_highlight_clip;
    return source;
}

}  // namespace

void MainWindow::connect_crop_signals() {
    ImageOperationsPanel* panel = operations_panel;
    connect(panel, &ImageOperationsPanel::deskew_angle_changed, this, &MainWindow::on_deskew_applied);
    connect(panel, &ImageOperationsPanel::deskew_preview_changed, this, &MainWindow::on_deskew_preview);
    connect(panel, &ImageOperationsPanel::auto_deskew_requested, this, &MainWindow::trigger_auto_deskew);
    connect(panel, &ImageOperationsPanel::auto_crop_sensitivity_changed, this,
            &MainWindow::on_global_sensitivity_changed);
    connect(panel, &ImageOperationsPanel::auto_crop_shrink_changed, this, &MainWindow::on_global_shrink_changed);
    connect(panel, &ImageOperationsPanel::use_guide_crop_changed, this, &MainWindow::on_use_guide_crop_changed);
    connect(image_view, &ImageViewWithCrop::guide_crop_clear_requested, this,
            &MainWindow::on_guide_crop_clear_requested);
}

// ---- Auto-crop settings -------------------------------------------------------------------------

void MainWindow::on_global_sensitivity_changed(int sensitivity) {
    auto_crop_sensitivity = sensitivity;
    config->auto_crop_sensitivity = sensitivity;
    config->save_to_file(config_file_path);
}

void MainWindow::on_global_shrink_changed(int shrink_percent) {
    auto_crop_shrink_percent = shrink_percent;
    config->auto_crop_shrink_percent = shrink_percent;
    config->save_to_file(config_file_path);
}

void MainWindow::on_use_guide_crop_changed(bool enabled) {
    // The crop manager reads it from the settings at each auto-crop.
    config->use_guide_crop = enabled;
    config->save_to_file(config_file_path);
}

// ---- Guide overlay ------------------------------------------------------------------------------

void MainWindow::_update_guide_crop_overlay() {
    // Cleared only when nothing is to be shown: showing the same guide again must not announce
    // it anew.
    std::optional<QRect> on_preview;
    double relative_deskew = 0.0;
    const ImageModel& model = *image_model_;
    if (_guide_crop_source && _guide_crop_source->crop_rect && _guide_crop_source->crop_rect->enabled &&
        model.current_image) {
        if (const auto state = model.state(*model.current_image)) {
            const auto lock = model.lock_states();
            const auto full = state->get_transformed_full_res_dimensions();
            if (state->preview_width && state->preview_height && full) {
                const GuideCropSource& guide = *_guide_crop_source;
                const cv::Rect mapped = CropManager::_compute_pasted_crop_for_state(
                    *state, *guide.crop_rect, CropManager::_source_transform(guide), guide.source_width.value_or(0),
                    guide.source_height.value_or(0));
                const cv::Rect r = scale_rect(mapped.x, mapped.y, mapped.width, mapped.height, full->width,
                                              full->height, *state->preview_width, *state->preview_height);
                on_preview = QRect(r.x, r.y, r.width, r.height);
                relative_deskew = guide.deskew_angle.value_or(0.0) - state->deskew_angle;
            }
        }
    }
    if (on_preview) {
        image_view->set_guide_crop_rect(on_preview, true, relative_deskew);
    } else {
        image_view->clear_guide_crop_rect();
    }
}

void MainWindow::on_guide_crop_clear_requested() {
    _guide_crop_source.reset();
    image_view->clear_guide_crop_rect();
    statusBar()->showMessage(QStringLiteral("Guide crop cleared"), 2000);
}

// ---- Deskew -------------------------------------------------------------------------------------

void MainWindow::trigger_auto_deskew(bool diagnostic) {
    ImageModel& model = *image_model_;
    const auto selection = model.selection_in_order();
    if (selection.empty()) return;
    if (selection.size() > 1 && !diagnostic) {
        model.batch_auto_deskew(selection);
        return;
    }
    const auto source = current_deskew_source(model);
    if (!source) return;
    const ImageBuffer toned = apply_smart_tone_for_deskew(source->image, source->crop, source->negative,
                                                          source->shadow_clip, source->highlight_clip);
    if (diagnostic) {
        const auto run = detect_skew_angle(toned, source->crop, SkewParams{}, DIAGNOSTIC);
        _show_deskew_diagnostic(run.result, run.visualization, run.map);
        return;
    }
    const auto angle = detect_skew_angle(toned, source->crop);
    if (!angle) {
        status_label->setText(QStringLiteral("Auto-deskew: no skew detected"));
        return;
    }
    apply_deskew_angle(*angle, "Auto-deskew");
}

void MainWindow::_show_deskew_diagnostic(const std::optional<double>& angle, const cv::Mat& visualization,
                                         const ResultMap& statistics) {
    // Fetched afresh: the dialog boosts the contrast itself when asked.
    const auto source = current_deskew_source(*image_model_);
    if (!source) return;
    DeskewDiagnosticDialog dialog(source->image, source->crop, angle, visualization, statistics, source->negative,
                                  source->shadow_clip, source->highlight_clip, this);
    connect(&dialog, &DeskewDiagnosticDialog::angle_applied, this,
            [this, path = source->path, state = source->state](double applied) {
                // The dialog runs an event loop: apply only to the image it was opened for.
                if (image_model_->current_image != path || image_model_->state(path) != state) {
                    main_window_log().warning("Deskew dialog: {} is no longer the current image; nothing applied",
                                              path);
                    set_status_message(QStringLiteral("Deskew not applied - %1 is no longer the current image")
                                           .arg(QString::fromStdString(std::filesystem::path(path).filename().string())),
                                       ActivityPriority::WARNING, true);
                    return;
                }
                _apply_deskew_from_diagnostic(applied);
            });
    prompter().run_dialog(dialog);
}

void MainWindow::_apply_deskew_from_diagnostic(double angle) { apply_deskew_angle(angle, "Deskew"); }

void MainWindow::apply_deskew_angle(double angle, const char* source) {
    // The stored angle is limited; the panel and the status show what is stored.
    constexpr double limit = ImageProcessingConstants::MAX_DESKEW_ANGLE;
    const double stored = std::clamp(angle, -limit, limit);
    image_model_->set_deskew_angle(stored);
    operations_panel->show_deskew_angle(stored);
    image_view->set_deskew_angle(stored);
    image_view->show_deskew_grid = false;
    image_view->deskew_preview_delta = 0.0;
    image_view->update();
    const std::string text = std::string(source) + ": " + format_fixed(stored, 1) + "°";
    status_label->setText(QString::fromStdString(text));
    main_window_log().info("{}: {}°", source, format_fixed(stored, 2));
}

void MainWindow::on_deskew_preview(double angle) {
    double applied = 0.0;
    if (image_model_->current_image) {
        if (const auto state = image_model_->state(*image_model_->current_image)) {
            const auto lock = image_model_->lock_states();
            applied = state->deskew_angle;
        }
    }
    image_view->set_deskew_angle(angle);
    image_view->deskew_preview_delta = angle - applied;
    image_view->show_deskew_grid = true;
    image_view->update();
}

void MainWindow::on_deskew_applied(double angle) {
    image_view->show_deskew_grid = false;
    image_view->deskew_preview_delta = 0.0;
    image_view->update();
    // The slider shows an angle cut to the hundredth of a degree, and an automatic deskew finds
    // finer ones: let go where it stands, it would store the cut value, with an undo step that
    // empties the redo steps. Nothing changes when every selected image shows the value already;
    // zero (a reset, a snap) is always stored.
    if (angle != 0.0) {
        const long long shown = std::llround(angle * 100.0);
        bool all_show_it = true;
        const auto lock = image_model_->lock_states();
        for (const std::string& path : image_model_->selected_images) {
            const auto state = image_model_->images().get(path);
            if (state && trunc_int(state->deskew_angle * 100.0) != shown) all_show_it = false;
        }
        if (all_show_it) return;
    }
    image_model_->set_deskew_angle(angle);
}

}  // namespace framory
