// The input side of the image view: mouse, wheel, focus and keys turned into crop, guide
// placement, deskew, picker and loupe gestures. A gesture edits only the view's own copy of the
// crop and reports the result once, when it ends.
#include "ui_widgets/image_view_with_crop.h"

#include "core/constants.h"
#include "core/logging_config.h"
#include "core/pymath.h"
#include "models/image_state.h"
#include "ui_widgets/zoom_magnifier.h"

#include <fmt/format.h>

#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

namespace framory {
namespace {

Logger& gesture_log() { return get_logger("ui_widgets.image_view"); }

// Side of the square around each handle point in which the handle is hit.
constexpr int HANDLE_HOVER_AREA = 64;
// Fifty widget pixels of horizontal drag turn the picture by one degree (50 * 0.02). Vertical
// movement plays no part.
constexpr double DESKEW_DEGREES_PER_PIXEL = 0.02;
constexpr double KEY_GROW = 1.01;
constexpr double KEY_SHRINK = 0.99;
// A key move steps this fraction of the image's width or height (at least one pixel).
constexpr double KEY_STEP_FRACTION = 0.005;

struct SnapCandidate {
    const char* label;
    double value;
};
// Tried in order; a later candidate wins only when strictly closer.
constexpr std::array<SnapCandidate, 5> SNAP_CANDIDATES{{
    {"1:1", 1.0},
    {"3:2", 1.5},
    {"3:2", 2.0 / 3.0},
    {"4:3", 4.0 / 3.0},
    {"4:3", 3.0 / 4.0},
}};

// In hit order: on a small crop the corners take the overlapping areas.
constexpr std::array<const char*, 8> HANDLE_NAMES{"top-left", "top-right", "bottom-left", "bottom-right",
                                                  "top",      "bottom",    "left",        "right"};

// The last return serves "left" and "right", and would equally serve any name not matched above
// it, so a new handle name needs its own line here.
Qt::CursorShape handle_cursor(const QString& handle) {
    if (handle == QLatin1String("top-left") || handle == QLatin1String("bottom-right")) return Qt::SizeFDiagCursor;
    if (handle == QLatin1String("top-right") || handle == QLatin1String("bottom-left")) return Qt::SizeBDiagCursor;
    if (handle == QLatin1String("top") || handle == QLatin1String("bottom")) return Qt::SizeVerCursor;
    return Qt::SizeHorCursor;
}

// Zero counts as positive, so a Shift drawing with no sideways movement still opens to the right.
// With dx = 0 and dy = 50 the nearest ratio is 2:3, the width becomes 33 and the corner lands at
// start + (33, 50).
int direction(int delta) { return delta < 0 ? -1 : 1; }

// max/min rather than std::clamp: a range can be empty when a crop is larger than the image.
int clamp_into(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// Runs one event handler: an exception is logged and swallowed, and the overlay fades follow
// whatever gesture state was reached.
template <typename Body>
void guarded(ImageViewWithCrop& view, const char* handler, Body&& body) {
    // Qt's event dispatch is not built to carry exceptions, so nothing thrown by a handler body
    // may leave it. The gesture flags stay as they were at the throw, and the fade call below
    // works from those.
    try {
        body();
    } catch (const std::exception& e) {
        gesture_log().log_exception(LogLevel::ERROR, fmt::format("Error in {}: {}", handler, e.what()), e.what());
    } catch (...) {
        gesture_log().log_exception(LogLevel::ERROR, fmt::format("Error in {}: unknown error", handler),
                                    "unknown error");
    }
    view.sync_overlay_animation();
}

}  // namespace

// ---- Queries -----------------------------------------------------------------------------------

ImageViewWithCrop::AspectSnap ImageViewWithCrop::snap_aspect(double width, double height) {
    // A zero height gives an infinite ratio. Its distance to each candidate is then infinite too,
    // none is strictly smaller than the starting distance, and the result stays "none" with the
    // value 1.0, which callers can still divide by.
    const double ratio = height == 0.0 ? std::numeric_limits<double>::infinity() : width / height;
    AspectSnap best{QStringLiteral("none"), 1.0};
    double best_distance = std::numeric_limits<double>::infinity();
    for (const SnapCandidate& candidate : SNAP_CANDIDATES) {
        const double distance = std::abs(ratio - candidate.value);
        // There is no limit on how far away a match may be: a ratio of 2.0 still snaps to 3:2. For
        // 500 x 400 the ratio is 1.25: 1:1 is 0.25 away, 3:2 is equally far and so does not
        // replace it, and 4:3 wins at about 0.08.
        if (distance < best_distance) {
            best_distance = distance;
            best = {QLatin1String(candidate.label), candidate.value};
        }
    }
    return best;
}

// The test is made in widget pixels, so the grab areas keep their size whatever the scale of the
// preview. The points below must stay in the order of HANDLE_NAMES, because the index of the first
// hit picks the name.
std::optional<QString> ImageViewWithCrop::handle_at(const QPoint& pos) const {
    if (!valid_crop_enabled()) return std::nullopt;
    const QRect s = image_to_screen(crop_rect);
    if (!s.isValid()) return std::nullopt;
    const QPoint c = s.center();
    const std::array<QPoint, 8> points{s.topLeft(),         s.topRight(),           s.bottomLeft(),
                                       s.bottomRight(),     QPoint(c.x(), s.top()), QPoint(c.x(), s.bottom()),
                                       QPoint(s.left(), c.y()), QPoint(s.right(), c.y())};
    const int half = HANDLE_HOVER_AREA / 2;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Each area is centred on its point: a corner at (100, 100) is hit from 68 to 131 in both
        // directions. Between these squares an edge of a large crop cannot be grabbed.
        const QRect area(points[i] - QPoint(half, half), QSize(HANDLE_HOVER_AREA, HANDLE_HOVER_AREA));
        if (area.contains(pos)) return QLatin1String(HANDLE_NAMES[i]);
    }
    return std::nullopt;
}

// crop_enabled alone is not enough, since a drawing switches it on before any rectangle exists.
// Key edits and handle hits rely on a width and height above zero.
bool ImageViewWithCrop::valid_crop_enabled() const {
    return crop_enabled && crop_rect.width() > 0 && crop_rect.height() > 0;
}

bool ImageViewWithCrop::image_size_known() const { return original_size_.isValid() && !original_size_.isEmpty(); }

Qt::KeyboardModifiers ImageViewWithCrop::keyboard_now() const {
    // Either source is enough: the keyboard as the window system reports it now, or the modifiers
    // carried by the mouse event. The mouse handlers store event_modifiers_ first, before any
    // gesture code asks.
    return QGuiApplication::queryKeyboardModifiers() | event_modifiers_;
}

// The main window answers synchronously by switching to WORK and refreshing the view, so the
// gesture goes on over the uncropped preview.
void ImageViewWithCrop::leave_final() {
    // The signal is a toggle, so it may go out only in FINAL; sent in WORK it would ask for the
    // switch in the wrong direction.
    if (preview_mode_ == PreviewMode::FINAL) emit preview_mode_toggled();
}

// ---- Placement ---------------------------------------------------------------------------------

void ImageViewWithCrop::start_interactive_crop_positioning(const QRect& rect) {
    // A second call during a placement must not get through, because it would replace the starting
    // pointer and corner that the running drag is measured from.
    if (rect.isEmpty() || is_positioning_crop) return;
    is_positioning_crop = true;
    positioning_rect = rect;
    crop_rect = rect;
    positioning_start_top_left_ = rect.topLeft();
    // No mouse event comes with this call, so the pointer is read from the system. Later moves are
    // measured from here, which keeps the crop from jumping to the pointer on the first one.
    positioning_start_pointer_ = mapFromGlobal(QCursor::pos());
    crop_enabled = true;
    // No button is held during a placement, and Qt delivers such moves only while mouse tracking
    // is on.
    setMouseTracking(true);
    leave_final();
    setCursor(Qt::OpenHandCursor);
    sync_overlay_animation();
    update();
}

// The crop's starting corner is mapped to the screen, shifted by the pointer's whole displacement
// and mapped back. With the preview shown at half size, 10 widget pixels move the crop by about 20
// preview pixels. Measuring from the fixed start rather than from the previous move keeps rounding
// errors from adding up.
void ImageViewWithCrop::drag_crop(const QPoint& pointer, const QPoint& start_pointer, const QPoint& start_top_left,
                                  QSize size) {
    const QRect start_screen = image_to_screen(start_top_left.x(), start_top_left.y(), 1, 1);
    const QRect mapped = screen_to_image(QRect(start_screen.topLeft() + (pointer - start_pointer), QSize(1, 1)));
    if (!mapped.isValid()) return;
    // The mapping above keeps just the corner inside the image, so the crop's size is taken into
    // account here: a 300 wide crop in a 1000 wide image stops at x = 700. For a crop wider than
    // the image the upper limit is negative and x becomes 0.
    const int x = clamp_into(mapped.x(), 0, original_size_.width() - size.width());
    const int y = clamp_into(mapped.y(), 0, original_size_.height() - size.height());
    crop_rect.moveTo(x, y);
    update();
}

// ---- Resizing ----------------------------------------------------------------------------------

void ImageViewWithCrop::resize_crop_to(const QPoint& pointer) {
    // The pointer is clamped into the image by this mapping, so a drag that leaves the picture
    // holds the moving edge at the border. Without a shown image the result is invalid and the
    // crop stays as it is.
    const QRect at = screen_to_image(QRect(pointer, QSize(1, 1)));
    if (!at.isValid() || !resize_handle) return;
    const Qt::KeyboardModifiers keys = keyboard_now();
    const bool shift = shift_key_down || keys.testFlag(Qt::ShiftModifier);
    const bool option = keys.testFlag(Qt::AltModifier);

    const QString& handle = *resize_handle;
    // A corner name contains two of these words and an edge name one, so the same code serves all
    // eight handles and moves just the edges named.
    const bool moves_left = handle.contains(QLatin1String("left"));
    const bool moves_right = handle.contains(QLatin1String("right"));
    const bool moves_top = handle.contains(QLatin1String("top"));
    const bool moves_bottom = handle.contains(QLatin1String("bottom"));

    // Edges; right and bottom lie just past the last pixel.
    const QRect& s = resize_start_rect;
    // Each move starts again from the rectangle at the press, not from the last result, so
    // snapping and mirroring can be switched on and off in mid-drag. The sums are written out
    // because QRect::right() and bottom() give the last pixel, one less than needed here.
    const int start_left = s.x(), start_top = s.y();
    const int start_right = s.x() + s.width(), start_bottom = s.y() + s.height();
    int left = start_left, top = start_top, right = start_right, bottom = start_bottom;
    if (moves_left) left = at.x();
    if (moves_right) right = at.x();
    if (moves_top) top = at.y();
    if (moves_bottom) bottom = at.y();

    // Crossing the opposite edge leaves one pixel at that edge.
    if (right <= left) {
        // The moving edge gives way and the fixed one holds. With edges at 100 and 400, a left
        // handle dragged to 450 ends at 399. This also guarantees a height of at least 1 for the
        // division in the snapping below.
        if (moves_left)
            left = right - 1;
        else
            right = left + 1;
    }
    if (bottom <= top) {
        if (moves_top)
            top = bottom - 1;
        else
            bottom = top + 1;
    }

    const bool corner = (moves_left || moves_right) && (moves_top || moves_bottom);
    if (shift && corner) {
        const int width = right - left;
        const int height = bottom - top;
        const AspectSnap snap = snap_aspect(width, height);
        current_auto_aspect = snap.label;
        // The side that is too long for the ratio is cut, so the snapped crop stays within the
        // dragged one. A 400 x 250 drag has the ratio 1.6, snaps to 3:2 and becomes 375 x 250. The
        // cut is taken at the dragged edge, which leaves the opposite corner where it was.
        if (static_cast<double>(width) / height > snap.value) {
            const int new_width = static_cast<int>(height * snap.value);
            if (moves_left)
                left = right - new_width;
            else
                right = left + new_width;
        } else {
            const int new_height = static_cast<int>(width / snap.value);
            if (moves_top)
                top = bottom - new_height;
            else
                bottom = top + new_height;
        }
    } else {
        current_auto_aspect.reset();
    }

    // Option mirrors the change about the start rectangle.
    if (option) {
        // The opposite edge moves by the same amount the other way. With edges at 100 and 400, a
        // left edge dragged to 80 puts the right one at 400 - (80 - 100) = 420. This must follow
        // the snapping, which may still shift the dragged edge.
        if (moves_left) right = start_right - (left - start_left);
        if (moves_right) left = start_left - (right - start_right);
        if (moves_top) bottom = start_bottom - (top - start_top);
        if (moves_bottom) top = start_top - (bottom - start_bottom);
    }

    const int image_w = original_size_.width();
    const int image_h = original_size_.height();
    // Left and top come first, because the lower limits of right and bottom are built on them. The
    // result lies in the image and is at least 1 x 1 even when mirroring has crossed the edges:
    // with edges at 100 and 400, a left edge dragged to 300 mirrors the right one to 200, which
    // becomes 301 here.
    left = clamp_into(left, 0, image_w - 1);
    top = clamp_into(top, 0, image_h - 1);
    right = clamp_into(right, left + 1, image_w);
    bottom = clamp_into(bottom, top + 1, image_h);
    crop_rect = QRect(left, top, right - left, bottom - top);
}

// ---- Hover and cursors -------------------------------------------------------------------------

void ImageViewWithCrop::hover(const QPoint& pos) {
    const QRect crop_screen = valid_crop_enabled() ? image_to_screen(crop_rect) : QRect();
    const QRect guide_screen = guide_shown_ && guide_rect_ ? image_to_screen(*guide_rect_) : QRect();
    const auto inside = [](const std::optional<QPoint>& p, const QRect& r) {
        return p && r.isValid() && r.contains(*p);
    };
    // The crop's hover readout and the guide label depend on these answers only.
    const bool changed = inside(current_mouse_pos, crop_screen) != inside(pos, crop_screen) ||
                         inside(current_mouse_pos, guide_screen) != inside(pos, guide_screen);
    // This may be stored only after the comparison above, which needs the previous position to
    // notice that the pointer crossed a border.
    current_mouse_pos = pos;
    if (changed) update();
    apply_hover_cursor(pos);
}

// The order of the tests follows handle_press, so that the cursor announces what a press would do:
// deskew handle, crop handle, then moving with Shift. Change the two together.
void ImageViewWithCrop::apply_hover_cursor(const QPoint& pos) {
    std::optional<Qt::CursorShape> shape;
    bool over_handle = false;
    const bool grabbable = valid_crop_enabled() && preview_mode_ == PreviewMode::WORK && !drawing_crop &&
                           !is_positioning_crop && !is_repositioning_crop;
    if (grabbable) {
        if (deskew_handle_hit(pos)) {
            shape = Qt::OpenHandCursor;
            over_handle = true;
        } else if (const std::optional<QString> handle = handle_at(pos)) {
            shape = handle_cursor(*handle);
            over_handle = true;
        } else if (shift_key_down && image_to_screen(crop_rect).contains(pos)) {
            shape = Qt::OpenHandCursor;
        }
    }
    // The cross replaces any handle cursor because a press with this modifier starts a new drawing
    // even on top of a handle. over_handle is left alone, so the handles stay painted.
    if (command_key_down) shape = Qt::CrossCursor;
    if (over_handle != show_handles) {
        show_handles = over_handle;
        update();
    }
    if (shape)
        setCursor(*shape);
    else
        unsetCursor();
}

// The cursor a gesture falls back to when it ends: the default one, unless a picker is armed or
// the loupe is shown, whose cursors stay.
void ImageViewWithCrop::restore_default_cursor() {
    if (_eyedropper.is_active())
        setCursor(_eyedropper.create_cursor());
    else if (zoom_->is_active())
        setCursor(Qt::BlankCursor);
    else
        unsetCursor();
}

// ---- Key edits ---------------------------------------------------------------------------------

void ImageViewWithCrop::scale_crop(double factor) {
    const int image_w = original_size_.width();
    const int image_h = original_size_.height();
    // The centre is kept as a fraction, so an odd size does not pull the crop to one side. A crop
    // at x = 100 and 200 wide has its centre at 200; growing it gives a width of 202 and x = 99.
    const double centre_x = crop_rect.x() + crop_rect.width() / 2.0;
    const double centre_y = crop_rect.y() + crop_rect.height() / 2.0;
    // Each side is rounded by itself, and a short one may not change at all: 40 * 1.01 is 40.4 and
    // rounds back to 40. Limiting the size to the image here, before the position, keeps the
    // ranges below from being empty.
    const int width = static_cast<int>(
        std::min<std::int64_t>(image_w, std::max<std::int64_t>(1, round_half_even_int(crop_rect.width() * factor))));
    const int height = static_cast<int>(
        std::min<std::int64_t>(image_h, std::max<std::int64_t>(1, round_half_even_int(crop_rect.height() * factor))));
    // At a border the crop is pushed back inside at its full new size, so its centre may shift
    // there.
    const int x = clamp_into(static_cast<int>(round_half_even_int(centre_x - width / 2.0)), 0, image_w - width);
    const int y = clamp_into(static_cast<int>(round_half_even_int(centre_y - height / 2.0)), 0, image_h - height);
    crop_rect = QRect(x, y, width, height);
}

void ImageViewWithCrop::move_crop_by_key(int dx, int dy) {
    const int image_w = original_size_.width();
    const int image_h = original_size_.height();
    // The steps differ between the axes of an image that is not square. A 4100 wide image gives 20
    // pixels; a 150 wide one would give 0, and the minimum of 1 keeps the key working.
    const int step_x = std::max(1, static_cast<int>(image_w * KEY_STEP_FRACTION));
    const int step_y = std::max(1, static_cast<int>(image_h * KEY_STEP_FRACTION));
    crop_rect.moveTo(clamp_into(crop_rect.x() + dx * step_x, 0, image_w - crop_rect.width()),
                     clamp_into(crop_rect.y() + dy * step_y, 0, image_h - crop_rect.height()));
}

// ---- Mouse -------------------------------------------------------------------------------------

void ImageViewWithCrop::mousePressEvent(QMouseEvent* event) {
    guarded(*this, "mousePressEvent", [&] { handle_press(event); });
}

void ImageViewWithCrop::mouseMoveEvent(QMouseEvent* event) {
    guarded(*this, "mouseMoveEvent", [&] { handle_move(event); });
}

void ImageViewWithCrop::mouseReleaseEvent(QMouseEvent* event) {
    guarded(*this, "mouseReleaseEvent", [&] { handle_release(event); });
}

// The checks run by priority and the first match ends the handler, so one press starts at most one
// gesture. The event is accepted up front, and the branches that have no use for it ignore it
// again so that it can reach the parent widget.
void ImageViewWithCrop::handle_press(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    event_modifiers_ = event->modifiers();
    event->accept();

    if (event->button() == Qt::RightButton) {
        // Shift+arrow edits belong to the image shown now, not to the one the click moves to.
        report_shift_edits();
        if (event->modifiers().testFlag(Qt::ShiftModifier))
            emit request_previous_image();
        else
            emit request_next_image();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (is_positioning_crop) {
        // A placement started from the menu has no G release to end it: the click drops it here.
        finish_crop_positioning();
        return;
    }

    // The badge is tested before the picker, so a click on it opens the menu and takes no colour
    // even while a picker is armed. The rectangle is the one of the last paint, which is what the
    // user sees.
    if (dust_badge_rect_.isValid() && dust_badge_rect_.contains(pos)) {
        open_dust_preview_menu(event->globalPosition().toPoint());
        return;
    }
    if (_eyedropper.is_active()) {
        complete_pick(pos);
        return;
    }
    // This stands before the check for a valid crop because a drawing needs none. crop_rect keeps
    // its old value until handle_release maps the drawn corners.
    if (event->modifiers().testFlag(Qt::ControlModifier)) {
        drawing_crop = true;
        start_pos = pos;
        current_pos = pos;
        crop_enabled = true;
        leave_final();
        update();
        return;
    }
    if (!valid_crop_enabled()) {
        event->ignore();
        return;
    }
    // Handles are drawn, and so grabbed, only over the picture the crop is cut from: in FINAL
    // they would lie unseen inside the cropped picture.
    const bool handles_shown = preview_mode_ == PreviewMode::WORK;
    // The deskew handle goes first because the grab area of the crop's top handle reaches 32
    // pixels above the edge and may overlap it.
    if (handles_shown && deskew_handle_hit(pos)) {
        is_rotating_deskew = true;
        deskew_start_angle_ = deskew_angle;
        gesture_start_pointer_ = pos;
        show_deskew_grid = true;
        setCursor(Qt::ClosedHandCursor);
        leave_final();
        update();
    } else if (std::optional<QString> handle = handles_shown ? handle_at(pos) : std::nullopt) {
        is_resizing_crop = true;
        resize_handle = std::move(handle);
        gesture_start_pointer_ = pos;
        // resize_crop_to builds each new crop from this copy, so it must not change during the
        // drag.
        resize_start_rect = crop_rect;
        leave_final();
        update();
    } else if (event->modifiers().testFlag(Qt::ShiftModifier)) {
        // Anywhere in the view, not only inside the crop.
        is_repositioning_crop = true;
        gesture_start_pointer_ = pos;
        gesture_start_top_left_ = crop_rect.topLeft();
        setMouseTracking(true);
        setCursor(Qt::ClosedHandCursor);
        leave_final();
        update();
    }
}

// The first active state takes the move, and hovering is reached when there is none. While the
// loupe is shown a running gesture stands still but is not ended, and goes on with the first move
// after the loupe closes.
void ImageViewWithCrop::handle_move(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    event_modifiers_ = event->modifiers();

    if (zoom_->is_active()) {
        move_zoom_lens(pos);
        return;
    }
    if (is_rotating_deskew) {
        constexpr double limit = ImageProcessingConstants::MAX_DESKEW_ANGLE;
        // The angle is computed from the angle and pointer at the press: starting at 1.0, a drag
        // of 50 pixels to the right gives 2.0. Having gone past the limit, the pointer must come
        // back as far before the angle changes again.
        const double angle = std::clamp(
            deskew_start_angle_ + DESKEW_DEGREES_PER_PIXEL * (pos.x() - gesture_start_pointer_.x()), -limit, limit);
        deskew_angle = angle;
        // Taken from the clamped angle, so the previewed turn stops at the limit together with the
        // angle itself.
        deskew_preview_delta = angle - deskew_start_angle_;
        update();
        return;
    }
    if (_eyedropper.is_active()) {
        sample_picker_at(pos);
        return;
    }
    if (drawing_crop) {
        const int dx = pos.x() - start_pos.x();
        const int dy = pos.y() - start_pos.y();
        if (shift_key_down || keyboard_now().testFlag(Qt::ShiftModifier)) {
            int width = std::abs(dx);
            int height = std::abs(dy);
            const AspectSnap snap = snap_aspect(width, height);
            current_auto_aspect = snap.label;
            // The longer side follows the pointer and the shorter one is derived from it: 300 x
            // 180 snaps to 3:2 and becomes 300 x 200. Unlike in resize_crop_to, the corner can
            // therefore lie beyond the pointer.
            if (width > height)
                height = static_cast<int>(width / snap.value);
            else
                width = static_cast<int>(height * snap.value);
            // The sizes carry no sign, so the direction of the drag is put back here.
            current_pos = start_pos + QPoint(direction(dx) * width, direction(dy) * height);
        } else {
            current_pos = pos;
            current_auto_aspect.reset();
        }
        update();
        return;
    }
    if (is_positioning_crop) {
        drag_crop(pos, positioning_start_pointer_, positioning_start_top_left_, positioning_rect.size());
        return;
    }
    if (is_repositioning_crop) {
        drag_crop(pos, gesture_start_pointer_, gesture_start_top_left_, crop_rect.size());
        return;
    }
    if (is_resizing_crop) {
        resize_crop_to(pos);
        update();
        return;
    }
    hover(pos);
    QLabel::mouseMoveEvent(event);
}

void ImageViewWithCrop::handle_release(QMouseEvent* event) {
    event_modifiers_ = event->modifiers();
    event->accept();
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (is_rotating_deskew) {
        // The flags are cleared before the signal goes out, here and in the branches below, so
        // that a receiver that calls back into the view finds the gesture already ended.
        is_rotating_deskew = false;
        show_deskew_grid = false;
        deskew_preview_delta = 0.0;
        restore_default_cursor();
        emit deskew_angle_changed(deskew_angle);
        update();
    } else if (drawing_crop) {
        drawing_crop = false;
        // The drawing may have run in any direction, so the corners are put in order before they
        // are mapped and clamped into the image.
        const QRect mapped = screen_to_image(QRect(start_pos, current_pos).normalized());
        if (mapped.isValid()) {
            crop_rect = mapped;
            emit crop_rect_changed(mapped.x(), mapped.y(), mapped.width(), mapped.height());
        } else {
            gesture_log().debug("Drawn crop lies outside the image or is invalid; dropped");
        }
        update();
    } else if (is_repositioning_crop) {
        is_repositioning_crop = false;
        restore_default_cursor();
        emit crop_rect_changed(crop_rect.x(), crop_rect.y(), crop_rect.width(), crop_rect.height());
        update();
    } else if (is_resizing_crop) {
        is_resizing_crop = false;
        resize_handle.reset();
        current_auto_aspect.reset();
        emit crop_rect_changed(crop_rect.x(), crop_rect.y(), crop_rect.width(), crop_rect.height());
        update();
    } else {
        // The release after a click that dropped a placement, opened the badge menu or completed a
        // pick ends up here, as no gesture flag is set by then.
        event->ignore();
    }
}

void ImageViewWithCrop::wheelEvent(QWheelEvent* event) {
    if (!wheel_zoom(event->angleDelta().y())) {
        event->ignore();
        return;
    }
    event->accept();
}

void ImageViewWithCrop::focusInEvent(QFocusEvent* event) {
    // A modifier let go while a dialog had focus must not stay down here.
    const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
    shift_key_down = keys.testFlag(Qt::ShiftModifier);
    command_key_down = keys.testFlag(Qt::ControlModifier);
    refresh_cursor();
    QLabel::focusInEvent(event);
}

// ---- Keys --------------------------------------------------------------------------------------

void ImageViewWithCrop::keyPressEvent(QKeyEvent* event) {
    guarded(*this, "keyPressEvent", [&] {
        // This has to come before run_held_back_release, which would carry out the waiting
        // release. For a held Z that would close the loupe and open it again with each repeat.
        if (completes_held_back_release(event)) {
            // The other half of a repeat of the key still held: neither half happened.
            held_back_release_.reset();
            held_back_release_timer_->stop();
            event->accept();
            return;
        }
        // Any other key comes after the held-back release.
        run_held_back_release();
        // Auto-repeats travel on, so a held key acts once here; but those of a Shift+arrow that
        // moves the crop stay here, acting no more: on the window they would show the next
        // images one after another.
        const bool handled = event->isAutoRepeat() ? is_crop_move_key(event) : handle_key_press(event);
        // A key that travels on may show another image or turn this one (Shift+W rotates): the
        // Shift edits made so far are reported first, while the image they were made on is still
        // the current one, in its present orientation.
        if (!handled) report_shift_edits();
        event->setAccepted(handled);
    });
}

// The condition repeats that of the arrow keys in handle_key_press and must change with it.
// Otherwise repeats of a key that moves the crop would travel on, or repeats of an unused one
// would be swallowed.
bool ImageViewWithCrop::is_crop_move_key(const QKeyEvent* event) const {
    const int key = event->key();
    const bool arrow = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
    return arrow && shift_key_down && valid_crop_enabled() && image_size_known();
}

void ImageViewWithCrop::report_shift_edits() {
    if (!crop_modified_while_shift_down) return;
    // Cleared before the signal, so that a receiver that leads back here does not report the same
    // edits twice.
    crop_modified_while_shift_down = false;
    emit crop_rect_changed(crop_rect.x(), crop_rect.y(), crop_rect.width(), crop_rect.height());
}

void ImageViewWithCrop::finish_crop_positioning() {
    is_positioning_crop = false;
    emit crop_rect_changed(crop_rect.x(), crop_rect.y(), crop_rect.width(), crop_rect.height());
    restore_default_cursor();
    update();
}

void ImageViewWithCrop::abandon_gestures() {
    // Read before the flags are cleared. The deskew drag is asked for separately because
    // crop_gesture_in_progress does not count it.
    const bool running = crop_gesture_in_progress() || is_rotating_deskew;
    drawing_crop = false;
    is_resizing_crop = false;
    resize_handle.reset();
    current_auto_aspect.reset();
    is_repositioning_crop = false;
    is_positioning_crop = false;
    is_rotating_deskew = false;
    show_deskew_grid = false;
    deskew_preview_delta = 0.0;
    // The crop itself is left where it stands. Dropping the mark keeps a later Shift release from
    // reporting these edits against another image.
    crop_modified_while_shift_down = false;
    if (running) {
        gesture_log().debug("The shown image or its crop changed during a crop or deskew gesture; the gesture is dropped");
        restore_default_cursor();
        sync_overlay_animation();
    }
}

void ImageViewWithCrop::keyReleaseEvent(QKeyEvent* event) {
    guarded(*this, "keyReleaseEvent", [&] {
        // A marked repeat leaves a held-back release waiting, since it says nothing about that key
        // having been let go.
        if (event->isAutoRepeat()) {
            event->ignore();
            return;
        }
        // An earlier held-back release is carried out first, which keeps releases in the order
        // they arrived and frees the single slot for this one.
        run_held_back_release();
        if (hold_key_release_grace_ms_ > 0 && is_hold_key_release(event)) {
            // The event object does not outlive the handler, so the parts needed later are copied.
            // The timestamp is what completes_held_back_release compares.
            held_back_release_ = HeldBackRelease{event->key(), event->modifiers(), event->timestamp()};
            held_back_release_timer_->start(hold_key_release_grace_ms_);
            event->accept();
            return;
        }
        event->setAccepted(handle_key_release(event));
    });
}

bool ImageViewWithCrop::completes_held_back_release(const QKeyEvent* event) const {
    // The key alone would not do: a real quick second press of Z has a later timestamp, so the
    // held-back release runs first and the press then acts as a new one.
    return held_back_release_ && !event->isAutoRepeat() && event->key() == held_back_release_->key &&
           event->timestamp() == held_back_release_->timestamp;
}

bool ImageViewWithCrop::is_hold_key_release(const QKeyEvent* event) const {
    // handle_key_release acts on these keys only without modifiers, so with one there is nothing
    // to hold back.
    if (event->modifiers() != Qt::NoModifier) return false;
    const int key = event->key();
    return key == Qt::Key_Z || key == Qt::Key_Y || (key == Qt::Key_G && is_positioning_crop);
}

void ImageViewWithCrop::run_held_back_release() {
    if (!held_back_release_) return;
    // The slot is emptied before the release is acted on, so a call that comes back here meanwhile
    // finds nothing to repeat.
    const HeldBackRelease held = *std::exchange(held_back_release_, std::nullopt);
    held_back_release_timer_->stop();
    // It has a guard of its own because it can run inside the handler of another key: an exception
    // here is logged and that other key is still processed. The rebuilt event carries no
    // timestamp; handle_key_release reads just the key and the modifiers.
    guarded(*this, "keyReleaseEvent", [&] {
        QKeyEvent release(QEvent::KeyRelease, held.key, held.modifiers);
        handle_key_release(&release);
    });
}

bool ImageViewWithCrop::handle_key_press(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // An exact comparison: any modifier counts, including the keypad one Qt sets for digits on the
    // number pad, so those do not choose presets below.
    const bool plain = mods == Qt::NoModifier;
    const bool shift_only = mods == Qt::ShiftModifier;

    switch (key) {
    case Qt::Key_Control:
        command_key_down = true;
        refresh_cursor();
        return true;
    case Qt::Key_Shift:
        shift_key_down = true;
        if (crop_enabled && current_mouse_pos && image_to_screen(crop_rect).contains(*current_mouse_pos) &&
            !_eyedropper.is_active() && !zoom_->is_active())
            setCursor(Qt::OpenHandCursor);
        if (crop_enabled || drawing_crop) update();
        return true;
    case Qt::Key_Escape:
        if (!_eyedropper.is_active()) return false;
        disarm_picker();
        return true;
    case Qt::Key_G:
        if (mods.testFlag(Qt::ShiftModifier)) {
            emit smart_paste_crop_requested();
            return true;
        }
        if (!plain) return false;
        emit paste_crop_requested();
        return true;
    case Qt::Key_X:
        if (shift_only) {
            if (!guide_shown_) return false;
            emit guide_crop_clear_requested();
            return true;
        }
        if (!plain || !crop_enabled) return false;
        // The rectangle is kept and only switched off. This comes before refresh_cursor, so that
        // the hover test no longer finds handles to grab.
        crop_enabled = false;
        update();
        refresh_cursor();
        emit crop_disabled_by_shortcut();
        return true;
    case Qt::Key_Space:
        // A picker samples the uncropped working view's pixel grid; the other view (the cropped
        // final picture) would map a click onto another place, so the pick ends first.
        disarm_picker();
        emit preview_mode_toggled();
        return true;
    case Qt::Key_A:
        if (!shift_only) return false;
        emit manual_wb_requested();
        return true;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        // The tracked Shift state is tested rather than shift_only, so an extra modifier, such as
        // the keypad one, does not block the key. The arrow keys below do the same.
        if (!shift_key_down || !valid_crop_enabled() || !image_size_known()) return false;
        leave_final();
        scale_crop(KEY_GROW);
        crop_modified_while_shift_down = true;
        update();
        return true;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        if (!shift_key_down || !image_size_known()) return false;
        leave_final();
        // Without a crop, shrinking starts from the whole image: 3000 x 2000 becomes 2970 x 1980
        // at (15, 10). Growing has no such start, as a full crop could not get larger.
        if (!valid_crop_enabled()) {
            crop_rect = QRect(QPoint(0, 0), original_size_);
            crop_enabled = true;
        }
        scale_crop(KEY_SHRINK);
        crop_modified_while_shift_down = true;
        update();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!shift_key_down || !valid_crop_enabled() || !image_size_known()) return false;
        leave_final();
        move_crop_by_key(key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0,
                         key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0);
        crop_modified_while_shift_down = true;
        update();
        return true;
    case Qt::Key_S:
        if (!plain) return false;
        emit toggle_auto_levels_requested();
        return true;
    case Qt::Key_B:
        if (!plain) return false;
        emit toggle_black_and_white_requested();
        return true;
    case Qt::Key_Y:
        if (!plain) return false;
        emit before_after_mode_requested(true);
        return true;
    case Qt::Key_U:
        if (plain) {
            arm_picker(PickerMode::GREY_POINT);
            return true;
        }
        if (!shift_only) return false;
        emit film_base_picker_requested();
        return true;
    case Qt::Key_Z:
        if (!plain) return false;
        activate_zoom();
        return true;
    default:
        if (key >= Qt::Key_1 && key <= Qt::Key_9 && plain) {
            // The index starts at zero: key 1 sends 0 and key 9 sends 8.
            emit apply_preset_by_index(key - Qt::Key_1);
            return true;
        }
        return false;
    }
}

bool ImageViewWithCrop::handle_key_release(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Control:
        command_key_down = false;
        refresh_cursor();
        return true;
    case Qt::Key_G:
        // Outside a placement the release of G is not used here and travels on, since the press
        // has already done its work.
        if (!plain || !is_positioning_crop) return false;
        finish_crop_positioning();
        return true;
    case Qt::Key_Shift:
        shift_key_down = false;
        // While Command is held its cross cursor must stay, so the cursor is left alone then.
        if (crop_enabled && !command_key_down) restore_default_cursor();
        if (crop_enabled) update();
        // A run of Shift+key edits is reported once, now.
        report_shift_edits();
        return true;
    case Qt::Key_Y:
        if (!plain) return false;
        emit before_after_mode_requested(false);
        return true;
    case Qt::Key_Z:
        if (!plain) return false;
        deactivate_zoom();
        return true;
    default:
        return false;
    }
}

}  // namespace framory
