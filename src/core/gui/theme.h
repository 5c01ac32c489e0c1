// The window's dark theme: one palette and one application style sheet, built from Colors and
// a primary accent colour (the palette's highlight: selections, focus frames, checked marks and
// progress bars). Widgets take their
// colours from here and from Colors rather than spelling them out.
#pragma once

#include "core/styles.h"

#include <string_view>

class QApplication;
class QPalette;
class QString;

namespace framory {

// accent: "#rrggbb"; an unreadable text falls back to Colors::ACCENT_PRIMARY.
QPalette dark_palette(std::string_view accent = Colors::ACCENT_PRIMARY);
QString dark_style_sheet();
// Fusion style, the dark palette and the style sheet, for the whole application.
void apply_dark_theme(QApplication& app, std::string_view accent = Colors::ACCENT_PRIMARY);

}  // namespace framory
