/*
 * Builds the start card and the splash pixmap from temporary logo files and checks their texts,
 * geometry and single pixels. A path that does not exist plays the missing logo, and both screens
 * must still come out without a picture. The card is inspected through its label accessors, in one
 * test after resizing a shown widget through several sizes. The splash is checked mostly on the
 * image that build_pixmap returns, so it needs no window on screen.
 */
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/splash_screen.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>

namespace framory {
namespace {

using test::TempDir;

const QColor SPLASH_BACKGROUND(0x1e, 0x1e, 0x1e);

// A solid logo file of the given size.
QString write_logo(const TempDir& dir, int width, int height) {
    // PNG is lossless, so the tests can compare the logo colour exactly. A second call with the
    // same directory overwrites the first logo.
    QImage logo(width, height, QImage::Format_RGB32);
    logo.fill(QColor(200, 40, 40));
    const QString path = QString::fromStdString(dir.file("logo.png"));
    EXPECT_TRUE(logo.save(path));
    return path;
}

// Pixels of the rectangle that differ from the colour.
int differing(const QImage& image, const QRect& rect, const QColor& colour) {
    // QRect's right and bottom are inside the rectangle, hence the inclusive loops. The rectangle
    // must lie within the image, as pixels outside it come back as an invalid colour and would
    // count as different.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) count += image.pixelColor(x, y) != colour;
    return count;
}

TEST(QuickstartCard, ShowsItsTextsWithPlatformKeysAndALogoScaledTo240) {
    const QuickstartWidget missing(QStringLiteral("/nonexistent/logo.png"), nullptr);
    EXPECT_TRUE(missing.logo_label()->pixmap().isNull());
    EXPECT_EQ(missing.card()->width(), 460);
    EXPECT_GE(missing.card()->height(), 260);
    EXPECT_EQ(missing.tagline_label()->text(), "Non-destructive, batch processing for film negatives and slides");
#ifdef Q_OS_MACOS
    const QString open_key = QString::fromUtf8("⌘O"), shortcuts_key = QString::fromUtf8("⌘K");
#else
    const QString open_key = QStringLiteral("Ctrl+O"), shortcuts_key = QStringLiteral("Ctrl+K");
#endif
    EXPECT_EQ(missing.instruction_label()->text(),
              QStringLiteral("Drag and drop images here, choose a Hot Folder or press ") + open_key);
    EXPECT_EQ(missing.hint_label()->text(),
              QStringLiteral("Hold K to see keyboard shortcuts, ") + shortcuts_key + " to open shortcuts window");

    // A narrow logo is enlarged on the card.
    TempDir dir;
    const QuickstartWidget card(write_logo(dir, 120, 60), nullptr);
    // 120 by 60 is doubled to the fixed width of 240, keeping its proportions.
    EXPECT_EQ(card.logo_label()->pixmap().size(), QSize(240, 120));
}

// Every text of the card is shown whole: inside the card and given the height its wrapped lines
// need, at a large window size and at the smallest size the card's layout allows.
TEST(QuickstartCard, NoTextIsClippedAtAnySizeTheLayoutAllows) {
    TempDir dir;
    // Runs with and without a logo, since the picture takes height away from the texts.
    for (const QString& logo : {QStringLiteral("/nonexistent/logo.png"), write_logo(dir, 600, 300)}) {
        QuickstartWidget widget(logo, nullptr);
        // The last size asks for less than the card's width of 460, so the texts are checked at
        // whatever size the layout then settles on.
        for (const QSize size : {QSize(900, 600), widget.minimumSizeHint(), QSize(200, 150)}) {
            widget.resize(size);
            widget.show();
            // Lets the pending layout take effect before any geometry is read.
            QApplication::processEvents();
            // Moved to the origin because the labels' geometry is relative to the card, not to the
            // window.
            const QRect card(QPoint(0, 0), widget.card()->size());
            for (QLabel* label : {widget.tagline_label(), widget.instruction_label(), widget.hint_label()}) {
                SCOPED_TRACE(label->text().toStdString() + " at " + std::to_string(size.width()));
                EXPECT_TRUE(card.contains(label->geometry())) << "outside the card";
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines cut off";
                // The widest word fits the label's width.
                const QFontMetrics metrics(label->font());
                // Wrapping breaks between words, so a single word wider than the label would be
                // cut off even when the height is sufficient.
                for (const QString& word : label->text().split(' '))
                    EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width()) << word.toStdString();
            }
            if (!widget.logo_label()->isHidden()) {
                EXPECT_TRUE(card.contains(widget.logo_label()->geometry()));
            }
        }
    }
}

TEST(SplashScreen, DrawsLogoAtMostThreeHundredWideAndLoadingBelow) {
    const QImage blank = SplashScreen::build_pixmap(QStringLiteral("/nonexistent/logo.png")).toImage();
    ASSERT_EQ(blank.size(), QSize(400, 250));
    // Without a logo the "Loading..." text is left out too, so the whole pixmap is plain
    // background.
    EXPECT_EQ(differing(blank, blank.rect(), SPLASH_BACKGROUND), 0);

    TempDir dir;
    // Narrower than 300: drawn at its own width, centred, top at 50.
    QImage shot = SplashScreen::build_pixmap(write_logo(dir, 120, 60)).toImage();
    // Centred in 400, a width of 120 covers x 140 to 259, and a height of 60 from the top at 50
    // covers y 50 to 109.
    EXPECT_EQ(shot.pixelColor(140, 50), QColor(200, 40, 40));
    EXPECT_EQ(shot.pixelColor(259, 109), QColor(200, 40, 40));
    EXPECT_EQ(shot.pixelColor(139, 80), SPLASH_BACKGROUND);
    EXPECT_EQ(shot.pixelColor(260, 80), SPLASH_BACKGROUND);
    EXPECT_EQ(shot.pixelColor(200, 49), SPLASH_BACKGROUND);
    EXPECT_GT(differing(shot, QRect(0, 200, 400, 30), SPLASH_BACKGROUND), 0);  // "Loading..."
    EXPECT_EQ(differing(shot, QRect(0, 110, 400, 90), SPLASH_BACKGROUND), 0);

    // Wider: scaled down to 300 x 50.
    shot = SplashScreen::build_pixmap(write_logo(dir, 600, 100)).toImage();
    // The scaled logo covers x 50 to 349 and y 50 to 99. The samples keep a pixel or more away
    // from its edges, where scaling may blend colours.
    EXPECT_EQ(shot.pixelColor(51, 60), QColor(200, 40, 40));
    EXPECT_EQ(shot.pixelColor(348, 98), QColor(200, 40, 40));
    EXPECT_EQ(shot.pixelColor(48, 60), SPLASH_BACKGROUND);
    EXPECT_EQ(shot.pixelColor(200, 102), SPLASH_BACKGROUND);

    const SplashScreen splash(QStringLiteral("/nonexistent/logo.png"));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(splash.pixmap().size(), QSize(400, 250));
}

}  // namespace
}  // namespace framory
