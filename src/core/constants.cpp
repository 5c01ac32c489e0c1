/*
 * Maps white-balance methods to names and back, checks file suffixes against the constant lists,
 * and works out where settings and delivered data live. The path rules sit in functions that take
 * platform, environment and folders as arguments, and thin wrappers feed them the running
 * process's own values. The settings path is built as text alone, while the resource base is
 * chosen by probing the disk for a "resources" folder.
 */
#include "core/constants.h"

#include "build_info.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace framory {
namespace fs = std::filesystem;

namespace {

// Both lookups scan this one table, so a new method needs a row here; without one its name would
// come out as "CUSTOM".
constexpr std::array<std::pair<WhiteBalanceMethod, std::string_view>, 5> kWbNames{{
    {WhiteBalanceMethod::SHADES_OF_GRAY, "SHADES_OF_GRAY"},
    {WhiteBalanceMethod::CUSTOM, "CUSTOM"},
    {WhiteBalanceMethod::GREY_POINT, "GREY_POINT"},
    {WhiteBalanceMethod::GRAY_WORLD, "GRAY_WORLD"},
    {WhiteBalanceMethod::WHITE_PATCH, "WHITE_PATCH"},
}};

std::string executable_dir() {
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath().toStdString();
    }
    // With no application object the process link under /proc is read instead. Where that fails,
    // the empty result makes resource_base_for go straight to the source root.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

bool is_dir(const fs::path& p) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::string_view white_balance_method_name(WhiteBalanceMethod m) {
    for (const auto& [value, name] : kWbNames) {
        if (value == m) return name;
    }
    return "CUSTOM";
}

std::optional<WhiteBalanceMethod> white_balance_method_from_name(std::string_view name) {
    for (const auto& [value, n] : kWbNames) {
        if (n == name) return value;
    }
    return std::nullopt;
}

bool is_supported_extension(std::string_view lower_suffix) {
    const auto& list = ImageProcessing.SUPPORTED_EXTENSIONS;
    return std::find(list.begin(), list.end(), lower_suffix) != list.end();
}

bool is_raw_extension(std::string_view lower_suffix) {
    const auto& list = ImageProcessing.RAW_EXTENSIONS;
    return std::find(list.begin(), list.end(), lower_suffix) != list.end();
}

Platform current_platform() {
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#else
    return Platform::Other;
#endif
}

std::string app_config_directory_for(Platform platform, const EnvLookup& env, const std::string& home) {
    switch (platform) {
        case Platform::Windows: {
            const auto appdata = env("APPDATA");
            // An empty APPDATA counts as unset: joined as a base it would give the relative path
            // "Framory Studio".
            if (appdata && !appdata->empty()) return join_path(*appdata, {CONFIG_DIR_NAME}, '\\');
            return join_path(home, {"AppData", "Roaming", CONFIG_DIR_NAME}, '\\');
        }
        case Platform::MacOS:
            return join_path(home, {"Library", "Application Support", CONFIG_DIR_NAME}, '/');
        case Platform::Other: {
            std::string name(CONFIG_DIR_NAME);
            // "Framory Studio" becomes "framory_studio". Taking unsigned char keeps std::tolower
            // defined for bytes above 127.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
                return c == ' ' ? '_' : static_cast<char>(std::tolower(c));
            });
            return join_path(home, {".config", name}, '/');
        }
    }
    return home;
}

EnvLookup process_environment() {
    return [](std::string_view key) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(key).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

std::string join_path(const std::string& base, std::initializer_list<std::string_view> parts, char sep) {
    std::string out = base;
    for (auto part : parts) {
        // Tested against the growing result, so "C:/" with parts "a" and "b" and separator '\'
        // gives "C:/a\b". An empty base gets no leading separator.
        if (!out.empty() && out.back() != '/' && out.back() != sep) out += sep;
        out += part;
    }
    return out;
}

std::string get_app_config_directory() {
    return app_config_directory_for(current_platform(), process_environment(), QDir::homePath().toStdString());
}

std::string resource_base_for(Platform platform, const std::string& exe_dir, const std::string& source_root) {
    if (!exe_dir.empty()) {
        // exe_dir must not end in a slash: the parent of "/usr/bin" is "/usr", but that of
        // "/usr/bin/" is "/usr/bin".
        const fs::path dir(exe_dir);
        // 1. An installed package that keeps its data in a folder of its own.
        const fs::path share = dir.parent_path() / "share" / "framory-studio";
        if (is_dir(share / "resources")) return share.string();
        // 2. An application bundle: Contents/Resources beside Contents/MacOS.
        if (platform == Platform::MacOS && is_dir(dir.parent_path() / "Resources" / "resources")) {
            return (dir.parent_path() / "Resources").string();
        }
        // 3. Any other package: the data beside the executable.
        if (is_dir(dir / "resources")) return dir.string();
    }
    // 4. A run from the source tree (development and tests).
    return source_root;
}

std::string get_resource_path(std::string_view relative) {
    // Probed once, on the first call; folders that appear later do not change the base.
    static const std::string base =
        resource_base_for(current_platform(), executable_dir(), FRAMORY_SOURCE_ROOT);
    // An absolute argument would replace the base instead of extending it.
    fs::path p = fs::path(base) / fs::path(std::string(relative));
    return fs::absolute(p).lexically_normal().string();
}

}  // namespace framory
