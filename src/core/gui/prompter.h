// The one way the program asks the user something modally: message boxes, file choosers and the
// program's own modal dialogs go through the installed Prompter. The real one shows Qt dialogs; tests install a scripted one
// (ScopedPrompter) so that code raising a box never blocks.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QWidget;

namespace framory {

// Which of the program's boxes, and so which icon it carries.
enum class MessageKind { SUCCESS, WARNING, ERROR, INFO, QUESTION, NETWORK_ERROR };

struct MessageBoxRequest {
    QWidget* parent = nullptr;
    MessageKind kind = MessageKind::INFO;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::Ok;
    // Own labels for some of the standard buttons ("Delete Permanently" on Yes).
    std::vector<std::pair<QMessageBox::StandardButton, QString>> button_texts;
    // The text is shown as written: it quotes file names and device or server answers, which may
    // look like markup. A box that builds markup itself, escaping what it quotes, asks for RichText.
    Qt::TextFormat text_format = Qt::PlainText;
};

struct FileChooserRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;  // "Images (*.jpg *.png);;All files (*)"; unused for folders
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // Shows the box modally and returns the button pressed.
    virtual QMessageBox::StandardButton message_box(const MessageBoxRequest& request) = 0;
    // Each returns an empty text (or list) when the user cancels.
    virtual QString open_file_name(const FileChooserRequest& request) = 0;
    virtual QStringList open_file_names(const FileChooserRequest& request) = 0;
    virtual QString save_file_name(const FileChooserRequest& request) = 0;
    virtual QString existing_directory(const FileChooserRequest& request) = 0;
    // Runs one of the program's own modal dialogs and returns its result code
    // (QDialog::Accepted or Rejected). The real one calls exec().
    virtual int run_dialog(QDialog& dialog);
};

// Qt's modal dialogs.
class DialogPrompter : public Prompter {
public:
    QMessageBox::StandardButton message_box(const MessageBoxRequest& request) override;
    QString open_file_name(const FileChooserRequest& request) override;
    QStringList open_file_names(const FileChooserRequest& request) override;
    QString save_file_name(const FileChooserRequest& request) override;
    QString existing_directory(const FileChooserRequest& request) override;
};

// The installed prompter: the one of the innermost living ScopedPrompter, else a DialogPrompter.
// User-interface thread only.
Prompter& prompter();

// Installs a prompter for its lifetime and puts the previous one back afterwards.
class ScopedPrompter {
public:
    explicit ScopedPrompter(Prompter& replacement);
    ~ScopedPrompter();
    ScopedPrompter(const ScopedPrompter&) = delete;
    ScopedPrompter& operator=(const ScopedPrompter&) = delete;

private:
    Prompter* previous_;
};

}  // namespace framory
