/*
 * Exercises HotFolderManager on real temporary folders: tests write, rename or remove files, let
 * the event loop run, and compare the signals the manager sends. Most files are dated back,
 * because a file written a moment ago is held until it has settled. A fake prompter answers the
 * questions and folder choosers, with answers queued before the action that asks. Where a model is
 * connected, the tests link the manager's signals to it themselves, and the preset tests at the
 * end replace the editor dialog with a function.
 */
#include "hardware/hot_folder.h"

#include "config.h"
#include "models/image_model.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"
#include "ui_widgets/eliding_label.h"
#include "ui_widgets/preset_selector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QCheckBox>
#include <QFileSystemWatcher>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace framory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Limit in milliseconds for a single wait, long enough to cover the manager's own delays for
// gathering changes and letting files settle.
constexpr int WAIT_MS = 5000;

// How a JPEG ends.
const std::string JPEG_END("\xFF\xD9");

// Writes filler to a file (ended as a JPEG or PNG ends, for those names) and, when given, dates
// its last write that many seconds back.
void write_file(const std::string& path, std::size_t bytes, std::optional<int> age_seconds = 30) {
    // Lower-cased so that a name such as b.JPG also gets its ending.
    const std::string ext = QString::fromStdString(fs::path(path).extension().string()).toLower().toStdString();
    std::string content(bytes, 'x');
    // An empty file stays empty: with the marker added, a request for 0 bytes would give 2.
    if (bytes > 0 && (ext == ".jpg" || ext == ".jpeg")) content += JPEG_END;
    // The length is given because the text begins with null bytes, at which a plain C string would
    // end.
    if (bytes > 0 && ext == ".png") content += std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    // The stream is a temporary, closed at the end of this statement. Left open, it could write
    // later and undo the date set below.
    std::ofstream(path, std::ios::binary) << content;
    if (age_seconds) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(*age_seconds));
}

// The first argument of each emission, in order of arrival, so comparisons check both order and
// repeats.
QStringList texts(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& call : spy) out << call.at(0).toString();
    return out;
}

// The spies are declared after the manager and so are destroyed before the object they listen to.
// The prompter likewise outlives the manager that may ask it something.
struct HotFolderTest : ::testing::Test {
    test::TempDir root;
    std::string folder = root.file("hot");
    QString qfolder = QString::fromStdString(folder);
    std::shared_ptr<AppConfig> config = std::make_shared<AppConfig>();
    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    std::unique_ptr<HotFolderManager> manager;
    std::unique_ptr<QSignalSpy> loads, statuses, selections;

    void SetUp() override {
        fs::create_directory(folder);
        config->hot_folder_path = folder;
        // Saves go into the temporary folder, where tests can also check whether one took place.
        config->_config_filepath = root.file("config.json");
    }
    // Kept out of SetUp so that a test can first prepare files and settings, which the manager
    // reads when it is made. The spies come after it, so signals sent during construction are not
    // recorded. Without a model the manager has no list of loaded images, and files it announced
    // earlier can be announced again.
    void make_manager(ImageModel* model = nullptr) {
        manager = std::make_unique<HotFolderManager>(config, model, nullptr);
        loads = std::make_unique<QSignalSpy>(manager.get(), &HotFolderManager::image_load_requested);
        statuses = std::make_unique<QSignalSpy>(manager.get(), &HotFolderManager::status_update_requested);
        selections = std::make_unique<QSignalSpy>(manager.get(), &HotFolderManager::selection_requested);
    }
    QString in_folder(const std::string& name) const { return QString::fromStdString((fs::path(folder) / name).string()); }
    QStringList loaded() const { return texts(*loads); }
};

TEST_F(HotFolderTest, ImportQuestionAnnouncesSupportedImagesOldestFirst) {
    // The ages are 30, 50 and 10 seconds for b, a and c, so oldest first means a, b, c, which is
    // neither the order of writing nor its reverse.
    write_file(root.file("hot/b.JPG"), 10, 30);
    write_file(root.file("hot/a.png"), 10, 50);
    write_file(root.file("hot/c.tiff"), 10, 10);
    write_file(root.file("hot/raw.CR2"), 10);
    write_file(root.file("hot/notes.txt"), 10);
    write_file(root.file("hot/._a.jpg"), 10);  // resource fork beside a copied image
    fs::create_directory(root.file("hot/sub"));
    // A good image one level down: the folder is not searched recursively, so it must be absent
    // from the count.
    write_file(root.file("hot/sub/d.jpg"), 10);
    make_manager();
    EXPECT_TRUE(manager->enable_checkbox->isEnabled());
    EXPECT_FALSE(manager->enable_checkbox->isChecked());

    // Queued beforehand because the question is asked, and answered, inside setChecked.
    prompter.box_answers = {QMessageBox::Yes};
    manager->enable_checkbox->setChecked(true);

    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Import Existing Images?");
    // Seven files lie in and below the folder; the raw file, the text file, the resource fork and
    // the one in the subfolder leave three.
    EXPECT_EQ(prompter.boxes[0].text, "The selected hot folder 'hot' contains 3 existing image(s) not currently loaded."
                                      "\n\nDo you want to import them now?");
    EXPECT_EQ(loaded(), (QStringList{in_folder("a.png"), in_folder("b.JPG"), in_folder("c.tiff")}));
    EXPECT_EQ(texts(*statuses), (QStringList{"Hot Folder: Added 3 new image(s)", "Hot Folder: Monitoring 'hot'"}));
    EXPECT_EQ(manager->hot_folder_watcher->directories(), QStringList{qfolder});
    EXPECT_TRUE(config->hot_folder_enabled);

    // The selection arrives later, through the event loop, once the requested images have had time
    // to load. It holds the newest image alone, not all three.
    ASSERT_TRUE(selections->wait(WAIT_MS));
    EXPECT_EQ(selections->at(0).at(0).value<QSet<QString>>(), QSet<QString>{in_folder("c.tiff")});
}

TEST_F(HotFolderTest, DeclinedFilesStayOutUntilMonitoringRestarts) {
    write_file(root.file("hot/old.jpg"), 10);
    make_manager();
    manager->follow_checkbox->setChecked(false);
    manager->enable_checkbox->setChecked(true);  // the question answers No by default
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_TRUE(loaded().isEmpty());
    EXPECT_EQ(texts(*statuses), QStringList{"Hot Folder: Monitoring 'hot'"});

    // A new file arriving is picked up by the watcher; the declined one is not.
    write_file(root.file("hot/new.jpg"), 10, 5);
    ASSERT_TRUE(loads->wait(WAIT_MS));
    // Had the declined file been forgotten, old.jpg would stand here too, as the scan looks at the
    // whole folder.
    EXPECT_EQ(loaded(), QStringList{in_folder("new.jpg")});
    EXPECT_EQ(texts(*statuses).last(), "Hot Folder: Added 1 new image(s)");

    // Off and on again asks once more; Yes brings in everything not loaded.
    manager->enable_checkbox->setChecked(false);
    EXPECT_TRUE(manager->hot_folder_watcher->directories().isEmpty());
    // Switching off forgets the declined files, which is why the next switch-on asks about old.jpg
    // again.
    EXPECT_TRUE(manager->ignored_hot_folder_files.isEmpty());
    prompter.box_answers = {QMessageBox::Yes};
    loads->clear();
    manager->enable_checkbox->setChecked(true);
    // Two, because with no model new.jpg also counts as not loaded although it was announced
    // before.
    EXPECT_EQ(prompter.boxes.back().text.left(48), "The selected hot folder 'hot' contains 2 existin");
    EXPECT_EQ(loaded(), (QStringList{in_folder("old.jpg"), in_folder("new.jpg")}));
    EXPECT_TRUE(selections->isEmpty());  // Follow is off
}

TEST_F(HotFolderTest, LoadedImagesAreNotAnnouncedAgain) {
    const std::string png = root.file("hot/loaded.png");
    // A real picture, since the model is asked to load this one and has to accept it.
    QImage image(8, 8, QImage::Format_RGB888);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    fs::last_write_time(png, fs::file_time_type::clock::now() - 30s);
    ImageModel model(200, config);
    ASSERT_TRUE(model.load_image(png));
    // The path has to be normalised before it is compared with the model's. Otherwise loaded.png
    // would look like a new file under another spelling and raise the question.
    config->hot_folder_path = folder + "/./";  // written by hand into the settings
    make_manager(&model);

    manager->enable_checkbox->setChecked(true);
    EXPECT_TRUE(prompter.boxes.empty());  // nothing new: no question
    write_file(root.file("hot/other.bmp"), 10);
    ASSERT_TRUE(loads->wait(WAIT_MS));
    EXPECT_EQ(loaded(), QStringList{in_folder("other.bmp")});
}

// A capture saved again under the same name (a frame shot anew) is taken in again once complete,
// as a new arrival, so its tile shows the new picture; it is not announced as a new image, and a
// loaded file left alone is not taken in again.
TEST_F(HotFolderTest, ALoadedCaptureWrittenAgainIsTakenInAgain) {
    const auto picture = [](Qt::GlobalColor colour) {
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    // Writes and dates the file in one go; the stream is closed before the date is set, so the
    // date holds.
    const auto write_picture = [](const std::string& path, const QByteArray& bytes, std::chrono::seconds age) {
        std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    };
    // Saved beside it and renamed over it, as programs save: the folder tells of the change.
    const auto save_over = [&](const std::string& path, Qt::GlobalColor colour) {
        // The .tmp name is not an image name, so the half-way file is not offered. A rename keeps
        // the write time, so the file arrives already 5 seconds old.
        write_picture(path + ".tmp", picture(colour), 5s);
        fs::rename(path + ".tmp", path);
    };
    const std::string before = root.file("hot/before.png");  // in the workspace before watching
    const std::string shot = root.file("hot/shot.png");      // taken in from the folder
    const std::string still = root.file("hot/still.png");    // left alone
    write_picture(before, picture(Qt::darkGreen), 30s);
    write_picture(still, picture(Qt::gray), 30s);
    ImageModel model(200, config);
    ASSERT_TRUE(model.load_image(before));
    ASSERT_TRUE(model.load_image(still));
    make_manager(&model);
    // These two connections do the job of the application's window: new paths are loaded, and
    // paths written anew are taken in again under their old entry.
    QObject::connect(manager.get(), &HotFolderManager::image_load_requested, &model,
                     [&model](const QString& path) { model.load_image(path.toStdString()); });
    QObject::connect(manager.get(), &HotFolderManager::image_written_anew, &model,
                     [&model](const QString& path) { model.take_in_anew(path.toStdString()); });
    QSignalSpy replaced(&model, &ImageModel::source_replaced);
    manager->enable_checkbox->setChecked(true);
    // Both files are in the model already, so there is nothing to ask about.
    EXPECT_TRUE(prompter.boxes.empty());

    // The first change the folder tells of is the file saved anew.
    save_over(before, Qt::darkBlue);
    ASSERT_TRUE(replaced.wait(WAIT_MS));
    EXPECT_EQ(replaced.at(0).at(0).toString(), in_folder("before.png"));

    write_picture(shot, picture(Qt::darkCyan), 5s);
    // This one comes in as a new image while watching, so the manager must remember its state from
    // then on to notice the save that follows.
    ASSERT_TRUE(loads->wait(WAIT_MS));
    save_over(shot, Qt::darkRed);
    ASSERT_TRUE(replaced.wait(WAIT_MS));
    EXPECT_EQ(replaced.at(1).at(0).toString(), in_folder("shot.png"));
    // A scan with nothing changed since the last one. The count staying at 2 shows that neither
    // the replaced files nor still.png are taken for rewritten.
    manager->scan_hot_folder_for_new_images(qfolder);
    EXPECT_EQ(replaced.size(), 2);
    EXPECT_EQ(loaded(), QStringList{in_folder("shot.png")}) << "announced once";
}

// A file the intake refuses (not an image after all) is offered once, not again at every later
// change of the folder, until it changes; it does not count as added.
TEST_F(HotFolderTest, AFileTheIntakeRefusedIsNotOfferedAgainUntilItChanges) {
    // Filler with a proper JPEG ending: it passes as complete, so it is offered and not held back
    // as half written.
    write_file(root.file("hot/bad.jpg"), 10);
    ImageModel model(200, config);
    make_manager(&model);
    // The refusal is played by not handing bad.jpg to the model. The signal carries no answer, so
    // the manager has to see from the model whether the path was taken in.
    QObject::connect(manager.get(), &HotFolderManager::image_load_requested, &model, [&model](const QString& path) {
        if (!path.endsWith(QStringLiteral("bad.jpg"))) model.load_image(path.toStdString());
    });
    prompter.box_answers = {QMessageBox::Yes};
    manager->enable_checkbox->setChecked(true);
    EXPECT_EQ(loaded(), QStringList{in_folder("bad.jpg")});
    // Although one path was offered, nothing entered the model, so no status may claim an
    // addition.
    EXPECT_FALSE(texts(*statuses).join('\n').contains(QStringLiteral("Added")));

    write_file(root.file("hot/good.jpg"), 10, 5);
    ASSERT_TRUE(loads->wait(WAIT_MS));
    // The scan that found good.jpg passed bad.jpg as well, and did not offer it a second time.
    EXPECT_EQ(loaded(), (QStringList{in_folder("bad.jpg"), in_folder("good.jpg")}));
    EXPECT_EQ(texts(*statuses).last(), "Hot Folder: Added 1 new image(s)");

    // The file grows from 12 to 22 bytes, ending included, and gets another write time, so it no
    // longer matches what was refused.
    write_file(root.file("hot/bad.jpg"), 20, 4);  // written again
    write_file(root.file("hot/next.jpg"), 10, 3);
    // Two offers were made before, so four means both new ones have come, whether in one scan or
    // in two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads->size() >= 4; }, WAIT_MS));
    // Ages of 4 and 3 seconds put bad.jpg first.
    EXPECT_EQ(loaded().mid(2), (QStringList{in_folder("bad.jpg"), in_folder("next.jpg")}));
}

// The bytes of a small picture in that format.
QByteArray encoded(const char* format, Qt::GlobalColor colour = Qt::darkCyan) {
    // A real encoded picture, for the tests that need bytes a decoder accepts or that have a
    // meaningful half.
    QImage image(64, 48, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A capture written again into the same file (opened and rewritten, no new name in the folder)
// is noticed by itself, once complete: a folder's watcher tells of no write into a file it
// holds. So is one rewritten so after it was saved over by a rename (a new file under the name).
TEST_F(HotFolderTest, ALoadedCaptureRewrittenInPlaceIsTakenInAgain) {
    const std::string shot = root.file("hot/shot.png");
    const auto rewrite_in_place = [&shot](Qt::GlobalColor colour) {
        const QByteArray bytes = encoded("PNG", colour);
        // Opening for output truncates the existing file and keeps its identity, so the folder's
        // list of names does not change and a watch on the folder alone would stay silent.
        std::ofstream(shot, std::ios::binary).write(bytes.constData(), bytes.size());  // same file, cut to 0
    };
    const QByteArray first = encoded("PNG", Qt::darkGreen);
    std::ofstream(shot, std::ios::binary).write(first.constData(), first.size());
    fs::last_write_time(shot, fs::file_time_type::clock::now() - 30s);
    ImageModel model(200, config);
    ASSERT_TRUE(model.load_image(shot));
    make_manager(&model);
    QObject::connect(manager.get(), &HotFolderManager::image_written_anew, &model,
                     [&model](const QString& path) { model.take_in_anew(path.toStdString()); });
    QSignalSpy replaced(&model, &ImageModel::source_replaced);
    manager->enable_checkbox->setChecked(true);
    // Gives a scan still pending from the switch-on time to run, so that it cannot be what notices
    // the rewrite.
    QTest::qWait(HotFolderManager::SCAN_DEBOUNCE_MS);

    rewrite_in_place(Qt::darkBlue);
    // The rewritten file is dated now, so this wait also includes the time it needs to settle.
    ASSERT_TRUE(replaced.wait(WAIT_MS)) << "a rewrite in place goes unnoticed";

    rewrite_in_place(Qt::darkRed);  // the file is still watched after it was taken in again
    ASSERT_TRUE(replaced.wait(WAIT_MS));

    const QByteArray saved = encoded("PNG", Qt::darkYellow);
    std::ofstream(shot + ".tmp", std::ios::binary).write(saved.constData(), saved.size());
    // The rename puts a different file under the same name. A watch on the old file would stay
    // with the old one, so it has to be set again for the new.
    fs::rename(shot + ".tmp", shot);
    ASSERT_TRUE(replaced.wait(WAIT_MS));
    rewrite_in_place(Qt::darkMagenta);  // the file now under the name is the one watched
    ASSERT_TRUE(replaced.wait(WAIT_MS));
    // One for each write: blue, red, yellow and magenta. None was reported twice, and none as a
    // new image.
    EXPECT_EQ(replaced.size(), 4);
    EXPECT_TRUE(loaded().isEmpty());

    // So is a file the intake refused: rewritten in place, it is offered again.
    const std::string bad = root.file("hot/bad.jpg");
    // Nothing connects image_load_requested to the model in this test, so for the manager this
    // file counts as refused.
    write_file(bad, 10, 5);
    ASSERT_TRUE(loads->wait(WAIT_MS));
    QTest::qWait(HotFolderManager::SCAN_DEBOUNCE_MS);
    // 22 bytes instead of 12, in the same file. The offer must come from watching the refused file
    // itself, as the folder has no new name to report.
    std::ofstream(bad, std::ios::binary) << std::string(20, 'y') << JPEG_END;
    ASSERT_TRUE(loads->wait(WAIT_MS));
    EXPECT_EQ(loaded(), (QStringList{in_folder("bad.jpg"), in_folder("bad.jpg")}));
}

TEST_F(HotFolderTest, AFileStillBeingWrittenWaitsUntilItIsComplete) {
    make_manager();
    manager->enable_checkbox->setChecked(true);
    // The size at the moment of the announcement, which shows whether the file was complete when
    // it was handed over.
    std::vector<qint64> sizes_seen;
    QObject::connect(manager.get(), &HotFolderManager::image_load_requested, manager.get(),
                     [&](const QString& path) { sizes_seen.push_back(fs::file_size(path.toStdString())); });

    const std::string path = root.file("hot/capture.jpg");
    write_file(path, 100, std::nullopt);        // just written
    // Dated 30 seconds back, so age would let it pass; it is held back for having no data.
    write_file(root.file("hot/empty.jpg"), 0);  // never gets data
    // Scans directly instead of waiting for the watcher, to catch the file while it is still
    // fresh.
    manager->scan_hot_folder_for_new_images(qfolder);
    EXPECT_TRUE(loaded().isEmpty());
    // The first piece already ended with a JPEG marker, so here it is the recent write time, not a
    // missing ending, that must hold the file back.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, 'y') << JPEG_END;  // the writer goes on

    ASSERT_TRUE(loads->wait(WAIT_MS));
    EXPECT_EQ(loaded(), QStringList{in_folder("capture.jpg")});
    // Two pieces of 100 bytes with a 2-byte ending each make 204. A single entry also shows that
    // the first piece was not announced on its own.
    EXPECT_EQ(sizes_seen, std::vector<qint64>{204});
}

// A slow writer (a network copy, a camera program) pauses longer than any settling time between
// two pieces: a picture whose format ends with a marker waits for it.
TEST_F(HotFolderTest, APictureCutShortWaitsForItsEndThroughPausesOfTheWriter) {
    make_manager();
    manager->enable_checkbox->setChecked(true);
    manager->follow_checkbox->setChecked(false);
    std::vector<std::pair<std::string, QByteArray>> files;
    // BMP has no end marker, but its header states the size of the file, which also gives away one
    // that was cut short.
    for (const char* format : {"JPG", "PNG", "BMP"}) files.emplace_back(root.file(std::string("hot/slow.") + format), encoded(format));
    for (const auto& [path, bytes] : files) std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size() / 2);
    // Longer than the settling age plus one check, so a manager that went by age alone would have
    // announced the halves by now.
    QTest::qWait(HotFolderManager::SETTLE_AGE_MS + HotFolderManager::SETTLE_CHECK_MS + 100);
    EXPECT_TRUE(loaded().isEmpty());

    for (const auto& [path, bytes] : files) {
        // The rest is computed as size minus half, not as half again, so an odd size loses no
        // byte: 101 splits into 50 and 51.
        std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.constData() + bytes.size() / 2,
                                                                    bytes.size() - bytes.size() / 2);
    }
    // The three files may be announced in separate scans. Up to 20 waits of 500 ms give them 10
    // seconds in all, and the loop ends once three are in.
    for (int i = 0; i < 20 && loaded().size() < 3; ++i) loads->wait(WAIT_MS / 10);
    QStringList expected{in_folder("slow.BMP"), in_folder("slow.JPG"), in_folder("slow.PNG")};
    QStringList got = loaded();
    // The order of arrival is not fixed here, so both lists are compared sorted by name.
    got.sort();
    EXPECT_EQ(got, expected);

    // One that stays cut short for long is handed over all the same (the intake says what is wrong).
    loads->clear();
    const std::string broken = root.file("hot/broken.jpg");
    std::ofstream(broken, std::ios::binary).write(files[0].second.constData(), files[0].second.size() / 2);
    // Dated far enough back to use up the patience for an unfinished file, without a real wait of
    // that length.
    fs::last_write_time(broken, fs::file_time_type::clock::now() - 30s);
    manager->scan_hot_folder_for_new_images(qfolder);
    // Tests for presence only: without a model the three finished pictures may be announced again
    // by the same scan.
    EXPECT_TRUE(loaded().contains(in_folder("broken.jpg")));
}

TEST_F(HotFolderTest, ARemovedFolderSwitchesMonitoringOffWithAMessage) {
    make_manager();
    manager->enable_checkbox->setChecked(true);
    ASSERT_EQ(manager->hot_folder_watcher->directories(), QStringList{qfolder});

    fs::remove_all(folder);
    ASSERT_TRUE(statuses->wait(WAIT_MS));
    // The error has to be the last status, so that no later message hides the reason from the
    // user.
    EXPECT_EQ(texts(*statuses).last(), "Hot Folder Error: Path not found or not a directory '" + qfolder + "'");
    EXPECT_FALSE(manager->enable_checkbox->isChecked());
    EXPECT_FALSE(manager->enable_checkbox->isEnabled());
    // The setting is switched off along with the checkbox, so a later save does not record
    // monitoring as on for a folder that is gone.
    EXPECT_FALSE(config->hot_folder_enabled);
    EXPECT_FALSE(manager->hot_folder_enabled);
    EXPECT_TRUE(manager->hot_folder_watcher->directories().isEmpty());

    // The folder is back: choosing it again makes the switch usable, and switching on watches it.
    fs::create_directory(folder);
    // The folder's return is not noticed by itself: its watch went with it. Choosing it checks the
    // path again.
    prompter.chooser_answers = {QStringList{qfolder}};
    manager->select_hot_folder();
    EXPECT_TRUE(manager->enable_checkbox->isEnabled());
    manager->enable_checkbox->setChecked(true);
    EXPECT_EQ(manager->hot_folder_watcher->directories(), QStringList{qfolder});
    write_file(root.file("hot/after.jpg"), 10, 5);
    ASSERT_TRUE(loads->wait(WAIT_MS));
    EXPECT_EQ(loaded(), QStringList{in_folder("after.jpg")});
}

TEST_F(HotFolderTest, AFolderRenamedAwayAndMadeAnewIsWatchedAnew) {
    make_manager();
    manager->enable_checkbox->setChecked(true);
    manager->follow_checkbox->setChecked(false);
    // The path now leads to another folder than the one being watched. The manager has to spot
    // this and watch the path afresh, or new.jpg would go unseen.
    fs::rename(folder, root.file("roll1"));  // the watcher's notices follow the renamed folder
    fs::create_directory(folder);
    write_file(root.file("hot/new.jpg"), 10, 5);

    ASSERT_TRUE(loads->wait(WAIT_MS));
    EXPECT_EQ(loaded(), QStringList{in_folder("new.jpg")});
    EXPECT_TRUE(manager->enable_checkbox->isChecked());
    // From now on the new folder's own changes are noticed (no model: every image is new).
    loads->clear();
    write_file(root.file("hot/next.jpg"), 10, 5);
    ASSERT_TRUE(loads->wait(WAIT_MS));
    // Not an exact list, because without a model new.jpg can be announced again next to it.
    EXPECT_TRUE(loaded().contains(in_folder("next.jpg")));
}

TEST_F(HotFolderTest, AChangeJustBeforeSwitchingOffScansNothing) {
    write_file(root.file("hot/late.jpg"), 10);
    make_manager();
    prompter.box_answers = {QMessageBox::No};
    manager->enable_checkbox->setChecked(true);
    // Called directly to start the delay timer, as a notice from the watcher would.
    manager->on_hot_folder_changed(qfolder);
    // Switching off also clears the declined files, so late.jpg is no longer held back by the
    // answer No. A scan that ran now would announce it, which is what makes the last check
    // meaningful.
    manager->enable_checkbox->setChecked(false);
    // Watches the timer itself: it still fires after the switch-off, so its handler has to find
    // monitoring off and do nothing.
    QSignalSpy fired(manager->_scan_debounce_timer, &QTimer::timeout);
    ASSERT_TRUE(fired.wait(WAIT_MS));
    EXPECT_TRUE(loaded().isEmpty());
}

TEST_F(HotFolderTest, ChoosingAnotherFolderMovesTheWatcherAndPreferencesSwitchItOff) {
    const std::string other = root.file("other");
    fs::create_directory(other);
    write_file(root.file("other/there.jpg"), 10);
    make_manager();
    manager->enable_checkbox->setChecked(true);

    // An empty list stands for a cancelled chooser, which must leave the path as it was.
    prompter.chooser_answers = {QStringList{}};  // cancelled
    manager->select_hot_folder();
    EXPECT_EQ(manager->hot_folder_path, qfolder);
    EXPECT_EQ(prompter.choosers.back().directory, qfolder);
    EXPECT_EQ(prompter.choosers.back().caption, "Select Hot Folder");

    prompter.chooser_answers = {QStringList{QString::fromStdString(other)}};
    manager->select_hot_folder();
    EXPECT_TRUE(prompter.boxes.empty());  // monitoring was on: no question
    // An exact list, so the earlier folder must have been dropped and not merely joined by the new
    // one.
    EXPECT_EQ(manager->hot_folder_watcher->directories(), QStringList{QString::fromStdString(other)});
    EXPECT_EQ(config->hot_folder_path, other);
    EXPECT_EQ(manager->path_label->fullText(), QString::fromStdString(other));
    EXPECT_EQ(texts(*statuses).last(), "Hot Folder: Monitoring 'other'");

    // Saved preferences switch monitoring off but keep the folder, so that the user can turn it on
    // again without choosing anew.
    manager->handle_preferences_saved();
    EXPECT_FALSE(manager->enable_checkbox->isChecked());
    EXPECT_TRUE(manager->enable_checkbox->isEnabled());
    EXPECT_TRUE(manager->hot_folder_watcher->directories().isEmpty());
    EXPECT_EQ(manager->hot_folder_path, QString::fromStdString(other));
}

TEST_F(HotFolderTest, WithoutAFolderTheSwitchIsOffAndTheLabelSaysSo) {
    config->hot_folder_path.reset();
    make_manager();
    EXPECT_FALSE(manager->enable_checkbox->isEnabled());
    EXPECT_EQ(manager->path_label->fullText(), "No folder selected");
    EXPECT_EQ(manager->path_label->styleSheet(), "color: #888888;");
    // An empty path is treated like an unset one; the manager's own path becomes an empty
    // optional, not an empty string.
    config->hot_folder_path = "";
    manager->handle_preferences_saved();
    EXPECT_FALSE(manager->hot_folder_path);
    EXPECT_EQ(manager->path_label->fullText(), "No folder selected");
    EXPECT_TRUE(manager->follow_checkbox->isChecked());
    EXPECT_FALSE(manager->tethering_shutter_button->isEnabled());

    config->hot_folder_path = root.file("missing");
    manager->handle_preferences_saved();
    // A folder that is set but missing makes the switch unusable, yet its path stays readable in
    // the tooltip.
    EXPECT_FALSE(manager->enable_checkbox->isEnabled());
    EXPECT_EQ(manager->path_label->toolTip(), QString::fromStdString(root.file("missing")));
}

// ---- Presets -----------------------------------------------------------------------------------

ProcessPreset custom_preset(const std::string& name) {
    // Starts from a complete set of default values, so a test has to change just what it is about.
    // The builtin mark is cleared because built-in presets refuse deletion.
    ProcessPreset preset = get_default_preset_settings();
    preset["name"] = name;
    preset["builtin"] = false;
    return preset;
}

// Adds two presets of the user's own and an editor that answers from editor_answer. Leaving that
// empty plays a cancelled dialog. Requests are stored, so tests can check what the editor was
// asked.
struct PresetTest : HotFolderTest {
    std::vector<PresetEditorRequest> requests;  // `preset` is valid only during the call
    std::vector<std::string> edited_names;
    std::optional<ProcessPreset> editor_answer;

    void SetUp() override {
        // The base setup first: it gives the settings a file path inside the temporary folder. The
        // presets follow before the manager is made, so its selector lists them from the start.
        HotFolderTest::SetUp();
        ASSERT_TRUE(config->add_preset(custom_preset("Mine")));
        ASSERT_TRUE(config->add_preset(custom_preset("Other")));
        make_manager();
        manager->preset_editor = [this](const PresetEditorRequest& request) {
            requests.push_back(request);
            // The name is copied during the call because the stored request keeps a pointer that
            // must not be followed afterwards.
            if (request.preset) edited_names.push_back(preset_display_name(*request.preset));
            return editor_answer;
        };
    }
    bool config_file_exists() const { return fs::exists(root.file("config.json")); }
};

TEST_F(PresetTest, ChoosingAPresetSavesAtOnceButAutoProcessWaitsForTheNextSave) {
    manager->auto_process_checkbox->setChecked(true);
    EXPECT_TRUE(config->auto_process_enabled);
    EXPECT_TRUE(manager->preset_selector->is_active());
    EXPECT_FALSE(config_file_exists());

    // Sends the selector's own signal, as a click on an entry would, without opening the popup.
    emit manager->preset_selector->preset_selected("Mine");
    EXPECT_EQ(config->auto_process_selected_preset, "Mine");
    ASSERT_TRUE(config_file_exists());
    // Reads the file rather than the settings object, as it is the write to disk that is being
    // tested.
    EXPECT_NE(test::read_text_file(root.file("config.json")).find("\"selected_preset\": \"Mine\""), std::string::npos);
    EXPECT_EQ(texts(*statuses), (QStringList{"Auto-Process enabled", "Process preset: Mine"}));
}

TEST_F(PresetTest, RenamingTheSelectedPresetMovesTheSelection) {
    config->auto_process_selected_preset = "Mine";
    struct Case {
        std::string edited, new_name, selection_after;
    };
    // The order counts: the first case renames a preset that is not selected and must leave the
    // selection alone; the second renames the selected one and must carry the selection along.
    for (const Case& c : std::vector<Case>{{"Other", "Renamed other", "Mine"}, {"Mine", "Renamed", "Renamed"}}) {
        editor_answer = custom_preset(c.new_name);
        (*editor_answer)["negative"] = true;
        manager->on_preset_edit(QString::fromStdString(c.edited));
        EXPECT_EQ(config->auto_process_selected_preset, c.selection_after) << c.edited;
        ASSERT_NE(config->get_preset_by_name(c.new_name), nullptr);
        // The edited preset is replaced, not added beside the old one.
        EXPECT_EQ(config->get_preset_by_name(c.edited), nullptr);
        EXPECT_TRUE(get_preset_flag(*config->get_preset_by_name(c.new_name), "negative"));
        EXPECT_EQ(texts(*statuses).last(), QString::fromStdString("Preset '" + c.new_name + "' saved"));
        EXPECT_EQ(manager->preset_selector->current_preset(), QString::fromStdString(c.selection_after));
        EXPECT_EQ(edited_names.back(), c.edited);
        EXPECT_EQ(requests.back().mode, "edit");
        // A preset's own name is left out of the names in use, or keeping the name while editing
        // would look like a clash.
        EXPECT_FALSE(requests.back().existing_names.contains(QString::fromStdString(c.edited)));
        EXPECT_TRUE(requests.back().existing_names.contains("Slides"));
    }
    const std::size_t count = config->auto_process_presets.size();
    editor_answer.reset();  // cancelled: nothing changes
    manager->on_preset_edit("Renamed");
    // An unknown name returns before the editor opens. Three requests in all: two from the cases
    // above and the cancelled one for "Renamed".
    manager->on_preset_edit("No such preset");
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(config->auto_process_presets.size(), count);
    EXPECT_NE(config->get_preset_by_name("Renamed"), nullptr);
}

TEST_F(PresetTest, DeletingAsksFirstAndRefusesBuiltins) {
    // Gets a plain notice instead of a question, so no answer can lead to a deletion.
    manager->on_preset_delete("Slides");
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Cannot Delete");
    EXPECT_EQ(prompter.boxes[0].text, "'Slides' is a built-in preset and cannot be deleted.");

    // With no answer queued the fake prompter says No, and the preset has to survive that.
    manager->on_preset_delete("Mine");  // No is the default answer
    EXPECT_NE(config->get_preset_by_name("Mine"), nullptr);
    EXPECT_EQ(prompter.boxes.back().text, "Are you sure you want to delete the preset 'Mine'?");

    prompter.box_answers = {QMessageBox::Yes};
    manager->on_preset_delete("Mine");
    EXPECT_EQ(config->get_preset_by_name("Mine"), nullptr);
    EXPECT_EQ(texts(*statuses).last(), "Preset 'Mine' deleted");
    EXPECT_TRUE(config_file_exists());
}

TEST_F(PresetTest, NewPresetsAreSelectedAndStopAtTheLimit) {
    editor_answer = custom_preset("Fresh");
    manager->on_new_preset();
    ASSERT_EQ(requests.size(), 1u);
    // A new preset has nothing to start from, which the request shows with a null pointer. Editor
    // functions have to check for it, as the one in SetUp does.
    EXPECT_EQ(requests[0].preset, nullptr);
    EXPECT_EQ(requests[0].mode, "new");
    EXPECT_TRUE(requests[0].existing_names.contains("Mine"));
    EXPECT_EQ(config->auto_process_selected_preset, "Fresh");
    EXPECT_EQ(manager->preset_selector->current_preset(), "Fresh");
    EXPECT_EQ(texts(*statuses).last(), "Preset 'Fresh' created");

    // The name is built from the current count, which grows with each preset added, so the names
    // differ from pass to pass. Each pass must add one for the loop to end.
    while (config->can_add_preset()) {
        editor_answer = custom_preset("P" + std::to_string(config->auto_process_presets.size()));
        manager->on_new_preset();
    }
    // The popup no longer offers a new preset at the limit, but the handler is called directly
    // below because it has to refuse by itself too.
    EXPECT_TRUE(manager->preset_selector->popup->new_preset_item->isHidden());
    const std::size_t asked = requests.size();
    manager->on_new_preset();
    // The refusal comes before the editor opens, so the user does not fill in a preset that cannot
    // be kept.
    EXPECT_EQ(requests.size(), asked);
    ASSERT_FALSE(prompter.boxes.empty());
    EXPECT_EQ(prompter.boxes.back().title, "Preset Limit Reached");
    EXPECT_EQ(prompter.boxes.back().text,
              "You can only have up to 10 presets. Please delete an existing preset to create a new one.");
}

}  // namespace
}  // namespace framory
