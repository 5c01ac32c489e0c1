/*
 * Scans real temporary folders on the loader's own thread and compares the whole ordered list of
 * signals with the expected one, so that an extra, missing or misplaced signal fails a test. The
 * scanner helper builds a thread with the program's own ending lists, and run_scan starts it,
 * waits for it and turns its signals into texts. The sort key that orders the files is also tested
 * by itself.
 */
#include "ui_widgets/image_loader_thread.h"

#include "core/constants.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace framory {
namespace {

// Takes a range of string views. The length is passed along because a string view need not end in
// a null character.
QStringList to_list(const auto& endings) {
    QStringList out;
    for (std::string_view e : endings) out.append(QString::fromUtf8(e.data(), static_cast<qsizetype>(e.size())));
    return out;
}

// Runs a scan to its end and returns what reached the user-interface thread, in order, as texts:
// "progress 1/3", "image b2.jpg" (name only), "raw 2 .cr2 .nef", "finished", "error <message>".
std::vector<std::string> run_scan(ImageLoaderThread& thread) {
    std::vector<std::string> events;
    // The receiver lives in the calling thread, so signals sent from the scan thread are queued
    // for this one. The lambdas can therefore append to the list without a lock.
    QObject receiver;
    QObject::connect(&thread, &ImageLoaderThread::progress, &receiver,
                     [&](int i, int n) { events.push_back("progress " + std::to_string(i) + "/" + std::to_string(n)); });
    QObject::connect(&thread, &ImageLoaderThread::image_found, &receiver, [&](const QString& path) {
        // Cuts off the folder path and the slash after it, which leaves the bare file name.
        events.push_back("image " + path.mid(thread.folder_path.size() + 1).toStdString());
    });
    QObject::connect(&thread, &ImageLoaderThread::raw_files_found, &receiver, [&](int count, const QSet<QString>& ends) {
        // A QSet has no fixed order, so the endings are sorted to give the same text on each run.
        QStringList sorted(ends.begin(), ends.end());
        sorted.sort();
        events.push_back("raw " + std::to_string(count) + " " + sorted.join(' ').toStdString());
    });
    QObject::connect(&thread, &ImageLoaderThread::finished, &receiver, [&] { events.push_back("finished"); });
    QObject::connect(&thread, &ImageLoaderThread::error, &receiver,
                     [&](const QString& m) { events.push_back("error " + m.toStdString()); });
    thread.start();
    EXPECT_TRUE(thread.wait(10000));
    // While wait blocked this thread, the queued signals piled up. They are delivered here, in the
    // order they were sent; without this call the list would come back empty.
    QCoreApplication::processEvents();
    return events;
}

std::unique_ptr<ImageLoaderThread> scanner(const std::string& folder) {
    return std::make_unique<ImageLoaderThread>(QString::fromStdString(folder),
                                               to_list(ImageProcessingConstants::SUPPORTED_EXTENSIONS),
                                               to_list(ImageProcessingConstants::RAW_EXTENSIONS));
}

// One byte of text is enough as content, since the scan is expected to announce these files by
// name without being able to decode them.
void touch(const test::TempDir& dir, const std::vector<std::string>& names) {
    for (const auto& n : names) test::write_text_file(dir.file(n), "x");
}

using Events = std::vector<std::string>;

TEST(NaturalSortKey, DigitRunsCompareByValue) {
    auto less = [](const char* a, const char* b) { return natural_sort_key(a) < natural_sort_key(b); };
    EXPECT_TRUE(less("img2.jpg", "IMG10.jpg"));
    EXPECT_FALSE(less("IMG10.jpg", "img2.jpg"));
    // Leading zeros and the folder do not enter the key, so these two names are equal and not
    // merely neighbours.
    EXPECT_TRUE(natural_sort_key("img01.jpg") == natural_sort_key("/other/folder/img1.jpg"));
    EXPECT_TRUE(less("/z/a.png", "/a/b.png"));  // only the file name counts
    EXPECT_TRUE(less("img", "img2"));           // a prefix sorts first
    EXPECT_TRUE(less("img2", "img2a"));
    EXPECT_TRUE(less("2.jpg", "a.jpg"));        // leading digits: empty text run first
    // These numbers do not fit in 64 bits, so a key that converted digit runs to a built-in
    // integer would overflow or make them equal.
    EXPECT_TRUE(less("scan99999999999999999999998.tif", "scan99999999999999999999999.tif"));
    // Compared as text, "0001..." would come before "999...". By value it is the larger number, so
    // the leading zeros must not count.
    EXPECT_TRUE(less("scan999999999999999999999.tif", "scan0001000000000000000000000.tif"));
    // Neither name is less than the other: 0 and 00 have the same value, so the keys tie.
    EXPECT_FALSE(less("x0.jpg", "x00.jpg"));
    EXPECT_FALSE(less("x00.jpg", "x0.jpg"));
}

TEST(ImageLoaderThread, AnnouncesImagesInNaturalOrderWithProgress) {
    test::TempDir dir;
    touch(dir, {"b10.JPG", "b2.jpg", "a.png"});
    auto thread = scanner(dir.path());
    // The total is known before the first image is announced, hence "progress 0/3" at the start,
    // and each image follows its own progress step.
    EXPECT_EQ(run_scan(*thread), (Events{"progress 0/3", "progress 1/3", "image a.png", "progress 2/3", "image b2.jpg",
                                         "progress 3/3", "image b10.JPG", "finished"}));
}

TEST(ImageLoaderThread, ClassifiesByLowerCaseEnding) {
    struct Case {
        std::vector<std::string> files;
        Events expected;
    };
    // Raw files stay out of the progress total and are reported once, after the images, with their
    // count and the distinct lower-case endings: a.dng and b.DNG give "raw 2 .dng". Without raw
    // files there is no raw signal. Only the last ending decides, so photo.jpg.bak is not an
    // image.
    const std::vector<Case> cases = {
        {{}, {"progress 0/0", "finished"}},
        {{"x.NEF", "y.cr2"}, {"progress 0/0", "raw 2 .cr2 .nef", "finished"}},
        {{"photo.jpg.bak", "archive.tif", "scan.TIFF", "notes.txt", ".hidden.png"},
         {"progress 0/3", "progress 1/3", "image .hidden.png", "progress 2/3", "image archive.tif", "progress 3/3",
          "image scan.TIFF", "finished"}},
        {{"a.dng", "b.DNG", "c.jpeg"}, {"progress 0/1", "progress 1/1", "image c.jpeg", "raw 2 .dng", "finished"}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        touch(dir, c.files);
        auto thread = scanner(dir.path());
        EXPECT_EQ(run_scan(*thread), c.expected) << c.files.size();
    }
}

TEST(ImageLoaderThread, SkipsSubfoldersAndFollowsFileLinks) {
    test::TempDir dir;
    touch(dir, {"real.jpg"});
    // A folder with an image's name must be neither announced nor entered, so inner.jpg stays
    // unseen.
    std::filesystem::create_directory(dir.file("nested.jpg"));
    test::write_text_file(dir.file("nested.jpg/inner.jpg"), "x");
    std::filesystem::create_symlink(dir.file("real.jpg"), dir.file("link.jpg"));
    // A link without a target is left out of the total too: the scan counts 2, for the real file
    // and the working link, which appears under its own name.
    std::filesystem::create_symlink(dir.file("missing.jpg"), dir.file("dangling.jpg"));
    auto thread = scanner(dir.path());
    EXPECT_EQ(run_scan(*thread),
              (Events{"progress 0/2", "progress 1/2", "image link.jpg", "progress 2/2", "image real.jpg", "finished"}));
}

TEST(ImageLoaderThread, WithoutRawEndingsRawFilesAreIgnored) {
    test::TempDir dir;
    touch(dir, {"x.nef", "y.JPG"});
    // No raw endings are passed, so x.nef causes no raw signal and does not count as an image.
    ImageLoaderThread thread(QString::fromStdString(dir.path()), {".JPG"});
    EXPECT_EQ(run_scan(thread), (Events{"progress 0/1", "progress 1/1", "image y.JPG", "finished"}));
}

TEST(ImageLoaderThread, MissingFolderOrFileReportsOneError) {
    test::TempDir dir;
    const std::string missing = dir.file("gone");
    auto thread = scanner(missing);
    // A failed scan sends the error and nothing else: no progress before it and no "finished"
    // after it.
    EXPECT_EQ(run_scan(*thread), (Events{"error Error reading directory " + missing + ": No such file or directory"}));

    test::write_text_file(dir.file("plain.jpg"), "x");
    auto on_file = scanner(dir.file("plain.jpg"));
    EXPECT_EQ(run_scan(*on_file), (Events{"error Error reading directory " + dir.file("plain.jpg") + ": Not a directory"}));
}

TEST(ImageLoaderThread, UnreadableFolderReportsOneError) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    test::TempDir dir;
    const std::string locked = dir.file("locked");
    std::filesystem::create_directory(locked);
    test::write_text_file(locked + "/a.jpg", "x");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    auto on_locked = scanner(locked);
    const Events events = run_scan(*on_locked);
    // The permissions are given back before the check, once the scan has ended, because the owner
    // needs them to list and remove the folder again.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(events, (Events{"error Error reading directory " + locked + ": Permission denied"}));
}

TEST(ImageLoaderThread, CancelStopsAnnouncingButStillFinishes) {
    test::TempDir dir;
    touch(dir, {"1.jpg", "2.jpg", "3.jpg", "r.cr3"});
    auto thread = scanner(dir.path());
    // Cancel from the first announcement: the scan thread reads the flag before the next image.
    QObject::connect(thread.get(), &ImageLoaderThread::image_found, thread.get(), [&] { thread->cancel(); },
                     Qt::DirectConnection);
    // The direct connection runs cancel inside the scan thread; a queued call would wait until
    // this thread stopped blocking, long after the scan. Images 2 and 3 are dropped, yet the raw
    // summary and "finished" still arrive.
    EXPECT_EQ(run_scan(*thread), (Events{"progress 0/3", "progress 1/3", "image 1.jpg", "raw 1 .cr3", "finished"}));

    auto before_start = scanner(dir.path());
    // Starting the thread must not reset a cancel given earlier. The folder is still read, so the
    // total of 3 and the raw file are reported, but no image is.
    before_start->cancel();
    EXPECT_EQ(run_scan(*before_start), (Events{"progress 0/3", "raw 1 .cr3", "finished"}));
}

}  // namespace
}  // namespace framory
