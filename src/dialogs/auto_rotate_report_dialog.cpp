#include "dialogs/auto_rotate_report_dialog.h"

#include "core/pyformat.h"

#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QTextDocument>
#include <QTransform>
#include <QVBoxLayout>

#include <cstddef>

namespace framory {
namespace {

constexpr int RULE_LENGTH = 50;
const QColor FACE_BOX_COLOUR(0, 255, 0);
constexpr int FACE_BOX_WIDTH = 2;

QString fixed(double value, int decimals) { return QString::fromStdString(format_fixed(value, decimals)); }

std::size_t angle_index(int angle) {
    for (std::size_t i = 0; i < FaceOrientationDetector::ROTATIONS.size(); ++i) {
        if (FaceOrientationDetector::ROTATIONS[i] == angle) return i;
    }
    return 0;
}

}  // namespace

int auto_rotate_shown_angle(const AutoRotateRecord& record) {
    if (record.info.rotation) return *record.info.rotation;
    std::size_t best = 0;
    for (std::size_t i = 1; i < record.info.all_results.size(); ++i) {
        if (record.info.all_results[i].count > record.info.all_results[best].count) best = i;
    }
    return FaceOrientationDetector::ROTATIONS[best];
}

QString auto_rotate_report_text(const std::vector<AutoRotateRecord>& records, int rotated_count, int no_face_count) {
    QStringList lines;
    lines << QStringLiteral("Auto Rotate Results") << QString(RULE_LENGTH, QLatin1Char('='))
          << QStringLiteral("Images processed: %1").arg(records.size())
          << QStringLiteral("Rotated: %1, No faces: %2").arg(rotated_count).arg(no_face_count) << QString();
    for (const AutoRotateRecord& record : records) {
        lines << QString(RULE_LENGTH, QChar(0x2500)) << QStringLiteral("File: ") + QString::fromStdString(record.file);
        if (record.error) {
            lines << QStringLiteral("  ERROR: ") + QString::fromStdString(*record.error);
            continue;
        }
        const RotationInfo& info = record.info;
        lines << QStringLiteral("  Image size: ") + QString::fromStdString(record.img_size)
              << QStringLiteral("  Detection size: %1x%2").arg(info.detection_size.width).arg(info.detection_size.height)
              << QStringLiteral("  Current rotation: %1°").arg(record.current_rotation)
              << (info.rotation ? QStringLiteral("  Detected rotation: %1°").arg(*info.rotation)
                                : QStringLiteral("  Detected rotation: None"));
        if (info.rejected_reason) lines << QStringLiteral("  ⚠ Rejected: ") + QString::fromStdString(*info.rejected_reason);
        lines << QStringLiteral("  Faces found: %1, Confidence: %2").arg(info.face_count).arg(fixed(info.confidence, 2))
              << QStringLiteral("  Detection at each rotation:");
        for (const RotationResult& result : info.all_results) {
            const bool chosen = info.rotation && *info.rotation == result.rotation;
            lines << QStringLiteral("    %1°: %2 face(s), conf: %3%4")
                         .arg(result.rotation, 3)
                         .arg(result.count)
                         .arg(fixed(result.confidence, 2), chosen ? QStringLiteral(" ◀") : QString());
            int number = 0;
            for (const FaceRecord& face : result.faces) {
                lines << QStringLiteral("        Face %1: %2x%3 @ (%4,%5), conf: %6, area: %7%")
                             .arg(++number)
                             .arg(face.bbox.width)
                             .arg(face.bbox.height)
                             .arg(face.bbox.x)
                             .arg(face.bbox.y)
                             .arg(fixed(face.confidence, 2), fixed(face.area * 100.0, 1));
            }
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QImage auto_rotate_annotated_preview(const QImage& preview, const AutoRotateRecord& record, int shown_angle) {
    QImage image = preview.convertToFormat(QImage::Format_RGB32);
    // Turned by the run already, the preview shows the picture as the detector saw it at this angle.
    if (!record.rotation_applied && shown_angle != 0) image = image.transformed(QTransform().rotate(shown_angle));
    QSize detection(record.info.detection_size.width, record.info.detection_size.height);
    if (shown_angle == 90 || shown_angle == 270) detection.transpose();
    if (!detection.isEmpty()) image = image.scaled(detection, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QPainter painter(&image);
    painter.setPen(QPen(FACE_BOX_COLOUR, FACE_BOX_WIDTH));
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 0.8);
    painter.setFont(font);
    for (const FaceRecord& face : record.info.all_results[angle_index(shown_angle)].faces) {
        painter.drawRect(face.bbox.x, face.bbox.y, face.bbox.width, face.bbox.height);
        painter.drawText(QPoint(face.bbox.x, face.bbox.y - 3), fixed(face.confidence, 2));
    }
    painter.end();
    return image.scaledToWidth(AutoRotateReportDialog::PREVIEW_WIDTH, Qt::SmoothTransformation);
}

AutoRotateReportDialog::AutoRotateReportDialog(const std::vector<AutoRotateRecord>& records, int rotated_count,
                                               int no_face_count, const std::vector<Preview>& previews,
                                               QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Auto Rotate - Debug Info"));
    resize(900, 600);
    auto* layout = new QHBoxLayout(this);

    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setMinimumWidth(400);
    // Menlo (macOS), Consolas (Windows), else the system's fixed-width font.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
#ifdef Q_OS_MACOS
    mono.setFamilies({QStringLiteral("Menlo"), mono.family()});
#else
    mono.setFamilies({QStringLiteral("Consolas"), mono.family()});
#endif
    mono.setStyleHint(QFont::Monospace);
    text_->setFont(mono);
    text_->setPlainText(auto_rotate_report_text(records, rotated_count, no_face_count));
    layout->addWidget(text_, 1);

    previews_ = new QScrollArea(this);
    previews_->setWidgetResizable(true);
    auto* column = new QWidget;
    auto* column_layout = new QVBoxLayout(column);
    for (const Preview& preview : previews) {
        // The caption quotes a file name, which may look like markup: shown as written.
        auto* caption = new QLabel(preview.caption, column);
        caption->setTextFormat(Qt::PlainText);
        const QString tip = Qt::convertFromPlainText(preview.caption);
        caption->setToolTip(tip);
        auto* picture = new QLabel(column);
        picture->setPixmap(QPixmap::fromImage(preview.image));
        picture->setToolTip(tip);
        column_layout->addWidget(caption);
        column_layout->addWidget(picture);
    }
    column_layout->addStretch(1);
    previews_->setWidget(column);
    previews_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QMargins margins = column_layout->contentsMargins();
    previews_->setMinimumWidth(PREVIEW_WIDTH + margins.left() + margins.right() + 2 * previews_->frameWidth() +
                               style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    layout->addWidget(previews_);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignBottom);
}

}  // namespace framory
