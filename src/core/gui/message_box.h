// Modal message boxes with the program's own icons. Each shows the box over the parent (may be
// null) through the installed Prompter and returns the standard button pressed.
#pragma once

#include "core/gui/prompter.h"

#include <memory>

namespace framory {

inline constexpr const char* NETWORK_ERROR_TITLE = "Network Error";
inline constexpr const char* NETWORK_ERROR_MESSAGE =
    "A network error occurred. Please check your internet connection.";

QMessageBox::StandardButton show_success(QWidget* parent, const QString& title, const QString& message,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton default_button = QMessageBox::Ok);
QMessageBox::StandardButton show_warning(QWidget* parent, const QString& title, const QString& message,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton default_button = QMessageBox::Ok);
QMessageBox::StandardButton show_error(QWidget* parent, const QString& title, const QString& message,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::StandardButton default_button = QMessageBox::Ok);
QMessageBox::StandardButton show_info(QWidget* parent, const QString& title, const QString& message,
                                      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                      QMessageBox::StandardButton default_button = QMessageBox::Ok);
// Yes and No with No the default: Return and Escape both answer No.
QMessageBox::StandardButton show_question(QWidget* parent, const QString& title, const QString& message,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                          QMessageBox::StandardButton default_button = QMessageBox::No);
QMessageBox::StandardButton show_network_error(QWidget* parent = nullptr,
                                               const QString& title = QString::fromLatin1(NETWORK_ERROR_TITLE),
                                               const QString& message = QString::fromLatin1(NETWORK_ERROR_MESSAGE));

// Whether a file may be written at `target`, the name the program made from `chosen`, the name
// the user gave a save dialog (an extension added or put in place). The save dialog asked about
// replacing `chosen` only: an existing `target` that is another name is replaced only when the
// user agrees ("Replace File?", No the default).
bool may_replace_unasked(QWidget* parent, const QString& chosen, const QString& target);

// The box the dialog prompter shows, built but not shown: parent, title, text, buttons and
// default button of the request, and the kind's icon as a 48 x 48 image.
std::unique_ptr<QMessageBox> _create_message_box(const MessageBoxRequest& request);

}  // namespace framory
