// The start-up's two questions: the processing-change notice and the agreement.
#include "app/entry_point.h"
#include "app/framory_application.h"
#include "app/main_window.h"
#include "config.h"
#include "dialogs/eula_dialog.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "services/session_manager.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>

namespace framory {
namespace {

using test::ModalAnswer;
using test::PrivateHome;

FramoryApplication& application() { return *static_cast<FramoryApplication*>(QCoreApplication::instance()); }

// Accepting the agreement saves it at once; declining ends the start-up without a window and
// without writing the settings, so the agreement comes again at the next start.
TEST(StartUp, AgreementAcceptedIsSavedAndDeclinedEndsWithoutWritingSettings) {
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "decline");
        PrivateHome home(OrderedJson{{"eula_accepted", false}});
        const std::string before = test::read_text_file(home.settings_file("config.json"));
        prompter.dialog_answers.push_back([accept](QDialog& shown) {
            auto& dialog = dynamic_cast<EULADialog&>(shown);
            if (accept) {
                dialog.agree_checkbox->setChecked(true);
                dialog.accept_button->click();
            } else {
                dialog.decline_button->click();
            }
            return dialog.result();
        });
        StartupOutcome outcome = start_main_window(application(), {QStringLiteral("framory-studio")});
        EXPECT_TRUE(prompter.dialog_answers.empty()) << "the agreement was shown";
        EXPECT_EQ(outcome.exit_code, 0);
        const OrderedJson saved = *parse_json(test::read_text_file(home.settings_file("config.json")));
        if (accept) {
            ASSERT_TRUE(outcome.window);
            EXPECT_TRUE(outcome.window->isVisible());
            EXPECT_EQ(saved["eula_accepted"], true);
            outcome.window->close();
        } else {
            EXPECT_FALSE(outcome.window);
            EXPECT_EQ(test::read_text_file(home.settings_file("config.json")), before);
        }
    }
}

// A saved workspace of an older processing revision: Quit ends the start-up before any window
// and leaves "session.json" as it was; Continue restamps it and restores the images.
TEST(StartUp, ProcessingChangeNoticeQuitLeavesTheSessionUntouched) {
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    for (const bool carry_on : {false, true}) {
        SCOPED_TRACE(carry_on ? "continue" : "quit");
        PrivateHome home;
        const std::string image = test::write_framed_jpeg(home.file("old.jpg"), 80, 60);
        {
            ImageModel model(1600, std::make_shared<AppConfig>());
            model.load_image(image);
            ASSERT_TRUE(SessionManager::save_session(home.settings_dir(), model));
        }
        OrderedJson session = *parse_json(test::read_text_file(home.settings_file("session.json")));
        session.erase("processing_revision");  // written before revisions were recorded: 0
        test::write_text_file(home.settings_file("session.json"), dump_json(session));
        const std::string before = test::read_text_file(home.settings_file("session.json"));

        ModalAnswer<QMessageBox> answer([carry_on](QMessageBox& box) {
            for (QAbstractButton* button : box.buttons()) {
                if (button->text() == (carry_on ? "Continue" : "Quit")) button->click();
            }
        });
        StartupOutcome outcome = start_main_window(application(), {QStringLiteral("framory-studio")});
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(outcome.exit_code, 0);
        if (carry_on) {
            ASSERT_TRUE(outcome.window);
            EXPECT_EQ(outcome.window->image_model().images().keys(), std::vector<std::string>{image});
            EXPECT_NE(test::read_text_file(home.settings_file("session.json")), before);
            outcome.window->close();
        } else {
            EXPECT_FALSE(outcome.window);
            EXPECT_EQ(test::read_text_file(home.settings_file("session.json")), before);
        }
    }
}

// Two programs on one settings folder would each write their own workspace and settings over the
// other's at their close: a second start is refused with a word and writes nothing, and once the
// first has ended the next start works.
TEST(StartUp, SecondProgramOnTheSameSettingsIsRefusedAndWritesNothing) {
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    PrivateHome home;
    const std::string image = test::write_framed_jpeg(home.file("first.jpg"), 80, 60, 1);
    StartupOutcome first = start_main_window(application(), {QStringLiteral("framory-studio")});
    ASSERT_TRUE(first.window);
    first.window->on_image_load_with_auto_process(QString::fromStdString(image));
    ASSERT_TRUE(first.window->save_session());
    const std::string session = test::read_text_file(home.settings_file("session.json"));
    const std::string settings = test::read_text_file(home.settings_file("config.json"));

    StartupOutcome second = start_main_window(application(), {QStringLiteral("framory-studio")});
    EXPECT_FALSE(second.window);
    EXPECT_EQ(second.exit_code, 1);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, MessageKind::WARNING);
    EXPECT_TRUE(prompter.boxes[0].text.contains("already running"));
    EXPECT_EQ(test::read_text_file(home.settings_file("session.json")), session);
    EXPECT_EQ(test::read_text_file(home.settings_file("config.json")), settings);

    first.window->close();
    first = {};
    StartupOutcome again = start_main_window(application(), {QStringLiteral("framory-studio")});
    ASSERT_TRUE(again.window);
    EXPECT_EQ(again.window->image_model().images().keys(), std::vector<std::string>{image});
    again.window->close();
}

// A lock file that names no owner is held by nobody: a machine that lost power before the file's
// text reached the disk leaves it empty, a program killed while it wrote leaves it cut short.
// Neither may keep every later start out as "already running"; a lock of a process that is gone
// is taken over as well.
TEST(StartUp, LockFileLeftWithoutALiveOwnerIsTakenOver) {
    const std::vector<std::pair<const char*, std::string>> leftovers = {
        {"empty", ""},
        {"cut short", "4"},
        {"not a lock", "\xff\xfe garbage\n"},
        {"owner gone", "999999999\nframory-studio\n" + QSysInfo::machineHostName().toStdString() + "\n"},
    };
    for (const auto& [what, text] : leftovers) {
        SCOPED_TRACE(what);
        test::FakePrompter prompter;
        ScopedPrompter scoped(prompter);
        PrivateHome home;
        test::write_text_file(home.settings_file(INSTANCE_LOCK_FILE_NAME), text);
        StartupOutcome outcome = start_main_window(application(), {QStringLiteral("framory-studio")});
        ASSERT_TRUE(outcome.window);
        EXPECT_TRUE(prompter.boxes.empty());
        ASSERT_TRUE(outcome.instance_lock);
        EXPECT_TRUE(outcome.instance_lock->isLocked());
        outcome.window->close();
    }
}

// Files named on the command line follow the restored session's images; folders, RAW files and
// missing paths are skipped without a word.
TEST(StartUp, CommandLineFilesFollowTheRestoredSession) {
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    PrivateHome home;
    const std::string restored = test::write_framed_jpeg(home.file("restored.jpg"), 80, 60, 1);
    {
        ImageModel model(1600, std::make_shared<AppConfig>());
        model.load_image(restored);
        ASSERT_TRUE(SessionManager::save_session(home.settings_dir(), model));
    }
    const std::string named = test::write_framed_jpeg(home.file("named.JPG"), 80, 60, 2);
    test::write_text_file(home.file("raw.cr2"), "raw");
    StartupOutcome outcome =
        start_main_window(application(), {QStringLiteral("framory-studio"), QString::fromStdString(named),
                                          QString::fromStdString(home.file("raw.cr2")),
                                          QString::fromStdString(home.path()), QStringLiteral("/no/such/file.jpg")});
    ASSERT_TRUE(outcome.window);
    EXPECT_EQ(outcome.window->image_model().images().keys(), (std::vector<std::string>{restored, named}));
    EXPECT_TRUE(prompter.boxes.empty());
    outcome.window->close();
}

// A file named on the command line whose name is not UTF-8 (a Latin-1 "caf\xE9.jpg") cannot be
// opened: it is refused by name, never skipped as if it were missing, in one report with the
// other files that could not be loaded; a missing one stays silent.
TEST(StartUp, CommandLineFileWithANameThatIsNotUtf8IsRefusedByName) {
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    PrivateHome home;
    const QByteArray latin1 = QFile::encodeName(QString::fromStdString(home.path())) + "/caf\xE9.jpg";
    test::write_framed_jpeg(latin1.toStdString(), 80, 60, 1);
    const QByteArray missing = QFile::encodeName(QString::fromStdString(home.path())) + "/gone\xE9.jpg";
    const QByteArray empty = QFile::encodeName(QString::fromStdString(home.path())) + "/empty.jpg";
    test::write_text_file(empty.toStdString(), "");
    const QList<QByteArray> raw{"framory-studio", latin1, missing, empty};
    QStringList arguments;
    for (const QByteArray& argument : raw) arguments << QFile::decodeName(argument);

    StartupOutcome outcome = start_main_window(application(), arguments, raw);
    ASSERT_TRUE(outcome.window);
    EXPECT_TRUE(outcome.window->image_model().images().empty());
    std::vector<std::string> reports;
    for (const ActivityEvent& event : outcome.window->activity_recorder->events()) {
        if (event.kind == "image_load_failed") reports.push_back(event.summary);
    }
    EXPECT_EQ(reports, std::vector<std::string>{"Could not load 2 files: caf\uFFFD.jpg, empty.jpg"});
    ASSERT_EQ(outcome.window->activity_recorder->events().back().fields["files"][0]["reason"],
              "the file or folder name is not valid UTF-8 text; rename it to load it");
    outcome.window->close();
}

}  // namespace
}  // namespace framory
