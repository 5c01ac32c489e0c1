// The window's dark theme: one palette and one application style sheet, built from Colors.
// Widgets take their colours from here and from Colors rather than spelling them out.
#pragma once

class QApplication;
class QPalette;
class QString;

namespace framory {

QPalette dark_palette();
QString dark_style_sheet();
// Fusion style, the dark palette and the style sheet, for the whole application.
void apply_dark_theme(QApplication& app);

}  // namespace framory
