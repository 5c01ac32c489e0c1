/*
 * Checks the naming code from the bottom up: rendering a template against a capture's context, the
 * string helpers it relies on, the search for the next free number, and the plan that joins these
 * into a folder and file name. Most tests are tables of input and exact expected output, so a new
 * rule usually means a new row. The disk tests work in a temporary directory, because numbering
 * depends on which files are already there. The last two tests add reservations, which make a name
 * count as taken before its file exists.
 */
#include "tether/core/naming.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace framory::tether {
namespace {
namespace fs = std::filesystem;

// 17 August 2026, 09:05:03.000042 local time.
NameContext august_capture() {
    NameContext c;
    c.original_name = "IMG_0042.JPG";
    c.extension = ".JPG";
    c.captured_at = local_datetime(2026, 8, 17, 9, 5, 3, 42);
    return c;
}

// The content is irrelevant: numbering and de-duplication look at names, so one byte is enough to
// make a name taken.
void touch(const fs::path& path) { test::write_text_file(path.string(), "x"); }

// Each row renders one template and compares the whole string. Rendering formats a token first and
// cleans the result afterwards, which is why a fill character or a date separator that is illegal
// in a file name can vanish from the output.
TEST(NamingRenderTest, TemplatesAgainstContexts) {
    struct Case {
        std::string tmpl;
        std::string expected;
        // The last three members have defaults, so a row names only what it changes. A row that
        // needs its own number must still spell out the context and policy before it, with {}
        // standing for the default policy.
        NameContext context = august_capture();
        NamingPolicy policy = {};
        std::int64_t seq = 7;
    };
    NameContext camera = august_capture();
    camera.camera_model = "EOS R6/II";
    camera.camera_name = "Canon";
    // The padding and the inner tab test whitespace handling: the ends are trimmed and the inner
    // run becomes one space, giving "0123 456".
    camera.serial = " 0123 \t 456 ";
    camera.vendor_id = 0x04A9;
    // A copy with the model cleared, so {camera} has to fall back to the camera name and gives
    // "Canon" instead of "EOS R6II".
    NameContext named_only = camera;
    named_only.camera_model.clear();
    NameContext raw = august_capture();
    raw.original_name = "IMG_0042.CR3";
    // With no extension in the context, {ext} is taken from the original name: "IMG_0042.CR3"
    // gives ".cr3".
    raw.extension = "";
    raw.is_raw = true;
    NameContext hostile = august_capture();
    hostile.original_name = "../../etc/pass\x01wd.JPG";
    hostile.camera_model = "..\\..\\Windows:";
    NameContext no_ext = august_capture();
    // An extension without its dot is accepted too; {ext} puts the dot in front and gives ".jpeg".
    no_ext.extension = "jpeg";
    NamingPolicy roll7;
    roll7.batch = "Roll7";
    NamingPolicy dashed;
    // The stray dashes must not double the template's own separators: the file name comes out as
    // "260817-Roll 7-0007.jpg".
    dashed.batch = "--Roll 7--";
    NamingPolicy keep_case;
    keep_case.lowercase_extension = false;
    NamingPolicy climbing;
    climbing.batch = "../../x";

    // Separators left behind by an empty token are tidied away: with no batch, "-{batch}_-{date}_"
    // first becomes "-_-260817_" and then "260817". Cleaning works the same way on fills:
    // {seq:*>5} formats 7 as "****7", and the asterisks are then removed, while the "#" fill of
    // {seq:#>5} is legal and stays. In {date:%b %j%z%Z} the 229 is the day of the year, 212 days
    // up to the end of July plus 17.
    const Case cases[] = {
        // Default templates and the tidy rules.
        {std::string(DEFAULT_FOLDER_TEMPLATE), "260817"},
        {std::string(DEFAULT_FILENAME_TEMPLATE), "260817-0007.jpg"},
        {std::string(DEFAULT_FOLDER_TEMPLATE), "260817-Roll7", august_capture(), roll7},
        {std::string(DEFAULT_FILENAME_TEMPLATE), "260817-Roll7-0001.jpg", august_capture(), roll7, 1},
        {std::string(DEFAULT_FILENAME_TEMPLATE), "260817-Roll 7-0007.jpg", august_capture(), dashed},
        {"-{batch}_-{date}_", "260817"},
        {"{date}-{batch}.{type}", "260817.jpg"},
        {"", ""},
        // Every token, with and without specs.
        {"{original}|{ext}|{type}", "IMG_0042|.jpg|jpg"},
        {"{ext}", ".JPG", august_capture(), keep_case},
        {"{ext}", ".cr3", raw},
        {"{type}", "raw", raw},
        {"{ext}", ".jpeg", no_ext},
        {"{date}_{time}_{datetime}", "260817_090503_260817-090503"},
        {"{date:%Y-%m-%d}", "2026-08-17"},
        {"{date:%d/%m/%Y}", "17082026"},         // a slash from a date spec is dropped
        {"{time:%H:%M:%S.%f}", "090503.000042"},  // so is a colon
        {"{date:%b %j%z%Z}", "Aug 229"},          // C locale, no zone for a naive time
        {"{camera}", "EOS R6II", camera},
        {"{camera}", "Canon", named_only},
        {"{serial}", "0123 456", camera},
        {"{vendor}", "04a9", camera},
        {"{vendor}x", "x"},
        {"{seq}", "0007"},
        {"{seq:d}", "7"},
        {"{seq:06d}", "000007"},
        {"{seq:x}{seq:#X}{seq:b}", "70X7111"},
        {"{seq:+05}", "+0007"},
        {"{seq:#>5}", "####7"},
        {"{seq:*>5}", "7"},  // sanitising comes last: the fill is dropped
        {"{seq:,}", "1,234,567", august_capture(), {}, 1234567},
        {"{seq:09,}", "0,001,234", august_capture(), {}, 1234},
        {"{seq:.1f}", "7.0"},
        {"{seq:05c}|{seq:x=3c}", "0000A|xxA", august_capture(), {}, 65},
        {"{batch:x^9}", "xxRoll7xx", august_capture(), roll7},
        {"{batch:.4}", "Roll", august_capture(), roll7},
        {"{batch:8}|", "Roll7|", august_capture(), roll7},  // and trims the padding
        {"{{{seq}}}", "{0007}"},
        // Hostile camera-reported names and batch words never add a folder level.
        {"{original}", ".etcpasswd", hostile},
        {"{camera}", ".Windows", hostile},
        {"{batch}", ".x", august_capture(), climbing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render(c.tmpl, c.context, c.policy, c.seq), c.expected) << "template " << c.tmpl;
    }
}

// Pins the exact wording of each error, because the text names the faulty field or spec. The
// wording follows that of Python's string formatting.
TEST(NamingRenderTest, TemplateErrors) {
    const std::string unknown =
        "unknown token {foo}. Available: batch, camera, date, datetime, ext, original, seq, serial, time, type, "
        "vendor";
    // The rows separate cases that look alike. In "{seq}}" the field closes properly and a lone
    // brace is left over, while "{seq" never closes its field. An unknown name is reported even
    // when a spec follows it, and a spec is judged by the token's type: "d" suits the integer seq
    // but not the text batch.
    const std::pair<std::string, std::string> cases[] = {
        {"{foo}", unknown},
        {"x-{foo:04d}", unknown},
        {"{seq}}", "malformed template: Single '}' encountered in format string"},
        {"{seq", "malformed template: expected '}' before end of string"},
        {"abc{", "malformed template: Single '{' encountered in format string"},
        {"{}", "malformed template: field without a name {}"},
        {"{0}", "malformed template: positional field {0}"},
        {"{date.year}", "malformed template: index or attribute access in field {date.year}"},
        {"{batch[0]}", "malformed template: index or attribute access in field {batch[0]}"},
        {"{batch!r}", "malformed template: conversion in field {batch!r}"},
        {"{seq:{w}}", "malformed template: nested field in the format spec of {seq:{w}}"},
        {"{seq:s}", "bad format spec 's': Unknown format code 's' for object of type 'int'"},
        {"{seq:.2d}", "bad format spec '.2d': Precision not allowed in integer format specifier"},
        {"{batch:d}", "bad format spec 'd': Unknown format code 'd' for object of type 'str'"},
        {"{batch:+}", "bad format spec '+': Sign not allowed in string format specifier"},
        {"{batch:=5}", "bad format spec '=5': '=' alignment not allowed in string format specifier"},
        {"{batch:,}", "bad format spec ',': Cannot specify ',' with 's'."},
        {"{seq:,x}", "bad format spec ',x': Cannot specify ',' with 'x'."},
        {"{seq:4dd}", "bad format spec '4dd': Invalid format specifier"},
        {"{seq:999999}", "bad format spec '999999': numbers above 255 are not allowed in a file name"},
    };
    for (const auto& [tmpl, message] : cases) {
        try {
            render(tmpl, august_capture(), {}, 1);
            // Reached only when render returns normally; without it a template that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << "no error for " << tmpl;
        } catch (const TemplateError& e) {
            EXPECT_EQ(std::string(e.what()), message) << "template " << tmpl;
        }
    }
}

// Covers the two string helpers. Sanitising removes characters that a file name can't hold, joins
// whitespace runs and reduces a run of dots to one, so no ".." survives it: "...x....y." becomes
// ".x.y.". The no-break and ideographic spaces count as whitespace as well.
TEST(NamingTest, SanitizeAndSplitExtension) {
    const std::pair<std::string, std::string> sanitized[] = {
        {"EOS R6/II", "EOS R6II"},
        {"a\\b:c*d?e\"f<g>h|i", "abcdefghi"},
        {"\t  two \n\r words \x1f ", "two words"},
        {"...x....y.", ".x.y."},
        {"\u00a0wide\u3000space\u00a0", "wide space"},
        {"", ""},
    };
    for (const auto& [in, out] : sanitized) EXPECT_EQ(sanitize(in), out) << in;

    // Only the last dot splits, and the extension keeps it. Leading dots don't start an extension,
    // so ".JPG" is all stem, and neither does a dot in an earlier path level, as in "dir.d/file".
    const std::tuple<std::string, std::string, std::string> splits[] = {
        {"IMG_0001.JPG", "IMG_0001", ".JPG"}, {"archive.tar.gz", "archive.tar", ".gz"},
        {".JPG", ".JPG", ""},                 {"..JPG", "..JPG", ""},
        {"name.", "name", "."},               {"noext", "noext", ""},
        {"dir.d/file", "dir.d/file", ""},
    };
    for (const auto& [name, stem, ext] : splits) {
        EXPECT_EQ(split_extension(name), std::make_pair(stem, ext)) << name;
    }
}

// This check sees the template and its kind but no values, so it can judge only the literal text.
// A level that is just ".." once its tokens are empty is refused, while "..x" is an ordinary name.
// A slash is fine in a folder template and refused in a file name, unless it sits inside a format
// spec.
TEST(NamingTest, UnsafeTemplates) {
    const std::tuple<std::string, TemplateKind, bool> cases[] = {
        {std::string(DEFAULT_FOLDER_TEMPLATE), TemplateKind::FOLDER, false},
        {std::string(DEFAULT_FILENAME_TEMPLATE), TemplateKind::FILENAME, false},
        {"{date:%Y}/{date:%m}/{batch}", TemplateKind::FOLDER, false},
        {"{date:%Y/%m}-{seq}{ext}", TemplateKind::FILENAME, false},  // a slash inside a spec is sanitised away
        {"..x/{batch}", TemplateKind::FOLDER, false},
        {"../{batch}", TemplateKind::FOLDER, true},
        {"a/..{batch}/b", TemplateKind::FOLDER, true},  // an empty batch leaves ".."
        {"a\\..\\b", TemplateKind::FOLDER, true},
        {"/tmp/{batch}", TemplateKind::FOLDER, true},
        {"\\\\server\\share", TemplateKind::FOLDER, true},
        {"C:{batch}", TemplateKind::FOLDER, true},
        {"sub/{seq}{ext}", TemplateKind::FILENAME, true},
        {"x\x01{seq}", TemplateKind::FILENAME, true},
    };
    for (const auto& [tmpl, kind, unsafe] : cases) {
        EXPECT_EQ(unsafe_template_reason(tmpl, kind).has_value(), unsafe) << tmpl;
    }
}

// The next number is one more than the highest found directly after the prefix, whatever the
// extension.
TEST(NamingTest, NextSequenceCountsPrefixAndDigits) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    // A folder that doesn't exist yet is no error and starts at 1, so a caller can ask before
    // creating it.
    EXPECT_EQ(next_sequence(folder / "missing", "260817-"), 1);
    EXPECT_EQ(next_sequence(folder, "260817-"), 1);
    // Among these names only 1, 7 and 3 count for "260817-". "x9" and "Roll7" don't start with a
    // digit, the 260816 file has another prefix, and the twenty-digit number is too large for 64
    // bits and is passed over.
    for (const char* name : {"260817-0001.jpg", "260817-0007.cr3", "260817-0003-1.jpg", "260817-x9.jpg",
                             "260816-0099.jpg", "260817-Roll7-0050.jpg", "260817-99999999999999999999.jpg"}) {
        touch(folder / name);
    }
    // Directories take names too: this one raises the highest number from 7 to 8, hence the 9
    // below.
    fs::create_directory(folder / "260817-0008");
    EXPECT_EQ(next_sequence(folder, "260817-"), 9);
    EXPECT_EQ(next_sequence(folder, "260817-Roll7-"), 51);
    // The prefix has to stand at the start of the name, so the "x" inside "260817-x9.jpg" doesn't
    // match.
    EXPECT_EQ(next_sequence(folder, "x"), 1);
}

// Follows the default templates through planning: an empty root, a folder with files in it, a
// batch, and a number given by the caller.
TEST(NamingPlanTest, DefaultLayout) {
    test::TempDir dir;
    const fs::path root = dir.path();
    NameContext c = august_capture();
    c.extension = ".JPG";

    NamePlan p = plan(root, c, {});
    EXPECT_EQ(p.folder, root / "260817");
    EXPECT_EQ(p.filename, "260817-0001.jpg");
    EXPECT_EQ(p.sequence, 1);
    EXPECT_FALSE(fs::exists(root / "260817")) << "without make_dirs nothing is created";

    fs::create_directories(root / "260817");
    touch(root / "260817" / "260817-0001.jpg");
    touch(root / "260817" / "260817-0007.cr3");
    // The raw file with number 7 counts for a JPEG as well, and the gap from 2 to 6 is not filled.
    p = plan(root, c, {});
    EXPECT_EQ(p.filename, "260817-0008.jpg");
    EXPECT_EQ(p.sequence, 8);

    // The batch is part of both the folder and the prefix, so its numbering starts again at 1. The
    // fourth argument asks for the folder to be created.
    p = plan(root, c, NamingPolicy{}.with_batch("Roll7"), true);
    EXPECT_EQ(p.folder, root / "260817-Roll7");
    EXPECT_EQ(p.filename, "260817-Roll7-0001.jpg");
    EXPECT_TRUE(fs::is_directory(p.folder));

    // A given number replaces the search: 42 is used although 8 would be next.
    p = plan(root, c, {}, false, 42);
    EXPECT_EQ(p.filename, "260817-0042.jpg");
    EXPECT_EQ(p.sequence, 42);
}

// When the template has no {seq}, a number can't make the name unique, so a clash is solved with a
// "-1" suffix on the stem. The reported sequence stays 1 in both plans. An empty folder template
// puts the file directly in the root.
TEST(NamingPlanTest, WithoutSequenceFieldDeduplicates) {
    test::TempDir dir;
    const fs::path root = dir.path();
    NamingPolicy policy;
    policy.folder_template = "";
    policy.filename_template = "{original}{ext}";
    NameContext c = august_capture();

    NamePlan p = plan(root, c, policy, true);
    EXPECT_EQ(p.folder, root);
    EXPECT_EQ(p.filename, "IMG_0042.jpg");
    EXPECT_EQ(p.sequence, 1);
    touch(root / p.filename);
    p = plan(root, c, policy, true);
    EXPECT_EQ(p.filename, "IMG_0042-1.jpg");
    EXPECT_EQ(p.sequence, 1);

    // A template that renders empty falls back to the original name, then to "capture".
    policy.filename_template = "{batch}";
    // The fallback name loses its leading dot, so ".JPG" gives "JPG". Three dots leave nothing at
    // all, which leads to "capture" just as an empty name does.
    c.original_name = ".JPG";
    EXPECT_EQ(plan(root, c, policy).filename, "JPG");
    c.original_name = "";
    EXPECT_EQ(plan(root, c, policy).filename, "capture");
    c.original_name = "...";
    EXPECT_EQ(plan(root, c, policy).filename, "capture");
}

TEST(NamingPlanTest, NothingLandsOutsideTheRoot) {
    test::TempDir dir;
    // The root is one level below the temporary directory, so a path that climbed out of it would
    // still land where the test can look for it and where it gets cleaned up.
    const fs::path root = fs::path(dir.path()) / "captures";
    NameContext c = august_capture();
    c.original_name = "../../../evil.JPG";
    c.camera_model = "../..";
    NamingPolicy policy;
    policy.folder_template = "{camera}/{batch}";
    policy.filename_template = "{original}{ext}";
    policy.batch = "..";
    // Camera and batch both shrink to a single dot, and such levels are dropped, which leaves the
    // root itself. The file name also loses its leading dot here, unlike the plain rendering of
    // {original}, which keeps it.
    NamePlan p = plan(root, c, policy, true);
    EXPECT_EQ(p.folder, root);
    EXPECT_EQ(p.filename, "evil.jpg");

    // An empty token before a slash leaves an empty level, never an absolute path.
    policy.batch = "";
    policy.folder_template = "{batch}/{date}/";
    EXPECT_EQ(plan(root, c, policy).folder, root / "260817");

    const std::pair<std::string, std::string> bad[] = {
        {"../elsewhere", "{seq}{ext}"},
        {"/tmp", "{seq}{ext}"},
        {".{batch}", "{seq}{ext}"},  // "." + "." from a batch of dots
        {"{date}", "sub/{seq}{ext}"},
        {"{date}", "..\\{seq}{ext}"},
    };
    policy.batch = "...";
    for (const auto& [folder_tmpl, file_tmpl] : bad) {
        policy.folder_template = folder_tmpl;
        policy.filename_template = file_tmpl;
        // The plan is asked to create folders, so the check for "elsewhere" at the end can show
        // that a refused template left nothing behind.
        EXPECT_THROW(plan(root, c, policy, true), TemplateError) << folder_tmpl << " " << file_tmpl;
    }
    // A batch word that completes a drive ("C" + ":x"): on Windows such a level or file name
    // would replace the capture folder.
    policy.batch = "C";
    for (const auto& [folder_tmpl, file_tmpl] :
         {std::pair{"x/{batch}:x", "{seq}{ext}"}, std::pair{"{date}", "{batch}:{seq}{ext}"}}) {
        policy.folder_template = folder_tmpl;
        policy.filename_template = file_tmpl;
        EXPECT_THROW(plan(root, c, policy, true), TemplateError) << folder_tmpl << " " << file_tmpl;
    }
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "elsewhere"));
}

// A reservation lasts as long as its token. Numbering and de-duplication treat a reserved name
// like a file on disk, which keeps two captures in flight apart.
TEST(NamingPlanTest, ReservedNamesCountAsTaken) {
    test::TempDir dir;
    const fs::path root = dir.path();
    PathReservations reserved;
    NameContext c = august_capture();

    // Two captures planned before either lands on disk.
    const NamePlan first = plan(root, c, {}, true, std::nullopt, &reserved);
    auto first_token = reserved.reserve(first.folder, first.filename);
    // The folder is still empty at this point; only the first reservation makes this plan move on
    // to number 2.
    const NamePlan second = plan(root, c, {}, true, std::nullopt, &reserved);
    auto second_token = reserved.reserve(second.folder, second.filename);
    EXPECT_EQ(first.filename, "260817-0001.jpg");
    EXPECT_EQ(second.filename, "260817-0002.jpg");

    // A forced number that is reserved is de-duplicated instead of shared.
    EXPECT_EQ(plan(root, c, {}, true, 1, &reserved).filename, "260817-0001-1.jpg");

    // The first download failed: its name is free again, the second still counts.
    first_token.reset();
    // The next number follows the highest one taken, not the first gap: with 1 released and 2
    // still held, the plan gives 3. Only when 2 is released as well does it return to 1.
    EXPECT_EQ(reserved.size(), 1u);
    EXPECT_EQ(plan(root, c, {}, true, std::nullopt, &reserved).filename, "260817-0003.jpg");
    second_token.reset();
    EXPECT_EQ(reserved.size(), 0u);
    EXPECT_EQ(plan(root, c, {}, true, std::nullopt, &reserved).filename, "260817-0001.jpg");
}

// Fills the suffixes up to the limit, with reservations for nearly all of them because they need
// no files.
TEST(NamingTest, DeduplicateGivesUpAfter9999) {
    test::TempDir dir;
    PathReservations reserved;
    std::vector<PathReservations::Token> tokens;
    tokens.push_back(reserved.reserve(dir.path(), "a.jpg"));
    // Together with the plain name this takes 9999 names and leaves "a-9999.jpg" as the last
    // candidate.
    for (int n = 1; n <= 9998; ++n) tokens.push_back(reserved.reserve(dir.path(), "a-" + std::to_string(n) + ".jpg"));
    EXPECT_EQ(deduplicate(dir.path(), "a.jpg", &reserved), "a-9999.jpg");
    // The last name is taken by a real file, so the search has to consult both the disk and the
    // reservations before it gives up.
    touch(fs::path(dir.path()) / "a-9999.jpg");
    try {
        deduplicate(dir.path(), "a.jpg", &reserved);
        ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot find a free filename for a.jpg in " + dir.path());
    }
}

}  // namespace
}  // namespace framory::tether
