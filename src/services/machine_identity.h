// Who is asking, as the analytics events and the update request name it: an anonymous machine
// id and the operating system with its processor architecture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace framory {

// A stable per-machine id that reveals nothing of the machine: a SHA-256 digest of the
// system's own machine id, laid out as a UUID (8-4-4-4-12 lower-case hex digits). No value
// when the system offers no machine id.
std::optional<std::string> anonymous_machine_id();

// "darwin" on macOS, "win32" on Windows, the kernel's own name elsewhere ("linux").
std::string platform_identifier();
// The processor architecture as the operating system names it, in lower case ("x86_64",
// "arm64", "aarch64", "amd64").
std::string machine_architecture();
// platform_identifier() + "_" + machine_architecture(): "darwin_arm64", "win32_amd64".
std::string platform_detail();

// The key of a release's download address for a platform: "mac_silicon" on macOS with arm64 or
// aarch64, "mac_intel" on macOS otherwise, "windows" on Windows, none elsewhere.
std::optional<std::string> download_platform_key(std::string_view platform, std::string_view architecture);

}  // namespace framory
