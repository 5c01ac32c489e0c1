/*
 * Tests the licence dialog: its conversion of a small Markdown subset to HTML, the loading of the
 * agreement from a file, and the rule that only the accept button, enabled by the ticked box,
 * counts as consent. The conversion tests call _markdown_to_html() directly and compare the page
 * body; the loading tests read what text_browser shows. The last test runs exec() and lets
 * ModalDriver act from inside the event loop, so each driver is created before the call that
 * blocks.
 */
#include "dialogs/eula_dialog.h"

#include "modal_driver.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

namespace framory {
namespace {

// The converted text between the page's opening "<p>" and closing "</p>".
QString body_of(const QString& markdown) {
    const QString html = EULADialog::_markdown_to_html(markdown);
    const QString open = QStringLiteral("<body><p>");
    const qsizetype start = html.indexOf(open) + open.size();
    // The marker includes "</body>", so a paragraph break within the text is not taken for the end
    // of the page.
    const qsizetype end = html.lastIndexOf(QStringLiteral("</p></body>"));
    return html.mid(start, end - start);
}

TEST(EULADialogMarkdown, ConvertsTheSubsetAndLeavesTheRestAsText) {
    // Only two heading levels, rules, "- " items and emphasis within one line are converted;
    // "###", numbered lists, "*" items and quotes stay as text. HTML characters are escaped, so
    // "<b>" is shown, not obeyed. In "- - -" the first dash makes an item whose text is "- -". Two
    // newlines make one paragraph break, and a third stays in the text.
    const std::pair<const char*, const char*> cases[] = {
        {"# Terms", "<h2>Terms</h2>"},
        {"## 1. Use", "<h3>1. Use</h3>"},
        {"### Note", "### Note"},
        {"#", "#"},
        {"Use **only** on *one* machine", "Use <strong>only</strong> on <em>one</em> machine"},
        {"a ** b", "a ** b"},
        {"A < B & C > D", "A &lt; B &amp; C &gt; D"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"---", "<hr>"},
        {"------", "<hr>"},
        {"- - -", "<ul><li>- -</li></ul>"},
        {"1. first\n* star\n> quote", "1. first\n* star\n&gt; quote"},
        {"one\ntwo", "one\ntwo"},
        {"one\n\ntwo", "one</p><p>two"},
        {"one\n\n\ntwo", "one</p><p>\ntwo"},
        {"bold **across\nlines** stays", "bold **across\nlines** stays"},
    };
    for (const auto& [markdown, body] : cases) EXPECT_EQ(body_of(markdown), body) << markdown;
}

TEST(EULADialogMarkdown, GroupsConsecutiveItemsIntoOneList) {
    EXPECT_EQ(body_of("- a\n- b\n- c"), "<ul><li>a</li>\n<li>b</li>\n<li>c</li></ul>");
    // An empty line ends a list; the break after it makes no paragraph, "</ul>" stands between.
    EXPECT_EQ(body_of("Intro\n- a\n\n- b\nEnd"), "Intro\n<ul><li>a</li>\n</ul>\n<ul><li>b</li>\n</ul>End");
    // Emphasis is converted inside list items too.
    EXPECT_EQ(body_of("- **key** item"), "<ul><li><strong>key</strong> item</li></ul>");
}

TEST(EULADialogMarkdown, WrapsThePageWithItsStyleSheet) {
    const QString html = EULADialog::_markdown_to_html("x");
    EXPECT_TRUE(html.startsWith("<html><head><style>"));
    EXPECT_TRUE(html.endsWith("<body><p>x</p></body></html>"));
    for (const char* rule : {"font-size: 13px", "line-height: 1.5", "padding: 10px", "h2 { color: #333; margin-top: 20px; }",
                             "h3 { color: #444; margin-top: 15px; }", "ul { margin-left: 20px; }",
                             "li { margin-bottom: 5px; }", "border-top: 1px solid #ccc; margin: 20px 0;"})
        EXPECT_TRUE(html.contains(rule)) << rule;
}

TEST(EULADialog, LoadsTheAgreementWithAnyLineEndings) {
    test::TempDir dir;
    const std::string path = dir.file("EULA.md");
    // Mixes CRLF and a lone CR in one file, and ends with the two UTF-8 bytes of "é" to check the
    // decoding.
    test::write_text_file(path, "# Title\r\n- one\r- two\r\n\r\nEnd \xc3\xa9");
    EULADialog dialog(nullptr, QString::fromStdString(path));
    const QString shown = dialog.text_browser->toPlainText();
    EXPECT_TRUE(shown.contains("Title")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("one")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("End \xc3\xa9"))) << shown.toStdString();
    // If the lone CR did not end a line, "- two" would remain as text inside the first item.
    EXPECT_FALSE(shown.contains("- two"));
}

TEST(EULADialog, TheDeliveredAgreementIsReadable) {
    // Without a path the dialog loads its default agreement, so this test needs that file to be
    // found when it runs.
    EULADialog dialog;
    EXPECT_FALSE(dialog.text_browser->toPlainText().startsWith("Error"));
    EXPECT_TRUE(dialog.text_browser->toHtml().contains("End User License Agreement"));
}

TEST(EULADialog, AFileThatCannotBeShownGivesAnErrorTextAndTheDialogStillWorks) {
    test::TempDir dir;
    const std::string bad_utf8 = dir.file("bad.md");
    // 0xE9 is "é" in Latin-1, but in UTF-8 it opens a longer sequence that the following space
    // breaks.
    test::write_text_file(bad_utf8, "caf\xe9 au lait");
    const std::string cut_utf8 = dir.file("cut.md");
    // 0xC3 needs one more byte. The file ends first, so the decoder has to report an unfinished
    // sequence at the end of the input as well.
    test::write_text_file(cut_utf8, "caf\xc3");
    struct Case {
        std::string path;
        QString text_start;
    };
    // Only a missing file has a message of its own. The folder exists but cannot be read as a
    // file, so it gets the general error, whose beginning alone is compared.
    const Case cases[] = {
        {dir.file("missing.md"), "Error: EULA file not found. Please reinstall the application."},
        {dir.path(), "Error loading EULA: "},  // a folder
        {bad_utf8, "Error loading EULA: "},
        {cut_utf8, "Error loading EULA: "},
    };
    for (const Case& c : cases) {
        EULADialog dialog(nullptr, QString::fromStdString(c.path));
        EXPECT_TRUE(dialog.text_browser->toPlainText().startsWith(c.text_start)) << c.path;
        // The box has to be ticked first, since click() on a disabled button does nothing.
        dialog.agree_checkbox->setChecked(true);
        dialog.accept_button->click();
        // Accepting sets the dialog's result even though exec() was never called.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.was_accepted());
    }
}

TEST(EULADialog, LayoutAndAcceptFollowsTheBox) {
    EULADialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "End User License Agreement");
    EXPECT_EQ(dialog.minimumSize(), QSize(600, 500));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(dialog.text_browser->isReadOnly());
    EXPECT_TRUE(dialog.text_browser->openExternalLinks());
    EXPECT_EQ(dialog.agree_checkbox->text(), "I have read and agree to the End User License Agreement");
    EXPECT_TRUE(dialog.accept_button->isDefault());
    EXPECT_GE(dialog.accept_button->minimumWidth(), 100);
    EXPECT_GE(dialog.decline_button->minimumWidth(), 100);

    EXPECT_FALSE(dialog.agree_checkbox->isChecked());
    EXPECT_FALSE(dialog.accept_button->isEnabled());
    dialog.agree_checkbox->setChecked(true);
    EXPECT_TRUE(dialog.accept_button->isEnabled());
    dialog.agree_checkbox->setChecked(false);
    // Unticking takes the permission back, so the button follows the box both ways; ticking alone
    // accepts nothing.
    EXPECT_FALSE(dialog.accept_button->isEnabled());
    EXPECT_FALSE(dialog.was_accepted());
}

TEST(EULADialog, ExecAnswersAcceptOnlyThroughTheAcceptButton) {
    {
        EULADialog dialog;
        // The action refers to the dialog, so the driver is declared after it and destroyed before
        // it. The click closes the dialog from within its own loop, which lets exec() return.
        test::ModalDriver driver([&](QWidget&) {
            dialog.agree_checkbox->setChecked(true);
            dialog.accept_button->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_TRUE(dialog.was_accepted());
    }
    {
        EULADialog dialog;
        test::ModalDriver driver([&](QWidget&) {
            dialog.agree_checkbox->setChecked(true);
            // The box is ticked here as well, so the test shows that the tick does not turn a
            // refusal into consent.
            dialog.decline_button->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_FALSE(dialog.was_accepted());
    }
    {
        // Closing the window with the box ticked counts as declining.
        EULADialog dialog;
        test::ModalDriver driver([&](QWidget& modal) {
            dialog.agree_checkbox->setChecked(true);
            // The key goes to the active modal widget itself; QDialog answers Escape with a
            // rejection.
            QTest::keyClick(&modal, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_FALSE(dialog.was_accepted());
    }
}

}  // namespace
}  // namespace framory
