/*
 * Checks that an override set on a feature flag wins until std::nullopt clears it and the default
 * returns, and that the version texts agree.
 */
#include "core/feature_flags.h"
#include "version.h"

#include <gtest/gtest.h>

namespace framory {
namespace {

TEST(FeatureFlags, OverridesAndDefaults) {
    namespace ff = feature_flags;
    EXPECT_FALSE(ff::face_aware_wb());
    EXPECT_FALSE(ff::awb_learned());
    EXPECT_TRUE(ff::negative_midtone_neutralization());

    ff::set_negative_midtone_neutralization(false);
    EXPECT_FALSE(ff::negative_midtone_neutralization());
    ff::set_negative_midtone_neutralization(std::nullopt);
    EXPECT_TRUE(ff::negative_midtone_neutralization());

    ff::set_face_aware_wb(true);
    ff::set_awb_learned(true);
    EXPECT_TRUE(ff::face_aware_wb());
    EXPECT_TRUE(ff::awb_learned());
    ff::set_face_aware_wb(std::nullopt);
    ff::set_awb_learned(std::nullopt);
    EXPECT_FALSE(ff::face_aware_wb());
    // With no override this flag follows is_dev_mode(), so no fixed value can be expected.
    EXPECT_EQ(ff::histogram_clipping_indicators(), ff::is_dev_mode());
}

TEST(Version, DisplayTexts) {
    EXPECT_EQ(VERSION_DISPLAY, "Version 0.1.13");
    EXPECT_EQ(get_version(), "0.1.13");
    EXPECT_EQ(BUILD_DATE_DISPLAY, "Build Date: " + BUILD_DATE);
    // "%Y.%m.%d.%H%M"
    ASSERT_EQ(BUILD_DATE.size(), 15u);
    // The size is asserted first so that these indexes exist; in "YYYY.MM.DD.HHMM" the dots sit at
    // 4, 7 and 10.
    EXPECT_EQ(BUILD_DATE[4], '.');
    EXPECT_EQ(BUILD_DATE[10], '.');
}

}  // namespace
}  // namespace framory
