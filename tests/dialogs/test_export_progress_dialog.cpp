/*
 * Drives the export dialog through its conflict, progress and summary pages and reads back labels,
 * flags and results. The tests call the show methods in the order an export would, click the
 * dialog's own widgets and answer its questions through a FakePrompter, whose boxes list records
 * what was asked. Animations are stepped by hand instead of waiting for their timers, and modal
 * runs get a driver that is set up before exec(). The phase decides how the dialog reacts:
 * progress reports count only while exporting, and closing asks first only then, until an abort
 * has been confirmed.
 */
#include "dialogs/export_progress_dialog.h"

#include "dialogs/modal_driver.h"
#include "support/fake_desktop_opener.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QGuiApplication>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTest>

#include <tuple>

namespace framory {
namespace {

using test::FakePrompter;

// The resolution stays empty, so a row built from this starts undecided. The time ends in 59
// seconds to show that the details text drops seconds instead of rounding up to 14:06.
ExportConflict conflict(const QString& path, std::int64_t size = 2048) {
    return {QString(), path, size, QDateTime(QDate(2024, 3, 9), QTime(14, 5, 59)), std::nullopt};
}

// The paths must differ, because the dialog returns its resolutions in a map keyed by path and
// equal paths would merge into one entry.
std::vector<ExportConflict> three_conflicts() {
    return {conflict("/out/a.jpg"), conflict("/out/b.jpg"), conflict("/out/c.jpg")};
}

// Fractions of a second are cut, not rounded, so 59.9 gives "59s". From 60 on the text is minutes
// and two-digit seconds, with no hours: 3725.4 is 62 * 60 + 5, hence "62:05".
TEST(ExportProgressDialog, DurationText) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0s"}, {45.0, "45s"}, {59.9, "59s"}, {60.0, "1:00"}, {65.0, "1:05"}, {3725.4, "62:05"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_export_duration(seconds), text) << seconds;
}

TEST(ExportProgressDialog, ConflictPageListsRowsWithSingularTitle) {
    ExportProgressDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Export");
    // 1536 bytes are 1.5 * 1024, which gives the "1.5 KB" expected below.
    dialog.show_conflict_resolution({conflict("/out/roll/frame 01.jpg", 1536)});
    EXPECT_EQ(dialog.conflict_title->text(), "1 file conflict found");
    EXPECT_EQ(dialog.windowTitle(), "Resolve Conflicts");
    // The stacked widget's page order must match the numeric values of ExportPhase, since the
    // phase is compared with the page index directly.
    EXPECT_EQ(dialog.pages->currentIndex(), static_cast<int>(ExportPhase::CONFLICT_RESOLUTION));
    ASSERT_EQ(dialog.conflict_rows().size(), 1u);
    // This pointer is used only until the page is shown again, because that replaces the rows.
    const ConflictItemWidget* row = dialog.conflict_rows()[0];
    EXPECT_EQ(row->name_label->text(), "frame 01.jpg");
    EXPECT_EQ(row->details_label->text(), "Existing: 1.5 KB, modified 2024-03-09 14:05");
    // A new row offers no preselected choice; the user has to decide, or confirm the overwrite
    // later.
    for (QPushButton* button : {row->skip_button, row->overwrite_button, row->rename_button})
        EXPECT_FALSE(button->isChecked());

    // Shown again (a new run of the page): earlier rows go.
    dialog.show_conflict_resolution(three_conflicts());
    EXPECT_EQ(dialog.conflict_title->text(), "3 file conflicts found");
    EXPECT_EQ(dialog.conflict_rows().size(), 3u);
    // Undecided rows are in the map too. QMap keeps its keys sorted, so the order here comes from
    // the paths and not from the rows.
    EXPECT_EQ(dialog.get_conflict_resolutions().keys(), (QStringList{"/out/a.jpg", "/out/b.jpg", "/out/c.jpg"}));
}

TEST(ExportProgressDialog, RowChoicesAndBulkButtonsSetResolutions) {
    FakePrompter prompter;
    // Declared after the prompter so that it is destroyed first and never outlives the object it
    // refers to.
    ScopedPrompter scope(prompter);
    ExportProgressDialog dialog;
    dialog.show_conflict_resolution(three_conflicts());
    const auto rows = dialog.conflict_rows();
    // The spy watches the second row only, and it must be attached after show_conflict_resolution
    // has built the rows.
    QSignalSpy changes(rows[1], &ConflictItemWidget::resolution_changed);

    dialog.skip_all_button->click();
    rows[1]->rename_button->click();
    rows[1]->rename_button->click();  // clicking the checked button keeps it checked
    EXPECT_TRUE(rows[1]->rename_button->isChecked());
    EXPECT_FALSE(rows[1]->skip_button->isChecked());
    EXPECT_TRUE(rows[0]->skip_button->isChecked());
    // Three clicks reach this row, one through the bulk button and two of its own, and three
    // signals are expected: choosing the same option again is announced again.
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes.last(), (QList<QVariant>{"/out/b.jpg", "rename"}));

    dialog.continue_button->click();
    EXPECT_TRUE(prompter.boxes.empty());  // every row decided: no question
    // The dialog was never shown, but accepting it still sets the result, so no event loop is
    // needed here.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.was_cancelled());
    const QMap<QString, QString> expected{{"/out/a.jpg", "skip"}, {"/out/b.jpg", "rename"}, {"/out/c.jpg", "skip"}};
    EXPECT_EQ(dialog.get_conflict_resolutions(), expected);
}

// The confirmation is the only way from undecided to overwrite. Refusing it must leave both the
// page and the rows as they were, so the user can go on choosing.
TEST(ExportProgressDialog, UndecidedRowsAreOverwrittenOnlyAfterConfirmation) {
    FakePrompter prompter;
    ScopedPrompter scope(prompter);
    {
        ExportProgressDialog dialog;
        dialog.show_conflict_resolution(three_conflicts());
        dialog.show();
        // Deciding only the third row leaves two open, which is the count named in the question
        // below.
        dialog.conflict_rows()[2]->skip_button->click();
        // Undecided rows never read as "overwrite" on their own.
        EXPECT_EQ(dialog.get_conflict_resolutions().value("/out/a.jpg"), "skip");

        prompter.box_answers = {QMessageBox::No};
        dialog.continue_button->click();
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].kind, MessageKind::QUESTION);
        EXPECT_EQ(prompter.boxes[0].text, "2 existing files have no choice yet and will be overwritten. Continue?");
        EXPECT_TRUE(dialog.isVisible());
        // A refused question writes nothing into the rows; otherwise the next Continue would find
        // them decided and ask nothing.
        EXPECT_FALSE(dialog.conflict_rows()[0]->conflict().resolution);

        // This replaces the queued answers, while the recorded boxes keep adding up across both
        // blocks.
        prompter.box_answers = {QMessageBox::Yes};
        dialog.continue_button->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // Confirming sets the choice on the rows themselves, so the buttons agree with the map
        // that is returned.
        EXPECT_TRUE(dialog.conflict_rows()[0]->overwrite_button->isChecked());
        const QMap<QString, QString> expected{
            {"/out/a.jpg", "overwrite"}, {"/out/b.jpg", "overwrite"}, {"/out/c.jpg", "skip"}};
        EXPECT_EQ(dialog.get_conflict_resolutions(), expected);
    }
    {
        // Every row decided: Continue asks nothing.
        ExportProgressDialog dialog;
        dialog.show_conflict_resolution({conflict("/out/a.jpg")});
        dialog.overwrite_all_button->click();
        dialog.continue_button->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The prompter is shared with the block above, which asked twice. A count still at two
        // means this dialog asked nothing.
        EXPECT_EQ(prompter.boxes.size(), 2u);
    }
}

TEST(ExportProgressDialog, CancelOrCloseStopsAtTheConflictPage) {
    {
        ExportProgressDialog dialog;
        dialog.show_conflict_resolution(three_conflicts());
        dialog.conflict_cancel_button->click();
        // A QDialog's result is Rejected from the start, so the flag is what tells an explicit
        // cancel apart.
        EXPECT_TRUE(dialog.was_cancelled());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    {
        // Closing the page any other way rejects it without the cancelled flag; the flow stops
        // on the rejection alone.
        ExportProgressDialog dialog;
        dialog.show_conflict_resolution(three_conflicts());
        // The driver has to exist before exec(), which blocks until the dialog is closed; the key
        // press is sent from inside that nested event loop.
        test::ModalDriver driver([](QWidget& modal) { QTest::keyClick(&modal, Qt::Key_Escape); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        // Confirms that the rejection came from a dialog that really ran.
        EXPECT_TRUE(driver.saw_dialog());
        EXPECT_FALSE(dialog.was_cancelled());
    }
}

TEST(ExportProgressDialog, ProgressPageCountsAndRemainingTime) {
    ExportProgressDialog dialog;
    // Starting the page resets the count, sets the bar's range and starts the timer for the
    // elapsed time.
    dialog.show_progress(10);
    EXPECT_EQ(dialog.phase(), ExportPhase::EXPORTING);
    EXPECT_EQ(dialog.windowTitle(), "Exporting...");
    EXPECT_EQ(dialog.count_label->text(), "0 of 10");
    EXPECT_EQ(dialog.progress_bar->maximum(), 10);
    EXPECT_TRUE(dialog.elapsed_timer->isActive());

    // Twice as wide as high, to show that scaling keeps the proportions: 200 x 100 fitted to a
    // width of 76 gives 76 x 38.
    QPixmap wide(200, 100);
    wide.fill(Qt::red);
    // Two skipped images count towards current: the third report is the first with an estimate.
    dialog.update_progress(2, 10, "Exporting...", "a.tif", "0001.jpg", wide);
    EXPECT_EQ(dialog.remaining_label->text(), "Calculating...");
    EXPECT_EQ(dialog.count_label->text(), "2 of 10");
    EXPECT_EQ(dialog.file_label->text(), QString::fromUtf8("a.tif  \u2192  0001.jpg"));
    EXPECT_EQ(dialog.step_label->text(), "Exporting...");
    EXPECT_EQ(dialog.thumbnail_label->pixmap().size(), QSize(76, 38));

    dialog.update_progress(3, 10, "Exporting...", "b.tif", "0002.jpg", std::nullopt);
    // The number depends on the real clock, so only the fixed parts of the text around it are
    // checked.
    EXPECT_TRUE(dialog.remaining_label->text().startsWith("~")) << dialog.remaining_label->text().toStdString();
    EXPECT_TRUE(dialog.remaining_label->text().endsWith(" remaining"));
    // A report without a picture puts the icon in place of the earlier thumbnail, so the red
    // picture of a.tif does not stay beside b.tif.
    EXPECT_EQ(dialog.thumbnail_label->pixmap().size(), QSize(40, 40));  // the image icon

    // The bar glides to its target and then stops.
    for (int i = 0; i < 100 && dialog.progress_bar->animating(); ++i) dialog.progress_bar->animate_step();
    // The limit of 100 steps in the loop only keeps a bar that never settles from hanging the
    // test. The second report moved the target from 2 to 3, and the bar ends on the newer one.
    EXPECT_FALSE(dialog.progress_bar->animating());
    EXPECT_EQ(dialog.progress_bar->value(), 3);
}

// Each step covers a fifth of what is left, so the bar slows down as it nears its target: 0 + 50 /
// 5 = 10, then 10 + 40 / 5 = 18.
TEST(ExportProgressDialog, AnimatedBarMovesAFifthOfTheWayPerTick) {
    AnimatedProgressBar bar;
    bar.setMaximum(100);
    bar.set_value_animated(50);
    EXPECT_TRUE(bar.animating());
    bar.animate_step();
    EXPECT_DOUBLE_EQ(bar.shown_value(), 10.0);
    bar.animate_step();
    EXPECT_DOUBLE_EQ(bar.shown_value(), 18.0);
    // The shown value is fractional for a smooth glide, while value() is the whole number that
    // QProgressBar works with.
    EXPECT_EQ(bar.value(), 18);
    bar.set_value_animated(18);  // within half a step: lands on the target
    bar.animate_step();
    EXPECT_EQ(bar.value(), 18);
    EXPECT_FALSE(bar.animating());
}

// Reports can arrive before the export page is shown or after the summary has replaced it. Neither
// kind may change the labels.
TEST(ExportProgressDialog, UpdatesOutsideTheExportAreIgnored) {
    ExportProgressDialog dialog;
    // The dialog is not in the exporting phase yet, so the labels keep their initial texts.
    dialog.update_progress(1, 4, "Exporting...", "a.tif", "a.jpg", std::nullopt);
    EXPECT_EQ(dialog.count_label->text(), "0 of 0");
    EXPECT_EQ(dialog.file_label->text(), "Preparing...");
    dialog.show_progress(4);
    // The positional fields are total, exported, skipped, failed, errors, folder and seconds. The
    // renamed and missing counts are set by name where a test needs them.
    dialog.show_summary({4, 4, 0, 0, {}, "", 1.0});
    dialog.update_progress(2, 4, "Exporting...", "a.tif", "a.jpg", std::nullopt);
    // Still the text that show_progress(4) wrote: the late report of 2 was dropped.
    EXPECT_EQ(dialog.count_label->text(), "0 of 4");
}

// Cancelling needs a Yes. Only then are the flag set and the signal sent, and the two must change
// together.
TEST(ExportProgressDialog, CancelExportAsksAndOnlyYesAborts) {
    FakePrompter prompter;
    ScopedPrompter scope(prompter);
    ExportProgressDialog dialog;
    QSignalSpy aborts(&dialog, &ExportProgressDialog::abort_requested);
    dialog.show_progress(5);

    prompter.box_answers = {QMessageBox::No};
    dialog.cancel_export_button->click();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Cancel Export");
    EXPECT_EQ(prompter.boxes[0].text,
              "Are you sure you want to cancel the export?\n\nImages already exported will be kept.");
    // No is the default, so pressing Enter by reflex does not stop a running export.
    EXPECT_EQ(prompter.boxes[0].default_button, QMessageBox::No);
    EXPECT_FALSE(dialog.is_abort_requested());
    // A refused question has to leave the export untouched, so neither the flag nor the signal may
    // show a trace of it.
    EXPECT_EQ(aborts.size(), 0);

    prompter.box_answers = {QMessageBox::Yes};
    dialog.cancel_export_button->click();
    EXPECT_TRUE(dialog.is_abort_requested());
    EXPECT_EQ(aborts.size(), 1);
    EXPECT_EQ(dialog.phase(), ExportPhase::EXPORTING);  // the page stays until the summary
}

// While exporting, the window can be left only by agreeing to an abort. The test goes through
// refusal by close and by Escape, then consent, then closing once there is nothing left to abort.
TEST(ExportProgressDialog, ClosingDuringTheExportAsksFirst) {
    FakePrompter prompter;
    ScopedPrompter scope(prompter);
    ExportProgressDialog dialog;
    QSignalSpy aborts(&dialog, &ExportProgressDialog::abort_requested);
    dialog.show_progress(5);
    dialog.show();

    prompter.box_answers = {QMessageBox::No};
    // QWidget::close() returns false when the close event is ignored, which is how the refusal
    // becomes visible to the caller.
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(prompter.boxes.back().text, "Export is in progress. Are you sure you want to cancel?");
    // QDialog turns Escape into reject(), which does not pass through the close event, so this
    // path needs its own check.
    QTest::keyClick(&dialog, Qt::Key_Escape);  // Escape asks the same question
    EXPECT_EQ(prompter.boxes.size(), 2u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.is_abort_requested());

    prompter.box_answers = {QMessageBox::Yes};
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.is_abort_requested());
    // One confirmed close gives one abort signal, although the window was asked to close several
    // times.
    EXPECT_EQ(aborts.size(), 1);

    // After the abort (and on the other pages) the window closes without a question.
    dialog.show();
    // The phase is still exporting here; the abort already requested is what spares the user a
    // second question.
    EXPECT_TRUE(dialog.close());
    dialog.show_summary({5, 1, 0, 0, {}, "", 2.0});
    dialog.show();
    EXPECT_TRUE(dialog.close());
    // Three questions in all: the refused close, the Escape and the confirmed close. The last two
    // closes added none.
    EXPECT_EQ(prompter.boxes.size(), 3u);
}

// The counts add up to the total, 2 + 1 + 12 = 15, and 75 seconds read as 1:15. The list is cut
// after ten errors, so twelve errors give ten lines and a closing line for the other two.
TEST(ExportProgressDialog, SummaryRowsTitleAndErrorList) {
    ExportSummary summary{15, 2, 1, 12, {}, "", 75.0};
    for (int i = 1; i <= 12; ++i) summary.errors.emplace_back(QStringLiteral("f%1.tif").arg(i), "Failed to load image");
    ExportProgressDialog dialog;
    dialog.show_progress(15);
    dialog.show_summary(summary);

    EXPECT_EQ(dialog.phase(), ExportPhase::SUMMARY);
    // The summary is the third page, checked by its literal index.
    EXPECT_EQ(dialog.pages->currentIndex(), 2);
    // The elapsed timer has to stop here, or it would keep ticking behind the finished summary.
    EXPECT_FALSE(dialog.elapsed_timer->isActive());
    EXPECT_EQ(dialog.windowTitle(), "Export Complete");
    // The window title stays neutral; only the heading on the page tells of errors.
    EXPECT_EQ(dialog.summary_title->text(), "Export Complete (with errors)");
    EXPECT_FALSE(dialog.checkmark->success());
    EXPECT_EQ(dialog.success_label->text(), "2 images exported successfully");
    EXPECT_EQ(dialog.skipped_label->text(), "1 image skipped");
    EXPECT_EQ(dialog.failed_label->text(), "12 images failed");
    // The row around the label is what gets hidden. isHidden() is used because isVisible() would
    // be false for every child of a dialog that was never shown.
    EXPECT_FALSE(dialog.skipped_label->parentWidget()->isHidden());
    EXPECT_EQ(dialog.time_label->text(), "Completed in 1:15");
    EXPECT_FALSE(dialog.error_frame->isHidden());
    const QStringList lines = dialog.error_list_label->text().split('\n');
    // Stops the test here if the count is wrong, because the lines below are read by index.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], "- f1.tif: Failed to load image");
    EXPECT_EQ(lines[9], "- f10.tif: Failed to load image");
    EXPECT_EQ(lines[10], "... and 2 more");
}

TEST(ExportProgressDialog, MissingSourcesAreNotReportedAsACleanSuccess) {
    // (total, succeeded, missing): a chosen image left out because its file is gone was not
    // exported, so the title and the mark must not say all went well.
    const std::tuple<int, int, int> cases[] = {{1, 0, 1}, {3, 2, 1}};
    for (const auto& [total, succeeded, missing] : cases) {
        // No failures, no skips and no error lines, so the missing count alone must bring about
        // the "with errors" title. In the second case 2 exported and 1 missing make up the total
        // of 3.
        ExportSummary summary{total, succeeded, 0, 0, {}, "", 1.0};
        summary.missing = missing;
        ExportProgressDialog dialog;
        dialog.show_progress(total);
        dialog.show_summary(summary);
        EXPECT_EQ(dialog.summary_title->text(), "Export Complete (with errors)") << succeeded;
        EXPECT_FALSE(dialog.checkmark->success()) << succeeded;
        EXPECT_FALSE(dialog.missing_label->parentWidget()->isHidden());
    }
}

// Checks the layout, not the texts: the window has to grow when a taller page replaces the one it
// was sized for.
TEST(ExportProgressDialog, SummaryShowsEveryRowAndErrorLineUncut) {
    // The dialog was sized for the progress page; the summary with all its rows and ten error
    // lines must still show all of them at full height.
    ExportSummary summary{15, 0, 1, 12, {}, "", 5.0};
    // Renamed and missing images have rows of their own; setting both makes the summary as tall as
    // it can get.
    summary.renamed = 1;
    summary.missing = 1;
    for (int i = 1; i <= 12; ++i)
        summary.errors.emplace_back(QStringLiteral("frame %1.tif").arg(i),
                                    "cannot write /media/archive/2024/roll 17/frame.jpg: Read-only file system");
    ExportProgressDialog dialog;
    dialog.show();
    dialog.show_progress(15);
    // Lets the window take the size of the progress page first; without this the summary would be
    // laid out from the start and the growth never tested.
    QCoreApplication::processEvents();
    dialog.show_summary(summary);
    // Layout changes are applied through events, so the heights below are only current after this
    // call.
    QCoreApplication::processEvents();

    for (QLabel* label : {dialog.success_label, dialog.skipped_label, dialog.failed_label, dialog.renamed_label,
                          dialog.missing_label, dialog.time_label}) {
        // A label lower than its size hint would have its text cut off.
        EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
    }
    QLabel* errors = dialog.error_list_label;
    // The height of wrapped text depends on the width it got, so it is compared at the label's
    // actual width and not with its size hint.
    EXPECT_GE(errors->height(), errors->heightForWidth(errors->width()));
    // The bottom edge of the button, mapped into the dialog's coordinates, must not lie below the
    // window.
    EXPECT_LE(dialog.close_button->mapTo(&dialog, QPoint(0, dialog.close_button->height())).y(), dialog.height());
}

// The title follows the abort and the mark follows the failures, so a cancelled export whose
// finished images all went well gets both.
TEST(ExportProgressDialog, AbortWithoutFailuresShowsSuccessMarkAndCancelledTitle) {
    FakePrompter prompter;
    prompter.box_answers = {QMessageBox::Yes};
    ScopedPrompter scope(prompter);
    ExportProgressDialog dialog;
    dialog.show_progress(6);
    dialog.cancel_export_button->click();
    // One of six images was exported. The other five were never reached and count neither as
    // skipped nor as failed.
    dialog.show_summary({6, 1, 0, 0, {}, "", 3.0});

    EXPECT_EQ(dialog.summary_title->text(), "Export Cancelled");
    EXPECT_TRUE(dialog.checkmark->success());
    EXPECT_EQ(dialog.success_label->text(), "1 image exported successfully");
    // Rows with a count of zero are hidden instead of reading "0 images".
    EXPECT_TRUE(dialog.skipped_label->parentWidget()->isHidden());
    EXPECT_TRUE(dialog.failed_label->parentWidget()->isHidden());
    EXPECT_TRUE(dialog.error_frame->isHidden());
    EXPECT_EQ(dialog.windowTitle(), "Export Complete");
}

// Growth is 0.06 a tick: after 16 ticks the scale is 0.96, and the 17th would reach 1.02 but is
// held at 1.0.
TEST(ExportProgressDialog, CheckmarkGrowsToFullSizeAndStops) {
    AnimatedCheckmark mark;
    mark.start_animation();
    EXPECT_DOUBLE_EQ(mark.scale(), 0.0);
    int ticks = 0;
    // The limit ends the loop even if the animation never stops; the tick count below would then
    // fail.
    while (mark.animating() && ticks < 100) {
        mark.animate_step();
        ++ticks;
    }
    EXPECT_EQ(ticks, 17);  // 0.06 per tick
    EXPECT_DOUBLE_EQ(mark.scale(), 1.0);
    // grab() renders the widget without showing it, which runs the paint code in the test.
    mark.grab();  // paints at full size without trouble
}

// The folder is checked at the moment of the click, and both an empty path and a path that does
// not exist must leave the opener uncalled.
TEST(ExportProgressDialog, OpenExportFolderOnlyForAnExistingFolder) {
    test::TempDir dir;
    const QString existing = QString::fromStdString(dir.path());
    const std::pair<QString, bool> cases[] = {{existing, true}, {"", false}, {existing + "/gone", false}};
    for (const auto& [folder, opens] : cases) {
        ExportProgressDialog dialog;
        QStringList opened;
        // Replaces the real opener with one that records the path and reports success, so no file
        // manager starts during the test.
        dialog.folder_opener = [&](const QString& path) {
            opened << path;
            return true;
        };
        dialog.show_summary({1, 1, 0, 0, {}, folder, 1.0});
        dialog.open_folder_button->click();
        // Comparing whole lists also catches a folder that was opened twice.
        EXPECT_EQ(opened, opens ? QStringList{folder} : QStringList{}) << folder.toStdString();
    }
}

TEST(ExportProgressDialog, OpenExportFolderSaysWhereTheFilesAreWhenTheDesktopCannotOpenIt) {
    // A desktop without a file manager: the click must not pass in silence.
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    for (const bool opens : {true, false}) {
        test::FakeDesktopOpener opener;
        opener.succeed = opens;
        // folder_opener is left as it is in this test, so the click takes the dialog's default
        // route to the desktop opener, which is replaced here.
        ScopedDesktopOpener opener_scope{opener};
        FakePrompter prompter;
        ScopedPrompter prompter_scope{prompter};
        ExportProgressDialog dialog;
        dialog.show_summary({1, 1, 0, 0, {}, folder, 1.0});
        dialog.open_folder_button->click();
        ASSERT_EQ(opener.opened.size(), 1u);
        // The desktop is handed a file URL, not a bare path.
        EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(folder));
        if (opens) {
            EXPECT_TRUE(prompter.boxes.empty());
        } else {
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_EQ(prompter.boxes[0].kind, MessageKind::WARNING);
            // The warning names the folder, so the user can still find the files by hand.
            EXPECT_TRUE(prompter.boxes[0].text.contains(folder)) << prompter.boxes[0].text.toStdString();
        }
    }
}

// The summary's Close counts as acceptance, unlike closing the conflict page. The driver clicks it
// from inside exec(), which would otherwise never return.
TEST(ExportProgressDialog, CloseButtonAcceptsTheSummaryRunModally) {
    ExportProgressDialog dialog;
    dialog.show_summary({1, 1, 0, 0, {}, "", 1.0});
    test::ModalDriver driver([](QWidget& modal) {
        // The cast holds because the only modal window open here is the dialog itself.
        static_cast<ExportProgressDialog&>(modal).close_button->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.saw_dialog());
}

// Continue Export and the summary's Close sit in the same corner of one window: the second
// click of a double-click on Continue Export, when the export is quick, must not dismiss the
// summary (and its error list) unseen.
TEST(ExportProgressDialog, SummaryIgnoresTheSecondClickOfADoubleClickOnContinue) {
    // The interval belongs to the whole application, so the old value is kept and put back at the
    // end for the tests that follow.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    // A fixed, short interval makes the waits below independent of the desktop's setting.
    hints->setMouseDoubleClickInterval(150);
    ExportProgressDialog dialog;
    dialog.show_conflict_resolution({conflict("/out/a.jpg")});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.conflict_rows()[0]->rename_button->click();
    // A real mouse event is sent here instead of click(), because the guard is about the timing of
    // mouse presses.
    QTest::mouseClick(dialog.continue_button, Qt::LeftButton);
    dialog.show_progress(1);
    dialog.show_summary({1, 1, 0, 0, {{"a.jpg", "Disk full"}}, "", 0.1});
    // Continue accepted the dialog and thereby hid it; the same window is shown again for the
    // summary.
    dialog.show();
    // This press follows Continue by less than 150 ms, like the second half of a double-click. The
    // release 20 ms later must not turn it into a Close.
    QTest::mousePress(dialog.close_button, Qt::LeftButton);
    QTest::qWait(20);
    QTest::mouseRelease(dialog.close_button, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible()) << "closed by a click begun within the double-click interval";

    // 160 ms is longer than the 150 ms interval, so the next press is a new click and closes the
    // summary as usual.
    QTest::qWait(160);
    QTest::mousePress(dialog.close_button, Qt::LeftButton);
    QTest::qWait(20);
    QTest::mouseRelease(dialog.close_button, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    hints->setMouseDoubleClickInterval(interval);
}

// File names may look like markup; the labels that quote them show them as written and never
// read them as markup that could load a local file.
TEST(ExportProgressDialog, FileNamesThatLookLikeMarkupAreShownAsWritten) {
    test::TempDir dir;
    const QString picture = QString::fromStdString(dir.file("big.png"));
    // A real, large picture: if a label did read the name as markup, it would load this file and
    // grow to about 300 pixels in height.
    ASSERT_TRUE(QImage(300, 300, QImage::Format_RGB32).save(picture));
    // A file name cannot contain a slash, so the path is written with character references. Rich
    // text would turn them back into slashes and find the picture; plain text shows them
    // unchanged.
    const QString name = QStringLiteral("<img src=\"%1\">.jpg").arg(QString(picture).replace('/', "&#47;"));
    ExportProgressDialog dialog;
    dialog.show_progress(1);
    dialog.update_progress(1, 1, "Saving", name, name, std::nullopt);
    ExportSummary summary;
    summary.errors = {{name, "Failed"}};
    dialog.show_summary(summary);
    // All three pages are filled on one dialog, since the labels keep their text when another page
    // is shown.
    dialog.show_conflict_resolution({conflict("/out/" + name)});
    for (const QLabel* label : {dialog.file_label, dialog.error_list_label, dialog.conflict_rows()[0]->name_label}) {
        EXPECT_TRUE(label->text().contains(name)) << label->text().toStdString();
        // A few lines of text stay under 100 pixels, while the loaded picture could not.
        EXPECT_LT(label->sizeHint().height(), 100) << label->text().toStdString();
    }
}

}  // namespace
}  // namespace framory
