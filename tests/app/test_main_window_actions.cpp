// The menu bar, the tool bar's workspace buttons and the shortcuts of the actions.
#include "app/main_window.h"
#include "core/feature_flags.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

namespace framory {
namespace {

// "Title: entry [shortcut], ---, ..." for a menu; shortcuts in the toolkit's portable form.
std::string describe(const QMenu& menu) {
    std::string out = menu.title().toStdString() + ":";
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out += " ---,";
            continue;
        }
        out += " " + action->text().toStdString();
        if (!action->shortcut().isEmpty()) out += " [" + action->shortcut().toString().toStdString() + "]";
        if (action->isCheckable()) out += " (check)";
        out += ",";
    }
    return out;
}

TEST(WindowActions, MenusToolBarAndShortcuts) {
    test::PrivateHome home;
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    MainWindow window;

    std::vector<std::string> menus;
    for (const QAction* entry : window.menuBar()->actions()) menus.push_back(describe(*entry->menu()));
    std::vector<std::string> expected = {
#ifdef Q_OS_MACOS
        ": About, ---, Preferences [Ctrl+,],",
#else
        "&Application: About, ---, Preferences [Ctrl+,],",
#endif
        "&File: Add Image(s)... [Ctrl+O], Add Folder... [Ctrl+Shift+O], ---, Export [Ctrl+E], ---, "
        "Clear [Ctrl+Shift+Del],",
        "&Edit: Undo [Ctrl+Z], Redo [" + QKeySequence(QKeySequence::Redo).toString().toStdString() +
            "], ---, Copy Image Attributes [Ctrl+C], Paste Image Attributes... [Ctrl+V], ---, "
            "Insert Section Break After Selected Image [Ctrl+I], Remove Next Section Break [Ctrl+Shift+I], "
            "Compact Filmstrip Overview [Tab] (check), Select Current Section [Ctrl+Shift+A], ---, "
            "Set Guide Crop [Ctrl+G], Place Guide [G],",
        "&Help: What\u2019s New, ---, Keyboard Shortcuts [Ctrl+K], Recent Operations\u2026, ---, "
        "Export Training Data, ---, Check for Updates, ---, Report Bugs...,",
    };
    if (feature_flags::is_dev_mode()) {
        expected.push_back(
            "&Dev: Smart Paste Crop..., Auto Grey Point WB, ---, Export WB Training Data..., ---, "
            "Negative Midtone Neutralization (Gamma) (check), Face-Aware Auto WB (Legacy, Skin Priority) (check), "
            "Face WB Lab... (Legacy),");
    }
    EXPECT_EQ(menus, expected);

    // The developer actions exist in every build, without shortcuts; only a developer build
    // shows them.
    for (QAction* action : {window.smart_paste_dialog_action, window.auto_grey_point_action,
                            window.export_wb_data_action, window.midtone_neutralization_action,
                            window.face_aware_wb_action, window.face_wb_lab_action}) {
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->shortcut().isEmpty());
        EXPECT_EQ(action->associatedObjects().isEmpty(), !feature_flags::is_dev_mode())
            << action->text().toStdString();
    }

    // Commands without a menu entry are the window's own.
    std::vector<std::string> window_actions;
    for (const QAction* action : window.actions())
        window_actions.push_back(action->text().toStdString() + " [" + action->shortcut().toString().toStdString() + "]");
    EXPECT_EQ(window_actions, (std::vector<std::string>{
                                  "Insert Section Break After Selected Image [Ctrl+I]",
                                  "Remove Next Section Break [Ctrl+Shift+I]",
                                  "Select Current Section [Ctrl+Shift+A]",
                                  "Previous Section [Ctrl+Left]",
                                  "Next Section [Ctrl+Right]",
                                  "Compact Filmstrip Overview [Tab]",
                                  "Select All [Ctrl+A]",
                                  "Remove Selected Images [Ctrl+Backspace]",
                                  "Delete Selected Images from Disk [Ctrl+Shift+Backspace]",
                                  "Reset [Ctrl+R]",
                              }));

    // Tool bar: Add, Export, Clear with short texts beside their icons, then the capture strip.
    const QList<QAction*> bar = window.toolbar->actions();
    ASSERT_GE(bar.size(), 5);
    std::vector<std::string> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* button = qobject_cast<QToolButton*>(window.toolbar->widgetForAction(bar[i]));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->icon().isNull());
        buttons.push_back(button->text().toStdString());
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"Add", "Export", "Clear"}));
    EXPECT_TRUE(bar[3]->isSeparator());
    EXPECT_EQ(bar[4], window.capture_bar_action);
}

}  // namespace
}  // namespace framory
