/*
 * Carries the calls of the crop manager and of the export into the main window, one field read or
 * one window call at a time. Neither adapter stores a value, so an answer shows the window as it
 * is at the moment of the call, and text or progress set here appears in the window's own widgets.
 * Both hold a plain reference, so the window must outlive them. Lists and the guide crop source
 * leave as copies; the panel, the view and the telemetry leave as bare pointers that pass no
 * ownership.
 */
#include "app/main_window_hosts.h"

#include "app/main_window.h"
#include "ui_widgets/status_message_label.h"

#include <QLineEdit>
#include <QStatusBar>

namespace framory {

// ---- Crop manager ----------------------------------------------------------------------------

std::optional<GuideCropSource> WindowCropHost::guide_crop_source() const { return window_._guide_crop_source; }

void WindowCropHost::set_status_message(const QString& text, ActivityPriority priority, bool record) {
    window_.set_status_message(text, priority, record);
}

// Goes to the status bar's temporary message, not to status_label; a timeout of 0 keeps it until
// another message replaces it or it is cleared.
void WindowCropHost::show_status_bar_message(const QString& text, int timeout_ms) {
    window_.statusBar()->showMessage(text, timeout_ms);
}

void WindowCropHost::set_status_label_text(const QString& text) { window_.status_label->setText(text); }

ImageOperationsPanel* WindowCropHost::operations_panel() { return window_.operations_panel; }

ImageViewWithCrop* WindowCropHost::image_view() { return window_.image_view; }

int WindowCropHost::auto_crop_sensitivity() const { return window_.auto_crop_sensitivity; }

int WindowCropHost::auto_crop_shrink_percent() const { return window_.auto_crop_shrink_percent; }

QWidget* WindowCropHost::dialog_parent() { return &window_; }

// ---- Export ----------------------------------------------------------------------------------

QWidget* WindowExportHost::dialog_parent() { return &window_; }

void WindowExportHost::show_progress(int maximum, const QString& message) { window_.show_progress(maximum, message); }

void WindowExportHost::update_progress(int value) { window_.update_progress(value); }

void WindowExportHost::hide_progress(const QString& final_message) { window_.hide_progress(final_message); }

void WindowExportHost::set_status_text(const QString& text) { window_.status_label->setText(text); }

ImageModel& WindowExportHost::image_model() { return window_.image_model(); }

std::shared_ptr<AppConfig> WindowExportHost::config() { return window_.config; }

std::vector<std::string> WindowExportHost::_get_ordered_thumbnail_filepaths() {
    return window_._get_ordered_thumbnail_filepaths();
}

std::vector<int> WindowExportHost::section_cuts() { return window_.section_cuts; }

// Without the batch-name field this gives an empty text, the same answer as for a field left
// blank.
QString WindowExportHost::tethering_batch_name() {
    return window_.tethering_batch_name ? window_.tethering_batch_name->text() : QString();
}

void WindowExportHost::set_tethering_batch_name(const QString& text) {
    if (window_.tethering_batch_name) window_.tethering_batch_name->setText(text);
}

void WindowExportHost::on_tethering_batch_name_changed() { window_.on_tethering_batch_name_changed(); }

std::string WindowExportHost::config_file_path() { return window_.config_file_path; }

TelemetryService* WindowExportHost::telemetry() { return window_.telemetry.get(); }

void WindowExportHost::clear_workspace() { window_.clear_workspace(); }

}  // namespace framory
