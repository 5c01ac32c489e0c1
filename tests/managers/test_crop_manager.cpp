// The crop manager: mapping a crop between captures, crop synchronisation with the panel, guide
// placement, Smart Paste on generated film frames, the auto-crop routing and the tuning dialogs.
#include "managers/crop_manager.h"

#include "dialogs/modal_driver.h"
#include "config.h"
#include "core/gui/prompter.h"
#include "dialogs/auto_crop_diagnostic_dialog.h"
#include "dialogs/smart_paste_dialog.h"
#include "models/image_model.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/resettable_slider.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace framory {
namespace {

// The main window as the crop manager sees it: records what it is asked to show.
class FakeCropHost : public CropManagerHost {
public:
    // The order of the fields matters, because `set_status_message` and the expected values fill
    // it with plain braces. The defaulted `==` compares text, priority and record flag, so a
    // message with the right words but the wrong priority still fails.
    struct Status {
        std::string text;
        ActivityPriority priority;
        bool record;
        bool operator==(const Status&) const = default;
    };

    // Empty means that no guide is set. A filled record whose own `crop_rect` is empty is a
    // separate state, and the tests use both.
    std::optional<GuideCropSource> guide;
    std::vector<Status> statuses;
    // Text and display time in milliseconds, in the order they were shown. These are kept apart
    // from `statuses`, so a test can tell which of the two channels a message took.
    std::vector<std::pair<std::string, int>> bar_messages;
    std::string label_text;
    // Neither the panel nor the view is owned here. The fixture owns both and sets the pointers in
    // `SetUp`, so they are null until then.
    ImageOperationsPanel* panel = nullptr;
    ImageViewWithCrop* view = nullptr;

    // Returns the current value of `guide` at the time of the call, so a test can change the guide
    // between two operations on the same manager.
    std::optional<GuideCropSource> guide_crop_source() const override { return guide; }
    void set_status_message(const QString& text, ActivityPriority priority, bool record) override {
        statuses.push_back({text.toStdString(), priority, record});
    }
    void show_status_bar_message(const QString& text, int timeout_ms) override {
        bar_messages.emplace_back(text.toStdString(), timeout_ms);
    }
    void set_status_label_text(const QString& text) override { label_text = text.toStdString(); }
    ImageOperationsPanel* operations_panel() override { return panel; }
    ImageViewWithCrop* image_view() override { return view; }
    int auto_crop_sensitivity() const override { return 50; }
    int auto_crop_shrink_percent() const override { return 4; }
    QWidget* dialog_parent() override { return nullptr; }
};

// The expected form of a refused or failed operation: warning priority, and recorded. Comparing
// whole vectors of these also catches an extra or repeated message.
FakeCropHost::Status warning(const std::string& text) { return {text, ActivityPriority::WARNING, true}; }

// ---------------------------------------------------------------------------------------------
// Mapping a crop between captures

ImageState capture(int width, int height, int rotation = 0, bool flip_h = false, bool flip_v = false) {
    // A width or height of 0 is not written, so `capture(0, 0)` gives a state whose size is
    // unknown rather than one with a stored zero. Width and height are those before `rotation` is
    // applied.
    ImageState state("capture");
    if (width > 0) state.original_width = width;
    if (height > 0) state.original_height = height;
    state.transformation = ImageTransformation(rotation, flip_h, flip_v);
    return state;
}

// The rectangle is in the coordinates of the source as it is shown, after its rotation and
// mirrors. `placement_from_state` supplies the rotation, mirrors and size needed to undo them.
GuideCropSource guide_from(const ImageState& source, const cv::Rect& rect) {
    GuideCropSource guide = placement_from_state(source);
    guide.crop_rect = CropRect{rect.x, rect.y, rect.width, rect.height, true};
    return guide;
}

TEST(CropMapping, GuideLandsOnTheSameFrameAreaAcrossRotationMirrorsOrientationAndResolution) {
    // The frame area (500, 300, 3000, 2000) of a 6000 x 4000 landscape capture, as each source
    // shows it after its own rotation and mirrors.
    struct Case {
        // The name is printed with a failed comparison, since the loop would otherwise not show
        // which row failed.
        const char* name;
        ImageState source;
        // In the displayed coordinates of `source`, while `expected` is in those of `target`.
        cv::Rect guide;
        ImageState target;
        cv::Rect expected;
    };
    // A clockwise quarter turn takes x from the far side of the height: 4000 - 300 - 2000 = 1700,
    // and y from the old x, 500, with width and height swapped. A horizontal mirror gives x = 6000
    // - 500 - 3000 = 2500. The square target scales x by 4000 / 6000, so 500 becomes 333 and 3000
    // becomes 2000. The taller target scales y by 4500 / 4000, so 300 becomes 337.5, rounded to
    // 338.
    const Case cases[] = {
        {"same capture", capture(6000, 4000), {500, 300, 3000, 2000}, capture(6000, 4000), {500, 300, 3000, 2000}},
        {"source turned 90", capture(6000, 4000, 90), {1700, 500, 2000, 3000}, capture(6000, 4000),
         {500, 300, 3000, 2000}},
        {"target turned 90", capture(6000, 4000), {500, 300, 3000, 2000}, capture(6000, 4000, 90),
         {1700, 500, 2000, 3000}},
        {"target mirrored", capture(6000, 4000), {500, 300, 3000, 2000}, capture(6000, 4000, 0, true),
         {2500, 300, 3000, 2000}},
        {"mirrored source, flipped target", capture(6000, 4000, 0, true), {2500, 300, 3000, 2000},
         capture(6000, 4000, 0, false, true), {500, 1700, 3000, 2000}},
        {"180 onto 270", capture(6000, 4000, 180), {2500, 1700, 3000, 2000}, capture(6000, 4000, 270),
         {300, 2500, 2000, 3000}},
        {"landscape onto portrait: quarter turn clockwise", capture(6000, 4000), {500, 300, 3000, 2000},
         capture(4000, 6000), {1700, 500, 2000, 3000}},
        {"portrait onto landscape: turned back", capture(4000, 6000), {1700, 500, 2000, 3000},
         capture(6000, 4000), {500, 300, 3000, 2000}},
        {"turned landscape onto turned portrait", capture(6000, 4000, 90), {1700, 500, 2000, 3000},
         capture(4000, 6000, 90), {2500, 1700, 3000, 2000}},
        {"portrait source turned -90", capture(4000, 6000, -90), {500, 300, 3000, 2000}, capture(6000, 4000),
         {500, 300, 3000, 2000}},
        {"square target is never turned", capture(6000, 4000), {500, 300, 3000, 2000}, capture(4000, 4000),
         {333, 300, 2000, 2000}},
        {"half resolution", capture(6000, 4000), {500, 300, 3000, 2000}, capture(3000, 2000),
         {250, 150, 1500, 1000}},
        {"taller capture: height only, halves to even", capture(6000, 4000), {500, 300, 3000, 2000},
         capture(6000, 4500), {500, 338, 3000, 2250}},
    };
    for (const auto& c : cases) {
        const GuideCropSource guide = guide_from(c.source, c.guide);
        const cv::Rect placed = CropManager::_compute_pasted_crop_for_state(c.target, guide);
        EXPECT_EQ(placed, c.expected) << c.name;

        // Taking the placed crop back as a guide lands on the source where it came from.
        const cv::Rect back = CropManager::_compute_pasted_crop_for_state(c.source, guide_from(c.target, placed));
        // One pixel of slack covers rounding on the way out. In the square case x was stored as
        // 333, and 333 × 1.5 is 499.5, not exactly 500.
        EXPECT_NEAR(back.x, c.guide.x, 1) << c.name;
        EXPECT_NEAR(back.y, c.guide.y, 1) << c.name;
        EXPECT_NEAR(back.width, c.guide.width, 1) << c.name;
        EXPECT_NEAR(back.height, c.guide.height, 1) << c.name;
    }
}

TEST(CropMapping, UnknownSizesAndMissingKeys) {
    GuideCropSource guide;
    guide.crop_rect = CropRect{1700, 500, 2000, 3000, true};
    // With a rotation of 90 a mapping onto the unrotated target would move the rectangle, so
    // getting it back unchanged shows that the mapping was skipped altogether.
    guide.source_rotation = 90;
    // No source size (absent or 0): the rectangle as it is.
    EXPECT_EQ(CropManager::_compute_pasted_crop_for_state(capture(6000, 4000), guide), cv::Rect(1700, 500, 2000, 3000));
    // One zero side is enough to make the source size unknown, even though the height is given.
    guide.source_width = 0;
    guide.source_height = 6000;
    EXPECT_EQ(CropManager::_compute_pasted_crop_for_state(capture(6000, 4000), guide), cv::Rect(1700, 500, 2000, 3000));
    // Target size unknown.
    guide.source_width = 4000;
    // The source size is now complete, so the unknown target alone causes the fallback here.
    EXPECT_EQ(CropManager::_compute_pasted_crop_for_state(capture(0, 0), guide), cv::Rect(1700, 500, 2000, 3000));
    // A record without the mirror keys (saved before they existed) places as unmirrored.
    EXPECT_EQ(CropManager::_source_transform(guide), ImageTransformation(90, false, false));
    // An empty record has no rotation either, and gives the identity transform.
    EXPECT_EQ(CropManager::_source_transform(GuideCropSource{}), ImageTransformation());

    // A square has no orientation, whichever side of the comparison it is on. Without this rule a
    // square target would receive a quarter turn it does not need.
    EXPECT_FALSE(CropManager::_capture_orientation_differs({6000, 4000}, {4000, 4000}));
    EXPECT_FALSE(CropManager::_capture_orientation_differs({4000, 4000}, {4000, 6000}));
    EXPECT_TRUE(CropManager::_capture_orientation_differs({4000, 6000}, {6000, 4000}));
}

TEST(CropMapping, RecordsTakenFromAState) {
    // A turned and mirrored state with a disabled crop, so that a copy which dropped a value or
    // filled in a default would show up below.
    ImageState state = capture(6000, 4000, 90, true);
    state.crop_rect = CropRect{10, 20, 300, 400, false};
    state.deskew_angle = -1.25;
    state.wb_method = WhiteBalanceMethod::GREY_POINT;
    state.wb_grey_point_rgb = RgbTriple{120, 118, 125};
    state.dust_removal_enabled = true;
    const CopiedAttributes copy = copied_attributes_from_state(state);
    EXPECT_EQ(copy.crop_rect, state.crop_rect);  // disabled as it was
    EXPECT_EQ(copy.deskew_angle, -1.25);
    EXPECT_EQ(copy.source_rotation, 90);
    EXPECT_EQ(copy.source_flip_h, true);
    // The recorded size is the displayed one: the 6000 x 4000 capture turned by 90 is 4000 wide
    // and 6000 high. The crop rectangle uses the same coordinates, so the two must be kept
    // together.
    EXPECT_EQ(copy.source_width, 4000);
    EXPECT_EQ(copy.source_height, 6000);
    EXPECT_EQ(copy.rotation, 90);
    EXPECT_TRUE(copy.flip_h);
    EXPECT_EQ(copy.wb_grey_point_rgb, state.wb_grey_point_rgb);
    EXPECT_TRUE(copy.dust_removal_enabled);
    // A state without a size gives 0 and not an absent value. The mapping treats both as unknown,
    // as the previous test checks.
    EXPECT_EQ(placement_from_state(capture(0, 0)).source_width, 0);

    // The internal tier name becomes a label by turning underscores into spaces and capitalising
    // the words. The same labels appear in the status bar messages checked further down.
    EXPECT_EQ(smart_paste_tier_display("two_edges"), "Two Edges");
    EXPECT_EQ(smart_paste_tier_display("one_edge_left_one_edge_top"), "One Edge Left One Edge Top");
    EXPECT_EQ(smart_paste_tier_display("fallback"), "Fallback");
}

// ---------------------------------------------------------------------------------------------
// The manager with a model, a panel and a view

// A film frame: a flat dark surround around a textured, brighter picture.
cv::Mat film_frame(cv::Size size, const cv::RotatedRect& picture, int seed = 3) {
    // The surround stays below 70 in all three channels, the lower limit of the texture's random
    // values, so the picture's border is a clear step in brightness.
    cv::Mat image(size, CV_8UC3, cv::Scalar(28, 34, 40));
    cv::Mat texture(size, CV_8UC3);
    // A fixed seed makes the picture the same on every run, and another seed gives another texture
    // with the same frame.
    cv::RNG rng(seed);
    rng.fill(texture, cv::RNG::UNIFORM, cv::Scalar::all(70), cv::Scalar::all(230));
    // The empty size lets OpenCV derive the kernel from the sigma of 2. Blurring turns
    // single-pixel noise into soft blobs, so the strongest straight edges are those of the frame
    // and not of the noise.
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 2.0);
    cv::Point2f corners[4];
    picture.points(corners);
    std::vector<cv::Point> polygon;
    // Corners are rounded to whole pixels, so the border of a turned picture can be off by a
    // fraction of a pixel. The tests on such frames allow a few pixels.
    for (const auto& p : corners) polygon.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
    // The mask limits the copy to the polygon, and the flat surround stays as it was outside it.
    texture.copyTo(image, mask);
    return image;
}

cv::RotatedRect upright(const cv::Rect& r) {
    // `RotatedRect` takes a centre and not a corner: (190, 85, 600, 400) becomes centre (490,
    // 285). Dividing by 2.0f keeps the half pixel for odd sizes.
    return {cv::Point2f(r.x + r.width / 2.0f, r.y + r.height / 2.0f), cv::Size2f(r.width, r.height), 0.0f};
}

class CropManagerTest : public ::testing::Test {
protected:
    // Declaration order is construction order. `config` must exist before the model and the panel,
    // and `host` and `model` before the manager that is given them.
    std::shared_ptr<AppConfig> config = std::make_shared<AppConfig>();
    // 900 limits the long side of the preview: an 1800 x 600 file has a 900 x 300 preview. The
    // tests that compare canvas and image coordinates rely on this.
    ImageModel model{900, config};
    FakeCropHost host;
    CropManager manager{host, config, model};
    std::unique_ptr<ImageOperationsPanel> panel = std::make_unique<ImageOperationsPanel>(config);
    std::unique_ptr<ImageViewWithCrop> view = std::make_unique<ImageViewWithCrop>();
    // Must be declared before `scoped`, which is handed a reference to it and so has to be
    // destroyed first.
    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    test::TempDir dir;

    void SetUp() override {
        // The guide route is switched on for each test. The auto-crop routing test changes the
        // setting itself, case by case.
        config->use_guide_crop = true;
        host.panel = panel.get();
        host.view = view.get();
    }

    std::string add(const std::string& name, const cv::Mat& image) {
        const std::string path = dir.file(name);
        // `EXPECT` is used because the helper returns a value, and gtest's `ASSERT` macros work
        // only in functions returning void.
        EXPECT_TRUE(cv::imwrite(path, image));
        EXPECT_TRUE(model.load_image(path));
        return path;
    }
    // A loaded image without a file, of a known capture size.
    std::string add_sized(const std::string& name, int width, int height) {
        const std::string path = dir.file(name);
        // Loading succeeds although nothing was written at this path. The tests for unreadable
        // images depend on the same behaviour: such an image can be selected, and it fails later.
        EXPECT_TRUE(model.load_image(path));
        // States are shared with the model, so they are reached under its lock. The lock ends with
        // the function, before a test calls the manager.
        const auto lock = model.lock_states();
        model.state(path)->original_width = width;
        model.state(path)->original_height = height;
        return path;
    }
    ImageState snapshot(const std::string& path) {
        const auto lock = model.lock_states();
        // A copy is taken under the lock, so a test can compare values without holding it, and a
        // later operation does not change a snapshot already taken.
        return model.state(path)->clone(false);
    }
    void set_guide(const cv::Rect& rect, int width, int height, double angle = 0.0) {
        // Built from scratch on each call, so nothing remains of an earlier guide. Rotation and
        // mirrors stay unset, which the mapping reads as an unturned, unmirrored source.
        GuideCropSource guide;
        guide.crop_rect = CropRect{rect.x, rect.y, rect.width, rect.height, true};
        guide.deskew_angle = angle;
        guide.source_width = width;
        guide.source_height = height;
        host.guide = guide;
    }
};

TEST_F(CropManagerTest, NumericCropIsLimitedToTheImageAndWrittenBack) {
    const auto path = add_sized("a.png", 6000, 4000);
    model.set_selection({path});
    manager.on_spinbox_values_changed(7000, 100, 500, 500);
    // x is limited to 5999, the last column of a 6000 pixel wide image, which leaves one pixel of
    // width out of the 500 asked for. The crop stays disabled, because typing numbers does not
    // change the flag.
    EXPECT_EQ(snapshot(path).crop_rect, (CropRect{5999, 100, 1, 500, false}));
    EXPECT_EQ(panel->crop_x->value(), 5999);
    EXPECT_EQ(panel->crop_width->value(), 1);

    // Within the image nothing is written back; the enabled flag is the current one.
    {
        // The inner block releases the lock before the manager is called.
        const auto lock = model.lock_states();
        model.state(path)->crop_rect.enabled = true;
    }
    // 42 is a marker that matches none of the values passed below. With signals blocked, setting
    // it does not itself report a crop change, and finding it afterwards proves that the panel was
    // not written to.
    panel->crop_x->blockSignals(true);
    panel->crop_x->setValue(42);
    panel->crop_x->blockSignals(false);
    manager.on_spinbox_values_changed(100, 100, 2000, 1500);
    EXPECT_EQ(snapshot(path).crop_rect, (CropRect{100, 100, 2000, 1500, true}));
    EXPECT_EQ(panel->crop_x->value(), 42);
}

TEST_F(CropManagerTest, CanvasCropsReportTooSmallAndUnplacedImagesAndMirrorThePanel) {
    // `cv::Mat` takes rows first, so this is 900 wide and 450 high. It fits the preview limit
    // exactly, so canvas and image coordinates are the same here.
    const auto wide = add("wide.png", cv::Mat(450, 900, CV_8UC3, cv::Scalar(90, 90, 90)));
    model.set_selection({wide});
    manager.on_canvas_rect_changed(10, 20, 300, 200);
    EXPECT_EQ(snapshot(wide).crop_rect, (CropRect{10, 20, 300, 200, true}));
    EXPECT_EQ(panel->crop_width->value(), 300);
    EXPECT_TRUE(host.statuses.empty());

    // 50 pixels is under the minimum width. The rectangle is still stored and shown in the panel,
    // but disabled, so the user can see what was drawn.
    manager.on_canvas_rect_changed(10, 20, 50, 200);
    EXPECT_EQ(host.statuses, std::vector{warning("Crop too small - disabled")});
    EXPECT_FALSE(snapshot(wide).crop_rect.enabled);
    EXPECT_EQ(panel->crop_width->value(), 50);

    const std::string nowhere = dir.file("nowhere.png");
    model.load_image(nowhere);
    model.set_selection({wide, nowhere});
    // Set by hand because two images are selected, and the canvas crop needs to come from the one
    // that has a size.
    model.current_image = wide;
    host.statuses.clear();
    manager.on_canvas_rect_changed(0, 0, 400, 300);
    EXPECT_EQ(host.statuses, std::vector{warning("Crop not set on 1 image(s) - their size could not be read")});
    EXPECT_EQ(snapshot(nowhere).crop_rect, CropRect{});
}

TEST_F(CropManagerTest, GuideOperationsCheckTheGuideThenTheSelection) {
    const auto path = add_sized("a.png", 6000, 4000);
    using Op = void (CropManager::*)();
    // The three operations share the same checks in the same order, so one loop over member
    // pointers covers them.
    for (Op op : {&CropManager::paste_crop, &CropManager::paste_crop_interactive, &CropManager::smart_paste}) {
        host.statuses.clear();
        host.guide.reset();
        // An image is selected for the first two calls, so their warnings can come only from the
        // guide. For the third call the guide is valid and the selection empty.
        model.set_selection({path});
        (manager.*op)();
        host.guide = GuideCropSource{};  // a record without crop_rect is no guide either
        (manager.*op)();
        set_guide({0, 0, 3000, 2000}, 6000, 4000);
        model.set_selection({});
        (manager.*op)();
        EXPECT_EQ(host.statuses, (std::vector{warning("No guide crop set - use Cmd+G first"),
                                              warning("No guide crop set - use Cmd+G first"),
                                              warning("No images selected")}));
    }
    EXPECT_EQ(snapshot(path).crop_rect, CropRect{});
    // A refused operation must not leave an undo step, or the next undo would appear to do
    // nothing.
    EXPECT_TRUE(model.undo_stacks[path].empty());
}

TEST_F(CropManagerTest, PlaceGuideOnManyAnnouncesOnlyChangedCropsThenSetsTheAngleOnAll) {
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back(add_sized(fmt::format("f{}.png", i), 6000, 4000));
    add_sized("unselected.png", 6000, 4000);
    model.set_selection({paths.begin(), paths.end()});
    set_guide({600, 400, 3000, 2000}, 3000, 2000, -0.37);  // from a half-size capture
    {
        const auto lock = model.lock_states();
        // This is already where the guide lands: the target is twice the size of the source, so
        // (600, 400, 3000, 2000) becomes (1200, 800, 6000, 4000). The image should therefore get
        // no crop announcement.
        model.state(paths[2])->crop_rect = CropRect{1200, 800, 6000, 4000, true};
    }
    std::vector<std::string> changed;
    // Ties the connection to this scope. It is declared after `changed`, so it is destroyed first
    // and the lambda cannot run with a dead vector.
    QObject context;
    QObject::connect(&model, &ImageModel::state_changed, &context,
                     [&](const QString& p) { changed.push_back(p.toStdString()); });

    manager.paste_crop();
    for (const auto& p : paths) {
        EXPECT_EQ(snapshot(p).crop_rect, (CropRect{1200, 800, 6000, 4000, true})) << p;
        EXPECT_DOUBLE_EQ(snapshot(p).deskew_angle, -0.37);
    }
    // Crops first (not the one already in place), then the angle on all five.
    EXPECT_EQ(changed, (std::vector<std::string>{paths[0], paths[1], paths[3], paths[4], paths[0], paths[1], paths[2],
                                                 paths[3], paths[4]}));
    EXPECT_EQ(host.bar_messages, (std::vector<std::pair<std::string, int>>{{"Guide placed on 5 image(s)", 2000}}));
}

TEST_F(CropManagerTest, HoldGStartsPositioningWithThePreviewRectangleAndShowsTheAngle) {
    const auto path = add("one.png", cv::Mat(600, 1800, CV_8UC3, cv::Scalar(90, 90, 90)));  // preview 900 x 300
    model.set_selection({path});
    set_guide({600, 150, 900, 300}, 1800, 600, -0.37);

    manager.paste_crop_interactive();
    EXPECT_TRUE(view->is_positioning_crop);
    // The guide in preview pixels: the file is 1800 wide and its preview 900, so the values of
    // (600, 150, 900, 300) are halved.
    EXPECT_EQ(view->positioning_rect, QRect(300, 75, 450, 150));
    // The slider counts hundredths of a degree, so -0.37 is -37. The labels round to one decimal,
    // while the state below keeps the full value.
    EXPECT_EQ(panel->deskew_slider->value(), -37);
    EXPECT_EQ(panel->deskew_value_button->text(), QStringLiteral("-0.4° ⌄"));
    EXPECT_EQ(panel->deskew_popout_value_label->text(), QStringLiteral("-0.4°"));
    // The angle is stored at once, unlike the crop, so the picture is already straightened while
    // the user positions the rectangle.
    EXPECT_DOUBLE_EQ(snapshot(path).deskew_angle, -0.37);
    EXPECT_EQ(snapshot(path).crop_rect, CropRect{});  // stored only when G is released
    EXPECT_EQ(host.bar_messages,
              (std::vector<std::pair<std::string, int>>{{"Guide placed. (Hold G to position)", 3000}}));

    // Without a readable size nothing starts.
    const std::string nowhere = dir.file("nowhere.png");
    model.load_image(nowhere);
    model.set_selection({nowhere});
    // Cleared by hand, since the first call left it true and the check below would otherwise say
    // nothing about the second call.
    view->is_positioning_crop = false;
    manager.paste_crop_interactive();
    EXPECT_FALSE(view->is_positioning_crop);
}

// The guide source: a 900 x 600 capture with its frame at (150, 100, 600, 400).
const cv::Size GUIDE_CAPTURE{900, 600};
// 150 + 600 + 150 = 900 and 100 + 400 + 100 = 600, so the frame is centred, and any shift in a
// test picture is a real difference from the mapped guide.
const cv::Rect GUIDE_FRAME{150, 100, 600, 400};

TEST_F(CropManagerTest, SmartPasteLandsOnFramesOffsetScaledAndTurnedFromTheGuide) {
    set_guide(GUIDE_FRAME, GUIDE_CAPTURE.width, GUIDE_CAPTURE.height, 0.8);
    struct Case {
        const char* name;
        cv::Size capture;
        cv::RotatedRect frame;
        cv::Size expected_size;  // the mapped guide's size, kept by Smart Paste
    };
    // The first frame lies 40 pixels right of the guide's and 15 above it. The second capture is
    // 1.25 times the size, so the guide maps to 750 x 500 at about (188, 125), while the frame is
    // at (158, 135). The third frame's centre is (470, 305) against the guide's (450, 300), and it
    // is turned as well.
    const Case cases[] = {
        {"offset", GUIDE_CAPTURE, upright({190, 85, 600, 400}), {600, 400}},
        {"scaled capture, offset", {1125, 750}, upright({158, 135, 750, 500}), {750, 500}},
        {"turned by a degree", GUIDE_CAPTURE, {cv::Point2f(470, 305), cv::Size2f(600, 400), 1.0f}, {600, 400}},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(add(std::string(c.name) + ".png", film_frame(c.capture, c.frame)));

    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        // One image at a time, so Smart Paste takes the single-image route with a status bar
        // message, not the batch route with a summary.
        model.set_selection({paths[i]});
        host.bar_messages.clear();
        manager.smart_paste();
        const ImageState s = snapshot(paths[i]);
        ASSERT_TRUE(s.crop_rect.enabled) << c.name;
        EXPECT_EQ(cv::Size(s.crop_rect.width, s.crop_rect.height), c.expected_size) << c.name;
        // The crop's centre is the frame's.
        EXPECT_NEAR(s.crop_rect.x + s.crop_rect.width / 2.0, c.frame.center.x, 3.0) << c.name;
        EXPECT_NEAR(s.crop_rect.y + s.crop_rect.height / 2.0, c.frame.center.y, 3.0) << c.name;
        // The angle is copied from the guide and not measured: the picture turned by one degree
        // also gets 0.8.
        EXPECT_DOUBLE_EQ(s.deskew_angle, 0.8);
        EXPECT_EQ(host.bar_messages, (std::vector<std::pair<std::string, int>>{
                                         {fmt::format("Smart paste (Two Edges): {}×{}", c.expected_size.width,
                                                      c.expected_size.height),
                                          2000}}))
            << c.name;
        // Crop and angle are one undo step.
        EXPECT_EQ(model.undo_stacks[paths[i]].size(), 1u);
    }
    EXPECT_EQ(panel->deskew_slider->value(), 80);

    // The last image is still selected. A single undo takes back both crop and angle, which would
    // fail if they had been stored as two steps.
    model.undo();
    EXPECT_EQ(snapshot(paths.back()).crop_rect, CropRect{});
    EXPECT_DOUBLE_EQ(snapshot(paths.back()).deskew_angle, 0.0);
}

TEST_F(CropManagerTest, SmartPasteWithoutEdgesKeepsTheMappedGuide) {
    set_guide(GUIDE_FRAME, GUIDE_CAPTURE.width, GUIDE_CAPTURE.height);
    // A uniform picture has no edge to find, which forces the fallback tier. The expected crop is
    // then the guide times two: (150, 100, 600, 400) becomes (300, 200, 1200, 800).
    const auto flat = add("flat.png", cv::Mat(1200, 1800, CV_8UC3, cv::Scalar(120, 120, 120)));  // twice the size
    model.set_selection({flat});
    manager.smart_paste();
    EXPECT_EQ(snapshot(flat).crop_rect, (CropRect{300, 200, 1200, 800, true}));
    EXPECT_EQ(host.bar_messages, (std::vector<std::pair<std::string, int>>{{"Smart paste (Fallback): 1200×800", 2000}}));

    // An image that cannot be read: the recorded warning, and no undo step left behind.
    const std::string missing = dir.file("missing.png");
    model.load_image(missing);
    model.set_selection({missing});
    manager.smart_paste();
    EXPECT_EQ(host.statuses, std::vector{warning("Smart paste failed")});
    EXPECT_TRUE(model.undo_stacks[missing].empty());
}

TEST_F(CropManagerTest, SmartPasteOnASourceReplacedOnDiskLandsOnTheNewPicturesFrame) {
    // Shown once at the guide's capture size, then overwritten by a capture twice the size before
    // it is shown again (Smart Paste over a selection): the crop lands on the new picture's frame.
    set_guide(GUIDE_FRAME, GUIDE_CAPTURE.width, GUIDE_CAPTURE.height);
    const auto path = add("reshot.png", film_frame(GUIDE_CAPTURE, upright({190, 85, 600, 400})));
    // Makes the model read the first version, so that its size of 900 x 600 is recorded before the
    // file changes.
    ASSERT_TRUE(model.get_working_image(path));
    const auto old_time = std::filesystem::last_write_time(path);
    ASSERT_TRUE(cv::imwrite(path, film_frame(GUIDE_CAPTURE * 2, upright({380, 170, 1200, 800}))));
    // Both writes can fall within the resolution of the file system's timestamps. Moving the time
    // five seconds on makes the replacement visible as a newer file.
    std::filesystem::last_write_time(path, old_time + std::chrono::seconds(5));

    model.set_selection({path});
    manager.smart_paste();
    // Fetching the image again checks that the crop also survives the next display of the replaced
    // file.
    ASSERT_TRUE(model.get_working_image(path));
    const ImageState s = snapshot(path);
    EXPECT_EQ(s.original_width, 1800);
    ASSERT_TRUE(s.crop_rect.enabled);
    // The guide scaled by the new width, 1800 / 900. With the old recorded size it would have
    // stayed 600 x 400.
    EXPECT_EQ(cv::Size(s.crop_rect.width, s.crop_rect.height), cv::Size(1200, 800));
    // The new frame's centre is 380 + 600 / 2 × 2 = 980 across and 170 + 400 = 570 down. The
    // tolerance is twice that of the test above, as the capture is twice the size.
    EXPECT_NEAR(s.crop_rect.x + s.crop_rect.width / 2.0, 980, 6.0);
    EXPECT_NEAR(s.crop_rect.y + s.crop_rect.height / 2.0, 570, 6.0);
}

TEST_F(CropManagerTest, SmartPasteBatchCountsFailuresAndSurvivesChangesWhileEventsRun) {
    set_guide(GUIDE_FRAME, GUIDE_CAPTURE.width, GUIDE_CAPTURE.height);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(add(fmt::format("f{}.png", i), film_frame(GUIDE_CAPTURE, upright({160, 95, 600, 400}), i)));
    const std::string missing = dir.file("missing.png");
    model.load_image(missing);
    // The unreadable image goes last, so the batch has to get past the removed one to reach it.
    paths.push_back(missing);
    model.set_selection({paths.begin(), paths.end()});

    std::vector<std::string> messages;
    QObject context;
    QObject::connect(&model, &ImageModel::processing_started, &context,
                     [&](int n, const QString& m) { messages.push_back(fmt::format("{} {}", n, m.toStdString())); });
    QObject::connect(&model, &ImageModel::processing_finished, &context,
                     [&](const QString& m) { messages.push_back(m.toStdString()); });
    bool second_batch_tried = false;
    QObject::connect(&model, &ImageModel::processing_progress, &context, [&](int done) {
        // Acts once, after the first of the four images, while `smart_paste` is still on the call
        // stack.
        if (done != 1) return;
        // While events run: the next image goes away, and another batch is asked for.
        {
            // Held for the removal alone and released before the nested calls below.
            const auto lock = model.lock_states();
            model.images().erase(paths[1]);
        }
        // Both kinds of batch are asked for while one is running. Neither may announce a start, so
        // the message list below holds one start and one finish.
        model.batch_auto_detect_crop({paths[0]}, 50, 0);
        manager.smart_paste();
        second_batch_tried = true;
    });

    manager.smart_paste();
    // Without this check the test could pass even if the handler had never run.
    ASSERT_TRUE(second_batch_tried);
    // The successes are the first and third images. The removed second one and the unreadable
    // fourth are counted as failures instead of ending the batch.
    EXPECT_EQ(messages, (std::vector<std::string>{"4 Smart paste for 4 images...",
                                                  "Smart paste finished. 2 successful, 2 failed."}));
    EXPECT_FALSE(model.batch_running());
    // The image after the removed one was still handled, and was moved to its own frame at 160,
    // not left at the guide's 150.
    EXPECT_NEAR(snapshot(paths[2]).crop_rect.x, 160, 2);
    EXPECT_EQ(model.undo_stacks[paths[0]].size(), 1u);  // the refused batches stored nothing
}

TEST_F(CropManagerTest, AutoCropRoutesBetweenGuideAndRegularDetection) {
    const auto framed = add("framed.png", film_frame(GUIDE_CAPTURE, upright({170, 90, 600, 400})));
    const std::string missing = dir.file("missing.png");
    model.load_image(missing);
    std::vector<std::string> messages;
    QObject context;
    QObject::connect(&model, &ImageModel::processing_started, &context,
                     [&](int, const QString& m) { messages.push_back(m.toStdString()); });
    const std::string regular = "Batch auto-detecting crop for 1 image(s)...";
    const std::string fallback = "No guide crop set (use Cmd+G), using regular auto-crop";

    struct Case {
        const char* name;
        bool use_guide;
        bool guide_enabled;  // no guide at all when use_guide is off
        std::string path;
        // Suppression silences the warning of a failed guided crop. With a disabled guide it goes
        // further: regular detection is not started either.
        bool suppress;
        std::vector<std::string> bar;
        // Start messages of batches. The guided route on one image starts none, so this list tells
        // the two routes apart.
        std::vector<std::string> started;
        std::vector<FakeCropHost::Status> statuses;
    };
    const std::vector<Case> cases = {
        {"guided", true, true, framed, false, {"Guided crop (Two Edges): 600×400"}, {}, {}},
        {"guided, failing", true, true, missing, false, {}, {}, {warning("Guided crop failed")}},
        {"guided, suppressed", true, true, missing, true, {}, {}, {}},
        {"guide disabled", true, false, framed, false, {fallback}, {regular}, {}},
        {"guide disabled, suppressed", true, false, framed, true, {}, {}, {}},
        {"setting off", false, true, framed, false, {}, {regular}, {}},
    };
    for (const auto& c : cases) {
        config->use_guide_crop = c.use_guide;
        set_guide(GUIDE_FRAME, GUIDE_CAPTURE.width, GUIDE_CAPTURE.height);
        // Has to follow `set_guide`, which builds a new record with the flag on.
        host.guide->crop_rect->enabled = c.guide_enabled;
        host.bar_messages.clear();
        host.statuses.clear();
        messages.clear();
        manager.apply_auto_crop({c.path}, c.suppress);
        std::vector<std::string> bar;
        // Compares the texts alone and drops the display times.
        for (const auto& [text, ms] : host.bar_messages) bar.push_back(text);
        EXPECT_EQ(bar, c.bar) << c.name;
        EXPECT_EQ(messages, c.started) << c.name;
        EXPECT_EQ(host.statuses, c.statuses) << c.name;
    }
    messages.clear();
    // The last case left the setting off, so the regular route applies. An empty list must not
    // start a batch of zero images.
    manager.apply_auto_crop({});
    EXPECT_TRUE(messages.empty());

    // The Auto Crop button with nothing selected.
    model.set_selection({});
    manager.trigger_auto_detect();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Auto Detect Crop");
    EXPECT_EQ(prompter.boxes[0].text, "Please select at least one image first.");
}

TEST_F(CropManagerTest, AltClickOpensTheSmartPasteDialogWithAnEnabledGuideAndAppliesItsCrop) {
    const auto framed = add("framed.png", film_frame(GUIDE_CAPTURE, upright({170, 90, 600, 400})));
    model.set_selection({framed});
    // A guide smaller than the canvas minimum: Smart Paste stores it enabled, the dialog's crop
    // goes through the model's setter and is stored disabled.
    set_guide({200, 200, 80, 80}, GUIDE_CAPTURE.width, GUIDE_CAPTURE.height, 1.5);
    ASSERT_TRUE(manager._smart_paste_single_image(framed));
    EXPECT_TRUE(snapshot(framed).crop_rect.enabled);

    // The driver has to exist before the trigger, because a modal dialog blocks the call that
    // opens it. The lambda then acts as the user inside that call.
    test::ModalDriver driver([](QWidget& dialog) {
        auto* smart = qobject_cast<SmartPasteDialog*>(&dialog);
        // A failed `ASSERT` leaves only the lambda, not the test.
        ASSERT_NE(smart, nullptr);
        smart->_apply_original();
    });
    manager.trigger_auto_detect(true);
    ASSERT_TRUE(driver.saw_dialog());
    // The same 80 x 80 rectangle that was stored enabled above is now disabled, which shows that
    // the dialog's crop took the other path.
    EXPECT_EQ(snapshot(framed).crop_rect, (CropRect{200, 200, 80, 80, false}));
    EXPECT_DOUBLE_EQ(snapshot(framed).deskew_angle, 1.5);
    EXPECT_EQ(panel->deskew_slider->value(), 150);
    EXPECT_EQ(host.statuses, (std::vector<FakeCropHost::Status>{
                                 {"Smart paste applied: 80×80", ActivityPriority::NEUTRAL, true}}));

    // The user moved to another image while the dialog was open: nothing applied, and said so.
    host.statuses.clear();
    const CropRect before = snapshot(framed).crop_rect;
    const std::string other = add("other.png", film_frame(GUIDE_CAPTURE, upright({170, 90, 600, 400})));
    model.set_selection({framed});
    test::ModalDriver moved([&](QWidget& dialog) {
        // The selection changes before the dialog applies its crop, so the image the dialog was
        // opened for is no longer the selected one.
        model.set_selection({other});
        qobject_cast<SmartPasteDialog*>(&dialog)->_apply_original();
    });
    manager.trigger_auto_detect(true);
    ASSERT_TRUE(moved.saw_dialog());
    EXPECT_EQ(snapshot(framed).crop_rect, before);
    // The crop must not land on the newly selected image either.
    EXPECT_EQ(snapshot(other).crop_rect, CropRect{});
    EXPECT_EQ(host.statuses,
              std::vector{warning("Smart paste not applied - framed.png is no longer the selected image")});

    // The developer menu needs exactly one image.
    model.set_selection({});
    host.statuses.clear();
    manager.show_smart_paste_dialog();
    EXPECT_EQ(host.statuses, std::vector{warning("Smart paste dialog requires exactly 1 image selected")});
}

TEST_F(CropManagerTest, AltClickWithoutAnEnabledGuideOpensTheAutoCropDialogAndAppliesItsCrop) {
    const auto slide = add("slide.png", film_frame({1800, 1200}, upright({300, 200, 1200, 800})));  // preview half
    model.set_selection({slide});
    set_guide(GUIDE_FRAME, GUIDE_CAPTURE.width, GUIDE_CAPTURE.height);
    // With the guide disabled, Alt-click opens the auto-crop dialog in place of the Smart Paste
    // one.
    host.guide->crop_rect->enabled = false;

    // Starts as true so that the check below fails if the lambda never reads the value.
    bool negative = true;
    test::ModalDriver driver([&](QWidget& dialog) {
        auto* autocrop = qobject_cast<AutoCropDiagnosticDialog*>(&dialog);
        ASSERT_NE(autocrop, nullptr);
        negative = autocrop->is_negative();
        // Sends the crop as the dialog would, in preview pixels. The preview is half size, so the
        // stored crop is double this: (300, 200, 1200, 800).
        emit autocrop->crop_applied(150, 100, 600, 400);
        // Closes the dialog so that the blocked trigger call can return.
        autocrop->accept();
    });
    manager.trigger_auto_detect(true);
    ASSERT_TRUE(driver.saw_dialog());
    EXPECT_FALSE(negative);
    const ImageState s = snapshot(slide);
    EXPECT_EQ(s.crop_rect, (CropRect{300, 200, 1200, 800, true}));
    // The preview rectangle is stored beside the full-size one and has to match it at the
    // preview's scale.
    EXPECT_EQ(s._preview_crop_x, 150);
    EXPECT_EQ(s._preview_crop_w, 600);
    EXPECT_TRUE(s.is_edited);
    EXPECT_EQ(model.undo_stacks[slide].size(), 1u);
    EXPECT_EQ(host.label_text, "Crop: 1200×800");
    EXPECT_TRUE(host.statuses.empty());

    // The user moved to another image while the dialog was open: its crop goes nowhere.
    const std::string missing = dir.file("missing.png");
    model.load_image(missing);
    test::ModalDriver moved([&](QWidget& dialog) {
        // An unreadable image is chosen as the new selection. The crop sent next must reach
        // neither this image nor the slide.
        model.set_selection({missing});
        emit qobject_cast<AutoCropDiagnosticDialog*>(&dialog)->crop_applied(0, 0, 700, 500);
        qobject_cast<QDialog*>(&dialog)->accept();
    });
    manager.trigger_auto_detect(true);
    ASSERT_TRUE(moved.saw_dialog());
    EXPECT_EQ(snapshot(slide).crop_rect, s.crop_rect);
    EXPECT_EQ(snapshot(missing).crop_rect, CropRect{});
    // ... and the user is told so, not left to think it was applied.
    EXPECT_EQ(host.statuses, std::vector{warning("Crop not applied - slide.png is no longer the current image")});

    // Without a current image, and with an image that cannot be read: message boxes.
    model.set_selection({slide, missing});
    manager.trigger_auto_detect(true);
    // One image is selected now, so the first check passes and the failure comes from reading the
    // file. The two boxes differ in kind: information for a wrong selection, a warning for the
    // unreadable image.
    model.set_selection({missing});
    manager.trigger_auto_detect(true);
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].kind, MessageKind::INFO);
    EXPECT_EQ(prompter.boxes[0].title, "Auto-Crop Diagnostic");
    EXPECT_EQ(prompter.boxes[0].text, "Please select a single image first.");
    EXPECT_EQ(prompter.boxes[1].kind, MessageKind::WARNING);
    EXPECT_EQ(prompter.boxes[1].text, "Could not load image for analysis.");
}

}  // namespace
}  // namespace framory
