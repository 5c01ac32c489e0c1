// The start-up splash: the logo over a dark rectangle with "Loading...", kept above other windows
// until the main window is shown. Without a readable logo it is the plain dark rectangle.
#pragma once

#include <QPixmap>
#include <QSplashScreen>
#include <QString>

namespace framory {

class SplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 250;
    static constexpr int LOGO_MAX_WIDTH = 300;
    static constexpr int LOGO_TOP = 50;

    explicit SplashScreen(const QString& logo_path);

    // The splash picture for a logo file.
    static QPixmap build_pixmap(const QString& logo_path);
};

}  // namespace framory
