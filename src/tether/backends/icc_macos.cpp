// The macOS camera backend: the backend's operations, its services (pass-through commands,
// one-shot timers, traces), the framework's delegates, and the session side: discovery, opening
// with retries, readiness, closing, identity, the standard settings snapshot and card indexing.
#include "tether/backends/icc_macos.h"

#include "tether/backends/icc_macos_core.h"
#include "tether/backends/sony_alpha.h"

#include <QString>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace framory::tether {

namespace icc {

namespace {

// Missing text and text of nothing but whitespace both come back empty, so callers such as
// describe() need a single empty() test. The trimming is QString's, which also removes Unicode
// spaces that a plain ASCII trim would leave.
std::string trimmed(const std::optional<std::string>& text) {
    if (!text) return {};
    return QString::fromStdString(*text).trimmed().toStdString();
}

// ['a', 'b']
std::string quoted_list(const std::vector<std::string>& items) {
    // The separator goes in front of every item but the first, so an empty list gives "[]". Quotes
    // inside an item are not escaped: the text is for messages and traces, not for parsing.
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
    return out + "]";
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

template <std::size_t N>
bool is_one_of(const std::array<ReturnCode, N>& codes, ReturnCode code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// No error and an error without a description both give "", which trace() then leaves off its
// line.
std::string description_of(const std::optional<DeviceError>& error) { return error ? error->description : ""; }

// Runs `work` with the backend on the main thread: at once when already there, else queued.
// The backend is looked up only on the main thread, so it is never kept alive (or destroyed) by
// a framework thread. A stopped backend takes no callbacks: those still on their way when it
// stopped (the close of its own sessions among them) are dropped.
void hop(const std::weak_ptr<IccCore>& core, const std::shared_ptr<MainQueue>& queue,
         std::function<void(IccCore&)> work) {
    // On the main thread the work is finished before hop returns. If the layer calls back from
    // inside a request, the handler therefore runs inside that request, and the code that made it
    // must already have its state in order.
    if (queue->on_main_thread()) {
        if (auto live = core.lock(); live && live->is_running()) work(*live);
        return;
    }
    // The closure owns its work and a weak reference, and checks again when it runs: the backend
    // may have stopped or been destroyed between the post and its turn on the main thread.
    queue->post([core, work = std::move(work)] {
        if (auto live = core.lock(); live && live->is_running()) work(*live);
    });
}

// The delegates hold the backend weakly: a callback that finds it gone does nothing.
class BrowserDelegateImpl : public BrowserDelegate {
public:
    BrowserDelegateImpl(std::weak_ptr<IccCore> core, std::shared_ptr<MainQueue> queue)
        : core_(std::move(core)), queue_(std::move(queue)) {}

    void did_add_device(const DevicePtr& device, bool) override {
        // The device pointer is captured by value. The callback's parameters are references that
        // need not outlive the call, while the work may run later on another thread; the other
        // delegate methods copy their arguments for the same reason.
        hop(core_, queue_, [device](IccCore& b) { b.on_device_added(device); });
    }
    void did_remove_device(const DevicePtr& device, bool) override {
        hop(core_, queue_, [device](IccCore& b) { b.on_device_removed(device); });
    }
    void did_enumerate_local_devices() override {
        hop(core_, queue_, [](IccCore& b) { b.on_devices_enumerated(); });
    }

private:
    std::weak_ptr<IccCore> core_;
    // The queue is held strongly, unlike the backend, so a late callback can still ask which
    // thread it is on and post its work after the backend has gone.
    std::shared_ptr<MainQueue> queue_;
};

// Turns session and camera callbacks into calls on IccCore. The base class's empty callbacks, such
// as thumbnails and renames, are left as they are, so those never reach the main thread.
class CameraDelegateImpl : public CameraDelegate {
public:
    CameraDelegateImpl(std::weak_ptr<IccCore> core, std::shared_ptr<MainQueue> queue)
        : core_(std::move(core)), queue_(std::move(queue)) {}

    void did_open_session(const DevicePtr& device, const std::optional<DeviceError>& error) override {
        hop(core_, queue_, [device, error](IccCore& b) { b.on_session_opened(device, error); });
    }
    void did_close_session(const DevicePtr& device, const std::optional<DeviceError>& error) override {
        hop(core_, queue_, [device, error](IccCore& b) { b.on_session_closed(device, error); });
    }
    void did_remove_device(const DevicePtr& device) override {
        // Goes to the same handler as the browser's removal callback. If both report one
        // unplugging, the second finds no session under that id and does nothing.
        hop(core_, queue_, [device](IccCore& b) { b.on_device_removed(device); });
    }
    void device_did_become_ready(const DevicePtr& device) override {
        hop(core_, queue_, [device](IccCore& b) { b.on_device_ready(device); });
    }
    void did_encounter_error(const DevicePtr& device, const std::optional<DeviceError>& error) override {
        hop(core_, queue_, [device, error](IccCore& b) { b.on_device_error(device, error); });
    }
    void did_add_items(const DevicePtr& device, const std::vector<ItemPtr>& items) override {
        hop(core_, queue_, [device, items](IccCore& b) { b.on_items_added(device, items); });
    }
    void did_change_capability(const DevicePtr& device) override {
        hop(core_, queue_, [device](IccCore& b) { b.on_capability_changed(device); });
    }
    void did_receive_ptp_event(const DevicePtr& device, const std::optional<Bytes>& event) override {
        // An event without a container is passed on as empty bytes, so on_ptp_event() cannot tell
        // "none" from "empty" and has to accept a zero-length buffer.
        hop(core_, queue_, [device, bytes = event.value_or(Bytes{})](IccCore& b) { b.on_ptp_event(device, bytes); });
    }
    void did_become_ready_with_complete_content_catalog(const DevicePtr& device) override {
        hop(core_, queue_, [device](IccCore& b) { b.on_catalog_complete(device); });
    }
    void did_enable_access_restriction(const DevicePtr& device) override {
        hop(core_, queue_, [device](IccCore& b) { b.on_access_restricted(device); });
    }

private:
    std::weak_ptr<IccCore> core_;
    std::shared_ptr<MainQueue> queue_;
};

// Item, error and answer travel together to the main thread. The delegate keeps no record of the
// download itself; the handler has to find it from the item.
class DownloadDelegateImpl : public DownloadDelegate {
public:
    DownloadDelegateImpl(std::weak_ptr<IccCore> core, std::shared_ptr<MainQueue> queue)
        : core_(std::move(core)), queue_(std::move(queue)) {}

    void did_download_file(const ItemPtr& file, const std::optional<DeviceError>& error,
                           const DownloadAnswer& answer) override {
        hop(core_, queue_, [file, error, answer](IccCore& b) { b.on_download_finished(file, error, answer); });
    }
    void did_receive_download_progress(const ItemPtr& file, std::int64_t done, std::int64_t total) override {
        hop(core_, queue_, [file, done, total](IccCore& b) { b.on_download_progress(file, done, total); });
    }

private:
    std::weak_ptr<IccCore> core_;
    std::shared_ptr<MainQueue> queue_;
};

}  // namespace

// Compares the whole text exactly. A missing transport type and one not listed here both become
// OTHER rather than an error.
Transport transport_of(const std::optional<std::string>& transport_type) {
    if (!transport_type) return Transport::OTHER;
    if (*transport_type == TRANSPORT_TYPE_USB) return Transport::USB;
    if (*transport_type == TRANSPORT_TYPE_MASS_STORAGE) return Transport::MASS_STORAGE;
    if (*transport_type == TRANSPORT_TYPE_TCPIP) return Transport::TCPIP;
    return Transport::OTHER;
}

IccCore::IccCore(SettingsProvider settings, Platform platform, bool verbose)
    : settings_(std::move(settings)), platform_(std::move(platform)), verbose_(verbose) {
    // Delegates, timers and commands use the queue without a null check, so a platform that brings
    // none gets the Qt queue here, before anything can run.
    if (!platform_.main_queue) platform_.main_queue = std::make_shared<QtMainQueue>();
}

// Runs work under the same rules as a framework callback: on the main thread, and dropped when the
// backend is not running. It needs the core to be owned by a shared_ptr, as weak_from_this() gives
// an empty reference otherwise and the work would be lost.
void IccCore::on_main(std::function<void(IccCore&)> work) { hop(weak_from_this(), platform_.main_queue, std::move(work)); }

// ---- Services -------------------------------------------------------------------------------

void IccCore::emit_event(const Event& event) const {
    if (sink_) sink_(event);
}

// Costs almost nothing unless verbose is set. With it, a callback becomes an ordinary info
// message: an arrow, the callback's name, then the detail if there is one.
void IccCore::trace(std::string_view callback, std::string_view detail, const std::string& camera_id) const {
    if (!verbose_) return;
    std::string text = fmt::format("\u2190 {}", callback);
    if (!detail.empty()) text += fmt::format(" {}", detail);
    emit_event(BackendMessage{std::move(text), "info", camera_id});
}

// Uses the same fallback as describe(): a device without a UUID has the id "" in both places, so
// lookups by device match the key under which its session was stored.
std::string IccCore::id_of(const DevicePtr& device) {
    if (!device) return {};
    return device->uuid_string().value_or("");
}

SessionPtr IccCore::session_of(const std::string& camera_id) const {
    for (const auto& [id, session] : sessions_) {
        if (id == camera_id) return session;
    }
    return nullptr;
}

// Being alive is not enough: the session must still be the one listed under its id. When a camera
// is added again under the same id, on_device_added() puts a new Session in place, and work still
// holding the old one gets null here even if something keeps the old object alive.
SessionPtr IccCore::current(const SessionRef& session) const {
    SessionPtr live = session.lock();
    if (!live || session_of(live->info.camera_id) != live) return nullptr;
    return live;
}

// The check for steps that resume after a wait: null when the session was removed, replaced or
// closed in the meantime.
SessionPtr IccCore::open(const SessionRef& session) const {
    SessionPtr live = current(session);
    return live && live->is_open ? live : nullptr;
}

// Sends one command and hands its outcome to `reply` on the main thread. The reply is dropped if
// the backend has stopped by then, and it does not run at all when the request throws; that case
// is reported as an error message instead, so no exception reaches the caller.
void IccCore::send_ptp(const SessionPtr& session, std::uint16_t code, std::vector<std::int64_t> params,
                       PtpReply reply, Bytes out_data) {
    // Raised before the command is built, so each command carries a new number.
    // reset_closed_session() sets the counter to 0, which makes the first command of a reopened
    // session number 1.
    ++session->canon_txn;
    const Bytes command = canon_eos::ptp_command(code, std::span<const std::int64_t>(params), session->canon_txn);
    // Holds the core weakly and the queue strongly, because the completion may run on any thread
    // and after the backend has been destroyed.
    PtpCompletion completion = [core = weak_from_this(), queue = platform_.main_queue, reply = std::move(reply)](
                                   const Bytes& data, const Bytes& response, const std::optional<DeviceError>& error) {
        hop(core, queue, [reply, data, response, error](IccCore&) { reply(data, response, error); });
    };
    try {
        session->device->request_send_ptp_command(command, out_data, std::move(completion));
    } catch (const std::exception& error) {
        emit_event(BackendMessage{fmt::format("PTP send failed: {}", error.what()), "error", session->info.camera_id});
    }
}

// Runs the work once after the delay, unless the backend has stopped by then. The strong reference
// taken for the call keeps the core alive while the work runs, which is what lets callers capture
// a plain `this`. A caller off the main thread gets null and so has no handle with which to cancel
// the timer.
TimerPtr IccCore::schedule(double seconds, std::function<void()> work) {
    auto guarded = [core = weak_from_this(), work = std::move(work)] {
        auto live = core.lock();
        if (!live || !live->is_running()) return;
        // An exception ends here as an error message instead of travelling up into the event loop
        // that fired the timer.
        try {
            work();
        } catch (const std::exception& error) {
            live->emit_event(BackendMessage{fmt::format("Scheduled work failed: {}", error.what()), "error"});
        }
    };
    // A copy of the pointer, so that the posted closure owns the queue and does not reach through
    // the core, which may be gone when it runs.
    const std::shared_ptr<MainQueue> queue = platform_.main_queue;
    if (queue->on_main_thread()) return queue->schedule(Seconds(seconds), std::move(guarded), false);
    queue->post([queue, seconds, guarded] { queue->schedule(Seconds(seconds), guarded, false); });
    return nullptr;
}

// The work runs again at each interval until the returned timer is cancelled. Ticks that fall
// after the backend has stopped do nothing.
TimerPtr IccCore::repeat(double seconds, std::function<void()> work) {
    return platform_.main_queue->schedule(
        Seconds(seconds),
        [core = weak_from_this(), work = std::move(work)] {
            if (auto live = core.lock(); live && live->is_running()) work();
        },
        true);
}

// Clears the caller's own handle too, so a null handle means no timer is set and cancelling twice
// is harmless.
void IccCore::cancel_timer(TimerPtr& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

// Stops the four timers a session holds. Any code that closes, drops or replaces a session has to
// call this, or a timer would go on working for a camera that is no longer there. A timer field
// added to Session belongs in this list.
void IccCore::cancel_timers(Session& session) {
    cancel_timer(session.capture_timer);
    cancel_timer(session.canon_timer);
    cancel_timer(session.canon_flush_timer);
    cancel_timer(session.sony_timer);
}

// ---- Operations -----------------------------------------------------------------------------

void IccCore::start() {
    if (running_) return;
    const auto self = weak_from_this();
    // The layer holds delegates weakly, so these members are what keeps them alive. One set serves
    // every camera; the device or item passed with each callback tells them apart.
    browser_delegate_ = std::make_shared<BrowserDelegateImpl>(self, platform_.main_queue);
    camera_delegate_ = std::make_shared<CameraDelegateImpl>(self, platform_.main_queue);
    download_delegate_ = std::make_shared<DownloadDelegateImpl>(self, platform_.main_queue);
    browser_ = platform_.make_browser();
    // The delegate and the mask are set before the browser starts, so its search is already
    // limited to local cameras and has somewhere to report.
    browser_->set_delegate(browser_delegate_);
    browser_->set_browsed_device_type_mask(DEVICE_TYPE_MASK_CAMERA | DEVICE_LOCATION_MASK_LOCAL);
    browser_->start();
    running_ = true;
    emit_event(BackendMessage{"Watching for cameras (ImageCaptureCore).", "info"});
}

void IccCore::stop() {
    if (!running_) return;
    // Timers are cancelled for all sessions, but a close is requested just for the open ones. A
    // camera that throws must not keep the remaining ones from being closed.
    for (const auto& [id, session] : sessions_) {
        cancel_timers(*session);
        if (!session->is_open) continue;
        try {
            session->device->request_close_session();
        } catch (const std::exception&) {
            // The camera is being forgotten either way.
        }
    }
    sessions_.clear();
    // Downloads under way are forgotten without a DownloadFailed event, unlike in
    // on_device_removed().
    in_flight_.clear();
    browser_->stop();
    // The browser is stopped and detached before the delegates are released. All of these are made
    // anew by start(), so the backend can be started again after a stop.
    browser_->set_delegate({});
    browser_.reset();
    browser_delegate_.reset();
    camera_delegate_.reset();
    download_delegate_.reset();
    running_ = false;
}

std::vector<CameraInfo> IccCore::cameras() const {
    std::vector<CameraInfo> out;
    out.reserve(sessions_.size());
    for (const auto& [id, session] : sessions_) out.push_back(session->info);
    return out;
}

// Asks for a session and returns; the result comes through on_session_opened(). It does nothing
// for an unknown id or an open session, which also makes a late retry harmless after the camera
// was unplugged or has opened by other means.
void IccCore::connect(const std::string& camera_id) {
    const SessionPtr session = session_of(camera_id);
    if (!session || session->is_open) return;
    // Counted before the request, so the first failure already sees 1. The count returns to 0 in
    // mark_ready(), when a session opens.
    ++session->open_attempts;
    // Set before the request, so that the answer has a receiver.
    session->device->set_delegate(camera_delegate_);
    try {
        session->device->set_autolaunch_application_path("");
    } catch (const std::exception&) {
        // Only keeps the system's photo program from starting; not needed to open the session.
    }
    emit_event(CameraStateChanged{camera_id, CameraState::OPENING});
    session->device->request_open_session();
}

// Stops the timers at once but leaves the session marked open. The rest of its state is reset in
// on_session_closed(), when the framework confirms the close.
void IccCore::disconnect(const std::string& camera_id) {
    const SessionPtr session = session_of(camera_id);
    if (!session || !session->is_open) return;
    cancel_timers(*session);
    session->device->request_close_session();
}

// ---- Discovery ------------------------------------------------------------------------------

CameraInfo IccCore::describe(const CameraDevice& device) const {
    CameraInfo info;
    info.capabilities = device.capabilities();
    info.name = trimmed(device.name());
    info.model = trimmed(device.product_kind());
    // Some text to show is better than none: a device without a product kind uses its name as the
    // model. USB ids the device does not give become 0 below.
    if (info.model.empty()) info.model = info.name;
    info.serial = trimmed(device.serial_number_string());
    info.camera_id = device.uuid_string().value_or("");
    info.vendor_id = device.usb_vendor_id().value_or(0);
    info.product_id = device.usb_product_id().value_or(0);
    info.transport = transport_of(device.transport_type());
    info.can_trigger = contains(info.capabilities, CAN_TAKE_PICTURE);
    info.can_shutter_on_camera = contains(info.capabilities, CAN_TAKE_PICTURE_ON_CAMERA);
    return info;
}

// Registers the camera, announces it and then, if the settings ask for it, starts opening it.
// Devices that are not cameras are ignored.
void IccCore::on_device_added(const DevicePtr& device) {
    if (!device || !device->is_camera()) return;
    auto session = std::make_shared<Session>();
    session->device = device;
    session->info = describe(*device);
    session->canon = canon_eos::is_canon(session->info.vendor_id);
    session->sony = sony_alpha::is_sony(session->info.vendor_id);
    // A copy, because a handler reached through the events or connect() below may replace
    // session->info, and the id passed on must stay valid until this method ends.
    const CameraInfo info = session->info;
    const auto known = std::find_if(sessions_.begin(), sessions_.end(),
                                    [&info](const auto& entry) { return entry.first == info.camera_id; });
    // The same id again means a new Session in the old place in the list, with the old one's
    // timers stopped. Nothing is carried over, and references to the old session fail in
    // current().
    if (known != sessions_.end()) {
        cancel_timers(*known->second);
        known->second = session;
    } else {
        sessions_.emplace_back(info.camera_id, session);
    }

    emit_event(CameraAttached{info});
    emit_event(BackendMessage{
        fmt::format("Identified: name='{}' productKind='{}' usb={} serial='{}' transport={} capabilities={}", info.name,
                    info.model, info.usb_ids(), info.serial, to_text(info.transport), quoted_list(info.capabilities)),
        "info", info.camera_id});
    if (!reports_live_captures(info.transport)) {
        emit_event(BackendMessage{"A removable camera card was found, not a tether-capable camera. Connect the camera "
                                  "itself by USB in PTP mode.",
                                  "warning", info.camera_id});
    }
    // Comes last so that listeners hear of the camera before its OPENING state.
    if (settings().auto_connect) connect(info.camera_id);
}

void IccCore::on_device_removed(const DevicePtr& device) {
    const std::string camera_id = id_of(device);
    const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                    [&camera_id](const auto& entry) { return entry.first == camera_id; });
    if (found == sessions_.end()) return;
    const SessionPtr session = found->second;
    // Taken off the list before any event goes out, so a listener that calls cameras() in response
    // no longer finds it. The local pointer keeps the session alive for the rest of the method.
    sessions_.erase(found);
    cancel_timers(*session);
    for (auto it = in_flight_.begin(); it != in_flight_.end();) {
        if (it->first.first != camera_id) {
            ++it;
            continue;
        }
        // Copied first, as erase() invalidates the iterator. The failed file is named by its
        // handle in decimal: handle 0x10 is reported as "16".
        const std::uint32_t handle = it->first.second;
        it = in_flight_.erase(it);
        emit_event(DownloadFailed{camera_id, std::to_string(handle), "Camera disconnected during download."});
    }
    emit_event(CameraDetached{camera_id});
}

void IccCore::on_devices_enumerated() {
    // This is the browser's own count, which can differ from the number of sessions, since
    // on_device_added() skips devices that are not cameras.
    const std::size_t count = browser_ ? browser_->device_count() : 0;
    emit_event(BackendMessage{fmt::format("Scan complete: {} camera(s) found.", count), "info"});
}

// ---- Sessions -------------------------------------------------------------------------------

void IccCore::on_session_opened(const DevicePtr& device, const std::optional<DeviceError>& error) {
    const std::string camera_id = id_of(device);
    trace("device:didOpenSessionWithError:", description_of(error), camera_id);
    const SessionPtr session = session_of(camera_id);
    if (!session) return;
    if (!error) {
        mark_ready(session);
        return;
    }
    if (is_one_of(FATAL_CODES, error->kind)) {
        emit_event(CameraError{camera_id, fmt::format("Not authorised to open this camera. {}", error->description),
                               false});
        emit_event(CameraStateChanged{camera_id, CameraState::ERROR});
        return;
    }
    // With a limit of 3, for example, failures 1 and 2 would each lead to a retry and failure 3
    // would be final.
    if (is_one_of(BUSY_CODES, error->kind) && session->open_attempts < MAX_OPEN_RETRIES) {
        // The wait grows by one backoff step per attempt: one step after the first failure, two
        // after the second. The message shows whole seconds, so 2.5 would read as 2 while the
        // timer keeps the fraction.
        const double delay = RETRY_BACKOFF_SECONDS * session->open_attempts;
        emit_event(CameraError{camera_id,
                               fmt::format("Camera is in use by another app (Photos or Image Capture). Retrying in "
                                           "{}s\u2026",
                                           static_cast<long long>(delay)),
                               true, true});
        // Captures the id rather than the session, so connect() looks the camera up afresh when
        // the timer fires.
        schedule(delay, [this, camera_id] { connect(camera_id); });
        return;
    }
    emit_event(CameraError{camera_id,
                           fmt::format("Could not open the camera ({}). {} Close Photos and Image Capture, then "
                                       "unplug and replug the camera.",
                                       error->code, error->description),
                           false});
    emit_event(CameraStateChanged{camera_id, CameraState::ERROR});
}

// Reached from the session opening, the device becoming ready and the catalog completing,
// whichever comes first. The is_open test lets just the first of them through, so the start-up
// steps and the READY event happen once per session.
void IccCore::mark_ready(const SessionPtr& session) {
    if (session->is_open) return;
    // Set before the steps below, because read_standard_setting() goes through open() and would
    // give up at once on a session not yet marked open.
    session->is_open = true;
    session->open_attempts = 0;
    const Settings current_settings = settings();
    // At most one of the three branches runs. A Canon or Sony camera whose remote mode is turned
    // off can still get the nudge.
    if (session->canon && current_settings.canon_remote_mode) {
        canon_begin(session);
    } else if (session->sony && current_settings.sony_remote_mode) {
        sony_begin(session);
    } else if (current_settings.abort_enumeration) {
        nudge_to_stop_enumerating(session);
    }
    refresh_info(session);
    // Decided by vendor and not by mode: Canon and Sony cameras skip this snapshot even when their
    // remote mode is off.
    if (!session->canon && !session->sony) load_standard_settings(session);
    const std::string camera_id = session->info.camera_id;
    emit_event(CameraStateChanged{camera_id, CameraState::READY});
    if (!session->catalog_complete) set_cataloging(session, true);
    emit_event(BackendMessage{fmt::format("{} ready \u2014 shoot away.", session->info.label()), "success", camera_id});
}

void IccCore::on_device_ready(const DevicePtr& device) {
    const std::string camera_id = id_of(device);
    trace("deviceDidBecomeReady:", {}, camera_id);
    if (const SessionPtr session = session_of(camera_id)) mark_ready(session);
}

void IccCore::on_catalog_complete(const DevicePtr& device) {
    const std::string camera_id = id_of(device);
    trace("deviceDidBecomeReadyWithCompleteContentCatalog:", {}, camera_id);
    const SessionPtr session = session_of(camera_id);
    if (!session) return;
    // Set before mark_ready(), which would otherwise announce cataloging as begun just to have it
    // ended two lines below.
    session->catalog_complete = true;
    mark_ready(session);
    set_cataloging(session, false);
    emit_event(BackendMessage{fmt::format("{} ready \u2014 watching for new captures.", session->info.label()), "info",
                              camera_id});
}

void IccCore::set_cataloging(const SessionPtr& session, bool active) {
    // Sends an event on a change alone, so callers may set the state without checking it first.
    if (session->cataloging == active) return;
    session->cataloging = active;
    emit_event(CameraCatalogingChanged{session->info.camera_id, active});
}

void IccCore::on_session_closed(const DevicePtr& device, const std::optional<DeviceError>& error) {
    const std::string camera_id = id_of(device);
    trace("device:didCloseSessionWithError:", description_of(error), camera_id);
    if (const SessionPtr session = session_of(camera_id)) reset_closed_session(session);
    emit_event(CameraStateChanged{camera_id, CameraState::DETECTED});
}

// The Session object stays listed after a close and is used again by the next connect(), so
// whatever belonged to the old connection has to be cleared here. A settings_loading left true,
// for instance, would make load_standard_settings() return at once after reopening. Session state
// added later needs a line here too.
void IccCore::reset_closed_session(const SessionPtr& session) {
    cancel_timers(*session);
    // Goes through the setter, not the field, so listeners are told when a close interrupts
    // cataloging.
    set_cataloging(session, false);
    session->is_open = false;
    session->catalog_complete = false;
    session->canon_active = false;
    session->canon_busy = false;
    session->sony_active = false;
    session->sony_busy = false;
    session->sony_draining = false;
    session->sony_inflight = false;
    session->sony_stalled = false;
    session->settings_loading = false;
    session->seen.clear();
    session->pending.clear();
    session->ptp_queue.clear();
    session->canon_pending.clear();
    session->canon_txn = 0;
}

void IccCore::on_device_error(const DevicePtr& device, const std::optional<DeviceError>& error) {
    if (error) emit_event(CameraError{id_of(device), error->description, true});
}

void IccCore::on_access_restricted(const DevicePtr& device) {
    emit_event(CameraError{id_of(device), "Camera is locked. Unlock it to continue.", true});
}

void IccCore::on_capability_changed(const DevicePtr& device) {
    const std::string camera_id = id_of(device);
    trace("cameraDeviceDidChangeCapability:", {}, camera_id);
    if (const SessionPtr session = session_of(camera_id)) refresh_info(session);
}

// Reads the device's description again and returns whether anything in it changed. A change is
// published as another CameraAttached, so listeners must expect that event more than once for one
// camera.
bool IccCore::refresh_info(const SessionPtr& session) {
    CameraInfo fresh = describe(*session->device);
    if (fresh == session->info) return false;
    const std::vector<std::string> old_capabilities = session->info.capabilities;
    session->info = fresh;
    emit_event(CameraAttached{fresh});
    if (old_capabilities != fresh.capabilities) {
        trace("capabilities changed", quoted_list(old_capabilities) + " -> " + quoted_list(fresh.capabilities),
              fresh.camera_id);
    }
    return true;
}

void IccCore::nudge_to_stop_enumerating(const SessionPtr& session) {
    const std::string camera_id = session->info.camera_id;
    // The reply serves to report the outcome: its data and response are ignored, and just a
    // framework error counts as failure.
    send_ptp(session, canon_eos::OC_GET_DEVICE_INFO, {},
             [this, camera_id](const Bytes&, const Bytes&, const std::optional<DeviceError>& error) {
                 if (error) {
                     emit_event(BackendMessage{fmt::format("Enumeration nudge failed: {}", error->description),
                                               "warning", camera_id});
                     return;
                 }
                 emit_event(BackendMessage{"Asked the camera to stop listing its card. If captures stop arriving, "
                                           "turn abort_enumeration off.",
                                           "warning", camera_id});
             });
}

// ---- Standard settings snapshot ----------------------------------------------------------------

void IccCore::load_standard_settings(const SessionPtr& session) {
    // One read at a time: a second request during a running one is dropped, not queued.
    if (session->settings_loading) return;
    session->settings_loading = true;
    read_standard_setting(session, 0, {});
}

// Reads the property at `index`, then calls itself from the reply with index + 1, so there is one
// command on its way at a time and the main thread is never blocked. `gathered` is handed from
// step to step. The weak reference lets a session that was closed or removed end the chain at the
// next step, without an event.
void IccCore::read_standard_setting(const SessionRef& ref, std::size_t index, std::vector<CameraSetting> gathered) {
    const SessionPtr session = open(ref);
    if (!session) return;
    // One past the last name: with 5 names, indexes 0 to 4 send commands and index 5 publishes the
    // result, which may be an empty list.
    if (index == ptp::PROPERTY_NAMES.size()) {
        session->settings_loading = false;
        emit_event(CameraSettingsUpdated{session->info.camera_id, std::move(gathered)});
        return;
    }
    const ptp::CodeName property = ptp::PROPERTY_NAMES[index];
    send_ptp(session, ptp::OC_GET_DEVICE_PROP_DESC, {property.code},
             [this, ref, index, property, gathered = std::move(gathered)](
                 const Bytes& data, const Bytes& response, const std::optional<DeviceError>& error) mutable {
                 // A property the camera refuses, or whose answer cannot be decoded or carries
                 // another code, is left out of the snapshot; the chain goes on with the next one
                 // either way.
                 if (!error && ptp::is_ok(response)) {
                     const std::optional<ptp::DeviceProperty> decoded = ptp::decode_device_property(data);
                     if (decoded && decoded->code == property.code) {
                         CameraSetting setting;
                         setting.code = decoded->code;
                         setting.name = std::string(property.name);
                         setting.value = ptp::display_property_value(decoded->code, decoded->current);
                         setting.writable = decoded->writable;
                         for (const auto& choice : decoded->choices) {
                             setting.choices.push_back(ptp::display_property_value(decoded->code, choice));
                         }
                         gathered.push_back(std::move(setting));
                     }
                 }
                 // Moving the list out is why the lambda is mutable; each reply is used for one
                 // step.
                 read_standard_setting(ref, index + 1, std::move(gathered));
             });
}

}  // namespace icc

// ---- ICCBackend -----------------------------------------------------------------------------

ICCBackend::ICCBackend(SettingsProvider settings, icc::Platform platform, bool verbose)
    : core_(std::make_shared<icc::IccCore>(std::move(settings), std::move(platform), verbose)) {}

ICCBackend::~ICCBackend() {
    // The sink goes first, so nothing emitted while stopping can reach an owner that is itself
    // being torn down. Callbacks that arrive after stop() find the core not running, or gone, and
    // are dropped by hop().
    core_->set_sink({});
    core_->stop();
}

void ICCBackend::set_sink(EventSink sink) { core_->set_sink(std::move(sink)); }
void ICCBackend::set_resolver(FilenameResolver resolver) { core_->set_resolver(std::move(resolver)); }
void ICCBackend::start() { core_->start(); }
void ICCBackend::stop() { core_->stop(); }
std::vector<CameraInfo> ICCBackend::cameras() const { return core_->cameras(); }
void ICCBackend::connect(const std::string& camera_id) { core_->connect(camera_id); }
void ICCBackend::disconnect(const std::string& camera_id) { core_->disconnect(camera_id); }
bool ICCBackend::can_trigger(const std::string& camera_id) const { return core_->can_trigger(camera_id); }
void ICCBackend::trigger(const std::string& camera_id) { core_->trigger(camera_id); }
bool ICCBackend::is_running() const { return core_->is_running(); }

}  // namespace framory::tether
