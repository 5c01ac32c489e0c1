/*
 * Feeds hand-made channel counts to the histogram widget, paints it into an off-screen image and
 * judges the result by single pixels, by the tooltip and by the warnings logged. The data goes in
 * through update_histogram, which settles the tooltip, and the paint helper then draws whatever
 * the widget holds. Background, marks and fills have distinct colours, so one pixel is enough to
 * tell what was drawn there.
 */
#include "ui_widgets/histogram_widget.h"

#include "core/logging_config.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace framory {
namespace {

using Channels = HistogramWidget::Channels;

// Three channels of 256 zero bins.
Channels empty_channels(std::size_t bins = 256) { return Channels(3, std::vector<double>(bins, 0.0)); }

// The image starts out magenta, a colour the widget does not paint, so a pixel still magenta
// afterwards proves that nothing was drawn there, not even the background.
QImage paint(const HistogramWidget& widget, QSize size = {255, 100}) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    widget._paint(painter, size);
    return image;
}

TEST(HistogramClipping, MoreThanHalfAPercentInAnEndBinClips) {
    struct Case {
        double red_at_255;  // of 200000 red pixels
        bool clips;
    };
    // The limit is strict: 1000 of 200000 is exactly 0.5 % and does not clip, while 1001 is 0.5005
    // % and does.
    for (const Case c : {Case{1000, false}, Case{1001, true}, Case{0, false}}) {
        Channels h = empty_channels();
        h[0][255] = c.red_at_255;
        // Taking the end-bin count out of bin 128 keeps the red total at 200000 in each case, so
        // the fraction depends on red_at_255 alone.
        h[0][128] = 200000 - c.red_at_255;
        h[1][128] = h[2][128] = 200000;
        HistogramWidget widget(nullptr, true);
        widget.update_histogram(h);
        EXPECT_EQ(!widget.toolTip().isEmpty(), c.clips) << c.red_at_255;
        // The pixel lies in the mark in the top right corner. Green and blue have nothing in bin
        // 255, so the mark takes the colour for red alone.
        EXPECT_EQ(QColor(paint(widget).pixel(252, 3)) == QColor(255, 60, 60), c.clips) << c.red_at_255;
    }
}

TEST(HistogramClipping, TooltipListsClippingChannelsPerEnd) {
    // 1000 pixels per channel: R 1.2 % and B 0.7 % in bin 0, G 60 % in bin 255.
    Channels h = empty_channels();
    h[0][0] = 12;
    h[0][100] = 988;
    h[1][255] = 600;
    h[1][100] = 400;
    h[2][0] = 7;
    h[2][100] = 993;
    HistogramWidget widget(nullptr, true);
    widget.update_histogram(h);
    // Each line names only the channels that clip at that end, in R, G, B order. Green is missing
    // from the shadow line because its bin 0 is empty.
    EXPECT_EQ(widget.toolTip(), "Shadow clipping: R 1.2%  B 0.7%\nHighlight clipping: G 60.0%");

    // Without the developer flag the tooltip is left alone.
    HistogramWidget plain(nullptr, false);
    plain.update_histogram(h);
    EXPECT_TRUE(plain.toolTip().isEmpty());
    // The text can be asked for without the flag; the flag only decides whether it becomes the
    // widget's tooltip.
    EXPECT_EQ(plain.clipping_tooltip(), widget.toolTip());
}

TEST(HistogramWidget, AllBlackImageDrawsLeftSpikesAndAWhiteShadowMark) {
    Channels h = empty_channels();
    for (auto& ch : h) ch[0] = 5000;
    HistogramWidget widget(nullptr, true);
    widget.update_histogram(h);
    EXPECT_EQ(widget.toolTip(), "Shadow clipping: R 100.0%  G 100.0%  B 100.0%");

    const QImage image = paint(widget);
    // All three channels clip at the dark end, which turns the mark white instead of a single
    // channel's colour.
    EXPECT_EQ(QColor(image.pixel(4, 4)), QColor(Qt::white));       // shadow triangle
    EXPECT_EQ(QColor(image.pixel(250, 4)), QColor(0x2a, 0x2a, 0x2a));  // no highlight mark
    EXPECT_EQ(QColor(image.pixel(120, 50)), QColor(0x2a, 0x2a, 0x2a));
    const QColor spike(image.pixel(0, 50));
    EXPECT_GT(spike.red(), 0x2a);
    EXPECT_GT(spike.green(), 0x2a);
    EXPECT_GT(spike.blue(), 0x2a);

    // Taking the data away must clear the old tooltip as well, and the next paint leaves even the
    // background out, so the magenta shows.
    widget.update_histogram(std::nullopt);
    EXPECT_TRUE(widget.toolTip().isEmpty());
    EXPECT_EQ(paint(widget).pixel(0, 50), QColor(Qt::magenta).rgba());

    HistogramWidget plain(nullptr, false);
    plain.update_histogram(h);
    EXPECT_NE(QColor(paint(plain).pixel(4, 4)), QColor(Qt::white));
}

TEST(HistogramWidget, ChannelsAreScaledToTheLargestCountAndMix) {
    Channels h = empty_channels();
    for (std::size_t i = 0; i < 256; ++i) {
        h[0][i] = 100;  // red fills the whole height
        h[1][i] = 50;   // green the lower half
    }
    HistogramWidget widget(nullptr, false);
    widget.update_histogram(h);
    const QImage image = paint(widget, {255, 100});
    // All channels share one scale, the largest count of 100. Green's 50 therefore reaches half of
    // the 100 rows, and at y 20 only red lies over the grey background.
    const QColor red_only(image.pixel(100, 20));  // above green's level (y 50)
    const QColor both(image.pixel(100, 80));
    EXPECT_GT(red_only.red(), 0x80);
    EXPECT_EQ(red_only.green(), red_only.blue());
    EXPECT_GT(both.green(), both.red());
    // Grid lines at the thirds show through the translucent fills.
    EXPECT_GT(QColor(image.pixel(100, 33)).red(), red_only.red());
    // Column 85 is a third of the width of 255 and row 33 a third of the height. The reference
    // pixel at (100, 20) lies on neither line.
    EXPECT_GT(QColor(image.pixel(85, 20)).red(), red_only.red());
}

TEST(HistogramWidget, InvalidDataDrawsNothingAndWarnsEachTime) {
    struct Case {
        const char* name;
        std::optional<Channels> data;
        int warnings_per_paint;
    };
    Channels two(2, std::vector<double>(256, 1.0));
    Channels four(4, std::vector<double>(256, 1.0));
    Channels empty_channel = empty_channels();
    empty_channel[1].clear();
    Channels short_channel = empty_channels();
    short_channel[2].resize(255);
    const Case cases[] = {
        {"no value", std::nullopt, 0},
        {"two channels", two, 1},
        {"four channels", four, 1},
        {"empty channel", empty_channel, 1},
        {"255 entries", short_channel, 1},
        {"all zero", empty_channels(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistogramWidget widget(nullptr, true);
        widget.update_histogram(c.data);
        EXPECT_TRUE(widget.toolTip().isEmpty());
        // The capture starts after update_histogram, so only warnings from painting are counted.
        // Painting twice shows that the warning is repeated and not given once per data set.
        ScopedLogCapture capture;
        for (int i = 0; i < 2; ++i) {
            const QImage image = paint(widget);
            EXPECT_EQ(image.pixel(0, 0), QColor(Qt::magenta).rgba());
            EXPECT_EQ(image.pixel(128, 99), QColor(Qt::magenta).rgba());
        }
        EXPECT_EQ(capture.count("Invalid histogram data", LogLevel::WARNING), 2 * c.warnings_per_paint);
    }
}

TEST(HistogramWidget, EntriesPast255CountForScaleAndTotalsOnly) {
    Channels h = empty_channels(300);
    for (auto& ch : h) {
        ch[0] = 20;
        ch[128] = 480;
        ch[299] = 1500;  // not drawn, but the scale is 1500 and the total 2000
    }
    HistogramWidget widget(nullptr, true);
    widget.update_histogram(h);
    const auto fractions = widget.clipping_fractions();
    ASSERT_TRUE(fractions.has_value());
    // The total includes bin 299: 20 / (20 + 480 + 1500) is 0.01. Leaving that bin out would give
    // 20 / 500, or 4 %.
    EXPECT_DOUBLE_EQ(fractions->shadow[0], 0.01);
    EXPECT_EQ(widget.toolTip(), "Shadow clipping: R 1.0%  G 1.0%  B 1.0%");
    // The bin-128 peak reaches 480 / 1500 of the height, not the top.
    const QImage image = paint(widget, {255, 100});
    // 480 / 1500 is 32 % of 100 rows, so the peak ends near y 68: row 40 is still background and
    // row 90 lies inside the fill.
    EXPECT_EQ(QColor(image.pixel(128, 40)), QColor(0x2a, 0x2a, 0x2a));
    EXPECT_NE(QColor(image.pixel(128, 90)), QColor(0x2a, 0x2a, 0x2a));
}

}  // namespace
}  // namespace framory
