// The window's keys as a user presses them: action shortcuts, the window's own key map and where
// each key goes with the focus on the image, a panel control or a text entry; the hold-K
// overlay, the exposure keys, the filmstrip wheel and the focus rules of the event filter.
#include "app/main_window.h"
#include "core/feature_flags.h"
#include "hardware/hot_folder.h"
#include "dialogs/face_wb_lab_dialog.h"
#include "managers/shortcut_manager.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/collapsible_section.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/preset_selector.h"
#include "ui_widgets/resettable_slider.h"
#include "ui_widgets/shortcut_overlay.h"
#include "ui_widgets/status_message_label.h"
#include "ui_widgets/thumbnail_widget.h"

#include "app/window_edit_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>
#include <functional>

#include <fmt/format.h>

namespace framory {
namespace {

class WindowKeysTest : public test::WindowEditTest {
protected:
    std::string a, b, c;

    void SetUp() override {
        a = add_framed("A.jpg", 320, 240, 1);
        b = add_framed("B.jpg", 320, 240, 2);
        c = add_framed("C.jpg", 320, 240, 3);
        select({a});
        // The default window size, larger than the offscreen screen: the whole capture strip
        // (the preset selector's bubble) and the panel's sliders are on screen.
        window.resize(1400, 900);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(window.image_view->isVisible());
    }

    std::string flag(bool value) { return value ? "1" : "0"; }
    // The title of the newest message box or dialog the window asked for.
    std::string last_prompt() {
        if (!prompter.dialog_titles.empty() && prompter.dialog_titles.size() > dialogs_seen_) {
            dialogs_seen_ = prompter.dialog_titles.size();
            return prompter.dialog_titles.back().toStdString();
        }
        if (prompter.boxes.size() > boxes_seen_) {
            boxes_seen_ = prompter.boxes.size();
            return prompter.boxes.back().title.toStdString();
        }
        return "";
    }

private:
    std::size_t dialogs_seen_ = 0;
    std::size_t boxes_seen_ = 0;
};

// One table for the keys: (key, focus, what it did). The focus is the image view, a panel slider
// (which takes no letters), the batch-name field or a spin box (text entries keep their keys).
TEST_F(WindowKeysTest, EveryKeyDoesItsJobFromTheImageAndLeavesTextEntriesAlone) {
    QSpinBox spin_box(window.operations_panel);
    spin_box.show();
    QWidget* view = window.image_view;
    QWidget* slider = window.operations_panel->exposure_slider;
    QLineEdit* batch = window.tethering_batch_name;
    QWidget* spin = &spin_box;

    const auto negative = [&] { return flag(read(a, &ImageState::negative_enabled)); };
    const auto exposure = [&]() -> std::string { return fmt::format("{:.2f}", read(a, &ImageState::exposure_adjustment)); };
    const auto set_exposure = [&](double value) {
        model.set_exposure_adjustment(value);
        window.update_main_view();
    };
    const auto crop_of = [&](const std::string& path) { return flag(read(path, &ImageState::crop_rect).is_present()); };
    const auto compact = [&] { return flag(window.compact_filmstrip_action->isChecked()); };
    const auto focus_is_view = [&] { return flag(QApplication::focusWidget() == view); };

    struct Case {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<void()> setup;
        std::function<std::string()> observe;
        std::string expected;
    };
    const Case cases[] = {
        // The window's own key map.
        {"F on the image", view, Qt::Key_F, {}, [&] { model.set_negative_enabled(false); }, negative, "1"},
        {"F on a slider", slider, Qt::Key_F, {}, [&] { model.set_negative_enabled(false); }, negative, "1"},
        {"F in the batch field", batch, Qt::Key_F, {}, [&] { model.set_negative_enabled(false); batch->clear(); },
         [&] { return negative() + batch->text().toStdString(); }, "0f"},
        {"Q", view, Qt::Key_Q, {}, {}, [&] { return std::to_string(read(a, &ImageState::transformation).rotation); },
         "270"},
        {"W", view, Qt::Key_W, {}, {}, [&] { return std::to_string(read(a, &ImageState::transformation).rotation); },
         "0"},
        {"E", view, Qt::Key_E, {}, {}, [&] { return flag(read(a, &ImageState::transformation).flip_h); }, "1"},
        {"D", view, Qt::Key_D, {}, [&] { model.set_dust_removal_enabled(false); },
         [&] { return flag(read(a, &ImageState::dust_removal_enabled)); }, "1"},
        {"A", view, Qt::Key_A, {}, [&] { model.set_wb_method(WhiteBalanceMethod::CUSTOM); },
         [&] { return std::string(white_balance_method_name(read(a, &ImageState::wb_method))); }, "SHADES_OF_GRAY"},
        {"=", view, Qt::Key_Equal, {}, [&] { set_exposure(0.0); }, exposure, "0.25"},
        {"-", slider, Qt::Key_Minus, {}, [&] { set_exposure(0.0); }, exposure, "-0.25"},
        {"= in a spin box", spin, Qt::Key_Equal, {}, [&] { set_exposure(0.0); }, exposure, "0.00"},
        {"C", view, Qt::Key_C, {}, [&] { edit(a, [](ImageState& s) { s.crop_rect = CropRect{}; }); },
         [&] { return crop_of(a); }, "1"},
        {"Alt+R", view, Qt::Key_R, Qt::AltModifier, [&] { window.status_label->setText(""); },
         [&] { return window.status_label->text().left(11).toStdString(); }, "Auto-deskew"},
        {"U", view, Qt::Key_U, {}, [&] { window.image_view->deactivate_eyedropper(); },
         [&] { return flag(window.image_view->eyedropper_active()); }, "1"},
        {"Shift+U on a negative", view, Qt::Key_U, Qt::ShiftModifier,
         [&] {
             window.image_view->disarm_picker();
             select({a});
             model.set_negative_enabled(true);
         },
         [&] { return flag(window.image_view->picker_mode() == PickerMode::FILM_BASE); }, "1"},
        {"Meta+Right", view, Qt::Key_Right, Qt::MetaModifier,
         [&] {
             window.image_view->disarm_picker();
             window.section_cuts = {2};
             select({a});
         },
         [&] { return letters(model.selected_images); }, "C"},
        {"R with nothing selected", view, Qt::Key_R, {},
         [&] {
             window.section_cuts.clear();
             select({});
             window.status_label->setText("");
         },
         [&] { return window.status_label->text().toStdString(); }, "No images selected"},
        {"Escape with three selected", view, Qt::Key_Escape, {},
         [&] {
             window.image_view->deactivate_eyedropper();  // an armed picker takes Escape itself
             select({c, a, b});
         },
         [&] { return letters(model.selected_images); }, "A"},
        {"Escape with one selected", view, Qt::Key_Escape, {}, [&] { select({b}); },
         [&] { return letters(model.selected_images); }, "B"},
        {"Right on the last image", view, Qt::Key_Right, {}, [&] { select({c}); },
         [&] { return letters(model.selected_images); }, "C"},
        {"Right with nothing selected", view, Qt::Key_Right, {}, [&] { select({}); },
         [&] { return letters(model.selected_images); }, "A"},
        {"Left on the first image", view, Qt::Key_Left, {}, {}, [&] { return letters(model.selected_images); }, "A"},
        {"Left in the batch field", batch, Qt::Key_Left, {}, [&] { select({b}); },
         [&] { return letters(model.selected_images); }, "B"},
        {"End", view, Qt::Key_End, {}, [&] { select({a}); }, [&] { return letters(model.selected_images); }, "C"},
        {"Home", view, Qt::Key_Home, {}, [&] { select({b, c}); }, [&] { return letters(model.selected_images); },
         "A"},
        {"Home in the batch field", batch, Qt::Key_Home, {}, [&] { select({b}); },
         [&] { return letters(model.selected_images); }, "B"},

        // Action shortcuts.
        {"Tab on the image", view, Qt::Key_Tab, {}, [&] { window.compact_filmstrip_action->setChecked(false); },
         compact, "1"},
        {"Tab on a slider", slider, Qt::Key_Tab, {}, {}, compact, "0"},
        {"Tab in the batch field", batch, Qt::Key_Tab, {}, {}, [&] { return compact() + focus_is_view(); }, "01"},
        {"Return in the batch field", batch, Qt::Key_Return, {}, {}, focus_is_view, "1"},
        {"Ctrl+C in the batch field", batch, Qt::Key_C, Qt::ControlModifier,
         [&] { window._copied_attributes.reset(); }, [&] { return flag(window._copied_attributes.has_value()); }, "0"},
        {"Ctrl+C", view, Qt::Key_C, Qt::ControlModifier, {},
         [&] { return flag(window._copied_attributes.has_value()); }, "1"},
        {"Ctrl+V", view, Qt::Key_V, Qt::ControlModifier, {}, [&] { return last_prompt(); }, "Paste Attributes"},
        {"Ctrl+G", view, Qt::Key_G, Qt::ControlModifier,
         [&] {
             select({a});  // cropped by C above
             window.set_guide_crop_source(std::nullopt);
         },
         [&] { return flag(window._guide_crop_source.has_value()); }, "1"},
        {"G places the guide", view, Qt::Key_G, {},
         [&] {
             select({b});
             edit(b, [](ImageState& s) { s.crop_rect = CropRect{}; });
         },
         [&] { return crop_of(b); }, "1"},
        {"Ctrl+R", view, Qt::Key_R, Qt::ControlModifier, [&] { select({a}); set_exposure(1.0); }, exposure, "0.00"},
        {"Ctrl+Z", view, Qt::Key_Z, Qt::ControlModifier, [&] { model.set_negative_enabled(false); model.set_negative_enabled(true); },
         negative, "0"},
        {"Ctrl+Shift+Z", view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, {}, negative, "1"},
        {"Ctrl+E", view, Qt::Key_E, Qt::ControlModifier, {}, [&] { return last_prompt(); }, "Export Images"},
        {"Ctrl+K", view, Qt::Key_K, Qt::ControlModifier, {}, [&] { return last_prompt(); }, "Keyboard Shortcuts"},
        {"Ctrl+Shift+Delete", view, Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier, {},
         [&] { return last_prompt() + std::to_string(model.images().size()); }, "Clear Workspace3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup) c.setup();
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        QTest::keyClick(c.focus, c.key, c.modifiers);
        EXPECT_EQ(c.observe(), c.expected);
    }
}

TEST_F(WindowKeysTest, HoldingKShowsTheOverlayUntilItIsReleased) {
    window.image_view->setFocus();
    QTest::keyPress(window.image_view, Qt::Key_K);
    ASSERT_TRUE(window.shortcut_overlay->isVisible());
    // A bubble beside every panel control that is on screen (one scrolled out of the panel's
    // view gets none) and one per grouped area; keys in the platform's form.
    const auto hints = window.shortcut_manager->get_widget_hints();
    const auto on_screen = [](const QWidget* w) { return w->isVisible() && !w->visibleRegion().isEmpty(); };
    const auto shown = std::count_if(hints.begin(), hints.end(), [&](const auto& h) { return on_screen(h.first); });
    const auto slider_shown = on_screen(window.operations_panel->exposure_slider) ? 1 : 0;
    EXPECT_EQ(window.shortcut_overlay->bubble_rects().size(), static_cast<size_t>(shown + 3 + slider_shown));
    const auto copy = std::find_if(hints.begin(), hints.end(), [&](const auto& hint) {
        return hint.first == window.operations_panel->copy_attributes_button;
    });
    ASSERT_NE(copy, hints.end());
    EXPECT_EQ(copy->second, format_key_for_display(QStringLiteral("Cmd+C")));

    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, QString(), /*autorep=*/true);
    QApplication::sendEvent(window.image_view, &repeat);
    EXPECT_TRUE(window.shortcut_overlay->isVisible()) << "a repeated release keeps it";
    QTest::keyRelease(window.image_view, Qt::Key_K);
    EXPECT_FALSE(window.shortcut_overlay->isVisible());

    QTest::keyClick(window.image_view, Qt::Key_K, Qt::ShiftModifier);
    EXPECT_FALSE(window.shortcut_overlay->isVisible());
}

TEST_F(WindowKeysTest, ExposureKeysSetTheSameClampedValueOnEverySelectedImage) {
    select({a, b});
    edit(b, [](ImageState& s) { s.exposure_adjustment = -1.0; });
    window.image_view->setFocus();
    for (int i = 0; i < 5; ++i) QTest::keyClick(window.image_view, Qt::Key_Equal);
    EXPECT_DOUBLE_EQ(read(a, &ImageState::exposure_adjustment), 1.25);
    EXPECT_DOUBLE_EQ(read(b, &ImageState::exposure_adjustment), 1.25) << "absolute, from what the panel shows";
    for (int i = 0; i < 5; ++i) QTest::keyClick(window.image_view, Qt::Key_Equal);
    EXPECT_DOUBLE_EQ(read(a, &ImageState::exposure_adjustment), 2.0);

    select({});
    window.adjust_exposure(-0.25);  // nothing selected: nothing to change, no failure
    EXPECT_DOUBLE_EQ(read(a, &ImageState::exposure_adjustment), 2.0);
}

// A click on the adjustment panel hands the keyboard back to the image (so the next arrow key
// moves on), unless it went into a text entry.
TEST_F(WindowKeysTest, PanelClicksGiveTheKeyboardBackToTheImage) {
    QSpinBox spin_box(window.operations_panel);
    spin_box.show();
    QPushButton* button = window.operations_panel->negative_button;

    window.tethering_batch_name->setFocus();
    QTest::mouseClick(button, Qt::LeftButton);
    test::wait_until([&] { return QApplication::focusWidget() == window.image_view; }, 1000);
    EXPECT_EQ(QApplication::focusWidget(), window.image_view);

    spin_box.setFocus();
    // A press inside a text entry (sent to the spin box's own line edit).
    QLineEdit* entry = spin_box.findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), entry->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(entry, &press);
    QTest::qWait(20);
    EXPECT_EQ(QApplication::focusWidget(), &spin_box);

    QTest::mouseClick(button, Qt::RightButton);
    QTest::qWait(20);
    EXPECT_NE(QApplication::focusWidget(), window.image_view) << "only the left button";
}

// A hand holds the button down for a moment, with the event loop running between the press and
// the release: the click still does its job, and the keyboard goes back to the image after it.
TEST_F(WindowKeysTest, APanelButtonHeldForAMomentStillClicks) {
    QPushButton* button = window.operations_panel->negative_button;
    const bool before = read(a, &ImageState::negative_enabled);
    window.image_view->setFocus();
    QTest::mousePress(button, Qt::LeftButton);
    QTest::qWait(20);
    QTest::mouseRelease(button, Qt::LeftButton);
    test::wait_until([&] { return QApplication::focusWidget() == window.image_view; }, 1000);
    EXPECT_NE(read(a, &ImageState::negative_enabled), before);
    EXPECT_EQ(QApplication::focusWidget(), window.image_view);
}

// Crop moves made with Shift and the arrows are reported when Shift is let go. A click elsewhere
// while Shift is still down (a Shift-click on another tile, a panel button) may change the image
// shown: the moves are reported first, for the image they were made on.
TEST_F(WindowKeysTest, ShiftArrowMovesOfTheCropSurviveAClickElsewhereBeforeShiftIsLetGo) {
    const auto crop_of = [&](const std::string& path) {
        const CropRect r = read(path, &ImageState::crop_rect);
        return r.is_present() ? fmt::format("{} {} {} {}", r.x, r.y, r.width, r.height) : std::string("none");
    };
    model.set_crop_rect(40, 30, 200, 150);  // A: 320 x 240, shown at its own size
    ImageViewWithCrop* view = window.image_view;
    ASSERT_TRUE(view->crop_enabled);
    view->setFocus();

    struct Case {
        const char* name;
        std::function<void()> click;
        std::string a_after;
    };
    const std::vector<Case> cases = {
        {"Shift-click on another tile",
         [&] {
             ThumbnailWidget* tile = window.thumbnail_widgets.at(c);
             QTest::mouseClick(tile, Qt::LeftButton, Qt::ShiftModifier, tile->rect().center());
         },
         "40 33 200 150"},
        {"a panel button",
         [&] { QTest::mouseClick(window.operations_panel->negative_button, Qt::LeftButton, Qt::ShiftModifier); },
         "40 36 200 150"},
    };
    // Sent as they come from the keyboard: QTest would press and let go of Shift around each key.
    const auto key = [&](QEvent::Type type, int code, Qt::KeyboardModifiers mods) {
        QKeyEvent event(type, code, mods);
        QApplication::sendEvent(view, &event);
    };
    for (const Case& cs : cases) {
        select({a});
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        for (int i = 0; i < 3; ++i) {
            key(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
            key(QEvent::KeyRelease, Qt::Key_Down, Qt::ShiftModifier);
        }
        cs.click();
        key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        EXPECT_EQ(crop_of(a), cs.a_after) << cs.name;
        EXPECT_EQ(crop_of(b), "none") << cs.name;
        EXPECT_EQ(crop_of(c), "none") << cs.name;
    }
}

// The metadata table is read only: a click on a row to read it leaves the keyboard with the image,
// so a letter typed next does its job instead of searching the table's rows.
TEST_F(WindowKeysTest, ClickingTheMetadataTableLeavesTheLettersWithTheImage) {
    window.metadata_section->set_expanded(true);
    ASSERT_TRUE(window.metadata_table->isVisible());
    window.image_view->setFocus();
    model.set_negative_enabled(false);
    QWidget* rows = window.metadata_table->viewport();
    const QPoint row = window.metadata_table->visualItemRect(window.metadata_table->item(0, 1)).center();
    QTest::mouseClick(rows, Qt::LeftButton, {}, row);
    QTest::qWait(20);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_F);
    EXPECT_TRUE(read(a, &ImageState::negative_enabled));
}

// The capture toolbar's switches and buttons, clicked as a hand clicks them, leave the keyboard
// with the image: the next S turns Smart Tone on rather than going nowhere.
TEST_F(WindowKeysTest, ClickingTheCaptureToolbarLeavesTheKeysWithTheImage) {
    HotFolderManager& bar = *window.hot_folder_manager;
    QAbstractButton* const controls[] = {bar.auto_process_checkbox, bar.follow_checkbox,
                                         bar.preset_selector->selector_button};
    for (QAbstractButton* control : controls) {
        SCOPED_TRACE(control->text().toStdString());
        window.image_view->setFocus();
        model.set_auto_levels_enabled(false);
        const bool checked = control->isChecked();
        QTest::mousePress(control, Qt::LeftButton);
        QTest::qWait(20);
        QTest::mouseRelease(control, Qt::LeftButton);
        QTest::qWait(20);
        bar.preset_selector->popup->hide();  // a preset chosen from the list
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_S);
        EXPECT_TRUE(read(a, &ImageState::auto_levels_enabled));
        EXPECT_EQ(QApplication::focusWidget(), window.image_view);
        if (control->isCheckable()) control->setChecked(checked);
    }
}

// Entering a batch name and pressing Return commits it and returns the keyboard to the image, so
// the next Right moves on; a click elsewhere also ends the edit.
TEST_F(WindowKeysTest, ReturnInTheBatchFieldCommitsAndTheNextArrowMovesOn) {
    QLineEdit* batch = window.tethering_batch_name;
    int commits = 0;
    QObject::connect(batch, &QLineEdit::editingFinished, [&] { ++commits; });
    batch->setFocus();
    QTest::keyClicks(batch, "roll7");
    QTest::keyClick(batch, Qt::Key_Return);
    EXPECT_GE(commits, 1);
    EXPECT_EQ(QApplication::focusWidget(), window.image_view);
    QTest::keyClick(window.image_view, Qt::Key_Right);
    EXPECT_EQ(model.current_image, b);

    batch->setFocus();
    QTest::keyClicks(batch, "b");
    const int before = commits;
    QTest::mouseClick(window.operations_panel->negative_button, Qt::LeftButton);
    EXPECT_FALSE(batch->hasFocus());
    EXPECT_GT(commits, before);
}

// A click on a filmstrip tile ends a batch-name edit; the keys typed next still reach the image,
// and a held key's release too, so Y shows the original only while it is held.
TEST_F(WindowKeysTest, KeysAfterABatchNameEditEndedByAClickOnTheStripReachTheImage) {
    QLineEdit* batch = window.tethering_batch_name;
    batch->setFocus();
    QTest::keyClicks(batch, "r7");
    QWidget* tile = window.thumbnail_widgets.at(b);
    QTest::mousePress(tile, Qt::LeftButton);
    QTest::qWait(20);
    QTest::mouseRelease(tile, Qt::LeftButton);
    ASSERT_FALSE(batch->hasFocus());
    ASSERT_EQ(model.current_image, b);
    model.set_auto_levels_enabled(false);

    const auto target = [&]() -> QWidget* {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus : &window;
    };
    QTest::keyClick(target(), Qt::Key_S);
    EXPECT_TRUE(read(b, &ImageState::auto_levels_enabled));
    QTest::keyPress(target(), Qt::Key_Y);
    EXPECT_EQ(window.image_view->preview_mode(), PreviewMode::BEFORE_AFTER);
    QTest::keyRelease(target(), Qt::Key_Y);
    EXPECT_NE(window.image_view->preview_mode(), PreviewMode::BEFORE_AFTER);
}

// Wheel over the filmstrip: 48 px a notch, damped to 70 % with the fraction carried, at most
// 84 px an event; a wheel turned down moves toward the end.
TEST_F(WindowKeysTest, WheelScrollsTheFilmstripSmoothly) {
    for (int i = 0; i < 12; ++i) add_framed("W" + std::to_string(i) + ".jpg", 48, 32, 10 + i);
    window.resize(500, window.height());
    window.force_thumbnail_layout_update();
    QScrollBar* bar = window.thumbnail_scroll->horizontalScrollBar();
    ASSERT_TRUE(test::wait_until([&] { return bar->maximum() > 300; }, 2000));
    bar->setValue(0);
    QWidget* viewport = window.thumbnail_scroll->viewport();
    const auto wheel = [&](QPoint pixels, QPoint angle) {
        const QPointF at(10, 10);
        QWheelEvent event(at, viewport->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        return QApplication::sendEvent(viewport, &event);
    };
    std::vector<int> steps;
    for (int i = 0; i < 3; ++i) {
        const int before = bar->value();
        EXPECT_TRUE(wheel({}, {0, -120}));
        steps.push_back(bar->value() - before);
    }
    EXPECT_EQ(steps, (std::vector<int>{33, 34, 33}));
    const int before = bar->value();
    wheel({0, -200}, {0, -240});  // a trackpad flick
    EXPECT_EQ(bar->value() - before, 84);
    wheel({0, 120}, {});
    EXPECT_EQ(bar->value() - before, 1) << "pixel deltas first, 84 px back with the fraction carried";
}

// The developer switches follow their actions; choosing an automatic white-balance method in
// Preferences unchecks the face-aware action without running its handler again.
TEST_F(WindowKeysTest, DeveloperActionsDriveTheirSwitches) {
    window.face_aware_wb_action->setChecked(true);
    EXPECT_TRUE(feature_flags::face_aware_wb());
    EXPECT_EQ(window.config->awb_method, "face_priority");
    window._on_awb_method_selected("learned");
    EXPECT_FALSE(window.face_aware_wb_action->isChecked());
    EXPECT_FALSE(feature_flags::face_aware_wb());
    EXPECT_TRUE(feature_flags::awb_learned());
    EXPECT_EQ(window.status_label->text(), "Auto WB method: Smart (learned)");

    const bool midtone = feature_flags::negative_midtone_neutralization();
    EXPECT_EQ(window.midtone_neutralization_action->isChecked(), midtone);
    window.midtone_neutralization_action->toggle();
    EXPECT_EQ(feature_flags::negative_midtone_neutralization(), !midtone);

    window.face_wb_lab_action->trigger();
    ASSERT_TRUE(window._face_wb_lab);
    EXPECT_TRUE(window._face_wb_lab->isVisible());
    window._face_wb_lab->close();

    feature_flags::set_face_aware_wb(std::nullopt);
    feature_flags::set_awb_learned(std::nullopt);
    feature_flags::set_negative_midtone_neutralization(std::nullopt);
}

}  // namespace
}  // namespace framory
