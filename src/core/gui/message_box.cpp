/*
 * Turns each kind of notice or question into one request for the installed prompter and hands back
 * the button it reports. The public functions share one local helper, and the check before
 * replacing a file asks through the same route. The box itself is built in a separate function
 * that the dialog prompter calls, so a replacement prompter can answer without any widget being
 * made.
 */
#include "core/gui/message_box.h"

#include "core/gui/icons.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>

#include <filesystem>
#include <system_error>

namespace framory {
namespace {

constexpr int ICON_SIZE = 48;

// There is no default case, so a compiler can warn when a new kind lacks an icon. A value outside
// the enumeration gets the info icon from the return after the switch.
QIcon icon_for(MessageKind kind) {
    switch (kind) {
        case MessageKind::SUCCESS: return icon_success();
        case MessageKind::WARNING: return icon_warning();
        case MessageKind::ERROR: return icon_error();
        case MessageKind::INFO: return icon_info();
        case MessageKind::QUESTION: return icon_question();
        case MessageKind::NETWORK_ERROR: return icon_network_error();
    }
    return icon_info();
}

QMessageBox::StandardButton show(MessageKind kind, QWidget* parent, const QString& title, const QString& message,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    // The fields are filled by position and must follow the order of MessageBoxRequest. The two
    // left out keep their defaults: no custom labels, and plain text.
    return prompter().message_box(MessageBoxRequest{parent, kind, title, message, buttons, default_button});
}

}  // namespace

// The caller owns the box although it also has a Qt parent; deleting the box takes it off the
// parent's child list.
std::unique_ptr<QMessageBox> _create_message_box(const MessageBoxRequest& request) {
    auto box = std::make_unique<QMessageBox>(request.parent);
    box->setWindowTitle(request.title);
    box->setTextFormat(request.text_format);
    box->setText(request.text);
    box->setStandardButtons(request.buttons);
    // Must follow setStandardButtons: the default is looked up among the buttons the box already
    // has.
    box->setDefaultButton(request.default_button);
    for (const auto& [button, text] : request.button_texts) {
        // button() returns null for a standard button the box does not show, so a label for an
        // absent button is ignored.
        if (QAbstractButton* shown = box->button(button)) shown->setText(text);
    }
    // Escape: Qt's own choice (Cancel, the only button, or the one reject/No button).
    box->setIconPixmap(icon_for(request.kind).pixmap(QSize(ICON_SIZE, ICON_SIZE), box->devicePixelRatio()));
    return box;
}

QMessageBox::StandardButton show_success(QWidget* parent, const QString& title, const QString& message,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) {
    return show(MessageKind::SUCCESS, parent, title, message, buttons, default_button);
}

QMessageBox::StandardButton show_warning(QWidget* parent, const QString& title, const QString& message,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) {
    return show(MessageKind::WARNING, parent, title, message, buttons, default_button);
}

QMessageBox::StandardButton show_error(QWidget* parent, const QString& title, const QString& message,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton default_button) {
    return show(MessageKind::ERROR, parent, title, message, buttons, default_button);
}

QMessageBox::StandardButton show_info(QWidget* parent, const QString& title, const QString& message,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton default_button) {
    return show(MessageKind::INFO, parent, title, message, buttons, default_button);
}

QMessageBox::StandardButton show_question(QWidget* parent, const QString& title, const QString& message,
                                          QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton default_button) {
    return show(MessageKind::QUESTION, parent, title, message, buttons, default_button);
}

// For chosen "a" and target "a.jpg", an existing "a.jpg" leads to the question, while a free name
// returns true at once.
bool may_replace_unasked(QWidget* parent, const QString& chosen, const QString& target) {
    const std::filesystem::path made = target.toStdString();
    std::error_code ec;
    // Paths are compared as written, without resolving links. symlink_status looks at the link
    // itself, so a dangling link at the target still counts as existing, and the error code keeps
    // a failed lookup from throwing.
    if (made == std::filesystem::path(chosen.toStdString()) ||
        !std::filesystem::exists(std::filesystem::symlink_status(made, ec))) {
        return true;
    }
    const QString name = QString::fromStdString(made.filename().string());
    // Anything but Yes counts as a refusal, including NoButton.
    return show_question(parent, QStringLiteral("Replace File?"),
                         QStringLiteral("A file named \"%1\" already exists. Do you want to replace it?").arg(name)) ==
           QMessageBox::Yes;
}

QMessageBox::StandardButton show_network_error(QWidget* parent, const QString& title, const QString& message) {
    return show(MessageKind::NETWORK_ERROR, parent, title, message, QMessageBox::Ok, QMessageBox::Ok);
}

}  // namespace framory
