// The single intake: folder scans, drops and choosers, the RAW notice, files that are not
// images, and auto-processing with the active preset.
#include "app/main_window.h"
#include "config.h"
#include "dialogs/raw_files_dialog.h"
#include "hardware/hot_folder.h"
#include "managers/crop_manager.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/resettable_slider.h"
#include "ui_widgets/image_view_with_crop.h"
#include "utils/face_orientation.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "ui_widgets/image_loader_thread.h"
#include "ui_widgets/status_message_label.h"
#include "ui_widgets/thumbnail_widget.h"

#include "app/app_test_support.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <functional>

namespace framory {
namespace {

using test::PrivateHome;
using test::wait_until;

// An un-inverted negative: clear orange film around darker, busy picture content.
std::string write_negative_jpeg(const std::string& path, int seed) {
    const int width = 480;
    const int height = 320;
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(80, 130, 200));  // RGB (200, 130, 80)
    const cv::Rect picture(width / 10, height / 8, width * 8 / 10, height * 6 / 8);
    cv::Mat content(picture.size(), CV_8UC3);
    cv::RNG(static_cast<std::uint64_t>(seed)).fill(content, cv::RNG::UNIFORM, cv::Scalar::all(20),
                                                   cv::Scalar::all(150));
    content.copyTo(image(picture));
    // The dense frame edge, where the crop and skew detectors look.
    cv::rectangle(image, picture, cv::Scalar::all(10), 4);
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

std::vector<ActivityEvent> recorded(const MainWindow& window, const std::string& kind) {
    std::vector<ActivityEvent> events = window.activity_recorder->events();
    std::erase_if(events, [&kind](const ActivityEvent& event) { return event.kind != kind; });
    return events;
}

class IntakeTest : public ::testing::Test {
protected:
    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};

    // Watches `folder` as the window's hot folder, answering Yes to importing the pictures
    // already there.
    HotFolderManager& watch_importing(MainWindow& window, const std::string& folder) {
        HotFolderManager& hot = *window.hot_folder_manager;
        hot.hot_folder_path = QString::fromStdString(folder);
        prompter.box_answers = {QMessageBox::Yes};
        hot.enable_checkbox->setChecked(true);
        return hot;
    }
};

// What an undo snapshot shows of the auto-processing steps done before it was taken.
struct Steps {
    bool negative = false;
    bool smart_tone = false;
    bool cropped = false;
    bool film_base = false;
    bool auto_wb = false;
    friend bool operator==(const Steps&, const Steps&) = default;
};
Steps steps_of(const ImageState& s) {
    return {s.negative_enabled && s.invert_enabled && s.level_enabled, s.auto_levels_enabled, s.crop_rect.enabled,
            s.film_base_rgb.has_value(), s.wb_method == WhiteBalanceMethod::SHADES_OF_GRAY};
}

// A folder with five pictures, a RAW file, a file that is not an image and an empty one, with
// the "Negatives" preset: the five pictures arrive in natural order, the RAW notice and the
// failure report come once each, and every picture goes through the preset's steps in order,
// as the undo snapshots each step leaves behind show.
TEST_F(IntakeTest, FolderWithNegativesPresetLoadsReportsAndProcessesInOrder) {
    PrivateHome home(OrderedJson{{"auto_process", {{"enabled", true}, {"selected_preset", "Negatives"}}}});
    const std::filesystem::path folder = home.file("roll");
    std::filesystem::create_directories(folder);
    std::vector<std::string> pictures;
    for (const char* name : {"frame_1.jpg", "frame_2.jpg", "frame_3.jpg", "frame_10.jpg", "frame_12.jpg"}) {
        pictures.push_back(write_negative_jpeg((folder / name).string(), static_cast<int>(pictures.size()) + 1));
    }
    test::write_text_file((folder / "frame_4.NEF").string(), "raw data");
    test::write_text_file((folder / "frame_5.jpg").string(), "this is not a JPEG file at all");
    test::write_text_file((folder / "frame_6.jpg").string(), "");
    test::write_text_file((folder / "notes.txt").string(), "ignored");

    MainWindow window;
    window.load_folder(QString::fromStdString(folder.string()));
    // The run takes the arrivals queued by its start: one run of five, or (on a loaded machine,
    // where the scan is slower) several smaller ones.
    const auto all_processed = [&] {
        if (window.loader_thread || window._auto_process_running || !window._auto_process_queue.empty()) return false;
        const auto lock = window.image_model().lock_states();
        return std::all_of(pictures.begin(), pictures.end(), [&](const std::string& path) {
            const auto state = window.image_model().state(path);
            return state && state->film_base_rgb.has_value() && state->wb_method == WhiteBalanceMethod::SHADES_OF_GRAY;
        });
    };
    ASSERT_TRUE(wait_until(all_processed, 30000)) << window.status_label->text().toStdString();

    EXPECT_EQ(window._get_ordered_thumbnail_filepaths(), pictures);
    EXPECT_EQ(window.image_model().display_order, pictures);
    EXPECT_EQ(window.image_model().selected_images, std::set<std::string>{pictures.front()});
    EXPECT_EQ(prompter.dialog_titles, std::vector<QString>{"RAW Files Detected"});
    const std::vector<ActivityEvent> failures = recorded(window, "image_load_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].summary, "Could not load 2 files: frame_5.jpg, frame_6.jpg");
    EXPECT_FALSE(window.loader_thread);

    ImageModel& model = window.image_model();
    const auto lock = model.lock_states();
    for (const std::string& path : pictures) {
        SCOPED_TRACE(path);
        // Undo snapshots: before the preset, before the auto-crop, before the white balance,
        // before the deskew. The film base arrives with the crop and takes no step of its own.
        std::vector<Steps> seen;
        for (const ImageState& snapshot : model.undo_stacks.at(path)) seen.push_back(steps_of(snapshot));
        const std::vector<Steps> expected{{false, false, false, false, false},
                                          {true, true, false, false, false},
                                          {true, true, true, true, false},
                                          {true, true, true, true, true}};
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(steps_of(*model.state(path)), (Steps{true, true, true, true, true}));
        EXPECT_TRUE(model.state(path)->is_edited);
    }
}

// A preset's flags only switch things on; a fixed turn adds to the rotation; automatic rotation
// turns faces upright; with nothing to do the image still gets its undo step and edited mark.
TEST_F(IntakeTest, PresetStepsApplyToOneImage) {
    PrivateHome home;
    MainWindow window;
    ImageModel& model = window.image_model();
    const std::string path = test::write_framed_jpeg(home.file("slide.jpg"), 120, 80);
    window.on_image_load_with_auto_process(QString::fromStdString(path));

    struct Case {
        const char* what;
        OrderedJson preset;
        int rotation_before;
        bool bw_before;
        int rotation_after;
        bool bw_after;
    };
    const Case cases[] = {
        {"nothing asked", {{"name", "None"}}, 0, true, 0, true},
        {"turn 90 from 270", {{"name", "Turn"}, {"rotate", 90}}, 270, false, 0, false},
        {"turn -90 from 0", {{"name", "Back"}, {"rotate", -90}, {"bw", true}}, 0, false, 270, true},
        {"reset first", {{"name", "Reset"}, {"reset_before_apply", true}}, 90, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const auto lock = model.lock_states();
            const auto state = model.state(path);
            state->transformation.rotation = c.rotation_before;
            state->bw_enabled = c.bw_before;
            state->is_edited = false;
        }
        const std::size_t steps = model.undo_stacks.at(path).size();
        window._apply_auto_process_to_image(path, &c.preset);
        const auto lock = model.lock_states();
        const auto state = model.state(path);
        EXPECT_EQ(state->transformation.rotation, c.rotation_after);
        EXPECT_EQ(state->bw_enabled, c.bw_after);
        EXPECT_TRUE(state->is_edited);
        EXPECT_EQ(model.undo_stacks.at(path).size(), steps + 1);
    }

    const auto sample = test::sample_photo("messi5.jpg");
    if (!sample) GTEST_SKIP() << "sample photographs not available";
    if (!FACE_DETECTION_AVAILABLE()) GTEST_SKIP() << "face detection model not available";
    cv::Mat sideways;
    cv::rotate(cv::imread(*sample), sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    const std::string portrait = home.file("sideways.jpg");
    ASSERT_TRUE(cv::imwrite(portrait, sideways));
    window.on_image_load_with_auto_process(QString::fromStdString(portrait));
    const OrderedJson automatic{{"name", "Faces"}, {"rotate", "auto"}};
    window._apply_auto_process_to_image(portrait, &automatic);
    const auto lock = model.lock_states();
    EXPECT_EQ(model.state(portrait)->transformation.rotation, 90);
}

// A light preset for the intake tests: black and white only.
const OrderedJson LIGHT_PRESET{{"name", "Light"}, {"reset_before_apply", false}, {"bw", true}};

OrderedJson light_auto_process() {
    return {{"auto_process",
             {{"enabled", true}, {"selected_preset", "Light"}, {"presets", OrderedJson::array({LIGHT_PRESET})}}}};
}

void drop_on(MainWindow& window, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
}

QUrl file_url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

// Dropped files are taken in at once and dropped folders through their scan; RAW files are
// counted for one notice (whose "don't show again" sticks), everything else is ignored; a file
// dropped again is neither loaded nor processed again, and Follow selects it.
TEST_F(IntakeTest, DropsTakeFilesAtOnceFoldersThroughTheirScanAndAnnounceRawFiles) {
    PrivateHome home(light_auto_process());
    const std::filesystem::path folder = home.file("scans");
    std::filesystem::create_directories(folder);
    const std::string b10 = test::write_framed_jpeg((folder / "b_10.jpg").string(), 64, 48, 1);
    const std::string b2 = test::write_framed_jpeg((folder / "b_2.jpg").string(), 64, 48, 2);
    const std::string a = test::write_framed_jpeg(home.file("a.jpg"), 64, 48, 3);
    const std::string c = home.file("c.png");
    ASSERT_TRUE(cv::imwrite(c, cv::Mat(40, 60, CV_8UC3, cv::Scalar(10, 120, 200))));
    test::write_text_file(home.file("x.NEF"), "raw");
    test::write_text_file(home.file("notes.txt"), "text");

    MainWindow window;
    prompter.dialog_answers.push_back([](QDialog& shown) {
        auto& notice = dynamic_cast<RawFilesDialog&>(shown);
        EXPECT_EQ(notice.raw_file_count(), 1);
        EXPECT_EQ(notice.raw_extensions_found(), QSet<QString>{".nef"});
        notice.dont_show_checkbox()->setChecked(true);
        notice.ok_button()->click();
        return notice.result();
    });
    drop_on(window, {file_url(folder.string()), file_url(a), file_url(c), file_url(home.file("x.NEF")),
                     file_url(home.file("notes.txt")), QUrl("https://example.com/remote.jpg")});
    EXPECT_EQ(window.image_model().images().keys(), (std::vector<std::string>{a, c})) << "files first, at once";
    EXPECT_EQ(prompter.dialog_titles.size(), 1u);
    EXPECT_EQ((*parse_json(test::read_text_file(home.settings_file("config.json"))))["suppress_raw_files_warning"], true);

    ASSERT_TRUE(wait_until([&] { return window.status_label->text() == "Auto-processed 4 image(s)"; }));
    EXPECT_EQ(window._get_ordered_thumbnail_filepaths(), (std::vector<std::string>{a, c, b2, b10}));

    window.follow_checkbox->setChecked(true);
    window.image_model().set_selection({b10});
    drop_on(window, {file_url(a), file_url(home.file("x.NEF"))});
    EXPECT_EQ(prompter.dialog_titles.size(), 1u) << "the notice was turned off";
    ASSERT_TRUE(wait_until([&] { return window.image_model().selected_images == std::set<std::string>{a}; }));
    QTest::qWait(200);
    EXPECT_EQ(window.image_model().undo_stacks.at(a).size(), 1u) << "processed once";
    EXPECT_EQ(window.image_model().images().size(), 4u);
}

// Names that are not UTF-8 (Latin-1 "caf\xE9" from an old camera card) cannot be opened: a
// dropped file, a dropped folder and a file met by a folder scan are each refused by name,
// with the reason, next to the files that load.
TEST_F(IntakeTest, NamesThatAreNotUtf8AreRefusedByNameFromDropsAndScans) {
    PrivateHome home;
    const QByteArray base = QFile::encodeName(QString::fromStdString(home.path()));
    const std::string ok = test::write_framed_jpeg(home.file("ok.jpg"), 64, 48, 1);
    test::write_framed_jpeg((base + "/caf\xE9.jpg").toStdString(), 64, 48, 2);
    std::filesystem::create_directories((base + "/dossier\xE9").toStdString());
    const std::filesystem::path roll = home.file("roll");
    std::filesystem::create_directories(roll);
    const std::string frame = test::write_framed_jpeg((roll / "frame.jpg").string(), 64, 48, 3);
    test::write_framed_jpeg((QFile::encodeName(QString::fromStdString(roll.string())) + "/\xFF\xFE.jpg").toStdString(),
                            64, 48, 4);
    const auto url = [](const QByteArray& raw) { return QUrl::fromEncoded("file://" + raw.toPercentEncoding("/")); };

    MainWindow window;
    drop_on(window, {url(base + "/caf\xE9.jpg"), url(base + "/dossier\xE9"), file_url(ok)});
    EXPECT_EQ(window.image_model().images().keys(), std::vector<std::string>{ok});
    window.load_folder(QString::fromStdString(roll.string()));
    ASSERT_TRUE(wait_until([&] { return !window.loader_thread; }));
    EXPECT_EQ(window.image_model().images().keys(), (std::vector<std::string>{ok, frame}));

    std::vector<std::string> reports;
    for (const ActivityEvent& event : recorded(window, "image_load_failed")) reports.push_back(event.summary);
    EXPECT_EQ(reports, (std::vector<std::string>{"Could not load 2 files: dossier\uFFFD, caf\uFFFD.jpg",
                                                 "Could not load \uFFFD\uFFFD.jpg: the file or folder name is not "
                                                 "valid UTF-8 text; rename it to load it"}));
}

// A burst of arrivals is processed in one run; an image removed while it waits is skipped but
// still counted.
TEST_F(IntakeTest, BurstIsProcessedInOneRunSkippingRemovedImages) {
    PrivateHome home(light_auto_process());
    MainWindow window;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(test::write_framed_jpeg(home.file("p" + std::to_string(i) + ".jpg"), 64, 48, i));
        window.on_image_load_with_auto_process(QString::fromStdString(paths.back()));
    }
    window.image_model().set_selection({paths[1]});
    window.remove_selected_images();
    ASSERT_TRUE(wait_until([&] { return window.status_label->text() == "Auto-processed 3 image(s)"; }));
    ImageModel& model = window.image_model();
    EXPECT_FALSE(model.is_loaded(paths[1]));
    const auto lock = model.lock_states();
    EXPECT_TRUE(model.state(paths[0])->bw_enabled);
    EXPECT_TRUE(model.state(paths[2])->bw_enabled);
}

// The preset keys and the capture toolbar's apply button act on the selection in filmstrip
// order; a key past the stored presets does nothing; a preset without a name is called by its key.
TEST_F(IntakeTest, PresetKeysAndApplyButtonActOnTheSelection) {
    PrivateHome home(OrderedJson{{"auto_process", {{"selected_preset", "Light"},
                                                   {"presets", OrderedJson::array({LIGHT_PRESET})}}}});
    MainWindow window;
    ImageModel& model = window.image_model();
    std::set<std::string> all;
    for (int i = 0; i < 4; ++i) {
        const std::string path = test::write_framed_jpeg(home.file("s" + std::to_string(i) + ".jpg"), 64, 48, i);
        window.on_image_load_with_auto_process(QString::fromStdString(path));
        all.insert(path);
    }
    model.set_selection(all);
    ASSERT_EQ(window.config->auto_process_presets.size(), 3u);  // Slides, Negatives, Light

    window.status_label->setText("before");
    emit window.image_view->apply_preset_by_index(4);
    EXPECT_EQ(window.status_label->text(), "before");
    for (const std::string& path : all) EXPECT_EQ(model.undo_stacks.at(path).size(), 0u);

    window.config->auto_process_presets.push_back(OrderedJson{{"name", "Spare"}});
    window.config->auto_process_presets.push_back(OrderedJson{{"reset_before_apply", false}, {"smart_tone", true}});
    emit window.image_view->apply_preset_by_index(4);
    EXPECT_EQ(window.status_label->text(), "'Preset 5' applied to 4 image(s)");

    // With no current image the panel shows the first selected one: it follows the presets.
    ASSERT_FALSE(model.current_image);
    EXPECT_TRUE(window.operations_panel->smart_tone_button->isChecked());

    window.hot_folder_manager->apply_process_button->click();
    EXPECT_EQ(window.status_label->text(), "Auto-process applied to 4 image(s)");
    EXPECT_TRUE(window.operations_panel->bw_button->isChecked());
    const auto lock = model.lock_states();
    for (const std::string& path : all) {
        EXPECT_TRUE(model.state(path)->auto_levels_enabled);
        EXPECT_TRUE(model.state(path)->bw_enabled);
        EXPECT_EQ(model.undo_stacks.at(path).size(), 2u);
    }
}

// While a batch runs (the arrivals' drain lets events run after each image), the user's own
// batches on the selection are refused, and say so: a key or button that silently does nothing
// leaves the user thinking the images were processed. An export waits for the arrivals' steps
// too, or it would write images as they were before them.
TEST_F(IntakeTest, BatchesAndExportsAskedForDuringAnotherBatchAreRefusedOnTheStatusLine) {
    PrivateHome home(light_auto_process());
    MainWindow window;
    ImageModel& model = window.image_model();
    std::set<std::string> both;
    for (int i = 0; i < 2; ++i) {
        const std::string path = test::write_framed_jpeg(home.file("b" + std::to_string(i) + ".jpg"), 64, 48, i);
        window.on_image_load_with_auto_process(QString::fromStdString(path));
        both.insert(path);
    }
    model.set_selection(both);
    const QString refused = " not done - another operation on the images is still running";

    // Queued for auto-processing, not yet processed.
    window.export_images_dialog();
    EXPECT_EQ(window.status_label->text(), "Export" + refused);
    EXPECT_TRUE(prompter.dialog_titles.empty());
    ASSERT_TRUE(wait_until([&] { return window.status_label->text() == "Auto-processed 2 image(s)"; }));
    for (const std::string& path : both) ASSERT_EQ(model.undo_stacks.at(path).size(), 1u);

    struct Case {
        const char* what;
        std::function<void()> ask;
        QString refusal;
    };
    const Case cases[] = {
        {"preset key", [&] { emit window.image_view->apply_preset_by_index(0); }, "Preset"},
        {"apply button", [&] { window.hot_folder_manager->apply_process_button->click(); }, "Auto-process"},
        {"auto-crop", [&] { window.crop_manager->trigger_auto_detect(false); }, "Auto-crop"},
        {"auto-deskew", [&] { window.trigger_auto_deskew(false); }, "Auto-deskew"},
        {"export", [&] { window.export_images_dialog(); }, "Export"},
    };
    {
        const ImageModel::BatchGuard running(model, false, "test batch");
        ASSERT_TRUE(running);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            window.status_label->setText("before");
            c.ask();
            EXPECT_EQ(window.status_label->text(), c.refusal + refused);
            for (const std::string& path : both) EXPECT_EQ(model.undo_stacks.at(path).size(), 1u);
        }
        EXPECT_TRUE(prompter.dialog_titles.empty());
    }
    window.export_images_dialog();
    EXPECT_EQ(prompter.dialog_titles.size(), 1u);
}

// Closing the window while a preset runs over the selection (it lets events run after each face
// rotation) ends the run: the process does not go on editing images nobody sees, and holding the
// settings folder, while the user starts the program again.
TEST_F(IntakeTest, ClosingTheWindowEndsAPresetRunOnTheSelection) {
    const OrderedJson turn{{"name", "Turn"}, {"reset_before_apply", false}, {"rotate", "auto"}, {"bw", true}};
    PrivateHome home(OrderedJson{{"auto_process", {{"selected_preset", "Turn"}, {"presets", OrderedJson::array({turn})}}}});
    MainWindow window;
    ImageModel& model = window.image_model();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(test::write_framed_jpeg(home.file("c" + std::to_string(i) + ".jpg"), 64, 48, i));
        window.on_image_load_with_auto_process(QString::fromStdString(paths.back()));
    }
    model.set_selection({paths.begin(), paths.end()});
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    window.apply_auto_process_to_selected();
    const auto lock = model.lock_states();
    EXPECT_TRUE(model.state(paths[0])->bw_enabled);
    EXPECT_FALSE(model.state(paths[1])->bw_enabled);
    EXPECT_FALSE(model.state(paths[2])->bw_enabled);
    EXPECT_EQ(model.undo_stacks.at(paths[1]).size(), 0u);
}

// Follow selects what the hot folder announced, but never a file the intake refused: selecting it
// would show an image that is not in the workspace.
TEST_F(IntakeTest, HotFolderFollowSelectsOnlyImagesInTheWorkspace) {
    PrivateHome home;
    MainWindow window;
    ImageModel& model = window.image_model();
    const std::string a = test::write_framed_jpeg(home.file("a.jpg"), 64, 48);
    const std::string b = test::write_framed_jpeg(home.file("b.jpg"), 64, 48, 1);
    const std::string broken = home.file("broken.jpg");
    test::write_text_file(broken, "not a picture");
    for (const std::string& path : {a, b, broken}) window.on_image_load_with_auto_process(QString::fromStdString(path));
    ASSERT_FALSE(model.is_loaded(broken));
    model.set_selection({a});

    emit window.hot_folder_manager->selection_requested({QString::fromStdString(broken)});
    EXPECT_EQ(model.selected_images, std::set<std::string>{a});
    EXPECT_EQ(model.current_image, a);

    emit window.hot_folder_manager->selection_requested({QString::fromStdString(broken), QString::fromStdString(b)});
    EXPECT_EQ(model.selected_images, std::set<std::string>{b});
}

// A picture whose header reads but whose data cannot be decoded (cut short) enters the workspace
// with a failed tile: the user is told once which file it is, not only shown a warning sign.
TEST_F(IntakeTest, APictureThatCannotBeDecodedIsReportedOnceWhenItsTileFails) {
    PrivateHome home;
    MainWindow window;
    const std::string whole = test::write_framed_jpeg(home.file("whole.jpg"), 320, 240);
    const std::string bytes = test::read_text_file(whole);
    const std::string cut = home.file("cut.jpg");
    test::write_text_file(cut, bytes.substr(0, bytes.size() / 3));

    window.on_image_load_with_auto_process(QString::fromStdString(cut));
    ASSERT_TRUE(window.image_model().is_loaded(cut));
    ASSERT_TRUE(wait_until([&] { return window.thumbnail_widgets.at(cut)->is_failed(); }));
    EXPECT_EQ(window.status_label->text(), "Could not read cut.jpg: the file is damaged or incomplete");

    window.update_thumbnail(QString::fromStdString(cut));  // looked up again: still the same failure
    window.on_image_load_with_auto_process(QString::fromStdString(whole));
    const std::vector<ActivityEvent> reports = recorded(window, "image_decode_failed");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields.dump(), OrderedJson({{"file", cut}}).dump());
}

// A capture that arrives while the user drags a slider does not take the drag over: Follow waits
// for the button to be released, so the value lands on the image being edited, and only then
// selects the capture.
TEST_F(IntakeTest, FollowWaitsUntilTheDragInProgressEnds) {
    PrivateHome home;
    MainWindow window;
    ImageModel& model = window.image_model();
    const std::string a = test::write_framed_jpeg(home.file("a.jpg"), 320, 240);
    const std::string b = test::write_framed_jpeg(home.file("b.jpg"), 320, 240, 1);
    window.on_image_load_with_auto_process(QString::fromStdString(a));
    model.set_selection({a});
    window.follow_checkbox->setChecked(true);
    window.resize(1400, 900);  // the default size, so the slider is within the panel's view
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSlider* slider = window.operations_panel->saturation_slider;
    ASSERT_TRUE(slider->isVisible() && slider->isEnabled());

    // Pressed on the handle and dragged through the window, as the pointer does it.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QPoint grip =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    QWindow* surface = window.windowHandle();
    const QPoint start = slider->mapTo(&window, grip);
    QTest::mousePress(surface, Qt::LeftButton, {}, start);
    QTest::mouseMove(surface, start + QPoint(slider->width() / 6, 0));
    ASSERT_GT(slider->value(), 0);

    window.on_image_load_with_auto_process(QString::fromStdString(b));
    emit window.hot_folder_manager->selection_requested({QString::fromStdString(b)});
    QTest::qWait(300);
    EXPECT_EQ(model.selected_images, std::set<std::string>{a}) << "the drag is still under way";

    QTest::mouseMove(surface, start + QPoint(slider->width() / 4, 0));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, start + QPoint(slider->width() / 4, 0));
    {
        const auto lock = model.lock_states();
        EXPECT_GT(model.state(a)->saturation_adjustment, 0.0);
        EXPECT_EQ(model.state(b)->saturation_adjustment, 0.0);
    }
    EXPECT_TRUE(test::wait_until([&] { return model.selected_images == std::set<std::string>{b}; }, 2000));
}

// A picture written into `folder` half a minute ago: the hot folder takes it as complete at once.
std::string settled_jpeg(const std::string& folder, const std::string& name, int seed) {
    const std::string path = test::write_framed_jpeg(folder + "/" + name, 64, 48, seed);
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(30));
    return path;
}

// Images the user takes out of the workspace (removed, or the whole workspace cleared) stay out
// while the hot folder is watched: the next arrival brings in only itself, not the roll before.
TEST_F(IntakeTest, ImagesTakenOutOfTheWorkspaceDoNotComeBackFromTheHotFolder) {
    PrivateHome home;
    const std::string folder = home.file("hot");
    std::filesystem::create_directory(folder);
    const auto settled_picture = [&](const std::string& name, int seed) { return settled_jpeg(folder, name, seed); };
    const std::string a = settled_picture("a.jpg", 0);
    const std::string b = settled_picture("b.jpg", 1);
    const std::string c = settled_picture("c.jpg", 2);
    MainWindow window;
    ImageModel& model = window.image_model();
    HotFolderManager& hot = watch_importing(window, folder);
    ASSERT_EQ(model.images().size(), 3u);

    model.set_selection({a});
    window.remove_selected_images();
    hot.scan_hot_folder_for_new_images(QString::fromStdString(folder));
    EXPECT_FALSE(model.is_loaded(a));

    prompter.box_answers = {QMessageBox::Yes};
    window.clear_workspace();
    const std::string d = settled_picture("d.jpg", 3);
    hot.scan_hot_folder_for_new_images(QString::fromStdString(folder));
    EXPECT_EQ(window._get_ordered_thumbnail_filepaths(), std::vector<std::string>{d});
    EXPECT_FALSE(model.is_loaded(b) || model.is_loaded(c));
}

// The clear question is about the images there when it was asked: a capture that arrives while
// it is open is not swept away with them, and is in the workspace after the clear.
TEST_F(IntakeTest, ACaptureArrivingWhileTheClearQuestionIsOpenStays) {
    PrivateHome home;
    const std::string folder = home.file("hot");
    std::filesystem::create_directory(folder);
    const auto settled_picture = [&](const std::string& name, int seed) { return settled_jpeg(folder, name, seed); };
    const std::string a = settled_picture("a.jpg", 0);
    MainWindow window;
    ImageModel& model = window.image_model();
    HotFolderManager& hot = watch_importing(window, folder);
    ASSERT_TRUE(model.is_loaded(a));

    // Answers Yes to the question after a capture came in while it was open.
    struct ArrivalDuringQuestion : test::FakePrompter {
        std::function<void()> arrive;
        QMessageBox::StandardButton message_box(const MessageBoxRequest& request) override {
            if (arrive) std::exchange(arrive, nullptr)();
            return FakePrompter::message_box(request);
        }
    } asking;
    ScopedPrompter scoped_asking(asking);
    std::string b;
    asking.arrive = [&] {
        b = settled_picture("b.jpg", 1);
        hot.scan_hot_folder_for_new_images(QString::fromStdString(folder));
        ASSERT_TRUE(model.is_loaded(b));
    };
    asking.box_answers = {QMessageBox::Yes};
    window.clear_workspace();
    ASSERT_EQ(asking.boxes.size(), 1u);
    EXPECT_FALSE(model.is_loaded(a));
    EXPECT_EQ(window._get_ordered_thumbnail_filepaths(), std::vector<std::string>{b});

    // The image asked about stays out at the folder's next change.
    const std::string c = settled_picture("c.jpg", 2);
    hot.scan_hot_folder_for_new_images(QString::fromStdString(folder));
    EXPECT_EQ(window._get_ordered_thumbnail_filepaths(), (std::vector<std::string>{b, c}));
}

// A slide photographed on a light box: a light mount around a textured picture at `picture`,
// where the crop detector finds it.
std::string write_slide_jpeg(const std::string& path, const cv::Rect& picture, int seed) {
    cv::Mat image(240, 360, CV_8UC3, cv::Scalar(235, 235, 235));
    cv::RNG(static_cast<std::uint64_t>(seed)).fill(image(picture), cv::RNG::UNIFORM, cv::Scalar(20, 40, 60),
                                                   cv::Scalar(120, 140, 160));
    EXPECT_TRUE(cv::imwrite(path, image));
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(20));
    return path;
}

// A capture shot again under its name (the tethering program saves the frame anew) is processed
// as a new arrival: the preset's automatic steps run on the new picture instead of staying as
// they were found on the old one, and the edits made by hand on the old picture are one undo
// step back. A file written over it that is not a picture is reported and changes nothing.
TEST_F(IntakeTest, ACaptureShotAgainUnderItsNameIsProcessedAsANewArrival) {
    const OrderedJson crop_preset{{"name", "Crop"}, {"reset_before_apply", false}, {"auto_crop", true}};
    PrivateHome home(OrderedJson{{"auto_process",
                                  {{"enabled", true},
                                   {"selected_preset", "Crop"},
                                   {"presets", OrderedJson::array({crop_preset})}}}});
    const std::string folder = home.file("hot");
    std::filesystem::create_directory(folder);
    const cv::Rect left(20, 20, 200, 150);
    const cv::Rect right(140, 70, 200, 150);
    const std::string shot = write_slide_jpeg(folder + "/IMG_0012.jpg", left, 1);
    MainWindow window;
    ImageModel& model = window.image_model();
    HotFolderManager& hot = watch_importing(window, folder);
    ASSERT_TRUE(model.is_loaded(shot));

    const auto crop_now = [&] {
        const auto lock = model.lock_states();
        return model.state(shot)->crop_rect;
    };
    const auto centred_in = [](const CropRect& crop, const cv::Rect& picture) {
        return crop.is_present() && picture.contains(cv::Point(crop.x + crop.width / 2, crop.y + crop.height / 2));
    };
    ASSERT_TRUE(wait_until([&] { return crop_now().is_present(); }));
    const CropRect old_crop = crop_now();
    ASSERT_TRUE(centred_in(old_crop, left));
    model.set_selection({shot});
    model.set_exposure_adjustment(1.0);

    // Saved beside it and renamed over it.
    std::filesystem::rename(write_slide_jpeg(home.file("IMG_0012.jpg"), right, 2), shot);
    hot.scan_hot_folder_for_new_images(QString::fromStdString(folder));
    ASSERT_TRUE(wait_until([&] { return centred_in(crop_now(), right); }))
        << "the crop found on the old picture stays on the new one";
    {
        const auto lock = model.lock_states();
        const ImageState& state = *model.state(shot);
        EXPECT_EQ(state.exposure_adjustment, 0.0);
        EXPECT_TRUE(state.is_edited);
        // Undo: before the auto-crop, before the preset (the new arrival), the old picture's edits.
        const std::vector<ImageState>& undo = model.undo_stacks.at(shot);
        ASSERT_GE(undo.size(), 3u);
        const ImageState& arrival = undo[undo.size() - 2];
        EXPECT_FALSE(arrival.is_edited);
        EXPECT_FALSE(arrival.crop_rect.is_present());
        EXPECT_EQ(arrival.exposure_adjustment, 0.0);
        const ImageState& before = undo[undo.size() - 3];
        EXPECT_EQ(before.exposure_adjustment, 1.0);
        EXPECT_EQ(before.crop_rect, old_crop);
    }
    const std::size_t steps = model.undo_stacks.at(shot).size();
    const CropRect new_crop = crop_now();

    test::write_text_file(shot, std::string("not a picture") + "\xFF\xD9");
    std::filesystem::last_write_time(shot, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
    hot.scan_hot_folder_for_new_images(QString::fromStdString(folder));
    QTest::qWait(300);
    const std::vector<ActivityEvent> failures = recorded(window, "image_load_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].summary.starts_with("Could not load IMG_0012.jpg")) << failures[0].summary;
    EXPECT_EQ(model.undo_stacks.at(shot).size(), steps);
    EXPECT_EQ(crop_now(), new_crop);
}

// A capture shot again under its name arrives anew: with Follow checked it is selected as any
// arrival is; without, the user's selection stays.
TEST_F(IntakeTest, FollowSelectsACaptureShotAgainUnderItsName) {
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow ? "Follow checked" : "Follow unchecked");
        PrivateHome home;
        const std::string folder = home.file("hot");
        std::filesystem::create_directory(folder);
        const std::string a = settled_jpeg(folder, "a.jpg", 0);
        const std::string b = settled_jpeg(folder, "b.jpg", 1);
        MainWindow window;
        ImageModel& model = window.image_model();
        HotFolderManager& hot = watch_importing(window, folder);
        ASSERT_TRUE(model.is_loaded(a) && model.is_loaded(b));
        QTest::qWait(300);  // the arrivals' own Follow
        window.follow_checkbox->setChecked(follow);
        model.set_selection({b});

        std::filesystem::rename(write_slide_jpeg(home.file("a.jpg"), cv::Rect(30, 30, 200, 150), 2), a);
        const std::size_t steps = model.undo_stacks[a].size();
        hot.scan_hot_folder_for_new_images(QString::fromStdString(folder));
        ASSERT_EQ(model.undo_stacks[a].size(), steps + 1) << "not taken in anew";
        QTest::qWait(200);
        EXPECT_EQ(model.selection_in_order(), std::vector<std::string>{follow ? a : b});
    }
}

// A file named relative to the working directory (as on the command line) is kept by its full
// path: exports next to it and the session must find it again wherever the program runs from.
TEST_F(IntakeTest, FileNamedRelativeToTheWorkingDirectoryIsKeptByItsFullPath) {
    PrivateHome home;
    MainWindow window;
    const std::string a = test::write_framed_jpeg(home.file("a.jpg"), 64, 48);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(a).parent_path().parent_path());
    const std::string relative = "./" + std::filesystem::path(a).parent_path().filename().string() + "/../" +
                                 std::filesystem::path(a).parent_path().filename().string() + "/a.jpg";
    window.on_image_load_with_auto_process(QString::fromStdString(relative));
    std::filesystem::current_path(before);
    EXPECT_EQ(window.image_model().images().keys(), std::vector<std::string>{a});

    window.on_image_load_with_auto_process(QString::fromStdString(a));
    EXPECT_EQ(window.image_model().images().size(), 1u);
}

// The choosers: the file chooser's one filter lists every supported and RAW suffix; a chosen
// folder is scanned; a folder that cannot be read ends in the loading error box.
TEST_F(IntakeTest, ChoosersTakeFilesAndFoldersAndReportAFolderThatCannotBeRead) {
    PrivateHome home;
    MainWindow window;
    const std::string a = test::write_framed_jpeg(home.file("a.jpg"), 64, 48);
    prompter.chooser_answers = {{QString::fromStdString(a)}, {QString::fromStdString(home.file("missing"))}};
    window.add_images();
    ASSERT_EQ(prompter.choosers.size(), 1u);
    EXPECT_EQ(prompter.choosers[0].caption, "Select Images");
    EXPECT_TRUE(prompter.choosers[0].filter.startsWith("Images (*.jpg *.jpeg *.png *.tif *.tiff *.bmp *.cr2 *.cr3 "));
    EXPECT_TRUE(prompter.choosers[0].filter.endsWith(" *.mos *.mrw)"));
    EXPECT_EQ(window.image_model().images().keys(), std::vector<std::string>{a});

    window.add_folder();
    EXPECT_EQ(prompter.choosers[1].caption, "Select Folder");
    ASSERT_TRUE(wait_until([&] { return !prompter.boxes.empty(); }));
    EXPECT_EQ(prompter.boxes[0].title, "Loading Error");
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Error reading directory "));
    EXPECT_EQ(window.status_label->text(), "Error loading images");
    EXPECT_FALSE(window.loader_thread);

    window.add_images();  // cancelled
    EXPECT_EQ(window.image_model().images().size(), 1u);
}

}  // namespace
}  // namespace framory
