/*
 * Drives a tethering controller through a scripted camera backend and checks the Qt signals,
 * states, files and settings that come out. The fixture builds the controller with a factory that
 * wraps a simulated camera, keeping a raw pointer so that a test can inject events or make an
 * operation fail. Calls go down from the controller through the wrapper to the simulation; events
 * come back through one sink, whether the simulation or a test raised them. Most tests run in the
 * order build, scan, connect, act, with signal spies placed just before the part they measure.
 * Events raised on the controller's own thread take effect at once, while those from another
 * thread need its event loop to run.
 */
#include "tether/compat/framory_adapter.h"

#include "config.h"
#include "tether/backends/fake.h"
#include "tether/core/backend.h"
#include "tether/core/settings.h"

#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <filesystem>
#include <memory>
#include <thread>

namespace framory::tether {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An upper bound, not a delay: the waits end as soon as the signal or state arrives, so the full
// five seconds pass only when a test is about to fail.
constexpr int WAIT_MS = 5000;

// A simulated camera whose owner can also speak for it: events pushed into the controller's
// sink (from this thread or another one), and operations that fail like a missing bridge.
class ScriptedBackend : public TetherBackend {
public:
    explicit ScriptedBackend(std::unique_ptr<FakeBackend> fake) : fake_(std::move(fake)) {}

    // The copy for inject() has to be taken before the sink is moved into the fake; the other way
    // round sink_ would receive a moved-from object. Both copies lead to the same controller, so
    // injected and simulated events take the same path.
    void set_sink(EventSink sink) override {
        sink_ = sink;
        fake_->set_sink(std::move(sink));
    }
    void set_resolver(FilenameResolver resolver) override { fake_->set_resolver(std::move(resolver)); }
    // Throws before the fake is touched, so a failed start leaves the simulation as it was and a
    // later call can still start it.
    void start() override {
        if (fail_start) throw BackendError("The camera bridge is not running.");
        fake_->start();
    }
    void stop() override {
        if (fail_stop) throw BackendError("stop failed");
        fake_->stop();
    }
    std::vector<CameraInfo> cameras() const override { return fake_->cameras(); }
    void connect(const std::string& id) override { fake_->connect(id); }
    void disconnect(const std::string& id) override { fake_->disconnect(id); }
    bool can_trigger(const std::string& id) const override { return fake_->can_trigger(id); }
    // The two failures differ for the caller: fail_trigger throws, while silent_trigger returns
    // normally and raises no event, so the release looks accepted. If both are set, the throw
    // wins.
    void trigger(const std::string& id) override {
        if (fail_trigger) throw BackendError("The camera bridge went away.");
        if (silent_trigger) return;  // the camera takes no picture (it could not focus, say)
        fake_->trigger(id);
    }
    bool has_tick() const override { return true; }
    // Counts before it can throw, so failing ticks show up too; the test of a failing tick relies
    // on this to prove that no further call was made.
    void tick() override {
        ++ticks;
        if (fail_tick) throw BackendError("The camera bridge is not responding.");
        fake_->tick();
    }

    // Runs the sink on the calling thread, which lets a test stand in for a backend with its own
    // thread. Needs set_sink() to have been called first.
    void inject(const Event& event) { sink_(event); }

    FakeBackend& fake() { return *fake_; }
    bool fail_start = false;
    bool fail_stop = false;
    bool fail_trigger = false;
    bool silent_trigger = false;
    bool fail_tick = false;
    int ticks = 0;

private:
    std::unique_ptr<FakeBackend> fake_;
    EventSink sink_;
};

// The name is the same for each camera built here, so a list entry or label showing "Canon EOS R5"
// can only have come from the model.
CameraInfo camera(const std::string& id, const std::string& model, bool can_trigger = true,
                  Transport transport = Transport::USB) {
    CameraInfo info;
    info.camera_id = id;
    info.name = "Camera";
    info.model = model;
    info.transport = transport;
    info.can_trigger = can_trigger;
    return info;
}

// Reads the first argument of each recorded emission, oldest first, so the spy must watch a signal
// whose first argument is a TetheringState; another type would give default values instead of an
// error.
std::vector<TetheringState> states(const QSignalSpy& spy) {
    std::vector<TetheringState> out;
    for (const auto& args : spy) out.push_back(args.at(0).value<TetheringState>());
    return out;
}

std::vector<QString> texts(const QSignalSpy& spy) {
    std::vector<QString> out;
    for (const auto& args : spy) out.push_back(args.at(0).toString());
    return out;
}

class TetheringControllerTest : public ::testing::Test {
protected:
    // Sends captures into the test's own temporary directory. It must happen before make(), which
    // hands this record to the controller.
    TetheringControllerTest() { config_->tethering_capture_dir = root_.path(); }

    // A controller over a simulated camera that shoots only when told (no shots per tick).
    void make(std::optional<std::vector<CameraInfo>> cameras = std::nullopt, int per_tick = 0) {
        // The lambda captures locals by reference and moves the camera list out, so it depends on
        // the controller calling it during construction, and once. Storing it for later would
        // leave dangling references.
        controller_ = std::make_unique<TetheringController>(config_, [&](const SettingsStore& store) {
            auto scripted = std::make_unique<ScriptedBackend>(
                std::make_unique<FakeBackend>(store, std::move(cameras), per_tick));
            // Taken before ownership leaves with the returned pointer. From here on the controller
            // owns the backend and backend_ merely observes it.
            backend_ = scripted.get();
            return scripted;
        });
    }

    // Paths are relative to the capture root and sorted, because directory iteration has no
    // guaranteed order.
    std::vector<fs::path> captured_files() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
            if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root_.path()));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are destroyed in reverse order of declaration, so the controller goes first, while
    // its settings and the capture directory still exist. Keep root_ ahead of controller_.
    test::TempDir root_;
    std::shared_ptr<AppConfig> config_ = std::make_shared<AppConfig>();
    // Null until make() has run, and valid only as long as controller_ holds the backend.
    ScriptedBackend* backend_ = nullptr;
    std::unique_ptr<TetheringController> controller_;
};

TEST_F(TetheringControllerTest, DiscoveryListsCamerasWithoutConnecting) {
    // Three cameras go in and two are expected back: the mass storage entry sits in the middle to
    // show that it is filtered out without disturbing the order of the others.
    make(std::vector<CameraInfo>{camera("a", "Canon EOS R5"), camera("disk", "Card", true, Transport::MASS_STORAGE),
                                 camera("b", "Sony ILCE-7M4")});
    QSignalSpy listed(controller_.get(), &TetheringControllerBase::cameras_detected);
    QSignalSpy state(controller_.get(), &TetheringControllerBase::state_changed);

    controller_->start_scan();
    EXPECT_EQ(controller_->get_state(), TetheringState::DISCONNECTED);
    EXPECT_TRUE(state.isEmpty());
    EXPECT_THAT(controller_->get_detected_cameras(),
                ElementsAre(CameraEntry{"Canon EOS R5", "a"}, CameraEntry{"Sony ILCE-7M4", "b"}));
    EXPECT_FALSE(controller_->get_connected_camera_info());

    // Announced again: listed once, at the end. A rescan repeats the list.
    backend_->inject(CameraAttached{camera("a", "Canon EOS R5")});
    // No event loop runs between the injection and this check: an event raised on the controller's
    // thread is handled before inject() returns.
    EXPECT_THAT(controller_->get_detected_cameras(),
                ElementsAre(CameraEntry{"Sony ILCE-7M4", "b"}, CameraEntry{"Canon EOS R5", "a"}));
    // Drops the announcements of the first scan and of the repeated attach, so that the single
    // emission below belongs to the rescan.
    listed.clear();
    controller_->start_scan();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).at(0).value<std::vector<CameraEntry>>().size(), 2u);
}

TEST_F(TetheringControllerTest, ConnectCaptureAndNameWithTheBatch) {
    make();
    QSignalSpy state(controller_.get(), &TetheringControllerBase::state_changed);
    QSignalSpy images(controller_.get(), &TetheringControllerBase::image_captured);
    QSignalSpy raws(controller_.get(), &TetheringControllerBase::raw_file_downloaded);
    QSignalSpy errors(controller_.get(), &TetheringControllerBase::error_occurred);

    controller_->set_batch_name("Trip");  // before the scan, and it survives the re-read at connect
    controller_->start_scan();
    controller_->connect_camera(QString::fromStdString(FakeBackend::default_camera().camera_id));
    EXPECT_EQ(controller_->get_state(), TetheringState::CONNECTED);
    // Stops the test here if the optional is empty, since the next check dereferences it.
    ASSERT_TRUE(controller_->get_connected_camera_info());
    EXPECT_EQ(controller_->get_connected_camera_info()->model, "Canon EOS R6 (simulated)");
    EXPECT_TRUE(controller_->can_capture_image());

    controller_->capture_image();  // a RAW+JPEG pair
    controller_->capture_image();
    EXPECT_TRUE(errors.isEmpty());
    // Each file of a pair is detected (CAPTURING) and then downloaded (back to CONNECTED).
    std::vector<TetheringState> expected{TetheringState::CONNECTING, TetheringState::CONNECTED};
    // Two releases of two files each give four rounds, so with the two connecting states ten
    // changes are expected in total.
    for (int file = 0; file < 4; ++file) {
        expected.push_back(TetheringState::CAPTURING);
        expected.push_back(TetheringState::CONNECTED);
    }
    EXPECT_EQ(states(state), expected);
    // Two pairs yield two image signals, one for each JPEG; the RAW files are announced through
    // the other signal.
    ASSERT_EQ(images.size(), 2);
    ASSERT_EQ(raws.size(), 1);  // only the first RAW since connecting
    const fs::path first = images.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(first.extension(), ".jpg");
    // The batch name has to appear in both the file name and the folder that holds it.
    EXPECT_THAT(first.filename().string(), HasSubstr("-Trip-"));
    EXPECT_THAT(first.parent_path().filename().string(), HasSubstr("-Trip"));
    EXPECT_EQ(fs::path(raws.at(0).at(0).toString().toStdString()).extension(), ".cr3");
    EXPECT_EQ(captured_files().size(), 4u);  // nothing lost: two pairs on disk

    // Connecting the same camera again changes nothing; another camera re-arms the RAW notice.
    controller_->connect_camera(QString::fromStdString(FakeBackend::default_camera().camera_id));
    EXPECT_EQ(controller_->get_state(), TetheringState::CONNECTED);
    // The disconnect is what makes the next connect count: without it the call would be ignored,
    // as just shown, and the RAW count would stay at 1 instead of reaching 2.
    controller_->disconnect_camera();
    controller_->connect_camera(QString::fromStdString(FakeBackend::default_camera().camera_id));
    controller_->capture_image();
    EXPECT_EQ(raws.size(), 2);
}

TEST_F(TetheringControllerTest, TickTimerDeliversCaptures) {
    make(std::nullopt, /*per_tick=*/1);
    // The timer already runs after construction, before any scan or connection.
    EXPECT_TRUE(controller_->is_tick_running());
    QSignalSpy images(controller_.get(), &TetheringControllerBase::image_captured);
    controller_->start_scan();
    controller_->connect_camera(QString::fromStdString(FakeBackend::default_camera().camera_id));
    // Waiting spins the event loop, without which the timer could not fire; no capture_image()
    // call is made, so the picture comes from a tick.
    ASSERT_TRUE(images.wait(WAIT_MS));
    EXPECT_TRUE(fs::exists(images.at(0).at(0).toString().toStdString()));

    controller_->shutdown_helper();
    EXPECT_FALSE(controller_->is_tick_running());
    EXPECT_EQ(controller_->get_state(), TetheringState::DISCONNECTED);
    // Reading the backend here relies on shutdown stopping it without destroying it.
    EXPECT_FALSE(backend_->fake().is_running());
}

TEST_F(TetheringControllerTest, UnplugMidSessionDisconnectsWithTheLabel) {
    make(std::vector<CameraInfo>{camera("a", "Canon EOS R5"), camera("b", "Sony ILCE-7M4")});
    controller_->start_scan();
    controller_->connect_camera("a");
    // Created after connecting, so the states passed through on the way to CONNECTED are not
    // recorded.
    QSignalSpy state(controller_.get(), &TetheringControllerBase::state_changed);
    QSignalSpy gone(controller_.get(), &TetheringControllerBase::disconnected);

    // An unconnected camera leaves: listed no more, no state change.
    backend_->inject(CameraDetached{"b"});
    // The two signals are independent: losing an idle camera is announced by label but leaves the
    // session's state alone.
    EXPECT_TRUE(state.isEmpty());
    EXPECT_THAT(texts(gone), ElementsAre("Sony ILCE-7M4"));

    backend_->inject(CameraDetached{"a"});
    EXPECT_THAT(states(state), ElementsAre(TetheringState::DISCONNECTED));
    // The spy accumulates, so the first label is still in front. The label is found even though
    // the camera has just left the list.
    EXPECT_THAT(texts(gone), ElementsAre("Sony ILCE-7M4", "Canon EOS R5"));
    EXPECT_TRUE(controller_->get_detected_cameras().empty());
    EXPECT_FALSE(controller_->get_connected_camera_info());
    EXPECT_FALSE(controller_->can_capture_image());

    // Never seen: the generic label.
    backend_->inject(CameraDetached{"zzz"});
    EXPECT_EQ(texts(gone).back(), "Camera");
}

TEST_F(TetheringControllerTest, EventsFromABackendThreadArriveOnTheControllerThreadInOrder) {
    make();
    controller_->start_scan();
    controller_->connect_camera(QString::fromStdString(FakeBackend::default_camera().camera_id));
    QSignalSpy images(controller_.get(), &TetheringControllerBase::image_captured);
    QSignalSpy gone(controller_.get(), &TetheringControllerBase::disconnected);
    std::vector<QThread*> emitting_threads;
    // A direct connection runs the lambda on whichever thread emits, so the recorded thread is
    // that of the emission. A queued one would always run on the controller's thread and prove
    // nothing.
    QObject::connect(controller_.get(), &TetheringControllerBase::image_captured, controller_.get(),
                     [&emitting_threads] { emitting_threads.push_back(QThread::currentThread()); },
                     Qt::DirectConnection);

    const std::string id = FakeBackend::default_camera().camera_id;
    std::thread camera_thread([this, id] {
        for (int i = 1; i <= 20; ++i) {
            backend_->inject(CaptureDetected{id, "x", "IMG.JPG"});
            // The path need not exist: the controller passes on what the backend reports, and the
            // number in it lets the order be checked later.
            backend_->inject(DownloadFinished{id, "x", fs::path("/captures") / ("shot" + std::to_string(i) + ".jpg"),
                                              "shot.jpg"});
        }
        // Sent last as an end marker: with order kept, its signal means the forty events before it
        // have been handled.
        backend_->inject(CameraDetached{id});
    });
    // Joining blocks this thread without running its event loop, so whatever was posted is still
    // waiting when the next check runs.
    camera_thread.join();
    EXPECT_TRUE(images.isEmpty());  // nothing handled off the controller's thread
    // wait() sees only emissions made after it starts, so a signal that has already arrived must
    // be counted first or the wait would time out.
    ASSERT_TRUE(gone.count() == 1 || gone.wait(WAIT_MS));

    ASSERT_EQ(images.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(images.at(i).at(0).toString(), QString("/captures/shot%1.jpg").arg(i + 1));
    }
    for (QThread* thread : emitting_threads) EXPECT_EQ(thread, controller_->thread());
    EXPECT_EQ(controller_->get_state(), TetheringState::DISCONNECTED);
}

TEST_F(TetheringControllerTest, EventMapping) {
    make(std::vector<CameraInfo>{camera("a", "Canon EOS R5")});
    controller_->start_scan();
    controller_->connect_camera("a");
    QSignalSpy errors(controller_.get(), &TetheringControllerBase::error_occurred);
    QSignalSpy warnings(controller_.get(), &TetheringControllerBase::warning_occurred);
    QSignalSpy cataloging(controller_.get(), &TetheringControllerBase::cataloging_changed);

    backend_->inject(BackendMessage{"careful", "warning", "a"});
    backend_->inject(BackendMessage{"broken", "error", "a"});
    // The severity text picks the signal; an "info" message reaches neither spy, which is why each
    // list below holds one entry.
    backend_->inject(BackendMessage{"hello", "info", "a"});
    EXPECT_THAT(texts(warnings), ElementsAre("careful"));
    EXPECT_THAT(texts(errors), ElementsAre("broken"));

    backend_->inject(CameraCatalogingChanged{"a", true});
    ASSERT_EQ(cataloging.size(), 1);
    EXPECT_EQ(cataloging.at(0).at(0).toString(), "a");
    EXPECT_TRUE(cataloging.at(0).at(1).toBool());

    backend_->inject(CaptureDetected{"a", "1", "IMG_1.JPG"});
    backend_->inject(DownloadFailed{"a", "1", "disk full"});
    EXPECT_EQ(texts(errors).back(), "disk full");
    // A failed download ends the capture but not the session: detection moved the state to
    // CAPTURING, and the failure brings it back.
    EXPECT_EQ(controller_->get_state(), TetheringState::CONNECTED);

    // A shutter release whose only file is skipped (a movie) ends the capture all the same: the
    // shutter and the Connect button come back.
    controller_->set_state(TetheringState::CAPTURING);  // released; the camera answers later
    backend_->inject(CaptureSkipped{"a", "2", "MVI_2.MP4", "movie files are skipped"});
    EXPECT_EQ(controller_->get_state(), TetheringState::CONNECTED);
    EXPECT_TRUE(controller_->can_capture_image());
    // So does a release the camera refuses (busy, no card): reported, and ready for another try.
    controller_->set_state(TetheringState::CAPTURING);
    backend_->inject(CameraError{"a", "Camera did not accept the shutter trigger (busy).", true});
    EXPECT_EQ(texts(errors).back(), "Camera did not accept the shutter trigger (busy).");
    EXPECT_EQ(controller_->get_state(), TetheringState::CONNECTED);

    backend_->inject(CameraError{"a", "busy", true});
    EXPECT_EQ(controller_->get_state(), TetheringState::CONNECTED);
    // The last field decides the outcome: true keeps the session at CONNECTED, false moves it to
    // ERROR.
    backend_->inject(CameraError{"a", "session lost", false});
    EXPECT_EQ(controller_->get_state(), TetheringState::ERROR);

    // From ERROR, a disconnect with the camera still known reports DISCONNECTED.
    QSignalSpy state(controller_.get(), &TetheringControllerBase::state_changed);
    controller_->disconnect_camera();
    EXPECT_THAT(states(state), ElementsAre(TetheringState::DISCONNECTED));

    // A camera state ERROR forgets the connected camera.
    controller_->connect_camera("a");
    backend_->inject(CameraStateChanged{"a", CameraState::ERROR, ""});
    // Unlike the lost session above, after which the camera was still known, this event also
    // clears the connected camera.
    EXPECT_EQ(controller_->get_state(), TetheringState::ERROR);
    EXPECT_FALSE(controller_->get_connected_camera_info());
}

// A release the camera never answers (no focus, no card, a dropped event) must not leave the
// window "Capturing..." for good, with Connect and the shutter disabled: after a quiet spell the
// capture is given up, said, and the camera is ready again. News of the capture restarts the wait.
TEST_F(TetheringControllerTest, AReleaseThatBringsNoPictureIsGivenUp) {
    make(std::vector<CameraInfo>{camera("a", "Canon EOS R5")});
    // Short enough to expire within the test, yet longer than each single 120 ms pause below.
    controller_->set_capture_timeout(std::chrono::milliseconds(200));
    controller_->start_scan();
    controller_->connect_camera("a");
    QSignalSpy warnings(controller_.get(), &TetheringControllerBase::warning_occurred);
    backend_->silent_trigger = true;

    controller_->capture_image();
    EXPECT_EQ(controller_->get_state(), TetheringState::CAPTURING);
    QTest::qWait(120);
    backend_->inject(CaptureDetected{"a", "1", "IMG_1.JPG"});
    // By now about 240 ms have passed since the release, beyond the 200 ms limit, but only 120
    // since the detection. Still being in CAPTURING therefore proves that the detection restarted
    // the wait.
    QTest::qWait(120);
    EXPECT_EQ(controller_->get_state(), TetheringState::CAPTURING);  // still downloading
    ASSERT_TRUE(warnings.wait(WAIT_MS));
    EXPECT_EQ(controller_->get_state(), TetheringState::CONNECTED);
    EXPECT_TRUE(controller_->can_capture_image());
    EXPECT_THAT(texts(warnings).front().toStdString(), HasSubstr("No picture arrived"));

    // A capture that does arrive leaves no warning behind.
    backend_->silent_trigger = false;
    controller_->capture_image();
    QTRY_COMPARE_WITH_TIMEOUT(controller_->get_state(), TetheringState::CONNECTED, WAIT_MS);
    // Outlasts the 200 ms limit, so a timer left running after the successful capture would have
    // added a second warning by now.
    QTest::qWait(300);
    EXPECT_EQ(warnings.size(), 1);
}

TEST_F(TetheringControllerTest, ShutterWithoutRemoteReleaseIsAnError) {
    make(std::vector<CameraInfo>{camera("a", "Nikon Z6", /*can_trigger=*/false)});
    QSignalSpy errors(controller_.get(), &TetheringControllerBase::error_occurred);
    QSignalSpy state(controller_.get(), &TetheringControllerBase::state_changed);
    // With no camera connected the message is the same as for a camera that lacks remote release,
    // hence two equal entries below.
    controller_->capture_image();  // nothing connected
    controller_->start_scan();
    controller_->connect_camera("a");
    // Clears the states from connecting, so that an empty spy shows the refused release never
    // entered CAPTURING.
    state.clear();
    controller_->capture_image();  // connected, but no remote release
    EXPECT_THAT(texts(errors), ElementsAre(TetheringController::NO_REMOTE_SHUTTER_MESSAGE,
                                           TetheringController::NO_REMOTE_SHUTTER_MESSAGE));
    EXPECT_TRUE(state.isEmpty());
}

TEST_F(TetheringControllerTest, FailingBackendOperationsNeverEscape) {
    make();
    QSignalSpy errors(controller_.get(), &TetheringControllerBase::error_occurred);
    backend_->fail_start = true;
    // Forces a state other than DISCONNECTED, which is where the controller begins; otherwise the
    // check after the failed scan would pass even if the failure reset nothing.
    controller_->set_state(TetheringState::CONNECTING);
    controller_->start_scan();
    EXPECT_THAT(texts(errors), ElementsAre("The camera bridge is not running."));
    EXPECT_EQ(controller_->get_state(), TetheringState::DISCONNECTED);

    backend_->fail_start = false;
    controller_->start_scan();
    controller_->connect_camera(QString::fromStdString(FakeBackend::default_camera().camera_id));
    backend_->fail_trigger = true;
    controller_->capture_image();
    EXPECT_EQ(texts(errors).back(), "The camera bridge went away.");
    // A throwing trigger costs the connection, unlike a refused release reported as a recoverable
    // CameraError, which keeps it.
    EXPECT_EQ(controller_->get_state(), TetheringState::DISCONNECTED);
    EXPECT_FALSE(controller_->get_connected_camera_info());

    backend_->fail_stop = true;
    controller_->shutdown_helper();  // only logged
    // Still the two errors from the scan and the trigger: the failed stop adds none.
    EXPECT_EQ(errors.size(), 2);
    EXPECT_EQ(controller_->get_state(), TetheringState::DISCONNECTED);
    // Cleared before the fixture destroys the controller, so a stop during teardown would not
    // throw.
    backend_->fail_stop = false;
}

TEST_F(TetheringControllerTest, AFailingTickStopsTheTimerAndIsReportedOnce) {
    make();
    controller_->start_scan();
    controller_->connect_camera(QString::fromStdString(FakeBackend::default_camera().camera_id));
    QSignalSpy errors(controller_.get(), &TetheringControllerBase::error_occurred);
    // The window shows each error in a modal box; its event loop must not tick the backend again.
    int ticks_while_reporting = -1;
    QObject::connect(controller_.get(), &TetheringControllerBase::error_occurred, controller_.get(), [this, &ticks_while_reporting] {
        const int before = backend_->ticks;
        // Runs a nested event loop inside the signal emission, as a modal box would. The timer
        // must therefore be stopped before the error is emitted, not after.
        QTest::qWait(200);
        ticks_while_reporting = backend_->ticks - before;
    });
    backend_->fail_tick = true;
    ASSERT_TRUE(errors.wait(WAIT_MS));
    EXPECT_EQ(ticks_while_reporting, 0);
    EXPECT_THAT(texts(errors), ElementsAre("The camera bridge is not responding."));
    EXPECT_FALSE(controller_->is_tick_running());
    EXPECT_EQ(controller_->get_state(), TetheringState::DISCONNECTED);
    EXPECT_FALSE(controller_->get_connected_camera_info());

    // A later scan tries again with a running tick.
    backend_->fail_tick = false;
    controller_->start_scan();
    // The failure is not permanent: scanning restarts the stopped timer, and the error count stays
    // at 1.
    EXPECT_TRUE(controller_->is_tick_running());
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(TetheringControllerTest, WithoutABackendThisPlatformReportsItself) {
    // Built without a factory and without make(), so backend_ stays null in this test and must not
    // be used.
    TetheringController controller(config_);
    QSignalSpy errors(&controller, &TetheringControllerBase::error_occurred);
    controller.start_scan();
    controller.connect_camera("x");
    // Each refused operation reports for itself; the second message is not suppressed as a repeat.
    EXPECT_THAT(texts(errors), ElementsAre(TetheringController::UNSUPPORTED_PLATFORM_MESSAGE,
                                           TetheringController::UNSUPPORTED_PLATFORM_MESSAGE));
    EXPECT_EQ(controller.get_state(), TetheringState::DISCONNECTED);
    EXPECT_FALSE(controller.can_capture_image());
    EXPECT_FALSE(controller.is_tick_running());
    // Gives shutdown a state to leave, since the controller is already DISCONNECTED at this point.
    controller.set_state(TetheringState::ERROR);
    controller.shutdown_helper();
    EXPECT_EQ(controller.get_state(), TetheringState::DISCONNECTED);
}

TEST_F(TetheringControllerTest, EngineSettingsFollowTheApplicationSettings) {
    config_->tethering_delete_after_download = false;
    make();
    Settings settings = controller_->engine_settings();
    EXPECT_EQ(settings.destination, fs::path(root_.path()));
    EXPECT_EQ(settings.formats, Formats::BOTH);
    EXPECT_FALSE(settings.auto_connect);
    EXPECT_FALSE(settings.delete_after_download);

    // A replaced record (Preferences saved mid-session) is in force for the very next capture,
    // without reconnecting; an empty folder means the default one. The controller shares the
    // record, so the owner dropping its own reference frees nothing.
    auto replaced = std::make_shared<AppConfig>();
    replaced->tethering_capture_dir = "";
    replaced->tethering_delete_after_download = true;
    // Set before the record is replaced: the batch name belongs to the controller and not to
    // AppConfig, so it has to survive set_config().
    controller_->set_batch_name("Roll 7");
    controller_->set_config(replaced);
    // Both of the test's references go, leaving the controller's share to keep the new record
    // alive for the reads below.
    config_.reset();
    replaced.reset();
    settings = controller_->engine_settings();
    EXPECT_EQ(settings.destination, default_destination());
    EXPECT_TRUE(settings.delete_after_download);
    EXPECT_EQ(settings.naming.batch, "Roll 7");
    controller_->start_scan();
    // Checked again after a scan, to show that starting one does not bring back the settings of
    // the old record.
    EXPECT_EQ(controller_->engine_settings().destination, default_destination());
}

}  // namespace
}  // namespace framory::tether
