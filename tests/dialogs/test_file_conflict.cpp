/*
 * Drives the file conflict dialog through its real widgets and checks the answer it reports. A
 * dialog starts with no action and a false flag. Clicking a button stores that button's action
 * together with the state of the apply-to-all box at that moment, then accepts the dialog. Leaving
 * by Escape stores nothing, so a caller has to expect an empty action. The blocking helper runs
 * the same dialog and returns the same kind of result.
 */
#include "dialogs/file_conflict.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace framory {
namespace {

TEST(FileConflict, SizeText) {
    // Units step by 1024 and print one decimal, with zero as the exception: 1536 / 1024 gives "1.5
    // KB", while 1023 still counts as bytes. GB is the largest unit, so 2 << 40 stays at "2048.0
    // GB". The LL suffix keeps the shifts from overflowing int.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},          {512, "512.0 B"},          {1023, "1023.0 B"},
        {1536, "1.5 KB"},    {1048576, "1.0 MB"},       {5LL << 30, "5.0 GB"},
        {2LL << 40, "2048.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_file_size(bytes), text) << bytes;
}

TEST(FileConflict, EachButtonAnswersItsActionWithTheApplyToAllBox) {
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("frame.jpg"));
    struct Case {
        // A pointer to member names the button without needing a dialog, so one table can serve a
        // new dialog in each round.
        QPushButton* FileConflictDialog::*button;
        const char* action;
        bool apply_to_all;
    };
    // The flag varies independently of the action: "overwrite_all" with the box clear must still
    // report false, and "cancel" with it ticked reports true.
    const Case cases[] = {
        {&FileConflictDialog::skip_button, "skip", false},
        {&FileConflictDialog::overwrite_button, "overwrite", true},
        {&FileConflictDialog::overwrite_all_button, "overwrite_all", false},
        {&FileConflictDialog::rename_button, "rename", true},
        {&FileConflictDialog::cancel_button, "cancel", true},
    };
    for (const Case& c : cases) {
        FileConflictDialog dialog(path);
        EXPECT_EQ(dialog.get_result(), (FileConflictResult{std::nullopt, false}));
        dialog.apply_to_all_checkbox->setChecked(c.apply_to_all);
        (dialog.*c.button)->click();
        // Skip and cancel accept the dialog too, so the dialog code can't tell the answers apart;
        // only the action can.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.get_result(), (FileConflictResult{c.action, c.apply_to_all}));
    }
}

TEST(FileConflict, DetailsLineOnlyForAnExistingFile) {
    test::TempDir dir;
    const std::string file = dir.file("frame 01.jpg");
    test::write_text_file(file, std::string(1536, 'x'));
    const QString path = QString::fromStdString(file);

    FileConflictDialog existing(path);
    EXPECT_EQ(existing.windowTitle(), "File Conflict");
    EXPECT_GE(existing.minimumWidth(), 400);
    auto* details = existing.findChild<QLabel*>("details_label");
    ASSERT_NE(details, nullptr);
    // The expected time is read back from the file, since it depends on when the test runs.
    const QString modified = QFileInfo(path).lastModified().toString("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(details->text(), "Existing file: 1.5 KB, modified " + modified);
    bool names_file = false;
    for (auto* label : existing.findChildren<QLabel*>())
        names_file |= label->text() == "A file named 'frame 01.jpg' already exists in the destination folder.";
    EXPECT_TRUE(names_file);

    // Nothing was written at this path, so there is no size or date to show, yet the buttons still
    // answer.
    FileConflictDialog missing(QString::fromStdString(dir.file("gone.jpg")));
    EXPECT_EQ(missing.findChild<QLabel*>("details_label"), nullptr);
    missing.rename_button->click();
    EXPECT_EQ(missing.get_result().action, "rename");
}

// The message quotes the file's name, which may look like markup: shown as written, never read
// as markup that could load a local file.
TEST(FileConflict, FileNameThatLooksLikeMarkupIsShownAsWritten) {
    test::TempDir dir;
    const QString picture = QString::fromStdString(dir.file("big.png"));
    ASSERT_TRUE(QImage(300, 300, QImage::Format_RGB32).save(picture));
    // A real slash would split the name into directories, so slashes are written as entities,
    // which an HTML reader would turn back into a loadable path.
    const QString name = QStringLiteral("<img src=\"%1\">.jpg").arg(QString(picture).replace('/', "&#47;"));
    FileConflictDialog dialog(QString::fromStdString(dir.file("")) + name);
    const QString expected = QStringLiteral("A file named '%1' already exists in the destination folder.").arg(name);
    const QLabel* message = nullptr;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text() == expected) message = label;
    ASSERT_NE(message, nullptr);
    // Matching text() only finds the label, because it returns the source string however it is
    // drawn. The height is the proof: a rendered 300-pixel picture would push it far past 100.
    EXPECT_LT(message->sizeHint().height(), 100) << "the name's markup was laid out";
}

TEST(FileConflict, ClosingWithoutAButtonAnswersNothing) {
    FileConflictDialog dialog("/nowhere/x.jpg");
    // The box is ticked on purpose: its state must not reach the result unless a button is
    // clicked.
    dialog.apply_to_all_checkbox->setChecked(true);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.get_result(), (FileConflictResult{std::nullopt, false}));
}

TEST(FileConflict, HandleFileConflictRunsTheDialogModally) {
    // Queued before the blocking call below, this runs inside the dialog's own event loop. Without
    // it nothing would click a button and the call would not return.
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<FileConflictDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->apply_to_all_checkbox->setChecked(true);
                dialog->overwrite_button->click();
                return;
            }
        }
        ADD_FAILURE() << "the dialog is not showing";
    });
    EXPECT_EQ(handle_file_conflict("/nowhere/x.jpg"), (FileConflictResult{"overwrite", true}));
}

}  // namespace
}  // namespace framory
