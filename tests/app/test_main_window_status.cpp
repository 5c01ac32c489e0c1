// The status line: priorities, highlights, recording, progress and the support report.
#include "app/main_window.h"
#include "dialogs/operation_log_dialog.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "ui_widgets/status_message_label.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace framory {
namespace {

using test::PrivateHome;

// Fixture for the status line tests: each test gets its own home folder, a prompter that answers
// dialogs from queues, and a real main window. Members are built in the order written and
// destroyed in reverse, so the home and the prompter are in place before the window starts and
// outlive it.
class StatusLineTest : public ::testing::Test {
protected:
    PrivateHome home;
    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    MainWindow window;

    // Any style sheet on the label counts as a highlight. The colour says which priority it
    // belongs to, so tests that care compare the colour separately.
    bool highlighted() const { return !window.status_label->styleSheet().isEmpty(); }
    std::vector<std::string> recorded() const {
        std::vector<std::string> out;
        for (const auto& event : window.activity_recorder->events()) out.push_back(event.summary);
        return out;
    }
    // Writes the pictures as img0.jpg, img1.jpg and so on and loads each through the window's own
    // handler. The returned paths are in load order, which the tests rely on as filmstrip order.
    std::vector<std::string> load(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(test::write_framed_jpeg(home.file("img" + std::to_string(i) + ".jpg"), 64, 48, i));
            window.on_image_load_with_auto_process(QString::fromStdString(paths.back()));
        }
        return paths;
    }
};

TEST_F(StatusLineTest, TheNewestPrioritisedMessageOwnsTheHighlight) {
    window.set_status_message("Disk almost full", ActivityPriority::WARNING);
    // Read straight after the message, because the next prioritised message gets a generation of
    // its own. Passing the saved number to _clear_status_highlight later plays the part of that
    // message's timer without waiting for it.
    const int warning = window._status_highlight_generation;
    EXPECT_TRUE(highlighted());
    EXPECT_TRUE(window.status_label->styleSheet().contains("#594313"));

    window.set_status_message("Exported 3 images", ActivityPriority::INFO);
    const int info = window._status_highlight_generation;
    EXPECT_TRUE(window.status_label->styleSheet().contains("#1d3b52"));
    window._clear_status_highlight(warning);  // the warning's timer fires: not its highlight any more
    EXPECT_TRUE(highlighted());
    // The current generation does match, so this call removes the highlight.
    window._clear_status_highlight(info);
    EXPECT_FALSE(highlighted());

    window.set_status_message("Something failed", ActivityPriority::ERROR);
    window.set_status_message("Ready again");
    EXPECT_EQ(window.status_label->text(), "Ready again");
    EXPECT_FALSE(highlighted()) << "a neutral message ends the highlight at once";
}

TEST_F(StatusLineTest, WarningsErrorsAndRecordedMessagesReachTheActivityLogPlainTextDoesNot) {
    // Counted first, so that events the window recorded while starting do not matter. The indexes
    // below are relative to this count.
    const std::size_t before = window.activity_recorder->events().size();
    window.set_status_message("Low light", ActivityPriority::WARNING);
    window.set_status_message("Broken file", ActivityPriority::ERROR);
    window.set_status_message("Section added", ActivityPriority::NEUTRAL, true, "section");
    window.set_status_message("Just info", ActivityPriority::INFO);
    window.status_label->setText("Plain text");
    const auto events = window.activity_recorder->events();
    // Five texts, three events: the warning and the error are recorded for their priority,
    // "Section added" because of its true argument. The info message has neither, and setText on
    // the label bypasses set_status_message altogether.
    ASSERT_EQ(events.size(), before + 3);
    EXPECT_EQ(events[before].summary, "Low light");
    EXPECT_EQ(events[before].priority, ActivityPriority::WARNING);
    EXPECT_EQ(events[before + 2].summary, "Section added");
    EXPECT_EQ(events[before + 2].kind, "section");
    EXPECT_EQ(events[before + 2].priority, ActivityPriority::NEUTRAL);
}

TEST_F(StatusLineTest, BatchAndSingleImageProgress) {
    window.show_progress(5, "Rotating...");
    // isVisibleTo asks whether the bar would show if the window did, so the check holds without
    // the window being on screen.
    EXPECT_TRUE(window.status_progress->isVisibleTo(&window));
    EXPECT_EQ(window.status_label->text(), "Rotating...");
    window.update_progress(3);
    EXPECT_EQ(window.status_progress->text(), "3 / 5");
    window.hide_progress("Done");
    EXPECT_FALSE(window.status_progress->isVisibleTo(&window));
    EXPECT_EQ(window.status_label->text(), "Done");

    // This value is a percentage, not a step count. The bar still had a maximum of 5 from the
    // batch, and QProgressBar ignores values outside its range, so 40 can be shown only once the
    // maximum is 100.
    window.on_operation_progress("Removing dust", 40);
    EXPECT_TRUE(window.status_progress->isVisibleTo(&window));
    EXPECT_EQ(window.status_progress->maximum(), 100);
    EXPECT_EQ(window.status_progress->value(), 40);
    EXPECT_EQ(window.status_label->text(), "Removing dust...");

    // The two-step batch is never advanced or hidden here, so it is the single-image operation
    // reaching 100 that ends the display.
    window.show_progress(2, "Working...");
    window.on_operation_progress("Removing dust", 100);
    EXPECT_FALSE(window.status_progress->isVisibleTo(&window)) << "100 % hides the bar a batch had shown";
    EXPECT_EQ(window.status_label->text(), "Ready");
}

TEST_F(StatusLineTest, DiagnosticStateNamesTheCurrentImageOnlyWhenThereIsOne) {
    // Three images, so that the later selection of the first and last leaves one out and "images"
    // cannot pass by listing the whole filmstrip.
    const auto paths = load(3);
    window.image_model().set_selection({paths[0]});
    OrderedJson state = window._diagnostic_state();
    EXPECT_EQ(state["selection_count"], 1);
    EXPECT_EQ(state["current_image"], paths[0]);
    ASSERT_TRUE(state.contains("conversion"));
    EXPECT_EQ(state["conversion"]["white_balance_method"], "CUSTOM");
    EXPECT_EQ(state["conversion"]["crop"]["enabled"], false);
    EXPECT_TRUE(state["conversion"]["film_base_rgb"].is_null());

    // Given in reverse on purpose: the state must list paths[0] before paths[2]. With two images
    // selected there is no single current image, so "current_image" stays present as null while
    // "conversion" is left out.
    window.image_model().set_selection({paths[2], paths[0]});
    state = window._diagnostic_state();
    EXPECT_EQ(state["selection_count"], 2);
    EXPECT_EQ(state["images"], OrderedJson({paths[0], paths[2]})) << "in filmstrip order";
    EXPECT_TRUE(state["current_image"].is_null());
    EXPECT_FALSE(state.contains("conversion"));
}

TEST_F(StatusLineTest, SupportReportDestinationAndOutcomeInTheStatusLine) {
    struct Case {
        std::string chosen;
        std::string written;
    };
    // A name without the suffix gets ".zip" added. "REPORT.ZIP" keeps its spelling, since the
    // suffix is compared without regard to case and a second one would be wrong.
    for (const Case& c : {Case{home.file("report"), home.file("report.zip")},
                          Case{home.file("REPORT.ZIP"), home.file("REPORT.ZIP")}}) {
        prompter.chooser_answers.push_back({QString::fromStdString(c.chosen)});
        window.create_diagnostic_report(false, false, true, true);
        EXPECT_TRUE(std::filesystem::exists(c.written)) << c.written;
        EXPECT_EQ(window.status_label->text(), "Diagnostic report created");
    }
    EXPECT_EQ(prompter.choosers.back().caption, "Create Diagnostic Report");
    EXPECT_EQ(prompter.choosers.back().directory, "framory-diagnostic-report.zip");
    EXPECT_EQ(prompter.choosers.back().filter, "ZIP archive (*.zip)");

    // The folder does not exist, so writing fails. The failure must reach both the status line and
    // the recorded events.
    prompter.chooser_answers.push_back({QString::fromStdString(home.file("no/such/folder/report.zip"))});
    window.create_diagnostic_report(false, false, true, true);
    EXPECT_TRUE(window.status_label->text().startsWith("Could not create diagnostic report: "));
    EXPECT_EQ(window.activity_recorder->events().back().kind, "diagnostic_report_failed");

    // The text kept here is the failure message from above, so a report made by the next call
    // would show up as a change.
    const std::string before = window.status_label->text().toStdString();
    window.create_diagnostic_report(false, false, true, true);  // cancelled: nothing happens
    EXPECT_EQ(window.status_label->text().toStdString(), before);

    // "backup" becomes backup.zip, which the save dialog never asked about: the window asks, and
    // a No keeps the file.
    const std::string kept = home.file("backup.zip");
    test::write_text_file(kept, "mine");
    // No comes first, while the file still holds "mine". The Yes round then replaces that same
    // file.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        // The prompter keeps its boxes across calls, so each round checks for exactly one more.
        const std::size_t asked = prompter.boxes.size();
        prompter.chooser_answers.push_back({QString::fromStdString(home.file("backup"))});
        prompter.box_answers.push_back(answer);
        window.create_diagnostic_report(false, false, true, true);
        ASSERT_EQ(prompter.boxes.size(), asked + 1);
        EXPECT_EQ(prompter.boxes.back().title, "Replace File?");
        // Compares two truths: after No the content must still be "mine", after Yes it must not
        // be.
        EXPECT_EQ(test::read_text_file(kept) == "mine", answer == QMessageBox::No);
    }
}

// The status text opens Recent Operations with the recorded events; its report button asks for
// a destination and writes the support report.
TEST_F(StatusLineTest, RecentOperationsOpensFromTheStatusTextAndMakesTheReport) {
    window.set_status_message("Disk almost full", ActivityPriority::WARNING);
    std::vector<std::string> listed;
    // Runs in place of the user while the dialog is open. The summaries are copied out, so the
    // checks after the click do not need the dialog. The reference cast throws if some other
    // dialog was opened.
    prompter.dialog_answers.push_back([&listed](QDialog& shown) {
        auto& dialog = dynamic_cast<OperationLogDialog&>(shown);
        for (const auto& event : dialog.entries) listed.push_back(event.summary);
        dialog.include_filenames->setChecked(true);
        dialog.report_button->click();
        return int(QDialog::Rejected);
    });
    // The report button is clicked inside the dialog callback, so the destination must be queued
    // before the mouse click that opens the dialog.
    prompter.chooser_answers.push_back({QString::fromStdString(home.file("support"))});
    QTest::mouseClick(window.status_label, Qt::LeftButton);
    ASSERT_FALSE(listed.empty());
    // The list was read before the report was made, so it ends with the warning, while the
    // recorder by now ends with the report's own event.
    EXPECT_EQ(listed.back(), "Disk almost full");
    EXPECT_TRUE(std::filesystem::exists(home.file("support.zip")));
    EXPECT_EQ(window.activity_recorder->events().back().kind, "diagnostic_report_created");
    // The box ticked in the dialog has to travel through the report request into the recorded
    // event.
    EXPECT_EQ(window.activity_recorder->events().back().fields["include_filenames"], true);
}

}  // namespace
}  // namespace framory
