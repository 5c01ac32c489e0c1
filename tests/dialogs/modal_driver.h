// Answers a modal dialog from inside its own exec(): the action runs once, on the first pass of
// the dialog's event loop, on the active modal widget (or on nothing when no dialog is up, which
// a test checks by flushing events after the call it drives).
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace framory::test {

class ModalDriver {
public:
    explicit ModalDriver(std::function<void(QWidget&)> action) : action_(std::move(action)) {
        QTimer::singleShot(0, [this] { run(); });
    }
    ~ModalDriver() { flush(); }
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    // Whether a modal dialog was up when the action was due.
    bool saw_dialog() {
        flush();
        return saw_;
    }

private:
    void flush() {
        if (!ran_) QCoreApplication::processEvents();
    }
    void run() {
        ran_ = true;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            saw_ = true;
            action_(*modal);
        }
    }

    std::function<void(QWidget&)> action_;
    bool ran_ = false;
    bool saw_ = false;
};

}  // namespace framory::test
