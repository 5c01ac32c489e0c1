// Damaged and hostile state files through every reader of the program's own files: the settings
// (with the process presets they hold), the session, the tethering engine's settings and the
// learned model's array archives. Each row states what the reader must make of the file; none
// may crash, and a settings file that is set aside is never lost.

#include "config.h"
#include "core/json_io.h"
#include "models/image_model.h"
#include "services/session_manager.h"
#include "support/fake_session_host.h"
#include "support/test_support.h"
#include "tether/core/settings.h"
#include "utils/npz.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace framory {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The four readers below sort their results into this one set, so a single table can hold rows for
// all of them. SOMETHING_ELSE is what a reader reports when the result fits no known case; no row
// expects it, so such a result fails its row. The order of the values matters, because PrintTo
// uses them as array positions.
enum class Outcome {
    LOADED,              // the file's values are used
    DEFAULTS_SET_ASIDE,  // settings: every default, the file copied to "<file>.bad"
    DEFAULTS,            // engine settings: every default, the file untouched
    REFUSED,             // session: an error box; archive: an error
    IMAGE_REFUSED,       // session: the image is not restored, a warning box names it
    SOMETHING_ELSE,      // none of these
};

// GoogleTest finds this overload through the enum's namespace and prints the words in a failed
// comparison instead of a bare number.
void PrintTo(Outcome outcome, std::ostream* os) {
    // The names stand in the order of the enum. A value added to Outcome needs its text at the
    // same position here, since the cast below indexes without a bounds check.
    constexpr const char* NAMES[] = {"loaded",        "defaults, file set aside", "defaults", "refused",
                                     "image refused", "something else"};
    *os << NAMES[static_cast<int>(outcome)];
}

// Brackets open and close in equal number, so depth 3 gives "[[[]]]". The text is well-formed
// JSON, which leaves the nesting as the one thing a reader can object to.
std::string deep_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// 50u << 20 is 52,428,800 characters, plus the two quotes that make it a valid JSON string. It
// tests size alone, with nothing to escape.
std::string big_text() { return "\"" + std::string(50u << 20, 'x') + "\""; }

// The seed is fixed and the output of mt19937 is laid down by the C++ standard, so each run sees
// the same 4096 bytes and a failure can be repeated.
std::string garbage() {
    std::mt19937 random(25);
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The division rounds down, so a text of 7 bytes keeps its first 3. For the JSON texts used here
// the closing brace is always lost.
std::string first_half(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

// ---- the readers: each writes the bytes where it reads from, reads, and reports what it made of them

// The settings carry default_jpeg_quality 77 in every file meant to load.
Outcome read_settings(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.file("config.json");
    test::write_text_file(path, bytes);
    const auto config = AppConfig::load_from_file(path);
    // Looked up before the save and the second load below, so that neither of them can change how
    // the first load is classified.
    const bool set_aside = fs::exists(path + ".bad");
    if (set_aside) {
        // The comparison is byte for byte, so it also holds for garbage with embedded zeros and
        // for files cut in half.
        EXPECT_EQ(test::read_text_file(path + ".bad"), bytes) << "the copy is the file as it was";
    }
    // Whatever was read, the record saves, and the saved file reads back the same (left out for
    // the files of many megabytes, to keep the test quick).
    if (bytes.size() < (1u << 20)) {
        // The save goes to the temporary file just read and replaces the damaged text. The next
        // line then loads a sound file, whatever the first load met.
        EXPECT_TRUE(config->save());
        EXPECT_TRUE(*AppConfig::load_from_file(path) == *config);
    }
    // Both halves are needed: the marker 77 shows that the file's values arrived, and the missing
    // ".bad" copy shows that the reader did not give the file up.
    if (config->default_jpeg_quality == 77 && !set_aside) return Outcome::LOADED;
    // The whole record is compared with a fresh one. A reader that set the file aside but kept
    // some of its values would fall through to SOMETHING_ELSE.
    if (*config == AppConfig() && set_aside) return Outcome::DEFAULTS_SET_ASIDE;
    return Outcome::SOMETHING_ELSE;
}

Outcome read_session(const std::string& bytes) {
    TempDir dir;
    test::write_text_file(dir.file(std::string(SESSION_FILE_NAME)), bytes);
    test::FakeSessionHost host;
    const bool ok = SessionManager::load_session(dir.path(), host);
    // A true result together with a box would be a contradiction, so it does not count as loaded.
    if (ok && host.boxes.empty()) return Outcome::LOADED;
    // Exactly one box may appear, and rfind with position 0 tests only the start of its text. The
    // rest varies, as it lists the image and may name a kept copy. The count of 1 fits the rows
    // that expect this outcome, which hold one image each.
    if (!ok && host.boxes.size() == 1 && host.boxes[0].kind == "warning" &&
        host.boxes[0].text.rfind("Failed to load 1 images:", 0) == 0) {
        return Outcome::IMAGE_REFUSED;
    }
    // Checks kind, title and the start of the message, but not the reason that follows, so the
    // wording of parser errors may change without breaking the table.
    const bool error_box = host.boxes.size() == 1 && host.boxes[0].kind == "error" &&
                           host.boxes[0].title == "Session Load Error" &&
                           host.boxes[0].text.rfind("Failed to load session: ", 0) == 0;
    return !ok && error_box ? Outcome::REFUSED : Outcome::SOMETHING_ELSE;
}

// The engine settings carry canon_poll 0.7 in every file meant to load.
Outcome read_engine_settings(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.file("settings.json");
    test::write_text_file(path, bytes);
    const tether::Settings settings = tether::load(fs::path(path));
    EXPECT_EQ(test::read_text_file(path), bytes) << "the reader never writes";
    // An exact comparison of doubles works here because the text 0.7 in the file and the literal
    // 0.7 both become the nearest double.
    if (settings.canon_poll == 0.7) return Outcome::LOADED;
    // The marker is absent at this point, so the settings must equal fresh ones in full. A
    // half-applied file is reported as SOMETHING_ELSE.
    return settings == tether::Settings() ? Outcome::DEFAULTS : Outcome::SOMETHING_ELSE;
}

// Archives meant to load hold the member "sentinel".
Outcome read_archive(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.file("wb_learned_v1.npz");
    test::write_text_file(path, bytes);
    // Only NpzError counts as a refusal. An exception of another type leaves this function and
    // GoogleTest fails the row.
    try {
        // The member is written as "sentinel.npy" but looked up without the ending, so this also
        // relies on load_npz dropping ".npy" from the names.
        return load_npz(path).count("sentinel") ? Outcome::LOADED : Outcome::SOMETHING_ELSE;
    } catch (const NpzError& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
        return Outcome::REFUSED;
    }
}

// ---- file builders

std::string settings_with(const std::string& members) { return R"({"default_jpeg_quality": 77)" + members + "}"; }

// The text comes from the program's own writer rather than by hand, so it has the full set of
// groups, and its first half makes a realistic truncated file.
std::string sound_settings() {
    AppConfig config;
    config.default_jpeg_quality = 77;
    return dump_json(config.to_config_data());
}

// The caller passes the value of "presets" as JSON text, brackets included, which lets a row put
// an object or a bad entry where the list belongs.
std::string presets_with(const std::string& presets) {
    return settings_with(R"(, "auto_process": {"presets": )" + presets + "}");
}

// The text given must be empty or begin with a comma, because it is placed straight after the
// value 0.7.
std::string engine_with(const std::string& members) { return R"({"canon_poll": 0.7)" + members + "}"; }

// An archive of the sentinel and one member "a.npy" holding the given bytes.
std::string archive_with(const std::string& member) {
    TempDir dir;
    const std::string path = dir.file("a.npz");
    // The sentinel is always a sound array, so a refusal comes from the second member. It also
    // shows that one bad member makes the reader give up the whole archive instead of returning
    // the good part.
    write_zip_members(path, {{"sentinel.npy", encode_npy(NpyArray::integer_scalar(1))}, {"a.npy", member}});
    return test::read_text_file(path);
}

// An array file (format 2.0, four-byte header length) with this header text and data.
std::string npy(const std::string& header, const std::string& data = {}) {
    // The length 8 is given because the literal ends in a zero byte of its own. Built from the
    // pointer alone, the string would stop after 7 bytes and lose the minor version.
    std::string out("\x93NUMPY\x02\x00", 8);
    const auto n = static_cast<std::uint32_t>(header.size());
    // Writes the length with the lowest byte first: a header of 300 bytes, 0x012C, becomes 2C 01
    // 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + header + data;
}

std::string sound_array() { return encode_npy(NpyArray::real({2}, {1.5, 2.5})); }

// The bytes are held as a function, not as a string, so that the texts of 50 MB are built when
// their row runs and not while the table is being registered.
struct Row {
    const char* name;
    std::function<Outcome(const std::string&)> reader;
    std::function<std::string()> bytes;
    Outcome expected;
};

// Without this overload GoogleTest would fall back to a dump of the object's raw bytes when it
// prints the parameter.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HostileStateFile : public ::testing::TestWithParam<Row> {};

TEST_P(HostileStateFile, GivesTheStatedOutcome) {
    const Row& row = GetParam();
    EXPECT_EQ(row.reader(row.bytes()), row.expected);
}

// The lambdas in the table name this variable without capturing it and read it when their row
// runs, after static initialisation is complete.
const std::string DEEP = deep_arrays(100000);

// The rows pin down how far damage spreads. In the settings a wrong-typed "general" group is
// tolerated, while a wrong-typed "advanced" group or a preset without a text name gives up the
// whole file. In a session a bad image record costs that image, but a bad guide crop costs the
// load. In the engine settings one wrong-typed value is enough to return to the defaults. Row
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileStateFile,
    ::testing::Values(
        // Settings ("config.json").
        Row{"settings_sound", read_settings, sound_settings, Outcome::LOADED},
        Row{"settings_nested_100000_deep", read_settings,
            [] { return settings_with(R"(, "general": {"toolbar_area": )" + DEEP + "}"); }, Outcome::DEFAULTS_SET_ASIDE},
        Row{"settings_whole_file_nested", read_settings, [] { return DEEP; }, Outcome::DEFAULTS_SET_ASIDE},
        Row{"settings_50mb_string", read_settings,
            [] { return settings_with(R"(, "general": {"toolbar_area": )" + big_text() + "}"); }, Outcome::LOADED},
        Row{"settings_top_level_not_object", read_settings, [] { return std::string("[77]"); },
            Outcome::DEFAULTS_SET_ASIDE},
        Row{"settings_group_not_object", read_settings, [] { return settings_with(R"(, "general": [1, 2])"); },
            Outcome::LOADED},
        Row{"settings_migrated_group_not_object", read_settings, [] { return settings_with(R"(, "advanced": "x")"); },
            Outcome::DEFAULTS_SET_ASIDE},
        Row{"settings_value_wrong_type", read_settings,
            [] { return settings_with(R"(, "window_size": {"width": "wide", "height": [1]}, "telemetry": {"enabled": {}})"); },
            Outcome::LOADED},
        Row{"settings_binary_garbage", read_settings, garbage, Outcome::DEFAULTS_SET_ASIDE},
        Row{"settings_truncated", read_settings, [] { return first_half(sound_settings()); },
            Outcome::DEFAULTS_SET_ASIDE},

        // Process presets (inside "config.json").
        Row{"presets_nested_100000_deep", read_settings,
            [] { return presets_with(R"([{"name": "Film", "exposure": )" + DEEP + "}]"); }, Outcome::DEFAULTS_SET_ASIDE},
        Row{"presets_50mb_name", read_settings, [] { return presets_with(R"([{"name": )" + big_text() + "}]"); },
            Outcome::LOADED},
        Row{"presets_list_not_list", read_settings, [] { return presets_with(R"({"name": "Film"})"); },
            Outcome::LOADED},
        Row{"presets_entry_not_object", read_settings, [] { return presets_with(R"(["Film"])"); },
            Outcome::DEFAULTS_SET_ASIDE},
        Row{"presets_name_not_text", read_settings, [] { return presets_with(R"([{"name": 7}])"); },
            Outcome::DEFAULTS_SET_ASIDE},
        Row{"presets_value_wrong_type", read_settings,
            [] { return presets_with(R"([{"name": "Film", "rotate": [90], "exposure": "bright"}])"); },
            Outcome::LOADED},

        // Session ("session.json").
        Row{"session_sound", read_session, [] { return std::string(R"({"version": 1, "tethering_batch_name": "b"})"); },
            Outcome::LOADED},
        Row{"session_nested_100000_deep", read_session,
            [] { return R"({"images": {"/gone.jpg": {"transformation": )" + DEEP + "}}}"; }, Outcome::REFUSED},
        Row{"session_50mb_string", read_session, [] { return R"({"tethering_batch_name": )" + big_text() + "}"; },
            Outcome::LOADED},
        Row{"session_top_level_not_object", read_session, [] { return std::string("[1]"); }, Outcome::REFUSED},
        Row{"session_images_not_object", read_session, [] { return std::string(R"({"images": [1]})"); },
            Outcome::REFUSED},
        Row{"session_record_not_object", read_session, [] { return std::string(R"({"images": {"/gone.jpg": 5}})"); },
            Outcome::IMAGE_REFUSED},
        Row{"session_field_wrong_type", read_session,
            [] { return std::string(R"({"images": {"/gone.jpg": {"crop_rect": {"x": "4"}}}})"); }, Outcome::IMAGE_REFUSED},
        Row{"session_guide_crop_wrong_type", read_session, [] { return std::string(R"({"guide_crop": [1]})"); },
            Outcome::REFUSED},
        Row{"session_binary_garbage", read_session, garbage, Outcome::REFUSED},
        Row{"session_truncated", read_session,
            [] { return first_half(R"({"version": 1, "images": {}, "tethering_batch_name": "b"})"); }, Outcome::REFUSED},

        // The tethering engine's "settings.json".
        Row{"engine_sound", read_engine_settings, [] { return engine_with(R"(, "naming": {"batch": "b"})"); },
            Outcome::LOADED},
        Row{"engine_nested_100000_deep", read_engine_settings,
            [] { return engine_with(R"(, "naming": {"batch": )" + DEEP + "}"); }, Outcome::DEFAULTS},
        Row{"engine_50mb_string", read_engine_settings,
            [] { return engine_with(R"(, "naming": {"batch": )" + big_text() + "}"); }, Outcome::LOADED},
        Row{"engine_top_level_not_object", read_engine_settings, [] { return std::string("[0.7]"); },
            Outcome::DEFAULTS},
        Row{"engine_naming_not_object", read_engine_settings, [] { return engine_with(R"(, "naming": "b")"); },
            Outcome::DEFAULTS},
        Row{"engine_value_wrong_type", read_engine_settings, [] { return engine_with(R"(, "sony_poll": "1")"); },
            Outcome::DEFAULTS},
        Row{"engine_binary_garbage", read_engine_settings, garbage, Outcome::DEFAULTS},
        Row{"engine_truncated", read_engine_settings,
            [] { return first_half(engine_with(R"(, "naming": {"batch": "b"})")); }, Outcome::DEFAULTS},

        // The learned model's array archives (".npz").
        Row{"archive_sound", read_archive, [] { return archive_with(sound_array()); }, Outcome::LOADED},
        Row{"archive_shape_100000_dimensions", read_archive,
            [] {
                std::string shape;
                // The loop adds 300,000 characters, more than the 65,535 a two-byte header length
                // can state, which is why npy() writes the four-byte form.
                for (int i = 0; i < 100000; ++i) shape += "1, ";
                return archive_with(npy("{'descr': '<f8', 'fortran_order': False, 'shape': (" + shape + "), }"));
            },
            Outcome::REFUSED},
        Row{"archive_50mb_string", read_archive,
            [] {
                // 52428800 equals 50u << 20 and an empty shape means one element, so the data has
                // exactly the declared size. The refusal therefore cannot be put down to missing
                // or surplus bytes.
                return archive_with(
                    npy("{'descr': '|S52428800', 'fortran_order': False, 'shape': (), }", std::string(50u << 20, 'x')));
            },
            Outcome::REFUSED},
        Row{"archive_member_not_an_array", read_archive, [] { return archive_with(garbage()); }, Outcome::REFUSED},
        Row{"archive_descr_wrong_type", read_archive,
            [] { return archive_with(npy("{'descr': 8, 'fortran_order': False, 'shape': (1,), }", std::string(8, '\0'))); },
            Outcome::REFUSED},
        Row{"archive_shape_wrong_type", read_archive,
            [] { return archive_with(npy("{'descr': '<f8', 'fortran_order': False, 'shape': 'one', }")); },
            Outcome::REFUSED},
        Row{"archive_object_array", read_archive,
            [] { return archive_with(npy("{'descr': '|O', 'fortran_order': False, 'shape': (1,), }", std::string(8, '\0'))); },
            Outcome::REFUSED},
        Row{"archive_binary_garbage", read_archive, garbage, Outcome::REFUSED},
        Row{"archive_truncated", read_archive, [] { return first_half(archive_with(sound_array())); },
            Outcome::REFUSED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace framory
