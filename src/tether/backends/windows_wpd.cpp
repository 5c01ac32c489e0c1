/*
 * Runs tethered cameras on Windows by exchanging messages with a bridge behind the transport.
 * tick() is the pump: it expires unanswered connection requests, then passes polled messages to
 * handle(), which updates the per-camera state and reports to the sink. A new object goes through
 * on_object_added, where the settings and the resolver decide on a download; on_download_finished
 * matches the bridge's report against pending_ and may ask for the camera's copy to be deleted.
 * Sink and resolver are called synchronously, so they can call back into the backend midway.
 * Without a sink events are dropped, and without a resolver nothing is downloaded.
 */
#include "tether/backends/windows_wpd.h"

#include "core/logging_config.h"
#include "tether/backends/canon_eos.h"
#include "tether/backends/sony_alpha.h"
#include "tether/core/file_names.h"
#include "tether/core/text_case.h"

#include <QDateTime>
#include <QSettings>
#include <QString>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <system_error>

namespace framory::tether {

namespace fs = std::filesystem;

namespace {

Logger& log() { return get_logger("tether.windows_wpd"); }

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// An id outside the range of int becomes 0 instead of being cut down: 0x10000054C would otherwise
// lose its top bits and pass for Sony's 0x054C.
int narrow_id(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()
               ? static_cast<int>(value)
               : 0;
}

// Sizes above 2^63 - 1 are held at that limit, since a plain cast would make them negative.
std::int64_t clamp_size(std::uint64_t size) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
}

// An ISO 8601 date-time ("2026-08-17T10:20:30", with a space instead of the T, fractions and an
// offset allowed); a time without an offset is local time. Text that does not parse gives none.
std::optional<DateTime> parse_iso_datetime(const std::string& text) {
    QString value = QString::fromStdString(text).trimmed();
    // Index 10 is the separator after "2026-08-17". The size test comes first so that a bare date
    // is not indexed past its end.
    if (value.size() > 10 && value[10] == QLatin1Char(' ')) value[10] = QLatin1Char('T');
    const QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return DateTime(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
}

// Outside Windows this returns before touching the registry. A missing BIOS value stays empty,
// which names_parallels answers with false.
bool detect_parallels_vm() {
    if (!HOST_IS_WINDOWS) return false;
    QSettings bios(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS"), QSettings::NativeFormat);
    const auto read = [&bios](const char* key) -> std::optional<std::string> {
        const QVariant value = bios.value(QString::fromLatin1(key));
        if (!value.isValid()) return std::nullopt;
        return value.toString().toStdString();
    };
    return WindowsWPDBackend::names_parallels(read("SystemManufacturer"), read("SystemProductName"));
}

}  // namespace

std::string WindowsWPDBackend::usb_vendor_name(std::string_view camera_id) {
    // Lower-casing first lets "VID_04A9" and "vid_04a9" both match.
    const std::string id = lower_text(camera_id);
    if (id.find("vid_04a9") != std::string::npos) return "Canon";
    if (id.find("vid_04b0") != std::string::npos) return "Nikon";
    if (id.find("vid_054c") != std::string::npos) return "Sony";
    return "Camera";
}

bool WindowsWPDBackend::names_parallels(const std::optional<std::string>& manufacturer,
                                        const std::optional<std::string>& product) {
    if (!manufacturer || !product) return false;
    return lower_text(*manufacturer + " " + *product).find("parallels") != std::string::npos;
}

WindowsWPDBackend::WindowsWPDBackend(SettingsProvider settings, std::shared_ptr<WPDTransport> transport)
    : WindowsWPDBackend(std::move(settings), std::move(transport), Options{}) {}

// A null transport is replaced by the subprocess one and an empty clock by the steady clock,
// because later code calls both without checking. A given parallels_vm option wins over detection,
// and the registry is then not read.
WindowsWPDBackend::WindowsWPDBackend(SettingsProvider settings, std::shared_ptr<WPDTransport> transport,
                                     Options options)
    : settings_(std::move(settings)),
      transport_(transport ? std::move(transport) : std::make_shared<SubprocessWPDTransport>()),
      options_(std::move(options)) {
    if (!options_.clock) options_.clock = &std::chrono::steady_clock::now;
    parallels_ = options_.parallels_vm ? *options_.parallels_vm : detect_parallels_vm();
}

WindowsWPDBackend::~WindowsWPDBackend() = default;

void WindowsWPDBackend::set_sink(EventSink sink) { sink_ = std::move(sink); }
void WindowsWPDBackend::set_resolver(FilenameResolver resolver) { resolver_ = std::move(resolver); }

void WindowsWPDBackend::emit_event(const Event& event) const {
    if (sink_) sink_(event);
}

// The pointer leads into cameras_ and goes stale when a camera is added or removed. Copy the entry
// before calling the sink, the resolver or send() if it is needed afterwards.
const CameraInfo* WindowsWPDBackend::find(const std::string& camera_id) const {
    const auto found = std::find_if(cameras_.begin(), cameras_.end(),
                                    [&camera_id](const CameraInfo& c) { return c.camera_id == camera_id; });
    return found == cameras_.end() ? nullptr : &*found;
}

void WindowsWPDBackend::start() {
    if (running_) return;
    // The transport starts first: if it throws, running_ stays false and start() can be tried
    // again.
    transport_->start();
    running_ = true;
    emit_event(BackendMessage{"Windows WPD backend running.", "info"});
}

void WindowsWPDBackend::stop() {
    if (!running_) return;
    transport_->stop();
    forget_cameras();
}

// Cleans up after the bridge has gone. A failing transport stop is only logged, so the cameras are
// still forgotten and their detach events still go out.
void WindowsWPDBackend::lose_bridge() {
    try {
        transport_->stop();
    } catch (const std::exception& error) {
        log().warning("Stopping the WPD transport failed: {}", error.what());
    }
    forget_cameras();
}

// The state is cleared and running_ reset before the first event, so a sink that calls back finds
// a stopped backend without cameras. The loop runs over a local list, which such a call cannot
// change.
void WindowsWPDBackend::forget_cameras() {
    const std::vector<CameraInfo> known = std::move(cameras_);
    cameras_.clear();
    ready_.clear();
    awaiting_open_.clear();
    canon_seen_.clear();
    sony_claims_.clear();
    running_ = false;
    for (const auto& camera : known) emit_event(CameraDetached{camera.camera_id});
}

std::vector<CameraInfo> WindowsWPDBackend::cameras() const { return cameras_; }

// Losing the bridge clears the camera state before the exception goes on. Rethrowing keeps callers
// from carrying on with their next step, such as recording a deadline or a pending download.
void WindowsWPDBackend::send(const wpd::Message& command) {
    try {
        transport_->send(command);
    } catch (const BridgeGone&) {
        lose_bridge();
        throw;
    }
}

void WindowsWPDBackend::connect(const std::string& camera_id) {
    if (!find(camera_id) || ready_.contains(camera_id)) return;
    emit_event(CameraStateChanged{camera_id, CameraState::OPENING});
    send(wpd::camera_command("connect", camera_id));
    // Set only after the send succeeded, so a lost bridge leaves no deadline behind. Connecting
    // again while still waiting sends a new request and restarts the time allowed.
    awaiting_open_[camera_id] = options_.clock() + options_.connect_answer_timeout;
}

// Only asks the bridge. The camera stays in ready_ until session_closed or camera_detached
// arrives.
void WindowsWPDBackend::disconnect(const std::string& camera_id) {
    if (!find(camera_id)) return;
    send(wpd::camera_command("disconnect", camera_id));
}

bool WindowsWPDBackend::can_trigger(const std::string& camera_id) const {
    const CameraInfo* camera = find(camera_id);
    return camera && camera->can_trigger && ready_.contains(camera_id);
}

void WindowsWPDBackend::trigger(const std::string& camera_id) {
    if (can_trigger(camera_id)) send(wpd::camera_command("trigger", camera_id));
}

void WindowsWPDBackend::tick() {
    if (!running_) return;
    try {
        check_connect_answers();
        for (const auto& message : transport_->poll()) {
            handle(message);
            // A sink may have called stop() while the message was handled. The rest of the batch
            // then concerns cameras already forgotten.
            if (!running_) return;
        }
    } catch (const BridgeGone& gone) {
        // A BridgeGone from send() has already been through lose_bridge(), which reset running_;
        // one from poll() has not. The test keeps the transport from being stopped twice.
        if (running_) lose_bridge();
        emit_event(BackendMessage{fmt::format("{} Tethering has stopped; switch it off and on again in Preferences to restart the bridge.", gone.what()), "error"});
    }
}

void WindowsWPDBackend::check_connect_answers() {
    const auto now = options_.clock();
    for (auto it = awaiting_open_.begin(); it != awaiting_open_.end();) {
        // A deadline equal to now has expired: a request made at 100 s with a 20 s limit fails on
        // the first tick at or after 120 s.
        if (it->second > now) {
            ++it;
            continue;
        }
        // The id is copied because erasing the entry destroys its key. Erasing before the event
        // means one unanswered request gives one error.
        const std::string camera_id = it->first;
        it = awaiting_open_.erase(it);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.connect_answer_timeout).count();
        emit_event(CameraError{camera_id,
                               fmt::format("The camera did not answer the connection request within {} seconds. "
                                           "Unplug and reconnect it, then try again.",
                                           seconds),
                               false});
    }
}

void WindowsWPDBackend::handle(const wpd::Message& message) {
    const wpd::BridgeEvent e = wpd::read_event(message);
    // Values of the wrong type are logged, and the message is still handled with what remains.
    if (!e.wrong_types.empty()) {
        log().warning("WPD bridge event '{}': ignored values of the wrong type for {}", e.kind,
                      fmt::join(e.wrong_types, ", "));
    }
    const std::string& camera_id = e.camera_id;
    const std::string& kind = e.kind;

    if (kind == "camera_attached") {
        CameraInfo info;
        info.camera_id = camera_id;
        info.name = e.name;
        info.model = e.model;
        info.vendor_id = narrow_id(e.vendor_id);
        info.product_id = narrow_id(e.product_id);
        info.transport = Transport::USB;
        info.can_trigger = e.can_trigger;
        info.can_shutter_on_camera = e.can_shutter_on_camera;
        info.capabilities = e.capabilities;
        // A camera announced again replaces its entry, so an id appears once in the list. The
        // entry must be in place before connect(), which ignores unknown ids.
        const auto known = std::find_if(cameras_.begin(), cameras_.end(),
                                        [&camera_id](const CameraInfo& c) { return c.camera_id == camera_id; });
        if (known != cameras_.end()) {
            *known = info;
        } else {
            cameras_.push_back(info);
        }
        emit_event(CameraAttached{info});
        if (settings_().auto_connect) connect(camera_id);
    } else if (kind == "camera_detached") {
        ready_.erase(camera_id);
        awaiting_open_.erase(camera_id);
        canon_seen_.erase(camera_id);
        sony_claims_.erase(camera_id);
        std::erase_if(cameras_, [&camera_id](const CameraInfo& c) { return c.camera_id == camera_id; });
        emit_event(CameraDetached{camera_id});
    } else if (kind == "session_opened") {
        ready_.insert(camera_id);
        awaiting_open_.erase(camera_id);
        emit_event(CameraStateChanged{camera_id, CameraState::READY});
    } else if (kind == "session_closed") {
        ready_.erase(camera_id);
        awaiting_open_.erase(camera_id);
        // Forgetting the handles lets a new session report an object whose handle was already seen
        // in the old one.
        canon_seen_.erase(camera_id);
        emit_event(CameraStateChanged{camera_id, CameraState::DETECTED});
    } else if (kind == "error") {
        // An error counts as an answer, so the same request does not also time out.
        awaiting_open_.erase(camera_id);
        emit_event(CameraError{camera_id, e.message, e.recoverable, e.device_busy});
    } else if (kind == "device_problem") {
        const std::string guidance =
            parallels_ ? " Parallels is running this Windows VM: assign the camera to Windows in the Parallels Devices "
                         "menu, then unplug, power-cycle, and reconnect it."
                       : " Unplug, power-cycle, and reconnect the camera.";
        emit_event(BackendMessage{fmt::format("Windows could not start the connected {} camera (device problem Code "
                                              "{}).{}",
                                              usb_vendor_name(camera_id), e.problem_code, guidance),
                                  "error", camera_id});
    } else if (kind == "object_added" || kind == "object_info") {
        on_object_added(camera_id, e.item_id, e.name, e.size, e.captured_at);
    } else if (kind == "canon_event_data") {
        const std::optional<Bytes> data = wpd::decode_hex(e.data_hex);
        if (!data) {
            emit_event(CameraError{camera_id, "Invalid Canon event payload"});
            return;
        }
        for (const auto& capture : canon_eos::captures_in(*data)) {
            // A body may announce one object twice (added, then a transfer request).
            if (!canon_seen_[camera_id].insert(capture.record.handle).second) continue;
            on_object_added(camera_id, wpd::handle_item_id(capture.record.handle), capture.record.name,
                            clamp_size(capture.record.size), std::nullopt);
            // The sink may have stopped the backend, which emptied canon_seen_. Going on would
            // fill it again for a forgotten camera.
            if (!running_) return;
        }
    } else if (kind == "sony_prop_data") {
        const std::optional<Bytes> data = wpd::decode_hex(e.data_hex);
        if (!data) {
            emit_event(CameraError{camera_id, "Invalid Sony property payload"});
            return;
        }
        // Sony objects are all read through one handle, so a camera has one claim at a time. While
        // it is held, further property blobs send no second describe. A finished or failed
        // download, unreadable metadata or a detach releases it.
        if (sony_alpha::objects_waiting(*data) > 0 && !sony_claims_.contains(camera_id)) {
            sony_claims_.insert(camera_id);
            send(wpd::camera_command("sony_describe", camera_id));
        }
    } else if (kind == "sony_object_info") {
        const std::optional<Bytes> data = wpd::decode_hex(e.data_hex);
        if (!data) {
            // Without this release the camera's later property blobs would be ignored.
            sony_claims_.erase(camera_id);
            emit_event(CameraError{camera_id, "Invalid Sony object metadata"});
            return;
        }
        const ptp::ObjectInfo info = sony_alpha::decode_object_info(*data);
        on_object_added(camera_id, e.item_id, info.name, clamp_size(info.size), std::nullopt);
    } else if (kind == "download_progress") {
        emit_event(DownloadProgress{camera_id, e.item_id, e.done, e.total});
    } else if (kind == "download_finished") {
        sony_claims_.erase(camera_id);
        on_download_finished(camera_id, e.item_id, e.path);
    } else if (kind == "download_failed") {
        sony_claims_.erase(camera_id);
        // Dropping the entry makes a later finish report for this item count as unrequested.
        pending_.erase({camera_id, e.item_id});
        emit_event(DownloadFailed{camera_id, e.item_id, e.message});
    } else if (kind == "delete_failed") {
        emit_event(BackendMessage{
            "Downloaded file was kept, but Windows could not delete its camera copy: " + e.message, "warning",
            camera_id});
    } else if (kind == "message") {
        emit_event(BackendMessage{e.text, e.level, camera_id});
    }
}

void WindowsWPDBackend::on_object_added(const std::string& camera_id, const std::string& item_id,
                                        const std::string& name, std::int64_t size,
                                        const std::optional<std::string>& captured_at) {
    const CameraInfo* known = find(camera_id);
    if (!known) return;
    // Copied because the sink and the resolver run below and could change cameras_, leaving the
    // pointer dangling.
    const CameraInfo camera = *known;
    // The filters and the resolver need a name, so the bridge is asked for details first. An
    // object_info message comes back through this same method.
    if (name.empty()) {
        send(wpd::item_command("describe", camera_id, item_id));
        return;
    }
    const std::string extension = lower_text(split_extension(name).second);
    const bool is_raw = contains(RAW_EXTENSIONS, extension);
    const Settings settings = settings_();
    const auto skip = [&](std::string reason) {
        emit_event(CaptureSkipped{camera_id, item_id, name, std::move(reason)});
    };
    // The first matching rule gives the reason, so a movie is reported as one even when the format
    // rule would refuse it too. The JPEG setting refuses only raw extensions; the RAW setting
    // refuses everything that is not raw.
    if (settings.skip_movies && contains(MOVIE_EXTENSIONS, extension)) return skip("movie file");
    if (settings.formats == Formats::JPEG && is_raw) return skip("not a jpeg file");
    if (settings.formats == Formats::RAW && !is_raw) return skip("not a raw file");

    const std::optional<DateTime> taken =
        captured_at && !captured_at->empty() ? parse_iso_datetime(*captured_at) : std::nullopt;
    emit_event(CaptureDetected{camera_id, item_id, name, is_raw, size, taken});
    if (!resolver_) return;

    std::optional<DownloadRequest> request;
    // An exception from the resolver fails this one capture and does not escape into tick(), where
    // it would cut off the remaining messages.
    try {
        request = resolver_(CaptureContext{camera, name, extension, is_raw, taken, size});
    } catch (const std::exception& error) {
        emit_event(DownloadFailed{camera_id, item_id, error.what()});
        return;
    }
    if (!request) return skip(std::string(DECLINED_BY_NAMING_POLICY));

    // Only the capture policy's folder and name are used: nothing the bridge said about the
    // object reaches the path.
    const fs::path target = request->path();
    // The order matters: if the send throws, no pending entry is left for a download that was
    // never asked for. The request is moved away only after its overwrite flag has been read.
    send(wpd::download_command(camera_id, item_id, utf8_path(target), request->overwrite));
    pending_[{camera_id, item_id}] = PendingDownload{target, size, std::move(*request)};
}

void WindowsWPDBackend::on_download_finished(const std::string& camera_id, const std::string& item_id,
                                             const std::string& reported) {
    const auto found = pending_.find({camera_id, item_id});
    if (found == pending_.end()) {
        log().warning("The WPD bridge reported a download that was never requested ({}, {})", item_id, reported);
        emit_event(BackendMessage{
            fmt::format("Ignored a finished download that was never requested (item {}).", item_id), "warning",
            camera_id});
        return;
    }
    // Taken out before the entry is erased, since erasing destroys it. A second report for the
    // same item then finds nothing and is ignored with a warning.
    const PendingDownload download = std::move(found->second);
    pending_.erase(found);
    // Compares the text of the paths without touching the disk, so "a/./b.jpg" equals "a/b.jpg". A
    // mismatch is only logged; the requested path is the one used from here on.
    if (fs::path(reported).lexically_normal() != download.path.lexically_normal()) {
        log().warning("The WPD bridge reported saving {} as '{}'; it was asked for '{}'", item_id, reported,
                      utf8_path(download.path));
    }
    emit_event(DownloadFinished{camera_id, item_id, download.path, utf8_path(download.path.filename())});
    delete_after_verified_download(camera_id, item_id, download.path, download.reported_size);
}

// Asks for deletion only when the setting is on, the camera is still known and the saved file has
// exactly the size the camera reported. Sony cameras are left out: their one handle stands for the
// head of the buffer, not for a particular object.
void WindowsWPDBackend::delete_after_verified_download(const std::string& camera_id, const std::string& item_id,
                                                       const fs::path& saved, std::int64_t reported) {
    if (!settings_().delete_after_download) return;
    const CameraInfo* camera = find(camera_id);
    if (!camera || sony_alpha::is_sony(camera->vendor_id)) return;
    const std::string file_name = utf8_path(saved.filename());
    std::error_code ec;
    // The error_code form reports a missing or unreadable file through ec instead of throwing, and
    // the camera's copy is then kept.
    const std::uintmax_t on_disk = fs::file_size(saved, ec);
    if (ec) {
        emit_event(BackendMessage{
            fmt::format("Not deleting {}: cannot verify the saved file ({}).", file_name, ec.message()), "warning",
            camera_id});
        return;
    }
    // Zero means the size is unknown, so nothing can be verified. Negative values are refused
    // before the cast, which would turn -1 into a huge number. With 24000000 reported and 23999488
    // on disk, the camera's copy stays.
    if (reported == 0 || reported < 0 || static_cast<std::uintmax_t>(reported) != on_disk) {
        const std::string reported_text = reported != 0 ? std::to_string(reported) : "an unknown size";
        emit_event(BackendMessage{fmt::format("Not deleting {}: saved {} bytes but the camera reported {} bytes.",
                                              file_name, on_disk, reported_text),
                                  "warning", camera_id});
        return;
    }
    send(wpd::item_command("delete", camera_id, item_id));
}

}  // namespace framory::tether
