// The tethering engine's own settings: what to download, where captures go and how they are
// named, and the tuning of the vendor remote modes. Settings is a value that never changes
// once handed out; SettingsStore holds the current one for everybody who needs it.
#pragma once

#include "tether/core/naming.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace framory::tether {

enum class Formats { JPEG, RAW, BOTH };
// "jpeg", "raw", "both".
std::string_view to_text(Formats formats);
std::optional<Formats> formats_from_text(std::string_view text);

// "Vantrel" inside "Pictures" in the home folder.
std::filesystem::path default_destination();

struct Settings {
    std::filesystem::path destination = default_destination();
    NamingPolicy naming;
    Formats formats = Formats::JPEG;
    bool fallback_to_any = true;
    bool skip_movies = true;
    bool delete_after_download = false;
    bool auto_connect = true;
    bool canon_remote_mode = true;
    double canon_poll = 0.4;  // seconds
    bool sony_remote_mode = true;
    double sony_poll = 1.0;  // seconds
    bool abort_enumeration = false;

    // A copy with the changes the callable makes to it: s.evolve([](Settings& n) { n.formats = ...; }).
    template <typename Change>
    Settings evolve(Change&& change) const {
        Settings copy = *this;
        std::forward<Change>(change)(copy);
        return copy;
    }
    bool operator==(const Settings&) const = default;
};

#ifdef _WIN32
inline constexpr bool HOST_IS_WINDOWS = true;
#else
inline constexpr bool HOST_IS_WINDOWS = false;
#endif

// The engine's settings folder: on Windows "Vantrel" in %APPDATA% (in the home folder when that
// is not set); elsewhere "Vantrel" under "Library/Application Support" in the home folder.
std::filesystem::path settings_dir(bool on_windows = HOST_IS_WINDOWS);
// "settings.json" in settings_dir for this platform.
std::filesystem::path settings_file();

// The settings in the file (settings_file() when no path is given). A missing file gives the
// defaults; a file that cannot be read, is not JSON or holds a value of the wrong kind gives the
// defaults as a whole, with one warning in the log. A template that could lead outside the
// capture folder is replaced by the default template, with a warning.
Settings load(const std::optional<std::filesystem::path>& path = std::nullopt);

// Hands out the current settings; backends and the capture policy take it as their provider.
// Copies share one record (the store is a handle), so a change made through any copy reaches
// the next capture without reconnecting. Used on the user-interface thread.
class SettingsStore {
public:
    explicit SettingsStore(Settings settings = Settings());

    Settings get() const;
    Settings operator()() const { return get(); }
    void set(Settings settings);

private:
    std::shared_ptr<Settings> current_;
};

using SettingsProvider = std::function<Settings()>;

}  // namespace framory::tether
