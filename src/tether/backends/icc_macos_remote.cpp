// The macOS camera backend: Canon remote mode and Sony PC Remote over PTP pass-through. Canon
// bodies report captures in a private event queue that is polled; Sony bodies count them in
// their property data and hand each one over through the head of their capture buffer, one read
// at a time.
#include "tether/backends/icc_macos_core.h"

#include "tether/backends/sony_alpha.h"

#include <fmt/format.h>

#include <algorithm>

namespace framory::tether::icc {

namespace {

// Success needs both halves: no error from the framework and a response container whose code is
// OK. A response too short to hold a code reads as code 0 and so counts as a failure.
bool succeeded(const Bytes& response, const std::optional<DeviceError>& error) {
    return !error && ptp::is_ok(response);
}

// The framework's error text wins, because the response may then be empty. Otherwise canon_codec
// picks which module names the response code.
std::string detail_of(const Bytes& response, const std::optional<DeviceError>& error, bool canon_codec) {
    if (error) return error->description;
    return canon_codec ? canon_eos::response_name(response) : ptp::response_name(response);
}

// Copies the step table's view into the vector that send_ptp takes by value.
std::vector<std::int64_t> params_of(std::span<const std::int64_t> params) { return {params.begin(), params.end()}; }

}  // namespace

// ---- Opening sequences ------------------------------------------------------------------------

void IccCore::canon_begin(const SessionPtr& session) {
    // The flag is set in canon_activated, after the last step was answered OK, so a call after a
    // failed handshake runs the sequence from step 0 again.
    if (session->canon_active) return;
    run_handshake(session, 0, true);
}

void IccCore::sony_begin(const SessionPtr& session) {
    // As for Canon, the flag stands for a completed handshake, not one that has merely begun.
    if (session->sony_active) return;
    run_handshake(session, 0, false);
}

// Sends one step of the vendor's opening sequence, the next after this one answered OK.
void IccCore::run_handshake(const SessionRef& ref, std::size_t step, bool canon) {
    // Looked up anew for each step, so a camera removed or closed between two replies ends the
    // sequence here without a message.
    const SessionPtr session = open(ref);
    if (!session) return;
    // Both arms name the span type because the two tables may be arrays of different lengths,
    // which the conditional operator could not bring to one type.
    const std::span<const ptp::CommandStep> steps = canon ? std::span<const ptp::CommandStep>(canon_eos::INIT_SEQUENCE)
                                                          : std::span<const ptp::CommandStep>(sony_alpha::INIT_SEQUENCE);
    // step counts the commands already answered OK. With three commands the calls carry 0, 1, 2
    // and then 3, and the last one sends nothing and switches the mode on.
    if (step == steps.size()) {
        if (canon) {
            canon_activated(session);
        } else {
            sony_activated(session);
        }
        return;
    }
    // The command and the camera id are copied into the reply handler, which can then report a
    // failure even when the session is gone.
    const ptp::CommandStep command = steps[step];
    const std::string camera_id = session->info.camera_id;
    send_ptp(session, command.code, params_of(command.params),
             [this, ref, step, canon, command, camera_id](const Bytes&, const Bytes& response,
                                                          const std::optional<DeviceError>& error) {
                 // The next command goes out from inside this reply, so the steps never overlap. A
                 // refusal ends the chain: the active flag stays false and polling does not start.
                 if (succeeded(response, error)) return run_handshake(ref, step + 1, canon);
                 const std::string detail = detail_of(response, error, canon);
                 const std::string message =
                     canon ? fmt::format("Canon {} failed ({}). The camera may not respond to its shutter button while "
                                         "connected.",
                                         command.label, detail)
                           : fmt::format("Sony {} failed ({}). The camera will show \"Check the connected device\" and "
                                         "disconnect itself. Set USB Connection to PC Remote and reconnect.",
                                         command.label, detail);
                 emit_event(CameraError{camera_id, message, false});
             });
}

void IccCore::canon_activated(const SessionPtr& session) {
    // Set before polling starts, because canon_poll returns at once while it is false.
    session->canon_active = true;
    announce_remote_mode(session, "Canon remote mode on");
    canon_start_polling(session);
}

void IccCore::sony_activated(const SessionPtr& session) {
    // Must come before the polling timer, since sony_poll does nothing while the flag is false.
    session->sony_active = true;
    announce_remote_mode(session, "Sony PC Remote on");
    sony_start_polling(session);
}

// The body's shutter is live: the stored identity says so, and the user is told.
void IccCore::announce_remote_mode(const SessionPtr& session, std::string_view mode) {
    // Changed before the event below goes out, because CameraAttached carries this record and with
    // it the new flag.
    session->info.can_trigger = true;
    emit_event(CameraAttached{session->info});
    emit_event(BackendMessage{fmt::format("{}: {} \u2014 the body's shutter is live and captures will download.",
                                          session->info.label(), mode),
                              "success", session->info.camera_id});
}

// ---- Canon --------------------------------------------------------------------------------------

void IccCore::canon_start_polling(const SessionPtr& session) {
    // Drops the timer of an earlier activation, so that two never poll the same session.
    cancel_timer(session->canon_timer);
    // The session owns the timer and the timer owns its callback, so a strong pointer in the
    // callback would form a cycle and keep the session alive.
    const SessionRef ref = session;
    // The minimum is a floor under the user's setting: a setting of 0 polls at
    // MIN_CANON_POLL_SECONDS. The interval is read once, here, so a changed setting takes effect
    // when polling is next started.
    session->canon_timer =
        repeat(std::max(MIN_CANON_POLL_SECONDS, settings().canon_poll), [this, ref] { canon_poll(ref); });
}

void IccCore::canon_poll(const SessionRef& ref) {
    const SessionPtr session = open(ref);
    // canon_busy allows one event request at a time. When a reply takes longer than the interval,
    // the ticks in between are skipped instead of piling up requests.
    if (!session || !session->canon_active || session->canon_busy) return;
    session->canon_busy = true;
    send_ptp(session, canon_eos::OC_EOS_GET_EVENT, {},
             [this, ref](const Bytes& data, const Bytes&, const std::optional<DeviceError>& error) {
                 // Uses current, not open, so that the busy flag is cleared even when the session
                 // closed while the request was out. Left set, it would block each later poll.
                 const SessionPtr live = current(ref);
                 if (!live) return;
                 live->canon_busy = false;
                 // A failed or empty answer needs no handling, as the next tick asks again.
                 if (error || data.empty()) return;
                 for (const auto& capture : canon_eos::captures_in(data)) canon_saw_capture(live, capture.record);
             });
}

void IccCore::canon_saw_capture(const SessionPtr& session, const canon_eos::ObjectRecord& record) {
    // insert reports false for a handle already taken up, so a capture that shows up in a second
    // poll is not queued twice. The key is stored as a number and cannot collide with the text
    // keys in the same set.
    if (!session->seen.insert(SeenKey(record.handle)).second) return;
    session->canon_pending.push_back(record);
    // Each new record restarts the wait, which gathers files that arrive close together, such as
    // the RAW and JPEG of one shot, into one batch. With a debounce of d, records at 0 and 0.5d
    // are flushed together at 1.5d.
    cancel_timer(session->canon_flush_timer);
    const std::string camera_id = session->info.camera_id;
    session->canon_flush_timer = schedule(CAPTURE_DEBOUNCE_SECONDS, [this, camera_id] { canon_flush(camera_id); });
}

void IccCore::canon_flush(const std::string& camera_id) {
    const SessionPtr session = session_of(camera_id);
    // The timer carries only the camera id, so the session may have left the table by the time it
    // fires.
    if (!session || session->canon_pending.empty()) return;
    std::vector<CaptureObject> objects;
    // The exchange empties the queue as it hands the records over, so a record that arrives after
    // this flush starts a batch of its own.
    for (const auto& record : std::exchange(session->canon_pending, {})) objects.push_back(CaptureObject::of(record));
    download_selected(session, objects);
}

void IccCore::canon_release(const SessionPtr& session) {
    const std::string camera_id = session->info.camera_id;
    const SessionRef ref = session;
    // The answer to this first command is not examined: the matching OFF is sent either way, so
    // the button is not left pressed, and the answer to OFF decides whether an error is reported.
    send_ptp(session, canon_eos::OC_EOS_REMOTE_RELEASE_ON, {3, 0},
             [this, ref, camera_id](const Bytes&, const Bytes&, const std::optional<DeviceError>&) {
                 // A plain lock, without asking whether the session is still in the table or open,
                 // lets the OFF follow its ON as long as the session object exists.
                 const SessionPtr live = ref.lock();
                 if (!live) return;
                 send_ptp(live, canon_eos::OC_EOS_REMOTE_RELEASE_OFF, {3},
                          [this, camera_id](const Bytes&, const Bytes& response, const std::optional<DeviceError>& error) {
                              if (succeeded(response, error)) return;
                              emit_event(CameraError{
                                  camera_id, fmt::format("Shutter failed ({}).", detail_of(response, error, true)), true});
                          });
             });
}

// ---- Sony ---------------------------------------------------------------------------------------

void IccCore::sony_start_polling(const SessionPtr& session) {
    cancel_timer(session->sony_timer);
    // Weak for the same reason as in the Canon timer: the session holds the timer that holds this
    // callback.
    const SessionRef ref = session;
    // The floor and the single reading of the setting work as for Canon, with Sony's own minimum.
    session->sony_timer = repeat(std::max(MIN_SONY_POLL_SECONDS, settings().sony_poll), [this, ref] { sony_poll(ref); });
}

void IccCore::sony_poll(const SessionRef& ref) {
    const SessionPtr session = open(ref);
    if (!session || !session->sony_active) return;
    // Three separate reasons to skip a tick: a property read is still out, the capture buffer is
    // being emptied, or a shutter sequence is running. Each flag is cleared by the path that set
    // it, and a skipped tick costs only one interval.
    if (session->sony_busy || session->sony_draining || session->sony_inflight) return;
    session->sony_busy = true;
    send_ptp(session, sony_alpha::OC_SONY_GET_ALL_DEVICE_PROP_DATA, {},
             [this, ref](const Bytes& data, const Bytes&, const std::optional<DeviceError>& error) {
                 const SessionPtr live = current(ref);
                 if (!live) return;
                 live->sony_busy = false;
                 // An unanswered read says nothing about the queue, so the stall flag keeps its
                 // value until a later tick.
                 if (error || data.empty()) return;
                 const std::uint64_t waiting = sony_alpha::objects_waiting(data);
                 // A count of 0 shows that the capture which could not be taken has left the
                 // queue, so polling may collect again.
                 if (waiting == 0) {
                     live->sony_stalled = false;
                     return;
                 }
                 // Draining is checked a second time because an ObjectAdded event can start a
                 // drain while this read was out, and two drains would read the same head. A
                 // stalled queue is left alone, since its head would be the same untaken capture.
                 if (live->sony_draining || live->sony_stalled) return;
                 trace("collecting", fmt::format("{} queued capture(s)", waiting), live->info.camera_id);
                 // Set before the request goes out, so that events and ticks arriving meanwhile
                 // see the drain as running.
                 live->sony_draining = true;
                 sony_fetch_next(ref);
             });
}

void IccCore::sony_on_event(const SessionPtr& session, const ptp::Event& event) {
    const std::string& camera_id = session->info.camera_id;
    if (event.code == sony_alpha::EC_SONY_OBJECT_ADDED) {
        // Nothing has to be stored here: sony_after_one reads the count again after each download
        // and finds the new capture then.
        if (session->sony_draining) {
            trace("ObjectAdded while reading \u2014 noted", {}, camera_id);
            return;
        }
        trace("ObjectAdded \u2014 collecting now", {}, camera_id);
        // sony_stalled is not consulted, so a new shot starts a drain even while polling holds
        // back.
        session->sony_draining = true;
        sony_fetch_next(session);
    } else if (event.code == sony_alpha::EC_SONY_OBJECT_REMOVED) {
        trace("ObjectRemoved \u2014 buffer released", {}, camera_id);
    }
}

// Lets polling and events start a new drain. The stall flag is separate and outlasts the drain.
void IccCore::sony_end_drain(Session& session) { session.sony_draining = false; }

// One turn of the drain loop: describe the head, download it, let sony_after_one read the count,
// and come back here while captures remain. The callers have set sony_draining beforehand. The
// handle is the same constant on every turn, so it is the camera that decides which capture it
// stands for.
void IccCore::sony_fetch_next(const SessionRef& ref) {
    const SessionPtr session = open(ref);
    if (!session) return;
    const std::string camera_id = session->info.camera_id;
    trace("asking what is at the head of the buffer", {}, camera_id);
    const std::string item_id = std::to_string(sony_alpha::OBJECT_HANDLE);
    send_ptp(session, ptp::OC_GET_OBJECT_INFO, {sony_alpha::OBJECT_HANDLE},
             [this, ref, camera_id, item_id](const Bytes& data, const Bytes& response,
                                             const std::optional<DeviceError>& error) {
                 const SessionPtr live = current(ref);
                 if (!live) return;
                 // Each failure in this reply must end the drain, because a flag left set would
                 // keep both polling and events from collecting again.
                 if (!succeeded(response, error) || data.empty()) {
                     emit_event(DownloadFailed{camera_id, item_id,
                                               fmt::format("The camera announced a capture then would not describe it "
                                                           "({}). The frame was probably dropped before it could be "
                                                           "collected.",
                                                           detail_of(response, error, false))});
                     return sony_end_drain(*live);
                 }
                 const ptp::ObjectInfo info = sony_alpha::decode_object_info(data);
                 if (info.name.empty()) {
                     emit_event(DownloadFailed{camera_id, item_id, "The camera described a capture with no filename."});
                     return sony_end_drain(*live);
                 }
                 // The loop continues from the download's completion callback, so the next capture
                 // is not requested while this one is still being read.
                 download_by_handle(live, CaptureObject::of(info), [this, ref](bool saved) { sony_after_one(ref, saved); });
             });
}

void IccCore::sony_partial_get(const SessionRef& ref, const CaptureObject& object,
                               std::function<void(const Bytes&)> write, std::function<void(const std::string&)> fail) {
    // All chunks append to this one shared buffer, which the successive reply handlers keep alive.
    // The file is held in memory until it is complete and then passed to write once.
    sony_read_chunk(ref, object, std::make_shared<Bytes>(), std::move(write), std::move(fail));
}

// One GetPartialObject on the head of the buffer; the next is asked for only after this one
// arrived, because two reads in flight upset the body.
void IccCore::sony_read_chunk(const SessionRef& ref, const CaptureObject& object, std::shared_ptr<Bytes> data,
                              std::function<void(const Bytes&)> write, std::function<void(const std::string&)> fail) {
    const SessionPtr session = open(ref);
    if (!session) return;
    // The bytes received so far are also the offset of the next read, so no separate position can
    // drift from the data.
    const std::uint64_t offset = data->size();
    // Asks for a full chunk or for what is left, whichever is smaller: a file of two and a half
    // chunks is requested as 1, 1 and 0.5. The inner min keeps the unsigned subtraction from
    // wrapping. A size of 0 gives no remainder to compute, so a full chunk is requested.
    const std::uint64_t length =
        object.size > 0 ? std::min<std::uint64_t>(SONY_CHUNK, object.size - std::min(offset, object.size)) : SONY_CHUNK;
    send_ptp(session, ptp::OC_GET_PARTIAL_OBJECT,
             {sony_alpha::OBJECT_HANDLE, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length)},
             [this, ref, object, data, write, fail](const Bytes& chunk, const Bytes& response,
                                                    const std::optional<DeviceError>& error) {
                 // An empty chunk counts as a failure even with an OK response, because the offset
                 // would not move and the same request would repeat without end.
                 if (!succeeded(response, error) || chunk.empty()) return fail(detail_of(response, error, false));
                 data->insert(data->end(), chunk.begin(), chunk.end());
                 // A chunk shorter than requested is fine, as the next offset follows from what
                 // arrived. If 60 of 100 bytes came, the next read starts at 60 and asks for at
                 // most 40.
                 if (object.size > 0 && data->size() < object.size) return sony_read_chunk(ref, object, data, write, fail);
                 write(*data);
             });
}

void IccCore::sony_after_one(const SessionRef& ref, bool saved) {
    const SessionPtr session = open(ref);
    if (!session) return;
    // The count is read again after each download, since the body may have moved on or taken new
    // shots. With two captures waiting, a saved one leaves 1 and the loop goes on; the next leaves
    // 0 and the drain ends.
    send_ptp(session, sony_alpha::OC_SONY_GET_ALL_DEVICE_PROP_DATA, {},
             [this, ref, saved](const Bytes& data, const Bytes&, const std::optional<DeviceError>& error) {
                 const SessionPtr live = current(ref);
                 if (!live) return;
                 // Without an answer the drain ends here, and the regular poll picks up whatever
                 // is left.
                 if (error || data.empty()) return sony_end_drain(*live);
                 const std::uint64_t waiting = sony_alpha::objects_waiting(data);
                 if (waiting == 0) return sony_end_drain(*live);
                 // A capture that was not saved remains at the head, so another fetch would return
                 // the same one over and over. The stall flag stops polling from doing that until
                 // a poll sees an empty queue.
                 if (!saved) {
                     live->sony_stalled = true;
                     sony_end_drain(*live);
                     emit_event(BackendMessage{
                         fmt::format("{}: {} capture(s) still queued in the camera but the last one was not taken, so "
                                     "the queue cannot advance and is left alone. Shoot again, or widen the format "
                                     "setting, to clear it.",
                                     live->info.label(), waiting),
                         "warning", live->info.camera_id});
                     return;
                 }
                 sony_fetch_next(ref);
             });
}

void IccCore::sony_release(const SessionPtr& session, std::size_t step) {
    // Holds off the property polls from the first step until the last one or a failure, so that
    // they do not fall between the shutter commands.
    if (step == 0) session->sony_inflight = true;
    if (step == sony_alpha::RELEASE_SEQUENCE.size()) {
        session->sony_inflight = false;
        return;
    }
    const sony_alpha::ReleaseStep release = sony_alpha::RELEASE_SEQUENCE[step];
    const sony_alpha::ControlCall call = sony_alpha::set_control_device_b(release.property, release.value);
    // The reply handler and the dwell timer hold the session strongly, unlike the polling
    // callbacks, so it stays alive for the length of this finite sequence.
    send_ptp(
        session, call.code, call.params,
        [this, session, step, release](const Bytes&, const Bytes& response, const std::optional<DeviceError>& error) {
            if (!succeeded(response, error)) {
                emit_event(CameraError{session->info.camera_id,
                                       fmt::format("Shutter failed at {} ({}).", release.label,
                                                   detail_of(response, error, false)),
                                       true});
                // Without this, polling would stay off after a failed release.
                session->sony_inflight = false;
                return;
            }
            // A step with a dwell keeps its control state that long before the next is sent; one
            // without goes on directly from the reply.
            if (release.dwell_seconds > 0) {
                schedule(release.dwell_seconds, [this, session, step] { sony_release(session, step + 1); });
            } else {
                sony_release(session, step + 1);
            }
        },
        call.data);
}

}  // namespace framory::tether::icc
