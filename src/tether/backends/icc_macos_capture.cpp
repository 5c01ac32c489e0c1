// The macOS camera backend: how new captures are noticed (standard PTP events and the
// framework's own announcements), judged against the format settings, named by the resolver,
// downloaded, and deleted from the camera after a verified save; and the standard shutter release.
#include "tether/backends/icc_macos_core.h"

#include "core/atomic_file.h"
#include "tether/backends/sony_alpha.h"
#include "tether/core/file_names.h"
#include "tether/core/text_case.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>

namespace framory::tether::icc {

namespace fs = std::filesystem;

namespace {

std::string handle_text(std::uint32_t handle) { return std::to_string(handle); }

// Both detection routes key the seen set through this function, so a capture announced by a PTP
// event and again by the framework is taken once. A real handle wins over the name: handle 42
// gives "handle:42" whatever the name, while handle 0 with "IMG_1.CR2" gives "IMG_1.CR2". The
// prefix marks handle keys apart from names.
SeenKey key_of(std::uint32_t handle, const std::string& name) {
    if (handle != 0 || name.empty()) return "handle:" + handle_text(handle);
    return name;
}

// A command can fail in two ways: the transport reports an error, or the camera answers with a
// code other than OK. Both must be ruled out before the data phase is used.
bool succeeded(const Bytes& response, const std::optional<DeviceError>& error) {
    return !error && ptp::is_ok(response);
}

// The error's description, else the response's name as the standard codec gives it.
std::string detail_of(const Bytes& response, const std::optional<DeviceError>& error) {
    return error ? error->description : ptp::response_name(response);
}

// Files are split only into raw and not raw, so the JPEG setting accepts every non-raw file,
// whatever its real type.
bool wanted(Formats formats, bool is_raw) {
    return formats == Formats::BOTH || (formats == Formats::RAW && is_raw) || (formats == Formats::JPEG && !is_raw);
}

// A movie by uniform type identifier.
bool is_movie_type(const std::string& uti) {
    // An item without a type counts as no movie, so skip_movies does not hold it back.
    if (uti.empty()) return false;
    const std::string type = lower_text(uti);
    const auto ends_with = [&type](std::string_view end) { return type.ends_with(end); };
    return type.find("movie") != std::string::npos || type.find("video") != std::string::npos ||
           ends_with("mp4") || ends_with("quicktime") || ends_with("mpeg-4");
}

// A framework date (seconds since 1970), when it can be represented.
std::optional<DateTime> to_datetime(const std::optional<double>& seconds) {
    // A missing, NaN, infinite or very distant date yields no value instead of a conversion that
    // cannot be represented. The caller relies on this to fall back from one date to the next.
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e13) return std::nullopt;
    return DateTime(std::chrono::duration_cast<DateTime::duration>(std::chrono::duration<double>(*seconds)));
}

// A name the framework says it saved under, when it is a plain file name in the folder asked for.
bool is_plain_file_name(const std::string& name) {
    // The explicit length of 4 makes the NUL character part of the search set; a plain literal
    // would end before it. "IMG_1-2.jpg" passes, while "../IMG_1.jpg" is refused for its slash.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

}  // namespace

// Standard object infos and Canon records are reduced to the same type, so that selection and
// download need only one implementation.
CaptureObject CaptureObject::of(const ptp::ObjectInfo& info) {
    return CaptureObject{info.handle, info.name, info.size, info.is_raw(), info.is_movie()};
}

CaptureObject CaptureObject::of(const canon_eos::ObjectRecord& record) {
    return CaptureObject{record.handle, record.name, record.size, record.is_raw(), record.is_movie()};
}

// ---- Shutter --------------------------------------------------------------------------------

bool IccCore::can_trigger(const std::string& camera_id) const {
    // An active Canon or Sony remote mode has its own release command, so it counts as able to
    // trigger even when the camera's general capability flag says no. A missing or closed session
    // never can.
    const SessionPtr session = session_of(camera_id);
    if (!session || !session->is_open) return false;
    if (session->canon_active || session->sony_active) return true;
    return session->info.can_trigger;
}

void IccCore::trigger(const std::string& camera_id) {
    const SessionPtr session = session_of(camera_id);
    // An unknown camera is ignored silently, whereas a known one that cannot be triggered now, for
    // example because its session is closed, gets an error event.
    if (!session) return;
    if (!can_trigger(camera_id)) {
        emit_event(CameraError{camera_id, "This camera does not accept a remote shutter command.", false});
        return;
    }
    // The vendor modes come first because their release replaces the standard command, which is
    // used only when neither mode is active.
    if (session->canon_active) return canon_release(session);
    if (session->sony_active) return sony_release(session);
    initiate_capture(session);
}

void IccCore::initiate_capture(const SessionPtr& session) {
    const std::string camera_id = session->info.camera_id;
    // Zero for both parameters leaves the choice of storage and image format to the camera. An OK
    // answer means only that the command was accepted; the picture itself is noticed later as a
    // separate capture.
    send_ptp(session, ptp::OC_INITIATE_CAPTURE, {0, 0},
             [this, camera_id](const Bytes&, const Bytes& response, const std::optional<DeviceError>& error) {
                 if (!succeeded(response, error)) {
                     emit_event(CameraError{
                         camera_id,
                         fmt::format("Camera did not accept the shutter trigger ({}).", detail_of(response, error)),
                         true});
                     return;
                 }
                 emit_event(BackendMessage{"Camera accepted the shutter trigger \u2014 waiting for the capture.",
                                           "info", camera_id});
             });
}

// ---- Standard PTP events ----------------------------------------------------------------------

void IccCore::on_ptp_event(const DevicePtr& device, const Bytes& bytes) {
    // Exceptions from decoding or handling end here as an error message, so a malformed event does
    // not throw into the code that delivered it.
    try {
        const ptp::Event event = ptp::decode_event(bytes);
        if (event.code == 0) return;
        const std::string camera_id = id_of(device);
        if (verbose_) {
            std::string params;
            for (const auto p : event.params) params += fmt::format("{}0x{:x}", params.empty() ? "" : ", ", p);
            trace("PTP event", fmt::format("{} params=[{}]", event.name(), params), camera_id);
        }
        const SessionPtr session = session_of(camera_id);
        // In Canon mode this route stays silent, as on_items_added does. Sony mode takes over
        // before the standard test below, so a Sony event never reaches fetch_object from here.
        if (!session || session->canon_active) return;
        if (session->sony_active) return sony_on_event(session, event);
        if (ptp::is_object_event(event.code) && event.handle() != 0) fetch_object(session, event.handle());
    } catch (const std::exception& error) {
        emit_event(BackendMessage{fmt::format("PTP event handling failed: {}", error.what()), "error", id_of(device)});
    }
}

void IccCore::fetch_object(const SessionPtr& session, std::uint32_t handle) {
    // The key is recorded before the request is sent, so a second event for the same handle is
    // dropped even while the first answer is still on its way.
    if (!session->seen.insert(key_of(handle, {})).second) return;
    // The completion holds only a weak reference. If the session is gone by the time the answer
    // arrives, current() yields nothing and the answer is dropped, rather than the callback
    // keeping the old session alive.
    const SessionRef ref = session;
    const std::string camera_id = session->info.camera_id;
    send_ptp(session, ptp::OC_GET_OBJECT_INFO, {handle},
             [this, ref, camera_id, handle](const Bytes& data, const Bytes& response,
                                            const std::optional<DeviceError>& error) {
                 const SessionPtr live = current(ref);
                 if (!live) return;
                 if (!succeeded(response, error)) {
                     emit_event(DownloadFailed{camera_id, handle_text(handle),
                                               fmt::format("Could not read object 0x{:08x} ({}).", handle,
                                                           detail_of(response, error))});
                     return;
                 }
                 const ptp::ObjectInfo info = ptp::decode_object_info(data, handle);
                 if (info.is_folder()) return;
                 live->ptp_queue.push_back(info);
                 // Every new object restarts the wait, so files of one shot are judged together.
                 // With infos at 0.0 s and 0.3 s, the batch is flushed at about 0.7 s. Judged one
                 // by one, a JPEG arriving before its raw partner could set off the fallback
                 // although the raw file was coming.
                 cancel_timer(live->capture_timer);
                 live->capture_timer = schedule(CAPTURE_DEBOUNCE_SECONDS, [this, camera_id] { flush_ptp(camera_id); });
             });
}

void IccCore::flush_ptp(const std::string& camera_id) {
    // The timer carries only the camera id, so the session is looked up again; it may have gone
    // during the wait.
    const SessionPtr session = session_of(camera_id);
    if (!session || session->ptp_queue.empty()) return;
    std::vector<CaptureObject> objects;
    // The queue is emptied before any download starts, so objects that arrive from now on form a
    // new batch and none is handled twice.
    for (const auto& info : std::exchange(session->ptp_queue, {})) objects.push_back(CaptureObject::of(info));
    download_selected(session, objects);
}

void IccCore::download_selected(const SessionPtr& session, const std::vector<CaptureObject>& batch) {
    for (const std::size_t index : select_for_download(session->info.camera_id, batch)) {
        download_by_handle(session, batch[index]);
    }
}

// ---- Selection --------------------------------------------------------------------------------

std::vector<std::size_t> IccCore::select_for_download(const std::string& camera_id,
                                                      const std::vector<CaptureObject>& batch) {
    // One copy of the settings serves the whole batch, so a change midway cannot split its
    // verdict. The result holds indices into the batch, which lets flush_pending map them back to
    // its own list of items. With RAW chosen, a raw file and a JPEG give {0} and a skip event for
    // the JPEG; a lone JPEG gives {0} with a warning if fallback_to_any is set, otherwise an empty
    // result and a skip event.
    const Settings current_settings = settings();
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (current_settings.skip_movies && batch[i].is_movie) {
            emit_event(CaptureSkipped{camera_id, handle_text(batch[i].handle), batch[i].name, "movie files are skipped"});
            // Skipped movies never become candidates, so the fallback below cannot bring them
            // back.
            continue;
        }
        candidates.push_back(i);
    }
    if (candidates.empty()) return {};
    std::vector<std::size_t> selected;
    for (const std::size_t i : candidates) {
        if (wanted(current_settings.formats, batch[i].is_raw)) selected.push_back(i);
    }
    const std::string format(to_text(current_settings.formats));
    // The fallback applies only when nothing in the batch matches. A single match is enough for
    // the other files to be skipped as usual.
    if (selected.empty() && current_settings.fallback_to_any) {
        emit_event(BackendMessage{
            fmt::format("No {} in this capture \u2014 downloading what the camera sent instead.", upper_text(format)),
            "warning", camera_id});
        return candidates;
    }
    // Format skips are reported in a second pass because only now is it certain that the fallback
    // does not rescue these files.
    for (const std::size_t i : candidates) {
        if (!wanted(current_settings.formats, batch[i].is_raw)) {
            emit_event(CaptureSkipped{camera_id, handle_text(batch[i].handle), batch[i].name,
                                      fmt::format("not a {} file", format)});
        }
    }
    return selected;
}

// ---- Download by handle -----------------------------------------------------------------------

void IccCore::download_by_handle(const SessionPtr& session, const CaptureObject& object, DownloadDone done) {
    // The callback is optional and is held by value, since most outcomes are known only after this
    // function has returned. Early exits report false through it; write_download reports the
    // result of a save.
    const auto finish = [done](bool saved) {
        if (done) done(saved);
    };
    const std::string camera_id = session->info.camera_id;
    const std::string item_id = handle_text(object.handle);
    const Settings current_settings = settings();
    const std::string format(to_text(current_settings.formats));
    if (current_settings.skip_movies && object.is_movie) {
        emit_event(CaptureSkipped{camera_id, item_id, object.name, "movie files are skipped"});
        return finish(false);
    }
    // The format is tested again with settings read at this moment, and for this object alone. A
    // file let through by the batch fallback passes here by the same fallback_to_any setting.
    if (!wanted(current_settings.formats, object.is_raw)) {
        if (!current_settings.fallback_to_any) {
            emit_event(CaptureSkipped{camera_id, item_id, object.name, fmt::format("not a {} file", format)});
            return finish(false);
        }
        emit_event(BackendMessage{fmt::format("{} is not {} \u2014 downloading it anyway rather than losing the frame.",
                                              object.name, upper_text(format)),
                                  "warning", camera_id});
    }
    const DateTime now = std::chrono::system_clock::now();
    // The camera's size is unsigned and the events use a signed one; without the cap a huge value
    // would turn negative.
    const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(object.size, INT64_MAX));
    emit_event(CaptureDetected{camera_id, item_id, object.name, object.is_raw, size, now});
    // The capture has already been announced, so listeners hear of it even when no resolver is set
    // and nothing can be saved.
    if (!resolver_) return finish(false);

    std::optional<DownloadRequest> request;
    // A resolver that throws counts as a failed download, while one that returns no request has
    // declined the file, which is reported as a skip.
    try {
        request = resolver_(
            CaptureContext{session->info, object.name, split_extension(object.name).second, object.is_raw, now, size});
    } catch (const std::exception& error) {
        emit_event(DownloadFailed{camera_id, item_id, error.what()});
        return finish(false);
    }
    if (!request) {
        emit_event(CaptureSkipped{camera_id, item_id, object.name, std::string(DECLINED_BY_NAMING_POLICY)});
        return finish(false);
    }

    const SessionRef ref = session;
    const bool sony_body = sony_alpha::is_sony(session->info.vendor_id);
    const auto fail = [this, camera_id, item_id, name = object.name, finish](const std::string& detail) {
        emit_event(DownloadFailed{camera_id, item_id, fmt::format("Could not read {} from the camera ({}).", name, detail)});
        finish(false);
    };
    // The object and the request are copied into the callback because the bytes arrive after the
    // references and locals here have gone.
    const auto write = [this, ref, object, request = *request, finish](const Bytes& data) {
        write_download(ref, object, request, data, finish);
    };
    send_ptp(session, ptp::OC_GET_OBJECT, {object.handle},
             [this, ref, object, sony_body, fail, write](const Bytes& data, const Bytes& response,
                                                         const std::optional<DeviceError>& error) {
                 // An OK answer without data counts as a failure too, so an empty file is not
                 // written and the next way of reading is tried.
                 if (succeeded(response, error) && !data.empty()) return write(data);
                 // The whole-object read is the first attempt for every camera. Sony bodies then
                 // go to their own partial read, and all others try the Canon partial read below
                 // as a last attempt.
                 if (sony_body) return sony_partial_get(ref, object, write, fail);
                 const SessionPtr live = current(ref);
                 if (!live) return fail(detail_of(response, error));
                 // A size of 0 means the camera gave none, so a fixed length is requested instead.
                 // A known size of 25000000 is read with {handle, 0, 25000000}: from offset 0, in
                 // a single request.
                 const std::int64_t length =
                     object.size == 0 ? canon_eos::UNKNOWN_SIZE_READ_LENGTH : static_cast<std::int64_t>(object.size);
                 send_ptp(live, canon_eos::OC_EOS_GET_PARTIAL_OBJECT, {object.handle, 0, length},
                          [fail, write](const Bytes& partial, const Bytes& partial_response,
                                        const std::optional<DeviceError>& partial_error) {
                              if (succeeded(partial_response, partial_error) && !partial.empty()) return write(partial);
                              // The command was Canon's, so the answer is named by the Canon codec
                              // and not by the standard one used in detail_of.
                              fail(partial_error ? partial_error->description
                                                 : canon_eos::response_name(partial_response));
                          });
             });
}

void IccCore::write_download(const SessionRef& ref, const CaptureObject& object, const DownloadRequest& request,
                             const Bytes& data, const DownloadDone& done) {
    // The bytes are already in memory, so a session that has ended does not stop the save. Only
    // the later delete needs the camera.
    const SessionPtr session = ref.lock();
    const std::string camera_id = session ? session->info.camera_id : std::string();
    const std::string item_id = handle_text(object.handle);
    const fs::path target = request.path();
    // An empty text stands for success throughout the chain below. Each step runs only if the one
    // before it passed, and the first failure supplies the message.
    std::string error;
    std::error_code ec;
    fs::create_directories(request.directory, ec);
    if (ec) {
        error = ec.message();
    } else if (!request.overwrite && fs::exists(target, ec)) {
        error = "a file of that name is already there";
    } else if (!write_file_atomically(utf8_path(target),
                                      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                      &error)) {
        // A failed write must leave some text here, because the test that follows would otherwise
        // take it for a success.
        if (error.empty()) error = "write failed";
    }
    if (!error.empty()) {
        emit_event(DownloadFailed{camera_id, item_id, fmt::format("Cannot write {}: {}", request.filename, error)});
        if (done) done(false);
        return;
    }
    // The save is announced before any delete is tried, so trouble with the delete cannot turn a
    // finished download into a failed one.
    emit_event(DownloadFinished{camera_id, item_id, target, request.filename});
    // The session is fetched again for the delete, and the setting is read now, not when the
    // download began. Sony bodies are left out, so their copies stay on the camera.
    const SessionPtr live = open(ref);
    if (live && settings().delete_after_download && !sony_alpha::is_sony(live->info.vendor_id)) {
        delete_from_camera(live, object.name, object.size, object.handle, target);
    }
    if (done) done(true);
}

// ---- Framework announcements ------------------------------------------------------------------

void IccCore::on_items_added(const DevicePtr& device, const std::vector<ItemPtr>& items) {
    const std::string camera_id = id_of(device);
    trace("cameraDevice:didAddItems:", fmt::format("{} item(s)", items.size()), camera_id);
    const SessionPtr session = session_of(camera_id);
    if (!session || session->canon_active) return;
    for (const ItemPtr& item : items) {
        // While the framework is still building its catalog it announces pictures that were
        // already on the card. Only items added after that are new captures; without this test,
        // connecting could download the whole card.
        if (!item || item->is_folder || !item->was_added_after_content_catalog_completed) continue;
        const std::string name = item->name.value_or("");
        const std::uint32_t handle = item->ptp_object_handle.value_or(0);
        // Items without a handle are recognised by name here; those with one share their key with
        // fetch_object, so whichever route comes first takes the capture.
        if (!session->seen.insert(key_of(handle, name)).second) continue;
        trace("capture via ICC flag", fmt::format("{} handle=0x{:08x}", name, handle), camera_id);
        session->pending.push_back(item);
    }
    if (session->pending.empty()) return;
    cancel_timer(session->capture_timer);
    session->capture_timer = schedule(CAPTURE_DEBOUNCE_SECONDS, [this, camera_id] { flush_pending(camera_id); });
}

void IccCore::flush_pending(const std::string& camera_id) {
    const SessionPtr session = session_of(camera_id);
    if (!session || session->pending.empty()) return;
    const std::vector<ItemPtr> files = std::exchange(session->pending, {});
    std::vector<CaptureObject> objects;
    for (const ItemPtr& file : files) {
        // Exactly one object is added per file, in the same order, because the indices returned
        // below are used on the files list. A missing or negative size becomes 0, which means
        // unknown.
        objects.push_back(CaptureObject{file->ptp_object_handle.value_or(0), file->name.value_or(""),
                                        static_cast<std::uint64_t>(std::max<std::int64_t>(0, file->file_size.value_or(0))),
                                        file->is_raw, is_movie_type(file->uti)});
    }
    for (const std::size_t index : select_for_download(camera_id, objects)) download(session, files[index]);
}

void IccCore::download(const SessionPtr& session, const ItemPtr& file) {
    // Without a resolver there is no target name, so this route ends before any event is sent.
    if (!resolver_) return;
    const std::string camera_id = session->info.camera_id;
    const std::uint32_t handle = file->ptp_object_handle.value_or(0);
    const std::string item_id = handle_text(handle);
    const std::string name = file->name.value_or("");
    const std::int64_t size = file->file_size.value_or(0);
    // The EXIF date is preferred as the time of the shot. The file's creation date is used only
    // when that is missing or unusable, and the date stays empty if both are.
    std::optional<DateTime> taken = to_datetime(file->exif_creation_date);
    if (!taken) taken = to_datetime(file->creation_date);
    emit_event(CaptureDetected{camera_id, item_id, name, file->is_raw, size, taken});

    std::optional<DownloadRequest> request;
    try {
        request = resolver_(CaptureContext{session->info, name, split_extension(name).second, file->is_raw, taken, size});
    } catch (const std::exception& error) {
        emit_event(DownloadFailed{camera_id, item_id, error.what()});
        return;
    }
    if (!request) {
        emit_event(CaptureSkipped{camera_id, item_id, name, std::string(DECLINED_BY_NAMING_POLICY)});
        return;
    }
    std::error_code ec;
    // The folder is created before the request is recorded, so a failure here leaves no entry in
    // in_flight_ to clean up.
    fs::create_directories(request->directory, ec);
    if (ec) {
        emit_event(DownloadFailed{camera_id, item_id,
                                  fmt::format("Cannot create {}: {}", utf8_path(request->directory), ec.message())});
        return;
    }
    const DownloadOptions options{request->directory, request->filename, request->overwrite, request->download_sidecars};
    // The request is recorded before the framework is asked, so on_download_finished can find it
    // however soon it is called. The camera id is part of the key because object handles are only
    // unique within one camera.
    in_flight_[{camera_id, handle}] = *request;
    try {
        session->device->request_download_file(file, options, download_delegate_);
    } catch (const std::exception& error) {
        // A request that throws was never started, so its entry is removed here and not left for a
        // completion.
        in_flight_.erase({camera_id, handle});
        emit_event(DownloadFailed{camera_id, item_id, error.what()});
    }
}

void IccCore::on_download_progress(const ItemPtr& file, std::int64_t done, std::int64_t total) {
    // The item id is the handle text also used in CaptureDetected, which lets a listener match
    // progress to its capture.
    emit_event(DownloadProgress{id_of(file->device.lock()), handle_text(file->ptp_object_handle.value_or(0)), done, total});
}

void IccCore::on_download_finished(const ItemPtr& file, const std::optional<DeviceError>& error,
                                   const DownloadAnswer& answer) {
    const std::string camera_id = id_of(file->device.lock());
    const std::uint32_t handle = file->ptp_object_handle.value_or(0);
    const std::string item_id = handle_text(handle);
    std::optional<DownloadRequest> requested;
    // The entry is taken out before the error is looked at, so failed downloads do not leave
    // requests behind either.
    if (const auto found = in_flight_.find({camera_id, handle}); found != in_flight_.end()) {
        requested = std::move(found->second);
        in_flight_.erase(found);
    }
    if (error) {
        emit_event(DownloadFailed{camera_id, item_id, error->description});
        return;
    }
    // The framework may have picked another free name; anything but a plain file name is not
    // believed, and the file is looked for in the folder that was asked for.
    std::string saved_name = requested ? requested->filename : std::string();
    // If "A.jpg" was asked for and the framework answers "A 1.jpg", the latter is reported; an
    // answer such as "../A.jpg" is ignored and "A.jpg" stays.
    if (answer.saved_filename && is_plain_file_name(*answer.saved_filename)) saved_name = *answer.saved_filename;
    std::optional<fs::path> directory;
    // The requested folder takes precedence over the one in the answer. With neither, the path is
    // the bare file name.
    if (requested) {
        directory = requested->directory;
    } else if (answer.downloads_directory) {
        directory = answer.downloads_directory;
    }
    const fs::path saved = directory ? *directory / saved_name : fs::path(saved_name);
    emit_event(DownloadFinished{camera_id, item_id, saved, saved_name});

    const SessionPtr session = session_of(camera_id);
    // The path passed on is the one just reported, so the size check in delete_from_camera looks
    // at that file on disk.
    if (session && settings().delete_after_download && !sony_alpha::is_sony(session->info.vendor_id)) {
        delete_from_camera(session, file->name.value_or(""),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(0, file->file_size.value_or(0))), handle,
                           saved);
    }
}

// ---- Verified delete --------------------------------------------------------------------------

void IccCore::delete_from_camera(const SessionPtr& session, const std::string& object_name, std::uint64_t reported_size,
                                 std::uint32_t handle, const fs::path& written) {
    const std::string camera_id = session->info.camera_id;
    const std::string name = object_name.empty() ? "captured file" : object_name;
    std::error_code ec;
    // The size is read back from the disk and not taken from the download, so a file that is
    // missing or cannot be examined keeps the camera's copy in place.
    const std::uintmax_t on_disk = fs::file_size(written, ec);
    if (ec) {
        emit_event(BackendMessage{fmt::format("Not deleting {}: cannot read what was written ({}).", name, ec.message()),
                                  "warning", camera_id});
        return;
    }
    // A mismatch keeps the camera's copy: 24000000 bytes reported against 23999488 on disk stops
    // here. A reported size of 0 is unknown and cannot be compared, so the delete then rests only
    // on the file being there.
    if (reported_size != 0 && reported_size != on_disk) {
        emit_event(BackendMessage{fmt::format("Not deleting {}: saved {} bytes but the camera reported {}.", name,
                                              on_disk, reported_size),
                                  "warning", camera_id});
        return;
    }
    send_ptp(session, ptp::OC_DELETE_OBJECT, {handle, 0},
             [this, camera_id, name](const Bytes&, const Bytes& response, const std::optional<DeviceError>& error) {
                 // The picture is already saved at this point, so a refused delete is only a
                 // warning and the download still counts as finished.
                 if (!succeeded(response, error)) {
                     emit_event(BackendMessage{fmt::format("Could not delete {} from the camera ({}).", name,
                                                           detail_of(response, error)),
                                               "warning", camera_id});
                     return;
                 }
                 emit_event(BackendMessage{fmt::format("Deleted {} from the camera.", name), "info", camera_id});
             });
}

}  // namespace framory::tether::icc
