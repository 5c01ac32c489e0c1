// The update dialog: a newer release exists. Shows the running and the new version and the
// release notes of every newer release (Markdown), and offers Download... (opens the product's
// download page), Remind Me Later (the default button) and, with "Skip this version" ticked,
// to stay quiet about this version for good (writes acknowledged_update_version; the caller
// saves the settings when the dialog ends accepted).
//
// Result: accepted after Download..., or after Remind Me Later with the box ticked; rejected
// otherwise (Escape and the close button included).
#pragma once

#include "core/update_info.h"

#include <QDialog>
#include <QString>

#include <memory>

class QCheckBox;
class QPushButton;
class QTextBrowser;
class QUrl;

namespace framory {

struct AppConfig;

class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    UpdateDialog(const QString& current_version, UpdateInfo update_info, std::shared_ptr<AppConfig> config,
                 QWidget* parent = nullptr);

    void handle_download();
    void handle_remind_later();

    // The parts, for the window's callers and for tests.
    QCheckBox* skip_checkbox() const { return skip_checkbox_; }
    QPushButton* download_button() const { return download_button_; }
    QPushButton* remind_later_button() const { return remind_later_button_; }
    QTextBrowser* changelog_browser() const { return changelog_browser_; }
    const QString& download_page() const { return download_page_; }

private:
    void open_link(const QUrl& url);

    UpdateInfo update_info_;
    std::shared_ptr<AppConfig> config_;
    QString download_page_;
    QCheckBox* skip_checkbox_ = nullptr;
    QPushButton* download_button_ = nullptr;
    QPushButton* remind_later_button_ = nullptr;
    QTextBrowser* changelog_browser_ = nullptr;
};

}  // namespace framory
