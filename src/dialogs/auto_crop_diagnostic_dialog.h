// Tuning of automatic cropping on one image: border-colour detection for positives, frame
// detection for negatives (fixed at construction). The sliders re-run the detector on a worker
// thread; the dialog draws its own overlay from the run's statistics and hands the crop it found,
// in working-image pixels, back through crop_applied.
#pragma once

#include "dialogs/tuning_dialog.h"
#include "dialogs/tuning_workers.h"

#include <QStringList>

#include <memory>
#include <optional>

class QCheckBox;
class QPushButton;

namespace framory {

// The statistics text lines of a run (rich text), in display order.
QStringList autocrop_statistics_lines(const ResultMap& stats, bool is_negative);
// The dialog's overlay: the run's statistics and crop drawn on a copy of the working image.
cv::Mat create_autocrop_overlay(const ImageBuffer& image, const ResultMap& stats, const std::optional<cv::Rect>& crop,
                                bool is_negative, bool show_mask_overlay, bool show_sample_regions);

class AutoCropDiagnosticDialog : public TuningDialog {
    Q_OBJECT
public:
    AutoCropDiagnosticDialog(const ImageBuffer& working_image, const std::optional<cv::Rect>& initial_crop,
                             const cv::Mat& initial_vis, const ResultMap& initial_stats, int initial_sensitivity = 30,
                             int initial_shrink = 0, bool is_negative = false, QWidget* parent = nullptr);
    ~AutoCropDiagnosticDialog() override;

    // Emits crop_applied when a crop exists, then accepts.
    void _apply_crop();

    // Stand-ins for the detectors (tests); empty restores the library's.
    void set_border_detector(ColorDetectionWorker::Detector detector) { border_detector_ = std::move(detector); }
    void set_frame_detector(FrameNegativeWorker::Detector detector) { frame_detector_ = std::move(detector); }

    bool is_negative() const { return is_negative_; }
    const std::optional<cv::Rect>& detected_crop() const { return detected_crop_; }
    const ResultMap& current_stats() const;
    QLabel* result_label() const { return result_label_; }
    QLabel* stats_label() const { return stats_label_; }
    QLabel* color_swatch() const { return color_swatch_; }
    QLabel* color_text() const { return color_text_; }
    QPushButton* apply_button() const { return apply_button_; }
    QCheckBox* mask_checkbox() const { return mask_checkbox_; }
    QCheckBox* samples_checkbox() const { return samples_checkbox_; }
    QCheckBox* edges_checkbox() const { return edges_checkbox_; }

signals:
    void crop_applied(int x, int y, int width, int height);

protected:
    DetectionWorker* create_worker(quint64 run) override;
    void show_busy() override;
    void show_pending() override;
    void _reset_parameters() override;
    void _on_detection_error(const QString& message) override;

private:
    void _on_detection_complete(const std::optional<cv::Rect>& crop, const ResultMap& stats);
    void _on_visualization_toggled();
    void _create_custom_visualization();
    void update_display();

    ImageBuffer working_image_;
    bool is_negative_;
    std::optional<cv::Rect> detected_crop_;
    std::unique_ptr<ResultMap> current_stats_;
    cv::Mat current_vis_;
    bool show_mask_overlay_ = true;
    bool show_sample_regions_ = true;
    bool show_edges_overlay_ = true;
    ColorDetectionWorker::Detector border_detector_;
    FrameNegativeWorker::Detector frame_detector_;

    QLabel* result_label_ = nullptr;
    QLabel* stats_label_ = nullptr;
    QLabel* color_swatch_ = nullptr;
    QLabel* color_text_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QCheckBox* mask_checkbox_ = nullptr;
    QCheckBox* samples_checkbox_ = nullptr;
    QCheckBox* edges_checkbox_ = nullptr;
};

}  // namespace framory
