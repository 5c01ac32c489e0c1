/*
 * Checks conversion between 8 and 16 bits and the depth lookups against exact integers, so a
 * changed rounding rule shows up at once.
 */
#include "utils/bit_depth.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace framory {
namespace {

TEST(BitDepth, SixteenToEightTruncates) {
    // The values sit around multiples of 257: 513 / 257 is 1.996 and must give 1, while 514 gives
    // exactly 2. Rounding to nearest would fail.
    const std::pair<int, int> cases[] = {{0, 0}, {256, 0}, {257, 1}, {514, 2}, {513, 1}, {65534, 254}, {65535, 255}};
    cv::Mat img(1, static_cast<int>(std::size(cases)), CV_16UC3);
    for (int i = 0; i < img.cols; ++i) img.at<cv::Vec3w>(0, i) = cv::Vec3w::all(static_cast<ushort>(cases[i].first));
    const cv::Mat out = convert_16_to_8(img);
    ASSERT_EQ(out.type(), CV_8UC3);
    for (int i = 0; i < img.cols; ++i) {
        EXPECT_EQ(out.at<cv::Vec3b>(0, i)[2], cases[i].second) << cases[i].first;
    }
    const cv::Mat eight(2, 2, CV_8UC3, cv::Scalar::all(9));
    EXPECT_EQ(convert_16_to_8(eight).data, eight.data);  // same object back
    EXPECT_EQ(convert_8_to_16(eight).at<cv::Vec3w>(1, 1)[0], 9 * 257);
}

TEST(BitDepth, DepthQueries) {
    EXPECT_EQ(get_bit_depth(cv::Mat(1, 1, CV_16UC3)), 16);
    EXPECT_EQ(get_bit_depth(cv::Mat(1, 1, CV_8UC3)), 8);
    EXPECT_EQ(get_bit_depth(cv::Mat(1, 1, CV_32FC3)), 8);
    EXPECT_EQ(get_max_value(16), 65535);
    // A depth other than 16 gets the 8-bit maximum.
    EXPECT_EQ(get_max_value(12), 255);
    EXPECT_EQ(get_dtype(16), CV_16U);
}

}  // namespace
}  // namespace framory
