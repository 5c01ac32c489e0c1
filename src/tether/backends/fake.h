// A camera backend with no camera behind it. It moves only when its owner calls tick or one of
// its operations, so tests step it synchronously and the application drives it from a timer.
// Each shutter press records IMG_nnnn.JPG and/or IMG_nnnn.CR3 (one counter for the whole
// backend, never reset), filtered by the settings' formats and delivered through the resolver.
#pragma once

#include "tether/core/backend.h"
#include "tether/core/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace framory::tether {

class FakeBackend : public TetherBackend {
public:
    // "fake-0001", "Fake Camera", "Canon EOS R6 (simulated)", USB 04a9:32e5, remote trigger.
    static CameraInfo default_camera();
    // What every simulated file holds: FF D8 FF E0 and "Vantrel fake capture " 64 times (1348 bytes).
    static const std::string& capture_content();

    // cameras: no value for the one default camera. shoots: "jpeg" and/or "raw".
    explicit FakeBackend(SettingsProvider settings, std::optional<std::vector<CameraInfo>> cameras = std::nullopt,
                         int captures_per_tick = 1, std::vector<std::string> shoots = {"jpeg", "raw"});

    void set_sink(EventSink sink) override;
    void set_resolver(FilenameResolver resolver) override;
    void start() override;
    void stop() override;
    std::vector<CameraInfo> cameras() const override;
    void connect(const std::string& camera_id) override;
    void disconnect(const std::string& camera_id) override;
    bool can_trigger(const std::string& camera_id) const override;
    void trigger(const std::string& camera_id) override;
    bool has_tick() const override { return true; }
    void tick() override;

    // One shutter press on that camera; nothing for an unknown or closed camera.
    void simulate_capture(const std::string& camera_id);

    bool is_running() const { return running_; }

private:
    struct Body {
        CameraInfo info;
        bool open = false;
    };

    Body* find(const std::string& camera_id);
    const Body* find(const std::string& camera_id) const;
    void send(const Event& event) const;
    void deliver(const CameraInfo& camera, const std::string& name, bool is_raw);

    SettingsProvider settings_;
    std::vector<Body> bodies_;
    int captures_per_tick_;
    std::vector<std::string> shoots_;
    EventSink sink_;
    FilenameResolver resolver_;
    bool running_ = false;
    std::int64_t next_shot_ = 1;
};

}  // namespace framory::tether
