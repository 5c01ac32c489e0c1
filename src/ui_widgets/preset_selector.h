// The tool-bar control of the process presets: a button showing the current preset's name that
// opens a popup list of every preset (each row with edit and delete buttons) and a "New Preset..."
// row. It only shows and reports: it keeps a copy of the list its owner hands it, and every choice
// leaves through a signal; storing presets, confirming deletions and opening the editor are the
// owner's. The first nine rows carry the numbers 1 to 9, the keys that apply those presets.
#pragma once

#include "core/process_presets.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace framory {

// One preset row of the popup.
class PresetItem : public QFrame {
    Q_OBJECT
public:
    // position: the row's place in the list counted from 0; rows 0 to 8 show "N. name".
    explicit PresetItem(const QString& preset_name, bool builtin = false, std::optional<int> position = std::nullopt,
                        QWidget* parent = nullptr);

    const QString& preset_name() const { return preset_name_; }

    QLabel* name_label = nullptr;
    QPushButton* edit_button = nullptr;
    // Hidden for a built-in preset.
    QPushButton* delete_button = nullptr;

signals:
    void clicked(const QString& preset_name);
    void edit_requested(const QString& preset_name);
    void delete_requested(const QString& preset_name);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString preset_name_;
};

// The popup's last row, "New Preset...".
class NewPresetItem : public QFrame {
    Q_OBJECT
public:
    explicit NewPresetItem(QWidget* parent = nullptr);

    QLabel* label = nullptr;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The list of presets: a top-level popup window.
class PresetPopup : public QFrame {
    Q_OBJECT
public:
    static constexpr int WIDTH = 220;

    explicit PresetPopup(QWidget* parent = nullptr);

    // Replaces every row; the "New Preset..." row is shown exactly when can_add_new is true.
    void set_presets(const std::vector<ProcessPreset>& presets, bool can_add_new = true);

    // The rows of the last set_presets, in list order (rows replaced earlier are already gone
    // from here, though Qt deletes them only later).
    const std::vector<PresetItem*>& rows() const { return rows_; }
    NewPresetItem* new_preset_item = nullptr;

signals:
    void preset_selected(const QString& name);
    void preset_edit_requested(const QString& name);
    void preset_delete_requested(const QString& name);
    void new_preset_requested();

private:
    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<PresetItem*> rows_;
};

class PresetSelector : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* INITIAL_PRESET = "Slides";

    explicit PresetSelector(QWidget* parent = nullptr);
    ~PresetSelector() override;

    // Keeps the list (the popup is rebuilt from it when opened and at once).
    void set_presets(const std::vector<ProcessPreset>& presets);
    // Shows this name; it is not looked up in the list.
    void set_current_preset(const QString& name);
    void set_can_add_new(bool can_add_new);
    QString current_preset() const { return _current_preset; }
    // Auto-processing on: the name is drawn in the accent colour.
    void set_active(bool active);
    bool is_active() const { return _is_active; }

    // Rebuilds the popup from the kept list and shows it beside the button (what a click does).
    void open_popup();

    QPushButton* selector_button = nullptr;
    std::unique_ptr<PresetPopup> popup;

signals:
    void preset_selected(const QString& name);
    void preset_edit_requested(const QString& name);
    void preset_delete_requested(const QString& name);
    void new_preset_requested();

private:
    void update_button();

    QString _current_preset;
    std::vector<ProcessPreset> _presets;
    bool _can_add_new = true;
    bool _is_active = false;
};

}  // namespace framory
