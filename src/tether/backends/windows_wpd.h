// The camera backend on Windows. The WPD bridge (an outside program, reached through a
// WPDTransport) owns device access and the cameras' protocols; this backend owns the policy:
// which cameras are known and ready, which captures are taken (movie and format rules), the
// resolver call and the download request, the size-verified delete, one describe at a time of
// a Sony body's capture buffer, and the wording of every message.
//
// It has no event loop of its own: its owner calls tick on the user-interface thread, and each
// tick handles every event the transport received since the last one. Nothing the bridge reports
// chooses a file name or folder: captures are saved only where the capture policy said, and a
// bridge that reports another path is not believed. A bridge that exits unasked ends in one
// error message; its cameras are detached and the backend counts as stopped, so a later start
// runs a new bridge.
#pragma once

#include "tether/backends/windows_wpd_transport.h"
#include "tether/core/backend.h"
#include "tether/core/settings.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory::tether {

class WindowsWPDBackend : public TetherBackend {
public:
    static constexpr std::array<std::string_view, 9> RAW_EXTENSIONS{".3fr", ".arw", ".cr2", ".cr3", ".dng",
                                                                    ".nef", ".orf", ".raf", ".rw2"};
    static constexpr std::array<std::string_view, 6> MOVIE_EXTENSIONS{".avi", ".m4v", ".mov",
                                                                      ".mp4", ".mts", ".mxf"};

    struct Options {
        // Whether Windows runs inside a Parallels virtual machine; no value: asked once, of the
        // BIOS description in the registry (false on other platforms).
        std::optional<bool> parallels_vm;
        // A camera that has not answered "connect" by then gets a camera error.
        std::chrono::milliseconds connect_answer_timeout{20000};
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    // Without a transport, the bridge program runs as a child process (default path rules).
    explicit WindowsWPDBackend(SettingsProvider settings, std::shared_ptr<WPDTransport> transport = nullptr);
    WindowsWPDBackend(SettingsProvider settings, std::shared_ptr<WPDTransport> transport, Options options);
    ~WindowsWPDBackend() override;

    void set_sink(EventSink sink) override;
    void set_resolver(FilenameResolver resolver) override;
    // Starts the transport; its error (bridge missing, not startable) propagates and the backend
    // stays stopped.
    void start() override;
    void stop() override;
    std::vector<CameraInfo> cameras() const override;
    void connect(const std::string& camera_id) override;
    void disconnect(const std::string& camera_id) override;
    bool can_trigger(const std::string& camera_id) const override;
    void trigger(const std::string& camera_id) override;
    bool has_tick() const override { return true; }
    void tick() override;

    bool is_running() const { return running_; }
    bool is_parallels_vm() const { return parallels_; }
    WPDTransport& transport() { return *transport_; }

    // "Canon", "Nikon", "Sony" or "Camera", from the USB vendor marker in a camera id.
    static std::string usb_vendor_name(std::string_view camera_id);
    // Whether a BIOS maker and product name (both needed) name Parallels.
    static bool names_parallels(const std::optional<std::string>& manufacturer,
                                const std::optional<std::string>& product);

private:
    struct PendingDownload {
        std::filesystem::path path;     // where the capture policy put it
        std::int64_t reported_size = 0;  // what the camera said
        DownloadRequest request;         // held until the download ends (keeps the name reserved)
    };
    using ItemKey = std::pair<std::string, std::string>;  // camera id, item id

    void emit_event(const Event& event) const;
    // Sends one command; a bridge found gone is let go of (cameras detached) before the error
    // propagates.
    void send(const wpd::Message& command);
    void lose_bridge();
    // Counts as stopped: every camera is detached, and what was asked of the bridge for them
    // (open sessions, describe claims) is let go.
    void forget_cameras();
    void handle(const wpd::Message& message);
    void on_object_added(const std::string& camera_id, const std::string& item_id, const std::string& name,
                         std::int64_t size, const std::optional<std::string>& captured_at);
    void on_download_finished(const std::string& camera_id, const std::string& item_id, const std::string& reported);
    void delete_after_verified_download(const std::string& camera_id, const std::string& item_id,
                                        const std::filesystem::path& saved, std::int64_t reported);
    void check_connect_answers();
    const CameraInfo* find(const std::string& camera_id) const;

    SettingsProvider settings_;
    std::shared_ptr<WPDTransport> transport_;
    Options options_;
    bool parallels_ = false;
    EventSink sink_;
    FilenameResolver resolver_;
    bool running_ = false;
    std::vector<CameraInfo> cameras_;  // announcement order
    std::set<std::string> ready_;
    std::set<std::string> sony_claims_;
    std::map<std::string, std::set<std::uint32_t>> canon_seen_;  // Canon handles taken per camera
    std::map<ItemKey, PendingDownload> pending_;
    std::map<std::string, std::chrono::steady_clock::time_point> awaiting_open_;
};

}  // namespace framory::tether
