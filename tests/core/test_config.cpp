/*
 * Takes AppConfig through its JSON file: defaults, loading, migration of older keys, clamping,
 * saving and reloading, with damaged files and failing writes in between. LoadedFile writes a text
 * into a fresh folder and loads it, and the table tests pair such texts with a check on the
 * resulting record. Loading leaves the path in _config_filepath, which save() depends on, while
 * save_to_file() is given one. Log captures are created before the load or save whose messages
 * they count. Saved files are compared as text, so key order, spacing and escapes count too.
 */
#include "config.h"
#include "core/atomic_file.h"
#include "core/constants.h"
#include "core/json_io.h"
#include "core/logging_config.h"
#include "file_size_limit.h"
#include "support/test_support.h"

#include <QDate>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace framory {
namespace {
namespace fs = std::filesystem;

// Local date as yyyy-MM-dd, the form in which export_count_since is stored.
std::string today() { return QDate::currentDate().toString(Qt::ISODate).toStdString(); }

// Writes text as config.json in a fresh folder and loads it.
struct LoadedFile {
    // The order of these members matters: path is initialised from dir, and the constructor body
    // needs both before it can write and load.
    test::TempDir dir;
    std::string path = dir.file("config.json");
    std::shared_ptr<AppConfig> config;

    explicit LoadedFile(const std::string& text) {
        test::write_text_file(path, text);
        config = AppConfig::load_from_file(path);
    }
};

TEST(ShippedDefaultConfig, IsTheDefaultsDocument) {
    const std::string path = get_resource_path("config.json");
    const std::string expected = dump_json(AppConfig::get_defaults());
    // Only the presence of the variable is tested, so even an empty value rewrites the shipped
    // file. The test then goes on to compare the file it has just written.
    if (std::getenv("FRAMORY_WRITE_DEFAULT_CONFIG")) {
        ASSERT_TRUE(write_file_atomically(path, expected));
    }
    const auto shipped = read_file_bytes(path);
    // Stops here if the file cannot be read, because the next line dereferences the result.
    ASSERT_TRUE(shipped) << path;
    EXPECT_EQ(*shipped, expected) << "regenerate with FRAMORY_WRITE_DEFAULT_CONFIG=1 (see config.h)";
}

TEST(ConfigFile, GoldenRoundTrip) {
    AppConfig record;
    record.export_batch_name = "Kodachrome \xC3\x84hre \xE2\x80\x93 Sommer \xF0\x9F\x93\xB7";
    record.telemetry_enabled = false;
    record.export_count = 12;
    record.export_count_since = "2024-06-01";
    const auto film = parse_json(R"({"name": "Dia \u00e9t\u00e9", "builtin": false, "reset_before_apply": true,
        "negative": false, "smart_tone": true, "bw": false, "dust": true, "auto_crop": true, "auto_deskew": false,
        "rotate": 90, "mirror": false, "auto_wb": false, "exposure": 0.5, "wb_tint": -3.0})");
    ASSERT_TRUE(film);
    ASSERT_TRUE(record.add_preset(*film));
    record.auto_process_selected_preset = "Dia \xC3\xA9t\xC3\xA9";

    test::TempDir dir;
    const std::string path = dir.file("config.json");
    ASSERT_TRUE(record.save_to_file(path));
    const std::string golden = test::read_text_file(test::source_root() + "/tests/core/data/config_golden.json");
    ASSERT_FALSE(golden.empty());
    // Pins the written form; the reload below would also pass if the layout or the escaping
    // changed.
    EXPECT_EQ(test::read_text_file(path), golden);

    const auto loaded = AppConfig::load_from_file(path);
    EXPECT_EQ(*loaded, record);
    EXPECT_FALSE(loaded->telemetry_enabled);
    EXPECT_EQ(loaded->_config_filepath, path);
    // The defaults exist both as a document and as the record's own initial values, and this keeps
    // the two in step.
    EXPECT_EQ(*AppConfig::create_from_config_data(AppConfig::get_defaults()), AppConfig());
}

TEST(ConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
    test::TempDir dir;
    const std::string path = dir.file("config.json");
    ScopedLogCapture logs;
    const auto config = AppConfig::load_from_file(path);
    // A fresh record cannot know this temporary path, so equality has to leave _config_filepath
    // out; that is why the path is checked on its own.
    EXPECT_EQ(*config, AppConfig());
    EXPECT_EQ(config->_config_filepath, path);
    EXPECT_EQ(config->get_preset_names(), (std::vector<std::string>{"Slides", "Negatives"}));
    EXPECT_EQ(config->auto_process_selected_preset, "Slides");
    EXPECT_EQ(config->thumbnail_size, (ConfigSize{80, 80}));
    EXPECT_EQ(config->awb_method, "learned");
    EXPECT_FALSE(config->tethering_capture_dir);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(config->_unreadable_file_copy);
    // A missing file is the normal first start, so it must not log anything, not even a warning.
    EXPECT_TRUE(logs.records().empty());
}

TEST(ConfigFile, OlderKeysAreMigrated) {
    struct Case {
        const char* text;
        std::function<void(const AppConfig&)> check;
    };
    // The first rows show that a current key wins over its older one: a count of 0 turns
    // preloading off and 2.7 turns it on, but preload_enabled 0 beats a count of 3. In the same
    // way a use_guide_crop that is present, even as an empty text, keeps auto_crop_mode "guided"
    // from being used.
    const Case cases[] = {
        {R"({"advanced": {"preload_count": 0}})", [](const AppConfig& c) { EXPECT_FALSE(c.preload_enabled); }},
        {R"({"advanced": {"preload_count": 2.7}})", [](const AppConfig& c) { EXPECT_TRUE(c.preload_enabled); }},
        {R"({"advanced": {"preload_enabled": 0, "preload_count": 3}})",
         [](const AppConfig& c) { EXPECT_FALSE(c.preload_enabled); }},
        {R"({"crop": {"auto_crop_mode": "regular"}})", [](const AppConfig& c) { EXPECT_FALSE(c.use_guide_crop); }},
        {R"({"crop": {"auto_crop_mode": "guided"}})", [](const AppConfig& c) { EXPECT_TRUE(c.use_guide_crop); }},
        {R"({"crop": {"use_guide_crop": "", "auto_crop_mode": "guided"}})",
         [](const AppConfig& c) { EXPECT_FALSE(c.use_guide_crop); }},
        {R"({"paste_attributes": {"color": false}})",
         [](const AppConfig& c) {
             // The single older color switch covered what are now two, so it sets both; the other
             // four keep their default of true.
             EXPECT_FALSE(c.paste_attr_negative);
             EXPECT_FALSE(c.paste_attr_tune);
             EXPECT_TRUE(c.paste_attr_white_balance && c.paste_attr_crop && c.paste_attr_transformations &&
                         c.paste_attr_retouch);
         }},
        {R"({"paste_attributes": {"film_base": false, "color": true}})",
         [](const AppConfig& c) {
             // With film_base present, color no longer decides the negative switch and sets only
             // tune.
             EXPECT_FALSE(c.paste_attr_negative);
             EXPECT_TRUE(c.paste_attr_tune);
         }},
        {R"({"paste_attributes": {"negative": true, "color": false, "film_base": false}})",
         [](const AppConfig& c) {
             // The current negative key beats film_base, while tune has no current key in this
             // text and still comes from color.
             EXPECT_TRUE(c.paste_attr_negative);
             EXPECT_FALSE(c.paste_attr_tune);
         }},
        {R"({"tethering": {"capture_dir": null}})",
         [](const AppConfig& c) {
             // null means that no folder is set, and the backend missing from the same group takes
             // its default.
             EXPECT_FALSE(c.tethering_capture_dir);
             EXPECT_EQ(c.tethering_backend, "vantrel");
         }},
        {R"({"thumbnail_size": {"width": 85}})",
         [](const AppConfig& c) { EXPECT_EQ(c.thumbnail_size, (ConfigSize{85, 80})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LoadedFile f(c.text);
        c.check(*f.config);
        // What was read is what the next save writes, in the current keys only.
        ASSERT_TRUE(f.config->save());
        const auto saved = parse_json(test::read_text_file(f.path));
        ASSERT_TRUE(saved);
        // These lookups rely on the save writing every group checked here, even one the loaded
        // text lacked, because operator[] on a const document needs an existing key.
        EXPECT_FALSE((*saved)["advanced"].contains("preload_count"));
        EXPECT_FALSE((*saved)["crop"].contains("auto_crop_mode"));
        EXPECT_FALSE((*saved)["paste_attributes"].contains("color"));
        const auto reloaded = AppConfig::load_from_file(f.path);
        EXPECT_EQ(*reloaded, *f.config);
        // The second load finds no older keys, so passing the same check again proves that the
        // migrated values were stored under the current ones.
        c.check(*reloaded);
    }
}

TEST(ConfigFile, StoredValuesKeptUnknownKeysDropped) {
    LoadedFile f(R"({"general": {"toolbar_area": "top", "future_switch": 1}, "advanced": {"working_image_max_dim": 2400},
        "tethering": {"capture_dir": "/captures/\u00e9t\u00e9"}, "auto_process": {"rotate": "auto"},
        "acknowledged_update_version": "2.1.0", "brand_new_group": {"a": 1}})");
    const AppConfig& c = *f.config;
    EXPECT_EQ(c.toolbar_area, "top");
    EXPECT_EQ(c.working_image_max_dim, 2400);
    EXPECT_EQ(c.tethering_capture_dir, "/captures/\xC3\xA9t\xC3\xA9");
    // The stored rotate value may be a text as well as a number such as the 90 in the golden
    // preset, and the text is kept as it is.
    EXPECT_EQ(c.auto_process_rotate, LegacyRotateValue(std::string("auto")));
    EXPECT_EQ(c.acknowledged_update_version, "2.1.0");
    ASSERT_TRUE(c.save());
    const std::string saved = test::read_text_file(f.path);
    // Searching the raw text finds a leftover key at any depth: one was inside a known group, the
    // other was a whole group.
    EXPECT_EQ(saved.find("future_switch"), std::string::npos);
    EXPECT_EQ(saved.find("brand_new_group"), std::string::npos);
    EXPECT_NE(saved.find(R"("capture_dir": "/captures/\u00e9t\u00e9")"), std::string::npos);
}

// Values of the wrong type take their default; sizes that feed allocations or divisions are
// clamped; everything in range is kept exactly.
TEST(ConfigFile, WrongTypesAndAbsurdSizes) {
    struct Case {
        const char* text;
        std::function<void(const AppConfig&)> check;
    };
    // For the working size, 1e12 is held to 8192 and 0 to 256, but "huge" and 1200.5 are no whole
    // numbers and take the default of 1600 instead of being rounded. The thumbnail height of
    // twenty nines exceeds 64 bits, so the parser yields a floating-point value, which must be
    // clamped to 512 without an overflowing conversion.
    const Case cases[] = {
        {R"({"advanced": {"working_image_max_dim": "huge"}})",
         [](const AppConfig& c) { EXPECT_EQ(c.working_image_max_dim, 1600); }},
        {R"({"advanced": {"working_image_max_dim": 1e12}})",
         [](const AppConfig& c) { EXPECT_EQ(c.working_image_max_dim, 8192); }},
        {R"({"advanced": {"working_image_max_dim": 0}})",
         [](const AppConfig& c) { EXPECT_EQ(c.working_image_max_dim, 256); }},
        {R"({"advanced": {"working_image_max_dim": 1200.5}})",
         [](const AppConfig& c) { EXPECT_EQ(c.working_image_max_dim, 1600); }},
        {R"({"thumbnail_size": {"width": 0, "height": 99999999999999999999}})",
         [](const AppConfig& c) { EXPECT_EQ(c.thumbnail_size, (ConfigSize{16, 512})); }},
        {R"({"thumbnail_size": [110, 110], "window_size": {"width": 333, "height": "tall"}})",
         [](const AppConfig& c) {
             // An array is not a size, so both sides take the default. Inside an object each side
             // is judged alone: the width of 333 is kept although the height is a text.
             EXPECT_EQ(c.thumbnail_size, (ConfigSize{80, 80}));
             EXPECT_EQ(c.window_size, (ConfigSize{333, 900}));
         }},
        {R"({"cache": {"max_size_gb": -5}, "default_jpeg_quality": 0, "export_dialog": {"jpg_quality": 500}})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.cache_max_size_gb, 1);
             EXPECT_EQ(c.default_jpeg_quality, 1);
             EXPECT_EQ(c.export_jpg_quality, 100);
         }},
        {R"({"cache": {"max_size_gb": 100}, "default_jpeg_quality": 37, "export_dialog": {"jpg_quality": 100.0}})",
         [](const AppConfig& c) {
             // 100.0 is a whole number in floating-point form and is accepted, unlike 1200.5
             // above.
             EXPECT_EQ(c.cache_max_size_gb, 100);
             EXPECT_EQ(c.default_jpeg_quality, 37);
             EXPECT_EQ(c.export_jpg_quality, 100);
         }},
        {R"({"telemetry": {"enabled": 0}, "eula_accepted": "yes", "general": {"toolbar_area": 5}})",
         [](const AppConfig& c) {
             // The number 0 reads as false, but the text "yes" must not count as acceptance of the
             // licence.
             EXPECT_FALSE(c.telemetry_enabled);
             EXPECT_FALSE(c.eula_accepted);
             EXPECT_EQ(c.toolbar_area, "bottom");
         }},
        {R"({"hot_folder": {"path": 7}, "export_stats": {"since": "2023-01-02", "count": "many"},
             "advanced": {"wb_std_dev_thresh": 4}})",
         [](const AppConfig& c) {
             // One bad value does not spoil its neighbours: the date survives although the count
             // beside it falls back to 0. The whole number 4 is accepted for a floating-point
             // setting.
             EXPECT_FALSE(c.hot_folder_path);
             EXPECT_EQ(c.export_count_since, "2023-01-02");
             EXPECT_EQ(c.export_count, 0);
             EXPECT_EQ(c.wb_std_dev_thresh, 4.0);
         }},
        // The auto-crop values are held to what the panel offers, so the panel never shows one
        // value while the crop uses another.
        {R"({"crop": {"auto_crop_sensitivity": 500, "auto_crop_shrink_percent": 99}})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.auto_crop_sensitivity, 100);
             EXPECT_EQ(c.auto_crop_shrink_percent, 10);
         }},
        {R"({"crop": {"auto_crop_sensitivity": -3, "auto_crop_shrink_percent": -1}})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.auto_crop_sensitivity, 0);
             EXPECT_EQ(c.auto_crop_shrink_percent, 0);
         }},
        // A tile display mode the tiles do not know draws as "fill", so it reads as "fill".
        {R"({"general": {"thumbnail_display_mode": "stretch"}})",
         [](const AppConfig& c) { EXPECT_EQ(c.thumbnail_display_mode, "fill"); }},
        {R"({"general": {"thumbnail_display_mode": "fit"}})",
         [](const AppConfig& c) { EXPECT_EQ(c.thumbnail_display_mode, "fit"); }},
        // A group no migration looks into may be damaged on its own.
        {R"({"general": [1, 2], "export_dialog": "x", "crop": {"auto_crop_sensitivity": 70}})",
         [](const AppConfig& c) {
             EXPECT_TRUE(c.histogram_expanded);
             EXPECT_EQ(c.export_batch_name, "Framory");
             EXPECT_EQ(c.auto_crop_sensitivity, 70);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScopedLogCapture logs;
        LoadedFile f(c.text);
        c.check(*f.config);
        // Replacing or clamping single values is not a failed load, so there must be no error in
        // the log and no copy put aside.
        EXPECT_EQ(logs.count("Error loading configuration", LogLevel::ERROR), 0);
        EXPECT_FALSE(fs::exists(f.path + ".bad"));
        EXPECT_FALSE(f.config->_unreadable_file_copy);
    }
}

// A file that cannot be understood as a whole gives the defaults, is logged and copied aside,
// and is replaced by the next save.
TEST(ConfigFile, UnreadableFileIsKeptAsideAndReplaced) {
    // The first three rows are broken JSON, an array at the top level and a lone E9 byte that is
    // not UTF-8. The others parse, but hold a non-object where a group belongs, a count that is a
    // text, or a preset without a usable name.
    const char* const broken[] = {
        R"({"general": {"toolbar_area": "top",})",
        R"([{"general": {}}])",
        "{\"export_dialog\": {\"batch_name\": \"caf\xE9\"}}",  // not UTF-8
        R"({"crop": "guided"})",
        R"({"advanced": [1600]})",
        R"({"paste_attributes": false})",
        R"({"auto_process": ["Slides"]})",
        R"({"advanced": {"preload_count": "two"}})",
        R"({"auto_process": {"presets": [{"builtin": false, "negative": true}]}})",
        R"({"auto_process": {"presets": [{"name": "Slides"}, "Negatives"]}})",
        R"({"auto_process": {"presets": [{"name": null}]}})",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        ScopedLogCapture logs;
        LoadedFile f(text);
        // Nothing is salvaged: a valid first preset is discarded along with the damaged second
        // one. The copy's path is set in this record, so equality leaves that field out as well.
        EXPECT_EQ(*f.config, AppConfig());
        EXPECT_EQ(f.config->_config_filepath, f.path);
        EXPECT_EQ(logs.count("Error loading configuration from " + f.path, LogLevel::ERROR), 1);
        EXPECT_EQ(logs.count("Kept a copy of the unreadable settings file as " + f.path + ".bad"), 1);
        // The copy has to match byte for byte, including the text that is not valid UTF-8.
        EXPECT_EQ(test::read_text_file(f.path + ".bad"), text);
        EXPECT_EQ(f.config->_unreadable_file_copy, f.path + ".bad");

        ASSERT_TRUE(f.config->save());
        EXPECT_EQ(test::read_text_file(f.path), dump_json(AppConfig::get_defaults()));
        // Saving replaces the settings file only; the user's damaged original stays available in
        // the copy.
        EXPECT_EQ(test::read_text_file(f.path + ".bad"), text);
    }
}

TEST(ConfigFile, EarlierAsideCopiesAreNotOverwritten) {
    test::TempDir dir;
    const std::string path = dir.file("config.json");
    test::write_text_file(path + ".bad", "first");
    test::write_text_file(path + ".bad.1", "second");
    test::write_text_file(path, "third {");
    // .bad and .bad.1 are taken, so the copy goes to the first free name, .bad.2. The settings
    // file itself is copied and not moved, as the last check shows.
    AppConfig::load_from_file(path);
    EXPECT_EQ(test::read_text_file(path + ".bad"), "first");
    EXPECT_EQ(test::read_text_file(path + ".bad.1"), "second");
    EXPECT_EQ(test::read_text_file(path + ".bad.2"), "third {");
    EXPECT_EQ(test::read_text_file(path), "third {");
}

TEST(ConfigFile, SaveFailures) {
    // Built from data and not from a file, so the record has no path and save() has nowhere to
    // write.
    const auto unsaved = AppConfig::create_from_config_data(AppConfig::get_defaults());
    try {
        unsaved->save();
        // Reached only if save() returns. A missing path is a caller's mistake and throws, whereas
        // failures of the file system below return false.
        ADD_FAILURE() << "save without a path did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot save: no config filepath set. Use save_to_file() instead.");
    }

    test::TempDir dir;
    ScopedLogCapture logs;
    EXPECT_FALSE(unsaved->save_to_file(dir.file("missing/config.json")));
    // Saving must not create missing parent folders.
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    // Counted before the next failures, which may log messages with the same prefix.
    EXPECT_EQ(logs.count("Error saving configuration: ", LogLevel::ERROR), 1);

    // A target that cannot be replaced stays as it was.
    fs::create_directory(dir.file("config.json"));
    // The file inside makes the folder non-empty, so a rename cannot replace it, and it also shows
    // afterwards that the folder was left alone.
    test::write_text_file(dir.file("config.json/keep"), "old");
    EXPECT_FALSE(unsaved->save_to_file(dir.file("config.json")));
    EXPECT_EQ(test::read_text_file(dir.file("config.json/keep")), "old");

    // A write that fails part-way (a full disk) leaves the previous file as it was.
    const std::string previous = R"({"general": {"toolbar_area": "top"}})";
    test::write_text_file(dir.file("kept.json"), previous);
    {
        // The limit applies to the whole process, so this block must end before the successful
        // save below. The 64 bytes are fewer than the document needs, which makes the write fail
        // after it has begun.
        test::ScopedFileSizeLimit limit(64);
        // If the limit could not be set, the save would succeed and the check after it would test
        // nothing.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(unsaved->save_to_file(dir.file("kept.json")));
    }
    EXPECT_EQ(test::read_text_file(dir.file("kept.json")), previous);

    EXPECT_TRUE(unsaved->save_to_file(dir.file("ok.json")));
    EXPECT_EQ(logs.count("Main configuration saved to " + dir.file("ok.json"), LogLevel::INFO), 1);
}

TEST(ConfigRecord, ExportCount) {
    AppConfig c;
    // The first count on a fresh record also sets the starting date.
    c.increment_export_count(5);
    EXPECT_EQ(c.export_count, 5);
    EXPECT_EQ(c.export_count_since, today());
    c.export_count_since = "2020-01-01";
    // Adds one by default, 5 + 1 = 6, and keeps a starting date that is already set.
    c.increment_export_count();
    EXPECT_EQ(c.export_count, 6);
    EXPECT_EQ(c.export_count_since, "2020-01-01");
    // A reset starts a new period, so the older date gives way to today's.
    c.reset_export_count();
    EXPECT_EQ(c.export_count, 0);
    EXPECT_EQ(c.export_count_since, today());
}

}  // namespace
}  // namespace framory
