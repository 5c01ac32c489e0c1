// The program in one process, started as the entry point starts it: images added, selected and
// edited through the widgets' own signals, the window closed, the program started again.
#include "app/entry_point.h"
#include "app/framory_application.h"
#include "app/main_window.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/thumbnail_widget.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace framory {
namespace {

using test::PrivateHome;

// The cast is unchecked, so the test program must have created a FramoryApplication, not a plain
// QApplication, before a test calls this.
FramoryApplication& application() { return *static_cast<FramoryApplication*>(QCoreApplication::instance()); }

// A sample photograph mounted on a light border (as a scanned slide is), so that auto-crop
// finds the picture.
std::optional<std::string> mounted_sample(const std::string& name, const std::string& out) {
    // A missing photograph and one that cannot be decoded both give nullopt, which the test turns
    // into a skip and not a failure.
    const auto photo = test::sample_photo(name);
    if (!photo) return std::nullopt;
    const cv::Mat picture = cv::imread(*photo);
    if (picture.empty()) return std::nullopt;
    // An eighth of the longer side on all four sides: an 800 x 600 photograph gets a border of 100
    // and becomes 1000 x 800.
    const int border = std::max(picture.cols, picture.rows) / 8;
    cv::Mat mounted(picture.rows + 2 * border, picture.cols + 2 * border, CV_8UC3, cv::Scalar(238, 238, 238));
    // The rectangle is a view into mounted with the picture's size and type, so copyTo() writes
    // into mounted's own pixels instead of allocating a new image.
    picture.copyTo(mounted(cv::Rect(border, border, picture.cols, picture.rows)));
    EXPECT_TRUE(cv::imwrite(out, mounted));
    return out;
}

// Holds copies of the edit values, so they can still be compared after the window they came from
// is gone.
struct Snapshot {
    bool negative = false;
    CropRect crop;
};

// Copies the two fields while the model's state lock is held. An unknown path records a test
// failure and gives the defaults, because EXPECT_TRUE alone would carry on to the null state.
Snapshot snapshot(MainWindow& window, const std::string& path) {
    const auto state = window.image_model().state(path);
    EXPECT_TRUE(state) << path;
    if (!state) return {};
    const auto lock = window.image_model().lock_states();
    return {state->negative_enabled, state->crop_rect};
}

// Gives null for a path without a tile; the callers below use the result unchecked, so they pass
// paths that were loaded before.
ThumbnailWidget* tile(MainWindow& window, const std::string& path) {
    const auto it = window.thumbnail_widgets.find(path);
    return it == window.thumbnail_widgets.end() ? nullptr : it->second;
}

TEST(EndToEnd, ARestartRestoresTheImagesTheirEditsAndTheSelection) {
    PrivateHome home;
    std::vector<std::string> paths;
    for (const char* name : {"fruits.jpg", "building.jpg", "home.jpg"}) {
        const auto path = mounted_sample(name, home.file(std::string("mounted-") + name));
        // GTEST_SKIP() returns from the test body, so nothing is started when a sample is missing.
        if (!path) GTEST_SKIP() << "sample photographs not available";
        paths.push_back(*path);
    }
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    FramoryApplication& app = application();
    const QStringList arguments{QStringLiteral("framory-studio")};

    // Declared outside the block because the second run is compared with them after the first
    // window has been destroyed.
    Snapshot first_edit;
    Snapshot second_edit;
    {
        StartupOutcome outcome = start_main_window(app, arguments);
        ASSERT_TRUE(outcome.window);
        MainWindow& window = *outcome.window;
        EXPECT_EQ(app.main_window(), &window);
        EXPECT_TRUE(window.quickstart_view->isVisible());

        for (const std::string& path : paths) window.on_image_load_with_auto_process(QString::fromStdString(path));
        ASSERT_EQ(window.thumbnail_widgets.size(), 3u);
        EXPECT_EQ(window.image_count_label->text(), "Images: 3");
        EXPECT_TRUE(window.image_view->isVisible());

        // Negative on the first image, auto-crop on the second, chosen by clicking their tiles.
        window.operations_panel->keyboard_modifiers = [] { return Qt::KeyboardModifiers(); };
        QTest::mouseClick(tile(window, paths[0]), Qt::LeftButton);
        // The buttons act on the current image, so a click that missed its tile must stop the test
        // before the edit lands on another image.
        ASSERT_EQ(window.image_model().current_image, paths[0]);
        window.operations_panel->negative_button->click();
        QTest::mouseClick(tile(window, paths[1]), Qt::LeftButton);
        ASSERT_EQ(window.image_model().current_image, paths[1]);
        window.operations_panel->auto_detect_crop_button->click();

        first_edit = snapshot(window, paths[0]);
        second_edit = snapshot(window, paths[1]);
        EXPECT_TRUE(first_edit.negative);
        EXPECT_FALSE(second_edit.negative);
        EXPECT_TRUE(second_edit.crop.enabled) << "auto-crop found the mounted picture";
        EXPECT_TRUE(window.operations_panel->isEnabled());

        window.close();
        // The second start has to find this file; checking it here separates a failed save from a
        // failed restore.
        EXPECT_TRUE(std::filesystem::exists(home.settings_file("session.json")));
    }
    // The application must have let go of the first window before a second one is started in the
    // same process.
    EXPECT_EQ(app.main_window(), nullptr);

    StartupOutcome outcome = start_main_window(app, arguments);
    ASSERT_TRUE(outcome.window);
    MainWindow& window = *outcome.window;
    EXPECT_EQ(window.image_model().images().keys(), paths);
    // The second tile was clicked last with no modifiers, so it alone is selected and current
    // after the restart.
    EXPECT_EQ(window.image_model().selected_images, std::set<std::string>{paths[1]});
    EXPECT_EQ(window.image_model().current_image, paths[1]);
    const Snapshot first = snapshot(window, paths[0]);
    const Snapshot second = snapshot(window, paths[1]);
    EXPECT_TRUE(first.negative);
    EXPECT_FALSE(second.negative);
    // Compared with the first run's rectangle and not with fixed numbers, since the detected crop
    // depends on the photograph.
    EXPECT_EQ(second.crop, second_edit.crop);
    // The third image was never edited, so this shows that a restored crop does not spill over to
    // its neighbours.
    EXPECT_FALSE(snapshot(window, paths[2]).crop.enabled);
    EXPECT_TRUE(tile(window, paths[1])->is_selected());
    EXPECT_FALSE(tile(window, paths[0])->is_selected());
    EXPECT_EQ(window.image_count_label->text(), "Images: 3");
    EXPECT_TRUE(window.image_view->isVisible());
    EXPECT_FALSE(window.quickstart_view->isVisible());
    // The prompter lives through both runs, so this covers the first start and close as well as
    // the restart.
    EXPECT_TRUE(prompter.boxes.empty()) << "no message box at any point";
    window.close();
}

}  // namespace
}  // namespace framory
