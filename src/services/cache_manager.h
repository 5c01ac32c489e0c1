// Disk cache of rendered previews and filmstrip tiles, kept between runs in the per-user cache
// directory. Entries live in an SQLite database (WAL mode) with a size limit and
// least-recently-used eviction; reads count as uses. Every failure is swallowed: a cache that
// cannot work is simply off and callers render as if nothing had been cached. The cache never
// takes the last of its disk: a write that would leave less than a reserve free is refused. A
// database found damaged (or not a database at all) when the cache opens is deleted and started
// afresh. A database another program holds locked is waited for briefly, then left alone for a
// while (reads miss, writes are refused), so the user-interface thread never stalls on it.
//
// One instance is shared by the user-interface thread (previews) and the tile thread (tiles);
// the store serialises its own access, so get/set may be called from any thread.
#pragma once

#include "core/constants.h"

#include <QByteArray>
#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace framory {

// A stored value: a rendered preview array (any 1/3/4-channel 8- or 16-bit image, given back
// with its size, channels and sample type) or the bytes of a PNG tile (given back byte for byte).
using CacheValue = std::variant<cv::Mat, QByteArray>;

// What get_stats reports. A cache that is off fills only enabled (false), size_mb (0.0), hits and
// misses (0); when the counts cannot be read, hits and misses are empty.
struct CacheStats {
    bool enabled = false;
    double size_mb = 0.0;
    std::optional<std::int64_t> hits;
    std::optional<std::int64_t> misses;
    std::optional<std::string> path;
};

// The cache directory for a platform, given an environment lookup and the home folder (pure, so
// every platform branch can be tested here).
std::string app_cache_directory_for(Platform platform, const EnvLookup& env, const std::string& home);
// The per-user cache directory of this platform (absolute; not created here).
std::string get_app_cache_directory();

class CacheManager {
public:
    // Kinds of render, the `operation` part of a key.
    static constexpr std::string_view OPERATION_WORKING = "working";
    static constexpr std::string_view OPERATION_BEFORE_AFTER = "before_after";
    static constexpr std::string_view OPERATION_THUMBNAIL = "thumbnail";

    // The free room a write leaves on the cache's disk at the least: the workspace file and the
    // exports need it more than any render kept for speed.
    static constexpr std::int64_t KEEP_FREE_BYTES = std::int64_t{256} << 20;

    // Opens the store in the platform's cache directory, or in cache_dir when given (tests).
    // A write that would leave less than keep_free_bytes free on the disk is refused.
    explicit CacheManager(double max_size_gb = 5.0, bool enabled = true,
                          std::optional<std::string> cache_dir = std::nullopt,
                          std::int64_t keep_free_bytes = KEEP_FREE_BYTES);
    ~CacheManager();
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    // True only when caching was asked for and the store opened (and is not yet closed).
    bool enabled() const;
    const std::string& cache_dir() const { return cache_dir_; }
    // The size limit in bytes (max_size_gb * 2^30, truncated).
    std::int64_t size_limit_bytes() const { return size_limit_; }

    // MD5 (32 lower-case hex digits) of "filepath_mtime_bytes_statehash_operation", the
    // modification time in seconds in its shortest round-trip form and the file's size in bytes;
    // without the time and size when the time cannot be read (without the size when only that
    // cannot). Keys made before the size was part of them are simply never hit again.
    static std::string generate_cache_key(const std::string& filepath, const std::string& state_hash,
                                          std::string_view operation);

    // The stored value, or none when absent, off, or on any error. An entry that fails its
    // checks (size, type, byte count, PNG decoding) is removed and counts as a miss.
    std::optional<CacheValue> get(const std::string& key);
    std::optional<cv::Mat> get_image(const std::string& key);
    std::optional<QByteArray> get_bytes(const std::string& key);

    // True when stored; false when off, on error, for an empty or unsupported value, for bytes
    // that are not a PNG file, for a value larger than the whole limit, or when the disk would
    // keep less free room than the reserve.
    bool set(const std::string& key, const CacheValue& value);

    bool clear_all();
    // The database and its write-ahead log on disk, in megabytes.
    double get_cache_size_mb();
    CacheStats get_stats();
    // Closes the store; safe to call when it never opened, and more than once.
    void close();

    class Store;

private:
    std::string cache_dir_;
    std::int64_t size_limit_ = 0;
    std::int64_t keep_free_bytes_ = 0;
    // Whether the warning of a disk too full to store on was logged since there was room.
    std::atomic<bool> low_space_said_{false};
    std::unique_ptr<Store> store_;

    // Whether storing value leaves the reserve free on the cache's disk.
    bool leaves_room_for(const CacheValue& value);
};

}  // namespace framory
