// Export of white-balance training pairs: which images are collected, the crop of the stage image,
// the files written (pixels, names, index) and what the dialog reports.
#include "dialogs/wb_training_dialog.h"

#include "config.h"
#include "core/gui/prompter.h"
#include "models/image_model.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"
#include "utils/image_utils.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace framory {
namespace {

namespace fs = std::filesystem;
using test::FakePrompter;

// Builds a BGR test picture that varies along both axes, so a wrong crop, scale or flip changes
// pixels. The seed shifts blue by 40 per step and also moves red. At width 1600 and seed 1, blue
// runs from 40 to 219; with seed 2 it passes 255 and wraps to 3. Green stays within 30 to 219 and
// red within 20 to 239.
cv::Mat gradient(int width, int height, int seed) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = cv::Vec3b(static_cast<uchar>((x * 180 / width + seed * 40) % 256),
                               static_cast<uchar>(30 + y * 190 / height), static_cast<uchar>((x + y + seed) % 220 + 20));
        }
    }
    return image;
}

// Size and type are compared first because the element-wise comparison needs matching matrices.
// That comparison gives a mask with as many channels as the input, and countNonZero takes a single
// channel, hence the reshape.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

// Lists one level only and returns bare names. The set makes the result independent of the order
// in which the directory is read.
std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class WBTrainingTest : public ::testing::Test {
protected:
    // The constructor body runs after all members exist, so the prompter is ready when the scope
    // installs it. The scope is declared after the prompter and is therefore released before it.
    WBTrainingTest() { scope.emplace(prompter); }

    // Writes a picture (format by the name, possibly in a subfolder) and loads it.
    std::string add(const std::string& relative, int width, int height, std::optional<GreyPoint> grey,
                    int seed = 0) {
        const fs::path path = fs::path(sources.path()) / relative;
        // imwrite does not create folders, so a name such as "one/IMG_1.png" needs its parent made
        // first.
        fs::create_directories(path.parent_path());
        cv::imwrite(path.string(), gradient(width, height, seed));
        EXPECT_TRUE(model.load_image(path.string()));
        // Held until the function returns, so the size and grey point are set under one lock.
        auto lock = model.lock_states();
        auto state = model.state(path.string());
        state->original_width = width;
        state->original_height = height;
        // Without a grey point the image is loaded but does not count as a training pair.
        if (grey) {
            state->wb_grey_point_rgb = *grey;
            state->wb_method = WhiteBalanceMethod::GREY_POINT;
        }
        return path.string();
    }
    // Takes the image out of the model and leaves its file on disk. The failure test uses this for
    // one kind of failure and deletes files for the other.
    void remove(const std::string& path) {
        auto lock = model.lock_states();
        model.images().erase(path);
    }

    ImageModel model{1600, std::make_shared<AppConfig>()};
    FakePrompter prompter;
    std::optional<ScopedPrompter> scope;
    // Sources and output have separate folders, so files_in(out.path()) shows nothing but what the
    // export wrote.
    test::TempDir sources;
    test::TempDir out;
};

TEST_F(WBTrainingTest, ExportsThePreWhiteBalanceStageOfEachPair) {
    const std::string negative = add("neg.png", 1600, 1067, GreyPoint{118, 121, 109}, 1);
    const std::string cropped = add("crop.png", 1600, 1067, GreyPoint{140, 128, 101}, 2);
    add("plain.png", 1600, 1067, std::nullopt, 3);
    // Selects one image so that the negative setting reaches that one. A selection of one does not
    // narrow the pairs, which is why the dialog still finds two below.
    model.set_selection({negative});
    model.set_negative_enabled(true);
    {
        // The block ends the lock before the dialog is created and reads the model.
        auto lock = model.lock_states();
        model.state(cropped)->crop_rect = CropRect{400, 300, 800, 500, true};
    }

    QPointer<WBTrainingDialog> dialog = new WBTrainingDialog(model);
    ASSERT_EQ(dialog->pairs().size(), 2u);
    // The answer must be queued before the click, because the export asks for its folder while the
    // click is being handled.
    prompter.chooser_answers.push_back({QString::fromStdString(out.path())});
    dialog->export_button()->click();

    ASSERT_EQ(prompter.choosers.size(), 1u);
    EXPECT_EQ(prompter.choosers[0].caption, "Select Export Directory");
    EXPECT_EQ(files_in(out.path()),
              (std::set<std::string>{"prewb_neg.png", "prewb_crop.png", "wb_training_data.txt"}));
    // The rows follow the order in which the images were loaded, not the alphabet: neg comes
    // before crop.
    EXPECT_EQ(test::read_text_file(out.file("wb_training_data.txt")),
              "# AWB Training Data (pre-WB images + manual grey points)\n"
              "# Format: filename, target_R, target_G, target_B\n"
              "\n"
              "prewb_neg.png, 118, 121, 109\n"
              "prewb_crop.png, 140, 128, 101\n");

    // The negative: its whole stage (inverted and levelled), reduced to 1024 on the longer side.
    const auto negative_stage = model.get_image_at_stage(negative, PipelineStage::PRE_WB);
    // Computes the stage again from the unchanged state, to have something to compare the written
    // file with. PNG is lossless, so the pixels can be required to match exactly.
    ASSERT_TRUE(negative_stage);
    const cv::Mat written_negative = cv::imread(out.file("prewb_neg.png"), cv::IMREAD_UNCHANGED);
    // 1067 * 1024 / 1600 is 682.88, and the height is cut to 682, not rounded.
    EXPECT_EQ(written_negative.size(), cv::Size(1024, 682));
    EXPECT_TRUE(same_pixels(written_negative, resize_image(*negative_stage, 1024)));
    EXPECT_FALSE(same_pixels(written_negative, resize_image(gradient(1600, 1067, 1), 1024))) << "not the source";

    // The cropped image: the crop's rectangle of the stage, small enough to stay as it is.
    const auto cropped_stage = model.get_image_at_stage(cropped, PipelineStage::PRE_WB);
    ASSERT_TRUE(cropped_stage);
    const cv::Mat written_crop = cv::imread(out.file("prewb_crop.png"), cv::IMREAD_UNCHANGED);
    // The crop is 800 x 500, below the limit of 1024, so no resizing comes between the stage and
    // the file.
    EXPECT_TRUE(same_pixels(written_crop, (*cropped_stage)(cv::Rect(400, 300, 800, 500))));

    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, MessageKind::INFO);
    EXPECT_EQ(prompter.boxes[0].title, "Export Complete");
    EXPECT_EQ(prompter.boxes[0].text, "Exported 2 pair(s) to:\n" + QString::fromStdString(out.path()));

    // A second export into the same folder replaces the files.
    prompter.chooser_answers.push_back({QString::fromStdString(out.path())});
    // Names already on disk are reused: the count stays at two pictures and one index. Numbered
    // names arise only between pairs of the same export.
    dialog->export_data();
    EXPECT_EQ(files_in(out.path()).size(), 3u);
    delete dialog.data();
}

TEST_F(WBTrainingTest, PairsComeFromTheSelectionOnlyWhenSeveralImagesAreSelected) {
    const std::string a = add("a.png", 64, 48, GreyPoint{118, 121, 109});
    const std::string b = add("b.png", 64, 48, std::nullopt);
    const std::string c = add("c.png", 64, 48, GreyPoint{100, 101, 102});
    add("d.png", 64, 48, std::nullopt);
    const std::string e = add("e.png", 64, 48, GreyPoint{90, 91, 92});

    struct Case {
        std::set<std::string> selection;
        std::vector<std::string> paths;
        const char* count;
    };
    // None or one selected image means the whole session; from two on, the selection decides. In
    // the last case keys()[3] is d.png, the fourth image loaded, and neither b nor d has a grey
    // point, so the list is empty and export is disabled.
    const std::vector<Case> cases = {
        {{b}, {a, c, e}, "3 image(s) with manual grey point (session)"},
        {{}, {a, c, e}, "3 image(s) with manual grey point (session)"},
        {{b, c}, {c}, "1 image(s) with manual grey point (selected image(s))"},
        {{b, model.images().keys()[3]}, {}, "0 image(s) with manual grey point (selected image(s))"},
    };
    for (const Case& c_ : cases) {
        model.set_selection(c_.selection);
        QPointer<WBTrainingDialog> dialog = new WBTrainingDialog(model);
        std::vector<std::string> paths;
        for (const auto& pair : dialog->pairs()) paths.push_back(pair.filepath);
        EXPECT_EQ(paths, c_.paths);
        EXPECT_EQ(dialog->count_label()->text(), c_.count);
        EXPECT_EQ(dialog->table()->rowCount(), static_cast<int>(c_.paths.size()));
        EXPECT_EQ(dialog->export_button()->isEnabled(), !c_.paths.empty());
        delete dialog.data();
    }

    // Back to the whole session, so the rows are a, c and e until b is edited below.
    model.set_selection({});
    QPointer<WBTrainingDialog> dialog = new WBTrainingDialog(model);
    EXPECT_EQ(dialog->windowTitle(), "Export WB Training Data");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->table()->horizontalHeaderItem(1)->text(), "Grey point (R, G, B)");
    EXPECT_EQ(dialog->table()->item(0, 0)->text(), "a.png");
    EXPECT_EQ(dialog->table()->item(0, 1)->text(), "(118, 121, 109)");
    // Edits made meanwhile show after Refresh.
    {
        auto lock = model.lock_states();
        model.state(b)->wb_grey_point_rgb = GreyPoint{1, 2, 3};
    }
    // The table is a snapshot: the edit in the model does not show until Refresh. Then b takes row
    // 1, its place in loading order, between a and c.
    EXPECT_EQ(dialog->table()->rowCount(), 3);
    dialog->refresh_button()->click();
    EXPECT_EQ(dialog->table()->rowCount(), 4);
    EXPECT_EQ(dialog->table()->item(1, 1)->text(), "(1, 2, 3)");
    // Close discards the dialog.
    dialog->show();
    dialog->close_button()->click();
    // No event loop is running here, so the deletion that closing has posted must be delivered by
    // hand. The QPointer turns null once the dialog is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST(WBTrainingCrop, MapsTheCropOntoTheStageImage) {
    // Each pixel tells where it is: (x % 256, y % 256, x / 256).
    cv::Mat stage(400, 600, CV_8UC3);
    for (int y = 0; y < stage.rows; ++y)
        for (int x = 0; x < stage.cols; ++x)
            stage.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x % 256), static_cast<uchar>(y % 256),
                                                  static_cast<uchar>(x / 256));
    struct Case {
        const char* name;
        CropRect crop;
        std::optional<cv::Size> original;  // full resolution, before rotation
        int rotation;
        std::optional<cv::Rect> expected;  // none: the stage image itself
    };
    const cv::Size full(1200, 800);
    // The stage is half the full size, 600 x 400 against 1200 x 800. {101, 51, 401, 301} gives
    // 50.5, 25.5, 200.5 and 150.5, each cut down to a whole number. {1000, 700, 900, 900} starts
    // at (500, 350), where only 100 x 50 pixels remain. A width of 31 becomes 15, under the
    // minimum of 16, so the stage stays uncut. In the rotated case width and height must be
    // swapped first: scaling by 600 / 800 would put x at 150 instead of 100.
    const std::vector<Case> cases = {
        {"no crop", {}, full, 0, std::nullopt},
        {"disabled", {100, 100, 400, 300, false}, full, 0, std::nullopt},
        {"size unknown", {100, 100, 400, 300, true}, std::nullopt, 0, std::nullopt},
        {"halved and truncated", {101, 51, 401, 301, true}, full, 0, cv::Rect(50, 25, 200, 150)},
        {"kept inside", {1000, 700, 900, 900, true}, full, 0, cv::Rect(500, 350, 100, 50)},
        {"15 px wide: uncut", {100, 100, 31, 300, true}, full, 0, std::nullopt},
        {"16 px wide: cut", {100, 100, 32, 300, true}, full, 0, cv::Rect(50, 50, 16, 150)},
        // A quarter turn: the crop is in the turned frame (800 x 1200 turned is 1200 x 800).
        {"rotated", {200, 100, 600, 400, true}, cv::Size(800, 1200), 90, cv::Rect(100, 50, 300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageState state("x.png");
        state.crop_rect = c.crop;
        // Left out in the "size unknown" case, where the crop cannot be scaled to the stage and is
        // ignored.
        if (c.original) {
            state.original_width = c.original->width;
            state.original_height = c.original->height;
        }
        state.transformation.rotation = c.rotation;
        const cv::Mat cut = crop_for_wb_training(stage, state);
        if (!c.expected) {
            // An equal data pointer shows that the stage itself comes back, without a copy.
            EXPECT_EQ(cut.data, stage.data);
            EXPECT_EQ(cut.size(), stage.size());
            continue;
        }
        EXPECT_EQ(cut.size(), c.expected->size());
        const cv::Vec3b origin = cut.at<cv::Vec3b>(0, 0);
        // Reads the source column back from the first pixel. For x = 500 the channels hold 244 and
        // 1, and 244 + 256 * 1 is 500. The row is stored modulo 256 alone, so y = 350 is compared
        // as 94.
        EXPECT_EQ(origin[0] + 256 * origin[2], c.expected->x);
        EXPECT_EQ(origin[1], c.expected->y % 256);
    }
}

TEST_F(WBTrainingTest, NamesStayInsideTheFolderAndApart) {
    const std::string one = add("one/IMG_1.png", 40, 30, GreyPoint{100, 100, 100}, 1);
    const std::string two = add("two/IMG_1.jpg", 40, 30, GreyPoint{110, 100, 90}, 2);
    const std::string three = add("three/img_1.tif", 40, 30, GreyPoint{90, 100, 110}, 3);
    // Has the very name the second export will get, but no grey point. It is not exported, so it
    // must not take that name away from the pair that needs it.
    const std::string already = add("prewb_IMG_1_2.png", 40, 30, std::nullopt, 4);
    (void)already;

    // Collects and exports without a dialog, so names and failures can be read straight from the
    // result.
    const WBTrainingPairs collected = collect_wb_training_pairs(model);
    const WBTrainingExportResult result = export_wb_training_pairs(model, collected.pairs, out.path());
    EXPECT_EQ(result.exported, 3);
    EXPECT_TRUE(result.failures.empty());
    // The three stems differ at most in case. The third still gets a number, and it is 3 because
    // prewb_img_1_2 would equal the second name where case is ignored. The output is PNG whatever
    // the source format.
    EXPECT_EQ(result.written_files,
              (std::vector<std::string>{"prewb_IMG_1.png", "prewb_IMG_1_2.png", "prewb_img_1_3.png"}));
    EXPECT_EQ(files_in(out.path()), (std::set<std::string>{"prewb_IMG_1.png", "prewb_IMG_1_2.png",
                                                           "prewb_img_1_3.png", "wb_training_data.txt"}));
    const std::string index = test::read_text_file(out.file("wb_training_data.txt"));
    // Looks up the greys by their numbered names, to show that each suffix stayed with its own
    // picture.
    EXPECT_NE(index.find("prewb_IMG_1_2.png, 110, 100, 90\n"), std::string::npos);
    EXPECT_NE(index.find("prewb_img_1_3.png, 90, 100, 110\n"), std::string::npos);
}

TEST_F(WBTrainingTest, IndexLinesStayFourFieldsWhateverTheSourceIsCalled) {
    // The index is "file, R, G, B" per line: a comma or a line break in a source's name must not
    // make a line with other fields, or a line of its own with a grey point nobody set.
    const std::vector<std::pair<std::string, GreyPoint>> sources_and_greys{
        {"a, 1, 2, 3.png", GreyPoint{101, 102, 103}},
        {"x\nprewb_y.png, 9, 9, 9\rz.png", GreyPoint{111, 112, 113}},
        {"tab\there.png", GreyPoint{121, 122, 123}},
    };
    for (std::size_t i = 0; i < sources_and_greys.size(); ++i)
        add(sources_and_greys[i].first, 40, 30, sources_and_greys[i].second, static_cast<int>(i));

    const WBTrainingExportResult result =
        export_wb_training_pairs(model, collect_wb_training_pairs(model).pairs, out.path());
    EXPECT_EQ(result.exported, 3);
    // Skipping empty parts drops the blank line after the header and the piece after the last line
    // break, leaving two header lines and three rows.
    const QStringList lines = QString::fromStdString(test::read_text_file(out.file("wb_training_data.txt")))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2 + 3);
    for (std::size_t i = 0; i < sources_and_greys.size(); ++i) {
        // Rows start after the two header lines. If the first source name were copied as it is,
        // its row would split into seven fields instead of four.
        const QStringList fields = lines[static_cast<int>(i) + 2].split(QStringLiteral(", "));
        ASSERT_EQ(fields.size(), 4) << lines[static_cast<int>(i) + 2].toStdString();
        // The cleaned name must be the same in the result, in the index and on disk, or a row
        // would point at no file.
        EXPECT_EQ(fields[0].toStdString(), result.written_files[i]);
        EXPECT_FALSE(fields[0].contains(QLatin1Char(',')) || fields[0].contains(QLatin1Char('\r')) ||
                     fields[0].contains(QLatin1Char('\t')));
        EXPECT_TRUE(fs::exists(out.file(fields[0].toStdString())));
        const GreyPoint& grey = sources_and_greys[i].second;
        EXPECT_EQ(fields.mid(1), (QStringList{QString::number(grey[0]), QString::number(grey[1]), QString::number(grey[2])}));
    }
}

TEST_F(WBTrainingTest, FailuresAreCountedListedAndLeaveNoIndex) {
    // An image removed from the workspace after the dialog collected it counts as one failure.
    const std::string kept = add("kept.png", 40, 30, GreyPoint{100, 100, 100});
    const std::string gone = add("gone.png", 40, 30, GreyPoint{100, 100, 100});
    QPointer<WBTrainingDialog> dialog = new WBTrainingDialog(model);
    // The dialog keeps the pairs it collected when it was built, so the export still tries this
    // image and finds it missing.
    remove(gone);
    prompter.chooser_answers.push_back({QString::fromStdString(out.path())});
    dialog->export_data();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, MessageKind::WARNING);
    EXPECT_EQ(prompter.boxes[0].text, "Exported 1 pair(s) to:\n" + QString::fromStdString(out.path()) +
                                          "\n\nFailed:\ngone.png: no longer in the workspace");
    // One pair succeeded, so the index is written, and it lists what was exported. It is left out
    // when nothing could be exported, as the second half shows.
    EXPECT_NE(test::read_text_file(out.file("wb_training_data.txt")).find("prewb_kept.png"), std::string::npos);
    EXPECT_FALSE(fs::exists(out.file("prewb_gone.png")));
    delete dialog.data();

    // Twelve failures and nothing written: the first ten are listed, no index.
    test::TempDir empty_out;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back(add("f" + std::to_string(i) + ".png", 40, 30, GreyPoint{90, 90, 90}));
    // Takes out the one image that could still be exported, leaving exactly the twelve that are
    // about to fail.
    remove(kept);
    dialog = new WBTrainingDialog(model);
    ASSERT_EQ(dialog->pairs().size(), 12u);
    // The model keeps its entries here, so these fail at computing the stage image, with another
    // message than the removed one.
    for (const auto& name : names) fs::remove(name);  // files gone: no stage image
    prompter.chooser_answers.push_back({QString::fromStdString(empty_out.path())});
    dialog->export_data();
    ASSERT_EQ(prompter.boxes.size(), 2u);
    const QStringList lines = prompter.boxes[1].text.split('\n');
    EXPECT_EQ(lines[0], "Exported 0 pair(s) to:");
    // The count, the folder and a blank line come first, so the heading is at index 3 and the
    // failures start at index 4.
    EXPECT_EQ(lines.indexOf("Failed:"), 3);
    // Ten of the twelve failures are listed, and no line follows to tell of the rest.
    EXPECT_EQ(lines.size(), 4 + 10);
    EXPECT_EQ(lines[4], "f0.png: could not compute pre-WB image");
    EXPECT_EQ(lines.last(), "f9.png: could not compute pre-WB image");
    EXPECT_TRUE(files_in(empty_out.path()).empty());

    // Cancelling the folder choice writes nothing and shows nothing.
    dialog->export_data();
    // Both queued answers are used up, so the chooser returns no folder. The count of boxes stays
    // at two.
    EXPECT_EQ(prompter.boxes.size(), 2u);
    delete dialog.data();
}

}  // namespace
}  // namespace framory
