/*
 * Draws icons into images and judges shape, colour, size and disabled look from the pixels, after
 * checking the glyph lookup table they depend on. render() turns an icon into an unpremultiplied
 * ARGB32 image, which opaque_colours() and painted_bounds() reduce to a colour count or a bounding
 * box. The catalogue tests join two views of the same icons by accessor name: the ACCESSORS array
 * expanded here from the catalogue macro, and the specs that icon_catalogue() returns.
 */
#include "core/gui/icons.h"

#include "core/gui/mdi_codepoints.h"
#include "core/gui/qt_colors.h"
#include "core/logging_config.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <map>
#include <set>
#include <string>

namespace framory {
namespace {

QImage render(const QIcon& icon, int side = 32, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(QSize(side, side), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour of the fully opaque pixels (glyph interiors), most common first.
std::map<QRgb, int> opaque_colours(const QImage& image) {
    std::map<QRgb, int> counts;
    // Antialiased edge pixels have an alpha below 255, so they are left out and cannot add blended
    // values to the count.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) ++counts[image.pixel(x, y)];
    return counts;
}

// Bounding box of the painted pixels.
QRect painted_bounds(const QImage& image) {
    // A null rectangle is the neutral start for the union, so a fully transparent image leaves the
    // box empty, which callers can test with isEmpty().
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
    return box;
}

struct Accessor {
    const char* name;
    QIcon (*make)();
};
// Keeps only the function's name as text and its address; the glyph and colour are dropped because
// the tests take them from icon_catalogue().
#define FRAMORY_TEST_ACCESSOR(accessor, glyph, color) Accessor{#accessor, &accessor},
const Accessor ACCESSORS[] = {FRAMORY_ICON_CATALOGUE(FRAMORY_TEST_ACCESSOR)};
#undef FRAMORY_TEST_ACCESSOR

TEST(IconTable, GeneratedTableIsSortedAndUniqueSoLookupFindsEveryName) {
    ASSERT_GT(mdi::GLYPH_COUNT, 7000u);
    // The strict comparison of neighbours rules out duplicates as well as wrong order.
    for (std::size_t i = 1; i < mdi::GLYPH_COUNT; ++i) {
        ASSERT_LT(mdi::GLYPHS[i - 1].name, mdi::GLYPHS[i].name) << mdi::GLYPHS[i].name;
    }
    for (std::size_t i = 0; i < mdi::GLYPH_COUNT; i += 97) {
        EXPECT_EQ(icon_codepoint(mdi::GLYPHS[i].name), mdi::GLYPHS[i].codepoint) << mdi::GLYPHS[i].name;
    }
    EXPECT_EQ(icon_codepoint("folder-plus"), char32_t{0xF0257});
    // A name cut one letter short must not match the longer entry.
    EXPECT_FALSE(icon_codepoint("folder-plu").has_value());
    EXPECT_FALSE(icon_codepoint("").has_value());
    EXPECT_FALSE(icon_codepoint("zzz-not-a-glyph").has_value());
}

TEST(IconCatalogue, EveryEntryIsAGlyphOfTheBundledFontWithAReadableColour) {
    std::set<std::string_view> accessors;
    for (const IconSpec& spec : icon_catalogue()) {
        SCOPED_TRACE(std::string(spec.accessor));
        EXPECT_TRUE(accessors.insert(spec.accessor).second) << "duplicate accessor";
        const std::optional<char32_t> codepoint = icon_codepoint(spec.glyph);
        ASSERT_TRUE(codepoint.has_value()) << "glyph '" << spec.glyph << "' is not in the table";
        // Codepoints above 0xFFFF take two UTF-16 units in a QString, so code that draws them must
        // not assume a single QChar.
        EXPECT_GT(*codepoint, char32_t{0xFFFF});
        EXPECT_TRUE(icon_font_has_glyph(*codepoint)) << "the font has no glyph '" << spec.glyph << "'";
        EXPECT_TRUE(to_qcolor(spec.color).isValid());
    }
    EXPECT_EQ(accessors.size(), std::size(ACCESSORS));
}

TEST(IconCatalogue, EachAccessorPaintsItsGlyphInItsColour) {
    // The map stores pointers to the specs, so it relies on icon_catalogue() handing out storage
    // that outlives the loop filling it.
    std::map<std::string_view, const IconSpec*> specs;
    for (const IconSpec& spec : icon_catalogue()) specs[spec.accessor] = &spec;
    for (const Accessor& accessor : ACCESSORS) {
        SCOPED_TRACE(accessor.name);
        const IconSpec& spec = *specs.at(accessor.name);
        const QImage image = render(accessor.make(), 24);
        const std::map<QRgb, int> colours = opaque_colours(image);
        ASSERT_EQ(colours.size(), 1u) << "expected only the icon colour in the glyph's interior";
        EXPECT_EQ(QColor(colours.begin()->first), to_qcolor(spec.color));
        // The colour check alone would pass for a wrong glyph, so the whole image is compared too.
        EXPECT_EQ(image, render(get_icon(spec.glyph, spec.color), 24));
    }
}

TEST(IconCatalogue, ResetCancelAndCloseLookAlikeAndOkIsGreen) {
    const QImage close = render(icon_close());
    EXPECT_EQ(render(icon_reset()), close);
    EXPECT_EQ(render(icon_cancel()), close);
    EXPECT_EQ(opaque_colours(render(icon_ok())).begin()->first, QColor("#28a745").rgb());
    EXPECT_EQ(opaque_colours(close).begin()->first, QColor("#cccccc").rgb());
}

TEST(GetIcon, GlyphIsCentredAndScalesWithTheRequestedSize) {
    // "checkbox-blank-outline" is a square outline centred in the em box.
    const QIcon icon = get_icon("checkbox-blank-outline", "#ff0000");
    for (int side : {16, 48, 96}) {
        const QRect box = painted_bounds(render(icon, side));
        ASSERT_FALSE(box.isEmpty());
        // right() is inclusive, so the right margin is side - 1 - right: in a 16 pixel image a box
        // from 2 to 13 has margins of 2 and 2.
        EXPECT_NEAR(box.left(), side - 1 - box.right(), 1) << side;
        EXPECT_NEAR(box.top(), side - 1 - box.bottom(), 1) << side;
        EXPECT_GT(box.width(), side / 2) << side;
    }
    IconOptions half;
    half.scale_factor = 0.5;
    const QRect small = painted_bounds(render(get_icon("checkbox-blank-outline", "#ff0000", half), 96));
    const QRect full = painted_bounds(render(icon, 96));
    // Doubling the small width doubles its rounding error as well, hence the wider tolerance.
    EXPECT_NEAR(small.width() * 2, full.width(), 3);
}

TEST(GetIcon, DisabledModeAndDevicePixelRatio) {
    const QIcon icon = get_icon("square", "#00ff00");
    const QImage disabled = render(icon, 32, QIcon::Disabled);
    EXPECT_TRUE(opaque_colours(disabled).empty());
    const QRgb centre = disabled.pixel(16, 16);
    // Fading lowers alpha only, 0.4 * 255 = 102, and leaves the green channel at full strength.
    EXPECT_EQ(qGreen(centre), 255);
    EXPECT_NEAR(qAlpha(centre), 102, 1);  // 40 % of the colour

    IconOptions grey;
    grey.color_disabled = "#808080";
    EXPECT_EQ(QColor(render(get_icon("square", "#00ff00", grey), 32, QIcon::Disabled).pixel(16, 16)),
              QColor("#808080"));

    const QPixmap hidpi = icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(hidpi.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(hidpi.devicePixelRatio(), 2.0);
    // 16 logical pixels at ratio 2 give 32 device pixels, so (16, 16) is the middle here too.
    EXPECT_EQ(hidpi.toImage().pixel(16, 16), QColor("#00ff00").rgb());
}

TEST(GetIcon, UnknownGlyphOrColourIsReportedNotFatal) {
    ScopedLogCapture capture;
    EXPECT_TRUE(get_icon("no-such-glyph").isNull());
    EXPECT_EQ(capture.count("no-such-glyph", LogLevel::WARNING), 1);

    // Unlike an unknown glyph, which gives a null icon, a bad colour still gives a drawn icon in
    // the fallback grey.
    const QIcon fallback = get_icon("square", "not-a-colour");
    EXPECT_EQ(capture.count("not-a-colour", LogLevel::WARNING), 1);
    EXPECT_EQ(render(fallback).pixel(16, 16), QColor("#cccccc").rgb());
}

}  // namespace
}  // namespace framory
