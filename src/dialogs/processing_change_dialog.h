// The start-up check for a saved workspace last processed under another processing revision:
// the user is told the images may now look different and chooses to continue (the session file
// is restamped with the current revision) or to quit (the file stays untouched).
#pragma once

#include <memory>
#include <string>
#include <utility>

class QMessageBox;
class QPushButton;
class QWidget;

namespace framory {

// The box, built but not shown, and its Continue button (the default; Quit is the escape
// button, so Escape and closing the box count as Quit).
std::pair<std::unique_ptr<QMessageBox>, QPushButton*> processing_change_dialog(QWidget* parent = nullptr);

// Reads "session.json" in the settings directory and, when it lists images under another
// revision (a missing revision counts as 0), shows the box modally without a parent. Returns
// false when the user chose to quit; true in every other case, also when the file is missing,
// unreadable or malformed (the session restore deals with it).
bool confirm_processing_change(const std::string& settings_dir);

}  // namespace framory
