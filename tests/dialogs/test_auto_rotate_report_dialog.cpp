// The automatic-rotation report: its text and the angle each preview is shown at.
#include "dialogs/auto_rotate_report_dialog.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextDocument>

namespace framory {
namespace {

// A portrait with two faces found at 90° and a single weaker one at 270°, so the detected angle is
// also the one with the most faces. The tests change copies of it to reach the other cases.
AutoRotateRecord record_with_faces() {
    AutoRotateRecord record;
    record.file = "portrait.jpg";
    record.filepath = "/photos/portrait.jpg";
    record.img_size = "1600x1067";
    record.current_rotation = 180;
    RotationInfo& info = record.info;
    info.rotation = 90;
    info.face_count = 2;
    info.confidence = 1.835;
    // Smaller than the 1600x1067 image. The face boxes below are in pixels of this detection
    // picture after its turn, not of the image file.
    info.detection_size = cv::Size(1024, 683);
    // Ties each index to its angle; the lines below rely on index 1 being 90° and index 3 being
    // 270°.
    for (std::size_t i = 0; i < 4; ++i) info.all_results[i].rotation = FaceOrientationDetector::ROTATIONS[i];
    info.all_results[1].count = 2;
    info.all_results[1].confidence = 1.835;
    // The third number is the face's share of the picture and is printed as a percentage: 0.0125
    // is 1.25%, shown as 1.2%.
    info.all_results[1].faces = {FaceRecord{cv::Rect(10, 20, 30, 40), 0.925, 0.00345, std::nullopt},
                                 FaceRecord{cv::Rect(100, 120, 50, 60), 0.91, 0.0125, std::nullopt}};
    info.all_results[3].count = 1;
    info.all_results[3].confidence = 0.61;
    return record;
}

TEST(AutoRotateReport, TextListsEveryImageAndEveryAngle) {
    AutoRotateRecord failed;
    failed.file = "broken.jpg";
    failed.error = "Failed to load image";
    // A rejected record keeps its faces and counts but has no rotation, so its text says "None",
    // gives the reason and puts no arrow beside an angle.
    AutoRotateRecord rejected = record_with_faces();
    rejected.file = "doubtful.jpg";
    rejected.info.rotation.reset();
    rejected.info.rejected_reason = "confidence margin too small";

    const QString rule(50, QChar(0x2500));
    // The whole text is compared, spacing included: angles are padded on the left so that 0°, 90°
    // and 180° end in the same column, and no newline follows the last line.
    const QString expected = QStringList{
        "Auto Rotate Results",
        QString(50, '='),
        "Images processed: 3",
        "Rotated: 1, No faces: 1",
        "",
        rule,
        "File: portrait.jpg",
        "  Image size: 1600x1067",
        "  Detection size: 1024x683",
        "  Current rotation: 180°",
        "  Detected rotation: 90°",
        "  Faces found: 2, Confidence: 1.83",  // two decimals, half to even as the value is stored
        "  Detection at each rotation:",
        "      0°: 0 face(s), conf: 0.00",
        "     90°: 2 face(s), conf: 1.83 ◀",
        "        Face 1: 30x40 @ (10,20), conf: 0.93, area: 0.3%",
        "        Face 2: 50x60 @ (100,120), conf: 0.91, area: 1.2%",
        "    180°: 0 face(s), conf: 0.00",
        "    270°: 1 face(s), conf: 0.61",
        rule,
        "File: broken.jpg",
        "  ERROR: Failed to load image",
        rule,
        "File: doubtful.jpg",
        "  Image size: 1600x1067",
        "  Detection size: 1024x683",
        "  Current rotation: 180°",
        "  Detected rotation: None",
        "  ⚠ Rejected: confidence margin too small",
        "  Faces found: 2, Confidence: 1.83",
        "  Detection at each rotation:",
        "      0°: 0 face(s), conf: 0.00",
        "     90°: 2 face(s), conf: 1.83",
        "        Face 1: 30x40 @ (10,20), conf: 0.93, area: 0.3%",
        "        Face 2: 50x60 @ (100,120), conf: 0.91, area: 1.2%",
        "    180°: 0 face(s), conf: 0.00",
        "    270°: 1 face(s), conf: 0.61",
    }.join('\n');
    // The two totals are passed in by the caller, so the "Rotated" and "No faces" counts come from
    // the arguments 1 and 1.
    EXPECT_EQ(auto_rotate_report_text({record_with_faces(), failed, rejected}, 1, 1), expected);
}

TEST(AutoRotateReport, PreviewIsShownAtTheDetectedTurnElseWhereMostFacesWere) {
    AutoRotateRecord record = record_with_faces();
    EXPECT_EQ(auto_rotate_shown_angle(record), 90);
    record.info.rotation.reset();
    // Without a detected rotation the angle with the most faces is taken: two at 90° against one
    // at 270°.
    EXPECT_EQ(auto_rotate_shown_angle(record), 90);
    record.info.all_results[3].count = 2;  // a tie goes to the first angle
    EXPECT_EQ(auto_rotate_shown_angle(record), 90);
    // With no faces at any angle the preview stays unturned.
    for (auto& result : record.info.all_results) result.count = 0;
    EXPECT_EQ(auto_rotate_shown_angle(record), 0);

    // A landscape preview not yet turned is turned a quarter, boxed, and scaled to the column.
    record = record_with_faces();
    QImage preview(1600, 1067, QImage::Format_RGB32);
    // A new QImage has undefined pixels; plain black also makes the box colour easy to tell apart
    // below.
    preview.fill(Qt::black);
    const QImage shown = auto_rotate_annotated_preview(preview, record, 90);
    EXPECT_EQ(shown.width(), AutoRotateReportDialog::PREVIEW_WIDTH);
    // The turn makes the detection picture 683 wide and 1024 high, so at a width of 400 the height
    // is about 599.7. The tolerance covers rounding.
    EXPECT_NEAR(shown.height(), 400.0 * 1024 / 683, 1.0);
    // The first face's box (detection pixels x 10..40) on the 683-wide detection picture.
    const double scale = 400.0 / 683.0;
    // Samples the middle of the box's left edge: x is 10, y runs from 20 to 60, and (10, 40)
    // scaled by about 0.586 lands on pixel (5, 23).
    const QColor edge(shown.pixel(int(10 * scale), int(40 * scale)));
    EXPECT_GT(edge.green(), 120);
    EXPECT_LT(edge.red(), 40);
}

// A caption quotes the file's name, which may look like markup: it is shown as written and never
// read as markup that could load a local file.
TEST(AutoRotateReport, CaptionsShowFileNamesAsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("big.png"));
    // The picture must really exist and be tall: read as markup, the caption would load it and
    // grow to about 300 pixels.
    ASSERT_TRUE(QImage(300, 300, QImage::Format_RGB32).save(picture));
    const QString caption = QStringLiteral("<img src=\"%1\">.jpg @ 90\u00b0").arg(picture);
    AutoRotateReportDialog dialog({}, 0, 0, {{caption, QImage(40, 30, QImage::Format_RGB32)}});
    const QLabel* shown = nullptr;
    for (const QLabel* label : dialog.preview_area()->widget()->findChildren<QLabel*>())
        if (label->text() == caption) shown = label;
    ASSERT_NE(shown, nullptr);
    EXPECT_LT(shown->sizeHint().height(), 100) << "the caption's markup was laid out";
    QTextDocument tip;
    // Qt may show a tool tip as rich text, so the name has to be escaped there. Parsing it as HTML
    // and taking the plain text must give the caption back.
    tip.setHtml(shown->toolTip());
    EXPECT_EQ(tip.toPlainText().trimmed(), caption);
}

}  // namespace
}  // namespace framory
