/*
 * Tests the image and tile cache that keeps its entries in an SQLite file, cache.db, inside a
 * temporary folder. Most tests write through one CacheManager, then read through the same one or a
 * second one on the same folder to see what reached the disk. Some go round the manager: they
 * damage the file, edit rows with tamper(), hold the database lock from another connection or
 * count rows directly. The common rule is that trouble with the store ends in a miss, a refused
 * write or a cache that is off, not in an exception. The final tests cover the cache keys and the
 * folder chosen for each platform.
 */
#include "services/cache_manager.h"

#include "core/logging_config.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace framory {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The constructor takes its limit in these units, so 1000.0 / GB asks for a limit of 1000 bytes.
constexpr double GB = 1073741824.0;

// Fills an image with random samples and marks its first byte with the seed. Two images with
// different seeds therefore surely differ, but the same seed does not give the same image twice,
// so tests keep the original for comparison.
cv::Mat patterned(int rows, int cols, int type, int seed) {
    cv::Mat m(rows, cols, type);
    // The upper bound of randu is exclusive for integers, so the highest sample value does not
    // occur.
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255));
    m.ptr<uchar>()[0] = static_cast<uchar>(seed);  // first byte, whatever the element type
    return m;
}

QByteArray png_bytes(int side) {
    std::vector<uchar> buf;
    cv::imencode(".png", patterned(side, side, CV_8UC3, 1), buf);
    // This constructor copies the bytes, which is needed because buf ends with the function.
    return QByteArray(reinterpret_cast<const char*>(buf.data()), static_cast<qsizetype>(buf.size()));
}

bool same_image(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are compared first because cv::norm throws on images that do not match. A
    // maximum difference of 0 means that every sample is equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Runs one statement on the cache's database behind the manager's back.
void tamper(const std::string& dir, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((fs::path(dir) / "cache.db").string().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before SQLite's buffer is freed; err stays null when the statement
    // succeeds.
    const std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    // The check comes after the close because a failing ASSERT returns at once and would leave the
    // connection open.
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Entries stored under a key, read straight from the database.
int count_entries(const std::string& dir, const std::string& key) {
    sqlite3* db = nullptr;
    sqlite3_open((fs::path(dir) / "cache.db").string().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM entries WHERE key = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    // A query that gives no row yields -1, which matches none of the counts the tests expect.
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

TEST(CacheManagerTest, DisabledCacheCreatesNothingAndAnswersAsOff) {
    TempDir tmp;
    const std::string dir = tmp.file("cache");
    CacheManager cache(5.0, false, dir);
    EXPECT_FALSE(cache.enabled());
    EXPECT_FALSE(fs::exists(dir));
    // The folder is still reported by cache_dir() although it was not created; the path in the
    // statistics below is unset.
    EXPECT_EQ(cache.cache_dir(), dir);
    EXPECT_FALSE(cache.get("k").has_value());
    EXPECT_FALSE(cache.set("k", patterned(4, 4, CV_8UC3, 0)));
    EXPECT_FALSE(cache.clear_all());
    EXPECT_EQ(cache.get_cache_size_mb(), 0.0);
    const CacheStats stats = cache.get_stats();
    EXPECT_FALSE(stats.enabled);
    EXPECT_EQ(stats.size_mb, 0.0);
    EXPECT_EQ(stats.hits, 0);
    // The get() above was not counted: a cache that is off keeps no statistics.
    EXPECT_EQ(stats.misses, 0);
    EXPECT_FALSE(stats.path.has_value());
    cache.close();  // never opened: nothing happens
    cache.close();
}

TEST(CacheManagerTest, OpensInCreatedDirectoryWithTruncatedLimitAndLogsIt) {
    TempDir tmp;
    // The capture has to exist before the cache, because the line checked below is logged by the
    // constructor.
    ScopedLogCapture capture;
    const std::string dir = tmp.file("a/b/cache");
    CacheManager cache(2.0, true, dir);
    EXPECT_TRUE(cache.enabled());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(cache.size_limit_bytes(), 2 * 1073741824LL);
    EXPECT_EQ(capture.count("CacheManager: Initialized with 2.0GB limit at " + dir, LogLevel::INFO), 1);
    EXPECT_EQ(CacheManager(0.0000001, false, dir).size_limit_bytes(), 107);  // 107.37 truncated
}

TEST(CacheManagerTest, UnusableDirectoryLeavesCacheOffWithOneErrorLine) {
    TempDir tmp;
    // A regular file in the place of a parent folder stops even the superuser from creating the
    // cache, so this test needs no permission tricks.
    test::write_text_file(tmp.file("blocker"), "a file where the folder should be");
    ScopedLogCapture capture;
    CacheManager cache(1.0, true, tmp.file("blocker/cache"));
    EXPECT_FALSE(cache.enabled());
    EXPECT_EQ(capture.count("CacheManager: Failed to initialize disk cache: ", LogLevel::ERROR), 1);
    // Checked before the calls below, so this covers the constructor alone: one error and nothing
    // else.
    EXPECT_EQ(capture.records().size(), 1u);
    EXPECT_FALSE(cache.set("k", png_bytes(4)));
    EXPECT_FALSE(cache.get("k").has_value());
    EXPECT_FALSE(cache.get_stats().enabled);
    cache.close();
}

// A run that stores a few entries and closes the cache.
void fill_cache(const std::string& dir) {
    CacheManager cache(1.0, true, dir);
    // Eight images of 40 x 40 x 3 = 4800 bytes make about 38 KB, enough for the database to span
    // many pages and for a cut in the middle to lose real data.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(cache.set("old" + std::to_string(i), patterned(40, 40, CV_8UC3, i)));
    // Closing the last connection moves SQLite's write-ahead log into cache.db, so damage done to
    // that file afterwards hits the stored entries.
    cache.close();
}

// Whether a run finds the cache on, stores and reads back an entry, and closes.
void expect_caching_run(const std::string& dir, const char* key) {
    CacheManager cache(1.0, true, dir);
    ASSERT_TRUE(cache.enabled());
    EXPECT_TRUE(cache.set(key, png_bytes(4)));
    EXPECT_TRUE(cache.get(key).has_value());
    cache.close();
}

TEST(CacheManagerTest, BrokenDatabaseIsReplacedAndCachingGoesOn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool warned;  // a database that is no database, or damaged, is replaced with a warning
    };
    // Half the file plus 123 bytes cannot end on a page boundary, so the second case always cuts
    // through a page. An empty file is a valid new database to SQLite, so the third case is
    // refilled without a warning.
    const Case cases[] = {
        {"garbage", [](const fs::path& db) { test::write_text_file(db.string(), std::string(4096, 'x')); }, true},
        {"truncated mid-page",
         [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2 + 123); }, true},
        {"zero bytes", [](const fs::path& db) { fs::resize_file(db, 0); }, false},  // SQLite's empty database
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fill_cache(tmp.path());
        const fs::path db = fs::path(tmp.path()) / "cache.db";
        c.damage(db);
        {
            ScopedLogCapture capture;
            expect_caching_run(tmp.path(), "first");
            EXPECT_EQ(capture.count("CacheManager: The cache database " + db.string() + " is damaged (", LogLevel::WARNING),
                      c.warned ? 1 : 0);
            EXPECT_EQ(capture.count("CacheManager: Failed to initialize disk cache", LogLevel::ERROR), 0);
        }
        // The next run finds the fresh database with the entry of the run before.
        ScopedLogCapture capture;
        CacheManager cache(1.0, true, tmp.path());
        ASSERT_TRUE(cache.enabled());
        EXPECT_TRUE(cache.get("first").has_value());
        // Replacing the database loses the old entries; nothing is salvaged from the damaged file.
        EXPECT_FALSE(cache.get("old0").has_value());
        EXPECT_EQ(capture.count("damaged", LogLevel::WARNING), 0);
    }
}

TEST(CacheManagerTest, BrokenDatabaseInReadOnlyFolderLeavesCacheOffUntilTheFolderIsWritable) {
    TempDir tmp;
    const std::string dir = tmp.file("cache");
    fill_cache(dir);
    const fs::path db = fs::path(dir) / "cache.db";
    test::write_text_file(db.string(), std::string(4096, 'x'));
    // Deleting a file needs write permission on its folder, not on the file. Without it the
    // damaged database can be neither removed nor replaced.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    {
        ScopedLogCapture capture;
        CacheManager cache(1.0, true, dir);
        if (::geteuid() != 0) {  // the superuser writes anywhere: the run below then rebuilds at once
            EXPECT_FALSE(cache.enabled());
            EXPECT_EQ(capture.count("is damaged", LogLevel::WARNING), 1);
            EXPECT_EQ(capture.count("CacheManager: Failed to initialize disk cache: cannot remove the damaged database",
                                    LogLevel::ERROR),
                      1);
            EXPECT_EQ(fs::file_size(db), 4096u) << "the file stays as it was";
            EXPECT_FALSE(cache.set("k", png_bytes(4)));
        }
        cache.close();
    }
    // Write permission comes back before the next runs, which have to replace the file, and before
    // the temporary folder is cleaned up.
    fs::permissions(dir, fs::perms::owner_all);
    expect_caching_run(dir, "k");
    // The first run builds the new database; this one shows that a later run can open it.
    expect_caching_run(dir, "k2");
}

TEST(CacheManagerTest, SizeCountsTheWriteAheadLog) {
    TempDir tmp;
    CacheManager cache(1.0, true, tmp.path());
    // 200 x 300 pixels of 3 bytes are 180000 bytes. The cache stays open so that the log is not
    // yet folded into the main file.
    ASSERT_TRUE(cache.set("big", patterned(200, 300, CV_8UC3, 1)));  // 180 KB, still in the log
    const fs::path db = fs::path(tmp.path()) / "cache.db";
    const fs::path wal = fs::path(tmp.path()) / "cache.db-wal";
    ASSERT_TRUE(fs::exists(wal));
    ASSERT_GT(fs::file_size(wal), 180000u);
    // Counting cache.db alone would miss nearly all of the image just stored. A megabyte is
    // 1048576 bytes here.
    EXPECT_DOUBLE_EQ(cache.get_cache_size_mb(),
                     static_cast<double>(fs::file_size(db) + fs::file_size(wal)) / 1048576.0);
    EXPECT_DOUBLE_EQ(cache.get_stats().size_mb, cache.get_cache_size_mb());
}

TEST(CacheManagerTest, ValuesRoundTripExactlyAndPersistAcrossInstances) {
    TempDir tmp;
    const cv::Mat preview = patterned(30, 40, CV_8UC3, 7);
    const cv::Mat deep = patterned(5, 6, CV_16UC3, 9);
    const cv::Mat wide = patterned(20, 20, CV_8UC3, 3);
    // Each row of the cut-out has 30 bytes of its own, but the next row starts 60 bytes further on
    // in the parent. Copying one solid block would store the wrong pixels.
    const cv::Mat roi = wide(cv::Rect(2, 3, 10, 8));  // not continuous
    const QByteArray tile = png_bytes(8);
    {
        CacheManager cache(1.0, true, tmp.path());
        ASSERT_TRUE(cache.set("preview", preview));
        ASSERT_TRUE(cache.set("deep", deep));
        ASSERT_TRUE(cache.set("roi", roi));
        ASSERT_TRUE(cache.set("tile", tile));
        // Closed so that the second instance has to read everything back from the disk.
        cache.close();
    }
    CacheManager cache(1.0, true, tmp.path());
    auto p = cache.get_image("preview");
    ASSERT_TRUE(p);
    EXPECT_TRUE(same_image(*p, preview));
    // The image read back has its own pixel memory and does not share that of the original.
    EXPECT_NE(p->data, preview.data);
    auto d = cache.get_image("deep");
    ASSERT_TRUE(d);
    EXPECT_TRUE(same_image(*d, deep));
    auto r = cache.get_image("roi");
    ASSERT_TRUE(r);
    EXPECT_TRUE(same_image(*r, roi));
    EXPECT_EQ(cache.get_bytes("tile"), tile);
    EXPECT_FALSE(cache.get_bytes("preview"));  // asked as the wrong kind
    EXPECT_GT(cache.get_cache_size_mb(), 0.0);

    // Replacing a key keeps one entry with the new value.
    ASSERT_TRUE(cache.set("preview", deep));
    // The new value differs in size and sample type as well, 5 x 6 at 16 bits after 30 x 40 at 8,
    // so the stored shape must be replaced together with the bytes.
    EXPECT_TRUE(same_image(*cache.get_image("preview"), deep));
}

TEST(CacheManagerTest, DatabaseLockedByAnotherProgramIsLeftAloneWhileTheCacheStaysOn) {
    TempDir tmp;
    const cv::Mat preview = patterned(30, 40, CV_8UC3, 7);
    CacheManager cache(1.0, true, tmp.path());
    ASSERT_TRUE(cache.set("preview", preview));

    // Another program takes the write lock and keeps it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((fs::path(tmp.path()) / "cache.db").string().c_str(), &other), SQLITE_OK);
    // With a write-ahead log, SQLite's exclusive transaction blocks other writers but lets readers
    // go on, which is why the first read below succeeds.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    ScopedLogCapture capture;
    // A stored value still reads (only its use cannot be stamped); writes are refused; then the
    // store is left alone, and reads miss at once.
    const auto read = cache.get_image("preview");
    ASSERT_TRUE(read);
    EXPECT_TRUE(same_image(*read, preview));
    EXPECT_FALSE(cache.set("other", preview));
    EXPECT_FALSE(cache.set("third", preview));
    // The same key was readable a moment ago. It misses now because the refused writes made the
    // cache stop asking the database.
    EXPECT_FALSE(cache.get_image("preview"));
    EXPECT_TRUE(cache.enabled());
    // Two writes were refused, yet the warning appears once.
    EXPECT_EQ(capture.count("CacheManager: The cache database is locked by another program; leaving it alone for a while",
                            LogLevel::WARNING),
              1);

    // The lock is released before the cache goes out of scope, so its closing does not run into
    // it.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST(CacheManagerTest, RefusesValuesItCannotStoreSoundly) {
    TempDir tmp;
    CacheManager cache(1000.0 / GB, true, tmp.path());  // a 1000-byte limit
    EXPECT_FALSE(cache.set("empty", cv::Mat()));
    // This takes 4 x 4 x 3 x 4 = 192 bytes, well under the limit, so it is refused for its sample
    // type and not for its size.
    EXPECT_FALSE(cache.set("float", cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0.5))));
    // Also small enough to fit; the content is what rules it out.
    EXPECT_FALSE(cache.set("not png", QByteArray("GIF89a not a png at all")));
    EXPECT_FALSE(cache.set("too big", patterned(20, 20, CV_8UC3, 1)));  // 1200 bytes
    // At 300 bytes it fits, which shows that the refusals above did not come from a cache that was
    // off.
    EXPECT_TRUE(cache.set("fits", patterned(10, 10, CV_8UC3, 1)));
}

// On a filling disk the cache gives way first: a write that would leave less free room than the
// reserve is refused, so the last of the disk stays for the workspace file and the exports.
TEST(CacheManagerTest, WriteThatWouldEatIntoTheFreeSpaceReserveIsRefused) {
    TempDir tmp;
    const auto available = static_cast<std::int64_t>(fs::space(tmp.path()).available);
    const cv::Mat picture = patterned(64, 64, CV_8UC3, 1);
    {
        // The reserve is 1 GiB more than the disk has free, so no write can satisfy it, even if
        // other programs free some space during the test.
        CacheManager cache(1.0, true, tmp.path(), available + (std::int64_t{1} << 30));
        ASSERT_TRUE(cache.enabled());
        EXPECT_FALSE(cache.set("tile", png_bytes(16)));
        EXPECT_FALSE(cache.set("preview", picture));
        EXPECT_FALSE(cache.get("preview"));
    }
    // Looks at the table itself, because a miss from get() alone would not prove that no row was
    // left behind.
    EXPECT_EQ(count_entries(tmp.path(), "preview"), 0);
    // A reserve of 0 on the same folder lets the same picture in, so the reserve was the cause of
    // the refusal.
    CacheManager roomy(1.0, true, tmp.path(), 0);
    EXPECT_TRUE(roomy.set("preview", picture));
    EXPECT_TRUE(roomy.get_image("preview"));
}

TEST(CacheManagerTest, LeastRecentlyUsedEntryIsEvictedAndReadsCount) {
    TempDir tmp;
    // Three 300-byte images fit; a fourth forces one out.
    CacheManager cache(1000.0 / GB, true, tmp.path());
    const cv::Mat a = patterned(10, 10, CV_8UC3, 1), b = patterned(10, 10, CV_8UC3, 2),
                  c = patterned(10, 10, CV_8UC3, 3), d = patterned(10, 10, CV_8UC3, 4);
    ASSERT_TRUE(cache.set("a", a));
    ASSERT_TRUE(cache.set("b", b));
    ASSERT_TRUE(cache.set("c", c));
    // The read counts as a use. Without it, a would be the oldest entry and would go in place of
    // b.
    ASSERT_TRUE(cache.get("a"));  // a is now more recent than b and c
    // Four images would take 1200 bytes against a limit of 1000, so one has to go.
    ASSERT_TRUE(cache.set("d", d));
    EXPECT_FALSE(cache.get("b")) << "the oldest unread entry goes first";
    // These three reads also set the order for the next step: a is now the oldest, then c, then d.
    EXPECT_TRUE(cache.get("a"));
    EXPECT_TRUE(cache.get("c"));
    EXPECT_TRUE(cache.get("d"));

    // A large entry pushes out as many of the oldest as it needs.
    ASSERT_TRUE(cache.set("big", patterned(10, 20, CV_8UC3, 5)));  // 600 bytes
    EXPECT_FALSE(cache.get("a"));
    EXPECT_FALSE(cache.get("c"));
    EXPECT_TRUE(cache.get("d"));
    EXPECT_TRUE(cache.get("big"));
}

TEST(CacheManagerTest, StatisticsCountHitsAndMissesAndSurviveReopening) {
    TempDir tmp;
    {
        CacheManager cache(1.0, true, tmp.path());
        cache.set("x", png_bytes(4));
        cache.get("x");
        cache.get("x");
        cache.get("nope");
        const CacheStats s = cache.get_stats();
        EXPECT_TRUE(s.enabled);
        // Two reads of "x" hit and one of "nope" missed; storing a value counts as neither.
        EXPECT_EQ(s.hits, 2);
        EXPECT_EQ(s.misses, 1);
        EXPECT_EQ(s.path, tmp.path());
        EXPECT_GT(s.size_mb, 0.0);
        cache.close();
        // A closed cache answers as one that is off.
        EXPECT_FALSE(cache.enabled());
        EXPECT_FALSE(cache.get("x"));
        EXPECT_FALSE(cache.set("y", png_bytes(4)));
        EXPECT_FALSE(cache.get_stats().enabled);
        // Closing a second time is allowed and changes nothing.
        cache.close();
    }
    CacheManager cache(1.0, true, tmp.path());
    EXPECT_EQ(cache.get_stats().hits, 2);
    // The counters are kept in the database. The read made after close() was not counted, so there
    // is still one miss.
    EXPECT_EQ(cache.get_stats().misses, 1);

    ScopedLogCapture capture;
    EXPECT_TRUE(cache.clear_all());
    EXPECT_EQ(capture.count("Cache cleared successfully", LogLevel::INFO), 1);
    EXPECT_FALSE(cache.get("x"));
}

TEST(CacheManagerTest, DamagedEntriesAreMissesAndAreRemoved) {
    struct Case {
        const char* name;
        const char* sql;
    };
    // Each statement breaks one thing the reader has to check. The image holds 30 x 40 x 3 = 3600
    // bytes, while 41 columns would need 3690, so the stored size gives the wrong width away. The
    // two PNG cases keep the start of the file, so looking at the signature alone would accept
    // them.
    const Case cases[] = {
        {"truncated pixels", "UPDATE entries SET value = substr(value, 1, 100) WHERE key = 'img'"},
        {"wrong width", "UPDATE entries SET cols = 41 WHERE key = 'img'"},
        {"negative height", "UPDATE entries SET rows = -30 WHERE key = 'img'"},
        {"unknown sample type", "UPDATE entries SET type = 5 WHERE key = 'img'"},  // CV_32F
        {"unknown kind", "UPDATE entries SET kind = 9 WHERE key = 'img'"},
        {"truncated png", "UPDATE entries SET value = substr(value, 1, 40) WHERE key = 'png'"},
        {"png signature only", "UPDATE entries SET value = X'89504E470D0A1A0A00' WHERE key = 'png'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        {
            CacheManager cache(1.0, true, tmp.path());
            ASSERT_TRUE(cache.set("img", patterned(30, 40, CV_8UC3, 1)));
            ASSERT_TRUE(cache.set("png", png_bytes(16)));
            // The store is closed first, so the edit reaches a database that nobody else has open.
            cache.close();
        }
        tamper(tmp.path(), c.sql);
        CacheManager cache(1.0, true, tmp.path());
        // The damaged key follows from the case name: names with "png" in them damage the tile,
        // the others the image. A new case has to keep to this.
        const std::string key = std::string(c.name).find("png") != std::string::npos ? "png" : "img";
        const std::string other = key == "png" ? "img" : "png";
        EXPECT_FALSE(cache.get(key));
        // A damaged entry counts as an ordinary miss.
        EXPECT_EQ(cache.get_stats().misses, 1);
        EXPECT_TRUE(cache.get(other)) << "sound entries are untouched";
        cache.close();
        // Counted after close() and straight from the table, since get() would report a miss
        // whether or not the row was removed.
        EXPECT_EQ(count_entries(tmp.path(), key), 0) << "the bad row is gone from the store";
        EXPECT_EQ(count_entries(tmp.path(), other), 1);
    }
}

TEST(CacheManagerTest, TwoThreadsGetAndSetAtOnce) {
    TempDir tmp;
    CacheManager cache(1.0, true, tmp.path());
    std::atomic<int> wrong{0};
    auto worker = [&](int id) {
        for (int i = 0; i < 60; ++i) {
            // Each thread writes only its own ten keys, six times each, so what it reads back must
            // be its own latest value.
            const std::string key = "t" + std::to_string(id) + "_" + std::to_string(i % 10);
            const cv::Mat value = patterned(16, 16, CV_8UC3, i % 10);
            // Failures are added up in an atomic counter and checked once after both threads have
            // ended.
            if (!cache.set(key, value)) ++wrong;
            const auto back = cache.get_image(key);
            if (!back || !same_image(*back, value)) ++wrong;
            // Reads a key of the other thread, which may or may not be there yet. The result is
            // ignored; the call is there to mix reads with the other thread's writes.
            cache.get("t" + std::to_string(1 - id) + "_" + std::to_string(i % 10));
        }
    };
    std::thread t0(worker, 0), t1(worker, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(wrong.load(), 0);
    const CacheStats s = cache.get_stats();
    // Two threads make 60 rounds with two lookups each: 2 x 60 x 2 = 240. How they split into hits
    // and misses depends on timing, but none may be lost.
    EXPECT_EQ(*s.hits + *s.misses, 240);
}

TEST(CacheManagerTest, KeysFollowPathTimeSizeStateAndKind) {
    TempDir tmp;
    const std::string file = tmp.file("scan.tif");
    test::write_text_file(file, "pixels");
    const std::string k1 = CacheManager::generate_cache_key(file, "abc", CacheManager::OPERATION_WORKING);
    EXPECT_EQ(k1.size(), 32u);
    EXPECT_EQ(k1.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The same input gives the same key again, and the constant stands for the plain word
    // "working".
    EXPECT_EQ(k1, CacheManager::generate_cache_key(file, "abc", "working"));
    EXPECT_NE(k1, CacheManager::generate_cache_key(file, "abc", CacheManager::OPERATION_BEFORE_AFTER));
    EXPECT_NE(k1, CacheManager::generate_cache_key(file, "abd", "working"));

    // Another file copied over it with its modification time kept (cp -p, a restore from backup).
    const auto time = fs::last_write_time(file);
    test::write_text_file(file, "other pixels");
    fs::last_write_time(file, time);
    // The time is the same as before, but the file grew from 6 to 12 bytes, so the size must be
    // part of the key.
    const std::string replaced = CacheManager::generate_cache_key(file, "abc", "working");
    EXPECT_NE(k1, replaced);

    // Now only the time changes, by one and a half seconds, so the new key is compared with that
    // of the replaced file.
    fs::last_write_time(file, time + std::chrono::milliseconds(1500));
    EXPECT_NE(replaced, CacheManager::generate_cache_key(file, "abc", "working"));

    // A file that is gone still gets a key, made without the time.
    EXPECT_EQ(CacheManager::generate_cache_key("/no/such/file.tif", "abc123", "working"),
              "0320579b820e736631d9cf1e92ad0b95");
}

TEST(CacheManagerTest, CacheDirectoryPerPlatform) {
    const auto env_with = [](std::optional<std::string> local) {
        return [local](std::string_view key) -> std::optional<std::string> {
            return key == "LOCALAPPDATA" ? local : std::nullopt;
        };
    };
    EXPECT_EQ(app_cache_directory_for(Platform::Windows, env_with("C:\\Users\\u\\AppData\\Local"), "C:\\Users\\u"),
              "C:\\Users\\u\\AppData\\Local\\Framory Studio\\Cache");
    // An empty variable is treated like a missing one: the path is then built from the home
    // folder.
    for (const auto& unset : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EXPECT_EQ(app_cache_directory_for(Platform::Windows, env_with(unset), "C:\\Users\\u"),
                  "C:\\Users\\u\\AppData\\Local\\Framory Studio\\Cache");
    }
    EXPECT_EQ(app_cache_directory_for(Platform::MacOS, env_with({}), "/Users/u"),
              "/Users/u/Library/Caches/Framory Studio");
    // The platform is an argument, so all three layouts are checked on whichever system runs the
    // tests.
    EXPECT_EQ(app_cache_directory_for(Platform::Other, env_with({}), "/home/u"), "/home/u/.cache/framory_studio");
}

}  // namespace
}  // namespace framory
