// ZIP archives written whole: the members are packed in memory and the file is replaced
// atomically, so a failure never leaves a half-written archive behind.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace framory {

// One member: its name inside the archive and its bytes.
using ZipMembers = std::vector<std::pair<std::string, std::string>>;

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a ZIP archive holding the members in order, stored or deflated. Throws ZipError
// with libzip's reason.
std::string build_zip(const ZipMembers& members, bool deflate);

// Builds the archive and writes it over `path` through a temporary file in the same folder.
// Throws ZipError (archive) or std::runtime_error (file system, with the reason); the old
// file stays on failure.
void write_zip_file(const std::string& path, const ZipMembers& members, bool deflate);

// Every member of the archive at `path`, in the archive's order. Throws ZipError when the file
// is not a readable archive or a member's uncompressed size is above `max_member_bytes`.
ZipMembers read_zip_file(const std::string& path, std::size_t max_member_bytes);

}  // namespace framory
