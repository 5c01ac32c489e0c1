// Camera diagnostics without the desktop window: `tether doctor` starts a camera backend (the
// platform's, or the simulated camera), watches discovery and session events for some seconds,
// stops it and writes the sanitized report ZIP of a DiagnosticSession. It downloads nothing: the
// backend gets a sink and no resolver.
//
// The choice of the backend is shared with the desktop's diagnostics dialog
// (make_diagnostics_backend). The platform's backend comes from a DiagnosticsBackendFactory; the
// built-in one (platform_diagnostics_backend) makes the Windows bridge backend with its traffic
// recorded, or the macOS backend in its verbose mode, and none on other platforms.
#pragma once

#include "tether/core/backend.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framory::tether {

class SettingsStore;
class WPDTransport;

inline constexpr std::string_view DIAGNOSTICS_UNSUPPORTED_MESSAGE =
    "Camera diagnostics are available on macOS and Windows only";

// A backend made for diagnostics.
struct DiagnosticsBackend {
    std::unique_ptr<TetherBackend> backend;
    // Its name in the report: "fake", "windows_wpd" or "icc_macos".
    std::string report_name;
    // The protocol traffic recorded so far, as extra trace entries (the Windows bridge); empty
    // when the backend records nothing.
    std::function<std::vector<nlohmann::ordered_json>()> recording;
};

// Makes the platform's backend over the store; throws (BackendError) where there is none.
using DiagnosticsBackendFactory = std::function<DiagnosticsBackend(const SettingsStore&)>;

// The built-in platform choice: Windows the bridge backend over the bridge program
// (wpd_diagnostics_backend), macOS the ImageCaptureCore backend in its verbose mode
// ("icc_macos"); elsewhere none (BackendError with DIAGNOSTICS_UNSUPPORTED_MESSAGE).
DiagnosticsBackend platform_diagnostics_backend(const SettingsStore& store);

// The Windows bridge backend over the store and transport, named "windows_wpd", with every
// command sent and event received recorded for the report's trace.
DiagnosticsBackend wpd_diagnostics_backend(const SettingsStore& store, std::shared_ptr<WPDTransport> transport);

// The simulated camera, which never shoots by itself, when simulated is set; otherwise the
// platform's backend from `platform` (platform_diagnostics_backend when empty).
DiagnosticsBackend make_diagnostics_backend(const SettingsStore& store, bool simulated,
                                            const DiagnosticsBackendFactory& platform = {});

// "tether-doctor-YYYYMMDD-HHMMSS.zip" for the local time now.
std::string default_report_file_name();

struct DoctorOptions {
    bool fake = false;
    double seconds = 10.0;
    std::optional<std::string> export_path;  // no value: default_report_file_name() here
    bool include_raw_protocol = false;
};

// Runs the diagnostics and writes the report; prints the report's path and the counts on `out`
// and failures on `err`. Returns 2 when the diagnostics cannot start or the report cannot be
// written, 1 when a check failed, else 0. Makes the Qt application object when none exists.
int run_doctor(const DoctorOptions& options, std::ostream& out, std::ostream& err,
               const DiagnosticsBackendFactory& platform = {});

// `tether doctor` given the arguments after "doctor": a malformed command line prints the usage
// and returns 2; -h/--help prints the help and returns 0.
int doctor_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DiagnosticsBackendFactory& platform = {});

// The `tether` program given its arguments (without the program name): "doctor" and its options.
int tether_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DiagnosticsBackendFactory& platform = {});

}  // namespace framory::tether
