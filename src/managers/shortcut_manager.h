// The table of the application's keyboard shortcuts, grouped in categories, and the hints of the
// hold-K overlay. Most keys are handled elsewhere (the window's key handler and menu actions, the
// image view); the table documents them and anchors the overlay's hints beside their controls.
// One entry acts on its own: Space, bound window-wide to the window's preview-mode toggle.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QShortcut;

namespace framory {

struct ShortcutInfo {
    // As written in the table, such as "Cmd+Shift+I" or "1-9"; "Cmd" is Command on macOS and
    // Ctrl elsewhere.
    QString key;
    QString description;
    QString category;
    // The action bound by the registry itself; only Space has one.
    std::function<void()> callback;
    // The control the overlay points at for this key; none at first.
    QPointer<QWidget> widget;
};

// A key's display form: on macOS "Cmd+", "Ctrl+", "Shift+" and "Alt+" become ⌘, ⌃, ⇧ and ⌥
// (Cmd+Shift+Z -> ⌘⇧Z); elsewhere only "Cmd+" changes, to "Ctrl+".
QString format_key_for_display(const QString& key, bool mac);
// The display form on the platform the program runs on ("Cmd+O": "Ctrl+O" here, "⌘O" on macOS).
QString format_key_for_display(const QString& key);
// A modifier on its own ("Cmd", "Shift", ...) for texts such as "Hold Shift": its glyph on
// macOS, its name (Cmd as Ctrl) elsewhere.
QString format_modifier_for_display(const QString& modifier);

class ShortcutManager {
public:
    using WidgetHint = std::pair<QWidget*, QString>;

    // The window parents the window-wide shortcut; toggle_preview_mode is its action (the window's
    // own toggle of the preview mode between Work and Final).
    ShortcutManager(QWidget* main_window, std::function<void()> toggle_preview_mode);
    // Removes the window shortcuts it made: their actions refer to the manager.
    ~ShortcutManager();
    ShortcutManager(const ShortcutManager&) = delete;
    ShortcutManager& operator=(const ShortcutManager&) = delete;

    // Fills the table (38 entries in 9 categories) and binds Space on the window.
    void register_shortcuts();
    // Attaches a control to a registered key, replacing an earlier one; an unregistered key only
    // logs a warning.
    void register_widget(const QString& key, QWidget* widget);
    // (control, display key) for every entry, in table order, whose control is set and visible.
    std::vector<WidgetHint> get_widget_hints() const;

    const std::vector<ShortcutInfo>& shortcuts() const { return shortcuts_; }
    const ShortcutInfo* find(const QString& key) const;
    // The window-wide shortcut object bound to a key (owned by the window), or none.
    QShortcut* window_shortcut(const QString& key) const;

    QString _format_key_for_display(const QString& key) const;

private:
    // Registering a key again replaces its entry in place.
    void add(const QString& category, const QString& key, const QString& description,
             std::function<void()> callback = {});
    void create_window_shortcut(const ShortcutInfo& info);
    void remove_window_shortcut(const QString& key);

    QPointer<QWidget> main_window_;
    std::function<void()> toggle_preview_mode_;
    std::vector<ShortcutInfo> shortcuts_;
    std::vector<std::pair<QString, QPointer<QShortcut>>> window_shortcuts_;
};

}  // namespace framory
