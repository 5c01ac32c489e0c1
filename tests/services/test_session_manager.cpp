/*
 * Tests how a workspace is written to "session.json" and brought back. Most tests in the
 * SessionTest fixture write a session, by save_session or by hand, load it into a FakeSessionHost
 * and then look at the host's model, its recorded calls and its message boxes. The tests outside
 * the fixture call the steps of a load directly: reading a record, bringing its values into range,
 * and reading cuts and guide crops. Reading comes before the range step, as the first rejects
 * wrong types and the second corrects values that are merely too large or small. Some host calls
 * are queued, so tests run the event loop before checking for them.
 */
#include "services/session_manager.h"

#include "core/json_io.h"
#include "core/logging_config.h"
#include "models/image_model.h"
#include "support/fake_session_host.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace framory {
namespace {

namespace fs = std::filesystem;
using test::FakeSessionHost;
using test::TempDir;
using test::read_text_file;
using test::write_text_file;

// Gives the text as it appears inside a JSON string. dump_json adds one quote at each end, so the
// substring starts at 1 and is 2 shorter.
std::string escaped(const std::string& text) {
    const std::string quoted = dump_json(OrderedJson(text));
    return quoted.substr(1, quoted.size() - 2);
}

// The search goes on after the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Image files that exist (their content is never decoded by the session code).
std::vector<std::string> make_files(const TempDir& dir, int count, const std::string& prefix = "frame") {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        // Numbers start at 0, so a count of 2 gives frame0.jpg and frame1.jpg, returned in that
        // order. Tests refer to the files by these positions.
        paths.push_back(dir.file(prefix + std::to_string(i) + ".jpg"));
        write_text_file(paths.back(), "not decoded");
    }
    return paths;
}

// The lock is held while the edit runs. The path must already be loaded in the model, because the
// result of get is dereferenced unchecked.
void set_state(ImageModel& model, const std::string& path, const std::function<void(ImageState&)>& edit) {
    const auto lock = model.lock_states();
    edit(*model.images().get(path));
}

// A state with every saved field away from its default.
void make_non_default(ImageState& s) {
    // The values must also lie within their ranges, because SessionRangeTest expects this state to
    // pass unchanged. The crop fits too: turned by 270, the picture of 6000 x 4000 measures 4000 x
    // 6000, and the crop ends at 3010 and 2020. A newly saved field needs a value here, or the
    // round trip will not notice its loss.
    s.transformation = ImageTransformation(270, true, false);
    s.wb_method = WhiteBalanceMethod::GREY_POINT;
    s.is_edited = true;
    s.crop_rect = CropRect{10, 20, 3000, 2000, true};
    s.original_width = 6000;
    s.original_height = 4000;
    s.preview_width = 1067;
    s.preview_height = 1600;
    s.invert_enabled = true;
    s.wb_temperature = 20.0;
    s.wb_tint = -5.5;
    s.wb_grey_point_rgb = RgbTriple{120, 128, 131};
    s.film_base_rgb = RgbTriple{200, 140, 90};
    s.film_slope_rb = SlopePair{1.25, 0.75};
    s.level_enabled = true;
    s.level_shadow_clip = 2.0;
    s.level_highlight_clip = 0.6;
    s.exposure_adjustment = -0.35;
    s.saturation_adjustment = 12.0;
    s.negative_enabled = true;
    s.auto_levels_enabled = true;
    s.bw_enabled = true;
    s.dust_removal_enabled = true;
    s.deskew_angle = -1.37;
}

// Each test gets its own two folders, one for the session file and one for the pictures, so copies
// left by one test are not counted by another.
class SessionTest : public ::testing::Test {
protected:
    TempDir config_dir;
    TempDir photos;

    std::string session_path() const { return config_dir.file("session.json"); }
    // The copies kept of session files that could not be restored, oldest name first.
    std::vector<std::string> unrestored_copies() const {
        std::vector<std::string> found;
        // A directory is listed in no particular order, so the names are collected first and
        // sorted afterwards.
        for (const auto& entry : fs::directory_iterator(config_dir.path()))
            if (entry.path().filename().string().rfind("session-unrestored-", 0) == 0) found.push_back(entry.path().string());
        // Shorter names come first and equal lengths compare as text. A name lengthened by a
        // suffix thus follows the plain one, whatever character the suffix begins with.
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return found;
    }
    void write_session(const std::string& text) const { write_text_file(session_path(), text); }
};

TEST_F(SessionTest, WriterBytesFollowThePythonLayoutWithAsciiEscapesAndRealsWithAFraction) {
    // The two escaped bytes are the UTF-8 form of an accented e, which makes the path a test of
    // the ASCII escapes.
    const std::string image = photos.file("caf\xc3\xa9.jpg");
    write_text_file(image, "x");
    FakeSessionHost host;
    ASSERT_TRUE(host.model.load_image(image));
    // The source rotation, mirror and size fields are left unset, so the expected text below has
    // no keys for them.
    GuideCropSource guide;
    guide.crop_rect = CropRect{1, 2, 300, 400, true};
    guide.deskew_angle = 0.0;

    ASSERT_TRUE(SessionManager::save_session(config_dir.path(), host.model, image, {image}, "roll_7", guide, {2}));

    // The whole file is compared as text, so key order, the indent of four, null for unknown
    // sizes, 0.0 for whole reals and the absence of a final newline are all part of the check. {P}
    // stands for the image path, which differs on each run.
    const std::string expected = replace_all(R"({
    "version": 1,
    "processing_revision": 1,
    "current_image": "{P}",
    "selected_images": [
        "{P}"
    ],
    "tethering_batch_name": "roll_7",
    "section_cuts": [
        2
    ],
    "image_order": [
        "{P}"
    ],
    "images": {
        "{P}": {
            "filepath": "{P}",
            "transformation": {
                "rotation": 0,
                "flip_h": false,
                "flip_v": false
            },
            "wb_method": "CUSTOM",
            "is_edited": false,
            "crop_rect": {
                "x": 0,
                "y": 0,
                "width": 0,
                "height": 0,
                "enabled": false
            },
            "original_width": null,
            "original_height": null,
            "preview_width": null,
            "preview_height": null,
            "invert_enabled": false,
            "wb_temperature": 0.0,
            "wb_tint": 0.0,
            "wb_grey_point_rgb": null,
            "film_base_rgb": null,
            "film_slope_rb": null,
            "level_enabled": false,
            "level_shadow_clip": 1.5,
            "level_highlight_clip": 0.3,
            "exposure_adjustment": 0.0,
            "saturation_adjustment": 0.0,
            "negative_enabled": false,
            "auto_levels_enabled": false,
            "bw_enabled": false,
            "dust_removal_enabled": false,
            "deskew_angle": 0.0
        }
    },
    "guide_crop": {
        "crop_rect": {
            "x": 1,
            "y": 2,
            "width": 300,
            "height": 400,
            "enabled": true
        },
        "deskew_angle": 0.0
    }
})",
                                             "{P}", escaped(image));
    const std::string written = read_text_file(session_path());
    EXPECT_EQ(written, expected);
    // The expected text was escaped with dump_json as well, so a change in its escaping could
    // alter both sides alike. This line checks the escape against a fixed spelling.
    EXPECT_NE(written.find("caf\\u00e9.jpg"), std::string::npos);
}

TEST_F(SessionTest, WriterListsFilmstripOrderThenLoadOrderOnceAndKeepsImagesWhoseFilesAreMissing) {
    auto paths = make_files(photos, 4);
    FakeSessionHost host;
    for (const auto& p : paths) ASSERT_TRUE(host.model.load_image(p));
    // The order names paths[2] twice and a path the model does not hold. The writer must drop the
    // repeat and the stranger, then add paths[1] and paths[3], which the filmstrip leaves out, in
    // the order they were loaded.
    host.model.display_order = {paths[2], paths[0], paths[2], photos.file("gone-from-model.jpg")};
    fs::remove(paths[1]);  // an unplugged drive: the record must survive

    ASSERT_TRUE(SessionManager::save_session(config_dir.path(), host.model));
    const auto session = *parse_json(read_text_file(session_path()));
    EXPECT_EQ(session["image_order"], OrderedJson({paths[2], paths[0], paths[1], paths[3]}));
    EXPECT_EQ(session["images"].size(), 4u);
    // Having no current image is written as null and having no selection as an empty list, so both
    // keys are still present. The guide is different: its key is left out.
    EXPECT_TRUE(session["current_image"].is_null());
    EXPECT_EQ(session["selected_images"], OrderedJson::array());
    EXPECT_FALSE(session.contains("guide_crop"));
}

TEST_F(SessionTest, WriterFailureReportsFalseAndLeavesTheOldFileAlone) {
    FakeSessionHost host;
    // The folder's parents do not exist either, and the writer is expected to report that rather
    // than create them.
    EXPECT_FALSE(SessionManager::save_session(config_dir.file("no/such/folder"), host.model));
    write_session("{\"version\": 1}");
    // A path below a regular file cannot be opened for any user, so this failure does not depend
    // on file permissions.
    EXPECT_FALSE(SessionManager::save_session(session_path() + "/inside-a-file", host.model));
    EXPECT_EQ(read_text_file(session_path()), "{\"version\": 1}");
}

TEST_F(SessionTest, RoundTripRestoresEverySettingOrderSelectionCutsBatchNameAndGuide) {
    const auto paths = make_files(photos, 3);
    GuideCropSource guide;
    guide.crop_rect = CropRect{100, 50, 2400, 1600, true};
    guide.deskew_angle = -0.37;
    guide.source_rotation = 90;
    guide.source_flip_h = true;
    guide.source_flip_v = false;
    guide.source_width = 4000;
    guide.source_height = 6000;
    std::vector<OrderedJson> records_written;
    {
        // The writing host lives in its own block and is destroyed before the load, so what is
        // found later can only have come from the file.
        FakeSessionHost writer;
        for (const auto& p : paths) ASSERT_TRUE(writer.model.load_image(p));
        writer.model.display_order = {paths[1], paths[2], paths[0]};
        // Only one image gets unusual values. The other two keep their defaults, which shows that
        // settings do not leak from one record into the next.
        set_state(writer.model, paths[2], make_non_default);
        for (const auto& p : writer.model.display_order) {
            const auto lock = writer.model.lock_states();
            // The states are kept as JSON records, so the later comparison covers exactly the
            // fields that are saved.
            records_written.push_back(session_image_record(*writer.model.images().get(p)));
        }
        // No current image is given and the selection lists paths[2] before paths[0], an order
        // that the expected host calls below must repeat.
        ASSERT_TRUE(SessionManager::save_session(config_dir.path(), writer.model, std::nullopt, {paths[2], paths[0]},
                                                 "roll 7", guide, {1, 2}));
    }

    FakeSessionHost host;
    std::vector<std::string> changed;
    // Connected before the load, as the signals sent during it would otherwise be missed.
    QObject::connect(&host.model, &ImageModel::state_changed,
                     [&](const QString& p) { changed.push_back(p.toStdString()); });
    ASSERT_TRUE(SessionManager::load_session(config_dir.path(), host));

    EXPECT_EQ(host.model.images().keys(), (std::vector<std::string>{paths[1], paths[2], paths[0]}));
    // One signal per image is expected, in restored order. A repeated signal would make the lists
    // differ.
    EXPECT_EQ(changed, host.model.images().keys());
    for (std::size_t i = 0; i < 3; ++i) {
        const auto lock = host.model.lock_states();
        const auto state = host.model.images().get(host.model.images().keys()[i]);
        EXPECT_EQ(session_image_record(*state), records_written[i]);
        EXPECT_FALSE(state->file_missing);
    }
    // The model holds the selection as a set, so order is not tested here; the call recorded for
    // on_selection_changed shows it.
    EXPECT_EQ(host.model.selected_images, (std::set<std::string>{paths[2], paths[0]}));
    EXPECT_EQ(host.section_cuts, (std::vector<int>{1, 2}));
    EXPECT_EQ(host.tethering_batch_name, "roll 7");
    ASSERT_TRUE(host.guide_crop_source);
    EXPECT_EQ(*host.guide_crop_source, guide);
    EXPECT_TRUE(host.boxes.empty());
    // The list is compared in full, so both the order and the absence of further calls are
    // checked. The cuts are set before the filmstrip is rebuilt, the batch name's text before its
    // change is announced, and the guide before its overlay is updated. The layout refresh must
    // not be in the list yet.
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "set_section_cuts [1, 2]",
                              "_rebuild_filmstrip",
                              "update_image_count 3",
                              fmt::format("on_selection_changed {}", std::vector<std::string>{paths[2], paths[0]}),
                              "set_tethering_batch_name_text roll 7",
                              "on_tethering_batch_name_changed",
                              "set_guide_crop_source",
                              "_update_guide_crop_overlay",
                          }));
    // The layout refresh waits for the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(host.calls.back(), "force_thumbnail_layout_update");
}

TEST_F(SessionTest, GuideWithoutMirrorKeysStaysWithoutThem) {
    GuideCropSource old_guide;
    old_guide.crop_rect = CropRect{5, 6, 7, 8, false};
    // A rotation is set while both mirror fields stay unset, so the writer must leave those keys
    // out rather than write false.
    old_guide.source_rotation = 180;
    const OrderedJson json = guide_crop_to_json(old_guide);
    EXPECT_EQ(dump_json(json, {.indent = -1}),
              R"({"crop_rect": {"x": 5, "y": 6, "width": 7, "height": 8, "enabled": false}, "source_rotation": 180})");
    // Equality shows that the absent keys come back as unset, which is a different value from a
    // mirror switch that is off.
    EXPECT_EQ(guide_crop_from_json(json), old_guide);
    // Missing coordinates read as 0 and a missing switch as off.
    const auto partial = guide_crop_from_json(*parse_json(R"({"crop_rect": {"x": 9}})"));
    EXPECT_EQ(partial.crop_rect, (CropRect{9, 0, 0, 0, false}));
}

struct RecordCase {
    const char* name;
    const char* record;
    WhiteBalanceMethod method;
    double temperature;
    double tint;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class SessionRecordTest : public ::testing::TestWithParam<RecordCase> {};

// Reads into a new state, so a field the record does not mention shows the default of ImageState.
TEST_P(SessionRecordTest, ReadsMethodAndManualBalance) {
    const auto& c = GetParam();
    ImageState state("/p.jpg");
    read_session_image_record(*parse_json(c.record), state);
    EXPECT_EQ(state.wb_method, c.method);
    EXPECT_EQ(state.wb_temperature, c.temperature);
    EXPECT_EQ(state.wb_tint, c.tint);
}

// A method name that is unknown, "NONE" or in the wrong case becomes CUSTOM without an error. A
// tint counts only beside a temperature, so -5 on its own reads as 0, and the "custom_wb_values"
// in the same row change nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionRecordTest,
    ::testing::Values(
        RecordCase{"none_method", R"({"wb_method": "NONE"})", WhiteBalanceMethod::CUSTOM, 0.0, 0.0},
        RecordCase{"unknown_method", R"({"wb_method": "MOONLIGHT"})", WhiteBalanceMethod::CUSTOM, 0.0, 0.0},
        RecordCase{"lower_case_is_no_member", R"({"wb_method": "grey_point"})", WhiteBalanceMethod::CUSTOM, 0.0, 0.0},
        RecordCase{"auto_method", R"({"wb_method": "SHADES_OF_GRAY"})", WhiteBalanceMethod::SHADES_OF_GRAY, 0.0, 0.0},
        RecordCase{"custom_with_values",
                   R"({"wb_method": "CUSTOM", "wb_temperature": 20, "wb_tint": -5, "wb_grey_point_rgb": null})",
                   WhiteBalanceMethod::CUSTOM, 20.0, -5.0},
        RecordCase{"tint_without_temperature_is_ignored", R"({"wb_tint": -5, "custom_wb_values": [1.1, 1.0, 0.9]})",
                   WhiteBalanceMethod::CUSTOM, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionRecordReadTest, MissingKeysKeepDefaultsAndMalformedFieldsAreRejected) {
    ImageState state("/p.jpg");
    // The slope's first number is the integer 1, which must be accepted where a real is expected.
    read_session_image_record(*parse_json(R"({"crop_rect": {"x": 4, "enabled": true}, "film_slope_rb": [1, 0.5]})"),
                              state);
    EXPECT_EQ(state.crop_rect, (CropRect{4, 0, 0, 0, true}));
    EXPECT_EQ(state.film_slope_rb, (SlopePair{1.0, 0.5}));
    EXPECT_EQ(state.level_shadow_clip, 1.5);
    EXPECT_EQ(state.level_highlight_clip, 0.3);
    EXPECT_FALSE(state.original_width.has_value());

    // The cases cover integers beyond 32 bits, a fraction where an integer belongs, text for a
    // number or switch, a triple with two entries, null for a plain number and a record that is a
    // list. None of them is rounded or converted; each must throw.
    for (const char* bad : {R"({"original_width": 10000000000})", R"({"original_width": -3000000000})",
                            R"({"original_width": 4000.5})", R"({"crop_rect": {"x": "4"}})",
                            R"({"transformation": {"rotation": 1e12}})", R"({"wb_grey_point_rgb": [1, 2]})",
                            R"({"negative_enabled": "yes"})", R"({"exposure_adjustment": null})", R"([1, 2])"}) {
        // A new target for each text, so fields set before an earlier throw cannot affect the next
        // case.
        ImageState target("/p.jpg");
        EXPECT_THROW(read_session_image_record(*parse_json(bad), target), SessionFormatError) << bad;
    }
}

TEST(SessionRecordReadTest, RotationOtherThanAQuarterTurnReadsAsZeroWithAWarning) {
    // For the four accepted turns the log must stay empty. The doubled braces in the text are
    // fmt's way of writing a single one.
    for (const int rotation : {0, 90, 180, 270}) {
        ImageState state("/p.jpg");
        ScopedLogCapture capture;
        read_session_image_record(*parse_json(fmt::format(R"({{"transformation": {{"rotation": {}, "flip_h": true}}}})",
                                                          rotation)),
                                  state);
        EXPECT_EQ(state.transformation, ImageTransformation(rotation, true, false));
        EXPECT_TRUE(capture.records().empty()) << rotation;
        const auto guide = guide_crop_from_json(*parse_json(fmt::format(R"({{"source_rotation": {}}})", rotation)));
        EXPECT_EQ(guide.source_rotation, rotation);
    }
    // Angles such as 360, -90 and 540 amount to quarter turns but are not converted: they read as
    // 0 like 45 does. The mirror flag beside them must survive.
    for (const int rotation : {45, -90, 360, 1, -270, 540}) {
        ImageState state("/p.jpg");
        ScopedLogCapture capture;
        read_session_image_record(*parse_json(fmt::format(R"({{"transformation": {{"rotation": {}, "flip_v": true}}}})",
                                                          rotation)),
                                  state);
        EXPECT_EQ(state.transformation, ImageTransformation(0, false, true)) << rotation;
        // Counted before the guide is read below, so a warning from that second read cannot be
        // included.
        EXPECT_EQ(capture.count(fmt::format("Session value 'rotation' is {}, not 0, 90, 180 or 270; using 0", rotation),
                                LogLevel::WARNING),
                  1);
        const auto guide = guide_crop_from_json(*parse_json(fmt::format(R"({{"source_rotation": {}}})", rotation)));
        EXPECT_EQ(guide.source_rotation, 0) << rotation;
    }
}

TEST(SessionRangeTest, ValuesOutsideTheirControlsRangesAreBroughtIn) {
    ImageState state("/p.jpg");
    // These values are extreme but have the right types, so the reader accepts them. They are
    // corrected only by the range step that follows.
    read_session_image_record(*parse_json(R"({
        "exposure_adjustment": 1e308, "saturation_adjustment": -1e308, "wb_temperature": 250, "wb_tint": -101,
        "level_shadow_clip": -5, "level_highlight_clip": 1e300, "deskew_angle": -1e308,
        "wb_grey_point_rgb": [-1, 99999, 2147483647], "film_base_rgb": [0, 128, 256], "film_slope_rb": [1e308, 0],
        "original_width": -5, "original_height": 4000, "preview_width": 0, "preview_height": 0})"),
                              state);
    // The capture starts after the read, so it counts the messages of the range step alone.
    ScopedLogCapture capture;
    keep_restored_state_in_range(state, std::nullopt);
    EXPECT_EQ(state.exposure_adjustment, 2.0);
    EXPECT_EQ(state.saturation_adjustment, -100.0);
    EXPECT_EQ(state.wb_temperature, 100.0);
    EXPECT_EQ(state.wb_tint, -100.0);
    EXPECT_EQ(state.level_shadow_clip, 0.0);
    EXPECT_EQ(state.level_highlight_clip, 5.0);
    EXPECT_EQ(state.deskew_angle, -5.0);
    // Each channel is limited on its own: -1 becomes 0, while 99999 and the largest int both
    // become 255.
    EXPECT_EQ(state.wb_grey_point_rgb, (RgbTriple{0, 255, 255}));
    EXPECT_EQ(state.film_base_rgb, (RgbTriple{0, 128, 255}));
    // The slopes are limited to 0.4 and 2.5, so 1e308 ends at the upper bound and 0 at the lower
    // one.
    EXPECT_EQ(state.film_slope_rb, (SlopePair{2.5, 0.4}));
    // A size is kept or dropped as a pair. The height of 4000 is valid, but it goes together with
    // the width of -5.
    EXPECT_FALSE(state.original_width || state.original_height || state.preview_width || state.preview_height);
    // Ten fields from exposure to film slope are out of range, and each should leave at least one
    // record. The check is a minimum because the dropped sizes may add more.
    EXPECT_GE(capture.records().size(), 10u);

    // Values in range, and the defaults of a fresh state, are left alone without a word.
    ImageState sound("/p.jpg");
    make_non_default(sound);
    const ImageState before = sound;
    ScopedLogCapture quiet;
    // The size passed equals the one stored in the state, so nothing needs to be corrected.
    keep_restored_state_in_range(sound, cv::Size(6000, 4000));
    EXPECT_EQ(session_image_record(sound), session_image_record(before));
    ImageState fresh("/p.jpg");
    keep_restored_state_in_range(fresh, std::nullopt);
    EXPECT_EQ(session_image_record(fresh), session_image_record(ImageState("/p.jpg")));
    EXPECT_TRUE(quiet.records().empty());
}

TEST(SessionRangeTest, GuideThatWouldCropToNothingIsNoGuide) {
    const auto odd = guide_crop_from_json(*parse_json(R"({
        "crop_rect": {"x": -100, "y": 5, "width": -50, "height": 1000, "enabled": true},
        "deskew_angle": 1e308, "source_rotation": 90, "source_width": -1, "source_height": 0})"));
    // The width is negative, so no part of the rectangle can be kept. The guide then counts as not
    // set, although its angle and rotation were read.
    EXPECT_FALSE(odd.crop_rect);
    EXPECT_FALSE(odd.is_set());
    EXPECT_EQ(odd.deskew_angle, 5.0);
    EXPECT_EQ(odd.source_width, 0);

    const auto overhang = guide_crop_from_json(*parse_json(R"({
        "crop_rect": {"x": -100, "y": 5, "width": 300, "height": 1000, "enabled": true},
        "source_width": 640, "source_height": 480})"));
    // The left edge moves from -100 to 0 while the right edge stays at -100 + 300 = 200, so the
    // width becomes 200. The height is cut at the picture's edge: 480 - 5 = 475.
    EXPECT_EQ(overhang.crop_rect, (CropRect{0, 5, 200, 475, true}));
}

// One crop with the sizes known about its picture. Either size may be absent, and an expected
// value of {} means that the crop was dropped.
struct CropCase {
    const char* name;
    CropRect stored;
    int rotation;
    std::optional<cv::Size> stored_size;  // original_width / original_height of the record
    std::optional<cv::Size> picture;      // the file's size
    CropRect expected;
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class SessionCropRangeTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(SessionCropRangeTest, CropIsKeptInsideThePicture) {
    const CropCase& c = GetParam();
    ImageState state("/p.jpg");
    state.crop_rect = c.stored;
    state.transformation = ImageTransformation(c.rotation, false, false);
    // Without a stored size the state's width and height stay unset, as in a record that never had
    // them.
    if (c.stored_size) {
        state.original_width = c.stored_size->width;
        state.original_height = c.stored_size->height;
    }
    keep_restored_state_in_range(state, c.picture);
    EXPECT_EQ(state.crop_rect, c.expected);
    // A size taken from the file must also replace the stored one, so a stored width of 6000
    // becomes 640 in the last row.
    if (c.picture) {
        EXPECT_EQ(state.original_width, c.picture->width);
    }
}

// The sum x + width of two such values is 4294967294, which does not fit in an int. The rows using
// these limits check that the edge calculation does not wrap round into a crop that looks valid.
constexpr int BIG = std::numeric_limits<int>::max();
constexpr int SMALL = std::numeric_limits<int>::min();

// The crop is measured on the picture as turned. At 90 degrees 640 x 480 becomes 480 x 640, so a
// crop from y 500 with height 140 ends exactly at 640 and is kept, though it would lie outside the
// unturned picture. Crops with no area are dropped even when no size is known. If both sizes are
// given, the file's size decides.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionCropRangeTest,
    ::testing::Values(
        CropCase{"inside_kept", {10, 20, 300, 200, true}, 0, cv::Size(640, 480), std::nullopt, {10, 20, 300, 200, true}},
        CropCase{"disabled_inside_kept", {10, 20, 300, 200, false}, 0, std::nullopt, std::nullopt,
                 {10, 20, 300, 200, false}},
        CropCase{"overhang_cut_to_picture", {-500, -500, 100000, 100000, true}, 0, std::nullopt, cv::Size(640, 480),
                 {0, 0, 640, 480, true}},
        CropCase{"wholly_outside_dropped", {5000, 5000, 100, 100, true}, 0, cv::Size(640, 480), std::nullopt, {}},
        CropCase{"zero_size_dropped", {10, 10, 0, 0, true}, 0, std::nullopt, std::nullopt, {}},
        CropCase{"negative_size_dropped", {10, 10, -50, -50, true}, 0, std::nullopt, std::nullopt, {}},
        CropCase{"largest_integers_dropped", {BIG, BIG, BIG, BIG, true}, 0, std::nullopt, cv::Size(640, 480), {}},
        CropCase{"smallest_integers_dropped", {SMALL, SMALL, SMALL, SMALL, true}, 0, std::nullopt, std::nullopt, {}},
        CropCase{"measured_on_the_turned_picture", {0, 500, 480, 140, true}, 90, cv::Size(640, 480), std::nullopt,
                 {0, 500, 480, 140, true}},
        CropCase{"file_size_wins_over_stored", {0, 0, 6000, 4000, true}, 0, cv::Size(6000, 4000), cv::Size(640, 480),
                 {0, 0, 640, 480, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionCutsTest, KeepsIntegersAndDigitTextsOnly) {
    // Unusable entries are skipped one by one and the rest keep their order. 2.5, true and null
    // are no integers, "-1" has a sign, and "99999999999" does not fit in an int.
    EXPECT_EQ(read_section_cuts(*parse_json(R"([3, "5", "x", 2.5, "", "-1", "99999999999", true, null, 7])")),
              (std::vector<int>{3, 5, 7}));
    // A default-made JSON value is null, which is what a missing list amounts to.
    EXPECT_TRUE(read_section_cuts(OrderedJson()).empty());
}

TEST_F(SessionTest, NoFileChangesNothing) {
    FakeSessionHost host;
    // A missing file counts as success, since a first start has no session to restore.
    EXPECT_TRUE(SessionManager::load_session(config_dir.path(), host));
    // Runs whatever was queued, so a delayed layout refresh would show up in the calls checked
    // next.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(host.model.images().empty());
}

TEST_F(SessionTest, UnsupportedVersionRestoresNothingAndShowsNothing) {
    const auto paths = make_files(photos, 1);
    const std::string text = R"({"version": 2, "image_order": [")" + paths[0] + R"("], "images": {")" + paths[0] +
                             R"(": {}}, "tethering_batch_name": "x"})";
    write_session(text);
    FakeSessionHost host;
    // The result is false although no box appears, so the return value is the caller's one sign
    // that nothing was restored.
    EXPECT_FALSE(SessionManager::load_session(config_dir.path(), host));
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.model.images().empty());
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(read_text_file(session_path()), text);
    // The next save replaces the file: a copy of it is kept.
    const auto copies = unrestored_copies();
    // The copy is made during the load, before any save can overwrite the file. The original must
    // also still hold the same text.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text_file(copies[0]), text);
}

TEST_F(SessionTest, RestoreOrderSkipsPathsWithoutRecordsAndAppendsUnlistedRecords) {
    const auto p = make_files(photos, 3);
    // The records stand in the order 1, 2, 0 and the saved order is 0, 2, 0 and an unknown path.
    // The repeat and the unknown path are skipped, which gives 0, 2, and then record 1 is added
    // because the order does not list it.
    write_session(fmt::format(R"({{"image_order": ["{0}", "{2}", "{0}", "/no/record.jpg"],
        "images": {{"{1}": {{}}, "{2}": {{}}, "{0}": {{"is_edited": true}}}}, "selected_images": ["/elsewhere.jpg"]}})",
                              p[0], p[1], p[2]));
    FakeSessionHost host;
    EXPECT_TRUE(SessionManager::load_session(config_dir.path(), host));
    EXPECT_EQ(host.model.images().keys(), (std::vector<std::string>{p[0], p[2], p[1]}));
    EXPECT_EQ(host.model.get_edited_images(), (std::vector<std::string>{p[0]}));
    // None of the saved selection came back: the first restored image is selected.
    EXPECT_EQ(host.model.current_image, p[0]);
    EXPECT_EQ(host.section_cuts, std::vector<int>{});
}

TEST_F(SessionTest, MissingImagesAreKeptMarkedAndReportedAndTheFileStays) {
    const auto paths = make_files(photos, 10);
    {
        FakeSessionHost writer;
        for (const auto& p : paths) ASSERT_TRUE(writer.model.load_image(p));
        ASSERT_TRUE(SessionManager::save_session(config_dir.path(), writer.model, paths[0], {paths[0]}));
    }
    std::vector<std::string> missing;
    // Seven of the ten files go, and 3, 6 and 8 remain. The gaps show that the restored order is
    // kept across missing and present images.
    for (int i : {0, 1, 2, 4, 5, 7, 9}) {
        fs::remove(paths[i]);
        missing.push_back(paths[i]);
    }

    FakeSessionHost host;
    EXPECT_FALSE(SessionManager::load_session(config_dir.path(), host));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].kind, "warning");
    EXPECT_EQ(host.boxes[0].title, "Session Load Warning");
    // The message lists the first five of the seven paths and counts the remaining two. The paths
    // follow the session's order.
    EXPECT_EQ(host.boxes[0].text, fmt::format("Failed to load 7 images:\n- {}\n- {}\n- {}\n- {}\n- {}\n...and 2 more",
                                              missing[0], missing[1], missing[2], missing[3], missing[4]));
    // Every record is back in the workspace; the missing ones carry the mark.
    ASSERT_EQ(host.model.images().keys(), paths);
    // The mark must agree with the disk for each image, so those still present must not carry it.
    for (const auto& p : paths) {
        const auto lock = host.model.lock_states();
        EXPECT_EQ(host.model.images().get(p)->file_missing, !fs::exists(p)) << p;
    }
    // The saved selection was a missing image; it stays selected as saved.
    EXPECT_EQ(host.model.current_image, paths[0]);
    EXPECT_TRUE(fs::exists(session_path()));

    // Closing again keeps all ten records.
    ASSERT_TRUE(SessionManager::save_session(config_dir.path(), host.model));
    // A missing file does not remove a record, so a drive that is plugged in again later still
    // finds its settings.
    EXPECT_EQ((*parse_json(read_text_file(session_path())))["images"].size(), 10u);
}

TEST_F(SessionTest, PathsThatAreNoFilesAreRefusedAndReported) {
    // A folder, a named pipe (whose reading would wait for a writer for ever) and a device.
    const auto sound = make_files(photos, 1);
    const std::string folder = photos.file("folder.jpg");
    const std::string pipe = photos.file("pipe.jpg");
    fs::create_directory(folder);
    // Made with mode 0600, so the test's own user may open the pipe. The load has to recognise it
    // by its type, since an attempt to read it would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::string> refused{folder, pipe, "/dev/zero"};
    OrderedJson images = OrderedJson::object();
    for (const auto& p : {sound[0], folder, pipe, std::string("/dev/zero")}) {
        images[p] = {{"crop_rect", {{"x", 1}, {"y", 1}, {"width", 5}, {"height", 5}, {"enabled", true}}}};
    }
    write_session(dump_json({{"version", 1}, {"images", images}}));

    FakeSessionHost host;
    EXPECT_FALSE(SessionManager::load_session(config_dir.path(), host));
    // Paths that exist but are not regular files are left out of the model, unlike missing files,
    // which are kept and marked.
    EXPECT_EQ(host.model.images().keys(), sound);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].kind, "warning");
    // The whole text is compared and not just its start, so this warning names no kept copy. The
    // paths appear in the order of the records.
    EXPECT_EQ(host.boxes[0].text, session_load_warning_text(refused));
}

TEST_F(SessionTest, AllImagesMissingStillRestoresBatchNameAndGuideAndKeepsTheFile) {
    const std::string gone = photos.file("gone.jpg");
    write_session(fmt::format(R"({{"image_order": ["{0}"], "images": {{"{0}": {{}}}}, "tethering_batch_name": "b",
        "guide_crop": {{"crop_rect": {{"x": 1, "y": 1, "width": 2, "height": 2, "enabled": true}}}}}})",
                              gone));
    FakeSessionHost host;
    // The result is false because of the missing image, yet the batch name and the guide are still
    // applied, as the checks below show.
    EXPECT_FALSE(SessionManager::load_session(config_dir.path(), host));
    EXPECT_TRUE(fs::exists(session_path()));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Failed to load 1 images:\n- " + gone);
    EXPECT_EQ(host.tethering_batch_name, "b");
    ASSERT_TRUE(host.guide_crop_source);
    EXPECT_EQ(host.guide_crop_source->crop_rect, (CropRect{1, 1, 2, 2, true}));
}

TEST_F(SessionTest, UnreadableFileShowsTheErrorBoxAndKeepsWhatWasRestored) {
    FakeSessionHost host;
    // The text stops where a value should begin, so the parser fails before any image is reached.
    write_session("{\"images\": ");
    EXPECT_FALSE(SessionManager::load_session(config_dir.path(), host));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].kind, "error");
    EXPECT_EQ(host.boxes[0].title, "Session Load Error");
    EXPECT_EQ(host.boxes[0].text.rfind("Failed to load session: ", 0), 0u) << host.boxes[0].text;
    EXPECT_TRUE(fs::exists(session_path()));
    // A copy survives the save that will replace the file, and the box names it.
    auto copies = unrestored_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text_file(copies[0]), "{\"images\": ");
    EXPECT_NE(host.boxes[0].text.find("A copy of the session file was kept as " + copies[0]), std::string::npos)
        << host.boxes[0].text;

    // A malformed record costs only its own image: the images before and after it come back, the
    // warning box lists it and names the copy that keeps its record.
    const auto p = make_files(photos, 3);
    // The middle record holds 1e20, which no int can represent, while its neighbours are sound.
    // Only that record may be lost.
    write_session(fmt::format(R"({{"image_order": ["{0}", "{1}", "{2}"],
        "images": {{"{0}": {{"exposure_adjustment": 0.5}}, "{1}": {{"original_width": 1e20}},
                   "{2}": {{"exposure_adjustment": -0.5}}}}}})",
                              p[0], p[1], p[2]));
    FakeSessionHost second;
    EXPECT_FALSE(SessionManager::load_session(config_dir.path(), second));
    EXPECT_EQ(second.model.images().keys(), (std::vector<std::string>{p[0], p[2]}));
    EXPECT_EQ(second.model.state(p[2])->exposure_adjustment, -0.5);
    ASSERT_EQ(second.boxes.size(), 1u);
    EXPECT_EQ(second.boxes[0].kind, "warning");
    // Only the start is compared, because the note about the kept copy follows the list of images.
    EXPECT_EQ(second.boxes[0].text.rfind(session_load_warning_text({p[1]}), 0), 0u) << second.boxes[0].text;
    // A second failure in the same second keeps its own copy; the first one stays.
    copies = unrestored_copies();
    // The first copy must still be there with its old content, so a new copy may not reuse an
    // existing name. The sort in unrestored_copies puts the newer one at position 1.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(read_text_file(copies[0]), "{\"images\": ");
    EXPECT_NE(second.boxes[0].text.find("A copy of the session file was kept as " + copies[1]), std::string::npos)
        << second.boxes[0].text;
}

TEST_F(SessionTest, BatchNameNeedsTheField) {
    write_session(R"({"tethering_batch_name": "roll"})");
    FakeSessionHost host;
    // The file holds nothing except the batch name, so without the field no call to the host is
    // left. The load still counts as a success.
    host.has_batch_name_field = false;
    EXPECT_TRUE(SessionManager::load_session(config_dir.path(), host));
    EXPECT_TRUE(host.calls.empty());
}

TEST(SessionWarningTextTest, ListsAtMostFivePaths) {
    EXPECT_EQ(session_load_warning_text({"/a", "/b"}), "Failed to load 2 images:\n- /a\n- /b");
    // Five is the limit itself: all the paths are listed and no line about further ones may
    // follow.
    EXPECT_EQ(session_load_warning_text({"1", "2", "3", "4", "5"}),
              "Failed to load 5 images:\n- 1\n- 2\n- 3\n- 4\n- 5");
}

}  // namespace
}  // namespace framory
