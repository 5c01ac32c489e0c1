// Face-based automatic rotation of the selection with the real face model and sample photographs.
#include "app/main_window.h"
#include "dialogs/auto_rotate_report_dialog.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/status_message_label.h"
#include "utils/face_orientation.h"

#include "app/window_edit_fixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>

namespace framory {
namespace {

using AutoRotateTest = test::WindowEditTest;

TEST_F(AutoRotateTest, TurnsOnlyThePhotographsWhoseFacesAreNotUpright) {
    const auto face = test::sample_photo("messi5.jpg");
    const auto no_face = test::sample_photo("fruits.jpg");
    // Detection runs on real pictures with the real model, so where either is absent the test is
    // skipped rather than failed.
    if (!face || !no_face || !FACE_DETECTION_AVAILABLE()) GTEST_SKIP() << "sample photos or face model absent";
    const cv::Mat upright = cv::imread(*face);
    // imread() reports failure by an empty picture, not by an exception.
    ASSERT_FALSE(upright.empty());

    // Files turned counter-clockwise by r need a clockwise turn of r.
    struct Case {
        const char* name;
        int cv_rotation;  // -1: as it is
        int expected;
    };
    // The last entry reads backwards at first: a quarter turn clockwise equals 270 degrees
    // counter-clockwise, so 270 clockwise puts it right.
    const Case cases[] = {{"upright.jpg", -1, 0},
                          {"turned90.jpg", cv::ROTATE_90_COUNTERCLOCKWISE, 90},
                          {"turned180.jpg", cv::ROTATE_180, 180},
                          {"turned270.jpg", cv::ROTATE_90_CLOCKWISE, 270}};
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        cv::Mat picture;
        // ROTATE_90_CLOCKWISE has the value 0, so the mark for "no turn" has to be negative and
        // the test has to include 0.
        if (c.cv_rotation >= 0) {
            cv::rotate(upright, picture, c.cv_rotation);
        } else {
            picture = upright;
        }
        paths.push_back(home.file(c.name));
        ASSERT_TRUE(cv::imwrite(paths.back(), picture));
    }
    // Appended last so that paths[i] keeps matching cases[i] in the loops below; the picture
    // without a face is the fifth.
    paths.push_back(*no_face);
    for (const auto& path : paths) ASSERT_TRUE(model.load_image(path));
    model.set_selection({paths.begin(), paths.end()});

    // A second run asked for while this one lets events run is refused.
    QString refusal;
    // The zero timer waits until events are processed, which first happens inside the batch
    // started below. The status text is copied at once because the batch overwrites it when it
    // ends.
    QTimer::singleShot(0, &window, [&] {
        window.on_auto_rotate_requested(false);
        refusal = window.status_label->text();
    });
    QString report_text;
    int previews = 0;
    prompter.dialog_answers.push_back([&](QDialog& dialog) {
        auto& report = dynamic_cast<AutoRotateReportDialog&>(dialog);
        report_text = report.text_pane()->toPlainText();
        // findChildren() searches all levels and each image contributes two labels, so 10 labels
        // mean 5 previews.
        previews = static_cast<int>(report.preview_area()->widget()->findChildren<QLabel*>().size()) / 2;
        return int(QDialog::Accepted);
    });
    emit window.operations_panel->auto_rotate_requested(true);

    EXPECT_EQ(refusal, "Auto-rotate refused: another batch operation is still running");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(model.state(paths[i])->transformation.rotation, cases[i].expected);
        // A turned image gets exactly one undo step; an upright one gets none, so Undo never has
        // an empty step to take back.
        EXPECT_EQ(model.undo_stacks[paths[i]].size(), cases[i].expected ? 1u : 0u);
    }
    EXPECT_EQ(model.state(*no_face)->transformation.rotation, 0);
    EXPECT_TRUE(model.undo_stacks[*no_face].empty());
    EXPECT_EQ(window.status_label->text(), "Auto-rotate: 4 face(s) found, rotated 3 image(s) (1x 90°, 1x 180°, 1x 270°)");

    ASSERT_EQ(prompter.dialog_titles, std::vector<QString>{"Auto Rotate - Debug Info"});
    EXPECT_TRUE(report_text.startsWith("Auto Rotate Results\n" + QString(50, '=') +
                                       "\nImages processed: 5\nRotated: 3, No faces: 2\n"))
        << report_text.toStdString();
    // The sides are those of the file as stored, a quarter turn away from the upright 548x342.
    EXPECT_TRUE(report_text.contains("File: turned90.jpg\n  Image size: 342x548\n")) << report_text.toStdString();
    EXPECT_EQ(previews, 5);

    // Once upright, a second run finds the faces and turns nothing.
    emit window.operations_panel->auto_rotate_requested(false);
    EXPECT_EQ(window.status_label->text(), "Auto-rotate: 4 face(s) found, no rotation needed");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(model.state(paths[i])->transformation.rotation, cases[i].expected);
    }

    // Auto-processing turns one image the same way, silently.
    const std::string processed = home.file("processed.jpg");
    cv::Mat turned;
    cv::rotate(upright, turned, cv::ROTATE_90_CLOCKWISE);
    ASSERT_TRUE(cv::imwrite(processed, turned));
    ASSERT_TRUE(model.load_image(processed));
    const QString status = window.status_label->text();
    // The image is passed in directly instead of coming from the selection. The status text saved
    // just before must survive the call.
    window._apply_auto_rotate_single(processed, model.state(processed));
    EXPECT_EQ(model.state(processed)->transformation.rotation, 270);
    EXPECT_EQ(window.status_label->text(), status);
}

TEST_F(AutoRotateTest, AFaceModelThatCannotBeReadIsSaidAndNothingChanges) {
    const std::string path = home.file("photo.png");
    // Rows come first in cv::Mat, so this is a plain picture 80 wide and 60 high.
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(60, 80, CV_8UC3, cv::Scalar(40, 90, 160))));
    ASSERT_TRUE(model.load_image(path));
    model.set_selection({path});
    // The replacement detector throws when it creates its backend. Building the detector must not
    // do that yet, or the exception would escape here instead of reaching the request below, which
    // puts its text into the status line.
    window._face_detector = std::make_unique<FaceOrientationDetector>(
        FaceOrientationSettings{}, [](const FaceBackendSettings&) -> std::unique_ptr<FaceDetectorBackend> {
            throw std::runtime_error("cannot read the face model at: /models/broken.onnx");
        });

    emit window.operations_panel->auto_rotate_requested(true);
    EXPECT_EQ(window.status_label->text(),
              "Face detection not available: cannot read the face model at: /models/broken.onnx");
    EXPECT_TRUE(prompter.dialog_titles.empty());  // no report of images "failed to load"
    EXPECT_EQ(model.state(path)->transformation.rotation, 0);
    EXPECT_TRUE(model.undo_stacks[path].empty());
}

TEST_F(AutoRotateTest, NeedsASelection) {
    // Unlike the first test this one has no skip, so the missing selection has to be reported even
    // where no face model is installed.
    emit window.operations_panel->auto_rotate_requested(false);
    EXPECT_EQ(window.status_label->text(), "No images selected");
}

}  // namespace
}  // namespace framory
