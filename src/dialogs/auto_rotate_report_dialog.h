// The detection report of one automatic-rotation run: what the face detector saw in each image at
// every quarter turn, as text, and each analysed preview turned to the angle shown with the
// detected faces boxed.
#pragma once

#include "utils/face_orientation.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QPlainTextEdit;
class QScrollArea;

namespace framory {

// What the run found for one image, in selection order.
struct AutoRotateRecord {
    std::string file;      // file name
    std::string filepath;
    // Set when the image could not be analysed; nothing else is then known.
    std::optional<std::string> error;
    std::string img_size;  // "1600x1067": the analysed picture
    int current_rotation = 0;  // before the run
    RotationInfo info;         // the detector's answer
    bool rotation_applied = false;
};

// The angle a record's preview is shown at: the detected turn, else the angle with the most faces
// (the first of them in 0, 90, 180, 270 order).
int auto_rotate_shown_angle(const AutoRotateRecord& record);

// The report's text pane.
QString auto_rotate_report_text(const std::vector<AutoRotateRecord>& records, int rotated_count, int no_face_count);

// A preview turned clockwise by the shown angle (unless the run already turned the image), sized
// to the detection picture, with the faces found at that angle boxed in green with their
// confidence, then scaled to PREVIEW_WIDTH.
QImage auto_rotate_annotated_preview(const QImage& preview, const AutoRotateRecord& record, int shown_angle);

class AutoRotateReportDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int PREVIEW_WIDTH = 400;

    struct Preview {
        QString caption;  // "<file> @ <angle>°"
        QImage image;     // already annotated
    };

    AutoRotateReportDialog(const std::vector<AutoRotateRecord>& records, int rotated_count, int no_face_count,
                           const std::vector<Preview>& previews, QWidget* parent = nullptr);

    QPlainTextEdit* text_pane() const { return text_; }
    QScrollArea* preview_area() const { return previews_; }

private:
    QPlainTextEdit* text_ = nullptr;
    QScrollArea* previews_ = nullptr;
};

}  // namespace framory
