#include "ui_widgets/eyedropper_tool.h"

#include "ui_widgets/bgr8_buffer.h"

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace framory {
namespace {

double median_of(std::vector<int>& values) {
    const std::size_t n = values.size();
    std::sort(values.begin(), values.end());
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double mean_of(const std::vector<int>& values) {
    double sum = 0.0;
    for (int v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// Population standard deviation about a known mean.
double deviation_of(const std::vector<int>& values, double mean) {
    double sum = 0.0;
    for (int v : values) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

}  // namespace

EyedropperTool::EyedropperTool() = default;
EyedropperTool::~EyedropperTool() = default;

void EyedropperTool::set_original_image_data(const std::optional<cv::Mat>& array) {
    std::optional<ImageBuffer> usable = as_bgr8_buffer(array, "The colour picker");
    if (usable)
        array_ = std::make_unique<cv::Mat>(std::move(*usable));
    else
        array_.reset();
}

void EyedropperTool::activate(PickerMode mode) {
    if (mode == PickerMode::NONE) {
        deactivate();
        return;
    }
    state_.reset();
    state_.mode = mode;
}

void EyedropperTool::deactivate() {
    if (is_active()) state_.reset();
}

void EyedropperTool::forget_sample() {
    const PickerMode mode = state_.mode;
    state_.reset();
    state_.mode = mode;
}

std::optional<QColor> EyedropperTool::sample_color_at_position(int x, int y, const QImage* preview) {
    std::optional<QColor> colour;
    if (array_) colour = sample_array(x, y);
    if (!colour && preview && !preview->isNull()) colour = sample_preview(x, y, *preview);
    if (colour) state_.color = colour;
    return colour;
}

std::optional<QColor> EyedropperTool::sample_array(int cx, int cy) {
    const cv::Mat& array = *array_;
    if (cx < 0 || cy < 0 || cx >= array.cols || cy >= array.rows) return std::nullopt;
    const int r = sample_radius();
    const int x0 = std::max(0, cx - r);
    const int x1 = std::min(array.cols, cx + r + 1);
    const int y0 = std::max(0, cy - r);
    const int y1 = std::min(array.rows, cy + r + 1);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;

    // Blue, green, red samples of the patch, channel by channel.
    std::array<std::vector<int>, 3> channels;
    for (auto& c : channels) c.reserve(static_cast<std::size_t>((x1 - x0) * (y1 - y0)));
    for (int y = y0; y < y1; ++y) {
        const auto* row = array.ptr<cv::Vec3b>(y);
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) channels[c].push_back(row[x][c]);
    }

    std::array<double, 3> statistic{};
    double spread = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double mean = mean_of(channels[c]);
        spread += deviation_of(channels[c], mean);
        statistic[c] = uses_median() ? median_of(channels[c]) : mean;
    }
    state_.uniformity = spread / 3.0;
    state_.position = QPoint(cx, cy);
    return QColor(static_cast<int>(statistic[2]), static_cast<int>(statistic[1]), static_cast<int>(statistic[0]));
}

std::optional<QColor> EyedropperTool::sample_preview(int cx, int cy, const QImage& preview) const {
    if (!preview.rect().contains(cx, cy)) return std::nullopt;
    const int r = SAMPLE_RADIUS;
    const QRect patch = QRect(cx - r, cy - r, 2 * r + 1, 2 * r + 1).intersected(preview.rect());
    long long red = 0, green = 0, blue = 0;
    for (int y = patch.top(); y <= patch.bottom(); ++y)
        for (int x = patch.left(); x <= patch.right(); ++x) {
            const QRgb pixel = preview.pixel(x, y);
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
        }
    const long long count = static_cast<long long>(patch.width()) * patch.height();
    return QColor(static_cast<int>(red / count), static_cast<int>(green / count), static_cast<int>(blue / count));
}

QCursor EyedropperTool::create_cursor() const {
    if (!state_.color) return QCursor(Qt::CrossCursor);
    QPixmap pixmap(CURSOR_SIZE, CURSOR_SIZE);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const int middle = CURSOR_SIZE / 2;
        painter.setPen(QPen(Qt::white, 2));
        painter.drawLine(0, middle, CURSOR_SIZE, middle);
        painter.drawLine(middle, 0, middle, CURSOR_SIZE);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(*state_.color);
        painter.drawEllipse(QRect(middle - 2, 2, BUBBLE_SIZE, BUBBLE_SIZE));
    }
    return QCursor(pixmap, CURSOR_SIZE / 2, CURSOR_SIZE / 2);
}

}  // namespace framory
