/*
 * Draws the parts of a crop overlay with a caller's QPainter: outline, shade around a hole, thirds
 * grid, handles and text pills. The functions hold no state between calls, and those that draw
 * restore the painter before returning. Lines are laid over a darker or wider underlay so that
 * they stand out from the picture. Sizing and placement of pills are separate from drawing, so a
 * caller can measure with pill_size(), choose a corner with anchor_pill_above() and then call
 * draw_pill(), keeping the same font throughout.
 */
#include "ui_widgets/overlay_painter.h"

#include "core/gui/qt_colors.h"

#include <QFontMetrics>
#include <QLine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <array>

namespace framory::overlay_painter {
namespace {

using CC = CropColors;

// Qt applies the last added step first, so a point is moved to the origin, turned and moved back.
// About centre (10, 0) by 90 degrees, (20, 0) becomes (10, 0), then (0, 10), then (10, 10).
QTransform turn_about(const QPointF& centre, double angle) {
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(angle);
    turn.translate(-centre.x(), -centre.y());
    return turn;
}

// Turns the painter about a centre point; callers save and restore around it.
void rotate_about(QPainter& painter, const QPointF& centre, double angle) {
    // Passing true combines the turn with the transform already set, so a caller's own scaling or
    // offset survives.
    painter.setWorldTransform(turn_about(centre, angle), true);
}

// Qt measures dash patterns in pen widths: divide so that the lengths stay in pixels.
QPen outline_pen(const QColor& c, int width, const std::optional<DashPattern>& dash) {
    QPen pen(c, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    if (dash) {
        // A width of 0 would divide by zero. At width 3, a dash of 6 px becomes 2 pen widths.
        const qreal w = std::max(width, 1);
        pen.setDashPattern({dash->on / w, dash->off / w});
    }
    return pen;
}

}  // namespace

QColor color(const Rgba& token, std::optional<int> alpha) { return to_qcolor(token, alpha); }

void draw_stroked_rect(QPainter& painter, const QRect& rect, const QColor& line_color, int line_width,
                       std::optional<DashPattern> dash, double rotation, std::optional<int> halo_alpha) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    if (rotation != 0.0) rotate_about(painter, QPointF(rect.center()), rotation);
    // The halo goes first and is 2 wider, so 1 px shows on either side of the line. Since
    // outline_pen() divides by each pen's own width, both dash patterns repeat at the same pixel
    // distance.
    painter.setPen(outline_pen(color(CC::HALO, halo_alpha), line_width + 2, dash));
    painter.drawRect(rect);
    painter.setPen(outline_pen(line_color, line_width, dash));
    painter.drawRect(rect);
    painter.restore();
}

void draw_scrim(QPainter& painter, const QRect& viewport, const QRect& hole, int alpha, double rotation) {
    if (alpha <= 0 || !hole.isValid()) return;
    const QColor shade = color(CC::SCRIM, std::min(alpha, 255));
    if (rotation == 0.0) {
        // Up to four bands around the hole: far cheaper than filling a subtracted path, and the
        // same pixels since every edge lies on whole pixels.
        const QRect inner = viewport.intersected(hole);
        painter.save();
        painter.setPen(Qt::NoPen);
        // A hole wholly outside the viewport leaves nothing to spare, so everything is shaded.
        if (inner.isEmpty()) {
            painter.fillRect(viewport, shade);
        } else {
            // QRect edges are inclusive, hence the steps of 1. With a viewport of 0 to 99 both
            // ways and a hole at columns 20 to 59, rows 30 to 69, the bands are rows 0 to 29, rows
            // 70 to 99, and columns 0 to 19 and 60 to 99 beside the hole. They must not overlap,
            // or the translucent shade would darken twice.
            const QRect bands[] = {
                QRect(QPoint(viewport.left(), viewport.top()), QPoint(viewport.right(), inner.top() - 1)),
                QRect(QPoint(viewport.left(), inner.bottom() + 1), QPoint(viewport.right(), viewport.bottom())),
                QRect(QPoint(viewport.left(), inner.top()), QPoint(inner.left() - 1, inner.bottom())),
                QRect(QPoint(inner.right() + 1, inner.top()), QPoint(viewport.right(), inner.bottom())),
            };
            for (const QRect& band : bands) {
                // Where the hole touches a viewport edge, that band has zero width or height and
                // is skipped.
                if (band.isValid()) painter.fillRect(band, shade);
            }
        }
        painter.restore();
        return;
    }
    QPainterPath hole_path;
    hole_path.addRect(QRectF(hole));
    // The pivot is the same integer centre that draw_stroked_rect() uses, so hole and outline stay
    // aligned when turned.
    hole_path = turn_about(QPointF(hole.center()), rotation).map(hole_path);
    QPainterPath area;
    area.addRect(QRectF(viewport));
    area = area.subtracted(hole_path);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillPath(area, shade);
    painter.restore();
}

void draw_thirds_grid(QPainter& painter, const QRect& rect, double alpha_scale, double rotation) {
    constexpr int MIN_SIDE = 24;
    if (alpha_scale <= 0.0 || rect.width() < MIN_SIDE || rect.height() < MIN_SIDE) return;
    painter.save();
    if (rotation != 0.0) rotate_about(painter, QPointF(rect.center()), rotation);
    // The grid never exceeds its token's alpha, while a scale above 1 can still strengthen the
    // shadow, up to 255.
    const int grid_alpha = static_cast<int>(CC::THIRDS.a * std::clamp(alpha_scale, 0.0, 1.0));
    const int shadow_alpha = std::min(255, static_cast<int>(CC::HALO.a * 0.45 * alpha_scale));
    const QPen grid(color(CC::THIRDS, grid_alpha), 1);
    const QPen shadow(color(CC::HALO, shadow_alpha), 1);
    for (int i = 1; i <= 2; ++i) {
        // Multiplying before dividing keeps the rounding small: for width 101 the second line is
        // at 202 / 3 = 67, not 33 * 2 = 66.
        const int x = rect.left() + rect.width() * i / 3;
        const int y = rect.top() + rect.height() * i / 3;
        painter.setPen(shadow);
        painter.drawLine(x + 1, rect.top(), x + 1, rect.bottom());
        painter.drawLine(rect.left(), y + 1, rect.right(), y + 1);
        painter.setPen(grid);
        painter.drawLine(x, rect.top(), x, rect.bottom());
        painter.drawLine(rect.left(), y, rect.right(), y);
    }
    painter.restore();
}

// An arm takes at most a third of either side and a bar at most a quarter, until the minimums of 6
// and 8 win. A 90 by 60 rect with arm_length 40 gives arm 20 and bar 15; a 12 by 12 one gives 6
// and 8, so a bar can be longer than an arm.
HandleLengths corner_handle_lengths(const QRect& rect, int arm_length) {
    const int arm = std::max(6, std::min({arm_length, rect.width() / 3, rect.height() / 3}));
    const int bar = std::max(8, std::min({arm, rect.width() / 4, rect.height() / 4}));
    return {arm, bar};
}

void draw_corner_handles(QPainter& painter, const QRect& rect, const QColor& line_color, int arm_length,
                         int thickness) {
    const auto [arm, bar] = corner_handle_lengths(rect, arm_length);
    // Moves the centre of the stroke inwards so that its thickness lies within the rect: at
    // thickness 4 the shift is 2.
    const int inset = thickness / 2;
    const int l = rect.left() + inset;
    const int r = rect.right() - inset;
    const int t = rect.top() + inset;
    const int b = rect.bottom() - inset;
    const int cx = rect.center().x();
    const int cy = rect.center().y();
    const std::array<QLine, 12> segments{{
        {l, t, l + arm, t}, {l, t, l, t + arm},                  // top left
        {r - arm, t, r, t}, {r, t, r, t + arm},                  // top right
        {l, b - arm, l, b}, {l, b, l + arm, b},                  // bottom left
        {r, b - arm, r, b}, {r - arm, b, r, b},                  // bottom right
        {cx - bar / 2, t, cx + bar / 2, t}, {cx - bar / 2, b, cx + bar / 2, b},  // top, bottom
        {l, cy - bar / 2, l, cy + bar / 2}, {r, cy - bar / 2, r, cy + bar / 2},  // left, right
    }};
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // All halos are drawn before any line, otherwise one segment's halo would cover its
    // neighbour's line where they meet.
    painter.setPen(QPen(color(CC::HALO), thickness + 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawLines(segments.data(), static_cast<int>(segments.size()));
    painter.setPen(QPen(line_color, thickness, Qt::SolidLine, Qt::FlatCap));
    painter.drawLines(segments.data(), static_cast<int>(segments.size()));
    painter.restore();
}

// Measures with the painter's current font, so set the font before calling. An empty secondary
// text takes no gap either.
QSize pill_size(const QPainter& painter, const QString& primary, const QString& secondary) {
    const QFontMetrics fm(painter.font());
    int width = fm.horizontalAdvance(primary) + 2 * CC::PILL_PAD_X;
    if (!secondary.isEmpty()) width += CC::PILL_GAP + fm.horizontalAdvance(secondary);
    return {width, fm.height() + 2 * CC::PILL_PAD_Y};
}

QRect draw_pill(QPainter& painter, const QPoint& top_left, const QString& primary, const QString& secondary,
                std::optional<QColor> primary_color, std::optional<QColor> background) {
    const QRect rect(top_left, pill_size(painter, primary, secondary));
    const QFontMetrics fm(painter.font());
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(background.value_or(color(CC::PILL_BG)));
    painter.drawRoundedRect(rect, CC::PILL_RADIUS, CC::PILL_RADIUS);
    // drawText() with a point expects the baseline, not the top of the text, hence the ascent.
    const int baseline = rect.top() + CC::PILL_PAD_Y + fm.ascent();
    const int x = rect.left() + CC::PILL_PAD_X;
    painter.setPen(primary_color.value_or(color(CC::PILL_TEXT)));
    painter.drawText(QPoint(x, baseline), primary);
    if (!secondary.isEmpty()) {
        painter.setPen(color(CC::PILL_TEXT_MUTED));
        painter.drawText(QPoint(x + fm.horizontalAdvance(primary) + CC::PILL_GAP, baseline), secondary);
    }
    painter.restore();
    return rect;
}

QPoint anchor_pill_above(const QRect& anchor, const QRect& viewport, const QSize& pill,
                         std::optional<QRect> keep_clear) {
    constexpr int gap = CC::PILL_GAP;
    // Starts at the anchor's left edge and is held inside the right margin; if the pill is too
    // wide for the viewport, the left margin wins.
    const int x = std::max(viewport.left() + gap, std::min(anchor.left(), viewport.right() - pill.width() - gap));
    const int inside = anchor.top() + gap;
    // Candidates in order of preference: above, below, then inside the top edge. For an anchor on
    // rows 100 to 199, a pill 20 high and a gap of 4, these would be 76, 203 and 104.
    for (const int top : {anchor.top() - pill.height() - gap, anchor.bottom() + gap, inside}) {
        const bool fits = top >= viewport.top() + gap && top + pill.height() <= viewport.bottom() - gap;
        if (fits && !(keep_clear && QRect(QPoint(x, top), pill).intersects(*keep_clear))) return {x, top};
    }
    // Nothing fits: inside the top edge, clamped into the viewport (its top bound winning).
    const int top = std::max(viewport.top() + gap, std::min(inside, viewport.bottom() - pill.height() - gap));
    // This last resort does not consult keep_clear, so the pill may overlap that area.
    return {x, top};
}

}  // namespace framory::overlay_painter
