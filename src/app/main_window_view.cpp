// MainWindow: the main view (image view or quick-start card, the preview with its crop and
// badges, the histogram, the adjustment panel) and the metadata table with the section title,
// brought in line with the image model. It keeps no state of its own: every call derives what
// it shows from the model, reading previews from the model's caches and EXIF fields from
// _exif_cache, so it can run on every resize and state change.
#include "app/main_window.h"

#include "config.h"
#include "core/logging_config.h"
#include "core/pyformat.h"
#include "models/image_model.h"
#include "ui_widgets/collapsible_section.h"
#include "ui_widgets/histogram_widget.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/thumbnail_widget.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QFont>
#include <QTableWidget>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace framory {
namespace {

constexpr double BYTES_PER_MB = 1048576.0;

HistogramWidget::Channels histogram_channels(const Histogram& histogram) {
    HistogramWidget::Channels channels;
    for (const auto& counts : histogram) channels.emplace_back(counts.begin(), counts.end());
    return channels;
}

void add_row(QTableWidget& table, const QString& key, const QString& value) {
    const int row = table.rowCount();
    table.insertRow(row);
    table.setItem(row, 0, new QTableWidgetItem(key));
    table.setItem(row, 1, new QTableWidgetItem(value));
}

// The table holding one row (a status or an error).
void show_single_row(QTableWidget& table, const QString& key, const QString& value) {
    table.clearSpans();
    table.setRowCount(0);
    add_row(table, key, value);
}

}  // namespace

void MainWindow::update_main_view() {
    ImageModel& model = *image_model_;
    if (model.images().empty()) {
        image_view->hide();
        quickstart_view->show();
        operations_panel->setEnabled(false);
        const QString text = QStringLiteral("No image selected");
        _set_filename_label(text);
        // The histogram and the table would otherwise go on describing the last image shown.
        histogram->update_histogram(std::nullopt);
        show_single_row(*metadata_table, QStringLiteral("Status"), text);
        return;
    }
    quickstart_view->hide();
    image_view->show();

    // No source image: the view shows the text, the histogram is cleared, the table holds one row.
    const auto show_without_image = [this](const QString& view_text, const QString& row_key, const QString& row_value) {
        image_view->set_source_image(QImage());
        image_view->setText(view_text);
        histogram->update_histogram(std::nullopt);
        show_single_row(*metadata_table, row_key, row_value);
    };

    if (!model.current_image) {
        const std::size_t count = model.selected_images.size();
        if (count > 1) {
            const QString text = QStringLiteral("%1 images selected").arg(count);
            _set_filename_label(text);
            show_without_image(text, QStringLiteral("Status"), text);
            operations_panel->setEnabled(true);
            const std::vector<std::string> ordered = model.selection_in_order();
            if (const auto first = model.state(ordered.front())) {
                const auto lock = model.lock_states();
                operations_panel->update_from_image_state(*first);
            }
        } else {
            const QString text = QStringLiteral("No image selected");
            _set_filename_label(text);
            show_without_image(text, QStringLiteral("Status"), text);
            operations_panel->setEnabled(false);
        }
        return;
    }

    const std::string path = *model.current_image;
    const QString qpath = QString::fromStdString(path);
    const QString name = QFileInfo(qpath).fileName();
    _set_filename_label(name, qpath);
    if (_show_view_loading(path, name)) return;
    // Nothing for an image that is not loaded. The state is taken afterwards: a source file
    // replaced on disk gets a new one, and pending events may have run during the render.
    const auto working = model.get_working_image(path);
    // A dust removal lets events run while it renders: a key or click among them may have made
    // another image current, and its own view update has shown it already.
    if (model.current_image != path) return;
    const auto state = model.state(path);
    if (!state) {
        show_without_image(QStringLiteral("Error: Image state not found"), QStringLiteral("Error"),
                           QStringLiteral("Image state not found"));
        operations_panel->setEnabled(false);
        return;
    }
    if (!working) {
        bool missing = false;
        {
            const auto lock = model.lock_states();
            missing = state->file_missing;
        }
        const QString text = (missing ? QStringLiteral("File missing: ") : QStringLiteral("Error loading: ")) + name;
        show_without_image(text, QStringLiteral("Error"), text);
        operations_panel->setEnabled(false);
        return;
    }

    image_view->set_source_image(working->image, qpath);
    if (image_view->eyedropper_active()) {
        load_original_image_data_for_eyedropper();
    } else {
        image_view->set_original_image_data(std::nullopt);
    }
    histogram->update_histogram(histogram_channels(working->histogram));
    update_metadata_table(path);
    operations_panel->setEnabled(true);
    double output_scale = 1.0;
    {
        const auto lock = model.lock_states();
        operations_panel->update_from_image_state(*state);
        output_scale = _preview_to_full_res_scale(*state);
    }
    _refresh_film_base_readout();
    image_view->set_output_scale(output_scale);
    image_view->set_preview_mode(model.global_preview_mode());
    {
        const auto lock = model.lock_states();
        image_view->set_dust_removal_warning(state->dust_removal_enabled,
                                             QString::fromStdString(model.dust_removal_display_mode()));
        image_view->set_deskew_angle(state->deskew_angle);
    }
    if (image_view->is_positioning_crop) {
        // The crop being placed with the hold key is the user's until the key is released.
        main_window_log().debug("Crop placement in progress; leaving the shown crop alone");
    } else {
        const auto crop = model.get_crop_rect_for_preview(path);
        if (crop && crop->enabled) {
            image_view->set_crop_rect(crop->x, crop->y, crop->width, crop->height, true);
        } else {
            image_view->toggle_crop(false);
        }
    }
    _update_guide_crop_overlay();
}

bool MainWindow::_show_view_loading(const std::string& path, const QString& name) {
    ImageModel& model = *image_model_;
    if (_view_render_failed == path) {
        _view_render_failed.reset();
        return false;
    }
    const PreviewMode mode = model.global_preview_mode();
    if (mode != PreviewMode::WORK && mode != PreviewMode::FINAL) return false;
    // The pickers sample what the view shows; they keep the immediate render.
    if (image_view->eyedropper_active() || model.has_working_image(path)) return false;
    const auto state = model.state(path);
    if (!state) return false;
    {
        const auto lock = model.lock_states();
        // Dust removal reports its progress from the immediate render.
        if (state->dust_removal_enabled) return false;
    }
    if (model.source_pixels(path) < background_view_render_pixels) return false;
    {
        const auto lock = model.lock_states();
        operations_panel->update_from_image_state(*state);
    }
    _view_waiting_for = path;
    model.preload_working_image(path, true);
    const QString text = QStringLiteral("Loading %1...").arg(name);
    image_view->set_source_image(QImage());
    image_view->setText(text);
    histogram->update_histogram(std::nullopt);
    update_metadata_table(path);
    operations_panel->setEnabled(true);
    return true;
}

void MainWindow::_on_working_image_preloaded(const QString& path, bool success) {
    const std::string key = path.toStdString();
    if (_view_waiting_for != key) return;
    _view_waiting_for.reset();
    if (image_model_->current_image != key) return;
    // A failed render is done again at once, to show why; a preview dropped because the image
    // changed meanwhile is asked for again.
    if (!success) _view_render_failed = key;
    update_main_view();
}

void MainWindow::_set_filename_label(const QString& text, const std::optional<QString>& tooltip) {
    metadata_section->set_title(text, tooltip.value_or(text));
}

double MainWindow::_preview_to_full_res_scale(const ImageState& state) const {
    const auto full = state.get_transformed_full_res_dimensions();
    if (!full || !state.preview_width || *state.preview_width <= 0) return 1.0;
    return static_cast<double>(full->width) / *state.preview_width;
}

void MainWindow::update_metadata_table(const std::string& path) {
    QTableWidget& table = *metadata_table;
    table.clearSpans();
    table.setRowCount(0);
    const auto state = image_model_->state(path);
    if (!state) {
        add_row(table, QStringLiteral("Status"), QStringLiteral("No metadata available"));
        return;
    }
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    add_row(table, QStringLiteral("Size"),
            error ? QStringLiteral("Unknown")
                  : QString::fromStdString(format_fixed(static_cast<double>(bytes) / BYTES_PER_MB, 2) + " MB"));
    std::optional<int> width;
    std::optional<int> height;
    {
        const auto lock = image_model_->lock_states();
        width = state->original_width;
        height = state->original_height;
    }
    add_row(table, QStringLiteral("Dimensions"),
            width && height ? QStringLiteral("%1 x %2").arg(*width).arg(*height) : QStringLiteral("Unknown"));

    auto cached = _exif_cache.find(path);
    if (cached == _exif_cache.end()) cached = _exif_cache.emplace(path, get_formatted_exif_data(path)).first;
    const ExifFields& exif = cached->second;
    if (exif.empty()) return;
    const int header_row = table.rowCount();
    table.insertRow(header_row);
    auto* header = new QTableWidgetItem(QStringLiteral("-- EXIF Data --"));
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    header->setTextAlignment(Qt::AlignCenter);
    table.setItem(header_row, 0, header);
    table.setSpan(header_row, 0, 1, 2);
    for (const auto& [key, value] : exif) add_row(table, QString::fromStdString(key), QString::fromStdString(value));
}

void MainWindow::on_source_replaced(const QString& path, bool crop_cleared) {
    const std::string key = path.toStdString();
    _exif_cache.erase(key);
    // The hot folder and the export take a file in without showing it: for a selected image the
    // view and panel show the new picture (once control is back in the event loop, since a view
    // being drawn may be what took the file in).
    if (image_model_->selected_images.count(key) != 0) QTimer::singleShot(0, this, [this] { update_main_view(); });
    if (!crop_cleared) return;
    // The crop cleared leaves the tile's badges too.
    if (const auto tile = thumbnail_widgets.find(key); tile != thumbnail_widgets.end()) {
        if (const auto state = image_model_->state(key)) {
            const auto lock = image_model_->lock_states();
            tile->second->update_indicators(*state);
        }
    }
    set_status_message(QStringLiteral("Crop cleared: %1 was replaced on disk and the crop no longer fits")
                           .arg(QFileInfo(path).fileName()),
                       ActivityPriority::WARNING, true, "crop_cleared", OrderedJson{{"file", key}});
}

void MainWindow::_on_histogram_toggled(bool expanded) { config->histogram_expanded = expanded; }

void MainWindow::_on_metadata_toggled(bool expanded) {
    config->metadata_expanded = expanded;
    if (expanded) update_main_view();
}

}  // namespace framory
