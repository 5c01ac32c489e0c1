/*
 * Reads and writes ZIP archives of NumPy arrays. On loading, load_npz walks the archive directory,
 * read_member unpacks each array member into memory, and parse_npy checks its header through
 * HeaderParser and parse_descr before decoding the elements into an NpyArray in C order. Saving
 * runs the other way: encode_npy turns each array into bytes and write_zip_members hands them to
 * the ZIP writer. Declared sizes are checked against the limits below before buffers are allocated
 * from them, and malformed input ends in an NpzError. Nothing is kept between calls.
 */
#include "utils/npz.h"

#include "core/zip_archive.h"

#include <QList>
#include <QString>
#include <zip.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <system_error>

namespace framory {
namespace {

constexpr char kMagic[] = "\x93NUMPY";
// Leaves out the literal's terminating NUL, which is not part of the signature.
constexpr std::size_t kMagicLen = 6;
constexpr std::size_t kMaxHeaderLen = 10000;  // what numpy itself accepts by default
constexpr std::size_t kMaxDims = 32;
// Compared with the unpacked size the directory declares, before read_member allocates a buffer of
// that size.
constexpr std::uint64_t kMaxMemberBytes = 256ull << 20;
// Limits the sum of the declared sizes of the array members; skipped members do not count.
constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;
constexpr std::int64_t kMaxMembers = 4096;
// In characters, so a 'U' element takes at most 4 MiB.
constexpr std::size_t kMaxTextChars = 1u << 20;

// Being noreturn lets value-returning functions such as boolean() end in a call to it.
[[noreturn]] void fail(const std::string& what) { throw NpzError(what); }

// ---- .npy header --------------------------------------------------------------------------

struct DType {
    NpyArray::Kind kind = NpyArray::Kind::Real;
    char code = 'f';  // f, i, u, b, U, S
    // In bytes, also for text: '<U5' has an itemsize of 20.
    std::size_t itemsize = 8;
    bool big_endian = false;
};

// Splits a type string into byte order, code and size: '<f8' gives little-endian, 'f' and 8. A
// missing order sign means the machine's own order.
DType parse_descr(const std::string& descr) {
    std::size_t pos = 0;
    char order = '=';
    if (!descr.empty() && std::strchr("<>|=", descr[0]) != nullptr) order = descr[pos++];
    if (pos >= descr.size()) fail("bad element type '" + descr + "'");
    const char code = descr[pos++];
    // Tested before the digits, because an object type may carry no size and would otherwise get
    // the less specific message below.
    if (code == 'O') fail("object arrays are not supported");
    const std::string digits = descr.substr(pos);
    // Seven digits at most keep stoul in range and the later n * 4 from overflowing.
    if (digits.empty() || digits.size() > 7 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        fail("unsupported element type '" + descr + "'");
    }
    const std::size_t n = std::stoul(digits);
    DType t;
    t.code = code;
    t.big_endian = order == '>' || (order == '=' && std::endian::native == std::endian::big);
    switch (code) {
        case 'f':
            // Only the widths that parse_npy can bit-cast to float or double are accepted, so half
            // and extended precision are refused.
            if (n != 4 && n != 8) fail("unsupported element type '" + descr + "'");
            t.kind = NpyArray::Kind::Real;
            t.itemsize = n;
            break;
        case 'i':
        case 'u':
            if (n != 1 && n != 2 && n != 4 && n != 8) fail("unsupported element type '" + descr + "'");
            t.kind = NpyArray::Kind::Integer;
            t.itemsize = n;
            break;
        case 'b':
            if (n != 1) fail("unsupported element type '" + descr + "'");
            t.kind = NpyArray::Kind::Bool;
            t.itemsize = 1;
            break;
        case 'U':
        case 'S':
            if (n == 0 || n > kMaxTextChars) fail("unsupported element type '" + descr + "'");
            t.kind = NpyArray::Kind::Text;
            // 'U' counts characters stored as four-byte code points, while 'S' counts bytes.
            t.itemsize = code == 'U' ? n * 4 : n;
            break;
        default:
            fail("unsupported element type '" + descr + "'");
    }
    // '|' says that byte order does not apply, which holds only for one-byte elements and byte
    // strings: '|S10' and '|u1' pass, '|i4' and '|U1' do not.
    if (order == '|' && t.itemsize > 1 && code != 'S') fail("element type '" + descr + "' needs a byte order");
    return t;
}

struct Header {
    DType dtype;
    bool fortran_order = false;
    // Empty for a zero-dimensional array, which still holds one element.
    std::vector<std::size_t> shape;
};

// The header is a Python dict literal with exactly the keys descr, fortran_order and shape,
// e.g. {'descr': '<f8', 'fortran_order': False, 'shape': (147, 2), }; anything else is refused.
class HeaderParser {
public:
    explicit HeaderParser(const std::string& text) : s_(text) {}

    // Works with a single cursor: each helper starts at pos_ and leaves it just after what it
    // consumed. An empty dict gets through the loop and is refused by the key count at the end.
    Header parse() {
        Header h;
        std::set<std::string> seen;
        ws();
        expect('{');
        ws();
        while (!at('}')) {
            const std::string key = quoted();
            // Refusing repeats here and unknown keys below is what lets the final count of three
            // prove that exactly the required keys were present.
            if (!seen.insert(key).second) fail("repeated key '" + key + "' in array header");
            ws();
            expect(':');
            ws();
            if (key == "descr") {
                if (at('[')) fail("structured arrays are not supported");
                h.dtype = parse_descr(quoted());
            } else if (key == "fortran_order") {
                h.fortran_order = boolean();
            } else if (key == "shape") {
                h.shape = tuple();
            } else {
                fail("unexpected key '" + key + "' in array header");
            }
            // A trailing comma is accepted, since the loop condition then sees the closing brace;
            // two items without a comma between them are refused.
            separator('}', "malformed array header");
        }
        // Steps over the closing brace. After it only padding may follow, normally spaces and a
        // line feed.
        ++pos_;
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
        if (pos_ != s_.size()) fail("malformed array header");
        if (seen.size() != 3) fail("array header lacks descr, fortran_order or shape");
        return h;
    }

private:
    // False at the end of the text, so callers can test for a character without a bounds check of
    // their own.
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
    void ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    // After an item: a comma (and spaces), or the closing character next.
    void separator(char close, const char* error) {
        ws();
        if (at(',')) {
            ++pos_;
            ws();
        } else if (!at(close)) {
            fail(error);
        }
    }
    void expect(char c) {
        if (!at(c)) fail("malformed array header");
        ++pos_;
    }
    // Accepts either quote sign, but the closing one must match. Escapes are not interpreted: any
    // backslash is refused, including one before a quote, where the search stops early and leaves
    // the backslash in the result.
    std::string quoted() {
        if (!at('\'') && !at('"')) fail("malformed array header");
        const char q = s_[pos_++];
        const std::size_t end = s_.find(q, pos_);
        if (end == std::string::npos) fail("malformed array header");
        std::string out = s_.substr(pos_, end - pos_);
        if (out.find('\\') != std::string::npos) fail("malformed array header");
        pos_ = end + 1;
        return out;
    }
    bool boolean() {
        // The comparison is cut off at the end of the text, so a short remainder just does not
        // match. What follows the word is left to separator(), which refuses 'Truex'.
        if (s_.compare(pos_, 4, "True") == 0) {
            pos_ += 4;
            return true;
        }
        if (s_.compare(pos_, 5, "False") == 0) {
            pos_ += 5;
            return false;
        }
        fail("malformed array header");
    }
    // Reads '(147, 2)' as {147, 2}, '(5,)' as {5} and '()' as an empty list, the shape of a
    // scalar.
    std::vector<std::size_t> tuple() {
        std::vector<std::size_t> dims;
        expect('(');
        ws();
        while (!at(')')) {
            std::size_t start = pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) != 0) ++pos_;
            // No digits means a sign, a letter or a stray comma. Fifteen digits at most keep
            // stoull within 64 bits; whether the product of the dimensions is plausible is checked
            // in parse_npy.
            if (pos_ == start || pos_ - start > 15) fail("bad shape in array header");
            dims.push_back(std::stoull(s_.substr(start, pos_ - start)));
            if (dims.size() > kMaxDims) fail("too many dimensions in array header");
            separator(')', "bad shape in array header");
        }
        ++pos_;
        return dims;
    }

    // A reference, not a copy: the text must outlive the parser.
    const std::string& s_;
    std::size_t pos_ = 0;
};

// Builds the value from its most significant byte down, so neither the machine's byte order nor
// alignment matters. Little-endian bytes 34 12 (hex) are taken as 12, then 34, giving 0x1234. n
// must not exceed 8.
std::uint64_t read_uint(const unsigned char* p, std::size_t n, bool big_endian) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = big_endian ? i : n - 1 - i;
        v = (v << 8) | p[k];
    }
    return v;
}

// Returns UTF-8. Only NULs at the end are dropped as padding; those inside the text stay.
std::string decode_text(const unsigned char* p, const DType& t) {
    if (t.code == 'S') {
        std::size_t n = t.itemsize;
        while (n > 0 && p[n - 1] == 0) --n;  // trailing NULs are padding
        // Latin-1 maps every byte to one character, so byte strings of any content decode without
        // an error.
        return QString::fromLatin1(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n)).toStdString();
    }
    std::vector<char32_t> chars(t.itemsize / 4);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        chars[i] = static_cast<char32_t>(read_uint(p + i * 4, 4, t.big_endian));
        // Surrogates and values above 0x10FFFF are not Unicode characters and are refused before
        // Qt converts the text.
        if (chars[i] > 0x10FFFF || (chars[i] >= 0xD800 && chars[i] <= 0xDFFF)) fail("invalid character in text array");
    }
    while (!chars.empty() && chars.back() == 0) chars.pop_back();
    return QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size())).toStdString();
}

// The offset, in elements, of C-order element `index` in an array stored in Fortran order.
std::size_t fortran_offset(std::size_t index, const std::vector<std::size_t>& shape) {
    std::size_t offset = 0;
    std::size_t stride = 1;
    std::vector<std::size_t> idx(shape.size());
    // The last dimension varies fastest in C order, so the index is taken apart from the back. For
    // shape (2, 3), index 1 becomes (0, 1).
    for (std::size_t d = shape.size(); d-- > 0;) {
        // A zero dimension would divide by zero here, but then the element count is 0 and
        // parse_npy never calls this function.
        idx[d] = index % shape[d];
        index /= shape[d];
    }
    // In Fortran order the first dimension varies fastest, so strides grow from the front: with
    // shape (2, 3) they are 1 and 2, and (0, 1) lies at offset 2.
    for (std::size_t d = 0; d < shape.size(); ++d) {
        offset += idx[d] * stride;
        stride *= shape[d];
    }
    return offset;
}

// ---- ZIP ----------------------------------------------------------------------------------

struct ZipCloser {
    void operator()(zip_t* z) const {
        // Frees the handle without writing anything back, which suits an archive opened only for
        // reading.
        if (z) zip_discard(z);
    }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

std::string zip_error_text(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    // Copied before zip_error_fini, because the returned string belongs to the error object.
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

// Reads exactly the declared size and then proves that the member ends there. The buffer is
// allocated up front, so the caller must have limited the size first.
std::string read_member(zip_t* archive, zip_uint64_t index, zip_uint64_t size, const std::string& name) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) fail("cannot open member '" + name + "': " + zip_strerror(archive));
    std::string data(static_cast<std::size_t>(size), '\0');
    zip_uint64_t got = 0;
    bool ok = true;
    while (got < size) {
        // One call may deliver fewer bytes than asked for, hence the loop; 0 means an early end
        // and a negative value an error.
        const zip_int64_t n = zip_fread(file, data.data() + got, size - got);
        if (n <= 0) {
            ok = false;
            break;
        }
        got += static_cast<zip_uint64_t>(n);
    }
    char extra = 0;
    // Reading past the declared size must find the end (and makes libzip check the CRC).
    const zip_int64_t tail = ok ? zip_fread(file, &extra, 1) : -1;
    // The text is copied while the file is still open, since closing frees it. Closing comes
    // before the checks so that their exceptions do not leak the handle.
    const std::string file_error = zip_error_strerror(zip_file_get_error(file));
    const int close_code = zip_fclose(file);
    if (!ok || got != size) fail("member '" + name + "' is shorter than its directory entry: " + file_error);
    // A tail of 1 means more data than declared, a negative one a read error such as a checksum
    // mismatch.
    if (tail != 0) fail("member '" + name + "' does not match its directory entry: " + file_error);
    if (close_code != 0) fail("member '" + name + "' is damaged: " + zip_error_text(close_code));
    return data;
}

}  // namespace

// ---- NpyArray -----------------------------------------------------------------------------

std::size_t NpyArray::size() const {
    // Starting at 1 gives a scalar with an empty shape one element; any zero dimension makes the
    // result 0.
    std::size_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

NpyArray NpyArray::real(std::vector<std::size_t> shape, std::vector<double> values) {
    NpyArray a;
    a.kind = Kind::Real;
    a.shape = std::move(shape);
    a.values = std::move(values);
    // Tested after the moves, on the array's own members, as the parameters have been emptied by
    // then.
    if (a.values.size() != a.size()) throw NpzError("array values do not match its shape");
    return a;
}

// The shape stays empty, which makes size() 1. The value is stored twice because encode_npy checks
// the length of values for integer arrays too, although it writes from integers.
NpyArray NpyArray::integer_scalar(std::int64_t value) {
    NpyArray a;
    a.kind = Kind::Integer;
    a.integers = {value};
    a.values = {static_cast<double>(value)};
    return a;
}

NpyArray NpyArray::text_scalar(std::string text) {
    NpyArray a;
    a.kind = Kind::Text;
    a.texts = {std::move(text)};
    return a;
}

// The layout is six signature bytes, two version bytes, the header length, the header and the
// data. With version 1 and a header of 118 bytes, the data starts at 10 + 118 = 128.
NpyArray parse_npy(const std::string& bytes) {
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    // Ten bytes cover the whole prefix of version 1; the two extra length bytes of later versions
    // are checked once the version is known.
    if (bytes.size() < kMagicLen + 4 || std::memcmp(raw, kMagic, kMagicLen) != 0) fail("not an array file");
    const int major = raw[6];
    const int minor = raw[7];
    if (major < 1 || major > 3 || minor != 0) fail("unsupported array file version");
    const std::size_t len_bytes = major == 1 ? 2 : 4;
    const std::size_t header_start = 8 + len_bytes;
    if (bytes.size() < header_start) fail("truncated array file");
    const std::uint64_t header_len = read_uint(raw + 8, len_bytes, false);
    if (header_len > kMaxHeaderLen) fail("array header too long");
    // The subtraction cannot wrap, because the size was just shown to reach header_start.
    if (header_len > bytes.size() - header_start) fail("truncated array header");
    const std::string header_text = bytes.substr(header_start, static_cast<std::size_t>(header_len));
    for (unsigned char c : header_text) {
        // Only printable ASCII and common white space pass, even in version 3, whose headers may
        // be UTF-8.
        if (c >= 0x80 || (c < 0x20 && c != '\n' && c != '\t' && c != '\r')) fail("malformed array header");
    }
    const Header h = HeaderParser(header_text).parse();

    const std::size_t data_start = header_start + static_cast<std::size_t>(header_len);
    const std::size_t available = bytes.size() - data_start;
    std::size_t count = 1;
    for (auto d : h.shape) {
        // Dividing instead of multiplying keeps the product from overflowing. An element takes at
        // least one byte, so a count above the available bytes can never fit.
        if (d != 0 && count > available / d) fail("array shape larger than its data");
        count *= d;
    }
    // The first test guards the multiplication in the second, which demands an exact fit: surplus
    // bytes are refused as well as missing ones.
    if (count > available / h.dtype.itemsize || count * h.dtype.itemsize != available) {
        fail("array data size does not match its shape");
    }

    NpyArray out;
    out.kind = h.dtype.kind;
    out.shape = h.shape;
    // With fewer than two dimensions both orders are the same, so the conversion is skipped.
    const bool reorder = h.fortran_order && h.shape.size() > 1;
    switch (out.kind) {
        case NpyArray::Kind::Text:
            out.texts.reserve(count);
            break;
        // Integer arrays fill both integers and values, so this case falls through to reserve the
        // second list too.
        case NpyArray::Kind::Integer:
            out.integers.reserve(count);
            [[fallthrough]];
        default:
            out.values.reserve(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t src = reorder ? fortran_offset(i, h.shape) : i;
        const unsigned char* p = raw + data_start + src * h.dtype.itemsize;
        const DType& t = h.dtype;
        switch (t.kind) {
            case NpyArray::Kind::Real: {
                const std::uint64_t bits = read_uint(p, t.itemsize, t.big_endian);
                if (t.itemsize == 8) {
                    out.values.push_back(std::bit_cast<double>(bits));
                } else {
                    // Widening float to double is exact.
                    out.values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
                }
                break;
            }
            case NpyArray::Kind::Integer: {
                const std::uint64_t bits = read_uint(p, t.itemsize, t.big_endian);
                std::int64_t v;
                if (t.code == 'u') {
                    // The upper half of the unsigned 64-bit range has no place in the signed
                    // integers list, so it is an error rather than a wrapped negative number.
                    if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        fail("integer value out of range");
                    }
                    v = static_cast<std::int64_t>(bits);
                } else {
                    // Moves the element's sign bit to bit 63, and the signed right shift copies it
                    // back down. For a one-byte 0xFF the shift is 56 and the result -1; for eight
                    // bytes it is 0.
                    const unsigned shift = static_cast<unsigned>(64 - 8 * t.itemsize);
                    v = static_cast<std::int64_t>(bits << shift) >> shift;  // sign-extend
                }
                out.integers.push_back(v);
                // Values beyond 2^53 may be rounded here; integers keeps them exactly.
                out.values.push_back(static_cast<double>(v));
                break;
            }
            case NpyArray::Kind::Bool:
                if (*p > 1) fail("invalid truth value");
                out.values.push_back(*p);
                break;
            case NpyArray::Kind::Text:
                out.texts.push_back(decode_text(p, t));
                break;
        }
    }
    return out;
}

// Writes version 1.0 in C order and little-endian whatever the machine, with one fixed type for
// each kind except text, whose width follows the longest entry.
std::string encode_npy(const NpyArray& a) {
    // The writing loop runs to size() and indexes the lists directly, so their lengths must be
    // checked before it.
    if (a.kind != NpyArray::Kind::Text && a.values.size() != a.size()) throw NpzError("array values do not match its shape");
    if (a.kind == NpyArray::Kind::Integer && a.integers.size() != a.size()) throw NpzError("array values do not match its shape");
    if (a.kind == NpyArray::Kind::Text && a.texts.size() != a.size()) throw NpzError("array texts do not match its shape");

    std::vector<QList<uint>> code_points;
    // Starts at 1 because a width of 0 is refused by parse_descr; an array of empty texts is
    // written as '<U1'.
    std::size_t chars = 1;
    std::string descr;
    switch (a.kind) {
        case NpyArray::Kind::Real:
            descr = "<f8";
            break;
        case NpyArray::Kind::Integer:
            descr = "<i8";
            break;
        case NpyArray::Kind::Bool:
            descr = "|b1";
            break;
        case NpyArray::Kind::Text:
            for (const auto& t : a.texts) {
                // Counting code points rather than UTF-8 bytes gives the width the type string
                // needs. The converted texts are kept for the writing loop.
                code_points.push_back(QString::fromStdString(t).toUcs4());
                chars = std::max(chars, static_cast<std::size_t>(code_points.back().size()));
            }
            descr = "<U" + std::to_string(chars);
            break;
    }
    std::string shape = "(";
    for (std::size_t i = 0; i < a.shape.size(); ++i) {
        if (i > 0) shape += ", ";
        shape += std::to_string(a.shape[i]);
    }
    // Python reads (5) as a number, so a single dimension needs the comma: (5,).
    if (a.shape.size() == 1) shape += ",";
    shape += ")";
    std::string header = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // Pad with spaces and a final line feed so that the data starts on a multiple of 64.
    const std::size_t total = 10 + header.size() + 1;
    // The 10 bytes are the signature, version and length field, the 1 is the line feed. A dict of
    // 60 characters makes 71, so 57 spaces bring it to 128. The outer remainder adds nothing when
    // the total already fits.
    header.append((64 - total % 64) % 64, ' ');
    header += '\n';

    std::string out(kMagic, kMagicLen);
    out += '\x01';
    out += '\x00';
    // The length covers the padding and line feed too, low byte first in the two bytes of version
    // 1.
    out += static_cast<char>(header.size() & 0xFF);
    out += static_cast<char>((header.size() >> 8) & 0xFF);
    out += header;
    auto put_le = [&out](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        switch (a.kind) {
            case NpyArray::Kind::Real:
                put_le(std::bit_cast<std::uint64_t>(a.values[i]), 8);
                break;
            case NpyArray::Kind::Integer:
                put_le(static_cast<std::uint64_t>(a.integers[i]), 8);
                break;
            case NpyArray::Kind::Bool:
                // Any nonzero value is written as 1, since parse_npy accepts no other true value.
                out += a.values[i] != 0 ? '\x01' : '\x00';
                break;
            case NpyArray::Kind::Text:
                for (std::size_t c = 0; c < chars; ++c) {
                    // Shorter texts are filled with zeros to the common width, which decode_text
                    // strips again; NULs at the end of a text are therefore lost on reading.
                    put_le(c < static_cast<std::size_t>(code_points[i].size()) ? code_points[i][static_cast<qsizetype>(c)] : 0, 4);
                }
                break;
        }
    }
    return out;
}

NpzArchive load_npz(const std::string& path) {
    int code = 0;
    // ZIP_CHECKCONS asks libzip for stricter consistency checks while opening.
    ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) fail("cannot read '" + path + "': " + zip_error_text(code));
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries < 0 || entries > kMaxMembers) fail("'" + path + "' has too many members");

    NpzArchive out;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        // The valid bits tell which fields libzip filled in, so each is tested before its field is
        // used.
        if (zip_stat_index(archive.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0) {
            fail("cannot read member " + std::to_string(i) + " of '" + path + "'");
        }
        const std::string name = st.name;
        constexpr std::string_view suffix = ".npy";
        // A name that is nothing but the suffix is skipped as well, as its key would be empty.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;  // not an array
        }
        const std::string key = name.substr(0, name.size() - suffix.size());
        if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
            (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
            fail("member '" + name + "' uses an unsupported compression");
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
            fail("member '" + name + "' is encrypted");
        }
        if (st.size > kMaxMemberBytes) fail("member '" + name + "' is too large");
        // Cannot overflow: there are at most 4096 members of at most 256 MiB each. Both size
        // limits are applied before the member is read.
        total += st.size;
        if (total > kMaxArchiveBytes) fail("'" + path + "' is too large");
        // Tested before reading, so a repeated name is an error instead of one of the arrays being
        // picked silently.
        if (out.count(key) != 0) fail("member '" + name + "' appears twice");
        const std::string bytes = read_member(archive.get(), index, st.size, name);
        try {
            out.emplace(key, parse_npy(bytes));
        } catch (const NpzError& e) {
            // Rethrown with the member's name, which parse_npy does not know.
            fail("member '" + name + "': " + e.what());
        }
    }
    return out;
}

// Turns the writer's exceptions into NpzError with the path added, so callers have one type to
// catch.
void write_zip_members(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
                       bool deflate) {
    try {
        write_zip_file(path, members, deflate);
    } catch (const std::exception& e) {
        fail("cannot write '" + path + "': " + e.what());
    }
}

void save_npz(const std::string& path, const std::vector<std::pair<std::string, NpyArray>>& arrays, bool deflate) {
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(arrays.size());
    // All arrays are encoded in memory before the file is written, so one whose values do not
    // match its shape throws before the path is touched.
    for (const auto& [key, array] : arrays) members.emplace_back(key + ".npy", encode_npy(array));
    write_zip_members(path, members, deflate);
}

}  // namespace framory
