/*
 * Exercises the shortcut table through a real but bare QWidget: what registration puts in the
 * table, which key is bound, which widgets give hints, and how key names are displayed. Tests that
 * need entries call register_shortcuts() first, because lookups and widget attachment work against
 * them. The binding is checked through the QShortcut object itself, so no key press has to reach a
 * focused window.
 */
#include "managers/shortcut_manager.h"

#include "core/logging_config.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include <memory>
#include <vector>

namespace framory {
namespace {

// The manager is the last member, so it is destroyed before the window and the counter its
// callback uses. The callback captures this, so a Fixture must stay where it was built.
struct Fixture {
    QWidget window;
    int toggles = 0;
    std::unique_ptr<ShortcutManager> manager = std::make_unique<ShortcutManager>(&window, [this] { ++toggles; });
};

TEST(ShortcutManager, RegistersTheTableInOrder) {
    Fixture f;
    f.manager->register_shortcuts();
    const auto& table = f.manager->shortcuts();
    ASSERT_EQ(table.size(), 38u);

    // Only a change of category is recorded, so a category split into two separate runs would
    // appear twice and fail the comparison.
    QStringList categories;
    for (const ShortcutInfo& s : table) {
        if (categories.isEmpty() || categories.back() != s.category) categories.append(s.category);
        // Both sides are booleans: Space must have a callback and each other key must have none.
        EXPECT_EQ(static_cast<bool>(s.callback), s.key == "Space") << s.key.toStdString();
        EXPECT_FALSE(s.widget) << s.key.toStdString();
    }
    EXPECT_EQ(categories, (QStringList{"Navigation", "Sections", "Adjustments", "Transform", "Crop", "White Balance",
                                       "Negative", "View", "Edit"}));
    EXPECT_EQ(table.front().key, "Right");
    EXPECT_EQ(table.back().key, "Cmd+Shift+Z");
    EXPECT_EQ(table.back().description, "Redo");
    ASSERT_TRUE(f.manager->find("1-9"));
    EXPECT_EQ(f.manager->find("1-9")->description, "Apply preset 1-9");
    EXPECT_EQ(f.manager->find("Alt+R")->category, "Transform");
    EXPECT_EQ(f.manager->find("Shift+U")->description, "Film base picker");
}

TEST(ShortcutManager, SpaceIsBoundWindowWideToThePreviewToggle) {
    Fixture f;
    f.manager->register_shortcuts();
    QShortcut* space = f.manager->window_shortcut("Space");
    ASSERT_TRUE(space);
    EXPECT_EQ(space->parent(), &f.window);
    EXPECT_EQ(space->key(), QKeySequence(Qt::Key_Space));
    EXPECT_EQ(space->context(), Qt::WindowShortcut);
    emit space->activated();
    EXPECT_EQ(f.toggles, 1);

    // Registering again replaces entries in place and keeps one binding: two would be ambiguous
    // and Qt would activate neither.
    f.manager->register_shortcuts();
    EXPECT_EQ(f.manager->shortcuts().size(), 38u);
    EXPECT_EQ(f.window.findChildren<QShortcut*>().size(), 1);

    // The binding goes with the manager, whose action it calls.
    f.manager.reset();
    // The window is still alive here, so Qt's parent ownership has not removed the shortcut. No
    // events run in between, so the deletion must be immediate.
    EXPECT_TRUE(f.window.findChildren<QShortcut*>().isEmpty());
}

TEST(ShortcutManager, WidgetsOnlyAttachToRegisteredKeys) {
    Fixture f;
    // Declared after the fixture, so it is destroyed first and leaves the window's child list;
    // otherwise the window would try to delete a stack object.
    QPushButton button(&f.window);
    f.window.show();
    {
        ScopedLogCapture logs;
        f.manager->register_widget("C", &button);
        EXPECT_EQ(logs.count("Cannot register widget for unregistered shortcut: C", LogLevel::WARNING), 1);
    }
    EXPECT_TRUE(f.manager->get_widget_hints().empty());

    f.manager->register_shortcuts();
    ScopedLogCapture logs;
    f.manager->register_widget("Ctrl+Nope", &button);
    EXPECT_EQ(logs.count("Cannot register widget for unregistered shortcut: Ctrl+Nope", LogLevel::WARNING), 1);
    f.manager->register_widget("C", &button);
    // The warning for Ctrl+Nope is still in this capture, so a count of one shows that attaching
    // to C added none.
    EXPECT_EQ(logs.count("Cannot register widget", LogLevel::WARNING), 1);
    EXPECT_EQ(f.manager->find("C")->widget, &button);
}

TEST(ShortcutManager, HintsFollowVisibilityAndTableOrder) {
    Fixture f;
    f.manager->register_shortcuts();
    auto* crop = new QPushButton(&f.window);
    auto* negative = new QPushButton(&f.window);
    auto* redo = new QPushButton(&f.window);
    f.window.show();
    // Registered out of table order; hints come in table order.
    f.manager->register_widget("Cmd+Shift+Z", redo);
    f.manager->register_widget("C", crop);
    f.manager->register_widget("F", negative);

    crop->hide();  // e.g. inside a collapsed section
    auto hints = f.manager->get_widget_hints();
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].first, negative);
    EXPECT_EQ(hints[0].second, "F");
    EXPECT_EQ(hints[1].first, redo);
    EXPECT_EQ(hints[1].second, f.manager->_format_key_for_display("Cmd+Shift+Z"));

    crop->show();
    hints = f.manager->get_widget_hints();
    ASSERT_EQ(hints.size(), 3u);
    // The full order is F, C, Cmd+Shift+Z, the reverse of the order in which the widgets were
    // attached.
    EXPECT_EQ(hints[1].first, crop);

    // A replaced widget and a destroyed one leave no stale hint.
    auto* other = new QPushButton(&f.window);
    other->show();
    f.manager->register_widget("C", other);
    delete redo;
    hints = f.manager->get_widget_hints();
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].first, negative);
    EXPECT_EQ(hints[1].first, other);
}

TEST(ShortcutManager, DisplayFormPerPlatform) {
    struct Case {
        const char* key;
        const char* mac;
        const char* other;
    };
    // With the Mac flag, modifiers become symbols and the plus signs go; without it, only Cmd
    // changes, to Ctrl. Names without a modifier, such as Space and 1-9, pass through both ways.
    for (const Case& c : {Case{"Cmd+Shift+Z", "\u2318\u21e7Z", "Ctrl+Shift+Z"}, Case{"Alt+R", "\u2325R", "Alt+R"},
                          Case{"Shift+A", "\u21e7A", "Shift+A"}, Case{"Cmd+V", "\u2318V", "Ctrl+V"},
                          Case{"Ctrl+K", "\u2303K", "Ctrl+K"}, Case{"Space", "Space", "Space"},
                          Case{"1-9", "1-9", "1-9"}}) {
        // The platform is an argument, so both forms are tested on whichever system runs this.
        EXPECT_EQ(format_key_for_display(c.key, true), QString::fromUtf8(c.mac)) << c.key;
        EXPECT_EQ(format_key_for_display(c.key, false), QString::fromUtf8(c.other)) << c.key;
    }
}

}  // namespace
}  // namespace framory
