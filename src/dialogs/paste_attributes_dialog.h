// Asks which groups of copied image attributes to paste: the six adjustment groups, in the
// adjustment panel's order and colours. The last accepted choice is remembered for the rest of
// the run (and seeded from the settings at start by the window); the dialog itself changes no
// image.
#pragma once

#include <QDialog>

#include <array>
#include <map>
#include <string>
#include <string_view>

class QCheckBox;
class QPushButton;

namespace framory {

class IndicatorGroupBox;

// Group key to "paste it". Keys: PASTE_ATTRIBUTE_KEYS; the settings hold each as
// "paste_attr_" followed by the key.
using PasteSelections = std::map<std::string, bool, std::less<>>;

// In the order the dialog shows them.
inline constexpr std::array<std::string_view, 6> PASTE_ATTRIBUTE_KEYS{
    "negative", "crop", "transformations", "white_balance", "tune", "retouch"};

class PasteAttributesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasteAttributesDialog(QWidget* parent = nullptr);

    // Empty until Paste is pressed; then the six keys with the boxes' states.
    const PasteSelections& selections() const { return selections_; }
    // The boxes' current states.
    PasteSelections get_selections() const;
    void select_all();
    void select_none();

    // The choice offered by the next dialog, shared by all dialogs of the process (all true at
    // start). Setting merges the given keys of the six; other keys are ignored.
    static void set_remembered_selections(const PasteSelections& selections);
    static PasteSelections get_remembered_selections();

    // The check box and group of a key (null for an unknown key), and the buttons.
    QCheckBox* checkbox(std::string_view key) const;
    IndicatorGroupBox* group(std::string_view key) const;
    QPushButton* paste_button() const { return paste_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* select_all_button() const { return select_all_button_; }
    QPushButton* select_none_button() const { return select_none_button_; }

private:
    void on_paste();
    void set_all(bool checked);

    std::array<QCheckBox*, PASTE_ATTRIBUTE_KEYS.size()> checkboxes_{};
    std::array<IndicatorGroupBox*, PASTE_ATTRIBUTE_KEYS.size()> groups_{};
    PasteSelections selections_;
    QPushButton* paste_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* select_all_button_ = nullptr;
    QPushButton* select_none_button_ = nullptr;
};

}  // namespace framory
