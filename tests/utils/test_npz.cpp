/*
 * Exercises the reading and writing of NumPy arrays, singly and inside zip archives. Two helpers
 * assemble array members byte by byte, so parse_npy meets layouts and defects without save_npz
 * having to produce them. Archive tests go through real files in a TempDir: one writes arrays and
 * reads them back, another alters a saved archive's bytes before loading it. Rejection is expected
 * to surface as NpzError in each case.
 */
#include "utils/npz.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace framory {
namespace {

using test::TempDir;

// A ".npy" member with a hand-written header (format 1.0 unless told).
std::string npy(const std::string& header, const std::string& data, int major = 1) {
    // The explicit length 6 counts the magic bytes without the literal's terminating null.
    std::string out("\x93NUMPY", 6);
    out += static_cast<char>(major);
    out += '\0';
    const std::size_t len = header.size();
    // The header length goes low byte first: 300 is 0x012C, written as 2C 01.
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>((len >> 8) & 0xFF);
    // Versions above 1 have a four-byte length field. These two zeros are its high half, so the
    // header must stay below 65536 bytes.
    if (major > 1) out += std::string(2, '\0');
    return out + header + data;
}

std::string le_doubles(std::initializer_list<double> values) {
    std::string out;
    // Copies each double's in-memory bytes, so the result matches '<f8' on a little-endian host.
    for (double v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

TEST(Npz, RoundTripsTheArrayKindsAModelUses) {
    TempDir dir;
    for (bool deflate : {false, true}) {
        const std::string path = dir.file(deflate ? "d.npz" : "s.npz");
        save_npz(path,
                 {{"kind", NpyArray::text_scalar("ridge")},
                  {"W", NpyArray::real({3, 2}, {1, 2, 3, 4, 5, -6.5})},
                  {"k", NpyArray::integer_scalar(-7)},
                  {"v", NpyArray::real({2}, {0.1, 1e300})}},
                 deflate);
        const NpzArchive a = load_npz(path);
        // ASSERT ends the test on a wrong count, before the lookups below.
        ASSERT_EQ(a.size(), 4u);
        EXPECT_EQ(a.at("kind").texts, std::vector<std::string>{"ridge"});
        EXPECT_TRUE(a.at("kind").shape.empty());
        EXPECT_EQ(a.at("W").shape, (std::vector<std::size_t>{3, 2}));
        EXPECT_EQ(a.at("W").values, (std::vector<double>{1, 2, 3, 4, 5, -6.5}));
        EXPECT_EQ(a.at("k").integers, std::vector<std::int64_t>{-7});
        EXPECT_EQ(a.at("v").values, (std::vector<double>{0.1, 1e300}));
    }
}

TEST(Npz, ReadsOtherLayoutsNumpyWrites) {
    // Fortran order, big-endian reals, version 2 headers, 32-bit integers, bytes and unicode texts.
    const NpyArray f = parse_npy(npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }\n",
                                     le_doubles({1, 4, 2, 5, 3, 6})));
    // Column order stores 1,4 then 2,5 then 3,6; the parser must hand back rows 1,2,3 and 4,5,6.
    EXPECT_EQ(f.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));

    std::string be(8, '\0');
    be[0] = '\x40';  // 2.0 big-endian
    EXPECT_EQ(parse_npy(npy("{'descr': '>f8', 'fortran_order': False, 'shape': (), }\n", be, 2)).values,
              std::vector<double>{2.0});

    // The length 8 keeps the embedded nulls. Four FF bytes must be sign-extended to -1, not read
    // as 4294967295.
    const NpyArray i4 = parse_npy(npy("{'descr': '<i4', 'fortran_order': False, 'shape': (2,), }\n",
                                      std::string("\x05\0\0\0\xff\xff\xff\xff", 8)));
    EXPECT_EQ(i4.integers, (std::vector<std::int64_t>{5, -1}));

    EXPECT_EQ(parse_npy(npy("{'descr': '|S8', 'fortran_order': False, 'shape': (), }\n", std::string("knn\0\0\0\0\0", 8)))
                  .texts,
              std::vector<std::string>{"knn"});
    // '<U2' holds two four-byte code points: U+00E9, then null padding that must be dropped. The
    // expected text is its UTF-8 form, C3 A9.
    const std::string u = std::string("\xe9\0\0\0", 4) + std::string(4, '\0');
    EXPECT_EQ(parse_npy(npy("{'descr': '<U2', 'fortran_order': False, 'shape': (), }\n", u)).texts,
              std::vector<std::string>{"\xc3\xa9"});
}

TEST(Npz, RefusesMalformedOrHostileArrays) {
    const std::string two = le_doubles({1, 2});
    // Each entry should have one defect. In "overflowing shape" the dimensions are 2^32 each, so a
    // plain 64-bit product wraps to 0 and could pass a size check; "shape beyond data" claims 16
    // billion bytes but supplies 16.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"object array", npy("{'descr': '|O', 'fortran_order': False, 'shape': (2,), }\n", std::string(16, '\0'))},
        {"structured", npy("{'descr': [('a', '<f8')], 'fortran_order': False, 'shape': (2,), }\n", two)},
        {"shape beyond data", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1000000000, 2), }\n", two)},
        {"overflowing shape",
         npy("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296, 4294967296), }\n", two)},
        {"one byte short", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }\n", two.substr(1))},
        {"trailing bytes", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }\n", two + "x")},
        {"header longer than member", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }\n", "").substr(0, 30)},
        {"missing key", npy("{'descr': '<f8', 'shape': (2,), }\n", two)},
        {"unknown key", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), 'x': 1}\n", two)},
        {"code in header", npy("{'descr': '<f8', 'fortran_order': __import__('os'), 'shape': (2,), }\n", two)},
        {"unsupported type", npy("{'descr': '<c16', 'fortran_order': False, 'shape': (1,), }\n", std::string(16, '\0'))},
        {"bad magic", "\x93NUMPZ" + npy("{}", "").substr(6)},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : cases) {
        // Names the failing case, since the assertion is the same for each.
        SCOPED_TRACE(name);
        EXPECT_THROW(parse_npy(bytes), NpzError);
    }
}

TEST(Npz, RefusesDamagedArchives) {
    TempDir dir;
    const std::string good = dir.file("good.npz");
    save_npz(good, {{"W", NpyArray::real({64}, std::vector<double>(64, 0.5))}});
    const std::string bytes = test::read_text_file(good);

    struct Case {
        const char* name;
        std::string content;
    };
    std::string flipped = bytes;
    // 0.5 is stored little-endian as six zero bytes, then E0 3F, and '?' is 3F. Flipping one bit
    // leaves the sizes intact, so only the checksum can reveal the change.
    flipped[bytes.find("\xe0?")] ^= 0x01;  // a byte of the first element (stored, not compressed)
    // A zip's directory sits at its end, so keeping the first half loses it.
    const std::vector<Case> cases = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"checksum mismatch", flipped},
        {"not a zip", "just some text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".npz");
        test::write_text_file(path, c.content);
        EXPECT_THROW(load_npz(path), NpzError);
    }
    EXPECT_THROW(load_npz(dir.file("absent.npz")), NpzError);

    // A hostile member inside a well-formed archive names the member.
    const std::string hostile = dir.file("hostile.npz");
    // The text member comes first, so the error must name the array that failed, not merely the
    // first entry.
    write_zip_members(hostile, {{"readme.txt", "ignored"},
                                {"X.npy", npy("{'descr': '|O', 'fortran_order': False, 'shape': (1,), }\n",
                                              std::string(8, '\0'))}});
    // A try block is used because the message is checked too; ADD_FAILURE records the failure if
    // nothing is thrown.
    try {
        load_npz(hostile);
        ADD_FAILURE() << "object array accepted";
    } catch (const NpzError& e) {
        EXPECT_NE(std::string(e.what()).find("X.npy"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace framory
