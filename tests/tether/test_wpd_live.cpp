// The Windows backend against the fake bridge program, through the real child-process transport:
// a whole session (discovery, Canon and Sony bodies, a hostile file name, unplug, crash), and the
// same session replayed from its recording.
#include "tether/backends/windows_wpd.h"

#include "tether/capture_files.h"
#include "tether/codec_fixtures.h"
#include "tether/core/policy.h"
#include "tether/event_text.h"
#include "tether/wpd_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace framory::tether::test {
namespace {

namespace fs = std::filesystem;
using framory::test::EventLog;
using ::testing::ElementsAre;

constexpr const char* CANON = "usb#vid_04a9&pid_32e5#1";
constexpr const char* SONY = "usb#vid_054c&pid_0c34#2";

// "DownloadFinished item_id=0x91" from the event's full text: its type and item, if any.
std::string brief(const std::string& text) {
    std::string out = text.substr(0, text.find('('));
    const std::size_t item = text.find("item_id=");
    if (item != std::string::npos) out += " " + text.substr(item, text.find(',', item) - item);
    return out;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

Json step(const std::string& text) { return Json::parse(text); }

// The bridge's side of a download it was asked for: write the file, report progress and the end.
void download_steps(std::vector<Json>& script, const std::string& item, int size, const std::string& reported_path = "${path}") {
    script.push_back(step(fmt::format(R"({{"expect": {{"command": "download", "item_id": "{}"}}}})", item)));
    script.push_back(step(fmt::format(R"({{"write_file": {{"size": {}}}}})", size)));
    script.push_back(step(fmt::format(
        R"({{"send": {{"event": "download_progress", "camera_id": "${{camera_id}}", "item_id": "${{item_id}}", "done": {}, "total": {}}}}})",
        size / 2, size)));
    script.push_back(step(fmt::format(
        R"({{"send": {{"event": "download_finished", "camera_id": "${{camera_id}}", "item_id": "${{item_id}}", "path": "{}"}}}})",
        reported_path)));
}

std::vector<Json> session_script() {
    std::vector<Json> s;
    s.push_back(step(fmt::format(
        R"({{"send": {{"event": "camera_attached", "camera_id": "{}", "name": "Canon EOS R6", "vendor_id": 1193, "product_id": 13029, "can_trigger": true}}}})",
        CANON)));
    s.push_back(step(fmt::format(R"({{"expect": {{"command": "connect", "camera_id": "{}"}}}})", CANON)));
    s.push_back(step(R"({"send": {"event": "session_opened", "camera_id": "${camera_id}"}})"));
    // A RAW and JPEG pair from the Canon body's event stream.
    const Bytes stream = concat({eos_record(0xC1A7, eos_object_payload(0x91, 1, 0xB103, 40, "IMG_0001.CR3")),
                                 eos_record(0xC1A7, eos_object_payload(0x92, 1, 0x3801, 30, "IMG_0001.JPG"))});
    s.push_back(step(fmt::format(R"({{"send": {{"event": "canon_event_data", "camera_id": "{}", "data_hex": "{}"}}}})",
                                 CANON, hex(stream))));
    download_steps(s, "0x00000091", 40);
    download_steps(s, "0x00000092", 30);
    // A Sony body with two frames in its buffer.
    s.push_back(step(fmt::format(
        R"({{"send": {{"event": "camera_attached", "camera_id": "{}", "name": "ILCE-7M3", "vendor_id": 1356}}}})", SONY)));
    s.push_back(step(fmt::format(R"({{"expect": {{"command": "connect", "camera_id": "{}"}}}})", SONY)));
    s.push_back(step(R"({"send": {"event": "session_opened", "camera_id": "${camera_id}"}})"));
    for (int frame = 2; frame >= 1; --frame) {
        s.push_back(step(fmt::format(R"({{"send": {{"event": "sony_prop_data", "camera_id": "{}", "data_hex": "{}"}}}})",
                                     SONY, hex(sony_blob({sony_record({0xD215, 4, 2, 0x8000u + frame})})))));
        s.push_back(step(fmt::format(R"({{"expect": {{"command": "sony_describe", "camera_id": "{}"}}}})", SONY)));
        const std::u16string name = frame == 2 ? u"DSC00001.JPG" : u"DSC00002.JPG";
        s.push_back(step(fmt::format(R"({{"send": {{"event": "sony_object_info", "camera_id": "{}", "data_hex": "{}"}}}})",
                                     SONY, hex(object_info_dataset(ObjectInfoFields{.size = 25, .name = name})))));
        download_steps(s, "0xffffc001", 25);
    }
    // A name that tries to leave the capture folder, and a bridge that reports another path.
    s.push_back(step(fmt::format(
        R"({{"send": {{"event": "object_added", "camera_id": "{}", "item_id": "../../h", "name": "../../../evil/IMG_0002.JPG", "size": 12}}}})",
        CANON)));
    download_steps(s, "../../h", 12, "/tmp/evil.jpg");
    s.push_back(step(fmt::format(R"({{"send": {{"event": "camera_detached", "camera_id": "{}"}}}})", SONY)));
    s.push_back(step(R"({"sleep_ms": 100})"));
    s.push_back(step(R"({"exit": 5})"));
    return s;
}

class WpdLiveTest : public ::testing::Test {
protected:
    std::unique_ptr<WindowsWPDBackend> make(std::shared_ptr<WPDTransport> transport) {
        WindowsWPDBackend::Options options;
        options.parallels_vm = false;
        auto backend = std::make_unique<WindowsWPDBackend>(store_, std::move(transport), options);
        backend->set_sink(log_.sink());
        backend->set_resolver(build_resolver(store_));
        return backend;
    }
    // Ticks (as the controller's timer would) until the condition holds; five seconds at most.
    template <typename Condition>
    bool tick_until(WindowsWPDBackend& backend, Condition&& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            backend.tick();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::size_t count(const std::string& type) const {
        const auto types = log_.types();
        return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
    }
    std::vector<std::string> files() const { return framory::test::files_under(root_.path()); }
    static std::string today() { return framory::test::today_text(); }

    // Runs the whole session as the user would (the two connects); the live bridge's events end
    // with its crash, a replay's with the Sony body's detachment.
    void run_session(WindowsWPDBackend& backend, bool live = true) {
        backend.start();
        ASSERT_TRUE(tick_until(backend, [&] { return count("CameraAttached") == 1; }));
        backend.connect(CANON);
        ASSERT_TRUE(tick_until(backend, [&] { return count("CameraAttached") == 2; }));
        backend.connect(SONY);
        if (live) {
            ASSERT_TRUE(tick_until(backend, [&] { return count("BackendMessage") == 2; })) << "until the crash";
        } else {
            ASSERT_TRUE(tick_until(backend, [&] { return count("CameraDetached") == 1; }));
        }
    }

    FakeBridge bridge_;
    framory::test::TempDir root_;
    SettingsStore store_{Settings().evolve([this](Settings& s) {
        s.destination = root_.path();
        s.auto_connect = false;
        s.formats = Formats::BOTH;
    })};
    EventLog log_;
};

TEST_F(WpdLiveTest, AWholeSessionThroughTheBridgeProgram) {
    bridge_.script(session_script());
    auto backend = make(bridge_.transport());
    run_session(*backend);

    std::vector<std::string> texts;
    for (const auto& text : log_.texts()) texts.push_back(brief(text));
    EXPECT_THAT(texts,
                ElementsAre("BackendMessage", "CameraAttached", "CameraStateChanged", "CameraStateChanged",
                            "CaptureDetected item_id=0x00000091", "CaptureDetected item_id=0x00000092",
                            "DownloadProgress item_id=0x00000091", "DownloadFinished item_id=0x00000091",
                            "DownloadProgress item_id=0x00000092", "DownloadFinished item_id=0x00000092",
                            "CameraAttached", "CameraStateChanged", "CameraStateChanged",
                            "CaptureDetected item_id=0xffffc001", "DownloadProgress item_id=0xffffc001",
                            "DownloadFinished item_id=0xffffc001", "CaptureDetected item_id=0xffffc001",
                            "DownloadProgress item_id=0xffffc001", "DownloadFinished item_id=0xffffc001",
                            "CaptureDetected item_id=../../h", "DownloadProgress item_id=../../h",
                            "DownloadFinished item_id=../../h", "CameraDetached", "CameraDetached",
                            "BackendMessage"));
    // Placed and named by the capture policy: the pair shares a number, the hostile name stays inside.
    const std::string day = today();
    EXPECT_THAT(files(), ElementsAre(fmt::format("{0}/{0}-0001.cr3", day), fmt::format("{0}/{0}-0001.jpg", day),
                                     fmt::format("{0}/{0}-0002.jpg", day), fmt::format("{0}/{0}-0003.jpg", day),
                                     fmt::format("{0}/{0}-0004.jpg", day)));
    EXPECT_EQ(log_.of<DownloadFinished>().back().saved_path, fs::path(root_.path()) / day / (day + "-0004.jpg"));
    EXPECT_EQ(log_.of<CameraDetached>().back().camera_id, CANON) << "the crash detaches what was left";
    EXPECT_EQ(log_.of<BackendMessage>().back().text,
              "The WPD bridge stopped unexpectedly (exit code 5). Tethering has stopped; switch it off and on again in Preferences to restart the bridge.");
    EXPECT_FALSE(backend->is_running());

    // Started again, a new bridge runs.
    bridge_.script({step(R"({"send": {"event": "message", "text": "back"}})")});
    backend->start();
    ASSERT_TRUE(tick_until(*backend, [&] { return log_.of<BackendMessage>().back().text == "back"; }));
    backend->stop();
    EXPECT_EQ(bridge_.log_lines_starting("arg").size(), 2U);
}

TEST_F(WpdLiveTest, ReplayingTheRecordingGivesTheSameEvents) {
    bridge_.script(session_script());
    auto recording = std::make_shared<RecordingWPDTransport>(bridge_.transport());
    auto live = make(recording);
    run_session(*live);
    live.reset();
    // Up to the crash, which the bridge's traffic does not hold.
    std::vector<std::string> recorded = log_.texts();
    recorded.resize(recorded.size() - 2);
    ASSERT_EQ(recorded.back().substr(0, 14), "CameraDetached");

    log_.clear();
    fs::remove_all(fs::path(root_.path()));
    fs::create_directories(fs::path(root_.path()));
    auto replay = std::make_shared<ReplayWPDTransport>(recording->entries());
    auto backend = make(replay);
    // Nobody writes the files in a replay: the resolver puts each in place, as the bridge did, so
    // the next capture is numbered as it was.
    backend->set_resolver([resolve = build_resolver(store_)](const CaptureContext& capture) {
        auto request = resolve(capture);
        if (request) framory::test::write_text_file(request->path().string(), "");
        return request;
    });
    run_session(*backend, /*live=*/false);
    EXPECT_TRUE(replay->complete());
    EXPECT_EQ(log_.texts(), recorded);
}

}  // namespace
}  // namespace framory::tether::test
