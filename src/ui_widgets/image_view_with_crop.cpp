/*
 * Shows one image fitted into a label and paints a crop frame, guide, badges, deskew grid,
 * magnifier lens and loading bar over it, and also runs a colour picker. Setters store state and
 * request a repaint; painting reads that state and maps image pixels to widget points through
 * display_rect, image_to_screen and screen_to_image. Requests and picked colours leave as signals,
 * and the owner answers through the setters. Painting also leaves results behind: the dust badge's
 * rectangle serves the tooltip and the crop readout's rectangle places the guide label, so the
 * crop must be painted before the guide.
 */
#include "ui_widgets/image_view_with_crop.h"

#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"
#include "core/logging_config.h"
#include "core/pymath.h"
#include "core/styles.h"
#include "managers/shortcut_manager.h"
#include "models/image_state.h"
#include "ui_widgets/overlay_painter.h"
#include "ui_widgets/zoom_magnifier.h"

#include <fmt/format.h>

#include <QAction>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace framory {
namespace {

namespace op = overlay_painter;
using CC = CropColors;

constexpr int HANDLE_ARM = 18;
constexpr int DESKEW_HANDLE_SIZE = 16;
// With a 16 pixel handle this leaves 7 rows between the handle and the crop edge, which the dashed
// stem in paint_deskew_handle bridges.
constexpr int DESKEW_HANDLE_RISE = 23;  // handle top above the crop's top edge
constexpr int DESKEW_HANDLE_REACH = 8;  // hit margin around the handle
constexpr int LOADING_BAR_WIDTH = 200;
constexpr int LOADING_BAR_HEIGHT = 8;
constexpr int LENS_RADIUS = 8;
constexpr int LENS_CROSSHAIR_ARM = 10;
constexpr int SPINNER_INNER_RADIUS = 12;
constexpr int SPINNER_OUTER_RADIUS = 20;

const QString ASPECT_PREFIX = QStringLiteral("Aspect ");
// Keys in the running platform's display form ("Shift", "Ctrl+G" here; "⇧", "⌘G" on macOS).
const QString SNAP_HINT = QStringLiteral("Hold %1 to snap to aspect ratio").arg(format_modifier_for_display("Shift"));
const QString MOVE_HINT = QStringLiteral("Arrows to move,  +/- to resize");
const QString CROP_HOVER_HINT = QStringLiteral("Hold %1: Drag/Modify   %2: Set as Guide   X: Clear")
                                    .arg(format_modifier_for_display("Shift"), format_key_for_display("Cmd+G"));
const QString GUIDE_TITLE = QStringLiteral("Guide");
const QString GUIDE_HINT = QStringLiteral("G to place \u00b7 %1 to clear").arg(format_key_for_display("Shift+X"));
const QString SHORTCUT_HINT =
    QStringLiteral("Hold K to reveal shortcuts, %1 for shortcuts window").arg(format_key_for_display("Cmd+K"));
const QString CROP_HINT =
    QStringLiteral("Crop with %1+drag or press C for Auto, ").arg(format_modifier_for_display("Cmd"));

// The font is taken by value, so the widget's own font stays as it is.
QFont sized_font(QFont font, int points, bool bold) {
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The display modes of dust removal; anything unknown reads as "accurate".
struct DustMode {
    // The key dust_mode looks up and the menu sends out. The menu also compares this pointer
    // itself, so entries must keep coming from the one table.
    const char* mode;
    // Colours the badge text and its icon, and tells paint_badges when the cached icon is out of
    // date.
    const char* colour;
    const char* badge;
    const char* tooltip;
    const char* menu_entry;
};
// The order is the menu's order, and "accurate" must stay last because dust_mode falls back to the
// last entry.
constexpr std::array<DustMode, 3> DUST_MODES{{
    {"none", "#888888", "Dust Preview: None", "None - applied at export only", "None (Export Only)"},
    {"fast", "#28a745", "Dust Preview: Fast", "Fast - preview on downsampled image", "Fast"},
    {"accurate", "#ffc107", "Dust Preview: Accurate (Slow)", "Accurate - full resolution preview", "Accurate"},
}};

// Returns a reference into the static table, so the result and its strings stay valid for the
// whole run. An empty or unknown mode gives the last entry.
const DustMode& dust_mode(const QString& mode) {
    for (const DustMode& m : DUST_MODES)
        if (mode == QLatin1String(m.mode)) return m;
    return DUST_MODES.back();
}

// The parent owns the animation. Start and end values are left to retarget, which sets them for
// each fade.
QVariantAnimation* make_fade(QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    animation->setDuration(ImageViewWithCrop::OVERLAY_ANIMATION_MS);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    return animation;
}

Logger& view_log() { return get_logger("ui_widgets.image_view"); }

}  // namespace

// Starts in the work preview with the scrim at its idle strength, so the first gesture fades from
// the value already on screen.
ImageViewWithCrop::ImageViewWithCrop(QWidget* parent)
    : QLabel(parent), preview_mode_(PreviewMode::WORK), scrim_alpha_(CC::SCRIM_ALPHA_IDLE) {
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);  // its texts quote file names, which may look like markup
    setMinimumSize(400, 300);
    setStyleSheet(QStringLiteral("QLabel { background-color: #2a2a2a; }"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is held, and hovering could not drive
    // the cursor, the lens or the readouts.
    setMouseTracking(true);

    // The timeout changes no state and only repaints: guide_label_visible asks whether this timer
    // is running, and by then it has stopped.
    guide_intro_timer_ = new QTimer(this);
    guide_intro_timer_->setSingleShot(true);
    guide_intro_timer_->setInterval(GUIDE_INTRO_MS);
    connect(guide_intro_timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));

    held_back_release_timer_ = new QTimer(this);
    held_back_release_timer_->setSingleShot(true);
    connect(held_back_release_timer_, &QTimer::timeout, this, &ImageViewWithCrop::run_held_back_release);
    // On X11 a held key repeats as pairs of release and press, so a release there is given a grace
    // period before it counts. On other platforms the member keeps its initial value.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) hold_key_release_grace_ms_ = HOLD_KEY_RELEASE_GRACE_MS;

    scrim_animation_ = make_fade(this);
    // Each animation step stores the value and repaints, so painting needs to know nothing of the
    // animation and a new fade can start from the stored value.
    connect(scrim_animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        scrim_alpha_ = value.toDouble();
        update();
    });
    grid_animation_ = make_fade(this);
    connect(grid_animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        grid_opacity_ = value.toDouble();
        update();
    });

    zoom_ = new ZoomMagnifier(this);
    // Passes the lens's request for full resolution pixels on to the owner; such pixels come in
    // through set_zoom_full_res_image.
    connect(zoom_, &ZoomMagnifier::request_full_res_image, this, &ImageViewWithCrop::request_zoom_full_res_image);
}

ImageViewWithCrop::~ImageViewWithCrop() = default;

// ---- Operations --------------------------------------------------------------------------------

void ImageViewWithCrop::set_source_image(const QImage& image, const std::optional<QString>& path) {
    // Only a change of path ends gestures and drops the lens cache. A new render of the same
    // image, for instance after an adjustment, leaves a drag running. Two absent paths count as
    // equal.
    if (path != current_image_path_) {
        current_image_path_ = path;
        // A gesture belongs to the image it began on: reported now, it would land on this one.
        abandon_gestures();
        // The loupe follows the shown image at once, also while Z is held: a late render of the
        // previous image is then refused instead of shown over this one.
        zoom_->set_current_image_path(path);
        invalidate_zoom_cache();
    }
    if (!image.isNull()) {
        // The image and original_size_ must change together, since the coordinate conversions
        // scale by original_size_ while the lens and the picker read source_image_.
        source_image_ = image;
        original_size_ = image.size();
        rebuild_pixmap();
    } else {
        // With the size cleared, display_rect returns an empty rectangle, so the conversions built
        // on it also give nothing until another image arrives.
        source_image_ = QImage();
        original_size_ = QSize();
        dust_badge_rect_ = QRect();
        setPixmap(QPixmap());
    }
    // Done for the same path too, because a new render can change the colour under a resting
    // pointer.
    forget_picker_sample();
    update();
}

void ImageViewWithCrop::set_crop_rect(int x, int y, int width, int height, bool enabled) {
    if (original_size_.isValid() && !original_size_.isEmpty()) {
        // Position is limited before size, as the size limits depend on it. In a 100 by 80 image,
        // a request for x 150, y 10, 50 by 50 becomes x 99, y 10, 1 by 50. Without an image the
        // numbers are stored unchanged.
        x = std::clamp(x, 0, original_size_.width() - 1);
        y = std::clamp(y, 0, original_size_.height() - 1);
        width = std::clamp(width, 1, original_size_.width() - x);
        height = std::clamp(height, 1, original_size_.height() - y);
    }
    // A drag that began on another crop than this one (the image was turned or mirrored, or its
    // crop undone, by a key pressed during the drag) would hand back a rectangle worked out from
    // a crop that no longer exists.
    if (crop_drag_began_elsewhere(QRect(x, y, width, height), enabled)) abandon_gestures();
    // Assigned only after the drag check, which needs the size of the old rectangle.
    crop_rect = QRect(x, y, width, height);
    crop_enabled = enabled;
    update();
}

void ImageViewWithCrop::toggle_crop(bool enabled) {
    // The rectangle itself stays, so a crop switched off can be switched on again unchanged.
    if (crop_drag_began_elsewhere(crop_rect, enabled)) abandon_gestures();
    crop_enabled = enabled;
    update();
}

// Tells whether a running drag started from a crop other than the given one. A resize compares the
// whole starting rectangle. A move keeps its size, so it compares the starting corner with the
// present size: begun at (10, 10) with 50 by 40, it survives being set to just that, but not to a
// turned 40 by 50. Drawing a new crop is not based on an old one and gives false.
bool ImageViewWithCrop::crop_drag_began_elsewhere(const QRect& rect, bool enabled) const {
    if (is_resizing_crop) return !enabled || rect != resize_start_rect;
    if (is_repositioning_crop) return !enabled || rect != QRect(gesture_start_top_left_, crop_rect.size());
    return false;
}

void ImageViewWithCrop::set_guide_crop_rect(const std::optional<QRect>& rect, bool enabled, double relative_deskew) {
    // Worked out before the fields are overwritten. The introduction runs when the guide appears
    // or its rectangle changes; a new angle alone does not restart it.
    const bool newly_shown = enabled && rect && (!guide_shown_ || guide_rect_ != rect);
    guide_rect_ = rect;
    guide_shown_ = enabled && rect.has_value();
    guide_deskew_angle_ = relative_deskew;
    if (newly_shown) guide_intro_timer_->start();
    update();
}

void ImageViewWithCrop::clear_guide_crop_rect() {
    // The introduction timer may still be running, but guide_label_visible checks guide_shown_
    // first, so no label remains.
    guide_rect_.reset();
    guide_shown_ = false;
    guide_deskew_angle_ = 0.0;
    update();
}

void ImageViewWithCrop::set_preview_mode(PreviewMode mode) {
    if (mode == preview_mode_) return;
    // A picker samples the uncropped picture's pixel grid; on the cropped final picture a click
    // would report the colour of another place, whichever way the mode was switched.
    if (mode == PreviewMode::FINAL) disarm_picker();
    // The picker was disarmed before this line, so listeners to picker_mode_changed still find the
    // old preview mode here.
    preview_mode_ = mode;
    update();
    refresh_cursor();
}

void ImageViewWithCrop::set_dust_removal_warning(bool enabled, const QString& display_mode) {
    // The owner may call this repeatedly with the same values without causing repaints.
    if (enabled == dust_removal_enabled_ && display_mode == dust_display_mode_) return;
    dust_removal_enabled_ = enabled;
    dust_display_mode_ = display_mode;
    update();
}

void ImageViewWithCrop::set_deskew_angle(double degrees) {
    if (degrees == deskew_angle) return;
    deskew_angle = degrees;
    update();
}

void ImageViewWithCrop::set_output_scale(std::optional<double> scale) {
    // An absent, infinite, NaN, zero or negative scale is ignored and the previous one stays. No
    // repaint is requested, so a visible size readout changes with the next one.
    if (scale && std::isfinite(*scale) && *scale > 0.0) output_scale_ = *scale;
}

void ImageViewWithCrop::set_loading_state(bool loading, const QString& message, int progress) {
    // Progress is stored as given; paint_loading_overlay limits the bar to its full width.
    loading_ = loading;
    loading_message_ = message;
    loading_progress_ = progress;
    update();
}

// ---- Colour picker -----------------------------------------------------------------------------

void ImageViewWithCrop::arm_picker(PickerMode mode) {
    if (mode == PickerMode::NONE) {
        disarm_picker();
        return;
    }
    // Arming the mode already active emits nothing, so owner and view cannot keep answering each
    // other.
    if (_eyedropper.mode() == mode) return;
    // Changing straight from one picker to another first reports NONE, so listeners can undo the
    // old mode before they hear of the new one.
    if (_eyedropper.is_active()) disarm_picker();
    _eyedropper.activate(mode);
    refresh_cursor();
    setMouseTracking(true);
    // The view does not change its own preview mode here; it asks, and the owner replies through
    // set_preview_mode.
    if (preview_mode_ != PreviewMode::WORK) emit preview_mode_toggled();
    emit request_original_image_data();
    // Sent last, when the tool and cursor are already in the new mode.
    emit picker_mode_changed(mode);
}

void ImageViewWithCrop::disarm_picker() {
    // A second call does nothing and emits nothing, which lets complete_pick and set_preview_mode
    // call this without checking first.
    if (!_eyedropper.is_active()) return;
    // Deactivated before the cursor refresh, because refresh_cursor decides by whether the picker
    // is active.
    _eyedropper.deactivate();
    refresh_cursor();
    emit picker_mode_changed(PickerMode::NONE);
}

void ImageViewWithCrop::set_original_image_data(const std::optional<cv::Mat>& array) {
    // The old sample came from the replaced data, so it is dropped along with it.
    _eyedropper.set_original_image_data(array);
    forget_picker_sample();
}

void ImageViewWithCrop::forget_picker_sample() {
    // A click reports the last sample only while the pixels it came from are still shown: after
    // another image (or this one turned) is shown under a resting pointer, the click samples anew.
    if (!_eyedropper.is_active() || !_eyedropper.current_color()) return;
    _eyedropper.forget_sample();
    refresh_cursor();
}

void ImageViewWithCrop::sample_picker_at(const QPoint& widget_pos) {
    if (!_eyedropper.is_active()) return;
    // The pointer is converted as a 1 by 1 rectangle. screen_to_image clamps, so a position beside
    // the picture samples its nearest edge pixel; with no image the result is invalid and nothing
    // is sampled.
    const QRect point = screen_to_image(QRect(widget_pos, QSize(1, 1)));
    if (!point.isValid()) return;
    if (_eyedropper.sample_color_at_position(point.x(), point.y(), &source_image_)) refresh_cursor();
}

// Reports the colour last sampled while hovering, and samples at the click only if there is none.
// Each arming allows one pick, as the picker is disarmed afterwards even when no colour was found.
// The colour is emitted before the disarming, so the owner can accept the sample before it hears
// that the picker has gone.
void ImageViewWithCrop::complete_pick(const QPoint& widget_pos) {
    if (!_eyedropper.is_active()) return;
    if (!_eyedropper.current_color()) sample_picker_at(widget_pos);
    if (const std::optional<QColor> colour = _eyedropper.current_color()) {
        // Emitted while the tool still holds the sample's position and uniformity.
        if (_eyedropper.mode() == PickerMode::FILM_BASE)
            emit film_base_sampled(colour->red(), colour->green(), colour->blue());
        else
            emit eyedropper_sampled(colour->red(), colour->green(), colour->blue());
    } else {
        view_log().debug("Picker click with no colour sampled; pick cancelled");
    }
    disarm_picker();
}

// ---- Loupe -------------------------------------------------------------------------------------

void ImageViewWithCrop::activate_zoom() {
    if (zoom_->is_active() || source_image_.isNull()) return;
    zoom_->set_current_image_path(current_image_path_);
    // The pointer is queried because this call brings no position with it.
    zoom_->activate(mapFromGlobal(QCursor::pos()));
    setMouseTracking(true);
    if (preview_mode_ != PreviewMode::WORK) emit preview_mode_toggled();
    // The lens draws its own crosshair at the pointer, so the system cursor is hidden until
    // deactivate_zoom.
    setCursor(Qt::BlankCursor);
    update();
}

void ImageViewWithCrop::deactivate_zoom() {
    if (!zoom_->is_active()) return;
    zoom_->deactivate();
    unsetCursor();
    update();
}

bool ImageViewWithCrop::zoom_active() const { return zoom_->is_active(); }

void ImageViewWithCrop::move_zoom_lens(const QPoint& widget_pos) {
    if (!zoom_->is_active()) return;
    zoom_->update_position(widget_pos);
    update();
}

// The result says whether the lens took the wheel event. While active it takes a delta of 0 too,
// though the level then stays the same.
bool ImageViewWithCrop::wheel_zoom(int delta) {
    if (!zoom_->is_active()) return false;
    if (delta > 0)
        zoom_->zoom_in();
    else if (delta < 0)
        zoom_->zoom_out();
    update();
    return true;
}

void ImageViewWithCrop::set_zoom_full_res_image(const std::optional<cv::Mat>& image, double scale,
                                                const std::optional<QString>& path) {
    zoom_->set_full_res_image(image, scale, path);
    update();
}

void ImageViewWithCrop::invalidate_zoom_cache() { zoom_->invalidate_cache(); }

// A square centred on the pointer, or a null rectangle when the pointer is off the picture, which
// makes paint_zoom_lens draw nothing. It is not limited to the widget, so near an edge part of the
// lens falls outside.
QRect ImageViewWithCrop::zoom_lens_rect() const {
    if (!zoom_->is_active() || source_image_.isNull()) return {};
    const QPoint centre = zoom_->state().position;
    if (!display_rect().contains(centre)) return {};
    const int half = ZoomMagnifier::LENS_SIZE / 2;
    return QRect(centre.x() - half, centre.y() - half, ZoomMagnifier::LENS_SIZE, ZoomMagnifier::LENS_SIZE);
}

// The label shows while the introduction timer runs and afterwards only while the pointer is over
// the guide.
bool ImageViewWithCrop::guide_label_visible() const {
    if (!guide_shown_ || !guide_rect_) return false;
    if (guide_intro_timer_->isActive()) return true;
    return current_mouse_pos && image_to_screen(*guide_rect_).contains(*current_mouse_pos);
}

void ImageViewWithCrop::rebuild_pixmap() {
    if (source_image_.isNull()) return;
    const QSize area = size();
    // In a widget without area the unscaled image is set instead of nothing. The pixmap is then
    // not null, which resizeEvent requires before it rebuilds at the real size.
    if (area.isEmpty()) {
        setPixmap(QPixmap::fromImage(source_image_));
        return;
    }
    // Scaled for the screen's device pixels: on a high-density screen a point-sized pixmap would be
    // blown up by the painter and look soft. The label lays it out by its size in points.
    const qreal ratio = devicePixelRatioF();
    // At a ratio of 2, a 400 by 300 widget gets up to 800 by 600 pixels, and the ratio set on the
    // next line makes the label lay them out as 400 by 300 again.
    QImage fitted = source_image_.scaled(area * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    fitted.setDevicePixelRatio(ratio);
    setPixmap(QPixmap::fromImage(fitted));
}

// ---- Coordinates -------------------------------------------------------------------------------

QRect ImageViewWithCrop::display_rect() const {
    // Worked out from the image size alone, so it must follow the same fitting and centring as the
    // pixmap. A 3000 by 2000 image in a 600 by 600 widget is shown at 600 by 400 with its top at
    // 100. Small images are enlarged in the same way.
    if (!original_size_.isValid() || original_size_.isEmpty()) return {};
    const QSize area = size();
    if (area.isEmpty()) return {};
    const QSize shown = original_size_.scaled(area, Qt::KeepAspectRatio);
    return QRect((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2, shown.width(),
                 shown.height());
}

QRect ImageViewWithCrop::image_to_screen(int x, int y, int width, int height) const {
    const QRect shown = display_rect();
    // A null pixmap means the label shows text or nothing, so there is no picture to map onto.
    if (pixmap().isNull() || !shown.isValid()) return {};
    const double sx = static_cast<double>(shown.width()) / original_size_.width();
    const double sy = static_cast<double>(shown.height()) / original_size_.height();
    // Fractions are cut off. For a 3000 by 2000 image shown at 600 by 400 from (0, 100), the
    // rectangle (307, 100) of 1000 by 500 becomes (61, 120) of 200 by 100. One only 4 pixels wide
    // becomes 0 wide, which is invalid, and callers then skip it.
    return QRect(static_cast<int>(x * sx) + shown.x(), static_cast<int>(y * sy) + shown.y(),
                 static_cast<int>(width * sx), static_cast<int>(height * sy));
}

QRect ImageViewWithCrop::image_to_screen(const QRect& rect) const {
    return image_to_screen(rect.x(), rect.y(), rect.width(), rect.height());
}

QRect ImageViewWithCrop::screen_to_image(const QRect& rect) const {
    const QRect shown = display_rect();
    if (pixmap().isNull() || !shown.isValid()) return {};
    const int iw = original_size_.width();
    const int ih = original_size_.height();
    const double sx = static_cast<double>(iw) / shown.width();
    const double sy = static_cast<double>(ih) / shown.height();
    // The result stays inside the image and is at least one pixel in size. With 3000 by 2000 shown
    // at 600 by 400 from (0, 100), the screen point (10, 150) becomes (50, 250) and covers 5 by 5
    // pixels, while a point above the picture is moved to row 0. Converting there and back is
    // therefore not exact.
    const int x = std::clamp(static_cast<int>((rect.x() - shown.x()) * sx), 0, iw - 1);
    const int y = std::clamp(static_cast<int>((rect.y() - shown.y()) * sy), 0, ih - 1);
    const int w = std::clamp(static_cast<int>(rect.width() * sx), 1, iw - x);
    const int h = std::clamp(static_cast<int>(rect.height() * sy), 1, ih - y);
    return QRect(x, y, w, h);
}

// The rectangle is in pixels of the shown image; the scale turns it into output pixels. Halves go
// to the even number: a width of 101 at a scale of 2.5 is 252.5 and reads 252.
QString ImageViewWithCrop::crop_size_text(const QRect& rect) const {
    if (!rect.isValid()) return {};
    const auto w = round_half_even_int(rect.width() * output_scale_);
    const auto h = round_half_even_int(rect.height() * output_scale_);
    return QStringLiteral("%1 \u00d7 %2").arg(w).arg(h);
}

// Used for hit testing. paint_deskew_handle works out the same rectangle again, so both must
// change together or the pointer would miss the drawn handle.
QRect ImageViewWithCrop::deskew_handle_rect() const {
    if (!crop_enabled || !crop_rect.isValid()) return {};
    const QRect crop_screen = image_to_screen(crop_rect);
    if (!crop_screen.isValid()) return {};
    return QRect(crop_screen.center().x() - DESKEW_HANDLE_SIZE / 2, crop_screen.top() - DESKEW_HANDLE_RISE,
                 DESKEW_HANDLE_SIZE, DESKEW_HANDLE_SIZE);
}

// The margin on each side makes the 16 pixel handle a 32 by 32 target, whose lowest row touches
// the crop's top edge.
bool ImageViewWithCrop::deskew_handle_hit(const QPoint& pos) const {
    const QRect handle = deskew_handle_rect();
    if (!handle.isValid()) return false;
    const int m = DESKEW_HANDLE_REACH;
    return handle.adjusted(-m, -m, m, m).contains(pos);
}

// Badges start 4 points from the top and are 8 taller than their text, so 16 leaves 4 below them
// if both fonts are equally tall. The pill placement takes this strip as an argument.
QRect ImageViewWithCrop::badge_strip_rect() const { return QRect(0, 0, width(), fontMetrics().height() + 16); }

// ---- Overlay animation, dust badge, cursor -----------------------------------------------------

bool ImageViewWithCrop::crop_gesture_in_progress() const {
    // Turning the deskew handle is not counted, so it neither changes the scrim nor brings up the
    // thirds grid.
    return drawing_crop || is_resizing_crop || is_repositioning_crop || is_positioning_crop;
}

// The fade starts from the value now on screen, so a gesture that ends halfway through the fade
// reverses without a jump.
void ImageViewWithCrop::retarget(QVariantAnimation* animation, double from, double to) {
    animation->stop();
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start();
}

// Call this after changing any gesture flag. It acts only when the combined answer changes, so
// passing from one gesture to another does not restart the fades.
void ImageViewWithCrop::sync_overlay_animation() {
    const bool now = crop_gesture_in_progress();
    if (now == interacting_) return;
    interacting_ = now;
    retarget(scrim_animation_, scrim_alpha_, now ? CC::SCRIM_ALPHA_ACTIVE : CC::SCRIM_ALPHA_IDLE);
    retarget(grid_animation_, grid_opacity_, now ? 1.0 : 0.0);
}

QString ImageViewWithCrop::dust_badge_tooltip() const {
    return QStringLiteral("Dust Reduction Preview: %1\nClick to change mode")
        .arg(QLatin1String(dust_mode(dust_display_mode_).tooltip));
}

std::unique_ptr<QMenu> ImageViewWithCrop::build_dust_preview_menu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background-color: #3a3a3a; border: 1px solid #555; padding: 4px; }"
        "QMenu::item { padding: 6px 20px; color: #ccc; }"
        "QMenu::item:selected { background-color: #505050; }"
        "QMenu::item:checked { font-weight: bold; }"
        "QMenu::item:disabled { color: #888; font-weight: bold; padding: 8px 20px 4px 20px; }"));
    QAction* title = menu->addAction(QStringLiteral("Dust Reduction Preview"));
    title->setEnabled(false);
    menu->addSeparator();
    // Comparing pointers below is enough, since both come from the DUST_MODES table. An unknown
    // stored mode ticks the last entry.
    const char* held = dust_mode(dust_display_mode_).mode;
    for (const DustMode& m : DUST_MODES) {
        QAction* entry = menu->addAction(QLatin1String(m.menu_entry));
        entry->setCheckable(true);
        entry->setChecked(m.mode == held);
        const QString mode = QLatin1String(m.mode);
        // The entry only sends a request. Badge and tick change when the owner calls
        // set_dust_removal_warning.
        connect(entry, &QAction::triggered, this, [this, mode] { emit dust_preview_mode_requested(mode); });
    }
    return menu;
}

// exec returns only when the menu closes, and the temporary owner keeps the menu alive until then.
void ImageViewWithCrop::open_dust_preview_menu(const QPoint& global_pos) { build_dust_preview_menu()->exec(global_pos); }

QRect ImageViewWithCrop::zoom_source_window() const {
    if (!zoom_lens_rect().isValid()) return {};
    const QRect point = screen_to_image(QRect(zoom_->state().position, QSize(1, 1)));
    if (!point.isValid()) return {};
    // The window is the lens size divided by the zoom level: at level 2 it spans half as many
    // pixels as the lens is wide.
    const int side = static_cast<int>(ZoomMagnifier::LENS_SIZE / zoom_->zoom_level());
    QPoint centre = point.topLeft();
    QSize source = source_image_.size();
    // With full resolution pixels the centre moves to their grid: the preview point (100, 60) at a
    // scale of 4 becomes (400, 240). The limits below then come from that image, not from the
    // preview.
    if (zoom_->has_valid_cache()) {
        const double scale = zoom_->state().preview_to_full_scale;
        centre = QPoint(static_cast<int>(centre.x() * scale), static_cast<int>(centre.y() * scale));
        source = QSize(zoom_->state().full_res_image->cols, zoom_->state().full_res_image->rows);
    }
    // At the left or top the window stops at 0 and keeps its side; at the right or bottom it
    // shrinks. With a side of 100 around 990 in an image 1000 wide, it starts at 940 and is 60
    // wide.
    const int x = std::max(0, centre.x() - side / 2);
    const int y = std::max(0, centre.y() - side / 2);
    const int w = std::min(side, source.width() - x);
    const int h = std::min(side, source.height() - y);
    // An empty window ends the painting of the lens; OpenCV would otherwise be asked for a region
    // outside the image.
    if (w <= 0 || h <= 0) return {};
    return QRect(x, y, w, h);
}

// The hover cursor applies only when no tool is active, the pointer is over the widget and its
// position is known.
void ImageViewWithCrop::refresh_cursor() {
    if (!_eyedropper.is_active() && !zoom_->is_active() && testAttribute(Qt::WA_UnderMouse) && current_mouse_pos)
        apply_hover_cursor(*current_mouse_pos);
    else
        restore_default_cursor();
}

bool ImageViewWithCrop::shift_down_now() const {
    // The second test asks the window system for the keys held at this moment, so a Shift press
    // whose event went to another widget counts as well.
    return shift_key_down || QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

// ---- Events ------------------------------------------------------------------------------------

bool ImageViewWithCrop::event(QEvent* event) {
    // The press that pairs with a held-back release must reach keyPressEvent, not a window
    // shortcut on the same key (G places the guide): taken as a new press there, it would start
    // the placement again from the guide.
    if (event->type() == QEvent::ShortcutOverride && completes_held_back_release(static_cast<QKeyEvent*>(event))) {
        // Accepting a ShortcutOverride tells Qt to deliver the key as an ordinary press instead of
        // triggering a shortcut.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Tests against the badge as last painted; with no badge the rectangle is invalid and the
        // event goes on to the label.
        if (dust_badge_rect_.isValid() && dust_badge_rect_.contains(help->pos())) {
            QToolTip::showText(help->globalPos(), dust_badge_tooltip(), this);
            return true;
        }
        QToolTip::hideText();
    }
    return QLabel::event(event);
}

void ImageViewWithCrop::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    // Without a pixmap the overlays are left out, the loading bar included. The badge rectangle is
    // cleared so that no tooltip appears where a badge used to be.
    if (pixmap().isNull()) {
        dust_badge_rect_ = QRect();
        return;
    }
    QPainter painter(this);
    paint_overlays(painter);
}

void ImageViewWithCrop::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Only while the label shows the image: a text set over it stays.
    if (!pixmap().isNull()) rebuild_pixmap();
}

void ImageViewWithCrop::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    setMouseTracking(true);
    // Runs once the event loop has finished showing the widget. Passing this as the context drops
    // the call if the widget is destroyed first.
    QTimer::singleShot(0, this, [this] {
        setMouseTracking(true);
        activateWindow();
    });
}

void ImageViewWithCrop::enterEvent(QEnterEvent* event) {
    if (!hasMouseTracking()) setMouseTracking(true);
    refresh_cursor();
    QLabel::enterEvent(event);
}

void ImageViewWithCrop::leaveEvent(QEvent* event) {
    unsetCursor();
    QLabel::leaveEvent(event);
}

// ---- Painting ----------------------------------------------------------------------------------

void ImageViewWithCrop::paint_overlays(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    const bool has_image = !source_image_.isNull();
    // Cleared on each paint. paint_crop_readout sets it and paint_guide reads it, so a readout
    // from an earlier paint cannot push the guide label aside.
    crop_pill_rect_ = QRect();
    if (drawing_crop || crop_enabled) paint_crop(painter);
    if (guide_shown_ && preview_mode_ == PreviewMode::WORK) paint_guide(painter);
    if (has_image) {
        // paint_badges changes font, pen and brush without restoring them, so that is done here.
        painter.save();
        paint_badges(painter);
        painter.restore();
    } else {
        dust_badge_rect_ = QRect();
    }
    if (show_deskew_grid && has_image && display_rect().isValid()) paint_deskew_grid(painter);
    if (has_image && zoom_->is_active()) paint_zoom_lens(painter);
    // Painted last so that its dark layer covers everything else.
    if (loading_) paint_loading_overlay(painter);
}

void ImageViewWithCrop::paint_crop(QPainter& painter) {
    const QColor line = op::color(CC::CROP_LINE);
    if (drawing_crop) {
        // A drag may go up or left, so the two corners are put in order first. This rectangle is
        // in widget points and needs no conversion for drawing, only for the size text.
        const QRect drawn = QRect(start_pos, current_pos).normalized();
        paint_crop_treatment(painter, drawn, line, 0.0, false);
        if (current_auto_aspect && shift_down_now())
            paint_crop_readout(painter, drawn, crop_size_text(screen_to_image(drawn)),
                               ASPECT_PREFIX + *current_auto_aspect);
        else if (drawn.width() > 20 && drawn.height() > 20)
            paint_crop_readout(painter, drawn, crop_size_text(screen_to_image(drawn)), SNAP_HINT);
        return;
    }
    if (preview_mode_ != PreviewMode::WORK) return;
    const QRect crop_screen = image_to_screen(crop_rect);
    if (!crop_screen.isValid()) return;
    // A preview rotation counts only while the deskew grid is shown; otherwise the frame is drawn
    // upright.
    const double rotation = show_deskew_grid && deskew_preview_delta != 0.0 ? deskew_preview_delta : 0.0;
    paint_crop_treatment(painter, crop_screen, line, rotation, !show_deskew_grid);
    paint_deskew_handle(painter, crop_screen);

    // Three cases: no value draws no readout, an empty text draws the size alone, and any other
    // text is added beside the size. An active resize or move therefore comes before the hover
    // hints.
    std::optional<QString> secondary;
    if (is_resizing_crop && current_auto_aspect && shift_key_down)
        secondary = ASPECT_PREFIX + *current_auto_aspect;
    else if (is_resizing_crop || is_repositioning_crop)
        secondary = QString();
    else if (!show_deskew_grid && current_mouse_pos && crop_screen.contains(*current_mouse_pos))
        secondary = shift_key_down ? MOVE_HINT : CROP_HOVER_HINT;
    if (secondary) paint_crop_readout(painter, crop_screen, crop_size_text(crop_rect), *secondary);
}

void ImageViewWithCrop::paint_crop_treatment(QPainter& painter, const QRect& rect, const QColor& line_color,
                                             double rotation, bool handles_allowed) {
    if (!rect.isValid()) return;
    const QRect shown = display_rect();
    // Without a valid image area the scrim covers the whole widget.
    const QRect viewport = shown.isValid() ? shown : this->rect();
    op::draw_scrim(painter, viewport, rect, static_cast<int>(round_half_even_int(scrim_alpha_)), rotation);
    op::draw_stroked_rect(painter, rect, line_color, CC::CROP_WIDTH, std::nullopt, rotation);
    op::draw_thirds_grid(painter, rect, grid_opacity_, rotation);
    // The corner handles take no rotation, and paint_crop allows them only while the deskew grid,
    // and with it any rotated frame, is absent.
    if (handles_allowed && show_handles)
        op::draw_corner_handles(painter, rect, op::color(CC::CROP_HANDLE_FILL), HANDLE_ARM, CC::CROP_HANDLE_WIDTH);
}

void ImageViewWithCrop::paint_deskew_handle(QPainter& painter, const QRect& crop_screen) {
    // Stays visible during its own drag even when handles are switched off.
    if (!show_handles && !is_rotating_deskew) return;
    const QRect handle(crop_screen.center().x() - DESKEW_HANDLE_SIZE / 2, crop_screen.top() - DESKEW_HANDLE_RISE,
                       DESKEW_HANDLE_SIZE, DESKEW_HANDLE_SIZE);
    const QColor line = op::color(CC::CROP_LINE);
    const QColor halo = op::color(CC::HALO);
    const QPoint edge_middle(crop_screen.center().x(), crop_screen.top());
    const QPoint handle_bottom(crop_screen.center().x(), handle.bottom());

    painter.save();
    painter.setBrush(Qt::NoBrush);
    // Stem and circle are each drawn twice, a wide halo below and a thin line above, to stand out
    // on both light and dark pictures.
    painter.setPen(QPen(halo, 3, Qt::DashLine));
    painter.drawLine(edge_middle, handle_bottom);
    painter.setPen(QPen(line, 1, Qt::DashLine));
    painter.drawLine(edge_middle, handle_bottom);

    painter.setPen(QPen(halo, 4));
    painter.drawEllipse(handle);
    painter.setPen(QPen(line, 2));
    painter.setBrush(op::color(CC::CROP_HANDLE_FILL));
    painter.drawEllipse(handle);

    const QPoint c = handle.center();
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree: from 30 degrees over 300, which leaves a gap
    // of 60 degrees on the right.
    painter.drawArc(QRect(c.x() - 5, c.y() - 5, 10, 10), 30 * 16, 300 * 16);
    painter.restore();
}

void ImageViewWithCrop::paint_crop_readout(QPainter& painter, const QRect& anchor, const QString& primary,
                                           const QString& secondary) {
    painter.save();
    // The font must be set before pill_size, which measures the texts for this painter.
    painter.setFont(sized_font(font(), 9, true));
    const QSize pill = op::pill_size(painter, primary, secondary);
    const QPoint top_left = op::anchor_pill_above(anchor, rect(), pill, badge_strip_rect());
    op::draw_pill(painter, top_left, primary, secondary);
    crop_pill_rect_ = QRect(top_left, pill);
    painter.restore();
}

void ImageViewWithCrop::paint_guide(QPainter& painter) {
    if (!guide_rect_) return;
    const QRect guide_screen = image_to_screen(*guide_rect_);
    if (!guide_screen.isValid()) return;
    op::draw_stroked_rect(painter, guide_screen, op::color(CC::GUIDE_LINE), CC::GUIDE_WIDTH, CC::GUIDE_DASH,
                          guide_deskew_angle_, CC::GUIDE_HALO_ALPHA);
    if (!guide_label_visible()) return;

    painter.save();
    painter.setFont(sized_font(font(), 9, true));
    const QSize pill = op::pill_size(painter, GUIDE_TITLE, GUIDE_HINT);
    // As wide as the pill, right edge on the guide's: the label sits right-aligned above it.
    const QRect anchor(guide_screen.right() - pill.width() + 1, guide_screen.top(), pill.width(),
                       guide_screen.height());
    QPoint top_left = op::anchor_pill_above(anchor, rect(), pill, badge_strip_rect());
    // A crop over the guide (a pasted guide is one) puts its readout where this label goes: the
    // label then stacks under the readout, or over it when there is no room below.
    if (crop_pill_rect_.isValid() && QRect(top_left, pill).intersects(crop_pill_rect_)) {
        // QRect's bottom is its last row, hence the 1: a readout at top 100 and 20 high ends at
        // 119, and the label starts at 120 plus the gap.
        const int below = crop_pill_rect_.bottom() + 1 + CC::PILL_GAP;
        top_left.setY(below + pill.height() <= height() - CC::PILL_GAP
                          ? below
                          : crop_pill_rect_.top() - CC::PILL_GAP - pill.height());
    }
    op::draw_pill(painter, top_left, GUIDE_TITLE, GUIDE_HINT, op::color(CC::GUIDE_LINE));
    painter.restore();
}

void ImageViewWithCrop::paint_badges(QPainter& painter) {
    const QColor badge_background(0, 0, 0, 150);
    const QFont badge_font = sized_font(font(), 10, true);
    const QFontMetrics badge_metrics(badge_font);
    painter.setFont(badge_font);

    const bool before_after = preview_mode_ == PreviewMode::BEFORE_AFTER;
    // The before and after mode is labelled "ORIG"; other modes show their own name.
    const QString mode_text = before_after ? QStringLiteral("ORIG") : to_qstring(preview_mode_name(preview_mode_));
    const QColor mode_color = before_after                         ? QColor(Qt::white)
                              : preview_mode_ == PreviewMode::WORK ? QColor(0xff, 0xa5, 0x00)   // orange
                                                                   : QColor(0x90, 0xee, 0x90);  // lightgreen
    const QRect mode_rect(4, 4, badge_metrics.horizontalAdvance(mode_text) + 8, badge_metrics.height() + 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badge_background);
    painter.drawRoundedRect(mode_rect, 5, 5);
    painter.setPen(mode_color);
    painter.drawText(mode_rect, Qt::AlignCenter, mode_text);

    dust_badge_rect_ = QRect();
    if (dust_removal_enabled_) {
        const DustMode& mode = dust_mode(dust_display_mode_);
        const QString text = QLatin1String(mode.badge);
        const QColor colour = to_qcolor(std::string_view(mode.colour));
        const int icon_size = badge_metrics.height() + 4;
        const int text_width = badge_metrics.horizontalAdvance(text);
        // The width adds up to 4 before the icon, 4 between icon and text, and 4 after the text.
        // The drawing positions below repeat these numbers.
        const QRect badge(mode_rect.right() + 6, 4, icon_size + 4 + text_width + 8, mode_rect.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(badge_background);
        painter.drawRoundedRect(badge, 5, 5);
        // The icon is built again only when its colour changes, because this code runs on each
        // repaint.
        if (dust_icon_color_ != QLatin1String(mode.colour)) {
            dust_icon_ = get_icon("blur", mode.colour);
            dust_icon_color_ = QLatin1String(mode.colour);
        }
        if (!dust_icon_.isNull())
            painter.drawPixmap(badge.left() + 4, badge.top() + (badge.height() - icon_size) / 2,
                               dust_icon_.pixmap(icon_size, icon_size));
        painter.setPen(colour);
        painter.drawText(QRect(badge.left() + 4 + icon_size + 4, badge.top() + 4, text_width, badge_metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        dust_badge_rect_ = badge;
    }

    const QFont hint_font = sized_font(font(), 10, false);
    const QFontMetrics hint_metrics(hint_font);
    painter.setFont(hint_font);
    // Draws a box aligned to the right edge and returns it, so that the next hint can be placed
    // under it.
    const auto draw_hint = [&](const QString& text, int top) {
        const int w = hint_metrics.horizontalAdvance(text) + 8;
        const QRect box(width() - 4 - w, top, w, hint_metrics.height() + 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 120));
        painter.drawRoundedRect(box, 5, 5);
        painter.setPen(QColor(160, 160, 160));
        painter.drawText(box, Qt::AlignCenter, text);
        return box;
    };
    const QRect shortcut_box = draw_hint(SHORTCUT_HINT, 4);
    if (!crop_enabled) draw_hint(CROP_HINT, shortcut_box.bottom() + 4);
}

void ImageViewWithCrop::paint_deskew_grid(QPainter& painter) {
    const QRect shown = display_rect();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(op::color(CC::THIRDS), 1));
    for (int i = 1; i <= 4; ++i) {
        // Multiplying before dividing keeps the lines evenly spread: for a width of 503 the last
        // is at 402, where dividing first would give 400.
        const int x = shown.left() + shown.width() * i / 5;
        const int y = shown.top() + shown.height() * i / 5;
        painter.drawLine(x, shown.top(), x, shown.bottom());
        painter.drawLine(shown.left(), y, shown.right(), y);
    }
    const QPoint c = shown.center();
    painter.setPen(QPen(op::color(CC::CROP_LINE, 80), 1, Qt::DashLine));
    painter.drawLine(shown.left(), c.y(), shown.right(), c.y());
    painter.drawLine(c.x(), shown.top(), c.x(), shown.bottom());

    painter.setFont(sized_font(font(), 11, true));
    const QString angle = QString::fromStdString(fmt::format("{:.1f}\u00b0", deskew_angle));
    const QSize pill = op::pill_size(painter, angle);
    // The angle pill sits 10 points in from the lower left corner of the picture, not of the
    // widget.
    op::draw_pill(painter, QPoint(shown.left() + 10, shown.bottom() - 10 - pill.height()), angle, QString(),
                  op::color(CC::CROP_LINE));
    painter.restore();
}

void ImageViewWithCrop::paint_zoom_lens(QPainter& painter) {
    const QRect lens = zoom_lens_rect();
    const QRect window = zoom_source_window();
    if (!lens.isValid() || !window.isValid()) return;
    QImage pixels;
    if (zoom_->has_valid_cache()) {
        // A contiguous copy of the window: QImage wraps it without alignment surprises.
        const cv::Mat cut = (*zoom_->state().full_res_image)(cv::Rect(window.x(), window.y(), window.width(),
                                                                      window.height()))
                                .clone();
        // This QImage only borrows the matrix's memory. Converting to another format makes a copy
        // of its own, which is what lets the pixels outlive the local matrix.
        pixels = QImage(cut.data, cut.cols, cut.rows, static_cast<qsizetype>(cut.step), QImage::Format_BGR888)
                     .convertToFormat(QImage::Format_RGB888);
    } else {
        // Until full resolution pixels are there, the lens magnifies the preview image.
        pixels = source_image_.copy(window);
    }
    const QImage scaled = pixels.scaled(lens.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);

    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(lens, LENS_RADIUS, LENS_RADIUS);
    painter.setClipPath(clip);
    // A window cut short at an image edge gives a picture narrower or lower than the lens, so it
    // is centred.
    painter.drawImage(lens.left() + (lens.width() - scaled.width()) / 2,
                      lens.top() + (lens.height() - scaled.height()) / 2, scaled);
    // Clipping ends before the border is drawn, or the outer half of the 2 point line would be cut
    // away.
    painter.setClipping(false);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawRoundedRect(lens, LENS_RADIUS, LENS_RADIUS);
    painter.setPen(QPen(QColor(0, 0, 0, 100), 1));
    painter.drawRoundedRect(lens.adjusted(2, 2, -2, -2), LENS_RADIUS - 2, LENS_RADIUS - 2);

    const QPoint centre = zoom_->state().position;
    painter.setPen(QPen(QColor(255, 255, 255, 180), 1));
    painter.drawLine(centre.x() - LENS_CROSSHAIR_ARM, centre.y(), centre.x() + LENS_CROSSHAIR_ARM, centre.y());
    painter.drawLine(centre.x(), centre.y() - LENS_CROSSHAIR_ARM, centre.x(), centre.y() + LENS_CROSSHAIR_ARM);

    const QFont readout_font = sized_font(font(), 9, true);
    const QFontMetrics metrics(readout_font);
    const QString readout = QStringLiteral("%1%").arg(static_cast<int>(zoom_->zoom_level() * 100));
    const int text_width = metrics.horizontalAdvance(readout);
    const int text_x = lens.left() + (lens.width() - text_width) / 2;
    const int baseline = lens.bottom() - 8;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 180));
    painter.drawRect(QRect(text_x - 4, baseline - metrics.height(), text_width + 8, metrics.height() + 4));
    painter.setFont(readout_font);
    painter.setPen(Qt::white);
    painter.drawText(text_x, baseline, readout);

    if (zoom_->is_loading()) {
        for (int i = 0; i < 8; ++i) {
            // Eight spokes stand 45 degrees apart, starting from the current loading angle. Their
            // opacity falls by 28 each, from 255 for the first to 59 for the last, which makes the
            // spinner appear to turn.
            const double angle = (zoom_->state().loading_angle + 45 * i) * std::numbers::pi / 180.0;
            const double c = std::cos(angle);
            const double s = std::sin(angle);
            const auto spoke_end = [&](int radius) {
                return QPoint(static_cast<int>(centre.x() + radius * c), static_cast<int>(centre.y() + radius * s));
            };
            painter.setPen(QPen(QColor(255, 255, 255, std::max(30, 255 - 28 * i)), 3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(spoke_end(SPINNER_INNER_RADIUS), spoke_end(SPINNER_OUTER_RADIUS));
        }
    }
    painter.restore();
}

void ImageViewWithCrop::paint_loading_overlay(QPainter& painter) {
    painter.save();
    painter.fillRect(rect(), QColor(0, 0, 0, 160));
    const int cx = width() / 2;
    const int cy = height() / 2;
    if (!loading_message_.isEmpty()) {
        const QFont message_font = sized_font(font(), 14, true);
        const QString text = loading_message_ + QStringLiteral("...");
        painter.setFont(message_font);
        painter.setPen(Qt::white);
        painter.drawText(cx - QFontMetrics(message_font).horizontalAdvance(text) / 2, cy - 20, text);
    }
    const QRect bar(cx - LOADING_BAR_WIDTH / 2, cy + 10, LOADING_BAR_WIDTH, LOADING_BAR_HEIGHT);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 60, 60));
    painter.drawRoundedRect(bar, 4, 4);
    if (loading_progress_ > 0) {
        // The bar is capped at full width: a progress of 45 fills 90 of 200 points, and anything
        // above 100 fills all 200. Zero or a negative value draws no fill.
        const int fill = LOADING_BAR_WIDTH * std::min(loading_progress_, 100) / 100;
        painter.setBrush(QColor(255, 153, 0));
        painter.drawRoundedRect(QRect(bar.left(), bar.top(), fill, LOADING_BAR_HEIGHT), 4, 4);
    }
    const QFont percent_font = sized_font(font(), 10, false);
    const QString percent = QStringLiteral("%1%").arg(loading_progress_);
    painter.setFont(percent_font);
    painter.setPen(QColor(180, 180, 180));
    // drawText takes the left end of the baseline, so half the text width is subtracted to centre
    // it.
    painter.drawText(cx - QFontMetrics(percent_font).horizontalAdvance(percent) / 2,
                     bar.top() + LOADING_BAR_HEIGHT + 20, percent);
    painter.restore();
}

}  // namespace framory
