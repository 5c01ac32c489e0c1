// The image view's loupe: a square lens that follows the pointer while Z is held and magnifies
// the pixels under it. It shows a full-resolution render of the current image when one is cached
// for that image's path, and the preview's own pixels with a spinner until the render arrives.
// The render is asked for with request_full_res_image (the main window makes it on a worker
// thread) and handed back with set_full_res_image; it stays cached across activations until the
// image or its state changes.
#pragma once

#include "utils/bit_depth.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

class QTimer;

namespace framory {

struct ZoomState {
    bool active = false;
    // Lens centre in widget pixels.
    QPoint position;
    // Magnification: 1.0 shows one source pixel per screen pixel.
    double level = 1.0;
    // A full-resolution render is awaited; the spinner turns.
    bool loading = false;
    int loading_angle = 0;  // whole degrees
    // The cached render: blue-green-red, 8 bits.
    std::optional<ImageBuffer> full_res_image;
    // Factor from preview pixels to full-resolution pixels.
    double preview_to_full_scale = 1.0;
    // Path of the image the cached render belongs to.
    std::optional<QString> cached_image_path;
};

class ZoomMagnifier : public QObject {
    Q_OBJECT
public:
    static constexpr int LENS_SIZE = 400;
    static constexpr double MIN_LEVEL = 0.5;
    static constexpr double MAX_LEVEL = 4.0;
    static constexpr double ZOOM_STEP = 1.2;
    // Delay between an activation without a valid cache and the render request.
    static constexpr int REQUEST_DELAY_MS = 50;
    // Spinner step: every tick turns it by LOADING_STEP_DEGREES.
    static constexpr int LOADING_TICK_MS = 50;
    static constexpr int LOADING_STEP_DEGREES = 30;

    // The parent widget is repainted on every spinner step.
    explicit ZoomMagnifier(QObject* parent = nullptr);
    ~ZoomMagnifier() override;

    bool is_active() const { return state_.active; }
    bool is_loading() const { return state_.loading; }
    double zoom_level() const { return state_.level; }
    const ZoomState& state() const { return state_; }
    const std::optional<QString>& current_image_path() const { return current_image_path_; }

    // A path other than the held one is stored and drops the cache (invalidate_cache).
    void set_current_image_path(const std::optional<QString>& path);
    // False when already active. Otherwise shows the lens at the centre at 100 %; without a valid
    // cache starts the spinner and asks for a render REQUEST_DELAY_MS later.
    bool activate(const QPoint& center);
    // Hides the lens and stops the spinner; the cache stays.
    void deactivate();
    void update_position(const QPoint& center) { state_.position = center; }
    // One magnification step in or out, bounded by MAX_LEVEL and MIN_LEVEL; returns the new level.
    double zoom_in();
    double zoom_out();
    // The answer to request_full_res_image: a render of the image at path, or no value when none
    // is coming (no current image, or the render failed). Either way the loading ends, unless
    // the answer names another path than the current one: a late answer for an image no longer
    // shown is dropped whole.
    void set_full_res_image(const std::optional<ImageBuffer>& image, double scale = 1.0,
                            const std::optional<QString>& path = std::nullopt);
    // Drops the render. While the lens is shown it then waits for a new one: the spinner turns
    // and one is asked for REQUEST_DELAY_MS later.
    void invalidate_cache();
    // A render is held and belongs to the current image path.
    bool has_valid_cache() const;

    // One step of the spinner (the loading timer's tick): turns it while active and loading,
    // otherwise stops the animation.
    void advance_loading_animation();
    // The pending request timer and the loading timer (none until first used), for callers that
    // need to inspect or stop them.
    QTimer* _request_timer() const { return request_timer_; }
    QTimer* _loading_timer() const { return loading_timer_; }

signals:
    void request_full_res_image();

private:
    void start_loading_animation();
    void stop_loading_animation();
    void repaint_parent();

    ZoomState state_;
    std::optional<QString> current_image_path_;
    QTimer* request_timer_ = nullptr;
    QTimer* loading_timer_ = nullptr;
};

}  // namespace framory
