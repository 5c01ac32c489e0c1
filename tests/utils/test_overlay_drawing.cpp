#include "utils/overlay_drawing.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>

namespace framory {
namespace {

// Row `y` of a single-channel drawing as '#' (drawn) and '.' (blank), columns 0..width-1.
std::string row_text(const cv::Mat& m, int y, int width) {
    std::string s;
    for (int x = 0; x < width; ++x) s += m.at<uchar>(y, x) ? '#' : '.';
    return s;
}

std::string column_text(const cv::Mat& m, int x, int height) {
    std::string s;
    for (int y = 0; y < height; ++y) s += m.at<uchar>(y, x) ? '#' : '.';
    return s;
}

TEST(OverlayDrawing, DashedRectDashesFromTheFirstCornerCutAtTheFar) {
    cv::Mat m = cv::Mat::zeros(40, 40, CV_8U);
    _draw_dashed_rect(m, 0, 2, 25, 16, cv::Scalar(255), 10);
    // Dashes 0-10 and 20-25 on the top and bottom rows; 2-12 on the sides (the next would start
    // at 22, past the bottom).
    const std::string dashes = "###########.........######";
    EXPECT_EQ(row_text(m, 2, 26), dashes);
    EXPECT_EQ(row_text(m, 16, 26), dashes);
    EXPECT_EQ(row_text(m, 3, 26), "#........................#");
    EXPECT_EQ(column_text(m, 0, 18).substr(2), "###########...#.");
    EXPECT_EQ(column_text(m, 25, 18).substr(2), "###########...#.");
    EXPECT_EQ(cv::countNonZero(m.colRange(26, 40)), 0);
}

TEST(OverlayDrawing, DashedRectWithoutDashLengthDrawsSolid) {
    cv::Mat m = cv::Mat::zeros(12, 12, CV_8U);
    _draw_dashed_rect(m, 1, 1, 10, 10, cv::Scalar(255), 0);  // must not loop forever
    EXPECT_EQ(row_text(m, 1, 12), ".##########.");
    EXPECT_EQ(column_text(m, 10, 12), ".##########.");
}

TEST(OverlayDrawing, CornerMarkersRunInwardsAlongBothEdges) {
    cv::Mat m = cv::Mat::zeros(30, 30, CV_8U);
    _draw_corner_markers(m, 5, 5, 24, 24, 4, cv::Scalar(255), 1);
    EXPECT_EQ(row_text(m, 5, 30), ".....#####..........#####.....");
    EXPECT_EQ(row_text(m, 24, 30), ".....#####..........#####.....");
    EXPECT_EQ(column_text(m, 5, 30), ".....#####..........#####.....");
    EXPECT_EQ(column_text(m, 24, 30), ".....#####..........#####.....");
    EXPECT_EQ(cv::countNonZero(m), 4 * 9);  // per corner: the corner and two arms of four
}

}  // namespace
}  // namespace framory
