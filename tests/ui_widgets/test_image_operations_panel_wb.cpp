/*
 * Checks the white-balance section of ImageOperationsPanel through its buttons, sliders, swatch
 * and picker reports. Tests build fresh panels, act by clicks or setters, then compare widget
 * state and, in many cases, the exact signals that SignalLog recorded. Picking runs in two steps:
 * a click on the picker button only emits a request, and the test, in the window's place, calls
 * set_picker_armed to report the picker armed or disarmed. _prev_wb_button links these steps,
 * holding the button to select again if no sample was taken. Logs are attached after the setup
 * calls, so setup emissions stay out of the expected lists.
 */
#include "ui_widgets/image_operations_panel.h"

#include "panel_test_support.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/indicator_group_box.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <vector>

namespace framory {
namespace {

using panel_test::double_click;
using panel_test::drag_and_release;
using panel_test::Emission;
using panel_test::make_panel;
using panel_test::SignalLog;

// The image view's part: a disarm request disarms an armed grey-point picker.
void answer_cancel_like_the_window(ImageOperationsPanel* panel) {
    // The panel is also the context object, so the connection ends with it and the captured
    // pointer cannot outlive it. Both ends live in one thread, so the disarm runs inside the emit,
    // before the click handler goes on to report the method.
    QObject::connect(panel, &ImageOperationsPanel::wb_eyedropper_cancel_requested, panel, [panel] {
        // The panel asks for a cancel on a mode click even with nothing armed, so this test of the
        // mode makes that a no-op and leaves an armed film-base picker alone.
        if (panel->_armed_picker_mode == PickerMode::GREY_POINT) panel->set_picker_armed(PickerMode::NONE);
    });
}

// Finds the armed look by its orange colour. This helper and the next depend on literal stylesheet
// text: if the panel's styles change, change both, or the checks that expect false will pass
// without testing anything.
bool sampling_style(const ImageOperationsPanel& panel) {
    return panel.wb_eyedropper_button->styleSheet().contains("#ff9900");
}

// Matches from the first character of the sheet. When this and sampling_style are both false, the
// picker button has its plain, unselected look.
bool selected_style(const ImageOperationsPanel& panel) {
    return panel.wb_eyedropper_button->styleSheet().startsWith("QPushButton { padding: 6px; border: 1px solid #aaa");
}

// Manual is checked from the start while its card stays hidden, so the checked state alone does
// not decide whether the card shows; a click on Manual opens it.
TEST(WhiteBalanceSection, StartsInManualWithTheCardHidden) {
    auto panel = make_panel();
    EXPECT_TRUE(panel->wb_group->isAncestorOf(panel->wb_mode_frame));
    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_manual_button);
    EXPECT_TRUE(panel->wb_button_group->exclusive());
    EXPECT_TRUE(panel->custom_wb_widget->isHidden());
    EXPECT_TRUE(panel->grey_point_swatch->isHidden());
    EXPECT_EQ(panel->_grey_point_rgb, std::nullopt);
    for (QSlider* slider : {static_cast<QSlider*>(panel->temp_slider), static_cast<QSlider*>(panel->tint_slider)}) {
        EXPECT_EQ(slider->minimum(), -100);
        EXPECT_EQ(slider->maximum(), 100);
        EXPECT_EQ(slider->value(), 0);
        EXPECT_EQ(slider->singleStep(), 5);
    }
    EXPECT_EQ(panel->temp_value_label->text(), "0");
    EXPECT_EQ(panel->tint_value_label->text(), "0");
}

// The cancel has to come first: disarming selects the earlier mode again, so a cancel sent after
// the method report could undo the choice just made.
TEST(WhiteBalanceSection, ChoosingAModeCancelsThePickerThenReportsTheMethod) {
    auto panel = make_panel();
    panel->temp_slider->setValue(30);
    panel->tint_slider->setValue(-15);
    SignalLog log(panel.get());

    // Manual is already checked, so in an exclusive group this click changes no check state. The
    // panel must still report the method, send both slider values and open the card, which a
    // handler tied to toggling would miss.
    panel->wb_manual_button->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"wb_eyedropper_cancel_requested", {}},
                              {"wb_method_changed", {"custom"}},
                              {"custom_wb_changed", {"30", "-15"}},
                          }));
    EXPECT_FALSE(panel->custom_wb_widget->isHidden());

    // Auto has no slider values to send, so no custom_wb_changed follows, although the sliders
    // still stand at 30 and -15.
    panel->wb_auto_button->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"wb_eyedropper_cancel_requested", {}},
                              {"wb_method_changed", {"shades_of_gray"}},
                          }));
    EXPECT_TRUE(panel->custom_wb_widget->isHidden());
    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_auto_button);
}

TEST(WhiteBalanceSection, OptionClickOnAutoOpensTheLabOnlyInADeveloperBuild) {
    struct Case {
        bool dev;
        bool option;
        bool lab;
    };
    for (const Case& c : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
        auto panel = make_panel();
        // Both hooks are replaced so that the result depends on neither the build nor a real
        // keyboard. They capture the case by reference, which works because the panel is destroyed
        // before the loop moves on.
        panel->dev_mode = [&] { return c.dev; };
        panel->keyboard_modifiers = [&] { return c.option ? Qt::KeyboardModifiers(Qt::AltModifier) : Qt::NoModifier; };
        SignalLog log(panel.get());
        // Qt checks the button before it emits clicked, so on the lab path the panel has to move
        // the check back to Manual itself.
        panel->wb_auto_button->click();
        if (c.lab) {
            EXPECT_EQ(log.take(), (std::vector<Emission>{{"face_wb_lab_requested", {}}}));
            // The method did not change, and neither does the selection shown.
            EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_manual_button);
        } else {
            EXPECT_EQ(log.take(), (std::vector<Emission>{
                                      {"wb_eyedropper_cancel_requested", {}},
                                      {"wb_method_changed", {"shades_of_gray"}},
                                  }))
                << c.dev << c.option;
        }
    }
}

// Runs from both modes because the card differs: after Auto it is hidden, after Manual it is
// shown, and a cancelled pick must leave either state as it was.
TEST(WhiteBalanceSection, DisarmingWithoutASampleSelectsTheEarlierModeAgain) {
    for (bool from_auto : {true, false}) {
        auto panel = make_panel();
        QPushButton* before = from_auto ? panel->wb_auto_button : panel->wb_manual_button;
        before->click();
        const bool card_hidden = panel->custom_wb_widget->isHidden();
        SignalLog log(panel.get());

        panel->wb_eyedropper_button->click();
        EXPECT_EQ(log.take(), (std::vector<Emission>{{"wb_eyedropper_requested", {}}}));
        EXPECT_TRUE(panel->wb_eyedropper_button->isChecked());
        panel->set_picker_armed(PickerMode::GREY_POINT);
        EXPECT_TRUE(sampling_style(*panel));

        // The method never changed, so the earlier button returns without any signal. The
        // remembered pointer is cleared too, so that it cannot steer a later disarm.
        panel->set_picker_armed(PickerMode::NONE);
        EXPECT_EQ(panel->wb_button_group->checkedButton(), before) << from_auto;
        EXPECT_EQ(panel->_prev_wb_button, nullptr);
        EXPECT_FALSE(sampling_style(*panel));
        EXPECT_FALSE(selected_style(*panel));
        EXPECT_EQ(panel->custom_wb_widget->isHidden(), card_hidden);
        EXPECT_TRUE(log.take().empty());
    }
}

TEST(WhiteBalanceSection, PickerArmedByKeyAndCancelledLooksUnselected) {
    // U arms the view's picker without touching the panel's buttons; Escape disarms it.
    for (bool from_auto : {false, true}) {
        auto panel = make_panel();
        QPushButton* before = from_auto ? panel->wb_auto_button : panel->wb_manual_button;
        before->click();
        // On this path the picker button is never checked, so no toggle will restyle it. Arming
        // and disarming must each set the look themselves.
        panel->set_picker_armed(PickerMode::GREY_POINT);
        EXPECT_TRUE(sampling_style(*panel));

        panel->set_picker_armed(PickerMode::NONE);
        EXPECT_EQ(panel->wb_button_group->checkedButton(), before);
        EXPECT_FALSE(sampling_style(*panel)) << from_auto;
        EXPECT_FALSE(selected_style(*panel)) << from_auto;
    }
}

// The button selected before the click is the picker itself, which is no mode to return to:
// remembering it would leave the grey point selected after a cancelled pick. Manual is stored
// instead.
TEST(WhiteBalanceSection, PickerClickedWhileGreyPointIsSelectedFallsBackToManual) {
    auto panel = make_panel();
    panel->wb_eyedropper_button->setChecked(true);
    panel->wb_eyedropper_button->click();
    EXPECT_EQ(panel->_prev_wb_button, panel->wb_manual_button);
}

TEST(WhiteBalanceSection, ChoosingAutoWhileThePickerIsArmedKeepsAuto) {
    auto panel = make_panel();
    answer_cancel_like_the_window(panel.get());
    panel->wb_eyedropper_button->click();
    panel->set_picker_armed(PickerMode::GREY_POINT);

    // The remembered button here is Manual. The click emits the cancel, the helper disarms at
    // once, and that disarm may select Manual, so the panel must still end on Auto.
    panel->wb_auto_button->click();
    EXPECT_EQ(panel->_armed_picker_mode, PickerMode::NONE);
    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_auto_button);
    EXPECT_FALSE(sampling_style(*panel));
    EXPECT_FALSE(selected_style(*panel));
}

TEST(WhiteBalanceSection, AcceptedSampleKeepsTheGreyPointSelectedWithItsColour) {
    auto panel = make_panel();
    panel->wb_auto_button->click();
    panel->wb_eyedropper_button->click();
    panel->set_picker_armed(PickerMode::GREY_POINT);

    // What the window does with an accepted sample.
    panel->_prev_wb_button = nullptr;
    // Clearing the remembered button first is what makes this disarm count as accepted; had it
    // still pointed to Auto, Auto would be selected again here.
    panel->set_picker_armed(PickerMode::NONE);
    panel->wb_eyedropper_button->setChecked(true);
    panel->set_grey_point_rgb(RgbTriple{128, 120, 110});

    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_eyedropper_button);
    EXPECT_FALSE(panel->grey_point_swatch->isHidden());
    EXPECT_TRUE(panel->grey_point_swatch->styleSheet().contains("rgb(128, 120, 110)"));
    EXPECT_TRUE(selected_style(*panel));
    EXPECT_FALSE(sampling_style(*panel));
    // Joined with the swatch, the picker loses its right border and right corners.
    EXPECT_TRUE(panel->wb_eyedropper_button->styleSheet().contains("border-right: none"));

    panel->set_grey_point_rgb(std::nullopt);
    EXPECT_TRUE(panel->grey_point_swatch->isHidden());
}

// The swatch sends its own request instead of wb_eyedropper_requested, so going back to a stored
// colour does not start a new pick.
TEST(WhiteBalanceSection, SwatchReselectsTheStoredGreyPointWithoutSampling) {
    auto panel = make_panel();
    panel->set_grey_point_rgb(RgbTriple{90, 90, 95});
    SignalLog log(panel.get());
    panel->grey_point_swatch->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{{"wb_grey_point_mode_requested", {}}}));
    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_eyedropper_button);
    EXPECT_TRUE(selected_style(*panel));
}

TEST(WhiteBalanceSection, FilmBasePickerLeavesTheWhiteBalanceAlone) {
    auto panel = make_panel();
    panel->negative_button->setChecked(true);
    panel->wb_auto_button->click();
    // The whole sheet is kept for comparison, so any restyling of the grey-point button by the
    // film-base picker shows up, not only the two known looks.
    const QString style = panel->wb_eyedropper_button->styleSheet();

    panel->set_picker_armed(PickerMode::FILM_BASE);
    EXPECT_TRUE(panel->film_base_pick_button->isChecked());
    panel->set_picker_armed(PickerMode::NONE);
    EXPECT_FALSE(panel->film_base_pick_button->isChecked());
    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_auto_button);
    EXPECT_EQ(panel->wb_eyedropper_button->styleSheet(), style);

    // Switching from the grey point straight to the film base arrives as NONE, then FILM_BASE.
    panel->wb_eyedropper_button->click();
    panel->set_picker_armed(PickerMode::GREY_POINT);
    EXPECT_FALSE(panel->film_base_pick_button->isChecked());
    // The click above remembered Auto. This NONE brings it back, and the FILM_BASE report that
    // follows must not disturb it.
    panel->set_picker_armed(PickerMode::NONE);
    panel->set_picker_armed(PickerMode::FILM_BASE);
    EXPECT_TRUE(panel->film_base_pick_button->isChecked());
    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_auto_button);
}

TEST(WhiteBalanceSection, PickersNeedASingleImage) {
    auto panel = make_panel();
    panel->negative_button->setChecked(true);
    // Both tips are read before the pickers are disabled, because enabling them again must bring
    // back these texts in place of the explanation.
    const QString grey_tip = panel->wb_eyedropper_button->toolTip();
    const QString film_tip = panel->film_base_pick_button->toolTip();
    EXPECT_EQ(grey_tip, "Grey Point Picker\nClick to sample a neutral gray area");

    panel->set_manual_sample_pickers_available(false);
    for (QPushButton* picker : {panel->wb_eyedropper_button, panel->film_base_pick_button}) {
        EXPECT_FALSE(picker->isEnabled());
        EXPECT_EQ(picker->toolTip(), "Available when one image is selected");
    }
    // A disarm report while unavailable keeps the explanation.
    panel->set_picker_armed(PickerMode::NONE);
    EXPECT_EQ(panel->film_base_pick_button->toolTip(), "Available when one image is selected");

    panel->set_manual_sample_pickers_available(true);
    EXPECT_TRUE(panel->wb_eyedropper_button->isEnabled());
    EXPECT_TRUE(panel->film_base_pick_button->isEnabled());
    EXPECT_EQ(panel->wb_eyedropper_button->toolTip(), grey_tip);
    EXPECT_EQ(panel->film_base_pick_button->toolTip(), film_tip);
}

TEST(WhiteBalanceSection, SlidersPublishBothValuesOnReleaseAndLeftDoubleClick) {
    auto panel = make_panel();
    panel->resize(300, 800);
    panel->wb_manual_button->click();
    SignalLog log(panel.get());

    // While the slider is held down, a new value updates the label but is not published. Letting
    // go publishes the pair once, here 25 and 0.
    panel->temp_slider->setSliderDown(true);
    panel->temp_slider->setValue(25);
    EXPECT_EQ(panel->temp_value_label->text(), "25");
    EXPECT_TRUE(log.take().empty());
    panel->temp_slider->setSliderDown(false);
    drag_and_release(panel->tint_slider, -40);
    // The right double-click must do nothing; otherwise the list below would hold a fourth entry.
    // The left one sets tint from -40 to 0 and publishes 25 and 0.
    double_click(panel->tint_slider, Qt::RightButton);
    double_click(panel->tint_slider, Qt::LeftButton);
    EXPECT_EQ(panel->tint_value_label->text(), "0");
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"custom_wb_changed", {"25", "0"}},
                              {"custom_wb_changed", {"25", "-40"}},
                              {"custom_wb_changed", {"25", "0"}},
                          }));
}

TEST(WhiteBalanceSection, ResetFromGreyPointGoesToManualAtZero) {
    auto panel = make_panel();
    panel->temp_slider->setValue(20);
    panel->tint_slider->setValue(-10);
    panel->wb_eyedropper_button->setChecked(true);
    panel->set_grey_point_rgb(RgbTriple{100, 110, 120});
    SignalLog log(panel.get());

    // One signal stands for the whole reset. Selecting Manual and zeroing both sliders must not
    // add wb_method_changed or custom_wb_changed, so a listener has to take the new state from
    // wb_reset_requested alone.
    panel->wb_reset_button->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{{"wb_reset_requested", {}}}));
    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_manual_button);
    EXPECT_EQ(panel->_grey_point_rgb, std::nullopt);
    EXPECT_TRUE(panel->grey_point_swatch->isHidden());
    EXPECT_FALSE(panel->custom_wb_widget->isHidden());
    EXPECT_EQ(panel->temp_slider->value(), 0);
    EXPECT_EQ(panel->tint_slider->value(), 0);
    EXPECT_EQ(panel->temp_value_label->text(), "0");
    EXPECT_EQ(panel->tint_value_label->text(), "0");
    EXPECT_FALSE(panel->wb_group->indicator_active());
}

// Nothing answers cancel requests here, so the picker stays armed through the reset. The click had
// remembered Auto, and the reset must replace that, or the later disarm would bring Auto back.
TEST(WhiteBalanceSection, ResetWhileThePickerIsArmedFallsBackToManualOnDisarm) {
    auto panel = make_panel();
    panel->wb_auto_button->click();
    panel->wb_eyedropper_button->click();
    panel->set_picker_armed(PickerMode::GREY_POINT);
    panel->wb_reset_button->click();
    panel->set_picker_armed(PickerMode::NONE);
    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_manual_button);
    EXPECT_FALSE(panel->custom_wb_widget->isHidden());
}

}  // namespace
}  // namespace framory
