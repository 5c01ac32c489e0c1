/*
 * Builds the licence dialog in its constructor and, as the last step, fills the browser from one
 * Markdown file, so the widgets exist before a text or an error is put in them. The bytes pass a
 * strict UTF-8 decode and a line-ending clean-up before ordered regular-expression rules turn them
 * into an HTML page. A load that fails puts a plain-text message in the same browser and an error
 * in the log, and leaves the check box and buttons working. The answer lives in accepted_, which
 * both button handlers write before they close the dialog.
 */
#include "dialogs/eula_dialog.h"

#include "core/constants.h"
#include "core/logging_config.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace framory {
namespace {

Logger& log() {
    static Logger& logger = get_logger("dialogs.eula_dialog");
    return logger;
}

constexpr auto PAGE_STYLE =
    "body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, sans-serif; "
    "font-size: 13px; line-height: 1.5; padding: 10px; }\n"
    "h2 { color: #333; margin-top: 20px; }\n"
    "h3 { color: #444; margin-top: 15px; }\n"
    "ul { margin-left: 20px; }\n"
    "li { margin-bottom: 5px; }\n"
    "hr { border: none; border-top: 1px solid #ccc; margin: 20px 0; }\n";

// One rule over the whole text; "." never matches a line feed, "^" and "$" are line bounds.
void replace_all(QString& text, const char* pattern, const char* replacement) {
    // Without this option "^" and "$" would match only at the ends of the whole text, so a heading
    // or list item in the middle would stay plain.
    static constexpr auto options = QRegularExpression::MultilineOption;
    text.replace(QRegularExpression(QString::fromLatin1(pattern), options), QString::fromLatin1(replacement));
}

}  // namespace

EULADialog::EULADialog(QWidget* parent, const QString& agreement_path) : QDialog(parent) {
    setWindowTitle(QStringLiteral("End User License Agreement"));
    setMinimumSize(600, 500);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* heading = new QLabel(QStringLiteral("Please read and accept the End User License Agreement"), this);
    QFont heading_font = heading->font();
    heading_font.setBold(true);
    heading_font.setPointSize(12);
    heading->setFont(heading_font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    text_browser = new QTextBrowser(this);
    text_browser->setReadOnly(true);
    text_browser->setOpenExternalLinks(true);
    // The page's heading colours are dark greys: under the dark theme they need a light page.
    text_browser->setStyleSheet(QStringLiteral("QTextBrowser { background-color: #ffffff; color: #1e1e1e; }"));
    layout->addWidget(text_browser, 1);

    agree_checkbox = new QCheckBox(QStringLiteral("I have read and agree to the End User License Agreement"), this);
    layout->addWidget(agree_checkbox);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    decline_button = new QPushButton(QStringLiteral("Decline"), this);
    decline_button->setMinimumWidth(100);
    accept_button = new QPushButton(QStringLiteral("Accept"), this);
    accept_button->setMinimumWidth(100);
    // toggled is sent only on a change, so the state that goes with the unticked box has to be set
    // by hand.
    accept_button->setEnabled(false);
    accept_button->setDefault(true);
    buttons->addWidget(decline_button);
    buttons->addWidget(accept_button);
    layout->addLayout(buttons);

    connect(agree_checkbox, &QCheckBox::toggled, accept_button, &QPushButton::setEnabled);
    // The flag is set before accept(), because accept() sends signals and ends a modal run, and
    // whoever reacts may ask was_accepted() at once.
    connect(accept_button, &QPushButton::clicked, this, [this] {
        accepted_ = true;
        accept();
    });
    // Escape and the window's close button do not pass through this handler; for them accepted_
    // keeps its initial false.
    connect(decline_button, &QPushButton::clicked, this, [this] {
        accepted_ = false;
        reject();
    });

    load_agreement(agreement_path.isEmpty() ? QString::fromStdString(get_resource_path("docs/EULA.md"))
                                            : agreement_path);
}

void EULADialog::load_agreement(const QString& path) {
    const std::string path_text = path.toStdString();
    if (!QFileInfo::exists(path)) {
        log().error("EULA file not found at {}", path_text);
        text_browser->setPlainText(QStringLiteral("Error: EULA file not found. Please reinstall the application."));
        return;
    }
    QString description;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        description = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        // readAll() reports no failure itself and may return only part of the file, so the file's
        // error state decides.
        if (file.error() != QFileDevice::NoError) {
            description = file.errorString();
        } else {
            // Stateless makes a multi-byte sequence cut off at the end of the file an error
            // instead of input held back for a next call.
            QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decode(bytes);
            if (decode.hasError()) {
                description = QStringLiteral("the file is not valid UTF-8 text");
            } else {
                // Pairs go first: replacing the lone carriage returns first would turn each "\r\n"
                // into two line feeds, which the converter reads as a paragraph break.
                text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
                text_browser->setHtml(_markdown_to_html(text));
                log().info("EULA content loaded from {}", path_text);
                return;
            }
        }
    }
    log().error("Error loading EULA: {}", description.toStdString());
    text_browser->setPlainText(QStringLiteral("Error loading EULA: %1").arg(description));
}

QString EULADialog::_markdown_to_html(const QString& markdown) {
    QString text = markdown;
    // The ampersand must be escaped first, or the "&lt;" made from "<" would itself become
    // "&amp;lt;".
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    replace_all(text, R"(^## (.+)$)", R"(<h3>\1</h3>)");
    replace_all(text, R"(^# (.+)$)", R"(<h2>\1</h2>)");
    // Bold must precede italic: the italic rule alone would turn "**x**" into "<em>*x</em>*".
    replace_all(text, R"(\*\*(.+?)\*\*)", R"(<strong>\1</strong>)");
    replace_all(text, R"(\*(.+?)\*)", R"(<em>\1</em>)");
    replace_all(text, R"(^- (.+)$)", R"(<li>\1</li>)");
    // Neighbouring items, each on its own line by now, are wrapped together in a single list.
    replace_all(text, R"(((?:<li>.*</li>\n?)+))", R"(<ul>\1</ul>)");
    replace_all(text, R"(^-{3,}$)", R"(<hr>)");
    text.replace(QStringLiteral("\n\n"), QStringLiteral("</p><p>"));
    // The two-argument arg fills both places in one pass, so a "%1" within the agreement itself is
    // left as it is.
    return QStringLiteral("<html><head><style>\n%1</style></head><body><p>%2</p></body></html>")
        .arg(QString::fromLatin1(PAGE_STYLE), text);
}

}  // namespace framory
