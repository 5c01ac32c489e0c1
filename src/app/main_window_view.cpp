// MainWindow: the main view (image view or quick-start card, histogram, adjustment panel and
// the metadata section's title) brought in line with the image model.
#include "app/main_window.h"

#include "config.h"
#include "models/image_model.h"
#include "ui_widgets/collapsible_section.h"
#include "ui_widgets/histogram_widget.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"

#include <QFileInfo>

namespace framory {
namespace {

HistogramWidget::Channels histogram_channels(const Histogram& histogram) {
    HistogramWidget::Channels channels;
    for (const auto& counts : histogram) channels.emplace_back(counts.begin(), counts.end());
    return channels;
}

}  // namespace

void MainWindow::update_main_view() {
    ImageModel& model = *image_model_;
    if (model.images().empty()) {
        image_view->hide();
        quickstart_view->show();
        operations_panel->setEnabled(false);
        metadata_section->set_title(QStringLiteral("No image selected"));
        return;
    }
    quickstart_view->hide();
    image_view->show();

    const auto show_text_only = [this](const QString& text, bool panel_enabled) {
        image_view->set_source_image(QImage());
        image_view->setText(text);
        histogram->update_histogram(std::nullopt);
        operations_panel->setEnabled(panel_enabled);
    };

    if (!model.current_image) {
        const std::size_t count = model.selected_images.size();
        const QString text =
            count > 1 ? QStringLiteral("%1 images selected").arg(count) : QStringLiteral("No image selected");
        metadata_section->set_title(text);
        show_text_only(text, count > 1);
        if (count > 1) {
            if (const auto first = model.state(model.selection_in_order().front())) {
                const auto lock = model.lock_states();
                operations_panel->update_from_image_state(*first);
            }
        }
        return;
    }

    const std::string path = *model.current_image;
    const QString qpath = QString::fromStdString(path);
    const QString name = QFileInfo(qpath).fileName();
    metadata_section->set_title(name, qpath);
    const auto state = model.state(path);
    if (!state) {
        show_text_only(QStringLiteral("Error: Image state not found"), false);
        return;
    }
    const auto working = model.get_working_image(path);
    if (!working) {
        bool missing = false;
        {
            const auto lock = model.lock_states();
            missing = state->file_missing;
        }
        show_text_only((missing ? QStringLiteral("File missing: ") : QStringLiteral("Error loading: ")) + name, false);
        return;
    }
    image_view->set_source_image(working->image, qpath);
    histogram->update_histogram(histogram_channels(working->histogram));
    operations_panel->setEnabled(true);
    {
        const auto lock = model.lock_states();
        operations_panel->update_from_image_state(*state);
        image_view->set_dust_removal_warning(state->dust_removal_enabled,
                                             QString::fromStdString(model.dust_removal_display_mode()));
        image_view->set_deskew_angle(state->deskew_angle);
    }
    image_view->set_preview_mode(model.global_preview_mode());
    if (!image_view->is_positioning_crop) {
        const auto crop = model.get_crop_rect_for_preview(path);
        if (crop && crop->enabled) {
            image_view->set_crop_rect(crop->x, crop->y, crop->width, crop->height);
        } else {
            image_view->toggle_crop(false);
        }
    }
}

void MainWindow::_on_histogram_toggled(bool expanded) { config->histogram_expanded = expanded; }

void MainWindow::_on_metadata_toggled(bool expanded) {
    config->metadata_expanded = expanded;
    if (expanded) update_main_view();
}

}  // namespace framory
