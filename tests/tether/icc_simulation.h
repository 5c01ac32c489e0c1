// A simulated ImageCaptureCore for the macOS backend's tests: a device browser and PTP cameras
// that answer on a thread of their own (as the framework does), and a main queue with a clock
// the test moves forward.
//
// The simulated camera keeps a small card: objects by handle (name, format, bytes), a Canon event
// queue and a Sony capture buffer behind the handle 0xFFFFC001. It answers the standard, Canon
// and Sony operations the backend sends, records every command, and can be told to fail
// operations, opens or downloads.
#pragma once

#include "tether/backends/icc_device.h"
#include "tether/backends/main_queue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace framory::tether::test {

// Runs tasks one after another on its own thread.
class DeviceThread {
public:
    DeviceThread();
    ~DeviceThread();
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    void post(std::function<void()> task);
    // Blocks until no task is queued or running.
    void wait_idle();
    bool is_worker() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

// The main thread with a clock of its own: posted work runs when the test says so, timers fire
// as the test moves the clock.
class ManualMainQueue : public MainQueue {
public:
    ManualMainQueue();

    bool on_main_thread() const override;
    void post(std::function<void()> work) override;
    TimerPtr schedule(Seconds delay, std::function<void()> work, bool repeats) override;

    // Runs posted work until none is left; answers how much ran.
    std::size_t run_posted();
    // The time of the next live timer, if any.
    std::optional<double> next_due() const;
    // Moves the clock to the next live timer and fires it.
    void fire_next();
    void set_now(double seconds) { now_ = seconds; }
    double now() const { return now_; }
    // Drops posted work and timers unrun (their work may hold the simulated devices).
    void clear();
    // Every delay timers were scheduled with, in order.
    const std::vector<double>& scheduled_delays() const { return delays_; }

    struct Entry;

private:
    std::thread::id main_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::shared_ptr<Entry>> timers_;
    std::vector<double> delays_;
    double now_ = 0.0;
};

// One command the simulated camera received.
struct PtpCall {
    std::uint16_t code = 0;
    std::vector<std::uint32_t> params;
    std::uint32_t transaction = 0;
    Bytes out_data;
    double at = 0.0;  // main-queue time when it was sent
};

// What the camera answers to one command.
struct PtpAnswer {
    Bytes data;
    std::uint16_t response = 0x2001;
    std::optional<icc::DeviceError> error;
};

class SimulatedCamera : public icc::CameraDevice, public std::enable_shared_from_this<SimulatedCamera> {
public:
    struct Identity {
        bool is_camera = true;
        std::optional<std::string> uuid = std::string("CAM-1");
        std::optional<std::string> name = std::string("EOS R6");
        std::optional<std::string> product_kind = std::string("Canon EOS R6");
        std::optional<std::string> serial = std::string("SER123");
        std::optional<int> vendor_id = 0x04A9;
        std::optional<int> product_id = 0x32E5;
        std::optional<std::string> transport = std::string(icc::TRANSPORT_TYPE_USB);
        std::vector<std::string> capabilities;
    };
    struct Object {
        std::string name;
        std::uint16_t format = 0x3801;
        Bytes data;
        std::optional<std::uint32_t> reported_size;  // none: the data's size
    };

    SimulatedCamera(std::shared_ptr<DeviceThread> thread, std::shared_ptr<ManualMainQueue> clock, Identity identity);

    // ---- CameraDevice ----
    bool is_camera() const override;
    std::optional<std::string> uuid_string() const override;
    std::optional<std::string> name() const override;
    std::optional<std::string> product_kind() const override;
    std::optional<std::string> serial_number_string() const override;
    std::optional<int> usb_vendor_id() const override;
    std::optional<int> usb_product_id() const override;
    std::optional<std::string> transport_type() const override;
    std::vector<std::string> capabilities() const override;
    void set_delegate(std::weak_ptr<icc::CameraDelegate> delegate) override;
    void set_autolaunch_application_path(const std::string& path) override;
    void request_open_session() override;
    void request_close_session() override;
    void request_send_ptp_command(const Bytes& command, const Bytes& out_data, icc::PtpCompletion completion) override;
    void request_download_file(const icc::ItemPtr& file, const icc::DownloadOptions& options,
                               std::weak_ptr<icc::DownloadDelegate> delegate) override;

    // ---- What the test makes the camera do ----
    // Answers to the next open requests, in order; success when none is left.
    void queue_open_results(std::vector<std::optional<icc::DeviceError>> results);
    // Whether a successful open is followed by "device ready" (default) and by the complete
    // catalog; with catalog_first the catalog comes before the open's answer.
    void set_ready_after_open(bool device_ready, bool catalog_complete, bool catalog_first = false);
    void set_capabilities(std::vector<std::string> capabilities);
    void add_object(std::uint32_t handle, Object object);
    bool has_object(std::uint32_t handle) const;
    // A standard PTP event container (ObjectAdded by default) for the handle.
    void announce_object(std::uint32_t handle, std::uint16_t event_code = 0x4002);
    void send_event(const std::optional<Bytes>& event);
    void announce_items(std::vector<icc::ItemPtr> items);
    icc::ItemPtr make_file(std::uint32_t handle, const std::string& name, std::int64_t size, bool is_raw,
                           bool after_catalog = true, const std::string& uti = "public.jpeg");
    void complete_catalog();
    void change_capability();
    void close_from_camera();
    // The device delegate's removal callback (the browser's comes from SimulatedBrowser::detach).
    void notify_removed();
    void encounter_error(const std::string& description);
    void lock_access();
    // Canon: records GetEvent answers (one stream per poll) and a capture per remote release.
    void queue_canon_events(Bytes stream);
    void set_capture_on_release(std::uint32_t first_handle, std::vector<Object> files);
    // Sony: the capture buffer behind 0xFFFFC001.
    void push_sony_capture(Object object);
    std::size_t sony_buffered() const;
    // Every answer to this operation carries this response code (or error).
    void fail_operation(std::uint16_t code, std::uint16_t response);
    void fail_operation_with(std::uint16_t code, icc::DeviceError error);
    void clear_failure(std::uint16_t code);
    // Every answer to this operation comes back OK with no data.
    void empty_answers_to(std::uint16_t code);
    // After this many answers to the operation, answers fail with the response code.
    void fail_operation_after(std::uint16_t code, int answers, std::uint16_t response);
    // Answers to this operation are held back until release_held().
    void hold_answers_to(std::uint16_t code);
    void release_held();
    // Pass-through requests cannot be made at all.
    void refuse_requests(bool refuse);
    void fail_downloads(std::optional<icc::DeviceError> error);
    // Framework downloads are requested but never answered.
    void hold_downloads();
    // The device property descriptors GetDevicePropDesc answers with.
    void set_property(std::uint16_t code, Bytes descriptor);
    // Every command received, in order.
    std::vector<PtpCall> calls() const;
    std::vector<std::uint16_t> codes() const;
    int open_requests() const;
    int close_requests() const;
    std::vector<icc::DownloadOptions> download_requests() const;

private:
    PtpAnswer answer(const PtpCall& call);
    void deliver(std::function<void(icc::CameraDelegate&, const icc::DevicePtr&)> callback);
    Bytes object_info_of(const Object& object) const;

    std::shared_ptr<DeviceThread> thread_;
    std::shared_ptr<ManualMainQueue> clock_;
    mutable std::mutex mutex_;
    Identity identity_;
    std::weak_ptr<icc::CameraDelegate> delegate_;
    std::deque<std::optional<icc::DeviceError>> open_results_;
    bool ready_after_open_ = true;
    bool catalog_after_open_ = false;
    bool catalog_first_ = false;
    std::map<std::uint32_t, Object> objects_;
    std::deque<Bytes> canon_events_;
    std::uint32_t release_handle_ = 0;
    std::vector<Object> release_files_;
    std::deque<Object> sony_buffer_;
    std::map<std::uint16_t, PtpAnswer> failing_;
    std::map<std::uint16_t, std::pair<int, std::uint16_t>> failing_after_;
    std::set<std::uint16_t> empty_answers_;
    std::set<std::uint16_t> held_codes_;
    std::vector<std::function<void()>> held_;
    bool refuse_ = false;
    std::optional<icc::DeviceError> download_error_;
    bool hold_downloads_ = false;
    std::map<std::uint16_t, Bytes> properties_;
    std::vector<PtpCall> calls_;
    std::vector<icc::DownloadOptions> downloads_;
    int open_requests_ = 0;
    int close_requests_ = 0;
};

class SimulatedBrowser : public icc::DeviceBrowser {
public:
    explicit SimulatedBrowser(std::shared_ptr<DeviceThread> thread);

    void set_delegate(std::weak_ptr<icc::BrowserDelegate> delegate) override;
    void set_browsed_device_type_mask(unsigned mask) override;
    void start() override;
    void stop() override;
    std::size_t device_count() const override;

    // A device plugged in (announced at once when browsing) or pulled out.
    void attach(icc::DevicePtr device);
    void detach(const icc::DevicePtr& device);
    unsigned mask() const;
    bool browsing() const;

private:
    std::shared_ptr<DeviceThread> thread_;
    mutable std::mutex mutex_;
    std::weak_ptr<icc::BrowserDelegate> delegate_;
    std::vector<icc::DevicePtr> devices_;
    unsigned mask_ = 0;
    bool browsing_ = false;
};

}  // namespace framory::tether::test
