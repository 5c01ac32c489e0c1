/*
 * Shows a fixed list of shortcuts as a three-column table with a Close button. The constructor
 * reads the array through rows(), the same view that callers get, and turns each entry into one
 * table row. The entries are display text only: nothing here binds a key, so a shortcut changed
 * elsewhere has to be changed in the array too.
 */
#include "dialogs/keyboard_shortcuts_dialog.h"

#include "core/gui/icons.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace framory {
namespace {

// The order here is the order on screen, and the table is not sorted or grouped later. Each row
// repeats its category, so rows of one category must be kept next to each other by hand.
constexpr ShortcutReferenceRow ROWS[] = {
    {"File", "Add Images", "Ctrl+O"},
    {"File", "Export Images", "Ctrl+E"},
    {"Edit", "Undo", "Ctrl+Z"},
    {"Edit", "Redo", "Ctrl+Shift+Z"},
    {"Edit", "Select All", "Ctrl+A"},
    {"Edit", "Remove Selected Images", "Ctrl+Delete"},
    {"Edit", "Delete Selected from Disk", "Ctrl+Shift+Delete"},
    {"Edit", "Reset Selected Images", "Ctrl+R"},
    {"Edit", "Copy All Attributes", "Ctrl+C"},
    {"Edit", "Paste Attributes...", "Ctrl+V"},
    {"Sections", "Insert Section Break After Selected Image", "Cmd+I"},
    {"Sections", "Remove Next Section Break", "Cmd+Shift+I"},
    {"Sections", "Select Current Section", "Cmd+Shift+A"},
    {"Sections", "Previous Section", "Cmd+Left"},
    {"Sections", "Next Section", "Cmd+Right"},
    {"Navigation", "Next Image", "Right Arrow / R.Click"},
    {"Navigation", "Previous Image", "Left Arrow / Shift+R.Click"},
    {"Crop", "Draw Crop", "Cmd (Hold)"},
    {"Crop", "Auto Detect", "C"},
    {"Crop", "Disable Crop", "X"},
    {"Crop", "Set Guide Crop", "Cmd+G"},
    {"Crop", "Place Guide", "G"},
    {"Crop", "Smart Place (Edge-Aligned)", "Shift+G"},
    {"Crop", "Clear Guide Crop", "Shift+X"},
    {"Adjustments", "Rotate Counterclockwise", "Q"},
    {"Adjustments", "Rotate Clockwise", "W"},
    {"Adjustments", "Mirror Horizontal", "E"},
    {"Adjustments", "Auto-Rotate (Face Detect)", "R"},
    {"Adjustments", "Auto Deskew", "Opt+R"},
    {"Adjustments", "Toggle Negative", "F"},
    {"Adjustments", "Auto White Balance", "A"},
    {"Adjustments", "Manual White Balance", "Shift+A"},
    {"Adjustments", "White Balance Eye Dropper", "U"},
    {"Adjustments", "Toggle Smart Tone", "S"},
    {"Adjustments", "Toggle Black & White", "B"},
    {"Adjustments", "Toggle Dust Reduction", "D"},
    {"Adjustments", "Apply Preset 1-9", "1-9"},
    {"Adjustments", "Decrease Exposure", "- (Minus)"},
    {"Adjustments", "Increase Exposure", "= (Equals)"},
    {"View", "Toggle Preview Mode", "Space"},
    {"View", "Show Original (Before/After)", "Y (Hold)"},
    {"View", "Zoom Magnifier", "Z (Hold)"},
    {"Application", "Preferences", "Ctrl+,"},
    {"Application", "Keyboard Shortcuts", "Ctrl+K"},
};

// Picks a fixed-width family by platform at compile time, which makes the key names line up evenly
// in their column.
QString shortcut_font_family() {
#ifdef Q_OS_MACOS
    return QStringLiteral("Menlo");
#else
    return QStringLiteral("Consolas");
#endif
}

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it. Its
// length comes from the array, so a new row needs no count changed.
std::span<const ShortcutReferenceRow> KeyboardShortcutsDialog::rows() { return ROWS; }

// Both widgets have the dialog as parent, which deletes them, so the class needs no destructor for
// its raw pointers.
KeyboardShortcutsDialog::KeyboardShortcutsDialog(QWidget* parent)
    : QDialog(parent), table_(new QTableWidget(this)), close_button_(new QPushButton(QStringLiteral(" Close"), this)) {
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    setMinimumSize(600, 500);
    resize(700, 600);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Keyboard Shortcuts"), this);
    QFont title_font = title->font();
    title_font.setPointSize(16);
    title_font.setBold(true);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // The column count has to come before the labels, because header labels are applied only to
    // columns that already exist.
    table_->setColumnCount(3);
    table_->setHorizontalHeaderLabels({QStringLiteral("Category"), QStringLiteral("Action"), QStringLiteral("Shortcut")});
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);

    // Both fonts start from the table's own font and change only weight or family, so their size
    // follows the table's.
    QFont category_font = table_->font();
    category_font.setBold(true);
    QFont shortcut_font = table_->font();
    shortcut_font.setFamily(shortcut_font_family());

    // The call is qualified because the local variable of the same name already hides the function
    // within its own initializer.
    const std::span<const ShortcutReferenceRow> rows = KeyboardShortcutsDialog::rows();
    // The rows must exist before the loop, since setItem() fills a cell within the current size
    // and does not grow the table.
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const ShortcutReferenceRow& row = rows[static_cast<std::size_t>(i)];
        auto* category = new QTableWidgetItem(QString::fromUtf8(row.category));
        category->setFont(category_font);
        auto* shortcut = new QTableWidgetItem(QString::fromUtf8(row.shortcut));
        shortcut->setFont(shortcut_font);
        shortcut->setTextAlignment(Qt::AlignCenter);
        // setItem() passes ownership of each item to the table, so the items created in this loop
        // are not deleted here.
        table_->setItem(i, 0, category);
        table_->setItem(i, 1, new QTableWidgetItem(QString::fromUtf8(row.action)));
        table_->setItem(i, 2, shortcut);
    }
    // The outer columns take the width of their contents and the action column absorbs the rest,
    // so widening the window only widens the action column.
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // The vertical header is hidden but still sets the row heights, so this call fits each row to
    // its text.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    close_button_->setIcon(icon_close());
    // As the default button, Close also responds to Enter.
    close_button_->setDefault(true);
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
}

}  // namespace framory
