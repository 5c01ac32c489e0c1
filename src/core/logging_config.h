// Application logging: one logger "framory" writing to standard error and to a rotating file
// "framory_studio.log" in the settings directory, and a child logger per component.
//
//   static auto& log = framory::get_logger("models.image_model");   // -> "framory.image_model"
//   log.info("Loaded {} images", n);
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framory {

enum class LogLevel : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

inline constexpr std::string_view LOG_FILE_NAME = "framory_studio.log";
inline constexpr std::int64_t LOG_MAX_BYTES = 1048576;
inline constexpr int LOG_BACKUP_COUNT = 2;
inline constexpr LogLevel DEFAULT_CONSOLE_LEVEL = LogLevel::WARNING;
inline constexpr LogLevel DEFAULT_FILE_LEVEL = LogLevel::INFO;

std::string_view log_level_name(LogLevel level);
// "DEBUG", "info", ... (any case) -> level; anything else -> no value.
std::optional<LogLevel> parse_log_level(std::string_view text);

// "2024-05-01 14:03:07 - framory.image_model - INFO - message" (no line feed).
std::string format_log_line(std::int64_t unix_seconds, std::string_view logger_name, LogLevel level,
                            std::string_view message);

class Logger {
public:
    explicit Logger(std::string full_name) : name_(std::move(full_name)) {}
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const { return name_; }
    bool is_enabled_for(LogLevel level) const;

    void log(LogLevel level, std::string_view message) const;
    // A record carrying an exception: its description follows the message on the next line.
    void log_exception(LogLevel level, std::string_view message, std::string_view exception_text) const;

    template <typename... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const {
        write_formatted(LogLevel::DEBUG, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const {
        write_formatted(LogLevel::INFO, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warning(fmt::format_string<Args...> f, Args&&... args) const {
        write_formatted(LogLevel::WARNING, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> f, Args&&... args) const {
        write_formatted(LogLevel::ERROR, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void critical(fmt::format_string<Args...> f, Args&&... args) const {
        write_formatted(LogLevel::CRITICAL, f, std::forward<Args>(args)...);
    }

private:
    template <typename... Args>
    void write_formatted(LogLevel level, fmt::format_string<Args...> f, Args&&... args) const {
        if (is_enabled_for(level)) log(level, fmt::format(f, std::forward<Args>(args)...));
    }
    std::string name_;
};

struct LoggingOptions {
    std::optional<LogLevel> console_level;  // no value: FRAMORY_LOG_LEVEL, else WARNING
    std::optional<LogLevel> file_level;     // no value: FRAMORY_LOG_LEVEL, else INFO
    bool log_to_file = true;
    bool log_to_console = true;
};

// Sets logging up once per process; later calls do nothing.
void setup_logging(const LoggingOptions& options = {});
// The component's child logger ("framory." + last dotted part of the name, or the name itself
// when it already starts with "framory."). Sets logging up with defaults if nobody did.
Logger& get_logger(std::string_view module_name);
// Path of "framory_studio.log" in the settings directory, whether or not it exists.
std::string get_log_file_path();
// The application logger "framory" itself.
Logger& app_logger();

// The file handler's rotation, usable on its own: appends whole lines under a lock and
// rotates to ".1" / ".2" before a line that would bring the file to max_bytes.
class RotatingFileWriter {
public:
    RotatingFileWriter(std::string path, std::int64_t max_bytes, int backup_count);
    ~RotatingFileWriter();
    RotatingFileWriter(const RotatingFileWriter&) = delete;
    RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

    // Opens (creating) the file for appending; false and the system's text on failure.
    bool open(std::string* error);
    void write_line(std::string_view line);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Records every message that reaches the application logger while it lives, whatever the
// handler levels (for tests that check what was logged).
struct CapturedLogRecord {
    LogLevel level;
    std::string logger;
    std::string message;
};
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<CapturedLogRecord> records() const;
    // How many records contain the text (at any level at or above min_level).
    int count(std::string_view text, LogLevel min_level = LogLevel::DEBUG) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

namespace logging_internal {
// Tears the handlers down so a test can set logging up again under another environment.
void reset_for_tests();
LogLevel console_level();
LogLevel file_level();
LogLevel app_level();
bool has_file_handler();
}  // namespace logging_internal

}  // namespace framory
