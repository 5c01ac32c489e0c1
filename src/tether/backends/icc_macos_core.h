// Inside the macOS camera backend: the per-camera session record and the backend's state and
// steps, shared by its three source files (sessions and device events; capture detection and
// download; Canon and Sony remote modes). Only icc_macos*.cpp include this.
#pragma once

#include "tether/backends/canon_eos.h"
#include "tether/backends/icc_device.h"
#include "tether/backends/icc_macos.h"
#include "tether/backends/ptp.h"
#include "tether/core/backend.h"
#include "tether/core/settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace framory::tether::icc {

// What the backend remembers of one object it took up: "handle:N" or the file name (standard
// events and framework announcements), or a Canon handle number.
using SeenKey = std::variant<std::string, std::uint32_t>;

// One camera the browser reported, from its addition to its removal (or stop).
struct Session {
    DevicePtr device;
    CameraInfo info;
    bool catalog_complete = false;
    bool cataloging = false;
    int open_attempts = 0;
    bool is_open = false;
    std::set<SeenKey> seen;
    std::vector<ItemPtr> pending;
    TimerPtr capture_timer;
    std::vector<ptp::ObjectInfo> ptp_queue;
    bool canon = false;
    bool canon_active = false;
    std::uint32_t canon_txn = 0;  // transaction counter of every pass-through command, any vendor
    bool canon_busy = false;
    TimerPtr canon_timer;
    std::vector<canon_eos::ObjectRecord> canon_pending;
    TimerPtr canon_flush_timer;
    bool sony = false;
    bool sony_active = false;
    bool sony_busy = false;
    bool sony_draining = false;
    bool sony_inflight = false;
    bool sony_stalled = false;
    TimerPtr sony_timer;
    bool settings_loading = false;
};
using SessionPtr = std::shared_ptr<Session>;
using SessionRef = std::weak_ptr<Session>;

// A capture as the selection and download judge it: a PTP ObjectInfo, a Canon ObjectRecord or a
// framework file.
struct CaptureObject {
    std::uint32_t handle = 0;
    std::string name;
    std::uint64_t size = 0;
    bool is_raw = false;
    bool is_movie = false;

    static CaptureObject of(const ptp::ObjectInfo& info);
    static CaptureObject of(const canon_eos::ObjectRecord& record);
};

// The answer to one pass-through command, on the main thread.
using PtpReply = std::function<void(const Bytes& data, const Bytes& response, const std::optional<DeviceError>& error)>;
// Whether a downloaded file reached the disk.
using DownloadDone = std::function<void(bool saved)>;

class IccCore : public std::enable_shared_from_this<IccCore> {
public:
    IccCore(SettingsProvider settings, Platform platform, bool verbose);

    // ---- Backend operations ----
    void set_sink(EventSink sink) { sink_ = std::move(sink); }
    void set_resolver(FilenameResolver resolver) { resolver_ = std::move(resolver); }
    void start();
    void stop();
    std::vector<CameraInfo> cameras() const;
    void connect(const std::string& camera_id);
    void disconnect(const std::string& camera_id);
    bool can_trigger(const std::string& camera_id) const;
    void trigger(const std::string& camera_id);
    bool is_running() const { return running_; }

    // ---- Framework callbacks, on the main thread ----
    void on_device_added(const DevicePtr& device);
    void on_device_removed(const DevicePtr& device);
    void on_devices_enumerated();
    void on_session_opened(const DevicePtr& device, const std::optional<DeviceError>& error);
    void on_session_closed(const DevicePtr& device, const std::optional<DeviceError>& error);
    void on_device_ready(const DevicePtr& device);
    void on_device_error(const DevicePtr& device, const std::optional<DeviceError>& error);
    void on_items_added(const DevicePtr& device, const std::vector<ItemPtr>& items);
    void on_capability_changed(const DevicePtr& device);
    void on_ptp_event(const DevicePtr& device, const Bytes& event);
    void on_catalog_complete(const DevicePtr& device);
    void on_access_restricted(const DevicePtr& device);
    void on_download_progress(const ItemPtr& file, std::int64_t done, std::int64_t total);
    void on_download_finished(const ItemPtr& file, const std::optional<DeviceError>& error,
                              const DownloadAnswer& answer);

    // Runs a callback on the main thread: at once when already there, else queued (and dropped
    // when the backend is gone by then).
    void on_main(std::function<void(IccCore&)> work);

private:
    // ---- Services ----
    void emit_event(const Event& event) const;
    void trace(std::string_view callback, std::string_view detail = {}, const std::string& camera_id = {}) const;
    static std::string id_of(const DevicePtr& device);
    SessionPtr session_of(const std::string& camera_id) const;
    // The session, while it is still the one in the table.
    SessionPtr current(const SessionRef& session) const;
    // The session when it is current and open.
    SessionPtr open(const SessionRef& session) const;
    void send_ptp(const SessionPtr& session, std::uint16_t code, std::vector<std::int64_t> params, PtpReply reply,
                  Bytes out_data = {});
    TimerPtr schedule(double seconds, std::function<void()> work);
    TimerPtr repeat(double seconds, std::function<void()> work);
    static void cancel_timer(TimerPtr& timer);
    static void cancel_timers(Session& session);
    Settings settings() const { return settings_(); }

    // ---- Sessions and device events ----
    CameraInfo describe(const CameraDevice& device) const;
    bool refresh_info(const SessionPtr& session);
    void set_cataloging(const SessionPtr& session, bool active);
    void mark_ready(const SessionPtr& session);
    void reset_closed_session(const SessionPtr& session);
    void nudge_to_stop_enumerating(const SessionPtr& session);
    void load_standard_settings(const SessionPtr& session);
    void read_standard_setting(const SessionRef& session, std::size_t index, std::vector<CameraSetting> gathered);

    // ---- Capture detection and download ----
    void fetch_object(const SessionPtr& session, std::uint32_t handle);
    void flush_ptp(const std::string& camera_id);
    std::vector<std::size_t> select_for_download(const std::string& camera_id, const std::vector<CaptureObject>& batch);
    // Judges the batch as one capture and downloads what it selects, by handle.
    void download_selected(const SessionPtr& session, const std::vector<CaptureObject>& batch);
    void download_by_handle(const SessionPtr& session, const CaptureObject& object, DownloadDone done = {});
    void write_download(const SessionRef& session, const CaptureObject& object, const DownloadRequest& request,
                        const Bytes& data, const DownloadDone& done);
    void flush_pending(const std::string& camera_id);
    void download(const SessionPtr& session, const ItemPtr& file);
    void delete_from_camera(const SessionPtr& session, const std::string& name, std::uint64_t reported_size,
                            std::uint32_t handle, const std::filesystem::path& written);
    void initiate_capture(const SessionPtr& session);

    // ---- Canon and Sony remote modes ----
    void run_handshake(const SessionRef& session, std::size_t step, bool canon);
    void canon_begin(const SessionPtr& session);
    void canon_activated(const SessionPtr& session);
    void announce_remote_mode(const SessionPtr& session, std::string_view mode);
    void canon_start_polling(const SessionPtr& session);
    void canon_poll(const SessionRef& session);
    void canon_saw_capture(const SessionPtr& session, const canon_eos::ObjectRecord& record);
    void canon_flush(const std::string& camera_id);
    void canon_release(const SessionPtr& session);
    void sony_begin(const SessionPtr& session);
    void sony_activated(const SessionPtr& session);
    void sony_start_polling(const SessionPtr& session);
    void sony_poll(const SessionRef& session);
    void sony_on_event(const SessionPtr& session, const ptp::Event& event);
    void sony_fetch_next(const SessionRef& session);
    void sony_partial_get(const SessionRef& session, const CaptureObject& object,
                          std::function<void(const Bytes&)> write, std::function<void(const std::string&)> fail);
    void sony_read_chunk(const SessionRef& session, const CaptureObject& object, std::shared_ptr<Bytes> data,
                         std::function<void(const Bytes&)> write, std::function<void(const std::string&)> fail);
    void sony_after_one(const SessionRef& session, bool saved);
    static void sony_end_drain(Session& session);
    void sony_release(const SessionPtr& session, std::size_t step = 0);

    SettingsProvider settings_;
    Platform platform_;
    bool verbose_;
    EventSink sink_;
    FilenameResolver resolver_;
    std::unique_ptr<DeviceBrowser> browser_;
    std::shared_ptr<BrowserDelegate> browser_delegate_;
    std::shared_ptr<CameraDelegate> camera_delegate_;
    std::shared_ptr<DownloadDelegate> download_delegate_;
    std::vector<std::pair<std::string, SessionPtr>> sessions_;  // insertion order
    // ImageCaptureCore downloads in flight: (camera id, handle) to the request made.
    std::map<std::pair<std::string, std::uint32_t>, DownloadRequest> in_flight_;
    bool running_ = false;
};

}  // namespace framory::tether::icc
