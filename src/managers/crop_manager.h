// CropManager turns crop gestures and crop commands into edits of the selected images. It keeps
// the image model, the image view and the adjustment panel's crop and deskew controls in step,
// places the guide crop taken from one frame on other frames (across rotation, mirrors, capture
// orientation and resolution), snaps it to the frame edges each image shows (Smart Paste), routes
// automatic cropping between the guide and the border-colour or negative-frame detection, and
// opens the auto-crop and Smart Paste tuning dialogs, applying the crop they return.
//
// Coordinate spaces (every conversion names its two sizes; scale_rect rounds halves to even):
//   full resolution  the full-resolution image after its rotation and mirrors: CropRect's space,
//                    of the state's transformed full-resolution size (0 while unknown);
//   untransformed    the full-resolution image as captured (original_width x original_height);
//   preview          the working image the view shows (preview_width x preview_height): gestures;
//   detection        the image _get_image_for_autocrop of the model prepares (preview size,
//                    rotation and mirrors applied, inverted for a negative): detectors, dialogs.
//
// Everything runs on the user-interface thread. The manager keeps no state between calls beyond
// its three references; the guide lives on the window, crops and angles on the image states,
// which the manager reads and writes under the model's lock_states().
#pragma once

#include "core/activity_event.h"
#include "models/guide_crop_source.h"
#include "models/image_state.h"

#include <QObject>
#include <QString>
#include <opencv2/core/types.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace framory {

struct AppConfig;
class ImageModel;
class ImageOperationsPanel;
class ImageViewWithCrop;

// The attributes Copy takes from one image: the guide crop's keys (crop_rect keeps the copied
// crop's enabled flag as it was) and the image's edit settings, grouped as the paste groups use
// them. The main window holds one and pastes it; the crop group is placed through
// CropManager::_compute_pasted_crop_for_state.
struct CopiedAttributes : GuideCropSource {
    // negative
    bool negative_enabled = false;
    std::optional<RgbTriple> film_base_rgb;
    std::optional<SlopePair> film_slope_rb;
    // tune
    bool auto_levels_enabled = false;
    bool bw_enabled = false;
    double exposure_adjustment = 0.0;
    double saturation_adjustment = 0.0;
    double level_shadow_clip = 0.0;
    double level_highlight_clip = 0.0;
    // white_balance
    WhiteBalanceMethod wb_method = WhiteBalanceMethod::CUSTOM;
    double wb_temperature = 0.0;
    double wb_tint = 0.0;
    std::optional<RgbTriple> wb_grey_point_rgb;
    // transformations: the copied image's own rotation and mirrors (equal to its source_ keys)
    int rotation = 0;
    bool flip_h = false;
    bool flip_v = false;
    // retouch
    bool dust_removal_enabled = false;

    friend bool operator==(const CopiedAttributes&, const CopiedAttributes&) = default;
};

// The placement keys of a record taken from a state: its crop (as stored), deskew angle,
// rotation, mirrors and transformed full-resolution size (0 x 0 while unknown).
GuideCropSource placement_from_state(const ImageState& state);
// Everything Copy takes from a state.
CopiedAttributes copied_attributes_from_state(const ImageState& state);

// "two_edges" -> "Two Edges", "one_edge_left_one_edge_top" -> "One Edge Left One Edge Top".
QString smart_paste_tier_display(const std::string& tier);

// What the crop manager uses of the main window. The window implements it; every call is made on
// the user-interface thread.
class CropManagerHost {
public:
    virtual ~CropManagerHost() = default;
    // The window's guide crop (_guide_crop_source), or none. The manager copies it at each use,
    // so the window may replace it at any time, also while a batch lets events run.
    virtual std::optional<GuideCropSource> guide_crop_source() const = 0;
    // set_status_message: the status line, highlighted by priority; recorded in the activity
    // history when record is true (warnings are recorded in any case).
    virtual void set_status_message(const QString& text, ActivityPriority priority, bool record) = 0;
    // The status bar's own transient message, shown for timeout_ms.
    virtual void show_status_bar_message(const QString& text, int timeout_ms) = 0;
    // The status label's text set directly: plain, not highlighted, not recorded.
    virtual void set_status_label_text(const QString& text) = 0;
    // The adjustment panel and the image view; may be null (then their part is skipped).
    virtual ImageOperationsPanel* operations_panel() = 0;
    virtual ImageViewWithCrop* image_view() = 0;
    // The window's auto-crop colour sensitivity (0..100) and inset percent.
    virtual int auto_crop_sensitivity() const = 0;
    virtual int auto_crop_shrink_percent() const = 0;
    // Parent of the tuning dialogs and message boxes (may be null).
    virtual QWidget* dialog_parent() = 0;
};

// The parameters of one Smart Paste; the defaults are the ImageProcessing constants, which every
// Smart Paste and guided crop of the manager uses.
struct SmartPasteParams {
    double search_percent_h;
    double search_percent_v;
    double confidence_threshold;
    double padding_percent;
    static SmartPasteParams defaults();
};

class CropManager : public QObject {
    Q_OBJECT

public:
    // Where Smart Paste of one image ends: the crop stored (full resolution) and the placement tier.
    struct SmartPasteOutcome {
        cv::Rect full;
        std::string tier;
    };
    // The guide placed on one image, ready for edge detection.
    struct SmartPasteContext {
        std::string path;
        ImageBuffer detection_image;
        cv::Rect rect;  // the mapped guide in detection space
        std::shared_ptr<ImageState> state;
        int target_width = 0;  // transformed full-resolution size
        int target_height = 0;
        int detection_width = 0;
        int detection_height = 0;
    };

    CropManager(CropManagerHost& main_window, std::shared_ptr<AppConfig> config, ImageModel& image_model,
                QObject* parent = nullptr);
    ~CropManager() override;

    // The settings record; the window re-points it after Preferences are saved. use_guide_crop is
    // read from it at each use.
    std::shared_ptr<AppConfig> config;

    // ---- Crop synchronisation ----------------------------------------------------------------

    // Clears crop and deskew angle of every selected image (the panel's crop reset).
    void reset_crop();
    // The same; the view's X key.
    void clear_crop_by_shortcut();
    // Numeric crop fields (full resolution): limited into the current image and set on the
    // selection, the current crop's enabled flag kept; limited values are written back.
    void on_spinbox_values_changed(int x, int y, int width, int height);
    // A rectangle drawn, moved or resized on the canvas (preview space), set on the selection.
    void on_canvas_rect_changed(int x, int y, int width, int height);

    // ---- Guide placement -----------------------------------------------------------------------

    // The source image's transformation of a guide or copied-attributes record.
    static ImageTransformation _source_transform(const GuideCropSource& source);
    // A crop copied from a source image (its full-resolution space, of size source_width x
    // source_height after its transform) mapped onto the target's full-resolution space, through
    // the untransformed captures. Unchanged when a size is unknown; not clamped.
    static cv::Rect _compute_pasted_crop_for_state(const ImageState& target, const CropRect& crop,
                                                   const ImageTransformation& source_transform, int source_width,
                                                   int source_height);
    // The same for a whole record (its crop must be set).
    static cv::Rect _compute_pasted_crop_for_state(const ImageState& target, const GuideCropSource& source);
    // True when one capture is landscape and the other portrait; a square one never differs.
    static bool _capture_orientation_differs(cv::Size source, cv::Size target);

    // Places the guide on every selected image at once (key G with several selected).
    void paste_crop();
    // One selected image: starts hold-G positioning in the view; several: paste_crop.
    void paste_crop_interactive();

    // ---- Smart Paste and automatic crop ------------------------------------------------------

    // Shift+G: the guide snapped to the frame edges of the current image or of each selected one.
    void smart_paste();
    // Developer menu "Smart Paste Crop...": the tuning dialog for exactly one selected image.
    void show_smart_paste_dialog();
    // Auto Crop button and key C; diagnostic (Alt held) opens a tuning dialog instead.
    void trigger_auto_detect(bool diagnostic = false);
    // The one routing point of automatic cropping, also for auto-processing: the guided crop
    // when use_guide_crop is on, else the model's border-colour or negative-frame detection.
    void apply_auto_crop(const std::vector<std::string>& paths, bool suppress_progress = false);

    // Writes a debug line; every connection to the manager belongs to the window.
    void cleanup();

    // ---- Internals, open to tests ----------------------------------------------------------

    std::optional<SmartPasteContext> _get_smart_paste_context_for_filepath(const std::string& path);
    std::optional<SmartPasteContext> _get_smart_paste_context();
    std::optional<SmartPasteOutcome> _smart_paste_single_image(const std::string& path,
                                                               const SmartPasteParams& params = SmartPasteParams::defaults());
    // Stores a Smart Paste placement (detection space) with the guide's deskew angle as one undo
    // step; none when the image was removed or replaced since its context was taken.
    std::optional<cv::Rect> _apply_smart_paste_crop_internal(const SmartPasteContext& context, int x, int y, int width,
                                                             int height);
    // The tuning dialog's rectangle (detection space) through the model's crop setter, with the
    // guide's deskew angle; none when the image is no longer the one selected image.
    std::optional<cv::Rect> _apply_smart_paste_crop(const SmartPasteContext& context, int x, int y, int width,
                                                    int height);
    void _trigger_guided_auto_crop(const std::vector<std::string>& paths, bool suppress_progress);
    void _show_guided_crop_diagnostic();
    void _show_autocrop_diagnostic();
    void _apply_crop_from_diagnostic(int x, int y, int width, int height);

private:
    // The guide checks of every guide operation; false after the refusal message.
    bool check_guide(const char* operation, bool need_selection);
    // The guide's deskew angle (0.0 when absent) clamped as the model stores it.
    static double guide_angle(const GuideCropSource& guide);
    void mirror_deskew(double angle);
    // Smart Paste of several paths with progress; the batch texts given.
    struct BatchTexts {
        QString start;
        const char* final_format;
        const char* log_name;  // also names the batch in a refusal
    };
    // "{operation} ({tier}): {w}×{h}" on the status bar, or the recorded "{operation} failed".
    void report_single_outcome(const std::optional<SmartPasteOutcome>& outcome, const char* operation);
    void run_smart_paste_batch(const std::vector<std::string>& paths, bool show_progress, const BatchTexts& texts);

    CropManagerHost& main_window_;
    ImageModel& image_model_;
};

}  // namespace framory
