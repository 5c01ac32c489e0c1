/*
 * Pins down the geometry, colours and draw order of the overlay painting functions. Where the
 * exact pens and shapes matter, a painter runs on a recording device and the test inspects the
 * captured calls in order, halo or shadow before the line on top. Where coverage matters, the
 * function paints on a white image and pixels are compared. The pure layout functions are checked
 * by value, and the last test confirms that the painter's state survives each drawing call.
 */
#include "ui_widgets/overlay_painter.h"

#include "support/recording_paint_device.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace framory {
namespace {

namespace op = overlay_painter;
using test::calls_of;
using test::PaintCall;
using test::RecordingPaintDevice;
using CC = CropColors;

// Records what `draw` paints.
std::vector<PaintCall> record(const std::function<void(QPainter&)>& draw) {
    RecordingPaintDevice device;
    {
        // The painter lives in an inner scope so that it has ended before the calls are read and
        // the device is destroyed.
        QPainter painter(&device);
        draw(painter);
    }
    return device.engine.calls;
}

QImage white_image(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

TEST(AnchorPillAbove, TriesAboveThenBelowThenInsideAndClampsWhenNothingFits) {
    const QRect viewport(0, 0, 1000, 600);
    const QSize pill(120, 25);
    const QRect strip(0, 0, 1000, 33);
    struct Case {
        QRect anchor;
        std::optional<QRect> keep_clear;
        QPoint expected;
    };
    // The expected points follow from a 6-pixel gap and inclusive QRect edges. Above: 100 - 25 - 6
    // = 69. Below: the anchor's bottom edge is 10 + 200 - 1 = 209, plus 6 gives 215. Right limit:
    // 999 - 120 - 6 = 873. Inside: the anchor's top plus 6, so 10 becomes 16.
    const Case cases[] = {
        {{100, 100, 300, 480}, strip, {100, 69}},  // above
        {{100, 10, 300, 200}, strip, {100, 215}},  // above is off the top: below
        {{0, 0, 1000, 600}, strip, {6, 6}},        // nothing fits: inside, over the strip
        {{950, 300, 40, 40}, strip, {873, 269}},   // pushed left off the right side
        {{100, 10, 300, 585}, std::nullopt, {100, 16}},  // neither above nor below: inside
        {{100, 10, 300, 585}, QRect(0, 0, 1000, 50), {100, 16}},  // inside meets the strip: fallback
        {{100, 590, 300, 10}, std::nullopt, {100, 559}},  // above, in the bottom margin
    };
    for (const Case& c : cases) {
        EXPECT_EQ(op::anchor_pill_above(c.anchor, viewport, pill, c.keep_clear), c.expected) << c.anchor.x() << ","
                                                                                             << c.anchor.y();
    }
    // Taller than the viewport: the top bound wins.
    EXPECT_EQ(op::anchor_pill_above({10, 10, 20, 20}, {0, 0, 200, 40}, {50, 60}), QPoint(10, 6));
    // Wider than the viewport: the left bound wins.
    EXPECT_EQ(op::anchor_pill_above({100, 300, 20, 20}, viewport, {1200, 25}).x(), 6);
}

TEST(CornerHandles, LengthsShrinkWithTheRectangleButKeepTheirMinimum) {
    // Returns both lengths as a pair so that one comparison covers them.
    const auto lengths = [](QRect r, int arm) {
        const op::HandleLengths l = op::corner_handle_lengths(r, arm);
        return std::pair(l.arm, l.bar);
    };
    // A short side of 20 gives an arm of 20 / 3 = 6, while a quarter of it would be 5, so the bar
    // stays at its minimum of 8. With a short side of 200 both are capped at the requested 18.
    // With 48 they are a third and a quarter, 16 and 12.
    EXPECT_EQ(lengths({0, 0, 20, 30}, 18), std::pair(6, 8));
    EXPECT_EQ(lengths({0, 0, 300, 200}, 18), std::pair(18, 18));
    EXPECT_EQ(lengths({0, 0, 300, 48}, 18), std::pair(16, 12));
}

TEST(CornerHandles, TwelveSegmentsInsideTheRectangleOverAHalo) {
    const QRect rect(100, 100, 20, 30);  // right 119, bottom 129, centre (109, 114)
    const QColor fill = op::color(CC::CROP_HANDLE_FILL);
    const auto lines = calls_of(record([&](QPainter& p) { op::draw_corner_handles(p, rect, fill, 18, 2); }),
                            PaintCall::LINES);
    // One call holds all halo segments and the next all fill segments, so no halo can cover a fill
    // stroke drawn earlier.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].pen.color(), op::color(CC::HALO));
    EXPECT_EQ(lines[0].pen.width(), 4);
    EXPECT_EQ(lines[1].pen.color(), fill);
    EXPECT_EQ(lines[1].pen.width(), 2);
    // Flat caps end a stroke exactly at its end point; square caps would lengthen it by half the
    // pen width, which differs between halo and fill.
    for (const PaintCall& c : lines) EXPECT_EQ(c.pen.capStyle(), Qt::FlatCap);
    EXPECT_EQ(lines[0].lines, lines[1].lines);

    // Inset 1: strokes along x 101 / 118 and y 101 / 128; arm 6, bar 8.
    const std::vector<QLineF> expected{
        {101, 101, 107, 101}, {101, 101, 101, 107}, {112, 101, 118, 101}, {118, 101, 118, 107},
        {101, 122, 101, 128}, {101, 128, 107, 128}, {118, 122, 118, 128}, {112, 128, 118, 128},
        {105, 101, 113, 101}, {105, 128, 113, 128}, {101, 110, 101, 118}, {118, 110, 118, 118},
    };
    // The order counts too: eight corner arms, then four edge bars. The bars reach 4 pixels to
    // either side of the centre (109, 114), which gives 105 to 113 across and 110 to 118 down.
    EXPECT_EQ(lines[1].lines, expected);
}

TEST(StrokedRect, HaloUnderTheLineWithDashesKeptInPixels) {
    const QRect rect(10, 20, 200, 100);
    const QColor guide = op::color(CC::GUIDE_LINE);
    const auto rects = calls_of(record([&](QPainter& p) {
                                op::draw_stroked_rect(p, rect, guide, CC::GUIDE_WIDTH, CC::GUIDE_DASH, 0.0,
                                                      CC::GUIDE_HALO_ALPHA);
                            }),
                            PaintCall::RECTS);
    ASSERT_EQ(rects.size(), 2u);
    const QPen& halo = rects[0].pen;
    const QPen& line = rects[1].pen;
    EXPECT_EQ(halo.color(), op::color(CC::HALO, 95));
    EXPECT_EQ(halo.width(), 3);
    EXPECT_EQ(line.color(), guide);
    EXPECT_EQ(line.width(), 1);
    // 4 pixels on, 5 off for both pens.
    EXPECT_EQ(halo.dashPattern(), (QList<qreal>{4.0 / 3.0, 5.0 / 3.0}));
    // QPen measures dashes in pen widths, so the 3-pixel halo needs the lengths divided by 3 while
    // the 1-pixel line takes them as they are. With the same pattern on both, the halo's dashes
    // would be three times as long and no longer lie under the line's.
    EXPECT_EQ(line.dashPattern(), (QList<qreal>{4.0, 5.0}));
    for (const PaintCall& c : rects) {
        EXPECT_EQ(c.pen.joinStyle(), Qt::MiterJoin);
        EXPECT_EQ(c.pen.capStyle(), Qt::SquareCap);
        EXPECT_EQ(c.brush.style(), Qt::NoBrush);
        EXPECT_EQ(c.rects, std::vector<QRectF>{QRectF(rect)});
        // With an angle of 0 the rectangle is drawn in plain painter coordinates.
        EXPECT_TRUE(c.transform.isIdentity());
    }

    // Solid crop outline: a 1-pixel line over a 3-pixel halo in HALO's own alpha.
    const auto solid = calls_of(record([&](QPainter& p) {
                                op::draw_stroked_rect(p, rect, op::color(CC::CROP_LINE), CC::CROP_WIDTH);
                            }),
                            PaintCall::RECTS);
    ASSERT_EQ(solid.size(), 2u);
    // Without a halo alpha argument the halo colour keeps its own alpha, unlike the guide above,
    // which passes 95.
    EXPECT_EQ(solid[0].pen.color(), op::color(CC::HALO));
    EXPECT_EQ(solid[0].pen.style(), Qt::SolidLine);
    EXPECT_EQ(solid[1].pen.style(), Qt::SolidLine);
}

TEST(StrokedRect, RotationTurnsAboutTheWholeNumberCentre) {
    const QRect rect(10, 20, 201, 101);  // centre (110, 70)
    const auto rects = calls_of(record([&](QPainter& p) { op::draw_stroked_rect(p, rect, Qt::red, 2, {}, 90.0); }),
                            PaintCall::RECTS);
    ASSERT_EQ(rects.size(), 2u);
    const QTransform& t = rects[1].transform;
    // The centre must map to itself. The exact middle of this odd-sized rectangle is (110.5,
    // 70.5), and a quarter turn about that point would move (110, 70) to (111, 70).
    EXPECT_EQ(t.map(QPointF(110, 70)), QPointF(110, 70));
    const QPointF turned = t.map(QPointF(120, 70));  // 10 right of the centre -> 10 below (clockwise)
    EXPECT_NEAR(turned.x(), 110, 1e-9);
    EXPECT_NEAR(turned.y(), 80, 1e-9);
}

TEST(ThirdsGrid, LinesAtThirdsWithShadowAndNothingWhenSmallOrInvisible) {
    const QRect rect(10, 20, 100, 50);  // thirds at x 43, 76 and y 36, 53
    const auto lines = calls_of(record([&](QPainter& p) { op::draw_thirds_grid(p, rect, 0.5); }), PaintCall::LINES);
    // Each of the two thirds takes four calls: vertical and horizontal shadow, then vertical and
    // horizontal line. Indices 0 to 3 therefore belong to the first third and 4 to 7 to the
    // second.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].lines.front(), QLineF(44, 20, 44, 69));  // shadow one pixel right
    EXPECT_EQ(lines[1].lines.front(), QLineF(10, 37, 109, 37));  // and one pixel down
    // Integer division places the lines: 10 + 100 / 3 = 43 and 20 + 50 / 3 = 36. They end on the
    // last pixel inside the rectangle, 109 across and 69 down.
    EXPECT_EQ(lines[2].lines.front(), QLineF(43, 20, 43, 69));
    EXPECT_EQ(lines[3].lines.front(), QLineF(10, 36, 109, 36));
    EXPECT_EQ(lines[6].lines.front(), QLineF(76, 20, 76, 69));
    EXPECT_EQ(lines[7].lines.front(), QLineF(10, 53, 109, 53));
    EXPECT_EQ(lines[0].pen.color(), op::color(CC::HALO, 33));    // trunc(150 * 0.45 * 0.5)
    EXPECT_EQ(lines[2].pen.color(), op::color(CC::THIRDS, 47));  // trunc(95 * 0.5)

    const auto grid_alpha = [&](double scale) {
        const auto calls = calls_of(record([&](QPainter& p) { op::draw_thirds_grid(p, rect, scale); }), PaintCall::LINES);
        // Index 2 is the first grid line after the two shadows; at() throws if the grid was not
        // drawn.
        return calls.at(2).pen.color().alpha();
    };
    EXPECT_EQ(grid_alpha(3.0), CC::THIRDS.a);  // the scale is clamped to 1 for the grid

    // The 100 by 23 case shows that one short side is enough to drop the grid. A scale of zero or
    // below must record no call at all, not merely transparent lines.
    for (const auto& [r, scale] : {std::pair(QRect(0, 0, 20, 30), 1.0), std::pair(QRect(0, 0, 100, 23), 1.0),
                                   std::pair(QRect(0, 0, 100, 100), 0.0), std::pair(QRect(0, 0, 100, 100), -1.0)}) {
        EXPECT_TRUE(record([&](QPainter& p) { op::draw_thirds_grid(p, r, scale); }).empty()) << r.width();
    }
}

// The scrim colour is translucent, so equality with the reference catches both kinds of seam
// error: an area painted twice comes out darker, and a gap stays white. A hole reaching past the
// viewport counts only where they overlap; (0, 0, 60, 80) leaves x 10 to 59 and y 20 to 79 clear.
TEST(Scrim, UnrotatedHoleDimsExactlyTheViewportOutsideIt) {
    // Reference: the viewport minus the hole as a path, filled pixel-exactly.
    const QRect viewport(10, 20, 180, 150);
    const QRect holes[] = {
        {50, 60, 100, 70},   // inside
        {0, 0, 60, 80},      // over the top-left corner
        {150, 100, 90, 90},  // over the bottom-right corner
        {0, 0, 300, 300},    // covers everything
        {195, 5, 3, 3},      // outside the viewport
        {10, 20, 1, 1},      // one pixel at the corner
    };
    for (const QRect& hole : holes) {
        SCOPED_TRACE(testing::Message() << hole.x() << "," << hole.y() << " " << hole.width() << "x" << hole.height());
        QImage drawn = white_image(200, 200);
        {
            QPainter p(&drawn);
            op::draw_scrim(p, viewport, hole, CC::SCRIM_ALPHA_ACTIVE);
        }
        QImage expected = white_image(200, 200);
        {
            QPainter p(&expected);
            QPainterPath area;
            area.addRect(QRectF(viewport));
            QPainterPath cut;
            cut.addRect(QRectF(hole));
            p.fillPath(area.subtracted(cut), op::color(CC::SCRIM, CC::SCRIM_ALPHA_ACTIVE));
        }
        EXPECT_EQ(drawn, expected);
    }
}

TEST(Scrim, DimsOutsideTheHoleAndLeavesARotatedWindowClear) {
    const QRect viewport(0, 0, 200, 200);
    const QRect hole(50, 50, 100, 100);  // centre (99, 99)
    const auto dimmed = [](const QImage& img, int x, int y) { return img.pixelColor(x, y) != QColor(Qt::white); };

    QImage straight = white_image(200, 200);
    {
        QPainter p(&straight);
        op::draw_scrim(p, viewport, hole, CC::SCRIM_ALPHA_ACTIVE);
    }
    EXPECT_TRUE(dimmed(straight, 10, 10));
    EXPECT_FALSE(dimmed(straight, 55, 55));
    EXPECT_FALSE(dimmed(straight, 99, 99));
    // Black at 148/255 leaves 255 - 148 = 107 of the white; the tolerance of 1 allows for rounding
    // in the blend.
    EXPECT_NEAR(straight.pixelColor(10, 10).red(), 107, 1);  // 148/255 black over white

    QImage turned = white_image(200, 200);
    {
        QPainter p(&turned);
        p.setRenderHint(QPainter::Antialiasing);
        op::draw_scrim(p, viewport, hole, CC::SCRIM_ALPHA_IDLE, 45.0);
    }
    // Turned by 45 degrees, the square reaches about 50 * 1.414 = 70.7 from its centre along each
    // axis. The point (55, 55) is 44 + 44 = 88 away when both offsets are added, so it is dimmed;
    // (99, 35) is 64 away and stays clear.
    EXPECT_TRUE(dimmed(turned, 55, 55));    // corner of the square, outside the diamond
    EXPECT_FALSE(dimmed(turned, 99, 35));   // tip of the diamond, above the square
    EXPECT_FALSE(dimmed(turned, 99, 99));
    EXPECT_TRUE(dimmed(turned, 5, 195));

    // An empty hole paints nothing, whereas a non-empty hole outside the viewport dims all of it.
    // Zero and negative alpha also end without a paint call.
    for (const auto& [h, alpha] : {std::pair(hole, 0), std::pair(hole, -5), std::pair(QRect(50, 50, 0, 10), 100)}) {
        EXPECT_TRUE(record([&](QPainter& p) { op::draw_scrim(p, viewport, h, alpha); }).empty());
    }
}

TEST(Pill, SizeAndTextPlacementFollowTheFont) {
    QImage image = white_image(400, 100);
    QPainter p(&image);
    const QFontMetrics fm(p.font());
    const QString primary = QStringLiteral("1200 × 800");
    const QString secondary = QStringLiteral("Aspect 3:2");

    // The expected sizes come from the painter's own font metrics, so they hold for whichever font
    // is installed. The padding is 7 on the left and right and 4 above and below, with 6 between
    // the two texts.
    EXPECT_EQ(op::pill_size(p, primary), QSize(fm.horizontalAdvance(primary) + 14, fm.height() + 8));
    EXPECT_EQ(op::pill_size(p, primary, secondary),
              QSize(fm.horizontalAdvance(primary) + 6 + fm.horizontalAdvance(secondary) + 14, fm.height() + 8));

    RecordingPaintDevice device;
    QRect covered;
    {
        QPainter rp(&device);
        // The recording device's painter gets the same font, otherwise its pill could not be
        // compared with sizes measured on the image.
        rp.setFont(p.font());
        covered = op::draw_pill(rp, QPoint(20, 30), primary, secondary);
    }
    EXPECT_EQ(covered, QRect(QPoint(20, 30), op::pill_size(p, primary, secondary)));
    const auto paths = calls_of(device.engine.calls, PaintCall::PATH);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].brush.color(), op::color(CC::PILL_BG));
    EXPECT_EQ(paths[0].pen.style(), Qt::NoPen);
    EXPECT_EQ(paths[0].path.boundingRect(), QRectF(covered));

    const auto texts = calls_of(device.engine.calls, PaintCall::TEXT);
    ASSERT_EQ(texts.size(), 2u);
    // Text is placed by its baseline, not its top: the pill's y of 30, the padding of 4, then the
    // font's ascent. The x of 27 is 20 plus the side padding of 7.
    const qreal baseline = 30 + 4 + fm.ascent();
    EXPECT_EQ(texts[0].text, primary);
    EXPECT_EQ(texts[0].text_origin, QPointF(27, baseline));
    EXPECT_EQ(texts[0].pen.color(), op::color(CC::PILL_TEXT));
    EXPECT_EQ(texts[1].text, secondary);
    EXPECT_EQ(texts[1].text_origin, QPointF(27 + fm.horizontalAdvance(primary) + 6, baseline));
    EXPECT_EQ(texts[1].pen.color(), op::color(CC::PILL_TEXT_MUTED));

    // Colours given by the caller.
    RecordingPaintDevice custom;
    {
        QPainter rp(&custom);
        // The text colour comes before the background colour. With no secondary text given, a
        // single text call is expected.
        op::draw_pill(rp, QPoint(0, 0), primary, {}, QColor(Qt::yellow), QColor(Qt::blue));
    }
    EXPECT_EQ(calls_of(custom.engine.calls, PaintCall::PATH).at(0).brush.color(), QColor(Qt::blue));
    ASSERT_EQ(calls_of(custom.engine.calls, PaintCall::TEXT).size(), 1u);
    EXPECT_EQ(calls_of(custom.engine.calls, PaintCall::TEXT)[0].pen.color(), QColor(Qt::yellow));
}

TEST(OverlayPainter, EveryFunctionLeavesThePainterAsItFoundIt) {
    const QRect r(20, 20, 120, 80);
    // The angles are non-zero where a function takes one, so the drawing has to change the
    // transform and then put it back.
    const std::vector<std::function<void(QPainter&)>> draws{
        [&](QPainter& p) { op::draw_stroked_rect(p, r, Qt::red, 1, CC::GUIDE_DASH, 7.0, 95); },
        [&](QPainter& p) { op::draw_scrim(p, QRect(0, 0, 200, 150), r, 82, 5.0); },
        [&](QPainter& p) { op::draw_thirds_grid(p, r, 0.7, -3.0); },
        [&](QPainter& p) { op::draw_corner_handles(p, r, Qt::white); },
        [&](QPainter& p) { op::draw_pill(p, QPoint(5, 5), "a", "b"); },
    };
    for (std::size_t i = 0; i < draws.size(); ++i) {
        QImage image = white_image(200, 150);
        QPainter p(&image);
        // Pen, brush, transform and opacity all differ from the painter's defaults. A function
        // that reset them to defaults instead of restoring the caller's values would therefore
        // fail; the index in the message tells which one.
        const QPen pen(Qt::green, 5, Qt::DotLine);
        const QBrush brush(Qt::cyan, Qt::Dense3Pattern);
        QTransform transform;
        transform.translate(3, 4);
        p.setPen(pen);
        p.setBrush(brush);
        p.setTransform(transform);
        p.setOpacity(0.8);
        draws[i](p);
        EXPECT_EQ(p.pen(), pen) << i;
        EXPECT_EQ(p.brush(), brush) << i;
        EXPECT_EQ(p.transform(), transform) << i;
        EXPECT_DOUBLE_EQ(p.opacity(), 0.8) << i;
    }
}

}  // namespace
}  // namespace framory
