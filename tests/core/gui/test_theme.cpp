/*
 * Judges the dark palette by lightness limits and not by exact colours, so shades can change while
 * contrast holds; only the accent colour is compared exactly.
 */
#include "core/gui/theme.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPalette>
#include <QString>

namespace framory {
namespace {

TEST(DarkTheme, LightTextOnDarkSurfacesAndDimmedDisabledText) {
    const QPalette p = dark_palette();
    // Lightness runs from 0 to 255. Surfaces below 96 and text above 200 stay more than 100 steps
    // apart.
    for (QPalette::ColorRole surface : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::ToolTipBase}) {
        EXPECT_LT(p.color(QPalette::Active, surface).lightness(), 96) << surface;
    }
    for (QPalette::ColorRole text : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        EXPECT_GT(p.color(QPalette::Active, text).lightness(), 200) << text;
    }
    for (QPalette::ColorRole text : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        EXPECT_LT(p.color(QPalette::Disabled, text).lightness(), p.color(QPalette::Active, text).lightness()) << text;
    }
    EXPECT_FALSE(dark_style_sheet().isEmpty());
}

TEST(DarkTheme, AccentIsAParameterWithAFallbackForUnreadableText) {
    EXPECT_EQ(dark_palette("#c98200").color(QPalette::Active, QPalette::Highlight), QColor(0xc9, 0x82, 0x00));
    // A name QColor cannot parse must give the fallback accent, not an invalid highlight colour.
    EXPECT_EQ(dark_palette("not a colour").color(QPalette::Active, QPalette::Highlight), QColor(0xff, 0x99, 0x00));
}

}  // namespace
}  // namespace framory
