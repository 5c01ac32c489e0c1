// The window's edit handlers: deskew (automatic, tuning dialog, slider), white-balance reset,
// the negative and black-and-white keys, the settings the panel writes at once, the before/after
// hold, and a drawn crop that cannot be placed.
#include "app/main_window.h"
#include "config.h"
#include "core/feature_flags.h"
#include "dialogs/face_wb_lab_dialog.h"
#include "dialogs/deskew_diagnostic_dialog.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/resettable_slider.h"
#include "ui_widgets/status_message_label.h"

#include "app/window_edit_fixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QPushButton>
#include <QSignalSpy>

#include <cmath>
#include <filesystem>

namespace framory {
namespace {

using test::read_json;

// A textured picture turned by `degrees` (clockwise on screen) on a light mount.
std::string write_tilted_frame(const std::string& path, double degrees, int seed = 3) {
    cv::Mat image(600, 900, CV_8UC3, cv::Scalar(235, 235, 235));
    cv::Mat texture(600, 900, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(texture, cv::RNG::UNIFORM, cv::Scalar(30, 40, 50), cv::Scalar(110, 120, 130));
    cv::GaussianBlur(texture, texture, {0, 0}, 8);  // no straight edges inside the picture
    cv::Point2f corners[4];
    cv::RotatedRect({450.0f, 300.0f}, {660.0f, 440.0f}, static_cast<float>(degrees)).points(corners);
    std::vector<cv::Point> polygon(corners, corners + 4);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
    cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
    texture.copyTo(image, mask);
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

// An un-inverted negative scan: a plain orange film edge around a denser, textured picture.
std::string write_negative_scan(const std::string& path) {
    cv::Mat image(400, 600, CV_8UC3, cv::Scalar(95, 150, 215));
    cv::Mat picture = image(cv::Rect(60, 50, 480, 300));
    cv::RNG rng(7);
    rng.fill(picture, cv::RNG::UNIFORM, cv::Scalar(20, 40, 70), cv::Scalar(80, 110, 160));
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

class AdjustTest : public test::WindowEditTest {
protected:
    ImageOperationsPanel& panel = *window.operations_panel;
    ImageViewWithCrop& view = *window.image_view;
};

TEST_F(AdjustTest, AutoDeskewOfOneImageShowsTheStoredAngleInPanelViewAndStatus) {
    const std::string a = add(write_tilted_frame(home.file("a.jpg"), 1.5));
    select({a});
    view.show_deskew_grid = true;
    view.deskew_preview_delta = 0.4;
    emit panel.auto_deskew_requested(false);

    const double angle = read(a, &ImageState::deskew_angle);
    EXPECT_NEAR(angle, 1.5, 0.3);
    EXPECT_EQ(panel.deskew_slider->value(), static_cast<int>(std::trunc(angle * 100)));
    const QString one_decimal = QString::number(angle, 'f', 1);
    EXPECT_EQ(panel.deskew_value_button->text(), one_decimal + "° ⌄");
    EXPECT_EQ(panel.deskew_popout_value_label->text(), one_decimal + "°");
    EXPECT_EQ(window.status_label->text(), "Auto-deskew: " + one_decimal + "°");
    EXPECT_DOUBLE_EQ(view.deskew_angle, angle);
    EXPECT_FALSE(view.show_deskew_grid);
    EXPECT_EQ(view.deskew_preview_delta, 0.0);
    EXPECT_EQ(model.undo_stacks[a].size(), 1u);

    // A picture without straight edges: nothing changes.
    const std::string plain = home.file("plain.jpg");
    cv::Mat noise(300, 400, CV_8UC3);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(noise, noise, {0, 0}, 6);
    ASSERT_TRUE(cv::imwrite(plain, noise));
    add(plain);
    select({plain});
    window.trigger_auto_deskew();
    EXPECT_EQ(window.status_label->text(), "Auto-deskew: no skew detected");
    EXPECT_EQ(read(plain, &ImageState::deskew_angle), 0.0);
    EXPECT_TRUE(model.undo_stacks[plain].empty());
}

TEST_F(AdjustTest, AutoDeskewOfSeveralImagesRunsTheBatchAndTheirDialogIsRefused) {
    const std::string a = add(write_tilted_frame(home.file("a.jpg"), 1.0, 1));
    const std::string b = add(write_tilted_frame(home.file("b.jpg"), -2.0, 2));
    const std::string c = add(write_tilted_frame(home.file("c.jpg"), 2.5, 3));
    select({a, b, c});

    window.trigger_auto_deskew(true);  // Option/Alt on the button: no single image to tune
    EXPECT_TRUE(prompter.dialog_titles.empty());
    EXPECT_EQ(read(a, &ImageState::deskew_angle), 0.0);

    window.trigger_auto_deskew();
    EXPECT_EQ(window.status_label->text(), "Auto-deskew finished. 3 successful, 0 failed.");
    EXPECT_NEAR(read(a, &ImageState::deskew_angle), 1.0, 0.3);
    EXPECT_NEAR(read(b, &ImageState::deskew_angle), -2.0, 0.3);
    EXPECT_NEAR(read(c, &ImageState::deskew_angle), 2.5, 0.3);
    // The panel mirrors the first of the selection, as it now is.
    EXPECT_EQ(panel.deskew_slider->value(), static_cast<int>(read(a, &ImageState::deskew_angle) * 100));
}

TEST_F(AdjustTest, TheDeskewDialogAppliesItsAngleOnlyToTheImageItWasOpenedFor) {
    const std::string a = add(write_tilted_frame(home.file("a.jpg"), 1.5));
    const std::string b = add_framed("b.jpg");
    select({a});
    prompter.dialog_answers.push_back([](QDialog& d) {
        auto& dialog = static_cast<DeskewDiagnosticDialog&>(d);
        EXPECT_TRUE(dialog.detected_angle());
        emit dialog.angle_applied(-0.37);
        return QDialog::Accepted;
    });
    emit panel.auto_deskew_requested(true);
    ASSERT_EQ(prompter.dialog_titles.size(), 1u);
    EXPECT_EQ(read(a, &ImageState::deskew_angle), -0.37);
    EXPECT_EQ(panel.deskew_slider->value(), -37);
    EXPECT_EQ(panel.deskew_value_button->text(), "-0.4° ⌄");
    EXPECT_EQ(window.status_label->text(), "Deskew: -0.4°");

    // The user moved on while the dialog was open: its answer is dropped.
    prompter.dialog_answers.push_back([this, b](QDialog& d) {
        select({b});
        emit static_cast<DeskewDiagnosticDialog&>(d).angle_applied(2.0);
        return QDialog::Accepted;
    });
    window.trigger_auto_deskew(true);
    EXPECT_EQ(read(a, &ImageState::deskew_angle), -0.37);
    EXPECT_EQ(read(b, &ImageState::deskew_angle), 0.0);
    EXPECT_EQ(window.status_label->text(), "Deskew not applied - a.jpg is no longer the current image");
}

TEST_F(AdjustTest, TheDeskewSliderPreviewsWithoutStoringAndStoresOnRelease) {
    const std::string a = add_framed("a.jpg");
    const std::string b = add_framed("b.jpg", 320, 240, 2);
    select({a});
    window.on_deskew_applied(0.5);
    ASSERT_EQ(read(a, &ImageState::deskew_angle), 0.5);

    panel.deskew_slider->setValue(200);
    EXPECT_DOUBLE_EQ(view.deskew_angle, 2.0);
    EXPECT_DOUBLE_EQ(view.deskew_preview_delta, 1.5);
    EXPECT_TRUE(view.show_deskew_grid);
    EXPECT_EQ(read(a, &ImageState::deskew_angle), 0.5);

    // Released within 0.05 degrees of zero: zero is stored on the whole selection.
    select({a, b});
    edit(b, [](ImageState& s) { s.deskew_angle = 1.0; });
    panel.deskew_slider->setValue(4);
    emit panel.deskew_slider->sliderReleased();
    EXPECT_FALSE(view.show_deskew_grid);
    EXPECT_EQ(view.deskew_preview_delta, 0.0);
    EXPECT_EQ(read(a, &ImageState::deskew_angle), 0.0);
    EXPECT_EQ(read(b, &ImageState::deskew_angle), 0.0);
}

// The slider holds an angle to the hundredth of a degree; an automatic deskew finds finer ones.
// Letting the slider go where it stands (a click on its handle) changes no image that shows that
// value, and so takes no undo step and keeps the redo steps. A moved slider, a snap to zero and a
// reset still store their value.
TEST_F(AdjustTest, TheDeskewSliderLetGoWhereItStandsKeepsAFinerAngle) {
    const std::string a = add_framed("a.jpg");
    const std::string b = add_framed("b.jpg", 320, 240, 2);
    select({a});
    model.set_deskew_angle(1.2345);
    model.set_bw_enabled(true);
    model.undo();
    ASSERT_EQ(panel.deskew_slider->value(), 123);
    emit panel.deskew_slider->sliderReleased();
    EXPECT_EQ(read(a, &ImageState::deskew_angle), 1.2345);
    EXPECT_EQ(model.undo_stacks[a].size(), 1u);
    EXPECT_EQ(model.redo_stacks[a].size(), 1u);

    // With another image selected that shows another angle, the value is stored on both.
    select({a, b});
    emit panel.deskew_slider->sliderReleased();
    EXPECT_EQ(read(a, &ImageState::deskew_angle), 1.23);
    EXPECT_EQ(read(b, &ImageState::deskew_angle), 1.23);

    select({a});
    panel.deskew_slider->setValue(124);
    emit panel.deskew_slider->sliderReleased();
    EXPECT_EQ(read(a, &ImageState::deskew_angle), 1.24);
    edit(a, [](ImageState& s) { s.deskew_angle = 0.0345; });
    window.update_main_view();
    emit panel.deskew_slider->sliderReleased();  // 3 snaps to zero
    EXPECT_EQ(read(a, &ImageState::deskew_angle), 0.0);
}

TEST_F(AdjustTest, WhiteBalanceResetIsOneUndoStepAndUndoBringsBackTheGreyPoint) {
    const std::string a = add_framed("a.jpg");
    const std::string neutral = add_framed("neutral.jpg", 320, 240, 2);
    edit(a, [](ImageState& s) {
        s.wb_method = WhiteBalanceMethod::GREY_POINT;
        s.wb_grey_point_rgb = RgbTriple{120, 118, 125};
    });
    // Already Manual at 0 / 0: only the stale grey point goes, without an undo step.
    edit(neutral, [](ImageState& s) { s.wb_grey_point_rgb = RgbTriple{1, 2, 3}; });
    select({a, neutral});
    emit panel.wb_reset_requested();
    EXPECT_EQ(window.status_label->text(), "White balance reset to defaults");
    EXPECT_EQ(read(a, &ImageState::wb_method), WhiteBalanceMethod::CUSTOM);
    EXPECT_FALSE(read(a, &ImageState::wb_grey_point_rgb));
    EXPECT_FALSE(read(neutral, &ImageState::wb_grey_point_rgb));
    EXPECT_EQ(model.undo_stacks[a].size(), 1u);
    EXPECT_TRUE(model.undo_stacks[neutral].empty());

    select({a});
    model.undo();
    EXPECT_EQ(read(a, &ImageState::wb_method), WhiteBalanceMethod::GREY_POINT);
    EXPECT_EQ(read(a, &ImageState::wb_grey_point_rgb), (RgbTriple{120, 118, 125}));
}

TEST_F(AdjustTest, NegativeAndBlackAndWhiteKeysFollowTheFirstImageInFilmstripOrder) {
    const std::string scan = add(write_negative_scan(home.file("scan.jpg")));
    const std::string b = add_framed("b.jpg");
    const std::string c = add_framed("c.jpg", 320, 240, 2);

    // F: the first selected image is positive, so all turn negative and one base is detected
    // on it for the whole selection.
    select({c, b, scan});
    window.toggle_negative();
    for (const auto& path : {scan, b, c}) EXPECT_TRUE(read(path, &ImageState::negative_enabled)) << path;
    const auto base = read(scan, &ImageState::film_base_rgb);
    ASSERT_TRUE(base);
    EXPECT_EQ(read(c, &ImageState::film_base_rgb), base);
    // F again: the first is a negative now, so all turn positive.
    window.toggle_negative();
    for (const auto& path : {scan, b, c}) EXPECT_FALSE(read(path, &ImageState::negative_enabled)) << path;

    // The panel's switch on an image that has a base keeps it.
    select({scan});
    edit(scan, [](ImageState& s) { s.film_base_rgb = RgbTriple{1, 2, 3}; });
    panel.negative_button->click();
    EXPECT_TRUE(read(scan, &ImageState::negative_enabled));
    EXPECT_EQ(read(scan, &ImageState::film_base_rgb), (RgbTriple{1, 2, 3}));

    // B: the first selected image in filmstrip order decides, whatever order they were picked in.
    edit(scan, [](ImageState& s) { s.bw_enabled = true; });
    select({c, b, scan});
    emit view.toggle_black_and_white_requested();
    for (const auto& path : {scan, b, c}) EXPECT_FALSE(read(path, &ImageState::bw_enabled)) << path;
    emit view.toggle_black_and_white_requested();
    for (const auto& path : {scan, b, c}) EXPECT_TRUE(read(path, &ImageState::bw_enabled)) << path;
}

TEST_F(AdjustTest, SectionResetsReachEverySelectedImageWhateverThePanelShows) {
    // The panel shows the first image, which is untouched; the second carries every edit.
    const std::string a = add_framed("a.jpg");
    const std::string b = add_framed("b.jpg", 320, 240, 2);
    edit(b, [](ImageState& s) {
        s.negative_enabled = s.invert_enabled = true;
        s.film_base_rgb = RgbTriple{220, 140, 90};
        s.auto_levels_enabled = true;
        s.level_shadow_clip = 3.0;
        s.level_highlight_clip = 1.0;
        s.exposure_adjustment = 1.0;
        s.saturation_adjustment = 20.0;
    });
    select({a, b});
    window.update_main_view();
    ASSERT_FALSE(panel.negative_button->isChecked());
    ASSERT_EQ(panel.exposure_slider->value(), 0);

    panel.convert_reset_button->click();
    panel.tone_reset_button->click();
    for (const auto& path : {a, b}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(read(path, &ImageState::negative_enabled));
        EXPECT_FALSE(read(path, &ImageState::film_base_rgb));
        EXPECT_FALSE(read(path, &ImageState::auto_levels_enabled));
        EXPECT_EQ(read(path, &ImageState::level_shadow_clip), read(a, &ImageState::level_shadow_clip));
        EXPECT_EQ(read(path, &ImageState::level_highlight_clip), read(a, &ImageState::level_highlight_clip));
        EXPECT_EQ(read(path, &ImageState::exposure_adjustment), 0.0);
        EXPECT_EQ(read(path, &ImageState::saturation_adjustment), 0.0);
    }
    // The untouched image gets no undo step from a reset that changes nothing on it.
    EXPECT_TRUE(model.undo_stacks[a].empty());

    // Transform: the first is turned a quarter, the second is upright but mirrored both ways.
    edit(a, [](ImageState& s) { s.transformation = ImageTransformation(90, false, false); });
    edit(b, [](ImageState& s) { s.transformation = ImageTransformation(0, true, true); });
    window.update_main_view();
    ASSERT_EQ(panel._current_rotation, 90);
    panel.transform_reset_button->click();
    EXPECT_EQ(read(a, &ImageState::transformation), ImageTransformation(0, false, false));
    // The vertical mirror has no control of its own and stays.
    EXPECT_EQ(read(b, &ImageState::transformation), ImageTransformation(0, false, true));
}

TEST_F(AdjustTest, AutoCropAndDustChoicesOfThePanelAndViewAreWrittenAtOnce) {
    const std::string a = add_framed("a.jpg");
    const std::string dusty = add_framed("dusty.jpg", 320, 240, 2);
    edit(dusty, [](ImageState& s) { s.dust_removal_enabled = true; });
    select({a});

    emit panel.auto_crop_sensitivity_changed(35);
    emit panel.auto_crop_shrink_changed(7);
    emit panel.use_guide_crop_changed(false);
    QSignalSpy changed(&model, &ImageModel::state_changed);
    emit view.dust_preview_mode_requested("none");

    EXPECT_EQ(window.auto_crop_sensitivity, 35);
    EXPECT_EQ(window.auto_crop_shrink_percent, 7);
    const OrderedJson saved = read_json(window.config_file_path);
    const std::string dumped = saved.dump();
    EXPECT_NE(dumped.find("\"auto_crop_sensitivity\":35"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("\"auto_crop_shrink_percent\":7"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("\"use_guide_crop\":false"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("\"dust_removal_display_mode\":\"none\""), std::string::npos) << dumped;
    // Only the image with dust removal on is rendered afresh.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString().toStdString(), dusty);
    EXPECT_EQ(model.dust_removal_display_mode(), "none");
}

TEST_F(AdjustTest, HoldingYShowsBeforeAfterAndReleasingReturnsToTheWorkingView) {
    const std::string a = add_framed("a.jpg");
    select({a});
    model.set_preview_mode(PreviewMode::FINAL);
    emit view.before_after_mode_requested(true);
    EXPECT_EQ(model.global_preview_mode(), PreviewMode::BEFORE_AFTER);
    emit view.before_after_mode_requested(false);
    EXPECT_EQ(model.global_preview_mode(), PreviewMode::WORK);
}

TEST_F(AdjustTest, ACropThatCannotBePlacedIsCountedInTheStatusLine) {
    const std::string a = add_framed("a.jpg");
    select({a});
    // The file went away before its size was ever read.
    std::filesystem::remove(a);
    edit(a, [](ImageState& s) {
        s.original_width.reset();
        s.original_height.reset();
    });
    emit view.crop_rect_changed(10, 10, 200, 150);
    EXPECT_EQ(window.status_label->text(), "Crop not set on 1 image(s) - their size could not be read");
    EXPECT_FALSE(read(a, &ImageState::crop_rect).enabled);
}

TEST_F(AdjustTest, WhiteBalanceSwitchesRecomputeEveryImageAndTheLabIsMadeOnce) {
    struct RestoreFlags {
        ~RestoreFlags() {
            feature_flags::set_face_aware_wb(std::nullopt);
            feature_flags::set_awb_learned(std::nullopt);
            feature_flags::set_negative_midtone_neutralization(std::nullopt);
        }
    } restore;
    const std::string a = add_framed("a.jpg");
    const std::string b = add_framed("b.jpg", 320, 240, 2);
    select({a});
    ASSERT_TRUE(model.get_working_image(b));
    const auto cached = [&](const std::string& path) { return !read(path, &ImageState::working_image_cache).empty(); };
    ASSERT_TRUE(cached(b));

    window._on_awb_method_selected("learned");
    EXPECT_TRUE(feature_flags::awb_learned());
    EXPECT_FALSE(feature_flags::face_aware_wb());
    EXPECT_EQ(window.status_label->text(), "Auto WB method: Smart (learned)");
    EXPECT_FALSE(cached(b));  // every image, not only the shown one

    window._on_face_aware_wb_toggled(true);
    EXPECT_TRUE(feature_flags::face_aware_wb());
    EXPECT_FALSE(feature_flags::awb_learned());
    EXPECT_EQ(window.config->awb_method, "face_priority");  // saved with the settings' next save
    EXPECT_EQ(window.status_label->text(), "Face-aware auto WB enabled (dev)");

    ASSERT_TRUE(model.get_working_image(b));
    window._on_midtone_neutralization_toggled(false);
    EXPECT_FALSE(feature_flags::negative_midtone_neutralization());
    EXPECT_FALSE(cached(b));
    EXPECT_EQ(window.status_label->text(), "Midtone neutralization disabled (dev)");

    window._on_open_face_wb_lab();
    const QPointer<FaceWBLabDialog> lab = window._face_wb_lab;
    ASSERT_TRUE(lab);
    EXPECT_TRUE(lab->isVisible());
    window._on_open_face_wb_lab();
    EXPECT_EQ(window._face_wb_lab, lab);
    ASSERT_TRUE(model.get_working_image(b));
    emit lab->refresh_app_requested();
    EXPECT_FALSE(cached(b));
    lab->close();
}

}  // namespace
}  // namespace framory
