// Whole-file reads and crash-safe writes. A write goes to a temporary file in the target's
// folder, is flushed to disk and then renamed over the target, so readers see either the old
// file or the new one and a failed write leaves the old file untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class QIODevice;

namespace framory {

// Writes all of data to an open device, writing the rest again after a partial write (a full
// disk answers the cause only then). On failure returns false and, when asked, the reason.
bool write_all(QIODevice& device, std::string_view data, std::string* error = nullptr);

// Returns true on success; on failure returns false and, when asked, the reason.
bool write_file_atomically(const std::string& path, std::string_view data, std::string* error = nullptr);

// The whole file as bytes, or no value when it cannot be read.
std::optional<std::string> read_file_bytes(const std::string& path, std::string* error = nullptr);

}  // namespace framory
