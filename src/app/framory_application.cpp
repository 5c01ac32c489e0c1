/*
 * Routes the operating system's file-open events and the plain Left and Right keys to the main
 * window. Paths that arrive before a window is set wait in a queue; set_main_window drains it
 * through _open_file, the same filter that later events pass. Key presses are examined in notify,
 * before the receiver gets them, and become single image steps unless the focused widget or a
 * modal dialog keeps them. The window is held through a QPointer, so a destroyed one reads as null
 * and later paths are queued again.
 */
#include "app/framory_application.h"

#include "app/main_window.h"
#include "core/constants.h"
#include "core/file_names.h"

#include <QAbstractSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <filesystem>
#include <system_error>
#include <utility>

namespace framory {

namespace {

bool has_supported_extension(const QString& file_name) {
    // Only the text from the last dot counts: "roll.01.TIF" gives ".tif", while a name without a
    // dot gives -1 and is refused.
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && is_supported_extension(file_name.mid(dot).toLower().toStdString());
}

}  // namespace

bool is_openable_image_file(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile() && has_supported_extension(info.fileName());
}

bool is_unspellable_image_file(const QByteArray& raw_path) {
    if (file_name_survives_decoding(raw_path)) return false;
    std::error_code ignored;
    // The check uses the raw bytes, because the decoded name would no longer lead to the file; a
    // failing lookup counts as not a regular file.
    if (!std::filesystem::is_regular_file(std::filesystem::path(raw_path.toStdString()), ignored)) return false;
    return has_supported_extension(QFileInfo(QFile::decodeName(raw_path)).fileName());
}

bool focus_keeps_arrow_keys(const QWidget* focus) {
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
           qobject_cast<const QTextEdit*>(focus) || qobject_cast<const QPlainTextEdit*>(focus);
}

FramoryApplication::FramoryApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void FramoryApplication::set_main_window(MainWindow* window) {
    _main_window = window;
    // The window is stored first, since _open_file drops paths without one, and the queue is
    // emptied before the first path is opened.
    const QStringList pending = std::exchange(_pending_files, {});
    for (const QString& path : pending) _open_file(path);
}

MainWindow* FramoryApplication::main_window() const { return _main_window.data(); }

bool FramoryApplication::event(QEvent* event) {
    if (event->type() != QEvent::FileOpen) return QApplication::event(event);
    const QString path = static_cast<QFileOpenEvent*>(event)->file();
    if (!path.isEmpty()) {
        if (_main_window) {
            _open_file(path);
        } else {
            _pending_files.append(path);
        }
    }
    return true;
}

bool FramoryApplication::notify(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::KeyPress && _main_window) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
        // A key with any modifier flag is left to the action shortcuts and the window's own keys.
        // A modal dialog keeps its keys: it works on the image it was opened for (a tuning
        // dialog's result would otherwise land on, or be refused for, another image).
        if (arrow && key->modifiers() == Qt::NoModifier && !focus_keeps_arrow_keys(focusWidget()) &&
            !activeModalWidget()) {
            _main_window->navigate_images(key->key() == Qt::Key_Left ? -1 : 1);
            // Returning true ends delivery, so the focused widget never also acts on the arrow.
            return true;
        }
    }
    return QApplication::notify(receiver, event);
}

void FramoryApplication::_open_file(const QString& file_path) {
    if (!_main_window || !is_openable_image_file(file_path)) return;
    _main_window->on_image_load_with_auto_process(file_path);
}

}  // namespace framory
