// MainWindow: copying the attributes of one image and pasting them group by group onto the
// selection, taking the guide crop from the current image, the adjustment panel brought in line
// with edits that bypassed it, and the Reset of the selection.
#include "app/main_window.h"

#include "config.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "dialogs/paste_attributes_dialog.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"

#include <QFileInfo>
#include <fmt/format.h>

namespace framory {
namespace {

// The groups chosen in the dialog; a missing key counts as chosen.
struct PasteGroups {
    bool negative = true;
    bool tune = true;
    bool white_balance = true;
    bool crop = true;
    bool transformations = true;
    bool retouch = true;

    explicit PasteGroups(const PasteSelections& chosen) {
        const auto pick = [&chosen](const char* key) {
            const auto found = chosen.find(key);
            return found == chosen.end() || found->second;
        };
        negative = pick("negative");
        tune = pick("tune");
        white_balance = pick("white_balance");
        crop = pick("crop");
        transformations = pick("transformations");
        retouch = pick("retouch");
    }
};

std::string file_name(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName().toStdString(); }

std::string placement_text(const GuideCropSource& record) {
    const CropRect crop = record.crop_rect.value_or(CropRect{});
    return fmt::format("crop=({}, {}, {}, {}, enabled={}), rotation={}, source size={}x{}", crop.x, crop.y, crop.width,
                       crop.height, crop.enabled, record.source_rotation.value_or(0), record.source_width.value_or(0),
                       record.source_height.value_or(0));
}

}  // namespace

void MainWindow::connect_paste_signals() {
    ImageOperationsPanel* panel = operations_panel;
    connect(panel, &ImageOperationsPanel::reset_requested, this, &MainWindow::reset_images);
    connect(panel, &ImageOperationsPanel::copy_attributes_requested, this, &MainWindow::copy_image_attributes);
    connect(panel, &ImageOperationsPanel::paste_attributes_requested, this, &MainWindow::paste_image_attributes);
}

void MainWindow::copy_image_attributes() {
    ImageModel& model = *image_model_;
    if (model.selected_images.size() != 1 || !model.current_image) return;
    const std::string path = *model.current_image;
    // The source size places the crop on other captures; read it from the file when unknown.
    model._ensure_dimensions_populated(path);
    const auto state = model.state(path);
    if (!state) return;
    {
        const auto lock = model.lock_states();
        _copied_attributes = copied_attributes_from_state(*state);
    }
    main_window_log().debug("Copied attributes from {}: {}", file_name(path), placement_text(*_copied_attributes));
    set_status_message(QStringLiteral("Image attributes copied"), ActivityPriority::NEUTRAL, true);
}

void MainWindow::set_guide_crop_from_current() {
    ImageModel& model = *image_model_;
    if (!model.current_image) {
        set_status_message(QStringLiteral("No image selected"), ActivityPriority::WARNING, true);
        return;
    }
    const std::string path = *model.current_image;
    model._ensure_dimensions_populated(path);
    const auto state = model.state(path);
    if (!state) {
        set_status_message(QStringLiteral("No image selected"), ActivityPriority::WARNING, true);
        return;
    }
    GuideCropSource guide;
    {
        const auto lock = model.lock_states();
        if (!state->crop_rect.enabled) {
            set_status_message(QStringLiteral("No crop to use as guide - crop the image first"),
                               ActivityPriority::WARNING, true);
            return;
        }
        guide = placement_from_state(*state);
    }
    _guide_crop_source = guide;
    main_window_log().debug("Guide crop set from {}: {}", file_name(path), placement_text(guide));
    set_status_message(QStringLiteral("Guide crop set"), ActivityPriority::NEUTRAL, true);
    _update_guide_crop_overlay();
}

void MainWindow::paste_image_attributes() {
    ImageModel& model = *image_model_;
    if (!_copied_attributes) {
        set_status_message(QStringLiteral("No attributes copied - use Cmd+C first"), ActivityPriority::WARNING, true);
        return;
    }
    if (model.selected_images.empty()) {
        set_status_message(QStringLiteral("No images selected"), ActivityPriority::WARNING, true);
        return;
    }
    // The dialog runs an event loop, and the paste may reach many images: no batch may start
    // meanwhile, nor may this one start inside another.
    const ImageModel::BatchGuard guard(model, false, "Paste attributes");
    if (!guard) {
        set_status_message(QStringLiteral("Paste not done - another operation on the images is still running"),
                           ActivityPriority::WARNING, true);
        return;
    }
    PasteAttributesDialog dialog(this);
    if (prompter().run_dialog(dialog) != QDialog::Accepted) return;
    const PasteGroups groups(dialog.selections());
    config->paste_attr_negative = groups.negative;
    config->paste_attr_tune = groups.tune;
    config->paste_attr_white_balance = groups.white_balance;
    config->paste_attr_crop = groups.crop;
    config->paste_attr_transformations = groups.transformations;
    config->paste_attr_retouch = groups.retouch;
    config->save_to_file(config_file_path);

    // The copy and the selection as they are now, after the dialog's event loop.
    const CopiedAttributes copy = *_copied_attributes;
    const ImageTransformation source_transform = CropManager::_source_transform(copy);
    const auto targets = model.selection_in_order();
    for (const auto& path : targets) {
        if (!model.is_loaded(path)) continue;
        // A pasted crop lands, and a turned crop follows the picture, through the target's
        // capture size: read it from the file when unknown.
        if (groups.crop || groups.transformations) model._ensure_dimensions_populated(path);
        {
            const auto lock = model.lock_states();
            const auto state = model.images().get(path);
            if (!state) continue;
            model._save_undo_state(path);
            ImageState& s = *state;
            if (groups.negative) {
                s.negative_enabled = copy.negative_enabled;
                s.invert_enabled = copy.negative_enabled;
                s.film_base_rgb = copy.film_base_rgb;
                s.film_slope_rb = copy.film_slope_rb;
                s.pipeline_cache.invalidate_from_stage(PipelineStage::NEGATIVE);
            }
            if (groups.tune) {
                s.auto_levels_enabled = copy.auto_levels_enabled;
                s.bw_enabled = copy.bw_enabled;
                s.exposure_adjustment = copy.exposure_adjustment;
                s.saturation_adjustment = copy.saturation_adjustment;
                s.level_shadow_clip = copy.level_shadow_clip;
                s.level_highlight_clip = copy.level_highlight_clip;
                s.pipeline_cache.invalidate_from_stage(PipelineStage::NEGATIVE);
            }
            if (groups.white_balance) {
                s.wb_method = copy.wb_method;
                s.wb_temperature = copy.wb_temperature;
                s.wb_tint = copy.wb_tint;
                s.wb_grey_point_rgb = copy.wb_grey_point_rgb;
                // After a pasted negative flag, so that it sees the target as it now is.
                s.pipeline_cache.invalidate_from_stage(wb_invalidation_stage(s));
            }
            if (groups.transformations) {
                // As an interactive rotation or mirror does: the target's own crop follows the
                // picture, its deskew changes sign with a single mirror, its preview size turns.
                model._apply_geometric_transform_to_single_image(path, copy.rotation, copy.flip_h, copy.flip_v, false,
                                                                 false);
            }
            if (groups.crop) {
                const CropRect copied = copy.crop_rect.value_or(CropRect{});
                const cv::Rect mapped = CropManager::_compute_pasted_crop_for_state(
                    s, copied, source_transform, copy.source_width.value_or(0), copy.source_height.value_or(0));
                s.apply_crop_rect(CropRect{mapped.x, mapped.y, mapped.width, mapped.height, copied.enabled});
                s._preview_crop_x.reset();
                s._preview_crop_y.reset();
                s._preview_crop_w.reset();
                s._preview_crop_h.reset();
                s.deskew_angle = copy.deskew_angle.value_or(0.0);
                s.pipeline_cache.invalidate_from_stage(PipelineStage::GEOMETRIC);
            }
            if (groups.retouch) {
                s.dust_removal_enabled = copy.dust_removal_enabled;
                s.dust_removed_cache.release();
                s.dust_removed_cache_dimension.reset();
                s.pipeline_cache.invalidate_from_stage(PipelineStage::DUST_REMOVAL, true);
            }
            s.display_thumbnail_cache = QImage();
            s.display_thumbnail_signature.clear();
            s.working_image_cache.release();
            s.before_after_image_cache.release();
            s.is_edited = true;
        }
        emit model.state_changed(QString::fromStdString(path));
    }
    _sync_operations_panel_to_current_state();
    const std::size_t count = model.selected_images.size();
    main_window_log().info("Pasted attributes to {} image(s)", count);
    set_status_message(QStringLiteral("Pasted attributes to %1 image(s)").arg(count), ActivityPriority::NEUTRAL, true);
}

void MainWindow::_sync_operations_panel_to_current_state() {
    ImageModel& model = *image_model_;
    if (!model.current_image) return;
    const auto state = model.state(*model.current_image);
    if (!state) return;
    {
        // Writes every control with its change signals blocked.
        const auto lock = model.lock_states();
        operations_panel->update_from_image_state(*state);
    }
    _refresh_film_base_readout();
}

void MainWindow::reset_images() {
    if (image_model_->selected_images.empty()) return;
    image_model_->reset_selected_images();
}

}  // namespace framory
