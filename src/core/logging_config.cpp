/*
 * Filters log messages by level, formats them and sends them to standard error, a size-limited
 * file and test captures. A formatted call first passes is_enabled_for, which reads only atomics.
 * log then holds the state mutex just long enough to set up the handlers if needed and copy the
 * destinations, and does its output after releasing it. Captures, console and file writer have a
 * mutex each, so slow output does not hold up the shared state. Setup takes effect once, and
 * options passed later are ignored until reset_for_tests clears the flag.
 */
#include "core/logging_config.h"

#include "core/constants.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace framory {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Line layout and levels

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG: return "DEBUG";
        case LogLevel::INFO: return "INFO";
        case LogLevel::WARNING: return "WARNING";
        case LogLevel::ERROR: return "ERROR";
        case LogLevel::CRITICAL: return "CRITICAL";
    }
    // Reached only for a number cast to LogLevel that matches no enumerator, such as 15, which is
    // then printed as INFO.
    return "INFO";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
    std::string upper(text);
    // std::toupper is undefined for negative values, so each char goes through unsigned char.
    // Blanks are not trimmed: "info" matches, " info" does not.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (LogLevel l : {LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARNING, LogLevel::ERROR, LogLevel::CRITICAL}) {
        if (upper == log_level_name(l)) return l;
    }
    return std::nullopt;
}

std::string format_log_line(std::int64_t unix_seconds, std::string_view logger_name, LogLevel level,
                            std::string_view message) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // localtime_r fills this call's own tm. Threads format lines at the same time, outside the
    // state mutex, and localtime would have them share one static buffer.
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line;
    // The 40 covers the stamp (19), three separators (9) and the longest level name (8), 36 in
    // all, so the line is built with one allocation.
    line.reserve(message.size() + logger_name.size() + 40);
    line += stamp;
    line += " - ";
    line += logger_name;
    line += " - ";
    line += log_level_name(level);
    line += " - ";
    line += message;
    return line;
}

// ---------------------------------------------------------------------------------------------
// Rotating file

struct RotatingFileWriter::Impl {
    std::string path;
    std::int64_t max_bytes;
    int backup_count;
    std::mutex mutex;
    // Null before open and after a failed open. write_line drops its line in that state.
    std::FILE* file = nullptr;
    // Bytes in the current file, counted here so that write_line need not query the file for each
    // line. The mutex guards it together with file.
    std::int64_t size = 0;

    bool open_file(std::string* error) {
        file = std::fopen(path.c_str(), "ab");
        if (!file) {
            if (error) *error = std::system_category().message(errno);
            return false;
        }
        // In append mode the initial position is up to the C library, so the seek makes ftell
        // report the bytes left by earlier runs.
        std::fseek(file, 0, SEEK_END);
        size = std::ftell(file);
        return true;
    }

    // The caller holds the mutex and file is open. With backup_count 2, ".1" becomes ".2"
    // (replacing the old one), the current file becomes ".1", and a new empty file is opened.
    void rotate() {
        std::fclose(file);
        file = nullptr;
        std::error_code ec;
        // Highest number first: going upward would move ".1" over ".2" before ".2" had been moved
        // on.
        for (int i = backup_count - 1; i >= 1; --i) {
            const std::string src = path + "." + std::to_string(i);
            const std::string dst = path + "." + std::to_string(i + 1);
            if (fs::exists(src, ec)) fs::rename(src, dst, ec);
        }
        if (backup_count > 0) {
            fs::rename(path, path + ".1", ec);
        } else {
            fs::remove(path, ec);
        }
        // Also reads size afresh. If opening fails, file stays null, which is why write_line
        // checks it again after rotating.
        open_file(nullptr);
    }
};

RotatingFileWriter::RotatingFileWriter(std::string path, std::int64_t max_bytes, int backup_count)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(path);
    impl_->max_bytes = max_bytes;
    impl_->backup_count = backup_count;
}

RotatingFileWriter::~RotatingFileWriter() {
    if (impl_->file) std::fclose(impl_->file);
}

bool RotatingFileWriter::open(std::string* error) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->file) return true;
    return impl_->open_file(error);
}

void RotatingFileWriter::write_line(std::string_view line) {
    // The line feed is added before measuring, so it counts towards the limit and goes out in the
    // same write as the text.
    std::string data(line);
    data += '\n';
    const auto len = static_cast<std::int64_t>(data.size());
    std::lock_guard lock(impl_->mutex);
    if (!impl_->file) return;
    // An empty file never rotates, so one oversized line cannot rotate forever.
    if (impl_->max_bytes > 0 && impl_->size > 0 && impl_->size + len >= impl_->max_bytes) {
        // With a limit of 1048576 and 1048500 bytes in the file, 76 more bytes reach the limit and
        // rotate first, while 75 are still appended.
        impl_->rotate();
        if (!impl_->file) return;
    }
    std::fwrite(data.data(), 1, data.size(), impl_->file);
    std::fflush(impl_->file);
    impl_->size += len;
}

// ---------------------------------------------------------------------------------------------
// Process-wide state

struct ScopedLogCapture::Impl {
    mutable std::mutex mutex;
    std::vector<CapturedLogRecord> records;
};

namespace {

struct LoggingState {
    std::mutex mutex;  // guards everything below except the atomics
    bool is_setup = false;
    bool console_on = false;
    LogLevel console_level = DEFAULT_CONSOLE_LEVEL;
    LogLevel file_level = DEFAULT_FILE_LEVEL;
    // Shared so that a log call that has copied the pointer can finish its write even if
    // reset_for_tests drops this one meanwhile.
    std::shared_ptr<RotatingFileWriter> file;
    // The loggers are held by pointer and never erased, so references from get_logger stay valid.
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::vector<std::shared_ptr<ScopedLogCapture::Impl>> captures;
    // WARNING until setup runs, so without a capture, earlier debug and info calls are discarded
    // before they could trigger the setup in log.
    std::atomic<int> app_level{static_cast<int>(LogLevel::WARNING)};
    std::atomic<int> capture_count{0};
    std::mutex console_mutex;
};

LoggingState& state() {
    static LoggingState* s = new LoggingState();  // never destroyed: loggers outlive statics
    return *s;
}

// The caller must hold s.mutex and pass a non-null file_error, which is written without a check.
void setup_locked(LoggingState& s, const LoggingOptions& options, std::string* file_error) {
    std::optional<LogLevel> env_level;
    if (const char* env = std::getenv("FRAMORY_LOG_LEVEL")) env_level = parse_log_level(env);

    // An explicit option wins over the environment, and that over the default. An unknown level
    // name in the variable counts as unset.
    s.console_level = options.console_level.value_or(env_level.value_or(DEFAULT_CONSOLE_LEVEL));
    s.file_level = options.file_level.value_or(env_level.value_or(DEFAULT_FILE_LEVEL));
    // The lower of both levels, so that a message wanted by just one handler passes the early
    // check. log compares each level again.
    s.app_level = static_cast<int>(std::min(s.console_level, s.file_level));
    s.console_on = options.log_to_console;
    s.file.reset();

    if (options.log_to_file) {
        std::error_code ec;
        const std::string dir = get_app_config_directory();
        fs::create_directories(dir, ec);
        if (ec) {
            *file_error = ec.message();
        } else {
            auto writer = std::make_shared<RotatingFileWriter>(get_log_file_path(), LOG_MAX_BYTES, LOG_BACKUP_COUNT);
            if (writer->open(file_error)) s.file = std::move(writer);
        }
    }
    s.is_setup = true;
}

}  // namespace

void setup_logging(const LoggingOptions& options) {
    auto& s = state();
    std::string file_error;
    {
        std::lock_guard lock(s.mutex);
        if (s.is_setup) return;
        setup_locked(s, options, &file_error);
    }
    // Must run after the lock is released: the warning goes through log, which takes the same
    // non-recursive mutex.
    if (!file_error.empty() && options.log_to_console) {
        app_logger().warning("Could not set up file logging: {}", file_error);
    }
}

std::string get_log_file_path() {
    return (fs::path(get_app_config_directory()) / std::string(LOG_FILE_NAME)).string();
}

Logger& get_logger(std::string_view module_name) {
    // Called before the lock below, since setup_logging locks the same mutex.
    setup_logging();
    std::string full;
    if (module_name.rfind("framory.", 0) == 0) {
        full = std::string(module_name);
    } else {
        const auto dot = module_name.rfind('.');
        full = "framory." + std::string(dot == std::string_view::npos ? module_name : module_name.substr(dot + 1));
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(full);
    if (it == s.loggers.end()) {
        it = s.loggers.emplace(full, std::make_unique<Logger>(full)).first;
    }
    return *it->second;
}

Logger& app_logger() {
    // Kept outside the loggers map and never destroyed, so it can still be used while other
    // statics are torn down.
    static Logger* root = new Logger("framory");
    return *root;
}

bool Logger::is_enabled_for(LogLevel level) const {
    const auto& s = state();
    return static_cast<int>(level) >= s.app_level.load(std::memory_order_relaxed) ||
           s.capture_count.load(std::memory_order_relaxed) > 0;
}

void Logger::log(LogLevel level, std::string_view message) const {
    auto& s = state();
    bool console = false;
    std::shared_ptr<RotatingFileWriter> file;
    std::vector<std::shared_ptr<ScopedLogCapture::Impl>> captures;
    {
        std::lock_guard lock(s.mutex);
        if (!s.is_setup) {
            // Logging sets itself up on first use.
            std::string ignored;
            setup_locked(s, {}, &ignored);
        }
        console = s.console_on && level >= s.console_level;
        if (level >= s.file_level) file = s.file;
        // Copying the shared pointers keeps each record list alive even if its ScopedLogCapture is
        // destroyed before the loop below reaches it.
        captures = s.captures;
    }
    // Captures come before the handler check, so they also receive messages that neither console
    // nor file wants.
    for (const auto& c : captures) {
        std::lock_guard lock(c->mutex);
        c->records.push_back({level, name_, std::string(message)});
    }
    if (!console && !file) return;
    const std::string line = format_log_line(static_cast<std::int64_t>(std::time(nullptr)), name_, level, message);
    if (console) {
        std::lock_guard lock(s.console_mutex);
        std::string data = line + "\n";
        std::fwrite(data.data(), 1, data.size(), stderr);
        std::fflush(stderr);
    }
    if (file) file->write_line(line);
}

void Logger::log_exception(LogLevel level, std::string_view message, std::string_view exception_text) const {
    std::string full(message);
    full += '\n';
    full += exception_text;
    log(level, full);
}

// ---------------------------------------------------------------------------------------------
// Capture for tests

ScopedLogCapture::ScopedLogCapture() : impl_(std::make_shared<Impl>()) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(impl_);
    // Updated under the mutex together with the list. Above zero, it makes is_enabled_for let
    // every level through.
    s.capture_count = static_cast<int>(s.captures.size());
}

ScopedLogCapture::~ScopedLogCapture() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), impl_), s.captures.end());
    s.capture_count = static_cast<int>(s.captures.size());
}

std::vector<CapturedLogRecord> ScopedLogCapture::records() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

int ScopedLogCapture::count(std::string_view text, LogLevel min_level) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(std::count_if(impl_->records.begin(), impl_->records.end(), [&](const auto& r) {
        return r.level >= min_level && r.message.find(text) != std::string::npos;
    }));
}

namespace logging_internal {

// Loggers and captures are kept, so references held by callers stay usable. The next
// setup_logging, get_logger or log call sets up again and reads the environment anew.
void reset_for_tests() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.is_setup = false;
    s.file.reset();
    s.console_on = false;
    s.app_level = static_cast<int>(LogLevel::WARNING);
}

LogLevel console_level() {
    std::lock_guard lock(state().mutex);
    return state().console_level;
}
LogLevel file_level() {
    std::lock_guard lock(state().mutex);
    return state().file_level;
}
LogLevel app_level() { return static_cast<LogLevel>(state().app_level.load()); }
bool has_file_handler() {
    std::lock_guard lock(state().mutex);
    return state().file != nullptr;
}

}  // namespace logging_internal
}  // namespace framory
