// The macOS backend over the simulated ImageCaptureCore: callbacks arrive on the simulated
// devices' thread and are run by the backend on this (main) thread; the test moves the clock.
#pragma once

#include "tether/backends/icc_macos.h"
#include "tether/capture_files.h"
#include "tether/core/policy.h"
#include "tether/event_text.h"
#include "tether/icc_simulation.h"

#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace framory::tether::test {

using framory::test::describe;
using framory::test::EventLog;
using framory::test::files_under;
using framory::test::today_text;
using framory::test::TempDir;

// What the backend's browser factory hands out: a handle on the test's one browser.
class BrowserHandle : public icc::DeviceBrowser {
public:
    // The backend owns the handle and may drop it at will, while the shared browser lives on with
    // the test.
    explicit BrowserHandle(std::shared_ptr<SimulatedBrowser> browser) : browser_(std::move(browser)) {}
    void set_delegate(std::weak_ptr<icc::BrowserDelegate> d) override { browser_->set_delegate(std::move(d)); }
    void set_browsed_device_type_mask(unsigned mask) override { browser_->set_browsed_device_type_mask(mask); }
    void start() override { browser_->start(); }
    void stop() override { browser_->stop(); }
    std::size_t device_count() const override { return browser_->device_count(); }

private:
    std::shared_ptr<SimulatedBrowser> browser_;
};

// Work waits in two places: jobs of the simulated devices on thread_, and jobs for the main thread
// on queue_, which run when the test pumps them. A test usually opens a session with connected(),
// drives it with settle() and advance(), then checks log_ and files().
class IccBackendTest : public ::testing::Test {
protected:
    using Identity = SimulatedCamera::Identity;
    using Object = SimulatedCamera::Object;

    ~IccBackendTest() override {
        // The order matters. The backend goes first, then the device thread finishes what it was
        // doing, which may still post jobs, and the queue is emptied last. Clearing it before the
        // wait could leave a late job behind.
        backend_.reset();
        thread_->wait_idle();
        queue_->clear();
    }

    // Calling it again replaces the backend and ends the reference returned before.
    ICCBackend& make(bool verbose = false, bool with_resolver = true) {
        icc::Platform platform;
        platform.make_browser = [browser = browser_] { return std::make_unique<BrowserHandle>(browser); };
        platform.main_queue = queue_;
        backend_ = std::make_unique<ICCBackend>(store_, std::move(platform), verbose);
        backend_->set_sink([this](const Event& event) {
            // A wrong thread is just noted here; the test has to check off_main_thread_ itself.
            if (std::this_thread::get_id() != main_thread_) off_main_thread_ = true;
            log_.events.push_back(event);
        });
        if (with_resolver) backend_->set_resolver(build_resolver(store_));
        return *backend_;
    }

    std::shared_ptr<SimulatedCamera> camera(Identity identity = {}) {
        return std::make_shared<SimulatedCamera>(thread_, queue_, std::move(identity));
    }
    static Identity nikon() {
        Identity id;
        id.uuid = "NIKON-1";
        id.name = "Nikon Z6";
        id.product_kind = "Nikon Z 6";
        id.vendor_id = 0x04B0;
        id.product_id = 0x0442;
        return id;
    }
    static Identity sony() {
        Identity id;
        id.uuid = "SONY-1";
        id.name = "ILCE-7M3";
        id.product_kind = "ILCE-7M3";
        id.vendor_id = 0x054C;
        id.product_id = 0x0C34;
        return id;
    }

    // Attaches the camera, starts the backend (made with a resolver unless made already) and opens
    // the session.
    std::shared_ptr<SimulatedCamera> connected(Identity identity = nikon()) { return connected(camera(std::move(identity))); }
    std::shared_ptr<SimulatedCamera> connected(std::shared_ptr<SimulatedCamera> cam) {
        // The camera is attached before the start, and the first settle() lets the backend
        // discover it before connect() asks for it by its id. The second one carries the opening
        // of the session through. A backend made earlier is kept with the options it was given.
        browser_->attach(cam);
        if (!backend_) make();
        backend_->start();
        settle();
        backend_->connect(*cam->uuid_string());
        settle();
        return cam;
    }

    // Runs everything the devices and the main queue have to do, until both are idle.
    void settle() {
        // Each side can give the other new work, so the two are drained in turn. An empty queue
        // counts as the end when it is still empty after one more wait for the devices. The limit
        // turns an endless exchange into a test failure instead of a hang.
        for (int round = 0; round < 10000; ++round) {
            thread_->wait_idle();
            if (queue_->run_posted() == 0) {
                thread_->wait_idle();
                if (queue_->run_posted() == 0) return;
            }
        }
        FAIL() << "the simulation did not settle";
    }

    // Moves the clock on, firing every timer due on the way.
    void advance(double seconds) {
        const double target = queue_->now() + seconds;
        // Pending work may set timers, so it is run before the first look at what is due.
        settle();
        // The next timer is looked up again after each firing, so one set by an earlier timer
        // inside the span fires too. The small tolerance covers rounding: a timer at 0.1 + 0.2
        // lies slightly above 0.3 but is still due at 0.3.
        for (auto due = queue_->next_due(); due && *due <= target + 1e-9; due = queue_->next_due()) {
            queue_->fire_next();
            settle();
        }
        // Puts the clock on the target even when the last timer was earlier or there was none.
        queue_->set_now(target);
    }

    void set(const std::function<void(Settings&)>& change) { store_.set(store_.get().evolve(change)); }

    template <typename T>
    std::vector<std::string> texts_of() const {
        std::vector<std::string> out;
        for (const auto& e : log_.events) {
            if (std::holds_alternative<T>(e)) out.push_back(describe(e));
        }
        return out;
    }
    // An empty level takes the messages of every level.
    std::vector<std::string> messages(const std::string& level = {}) const {
        std::vector<std::string> out;
        for (const auto& m : log_.of<BackendMessage>()) {
            if (level.empty() || m.level == level) out.push_back(m.text);
        }
        return out;
    }
    // Every file under the capture root, relative to it.
    std::vector<std::string> files() const { return files_under(root_.path()); }
    static std::string today() { return today_text(); }

    std::thread::id main_thread_ = std::this_thread::get_id();
    bool off_main_thread_ = false;
    // Members are built in this order and destroyed in reverse: the browser needs thread_, and
    // store_ reads the path of root_, so both must stay above their users.
    std::shared_ptr<DeviceThread> thread_ = std::make_shared<DeviceThread>();
    std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
    std::shared_ptr<SimulatedBrowser> browser_ = std::make_shared<SimulatedBrowser>(thread_);
    TempDir root_;
    SettingsStore store_{Settings().evolve([this](Settings& s) {
        s.destination = root_.path();
        // Turned off so that a session opens when the test calls connect().
        s.auto_connect = false;
    })};
    EventLog log_;
    std::unique_ptr<ICCBackend> backend_;
};

inline Bytes bytes_of_size(std::size_t size, std::uint8_t fill = 0x42) { return Bytes(size, fill); }

}  // namespace framory::tether::test
