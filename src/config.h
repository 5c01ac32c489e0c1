// The settings record and its file "config.json". One record is loaded at start and shared by
// every component that reads settings (held as std::shared_ptr<AppConfig>; replacing it after
// Preferences re-points every holder). Nothing here saves on its own: whoever changes a field
// decides when to call save().
//
// The file layout (group and key of every field, its default, the order of groups and keys) is
// one table in config.cpp; reading, writing, the defaults and the comparison all follow it.
//
// The default "config.json" shipped at the resource root is dump_json(get_defaults()) byte for
// byte (a test checks it). After changing a default, regenerate it with
//   FRAMORY_WRITE_DEFAULT_CONFIG=1 build/tests/test_core --gtest_filter='ShippedDefaultConfig.*'
#pragma once

#include "core/json_io.h"
#include "core/process_presets.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace framory {

// A size stored as {"width": w, "height": h}.
struct ConfigSize {
    int width = 0;
    int height = 0;
    bool operator==(const ConfigSize&) const = default;
};

// The per-flag auto-process rotation of older files: whole degrees, or a text such as "auto".
using LegacyRotateValue = std::variant<int, std::string>;

struct AppConfig {
    // Every field holds its default (the values of get_defaults(), the built-in presets).
    AppConfig();
    ~AppConfig();
    AppConfig(const AppConfig&);
    AppConfig(AppConfig&&) noexcept;
    AppConfig& operator=(const AppConfig&);
    AppConfig& operator=(AppConfig&&) noexcept;

    ConfigSize thumbnail_size;
    int working_image_max_dim{};
    bool preload_enabled{};
    int default_jpeg_quality{};
    ConfigSize window_size;
    bool histogram_expanded{};
    bool metadata_expanded{};
    std::string toolbar_area;
    bool show_level_settings{};
    std::string thumbnail_display_mode;
    std::string default_aspect_ratio;
    bool remember_last_crop{};
    bool auto_center_crop{};
    int auto_crop_sensitivity{};
    int auto_crop_shrink_percent{};
    bool use_guide_crop{};
    double wb_std_dev_thresh{};
    double wb_bright_neutral_thresh{};
    std::string awb_method;
    bool tethering_enabled{};
    std::optional<std::string> tethering_capture_dir;
    std::string tethering_backend;
    bool tethering_delete_after_download{};
    bool hot_folder_enabled{};
    std::optional<std::string> hot_folder_path;
    bool auto_process_enabled{};
    std::string auto_process_selected_preset;
    std::vector<ProcessPreset> auto_process_presets;
    // Legacy per-flag auto-process settings: kept in the file, read only by the preset migration.
    bool auto_process_negative{};
    bool auto_process_smart_tone{};
    bool auto_process_bw{};
    bool auto_process_dust{};
    bool auto_process_auto_crop{};
    bool auto_process_auto_deskew{};
    LegacyRotateValue auto_process_rotate;
    bool auto_process_mirror{};
    bool auto_process_auto_wb{};
    bool export_selected_only{};
    bool export_clear_workspace{};
    std::string export_destination_mode;
    std::string export_subfolder_name;
    std::string export_suffix_text;
    std::string export_directory_path;
    std::string export_naming_mode;
    bool export_prepend_date{};
    bool export_prepend_batch{};
    bool export_prepend_section{};
    std::string export_batch_name;
    int export_dpi{};
    std::string export_image_size;
    bool export_dust_removal{};
    bool export_remember_settings{};
    bool export_directory_in_subfolder{};
    std::string export_format;
    int export_jpg_quality{};
    int export_tiff_bitdepth{};
    std::string export_tiff_compression;
    bool export_dual_dust_versions{};
    bool export_sharpen_output{};
    bool export_preserve_metadata{};
    bool export_show_advanced{};
    int export_sequence_start{};
    std::optional<std::string> acknowledged_update_version;
    bool cache_enabled{};
    int cache_max_size_gb{};
    bool eula_accepted{};
    bool paste_attr_negative{};
    bool paste_attr_tune{};
    bool paste_attr_white_balance{};
    bool paste_attr_crop{};
    bool paste_attr_transformations{};
    bool paste_attr_retouch{};
    std::string dust_removal_display_mode;
    bool telemetry_enabled{};
    bool suppress_raw_files_warning{};
    int export_count{};
    std::optional<std::string> export_count_since;  // local date "YYYY-MM-DD"
    std::string whats_new_seen;

    // The file this record was loaded from (empty: none); the target of save(). Not stored.
    std::string _config_filepath;
    // Set by load_from_file when the file could not be read and the defaults stand in for it:
    // the copy kept of the file (empty when none could be made). Not stored.
    std::optional<std::string> _unreadable_file_copy;

    // Reads the file; never fails. No file gives the defaults silently. A file that cannot be
    // read or understood is logged, copied aside (".bad", ".bad.1", ...) so the next save cannot
    // destroy it, and gives the defaults. The record remembers the path either way.
    static std::shared_ptr<AppConfig> load_from_file(const std::string& path);
    // Builds a record from a document in the layout of "config.json": missing keys take their
    // defaults, older keys are migrated, unknown keys are ignored. A value of the wrong type
    // takes its default and sizes are clamped to sane ranges (each logged). Throws
    // ConfigFormatError when the document is not an object, a group the migrations look into is
    // not an object, `preload_count` is not a number, or a stored preset is unusable.
    // The record remembers no path.
    static std::shared_ptr<AppConfig> create_from_config_data(const OrderedJson& data);
    // Every default in the file's layout, the built-in presets included.
    static OrderedJson get_defaults();

    // The record as a document in the file's layout: every group, every key, in file order.
    OrderedJson to_config_data() const;
    // Writes the whole record to path in one step (temporary file + rename): true on success;
    // false with the previous file untouched on failure (its reason in *error when given). Does
    // not create the folder.
    bool save_to_file(const std::string& path, std::string* error = nullptr) const;
    // save_to_file(_config_filepath). Throws std::runtime_error without a remembered path.
    bool save() const;

    // Adds count to export_count; first sets export_count_since to today when it is empty.
    void increment_export_count(int count = 1);
    // export_count 0, counted from today.
    void reset_export_count();

    // Process presets (none of these saves). Pointers stay valid until the list changes.
    const ProcessPreset* get_preset_by_name(std::string_view name) const;
    const ProcessPreset* get_active_preset() const;
    // Names in list order; an empty text for a preset without one.
    std::vector<std::string> get_preset_names() const;
    // Appends; false when the list is full, a preset of that name exists, or the preset is not
    // an object with a text name (it could not be read back).
    bool add_preset(ProcessPreset preset);
    // Replaces the first preset of that name in place (a built-in keeps builtin true); false
    // when no preset has the name or the new preset has no text name. The selection is kept.
    bool update_preset(std::string_view name, ProcessPreset preset);
    // Removes a non-built-in preset; when it was selected the selection moves to the first
    // preset left ("Slides" when none). False for a built-in preset or an unknown name.
    bool delete_preset(std::string_view name);
    bool is_preset_builtin(std::string_view name) const;
    bool can_add_preset() const;

    // Same settings (the remembered path is not compared).
    bool operator==(const AppConfig& other) const;
};

}  // namespace framory
