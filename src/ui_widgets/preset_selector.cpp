/*
 * Builds the preset button, fills its popup with rows and carries the user's choices outwards. A
 * click on the button refills the popup from the selector's kept list and places it beside the
 * button. A press on a row travels as a signal from the row to the popup and on to the selector,
 * which emits it again for its owner. Picking a preset is the one choice that also changes the
 * selector's own state: its name and button are updated before the signal leaves. Presets are
 * named in these signals by their display name, so the owner has to find the preset from that
 * text.
 */
#include "ui_widgets/preset_selector.h"

#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"
#include "core/styles.h"
#include "ui_widgets/popup_placement.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace framory {
namespace {

constexpr int ROW_BUTTON_SIZE = 22;
constexpr int NEW_ICON_SIZE = 16;
// The two limits apply to the popup's minimum height, not to the height itself; set_presets clamps
// its estimate between them.
constexpr int POPUP_MAX_MIN_HEIGHT = 350;
constexpr int POPUP_MIN_MIN_HEIGHT = 100;
constexpr int POPUP_ROW_HEIGHT = 30;
constexpr int POPUP_EXTRA_HEIGHT = 60;
constexpr int NUMBERED_ROWS = 9;

QString c(std::string_view color) { return to_qstring(color); }

QPushButton* make_row_button(const QIcon& icon, const QString& tooltip, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setIcon(icon);
    button->setFlat(true);
    button->setFixedSize(ROW_BUTTON_SIZE, ROW_BUTTON_SIZE);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    return button;
}

// A clickable popup row: no frame, pointing hand, hover highlight, and its row layout.
QHBoxLayout* setup_row(QFrame* row) {
    row->setFrameShape(QFrame::NoFrame);
    row->setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves it, which the :hover rules in the
    // rows' style sheets depend on.
    row->setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->setSpacing(4);
    return layout;
}

}  // namespace

// ---- PresetItem ------------------------------------------------------------------------------

PresetItem::PresetItem(const QString& preset_name, bool builtin, std::optional<int> position, QWidget* parent)
    : QFrame(parent), preset_name_(preset_name) {
    QHBoxLayout* layout = setup_row(this);

    // Position 0 shows "1. name" and position 8 shows "9. name"; position 9 and a missing position
    // show the bare name.
    const bool numbered = position && *position >= 0 && *position < NUMBERED_ROWS;
    // The number is filled in first and the name last, so a percent sign followed by a digit
    // inside a name is not taken for a placeholder.
    name_label = new QLabel(numbered ? QStringLiteral("%1. %2").arg(*position + 1).arg(preset_name) : preset_name, this);
    name_label->setTextFormat(Qt::PlainText);  // the user's own name, shown as typed
    layout->addWidget(name_label, 1);

    edit_button = make_row_button(icon_preferences(), QStringLiteral("Edit '%1'").arg(preset_name), this);
    connect(edit_button, &QPushButton::clicked, this, [this] { emit edit_requested(preset_name_); });
    layout->addWidget(edit_button);

    delete_button = make_row_button(icon_delete(), QStringLiteral("Delete '%1'").arg(preset_name), this);
    connect(delete_button, &QPushButton::clicked, this, [this] { emit delete_requested(preset_name_); });
    layout->addWidget(delete_button);
    // A hidden button takes no room in the layout, so a built-in preset's edit button moves to the
    // right end of its row.
    delete_button->setVisible(!builtin);

    // Qt style sheets write the namespace separator :: as two hyphens. The class selector keeps
    // the row's background off its label and buttons, which have rules of their own.
    setStyleSheet(QStringLiteral("framory--PresetItem { background-color: transparent; border-radius: 3px; }"
                                 "framory--PresetItem:hover { background-color: %1; }"
                                 "QLabel { color: %2; padding-left: 4px; background: transparent; }"
                                 "QPushButton { background-color: transparent; border: none; border-radius: 3px; }"
                                 "QPushButton:hover { background-color: %3; }")
                      .arg(c(Colors::BACKGROUND_LIGHT), c(Colors::TEXT_PRIMARY), c(Colors::BACKGROUND_MEDIUM)));
}

void PresetItem::mousePressEvent(QMouseEvent* event) {
    // Presses on the edit and delete buttons never reach the row: the buttons take them.
    if (event->button() == Qt::LeftButton) emit clicked(preset_name_);
    // The row is still in use here, after its signal has been handled. A handler that refreshes
    // the list must therefore not delete the row at once, which is why set_presets uses
    // deleteLater.
    QFrame::mousePressEvent(event);
}

// ---- NewPresetItem ---------------------------------------------------------------------------

NewPresetItem::NewPresetItem(QWidget* parent) : QFrame(parent) {
    QHBoxLayout* layout = setup_row(this);

    auto* icon = new QLabel(this);
    icon->setFixedSize(NEW_ICON_SIZE, NEW_ICON_SIZE);
    icon->setPixmap(icon_add().pixmap(NEW_ICON_SIZE, NEW_ICON_SIZE));
    layout->addWidget(icon);

    label = new QLabel(QStringLiteral("New Preset..."), this);
    QFont font = label->font();
    font.setItalic(true);
    label->setFont(font);
    layout->addWidget(label, 1);

    setStyleSheet(QStringLiteral("framory--NewPresetItem { background-color: transparent; border-radius: 3px; }"
                                 "framory--NewPresetItem:hover { background-color: %1; }"
                                 "QLabel { color: %2; padding-left: 4px; background: transparent; }")
                      .arg(c(Colors::BACKGROUND_LIGHT), c(Colors::TEXT_SECONDARY)));
}

void NewPresetItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QFrame::mousePressEvent(event);
}

// ---- PresetPopup -----------------------------------------------------------------------------

PresetPopup::PresetPopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
    // Qt::Popup makes this a window of its own that closes on a click outside it, even when a
    // parent is given.
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);

    auto* scroll = new QScrollArea(this);
    // Lets the content widget follow the width of the scroll area, so rows fill it; with the
    // horizontal bar switched off, a wider content could not be scrolled into view.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    rows_layout_ = new QVBoxLayout(content);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setStyleSheet(QStringLiteral("color: %1; background-color: %1;").arg(c(Colors::BORDER_LIGHT)));
    layout->addWidget(line);

    new_preset_item = new NewPresetItem(this);
    connect(new_preset_item, &NewPresetItem::clicked, this, [this] {
        // Hides first, so the popup is already closed when the receiver opens an editor or another
        // window. The select and edit handlers in set_presets keep the same order.
        hide();
        emit new_preset_requested();
    });
    layout->addWidget(new_preset_item);

    setStyleSheet(QStringLiteral("framory--PresetPopup { background-color: %1; border: 1px solid %2; border-radius: 4px; }")
                      .arg(c(Colors::BACKGROUND_MEDIUM), c(Colors::BORDER_LIGHT)));
    // Gives an empty popup its fixed width, least height and trailing stretch before any list
    // arrives.
    set_presets({});
}

void PresetPopup::set_presets(const std::vector<ProcessPreset>& presets, bool can_add_new) {
    // A row may be the sender of the signal that led here (a deletion refreshes the list), so
    // old rows are only scheduled for deletion.
    while (QLayoutItem* item = rows_layout_->takeAt(0)) {
        // takeAt hands the layout item over to the caller, so it is deleted here in every case.
        // The trailing stretch is such an item without a widget. Hiding an old row keeps it from
        // showing until the event loop deletes it.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    rows_.clear();

    int position = 0;
    for (const ProcessPreset& preset : presets) {
        const QString name = QString::fromStdString(preset_display_name(preset));
        auto* row = new PresetItem(name, get_preset_flag(preset, "builtin"), position++, rows_layout_->parentWidget());
        connect(row, &PresetItem::clicked, this, [this](const QString& preset_name) {
            hide();
            emit preset_selected(preset_name);
        });
        connect(row, &PresetItem::edit_requested, this, [this](const QString& preset_name) {
            hide();
            emit preset_edit_requested(preset_name);
        });
        // Passed straight on without hiding, unlike select and edit: the popup stays open and its
        // rows can be replaced in place after a deletion.
        connect(row, &PresetItem::delete_requested, this, &PresetPopup::preset_delete_requested);
        rows_layout_->addWidget(row);
        rows_.push_back(row);
    }
    // Takes up the spare height below the rows, so a short list stays at the top. The next call
    // removes it along with the rows.
    rows_layout_->addStretch(1);

    new_preset_item->setVisible(can_add_new);

    setFixedWidth(WIDTH);
    const int count = static_cast<int>(presets.size());
    // An empty list gives 60, raised to 100; five presets give 30 * 5 + 60 = 210; ten give 360,
    // cut to 350, and the scroll area takes care of the rest.
    setMinimumHeight(std::min(POPUP_MAX_MIN_HEIGHT,
                              std::max(POPUP_MIN_MIN_HEIGHT, POPUP_ROW_HEIGHT * count + POPUP_EXTRA_HEIGHT)));
}

// ---- PresetSelector --------------------------------------------------------------------------

PresetSelector::PresetSelector(QWidget* parent)
    : QWidget(parent), popup(std::make_unique<PresetPopup>()), _current_preset(QString::fromLatin1(INITIAL_PRESET)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    selector_button = new QPushButton(this);
    selector_button->setToolTip(QStringLiteral("Select process preset"));
    layout->addWidget(selector_button);
    connect(selector_button, &QPushButton::clicked, this, &PresetSelector::open_popup);

    connect(popup.get(), &PresetPopup::preset_selected, this, [this](const QString& name) {
        // The name is stored before the signal goes out, so a receiver that asks for
        // current_preset() already gets the new one.
        _current_preset = name;
        update_button();
        emit preset_selected(name);
    });
    connect(popup.get(), &PresetPopup::preset_edit_requested, this, &PresetSelector::preset_edit_requested);
    connect(popup.get(), &PresetPopup::preset_delete_requested, this, &PresetSelector::preset_delete_requested);
    connect(popup.get(), &PresetPopup::new_preset_requested, this, &PresetSelector::new_preset_requested);

    update_button();
}

PresetSelector::~PresetSelector() = default;

void PresetSelector::set_presets(const std::vector<ProcessPreset>& presets) {
    _presets = presets;
    popup->set_presets(_presets, _can_add_new);
}

// Emits nothing, so the owner can set the name in answer to preset_selected without starting a
// loop.
void PresetSelector::set_current_preset(const QString& name) {
    _current_preset = name;
    update_button();
}

void PresetSelector::set_can_add_new(bool can_add_new) {
    _can_add_new = can_add_new;
    popup->set_presets(_presets, _can_add_new);
}

void PresetSelector::set_active(bool active) {
    // Skips the restyling when nothing changes; update_button parses a whole style sheet.
    if (active == _is_active) return;
    _is_active = active;
    update_button();
}

void PresetSelector::open_popup() {
    // The rows have to be in place before show_popup_near, which sizes the popup to its contents
    // and positions it by that size.
    popup->set_presets(_presets, _can_add_new);
    show_popup_near(popup.get(), selector_button);
}

// Derives the button's text and style from _current_preset and _is_active, so it has to run after
// a change to either of them.
void PresetSelector::update_button() {
    selector_button->setText(QStringLiteral("  %1 \u25BC").arg(_current_preset));
    selector_button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 4px;"
                       " padding: 4px 8px; text-align: left; min-width: 100px; color: %3; }"
                       "QPushButton:hover { border-color: %4; }"
                       "QPushButton:pressed { background-color: %5; }")
            .arg(c(Colors::BACKGROUND_MEDIUM), c(Colors::BORDER_LIGHT),
                 c(_is_active ? Colors::ACCENT_PRIMARY : Colors::TEXT_PRIMARY), c(Colors::ACCENT_PRIMARY),
                 c(Colors::BACKGROUND_LIGHT)));
}

}  // namespace framory
