/*
 * Lets the user edit the application's settings on four tabs and turns the controls into a new
 * configuration record, leaving the one it was opened with unchanged. The constructor creates the
 * controls and then fills them from that record. OK closes the dialog only when the input check
 * finds nothing wrong, and the new record is built from the controls on request, so it should be
 * asked for after acceptance. Settings without a control are mostly carried over from the old
 * record. Clearing the cache is the exception to this flow: it acts at once, and Cancel does not
 * undo it.
 */
#include "dialogs/preferences.h"

#include "config.h"
#include "core/gui/icons.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "services/cache_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

namespace framory {

namespace {

// These limits serve the spin box's range, the clamp in load_settings and the text of the
// validation message, so the three stay in step.
constexpr int CACHE_SIZE_MIN_GB = 1;
constexpr int CACHE_SIZE_MAX_GB = 100;

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Selects the item whose data equals value; when none does, the item at fallback_index.
void select_by_value(QComboBox* combo, const QVariant& value, int fallback_index) {
    // findData gives -1 when no item carries the value. A stored thumbnail width of 100 matches
    // none of 60, 85 and 110, so fallback 1 selects Medium, and confirming the dialog then stores
    // 85.
    const int index = combo->findData(value);
    combo->setCurrentIndex(index >= 0 ? index : fallback_index);
}

// A missing text and an empty one both become JSON null, so the settings hold a single form of
// "not set".
OrderedJson text_or_null(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    return *text;
}

QLabel* note_label(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

// The capture field's text as it is stored: empty (nothing but spaces included) means none.
std::optional<QString> capture_dir_text(const QLineEdit* edit) {
    const QString text = edit->text();
    if (text.trimmed().isEmpty()) return std::nullopt;
    // The text is returned untrimmed; blanks only decide whether it counts as empty. A path typed
    // with a leading space keeps it, and find_input_problem then refuses it as not absolute.
    return text;
}

}  // namespace

// A null config_record is replaced by a default AppConfig, so the other methods can dereference
// config without a check. A null cache is allowed and is handled where the cache is used.
PreferencesDialog::PreferencesDialog(std::shared_ptr<const AppConfig> config_record, QWidget* parent,
                                     std::shared_ptr<CacheManager> cache, Platform platform)
    : QDialog(parent),
      config(config_record ? std::move(config_record) : std::make_shared<const AppConfig>()),
      cache_manager(std::move(cache)) {
    // The controls must exist before load_settings writes to them.
    setup_ui(platform);
    load_settings();
}

PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::setup_ui(Platform platform) {
    setWindowTitle(QStringLiteral("Preferences"));
    setMinimumSize(500, 400);
    auto* layout = new QVBoxLayout(this);

    tabs = new QTabWidget(this);
    // The pages are created without a parent; addTab hands them to the tab widget, which then owns
    // them and the controls inside.
    tabs->addTab(create_general_tab(), QStringLiteral("General"));
    tabs->addTab(create_advanced_tab(), QStringLiteral("Advanced"));
    tabs->addTab(create_tethering_tab(platform), QStringLiteral("Tethering (Beta)"));
    tabs->addTab(create_privacy_tab(), QStringLiteral("Privacy"));
    layout->addWidget(tabs);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    ok_button = new QPushButton(icon_ok(), QStringLiteral(" OK"), this);
    ok_button->setDefault(true);
    cancel_button = new QPushButton(icon_cancel(), QStringLiteral(" Cancel"), this);
    // OK leads to this class's accept, which may refuse and keep the dialog open. Cancel closes it
    // without reading any control.
    connect(ok_button, &QPushButton::clicked, this, &PreferencesDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &PreferencesDialog::reject);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
}

QWidget* PreferencesDialog::create_general_tab() {
    auto* tab = new QWidget();
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(QStringLiteral("Thumbnail Settings"), tab);
    auto* form = new QFormLayout(group);

    // Each item's data is the value kept in the settings, while its text is only for display.
    // load_settings finds items by data and get_settings reads the data back, so a label can be
    // reworded freely but changed data no longer matches stored settings.
    thumbnail_size_combo = new QComboBox(group);
    thumbnail_size_combo->addItem(QStringLiteral("Small (60px)"), 60);
    thumbnail_size_combo->addItem(QStringLiteral("Medium (85px)"), 85);
    thumbnail_size_combo->addItem(QStringLiteral("Large (110px)"), 110);
    form->addRow(QStringLiteral("Size:"), thumbnail_size_combo);

    thumbnail_display_mode_combo = new QComboBox(group);
    thumbnail_display_mode_combo->addItem(QStringLiteral("Fit (show entire image)"), QStringLiteral("fit"));
    thumbnail_display_mode_combo->addItem(QStringLiteral("Fill (crop to fill)"), QStringLiteral("fill"));
    form->addRow(QStringLiteral("Display Mode:"), thumbnail_display_mode_combo);

    layout->addWidget(group);
    layout->addStretch();
    return tab;
}

QWidget* PreferencesDialog::create_advanced_tab() {
    auto* tab = new QWidget();
    auto* layout = new QVBoxLayout(tab);
    auto* form = new QFormLayout();

    preload_checkbox = new QCheckBox(QStringLiteral("Preload adjacent images for faster browsing"), tab);
    form->addRow(preload_checkbox);

    working_image_combo = new QComboBox(tab);
    // The preset's dimension becomes the item data and its label the visible text. load_settings
    // falls back to index 1 here, which relies on the list having at least two presets.
    for (const auto& [dimension, label] : ImageProcessingConstants::WORKING_IMAGE_PRESETS)
        working_image_combo->addItem(qs(label), dimension);
    form->addRow(QStringLiteral("Preview Quality:"), working_image_combo);

    awb_method_combo = new QComboBox(tab);
    // The data strings are what awb_method holds in the settings; the first item is also the
    // fallback for an unknown stored method.
    awb_method_combo->addItem(QStringLiteral("Smart (trained model)"), QStringLiteral("learned"));
    awb_method_combo->addItem(QStringLiteral("Classic (shades of gray)"), QStringLiteral("standard"));
    awb_method_combo->setToolTip(QStringLiteral(
        "Smart uses a trained model to find the grey point; Classic uses the shades-of-gray heuristic"));
    form->addRow(QStringLiteral("Auto White Balance:"), awb_method_combo);
    layout->addLayout(form);

    auto* cache_group = new QGroupBox(QStringLiteral("Disk Cache Settings"), tab);
    auto* cache_form = new QFormLayout(cache_group);
    cache_enabled_checkbox = new QCheckBox(QStringLiteral("Enable disk cache"), cache_group);
    cache_form->addRow(cache_enabled_checkbox);

    cache_size_spin = new QSpinBox(cache_group);
    cache_size_spin->setRange(CACHE_SIZE_MIN_GB, CACHE_SIZE_MAX_GB);
    cache_size_spin->setSuffix(QStringLiteral(" GB"));
    // A size typed below the range (0) becomes the smallest when confirmed, not silently the size
    // the field held before.
    cache_size_spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    cache_form->addRow(QStringLiteral("Max Cache Size:"), cache_size_spin);

    // A placeholder only: load_settings replaces it through update_cache_size_display before the
    // constructor ends.
    cache_status_label = new QLabel(QStringLiteral("Current size: calculating..."), cache_group);
    cache_form->addRow(QStringLiteral("Cache Status:"), cache_status_label);

    clear_cache_button = new QPushButton(icon_clear(), QStringLiteral(" Clear Cache Now"), cache_group);
    connect(clear_cache_button, &QPushButton::clicked, this, &PreferencesDialog::clear_cache);
    cache_form->addRow(clear_cache_button);

    layout->addWidget(cache_group);
    layout->addStretch();
    return tab;
}

QWidget* PreferencesDialog::create_tethering_tab(Platform platform) {
    auto* tab = new QWidget();
    auto* form = new QFormLayout(tab);

    form->addRow(note_label(QStringLiteral("Beta — connect supported cameras by USB. Images captured via "
                                           "tethering are saved in the directory below, organized into "
                                           "subfolders by date."),
                            "color: #aaa; font-size: 10px;", tab));

    tethering_backend_combo = new QComboBox(tab);
    tethering_backend_combo->addItem(QStringLiteral("Vantrel (recommended)"), QStringLiteral("vantrel"));
    // The legacy backend is offered on macOS alone. Elsewhere a stored "gphoto2" finds no item, so
    // load_settings selects the first one and confirming the dialog stores "vantrel".
    if (platform == Platform::MacOS)
        tethering_backend_combo->addItem(QStringLiteral("Legacy gphoto2"), QStringLiteral("gphoto2"));
    form->addRow(QStringLiteral("Camera Backend:"), tethering_backend_combo);

    // The setup button follows the same condition as the legacy backend, so code that uses
    // tethering_setup_button must allow for platforms where this branch did not run.
    if (platform == Platform::MacOS) {
        tethering_setup_button = new QPushButton(QStringLiteral("Legacy gphoto2 Setup…"), tab);
        tethering_setup_button->setFixedWidth(180);
        connect(tethering_setup_button, &QPushButton::clicked, this, &PreferencesDialog::show_tethering_setup);
        form->addRow(tethering_setup_button);
    }

    tethering_enabled_checkbox = new QCheckBox(QStringLiteral("Enable Tethering Interface"), tab);
    form->addRow(tethering_enabled_checkbox);

    auto* capture_row = new QHBoxLayout();
    capture_dir_edit = new QLineEdit(tab);
    browse_capture_button = new QPushButton(icon_browse(), QStringLiteral(" Browse..."), tab);
    connect(browse_capture_button, &QPushButton::clicked, this, &PreferencesDialog::browse_capture_directory);
    // The stretch factor of 1 gives spare width to the path field, while the button keeps its own
    // size.
    capture_row->addWidget(capture_dir_edit, 1);
    capture_row->addWidget(browse_capture_button);
    form->addRow(QStringLiteral("Capture Destination:"), capture_row);

    delete_after_download_checkbox =
        new QCheckBox(QStringLiteral("Delete from camera after verified download"), tab);
    delete_after_download_checkbox->setToolTip(
        QStringLiteral("Frees camera-card space only after Framory confirms the downloaded file exists and "
                       "matches the camera's reported size."));
    form->addRow(QStringLiteral("Camera Card:"), delete_after_download_checkbox);

    tether_diagnostics_button = new QPushButton(QStringLiteral("Tethering Diagnostics…"), tab);
    tether_diagnostics_button->setToolTip(
        QStringLiteral("Create a sanitized report to send to support when a camera has trouble"));
    connect(tether_diagnostics_button, &QPushButton::clicked, this,
            &PreferencesDialog::tether_diagnostics_requested);
    form->addRow(QStringLiteral("Support:"), tether_diagnostics_button);

    // QFormLayout has no addStretch, so an empty expanding widget in the last row takes the spare
    // height and keeps the rows above together at the top.
    auto* stretch = new QWidget(tab);
    stretch->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    form->addRow(stretch);
    return tab;
}

QWidget* PreferencesDialog::create_privacy_tab() {
    auto* tab = new QWidget();
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(QStringLiteral("Usage Analytics"), tab);
    auto* group_layout = new QVBoxLayout(group);
    telemetry_checkbox = new QCheckBox(QStringLiteral("Help improve Framory with anonymous usage data"), group);
    group_layout->addWidget(telemetry_checkbox);
    group_layout->addSpacing(8);
    group_layout->addWidget(note_label(
        QStringLiteral("When enabled, we collect anonymous data about feature usage to help improve Framory "
                       "Studio. This includes information like which features you use and how often, but "
                       "never any personal information or image data."),
        "color: #888; font-size: 11px;", group));
    layout->addWidget(group);
    layout->addStretch();
    return tab;
}

// Copies the record into the controls. A value that a control cannot show is replaced by a
// fallback or the nearest limit without a message, and confirming the dialog stores the
// replacement.
void PreferencesDialog::load_settings() {
    const AppConfig& c = *config;
    preload_checkbox->setChecked(c.preload_enabled);
    select_by_value(working_image_combo, c.working_image_max_dim, 1);
    select_by_value(awb_method_combo, QString::fromStdString(c.awb_method), 0);
    // Only the width is looked up, as the offered thumbnails are square; get_settings writes the
    // chosen number to both width and height.
    select_by_value(thumbnail_size_combo, c.thumbnail_size.width, 1);
    select_by_value(thumbnail_display_mode_combo, QString::fromStdString(c.thumbnail_display_mode), 0);

    cache_enabled_checkbox->setChecked(c.cache_enabled);
    // A stored size outside the range is pulled to the nearest limit: 0 shows as 1 and 250 as 100.
    cache_size_spin->setValue(std::clamp(c.cache_max_size_gb, CACHE_SIZE_MIN_GB, CACHE_SIZE_MAX_GB));
    update_cache_size_display();

    // An unset directory shows as an empty field, which capture_dir_text turns back into "none"
    // when the settings are read.
    capture_dir_edit->setText(QString::fromStdString(c.tethering_capture_dir.value_or(std::string())));
    tethering_enabled_checkbox->setChecked(c.tethering_enabled);
    delete_after_download_checkbox->setChecked(c.tethering_delete_after_download);
    select_by_value(tethering_backend_combo, QString::fromStdString(c.tethering_backend), 0);
    telemetry_checkbox->setChecked(c.telemetry_enabled);
}

void PreferencesDialog::update_cache_size_display() {
    if (!cache_manager) {
        cache_status_label->setText(QStringLiteral("Cache not initialized"));
        return;
    }
    // This also runs from the constructor by way of load_settings, so a failing cache query is
    // shown in the label instead of preventing the dialog from opening.
    try {
        const CacheStats stats = cache_manager->get_stats();
        if (stats.enabled)
            cache_status_label->setText(QStringLiteral("Current size: %1 MB").arg(stats.size_mb, 0, 'f', 1));
        else
            cache_status_label->setText(QStringLiteral("Cache disabled or unavailable"));
    } catch (const std::exception& e) {
        cache_status_label->setText(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
    }
}

void PreferencesDialog::clear_cache() {
    const auto answer = show_question(this, QStringLiteral("Clear Cache"),
                                      QStringLiteral("This will clear all cached processed images.\n\n"
                                                     "The cache will rebuild automatically as you use the "
                                                     "application.\n\nContinue?"));
    // Any other answer, including dismissing the question, leaves the cache alone.
    if (answer != QMessageBox::Yes) return;
    // The manager is checked after the question, so without one the user still confirms first and
    // then gets the warning.
    if (!cache_manager) {
        show_warning(this, QStringLiteral("Error"), QStringLiteral("Cache manager not available."));
        return;
    }
    try {
        if (cache_manager->clear_all()) {
            // The size is read again before the success message, so the label behind the message
            // box already shows the new figure.
            update_cache_size_display();
            show_success(this, QStringLiteral("Cache Cleared"), QStringLiteral("Cache cleared successfully."));
        } else {
            show_warning(this, QStringLiteral("Error"), QStringLiteral("Failed to clear cache."));
        }
    } catch (const std::exception& e) {
        // Failure arrives in two ways, a false result or an exception; the exception's text is
        // shown because it carries the reason.
        show_error(this, QStringLiteral("Error"), QStringLiteral("Error clearing cache: ") + QString::fromUtf8(e.what()));
    }
}

void PreferencesDialog::browse_capture_directory() {
    const QString current = capture_dir_edit->text();
    // The chooser opens at the typed path only if that is an existing folder; an empty field, a
    // file or a missing folder starts it at the home directory.
    const QString start =
        !current.isEmpty() && QFileInfo(current).isDir() ? current : QDir::homePath();
    const QString chosen =
        prompter().existing_directory({this, QStringLiteral("Select Capture Destination"), start, {}});
    // An empty result means nothing was chosen, and the field keeps its text. A chosen folder only
    // fills the field; it reaches a record through get_settings.
    if (!chosen.isEmpty()) capture_dir_edit->setText(chosen);
}

std::unique_ptr<QDialog> PreferencesDialog::create_tethering_setup_dialog() {
    // The dialog has both a parent, which places it over the preferences, and a unique_ptr.
    // Deleting it through the pointer also removes it from its parent, so the pointer must be let
    // go before the preferences dialog is destroyed, or both would delete it.
    auto dialog = std::make_unique<QDialog>(this);
    dialog->setWindowTitle(QStringLiteral("Tethering Setup Instructions"));
    dialog->setMinimumSize(560, 420);
    auto* layout = new QVBoxLayout(dialog.get());

    auto* intro = new QLabel(QStringLiteral(
        "Tethering requires <b>gphoto2</b> and <b>libgphoto2</b>, installed via Homebrew. Installation "
        "requires administrator privileges, and the app will prompt for your admin password each time "
        "tethering is activated."), dialog.get());
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* steps = new QPlainTextEdit(dialog.get());
    steps->setReadOnly(true);
    QFont mono;
    // The families are tried in order; the style hint asks for another fixed-width font if none of
    // them is installed.
    mono.setFamilies({QStringLiteral("Menlo"), QStringLiteral("Monaco"), QStringLiteral("Courier New")});
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(11);
    steps->setFont(mono);
    steps->setPlainText(QStringLiteral(
        "Step 1 — Install Homebrew (skip if already installed):\n"
        "/bin/bash -c \"$(curl -fsSL https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh)\"\n"
        "\n"
        "Step 2 — Install gphoto2:\n"
        "brew install gphoto2\n"
        "\n"
        "Step 3 — Install libgphoto2:\n"
        "brew install libgphoto2\n"
        "\n"
        "Step 4 — Confirm gphoto2 is working:\n"
        "gphoto2\n"
        "\n"
        "Step 5 — Connect your camera via USB and confirm it is detected:\n"
        "gphoto2 --auto-detect\n"
        "\n"
        "If your camera appears in the list, you're ready to go."));
    layout->addWidget(steps, 1);

    auto* usage = new QLabel(QStringLiteral(
        "<b>Using tethering:</b> Enable it below, then restart the app. A <i>Connect</i> button will appear "
        "in the toolbar — click it after your camera is plugged in. Capture a test image to confirm the "
        "connection. If it drops, click Connect again to reconnect."), dialog.get());
    usage->setTextFormat(Qt::RichText);
    usage->setWordWrap(true);
    layout->addWidget(usage);

    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog.get());
    connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    return dialog;
}

// The temporary pointer lives until the end of this statement, so the dialog exists for as long as
// exec runs and is deleted right after.
void PreferencesDialog::show_tethering_setup() { create_tethering_setup_dialog()->exec(); }

// Returns the first problem found, capture destination before cache size, together with the
// control to correct. A result without a control means that everything is acceptable, and accept
// relies on that.
PreferencesDialog::InputProblem PreferencesDialog::find_input_problem() const {
    // An empty or blank field skips these checks, because having no capture destination is a valid
    // setting.
    if (const auto dir = capture_dir_text(capture_dir_edit)) {
        if (!QDir::isAbsolutePath(*dir))
            return {QStringLiteral("The capture destination \"%1\" is not a full folder path. "
                                   "Choose a folder with Browse... or leave the field empty.")
                        .arg(*dir),
                    capture_dir_edit};
        const QFileInfo info(*dir);
        // Only an existing non-folder is refused. An absolute path that does not exist yet passes,
        // so a record may name a folder still to be created.
        if (info.exists() && !info.isDir())
            return {QStringLiteral("The capture destination \"%1\" is a file, not a folder.").arg(*dir),
                    capture_dir_edit};
    }
    // The field's text is checked because value() gives the last number the spin box took over,
    // which can differ from what is still being typed, such as an emptied field.
    if (!cache_size_spin->hasAcceptableInput())
        return {QStringLiteral("Max Cache Size must be a whole number of GB from %1 to %2.")
                    .arg(CACHE_SIZE_MIN_GB)
                    .arg(CACHE_SIZE_MAX_GB),
                cache_size_spin};
    return {};
}

QString PreferencesDialog::validation_error() const { return find_input_problem().message; }

// Overrides the dialog's normal closing: the base accept runs only for valid input. Otherwise the
// dialog stays open with all entries kept, and the user can correct the field and press OK again.
void PreferencesDialog::accept() {
    const InputProblem problem = find_input_problem();
    if (!problem.control) {
        QDialog::accept();
        return;
    }
    // Show the offending control before the warning, so the user sees what to correct.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(problem.control)) tabs->setCurrentIndex(i);
    // Focus is set after the page switch, when the control's tab is the one showing, and before
    // the warning, so the user can type straight away once it is closed.
    problem.control->setFocus();
    show_warning(this, QStringLiteral("Invalid Setting"), problem.message);
}

OrderedJson PreferencesDialog::get_settings() const {
    // Starting from the old record's data rather than an empty object keeps the settings this
    // dialog has no control for; the lines below overwrite single keys.
    OrderedJson data = config->to_config_data();
    const int thumbnail = thumbnail_size_combo->currentData().toInt();
    data["thumbnail_size"]["width"] = thumbnail;
    data["thumbnail_size"]["height"] = thumbnail;
    data["general"]["thumbnail_display_mode"] = thumbnail_display_mode_combo->currentData().toString().toStdString();

    OrderedJson& advanced = data["advanced"];
    advanced["working_image_max_dim"] = working_image_combo->currentData().toInt();
    advanced["preload_enabled"] = preload_checkbox->isChecked();
    advanced["awb_method"] = awb_method_combo->currentData().toString().toStdString();

    data["cache"]["enabled"] = cache_enabled_checkbox->isChecked();
    data["cache"]["max_size_gb"] = cache_size_spin->value();

    OrderedJson& tethering = data["tethering"];
    tethering["enabled"] = tethering_enabled_checkbox->isChecked();
    const auto capture_dir = capture_dir_text(capture_dir_edit);
    // Both branches are spelled as OrderedJson because the conditional needs one common type. A
    // blank field is stored as null, not as an empty string.
    tethering["capture_dir"] = capture_dir ? OrderedJson(capture_dir->toStdString()) : OrderedJson(nullptr);
    tethering["backend"] = tethering_backend_combo->currentData().toString().toStdString();
    tethering["delete_after_download"] = delete_after_download_checkbox->isChecked();

    data["telemetry"]["enabled"] = telemetry_checkbox->isChecked();
    // Hot folder has no control here: the path is taken from the old record, with an empty one
    // becoming null, and enabled is written as false whatever that record held.
    data["hot_folder"]["path"] = text_or_null(config->hot_folder_path);
    data["hot_folder"]["enabled"] = false;
    return data;
}

// Builds a separate record from the controls as they are now and does no checking of its own, so
// call it after accept has let the dialog close. The caller gets the new record; config stays as
// it was.
std::shared_ptr<AppConfig> PreferencesDialog::confirmed_config() const {
    auto record = AppConfig::create_from_config_data(get_settings());
    // The file path is set on the new record directly, so that it stays tied to the same
    // configuration file as the old one.
    record->_config_filepath = config->_config_filepath;
    return record;
}

}  // namespace framory
