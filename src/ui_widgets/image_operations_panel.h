// The adjustment panel of the window's right-hand column: the edit settings of the shown image in
// six sections (Convert, Crop, Transform, White Balance, Tune, Retouch) and the attributes row
// (Copy, Paste, Reset). It never touches the image model: every user change leaves through a
// signal, which the main window and the crop manager connect; they also write some controls
// directly (with their notifications blocked), which is why those members are public.
//
// The implementation is split by section: image_operations_panel.cpp (frame, styles, attributes
// row), image_operations_panel_convert_tune.cpp, image_operations_panel_crop_transform.cpp,
// image_operations_panel_wb.cpp and image_operations_panel_sync.cpp.
#pragma once

#include "models/render_params.h"
#include "ui_widgets/eyedropper_tool.h"

#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QPushButton;
class QSlider;
class QSpinBox;

namespace framory {

struct AppConfig;
struct CropRect;
class FilmBaseSwatch;
class GroupFrame;
class ImageState;
class IndicatorGroupBox;
class PopoutWidget;
class ResettableSlider;

// Measures, in pixels.
inline constexpr int SLIDER_LABEL_WIDTH = 55;
inline constexpr int SLIDER_VALUE_WIDTH = 35;
inline constexpr int SLIDER_ROW_SPACING = 4;
inline constexpr QMargins SLIDER_CARD_MARGINS{8, 4, 8, 4};
inline constexpr int READOUT_WIDTH = 46;
inline constexpr int ICON_BUTTON_WIDTH = 28;
inline constexpr int AUTO_SEGMENT_WIDTH = 30;
inline constexpr int CROP_READOUT_WIDTH = 58;
inline constexpr int FILM_BASE_STATUS_WIDTH = 46;

// Style sheets of the panel's controls.
extern const QString BUTTON_STYLE_TEXT;  // text toggles (Negative, Smart Tone, B+W, Dust Reduction)
extern const QString TOGGLE_STYLE;       // the same as BUTTON_STYLE_TEXT
extern const QString SEGMENT_STYLE;      // segments of a segmented control
extern const QString SEGMENT_STYLE_FOLLOWING;  // a segment after another: adds the left divider
extern const QString BUTTON_STYLE_ICON;  // icon-only buttons
extern const QString SUBCARD_STYLE;      // untitled group boxes holding slider rows

// Texts shared with the components that write the panel's controls.
extern const QString FILM_BASE_UNSET_TOOLTIP;
extern const QString FILM_BASE_ARMED_TEXT;
extern const QString CROP_EXTENT_NONE;
extern const QString CROP_READOUT_TOOLTIP;
extern const QString MANUAL_PICKER_UNAVAILABLE_TOOLTIP;

// Clip maps: slider units -100 ... 100 (0 = the neutral clip) to the stored clip percentages and
// back. Truncating, not rounding, and not clamped.
inline constexpr double SHADOW_CLIP_NEUTRAL = 1.5;
inline constexpr double SHADOW_CLIP_MAX = 10.0;
inline constexpr double HIGHLIGHT_CLIP_MAX = 5.0;
double shadow_clip_slider_to_percent(int s);
int shadow_clip_percent_to_slider(double p);
double highlight_clip_slider_to_percent(int s);
int highlight_clip_percent_to_slider(double p);

class ImageOperationsPanel : public QWidget {
    Q_OBJECT
public:
    ImageOperationsPanel(std::shared_ptr<AppConfig> config, QWidget* parent = nullptr);
    ~ImageOperationsPanel() override;

    // The slider-row builder's product: the row's layout, its slider and its value readout.
    struct SliderRow {
        QHBoxLayout* row = nullptr;
        ResettableSlider* slider = nullptr;
        QLabel* value_label = nullptr;
    };

    // The readout styles, by active flag (active readouts are white, inactive ones grey).
    static QString _readout_style(bool active);
    static QString _value_label_style(bool active);

    // --- Operations other components call ---
    // Fills every control from the image's state; reports nothing back.
    void update_from_image_state(const ImageState& state);
    // Reflects the picker the image view reports armed (NONE: none is).
    void set_picker_armed(PickerMode mode);
    // Stores the grey point the swatch shows (none: no swatch) and restyles the grey-point control.
    void set_grey_point_rgb(std::optional<RgbTriple> rgb);
    // Both manual pickers (grey point, film base) are usable only while one image is selected.
    void set_manual_sample_pickers_available(bool available);
    // Shows the film base in force with its warnings (a few words, and a longer explanation).
    void set_film_base(std::optional<RgbTriple> rgb, const QString& warning = {}, const QString& detail = {});
    // Flips Smart Tone; the toggle's handler reports it.
    void toggle_auto_levels();
    // Reports a crop (or none) and the original dimensions when known; rewrites the share readout.
    void set_crop_extent(const CropRect* crop, std::optional<int> original_width, std::optional<int> original_height);
    // Sensitivity 0 ... 100; sets the slider to value // 5 and the readout to the value. Silent.
    void set_sensitivity_value(int value);
    // Selects the inset entry carrying percent, or inset 0 when none does. Silent.
    void set_shrink_value(int percent);
    // Shows a deskew angle: the slider at the angle times 100 truncated toward zero, the readouts
    // with one decimal. Silent.
    void show_deskew_angle(double angle);

    void _set_film_base_armed(bool armed);
    void _update_level_visibility();
    void _update_film_base_visibility();
    void _update_shadow_clip_availability();
    void _update_wb_availability();
    void _update_film_base_display();
    // Styles the grey-point picker and its swatch; the swatch shows exactly when has_swatch.
    void _update_grey_point_control_style(bool selected, bool has_swatch, bool active_sampling = false);
    // Recomputes readout accents and section dots from the controls.
    void _refresh_modification_indicators();

    // Share (1 ... 100) of the frame's pixels an enabled crop keeps; none when it cannot be told.
    static std::optional<int> _crop_area_share(const CropRect* crop, std::optional<int> original_width,
                                               std::optional<int> original_height);

    // Keyboard state read when an automatic action is clicked (Option/Alt held asks for the
    // diagnostic variant). Replaceable for tests.
    std::function<Qt::KeyboardModifiers()> keyboard_modifiers;
    // Whether this is a developer build (Option-click on Auto opens the Face WB Lab there).
    // Replaceable for tests.
    std::function<bool()> dev_mode;

    // --- State ---
    std::shared_ptr<AppConfig> config;
    QPushButton* _prev_wb_button = nullptr;
    std::map<QWidget*, bool> _accent_state;

    // --- Sections ---
    IndicatorGroupBox* convert_group = nullptr;
    IndicatorGroupBox* crop_group = nullptr;
    IndicatorGroupBox* transform_group = nullptr;
    IndicatorGroupBox* wb_group = nullptr;
    IndicatorGroupBox* tone_group = nullptr;
    IndicatorGroupBox* misc_group = nullptr;

    // --- Attributes row ---
    QPushButton* copy_attributes_button = nullptr;
    QPushButton* paste_attributes_button = nullptr;
    QPushButton* reset_button = nullptr;

    // --- Convert ---
    QPushButton* negative_button = nullptr;
    QWidget* film_base_row = nullptr;
    QPushButton* film_base_detect_button = nullptr;
    QPushButton* film_base_pick_button = nullptr;
    FilmBaseSwatch* film_base_swatch = nullptr;
    QLabel* film_base_status_label = nullptr;
    QPushButton* convert_reset_button = nullptr;
    std::optional<RgbTriple> _film_base_rgb;
    QString _film_base_warning;
    QString _film_base_warning_detail;
    QString _film_base_pick_tooltip;

    // --- Tune ---
    QPushButton* smart_tone_button = nullptr;
    QPushButton* bw_button = nullptr;
    QPushButton* tone_reset_button = nullptr;
    QGroupBox* level_advanced_group = nullptr;
    QWidget* shadow_clip_widget = nullptr;
    QWidget* highlight_clip_widget = nullptr;
    ResettableSlider* level_shadow_clip_slider = nullptr;
    ResettableSlider* level_highlight_clip_slider = nullptr;
    QLabel* level_shadow_clip_label = nullptr;
    QLabel* level_highlight_clip_label = nullptr;
    QGroupBox* tone_slider_group = nullptr;
    ResettableSlider* exposure_slider = nullptr;
    QLabel* exposure_value_label = nullptr;
    ResettableSlider* saturation_slider = nullptr;
    QLabel* saturation_value_label = nullptr;

    // --- Crop ---
    QWidget* auto_crop_frame = nullptr;
    QWidget* auto_deskew_frame = nullptr;
    QPushButton* auto_detect_crop_button = nullptr;
    QPushButton* auto_crop_value_button = nullptr;
    QPushButton* auto_deskew_button = nullptr;
    QPushButton* deskew_value_button = nullptr;
    QPushButton* crop_reset_button = nullptr;
    QSpinBox* crop_x = nullptr;
    QSpinBox* crop_y = nullptr;
    QSpinBox* crop_width = nullptr;
    QSpinBox* crop_height = nullptr;
    PopoutWidget* deskew_popout = nullptr;
    ResettableSlider* deskew_slider = nullptr;
    QLabel* deskew_popout_value_label = nullptr;
    PopoutWidget* auto_crop_popout = nullptr;
    QComboBox* auto_crop_shrink_combo = nullptr;
    QSlider* auto_crop_sensitivity_slider = nullptr;
    QLabel* auto_crop_sensitivity_label = nullptr;
    QCheckBox* use_guide_crop_checkbox = nullptr;
    bool _crop_is_applied = false;
    std::optional<int> _crop_area_percent;

    // --- Transform ---
    QPushButton* auto_rotate_button = nullptr;
    QPushButton* rotate_ccw_button = nullptr;
    QPushButton* rotate_cw_button = nullptr;
    QLabel* rotation_label = nullptr;
    int _current_rotation = 0;
    QPushButton* mirror_button = nullptr;
    bool mirror_v = false;
    QPushButton* transform_reset_button = nullptr;

    // --- Retouch ---
    QPushButton* dust_removal_button = nullptr;

    // --- White Balance ---
    QButtonGroup* wb_button_group = nullptr;
    GroupFrame* wb_mode_frame = nullptr;
    QPushButton* wb_auto_button = nullptr;
    QWidget* grey_point_container = nullptr;
    QPushButton* wb_eyedropper_button = nullptr;
    QPushButton* grey_point_swatch = nullptr;
    QPushButton* wb_manual_button = nullptr;
    QPushButton* wb_reset_button = nullptr;
    QGroupBox* custom_wb_widget = nullptr;
    ResettableSlider* temp_slider = nullptr;
    QLabel* temp_value_label = nullptr;
    ResettableSlider* tint_slider = nullptr;
    QLabel* tint_value_label = nullptr;
    std::optional<RgbTriple> _grey_point_rgb;
    PickerMode _armed_picker_mode = PickerMode::NONE;
    bool _manual_pickers_available = true;

signals:
    void rotation_changed(int step_degrees);
    void mirror_changed(bool horizontal, bool vertical);
    // Transform reset: every selected image upright and not mirrored sideways.
    void transform_reset_requested();
    void wb_method_changed(const QString& method);
    void face_wb_lab_requested();
    void custom_wb_changed(double temperature, double tint);
    void wb_reset_requested();
    void crop_reset_requested();
    void crop_values_changed(int x, int y, int width, int height);
    void level_clip_values_changed(double black_clip_percent, double white_clip_percent);
    void exposure_adjustment_changed(double exposure);
    void saturation_adjustment_changed(double saturation);
    void negative_toggled(bool on);
    void auto_levels_toggled(bool on);
    void bw_toggled(bool on);
    void dust_removal_toggled(bool on);
    void reset_requested();
    void copy_attributes_requested();
    void paste_attributes_requested();
    void auto_crop_sensitivity_changed(int sensitivity);
    void auto_crop_shrink_changed(int inset_percent);
    void use_guide_crop_changed(bool on);
    void auto_detect_crop_requested(bool diagnostic);
    void wb_eyedropper_requested();
    void wb_grey_point_mode_requested();
    void wb_eyedropper_cancel_requested();
    void film_base_pick_requested();
    void film_base_detect_requested();
    void film_base_pick_cancel_requested();
    void film_base_clear_requested();
    void auto_rotate_requested(bool show_report);
    void deskew_angle_changed(double degrees);
    void deskew_preview_changed(double degrees);
    void auto_deskew_requested(bool diagnostic);

private:
    using ResetCallback = std::function<void(QMouseEvent*)>;
    SliderRow _build_slider_row(const QString& name, const QString& start_text, ResetCallback reset_callback,
                                const QString& name_color = QStringLiteral("#888"));
    // The double-click handler of a slider that publishes on release: a left double-click sets the
    // slider (*slider, read when clicked) to 0 and publishes as a release would; other buttons do nothing.
    static ResetCallback _zero_and_publish(ResettableSlider* const* slider, std::function<void()> publish);
    // Publishes the slider's value when its handle is released, and when it moves without the
    // handle held (the wheel or a key at once, a click on the groove when the button comes up):
    // nothing else would report those moves.
    void _publish_on_release_or_step(QSlider* slider, void (ImageOperationsPanel::*publish)());
    // An icon-only section reset button.
    QPushButton* _make_section_reset_button(const QString& tooltip);
    bool _option_held() const;

    void _build_ui();
    void _build_attributes_row();
    void _build_convert_section();
    void _build_tune_section();
    void _build_crop_section();
    void _build_deskew_popout();
    void _build_auto_crop_popout();
    void _build_transform_section();
    void _build_retouch_section();
    // Builds the White Balance section's controls into wb_group.
    void _build_wb_section();

    // Convert and Tune handlers.
    void _on_negative_toggled(bool checked);
    void _on_smart_tone_toggled(bool checked);
    void _on_bw_toggled(bool checked);
    void _on_film_base_pick_clicked(bool checked);
    void _on_clip_slider_moved(QSlider* slider, QLabel* label);
    void _publish_clip_values();
    void _publish_exposure();
    void _publish_saturation();
    // Both clip sliders to 0 with one report, when either is off 0.
    void _reset_clip_sliders();
    void _on_convert_reset();
    void _on_tone_reset();

    // Crop and Transform handlers.
    void _update_crop_readout();
    void _on_crop_field_changed();
    void _write_deskew_readouts(int value);
    void _on_deskew_value_changed(int value);
    void _publish_deskew();
    void _on_sensitivity_moved(int value);
    void _on_sensitivity_released();
    void _on_shrink_changed(int index);
    void _rotate_by(int step);
    void _on_mirror_toggled(bool checked);
    void _on_transform_reset();

    // White Balance handlers.
    void _on_wb_auto_clicked();
    void _choose_wb_method(const QString& method);
    void _on_wb_eyedropper_clicked();
    void _on_grey_point_swatch_clicked();
    void _publish_custom_wb();
    void _on_wb_reset();
    QString _grey_point_picker_tooltip() const;

    // Styles a readout active or inactive, only when its recorded flag changes.
    void _set_accent(QWidget* readout, bool active, QString (*style)(bool));

    // The mode button selected when a mode button was last pressed, before the press could
    // change the selection.
    QAbstractButton* _wb_button_before_press = nullptr;
};

}  // namespace framory
