#include "ui_widgets/eyedropper_tool.h"

#include "models/image_state.h"
#include "ui_widgets/image_view_with_crop.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QStringList>

#include <cmath>
#include <memory>
#include <vector>

namespace framory {
namespace {

// A blue-green-red array whose samples come from a function of the pixel position.
template <typename F>
cv::Mat bgr_array(int w, int h, F pixel) {
    cv::Mat array(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) array.at<cv::Vec3b>(y, x) = pixel(x, y);
    return array;
}

double population_deviation(const std::vector<double>& values) {
    double mean = 0.0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

// ---- Sampling ----------------------------------------------------------------------------------

TEST(EyedropperSampling, ConstantPatchGivesItsColourInRedGreenBlueOrderAndNoSpread) {
    EyedropperTool tool;
    tool.activate(PickerMode::GREY_POINT);
    tool.set_original_image_data(cv::Mat(50, 50, CV_8UC3, cv::Scalar(10, 20, 30)));
    EXPECT_EQ(tool.sample_color_at_position(25, 25), rgb(30, 20, 10));
    EXPECT_EQ(tool.current_color(), rgb(30, 20, 10));
    EXPECT_EQ(tool.last_uniformity(), 0.0);
    EXPECT_EQ(tool.last_position(), QPoint(25, 25));
}

// A 7 x 7 block of 100 in the top-left corner of a black array: only a patch of exactly that block
// averages to 100.
TEST(EyedropperSampling, GreyPointPatchIsCutOffAtTheEdgesAndTruncatesTheMean) {
    const cv::Mat corner = bgr_array(40, 40, [](int x, int y) {
        const uchar v = x < 7 && y < 7 ? 100 : 0;
        return cv::Vec3b(v, v, v);
    });
    // 48 samples of 10 and one of 54: mean 10.897 is truncated to 10, not rounded.
    const cv::Mat skewed = bgr_array(40, 40, [](int x, int y) {
        const uchar v = x == 0 && y == 0 ? 54 : 10;
        return cv::Vec3b(v, v, v);
    });
    struct Case {
        const char* name;
        const cv::Mat* array;
        QPoint at;
        int expected;
    };
    const Case cases[] = {
        {"corner: 7 x 7 patch", &corner, {0, 0}, 100},
        {"one in: 8 x 8 patch", &corner, {1, 1}, 4900 / 64},  // 76.56
        {"far edge: nothing of the block", &corner, {39, 39}, 0},
        {"mean truncated", &skewed, {0, 0}, 10},
    };
    for (const Case& c : cases) {
        EyedropperTool tool;
        tool.activate(PickerMode::GREY_POINT);
        tool.set_original_image_data(*c.array);
        EXPECT_EQ(tool.sample_color_at_position(c.at.x(), c.at.y()), rgb(c.expected, c.expected, c.expected))
            << c.name;
    }
}

// At (0, 0) the film-base patch is columns and rows 0 to 15. Blue is the column squared, green
// the row, red constant: the median of blue (56.5) differs from its mean (77.5).
TEST(EyedropperSampling, FilmBaseTakesTheMedianOfASixteenPixelCornerPatch) {
    EyedropperTool tool;
    tool.activate(PickerMode::FILM_BASE);
    EXPECT_EQ(tool.sample_radius(), EyedropperTool::BASE_SAMPLE_RADIUS);
    EXPECT_TRUE(tool.uses_median());
    tool.set_original_image_data(bgr_array(
        64, 64, [](int x, int y) { return cv::Vec3b(static_cast<uchar>(std::min(x * x, 255)), y, 200); }));
    EXPECT_EQ(tool.sample_color_at_position(0, 0), rgb(200, 7, 56));

    std::vector<double> blue, green;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            blue.push_back(x * x);
            green.push_back(y);
        }
    ASSERT_TRUE(tool.last_uniformity());
    EXPECT_NEAR(*tool.last_uniformity(), (population_deviation(blue) + population_deviation(green)) / 3.0, 1e-9);
    EXPECT_EQ(tool.last_position(), QPoint(0, 0));

    // Re-arming for the grey point takes its own patch and statistic: the mean of 13 x 13 is
    // skewed by the squares of columns 0 to 6.
    tool.activate(PickerMode::GREY_POINT);
    EXPECT_FALSE(tool.current_color());
    EXPECT_EQ(tool.sample_color_at_position(0, 0), rgb(200, 3, 13));  // blue 91 / 7, green 21 / 7
}

TEST(EyedropperSampling, SixteenBitArraysAreReducedToEightBits) {
    EyedropperTool tool;
    tool.activate(PickerMode::GREY_POINT);
    // 25956 / 257 = 100.99: reduced by truncating division, as elsewhere in the program.
    tool.set_original_image_data(cv::Mat(20, 20, CV_16UC3, cv::Scalar(65535, 25956, 257 * 40)));
    EXPECT_EQ(tool.sample_color_at_position(10, 10), rgb(40, 100, 255));

    // An array of another layout is not sampled: the preview answers instead.
    tool.set_original_image_data(cv::Mat(20, 20, CV_8UC1, cv::Scalar(7)));
    EXPECT_FALSE(tool.has_original_image_data());
    QImage preview(20, 20, QImage::Format_RGB32);
    preview.fill(QColor(1, 2, 3));
    EXPECT_EQ(tool.sample_color_at_position(10, 10, &preview), rgb(1, 2, 3));
}

TEST(EyedropperSampling, PreviewFallbackAndNothingToSample) {
    // Left 3 columns (2, 4, 6), the rest (200, 100, 50); the 13 x 13 patch at column 0 holds
    // 3 columns of the first colour and 4 of the second: red 806 / 7 = 115.1.
    QImage preview(30, 30, QImage::Format_RGB32);
    preview.fill(QColor(200, 100, 50));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 3; ++x) preview.setPixelColor(x, y, QColor(2, 4, 6));

    EyedropperTool tool;
    tool.activate(PickerMode::FILM_BASE);  // the preview patch is 13 x 13 in every mode, a mean
    EXPECT_EQ(tool.sample_color_at_position(0, 15, &preview), rgb(115, 58, 31));
    EXPECT_FALSE(tool.last_uniformity());
    EXPECT_FALSE(tool.last_position());

    // A point outside the array falls back to the preview.
    tool.set_original_image_data(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 0)));
    EXPECT_EQ(tool.sample_color_at_position(29, 29, &preview), rgb(200, 100, 50));

    // Outside both, or with no preview: no value, and the stored colour stays.
    EXPECT_FALSE(tool.sample_color_at_position(-1, 5, &preview));
    EXPECT_FALSE(tool.sample_color_at_position(40, 40, nullptr));
    EXPECT_EQ(tool.current_color(), rgb(200, 100, 50));

    // Arming and disarming empty the sample but keep the array.
    tool.deactivate();
    EXPECT_EQ(tool.mode(), PickerMode::NONE);
    EXPECT_FALSE(tool.current_color());
    EXPECT_TRUE(tool.has_original_image_data());
}

// ---- The view's picker -------------------------------------------------------------------------

// Stands in for the main window: answers the view's requests at once, as the window does, and
// records every picker signal in order.
struct FakePickerHost {
    explicit FakePickerHost(ImageViewWithCrop& v) : view(v) {
        QObject::connect(&view, &ImageViewWithCrop::preview_mode_toggled, [this] {
            events << QStringLiteral("toggle");
            view.set_preview_mode(PreviewMode::WORK);
        });
        QObject::connect(&view, &ImageViewWithCrop::request_original_image_data, [this] {
            events << QStringLiteral("request");
            view.set_original_image_data(array);
        });
        QObject::connect(&view, &ImageViewWithCrop::picker_mode_changed, [this](PickerMode mode) {
            events << QStringLiteral("mode %1").arg(static_cast<int>(mode));
        });
        QObject::connect(&view, &ImageViewWithCrop::eyedropper_sampled, [this](int r, int g, int b) {
            events << QStringLiteral("grey %1 %2 %3").arg(r).arg(g).arg(b);
        });
        QObject::connect(&view, &ImageViewWithCrop::film_base_sampled, [this](int r, int g, int b) {
            events << QStringLiteral("base %1 %2 %3").arg(r).arg(g).arg(b);
            base_position = view._eyedropper.last_position();
            base_uniformity = view._eyedropper.last_uniformity();
        });
    }
    ImageViewWithCrop& view;
    std::optional<cv::Mat> array;
    QStringList events;
    std::optional<QPoint> base_position;
    std::optional<double> base_uniformity;
};

// A 1600 x 1200 preview in a 1000 x 600 view is shown at (100, 0, 800, 600), half size.
std::unique_ptr<ImageViewWithCrop> picker_view(const QImage& preview) {
    auto view = std::make_unique<ImageViewWithCrop>();
    view->resize(1000, 600);
    view->set_source_image(preview, QStringLiteral("/a.jpg"));
    return view;
}

QImage flat_preview(QColor colour = QColor(90, 90, 90)) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(ImageViewPicker, ArmingAndDisarmingReportEachChangeOnce) {
    auto view = picker_view(flat_preview());
    FakePickerHost host(*view);
    const QString NONE = QStringLiteral("mode 0"), GREY = QStringLiteral("mode 1"), BASE = QStringLiteral("mode 2");

    view->disarm_picker();  // nothing armed: nothing said
    view->arm_picker(PickerMode::FILM_BASE);
    view->arm_picker(PickerMode::FILM_BASE);  // already armed: nothing
    view->arm_picker(PickerMode::GREY_POINT);
    EXPECT_EQ(host.events, (QStringList{"request", BASE, NONE, "request", GREY}));
    EXPECT_EQ(view->picker_mode(), PickerMode::GREY_POINT);
    EXPECT_TRUE(view->eyedropper_active());

    host.events.clear();
    view->deactivate_eyedropper();
    view->deactivate_eyedropper();
    view->activate_eyedropper();
    view->arm_picker(PickerMode::NONE);
    EXPECT_EQ(host.events, (QStringList{NONE, "request", GREY, NONE}));

    // Armed outside WORK: the preview returns to WORK before the array is asked for.
    host.events.clear();
    view->set_preview_mode(PreviewMode::FINAL);
    view->arm_picker(PickerMode::GREY_POINT);
    EXPECT_EQ(host.events, (QStringList{"toggle", "request", GREY}));
    EXPECT_EQ(view->preview_mode(), PreviewMode::WORK);
}

TEST(ImageViewPicker, ShowingTheCroppedFinalPictureEndsThePick) {
    // The window's own Space shortcut (focus outside the view) and any other mode change reach the
    // view through set_preview_mode: a pick on the cropped picture would land elsewhere.
    struct Case {
        PickerMode armed;
        PreviewMode shown;
        bool stays_armed;
    };
    const Case cases[] = {
        {PickerMode::GREY_POINT, PreviewMode::FINAL, false},
        {PickerMode::FILM_BASE, PreviewMode::FINAL, false},
        {PickerMode::FILM_BASE, PreviewMode::SCAN, true},
        {PickerMode::GREY_POINT, PreviewMode::BEFORE_AFTER, true},
    };
    for (const Case& c : cases) {
        auto view = picker_view(flat_preview());
        FakePickerHost host(*view);
        view->arm_picker(c.armed);
        host.events.clear();
        view->set_preview_mode(c.shown);
        EXPECT_EQ(view->picker_mode(), c.stays_armed ? c.armed : PickerMode::NONE) << static_cast<int>(c.shown);
        EXPECT_EQ(host.events, c.stays_armed ? QStringList{} : QStringList{QStringLiteral("mode 0")});
    }
}

TEST(ImageViewPicker, ClickStraightAfterArmingReportsThePatchUnderTheClickThenDisarms) {
    auto view = picker_view(flat_preview());
    FakePickerHost host(*view);
    // The array answers: blue-green-red (10, 20, 30) around preview (400, 300), grey elsewhere.
    host.array = bgr_array(1600, 1200, [](int x, int y) {
        return std::abs(x - 400) <= 20 && std::abs(y - 300) <= 20 ? cv::Vec3b(10, 20, 30) : cv::Vec3b(90, 90, 90);
    });

    view->arm_picker(PickerMode::GREY_POINT);
    host.events.clear();
    view->complete_pick(QPoint(300, 150));  // preview (400, 300)
    EXPECT_EQ(host.events, (QStringList{"grey 30 20 10", "mode 0"}));
    EXPECT_FALSE(view->eyedropper_active());

    // The film base reports through its own signal, with the sample's position and spread still
    // readable while it is delivered.
    view->arm_picker(PickerMode::FILM_BASE);
    host.events.clear();
    view->complete_pick(QPoint(300, 150));
    EXPECT_EQ(host.events, (QStringList{"base 30 20 10", "mode 0"}));
    EXPECT_EQ(host.base_position, QPoint(400, 300));
    EXPECT_EQ(host.base_uniformity, 0.0);
    EXPECT_FALSE(view->_eyedropper.last_position());
}

TEST(ImageViewPicker, MovesSampleTheClampedPointAndTheClickReportsTheLastSample) {
    // The first 7 preview columns are red: only a patch centred on column 0 is pure red.
    QImage preview = flat_preview(QColor(0, 0, 255));
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < 7; ++x) preview.setPixelColor(x, y, QColor(255, 0, 0));
    auto view = picker_view(preview);
    FakePickerHost host(*view);  // no array: the preview is sampled

    view->arm_picker(PickerMode::GREY_POINT);
    view->sample_picker_at(QPoint(50, 300));  // in the margin left of the image: column 0
    EXPECT_EQ(view->_eyedropper.current_color(), QColor(255, 0, 0));
    host.events.clear();
    view->complete_pick(QPoint(700, 300));  // the click reports what the pointer last sampled
    EXPECT_EQ(host.events, (QStringList{"grey 255 0 0", "mode 0"}));
}

TEST(ImageViewPicker, AClickAfterTheShownImageChangedSamplesTheNewPixels) {
    // The pointer rests on the image while another one (the next image, or this one turned) is
    // shown under it; the click must not report the colour sampled from the earlier pixels.
    auto view = picker_view(flat_preview());
    FakePickerHost host(*view);
    host.array = bgr_array(1600, 1200, [](int, int) { return cv::Vec3b(10, 20, 30); });
    for (PickerMode mode : {PickerMode::GREY_POINT, PickerMode::FILM_BASE}) {
        view->arm_picker(mode);
        view->sample_picker_at(QPoint(300, 150));
        ASSERT_EQ(view->_eyedropper.current_color(), QColor(30, 20, 10));

        view->set_source_image(flat_preview(), QStringLiteral("/b.jpg"));
        view->set_original_image_data(bgr_array(1600, 1200, [](int, int) { return cv::Vec3b(90, 100, 110); }));
        EXPECT_FALSE(view->_eyedropper.current_color());
        host.events.clear();
        view->complete_pick(QPoint(300, 150));
        EXPECT_EQ(host.events.value(0), QString(mode == PickerMode::GREY_POINT ? "grey 110 100 90" : "base 110 100 90"));
        EXPECT_EQ(host.base_position, mode == PickerMode::FILM_BASE ? std::optional<QPoint>(QPoint(400, 300))
                                                                    : std::nullopt);
        view->set_original_image_data(host.array);
    }
}

TEST(ImageViewPicker, ClickWithNothingToSampleCancelsQuietly) {
    ImageViewWithCrop view;
    view.resize(1000, 600);
    FakePickerHost host(view);
    view.arm_picker(PickerMode::FILM_BASE);
    host.events.clear();
    view.sample_picker_at(QPoint(500, 300));
    view.complete_pick(QPoint(500, 300));
    EXPECT_EQ(host.events, (QStringList{"mode 0"}));
}

TEST(ImageViewPicker, CursorShowsTheSampledColourInItsBubble) {
    auto view = picker_view(flat_preview(QColor(30, 160, 220)));
    FakePickerHost host(*view);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);

    view->arm_picker(PickerMode::GREY_POINT);
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);  // nothing sampled yet

    view->sample_picker_at(QPoint(500, 300));
    const QCursor cursor = view->cursor();
    ASSERT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), QPoint(24, 24));
    const QImage image = cursor.pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(48, 48));
    EXPECT_EQ(image.pixelColor(34, 14), QColor(30, 160, 220));  // the bubble's centre
    EXPECT_EQ(image.pixelColor(24, 40), QColor(Qt::white));     // the cross below the bubble
    EXPECT_EQ(image.pixelColor(40, 40).alpha(), 0);             // transparent elsewhere

    view->disarm_picker();
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace framory
