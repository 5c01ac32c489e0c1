/*
 * Runs a camera backend for a limited time inside a Qt event loop, hands its events to a
 * DiagnosticSession and turns the result into a report and an exit code. Control passes from
 * tether_main through doctor_main, which check the arguments, to run_doctor. That one makes the
 * application object, the backend and the session in this order, connects them by a sink and lets
 * observe() start, tick and stop the backend. The recorded traffic and the summary are read only
 * after that stop.
 */
#include "tether/doctor/doctor.h"

#include "core/pymath.h"
#include "tether/backends/fake.h"
#include "tether/backends/windows_wpd.h"
#include "tether/backends/windows_wpd_transport.h"
#include "tether/core/diagnostics.h"
#include "tether/core/settings.h"

#if defined(__APPLE__)
#include "tether/backends/icc_macos.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <ostream>

namespace framory::tether {

namespace {

constexpr int TICK_INTERVAL_MS = 50;
constexpr std::string_view DOCTOR_PROGRAM = "tether doctor";
constexpr std::string_view DOCTOR_DESCRIPTION =
    "Inspect camera discovery and connection, then export a sanitized report.";

constexpr std::string_view DOCTOR_USAGE =
    "usage: tether doctor [-h] [--fake] [--seconds SECONDS] [--export EXPORT]\n"
    "                     [--include-raw-protocol]\n";
constexpr std::string_view DOCTOR_OPTIONS_HELP =
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --fake                run against the simulated camera\n"
    "  --seconds SECONDS     seconds to observe cameras and connection events (default: 10)\n"
    "  --export EXPORT       report ZIP path (default: tether-doctor-YYYYMMDD-HHMMSS.zip)\n"
    "  --include-raw-protocol\n"
    "                        include vendor protocol payloads for replay/debugging (advanced, opt-in)\n";

constexpr std::string_view TETHER_USAGE = "usage: tether [-h] {doctor} ...\n";
constexpr std::string_view TETHER_HELP =
    "\nCamera tethering tools.\n\n"
    "positional arguments:\n"
    "  {doctor}\n"
    "    doctor    Inspect camera discovery and connection, then export a sanitized report.\n\n"
    "options:\n"
    "  -h, --help  show this help message and exit\n";

// Returns the exit code itself, so a caller can report the problem and leave in one statement.
// Usage comes first, then a line such as "tether: error: ...".
int usage_error(std::ostream& err, std::string_view usage, std::string_view program, const std::string& message) {
    err << usage << program << ": error: " << message << "\n";
    return 2;
}

// A number as Python's float() reads it, limited to what a timer can wait for.
std::optional<double> parse_seconds(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    // The timer takes milliseconds as an int, at most 2147483647, so 2147483 seconds pass and
    // 2147484 are refused. Negative values within the same limit pass too, and observe() treats
    // them like zero.
    if (std::abs(value) * 1000.0 > static_cast<double>(std::numeric_limits<int>::max())) return std::nullopt;
    return value;
}

// The Qt application the platform backends need for their event loop; made only when none
// exists, with the program's name as its only argument.
std::unique_ptr<QCoreApplication> ensure_application() {
    if (QCoreApplication::instance() != nullptr) return nullptr;
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // and outlive this call.
    static int argc = 1;
    static char name[] = "tether";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Watches the backend for the given seconds: ticks it every 50 ms when it wants that, and
// stops it at the end. A failure of the backend is rethrown after it was stopped.
void observe(TetherBackend& backend, double seconds) {
    std::exception_ptr failure;
    QEventLoop loop;
    QTimer tick_timer;
    tick_timer.setInterval(TICK_INTERVAL_MS);
    QObject::connect(&tick_timer, &QTimer::timeout, &loop, [&] {
        // Exceptions must not travel through Qt's event loop, so the failure is kept here, the
        // loop is ended and observe() rethrows it later.
        try {
            backend.tick();
        } catch (...) {
            failure = std::current_exception();
            tick_timer.stop();
            loop.quit();
        }
    });
    try {
        backend.start();
        if (backend.has_tick()) {
            tick_timer.start();
            // The first tick is made at once instead of after the first 50 ms, and it happens even
            // when the observing time is zero.
            backend.tick();
        }
        if (seconds <= 0) {
            // With no time to wait, the events already pending are handled once and the backend is
            // stopped right after.
            QCoreApplication::processEvents();
        } else {
            // For example, 2.5 seconds become 2500 ms. With the loop as context object, the shot
            // is dropped if the loop is destroyed first.
            QTimer::singleShot(static_cast<int>(round_half_even_int(seconds * 1000.0)), Qt::PreciseTimer, &loop,
                               &QEventLoop::quit);
            // A quit() made before exec() has no effect, so a failure already recorded by the
            // timer's handler, should events be processed during the calls above, has to be tested
            // here.
            if (!failure) loop.exec();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Stopped before the backend, so that no tick reaches it if events are processed while it
    // shuts down.
    tick_timer.stop();
    try {
        backend.stop();
    } catch (...) {
        // stop() is tried even when start() threw. Its own failure counts only if nothing failed
        // earlier, which keeps the first cause for the caller.
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

DiagnosticsBackend platform_diagnostics_backend(const SettingsStore& store) {
#if defined(_WIN32)
    return wpd_diagnostics_backend(store, std::make_shared<SubprocessWPDTransport>());
#elif defined(__APPLE__)
    DiagnosticsBackend made;
    // The callable holds its own copy of the store handle, so the backend does not depend on the
    // caller's reference staying valid and still sees later changes to the settings.
    made.backend = std::make_unique<ICCBackend>([store] { return store.get(); }, icc::image_capture_core_platform(),
                                                /*verbose=*/true);
    made.report_name = "icc_macos";
    return made;
#else
    (void)store;
    throw BackendError(std::string(DIAGNOSTICS_UNSUPPORTED_MESSAGE));
#endif
}

DiagnosticsBackend wpd_diagnostics_backend(const SettingsStore& store, std::shared_ptr<WPDTransport> transport) {
    // The backend and the `recording` callable share this recorder, so the entries can still be
    // read after the backend has stopped or been destroyed.
    auto recorder = std::make_shared<RecordingWPDTransport>(std::move(transport));
    DiagnosticsBackend made;
    made.backend = std::make_unique<WindowsWPDBackend>([store] { return store.get(); }, recorder);
    made.report_name = "windows_wpd";
    made.recording = [recorder] { return recorder->entries(); };
    return made;
}

DiagnosticsBackend make_diagnostics_backend(const SettingsStore& store, bool simulated,
                                            const DiagnosticsBackendFactory& platform) {
    if (simulated) {
        DiagnosticsBackend made;
        made.backend = std::make_unique<FakeBackend>(store, std::nullopt, /*captures_per_tick=*/0);
        made.report_name = "fake";
        return made;
    }
    // An empty factory must be tested first, because calling an empty std::function throws.
    return platform ? platform(store) : platform_diagnostics_backend(store);
}

std::string default_report_file_name() {
    return "tether-doctor-" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString() +
           ".zip";
}

int run_doctor(const DoctorOptions& options, std::ostream& out, std::ostream& err,
               const DiagnosticsBackendFactory& platform) {
    // Declared first so that it is destroyed last, after the backend and the session. It is null
    // when an application already exists, which then stays with its owner.
    const std::unique_ptr<QCoreApplication> application = ensure_application();

    // Declared before `made`, so the backend is destroyed first: its sink refers to this variable.
    std::unique_ptr<DiagnosticSession> session;
    DiagnosticsBackend made;
    try {
        Settings settings = load();
        // Overrides the user's choice for this run, so that connecting can be observed as well as
        // discovery. Only this copy changes; the settings file is not written.
        settings.auto_connect = true;
        const SettingsStore store(std::move(settings));
        made = make_diagnostics_backend(store, options.fake, platform);
        // A factory can return without a backend; this turns that case into the same message and
        // exit code as a thrown error.
        if (!made.backend) throw BackendError("No camera backend was made.");
        session = std::make_unique<DiagnosticSession>(made.report_name);
        made.backend->set_sink([&session](const Event& event) { session->observe(event); });
        observe(*made.backend, options.seconds);
        // The sink is taken away here and in the handler below, so that events sent during the
        // backend's destruction do not reach the session.
        made.backend->set_sink({});
    } catch (const std::exception& error) {
        if (made.backend) made.backend->set_sink({});
        err << "tether doctor could not start: " << error.what() << "\n";
        return 2;
    }

    std::filesystem::path written;
    try {
        // Read after observe() has stopped the backend, so traffic recorded during the shutdown is
        // part of the report.
        const std::vector<nlohmann::ordered_json> extra =
            made.recording ? made.recording() : std::vector<nlohmann::ordered_json>{};
        written = session->export_report(options.export_path.value_or(default_report_file_name()), extra,
                                         options.include_raw_protocol);
    } catch (const std::exception& error) {
        err << "tether doctor could not write the report: " << error.what() << "\n";
        return 2;
    }

    // The summary must contain "checks" and "cameras", since looking up a missing key in a const
    // JSON object is not allowed.
    const nlohmann::ordered_json summary = session->summary();
    std::size_t failures = 0;
    for (const auto& check : summary["checks"]) {
        if (check["status"] == to_text(CheckStatus::FAIL)) ++failures;
    }
    out << "Report: " << std::filesystem::absolute(written).string() << "\n"
        << fmt::format("Cameras: {}; checks: {}; failures: {}", summary["cameras"].size(), summary["checks"].size(),
                       failures)
        << "\n";
    out.flush();
    // The report is written either way. With six checks of which two failed, the line above ends
    // in "failures: 2" and the exit code is 1.
    return failures > 0 ? 1 : 0;
}

int doctor_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DiagnosticsBackendFactory& platform) {
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption fake(QStringLiteral("fake"), {});
    const QCommandLineOption seconds(QStringLiteral("seconds"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption export_path(QStringLiteral("export"), {}, QStringLiteral("EXPORT"));
    const QCommandLineOption raw(QStringLiteral("include-raw-protocol"), {});
    parser.addOptions({help, fake, seconds, export_path, raw});

    // The parser takes the first entry for the program name and skips it; without this entry it
    // would swallow the first real argument.
    QStringList arguments{QString::fromUtf8(DOCTOR_PROGRAM.data(), static_cast<qsizetype>(DOCTOR_PROGRAM.size()))};
    for (const std::string& arg : args) arguments << QString::fromStdString(arg);
    // parse() only reports errors, whereas process() would print and end the program itself,
    // bypassing `out`, `err` and the return value.
    if (!parser.parse(arguments)) {
        return usage_error(err, DOCTOR_USAGE, DOCTOR_PROGRAM, parser.errorText().toStdString());
    }
    // Help wins over stray arguments and a bad --seconds value, which are checked later, but not
    // over an unknown option, which already failed above.
    if (parser.isSet(help)) {
        out << DOCTOR_USAGE << "\n" << DOCTOR_DESCRIPTION << "\n\n" << DOCTOR_OPTIONS_HELP;
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usage_error(err, DOCTOR_USAGE, DOCTOR_PROGRAM,
                           "unrecognized arguments: " + parser.positionalArguments().join(' ').toStdString());
    }

    DoctorOptions options;
    options.fake = parser.isSet(fake);
    options.include_raw_protocol = parser.isSet(raw);
    if (parser.isSet(seconds)) {
        // When the option is repeated the last value counts: "--seconds 5 --seconds 8" observes
        // for 8 seconds.
        const std::optional<double> value = parse_seconds(parser.value(seconds));
        if (!value) {
            return usage_error(err, DOCTOR_USAGE, DOCTOR_PROGRAM,
                               "argument --seconds: invalid value: '" + parser.value(seconds).toStdString() + "'");
        }
        options.seconds = *value;
    }
    if (parser.isSet(export_path)) options.export_path = parser.value(export_path).toStdString();
    return run_doctor(options, out, err, platform);
}

int tether_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const DiagnosticsBackendFactory& platform) {
    // Only the first argument is looked at, so "doctor -h" goes on to doctor_main and gets the
    // help of that command.
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        out << TETHER_USAGE << TETHER_HELP;
        return 0;
    }
    if (args.empty()) return usage_error(err, TETHER_USAGE, "tether", "the following arguments are required: command");
    if (args[0] != "doctor") {
        return usage_error(err, TETHER_USAGE, "tether",
                           "argument command: invalid choice: '" + args[0] + "' (choose from 'doctor')");
    }
    // The command word is dropped. "doctor" alone passes an empty list, which runs with the
    // defaults of DoctorOptions.
    return doctor_main(std::vector<std::string>(args.begin() + 1, args.end()), out, err, platform);
}

}  // namespace framory::tether
