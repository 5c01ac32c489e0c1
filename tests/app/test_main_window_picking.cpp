// Grey point and film base picked through the view's and the panel's signals, film-base
// detection and the panel's film-base readout.
#include "app/main_window.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/status_message_label.h"

#include "app/window_edit_fixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QGroupBox>
#include <QPushButton>

namespace framory {
namespace {

// Writes small synthetic scans to disk, loads them into the model and then emits the signals that
// the view and the panel send, so the window's handlers run as they would for a real click.
// Results are read back from four places: the model's image state and undo stacks, the status
// label, the activity log and the panel's own fields. The handlers act on the current selection,
// so the order of calls matters: load, select, turn Negative on, and only then sample or detect a
// film base. A picker is armed, reports its colour and is disarmed as separate steps, because
// button states and the preview mode settle at the disarm.
constexpr int WIDTH = 300;
constexpr int HEIGHT = 200;
// The picture inside the film edge, in the scan's (and the preview's) pixels.
const cv::Rect PICTURE(50, 50, 200, 100);
// The film edge around it, BGR: (R 220, G 140, B 90).
const cv::Scalar FILM_EDGE(90, 140, 220);

// An un-inverted negative scan: a flat orange film edge around a textured picture whose first
// red_clipped pixels have their red channel at full scale.
std::string write_scan(const std::string& path, int red_clipped = 0, int seed = 1) {
    cv::Mat scan(HEIGHT, WIDTH, CV_8UC3, FILM_EDGE);
    // This is a view into scan and not a copy, so filling it changes the middle of the scan and
    // leaves the edge flat.
    cv::Mat picture = scan(PICTURE);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    // The upper bound is exclusive, so channels run from 60 to 179. None is near full scale, which
    // leaves the pixels set below as the only clipped ones.
    rng.fill(picture, cv::RNG::UNIFORM, cv::Scalar(60, 60, 60), cv::Scalar(180, 180, 180));
    // Walks the picture row by row: i = 199 is the last pixel of row 0 and i = 200 the first of
    // row 1. Index 2 is red in BGR order. The count must stay within the picture's 20000 pixels.
    for (int i = 0; i < red_clipped; ++i) picture.at<cv::Vec3b>(i / PICTURE.width, i % PICTURE.width)[2] = 255;
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. The
    // callers pass .png names, and that format is lossless, so the exact channel values survive
    // the round trip.
    EXPECT_TRUE(cv::imwrite(path, scan));
    return path;
}

// Noise everywhere: no flat film edge to find.
std::string write_noise(const std::string& path) {
    cv::Mat scan(HEIGHT, WIDTH, CV_8UC3);
    cv::RNG rng(7);
    // The exclusive bound of 256 lets the noise cover the full 0 to 255 range, right out to the
    // borders where a film edge would be.
    rng.fill(scan, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0), cv::Scalar(256, 256, 256));
    EXPECT_TRUE(cv::imwrite(path, scan));
    return path;
}

class PickingTest : public test::WindowEditTest {
protected:
    // Loads the files and selects them (the first alone: it becomes the current image).
    std::vector<std::string> load(const std::vector<std::string>& paths, bool negative) {
        for (const auto& path : paths) EXPECT_TRUE(model.load_image(path));
        model.set_selection({paths.begin(), paths.end()});
        // Takes no path and works on the selection, so it has to follow set_selection.
        if (negative) model.set_negative_enabled(true);
        return paths;
    }
    QString status() const { return window.status_label->text(); }
    // Gives a copy of the newest log entry, or nothing while the log is empty. Tests assert on it
    // before the first dereference.
    std::optional<ActivityEvent> last_event() const {
        const auto events = window.activity_recorder->events();
        if (events.empty()) return std::nullopt;
        return events.back();
    }
    // A film-base sample as the view reports it: the picker armed on the scan and the patch at
    // (x, y) sampled, then the colour reported and the picker disarmed.
    void pick_film_base_at(int x, int y, const RgbTriple& rgb) {
        // The reported colour and the sampled patch are independent inputs: rgb need not match the
        // pixels at (x, y), which lets a test vary one and hold the other good. The patch must be
        // sampled before the emit, since the handler judges its evenness. An ASSERT that fails
        // here leaves only this helper, not the calling test.
        window.image_view->arm_picker(PickerMode::FILM_BASE);
        ASSERT_TRUE(window.image_view->_eyedropper.has_original_image_data());
        ASSERT_TRUE(window.image_view->_eyedropper.sample_color_at_position(x, y));
        emit window.image_view->film_base_sampled(rgb[0], rgb[1], rgb[2]);
        window.image_view->disarm_picker();
    }
};

TEST_F(PickingTest, GreyPointSampleIsVettedAndTheWhiteBalanceButtonFollows) {
    const auto paths = load({write_scan(home.file("a.png")), write_scan(home.file("b.png"))}, false);
    ImageOperationsPanel& panel = *window.operations_panel;
    // Samples are taken on one image: with two selected the picker cannot be armed.
    model.set_selection({paths.begin(), paths.end()});
    panel.wb_eyedropper_button->click();
    EXPECT_EQ(window.image_view->picker_mode(), PickerMode::NONE);
    model.set_selection({paths[0]});
    ASSERT_TRUE(panel.wb_manual_button->isChecked());

    // Refused: nothing changes and Manual comes back when the picker disarms.
    panel.wb_eyedropper_button->click();
    ASSERT_EQ(window.image_view->picker_mode(), PickerMode::GREY_POINT);
    // The signal alone does not end picking; the view is disarmed separately, and the button
    // states are checked after that.
    emit window.image_view->eyedropper_sampled(10, 40, 40);
    window.image_view->disarm_picker();
    EXPECT_EQ(status(), "Sample too dark (R:10, G:40, B:40) - click on a neutral midtone");
    ASSERT_TRUE(last_event());
    EXPECT_EQ(last_event()->priority, ActivityPriority::WARNING);
    EXPECT_TRUE(panel.wb_manual_button->isChecked());
    EXPECT_FALSE(panel.wb_eyedropper_button->isChecked());
    // Both images are checked, so a refused sample that leaked to the selected or the unselected
    // one would show, as would a stray undo step.
    for (const auto& path : paths) {
        EXPECT_EQ(state(path)->wb_method, WhiteBalanceMethod::CUSTOM);
        EXPECT_TRUE(model.undo_stacks[path].empty());
    }

    // Accepted: every selected image, and the grey-point button stays selected after the disarm.
    panel.wb_eyedropper_button->click();
    emit window.image_view->eyedropper_sampled(120, 118, 125);
    window.image_view->disarm_picker();
    EXPECT_EQ(status(), "Grey point set (R:120, G:118, B:125)");
    EXPECT_TRUE(panel.wb_eyedropper_button->isChecked());
    // isVisibleTo asks whether the widget would show if the panel did, so the check holds even
    // when the window itself is not on screen.
    EXPECT_FALSE(panel.custom_wb_widget->isVisibleTo(&panel));
    EXPECT_EQ(panel._grey_point_rgb, (RgbTriple{120, 118, 125}));
    EXPECT_EQ(state(paths[0])->wb_method, WhiteBalanceMethod::GREY_POINT);
    EXPECT_EQ(state(paths[0])->wb_grey_point_rgb, (RgbTriple{120, 118, 125}));
    // The second image is outside the selection and keeps its method.
    EXPECT_EQ(state(paths[1])->wb_method, WhiteBalanceMethod::CUSTOM);

    // The swatch applies its colour again after another method was chosen.
    model.set_wb_method(WhiteBalanceMethod::CUSTOM);
    // This signal carries no colour. The handler has to use the grey point remembered from the
    // earlier sample, which survived the switch to CUSTOM.
    emit panel.wb_grey_point_mode_requested();
    EXPECT_EQ(state(paths[0])->wb_method, WhiteBalanceMethod::GREY_POINT);
    EXPECT_EQ(status(), "Grey point white balance applied (R:120, G:118, B:125)");
}

TEST_F(PickingTest, FilmBasePickerShowsThePlainScanOnlyForNegatives) {
    const auto positive = load({write_scan(home.file("positive.png"))}, false);
    QPushButton* button = window.operations_panel->film_base_pick_button;
    // The view's request and the panel's button lead to the same check. On a positive the picker
    // stays off and the button does not stay pressed.
    emit window.image_view->film_base_picker_requested();  // Shift+U
    EXPECT_EQ(window.image_view->picker_mode(), PickerMode::NONE);
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(status(), "Film base applies to negatives - turn Negative on first");

    model.set_negative_enabled(true);
    button->click();
    EXPECT_EQ(window.image_view->picker_mode(), PickerMode::FILM_BASE);
    EXPECT_TRUE(button->isChecked());
    // The film base is read from the un-inverted scan, so arming switches the preview for the
    // model and the view alike; disarming brings WORK back.
    EXPECT_EQ(model.global_preview_mode(), PreviewMode::SCAN);
    EXPECT_EQ(window.image_view->preview_mode(), PreviewMode::SCAN);
    EXPECT_EQ(status(), "Click the clear film between the picture and the sprocket holes");

    window.image_view->disarm_picker();
    EXPECT_EQ(model.global_preview_mode(), PreviewMode::WORK);
    EXPECT_FALSE(button->isChecked());
}

TEST_F(PickingTest, AFilmBaseSampleLandingOnAPositiveIsRefused) {
    // Armed on a negative, then another image that is a positive is chosen before the click.
    const auto negative = load({write_scan(home.file("neg.png"))}, true);
    const auto positive = write_scan(home.file("pos.png"));
    ASSERT_TRUE(model.load_image(positive));
    window.image_view->arm_picker(PickerMode::FILM_BASE);
    model.set_selection({positive});
    ASSERT_EQ(model.current_image, positive);
    // Choosing another image leaves the picker armed, so the check made at arming is not enough
    // and the handler must test the image again when the sample arrives.
    ASSERT_EQ(window.image_view->picker_mode(), PickerMode::FILM_BASE);

    // Counted after the switch, so that the comparison at the end covers the sample alone.
    const std::size_t undo_steps = model.undo_stacks[positive].size();
    // Position (10, 10) lies on the film edge and the colour reported next is the edge's own, so
    // being a positive is the one ground for refusal.
    ASSERT_TRUE(window.image_view->_eyedropper.sample_color_at_position(10, 10));
    emit window.image_view->film_base_sampled(220, 140, 90);
    window.image_view->disarm_picker();
    EXPECT_EQ(status(), "Film base applies to negatives - turn Negative on first");
    EXPECT_FALSE(state(positive)->film_base_rgb);
    EXPECT_FALSE(state(positive)->film_slope_rb);
    EXPECT_EQ(model.undo_stacks[positive].size(), undo_steps);
}

TEST_F(PickingTest, FilmBaseSamplesAreVetted) {
    const auto paths = load({write_scan(home.file("neg.png"))}, true);
    // The crop gives the handler an inside and an outside: x from 50 to 249 and y from 50 to 149
    // count as picture.
    model.set_crop_rect(PICTURE.x, PICTURE.y, PICTURE.width, PICTURE.height);
    ASSERT_TRUE(state(paths[0])->crop_rect.enabled);
    struct Case {
        const char* name;
        cv::Point at;
        RgbTriple rgb;
        QString refusal;
    };
    // Each case spoils one thing. The first has the right colour at a place inside the crop, the
    // second a good place with a dark colour, and the third the right colour at x = 49, one pixel
    // outside the crop, where the patch reaches across the border.
    const Case cases[] = {
        {"inside the crop", {150, 100}, {220, 140, 90},
         "That's inside the crop - the film base is the clear film edge outside it."},
        {"too dark", {10, 10}, {40, 30, 20},
         "That doesn't look like film base (R:40, G:30, B:20) - too dark for this scan. Click the clear film "
         "between the picture and the sprocket holes."},
        // A patch half on the film edge and half on the picture.
        {"uneven", {PICTURE.x - 1, 100}, {220, 140, 90}, "That doesn't look like film base - the area isn't even"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pick_film_base_at(c.at.x, c.at.y, c.rgb);
        // Only the opening is compared, so a case may leave out the rest of the message.
        EXPECT_TRUE(status().startsWith(c.refusal)) << status().toStdString();
        ASSERT_TRUE(last_event());
        EXPECT_EQ(last_event()->kind, "film_base_sample_rejected");
        EXPECT_EQ(last_event()->fields["sample_rgb"], OrderedJson::array({c.rgb[0], c.rgb[1], c.rgb[2]}));
        // The cases share one image, so a base written by mistake in one round would carry into
        // the next.
        EXPECT_FALSE(state(paths[0])->film_base_rgb);
    }

    // A flat patch of the film edge is taken, without a warning, in one undo step.
    const std::size_t undo_steps = model.undo_stacks[paths[0]].size();
    pick_film_base_at(10, 10, {220, 140, 90});
    EXPECT_EQ(status(), "Film base set (R:220, G:140, B:90)");
    EXPECT_EQ(state(paths[0])->film_base_rgb, (RgbTriple{220, 140, 90}));
    EXPECT_EQ(model.undo_stacks[paths[0]].size(), undo_steps + 1);
    EXPECT_EQ(window.operations_panel->_film_base_rgb, (RgbTriple{220, 140, 90}));
    EXPECT_EQ(model.global_preview_mode(), PreviewMode::WORK);
}

TEST_F(PickingTest, FilmBaseOnASelectionResetsFirstBaseGreyPointsAndWarnsOfClipping) {
    std::vector<std::string> paths;
    // A different seed per file gives four different pictures with the same film edge.
    for (int i = 0; i < 4; ++i) paths.push_back(write_scan(home.file("neg" + std::to_string(i) + ".png"), 0, i + 1));
    load(paths, true);
    // Only the middle two images get a grey point, which is where the count of 2 in the message
    // and the event comes from. The other two are on CUSTOM already and are not counted as resets.
    model.set_selection({paths[1], paths[2]});
    model.set_grey_point_wb({120, 118, 125});
    model.set_selection({paths.begin(), paths.end()});

    // Emitted without arming the picker, so no patch backs this sample and the colour alone
    // decides. Red at 250 counts as clipped, while the 220 of a normal edge passes without a
    // warning; clipping warns but does not refuse.
    emit window.image_view->film_base_sampled(250, 180, 120);
    EXPECT_EQ(status(),
              "Film base set (R:250, G:180, B:120) for 4 images. Grey Point WB reset to Manual on 2 images; R is "
              "clipped; conversion may be off.");
    ASSERT_TRUE(last_event());
    EXPECT_EQ(last_event()->kind, "film_base_set");
    // Comparing the dumped text also fixes the order of the keys, not just their values.
    EXPECT_EQ(last_event()->fields.dump(),
              R"({"base_rgb":[250,180,120],"affected_images":4,"grey_point_resets":2,"clipped_channels":["R"]})");
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(state(path)->film_base_rgb, (RgbTriple{250, 180, 120}));
        EXPECT_EQ(state(path)->wb_method, WhiteBalanceMethod::CUSTOM);
        EXPECT_FALSE(state(path)->wb_grey_point_rgb);
    }

    emit window.operations_panel->film_base_clear_requested();
    EXPECT_EQ(status(), "Film base cleared");
    for (const auto& path : paths) EXPECT_FALSE(state(path)->film_base_rgb);
}

TEST_F(PickingTest, DetectFindsTheFilmEdgeOrSaysWhatToDo) {
    const auto noise = write_noise(home.file("noise.png"));
    const auto scan = write_scan(home.file("scan.png"));
    load({noise, scan}, false);
    model.set_selection({noise});

    emit window.operations_panel->film_base_detect_requested();
    EXPECT_EQ(status(), "Film base applies to negatives - turn Negative on first");

    model.set_negative_enabled(true);
    emit window.operations_panel->film_base_detect_requested();
    // The advice depends on the crop: without one the user is told to crop first, and with one, as
    // in the next attempt, to choose the base by hand.
    EXPECT_EQ(status(),
              "No film edge found - crop to the picture first, then Detect, so it knows which part of the scan is "
              "film edge");
    ASSERT_TRUE(last_event());
    EXPECT_EQ(last_event()->kind, "film_base_detection_failed");
    EXPECT_EQ(last_event()->fields["crop_enabled"], false);

    model.set_crop_rect(PICTURE.x, PICTURE.y, PICTURE.width, PICTURE.height);
    emit window.operations_panel->film_base_detect_requested();
    EXPECT_EQ(status(),
              "No film edge found in this scan - use Choose to set the film base by hand for a truer conversion");
    EXPECT_EQ(last_event()->fields["crop_enabled"], true);
    EXPECT_FALSE(state(noise)->film_base_rgb);

    // The crop above was set on the noise image alone, so here the edge is found on an uncropped
    // scan.
    model.set_selection({scan});
    model.set_negative_enabled(true);
    model.set_grey_point_wb({120, 118, 125});
    emit window.operations_panel->film_base_detect_requested();
    ASSERT_TRUE(state(scan)->film_base_rgb);
    const RgbTriple base = *state(scan)->film_base_rgb;
    // The detected value is an estimate, so up to three levels either way are accepted, for
    // example 217 to 223 for red.
    EXPECT_NEAR(base[0], 220, 3);
    EXPECT_NEAR(base[1], 140, 3);
    EXPECT_NEAR(base[2], 90, 3);
    EXPECT_EQ(status(), QStringLiteral("Film base detected (R:%1, G:%2, B:%3). Grey Point WB reset to Manual on 1 image.")
                            .arg(base[0]).arg(base[1]).arg(base[2]));
    EXPECT_EQ(last_event()->kind, "film_base_detected");

    // Without force an image that has a base keeps it; the button always detects again.
    model.clear_film_base();
    // A base far from the real edge colour makes the two outcomes easy to tell apart: kept, it
    // stays (200, 100, 50); detected again, it returns to the earlier value.
    model.set_film_base_rgb({200, 100, 50});
    EXPECT_FALSE(window._auto_detect_film_base());
    EXPECT_EQ(state(scan)->film_base_rgb, (RgbTriple{200, 100, 50}));
    emit window.operations_panel->film_base_detect_requested();
    EXPECT_EQ(state(scan)->film_base_rgb, base);
}

TEST_F(PickingTest, AutoProcessingWritesTheDetectedBaseWithoutAnUndoStepOrWhiteBalanceChange) {
    const auto paths = load({write_scan(home.file("scan.png"))}, true);
    model.set_grey_point_wb({120, 118, 125});
    const std::size_t undo_steps = model.undo_stacks[paths[0]].size();
    // Unlike the Detect button, this path leaves a grey point in force and writes the base outside
    // the undo history. It returns true when a base was written and false for a path the model
    // does not hold.
    EXPECT_TRUE(window._detect_film_base_for(paths[0]));
    EXPECT_TRUE(state(paths[0])->film_base_rgb);
    EXPECT_EQ(state(paths[0])->wb_method, WhiteBalanceMethod::GREY_POINT);
    EXPECT_EQ(model.undo_stacks[paths[0]].size(), undo_steps);
    EXPECT_FALSE(window._detect_film_base_for(home.file("not-loaded.png")));
}

TEST_F(PickingTest, ReadoutWarnsOfClippedScanChannelsAndAClippedBase) {
    struct Case {
        int red_clipped;  // of the 20000 picture pixels
        std::optional<RgbTriple> base;
        QString warning;
        QString detail_start;
    };
    // Brackets the warning limit: 100 of 20000 pixels is 0.5% and warns, 80 is 0.4% and does not.
    // The third case keeps the quiet 80, so its warning can come only from the base's red of 252.
    const Case cases[] = {
        {100, std::nullopt, "scan channel clipped",
         "Clipped at the top of the cropped picture: R 0.5%. That channel has lost density detail, so negative "
         "conversion can produce wrong colours.\n\nRescan after adjusting exposure.\n\nSuggested capture setup:\n"
         "WB: Tungsten · Metering: Center-weighted\nAperture Priority · +1/3–+2/3 EV"},
        {80, std::nullopt, "", ""},
        {80, RgbTriple{252, 150, 100}, "base clipped",
         "R is at the top of the scan's range in this film base reading, so its true value is off the end of the "
         "file and the reading under-reports it.\nRe-pick the base on a frame exposed lower."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.red_clipped);
        // Numbered by a counter because two cases share the same clipped count; each round gets
        // its own file and fresh image state.
        const auto path = write_scan(home.file("clip" + std::to_string(n++) + ".png"), c.red_clipped);
        load({path}, true);
        // The share is taken over the cropped picture. Over the whole 60000-pixel scan, 100
        // clipped pixels would be about 0.17% and no longer the 0.5% in the expected text.
        model.set_crop_rect(PICTURE.x, PICTURE.y, PICTURE.width, PICTURE.height);
        if (c.base) model.set_film_base_rgb(*c.base);
        window._refresh_film_base_readout();
        EXPECT_EQ(window.operations_panel->_film_base_warning, c.warning);
        EXPECT_EQ(window.operations_panel->_film_base_warning_detail, c.detail_start);
        // Also covers the cases without a base, where the panel must hold none, including after
        // earlier rounds.
        EXPECT_EQ(window.operations_panel->_film_base_rgb, c.base);
    }
}

}  // namespace
}  // namespace framory
