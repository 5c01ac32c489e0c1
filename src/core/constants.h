// The program's fixed numbers and names: five constant groups, the white-balance methods,
// and where per-user files and delivered data files live.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace framory {

struct UIConstants {
    static constexpr int DEFAULT_WINDOW_WIDTH = 1400;
    static constexpr int DEFAULT_WINDOW_HEIGHT = 900;
    static constexpr int DEFAULT_THUMBNAIL_WIDTH = 80;
    static constexpr int DEFAULT_THUMBNAIL_HEIGHT = 80;
    static constexpr std::string_view BACKGROUND_DARK = "#2a2a2a";
    static constexpr std::string_view BACKGROUND_MEDIUM = "#3a3a3a";
};

struct ImageProcessingConstants {
    // Settings defaults and preview sizes.
    static constexpr std::array<std::pair<int, std::string_view>, 3> WORKING_IMAGE_PRESETS{{
        {1200, "Standard (1200px)"},
        {1600, "High (1600px)"},
        {2400, "Ultra (2400px)"},
    }};
    static constexpr int DEFAULT_WORKING_IMAGE_MAX_DIM = 1600;
    static constexpr int DEFAULT_JPEG_QUALITY = 95;
    static constexpr int DEFAULT_PRELOAD_COUNT = 2;
    static constexpr double DEFAULT_WB_STD_DEV_THRESH = 9.0;
    static constexpr double DEFAULT_WB_BRIGHT_NEUTRAL_THRESH = 80.0;
    static constexpr int DEFAULT_AUTO_CROP_SENSITIVITY = 50;
    static constexpr int DEFAULT_AUTO_CROP_SHRINK_PERCENT = 4;
    // The ranges the adjustment panel offers; stored values are held to them.
    static constexpr int MAX_AUTO_CROP_SENSITIVITY = 100;
    static constexpr int MAX_AUTO_CROP_SHRINK_PERCENT = 10;

    // Smart Paste edge search around a placed guide crop.
    static constexpr int SMART_PASTE_SEARCH_PERCENT_H = 16;
    static constexpr int SMART_PASTE_SEARCH_PERCENT_V = 7;
    static constexpr double SMART_PASTE_PADDING_PERCENT = 2.0;
    static constexpr double SMART_PASTE_CONFIDENCE_THRESHOLD = 0.6;
    static constexpr double SMART_PASTE_MIN_CANDIDATE_CONFIDENCE = 0.5;
    static constexpr double SMART_PASTE_STRIP_PERCENT = 1.0;
    static constexpr int SMART_PASTE_STRIP_MIN_PX = 6;
    static constexpr int SMART_PASTE_STRIP_MAX_PX = 24;
    static constexpr double SMART_PASTE_STRIP_GAP_RATIO = 0.3;
    static constexpr double SMART_PASTE_MIN_STEP = 4.0;
    static constexpr double SMART_PASTE_BORDER_SCORE_MIN = 0.45;
    static constexpr double SMART_PASTE_SINGLE_EDGE_BORDER_MIN = 0.6;
    static constexpr double SMART_PASTE_SINGLE_EDGE_SUPPORT_MIN = 0.5;
    static constexpr double SMART_PASTE_CONFIDENCE_FLOOR = 0.3;
    static constexpr double SMART_PASTE_WIDTH_EXCESS_MAX_PERCENT = 35.0;
    static constexpr double SMART_PASTE_WIDTH_UNDERSHOOT_PERCENT = 2.0;
    static constexpr int SMART_PASTE_SUPPORT_BANDS = 24;
    static constexpr double SMART_PASTE_SUPPORT_FRACTION = 0.35;
    static constexpr double SMART_PASTE_SYMMETRY_TOLERANCE = 25.0;

    // Frame detection for negatives.
    static constexpr int EDGE_CROP_SPROCKET_PERCENTILE = 2;
    static constexpr int EDGE_CROP_TRANSITION_THRESHOLD = 1;
    static constexpr double EDGE_CROP_MIN_FRAME_RATIO = 0.5;
    static constexpr double EDGE_CROP_ASPECT_TOLERANCE = 0.15;
    static constexpr int EDGE_CROP_MARGIN = 2;
    static constexpr double EDGE_CROP_GRADIENT_MULT = 0.8;
    static constexpr int EDGE_CROP_REFINE_SEARCH_PCT = 5;
    static constexpr double EDGE_CROP_REFINE_GRADIENT_MULT = 0.8;

    // Skew detection.
    // The largest deskew angle an image stores, either way.
    static constexpr double MAX_DESKEW_ANGLE = 5.0;
    // Skew detection reaches as far as a deskew does, so that every tilt the program can
    // straighten is found.
    static constexpr double SKEW_MAX_ANGLE = MAX_DESKEW_ANGLE;
    static constexpr double SKEW_BORDER_PERCENT = 0.5;
    static constexpr double SKEW_MARGIN_PERCENT = 0.08;
    static constexpr int SKEW_CANNY_LOWER = 100;
    static constexpr int SKEW_CANNY_UPPER = 200;
    static constexpr int SKEW_HOUGH_THRESHOLD = 140;
    static constexpr int SKEW_MAX_LINE_GAP = 50;

    // Tone, clipping, revisions and file types.
    static constexpr double DEFAULT_HIGHLIGHT_CLIP = 0.3;
    static constexpr double TONE_CURVE_STRENGTH = 0.4;
    static constexpr int FILM_BASE_CLIPPED_LEVEL = 250;
    static constexpr int SCAN_CLIPPED_LEVEL = 250;
    static constexpr int SCAN_DARK_CLIPPED_LEVEL = 5;
    static constexpr double SCAN_CLIPPED_WARNING_FRACTION = 0.005;
    static constexpr int PIPELINE_CACHE_VERSION = 11;
    static constexpr int PROCESSING_REVISION = 1;
    // Lower case, with the dot; compare with the lower-cased suffix of a file name.
    static constexpr std::array<std::string_view, 6> SUPPORTED_EXTENSIONS{
        ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp"};
    static constexpr std::array<std::string_view, 26> RAW_EXTENSIONS{
        ".cr2", ".cr3", ".nef", ".nrw", ".arw", ".srf", ".sr2", ".raf", ".orf",
        ".rw2", ".pef", ".ptx", ".dng", ".raw", ".rwl", ".3fr", ".fff", ".iiq",
        ".srw", ".x3f", ".kdc", ".dcr", ".erf", ".mef", ".mos", ".mrw"};
};

struct CacheConstants {
    static constexpr bool DEFAULT_CACHE_ENABLED = true;
    static constexpr int DEFAULT_CACHE_MAX_SIZE_GB = 2;
};

struct TimingConstants {
    static constexpr int NETWORK_TIMEOUT = 10000;  // milliseconds
};

// Defaults of the export options, stored by the settings in the group "export_dialog".
struct ExportDefaults {
    static constexpr bool SELECTED_ONLY = true;
    static constexpr bool CLEAR_WORKSPACE = false;
    static constexpr std::string_view DESTINATION_MODE = "directory";
    static constexpr std::string_view SUBFOLDER_NAME = "processed";
    static constexpr std::string_view SUFFIX_TEXT = "_exported";
    static constexpr std::string_view DIRECTORY_PATH = "";
    static constexpr std::string_view NAMING_MODE = "original";
    static constexpr bool PREPEND_DATE = true;
    static constexpr bool PREPEND_BATCH = true;
    static constexpr bool PREPEND_SECTION = false;
    static constexpr std::string_view BATCH_NAME = "Framory";
    static constexpr bool SHARPEN_OUTPUT = true;
    static constexpr bool SHOW_ADVANCED = false;
    static constexpr int SEQUENCE_START = 1;
    static constexpr int DPI = 300;
    static constexpr std::string_view IMAGE_SIZE = "Original";
    static constexpr bool DUST_REMOVAL = false;
    static constexpr bool REMEMBER_SETTINGS = true;
    static constexpr bool DIRECTORY_IN_SUBFOLDER = false;
    static constexpr std::string_view FORMAT = "JPG";
    static constexpr int JPG_QUALITY = 95;
    static constexpr int TIFF_BITDEPTH = 8;
    static constexpr std::string_view TIFF_COMPRESSION = "lzw";
    static constexpr bool DUAL_DUST_VERSIONS = false;
    static constexpr bool PRESERVE_METADATA = false;
};

// The one shared read-only instance of each group.
inline constexpr UIConstants UI{};
inline constexpr ImageProcessingConstants ImageProcessing{};
inline constexpr CacheConstants Cache{};
inline constexpr TimingConstants Timing{};
inline constexpr ExportDefaults Export{};

// White-balance methods. Only the names are ever stored (see white_balance_method_name).
enum class WhiteBalanceMethod {
    SHADES_OF_GRAY = 1,
    CUSTOM = 2,
    GREY_POINT = 3,
    GRAY_WORLD = 4,
    WHITE_PATCH = 5,
};

// "SHADES_OF_GRAY", "CUSTOM", ...
std::string_view white_balance_method_name(WhiteBalanceMethod m);
// The member of that exact upper-case name, or no value.
std::optional<WhiteBalanceMethod> white_balance_method_from_name(std::string_view name);

// Whether a lower-cased suffix (with its dot) names an image file the program opens / a RAW file.
bool is_supported_extension(std::string_view lower_suffix);
bool is_raw_extension(std::string_view lower_suffix);

inline constexpr std::string_view CONFIG_DIR_NAME = "Framory Studio";

enum class Platform { Windows, MacOS, Other };
Platform current_platform();

// The process's own environment variables as an EnvLookup.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_environment();

// base followed by each part, joined with sep (no separator added after a trailing '/' or sep).
std::string join_path(const std::string& base, std::initializer_list<std::string_view> parts, char sep);

// The settings directory for a platform, given an environment lookup and the home folder.
// Pure: used by get_app_config_directory and by tests of every platform branch.
std::string app_config_directory_for(Platform platform, const EnvLookup& env, const std::string& home);

// The per-user settings directory (absolute; not created here).
std::string get_app_config_directory();

// Base directory of delivered data files for an executable in exe_dir; see get_resource_path.
std::string resource_base_for(Platform platform, const std::string& exe_dir, const std::string& source_root);

// Absolute path of a delivered data file given relative to the application root with "/"
// ("resources/models"). Only joins: the file need not exist.
std::string get_resource_path(std::string_view relative);

}  // namespace framory
