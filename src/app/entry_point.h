// The program's start in its fixed order, and its end.
//
//   main()  ->  setup_logging()  ->  run_application(argc, argv)
//
// run_application: crash log, start line, application object, termination requests, then
// start_main_window, the event loop, and an end that never runs static destructors under a
// worker thread still running.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

class QLockFile;

namespace framory {

class FramoryApplication;
class MainWindow;

// The primary accent colour of the program's dark theme.
inline constexpr const char* THEME_ACCENT = "#c98200";
// After the window is shown: focus to the image view; then the release highlights.
inline constexpr int FOCUS_DELAY_MS = 100;
inline constexpr int WHATS_NEW_DELAY_MS = 250;

struct StartupOutcome {
    // The shown window; null when the program is to end at once with exit_code (Quit in the
    // processing-change notice, the agreement declined).
    std::unique_ptr<MainWindow> window;
    int exit_code = 0;
    // Held while the window lives: one program at a time works on the settings folder (its
    // session and settings). Empty when the folder cannot take a lock file.
    std::shared_ptr<QLockFile> instance_lock;
};

// The lock file in the settings folder that the running program holds.
inline constexpr const char* INSTANCE_LOCK_FILE_NAME = "framory_studio.lock";

// The start-up on an existing application object, in order: dark theme, the settings folder's
// lock (another program holding it: a warning, no window, exit code 1), processing-change
// notice, splash, window, agreement, hand-over of queued files, show, deferred initialisation,
// the focus timer, the files named in arguments (arguments[0] is the program), the release
// highlights timer. The event loop is not run. raw_arguments, when given, are the same
// arguments as bytes: a file whose name does not survive decoding is then refused by name.
StartupOutcome start_main_window(FramoryApplication& app, const QStringList& arguments,
                                 const QList<QByteArray>& raw_arguments = {});

// The whole program; returns (or ends the process with) the exit code.
int run_application(int argc, char** argv);

}  // namespace framory
