// The central canvas: the working preview of the current image fitted whole into the widget
// (aspect kept, centred; no pan, no zoom), with the crop, guide and deskew overlays, the mode and
// dust badges, hint pills and a loading overlay painted over it. Rectangles exchanged with the
// rest of the program (crop, guide) are in preview pixels, the pixel grid of the image handed to
// set_source_image; the view maps them to widget pixels and back. It changes no image state
// itself: everything the program acts on leaves through its signals.
//
// The view is a QLabel: when no image is shown the main window sets a text on it instead.
#pragma once

#include "ui_widgets/eyedropper_tool.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QKeyEvent;
class QMenu;
class QPainter;
class QTimer;
class QVariantAnimation;

namespace cv {
class Mat;
}

namespace framory {

enum class PreviewMode : int;  // models/image_state.h
class ZoomMagnifier;           // ui_widgets/zoom_magnifier.h

class ImageViewWithCrop : public QLabel {
    Q_OBJECT
public:
    // Length of the scrim and thirds-grid fades.
    static constexpr int OVERLAY_ANIMATION_MS = 140;
    // How long a newly shown guide announces itself with its label.
    static constexpr int GUIDE_INTRO_MS = 3000;

    explicit ImageViewWithCrop(QWidget* parent = nullptr);
    ~ImageViewWithCrop() override;

    // ---- Operations of the main window (each repaints when it changes what is shown) ----

    // Shows the preview (a null image clears it). A path other than the held one is stored and
    // drops the loupe's full-resolution cache. Crop, guide and badges are left as they are.
    void set_source_image(const QImage& image, const std::optional<QString>& path = std::nullopt);
    // Stores the crop, clamped into the image (at least 1 x 1) when the image size is known.
    void set_crop_rect(int x, int y, int width, int height, bool enabled = true);
    void toggle_crop(bool enabled);
    // Shows the guide when enabled and a rectangle is given; the label is announced again only
    // when the guide is newly shown or its rectangle changed.
    void set_guide_crop_rect(const std::optional<QRect>& rect, bool enabled = true, double relative_deskew = 0.0);
    void clear_guide_crop_rect();
    // The view's own copy of the preview mode; crop, guide and deskew overlays show only in WORK.
    void set_preview_mode(PreviewMode mode);
    // display_mode: "none", "fast" or "accurate" (anything else reads as "accurate").
    void set_dust_removal_warning(bool enabled, const QString& display_mode = QStringLiteral("accurate"));
    void set_deskew_angle(double degrees);
    // Preview-to-export pixel ratio of the crop size readout; ignored unless a positive number.
    void set_output_scale(std::optional<double> scale);
    void set_loading_state(bool loading, const QString& message = QString(), int progress = 0);

    // ---- Colour picker (one picker, armed for the grey point or the film base) ----

    PickerMode picker_mode() const { return _eyedropper.mode(); }
    bool eyedropper_active() const { return _eyedropper.is_active(); }
    // Arms for a mode with an empty sample, disarming another armed mode first; the armed mode
    // again does nothing and NONE disarms. Returns the preview to WORK, asks for the sampling
    // array (request_original_image_data) and reports the mode (picker_mode_changed).
    void arm_picker(PickerMode mode);
    // Empties the picker and reports NONE; nothing when no picker is armed.
    void disarm_picker();
    // The white-balance controls' entry points: arm the grey-point picker, disarm any picker.
    void activate_eyedropper() { arm_picker(PickerMode::GREY_POINT); }
    void deactivate_eyedropper() { disarm_picker(); }
    // The array the picker samples (the answer to request_original_image_data), or no value to
    // sample the shown preview.
    void set_original_image_data(const std::optional<cv::Mat>& array);
    // Pointer moved (widget pixels) with a picker armed: samples the patch under it, clamped into
    // the image, and shows the colour in the cursor. Nothing without an armed picker or an image.
    void sample_picker_at(const QPoint& widget_pos);
    // Left press with a picker armed: reports the sampled colour (sampling under the press first
    // when nothing was sampled since arming or since the shown pixels last changed) through
    // film_base_sampled or eyedropper_sampled, or cancels quietly without a colour; disarms
    // either way.
    void complete_pick(const QPoint& widget_pos);

    // ---- Loupe (hold Z) ----

    // Shows the lens at the pointer when an image is shown and the loupe is not active yet.
    void activate_zoom();
    void deactivate_zoom();
    bool zoom_active() const;
    // The lens follows the pointer (widget pixels); nothing while the loupe is inactive.
    void move_zoom_lens(const QPoint& widget_pos);
    // One magnification step per wheel event: in for a positive delta, out for a negative one.
    // False (unhandled) while the loupe is inactive.
    bool wheel_zoom(int delta);
    // The answer to request_zoom_full_res_image: the render of the image at path with its
    // preview-to-full scale, or no value when no render is coming. An answer for another path
    // than the shown image's is dropped.
    void set_zoom_full_res_image(const std::optional<cv::Mat>& image, double scale = 1.0,
                                 const std::optional<QString>& path = std::nullopt);
    // Drops the loupe's cached full-resolution render.
    void invalidate_zoom_cache();
    ZoomMagnifier* zoom_magnifier() const { return zoom_; }
    // Where the lens is drawn (widget pixels): empty unless the loupe is active over the
    // displayed image.
    QRect zoom_lens_rect() const;
    // The source pixels the lens magnifies: a window of the cached full-resolution render when one
    // is valid for the shown image, else of the preview, centred under the pointer but starting
    // no further left or up than the first pixel and cut off at the right and bottom edges.
    // Empty when no lens is drawn.
    QRect zoom_source_window() const;

    // ---- Held state ----

    const QImage& source_image() const { return source_image_; }
    const std::optional<QString>& current_image_path() const { return current_image_path_; }
    // Invalid when no image is held.
    QSize original_size() const { return original_size_; }
    const std::optional<QRect>& guide_crop_rect() const { return guide_rect_; }
    bool guide_shown() const { return guide_shown_; }
    double guide_deskew_angle() const { return guide_deskew_angle_; }
    bool guide_label_visible() const;
    PreviewMode preview_mode() const { return preview_mode_; }
    bool dust_removal_enabled() const { return dust_removal_enabled_; }
    const QString& dust_display_mode() const { return dust_display_mode_; }
    // Where the dust badge was last painted (widget pixels); empty when it was not.
    QRect dust_badge_rect() const { return dust_badge_rect_; }
    double output_scale() const { return output_scale_; }
    bool is_loading() const { return loading_; }
    const QString& loading_message() const { return loading_message_; }
    int loading_progress() const { return loading_progress_; }
    double scrim_alpha() const { return scrim_alpha_; }
    double grid_opacity() const { return grid_opacity_; }
    bool overlay_interacting() const { return interacting_; }

    // ---- Coordinates ----

    // Where the preview lies in the widget; empty without an image size or widget area.
    QRect display_rect() const;
    // Preview pixels to widget pixels; empty without a shown pixmap or sizes.
    QRect image_to_screen(int x, int y, int width, int height) const;
    QRect image_to_screen(const QRect& rect) const;
    // Widget pixels to preview pixels, always clamped into the image (at least 1 x 1); empty only
    // without a shown pixmap or sizes. A point is mapped as a 1 x 1 rectangle.
    QRect screen_to_image(const QRect& rect) const;
    // "W × H" of a preview-pixel rectangle at the output scale; empty for an invalid rectangle.
    QString crop_size_text(const QRect& rect) const;
    // The deskew handle above the crop's top edge (widget pixels), and whether a point hits it;
    // empty / false without a valid enabled crop on screen.
    QRect deskew_handle_rect() const;
    bool deskew_handle_hit(const QPoint& pos) const;
    // The band across the top that the badges use; readout pills keep off it.
    QRect badge_strip_rect() const;

    // ---- Overlay animation and dust badge (used by the input handlers) ----

    // Whether a crop is being drawn, resized, moved or placed (a deskew drag does not count).
    bool crop_gesture_in_progress() const;
    // Fades the scrim and the thirds grid in or out when crop_gesture_in_progress changed since
    // the last call. Call after every mouse and key event and when a placement starts.
    void sync_overlay_animation();
    // "Dust Reduction Preview: <mode text>\nClick to change mode".
    QString dust_badge_tooltip() const;
    // The badge's popup menu; choosing an entry emits dust_preview_mode_requested.
    std::unique_ptr<QMenu> build_dust_preview_menu();
    // Opens that menu at a global position and waits for the choice.
    void open_dust_preview_menu(const QPoint& global_pos);
    // Sets the cursor the current state asks for: the picker's while one is armed, a blank one
    // while the loupe is shown, else while the pointer is over the view the hover cursor at the
    // last hover position (crop handles, open hand, Command's cross), else the default.
    void refresh_cursor();
    // Drops an armed picker's sample when the pixels it was taken from are replaced.
    void forget_picker_sample();

    // ---- Gestures ----

    // The aspect ratio a width x height is snapped to: its label ("none", "1:1", "3:2", "4:3"; the
    // landscape name for both orientations) and the ratio applied (the inverse for a portrait match).
    struct AspectSnap {
        QString label;
        double value;
    };
    static AspectSnap snap_aspect(double width, double height);
    // The crop handle under a widget point ("top-left", ..., "right"), corners first; none without
    // a valid enabled crop on screen. The deskew handle is not one of them.
    std::optional<QString> handle_at(const QPoint& pos) const;
    // The crop manager's hold-G placement: the rectangle (preview pixels) becomes the crop and
    // follows the pointer until G is released. Ignored for an empty rectangle or while a placement
    // runs.
    void start_interactive_crop_positioning(const QRect& rect);
    // Keys the main window does not handle itself while the view has focus are handed here too;
    // the event is left unaccepted when the view does not use the key.
    void keyPressEvent(QKeyEvent* event) override;
    // X11 repeats a held key as a release and a press that share one timestamp, and the toolkit
    // does not always mark the pair as a repeat. So a plain release of a key that is held for a
    // while (Z, Y, and G while placing) waits this long for such a press, which makes the pair a
    // repeat of the key still held; 0 acts on every release at once. On X11 it starts at
    // HOLD_KEY_RELEASE_GRACE_MS, elsewhere at 0.
    static constexpr int HOLD_KEY_RELEASE_GRACE_MS = 150;
    void set_hold_key_release_grace_ms(int ms) { hold_key_release_grace_ms_ = ms; }
    // Reports the pending Shift+key crop edits, if any, and clears the mark. They are otherwise
    // reported when Shift is let go; the main window reports them first when a press elsewhere
    // may change the image they were made on.
    void report_shift_edits();

    // The animations and the guide label timer, for callers that need to step or stop them.
    QVariantAnimation* _scrim_animation() const { return scrim_animation_; }
    QVariantAnimation* _grid_animation() const { return grid_animation_; }
    QTimer* _guide_intro_timer() const { return guide_intro_timer_; }

    // Paints every overlay over an already painted pixmap, in widget pixels (the paint handler
    // calls it after the label painted itself).
    void paint_overlays(QPainter& painter);

    // ---- State the input handlers and the main window read and write directly ----

    // The picker; the main window reads last_position and last_uniformity while a film-base
    // sample is reported.
    EyedropperTool _eyedropper;

    QRect crop_rect;
    bool crop_enabled = false;
    // Handles are painted only while the pointer is over one.
    bool show_handles = false;

    bool drawing_crop = false;
    QPoint start_pos;    // widget pixels
    QPoint current_pos;  // widget pixels: the (snapped) opposite corner
    bool is_resizing_crop = false;
    std::optional<QString> resize_handle;  // "top-left", ..., "right"
    QRect resize_start_rect;
    bool is_repositioning_crop = false;
    bool is_positioning_crop = false;
    QRect positioning_rect;
    // Label of the aspect ratio a drawing or resize is snapped to ("none" when nothing was closer).
    std::optional<QString> current_auto_aspect;
    bool crop_modified_while_shift_down = false;

    double deskew_angle = 0.0;
    bool show_deskew_grid = false;
    double deskew_preview_delta = 0.0;
    bool is_rotating_deskew = false;

    // Last hover position in widget pixels.
    std::optional<QPoint> current_mouse_pos;
    bool command_key_down = false;
    bool shift_key_down = false;

signals:
    void crop_rect_changed(int x, int y, int width, int height);
    void crop_disabled_by_shortcut();
    void paste_crop_requested();
    void smart_paste_crop_requested();
    void request_next_image();
    void request_previous_image();
    void preview_mode_toggled();
    void manual_wb_requested();
    void toggle_auto_levels_requested();
    void toggle_black_and_white_requested();
    void before_after_mode_requested(bool pressed);
    void eyedropper_sampled(int r, int g, int b);
    void film_base_sampled(int r, int g, int b);
    void film_base_picker_requested();
    void picker_mode_changed(framory::PickerMode mode);
    void request_original_image_data();
    void request_zoom_full_res_image();
    void deskew_angle_changed(double degrees);
    void dust_preview_mode_requested(const QString& mode);
    void apply_preset_by_index(int index);
    void guide_crop_clear_requested();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // Gesture handlers (image_view_with_crop_gestures.cpp).
    void handle_press(QMouseEvent* event);
    void handle_move(QMouseEvent* event);
    void handle_release(QMouseEvent* event);
    bool handle_key_press(QKeyEvent* event);
    // Whether the key is a Shift+arrow that moves the crop (as handle_key_press would).
    bool is_crop_move_key(const QKeyEvent* event) const;
    bool handle_key_release(QKeyEvent* event);
    void leave_final();
    // Ends the guide placement where the crop now stands and reports it (G release or a click).
    void finish_crop_positioning();
    // Ends every gesture and drops pending Shift edits without reporting anything (the shown
    // image, or the crop a drag began on, changed under them).
    void abandon_gestures();
    // Whether a crop resize or move is running that began on another crop than the one given.
    bool crop_drag_began_elsewhere(const QRect& rect, bool enabled) const;
    // Whether a release is one of a held key that handle_key_release would act on.
    bool is_hold_key_release(const QKeyEvent* event) const;
    // Whether a key press is the other half of a held-back release: a repeat of the held key.
    bool completes_held_back_release(const QKeyEvent* event) const;
    // Acts on a held-back hold-key release now, if there is one.
    void run_held_back_release();
    bool valid_crop_enabled() const;
    bool image_size_known() const;
    Qt::KeyboardModifiers keyboard_now() const;
    // Moves the crop so that the preview pixel that was at start_top_left on screen follows the
    // pointer's displacement from start_pointer; the crop keeps the given size.
    void drag_crop(const QPoint& pointer, const QPoint& start_pointer, const QPoint& start_top_left, QSize size);
    void resize_crop_to(const QPoint& pointer);
    void hover(const QPoint& pos);
    void apply_hover_cursor(const QPoint& pos);
    void restore_default_cursor();
    void scale_crop(double factor);
    void move_crop_by_key(int dx, int dy);

    // Where a press-started gesture and a hold-G placement began: the pointer (widget pixels) and
    // the crop's top-left (preview pixels) at that moment.
    QPoint gesture_start_pointer_;
    QPoint gesture_start_top_left_;
    QPoint positioning_start_pointer_;
    QPoint positioning_start_top_left_;
    double deskew_start_angle_ = 0.0;
    // Modifiers of the mouse event being handled: part of the keyboard state right now.
    Qt::KeyboardModifiers event_modifiers_ = Qt::NoModifier;
    // A hold-key release waiting for a press with its timestamp (see HOLD_KEY_RELEASE_GRACE_MS).
    struct HeldBackRelease {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint64 timestamp;
    };
    std::optional<HeldBackRelease> held_back_release_;
    QTimer* held_back_release_timer_ = nullptr;
    int hold_key_release_grace_ms_ = 0;

    void rebuild_pixmap();
    bool shift_down_now() const;
    void paint_crop(QPainter& painter);
    void paint_crop_treatment(QPainter& painter, const QRect& rect, const QColor& line_color, double rotation,
                              bool handles_allowed);
    void paint_deskew_handle(QPainter& painter, const QRect& crop_screen);
    void paint_crop_readout(QPainter& painter, const QRect& anchor, const QString& primary,
                            const QString& secondary);
    void paint_guide(QPainter& painter);
    void paint_badges(QPainter& painter);
    void paint_deskew_grid(QPainter& painter);
    void paint_loading_overlay(QPainter& painter);
    void paint_zoom_lens(QPainter& painter);
    void retarget(QVariantAnimation* animation, double from, double to);

    QImage source_image_;
    std::optional<QString> current_image_path_;
    QSize original_size_;

    std::optional<QRect> guide_rect_;
    bool guide_shown_ = false;
    double guide_deskew_angle_ = 0.0;
    QTimer* guide_intro_timer_ = nullptr;

    PreviewMode preview_mode_;
    bool dust_removal_enabled_ = false;
    QString dust_display_mode_ = QStringLiteral("accurate");
    QRect dust_badge_rect_;
    QString dust_icon_color_;
    QIcon dust_icon_;

    // Where this paint put the crop's readout pill (empty when none): the guide label keeps off it.
    QRect crop_pill_rect_;

    double output_scale_ = 1.0;
    bool loading_ = false;
    QString loading_message_;
    int loading_progress_ = 0;

    double scrim_alpha_;
    double grid_opacity_ = 0.0;
    bool interacting_ = false;
    QVariantAnimation* scrim_animation_ = nullptr;
    QVariantAnimation* grid_animation_ = nullptr;

    ZoomMagnifier* zoom_ = nullptr;
};

}  // namespace framory
