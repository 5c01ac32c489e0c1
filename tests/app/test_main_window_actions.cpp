// The menu bar, the tool bar's workspace buttons and the shortcuts of the actions.
#include "app/main_window.h"
#include "core/feature_flags.h"
#include "core/gui/desktop_opener.h"
#include "dialogs/export_training_dialog.h"
#include "dialogs/wb_training_dialog.h"
#include "models/image_model.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/status_message_label.h"

#include "app/app_test_support.h"
#include "app/window_edit_fixture.h"
#include "support/fake_desktop_opener.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace framory {
namespace {

// "Title: entry [shortcut], ---, ..." for a menu; shortcuts in the toolkit's portable form.
std::string describe(const QMenu& menu) {
    // The colon follows even an empty title, which is why the expected macOS string for the
    // application menu begins with ": About". Entries and separators both end in a comma, so the
    // comma that closes each expected string belongs to the format.
    std::string out = menu.title().toStdString() + ":";
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out += " ---,";
            continue;
        }
        out += " " + action->text().toStdString();
        if (!action->shortcut().isEmpty()) out += " [" + action->shortcut().toString().toStdString() + "]";
        // Records that the action can be checked, not whether it is checked, so the text stays the
        // same when the option is toggled.
        if (action->isCheckable()) out += " (check)";
        out += ",";
    }
    return out;
}

// Whole lists are compared as text, so a missing, additional, renamed or reordered entry fails
// just as a changed shortcut does.
TEST(WindowActions, MenusToolBarAndShortcuts) {
    test::PrivateHome home;
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    // Declared last and therefore destroyed first, while the prompter and the private home are
    // still in place.
    MainWindow window;

    std::vector<std::string> menus;
    for (const QAction* entry : window.menuBar()->actions()) menus.push_back(describe(*entry->menu()));
    // The Redo shortcut is asked from the toolkit because its standard key differs between
    // platforms; the other shortcuts are the same text on all of them.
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
    // Appended after Help, so the developer menu has to be the last one in the bar.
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
        // An action's associated objects are the menus and widgets it was added to. The list must
        // be empty outside a developer build and hold at least one object inside it.
        EXPECT_EQ(action->associatedObjects().isEmpty(), !feature_flags::is_dev_mode())
            << action->text().toStdString();
    }

    // Commands without a menu entry are the window's own.
    std::vector<std::string> window_actions;
    // Four of these also stand in the Edit menu: the two section break commands, Select Current
    // Section and Compact Filmstrip Overview. An action without a shortcut would show up here as
    // "[]".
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
    // Fatal, because the entries 0 to 4 are indexed below. More entries may follow them.
    ASSERT_GE(bar.size(), 5);
    std::vector<std::string> buttons;
    for (int i = 0; i < 3; ++i) {
        // The cast gives null when the bar shows the action with some other kind of widget; the
        // assertion then ends the test before the button is used.
        auto* button = qobject_cast<QToolButton*>(window.toolbar->widgetForAction(bar[i]));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->icon().isNull());
        // Read from the button and not from its action, since a tool button can show a shorter
        // text than the action's full one.
        buttons.push_back(button->text().toStdString());
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"Add", "Export", "Clear"}));
    EXPECT_TRUE(bar[3]->isSeparator());
    EXPECT_EQ(bar[4], window.capture_bar_action);
}

// Every command reaches its handler from where the user finds it: its menu entry, or the window's
// own action for the commands without one (and the developer commands outside a developer build).
class WindowCommandsTest : public test::WindowEditTest {
protected:
    // Has to be declared before the scoped object that is initialized from it. The "Report
    // Bugs..." row counts what was recorded here.
    test::FakeDesktopOpener opener;
    ScopedDesktopOpener scoped_opener{opener};

    // The entry of that text in the menu of that title; none when the menu bar has no such entry.
    QAction* menu_entry(const QString& menu_title, const QString& text) {
        for (const QAction* menu : window.menuBar()->actions()) {
            // Titles are compared in full, including the "&" of the mnemonic. A null title equals
            // an empty one, so the macOS application menu is found by QString().
            if (!menu->menu() || menu->menu()->title() != menu_title) continue;
            for (QAction* entry : menu->menu()->actions()) {
                if (entry->text() == text) return entry;
            }
        }
        return nullptr;
    }
    QAction* window_action(const QString& text) {
        for (QAction* action : window.actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }
    // The title of the newest box, dialog or file chooser the window asked for since the last call.
    std::string new_prompt() {
        // When several kinds of prompt are new, the later checks win: a chooser over a dialog, a
        // dialog over a box. The result is empty when nothing was asked.
        std::string title;
        if (prompter.boxes.size() > boxes_) title = prompter.boxes.back().title.toStdString();
        if (prompter.dialog_titles.size() > dialogs_) title = prompter.dialog_titles.back().toStdString();
        if (prompter.choosers.size() > choosers_) title = prompter.choosers.back().caption.toStdString();
        // All three counts move on, also for prompts that were not returned, so none is reported
        // twice. A row that doesn't call this leaves its prompts to the next row that does.
        boxes_ = prompter.boxes.size();
        dialogs_ = prompter.dialog_titles.size();
        choosers_ = prompter.choosers.size();
        return title;
    }


private:
    std::size_t boxes_ = 0, dialogs_ = 0, choosers_ = 0;
};

// The rows share one window and one model and run in order, many starting from what the row before
// left behind. Moving, adding or removing a row can therefore change the expected values of later
// ones.
TEST_F(WindowCommandsTest, EveryCommandReachesItsHandler) {
    const std::string a = add_framed("A.jpg", 320, 240, 1);
    const std::string b = add_framed("B.jpg", 320, 240, 2);
    const std::string c = add_framed("C.jpg", 320, 240, 3);
    // Only written to disk, not added to the workspace, so that "Add Image(s)..." can raise the
    // count from 3 to 4.
    const std::string d = test::write_framed_jpeg(home.file("D.jpg"), 320, 240, 4);
    select({a});
    const bool dev = feature_flags::is_dev_mode();
    // Without a developer menu these rows look like commands without a menu entry, and the loop
    // below then finds them through the window's members.
    const std::optional<QString> dev_menu = dev ? std::optional<QString>("&Dev") : std::nullopt;
    const QString application_menu =
#ifdef Q_OS_MACOS
        QString();
#else
        QStringLiteral("&Application");
#endif

    // The training export asks for its options in a modal dialog of its own.
    std::unique_ptr<test::ModalAnswer<ExportTrainingDialog>> training_options;
    // Kept outside the row, like the answer object above: the setup has returned by the time the
    // action is triggered, so its own locals would be gone.
    std::string training_title;
    const auto status = [&] { return window.status_label->text().toStdString(); };
    const auto count = [&] { return std::to_string(model.images().size()); };
    const auto selection = [&] { return letters(model.selected_images); };
    const auto negative = [&] { return std::to_string(read(a, &ImageState::negative_enabled)); };

    struct Case {
        std::optional<QString> menu;  // none: a command without a menu entry
        QString text;
        std::function<void()> setup;
        std::function<std::string()> observe;
        std::string expected;
    };
    // The expected texts join several results: "Select Images4D" is the chooser's title, 4 images
    // and D selected. The section rows build on each other as well: with A selected, the break
    // goes after A and gives the sections A and BCD. From B, the current section is BCD; from C,
    // the previous section is A and the next one then selects B; with A selected again, removing
    // the next break leaves 0.
    const Case cases[] = {
        {application_menu, "About", {}, [&] { return new_prompt(); }, "About Framory Studio"},
        {application_menu, "Preferences", {}, [&] { return new_prompt(); }, "Preferences"},

        // "Follow" selects the added image a moment later: waited for, so that it cannot move the
        // selection under the rows below.
        {"&File", "Add Image(s)...", [&] { prompter.chooser_answers.push_back({QString::fromStdString(d)}); },
         [&] {
             // The result of the wait is not checked here; if D never becomes selected, the
             // comparison of the row's text fails instead.
             test::wait_until([&] { return model.selected_images == std::set<std::string>{d}; });
             return new_prompt() + count() + selection();
         },
         "Select Images4D"},
        {"&File", "Add Folder...", {}, [&] { return new_prompt(); }, "Select Folder"},
        {"&File", "Export", {}, [&] { return new_prompt(); }, "Export Images"},
        {"&File", "Clear", {}, [&] { return new_prompt() + count(); }, "Clear Workspace4"},

        {"&Edit", "Undo",
         [&] {
             select({a});
             // Makes the step that this row undoes back to "0" and that the Redo row, which has no
             // setup, brings back to "1".
             model.set_negative_enabled(true);
         },
         negative, "0"},
        {"&Edit", "Redo", {}, negative, "1"},
        {"&Edit", "Copy Image Attributes", [&] { window._copied_attributes.reset(); },
         [&] { return std::to_string(window._copied_attributes.has_value()); }, "1"},
        {"&Edit", "Paste Image Attributes...", {}, [&] { return new_prompt(); }, "Paste Attributes"},
        {"&Edit", "Insert Section Break After Selected Image", {},
         [&] { return std::to_string(window.section_cuts.size()); }, "1"},
        {"&Edit", "Select Current Section", [&] { select({b}); }, selection, "BCD"},
        {std::nullopt, "Previous Section", [&] { select({c}); }, selection, "A"},
        {std::nullopt, "Next Section", {}, selection, "B"},
        {"&Edit", "Remove Next Section Break", [&] { select({a}); },
         [&] { return std::to_string(window.section_cuts.size()); }, "0"},
        {"&Edit", "Compact Filmstrip Overview", {}, [&] { return std::to_string(window.compact_filmstrip_enabled); },
         "1"},
        {"&Edit", "Set Guide Crop",
         [&] {
             // Reverts the toggle of the row before, so that the remaining rows run with the
             // normal filmstrip.
             window.compact_filmstrip_action->setChecked(false);
             // A is still the selected image from "Remove Next Section Break", so the crop has to
             // be on A for the command to find it.
             edit(a, [](ImageState& s) { s.crop_rect = CropRect{40, 30, 240, 180, true}; });
         },
         status, "Guide crop set"},
        {"&Edit", "Place Guide",
         [&] {
             select({b});
             // Inside a lambda a failed assertion leaves only the lambda; the loop would still
             // trigger the action and compare the result.
             ASSERT_TRUE(test::wait_until([&] { return model.is_loaded(b); }));
         },
         // The guide follows the pointer until G is released.
         [&] { return std::to_string(window.image_view->is_positioning_crop); }, "1"},

        {"&Help", "What\u2019s New", {}, [&] { return new_prompt(); }, "What\u2019s New in Framory Studio"},
        {"&Help", "Keyboard Shortcuts", {}, [&] { return new_prompt(); }, "Keyboard Shortcuts"},
        {"&Help", "Recent Operations\u2026", {}, [&] { return new_prompt(); }, "Recent Operations"},
        {"&Help", "Export Training Data",
         [&] {
             // Has to be in place before the trigger, because a modal dialog holds up the
             // triggering call until it is closed.
             training_options = std::make_unique<test::ModalAnswer<ExportTrainingDialog>>(
                 [&](ExportTrainingDialog& dialog) {
                     training_title = dialog.windowTitle().toStdString();
                     dialog.reject();
                 });
         },
         [&] { return training_title; }, "Export Training Data Options"},
        {"&Help", "Check for Updates", {},
         [&] {
             // Taken before the wait, during which the check finishes and the status line may move
             // on.
             const std::string started = status();
             test::wait_until([&] { return window.update_checker_thread.isNull(); }, 20000);
             return started + " / " + new_prompt();
         },
         "Checking for updates... / Update Check Error"},
        {"&Help", "Report Bugs...", {}, [&] { return std::to_string(opener.opened.size()); }, "1"},

        {dev_menu, "Smart Paste Crop...", [&] { select({a, b}); }, status,
         "Smart paste dialog requires exactly 1 image selected"},
        {dev_menu, "Auto Grey Point WB", [&] { select({}); }, status, "No images selected"},
        {dev_menu, "Export WB Training Data...", {},
         [&] {
             // This dialog doesn't block the trigger, so it is looked up among the window's
             // children while still open. Visibility is read before closing it, and a dialog that
             // was not found gives "0".
             auto* dialog = window.findChild<WBTrainingDialog*>();
             const bool shown = dialog && dialog->isVisible();
             if (dialog) dialog->close();
             return std::to_string(shown);
         },
         "1"},

        {std::nullopt, "Select All", {}, selection, "ABCD"},
        {std::nullopt, "Remove Selected Images", [&] { select({d}); }, [&] { return count() + selection(); }, "3C"},
        {std::nullopt, "Delete Selected Images from Disk", {},
         [&] { return new_prompt() + std::to_string(std::filesystem::exists(c)); }, "Confirm Deletion1"},
        {std::nullopt, "Reset",
         [&] {
             select({a});
             // Moves the value away from 0 so that the reset has something to undo; std::to_string
             // prints six decimals, hence "0.000000".
             model.set_exposure_adjustment(1.0);
         },
         [&] { return std::to_string(read(a, &ImageState::exposure_adjustment)); }, "0.000000"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text.toStdString());
        // Rows without a setup hold an empty function, and calling that would throw.
        if (row.setup) row.setup();
        QAction* action = row.menu ? menu_entry(*row.menu, row.text) : window_action(row.text);
        // Only rows without a menu get this second search. A command missing from its named menu
        // stays null and fails below.
        if (!row.menu && !action) {
            // Outside a developer build the developer commands are in no menu.
            for (QAction* member : {window.smart_paste_dialog_action, window.auto_grey_point_action,
                                    window.export_wb_data_action}) {
                if (member->text() == row.text) action = member;
            }
        }
        // Fatal, since the null action could not be triggered and later rows rely on the effects
        // of this one.
        ASSERT_NE(action, nullptr);
        // A disabled action ignores the trigger, so a command that is wrongly disabled shows up as
        // an unexpected observed value.
        action->trigger();
        EXPECT_EQ(row.observe(), row.expected);
    }
}

}  // namespace
}  // namespace framory
