// The choices of one image export as the export dialog answers them: which images, format and
// size, file naming, destination and what happens afterwards. When the user asks to remember
// them, each key is stored in the settings field "export_" + key (output_dir as
// export_directory_path). A fresh record holds the settings' defaults.
#pragma once

#include "core/constants.h"

#include <string>

namespace framory {

struct ExportOptions {
    bool selected_only = Export.SELECTED_ONLY;
    bool clear_workspace = Export.CLEAR_WORKSPACE;
    std::string subfolder_name{Export.SUBFOLDER_NAME};
    std::string output_dir{Export.DIRECTORY_PATH};
    bool directory_in_subfolder = Export.DIRECTORY_IN_SUBFOLDER;
    bool prepend_date = Export.PREPEND_DATE;
    bool prepend_batch = Export.PREPEND_BATCH;
    bool prepend_section = Export.PREPEND_SECTION;
    std::string batch_name{Export.BATCH_NAME};
    int sequence_start = Export.SEQUENCE_START;
    bool remember_settings = Export.REMEMBER_SETTINGS;
    std::string destination_mode{Export.DESTINATION_MODE};  // "subfolder" or "directory"
    std::string naming_mode{Export.NAMING_MODE};            // "original" or "sequential"
    int dpi = Export.DPI;
    std::string image_size{Export.IMAGE_SIZE};  // "Original", "S (800px)", "M (1600px)", "L (2400px)"
    std::string format{Export.FORMAT};          // "JPG" or "TIFF"; anything else is written as JPEG
    int jpg_quality = Export.JPG_QUALITY;
    int tiff_bitdepth = Export.TIFF_BITDEPTH;                  // 8 or 16
    std::string tiff_compression{Export.TIFF_COMPRESSION};  // "lzw" or "none"
    bool dual_dust_versions = Export.DUAL_DUST_VERSIONS;
    bool sharpen_output = Export.SHARPEN_OUTPUT;
    bool preserve_metadata = Export.PRESERVE_METADATA;
    bool show_advanced = Export.SHOW_ADVANCED;

    friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

}  // namespace framory
