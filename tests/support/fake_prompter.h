// A prompter for widget tests: records every box and file chooser it is asked for and answers
// from scripted queues without showing anything. Install it with framory::ScopedPrompter.
#pragma once

#include "core/gui/prompter.h"

#include <QDialog>

#include <deque>
#include <functional>
#include <vector>

namespace framory::test {

class FakePrompter : public Prompter {
public:
    // Answers in order; when empty a box answers its default button (NoButton when it has none)
    // and a chooser answers "cancelled".
    std::deque<QMessageBox::StandardButton> box_answers;
    std::deque<QStringList> chooser_answers;
    // Each answers one run_dialog in order: it may work the dialog's controls and returns the
    // result code. When empty a dialog answers Rejected.
    std::deque<std::function<int(QDialog&)>> dialog_answers;

    std::vector<MessageBoxRequest> boxes;
    std::vector<FileChooserRequest> choosers;
    std::vector<QString> dialog_titles;

    QMessageBox::StandardButton message_box(const MessageBoxRequest& request) override {
        boxes.push_back(request);
        if (box_answers.empty()) return request.default_button;
        const QMessageBox::StandardButton answer = box_answers.front();
        box_answers.pop_front();
        return answer;
    }
    QString open_file_name(const FileChooserRequest& request) override { return next_chooser(request).value(0); }
    QStringList open_file_names(const FileChooserRequest& request) override { return next_chooser(request); }
    QString save_file_name(const FileChooserRequest& request) override { return next_chooser(request).value(0); }
    QString existing_directory(const FileChooserRequest& request) override {
        return next_chooser(request).value(0);
    }

    int run_dialog(QDialog& dialog) override {
        dialog_titles.push_back(dialog.windowTitle());
        if (dialog_answers.empty()) return QDialog::Rejected;
        const std::function<int(QDialog&)> answer = std::move(dialog_answers.front());
        dialog_answers.pop_front();
        const int result = answer(dialog);
        dialog.setResult(result);
        return result;
    }

private:
    QStringList next_chooser(const FileChooserRequest& request) {
        choosers.push_back(request);
        if (chooser_answers.empty()) return {};
        QStringList answer = chooser_answers.front();
        chooser_answers.pop_front();
        return answer;
    }
};

}  // namespace framory::test
