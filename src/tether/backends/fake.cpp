/*
 * Simulates tethered cameras without hardware, yet writes real files for their captures. start()
 * announces the bodies and may open them; tick() and trigger() both lead to simulate_capture(),
 * which names the files of one shot, applies the format settings and passes the chosen ones to
 * deliver(). deliver() asks the resolver for a target, writes the file and reports the outcome.
 * All of it runs synchronously on the calling thread, with the sink called in the middle of these
 * steps, so state is updated before the event that announces it. Sink and resolver belong in place
 * before start(): without a sink events are dropped, and without a resolver captures are detected
 * but not saved.
 */
#include "tether/backends/fake.h"

#include "tether/core/naming.h"
#include "tether/core/text_case.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace framory::tether {
namespace fs = std::filesystem;

namespace {

bool shoots_kind(const std::vector<std::string>& shoots, std::string_view kind) {
    return std::find(shoots.begin(), shoots.end(), kind) != shoots.end();
}

bool wanted(Formats formats, bool is_raw) {
    return formats == Formats::BOTH || (is_raw && formats == Formats::RAW) || (!is_raw && formats == Formats::JPEG);
}

// Writes the whole content; an existing file is replaced only when overwrite is asked for.
// Returns the system's error text on failure.
std::optional<std::string> write_capture(const fs::path& path, const std::string& content, bool overwrite) {
    // The "x" makes fopen fail when the file exists, so the check and the creation are a single
    // step with no gap between them.
    std::FILE* file = std::fopen(path.string().c_str(), overwrite ? "wb" : "wbx");
    if (!file) return fmt::format("{}: '{}'", std::strerror(errno), path.string());
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // Kept now because fclose can change errno.
    const int write_errno = errno;
    // Buffered bytes may reach the disk only here, so a full disk can show up at closing even
    // though every fwrite succeeded.
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return std::nullopt;
    std::error_code ec;
    // A partly written capture must not stay behind under its final name. The error_code overload
    // keeps a failed removal from throwing.
    fs::remove(path, ec);
    return fmt::format("{}: '{}'", std::strerror(written ? errno : write_errno), path.string());
}

}  // namespace

CameraInfo FakeBackend::default_camera() {
    CameraInfo camera;
    camera.camera_id = "fake-0001";
    camera.name = "Fake Camera";
    camera.model = "Canon EOS R6 (simulated)";
    camera.serial = "FAKE0123456789";
    // The same value as canon_eos::CANON_VENDOR_ID.
    camera.vendor_id = 0x04A9;
    camera.product_id = 0x32E5;
    camera.transport = Transport::USB;
    camera.can_trigger = true;
    return camera;
}

// Built once on first use and shared by every file, raw or not: 4 leading bytes plus 64 repeats of
// 21 characters, 1348 bytes in all.
const std::string& FakeBackend::capture_content() {
    static const std::string content = [] {
        std::string bytes("\xFF\xD8\xFF\xE0", 4);
        for (int i = 0; i < 64; ++i) bytes += "Vantrel fake capture ";
        return bytes;
    }();
    return content;
}

FakeBackend::FakeBackend(SettingsProvider settings, std::optional<std::vector<CameraInfo>> cameras,
                         int captures_per_tick, std::vector<std::string> shoots)
    : settings_(std::move(settings)), captures_per_tick_(captures_per_tick), shoots_(std::move(shoots)) {
    // No list at all gives the one default camera, while an empty list gives a backend with no
    // cameras. Bodies start closed.
    for (auto& camera : cameras.value_or(std::vector<CameraInfo>{default_camera()})) {
        bodies_.push_back(Body{std::move(camera), false});
    }
}

void FakeBackend::set_sink(EventSink sink) { sink_ = std::move(sink); }
void FakeBackend::set_resolver(FilenameResolver resolver) { resolver_ = std::move(resolver); }

void FakeBackend::send(const Event& event) const {
    if (sink_) sink_(event);
}

FakeBackend::Body* FakeBackend::find(const std::string& camera_id) {
    for (auto& body : bodies_) {
        if (body.info.camera_id == camera_id) return &body;
    }
    return nullptr;
}

const FakeBackend::Body* FakeBackend::find(const std::string& camera_id) const {
    // Shares the search with the non-const overload, which changes nothing; the result is const
    // again for the caller.
    return const_cast<FakeBackend*>(this)->find(camera_id);
}

void FakeBackend::start() {
    if (running_) return;
    // Set before the first event, so a sink that calls tick() or start() from inside it finds the
    // backend already running.
    running_ = true;
    send(BackendMessage{"Fake backend running — no real camera involved.", "info"});
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
        const CameraInfo camera = bodies_[i].info;
        send(CameraAttached{camera});
        // Settings are asked for again for each camera, after its attach event, so a change made
        // by the sink in between counts.
        if (settings_().auto_connect) connect(camera.camera_id);
    }
}

void FakeBackend::stop() {
    if (!running_) return;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
        // Closed before the event goes out, so a sink that asks can_trigger() at that moment gets
        // false.
        bodies_[i].open = false;
        send(CameraDetached{bodies_[i].info.camera_id});
    }
    running_ = false;
}

std::vector<CameraInfo> FakeBackend::cameras() const {
    std::vector<CameraInfo> out;
    out.reserve(bodies_.size());
    for (const auto& body : bodies_) out.push_back(body.info);
    return out;
}

void FakeBackend::connect(const std::string& camera_id) {
    Body* body = find(camera_id);
    // Unknown and already open cameras are ignored, so READY is sent once per opening.
    if (!body || body->open) return;
    body->open = true;
    send(CameraStateChanged{camera_id, CameraState::READY});
}

void FakeBackend::disconnect(const std::string& camera_id) {
    Body* body = find(camera_id);
    if (!body || !body->open) return;
    body->open = false;
    // The body falls back to DETECTED rather than being detached, and connect() can open it again.
    send(CameraStateChanged{camera_id, CameraState::DETECTED});
}

bool FakeBackend::can_trigger(const std::string& camera_id) const {
    const Body* body = find(camera_id);
    return body && body->info.can_trigger && body->open;
}

void FakeBackend::trigger(const std::string& camera_id) { simulate_capture(camera_id); }

void FakeBackend::tick() {
    if (!running_) return;
    // By index: a sink may call back into the backend while a capture is delivered.
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
        // The open flag is read again before each press, so a sink that disconnects the camera
        // during a capture ends the remaining presses. A count of zero or less takes none.
        for (int press = 0; press < captures_per_tick_ && bodies_[i].open; ++press) {
            simulate_capture(bodies_[i].info.camera_id);
        }
    }
}

void FakeBackend::simulate_capture(const std::string& camera_id) {
    const Body* body = find(camera_id);
    if (!body || !body->open) return;
    // A copy, so the details stay the same for the whole capture whatever the sink does meanwhile.
    const CameraInfo camera = body->info;
    // The number is used up even when nothing is downloaded afterwards, so names never repeat
    // within one backend.
    const std::int64_t shot = next_shot_++;

    struct File {
        std::string name;
        bool is_raw;
    };
    std::vector<File> files;
    // One stem for both files of a shot: number 7 gives IMG_0007.JPG and IMG_0007.CR3. Four digits
    // is a minimum, so 12345 gives IMG_12345.
    const std::string stem = fmt::format("IMG_{:04d}", shot);
    if (shoots_kind(shoots_, "jpeg")) files.push_back({stem + ".JPG", false});
    if (shoots_kind(shoots_, "raw")) files.push_back({stem + ".CR3", true});
    if (files.empty()) return;

    // Read once per capture, so all its files are judged by the same settings even if the sink
    // changes them midway.
    const Settings settings = settings_();
    const auto is_wanted = [&](const File& f) { return wanted(settings.formats, f.is_raw); };
    const bool any_wanted = std::any_of(files.begin(), files.end(), is_wanted);
    // The fallback applies only when no file matches. A body that shoots only JPEG with formats
    // set to RAW delivers the JPEG if fallback_to_any is on, and skips it otherwise. With a
    // matching raw file present, the JPEG is skipped in either case.
    const bool take_all = !any_wanted && settings.fallback_to_any;
    const std::string formats_text(to_text(settings.formats));
    if (take_all) {
        send(BackendMessage{
            fmt::format("No {} in this capture — downloading what the camera sent instead.", upper_text(formats_text)),
            "warning", camera_id});
    }
    // Skips are reported for the whole capture before the first delivery starts.
    for (const auto& file : files) {
        if (!take_all && !is_wanted(file)) {
            send(CaptureSkipped{camera_id, file.name, file.name, fmt::format("not a {} file", formats_text)});
        }
    }
    for (const auto& file : files) {
        if (take_all || is_wanted(file)) deliver(camera, file.name, file.is_raw);
    }
}

void FakeBackend::deliver(const CameraInfo& camera, const std::string& name, bool is_raw) {
    const std::string& content = capture_content();
    const auto size = static_cast<std::int64_t>(content.size());
    const DateTime now = std::chrono::system_clock::now();
    send(CaptureDetected{camera.camera_id, name, name, is_raw, size, now});
    if (!resolver_) return;

    std::optional<DownloadRequest> request;
    // A throwing resolver costs only this file: the error becomes an event, and the remaining
    // files and presses go on.
    try {
        request = resolver_(CaptureContext{camera, name, split_extension(name).second, is_raw, now, size});
    } catch (const std::exception& e) {
        send(DownloadFailed{camera.camera_id, name, e.what()});
        return;
    } catch (...) {
        send(DownloadFailed{camera.camera_id, name, "unknown error while naming the capture"});
        return;
    }
    // No request means the resolver declined the file, which is reported as a skip and not as a
    // failure.
    if (!request) {
        send(CaptureSkipped{camera.camera_id, name, name, std::string(DECLINED_BY_NAMING_POLICY)});
        return;
    }

    // The single progress step, 674 of 1348 bytes, sent before anything is written.
    send(DownloadProgress{camera.camera_id, name, size / 2, size});
    std::error_code ec;
    fs::create_directories(request->directory, ec);
    const fs::path target = request->path();
    std::optional<std::string> failure;
    // Judged by the error code, because create_directories also returns false when the directory
    // already exists.
    if (ec) {
        failure = fmt::format("{}: '{}'", ec.message(), request->directory.string());
    } else {
        failure = write_capture(target, content, request->overwrite);
    }
    if (failure) {
        send(BackendMessage{"Fake download failed: " + *failure, "error", camera.camera_id});
        return;
    }
    // The final name comes from the request and may differ from the camera's own name, so both are
    // reported.
    send(DownloadFinished{camera.camera_id, name, target, target.filename().string()});
}

}  // namespace framory::tether
