// MainWindow: the filmstrip tiles, their order and the selection clicks make.
#include "app/main_window.h"

#include "config.h"
#include "models/image_model.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/thumbnail_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

namespace framory {
namespace {

QSize tile_size(const AppConfig& config) { return {config.thumbnail_size.width, config.thumbnail_size.height}; }

}  // namespace

void MainWindow::on_image_loaded(const QString& path) {
    const std::string key = path.toStdString();
    auto* tile = new ThumbnailWidget(path, static_cast<int>(thumbnail_widgets.size()), tile_size(*config),
                                     QString::fromStdString(config->thumbnail_display_mode), thumbnail_widget);
    connect(tile, &ThumbnailWidget::clicked, this, &MainWindow::on_thumbnail_clicked);
    thumbnail_widgets[key] = tile;
    thumbnail_layout->addWidget(tile);
    image_model_->display_order.push_back(key);
    update_thumbnail(path);
    update_image_count();
}

void MainWindow::update_thumbnail(const QString& path) {
    const auto it = thumbnail_widgets.find(path.toStdString());
    if (it == thumbnail_widgets.end()) return;
    ThumbnailWidget* tile = it->second;
    const QImage image = image_model_->get_thumbnail(it->first, tile_size(*config));
    if (!image.isNull()) {
        tile->set_image(image);
    } else {
        tile->set_failed(image_model_->thumbnail_failed(it->first));
    }
    if (const auto state = image_model_->state(it->first)) {
        const auto lock = image_model_->lock_states();
        tile->set_missing(state->file_missing);
    }
}

void MainWindow::on_image_state_changed(const QString& path) {
    const std::string key = path.toStdString();
    const auto it = thumbnail_widgets.find(key);
    if (it != thumbnail_widgets.end()) {
        if (const auto state = image_model_->state(key)) {
            const auto lock = image_model_->lock_states();
            it->second->set_edited(state->is_edited);
            it->second->update_indicators(*state);
        }
        update_thumbnail(path);
    }
    if (image_model_->current_image == key) {
        image_view->invalidate_zoom_cache();
        update_main_view();
    }
}

void MainWindow::on_selection_changed() {
    for (const auto& [path, tile] : thumbnail_widgets) tile->set_selected(image_model_->selected_images.count(path) > 0);
    update_main_view();
}

void MainWindow::on_thumbnail_clicked(const QString& path, bool command_held, bool /*shift_held*/) {
    const std::string key = path.toStdString();
    std::set<std::string> selection;
    if (command_held) {
        selection = image_model_->selected_images;
        if (!selection.erase(key)) selection.insert(key);
    } else {
        selection = {key};
    }
    image_model_->set_selection(selection);
}

void MainWindow::clear_thumbnails() {
    section_cuts.clear();
    while (QLayoutItem* item = thumbnail_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->disconnect(this);
            delete widget;
        }
        delete item;
    }
    thumbnail_widgets.clear();
    update_image_count();
}

std::vector<std::string> MainWindow::_get_ordered_thumbnail_filepaths() const {
    std::vector<std::string> order;
    for (int i = 0; i < thumbnail_layout->count(); ++i) {
        if (const auto* tile = qobject_cast<ThumbnailWidget*>(thumbnail_layout->itemAt(i)->widget())) {
            order.push_back(tile->filepath().toStdString());
        }
    }
    return order;
}

void MainWindow::update_image_count() {
    image_count_label->setText(QStringLiteral("Images: %1").arg(thumbnail_widgets.size()));
}

void MainWindow::_rebuild_filmstrip() {
    // Tiles in the model's filmstrip order (load order for any image it does not list).
    const std::vector<std::string> order = image_model_->in_display_order(image_model_->images().keys());
    while (thumbnail_layout->count() > 0) delete thumbnail_layout->takeAt(0);
    int index = 0;
    for (const std::string& path : order) {
        const auto it = thumbnail_widgets.find(path);
        if (it == thumbnail_widgets.end()) continue;
        it->second->update_index(index++);
        thumbnail_layout->addWidget(it->second);
    }
    image_model_->display_order = _get_ordered_thumbnail_filepaths();
    force_thumbnail_layout_update();
}

void MainWindow::force_thumbnail_layout_update() {
    thumbnail_layout->invalidate();
    thumbnail_layout->activate();
    thumbnail_widget->adjustSize();
    thumbnail_scroll->updateGeometry();
    thumbnail_scroll->viewport()->update();
}

}  // namespace framory
