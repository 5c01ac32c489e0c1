#include "core/atomic_file.h"
#include "core/json_io.h"
#include "file_size_limit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace framory {
namespace {

TEST(JsonWriter, PythonIndentedLayout) {
    OrderedJson doc = OrderedJson::object();
    doc["z_first"] = 1;
    doc["name"] = "caf\xC3\xA9 \xF0\x9F\x98\x80";  // é and an emoji (surrogate pair)
    doc["real"] = 0.0;
    doc["whole"] = 3.0;
    doc["none"] = nullptr;
    doc["list"] = OrderedJson::array({1, 2.5, true});
    doc["empty_list"] = OrderedJson::array();
    doc["empty_obj"] = OrderedJson::object();
    doc["nested"] = {{"a", "x\"y\\z\n"}};
    const std::string expected =
        "{\n"
        "    \"z_first\": 1,\n"
        "    \"name\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
        "    \"real\": 0.0,\n"
        "    \"whole\": 3.0,\n"
        "    \"none\": null,\n"
        "    \"list\": [\n"
        "        1,\n"
        "        2.5,\n"
        "        true\n"
        "    ],\n"
        "    \"empty_list\": [],\n"
        "    \"empty_obj\": {},\n"
        "    \"nested\": {\n"
        "        \"a\": \"x\\\"y\\\\z\\n\"\n"
        "    }\n"
        "}";
    EXPECT_EQ(dump_json(doc), expected);
}

TEST(JsonWriter, OneLineAndUnescapedForms) {
    OrderedJson doc = {{"k", OrderedJson::array({1, 1e-05, NAN, -INFINITY})}, {"s", "\xC3\xA9\x7F"}};
    EXPECT_EQ(dump_json(doc, {.indent = -1}),
              "{\"k\": [1, 1e-05, NaN, -Infinity], \"s\": \"\\u00e9\\u007f\"}");
    EXPECT_EQ(dump_json(doc, {.indent = -1, .ensure_ascii = false, .item_separator = ",", .key_separator = ":"}),
              "{\"k\":[1,1e-05,NaN,-Infinity],\"s\":\"\xC3\xA9\x7F\"}");
}

TEST(JsonValues, PythonTruthinessAndEquality) {
    const std::pair<OrderedJson, bool> truthy[] = {
        {nullptr, false}, {false, false}, {0, false}, {0.0, false}, {"", false},
        {OrderedJson::array(), false}, {OrderedJson::object(), false},
        {true, true}, {-1, true}, {0.1, true}, {"0", true}, {OrderedJson::array({0}), true},
    };
    for (const auto& [v, t] : truthy) EXPECT_EQ(py_truthy(v), t) << v.dump();

    EXPECT_TRUE(py_equal(true, 1));
    EXPECT_TRUE(py_equal(false, 0.0));
    EXPECT_TRUE(py_equal(0, 0.0));
    EXPECT_TRUE(py_equal(OrderedJson::array({1, true}), OrderedJson::array({1.0, 1})));
    EXPECT_FALSE(py_equal(true, 2));
    EXPECT_FALSE(py_equal("1", 1));
    EXPECT_FALSE(py_equal(nullptr, 0));
    EXPECT_TRUE(py_equal(OrderedJson{{"a", 1}, {"b", 2}}, OrderedJson{{"b", 2.0}, {"a", true}}));
}

std::string nested_arrays(int depth, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonValues, ParseRefusesNestingDeeperThanTheLimit) {
    ASSERT_EQ(MAX_JSON_DEPTH, 64);
    EXPECT_TRUE(parse_json(nested_arrays(64)).has_value());
    const std::string objects = R"({"a": )" + nested_arrays(62, R"({"b": 1})") + "}";
    EXPECT_TRUE(parse_json(objects).has_value());

    const std::pair<const char*, std::string> too_deep[] = {
        {"65 arrays", nested_arrays(65)},
        {"arrays and objects", R"({"a": )" + nested_arrays(63, R"({"b": 1})") + "}"},
        {"100,000 arrays", nested_arrays(100000)},
        {"unclosed", std::string(100000, '[')},
    };
    for (const auto& [name, text] : too_deep) {
        std::string error;
        EXPECT_FALSE(parse_json(text, &error).has_value()) << name;
        EXPECT_EQ(error, "nesting deeper than 64 levels") << name;
    }

    // Brackets inside texts are no nesting, also after an escaped quote.
    const std::string in_text = R"({"t": "\"[[[[)" + std::string(100, '[') + R"(", "u": "\\"})";
    const auto parsed = parse_json(in_text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->at("t").get<std::string>().size(), 105u);
}

TEST(JsonWriter, WritesAnyDepthWithoutRecursion) {
    // Built in code, past what parse_json accepts: the writer must still cope.
    constexpr int DEPTH = 100000;
    OrderedJson value = OrderedJson::object({{"k", 1}});
    for (int i = 0; i < DEPTH; ++i) {
        OrderedJson outer = OrderedJson::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    EXPECT_EQ(dump_json(value, {.indent = -1}), nested_arrays(DEPTH, R"({"k": 1})"));

    // Mixed containers with an indent, against nlohmann's own writer (same layout for this value).
    const auto doc = parse_json(R"({"a": [1, {"b": [], "c": {}}, [2, [3]]], "d": {"e": null}})");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(dump_json(*doc), doc->dump(4));
    EXPECT_EQ(dump_json(*doc, {.indent = 2}), doc->dump(2));
}

TEST(JsonValues, ParseReportsErrors) {
    std::string err;
    EXPECT_FALSE(parse_json("{\"a\": ", &err).has_value());
    // Shown to the user after "Failed to load session: ": where the text broke, without the
    // library's own tag.
    EXPECT_TRUE(err.starts_with("not valid JSON: ")) << err;
    EXPECT_NE(err.find("line 1, column 7"), std::string::npos) << err;
    EXPECT_EQ(err.find("json.exception"), std::string::npos) << err;
    auto ok = parse_json("{\"b\": 1, \"a\": 2}");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->begin().key(), "b");  // insertion order kept
}

TEST(AtomicFile, ReplacesWholeFileAndKeepsOldOnFailure) {
    test::TempDir dir;
    const std::string target = dir.file("config.json");
    ASSERT_TRUE(write_file_atomically(target, "first"));
    ASSERT_TRUE(write_file_atomically(target, "second"));
    EXPECT_EQ(read_file_bytes(target).value(), "second");
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    std::string error;
    EXPECT_FALSE(write_file_atomically(dir.file("missing/x.json"), "data", &error));
    EXPECT_FALSE(error.empty());

    // A read-only folder refuses the temporary file; the old file stays as it was.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (!write_file_atomically(target, "third")) {
        EXPECT_EQ(read_file_bytes(target).value(), "second");
    }  // (running as root ignores the permission; nothing to check then)
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);

    EXPECT_FALSE(read_file_bytes(dir.file("nope")).has_value());
}

// A write that fails part-way (a full disk) leaves the old file and no temporary file, whether
// the data still sits in the write buffer when the write fails or has gone straight to the file.
TEST(AtomicFile, WriteFailingPartWayKeepsOldFileAndNoTemporary) {
    for (const std::size_t size : {std::size_t{1000}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        test::TempDir dir;
        const std::string target = dir.file("config.json");
        ASSERT_TRUE(write_file_atomically(target, "old contents"));
        std::string error;
        bool written = true;
        {
            test::ScopedFileSizeLimit limit(64);
            ASSERT_TRUE(limit.active());
            written = write_file_atomically(target, std::string(size, 'x'), &error);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(error, std::strerror(EFBIG));  // the cause, as the system tells it
        EXPECT_EQ(read_file_bytes(target).value(), "old contents");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

}  // namespace
}  // namespace framory
