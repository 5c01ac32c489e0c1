/*
 * Chooses by the exact OpenCV type, so depth and channel count must both match: an 8-bit image
 * with four channels, or a floating-point one, ends at the warning.
 */
#include "ui_widgets/bgr8_buffer.h"

#include "core/logging_config.h"

namespace framory {

std::optional<ImageBuffer> as_bgr8_buffer(const std::optional<ImageBuffer>& buffer, std::string_view consumer) {
    if (!buffer || buffer->empty()) return std::nullopt;
    if (buffer->type() == CV_8UC3) return *buffer;
    if (buffer->type() == CV_16UC3) return convert_16_to_8(*buffer);
    get_logger("ui_widgets.image_view").warning("{} ignores an image of {} channels at depth code {}", consumer,
                                                buffer->channels(), buffer->depth());
    return std::nullopt;
}

}  // namespace framory
