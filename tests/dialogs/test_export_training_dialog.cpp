/*
 * Checks that the training export dialog enables OK only once a folder has been chosen, and that
 * get_options() mirrors the controls at each moment.
 */
#include "dialogs/export_training_dialog.h"

#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace framory {
namespace {

using test::FakePrompter;

TEST(ExportTrainingDialog, OkWaitsForAFolderAndOptionsFollowTheControls) {
    FakePrompter prompter;
    ScopedPrompter scope(prompter);
    ExportTrainingDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Export Training Data Options");
    EXPECT_EQ(dialog.get_options(), (TrainingExportOptions{"YOLO", false, ""}));
    EXPECT_FALSE(dialog.ok_button->isEnabled());
    EXPECT_TRUE(dialog.output_dir_edit->isReadOnly());
    EXPECT_EQ(dialog.output_dir_edit->placeholderText(), "Select output directory...");

    // No answer is queued, so the chooser returns nothing and OK stays disabled.
    dialog.browse_button->click();  // chooser cancelled: nothing changes
    ASSERT_EQ(prompter.choosers.size(), 1u);
    EXPECT_EQ(prompter.choosers[0].caption, "Select Output Directory");
    EXPECT_FALSE(dialog.ok_button->isEnabled());

    // One answer per chooser, each a list of paths. The folder can enter only this way, because
    // the field is read-only.
    prompter.chooser_answers = {{"/data/training"}};
    dialog.browse_button->click();
    EXPECT_TRUE(dialog.ok_button->isEnabled());
    // The format comes from the checked radio button; YOLO is the one set at the start.
    dialog.csv_radio->setChecked(true);
    dialog.exclude_uncropped_checkbox->setChecked(true);
    EXPECT_EQ(dialog.get_options(), (TrainingExportOptions{"CSV", true, "/data/training"}));
}

}  // namespace
}  // namespace framory
