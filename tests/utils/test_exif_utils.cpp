/*
 * Checks how EXIF values become display text and how they are read from files. The first tests
 * pass hand-made values straight to the formatter. The later ones assemble a TIFF block byte by
 * byte, place it in a small JPEG and read that back, which allows values and damage that an
 * ordinary writer would not produce. Reading must give whatever fields it can and report trouble
 * as log warnings, not exceptions, so a log capture is opened before the reads whose warnings are
 * counted. The last test repeats this on several threads at once.
 */
#include "utils/exif_utils.h"
#include "utils/exif_reader.h"

#include "core/logging_config.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace framory {
namespace {

// Also used for byte values through the second argument. A text with zero bytes inside must come
// as a std::string with an explicit length, or it would end at the first zero.
ExifTagValue text(std::string s, ExifTagValue::Kind kind = ExifTagValue::Kind::Text) {
    ExifTagValue v;
    v.kind = kind;
    v.text = std::move(s);
    return v;
}
ExifTagValue rational(std::int64_t num, std::int64_t den) {
    ExifTagValue v;
    v.kind = ExifTagValue::Kind::Rationals;
    v.rationals = {{num, den}, {99, 1}};  // only the first value counts
    return v;
}
ExifTagValue integers(std::vector<std::int64_t> values) {
    ExifTagValue v;
    v.kind = ExifTagValue::Kind::Integers;
    v.integers = std::move(values);
    return v;
}

TEST(ExifFormat, ValueTable) {
    struct Case { const char* name; ExifTagValue value; const char* expected; };
    // Flash is a set of bits: 89 = 64 + 16 + 8 + 1, where 1 means fired, 8 + 16 together mean auto
    // and 64 means red-eye reduction. For 16 the first bit is clear, so the rest is ignored. A
    // number outside a table, such as LightSource 16, is shown as it is. The literal starting with
    // the byte ff is split in two because a hex escape would otherwise swallow the letters a and
    // b.
    const Case cases[] = {
        // Texts and bytes.
        {"Make", text("  Canon   "), "Canon"},
        {"LensModel", text(std::string("EF 50mm\0\0", 9), ExifTagValue::Kind::Bytes), "EF 50mm"},
        {"LensMake", text("\xff" "ab ", ExifTagValue::Kind::Bytes), "\xef\xbf\xbd" "ab"},
        // Exposure time: 1/den only for numerator 1 and denominator above 1; never reduced.
        {"ExposureTime", rational(1, 250), "1/250 s"},
        {"ExposureTime", rational(2, 1), "2.000 s"},
        {"ExposureTime", rational(1, 1), "1.000 s"},
        {"ExposureTime", rational(8, 1000), "0.008 s"},
        {"ExposureTime", rational(10, 1250), "0.008 s"},
        {"ExposureTime", rational(1, 0), "N/A (div by zero)"},
        {"FNumber", rational(56, 10), "f/5.6"},
        {"FNumber", rational(0, 0), "N/A (div by zero)"},
        {"ApertureValue", rational(497, 100), "4.97 APEX"},
        {"ShutterSpeedValue", rational(-1, 3), "-0.33 APEX"},
        {"ExposureBiasValue", rational(-2, 3), "-0.7 EV"},
        {"ExposureBiasValue", rational(0, 1), "+0.0 EV"},
        {"ExposureBiasValue", rational(1, 3), "+0.3 EV"},
        {"ExposureBiasValue", rational(1, 4), "+0.2 EV"},  // 0.25: half goes to the even digit
        {"FocalLength", rational(50, 1), "50 mm"},
        {"FocalLength", rational(105, 2), "52 mm"},  // 52.5 -> even
        {"ImageNumber", rational(1, 20), "0.05"},
        {"ImageNumber", rational(3, 2), "3/2"},
        {"ImageNumber", rational(0, 5), "0/5"},
        // Integers and value tables.
        {"ExposureProgram", integers({3}), "Aperture priority"},
        {"ExposureProgram", integers({42}), "42"},
        {"MeteringMode", integers({255}), "Other"},
        {"MeteringMode", integers({5}), "Pattern"},
        {"ExposureMode", integers({2}), "Auto bracket"},
        {"WhiteBalance", integers({1, 0}), "Manual"},
        {"LightSource", integers({21}), "D65"},
        {"LightSource", integers({16}), "16"},
        {"Flash", integers({16}), "No Flash"},
        {"Flash", integers({0}), "No Flash"},
        {"Flash", integers({25}), "Fired, Auto"},
        {"Flash", integers({89}), "Fired, Auto, Red-eye reduction"},
        {"Flash", integers({7}), "Fired, Strobe return detected"},
        {"Flash", integers({5}), "Fired, No strobe return"},
        {"Flash", integers({9}), "Fired, Compulsory"},
        {"Flash", integers({17}), "Fired, Suppressed"},
        {"FocalLength", integers({35}), "35 mm"},
        {"ISOSpeedRatings", integers({100, 200}), "100, 200"},
        {"ImageNumber", integers({1234, 5}), "1234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_format_exif_tag_value(c.name, c.value), c.expected) << c.name;
    }
}

TEST(ExifFormat, OtherKindsUseTheirText) {
    ExifTagValue v;
    v.kind = ExifTagValue::Kind::Other;
    // The two forms differ on purpose: the ISO tag joins the items with commas, while another tag
    // shows the printable text with its outer blanks removed.
    v.items = {"100", "400"};
    v.printable = " 100 400 ";
    EXPECT_EQ(_format_exif_tag_value("ISOSpeedRatings", v), "100, 400");
    EXPECT_EQ(_format_exif_tag_value("FNumber", v), "100 400");
}

TEST(ExifFormat, TextsAreCutAndControlCharactersReplaced) {
    // Up to 256 characters are shown whole; longer text keeps 255 and gets an ellipsis, so the
    // result is again 256 long.
    const std::string a255(255, 'a');
    std::string e300;
    // This letter takes two bytes in UTF-8, so 300 of them are 600 bytes. A cut by bytes would end
    // after 127 letters and split the next one.
    for (int i = 0; i < 300; ++i) e300 += "\u00e9";
    std::string e255;
    for (int i = 0; i < 255; ++i) e255 += "\u00e9";
    ExifTagValue printable;
    printable.kind = ExifTagValue::Kind::Other;
    printable.printable = std::string(1000, '7');
    ExifTagValue many_isos;
    many_isos.kind = ExifTagValue::Kind::Other;
    many_isos.items.assign(200, "100");  // "100, 100, ..." is 998 characters
    std::string iso_prefix = "100";  // its first 255 characters
    while (iso_prefix.size() < 255) iso_prefix += ", 100";
    // The loop adds five characters at a time and overshoots: 3 + 51 x 5 = 258, cut here to 255.
    iso_prefix.resize(255);

    struct Case { const char* name; ExifTagValue value; std::string expected; };
    const Case cases[] = {
        {"Model", text(std::string(256, 'a')), std::string(256, 'a')},  // the longest shown whole
        {"Model", text(std::string(257, 'a')), a255 + "\u2026"},
        {"Model", text(e300), e255 + "\u2026"},  // cut between characters, not bytes
        {"Model", text("EOS\x1b[31m5D\nII"), "EOS\ufffd[31m5D\ufffdII"},
        {"LensModel", text(std::string("Art\x7f\xc2\x85 35\0\0", 12), ExifTagValue::Kind::Bytes), "Art\ufffd\ufffd 35"},
        {"LensMake", printable, std::string(255, '7') + "\u2026"},
        {"ISOSpeedRatings", many_isos, iso_prefix + "\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_format_exif_tag_value(c.name, c.value), c.expected) << c.name << " " << c.value.text.size();
    }
}

// ---- Files with EXIF built byte by byte -------------------------------------------------

enum : std::uint16_t { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, SRATIONAL = 10 };

// One directory entry before it is laid out. The count is the number of values, not of bytes, and
// is written as given, so a test can claim more values than the data holds.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::string data;  // little-endian value bytes
};

void put16(std::string& s, std::uint32_t v) {
    // Low byte first, to match the II mark in the header.
    s.push_back(char(v & 0xff));
    s.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
Entry ascii(std::uint16_t tag, const std::string& s) {
    // TIFF counts the closing zero byte as part of the text: EOS 5D has 6 letters and a count of
    // 7.
    return {tag, ASCII, std::uint32_t(s.size() + 1), s + std::string(1, '\0')};
}
Entry shorts(std::uint16_t tag, std::vector<std::uint16_t> values) {
    std::string d;
    for (auto v : values) put16(d, v);
    return {tag, SHORT, std::uint32_t(values.size()), d};
}
Entry long1(std::uint16_t tag, std::uint32_t v) {
    std::string d;
    put32(d, v);
    return {tag, LONG, 1, d};
}
Entry rat(std::uint16_t tag, std::int64_t num, std::int64_t den, bool is_signed = false) {
    std::string d;
    // The cast keeps the bit pattern of a negative number, so -2 is stored as fffffffe. The signed
    // type below is what makes a reader take it as -2 again.
    put32(d, std::uint32_t(num));
    put32(d, std::uint32_t(den));
    return {tag, std::uint16_t(is_signed ? SRATIONAL : RATIONAL), 1, d};
}

// One IFD at `offset`, its out-of-line values right after it.
std::string ifd_bytes(const std::vector<Entry>& entries, std::uint32_t offset) {
    std::string head, data;
    put16(head, std::uint32_t(entries.size()));
    // The directory takes 2 bytes for the entry count, 12 for each entry and 4 for the link to the
    // next one. With four entries at offset 8 the values start at 8 + 2 + 48 + 4 = 62.
    const std::uint32_t data_start = offset + 2 + 12 * std::uint32_t(entries.size()) + 4;
    for (const auto& e : entries) {
        put16(head, e.tag);
        put16(head, e.type);
        put32(head, e.count);
        // A value of up to four bytes sits in the entry itself, padded with zeros. A longer one
        // goes behind the directory, and the entry holds its position instead.
        if (e.data.size() <= 4) {
            head += e.data + std::string(4 - e.data.size(), '\0');
        } else {
            // Positions count from the start of the TIFF block and not from this directory, which
            // is why the caller has to pass in the offset.
            put32(head, data_start + std::uint32_t(data.size()));
            data += e.data;
            // Keeps the next value at an even position, as TIFF requires.
            if (data.size() % 2) data.push_back('\0');
        }
    }
    // Zero means that no further directory follows.
    put32(head, 0);
    return head + data;
}

// TIFF header, IFD0 (with a pointer to the Exif IFD when there is one) and the Exif IFD.
std::string tiff_bytes(std::vector<Entry> ifd0, const std::vector<Entry>& exif) {
    std::string out = "II";
    put16(out, 42);
    // IFD0 starts right after this header, which is 8 bytes long.
    put32(out, 8);
    // The entry goes in with a dummy value first, because its own 12 bytes move the place where
    // the Exif IFD will start. Only then can the offset be measured.
    if (!exif.empty()) ifd0.push_back(long1(0x8769, 0));
    const std::uint32_t exif_offset = 8 + std::uint32_t(ifd_bytes(ifd0, 8).size());
    if (!exif.empty()) {
        // Replacing the value does not change the size, since one LONG fits inside its entry, so
        // the measured offset stays right. With kIfd0 the result is 8 + 72 = 80.
        ifd0.back() = long1(0x8769, exif_offset);
        return out + ifd_bytes(ifd0, 8) + ifd_bytes(exif, exif_offset);
    }
    return out + ifd_bytes(ifd0, 8);
}

// A small JPEG with the given TIFF block as its EXIF segment.
void write_jpeg_with_exif(const std::string& path, const std::string& tiff) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(90, 120, 150)), jpeg);
    // The explicit length of 6 keeps the two zero bytes that belong to the EXIF mark.
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    std::string app1 = "\xff\xe1";
    // The segment length includes its own two bytes but not the marker. It is written high byte
    // first, unlike the TIFF block, and must stay within 65535, which limits how much a test can
    // put in.
    const std::size_t len = payload.size() + 2;
    app1.push_back(char(len >> 8));
    app1.push_back(char(len & 0xff));
    app1 += payload;
    std::string bytes(jpeg.begin(), jpeg.end());
    bytes.insert(2, app1);  // right after the start-of-image marker
    test::write_text_file(path, bytes);
}

// The blanks after the make are there to be trimmed. The numeric tag is the image number, expected
// as 4711 below.
const std::vector<Entry> kIfd0 = {
    ascii(0x010F, "Canon   "), ascii(0x0110, "EOS 5D"), long1(0x9211, 4711)};
// Entries stand in ascending tag order, as TIFF wants them. The report uses another order:
// ISOSpeedRatings (8827) comes before ShutterSpeedValue (9201) here but after it there.
const std::vector<Entry> kExif = {
    rat(0x829A, 8, 1000),           // ExposureTime, not reduced
    rat(0x829D, 56, 10),            // FNumber
    shorts(0x8822, {2}),            // ExposureProgram
    shorts(0x8827, {100, 200}),     // ISOSpeedRatings
    rat(0x9201, 797, 100, true),    // ShutterSpeedValue
    rat(0x9202, 0, 0),              // ApertureValue with zero denominator
    rat(0x9204, -2, 3, true),       // ExposureBiasValue
    shorts(0x9207, {5}),            // MeteringMode
    shorts(0x9208, {16}),           // LightSource outside the table
    shorts(0x9209, {89}),           // Flash
    rat(0x920A, 50, 1),             // FocalLength
    shorts(0xA402, {0}),            // ExposureMode
    shorts(0xA403, {1}),            // WhiteBalance
    ascii(0xA433, "  Sigma "),      // LensMake
    {0xA434, UNDEFINED, 9, std::string("Art 35\0\0\0", 9)},  // LensModel stored as bytes
};

TEST(ExifRead, EveryFieldInTableOrder) {
    test::TempDir dir;
    const std::string path = dir.file("exif.jpg");
    write_jpeg_with_exif(path, tiff_bytes(kIfd0, kExif));
    ScopedLogCapture capture;
    const ExifFields expected = {
        {"Make", "Canon"},
        {"Model", "EOS 5D"},
        {"ExposureTime", "0.008 s"},
        {"FNumber", "f/5.6"},
        {"ApertureValue", "N/A (div by zero)"},
        {"ShutterSpeedValue", "7.97 APEX"},
        {"ISOSpeedRatings", "100, 200"},
        {"ExposureProgram", "Normal program"},
        {"ExposureBiasValue", "-0.7 EV"},
        {"MeteringMode", "Pattern"},
        {"Flash", "Fired, Auto, Red-eye reduction"},
        {"FocalLength", "50 mm"},
        {"LensMake", "Sigma"},
        {"LensModel", "Art 35"},
        {"ImageNumber", "4711"},
        {"ExposureMode", "Auto"},
        {"WhiteBalance", "Manual"},
        {"LightSource", "16"},
    };
    EXPECT_EQ(get_formatted_exif_data(path), expected);
    // Values that are merely odd, such as the zero denominator, are no reason for a warning.
    EXPECT_EQ(capture.count("EXIF", LogLevel::WARNING), 0);
}

TEST(ExifRead, DamagedEmbeddedProfileKeepsTheExif) {
    test::TempDir dir;
    const std::string path = dir.file("bad_profile.jpg");
    // With no Exif entries the block holds IFD0 alone, so three fields are expected at the end.
    write_jpeg_with_exif(path, tiff_bytes(kIfd0, {}));
    std::ifstream in(path, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An ICC chunk whose profile claims 2 GB but holds 128 bytes.
    std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + "\x7f\xff\xff\xff" + std::string(124, 'p');
    // The ICC header before the profile is 14 bytes: the name, a zero byte, then chunk 1 of 1.
    const std::size_t len = payload.size() + 2;
    const std::string app2 = std::string("\xff\xe2", 2) + char(len >> 8) + char(len & 0xff) + payload;
    // The damaged profile goes ahead of the EXIF segment, so a reader going through the file meets
    // it first. The stream is a temporary and closes at the end of this statement, so the file is
    // complete before it is read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << jpeg.substr(0, 2) + app2 + jpeg.substr(2);
    const ExifFields expected = {{"Make", "Canon"}, {"Model", "EOS 5D"}, {"ImageNumber", "4711"}};
    EXPECT_EQ(get_formatted_exif_data(path), expected);
}

TEST(ExifRead, FilesWithoutExifOrUnreadable) {
    test::TempDir dir;
    const std::string png = dir.file("plain.png");
    const std::string bmp = dir.file("plain.bmp");
    cv::imwrite(png, cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(128)));
    cv::imwrite(bmp, cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(128)));
    test::write_text_file(dir.file("notes.txt"), "not an image at all");
    {
        // Having no EXIF is normal for a picture, so it gives an empty result without a warning.
        // The capture lives in its own block and does not mix with those below.
        ScopedLogCapture capture;
        EXPECT_TRUE(get_formatted_exif_data(png).empty());
        EXPECT_TRUE(get_formatted_exif_data(bmp).empty());
        EXPECT_EQ(capture.count("EXIF", LogLevel::WARNING), 0);
    }
    struct Case { std::string path; std::string log; };
    // The second case passes a directory: it exists, so it is not reported as missing but fails on
    // reading. Only the start of that message is compared, since the reason after it is not fixed
    // here.
    const Case failing[] = {
        {dir.file("missing.jpg"), "EXIF Error: File not found - " + dir.file("missing.jpg")},
        {dir.path(), "EXIF Error reading " + dir.path() + ": "},
    };
    for (const auto& c : failing) {
        ScopedLogCapture capture;
        EXPECT_TRUE(get_formatted_exif_data(c.path).empty());
        EXPECT_EQ(capture.count(c.log, LogLevel::WARNING), 1) << c.path;
    }
    // For a file that is no image only the empty result is required; what gets logged is left
    // open.
    EXPECT_TRUE(get_formatted_exif_data(dir.file("notes.txt")).empty());

    if (::geteuid() != 0) {  // root reads anything
        const std::string locked = dir.file("locked.jpg");
        write_jpeg_with_exif(locked, tiff_bytes(kIfd0, kExif));
        ::chmod(locked.c_str(), 0);
        ScopedLogCapture capture;
        EXPECT_TRUE(get_formatted_exif_data(locked).empty());
        EXPECT_EQ(capture.count("EXIF Error: Permission denied - " + locked, LogLevel::WARNING), 1);
    }
}

TEST(ExifRead, HugeMakeFromAFileIsShownCut) {
    test::TempDir dir;
    const std::string path = dir.file("huge_make.jpg");
    // 60000 letters still fit into one JPEG segment. In the model, the three control characters
    // become three replacement signs and are not merged into one.
    write_jpeg_with_exif(path, tiff_bytes({ascii(0x010F, std::string(60000, 'M')), ascii(0x0110, "EOS\r\n\t5D")}, {}));
    const ExifFields expected = {{"Make", std::string(MAX_EXIF_TEXT_LENGTH - 1, 'M') + "\u2026"},
                                 {"Model", "EOS\ufffd\ufffd\ufffd5D"}};
    EXPECT_EQ(get_formatted_exif_data(path), expected);
}

TEST(ExifRead, HostileExifNeverCrashes) {
    test::TempDir dir;
    // A valid block of 334 bytes that serves as raw material for some of the damaged ones below.
    const std::string good = tiff_bytes(kIfd0, kExif);

    // The Exif pointer leads back to IFD0, or far past the end of the data.
    const std::string self_loop = tiff_bytes({ascii(0x010F, "Loop"), long1(0x8769, 8)}, {});
    const std::string past_end = tiff_bytes({ascii(0x010F, "Edge"), long1(0x8769, 0x7ffffff0)}, {});
    std::string huge_count = good;
    // Bytes 8 and 9 follow the header and hold the number of entries in IFD0.
    huge_count[8] = '\xff';  // IFD0 claims 65535 entries
    huge_count[9] = '\xff';
    // The entry claims about two billion characters while eight are stored.
    const std::string long_ascii = tiff_bytes({{0x010F, ASCII, 0x7fffffff, "abcdefgh"}}, {});
    // Cutting 334 bytes to 167 leaves IFD0 whole and ends among the entries of the Exif IFD, which
    // begins at 80.
    const std::string truncated = good.substr(0, good.size() / 2);
    std::string garbage(300, '\0');
    // A fixed formula gives the same bytes in each run. The first is 7, so not even the byte order
    // mark is valid.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 131 + 7) & 0xff);

    const std::vector<std::string> blocks = {self_loop, past_end, huge_count, long_ascii, truncated, garbage};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string path = dir.file("hostile" + std::to_string(i) + ".jpg");
        write_jpeg_with_exif(path, blocks[i]);
        ScopedLogCapture capture;
        const ExifFields fields = get_formatted_exif_data(path);
        // Each damaged block must produce at least one warning that names its own file. How many
        // there are depends on the damage.
        EXPECT_GE(capture.count("EXIF Error reading " + path + ": ", LogLevel::WARNING), 1) << i;
        for (const auto& [name, value] : fields) {
            bool known = false;
            // Fields recovered from a damaged block are allowed, but their names must come from
            // the table of wanted tags.
            for (const auto& row : DESIRED_EXIF_TAGS_MAPPING) known = known || row.display_name == name;
            EXPECT_TRUE(known) << name;
        }
    }
}

TEST(ExifRead, ConcurrentReadsKeepTheirOwnWarnings) {
    // exiv2's message handler is process-wide: reads on several threads at once must each see
    // their own file's problems, and a clean file none.
    test::TempDir dir;
    const std::string broken = dir.file("broken.jpg");
    const std::string clean = dir.file("clean.jpg");
    write_jpeg_with_exif(broken, tiff_bytes({ascii(0x010F, "Loop"), long1(0x8769, 8)}, {}));
    write_jpeg_with_exif(clean, tiff_bytes(kIfd0, kExif));
    // Atomic because four threads add to it; it is compared once, after they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop changes it while earlier threads
        // are running. The references stay valid because the threads are joined before this
        // function returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Each thread alternates between the two files, and neighbouring threads start on
                // opposite ones, so broken and clean reads tend to overlap.
                const std::string& path = (t + i) % 2 ? broken : clean;
                const ExifReadResult read = read_exif_tags(path, std::vector<std::string_view>{"Exif.Image.Make"});
                // Both sides are equal exactly when the outcome is wrong: the broken file reported
                // no problems, or the clean file reported some.
                if ((path == broken) == read.problems.empty()) ++failures;
            }
        });
    }
    // Joining first makes the count final, and a thread object destroyed without a join would end
    // the whole program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace framory
