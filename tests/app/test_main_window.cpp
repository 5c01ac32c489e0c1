// The window's construction, layout, session restore and ordered close.
#include "app/main_window.h"
#include "config.h"
#include "core/gui/screen_fit.h"
#include "core/logging_config.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "services/session_manager.h"
#include "ui_widgets/collapsible_section.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/status_message_label.h"
#include "ui_widgets/thumbnail_widget.h"
#include "version.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QToolBar>

#include <algorithm>
#include <filesystem>

namespace framory {
namespace {

using test::PrivateHome;

using test::read_json;

class MainWindowTest : public ::testing::Test {
protected:
    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
};

TEST_F(MainWindowTest, FirstStartCopiesTheDefaultSettingsAndShowsTheEmptyWorkspace) {
    test::TempDir home_dir;
    test::ScopedEnv home("HOME", home_dir.path());
    MainWindow window;
    EXPECT_TRUE(std::filesystem::exists(window.config_file_path));
    EXPECT_EQ(window.config_file_path, get_app_config_directory() + "/config.json");
    EXPECT_EQ(window.windowTitle(), QString::fromStdString("Framory Studio " + get_version()));
    // The default 1400 x 900, as far as the (800 x 800 offscreen) screen allows.
    EXPECT_EQ(window.size(), size_within_screen(QSize(1400, 900), window.screen()->availableGeometry()));
    EXPECT_EQ(window.toolBarArea(window.toolbar), Qt::BottomToolBarArea);
    EXPECT_FALSE(window.image_view->isVisibleTo(&window));
    EXPECT_TRUE(window.quickstart_view->isVisibleTo(&window));
    EXPECT_FALSE(window.operations_panel->isEnabled());
    EXPECT_EQ(window.metadata_section->header()->title(), "No image selected");
    EXPECT_EQ(window.image_count_label->text(), "Images: 0");
    EXPECT_EQ(window.status_label->text(), "Ready");
    EXPECT_FALSE(window.status_progress->isVisibleTo(&window));
    EXPECT_EQ(window.thumbnail_scroll->height(), 100);
}

// Settings that shape the window, and what the close writes back.
TEST_F(MainWindowTest, LayoutFollowsTheSettingsAndTheCloseStoresTheWindowState) {
    struct Case {
        const char* toolbar_area;
        Qt::ToolBarArea moved_to;  // where the user drags the tool bar before closing
        const char* stored;
    };
    for (const Case& c : {Case{"top", Qt::TopToolBarArea, "top"}, Case{"left", Qt::LeftToolBarArea, "bottom"},
                          Case{"bottom", Qt::RightToolBarArea, "bottom"}, Case{"bottom", Qt::TopToolBarArea, "top"}}) {
        SCOPED_TRACE(std::string(c.toolbar_area) + " moved to " + std::to_string(c.moved_to));
        PrivateHome home({{"general", {{"toolbar_area", c.toolbar_area}, {"metadata_expanded", true}}},
                          {"thumbnail_size", {{"width", 110}, {"height", 110}}}});
        MainWindow window;
        EXPECT_EQ(window.toolBarArea(window.toolbar),
                  std::string(c.toolbar_area) == "top" ? Qt::TopToolBarArea : Qt::BottomToolBarArea);
        EXPECT_EQ(window.thumbnail_scroll->height(), 130);
        EXPECT_TRUE(window.metadata_section->is_expanded());

        window.addToolBar(c.moved_to, window.toolbar);
        window.resize(1200, 800);
        window.histogram_section->set_expanded(false);
        window.metadata_section->set_expanded(false);
        window.close();

        const OrderedJson saved = read_json(window.config_file_path);
        EXPECT_EQ(saved["general"]["toolbar_area"], c.stored);
        EXPECT_EQ(saved["window_size"], OrderedJson({{"width", 1200}, {"height", 800}}));
        EXPECT_EQ(saved["general"]["histogram_expanded"], false);
        EXPECT_EQ(saved["general"]["metadata_expanded"], false);
        EXPECT_TRUE(std::filesystem::exists(home.settings_file("session.json")));
    }
}

// A size remembered on a larger screen opens bounded by this one (the offscreen screen is 800 by
// 600), so the status bar and the tool bar are not left below the screen's edge.
TEST_F(MainWindowTest, ARememberedSizeLargerThanTheScreenIsBoundedByIt) {
    PrivateHome home(OrderedJson{{"window_size", {{"width", 1400}, {"height", 900}}}});
    MainWindow window;
    const QRect available = window.screen()->availableGeometry();
    ASSERT_LT(available.height(), 900);
    EXPECT_LE(window.width(), available.width());
    EXPECT_LE(window.height(), available.height());
}

TEST_F(MainWindowTest, StartUpLogsTheSystemAndTheRestoredImageCount) {
    PrivateHome home;
    ScopedLogCapture capture;
    MainWindow window;
    window._deferred_initialization();
    window._deferred_initialization();  // runs once
    EXPECT_EQ(capture.count("System: ", LogLevel::WARNING), 1);
    EXPECT_EQ(capture.count("Session: no images loaded", LogLevel::WARNING), 1);
    EXPECT_TRUE(prompter.boxes.empty());
}

// Images of the saved workspace whose files are gone are kept and shown as missing; the restore
// names them in one warning box and the status line says how many there are.
TEST_F(MainWindowTest, SessionWithMissingFilesKeepsThemAndShowsThemAsMissing) {
    PrivateHome home;
    const std::string present = test::write_framed_jpeg(home.file("present.jpg"), 96, 64);
    const std::string gone = home.file("gone.jpg");
    {
        ImageModel model(1600, std::make_shared<AppConfig>());
        model.load_image(present);
        model.load_image(gone);
        ASSERT_TRUE(SessionManager::save_session(home.settings_dir(), model, gone, {gone}));
    }

    ScopedLogCapture capture;
    MainWindow window;
    window._deferred_initialization();
    EXPECT_EQ(window.image_model().images().keys(), (std::vector<std::string>{present, gone}));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_TRUE(prompter.boxes[0].text.contains("gone.jpg"));
    EXPECT_FALSE(prompter.boxes[0].text.contains("present.jpg"));
    EXPECT_TRUE(window.thumbnail_widgets.at(gone)->is_missing());
    EXPECT_FALSE(window.thumbnail_widgets.at(present)->is_missing());
    // The status line has moved on to the automatic update check since; the warning stays in
    // Recent Operations.
    const std::vector<ActivityEvent> events = window.activity_recorder->events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ActivityEvent& event) {
        return event.summary == "Session loaded: 1 image file(s) missing";
    }));
    EXPECT_EQ(capture.count("Session restored: 2 image(s)", LogLevel::WARNING), 1);
    EXPECT_TRUE(window.image_view->isVisibleTo(&window)) << "the restored images are shown, not the card";
    EXPECT_FALSE(window.operations_panel->isEnabled()) << "the missing current image cannot be edited";

    window.close();
    const OrderedJson saved = read_json(home.settings_file("session.json"));
    EXPECT_EQ(saved["image_order"], OrderedJson({present, gone})) << "the missing image stays in the session";
}

// A crash or a killed process must not cost the edits made since the start: while the window is
// open, changes of the workspace reach "session.json" on their own, but never before the saved
// workspace was restored (that would replace it with an empty one).
TEST_F(MainWindowTest, WorkspaceChangesReachTheSessionFileWhileTheWindowIsOpen) {
    PrivateHome home;
    const std::string first = test::write_framed_jpeg(home.file("first.jpg"), 96, 64, 1);
    const std::string second = test::write_framed_jpeg(home.file("second.jpg"), 96, 64, 2);
    {
        ImageModel model(1600, std::make_shared<AppConfig>());
        model.load_image(first);
        ASSERT_TRUE(SessionManager::save_session(home.settings_dir(), model));
    }
    const std::string stored = test::read_text_file(home.settings_file("session.json"));

    MainWindow window;
    EXPECT_FALSE(window.autosave_session());
    EXPECT_EQ(test::read_text_file(home.settings_file("session.json")), stored) << "not restored yet";

    window._deferred_initialization();
    ASSERT_TRUE(window._session_autosave_timer);
    EXPECT_TRUE(window._session_autosave_timer->isActive());
    window.on_image_load_with_auto_process(QString::fromStdString(second));
    window.image_model().set_selection({first, second});
    window.image_model().set_exposure_adjustment(0.75);
    EXPECT_TRUE(window.autosave_session());

    const OrderedJson saved = read_json(home.settings_file("session.json"));
    EXPECT_EQ(saved["image_order"], OrderedJson({first, second}));
    EXPECT_EQ(saved["images"][first]["exposure_adjustment"], 0.75);
    EXPECT_EQ(saved["images"][second]["exposure_adjustment"], 0.75);

    // A workspace that cannot be written is said once in the status line, not only logged.
    const std::string session = home.settings_file("session.json");
    std::filesystem::remove(session);
    std::filesystem::create_directory(session);
    window.image_model().set_exposure_adjustment(0.5);
    EXPECT_FALSE(window.autosave_session());
    window.image_model().set_exposure_adjustment(0.25);
    EXPECT_FALSE(window.autosave_session());
    const std::vector<ActivityEvent> events = window.activity_recorder->events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const ActivityEvent& event) {
                                return event.summary.starts_with("The workspace could not be saved: ");
                            }),
              1);
    // Once the folder takes the file again, the edit that could not be written is, without
    // waiting for another edit (a kill before that would lose it).
    std::filesystem::remove(session);
    EXPECT_TRUE(window.autosave_session());
    EXPECT_EQ(read_json(session)["images"][first]["exposure_adjustment"], 0.25);
    window.image_model().set_exposure_adjustment(0.125);
    EXPECT_TRUE(window.autosave_session());
    EXPECT_EQ(read_json(session)["images"][first]["exposure_adjustment"], 0.125);

    window.close();
    EXPECT_FALSE(window._session_autosave_timer->isActive());
    EXPECT_FALSE(window.autosave_session()) << "nothing is written after the close";
}

// A quit that comes before the saved workspace was restored (during the start-up) must leave it
// as it is, not replace it with the empty one of the new window.
TEST_F(MainWindowTest, CloseBeforeTheRestoreKeepsTheSavedWorkspace) {
    PrivateHome home;
    const std::string image = test::write_framed_jpeg(home.file("saved.jpg"), 96, 64, 1);
    {
        ImageModel model(1600, std::make_shared<AppConfig>());
        model.load_image(image);
        ASSERT_TRUE(SessionManager::save_session(home.settings_dir(), model));
    }
    const std::string stored = test::read_text_file(home.settings_file("session.json"));
    MainWindow window;
    window.close();
    EXPECT_EQ(test::read_text_file(home.settings_file("session.json")), stored);
    window._deferred_initialization();
    EXPECT_TRUE(window.image_model().images().empty()) << "no restore into a closed window";
}

TEST_F(MainWindowTest, ClearingTheWorkspaceAsksFirstAndEmptiesEverything) {
    PrivateHome home;
    MainWindow window;
    window.clear_workspace();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Workspace is already empty.");

    for (int i = 0; i < 2; ++i) {
        const std::string path = test::write_framed_jpeg(home.file("img" + std::to_string(i) + ".jpg"), 64, 48, i);
        window.on_image_load_with_auto_process(QString::fromStdString(path));
    }
    ASSERT_TRUE(window.save_session());
    prompter.box_answers = {QMessageBox::No, QMessageBox::Yes};
    window.clear_workspace();  // No: nothing changes
    EXPECT_EQ(window.image_model().images().size(), 2u);
    EXPECT_EQ(prompter.boxes.back().kind, MessageKind::QUESTION);
    EXPECT_EQ(prompter.boxes.back().default_button, QMessageBox::No);

    window.clear_workspace();
    EXPECT_TRUE(window.image_model().images().empty());
    EXPECT_TRUE(window.thumbnail_widgets.empty());
    EXPECT_EQ(window._get_ordered_thumbnail_filepaths(), std::vector<std::string>{});
    EXPECT_EQ(window.image_count_label->text(), "Images: 0");
    EXPECT_EQ(window.status_label->text(), "Workspace cleared");
    EXPECT_TRUE(window.quickstart_view->isVisibleTo(&window));
    EXPECT_FALSE(std::filesystem::exists(home.settings_file("session.json")));
}

}  // namespace
}  // namespace framory
