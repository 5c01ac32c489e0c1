/*
 * Checks a read-only table of shortcuts: its fixed contents and styling, its selection behaviour
 * and the button that closes it. Contents and fonts are read straight from the table items, while
 * selection and editing are exercised with simulated mouse and key events on a shown dialog. The
 * tests share no state, as each builds its own dialog.
 */
#include "dialogs/keyboard_shortcuts_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace framory {
namespace {

// The cell must hold an item, since item() returns null for an empty or out-of-range cell.
QString cell(const QTableWidget* table, int row, int column) { return table->item(row, column)->text(); }

TEST(KeyboardShortcutsDialog, ShowsTheFixedReferenceTable) {
    KeyboardShortcutsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Keyboard Shortcuts");
    EXPECT_EQ(dialog.minimumSize(), QSize(600, 500));
    EXPECT_EQ(dialog.size(), QSize(700, 600));

    const QTableWidget* table = dialog.table();
    // Fatal checks, because the code below dereferences items up to row 43, the last of 44.
    ASSERT_EQ(table->rowCount(), 44);
    ASSERT_EQ(table->columnCount(), 3);
    for (int c = 0; c < 3; ++c) {
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        EXPECT_EQ(table->horizontalHeaderItem(c)->text(), (QStringList{"Category", "Action", "Shortcut"}[c]));
    }
    EXPECT_FALSE(table->verticalHeader()->isVisible());
    EXPECT_TRUE(table->alternatingRowColors());

    struct Row {
        int index;
        const char* category;
        const char* action;
        const char* shortcut;
    };
    for (const Row& r : {Row{0, "File", "Add Images", "Ctrl+O"}, Row{9, "Edit", "Paste Attributes...", "Ctrl+V"},
                         Row{16, "Navigation", "Previous Image", "Left Arrow / Shift+R.Click"},
                         Row{28, "Adjustments", "Auto Deskew", "Opt+R"},
                         Row{38, "Adjustments", "Increase Exposure", "= (Equals)"},
                         Row{43, "Application", "Keyboard Shortcuts", "Ctrl+K"}}) {
        EXPECT_EQ(cell(table, r.index, 0), r.category);
        EXPECT_EQ(cell(table, r.index, 1), r.action);
        EXPECT_EQ(cell(table, r.index, 2), r.shortcut);
    }
    // Row 5 stands in for the styling of each column: bold category, plain action, fixed-width and
    // centred shortcut.
    EXPECT_TRUE(table->item(5, 0)->font().bold());
    EXPECT_FALSE(table->item(5, 1)->font().bold());
#ifdef Q_OS_MACOS
    EXPECT_EQ(table->item(5, 2)->font().family(), "Menlo");
#else
    EXPECT_EQ(table->item(5, 2)->font().family(), "Consolas");
#endif
    EXPECT_EQ(table->item(5, 2)->textAlignment(), Qt::AlignCenter);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
}

TEST(KeyboardShortcutsDialog, RowsSelectWholeAndNothingEdits) {
    KeyboardShortcutsDialog dialog;
    dialog.show();
    QTableWidget* table = dialog.table();
    // Lets pending show and layout events run first, so the cell rectangle used for the clicks
    // matches what is on screen.
    QApplication::processEvents();

    const QRect action_cell = table->visualItemRect(table->item(3, 1));
    // visualItemRect() gives viewport coordinates, so the click goes to the viewport and not to
    // the table itself.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, action_cell.center());
    const auto selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 3);
    // One click in the action column selects three items, one per column of the row.
    EXPECT_EQ(table->selectedItems().size(), 3);

    // Tries the usual ways to open an editor: double click, typing, F2 and Return. The cell must
    // keep its text afterwards, and no line edit may be visible.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, action_cell.center());
    QTest::keyClicks(table, "xyz");
    QTest::keyClick(table, Qt::Key_F2);
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(cell(table, 3, 1), "Redo");
    for (const QLineEdit* editor : table->findChildren<QLineEdit*>()) EXPECT_FALSE(editor->isVisible());
}

TEST(KeyboardShortcutsDialog, CloseButtonAcceptsTheDialog) {
    KeyboardShortcutsDialog dialog;
    QPushButton* close = dialog.close_button();
    EXPECT_EQ(close->text(), " Close");
    EXPECT_TRUE(close->isDefault());
    EXPECT_FALSE(close->icon().isNull());
    // Shown first, so that being hidden after the click proves the button closed it.
    dialog.show();
    close->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace framory
