/*
 * Sits between the user interface and a camera backend: calls such as start_scan, connect_camera
 * and capture_image become backend calls, and backend events become states, a camera list and Qt
 * signals. Events enter through the sink, accept_event brings them to the controller's thread, and
 * handle_event updates connected_id_, cameras_, labels_ and the state. A successful backend call
 * does not by itself mean a connection; connected_id_ is filled when a READY event arrives.
 * Settings travel through a store that reread_settings fills and the backend and resolver read.
 * One timer drives backends that need a tick, another limits the wait for a picture after a
 * release.
 */
#include "tether/compat/framory_adapter.h"

#include "config.h"
#include "core/logging_config.h"
#include "tether/core/backend.h"
#include "tether/core/camera_identity.h"
#include "tether/core/policy.h"
#include "tether/core/settings.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <exception>

// The platform's camera backend.
#if defined(_WIN32)
#include "tether/backends/windows_wpd.h"
#elif defined(__APPLE__)
#include "tether/backends/icc_macos.h"
#endif

namespace framory::tether {

namespace {

Logger& log() { return get_logger("tether.framory_adapter"); }

// Asks for 20 ticks a second. Ticks run on the controller's thread, so a slow one holds up that
// thread's event loop.
constexpr int TICK_INTERVAL_MS = 50;

// Entries are lower case with a leading dot, the form is_tethered_raw_file builds before
// comparing; one written as "NEF" would never match. The array size has to grow with the list.
constexpr std::array<std::string_view, 9> RAW_SUFFIXES{".3fr", ".arw", ".cr2", ".cr3", ".dng",
                                                       ".nef", ".orf", ".raf", ".rw2"};

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Joins several lambdas into one visitor, from which std::visit picks by event type. handle_event
// gives it no catch-all, so a new kind of event fails to compile until a lambda accepts it.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The backend this platform offers: the WPD bridge on Windows, ImageCaptureCore on macOS, none
// elsewhere.
std::unique_ptr<TetherBackend> platform_backend(const SettingsStore& store) {
#if defined(_WIN32)
    return std::make_unique<WindowsWPDBackend>([store] { return store.get(); });
#elif defined(__APPLE__)
    return std::make_unique<ICCBackend>([store] { return store.get(); }, icc::image_capture_core_platform());
#else
    (void)store;
    // Null is a valid result: the constructor then skips the sink, resolver and tick, and scanning
    // or connecting reports the unsupported platform.
    return nullptr;
#endif
}

// Queued signal connections need these types registered by name. The base constructor calls this,
// so it is done before a controller can emit; the static local makes later controllers skip the
// work.
void register_metatypes() {
    static const bool done = [] {
        qRegisterMetaType<TetheringState>("framory::tether::TetheringState");
        qRegisterMetaType<CameraEntry>("framory::tether::CameraEntry");
        qRegisterMetaType<std::vector<CameraEntry>>("std::vector<framory::tether::CameraEntry>");
        return true;
    }();
    (void)done;
}

}  // namespace

std::string_view to_text(TetheringState state) {
    switch (state) {
        case TetheringState::DISCONNECTED: return "DISCONNECTED";
        case TetheringState::SCANNING: return "SCANNING";
        case TetheringState::CONNECTING: return "CONNECTING";
        case TetheringState::CONNECTED: return "CONNECTED";
        case TetheringState::CAPTURING: return "CAPTURING";
        case TetheringState::ERROR: return "ERROR";
    }
    // Reached for a value outside the enumerators. The switch has no default, so a compiler can
    // warn when a new state lacks its text.
    return "DISCONNECTED";
}

// Judges by name alone; the file need not exist. "IMG_1.CR3" gives the suffix "cr3", then ".cr3",
// which is in the list. The last dot counts, so "a.cr3.jpg" is not raw, and a name without a
// suffix is not either.
bool is_tethered_raw_file(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) return false;
    const std::string dotted = "." + suffix.toStdString();
    return std::find(RAW_SUFFIXES.begin(), RAW_SUFFIXES.end(), dotted) != RAW_SUFFIXES.end();
}

// ---- TetheringControllerBase ----------------------------------------------------------------

TetheringControllerBase::TetheringControllerBase(QObject* parent) : QObject(parent) { register_metatypes(); }

TetheringControllerBase::~TetheringControllerBase() = default;

// Setting the current state again emits nothing. The new value is stored before the signal, so a
// slot that reads the state sees it.
void TetheringControllerBase::set_state(TetheringState state) {
    if (state == state_) return;
    state_ = state;
    emit state_changed(state);
}

// ---- TetheringController ----------------------------------------------------------------------

const QString TetheringController::NO_REMOTE_SHUTTER_MESSAGE =
    QStringLiteral("This camera does not accept a remote shutter command over PTP.");
const QString TetheringController::UNSUPPORTED_PLATFORM_MESSAGE =
    QStringLiteral("Real-camera tethering is available on macOS and Windows only.");
const QString TetheringController::NO_PICTURE_MESSAGE =
    QStringLiteral("No picture arrived from the camera after the shutter release. The camera is ready for another try.");

TetheringController::TetheringController(std::shared_ptr<const AppConfig> config, const BackendFactory& make_backend,
                                         QObject* parent)
    : TetheringControllerBase(parent), store_(std::make_unique<SettingsStore>()) {
    // Comes before the backend is made, so that the store already holds real settings if the
    // factory or the backend reads it while being built.
    set_config(std::move(config));
    backend_ = make_backend ? make_backend(*store_) : platform_backend(*store_);
    tick_timer_ = new QTimer(this);
    tick_timer_->setInterval(TICK_INTERVAL_MS);
    capture_timer_ = new QTimer(this);
    capture_timer_->setSingleShot(true);
    capture_timer_->setInterval(CAPTURE_TIMEOUT);
    connect(capture_timer_, &QTimer::timeout, this, &TetheringController::on_capture_timeout);
    // Both timers exist by now, so methods that touch them work without a backend.
    if (!backend_) return;

    backend_->set_sink([this](const Event& event) { accept_event(event); });
    // The lambda owns its copy of the store and does not depend on this object's lifetime. The
    // copy must share its contents with store_, or later changes would not reach the resolver.
    SettingsStore store = *store_;
    backend_->set_resolver(build_resolver([store] { return store.get(); }));
    if (backend_->has_tick()) {
        connect(tick_timer_, &QTimer::timeout, this, &TetheringController::on_tick);
        tick_timer_->start();
    }
}

TetheringController::~TetheringController() {
    // Owners call shutdown_helper first; this only makes sure no backend outlives its sink.
    if (backend_) {
        tick_timer_->stop();
        // Cleared before stop, so that events reported while stopping do not reach a
        // half-destroyed controller. shutdown_helper leaves the sink in place, because there the
        // controller lives on.
        backend_->set_sink({});
        try {
            backend_->stop();
        } catch (const std::exception& error) {
            log().warning("Stopping the camera backend failed: {}", error.what());
        }
    }
}

void TetheringController::set_config(std::shared_ptr<const AppConfig> config) {
    // Null becomes a default configuration, so config_ can be dereferenced without a check in
    // reread_settings.
    config_ = config ? std::move(config) : std::make_shared<const AppConfig>();
    // The backend and the resolver read the store at each capture: the next one uses these.
    reread_settings();
}

Settings TetheringController::engine_settings() const { return store_->get(); }

bool TetheringController::is_tick_running() const { return tick_timer_->isActive(); }

void TetheringController::on_tick() {
    const std::optional<QString> failure = attempt("tick", [this] { backend_->tick(); });
    if (!failure) return;
    // Stopped before the failure is reported: the window shows it in a modal box, whose event
    // loop would otherwise keep ticking the failing backend and stack up boxes.
    tick_timer_->stop();
    report_failure(*failure);
}

// Restarts ticking after a failed tick or shutdown_helper stopped it. A running timer is left
// alone, since starting it again would put off its next tick.
void TetheringController::resume_tick() {
    if (backend_ && backend_->has_tick() && !tick_timer_->isActive()) tick_timer_->start();
}

void TetheringController::reread_settings() {
    const AppConfig& config = *config_;
    // The settings below are built from scratch and the configuration supplies no batch name, so
    // one given to set_batch_name would be lost at the next scan or connect without this.
    const std::string batch = store_->get().naming.batch;
    Settings settings;
    if (config.tethering_capture_dir && !config.tethering_capture_dir->empty()) {
        settings.destination = std::filesystem::path(*config.tethering_capture_dir);
    } else {
        // A missing directory and an empty one are treated alike.
        settings.destination = default_destination();
    }
    settings.naming = NamingPolicy().with_batch(batch);
    settings.formats = Formats::BOTH;
    settings.delete_after_download = config.tethering_delete_after_download;
    settings.auto_connect = false;
    store_->set(std::move(settings));
}

// Runs a backend call and returns nothing on success or the failure's text. It logs but emits no
// signal, which lets on_tick stop its timer before reporting. Unknown exceptions are caught too,
// so none passes into Qt's event loop.
template <typename Operation>
std::optional<QString> TetheringController::attempt(const char* what, Operation&& operation) {
    try {
        std::forward<Operation>(operation)();
        return std::nullopt;
    } catch (const std::exception& error) {
        log().error("Camera backend {} failed: {}", what, error.what());
        return QString::fromUtf8(error.what());
    } catch (...) {
        log().error("Camera backend {} failed with an unknown error", what);
        return QStringLiteral("The camera backend failed.");
    }
}

// True when the call succeeded. On false the error has already been emitted and the state is
// DISCONNECTED, so callers just return or carry on without reporting again.
template <typename Operation>
bool TetheringController::guarded(const char* what, Operation&& operation) {
    const std::optional<QString> failure = attempt(what, std::forward<Operation>(operation));
    if (failure) report_failure(*failure);
    return !failure;
}

// Slots of error_occurred run while the old connection and state still stand. The id is dropped
// before the state changes, so a slot of state_changed that asks for the connected camera finds
// none.
void TetheringController::report_failure(const QString& message) {
    emit error_occurred(message);
    forget_connected();
    set_state(TetheringState::DISCONNECTED);
}

void TetheringController::forget_connected() { connected_id_.reset(); }

void TetheringController::emit_cameras() { emit cameras_detected(cameras_); }

void TetheringController::start_scan() {
    reread_settings();
    if (!backend_) {
        emit error_occurred(UNSUPPORTED_PLATFORM_MESSAGE);
        set_state(TetheringState::DISCONNECTED);
        return;
    }
    // Runs at each scan, so the backend must accept start while already started.
    if (!guarded("start", [this] { backend_->start(); })) return;
    resume_tick();
    // Sends the known list again, so a repeated scan gets an answer without waiting for a new
    // CameraAttached.
    if (!cameras_.empty()) emit_cameras();
}

void TetheringController::connect_camera(const QString& port) {
    reread_settings();
    if (!backend_) {
        emit error_occurred(UNSUPPORTED_PLATFORM_MESSAGE);
        set_state(TetheringState::DISCONNECTED);
        return;
    }
    const std::string id = port.toStdString();
    // Choosing the connected camera again confirms the state and leaves the open session alone;
    // raw_announced_ keeps its value too.
    if (connected_id_ && *connected_id_ == id) {
        set_state(TetheringState::CONNECTED);
        return;
    }
    // raw_file_downloaded is emitted at most once per connection attempt; this arms it again.
    raw_announced_ = false;
    // Set before the call, because a backend on this thread can deliver READY from inside connect,
    // and CONNECTING set afterwards would overwrite CONNECTED.
    set_state(TetheringState::CONNECTING);
    guarded("connect", [this, &id] { backend_->connect(id); });
}

void TetheringController::disconnect_camera() {
    if (backend_ && connected_id_) {
        // A copy, because events delivered during the call can reset connected_id_ while the
        // backend still uses the id.
        const std::string id = *connected_id_;
        if (guarded("disconnect", [this, &id] { backend_->disconnect(id); })) forget_connected();
    }
    set_state(TetheringState::DISCONNECTED);
}

std::optional<CameraEntry> TetheringController::get_connected_camera_info() const {
    if (!connected_id_) return std::nullopt;
    const QString port = qtext(*connected_id_);
    const auto found = std::find_if(cameras_.begin(), cameras_.end(),
                                    [&port](const CameraEntry& entry) { return entry.port == port; });
    // A connected camera can be absent from the list, for example one whose attach event was
    // ignored as mass storage.
    if (found == cameras_.end()) return std::nullopt;
    return *found;
}

std::vector<CameraEntry> TetheringController::get_detected_cameras() const { return cameras_; }

void TetheringController::set_batch_name(const QString& name) {
    const std::string batch = name.toStdString();
    store_->set(store_->get().evolve([&batch](Settings& s) { s.naming = s.naming.with_batch(batch); }));
}

// Leaves the controller usable: start_scan starts the backend and its tick again. A running
// capture timer is harmless here, because its timeout does nothing outside CAPTURING.
void TetheringController::shutdown_helper() {
    tick_timer_->stop();
    if (backend_) {
        try {
            backend_->stop();
        } catch (const std::exception& error) {
            log().warning("Stopping the camera backend failed: {}", error.what());
        }
    }
    forget_connected();
    set_state(TetheringState::DISCONNECTED);
}

bool TetheringController::can_capture_image() const {
    return backend_ && connected_id_ && backend_->can_trigger(*connected_id_);
}

void TetheringController::capture_image() {
    if (!can_capture_image()) {
        emit error_occurred(NO_REMOTE_SHUTTER_MESSAGE);
        return;
    }
    const std::string id = *connected_id_;
    // State and timer are set before the release, since the backend may answer from inside
    // trigger. A recoverable refusal returns to CONNECTED only if CAPTURING is already set.
    set_state(TetheringState::CAPTURING);
    await_capture();
    guarded("trigger", [this, &id] { backend_->trigger(id); });
}

void TetheringController::set_capture_timeout(std::chrono::milliseconds timeout) { capture_timer_->setInterval(timeout); }

// Starting a running timer begins the wait anew: with a 10 s interval, a call 8 s in moves the
// deadline to 18 s after the first start.
void TetheringController::await_capture() { capture_timer_->start(); }

void TetheringController::on_capture_timeout() {
    // The timer is not stopped when a picture arrives, so a timeout in another state is a leftover
    // and is ignored.
    if (get_state() != TetheringState::CAPTURING) return;
    log().warning("No picture arrived within {} ms of the shutter release", capture_timer_->interval());
    emit warning_occurred(NO_PICTURE_MESSAGE);
    // A slot of the warning may run its own event loop and handle a detach meanwhile; CONNECTED
    // must not be set for a camera that is gone.
    if (connected_id_) set_state(TetheringState::CONNECTED);
}

// Must run on the controller's thread, as it changes members without a lock; accept_event sees to
// that.
void TetheringController::handle_event(const Event& event) {
    // Ends a capture. Without a connected camera it does nothing, so a download that finishes
    // after a detach does not bring CONNECTED back.
    const auto settle_connected = [this] {
        if (connected_id_) set_state(TetheringState::CONNECTED);
    };
    std::visit(
        Overloaded{
            [this](const CameraAttached& e) {
                if (e.camera.transport == Transport::MASS_STORAGE) return;
                const std::string label = display_name(e.camera);
                // Kept because CameraDetached is used for its id alone, while the disconnected
                // signal carries a name.
                labels_[e.camera.camera_id] = label;
                const QString port = qtext(e.camera.camera_id);
                // A camera attached again replaces its old entry and moves to the end of the list
                // instead of appearing twice.
                std::erase_if(cameras_, [&port](const CameraEntry& entry) { return entry.port == port; });
                cameras_.push_back(CameraEntry{qtext(label), port});
                emit_cameras();
            },
            [this](const CameraStateChanged& e) {
                const bool is_connected = connected_id_ && *connected_id_ == e.camera_id;
                switch (e.state) {
                    case CameraState::READY:
                        connected_id_ = e.camera_id;
                        set_state(TetheringState::CONNECTED);
                        break;
                    case CameraState::OPENING: set_state(TetheringState::CONNECTING); break;
                    case CameraState::ERROR:
                        if (is_connected) forget_connected();
                        set_state(TetheringState::ERROR);
                        break;
                    case CameraState::DETECTED:
                        // For the connected camera, falling back to DETECTED means its session has
                        // ended. For others it changes nothing.
                        if (is_connected) {
                            forget_connected();
                            set_state(TetheringState::DISCONNECTED);
                        }
                        break;
                }
            },
            [this](const CameraCatalogingChanged& e) { emit cataloging_changed(qtext(e.camera_id), e.active); },
            [this](const CameraDetached& e) {
                // Used for a camera without a stored label, such as a mass-storage device that was
                // ignored when attached.
                std::string label = "Camera";
                if (const auto found = labels_.find(e.camera_id); found != labels_.end()) {
                    label = found->second;
                    labels_.erase(found);
                }
                const QString port = qtext(e.camera_id);
                std::erase_if(cameras_, [&port](const CameraEntry& entry) { return entry.port == port; });
                emit_cameras();
                if (connected_id_ && *connected_id_ == e.camera_id) {
                    forget_connected();
                    set_state(TetheringState::DISCONNECTED);
                }
                emit disconnected(qtext(label));
            },
            [this, &settle_connected](const CameraError& e) {
                emit error_occurred(qtext(e.message));
                if (!e.recoverable) {
                    set_state(TetheringState::ERROR);
                } else if (get_state() == TetheringState::CAPTURING) {
                    settle_connected();  // a refused release: the camera is ready for another try
                }
            },
            [this](const CaptureDetected&) {
                // Also starts the wait for a capture that did not begin with capture_image.
                set_state(TetheringState::CAPTURING);
                await_capture();
            },
            [this, &settle_connected](const DownloadFinished& e) {
                const QString path = QString::fromStdString(e.saved_path.string());
                if (is_tethered_raw_file(path)) {
                    // Of three raw files after one connect, the first is announced and the others
                    // pass silently; files that are not raw are announced one by one.
                    if (!raw_announced_) {
                        raw_announced_ = true;
                        emit raw_file_downloaded(path);
                    }
                } else {
                    emit image_captured(path);
                }
                settle_connected();
            },
            [this, &settle_connected](const DownloadFailed& e) {
                emit error_occurred(qtext(e.message));
                settle_connected();
            },
            [this](const BackendMessage& e) {
                // Messages of other levels are dropped.
                if (e.level == "warning") {
                    emit warning_occurred(qtext(e.text));
                } else if (e.level == "error") {
                    emit error_occurred(qtext(e.text));
                }
            },
            [](const CameraSettingsUpdated&) {},
            // Not passed on, but a release whose only file is skipped (a movie) is over: the
            // camera is ready again.
            [&settle_connected](const CaptureSkipped&) { settle_connected(); },
            [this](const DownloadProgress&) {
                // Progress shows the picture is on its way, so a slow transfer does not time out.
                // Once the capture has settled, further progress leaves the timer alone.
                if (get_state() == TetheringState::CAPTURING) await_capture();
            },
        },
        event);
}

// On the controller's own thread the event is handled before the backend call that raised it
// returns, so callers must expect state and connected_id_ to change under them. The queued path
// captures a copy, since the reference may be gone when it runs.
void TetheringController::accept_event(const Event& event) {
    if (QThread::currentThread() == thread()) {
        handle_event(event);
        return;
    }
    // From a backend thread: handled on the controller's thread, in arrival order. The queued
    // call is dropped if the controller is gone by then.
    QMetaObject::invokeMethod(this, [this, event] { handle_event(event); }, Qt::QueuedConnection);
}

}  // namespace framory::tether
