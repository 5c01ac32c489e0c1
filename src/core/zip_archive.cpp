/*
 * Packs members into a ZIP held in memory, writes such an archive to disk, and reads one back, all
 * through libzip. Writing builds the complete byte string first and only then hands it to
 * write_file_atomically, so a packing error never reaches the target file. Most of the care goes
 * into ownership: libzip takes over a source only when a call succeeds, and error texts have to be
 * copied before the object holding them is released.
 */
#include "core/zip_archive.h"

#include "core/atomic_file.h"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace framory {
namespace {

std::string error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown ZIP error";
}

// The reason is copied first because zip_discard frees the archive together with its error text.
[[noreturn]] void fail_discarding(zip_t* archive) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw ZipError(reason);
}

}  // namespace

std::string build_zip(const ZipMembers& members, bool deflate) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        const std::string reason = error_text(&error);
        zip_error_fini(&error);
        throw ZipError(reason);
    }
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        const std::string reason = error_text(&error);
        zip_error_fini(&error);
        // A failed open leaves the source with the caller, so it is released here.
        zip_source_free(buffer);
        throw ZipError(reason);
    }
    zip_error_fini(&error);
    // The archive releases its reference when closed; ours keeps the bytes readable after that.
    zip_source_keep(buffer);
    // Releases the extra reference on each way out, including the exceptions thrown below.
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> buffer_guard(buffer, &zip_source_free);

    for (const auto& [name, bytes] : members) {
        // libzip reads the member's bytes when the archive is closed: `members` outlives that.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            // Only a successful zip_file_add takes the source over; after a failure it is still
            // ours to free.
            if (source) zip_source_free(source);
            fail_discarding(archive);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
            fail_discarding(archive);
        }
    }
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    if (zip_close(archive) != 0) fail_discarding(archive);

    std::string bytes;
    if (zip_source_open(buffer) != 0) throw ZipError(error_text(zip_source_error(buffer)));
    // The size is found by seeking to the end and asking for the position, then the source is
    // rewound for the read.
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        const zip_int64_t read = zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
        if (read != size) {
            zip_source_close(buffer);
            throw ZipError("could not read back the archive built in memory");
        }
    }
    zip_source_close(buffer);
    return bytes;
}

void write_zip_file(const std::string& path, const ZipMembers& members, bool deflate) {
    std::string error;
    // build_zip runs while the arguments are evaluated, so a ZipError leaves before the file is
    // touched.
    if (!write_file_atomically(path, build_zip(members, deflate), &error)) throw std::runtime_error(error);
}

ZipMembers read_zip_file(const std::string& path, std::size_t max_member_bytes) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        // zip_open reports only a number, which is wrapped in a zip_error_t to get its text.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string reason = error_text(&error);
        zip_error_fini(&error);
        throw ZipError(reason);
    }
    // Nothing is modified, so the archive is discarded rather than closed, also when a check below
    // throws.
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, &zip_discard);
    ZipMembers members;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) throw ZipError(zip_strerror(archive));
        // libzip marks which fields it could fill in; name and size are used below and must both
        // be valid.
        if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) throw ZipError("unreadable archive member");
        // The limit applies to each member by its declared size, ahead of the allocation for it.
        if (stat.size > max_member_bytes) {
            throw ZipError(std::string("archive member too large: ") + stat.name);
        }
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        if (!file) throw ZipError(zip_strerror(archive));
        // An empty member needs no read, and its 0 matches the size check below.
        const zip_int64_t read = bytes.empty() ? 0 : zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        // A short count or the -1 of a failed read both end here, so a partial member is never
        // returned.
        if (read != static_cast<zip_int64_t>(stat.size)) throw ZipError(std::string("cannot read ") + stat.name);
        members.emplace_back(stat.name, std::move(bytes));
    }
    return members;
}

}  // namespace framory
