// Tuning of the skew detector on one image: edge, line, angle and zone parameters, the crop
// rectangle as search zone or not, a Smart Tone contrast boost or not. The sliders re-run the
// detector on a worker thread; the detector's own overlay shows accepted and rejected lines, and
// Apply hands the angle in degrees back through angle_applied.
#pragma once

#include "dialogs/tuning_dialog.h"
#include "dialogs/tuning_workers.h"

#include <memory>
#include <optional>

class QCheckBox;
class QPushButton;

namespace framory {

// The statistics text of a run (rich text).
QString deskew_statistics_text(const std::optional<double>& angle, const ResultMap& stats);

class DeskewDiagnosticDialog : public TuningDialog {
    Q_OBJECT
public:
    DeskewDiagnosticDialog(const ImageBuffer& working_image, const std::optional<cv::Rect>& crop_rect,
                           const std::optional<double>& initial_angle, const cv::Mat& initial_vis,
                           const ResultMap& initial_stats, bool negative_enabled = false,
                           double level_shadow_clip = 0.5, double level_highlight_clip = 0.5,
                           QWidget* parent = nullptr);
    ~DeskewDiagnosticDialog() override;

    // Emits angle_applied when an angle exists, then accepts.
    void _apply_angle();

    // A stand-in for the detector (tests); empty restores the library's.
    void set_detector(DeskewDetectionWorker::Detector detector) { detector_ = std::move(detector); }

    const ImageBuffer& base_image() const { return base_image_; }
    // The image the next run reads.
    const ImageBuffer& working_image() const { return working_image_; }
    const std::optional<double>& detected_angle() const { return detected_angle_; }
    QLabel* stats_label() const { return stats_label_; }
    QPushButton* apply_button() const { return apply_button_; }
    QCheckBox* outermost_checkbox() const { return outermost_checkbox_; }
    QCheckBox* crop_rect_checkbox() const { return crop_rect_checkbox_; }
    QCheckBox* smart_tone_checkbox() const { return smart_tone_checkbox_; }

signals:
    void angle_applied(double degrees);

protected:
    DetectionWorker* create_worker(quint64 run) override;
    void show_busy() override;
    void show_pending() override;
    void _reset_parameters() override;
    void _on_detection_error(const QString& message) override;

private:
    void _on_crop_mode_changed(bool checked);
    void _on_smart_tone_changed(bool checked);
    void _on_detection_complete(const std::optional<double>& angle, const cv::Mat& overlay, const ResultMap& stats);
    ImageBuffer boosted_image() const;
    void update_display();

    ImageBuffer base_image_;
    ImageBuffer working_image_;
    std::optional<cv::Rect> crop_rect_;
    bool negative_enabled_;
    double level_shadow_clip_;
    double level_highlight_clip_;
    std::optional<double> detected_angle_;
    cv::Mat current_vis_;
    std::unique_ptr<ResultMap> current_stats_;
    DeskewDetectionWorker::Detector detector_;

    QLabel* stats_label_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QCheckBox* outermost_checkbox_ = nullptr;
    QCheckBox* crop_rect_checkbox_ = nullptr;
    QCheckBox* smart_tone_checkbox_ = nullptr;
};

}  // namespace framory
