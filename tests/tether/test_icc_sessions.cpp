// The macOS backend's session side over the simulated framework: discovery, opening with
// retries, readiness, closing, identity, settings snapshot and card indexing.
#include "tether/icc_fixture.h"

#include "tether/codec_fixtures.h"

namespace framory::tether::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Exercises the life of a camera session against a simulated browser and device: discovery,
// opening, readiness, indexing, closing and removal. A test attaches a camera, lets queued work
// run with settle or advance, and compares the logged events, often in exact order, since
// listeners depend on that order. The log gathers everything since the start, so tests clear it
// when only later effects matter. The helper below supplies the one open failure that the backend
// answers with retries; other failures are final or merely reported.
icc::DeviceError busy() { return {icc::ReturnCode::DEVICE_FAILED_TO_OPEN_SESSION, -9934, "The device is busy."}; }

TEST_F(IccBackendTest, StartBrowsesLocalCamerasAndIdentifiesEachOnce) {
    auto cam = camera();
    Identity printer = nikon();
    printer.uuid = "PRINTER";
    // A device that does not report itself as a camera is dropped even though the browser delivers
    // it: it gets no CameraAttached and is missing from cameras().
    printer.is_camera = false;
    browser_->attach(camera(printer));
    browser_->attach(cam);
    make().start();
    // The second start has no effect while the backend is already browsing, hence the single
    // "Watching for cameras" message.
    backend_->start();
    settle();

    EXPECT_EQ(browser_->mask(), icc::DEVICE_TYPE_MASK_CAMERA | icc::DEVICE_LOCATION_MASK_LOCAL);
    EXPECT_THAT(log_.texts(),
                ElementsAre("BackendMessage(text=Watching for cameras (ImageCaptureCore)., level=info, camera_id=)",
                            "CameraAttached(camera=<CAM-1>)",
                            "BackendMessage(text=Identified: name='EOS R6' productKind='Canon EOS R6' usb=04a9:32e5 "
                            "serial='SER123' transport=usb capabilities=[], level=info, camera_id=CAM-1)",
                            "BackendMessage(text=Scan complete: 2 camera(s) found., level=info, camera_id=)"));
    EXPECT_FALSE(off_main_thread_);
    ASSERT_EQ(backend_->cameras().size(), 1U);
    const CameraInfo info = backend_->cameras().front();
    EXPECT_EQ(info.model, "Canon EOS R6");
    EXPECT_EQ(info.transport, Transport::USB);
    EXPECT_FALSE(info.can_trigger);
}

TEST_F(IccBackendTest, IdentityIsTrimmedAndFallsBack) {
    Identity id;
    // The spaces are trimmed before the name is reused, so the missing product kind makes the
    // model "EOS R6" too. A missing serial becomes an empty string, a missing vendor id 0, and a
    // transport the backend has no value for becomes OTHER.
    id.name = "  EOS R6  ";
    id.product_kind = std::nullopt;
    id.serial = std::nullopt;
    id.vendor_id = std::nullopt;
    id.transport = "ICTransportTypeBluetooth";
    id.capabilities = {std::string(icc::CAN_TAKE_PICTURE), std::string(icc::CAN_TAKE_PICTURE_ON_CAMERA)};
    browser_->attach(camera(id));
    make().start();
    settle();
    const CameraInfo info = backend_->cameras().at(0);
    EXPECT_EQ(info.name, "EOS R6");
    EXPECT_EQ(info.model, "EOS R6");
    EXPECT_EQ(info.serial, "");
    EXPECT_EQ(info.vendor_id, 0);
    EXPECT_EQ(info.transport, Transport::OTHER);
    EXPECT_TRUE(info.can_trigger);
    EXPECT_TRUE(info.can_shutter_on_camera);
}

TEST_F(IccBackendTest, OpenAndReadyTogetherAnnounceReadyOnceThenCatalogEndsIndexing) {
    auto cam = connected();
    EXPECT_THAT(texts_of<CameraStateChanged>(),
                ElementsAre("CameraStateChanged(camera_id=NIKON-1, state=opening, detail=)",
                            "CameraStateChanged(camera_id=NIKON-1, state=ready, detail=)"));
    EXPECT_THAT(messages("success"), ElementsAre("Nikon Z 6 ready \u2014 shoot away."));
    // Ready does not wait for the card index: the session is usable while indexing is still
    // active, and the catalog's completion later only switches indexing off.
    EXPECT_THAT(texts_of<CameraCatalogingChanged>(),
                ElementsAre("CameraCatalogingChanged(camera_id=NIKON-1, active=true)"));

    cam->complete_catalog();
    settle();
    EXPECT_THAT(texts_of<CameraCatalogingChanged>(),
                ElementsAre("CameraCatalogingChanged(camera_id=NIKON-1, active=true)",
                            "CameraCatalogingChanged(camera_id=NIKON-1, active=false)"));
    EXPECT_EQ(messages("info").back(), "Nikon Z 6 ready \u2014 watching for new captures.");
    // Still opening and ready only, so the end of the catalog does not announce ready a second
    // time.
    EXPECT_EQ(texts_of<CameraStateChanged>().size(), 2U);
}

TEST_F(IccBackendTest, CatalogBeforeOpenMakesReadyWithoutAnnouncingIndexing) {
    auto cam = camera(nikon());
    // The catalog is finished before the open is reported, so no indexing is left to announce, and
    // neither a start nor an end may be logged.
    cam->set_ready_after_open(false, true, /*catalog_first=*/true);
    connected(cam);
    EXPECT_THAT(texts_of<CameraCatalogingChanged>(), IsEmpty());
    EXPECT_EQ(texts_of<CameraStateChanged>().back(), "CameraStateChanged(camera_id=NIKON-1, state=ready, detail=)");
}

TEST_F(IccBackendTest, BusyCameraIsAskedFiveTimesWithGrowingBackOff) {
    struct Case {
        int busy_failures;
        std::vector<std::string> retry_seconds;
        bool ready;
    };
    // Four busy answers are followed by waits of 2, 4, 6 and 8 s, 20 s in all and within the 30 s
    // allowed, and the fifth attempt succeeds. With five busy answers the fifth attempt is the
    // last and ends in the error state.
    for (const Case& c : {Case{4, {"2", "4", "6", "8"}, true}, Case{5, {"2", "4", "6", "8"}, false}}) {
        SCOPED_TRACE(c.busy_failures);
        log_.clear();
        // Each case needs a new backend, because the retry count outlives a failed connect, as the
        // end of the loop shows. The new browser keeps the previous case's camera out of this one.
        backend_.reset();
        browser_ = std::make_shared<SimulatedBrowser>(thread_);
        auto cam = camera(nikon());
        cam->queue_open_results(std::vector<std::optional<icc::DeviceError>>(c.busy_failures, busy()));
        browser_->attach(cam);
        make().start();
        settle();
        backend_->connect("NIKON-1");
        advance(30);

        std::vector<std::string> retries;
        for (const auto& error : log_.of<CameraError>()) {
            // The final failure is not flagged device_busy, so it stays out of this list: five
            // busy answers still give only four retries.
            if (error.device_busy) {
                EXPECT_TRUE(error.recoverable);
                // "Retrying in " is 12 characters long, and taking one character after it is
                // enough because every delay is a single digit.
                retries.push_back(error.message.substr(error.message.find("Retrying in ") + 12, 1));
            }
        }
        EXPECT_EQ(retries, c.retry_seconds);
        EXPECT_EQ(cam->open_requests(), std::min(c.busy_failures + 1, icc::MAX_OPEN_RETRIES));
        const auto states = texts_of<CameraStateChanged>();
        // Each attempt announces opening again, not just the first, so this count equals the
        // number of open requests.
        EXPECT_EQ(std::count(states.begin(), states.end(), "CameraStateChanged(camera_id=NIKON-1, state=opening, detail=)"),
                  std::min(c.busy_failures + 1, icc::MAX_OPEN_RETRIES));
        EXPECT_EQ(states.back(), c.ready ? "CameraStateChanged(camera_id=NIKON-1, state=ready, detail=)"
                                         : "CameraStateChanged(camera_id=NIKON-1, state=error, detail=)");
        if (!c.ready) {
            EXPECT_THAT(log_.of<CameraError>().back().message,
                        HasSubstr("Could not open the camera (-9934). The device is busy. Close Photos"));
            EXPECT_FALSE(log_.of<CameraError>().back().recoverable);
            // The count is not reset by a final failure: a new connect's busy answer is final at once.
            cam->queue_open_results({busy()});
            backend_->connect("NIKON-1");
            advance(30);
            // Five attempts from the first connect and one from this one. The longer wait would
            // reveal any further retry.
            EXPECT_EQ(cam->open_requests(), 6);
            EXPECT_THAT(log_.of<CameraError>().back().message, HasSubstr("Could not open the camera"));
        }
    }
}

TEST_F(IccBackendTest, NotAuthorisedIsFinalAfterOneAttempt) {
    auto cam = camera(nikon());
    cam->queue_open_results({icc::DeviceError{icc::ReturnCode::CONNECTION_NOT_AUTHORIZED_TO_OPEN_DEVICE, -9950,
                                               "Access to the camera is not allowed."}});
    browser_->attach(cam);
    make().start();
    settle();
    backend_->connect("NIKON-1");
    // Far longer than the 20 s that all busy retries take together, so a single open request
    // proves that this error is never retried.
    advance(60);
    EXPECT_EQ(cam->open_requests(), 1);
    ASSERT_EQ(log_.of<CameraError>().size(), 1U);
    EXPECT_EQ(log_.of<CameraError>()[0].message, "Not authorised to open this camera. Access to the camera is not allowed.");
    EXPECT_FALSE(log_.of<CameraError>()[0].recoverable);
    EXPECT_EQ(texts_of<CameraStateChanged>().back(), "CameraStateChanged(camera_id=NIKON-1, state=error, detail=)");
}

TEST_F(IccBackendTest, MassStorageIsWarnedAboutAndAutoConnectOpensAfterIdentifying) {
    Identity card = nikon();
    card.uuid = "CARD";
    card.transport = std::string(icc::TRANSPORT_TYPE_MASS_STORAGE);
    browser_->attach(camera(card));
    set([](Settings& s) { s.auto_connect = true; });
    make().start();
    settle();
    // Attached, identified, warned, opened; the scan's end comes while the session opens.
    EXPECT_THAT(log_.types(), ElementsAre("BackendMessage", "CameraAttached", "BackendMessage", "BackendMessage",
                                          "CameraStateChanged", "BackendMessage", "CameraStateChanged",
                                          "CameraCatalogingChanged", "BackendMessage", "CameraSettingsUpdated"));
    EXPECT_THAT(messages("warning"), ElementsAre("A removable camera card was found, not a tether-capable camera. "
                                                 "Connect the camera itself by USB in PTP mode."));
    EXPECT_EQ(backend_->cameras().at(0).transport, Transport::MASS_STORAGE);
}

TEST_F(IccBackendTest, StopForgetsWithoutEventsAndStartDiscoversAgain) {
    auto cam = connected();
    log_.clear();
    backend_->stop();
    // A second stop must do nothing, so only one close request is counted. The session's close is
    // not reported either, because the camera is already forgotten by then.
    backend_->stop();
    settle();
    EXPECT_THAT(log_.events, IsEmpty());
    EXPECT_THAT(backend_->cameras(), IsEmpty());
    EXPECT_EQ(cam->close_requests(), 1);
    EXPECT_FALSE(browser_->browsing());

    // The camera stayed attached to the browser throughout, so browsing again finds it and
    // announces it as new.
    backend_->start();
    settle();
    EXPECT_THAT(texts_of<CameraAttached>(), ElementsAre("CameraAttached(camera=<NIKON-1>)"));
}

TEST_F(IccBackendTest, CloseWhileIndexingEndsIndexingBeforeDetected) {
    auto cam = connected();
    log_.clear();
    cam->close_from_camera();
    settle();
    // The catalog was never completed, so indexing is still active at the close and must be ended
    // first, or a listener would see a closed camera that is still indexing. The camera falls back
    // to detected rather than being removed, so it can be connected again without a new attach.
    EXPECT_THAT(log_.texts(), ElementsAre("CameraCatalogingChanged(camera_id=NIKON-1, active=false)",
                                          "CameraStateChanged(camera_id=NIKON-1, state=detected, detail=)"));
    // A later connect opens a fresh session.
    backend_->connect("NIKON-1");
    settle();
    EXPECT_EQ(texts_of<CameraStateChanged>().back(), "CameraStateChanged(camera_id=NIKON-1, state=ready, detail=)");
}

TEST_F(IccBackendTest, CapabilityChangeAnnouncesOnlyRealIdentityChanges) {
    make(/*verbose=*/true);
    auto cam = connected();
    log_.clear();
    // The callback arrives with nothing changed, so no CameraAttached may follow. Below, the new
    // capability turns can_trigger from false to true, and that difference is what causes the
    // announcement.
    cam->change_capability();
    settle();
    EXPECT_THAT(texts_of<CameraAttached>(), IsEmpty());

    cam->set_capabilities({std::string(icc::CAN_TAKE_PICTURE)});
    cam->change_capability();
    settle();
    ASSERT_EQ(log_.of<CameraAttached>().size(), 1U);
    EXPECT_TRUE(log_.of<CameraAttached>()[0].camera.can_trigger);
    EXPECT_THAT(messages("info"), ::testing::Contains("\u2190 capabilities changed [] -> ['ICCameraDeviceCanTakePicture']"));
    EXPECT_TRUE(backend_->can_trigger("NIKON-1"));
}

TEST_F(IccBackendTest, RemovalFailsDownloadsInFlightThenDetachesOnce) {
    auto cam = connected();
    cam->complete_catalog();
    settle();
    cam->hold_downloads();
    // Handle 0x31 is 49 in decimal, the item_id in the failure message below.
    cam->announce_items({cam->make_file(0x31, "DSC_0002.JPG", 100, false)});
    advance(0.4);  // the debounced batch asks the framework for the file; it has not answered yet
    ASSERT_EQ(cam->download_requests().size(), 1U);
    log_.clear();
    browser_->detach(cam);  // both the browser's and the device's removal callbacks arrive
    settle();
    // The failed download has to be reported while its camera is still known, so it precedes the
    // detach. Two removal callbacks give one CameraDetached because the first already forgets the
    // camera.
    EXPECT_THAT(log_.texts(), ElementsAre("DownloadFailed(camera_id=NIKON-1, item_id=49, message=Camera disconnected "
                                          "during download.)",
                                          "CameraDetached(camera_id=NIKON-1)"));
    EXPECT_THAT(backend_->cameras(), IsEmpty());
}

TEST_F(IccBackendTest, DeviceErrorsAndLockAreRecoverableCameraErrors) {
    auto cam = connected();
    log_.clear();
    cam->encounter_error("The camera is not responding.");
    cam->lock_access();
    settle();
    // The device's own text is passed on unchanged, while the lock has a fixed message. Neither is
    // marked device_busy, the flag that goes with open retries.
    EXPECT_THAT(texts_of<CameraError>(),
                ElementsAre("CameraError(camera_id=NIKON-1, message=The camera is not responding., recoverable=true, "
                            "device_busy=false)",
                            "CameraError(camera_id=NIKON-1, message=Camera is locked. Unlock it to continue., "
                            "recoverable=true, device_busy=false)"));
}

TEST_F(IccBackendTest, StandardSettingsSnapshotReadsTheTableInOrder) {
    using tether::test::bytes_of;
    // Focus mode (0x500A) and focus metering mode (0x501C) come back under their own names.
    const auto u16_enum = [](std::uint16_t code, std::uint16_t current, std::vector<std::uint16_t> values) {
        ByteWriter out;
        out.u16(code).u16(0x0004).u8(1).u16(values.front()).u16(current).u8(2).u16(
            static_cast<std::uint16_t>(values.size()));
        for (auto v : values) out.u16(v);
        return out.take();
    };
    auto cam = camera(nikon());
    cam->set_property(0x5007, u16_enum(0x5007, 280, {280, 400, 1100}));
    cam->set_property(0x500A, u16_enum(0x500A, 2, {1, 2}));
    cam->set_property(0x501C, u16_enum(0x501C, 3, {1, 3}));
    cam->set_property(0x500F, u16_enum(0x5001, 100, {100}));  // answers for another property: left out
    connected(cam);

    const auto snapshots = log_.of<CameraSettingsUpdated>();
    ASSERT_EQ(snapshots.size(), 1U);
    const auto& settings = snapshots[0].settings;
    // Eleven properties are asked for and three come back. Those without a usable answer drop out
    // without spoiling the rest, and the order of asking is kept.
    ASSERT_EQ(settings.size(), 3U);
    // Apertures travel as hundredths, so 280 is shown as f/2.8 and 1100 as f/11. The focus modes
    // have no such wording and appear as plain numbers.
    EXPECT_EQ(settings[0], (CameraSetting{0x5007, "Aperture", "f/2.8", true, {"f/2.8", "f/4", "f/11"}}));
    EXPECT_EQ(settings[1], (CameraSetting{0x500A, "Focus mode", "2", true, {"1", "2"}}));
    EXPECT_EQ(settings[2], (CameraSetting{0x501C, "Focus metering mode", "3", true, {"1", "3"}}));
    std::vector<std::uint32_t> asked;
    for (const auto& call : cam->calls()) {
        if (call.code == 0x1014) asked.push_back(call.params.at(0));
    }
    EXPECT_THAT(asked, ElementsAre(0x5001, 0x5003, 0x5004, 0x5005, 0x5007, 0x500A, 0x500D, 0x500E, 0x500F, 0x5010, 0x501C));
    // Transaction ids count from 1 in the session.
    EXPECT_EQ(cam->calls().front().transaction, 1U);
}

TEST_F(IccBackendTest, FailuresAroundTheMainThreadAreReported) {
    auto cam = connected();
    // The camera must be able to take pictures first, so that the trigger gets as far as sending a
    // request that can be refused.
    cam->set_capabilities({std::string(icc::CAN_TAKE_PICTURE)});
    cam->change_capability();
    settle();
    log_.clear();
    cam->refuse_requests(true);
    backend_->trigger("NIKON-1");
    settle();
    EXPECT_THAT(messages("error"), ElementsAre("PTP send failed: the camera is not reachable"));

    // A callback that arrives after the backend is gone does nothing.
    cam->refuse_requests(false);
    backend_.reset();
    cam->announce_object(0x40);
    cam->close_from_camera();
    settle();
}

TEST_F(IccBackendTest, VerboseModeTracesFrameworkCallbacks) {
    make(/*verbose=*/true);
    auto cam = connected();
    cam->send_event(std::nullopt);  // no bytes: ignored
    // 0x400D is the standard CaptureComplete event, and its single parameter 0 is traced as
    // params=[0x0]. The match is a superset without order, so other traced callbacks may appear as
    // well.
    cam->announce_object(0, 0x400D);
    settle();
    EXPECT_THAT(messages("info"), ::testing::IsSupersetOf({"\u2190 device:didOpenSessionWithError:",
                                                           "\u2190 deviceDidBecomeReady:",
                                                           "\u2190 PTP event CaptureComplete params=[0x0]"}));
}

}  // namespace
}  // namespace framory::tether::test
