/*
 * Drives the simulated camera backend through its lifecycle and its captures, and checks the
 * events it emits and the files it writes. A press, made by trigger or by tick, produces the
 * configured kinds of file; settings filter them, the resolver chooses folder and name, and the
 * backend writes the bytes. Every event goes through the sink into a log that the tests clear
 * after start, so that the expected lists hold just the events of the step under test. Backend,
 * resolver and test share one settings store, which the tests change between steps.
 */
#include "tether/backends/fake.h"
#include "tether/capture_files.h"
#include "tether/core/policy.h"
#include "tether/event_text.h"

#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

namespace framory::tether {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The tests keep their backends in local variables, so a backend is gone before the store and the
// log it was given.
class FakeBackendTest : public ::testing::Test {
protected:
    // A backend over the store, with the capture policy as resolver and the log as sink.
    std::unique_ptr<FakeBackend> make(std::optional<std::vector<CameraInfo>> cameras = std::nullopt,
                                      int per_tick = 1, std::vector<std::string> shoots = {"jpeg", "raw"}) {
        // No camera list means the one default camera, an empty list would mean none. `per_tick`
        // is the number of presses one tick makes on an open camera, and `shoots` the kinds of
        // file one press yields.
        auto backend = std::make_unique<FakeBackend>(store_, std::move(cameras), per_tick, std::move(shoots));
        backend->set_sink(log_.sink());
        backend->set_resolver(build_resolver(store_));
        return backend;
    }
    // Takes a plain function pointer, so it accepts only lambdas without captures. Tests that need
    // local values call store_.set themselves.
    void set(void (*change)(Settings&)) { store_.set(store_.get().evolve(change)); }
    // Every file under the root, relative to it, sorted.
    std::vector<std::string> files() const { return test::files_under(root_.path()); }
    static std::string today() { return test::today_text(); }

    test::TempDir root_;
    // Must come after root_, whose path it reads while being built.
    SettingsStore store_{Settings().evolve([&](Settings& s) { s.destination = root_.path(); })};
    test::EventLog log_;
};

TEST_F(FakeBackendTest, LifecycleEventsAndIdempotentCalls) {
    auto backend = make();
    // The simulated picture has a fixed size of 1348 bytes, the number that returns in the events
    // below, and begins like a JPEG file.
    EXPECT_EQ(FakeBackend::capture_content().size(), 1348u);
    EXPECT_EQ(FakeBackend::capture_content().substr(0, 4), "\xFF\xD8\xFF\xE0");

    backend->start();
    // A second start emits nothing, and connecting an open or an unknown camera is silent too: the
    // log below holds one set of events.
    backend->start();
    backend->connect("fake-0001");  // already open
    backend->connect("nobody");
    EXPECT_THAT(log_.texts(),
                ElementsAre("BackendMessage(text=Fake backend running — no real camera involved., level=info, "
                            "camera_id=)",
                            "CameraAttached(camera=<fake-0001>)",
                            "CameraStateChanged(camera_id=fake-0001, state=ready, detail=)"));
    EXPECT_TRUE(backend->can_trigger("fake-0001"));
    EXPECT_FALSE(backend->can_trigger("nobody"));

    log_.clear();
    backend->disconnect("fake-0001");
    backend->disconnect("fake-0001");
    EXPECT_FALSE(backend->can_trigger("fake-0001"));
    // The session is already closed, so stopping reports the detachment without another state
    // change. The repeated disconnect and stop add nothing.
    backend->stop();
    backend->stop();
    EXPECT_THAT(log_.texts(), ElementsAre("CameraStateChanged(camera_id=fake-0001, state=detected, detail=)",
                                          "CameraDetached(camera_id=fake-0001)"));

    // Without auto_connect the camera is only announced; it can be started again after stop.
    set([](Settings& s) { s.auto_connect = false; });
    log_.clear();
    backend->start();
    // The same backend object picks up the changed setting at its next start: no READY event
    // follows the attachment, and the camera cannot be triggered.
    EXPECT_THAT(log_.types(), ElementsAre("BackendMessage", "CameraAttached"));
    EXPECT_FALSE(backend->can_trigger("fake-0001"));
    ASSERT_EQ(backend->cameras().size(), 1u);
    EXPECT_EQ(backend->cameras()[0], FakeBackend::default_camera());
}

TEST_F(FakeBackendTest, DefaultPressSkipsRawAndDownloadsJpeg) {
    auto backend = make();
    backend->start();
    log_.clear();
    // One press yields two files. The raw one is skipped before the JPEG is announced, and
    // progress is reported once, at half the size: 1348 / 2 = 674.
    backend->trigger("fake-0001");
    const std::string folder = (fs::path(root_.path()) / today()).string();
    EXPECT_THAT(
        log_.texts(),
        ElementsAre("CaptureSkipped(camera_id=fake-0001, item_id=IMG_0001.CR3, original_name=IMG_0001.CR3, "
                    "reason=not a jpeg file)",
                    "CaptureDetected(camera_id=fake-0001, item_id=IMG_0001.JPG, original_name=IMG_0001.JPG, "
                    "is_raw=false, size=1348, captured_at=<time>)",
                    "DownloadProgress(camera_id=fake-0001, item_id=IMG_0001.JPG, done=674, total=1348)",
                    fmt::format("DownloadFinished(camera_id=fake-0001, item_id=IMG_0001.JPG, "
                                "saved_path={}/{}-0001.jpg, saved_name={}-0001.jpg)",
                                folder, today(), today())));
    EXPECT_EQ(test::read_text_file(folder + "/" + today() + "-0001.jpg"), FakeBackend::capture_content());
}

TEST_F(FakeBackendTest, FormatFilterAndFallback) {
    // `saved` holds paths relative to the root, in sorted order; `types` is the exact sequence of
    // events for one press.
    struct Case {
        Formats formats;
        bool fallback;
        std::vector<std::string> shoots;
        std::vector<std::string> types;
        std::vector<std::string> saved;
    };
    const std::string d = today();
    // With JPEG wanted and only raw shot, the fallback decides between a warning plus download and
    // a plain skip. A skip comes before the downloads of the same press, and a press that yields
    // no file emits nothing at all.
    const Case cases[] = {
        {Formats::JPEG, true, {"raw"},
         {"BackendMessage", "CaptureDetected", "DownloadProgress", "DownloadFinished"}, {d + "/" + d + "-0001.cr3"}},
        {Formats::JPEG, false, {"raw"}, {"CaptureSkipped"}, {}},
        {Formats::RAW, true, {"jpeg", "raw"},
         {"CaptureSkipped", "CaptureDetected", "DownloadProgress", "DownloadFinished"}, {d + "/" + d + "-0001.cr3"}},
        {Formats::BOTH, false, {"jpeg", "raw"},
         {"CaptureDetected", "DownloadProgress", "DownloadFinished", "CaptureDetected", "DownloadProgress",
          "DownloadFinished"},
         {d + "/" + d + "-0001.cr3", d + "/" + d + "-0001.jpg"}},
        {Formats::BOTH, true, {}, {}, {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own root and a new backend, so all expected names carry the number
        // 0001.
        test::TempDir root;
        store_.set(store_.get().evolve([&](Settings& s) {
            s.destination = root.path();
            s.formats = c.formats;
            s.fallback_to_any = c.fallback;
        }));
        auto backend = make(std::nullopt, 1, c.shoots);
        backend->start();
        log_.clear();
        backend->trigger("fake-0001");
        EXPECT_EQ(log_.types(), c.types) << to_text(c.formats);
        std::vector<std::string> saved;
        for (const auto& f : log_.of<DownloadFinished>()) {
            saved.push_back(f.saved_path.lexically_relative(root.path()).string());
        }
        // Downloads are logged in the order they happen, while the table is sorted.
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(saved, c.saved) << to_text(c.formats);
    }
    // The texts of the fallback warning and the filter skip.
    store_.set(store_.get().evolve([&](Settings& s) { s.formats = Formats::JPEG; }));
    // Fallback is still on from the last case of the table, which is why changing the formats is
    // enough to bring out the warning.
    auto backend = make(std::nullopt, 1, {"raw"});
    backend->start();
    log_.clear();
    backend->trigger("fake-0001");
    EXPECT_EQ(test::describe(log_.events.at(0)),
              "BackendMessage(text=No JPEG in this capture — downloading what the camera sent instead., "
              "level=warning, camera_id=fake-0001)");
}

TEST_F(FakeBackendTest, CounterAndTicks) {
    CameraInfo second = FakeBackend::default_camera();
    second.camera_id = "fake-0002";
    // The second camera's record denies remote triggering, which shows below that can_trigger
    // reads the record while trigger looks at the open session alone.
    second.can_trigger = false;
    set([](Settings& s) { s.formats = Formats::BOTH; });
    // Two presses per tick, one JPEG per press.
    auto backend = make(std::vector<CameraInfo>{FakeBackend::default_camera(), second}, 2, {"jpeg"});
    backend->set_resolver(nullptr);  // detection only

    backend->trigger("fake-0001");  // not running, not open: nothing, the counter stays
    backend->tick();
    EXPECT_TRUE(log_.events.empty());

    backend->start();
    EXPECT_FALSE(backend->can_trigger("fake-0002")) << "its record says it cannot";
    log_.clear();
    backend->trigger("fake-0002");  // trigger itself needs only an open session
    backend->tick();                // two presses on each open camera
    std::vector<std::string> shots;
    // The counter is shared by the cameras: the single trigger takes number 1, then the tick gives
    // 2 and 3 to the first camera and 4 and 5 to the second.
    for (const auto& d : log_.of<CaptureDetected>()) shots.push_back(d.camera_id + ":" + d.original_name);
    EXPECT_THAT(shots, ElementsAre("fake-0002:IMG_0001.JPG", "fake-0001:IMG_0002.JPG", "fake-0001:IMG_0003.JPG",
                                   "fake-0002:IMG_0004.JPG", "fake-0002:IMG_0005.JPG"));

    // With zero presses per tick, ticking an open camera never takes a picture.
    auto idle = make(std::nullopt, 0);
    idle->start();
    log_.clear();
    for (int i = 0; i < 5; ++i) idle->tick();
    EXPECT_TRUE(log_.events.empty());
}

TEST_F(FakeBackendTest, ResolverDeclinesOrFails) {
    auto backend = make(std::nullopt, 1, {"jpeg"});
    // The first press is declined by returning no request, the second ends in an exception. The
    // checks in between see the second press alone.
    backend->set_resolver([](const CaptureContext& c) -> std::optional<DownloadRequest> {
        if (c.original_name == "IMG_0001.JPG") return std::nullopt;
        EXPECT_EQ(c.extension, ".JPG");
        EXPECT_EQ(c.size, 1348);
        EXPECT_EQ(c.camera.camera_id, "fake-0001");
        throw TemplateError("unknown token {x}");
    });
    backend->start();
    log_.clear();
    backend->trigger("fake-0001");
    backend->trigger("fake-0001");
    // Both captures are announced before the resolver is asked. Declining turns into a skip and
    // the exception into a failed download with its message; it does not escape from trigger.
    EXPECT_THAT(log_.texts(),
                ElementsAre(::testing::StartsWith("CaptureDetected(camera_id=fake-0001, item_id=IMG_0001.JPG"),
                            "CaptureSkipped(camera_id=fake-0001, item_id=IMG_0001.JPG, original_name=IMG_0001.JPG, "
                            "reason=declined by naming policy)",
                            ::testing::StartsWith("CaptureDetected(camera_id=fake-0001, item_id=IMG_0002.JPG"),
                            "DownloadFailed(camera_id=fake-0001, item_id=IMG_0002.JPG, message=unknown token {x})"));
    EXPECT_TRUE(files().empty());
}

TEST_F(FakeBackendTest, WriteFailuresAreReportedAndNothingIsReplaced) {
    // A plain file where the capture folder should be: the policy cannot make the folder.
    const fs::path blocker = fs::path(root_.path()) / "blocker";
    test::write_text_file(blocker.string(), "not a folder");
    set([](Settings& s) { s.destination = fs::path(s.destination) / "blocker" / "inner"; });
    auto backend = make(std::nullopt, 1, {"jpeg"});
    backend->start();
    log_.clear();
    backend->trigger("fake-0001");
    // The failure arises in the naming policy, before any transfer, so DownloadFailed comes
    // without a progress event.
    EXPECT_THAT(log_.types(), ElementsAre("CaptureDetected", "DownloadFailed"));

    // A request the backend cannot carry out: the folder or the file cannot be made.
    const fs::path folder = fs::path(root_.path()) / "out";
    // The wanted file name is taken by a folder, which even a request that allows replacing cannot
    // overcome.
    fs::create_directories(folder / "taken.jpg");  // a folder of that name
    const std::pair<DownloadRequest, std::string> failing[] = {
        {DownloadRequest{blocker / "sub", "x.jpg"}, "Not a directory: '" + (blocker / "sub").string() + "'"},
        {DownloadRequest{folder, "taken.jpg", true}, "Is a directory: '" + (folder / "taken.jpg").string() + "'"},
    };
    for (const auto& [request, error] : failing) {
        backend->set_resolver([&](const CaptureContext&) { return request; });
        log_.clear();
        backend->trigger("fake-0001");
        // When the resolver has answered and the write itself fails, progress has already been
        // reported and the error arrives as a BackendMessage instead of a DownloadFailed.
        EXPECT_THAT(log_.types(), ElementsAre("CaptureDetected", "DownloadProgress", "BackendMessage"));
        const auto message = log_.of<BackendMessage>().at(0);
        EXPECT_EQ(message.text, "Fake download failed: " + error);
        EXPECT_EQ(message.level, "error");
        EXPECT_EQ(message.camera_id, "fake-0001");
    }

    // An existing file is replaced only when the request says so.
    test::write_text_file((folder / "x.jpg").string(), "keep me");
    // The third value is left at its default, which forbids replacing: the old text has to survive
    // and the error names the file.
    backend->set_resolver([&](const CaptureContext&) { return DownloadRequest{folder, "x.jpg"}; });
    log_.clear();
    backend->trigger("fake-0001");
    EXPECT_EQ(test::read_text_file((folder / "x.jpg").string()), "keep me");
    EXPECT_EQ(log_.of<BackendMessage>().at(0).text,
              "Fake download failed: File exists: '" + (folder / "x.jpg").string() + "'");
    // The same request with replacing allowed; now the picture takes the place of the old text.
    backend->set_resolver([&](const CaptureContext&) { return DownloadRequest{folder, "x.jpg", true}; });
    backend->trigger("fake-0001");
    EXPECT_EQ(test::read_text_file((folder / "x.jpg").string()), FakeBackend::capture_content());
}

TEST_F(FakeBackendTest, EndToEndCapturesLandWithTheirNames) {
    set([](Settings& s) {
        s.formats = Formats::BOTH;
        // The batch name goes into both the folder and the file name, as the expected paths show.
        s.naming.batch = "Roll7";
    });
    auto backend = make();
    backend->start();
    constexpr int kPresses = 5;
    // One tick is one press here, and a press yields a raw file and a JPEG.
    for (int i = 0; i < kPresses; ++i) backend->tick();

    const std::string d = today();
    std::vector<std::string> expected;
    for (int n = 1; n <= kPresses; ++n) {
        for (const char* ext : {"cr3", "jpg"}) {
            // Both files of a press share a number: the third press gives <date>-Roll7-0003.cr3
            // and .jpg. The list is built in sorted order, number first and cr3 before jpg,
            // because files() returns sorted paths.
            expected.push_back(fmt::format("{0}-Roll7/{0}-Roll7-{1:04d}.{2}", d, n, ext));
        }
    }
    EXPECT_EQ(files(), expected);
    for (const auto& f : expected) {
        EXPECT_EQ(test::read_text_file((fs::path(root_.path()) / f).string()), FakeBackend::capture_content()) << f;
    }
    // Five presses with two files each make 10 finished downloads.
    EXPECT_EQ(log_.of<DownloadFinished>().size(), 2u * kPresses);
    EXPECT_TRUE(log_.of<DownloadFailed>().empty());
}

}  // namespace
}  // namespace framory::tether
