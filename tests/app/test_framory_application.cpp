/*
 * Checks how the application object handles files the operating system asks it to open and how it
 * routes the arrow keys. The tests share the one running application instance, so each of those
 * that use it sets its main window first. Paths from file-open events wait in a pending list until
 * a window is attached, then pass into that window's image model. Key presses are sent to a
 * focused widget, and the model's current image shows whether the application took them for
 * navigation.
 */
#include "app/framory_application.h"
#include "app/main_window.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/resettable_slider.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileOpenEvent>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

namespace framory {
namespace {

using test::PrivateHome;
using test::write_framed_jpeg;

// The cast is unchecked, so the test program must have created its application object as a
// FramoryApplication before a test calls this.
FramoryApplication& application() { return *static_cast<FramoryApplication*>(QCoreApplication::instance()); }

// The order of the keys matters to the callers: they compare it with the order of arrival and take
// the last key as the newest image.
std::vector<std::string> loaded_paths(MainWindow& window) { return window.image_model().images().keys(); }

TEST(OpenableImageFile, ExistingRegularFilesWithASupportedExtensionInAnyCase) {
    test::TempDir dir;
    // The content is a single letter, not image data, so a true result can come from the name and
    // file type but not from decoding.
    for (const char* name : {"a.JPG", "b.jpeg", "c.Tiff", "d.png", "e.bmp", "raw.NEF", "notes.txt", "noext"})
        test::write_text_file(dir.file(name), "x");
    // A directory with an image suffix shows that the extension alone is not enough.
    QDir().mkpath(QString::fromStdString(dir.file("folder.jpg")));
    const std::pair<const char*, bool> cases[] = {
        {"a.JPG", true},      {"b.jpeg", true},      {"c.Tiff", true},     {"d.png", true},
        {"e.bmp", true},      {"raw.NEF", false},    {"notes.txt", false}, {"noext", false},
        {"folder.jpg", false}, {"missing.jpg", false},
    };
    for (const auto& [name, openable] : cases) {
        EXPECT_EQ(is_openable_image_file(QString::fromStdString(dir.file(name))), openable) << name;
    }
}

// Files the operating system asks to open before the window exists wait for it, in arrival
// order; afterwards they go straight to the intake. Only supported image files are taken in.
TEST(FramoryApplicationFileOpen, QueuedUntilTheWindowThenOpenedAtOnce) {
    PrivateHome home;
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    FramoryApplication& app = application();
    // With no window attached, the events below have to be queued.
    app.set_main_window(nullptr);

    const QString upper = QString::fromStdString(write_framed_jpeg(home.file("first.JPG"), 64, 48));
    const QString png = QString::fromStdString(home.file("second.png"));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(png));
    const QString raw = QString::fromStdString(home.file("shot.NEF"));
    test::write_text_file(raw.toStdString(), "raw");
    const QString folder = QString::fromStdString(home.file("folder"));
    QDir().mkpath(folder);

    // Five events leave four pending paths: the empty one is dropped on arrival, while the RAW
    // file and the folder stay queued and are filtered out at the hand-over.
    for (const QString& path : {upper, raw, QString(), folder, png}) {
        QFileOpenEvent event(path);
        EXPECT_TRUE(QCoreApplication::sendEvent(&app, &event)) << "every file-open event is taken";
    }
    EXPECT_EQ(app.pending_files(), QStringList({upper, raw, folder, png}));

    MainWindow window;
    // Attaching the window empties the queue before the call returns, so the checks below need no
    // waiting.
    app.set_main_window(&window);
    EXPECT_TRUE(app.pending_files().isEmpty());
    EXPECT_EQ(loaded_paths(window), (std::vector<std::string>{upper.toStdString(), png.toStdString()}));

    const QString later = QString::fromStdString(write_framed_jpeg(home.file("third.jpg"), 64, 48));
    QFileOpenEvent event(later);
    QCoreApplication::sendEvent(&app, &event);
    EXPECT_TRUE(app.pending_files().isEmpty());
    EXPECT_EQ(loaded_paths(window).back(), later.toStdString());
}

// Left and Right move through the images from any widget, sliders included, but not while a
// text field or spin box has the focus, and not with a modifier held.
TEST(FramoryApplicationArrows, NavigateUnlessTextEntryHasTheFocusOrAModifierIsHeld) {
    PrivateHome home;
    test::FakePrompter prompter;
    ScopedPrompter scoped(prompter);
    MainWindow window;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        // Loading in this order makes an index in paths equal to the image's place in the
        // sequence.
        paths.push_back(write_framed_jpeg(home.file("img" + std::to_string(i) + ".jpg"), 64, 48, i));
        window.on_image_load_with_auto_process(QString::fromStdString(paths.back()));
    }
    FramoryApplication& app = application();
    app.set_main_window(&window);
    window.show();
    window.activateWindow();
    // Keyboard focus needs an active window; without this wait the focus check in the loop could
    // fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(window.operations_panel->isEnabled());

    // Declared after the window, so it is destroyed first and leaves its parent before the parent
    // deletes its children.
    QSpinBox spin_box(window.centralWidget());
    spin_box.show();
    ResettableSlider* slider = window.operations_panel->exposure_slider;
    struct Case {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Indexes into paths: the image current before the key press and the one expected after
        // it. Left from 2 gives 1, while Right at 2 stays at 2 because navigation does not wrap
        // round.
        int from;
        int to;
    };
    const Case cases[] = {
        {"slider Right", slider, Qt::Key_Right, Qt::NoModifier, 0, 1},
        {"slider Left", slider, Qt::Key_Left, Qt::NoModifier, 2, 1},
        {"slider Right at the end", slider, Qt::Key_Right, Qt::NoModifier, 2, 2},
        {"batch name", window.tethering_batch_name, Qt::Key_Right, Qt::NoModifier, 0, 0},
        {"spin box", &spin_box, Qt::Key_Left, Qt::NoModifier, 1, 1},
        {"Shift+Right", slider, Qt::Key_Right, Qt::ShiftModifier, 0, 0},
        {"Alt+Left", slider, Qt::Key_Left, Qt::AltModifier, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.image_model().set_selection({paths[static_cast<std::size_t>(c.from)]});
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        // Read after the selection is set, since the panel may show another value for the new
        // image; the later comparison then covers just the key press.
        const int slider_value = slider->value();
        QTest::keyClick(c.focus, c.key, c.modifiers);
        EXPECT_EQ(window.image_model().current_image, paths[static_cast<std::size_t>(c.to)]);
        // Rows with a modifier are left out because there the key is not used for navigation and
        // may reach the slider.
        if (c.modifiers == Qt::NoModifier && c.focus == slider) {
            EXPECT_EQ(slider->value(), slider_value);
        }
    }

    // A modal dialog (a tuning dialog works on the image it was opened for) keeps the arrows:
    // its slider moves and the image behind it stays.
    window.image_model().set_selection({paths[0]});
    QDialog modal(&window);
    modal.setModal(true);
    auto* modal_slider = new QSlider(Qt::Horizontal, &modal);
    // The slider starts at 0 with Qt's default single step of 1, so one Right press must give
    // exactly 1.
    modal_slider->setRange(0, 10);
    modal.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&modal));
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);
    modal_slider->setFocus();
    QTest::keyClick(modal_slider, Qt::Key_Right);
    EXPECT_EQ(window.image_model().current_image, paths[0]);
    EXPECT_EQ(modal_slider->value(), 1);
    modal.close();
    // The application outlives this test's window, so the window is detached before it goes out of
    // scope.
    app.set_main_window(nullptr);
}

}  // namespace
}  // namespace framory
