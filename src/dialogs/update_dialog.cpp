/*
 * Builds the window that offers a newer release and turns its buttons into a dialog result. The
 * constructor fills the labels and the notes view, then connects the two buttons and the link
 * clicks to their handlers. The download button and the links both go through desktop_opener(),
 * but a link leaves the dialog open. The skip box is read only by handle_remind_later(), which
 * stores the choice in the shared config.
 */
#include "dialogs/update_dialog.h"

#include "config.h"
#include "core/gui/desktop_opener.h"
#include "core/gui/icons.h"
#include "core/gui/message_box.h"
#include "core/logging_config.h"
#include "core/service_endpoints.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace framory {

namespace {

// The logger is looked up on the first call and the reference is reused afterwards.
Logger& log() {
    static Logger& logger = get_logger("dialogs.update_dialog");
    return logger;
}

// The release notes come from the network: nothing they name is ever loaded, so a note cannot
// make the dialog read a local file (a pipe would block the window, a device would never end).
class ReleaseNotesDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // The base version would turn to the parent browser or read the file itself. An invalid
    // QVariant means "no data", so an image in the notes stays empty.
    QVariant loadResource(int /*type*/, const QUrl& /*name*/) override { return {}; }
};

}  // namespace

// The body must read update_info_, since the parameter has been moved from by then.
UpdateDialog::UpdateDialog(const QString& current_version, UpdateInfo update_info, std::shared_ptr<AppConfig> config,
                           QWidget* parent)
    : QDialog(parent),
      update_info_(std::move(update_info)),
      config_(std::move(config)),
      download_page_(QString::fromStdString(service_endpoints().download_page)) {
    setWindowTitle(QStringLiteral("Software Update"));
    setMinimumSize(500, 400);

    auto* layout = new QVBoxLayout(this);

    auto* versions = new QHBoxLayout();
    versions->addWidget(new QLabel(QStringLiteral("Current Version: %1").arg(current_version), this));
    versions->addStretch();
    versions->addWidget(new QLabel(
        QStringLiteral("New Version Available: %1").arg(QString::fromStdString(update_info_.version)), this));
    layout->addLayout(versions);

    layout->addWidget(new QLabel(QStringLiteral("Changelog:"), this));

    changelog_browser_ = new QTextBrowser(this);
    // Must come before setMarkdown(): text set earlier would land in the browser's former
    // document, which does load resources. The browser is the parent and deletes this document.
    changelog_browser_->setDocument(new ReleaseNotesDocument(changelog_browser_));
    changelog_browser_->setReadOnly(true);
    // Links go to the system's browser through the opener, never into this view.
    changelog_browser_->setOpenLinks(false);
    changelog_browser_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    changelog_browser_->setMarkdown(QString::fromStdString(update_info_.changelog));
    // anchorClicked is still emitted with link opening turned off, which is how clicks reach
    // open_link().
    connect(changelog_browser_, &QTextBrowser::anchorClicked, this, &UpdateDialog::open_link);
    layout->addWidget(changelog_browser_, 1);

    auto* buttons = new QHBoxLayout();
    skip_checkbox_ = new QCheckBox(QStringLiteral("Skip this version"), this);
    buttons->addWidget(skip_checkbox_);
    buttons->addStretch();
    download_button_ = new QPushButton(icon_download(), QStringLiteral(" Download..."), this);
    // Push buttons in a dialog are auto-default, so with the focus here Enter would start the
    // download. Turned off, Enter stays with Remind Me Later.
    download_button_->setAutoDefault(false);
    remind_later_button_ = new QPushButton(icon_clock(), QStringLiteral(" Remind Me Later"), this);
    remind_later_button_->setDefault(true);
    buttons->addWidget(download_button_);
    buttons->addWidget(remind_later_button_);
    layout->addLayout(buttons);

    connect(download_button_, &QPushButton::clicked, this, &UpdateDialog::handle_download);
    connect(remind_later_button_, &QPushButton::clicked, this, &UpdateDialog::handle_remind_later);
}

void UpdateDialog::handle_download() {
    const QUrl page(download_page_);
    // A failed opening is reported with the address, so the user can copy it by hand; the dialog
    // ends accepted in both cases.
    if (!desktop_opener().open_url(page)) {
        show_warning(this, QStringLiteral("Open URL Failed"),
                     QStringLiteral("Could not open the download page: %1").arg(download_page_));
    }
    accept();
}

void UpdateDialog::handle_remind_later() {
    // Accepted from here means that the version was stored. Without a tick, or with a null config,
    // nothing is written and the dialog is rejected.
    if (skip_checkbox_->isChecked() && config_) {
        config_->acknowledged_update_version = update_info_.version;
        accept();
        return;
    }
    reject();
}

void UpdateDialog::open_link(const QUrl& url) {
    // The notes come from the network: hand only web and mail addresses to the desktop.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
        log().warning("Not opening link of the release notes: {}", url.toString().toStdString());
        return;
    }
    if (!desktop_opener().open_url(url)) {
        log().warning("Could not open link: {}", url.toString().toStdString());
    }
}

}  // namespace framory
