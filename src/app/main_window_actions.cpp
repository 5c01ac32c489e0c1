// MainWindow: the window's actions, the workspace buttons of the tool bar, the menu bar and the
// shortcuts that belong to actions. Keys that are not actions (single letters on the image,
// arrows, Escape, the hold keys) are the key handler's (main_window_keys.cpp).
#include "app/main_window.h"

#include "core/feature_flags.h"
#include "core/gui/icons.h"
#include "models/image_model.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace framory {
namespace {

QAction* make_action(QWidget* owner, const QString& text, const QIcon& icon = QIcon()) {
    return new QAction(icon, text, owner);
}

}  // namespace

void MainWindow::setup_actions() {
    // Workspace.
    add_images_action = make_action(this, QStringLiteral("Add Image(s)..."), icon_add());
    add_images_action->setIconText(QStringLiteral("Add"));
    connect(add_images_action, &QAction::triggered, this, &MainWindow::add_images);
    add_folder_action = make_action(this, QStringLiteral("Add Folder..."), icon_add());
    add_folder_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    connect(add_folder_action, &QAction::triggered, this, &MainWindow::add_folder);
    export_action = make_action(this, QStringLiteral("Export"), icon_export());
    export_action->setIconText(QStringLiteral("Export"));
    connect(export_action, &QAction::triggered, this, &MainWindow::export_images_dialog);
    clear_workspace_action = make_action(this, QStringLiteral("Clear"), icon_clear());
    clear_workspace_action->setIconText(QStringLiteral("Clear"));
    connect(clear_workspace_action, &QAction::triggered, this, &MainWindow::clear_workspace);

    // Undo and redo of the image model.
    undo_action = make_action(this, QStringLiteral("Undo"), icon_undo());
    connect(undo_action, &QAction::triggered, this, [this] { image_model_->undo(); });
    redo_action = make_action(this, QStringLiteral("Redo"), icon_redo());
    connect(redo_action, &QAction::triggered, this, [this] { image_model_->redo(); });

    // Application menu and Help.
    preferences_action = make_action(this, QStringLiteral("Preferences"), icon_preferences());
    connect(preferences_action, &QAction::triggered, this, &MainWindow::show_preferences);
    about_action = make_action(this, QStringLiteral("About"), icon_about());
    connect(about_action, &QAction::triggered, this, &MainWindow::show_about);
    check_updates_action = make_action(this, QStringLiteral("Check for Updates"), icon_update());
    connect(check_updates_action, &QAction::triggered, this, &MainWindow::trigger_manual_update_check);
    keyboard_shortcuts_action = make_action(this, QStringLiteral("Keyboard Shortcuts"), icon_keyboard());
    keyboard_shortcuts_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    connect(keyboard_shortcuts_action, &QAction::triggered, this, &MainWindow::show_keyboard_shortcuts);
    recent_operations_action = make_action(this, QStringLiteral("Recent Operations\u2026"), icon_info());
    connect(recent_operations_action, &QAction::triggered, this, &MainWindow::show_operation_log);
    export_training_action = make_action(this, QStringLiteral("Export Training Data"), icon_export());
    connect(export_training_action, &QAction::triggered, this, &MainWindow::export_training_data);
    report_bugs_action = make_action(this, QStringLiteral("Report Bugs..."), icon_bug());
    connect(report_bugs_action, &QAction::triggered, this, &MainWindow::open_bug_report_email);

    // Developer tools (the crop manager's dialog is connected with the crop manager).
    smart_paste_dialog_action = make_action(this, QStringLiteral("Smart Paste Crop..."));
    auto_grey_point_action = make_action(this, QStringLiteral("Auto Grey Point WB"));
    connect(auto_grey_point_action, &QAction::triggered, this, &MainWindow::_on_auto_grey_point);
    export_wb_data_action = make_action(this, QStringLiteral("Export WB Training Data..."));
    connect(export_wb_data_action, &QAction::triggered, this, &MainWindow::_on_export_wb_data);
    midtone_neutralization_action = make_action(this, QStringLiteral("Negative Midtone Neutralization (Gamma)"));
    midtone_neutralization_action->setCheckable(true);
    midtone_neutralization_action->setChecked(feature_flags::negative_midtone_neutralization());
    connect(midtone_neutralization_action, &QAction::toggled, this, &MainWindow::_on_midtone_neutralization_toggled);
    face_aware_wb_action = make_action(this, QStringLiteral("Face-Aware Auto WB (Legacy, Skin Priority)"));
    face_aware_wb_action->setCheckable(true);
    face_aware_wb_action->setChecked(feature_flags::face_aware_wb());
    connect(face_aware_wb_action, &QAction::toggled, this, &MainWindow::_on_face_aware_wb_toggled);
    face_wb_lab_action = make_action(this, QStringLiteral("Face WB Lab... (Legacy)"));
    connect(face_wb_lab_action, &QAction::triggered, this, &MainWindow::_on_open_face_wb_lab);

    // Copy and paste of attributes.
    copy_attributes_action = make_action(this, QStringLiteral("Copy Image Attributes"));
    copy_attributes_action->setShortcuts(QKeySequence::Copy);
    connect(copy_attributes_action, &QAction::triggered, this, &MainWindow::copy_image_attributes);
    paste_attributes_action = make_action(this, QStringLiteral("Paste Image Attributes..."));
    paste_attributes_action->setShortcuts(QKeySequence::Paste);
    connect(paste_attributes_action, &QAction::triggered, this, &MainWindow::paste_image_attributes);

    // Sections and the filmstrip.
    add_divider_action = make_action(this, QStringLiteral("Insert Section Break After Selected Image"));
    add_divider_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
    connect(add_divider_action, &QAction::triggered, this, [this] { add_divider_at_selection(); });
    remove_divider_action = make_action(this, QStringLiteral("Remove Next Section Break"));
    remove_divider_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+I")));
    connect(remove_divider_action, &QAction::triggered, this, &MainWindow::remove_next_divider);
    select_section_action = make_action(this, QStringLiteral("Select Current Section"));
    select_section_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    connect(select_section_action, &QAction::triggered, this, &MainWindow::select_current_section);
    previous_section_action = make_action(this, QStringLiteral("Previous Section"));
    previous_section_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Left")));
    connect(previous_section_action, &QAction::triggered, this, [this] { navigate_section(-1); });
    next_section_action = make_action(this, QStringLiteral("Next Section"));
    next_section_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Right")));
    connect(next_section_action, &QAction::triggered, this, [this] { navigate_section(1); });
    compact_filmstrip_action = make_action(this, QStringLiteral("Compact Filmstrip Overview"));
    compact_filmstrip_action->setCheckable(true);
    compact_filmstrip_action->setChecked(compact_filmstrip_enabled);
    compact_filmstrip_action->setShortcut(QKeySequence(Qt::Key_Tab));
    compact_filmstrip_action->setShortcutContext(Qt::WindowShortcut);
    connect(compact_filmstrip_action, &QAction::toggled, this, &MainWindow::set_compact_filmstrip);

    // Guide crop. G is held to position the guide: the key's repeats must not start it again.
    paste_crop_action = make_action(this, QStringLiteral("Place Guide"));
    paste_crop_action->setShortcut(QKeySequence(Qt::Key_G));
    paste_crop_action->setAutoRepeat(false);
    set_guide_crop_action = make_action(this, QStringLiteral("Set Guide Crop"));
    set_guide_crop_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    connect(set_guide_crop_action, &QAction::triggered, this, &MainWindow::set_guide_crop_from_current);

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
    export_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    undo_action->setShortcuts(QKeySequence::Undo);
    redo_action->setShortcuts(QKeySequence::Redo);
    preferences_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    clear_workspace_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Delete")));

    // Shortcuts that must work without a menu entry live on the window itself.
    addActions({add_divider_action, remove_divider_action, select_section_action, previous_section_action,
                next_section_action, compact_filmstrip_action});

    select_all_action = make_action(this, QStringLiteral("Select All"));
    select_all_action->setShortcuts(QKeySequence::SelectAll);
    connect(select_all_action, &QAction::triggered, this, &MainWindow::select_all_thumbnails);
    remove_selected_action = make_action(this, QStringLiteral("Remove Selected Images"));
    remove_selected_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Backspace")));
    connect(remove_selected_action, &QAction::triggered, this, &MainWindow::remove_selected_images);
    delete_from_disk_action = make_action(this, QStringLiteral("Delete Selected Images from Disk"));
    delete_from_disk_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Backspace")));
    connect(delete_from_disk_action, &QAction::triggered, this, &MainWindow::delete_selected_images_from_disk);
    QAction* reset_action = make_action(this, QStringLiteral("Reset"));
    reset_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    connect(reset_action, &QAction::triggered, this, &MainWindow::reset_images);
    addActions({select_all_action, remove_selected_action, delete_from_disk_action, reset_action});
}

}  // namespace framory
