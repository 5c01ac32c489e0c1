/*
 * Drives the preferences dialog through its widgets and checks what comes out: the settings
 * document, the confirmed record, message boxes and signals. Data goes in as a shared AppConfig,
 * is shown in the controls and comes back through get_settings() or confirmed_config(), while the
 * record handed to the constructor stays as it was. Tests that lead to a message box or folder
 * chooser set up a FakePrompter through ScopedPrompter before building the dialog, queue answers
 * on it before a click and read the recorded requests afterwards. The platform is a constructor
 * argument, so macOS and Windows behaviour can be checked on one machine.
 */
#include "dialogs/preferences.h"

#include "config.h"
#include "services/cache_manager.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <opencv2/core.hpp>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

namespace framory {
namespace {

using test::FakePrompter;
using test::TempDir;

// A record with every field the dialog shows away from its default, and a few it only copies.
std::shared_ptr<AppConfig> edited_record() {
    // These values have to differ from the targets in EachControlWritesItsKey. For example,
    // preload is false here and the control sets it to true; with equal values that case would
    // pass even if the control did nothing.
    auto c = std::make_shared<AppConfig>();
    c->thumbnail_size = {110, 110};
    c->thumbnail_display_mode = "fit";
    c->working_image_max_dim = 2400;
    c->preload_enabled = false;
    c->awb_method = "standard";
    c->cache_enabled = false;
    c->cache_max_size_gb = 7;
    c->tethering_enabled = true;
    c->tethering_capture_dir = "/data/captures";
    c->tethering_backend = "vantrel";
    c->tethering_delete_after_download = false;
    c->telemetry_enabled = false;
    c->hot_folder_enabled = true;
    c->hot_folder_path = "/data/hot";
    c->whats_new_seen = "0.2";
    c->export_prepend_section = true;
    c->export_sharpen_output = false;
    c->export_preserve_metadata = true;
    c->window_size = {1000, 700};
    return c;
}

// Takes the record's own document and forces hot_folder.enabled to false, which is what the dialog
// reports even for a record that has it on. The path is left alone, so edited_record() gives
// enabled false with path /data/hot.
OrderedJson expected_document(const AppConfig& c) {
    OrderedJson data = c.to_config_data();
    data["hot_folder"]["enabled"] = false;
    return data;
}

TEST(PreferencesDialog, ShowsTheRecordAndHandsItBackWithHotFolderSwitchedOff) {
    const auto record = edited_record();
    // A copy by value, taken before the dialog exists. Comparing it with the shared record at the
    // end shows that neither building the dialog nor calling get_settings() writes to that record.
    const AppConfig before = *record;
    PreferencesDialog dialog(record, nullptr, nullptr, Platform::Other);
    EXPECT_EQ(dialog.windowTitle(), "Preferences");
    ASSERT_EQ(dialog.tabs->count(), 4);
    EXPECT_EQ(dialog.tabs->tabText(2), "Tethering (Beta)");
    EXPECT_EQ(dialog.cache_size_spin->value(), 7);
    EXPECT_EQ(dialog.capture_dir_edit->text(), "/data/captures");
    // Every key, shown or only copied, comes back as the record holds it.
    EXPECT_EQ(dialog.get_settings(), expected_document(*record));
    EXPECT_EQ(*record, before);
}

// Changes one control per case but compares the whole document, so a control that also disturbed
// another key would fail. A new record and dialog per case keep the edits from adding up.
TEST(PreferencesDialog, EachControlWritesItsKey) {
    struct Case {
        const char* name;
        std::function<void(PreferencesDialog&)> edit;
        std::vector<std::string> keys;  // group then key, or a top-level key
        OrderedJson value;
    };
    // The capture rows mark the limit of the blank rule: a path with spaces around and inside it
    // comes back character for character, while a cleared field or one holding just three spaces
    // becomes null.
    const std::vector<Case> cases = {
        {"size", [](auto& d) { d.thumbnail_size_combo->setCurrentIndex(0); }, {"thumbnail_size", "height"}, 60},
        {"display", [](auto& d) { d.thumbnail_display_mode_combo->setCurrentIndex(1); },
         {"general", "thumbnail_display_mode"}, "fill"},
        {"preview", [](auto& d) { d.working_image_combo->setCurrentIndex(0); },
         {"advanced", "working_image_max_dim"}, 1200},
        {"preload", [](auto& d) { d.preload_checkbox->setChecked(true); }, {"advanced", "preload_enabled"}, true},
        {"awb", [](auto& d) { d.awb_method_combo->setCurrentIndex(0); }, {"advanced", "awb_method"}, "learned"},
        {"cache on", [](auto& d) { d.cache_enabled_checkbox->setChecked(true); }, {"cache", "enabled"}, true},
        {"cache size", [](auto& d) { d.cache_size_spin->setValue(42); }, {"cache", "max_size_gb"}, 42},
        {"tether", [](auto& d) { d.tethering_enabled_checkbox->setChecked(false); }, {"tethering", "enabled"}, false},
        {"capture", [](auto& d) { d.capture_dir_edit->setText(" /Volumes/My Card/ "); },
         {"tethering", "capture_dir"}, " /Volumes/My Card/ "},
        {"capture empty", [](auto& d) { d.capture_dir_edit->clear(); }, {"tethering", "capture_dir"}, nullptr},
        {"capture blank", [](auto& d) { d.capture_dir_edit->setText("   "); }, {"tethering", "capture_dir"}, nullptr},
        {"delete", [](auto& d) { d.delete_after_download_checkbox->setChecked(true); },
         {"tethering", "delete_after_download"}, true},
        {"telemetry", [](auto& d) { d.telemetry_checkbox->setChecked(true); }, {"telemetry", "enabled"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = edited_record();
        PreferencesDialog dialog(record, nullptr, nullptr, Platform::Other);
        c.edit(dialog);
        OrderedJson expected = expected_document(*record);
        // Walks from the root down to the key: for {"cache", "max_size_gb"} the pointer ends at
        // expected["cache"]["max_size_gb"], which then receives 42. The non-const operator[]
        // creates a key that is absent, so a misspelt name in the table surfaces as an extra entry
        // in the comparison below.
        OrderedJson* slot = &expected;
        for (const auto& key : c.keys) slot = &(*slot)[key];
        *slot = c.value;
        // The size combo sets a square, but a row can name one key. Index 0 writes 60 to both
        // height and width, so the width has to be patched in here.
        if (c.keys[0] == "thumbnail_size") expected["thumbnail_size"]["width"] = c.value;
        EXPECT_EQ(dialog.get_settings(), expected);
    }
}

// Starts from a default record, changes at most one field to something the controls cannot show,
// and reads back what the dialog settled on without a single edit.
TEST(PreferencesDialog, ValuesTheControlsDoNotOfferFallBack) {
    struct Case {
        const char* name;
        std::function<void(AppConfig&)> set;
        Platform platform;
        std::vector<std::string> keys;
        OrderedJson stored;
    };
    // Two kinds of fallback appear here. Numbers outside the spin box range are held to its
    // nearest end, so 250 GB becomes 100 and 0 becomes 1; unknown choices go to a fixed entry, so
    // a preview size of 1000 becomes 1600 and "tile" becomes "fit". The two gphoto2 rows differ
    // only in platform: the value survives on macOS and turns into "vantrel" on Windows.
    const std::vector<Case> cases = {
        {"fresh thumbnail 80", [](AppConfig&) {}, Platform::Other, {"thumbnail_size", "width"}, 85},
        {"face priority", [](AppConfig& c) { c.awb_method = "face_priority"; }, Platform::Other,
         {"advanced", "awb_method"}, "learned"},
        {"odd preview size", [](AppConfig& c) { c.working_image_max_dim = 1000; }, Platform::Other,
         {"advanced", "working_image_max_dim"}, 1600},
        {"odd display mode", [](AppConfig& c) { c.thumbnail_display_mode = "tile"; }, Platform::Other,
         {"general", "thumbnail_display_mode"}, "fit"},
        {"cache too big", [](AppConfig& c) { c.cache_max_size_gb = 250; }, Platform::Other, {"cache", "max_size_gb"}, 100},
        {"cache zero", [](AppConfig& c) { c.cache_max_size_gb = 0; }, Platform::Other, {"cache", "max_size_gb"}, 1},
        {"gphoto2 off macOS", [](AppConfig& c) { c.tethering_backend = "gphoto2"; }, Platform::Windows,
         {"tethering", "backend"}, "vantrel"},
        {"gphoto2 on macOS", [](AppConfig& c) { c.tethering_backend = "gphoto2"; }, Platform::MacOS,
         {"tethering", "backend"}, "gphoto2"},
        {"empty capture", [](AppConfig& c) { c.tethering_capture_dir = ""; }, Platform::Other,
         {"tethering", "capture_dir"}, nullptr},
        {"empty hot folder", [](AppConfig& c) { c.hot_folder_path = ""; }, Platform::Other, {"hot_folder", "path"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<AppConfig>();
        c.set(*record);
        PreferencesDialog dialog(record, nullptr, nullptr, c.platform);
        const OrderedJson settings = dialog.get_settings();
        const OrderedJson* slot = &settings;
        // The document is const here, so at() is used: it throws on an absent key, whereas the
        // const operator[] requires the key to exist.
        for (const auto& key : c.keys) slot = &slot->at(key);
        EXPECT_EQ(*slot, c.stored);
    }
}

TEST(PreferencesDialog, UntouchedFreshRecordOnlyChangesTheThumbnailSize) {
    const auto record = std::make_shared<AppConfig>();
    PreferencesDialog dialog(record, nullptr, nullptr, Platform::Other);
    OrderedJson expected = expected_document(*record);
    // The size is the one default that the combo cannot show exactly, so opening and confirming
    // without an edit still moves both sides to 85. The rest of the document must match the
    // defaults.
    expected["thumbnail_size"] = {{"width", 85}, {"height", 85}};
    EXPECT_EQ(dialog.get_settings(), expected);
}

TEST(PreferencesDialog, ConfirmedRecordSurvivesTheFile) {
    TempDir dir;
    const std::string path = dir.file("config.json");
    const auto record = edited_record();
    // The path has to be on the record before the dialog is built, because confirmed_config() is
    // expected to carry it over and save() below is called without one.
    record->_config_filepath = path;
    PreferencesDialog dialog(record, nullptr, nullptr, Platform::Other);
    dialog.awb_method_combo->setCurrentIndex(0);
    dialog.capture_dir_edit->setText("/srv/scans");

    // The confirmed record mixes three sources: the two edited controls, fields the dialog does
    // not show and merely copies, and the hot folder switch, which comes back false although the
    // record has it true.
    const auto confirmed = dialog.confirmed_config();
    EXPECT_EQ(confirmed->_config_filepath, path);
    EXPECT_EQ(confirmed->awb_method, "learned");
    EXPECT_EQ(confirmed->tethering_capture_dir, std::optional<std::string>("/srv/scans"));
    EXPECT_FALSE(confirmed->hot_folder_enabled);
    EXPECT_EQ(confirmed->hot_folder_path, record->hot_folder_path);
    EXPECT_EQ(confirmed->whats_new_seen, "0.2");
    EXPECT_EQ(confirmed->export_preserve_metadata, true);
    EXPECT_EQ(confirmed->auto_process_presets, record->auto_process_presets);

    // An ASSERT, since loading makes no sense if nothing was written. Comparing whole records then
    // catches a field that is lost or altered on its way through the file.
    ASSERT_TRUE(confirmed->save());
    EXPECT_EQ(*AppConfig::load_from_file(path), *confirmed);
}

// Clearing the cache acts at once and is not part of what Cancel discards: the edited controls
// leave no trace in the record, yet the cached image stays gone.
TEST(PreferencesDialog, CancelLeavesTheRecordAndClearedCacheAsTheyAre) {
    FakePrompter prompter;
    ScopedPrompter scope(prompter);
    TempDir dir;
    auto cache = std::make_shared<CacheManager>(1.0, true, dir.path());
    ASSERT_TRUE(cache->set("k", cv::Mat(64, 64, CV_8UC3, cv::Scalar(1, 2, 3))));
    const auto record = edited_record();
    const AppConfig before = *record;
    PreferencesDialog dialog(record, nullptr, cache, Platform::Other);
    EXPECT_TRUE(dialog.cache_status_label->text().startsWith("Current size: "));
    EXPECT_TRUE(dialog.cache_status_label->text().endsWith(" MB"));

    // Answers the confirmation question that the next click raises. Without a queued Yes the
    // default answer, No, would apply and the entry would survive.
    prompter.box_answers = {QMessageBox::Yes};
    dialog.clear_cache_button->click();
    dialog.thumbnail_size_combo->setCurrentIndex(0);
    dialog.telemetry_checkbox->setChecked(true);
    int rejected = 0;
    QObject::connect(&dialog, &QDialog::rejected, [&] { ++rejected; });
    dialog.cancel_button->click();

    EXPECT_EQ(rejected, 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(*record, before);
    EXPECT_FALSE(cache->get("k").has_value());
}

// The recorded boxes add up over the whole test, so the indexes depend on the order of clicks. A
// refused click adds one box, the question; a confirmed click adds two, the question and the
// outcome. That gives sizes 1, 3 and 5, with the outcomes at indexes 2 and 4.
TEST(PreferencesDialog, ClearCacheAsksThenReports) {
    FakePrompter prompter;
    ScopedPrompter scope(prompter);
    TempDir dir;
    auto cache = std::make_shared<CacheManager>(1.0, true, dir.path());
    ASSERT_TRUE(cache->set("k", cv::Mat(64, 64, CV_8UC3, cv::Scalar(9))));
    PreferencesDialog dialog(std::make_shared<AppConfig>(), nullptr, cache, Platform::Other);

    dialog.clear_cache_button->click();  // the default answer is No
    ASSERT_EQ(prompter.boxes.size(), 1u);
    // This refers to an element inside prompter.boxes, so it is read only before the next click
    // adds entries, which could leave the reference dangling.
    const MessageBoxRequest& question = prompter.boxes[0];
    EXPECT_EQ(question.kind, MessageKind::QUESTION);
    EXPECT_EQ(question.title, "Clear Cache");
    EXPECT_EQ(question.text, "This will clear all cached processed images.\n\nThe cache will rebuild "
                             "automatically as you use the application.\n\nContinue?");
    EXPECT_EQ(question.default_button, QMessageBox::No);
    EXPECT_TRUE(cache->get("k").has_value());

    prompter.box_answers = {QMessageBox::Yes};
    dialog.clear_cache_button->click();
    ASSERT_EQ(prompter.boxes.size(), 3u);
    EXPECT_EQ(prompter.boxes[2].kind, MessageKind::SUCCESS);
    EXPECT_EQ(prompter.boxes[2].title, "Cache Cleared");
    EXPECT_EQ(prompter.boxes[2].text, "Cache cleared successfully.");
    EXPECT_FALSE(cache->get("k").has_value());

    cache->close();  // a store that stopped working
    // The label is refreshed explicitly, because closing the store happens behind the dialog's
    // back.
    dialog.update_cache_size_display();
    EXPECT_EQ(dialog.cache_status_label->text(), "Cache disabled or unavailable");
    prompter.box_answers = {QMessageBox::Yes};
    dialog.clear_cache_button->click();
    ASSERT_EQ(prompter.boxes.size(), 5u);
    EXPECT_EQ(prompter.boxes[4].kind, MessageKind::WARNING);
    EXPECT_EQ(prompter.boxes[4].title, "Error");
    EXPECT_EQ(prompter.boxes[4].text, "Failed to clear cache.");
}

TEST(PreferencesDialog, WorksWithoutACacheManager) {
    FakePrompter prompter;
    ScopedPrompter scope(prompter);
    PreferencesDialog dialog(std::make_shared<AppConfig>(), nullptr, nullptr, Platform::Other);
    EXPECT_EQ(dialog.cache_status_label->text(), "Cache not initialized");
    prompter.box_answers = {QMessageBox::Yes};
    dialog.clear_cache_button->click();
    // The question comes first even with no cache manager; its absence is reported only after the
    // user has said yes, which makes two boxes.
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[1].kind, MessageKind::WARNING);
    EXPECT_EQ(prompter.boxes[1].text, "Cache manager not available.");
}

// Runs the same check twice per case: directly through validation_error(), which returns text, and
// through the OK button, which must show that same text in one box and keep the dialog from being
// accepted.
TEST(PreferencesDialog, OkRefusesInvalidInputWithAMessage) {
    TempDir dir;
    const std::string file = dir.file("notes.txt");
    // The temporary stream is closed at the end of this statement, so the file is on disk before a
    // case points the capture folder at it.
    std::ofstream(file) << "x";
    struct Case {
        const char* name;
        std::function<void(PreferencesDialog&)> edit;
        QString message;  // empty: accepted
        int tab;
    };
    // A capture folder must be an absolute path and must not be an existing file, but it need not
    // exist yet, as the "new/sub" row shows. The erased cache size is written into the spin box's
    // inner line edit, since setValue() cannot produce an empty field; "template" is needed
    // because d has a dependent type in a generic lambda.
    const std::vector<Case> cases = {
        {"relative folder", [](auto& d) { d.capture_dir_edit->setText("captures"); },
         "The capture destination \"captures\" is not a full folder path. Choose a folder with Browse... or "
         "leave the field empty.", 2},
        {"a file", [&](auto& d) { d.capture_dir_edit->setText(QString::fromStdString(file)); },
         QStringLiteral("The capture destination \"%1\" is a file, not a folder.").arg(QString::fromStdString(file)), 2},
        {"cache size erased",
         [](auto& d) { d.cache_size_spin->template findChild<QLineEdit*>()->setText(""); },
         "Max Cache Size must be a whole number of GB from 1 to 100.", 1},
        {"folder still to be made",
         [&](auto& d) { d.capture_dir_edit->setText(QString::fromStdString(dir.file("new/sub"))); }, "", 0},
        {"empty folder", [](auto& d) { d.capture_dir_edit->clear(); }, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePrompter prompter;
        ScopedPrompter scope(prompter);
        PreferencesDialog dialog(edited_record(), nullptr, nullptr, Platform::Other);
        int accepted = 0;
        QObject::connect(&dialog, &QDialog::accepted, [&] { ++accepted; });
        c.edit(dialog);
        EXPECT_EQ(dialog.validation_error(), c.message);
        dialog.ok_button->click();
        if (c.message.isEmpty()) {
            EXPECT_EQ(accepted, 1);
            EXPECT_TRUE(prompter.boxes.empty());
        } else {
            EXPECT_EQ(accepted, 0);
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_EQ(prompter.boxes[0].kind, MessageKind::WARNING);
            EXPECT_EQ(prompter.boxes[0].title, "Invalid Setting");
            EXPECT_EQ(prompter.boxes[0].text, c.message);
            // A refused OK also brings forward the tab that holds the bad field: 1 for the cache
            // size, 2 for the capture folder. The tab number in the accepted rows is not checked.
            EXPECT_EQ(dialog.tabs->currentIndex(), c.tab);
        }
    }
}

// A cache size typed below the range and confirmed the way a user confirms it (Enter, or leaving
// the field for OK) becomes the smallest size, never silently the size the dialog opened with.
TEST(PreferencesDialog, CacheSizeTypedBelowTheRangeIsHeldToTheSmallest) {
    for (const bool by_enter : {true, false}) {
        SCOPED_TRACE(by_enter ? "Enter" : "focus leaves");
        PreferencesDialog dialog(edited_record(), nullptr, nullptr, Platform::Other);
        dialog.show();
        // The spin box can take keyboard focus only when its tab is the visible one and the window
        // is active, hence the order of showing, switching, activating and waiting before
        // setFocus().
        dialog.tabs->setCurrentIndex(1);
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QSpinBox* spin = dialog.cache_size_spin;
        spin->setFocus();
        // Selecting the text makes the typed 0 replace the 7 from edited_record(). Without it the
        // digit would join the existing one and could form a number within the range.
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_0);
        if (by_enter) {
            QTest::keyClick(spin, Qt::Key_Return);
        } else {
            dialog.ok_button->setFocus();
        }
        EXPECT_EQ(spin->value(), 1);
        EXPECT_EQ(dialog.get_settings()["cache"]["max_size_gb"], 1);
    }
}

// Checks where the folder chooser opens. An existing typed folder is used as the start;
// "/no/such/folder" does not exist, so the second chooser starts in the home directory, and its
// answer lands in the field.
TEST(PreferencesDialog, BrowseStartsAtTheTypedFolderAndKeepsTextOnCancel) {
    FakePrompter prompter;
    ScopedPrompter scope(prompter);
    TempDir dir;
    PreferencesDialog dialog(std::make_shared<AppConfig>(), nullptr, nullptr, Platform::Other);

    dialog.capture_dir_edit->setText(QString::fromStdString(dir.path()));
    dialog.browse_capture_button->click();  // cancelled
    dialog.capture_dir_edit->setText("/no/such/folder");
    prompter.chooser_answers = {{"/chosen"}};
    dialog.browse_capture_button->click();

    ASSERT_EQ(prompter.choosers.size(), 2u);
    EXPECT_EQ(prompter.choosers[0].caption, "Select Capture Destination");
    EXPECT_EQ(prompter.choosers[0].directory, QString::fromStdString(dir.path()));
    EXPECT_EQ(prompter.choosers[1].directory, QDir::homePath());
    EXPECT_EQ(dialog.capture_dir_edit->text(), "/chosen");
}

// The gphoto2 entry and the setup button belong together: macOS has both, while Windows offers the
// single Vantrel entry and leaves the button pointer null, so code using that button has to check
// it first.
TEST(PreferencesDialog, TetheringTabFollowsThePlatform) {
    PreferencesDialog windows(std::make_shared<AppConfig>(), nullptr, nullptr, Platform::Windows);
    EXPECT_EQ(windows.tethering_backend_combo->count(), 1);
    EXPECT_EQ(windows.tethering_backend_combo->itemText(0), "Vantrel (recommended)");
    EXPECT_EQ(windows.tethering_setup_button, nullptr);

    PreferencesDialog mac(std::make_shared<AppConfig>(), nullptr, nullptr, Platform::MacOS);
    ASSERT_EQ(mac.tethering_backend_combo->count(), 2);
    EXPECT_EQ(mac.tethering_backend_combo->itemData(1).toString(), "gphoto2");
    ASSERT_NE(mac.tethering_setup_button, nullptr);
    // The setup dialog is created without being run, so its contents can be examined without a
    // nested event loop.
    const auto setup = mac.create_tethering_setup_dialog();
    EXPECT_EQ(setup->windowTitle(), "Tethering Setup Instructions");
    EXPECT_EQ(setup->minimumSize(), QSize(560, 420));
    const auto* steps = setup->findChild<QPlainTextEdit*>();
    ASSERT_NE(steps, nullptr);
    EXPECT_TRUE(steps->isReadOnly());
    EXPECT_TRUE(steps->toPlainText().contains("Step 5 — Connect your camera via USB and confirm it is detected:\n"
                                              "gphoto2 --auto-detect\n\nIf your camera appears"));
}

TEST(PreferencesDialog, DiagnosticsButtonAsksTheOwnerAndStaysOpen) {
    PreferencesDialog dialog(std::make_shared<AppConfig>(), nullptr, nullptr, Platform::Other);
    // The dialog has to be shown first, or the visibility check at the end could not tell an open
    // dialog from one the button had closed.
    dialog.show();
    int requests = 0;
    QObject::connect(&dialog, &PreferencesDialog::tether_diagnostics_requested, [&] { ++requests; });
    dialog.tether_diagnostics_button->click();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace framory
