/*
 * Drives the resolver that turns a capture into a download request, using settings kept in a store
 * and a temporary destination. The tests build a capture, pass it to the resolver and check the
 * planned path. Some also write the file, so that later captures see it. What carries over from
 * one capture to the next is the resolver's memory of recent stems, the files on disk and the
 * reservations held by live requests.
 */
#include "tether/core/policy.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

namespace framory::tether {
namespace {
namespace fs = std::filesystem;

class CapturePolicyTest : public ::testing::Test {
protected:
    CaptureContext capture(const std::string& name, bool is_raw = false, const std::string& camera_id = "cam-1") {
        CaptureContext c;
        c.camera = CameraInfo{camera_id, "Camera", "EOS R6"};
        c.original_name = name;
        // The name must contain a dot; without one, substr would throw.
        c.extension = name.substr(name.rfind('.'));
        c.is_raw = is_raw;
        c.captured_at = local_datetime(2026, 8, 17, 10, 0, 0);
        return c;
    }
    // Resolves and lands the download, as a backend would; the path relative to the root.
    std::string resolve(const std::string& name, bool is_raw = false) {
        // The request lives until this function returns, so the file is written while the name is
        // still reserved and the name never looks free in between.
        auto request = resolver_(capture(name, is_raw));
        if (!request) return "<declined>";
        test::write_text_file(request->path().string(), name);
        return (request->directory.lexically_relative(dir_.path()) / request->filename).string();
    }

    // The order of these members matters: the store's initialiser reads the directory, and the
    // resolver is built from the store.
    test::TempDir dir_;
    SettingsStore store_{Settings().evolve([&](Settings& s) { s.destination = dir_.path(); })};
    FilenameResolver resolver_ = build_resolver(store_);
};

TEST_F(CapturePolicyTest, RawAndJpegOfOnePhotographShareANumber) {
    EXPECT_EQ(resolve("IMG_0001.CR3", true), "260817/260817-0001.cr3");
    EXPECT_EQ(resolve("IMG_0001.JPG"), "260817/260817-0001.jpg");
    EXPECT_EQ(resolve("IMG_0002.JPG"), "260817/260817-0002.jpg");
    EXPECT_EQ(resolve("IMG_0002.CR3", true), "260817/260817-0002.cr3");

    auto request = resolver_(capture("IMG_0003.JPG"));
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->overwrite);
    EXPECT_FALSE(request->download_sidecars);
    EXPECT_TRUE(fs::is_directory(request->directory));
}

// The first stem and 31 others make 32 keys, so the raw file still finds number 1. Another 32
// stems push that key out. By then 1 + 31 + 32 = 64 numbers are used, hence 65.
TEST_F(CapturePolicyTest, PairMemoKeepsThe32MostRecentKeys) {
    EXPECT_EQ(resolve("IMG_0001.JPG"), "260817/260817-0001.jpg");
    for (int i = 0; i < 31; ++i) resolve(fmt::format("OTHER_{}.JPG", i));
    EXPECT_EQ(resolve("IMG_0001.CR3", true), "260817/260817-0001.cr3") << "31 keys later still remembered";

    for (int i = 31; i < 63; ++i) resolve(fmt::format("OTHER_{}.JPG", i));
    EXPECT_EQ(resolve("IMG_0001.JPG"), "260817/260817-0065.jpg") << "32 keys later a fresh number";
}

TEST_F(CapturePolicyTest, SettingsAreReadForEveryCapture) {
    EXPECT_EQ(resolve("IMG_0001.JPG"), "260817/260817-0001.jpg");
    store_.set(store_.get().evolve([](Settings& s) { s.naming.batch = "Roll7"; }));
    EXPECT_EQ(resolve("IMG_0002.JPG"), "260817-Roll7/260817-Roll7-0001.jpg");

    // Storing the broken template succeeds; the error appears when the next capture is resolved.
    store_.set(store_.get().evolve([](Settings& s) { s.naming.filename_template = "{nope}"; }));
    EXPECT_THROW(resolver_(capture("IMG_0003.JPG")), TemplateError);
}

TEST_F(CapturePolicyTest, QuickCapturesGetDistinctNamesUntilTheirDownloadsEnd) {
    // Three frames planned before any download lands.
    auto a = resolver_(capture("IMG_0001.JPG"));
    auto b = resolver_(capture("IMG_0002.JPG"));
    auto c = resolver_(capture("IMG_0003.JPG"));
    EXPECT_EQ(a->filename, "260817-0001.jpg");
    EXPECT_EQ(b->filename, "260817-0002.jpg");
    EXPECT_EQ(c->filename, "260817-0003.jpg");

    // a lands, b fails (its reservation is let go without a file), c is still under way.
    test::write_text_file(a->path().string(), "a");
    a.reset();
    b.reset();
    // Number 2 is free again but isn't reused, because 3 is still reserved and numbering goes on
    // from the highest.
    EXPECT_EQ(resolve("IMG_0004.JPG"), "260817/260817-0004.jpg");

    // The same camera stem again while its first copy is still downloading: a fresh name.
    auto again = resolver_(capture("IMG_0003.JPG"));
    // The remembered stem leads back to number 3, whose JPEG name is still reserved by c, so a
    // suffix separates the two.
    EXPECT_EQ(again->filename, "260817-0003-1.jpg");
}

}  // namespace
}  // namespace framory::tether
