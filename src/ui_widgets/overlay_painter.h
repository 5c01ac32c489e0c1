// Drawing functions for every shape painted over the photo in the image view: stroked outlines
// with a dark halo, the dimmed surround, the rule-of-thirds grid, crop handles and the rounded
// "pill" that carries every readout and label. All draw in widget pixels with the painter they
// are given, and leave its state (pen, brush, transform, ...) as they found it.
//
// Rotations are in degrees about the centre of the rectangle concerned, positive clockwise on
// screen; 0.0 applies no transform. A QRect's right/bottom are its last column/row.
#pragma once

#include "core/styles.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;

namespace framory::overlay_painter {

// The token as a colour, its alpha replaced when one is given.
QColor color(const Rgba& token, std::optional<int> alpha = std::nullopt);

// The rectangle's outline twice: HALO (or HALO at halo_alpha) at line_width + 2, then the line.
// dash: on/off lengths in pixels, kept in pixels whatever the pen width; none for solid.
void draw_stroked_rect(QPainter& painter, const QRect& rect, const QColor& line_color, int line_width = 2,
                       std::optional<DashPattern> dash = std::nullopt, double rotation = 0.0,
                       std::optional<int> halo_alpha = std::nullopt);

// Fills the viewport minus the (rotated) hole with SCRIM at alpha; nothing when alpha <= 0 or
// the hole is not a valid rectangle.
void draw_scrim(QPainter& painter, const QRect& viewport, const QRect& hole, int alpha, double rotation = 0.0);

// Lines at the thirds with a one-pixel shadow; nothing when alpha_scale <= 0 or the rectangle is
// under 24 pixels wide or high.
void draw_thirds_grid(QPainter& painter, const QRect& rect, double alpha_scale = 1.0, double rotation = 0.0);

// Two-way brackets at the corners and one-way bars at the edge midpoints, inside the rectangle.
void draw_corner_handles(QPainter& painter, const QRect& rect, const QColor& line_color, int arm_length = 18,
                         int thickness = 3);

// Arm and edge-bar lengths draw_corner_handles uses for a rectangle.
struct HandleLengths {
    int arm;
    int bar;
};
HandleLengths corner_handle_lengths(const QRect& rect, int arm_length = 18);

// Size of a pill with the painter's current font.
QSize pill_size(const QPainter& painter, const QString& primary, const QString& secondary = QString());

// Draws a pill at top_left; returns the rectangle it covers.
QRect draw_pill(QPainter& painter, const QPoint& top_left, const QString& primary,
                const QString& secondary = QString(), std::optional<QColor> primary_color = std::nullopt,
                std::optional<QColor> background = std::nullopt);

// Where a pill of the size goes: above the anchor, else below it, else just inside its top edge,
// keeping PILL_GAP from the viewport's sides and off keep_clear; clamped inside when none fits.
QPoint anchor_pill_above(const QRect& anchor, const QRect& viewport, const QSize& pill,
                         std::optional<QRect> keep_clear = std::nullopt);

}  // namespace framory::overlay_painter
