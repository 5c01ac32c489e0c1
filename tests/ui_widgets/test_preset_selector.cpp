/*
 * Drives the preset popup by itself and then the whole selector with synthetic mouse events, and
 * checks texts, hidden flags and emitted signals. The popup tests feed lists to set_presets and
 * read the rows back. The selector tests start from a fixture with the popup already open on three
 * rows and a spy on four signals, so a test can show that the expected signal fired and, from the
 * total, that the other three stayed silent.
 */
#include "ui_widgets/preset_selector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

namespace framory {
namespace {

ProcessPreset preset(const std::string& name, bool builtin = false) {
    ProcessPreset p = ProcessPreset::object();
    p["name"] = name;
    p["builtin"] = builtin;
    return p;
}

std::vector<ProcessPreset> numbered_presets(int count) {
    std::vector<ProcessPreset> list;
    for (int i = 0; i < count; ++i) list.push_back(preset("P" + std::to_string(i)));
    return list;
}

// Member order matters: the spies need a constructed selector, and being declared last they are
// destroyed before the window takes its child selector down with it.
struct SelectorFixture : ::testing::Test {
    QWidget window;
    PresetSelector* selector = new PresetSelector(&window);
    QSignalSpy selected{selector, &PresetSelector::preset_selected};
    QSignalSpy edit{selector, &PresetSelector::preset_edit_requested};
    QSignalSpy removed{selector, &PresetSelector::preset_delete_requested};
    QSignalSpy created{selector, &PresetSelector::new_preset_requested};

    void SetUp() override {
        window.resize(600, 400);
        window.show();
        selector->set_presets({preset("Slides", true), preset("Negatives", true), preset("Mine")});
        selector->open_popup();
        // A fatal failure in SetUp makes the framework skip the test body, so no test clicks into
        // a popup that did not open.
        ASSERT_TRUE(selector->popup->isVisible());
    }
    PresetItem* row(int index) { return selector->popup->rows().at(static_cast<size_t>(index)); }
    int total_signals() const { return selected.count() + edit.count() + removed.count() + created.count(); }
};

TEST(PresetPopup, NumbersTheFirstNineRowsAndSizesToTheList) {
    struct Case {
        int presets;
        int min_height;
    };
    // An empty list still gets a height of 100, and ten and twelve rows share 350, so growth has
    // stopped by the tenth row.
    for (const Case& c : std::vector<Case>{{0, 100}, {2, 120}, {10, 350}, {12, 350}}) {
        PresetPopup popup;
        popup.set_presets(numbered_presets(c.presets));
        EXPECT_EQ(popup.minimumHeight(), c.min_height) << c.presets;
        EXPECT_EQ(popup.maximumWidth(), PresetPopup::WIDTH);
        ASSERT_EQ(static_cast<int>(popup.rows().size()), c.presets);
    }
    PresetPopup popup;
    popup.set_presets(numbered_presets(10));
    EXPECT_EQ(popup.rows()[0]->name_label->text(), "1. P0");
    EXPECT_EQ(popup.rows()[8]->name_label->text(), "9. P8");
    EXPECT_EQ(popup.rows()[9]->name_label->text(), "P9");

    // A name is shown as typed, even one that looks like markup.
    popup.set_presets({preset("<b>Warm</b> <img src=\"/dev/zero\">")});
    // QLabel's default format guesses at rich text, which would turn the tags into bold type and
    // try to load the image source.
    EXPECT_EQ(popup.rows()[0]->name_label->textFormat(), Qt::PlainText);
}

TEST(PresetPopup, NewPresetRowFollowsTheFlagAndBuiltinsHaveNoDelete) {
    PresetPopup popup;
    popup.set_presets({preset("Slides", true), preset("Mine")}, false);
    // The popup is not shown in this test, so isVisible would be false for all its children;
    // isHidden still tells which ones were hidden explicitly.
    EXPECT_TRUE(popup.new_preset_item->isHidden());
    EXPECT_TRUE(popup.rows()[0]->delete_button->isHidden());
    EXPECT_FALSE(popup.rows()[0]->edit_button->isHidden());
    EXPECT_FALSE(popup.rows()[1]->delete_button->isHidden());
    EXPECT_EQ(popup.rows()[1]->delete_button->toolTip(), "Delete 'Mine'");
    popup.set_presets({preset("Slides", true)});
    EXPECT_FALSE(popup.new_preset_item->isHidden());
    EXPECT_EQ(popup.rows().size(), 1u);
}

TEST_F(SelectorFixture, ClickingARowSelectsItAndClosesThePopup) {
    EXPECT_EQ(selector->selector_button->text(), QString::fromUtf8("  Slides \u25BC"));
    QTest::mouseClick(row(2)->name_label, Qt::RightButton);
    EXPECT_EQ(total_signals(), 0);
    // The row acts on the press, so no release is sent. The event goes to the label and has to
    // travel up to the row.
    QTest::mousePress(row(2)->name_label, Qt::LeftButton);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].toString(), "Mine");
    EXPECT_EQ(selector->current_preset(), "Mine");
    EXPECT_EQ(selector->selector_button->text(), QString::fromUtf8("  Mine \u25BC"));
    EXPECT_FALSE(selector->popup->isVisible());
}

TEST_F(SelectorFixture, EditOnlyAsksForAnEditAndCloses) {
    QTest::mouseClick(row(0)->edit_button, Qt::LeftButton);
    ASSERT_EQ(edit.count(), 1);
    EXPECT_EQ(edit[0][0].toString(), "Slides");
    EXPECT_EQ(total_signals(), 1);
    EXPECT_EQ(selector->current_preset(), "Slides");
    EXPECT_FALSE(selector->popup->isVisible());
}

TEST_F(SelectorFixture, DeleteAsksAndKeepsThePopupOpenEvenWhenTheOwnerRefreshes) {
    // The owner refreshes the list from inside the signal, deleting the row that sent it.
    QObject::connect(selector, &PresetSelector::preset_delete_requested, selector,
            [this] { selector->set_presets({preset("Slides", true), preset("Negatives", true)}); });
    // The refresh runs inside this call, so the clicked row has left the list before the call
    // returns.
    QTest::mouseClick(row(2)->delete_button, Qt::LeftButton);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].toString(), "Mine");
    EXPECT_EQ(total_signals(), 1);
    EXPECT_TRUE(selector->popup->isVisible());
    // No event loop runs in the test, so pending deleteLater calls are carried out here by hand,
    // and the list must still hold its two rows afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(selector->popup->rows().size(), 2u);
}

TEST_F(SelectorFixture, NewPresetRowAsksForANewPreset) {
    QTest::mousePress(selector->popup->new_preset_item->label, Qt::LeftButton);
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(total_signals(), 1);
    EXPECT_FALSE(selector->popup->isVisible());

    selector->set_can_add_new(false);
    selector->open_popup();
    EXPECT_TRUE(selector->popup->new_preset_item->isHidden());
    EXPECT_EQ(selector->popup->rows().size(), 3u);
}

TEST_F(SelectorFixture, ShowsAnyNameAndTheActiveColour) {
    selector->set_current_preset("Not in the list");
    EXPECT_EQ(selector->current_preset(), "Not in the list");
    EXPECT_EQ(selector->selector_button->text(), QString::fromUtf8("  Not in the list \u25BC"));
    // The searched text includes the end of the declaration before the colour, so the same colour
    // elsewhere in the sheet does not count.
    EXPECT_FALSE(selector->selector_button->styleSheet().contains("100px; color: #ff9900;"));
    selector->set_active(true);
    EXPECT_TRUE(selector->selector_button->styleSheet().contains("100px; color: #ff9900;"));
    selector->set_active(false);
    EXPECT_FALSE(selector->selector_button->styleSheet().contains("100px; color: #ff9900;"));
}

}  // namespace
}  // namespace framory
