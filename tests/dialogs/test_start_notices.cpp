/*
 * Checks two modal notices: one about skipped RAW files and one about a change in image processing
 * since the session was saved. Their show functions block until the dialog closes, so a
 * ModalDriver is created before the call to press a button or close the window, and it reports
 * whether a dialog appeared. The processing notice is decided by session.json in the given folder,
 * and the tests compare that file before and after to see what an answer writes.
 */
#include "dialogs/processing_change_dialog.h"
#include "dialogs/raw_files_dialog.h"

#include "modal_driver.h"

#include "core/constants.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace framory {
namespace {

using test::ModalDriver;
using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// QSet has no defined order, so the text has to sort the endings itself: {".nef", ".arw"} reads
// ".ARW, .NEF". A count of 1 also switches to "file was".
TEST(RawFilesNotice, CountLineListsSortedUpperCaseEndings) {
    struct Case {
        int count;
        QSet<QString> endings;
        QString text;
    };
    const Case cases[] = {
        {1, {".cr2"}, "1 RAW file was skipped (.CR2)."},
        {3, {".nef", ".arw"}, "3 RAW files were skipped (.ARW, .NEF)."},
        {2, {".nef", ".cr2"}, "2 RAW files were skipped (.CR2, .NEF)."},
    };
    for (const Case& c : cases) EXPECT_EQ(raw_files_count_text(c.count, c.endings), c.text) << c.count;

    RawFilesDialog dialog(3, {".nef", ".arw"});
    EXPECT_EQ(dialog.windowTitle(), "RAW Files Detected");
    EXPECT_EQ(dialog.count_label()->text(), "3 RAW files were skipped (.ARW, .NEF).");
    EXPECT_FALSE(dialog.dont_show_checkbox()->isChecked());
    EXPECT_TRUE(dialog.ok_button()->isDefault());
    EXPECT_FALSE(dialog.get_dont_show_again());
}

TEST(RawFilesNotice, OnlyOkWithTheBoxTickedSuppressesFutureNotices) {
    struct Case {
        bool tick;
        bool press_ok;  // else the window is closed
        bool suppressed;
    };
    // The third row is the telling one: the box is ticked, but the window is closed instead of
    // confirmed, so the tick does not count.
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        ModalDriver driver([&](QWidget& modal) {
            auto& dialog = dynamic_cast<RawFilesDialog&>(modal);
            dialog.dont_show_checkbox()->setChecked(c.tick);
            if (c.press_ok) {
                dialog.ok_button()->click();
            } else {
                dialog.close();
            }
        });
        EXPECT_EQ(show_raw_files_dialog(2, {".cr3"}), c.suppressed) << c.tick << c.press_ok;
        EXPECT_TRUE(driver.saw_dialog());
    }
}

TEST(ProcessingChangeNotice, BoxHasContinueAsDefaultAndQuitAsEscape) {
    auto [box, continue_button] = processing_change_dialog();
    EXPECT_EQ(box->windowTitle(), "Image processing has changed");
    EXPECT_EQ(box->text(), "Image processing has changed");
    EXPECT_TRUE(box->informativeText().contains("look different, even though your adjustments are unchanged.\n\n"
                                                "Continue to review the results"));
    ASSERT_NE(continue_button, nullptr);
    EXPECT_EQ(continue_button->text(), "Continue");
    EXPECT_EQ(box->defaultButton(), continue_button);
    EXPECT_EQ(box->buttonRole(continue_button), QMessageBox::AcceptRole);
    // The escape button is what Qt uses when the box is dismissed by Escape or its close button,
    // so making it Quit is what turns closing into a refusal.
    auto* quit = qobject_cast<QPushButton*>(box->escapeButton());
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), "Quit");
    EXPECT_EQ(box->buttonRole(quit), QMessageBox::RejectRole);
}

// Clicks the box's button with that text.
void click_box_button(QWidget& modal, const QString& text) {
    for (QAbstractButton* button : dynamic_cast<QMessageBox&>(modal).buttons()) {
        if (button->text() == text) button->click();
    }
}

TEST(ProcessingChangeNotice, ShownOnlyForImagesUnderAnotherRevision) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // no value: no file
        bool notice;
    };
    // A notice needs a readable object with at least one image and a revision that is absent or
    // not equal to the current one. The comparison is numeric, so 1.0 counts as 1, and it is not a
    // test for older: revision 2 raises the notice just as 0 does.
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"broken JSON", R"({"images": [)", false},
        {"not an object", R"([{"images": ["a.jpg"]}])", false},
        {"no images key", R"({"processing_revision": 0})", false},
        {"empty images", R"({"images": []})", false},
        {"current revision", R"({"images": [{"path": "a.jpg"}], "processing_revision": 1})", false},
        {"current revision as a real", R"({"images": [{"path": "a.jpg"}], "processing_revision": 1.0})", false},
        {"no revision", R"({"images": [{"path": "a.jpg"}]})", true},
        {"older revision", R"({"images": [{"path": "a.jpg"}], "processing_revision": 0})", true},
        {"newer revision", R"({"images": [{"path": "a.jpg"}], "processing_revision": 2})", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.content) write_text_file(dir.file("session.json"), *c.content);
        ModalDriver quit([](QWidget& modal) { click_box_button(modal, "Quit"); });
        // True means the start may go on. Cases without a notice return it with no dialog, while
        // the others are answered with Quit and return false, leaving the file byte for byte as it
        // was.
        EXPECT_EQ(confirm_processing_change(dir.path()), !c.notice) << c.name;
        EXPECT_EQ(quit.saw_dialog(), c.notice) << c.name;
        if (c.content) {
            EXPECT_EQ(read_text_file(dir.file("session.json")), *c.content) << c.name;
        }
    }
}

TEST(ProcessingChangeNotice, ClosingTheBoxCountsAsQuit) {
    TempDir dir;
    const std::string content = R"({"images": [{"path": "a.jpg"}]})";
    write_text_file(dir.file("session.json"), content);
    ModalDriver close([](QWidget& modal) { modal.close(); });
    EXPECT_FALSE(confirm_processing_change(dir.path()));
    EXPECT_TRUE(close.saw_dialog());
    EXPECT_EQ(read_text_file(dir.file("session.json")), content);
}

TEST(ProcessingChangeNotice, ContinueRestampsOnlyTheRevisionAndSilencesTheNextStart) {
    TempDir dir;
    write_text_file(dir.file("session.json"),
                    R"({"version": 3, "images": [{"path": "/scans/été.jpg", "exposure": 0.5}], )"
                    R"("processing_revision": 0, "section_cuts": [2]})");
    {
        ModalDriver go([](QWidget& modal) { click_box_button(modal, "Continue"); });
        EXPECT_TRUE(confirm_processing_change(dir.path()));
        EXPECT_TRUE(go.saw_dialog());
    }
    EXPECT_EQ(read_text_file(dir.file("session.json")),
              "{\n"
              "  \"version\": 3,\n"
              "  \"images\": [\n"
              "    {\n"
              "      \"path\": \"/scans/\\u00e9t\\u00e9.jpg\",\n"
              "      \"exposure\": 0.5\n"
              "    }\n"
              "  ],\n"
              "  \"processing_revision\": 1,\n"
              "  \"section_cuts\": [\n"
              "    2\n"
              "  ]\n"
              "}");
    // Ties the literal 1 used in this test and in the table of revisions above to the constant.
    // Raising the constant stops the build here until those literals are updated.
    static_assert(ImageProcessing.PROCESSING_REVISION == 1);

    // Set to press Quit if a box did appear, which would make the call return false. True together
    // with no dialog seen shows that the new revision stamp silenced the notice.
    ModalDriver none([](QWidget& modal) { click_box_button(modal, "Quit"); });
    EXPECT_TRUE(confirm_processing_change(dir.path()));
    EXPECT_FALSE(none.saw_dialog());
}

}  // namespace
}  // namespace framory
