/*
 * Runs GPhotoController against a fake helper program, so no camera, password prompt or Python is
 * needed. The fixture names that program both as interpreter and as elevation tool, and each test
 * scripts its behaviour through environment variables, which have to be set before the controller
 * is made because the child process takes its environment when it starts. Commands go in through
 * the controller's methods; answers come back through the event loop as signals, which spies
 * record. The tests then compare signals, state, log and the files left in a temporary folder.
 */
#include "hardware/tethering.h"

#include "config.h"
#include "core/logging_config.h"

#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDate>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>

namespace framory {
namespace {
namespace fs = std::filesystem;
using tether::CameraEntry;
using tether::TetheringControllerBase;
using tether::TetheringState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Upper bound in milliseconds for one wait. Waits return as soon as the awaited thing happens, so
// a large value slows down failing tests and not passing ones.
constexpr int WAIT_MS = 5000;

// Reads the first argument of each recorded emission, in order, so a matcher such as ElementsAre
// also catches repeated or surplus state changes.
std::vector<TetheringState> states(const QSignalSpy& spy) {
    std::vector<TetheringState> out;
    for (const auto& args : spy) out.push_back(args.at(0).value<TetheringState>());
    return out;
}

// As above for text arguments, converted to std::string so that the gmock string matchers apply
// and failures print readably.
std::vector<std::string> texts(const QSignalSpy& spy) {
    std::vector<std::string> out;
    for (const auto& args : spy) out.push_back(args.at(0).toString().toStdString());
    return out;
}

// QSignalSpy::wait returns at the next emission, so several signals need a loop. The count is
// tested first because some may have arrived already. The time limit applies to each signal:
// waiting for 2 can take up to 10 seconds. More signals than asked for also count as success.
bool wait_for(QSignalSpy& spy, int count) {
    while (spy.count() < count) {
        if (!spy.wait(WAIT_MS)) return false;
    }
    return true;
}

// Member order matters here: root_ has to exist before record_path_ is built from it, and
// record_path_ before record_env_ publishes it. The constructor body runs after all of them.
class GPhotoControllerTest : public ::testing::Test {
protected:
    GPhotoControllerTest() {
        config_->tethering_capture_dir = (fs::path(root_.path()) / "captures").string();
        // The script has to exist, since a missing one is a start error, but its text is
        // irrelevant: the interpreter that receives it is the fake helper.
        test::write_text_file(root_.file("gphoto_helper.py"), "# stands in for the helper script\n");
        launch_.script = QString::fromStdString(root_.file("gphoto_helper.py"));
        // The first candidate does not exist, so the tests built on this launch also check that
        // the search goes on to the next one.
        launch_.interpreters = {QStringLiteral("/no/such/python3"), QStringLiteral(FAKE_GPHOTO_HELPER)};
        launch_.interpreter_name = QStringLiteral("python3");
        launch_.elevation_tool = QStringLiteral(FAKE_GPHOTO_HELPER);
    }

    // The helper is started while the controller is being made, so a ScopedEnv meant for it must
    // come before this call.
    std::unique_ptr<GPhotoController> make() { return std::make_unique<GPhotoController>(config_, nullptr, launch_); }

    // A controller whose helper has answered a scan, ready to connect.
    std::unique_ptr<GPhotoController> make_scanned() {
        auto controller = make();
        // The spy is attached before the scan begins, so that a quick answer cannot slip past it.
        QSignalSpy listed(controller.get(), &TetheringControllerBase::cameras_detected);
        controller->start_scan();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. On failure the caller still gets the controller.
        EXPECT_TRUE(listed.wait(WAIT_MS));
        return controller;
    }

    // A temporary capture as the helper leaves it.
    std::string helper_file(const std::string& name) {
        // No error if the folder is there already, so a test can call this several times. It lies
        // apart from the capture folder, which makes a move between them visible.
        fs::create_directories(fs::path(root_.path()) / "helper-tmp");
        const std::string path = (fs::path(root_.path()) / "helper-tmp" / name).string();
        test::write_text_file(path, "jpeg bytes");
        return path;
    }

    // Parses what the fake helper wrote about its own start. Parsing throws if the file is missing
    // or incomplete, so call this after the helper has answered something.
    nlohmann::json record() const { return nlohmann::json::parse(test::read_text_file(record_path_)); }

    test::TempDir root_;
    std::shared_ptr<AppConfig> config_ = std::make_shared<AppConfig>();
    GPhotoHelperLaunch launch_;
    std::string record_path_ = root_.file("record.json");
    test::ScopedEnv record_env_{"FAKE_GPHOTO_RECORD", record_path_};
};

TEST_F(GPhotoControllerTest, ListConnectCaptureDisconnectAndShutDown) {
    const std::string today = QDate::currentDate().toString("yyMMdd").toStdString();
    const fs::path folder = fs::path(*config_->tethering_capture_dir) / (today + "-Trip");
    fs::create_directories(folder);
    // The highest number here is 4, on a file with an upper-case extension, and the text file
    // carries no number. The next captures must therefore be 0005 and 0006.
    for (const std::string name : {"-Trip-0001.jpg", "-Trip-0004.JPG", "-Trip-notes.txt"}) {
        test::write_text_file((folder / (today + name)).string(), "x");
    }
    const std::string first = helper_file("capt0000.JPG");
    const std::string second = helper_file("capt0001.jpg");
    // One path per line; the fake helper reports them as captures once a camera is connected.
    test::ScopedEnv captures("FAKE_GPHOTO_CAPTURES", first + "\n" + second + "\n");

    auto controller = make();
    QSignalSpy state(controller.get(), &TetheringControllerBase::state_changed);
    QSignalSpy listed(controller.get(), &TetheringControllerBase::cameras_detected);
    QSignalSpy images(controller.get(), &TetheringControllerBase::image_captured);
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);
    QSignalSpy gone(controller.get(), &TetheringControllerBase::disconnected);
    // Cleaning strips the spaces, the parent-folder step and the closing dot, which leaves "Trip",
    // the name used in the folder prepared above.
    controller->set_batch_name(" ../Trip. ");

    // The scan result arrives in two pieces, after a line that is not JSON and one of an
    // unknown kind: it is handled once, whole.
    controller->start_scan();
    ASSERT_TRUE(listed.wait(WAIT_MS));
    const std::vector<CameraEntry> cameras{{"Canon EOS 5D Mark IV", "usb:001,004"}, {"Nikon D850", "usb:001,005"}};
    // The list sent with the signal and the one kept for later queries have to agree, since
    // connecting looks up the camera by its port.
    EXPECT_EQ(listed.at(0).at(0).value<std::vector<CameraEntry>>(), cameras);
    EXPECT_EQ(controller->get_detected_cameras(), cameras);
    // A finished scan goes back to DISCONNECTED; there is no separate state for "scanned", and
    // connecting starts from here.
    EXPECT_THAT(states(state), ElementsAre(TetheringState::SCANNING, TetheringState::DISCONNECTED));

    // Started through the elevation tool with the prompt script, which only its owner can touch.
    const nlohmann::json started = record();
    // With -A, sudo gets the password from an askpass program instead of a terminal. The
    // interpreter and the script follow as the command to run.
    EXPECT_EQ(started["args"], nlohmann::json({"-A", FAKE_GPHOTO_HELPER, launch_.script.toStdString()}));
    const fs::path askpass = started["askpass"].get<std::string>();
    EXPECT_EQ(askpass, controller->askpass_path().toStdString());
    EXPECT_THAT(askpass.filename().string(), MatchesRegex("framory_.*_askpass\\.sh"));
    EXPECT_EQ(started["askpass_mode"], "700");
    EXPECT_EQ(started["askpass_dir_mode"], "700");
    EXPECT_THAT(started["askpass_text"].get<std::string>(), HasSubstr("Administrator Password Required"));

    // Captures are numbered after the highest number already in today's batch folder.
    state.clear();
    // The second camera is chosen on purpose: a controller that took the first entry instead of
    // matching the port would fail the camera check below.
    controller->connect_camera("usb:001,005");
    ASSERT_TRUE(wait_for(images, 2));
    EXPECT_THAT(states(state), ElementsAre(TetheringState::CONNECTING, TetheringState::CONNECTED));
    EXPECT_EQ(controller->get_connected_camera_info(), cameras[1]);
    // Each file keeps the extension the helper gave it, case included: capt0000.JPG becomes
    // 0005.JPG and capt0001.jpg becomes 0006.jpg.
    EXPECT_EQ(texts(images), (std::vector<std::string>{(folder / (today + "-Trip-0005.JPG")).string(),
                                                       (folder / (today + "-Trip-0006.jpg")).string()}));
    EXPECT_TRUE(fs::exists(folder / (today + "-Trip-0005.JPG")));
    // The captures are moved, not copied, so nothing piles up in the helper's folder.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));

    // A disconnect waits for the helper to let the camera go.
    state.clear();
    controller->disconnect_camera();
    // No event loop has run since the request, so the helper's confirmation cannot have been
    // handled yet and the state must still be the old one.
    EXPECT_EQ(controller->get_state(), TetheringState::CONNECTED);
    ASSERT_TRUE(gone.wait(WAIT_MS));
    EXPECT_THAT(texts(gone), ElementsAre("Camera disconnected."));
    EXPECT_THAT(states(state), ElementsAre(TetheringState::DISCONNECTED));
    EXPECT_FALSE(controller->get_connected_camera_info());

    controller->shutdown_helper();
    controller->shutdown_helper();  // from the window and from the application's quit notice
    EXPECT_EQ(controller->helper_process(), nullptr);
    // Both the script and the private folder made for it have to go, or each run would leave one
    // behind.
    EXPECT_FALSE(fs::exists(askpass));
    EXPECT_FALSE(fs::exists(askpass.parent_path()));
    // Delivers notices still queued from the ended process, so that a late error would show up in
    // the check that follows.
    QCoreApplication::processEvents();
    EXPECT_THAT(texts(errors), IsEmpty());
    EXPECT_EQ(controller->get_state(), TetheringState::DISCONNECTED);
}

TEST_F(GPhotoControllerTest, AHelperCrashIsAnErrorAndLaterCommandsFindNoHelper) {
    // The fake helper dies on receiving this command, after it has answered the scan normally.
    test::ScopedEnv crash("FAKE_GPHOTO_CRASH_ON", "CONNECT");
    auto controller = make();
    QSignalSpy listed(controller.get(), &TetheringControllerBase::cameras_detected);
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);
    controller->start_scan();
    ASSERT_TRUE(listed.wait(WAIT_MS));
    // Taken while the helper still runs, so that the file can be looked for after the crash.
    const fs::path askpass = controller->askpass_path().toStdString();

    controller->connect_camera("usb:001,004");
    ASSERT_TRUE(errors.wait(WAIT_MS));
    // The exit code differs between systems and is matched loosely. ElementsAre also demands a
    // single message for the crash.
    EXPECT_THAT(texts(errors), ElementsAre(MatchesRegex("gphoto2 helper process exited unexpectedly \\(code: -?[0-9]+, "
                                                        "status: crash\\)\\. Check console for details\\.")));
    EXPECT_EQ(controller->get_state(), TetheringState::ERROR);
    EXPECT_EQ(controller->helper_process(), nullptr);
    EXPECT_FALSE(fs::exists(askpass));

    // The helper is never restarted.
    controller->start_scan();
    // The message is there without any wait: the command is refused on the spot, and the state
    // stays ERROR.
    EXPECT_EQ(texts(errors).back(), GPhotoController::NOT_RUNNING_MESSAGE.toStdString());
    EXPECT_EQ(controller->get_state(), TetheringState::ERROR);
    controller->shutdown_helper();
}

TEST_F(GPhotoControllerTest, AHelperEndingWhileDisconnectedIsNoError) {
    test::ScopedEnv exit_after("FAKE_GPHOTO_EXIT_AFTER", "DISCONNECT");
    auto controller = make();
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);
    controller->start_scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->get_state() == TetheringState::DISCONNECTED; }, WAIT_MS));
    controller->connect_camera("usb:001,004");
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->get_state() == TetheringState::CONNECTED; }, WAIT_MS));
    // The helper confirms the disconnect and ends right away.
    controller->disconnect_camera();
    // Waits for the process to be gone rather than for the state, because the confirmed disconnect
    // changes the state before the end of the process is noticed. Checking earlier could miss an
    // error raised by that end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->helper_process() == nullptr; }, WAIT_MS));
    EXPECT_THAT(texts(errors), IsEmpty());
    EXPECT_EQ(controller->get_state(), TetheringState::DISCONNECTED);
}

TEST_F(GPhotoControllerTest, DisconnectWhileConnectingDoesNothing) {
    auto controller = make();
    // Set by hand, with no command sent to the helper, so no answer can move the controller on
    // while the three calls below are tried.
    controller->set_state(TetheringState::CONNECTING);
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);
    controller->disconnect_camera();
    controller->start_scan();  // only in DISCONNECTED or ERROR
    controller->connect_camera("usb:001,004");
    EXPECT_EQ(controller->get_state(), TetheringState::CONNECTING);
    EXPECT_TRUE(errors.isEmpty());
    controller->shutdown_helper();
}

TEST_F(GPhotoControllerTest, HelperThatCannotStart) {
    struct Case {
        const char* what;
        // Breaks one part of an otherwise working launch, so that each case reaches its own error.
        std::function<void(GPhotoHelperLaunch&)> change;
        std::string message;  // regex
    };
    const Case cases[] = {
        {"no script", [](GPhotoHelperLaunch& l) { l.script += ".missing"; }, "gphoto_helper not found at .*\\.missing"},
        {"no interpreter",
         [](GPhotoHelperLaunch& l) {
             l.interpreters = {QStringLiteral("/no/such/python3")};
             l.interpreter_name = QStringLiteral("no-such-interpreter-for-framory");
         },
         "No no-such-interpreter-for-framory interpreter was found for the tethering helper\\. .*"},
        {"no elevation tool", [](GPhotoHelperLaunch& l) { l.elevation_tool = QStringLiteral("/no/such/sudo"); },
         "Failed to start gphoto_helper with sudo: .+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case; changing launch_ itself would carry one case's damage into
        // the next.
        GPhotoHelperLaunch launch = launch_;
        c.change(launch);
        ScopedLogCapture log;
        // Reported while the controller is being made (or just after, for a program that cannot
        // run): the state tells, and the log keeps the reason.
        GPhotoController controller(config_, nullptr, launch);
        QSignalSpy errors(&controller, &TetheringControllerBase::error_occurred);
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.get_state() == TetheringState::ERROR; }, WAIT_MS));
        std::vector<std::string> logged;
        for (const CapturedLogRecord& record : log.records()) {
            if (record.level == LogLevel::ERROR) logged.push_back(record.message);
        }
        // The leading wildcard allows for text the log puts before the message. A failed start
        // must log one error, not several.
        EXPECT_THAT(logged, ElementsAre(MatchesRegex(".*" + c.message)));
        EXPECT_TRUE(controller.askpass_path().isEmpty());
        EXPECT_EQ(controller.helper_process(), nullptr);
        controller.start_scan();
        // Looks at the last message because the spy may also have caught the start failure, when
        // that came after construction.
        EXPECT_EQ(texts(errors).back(), GPhotoController::NOT_RUNNING_MESSAGE.toStdString());
    }
}

TEST_F(GPhotoControllerTest, CapturesThatCannotBeFiled) {
    const std::string orphan = helper_file("capt0002.jpg");
    // The second path is never created, so the two captures fail for different reasons.
    test::ScopedEnv captures("FAKE_GPHOTO_CAPTURES", orphan + "\n" + root_.file("vanished.jpg") + "\n");
    auto controller = make_scanned();
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);
    QSignalSpy images(controller.get(), &TetheringControllerBase::image_captured);

    // The capture folder is read from the record in force at each capture.
    controller->set_config(std::make_shared<AppConfig>());
    controller->connect_camera("usb:001,004");
    ASSERT_TRUE(wait_for(errors, 2));
    // No capture folder is set for either capture, yet the second error is about the missing file:
    // the file is looked for before the folder setting is.
    EXPECT_THAT(texts(errors), ElementsAre(GPhotoController::MISSING_CAPTURE_DIR_MESSAGE.toStdString(),
                                           "Captured image temporary file not found: " + root_.file("vanished.jpg")));
    EXPECT_FALSE(fs::exists(orphan));  // deleted rather than left behind
    EXPECT_TRUE(images.isEmpty());
    EXPECT_EQ(controller->get_state(), TetheringState::CONNECTED);  // a capture never changes the state
    controller->shutdown_helper();
}

TEST_F(GPhotoControllerTest, ACaptureThatCannotBeMovedIsKeptWhereTheHelperLeftIt) {
    // The helper may hold the only copy (a body that shoots to its memory): the error names it.
    test::write_text_file(*config_->tethering_capture_dir, "a file where the capture folder should be");
    const std::string capture = helper_file("capt0004.jpg");
    test::ScopedEnv captures("FAKE_GPHOTO_CAPTURES", capture + "\n");
    auto controller = make_scanned();
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);

    controller->connect_camera("usb:001,004");
    ASSERT_TRUE(errors.wait(WAIT_MS));
    // The reason after the colon comes from the system and varies, so the match stops there.
    EXPECT_THAT(texts(errors), ElementsAre(StartsWith("Error moving captured image " + capture + " to " +
                                                      *config_->tethering_capture_dir + ": ")));
    // Unlike a capture with no folder configured, which is deleted, this one has to survive with
    // its content.
    EXPECT_EQ(test::read_text_file(capture), "jpeg bytes");
    controller->shutdown_helper();
}

TEST_F(GPhotoControllerTest, OnlyARegularFileIsFiledAsACapture) {
    // A helper that names a folder (its own temporary folder, say) leaves that folder in place.
    const std::string inside = helper_file("capt0003.jpg");
    const fs::path folder = fs::path(inside).parent_path();
    test::ScopedEnv captures("FAKE_GPHOTO_CAPTURES", folder.string() + "\n");
    auto controller = make_scanned();
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);
    QSignalSpy images(controller.get(), &TetheringControllerBase::image_captured);

    controller->connect_camera("usb:001,004");
    ASSERT_TRUE(errors.wait(WAIT_MS));
    // A folder is reported just like a missing file, before anything is moved or deleted.
    EXPECT_THAT(texts(errors), ElementsAre("Captured image temporary file not found: " + folder.string()));
    EXPECT_TRUE(images.isEmpty());
    EXPECT_TRUE(fs::exists(inside));
    // The capture folder is not even created when there is nothing to put in it.
    EXPECT_FALSE(fs::exists(*config_->tethering_capture_dir));
    controller->shutdown_helper();
}

TEST_F(GPhotoControllerTest, NumbersTooLargeToCountOnFromAreSkippedAndNoCaptureIsLost) {
    const std::string today = QDate::currentDate().toString("yyMMdd").toStdString();
    const fs::path folder = fs::path(*config_->tethering_capture_dir) / today;
    fs::create_directories(folder);
    // 9223372036854775807 is the largest signed 64-bit number, so adding one would overflow; the
    // twenty-digit one does not fit at all. Both are passed over, which leaves 2 as the highest.
    for (const std::string number : {"0002", "9223372036854775807", "99999999999999999999"}) {
        test::write_text_file((folder / (today + "-" + number + ".jpg")).string(), "x");
    }
    // A link whose target is gone is not listed, but its name is taken all the same.
    const fs::path link = folder / (today + "-0003.jpg");
    // An ordinary existence check follows links and would call this name free; a move onto it
    // would then replace the link.
    fs::create_symlink(fs::path(root_.path()) / "unmounted" / "scan.jpg", link);
    const std::string first = helper_file("capt0000.jpg");
    const std::string second = helper_file("capt0001.jpg");
    test::ScopedEnv captures("FAKE_GPHOTO_CAPTURES", first + "\n" + second + "\n");
    auto controller = make_scanned();
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);
    QSignalSpy images(controller.get(), &TetheringControllerBase::image_captured);

    controller->connect_camera("usb:001,004");
    ASSERT_TRUE(wait_for(images, 2));
    // Counting starts at 3, which the broken link holds, so the captures become 0004 and 0005.
    EXPECT_EQ(texts(images), (std::vector<std::string>{(folder / (today + "-0004.jpg")).string(),
                                                       (folder / (today + "-0005.jpg")).string()}));
    EXPECT_TRUE(fs::is_symlink(link));
    QCoreApplication::processEvents();
    EXPECT_THAT(texts(errors), IsEmpty());
    controller->shutdown_helper();
}

TEST_F(GPhotoControllerTest, AnOverlongLineFromTheHelperIsSkipped) {
    // Over the bound, even a well-formed result is not kept, let alone shown to the user.
    const std::string say = root_.file("say.txt");
    // 2 << 20 is 2,097,152 characters in one line. The text is a valid error result, so if it were
    // parsed an error signal would give it away.
    test::write_text_file(say, "{\"status\": \"error\", \"message\": \"" + std::string(2 << 20, 'x') + "\"}\n");
    test::ScopedEnv scripted("FAKE_GPHOTO_SAY", say);
    auto controller = make();
    QSignalSpy listed(controller.get(), &TetheringControllerBase::cameras_detected);
    QSignalSpy errors(controller.get(), &TetheringControllerBase::error_occurred);
    ScopedLogCapture log;
    controller->start_scan();
    // The scan result still gets through, so dropping one line does not stop the reading of
    // others.
    ASSERT_TRUE(listed.wait(WAIT_MS));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(controller->get_state(), TetheringState::DISCONNECTED);
    // One warning for the whole line, although so much text reaches the reader in several pieces.
    EXPECT_EQ(log.count("bytes was skipped", LogLevel::WARNING), 1);
    controller->shutdown_helper();
}

TEST(GPhotoControllerBatchName, IsCleaned) {
    // Pairs of dots are removed, not every dot: four dots are two pairs and vanish, while three
    // are one pair and leave a single dot. Both kinds of slash and the null character are dropped,
    // outer spaces are trimmed, and 150 characters are cut to 100. A name can end up empty.
    const struct {
        QString given;
        QString cleaned;
    } cases[] = {
        {"../x", "x"},
        {"  Roll 7  ", "Roll 7"},
        {"a\\b/c", "abc"},
        {QString("a") + QChar(u'\0') + "b", "ab"},
        {"a....b", "ab"},
        {"a...b", "a.b"},
        {"..", ""},
        {QString(150, 'n'), QString(100, 'n')},
    };
    for (const auto& c : cases) EXPECT_EQ(GPhotoController::clean_batch_name(c.given), c.cleaned) << c.given.toStdString();
}

}  // namespace
}  // namespace framory
