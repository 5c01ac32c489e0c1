// The seam between a camera backend and its owner: the operations every backend offers, the
// record it hands the naming resolver for each capture and the resolver's answer.
//
// A backend never decides where a capture goes: for every capture it asks the resolver and
// downloads to the request it gets back. Camera, session and transfer failures reach the owner
// as events; only a backend that cannot run at all throws (BackendError).
#pragma once

#include "tether/core/datetime.h"
#include "tether/core/events.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace framory::tether {

// What a backend tells the resolver about one capture.
struct CaptureContext {
    CameraInfo camera;
    std::string original_name;  // the file name on the camera
    std::string extension;      // with its leading dot, as derived from the name
    bool is_raw = false;
    std::optional<DateTime> captured_at;
    std::int64_t size = 0;
};

// The resolver's answer: save the capture as filename in directory.
struct DownloadRequest {
    std::filesystem::path directory;
    std::string filename;
    bool overwrite = false;          // replace an existing file
    bool download_sidecars = false;  // bring sidecar files along
    // Keeps the planned path reserved with the policy that issued it; a backend holds the
    // request until the download has finished or failed and then lets it go.
    std::shared_ptr<const void> reservation;

    std::filesystem::path path() const { return directory / filename; }
};

// Takes every event of a backend.
using EventSink = std::function<void(const Event&)>;
// Names one capture; no value declines it. May throw (bad template, folder not creatable, no
// free name): the backend then reports DownloadFailed with the error's message.
using FilenameResolver = std::function<std::optional<DownloadRequest>(const CaptureContext&)>;

// The reason a backend gives when the resolver declines a capture.
inline constexpr std::string_view DECLINED_BY_NAMING_POLICY = "declined by naming policy";

// A backend that cannot run at all (unsupported platform, bridge program missing or gone);
// the message is meant for the user.
class BackendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every backend runs on the user-interface thread only and delivers its events synchronously,
// also from inside its own operations: a sink must accept being called re-entrantly.
class TetherBackend {
public:
    virtual ~TetherBackend() = default;

    // Called before start.
    virtual void set_sink(EventSink sink) = 0;
    virtual void set_resolver(FilenameResolver resolver) = 0;
    // Begin discovering cameras; cameras already present are announced (and connected when the
    // settings ask for auto_connect). A second call while running does nothing.
    virtual void start() = 0;
    // Stop discovery, close every session, release everything; nothing when stopped.
    virtual void stop() = 0;
    virtual std::vector<CameraInfo> cameras() const = 0;
    // Open a session; unknown ids and cameras already open are ignored.
    virtual void connect(const std::string& camera_id) = 0;
    // Close the session; the camera stays known.
    virtual void disconnect(const std::string& camera_id) = 0;
    // Known, open, and the body accepts a remote release.
    virtual bool can_trigger(const std::string& camera_id) const = 0;
    // Release the shutter; callers call it only when can_trigger holds.
    virtual void trigger(const std::string& camera_id) = 0;

    // Backends without an event loop of their own advance only when their owner calls tick
    // (every 50 ms on the user-interface thread). Owners ask has_tick first.
    virtual bool has_tick() const { return false; }
    virtual void tick() {}
};

}  // namespace framory::tether
