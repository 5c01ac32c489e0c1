// The Face WB Lab: a developer dialog for tuning face-aware automatic white balance on the
// current image. Its spin boxes edit the live tunables that every face-aware render reads (so a
// change takes effect in the real pipeline at once), the face analysis re-runs 150 ms after the
// last change, and the dialog shows what the analysis saw: the image under plain and under
// face-aware automatic white balance with face boxes and cheek patches, a log-chroma plot of the
// skin locus, the sampled skin and the grey points, and a readout of every intermediate value.
// It talks back to the main window through refresh_app_requested only. Everything runs on the
// user-interface thread.
#pragma once

#include "utils/face_wb.h"

#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPainter;
class QPushButton;
class QTimer;

namespace framory {

class ImageModel;

// One edited tunable: its field, label and spin-box range. The two luma limits are whole
// numbers (a spin-box value is truncated when written); every other field takes the value as is.
struct FaceWBParamSpec {
    const char* field;
    const char* label;
    double minimum;
    double maximum;
    double step;
    int decimals;
    double (*get)(const FaceWBParams&);
    void (*set)(FaceWBParams&, double);
};

// The ten edited tunables in display order; patch_max_clipped_fraction is not shown and keeps
// whatever value it has.
extern const std::array<FaceWBParamSpec, 10> PARAM_SPECS;

enum class FaceWBViewMode { SPLIT = 0, FACE_AWARE = 1, AUTO = 2, INPUT = 3 };
// The preview's views, in the order of FaceWBViewMode.
extern const std::array<const char*, 4> VIEW_MODES;

// The numeric readout of an analysis: one line per fact, joined by line feeds.
QString face_wb_readout_text(const FaceWBAnalysis& result);

// The preview picture (8-bit BGR, the analysis image's size) of a result in a view, with the face
// boxes, confidences and cheek patches drawn when overlay is on; empty without an analysis image.
// The baseline is the automatic grey point; the face-aware image uses the refined grey point,
// else the baseline.
cv::Mat compose_face_wb_preview(const FaceWBAnalysis& result, const std::optional<GreyPoint>& baseline,
                                FaceWBViewMode mode, bool overlay);

// The log-chroma plane, ln R/G across and ln B/G upwards: the skin locus with its anchor, the
// usable faces' skin before and after removing their cast, and the input and refined grey points.
class ChromaPlot : public QWidget {
    Q_OBJECT
public:
    static constexpr double X_MIN = -0.5;
    static constexpr double X_MAX = 1.1;
    static constexpr double Y_MIN = -1.1;
    static constexpr double Y_MAX = 0.5;

    explicit ChromaPlot(QWidget* parent = nullptr);

    // Stores both and repaints.
    void update_data(const std::optional<FaceWBAnalysis>& result, const std::optional<FaceWBParams>& params);

    // Where a plot point lies on a widget of the given size.
    static QPointF to_pixel(double x, double y, const QSizeF& size);
    // The plot point of a grey point (R, G, B): (ln(max(1, R) / max(1, G)), ln(max(1, B) / max(1, G))).
    static LogChroma grey_chroma(const GreyPoint& grey);

    const std::optional<FaceWBAnalysis>& result() const { return result_; }
    const std::optional<FaceWBParams>& params() const { return params_; }

    // Paints onto any device of the given size (the widget paints itself through this).
    void paint_plot(QPainter& painter, const QSizeF& size) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<FaceWBAnalysis> result_;
    std::optional<FaceWBParams> params_;
};

class FaceWBLabDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int RECOMPUTE_DELAY_MS = 150;

    // Edits the analyzer's live tunables; the program's own analyzer unless one is given (tests).
    explicit FaceWBLabDialog(ImageModel& model, QWidget* parent = nullptr, FaceWBAnalyzer* analyzer = nullptr);

    // Takes the model's current image at the stage before white balance, finds its automatic
    // grey point and re-runs the analysis at once. Without a current image or a stage image the
    // preview says so and the previous image and result stay.
    void load_current_image();

    // Every spin box written into the live tunables, then the analysis re-run after the delay.
    void _on_param_changed();
    // Spin boxes back to the defaults, then as for a change.
    void _reset_defaults();
    // The analysis of the loaded image with the live tunables, then plot, readout and preview.
    void _recompute();
    void _redraw_preview();

    QTimer* recompute_timer() const { return recompute_timer_; }
    QDoubleSpinBox* spin_box(const std::string& field) const;
    QComboBox* view_selector() const { return view_selector_; }
    QCheckBox* overlay_checkbox() const { return overlay_checkbox_; }
    QLabel* preview_label() const { return preview_label_; }
    QLabel* readout_label() const { return readout_label_; }
    ChromaPlot* chroma_plot() const { return chroma_plot_; }
    QPushButton* load_button() const { return load_button_; }
    QPushButton* reset_button() const { return reset_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }

    const std::optional<std::string>& current_path() const { return current_path_; }
    const std::optional<GreyPoint>& baseline_grey() const { return baseline_grey_; }
    const std::optional<FaceWBAnalysis>& last_result() const { return last_result_; }
    // The picture last shown in the preview, before scaling to the label (null before any).
    const QImage& preview_image() const { return preview_image_; }

signals:
    void refresh_app_requested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_ui();
    FaceWBAnalyzer& analyzer() const { return *analyzer_; }

    ImageModel& model_;
    FaceWBAnalyzer* analyzer_;

    std::optional<std::string> current_path_;
    cv::Mat pre_wb_image_;
    std::optional<GreyPoint> baseline_grey_;
    std::optional<FaceWBAnalysis> last_result_;
    QImage preview_image_;

    QTimer* recompute_timer_ = nullptr;
    std::vector<QDoubleSpinBox*> spin_boxes_;  // in the order of PARAM_SPECS
    QComboBox* view_selector_ = nullptr;
    QCheckBox* overlay_checkbox_ = nullptr;
    QLabel* preview_label_ = nullptr;
    ChromaPlot* chroma_plot_ = nullptr;
    QLabel* readout_label_ = nullptr;
    QPushButton* load_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace framory
