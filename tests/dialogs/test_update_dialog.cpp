/*
 * Checks the update dialog from outside: what it shows for a changelog of two releases, what its
 * buttons and keys do, and which links it passes on. The fixture puts a recording opener and
 * prompter in place before it builds the dialog. A test then acts on a widget and reads back the
 * opened URLs, the message boxes, the dialog result and the shared config. The last test builds
 * its own dialog, because it needs notes that name a local picture.
 */
#include "dialogs/update_dialog.h"

#include "config.h"
#include "core/gui/prompter.h"
#include "core/service_endpoints.h"
#include "support/fake_desktop_opener.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

namespace framory {
namespace {

UpdateInfo two_releases() {
    UpdateInfo info;
    info.version = "0.1.15";
    info.release_date = "2025-04-01";
    info.changelog =
        "## Version 0.1.15 (2025-04-01)\n* Faster export\n\n## Version 0.1.14 (2025-03-01)\n* Fixed crop";
    info.download_url = "https://dl/arm.dmg";
    return info;
}

// Members are built top to bottom and destroyed in reverse, so the fakes exist before the scopes
// that install them, and the dialog goes first, while both scopes still stand.
struct UpdateDialogTest : ::testing::Test {
    std::shared_ptr<AppConfig> config = std::make_shared<AppConfig>();
    test::FakeDesktopOpener opener;
    test::FakePrompter prompts;
    ScopedDesktopOpener opener_scope{opener};
    ScopedPrompter prompter_scope{prompts};
    UpdateDialog dialog{"0.1.13", two_releases(), config};
};

TEST_F(UpdateDialogTest, ShowsBothVersionsTheNotesAndTheThreeWaysOut) {
    EXPECT_EQ(dialog.windowTitle(), "Software Update");
    EXPECT_GE(dialog.minimumWidth(), 500);
    EXPECT_GE(dialog.minimumHeight(), 400);
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Current Version: 0.1.13"));
    EXPECT_TRUE(labels.contains("New Version Available: 0.1.15"));
    EXPECT_TRUE(labels.contains("Changelog:"));

    EXPECT_EQ(dialog.skip_checkbox()->text(), "Skip this version");
    EXPECT_FALSE(dialog.skip_checkbox()->isChecked());
    EXPECT_EQ(dialog.download_button()->text(), " Download...");
    EXPECT_EQ(dialog.remind_later_button()->text(), " Remind Me Later");
    // The default button is the one Return presses, which the keyboard test below relies on.
    EXPECT_TRUE(dialog.remind_later_button()->isDefault());
    EXPECT_FALSE(dialog.download_button()->isDefault());
    EXPECT_TRUE(dialog.changelog_browser()->isReadOnly());

    // Two headings, newest first, each followed by its notes.
    QStringList headings;
    QStringList items;
    // Walks the rendered document, not the Markdown source: a "##" line becomes a block with
    // heading level 2, and a bullet becomes a block that belongs to a text list.
    for (QTextBlock block = dialog.changelog_browser()->document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 2) headings << block.text();
        if (block.textList() != nullptr) items << block.text();
    }
    EXPECT_EQ(headings, (QStringList{"Version 0.1.15 (2025-04-01)", "Version 0.1.14 (2025-03-01)"}));
    EXPECT_EQ(items, (QStringList{"Faster export", "Fixed crop"}));
}

TEST_F(UpdateDialogTest, DownloadOpensTheProductPageAndWritesNothing) {
    // The tick is set on purpose: downloading must leave the skipped version unset even then.
    dialog.skip_checkbox()->setChecked(true);
    dialog.download_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(opener.opened.size(), 1u);
    // The expected address comes from the service endpoints, not from the download_url that
    // two_releases() fills in.
    EXPECT_EQ(opener.opened[0], QUrl(QString::fromStdString(service_endpoints().download_page)));
    EXPECT_EQ(config->acknowledged_update_version, std::nullopt);
    EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(UpdateDialogTest, PageThatCannotBeOpenedIsReportedAndTheDialogStillAccepts) {
    opener.succeed = false;
    dialog.handle_download();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].kind, MessageKind::WARNING);
    EXPECT_EQ(prompts.boxes[0].title, "Open URL Failed");
    EXPECT_EQ(prompts.boxes[0].text, "Could not open the download page: " + dialog.download_page());
}

TEST_F(UpdateDialogTest, ReturnChoosesRemindLaterWhichSkipsTheVersionOnlyWhenTicked) {
    dialog.show();
    // The key has to reach a window that is really on screen, so the test stops here if it is not
    // exposed in time.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(config->acknowledged_update_version, std::nullopt);

    // The same dialog is shown again. Its last result was Rejected, so the Accepted below can come
    // only from this second Return.
    dialog.show();
    dialog.skip_checkbox()->setChecked(true);
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config->acknowledged_update_version, "0.1.15");
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(UpdateDialogTest, EscapeRejectsWithoutWritingEvenWhenTicked) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.skip_checkbox()->setChecked(true);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(config->acknowledged_update_version, std::nullopt);
}

TEST_F(UpdateDialogTest, NoteLinksOpenInTheBrowserOnlyForWebAndMailAddresses) {
    // Emitting the signal directly stands in for a mouse click on a link. Of the five schemes,
    // https and mailto must reach the opener, in that order, and the other three must leave no
    // trace.
    for (const char* link : {"https://example.org/notes", "mailto:help@example.org", "file:///etc/passwd",
                             "javascript:alert(1)", "smb://server/share"}) {
        emit dialog.changelog_browser()->anchorClicked(QUrl(link));
    }
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(opener.opened[0], QUrl("https://example.org/notes"));
    EXPECT_EQ(opener.opened[1], QUrl("mailto:help@example.org"));
}

TEST(UpdateDialogNotes, NeverReadLocalFilesTheServerNames) {
    // A file reference in the notes must not be opened: a pipe would block the window forever
    // and a device such as /dev/zero would never end.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("local.png"));
    QImage(4, 4, QImage::Format_RGB32).save(picture);
    UpdateInfo info = two_releases();
    // Names the same picture in two ways, as a Markdown image with a file URL and as an HTML tag
    // with a bare path, since each form yields a different URL to look up.
    info.changelog = "Notes\n\n![x](" + QUrl::fromLocalFile(picture).toString().toStdString() + ")\n\n<img src=\"" +
                     picture.toStdString() + "\">";
    UpdateDialog dialog{"0.1.13", info, nullptr};
    QTextDocument* notes = dialog.changelog_browser()->document();
    // An invalid QVariant means the document got no image data for that name.
    EXPECT_FALSE(notes->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture)).isValid());
    EXPECT_FALSE(notes->resource(QTextDocument::ImageResource, QUrl(picture)).isValid());
}

}  // namespace
}  // namespace framory
