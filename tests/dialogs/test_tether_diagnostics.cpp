/*
 * Runs the tether diagnostics dialog from start click to saved report without a real camera, real
 * waiting or real system windows. Apart from the test of missing camera support, the dialogs get a
 * factory that makes the fake backend, and where ticks matter the test stops the timer and calls
 * on_tick itself. The fixture's fakes answer the save and message boxes and record opened URLs. An
 * answer has to be queued before the tick or click that asks for it, because the question is put
 * inside that call.
 */
#include "dialogs/tether_diagnostics.h"

#include "config.h"
#include "core/gui/desktop_opener.h"
#include "core/gui/prompter.h"
#include "core/service_endpoints.h"
#include "support/fake_desktop_opener.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"
#include "tether/backends/fake.h"
#include "tether/core/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

#include <filesystem>

namespace framory {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

struct TetherDiagnosticsDialogTest : ::testing::Test {
    // The member initializers have already run when this body starts, so both config and dir exist
    // here.
    TetherDiagnosticsDialogTest() { config->tethering_capture_dir = dir.file("captures"); }

    // The simulated camera in place of the platform's backend; remembers what it was made with.
    tether::DiagnosticsBackendFactory simulated() {
        // The lambda keeps a pointer to the fixture and overwrites settings and camera whenever a
        // dialog calls it, so both describe the latest run.
        return [this](const tether::SettingsStore& store) {
            settings = store.get();
            tether::DiagnosticsBackend made = tether::make_diagnostics_backend(store, true);
            // Gives null if the backend is of another type, which is why the full run asserts on
            // camera before using it.
            camera = dynamic_cast<tether::FakeBackend*>(made.backend.get());
            return made;
        };
    }

    // Starts a run and takes the clock over: the test ticks by hand.
    void start(TetherDiagnosticsDialog& dialog) {
        // Has to return void, since ASSERT_TRUE leaves the enclosing function with a plain return.
        dialog.start_button()->click();
        ASSERT_TRUE(dialog.is_running());
        // From here a processed event can't add a tick of its own, so the number of on_tick calls
        // is exact.
        dialog.tick_timer()->stop();
    }

    QString status(const TetherDiagnosticsDialog& dialog) const { return dialog.status_label()->text(); }

    test::TempDir dir;
    std::shared_ptr<AppConfig> config = std::make_shared<AppConfig>();
    test::FakeDesktopOpener opener;
    test::FakePrompter prompts;
    // The scopes are declared after the fakes they refer to, so they are destroyed first, while
    // those fakes still exist.
    ScopedDesktopOpener opener_scope{opener};
    ScopedPrompter prompter_scope{prompts};
    std::optional<tether::Settings> settings;
    // Borrowed pointer: the backend is handed to the dialog with the factory's result, so use this
    // only while that dialog lives.
    tether::FakeBackend* camera = nullptr;
};

TEST_F(TetherDiagnosticsDialogTest, AFullRunSavesTheReportAndOffersSupport) {
    TetherDiagnosticsDialog dialog(config, nullptr, simulated());
    EXPECT_EQ(dialog.windowTitle(), "Tethering Diagnostics");
    EXPECT_EQ(dialog.minimumWidth(), 520);
    EXPECT_EQ(status(dialog), "Ready to run a 15-second check.");
    EXPECT_TRUE(dialog.reveal_button()->isHidden());
    EXPECT_TRUE(dialog.contact_button()->isHidden());

    dialog.start_button()->click();
    EXPECT_EQ(status(dialog), "Checking for a camera… 15 seconds remaining");
    EXPECT_TRUE(dialog.tick_timer()->isActive());
    // 100 ms times 150 ticks makes the 15 seconds. The display rounds up: after one tick 14.9
    // seconds are left and shown as 15, after 149 ticks 0.1 is shown as 1.
    EXPECT_EQ(dialog.tick_timer()->interval(), 100);
    // Stopped only after the checks above have seen it active; the ticks below are counted by
    // hand.
    dialog.tick_timer()->stop();
    EXPECT_FALSE(dialog.start_button()->isEnabled());
    EXPECT_FALSE(dialog.button_box()->isEnabled());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->destination, fs::path(*config->tethering_capture_dir));
    EXPECT_EQ(settings->formats, tether::Formats::BOTH);
    EXPECT_TRUE(settings->auto_connect);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->is_running());

    // 15 at the first tick, 1 at the 149th, and the save dialog at the 150th.
    dialog.on_tick();
    EXPECT_EQ(status(dialog), "Checking camera connection… 15 seconds remaining");
    // Makes 148 calls, ticks 2 to 149, so that the single call further down is the 150th.
    for (int tick = 2; tick < 150; ++tick) dialog.on_tick();
    EXPECT_EQ(status(dialog), "Checking camera connection… 1 seconds remaining");
    EXPECT_TRUE(prompts.choosers.empty());
    // The answer has no extension, yet the status below names camera.zip: the suffix is added
    // after the user has chosen.
    prompts.chooser_answers.push_back({QString::fromStdString(dir.file("reports/camera"))});
    dialog.on_tick();

    ASSERT_EQ(prompts.choosers.size(), 1u);
    EXPECT_EQ(prompts.choosers[0].caption, "Save Tethering Diagnostic Report");
    // MatchesRegex compares the whole string, so the suggestion must be a bare file name with no
    // folder in front.
    EXPECT_THAT(prompts.choosers[0].directory.toStdString(), MatchesRegex("tether-doctor-[0-9]{8}-[0-9]{6}\\.zip"));
    EXPECT_EQ(prompts.choosers[0].filter, "ZIP archive (*.zip)");
    EXPECT_FALSE(dialog.is_running());
    EXPECT_EQ(status(dialog), "Diagnostic report saved: camera.zip");
    ASSERT_TRUE(dialog.saved_report());
    const auto members = test::read_zip_members(dialog.saved_report()->toStdString());
    ASSERT_EQ(members.size(), 3u);
    // Shows that the report describes the simulated camera and not some other backend.
    EXPECT_THAT(members[0].data, ::testing::HasSubstr("\"backend\": \"fake\""));
    EXPECT_FALSE(dialog.reveal_button()->isHidden());
    EXPECT_FALSE(dialog.contact_button()->isHidden());
    EXPECT_TRUE(dialog.button_box()->isEnabled());
    EXPECT_FALSE(dialog.start_button()->isEnabled());  // one run per dialog

    dialog.reveal_button()->click();
    dialog.contact_button()->click();
    ASSERT_EQ(opener.opened.size(), 2u);
    // Reveal opens the folder that holds the report, not the archive itself.
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.file("reports"))));
    const QUrl mail = opener.opened[1];
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path().toStdString(), SUPPORT_EMAIL);
    // Checked in encoded form because spaces must travel as %20; a plus sign would be a literal
    // plus in a mailto link.
    EXPECT_THAT(mail.toString(QUrl::FullyEncoded).toStdString(),
                ::testing::HasSubstr("subject=Tethering%20diagnostic%20report&body="));
    EXPECT_EQ(QUrlQuery(mail).queryItemValue("body", QUrl::FullyDecoded),
              "Please attach the tethering diagnostic report you just created.\n\n"
              "Briefly describe what happened and what camera you were using.");
}

TEST_F(TetherDiagnosticsDialogTest, ASaveThatIsCancelledOrFailsKeepsTheReportButtonsHidden) {
    // A path below a regular file can't be created, whatever rights the user running the test has,
    // so the second case fails reliably.
    test::write_text_file(dir.file("blocker"), "a file where a folder should be");
    // An empty answer stands for a cancelled save dialog. The failure text is only a prefix, as
    // the reason that follows it depends on the system.
    const struct {
        QStringList answer;
        QString status;
    } cases[] = {
        {{}, "Diagnostic check complete. Report was not saved."},
        {{QString::fromStdString(dir.file("blocker") + "/report.zip")}, "Could not save diagnostic report: "},
    };
    for (const auto& c : cases) {
        TetherDiagnosticsDialog dialog(config, nullptr, simulated());
        start(dialog);
        prompts.chooser_answers.push_back(c.answer);
        for (int tick = 0; tick < TetherDiagnosticsDialog::TICK_COUNT; ++tick) dialog.on_tick();
        EXPECT_THAT(status(dialog).toStdString(), StartsWith(c.status.toStdString()));
        EXPECT_FALSE(dialog.saved_report());
        EXPECT_TRUE(dialog.reveal_button()->isHidden());
        EXPECT_TRUE(dialog.contact_button()->isHidden());
        EXPECT_TRUE(dialog.button_box()->isEnabled());
    }
}

TEST_F(TetherDiagnosticsDialogTest, AFileTheChosenNameBecomesIsReplacedOnlyWhenTheUserAgrees) {
    // The save dialog asked about "backup"; the report goes to "backup.zip", which the user has.
    const std::string existing = dir.file("backup.zip");
    // The file is written afresh in both passes, so each starts from the user's content whatever
    // the pass before did.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer);
        test::write_text_file(existing, "the user's own archive");
        TetherDiagnosticsDialog dialog(config, nullptr, simulated());
        start(dialog);
        prompts.chooser_answers.push_back({QString::fromStdString(dir.file("backup"))});
        prompts.box_answers.push_back(answer);
        // The prompter belongs to the fixture and outlives one pass; without clearing, the second
        // pass would count two boxes.
        prompts.boxes.clear();
        for (int tick = 0; tick < TetherDiagnosticsDialog::TICK_COUNT; ++tick) dialog.on_tick();
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_THAT(prompts.boxes[0].text.toStdString(), ::testing::HasSubstr("backup.zip"));
        // With No as the default, a hasty Enter keeps the user's file.
        EXPECT_EQ(prompts.boxes[0].default_button, QMessageBox::No);
        if (answer == QMessageBox::No) {
            EXPECT_EQ(test::read_text_file(existing), "the user's own archive");
            EXPECT_EQ(status(dialog), "Diagnostic check complete. Report was not saved.");
            EXPECT_FALSE(dialog.saved_report());
        } else {
            EXPECT_EQ(status(dialog), "Diagnostic report saved: backup.zip");
            // Reading three zip members proves the text file was really replaced, which the status
            // alone wouldn't.
            EXPECT_EQ(test::read_zip_members(existing).size(), 3u);
        }
    }
}

TEST_F(TetherDiagnosticsDialogTest, ClosingDuringTheCountdownStopsTheCameraAndSavesNothing) {
    TetherDiagnosticsDialog dialog(config, nullptr, simulated());
    start(dialog);
    // One tick puts the dialog inside the countdown, so the close interrupts a run that has
    // already begun.
    dialog.on_tick();
    dialog.reject();  // Escape and the window's close button end here too
    EXPECT_FALSE(dialog.is_running());
    EXPECT_FALSE(dialog.tick_timer()->isActive());
    EXPECT_TRUE(prompts.choosers.empty());
    EXPECT_FALSE(dialog.saved_report());
}

TEST_F(TetherDiagnosticsDialogTest, WithoutCameraSupportTheDialogSaysSoAndStillCloses) {
    TetherDiagnosticsDialog dialog(config);  // this platform's own backend: none
    dialog.start_button()->click();
    EXPECT_EQ(status(dialog), "Could not start diagnostics: Camera diagnostics are available on macOS and Windows only");
    EXPECT_FALSE(dialog.is_running());
    EXPECT_FALSE(dialog.tick_timer()->isActive());
    // A failed start uses up the dialog's one run, just as a completed one does.
    EXPECT_FALSE(dialog.start_button()->isEnabled());
    EXPECT_TRUE(dialog.button_box()->isEnabled());
    // The dialog must be visible first, otherwise the last check would hold even if Close did
    // nothing.
    dialog.show();
    dialog.button_box()->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(TetherDiagnosticsDialogTest, TheCameraIsHandedOverForTheDialogAndGivenBack) {
    std::vector<std::string> calls;
    CameraHandover handover;
    // The true returned here is expected back as was_running, which turns the last entry into
    // "restore running".
    handover.release = [&calls] {
        calls.push_back("release");
        return true;
    };
    handover.restore = [&calls](bool was_running) { calls.push_back(was_running ? "restore running" : "restore"); };
    // The camera is released before the dialog runs, and given back after it even when the run
    // is abandoned halfway.
    prompts.dialog_answers.push_back([&calls](QDialog& shown) {
        // The cast to a reference throws if some other dialog is shown, so the test can't go on
        // with the wrong one.
        auto& dialog = dynamic_cast<TetherDiagnosticsDialog&>(shown);
        calls.push_back("dialog " + dialog.windowTitle().toStdString());
        dialog.start_button()->click();
        dialog.reject();
        calls.push_back(dialog.is_running() ? "still running" : "stopped");
        return QDialog::Rejected;
    });
    // The code returned by the queued answer has to come through unchanged as the function's own
    // result.
    EXPECT_EQ(run_tether_diagnostics_dialog(config, nullptr, handover, simulated()), QDialog::Rejected);
    EXPECT_THAT(calls, ElementsAre("release", "dialog Tethering Diagnostics", "stopped", "restore running"));
}

}  // namespace
}  // namespace framory
