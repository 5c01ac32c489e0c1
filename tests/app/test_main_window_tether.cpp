// The window's side of tethering: the controller it makes, the camera group of the capture tool
// bar in every state, the camera chooser, the batch name, and a whole session with the simulated
// camera from Preferences to an unplugged camera.
#include "app/main_window.h"
#include "config.h"
#include "core/logging_config.h"
#include "dialogs/preferences.h"
#include "hardware/hot_folder.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "tether/backends/fake.h"
#include "tether/compat/framory_adapter.h"
#include "tether/core/backend.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/status_message_label.h"
#include "ui_widgets/thumbnail_widget.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDate>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

namespace framory {
namespace {

namespace fs = std::filesystem;
using test::PrivateHome;
using tether::CameraEntry;
using tether::TetheringState;

// A controller the test sets up by hand: cameras, connected camera and state.
class StubController : public tether::TetheringControllerBase {
public:
    // Plain values that the getters hand back unchanged. Setting them notifies nobody: the test
    // must then call the window's handler or set_state to make the window read them.
    std::vector<CameraEntry> cameras;
    std::optional<CameraEntry> connected;
    bool can_capture = true;
    // Ports in the order they were asked for. A connect request is only noted down and leaves the
    // state alone, so a test that wants a connection sets the camera and the state itself.
    std::vector<QString> connects;
    int disconnects = 0;
    int scans = 0;
    int shutdowns = 0;
    QString batch;

    // Ignored, so a change of settings cannot disturb what the test has set up.
    void set_config(std::shared_ptr<const AppConfig>) override {}
    void start_scan() override { ++scans; }
    void connect_camera(const QString& port) override { connects.push_back(port); }
    // Moves to DISCONNECTED within the call, so the window has reacted by the time the button
    // handler returns. The connected field keeps its value; a test that needs it empty clears it.
    void disconnect_camera() override {
        ++disconnects;
        set_state(TetheringState::DISCONNECTED);
    }
    std::optional<CameraEntry> get_connected_camera_info() const override { return connected; }
    std::vector<CameraEntry> get_detected_cameras() const override { return cameras; }
    void set_batch_name(const QString& name) override { batch = name; }
    // Counted apart from disconnects, so a test can tell a shutdown from a press of the Disconnect
    // button, although both end in DISCONNECTED.
    void shutdown_helper() override {
        ++shutdowns;
        set_state(TetheringState::DISCONNECTED);
    }
    bool has_optional_members() const override { return true; }
    bool can_capture_image() const override { return can_capture; }
};

// The simulated camera, shooting only when its shutter is released, whose JPEG captures are real
// pictures (the simulator writes placeholder bytes) and which can be unplugged.
class PictureCamera : public tether::TetherBackend {
public:
    // With no captures per tick, ticking alone never produces a picture. The number of captures
    // then depends on the trigger calls, which lets a test expect exact file names.
    explicit PictureCamera(const tether::SettingsStore& store) : inner_(store, std::nullopt, /*captures_per_tick=*/0) {}

    // Puts a step of its own between the simulator and the receiver. The inner sink holds this
    // object's address, so the object has to stay where it is, which the unique_ptr returned by
    // the factory ensures.
    void set_sink(tether::EventSink sink) override {
        sink_ = std::move(sink);
        inner_.set_sink([this](const tether::Event& event) {
            if (const auto* done = std::get_if<tether::DownloadFinished>(&event)) {
                // Must happen before the event is passed on: the receiver may open the file as
                // soon as it hears of the download. Files with another extension, such as the RAW
                // half of a pair, keep the simulator's bytes.
                if (done->saved_path.extension() == ".jpg") test::write_framed_jpeg(done->saved_path.string(), 120, 90);
            }
            if (sink_) sink_(event);
        });
    }
    void set_resolver(tether::FilenameResolver resolver) override { inner_.set_resolver(std::move(resolver)); }
    void start() override { inner_.start(); }
    void stop() override { inner_.stop(); }
    std::vector<tether::CameraInfo> cameras() const override { return inner_.cameras(); }
    void connect(const std::string& id) override { inner_.connect(id); }
    void disconnect(const std::string& id) override { inner_.disconnect(id); }
    bool can_trigger(const std::string& id) const override { return inner_.can_trigger(id); }
    void trigger(const std::string& id) override { inner_.trigger(id); }
    bool has_tick() const override { return true; }
    void tick() override { inner_.tick(); }

    // The USB cable pulled: the camera goes away without a word of its own.
    void unplug() { sink_(tether::CameraDetached{tether::FakeBackend::default_camera().camera_id}); }

private:
    tether::FakeBackend inner_;
    tether::EventSink sink_;
};

// Holds the prompter but no home or window: the tests start from different settings, so each
// builds its home and then its window. The prompter is a member and therefore outlives both.
class MainWindowTetherTest : public ::testing::Test {
protected:
    // The window with a stub controller in place of whatever it made.
    StubController& install_stub(MainWindow& window) {
        auto stub = std::make_unique<StubController>();
        // Taken before the move and still valid after it, since moving a unique_ptr leaves the
        // object in place. It lasts as long as the window keeps this controller.
        StubController& ref = *stub;
        window.tethering_controller = std::move(stub);
        // The signal connections belonged to the controller just replaced, so without this call
        // the stub's set_state and emitted signals would never reach the window.
        window._connect_tethering_signals();
        prompter.boxes.clear();  // what the controller made at start said about this platform
        return ref;
    }

    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
};

// The dot shows the state only by its background colour, so its style sheet is the one thing to
// compare.
QString dot_style(const MainWindow& window) { return window.tethering_status_indicator->styleSheet(); }

TEST(TetheringNames, StateLabelsAndBatchNames) {
    EXPECT_EQ(tethering_state_label(TetheringState::DISCONNECTED), "Disconnected");
    EXPECT_EQ(tethering_state_label(TetheringState::CAPTURING), "Capturing");

    // Typed text and expected result. A tab is dropped rather than turned into "_", unlike a
    // blank, and a name made only of blanks, dots and hyphens ends up empty.
    const std::vector<std::pair<QString, QString>> batches = {
        {"  Roll 12  ", "Roll_12"},
        {"Roll / Kodak", "Roll__Kodak"},        // each blank one "_", the slash removed
        {"..-Roll.1-2-..", "Roll.1-2"},          // dots and hyphens only trimmed at the ends
        {"Été Дача 東京", "Été_Дача_東京"},     // letters of any script stay
        {"a\tb:c*?", "abc"},
        {" -. ", ""},
    };
    for (const auto& [typed, cleaned] : batches) EXPECT_EQ(clean_tethering_batch_name(typed), cleaned) << typed.toStdString();
}

TEST_F(MainWindowTetherTest, TheSettingsChooseTheController) {
    // The legacy controller exists on macOS only: elsewhere the default one stands in for it.
    PrivateHome home(OrderedJson{{"tethering", {{"enabled", true}, {"backend", "gphoto2"}}}});
    // Has to exist before the window, because the controller is chosen, and the warning logged,
    // while the window is being built.
    ScopedLogCapture capture;
    MainWindow window;
    ASSERT_NE(window.tethering_controller, nullptr);
    // The pointer cast gives null for any other controller type, so this proves that the default
    // controller was made and not merely that some controller exists.
    EXPECT_NE(dynamic_cast<tether::TetheringController*>(window.tethering_controller.get()), nullptr);
    EXPECT_EQ(capture.count("gphoto2 is macOS-only; using Vantrel instead", LogLevel::WARNING), 1);

    // Without camera support here, discovery reports it once, as a tethering error.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Tethering Error");
    EXPECT_EQ(prompter.boxes[0].text, "Real-camera tethering is available on macOS and Windows only.");
    EXPECT_EQ(window.tethering_connect_button->text(), "No camera");
    EXPECT_FALSE(window.tethering_connect_button->isEnabled());
    // The group depends on the setting, not on finding a camera: tethering is on, so it is shown
    // even though its button is disabled.
    EXPECT_TRUE(!window.hot_folder_manager->tethering_group->isHidden());
}

TEST_F(MainWindowTetherTest, WithTetheringOffTheGroupIsHiddenAndTheStatusLineUntouched) {
    // No settings are given, so the window starts from the defaults, in which tethering is off and
    // no controller is made.
    PrivateHome home;
    MainWindow window;
    EXPECT_EQ(window.tethering_controller, nullptr);
    EXPECT_TRUE(window.hot_folder_manager->tethering_group->isHidden());
    EXPECT_EQ(window.tethering_connect_button->toolTip(), "Tethering Status: Disabled in Preferences");
    EXPECT_FALSE(window.tethering_connect_button->isEnabled());
    // A known text to start from. With tethering switched off a state change must not write to the
    // status line, whereas tethering switched on without a controller does, as the end of the next
    // test shows.
    window.status_label->setText("Ready");
    window.on_tethering_state_changed(TetheringState::CONNECTED);
    EXPECT_EQ(window.status_label->text(), "Ready");
    EXPECT_TRUE(prompter.boxes.empty());
}

// Every state on the dot, the Connect button, the shutter and the status line.
TEST_F(MainWindowTetherTest, EveryStateOnTheWidgetsAndTheStatusLine) {
    PrivateHome home(OrderedJson{{"tethering", {{"enabled", true}}}});
    MainWindow window;
    StubController& stub = install_stub(window);
    const CameraEntry r6{"EOS R6", "usb:001"};
    const CameraEntry z6{"Z 6", "usb:002"};

    // One row: what the stub reports, then what the window must show. Connect and shutter have
    // separate flags because they differ: with one idle camera or after an error the user can
    // connect but not shoot.
    struct Case {
        const char* name;
        TetheringState state;
        std::vector<CameraEntry> cameras;
        std::optional<CameraEntry> connected;
        const char* dot;
        const char* button;
        bool connect_enabled;
        bool shutter_enabled;
        const char* tooltip;
        const char* status;
    };
    // While disconnected the number of cameras decides: none disables the button, one offers
    // Connect, two offer the chooser. Scanning, connecting and capturing disable both buttons
    // whatever the cameras are. A connected state without a camera entry still works and merely
    // loses the camera and port lines.
    const std::vector<Case> cases = {
        {"no camera", TetheringState::DISCONNECTED, {}, {}, "gray", "No camera", false, false,
         "Tethering: Waiting for a USB camera", "Tethering: Disconnected"},
        {"one camera", TetheringState::DISCONNECTED, {r6}, {}, "gray", "Connect", true, false,
         "Tethering Status: Disconnected\nCamera: EOS R6", "Tethering: Disconnected"},
        {"nameless camera", TetheringState::DISCONNECTED, {{"", "usb:009"}}, {}, "gray", "Connect", true, false,
         "Tethering Status: Disconnected\nCamera: Camera", "Tethering: Disconnected"},
        {"two cameras", TetheringState::DISCONNECTED, {r6, z6}, {}, "gray", "Choose camera…", true, false,
         "Tethering Status: Disconnected\n2 cameras are available", "Tethering: Disconnected"},
        {"scanning", TetheringState::SCANNING, {}, {}, "yellow", "Scanning...", false, false,
         "Tethering Status: Scanning", "Tethering: Scanning"},
        {"connecting", TetheringState::CONNECTING, {r6}, {}, "yellow", "Connecting...", false, false,
         "Tethering Status: Connecting", "Tethering: Connecting"},
        {"connected", TetheringState::CONNECTED, {r6}, r6, "lightgreen", "Disconnect", true, true,
         "Tethering Status: Connected\nCamera: EOS R6\nPort: usb:001", "Tethering: Connected — EOS R6"},
        {"connected, entry gone", TetheringState::CONNECTED, {}, {}, "lightgreen", "Disconnect", true, true,
         "Tethering Status: Connected", "Tethering: Connected"},
        {"capturing", TetheringState::CAPTURING, {r6}, r6, "orange", "Capturing...", false, false,
         "Tethering Status: Capturing", "Tethering: Capturing"},
        {"error", TetheringState::ERROR, {r6}, {}, "red", "Connect", true, false,
         "Tethering Status: Error\nCheck console for errors.", "Tethering: Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cameras and connection are set before the handler runs, because it reads them from the
        // controller while it updates the widgets.
        stub.cameras = c.cameras;
        stub.connected = c.connected;
        // The handler is called directly rather than through set_state, so each row runs it, even
        // the first four, which share the DISCONNECTED state.
        window.on_tethering_state_changed(c.state);
        EXPECT_EQ(dot_style(window), QStringLiteral("background-color: %1; border-radius: 6px;").arg(c.dot));
        EXPECT_EQ(window.tethering_connect_button->text(), c.button);
        EXPECT_EQ(window.tethering_connect_button->isEnabled(), c.connect_enabled);
        EXPECT_EQ(window.tethering_shutter_button->isEnabled(), c.shutter_enabled);
        EXPECT_EQ(window.tethering_connect_button->toolTip(), c.tooltip);
        EXPECT_EQ(window.tethering_status_indicator->toolTip(), c.tooltip);
        EXPECT_EQ(window.status_label->text(), c.status);
    }

    // A camera that cannot be released remotely keeps the shutter off.
    stub.cameras = {r6};
    stub.connected = r6;
    stub.can_capture = false;
    // Goes through the stub's signal this time, which also covers the connection made in
    // install_stub. The camera is connected as in the "connected" row, so can_capture alone
    // explains the disabled shutter.
    stub.set_state(TetheringState::CONNECTED);
    EXPECT_FALSE(window.tethering_shutter_button->isEnabled());

    // Indexing the connected camera's card: said in the tooltip and the status line; the end of
    // another camera's indexing changes nothing.
    window.on_tethering_cataloging_changed("usb:001", true);
    // Only the ending is compared, since the sentence is added to the usual tooltip for a
    // connected camera.
    EXPECT_TRUE(window.tethering_connect_button->toolTip().endsWith(
        "\nIndexing existing files on the camera card. New captures can still be taken."));
    EXPECT_EQ(window.status_label->text(), "Tethering: EOS R6 — indexing camera card; capture is ready");
    window.on_tethering_cataloging_changed("usb:002", false);
    // The end reported for usb:002 does not match the camera being indexed, so the stored id must
    // survive. Clearing it would drop the notice while usb:001 is still busy.
    EXPECT_EQ(window._cataloging_camera_id, "usb:001");
    window.on_tethering_cataloging_changed("usb:001", false);
    // The matching id ends the notice, and the line falls back to the ordinary text for the
    // connected state.
    EXPECT_EQ(window.status_label->text(), "Tethering: Connected — EOS R6");

    // Without a controller the group says the service is unavailable.
    window.tethering_controller.reset();
    // The stub reference is dead from here on, as the reset destroyed it. CONNECTED is passed on
    // purpose: without a controller the window must not believe the state it is given.
    window.on_tethering_state_changed(TetheringState::CONNECTED);
    EXPECT_EQ(window.tethering_connect_button->text(), "Unavailable");
    EXPECT_FALSE(window.tethering_connect_button->isEnabled());
    EXPECT_EQ(window.tethering_connect_button->toolTip(), "Tethering Status: Service unavailable");
    EXPECT_EQ(window.status_label->text(), "Tethering: Service unavailable");
}

// Connecting, the camera chooser, the shutter and the analytics report of each connection.
TEST_F(MainWindowTetherTest, ConnectButtonChooserAndConnectionReports) {
    PrivateHome home(OrderedJson{{"tethering", {{"enabled", true}}}});
    MainWindow window;
    StubController& stub = install_stub(window);
    const CameraEntry r6{"EOS R6", "usb:001"};
    const CameraEntry z6{"Z 6", "usb:002"};

    window.on_tethering_connect_clicked();  // no camera: nothing
    EXPECT_TRUE(stub.connects.empty());

    stub.cameras = {r6};
    window.on_tethering_connect_clicked();
    // The list holds the one port and no dialog title was recorded, so the single camera was taken
    // directly.
    EXPECT_EQ(stub.connects, std::vector<QString>{"usb:001"}) << "one camera connects without asking";
    EXPECT_TRUE(prompter.dialog_titles.empty());

    // Two cameras: the chooser lists them in order, the first preselected.
    stub.cameras = {r6, z6};
    QStringList rows;
    QString preselected;
    // Stands in for the user in the first chooser. It runs inside the connect handler, so the
    // locals it captures by reference are still alive, and the values it copies out can be checked
    // once the dialog is gone.
    prompter.dialog_answers.push_back([&](QDialog& dialog) {
        auto& chooser = static_cast<QInputDialog&>(dialog);
        rows = chooser.comboBoxItems();
        preselected = chooser.textValue();
        EXPECT_FALSE(chooser.isComboBoxEditable());
        EXPECT_EQ(chooser.labelText(), "Choose a camera to connect:");
        // Picks the second row, not the preselected one, so that the port "usb:002" checked below
        // can come only from this choice.
        chooser.setTextValue(rows.value(1));
        return int(QDialog::Accepted);
    });
    // Queued for the second click: answers are used in order, so the first click gets the callback
    // above and the next one a cancel.
    prompter.dialog_answers.push_back([](QDialog&) { return int(QDialog::Rejected); });
    window.on_tethering_connect_clicked();
    EXPECT_EQ(prompter.dialog_titles, std::vector<QString>{"Select Camera"});
    EXPECT_EQ(rows, (QStringList{"EOS R6 (usb:001)", "Z 6 (usb:002)"}));
    EXPECT_EQ(preselected, "EOS R6 (usb:001)");
    EXPECT_EQ(stub.connects.back(), "usb:002");
    window.on_tethering_connect_clicked();  // cancelled: nothing
    // Still two: one from the single camera and one from the accepted chooser.
    EXPECT_EQ(stub.connects.size(), 2u);

    // Connected: the button disconnects; each new connection is reported once.
    stub.connected = r6;
    // The signal brings the window to its handler, which remembers the id of the camera it has
    // reported. The same state sent again below finds that id unchanged and has nothing new to
    // report.
    stub.set_state(TetheringState::CONNECTED);
    EXPECT_EQ(window._telemetry_connected_camera_id, "usb:001");
    window.on_tethering_state_changed(TetheringState::CONNECTED);
    EXPECT_EQ(window._telemetry_connected_camera_id, "usb:001");
    window.on_tethering_connect_clicked();
    // The stub goes to DISCONNECTED inside the click, and that state change clears the remembered
    // id. Without the clearing, the same camera connected again would look already reported.
    EXPECT_EQ(stub.disconnects, 1);
    EXPECT_EQ(window._telemetry_connected_camera_id, std::nullopt) << "reconnecting reports again";

    stub.set_state(TetheringState::CONNECTING);
    // Calling the handler skips the disabled button, so this shows that the handler itself refuses
    // while a connection is being made.
    window.on_tethering_connect_clicked();  // the button is disabled then: nothing
    EXPECT_EQ(stub.connects.size(), 2u);
    EXPECT_EQ(stub.disconnects, 1);
}

TEST_F(MainWindowTetherTest, ErrorsWarningsAndSignalsAfterTheControllerWasDropped) {
    PrivateHome home(OrderedJson{{"tethering", {{"enabled", true}}}});
    MainWindow window;
    StubController& stub = install_stub(window);

    // An error appears in three places: a box, the status line and the recorded events. The
    // warning below goes to the last two and opens no box.
    emit stub.error_occurred("Bridge missing");
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Tethering Error");
    EXPECT_EQ(prompter.boxes[0].text, "Bridge missing");
    EXPECT_EQ(window.status_label->text(), "Tethering: Error - Bridge missing");
    emit stub.warning_occurred("Card nearly full");
    EXPECT_EQ(window.status_label->text(), "Tethering: Card nearly full");
    const std::vector<ActivityEvent> events = window.activity_recorder->events();
    // Other events may have been recorded while the window started, so the two of interest are
    // found by counting back from the end.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].summary, "Tethering: Error - Bridge missing");
    EXPECT_EQ(events.back().summary, "Tethering: Card nearly full");

    // Late signals of a dropped controller: errors and disconnections are ignored, warnings and
    // RAW notices still shown.
    auto dropped = std::move(window.tethering_controller);
    // The object is alive and still connected to the window, but the window's own pointer was
    // emptied by the move. That is the situation of a signal arriving after the controller was let
    // go.
    emit dropped->error_occurred("late");
    emit dropped->disconnected("late");
    // The one box is from "Bridge missing" above, and the status line still shows the warning, so
    // neither late signal got through.
    EXPECT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(window.status_label->text(), "Tethering: Card nearly full");
    emit dropped->raw_file_downloaded("/captures/IMG_0001.CR3");
    EXPECT_TRUE(window.status_label->text().startsWith("RAW files are being saved to the tether folder"));
    EXPECT_EQ(window.activity_recorder->events().back().kind, "tethering_raw_file");
}

// A session with the simulated camera: tethering switched on in Preferences, a batch name,
// five shutter releases each recording a RAW+JPEG pair, then the cable pulled.
TEST_F(MainWindowTetherTest, SessionWithTheSimulatedCamera) {
    // Starts with the default settings, so the controller can come only from switching tethering
    // on in Preferences below.
    PrivateHome home;
    const std::string captures = home.file("captures");
    MainWindow window;
    PictureCamera* camera = nullptr;
    // Set before Preferences opens, because the controller asks for its backend when it is made.
    // The controller owns the camera; the raw pointer kept here lets the test unplug it and is
    // valid only while that controller lives.
    window.tethering_backend_factory = [&camera](const tether::SettingsStore& store) {
        auto made = std::make_unique<PictureCamera>(store);
        camera = made.get();
        return made;
    };
    // With Follow on, each capture that enters the workspace takes over the selection, which is
    // checked after the five shots.
    window.follow_checkbox->setChecked(true);

    // Fills in the dialog as the user would. accept() applies the choices and sets the result,
    // which is returned so that the window sees the same code as from a real dialog.
    prompter.dialog_answers.push_back([&](QDialog& dialog) {
        auto& preferences = static_cast<PreferencesDialog&>(dialog);
        preferences.tethering_enabled_checkbox->setChecked(true);
        preferences.capture_dir_edit->setText(QString::fromStdString(captures));
        preferences.accept();
        return preferences.result();
    });
    window.show_preferences();
    ASSERT_NE(window.tethering_controller, nullptr);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(!window.hot_folder_manager->tethering_group->isHidden());
    EXPECT_EQ(window.tethering_connect_button->text(), "Connect");
    EXPECT_TRUE(window.tethering_connect_button->toolTip().endsWith("\nCamera: Canon EOS R6 (simulated)"));
    // A camera has been found but not connected, and the shutter waits for the connection.
    EXPECT_FALSE(window.tethering_shutter_button->isEnabled());

    window.tethering_batch_name->setText(" Roll 12 / Kodak ");
    // QLineEdit does not send editingFinished for text set by code, so the test sends it to have
    // the name cleaned and handed on.
    emit window.tethering_batch_name->editingFinished();
    // The outer blanks are trimmed, each of the three inner ones becomes "_" and the slash goes,
    // which leaves two underscores side by side.
    EXPECT_EQ(window.tethering_batch_name->text(), "Roll_12__Kodak");

    window.tethering_connect_button->click();
    EXPECT_EQ(window.tethering_controller->get_state(), TetheringState::CONNECTED);
    EXPECT_EQ(window.tethering_connect_button->text(), "Disconnect");
    EXPECT_EQ(window.status_label->text(), "Tethering: Connected — Canon EOS R6 (simulated)");
    ASSERT_TRUE(window.tethering_shutter_button->isEnabled());

    // A click on a disabled button does nothing, and the shutter is off while capturing. Five
    // clicks give five captures only because each one finishes, and the state is back to
    // connected, before the next.
    for (int shot = 0; shot < 5; ++shot) window.tethering_shutter_button->click();

    // Five JPEGs in the filmstrip under the capture names (the naming collapses the batch's
    // run of underscores); the RAW files stay on disk only.
    const std::string day = QDate::currentDate().toString("yyMMdd").toStdString();
    const fs::path folder = fs::path(captures) / (day + "-Roll_12_Kodak");
    std::vector<std::string> expected;
    for (int n = 1; n <= 5; ++n) {
        char name[64];
        // The counter starts at 1 and is padded to four digits, so the first shot ends in -0001
        // and the fifth in -0005.
        std::snprintf(name, sizeof name, "%s-Roll_12_Kodak-%04d", day.c_str(), n);
        expected.push_back((folder / (std::string(name) + ".jpg")).string());
        EXPECT_TRUE(fs::exists(folder / (std::string(name) + ".cr3"))) << name;
    }
    // Compares the order as well as the names: captures appear in the order they were shot, and a
    // RAW file in the filmstrip would make the lists differ.
    EXPECT_EQ(window._get_ordered_thumbnail_filepaths(), expected);
    EXPECT_EQ(window.image_model().images().keys(), expected);
    // Exactly one image, the last shot: Follow replaces the selection each time instead of adding
    // to it.
    EXPECT_EQ(window.image_model().selected_images, std::set<std::string>{expected.back()}) << "Follow";
    // Each download ends with the camera ready again, which the status line says last.
    EXPECT_EQ(window.status_label->text().toStdString(), "Tethering: Connected — Canon EOS R6 (simulated)");
    // Thumbnails are filled in after the images have entered the workspace, so this waits for them
    // before going on. Looking one up with at() throws if an expected path has no widget.
    ASSERT_TRUE(test::wait_until([&] {
        return std::all_of(expected.begin(), expected.end(),
                           [&](const std::string& path) { return !window.thumbnail_widgets.at(path)->is_loading(); });
    }));
    const std::vector<ActivityEvent> events = window.activity_recorder->events();
    // Five RAW files were saved but one event is expected, so a long session does not fill the log
    // with the same notice.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const ActivityEvent& event) { return event.kind == "tethering_raw_file"; }),
              1)
        << "the first RAW file is announced, the others pass silently";

    // The cable pulled mid-session: disconnected, no camera left, one plain status line.
    camera->unplug();
    // Checked without running the event loop: the detached event has to bring the controller, and
    // through it the buttons, up to date within the unplug call.
    EXPECT_EQ(window.tethering_controller->get_state(), TetheringState::DISCONNECTED);
    EXPECT_EQ(window.tethering_connect_button->text(), "No camera");
    EXPECT_FALSE(window.tethering_shutter_button->isEnabled());
    EXPECT_EQ(dot_style(window), "background-color: gray; border-radius: 6px;");
    EXPECT_EQ(window.status_label->text(), "Tethering: Canon EOS R6 (simulated)");
    EXPECT_TRUE(prompter.boxes.empty()) << "an unplugged camera is no error";
    // Losing the camera must not touch what was already captured.
    EXPECT_EQ(window.image_model().images().size(), 5u);
}

// A capture the intake refuses (here the simulator's placeholder bytes, no picture) is reported,
// and Follow leaves the selection on the image it was on.
TEST_F(MainWindowTetherTest, FollowSelectsOnlyCapturesThatEnteredTheWorkspace) {
    // Tethering is on from the start, so the window makes a controller in its constructor, before
    // this test can supply its own backend and folder.
    PrivateHome home(OrderedJson{{"tethering", {{"enabled", true}}}});
    const std::string picture = test::write_framed_jpeg(home.file("picture.jpg"), 120, 90);
    MainWindow window;
    // The simulator is used directly here and makes JPEG captures only. Nothing replaces its bytes
    // with a picture, so loading the capture must fail.
    window.tethering_backend_factory = [](const tether::SettingsStore& store) {
        return std::make_unique<tether::FakeBackend>(store, std::nullopt, 0, std::vector<std::string>{"jpeg"});
    };
    window.config->tethering_capture_dir = home.file("captures");
    // The controller from the constructor knows neither the factory nor the capture folder, so it
    // is released and a new one started. Both values have to be set before the start.
    window._release_tethering_controller();
    window._start_tethering_controller();
    window.on_image_load_with_auto_process(QString::fromStdString(picture));
    // Gives Follow a selection to lose: with nothing selected beforehand, an unchanged selection
    // would prove little.
    window.image_model().set_selection({picture});
    window.follow_checkbox->setChecked(true);

    window.tethering_connect_button->click();
    window.tethering_shutter_button->click();
    // The refused capture must leave no trace in the model: one image, still selected and still
    // current, although Follow was on when the capture arrived.
    EXPECT_EQ(window.image_model().images().keys(), std::vector<std::string>{picture});
    EXPECT_EQ(window.image_model().selected_images, std::set<std::string>{picture});
    EXPECT_EQ(window.image_model().current_image, picture);
    const std::vector<ActivityEvent> events = window.activity_recorder->events();
    // Searches all the events, since the failure need not be the last one: the camera reporting
    // ready again may come after it.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const ActivityEvent& event) { return event.kind == "image_load_failed"; }));
}

}  // namespace
}  // namespace framory
