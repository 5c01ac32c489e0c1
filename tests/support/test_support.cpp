/*
 * Scoped fixtures and file helpers for the tests. TempDir and ScopedEnv change the system in their
 * constructors and undo it in their destructors, so they must live as long as the code that relies
 * on the change. Files are written and read in binary mode, which keeps line ends and bytes as
 * they are, and ZIP members are loaded whole into memory for find_zip_member to search.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace framory::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("framory-test-" + std::to_string(gen()));
        std::error_code ec;
        // False both when the name is taken and when creation fails; either way another number is
        // tried. A folder that already existed is therefore never adopted, nor deleted later.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken its own rights on the folder away; without them the removal could not
    // list or delete the content. Errors go to ec because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied at once, since the pointer may not survive the change below. A variable set to an
    // empty text is kept as such, distinct from one that was unset.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Nested objects for the same name must end in reverse order, or an older value is put back too
// early.
ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string shared_photos_dir() { return std::string(FRAMORY_TEST_SHARED_DIR) + "/photos"; }
std::string shared_models_dir() { return std::string(FRAMORY_TEST_SHARED_DIR) + "/models"; }

std::optional<std::string> sample_photo(const std::string& name) {
    const fs::path p = fs::path(shared_photos_dir()) / name;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p.string();
}

std::string source_root() { return FRAMORY_TEST_SOURCE_ROOT; }

void write_text_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_text_file(const std::string& path) {
    // A file that cannot be opened reads as an empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Both "a\nb" and "a\nb\n" give two lines, "a\n\nb" gives three with an empty one in the
    // middle, and an empty text gives none.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<ZipMember> read_zip_members(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << "cannot open " << path;
    std::vector<ZipMember> members;
    if (!archive) return members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer gets the uncompressed size up front so that the read can fill it in place.
        // The name is copied because libzip's pointer ends with the archive.
        ZipMember member{st.name, std::string(st.size, '\0'), st.comp_method == ZIP_CM_DEFLATE};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, member.data.data(), st.size);
        zip_fclose(file);
        members.push_back(std::move(member));
    }
    zip_close(archive);
    return members;
}

// Points into the caller's vector, so it is valid while that vector is unchanged. With duplicate
// names the first one wins.
const ZipMember* find_zip_member(const std::vector<ZipMember>& members, const std::string& name) {
    for (const ZipMember& member : members) {
        if (member.name == name) return &member;
    }
    return nullptr;
}

}  // namespace framory::test
