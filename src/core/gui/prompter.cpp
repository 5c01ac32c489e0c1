/*
 * Sends modal questions to Qt's dialogs or to a replacement held in one file-wide pointer. Each
 * scope remembers the pointer it overwrote, so scopes must end in reverse order of their creation.
 */
#include "core/gui/prompter.h"

#include "core/gui/message_box.h"

#include <QFileDialog>

namespace framory {
namespace {

// Not owned: a replacement must outlive the scope that installed it.
Prompter* g_installed = nullptr;

}  // namespace

QMessageBox::StandardButton DialogPrompter::message_box(const MessageBoxRequest& request) {
    std::unique_ptr<QMessageBox> box = _create_message_box(request);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    // A box that ends without a clicked button yields NoButton.
    return clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
}

QString DialogPrompter::open_file_name(const FileChooserRequest& r) {
    return QFileDialog::getOpenFileName(r.parent, r.caption, r.directory, r.filter);
}

QStringList DialogPrompter::open_file_names(const FileChooserRequest& r) {
    return QFileDialog::getOpenFileNames(r.parent, r.caption, r.directory, r.filter);
}

QString DialogPrompter::save_file_name(const FileChooserRequest& r) {
    return QFileDialog::getSaveFileName(r.parent, r.caption, r.directory, r.filter);
}

QString DialogPrompter::existing_directory(const FileChooserRequest& r) {
    return QFileDialog::getExistingDirectory(r.parent, r.caption, r.directory);
}

int Prompter::run_dialog(QDialog& dialog) { return dialog.exec(); }

Prompter& prompter() {
    // Built on the first call and kept until the program exits, so references to it stay valid.
    static DialogPrompter dialogs;
    return g_installed ? *g_installed : dialogs;
}

ScopedPrompter::ScopedPrompter(Prompter& replacement) : previous_(g_installed) { g_installed = &replacement; }

ScopedPrompter::~ScopedPrompter() { g_installed = previous_; }

}  // namespace framory
