// The update check as the window runs it: automatic and manual checks against a local release
// server, one check at a time, and the close while a check waits for a slow server.
#include "app/main_window.h"
#include "config.h"
#include "dialogs/update_dialog.h"
#include "services/activity_recorder.h"
#include "services/update_checker.h"
#include "ui_widgets/status_message_label.h"
#include "version.h"

#include "app/app_test_support.h"
#include "services/local_http_server.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QCheckBox>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace framory {
namespace {

using test::CannedResponse;
using test::LocalHttpServer;
using test::PrivateHome;
using test::RecordedRequest;

using test::read_json;

// The release list with one release of that version.
CannedResponse release_list(const std::string& version) {
    return {200, dump_json(OrderedJson::array(
                     {{{"version", version}, {"release_date", "2030-01-01"}, {"changelog", "* Better scans"}}}))};
}

bool recorded(const MainWindow& window, const std::string& summary) {
    const std::vector<ActivityEvent> events = window.activity_recorder->events();
    return std::any_of(events.begin(), events.end(), [&](const ActivityEvent& e) { return e.summary == summary; });
}

class MainWindowUpdateTest : public ::testing::Test {
protected:
    // Runs the event loop until the window's check has ended and its results are in.
    static bool wait_for_check(MainWindow& window) {
        return test::wait_until([&] { return window.update_checker_thread.isNull(); }, 20000);
    }

    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    PrivateHome home;
};

TEST_F(MainWindowUpdateTest, OfflineAutomaticCheckOnlyMentionsItQuietly) {
    MainWindow window;
    window.trigger_automatic_update_check();
    EXPECT_EQ(window.status_label->text(), "Checking for updates...");
    ASSERT_TRUE(wait_for_check(window));
    EXPECT_EQ(window.status_label->text(), "Error checking for updates.");
    EXPECT_TRUE(window.status_label->styleSheet().isEmpty()) << "no highlight";
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_FALSE(recorded(window, "Error checking for updates."));

    // Asked for by the user: a recorded warning and the error box.
    window.trigger_manual_update_check();
    ASSERT_TRUE(wait_for_check(window));
    EXPECT_TRUE(recorded(window, "Error checking for updates."));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, MessageKind::NETWORK_ERROR);
    EXPECT_EQ(prompter.boxes[0].title, "Update Check Error");
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Could not check for updates:\nFailed to check for updates: "))
        << prompter.boxes[0].text.toStdString();
}

// A newer release: the dialog for a release not acknowledged yet (skipping it is saved at once),
// no dialog on the next automatic check, but the status line says it either way.
TEST_F(MainWindowUpdateTest, NewReleaseShowsTheDialogUntilSkipped) {
    LocalHttpServer server([](const RecordedRequest&) { return release_list("99.0.0"); });
    test::ScopedEnv update_server("FRAMORY_UPDATE_SERVER", server.url());
    MainWindow window;
    prompter.dialog_answers.push_back([](QDialog& dialog) {
        auto& update = static_cast<UpdateDialog&>(dialog);
        update.skip_checkbox()->setChecked(true);
        update.handle_remind_later();
        return update.result();
    });
    window.trigger_automatic_update_check();
    ASSERT_TRUE(wait_for_check(window));
    EXPECT_EQ(prompter.dialog_titles, std::vector<QString>{"Software Update"});
    EXPECT_EQ(read_json(home.settings_file("config.json"))["acknowledged_update_version"], "99.0.0");
    EXPECT_EQ(window.status_label->text(), "Update to v99.0.0 available.");

    window.status_label->setText("Ready");
    window.trigger_automatic_update_check();
    ASSERT_TRUE(wait_for_check(window));
    EXPECT_EQ(prompter.dialog_titles.size(), 1u) << "a skipped release stays quiet";
    EXPECT_EQ(window.status_label->text(), "Update to v99.0.0 available.");

    // Asked for by the user, the dialog comes all the same; dismissed, nothing is saved.
    window.trigger_manual_update_check();
    ASSERT_TRUE(wait_for_check(window));
    EXPECT_EQ(prompter.dialog_titles.size(), 2u);
    EXPECT_TRUE(prompter.boxes.empty());
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_NE(server.requests()[0].target.find("version=" + get_version()), std::string::npos);
}

TEST_F(MainWindowUpdateTest, ManualCheckAnswersEvenWhenUpToDate) {
    LocalHttpServer server([](const RecordedRequest&) { return release_list(get_version()); });
    test::ScopedEnv update_server("FRAMORY_UPDATE_SERVER", server.url());
    MainWindow window;
    window.trigger_automatic_update_check();
    ASSERT_TRUE(wait_for_check(window));
    EXPECT_EQ(window.status_label->text(), "Application is up to date.");
    EXPECT_TRUE(prompter.boxes.empty());

    window.trigger_manual_update_check();
    ASSERT_TRUE(wait_for_check(window));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, MessageKind::SUCCESS);
    EXPECT_EQ(prompter.boxes[0].title, "Update Check");
    EXPECT_EQ(prompter.boxes[0].text, "You are running the latest version.");
}

// One check at a time: a second request while one runs gets only the information box, and the
// running check's result is handled as it was asked for (here: automatic, so quietly).
TEST_F(MainWindowUpdateTest, ASecondRequestWhileACheckRunsIsRefused) {
    LocalHttpServer server([](const RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return CannedResponse{500, "busy"};
    });
    test::ScopedEnv update_server("FRAMORY_UPDATE_SERVER", server.url());
    MainWindow window;
    window.trigger_automatic_update_check();
    window.trigger_manual_update_check();
    window.trigger_manual_update_check();
    ASSERT_EQ(prompter.boxes.size(), 2u);
    for (const MessageBoxRequest& box : prompter.boxes) {
        EXPECT_EQ(box.title, "Update Check");
        EXPECT_EQ(box.text, "Update check is already in progress.");
    }
    ASSERT_TRUE(wait_for_check(window));
    EXPECT_EQ(prompter.boxes.size(), 2u) << "the automatic check's failure shows no box";
    EXPECT_EQ(window.status_label->text(), "Error checking for updates.");
    EXPECT_EQ(server.requests().size(), 1u);
}

// Closing while the check waits for a slow server: the check is asked to stop, the thread is
// never destroyed while it runs, and its late result shows nothing.
TEST_F(MainWindowUpdateTest, ClosingDuringACheckNeverDestroysTheRunningThread) {
    std::atomic<bool> asked{false};
    LocalHttpServer server([&asked](const RecordedRequest&) {
        asked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return release_list("99.0.0");
    });
    test::ScopedEnv update_server("FRAMORY_UPDATE_SERVER", server.url());
    auto window = std::make_unique<MainWindow>();
    window->trigger_manual_update_check();
    const QPointer<UpdateWorker> worker = window->update_checker_thread;
    ASSERT_FALSE(worker.isNull());
    ASSERT_TRUE(test::wait_until([&] { return asked.load(); }));

    window->close();
    EXPECT_FALSE(window->workers_left_running()) << "the interrupted check ends within the close's waits";
    // The thread object deletes itself once it has finished, on this thread; the failure it
    // reported reaches the closed window and is dropped there.
    EXPECT_TRUE(test::wait_until([&] { return worker.isNull(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(prompter.dialog_titles.empty());
    window.reset();
}

}  // namespace
}  // namespace framory
