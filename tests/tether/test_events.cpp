/*
 * Pins down the texts that cameras and events are shown or stored with. Camera records are turned
 * into labels, USB ids and display names, transports and states are converted to text, and event
 * values are described field by field. The expected strings depend on the declared order of the
 * fields, so moving a field breaks these tests as well as the code that builds events by position.
 */
#include "tether/core/camera_identity.h"
#include "tether/core/events.h"
#include "tether/event_text.h"

#include <gtest/gtest.h>

namespace framory::tether {
namespace {

TEST(CameraInfoTest, LabelAndUsbIds) {
    // Just the id is set, so the label has nothing else to show. The steps below add a name and
    // then a model, each of which takes precedence over what came before.
    CameraInfo camera{"uuid-1"};
    EXPECT_EQ(camera.label(), "uuid-1");
    camera.name = "Canon Digital Camera";
    EXPECT_EQ(camera.label(), "Canon Digital Camera");
    camera.model = "EOS R6";
    EXPECT_EQ(camera.label(), "EOS R6");

    camera.vendor_id = 0x04A9;
    camera.product_id = 0x32E5;
    // Each id is written as four lowercase hex digits with leading zeros, so unset ids read
    // "0000:0000".
    EXPECT_EQ(camera.usb_ids(), "04a9:32e5");
    EXPECT_EQ(CameraInfo{"x"}.usb_ids(), "0000:0000");
}

TEST(CameraInfoTest, TransportTexts) {
    EXPECT_TRUE(reports_live_captures(Transport::USB));
    EXPECT_TRUE(reports_live_captures(Transport::OTHER));
    EXPECT_FALSE(reports_live_captures(Transport::MASS_STORAGE));
    // Converting to text and back has to return the same transport.
    for (auto t : {Transport::USB, Transport::MASS_STORAGE, Transport::TCPIP, Transport::OTHER}) {
        EXPECT_EQ(transport_from_text(to_text(t)), t);
    }
    EXPECT_EQ(to_text(Transport::MASS_STORAGE), "mass_storage");
    EXPECT_EQ(to_text(CameraState::READY), "ready");
    // The match is case-sensitive: "Ready" is not the text "ready" and yields no state.
    EXPECT_FALSE(camera_state_from_text("Ready"));
}

TEST(DisplayNameTest, GenericNamesFallBackInOrder) {
    struct Case {
        const char* model;
        const char* name;
        int vendor, product;
        const char* expected;
    };
    const Case cases[] = {
        {" EOS R6 ", "Canon", 0x04A9, 0x32E5, "EOS R6"},           // a real model wins, trimmed
        {"uSb CaMeRa", "", 0x054C, 0x0957, "Sony α5100"},          // generic model, known USB identity
        {"Camera", "", 0x04B0, 0x0431, "Nikon D5300"},
        {"camera", " D750 ", 0x04B0, 0x1234, "D750"},               // unknown ids: a specific name
        {"Camera", "", 0x1111, 0x2222, "Camera"},                   // only generic text left
        {"", "USB Camera", 0, 0, "USB Camera"},
        {"  ", "  ", 0, 0, "Connected camera"},
    };
    for (const auto& c : cases) {
        // The record takes id, name, model in that order, while the table lists the model first.
        CameraInfo camera{"id", c.name, c.model};
        camera.vendor_id = c.vendor;
        camera.product_id = c.product;
        EXPECT_EQ(display_name(camera), c.expected) << "model '" << c.model << "' name '" << c.name << "'";
    }
}

TEST(EventsTest, TypeNamesAndFieldOrder) {
    // Positional construction follows the declared field order, defaults filling the rest.
    const Event error = CameraError{"cam", "session lost", false};
    EXPECT_EQ(test::describe(error),
              "CameraError(camera_id=cam, message=session lost, recoverable=false, device_busy=false)");
    const Event message = BackendMessage{"hello"};
    EXPECT_EQ(test::describe(message), "BackendMessage(text=hello, level=info, camera_id=)");
    const Event detected = CaptureDetected{"cam", "IMG_1.JPG", "IMG_1.JPG"};
    EXPECT_EQ(test::describe(detected),
              "CaptureDetected(camera_id=cam, item_id=IMG_1.JPG, original_name=IMG_1.JPG, is_raw=false, size=0, "
              "captured_at=none)");
    const Event attached = CameraAttached{CameraInfo{"cam"}};
    EXPECT_EQ(test::describe(attached), "CameraAttached(camera=<cam>)");

    // Compared with the names below by position, so a new event type needs an entry at the same
    // place in both lists.
    const Event all[] = {CameraAttached{},   CameraStateChanged{}, CameraCatalogingChanged{}, CameraDetached{},
                         CameraSettingsUpdated{}, CameraError{},   CaptureDetected{},         CaptureSkipped{},
                         DownloadProgress{},  DownloadFinished{},  DownloadFailed{},          BackendMessage{}};
    std::vector<std::string_view> names;
    for (const auto& e : all) names.push_back(event_type_name(e));
    EXPECT_EQ(names, (std::vector<std::string_view>{
                         "CameraAttached", "CameraStateChanged", "CameraCatalogingChanged", "CameraDetached",
                         "CameraSettingsUpdated", "CameraError", "CaptureDetected", "CaptureSkipped",
                         "DownloadProgress", "DownloadFinished", "DownloadFailed", "BackendMessage"}));
}

}  // namespace
}  // namespace framory::tether
