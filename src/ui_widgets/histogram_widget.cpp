#include "ui_widgets/histogram_widget.h"

#include "core/feature_flags.h"
#include "core/gui/qt_colors.h"
#include "core/logging_config.h"

#include <fmt/format.h>

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>

namespace framory {
namespace {

constexpr std::size_t BINS = 256;
constexpr int MIN_WIDTH = 200;
constexpr int MIN_HEIGHT = 70;
constexpr std::string_view GRID_COLOR = "#404040";
constexpr int CHANNEL_ALPHA = 128;
constexpr std::array<char, 3> CHANNEL_LETTERS{'R', 'G', 'B'};

Logger& histogram_log() { return get_logger("ui_widgets.histogram_widget"); }

QColor channel_color(std::size_t channel) {
    return QColor(channel == 0 ? 255 : 0, channel == 1 ? 255 : 0, channel == 2 ? 255 : 0, CHANNEL_ALPHA);
}

// Which channels clip at one end.
std::array<bool, 3> clipping(const std::array<double, 3>& fractions) {
    std::array<bool, 3> clips{};
    for (std::size_t c = 0; c < 3; ++c) clips[c] = fractions[c] > CLIPPING_WARN_THRESHOLD;
    return clips;
}

bool any(const std::array<bool, 3>& flags) { return std::find(flags.begin(), flags.end(), true) != flags.end(); }

// A corner triangle in the mix of the clipping channels' colours (R+G yellow, all three white).
void draw_clip_triangle(QPainter& painter, const QPolygon& triangle, const std::array<bool, 3>& clips) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(clips[0] ? 255 : 60, clips[1] ? 255 : 60, clips[2] ? 255 : 60));
    painter.drawPolygon(triangle);
}

std::string tooltip_line(const char* label, const std::array<double, 3>& fractions) {
    std::string line = label;
    const std::array<bool, 3> clips = clipping(fractions);
    bool first = true;
    for (std::size_t c = 0; c < 3; ++c) {
        if (!clips[c]) continue;
        line += fmt::format("{}{} {:.1f}%", first ? "" : "  ", CHANNEL_LETTERS[c], fractions[c] * 100.0);
        first = false;
    }
    return line;
}

}  // namespace

HistogramWidget::HistogramWidget(QWidget* parent)
    : HistogramWidget(parent, feature_flags::histogram_clipping_indicators()) {}

HistogramWidget::HistogramWidget(QWidget* parent, bool clipping_indicators)
    : QWidget(parent), clipping_indicators_(clipping_indicators) {
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background-color: %1;").arg(to_qstring(Colors::BACKGROUND_DARK)));
}

void HistogramWidget::update_histogram(std::optional<Channels> histograms) {
    histograms_ = std::move(histograms);
    if (clipping_indicators_) setToolTip(clipping_tooltip());
    update();
}

bool HistogramWidget::validate() const {
    if (!histograms_) return false;
    const Channels& channels = *histograms_;
    if (channels.size() != 3) {
        histogram_log().warning("Invalid histogram data: expected 3 channels, got {}", channels.size());
        return false;
    }
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (channels[c].empty()) {
            histogram_log().warning("Invalid histogram data: channel {} is empty", c);
            return false;
        }
        if (channels[c].size() < BINS) {
            histogram_log().warning("Invalid histogram data: channel {} has {} entries, expected at least {}", c,
                                    channels[c].size(), BINS);
            return false;
        }
    }
    return true;
}

std::optional<HistogramWidget::ClippingFractions> HistogramWidget::clipping_fractions() const {
    if (!validate()) return std::nullopt;
    ClippingFractions fractions;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<double>& counts = (*histograms_)[c];
        double total = 0.0;
        for (double v : counts) total += v;
        if (total <= 0.0) return std::nullopt;
        fractions.shadow[c] = counts[0] / total;
        fractions.highlight[c] = counts[BINS - 1] / total;
    }
    return fractions;
}

QString HistogramWidget::clipping_tooltip() const {
    const std::optional<ClippingFractions> fractions = clipping_fractions();
    if (!fractions) return {};
    std::vector<std::string> lines;
    if (any(clipping(fractions->shadow))) lines.push_back(tooltip_line("Shadow clipping: ", fractions->shadow));
    if (any(clipping(fractions->highlight)))
        lines.push_back(tooltip_line("Highlight clipping: ", fractions->highlight));
    return QString::fromStdString(fmt::format("{}", fmt::join(lines, "\n")));
}

void HistogramWidget::_paint(QPainter& painter, const QSize& size) const {
    if (!validate()) return;
    const Channels& channels = *histograms_;
    double scale = 0.0;
    for (const std::vector<double>& counts : channels) {
        scale = std::max(scale, *std::max_element(counts.begin(), counts.end()));
    }
    if (scale <= 0.0) return;

    const int w = size.width();
    const int h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRect(0, 0, w, h), to_qcolor(Colors::BACKGROUND_DARK));

    painter.setPen(QPen(to_qcolor(GRID_COLOR), 1));
    for (int i = 0; i <= 3; ++i) {
        const int y = static_cast<int>(h * i / 3.0);
        const int x = static_cast<int>(w * i / 3.0);
        painter.drawLine(0, y, w, y);
        painter.drawLine(x, 0, x, h);
    }

    painter.setPen(Qt::NoPen);
    for (std::size_t c = 0; c < 3; ++c) {
        QPainterPath area(QPointF(0, h));
        for (std::size_t i = 0; i < BINS; ++i) {
            const int x = static_cast<int>(static_cast<double>(i) / 255.0 * w);
            const int y = static_cast<int>(h - channels[c][i] / scale * h);
            area.lineTo(x, y);
        }
        area.lineTo(w, h);
        area.closeSubpath();
        painter.fillPath(area, channel_color(c));
    }

    if (clipping_indicators_) {
        if (const std::optional<ClippingFractions> fractions = clipping_fractions()) {
            const std::array<bool, 3> shadow = clipping(fractions->shadow);
            const std::array<bool, 3> highlight = clipping(fractions->highlight);
            if (any(shadow)) draw_clip_triangle(painter, QPolygon({{2, 2}, {10, 2}, {2, 10}}), shadow);
            if (any(highlight)) {
                draw_clip_triangle(painter, QPolygon({{w - 2, 2}, {w - 10, 2}, {w - 2, 10}}), highlight);
            }
        }
    }
    painter.restore();
}

void HistogramWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    _paint(painter, size());
}

}  // namespace framory
