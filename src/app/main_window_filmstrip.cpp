// MainWindow: the filmstrip tiles, the filmstrip order every bulk operation follows, the rebuild
// of the strip with its section dividers, reordering by drag, the compact strip and the tile
// appearance.
//
// The strip's layout holds the start divider, then the tiles in filmstrip order with a movable
// divider right after the tile that ends each section. Tiles live from their image's intake to
// its removal; dividers are made afresh by every rebuild. A tile or divider may be the sender of
// the signal whose handler removes it, so widgets leave the strip hidden and are deleted later.
#include "app/main_window.h"

#include "config.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/section_divider.h"
#include "ui_widgets/thumbnail_widget.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace framory {
namespace {

// Tile widths and gaps are in layout points, not device pixels. The compact width is fixed: a
// compact tile takes its height from the configured size, so the size setting changes how tall the
// compact strip is but not how wide its tiles are.
constexpr int COMPACT_TILE_WIDTH = 12;
constexpr int TILE_SPACING = 2;
constexpr int COMPACT_TILE_SPACING = 0;
// Lower bound for the margin kept beside the current tile when scrolling to it. Half of a compact
// tile is 6, so this value of 8 applies there, while an 85-wide tile uses 42.
constexpr int SCROLL_MARGIN_MIN = 8;
// Section numbers start at 1 and the two tints alternate by parity, so neighbouring sections
// differ in colour.
const char* const ODD_SECTION_TINT = "#2b353d";
const char* const EVEN_SECTION_TINT = "#30343b";

struct TileSizeChoice {
    const char* label;
    int size;
};
// Each choice stands for a square tile: the one number is stored as both width and height when it
// is picked.
constexpr TileSizeChoice TILE_SIZES[] = {{"Small (60px)", 60}, {"Medium (85px)", 85}, {"Large (110px)", 110}};

// Takes the tiles out of the strip and puts them back, in order, right before the anchor widget
// or right after it.
void move_tiles(QHBoxLayout& layout, const std::vector<ThumbnailWidget*>& tiles, QWidget* anchor, bool after) {
    // All the tiles leave the layout before the anchor is looked up, because removing tiles ahead
    // of the anchor shifts its index. With divider, A, B, C and A moving after C, C sits at 2 once
    // A is out, so A goes in at 3. The anchor must not be among the moved tiles, or its index
    // would be -1.
    for (ThumbnailWidget* tile : tiles) layout.removeWidget(tile);
    int at = layout.indexOf(anchor) + (after ? 1 : 0);
    for (ThumbnailWidget* tile : tiles) layout.insertWidget(at++, tile);
}

}  // namespace

// The scroll area is covered as well as the strip inside it, so a right click beside a short strip
// also opens the menu. The position arrives in the coordinates of the widget that was clicked, so
// that same widget has to map it to the screen.
void MainWindow::connect_filmstrip_signals() {
    for (QWidget* area : {static_cast<QWidget*>(thumbnail_widget), static_cast<QWidget*>(thumbnail_scroll)}) {
        area->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(area, &QWidget::customContextMenuRequested, this,
                [this, area](const QPoint& pos) { _show_filmstrip_context_menu(area->mapToGlobal(pos)); });
    }
}

QSize MainWindow::_configured_thumbnail_size() const {
    return {config->thumbnail_size.width, config->thumbnail_size.height};
}

QSize MainWindow::_thumbnail_render_size() const {
    // Tiles are laid out in points; their images are made in the screen's device pixels, so a
    // high-density screen shows them sharp rather than blown up.
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatioF());
    // Rounding up keeps the image from falling short of the tile: 85 points at a ratio of 1.5 is
    // 127.5, which becomes 128 pixels.
    const QSize configured = _configured_thumbnail_size();
    return {static_cast<int>(std::ceil(configured.width() * ratio)),
            static_cast<int>(std::ceil(configured.height() * ratio))};
}

// The size a tile takes up in the layout in the present mode. Dividers are built with it too,
// which is why a change of mode or size must end in a rebuild.
QSize MainWindow::_filmstrip_thumbnail_size() const {
    const QSize configured = _configured_thumbnail_size();
    return compact_filmstrip_enabled ? QSize(COMPACT_TILE_WIDTH, configured.height()) : configured;
}

// ---------------------------------------------------------------------------------------------
// Tiles

void MainWindow::on_image_loaded(const QString& path) {
    const std::string key = path.toStdString();
    // A path has one tile. A second intake of the same path would overwrite the map entry and
    // leave the earlier tile in the layout with nothing pointing to it.
    if (thumbnail_widgets.count(key)) return;
    // The tile count before insertion is the new tile's zero-based position: with three tiles
    // present it gets 3, the same number update_thumbnail_indices would give it at the end of the
    // strip.
    auto* tile = new ThumbnailWidget(path, static_cast<int>(thumbnail_widgets.size()), _configured_thumbnail_size(),
                                     QString::fromStdString(config->thumbnail_display_mode), thumbnail_widget);
    // The constructor is given the full configured size, so a tile that arrives while the strip is
    // compact has to be narrowed here.
    if (compact_filmstrip_enabled) tile->set_compact_mode(true, _filmstrip_thumbnail_size());
    connect(tile, &ThumbnailWidget::clicked, this, &MainWindow::on_thumbnail_clicked);
    connect(tile, &ThumbnailWidget::reorder_requested, this, &MainWindow::on_thumbnail_reorder_requested);
    connect(tile, &ThumbnailWidget::section_action_requested, this, &MainWindow::on_thumbnail_section_action);
    connect(tile, &ThumbnailWidget::remove_requested, this, &MainWindow::on_thumbnail_remove_requested);
    connect(tile, &ThumbnailWidget::delete_from_disk_requested, this,
            &MainWindow::on_thumbnail_delete_from_disk_requested);
    // Must be read before the tile enters the map, since the map is not empty afterwards.
    const bool first = thumbnail_widgets.empty();
    // The map entry comes before the calls below: update_thumbnail finds the tile through it, the
    // image count is the map's size, and a rebuild looks up each tile of the layout in it.
    thumbnail_widgets[key] = tile;
    thumbnail_layout->addWidget(tile);
    image_model_->display_order.push_back(key);
    update_thumbnail(path);
    update_image_count();
    // The first tile needs the start divider; with breaks the new tile joins the last section.
    if (first || !section_cuts.empty()) {
        _rebuild_filmstrip();
    } else {
        tile->set_section_tint(QString::fromLatin1(ODD_SECTION_TINT));  // section 1, like the rest
    }
}

// Refreshes a tile's picture and its warning and missing signs from the model. An unknown path is
// ignored, so a late notice for a removed image does no harm.
void MainWindow::update_thumbnail(const QString& path) {
    const auto it = thumbnail_widgets.find(path.toStdString());
    if (it == thumbnail_widgets.end()) return;
    ThumbnailWidget* tile = it->second;
    // A null image does not by itself mean failure, so the model is asked separately. Until a
    // picture is there, the tile's image is left untouched and its failed mark follows the model's
    // answer, which also clears an old mark.
    const QImage image = image_model_->get_thumbnail(it->first, _thumbnail_render_size());
    if (!image.isNull()) {
        tile->set_image(image);
    } else {
        const bool failed = image_model_->thumbnail_failed(it->first);
        // A picture whose header read but whose data does not decode (cut short, damaged): said
        // once, when its tile turns to the warning sign, so the user knows which file it is.
        if (failed && !tile->is_failed()) {
            set_status_message(QStringLiteral("Could not read %1: the file is damaged or incomplete")
                                   .arg(QFileInfo(path).fileName()),
                               ActivityPriority::WARNING, true, "image_decode_failed",
                               OrderedJson{{"file", it->first}});
        }
        tile->set_failed(failed);
    }
    // The state's fields are read while the model's state lock is held; the lock ends with this
    // block.
    if (const auto state = image_model_->state(it->first)) {
        const auto lock = image_model_->lock_states();
        tile->set_missing(state->file_missing);
    }
}

// Brings everything that shows this image up to date: its tile, then either the main view if it is
// the current image, or the operations panel if it leads a multiple selection.
void MainWindow::on_image_state_changed(const QString& path) {
    const std::string key = path.toStdString();
    const auto it = thumbnail_widgets.find(key);
    if (it == thumbnail_widgets.end()) return;
    if (const auto state = image_model_->state(key)) {
        const auto lock = image_model_->lock_states();
        it->second->set_edited(state->is_edited);
        it->second->update_indicators(*state);
    }
    // Called after the block above has released the state lock, because update_thumbnail takes
    // that lock itself.
    update_thumbnail(path);
    if (image_model_->current_image == key) {
        // A render under way shows the state before this change: its answer is dropped.
        ++_zoom_request_id;
        // The cached zoom renders belong to the old state, so they go before the main view is
        // drawn again.
        image_view->invalidate_zoom_cache();
        update_main_view();
    } else if (!image_model_->current_image && image_model_->selected_images.size() > 1 &&
               image_model_->selection_in_order().front() == key) {
        // With several selected the panel mirrors the first of them: batch edits that bypass the
        // panel (crop reset, Reset, Smart Paste, a placed guide, keys) must show there too.
        if (const auto state = image_model_->state(key)) {
            const auto lock = image_model_->lock_states();
            operations_panel->update_from_image_state(*state);
        }
    }
}

void MainWindow::update_image_count() {
    image_count_label->setText(QStringLiteral("Images: %1").arg(thumbnail_widgets.size()));
}

// The layout is the authority on order, and this copies it into the tiles and the model. Dividers
// are skipped in the numbering: divider, A, B, divider, C gives A 0, B 1 and C 2. Call it after
// any change to the tiles' places, or the model's display_order goes stale.
void MainWindow::update_thumbnail_indices() {
    int index = 0;
    for (int i = 0; i < thumbnail_layout->count(); ++i) {
        if (auto* tile = qobject_cast<ThumbnailWidget*>(thumbnail_layout->itemAt(i)->widget())) {
            tile->update_index(index++);
        }
    }
    image_model_->display_order = _get_ordered_thumbnail_filepaths();
}

// Applies the new arrangement now rather than at the next event. The layout is recalculated first,
// because adjustSize takes the strip's size from it and the scroll area works from the strip's
// size.
void MainWindow::force_thumbnail_layout_update() {
    thumbnail_layout->invalidate();
    thumbnail_layout->activate();
    thumbnail_widget->adjustSize();
    thumbnail_scroll->updateGeometry();
    thumbnail_scroll->viewport()->update();
}

// deleteLater leaves the widget alive until control returns to the event loop. Hiding removes it
// from view in the meantime, and disconnecting stops any further signal of its from reaching this
// window.
void MainWindow::_discard_strip_widget(QWidget* widget) {
    widget->hide();
    widget->disconnect(this);
    widget->deleteLater();
}

// Empties the layout, the map and the section cuts together, since later rebuilds rely on the
// three agreeing. The model's display_order is not touched here.
void MainWindow::clear_thumbnails() {
    section_cuts.clear();
    // takeAt hands over the layout item, which must be deleted here; deleting it does not delete
    // the widget it held.
    while (QLayoutItem* item = thumbnail_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) _discard_strip_widget(widget);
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

// ---------------------------------------------------------------------------------------------
// Rebuild

void MainWindow::_rebuild_filmstrip() {
    // Scroll position and order are both read before the layout is emptied: the order exists in
    // the layout alone, and the scroll range can shrink once the contents change.
    const int scroll_position = thumbnail_scroll->horizontalScrollBar()->value();
    const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
    // Tiles the layout does not hold yet (none in normal use) follow in the model's order.
    std::vector<ThumbnailWidget*> tiles;
    // at() throws for a path with no map entry, so code that removes an image must take its tile
    // out of both the layout and the map before a rebuild.
    for (const std::string& path : order) tiles.push_back(thumbnail_widgets.at(path));
    if (tiles.size() < thumbnail_widgets.size()) {
        for (const std::string& path : image_model_->in_display_order(image_model_->images().keys())) {
            const auto it = thumbnail_widgets.find(path);
            if (it != thumbnail_widgets.end() && std::find(order.begin(), order.end(), path) == order.end()) {
                tiles.push_back(it->second);
            }
        }
    }

    // Tiles lose just their layout item and are placed again below, keeping their pictures and
    // connections. Dividers are discarded.
    while (QLayoutItem* item = thumbnail_layout->takeAt(0)) {
        QWidget* widget = item->widget();
        if (widget && !qobject_cast<ThumbnailWidget*>(widget)) _discard_strip_widget(widget);
        delete item;
    }
    const int count = static_cast<int>(tiles.size());
    // The cuts are settled before anything is derived from them: labels, tints and divider places
    // below all read section_cuts.
    _normalise_section_cuts();

    // A divider is labelled for the section of the tile at its boundary, the one that follows it.
    // A range from 3 to 7 reads as 4 images, since the end is exclusive.
    const auto section_label = [this](int position) {
        const SectionRange range = _section_range_for_index(position);
        return QStringLiteral("Section %1 · %2 images").arg(range.number).arg(range.end - range.start);
    };
    const auto add_divider = [&](int boundary, bool movable) {
        auto* divider = new SectionDivider(boundary, _filmstrip_thumbnail_size(), thumbnail_widget, movable);
        divider->set_section_label(section_label(boundary));
        connect(divider, &SectionDivider::select_requested, this, &MainWindow::select_section_at_boundary);
        connect(divider, &SectionDivider::action_requested, this, &MainWindow::on_divider_context_action);
        // The start divider marks no break, so it can be neither dragged nor used as a drop
        // target; its selection and menu signals are connected all the same.
        if (movable) {
            connect(divider, &SectionDivider::drag_finished, this, &MainWindow::move_section_divider);
            connect(divider, &SectionDivider::thumbnail_dropped, this, &MainWindow::on_thumbnail_dropped_on_divider);
        }
        thumbnail_layout->addWidget(divider);
        divider->show();
    };

    // An empty strip gets no start divider, which is why the first image to arrive triggers a
    // rebuild.
    if (count > 0) add_divider(0, false);
    for (int position = 0; position < count; ++position) {
        ThumbnailWidget* tile = tiles[static_cast<std::size_t>(position)];
        const int section = _section_range_for_index(position).number;
        tile->set_section_tint(QString::fromLatin1(section % 2 == 1 ? ODD_SECTION_TINT : EVEN_SECTION_TINT));
        thumbnail_layout->addWidget(tile);
        // A cut is the number of tiles before the break, hence position + 1. With five tiles and a
        // cut at 3, the divider follows the tile at position 2. The binary search needs
        // section_cuts sorted in ascending order.
        if (std::binary_search(section_cuts.begin(), section_cuts.end(), position + 1)) add_divider(position + 1, true);
    }
    // Runs once the layout is full again, as it numbers the tiles and rewrites display_order from
    // what the layout holds.
    update_thumbnail_indices();
    force_thumbnail_layout_update();
    _schedule_current_thumbnail_visible(scroll_position);
}

// Scrolls to the current image's tile, or to the fallback position when there is none. The work
// waits for the event loop so the layout can settle first, and the counter lets a burst of calls
// scroll once: earlier requests find a newer number and give up.
void MainWindow::_schedule_current_thumbnail_visible(std::optional<int> fallback_position) {
    const int request = ++_filmstrip_scroll_request;
    const int fallback = fallback_position.value_or(thumbnail_scroll->horizontalScrollBar()->value());
    QTimer::singleShot(0, this, [this, request, fallback] {
        if (request != _filmstrip_scroll_request) return;
        // The current image is looked up when the timer fires, not when the scroll was asked for,
        // so a selection or removal in between is respected.
        const auto& current = image_model_->current_image;
        const auto it = current ? thumbnail_widgets.find(*current) : thumbnail_widgets.end();
        if (it != thumbnail_widgets.end()) {
            thumbnail_scroll->ensureWidgetVisible(it->second, std::max(it->second->width() / 2, SCROLL_MARGIN_MIN), 0);
            return;
        }
        QScrollBar* bar = thumbnail_scroll->horizontalScrollBar();
        // The strip may have become shorter since the position was saved: a saved 900 with a
        // maximum of 640 ends at 640.
        bar->setValue(std::min(fallback, bar->maximum()));
    });
}

// ---------------------------------------------------------------------------------------------
// Reordering

void MainWindow::on_thumbnail_reorder_requested(const QString& source_path, const QString& target_path,
                                                bool insert_before) {
    const auto target = thumbnail_widgets.find(target_path.toStdString());
    if (target == thumbnail_widgets.end()) return;
    const std::vector<ThumbnailWidget*> moving = _moving_tiles(source_path.toStdString());
    // Dropping a group onto one of its own tiles does nothing, because that tile would leave the
    // layout with the group and could not serve as the anchor. The list is empty when the dragged
    // path has no tile.
    if (moving.empty() || std::find(moving.begin(), moving.end(), target->second) != moving.end()) return;
    move_tiles(*thumbnail_layout, moving, target->second, !insert_before);
    // The dividers stayed in place while the tiles moved, so the layout now shows which tiles each
    // section holds. The cuts must be taken from it before the rebuild throws those dividers away.
    _sync_section_cuts_from_layout();
    _rebuild_filmstrip();
}

// Drops tiles at a section break: with insert_after false they end the section before the divider,
// with true they begin the one after it.
void MainWindow::on_thumbnail_dropped_on_divider(const QString& path, int boundary, bool insert_after) {
    if (!thumbnail_widgets.count(path.toStdString())) return;
    // The boundary comes from the divider that sent the signal and has to match a present cut;
    // otherwise the drop is ignored.
    if (std::find(section_cuts.begin(), section_cuts.end(), boundary) == section_cuts.end()) return;
    SectionDivider* divider = nullptr;
    for (int i = 0; i < thumbnail_layout->count() && !divider; ++i) {
        auto* candidate = qobject_cast<SectionDivider*>(thumbnail_layout->itemAt(i)->widget());
        if (candidate && candidate->movable() && candidate->boundary() == boundary) divider = candidate;
    }
    if (!divider) return;
    move_tiles(*thumbnail_layout, _moving_tiles(path.toStdString()), divider, insert_after);
    _sync_section_cuts_from_layout();
    _rebuild_filmstrip();
}

// Dragging a selected tile moves the whole selection; dragging an unselected one moves it alone
// and leaves the selection out of it. The result follows strip order, not the order of selection:
// with C and then A selected, dragging C gives A, C.
std::vector<ThumbnailWidget*> MainWindow::_moving_tiles(const std::string& dragged) const {
    std::vector<ThumbnailWidget*> tiles;
    const bool group = image_model_->selected_images.count(dragged) > 0;
    for (const std::string& path : _get_ordered_thumbnail_filepaths()) {
        if (group ? image_model_->selected_images.count(path) > 0 : path == dragged) {
            tiles.push_back(thumbnail_widgets.at(path));
        }
    }
    return tiles;
}

// ---------------------------------------------------------------------------------------------
// Compact strip and tile appearance

void MainWindow::set_compact_filmstrip(bool enabled) {
    if (enabled == compact_filmstrip_enabled) return;
    compact_filmstrip_enabled = enabled;
    if (compact_filmstrip_action && compact_filmstrip_action->isChecked() != enabled) {
        // Setting the check mark in code would otherwise send the action's signals and could call
        // back into this switch.
        const QSignalBlocker blocker(compact_filmstrip_action);
        compact_filmstrip_action->setChecked(enabled);
    }
    thumbnail_layout->setSpacing(enabled ? COMPACT_TILE_SPACING : TILE_SPACING);
    // Read after the flag has changed, since the flag decides which size is returned.
    const QSize size = _filmstrip_thumbnail_size();
    for (const auto& [path, tile] : thumbnail_widgets) tile->set_compact_mode(enabled, size);
    _rebuild_filmstrip();
    thumbnail_scroll->setFixedHeight(size.height() + FILMSTRIP_EXTRA_HEIGHT);
    // Replaces the scroll request the rebuild has just queued, so the strip scrolls once, after
    // its new height is set.
    _schedule_current_thumbnail_visible();
}

void MainWindow::_show_filmstrip_context_menu(const QPoint& global_pos) {
    QMenu menu;
    populate_filmstrip_context_menu(menu);
    menu.exec(global_pos);
}

// Fills the menu apart from showing it, so the entries can be built without opening a popup. The
// groups and new actions belong to the submenus and go with them, while the compact action is the
// window's shared one.
void MainWindow::populate_filmstrip_context_menu(QMenu& menu) {
    if (compact_filmstrip_action) menu.addAction(compact_filmstrip_action);
    QMenu* appearance = menu.addMenu(QStringLiteral("Thumbnail Appearance"));
    QMenu* sizes = appearance->addMenu(QStringLiteral("Size"));
    auto* size_group = new QActionGroup(sizes);
    for (const TileSizeChoice& choice : TILE_SIZES) {
        QAction* action = sizes->addAction(QString::fromLatin1(choice.label));
        action->setCheckable(true);
        // The width alone decides the check mark. A configured width that is none of the three
        // choices leaves all of them unchecked.
        action->setChecked(config->thumbnail_size.width == choice.size);
        size_group->addAction(action);
        const int size = choice.size;
        connect(action, &QAction::triggered, this, [this, size] { set_thumbnail_appearance(size, std::nullopt); });
    }
    QMenu* modes = appearance->addMenu(QStringLiteral("Display Mode"));
    auto* mode_group = new QActionGroup(modes);
    for (const auto& [label, mode] : {std::pair{"Fit (show entire image)", "fit"}, std::pair{"Fill (crop to fill)", "fill"}}) {
        QAction* action = modes->addAction(QString::fromLatin1(label));
        action->setCheckable(true);
        action->setChecked(config->thumbnail_display_mode == mode);
        mode_group->addAction(action);
        const QString value = QString::fromLatin1(mode);
        connect(action, &QAction::triggered, this, [this, value] { set_thumbnail_appearance(std::nullopt, value); });
    }
}

// An argument left empty keeps its present setting, so the size and mode menus can each change
// their own half.
void MainWindow::set_thumbnail_appearance(std::optional<int> size, std::optional<QString> display_mode) {
    const int new_size = size.value_or(config->thumbnail_size.width);
    const std::string new_mode = display_mode ? display_mode->toStdString() : config->thumbnail_display_mode;
    // Height is compared as well as width: with 85 by 60 configured, choosing 85 is still a change
    // and makes the tiles square.
    if (new_size == config->thumbnail_size.width && new_size == config->thumbnail_size.height &&
        new_mode == config->thumbnail_display_mode) {
        return;
    }
    config->thumbnail_size = {new_size, new_size};
    config->thumbnail_display_mode = new_mode;
    config->save();
    _apply_thumbnail_appearance();
}

void MainWindow::_apply_thumbnail_appearance() {
    // The cached thumbnails go first, so the update_thumbnail calls below ask for pictures at the
    // new size.
    image_model_->invalidate_all_thumbnail_caches();
    const QSize size = _filmstrip_thumbnail_size();
    const QString mode = QString::fromStdString(config->thumbnail_display_mode);
    for (const auto& [path, tile] : thumbnail_widgets) {
        if (compact_filmstrip_enabled) {
            // In compact mode the width stays at 12 and the new height is what changes.
            tile->set_compact_mode(true, size);
        } else {
            tile->setFixedSize(size);
        }
        tile->set_display_mode(mode);
        update_thumbnail(tile->filepath());
    }
    thumbnail_scroll->setFixedHeight(size.height() + FILMSTRIP_EXTRA_HEIGHT);
    // Tiles were resized in place above, but dividers get their size when made, so they have to be
    // made again.
    _rebuild_filmstrip();
}

}  // namespace framory
