/*
 * Lets the user create or edit one process preset and hands it back as a JSON object. The
 * constructor builds the widgets and then fills them from a private copy of the preset, or from
 * the default settings when none is given. From then on the widgets hold the name, flags and
 * rotation, while the slider values live in _adjustments, and refresh_summary brings the display
 * in line after each change to them. Saving validates the name, turns both sources into a new
 * preset, mirrors the processing steps into the shared configuration and accepts the dialog. The
 * caller reads the outcome through get_result_preset once the dialog has been accepted.
 */
#include "dialogs/auto_process.h"

#include "config.h"
#include "core/constants.h"
#include "core/gui/icons.h"
#include "core/gui/message_box.h"
#include "core/pyformat.h"
#include "models/image_model.h"
#include "models/image_state.h"
#include "ui_widgets/image_operations_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace framory {
namespace {

// One entry of the rotation combo box. When automatic is set, degrees is ignored and the stored
// value is the string "auto".
struct RotationChoice {
    const char* label;
    int degrees;
    bool automatic;
};

// The position in this array is also the combo box index, so loading and saving both depend on the
// order. The first entry, no rotation, is the fallback for a missing or unmatched value and must
// stay at index 0.
constexpr std::array<RotationChoice, 5> ROTATION_CHOICES{{
    {"None", 0, false},
    {"90\u00B0 CW", 90, false},
    {"90\u00B0 CCW", -90, false},
    {"180\u00B0", 180, false},
    {"Auto (Face Detect)", 0, true},
}};

// Gives the form in which a rotation is stored in a preset: an integer such as -90, or the string
// "auto". load_preset compares against the same form, so a saved choice finds its own entry again.
OrderedJson rotation_value(const RotationChoice& choice) {
    return choice.automatic ? OrderedJson("auto") : OrderedJson(choice.degrees);
}

constexpr const char* NOTE_STYLE = "color: #856404; font-size: 11px; margin-left: 20px;";

// The label and tooltip are decoded as UTF-8, and the parent given here owns the box. The caller
// still has to add it to a layout.
QCheckBox* step_box(const char* text, const QIcon& icon, const char* tooltip, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setIcon(icon);
    box->setToolTip(QString::fromUtf8(tooltip));
    return box;
}

QLabel* note_label(const char* text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// Tells the manual white balance keys from the other adjustments; refresh_summary uses this to
// decide whether automatic white balance may be chosen.
bool is_wb_key(std::string_view key) {
    return std::find(PRESET_WB_ADJUSTMENTS.begin(), PRESET_WB_ADJUSTMENTS.end(), key) != PRESET_WB_ADJUSTMENTS.end();
}

// The sign is written for positive values and zero too, so 5 becomes "+5" and 0 becomes "+0".
std::string signed_int_text(int value) { return fmt::format("{:+d}", value); }

}  // namespace

// Turns one stored adjustment into a short label with a signed number. Clip values are stored as
// percentages and converted to slider positions first, so the text shows slider units rather than
// the number in the preset.
QString AutoProcessDialog::format_adjustment(std::string_view key, double value) {
    std::string label;
    std::string text;
    if (key == "exposure") {
        label = "Exposure";
        text = format_fixed_signed(value, 2);
    } else if (key == "saturation") {
        label = "Saturation";
        text = format_fixed_signed(value, 0);
    } else if (key == "shadow_clip") {
        label = "Black Clip";
        text = signed_int_text(shadow_clip_percent_to_slider(value));
    } else if (key == "highlight_clip") {
        label = "White Clip";
        text = signed_int_text(highlight_clip_percent_to_slider(value));
    } else if (key == "wb_temperature") {
        label = "Temp";
        text = format_fixed_signed(value, 0);
    } else if (key == "wb_tint") {
        label = "Tint";
        text = format_fixed_signed(value, 0);
    } else {
        // A key without its own label is shown under its raw name in the shortest general format,
        // so 0.5 reads "+0.5".
        label = std::string(key);
        text = fmt::format("{:+g}", value);
    }
    return QString::fromStdString(label + " " + text);
}

// The preset is copied, so edits never touch the caller's object, and a null preset is allowed.
// The image model is held as a plain pointer: it may be null, but otherwise must outlive the
// dialog. build_ui has to run before load_preset, which writes straight into the widgets.
AutoProcessDialog::AutoProcessDialog(QWidget* parent, std::shared_ptr<AppConfig> config, const ProcessPreset* preset,
                                     const QString& mode, const QStringList& existing_names, ImageModel* image_model)
    : QDialog(parent),
      config_(std::move(config)),
      preset_(preset ? std::make_unique<ProcessPreset>(*preset) : nullptr),
      mode_(mode),
      existing_names_(existing_names),
      image_model_(image_model) {
    build_ui();
    load_preset();
}

AutoProcessDialog::~AutoProcessDialog() = default;

void AutoProcessDialog::build_ui() {
    const bool is_new = mode_ == QLatin1String("new");
    if (is_new) {
        setWindowTitle(QStringLiteral("New Process Preset"));
    } else {
        // Any mode other than "new" gets the edit titles, and a missing preset or empty display
        // name falls back to "Preset".
        QString name = preset_ ? QString::fromStdString(preset_display_name(*preset_)) : QString();
        if (name.isEmpty()) name = QStringLiteral("Preset");
        setWindowTitle(QStringLiteral("Edit Preset: %1").arg(name));
    }
    setMinimumSize(430, 520);
    resize(480, 660);

    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(is_new ? QStringLiteral("New Process Preset") : QStringLiteral("Edit Process Preset"), this);
    QFont heading_font = heading->font();
    heading_font.setPointSize(14);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    auto* description = new QLabel(QStringLiteral("Configure which parameters to automatically apply to images:"), this);
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addSpacing(10);

    auto* name_group = new QGroupBox(QStringLiteral("Preset Name"), this);
    auto* name_layout = new QVBoxLayout(name_group);
    name_edit = new QLineEdit(name_group);
    name_edit->setMaxLength(MAX_NAME_LENGTH);
    name_edit->setPlaceholderText(QStringLiteral("Enter preset name..."));
    name_layout->addWidget(name_edit);
    layout->addWidget(name_group);

    validation_label = new QLabel(this);
    validation_label->setStyleSheet(QStringLiteral("color: #dc3545; font-size: 11px; margin-left: 8px;"));
    validation_label->hide();
    layout->addWidget(validation_label);
    layout->addSpacing(5);

    reset_checkbox = new QCheckBox(QStringLiteral("Reset adjustments before applying"), this);
    reset_checkbox->setToolTip(QStringLiteral("Restore image adjustments to their defaults before applying this preset"));
    layout->addWidget(reset_checkbox);

    auto* params = new QGroupBox(QStringLiteral("Parameters"), this);
    auto* params_layout = new QVBoxLayout(params);
    negative_checkbox = step_box("Negative Mode", icon_negative(), "Apply negative inversion to new images", params);
    smart_tone_checkbox = step_box("Smart Tone", icon_smart_tone(), "Apply automatic tone adjustment", params);
    bw_checkbox = step_box("Black + White", icon_bw(), "Convert images to black and white", params);
    dust_checkbox = step_box("Dust Reduction", icon_dust(), "Apply dust reduction to new images", params);
    params_layout->addWidget(negative_checkbox);
    params_layout->addWidget(smart_tone_checkbox);
    params_layout->addWidget(bw_checkbox);
    params_layout->addWidget(dust_checkbox);
    params_layout->addWidget(note_label(
        "\u26A0 Dust reduction is processor-intensive and best used sparingly. It may affect fine image details, "
        "so supervised use is recommended.",
        QStringLiteral("color: #856404; font-size: 11px; margin-left: 20px; margin-bottom: 6px;"), params));
    auto_crop_checkbox = step_box("Auto Crop", icon_crop(), "Automatically detect and apply crop", params);
    auto_deskew_checkbox =
        step_box("Auto Deskew", icon_auto_magic(), "Automatically detect and correct image skew", params);
    params_layout->addWidget(auto_crop_checkbox);
    params_layout->addWidget(auto_deskew_checkbox);

    auto* rotate_row = new QHBoxLayout();
    auto* rotate_icon = new QLabel(params);
    rotate_icon->setFixedSize(16, 16);
    rotate_icon->setPixmap(icon_rotate_right().pixmap(16, 16));
    rotate_row->addWidget(rotate_icon);
    rotate_row->addWidget(new QLabel(QStringLiteral("Rotate:"), params));
    rotate_combo = new QComboBox(params);
    // Items are added in array order without item data; the index alone links a row to its
    // RotationChoice.
    for (const RotationChoice& choice : ROTATION_CHOICES) rotate_combo->addItem(QString::fromUtf8(choice.label));
    rotate_combo->setToolTip(QStringLiteral("Automatically rotate images by specified degrees"));
    rotate_row->addWidget(rotate_combo);
    rotate_row->addStretch(1);
    params_layout->addLayout(rotate_row);

    mirror_checkbox =
        step_box("Mirror Horizontal", icon_flip_horizontal(), "Apply horizontal mirror to new images", params);
    auto_wb_checkbox = step_box("Auto Detect White Balance", icon_white_balance(),
                                "Automatically detect and apply white balance", params);
    params_layout->addWidget(mirror_checkbox);
    params_layout->addWidget(auto_wb_checkbox);
    auto_wb_note = note_label(
        "Auto White Balance is off because this preset carries a copied Temp/Tint. Clear the adjustments to use it.",
        QString::fromLatin1(NOTE_STYLE), params);
    // Stays hidden until refresh_summary finds a copied temperature or tint.
    auto_wb_note->hide();
    params_layout->addWidget(auto_wb_note);
    layout->addWidget(params);

    auto* adjust = new QGroupBox(QStringLiteral("Adjustments"), this);
    auto* adjust_layout = new QVBoxLayout(adjust);
    adjustments_summary = new QLabel(adjust);
    adjustments_summary->setWordWrap(true);
    adjust_layout->addWidget(adjustments_summary);
    auto* adjust_row = new QHBoxLayout();
    copy_button = new QPushButton(icon_copy(), QStringLiteral(" Copy from Selected Image"), adjust);
    copy_button->setToolTip(
        QStringLiteral("Take the exposure, saturation, clip and manual white balance values from the selected image"));
    // Without an image model there is nothing to copy from, so the button stays disabled for the
    // life of the dialog.
    copy_button->setEnabled(image_model_ != nullptr);
    clear_button = new QPushButton(icon_reset(), QStringLiteral(" Clear"), adjust);
    clear_button->setToolTip(QStringLiteral("Leave the sliders untouched when this preset is applied"));
    adjust_row->addWidget(copy_button);
    adjust_row->addWidget(clear_button);
    adjust_row->addStretch(1);
    adjust_layout->addLayout(adjust_row);
    layout->addWidget(adjust);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_button = new QPushButton(icon_cancel(), QStringLiteral(" Cancel"), this);
    save_button = new QPushButton(icon_save(), QStringLiteral(" Save"), this);
    // Pressing Enter in the name field triggers Save, except while validate_name has the button
    // disabled.
    save_button->setDefault(true);
    buttons->addWidget(cancel_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);

    // The connections come last because validate_name also writes to validation_label and
    // save_button, which must exist before the first text change arrives.
    connect(name_edit, &QLineEdit::textChanged, this, [this] { validate_name(); });
    connect(copy_button, &QPushButton::clicked, this, &AutoProcessDialog::_copy_from_selected_image);
    connect(clear_button, &QPushButton::clicked, this, &AutoProcessDialog::_clear_adjustments);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, &AutoProcessDialog::_save);
}

// Fills every control from the preset. The flags come from the default settings when there is no
// preset, and the name field then stays empty.
void AutoProcessDialog::load_preset() {
    const ProcessPreset source = preset_ ? *preset_ : get_default_preset_settings();
    if (preset_) name_edit->setText(QString::fromStdString(preset_display_name(*preset_)));
    reset_checkbox->setChecked(get_preset_flag(source, "reset_before_apply"));
    negative_checkbox->setChecked(get_preset_flag(source, "negative"));
    smart_tone_checkbox->setChecked(get_preset_flag(source, "smart_tone"));
    bw_checkbox->setChecked(get_preset_flag(source, "bw"));
    dust_checkbox->setChecked(get_preset_flag(source, "dust"));
    auto_crop_checkbox->setChecked(get_preset_flag(source, "auto_crop"));
    auto_deskew_checkbox->setChecked(get_preset_flag(source, "auto_deskew"));
    mirror_checkbox->setChecked(get_preset_flag(source, "mirror"));
    auto_wb_checkbox->setChecked(get_preset_flag(source, "auto_wb"));

    // Start from no rotation, so a preset without the key, or with a value that equals none of the
    // choices, such as 45, ends up there. A stored -90 matches the third entry and selects index
    // 2.
    rotate_combo->setCurrentIndex(0);
    if (const auto it = source.find("rotate"); it != source.end()) {
        for (std::size_t i = 0; i < ROTATION_CHOICES.size(); ++i) {
            if (py_equal(*it, rotation_value(ROTATION_CHOICES[i]))) {
                rotate_combo->setCurrentIndex(static_cast<int>(i));
                break;
            }
        }
    }

    // This must follow the loading of the flags, because refresh_summary may override the
    // automatic white balance box. A preset holding both auto_wb and a tint therefore opens with
    // that box cleared and disabled.
    _adjustments = get_preset_adjustments(preset_.get());
    refresh_summary();
    // Called explicitly because setting the text emits no signal when the text does not change. A
    // new preset with an empty name would otherwise start with Save enabled.
    validate_name();
}

// Checks the trimmed name, shows the problem if there is one, and enables Save to match.
// Duplicates are compared with case, so "Film" and "film" can coexist.
bool AutoProcessDialog::validate_name() {
    const QString name = name_edit->text().trimmed();
    QString problem;
    if (name.isEmpty()) {
        problem = QStringLiteral("Preset name cannot be empty");
    } else if (!(mode_ == QLatin1String("edit") && preset_ &&
                 name == QString::fromStdString(preset_display_name(*preset_))) &&
               existing_names_.contains(name, Qt::CaseSensitive)) {
        problem = QStringLiteral("A preset with this name already exists");
    }
    validation_label->setText(problem);
    validation_label->setVisible(!problem.isEmpty());
    save_button->setEnabled(problem.isEmpty());
    return problem.isEmpty();
}

// Brings the summary text, the Clear button and the white balance controls in line with
// _adjustments. Call it after every change to that list.
void AutoProcessDialog::refresh_summary() {
    if (_adjustments.empty()) {
        adjustments_summary->setText(QStringLiteral("None - this preset leaves the sliders as they are."));
        adjustments_summary->setStyleSheet(QStringLiteral("color: #888888; font-size: 12px;"));
    } else {
        QStringList parts;
        for (const auto& [key, value] : _adjustments) parts.push_back(format_adjustment(key, value));
        adjustments_summary->setText(parts.join(QStringLiteral("   ")));
        adjustments_summary->setStyleSheet(QStringLiteral("font-size: 12px;"));
    }
    clear_button->setEnabled(!_adjustments.empty());

    // A copied temperature or tint excludes automatic white balance. The box is unchecked as well
    // as disabled because saving reads its checked state even when it is greyed out. Clearing the
    // adjustments enables the box again but does not restore the earlier tick.
    const bool carries_wb = std::any_of(_adjustments.begin(), _adjustments.end(),
                                        [](const auto& entry) { return is_wb_key(entry.first); });
    if (carries_wb) auto_wb_checkbox->setChecked(false);
    auto_wb_checkbox->setEnabled(!carries_wb);
    auto_wb_note->setVisible(carries_wb);
}

// Replaces the preset's adjustments with those of the first image in the selection. Values at
// their neutral setting are left out, and if nothing remains the existing adjustments are kept.
void AutoProcessDialog::_copy_from_selected_image() {
    std::shared_ptr<ImageState> state;
    if (image_model_) {
        const std::vector<std::string> selection = image_model_->selection_in_order();
        if (!selection.empty()) state = image_model_->state(selection.front());
    }
    // Covers a missing model, an empty selection and an image without a state. Returning here also
    // means image_model_ is not null when the lock is taken below.
    if (!state) {
        show_info(this, QStringLiteral("No Image Selected"),
                  QStringLiteral("Select an image in the filmstrip first, then copy its adjustments."));
        return;
    }

    PresetAdjustmentValues retained;
    {
        // The lock covers only the reading of the fields. The block ends before any message box or
        // widget update, so the states are not held while the user interface runs.
        const auto lock = image_model_->lock_states();
        const bool manual_wb = state->wb_method == WhiteBalanceMethod::CUSTOM;
        // Temperature and tint count only when the image uses custom white balance; otherwise the
        // manual_wb test skips every key that reaches it. That is why it stands after the four
        // general keys and before the white balance ones. Unknown keys are skipped as well.
        for (const PresetAdjustment& adjustment : PRESET_ADJUSTMENTS) {
            double value = 0.0;
            if (adjustment.key == "exposure") value = state->exposure_adjustment;
            else if (adjustment.key == "saturation") value = state->saturation_adjustment;
            else if (adjustment.key == "shadow_clip") value = state->level_shadow_clip;
            else if (adjustment.key == "highlight_clip") value = state->level_highlight_clip;
            else if (!manual_wb) continue;
            else if (adjustment.key == "wb_temperature") value = state->wb_temperature;
            else if (adjustment.key == "wb_tint") value = state->wb_tint;
            else continue;
            // An exact comparison: with a neutral value of 0, a reading of 0 is dropped and 0.01
            // is kept. A dropped key is absent from the saved preset rather than stored as
            // neutral.
            if (value != adjustment.neutral) retained.emplace_back(adjustment.key, value);
        }
    }
    if (retained.empty()) {
        show_info(this, QStringLiteral("Nothing to Copy"),
                  QStringLiteral("The selected image has no exposure, saturation, clip or manual white balance adjustments."));
        return;
    }
    // The new list replaces the old one as a whole; nothing is merged, so a tint copied earlier
    // disappears if this image has none.
    _adjustments = std::move(retained);
    refresh_summary();
}

void AutoProcessDialog::_clear_adjustments() {
    _adjustments.clear();
    refresh_summary();
}

// Builds the preset from an empty object, so keys of the loaded preset that are not written here
// do not carry over. The builtin mark survives editing but is false for a new preset, even one
// seeded from a built-in.
ProcessPreset AutoProcessDialog::build_result() const {
    ProcessPreset result = ProcessPreset::object();
    result["name"] = name_edit->text().trimmed().toStdString();
    result["builtin"] = preset_ && mode_ != QLatin1String("new") ? get_preset_flag(*preset_, "builtin") : false;
    result["reset_before_apply"] = reset_checkbox->isChecked();
    result["negative"] = negative_checkbox->isChecked();
    result["smart_tone"] = smart_tone_checkbox->isChecked();
    result["bw"] = bw_checkbox->isChecked();
    result["dust"] = dust_checkbox->isChecked();
    result["auto_crop"] = auto_crop_checkbox->isChecked();
    result["auto_deskew"] = auto_deskew_checkbox->isChecked();
    // A combo box without a selection reports -1, which would become a huge index after the cast
    // and make at() throw. Clamping to 0 turns that case into no rotation.
    result["rotate"] = rotation_value(ROTATION_CHOICES.at(static_cast<std::size_t>(std::max(0, rotate_combo->currentIndex()))));
    result["mirror"] = mirror_checkbox->isChecked();
    result["auto_wb"] = auto_wb_checkbox->isChecked();
    // Adjustments sit beside the flags at the top level of the object, and only those present in
    // _adjustments get a key.
    for (const auto& [key, value] : _adjustments) result[std::string(key)] = value;
    return result;
}

// Repeats the name check, stores the result, then updates the configuration when there is one. The
// name, the reset flag and the slider adjustments go into the preset alone.
void AutoProcessDialog::_save() {
    if (!validate_name()) return;
    _result_preset = std::make_unique<ProcessPreset>(build_result());
    if (config_) {
        config_->auto_process_negative = negative_checkbox->isChecked();
        config_->auto_process_smart_tone = smart_tone_checkbox->isChecked();
        config_->auto_process_bw = bw_checkbox->isChecked();
        config_->auto_process_dust = dust_checkbox->isChecked();
        config_->auto_process_auto_crop = auto_crop_checkbox->isChecked();
        config_->auto_process_auto_deskew = auto_deskew_checkbox->isChecked();
        const RotationChoice& rotation =
            ROTATION_CHOICES.at(static_cast<std::size_t>(std::max(0, rotate_combo->currentIndex())));
        // The configuration takes the same two forms as the preset: the string "auto" or a number
        // of degrees.
        if (rotation.automatic) config_->auto_process_rotate = std::string("auto");
        else config_->auto_process_rotate = rotation.degrees;
        config_->auto_process_mirror = mirror_checkbox->isChecked();
        config_->auto_process_auto_wb = auto_wb_checkbox->isChecked();
    }
    // Comes last because accepting notifies listeners, and by then both the result and the
    // configuration must be complete.
    accept();
}

// Returns a copy of the saved preset, or nothing if the dialog was cancelled or not yet saved. The
// dialog result is checked too, so a preset kept from an earlier save is not returned after a
// later cancel.
std::optional<ProcessPreset> AutoProcessDialog::get_result_preset() const {
    if (!_result_preset || result() != QDialog::Accepted) return std::nullopt;
    return *_result_preset;
}

}  // namespace framory
