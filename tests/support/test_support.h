// Helpers shared by the test programs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace framory::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative name.
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Sets (or, with no value, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The shared sample folders beside the project (may be absent: tests skip then).
std::string shared_photos_dir();
std::string shared_models_dir();
// A sample photograph's path, or no value when the sample folder or file is absent.
std::optional<std::string> sample_photo(const std::string& name);
// The source tree's root (for golden files under tests/).
std::string source_root();

void write_text_file(const std::string& path, const std::string& content);
std::string read_text_file(const std::string& path);

// The lines of a text, each without its line feed (a last line without one included).
std::vector<std::string> split_lines(const std::string& text);

// One member of a ZIP archive.
struct ZipMember {
    std::string name;
    std::string data;
    bool deflated = false;
};
// The members of a ZIP archive in archive order; a test failure and none when it cannot be read.
std::vector<ZipMember> read_zip_members(const std::string& path);
// The member of that name, or nullptr.
const ZipMember* find_zip_member(const std::vector<ZipMember>& members, const std::string& name);

}  // namespace framory::test
