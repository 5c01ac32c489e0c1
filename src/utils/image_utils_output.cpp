// The output side of image_utils: downscaling, export sharpening and QImage conversion.
#include "utils/image_utils.h"

#include "core/logging_config.h"
#include "utils/row_bands.h"

#include <QImage>
#include <QSize>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace framory {

cv::Size calculate_resized_dimensions(int width, int height, int max_dimension) {
    if (width <= 0 || height <= 0) return {width, height};
    const double scale = std::min(static_cast<double>(max_dimension) / width, static_cast<double>(max_dimension) / height);
    if (scale >= 1.0) return {width, height};
    // Truncated, as the preview sizes derived from the full-resolution size are; at least one
    // pixel so an extreme aspect ratio cannot produce an empty side.
    return {std::max(1, static_cast<int>(width * scale)), std::max(1, static_cast<int>(height * scale))};
}

ImageBuffer resize_image(const ImageBuffer& image, int max_dimension) {
    if (image.empty()) return image;
    const cv::Size size = calculate_resized_dimensions(image.cols, image.rows, max_dimension);
    if (size == image.size()) return image;
    ImageBuffer out;
    cv::resize(image, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

ImageBuffer apply_output_sharpen(const ImageBuffer& image) {
    if (image.empty()) return image;
    // In parallel row bands. Each band is blurred as a picture of its own (OpenCV blurs a region
    // of interest by another method than a whole picture), copied with the rows the kernel
    // reaches beyond it (its radius is 3 rows at 8 bits, 4 at 16 bits), so that its own rows get
    // exactly the whole picture's blur; only the picture's top and bottom are extended.
    // A region of interest is blurred with the picture around it, by OpenCV's region method: in
    // one piece.
    constexpr int HALO = 4;
    ImageBuffer out(image.size(), image.type());
    if (image.isSubmatrix()) {
        ImageBuffer blurred;
        cv::GaussianBlur(image, blurred, cv::Size(0, 0), 1.0);
        cv::addWeighted(image, 1.6, blurred, -0.6, 0.0, out);
        return out;
    }
    for_each_row_band(image.rows, image.cols, [&](int y0, int y1) {
        const int top = std::max(0, y0 - HALO);
        const int bottom = std::min(image.rows, y1 + HALO);
        const ImageBuffer rows = image.rowRange(top, bottom).clone();
        ImageBuffer blurred;
        cv::GaussianBlur(rows, blurred, cv::Size(0, 0), 1.0);
        ImageBuffer target = out.rowRange(y0, y1);
        cv::addWeighted(image.rowRange(y0, y1), 1.6, blurred.rowRange(y0 - top, y1 - top), -0.6, 0.0,
                        target);  // rounded and saturated to the depth
    });
    return out;
}

QImage cv_to_qimage(const ImageBuffer& image) {
    if (image.empty()) return QImage();
    if (image.type() != CV_8UC3) {
        get_logger("utils.image_utils").warning("cv_to_qimage expects an 8-bit BGR image, got type {}", image.type());
        return QImage();
    }
    QImage out(image.cols, image.rows, QImage::Format_RGB888);
    if (out.isNull()) return out;
    // Written straight into the QImage's own rows (its stride may differ from 3 x width, and a
    // region of interest of the input has the parent's stride).
    cv::Mat target(image.rows, image.cols, CV_8UC3, out.bits(), static_cast<std::size_t>(out.bytesPerLine()));
    cv::cvtColor(image, target, cv::COLOR_BGR2RGB);
    return out;
}

QImage create_thumbnail(const ImageBuffer& image, const QSize& size) {
    if (image.empty()) return QImage();
    const double scale = std::min(static_cast<double>(size.width()) / image.cols, static_cast<double>(size.height()) / image.rows);
    const cv::Size target(std::max(1, static_cast<int>(image.cols * scale)), std::max(1, static_cast<int>(image.rows * scale)));
    ImageBuffer scaled;
    cv::resize(image, scaled, target, 0, 0, cv::INTER_AREA);
    return cv_to_qimage(scaled);
}

}  // namespace framory
