// The macOS backend's capture path over the simulated framework: standard PTP events and the
// framework's announcements, the debounced selection, download by handle or through the
// framework, the verified delete and the standard shutter release.
#include "tether/icc_fixture.h"

#include <fmt/format.h>

namespace framory::tether::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The fill byte marks the object, so a saved file can be matched to its source by content and not
// just by size.
Bytes content(std::size_t size, std::uint8_t fill) { return Bytes(size, fill); }

class IccCaptureTest : public IccBackendTest {
protected:
    // Returns a connected camera with its catalog complete and the log emptied. Finishing the
    // catalog first matters, because files belonging to the catalog count as old and are not
    // downloaded.
    std::shared_ptr<SimulatedCamera> ready_camera() {
        auto cam = connected();
        cam->complete_catalog();
        settle();
        log_.clear();
        return cam;
    }
    // The extension includes its dot: saved(1, ".jpg") is <date>/<date>-0001.jpg.
    std::string saved(int sequence, const std::string& extension) const {
        return fmt::format("{0}/{0}-{1:04d}{2}", today(), sequence, extension);
    }
    // Lists the calls made with one operation code as "first parameter@time". A matching call
    // without parameters would throw at at(0), so ask for operations that carry one.
    std::vector<std::string> ptp_codes(const SimulatedCamera& cam, std::uint16_t code) const {
        std::vector<std::string> out;
        for (const auto& call : cam.calls()) {
            if (call.code == code) out.push_back(fmt::format("{:#x}@{}", call.params.at(0), call.at));
        }
        return out;
    }
};

TEST_F(IccCaptureTest, RawAndJpegAnnouncedTogetherAreJudgedAsOneCapture) {
    auto cam = ready_camera();
    // Item ids are object handles in decimal: 0x11 appears as 17 in the events and 0x12 as 18.
    cam->add_object(0x11, Object{"DSC_0001.NEF", 0x3000, content(40, 1), std::nullopt});
    cam->add_object(0x12, Object{"DSC_0001.JPG", 0x3801, content(30, 2), std::nullopt});
    cam->announce_object(0x11);
    advance(0.2);
    cam->announce_object(0x12);
    cam->announce_object(0x12, 0x4009);  // the same object again, as a transfer request
    // The clock stands at 0.5 s, but just 0.3 s have passed since the last object, so nothing may
    // be judged yet. The next 0.2 s complete the quiet time.
    advance(0.3);
    EXPECT_THAT(log_.events, IsEmpty()) << "the debounce restarts with each object";
    advance(0.2);

    // Since the JPEG belongs to the same capture, the raw file is merely a skipped companion.
    // Judged alone, it could have been taken through the fallback.
    EXPECT_THAT(log_.texts(),
                ElementsAre("CaptureSkipped(camera_id=NIKON-1, item_id=17, original_name=DSC_0001.NEF, reason=not a "
                            "jpeg file)",
                            "CaptureDetected(camera_id=NIKON-1, item_id=18, original_name=DSC_0001.JPG, is_raw=false, "
                            "size=30, captured_at=<time>)",
                            "DownloadFinished(camera_id=NIKON-1, item_id=18, saved_path=" + root_.path() + "/" +
                                saved(1, ".jpg") + ", saved_name=" + today() + "-0001.jpg)"));
    // Two GetObjectInfo calls for three announcements: the repeated one for 0x12 costs no further
    // call.
    EXPECT_EQ(ptp_codes(*cam, 0x1008).size(), 2U) << "each object is described once";
    EXPECT_THAT(files(), ElementsAre(saved(1, ".jpg")));
    EXPECT_EQ(framory::test::read_text_file(root_.file(saved(1, ".jpg"))), std::string(30, '\x02'));
}

TEST_F(IccCaptureTest, MoviesAndFoldersAreNotTaken) {
    auto cam = ready_camera();
    cam->add_object(0x21, Object{"MOV_0001.MOV", 0x300D, content(10, 3), std::nullopt});
    // A folder object. It leaves no event behind, whereas the movie is reported as skipped.
    cam->add_object(0x22, Object{"DCIM", 0x3001, {}, std::nullopt});
    cam->announce_object(0x21);
    cam->announce_object(0x22);
    advance(0.5);
    EXPECT_THAT(log_.texts(), ElementsAre("CaptureSkipped(camera_id=NIKON-1, item_id=33, original_name=MOV_0001.MOV, "
                                          "reason=movie files are skipped)"));
}

TEST_F(IccCaptureTest, ACaptureWithoutTheWantedFormatFallsBackOnlyWhenAsked) {
    struct Case {
        bool fallback;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {true,
         {"BackendMessage(text=No JPEG in this capture \u2014 downloading what the camera sent instead., level=warning, "
          "camera_id=NIKON-1)",
          "BackendMessage(text=DSC_0002.NEF is not JPEG \u2014 downloading it anyway rather than losing the frame., "
          "level=warning, camera_id=NIKON-1)",
          "CaptureDetected", "DownloadFinished"}},
        {false, {"CaptureSkipped(camera_id=NIKON-1, item_id=35, original_name=DSC_0002.NEF, reason=not a jpeg file)"}},
    };
    auto cam = ready_camera();
    // Raised before use, so the cases get the handles 0x22 and 0x23; the skipped item is therefore
    // number 35.
    std::uint32_t handle = 0x21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallback);
        log_.clear();
        set([&c](Settings& s) { s.fallback_to_any = c.fallback; });
        // The name repeats but the handle is new, which makes this a separate object for the
        // backend.
        cam->add_object(++handle, Object{"DSC_0002.NEF", 0x3000, content(10, 3), std::nullopt});
        cam->announce_object(handle);
        advance(0.5);
        std::vector<std::string> texts = log_.texts();
        // Paths, times and sizes are checked elsewhere, so these two events are cut down to their
        // names. The warnings and skips keep their full text.
        for (auto& text : texts) {
            if (text.starts_with("CaptureDetected") || text.starts_with("DownloadFinished")) {
                text = text.substr(0, text.find('('));
            }
        }
        EXPECT_EQ(texts, c.expected);
    }
}

TEST_F(IccCaptureTest, EmptyGetObjectFallsBackToThePartialReadAndRejectionFails) {
    auto cam = ready_camera();
    // GetObject now succeeds without delivering any bytes, which must not be saved as an empty
    // file.
    cam->empty_answers_to(0x1009);
    cam->add_object(0x31, Object{"DSC_0003.JPG", 0x3801, content(50, 4), std::nullopt});
    cam->announce_object(0x31);
    advance(0.5);
    EXPECT_THAT(files(), ElementsAre(saved(1, ".jpg")));
    const auto calls = cam->calls();
    const auto partial = std::find_if(calls.begin(), calls.end(), [](const PtpCall& c) { return c.code == 0x9107; });
    ASSERT_NE(partial, calls.end());
    // The partial read asks for the handle, the offset 0 and the full length of 50 bytes.
    EXPECT_EQ(partial->params, (std::vector<std::uint32_t>{0x31, 0, 50}));

    log_.clear();
    // GetObject still answers empty, so refusing the partial read as well leaves no way to get the
    // content.
    cam->fail_operation(0x9107, 0x2002);
    cam->add_object(0x32, Object{"DSC_0004.JPG", 0x3801, content(50, 4), std::nullopt});
    cam->announce_object(0x32);
    advance(0.5);
    // The 50 in item_id is the handle 0x32; that the object is also 50 bytes long is a
    // coincidence.
    EXPECT_EQ(texts_of<DownloadFailed>(),
              std::vector<std::string>{"DownloadFailed(camera_id=NIKON-1, item_id=50, message=Could not read "
                                       "DSC_0004.JPG from the camera (0x2002 (GeneralError)).)"});
    // Still the first file alone: the failed read left nothing on disk.
    EXPECT_THAT(files(), ElementsAre(saved(1, ".jpg")));
}

TEST_F(IccCaptureTest, AFailedDownloadIsReportedAndTheNextCaptureIsStillTaken) {
    auto cam = ready_camera();
    // The capture folder's place is taken by a file: nothing can be written there.
    const std::string blocked = root_.file("blocked");
    framory::test::write_text_file(blocked, "x");
    set([&blocked](Settings& s) { s.destination = blocked; });
    cam->add_object(0x41, Object{"DSC_0005.JPG", 0x3801, content(20, 5), std::nullopt});
    cam->announce_object(0x41);
    advance(0.5);
    ASSERT_EQ(log_.of<DownloadFailed>().size(), 1U);
    // 65 is the handle 0x41.
    EXPECT_EQ(log_.of<DownloadFailed>()[0].item_id, "65");

    // GetObjectInfo refused: reported once, and the object is not asked for again.
    cam->fail_operation(0x1008, 0x2019);
    // This handle was never added to the camera. It does not need to be, as the refused
    // description ends the attempt first.
    cam->announce_object(0x42);
    advance(0.5);
    cam->announce_object(0x42);
    advance(0.5);
    EXPECT_THAT(texts_of<DownloadFailed>().back(),
                HasSubstr("message=Could not read object 0x00000042 (0x2019 (DeviceBusy)).)"));
    // One call for 0x41 and one for 0x42. Announcing 0x42 again after the refusal sends none.
    EXPECT_EQ(ptp_codes(*cam, 0x1008).size(), 2U);

    set([this](Settings& s) { s.destination = root_.path(); });
    // Without lifting the refusal, the next object could not be described either.
    cam->clear_failure(0x1008);
    cam->add_object(0x43, Object{"DSC_0006.JPG", 0x3801, content(20, 6), std::nullopt});
    cam->announce_object(0x43);
    advance(0.5);
    EXPECT_EQ(log_.of<DownloadFinished>().size(), 1U);
    // Contains is used because the blocking file lies in the same root and is listed too. The
    // number is 1: the failed captures used up none.
    EXPECT_THAT(files(), Contains(saved(1, ".jpg")));
}

TEST_F(IccCaptureTest, FrameworkAnnouncementsAfterTheCatalogAreDownloadedOnce) {
    auto cam = ready_camera();
    // This file was there before the catalog was complete, so it must not appear in any event.
    auto old = cam->make_file(0x50, "DSC_0010.JPG", 10, false, /*after_catalog=*/false);
    auto fresh = cam->make_file(0x51, "DSC_0011.JPG", 12, false);
    cam->announce_items({old, fresh});
    cam->announce_object(0x51);  // the same object announced by a standard event too
    advance(0.5);
    // The file's own date (17 August 2026) names the folder and the file.
    EXPECT_THAT(log_.texts(),
                ElementsAre("CaptureDetected(camera_id=NIKON-1, item_id=81, original_name=DSC_0011.JPG, is_raw=false, "
                            "size=12, captured_at=<time>)",
                            "DownloadProgress(camera_id=NIKON-1, item_id=81, done=6, total=12)",
                            "DownloadFinished(camera_id=NIKON-1, item_id=81, saved_path=" + root_.path() +
                                "/260817/260817-0001.jpg, saved_name=260817-0001.jpg)"));
    // The object was announced by the framework and by a standard event, but is fetched once,
    // through the framework.
    ASSERT_EQ(cam->download_requests().size(), 1U);
    EXPECT_EQ(cam->download_requests()[0].save_as_filename, "260817-0001.jpg");
    // The framework's item already brings name, size and date, so the camera is not asked to
    // describe the object.
    EXPECT_THAT(ptp_codes(*cam, 0x1008), IsEmpty());
}

TEST_F(IccCaptureTest, WithoutAResolverOnlyTheStandardPathAnnouncesDetection) {
    auto cam = camera(nikon());
    browser_->attach(cam);
    // Built by hand instead of through ready_camera, because the backend must not get a resolver
    // here. The steps that follow repeat what that helper does.
    make(false, /*with_resolver=*/false).start();
    settle();
    backend_->connect("NIKON-1");
    cam->complete_catalog();
    settle();
    log_.clear();
    cam->add_object(0x60, Object{"DSC_0020.JPG", 0x3801, content(5, 1), std::nullopt});
    cam->announce_object(0x60);
    // A second, different object, announced by the framework. Two announcements thus lead to a
    // single detection, and without a resolver nothing is written.
    cam->announce_items({cam->make_file(0x61, "DSC_0021.JPG", 5, false)});
    advance(0.5);
    EXPECT_THAT(log_.types(), ElementsAre("CaptureDetected"));
    EXPECT_THAT(files(), IsEmpty());
}

TEST_F(IccCaptureTest, DeleteFollowsOnlyAVerifiedSave) {
    set([](Settings& s) { s.delete_after_download = true; });
    auto cam = ready_camera();
    cam->add_object(0x70, Object{"DSC_0030.JPG", 0x3801, content(64, 7), std::nullopt});
    // The last value overrides the size the camera reports: the content has 64 bytes, the report
    // says 99.
    cam->add_object(0x71, Object{"DSC_0031.JPG", 0x3801, content(64, 7), 99});  // the camera says 99 bytes
    cam->announce_object(0x70);
    // Waiting between the announcements makes the two objects separate captures.
    advance(0.5);
    cam->announce_object(0x71);
    advance(0.5);
    // The first object goes because 64 bytes were saved and 64 reported. The second stays on the
    // camera, since a mismatch could mean an incomplete copy.
    EXPECT_FALSE(cam->has_object(0x70));
    EXPECT_TRUE(cam->has_object(0x71));
    EXPECT_THAT(messages(), ElementsAre("Deleted DSC_0030.JPG from the camera.",
                                        "Not deleting DSC_0031.JPG: saved 64 bytes but the camera reported 99."));
}

TEST_F(IccCaptureTest, ShutterReleaseNeedsTheCapabilityAndBringsTheCaptureIn) {
    auto cam = ready_camera();
    // The camera has not offered the capability yet. The command is turned down before anything is
    // sent, and as non-recoverable.
    backend_->trigger("NIKON-1");
    settle();
    EXPECT_THAT(texts_of<CameraError>(),
                ElementsAre("CameraError(camera_id=NIKON-1, message=This camera does not accept a remote shutter "
                            "command., recoverable=false, device_busy=false)"));
    EXPECT_THAT(ptp_codes(*cam, 0x100E), IsEmpty());

    cam->set_capabilities({std::string(icc::CAN_TAKE_PICTURE)});
    // Changing the set is not enough; the backend learns of it through this notification.
    cam->change_capability();
    settle();
    log_.clear();
    ASSERT_TRUE(backend_->can_trigger("NIKON-1"));
    backend_->trigger("NIKON-1");
    // No object is added by hand here: the simulated camera produces one in answer to the release,
    // and it takes the usual path to disk.
    advance(0.5);
    EXPECT_EQ(messages().front(), "Camera accepted the shutter trigger \u2014 waiting for the capture.");
    EXPECT_THAT(files(), ElementsAre(saved(1, ".jpg")));

    cam->fail_operation(0x100E, 0x2019);
    backend_->trigger("NIKON-1");
    settle();
    EXPECT_EQ(log_.of<CameraError>().back().message, "Camera did not accept the shutter trigger (0x2019 (DeviceBusy)).");
    // A camera that can release but is busy at the moment may accept the next attempt, so this
    // error is recoverable, unlike the missing capability above.
    EXPECT_TRUE(log_.of<CameraError>().back().recoverable);
}

TEST_F(IccCaptureTest, CameraSuppliedNamesOnlyReachDiskThroughTheNamingPolicy) {
    set([](Settings& s) { s.naming.filename_template = "{original}{ext}"; });
    auto cam = ready_camera();
    // Names with parent folders, an absolute path, backslashes, an embedded null character and 254
    // characters. The length 12 has to be given, because a string built from the plain literal
    // would end at the null.
    const std::vector<std::string> hostile{"../../escape.JPG", "/etc/passwd.JPG", "C:\\Windows\\win.JPG",
                                           std::string("a\0b/../c.JPG", 12), std::string(250, 'n') + ".JPG"};
    std::uint32_t handle = 0x80;
    for (const auto& name : hostile) {
        cam->add_object(handle, Object{name, 0x3801, content(8, 9), std::nullopt});
        cam->announce_object(handle++);
        // Each name is its own capture, so one that is handled badly cannot hide behind another.
        advance(0.5);
    }
    const auto written = files();
    // One file per name: none is refused and none overwrites another.
    EXPECT_EQ(written.size(), hostile.size());
    for (const auto& path : written) {
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
        EXPECT_TRUE(path.starts_with(today() + "/")) << path;
        // A single slash means the file lies directly in the day folder, so no separator from the
        // camera's name survived.
        EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 1) << path;
    }
    // Taken literally, "../../escape.JPG" would climb from <root>/<date> past the root and land in
    // the root's parent folder, which is the place checked here.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_.path()).parent_path() / "escape.JPG"));
}

}  // namespace
}  // namespace framory::tether::test
