/*
 * Keeps rendered images and PNG tiles in one SQLite file and turns cache trouble into misses or
 * refused writes. CacheManager is the outer layer: it builds keys, checks free disk space and
 * catches what the inner Store throws, while Store owns the connection, the access clock and the
 * hit counts behind one mutex. A write passes the room check, then the value checks in Store::set,
 * then a transaction that evicts and inserts; a read is decoded and checked before it is handed
 * out. SqliteError carries the result code that decides between backing off from a lock, replacing
 * a damaged database and giving up. The connection closes once, and later calls find a null
 * handle.
 */
#include "services/cache_manager.h"

#include "core/logging_config.h"
#include "core/pyformat.h"

#include <QCryptographicHash>
#include <QDir>
#include <opencv2/imgcodecs.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace framory {
namespace fs = std::filesystem;

namespace {

Logger& log() {
    static Logger& logger = get_logger("services.cache_manager");
    return logger;
}

constexpr std::string_view CACHE_DIR_NAME = "Framory Studio";
constexpr std::string_view CACHE_DIR_NAME_OTHER = "framory_studio";
constexpr const char* DATABASE_NAME = "cache.db";
constexpr double BYTES_PER_GB = 1073741824.0;
constexpr double BYTES_PER_MB = 1048576.0;
// How long an operation waits for a database another process (a second instance of the
// program, or a tool) holds locked. The user-interface thread reads and writes previews here, so
// the wait is short; opening, once at start, may wait longer.
constexpr int OPEN_BUSY_TIMEOUT_MS = 2000;
constexpr int BUSY_TIMEOUT_MS = 200;
// After the lock kept an operation out, the store is left alone this long: every read misses
// and every write is refused at once instead of waiting again.
constexpr auto LOCKED_BACK_OFF = std::chrono::seconds(30);

// Value kinds in the `kind` column.
constexpr int KIND_IMAGE = 1;
// These numbers are written into the database, so changing one makes rows stored earlier decode as
// the wrong kind or not at all.
constexpr int KIND_PNG = 2;

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Looks at the first eight bytes only, so a PNG cut off later passes here; decode() catches that
// on reading by decoding the whole image.
bool has_png_signature(const QByteArray& bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.constData(), PNG_SIGNATURE, 8) == 0;
}

bool is_storable_image_type(int type) {
    const int depth = CV_MAT_DEPTH(type);
    const int channels = CV_MAT_CN(type);
    return (depth == CV_8U || depth == CV_16U) && (channels == 1 || channels == 3 || channels == 4);
}

// The modification time as Python's os.path.getmtime gives it (seconds + nanoseconds * 1e-9).
std::optional<double> modification_time(const std::string& filepath) {
    std::error_code ec;
    const auto ft = fs::last_write_time(fs::path(filepath), ec);
    if (ec) return std::nullopt;
    // The file clock's epoch depends on the standard library, so the time is moved to the system
    // clock before seconds are counted.
    const auto sys = std::chrono::file_clock::to_sys(ft);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    std::int64_t sec = ns / 1000000000;
    std::int64_t rem = ns % 1000000000;
    // Integer division truncates toward zero, so a time before 1970 leaves a negative remainder.
    // For ns = -1500000000, sec is -1 and rem -500000000; the correction makes them -2 and
    // 500000000, which still adds up to -1.5.
    if (rem < 0) {
        rem += 1000000000;
        --sec;
    }
    // The result goes into the cache key as text, so even a different rounding in this sum would
    // change keys and turn existing entries into misses.
    return static_cast<double>(sec) + static_cast<double>(rem) * 1e-9;
}

class SqliteError : public std::runtime_error {
public:
    explicit SqliteError(const std::string& text, int code = SQLITE_ERROR) : std::runtime_error(text), code_(code) {}
    // Another connection holds the database locked.
    bool database_is_locked() const {
        // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is
        // 517, and 517 & 0xFF gives 5, SQLITE_BUSY.
        const int primary = code_ & 0xFF;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    }
    // The file is no database, or its pages are damaged: only a fresh database helps.
    bool database_is_broken() const {
        const int primary = code_ & 0xFF;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }

private:
    int code_;
};

// One prepared statement, finalized on destruction.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // When preparing fails SQLite leaves stmt_ null, so nothing leaks although the destructor
        // does not run for an object whose constructor threw.
        if (const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); rc != SQLITE_OK) {
            throw SqliteError(sqlite3_errmsg(db), rc);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter numbers start at 1, while the column numbers of the readers below start at 0. Each
    // bind returns the statement so that calls can be chained.
    Statement& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Statement& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the string may go away before
        // the statement runs.
        check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind_blob(int i, const void* data, std::int64_t size) {
        // SQLITE_STATIC makes no copy, which spares a second buffer for a large image; the caller
        // must keep the data alive and unchanged until the statement has run.
        check(sqlite3_bind_blob64(stmt_, i, data, static_cast<sqlite3_uint64>(size), SQLITE_STATIC));
        return *this;
    }
    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SqliteError(sqlite3_errmsg(db_), rc);
    }
    void run() {
        while (step()) {
        }
    }
    std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    // The pointer belongs to SQLite and holds only until the next step or the end of the
    // statement, so decode() copies the bytes out.
    const void* blob(int col) const { return sqlite3_column_blob(stmt_, col); }
    std::int64_t bytes(int col) const { return sqlite3_column_bytes(stmt_, col); }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db_), rc);
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
        // The text is copied before the message is freed; SQLite may leave the message null, and
        // then the connection's last error is used.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw SqliteError(text, rc);
    }
}

std::int64_t query_int(sqlite3* db, const char* sql) {
    Statement s(db, sql);
    // Both a missing row and a NULL in the first column come out as 0.
    return s.step() ? s.int64(0) : 0;
}

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so a lock held elsewhere shows up before any
    // work is done, and no other connection can write between the size sum and the insert.
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, "COMMIT");
        // Set only after COMMIT succeeded; if it throws, the destructor still rolls back.
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

}  // namespace

// The key-value store: one SQLite connection, serialised by its own mutex. Reads and writes
// stamp entries with a logical access clock; eviction removes the lowest stamps first.
class CacheManager::Store {
public:
    Store(const std::string& db_path, std::int64_t limit) : limit_(limit) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        if (const int rc = sqlite3_open_v2(db_path.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) {
            std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
            // SQLite usually hands out a connection even when opening fails, and it has to be
            // closed; closing a null one does nothing.
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw SqliteError(text + ": " + db_path, rc);
        }
        try {
            sqlite3_busy_timeout(db_, OPEN_BUSY_TIMEOUT_MS);
            // auto_vacuum only takes effect before the first table is created.
            exec(db_, "PRAGMA auto_vacuum=INCREMENTAL");
            Statement mode(db_, "PRAGMA journal_mode=WAL");
            mode.run();
            exec(db_, "PRAGMA synchronous=NORMAL");
            exec(db_,
                 "CREATE TABLE IF NOT EXISTS entries("
                 " key TEXT PRIMARY KEY NOT NULL,"
                 " kind INTEGER NOT NULL,"
                 " rows INTEGER NOT NULL,"
                 " cols INTEGER NOT NULL,"
                 " type INTEGER NOT NULL,"
                 " value BLOB NOT NULL,"
                 " size INTEGER NOT NULL,"
                 " last_access INTEGER NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS entries_by_access ON entries(last_access);"
                 "CREATE TABLE IF NOT EXISTS stats(name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);");
            // The clock goes on from the highest stamp stored: with 41 in the table the next use
            // gets 42. Starting again from 0 would make new entries look older than those of
            // earlier runs and evict them first.
            clock_ = query_int(db_, "SELECT COALESCE(MAX(last_access), 0) FROM entries");
            hits_ = query_int(db_, "SELECT COALESCE((SELECT value FROM stats WHERE name='hits'), 0)");
            misses_ = query_int(db_, "SELECT COALESCE((SELECT value FROM stats WHERE name='misses'), 0)");
            sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
        } catch (...) {
            // The destructor does not run when the constructor throws, so the connection is closed
            // here. open_store() relies on this before it deletes the files.
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
    }

    ~Store() { close(); }

    bool is_open() {
        std::lock_guard lock(mutex_);
        return db_ != nullptr;
    }

    std::optional<CacheValue> get(const std::string& key) {
        std::lock_guard lock(mutex_);
        // A read refused here counts as neither hit nor miss.
        if (!db_ || backing_off()) return std::nullopt;
        return while_not_locked<std::optional<CacheValue>>([&]() -> std::optional<CacheValue> {
            std::optional<CacheValue> value;
            bool found = false;
            {
                // The inner block finalizes the SELECT before the DELETE or UPDATE below touches
                // the same row; decode() has copied the value by then.
                Statement s(db_, "SELECT kind, rows, cols, type, value FROM entries WHERE key = ?1");
                s.bind(1, key);
                if (s.step()) {
                    found = true;
                    value = decode(s);
                }
            }
            if (!value) {
                ++misses_;
                // An entry that failed its checks is dropped, so it cannot be read again.
                if (found) Statement(db_, "DELETE FROM entries WHERE key = ?1").bind(1, key).run();
                return std::nullopt;
            }
            ++hits_;
            // The use is stamped when the database lets us; a value read is good either way.
            try {
                Statement touch(db_, "UPDATE entries SET last_access = ?1 WHERE key = ?2");
                // The clock advances even if the update fails; that only leaves a gap in the
                // stamps and does not disturb their order.
                touch.bind(1, ++clock_).bind(2, key).run();
            } catch (const SqliteError& e) {
                if (!e.database_is_locked()) throw;
                back_off();
            }
            return value;
        });
    }

    // The value is checked and, if need be, packed before the mutex is taken, so this work does
    // not hold up the other threads.
    bool set(const std::string& key, const CacheValue& value) {
        int kind = 0, rows = 0, cols = 0, type = 0;
        const void* data = nullptr;
        std::int64_t size = 0;
        cv::Mat continuous;
        if (const auto* image = std::get_if<cv::Mat>(&value)) {
            if (image->empty() || image->dims != 2 || !is_storable_image_type(image->type())) return false;
            // A view into a larger image has gaps between its rows, and clone() packs them into
            // one block. Otherwise this only shares the pixels. Either way the local Mat keeps
            // them alive for the blob bound in insert().
            continuous = image->isContinuous() ? *image : image->clone();
            kind = KIND_IMAGE;
            rows = continuous.rows;
            cols = continuous.cols;
            type = continuous.type();
            data = continuous.data;
            size = static_cast<std::int64_t>(continuous.total() * continuous.elemSize());
        } else {
            const auto& bytes = std::get<QByteArray>(value);
            if (!has_png_signature(bytes)) return false;
            kind = KIND_PNG;
            data = bytes.constData();
            size = bytes.size();
        }
        // Without this test insert() would evict every entry and still end up over the limit.
        if (size > limit_) return false;

        std::lock_guard lock(mutex_);
        if (!db_ || backing_off()) return false;
        return while_not_locked<bool>([&] { return insert(key, kind, rows, cols, type, data, size); });
    }

    // Expects mutex_ to be held and the database to be open. Deleting, evicting and inserting form
    // one transaction, so an error along the way leaves the old entry and the evicted ones in
    // place.
    bool insert(const std::string& key, int kind, int rows, int cols, int type, const void* data, std::int64_t size) {
        bool evicted = false;
        {
            Transaction tx(db_);
            // Removing the old entry first keeps its size out of the total and avoids a primary
            // key clash in the INSERT.
            Statement(db_, "DELETE FROM entries WHERE key = ?1").bind(1, key).run();
            const std::int64_t total = query_int(db_, "SELECT COALESCE(SUM(size), 0) FROM entries");
            if (total + size > limit_) {
                // Walk the oldest entries until enough is freed, then drop them in one go.
                std::int64_t freed = 0, cutoff = 0;
                Statement oldest(db_, "SELECT size, last_access FROM entries ORDER BY last_access");
                // With a limit of 100, a total of 90 and a new size of 30, entries of 15, 10 and
                // 20 stamped 3, 5 and 8 are walked like this: 120 is too much, 105 after the first
                // is too much, 95 after the second fits. The cutoff is then 5 and the third entry
                // stays.
                while (total - freed + size > limit_ && oldest.step()) {
                    freed += oldest.int64(0);
                    cutoff = oldest.int64(1);
                }
                // Entries that share the cutoff stamp go too, even if the walk did not reach them;
                // that can free more than needed, never less.
                Statement(db_, "DELETE FROM entries WHERE last_access <= ?1").bind(1, cutoff).run();
                evicted = true;
            }
            Statement insert(db_,
                             "INSERT INTO entries(key, kind, rows, cols, type, value, size, last_access)"
                             " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            insert.bind(1, key).bind(2, kind).bind(3, rows).bind(4, cols).bind(5, type);
            insert.bind_blob(6, data, size).bind(7, size).bind(8, ++clock_);
            insert.run();
            tx.commit();
        }
        // Runs after the commit, so trouble in giving pages back cannot undo the stored entry.
        if (evicted) release_free_pages();
        return true;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        require_open();
        exec(db_, "DELETE FROM entries");
        release_free_pages();
        // Comes last so that the deletion and the freed pages move from the log into the database
        // file, after which the log is cut to zero length. Both files count in size_bytes().
        exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
    }

    // The database file and its write-ahead log as they take up the disk (the page count would
    // tell the database's logical size, part of which may still live in the log).
    std::int64_t size_bytes() {
        std::lock_guard lock(mutex_);
        require_open();
        const fs::path db_path(sqlite3_db_filename(db_, "main"));
        auto total = static_cast<std::int64_t>(fs::file_size(db_path));
        std::error_code ec;
        // The log may not exist, so a failure here just leaves it out, whereas a failure on the
        // database file above throws.
        const auto wal = fs::file_size(fs::path(db_path).concat("-wal"), ec);
        if (!ec) total += static_cast<std::int64_t>(wal);
        return total;
    }

    std::pair<std::int64_t, std::int64_t> counts() {
        std::lock_guard lock(mutex_);
        require_open();
        return {hits_, misses_};
    }

    // Saves the read counts and closes the connection; later calls find the store closed.
    void close() {
        std::lock_guard lock(mutex_);
        if (!db_) return;
        // The first error is kept and thrown only after db_ is null, so the store ends up closed
        // whichever step fails.
        std::string error;
        try {
            Statement save(db_, "INSERT OR REPLACE INTO stats(name, value) VALUES('hits', ?1), ('misses', ?2)");
            save.bind(1, hits_).bind(2, misses_).run();
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (sqlite3_close_v2(db_) != SQLITE_OK && error.empty()) error = sqlite3_errmsg(db_);
        db_ = nullptr;
        if (!error.empty()) throw SqliteError(error);
    }

private:
    // Runs an operation; when another connection's lock keeps it out, the store backs off and
    // the operation answers `fallback` (a miss, a refused write).
    template <typename Result, typename Operation>
    Result while_not_locked(Operation operation) {
        // Call with mutex_ held, since back_off() changes shared state. Result{} is an empty
        // optional for get() and false for set(). Errors other than a lock pass through to
        // CacheManager, which swallows them.
        try {
            return operation();
        } catch (const SqliteError& e) {
            if (!e.database_is_locked()) throw;
            back_off();
            return Result{};
        }
    }

    bool backing_off() const { return std::chrono::steady_clock::now() < locked_until_; }

    void back_off() {
        // Warns only when a new pause begins; a lock met during a running pause just extends it.
        if (!backing_off()) {
            log().warning("CacheManager: The cache database is locked by another program; leaving it alone for a while");
        }
        locked_until_ = std::chrono::steady_clock::now() + LOCKED_BACK_OFF;
    }

    void require_open() const {
        if (!db_) throw SqliteError("cache is closed");
    }

    void release_free_pages() {
        // The result is ignored on purpose: if this fails, the free pages stay in the file and
        // later inserts reuse them.
        sqlite3_exec(db_, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    }

    // The value of a row, or none when the row does not describe a sound value.
    static std::optional<CacheValue> decode(const Statement& s) {
        const std::int64_t kind = s.int64(0), rows = s.int64(1), cols = s.int64(2), type = s.int64(3);
        const std::int64_t bytes = s.bytes(4);
        const void* data = s.blob(4);
        if (bytes <= 0 || !data) return std::nullopt;
        if (kind == KIND_IMAGE) {
            // Bounding both sides keeps the product below from overflowing: 2^20 * 2^20 * 8 bytes
            // is 2^43, well within 64 bits.
            constexpr std::int64_t MAX_SIDE = 1 << 20;
            if (rows <= 0 || cols <= 0 || rows > MAX_SIDE || cols > MAX_SIDE) return std::nullopt;
            // CV_16UC4 is the highest type number set() accepts. The range is tested on the 64-bit
            // value, before the cast to int could cut it down to a valid-looking type.
            if (type < 0 || type > CV_16UC4 || !is_storable_image_type(static_cast<int>(type))) {
                return std::nullopt;
            }
            const std::int64_t expected = rows * cols * static_cast<std::int64_t>(CV_ELEM_SIZE(type));
            // The copy below trusts this equality. A 100 x 50 image with three 8-bit channels must
            // have exactly 15000 bytes.
            if (expected != bytes) return std::nullopt;
            cv::Mat image(static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(type));
            std::memcpy(image.data, data, static_cast<std::size_t>(bytes));
            return CacheValue(std::move(image));
        }
        if (kind == KIND_PNG) {
            QByteArray png(static_cast<const char*>(data), static_cast<qsizetype>(bytes));
            if (!has_png_signature(png)) return std::nullopt;
            const cv::Mat encoded(1, static_cast<int>(bytes), CV_8U, const_cast<char*>(png.data()));
            cv::Mat decoded;
            try {
                // Decoding serves only as a test; the pixels are dropped and the stored bytes
                // returned. Every read of a tile therefore costs a full decode.
                decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
            } catch (const cv::Exception&) {
                return std::nullopt;
            }
            if (decoded.empty()) return std::nullopt;
            return CacheValue(std::move(png));
        }
        return std::nullopt;
    }

    // Not recursive: the public methods lock it and the private helpers count on it being held, so
    // a helper must not call a locking method.
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::int64_t limit_;
    std::int64_t clock_ = 0;
    // Both counts live in memory and reach the stats table only in close(), so a run that ends
    // without it loses its share.
    std::int64_t hits_ = 0;
    std::int64_t misses_ = 0;
    std::chrono::steady_clock::time_point locked_until_{};
};

namespace {

// Removes a database with its write-ahead log and shared-memory index; throws when the database
// itself cannot be removed (a read-only folder).
void remove_database_files(const fs::path& db_path) {
    std::error_code ec;
    // The log and index go along with the database, so the fresh one does not start beside
    // leftovers of the damaged one. Errors on these two are ignored.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(fs::path(db_path).concat(suffix), ec);
    // remove() also returns false for a file that was not there, but then without an error code;
    // only a real failure throws.
    if (!fs::remove(db_path, ec) && ec) {
        throw std::runtime_error("cannot remove the damaged database " + db_path.string() + ": " + ec.message());
    }
}

// Opens the store; a database that is damaged or no database at all holds nothing worth keeping
// (every entry can be rendered again), so it is replaced by a fresh one.
std::unique_ptr<CacheManager::Store> open_store(const fs::path& db_path, std::int64_t limit) {
    try {
        return std::make_unique<CacheManager::Store>(db_path.string(), limit);
    } catch (const SqliteError& e) {
        if (!e.database_is_broken()) throw;
        log().warning("CacheManager: The cache database {} is damaged ({}); starting a new one", db_path.string(),
                      e.what());
    }
    // The failed Store has already closed its connection, without which Windows would refuse to
    // delete the file. A second failure is not caught here and leaves the cache off.
    remove_database_files(db_path);
    return std::make_unique<CacheManager::Store>(db_path.string(), limit);
}

}  // namespace

std::string app_cache_directory_for(Platform platform, const EnvLookup& env, const std::string& home) {
    switch (platform) {
        case Platform::Windows: {
            const auto local = env("LOCALAPPDATA");
            // An empty variable is treated like a missing one; otherwise the path would lose its
            // base folder.
            if (local && !local->empty()) return join_path(*local, {CACHE_DIR_NAME, "Cache"}, '\\');
            return join_path(home, {"AppData", "Local", CACHE_DIR_NAME, "Cache"}, '\\');
        }
        case Platform::MacOS:
            return join_path(home, {"Library", "Caches", CACHE_DIR_NAME}, '/');
        case Platform::Other:
            return join_path(home, {".cache", CACHE_DIR_NAME_OTHER}, '/');
    }
    return home;
}

std::string get_app_cache_directory() {
    return app_cache_directory_for(current_platform(), process_environment(), QDir::homePath().toStdString());
}

CacheManager::CacheManager(double max_size_gb, bool enabled, std::optional<std::string> cache_dir,
                           std::int64_t keep_free_bytes)
    : cache_dir_(cache_dir ? std::move(*cache_dir) : get_app_cache_directory()),
      size_limit_(static_cast<std::int64_t>(max_size_gb * BYTES_PER_GB)),
      keep_free_bytes_(keep_free_bytes) {
    // Leaves store_ null, the state the other methods test for to act as a cache that is off.
    if (!enabled) return;
    try {
        fs::create_directories(fs::path(cache_dir_));
        store_ = open_store(fs::path(cache_dir_) / DATABASE_NAME, size_limit_);
        log().info("CacheManager: Initialized with {}GB limit at {}", py_float_repr(max_size_gb), cache_dir_);
    } catch (const std::exception& e) {
        store_.reset();
        log().error("CacheManager: Failed to initialize disk cache: {}", e.what());
    }
}

CacheManager::~CacheManager() {
    try {
        // Closing here means that the Store's own destructor finds the handle already null and has
        // nothing left to do.
        close();
    } catch (...) {
    }
}

bool CacheManager::enabled() const { return store_ && store_->is_open(); }

std::string CacheManager::generate_cache_key(const std::string& filepath, const std::string& state_hash,
                                             std::string_view operation) {
    std::string text = filepath;
    text += '_';
    // A changed source file gets a new key rather than having its old entries removed; those are
    // no longer asked for, grow old and fall to eviction.
    if (const auto mtime = modification_time(filepath)) {
        text += py_float_repr(*mtime);
        text += '_';
        // The byte count too: a file copied over the source with its modification time kept
        // (a copy that preserves times, a restore from backup) must not be served the old renders.
        std::error_code ec;
        if (const std::uintmax_t bytes = fs::file_size(fs::path(filepath), ec); !ec) {
            text += std::to_string(bytes);
            text += '_';
        }
    }
    text += state_hash;
    text += '_';
    text += operation;
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5);
    return digest.toHex().toStdString();
}

std::optional<CacheValue> CacheManager::get(const std::string& key) {
    if (!store_) return std::nullopt;
    try {
        return store_->get(key);
    } catch (...) {
        return std::nullopt;
    }
}

bool CacheManager::leaves_room_for(const CacheValue& value) {
    if (keep_free_bytes_ <= 0) return true;
    std::int64_t size = 0;
    if (const auto* image = std::get_if<cv::Mat>(&value)) {
        size = static_cast<std::int64_t>(image->total() * image->elemSize());
    } else {
        size = std::get<QByteArray>(value).size();
    }
    std::error_code ec;
    const fs::space_info space = fs::space(fs::path(cache_dir_), ec);
    if (ec) return true;  // unknown: the write itself will tell
    // The value reaches the disk twice (the write-ahead log, then the database).
    if (static_cast<std::int64_t>(space.available) - 2 * size >= keep_free_bytes_) {
        low_space_said_ = false;
        return true;
    }
    // exchange() sets the flag and returns its old value in one step, so of several threads
    // refused at the same time only one logs.
    if (!low_space_said_.exchange(true)) {
        log().warning("CacheManager: Less than {} MB free on the disk of {}; not storing renders until there is more",
                      keep_free_bytes_ >> 20, cache_dir_);
    }
    return false;
}

std::optional<cv::Mat> CacheManager::get_image(const std::string& key) {
    auto value = get(key);
    // An entry of the other kind is answered with none, though the store has already counted it as
    // a hit and stamped it as used.
    if (!value || !std::holds_alternative<cv::Mat>(*value)) return std::nullopt;
    return std::get<cv::Mat>(std::move(*value));
}

std::optional<QByteArray> CacheManager::get_bytes(const std::string& key) {
    auto value = get(key);
    if (!value || !std::holds_alternative<QByteArray>(*value)) return std::nullopt;
    return std::get<QByteArray>(std::move(*value));
}

bool CacheManager::set(const std::string& key, const CacheValue& value) {
    if (!store_) return false;
    try {
        // Asked before the store is entered, so the disk query runs without holding the store's
        // mutex.
        if (!leaves_room_for(value)) return false;
        return store_->set(key, value);
    } catch (...) {
        return false;
    }
}

bool CacheManager::clear_all() {
    if (!enabled()) return false;
    try {
        store_->clear();
        log().info("Cache cleared successfully");
        return true;
    } catch (const std::exception& e) {
        log().error("Error clearing cache: {}", e.what());
        return false;
    }
}

double CacheManager::get_cache_size_mb() {
    if (!enabled()) return 0.0;
    try {
        return static_cast<double>(store_->size_bytes()) / BYTES_PER_MB;
    } catch (const std::exception& e) {
        log().warning("Error getting cache size: {}", e.what());
        return 0.0;
    }
}

CacheStats CacheManager::get_stats() {
    CacheStats stats;
    if (!enabled()) {
        stats.hits = 0;
        // Set explicitly, because the defaults are empty and would mean that the counts could not
        // be read.
        stats.misses = 0;
        return stats;
    }
    stats.enabled = true;
    stats.size_mb = get_cache_size_mb();
    stats.path = cache_dir_;
    try {
        // Each call locks the store separately, so the size and the counts may come from slightly
        // different moments. If the store is closed in between, counts() throws and both counts
        // stay empty.
        const auto [hits, misses] = store_->counts();
        stats.hits = hits;
        stats.misses = misses;
    } catch (const std::exception& e) {
        log().warning("Error getting stats: {}", e.what());
    }
    return stats;
}

void CacheManager::close() {
    if (!store_) return;
    try {
        // store_ is kept rather than reset, so a thread calling get() or set() at the same time
        // meets a closed store instead of a destroyed one.
        store_->close();
    } catch (const std::exception& e) {
        log().warning("Error closing cache: {}", e.what());
    }
}

}  // namespace framory
