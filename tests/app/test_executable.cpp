// The real program and the crash log, each in a process of its own.
#include "app/crash_log.h"

#include "app/app_test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>

namespace framory {
namespace {

using test::PrivateHome;

QProcessEnvironment environment_with_home(const std::string& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("FRAMORY_LOG_LEVEL"), QStringLiteral("INFO"));
    return env;
}

std::string read_or_empty(const std::string& path) {
    return std::filesystem::exists(path) ? test::read_text_file(path) : std::string();
}

// ThreadSanitizer cannot follow the test program once it has started another process (its
// threads after the fork are refused), so these run in the other builds only.
#if !defined(__SANITIZE_THREAD__)

// Started with a private home folder, the program logs its start, restores its (empty) session
// and, asked to end with SIGTERM, closes the ordinary way: exit code 0, session written, no crash.
TEST(Executable, StartsAndEndsCleanlyOnATerminationRequest) {
    PrivateHome home;
    const std::string image = test::write_framed_jpeg(home.file("opened.jpg"), 120, 90);
    QProcess program;
    program.setProcessEnvironment(environment_with_home(home.path()));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(FRAMORY_STUDIO_EXECUTABLE), {QString::fromStdString(image)});
    ASSERT_TRUE(program.waitForStarted(10000));

    const std::string log_path = home.settings_file("framory_studio.log");
    const bool started = test::wait_until(
        [&] {
            const std::string log = read_or_empty(log_path);
            return log.find("Framory Studio starting (version") != std::string::npos &&
                   log.find("Session: no images loaded") != std::string::npos;
        },
        60000);
    ASSERT_TRUE(started) << read_or_empty(log_path) << program.readAll().toStdString();
    // Give the command-line file time to be taken in after the (empty) restore.
    test::wait_until([] { return false; }, 300);

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000));
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(program.exitCode(), 0) << output;

    const std::string session = read_or_empty(home.settings_file("session.json"));
    EXPECT_NE(session.find("opened.jpg"), std::string::npos) << "the file named on the command line was saved";
    EXPECT_TRUE(std::filesystem::exists(home.settings_file(CRASH_LOG_FILE_NAME)));
    EXPECT_EQ(read_or_empty(home.settings_file(CRASH_LOG_FILE_NAME)), "");
    const std::string log = read_or_empty(log_path);
    EXPECT_NE(log.find("Framory Studio shutting down"), std::string::npos);
    EXPECT_NE(log.find("Accepting close event"), std::string::npos);
}

// A crash writes the stacks of every thread into the crash log: the crashed thread first, then
// the others, each with its frames.
TEST(CrashLog, AFatalSignalWritesTheStackOfEveryThread) {
    for (const char* how : {"abort", "segv"}) {
        SCOPED_TRACE(how);
        test::TempDir dir;
        const std::string log_path = dir.file("crash.log");
        test::write_text_file(log_path, "left over from the last run\n");
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_abort=0:handle_segv=0:detect_leaks=0"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(FRAMORY_CRASH_PROBE), {QString::fromStdString(log_path), QString::fromLatin1(how)});
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);

        const std::string log = test::read_text_file(log_path);
        EXPECT_EQ(log.find("left over"), std::string::npos) << "the log starts empty";
        const std::string header = std::string("Fatal signal ") + (std::string(how) == "abort" ? "6 (SIGABRT)" : "11 (SIGSEGV)");
        EXPECT_EQ(log.rfind(header, 0), 0u) << log;
        const auto crashed = log.find("Crashed thread");
        const auto crash_frame = log.find("framory_probe_crash");
        const auto other = log.find("\nThread ");
        const auto waiting_frame = log.find("framory_probe_waiting_thread");
        EXPECT_NE(crashed, std::string::npos) << log;
        EXPECT_NE(crash_frame, std::string::npos) << log;
        EXPECT_NE(other, std::string::npos) << log;
        EXPECT_NE(waiting_frame, std::string::npos) << log;
        EXPECT_LT(crash_frame, other);
        EXPECT_GT(waiting_frame, other);
    }
}

TEST(CrashLog, WithoutAWritableFileTheStacksGoToStandardError) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_abort=0:detect_leaks=0"));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(FRAMORY_CRASH_PROBE), {QStringLiteral("/nonexistent-folder/crash.log"), "abort"});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const std::string errors = probe.readAllStandardError().toStdString();
    EXPECT_NE(errors.find("Fatal signal 6 (SIGABRT)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("framory_probe_crash"), std::string::npos) << errors;
}
#endif

}  // namespace
}  // namespace framory
