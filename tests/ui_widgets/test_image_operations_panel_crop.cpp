/*
 * Operates the panel's own widgets as a user would and compares the readouts and emitted signals
 * with expected values, for cropping, deskewing, rotation, mirroring and dust removal. Nearly
 * every test builds a fresh panel, attaches a SignalLog after construction and then clicks, drags
 * or calls setters. take() hands over the emissions gathered since the previous take(), so each
 * comparison covers just the steps between two calls, in order and with arguments as text. Setters
 * fed by the program must leave the log empty, while user actions must fill it.
 */
#include "ui_widgets/image_operations_panel.h"

#include "models/image_state.h"
#include "panel_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <vector>

namespace framory {
namespace {

using panel_test::double_click;
using panel_test::drag_and_release;
using panel_test::Emission;
using panel_test::make_panel;
using panel_test::SignalLog;

// --- Crop ---

TEST(ImageOperationsPanel, CropShareReadout) {
    struct Case {
        CropRect crop;
        std::optional<int> width;
        std::optional<int> height;
        const char* readout;
    };
    // The readout is crop area over image area: 1000 x 800 of 2000 x 2000 is 800,000 / 4,000,000,
    // so 20%. An applied crop shows at least 1%, and one larger than the image, here 1600%, is
    // capped at 100%. A disabled crop, or a missing, zero or negative dimension, gives None
    // instead of a division.
    const std::vector<Case> cases = {
        {{0, 0, 1000, 800, true}, 2000, 2000, "20% ⌄"},
        {{0, 0, 50, 80, true}, 1000, 1000, "1% ⌄"},      // 0.4 % is still shown as 1 %
        {{0, 0, 100, 250, true}, 1000, 1000, "2% ⌄"},    // 2.5: halves go to the even neighbour
        {{0, 0, 150, 100, true}, 1000, 1000, "2% ⌄"},    // 1.5
        {{0, 0, 4000, 4000, true}, 1000, 1000, "100% ⌄"},
        {{0, 0, 1000, 800, false}, 2000, 2000, "None ⌄"},
        {{0, 0, 1000, 800, true}, std::nullopt, 2000, "None ⌄"},
        {{0, 0, 1000, 800, true}, 2000, 0, "None ⌄"},
        {{0, 0, 1000, 800, true}, -2000, 2000, "None ⌄"},
    };
    for (const Case& c : cases) {
        auto panel = make_panel();
        panel->set_crop_extent(&c.crop, c.width, c.height);
        EXPECT_EQ(panel->auto_crop_value_button->text(), QString::fromUtf8(c.readout))
            << c.crop.width << "x" << c.crop.height << " enabled " << c.crop.enabled;
        // The applied flag follows the crop's enabled flag alone. The last three rows therefore
        // read None and still count as applied, because only the percentage needs the image size.
        EXPECT_EQ(panel->_crop_is_applied, c.crop.enabled);
    }
    auto panel = make_panel();
    EXPECT_EQ(panel->auto_crop_value_button->text(), CROP_EXTENT_NONE + " ⌄");
    // A null crop means there is none: the flag goes off and the percentage is empty rather than
    // 0, although the dimensions are usable.
    panel->set_crop_extent(nullptr, 100, 100);
    EXPECT_FALSE(panel->_crop_is_applied);
    EXPECT_EQ(panel->_crop_area_percent, std::nullopt);
}

TEST(ImageOperationsPanel, CropFieldsReportOnlyWithNotificationsOn) {
    auto panel = make_panel();
    EXPECT_EQ(panel->crop_width->minimum(), 1);
    EXPECT_EQ(panel->crop_x->maximum(), 10000);
    // isHidden reads the container's own flag, so the check works whether or not the panel is on
    // screen.
    EXPECT_TRUE(panel->crop_x->parentWidget()->isHidden());
    SignalLog log(panel.get());
    for (QSpinBox* field : {panel->crop_x, panel->crop_y, panel->crop_width, panel->crop_height}) {
        // The blocker silences one field and ends with its loop pass, so all four hold 300
        // afterwards and notifications are on again.
        const QSignalBlocker blocker(field);
        field->setValue(300);
    }
    EXPECT_TRUE(log.take().empty());
    // A single edit reports the whole rectangle as x, y, width, height, which is why the three
    // silently set values turn up in the signal.
    panel->crop_height->setValue(420);
    EXPECT_EQ(log.take(), (std::vector<Emission>{{"crop_values_changed", {"300", "300", "300", "420"}}}));
}

TEST(ImageOperationsPanel, OptionClickAsksForTheDiagnosticVariant) {
    auto panel = make_panel();
    SignalLog log(panel.get());
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::AltModifier), Qt::KeyboardModifiers()}) {
        // The handlers ask this replaceable function for the modifiers, so no real key has to be
        // held. The first pass reports Alt and expects "true", the second reports none and expects
        // "false".
        panel->keyboard_modifiers = [modifiers] { return modifiers; };
        panel->auto_detect_crop_button->click();
        panel->auto_deskew_button->click();
        panel->auto_rotate_button->click();
    }
    panel->crop_reset_button->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"auto_detect_crop_requested", {"true"}},
                              {"auto_deskew_requested", {"true"}},
                              {"auto_rotate_requested", {"true"}},
                              {"auto_detect_crop_requested", {"false"}},
                              {"auto_deskew_requested", {"false"}},
                              {"auto_rotate_requested", {"false"}},
                              {"crop_reset_requested", {}},
                          }));
}

TEST(ImageOperationsPanel, AutoCropSettingsReportAndAreSetSilently) {
    auto panel = make_panel();
    EXPECT_EQ(panel->auto_crop_shrink_combo->count(), 11);
    EXPECT_EQ(panel->auto_crop_shrink_combo->currentText(), "-4%");
    EXPECT_EQ(panel->auto_crop_sensitivity_label->text(), "50");
    SignalLog log(panel.get());

    // One slider step is worth 5, so 52 lands on step 10. The label keeps the exact 52 and does
    // not fall back to the 50 that the step stands for.
    panel->set_sensitivity_value(52);
    EXPECT_EQ(panel->auto_crop_sensitivity_slider->value(), 10);
    EXPECT_EQ(panel->auto_crop_sensitivity_label->text(), "52");
    panel->set_shrink_value(7);
    EXPECT_EQ(panel->auto_crop_shrink_combo->currentText(), "-7%");
    // 15 has no entry in the list, so the selection falls back to the first one. Coming from -7%,
    // the combo has to move for this to pass.
    panel->set_shrink_value(15);
    EXPECT_EQ(panel->auto_crop_shrink_combo->currentIndex(), 0);
    EXPECT_TRUE(log.take().empty());

    // Holding the slider down imitates a drag. Step 3 is shown and reported as 3 x 5 = 15, and the
    // release adds no second report.
    panel->auto_crop_sensitivity_slider->setSliderDown(true);
    panel->auto_crop_sensitivity_slider->setValue(3);
    EXPECT_EQ(panel->auto_crop_sensitivity_label->text(), "15");
    panel->auto_crop_sensitivity_slider->setSliderDown(false);
    panel->auto_crop_shrink_combo->setCurrentIndex(9);
    // The box starts checked with make_panel's default, so the first click switches it off and
    // reports "false".
    panel->use_guide_crop_checkbox->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"auto_crop_sensitivity_changed", {"15"}},
                              {"auto_crop_shrink_changed", {"9"}},
                              {"use_guide_crop_changed", {"false"}},
                          }));
}

TEST(ImageOperationsPanel, GuideCropChoiceStartsFromTheSettings) {
    EXPECT_TRUE(make_panel(true)->use_guide_crop_checkbox->isChecked());
    EXPECT_FALSE(make_panel(false)->use_guide_crop_checkbox->isChecked());
}

// --- Deskew ---

TEST(ImageOperationsPanel, DeskewPreviewsEveryStepAndPublishesOnRelease) {
    auto panel = make_panel();
    SignalLog log(panel.get());
    panel->deskew_slider->setSliderDown(true);
    // The slider counts hundredths of a degree: 30 is 0.3°. Both readouts follow while the slider
    // is still held.
    panel->deskew_slider->setValue(30);
    EXPECT_EQ(panel->deskew_value_button->text(), "0.3° ⌄");
    EXPECT_EQ(panel->deskew_popout_value_label->text(), "0.3°");
    panel->deskew_slider->setValue(-5);
    panel->deskew_slider->setSliderDown(false);
    // Each of the two moves gives a preview. The release repeats the last preview and only then
    // publishes the final angle, so listeners can treat deskew_angle_changed as the end of the
    // drag.
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"deskew_preview_changed", {"0.3"}},
                              {"deskew_preview_changed", {"-0.05"}},
                              {"deskew_preview_changed", {"-0.05"}},
                              {"deskew_angle_changed", {"-0.05"}},
                          }));
    EXPECT_EQ(panel->deskew_value_button->text(), "-0.1° ⌄");  // -0.05 is stored a hair below -0.05

    // A release within four hundredths snaps to 0.
    drag_and_release(panel->deskew_slider, 4);
    EXPECT_EQ(panel->deskew_slider->value(), 0);
    // The snap moves the slider from 4 to 0, which adds a preview of its own before the usual
    // preview and angle of a release. The earlier -5 lay just outside the snap range and was kept.
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"deskew_preview_changed", {"0.04"}},
                              {"deskew_preview_changed", {"0"}},
                              {"deskew_preview_changed", {"0"}},
                              {"deskew_angle_changed", {"0"}},
                          }));
    EXPECT_EQ(panel->deskew_value_button->text(), "0.0° ⌄");

    panel->deskew_slider->setValue(250);
    // Drops whatever the move to 250 emitted, so the next comparison holds only the effect of the
    // double clicks.
    log.take();
    // Only the left button resets. Had the middle click done so, the value would no longer be 250.
    double_click(panel->deskew_slider, Qt::MiddleButton);
    EXPECT_EQ(panel->deskew_slider->value(), 250);
    double_click(panel->deskew_slider, Qt::LeftButton);
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"deskew_preview_changed", {"0"}},
                              {"deskew_preview_changed", {"0"}},
                              {"deskew_angle_changed", {"0"}},
                          }));
}

// --- Transform ---

TEST(ImageOperationsPanel, RotationStepsAndTransformReset) {
    auto panel = make_panel();
    SignalLog log(panel.get());
    // The shown angle wraps within a full turn, so a step left from 0 gives 270, while the signal
    // carries the step of -90 and not the resulting angle.
    panel->rotate_ccw_button->click();
    EXPECT_EQ(panel->rotation_label->text(), "270°");
    EXPECT_EQ(panel->_current_rotation, 270);
    panel->rotate_cw_button->click();
    panel->rotate_cw_button->click();
    EXPECT_EQ(panel->rotation_label->text(), "90°");
    // These two steps go from 90 through 0 to 270, so the first reset below starts from a turned
    // image and the second from an upright one.
    panel->rotate_ccw_button->click();
    panel->rotate_ccw_button->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"rotation_changed", {"-90"}},
                              {"rotation_changed", {"90"}},
                              {"rotation_changed", {"90"}},
                              {"rotation_changed", {"-90"}},
                              {"rotation_changed", {"-90"}},
                          }));

    // One request for the whole selection, whose other images may be turned otherwise; sent
    // even when the shown image is already upright.
    for (int i = 0; i < 2; ++i) {
        panel->transform_reset_button->click();
        EXPECT_EQ(panel->rotation_label->text(), "0°");
        EXPECT_EQ(panel->_current_rotation, 0);
        EXPECT_EQ(log.take(), (std::vector<Emission>{{"transform_reset_requested", {}}}));
    }
}

TEST(ImageOperationsPanel, MirrorCarriesTheVerticalMirrorAlong) {
    auto panel = make_panel();
    // The vertical mirror is a plain member that is set directly here. The button click must send
    // it along with its own new state, or a vertical mirror would be lost.
    panel->mirror_v = true;
    SignalLog log(panel.get());
    panel->mirror_button->click();
    // The reset unchecks the mirror button silently: the log gains the reset request but no second
    // mirror_changed.
    panel->transform_reset_button->click();
    EXPECT_FALSE(panel->mirror_button->isChecked());
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"mirror_changed", {"true", "true"}},
                              {"transform_reset_requested", {}},
                          }));
}

// --- Retouch ---

TEST(ImageOperationsPanel, DustReductionToggles) {
    auto panel = make_panel();
    SignalLog log(panel.get());
    panel->dust_removal_button->click();
    panel->dust_removal_button->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"dust_removal_toggled", {"true"}},
                              {"dust_removal_toggled", {"false"}},
                          }));
}

}  // namespace
}  // namespace framory
