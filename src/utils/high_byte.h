// Reduction of 16-bit samples to 8 bits by keeping the high byte of each (a shift right by 8),
// used where a detector or a model was made on that reduction rather than on division by 257.
#pragma once

#include <opencv2/core/mat.hpp>

namespace framory {

// A new 8-bit image of the same channel count; an image that is not 16-bit is returned
// unchanged (sharing its data).
cv::Mat keep_high_byte(const cv::Mat& image);

}  // namespace framory
