/*
 * Checks the dialog that picks which attribute groups to paste, and the choice it remembers
 * between dialogs. Two views of the choice matter: get_selections() reads the boxes as they stand,
 * while selections() stays empty until Paste is clicked. Paste also stores the choice in static
 * state, from which the next dialog fills its boxes; Cancel leaves that state alone. Because this
 * state outlives a dialog, the fixture resets it around each test.
 */
#include "dialogs/paste_attributes_dialog.h"

#include "ui_widgets/indicator_group_box.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

namespace framory {
namespace {

// Builds a full map with one entry per known key, so comparisons also catch missing or extra keys.
PasteSelections every(bool value) {
    PasteSelections selections;
    for (std::string_view key : PASTE_ATTRIBUTE_KEYS) selections.emplace(key, value);
    return selections;
}

// The remembered choice lives for the whole process: each test starts from a fresh run's.
class PasteAttributesDialogTest : public ::testing::Test {
protected:
    void SetUp() override { PasteAttributesDialog::set_remembered_selections(every(true)); }
    // Resets afterwards as well, so later tests in the same process don't inherit a changed
    // choice.
    void TearDown() override { PasteAttributesDialog::set_remembered_selections(every(true)); }
};

TEST_F(PasteAttributesDialogTest, OffersTheSixGroupsInPanelOrderAllTickedAtFirst) {
    PasteAttributesDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Paste Attributes");
    EXPECT_TRUE(dialog.selections().empty());
    EXPECT_EQ(dialog.get_selections(), every(true));

    const QList<IndicatorGroupBox*> groups = dialog.findChildren<IndicatorGroupBox*>();
    QStringList titles;
    for (const IndicatorGroupBox* g : groups) titles << g->title();
    // findChildren() follows the order in which children were added, so this also pins the order
    // of the groups.
    EXPECT_EQ(titles, (QStringList{"Convert", "Crop", "Transform", "White Balance", "Tune", "Retouch"}));
    // The doubled ampersand is how Qt draws a single one; alone it would mark a keyboard shortcut.
    EXPECT_EQ(dialog.checkbox("tune")->text(), "Smart Tone, B&&W, Exposure, Saturation");
    EXPECT_EQ(dialog.checkbox("negative")->toolTip(),
              "Includes:\n- Negative inversion\n- Film base (orange mask) reference\n- Film base channel slopes\n\n"
              "Uncheck when pasting onto a different roll or film stock.");
    // An unknown key gives null instead of creating a box.
    EXPECT_EQ(dialog.checkbox("unknown"), nullptr);
    EXPECT_TRUE(dialog.paste_button()->isDefault());
    for (std::string_view key : PASTE_ATTRIBUTE_KEYS) EXPECT_TRUE(dialog.group(key)->indicator_active()) << key;

    // A group's dot follows its box.
    dialog.checkbox("retouch")->setChecked(false);
    EXPECT_FALSE(dialog.group("retouch")->indicator_active());
    dialog.select_none_button()->click();
    EXPECT_EQ(dialog.get_selections(), every(false));
    for (std::string_view key : PASTE_ATTRIBUTE_KEYS) EXPECT_FALSE(dialog.group(key)->indicator_active()) << key;
    dialog.select_all_button()->click();
    EXPECT_EQ(dialog.get_selections(), every(true));
}

TEST_F(PasteAttributesDialogTest, PasteRemembersTheChoiceForTheNextDialog) {
    {
        // The inner scope destroys this dialog before the next one is built, so the choice can
        // only travel through the static state.
        PasteAttributesDialog dialog;
        dialog.checkbox("crop")->setChecked(false);
        dialog.paste_button()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        PasteSelections expected = every(true);
        expected["crop"] = false;
        EXPECT_EQ(dialog.selections(), expected);
        EXPECT_EQ(PasteAttributesDialog::get_remembered_selections(), expected);
    }
    PasteAttributesDialog next;
    EXPECT_FALSE(next.checkbox("crop")->isChecked());
    // Checks that the dot is also right when a box starts unticked, without a click to trigger the
    // update.
    EXPECT_FALSE(next.group("crop")->indicator_active());
    EXPECT_TRUE(next.checkbox("negative")->isChecked());

    // Select None then Paste accepts with every group off.
    next.select_none();
    next.paste_button()->click();
    EXPECT_EQ(next.result(), QDialog::Accepted);
    // Pasting nothing yields a full map of false values, which a caller can tell from the empty
    // map left by Cancel.
    EXPECT_EQ(next.selections(), every(false));
}

TEST_F(PasteAttributesDialogTest, CancelKeepsTheRememberedChoice) {
    PasteAttributesDialog dialog;
    dialog.select_none();
    dialog.cancel_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.selections().empty());
    // The boxes were all cleared before cancelling, so a leak into the remembered choice would
    // show up here as false values.
    EXPECT_EQ(PasteAttributesDialog::get_remembered_selections(), every(true));
}

TEST_F(PasteAttributesDialogTest, SeedingFromSettingsMergesKnownKeys) {
    // As at start, from the stored settings: only the keys given change.
    PasteAttributesDialog::set_remembered_selections({{"crop", false}, {"retouch", false}, {"bogus", false}});
    // Keys left out of the seed keep their true value, and "bogus" must be dropped, since an extra
    // entry would make the maps differ.
    PasteSelections expected = every(true);
    expected["crop"] = expected["retouch"] = false;
    EXPECT_EQ(PasteAttributesDialog::get_remembered_selections(), expected);
    PasteAttributesDialog dialog;
    EXPECT_EQ(dialog.get_selections(), expected);
}

}  // namespace
}  // namespace framory
