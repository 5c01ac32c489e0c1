/*
 * Builds the image operations panel, works its buttons, sliders and film base controls, and
 * compares what they show with the signals they publish. SignalLog notes each signal with its
 * arguments as text, and take hands over the entries and empties the log, so each check covers
 * only what happened since the last one. Two rules run through the tests: a value set from code
 * changes the display without publishing a slider change, while an action by the user publishes
 * the value then shown. The remaining tests cover which controls are enabled, hidden or explained
 * by a tooltip in each mode.
 */
#include "ui_widgets/image_operations_panel.h"

#include "panel_test_support.h"
#include "ui_widgets/film_base_swatch.h"
#include "ui_widgets/indicator_group_box.h"
#include "ui_widgets/popout_widget.h"
#include "ui_widgets/resettable_slider.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <vector>

namespace framory {
namespace {

using panel_test::double_click;
using panel_test::drag_and_release;
using panel_test::Emission;
using panel_test::make_panel;
using panel_test::SignalLog;

// --- Frame ---

TEST(ImageOperationsPanel, SectionsThenAttributesRowThenStretch) {
    auto panel = make_panel();
    QLayout* main = panel->layout();
    // Six sections, the row of attribute buttons and the closing stretch make eight items. The
    // assertion stops the test before a shorter layout is indexed past its end.
    ASSERT_EQ(main->count(), 8);

    const std::vector<std::pair<QWidget*, QString>> sections = {
        {panel->convert_group, "Convert"}, {panel->crop_group, "Crop"},  {panel->transform_group, "Transform"},
        {panel->wb_group, "White Balance"}, {panel->tone_group, "Tune"}, {panel->misc_group, "Retouch"}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(main->itemAt(i)->widget(), sections[i].first) << i;
        EXPECT_EQ(static_cast<QGroupBox*>(sections[i].first)->title(), sections[i].second);
    }

    QLayout* row = main->itemAt(6)->layout();
    // An item that holds a widget or a spacer returns null here, so this must be checked before
    // the row is used.
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->count(), 3);
    EXPECT_EQ(row->itemAt(0)->widget(), panel->copy_attributes_button);
    EXPECT_EQ(row->itemAt(1)->widget(), panel->paste_attributes_button);
    EXPECT_EQ(row->itemAt(2)->widget(), panel->reset_button);
    EXPECT_EQ(panel->copy_attributes_button->text(), " Copy");
    EXPECT_EQ(panel->paste_attributes_button->text(), " Paste");
    EXPECT_EQ(panel->reset_button->text(), " Reset");
    EXPECT_NE(main->itemAt(7)->spacerItem(), nullptr);

    // Smart Tone is made with the Convert controls but sits in Tune.
    EXPECT_TRUE(panel->tone_group->isAncestorOf(panel->smart_tone_button));
    EXPECT_TRUE(panel->convert_group->isAncestorOf(panel->negative_button));
}

TEST(ImageOperationsPanel, EachButtonOfTheAttributesRowSendsOnlyItsSignal) {
    auto panel = make_panel();
    SignalLog log(panel.get());
    panel->copy_attributes_button->click();
    panel->paste_attributes_button->click();
    panel->reset_button->click();
    // The whole list is compared, so a button that also set off another logged signal would fail
    // here, as would a change of order.
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"copy_attributes_requested", {}},
                              {"paste_attributes_requested", {}},
                              {"reset_requested", {}},
                          }));
}

TEST(ImageOperationsPanel, PopoutClosesOnAClickOutsideIt) {
    auto panel = make_panel();
    panel->show();
    panel->deskew_value_button->click();
    ASSERT_TRUE(panel->deskew_popout->isVisible());
    EXPECT_TRUE(panel->deskew_popout->isWindow());

    // A click inside leaves it open; one outside closes it.
    QTest::mouseClick(panel->deskew_popout, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_TRUE(panel->deskew_popout->isVisible());
    // The press is sent to the popout itself, at a point 40 pixels past its lower right corner,
    // because Qt hands an open popup the presses made outside it.
    QTest::mousePress(panel->deskew_popout, Qt::LeftButton, Qt::NoModifier,
                      QPoint(panel->deskew_popout->width() + 40, panel->deskew_popout->height() + 40));
    EXPECT_FALSE(panel->deskew_popout->isVisible());
}

TEST(ImageOperationsPanel, ReadoutStylesDifferInTextColourAlone) {
    // Both styles are static functions from a flag to a style sheet, so one loop can call them
    // through pointers.
    for (auto style : {&ImageOperationsPanel::_readout_style, &ImageOperationsPanel::_value_label_style}) {
        const QString active = style(true);
        QString inactive = style(false);
        EXPECT_NE(active, inactive);
        EXPECT_TRUE(inactive.contains("#888888"));
        // Swapping the grey for white must give the active style exactly. A difference in size,
        // padding or weight would make the readout jump when its state changes.
        EXPECT_EQ(inactive.replace("#888888", "#fff"), active);
    }
}

// --- Clip maps ---

TEST(ClipMaps, SliderUnitsToPercentAndBackTruncate) {
    struct Case {
        int slider;
        double shadow_percent;
        double highlight_percent;
    };
    // Each map is made of two straight pieces that meet at slider 0. For shadows, 100 units below
    // zero cover 0 to 1.5 % and 100 units above cover 1.5 to 10 %, so -50 gives 0.75 %. For
    // highlights the pieces run from 0 to 0.3 % and from 0.3 to 5 %.
    for (const Case& c : std::vector<Case>{{-100, 0.0, 0.0}, {0, 1.5, 0.3}, {100, 10.0, 5.0}, {-50, 0.75, 0.15}}) {
        EXPECT_DOUBLE_EQ(shadow_clip_slider_to_percent(c.slider), c.shadow_percent) << c.slider;
        EXPECT_DOUBLE_EQ(highlight_clip_slider_to_percent(c.slider), c.highlight_percent) << c.slider;
        EXPECT_EQ(shadow_clip_percent_to_slider(c.shadow_percent), c.slider) << c.slider;
    }
    // Truncation, not rounding: the way back can lose one unit.
    EXPECT_DOUBLE_EQ(shadow_clip_slider_to_percent(-1), 1.485);
    // 1.485 is 99 % of 1.5, but floating point lands just below 99. Cutting that to 98 and then
    // taking off 100 gives -2. The cut is made on the distance from -100, since cutting a value
    // near -1 towards zero could not give -2.
    EXPECT_EQ(shadow_clip_percent_to_slider(shadow_clip_slider_to_percent(-1)), -2);
    EXPECT_DOUBLE_EQ(highlight_clip_slider_to_percent(1), 0.347);
    // 0.047 of the upper piece's 4.7 is one unit, but it comes out slightly below 1 and is cut to
    // 0.
    EXPECT_EQ(highlight_clip_percent_to_slider(highlight_clip_slider_to_percent(1)), 0);
    // Not clamped: beyond the top maps beyond 100.
    EXPECT_EQ(shadow_clip_percent_to_slider(12.0), 123);
    EXPECT_EQ(highlight_clip_percent_to_slider(0.0), -100);
}

// --- Sliders ---

TEST(ImageOperationsPanel, SliderRangesAndStartValues) {
    auto panel = make_panel();
    struct Case {
        const char* name;
        QSlider* slider;
        int minimum;
        int maximum;
        int value;
    };
    const std::vector<Case> cases = {
        {"black clip", panel->level_shadow_clip_slider, -100, 100, 0},
        {"white clip", panel->level_highlight_clip_slider, -100, 100, 0},
        {"exposure", panel->exposure_slider, -200, 200, 0},
        {"saturation", panel->saturation_slider, -100, 100, 0},
        {"deskew", panel->deskew_slider, -500, 500, 0},
        {"sensitivity", panel->auto_crop_sensitivity_slider, 0, 20, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.slider->minimum(), c.minimum) << c.name;
        EXPECT_EQ(c.slider->maximum(), c.maximum) << c.name;
        EXPECT_EQ(c.slider->value(), c.value) << c.name;
    }
    // The exposure slider counts in hundredths and its readout shows two decimals, while
    // saturation and the clip readouts show the slider's whole number.
    EXPECT_EQ(panel->exposure_value_label->text(), "0.00");
    EXPECT_EQ(panel->saturation_value_label->text(), "0");
    EXPECT_EQ(panel->level_shadow_clip_label->text(), "0");
    // The sensitivity slider has no double-click reset.
    EXPECT_EQ(dynamic_cast<ResettableSlider*>(panel->auto_crop_sensitivity_slider), nullptr);
}

TEST(ImageOperationsPanel, DraggingUpdatesReadoutsAndPublishesOnlyOnRelease) {
    auto panel = make_panel();
    SignalLog log(panel.get());

    // Marks the handle as held, which is how Qt tells a drag from a single change. The values set
    // next move the readout but must not be published yet.
    panel->exposure_slider->setSliderDown(true);
    for (int value : {10, 25, 37}) panel->exposure_slider->setValue(value);
    EXPECT_EQ(panel->exposure_value_label->text(), "0.37");
    panel->level_shadow_clip_slider->setSliderDown(true);
    panel->level_shadow_clip_slider->setValue(-50);
    EXPECT_EQ(panel->level_shadow_clip_label->text(), "-50");
    EXPECT_TRUE(log.take().empty());

    // Letting go of the handle emits the slider's release signal, and that is what publishes the
    // final value: only 0.37 goes out, not the 10 and 25 passed on the way.
    panel->exposure_slider->setSliderDown(false);
    panel->level_shadow_clip_slider->setSliderDown(false);
    // Both clip percentages travel together, whichever slider moved.
    drag_and_release(panel->level_highlight_clip_slider, -100);
    // The first clip message pairs shadow -50 (0.75 %) with the untouched highlight (0.3 %). The
    // second still carries 0.75 % although only the highlight slider moved, to -100, which is 0 %.
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"exposure_adjustment_changed", {"0.37"}},
                              {"level_clip_values_changed", {"0.75", "0.3"}},
                              {"level_clip_values_changed", {"0.75", "0"}},
                          }));
}

// A slider moved without its handle (a click on the groove beside the handle, a wheel turn over
// it) publishes what it then shows, as a released drag does: the picture never lags behind it. A
// click publishes once, when the button comes up.
TEST(ImageOperationsPanel, ASliderSteppedByAClickOrTheWheelPublishesWhatItShows) {
    auto panel = make_panel();
    panel->smart_tone_button->setChecked(true);  // the clip card takes input only while enabled
    SignalLog log(panel.get());
    struct Case {
        QSlider* slider;
        const char* signal;
        const char* after_click;  // a page down from the start value
        const char* after_wheel;  // then one notch up (three steps, at most a page)
    };
    // The first row starts at 0: a page down is 10 units, sent as -0.1, and three steps up end at
    // -7, sent as -0.07. For the black clip the same moves give 1.5 * 0.90 = 1.35 and 1.5 * 0.93 =
    // 1.395. The temperature row returns to 0, because there one notch makes up for the whole
    // page.
    const std::vector<Case> cases = {
        {panel->exposure_slider, "exposure_adjustment_changed", "-0.1", "-0.07"},
        {panel->saturation_slider, "saturation_adjustment_changed", "-10", "-7"},
        {panel->level_shadow_clip_slider, "level_clip_values_changed", "1.35 0.3", "1.395 0.3"},
        {panel->temp_slider, "custom_wb_changed", "-10 0", "0 0"},
        {panel->deskew_slider, "deskew_angle_changed", "-0.5", "-0.2"},
        {panel->auto_crop_sensitivity_slider, "auto_crop_sensitivity_changed", "40", "50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        // The panel is not laid out on a screen here, so a fixed size makes sure that the click
        // position below falls on the groove.
        c.slider->resize(200, 24);
        // Throws away what earlier rows left in the log.
        log.take();
        // Keeps only the signal under test and joins its arguments with spaces, so a signal with
        // two values reads like "1.35 0.3".
        const auto published = [&] {
            std::vector<std::string> sent;
            for (const Emission& e : log.take()) {
                if (e.name == c.signal) sent.push_back(e.args.join(' ').toStdString());
            }
            return sent;
        };
        // Each slider starts at the middle of its range, so a point 3 pixels from the left edge
        // lies on the groove well away from the handle and means a page down.
        const QPointF groove(3, c.slider->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, groove, c.slider->mapToGlobal(groove), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c.slider, &press);
        // Gives a value published too early, for instance by a timer or a queued call, time to
        // show up. The wait is kept short because Qt repeats the page step when the button is held
        // for longer.
        QTest::qWait(20);
        EXPECT_TRUE(published().empty()) << "published while the button is still down";
        QMouseEvent release(QEvent::MouseButtonRelease, groove, c.slider->mapToGlobal(groove), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(c.slider, &release);
        // Comparing with a list of one entry also rules out a second message for the same click.
        EXPECT_EQ(published(), std::vector<std::string>{c.after_click});

        const QPointF at(c.slider->width() / 2.0, c.slider->height() / 2.0);
        // Qt measures wheel turns in eighths of a degree, and 120 is one ordinary notch. The turn
        // has no press or release around it, so the value must be published at once.
        QWheelEvent wheel(at, c.slider->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(c.slider, &wheel);
        EXPECT_EQ(published(), std::vector<std::string>{c.after_wheel});
    }
}

TEST(ImageOperationsPanel, ReleaseNearZeroSnapsExposureAndSaturation) {
    struct Case {
        bool exposure;
        int released_at;
        int final_value;
        const char* readout;
        const char* sent;
    };
    // Exposure snaps to zero from -4 to 4 and keeps 5; saturation snaps from -2 to 2 and keeps -3.
    // The readout has a fixed number of decimals, while the signal carries the plain number, hence
    // "0.00" beside "0".
    const std::vector<Case> cases = {
        {true, 4, 0, "0.00", "0"},       {true, -4, 0, "0.00", "0"},     {true, 5, 5, "0.05", "0.05"},
        {true, -150, -150, "-1.50", "-1.5"}, {false, -2, 0, "0", "0"},  {false, 2, 0, "0", "0"},
        {false, -3, -3, "-3", "-3"},     {false, 100, 100, "100", "100"},
    };
    for (const Case& c : cases) {
        // A new panel for each row keeps the value of one release from affecting the next.
        auto panel = make_panel();
        SignalLog log(panel.get());
        QSlider* slider = c.exposure ? panel->exposure_slider : panel->saturation_slider;
        QLabel* readout = c.exposure ? panel->exposure_value_label : panel->saturation_value_label;
        drag_and_release(slider, c.released_at);
        EXPECT_EQ(slider->value(), c.final_value) << c.released_at;
        EXPECT_EQ(readout->text(), c.readout) << c.released_at;
        const char* name = c.exposure ? "exposure_adjustment_changed" : "saturation_adjustment_changed";
        // There must be a single message with the snapped value. Publishing on release and again
        // after the snap would send the raw value first.
        EXPECT_EQ(log.take(), (std::vector<Emission>{{name, {c.sent}}})) << c.released_at;
    }
}

TEST(ImageOperationsPanel, LeftDoubleClickZeroesAndPublishesOtherButtonsDoNothing) {
    auto panel = make_panel();
    panel->resize(300, 600);
    panel->smart_tone_button->setChecked(true);  // the clip card takes clicks only while enabled
    SignalLog log(panel.get());
    // These values are set without a handle being held. They must not be published, which the
    // empty log after the right double click confirms as well.
    panel->exposure_slider->setValue(120);
    panel->level_highlight_clip_slider->setValue(100);
    panel->level_shadow_clip_slider->setValue(30);

    double_click(panel->exposure_slider, Qt::RightButton);
    EXPECT_EQ(panel->exposure_slider->value(), 120);
    EXPECT_TRUE(log.take().empty());

    double_click(panel->exposure_slider, Qt::LeftButton);
    double_click(panel->level_shadow_clip_slider, Qt::LeftButton);
    EXPECT_EQ(panel->exposure_slider->value(), 0);
    EXPECT_EQ(panel->exposure_value_label->text(), "0.00");
    EXPECT_EQ(panel->level_shadow_clip_slider->value(), 0);
    // The reset of the black clip sends both percentages: its own start value of 1.5 and the 5
    // that the white clip still has from slider 100. The white clip is not reset along with it.
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"exposure_adjustment_changed", {"0"}},
                              {"level_clip_values_changed", {"1.5", "5"}},
                          }));
}

// --- Toggles and resets ---

TEST(ImageOperationsPanel, TogglesReportTheirState) {
    auto panel = make_panel();
    SignalLog log(panel.get());
    panel->negative_button->click();
    panel->smart_tone_button->click();
    panel->bw_button->click();
    // Smart Tone was switched on by the click two lines earlier, so this call switches it off and
    // the second auto_levels_toggled carries false.
    panel->toggle_auto_levels();
    panel->film_base_detect_button->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"negative_toggled", {"true"}},
                              {"auto_levels_toggled", {"true"}},
                              {"bw_toggled", {"true"}},
                              {"auto_levels_toggled", {"false"}},
                              {"film_base_detect_requested", {}},
                          }));
}

TEST(ImageOperationsPanel, NegativeIsReportedAfterTheFilmBaseRowFollowsIt) {
    auto panel = make_panel();
    // The row's state is noted inside the slot, while the signal is being sent. Checking it after
    // the click would pass even if the row were updated too late.
    std::vector<bool> row_enabled_when_reported;
    QObject::connect(panel.get(), &ImageOperationsPanel::negative_toggled,
                     [&] { row_enabled_when_reported.push_back(panel->film_base_row->isEnabled()); });
    panel->negative_button->click();
    panel->negative_button->click();
    // The first click turns Negative on and finds the row already enabled; the second turns it off
    // and finds the row already disabled.
    EXPECT_EQ(row_enabled_when_reported, (std::vector<bool>{true, false}));
}

// The controls show the first selected image only: a section reset sends every value it resets,
// so that the other selected images are reset as well.
TEST(ImageOperationsPanel, TuneResetSendsEveryValueItResets) {
    const std::vector<Emission> all = {
        {"auto_levels_toggled", {"false"}},
        {"level_clip_values_changed", {"1.5", "0.3"}},
        {"exposure_adjustment_changed", {"0"}},
        {"saturation_adjustment_changed", {"0"}},
    };
    {
        // Nothing has been changed on this panel, yet all four values must go out. Sending only
        // those that differ from the start value would leave other selected images as they were.
        auto panel = make_panel();
        SignalLog log(panel.get());
        panel->tone_reset_button->click();
        EXPECT_EQ(log.take(), all);
    }
    {
        auto panel = make_panel();
        panel->smart_tone_button->setChecked(true);
        panel->bw_button->setChecked(true);
        panel->level_highlight_clip_slider->setValue(20);
        panel->exposure_slider->setValue(-40);
        panel->saturation_slider->setValue(60);
        // The log is attached after the setup, so the changes made above do not mix with what the
        // reset sends.
        SignalLog log(panel.get());
        panel->tone_reset_button->click();
        // The list is the same as for the untouched panel, with each value once: moving the
        // controls back must not publish in addition to the reset.
        EXPECT_EQ(log.take(), all);
        EXPECT_FALSE(panel->smart_tone_button->isChecked());
        // Black and white is not part of this reset, so it stays on and no bw_toggled is sent.
        EXPECT_TRUE(panel->bw_button->isChecked());
        EXPECT_EQ(panel->level_highlight_clip_slider->value(), 0);
        EXPECT_EQ(panel->exposure_value_label->text(), "0.00");
        EXPECT_EQ(panel->saturation_value_label->text(), "0");
    }
}

TEST(ImageOperationsPanel, ConvertResetSendsEveryValueItResets) {
    const std::vector<Emission> all = {
        {"negative_toggled", {"false"}},
        {"level_clip_values_changed", {"1.5", "0.3"}},
        {"film_base_clear_requested", {}},
    };
    {
        // As with the Tune section, a reset on an untouched panel still sends its full list.
        auto panel = make_panel();
        SignalLog log(panel.get());
        panel->convert_reset_button->click();
        EXPECT_EQ(log.take(), all);
    }
    {
        auto panel = make_panel();
        panel->negative_button->setChecked(true);
        panel->smart_tone_button->setChecked(true);
        panel->bw_button->setChecked(true);
        panel->level_shadow_clip_slider->setValue(-30);
        panel->exposure_slider->setValue(50);
        SignalLog log(panel.get());
        panel->convert_reset_button->click();
        EXPECT_EQ(log.take(), all);
        EXPECT_FALSE(panel->negative_button->isChecked());
        // Smart Tone, B+W and exposure belong to the Tune section and keep their state. The clip
        // values are reset by both sections, so they appear in both lists.
        EXPECT_TRUE(panel->smart_tone_button->isChecked());
        EXPECT_TRUE(panel->bw_button->isChecked());
        EXPECT_EQ(panel->exposure_slider->value(), 50);
    }
}

// --- Availability ---

TEST(ImageOperationsPanel, ClipCardAndFilmBaseRowFollowNegativeAndSmartTone) {
    auto panel = make_panel();
    const QString card_hint = "Enable Negative or Smart Tone to adjust conversion clipping.";
    EXPECT_FALSE(panel->level_advanced_group->isEnabled());
    EXPECT_EQ(panel->level_advanced_group->toolTip(), card_hint);
    EXPECT_FALSE(panel->film_base_row->isEnabled());
    // The panel is never shown in this test, so isVisible would be false for each child. isHidden
    // tells whether the widget itself was hidden.
    EXPECT_TRUE(panel->film_base_swatch->isHidden());

    // Smart Tone alone opens the clip card, but the film base row depends on Negative only and
    // keeps its hint.
    panel->smart_tone_button->setChecked(true);
    EXPECT_TRUE(panel->level_advanced_group->isEnabled());
    EXPECT_TRUE(panel->level_advanced_group->toolTip().isEmpty());
    EXPECT_FALSE(panel->film_base_row->isEnabled());
    EXPECT_EQ(panel->film_base_row->toolTip(), "Enable Negative to detect or pick a film base.");

    // With Smart Tone off again, Negative must open the clip card by itself. Either switch is
    // enough.
    panel->smart_tone_button->setChecked(false);
    panel->negative_button->setChecked(true);
    EXPECT_TRUE(panel->level_advanced_group->isEnabled());
    EXPECT_TRUE(panel->film_base_row->isEnabled());
    EXPECT_TRUE(panel->film_base_row->toolTip().isEmpty());
    EXPECT_FALSE(panel->film_base_swatch->isHidden());

    // The black-clip hint speaks of the film base only while a base is set under Negative.
    EXPECT_TRUE(panel->shadow_clip_widget->toolTip().isEmpty());
    panel->set_film_base(RgbTriple{200, 120, 80});
    EXPECT_TRUE(panel->shadow_clip_widget->toolTip().startsWith("Film base sets the default black point."));
    // The base is still set at this point; only the mode has changed. The hint goes because both
    // conditions are needed, and the card closes because Smart Tone is off too.
    panel->negative_button->setChecked(false);
    EXPECT_TRUE(panel->shadow_clip_widget->toolTip().isEmpty());
    EXPECT_FALSE(panel->level_advanced_group->isEnabled());
}

TEST(ImageOperationsPanel, BlackAndWhiteDisablesWhiteBalanceAndSaturation) {
    auto panel = make_panel();
    // Remembered so that the end of the test can tell whether the slider's own tooltip comes back
    // after the explanation was shown in its place.
    const QString normal = panel->saturation_slider->toolTip();
    panel->bw_button->setChecked(true);
    EXPECT_FALSE(panel->wb_group->isEnabled());
    EXPECT_FALSE(panel->saturation_slider->isEnabled());
    EXPECT_FALSE(panel->saturation_value_label->isEnabled());
    EXPECT_EQ(panel->saturation_slider->toolTip(),
              "Black & white has no colour to saturate. Turn B+W off to use this.");
    panel->bw_button->setChecked(false);
    EXPECT_TRUE(panel->wb_group->isEnabled());
    EXPECT_TRUE(panel->saturation_slider->isEnabled());
    EXPECT_EQ(panel->saturation_slider->toolTip(), normal);
}

// --- Film base ---

void enter(QWidget* widget) {
    // The event is sent by hand, so the hover effect can be tested without moving the real pointer
    // or showing the window. The point (5, 5) is given in the widget's own coordinates and
    // converted for the screen.
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

TEST(ImageOperationsPanel, SwatchShowsTheBaseAndClearsItOnlyWhileOneIsSet) {
    auto panel = make_panel();
    // The swatch is hidden and its row disabled until Negative is on, and a disabled widget
    // ignores clicks.
    panel->negative_button->setChecked(true);
    SignalLog log(panel.get());
    FilmBaseSwatch* swatch = panel->film_base_swatch;

    // Without a base: "?" and a click does nothing.
    EXPECT_EQ(swatch->text(), "?");
    EXPECT_EQ(swatch->toolTip(), FILM_BASE_UNSET_TOOLTIP);
    // Hovering must not offer the "×" while there is nothing to clear.
    enter(swatch);
    EXPECT_EQ(swatch->text(), "?");
    QTest::mouseClick(swatch, Qt::LeftButton);
    EXPECT_TRUE(log.take().empty());

    panel->set_film_base(RgbTriple{201, 122, 80});
    EXPECT_EQ(swatch->text(), "");
    EXPECT_EQ(swatch->toolTip(), "Film base  R 201   G 122   B 80");
    EXPECT_TRUE(swatch->styleSheet().contains("rgb(201, 122, 80)"));
    enter(swatch);
    EXPECT_EQ(swatch->text(), "×");
    EXPECT_EQ(swatch->toolTip(), "Clear film base");
    // The right click comes first and must do nothing: the log checked at the end holds one clear
    // request, from the left click.
    QTest::mouseClick(swatch, Qt::RightButton);
    QTest::mouseClick(swatch, Qt::LeftButton);
    leave(swatch);
    // The click only asks for the base to be cleared. The swatch goes on showing the colour until
    // set_film_base is called with no value, so the owner of the panel has the final say.
    EXPECT_EQ(swatch->text(), "");
    EXPECT_EQ(swatch->toolTip(), "Film base  R 201   G 122   B 80");
    EXPECT_EQ(log.take(), (std::vector<Emission>{{"film_base_clear_requested", {}}}));
}

TEST(ImageOperationsPanel, WarningGlyphShowsOnlyUnderNegative) {
    auto panel = make_panel();
    QLabel* glyph = panel->film_base_status_label;
    // The warning arrives while Negative is off. It must be kept and not dropped, because
    // switching Negative on below shows it without a second call.
    panel->set_film_base(RgbTriple{10, 10, 10}, "base clipped", "The film edge is too bright.");
    EXPECT_TRUE(glyph->isHidden());
    EXPECT_TRUE(glyph->toolTip().isEmpty());

    panel->negative_button->setChecked(true);
    EXPECT_FALSE(glyph->isHidden());
    EXPECT_EQ(glyph->text(), "⚠");
    // The short message and the detail are joined by a line break. The call without a detail
    // further down must give the message alone, with no empty second line.
    EXPECT_EQ(glyph->toolTip(), "base clipped\nThe film edge is too bright.");
    EXPECT_EQ(glyph->width(), FILM_BASE_STATUS_WIDTH);

    panel->set_film_base(RgbTriple{10, 10, 10}, "scan channel clipped");
    EXPECT_EQ(glyph->toolTip(), "scan channel clipped");
    // Taking the base away removes the warning too, although Negative is still on.
    panel->set_film_base(std::nullopt);
    EXPECT_TRUE(glyph->isHidden());
    EXPECT_EQ(glyph->text(), "");
}

TEST(ImageOperationsPanel, FilmBasePickerAsksAndFollowsTheArmedPicker) {
    auto panel = make_panel();
    panel->negative_button->setChecked(true);
    const QString normal = panel->film_base_pick_button->toolTip();
    SignalLog log(panel.get());

    // The first click asks for the picker, and the second, made while the button is checked, asks
    // to cancel it. The button ends up unchecked, ready for the next part.
    panel->film_base_pick_button->click();
    panel->film_base_pick_button->click();
    EXPECT_EQ(log.take(), (std::vector<Emission>{
                              {"film_base_pick_requested", {}},
                              {"film_base_pick_cancel_requested", {}},
                          }));

    // Here the state comes from outside: the button and its tooltip follow the picker. No signal
    // may be sent, as the last check confirms, since a request would go back to whoever had just
    // armed or disarmed it.
    panel->_set_film_base_armed(true);
    EXPECT_TRUE(panel->film_base_pick_button->isChecked());
    EXPECT_EQ(panel->film_base_pick_button->toolTip(), FILM_BASE_ARMED_TEXT);
    panel->_set_film_base_armed(false);
    EXPECT_FALSE(panel->film_base_pick_button->isChecked());
    EXPECT_EQ(panel->film_base_pick_button->toolTip(), normal);
    EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace framory
