// The red, green and blue histograms of the shown image, overlaid on one linear scale; in
// developer builds also shadow and highlight clipping marks with a tooltip.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class QPainter;

namespace framory {

// A channel clips at an end when more than this fraction of its pixels lie in the end bin.
inline constexpr double CLIPPING_WARN_THRESHOLD = 0.005;

class HistogramWidget : public QWidget {
    Q_OBJECT
public:
    // Counts per bin of each channel, in R, G, B order. Valid: exactly three channels of at least
    // 256 entries each; entries past 255 are not drawn but count for the scale and the totals.
    using Channels = std::vector<std::vector<double>>;

    // Per channel (R, G, B): the fraction of its pixels in bin 0 and in bin 255.
    struct ClippingFractions {
        std::array<double, 3> shadow{};
        std::array<double, 3> highlight{};
    };

    // clipping_indicators: draw the clipping marks and keep the tooltip (the developer-build flag).
    explicit HistogramWidget(QWidget* parent = nullptr);
    HistogramWidget(QWidget* parent, bool clipping_indicators);

    // Stores the histograms (no value clears the widget), rebuilds the clipping tooltip when the
    // marks are on, and schedules a repaint.
    void update_histogram(std::optional<Channels> histograms);
    const std::optional<Channels>& histograms() const { return histograms_; }

    // No value when the data are invalid or a channel has no pixels.
    std::optional<ClippingFractions> clipping_fractions() const;
    // "Shadow clipping: R 1.2%  B 0.7%" and/or "Highlight clipping: ..."; empty when nothing clips.
    QString clipping_tooltip() const;

    // Draws the widget's content into a painter over a rectangle of the given size (what the
    // paint handler does); draws nothing for invalid data or an all-zero histogram.
    void _paint(QPainter& painter, const QSize& size) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Logs a warning naming the defect of invalid data; no value is invalid silently.
    bool validate() const;

    std::optional<Channels> histograms_;
    bool clipping_indicators_;
};

}  // namespace framory
