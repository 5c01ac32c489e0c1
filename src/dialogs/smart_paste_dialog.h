// Tuning of Smart Paste on one image: the guide crop, already placed on the image, is moved onto
// the frame edges the detector finds near it. The dialog shows the search bands, the edge
// strength along them, every candidate and the chosen edges over a contrast-levelled copy of the
// image, explains the horizontal pair choice, and hands back either the Smart Paste position or
// the plain pasted one through crop_applied (working-image pixels).
#pragma once

#include "dialogs/tuning_dialog.h"
#include "dialogs/tuning_workers.h"

#include <memory>
#include <optional>

class QCheckBox;
class QPushButton;

namespace framory {

// The text shown for a position tier ("two_edges" -> "Two-edge alignment"; unknown tiers as is).
QString smart_paste_tier_text(const QString& tier);
// The mode line of a tier, coloured by its kind.
QString smart_paste_mode_text(const QString& tier);
// One line per side (left, right, top, bottom) joined with "<br>"; empty without a result.
QString smart_paste_edges_text(const ResultMap* result);
// The horizontal pair choice; empty without a result or pair selection.
QString smart_paste_pair_text(const ResultMap* result);
// "<b>Position:</b> (x, y) — ..." against the original x and y.
QString smart_paste_position_text(int x, int y, int original_x, int original_y);

struct SmartPasteOverlaySwitches {
    bool show_original_crop = true;
    bool show_search_bands = true;
    bool show_edge_profiles = true;
    bool show_candidates = true;
};
// The overlay on a copy of `image`: the result's layers (when there is one), the original
// position and the placement.
cv::Mat create_smart_paste_overlay(const ImageBuffer& image, const ResultMap* result, const cv::Rect& original_crop,
                                   const cv::Rect& position, const SmartPasteOverlaySwitches& switches);

class SmartPasteDialog : public TuningDialog {
    Q_OBJECT
public:
    static constexpr int FIRST_RUN_DELAY_MS = 100;

    SmartPasteDialog(const ImageBuffer& working_image, const cv::Rect& original_crop, QWidget* parent = nullptr);
    ~SmartPasteDialog() override;

    // Emit crop_applied with the Smart Paste position, or with the original one, then accept.
    void _apply_crop();
    void _apply_original();

    // A stand-in for the detector (tests); empty restores the library's.
    void set_detector(SmartPasteDetectionWorker::Detector detector) { detector_ = std::move(detector); }

    QTimer* first_run_timer() const { return first_run_timer_; }
    const cv::Rect& final_crop() const { return final_crop_; }
    const QString& detection_tier() const { return detection_tier_; }
    const ImageBuffer& visualization_image() const { return visualization_image_; }
    QLabel* mode_label() const { return mode_label_; }
    QLabel* edges_label() const { return edges_label_; }
    QLabel* pair_label() const { return pair_label_; }
    QLabel* result_label() const { return result_label_; }
    QPushButton* apply_button() const { return apply_button_; }
    QPushButton* original_button() const { return original_button_; }
    QCheckBox* checkbox(int index) const { return checkboxes_[index]; }

signals:
    void crop_applied(int x, int y, int width, int height);

protected:
    DetectionWorker* create_worker(quint64 run) override;
    void show_busy() override;
    void _reset_parameters() override;
    void _on_detection_error(const QString& message) override;

private:
    void _on_detection_complete(const ResultMap& result);
    void _on_padding_changed();
    void _on_visualization_toggled();
    void _recalculate_position();
    void _update_display();

    ImageBuffer working_image_;
    ImageBuffer visualization_image_;
    cv::Rect original_crop_;
    std::unique_ptr<ResultMap> detected_edges_;
    cv::Rect final_crop_;
    QString detection_tier_ = QStringLiteral("fallback");
    SmartPasteOverlaySwitches switches_;
    SmartPasteDetectionWorker::Detector detector_;

    QLabel* mode_label_ = nullptr;
    QLabel* edges_label_ = nullptr;
    QLabel* pair_label_ = nullptr;
    QLabel* result_label_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QPushButton* original_button_ = nullptr;
    QCheckBox* checkboxes_[4] = {};
};

}  // namespace framory
