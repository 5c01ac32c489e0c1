// Copying the attributes of one image and pasting them group by group, the guide crop taken from
// the current image and shown on others, and the panel brought in line after a paste.
#include "app/main_window.h"
#include "config.h"
#include "dialogs/paste_attributes_dialog.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/status_message_label.h"

#include "app/window_edit_fixture.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

#include <filesystem>

namespace framory {
namespace {

OrderedJson read_json(const std::string& path) { return *parse_json(test::read_text_file(path)); }

std::string text(const std::optional<RgbTriple>& rgb) {
    return rgb ? fmt::format("({},{},{})", (*rgb)[0], (*rgb)[1], (*rgb)[2]) : "none";
}

// The fields of each paste group as one text, to compare group by group.
std::string group_text(const ImageState& s, const std::string& group) {
    if (group == "negative") {
        return fmt::format("{} {} {} {}", s.negative_enabled, s.invert_enabled, text(s.film_base_rgb),
                           s.film_slope_rb ? fmt::format("{}/{}", s.film_slope_rb->first, s.film_slope_rb->second)
                                           : "none");
    }
    if (group == "tune") {
        return fmt::format("{} {} {} {} {} {}", s.auto_levels_enabled, s.bw_enabled, s.exposure_adjustment,
                           s.saturation_adjustment, s.level_shadow_clip, s.level_highlight_clip);
    }
    if (group == "white_balance") {
        return fmt::format("{} {} {} {}", static_cast<int>(s.wb_method), s.wb_temperature, s.wb_tint,
                           text(s.wb_grey_point_rgb));
    }
    if (group == "transformations") {
        return fmt::format("{} {} {}", s.transformation.rotation, s.transformation.flip_h, s.transformation.flip_v);
    }
    if (group == "crop") {
        const CropRect& c = s.crop_rect;
        return fmt::format("{},{},{},{} {} {}", c.x, c.y, c.width, c.height, c.enabled, s.deskew_angle);
    }
    return fmt::format("{}", s.dust_removal_enabled);  // retouch
}

const std::vector<std::string> GROUPS{"negative", "tune", "white_balance", "transformations", "crop", "retouch"};

// Answers the paste dialog with exactly the given groups ticked and presses Paste.
std::function<int(QDialog&)> paste_only(std::set<std::string> groups) {
    return [groups](QDialog& d) {
        auto& dialog = static_cast<PasteAttributesDialog&>(d);
        for (const auto key : PASTE_ATTRIBUTE_KEYS) dialog.checkbox(key)->setChecked(groups.count(std::string(key)) > 0);
        dialog.paste_button()->click();
        return QDialog::Accepted;
    };
}

class PasteTest : public test::WindowEditTest {
protected:
    std::string load(const std::string& name, int width, int height) { return add_framed(name, width, height); }
    std::vector<std::string> recorded() const {
        std::vector<std::string> out;
        for (const auto& event : window.activity_recorder->events()) out.push_back(event.summary);
        return out;
    }
};

// The copied image: every group away from its default; turned a half turn, cropped near its
// top-left corner as shown.
void make_source(ImageState& s) {
    s.negative_enabled = true;
    s.invert_enabled = true;
    s.film_base_rgb = RgbTriple{200, 150, 100};
    s.film_slope_rb = SlopePair{1.2, 1.0};
    s.auto_levels_enabled = true;
    s.bw_enabled = true;
    s.exposure_adjustment = 0.5;
    s.saturation_adjustment = 20.0;
    s.level_shadow_clip = 2.0;
    s.level_highlight_clip = 0.6;
    s.wb_method = WhiteBalanceMethod::GREY_POINT;
    s.wb_temperature = 10.0;
    s.wb_tint = -5.0;
    s.wb_grey_point_rgb = RgbTriple{120, 118, 125};
    s.transformation = ImageTransformation(180, false, false);
    s.crop_rect = CropRect{10, 10, 200, 100, true};
    s.deskew_angle = 1.5;
    s.dust_removal_enabled = true;
}

TEST_F(PasteTest, OnlyTheChosenGroupsChangeAndUndoRestoresTheTarget) {
    const std::string source = load("source.jpg", 640, 480);
    select({source});
    edit(source, make_source);
    window.copy_image_attributes();
    EXPECT_EQ(window.status_label->text(), "Image attributes copied");
    ASSERT_TRUE(window._copied_attributes);
    EXPECT_EQ(window._copied_attributes->source_width, 640);

    struct Case {
        std::set<std::string> groups;
        // The crop the target ends with: the source's, mapped through both images' turns, or
        // the target's own crop (turned with the picture when the rotation is pasted).
        const char* crop;
    };
    const std::vector<Case> cases{
        {{}, "0,0,320,240 true 0"},
        {{"negative"}, "0,0,320,240 true 0"},
        {{"tune"}, "0,0,320,240 true 0"},
        {{"white_balance"}, "0,0,320,240 true 0"},
        {{"transformations"}, "320,240,320,240 true 0"},
        {{"crop"}, "430,370,200,100 true 1.5"},
        {{"retouch"}, "0,0,320,240 true 0"},
        {{"negative", "tune", "white_balance", "transformations", "crop", "retouch"}, "10,10,200,100 true 1.5"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("groups: {}", fmt::join(c.groups, ", ")));
        // Two targets, so that neither is shown (and re-rendered) while the paste runs.
        const std::string target = load(fmt::format("target{}.jpg", n), 640, 480);
        const std::string other = load(fmt::format("other{}.jpg", n), 640, 480);
        ++n;
        for (const auto& path : {target, other}) {
            model._ensure_dimensions_populated(path);
            edit(path, [](ImageState& s) { s.crop_rect = CropRect{0, 0, 320, 240, true}; });
        }
        ASSERT_TRUE(model.get_image_at_stage(target, PipelineStage::PRE_WB));
        const ImageState before = state(target)->clone(false);
        const ImageState copied = state(source)->clone(false);
        select({target, other});
        prompter.dialog_answers.push_back(paste_only(c.groups));
        window.paste_image_attributes();

        {
            const auto lock = model.lock_states();
            const ImageState& after = *state(target);
            for (const auto& group : GROUPS) {
                SCOPED_TRACE(group);
                if (group == "crop") {
                    EXPECT_EQ(group_text(after, group), c.crop);
                } else {
                    EXPECT_EQ(group_text(after, group),
                              group_text(c.groups.count(group) ? copied : before, group));
                }
            }
            EXPECT_TRUE(after.is_edited);
            // White balance alone is redone from its own stage on a positive: what comes before
            // it stays cached.
            const bool only_wb = c.groups == std::set<std::string>{"white_balance"} || c.groups.empty();
            EXPECT_EQ(!after.pipeline_cache.stage_pre_wb.empty(), only_wb);
        }
        EXPECT_EQ(window.status_label->text(), "Pasted attributes to 2 image(s)");
        const OrderedJson saved = read_json(window.config_file_path)["paste_attributes"];
        for (const auto& group : GROUPS) EXPECT_EQ(saved[group].get<bool>(), c.groups.count(group) > 0) << group;

        select({target});
        model.undo();
        const auto lock = model.lock_states();
        for (const auto& group : GROUPS) EXPECT_EQ(group_text(*state(target), group), group_text(before, group));
    }
    EXPECT_EQ(PasteAttributesDialog::get_remembered_selections().at("crop"), true);
}

TEST_F(PasteTest, RefusalsAndACancelledDialogChangeNothing) {
    const std::string a = load("a.jpg", 320, 240);
    const std::string b = load("b.jpg", 320, 240);
    window.paste_image_attributes();
    EXPECT_EQ(window.status_label->text(), "No attributes copied - use Cmd+C first");

    // Copy needs exactly one selected image and says nothing otherwise.
    select({a, b});
    window.copy_image_attributes();
    EXPECT_FALSE(window._copied_attributes);
    select({a});
    window.copy_image_attributes();
    ASSERT_TRUE(window._copied_attributes);

    select({});
    window.paste_image_attributes();
    EXPECT_EQ(window.status_label->text(), "No images selected");
    EXPECT_TRUE(prompter.dialog_titles.empty());

    select({b});
    const auto remembered = PasteAttributesDialog::get_remembered_selections();
    const std::string config_before = test::read_text_file(window.config_file_path);
    prompter.dialog_answers.push_back([](QDialog& d) {
        static_cast<PasteAttributesDialog&>(d).select_none();
        return QDialog::Rejected;
    });
    window.paste_image_attributes();
    EXPECT_EQ(prompter.dialog_titles, std::vector<QString>{"Paste Attributes"});
    EXPECT_TRUE(model.undo_stacks[b].empty());
    EXPECT_EQ(PasteAttributesDialog::get_remembered_selections(), remembered);
    EXPECT_EQ(test::read_text_file(window.config_file_path), config_before);

    const auto r = recorded();
    EXPECT_NE(std::find(r.begin(), r.end(), "No attributes copied - use Cmd+C first"), r.end());
    EXPECT_NE(std::find(r.begin(), r.end(), "No images selected"), r.end());
}

TEST_F(PasteTest, ACropPastedWithItsTurnLandsOnTheSameFrameAreaAndThePanelFollows) {
    // A landscape capture shown turned a quarter (so portrait on screen), cropped; pasted with
    // its turn onto a portrait capture of half the resolution.
    const std::string source = load("landscape.jpg", 800, 600);
    const std::string target = load("portrait.jpg", 300, 400);
    select({source});
    model._ensure_dimensions_populated(source);
    edit(source, [](ImageState& s) {
        s.transformation = ImageTransformation(90, false, false);
        s.crop_rect = CropRect{60, 100, 300, 400, false};  // disabled crops travel disabled
        s.negative_enabled = true;
        s.invert_enabled = true;
    });
    window.copy_image_attributes();
    select({target});
    prompter.dialog_answers.push_back(paste_only({"crop", "transformations", "negative"}));
    window.paste_image_attributes();
    {
        const auto lock = model.lock_states();
        const ImageState& s = *state(target);
        EXPECT_EQ(s.transformation.rotation, 90);
        // Source untransformed: (100, 240, 400, 300) of 800x600; turned onto the portrait
        // capture: (60, 100, 300, 400) of 600x800; halved: (30, 50, 150, 200) of 300x400;
        // turned with the target: (150, 30, 200, 150).
        EXPECT_EQ(s.crop_rect, (CropRect{150, 30, 200, 150, false}));
    }
    // The edits bypassed the panel; it shows them all the same.
    EXPECT_TRUE(window.operations_panel->negative_button->isChecked());
    EXPECT_EQ(window.operations_panel->crop_x->value(), 150);
}

TEST_F(PasteTest, GuideCropIsTakenFromTheCurrentImageAndShownOnOthersUntilCleared) {
    const std::string a = load("a.jpg", 800, 600);
    const std::string b = load("b.jpg", 600, 800);
    select({a});
    ASSERT_TRUE(model.get_working_image(a));
    window.set_guide_crop_from_current();
    EXPECT_EQ(window.status_label->text(), "No crop to use as guide - crop the image first");
    EXPECT_FALSE(window._guide_crop_source);

    edit(a, [](ImageState& s) {
        s.crop_rect = CropRect{100, 50, 400, 300, true};
        s.deskew_angle = 1.0;
    });
    window.set_guide_crop_from_current();
    EXPECT_EQ(window.status_label->text(), "Guide crop set");
    ASSERT_TRUE(window._guide_crop_source);
    EXPECT_EQ(window._guide_crop_source->source_width, 800);
    EXPECT_TRUE(window.image_view->guide_shown());

    // A crop-less image keeps the guide that is set.
    select({b});
    window.set_guide_crop_from_current();
    ASSERT_TRUE(window._guide_crop_source);
    EXPECT_EQ(window._guide_crop_source->crop_rect->x, 100);

    // On the portrait image the guide turns a quarter; its tilt is the guide's less the image's.
    ASSERT_TRUE(model.get_working_image(b));
    edit(b, [](ImageState& s) { s.deskew_angle = 0.25; });
    window._update_guide_crop_overlay();
    int pw = 0, ph = 0;
    {
        const auto lock = model.lock_states();
        pw = *state(b)->preview_width;
        ph = *state(b)->preview_height;
    }
    ASSERT_TRUE(window.image_view->guide_shown());
    const QRect shown = *window.image_view->guide_crop_rect();
    // (100, 50, 400, 300) of 800x600 turned onto 600x800 is (250, 100, 300, 400).
    EXPECT_NEAR(shown.x(), 250.0 * pw / 600, 1);
    EXPECT_NEAR(shown.y(), 100.0 * ph / 800, 1);
    EXPECT_NEAR(shown.width(), 300.0 * pw / 600, 1);
    EXPECT_NEAR(shown.height(), 400.0 * ph / 800, 1);
    EXPECT_DOUBLE_EQ(window.image_view->guide_deskew_angle(), 0.75);

    emit window.image_view->guide_crop_clear_requested();
    EXPECT_FALSE(window._guide_crop_source);
    EXPECT_FALSE(window.image_view->guide_shown());
    EXPECT_EQ(window.statusBar()->currentMessage(), "Guide crop cleared");
    select({a});
    window._update_guide_crop_overlay();
    EXPECT_FALSE(window.image_view->guide_shown());

    select({});
    window.set_guide_crop_from_current();
    EXPECT_EQ(window.status_label->text(), "No image selected");
}

}  // namespace
}  // namespace framory
