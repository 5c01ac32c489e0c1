// The Windows WPD backend's policy, over a transport the test speaks for.
#include "tether/backends/windows_wpd.h"

#include "tether/capture_files.h"
#include "tether/codec_fixtures.h"
#include "tether/core/policy.h"
#include "tether/doctor/doctor.h"
#include "tether/event_text.h"
#include "tether/wpd_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

namespace framory::tether::test {
namespace {

namespace fs = std::filesystem;
using framory::test::describe;
using framory::test::EventLog;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The ids carry a vendor number after vid_, which the backend can turn into a name: 04a9 is Canon
// and 054c is Sony.
constexpr const char* CANON = "usb#vid_04a9&pid_32e5#1";
constexpr const char* SONY = "usb#vid_054c&pid_0c34#2";

// Two digits per byte, with leading zeros kept; without them the bytes could not be told apart
// when decoded.
std::string hex(const Bytes& bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02X}", b);
    return out;
}

// Runs the backend step by step on one thread. A test hands it bridge lines through event(), then
// looks at transport_->sent for the commands that went out and at log_ for the events that were
// reported. Time moves when a test changes now_.
class WpdBackendTest : public ::testing::Test {
protected:
    // May be called again within a test; it replaces the backend but keeps the store, transport
    // and log, so leftovers there must be cleared by the caller. The sink is set before start()
    // because starting already reports a message.
    WindowsWPDBackend& make(bool parallels = false) {
        WindowsWPDBackend::Options options;
        options.parallels_vm = parallels;
        // Reads now_ at each call, so a test can pass a timeout by moving that field without
        // waiting.
        options.clock = [this] { return now_; };
        backend_ = std::make_unique<WindowsWPDBackend>(store_, transport_, options);
        backend_->set_sink(log_.sink());
        backend_->set_resolver(build_resolver(store_));
        return *backend_;
    }
    // Works while the backend is running: it was built from the same store, so the next capture is
    // judged by the new settings.
    void set(const std::function<void(Settings&)>& change) { store_.set(store_.get().evolve(change)); }
    void event(const std::string& text) {
        // The line is merely queued here; the tick below makes the backend read and handle it.
        transport_->push(text.c_str());
        backend_->tick();
    }
    // A started backend with a Canon camera whose session is open.
    void ready(const char* camera = CANON, const char* extra = "") {
        // Both events are needed: the first makes the camera known, the second opens its session.
        // Log and commands are cleared at the end, so a test sees just the effects of its own
        // steps.
        make().start();
        // extra is pasted in before the closing brace, so a caller that uses it must start it with
        // a comma. Doubled braces are literal ones for fmt.
        event(fmt::format(R"({{"event": "camera_attached", "camera_id": "{}", "can_trigger": true{}}})", camera, extra));
        event(fmt::format(R"({{"event": "session_opened", "camera_id": "{}"}})", camera));
        log_.clear();
        transport_->sent.clear();
    }
    std::string today_folder() const { return (fs::path(root_.path()) / framory::test::today_text()).string(); }

    framory::test::TempDir root_;
    // Downloads go below the temporary folder. auto_connect is on by default and is turned off
    // here, so attaching a camera sends no connect command that a test didn't ask for.
    SettingsStore store_{Settings().evolve([this](Settings& s) {
        s.destination = root_.path();
        s.auto_connect = false;
    })};
    // Shared with the backend, so the test can still script failures and read the sent commands
    // after handing it over.
    std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
    std::chrono::steady_clock::time_point now_{};
    EventLog log_;
    // Declared last and so destroyed first, while the clock value, the log and the transport it
    // uses still exist.
    std::unique_ptr<WindowsWPDBackend> backend_;
};

TEST_F(WpdBackendTest, StartStopAndTheCamerasTheBridgeAnnounced) {
    make();
    // A failed start throws and leaves the backend stopped, but it can be started again once the
    // cause is gone.
    transport_->start_error = "Windows WPD bridge not found at x.";
    EXPECT_THROW(backend_->start(), BackendError);
    EXPECT_FALSE(backend_->is_running());
    transport_->start_error.reset();
    set([](Settings& s) { s.auto_connect = true; });
    backend_->start();
    // A second start does nothing. The count of 1 checked below covers this call and the failed
    // attempt as well.
    backend_->start();
    event(R"({"event": "camera_attached", "camera_id": "a", "name": "EOS", "vendor_id": 1193, "capabilities": ["x"]})");
    event(R"({"event": "camera_attached", "camera_id": "b"})");
    event(R"({"event": "camera_attached", "camera_id": "a", "name": "EOS R6"})");  // replaces, keeps its place
    EXPECT_EQ(transport_->starts, 1);
    // Announcing "a" twice gives one entry with the newer name, still in front of "b". A camera
    // that sends no name is listed as "Windows camera".
    ASSERT_EQ(backend_->cameras().size(), 2U);
    EXPECT_EQ(backend_->cameras()[0].name, "EOS R6");
    EXPECT_EQ(backend_->cameras()[0].transport, Transport::USB);
    EXPECT_EQ(backend_->cameras()[1].name, "Windows camera");
    // The repeated announcement asks for a connection again; no session had opened for "a" at that
    // point.
    EXPECT_THAT(transport_->sent_lines(), ElementsAre(R"({"command":"connect","camera_id":"a"})",
                                                      R"({"command":"connect","camera_id":"b"})",
                                                      R"({"command":"connect","camera_id":"a"})"));
    log_.clear();
    backend_->stop();
    // The second stop must add no events and must not stop the transport again.
    backend_->stop();
    EXPECT_THAT(log_.texts(), ElementsAre("CameraDetached(camera_id=a)", "CameraDetached(camera_id=b)"));
    EXPECT_THAT(backend_->cameras(), IsEmpty());
    EXPECT_EQ(transport_->stops, 1);
}

// The camera diagnostics over the bridge: the report's name, and every command and event of the
// session recorded in order for the trace.
TEST_F(WpdBackendTest, DiagnosticsRecordTheBridgeTraffic) {
    set([](Settings& s) { s.auto_connect = true; });
    DiagnosticsBackend made = wpd_diagnostics_backend(store_, transport_);
    EXPECT_EQ(made.report_name, "windows_wpd");
    // recording is a callable that may be empty, so it is checked before it is called.
    ASSERT_TRUE(made.recording);
    made.backend->set_sink(log_.sink());
    made.backend->start();
    transport_->push(R"({"event": "camera_attached", "camera_id": "a"})");
    made.backend->tick();
    ASSERT_EQ(made.backend->cameras().size(), 1U);

    // The trace keeps cause before effect: the attach event comes first, then the connect command
    // that auto_connect made of it.
    const std::vector<wpd::Message> entries = made.recording();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0]["sequence"], 1);
    EXPECT_EQ(entries[0]["direction"], "event");
    EXPECT_EQ(entries[0]["message"]["event"], "camera_attached");
    EXPECT_EQ(entries[1]["direction"], "command");
    EXPECT_EQ(entries[1]["message"].dump(), R"({"command":"connect","camera_id":"a"})");
    made.backend->stop();
}

TEST_F(WpdBackendTest, SessionsAndTheShutter) {
    make().start();
    event(R"({"event": "camera_attached", "camera_id": "a", "can_trigger": true})");
    // No session is open yet, so this sends nothing. The same holds for connecting to "nobody", a
    // camera that was never announced.
    backend_->trigger("a");
    backend_->connect("a");
    backend_->connect("nobody");
    // The camera said it can trigger, but that isn't enough: the session must be open too.
    EXPECT_FALSE(backend_->can_trigger("a"));
    event(R"({"event": "session_opened", "camera_id": "a"})");
    EXPECT_TRUE(backend_->can_trigger("a"));
    backend_->connect("a");  // ready: nothing
    backend_->trigger("a");
    backend_->disconnect("a");
    event(R"({"event": "session_closed", "camera_id": "a"})");
    EXPECT_THAT(transport_->sent_lines(),
                ElementsAre(R"({"command":"connect","camera_id":"a"})", R"({"command":"trigger","camera_id":"a"})",
                            R"({"command":"disconnect","camera_id":"a"})"));
    EXPECT_THAT(log_.types(), ElementsAre("BackendMessage", "CameraAttached", "CameraStateChanged", "CameraStateChanged",
                                          "CameraStateChanged"));
    // Closing the session takes the camera back to detected. It isn't removed, so no
    // CameraDetached appears in the list above.
    EXPECT_THAT(log_.texts().back(), HasSubstr("state=detected"));
}

TEST_F(WpdBackendTest, CapturesAreFilteredByExtension) {
    struct Case {
        Formats formats;
        const char* name;
        const char* outcome;
    };
    // The extension decides, in either case: ".cr3" passes as raw and ".jpeg" as JPEG. A movie is
    // refused even when both formats are wanted, as skip_movies is on by default.
    const std::vector<Case> cases{
        {Formats::JPEG, "IMG_1.CR3", "not a jpeg file"},  {Formats::RAW, "IMG_2.NRW", "not a raw file"},
        {Formats::BOTH, "MVI_3.MP4", "movie file"},       {Formats::RAW, "IMG_4.cr3", "download"},
        {Formats::JPEG, "IMG_5.jpeg", "download"},
    };
    ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set([&c](Settings& s) { s.formats = c.formats; });
        log_.clear();
        // The cases share one camera and one item id, so the results of the previous case have to
        // go first.
        transport_->sent.clear();
        event(fmt::format(R"({{"event": "object_added", "camera_id": "{}", "item_id": "i", "name": "{}", "size": 5}})",
                          CANON, c.name));
        if (std::string(c.outcome) == "download") {
            EXPECT_EQ(log_.types(), std::vector<std::string>{"CaptureDetected"});
            ASSERT_EQ(transport_->sent.size(), 1U);
            EXPECT_EQ(transport_->sent[0]["command"], "download");
        } else {
            ASSERT_EQ(log_.of<CaptureSkipped>().size(), 1U);
            EXPECT_EQ(log_.of<CaptureSkipped>()[0].reason, c.outcome);
            EXPECT_THAT(transport_->sent, IsEmpty());
        }
    }
}

TEST_F(WpdBackendTest, AnObjectWithoutANameIsDescribedFirst) {
    ready();
    // The name is needed to judge the format and to build the target path, so the backend asks for
    // it before anything else. The next event names a camera that was never attached and is
    // ignored.
    event(fmt::format(R"({{"event": "object_added", "camera_id": "{}", "item_id": "o1"}})", CANON));
    event(fmt::format(R"({{"event": "object_added", "camera_id": "unknown", "item_id": "o9", "name": "X.JPG"}})"));
    EXPECT_THAT(transport_->sent_lines(),
                ElementsAre(fmt::format(R"({{"command":"describe","camera_id":"{}","item_id":"o1"}})", CANON)));
    // The answer completes the earlier object, and the download is then requested under the same
    // item id.
    event(fmt::format(R"({{"event": "object_info", "camera_id": "{}", "item_id": "o1", "name": "IMG_0007.JPG",
                          "size": 12, "captured_at": "2026-08-17 10:20:30"}})",
                      CANON));
    ASSERT_EQ(log_.of<CaptureDetected>().size(), 1U);
    EXPECT_TRUE(log_.of<CaptureDetected>()[0].captured_at.has_value());
    const Json download = transport_->sent.back();
    EXPECT_EQ(download["command"], "download");
    EXPECT_EQ(download["item_id"], "o1");
    // The capture date 2026-08-17 gives the folder 260817 and the name prefix; 0001 is the running
    // number, and the extension is put in lower case.
    EXPECT_EQ(download["path"], (fs::path(root_.path()) / "260817" / "260817-0001.jpg").string());
    EXPECT_EQ(download["overwrite"], false);
    EXPECT_TRUE(fs::is_directory(fs::path(root_.path()) / "260817")) << "the policy made the folder";

    event(fmt::format(R"({{"event": "object_added", "camera_id": "{}", "item_id": "o2", "name": "B.JPG",
                          "captured_at": "yesterday"}})",
                      CANON));
    // A date that can't be read leaves captured_at empty, but the capture is still reported.
    EXPECT_FALSE(log_.of<CaptureDetected>().back().captured_at.has_value());
}

TEST_F(WpdBackendTest, AFinishedDownloadIsWhereThePolicySaidWhateverTheBridgeReports) {
    ready();
    event(fmt::format(R"({{"event": "object_added", "camera_id": "{}", "item_id": "o1", "name": "../../x/IMG.JPG"}})",
                      CANON));
    const std::string asked = transport_->sent.back()["path"];
    // The camera's name contains "../", yet the path stays in the day's folder. With no capture
    // time given, today's date is used.
    EXPECT_TRUE(asked.starts_with(today_folder() + "/")) << asked;
    event(fmt::format(R"({{"event": "download_progress", "camera_id": "{}", "item_id": "o1", "done": 1, "total": 2}})",
                      CANON));
    event(fmt::format(R"({{"event": "download_finished", "camera_id": "{}", "item_id": "o1", "path": "/etc/passwd"}})",
                      CANON));
    // Nothing was ever requested for this item, so it yields a message and no DownloadFinished.
    event(fmt::format(R"({{"event": "download_finished", "camera_id": "{}", "item_id": "never", "path": "/etc/x.jpg"}})",
                      CANON));
    const auto finished = log_.of<DownloadFinished>();
    ASSERT_EQ(finished.size(), 1U);
    // The saved path is the one that was asked for; "/etc/passwd" from the bridge is not passed
    // on.
    EXPECT_EQ(finished[0].saved_path, fs::path(asked));
    EXPECT_EQ(finished[0].saved_name, fs::path(asked).filename().string());
    EXPECT_EQ(log_.of<DownloadProgress>().size(), 1U);
    EXPECT_THAT(log_.of<BackendMessage>().back().text,
                HasSubstr("Ignored a finished download that was never requested (item never)."));
}

TEST_F(WpdBackendTest, CanonEventDataBecomesCapturesOncePerHandle) {
    set([](Settings& s) { s.formats = Formats::BOTH; });
    ready();
    // Two new objects, then 0x92 once more under another record code. The stream is also sent
    // twice, and the result must still be one download per handle.
    const Bytes stream = concat({eos_record(0xC1A7, eos_object_payload(0x91, 1, 0xB103, 40, "IMG_0001.CR3")),
                                 eos_record(0xC1A7, eos_object_payload(0x92, 1, 0x3801, 30, "IMG_0001.JPG")),
                                 eos_record(0xC186, eos_object_payload(0x92, 1, 0x3801, 30, "IMG_0001.JPG"))});
    event(fmt::format(R"({{"event": "canon_event_data", "camera_id": "{}", "data_hex": "{}"}})", CANON, hex(stream)));
    event(fmt::format(R"({{"event": "canon_event_data", "camera_id": "{}", "data_hex": "{}"}})", CANON, hex(stream)));
    std::vector<std::string> items;
    for (const auto& c : transport_->sent) items.push_back(c["item_id"]);
    // A handle becomes an item id of 0x and eight digits, so 0x91 reads 0x00000091.
    EXPECT_THAT(items, ElementsAre("0x00000091", "0x00000092"));
    EXPECT_TRUE(log_.of<CaptureDetected>()[0].is_raw);
    EXPECT_EQ(fs::path(std::string(transport_->sent[0]["path"])).stem(),
              fs::path(std::string(transport_->sent[1]["path"])).stem())
        << "the pair shares one number";

    log_.clear();
    // "G" is no hex digit, so the whole payload is refused with one error that is marked
    // recoverable.
    event(fmt::format(R"({{"event": "canon_event_data", "camera_id": "{}", "data_hex": "0G"}})", CANON));
    EXPECT_THAT(log_.texts(), ElementsAre(fmt::format("CameraError(camera_id={}, message=Invalid Canon event payload, "
                                                      "recoverable=true, device_busy=false)",
                                                      CANON)));
}

TEST_F(WpdBackendTest, OneSonyDescribeAtATime) {
    ready(SONY);
    // The same property with two frames waiting (0x8002) and with none (0x8000).
    const std::string waiting = hex(sony_blob({sony_record({0xD215, 4, 2, 0x8002})}));
    const std::string empty = hex(sony_blob({sony_record({0xD215, 4, 2, 0x8000})}));
    const auto prop_event = [&](const std::string& data) {
        event(fmt::format(R"({{"event": "sony_prop_data", "camera_id": "{}", "data_hex": "{}"}})", SONY, data));
    };
    // The empty buffer asks for nothing, the first waiting report sends a describe, and the second
    // is held back because one is already under way.
    prop_event(empty);
    prop_event(waiting);
    prop_event(waiting);
    EXPECT_THAT(transport_->sent_lines(),
                ElementsAre(fmt::format(R"({{"command":"sony_describe","camera_id":"{}"}})", SONY)));
    const Bytes info = object_info_dataset(ObjectInfoFields{.size = 25, .name = u"DSC00001.JPG"});
    event(fmt::format(R"({{"event": "sony_object_info", "camera_id": "{}", "data_hex": "{}"}})", SONY, hex(info)));
    EXPECT_EQ(transport_->sent.back()["command"], "download");
    // The head object has one fixed handle, so each Sony download uses this same item id. Asking
    // again too early would therefore name the same object twice.
    EXPECT_EQ(transport_->sent.back()["item_id"], "0xffffc001");
    prop_event(waiting);
    EXPECT_EQ(transport_->sent.size(), 2U) << "still claimed while the download runs";
    // A failed download releases the claim, so the next report of waiting frames starts over with
    // a describe.
    event(fmt::format(R"({{"event": "download_failed", "camera_id": "{}", "item_id": "0xffffc001", "message": "USB"}})",
                      SONY));
    prop_event(waiting);
    EXPECT_EQ(transport_->sent.back()["command"], "sony_describe");

    log_.clear();
    // "xyz" isn't hex, and "1" further down has an odd number of digits. Each gives its own
    // recoverable error, and the waiting report between them gives none.
    event(fmt::format(R"({{"event": "sony_object_info", "camera_id": "{}", "data_hex": "xyz"}})", SONY));
    prop_event(waiting);
    prop_event("1");
    EXPECT_THAT(log_.texts(),
                ElementsAre(fmt::format("CameraError(camera_id={}, message=Invalid Sony object metadata, recoverable=true, "
                                        "device_busy=false)",
                                        SONY),
                            fmt::format("CameraError(camera_id={}, message=Invalid Sony property payload, "
                                        "recoverable=true, device_busy=false)",
                                        SONY)));
    EXPECT_EQ(transport_->sent.back()["command"], "sony_describe") << "the bad metadata released the claim";
}

TEST_F(WpdBackendTest, TheCameraCopyIsDeletedOnlyAfterAVerifiedSave) {
    set([](Settings& s) { s.delete_after_download = true; });
    struct Case {
        const char* camera;
        int reported;
        int written;  // -1: no file
        std::string outcome;
    };
    // The saved size must equal a size the camera reported: 12 against 12 deletes. A reported 0
    // counts as unknown, 99 is a mismatch, and a missing file can't be measured, so these three
    // keep the camera copy and give one warning. For Sony no delete is sent and nothing is said,
    // even when the sizes match.
    const std::vector<Case> cases{
        {CANON, 12, 12, "delete"},
        {CANON, 0, 12, "saved 12 bytes but the camera reported an unknown size bytes."},
        {CANON, 99, 12, "saved 12 bytes but the camera reported 99 bytes."},
        {CANON, 12, -1, "cannot verify the saved file ("},
        {SONY, 12, 12, "nothing"},
    };
    make().start();
    for (const char* camera : {CANON, SONY}) {
        event(fmt::format(R"({{"event": "camera_attached", "camera_id": "{}", "vendor_id": {}}})", camera,
                          camera == SONY ? 0x054C : 0x04A9));
    }
    int item = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        // A new id for each case keeps its request apart from the earlier ones.
        const std::string id = std::to_string(++item);
        event(fmt::format(R"({{"event": "object_added", "camera_id": "{}", "item_id": "{}", "name": "F{}.JPG", "size": {}}})",
                          c.camera, id, id, c.reported));
        // Must be read before the commands are cleared below. The file is written exactly where
        // the backend asked for it, since that is the file it measures.
        const std::string path = transport_->sent.back()["path"];
        if (c.written >= 0) framory::test::write_text_file(path, std::string(static_cast<std::size_t>(c.written), 'x'));
        log_.clear();
        // Cleared after the download request, so what follows is the reaction to the finished
        // download alone.
        transport_->sent.clear();
        event(fmt::format(R"({{"event": "download_finished", "camera_id": "{}", "item_id": "{}", "path": "{}"}})",
                          c.camera, id, path));
        const auto warnings = log_.of<BackendMessage>();
        if (c.outcome == "delete") {
            EXPECT_THAT(transport_->sent_lines(),
                        ElementsAre(fmt::format(R"({{"command":"delete","camera_id":"{}","item_id":"{}"}})", c.camera, id)));
        } else if (c.outcome == "nothing") {
            EXPECT_THAT(transport_->sent, IsEmpty());
            EXPECT_THAT(warnings, IsEmpty());
        } else {
            EXPECT_THAT(transport_->sent, IsEmpty());
            ASSERT_EQ(warnings.size(), 1U);
            EXPECT_THAT(warnings[0].text, HasSubstr("Not deleting " + fs::path(path).filename().string() + ": " + c.outcome));
        }
    }
    log_.clear();
    event(fmt::format(R"({{"event": "delete_failed", "camera_id": "{}", "message": "access denied"}})", CANON));
    EXPECT_EQ(log_.of<BackendMessage>().at(0).text,
              "Downloaded file was kept, but Windows could not delete its camera copy: access denied");
}

TEST_F(WpdBackendTest, DeviceProblemsCarryGuidanceAndMessagesPassThrough) {
    for (const bool parallels : {false, true}) {
        log_.clear();
        make(parallels).start();
        // No camera was attached under this id. The vendor in the message comes from the id text
        // itself, where VID_054C means Sony.
        event(R"({"event": "device_problem", "camera_id": "USB#VID_054C&PID_0994", "problem_code": 43})");
        event(R"({"event": "message", "camera_id": "a", "text": "bridge says hi", "level": "success"})");
        event(R"({"event": "error", "camera_id": "a", "message": "busy", "device_busy": true})");
        // An unknown event, and a line with no event at all, are both dropped without a report;
        // the exact list below would show one.
        event(R"({"event": "no_such_event"})");
        event(R"({"no_event": 1})");
        const std::string guidance =
            parallels ? " Parallels is running this Windows VM: assign the camera to Windows in the Parallels Devices "
                        "menu, then unplug, power-cycle, and reconnect it."
                      : " Unplug, power-cycle, and reconnect the camera.";
        // The first entry comes from start(), the other three from the events above. A message
        // keeps its level and camera id, and device_busy is carried over into the error.
        EXPECT_THAT(log_.texts(),
                    ElementsAre("BackendMessage(text=Windows WPD backend running., level=info, camera_id=)",
                                "BackendMessage(text=Windows could not start the connected Sony camera (device problem "
                                "Code 43)." + guidance + ", level=error, camera_id=USB#VID_054C&PID_0994)",
                                "BackendMessage(text=bridge says hi, level=success, camera_id=a)",
                                "CameraError(camera_id=a, message=busy, recoverable=true, device_busy=true)"));
    }
    // The vendor number is found in upper or lower case; one that isn't known gives the neutral
    // name "Camera".
    EXPECT_EQ(WindowsWPDBackend::usb_vendor_name("usb#VID_04B0&pid"), "Nikon");
    EXPECT_EQ(WindowsWPDBackend::usb_vendor_name("usb#vid_04a9"), "Canon");
    EXPECT_EQ(WindowsWPDBackend::usb_vendor_name("usb#vid_1234"), "Camera");
    EXPECT_TRUE(WindowsWPDBackend::names_parallels("Parallels International GmbH.", "Parallels ARM Virtual Machine"));
    // A missing model isn't accepted, even with a maker that matches.
    EXPECT_FALSE(WindowsWPDBackend::names_parallels("Parallels", std::nullopt));
    EXPECT_FALSE(WindowsWPDBackend::names_parallels("LENOVO", "ThinkPad"));
}

TEST_F(WpdBackendTest, ALostBridgeEndsInOneErrorAndTheBackendStartsAgain) {
    ready();
    transport_->gone_on_poll = true;
    backend_->tick();
    // The second tick must stay silent: the loss is reported once, with the cameras detached
    // before the message.
    backend_->tick();
    EXPECT_THAT(log_.texts(),
                ElementsAre(fmt::format("CameraDetached(camera_id={})", CANON),
                            "BackendMessage(text=The WPD bridge stopped unexpectedly (it crashed). Tethering has stopped; "
                            "switch it off and on again in Preferences to restart the bridge., level=error, camera_id=)"));
    EXPECT_FALSE(backend_->is_running());
    backend_->start();
    EXPECT_EQ(transport_->starts, 2);

    // A command that finds the bridge gone inside the tick: the same single error.
    event(fmt::format(R"({{"event": "camera_attached", "camera_id": "{}", "can_trigger": true}})", CANON));
    event(fmt::format(R"({{"event": "session_opened", "camera_id": "{}"}})", CANON));
    log_.clear();
    // This makes the download command fail while the tick is handling the capture. CaptureDetected
    // is therefore already out when the camera is detached, and the tick reports the error without
    // throwing.
    transport_->gone_on_send = true;
    event(fmt::format(R"({{"event": "object_added", "camera_id": "{}", "item_id": "1", "name": "A.JPG"}})", CANON));
    EXPECT_THAT(log_.types(), ElementsAre("CaptureDetected", "CameraDetached", "BackendMessage"));
    EXPECT_EQ(log_.of<BackendMessage>()[0].level, "error");

    // Outside the tick the caller gets the error (and reports it); the cameras are detached.
    transport_->gone_on_send = false;
    // The backend stopped itself after the loss, so it needs a fresh start, and the camera has to
    // be announced and opened again.
    backend_->start();
    event(fmt::format(R"({{"event": "camera_attached", "camera_id": "{}", "can_trigger": true}})", CANON));
    event(fmt::format(R"({{"event": "session_opened", "camera_id": "{}"}})", CANON));
    log_.clear();
    transport_->gone_on_send = true;
    EXPECT_THROW(backend_->trigger(CANON), BridgeGone);
    // No BackendMessage here, because the thrown error already tells the caller; adding one would
    // report the same loss twice.
    EXPECT_THAT(log_.types(), ElementsAre("CameraDetached"));
    EXPECT_FALSE(backend_->is_running());
}

TEST_F(WpdBackendTest, AConnectTheBridgeNeverAnswersEndsInAnError) {
    make().start();
    event(R"({"event": "camera_attached", "camera_id": "a"})");
    event(R"({"event": "camera_attached", "camera_id": "b"})");
    backend_->connect("a");
    backend_->connect("b");
    // Both requests were made at time 0. Camera "b" answers after 10 seconds, which ends its wait.
    now_ += std::chrono::seconds(10);
    event(R"({"event": "session_opened", "camera_id": "b"})");
    // Now 21 seconds have passed since the requests, one more than the limit of 20, so "a" fails.
    // The second tick must not repeat the error.
    now_ += std::chrono::seconds(11);
    backend_->tick();
    backend_->tick();
    const auto errors = log_.of<CameraError>();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].camera_id, "a");
    // Marked as not recoverable, unlike the errors for bad payloads; the message asks the user to
    // reconnect the camera.
    EXPECT_FALSE(errors[0].recoverable);
    EXPECT_EQ(errors[0].message, "The camera did not answer the connection request within 20 seconds. Unplug and "
                                 "reconnect it, then try again.");
}

}  // namespace
}  // namespace framory::tether::test
