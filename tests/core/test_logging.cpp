/*
 * Follows logging from set-up to the bytes on disk: how levels and logger names are worked out,
 * which records reach the console and the file, and how the log file rotates and takes lines from
 * several threads. The logging state is global, so the fixture resets it around each test, and
 * tests that need handlers call setup_logging() once their environment is in place. The rotation
 * tests skip the fixture and drive RotatingFileWriter directly in a temporary folder of their own.
 */
#include "core/logging_config.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace framory {
namespace {
namespace fs = std::filesystem;

// Each test sets logging up afresh with HOME pointing into a temporary folder.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { logging_internal::reset_for_tests(); }
    // Runs before the fixture's members are destroyed, so logging is reset while the temporary
    // folder still exists.
    void TearDown() override { logging_internal::reset_for_tests(); }
    std::string log_path() const { return home_.path() + "/.config/framory_studio/framory_studio.log"; }

    test::TempDir home_;
    // Must stay below home_: members are built in declaration order, and this one reads
    // home_.path().
    test::ScopedEnv home_env_{"HOME", home_.path()};
};

TEST_F(LoggingTest, EnvironmentAndPassedLevels) {
    struct Case {
        std::optional<std::string> env;
        std::optional<LogLevel> console_arg;
        LogLevel console, file, app;
    };
    // One variable drives all three levels, but only a known name counts: "verbose" and "" both
    // give the defaults WARNING, INFO and INFO. A level passed in code beats the variable for the
    // console alone, so "INFO" with ERROR leaves the file at INFO.
    const Case cases[] = {
        {"debug", std::nullopt, LogLevel::DEBUG, LogLevel::DEBUG, LogLevel::DEBUG},
        {"verbose", std::nullopt, LogLevel::WARNING, LogLevel::INFO, LogLevel::INFO},
        {"", std::nullopt, LogLevel::WARNING, LogLevel::INFO, LogLevel::INFO},
        {"INFO", LogLevel::ERROR, LogLevel::ERROR, LogLevel::INFO, LogLevel::INFO},
        {"critical", std::nullopt, LogLevel::CRITICAL, LogLevel::CRITICAL, LogLevel::CRITICAL},
    };
    for (const auto& c : cases) {
        // SetUp() ran only once for the whole table, so each case clears the set-up of the one
        // before.
        logging_internal::reset_for_tests();
        test::ScopedEnv env("FRAMORY_LOG_LEVEL", c.env);
        setup_logging({.console_level = c.console_arg});
        EXPECT_EQ(logging_internal::console_level(), c.console) << c.env.value_or("-");
        EXPECT_EQ(logging_internal::file_level(), c.file) << c.env.value_or("-");
        EXPECT_EQ(logging_internal::app_level(), c.app) << c.env.value_or("-");
    }
}

TEST_F(LoggingTest, ChildLoggerNames) {
    EXPECT_EQ(get_logger("models.image_model").name(), "framory.image_model");
    EXPECT_EQ(get_logger("activity").name(), "framory.activity");
    EXPECT_EQ(get_logger("framory.cache").name(), "framory.cache");
    // Compares addresses: two names that shorten to the same logger name must share one object,
    // not just look alike.
    EXPECT_EQ(&get_logger("utils.cache"), &get_logger("framory.cache"));
}

TEST_F(LoggingTest, LineFormatAndRouting) {
    // Clears any level set in the surrounding environment, because the routing below depends on
    // the defaults: WARNING for the console, INFO for the file.
    test::ScopedEnv env("FRAMORY_LOG_LEVEL", std::nullopt);
    setup_logging();
    ::testing::internal::CaptureStderr();
    get_logger("x.routing").info("info {}", 1);
    get_logger("x.routing").warning("warn {}", 2);
    get_logger("x.routing").debug("debug {}", 3);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string file = test::read_text_file(log_path());

    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - framory\.routing - WARNING - warn 2\n)");
    EXPECT_TRUE(std::regex_search(err, line)) << err;
    EXPECT_EQ(err.find("info 1"), std::string::npos);  // INFO reaches the file only
    EXPECT_NE(file.find(" - framory.routing - INFO - info 1\n"), std::string::npos) << file;
    EXPECT_NE(file.find(" - framory.routing - WARNING - warn 2\n"), std::string::npos);
    EXPECT_EQ(file.find("debug 3"), std::string::npos);

    // The first 19 characters are the time, "YYYY-MM-DD HH:MM:SS"; cutting them off keeps the
    // check free of how time 0 is shown.
    EXPECT_EQ(format_log_line(0, "framory.x", LogLevel::CRITICAL, "m").substr(19), " - framory.x - CRITICAL - m");
}

TEST_F(LoggingTest, UnwritableFolderLeavesConsoleOnly) {
    // The settings directory's parent is a file, so the folder cannot be made.
    test::write_text_file(home_.file(".config"), "not a folder");
    ::testing::internal::CaptureStderr();
    // The capture is already running here because the warning comes from setup_logging() itself.
    setup_logging();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(logging_internal::has_file_handler());
    EXPECT_NE(err.find("WARNING - Could not set up file logging: "), std::string::npos) << err;
}

TEST(RotatingFile, RotatesAtExactBoundaryKeepingTwoBackups) {
    test::TempDir dir;
    const std::string path = dir.file("app.log");
    RotatingFileWriter w(path, 100, 2);
    ASSERT_TRUE(w.open(nullptr));
    const std::string l49(49, 'a');   // 50 bytes with its line feed
    w.write_line(l49);                // size 50
    w.write_line(std::string(48, 'b'));  // 50 + 49 = 99 < 100: same file
    EXPECT_EQ(fs::file_size(path), 99u);
    EXPECT_FALSE(fs::exists(path + ".1"));
    w.write_line("");                 // 99 + 1 = 100: reaches the limit, rotates first
    EXPECT_EQ(fs::file_size(path), 1u);
    EXPECT_EQ(fs::file_size(path + ".1"), 99u);

    // Each line takes 99 bytes, and even the first finds 1 byte in the file, so 1 + 99 = 100
    // rotates. All ten therefore start a new file: the last, 'c' + 9, is in the current file and
    // the two before it are in the backups.
    for (int i = 0; i < 10; ++i) w.write_line(std::string(98, static_cast<char>('c' + i)));
    EXPECT_TRUE(fs::exists(path + ".2"));
    EXPECT_FALSE(fs::exists(path + ".3"));
    // Newest backup is ".1".
    EXPECT_EQ(test::read_text_file(path + ".1"), std::string(98, 'c' + 8) + "\n");
    EXPECT_EQ(test::read_text_file(path + ".2"), std::string(98, 'c' + 7) + "\n");

    // A line larger than the limit still lands, in a file of its own.
    w.write_line(std::string(300, 'z'));
    EXPECT_EQ(fs::file_size(path), 301u);
}

TEST(RotatingFile, ConcurrentWritersNeverTearLines) {
    test::TempDir dir;
    const std::string path = dir.file("app.log");
    {
        // The limit is far above the 8 * 500 * 210 = 840,000 bytes written, so nothing rotates and
        // one file holds every line. The enclosing block destroys the writer before the file is
        // read.
        RotatingFileWriter w(path, 1 << 30, 2);
        ASSERT_TRUE(w.open(nullptr));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&w, t] {
                const std::string line = "thread-" + std::to_string(t) + "-" + std::string(200, static_cast<char>('a' + t));
                for (int i = 0; i < 500; ++i) w.write_line(line);
            });
        }
        for (auto& th : threads) th.join();
    }
    std::ifstream in(path);
    std::string line;
    int count = 0;
    // One letter and 199 repeats of it make up the 200 written, so a line mixed from two threads
    // cannot match.
    const std::regex whole(R"(thread-(\d)-([a-h])\2{199})");
    while (std::getline(in, line)) {
        ++count;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 40);
        // Ties the letter to the thread number, for example 3 to 'd', which catches a prefix
        // joined to another thread's text.
        EXPECT_EQ(m[2].str()[0], 'a' + (m[1].str()[0] - '0'));
    }
    EXPECT_EQ(count, 8 * 500);
}

TEST_F(LoggingTest, CaptureSeesRecordsBelowHandlerLevels) {
    // With both handlers off, only the capture can receive the record.
    setup_logging({.log_to_file = false, .log_to_console = false});
    ScopedLogCapture capture;
    get_logger("x.capture").debug("quiet {}", "detail");
    EXPECT_EQ(capture.count("quiet detail"), 1);
    EXPECT_EQ(capture.count("quiet detail", LogLevel::INFO), 0);
}

}  // namespace
}  // namespace framory
