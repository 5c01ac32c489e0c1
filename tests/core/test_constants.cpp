/*
 * Checks where settings and resources are looked up on each platform, and how names and suffixes
 * are recognised. The platform, environment and folders are passed in as arguments, so the Windows
 * and macOS rules can be tested on another system. The resource test adds folders step by step,
 * and its expected results depend on that order.
 */
#include "core/constants.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace framory {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    // Copies the map, so the returned lookup stays valid after the argument is gone. An absent key
    // gives no value, which differs from a key set to an empty text.
    return [vars](std::string_view key) -> std::optional<std::string> {
        auto it = vars.find(std::string(key));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(SettingsDirectory, PlatformTable) {
    struct Case {
        Platform platform;
        std::map<std::string, std::string> env;
        std::string home;
        std::string expected;
    };
    // An empty APPDATA counts as unset and falls back to the home folder. The last two rows set
    // variables that their platforms must ignore.
    const Case cases[] = {
        {Platform::Windows, {{"APPDATA", "C:\\Users\\ann\\AppData\\Roaming"}}, "C:\\Users\\ann",
         "C:\\Users\\ann\\AppData\\Roaming\\Framory Studio"},
        {Platform::Windows, {{"APPDATA", ""}}, "C:\\Users\\ann", "C:\\Users\\ann\\AppData\\Roaming\\Framory Studio"},
        {Platform::Windows, {}, "C:\\Users\\ann", "C:\\Users\\ann\\AppData\\Roaming\\Framory Studio"},
        {Platform::MacOS, {{"APPDATA", "/ignored"}}, "/Users/ann", "/Users/ann/Library/Application Support/Framory Studio"},
        {Platform::Other, {{"XDG_CONFIG_HOME", "/xdg"}}, "/home/ann", "/home/ann/.config/framory_studio"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_config_directory_for(c.platform, env_of(c.env), c.home), c.expected);
    }
}

TEST(SettingsDirectory, LinuxUsesHomeNotXdg) {
    test::TempDir home;
    // Replaces the real home, so the expected path does not depend on the account running the
    // test.
    test::ScopedEnv h("HOME", home.path());
    test::ScopedEnv x("XDG_CONFIG_HOME", home.file("elsewhere"));
    EXPECT_EQ(get_app_config_directory(), home.path() + "/.config/framory_studio");
}

TEST(ResourcePath, JoinsWithoutCheckingAndFindsBase) {
    const std::string p = get_resource_path("resources/models/does-not-exist.onnx");
    EXPECT_TRUE(std::filesystem::path(p).is_absolute());
    // The file does not exist, and the joined path is returned all the same.
    EXPECT_EQ(p, test::source_root() + "/resources/models/does-not-exist.onnx");

    test::TempDir root;
    const std::string exe_dir = root.file("bin");
    std::filesystem::create_directories(exe_dir);
    // Without packaged data the source tree serves.
    EXPECT_EQ(resource_base_for(Platform::Other, exe_dir, "/src/tree"), "/src/tree");
    // Data beside the executable.
    std::filesystem::create_directories(exe_dir + "/resources");
    // The result is the folder that holds "resources", not that folder itself.
    EXPECT_EQ(resource_base_for(Platform::Other, exe_dir, "/src/tree"), exe_dir);
    // An installed package's own data folder wins.
    std::filesystem::create_directories(root.file("share/framory-studio/resources"));
    // The folder beside the executable still exists, so this result proves precedence and not just
    // discovery.
    EXPECT_EQ(resource_base_for(Platform::Other, exe_dir, "/src/tree"), root.file("share/framory-studio"));
    // A macOS bundle's Resources folder.
    const std::string bundle = root.file("App.app/Contents");
    std::filesystem::create_directories(bundle + "/MacOS");
    std::filesystem::create_directories(bundle + "/Resources/resources");
    EXPECT_EQ(resource_base_for(Platform::MacOS, bundle + "/MacOS", "/src"), bundle + "/Resources");
}

TEST(Constants, WhiteBalanceNamesAndSuffixes) {
    for (auto m : {WhiteBalanceMethod::SHADES_OF_GRAY, WhiteBalanceMethod::CUSTOM, WhiteBalanceMethod::GREY_POINT,
                   WhiteBalanceMethod::GRAY_WORLD, WhiteBalanceMethod::WHITE_PATCH}) {
        // Goes from value to name and back, so two methods sharing a name would fail.
        EXPECT_EQ(white_balance_method_from_name(white_balance_method_name(m)), m);
    }
    // The match is exact: lower-case text is not accepted.
    EXPECT_FALSE(white_balance_method_from_name("custom").has_value());
    EXPECT_TRUE(is_supported_extension(".tiff"));
    EXPECT_FALSE(is_supported_extension(".JPG"));  // callers lower-case first
    EXPECT_TRUE(is_raw_extension(".cr3"));
    EXPECT_FALSE(is_raw_extension(".jpg"));
}

}  // namespace
}  // namespace framory
