// Helpers for the Windows bridge tests: an in-memory transport the test speaks for, and the fake
// bridge program run as a real child process from a script.
#pragma once

#include "tether/backends/windows_wpd_transport.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace framory::tether::test {

using Json = nlohmann::ordered_json;

inline Json json(const char* text) { return Json::parse(text); }

// A transport the test speaks for: events it pushes come out of poll, commands sent are kept.
class ScriptedTransport : public WPDTransport {
public:
    void start() override {
        if (start_error) throw BackendError(*start_error);
        ++starts;
        running = true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    void send(const wpd::Message& command) override {
        if (!running) throw BackendError(std::string(BRIDGE_NOT_RUNNING));
        if (gone_on_send) {
            running = false;
            throw BridgeGone("The WPD bridge stopped unexpectedly (exit code 9).");
        }
        sent.push_back(command);
    }
    std::vector<wpd::Message> poll() override {
        if (gone_on_poll && inbox.empty()) {
            gone_on_poll = false;
            running = false;
            throw BridgeGone("The WPD bridge stopped unexpectedly (it crashed).");
        }
        std::vector<wpd::Message> out(inbox.begin(), inbox.end());
        inbox.clear();
        return out;
    }

    void push(const char* event) { inbox.push_back(json(event)); }
    std::vector<std::string> sent_lines() const {
        std::vector<std::string> out;
        for (const auto& c : sent) out.push_back(c.dump());
        return out;
    }

    std::deque<wpd::Message> inbox;
    std::vector<wpd::Message> sent;
    std::optional<std::string> start_error;
    bool gone_on_send = false;
    bool gone_on_poll = false;
    bool running = false;
    int starts = 0;
    int stops = 0;
};

// The fake bridge program with its script and log in a folder of the test's own.
class FakeBridge {
public:
    FakeBridge()
        : script_env_("FRAMORY_FAKE_BRIDGE_SCRIPT", dir_.file("script.jsonl")),
          log_env_("FRAMORY_FAKE_BRIDGE_LOG", dir_.file("bridge.log")) {
        script({});
    }

    // One step per line (see tests/support/fake_wpd_bridge.cpp).
    void script(const std::vector<Json>& steps) {
        std::ofstream out(dir_.file("script.jsonl"), std::ios::trunc);
        for (const auto& step : steps) out << step.dump() << '\n';
    }

    static SubprocessWPDTransport::Options options() {
        SubprocessWPDTransport::Options o;
        o.windows_only = false;
        o.exit_wait = std::chrono::milliseconds(500);
        return o;
    }
    std::shared_ptr<SubprocessWPDTransport> transport() const {
        return std::make_shared<SubprocessWPDTransport>(std::filesystem::path(FRAMORY_FAKE_WPD_BRIDGE), options());
    }

    // What the bridges started so far wrote into their log.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::ifstream in(dir_.file("bridge.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> log_lines_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : log()) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

    const framory::test::TempDir& dir() const { return dir_; }

private:
    framory::test::TempDir dir_;
    framory::test::ScopedEnv script_env_;
    framory::test::ScopedEnv log_env_;
};

// Polls until `count` messages arrived (or five seconds passed).
inline std::vector<wpd::Message> poll_for(WPDTransport& transport, std::size_t count) {
    std::vector<wpd::Message> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (auto& m : transport.poll()) out.push_back(std::move(m));
        if (out.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
}

}  // namespace framory::tether::test
