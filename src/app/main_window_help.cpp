// MainWindow: Help and application-menu commands: the About box, the keyboard shortcuts, the
// release highlights and the bug-report e-mail.
#include "app/main_window.h"

#include "config.h"
#include "core/gui/desktop_opener.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "core/service_endpoints.h"
#include "dialogs/keyboard_shortcuts_dialog.h"
#include "dialogs/whats_new_dialog.h"
#include "version.h"

#include <QDate>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace framory {
namespace {

constexpr int ABOUT_SPACING = 10;
// The side of the square the logo is fitted into, not its final size: a 400 by 100 picture becomes
// 200 by 50.
constexpr int ABOUT_LOGO_SIZE = 200;
constexpr int RESET_BUTTON_WIDTH = 60;

// The libraries the program is built on, with their licences and notices.
const char* const ATTRIBUTIONS =
    "<li><b>Qt 6</b> — GNU Lesser General Public License v3. Copyright © The Qt Company Ltd. and other "
    "contributors.</li>"
    "<li><b>OpenCV 4</b> — Apache License 2.0. Copyright © 2000-2022 Intel Corporation, OpenCV Foundation "
    "and other contributors.</li>"
    "<li><b>Little CMS 2</b> — MIT License. Copyright © 1998-2022 Marti Maria Saguer.</li>"
    "<li><b>libjpeg-turbo</b> — IJG License and BSD 3-Clause License. Copyright © 2009-2022 D. R. Commander; "
    "this software is based in part on the work of the Independent JPEG Group.</li>"
    "<li><b>LibTIFF</b> — LibTIFF License. Copyright © 1988-1997 Sam Leffler, Copyright © 1991-1997 Silicon "
    "Graphics, Inc.</li>"
    "<li><b>libpng</b> — PNG Reference Library License v2. Copyright © 1995-2022 The PNG Reference Library "
    "Authors.</li>"
    "<li><b>Exiv2</b> — GNU General Public License v2 or later. Copyright © 2004-2022 Exiv2 authors.</li>"
    "<li><b>libzip</b> — BSD 3-Clause License. Copyright © 1999-2020 Dieter Baron and Thomas Klausner.</li>"
    "<li><b>SQLite</b> — Public Domain.</li>"
    "<li><b>JSON for Modern C++</b> — MIT License. Copyright © 2013-2022 Niels Lohmann.</li>"
    "<li><b>{fmt}</b> — MIT License. Copyright © 2012-present Victor Zverovich and {fmt} contributors.</li>"
    "<li><b>Material Design Icons</b> — Apache License 2.0. Copyright © Pictogrammers.</li>";

// "1,234 images exported since 2024-05-01", or what is known of the count.
QString export_statistics_text(const AppConfig& config) {
    // Zero and negative counts read the same, as no exports.
    if (config.export_count <= 0) return QStringLiteral("No images exported yet");
    // The English locale fixes the thousands separator as a comma, matching the English text
    // around it whatever the desktop's language.
    const QString count = QLocale(QLocale::English).toString(config.export_count);
    // The start date is optional and may also be stored empty; in both cases the sentence ends
    // without it.
    if (config.export_count_since && !config.export_count_since->empty()) {
        return count + QStringLiteral(" images exported since ") + QString::fromStdString(*config.export_count_since);
    }
    return count + QStringLiteral(" images exported");
}

// arg() replaces the lowest-numbered marker, here %1, so the encoded space %20 survives. A second
// arg() call on this text would take %20 for a marker and break the link. The address is passed
// with its length, so it need not end in a null character.
QString bug_report_link() {
    return QStringLiteral("mailto:%1?subject=Bug%20Report").arg(QString::fromLatin1(SUPPORT_EMAIL.data(), SUPPORT_EMAIL.size()));
}

}  // namespace

void MainWindow::show_whats_new(bool automatic) {
    // The namespace has to be spelled out: inside the class the bare name finds this method, not
    // the free function that shows the dialog.
    framory::show_whats_new(this, *config, config_file_path, automatic);
}

// Builds the dialog on the stack, with each widget owned by it directly or through the frame, so
// they are destroyed together when the method returns. The export statistics come from config and
// can be reset in place.
void MainWindow::show_about() {
    QDialog about(this);
    about.setWindowTitle(QStringLiteral("About Framory Studio"));
    auto* layout = new QVBoxLayout(&about);
    layout->setSpacing(ABOUT_SPACING);

    const QPixmap logo(QString::fromStdString(get_resource_path("resources/frm-studio-logo.png")));
    // A logo that cannot be loaded is left out and the rest of the dialog is built as usual.
    if (!logo.isNull()) {
        auto* logo_label = new QLabel(&about);
        logo_label->setPixmap(logo.scaled(ABOUT_LOGO_SIZE, ABOUT_LOGO_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        logo_label->setAlignment(Qt::AlignCenter);
        layout->addWidget(logo_label);
    }

    const QString website = QString::fromLatin1(PRODUCT_WEBSITE.data(), PRODUCT_WEBSITE.size());
    auto* text = new QLabel(&about);
    text->setObjectName(QStringLiteral("about_text"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    // The five values go in through one arg() call, which does not search inserted text for
    // markers. Chained calls would, and the %20 in the bug-report link would then be taken for
    // one.
    text->setText(QStringLiteral("<div align=\"center\"><h2>Framory Studio</h2>"
                                 "<p>%1<br>%2</p>"
                                 "<p>Film scan batch processing tool.</p>"
                                 "<h4>Third-Party Software Attributions:</h4></div>"
                                 "<ul>%3</ul>"
                                 "<div align=\"center\"><p><a href=\"%4\">Website</a> | "
                                 "<a href=\"%5\">Report bugs</a></p></div>")
                      .arg(QString::fromStdString(VERSION_DISPLAY), QString::fromStdString(BUILD_DATE_DISPLAY),
                           QString::fromUtf8(ATTRIBUTIONS), website.toHtmlEscaped(), bug_report_link()));
    // Links go to the desktop's browser or mail program.
    text->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With this off, QLabel emits linkActivated instead of opening the link itself, so website and
    // mail links both pass through desktop_opener.
    text->setOpenExternalLinks(false);
    connect(text, &QLabel::linkActivated, &about, [](const QString& link) { desktop_opener().open_url(QUrl(link)); });
    layout->addWidget(text);

    auto* statistics = new QFrame(&about);
    statistics->setFrameShape(QFrame::StyledPanel);
    auto* statistics_row = new QHBoxLayout(statistics);
    auto* count_label = new QLabel(export_statistics_text(*config), statistics);
    count_label->setObjectName(QStringLiteral("export_statistics"));
    count_label->setStyleSheet(QStringLiteral("color: gray;"));
    auto* reset_button = new QPushButton(QStringLiteral("Reset"), statistics);
    reset_button->setObjectName(QStringLiteral("reset_export_count"));
    reset_button->setFixedWidth(RESET_BUTTON_WIDTH);
    reset_button->setToolTip(QStringLiteral("Reset export counter"));
    // The stretch factor gives the count the spare width and keeps the button at the right edge.
    statistics_row->addWidget(count_label, 1);
    statistics_row->addWidget(reset_button);
    // The reset takes effect at once and is written to the config file, so closing the dialog does
    // not undo it. The label is then rebuilt from config by the same function that first filled
    // it. The captured label stays valid because it lives as long as the button's dialog.
    connect(reset_button, &QPushButton::clicked, &about, [this, count_label] {
        config->reset_export_count();
        config->save_to_file(config_file_path);
        count_label->setText(export_statistics_text(*config));
    });
    layout->addWidget(statistics);

    auto* ok_button = new QPushButton(QStringLiteral("OK"), &about);
    // Enter presses OK, not the Reset button above it.
    ok_button->setDefault(true);
    connect(ok_button, &QPushButton::clicked, &about, &QDialog::accept);
    layout->addWidget(ok_button, 0, Qt::AlignRight);

    // The dialog is a local variable, so it has to be finished with by the time this call returns.
    prompter().run_dialog(about);
}

// Like the About box, the dialog lives on the stack for the length of the run_dialog call, and its
// result is not used.
void MainWindow::show_keyboard_shortcuts() {
    KeyboardShortcutsDialog dialog(this);
    prompter().run_dialog(dialog);
}

// Opens the same link the About box offers, so both lead to a message with the same address and
// subject. If the desktop reports failure, a warning goes to the log and the user is shown nothing
// from here.
void MainWindow::open_bug_report_email() {
    if (!desktop_opener().open_url(QUrl(bug_report_link()))) {
        main_window_log().warning("Could not open the mail program for a bug report");
    }
}

}  // namespace framory
