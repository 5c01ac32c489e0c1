/*
 * Keeps one record per shortcut, with its key text, description, category, optional callback and
 * optional widget, and uses it both to bind keys and to show hints. The built-in table is fed row
 * by row into add, which stores the record and, when it has a callback, binds a QShortcut on the
 * main window. Widgets are attached by key afterwards, so registration has to come first. Keys are
 * stored and compared in the table's spelling and turned into the platform's spelling only for
 * display.
 */
#include "managers/shortcut_manager.h"

#include "core/logging_config.h"

#include <QKeySequence>
#include <QShortcut>

#include <algorithm>

namespace framory {
namespace {

Logger& log() {
    static Logger& logger = get_logger("managers.shortcut_manager");
    return logger;
}

// Fixed at compile time; the two-argument format_key_for_display takes the platform as a
// parameter, so either spelling can be produced on any platform.
constexpr bool RUNNING_ON_MAC =
#ifdef Q_OS_MACOS
    true;
#else
    false;
#endif

struct Row {
    const char* category;
    const char* key;
    const char* description;
};

// In registration order.
constexpr Row TABLE[] = {
    {"Navigation", "Right", "Next image"},
    {"Navigation", "Left", "Previous image"},
    {"Navigation", "Home", "First image"},
    {"Navigation", "End", "Last image"},
    {"Navigation", "Cmd+Left", "Previous section"},
    {"Navigation", "Cmd+Right", "Next section"},
    {"Sections", "Cmd+I", "Insert section break after selected image"},
    {"Sections", "Cmd+Shift+I", "Remove next section break"},
    {"Sections", "Cmd+Shift+A", "Select current section"},
    {"Adjustments", "F", "Toggle negative/invert"},
    {"Adjustments", "S", "Toggle smart tone/auto levels"},
    {"Adjustments", "B", "Toggle black & white"},
    {"Adjustments", "D", "Toggle dust reduction"},
    {"Adjustments", "1-9", "Apply preset 1-9"},
    {"Transform", "Q", "Rotate counter-clockwise"},
    {"Transform", "W", "Rotate clockwise"},
    {"Transform", "E", "Toggle horizontal mirror"},
    {"Transform", "R", "Auto-rotate (face detect)"},
    {"Transform", "Alt+R", "Auto deskew"},
    {"Crop", "C", "Auto-detect crop"},
    {"Crop", "X", "Clear/disable crop"},
    {"Crop", "Cmd+G", "Set guide crop"},
    {"Crop", "G", "Place guide"},
    {"Crop", "Shift+G", "Smart place (edge-aligned)"},
    {"Crop", "Shift+X", "Clear guide crop"},
    {"White Balance", "A", "Apply Auto white balance"},
    {"White Balance", "Shift+A", "Apply Manual white balance"},
    {"White Balance", "U", "White balance eyedropper"},
    {"Negative", "Shift+U", "Film base picker"},
    {"View", "Space", "Toggle preview mode (Work/Final)"},
    {"View", "Y", "Hold for before/after comparison"},
    {"View", "Z", "Hold for zoom magnifier"},
    {"View", "K", "Hold to show shortcut hints"},
    {"Edit", "Cmd+C", "Copy image attributes"},
    {"Edit", "Cmd+V", "Paste image attributes"},
    {"Edit", "Cmd+R", "Reset image"},
    {"Edit", "Cmd+Z", "Undo"},
    {"Edit", "Cmd+Shift+Z", "Redo"},
};

}  // namespace

// Modifiers match only with their trailing plus. "Cmd+Shift+Z" becomes "Ctrl+Shift+Z" off the Mac;
// on it the symbols for Command and Shift stand directly before Z, with no plus left.
QString format_key_for_display(const QString& key, bool mac) {
    QString shown = key;
    if (!mac) return shown.replace(QStringLiteral("Cmd+"), QStringLiteral("Ctrl+"));
    shown.replace(QStringLiteral("Cmd+"), QStringLiteral("\u2318"));
    shown.replace(QStringLiteral("Ctrl+"), QStringLiteral("\u2303"));
    shown.replace(QStringLiteral("Shift+"), QStringLiteral("\u21e7"));
    shown.replace(QStringLiteral("Alt+"), QStringLiteral("\u2325"));
    return shown;
}

QString format_key_for_display(const QString& key) { return format_key_for_display(key, RUNNING_ON_MAC); }

QString format_modifier_for_display(const QString& modifier) {
    // The plus is added so that the replacements match a bare modifier. "Cmd" gives "Ctrl+" off
    // the Mac, and the plus is then cut; on the Mac the symbol has already absorbed it.
    QString shown = format_key_for_display(modifier + QLatin1Char('+'));
    if (shown.endsWith(QLatin1Char('+'))) shown.chop(1);
    return shown;
}

ShortcutManager::ShortcutManager(QWidget* main_window, std::function<void()> toggle_preview_mode)
    : main_window_(main_window), toggle_preview_mode_(std::move(toggle_preview_mode)) {}

ShortcutManager::~ShortcutManager() {
    // The shortcuts are children of the window, which may outlive the manager, and the Space
    // callback captures this; left alive, it could run on a destroyed manager.
    for (auto& [key, shortcut] : window_shortcuts_) delete shortcut.data();
}

QString ShortcutManager::_format_key_for_display(const QString& key) const { return format_key_for_display(key); }

// The match is exact, including case. The result points into shortcuts_, so use it before the next
// add.
const ShortcutInfo* ShortcutManager::find(const QString& key) const {
    const auto it = std::find_if(shortcuts_.begin(), shortcuts_.end(), [&](const auto& s) { return s.key == key; });
    return it == shortcuts_.end() ? nullptr : &*it;
}

void ShortcutManager::add(const QString& category, const QString& key, const QString& description,
                          std::function<void()> callback) {
    ShortcutInfo info{key, description, category, std::move(callback), nullptr};
    auto it = std::find_if(shortcuts_.begin(), shortcuts_.end(), [&](const auto& s) { return s.key == key; });
    // A known key keeps its position in the list, but the whole record is replaced, including its
    // widget, which must then be registered again.
    if (it != shortcuts_.end()) {
        *it = std::move(info);
    } else {
        shortcuts_.push_back(std::move(info));
    }
    // The old binding goes even when the new record has no callback. Two enabled shortcuts on the
    // same key in one window would be ambiguous to Qt, and activated would not fire.
    remove_window_shortcut(key);
    if (const ShortcutInfo* entry = find(key); entry && entry->callback) create_window_shortcut(*entry);
}

void ShortcutManager::register_shortcuts() {
    for (const Row& row : TABLE) {
        std::function<void()> callback;
        // Space is the only row given a callback here; the other rows become records for display,
        // without a QShortcut.
        if (QLatin1String(row.key) == QLatin1String("Space")) {
            callback = [this] {
                if (toggle_preview_mode_) toggle_preview_mode_();
            };
        }
        add(QString::fromUtf8(row.category), QString::fromUtf8(row.key), QString::fromUtf8(row.description),
            std::move(callback));
    }
    log().debug("Registered {} keyboard shortcuts", shortcuts_.size());
}

void ShortcutManager::create_window_shortcut(const ShortcutInfo& info) {
    if (!main_window_) {
        log().warning("Failed to create shortcut {}: no window to bind it to", info.key.toStdString());
        return;
    }
    const QKeySequence sequence = QKeySequence::fromString(info.key, QKeySequence::PortableText);
    // A refused key loses only its binding; its record stays in shortcuts_ and can still supply a
    // hint.
    if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) {
        log().warning("Failed to create shortcut {}: not a key sequence", info.key.toStdString());
        return;
    }
    auto* shortcut = new QShortcut(sequence, main_window_);
    // The connection holds its own copy of the callback, which is why add rebuilds the shortcut
    // instead of only changing the record.
    QObject::connect(shortcut, &QShortcut::activated, main_window_, info.callback);
    window_shortcuts_.emplace_back(info.key, shortcut);
}

void ShortcutManager::remove_window_shortcut(const QString& key) {
    std::erase_if(window_shortcuts_, [&](auto& entry) {
        if (entry.first != key) return false;
        delete entry.second.data();
        return true;
    });
}

// Null also for a registered key that has no callback.
QShortcut* ShortcutManager::window_shortcut(const QString& key) const {
    for (const auto& [k, shortcut] : window_shortcuts_) {
        if (k == key) return shortcut.data();
    }
    return nullptr;
}

void ShortcutManager::register_widget(const QString& key, QWidget* widget) {
    auto it = std::find_if(shortcuts_.begin(), shortcuts_.end(), [&](const auto& s) { return s.key == key; });
    if (it == shortcuts_.end()) {
        log().warning("Cannot register widget for unregistered shortcut: {}", key.toStdString());
        return;
    }
    it->widget = widget;
}

std::vector<ShortcutManager::WidgetHint> ShortcutManager::get_widget_hints() const {
    std::vector<WidgetHint> hints;
    for (const ShortcutInfo& s : shortcuts_) {
        // isVisible is false as well when a parent is hidden, so widgets in a closed panel give no
        // hint.
        if (s.widget && s.widget->isVisible()) hints.emplace_back(s.widget.data(), _format_key_for_display(s.key));
    }
    return hints;
}

}  // namespace framory
