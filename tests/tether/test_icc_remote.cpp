// The macOS backend's Canon remote mode and Sony PC Remote over the simulated framework.
#include "tether/icc_fixture.h"

#include "tether/codec_fixtures.h"

#include <fmt/format.h>

namespace framory::tether::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Drives a simulated Canon or Sony body through the backend and checks what the camera was asked,
// what was logged and which files were saved. Canon tests queue event records that a timed poll
// fetches, while Sony tests push frames into a buffer that polls empty from its head. Time moves
// when a test calls advance or settle, so a test first arranges the camera, then moves the clock,
// then reads the calls and the log. Settings are changed before the camera is connected, and
// failures are armed before the operation they should hit.
class IccRemoteTest : public IccBackendTest {
protected:
    static std::vector<PtpCall> calls_of(const SimulatedCamera& cam, std::uint16_t code) {
        std::vector<PtpCall> out;
        for (const auto& call : cam.calls()) {
            if (call.code == code) out.push_back(call);
        }
        return out;
    }
    // The codes sent after the opening sequence.
    static std::vector<std::uint16_t> codes_after(const SimulatedCamera& cam, std::size_t skip) {
        // The codes are held in a local so that both iterators come from one container. Clamping
        // skip keeps the start within it: with 4 codes and a skip of 6 the result is empty.
        const auto codes = cam.codes();
        return {codes.begin() + static_cast<std::ptrdiff_t>(std::min(skip, codes.size())), codes.end()};
    }
    static Bytes eos_capture(std::uint32_t handle, std::uint16_t format, std::size_t size, const std::string& name) {
        return eos_record(0xC1A7, eos_object_payload(handle, 0x10001, format, size, name));
    }
    std::string saved(int sequence, const std::string& extension) const {
        // The day is used twice, as folder and as file name prefix, and the number is padded to
        // four digits, so saved(1, ".jpg") ends in "-0001.jpg".
        return fmt::format("{0}/{0}-{1:04d}{2}", today(), sequence, extension);
    }
};

TEST_F(IccRemoteTest, CanonRemoteModePollsAndJudgesARawJpegPairTogether) {
    auto cam = connected(Identity{});
    EXPECT_THAT(cam->codes(), ElementsAre(0x9114, 0x9115));
    EXPECT_EQ(calls_of(*cam, 0x9114).at(0).params, std::vector<std::uint32_t>{1});
    const auto attached = log_.of<CameraAttached>();
    // The camera is announced at discovery and again once remote mode makes it triggerable, which
    // is why the last announcement is the one examined.
    ASSERT_EQ(attached.size(), 2U);
    EXPECT_TRUE(attached.back().camera.can_trigger);
    EXPECT_THAT(messages("success"),
                ElementsAre("Canon EOS R6 ready \u2014 shoot away.",
                            "Canon EOS R6: Canon remote mode on \u2014 the body's shutter is live and captures will "
                            "download."));
    EXPECT_TRUE(backend_->can_trigger("CAM-1"));

    // The handles, formats, sizes and names must agree with the event records built below: a
    // record only announces a picture, and its bytes come from the object stored here.
    cam->add_object(0x91, Object{"IMG_0001.CR3", 0xB103, Bytes(40, 1), std::nullopt});
    cam->add_object(0x92, Object{"IMG_0001.JPG", 0x3801, Bytes(30, 2), std::nullopt});
    const Bytes stream = concat({eos_capture(0x91, 0xB103, 40, "IMG_0001.CR3"),
                                 eos_capture(0x92, 0x3801, 30, "IMG_0001.JPG"), Bytes(8, 0)});
    cam->queue_canon_events(stream);
    cam->announce_object(0x93);  // standard events are not acted on in remote mode
    log_.clear();
    advance(0.4);  // first poll
    // Nothing is logged yet although the poll has fetched both records. Judging each file as it
    // arrived would already have produced a CaptureSkipped for the raw file here.
    EXPECT_THAT(log_.events, IsEmpty());
    advance(0.4);  // the pair is judged after the debounce
    EXPECT_THAT(log_.types(), ElementsAre("CaptureSkipped", "CaptureDetected", "DownloadFinished"));
    EXPECT_EQ(log_.of<CaptureSkipped>().at(0).reason, "not a jpeg file");
    // The skipped raw file uses up no sequence number, so the JPEG is saved as number 1.
    EXPECT_THAT(files(), ElementsAre(saved(1, ".jpg")));

    cam->queue_canon_events(stream);  // seen before: ignored
    advance(2.0);
    EXPECT_EQ(log_.events.size(), 3U);
    // 0x1008 asks for an object's info, so its absence shows that the standard announcement of
    // 0x93 was not followed up.
    EXPECT_THAT(cam->codes(), Not(Contains(0x1008)));
    EXPECT_THAT(cam->codes(), Not(Contains(0x1014))) << "no settings snapshot for a Canon body";
}

TEST_F(IccRemoteTest, CanonReleaseIsOnThenOffAndThePictureArrivesByPolling) {
    auto cam = connected(Identity{});
    cam->set_capture_on_release(0x200, {Object{"IMG_0100.JPG", 0x3801, Bytes(12, 3), std::nullopt}});
    backend_->trigger("CAM-1");
    advance(1.0);
    const auto on = calls_of(*cam, 0x9128);
    const auto off = calls_of(*cam, 0x9129);
    ASSERT_EQ(on.size(), 1U);
    ASSERT_EQ(off.size(), 1U);
    EXPECT_EQ(on[0].params, (std::vector<std::uint32_t>{3, 0}));
    EXPECT_EQ(off[0].params, (std::vector<std::uint32_t>{3}));
    EXPECT_THAT(files(), ElementsAre(saved(1, ".jpg")));

    // Only the second half of the release is made to fail: 0x9128 still succeeds, yet the whole
    // release is reported as a shutter failure.
    cam->fail_operation(0x9129, 0x2019);
    backend_->trigger("CAM-1");
    settle();
    EXPECT_EQ(log_.of<CameraError>().back().message, "Shutter failed (0x2019 (DeviceBusy)).");
}

TEST_F(IccRemoteTest, CanonWithoutRemoteModeTakesTheStandardPath) {
    set([](Settings& s) { s.canon_remote_mode = false; });
    auto cam = connected(Identity{});
    advance(2.0);
    EXPECT_THAT(cam->codes(), IsEmpty());
    EXPECT_FALSE(backend_->can_trigger("CAM-1"));
}

TEST_F(IccRemoteTest, AFailedHandshakeStepIsNamedAndNoPollingStarts) {
    auto cam = camera(Identity{});
    // The failure has to be armed before connect, because the handshake runs during it. 0x9114
    // still succeeds, so the error names the second step, and two further seconds without a 0x9116
    // show that polling never began.
    cam->fail_operation(0x9115, 0x2002);
    browser_->attach(cam);
    make().start();
    settle();
    backend_->connect("CAM-1");
    advance(2.0);
    EXPECT_THAT(texts_of<CameraError>(),
                ElementsAre("CameraError(camera_id=CAM-1, message=Canon SetEventMode(1) failed (0x2002 (GeneralError)). "
                            "The camera may not respond to its shutter button while connected., recoverable=false, "
                            "device_busy=false)"));
    EXPECT_THAT(cam->codes(), ElementsAre(0x9114, 0x9115));
    EXPECT_FALSE(backend_->can_trigger("CAM-1"));
}

TEST_F(IccRemoteTest, PollsKeepTheirFloorAndNeverOverlap) {
    set([](Settings& s) {
        // Both values lie below what the backend accepts: Canon's 0.05 is raised to 0.1 and Sony's
        // 0.1 to 0.2, the two delays looked for below.
        s.canon_poll = 0.05;
        s.sony_poll = 0.1;
    });
    auto canon = connected(Identity{});
    auto sony_body = camera(sony());
    browser_->attach(sony_body);
    settle();
    backend_->connect("SONY-1");
    settle();
    EXPECT_THAT(queue_->scheduled_delays(), Contains(::testing::DoubleEq(0.1)));
    EXPECT_THAT(queue_->scheduled_delays(), Contains(::testing::DoubleEq(0.2)));

    // At 0.1 s per poll, one second has room for about ten. A single call shows that the next poll
    // is scheduled only once the answer is in, and the one extra call after the release shows that
    // missed polls are not made up.
    canon->hold_answers_to(0x9116);
    advance(1.0);
    EXPECT_EQ(calls_of(*canon, 0x9116).size(), 1U) << "a poll waits for the previous answer";
    canon->release_held();
    settle();
    advance(0.1);
    EXPECT_EQ(calls_of(*canon, 0x9116).size(), 2U);
}

TEST_F(IccRemoteTest, SonyDrainsItsBufferOneFrameAtATimeAndNeverDeletes) {
    set([](Settings& s) { s.delete_after_download = true; });
    auto cam = connected(sony());
    // The later codes_after(*cam, 4) relies on the opening sequence being exactly four operations,
    // so a different count ends the test here.
    ASSERT_EQ(cam->codes().size(), 4U);
    EXPECT_EQ(calls_of(*cam, 0x9202).at(0).params, std::vector<std::uint32_t>{200});
    EXPECT_EQ(calls_of(*cam, 0x9201).back().params, (std::vector<std::uint32_t>{3, 0, 0}));
    EXPECT_TRUE(backend_->can_trigger("SONY-1"));
    for (int i = 1; i <= 3; ++i) {
        cam->push_sony_capture(Object{fmt::format("DSC0000{}.JPG", i), 0x3801, Bytes(10 + i, 7), std::nullopt});
    }
    advance(1.0);
    // Each frame costs a counter read (0x9209), an info request (0x1008) and a download (0x1009).
    // The counter is read again before every frame, and the tenth code is the read that finds the
    // buffer empty. The exact match also proves that no delete was sent, although
    // delete_after_download is on.
    EXPECT_THAT(codes_after(*cam, 4), ElementsAre(0x9209, 0x1008, 0x1009, 0x9209, 0x1008, 0x1009, 0x9209, 0x1008,
                                                  0x1009, 0x9209));
    EXPECT_THAT(files(), ElementsAre(saved(1, ".jpg"), saved(2, ".jpg"), saved(3, ".jpg")));
    EXPECT_EQ(cam->sony_buffered(), 0U);
    // This is 0xFFFFC001 in decimal, the same handle that the partial reads use in a later test.
    EXPECT_EQ(log_.of<DownloadFinished>().at(0).item_id, "4294950913");

    // SonyObjectAdded collects at once, without reading the counter first.
    cam->push_sony_capture(Object{"DSC00004.JPG", 0x3801, Bytes(5, 7), std::nullopt});
    const std::size_t before = cam->codes().size();
    cam->send_event(container(4, 0xC201, 0));
    settle();
    EXPECT_EQ(codes_after(*cam, before).front(), 0x1008);
    EXPECT_EQ(files().size(), 4U);
}

TEST_F(IccRemoteTest, ADeclinedSonyHeadStallsTheQueueWithOneWarning) {
    set([](Settings& s) {
        s.formats = Formats::RAW;
        s.fallback_to_any = false;
    });
    auto cam = connected(sony());
    cam->push_sony_capture(Object{"DSC00009.JPG", 0x3801, Bytes(5, 7), std::nullopt});
    // Five seconds span many polls, but the untaken frame stays at the head and would be offered
    // each time. One info request and one warning show that the refusal is remembered.
    advance(5.0);
    EXPECT_EQ(calls_of(*cam, 0x1008).size(), 1U);
    EXPECT_THAT(messages("warning"),
                ElementsAre("ILCE-7M3: 1 capture(s) still queued in the camera but the last one was not taken, so the "
                            "queue cannot advance and is left alone. Shoot again, or widen the format setting, to "
                            "clear it."));
    EXPECT_EQ(log_.of<CaptureSkipped>().at(0).reason, "not a raw file");
}

TEST_F(IccRemoteTest, SonyFallsBackToSequentialPartialReads) {
    auto cam = connected(sony());
    cam->fail_operation(0x1009, 0x2002);
    // The size gives two full reads of 1048576 bytes and a shorter last one: 2621440 - 2097152 =
    // 524288.
    Bytes data(2621440);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    cam->push_sony_capture(Object{"DSC00010.JPG", 0x3801, data, std::nullopt});
    advance(1.0);
    std::vector<std::vector<std::uint32_t>> reads;
    for (const auto& call : calls_of(*cam, 0x101B)) reads.push_back(call.params);
    EXPECT_THAT(reads, ElementsAre(std::vector<std::uint32_t>{0xFFFFC001, 0, 1048576},
                                   std::vector<std::uint32_t>{0xFFFFC001, 1048576, 1048576},
                                   std::vector<std::uint32_t>{0xFFFFC001, 2097152, 524288}));
    ASSERT_EQ(files().size(), 1U);
    const std::string written = framory::test::read_text_file(root_.file(files()[0]));
    // char may be signed, so a byte of 200 could read as -56 and never equal its source without
    // the cast.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin(), data.end(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST_F(IccRemoteTest, SonyReleaseHoldsOffPollsAndStopsAtAFailedStep) {
    set([](Settings& s) { s.sony_poll = 0.2; });
    auto cam = connected(sony());
    backend_->trigger("SONY-1");
    advance(2.0);
    const auto steps = calls_of(*cam, 0x9207);
    ASSERT_EQ(steps.size(), 4U);
    std::vector<std::string> sent;
    for (const auto& step : steps) {
        sent.push_back(fmt::format("{:#x}={}@{:.1f}", step.params.at(0), step.out_data.at(0), step.at));
        EXPECT_EQ(step.out_data.size(), 2U);
    }
    // The two controls are nested: 0xd2c1 is set first and put back last, with 0xd2c2 going to 2
    // and back to 1 in between. The whole release takes 1.1 s, long enough for several polls at
    // 0.2 s if they were not held off.
    EXPECT_THAT(sent, ElementsAre("0xd2c1=2@0.0", "0xd2c2=2@0.5", "0xd2c2=1@0.9", "0xd2c1=1@1.1"));
    ASSERT_GT(calls_of(*cam, 0x9209).size(), 2U) << "polls resume after the release";
    for (const auto& poll : calls_of(*cam, 0x9209)) {
        EXPECT_FALSE(poll.at > steps.front().at && poll.at < steps.back().at) << "poll at " << poll.at;
    }

    // One more step is let through and the next is refused, so the count goes from 4 to 6 and the
    // remaining two steps are not sent.
    cam->fail_operation_after(0x9207, 1, 0x2002);
    backend_->trigger("SONY-1");
    advance(2.0);
    EXPECT_EQ(calls_of(*cam, 0x9207).size(), 6U);
    EXPECT_EQ(log_.of<CameraError>().back().message, "Shutter failed at Capture down (0x2002 (GeneralError)).");
}

}  // namespace
}  // namespace framory::tether::test
