// The colour picker of the image view: what it can be armed for, what it last sampled, and the
// sampling itself. The picker samples a small patch around a preview-pixel point, either from an
// array handed in by the main window (an earlier pipeline stage at the preview's pixel grid) or,
// without one, from the shown preview image, and shows the sampled colour in its cursor.
#pragma once

#include <QColor>
#include <QMetaType>
#include <QPoint>

#include <memory>
#include <optional>

class QCursor;
class QImage;

namespace cv {
class Mat;
}

namespace framory {

// What the one picker of the image view is armed for; NONE: nothing is armed.
enum class PickerMode : int { NONE, GREY_POINT, FILM_BASE };

// The picker's armed mode and its last sample.
struct EyedropperState {
    PickerMode mode = PickerMode::NONE;
    // Last sampled colour, 8 bits per channel.
    std::optional<QColor> color;
    // Spread of the last patch sampled from the array (not from the preview): the mean over the
    // three channels of each channel's population standard deviation.
    std::optional<double> uniformity;
    // Preview-pixel centre of the last patch sampled from the array.
    std::optional<QPoint> position;

    void reset() { *this = EyedropperState{}; }
};

class EyedropperTool {
public:
    // Grey-point patch half-width (13 x 13); also the preview fallback's patch in every mode.
    static constexpr int SAMPLE_RADIUS = 6;
    // Film-base patch half-width (31 x 31).
    static constexpr int BASE_SAMPLE_RADIUS = 15;
    static constexpr int CURSOR_SIZE = 48;
    static constexpr int BUBBLE_SIZE = 24;

    EyedropperTool();
    ~EyedropperTool();
    EyedropperTool(const EyedropperTool&) = delete;
    EyedropperTool& operator=(const EyedropperTool&) = delete;

    PickerMode mode() const { return state_.mode; }
    bool is_active() const { return state_.mode != PickerMode::NONE; }
    const std::optional<QColor>& current_color() const { return state_.color; }
    const std::optional<double>& last_uniformity() const { return state_.uniformity; }
    const std::optional<QPoint>& last_position() const { return state_.position; }
    // Patch half-width and statistic follow the mode: the film base takes the per-channel median
    // of a wide patch, the grey point the per-channel mean of a small one.
    int sample_radius() const { return state_.mode == PickerMode::FILM_BASE ? BASE_SAMPLE_RADIUS : SAMPLE_RADIUS; }
    bool uses_median() const { return state_.mode == PickerMode::FILM_BASE; }

    // The array to sample: height x width x 3, blue-green-red, 8 bits (16-bit samples are
    // reduced to 8 bits). Kept until replaced, across arming and disarming; no value, or an array
    // of any other layout, leaves the picker sampling the preview.
    void set_original_image_data(const std::optional<cv::Mat>& array);
    bool has_original_image_data() const { return array_ != nullptr; }

    // Arms for a mode with an empty sample; NONE disarms.
    void activate(PickerMode mode = PickerMode::GREY_POINT);
    // Empties the state when armed.
    void deactivate();
    // Drops the last sample (colour, spread, position) and stays armed: the pixels it came from
    // are no longer shown.
    void forget_sample();

    // Samples the patch around a preview-pixel point: from the array when one is held and the
    // point lies in it, else from the preview image (null: none). Stores and returns the colour;
    // when nothing could be sampled returns no value and keeps the stored colour.
    std::optional<QColor> sample_color_at_position(int x, int y, const QImage* preview = nullptr);

    // The standard cross until a colour was sampled; then a 48 x 48 cross with a bubble of the
    // colour up and right of the hot spot (24, 24).
    QCursor create_cursor() const;

private:
    std::optional<QColor> sample_array(int cx, int cy);
    std::optional<QColor> sample_preview(int cx, int cy, const QImage& preview) const;

    EyedropperState state_;
    std::unique_ptr<cv::Mat> array_;
};

}  // namespace framory

Q_DECLARE_METATYPE(framory::PickerMode)
