#include "app/entry_point.h"

#include "app/crash_log.h"
#include "app/framory_application.h"
#include "app/main_window.h"
#include "app/termination_signals.h"
#include "config.h"
#include "core/constants.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/gui/theme.h"
#include "core/logging_config.h"
#include "dialogs/eula_dialog.h"
#include "dialogs/processing_change_dialog.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/splash_screen.h"
#include "version.h"

#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace framory {
namespace {

Logger& log() {
    static Logger& logger = get_logger("app.main");
    return logger;
}

// Raises and activates the window and gives the keyboard focus to the image view when it is
// shown, else to the window.
void focus_window(MainWindow& window) {
    window.raise();
    window.activateWindow();
    if (window.image_view->isVisible()) {
        window.image_view->setFocus();
    } else {
        window.setFocus();
    }
    window.image_view->setMouseTracking(true);
}

// How long a lock file that names no owner is given to be filled in: a program that has just
// made it writes its text at once.
constexpr int UNNAMED_LOCK_GRACE_MS = 200;

// Whether a lock file that is there stays without a readable owner (empty, cut short or not a
// lock at all: a machine that lost power before its text reached the disk, a hand edit). The
// toolkit treats such a file as held for ever, so no later start would ever get past it.
bool lock_names_no_owner(const QLockFile& lock) {
    qint64 pid = 0;
    QString host, application;
    if (lock.getLockInfo(&pid, &host, &application)) return false;
    QThread::msleep(UNNAMED_LOCK_GRACE_MS);
    return !lock.getLockInfo(&pid, &host, &application);
}

// Takes the settings folder's lock. Null when another program holds it; a lock that cannot be
// made at all (a read-only folder) is logged and the start goes on without one.
std::optional<std::shared_ptr<QLockFile>> lock_settings_folder() {
    const std::string folder = get_app_config_directory();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    auto lock = std::make_shared<QLockFile>(
        QString::fromStdString((std::filesystem::path(folder) / INSTANCE_LOCK_FILE_NAME).string()));
    // Never given up as stale while its owner lives (a lock of a process that is gone is taken over).
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) return lock;
    if (lock->error() == QLockFile::LockFailedError) {
        if (!lock_names_no_owner(*lock)) return std::nullopt;
        // Without a name to check, the lock counts as stale only when no program holds the file
        // itself locked, which the toolkit's removal checks.
        log().warning("The settings folder's lock file names no owner; taking it over");
        if (!lock->removeStaleLockFile() || !lock->tryLock(0)) return std::nullopt;
        return lock;
    }
    log().warning("Cannot lock the settings folder {} (error {}); starting without the lock", folder,
                  static_cast<int>(lock->error()));
    return std::shared_ptr<QLockFile>();
}

}  // namespace

StartupOutcome start_main_window(FramoryApplication& app, const QStringList& arguments,
                                 const QList<QByteArray>& raw_arguments) {
    apply_dark_theme(app, THEME_ACCENT);

    // A second program would write its own workspace and settings over those of the first.
    std::optional<std::shared_ptr<QLockFile>> instance_lock = lock_settings_folder();
    if (!instance_lock) {
        log().warning("Another Framory Studio is running with the same settings folder; not starting");
        show_warning(nullptr, QStringLiteral("Framory Studio"),
                     QStringLiteral("Framory Studio is already running.\n\n"
                                    "Only one Framory Studio window can work on your images at a time. "
                                    "Please use the window that is open, or close it and start again."));
        return {nullptr, 1};
    }

    if (!confirm_processing_change(get_app_config_directory())) return {nullptr, 0};

    SplashScreen splash(QString::fromStdString(get_resource_path("resources/frm-studio-logo.png")));
    splash.show();
    QApplication::processEvents();

    auto window = std::make_unique<MainWindow>();

    if (!window->config->eula_accepted) {
        splash.close();
        EULADialog dialog;
        const bool accepted = prompter().run_dialog(dialog) == QDialog::Accepted && dialog.was_accepted();
        if (!accepted) {
            log().info("EULA declined by user, exiting application");
            return {nullptr, 0};
        }
        window->config->eula_accepted = true;
        window->config->save_to_file(window->config_file_path);
        log().info("EULA accepted by user");
    }

    app.set_main_window(window.get());

    window->show();
    QApplication::processEvents();
    splash.close();
    // A quit that came in meanwhile has closed the window already: nothing more starts.
    if (window->is_closed()) return {std::move(window), 0, std::move(*instance_lock)};

    window->_deferred_initialization();

    MainWindow* shown = window.get();
    QTimer::singleShot(FOCUS_DELAY_MS, shown, [shown] { focus_window(*shown); });

    // A file whose name lost bytes in decoding goes to the intake too, which refuses it by name;
    // the files that could not be loaded are reported together, once.
    std::vector<MainWindow::LoadFailure> failures;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const bool unspellable = i < raw_arguments.size() && is_unspellable_image_file(raw_arguments[i]);
        if (unspellable || is_openable_image_file(arguments[i])) shown->_take_in(arguments[i], failures);
    }
    shown->_report_load_failures(failures);

    QTimer::singleShot(WHATS_NEW_DELAY_MS, shown, [shown] { shown->show_whats_new(true); });
    return {std::move(window), 0, std::move(*instance_lock)};
}

int run_application(int argc, char** argv) {
    // Without a writable crash log a crash reports to standard error; start-up goes on.
    install_crash_handler(crash_log_path());
    log().warning("Framory Studio starting (version {}, build {})", SEMANTIC_VERSION, BUILD_DATE);

    FramoryApplication app(argc, argv);

    // A termination request closes the window in the ordinary way (or, before there is one,
    // ends the start-up) and ends the event loop with code 0.
    bool termination_requested = false;
    TerminationSignals termination([&app, &termination_requested] {
        log().warning("Termination requested");
        termination_requested = true;
        if (MainWindow* window = app.main_window()) window->close();
        QCoreApplication::exit(0);
    });

    // The arguments as given: those that Qt decodes into text may have lost bytes of a file name.
    QList<QByteArray> raw_arguments;
    for (int i = 0; i < argc; ++i) raw_arguments << QByteArray(argv[i]);
    StartupOutcome outcome = start_main_window(app, app.arguments(), raw_arguments);
    if (!outcome.window) return outcome.exit_code;
    MainWindow& window = *outcome.window;

    const int code = termination_requested ? 0 : app.exec();
    if (!window.is_closed()) window.close();

    if (window.workers_left_running()) {
        // A worker still runs (on the image model, the network, ...): the process ends here,
        // everything having been saved, rather than destroy objects that the worker may use.
        log().warning("Ending with worker threads still running");
        std::fflush(nullptr);
        std::_Exit(code);
    }
    outcome.window.reset();
    return code;
}

}  // namespace framory
