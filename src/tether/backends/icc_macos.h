// The camera backend on macOS, over Apple's ImageCaptureCore through the device layer of
// icc_device.h. It discovers cameras with the framework's device browser, opens their sessions
// (retrying while another program holds the camera), sends PTP commands in pass-through, notices
// new captures (standard PTP events, the framework's own announcements, and the Canon and Sony
// remote modes), downloads them where the capture policy says, and deletes the camera's copy only
// after a verified save.
//
// Everything runs on the main thread: every framework callback and every pass-through completion
// is brought there first, and the timers (open retries, capture debounce, vendor polls) run on
// the main run loop. The backend has no tick. Settings are read afresh at each decision.
#pragma once

#include "tether/backends/icc_device.h"
#include "tether/core/backend.h"
#include "tether/core/settings.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace framory::tether {

namespace icc {

class IccCore;

// Failed opens retried while the camera is busy, and the one that is final at once.
inline constexpr std::array<ReturnCode, 5> BUSY_CODES{
    ReturnCode::CONNECTION_SESSION_ALREADY_OPEN, ReturnCode::COMMUNICATION_TIMED_OUT,
    ReturnCode::DEVICE_FAILED_TO_OPEN_SESSION, ReturnCode::CONNECTION_FAILED_TO_OPEN,
    ReturnCode::CONNECTION_FAILED_TO_OPEN_DEVICE};
inline constexpr std::array<ReturnCode, 1> FATAL_CODES{ReturnCode::CONNECTION_NOT_AUTHORIZED_TO_OPEN_DEVICE};
// Bound on open requests per camera, and the retry delay per attempt already made.
inline constexpr int MAX_OPEN_RETRIES = 5;
inline constexpr double RETRY_BACKOFF_SECONDS = 2.0;
// Quiet time before a batch of captures is judged.
inline constexpr double CAPTURE_DEBOUNCE_SECONDS = 0.4;
// Size of one Sony partial read.
inline constexpr std::uint32_t SONY_CHUNK = 1048576;
// Polls never run faster than this.
inline constexpr double MIN_CANON_POLL_SECONDS = 0.1;
inline constexpr double MIN_SONY_POLL_SECONDS = 0.2;

// The framework's transport type text to the engine's transport; anything else is OTHER.
Transport transport_of(const std::optional<std::string>& transport_type);

}  // namespace icc

class ICCBackend : public TetherBackend {
public:
    // verbose: every framework callback is also reported as an info message ("← ...").
    ICCBackend(SettingsProvider settings, icc::Platform platform, bool verbose = false);
    ~ICCBackend() override;
    ICCBackend(const ICCBackend&) = delete;
    ICCBackend& operator=(const ICCBackend&) = delete;

    void set_sink(EventSink sink) override;
    void set_resolver(FilenameResolver resolver) override;
    void start() override;
    // Closes every open session and forgets every camera, without events.
    void stop() override;
    std::vector<CameraInfo> cameras() const override;
    void connect(const std::string& camera_id) override;
    void disconnect(const std::string& camera_id) override;
    bool can_trigger(const std::string& camera_id) const override;
    void trigger(const std::string& camera_id) override;

    bool is_running() const;

private:
    std::shared_ptr<icc::IccCore> core_;
};

}  // namespace framory::tether
