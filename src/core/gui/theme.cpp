/*
 * Builds a dark palette and a matching style sheet from the shared colour constants and installs
 * both on the application. The palette needs parsed QColor values, while the style sheet takes the
 * constants as text. The accent reaches the palette only, so changing it leaves the style sheet
 * text the same.
 */
#include "core/gui/theme.h"

#include "core/gui/qt_colors.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace framory {
namespace {

// The check is needed because an unreadable text parses to an invalid QColor rather than raising
// an error.
QColor accent_colour(std::string_view accent) {
    const QColor colour = to_qcolor(accent);
    return colour.isValid() ? colour : to_qcolor(Colors::ACCENT_PRIMARY);
}

}  // namespace

QPalette dark_palette(std::string_view accent_text) {
    QPalette p;
    const QColor window = to_qcolor(Colors::BACKGROUND_DARK);
    const QColor base = to_qcolor(Colors::BACKGROUND_MEDIUM);
    const QColor button = to_qcolor(Colors::BACKGROUND_LIGHT);
    const QColor text = to_qcolor(Colors::TEXT_PRIMARY);
    const QColor muted = to_qcolor(Colors::TEXT_MUTED);
    const QColor accent = accent_colour(accent_text);

    // setColor without a group sets the active, inactive and disabled groups alike.
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, to_qcolor(Colors::STATUS_ERROR));
    // The factors are percentages of brightness: 130 makes the button colour 1.3 times as bright,
    // and darker(150) below divides by 1.5.
    p.setColor(QPalette::Light, button.lighter(130));
    p.setColor(QPalette::Midlight, button);
    p.setColor(QPalette::Mid, base);
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, to_qcolor(Colors::ACCENT_SECONDARY));
    p.setColor(QPalette::LinkVisited, to_qcolor(Colors::ACCENT_SECONDARY).lighter(130));

    // The disabled overrides must come after the general calls above, which would otherwise
    // overwrite them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, muted.darker(130));
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, to_qcolor(Colors::BACKGROUND_LIGHT));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, muted);
    return p;
}

QString dark_style_sheet() {
    // The six values go into a single arg() call, matched by position to %1 to %6; a reordering
    // here must be repeated in the list below.
    return QStringLiteral(
               "QToolTip { color: %1; background-color: %2; border: 1px solid %3; padding: 3px; }\n"
               "QMenu { background-color: %2; color: %1; border: 1px solid %3; }\n"
               "QMenu::item:selected { background-color: %4; }\n"
               "QMenu::item:disabled { color: %5; }\n"
               "QMenu::separator { height: 1px; background: %3; margin: 4px 8px; }\n"
               "QStatusBar { color: %6; }\n")
        .arg(to_qstring(Colors::TEXT_PRIMARY), to_qstring(Colors::BACKGROUND_DARK), to_qstring(Colors::BACKGROUND_LIGHT),
             to_qstring(Colors::BACKGROUND_MEDIUM), to_qstring(Colors::TEXT_MUTED), to_qstring(Colors::TEXT_SECONDARY));
}

void apply_dark_theme(QApplication& app, std::string_view accent) {
    // create() returns null when the style is unavailable, and the current style then stays. The
    // application takes ownership of the new one.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setPalette(dark_palette(accent));
    app.setStyleSheet(dark_style_sheet());
}

}  // namespace framory
