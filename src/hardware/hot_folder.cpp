/*
 * Watches one folder for new pictures, offers them by signal, and builds the bar that also holds
 * the preset and tethering controls. Watcher events are gathered by a debounce timer into one
 * scan, which sorts files into loaded, declined, refused, unsettled or ready ones; those lists
 * outlive the scan, and a settle timer repeats it while a file is incomplete. Switching on or off,
 * changing the folder and losing it all go through _update_hot_folder_monitoring_state, which has
 * to run after the path or the switch changes. The slot on image_load_requested must run
 * synchronously, because the scan asks the model for the result right after emitting.
 */
#include "hardware/hot_folder.h"

#include "config.h"
#include "core/constants.h"
#include "core/gui/icons.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "core/styles.h"
#include "dialogs/auto_process.h"
#include "models/image_model.h"
#include "ui_widgets/eliding_label.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/preset_selector.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace framory {
namespace {

namespace fs = std::filesystem;

Logger& hot_log() { return get_logger("hardware.hot_folder"); }

constexpr int TOOL_BUTTON_WIDTH = 28;

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_directory(const QString& path) {
    std::error_code ec;
    return !path.isEmpty() && fs::is_directory(fs::path(path.toStdString()), ec);
}

// Device and inode of a folder; where there are none, its creation time stands in.
std::optional<std::pair<quint64, quint64>> folder_identity(const QString& path) {
#ifdef _WIN32
    // The first half of the pair is fixed at 0 here, so the creation time alone tells two folders
    // apart.
    const QDateTime born = QFileInfo(path).birthTime();
    if (!born.isValid()) return std::nullopt;
    return std::pair<quint64, quint64>{0, static_cast<quint64>(born.toMSecsSinceEpoch())};
#else
    struct stat info {};
    // stat follows symbolic links, so a link pointed at another folder counts as a new identity.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return std::pair<quint64, quint64>{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
#endif
}

// A trailing slash would give an empty name; the stored folder paths have been through cleanPath,
// which drops it.
QString folder_name(const QString& path) { return QString::fromStdString(fs::path(path.toStdString()).filename().string()); }

// The dot is part of the result: "IMG_1.JPG" gives ".jpg", and a name without an extension gives
// an empty text. The lambda takes unsigned char because tolower is undefined for negative values,
// which bytes above 127 can be as plain char.
std::string lower_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return ext;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Judges by the name alone; whether the content is complete is left to first_byte_problem and
// _is_settled.
bool is_supported_image(const fs::path& path) {
    return contains(ImageProcessingConstants::SUPPORTED_EXTENSIONS, lower_extension(path));
}

// Hidden names ("._IMG_0001.jpg" resource forks, ".IMG_0001.jpg" partial copies) are never images
// of their own, whatever their extension.
bool is_hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// Opens the file and reads its first byte; the reason when that fails.
std::optional<std::string> first_byte_problem(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("cannot open for reading");
    char byte = 0;
    // A file that was just created can be opened before anything is in it; the failed read tells
    // that case apart.
    if (!in.read(&byte, 1)) return std::string("no data yet");
    return std::nullopt;
}

// Whether a picture ends where its format says it ends; true for formats that do not say.
bool ends_as_its_format_says(const fs::path& path, const std::string& extension, std::uintmax_t size) {
    // The format is taken from the extension, which must come in lower case with its dot, as
    // lower_extension gives it.
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    const bool png = extension == ".png";
    const bool bmp = extension == ".bmp";
    if (!jpeg && !png && !bmp) return true;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened counts as incomplete, which makes the caller wait.
    if (!in) return false;
    if (bmp) {
        // "BM", then the file's size (little-endian): a larger file is fine.
        unsigned char header[6] = {};
        if (!in.read(reinterpret_cast<char*>(header), 6)) return false;
        // Bytes 36 0C 00 00 give 0x0C36 = 3126, so a file of 3000 bytes is still short. The top
        // byte is widened first because shifting it by 24 as an int could run into the sign bit.
        const std::uint32_t declared = header[2] | (header[3] << 8) | (header[4] << 16) |
                                       (static_cast<std::uint32_t>(header[5]) << 24);
        // Without the "BM" mark there is no size to hold the file to, so it passes.
        return header[0] != 'B' || header[1] != 'M' || size >= declared;
    }
    // The tail: a JPEG's end marker may be followed by padding of zero bytes.
    constexpr std::uintmax_t TAIL = 4096;
    // A file of 10000 bytes is read from 5904 on, a shorter one than 4096 from its start. As
    // length is at most size, the subtraction below cannot wrap.
    const std::uintmax_t length = std::min(size, TAIL);
    std::string tail(static_cast<std::size_t>(length), '\0');
    in.seekg(static_cast<std::streamoff>(size - length));
    // Fails when the file has become shorter since it was measured; it is then treated as
    // incomplete.
    if (!in.read(tail.data(), static_cast<std::streamsize>(length))) return false;
    if (png) {
        // The length is given because the text starts with zero bytes; without it the string would
        // be empty and match the end of anything long enough.
        static const std::string IEND("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
        return tail.size() >= IEND.size() && tail.compare(tail.size() - IEND.size(), IEND.size(), IEND) == 0;
    }
    // For a tail FF D9 00 00 this lands on D9, and the byte before it must be FF. A tail of
    // nothing but zeros gives npos and counts as incomplete, and end >= 1 keeps the look at the
    // byte before in range.
    const std::size_t end = tail.find_last_not_of('\0');
    return end != std::string::npos && end >= 1 && static_cast<unsigned char>(tail[end - 1]) == 0xFF &&
           static_cast<unsigned char>(tail[end]) == 0xD9;
}

// A snapshot of the model's keys for quick lookups. Without a model the set is empty and no file
// counts as loaded.
std::set<std::string> loaded_paths(const ImageModel* model) {
    if (!model) return {};
    const std::vector<std::string> keys = model->images().keys();
    return {keys.begin(), keys.end()};
}

QString to_q(const std::string& text) { return QString::fromStdString(text); }

// The folder of the settings, in the clean form the chooser gives (paths found in it must match
// the keys of the loaded images); an empty text counts as none.
std::optional<QString> configured_folder(const AppConfig& config) {
    if (!config.hot_folder_path || config.hot_folder_path->empty()) return std::nullopt;
    return QDir::toNativeSeparators(QDir::cleanPath(to_q(*config.hot_folder_path)));
}

// The default behind the preset_editor member. The handlers call through that member, so another
// callable can take its place without touching them. Anything but acceptance gives nullopt, which
// they take as no change.
std::optional<ProcessPreset> run_preset_editor(const PresetEditorRequest& request) {
    AutoProcessDialog dialog(request.parent, request.config, request.preset, request.mode, request.existing_names,
                             request.image_model);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.get_result_preset();
}

}  // namespace

// The order matters: the watcher and timers come first because the state set at the end uses them,
// then the bar, then the connections. config is dereferenced at once and must not be null.
HotFolderManager::HotFolderManager(std::shared_ptr<AppConfig> config_, ImageModel* image_model_, QWidget* parent_widget_)
    : QObject(parent_widget_), config(std::move(config_)), image_model(image_model_), parent_widget(parent_widget_) {
    hot_folder_path = configured_folder(*config);
    hot_folder_watcher = new QFileSystemWatcher(this);
    // Restarted by each event, so a burst of them ends in one scan, SCAN_DEBOUNCE_MS after the
    // last.
    _scan_debounce_timer = new QTimer(this);
    _scan_debounce_timer->setSingleShot(true);
    _scan_debounce_timer->setInterval(SCAN_DEBOUNCE_MS);
    // Fires once; a scan that leaves files waiting starts it again, so the repeated looks end when
    // no scan asks for more.
    _settle_timer = new QTimer(this);
    _settle_timer->setSingleShot(true);
    _settle_timer->setTimerType(Qt::PreciseTimer);
    _settle_timer->setInterval(SETTLE_CHECK_MS);
    connect(_settle_timer, &QTimer::timeout, this, &HotFolderManager::_do_settle_check);
    // Repeats, unlike the other two, and runs only while a folder is being monitored.
    _folder_check_timer = new QTimer(this);
    _folder_check_timer->setInterval(FOLDER_CHECK_MS);
    connect(_folder_check_timer, &QTimer::timeout, this, &HotFolderManager::check_watched_folder);
    preset_editor = run_preset_editor;

    _create_ui_bar();
    _connect_signals();
    initialize_state_from_config();
}

HotFolderManager::~HotFolderManager() {
    // The bar belongs to the tool bar once placed there; until then it is ours.
    if (ui_bar && !ui_bar->parent()) delete ui_bar.data();
}

// Lays out the controls without connecting them. _connect_signals takes care of the preset and
// folder controls; the tethering controls get no connection there, and the Follow box is simply
// read at the end of a scan.
void HotFolderManager::_create_ui_bar() {
    // Has no parent yet; the destructor goes by that to know whether the bar is still its own to
    // delete.
    ui_bar = new QWidget();
    auto* bar_layout = new QHBoxLayout(ui_bar);
    bar_layout->setContentsMargins(4, 0, 4, 0);
    bar_layout->setSpacing(6);

    auto tool_button = [](const QIcon& icon, const QString& tooltip, QWidget* parent) {
        auto* button = new QPushButton(parent);
        button->setIcon(icon);
        button->setFixedWidth(TOOL_BUTTON_WIDTH);
        button->setToolTip(tooltip);
        return button;
    };

    auto_process_group = new GroupFrame(ui_bar);
    QHBoxLayout* auto_layout = auto_process_group->hbox();
    auto_process_checkbox = new QCheckBox(QStringLiteral("Auto-Process"), auto_process_group);
    auto_process_checkbox->setToolTip(QStringLiteral("Automatically apply chosen parameters to images as they are added"));
    // Taken after the caption is set, as the hint depends on it. It keeps a tight bar from
    // squeezing the caption.
    auto_process_checkbox->setMinimumWidth(auto_process_checkbox->sizeHint().width());
    preset_selector = new PresetSelector(auto_process_group);
    preset_selector->setToolTip(QStringLiteral("Select process preset"));
    apply_process_button =
        tool_button(icon_play(), QStringLiteral("Apply process settings to selected images"), auto_process_group);
    auto_layout->addWidget(auto_process_checkbox);
    auto_layout->addWidget(preset_selector);
    auto_layout->addWidget(apply_process_button);
    bar_layout->addWidget(auto_process_group);

    hot_folder_group = new GroupFrame(ui_bar);
    QHBoxLayout* folder_layout = hot_folder_group->hbox();
    enable_checkbox = new QCheckBox(QStringLiteral("Hot Folder"), hot_folder_group);
    enable_checkbox->setToolTip(QStringLiteral("Enable/Disable monitoring of the selected folder"));
    enable_checkbox->setMinimumWidth(enable_checkbox->sizeHint().width());
    path_label = new ElidingLabel(QString(), hot_folder_group);
    path_label->setToolTip(QStringLiteral("The folder being monitored for new images"));
    path_label->setMinimumWidth(80);
    path_label->setMaximumWidth(180);
    select_button = tool_button(icon_folder_select(), QStringLiteral("Choose the folder to monitor"), hot_folder_group);
    folder_layout->addWidget(enable_checkbox);
    folder_layout->addWidget(path_label);
    folder_layout->addWidget(select_button);
    bar_layout->addWidget(hot_folder_group);

    tethering_group = new GroupFrame(ui_bar);
    QHBoxLayout* tether_layout = tethering_group->hbox();
    tethering_status_indicator = new QLabel(tethering_group);
    tethering_status_indicator->setFixedSize(12, 12);
    tethering_status_indicator->setStyleSheet(QStringLiteral("background-color: gray; border-radius: 6px;"));
    tethering_status_indicator->setToolTip(QStringLiteral("Tethering Status: Disconnected"));
    tethering_connect_button = new QPushButton(QStringLiteral("Connect"), tethering_group);
    tethering_connect_button->setToolTip(QStringLiteral("Connect to tethered camera"));
    tethering_shutter_button = tool_button(icon_camera(), QStringLiteral("Release camera shutter"), tethering_group);
    tethering_shutter_button->setAccessibleName(QStringLiteral("Release camera shutter"));
    tethering_shutter_button->setEnabled(false);
    tethering_batch_label = new QLabel(QStringLiteral("Batch:"), tethering_group);
    tethering_batch_name = new QLineEdit(tethering_group);
    tethering_batch_name->setPlaceholderText(QStringLiteral("Optional"));
    tethering_batch_name->setToolTip(QStringLiteral("Batch name for organizing captures (used in folder and file names)"));
    tethering_batch_name->setMaximumWidth(100);
    tether_layout->addWidget(tethering_status_indicator);
    tether_layout->addWidget(tethering_connect_button);
    tether_layout->addWidget(tethering_shutter_button);
    tether_layout->addWidget(tethering_batch_label);
    tether_layout->addWidget(tethering_batch_name);
    bar_layout->addWidget(tethering_group);

    follow_checkbox = new QCheckBox(QStringLiteral("Follow"), ui_bar);
    follow_checkbox->setChecked(true);
    follow_checkbox->setToolTip(QStringLiteral(
        "Automatically select newly added images (applies to all sources: open, drag & drop, hot folder, tethering)"));
    bar_layout->addWidget(follow_checkbox);
    bar_layout->addStretch(1);
}

// toggled also fires when code changes a box, and the methods below count on it: a setChecked that
// changes enable_checkbox runs on_hot_folder_toggled before it returns.
void HotFolderManager::_connect_signals() {
    connect(auto_process_checkbox, &QCheckBox::toggled, this, &HotFolderManager::on_auto_process_toggled);
    connect(preset_selector, &PresetSelector::preset_selected, this, &HotFolderManager::on_preset_selected);
    connect(preset_selector, &PresetSelector::preset_edit_requested, this, &HotFolderManager::on_preset_edit);
    connect(preset_selector, &PresetSelector::preset_delete_requested, this, &HotFolderManager::on_preset_delete);
    connect(preset_selector, &PresetSelector::new_preset_requested, this, &HotFolderManager::on_new_preset);
    connect(enable_checkbox, &QCheckBox::toggled, this, &HotFolderManager::on_hot_folder_toggled);
    connect(select_button, &QPushButton::clicked, this, &HotFolderManager::select_hot_folder);
    connect(hot_folder_watcher, &QFileSystemWatcher::directoryChanged, this, &HotFolderManager::on_hot_folder_changed);
    // Which file changed does not matter; the folder is scanned as a whole. File watches are there
    // because a folder's watch tells of names coming and going, not reliably of a file rewritten
    // in place.
    connect(hot_folder_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        if (hot_folder_enabled && hot_folder_path) on_hot_folder_changed(*hot_folder_path);
    });
    connect(_scan_debounce_timer, &QTimer::timeout, this, &HotFolderManager::_do_debounced_scan);
}

// Puts the whole bar in line with the settings. Monitoring starts switched off, whatever
// hot_folder_enabled in the settings says, so the user has to turn it on and gets the question
// about existing images then.
void HotFolderManager::initialize_state_from_config() {
    {
        // Keeps on_auto_process_toggled from reporting a change the user did not make. The
        // selector's active state, normally set there, is therefore set by hand below.
        const QSignalBlocker blocker(auto_process_checkbox);
        auto_process_checkbox->setChecked(config->auto_process_enabled);
    }
    _update_preset_selector();
    preset_selector->set_active(config->auto_process_enabled);

    hot_folder_path = configured_folder(*config);
    hot_folder_enabled = false;
    ignored_hot_folder_files.clear();
    _forget_unsettled_files();

    enable_checkbox->setEnabled(hot_folder_path && is_directory(*hot_folder_path));
    // Runs on_hot_folder_toggled, and with it the monitoring update, when the box was checked. The
    // explicit call below covers the box that was already unchecked.
    enable_checkbox->setChecked(false);
    _update_path_label();
    _update_hot_folder_monitoring_state();
}

// Takes over a folder changed in the preferences and switches monitoring off, leaving the preset
// controls as they are. The declined and unsettled files are dropped by the monitoring update,
// which does so whenever the switch is off.
void HotFolderManager::handle_preferences_saved() {
    hot_folder_path = configured_folder(*config);
    hot_folder_enabled = false;
    enable_checkbox->setEnabled(hot_folder_path && is_directory(*hot_folder_path));
    enable_checkbox->setChecked(false);
    _update_path_label();
    _update_hot_folder_monitoring_state();
}

// ---- Presets ---------------------------------------------------------------------------------

void HotFolderManager::_update_preset_selector() {
    // The selector is handed its data here, so each change to the presets in the settings has to
    // be followed by this call.
    preset_selector->set_presets(config->auto_process_presets);
    preset_selector->set_current_preset(to_q(config->auto_process_selected_preset));
    preset_selector->set_can_add_new(config->can_add_preset());
}

// Both ways to fail, a false answer and an exception, end in a log entry. Callers go on, with the
// change kept in memory.
void HotFolderManager::_save_config() {
    try {
        if (!config->save()) hot_log().warning("Could not write the settings file");
    } catch (const std::exception& error) {
        hot_log().warning("Could not write the settings file: {}", error.what());
    }
}

// Changes the setting in memory only; unlike the choice of a preset, it is not written to the file
// here.
void HotFolderManager::on_auto_process_toggled(bool checked) {
    config->auto_process_enabled = checked;
    preset_selector->set_active(checked);
    emit status_update_requested(checked ? QStringLiteral("Auto-Process enabled") : QStringLiteral("Auto-Process disabled"));
}

void HotFolderManager::on_preset_selected(const QString& preset_name) {
    config->auto_process_selected_preset = preset_name.toStdString();
    _save_config();
    emit status_update_requested(QStringLiteral("Process preset: %1").arg(preset_name));
}

void HotFolderManager::on_preset_edit(const QString& preset_name) {
    const std::string old_name = preset_name.toStdString();
    const ProcessPreset* stored = config->get_preset_by_name(old_name);
    // The preset may have gone from the settings since the selector was filled.
    if (!stored) return;
    const ProcessPreset original = *stored;  // the list may change while the editor is open

    // The preset's own name is left out, so keeping it does not look like a clash with an existing
    // one.
    QStringList other_names;
    for (const std::string& name : config->get_preset_names())
        if (name != old_name) other_names.push_back(to_q(name));

    const std::optional<ProcessPreset> result =
        preset_editor({parent_widget, config, &original, QStringLiteral("edit"), other_names, image_model});
    if (!result) return;

    // Settled before the update, while the settings still know the preset by its old name.
    const bool was_selected = config->auto_process_selected_preset == old_name;
    const std::string new_name = preset_display_name(*result);
    if (!config->update_preset(old_name, *result)) {
        hot_log().warning("Could not store the edited preset '{}'", old_name);
        show_warning(parent_widget, QStringLiteral("Save Failed"),
                     QStringLiteral("Could not save the preset '%1'.").arg(preset_name));
        return;
    }
    // The selection is stored by name. If the selected "A" is renamed "B", it has to follow, or it
    // would name a preset that is gone.
    if (was_selected && new_name != old_name) config->auto_process_selected_preset = new_name;
    _save_config();
    _update_preset_selector();
    emit status_update_requested(QStringLiteral("Preset '%1' saved").arg(to_q(new_name)));
}

void HotFolderManager::on_preset_delete(const QString& preset_name) {
    const std::string name = preset_name.toStdString();
    if (config->is_preset_builtin(name)) {
        show_warning(parent_widget, QStringLiteral("Cannot Delete"),
                     QStringLiteral("'%1' is a built-in preset and cannot be deleted.").arg(preset_name));
        return;
    }
    const auto answer =
        show_question(parent_widget, QStringLiteral("Delete Preset"),
                      QStringLiteral("Are you sure you want to delete the preset '%1'?").arg(preset_name));
    // Closing the question without an answer counts as no.
    if (answer != QMessageBox::Yes) return;
    if (!config->delete_preset(name)) {
        show_warning(parent_widget, QStringLiteral("Delete Failed"),
                     QStringLiteral("Could not delete the preset '%1'.").arg(preset_name));
        return;
    }
    _save_config();
    _update_preset_selector();
    emit status_update_requested(QStringLiteral("Preset '%1' deleted").arg(preset_name));
}

void HotFolderManager::on_new_preset() {
    // Asked before the editor opens, so nobody fills in a preset there is no room for. add_preset
    // can still refuse afterwards, for instance over the name.
    if (!config->can_add_preset()) {
        show_warning(parent_widget, QStringLiteral("Preset Limit Reached"),
                     QStringLiteral("You can only have up to %1 presets. Please delete an existing preset to create a new one.")
                         .arg(MAX_PROCESS_PRESETS));
        return;
    }
    QStringList names;
    for (const std::string& name : config->get_preset_names()) names.push_back(to_q(name));

    const std::optional<ProcessPreset> result =
        preset_editor({parent_widget, config, nullptr, QStringLiteral("new"), names, image_model});
    if (!result) return;

    const std::string name = preset_display_name(*result);
    if (!config->add_preset(*result)) {
        show_warning(parent_widget, QStringLiteral("Create Failed"),
                     QStringLiteral("Could not create the preset. Name may already exist or limit reached."));
        return;
    }
    // Set before the selector is refreshed, which reads the current name from the settings.
    config->auto_process_selected_preset = name;
    _save_config();
    _update_preset_selector();
    emit status_update_requested(QStringLiteral("Preset '%1' created").arg(to_q(name)));
}

// ---- Folder choice and monitoring ------------------------------------------------------------

void HotFolderManager::_update_path_label() {
    if (hot_folder_path) {
        path_label->setText(*hot_folder_path);
        // An empty style sheet takes back the muted colour that the other branch sets.
        path_label->setStyleSheet(QString());
        path_label->setToolTip(*hot_folder_path);
    } else {
        path_label->setText(QStringLiteral("No folder selected"));
        path_label->setStyleSheet(QStringLiteral("color: %1;").arg(to_q(std::string(Colors::TEXT_MUTED))));
        path_label->setToolTip(QStringLiteral("The folder being monitored for new images"));
    }
}

// Only a folder that differs from the current one resets the lists and the settings; cancelling
// changes nothing.
void HotFolderManager::select_hot_folder() {
    FileChooserRequest request;
    request.parent = parent_widget;
    request.caption = QStringLiteral("Select Hot Folder");
    request.directory = hot_folder_path ? *hot_folder_path : QDir::homePath();
    const QString chosen = prompter().existing_directory(request);
    if (chosen.isEmpty()) return;
    // Same form as configured_folder gives, so the comparison below sees one folder as equal and
    // the paths built from it match the keys of loaded images.
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(chosen));
    if (hot_folder_path && folder == *hot_folder_path) {
        // The same folder again: nothing else changes, but a folder that went away and is back
        // makes the switch usable again (and is watched anew when monitoring is on).
        _update_hot_folder_monitoring_state();
        return;
    }

    hot_folder_path = folder;
    config->hot_folder_path = folder.toStdString();
    _update_path_label();
    enable_checkbox->setEnabled(true);
    // Has to come before the box is checked: that may ask about existing images and fill the list
    // with the ones declined, which clearing afterwards would lose.
    ignored_hot_folder_files.clear();
    _forget_unsettled_files();
    enable_checkbox->setChecked(true);  // runs on_hot_folder_toggled when it was unchecked
    // Needed for a box that was checked already: no signal comes then, and this call alone moves
    // the watch to the new folder.
    _update_hot_folder_monitoring_state();
}

// The switch is set before the question because answering yes runs a scan, which returns at once
// while monitoring is off. The watch starts after the question, so declined files are on their
// list before a folder event can lead to a scan.
void HotFolderManager::on_hot_folder_toggled(bool checked) {
    hot_folder_enabled = checked;
    config->hot_folder_enabled = checked;
    if (checked && hot_folder_path) _prompt_import_existing_hot_folder_images(*hot_folder_path);
    _update_hot_folder_monitoring_state();
}

// Brings the watcher, the folder check and the box in line with the switch and the path. It takes
// the watch down and builds it anew each time, so it can be called repeatedly, and a call also
// renews a watch that still holds a folder since replaced. Call it after changing either value. It
// can run nested within itself, since unchecking the box leads back here.
void HotFolderManager::_update_hot_folder_monitoring_state() {
    // With the declined files forgotten, switching on again asks about them again. _loaded_files
    // stays, so an image rewritten in the meantime can still be noticed.
    if (!hot_folder_enabled) {
        ignored_hot_folder_files.clear();
        _forget_unsettled_files();
    }
    const QStringList watched = hot_folder_watcher->directories();
    if (!watched.isEmpty()) {
        hot_folder_watcher->removePaths(watched);
        for (const QString& dir : watched) hot_log().info("Stopped monitoring: {}", dir.toStdString());
    }
    // Stopped on every path; just the branch that starts monitoring starts it again.
    _folder_check_timer->stop();
    _watched_identity.reset();

    const bool valid = hot_folder_path && is_directory(*hot_folder_path);
    enable_checkbox->setEnabled(valid);
    if (hot_folder_enabled && valid) {
        hot_folder_watcher->addPath(*hot_folder_path);
        // What check_watched_folder later compares with, to notice another folder under the same
        // path.
        _watched_identity = folder_identity(*hot_folder_path);
        _folder_check_timer->start();
        _note_loaded_files(*hot_folder_path);
        hot_log().info("Started monitoring: {}", hot_folder_path->toStdString());
        emit status_update_requested(QStringLiteral("Hot Folder: Monitoring '%1'").arg(folder_name(*hot_folder_path)));
    } else if (hot_folder_enabled) {
        const QString path = hot_folder_path.value_or(QString());
        emit status_update_requested(QStringLiteral("Hot Folder Error: Path not found or not a directory '%1'").arg(path));
        hot_log().warning("Hot folder path not found or not a directory: {}", path.toStdString());
        enable_checkbox->setEnabled(false);
        enable_checkbox->setChecked(false);  // switches monitoring off through on_hot_folder_toggled
        // When the box was checked, the nested call has done this already. These two lines cover a
        // box that was unchecked before, where no signal comes.
        hot_folder_enabled = false;
        config->hot_folder_enabled = false;
    } else if (!valid) {
        enable_checkbox->setChecked(false);
    }
    // Runs for each outcome: with monitoring off nothing is wanted, and the remaining file watches
    // are dropped.
    _watch_known_files();
}

// Makes the set of watched files equal to the files known in the current folder, touching only the
// difference. The three lists decide what is known, so it has to run after they change.
void HotFolderManager::_watch_known_files() {
    QSet<QString> wanted;
    if (hot_folder_enabled && hot_folder_path) {
        const fs::path folder(hot_folder_path->toStdString());
        for (const QHash<QString, FileLook>* known : {&_loaded_files, &_refused_files, &_unsettled_files}) {
            for (auto it = known->cbegin(); it != known->cend(); ++it) {
                // _loaded_files can still hold images from a folder chosen before; only direct
                // children of the current one are watched.
                if (fs::path(it.key().toStdString()).parent_path() == folder) wanted.insert(it.key());
            }
        }
    }
    const QStringList watched = hot_folder_watcher->files();
    QStringList stale;
    for (const QString& file : watched) {
        // remove answers whether the name was wanted and takes it out, which leaves the names not
        // watched yet. With {a, b} watched and {b, c} wanted, a becomes stale, b stays as it is
        // and c is left to add.
        if (!wanted.remove(file)) stale.push_back(file);
    }
    if (!stale.isEmpty()) hot_folder_watcher->removePaths(stale);
    // A file gone since the scan is not watched; the folder's watcher tells of it.
    QStringList fresh;
    for (const QString& file : wanted) {
        if (QFileInfo::exists(file)) fresh.push_back(file);
    }
    if (!fresh.isEmpty()) hot_folder_watcher->addPaths(fresh);
}

// Records how loaded images look when monitoring starts, as the baseline for noticing a later
// rewrite. A listing that breaks off does no harm: the scan takes the first look at a missing one
// as its baseline.
void HotFolderManager::_note_loaded_files(const QString& folder_path) {
    const std::set<std::string> loaded = loaded_paths(image_model);
    if (loaded.empty()) return;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder_path.toStdString()), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        // An entry already there is kept. Replacing it with the present look would hide a rewrite
        // that happened since.
        if (!loaded.count(path) || _loaded_files.contains(to_q(path))) continue;
        std::error_code look_ec;
        const auto size = fs::file_size(it->path(), look_ec);
        const auto mtime = fs::last_write_time(it->path(), look_ec);
        if (look_ec) continue;
        _loaded_files.insert(to_q(path), FileLook{static_cast<qint64>(size), mtime.time_since_epoch(),
                                                  std::chrono::steady_clock::now(), 0});
    }
}

// Uses the name tests of the scan but not its tests for completeness, so the count can include
// pictures still being copied. Choosing to import starts a scan, which makes those wait.
void HotFolderManager::_prompt_import_existing_hot_folder_images(const QString& folder_path) {
    if (!is_directory(folder_path)) return;
    const std::set<std::string> loaded = loaded_paths(image_model);
    QStringList existing;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder_path.toStdString()), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || is_hidden(it->path()) || !is_supported_image(it->path())) continue;
        const std::string path = it->path().string();
        if (!loaded.count(path)) existing.push_back(to_q(path));
    }
    // Also reached when the listing broke off halfway; the part found so far is not used.
    if (ec) {
        hot_log().warning("Could not list the hot folder '{}': {}", folder_path.toStdString(), ec.message());
        show_warning(parent_widget, QStringLiteral("Hot Folder Error"),
                     QStringLiteral("Could not access the directory '%1' to check for existing images.").arg(folder_path));
        return;
    }
    if (existing.isEmpty()) return;

    const auto answer = show_question(
        parent_widget, QStringLiteral("Import Existing Images?"),
        QStringLiteral("The selected hot folder '%1' contains %2 existing image(s) not currently loaded.\n\n"
                       "Do you want to import them now?")
            .arg(folder_name(folder_path))
            .arg(existing.size()));
    if (answer == QMessageBox::Yes) {
        hot_log().info("Importing {} existing image(s) from the hot folder", existing.size());
        // The scan skips declined files, so an earlier no has to be forgotten first.
        ignored_hot_folder_files.clear();
        scan_hot_folder_for_new_images(folder_path);
    } else {
        hot_log().info("Ignoring {} existing image(s) in the hot folder", existing.size());
        // They stay declined until monitoring is switched off or another folder is chosen.
        for (const QString& path : existing) ignored_hot_folder_files.insert(path);
    }
}

// A running timer starts over, so while events keep coming the scan is put off until they pause.
// The last path given wins.
void HotFolderManager::on_hot_folder_changed(const QString& path) {
    _pending_scan_path = path;
    _scan_debounce_timer->start();
}

void HotFolderManager::_do_debounced_scan() {
    if (!_pending_scan_path) return;
    const QString path = *_pending_scan_path;
    // Cleared before the scan, because the scan can ask for another through on_hot_folder_changed.
    // Clearing it afterwards would wipe that request.
    _pending_scan_path.reset();
    scan_hot_folder_for_new_images(path);
}

void HotFolderManager::_do_settle_check() {
    if (hot_folder_enabled && hot_folder_path) scan_hot_folder_for_new_images(*hot_folder_path);
}

// Polls for what the watcher may not report: a folder that is gone, or one deleted and made anew
// under the same path. In the second case the path is still a directory and only the identity
// differs.
void HotFolderManager::check_watched_folder() {
    if (!hot_folder_enabled || !hot_folder_path) return;
    const QString path = *hot_folder_path;
    if (!is_directory(path)) {
        _update_hot_folder_monitoring_state();  // says so and switches off
        return;
    }
    // Two missing identities compare as equal, so a folder that never had one is not rewatched on
    // each check.
    if (folder_identity(path) == _watched_identity) return;
    hot_log().info("The hot folder {} is another folder now; watching it", path.toStdString());
    // The looks taken so far belong to files of the old folder. Declined names stay declined.
    _forget_unsettled_files();
    _update_hot_folder_monitoring_state();
    // The new watch tells of later changes only; what is already in the folder needs this scan to
    // be found.
    scan_hot_folder_for_new_images(path);
}

// Puts images on the declined list so that the scan does not offer them. While such an image is
// loaded the entry has no effect, since the scan tests for loaded files first; it counts once the
// image is no longer loaded.
void HotFolderManager::keep_out(const std::vector<std::string>& image_paths) {
    if (!hot_folder_enabled || !hot_folder_path) return;
    for (const std::string& path : image_paths) {
        const QString file = to_q(path);
        // Both sides are cleaned so that separators and dots do not matter, and images in
        // subfolders do not match. The name goes into the list as given, so it must be spelled as
        // the scan spells it.
        if (QDir::cleanPath(QFileInfo(file).absolutePath()) == QDir::cleanPath(*hot_folder_path)) {
            ignored_hot_folder_files.insert(file);
        }
    }
}

void HotFolderManager::_forget_unsettled_files() {
    _unsettled_files.clear();
    _refused_files.clear();
    // With no file left to wait for, a pending look has no purpose.
    if (_settle_timer) _settle_timer->stop();
}

// ---- Scanning --------------------------------------------------------------------------------

bool HotFolderManager::_note_not_ready(const QString& path, qint64 size, std::chrono::nanoseconds mtime) {
    const auto now = std::chrono::steady_clock::now();
    auto it = _unsettled_files.find(path);
    // A new size or time means the file is still changing: its count of unchanged looks and the
    // moment it was first seen like this both start over.
    if (it == _unsettled_files.end() || it->size != size || it->mtime != mtime) {
        _unsettled_files.insert(path, FileLook{size, mtime, now, 0});
        return true;
    }
    // Answers whether another look is worthwhile. If the limit were 3, the first look and two
    // unchanged ones would give true and the third unchanged one false.
    return ++it->unchanged_checks < MAX_UNCHANGED_CHECKS;
}

// Works in two steps. The file must first have been quiet for a while, then end as its format
// says. One that fails the second step is still accepted after SETTLE_CUT_SHORT_MS, so a picture
// that is cut short or ends oddly is not held back for good.
bool HotFolderManager::_is_settled(const QString& path, qint64 size, std::chrono::nanoseconds mtime,
                                   std::chrono::nanoseconds now) {
    const auto it = _unsettled_files.constFind(path);
    // An earlier look counts only if the size and time were the same; otherwise the quiet time
    // starts at zero.
    const bool looked_before = it != _unsettled_files.constEnd() && it->size == size && it->mtime == mtime;
    // How long the file is known to be unchanged: by its age, and by the looks at it.
    const std::chrono::nanoseconds age = now - mtime;
    const std::chrono::nanoseconds stable =
        looked_before ? std::chrono::steady_clock::now() - it->seen : std::chrono::nanoseconds(0);
    // Either measure is enough. A copy that keeps its old date passes by age at once, which is why
    // its end is checked as well. A file dated in the future has a negative age and has to pass by
    // the looks at it.
    if (age < std::chrono::milliseconds(SETTLE_AGE_MS) && stable < std::chrono::milliseconds(SETTLE_MIN_STABLE_MS)) {
        return false;
    }
    const fs::path file(path.toStdString());
    if (ends_as_its_format_says(file, lower_extension(file), static_cast<std::uintmax_t>(size))) return true;
    return std::max(age, stable) >= std::chrono::milliseconds(SETTLE_CUT_SHORT_MS);
}

// One pass over the folder: list it, sort by time, then judge each file in a fixed order of tests.
// Loaded files come before declined ones, so a rewrite of a loaded image is noticed even if its
// name was once declined. Files that are not ready go on the unsettled list and are looked at
// again by timer. The signals emitted here run other code, which may come back to this object
// before the pass is over.
void HotFolderManager::scan_hot_folder_for_new_images(const QString& folder_path) {
    // A debounced scan can still be pending when monitoring is switched off.
    if (!hot_folder_enabled) return;
    if (!is_directory(folder_path)) {
        // The watched folder went away (removed, renamed, unmounted): say so and switch off.
        if (hot_folder_path && folder_path == *hot_folder_path) _update_hot_folder_monitoring_state();
        return;
    }
    if (_scanning) {
        // An intake running nested events brought us back here: scan again once this one ends.
        on_hot_folder_changed(folder_path);
        return;
    }
    // The ways out below have to clear this again; left set, it would turn each later scan into
    // another request for one.
    _scanning = true;

    const std::set<std::string> loaded = loaded_paths(image_model);

    // The time is read once and kept, so the sort compares fixed values even if a file is written
    // to meanwhile.
    struct Entry {
        fs::directory_entry entry;
        fs::file_time_type mtime;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder_path.toStdString()), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code time_ec;
        const fs::file_time_type mtime = fs::last_write_time(it->path(), time_ec);
        if (time_ec) continue;  // vanished since the listing
        entries.push_back({*it, mtime});
    }
    // A listing that broke off is dropped whole. The flag is cleared before the signal, so a slot
    // may start a new scan.
    if (ec) {
        _scanning = false;
        hot_log().warning("Error scanning hot folder '{}': {}", folder_path.toStdString(), ec.message());
        emit status_update_requested(QStringLiteral("Hot Folder Error: Cannot access '%1'").arg(folder_name(folder_path)));
        return;
    }
    // Oldest first, so pictures are offered in the order they were written; equal times keep the
    // order of the listing.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });

    // Read from the file clock, like the times it is compared with. It is taken once, so time
    // spent loading earlier files does not add to the age of later ones.
    const auto now = fs::file_time_type::clock::now().time_since_epoch();
    int added = 0;
    QString last_added;
    bool look_again = false;
    for (const Entry& item : entries) {
        std::error_code type_ec;
        // Leaves out subfolders, so pictures inside them are not taken in.
        if (!item.entry.is_regular_file(type_ec)) continue;
        const fs::path& file = item.entry.path();
        const QString path = to_q(file.string());

        if (contains(ImageProcessingConstants::RAW_EXTENSIONS, lower_extension(file))) {
            hot_log().debug("Skipping RAW file (not supported): {}", file.string());
            continue;
        }
        if (!is_supported_image(file) || is_hidden(file)) continue;
        if (loaded.count(file.string())) {
            std::error_code size_ec;
            const auto size = static_cast<qint64>(fs::file_size(file, size_ec));
            if (size_ec) continue;
            const auto mtime = item.mtime.time_since_epoch();
            const auto seen = _loaded_files.constFind(path);
            // A first look becomes the baseline, and an unchanged one confirms it. With 100 bytes
            // recorded and 120 found, the code goes on to treat the file as rewritten.
            if (seen == _loaded_files.constEnd() || (seen->size == size && seen->mtime == mtime)) {
                _loaded_files.insert(path, FileLook{size, mtime, std::chrono::steady_clock::now(), 0});
                _unsettled_files.remove(path);
                continue;
            }
            // Written again under its name (a frame shot anew, a file saved over): taken in
            // again once complete, keeping its settings, so that its tile shows the new picture.
            if (first_byte_problem(file) || !_is_settled(path, size, mtime, now)) {
                hot_log().debug("Loaded image being written again, waiting: {}", file.string());
                _note_not_ready(path, size, mtime);
                look_again = true;
                continue;
            }
            _unsettled_files.remove(path);
            // Stored before the signal, so a later scan finds the file unchanged and does not
            // announce it again.
            _loaded_files.insert(path, FileLook{size, mtime, std::chrono::steady_clock::now(), 0});
            // The watch may hold the file that was under the name before: watched anew below.
            hot_folder_watcher->removePath(path);
            emit image_written_anew(path);
            continue;
        }
        // Tested after the loaded files and before the file is opened, so declined pictures cost
        // no reading.
        if (ignored_hot_folder_files.contains(path)) {
            hot_log().debug("Skipping declined hot-folder file: {}", file.string());
            continue;
        }
        std::error_code size_ec;
        const auto size = fs::file_size(file, size_ec);
        if (size_ec) {
            hot_log().debug("File disappeared, skipping: {}", file.string());
            _unsettled_files.remove(path);
            continue;
        }
        const auto mtime = item.mtime.time_since_epoch();
        if (const auto refused = _refused_files.constFind(path); refused != _refused_files.constEnd()) {
            // The same size and time mean the same refused file. Any difference takes it off the
            // list and it is judged like a new one.
            if (refused->size == static_cast<qint64>(size) && refused->mtime == mtime) {
                hot_log().debug("Skipping a file the intake refused, unchanged since: {}", file.string());
                continue;
            }
            _refused_files.remove(path);
        }
        if (const auto problem = first_byte_problem(file)) {
            hot_log().debug("File not accessible yet, skipping: {} ({})", file.string(), *problem);
            // The call stands left of the || because it also counts the look; on the right it
            // would be skipped once look_again is true. When it answers false, this file no longer
            // asks for timed looks and waits for a scan started by something else.
            look_again = _note_not_ready(path, static_cast<qint64>(size), mtime) || look_again;
            continue;
        }
        if (!_is_settled(path, static_cast<qint64>(size), mtime, now)) {
            hot_log().debug("File still being written, waiting: {}", file.string());
            // The answer is not used here: a file with data settles at the latest after
            // SETTLE_CUT_SHORT_MS without change, so the looks come to an end by themselves.
            _note_not_ready(path, static_cast<qint64>(size), mtime);
            look_again = true;
            continue;
        }
        _unsettled_files.remove(path);
        emit image_load_requested(path);
        // The intake runs inside this call: a file it did not take is neither counted nor
        // followed, and waits for a change of its own before it is offered again.
        if (image_model && !image_model->is_loaded(file.string())) {
            // Stored as it looked before the intake, so a write during the intake shows as a
            // change at the next scan. Without a model this branch is not reached and an offered
            // file counts as taken.
            _refused_files.insert(path, FileLook{static_cast<qint64>(size), mtime, std::chrono::steady_clock::now(), 0});
            continue;
        }
        _loaded_files.insert(path, FileLook{static_cast<qint64>(size), mtime, std::chrono::steady_clock::now(), 0});
        ++added;
        last_added = path;
    }
    // Cleared only after the last signal, so scans asked for from the slots are put off through
    // the debounce timer.
    _scanning = false;
    // Images that left the workspace are looked at afresh should they come back.
    if (image_model) {
        for (auto it = _loaded_files.begin(); it != _loaded_files.end();) {
            // erase gives the next position itself; stepping on from an erased entry would be
            // invalid.
            it = image_model->is_loaded(it.key().toStdString()) ? std::next(it) : _loaded_files.erase(it);
        }
    }

    // Comes after the lists are up to date. It also watches again the rewritten files whose watch
    // was removed in the loop.
    _watch_known_files();

    if (added > 0) {
        emit status_update_requested(QStringLiteral("Hot Folder: Added %1 new image(s)").arg(added));
        if (follow_checkbox->isChecked()) {
            // Only the last file taken in is selected: with three added, the one written latest.
            // The timer is tied to this object, so nothing fires once it is destroyed.
            QTimer::singleShot(SELECTION_DELAY_MS, this, [this, last_added] { emit selection_requested({last_added}); });
        }
    }
    // The switch is asked again because a slot called in the loop may have turned monitoring off.
    if (look_again && hot_folder_enabled) _settle_timer->start();
}

}  // namespace framory
