/*
 * Composes the splash picture in memory and hands it to the QSplashScreen base; build_pixmap is
 * static because it runs before the object is constructed.
 */
#include "ui_widgets/splash_screen.h"

#include "core/gui/qt_colors.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

namespace framory {
namespace {

constexpr std::string_view SPLASH_BACKGROUND = "#1e1e1e";
constexpr int TEXT_BAND_HEIGHT = 30;

}  // namespace

QPixmap SplashScreen::build_pixmap(const QString& logo_path) {
    QPixmap pixmap(WIDTH, HEIGHT);
    pixmap.fill(to_qcolor(SPLASH_BACKGROUND));
    const QPixmap logo(logo_path);
    if (logo.isNull()) return pixmap;

    // Only ever shrinks: a logo 600 wide becomes 300, one 200 wide stays 200, and the height
    // follows in proportion.
    const QPixmap scaled = logo.scaledToWidth(std::min(LOGO_MAX_WIDTH, logo.width()), Qt::SmoothTransformation);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap((WIDTH - scaled.width()) / 2, LOGO_TOP, scaled);
    painter.setPen(to_qcolor(Colors::TEXT_MUTED));
    QFont font = painter.font();
    font.setPointSize(12);
    painter.setFont(font);
    // The text band runs from y 200 to 230, measured from the bottom edge and independent of the
    // logo's height.
    painter.drawText(QRect(0, HEIGHT - LOGO_TOP, WIDTH, TEXT_BAND_HEIGHT), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Loading..."));
    return pixmap;
}

SplashScreen::SplashScreen(const QString& logo_path)
    : QSplashScreen(build_pixmap(logo_path), Qt::WindowStaysOnTopHint) {}

}  // namespace framory
