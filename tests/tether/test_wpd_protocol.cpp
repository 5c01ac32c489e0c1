// The WPD bridge's JSON-lines protocol: bounded lines, messages, typed event fields, hexadecimal
// payloads and command lines.
#include "tether/backends/windows_wpd_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace framory::tether::wpd {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shows a skipped line as its byte count in angle brackets and a kept line as its text, so one
// list of strings checks both kinds and their order.
std::vector<std::string> texts(const std::vector<LineSplitter::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.skipped_bytes ? "<" + std::to_string(line.skipped_bytes) + ">" : line.bytes);
    return out;
}

// CR, LF and CR LF each end one line, so LF, CR LF, CR in a row give three empty lines. A CR at
// the end of a chunk may be half of a CR LF: the LF that follows must not add a line, even with an
// empty chunk in between.
TEST(WpdLines, EveryLineEndWhateverTheChunks) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::optional<std::string> last;
    };
    const std::vector<Case> cases{
        {{"a\nb\r\nc\rd"}, {"a", "b", "c"}, "d"},
        {{"a\r", "\nb\r", "", "\n"}, {"a", "b"}, std::nullopt},  // CR LF split across chunks
        {{"\n\r\n\r"}, {"", "", ""}, std::nullopt},             // empty lines count
        {{"x\r", "y"}, {"x"}, "y"},
    };
    for (const Case& c : cases) {
        LineSplitter splitter;
        std::vector<LineSplitter::Line> lines;
        for (const auto& chunk : c.chunks) {
            auto more = splitter.feed(chunk);
            lines.insert(lines.end(), more.begin(), more.end());
        }
        EXPECT_EQ(texts(lines), c.lines);
        // What follows the last line end comes only from finish: "d" in the first case. With
        // nothing left over the result is nullopt, not an empty line.
        const auto last = splitter.finish();
        EXPECT_EQ(last ? std::optional<std::string>(last->bytes) : std::nullopt, c.last);
    }
}

TEST(WpdLines, AnOverlongLineIsSkippedAndTheNextOneKept) {
    LineSplitter splitter;
    // Ten bytes over the limit, fed as 1000 bytes and then the rest, so the length has to be
    // counted across chunks. Nothing is returned until the line end arrives; then the skipped line
    // reports 1048576 + 10 = 1048586 bytes, without its line end.
    const std::string huge(MAX_LINE_BYTES + 10, 'x');
    auto lines = splitter.feed(huge.substr(0, 1000));
    lines = splitter.feed(huge.substr(1000));
    EXPECT_THAT(lines, IsEmpty());
    lines = splitter.feed("\n{\"event\":\"session_opened\"}\n");
    EXPECT_THAT(texts(lines), ElementsAre("<" + std::to_string(MAX_LINE_BYTES + 10) + ">", "{\"event\":\"session_opened\"}"));
    EXPECT_EQ(parse_line(lines[0])["text"],
              "Invalid WPD bridge output: a line of 1048586 bytes was skipped (longer than 1048576 bytes)");
}

// Valid JSON that is not an object, such as an array or a string, is refused like plain text. The
// warning quotes the line with trailing blanks removed and a byte that is not UTF-8 replaced by
// U+FFFD, while the valid two-byte character before it stays.
TEST(WpdLines, WhatIsNotAJsonObjectBecomesAWarning) {
    struct Case {
        std::string line;
        std::string text;
    };
    const std::vector<Case> cases{
        {"", "Invalid WPD bridge output: "},
        {"not json  \t", "Invalid WPD bridge output: not json"},
        {"[1, 2]", "Invalid WPD bridge output: [1, 2]"},
        {"\"text\"", "Invalid WPD bridge output: \"text\""},
        {"caf\xC3\xA9 \xFF", "Invalid WPD bridge output: caf\xC3\xA9 \xEF\xBF\xBD"},
        {std::string(100, '[') + std::string(100, ']'),
         "Invalid WPD bridge output: " + std::string(100, '[') + std::string(100, ']')},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so a parse_line that leaves the flag
        // untouched fails the test.
        bool valid = true;
        const Message message = parse_line({c.line, 0}, &valid);
        EXPECT_FALSE(valid) << c.line;
        Message expected = Message::object();
        expected["event"] = "message";
        expected["level"] = "warning";
        expected["text"] = c.text;
        EXPECT_EQ(message, expected);
    }
    bool valid = false;
    // A bad byte inside a string does not spoil the object: it is replaced and the line still
    // counts as valid.
    const Message object = parse_line({"{\"event\":\"message\",\"text\":\"\xFF\"} ", 0}, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(object["text"], "\xEF\xBF\xBD");
}

TEST(WpdEvents, FieldsTakeTheirDefaultsWhenAbsentOrOfTheWrongType) {
    const BridgeEvent attached = read_event(Message::parse(R"({"event":"camera_attached","camera_id":"usb#vid_04a9"})"));
    EXPECT_EQ(attached.name, "Windows camera");
    EXPECT_FALSE(attached.can_trigger);
    EXPECT_TRUE(attached.can_shutter_on_camera);
    EXPECT_THAT(attached.wrong_types, IsEmpty());

    // A field of the wrong type takes its default and is listed, and the other fields are still
    // read. Text is not converted to a number, nor 1 to a boolean, but 12.0 passes as the integer
    // 12. One element that is not text empties the whole capabilities list.
    const BridgeEvent wrong = read_event(Message::parse(
        R"({"event":"camera_attached","camera_id":5,"name":["x"],"vendor_id":"1193","product_id":12.0,
            "can_trigger":1,"capabilities":["a",2],"model":"EOS"})"));
    EXPECT_EQ(wrong.camera_id, "");
    EXPECT_EQ(wrong.name, "Windows camera");
    EXPECT_EQ(wrong.vendor_id, 0);
    EXPECT_EQ(wrong.product_id, 12);
    EXPECT_FALSE(wrong.can_trigger);
    EXPECT_THAT(wrong.capabilities, IsEmpty());
    EXPECT_EQ(wrong.model, "EOS");
    EXPECT_THAT(wrong.wrong_types, ElementsAre("camera_id", "name", "vendor_id", "can_trigger", "capabilities"));

    struct Case {
        const char* json;
        std::string message;
        std::string item_id;
    };
    // The default message depends on the kind of event, and a null message counts as none. A Sony
    // object info without an item id gets the fixed id 0xffffc001.
    for (const Case& c : {Case{R"({"event":"error"})", "Windows camera error", ""},
                          Case{R"({"event":"download_failed","item_id":"7"})", "Download failed", "7"},
                          Case{R"({"event":"delete_failed","message":null})", "unknown error", ""},
                          Case{R"({"event":"sony_object_info"})", "", "0xffffc001"}}) {
        const BridgeEvent e = read_event(Message::parse(c.json));
        EXPECT_EQ(e.message, c.message) << c.json;
        EXPECT_EQ(e.item_id, c.item_id) << c.json;
    }
    // The size is the largest unsigned 64-bit number. It is reported as a wrong type and read as
    // 0, not wrapped to a negative value.
    const BridgeEvent added = read_event(
        Message::parse(R"({"event":"object_added","size":18446744073709551615,"captured_at":3,"name":"A.JPG"})"));
    EXPECT_EQ(added.size, 0);
    EXPECT_EQ(added.captured_at, std::nullopt);
    EXPECT_THAT(added.wrong_types, ElementsAre("size", "captured_at"));
    EXPECT_EQ(read_event(Message::parse(R"({"camera_id":"x"})")).kind, "");
}

TEST(WpdPayloads, HexadecimalTextAndItemIds) {
    // Blanks may stand between pairs of digits but not inside one, so "0 a" fails. Empty text is a
    // valid empty payload, distinct from the nullopt of a failure.
    EXPECT_EQ(decode_hex("0aFF 10\t20\n"), (Bytes{0x0A, 0xFF, 0x10, 0x20}));
    EXPECT_EQ(decode_hex(""), Bytes{});
    EXPECT_EQ(decode_hex("0"), std::nullopt);
    EXPECT_EQ(decode_hex("0 a"), std::nullopt);
    EXPECT_EQ(decode_hex("zz"), std::nullopt);
    EXPECT_EQ(handle_item_id(0xFFFFC001), "0xffffc001");
    EXPECT_EQ(handle_item_id(0x1F), "0x0000001f");
}

TEST(WpdCommands, CompactAsciiLinesEndedByCrLf) {
    // Keys keep the order in which they were added, and characters beyond ASCII are escaped. JSON
    // also escapes line breaks inside values, so the closing CR LF is the only line end the bridge
    // sees.
    EXPECT_EQ(command_line(download_command("cam\u00e9", "0x01", "C:\\Photos\\a.jpg", false)),
              "{\"command\":\"download\",\"camera_id\":\"cam\\u00e9\",\"item_id\":\"0x01\",\"path\":\"C:\\\\Photos\\\\a.jpg\","
              "\"overwrite\":false}\r\n");
    EXPECT_EQ(command_line(command("shutdown")), "{\"command\":\"shutdown\"}\r\n");
    EXPECT_EQ(command_line(item_command("describe", "c", "i")), "{\"command\":\"describe\",\"camera_id\":\"c\",\"item_id\":\"i\"}\r\n");
}

}  // namespace
}  // namespace framory::tether::wpd
