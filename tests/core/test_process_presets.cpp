/*
 * Checks how process presets are loaded, edited and read. Settings JSON becomes the preset list of
 * an AppConfig, whose methods change the list and the selected name, and the get_preset_*
 * functions turn a single preset into slider values, flags or a rotation. Presets are loose JSON
 * objects, so many cases pin down what happens to missing, mistyped or out-of-range values. The
 * selection is stored as a name, not as a position, which is why renaming and deleting need their
 * own checks.
 */
#include "config.h"
#include "core/json_io.h"
#include "core/process_presets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace framory {
namespace {

// A parse failure is reported but does not stop the test; the caller goes on with an empty object.
OrderedJson doc(const char* text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(OrderedJson::object());
}

std::shared_ptr<AppConfig> config_from(const char* text) { return AppConfig::create_from_config_data(doc(text)); }

// The older flags are compared by value, not by JSON type: 1 and 1.0 count as true, so a document
// that spells out the "Negatives" settings this way adds no "Custom" preset. Once a non-empty
// preset list is stored, older flags beside it are ignored.
TEST(PresetMigration, BuildsTheListFromStoredAndOlderSettings) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
        std::string selected;
    };
    // Built-ins missing from a stored list go to its front, and stored presets keep their order:
    // "Film A", "Slides" becomes "Negatives", "Film A", "Slides". If both are missing, "Negatives"
    // ends up before "Slides", while an empty list gives the default order with "Slides" first.
    const Case cases[] = {
        {R"({})", {"Slides", "Negatives"}, "Slides"},
        {R"({"auto_process": {"presets": []}})", {"Slides", "Negatives"}, "Slides"},
        {R"({"auto_process": {"presets": [{"name": "Film A"}]}})", {"Negatives", "Slides", "Film A"}, "Slides"},
        {R"({"auto_process": {"presets": [{"name": "Negatives"}, {"name": "Film A"}], "selected_preset": "Film A"}})",
         {"Slides", "Negatives", "Film A"},
         "Film A"},
        {R"({"auto_process": {"presets": [{"name": "Film A"}, {"name": "Slides"}], "selected_preset": "Film B"}})",
         {"Negatives", "Film A", "Slides"},
         "Negatives"},
        // Older per-flag settings become a "Custom" preset unless they match a built-in or are all off.
        {R"({"auto_process": {"negative": true, "rotate": 0}})", {"Slides", "Negatives", "Custom"}, "Slides"},
        {R"({"auto_process": {"negative": false, "smart_tone": false, "rotate": 0}})", {"Slides", "Negatives"}, "Slides"},
        {R"({"auto_process": {"rotate": "auto"}})", {"Slides", "Negatives", "Custom"}, "Slides"},
        {R"({"auto_process": {"rotate": 0.0, "bw": 0}})", {"Slides", "Negatives"}, "Slides"},
        {R"({"auto_process": {"negative": 1, "smart_tone": true, "auto_crop": 1.0, "auto_deskew": true,
             "rotate": "auto", "auto_wb": 1, "mirror": 0}})",
         {"Slides", "Negatives"},
         "Slides"},
        {R"({"auto_process": {"presets": [{"name": "Film A"}], "negative": true}})",
         {"Negatives", "Slides", "Film A"},
         "Slides"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto config = config_from(c.text);
        EXPECT_EQ(config->get_preset_names(), c.names);
        // A stored selection survives only if a preset has that name. The unknown "Film B" falls
        // back to the first in the list, "Negatives"; with no stored selection the result is
        // "Slides", even where it is not first.
        EXPECT_EQ(config->auto_process_selected_preset, c.selected);
    }
}

TEST(PresetMigration, PresetContents) {
    const OrderedJson stored = doc(R"({"auto_process": {"presets": [
        {"name": "Slides", "negative": false}, {"name": "Film A", "exposure": 0.5}]}})");
    const OrderedJson before = stored;
    const auto presets = _migrate_presets(stored);
    EXPECT_EQ(stored, before);  // the document is not changed
    ASSERT_EQ(presets.size(), 3u);
    // "Negatives" was not stored, so the built-in definition is put in front and the stored
    // presets move to indexes 1 and 2.
    EXPECT_EQ(presets[0], DEFAULT_PRESETS[1]);
    // A stored built-in keeps its own values and gains only reset_before_apply. Comparing the text
    // also checks the order of the keys.
    EXPECT_EQ(dump_json(presets[1], {.indent = -1}), R"({"name": "Slides", "negative": false, "reset_before_apply": true})");
    EXPECT_FALSE(presets[2].contains("reset_before_apply"));

    const auto legacy = _migrate_presets(doc(R"({"auto_process": {"negative": true, "dust": 1, "rotate": -90}})"));
    ASSERT_EQ(legacy.size(), 3u);
    // Flags absent from the older settings are filled in as false, while those present keep their
    // stored form: dust stays 1 rather than becoming true.
    EXPECT_EQ(dump_json(legacy[2], {.indent = -1}),
              R"({"name": "Custom", "builtin": false, "negative": true, "smart_tone": false, "bw": false, )"
              R"("dust": 1, "auto_crop": false, "auto_deskew": false, "rotate": -90, "mirror": false, "auto_wb": false})");

    // A stored list longer than the limit is read whole; only adding is refused.
    OrderedJson many = doc(R"({"auto_process": {"presets": []}})");
    // Twelve stored presets plus the two missing built-ins give 14, above the limit of 10.
    for (int i = 0; i < 12; ++i) many["auto_process"]["presets"].push_back({{"name", "P" + std::to_string(i)}});
    const auto config = AppConfig::create_from_config_data(many);
    EXPECT_EQ(config->auto_process_presets.size(), 14u);
    EXPECT_FALSE(config->can_add_preset());
}

TEST(PresetMigration, BuiltinsAndNewPresetDefaults) {
    ASSERT_EQ(DEFAULT_PRESETS.size(), 2u);
    EXPECT_EQ(dump_json(DEFAULT_PRESETS[1], {.indent = -1}),
              R"({"name": "Negatives", "builtin": true, "reset_before_apply": true, "negative": true, )"
              R"("smart_tone": true, "bw": false, "dust": false, "auto_crop": true, "auto_deskew": true, )"
              R"("rotate": "auto", "mirror": false, "auto_wb": true})");
    EXPECT_EQ(DEFAULT_PRESETS[0]["negative"], false);
    // These defaults carry no name and no builtin key, so a name has to be added before
    // add_preset() will take them.
    EXPECT_EQ(dump_json(get_default_preset_settings(), {.indent = -1}),
              R"({"reset_before_apply": true, "negative": false, "smart_tone": false, "bw": false, "dust": false, )"
              R"("auto_crop": false, "auto_deskew": false, "rotate": 0, "mirror": false, "auto_wb": false})");
}

TEST(PresetOperations, AddUpdateDelete) {
    AppConfig c;
    const OrderedJson film_a = {{"name", "Film A"}, {"negative", true}};
    EXPECT_TRUE(c.add_preset(film_a));
    EXPECT_FALSE(c.add_preset({{"name", "Film A"}}));                // duplicate name
    EXPECT_FALSE(c.add_preset({{"negative", true}}));                // no name: could not be read back
    EXPECT_FALSE(c.add_preset({{"name", 5}}));
    // The three refused calls left nothing behind.
    EXPECT_EQ(c.get_preset_names(), (std::vector<std::string>{"Slides", "Negatives", "Film A"}));
    ASSERT_NE(c.get_preset_by_name("Film A"), nullptr);
    EXPECT_EQ(*c.get_preset_by_name("Film A"), film_a);
    EXPECT_EQ(c.get_preset_by_name("Film B"), nullptr);
    EXPECT_TRUE(c.is_preset_builtin("Negatives"));
    EXPECT_FALSE(c.is_preset_builtin("Film A"));
    EXPECT_FALSE(c.is_preset_builtin("Film B"));

    // Updating a built-in keeps it built-in, in its place; the selection is untouched.
    c.auto_process_selected_preset = "Slides";
    // The "builtin": false passed here is overruled, so an update cannot make a built-in
    // deletable.
    EXPECT_TRUE(c.update_preset("Slides", {{"name", "Slides 2"}, {"builtin", false}, {"bw", true}}));
    EXPECT_EQ(c.get_preset_names(), (std::vector<std::string>{"Slides 2", "Negatives", "Film A"}));
    EXPECT_EQ(c.auto_process_presets[0]["builtin"], true);
    EXPECT_EQ(c.auto_process_selected_preset, "Slides");
    // The selection still says "Slides", but that preset is now called "Slides 2", so the lookup
    // finds nothing. Callers must expect a null active preset after a rename.
    EXPECT_EQ(c.get_active_preset(), nullptr);
    EXPECT_FALSE(c.update_preset("Film B", {{"name", "Film B"}}));
    // An update without a name is refused too, although the preset to change exists.
    EXPECT_FALSE(c.update_preset("Film A", {{"negative", false}}));

    // Deleting: never a built-in; a selected preset hands the selection to the first one left.
    EXPECT_FALSE(c.delete_preset("Negatives"));
    EXPECT_FALSE(c.delete_preset("Film B"));
    c.auto_process_selected_preset = "Film A";
    EXPECT_EQ(c.get_active_preset(), c.get_preset_by_name("Film A"));
    EXPECT_TRUE(c.delete_preset("Film A"));
    EXPECT_EQ(c.get_preset_names(), (std::vector<std::string>{"Slides 2", "Negatives"}));
    EXPECT_EQ(c.auto_process_selected_preset, "Slides 2");

    // Replaces the whole list, built-ins included, so that deleting "Only" leaves it empty. With
    // no first preset to take over, the selection falls back to the name "Slides", which matches
    // nothing in the list.
    c.auto_process_presets = {{{"name", "Only"}}};
    c.auto_process_selected_preset = "Only";
    EXPECT_TRUE(c.delete_preset("Only"));
    EXPECT_EQ(c.auto_process_selected_preset, "Slides");
}

// A renamed built-in comes back under its own name at the next start; the renamed copy must then
// be an ordinary preset, or every rename would leave one more preset that can never be deleted.
TEST(PresetOperations, RenamedBuiltinBecomesDeletableAfterARestart) {
    AppConfig c;
    ASSERT_TRUE(c.update_preset("Slides", {{"name", "My Slides"}, {"bw", true}}));
    // Saving and loading again stands for the restart.
    const auto reloaded = AppConfig::create_from_config_data(c.to_config_data());
    // The saved list was "My Slides", "Negatives"; "Slides" is missing from it and so returns at
    // the front.
    EXPECT_EQ(reloaded->get_preset_names(), (std::vector<std::string>{"Slides", "My Slides", "Negatives"}));
    EXPECT_TRUE(reloaded->is_preset_builtin("Slides"));
    EXPECT_FALSE(reloaded->is_preset_builtin("My Slides"));
    EXPECT_TRUE(reloaded->delete_preset("My Slides"));
    EXPECT_EQ(reloaded->get_preset_names(), (std::vector<std::string>{"Slides", "Negatives"}));
}

TEST(PresetOperations, ListLimit) {
    AppConfig c;
    // Starts at 2 because the two built-ins already count towards the limit; eight additions fill
    // the list to 10.
    for (int i = 2; i < MAX_PROCESS_PRESETS; ++i) {
        EXPECT_TRUE(c.can_add_preset());
        EXPECT_TRUE(c.add_preset({{"name", "P" + std::to_string(i)}}));
    }
    EXPECT_EQ(c.auto_process_presets.size(), 10u);
    EXPECT_FALSE(c.can_add_preset());
    EXPECT_FALSE(c.add_preset({{"name", "Eleventh"}}));
}

TEST(PresetValues, Adjustments) {
    const ProcessPreset p = doc(R"({"wb_tint": 5, "exposure": "0.5", "saturation": "abc", "shadow_clip": 1.5,
        "highlight_clip": " 3e-1 ", "wb_temperature": true, "other": 2})");
    // Numeric text is accepted, but "abc" and the boolean are dropped, and the unknown key is
    // ignored. shadow_clip gives no entry at 1.5 although 2.0 does below, so a missing entry does
    // not prove that the stored value was unusable.
    EXPECT_EQ(get_preset_adjustments(p), (PresetAdjustmentValues{{"exposure", 0.5}, {"wb_tint", 5.0}}));

    const ProcessPreset odd = doc(R"({"exposure": "nan", "saturation": "-inf", "shadow_clip": "+2", "highlight_clip": 0.31,
        "wb_temperature": "-12.5", "wb_tint": null})");
    // Text may carry a sign, as in "+2" and "-12.5", but "nan" and "-inf" are dropped rather than
    // clamped, and null gives no entry.
    EXPECT_EQ(get_preset_adjustments(odd),
              (PresetAdjustmentValues{{"shadow_clip", 2.0}, {"highlight_clip", 0.31}, {"wb_temperature", -12.5}}));

    // Values beyond a slider's range are brought into it, so an image never gets what its
    // control cannot show.
    const ProcessPreset wild = doc(R"({"exposure": 1e308, "saturation": "-500", "shadow_clip": -1,
        "highlight_clip": 99, "wb_temperature": 250, "wb_tint": -1e300})");
    // Text is converted before the range is applied, so "-500" ends at -100 just as a number
    // would.
    EXPECT_EQ(get_preset_adjustments(wild),
              (PresetAdjustmentValues{{"exposure", 2.0}, {"saturation", -100.0}, {"shadow_clip", 0.0},
                                      {"highlight_clip", 5.0}, {"wb_temperature", 100.0}, {"wb_tint", -100.0}}));

    EXPECT_TRUE(get_preset_adjustments(nullptr).empty());
    EXPECT_TRUE(get_preset_adjustments(OrderedJson::object()).empty());
}

TEST(PresetValues, FlagsAndRotation) {
    // Flags go by truthiness, not by type: the text "yes" is on and the number 0 is off.
    const ProcessPreset p = doc(R"({"negative": true, "bw": 0, "dust": "yes", "rotate": -90})");
    EXPECT_TRUE(get_preset_flag(p, "negative"));
    EXPECT_FALSE(get_preset_flag(p, "bw"));
    EXPECT_TRUE(get_preset_flag(p, "dust"));
    EXPECT_FALSE(get_preset_flag(p, "mirror"));  // missing

    struct Case {
        const char* rotate;
        bool automatic;
        int degrees;
    };
    // Right angles count only as numbers: 180.0 is accepted, while 45 and the text "90" give 0. A
    // negative angle is returned as it is, -90 and not 270.
    const Case cases[] = {{"\"auto\"", true, 0}, {"90", false, 90}, {"-90", false, -90}, {"180.0", false, 180},
                          {"45", false, 0},      {"\"90\"", false, 0}, {"null", false, 0}};
    for (const auto& c : cases) {
        const auto r = get_preset_rotation(doc((std::string(R"({"rotate": )") + c.rotate + "}").c_str()));
        EXPECT_EQ(r.automatic, c.automatic) << c.rotate;
        EXPECT_EQ(r.degrees, c.degrees) << c.rotate;
    }
    EXPECT_EQ(get_preset_rotation(OrderedJson::object()).degrees, 0);

    // The sum is wrapped into 0 to 359, also when it is negative: 0 - 90 gives 270, and 90 - 450 =
    // -360 gives 0.
    EXPECT_EQ(add_rotation_degrees(0, -90), 270);
    EXPECT_EQ(add_rotation_degrees(270, 180), 90);
    EXPECT_EQ(add_rotation_degrees(90, -450), 0);
    EXPECT_EQ(add_rotation_degrees(180, 0), 180);
}

}  // namespace
}  // namespace framory
