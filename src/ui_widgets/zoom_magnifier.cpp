/*
 * Keeps the loupe's state and decides when a full-resolution render must be asked for. Activating
 * without a valid cache, or losing the cache while the lens is shown, starts the spinner and a
 * single-shot timer whose timeout goes out as request_full_res_image. The answer comes back
 * through set_full_res_image, which stores it with its path and ends the loading. A cached render
 * counts only while its path equals the current one, so set_current_image_path has to run before
 * the answer for that image arrives.
 */
#include "ui_widgets/zoom_magnifier.h"

#include "core/logging_config.h"
#include "ui_widgets/bgr8_buffer.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace framory {
namespace {

Logger& zoom_log() { return get_logger("ui_widgets.zoom_magnifier"); }

}  // namespace

ZoomMagnifier::ZoomMagnifier(QObject* parent) : QObject(parent) {
    request_timer_ = new QTimer(this);
    request_timer_->setSingleShot(true);
    request_timer_->setInterval(REQUEST_DELAY_MS);
    connect(request_timer_, &QTimer::timeout, this, &ZoomMagnifier::request_full_res_image);
}

ZoomMagnifier::~ZoomMagnifier() = default;

void ZoomMagnifier::set_current_image_path(const std::optional<QString>& path) {
    if (path == current_image_path_) return;
    current_image_path_ = path;
    invalidate_cache();
}

bool ZoomMagnifier::activate(const QPoint& center) {
    // A repeated call while the lens is up returns early, so it resets neither the zoom level nor
    // a running request delay.
    if (state_.active) return false;
    state_.active = true;
    state_.position = center;
    state_.level = 1.0;
    if (has_valid_cache()) {
        state_.loading = false;
    } else {
        start_loading_animation();
        request_timer_->start();
    }
    return true;
}

void ZoomMagnifier::deactivate() {
    if (!state_.active) return;
    state_.active = false;
    stop_loading_animation();
}

double ZoomMagnifier::zoom_in() {
    // From 1.0 the eighth step would give about 4.30 and is cut to 4.0; stepping back out then
    // gives 3.33, not the earlier 3.58.
    state_.level = std::min(MAX_LEVEL, state_.level * ZOOM_STEP);
    return state_.level;
}

double ZoomMagnifier::zoom_out() {
    state_.level = std::max(MIN_LEVEL, state_.level / ZOOM_STEP);
    return state_.level;
}

void ZoomMagnifier::set_full_res_image(const std::optional<ImageBuffer>& image, double scale,
                                       const std::optional<QString>& path) {
    // Only "nothing is coming" may come without a path; anything else must name the current one.
    if (path != current_image_path_ && (image || path)) {
        zoom_log().debug("Dropping a full-resolution render of {}: the loupe shows {}",
                         path ? path->toStdString() : std::string("no path"),
                         current_image_path_ ? current_image_path_->toStdString() : std::string("no image"));
        return;
    }
    state_.full_res_image = as_bgr8_buffer(image, "The loupe");
    // Read after the conversion, so a path is recorded only together with a stored render.
    const bool held = state_.full_res_image.has_value();
    state_.preview_to_full_scale = scale;
    state_.cached_image_path = held ? path : std::nullopt;
    stop_loading_animation();
}

void ZoomMagnifier::invalidate_cache() {
    state_.full_res_image.reset();
    state_.cached_image_path.reset();
    // A lens on screen waits for a render of what it now shows.
    if (state_.active) {
        start_loading_animation();
        // Starting a running timer restarts its delay, so several changes within 50 ms lead to one
        // request.
        request_timer_->start();
    }
}

bool ZoomMagnifier::has_valid_cache() const {
    return state_.full_res_image.has_value() && state_.cached_image_path == current_image_path_;
}

void ZoomMagnifier::start_loading_animation() {
    state_.loading = true;
    state_.loading_angle = 0;
    if (!loading_timer_) {
        loading_timer_ = new QTimer(this);
        loading_timer_->setInterval(LOADING_TICK_MS);
        connect(loading_timer_, &QTimer::timeout, this, &ZoomMagnifier::advance_loading_animation);
    }
    loading_timer_->start();
}

void ZoomMagnifier::stop_loading_animation() {
    state_.loading = false;
    if (loading_timer_) {
        loading_timer_->stop();
        // This can run inside the timer's own timeout, through advance_loading_animation, so the
        // timer must not be deleted on the spot. Clearing the pointer makes the next start create
        // a fresh one.
        loading_timer_->deleteLater();
        loading_timer_ = nullptr;
    }
}

void ZoomMagnifier::advance_loading_animation() {
    if (!state_.active || !state_.loading) {
        stop_loading_animation();
        return;
    }
    state_.loading_angle = (state_.loading_angle + LOADING_STEP_DEGREES) % 360;
    repaint_parent();
}

void ZoomMagnifier::repaint_parent() {
    if (auto* widget = qobject_cast<QWidget*>(parent())) widget->update();
}

}  // namespace framory
