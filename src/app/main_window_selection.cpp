// MainWindow: the selection that clicks on the filmstrip make (plain, Shift and Cmd), select
// all, removing images from the workspace and deleting their files (to the system trash).
#include "app/main_window.h"

#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "hardware/hot_folder.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/status_message_label.h"
#include "ui_widgets/thumbnail_widget.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QStandardPaths>

#include <algorithm>

namespace framory {
namespace {

// Names the deletion question lists before it only counts the rest.
constexpr int MAX_LISTED_FILES = 10;

// Only the file name is shown, and it is escaped because the messages are rich text: a name
// containing "<" would otherwise be read as markup.
QString escaped_name(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName().toHtmlEscaped();
}

// Moves an existing file to the system trash; the reason when it could not.
std::optional<QString> move_to_trash(const QString& path) {
    // Qt makes the home trash only inside an existing data folder; a fresh account may not have
    // one yet, and the trash belongs there all the same.
    const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Has no effect when the folder is already there.
    if (!data_home.isEmpty()) QDir().mkpath(data_home);
    QFile file(path);
    if (!file.moveToTrash()) {
        // Permission problems get a short fixed text; other failures use Qt's own message, or a
        // general one if that is empty.
        if (file.error() == QFileDevice::PermissionsError) return QStringLiteral("Permission denied");
        const QString reason = file.errorString();
        return reason.isEmpty() ? QStringLiteral("Could not move the file to the Trash") : reason;
    }
    // Without a usable trash folder Qt (6.4, freedesktop trash) moves the file into "files" below
    // the working directory, reports success and names the new place relatively. Put the file
    // back and take away the trash entry it wrote there.
    const QString trashed = file.fileName();
    // An absolute new place means that the move needs no undoing. No reason returned is how the
    // caller recognises success.
    if (!QFileInfo(trashed).isRelative()) return std::nullopt;
    const QDir here = QDir::current();
    // The relative name is resolved against the working directory, so "files/a.jpg" is looked for
    // there. If the file cannot be moved back, the returned reason tells the user where it now
    // lies.
    if (!QFile::rename(here.absoluteFilePath(trashed), path)) {
        return QStringLiteral("No Trash folder available; the file was left at ") + here.absoluteFilePath(trashed);
    }
    // Built from the name the file had in the trash, which can differ from its original name. For
    // "files/a.jpg" the entry is "info/a.jpg.trashinfo".
    const QString entry = QStringLiteral("info/") + QFileInfo(trashed).fileName() + QStringLiteral(".trashinfo");
    QFile::remove(here.absoluteFilePath(entry));
    here.rmdir(QStringLiteral("files"));  // only when empty
    here.rmdir(QStringLiteral("info"));
    // The file is back in its place, yet this counts as a failure, so the image stays in the
    // workspace and is reported.
    return QStringLiteral("No Trash folder available");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Selection

void MainWindow::on_thumbnail_clicked(const QString& path, bool command_held, bool shift_held) {
    _dismiss_batch_name_focus();
    ImageModel& model = *image_model_;
    const std::string clicked = path.toStdString();
    // The anchor of a Shift-click: the one selected image.
    const std::optional<std::string> anchor = model.current_image;
    // A copy is edited and handed to the model once at the end, so the model sees one change per
    // click.
    std::set<std::string> selection = model.selected_images;
    // Shift adds the range to what is already selected. Without an anchor the click is handled as
    // a Cmd or plain click instead.
    if (shift_held && anchor) {
        for (const std::string& p : _select_range(*anchor, clicked)) selection.insert(p);
    } else if (command_held) {
        // Erase returns the number of removed entries, so this toggles: a selected image is
        // dropped, an unselected one is added.
        if (!selection.erase(clicked)) selection.insert(clicked);
    } else {
        selection = {clicked};
        // Preloading the neighbours is only an aid to speed. Its failure is logged and the click
        // still selects the image.
        try {
            const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
            const auto it = std::find(order.begin(), order.end(), clicked);
            if (it != order.end()) _preload_adjacent_images(order, static_cast<int>(it - order.begin()), 1);
        } catch (const std::exception& e) {
            main_window_log().warning("Preloading after a click failed: {}", e.what());
        }
    }
    model.set_selection(selection);
}

// Returns the images between the two, both included, in strip order whichever end comes first. In
// A B C D, from D to B gives B, C, D. If either end is not in the strip, only the target is
// returned.
std::vector<std::string> MainWindow::_select_range(const std::string& from, const std::string& to) const {
    const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
    const auto a = std::find(order.begin(), order.end(), from);
    const auto b = std::find(order.begin(), order.end(), to);
    if (a == order.end() || b == order.end()) return {to};
    return a <= b ? std::vector<std::string>(a, b + 1) : std::vector<std::string>(b, a + 1);
}

void MainWindow::select_all_thumbnails() {
    // With no tiles the selection is left as it is rather than replaced by an empty one.
    if (thumbnail_widgets.empty()) return;
    std::set<std::string> all;
    for (const auto& [path, tile] : thumbnail_widgets) all.insert(path);
    image_model_->set_selection(all);
}

void MainWindow::on_selection_changed() {
    const std::set<std::string>& selected = image_model_->selected_images;
    if (selected.size() > 1) image_view->disarm_picker();
    operations_panel->set_manual_sample_pickers_available(selected.size() <= 1);
    // Every tile is set, not just the changed ones, so marks from the previous selection are
    // cleared as well.
    for (const auto& [path, tile] : thumbnail_widgets) tile->set_selected(selected.count(path) > 0);
    update_main_view();
    _schedule_current_thumbnail_visible();
}

// ---------------------------------------------------------------------------------------------
// Removing images

void MainWindow::on_thumbnail_remove_requested(const QString& path) {
    const std::string image = path.toStdString();
    // A request on an unselected tile acts on that image alone; on a selected tile it acts on the
    // whole selection.
    if (!image_model_->selected_images.count(image)) image_model_->set_selection({image});
    remove_selected_images();
}

void MainWindow::on_thumbnail_delete_from_disk_requested(const QString& path) {
    const std::string image = path.toStdString();
    // Narrows the selection by the same rule as removal, because the deletion works on the
    // selection.
    if (!image_model_->selected_images.count(image)) image_model_->set_selection({image});
    delete_selected_images_from_disk();
}

// Works out the new cuts and the next selection from the old order first, since that order is lost
// once the tiles are taken out and the strip is rebuilt.
void MainWindow::remove_selected_images() {
    ImageModel& model = *image_model_;
    if (model.selected_images.empty()) return;
    // A copy, because the model's own set may change while its images are being removed.
    const std::set<std::string> removed = model.selected_images;
    const std::vector<std::string> order = _get_ordered_thumbnail_filepaths();
    const auto is_removed = [&removed](const std::string& path) { return removed.count(path) > 0; };

    // Each cut keeps the images before it that stay.
    for (int& cut : section_cuts) {
        const int end = std::min(cut, static_cast<int>(order.size()));
        // Counts the remaining images before the cut. In A B C D E with a cut at 3, removing B and
        // E leaves A and C before it, so the cut becomes 2.
        cut = static_cast<int>(std::count_if(order.begin(), order.begin() + end,
                                             [&](const std::string& p) { return !is_removed(p); }));
    }
    // The next selection: whatever now stands where the first removed image stood.
    std::vector<std::string> remaining;
    std::copy_if(order.begin(), order.end(), std::back_inserter(remaining),
                 [&](const std::string& p) { return !is_removed(p); });
    const auto first_removed = std::find_if(order.begin(), order.end(), is_removed);
    std::optional<std::string> next;
    if (!remaining.empty()) {
        const auto lowest = static_cast<std::size_t>(first_removed == order.end() ? 0 : first_removed - order.begin());
        // All images before the first removed one stay, so its old index now points at its
        // successor. Removing B and C from A B C D gives index 1, which is D. Removing C and D
        // gives index 2, past the end, so the last remaining image, B, is taken.
        next = lowest < remaining.size() ? remaining[lowest] : remaining.back();
    }

    for (const std::string& path : removed) {
        const auto tile = thumbnail_widgets.find(path);
        // An image without a tile is still removed from the model and the EXIF cache.
        if (tile != thumbnail_widgets.end()) {
            thumbnail_layout->removeWidget(tile->second);
            _discard_strip_widget(tile->second);
            // Erased last, as the entry still supplies the widget pointer to the two calls above.
            thumbnail_widgets.erase(tile);
        }
        model.remove_image(path);
        _exif_cache.erase(path);
    }
    _rebuild_filmstrip();  // also renumbers the tiles and writes the order into the model
    if (hot_folder_manager) hot_folder_manager->keep_out({removed.begin(), removed.end()});
    // Set only after the strip is rebuilt, so the new selection refers to tiles in their final
    // places. With nothing left it becomes empty.
    model.set_selection(next ? std::set<std::string>{*next} : std::set<std::string>{});
    const std::size_t count = removed.size();
    status_label->setText(QStringLiteral("Removed %1 image%2").arg(count).arg(count > 1 ? "s" : ""));
    update_image_count();

    // With the last image gone the session file is removed and the start view takes the place of
    // the image view. A failure to remove the file is only logged.
    if (model.images().empty()) {
        if (const auto error = _remove_session_file()) main_window_log().error("Error removing session file: {}", *error);
        image_view->hide();
        quickstart_view->show();
    }
}

// ---------------------------------------------------------------------------------------------
// Deleting files

void MainWindow::delete_selected_images_from_disk() {
    ImageModel& model = *image_model_;
    if (model.selected_images.empty()) return;
    // Taken before the question and used for both the text and the deletion, so the files handled
    // are the ones the question was about.
    const std::vector<std::string> files = model.selection_in_order();
    const int count = static_cast<int>(files.size());

    QString text;
    if (count == 1) {
        text = QStringLiteral(
                   "<b>⚠️ DELETE FROM DISK</b><br><br>You are about to <b>delete</b> the following file from your "
                   "disk:<br><br><code>%1</code><br><br>The file will be moved to the Trash and removed from the "
                   "workspace.")
                   .arg(escaped_name(files.front()));
    } else {
        QStringList lines;
        for (int i = 0; i < count && i < MAX_LISTED_FILES; ++i) {
            lines << QStringLiteral("• ") + escaped_name(files[static_cast<std::size_t>(i)]);
        }
        QString listed = lines.join(QStringLiteral("<br>"));
        // Keeps the dialog short: for 12 files it shows 10 names and a line for the other 2.
        if (count > MAX_LISTED_FILES) {
            listed += QStringLiteral("<br>• ... and %1 more files").arg(count - MAX_LISTED_FILES);
        }
        // The list is filled in last, so a file name that happens to contain "%1" is not replaced
        // by the count.
        text = QStringLiteral(
                   "<b>⚠️ DELETE FROM DISK</b><br><br>You are about to <b>delete %1 files</b> from your disk:<br><br>"
                   "%2<br><br>These files will be moved to the Trash and removed from the workspace.")
                   .arg(count)
                   .arg(listed);
    }
    MessageBoxRequest request;
    request.parent = this;
    request.kind = MessageKind::WARNING;
    request.title = QStringLiteral("Confirm Deletion");
    request.text = text;
    request.text_format = Qt::RichText;  // the names in it are escaped
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    // Cancel is the default, so confirming the dialog without choosing deletes nothing.
    request.default_button = QMessageBox::No;
    request.button_texts = {{QMessageBox::Yes, QStringLiteral("Move to Trash")},
                            {QMessageBox::No, QStringLiteral("Cancel")}};
    // Any answer other than Yes ends here, before a file or the selection is touched.
    if (prompter().message_box(request) != QMessageBox::Yes) return;

    std::set<std::string> deleted;
    std::vector<std::pair<std::string, QString>> failed;
    for (const std::string& path : files) {
        QFile file(QString::fromStdString(path));
        // A file that has already disappeared needs no trash move, but its image should still
        // leave the workspace, so it joins the deleted ones.
        if (!file.exists()) {
            main_window_log().warning("File already gone, removing it from the workspace: {}", path);
            deleted.insert(path);
            continue;
        }
        const auto reason = move_to_trash(QString::fromStdString(path));
        if (!reason) {
            deleted.insert(path);
            continue;
        }
        main_window_log().warning("Could not move {} to the trash: {}", path, reason->toStdString());
        failed.emplace_back(path, *reason);
    }

    if (!deleted.empty()) {
        // The removal works on the current selection, so the selection is first narrowed to the
        // deleted images. Those that failed stay in the workspace. If all of them failed, the
        // selection is not changed.
        model.set_selection(deleted);
        remove_selected_images();
    }
    if (!failed.empty()) {
        QStringList lines;
        for (const auto& [path, reason] : failed) {
            lines << QStringLiteral("• ") + escaped_name(path) + QStringLiteral(": ") + reason.toHtmlEscaped();
        }
        MessageBoxRequest report;
        report.parent = this;
        report.kind = MessageKind::WARNING;
        report.title = QStringLiteral("Some Files Could Not Be Deleted");
        // The names and reasons are appended after both numbers are filled in, so percent signs in
        // them are left alone.
        report.text = QStringLiteral("<b>Moved %1 file(s) to the Trash</b>, but %2 failed:<br><br>")
                           .arg(deleted.size())
                           .arg(failed.size()) +
                       lines.join(QStringLiteral("<br>"));
        report.text_format = Qt::RichText;  // the names and reasons in it are escaped
        prompter().message_box(report);
    } else {
        const std::size_t moved = deleted.size();
        set_status_message(QStringLiteral("Moved %1 file%2 to the Trash").arg(moved).arg(moved > 1 ? "s" : ""),
                           ActivityPriority::NEUTRAL, true);
    }
}

}  // namespace framory
