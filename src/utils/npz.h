// Archives of named arrays (".npz"): a ZIP file whose members "<key>.npy" each hold one array in
// the single-array ".npy" form (magic "\x93NUMPY", version, a header text giving element type,
// memory order and shape, then the raw elements).
//
// The reader takes files from outside, so it trusts nothing: members must be stored or
// deflated and unencrypted, their sizes are capped and checked against what was actually read
// (and the ZIP checksum), the header is parsed strictly, and the element count times the
// element size must equal the bytes present. Arrays of objects (and any element type not listed
// below) are refused.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace framory {

class NpzError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NpyArray {
    // Element kinds read: reals (f4, f8), integers (i1..i8, u1..u8), truth values (b1) and
    // texts (U: unicode, S: bytes, both returned as UTF-8).
    enum class Kind { Real, Integer, Bool, Text };

    Kind kind = Kind::Real;
    std::vector<std::size_t> shape;        // empty for a scalar
    std::vector<double> values;            // Real, Integer, Bool: every element, row-major order
    std::vector<std::int64_t> integers;    // Integer: the exact values, row-major order
    std::vector<std::string> texts;        // Text: every element, row-major order

    std::size_t size() const;  // number of elements (1 for a scalar)

    static NpyArray real(std::vector<std::size_t> shape, std::vector<double> values);
    static NpyArray integer_scalar(std::int64_t value);
    static NpyArray text_scalar(std::string text);
};

using NpzArchive = std::map<std::string, NpyArray>;

// Parses one ".npy" member. Throws NpzError on anything malformed or unsupported.
NpyArray parse_npy(const std::string& bytes);
// The ".npy" bytes (format 1.0, little-endian, C order) of an array: f8 reals, i8 integers,
// b1 truth values, U texts.
std::string encode_npy(const NpyArray& array);

// Reads every "<key>.npy" member of an archive (other members are skipped). Throws NpzError.
NpzArchive load_npz(const std::string& path);

// Writes a ZIP of the given members (name, bytes), stored or deflated; replaces the file.
void write_zip_members(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
                       bool deflate = false);
// Writes the arrays as "<key>.npy" members. Throws NpzError.
void save_npz(const std::string& path, const std::vector<std::pair<std::string, NpyArray>>& arrays,
              bool deflate = false);

}  // namespace framory
