// The images the view's picker and loupe get from the window: the picker's sampling stage and the
// full-resolution loupe render on its worker thread.
#include "app/main_window.h"
#include "core/thread_handover.h"
#include "models/image_model.h"
#include "services/zoom_image_worker.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/zoom_magnifier.h"

#include "app/window_edit_fixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QDeadlineTimer>
#include <QTimer>

namespace framory {
namespace {

std::string write_textured(const std::string& path, int width, int height, int seed) {
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, cv::Scalar(40, 70, 100), cv::Scalar(160, 190, 230));
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

class ZoomTest : public test::WindowEditTest {
protected:
    ImageViewWithCrop& view = *window.image_view;
    ZoomMagnifier& loupe = *view.zoom_magnifier();

    // a.png, 300 x 200, loaded and shown, for a test that writes another picture over it.
    std::string show_picture_to_be_replaced() {
        const auto a = write_textured(home.file("a.png"), 300, 200, 1);
        EXPECT_TRUE(model.load_image(a));
        model.set_selection({a});
        window.show();
        return a;
    }
};

// Samples of a picker armed for mode over an array, at a few points.
std::vector<QColor> samples_of(const std::optional<ImageBuffer>& array, PickerMode mode) {
    EyedropperTool tool;
    tool.set_original_image_data(array);
    tool.activate(mode);
    std::vector<QColor> colours;
    for (const auto& [x, y] : {std::pair{20, 20}, std::pair{100, 60}, std::pair{150, 110}})
        colours.push_back(tool.sample_color_at_position(x, y).value_or(QColor()));
    return colours;
}

TEST_F(ZoomTest, PickerSamplesTheStageItsModeReadsAt) {
    struct Case {
        const char* name;
        bool negative;
        PickerMode mode;
        PipelineStage stage;
        PipelineStage not_stage;  // a neighbouring stage that would sample other colours
    };
    const Case cases[] = {
        {"film base on a negative: the plain scan", true, PickerMode::FILM_BASE, PipelineStage::GEOMETRIC,
         PipelineStage::NEGATIVE},
        {"grey point on a negative: the inverted scan", true, PickerMode::GREY_POINT, PipelineStage::NEGATIVE,
         PipelineStage::PRE_WB},
        {"grey point on a positive: before white balance", false, PickerMode::GREY_POINT, PipelineStage::PRE_WB,
         PipelineStage::GEOMETRIC},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const auto path = write_textured(home.file("img" + std::to_string(n - 1) + ".png"), 200, 130, n);
        ASSERT_TRUE(model.load_image(path));
        model.set_selection({path});
        if (c.negative) {
            model.set_negative_enabled(true);
        } else {
            model.set_bw_enabled(true);  // so that the stage before white balance differs from the scan
        }
        view.arm_picker(c.mode);
        ASSERT_TRUE(view._eyedropper.has_original_image_data());
        std::vector<QColor> picked;
        for (const auto& [x, y] : {std::pair{20, 20}, std::pair{100, 60}, std::pair{150, 110}})
            picked.push_back(view._eyedropper.sample_color_at_position(x, y).value_or(QColor()));
        EXPECT_EQ(picked, samples_of(model.get_image_at_stage(path, c.stage), c.mode));
        EXPECT_NE(picked, samples_of(model.get_image_at_stage(path, c.not_stage), c.mode));
        view.disarm_picker();
    }
}

TEST_F(ZoomTest, PickerArmedOnASourceReplacedOnDiskSamplesThePictureShown) {
    const std::string a = show_picture_to_be_replaced();
    ASSERT_EQ(view.source_image().size(), QSize(300, 200));

    // The picker must sample the picture the user sees and clicks on: the new file is shown
    // first, and the array it samples is that picture's.
    write_textured(a, 320, 200, 2);
    view.arm_picker(PickerMode::GREY_POINT);
    EXPECT_EQ(view.source_image().size(), QSize(320, 200));
    std::vector<QColor> picked;
    for (const auto& [x, y] : {std::pair{20, 20}, std::pair{100, 60}, std::pair{150, 110}})
        picked.push_back(view._eyedropper.sample_color_at_position(x, y).value_or(QColor()));
    EXPECT_EQ(picked, samples_of(model.get_image_at_stage(a, PipelineStage::PRE_WB), PickerMode::GREY_POINT));
    view.disarm_picker();
}

TEST_F(ZoomTest, RenderRequestCarriesAStateCloneThePreviewShapeAndTheDustChoice) {
    const auto path = write_textured(home.file("dust.png"), 240, 160, 3);
    ASSERT_TRUE(model.load_image(path));
    model.set_selection({path});
    struct Case {
        bool dust;
        const char* display_mode;
        bool skipped;
    };
    for (const Case& c : {Case{true, "fast", true}, Case{true, "none", true}, Case{true, "accurate", false},
                          Case{false, "fast", false}}) {
        SCOPED_TRACE(std::string(c.display_mode) + (c.dust ? " with dust removal" : " without"));
        model.set_dust_removal_enabled(c.dust);
        model.set_dust_removal_display_mode(c.display_mode);
        ASSERT_TRUE(model.get_working_image(path));
        window.load_full_res_image_for_zoom();
        ASSERT_TRUE(window.zoom_image_worker);
        // The worker switches dust removal off in its own state while it renders: read it after.
        ASSERT_TRUE(window.zoom_image_worker->wait(QDeadlineTimer(30000)));
        const ZoomImageWorker& worker = *window.zoom_image_worker;
        mark_taken_over(&worker);
        EXPECT_EQ(worker.filepath, path);
        EXPECT_EQ(worker.skip_dust_in_zoom, c.skipped);
        EXPECT_EQ(worker.preview_shape, cv::Size(240, 160));
        EXPECT_TRUE(worker.state.working_image_cache.empty());
        EXPECT_EQ(worker.state.dust_removal_enabled, c.dust);
        EXPECT_EQ(worker.parent(), nullptr);
    }
    ASSERT_TRUE(test::wait_until([&] { return !window.zoom_image_worker; }));
}

TEST_F(ZoomTest, LoupeGetsOnlyTheNewestRenderOfTheShownImage) {
    const auto a = write_textured(home.file("a.png"), 300, 200, 1);
    const auto b = write_textured(home.file("b.png"), 240, 160, 2);
    ASSERT_TRUE(model.load_image(a));
    ASSERT_TRUE(model.load_image(b));
    model.set_selection({a});
    window.show();
    view.activate_zoom();
    ASSERT_TRUE(loupe.is_active());
    // The loupe's own delayed requests are left out: the test makes them.
    const auto hold_requests = [&] {
        if (loupe._request_timer()) loupe._request_timer()->stop();
    };
    hold_requests();

    // A's render is under way when B becomes the current image: its answer must not reach B's loupe,
    // neither as B's pixels nor as "nothing is coming".
    window.load_full_res_image_for_zoom();
    model.set_selection({b});
    hold_requests();
    ASSERT_TRUE(loupe.is_loading());
    ASSERT_TRUE(test::wait_until([&] { return !window.zoom_image_worker; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(loupe.state().full_res_image);
    EXPECT_TRUE(loupe.is_loading());

    // A request while another runs waits for it; the newest one's answer reaches the loupe.
    window.load_full_res_image_for_zoom();
    window.load_full_res_image_for_zoom();
    ASSERT_TRUE(test::wait_until([&] { return loupe.has_valid_cache(); }));
    EXPECT_EQ(loupe.state().cached_image_path, QString::fromStdString(b));
    EXPECT_EQ(loupe.state().full_res_image->size(), cv::Size(240, 160));
    EXPECT_DOUBLE_EQ(loupe.state().preview_to_full_scale, 1.0);
    EXPECT_FALSE(loupe.is_loading());

    // Without a current image the loupe is told at once that nothing is coming.
    view.invalidate_zoom_cache();
    model.set_selection({a, b});
    hold_requests();
    ASSERT_TRUE(loupe.is_loading());
    window.load_full_res_image_for_zoom();
    EXPECT_FALSE(loupe.is_loading());
}

TEST_F(ZoomTest, RenderOfAnEarlierStateIsDroppedAndTheLoupeAsksAgain) {
    const auto a = write_textured(home.file("a.png"), 300, 200, 1);
    ASSERT_TRUE(model.load_image(a));
    model.set_selection({a});
    window.show();
    view.activate_zoom();
    ASSERT_TRUE(loupe.is_active());
    loupe._request_timer()->stop();

    // The render is under way when the shown image is turned: its unturned pixels must not
    // reach the loupe, which asks for the turned picture instead.
    // How soon the second render follows the first depends on the machine: watch the loupe all
    // along instead of at one moment.
    window.load_full_res_image_for_zoom();
    window.rotate_image(90);
    bool unturned_shown = false;
    ASSERT_TRUE(test::wait_until([&] {
        const auto& image = loupe.state().full_res_image;
        if (image && image->size() != cv::Size(200, 300)) unturned_shown = true;
        return loupe.has_valid_cache() && !window.zoom_image_worker;
    }));
    EXPECT_FALSE(unturned_shown);
    EXPECT_EQ(loupe.state().full_res_image->size(), cv::Size(200, 300));
    EXPECT_FALSE(loupe.is_loading());
}

TEST_F(ZoomTest, ASourceReplacedOnDiskIsShownAnewBeforeTheLoupeRendersIt) {
    const std::string a = show_picture_to_be_replaced();
    ASSERT_EQ(view.source_image().size(), QSize(300, 200));

    // Another picture is written over the file while the old one is shown: the lens must not lay
    // the new pixels over the old preview at a scale measured against it.
    write_textured(a, 400, 100, 2);
    view.activate_zoom();
    ASSERT_TRUE(loupe.is_active());
    loupe._request_timer()->stop();
    window.load_full_res_image_for_zoom();
    ASSERT_TRUE(test::wait_until([&] { return loupe.has_valid_cache(); }));
    EXPECT_EQ(view.source_image().size(), QSize(400, 100));
    EXPECT_EQ(loupe.state().full_res_image->size(), cv::Size(400, 100));
    EXPECT_DOUBLE_EQ(loupe.state().preview_to_full_scale, 1.0);
}

}  // namespace
}  // namespace framory
