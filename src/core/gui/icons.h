// The program's icons: glyphs of the bundled Material Design Icons font painted in a colour,
// one accessor per role, and the status-indicator colours of the adjustment groups.
//
// Icons are made on request (never at static-initialisation time): the font is loaded on first
// use, which needs the application object. Use them on the user-interface thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

class QIcon;

namespace framory {

inline constexpr std::string_view ICON_COLOR = "#cccccc";
inline constexpr std::string_view ICON_COLOR_SUCCESS = "#28a745";
inline constexpr std::string_view ICON_COLOR_WARNING = "#ffc107";
inline constexpr std::string_view ICON_COLOR_DANGER = "#dc3545";

// One colour per adjustment group: status dots, section headers, tile badges.
inline constexpr std::string_view INDICATOR_CROP = "#ff8c00";
inline constexpr std::string_view INDICATOR_WB = "#567fac";
inline constexpr std::string_view INDICATOR_NEGATIVE = "#851D85";
inline constexpr std::string_view INDICATOR_BW = "#9D9D9D";
inline constexpr std::string_view INDICATOR_SMART_TONE = "#56BC46";
inline constexpr std::string_view INDICATOR_DUST = "#9D742D";
inline constexpr std::string_view INDICATOR_TRANSFORM = "#3E9EA8";
inline constexpr std::string_view INDICATOR_INACTIVE = "#888888";

struct IconOptions {
    // Size of the glyph's em square relative to the shorter side of the icon's rectangle.
    double scale_factor = 1.0;
    // Colour in the disabled mode; empty: the icon's colour at 40 % opacity.
    std::string_view color_disabled = {};
};

// The icon of a Material Design Icons glyph ("folder-plus") in a colour ("#rrggbb" or any colour
// name Qt knows). An unknown glyph, or no application object yet, gives a null icon and a
// warning; an unreadable colour falls back to ICON_COLOR.
QIcon get_icon(std::string_view name, std::string_view color = ICON_COLOR, const IconOptions& options = {});

// The codepoint of a glyph name in the bundled font's table, or no value.
std::optional<char32_t> icon_codepoint(std::string_view name);
// Whether the bundled font (loaded on first call) has a glyph for the codepoint.
bool icon_font_has_glyph(char32_t codepoint);

// The catalogue: accessor, glyph name, colour.
// clang-format off
#define FRAMORY_ICON_CATALOGUE(X)                                   \
    X(icon_add, "folder-plus", ICON_COLOR)                          \
    X(icon_export, "export", ICON_COLOR)                            \
    X(icon_clear, "broom", ICON_COLOR)                              \
    X(icon_copy, "content-copy", ICON_COLOR)                        \
    X(icon_paste, "content-paste", ICON_COLOR)                      \
    X(icon_undo, "undo", ICON_COLOR)                                \
    X(icon_redo, "redo", ICON_COLOR)                                \
    X(icon_preferences, "cog", ICON_COLOR)                          \
    X(icon_about, "information-outline", ICON_COLOR)                \
    X(icon_keyboard, "keyboard", ICON_COLOR)                        \
    X(icon_update, "cloud-download-outline", ICON_COLOR)            \
    X(icon_bug, "bug-outline", ICON_COLOR)                          \
    X(icon_book, "book-open-variant", ICON_COLOR)                   \
    X(icon_eyedropper, "eyedropper", ICON_COLOR)                    \
    X(icon_reset, "close", ICON_COLOR)                              \
    X(icon_auto_magic, "auto-fix", ICON_COLOR)                      \
    X(icon_manual, "tune-variant", ICON_COLOR)                      \
    X(icon_crop, "crop", ICON_COLOR)                                \
    X(icon_rotate_left, "rotate-left", ICON_COLOR)                  \
    X(icon_rotate_right, "rotate-right", ICON_COLOR)                \
    X(icon_flip_horizontal, "flip-horizontal", ICON_COLOR)          \
    X(icon_negative, "filmstrip", ICON_COLOR)                       \
    X(icon_smart_tone, "creation", ICON_COLOR)                      \
    X(icon_auto_mode, "face-recognition", ICON_COLOR)               \
    X(icon_bw, "image-filter-black-white", ICON_COLOR)              \
    X(icon_dust, "blur", ICON_COLOR)                                \
    X(icon_white_balance, "white-balance-sunny", ICON_COLOR)        \
    X(icon_reveal, "folder-open-outline", ICON_COLOR)               \
    X(icon_remove, "close-circle-outline", ICON_COLOR)              \
    X(icon_delete, "delete-forever-outline", ICON_COLOR_DANGER)     \
    X(icon_ok, "check", ICON_COLOR_SUCCESS)                         \
    X(icon_cancel, "close", ICON_COLOR)                             \
    X(icon_save, "content-save", ICON_COLOR)                        \
    X(icon_browse, "folder-outline", ICON_COLOR)                    \
    X(icon_download, "download", ICON_COLOR)                        \
    X(icon_close, "close", ICON_COLOR)                              \
    X(icon_folder_select, "folder-search-outline", ICON_COLOR)      \
    X(icon_camera, "camera", ICON_COLOR)                            \
    X(icon_skip, "skip-next", ICON_COLOR)                           \
    X(icon_overwrite, "file-replace-outline", ICON_COLOR)           \
    X(icon_rename, "file-edit-outline", ICON_COLOR)                 \
    X(icon_success, "check-circle", ICON_COLOR_SUCCESS)             \
    X(icon_warning, "alert", ICON_COLOR_WARNING)                    \
    X(icon_error, "alert-circle", ICON_COLOR_DANGER)                \
    X(icon_info, "information", std::string_view("#3498db"))        \
    X(icon_question, "help-circle", std::string_view("#9b59b6"))    \
    X(icon_network_error, "wifi-off", ICON_COLOR_DANGER)            \
    X(icon_clock, "clock-outline", ICON_COLOR)                      \
    X(icon_stop, "stop-circle", ICON_COLOR_DANGER)                  \
    X(icon_play, "play", ICON_COLOR)                                \
    X(icon_image, "image", ICON_COLOR)                              \
    X(icon_folder_open, "folder-open", ICON_COLOR)
// clang-format on

#define FRAMORY_DECLARE_ICON_ACCESSOR(accessor, glyph, color) QIcon accessor();
FRAMORY_ICON_CATALOGUE(FRAMORY_DECLARE_ICON_ACCESSOR)
#undef FRAMORY_DECLARE_ICON_ACCESSOR

struct IconSpec {
    std::string_view accessor;
    std::string_view glyph;
    std::string_view color;
};
// Every accessor of the catalogue, in the order above.
std::span<const IconSpec> icon_catalogue();

}  // namespace framory
