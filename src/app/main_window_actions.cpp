// MainWindow: the window's actions, the workspace buttons of the tool bar, the menu bar and the
// shortcuts that belong to actions. Keys that are not actions (single letters on the image,
// arrows, Escape, the hold keys) are the key handler's (main_window_keys.cpp).
#include "app/main_window.h"

#include "core/feature_flags.h"
#include "core/gui/icons.h"
#include "models/image_model.h"

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <utility>

namespace framory {
namespace {

// An action of the window whose triggered signal goes to slot (a member of the window or a
// callable), with its shortcuts (none when empty).
template <typename Slot>
QAction* command(MainWindow* window, const QString& text, Slot&& slot, const QList<QKeySequence>& shortcuts = {},
                 const QIcon& icon = {}) {
    auto* action = new QAction(icon, text, window);
    action->setShortcuts(shortcuts);
    QObject::connect(action, &QAction::triggered, window, std::forward<Slot>(slot));
    return action;
}

// A checkable action of the window, starting as checked says, whose toggled signal goes to slot.
template <typename Slot>
QAction* switch_action(MainWindow* window, const QString& text, bool checked, Slot&& slot) {
    auto* action = new QAction(text, window);
    action->setCheckable(true);
    action->setChecked(checked);
    QObject::connect(action, &QAction::toggled, window, std::forward<Slot>(slot));
    return action;
}

// A shortcut in the toolkit's portable notation ("Ctrl" is Command on macOS).
QList<QKeySequence> keys(const char* portable) { return {QKeySequence(QString::fromLatin1(portable))}; }
// Every binding the platform has for a standard key (Copy is also Ctrl+Insert on some).
QList<QKeySequence> standard(QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); }

}  // namespace

void MainWindow::setup_actions() {
    // Workspace; the tool-bar buttons show the short texts.
    add_images_action = command(this, QStringLiteral("Add Image(s)..."), &MainWindow::add_images, {}, icon_add());
    add_images_action->setIconText(QStringLiteral("Add"));
    add_folder_action = command(this, QStringLiteral("Add Folder..."), &MainWindow::add_folder, keys("Ctrl+Shift+O"),
                                icon_add());
    export_action = command(this, QStringLiteral("Export"), &MainWindow::export_images_dialog, {}, icon_export());
    export_action->setIconText(QStringLiteral("Export"));
    clear_workspace_action = command(this, QStringLiteral("Clear"), &MainWindow::clear_workspace, {}, icon_clear());
    clear_workspace_action->setIconText(QStringLiteral("Clear"));

    // Undo and redo of the image model.
    undo_action = command(this, QStringLiteral("Undo"), [this] { image_model_->undo(); }, {}, icon_undo());
    redo_action = command(this, QStringLiteral("Redo"), [this] { image_model_->redo(); }, {}, icon_redo());

    // Application menu and Help.
    preferences_action = command(this, QStringLiteral("Preferences"), &MainWindow::show_preferences, {},
                                 icon_preferences());
    about_action = command(this, QStringLiteral("About"), &MainWindow::show_about, {}, icon_about());
    check_updates_action = command(this, QStringLiteral("Check for Updates"), &MainWindow::trigger_manual_update_check,
                                   {}, icon_update());
    keyboard_shortcuts_action = command(this, QStringLiteral("Keyboard Shortcuts"),
                                        &MainWindow::show_keyboard_shortcuts, keys("Ctrl+K"), icon_keyboard());
    recent_operations_action = command(this, QStringLiteral("Recent Operations\u2026"), &MainWindow::show_operation_log,
                                       {}, icon_info());
    export_training_action = command(this, QStringLiteral("Export Training Data"), &MainWindow::export_training_data,
                                     {}, icon_export());
    report_bugs_action = command(this, QStringLiteral("Report Bugs..."), &MainWindow::open_bug_report_email, {},
                                 icon_bug());

    // Developer tools, without shortcuts (the crop manager's dialog is connected with the crop
    // manager, which is made later).
    smart_paste_dialog_action = new QAction(QStringLiteral("Smart Paste Crop..."), this);
    auto_grey_point_action = command(this, QStringLiteral("Auto Grey Point WB"), &MainWindow::_on_auto_grey_point);
    export_wb_data_action = command(this, QStringLiteral("Export WB Training Data..."), &MainWindow::_on_export_wb_data);
    midtone_neutralization_action =
        switch_action(this, QStringLiteral("Negative Midtone Neutralization (Gamma)"),
                      feature_flags::negative_midtone_neutralization(), &MainWindow::_on_midtone_neutralization_toggled);
    face_aware_wb_action = switch_action(this, QStringLiteral("Face-Aware Auto WB (Legacy, Skin Priority)"),
                                         feature_flags::face_aware_wb(), &MainWindow::_on_face_aware_wb_toggled);
    face_wb_lab_action = command(this, QStringLiteral("Face WB Lab... (Legacy)"), &MainWindow::_on_open_face_wb_lab);

    // Copy and paste of attributes.
    copy_attributes_action = command(this, QStringLiteral("Copy Image Attributes"), &MainWindow::copy_image_attributes,
                                     standard(QKeySequence::Copy));
    paste_attributes_action = command(this, QStringLiteral("Paste Image Attributes..."),
                                      &MainWindow::paste_image_attributes, standard(QKeySequence::Paste));

    // Sections and the filmstrip.
    add_divider_action = command(this, QStringLiteral("Insert Section Break After Selected Image"),
                                 [this] { add_divider_at_selection(); }, keys("Ctrl+I"));
    remove_divider_action = command(this, QStringLiteral("Remove Next Section Break"), &MainWindow::remove_next_divider,
                                    keys("Ctrl+Shift+I"));
    select_section_action = command(this, QStringLiteral("Select Current Section"),
                                    &MainWindow::select_current_section, keys("Ctrl+Shift+A"));
    previous_section_action = command(this, QStringLiteral("Previous Section"), [this] { navigate_section(-1); },
                                      keys("Ctrl+Left"));
    next_section_action = command(this, QStringLiteral("Next Section"), [this] { navigate_section(1); },
                                  keys("Ctrl+Right"));
    compact_filmstrip_action = switch_action(this, QStringLiteral("Compact Filmstrip Overview"),
                                             compact_filmstrip_enabled, &MainWindow::set_compact_filmstrip);
    compact_filmstrip_action->setShortcut(QKeySequence(Qt::Key_Tab));
    compact_filmstrip_action->setShortcutContext(Qt::WindowShortcut);

    // Guide crop. G is held to position the guide: the key's repeats must not start it again.
    paste_crop_action = new QAction(QStringLiteral("Place Guide"), this);
    paste_crop_action->setShortcut(QKeySequence(Qt::Key_G));
    paste_crop_action->setAutoRepeat(false);
    set_guide_crop_action = command(this, QStringLiteral("Set Guide Crop"), &MainWindow::set_guide_crop_from_current,
                                    keys("Ctrl+G"));

    // Tool bar: Add, Export, Clear and a separator in front of the capture strip.
    for (QAction* action : {add_images_action, export_action, clear_workspace_action}) {
        toolbar->insertAction(capture_bar_action, action);
    }
    toolbar->insertSeparator(capture_bar_action);

    setup_menus();
}

void MainWindow::setup_menus() {
    QMenuBar* bar = menuBar();
    bar->clear();

#ifdef Q_OS_MACOS
    // The system shows a menu without a title as the application menu.
    QMenu* application_menu = bar->addMenu(QString());
#else
    QMenu* application_menu = bar->addMenu(QStringLiteral("&Application"));
#endif
    application_menu->addAction(about_action);
    application_menu->addSeparator();
    application_menu->addAction(preferences_action);

    QMenu* file_menu = bar->addMenu(QStringLiteral("&File"));
    file_menu->addAction(add_images_action);
    file_menu->addAction(add_folder_action);
    file_menu->addSeparator();
    file_menu->addAction(export_action);
    file_menu->addSeparator();
    file_menu->addAction(clear_workspace_action);

    QMenu* edit_menu = bar->addMenu(QStringLiteral("&Edit"));
    edit_menu->addAction(undo_action);
    edit_menu->addAction(redo_action);
    edit_menu->addSeparator();
    edit_menu->addAction(copy_attributes_action);
    edit_menu->addAction(paste_attributes_action);
    edit_menu->addSeparator();
    edit_menu->addAction(add_divider_action);
    edit_menu->addAction(remove_divider_action);
    edit_menu->addAction(compact_filmstrip_action);
    edit_menu->addAction(select_section_action);
    edit_menu->addSeparator();
    edit_menu->addAction(set_guide_crop_action);
    edit_menu->addAction(paste_crop_action);

    QMenu* help_menu = bar->addMenu(QStringLiteral("&Help"));
    QAction* whats_new = help_menu->addAction(QStringLiteral("What\u2019s New"));
    connect(whats_new, &QAction::triggered, this, [this] { show_whats_new(false); });
    help_menu->addSeparator();
    help_menu->addAction(keyboard_shortcuts_action);
    help_menu->addAction(recent_operations_action);
    help_menu->addSeparator();
    help_menu->addAction(export_training_action);
    help_menu->addSeparator();
    help_menu->addAction(check_updates_action);
    help_menu->addSeparator();
    help_menu->addAction(report_bugs_action);

    if (!feature_flags::is_dev_mode()) return;
    QMenu* dev_menu = bar->addMenu(QStringLiteral("&Dev"));
    dev_menu->addAction(smart_paste_dialog_action);
    dev_menu->addAction(auto_grey_point_action);
    dev_menu->addSeparator();
    dev_menu->addAction(export_wb_data_action);
    dev_menu->addSeparator();
    dev_menu->addAction(midtone_neutralization_action);
    dev_menu->addAction(face_aware_wb_action);
    dev_menu->addAction(face_wb_lab_action);
}

void MainWindow::setup_shortcuts() {
    add_images_action->setShortcuts(QKeySequence::Open);
    export_action->setShortcuts(keys("Ctrl+E"));
    undo_action->setShortcuts(QKeySequence::Undo);
    redo_action->setShortcuts(QKeySequence::Redo);
    preferences_action->setShortcuts(keys("Ctrl+,"));
    clear_workspace_action->setShortcuts(keys("Ctrl+Shift+Delete"));

    // Shortcuts that must work without a menu entry live on the window itself.
    addActions({add_divider_action, remove_divider_action, select_section_action, previous_section_action,
                next_section_action, compact_filmstrip_action});

    select_all_action = command(this, QStringLiteral("Select All"), &MainWindow::select_all_thumbnails,
                                standard(QKeySequence::SelectAll));
    remove_selected_action = command(this, QStringLiteral("Remove Selected Images"), &MainWindow::remove_selected_images,
                                     keys("Ctrl+Backspace"));
    delete_from_disk_action = command(this, QStringLiteral("Delete Selected Images from Disk"),
                                      &MainWindow::delete_selected_images_from_disk, keys("Ctrl+Shift+Backspace"));
    QAction* reset_action = command(this, QStringLiteral("Reset"), &MainWindow::reset_images, keys("Ctrl+R"));
    addActions({select_all_action, remove_selected_action, delete_from_disk_action, reset_action});
}

}  // namespace framory
