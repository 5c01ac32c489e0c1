// Preferences as the window applies them (one fresh settings record for every holder, tethering
// switched on, off or to the other controller), the camera diagnostics with the camera lent to
// them, and the Help commands.
#include "app/main_window.h"
#include "config.h"
#include "core/feature_flags.h"
#include "core/logging_config.h"
#include "dialogs/preferences.h"
#include "hardware/hot_folder.h"
#include "managers/crop_manager.h"
#include "models/image_model.h"
#include "services/export_manager.h"
#include "tether/backends/fake.h"
#include "tether/compat/framory_adapter.h"
#include "tether/core/settings.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/status_message_label.h"
#include "ui_widgets/thumbnail_widget.h"
#include "version.h"

#include "app/app_test_support.h"
#include "support/fake_desktop_opener.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>

#include <filesystem>
#include <set>

namespace framory {
namespace {

namespace fs = std::filesystem;
using test::PrivateHome;
using tether::TetheringState;

using test::read_json;

// "group.key" of every value that differs between two settings documents.
std::set<std::string> changed_keys(const OrderedJson& before, const OrderedJson& after, const std::string& prefix = "") {
    // Two passes are needed: the walk over the new document finds added and altered keys, but a
    // key that is gone appears only in the old one. The recursion runs both passes at each depth,
    // so a value lost inside a group is reported too.
    std::set<std::string> changed;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const std::string key = prefix + it.key();
        // A key new to the document is reported by its own name, without going into it: a whole
        // new group "cache" yields "cache", not "cache.max_size_gb".
        if (!before.contains(it.key())) {
            changed.insert(key);
        } else if (it->is_object() && before[it.key()].is_object()) {
            // Descends only when both sides are objects, carrying the path along: a width going
            // from 85 to 110 inside thumbnail_size comes back as "thumbnail_size.width". A group
            // replaced by a plain value falls to the next branch and is reported as one key.
            changed.merge(changed_keys(before[it.key()], *it, key + "."));
        } else if (*it != before[it.key()]) {
            changed.insert(key);
        }
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key())) changed.insert(prefix + it.key());
    }
    return changed;
}

// Picks an entry by its stored value, so the order and wording of the entries do not matter.
// ASSERT_GE needs a void function and leaves only this one: findData() gives -1 for a missing
// value, which would otherwise clear the selection.
void select_data(QComboBox* combo, const QVariant& value) {
    const int index = combo->findData(value);
    ASSERT_GE(index, 0) << value.toString().toStdString();
    combo->setCurrentIndex(index);
}

// The simulated camera, shooting only on demand; counts the backends made.
TetheringBackendFactory simulated_cameras(int& made) {
    // The counter is captured by reference, so the test sees each later call. It has to stay alive
    // as long as the factory can still be called.
    return [&made](const tether::SettingsStore& store) {
        ++made;
        return std::make_unique<tether::FakeBackend>(store, std::nullopt, /*captures_per_tick=*/0);
    };
}

class MainWindowPrefsTest : public ::testing::Test {
protected:
    // Answers the next Preferences dialog: action works its controls, then OK.
    void confirm_preferences(std::function<void(PreferencesDialog&)> action) {
        // The action is moved into the stored answer because it runs later, when the window opens
        // the dialog. Queue it before calling show_preferences(). The static_cast checks nothing,
        // so the next dialog opened has to be the Preferences dialog.
        prompter.dialog_answers.push_back([action = std::move(action)](QDialog& dialog) {
            auto& preferences = static_cast<PreferencesDialog&>(dialog);
            action(preferences);
            // accept() goes through the dialog's own OK handling, and result() passes on what that
            // left behind instead of a fixed Accepted.
            preferences.accept();
            return preferences.result();
        });
    }

    // Each fake is declared before the scope object that is given it, so it is built first and
    // destroyed last. Swapping a pair would hand the scope an object that does not exist yet.
    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    test::FakeDesktopOpener opener;
    ScopedDesktopOpener opener_scope{opener};
};

// Thumbnail size, preview size, cache size and the camera backend changed: config.json changes
// in those keys only, and every holder of the settings works from the one fresh record.
TEST_F(MainWindowPrefsTest, ConfirmedPreferencesReachEveryHolderAndChangeNothingElse) {
    const std::string captures = test::TempDir().path();
    // The export groups are here as bystanders: the dialog is not asked to change them, so losing
    // or resetting them on save would show up in the key comparison below.
    PrivateHome home(OrderedJson{
        {"thumbnail_size", {{"width", 85}, {"height", 85}}},
        {"tethering", {{"enabled", true}, {"backend", "gphoto2"}, {"capture_dir", captures}}},
        {"export_stats", {{"count", 7}, {"since", "2024-05-01"}}},
        {"export_dialog", {{"jpg_quality", 88}, {"format", "TIFF"}}},
    });
    // An image has to be loaded before the preferences change, or there would be no thumbnail
    // widget whose new size could be checked.
    const std::string image = test::write_framed_jpeg(home.file("a.jpg"), 160, 120);
    MainWindow window;
    window.on_image_load_with_auto_process(QString::fromStdString(image));
    int backends = 0;
    // Set after the window is built with tethering already enabled, so the count starts at 0 and
    // covers only backends made by the preferences change.
    window.tethering_backend_factory = simulated_cameras(backends);
    // Holding the old record keeps it alive, so a new one cannot land at the same address and the
    // inequality check below means what it says.
    const std::shared_ptr<AppConfig> old_record = window.config;
    // Read after the window is built, when the file also holds the groups not listed above.
    // Against the bare starting document, a group such as "advanced" would be reported whole
    // instead of by its single changed key.
    const OrderedJson before = read_json(home.settings_file("config.json"));
    ScopedLogCapture capture;

    confirm_preferences([](PreferencesDialog& dialog) {
        select_data(dialog.thumbnail_size_combo, 110);
        select_data(dialog.working_image_combo, 2400);
        dialog.cache_size_spin->setValue(5);
        select_data(dialog.awb_method_combo, QStringLiteral("standard"));
        // Only the default camera backend is offered here: the saved "gphoto2" becomes "vantrel".
        EXPECT_EQ(dialog.tethering_backend_combo->currentData().toString(), "vantrel");
    });
    window.show_preferences();

    const OrderedJson after = read_json(home.settings_file("config.json"));
    // One choice in the thumbnail list accounts for two keys, since width and height both go from
    // 85 to 110. The capture folder and the export groups must not appear.
    EXPECT_EQ(changed_keys(before, after),
              (std::set<std::string>{"thumbnail_size.width", "thumbnail_size.height",
                                     "advanced.working_image_max_dim", "advanced.awb_method", "cache.max_size_gb",
                                     "tethering.backend"}));
    EXPECT_FALSE(feature_flags::awb_learned()) << "the changed method switches the automatic white balance";
    // The flag lives outside the window, so the override is cleared here to keep it from carrying
    // over into tests that run later in the same process.
    feature_flags::set_awb_learned(std::nullopt);

    const std::shared_ptr<AppConfig> record = window.config;
    ASSERT_NE(record, old_record);
    EXPECT_EQ(record->thumbnail_size.width, 110);
    // Comparing shared pointers compares addresses: each holder must have the very same object,
    // not an equal copy that would miss later changes.
    EXPECT_EQ(window.image_model().config(), record);
    EXPECT_EQ(window.operations_panel->config, record);
    EXPECT_EQ(window.crop_manager->config, record);
    EXPECT_EQ(window.hot_folder_manager->config, record);
    EXPECT_EQ(window.export_manager->config, record);

    // The controller kind changed: the old one is gone, the new one runs over the new record.
    EXPECT_EQ(capture.count("Switching tethering backend from gphoto2 to vantrel...", LogLevel::INFO), 1);
    EXPECT_EQ(backends, 1);
    // The window holds the controller through a more general type, while engine_settings() is
    // reached through the concrete one. The assertion stops the test before a null pointer is
    // used.
    auto* controller = dynamic_cast<tether::TetheringController*>(window.tethering_controller.get());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->engine_settings().destination, fs::path(captures));
    EXPECT_EQ(window.tethering_connect_button->text(), "Connect") << "the new controller's camera is listed";

    // What changed is applied at once (the disk cache's size waits for the next start).
    EXPECT_EQ(window.thumbnail_scroll->height(), 130);
    EXPECT_EQ(window.thumbnail_widgets.at(image)->size(), QSize(110, 110));
    EXPECT_EQ(window.image_model().max_dimension(), 2400);

    // A running controller of the same kind keeps running and reads the next record when it
    // next looks for cameras.
    const std::string elsewhere = home.file("elsewhere");
    confirm_preferences([&](PreferencesDialog& dialog) { dialog.capture_dir_edit->setText(QString::fromStdString(elsewhere)); });
    window.show_preferences();
    // The same address and an unchanged count of 1 show that the controller was kept. The raw
    // pointer used on the next lines is valid only because of that.
    EXPECT_EQ(window.tethering_controller.get(), controller);
    EXPECT_EQ(backends, 1);
    controller->start_scan();
    EXPECT_EQ(controller->engine_settings().destination, fs::path(elsewhere));
}

TEST_F(MainWindowPrefsTest, CancelledOrUnsavablePreferencesChangeNothing) {
    PrivateHome home;
    MainWindow window;
    const std::shared_ptr<AppConfig> record = window.config;
    const std::string before = test::read_text_file(home.settings_file("config.json"));

    // The control is really changed before the dialog is rejected, so there is an edit to throw
    // away. accept() is not called here.
    prompter.dialog_answers.push_back([](QDialog& dialog) {
        static_cast<PreferencesDialog&>(dialog).thumbnail_size_combo->setCurrentIndex(2);
        return int(QDialog::Rejected);
    });
    window.show_preferences();
    // Compares the whole text rather than the keys, so even rewriting the same settings in another
    // layout would count as a change.
    EXPECT_EQ(test::read_text_file(home.settings_file("config.json")), before);
    EXPECT_EQ(window.config, record);

    // A settings folder that cannot be made (a file in its place): the Save Error box, and the
    // old settings stay in force everywhere.
    test::write_text_file(home.file("blocker"), "x");
    // The parent of the new path is an ordinary file, so no folder can be made there whatever
    // rights the user has. It is set after construction, so the window has started with good
    // settings.
    window.config_file_path = home.file("blocker") + "/config.json";
    confirm_preferences([](PreferencesDialog& dialog) { select_data(dialog.thumbnail_size_combo, 110); });
    window.show_preferences();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Save Error");
    // Only the beginning is compared, because the reason after the colon is not fixed by this
    // test.
    EXPECT_TRUE(prompter.boxes[0].text.startsWith(
        QString::fromStdString("Could not save configuration to " + window.config_file_path + ": ")))
        << prompter.boxes[0].text.toStdString();
    EXPECT_EQ(window.config, record);
    EXPECT_EQ(window.image_model().config(), record);
    // The strip keeps its starting height of 100; had the refused size of 110 been applied, it
    // would be 130 as in the test above.
    EXPECT_EQ(window.thumbnail_scroll->height(), 100);
}

// Tethering switched on, then off while a camera is connected.
TEST_F(MainWindowPrefsTest, TetheringSwitchedOnAndOff) {
    PrivateHome home;
    MainWindow window;
    int backends = 0;
    window.tethering_backend_factory = simulated_cameras(backends);
    // Typed while no controller exists, so the one made later has to fetch the name from the
    // field. The space becomes an underscore: "Roll 3" turns into "Roll_3".
    window.tethering_batch_name->setText("Roll 3");

    ScopedLogCapture capture;
    confirm_preferences([](PreferencesDialog& dialog) { dialog.tethering_enabled_checkbox->setChecked(true); });
    window.show_preferences();
    EXPECT_EQ(capture.count("Enabling Tethering...", LogLevel::INFO), 1);
    ASSERT_NE(window.tethering_controller, nullptr);
    auto* controller = dynamic_cast<tether::TetheringController*>(window.tethering_controller.get());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->engine_settings().naming.batch, "Roll_3") << "the current batch name, cleaned";
    // isHidden() tells whether the group itself was hidden; isVisible() would also depend on the
    // window being on screen.
    EXPECT_FALSE(window.hot_folder_manager->tethering_group->isHidden());

    window.tethering_connect_button->click();
    ASSERT_EQ(window.tethering_controller->get_state(), TetheringState::CONNECTED);
    // A marker text: switching tethering off must leave whatever the status line says at that
    // moment.
    window.status_label->setText("Busy with something else");
    confirm_preferences([](PreferencesDialog& dialog) { dialog.tethering_enabled_checkbox->setChecked(false); });
    // This destroys the controller, so the local pointer from above must not be used after it; the
    // checks below go through the window's own members.
    window.show_preferences();
    EXPECT_EQ(capture.count("Disabling Tethering...", LogLevel::INFO), 1);
    EXPECT_EQ(window.tethering_controller, nullptr);
    EXPECT_TRUE(window.hot_folder_manager->tethering_group->isHidden());
    EXPECT_EQ(window.tethering_connect_button->toolTip(), "Tethering Status: Disabled in Preferences");
    EXPECT_FALSE(window.tethering_shutter_button->isEnabled());
    EXPECT_EQ(window.status_label->text(), "Busy with something else");
    EXPECT_TRUE(prompter.boxes.empty());
    // The single backend is the one made on switching on; switching off creates none.
    EXPECT_EQ(backends, 1);
}

// The diagnostics have the camera to themselves: the controller is shut down and dropped while
// the dialog is open and a new one looks for cameras afterwards.
TEST_F(MainWindowPrefsTest, DiagnosticsFromPreferencesBorrowTheCamera) {
    PrivateHome home;
    MainWindow window;
    int backends = 0;
    window.tethering_backend_factory = simulated_cameras(backends);
    confirm_preferences([](PreferencesDialog& dialog) { dialog.tethering_enabled_checkbox->setChecked(true); });
    window.show_preferences();
    ASSERT_NE(window.tethering_controller, nullptr);
    window.tethering_connect_button->click();
    ASSERT_EQ(window.tethering_controller->get_state(), TetheringState::CONNECTED);
    // Leaves a camera marked as being catalogued, so that the check after the dialog can show this
    // state is dropped together with the controller.
    window.on_tethering_cataloging_changed("fake-0001", true);

    // Starts at the value that fails the later check, so the test cannot pass if the diagnostics
    // dialog never opens.
    bool controller_while_open = true;
    QString button_while_open;
    // The two answers nest: the outer one runs inside show_preferences(), queues the inner one and
    // clicks the button, which opens the diagnostics while Preferences is still open. Both run
    // before show_preferences() returns, so capturing locals by reference works.
    prompter.dialog_answers.push_back([&](QDialog& dialog) {
        auto& preferences = static_cast<PreferencesDialog&>(dialog);
        prompter.dialog_answers.push_back([&](QDialog& diagnostics) {
            EXPECT_EQ(diagnostics.windowTitle(), "Tethering Diagnostics");
            controller_while_open = window.tethering_controller != nullptr;
            button_while_open = window.tethering_connect_button->text();
            EXPECT_EQ(window.tethering_status_indicator->styleSheet(), "background-color: gray; border-radius: 6px;");
            return int(QDialog::Rejected);
        });
        preferences.tether_diagnostics_button->click();
        // Preferences is cancelled, so the new controller found below comes from the end of the
        // diagnostics and not from saving settings.
        return int(QDialog::Rejected);
    });
    window.show_preferences();
    EXPECT_FALSE(controller_while_open);
    EXPECT_EQ(button_while_open, "Unavailable");
    EXPECT_EQ(window._cataloging_camera_id, std::nullopt);
    ASSERT_NE(window.tethering_controller, nullptr) << "a new controller after the dialog";
    // One backend from switching tethering on and one after the diagnostics make 2. The earlier
    // connection is not restored: the new controller lists the camera but stays disconnected until
    // Connect is pressed.
    EXPECT_EQ(backends, 2);
    EXPECT_EQ(window.tethering_controller->get_state(), TetheringState::DISCONNECTED);
    EXPECT_EQ(window.tethering_connect_button->text(), "Connect") << "discovery runs again";

    // Another camera backend in the settings: only the warning.
    window.config->tethering_backend = "gphoto2";
    window.run_tether_diagnostics();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Tethering Diagnostics");
    EXPECT_EQ(prompter.boxes[0].text, "Diagnostics are available for the Vantrel camera backend. Select Vantrel "
                                      "in Preferences, save, then try again.");
    EXPECT_EQ(backends, 2);

    // Without a controller before, none after.
    window.config->tethering_backend = "vantrel";
    window._release_tethering_controller();
    window.run_tether_diagnostics();
    EXPECT_EQ(window.tethering_controller, nullptr);
    EXPECT_EQ(prompter.dialog_titles.back(), "Tethering Diagnostics");
}

TEST_F(MainWindowPrefsTest, AboutBoxCountsExportsAndResetsTheCounter) {
    struct Case {
        int count;
        std::optional<std::string> since;
        const char* shown;
    };
    // The three cases cover the thousands separator with a date, a count without a date, and zero.
    // Each round builds its own home and window, but the prompter and opener are shared, so
    // recorded links pile up and the newest is read with back().
    for (const Case& c : {Case{1234, "2024-05-01", "1,234 images exported since 2024-05-01"},
                          Case{5, std::nullopt, "5 images exported"}, Case{0, std::nullopt, "No images exported yet"}}) {
        SCOPED_TRACE(c.shown);
        PrivateHome home;
        MainWindow window;
        // Written straight into the record before the box opens, since its text is made from these
        // values.
        window.config->export_count = c.count;
        window.config->export_count_since = c.since;
        QString shown;
        QString after_reset;
        // The texts are copied out while the box is open, because its labels may not outlive
        // show_about(). Widgets are found by object name, so renaming one in the dialog leaves a
        // null pointer here.
        prompter.dialog_answers.push_back([&](QDialog& about) {
            EXPECT_EQ(about.windowTitle(), "About Framory Studio");
            shown = about.findChild<QLabel*>("export_statistics")->text();
            auto* text = about.findChild<QLabel*>("about_text");
            EXPECT_TRUE(text->text().contains(QString::fromStdString(VERSION_DISPLAY)));
            EXPECT_TRUE(text->text().contains("Third-Party Software Attributions:"));
            // Emitting the signal stands in for a click on the link in the text.
            emit text->linkActivated("mailto:support@framorystudio.com?subject=Bug%20Report");
            auto* reset = about.findChild<QPushButton*>("reset_export_count");
            EXPECT_EQ(reset->toolTip(), "Reset export counter");
            reset->click();
            after_reset = about.findChild<QLabel*>("export_statistics")->text();
            return int(QDialog::Accepted);
        });
        window.show_about();
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(after_reset, "No images exported yet");
        const OrderedJson saved = read_json(home.settings_file("config.json"));
        // The reset is saved at once, with today as the new starting date. The label still reads
        // "No images exported yet", so a date is not shown while the count is zero.
        EXPECT_EQ(saved["export_stats"]["count"], 0);
        EXPECT_EQ(saved["export_stats"]["since"], QDate::currentDate().toString(Qt::ISODate).toStdString());
        ASSERT_FALSE(opener.opened.empty());
        EXPECT_EQ(opener.opened.back().scheme(), "mailto") << "links go to the desktop's mail program";
    }
}

TEST_F(MainWindowPrefsTest, HelpCommands) {
    PrivateHome home;
    MainWindow window;
    window.open_bug_report_email();
    ASSERT_EQ(opener.opened.size(), 1u);
    // FullyEncoded keeps the %20 in the subject; the default form of toString() may decode it to a
    // space.
    EXPECT_EQ(opener.opened[0].toString(QUrl::FullyEncoded), "mailto:support@framorystudio.com?subject=Bug%20Report");
    window.show_keyboard_shortcuts();
    window.show_whats_new();  // on demand: shown although this edition was seen
    // Comparing the whole list also checks the order, and that the mail command opened no dialog
    // of its own.
    EXPECT_EQ(prompter.dialog_titles, (std::vector<QString>{"Keyboard Shortcuts", "What’s New in Framory Studio"}));
}

}  // namespace
}  // namespace framory
