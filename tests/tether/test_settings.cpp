/*
 * Checks how settings get their defaults, how they are read from a JSON file and how a store
 * shares them. The fixture points HOME at a temporary folder before a test body runs, so default
 * paths can be compared exactly. The loading tests write text with load_text and compare the
 * result, often as a whole record, so a field that changed by accident fails as well. The last
 * test uses no file and checks that a provider copied from a store follows later changes.
 */
#include "tether/core/settings.h"

#include "core/logging_config.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace framory::tether {
namespace {
namespace fs = std::filesystem;

class EngineSettingsTest : public ::testing::Test {
protected:
    // Uses the same path on each call, so a test can load several texts in turn, each replacing
    // the one before.
    Settings load_text(const std::string& json) {
        test::write_text_file(file_.string(), json);
        return load(file_);
    }

    // Order matters here: members are initialised from top to bottom, and both home_env_ and file_
    // read home_.path(). Destruction runs the other way, so the HOME override ends before the
    // folder object does.
    test::TempDir home_;
    test::ScopedEnv home_env_{"HOME", home_.path()};
    fs::path file_ = fs::path(home_.path()) / "settings.json";
};

TEST_F(EngineSettingsTest, DefaultsAndFolders) {
    const Settings defaults;
    EXPECT_EQ(defaults.destination, fs::path(home_.path()) / "Pictures" / "Vantrel");
    EXPECT_EQ(defaults.formats, Formats::JPEG);
    EXPECT_EQ(defaults.naming, NamingPolicy{});
    EXPECT_DOUBLE_EQ(defaults.canon_poll, 0.4);
    EXPECT_DOUBLE_EQ(defaults.sony_poll, 1.0);
    EXPECT_TRUE(defaults.fallback_to_any && defaults.skip_movies && defaults.auto_connect &&
                defaults.canon_remote_mode && defaults.sony_remote_mode);
    EXPECT_FALSE(defaults.delete_after_download || defaults.abort_enumeration);

    // The argument selects the Windows rule: false gives the Library folder under HOME, true looks
    // at APPDATA first.
    EXPECT_EQ(settings_dir(false), fs::path(home_.path()) / "Library" / "Application Support" / "Vantrel");
    {
        // The braces end this override before the next one for the same variable begins.
        test::ScopedEnv appdata("APPDATA", "/roaming");
        EXPECT_EQ(settings_dir(true), fs::path("/roaming") / "Vantrel");
    }
    // Without APPDATA the Windows rule falls back to a folder directly under HOME.
    test::ScopedEnv no_appdata("APPDATA", std::nullopt);
    EXPECT_EQ(settings_dir(true), fs::path(home_.path()) / "Vantrel");
    EXPECT_EQ(settings_file(), settings_dir() / "settings.json");
}

TEST_F(EngineSettingsTest, LoadsEveryKey) {
    // The flags, formats, destination and poll times all differ from their defaults, so a key that
    // was skipped would show. canon_poll is written as the integer 1 and must still load as 1.0,
    // and the unknown key must not spoil the rest.
    const Settings s = load_text(R"({
        "destination": "~/Scans", "formats": "both", "fallback_to_any": false, "skip_movies": false,
        "delete_after_download": true, "auto_connect": false, "canon_remote_mode": false, "canon_poll": 1,
        "sony_remote_mode": false, "sony_poll": 2.5, "abort_enumeration": true, "unknown_key": [1],
        "naming": {"folder_template": "{date:%Y}/{batch}", "filename_template": "{seq}{ext}",
                   "batch": "Roll7", "lowercase_extension": false}})");
    Settings expected;
    expected.destination = fs::path(home_.path()) / "Scans";
    expected.formats = Formats::BOTH;
    expected.fallback_to_any = false;
    expected.skip_movies = false;
    expected.delete_after_download = true;
    expected.auto_connect = false;
    expected.canon_remote_mode = false;
    expected.canon_poll = 1.0;
    expected.sony_remote_mode = false;
    expected.sony_poll = 2.5;
    expected.abort_enumeration = true;
    expected.naming = {"{date:%Y}/{batch}", "{seq}{ext}", "Roll7", false};
    EXPECT_EQ(s, expected);

    EXPECT_EQ(load(fs::path(home_.path()) / "absent.json"), Settings());
    const Settings poll_only = load_text(R"({"canon_poll": 0.2})");
    EXPECT_EQ(poll_only, Settings().evolve([](Settings& n) { n.canon_poll = 0.2; }));
    EXPECT_EQ(load_text(R"({"destination": "~"})").destination, fs::path(home_.path()));
}

TEST_F(EngineSettingsTest, UnusableFileGivesEveryDefaultWithOneWarning) {
    // Several entries pair a usable destination with one bad value: if loading kept what it had
    // read before the bad value, "/elsewhere" would survive and the comparison would fail.
    // Matching is strict: "JPEG" is refused in capitals, 1 is no boolean and true is no number.
    const char* bad_files[] = {
        "{not json",
        "[1, 2]",
        R"({"destination": "/elsewhere", "formats": "JPEG"})",
        R"({"destination": "/elsewhere", "formats": null})",
        R"({"destination": 5})",
        R"({"destination": "/elsewhere", "auto_connect": 1})",
        R"({"destination": "/elsewhere", "canon_poll": "0.4"})",
        R"({"destination": "/elsewhere", "sony_poll": true})",
        R"({"destination": "/elsewhere", "naming": "{seq}"})",
        R"({"destination": "/elsewhere", "naming": {"batch": 7}})",
        R"({"destination": "/elsewhere", "naming": {"lowercase_extension": "yes"}})",
        "\xff\xfe{}",
    };
    for (const char* text : bad_files) {
        ScopedLogCapture capture;
        EXPECT_EQ(load_text(text), Settings()) << text;
        int warnings = 0;
        // The comparison adds 0 or 1. The capture is new for each text, so counts don't carry
        // over.
        for (const auto& record : capture.records()) warnings += record.level == LogLevel::WARNING;
        EXPECT_EQ(warnings, 1) << text;
    }
}

TEST_F(EngineSettingsTest, TemplatesLeadingOutsideFallBackToDefaults) {
    ScopedLogCapture capture;
    const Settings s = load_text(R"({"formats": "raw", "naming": {
        "folder_template": "../../{batch}", "filename_template": "sub/{seq}{ext}", "batch": "B"}})");
    // A bad template costs just itself, unlike a value of the wrong type: formats and batch from
    // the same file are kept.
    EXPECT_EQ(s.formats, Formats::RAW);
    EXPECT_EQ(s.naming.folder_template, DEFAULT_FOLDER_TEMPLATE);
    EXPECT_EQ(s.naming.filename_template, DEFAULT_FILENAME_TEMPLATE);
    EXPECT_EQ(s.naming.batch, "B");
    EXPECT_EQ(capture.count("Ignoring the folder template '../../{batch}'", LogLevel::WARNING), 1);
    EXPECT_EQ(capture.count("Ignoring the file name template 'sub/{seq}{ext}'", LogLevel::WARNING), 1);
}

TEST(SettingsStoreTest, CopiesShareOneRecord) {
    SettingsStore store;
    SettingsProvider provider = store;  // what backends and the policy are given
    const Settings before = provider();
    // evolve returns a changed record and leaves its source alone; set then puts the new one in
    // the store.
    store.set(store.get().evolve([](Settings& s) { s.naming = s.naming.with_batch("Roll8"); }));
    EXPECT_EQ(provider().naming.batch, "Roll8");
    EXPECT_EQ(before.naming.batch, "") << "a record handed out never changes";
    EXPECT_EQ(store().naming.batch, "Roll8");
}

}  // namespace
}  // namespace framory::tether
