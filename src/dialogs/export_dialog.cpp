/*
 * Gathers the choices for an image export in one dialog and returns them as a single options
 * value. Construction builds and connects the widgets, copies the configuration into them and then
 * fits the window to its contents. From then on the widgets hold the state, apart from the output
 * folder, which is kept in output_dir_ and only mirrored in a line edit. Signals lead to small
 * update methods that read the widgets afresh, so they can run repeatedly and in different orders.
 * The dialog only reads its configuration; a separate function copies chosen options back into
 * one.
 */
#include "dialogs/export_dialog.h"

#include "config.h"
#include "core/gui/icons.h"
#include "core/gui/prompter.h"
#include "core/gui/qt_colors.h"
#include "core/gui/screen_fit.h"
#include "ui_widgets/content_sized_scroll_area.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace framory {
namespace {

// Limits both the spin box and the stored start number. The example pads to at least four digits,
// so five-digit numbers still appear in full.
constexpr int SEQUENCE_MAX = 99999;
constexpr int INDENT = 22;

QString today_text() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

// Returns bare declarations without a selector, so the result can serve as a label's whole style
// sheet or be placed inside a rule, as the advanced toggle does.
QString muted_style(int pixels) {
    return QStringLiteral("color: %1; font-size: %2px;").arg(to_qstring(Colors::TEXT_MUTED)).arg(pixels);
}

// The first item added becomes the current one, so list order sets the default that remains when a
// stored value matches nothing. The value goes in as item data, where select_value looks for it.
QComboBox* make_combo(QWidget* parent, std::initializer_list<std::pair<const char*, QVariant>> items) {
    auto* combo = new QComboBox(parent);
    combo->setMinimumWidth(110);
    for (const auto& [text, value] : items) combo->addItem(QString::fromUtf8(text), value);
    return combo;
}

// Selects the item whose value is value; false (selection unchanged) when there is none.
bool select_value(QComboBox* combo, const QVariant& value) {
    const int index = combo->findData(value);
    if (index < 0) return false;
    combo->setCurrentIndex(index);
    return true;
}

// A section: its icon and bold title above a rounded frame holding the section's controls.
QVBoxLayout* add_section(QVBoxLayout* parent_layout, QWidget* parent, const QIcon& icon, const QString& title) {
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    auto* icon_label = new QLabel(parent);
    icon_label->setPixmap(icon.pixmap(16, 16));
    header->addWidget(icon_label);
    auto* title_label = new QLabel(title, parent);
    title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12px; color: %1;")
                                   .arg(to_qstring(Colors::TEXT_SECONDARY)));
    header->addWidget(title_label);
    header->addStretch(1);
    parent_layout->addLayout(header);

    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("exportSection"));
    // The object name in the selector keeps the background and rounded corners on this frame; a
    // bare declaration would also reach the controls inside it.
    frame->setStyleSheet(QStringLiteral("QFrame#exportSection { background-color: %1; border-radius: 8px; }")
                             .arg(to_qstring(Colors::BACKGROUND_MEDIUM)));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(8);
    parent_layout->addWidget(frame);
    return layout;
}

// The row is attached to the given layout before it is returned, so callers only add widgets to it
// and never insert or delete it themselves.
QHBoxLayout* indented_row(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(INDENT, 0, 0, 0);
    layout->addLayout(row);
    return row;
}

}  // namespace

// Copies every option into the configuration object in memory and nothing more. remember_settings
// is copied like the rest and does not decide whether the others are, so that choice belongs to
// the caller. A new option needs a line here as well as in load_settings and get_options, or it
// will not survive from one dialog to the next.
void remember_export_options(AppConfig& config, const ExportOptions& o) {
    config.export_selected_only = o.selected_only;
    config.export_clear_workspace = o.clear_workspace;
    config.export_subfolder_name = o.subfolder_name;
    config.export_directory_path = o.output_dir;
    config.export_directory_in_subfolder = o.directory_in_subfolder;
    config.export_prepend_date = o.prepend_date;
    config.export_prepend_batch = o.prepend_batch;
    config.export_prepend_section = o.prepend_section;
    config.export_batch_name = o.batch_name;
    config.export_sequence_start = o.sequence_start;
    config.export_remember_settings = o.remember_settings;
    config.export_destination_mode = o.destination_mode;
    config.export_naming_mode = o.naming_mode;
    config.export_dpi = o.dpi;
    config.export_image_size = o.image_size;
    config.export_format = o.format;
    config.export_jpg_quality = o.jpg_quality;
    config.export_tiff_bitdepth = o.tiff_bitdepth;
    config.export_tiff_compression = o.tiff_compression;
    config.export_dual_dust_versions = o.dual_dust_versions;
    config.export_sharpen_output = o.sharpen_output;
    config.export_preserve_metadata = o.preserve_metadata;
    config.export_show_advanced = o.show_advanced;
}

// Drops characters that Windows forbids in file names along with control characters, and turns
// spaces into underscores: "Roll 5: A/B" gives "Roll_5_AB". Cleaning a cleaned name changes
// nothing, which on_batch_name_changed relies on when it compares the two.
QString clean_batch_name(const QString& text) {
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c)) continue;
        if (c.category() == QChar::Other_Control) continue;  // NUL, tabs, line breaks, escapes
        cleaned.append(c == QLatin1Char(' ') ? QLatin1Char('_') : c);
    }
    // Plain spaces are underscores by now, so " A " ends as "_A_"; only other blanks at the ends,
    // such as a no-break space, are trimmed here.
    return cleaned.trimmed();
}

// Tests a name without changing it, unlike clean_batch_name, so the user's text stays in the field
// while update_export_button explains the refusal. An empty name is accepted.
bool is_safe_subfolder_name(const QString& text) {
    if (text.isEmpty()) return true;
    for (const QChar c : text) {
        // A separator would make the name a path of several parts, and a colon can name a drive on
        // Windows.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) return false;
        if (c.category() == QChar::Other_Control) return false;
    }
    // "..", "..." (and ".. " once Windows drops trailing blanks and dots) lead out of the
    // source folder; "." is the source folder itself.
    const QString bare = text.trimmed();
    // all_of is true for an empty range, so a name made only of blanks counts as only dots too;
    // the length test below lets it pass, as it does ".", while ".." is refused.
    const bool only_dots = std::all_of(bare.begin(), bare.end(), [](QChar c) { return c == QLatin1Char('.'); });
    return !(only_dots && bare.size() >= 2);
}

// A null configuration is replaced by a default one, so config_ can be dereferenced without a
// test. The order of the calls matters: load_settings writes to widgets that build creates, and
// the final fit measures them with the loaded values in place.
ImageExportDialog::ImageExportDialog(std::shared_ptr<AppConfig> config, QWidget* parent, int selected_count,
                                     int total_count)
    : QDialog(parent), config_(config ? std::move(config) : std::make_shared<AppConfig>()),
      selected_count_(selected_count), total_count_(total_count) {
    build();
    load_settings();
    fit_to_contents();
}

// Creates the widgets with placeholder values and connects them last. Nothing is read from the
// configuration here; load_settings replaces the initial texts and check states afterwards.
void ImageExportDialog::build() {
    setWindowTitle(QStringLiteral("Export Images"));
    setModal(true);
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    // Header: icon, title and the scope line.
    auto* header = new QHBoxLayout();
    auto* icon = new QLabel(this);
    icon->setPixmap(icon_export().pixmap(28, 28));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Export Images"), this);
    QFont title_font = title->font();
    title_font.setBold(true);
    title_font.setPointSize(14);
    title->setFont(title_font);
    titles->addWidget(title);
    scope_label = new QLabel(this);
    scope_label->setStyleSheet(muted_style(12));
    titles->addWidget(scope_label);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    selected_only_checkbox = new QCheckBox(QStringLiteral("Export selected images only"), this);
    layout->addWidget(selected_only_checkbox);

    // The sections and the two closing check boxes scroll between the header and the buttons when
    // the screen is too short for all of them (advanced options open, a low laptop screen).
    auto* body = new QWidget(this);
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(12);

    // Format & Size.
    QVBoxLayout* format_section = add_section(body_layout, body, icon_image(), QStringLiteral("Format & Size"));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    // Many controls are created with the dialog as parent; adding them to a section's layout moves
    // them to the widget that owns that layout. The format's visible text is also what get_options
    // returns and what the update methods compare, so renaming an item changes behaviour.
    format_combo = make_combo(this, {{"JPG", QStringLiteral("JPG")}, {"TIFF", QStringLiteral("TIFF")}});
    quality_label = new QLabel(QStringLiteral("Quality:"), this);
    quality_combo = make_combo(this, {{"Standard (85)", 85}, {"High (95)", 95}});
    bitdepth_label = new QLabel(QStringLiteral("Bit depth:"), this);
    bitdepth_combo = make_combo(this, {{"8-bit", 8}, {"16-bit", 16}});
    compression_label = new QLabel(QStringLiteral("Compression:"), this);
    compression_combo = make_combo(this, {{"LZW", QStringLiteral("lzw")}, {"None", QStringLiteral("none")}});
    // The labels themselves are the stored size values. If one is reworded, load_settings can
    // still find it by its first word, so that word should stay unique and unchanged.
    size_combo = make_combo(this, {{"Original", QStringLiteral("Original")},
                                   {"S (800px)", QStringLiteral("S (800px)")},
                                   {"M (1600px)", QStringLiteral("M (1600px)")},
                                   {"L (2400px)", QStringLiteral("L (2400px)")}});
    sharpen_checkbox = new QCheckBox(QStringLiteral("Sharpen output"), this);
    sharpen_checkbox->setToolTip(QStringLiteral("Apply a light sharpening pass tuned for camera-scanned film\n"
                                                "to the exported image (after resizing)"));
    grid->addWidget(new QLabel(QStringLiteral("Format:"), this), 0, 0);
    grid->addWidget(format_combo, 0, 1);
    grid->addWidget(quality_label, 0, 2);
    grid->addWidget(quality_combo, 0, 3);
    grid->addWidget(bitdepth_label, 1, 0);
    grid->addWidget(bitdepth_combo, 1, 1);
    grid->addWidget(compression_label, 1, 2);
    grid->addWidget(compression_combo, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Size:"), this), 2, 0);
    grid->addWidget(size_combo, 2, 1);
    grid->addWidget(sharpen_checkbox, 2, 2, 1, 2);
    format_section->addLayout(grid);

    advanced_toggle = new QToolButton(this);
    advanced_toggle->setCheckable(true);
    advanced_toggle->setAutoRaise(true);
    advanced_toggle->setText(QStringLiteral("Show advanced options"));
    advanced_toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; "
                                                  "text-decoration: underline; %1 }")
                                       .arg(muted_style(12)));
    format_section->addWidget(advanced_toggle, 0, Qt::AlignLeft);

    advanced_widget = new QWidget(this);
    auto* advanced = new QGridLayout(advanced_widget);
    advanced->setContentsMargins(0, 0, 0, 0);
    // Each label must keep the form "number DPI": load_settings searches for that text, and
    // get_options reads the number back from its first word.
    dpi_combo = make_combo(advanced_widget, {{"72 DPI", 72}, {"300 DPI", 300}, {"2400 DPI", 2400}, {"4400 DPI", 4400}});
    preserve_metadata_checkbox = new QCheckBox(QStringLiteral("Preserve metadata (JPEG)"), advanced_widget);
    preserve_metadata_checkbox->setToolTip(QStringLiteral("Copy EXIF metadata (capture date, camera info) from the source\n"
                                                          "file into exported JPEGs"));
    dual_dust_checkbox = new QCheckBox(QStringLiteral("Also export copies without dust reduction"), advanced_widget);
    dual_dust_checkbox->setToolTip(QStringLiteral("For images with dust reduction enabled, also export a version\n"
                                                  "without dust reduction (with _undusted suffix) for archival purposes"));
    advanced->addWidget(new QLabel(QStringLiteral("DPI:"), advanced_widget), 0, 0);
    advanced->addWidget(dpi_combo, 0, 1);
    advanced->addWidget(preserve_metadata_checkbox, 0, 2);
    advanced->addWidget(dual_dust_checkbox, 1, 0, 1, 3);
    // Matches the unchecked toggle; load_settings may open the panel again through
    // update_advanced_visibility.
    advanced_widget->setVisible(false);
    format_section->addWidget(advanced_widget);

    // File Naming.
    QVBoxLayout* naming = add_section(body_layout, body, icon_rename(), QStringLiteral("File Naming"));
    auto* batch_row = new QHBoxLayout();
    batch_row->addWidget(new QLabel(QStringLiteral("Batch name:"), this));
    batch_name_edit = new QLineEdit(QStringLiteral("Batch"), this);
    batch_name_edit->setToolTip(QStringLiteral("Used in sequential file names and the dated destination subfolder"));
    batch_row->addWidget(batch_name_edit, 1);
    naming->addLayout(batch_row);
    keep_names_radio = new QRadioButton(QStringLiteral("Keep original file names"), this);
    sequential_radio = new QRadioButton(QStringLiteral("Number sequentially"), this);
    // The group makes the two radio buttons exclude each other whatever widget they end up in. The
    // destination pair below has its own group, so a choice in one pair never clears the other.
    auto* naming_group = new QButtonGroup(this);
    naming_group->addButton(keep_names_radio);
    naming_group->addButton(sequential_radio);
    naming->addWidget(keep_names_radio);
    naming->addWidget(sequential_radio);
    QHBoxLayout* sequence_row = indented_row(naming);
    prepend_date_checkbox = new QCheckBox(QStringLiteral("Date (YYYYMMDD)"), this);
    prepend_batch_checkbox = new QCheckBox(QStringLiteral("Batch name"), this);
    prepend_section_checkbox = new QCheckBox(QStringLiteral("Section number"), this);
    sequence_start_label = new QLabel(QStringLiteral("Start at:"), this);
    sequence_start_spin = new QSpinBox(this);
    sequence_start_spin->setRange(0, SEQUENCE_MAX);
    sequence_start_spin->setValue(1);
    sequence_start_spin->setFixedWidth(80);
    sequence_start_spin->setToolTip(QStringLiteral("Number given to the first exported image"));
    sequence_row->addWidget(prepend_date_checkbox);
    sequence_row->addWidget(prepend_batch_checkbox);
    sequence_row->addWidget(prepend_section_checkbox);
    sequence_row->addStretch(1);
    sequence_row->addWidget(sequence_start_label);
    sequence_row->addWidget(sequence_start_spin);
    example_label = new QLabel(QStringLiteral("Example: 0001.jpg"), this);
    example_label->setStyleSheet(QStringLiteral("color: %1;").arg(to_qstring(Colors::TEXT_MUTED)));
    indented_row(naming)->addWidget(example_label);

    // Destination.
    QVBoxLayout* destination = add_section(body_layout, body, icon_folder_open(), QStringLiteral("Destination"));
    auto* subfolder_row = new QHBoxLayout();
    subfolder_radio = new QRadioButton(QStringLiteral("Next to originals, in subfolder:"), this);
    subfolder_edit = new QLineEdit(QStringLiteral("processed"), this);
    subfolder_row->addWidget(subfolder_radio);
    subfolder_row->addWidget(subfolder_edit, 1);
    destination->addLayout(subfolder_row);
    directory_radio = new QRadioButton(QStringLiteral("Choose folder:"), this);
    destination->addWidget(directory_radio);
    auto* destination_group = new QButtonGroup(this);
    destination_group->addButton(subfolder_radio);
    destination_group->addButton(directory_radio);
    QHBoxLayout* folder_row = indented_row(destination);
    directory_edit = new QLineEdit(this);
    // Typing is blocked because this field only shows output_dir_. New paths come in through
    // load_settings or browse_output_dir, which set both together.
    directory_edit->setReadOnly(true);
    directory_edit->setPlaceholderText(QStringLiteral("Select output folder..."));
    browse_button = new QPushButton(icon_browse(), QStringLiteral(" Browse..."), this);
    // Push buttons in a dialog are auto-default, so without this Browse could take the Enter key
    // from the export button.
    browse_button->setAutoDefault(false);
    folder_row->addWidget(directory_edit, 1);
    folder_row->addWidget(browse_button);
    // Created without text, since its label holds the current date and batch name;
    // update_dated_subfolder_label writes it.
    dated_subfolder_checkbox = new QCheckBox(this);
    indented_row(destination)->addWidget(dated_subfolder_checkbox);

    clear_workspace_checkbox = new QCheckBox(QStringLiteral("Clear workspace after export"), this);
    remember_checkbox = new QCheckBox(QStringLiteral("Remember these settings for next time"), this);
    body_layout->addWidget(clear_workspace_checkbox);
    body_layout->addWidget(remember_checkbox);
    // fit_to_contents does nothing until this pointer is set, so it can be called before the body
    // is complete.
    body_scroll_ = new ContentSizedScrollArea(body, this);
    layout->addWidget(body_scroll_, 1);

    // Kept outside the scroll area so that the buttons stay in view however long the body grows.
    // The OK button serves as the export button and gets its text from update_scope.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    export_button = buttons->button(QDialogButtonBox::Ok);
    cancel_button = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected only now because the handlers read across sections: a format change, for instance,
    // also rebuilds the example from the naming controls.
    connect(selected_only_checkbox, &QCheckBox::toggled, this, [this] { update_scope(); });
    connect(format_combo, &QComboBox::currentIndexChanged, this, [this] { update_format_controls(); });
    connect(advanced_toggle, &QToolButton::toggled, this, [this] { update_advanced_visibility(); });
    connect(batch_name_edit, &QLineEdit::textChanged, this, [this] { on_batch_name_changed(); });
    // Switching toggles both radio buttons of a pair, so the handler runs twice; it only derives
    // state from the widgets, so the repeat changes nothing.
    for (QRadioButton* radio : {keep_names_radio, sequential_radio})
        connect(radio, &QRadioButton::toggled, this, [this] { update_naming_controls(); });
    for (QCheckBox* box : {prepend_date_checkbox, prepend_batch_checkbox, prepend_section_checkbox})
        connect(box, &QCheckBox::toggled, this, [this] { update_example(); });
    connect(sequence_start_spin, &QSpinBox::valueChanged, this, [this] { update_example(); });
    for (QRadioButton* radio : {subfolder_radio, directory_radio})
        connect(radio, &QRadioButton::toggled, this, [this] { update_folder_controls(); });
    connect(subfolder_edit, &QLineEdit::textChanged, this, [this] { update_export_button(); });
    connect(browse_button, &QPushButton::clicked, this, [this] { browse_output_dir(); });
}

// Copies the configuration into the widgets, replacing values the dialog cannot show with ones it
// can. The connections are live, so handlers already run while only part of the values is loaded.
// The update calls at the end settle the result.
void ImageExportDialog::load_settings() {
    const AppConfig& c = *config_;
    selected_only_checkbox->setChecked(c.export_selected_only);
    clear_workspace_checkbox->setChecked(c.export_clear_workspace);
    subfolder_edit->setText(QString::fromStdString(c.export_subfolder_name));
    dated_subfolder_checkbox->setChecked(c.export_directory_in_subfolder);
    prepend_date_checkbox->setChecked(c.export_prepend_date);
    prepend_batch_checkbox->setChecked(c.export_prepend_batch);
    prepend_section_checkbox->setChecked(c.export_prepend_section);
    // This passes through on_batch_name_changed, so a stored name with forbidden characters is
    // cleaned as it is loaded.
    batch_name_edit->setText(QString::fromStdString(c.export_batch_name));
    remember_checkbox->setChecked(c.export_remember_settings);
    dual_dust_checkbox->setChecked(c.export_dual_dust_versions);
    sharpen_checkbox->setChecked(c.export_sharpen_output);
    preserve_metadata_checkbox->setChecked(c.export_preserve_metadata);
    advanced_toggle->setChecked(c.export_show_advanced);

    const std::string& mode = c.export_destination_mode;
    // Three stored modes select the subfolder; every other text, unknown ones included, selects
    // the chosen folder. get_options writes back only "subfolder" or "directory".
    const bool subfolder = mode == "subfolder" || mode == "source" || mode == "suffix";
    (subfolder ? subfolder_radio : directory_radio)->setChecked(true);
    (c.export_naming_mode == "sequential" ? sequential_radio : keep_names_radio)->setChecked(true);

    // Taken over even if the folder has since disappeared; update_export_button tests it and
    // disables the export while the folder mode is active.
    output_dir_ = QString::fromStdString(c.export_directory_path);
    directory_edit->setText(output_dir_);
    sequence_start_spin->setValue(std::clamp(c.export_sequence_start, 0, SEQUENCE_MAX));

    // A resolution that is not offered falls back to 300: a stored 600 looks for "600 DPI", finds
    // nothing and selects the 300 entry.
    const int dpi_index = dpi_combo->findText(QStringLiteral("%1 DPI").arg(c.export_dpi));
    dpi_combo->setCurrentIndex(dpi_index >= 0 ? dpi_index : dpi_combo->findData(300));

    const QString size = QString::fromStdString(c.export_image_size);
    int size_index = size_combo->findText(size);
    // Without an exact match, the first item whose leading word begins the stored text wins. A
    // stored "M (2000px)" passes over "Original" and "S" and selects "M (1600px)"; if nothing
    // fits, the first item, "Original", is used.
    for (int i = 0; size_index < 0 && i < size_combo->count(); ++i)
        if (size.startsWith(size_combo->itemText(i).section(QLatin1Char(' '), 0, 0))) size_index = i;
    size_combo->setCurrentIndex(std::max(size_index, 0));

    select_value(format_combo, QString::fromStdString(c.export_format));
    select_value(bitdepth_combo, c.export_tiff_bitdepth);
    select_value(compression_combo, QString::fromStdString(c.export_tiff_compression));
    // The explicit fallback is needed because the first item is 85: a stored 90 becomes 95 instead
    // of staying at the combo's default.
    if (!select_value(quality_combo, c.export_jpg_quality)) select_value(quality_combo, 95);

    // A setter that meets an equal value sends no signal, so dependent labels, visibility and
    // enabled states would stay as built without these direct calls.
    update_advanced_visibility();
    update_format_controls();
    update_folder_controls();
    update_naming_controls();
    update_example();
    update_dated_subfolder_label();
    update_scope();
}

// The counterpart of load_settings: takes a snapshot of the controls without changing anything.
// Hidden and disabled controls are read too, so the TIFF settings survive an export as JPG, and
// the numbering choices survive one that keeps the original names.
ExportOptions ImageExportDialog::get_options() const {
    ExportOptions o;
    o.selected_only = selected_only_checkbox->isChecked();
    o.clear_workspace = clear_workspace_checkbox->isChecked();
    o.subfolder_name = subfolder_edit->text().toStdString();
    o.output_dir = output_dir_.toStdString();
    o.directory_in_subfolder = dated_subfolder_checkbox->isChecked();
    o.prepend_date = prepend_date_checkbox->isChecked();
    o.prepend_batch = prepend_batch_checkbox->isChecked();
    o.prepend_section = prepend_section_checkbox->isChecked();
    o.batch_name = batch_name_edit->text().toStdString();
    o.sequence_start = sequence_start_spin->value();
    o.remember_settings = remember_checkbox->isChecked();
    o.destination_mode = subfolder_radio->isChecked() ? "subfolder" : "directory";
    o.naming_mode = sequential_radio->isChecked() ? "sequential" : "original";
    bool number_read = false;
    // Takes the first word of the label, so "2400 DPI" gives 2400; a label that does not begin
    // with a number gives 300.
    const int dpi = dpi_combo->currentText().section(QLatin1Char(' '), 0, 0).toInt(&number_read);
    o.dpi = number_read ? dpi : 300;
    o.image_size = size_combo->currentText().toStdString();
    o.format = format_combo->currentText().toStdString();
    o.jpg_quality = quality_combo->currentData().toInt();
    o.tiff_bitdepth = bitdepth_combo->currentData().toInt();
    o.tiff_compression = compression_combo->currentData().toString().toStdString();
    o.dual_dust_versions = dual_dust_checkbox->isChecked();
    o.sharpen_output = sharpen_checkbox->isChecked();
    o.preserve_metadata = preserve_metadata_checkbox->isChecked();
    o.show_advanced = advanced_toggle->isChecked();
    return o;
}

// Asks for a folder, starting at the current one or at the home folder if none is set. Cancelling
// or picking an unusable folder leaves the earlier choice in force.
void ImageExportDialog::browse_output_dir() {
    const QString start = output_dir_.isEmpty() ? QDir::homePath() : output_dir_;
    const QString chosen =
        prompter().existing_directory({this, QStringLiteral("Select Output Folder"), start, QString()});
    if (chosen.isEmpty()) return;
    const QFileInfo info(chosen);
    // Tested before output_dir_ is touched, so a refused folder never replaces a usable one.
    if (!info.isAbsolute() || !info.isDir() || !info.isWritable()) {
        prompter().message_box({this, MessageKind::WARNING, QStringLiteral("Export Images"),
                                QStringLiteral("The folder \"%1\" cannot be written to. Please choose another "
                                               "folder.")
                                    .arg(QDir::toNativeSeparators(chosen)),
                                QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    // Stored as an absolute path with redundant parts removed, so "/a/b/../c" becomes "/a/c" and
    // no longer depends on the working directory.
    output_dir_ = QDir::cleanPath(info.absoluteFilePath());
    directory_edit->setText(output_dir_);
    // No signal of directory_edit is connected, so the button has to be refreshed directly.
    update_export_button();
}

// Cleans the name as it is typed or pasted, then refreshes the two labels that show it. Because of
// this, the other methods find an already cleaned name in the field.
void ImageExportDialog::on_batch_name_changed() {
    const QString text = batch_name_edit->text();
    const QString cleaned = clean_batch_name(text);
    if (cleaned != text) {
        // Read before setText, which moves the cursor to the end.
        const int cursor = batch_name_edit->cursorPosition();
        // Without the blocker setText would call this method again from within itself and refresh
        // the labels twice.
        const QSignalBlocker blocker(batch_name_edit);
        batch_name_edit->setText(cleaned);
        // The cleaned text can be shorter than the old position: typing "/" after "ab" leaves the
        // cursor at 3, which is brought back to 2.
        batch_name_edit->setCursorPosition(std::min(cursor, static_cast<int>(cleaned.size())));
    }
    update_example();
    update_dated_subfolder_label();
}

void ImageExportDialog::update_advanced_visibility() {
    const bool shown = advanced_toggle->isChecked();
    advanced_widget->setVisible(shown);
    advanced_toggle->setText(shown ? QStringLiteral("Hide advanced options") : QStringLiteral("Show advanced options"));
    fit_to_contents();
}

// Showing or hiding a control leaves size hints cached until a later layout event. They are
// dropped from the inside out, body first, then scroll area, then dialog, so that sizeHint() below
// already counts the change.
void ImageExportDialog::fit_to_contents() {
    if (!body_scroll_) return;  // still being built
    if (QLayout* body = body_scroll_->widget()->layout()) body->invalidate();
    body_scroll_->updateGeometry();
    layout()->invalidate();
    resize_within_screen(this, sizeHint());
}

// Shows the controls of the chosen format and hides the others with their labels. The metadata box
// sits in the advanced panel, so making it visible here has no effect on screen until that panel
// is open.
void ImageExportDialog::update_format_controls() {
    const bool jpg = format_combo->currentText() == QStringLiteral("JPG");
    for (QWidget* w : std::initializer_list<QWidget*>{quality_label, quality_combo, preserve_metadata_checkbox})
        w->setVisible(jpg);
    for (QWidget* w : std::initializer_list<QWidget*>{bitdepth_label, bitdepth_combo, compression_label, compression_combo})
        w->setVisible(!jpg);
    update_example();
    fit_to_contents();
}

// Controls of the inactive destination are disabled, not cleared, so switching back restores what
// was entered. The button is checked again because each mode has its own rule.
void ImageExportDialog::update_folder_controls() {
    const bool subfolder = subfolder_radio->isChecked();
    subfolder_edit->setEnabled(subfolder);
    directory_edit->setEnabled(!subfolder);
    browse_button->setEnabled(!subfolder);
    dated_subfolder_checkbox->setEnabled(!subfolder);
    update_export_button();
}

// Disabled boxes keep their ticks, and the example ignores them while original names are kept.
void ImageExportDialog::update_naming_controls() {
    const bool sequential = sequential_radio->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{prepend_date_checkbox, prepend_batch_checkbox,
                                                      prepend_section_checkbox, sequence_start_label,
                                                      sequence_start_spin})
        w->setEnabled(sequential);
    update_example();
}

// Builds a sample name from the same controls that get_options reads. Date, batch, section and
// number are joined with hyphens: with batch "Roll_5" and section ticked, the date unticked and
// start 7, a JPG gives "Roll_5-001-0007.jpg".
void ImageExportDialog::update_example() {
    const QString extension = format_combo->currentText() == QStringLiteral("TIFF") ? QStringLiteral("tiff")
                                                                                      : QStringLiteral("jpg");
    if (!sequential_radio->isChecked()) {
        example_label->setText(QStringLiteral("Example: original_name.") + extension);
        return;
    }
    QStringList parts;
    if (prepend_date_checkbox->isChecked()) parts << today_text();
    const QString batch = batch_name_edit->text();
    // An empty batch name adds no part, which avoids two hyphens in a row.
    if (prepend_batch_checkbox->isChecked() && !batch.isEmpty())
        parts << QString(batch).replace(QLatin1Char(' '), QLatin1Char('_'));
    // A fixed sample, not read from any control.
    if (prepend_section_checkbox->isChecked()) parts << QStringLiteral("001");
    // The width is a minimum: 7 becomes "0007", while 12345 stays as it is.
    parts << QStringLiteral("%1").arg(sequence_start_spin->value(), 4, 10, QLatin1Char('0'));
    example_label->setText(QStringLiteral("Example: ") + parts.join(QLatin1Char('-')) + QLatin1Char('.') + extension);
}

void ImageExportDialog::update_dated_subfolder_label() {
    const QString batch = batch_name_edit->text().trimmed();
    // Both values go in with one arg call, so a name containing "%2", which clean_batch_name
    // permits, is shown literally. An empty name is shown as "BatchName".
    dated_subfolder_checkbox->setText(QStringLiteral("Create dated subfolder (%1-%2)")
                                          .arg(today_text(), batch.isEmpty() ? QStringLiteral("BatchName") : batch));
}

// Words the scope line and the button from the two counts given at construction. With 3 of 10
// selected and the box ticked they read "3 of 10 images will be exported" and "Export 3 Images".
// Whether the button can be pressed is decided in update_export_button.
void ImageExportDialog::update_scope() {
    const bool selected_only = selected_only_checkbox->isChecked();
    const int count = selected_only ? selected_count_ : total_count_;
    if (total_count_ <= 0)
        scope_label->clear();
    else if (selected_only)
        scope_label->setText(QStringLiteral("%1 of %2 images will be exported").arg(selected_count_).arg(total_count_));
    else if (total_count_ == 1)
        scope_label->setText(QStringLiteral("1 image will be exported"));
    else
        scope_label->setText(QStringLiteral("All %1 images will be exported").arg(total_count_));
    // Tests the count in force, not the total, so an empty selection shows plain "Export" although
    // the scope line still names the total.
    if (count == 0)
        export_button->setText(QStringLiteral("Export"));
    else
        export_button->setText(QStringLiteral("Export %1 %2").arg(count).arg(count == 1 ? QStringLiteral("Image") : QStringLiteral("Images")));
}

// Looks for a reason against the chosen destination and disables the button while there is one.
// Only the active mode is tested, so a missing output folder does not block an export into a
// subfolder. The folder is looked up on disk at each call, not watched in between.
void ImageExportDialog::update_export_button() {
    QString problem;
    if (subfolder_radio->isChecked()) {
        if (!is_safe_subfolder_name(subfolder_edit->text()))
            problem = QStringLiteral("Enter a plain folder name for the subfolder (without /, \\, : or ..)");
    } else if (output_dir_.isEmpty()) {
        problem = QStringLiteral("Choose an output folder first");
    } else if (const QFileInfo info(output_dir_); !info.isAbsolute() || !info.isDir()) {
        problem = QStringLiteral("The output folder no longer exists: choose another folder");
    }
    export_button->setEnabled(problem.isEmpty());
    // Set in both cases, since an empty text removes the reason left by an earlier call.
    export_button->setToolTip(problem);
}

}  // namespace framory
