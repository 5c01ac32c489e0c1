/*
 * Packs 8-bit pictures and rectangles into result map values and unpacks them again. Each writer
 * has a matching reader, which checks the field types before using them and answers a malformed
 * value with an empty result.
 */
#include "utils/detector_diagnosis.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace framory {

ResultMap image_to_result_value(const cv::Mat& image) {
    if (image.depth() != CV_8U) throw std::invalid_argument("Only 8-bit images can be stored in a result map");
    // A view into a larger matrix can have gaps between its rows. Cloning closes them, so the
    // single copy below picks up pixels only.
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    const auto* begin = packed.ptr<std::uint8_t>();
    std::vector<std::uint8_t> bytes(begin, begin + packed.total() * packed.elemSize());
    ResultMap value = ResultMap::object();
    value["width"] = image.cols;
    value["height"] = image.rows;
    value["channels"] = image.channels();
    value["data"] = ResultMap::binary(std::move(bytes));
    return value;
}

cv::Mat image_from_result_value(const ResultMap& value) {
    if (!value.is_object()) return {};
    const auto width = value.find("width");
    const auto height = value.find("height");
    const auto channels = value.find("channels");
    const auto data = value.find("data");
    if (width == value.end() || height == value.end() || channels == value.end() || data == value.end() ||
        !width->is_number_integer() || !height->is_number_integer() || !channels->is_number_integer() ||
        !data->is_binary())
        return {};
    const int w = width->get<int>();
    const int h = height->get<int>();
    const int c = channels->get<int>();
    const auto& bytes = data->get_binary();
    // The signs are tested first because a negative side would turn into a huge unsigned number.
    // The product is then taken in size_t, wider than int on 64-bit systems: 4 x 3 pixels with 3
    // channels need exactly 36 bytes.
    if (w < 0 || h < 0 || c < 1 || c > 4 ||
        bytes.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c))
        return {};
    cv::Mat image(h, w, CV_8UC(c));
    // A newly created matrix has no row gaps, so one copy fills all rows.
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), image.ptr<std::uint8_t>());
    return image;
}

ResultMap rect_to_result_value(const cv::Rect& rect) {
    return ResultMap::array({rect.x, rect.y, rect.width, rect.height});
}

std::optional<cv::Rect> rect_from_result_value(const ResultMap& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    // Fractions are refused, not truncated: [1.5, 0, 4, 4] gives no value.
    for (const auto& v : value)
        if (!v.is_number_integer()) return std::nullopt;
    return cv::Rect(value[0].get<int>(), value[1].get<int>(), value[2].get<int>(), value[3].get<int>());
}

}  // namespace framory
