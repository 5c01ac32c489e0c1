/*
 * Runs the training export on real picture files in temporary folders, in its YOLO and CSV forms.
 * The fixture writes a picture, loads it into the model and marks it edited, then calls the export
 * with a function that returns fixed options in place of the dialog. Progress goes to a recording
 * host and message boxes to a fake prompter, so tests can compare both with the files in the
 * output folder. Model state is changed under the lock from lock_states.
 */
#include "services/training_export.h"

#include "config.h"
#include "models/image_model.h"
#include "services/export_manager.h"
#include "dialogs/modal_driver.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

namespace framory {
namespace {

namespace fs = std::filesystem;
using test::FakePrompter;

// Keeps the different kinds of call in one list, so a test can check their order against each
// other.
class RecordingHost : public TrainingExportHost {
public:
    QWidget* dialog_parent() override { return nullptr; }
    void show_progress(int maximum, const QString& message) override {
        calls << QStringLiteral("show %1 %2").arg(maximum).arg(message);
    }
    void update_progress(int value) override { calls << QStringLiteral("update %1").arg(value); }
    void hide_progress(const QString& final_message) override { calls << "hide " + final_message; }
    void set_status_text(const QString& text) override { calls << "status " + text; }
    QStringList calls;
};

class TrainingExportTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so config has to stand before the model and manager
    // that take it. The working size of 1600 shrinks a 4000 x 3000 source to 1600 x 1200.
    TrainingExportTest() : config(std::make_shared<AppConfig>()), model(1600, config), manager(config) {
        scope.emplace(prompter);
    }

    // Writes a flat picture (format by the name) into a subfolder, loads it and marks it edited.
    std::string add(const std::string& relative, int width, int height, std::optional<CropRect> crop = std::nullopt,
                    int rotation = 0) {
        const fs::path path = fs::path(sources.path()) / relative;
        fs::create_directories(path.parent_path());
        cv::imwrite(path.string(), cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 90, 160)));
        EXPECT_TRUE(model.load_image(path.string()));
        // Held until add returns. A test that changes the state further has to take the lock again
        // afterwards.
        auto lock = model.lock_states();
        auto state = model.state(path.string());
        state->is_edited = true;
        if (crop) state->crop_rect = *crop;
        state->transformation.rotation = rotation;
        return path.string();
    }

    // The lambda holds its own copy of the options. An empty result means the export stopped
    // before it began.
    std::optional<TrainingExportResult> run(TrainingExportOptions options) {
        return export_training_data(host, model, manager, [options](QWidget*) { return options; });
    }
    TrainingExportOptions options(const std::string& format, bool exclude = false) const {
        return {format, exclude, out.path()};
    }

    std::shared_ptr<AppConfig> config;
    ImageModel model;
    ExportManager manager;
    FakePrompter prompter;
    // Declared after prompter so that it is destroyed first, while the prompter it was given still
    // exists.
    std::optional<ScopedPrompter> scope;
    RecordingHost host;
    test::TempDir sources;
    test::TempDir out;
};

TEST(TrainingExportText, YoloLineAndCsvQuoting) {
    // A YOLO line is a class number, the box centre and the box size, as fractions of the picture.
    // Here the centre is (40 + 160) / 1600 = 0.125 and (20 + 120) / 1200 = 0.116667, the size 320
    // / 1600 and 240 / 1200.
    EXPECT_EQ(yolo_annotation_line(40, 20, 320, 240, 1600, 1200), "0 0.125000 0.116667 0.200000 0.200000");
    // Odd sizes need real division: half of 3 is 1.5, and 1.5 / 3 = 0.5, where integer halving
    // would give 0.333333.
    EXPECT_EQ(yolo_annotation_line(0, 0, 3, 3, 3, 3), "0 0.500000 0.500000 1.000000 1.000000");
    // A comma, quote or line break puts the field in quotes, and a quote inside it is doubled;
    // other names stay bare.
    const std::pair<const char*, const char*> fields[] = {
        {"frame.png", "frame.png"},
        {"a,b.png", "\"a,b.png\""},
        {"say \"hi\".png", "\"say \"\"hi\"\".png\""},
        {"line\nbreak.png", "\"line\nbreak.png\""},
    };
    for (const auto& [text, field] : fields) EXPECT_EQ(csv_field(text), field) << text;
}

// The crop is stored in source pixels and must shrink with the picture. At 1600 / 4000 = 0.4 the
// box (100, 50, 800, 600) becomes (40, 20, 320, 240). A source within the working size is not
// enlarged.
TEST_F(TrainingExportTest, YoloWritesWorkingSizeImagesWithScaledBoxes) {
    add("roll/big.png", 4000, 3000, CropRect{100, 50, 800, 600, true});
    add("roll/plain.jpg", 800, 600);  // already within the working size, no crop

    const auto result = run(options("YOLO"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exported, 2);
    EXPECT_EQ(result->final_text, "Export complete: 2 exported");
    const fs::path dir = result->output_dir;
    EXPECT_EQ(dir.parent_path(), fs::path(out.path()));
    EXPECT_TRUE(dir.filename().string().starts_with("export_"));
    EXPECT_EQ(dir.filename().string().size(), std::string("export_20240101_120000").size());

    const cv::Mat written = cv::imread((dir / "big.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(written.size(), cv::Size(1600, 1200));
    EXPECT_EQ(test::read_text_file((dir / "big.txt").string()), "0 0.125000 0.116667 0.200000 0.200000");
    EXPECT_EQ(cv::imread((dir / "plain.jpg").string()).size(), cv::Size(800, 600));
    EXPECT_FALSE(fs::exists(dir / "plain.txt"));  // exported without an annotation
    EXPECT_FALSE(fs::exists(dir / "annotations.csv"));

    // The counter moves before the status text for the same image, and the final text is the one
    // the completion box shows.
    const QStringList expected{"show 2 Exporting 2 images...",
                               "update 1",
                               "status Exporting 1/2: big.png",
                               "update 2",
                               "status Exporting 2/2: plain.jpg",
                               "hide Export complete: 2 exported"};
    EXPECT_EQ(host.calls, expected);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, MessageKind::SUCCESS);
    EXPECT_EQ(prompter.boxes[0].title, "Export Training Data Complete");
    EXPECT_EQ(prompter.boxes[0].text, "Export complete: 2 exported");
}

TEST_F(TrainingExportTest, YoloBoxesLieOnTheWrittenPictureWhateverItsRotationAndMirrors) {
    // The picture is written as decoded, without the image's rotation and mirrors, while the crop
    // is stored on the turned picture: a YOLO line cannot carry the turn, so its box must be
    // taken back onto the written picture. The box (10, 20, 100, 50) of a 400 x 300 source.
    struct Case {
        int rotation;
        bool flip_h;
        bool flip_v;
        CropRect stored;  // the same box on the turned and mirrored picture
    };
    // Turning is clockwise and comes before mirroring. At 90 degrees the picture is 300 x 400, so
    // the box lands at x = 300 - 20 - 50 = 230, y = 10, with width and height swapped. Mirroring
    // that left to right gives x = 300 - 230 - 50 = 20, the last case.
    const Case cases[] = {
        {0, false, false, {10, 20, 100, 50, true}},   {90, false, false, {230, 10, 50, 100, true}},
        {180, false, false, {290, 230, 100, 50, true}}, {270, false, false, {20, 290, 50, 100, true}},
        {0, true, false, {290, 20, 100, 50, true}},   {0, false, true, {10, 230, 100, 50, true}},
        {90, true, false, {20, 10, 50, 100, true}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string path = add("turned/f" + std::to_string(i) + ".png", 400, 300, c.stored, c.rotation);
        // Taken after add has released its own lock, and released again before the next add.
        auto lock = model.lock_states();
        model.state(path)->transformation.flip_h = c.flip_h;
        model.state(path)->transformation.flip_v = c.flip_v;
    }
    const auto result = run(options("YOLO"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exported, static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // All the cases must give the box on the unturned source: centre (10 + 50) / 400 = 0.15
        // and (20 + 25) / 300 = 0.15, size 100 / 400 = 0.25 and 50 / 300 = 0.166667.
        EXPECT_EQ(test::read_text_file((fs::path(result->output_dir) / ("f" + std::to_string(i) + ".txt")).string()),
                  "0 0.150000 0.150000 0.250000 0.166667")
            << "rotation " << cases[i].rotation << " mirrors " << cases[i].flip_h << cases[i].flip_v;
    }
}

// Unlike a YOLO line, a CSV row has a rotation column, so the crop is written as stored. The angle
// is brought into positive range, -90 becoming 270. The option to exclude uncropped images turns
// the third one into a skip.
TEST_F(TrainingExportTest, CsvRowsKeepRotationQuoteNamesAndSkipUncropped) {
    add("a/turned.png", 400, 300, CropRect{10, 20, 30, 40, true}, 90);
    add("a/odd,name.tif", 400, 300, CropRect{0, 0, 400, 300, true}, -90);
    add("a/uncropped.png", 400, 300);

    const auto result = run(options("CSV", /*exclude=*/true));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exported, 2);
    EXPECT_EQ(result->skipped, 1);
    EXPECT_EQ(result->final_text, "Export complete: 2 exported, 1 skipped");
    const fs::path dir = result->output_dir;
    EXPECT_EQ(test::read_text_file((dir / "annotations.csv").string()),
              "filename,x,y,width,height,rotation\r\n"
              "turned.png,10,20,30,40,90\r\n"
              "\"odd,name.tif\",0,0,400,300,270\r\n");
    EXPECT_FALSE(fs::exists(dir / "uncropped.png"));
    EXPECT_EQ(cv::imread((dir / "odd,name.tif").string()).size(), cv::Size(400, 300));
    EXPECT_FALSE(fs::exists(dir / "turned.txt"));
}

// Without a single row the file is left out altogether, instead of holding just a header.
TEST_F(TrainingExportTest, CsvWithoutCroppedImagesWritesNoCsv) {
    add("a/one.png", 200, 100);
    const auto result = run(options("CSV"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exported, 1);
    EXPECT_TRUE(fs::exists(fs::path(result->output_dir) / "one.png"));
    EXPECT_FALSE(fs::exists(fs::path(result->output_dir) / "annotations.csv"));
}

TEST_F(TrainingExportTest, SameNameOrStemFromAnotherFolderGetsItsOwnFiles) {
    // An annotation must always describe the picture written beside it: a later image of the
    // same name (or, for YOLO, of the same stem) never replaces an earlier one or inherits its box.
    add("first/frame.png", 300, 200, CropRect{0, 0, 150, 100, true});
    add("second/frame.png", 200, 300);
    add("third/FRAME.jpg", 100, 100, CropRect{0, 0, 50, 50, true});

    const auto yolo = run(options("YOLO"));
    ASSERT_TRUE(yolo);
    EXPECT_EQ(yolo->exported, 3);
    const fs::path dir = yolo->output_dir;
    EXPECT_EQ(cv::imread((dir / "frame.png").string()).size(), cv::Size(300, 200));
    EXPECT_EQ(test::read_text_file((dir / "frame.txt").string()), "0 0.250000 0.250000 0.500000 0.500000");
    EXPECT_EQ(cv::imread((dir / "frame_2.png").string()).size(), cv::Size(200, 300));
    EXPECT_FALSE(fs::exists(dir / "frame_2.txt"));
    // YOLO names its text file after the stem, and stems are compared without regard to case.
    // FRAME clashes with frame, and FRAME_2 with the frame_2 already given out, which leaves
    // FRAME_3.
    EXPECT_EQ(cv::imread((dir / "FRAME_3.jpg").string()).size(), cv::Size(100, 100));
    EXPECT_EQ(test::read_text_file((dir / "FRAME_3.txt").string()), "0 0.250000 0.250000 0.500000 0.500000");
    // Nothing but the images and annotations (no temporary files) is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 5);

    test::TempDir csv_out;
    const auto csv = run({"CSV", false, csv_out.path()});
    ASSERT_TRUE(csv);
    // CSV needs no file per picture, so whole names are compared: FRAME.jpg differs from frame.png
    // and keeps its name.
    EXPECT_EQ(test::read_text_file((fs::path(csv->output_dir) / "annotations.csv").string()),
              "filename,x,y,width,height,rotation\r\n"
              "frame.png,0,0,150,100,0\r\n"
              "FRAME.jpg,0,0,50,50,0\r\n");
    EXPECT_EQ(cv::imread((fs::path(csv->output_dir) / "frame_2.png").string()).size(), cv::Size(200, 300));
}

// Noise saved at quality 100 gives the encoder detail to discard; a flat picture would show little
// difference. Changing the shared config must be enough, without a new manager. The file at 10 has
// to be less than half the one at 95.
TEST_F(TrainingExportTest, JpegFilesTakeTheRememberedExportQuality) {
    const std::string path = sources.file("noise.jpg");
    cv::Mat noise(200, 200, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::imwrite(path, noise, {cv::IMWRITE_JPEG_QUALITY, 100});
    ASSERT_TRUE(model.load_image(path));
    {
        auto lock = model.lock_states();
        model.state(path)->is_edited = true;
    }
    std::vector<std::uintmax_t> sizes;
    for (const int quality : {95, 10}) {
        config->export_jpg_quality = quality;
        const auto result = run(options("YOLO"));
        ASSERT_TRUE(result);
        sizes.push_back(fs::file_size(fs::path(result->output_dir) / "noise.jpg"));
    }
    EXPECT_LT(sizes[1] * 2, sizes[0]);
}

// The file is spoiled after loading, so the image is still listed when the export reads the disk
// again. The failure is counted, the other image goes on, and no annotation is left for a picture
// that was not written.
TEST_F(TrainingExportTest, UnreadableSourceCountsAnErrorWithoutAMessage) {
    const std::string broken = add("a/broken.png", 100, 100, CropRect{0, 0, 50, 50, true});
    add("a/fine.png", 100, 100);
    test::write_text_file(broken, "not a picture");

    const auto result = run(options("YOLO"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exported, 1);
    EXPECT_EQ(result->errors, 1);
    EXPECT_EQ(result->final_text, "Export complete: 1 exported, 1 errors");
    ASSERT_EQ(prompter.boxes.size(), 1u);  // only the completion box
    EXPECT_EQ(prompter.boxes[0].text, "Export complete: 1 exported, 1 errors");
    EXPECT_FALSE(fs::exists(fs::path(result->output_dir) / "broken.txt"));
}

TEST_F(TrainingExportTest, SourceWithoutAnEncoderShowsAWarningAndGoesOn) {
    // A readable picture (OpenCV's decoder goes by content) under a name no encoder takes.
    const std::string renamed = sources.file("frame.frame");
    cv::imwrite(sources.file("frame.png"), cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(90)));
    fs::rename(sources.file("frame.png"), renamed);
    ASSERT_TRUE(model.load_image(renamed));
    {
        auto lock = model.lock_states();
        model.state(renamed)->is_edited = true;
    }
    const auto result = run(options("YOLO"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->errors, 1);
    // The error box comes first and the completion box still follows, with the failure in its
    // count.
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].title, "Export Training Data Error");
    EXPECT_TRUE(prompter.boxes[0].text.startsWith(QString::fromStdString("Error " + renamed + ": ")));
    EXPECT_EQ(prompter.boxes[1].text, "Export complete: 0 exported, 1 errors");
}

// Covers the ways out before any image is handled. Cancelling is the silent one; the others show a
// box whose kind tells a notice, a warning and an error apart.
TEST_F(TrainingExportTest, StopsBeforeWritingAnything) {
    // Nothing edited.
    EXPECT_FALSE(run(options("YOLO")));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, MessageKind::INFO);
    EXPECT_EQ(prompter.boxes[0].text, "No edited images to export for training.");

    add("a/one.png", 100, 100);
    // Options dialog cancelled: no message.
    EXPECT_FALSE(export_training_data(host, model, manager, [](QWidget*) { return std::nullopt; }));
    EXPECT_EQ(prompter.boxes.size(), 1u);

    // No folder chosen.
    EXPECT_FALSE(run({"YOLO", false, ""}));
    EXPECT_EQ(prompter.boxes.back().kind, MessageKind::WARNING);
    EXPECT_EQ(prompter.boxes.back().text, "No output directory selected.");

    // A file where the folder should go.
    const std::string blocker = out.file("blocker");
    // A folder cannot be created below a plain file, so this forces the failure without depending
    // on permissions.
    test::write_text_file(blocker, "x");
    EXPECT_FALSE(run({"YOLO", false, blocker}));
    EXPECT_EQ(prompter.boxes.back().kind, MessageKind::ERROR);
    EXPECT_EQ(prompter.boxes.back().title, "Export Error");
    EXPECT_TRUE(prompter.boxes.back().text.startsWith(QString::fromStdString("Could not create: " + blocker + "/export_")));
    // No progress may have been shown on these paths, and the folder must hold nothing but the
    // blocker.
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator{}), 1);
}

// A modal dialog blocks its caller, so each driver must exist before the call that opens it. The
// chooser answer supplies the folder when browse is clicked. Format and exclusion are left
// untouched, which pins the dialog's defaults to YOLO and false.
TEST_F(TrainingExportTest, OptionsComeFromTheModalDialog) {
    prompter.chooser_answers = {{QString::fromStdString(out.path())}};
    test::ModalDriver choose([](QWidget& modal) {
        auto& dialog = static_cast<ExportTrainingDialog&>(modal);
        dialog.browse_button->click();
        dialog.ok_button->click();
    });
    EXPECT_EQ(ask_training_export_options(nullptr), (TrainingExportOptions{"YOLO", false, out.path()}));
    EXPECT_TRUE(choose.saw_dialog());

    test::ModalDriver cancel([](QWidget& modal) { static_cast<ExportTrainingDialog&>(modal).cancel_button->click(); });
    EXPECT_FALSE(ask_training_export_options(nullptr));
    EXPECT_TRUE(cancel.saw_dialog());
}

}  // namespace
}  // namespace framory
