// Draws the program's logo, "resources/frm-studio-logo.png": a mark (a slide mount with its
// picture window and film perforations) beside the name. Run it after changing the drawing:
//   build/tools/draw_logo resources/frm-studio-logo.png
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

namespace {

// Paints a fixed 720 by 200 logo onto a transparent image and saves it to the path given as the
// single argument. The mark is drawn first, in proportion to the box it receives, then two lines
// of text to its right. Both drawing functions share one painter, so pen and brush settings carry
// over from one to the next.
constexpr int WIDTH = 720;
constexpr int HEIGHT = 200;
const QColor ACCENT(0xc9, 0x82, 0x00);
const QColor ACCENT_DARK(0x9a, 0x62, 0x00);
const QColor ACCENT_LIGHT(0xff, 0xd2, 0x7a);
const QColor INK(0x24, 0x24, 0x24);
const QColor NAME(0xf2, 0xf2, 0xf2);

void draw_mark(QPainter& p, const QRectF& box) {
    // The mount.
    QLinearGradient mount(box.topLeft(), box.bottomRight());
    mount.setColorAt(0.0, ACCENT);
    mount.setColorAt(1.0, ACCENT_DARK);
    p.setPen(Qt::NoPen);
    p.setBrush(mount);
    p.drawRoundedRect(box, box.width() * 0.18, box.width() * 0.18);

    // Perforations along the top and bottom edges.
    const double hole_w = box.width() * 0.09;
    const double hole_h = box.height() * 0.075;
    const double margin_y = box.height() * 0.07;
    p.setBrush(INK);
    for (int i = 0; i < 5; ++i) {
        // Hole centres run from 0.17 to 0.83 of the width, so the row is symmetric; subtracting
        // half a hole turns a centre into a left edge. For the 160-wide box at x 12, the first
        // hole starts at 12 + 27.2 - 7.2 = 32.
        const double x = box.left() + box.width() * (0.17 + 0.165 * i) - hole_w / 2;
        p.drawRoundedRect(QRectF(x, box.top() + margin_y, hole_w, hole_h), 2.5, 2.5);
        p.drawRoundedRect(QRectF(x, box.bottom() - margin_y - hole_h, hole_w, hole_h), 2.5, 2.5);
    }

    // The picture window with a sun over a hill.
    const QRectF window(box.left() + box.width() * 0.16, box.top() + box.height() * 0.27, box.width() * 0.68,
                        box.height() * 0.46);
    p.setBrush(INK);
    p.drawRoundedRect(window, 6, 6);
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(window, 6, 6);
    // The hill overshoots the window by 4 pixels at the sides and 2 below, so its edges reach the
    // frame; this clip trims it to the rounded corners.
    p.setClipPath(clip);
    p.setBrush(ACCENT_LIGHT);
    const double sun = window.height() * 0.34;
    p.drawEllipse(QPointF(window.left() + window.width() * 0.68, window.top() + window.height() * 0.36), sun / 2,
                  sun / 2);
    QPainterPath hill;
    hill.moveTo(window.left() - 4, window.bottom() + 2);
    hill.lineTo(window.left() + window.width() * 0.36, window.top() + window.height() * 0.42);
    hill.lineTo(window.left() + window.width() * 0.62, window.top() + window.height() * 0.72);
    hill.lineTo(window.left() + window.width() * 0.78, window.top() + window.height() * 0.58);
    hill.lineTo(window.right() + 4, window.bottom() + 2);
    hill.closeSubpath();
    p.setBrush(ACCENT);
    p.drawPath(hill);
    // Drops the clip, which would otherwise cut off everything drawn later outside the window.
    p.restore();
}

void draw_name(QPainter& p, double left) {
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(84);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, -1.5);
    p.setFont(name);
    // Text is drawn with the pen, and draw_mark leaves it at NoPen, so it must be set here.
    p.setPen(NAME);
    const QFontMetrics name_metrics(name);
    const double baseline = HEIGHT * 0.56;
    p.drawText(QPointF(left, baseline), QStringLiteral("Framory"));

    QFont studio(QStringLiteral("DejaVu Sans"));
    studio.setPixelSize(32);
    studio.setLetterSpacing(QFont::AbsoluteSpacing, 11);
    p.setFont(studio);
    p.setPen(ACCENT);
    // The y value is a baseline: 112 plus the descent of the large font plus 42, so this line
    // moves with that font's metrics.
    p.drawText(QPointF(left + 4, baseline + name_metrics.descent() + 42), QStringLiteral("STUDIO"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    // Must precede the QGuiApplication constructor, which reads the variable. A value already set
    // by the caller is kept; otherwise no display is needed.
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The 160-pixel square leaves 20 pixels above and below, and ends at x 172, 32 short of the
    // name.
    draw_mark(painter, QRectF(12, 20, 160, 160));
    draw_name(painter, 204);
    painter.end();

    // The image format follows from the file name's suffix.
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
