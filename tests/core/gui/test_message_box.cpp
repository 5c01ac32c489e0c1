/*
 * Checks message boxes at three stages: the request a helper passes to the prompter, the
 * QMessageBox built from a request, and the answer a running box gives to a key. For the first,
 * ScopedPrompter puts a FakePrompter in place, which records requests in boxes and answers without
 * showing anything. The second calls _create_message_box() and inspects the result without running
 * it. The third blocks inside DialogPrompter while a timer started beforehand presses the key.
 */
#include "core/gui/message_box.h"

#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace framory {
namespace {

using SB = QMessageBox::StandardButton;

// Presses a key on the message box once it is showing (the prompter's exec() is running).
void press_on_shown_box(Qt::Key key, int attempts = 500) {
    // Must be called before the blocking message_box() call, whose event loop then fires the
    // timer. Each miss schedules another try 10 ms later, so the default of 500 retries waits
    // about five seconds before giving up.
    QTimer::singleShot(10, [key, attempts] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Top-level widgets can include boxes that exist but are not showing, and a key sent
            // to those would answer nothing.
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                QTest::keyClick(box, key);
                // Ends the chain of timers; another retry could press its key on the box of the
                // next case.
                return;
            }
        }
        if (attempts > 0) press_on_shown_box(key, attempts - 1);
    });
}

TEST(MessageBoxHelpers, PassKindTitleTextAndDefaultsToThePrompter) {
    test::FakePrompter fake;
    ScopedPrompter scoped(fake);
    QWidget parent;

    struct Case {
        // Wrapped in a function so that the helper runs inside the loop, after the recorded
        // requests have been cleared, and not while the table is being built.
        std::function<SB()> call;
        MessageKind kind;
        QMessageBox::StandardButtons buttons;
        SB default_button;
    };
    const Case cases[] = {
        {[&] { return show_success(&parent, "T", "M"); }, MessageKind::SUCCESS, QMessageBox::Ok, SB::Ok},
        {[&] { return show_warning(&parent, "T", "M"); }, MessageKind::WARNING, QMessageBox::Ok, SB::Ok},
        {[&] { return show_error(&parent, "T", "M"); }, MessageKind::ERROR, QMessageBox::Ok, SB::Ok},
        {[&] { return show_info(&parent, "T", "M"); }, MessageKind::INFO, QMessageBox::Ok, SB::Ok},
        {[&] { return show_question(&parent, "T", "M"); }, MessageKind::QUESTION,
         QMessageBox::Yes | QMessageBox::No, SB::No},
        {[&] { return show_warning(&parent, "T", "M", QMessageBox::Yes | QMessageBox::Cancel, SB::Cancel); },
         MessageKind::WARNING, QMessageBox::Yes | QMessageBox::Cancel, SB::Cancel},
    };
    for (const Case& c : cases) {
        // Without this, front() would still be the request of the first case.
        fake.boxes.clear();
        // With no answer queued, the fake replies with the default button of the request.
        EXPECT_EQ(c.call(), c.default_button);
        ASSERT_EQ(fake.boxes.size(), 1u);
        const MessageBoxRequest& r = fake.boxes.front();
        EXPECT_EQ(r.parent, &parent);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.title, "T");
        EXPECT_EQ(r.text, "M");
        EXPECT_EQ(r.buttons, c.buttons);
        EXPECT_EQ(r.default_button, c.default_button);
    }

    // The queued Yes differs from the default No, which proves that the helper returns the
    // prompter's answer and not its own default.
    fake.box_answers = {SB::Yes};
    EXPECT_EQ(show_question(nullptr, "Clear", "Clear the workspace?"), SB::Yes);
}

TEST(MessageBoxHelpers, NetworkErrorDefaultsTitleAndMessage) {
    test::FakePrompter fake;
    ScopedPrompter scoped(fake);
    EXPECT_EQ(show_network_error(), SB::Ok);
    EXPECT_EQ(show_network_error(nullptr, "Update Check", "Server unreachable"), SB::Ok);
    ASSERT_EQ(fake.boxes.size(), 2u);
    EXPECT_EQ(fake.boxes[0].kind, MessageKind::NETWORK_ERROR);
    EXPECT_EQ(fake.boxes[0].title, "Network Error");
    EXPECT_EQ(fake.boxes[0].text, "A network error occurred. Please check your internet connection.");
    EXPECT_EQ(fake.boxes[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(fake.boxes[1].title, "Update Check");
    EXPECT_EQ(fake.boxes[1].text, "Server unreachable");
}

TEST(MessageBox, BuiltBoxCarriesRequestAndA48PixelIcon) {
    const auto box = _create_message_box(
        {nullptr, MessageKind::QUESTION, "Delete", "Delete 3 files?", QMessageBox::Yes | QMessageBox::No, SB::No});
    EXPECT_EQ(box->windowTitle(), "Delete");
    EXPECT_EQ(box->text(), "Delete 3 files?");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    // The size is compared in logical pixels, so a screen with ratio 2 and a 96 pixel pixmap
    // passes as well.
    EXPECT_EQ(box->iconPixmap().deviceIndependentSize().toSize(), QSize(48, 48));
    // The program's own icon (the question glyph's purple), not the platform's.
    const QImage icon = box->iconPixmap().toImage();
    // For a 48 pixel image the sampled point is (24, 6), on the vertical centre line and near the
    // top.
    const int c = icon.width() / 2;
    EXPECT_EQ(QColor(icon.pixel(c, c / 4)), QColor("#9b59b6"));

    MessageBoxRequest labelled{nullptr, MessageKind::WARNING, "Delete", "Delete?", QMessageBox::Yes | QMessageBox::No,
                               SB::No};
    // Ok has a text but is not among the requested buttons: the entry must be ignored and must not
    // add a third button.
    labelled.button_texts = {{SB::Yes, "Move to Trash"}, {SB::Ok, "not shown"}};
    const auto relabelled = _create_message_box(labelled);
    EXPECT_EQ(relabelled->button(QMessageBox::Yes)->text(), "Move to Trash");
    EXPECT_EQ(relabelled->buttons().size(), 2);
}

// Messages quote file names, device answers and server texts: a name like "<img src=...>" is
// shown as written, never as markup that loads a file. Boxes that build markup themselves (their
// quoted names escaped) ask for rich text.
TEST(MessageBox, TextIsPlainUnlessTheRequestAsksForMarkup) {
    const QString hostile = "Could not open <img src=\"/dev/zero\"><b>x</b>.jpg";
    const auto plain = _create_message_box({nullptr, MessageKind::ERROR, "Open", hostile});
    // QMessageBox starts with Qt::AutoText, which renders text that looks like markup, so the
    // builder has to set the plain format itself.
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain->text(), hostile);

    MessageBoxRequest marked{nullptr, MessageKind::WARNING, "Delete", "<b>Delete</b> a.jpg?"};
    marked.text_format = Qt::RichText;
    EXPECT_EQ(_create_message_box(marked)->textFormat(), Qt::RichText);
}

TEST(MessageBox, KeysAnswerTheDefaultOrTheEscapeButton) {
    struct Case {
        QMessageBox::StandardButtons buttons;
        SB default_button;
        Qt::Key key;
        SB expected;
    };
    // Return follows the default button, while Escape gives No even when Yes is the default. A box
    // with Ok alone answers Ok to both keys.
    const Case cases[] = {
        {QMessageBox::Yes | QMessageBox::No, SB::No, Qt::Key_Escape, SB::No},
        {QMessageBox::Yes | QMessageBox::No, SB::No, Qt::Key_Return, SB::No},
        {QMessageBox::Yes | QMessageBox::No, SB::Yes, Qt::Key_Return, SB::Yes},
        {QMessageBox::Yes | QMessageBox::No, SB::Yes, Qt::Key_Escape, SB::No},
        {QMessageBox::Ok, SB::Ok, Qt::Key_Escape, SB::Ok},
        {QMessageBox::Ok, SB::Ok, Qt::Key_Return, SB::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " default " << c.default_button);
        DialogPrompter dialogs;
        press_on_shown_box(c.key);
        EXPECT_EQ(dialogs.message_box({nullptr, MessageKind::INFO, "T", "M", c.buttons, c.default_button}),
                  c.expected);
    }
}

}  // namespace
}  // namespace framory
