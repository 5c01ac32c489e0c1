/*
 * Stands in for the ImageCaptureCore side of the backend, in memory. A request settles its outcome
 * under the object's own mutex, then posts the callback to a DeviceThread, where it runs with that
 * mutex released and may call straight back in. Delegates are held weakly, so a callback whose
 * target has gone is dropped. Work handed to the main queue waits until a test calls run_posted()
 * or fire_next(). A test therefore usually makes a request, calls wait_idle() to let the worker
 * finish, and then runs the main queue.
 */
#include "tether/icc_simulation.h"

#include "tether/backends/byte_io.h"
#include "tether/backends/sony_alpha.h"
#include "tether/codec_fixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace framory::tether::test {

namespace {

constexpr std::uint16_t OK = 0x2001;

// Type 3 is PTP's response block; the events built further down use type 4.
Bytes response_container(std::uint16_t code, std::uint32_t transaction) {
    return container(3, code, transaction);
}

// Widens each char without decoding, so it suits ASCII names only.
std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

// ---- DeviceThread ----------------------------------------------------------------------------

DeviceThread::DeviceThread() {
    worker_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // The queue can be empty here only when stopping, so tasks queued before destruction
            // still run before the thread ends.
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Set before unlocking: the queue may already look empty while the task runs, and
            // wait_idle() would return too early.
            busy_ = true;
            // The task runs unlocked because it may post further tasks to this same thread.
            lock.unlock();
            task();
            // Destroys the captures while still unlocked and still busy, so once wait_idle()
            // returns, no finished task is keeping a camera or delegate alive.
            task = nullptr;
            lock.lock();
            busy_ = false;
            // A task that posted a follow-up leaves the queue non-empty, so waiters sleep until
            // the whole chain is done.
            if (tasks_.empty()) idle_.notify_all();
        }
    });
}

// Drains the queue, then joins. It must run on some other thread than the worker, which cannot
// join itself; a task must not drop the last reference.
DeviceThread::~DeviceThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void DeviceThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

// Must not be called from a task: busy_ stays true until that task returns, so the wait would not
// end. Answers kept back by hold_answers_to() are not queued here and do not count.
void DeviceThread::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

// ---- ManualMainQueue --------------------------------------------------------------------------

struct ManualMainQueue::Entry : Timer {
    // Absolute time on the queue's clock, in seconds.
    double due = 0;
    double interval = 0;
    bool repeats = false;
    // Cleared by invalidate() or when a one-shot fires. A dead entry stays in timers_, skipped,
    // until fire_next() sweeps it out.
    bool live = true;
    std::function<void()> work;

    void invalidate() override { live = false; }
};

// Whichever thread builds the queue counts as the main thread.
ManualMainQueue::ManualMainQueue() : main_(std::this_thread::get_id()) {}

bool ManualMainQueue::on_main_thread() const { return std::this_thread::get_id() == main_; }

// May be called from any thread; the mutex guards posted_ alone.
void ManualMainQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
}

// With the clock at 10 and a delay of 2, the timer is due at 12. A repeating timer also uses the
// delay as its interval. timers_ and delays_ have no lock, hence the thread check.
TimerPtr ManualMainQueue::schedule(Seconds delay, std::function<void()> work, bool repeats) {
    if (!on_main_thread()) throw std::logic_error("timers are made on the main thread");
    auto entry = std::make_shared<Entry>();
    entry->due = now_ + delay.count();
    entry->interval = delay.count();
    entry->repeats = repeats;
    entry->work = std::move(work);
    timers_.push_back(entry);
    // Kept even if the timer is later cancelled or cleared.
    delays_.push_back(delay.count());
    return entry;
}

// Takes one item at a time and runs it unlocked, so work posted by that work also runs in this
// call and is counted. Work that keeps reposting itself would keep the loop going.
std::size_t ManualMainQueue::run_posted() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return ran;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        work();
        ++ran;
    }
}

void ManualMainQueue::clear() {
    // Receives the dropped work so that its captures are destroyed after the lock is released;
    // their destructors may post here again.
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard lock(mutex_);
        posted.swap(posted_);
    }
    timers_.clear();
}

std::optional<double> ManualMainQueue::next_due() const {
    std::optional<double> due;
    for (const auto& timer : timers_) {
        if (timer->live && (!due || timer->due < *due)) due = timer->due;
    }
    return due;
}

// Fires one timer per call. The strict comparison means that of two timers due at the same time,
// the one scheduled first goes first. With no live timer, the clock stays where it is.
void ManualMainQueue::fire_next() {
    std::shared_ptr<Entry> next;
    for (const auto& timer : timers_) {
        if (timer->live && (!next || timer->due < next->due)) next = timer;
    }
    if (!next) return;
    // set_now() may have moved past the due time, and the clock must not run backwards: due 5 at
    // clock 8 leaves it at 8.
    now_ = std::max(now_, next->due);
    if (next->repeats) {
        // Counts from the old due time, not from now. Due 5 with interval 2 at clock 8 becomes 7,
        // still overdue, so later calls catch up on the missed firings.
        next->due += next->interval;
    } else {
        next->live = false;
    }
    // The work runs from a copy once all bookkeeping is done, so it may invalidate its own timer
    // or schedule new ones while no loop is walking timers_.
    const auto work = next->work;
    std::erase_if(timers_, [](const auto& t) { return !t->live; });
    work();
}

// ---- SimulatedCamera ----------------------------------------------------------------------------

SimulatedCamera::SimulatedCamera(std::shared_ptr<DeviceThread> thread, std::shared_ptr<ManualMainQueue> clock,
                                 Identity identity)
    : thread_(std::move(thread)), clock_(std::move(clock)), identity_(std::move(identity)) {}

// These identity fields do not change after construction and are read without the mutex.
// Capabilities can be replaced later, so their getter locks.
bool SimulatedCamera::is_camera() const { return identity_.is_camera; }
std::optional<std::string> SimulatedCamera::uuid_string() const { return identity_.uuid; }
std::optional<std::string> SimulatedCamera::name() const { return identity_.name; }
std::optional<std::string> SimulatedCamera::product_kind() const { return identity_.product_kind; }
std::optional<std::string> SimulatedCamera::serial_number_string() const { return identity_.serial; }
std::optional<int> SimulatedCamera::usb_vendor_id() const { return identity_.vendor_id; }
std::optional<int> SimulatedCamera::usb_product_id() const { return identity_.product_id; }
std::optional<std::string> SimulatedCamera::transport_type() const { return identity_.transport; }

std::vector<std::string> SimulatedCamera::capabilities() const {
    std::lock_guard lock(mutex_);
    return identity_.capabilities;
}

void SimulatedCamera::set_delegate(std::weak_ptr<icc::CameraDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Throws for every path, so callers have to cope with a device that refuses the setting.
void SimulatedCamera::set_autolaunch_application_path(const std::string&) {
    throw std::runtime_error("not supported by this device");
}

// The task holds a shared pointer to the camera, which must therefore be owned by a shared_ptr.
// The delegate is looked up when the task runs, not when it is queued, so one set in between
// receives the callback.
void SimulatedCamera::deliver(std::function<void(icc::CameraDelegate&, const icc::DevicePtr&)> callback) {
    thread_->post([self = shared_from_this(), callback = std::move(callback)] {
        std::shared_ptr<icc::CameraDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            delegate = self->delegate_.lock();
        }
        if (delegate) callback(*delegate, self);
    });
}

// Uses up one queued result per call. The follow-up settings are copied now, so changing them
// later affects later opens only.
void SimulatedCamera::request_open_session() {
    std::optional<icc::DeviceError> result;
    bool ready = false;
    bool catalog = false;
    bool catalog_first = false;
    {
        std::lock_guard lock(mutex_);
        ++open_requests_;
        if (!open_results_.empty()) {
            result = open_results_.front();
            open_results_.pop_front();
        }
        ready = ready_after_open_;
        catalog = catalog_after_open_;
        catalog_first = catalog_first_;
    }
    // One task makes all the callbacks, so nothing else on the device thread can come between
    // them. A failed open reports its error and nothing more.
    deliver([result, ready, catalog, catalog_first](icc::CameraDelegate& d, const icc::DevicePtr& self) {
        if (!result && catalog && catalog_first) d.did_become_ready_with_complete_content_catalog(self);
        d.did_open_session(self, result);
        if (result) return;
        if (ready) d.device_did_become_ready(self);
        if (catalog && !catalog_first) d.did_become_ready_with_complete_content_catalog(self);
    });
}

// Succeeds whether or not a session was opened.
void SimulatedCamera::request_close_session() {
    {
        std::lock_guard lock(mutex_);
        ++close_requests_;
    }
    deliver([](icc::CameraDelegate& d, const icc::DevicePtr& self) { d.did_close_session(self, std::nullopt); });
}

// Parses and records the command and works out the answer on the calling thread; only the
// completion goes to the device thread.
void SimulatedCamera::request_send_ptp_command(const Bytes& command, const Bytes& out_data,
                                               icc::PtpCompletion completion) {
    PtpCall call;
    ByteReader reader(command);
    // Skips the container's length and type. Code, transaction and parameters follow: 16 bytes are
    // a 12-byte header and one parameter. A missing code or transaction reads as 0.
    reader.u32();
    reader.u16();
    call.code = reader.u16().value_or(0);
    call.transaction = reader.u32().value_or(0);
    while (const auto p = reader.u32()) call.params.push_back(*p);
    call.out_data = out_data;
    call.at = clock_->now();
    PtpAnswer result;
    bool hold = false;
    {
        std::lock_guard lock(mutex_);
        // Thrown before the call is recorded, so a refused command does not appear in calls() and
        // its completion is not run.
        if (refuse_) throw std::runtime_error("the camera is not reachable");
        calls_.push_back(call);
        // Changes to the card happen here, at request time. A deleted object is gone before the
        // completion runs, even if that answer is held.
        result = answer(call);
        hold = held_codes_.contains(call.code);
    }
    auto reply = [completion = std::move(completion), result, transaction = call.transaction] {
        completion(result.data, response_container(result.response, transaction), result.error);
    };
    if (hold) {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(reply));
        return;
    }
    thread_->post(std::move(reply));
}

Bytes SimulatedCamera::object_info_of(const Object& object) const {
    ObjectInfoFields fields;
    fields.format = object.format;
    // A reported size lets ObjectInfo disagree with the data, for example claiming 500 bytes for
    // an object that holds 321.
    fields.size = object.reported_size.value_or(static_cast<std::uint32_t>(object.data.size()));
    fields.name = utf16(object.name);
    return object_info_dataset(fields);
}

// Called with the mutex held.
PtpAnswer SimulatedCamera::answer(const PtpCall& call) {
    // Scripted answers come first, in this order: fixed failure, counted failure, empty answer.
    // Each returns before the card is touched, so a failed GetObject leaves a Sony frame in its
    // buffer.
    if (const auto failing = failing_.find(call.code); failing != failing_.end()) return failing->second;
    if (const auto after = failing_after_.find(call.code); after != failing_after_.end()) {
        // With a count of 2, two calls take it to 0 and go on as usual; the third and later ones
        // fail. A count of 0 fails from the first call.
        if (after->second.first <= 0) return PtpAnswer{{}, after->second.second, std::nullopt};
        --after->second.first;
    }
    if (empty_answers_.contains(call.code)) return {};
    const std::uint32_t p0 = call.params.empty() ? 0 : call.params[0];
    const bool head = p0 == sony_alpha::OBJECT_HANDLE;
    // The Sony handle stands for the oldest buffered frame, so its object changes as frames are
    // read. Null means an empty buffer or an unknown handle, which the cases below answer with
    // 0x2009, PTP's invalid object handle.
    const auto object = [&]() -> Object* {
        if (head) return sony_buffer_.empty() ? nullptr : &sony_buffer_.front();
        const auto found = objects_.find(p0);
        return found == objects_.end() ? nullptr : &found->second;
    };
    switch (call.code) {
        case 0x1008: {  // GetObjectInfo
            const Object* found = object();
            if (!found) return PtpAnswer{{}, 0x2009, std::nullopt};
            return PtpAnswer{object_info_of(*found), OK, std::nullopt};
        }
        case 0x1009: {  // GetObject
            Object* found = object();
            if (!found) return PtpAnswer{{}, 0x2009, std::nullopt};
            // Copied before the pop, which destroys the object that found points to.
            PtpAnswer reply{found->data, OK, std::nullopt};
            if (head) sony_buffer_.pop_front();
            return reply;
        }
        case 0x101B: {  // GetPartialObject: handle, offset, length
            Object* found = object();
            if (!found || call.params.size() < 3) return PtpAnswer{{}, 0x2009, std::nullopt};
            // The offset is clamped first, then the length to what remains: 321 bytes read from
            // 300 for 100 give 21. A start past the end gives OK with no data.
            const std::size_t offset = std::min<std::size_t>(call.params[1], found->data.size());
            const std::size_t length = std::min<std::size_t>(call.params[2], found->data.size() - offset);
            PtpAnswer reply{Bytes(found->data.begin() + static_cast<std::ptrdiff_t>(offset),
                                  found->data.begin() + static_cast<std::ptrdiff_t>(offset + length)),
                            OK, std::nullopt};
            // The frame leaves the buffer only when a read reaches its end, so a transfer in
            // chunks sees the same frame throughout.
            if (head && offset + length >= found->data.size()) sony_buffer_.pop_front();
            return reply;
        }
        case 0x9107: {  // EOS GetPartialObject: handle, 0, length
            Object* found = object();
            if (!found) return PtpAnswer{{}, 0x2009, std::nullopt};
            // Parameters after the handle are ignored: the whole object comes back, and a Sony
            // frame stays buffered.
            return PtpAnswer{found->data, OK, std::nullopt};
        }
        case 0x100B:  // DeleteObject
            // Looks in objects_ alone, so deleting the Sony handle does not drop a buffered frame.
            return PtpAnswer{{}, objects_.erase(p0) ? OK : std::uint16_t{0x2009}, std::nullopt};
        case 0x1014: {  // GetDevicePropDesc
            const auto found = properties_.find(static_cast<std::uint16_t>(p0));
            if (found == properties_.end()) return PtpAnswer{{}, 0x2005, std::nullopt};
            return PtpAnswer{found->second, OK, std::nullopt};
        }
        case 0x9116: {  // Canon GetEvent
            // An empty queue answers with the same eight zero bytes that close a release stream
            // below, not with empty data.
            if (canon_events_.empty()) return PtpAnswer{Bytes(8, 0), OK, std::nullopt};
            PtpAnswer reply{canon_events_.front(), OK, std::nullopt};
            canon_events_.pop_front();
            return reply;
        }
        case 0x9128: {  // Canon RemoteReleaseOn: the body records the frame into its event queue
            if (release_files_.empty()) return PtpAnswer{};
            Bytes stream;
            // Files take consecutive handles: from 0x200, two files get 0x200 and 0x201, and the
            // next release starts at 0x202. Each is stored before its record is queued, so it can
            // be fetched once the event is read.
            for (std::size_t i = 0; i < release_files_.size(); ++i) {
                const auto handle = static_cast<std::uint32_t>(release_handle_ + i);
                const Object& file = release_files_[i];
                objects_[handle] = file;
                const Bytes record = eos_record(
                    0xC1A7, eos_object_payload(handle, 0x10001, file.format, file.data.size(), file.name));
                stream.insert(stream.end(), record.begin(), record.end());
            }
            release_handle_ += static_cast<std::uint32_t>(release_files_.size());
            stream.insert(stream.end(), 8, 0);
            // All files of one release share a stream, so a single GetEvent poll reports them
            // together.
            canon_events_.push_back(std::move(stream));
            return PtpAnswer{};
        }
        case 0x9209: {  // Sony GetAllDevicePropData
            // The value is 0x8000 plus the number of buffered frames: 0x8002 for two, 0x8000 for
            // none.
            const std::uint64_t in_memory = 0x8000 + sony_buffer_.size();
            return PtpAnswer{sony_blob({sony_record({0x5007, 4, 2, 280}), sony_record({0xD215, 4, 2, in_memory})}), OK,
                             std::nullopt};
        }
        case 0x100E: {  // InitiateCapture: a new JPEG, announced by ObjectAdded
            // Takes the first free handle from 0x100 up. If 0x100 and 0x101 are in use, it is
            // 0x102, and the file is named CAP_258.JPG because the number is printed in decimal.
            std::uint32_t handle = 0x100;
            while (objects_.contains(handle)) ++handle;
            objects_[handle] = Object{"CAP_" + std::to_string(handle) + ".JPG", 0x3801, Bytes(321, 0xAB), std::nullopt};
            // Queued before the caller posts the reply, so the event reaches the delegate ahead of
            // the capture's completion. Calling deliver() with the mutex held is fine, as it locks
            // only inside the task.
            deliver([handle](icc::CameraDelegate& d, const icc::DevicePtr& self) {
                d.did_receive_ptp_event(self, container(4, 0x4002, 0, {handle}));
            });
            return PtpAnswer{};
        }
        default:
            // Any other operation succeeds with no data, so a command needs a case only when its
            // answer or effect matters.
            return PtpAnswer{};
    }
}

void SimulatedCamera::request_download_file(const icc::ItemPtr& file, const icc::DownloadOptions& options,
                                            std::weak_ptr<icc::DownloadDelegate> delegate) {
    std::optional<icc::DeviceError> failure;
    Bytes data;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the hold check, so download_requests() also lists downloads that get no
        // callback.
        downloads_.push_back(options);
        if (hold_downloads_) return;
        failure = download_error_;
        const auto found = objects_.find(file->ptp_object_handle.value_or(0));
        // An unknown handle leaves the data empty; the download then succeeds with a file of zero
        // bytes.
        if (found != objects_.end()) data = found->second.data;
    }
    thread_->post([file, options, delegate, failure, data] {
        const auto target = delegate.lock();
        if (!target) return;
        const auto size = static_cast<std::int64_t>(data.size());
        // One progress report at half the size, 160 of 321, comes before a failure as well as
        // before a success.
        target->did_receive_download_progress(file, size / 2, size);
        if (failure) {
            target->did_download_file(file, failure, {});
            return;
        }
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the delegate hears of it.
        std::ofstream(options.downloads_directory / options.save_as_filename, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        target->did_download_file(file, std::nullopt,
                                  icc::DownloadAnswer{options.save_as_filename, options.downloads_directory});
    });
}

// Replaces results not yet used instead of adding to them. An empty entry is a success, so a
// failure can be scripted for the second open.
void SimulatedCamera::queue_open_results(std::vector<std::optional<icc::DeviceError>> results) {
    std::lock_guard lock(mutex_);
    open_results_.assign(results.begin(), results.end());
}

void SimulatedCamera::set_ready_after_open(bool device_ready, bool catalog_complete, bool catalog_first) {
    std::lock_guard lock(mutex_);
    ready_after_open_ = device_ready;
    catalog_after_open_ = catalog_complete;
    catalog_first_ = catalog_first;
}

// Changes the list silently; call change_capability() afterwards to notify the delegate.
void SimulatedCamera::set_capabilities(std::vector<std::string> capabilities) {
    std::lock_guard lock(mutex_);
    identity_.capabilities = std::move(capabilities);
}

void SimulatedCamera::add_object(std::uint32_t handle, Object object) {
    std::lock_guard lock(mutex_);
    objects_[handle] = std::move(object);
}

bool SimulatedCamera::has_object(std::uint32_t handle) const {
    std::lock_guard lock(mutex_);
    return objects_.contains(handle);
}

// Sends the event only. The object has to be added separately, or fetching it answers 0x2009.
void SimulatedCamera::announce_object(std::uint32_t handle, std::uint16_t event_code) {
    send_event(container(4, event_code, 0, {handle}));
}

// An event without a value is passed on as it is, to exercise a delegate that receives no data.
void SimulatedCamera::send_event(const std::optional<Bytes>& event) {
    deliver([event](icc::CameraDelegate& d, const icc::DevicePtr& self) { d.did_receive_ptp_event(self, event); });
}

void SimulatedCamera::announce_items(std::vector<icc::ItemPtr> items) {
    deliver([items](icc::CameraDelegate& d, const icc::DevicePtr& self) { d.did_add_items(self, items); });
}

// Also stores an object of the given size on the card, so the item can be downloaded at once. It
// is not announced until passed to announce_items(). The size must not be negative, as it becomes
// a byte count.
icc::ItemPtr SimulatedCamera::make_file(std::uint32_t handle, const std::string& name, std::int64_t size, bool is_raw,
                                        bool after_catalog, const std::string& uti) {
    auto item = std::make_shared<icc::CameraItem>();
    item->name = name;
    item->ptp_object_handle = handle;
    item->file_size = size;
    item->is_raw = is_raw;
    item->uti = uti;
    item->was_added_after_content_catalog_completed = after_catalog;
    item->exif_creation_date = 1786962030.0;  // 2026-08-17
    item->device = shared_from_this();
    add_object(handle, Object{name, 0x3801, Bytes(static_cast<std::size_t>(size), 0x5A), std::nullopt});
    return item;
}

void SimulatedCamera::complete_catalog() {
    deliver([](icc::CameraDelegate& d, const icc::DevicePtr& self) {
        d.did_become_ready_with_complete_content_catalog(self);
    });
}

void SimulatedCamera::change_capability() {
    deliver([](icc::CameraDelegate& d, const icc::DevicePtr& self) { d.did_change_capability(self); });
}

void SimulatedCamera::notify_removed() {
    deliver([](icc::CameraDelegate& d, const icc::DevicePtr& self) { d.did_remove_device(self); });
}

// The delegate gets the same callback as for a requested close, but close_requests() does not
// rise.
void SimulatedCamera::close_from_camera() {
    deliver([](icc::CameraDelegate& d, const icc::DevicePtr& self) { d.did_close_session(self, std::nullopt); });
}

void SimulatedCamera::encounter_error(const std::string& description) {
    deliver([description](icc::CameraDelegate& d, const icc::DevicePtr& self) {
        d.did_encounter_error(self, icc::DeviceError{icc::ReturnCode::OTHER, -1, description});
    });
}

void SimulatedCamera::lock_access() {
    deliver([](icc::CameraDelegate& d, const icc::DevicePtr& self) { d.did_enable_access_restriction(self); });
}

void SimulatedCamera::queue_canon_events(Bytes stream) {
    std::lock_guard lock(mutex_);
    canon_events_.push_back(std::move(stream));
}

// The files stay set, so every release captures them all again under new handles. An empty list
// turns capturing off.
void SimulatedCamera::set_capture_on_release(std::uint32_t first_handle, std::vector<Object> files) {
    std::lock_guard lock(mutex_);
    release_handle_ = first_handle;
    release_files_ = std::move(files);
}

void SimulatedCamera::push_sony_capture(Object object) {
    std::lock_guard lock(mutex_);
    sony_buffer_.push_back(std::move(object));
}

std::size_t SimulatedCamera::sony_buffered() const {
    std::lock_guard lock(mutex_);
    return sony_buffer_.size();
}

// Stays in force until clear_failure(), and replaces an earlier fixed failure for the same code.
void SimulatedCamera::fail_operation(std::uint16_t code, std::uint16_t response) {
    std::lock_guard lock(mutex_);
    failing_[code] = PtpAnswer{{}, response, std::nullopt};
}

// The completion receives the error together with a response container whose code is 0, not OK.
void SimulatedCamera::fail_operation_with(std::uint16_t code, icc::DeviceError error) {
    std::lock_guard lock(mutex_);
    failing_[code] = PtpAnswer{{}, 0, std::move(error)};
}

// Lifts both fixed and counted failures; empty answers and holds stay as they are.
void SimulatedCamera::clear_failure(std::uint16_t code) {
    std::lock_guard lock(mutex_);
    failing_.erase(code);
    failing_after_.erase(code);
}

void SimulatedCamera::empty_answers_to(std::uint16_t code) {
    std::lock_guard lock(mutex_);
    empty_answers_.insert(code);
}

void SimulatedCamera::fail_operation_after(std::uint16_t code, int answers, std::uint16_t response) {
    std::lock_guard lock(mutex_);
    failing_after_[code] = {answers, response};
}

void SimulatedCamera::hold_answers_to(std::uint16_t code) {
    std::lock_guard lock(mutex_);
    held_codes_.insert(code);
}

// Posts the held completions in the order they were requested and ends all holds, so later answers
// go out directly.
void SimulatedCamera::release_held() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
        held_codes_.clear();
    }
    for (auto& reply : held) thread_->post(std::move(reply));
}

// Affects PTP commands only; opens, closes and downloads still work.
void SimulatedCamera::refuse_requests(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

// Read when a download is requested, so one already queued keeps its outcome. An empty value
// restores success.
void SimulatedCamera::fail_downloads(std::optional<icc::DeviceError> error) {
    std::lock_guard lock(mutex_);
    download_error_ = std::move(error);
}

void SimulatedCamera::hold_downloads() {
    std::lock_guard lock(mutex_);
    hold_downloads_ = true;
}

void SimulatedCamera::set_property(std::uint16_t code, Bytes descriptor) {
    std::lock_guard lock(mutex_);
    properties_[code] = std::move(descriptor);
}

std::vector<PtpCall> SimulatedCamera::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Works on the copy from calls(), which does the locking; taking the mutex here too would lock it
// twice.
std::vector<std::uint16_t> SimulatedCamera::codes() const {
    std::vector<std::uint16_t> out;
    for (const auto& call : calls()) out.push_back(call.code);
    return out;
}

int SimulatedCamera::open_requests() const {
    std::lock_guard lock(mutex_);
    return open_requests_;
}

int SimulatedCamera::close_requests() const {
    std::lock_guard lock(mutex_);
    return close_requests_;
}

std::vector<icc::DownloadOptions> SimulatedCamera::download_requests() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

// ---- SimulatedBrowser -------------------------------------------------------------------------

SimulatedBrowser::SimulatedBrowser(std::shared_ptr<DeviceThread> thread) : thread_(std::move(thread)) {}

// start(), attach() and detach() copy the delegate when they are called, so it must be set first
// to hear of their devices.
void SimulatedBrowser::set_delegate(std::weak_ptr<icc::BrowserDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Only recorded for mask(); it does not filter which devices are announced.
void SimulatedBrowser::set_browsed_device_type_mask(unsigned mask) {
    std::lock_guard lock(mutex_);
    mask_ = mask;
}

// Announces every device present at the time of the call, then the end of enumeration, which also
// comes when there are none.
void SimulatedBrowser::start() {
    std::vector<icc::DevicePtr> present;
    std::weak_ptr<icc::BrowserDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        browsing_ = true;
        present = devices_;
        delegate = delegate_;
    }
    thread_->post([present, delegate] {
        const auto target = delegate.lock();
        if (!target) return;
        // The flag says whether more devices follow: three devices give true, true, false.
        for (std::size_t i = 0; i < present.size(); ++i) target->did_add_device(present[i], i + 1 < present.size());
        target->did_enumerate_local_devices();
    });
}

// Silences later attaches; announcements already queued still arrive.
void SimulatedBrowser::stop() {
    std::lock_guard lock(mutex_);
    browsing_ = false;
}

std::size_t SimulatedBrowser::device_count() const {
    std::lock_guard lock(mutex_);
    return devices_.size();
}

void SimulatedBrowser::attach(icc::DevicePtr device) {
    std::weak_ptr<icc::BrowserDelegate> delegate;
    bool browsing = false;
    {
        std::lock_guard lock(mutex_);
        devices_.push_back(device);
        delegate = delegate_;
        browsing = browsing_;
    }
    // A device attached while not browsing is kept and announced by the next start().
    if (!browsing) return;
    thread_->post([device, delegate] {
        if (const auto target = delegate.lock()) target->did_add_device(device, false);
    });
}

// Unlike attach(), this notifies the delegate even when browsing is off.
void SimulatedBrowser::detach(const icc::DevicePtr& device) {
    std::weak_ptr<icc::BrowserDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        std::erase(devices_, device);
        delegate = delegate_;
    }
    // The framework tells both the browser's and the device's delegate.
    thread_->post([device, delegate] {
        if (const auto target = delegate.lock()) target->did_remove_device(device, false);
    });
    // Queued after the browser's callback, so with a shared DeviceThread the browser's delegate
    // hears first. Devices of other types get the browser's callback only.
    if (auto camera = std::dynamic_pointer_cast<SimulatedCamera>(device)) camera->notify_removed();
}

unsigned SimulatedBrowser::mask() const {
    std::lock_guard lock(mutex_);
    return mask_;
}

bool SimulatedBrowser::browsing() const {
    std::lock_guard lock(mutex_);
    return browsing_;
}

}  // namespace framory::tether::test
