// The application object: a QApplication that takes the operating system's file-open requests
// (double-click, Open With) and keeps Left and Right bound to image navigation throughout the
// application, non-modal dialogs included, unless a text field or spin box has the keyboard focus
// or a modal dialog is open.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace framory {

class MainWindow;

class FramoryApplication : public QApplication {
    Q_OBJECT
public:
    FramoryApplication(int& argc, char** argv);

    // Stores the window (not owned) and opens every queued file, in arrival order, through
    // _open_file; the queue is empty afterwards. A window that is destroyed is forgotten.
    void set_main_window(MainWindow* window);
    MainWindow* main_window() const;
    const QStringList& pending_files() const { return _pending_files; }

    // Takes every file-open event (also one without a path): before the window is set its path
    // is queued, afterwards it is opened at once.
    bool event(QEvent* event) override;
    // The application-wide Left/Right rule, ahead of every widget and event filter.
    bool notify(QObject* receiver, QEvent* event) override;

    // Hands an existing regular file with a supported extension (any case) to the window's
    // intake; anything else is dropped without a message.
    void _open_file(const QString& file_path);

private:
    QStringList _pending_files;
    QPointer<MainWindow> _main_window;
};

// Whether a path names an existing regular file whose extension, in lower case, is one the
// program opens (".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp").
bool is_openable_image_file(const QString& path);

// Whether raw path bytes name an existing regular file with a supported extension whose name
// does not survive decoding into a QString (stray non-UTF-8 bytes): such a file cannot be
// opened, and is named in a refusal rather than skipped as missing.
bool is_unspellable_image_file(const QByteArray& raw_path);

// Whether the widget with the keyboard focus keeps Left and Right for itself (single-line text
// fields, spin boxes and multi-line text editors).
bool focus_keeps_arrow_keys(const QWidget* focus);

}  // namespace framory
