// A stand-in for the Windows WPD bridge, built with the tests: it speaks the bridge's JSON-lines
// protocol from a script, so the subprocess transport and the Windows backend run against a real
// child process.
//
// The script is a JSON-lines file named by FRAMORY_FAKE_BRIDGE_SCRIPT; each line is one step:
//   {"send": {...}}             write the event as one line ("${key}" in a text value stands for
//                               that key of the last command read)
//   {"send_raw": "text"}        write the text as it is (no line end added)
//   {"send_hex": "ff 0a"}       write these bytes
//   {"expect": {...}}           read the next command; it must hold these keys with these values
//   {"write_file": {"size": n}} write n bytes to the "path" of the last command read
//   {"stderr_bytes": n}         write n bytes to standard error
//   {"sleep_ms": n}
//   {"exit": code}              end at once with that code
//   {"ignore_shutdown": true}   from now on ignore the shutdown command
//   {"ignore_term": true}       from now on ignore SIGTERM
// After the last step it reads commands until "shutdown" or the end of its input, then exits 0.
// A command other than the one expected is reported as a "message" event with level "error",
// and the bridge exits with code 3. Its process id ("pid N"), every argument ("arg X") and every
// command line read are appended to the file named by FRAMORY_FAKE_BRIDGE_LOG, when set.
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

std::ofstream command_log;
Json last_command = Json::object();
bool ignore_shutdown = false;

void note(const std::string& line) {
    if (command_log.is_open()) command_log << line << '\n' << std::flush;
}

void write_out(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

Json substitute(const Json& value) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (const auto& [key, field] : last_command.items()) {
            const std::string marker = "${" + key + "}";
            const std::string replacement = field.is_string() ? field.get<std::string>() : field.dump();
            for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + replacement.size())) {
                text.replace(at, marker.size(), replacement);
            }
        }
        return text;
    }
    if (value.is_object() || value.is_array()) {
        Json out = value;
        for (auto& item : out) item = substitute(item);
        return out;
    }
    return value;
}

// The next command line, without its line end; none at the end of the input.
bool read_command(Json& command) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        note(line);
        command = Json::parse(line, nullptr, false);
        if (command.is_object()) return true;
    }
    return false;
}

[[noreturn]] void fail(const std::string& text) {
    write_out(Json{{"event", "message"}, {"level", "error"}, {"text", "fake bridge: " + text}}.dump() + "\n");
    std::exit(3);
}

std::string bytes_of_hex(const std::string& hex) {
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            out += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* log_path = std::getenv("FRAMORY_FAKE_BRIDGE_LOG")) command_log.open(log_path, std::ios::app);
    note("pid " + std::to_string(::getpid()));
    for (int i = 1; i < argc; ++i) note(std::string("arg ") + argv[i]);

    const char* script_path = std::getenv("FRAMORY_FAKE_BRIDGE_SCRIPT");
    std::ifstream script(script_path ? script_path : "");
    std::string step_text;
    while (script && std::getline(script, step_text)) {
        if (step_text.empty()) continue;
        const Json step = Json::parse(step_text);
        if (step.contains("send")) {
            write_out(substitute(step["send"]).dump() + "\n");
        } else if (step.contains("send_raw")) {
            write_out(step["send_raw"].get<std::string>());
        } else if (step.contains("send_hex")) {
            write_out(bytes_of_hex(step["send_hex"].get<std::string>()));
        } else if (step.contains("expect")) {
            Json command;
            if (!read_command(command)) fail("input ended while waiting for " + step["expect"].dump());
            for (const auto& [key, value] : step["expect"].items()) {
                if (!command.contains(key) || command[key] != value) {
                    fail("expected " + step["expect"].dump() + ", got " + command.dump());
                }
            }
            last_command = command;
        } else if (step.contains("write_file")) {
            std::ofstream file(last_command.value("path", std::string()), std::ios::binary);
            const auto size = step["write_file"].value("size", 0);
            file << std::string(static_cast<std::size_t>(size), 'x');
        } else if (step.contains("stderr_bytes")) {
            const std::string noise(step["stderr_bytes"].get<std::size_t>(), 'e');
            std::fwrite(noise.data(), 1, noise.size(), stderr);
            std::fflush(stderr);
        } else if (step.contains("sleep_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
        } else if (step.contains("exit")) {
            std::fflush(stdout);
            std::_Exit(step["exit"].get<int>());
        } else if (step.contains("ignore_shutdown")) {
            ignore_shutdown = true;
        } else if (step.contains("ignore_term")) {
            std::signal(SIGTERM, SIG_IGN);
        }
    }

    Json command;
    while (read_command(command)) {
        if (command.value("command", std::string()) == "shutdown" && !ignore_shutdown) return 0;
    }
    if (ignore_shutdown) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 0;
}
