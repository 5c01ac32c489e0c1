// MainWindow: the filmstrip's sections. A cut c is a break after the first c images in
// filmstrip order; sections are numbered from 1. Every change of the cuts ends in a rebuild of
// the strip, which re-creates the dividers.
#include "app/main_window.h"

#include "models/image_model.h"
#include "ui_widgets/section_divider.h"
#include "ui_widgets/thumbnail_widget.h"

#include <QApplication>
#include <QHBoxLayout>

#include <algorithm>

namespace framory {
namespace {

// The position of a path in the order, or -1.
int position_of(const std::vector<std::string>& order, const std::string& path) {
    const auto it = std::find(order.begin(), order.end(), path);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

// The current image, else the first selected image in filmstrip order; -1 when there is none in
// the strip.
int reference_position(const ImageModel& model, const std::vector<std::string>& order) {
    // A current image decides alone: if it is not in the strip the answer is -1, without falling
    // back to the selection.
    if (model.current_image) return position_of(order, *model.current_image);
    // Walks the strip order rather than the selection, because a set of paths is sorted by path
    // and its first entry need not be the leftmost tile.
    for (const std::string& path : order) {
        if (model.selected_images.count(path)) return position_of(order, path);
    }
    return -1;
}

// Selects the section holding the position; its range.
MainWindow::SectionRange select_section_of(MainWindow& window, ImageModel& model, int position) {
    // The range lookup clamps the position, so a break after the last image, passed as a position,
    // still leads to the last section that holds images.
    const MainWindow::SectionRange range = window._section_range_for_index(position);
    const std::vector<std::string> order = window._get_ordered_thumbnail_filepaths();
    std::set<std::string> selection;
    // The end is exclusive. The second bound keeps the index valid if the ordered list is shorter
    // than the number of tiles.
    for (int i = range.start; i < range.end && i < static_cast<int>(order.size()); ++i) {
        selection.insert(order[static_cast<std::size_t>(i)]);
    }
    model.set_selection(selection);
    return range;
}

}  // namespace

// Brings the cuts into the form that the lookups need: ascending, without duplicates and between 1
// and the number of tiles. With 5 tiles, {4, 0, 2, 4, 7} becomes {2, 4}.
void MainWindow::_normalise_section_cuts() {
    const int count = static_cast<int>(thumbnail_widgets.size());
    // A cut equal to the count is kept: it is a break after the last image.
    std::erase_if(section_cuts, [count](int cut) { return cut <= 0 || cut > count; });
    std::sort(section_cuts.begin(), section_cuts.end());
    // Relies on the sort above, since unique only drops equal neighbours.
    section_cuts.erase(std::unique(section_cuts.begin(), section_cuts.end()), section_cuts.end());
}

// Expects ascending cuts. With 6 images and cuts {2, 4}, position 3 is not below 2, so the start
// moves to 2 and the number to 2; it is below 4, which gives section 2 with the range 2 to 4, end
// excluded.
MainWindow::SectionRange MainWindow::_section_range_for_index(int position) const {
    const int count = static_cast<int>(thumbnail_widgets.size());
    // An empty strip must leave here, as the clamp below would get an upper limit of -1.
    if (count == 0) return {};
    position = std::clamp(position, 0, count - 1);
    int start = 0;
    int number = 1;
    for (const int cut : section_cuts) {
        if (start <= position && position < cut) return {number, start, cut};
        start = cut;
        ++number;
    }
    // Reached for positions behind the last cut; this section runs to the end of the strip.
    if (start <= position && position < count) return {number, start, count};
    return {1, 0, count};
}

// Reads the cuts back from the widgets: each movable divider becomes the number of tiles to its
// left. Tile, tile, divider, tile gives the cut 2. Dividers that cannot be moved are ignored.
void MainWindow::_sync_section_cuts_from_layout() {
    std::vector<int> cuts;
    int tiles = 0;
    for (int i = 0; i < thumbnail_layout->count(); ++i) {
        // Null for layout items that are not widgets, such as spacers; the casts below then yield
        // null and the item is passed over.
        QWidget* widget = thumbnail_layout->itemAt(i)->widget();
        if (qobject_cast<ThumbnailWidget*>(widget)) {
            ++tiles;
        } else if (const auto* divider = qobject_cast<SectionDivider*>(widget); divider && divider->movable()) {
            cuts.push_back(tiles);
        }
    }
    section_cuts = std::move(cuts);
}

void MainWindow::add_divider_at_selection(const std::optional<QString>& path) {
    const std::optional<std::string> image =
        path ? std::optional<std::string>(path->toStdString()) : image_model_->current_image;
    if (!image) return;
    const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
    const int position = position_of(order, *image);
    if (position < 0) return;
    // The break goes directly behind the image: position 0 gives cut 1. Behind the last image it
    // equals the number of images.
    const int cut = position + 1;
    if (std::find(section_cuts.begin(), section_cuts.end(), cut) != section_cuts.end() ||
        cut > static_cast<int>(order.size())) {
        QApplication::beep();
        return;
    }
    section_cuts.push_back(cut);
    _rebuild_filmstrip();
    set_status_message(QStringLiteral("Added section break"), ActivityPriority::NEUTRAL, true);
}

void MainWindow::remove_next_divider() {
    const int position = reference_position(*image_model_, _get_ordered_thumbnail_filepaths());
    if (position < 0) return;
    // The binary search below needs sorted cuts.
    _normalise_section_cuts();
    // Finds the first cut greater than the position. For position 2 and cuts {2, 3, 6}, cut 2 lies
    // before the image, so cut 3, directly behind it, is the one removed.
    const auto next = std::upper_bound(section_cuts.begin(), section_cuts.end(), position);
    if (next == section_cuts.end()) {
        QApplication::beep();
        return;
    }
    section_cuts.erase(next);
    _rebuild_filmstrip();
    set_status_message(QStringLiteral("Removed section break"), ActivityPriority::NEUTRAL, true);
}

void MainWindow::on_divider_context_action(const QString& action, int boundary) {
    if (action == QLatin1String("select_section")) {
        select_section_at_boundary(boundary);
    } else if (action == QLatin1String("remove_divider")) {
        const auto it = std::find(section_cuts.begin(), section_cuts.end(), boundary);
        // The divider's cut may no longer exist; then nothing is rebuilt or announced.
        if (it == section_cuts.end()) return;
        std::erase(section_cuts, boundary);
        _rebuild_filmstrip();
        set_status_message(QStringLiteral("Removed section break"), ActivityPriority::NEUTRAL, true);
    } else if (action == QLatin1String("remove_all_dividers")) {
        section_cuts.clear();
        _rebuild_filmstrip();
        set_status_message(QStringLiteral("Removed all section breaks"), ActivityPriority::NEUTRAL, true);
    }
}

// Turns the drop point into a cut by counting the tiles whose centre lies left of it. With centres
// at 50, 150 and 250, a drop at 180 gives 2. The order in which the map is walked does not matter
// for the count.
void MainWindow::move_section_divider(int boundary, const QPoint& global_pos) {
    const int x = thumbnail_widget->mapFromGlobal(global_pos).x();
    int new_cut = 0;
    for (const auto& [path, tile] : thumbnail_widgets) {
        if (tile->geometry().center().x() < x) ++new_cut;
    }
    const int count = static_cast<int>(thumbnail_widgets.size());
    // Onto the start or the end of the strip, or where it was: the divider snaps back.
    if (new_cut != 0 && new_cut != count && new_cut != boundary) {
        std::replace(section_cuts.begin(), section_cuts.end(), boundary, new_cut);
    }
    _rebuild_filmstrip();
}

void MainWindow::select_section_at_boundary(int boundary) {
    _dismiss_batch_name_focus();
    // Without this, an empty strip would yield an empty range and so clear the selection.
    if (thumbnail_widgets.empty()) return;
    // A cut taken as a position names the first image behind the break, so the section to the
    // right of the divider is selected.
    const SectionRange range = select_section_of(*this, *image_model_, boundary);
    set_status_message(
        QStringLiteral("Selected Section %1 · %2 images").arg(range.number).arg(range.end - range.start));
}

void MainWindow::select_current_section() {
    if (!image_model_->current_image) return;
    // Uses the current image only; there is no fallback to the first selected one as in
    // remove_next_divider.
    const int position = position_of(_get_ordered_thumbnail_filepaths(), *image_model_->current_image);
    if (position < 0) return;
    const SectionRange range = select_section_of(*this, *image_model_, position);
    set_status_message(
        QStringLiteral("Selected Section %1 · %2 images").arg(range.number).arg(range.end - range.start));
}

void MainWindow::on_thumbnail_section_action(const QString& action, const QString& path) {
    if (action == QLatin1String("add_divider")) {
        add_divider_at_selection(path);
    } else if (action == QLatin1String("select_section")) {
        const int position = position_of(_get_ordered_thumbnail_filepaths(), path.toStdString());
        if (position >= 0) select_section_of(*this, *image_model_, position);
    }
}

void MainWindow::navigate_section(int direction) {
    const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
    const int position = reference_position(*image_model_, order);
    if (position < 0) return;
    // Valid, distinct cuts make the section count below simply their number plus one.
    _normalise_section_cuts();
    // With cuts {3, 5} and position 4 the image is in section 2. One step forward gives target 3,
    // whose start is the cut at index 1, position 5.
    const int target = _section_range_for_index(position).number + direction;
    const int sections = static_cast<int>(section_cuts.size()) + 1;
    // A break after the last image leaves an empty last section: there is nothing to go to.
    const int start = target >= 2 && target <= sections ? section_cuts[static_cast<std::size_t>(target - 2)] : 0;
    // The step is refused with a beep before the start is used as an index.
    if (target < 1 || target > sections || start >= static_cast<int>(order.size())) {
        QApplication::beep();
        return;
    }
    // Moves to the first image of the section and selects that one alone, not the whole section.
    image_model_->set_selection({order[static_cast<std::size_t>(start)]});
}

}  // namespace framory
