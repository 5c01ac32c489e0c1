// MainWindow: handlers of the adjustment panel, the view's edit keys and the developer switches
// that change white balance or negative conversion for every image.
#include "app/main_window.h"

#include "config.h"
#include "core/constants.h"
#include "core/feature_flags.h"
#include "core/logging_config.h"
#include "dialogs/face_wb_lab_dialog.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/status_message_label.h"

#include <QAction>
#include <QSignalBlocker>

namespace framory {
namespace {

// A switch that changes how every image renders from stage on: each image's previews are dropped
// and the current one is shown again.
void rerender_every_image_from(ImageModel& model, PipelineStage stage) {
    {
        // One lock covers the whole walk, so the image map and the caches are not changed by
        // another holder of the lock halfway through. The inner block ends before the signal
        // below, so slots that run directly on it do not start under this lock.
        const auto lock = model.lock_states();
        for (const auto& [path, state] : model.images()) {
            // Results of stages before the given one are left alone. The two finished pictures
            // below have no stages, so they are released whole.
            state->pipeline_cache.invalidate_from_stage(stage);
            state->working_image_cache.release();
            state->before_after_image_cache.release();
        }
    }
    // Only the current image is announced. The others have merely lost their caches, and without a
    // current image nothing is announced.
    if (model.current_image) emit model.state_changed(QString::fromStdString(*model.current_image));
}

}  // namespace

// Ties the panel's and the view's signals to the handlers below. It must run once per window,
// after both widgets exist: Qt does not merge repeated connections, so a second run would make
// each handler act twice per signal, and a toggle such as toggle_bw would undo itself.
void MainWindow::connect_adjust_signals() {
    ImageOperationsPanel* panel = operations_panel;
    connect(panel, &ImageOperationsPanel::auto_levels_toggled, this, &MainWindow::on_auto_levels_toggled);
    connect(panel, &ImageOperationsPanel::bw_toggled, this, &MainWindow::on_bw_toggled);
    connect(panel, &ImageOperationsPanel::dust_removal_toggled, this, &MainWindow::on_dust_removal_toggled);
    connect(image_view, &ImageViewWithCrop::dust_preview_mode_requested, this,
            &MainWindow::on_dust_removal_display_mode_changed);
    connect(panel, &ImageOperationsPanel::rotation_changed, this, &MainWindow::on_rotation_changed);
    connect(panel, &ImageOperationsPanel::mirror_changed, this, &MainWindow::on_mirror_changed);
    connect(panel, &ImageOperationsPanel::transform_reset_requested, this, &MainWindow::on_transform_reset);
    connect(panel, &ImageOperationsPanel::wb_method_changed, this, &MainWindow::on_wb_method_changed);
    connect(panel, &ImageOperationsPanel::custom_wb_changed, this, &MainWindow::on_custom_wb_changed);
    connect(panel, &ImageOperationsPanel::wb_reset_requested, this, &MainWindow::on_wb_reset);
    connect(panel, &ImageOperationsPanel::face_wb_lab_requested, this, &MainWindow::_on_face_wb_lab_from_button);

    connect(image_view, &ImageViewWithCrop::toggle_black_and_white_requested, this, &MainWindow::toggle_bw);
    connect(image_view, &ImageViewWithCrop::before_after_mode_requested, this,
            &MainWindow::on_before_after_mode_requested);
}

// ---- Geometry -----------------------------------------------------------------------------------

void MainWindow::rotate_image(int degrees) { image_model_->rotate_selected_by(degrees); }

// The panel sends a step to add, not a final angle, so this takes the same path as rotate_image.
void MainWindow::on_rotation_changed(int step) { image_model_->rotate_selected_by(step); }

void MainWindow::on_mirror_changed(bool flip_h, bool flip_v) { image_model_->apply_transformation(0, flip_h, flip_v); }

void MainWindow::on_transform_reset() { image_model_->reset_selected_rotation_and_mirror(); }

// ---- White balance ------------------------------------------------------------------------------

void MainWindow::on_wb_method_changed(const QString& method_name) {
    // The name is put in upper case before the lookup, so its case does not matter. A name that
    // matches no method is logged and leaves the images as they were.
    const auto method = white_balance_method_from_name(method_name.toUpper().toStdString());
    if (!method) {
        main_window_log().warning("Unknown WB method name: {}", method_name.toStdString());
        return;
    }
    image_model_->set_wb_method(*method);
}

void MainWindow::on_custom_wb_changed(double temperature, double tint) {
    image_model_->set_custom_wb_values(temperature, tint);
}

void MainWindow::apply_auto_wb() {
    // Without this return the status line would report a white balance that was applied to
    // nothing.
    if (image_model_->selected_images.empty()) return;
    image_model_->set_wb_method(WhiteBalanceMethod::SHADES_OF_GRAY);
    status_label->setText(QStringLiteral("Auto white balance applied"));
}

// Sets each selected image to Manual with temperature and tint 0. It works image by image because
// only those that differ from this get an undo step, dropped caches and a state_changed. The lock
// is taken afresh for each image and let go before the signals.
void MainWindow::on_wb_reset() {
    ImageModel& model = *image_model_;
    const auto selection = model.selection_in_order();
    if (selection.empty()) return;
    emit model.processing_started(static_cast<int>(selection.size()), QStringLiteral("Setting custom WB..."));
    int done = 0;
    for (const auto& path : selection) {
        bool changed = false;
        {
            const auto lock = model.lock_states();
            if (const auto state = model.images().get(path)) {
                // Any one difference is enough: Manual with temperature 0 and tint 5 is reset, and
                // so is another method with both values at 0. Manual with 0 and 0 goes to the else
                // branch and gets no undo step.
                if (state->wb_method != WhiteBalanceMethod::CUSTOM || state->wb_temperature != 0.0 ||
                    state->wb_tint != 0.0) {
                    // Must come before the first assignment, or the undo step would hold the reset
                    // values instead of the old ones.
                    model._save_undo_state(path);
                    state->wb_grey_point_rgb.reset();
                    state->wb_method = WhiteBalanceMethod::CUSTOM;
                    state->wb_temperature = 0.0;
                    state->wb_tint = 0.0;
                    state->working_image_cache.release();
                    state->before_after_image_cache.release();
                    // The stage is worked out from the state as it stands after the reset, so this
                    // follows the assignments.
                    state->pipeline_cache.invalidate_from_stage(wb_invalidation_stage(*state));
                    state->is_edited = true;
                    changed = true;
                } else {
                    // Already neutral Manual: only a leftover grey point goes, which renders nothing.
                    state->wb_grey_point_rgb.reset();
                }
            }
        }
        if (changed) emit model.state_changed(QString::fromStdString(path));
        // Images that were already neutral or have no state count too, so the progress ends at the
        // total announced by processing_started.
        emit model.processing_progress(++done);
    }
    emit model.processing_finished(QStringLiteral("Custom WB set"));
    status_label->setText(QStringLiteral("White balance reset to defaults"));
}

// ---- Negative, tone, black and white ------------------------------------------------------------

void MainWindow::on_negative_toggled(bool enabled) {
    image_model_->set_negative_enabled(enabled);
    // Detection follows the switch to negative; switching off starts none.
    if (enabled) _auto_detect_film_base(false);
}

void MainWindow::toggle_negative() {
    ImageModel& model = *image_model_;
    model.toggle_negative();
    // The model has toggled already, so the result is read back from one image: the current one,
    // or the first of the selection when there is none. With neither, negative stays false and no
    // film base is looked for.
    std::optional<std::string> reference = model.current_image;
    if (!reference) {
        const auto selection = model.selection_in_order();
        if (!selection.empty()) reference = selection.front();
    }
    bool negative = false;
    if (reference) {
        if (const auto state = model.state(*reference)) {
            const auto lock = model.lock_states();
            negative = state->negative_enabled;
        }
    }
    if (negative) _auto_detect_film_base(false);
    _sync_operations_panel_to_current_state();
}

void MainWindow::on_auto_levels_toggled(bool enabled) { image_model_->set_auto_levels_enabled(enabled); }

void MainWindow::on_bw_toggled(bool enabled) { image_model_->set_bw_enabled(enabled); }

void MainWindow::toggle_bw() {
    ImageModel& model = *image_model_;
    const auto selection = model.selection_in_order();
    if (selection.empty()) return;
    // The first selected image decides for all: with the first on and the second off, the model is
    // told off once, rather than each image being flipped.
    const auto first = model.state(selection.front());
    if (!first) return;
    bool bw = false;
    {
        const auto lock = model.lock_states();
        bw = first->bw_enabled;
    }
    model.set_bw_enabled(!bw);
}

// ---- Dust and preview modes ---------------------------------------------------------------------

void MainWindow::on_dust_removal_toggled(bool enabled) {
    image_model_->set_dust_removal_enabled(enabled);
    // The view's warning is set from the new switch value and the mode the model holds, without
    // reading an image's state.
    image_view->set_dust_removal_warning(enabled, QString::fromStdString(image_model_->dust_removal_display_mode()));
}

void MainWindow::toggle_dust_removal() { image_model_->toggle_dust_removal(); }

void MainWindow::on_dust_removal_display_mode_changed(const QString& mode) {
    ImageModel& model = *image_model_;
    model.set_dust_removal_display_mode(mode.toStdString());
    // The model's reading of the mode (an unknown one reads as "accurate") is what is kept.
    config->dust_removal_display_mode = model.dust_removal_display_mode();
    // Saved before the check for a current image, so the choice is kept even when no image is
    // open.
    config->save_to_file(config_file_path);
    if (!model.current_image) return;
    if (const auto state = model.state(*model.current_image)) {
        bool dust = false;
        {
            const auto lock = model.lock_states();
            dust = state->dust_removal_enabled;
        }
        image_view->set_dust_removal_warning(dust, QString::fromStdString(config->dust_removal_display_mode));
    }
}

void MainWindow::on_before_after_mode_requested(bool held) {
    // Holding shows the comparison and letting go returns to the work view, whatever mode was set
    // before.
    image_model_->set_preview_mode(held ? PreviewMode::BEFORE_AFTER : PreviewMode::WORK);
}

// ---- Automatic white balance and developer switches ---------------------------------------------

void MainWindow::_on_awb_method_selected(const std::string& method) {
    config->awb_method = method;
    feature_flags::set_face_aware_wb(false);
    feature_flags::set_awb_learned(method == "learned");
    if (face_aware_wb_action) {
        // Unchecking a checked action emits toggled, which would run _on_face_aware_wb_toggled:
        // that would replace the method just stored, say "learned", with "standard" and refresh
        // the previews a second time.
        const QSignalBlocker blocker(face_aware_wb_action);
        face_aware_wb_action->setChecked(false);
    }
    // Comes after the flags, so that pictures rendered again already see the new choice.
    _refresh_wb_previews();
    status_label->setText(QStringLiteral("Auto WB method: ") +
                          (method == "learned" ? QStringLiteral("Smart (learned)") : QStringLiteral("Classic")));
}

void MainWindow::_on_face_aware_wb_toggled(bool checked) {
    feature_flags::set_face_aware_wb(checked);
    // Turning face-aware on switches the learned method off. Turning it off again does not bring
    // that back: the stored method becomes "standard".
    if (checked) feature_flags::set_awb_learned(false);
    // Stored with the next save of the settings (at the latest when the window closes).
    config->awb_method = checked ? "face_priority" : "standard";
    _refresh_wb_previews();
    status_label->setText(QStringLiteral("Face-aware auto WB %1 (dev)")
                              .arg(checked ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

void MainWindow::_on_midtone_neutralization_toggled(bool checked) {
    feature_flags::set_negative_midtone_neutralization(checked);
    // The flag is set first, then results from the levels stage on are dropped; white balance
    // changes use _refresh_wb_previews with its own stage instead.
    rerender_every_image_from(*image_model_, PipelineStage::LEVELS);
    status_label->setText(QStringLiteral("Midtone neutralization %1 (dev)")
                              .arg(checked ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

void MainWindow::_refresh_wb_previews() { rerender_every_image_from(*image_model_, PipelineStage::WHITE_BALANCE); }

// The dialog is created on first use and kept. The signal is connected only at creation, so
// reopening does not add a second refresh per request; a kept dialog is told to load the image
// that is current now.
void MainWindow::_on_open_face_wb_lab() {
    if (!_face_wb_lab) {
        _face_wb_lab = new FaceWBLabDialog(*image_model_, this);
        connect(_face_wb_lab, &FaceWBLabDialog::refresh_app_requested, this, &MainWindow::_refresh_wb_previews);
    } else {
        _face_wb_lab->load_current_image();
    }
    _face_wb_lab->show();
    // A dialog that is already visible is not moved by show(), so it is raised and given the focus
    // as well.
    _face_wb_lab->raise();
    _face_wb_lab->activateWindow();
}

void MainWindow::_on_face_wb_lab_from_button() {
    // show() returns without waiting for the dialog to close, so the panel is set right while the
    // dialog is still open.
    _on_open_face_wb_lab();
    // The Option/Alt click checked Auto without applying it: the panel returns to the image's
    // real method.
    if (image_model_->current_image) emit image_model_->state_changed(QString::fromStdString(*image_model_->current_image));
}

}  // namespace framory
