#include "utils/regions.h"

#include <gtest/gtest.h>

namespace framory {
namespace {

TEST(Regions, ClampAndDefaults) {
    struct Case { std::optional<cv::Rect> in; cv::Rect inner, whole; };
    // Image 120 x 60.
    const Case cases[] = {
        {std::nullopt, {20, 10, 80, 40}, {0, 0, 120, 60}},
        {cv::Rect(0, 0, 0, 5), {20, 10, 80, 40}, {0, 0, 120, 60}},          // no width: default
        {cv::Rect(-5, -5, 50, 50), {0, 0, 50, 50}, {0, 0, 50, 50}},         // origin clamped, size kept
        {cv::Rect(200, 70, 30, 30), {119, 59, 1, 1}, {119, 59, 1, 1}},       // never empty
        {cv::Rect(100, 50, 500, 500), {100, 50, 20, 10}, {100, 50, 20, 10}}, // size to the edge
    };
    for (const auto& c : cases) {
        EXPECT_EQ(region_or_inner_two_thirds(c.in, 120, 60), c.inner);
        EXPECT_EQ(region_or_whole(c.in, 120, 60), c.whole);
    }
    EXPECT_EQ(inner_two_thirds(5, 5), cv::Rect(0, 0, 5, 5));  // margins 0: whole image
    EXPECT_EQ(inner_two_thirds(6, 6), cv::Rect(1, 1, 4, 4));
}

}  // namespace
}  // namespace framory
