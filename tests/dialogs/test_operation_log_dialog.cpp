/*
 * Checks the history dialog, which takes events oldest first, lists them newest first in local
 * time and copies them oldest first in UTC. Its report button only emits a signal carrying the
 * privacy choices and leaves the dialog open. The last test covers the status label, whose left
 * click emits a signal asking for the history. Events come from a small builder with a fixed date,
 * so the expected strings can be written out.
 */
#include "dialogs/operation_log_dialog.h"
#include "ui_widgets/status_message_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace framory {
namespace {

// Events differ only by their second, which must lie in 0 to 59 to make a valid time.
ActivityEvent event_at(int second, ActivityPriority priority, const std::string& summary) {
    ActivityEvent e;
    e.timestamp = QDateTime(QDate(2026, 12, 14), QTime(10, 0, second), Qt::UTC);
    e.priority = priority;
    e.summary = summary;
    return e;
}

QStringList rows(const OperationLogDialog& dialog) {
    QStringList out;
    for (int i = 0; i < dialog.list_widget->count(); ++i) out << dialog.list_widget->item(i)->text();
    return out;
}

// Converts the same instant the way the list does, so the row checks hold in whatever time zone
// the tests run.
QString local_hms(int second) {
    return QDateTime(QDate(2026, 12, 14), QTime(10, 0, second), Qt::UTC).toLocalTime().toString("HH:mm:ss");
}

TEST(OperationLogDialog, ListsNewestFirstAndCopiesOldestFirst) {
    OperationLogDialog dialog({event_at(1, ActivityPriority::NEUTRAL, "one"),
                               event_at(2, ActivityPriority::ERROR, "two"),
                               event_at(3, ActivityPriority::WARNING, "three")});
    EXPECT_EQ(dialog.windowTitle(), "Recent Operations");
    EXPECT_EQ(rows(dialog), (QStringList{local_hms(3) + "  \u26A0  three", local_hms(2) + "  \u2715  two",
                                         local_hms(1) + "  \u2022  one"}));
    // The tip carries the summary alone, without the time and glyph of the row.
    EXPECT_EQ(dialog.list_widget->item(0)->toolTip(), "three");

    // Cleared first, so text left over from elsewhere can't satisfy the check below.
    QApplication::clipboard()->clear();
    dialog.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(),
              "2026-12-14T10:00:01+00:00 [neutral] one\n2026-12-14T10:00:02+00:00 [error] two\n"
              "2026-12-14T10:00:03+00:00 [warning] three");
    EXPECT_EQ(operation_log_glyph(ActivityPriority::INFO), "\u25CF");
}

// Summaries quote file names; a name that looks like markup is shown as written in the tool tip
// (read as markup it could make the tip load a local file).
TEST(OperationLogDialog, ToolTipsShowSummariesAsWritten) {
    for (const std::string summary : {"Could not load <img src=\"&#47;tmp&#47;p.png\">.jpg: Failed",
                                      "Exported <b>3</b> & kept &lt;2&gt;", "Exported 3 & kept 2"}) {
        OperationLogDialog dialog({event_at(1, ActivityPriority::WARNING, summary)});
        const QString tip = dialog.list_widget->item(0)->toolTip();
        QTextDocument shown;
        // Qt tool tips make this same guess between rich and plain text, so the document shows
        // what a user would see. An escaped "<b>" passes through setHtml and comes back as "<b>",
        // whereas an unescaped one would vanish from the plain text.
        if (Qt::mightBeRichText(tip)) {
            shown.setHtml(tip);
        } else {
            shown.setPlainText(tip);
        }
        EXPECT_EQ(shown.toPlainText().trimmed().toStdString(), summary) << tip.toStdString();
    }
}

TEST(OperationLogDialog, EmptyHistory) {
    OperationLogDialog dialog({});
    EXPECT_EQ(rows(dialog), QStringList{"No consequential operations yet."});
    // Seeded so the check can tell an empty copy from no copy at all. The placeholder row is not
    // an event and must not be copied.
    QApplication::clipboard()->setText("previous");
    dialog.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "");
}

TEST(OperationLogDialog, OmissionNoteOnlyWhenEventsWereDropped) {
    // Returns null when the dialog built no such label, which is how the zero case is recognised.
    auto omission = [](const OperationLogDialog& d) { return d.findChild<QLabel*>("omitted_events_label"); };
    OperationLogDialog none({}, 0);
    EXPECT_EQ(omission(none), nullptr);
    // The omitted count is passed separately from the events, so the note appears even with an
    // empty list.
    OperationLogDialog some({}, 12);
    ASSERT_NE(omission(some), nullptr);
    EXPECT_EQ(omission(some)->text(), "12 earlier event(s) omitted from this view.");
    EXPECT_TRUE(omission(some)->styleSheet().contains("#d7a34b"));
}

TEST(OperationLogDialog, PrivacyChoicesAndReportRequest) {
    OperationLogDialog dialog({});
    dialog.show();
    QSignalSpy spy(&dialog, &OperationLogDialog::diagnostic_report_requested);

    dialog.report_button->click();
    ASSERT_EQ(spy.count(), 1);
    // The last value is the current-state box, the only one ticked at first; file names, paths and
    // technical log start off.
    EXPECT_EQ(spy.at(0), (QVariantList{false, false, false, true}));
    EXPECT_TRUE(dialog.isVisible());  // the dialog stays open for another try

    // Full paths force file names on; leaving full paths keeps the names but frees the box.
    dialog.include_paths->setChecked(true);
    EXPECT_TRUE(dialog.include_filenames->isChecked());
    EXPECT_FALSE(dialog.include_filenames->isEnabled());
    dialog.include_technical_log->setChecked(true);
    dialog.include_current_state->setChecked(false);
    dialog.report_button->click();
    // Index 1 is the second click. File names were never ticked directly; they are true because
    // the paths box forced them.
    EXPECT_EQ(spy.at(1), (QVariantList{true, true, true, false}));

    dialog.include_paths->setChecked(false);
    // Unticking paths does not restore the earlier unticked state of the names box.
    EXPECT_TRUE(dialog.include_filenames->isChecked());
    EXPECT_TRUE(dialog.include_filenames->isEnabled());
}

TEST(StatusMessageLabel, OnlyALeftClickAsksForTheHistory) {
    StatusMessageLabel label("Ready");
    EXPECT_EQ(label.toolTip(), "Click to view recent operation history");
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    QSignalSpy spy(&label, &StatusMessageLabel::activated);
    QTest::mouseClick(&label, Qt::RightButton);
    QTest::mouseClick(&label, Qt::MiddleButton);
    // Checked before the left click, so a signal from another button can't be mistaken for the
    // right one.
    EXPECT_EQ(spy.count(), 0);
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
}  // namespace framory
