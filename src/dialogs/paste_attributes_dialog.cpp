/*
 * Builds a modal dialog with one check box per attribute group and hands back which groups to
 * paste. The fixed group table and the key list are walked by the same index, which ties a box,
 * its frame and its key together. The starting states come from a choice shared by the whole
 * process, and only pressing Paste writes the boxes back to it and to the dialog's own result.
 * Cancel leaves both as they were.
 */
#include "dialogs/paste_attributes_dialog.h"

#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"
#include "ui_widgets/indicator_group_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace framory {
namespace {

// One row of the dialog. The texts are plain ASCII literals, as the constructor converts them with
// fromLatin1.
struct GroupSpec {
    std::string_view key;
    const char* title;
    std::string_view colour;
    // Qt reads a single & in a check box text as a shortcut mark, so a visible one is written &&:
    // "B&&W" shows as "B&W".
    const char* checkbox_text;
    const char* tooltip;
};

// The order of PASTE_ATTRIBUTE_KEYS.
constexpr std::array<GroupSpec, 6> GROUPS{{
    {"negative", "Convert", INDICATOR_NEGATIVE, "Negative Mode + Film Base",
     "Includes:\n- Negative inversion\n- Film base (orange mask) reference\n- Film base channel slopes\n\n"
     "Uncheck when pasting onto a different roll or film stock."},
    {"crop", "Crop", INDICATOR_CROP, "Crop Rectangle, Deskew Angle",
     "Includes:\n- Crop rectangle position and size\n- Crop enabled state\n- Deskew angle"},
    {"transformations", "Transform", INDICATOR_TRANSFORM, "Rotation, Flip",
     "Includes:\n- Rotation (0/90/180/270)\n- Horizontal flip\n- Vertical flip"},
    {"white_balance", "White Balance", INDICATOR_WB, "WB Mode, Temperature, Tint",
     "Includes:\n- White balance method (Auto/Manual)\n- Temperature adjustment\n- Tint adjustment"},
    {"tune", "Tune", INDICATOR_SMART_TONE, "Smart Tone, B&&W, Exposure, Saturation",
     "Includes:\n- Smart Tone / Auto levels\n- Black & white\n- Exposure adjustment\n- Saturation adjustment\n"
     "- Black and white level clipping values"},
    {"retouch", "Retouch", INDICATOR_DUST, "Dust Reduction", "Includes:\n- Dust reduction enabled state"},
}};

PasteSelections all_true() {
    PasteSelections selections;
    for (std::string_view key : PASTE_ATTRIBUTE_KEYS) selections.emplace(key, true);
    return selections;
}

// The static is created on first use with every group on, and returned by reference so that
// on_paste and set_remembered_selections change the shared copy itself.
PasteSelections& remembered() {
    static PasteSelections choice = all_true();
    return choice;
}

std::optional<std::size_t> key_index(std::string_view key) {
    const auto* found = std::find(PASTE_ATTRIBUTE_KEYS.begin(), PASTE_ATTRIBUTE_KEYS.end(), key);
    if (found == PASTE_ATTRIBUTE_KEYS.end()) return std::nullopt;
    return static_cast<std::size_t>(found - PASTE_ATTRIBUTE_KEYS.begin());
}

}  // namespace

PasteAttributesDialog::PasteAttributesDialog(QWidget* parent) : QDialog(parent) {
    // Only the count is checked at compile time. The order must be kept by hand: boxes are filled
    // from GROUPS[i] but read back under PASTE_ATTRIBUTE_KEYS[i], so two swapped rows would report
    // each box under the other's key.
    static_assert(GROUPS.size() == PASTE_ATTRIBUTE_KEYS.size());
    setWindowTitle(QStringLiteral("Paste Attributes"));
    setModal(true);
    setMinimumWidth(300);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* header = new QLabel(QStringLiteral("Select attributes to paste:"), this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    layout->addWidget(header);

    const PasteSelections offered = remembered();
    for (std::size_t i = 0; i < GROUPS.size(); ++i) {
        const GroupSpec& spec = GROUPS[i];
        auto* group = new IndicatorGroupBox(QString::fromLatin1(spec.title), to_qstring(spec.colour), this);
        auto* group_layout = new QVBoxLayout(group);
        auto* box = new QCheckBox(QString::fromLatin1(spec.checkbox_text), group);
        box->setToolTip(QString::fromLatin1(spec.tooltip));
        group_layout->addWidget(box);
        connect(box, &QCheckBox::toggled, group, &IndicatorGroupBox::set_indicator_active);
        const auto stored = offered.find(spec.key);
        // A key missing from the remembered map counts as checked.
        box->setChecked(stored == offered.end() || stored->second);
        // Needed besides the connection above: a new box starts unchecked and toggled fires only
        // on a change, so a remembered false would otherwise never reach the group's indicator.
        group->set_indicator_active(box->isChecked());
        layout->addWidget(group);
        checkboxes_[i] = box;
        groups_[i] = group;
    }
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    select_all_button_ = new QPushButton(QStringLiteral("Select All"), this);
    connect(select_all_button_, &QPushButton::clicked, this, &PasteAttributesDialog::select_all);
    buttons->addWidget(select_all_button_);
    select_none_button_ = new QPushButton(QStringLiteral("Select None"), this);
    connect(select_none_button_, &QPushButton::clicked, this, &PasteAttributesDialog::select_none);
    buttons->addWidget(select_none_button_);
    buttons->addSpacing(20);
    paste_button_ = new QPushButton(icon_ok(), QStringLiteral(" Paste"), this);
    paste_button_->setDefault(true);
    connect(paste_button_, &QPushButton::clicked, this, &PasteAttributesDialog::on_paste);
    buttons->addWidget(paste_button_);
    cancel_button_ = new QPushButton(icon_cancel(), QStringLiteral(" Cancel"), this);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);
}

PasteSelections PasteAttributesDialog::get_selections() const {
    PasteSelections selections;
    for (std::size_t i = 0; i < PASTE_ATTRIBUTE_KEYS.size(); ++i)
        selections.emplace(PASTE_ATTRIBUTE_KEYS[i], checkboxes_[i]->isChecked());
    return selections;
}

void PasteAttributesDialog::select_all() { set_all(true); }
void PasteAttributesDialog::select_none() { set_all(false); }

void PasteAttributesDialog::set_all(bool checked) {
    // Boxes that really change emit toggled, which updates their group's indicator; nothing is
    // remembered until Paste.
    for (QCheckBox* box : checkboxes_) box->setChecked(checked);
}

void PasteAttributesDialog::on_paste() {
    // The result is stored before accept closes the dialog, so whoever reacts to the closing
    // already finds it in selections(). With only "retouch" unchecked, the next dialog opens with
    // that box off and the other five on.
    selections_ = get_selections();
    remembered() = selections_;
    accept();
}

void PasteAttributesDialog::set_remembered_selections(const PasteSelections& selections) {
    for (const auto& [key, value] : selections) {
        // The filter keeps the shared map at its six keys: {"crop": false, "other": true} turns
        // crop off and adds nothing.
        if (key_index(key)) remembered()[key] = value;
    }
}

PasteSelections PasteAttributesDialog::get_remembered_selections() { return remembered(); }

QCheckBox* PasteAttributesDialog::checkbox(std::string_view key) const {
    // The key's position doubles as the array index, so "tune" gives 4, the fifth box.
    const auto index = key_index(key);
    return index ? checkboxes_[*index] : nullptr;
}

IndicatorGroupBox* PasteAttributesDialog::group(std::string_view key) const {
    const auto index = key_index(key);
    return index ? groups_[*index] : nullptr;
}

}  // namespace framory
