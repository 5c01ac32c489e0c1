/*
 * Loads ImageState values into the panel through update_from_image_state and checks what the
 * controls, readouts and section dots show afterwards. The direction is state to widgets, so
 * loading must stay silent, and later user actions must still be reported. Two helpers read the
 * change markers: dots() collects the six section indicators and accented() looks at a readout's
 * style. edited_state() supplies a heavily changed image, and several tests load a default image
 * after it to prove that nothing from the previous image remains.
 */
#include "ui_widgets/image_operations_panel.h"

#include "models/image_state.h"
#include "panel_test_support.h"
#include "ui_widgets/indicator_group_box.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <functional>
#include <vector>

namespace framory {
namespace {

using panel_test::drag_and_release;
using panel_test::Emission;
using panel_test::make_panel;
using panel_test::SignalLog;

// The order of the groups is a contract: the section enum in EachChangeFillsItsOwnSectionDot
// indexes this result, so both have to change together.
std::vector<bool> dots(const ImageOperationsPanel& panel) {
    std::vector<bool> result;
    for (IndicatorGroupBox* group : {panel.convert_group, panel.crop_group, panel.transform_group, panel.wb_group,
                                     panel.tone_group, panel.misc_group})
        result.push_back(group->indicator_active());
    return result;
}

// Recognises the accent by the white text colour in the style sheet. The panel offers no flag for
// it here, so a new accent colour or spelling has to be repeated in this string.
bool accented(QWidget* readout) { return readout->styleSheet().contains("color: #fff"); }

// A state that differs from the defaults almost everywhere.
ImageState edited_state() {
    ImageState state("a.jpg");
    state.negative_enabled = true;
    state.auto_levels_enabled = true;
    state.bw_enabled = true;
    state.dust_removal_enabled = true;
    state.film_base_rgb = RgbTriple{210, 140, 90};
    state.transformation = ImageTransformation(270, true, true);
    state.wb_method = WhiteBalanceMethod::GREY_POINT;
    state.wb_grey_point_rgb = RgbTriple{120, 121, 122};
    // The fractions are chosen so that cutting off and rounding give different results: 30.9 must
    // become 30 and -12.7 must become -12.
    state.wb_temperature = 30.9;
    state.wb_tint = -12.7;
    state.crop_rect = CropRect{10, 20, 500, 400, true};
    // The crop share needs the image size: 500 x 400 of 1000 x 1000 is 20%.
    state.original_width = 1000;
    state.original_height = 1000;
    state.level_shadow_clip = 0.75;
    state.level_highlight_clip = 5.0;
    state.exposure_adjustment = 0.257;
    state.saturation_adjustment = -33.9;
    state.deskew_angle = -1.256;
    return state;
}

TEST(PanelStateSync, FillsEveryControlFromTheState) {
    auto panel = make_panel();
    panel->update_from_image_state(edited_state());

    EXPECT_TRUE(panel->negative_button->isChecked());
    EXPECT_TRUE(panel->smart_tone_button->isChecked());
    EXPECT_TRUE(panel->bw_button->isChecked());
    EXPECT_TRUE(panel->dust_removal_button->isChecked());
    // The availability rules follow the toggles.
    EXPECT_TRUE(panel->film_base_row->isEnabled());
    EXPECT_TRUE(panel->level_advanced_group->isEnabled());
    // A disabled section is still kept in step with the state. The checks below find its mode,
    // swatch and sliders filled in, and its dot is among the six that are lit at the end.
    EXPECT_FALSE(panel->wb_group->isEnabled());
    EXPECT_EQ(panel->_film_base_rgb, (RgbTriple{210, 140, 90}));

    EXPECT_EQ(panel->_current_rotation, 270);
    EXPECT_EQ(panel->rotation_label->text(), "270°");
    EXPECT_TRUE(panel->mirror_button->isChecked());
    EXPECT_TRUE(panel->mirror_v);

    EXPECT_EQ(panel->wb_button_group->checkedButton(), panel->wb_eyedropper_button);
    // Grey point mode keeps the manual card hidden, yet temperature and tint are loaded all the
    // same.
    EXPECT_TRUE(panel->custom_wb_widget->isHidden());
    EXPECT_EQ(panel->_grey_point_rgb, (RgbTriple{120, 121, 122}));
    EXPECT_FALSE(panel->grey_point_swatch->isHidden());
    EXPECT_TRUE(panel->wb_eyedropper_button->styleSheet().startsWith("QPushButton { padding: 6px; border: 1px solid #aaa"));
    EXPECT_EQ(panel->temp_slider->value(), 30);
    EXPECT_EQ(panel->temp_value_label->text(), "30");
    EXPECT_EQ(panel->tint_slider->value(), -12);
    EXPECT_EQ(panel->tint_value_label->text(), "-12");

    EXPECT_EQ(panel->crop_x->value(), 10);
    EXPECT_EQ(panel->crop_y->value(), 20);
    EXPECT_EQ(panel->crop_width->value(), 500);
    EXPECT_EQ(panel->crop_height->value(), 400);
    EXPECT_EQ(panel->auto_crop_value_button->text(), "20% ⌄");

    // The clip labels repeat the slider position and not the stored level: 0.75 appears as -50 and
    // 5.0 as 100.
    EXPECT_EQ(panel->level_shadow_clip_slider->value(), -50);
    EXPECT_EQ(panel->level_shadow_clip_label->text(), "-50");
    EXPECT_EQ(panel->level_highlight_clip_slider->value(), 100);
    EXPECT_EQ(panel->level_highlight_clip_label->text(), "100");
    EXPECT_EQ(panel->exposure_slider->value(), 25);
    EXPECT_EQ(panel->exposure_value_label->text(), "0.26");
    EXPECT_EQ(panel->saturation_slider->value(), -33);
    EXPECT_EQ(panel->saturation_value_label->text(), "-33");
    // The slider takes whole hundredths, so -1.256 becomes -125, cut toward zero, while both
    // readouts round to one decimal and show -1.3.
    EXPECT_EQ(panel->deskew_slider->value(), -125);
    EXPECT_EQ(panel->deskew_value_button->text(), "-1.3° ⌄");
    EXPECT_EQ(panel->deskew_popout_value_label->text(), "-1.3°");

    EXPECT_EQ(dots(*panel), std::vector<bool>(6, true));
}

TEST(PanelStateSync, ExposureTruncatesTheSliderAndRoundsTheReadout) {
    struct Case {
        double exposure;
        int slider;
        const char* readout;
    };
    // The slider cuts toward zero: -0.999 gives -99, where rounding would give -100, and the label
    // rounds to -1.00. With 1.5 both ways agree.
    for (const Case& c : std::vector<Case>{{0.257, 25, "0.26"}, {-0.999, -99, "-1.00"}, {1.5, 150, "1.50"}}) {
        auto panel = make_panel();
        ImageState state;
        state.exposure_adjustment = c.exposure;
        panel->update_from_image_state(state);
        EXPECT_EQ(panel->exposure_slider->value(), c.slider) << c.exposure;
        EXPECT_EQ(panel->exposure_value_label->text(), c.readout) << c.exposure;
    }
}

TEST(PanelStateSync, MethodSelectsTheModeButton) {
    struct Case {
        WhiteBalanceMethod method;
        // Buttons are named by text because each case builds its own panel, so no button pointer
        // exists yet when the table is written.
        const char* button;
        bool card;
    };
    const std::vector<Case> cases = {
        {WhiteBalanceMethod::SHADES_OF_GRAY, "auto", false}, {WhiteBalanceMethod::GRAY_WORLD, "auto", false},
        {WhiteBalanceMethod::WHITE_PATCH, "auto", false},    {WhiteBalanceMethod::GREY_POINT, "grey", false},
        {WhiteBalanceMethod::CUSTOM, "manual", true},
    };
    for (const Case& c : cases) {
        auto panel = make_panel();
        // Start from another mode, so each case has to move the selection.
        panel->wb_eyedropper_button->setChecked(c.method != WhiteBalanceMethod::GREY_POINT);
        panel->wb_auto_button->setChecked(c.method == WhiteBalanceMethod::GREY_POINT);
        ImageState state;
        state.wb_method = c.method;
        panel->update_from_image_state(state);
        const std::string name = c.button;
        QAbstractButton* expected = name == "auto"   ? panel->wb_auto_button
                                    : name == "grey" ? panel->wb_eyedropper_button
                                                     : panel->wb_manual_button;
        EXPECT_EQ(panel->wb_button_group->checkedButton(), expected) << name;
        EXPECT_EQ(panel->custom_wb_widget->isHidden(), !c.card) << name;
        // Any mode but Manual marks the section as changed.
        EXPECT_EQ(panel->wb_group->indicator_active(), c.method != WhiteBalanceMethod::CUSTOM) << name;
    }
}

TEST(PanelStateSync, AnotherImageShownWhileThePickerIsArmedIsWhatCancellingFallsBackTo) {
    // The grey-point picker is armed from Auto; another image is shown before it is cancelled.
    struct Case {
        WhiteBalanceMethod method;
        const char* button;
    };
    for (const Case& c : {Case{WhiteBalanceMethod::CUSTOM, "manual"}, Case{WhiteBalanceMethod::SHADES_OF_GRAY, "auto"},
                          Case{WhiteBalanceMethod::GREY_POINT, "grey"}}) {
        auto panel = make_panel();
        // Auto is the mode in force before arming, and thus what cancelling would return to if no
        // other image were shown.
        panel->wb_auto_button->click();
        panel->wb_eyedropper_button->click();
        panel->set_picker_armed(PickerMode::GREY_POINT);
        ImageState state;
        state.wb_method = c.method;
        // Loading a state while the picker is armed has to replace the remembered mode. Otherwise
        // disarming below would select Auto for the Manual and grey point images too; only the
        // Shades of Gray case would still pass.
        panel->update_from_image_state(state);
        panel->set_picker_armed(PickerMode::NONE);
        const std::string name = c.button;
        QAbstractButton* expected = name == "auto"   ? panel->wb_auto_button
                                    : name == "grey" ? panel->wb_eyedropper_button
                                                     : panel->wb_manual_button;
        EXPECT_EQ(panel->wb_button_group->checkedButton(), expected) << name;
        EXPECT_EQ(panel->custom_wb_widget->isHidden(), c.method != WhiteBalanceMethod::CUSTOM) << name;
    }
}

TEST(PanelStateSync, ReportsNothingAndLeavesNotificationsOn) {
    auto panel = make_panel();
    SignalLog log(panel.get());
    panel->update_from_image_state(edited_state());
    // Loading a default image after the edited one moves the controls back again, so silence is
    // checked in both directions.
    panel->update_from_image_state(ImageState("b.jpg"));
    EXPECT_TRUE(log.take().empty());

    // A button, a slider and a spin box are each used once, to show that the loading left none of
    // them muted.
    panel->negative_button->click();
    drag_and_release(panel->deskew_slider, 30);
    // The default image has no crop, so the other fields sit at their lowest values. Width and
    // height read 1 because a crop field for size cannot go down to 0.
    panel->crop_x->setValue(7);
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"negative_toggled", {"true"}},
                              {"deskew_preview_changed", {"0.3"}},
                              {"deskew_preview_changed", {"0.3"}},
                              {"deskew_angle_changed", {"0.3"}},
                              {"crop_values_changed", {"7", "0", "1", "1"}},
                          }));
}

TEST(PanelStateSync, ManualAfterAnAutoImageSendsTheAutoImagesValues) {
    auto panel = make_panel();
    ImageState manual;
    manual.wb_method = WhiteBalanceMethod::CUSTOM;
    manual.wb_temperature = 30.0;
    panel->update_from_image_state(manual);
    // Stops the test unless 30 was really loaded, since the later 0 proves a reset only if the
    // slider had moved before.
    ASSERT_EQ(panel->temp_slider->value(), 30);

    ImageState automatic;
    automatic.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    panel->update_from_image_state(automatic);
    // Automatic images load their temperature as well. If the slider kept 30, switching to Manual
    // would send the previous image's value for this one.
    EXPECT_EQ(panel->temp_slider->value(), 0);
    EXPECT_EQ(panel->temp_value_label->text(), "0");

    SignalLog log(panel.get());
    panel->wb_manual_button->click();
    const std::vector<Emission> sent = log.take();
    // back() on an empty vector is undefined, hence the assertion. Only the last emission is
    // compared, so the click may report other things first.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (Emission{"custom_wb_changed", {"0", "0"}}));
}

TEST(PanelStateSync, EnabledCropWithoutDimensionsIsStillACrop) {
    auto panel = make_panel();
    ImageState state;
    state.crop_rect = CropRect{0, 0, 300, 200, true};
    panel->update_from_image_state(state);
    // Without an image size no share can be computed and the text reads None. Accent and dot
    // depend on the crop being enabled, so they stay on and tell this case apart from having no
    // crop.
    EXPECT_EQ(panel->auto_crop_value_button->text(), CROP_EXTENT_NONE + " ⌄");
    EXPECT_TRUE(accented(panel->auto_crop_value_button));
    EXPECT_TRUE(panel->crop_group->indicator_active());
}

// --- Modification indicators ---

TEST(ModificationIndicators, DefaultsShowSixHollowDotsAndGreyReadouts) {
    auto panel = make_panel();
    EXPECT_EQ(dots(*panel), std::vector<bool>(6, false));
    // A fresh panel has never been accented. Going through the edited state first means the
    // markers have to be cleared and not merely left unset.
    panel->update_from_image_state(edited_state());
    panel->update_from_image_state(ImageState("b.jpg"));
    EXPECT_EQ(dots(*panel), std::vector<bool>(6, false));
    // The readouts are a mix of labels and buttons, so the list names QWidget* as the element
    // type; a plain braced list could not deduce one.
    for (QWidget* readout : std::initializer_list<QWidget*>{
             panel->rotation_label, panel->deskew_value_button, panel->auto_crop_value_button,
             panel->exposure_value_label, panel->saturation_value_label, panel->temp_value_label,
             panel->tint_value_label, panel->level_shadow_clip_label, panel->level_highlight_clip_label})
        EXPECT_FALSE(accented(readout)) << readout->metaObject()->className();
}

TEST(ModificationIndicators, EachChangeFillsItsOwnSectionDot) {
    enum { CONVERT, CROP, TRANSFORM, WB, TUNE, RETOUCH };
    struct Case {
        const char* name;
        std::function<void(ImageState&)> edit;
        int section;
        // Takes the panel as an argument because each case builds a new one. It is empty for
        // on/off changes, which have no readout to accent, and an empty std::function tests as
        // false below.
        std::function<QWidget*(ImageOperationsPanel&)> readout;  // accented by the change, if any
    };
    // Each row changes one property of a default state. Exposure, tint and white clip go downwards
    // or below the usual value in some rows, so a marker that reacted only to positive numbers
    // would fail.
    const std::vector<Case> cases = {
        {"negative", [](ImageState& s) { s.negative_enabled = true; }, CONVERT, nullptr},
        {"b+w", [](ImageState& s) { s.bw_enabled = true; }, CONVERT, nullptr},
        {"crop", [](ImageState& s) { s.crop_rect = CropRect{0, 0, 10, 10, true}; }, CROP,
         [](ImageOperationsPanel& p) -> QWidget* { return p.auto_crop_value_button; }},
        {"deskew", [](ImageState& s) { s.deskew_angle = 0.5; }, CROP,
         [](ImageOperationsPanel& p) -> QWidget* { return p.deskew_value_button; }},
        {"rotation", [](ImageState& s) { s.transformation = ImageTransformation(90); }, TRANSFORM,
         [](ImageOperationsPanel& p) -> QWidget* { return p.rotation_label; }},
        {"mirror", [](ImageState& s) { s.transformation = ImageTransformation(0, true); }, TRANSFORM, nullptr},
        {"temperature", [](ImageState& s) { s.wb_temperature = 5; }, WB,
         [](ImageOperationsPanel& p) -> QWidget* { return p.temp_value_label; }},
        {"tint", [](ImageState& s) { s.wb_tint = -5; }, WB,
         [](ImageOperationsPanel& p) -> QWidget* { return p.tint_value_label; }},
        {"smart tone", [](ImageState& s) { s.auto_levels_enabled = true; }, TUNE, nullptr},
        {"exposure", [](ImageState& s) { s.exposure_adjustment = -0.5; }, TUNE,
         [](ImageOperationsPanel& p) -> QWidget* { return p.exposure_value_label; }},
        {"saturation", [](ImageState& s) { s.saturation_adjustment = 10; }, TUNE,
         [](ImageOperationsPanel& p) -> QWidget* { return p.saturation_value_label; }},
        {"black clip", [](ImageState& s) { s.level_shadow_clip = 3.0; }, TUNE,
         [](ImageOperationsPanel& p) -> QWidget* { return p.level_shadow_clip_label; }},
        {"white clip", [](ImageState& s) { s.level_highlight_clip = 0.1; }, TUNE,
         [](ImageOperationsPanel& p) -> QWidget* { return p.level_highlight_clip_label; }},
        {"dust", [](ImageState& s) { s.dust_removal_enabled = true; }, RETOUCH, nullptr},
    };
    for (const Case& c : cases) {
        auto panel = make_panel();
        ImageState state;
        c.edit(state);
        panel->update_from_image_state(state);
        // Comparing all six dots also proves that the other five sections stay hollow.
        std::vector<bool> expected(6, false);
        expected[c.section] = true;
        EXPECT_EQ(dots(*panel), expected) << c.name;
        if (c.readout) {
            EXPECT_TRUE(accented(c.readout(*panel))) << c.name;
        }
    }
}

// Counts the style changes a widget goes through.
class StyleChangeCounter : public QObject {
public:
    int count = 0;
    // Returning false passes the event on, so the label still handles its style change while it is
    // being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::StyleChange) ++count;
        return false;
    }
};

TEST(ModificationIndicators, ReadoutIsRestyledOnlyWhenItsAccentFlips) {
    auto panel = make_panel();
    // The first display polishes the widgets. Doing it before the filter is installed keeps that
    // work out of the count.
    panel->show();
    StyleChangeCounter counter;
    // The counter is declared after the panel and is destroyed first; Qt drops an event filter
    // whose object is gone.
    panel->exposure_value_label->installEventFilter(&counter);

    panel->exposure_slider->setSliderDown(true);
    // Only the step from 0 to 10 turns the accent on. At 40 and 80 it is already on, and the style
    // must not be set again.
    for (int value : {10, 40, 80}) panel->exposure_slider->setValue(value);
    EXPECT_TRUE(panel->tone_group->indicator_active());
    EXPECT_TRUE(accented(panel->exposure_value_label));
    // 40 is still a change from the default and leaves the style alone; 0 turns the accent off.
    // Five moves thus make two style changes, which keeps dragging cheap.
    for (int value : {40, 0}) panel->exposure_slider->setValue(value);
    panel->exposure_slider->setSliderDown(false);
    EXPECT_FALSE(panel->tone_group->indicator_active());
    EXPECT_FALSE(accented(panel->exposure_value_label));
    EXPECT_EQ(counter.count, 2);
}

TEST(ModificationIndicators, WhiteBalanceDotFollowsTheModeAndSliders) {
    auto panel = make_panel();
    panel->wb_auto_button->click();
    EXPECT_TRUE(panel->wb_group->indicator_active());
    // Manual with both sliders at 0 is the unchanged condition, so the dot goes out although a
    // mode was just chosen.
    panel->wb_manual_button->click();
    EXPECT_FALSE(panel->wb_group->indicator_active());
    // In Manual mode the sliders decide: a tint of 10 lights the dot and accents its own readout.
    drag_and_release(panel->tint_slider, 10);
    EXPECT_TRUE(panel->wb_group->indicator_active());
    EXPECT_TRUE(accented(panel->tint_value_label));
    // The reset has to clear both markers, the section dot and the accent on the tint readout.
    panel->wb_reset_button->click();
    EXPECT_FALSE(panel->wb_group->indicator_active());
    EXPECT_FALSE(accented(panel->tint_value_label));
}

}  // namespace
}  // namespace framory
