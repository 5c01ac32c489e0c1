// A stand-in for the gphoto2 helper and the elevation tool that starts it, for the legacy
// controller's tests. Started as "<this> -A <interpreter> <script>", it speaks the helper's
// JSON-lines protocol over standard input and output:
//   SCAN        -> a line that is not JSON, a result of an unknown kind, then "scan_complete" with
//                  two cameras, written in two pieces
//   CONNECT     -> "connected" with the port, then one capture result per line of
//                  FAKE_GPHOTO_CAPTURES (alternately "capture_complete" and "event_captured")
//   DISCONNECT  -> "disconnected" without a message
//   EXIT        -> ends with code 0
// FAKE_GPHOTO_CRASH_ON names a command on which it aborts instead; FAKE_GPHOTO_EXIT_AFTER one
// after whose answer it ends with code 0. When FAKE_GPHOTO_SAY names a file, its bytes are
// written verbatim before the scan result (hostile or odd output). When FAKE_GPHOTO_RECORD names
// a file, it writes there its arguments and what it found of the password prompt.
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void say(const Json& line) { std::cout << line.dump() << "\n" << std::flush; }

std::string mode_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "missing";
    std::ostringstream out;
    out << std::oct << (info.st_mode & 07777);
    return out.str();
}

void record(int argc, char** argv) {
    const std::string path = env("FAKE_GPHOTO_RECORD");
    if (path.empty()) return;
    Json out = Json::object();
    out["args"] = std::vector<std::string>(argv + 1, argv + argc);
    const std::string askpass = env("SUDO_ASKPASS");
    out["askpass"] = askpass;
    out["askpass_mode"] = mode_of(askpass);
    out["askpass_dir_mode"] = mode_of(askpass.substr(0, askpass.find_last_of('/')));
    std::ifstream script(askpass);
    std::ostringstream text;
    text << script.rdbuf();
    out["askpass_text"] = text.str();
    std::ofstream(path) << out.dump() << "\n";
}

std::vector<std::string> capture_paths() {
    std::vector<std::string> out;
    std::istringstream lines(env("FAKE_GPHOTO_CAPTURES"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    record(argc, argv);
    const std::string crash_on = env("FAKE_GPHOTO_CRASH_ON");
    const std::string exit_after = env("FAKE_GPHOTO_EXIT_AFTER");
    for (std::string text; std::getline(std::cin, text);) {
        const Json command = Json::parse(text, nullptr, false);
        if (!command.is_object() || !command.contains("command")) continue;
        const std::string name = command["command"].get<std::string>();
        if (name == crash_on) std::abort();
        if (name == "SCAN") {
            if (const std::string say = env("FAKE_GPHOTO_SAY"); !say.empty()) {
                std::ifstream file(say, std::ios::binary);
                std::cout << file.rdbuf() << std::flush;
            }
            std::cout << "this is not json\n";
            say({{"status", "progress"}, {"percent", 50}});
            const std::string result =
                Json{{"status", "scan_complete"},
                     {"cameras", Json::array({{{"model", "Canon EOS 5D Mark IV"}, {"port", "usb:001,004"}},
                                              {{"model", "Nikon D850"}, {"port", "usb:001,005"}}})}}
                    .dump();
            const std::size_t half = result.size() / 2;
            std::cout << result.substr(0, half) << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            std::cout << result.substr(half) << "\n" << std::flush;
        } else if (name == "CONNECT") {
            say({{"status", "connected"}, {"port", command["payload"]["port"]}});
            bool complete = true;
            for (const std::string& path : capture_paths()) {
                say({{"status", complete ? "capture_complete" : "event_captured"}, {"filepath", path}});
                complete = !complete;
            }
        } else if (name == "DISCONNECT") {
            say({{"status", "disconnected"}});
        } else if (name == "EXIT") {
            return 0;
        }
        if (name == exit_after) return 0;
    }
    return 0;
}
