/*
 * Tests the dialog that creates and edits process presets: the wording of slider values, the
 * opening, naming and saving of a preset, and the copying of slider values from the selected
 * image. No test runs exec(); each sets the dialog's widgets, calls _save(),
 * _copy_from_selected_image() or _clear_adjustments() where needed, and reads the outcome from the
 * labels and get_result_preset(). The copy tests share a fixture whose image model holds one
 * loaded picture and whose fake prompter records message boxes, so nothing waits for a user.
 */
#include "dialogs/auto_process.h"

#include "config.h"
#include "core/constants.h"
#include "models/image_model.h"
#include "models/image_state.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

namespace framory {
namespace {

TEST(AutoProcessDialog, FormatsCarriedSliderValuesAsThePanelShowsThem) {
    struct Case {
        const char* key;
        double value;
        const char* expected;
    };
    // Halves go to the even neighbour: 12.5 gives +12, 13.5 gives +14 and -0.125 gives -0.12. The
    // clip sliders are shown relative to a neutral stored value, so 1.5 for shadow_clip and 0.3
    // for highlight_clip both read +0. A key without a label of its own is shown as it is.
    const std::vector<Case> cases = {
        {"exposure", 0.5, "Exposure +0.50"},     {"exposure", -0.125, "Exposure -0.12"},
        {"saturation", 12.5, "Saturation +12"},  {"saturation", 13.5, "Saturation +14"},
        {"shadow_clip", 1.0, "Black Clip -34"},  {"shadow_clip", 1.5, "Black Clip +0"},
        {"shadow_clip", 10.0, "Black Clip +100"}, {"highlight_clip", 0.5, "White Clip +4"},
        {"highlight_clip", 0.3, "White Clip +0"}, {"wb_temperature", 12.0, "Temp +12"},
        {"wb_tint", -7.0, "Tint -7"},            {"other", 0.5, "other +0.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(AutoProcessDialog::format_adjustment(c.key, c.value), c.expected) << c.key;
}

TEST(AutoProcessDialog, EditingABuiltinKeepsItsNameAndFlag) {
    auto config = std::make_shared<AppConfig>();
    // Taken by value, so the edits below do not touch the preset held in the config.
    ProcessPreset slides = *config->get_preset_by_name("Slides");
    slides["rotate"] = 270;  // no such choice
    slides["mirror"] = true;
    slides["unknown_key"] = "dropped";
    // The list of taken names leaves out "Slides", so keeping the name while editing is no
    // duplicate and Save stays enabled.
    AutoProcessDialog dialog(nullptr, config, &slides, "edit", {"Negatives"});
    EXPECT_EQ(dialog.windowTitle(), "Edit Preset: Slides");
    EXPECT_EQ(dialog.name_edit->text(), "Slides");
    EXPECT_TRUE(dialog.save_button->isEnabled());
    EXPECT_EQ(dialog.rotate_combo->currentText(), "None");

    dialog._save();
    const std::optional<ProcessPreset> result = dialog.get_result_preset();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["builtin"], true);
    EXPECT_EQ((*result)["rotate"], 0);
    EXPECT_FALSE(result->contains("unknown_key"));
    // Comparing the whole vector fixes the order of the keys as well as their presence, and shows
    // that a preset without adjustments saves no slider keys.
    std::vector<std::string> keys;
    for (const auto& item : result->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "builtin", "reset_before_apply", "negative", "smart_tone", "bw",
                                              "dust", "auto_crop", "auto_deskew", "rotate", "mirror", "auto_wb"}));
    // Saving also writes the choices to the config's auto_process fields. The rotation there is
    // the corrected 0, not the 270 the preset came with.
    EXPECT_TRUE(config->auto_process_mirror);
    EXPECT_EQ(config->auto_process_rotate, LegacyRotateValue(0));
}

TEST(AutoProcessDialog, NewNamesMustBeFreshAndShort) {
    auto config = std::make_shared<AppConfig>();
    AutoProcessDialog dialog(nullptr, config, nullptr, "new", {"Slides", "Negatives"});
    EXPECT_EQ(dialog.windowTitle(), "New Process Preset");
    EXPECT_TRUE(dialog.reset_checkbox->isChecked());  // defaults of a new preset
    EXPECT_FALSE(dialog.negative_checkbox->isChecked());
    struct Case {
        const char* typed;
        const char* problem;
    };
    // The name is trimmed before it is compared, so "Slides " clashes with "Slides". The
    // comparison is case sensitive, so "slides" is accepted.
    for (const Case& c : std::vector<Case>{{"", "Preset name cannot be empty"},
                                           {"   ", "Preset name cannot be empty"},
                                           {"Slides ", "A preset with this name already exists"},
                                           {"slides", ""}}) {
        dialog.name_edit->setText(c.typed);
        EXPECT_EQ(dialog.validation_label->text(), c.problem) << c.typed;
        // isHidden() is asked because the dialog is never shown, and isVisible() would be false
        // for each label whatever its state.
        EXPECT_EQ(dialog.validation_label->isHidden(), std::string(c.problem).empty()) << c.typed;
        EXPECT_EQ(dialog.save_button->isEnabled(), std::string(c.problem).empty()) << c.typed;
    }
    dialog.name_edit->setText("Slides");
    // Called directly, past the disabled button: _save() must refuse a taken name by itself and
    // leave no result.
    dialog._save();
    EXPECT_FALSE(dialog.get_result_preset());

    // The field cuts the 40 letters to 30, and the shortened name is valid, so the save below goes
    // through.
    dialog.name_edit->setText(QString(40, 'a'));
    EXPECT_EQ(dialog.name_edit->text().size(), 30);
    // Index 4 is the automatic choice, which is stored as the string "auto" where the fixed angles
    // are stored as numbers.
    dialog.rotate_combo->setCurrentIndex(4);
    dialog._save();
    ASSERT_TRUE(dialog.get_result_preset());
    EXPECT_EQ((*dialog.get_result_preset())["builtin"], false);
    EXPECT_EQ((*dialog.get_result_preset())["rotate"], "auto");
    EXPECT_EQ(config->auto_process_rotate, LegacyRotateValue(std::string("auto")));
}

TEST(AutoProcessDialog, CancellingGivesNoResult) {
    // Config and image model are both null here, and the dialog must open and cancel without them.
    AutoProcessDialog dialog(nullptr, nullptr, nullptr, "new");
    dialog.name_edit->setText("Fine");
    dialog.cancel_button->click();
    EXPECT_FALSE(dialog.get_result_preset());
    EXPECT_FALSE(dialog.copy_button->isEnabled());  // no image model
}

// Members are built in the order they are declared and destroyed in reverse: the model needs the
// config, the path needs the folder, and the prompter must outlive the scope object that refers to
// it.
struct CopyTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<AppConfig> config = std::make_shared<AppConfig>();
    ImageModel model{200, config};
    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    std::string path = dir.file("frame.png");

    void SetUp() override {
        QImage image(8, 8, QImage::Format_RGB888);
        image.fill(Qt::gray);
        // The model loads from a path, so the picture has to exist on disk first. A failed ASSERT
        // in SetUp() skips the test body.
        ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        ASSERT_TRUE(model.load_image(path));
    }
    void set_state(WhiteBalanceMethod method, double exposure, double shadow_clip, double temperature) {
        // Held until the function returns, so the four values change together under the lock.
        const auto lock = model.lock_states();
        ImageState& state = *model.state(path);
        state.wb_method = method;
        state.exposure_adjustment = exposure;
        state.level_shadow_clip = shadow_clip;
        state.wb_temperature = temperature;
    }
};

TEST_F(CopyTest, CopiesNonNeutralSlidersAndManualWhiteBalanceOnly) {
    AutoProcessDialog dialog(nullptr, config, nullptr, "new", {}, &model);
    dialog.auto_wb_checkbox->setChecked(true);
    model.set_selection({});
    dialog._copy_from_selected_image();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "No Image Selected");

    model.set_selection({path});
    // The temperature of 12 is not copied, because the white balance method is not CUSTOM and the
    // value is therefore no manual setting. The automatic white balance box stays as it was.
    set_state(WhiteBalanceMethod::SHADES_OF_GRAY, 0.5, 1.0, 12.0);
    dialog._copy_from_selected_image();
    EXPECT_EQ(dialog.adjustments_summary->text(), "Exposure +0.50   Black Clip -34");
    EXPECT_TRUE(dialog.auto_wb_checkbox->isEnabled());
    EXPECT_TRUE(dialog.auto_wb_checkbox->isChecked());
    EXPECT_TRUE(dialog.clear_button->isEnabled());

    // Now the temperature counts as manual and is carried, while exposure 0.0 and shadow clip 1.5
    // are neutral and left out. A carried white balance unticks and locks the automatic one, and
    // the note appears.
    set_state(WhiteBalanceMethod::CUSTOM, 0.0, 1.5, 12.0);
    dialog._copy_from_selected_image();  // earlier values not retained now are dropped
    EXPECT_EQ(dialog.adjustments_summary->text(), "Temp +12");
    EXPECT_FALSE(dialog.auto_wb_checkbox->isChecked());
    EXPECT_FALSE(dialog.auto_wb_checkbox->isEnabled());
    EXPECT_FALSE(dialog.auto_wb_note->isHidden());

    // With all values neutral there is nothing to copy: a box says so and the adjustments copied
    // before are kept.
    set_state(WhiteBalanceMethod::CUSTOM, 0.0, 1.5, 0.0);
    dialog._copy_from_selected_image();
    EXPECT_EQ(prompter.boxes.back().title, "Nothing to Copy");
    EXPECT_EQ(dialog.adjustments_summary->text(), "Temp +12");

    dialog.name_edit->setText("Warm");
    dialog._save();
    ASSERT_TRUE(dialog.get_result_preset());
    EXPECT_EQ((*dialog.get_result_preset())["wb_temperature"], 12.0);
    EXPECT_EQ((*dialog.get_result_preset())["auto_wb"], false);

    // Clearing unlocks the automatic white balance box but does not bring back the tick it had
    // before the copy.
    dialog._clear_adjustments();
    EXPECT_EQ(dialog.adjustments_summary->text(), "None - this preset leaves the sliders as they are.");
    EXPECT_TRUE(dialog.auto_wb_checkbox->isEnabled());
    EXPECT_FALSE(dialog.auto_wb_checkbox->isChecked());
    EXPECT_TRUE(dialog.auto_wb_note->isHidden());
    EXPECT_FALSE(dialog.clear_button->isEnabled());
}

TEST_F(CopyTest, OpensWithTheValuesThePresetCarries) {
    ProcessPreset preset = get_default_preset_settings();
    preset["name"] = "Carried";
    preset["exposure"] = 0.25;
    // A number stored as a string is still read as a value, and a tint alone is enough to lock
    // automatic white balance.
    preset["wb_tint"] = "3";
    preset["saturation"] = 0.0;  // neutral: not carried
    AutoProcessDialog dialog(nullptr, config, &preset, "edit", {"Slides"}, &model);
    EXPECT_EQ(dialog.adjustments_summary->text(), "Exposure +0.25   Tint +3");
    EXPECT_FALSE(dialog.auto_wb_checkbox->isEnabled());
}

}  // namespace
}  // namespace framory
