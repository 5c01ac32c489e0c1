// The export flow end to end without a window: a fake host, small generated sources, scripted
// dialogs, and the exported files read back.
#include "services/export_manager.h"

#include "config.h"
#include "dialogs/export_dialog.h"
#include "dialogs/export_progress_dialog.h"
#include "export_fixtures.h"
#include "models/image_model.h"
#include "services/analytics_client.h"
#include "services/export_host.h"
#include "services/telemetry_service.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"
#include "utils/color_management.h"
#include "utils/image_decoders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

namespace framory {
namespace {

namespace fs = std::filesystem;
using test::FakePrompter;
using test::TempDir;

// Gives the date at run time in the digits the dated destinations are expected to carry, so
// expected paths are built from it instead of holding a fixed day.
std::string today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString(); }

// Stands in for the window. Its hooks do nothing, hand back a field the test has set, or count
// their calls, so a test steers a run through the public fields and afterwards reads there what
// the run asked the window to do.
class FakeHost : public ExportHost {
public:
    // The model is kept by reference and must outlive the host. Inside the parentheses config_path
    // means the parameter, which hides the member of the same name, so the member is filled from
    // the argument.
    FakeHost(ImageModel& model, std::shared_ptr<AppConfig> config, std::string config_path)
        : model_(model), config_(std::move(config)), config_path(std::move(config_path)) {}

    QWidget* dialog_parent() override { return nullptr; }
    void show_progress(int, const QString&) override {}
    void update_progress(int) override {}
    void hide_progress(const QString&) override {}
    void set_status_text(const QString&) override {}
    ImageModel& image_model() override { return model_; }
    std::shared_ptr<AppConfig> config() override { return config_; }
    // The filmstrip order is whatever the test put in order. The model does not feed it, so an
    // image can be loaded and still have no tile.
    std::vector<std::string> _get_ordered_thumbnail_filepaths() override { return order; }
    // Cuts are positions in order at which a new section begins: {3} over six images makes the
    // first three section 1 and the other three section 2.
    std::vector<int> section_cuts() override { return cuts; }
    QString tethering_batch_name() override { return batch_field; }
    void set_tethering_batch_name(const QString& text) override { batch_field = text; }
    // Counted apart from set_tethering_batch_name, which only stores the text, so a test can tell
    // that the change was also announced, and how often.
    void on_tethering_batch_name_changed() override { ++batch_changes; }
    std::string config_file_path() override { return config_path; }
    // Null unless a test sets it, so most runs go without telemetry. The pointer is not owned; the
    // service has to live until the run is over.
    TelemetryService* telemetry() override { return telemetry_service; }
    void clear_workspace() override { ++clears; }

    std::vector<std::string> order;
    std::vector<int> cuts;
    QString batch_field;
    int batch_changes = 0;
    int clears = 0;
    TelemetryService* telemetry_service = nullptr;

private:
    ImageModel& model_;
    std::shared_ptr<AppConfig> config_;

public:
    // Public so that tests can check whether the settings file was written and load it again.
    std::string config_path;
};

// What the summary page showed.
struct SummaryView {
    // Holds copies of the texts and flags rather than widgets, since the page is read while it is
    // being answered and the checks come after the export has returned.
    QString title, succeeded, count;
    bool skipped_shown = false, failed_shown = false, renamed_shown = false, missing_shown = false;
    QString renamed, missing, errors;
};

// Dialog answers are queued before the export starts and must be pushed in the order the pages
// appear: options, then the conflict page if a destination is taken, then the summary. Tests
// change the settings record or the host's fields first, call export_images_dialog once the script
// is queued, and then compare the returned summary, the view and the folder contents.
class ExportFlowTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order of this list, so the
    // folders, config and model exist before the host that uses them, and the host before the
    // manager.
    ExportFlowTest()
        : config(std::make_shared<AppConfig>()),
          model(1600, config),
          host(model, config, settings.file("config.json")),
          manager(host) {
        scope.emplace(prompter);
        // The baseline each test starts from: a chosen folder and names taken from the sources.
        // With export_selected_only off, every image in the filmstrip is exported.
        config->export_destination_mode = "directory";
        config->export_directory_path = out.path();
        config->export_naming_mode = "original";
        config->export_sharpen_output = false;
        config->export_selected_only = false;
    }

    // Writes a flat picture (format by the name) under the sources folder and loads it.
    std::string add(const std::string& relative, cv::Scalar colour = {90, 120, 150}, int width = 40, int height = 30) {
        // The relative name may contain folders, as in roll/a.png. They are created first because
        // cv::imwrite does not create them.
        const fs::path path = fs::path(sources.path()) / relative;
        fs::create_directories(path.parent_path());
        // cv::Mat takes rows before columns, so the defaults give a picture 40 wide and 30 high.
        // The colour is in OpenCV's blue, green, red order.
        EXPECT_TRUE(cv::imwrite(path.string(), cv::Mat(height, width, CV_8UC3, colour)));
        load(path.string());
        return path.string();
    }
    // Does both halves of what an export needs: the model knows the image and the filmstrip has a
    // tile for it. The order of calls is therefore the filmstrip order.
    void load(const std::string& path) {
        EXPECT_TRUE(model.load_image(path));
        host.order.push_back(path);
    }

    // Export pressed on the options dialog, which shows the settings made on the record.
    void accept_options(std::function<void(ImageExportDialog&)> adjust = {}) {
        // adjust is captured by value because it runs later, when the dialog opens and the
        // caller's argument is gone. The cast to a reference throws if another dialog turns up, so
        // a script that is out of step with the flow does not pass unnoticed.
        prompter.dialog_answers.push_back([adjust](QDialog& dialog) {
            if (adjust) adjust(dynamic_cast<ImageExportDialog&>(dialog));
            return int(QDialog::Accepted);
        });
    }
    // The conflict page: records the rows, then clicks the buttons choose gives.
    void answer_conflicts(std::function<std::vector<QPushButton*>(ExportProgressDialog&)> choose) {
        // Returns the result the clicked buttons left on the dialog instead of a fixed Accepted,
        // so the page's own handlers decide whether the run goes on. Names are appended to
        // conflict_names, so a test with several runs has to clear it between them.
        prompter.dialog_answers.push_back([this, choose](QDialog& d) {
            auto& dialog = dynamic_cast<ExportProgressDialog&>(d);
            for (const ConflictItemWidget* row : dialog.conflict_rows()) conflict_names.push_back(row->name_label->text());
            for (QPushButton* button : choose(dialog)) button->click();
            return dialog.result();
        });
    }
    void read_summary() {
        prompter.dialog_answers.push_back([this](QDialog& d) {
            auto& dialog = dynamic_cast<ExportProgressDialog&>(d);
            // Looks at the row around the label, and at its own hidden flag. isVisible would also
            // need every ancestor to be on screen, and would be false for every row of a dialog
            // that is not shown.
            auto shown = [](QLabel* label) { return !label->parentWidget()->isHidden(); };
            // Filled by position, so the values must stay in the order SummaryView declares its
            // fields: three texts, four flags, three texts. The error text is left empty when its
            // frame is hidden, so old or default label text cannot be mistaken for a shown error.
            view = {dialog.summary_title->text(),
                    dialog.success_label->text(),
                    dialog.count_label->text(),
                    shown(dialog.skipped_label),
                    shown(dialog.failed_label),
                    shown(dialog.renamed_label),
                    shown(dialog.missing_label),
                    dialog.renamed_label->text(),
                    dialog.missing_label->text(),
                    dialog.error_frame->isHidden() ? QString() : dialog.error_list_label->text()};
            return int(QDialog::Accepted);
        });
    }

    std::string out_file(const std::string& name) const { return (fs::path(out.path()) / name).string(); }

    // Settings, sources and exports have a folder each, so a listing of out holds nothing but what
    // was exported or planted there. Being declared first, they are also destroyed last, after the
    // model and manager that use them.
    TempDir settings;
    TempDir sources;
    TempDir out;
    std::shared_ptr<AppConfig> config;
    ImageModel model;
    FakeHost host;
    ExportManager manager;
    // Declared before scope, so it is destroyed after it and the installed prompter stays valid
    // for as long as scope exists.
    FakePrompter prompter;
    std::optional<ScopedPrompter> scope;
    std::vector<QString> conflict_names;
    SummaryView view;
};

// The mean colour of an exported file, BGR.
cv::Scalar mean_colour(const std::string& path) { return cv::mean(cv::imread(path, cv::IMREAD_COLOR)); }

// The pictures are flat, so the mean colour tells which source a file came from. The tolerance of
// 4 leaves room for the small shifts of JPEG compression and colour conversion, and is far smaller
// than the differences between the colours a test uses.
void expect_colour(const std::string& path, cv::Scalar colour) {
    const cv::Scalar mean = mean_colour(path);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], colour[c], 4.0) << path << " channel " << c;
}

// ---- Destinations ---------------------------------------------------------------------------

TEST_F(ExportFlowTest, DestinationsFollowNamingSectionsAndFolders) {
    // These paths need not exist: nothing is loaded or written here, and destinations are worked
    // out from the names, the host's order and its cuts.
    host.order = {"/src/x/a.png", "/src/x/b.tif", "/src/y/c.jpg", "/src/y/d.jpg"};
    // Splits the filmstrip into a, then b and c, then d. So b.tif and c.jpg get 002 and d.jpg gets
    // 003, while gone.jpg, which is not in order, gets 001.
    host.cuts = {1, 3};
    const std::vector<std::string> paths = {"/src/x/b.tif", "/src/y/c.jpg", "/src/y/d.jpg", "/src/z/gone.jpg"};
    // Chosen folder "/out", original names, nothing prepended, then the case's changes.
    auto options = [](auto change) {
        // The change is applied last, so each case states only how it departs from the baseline.
        ExportOptions o;
        o.destination_mode = "directory";
        o.output_dir = "/out";
        o.prepend_date = false;
        o.prepend_batch = false;
        change(o);
        return o;
    };
    struct Case {
        const char* what;
        ExportOptions options;
        std::vector<std::string> out_paths;
    };
    const std::string d = today();
    // Each row gives the expected paths in the order of the four inputs. In the first, start 7
    // runs 0007, 0008, 0009, 0010 while the section goes 002, 002, 003, 001, which shows that the
    // counter follows the export order and does not restart at a section.
    const Case cases[] = {
        {"date, batch, section, start 7; the counter runs across sections; a path outside the filmstrip is section 1",
         options([](ExportOptions& o) {
             o.naming_mode = "sequential";
             o.prepend_date = o.prepend_batch = o.prepend_section = true;
             o.batch_name = "Roll_1";
             o.sequence_start = 7;
         }),
         {"/out/" + d + "-Roll_1-002-0007.jpg", "/out/" + d + "-Roll_1-002-0008.jpg",
          "/out/" + d + "-Roll_1-003-0009.jpg", "/out/" + d + "-Roll_1-001-0010.jpg"}},
        {"five digits above 9999, TIFF extension",
         options([](ExportOptions& o) {
             o.naming_mode = "sequential";
             // The count passes from 99999 to 100000, so the number has to grow by a digit instead
             // of wrapping or being cut.
             o.sequence_start = 99999;
             o.format = "TIFF";
         }),
         {"/out/99999.tiff", "/out/100000.tiff", "/out/100001.tiff", "/out/100002.tiff"}},
        {"a batch name that would cut or redirect the path is cleaned; a negative start is raised to 0",
         options([](ExportOptions& o) {
             o.naming_mode = "sequential";
             o.prepend_batch = true;
             // The explicit length of 9 keeps the zero byte in the middle; built from the bare
             // literal, the string would end at it. The slash, zero byte and newline are gone from
             // the expected Roll_1, and the space has become an underscore.
             o.batch_name = std::string("Ro/ll\0 1\n", 9);
             o.sequence_start = -3;
         }),
         {"/out/Roll_1-0000.jpg", "/out/Roll_1-0001.jpg", "/out/Roll_1-0002.jpg", "/out/Roll_1-0003.jpg"}},
        {"dated subfolder with the batch name, original names",
         options([](ExportOptions& o) {
             // Only the folder carries the date and batch name here. Both prepend options stay
             // off, so the file names remain those of the sources.
             o.directory_in_subfolder = true;
             o.batch_name = "Roll 1";
         }),
         {"/out/" + d + "-Roll_1/b.jpg", "/out/" + d + "-Roll_1/c.jpg", "/out/" + d + "-Roll_1/d.jpg",
          "/out/" + d + "-Roll_1/gone.jpg"}},
        {"dated subfolder without a batch name is the date alone",
         options([](ExportOptions& o) {
             // With no batch name there must be no dash left hanging after the date in the folder
             // name.
             o.directory_in_subfolder = true;
             o.batch_name = "";
         }),
         {"/out/" + d + "/b.jpg", "/out/" + d + "/c.jpg", "/out/" + d + "/d.jpg", "/out/" + d + "/gone.jpg"}},
        {"subfolders next to each original",
         options([](ExportOptions& o) {
             // The folder comes from each source in this mode, so the /out set by the baseline
             // must not appear in any path.
             o.destination_mode = "subfolder";
             o.subfolder_name = "processed";
         }),
         {"/src/x/processed/b.jpg", "/src/y/processed/c.jpg", "/src/y/processed/d.jpg", "/src/z/processed/gone.jpg"}},
        {"an empty subfolder name writes next to the originals",
         options([](ExportOptions& o) {
             o.destination_mode = "subfolder";
             o.subfolder_name = "";
         }),
         {"/src/x/b.jpg", "/src/y/c.jpg", "/src/y/d.jpg", "/src/z/gone.jpg"}},
    };
    for (const Case& c : cases) {
        const std::vector<ExportDestination> destinations = manager._compute_all_destinations(paths, c.options);
        ASSERT_EQ(destinations.size(), c.out_paths.size()) << c.what;
        for (std::size_t i = 0; i < destinations.size(); ++i) {
            // The folder, name and extension are taken apart from the expected path, so a
            // destination whose parts disagree with its full path fails: /out/99999.tiff must come
            // with /out, 99999.tiff and .tiff.
            const fs::path expected(c.out_paths[i]);
            EXPECT_EQ(destinations[i].out_path, c.out_paths[i]) << c.what;
            EXPECT_EQ(destinations[i].out_dir, expected.parent_path().string()) << c.what;
            EXPECT_EQ(destinations[i].name, expected.filename().string()) << c.what;
            EXPECT_EQ(destinations[i].out_ext, expected.extension().string()) << c.what;
        }
    }
}

TEST_F(ExportFlowTest, UniqueNamesSkipFilesOnDiskAndClaimedPaths) {
    // Only a_1.jpg is on disk. The search starts at suffix 1 and never hands back the plain name,
    // so a.jpg gives a_2.jpg even though a.jpg itself is free.
    test::write_text_file(out_file("a_1.jpg"), "x");
    EXPECT_EQ(ExportManager::_generate_unique_name(out_file("a.jpg"), nullptr), out_file("a_2.jpg"));
    // Now both sources of clashes count: _1 is on disk, _2 and _3 are claimed by other images, and
    // _4 is the first one free. A null set means that only the disk is looked at.
    const std::set<std::string> taken = {out_file("a_2.jpg"), out_file("a_3.jpg")};
    EXPECT_EQ(ExportManager::_generate_unique_name(out_file("a.jpg"), &taken), out_file("a_4.jpg"));
    // The suffix goes before the last extension only; the earlier dot in roll.v2 belongs to the
    // name.
    EXPECT_EQ(ExportManager::_generate_unique_name(out_file("roll.v2.tiff"), &taken), out_file("roll.v2_1.tiff"));
}

TEST_F(ExportFlowTest, ConflictScanOffersEveryEntryAtADestinationIncludingABrokenLink) {
    test::write_text_file(out_file("file.jpg"), "x");
    // The link's target does not exist, so a check that follows links reports nothing there
    // although the name is taken. The scan has to look at the entry itself.
    fs::create_symlink(out_file("gone.jpg"), out_file("broken.jpg"));
    const auto conflicts = manager._scan_for_conflicts({{out_file("file.jpg"), out.path(), ".jpg", "file.jpg"},
                                                        {out_file("broken.jpg"), out.path(), ".jpg", "broken.jpg"},
                                                        {out_file("free.jpg"), out.path(), ".jpg", "free.jpg"}});
    // Stops the test here if the count is off, because the next lines index both entries. The free
    // name must not be among them.
    ASSERT_EQ(conflicts.size(), 2u);
    EXPECT_EQ(conflicts[0].dest_path.toStdString(), out_file("file.jpg"));
    EXPECT_EQ(conflicts[1].dest_path.toStdString(), out_file("broken.jpg"));
}

// The table fits min(jobs, clamp(cpu - 2, 2, 4)). With 5 processors and 10 jobs that is 3; with 1
// processor it is raised to 2; with 16 processors and 3 jobs the jobs set the limit. No fixture is
// needed because the function depends on its arguments alone.
TEST(ExportPool, WorkerCountLeavesTwoProcessorsFreeWithinTwoToFour) {
    const std::tuple<int, int, int> cases[] = {
        // cpu, jobs, workers
        {16, 10, 4}, {6, 10, 4}, {5, 10, 3}, {4, 10, 2}, {2, 10, 2}, {1, 10, 2}, {16, 3, 3}, {16, 1, 1}, {8, 2, 2},
    };
    for (const auto& [cpu, jobs, workers] : cases) EXPECT_EQ(export_worker_count(cpu, jobs), workers) << cpu << " " << jobs;
}

// ---- Choosing images and the options --------------------------------------------------------

TEST_F(ExportFlowTest, EmptyWorkspaceAndEmptyListAreToldAndNothingRuns) {
    // No dialog answer is queued, because with no image loaded the user is told at once. The empty
    // dialog_titles below confirms that the options dialog never opened.
    EXPECT_FALSE(manager.export_images_dialog());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].title, "Export");
    EXPECT_EQ(prompter.boxes[0].text, "No images loaded to export.");
    EXPECT_TRUE(prompter.dialog_titles.empty());

    // Loaded, but no tile in the filmstrip: nothing is exported.
    add("roll/a.png");
    // The image stays loaded in the model, so this time the options dialog does open and needs an
    // answer. The refusal comes only after it has been accepted.
    host.order.clear();
    accept_options();
    EXPECT_FALSE(manager.export_images_dialog());
    EXPECT_EQ(prompter.boxes.back().text, "No images to export based on criteria.");
    EXPECT_TRUE(test::folder_entries(out.path()).empty());
}

TEST_F(ExportFlowTest, ScopeIsTheSelectionElseTheEditedImagesElseAll) {
    const std::string a = add("roll/a.png"), b = add("roll/b.png"), c = add("roll/c.png");
    config->export_selected_only = true;
    std::vector<QString> scopes;
    // Queues one cancelled options dialog that notes its scope text on the way. Each export call
    // uses up one answer, so this must be called again before every one of them.
    auto cancel_reading_scope = [&] {
        prompter.dialog_answers.push_back([&](QDialog& d) {
            scopes.push_back(dynamic_cast<ImageExportDialog&>(d).scope_label->text());
            return int(QDialog::Rejected);
        });
    };
    // Three states in turn with the selected-only setting on throughout: two selected images, then
    // no selection but one edited image, then neither. They give 2, 1 and 3 of 3.
    model.set_selection({c, a});
    cancel_reading_scope();
    EXPECT_FALSE(manager.export_images_dialog());
    model.set_selection({});
    model.state(b)->is_edited = true;
    cancel_reading_scope();
    EXPECT_FALSE(manager.export_images_dialog());
    model.state(b)->is_edited = false;
    cancel_reading_scope();
    EXPECT_FALSE(manager.export_images_dialog());
    EXPECT_EQ(scopes, (std::vector<QString>{"2 of 3 images will be exported", "1 of 3 images will be exported",
                                            "3 of 3 images will be exported"}));

    // A cancelled options dialog stores nothing and writes nothing.
    EXPECT_FALSE(fs::exists(host.config_path));
    EXPECT_EQ(host.batch_changes, 0);

    // The selection in filmstrip order, whatever order it was made in.
    model.set_selection({c, a});
    accept_options();
    read_summary();
    const auto summary = manager.export_images_dialog();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->total, 2);
    // b.png is absent from the output, and no conflict answer was queued because the output folder
    // was empty.
    EXPECT_EQ(test::folder_entries(out.path()), (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

TEST_F(ExportFlowTest, CancelOnTheConflictPageWritesNothingButKeepsRememberedOptionsAndBatchName) {
    add("roll/a.png");
    host.batch_field = "";
    config->export_batch_name = "Stored Roll";
    // The conflict exists only for TIFF. The settings would give a.jpg, so reaching the conflict
    // page at all shows that the format picked in the dialog was used for the scan.
    test::write_text_file(out_file("a.tiff"), "old");
    accept_options([](ImageExportDialog& dialog) { dialog.format_combo->setCurrentText("TIFF"); });
    // No summary is scripted after this, since cancelling here ends the flow before anything runs.
    answer_conflicts([](ExportProgressDialog& dialog) { return std::vector<QPushButton*>{dialog.conflict_cancel_button}; });
    // The remembered batch name seeds the field when the window's is empty.
    EXPECT_FALSE(manager.export_images_dialog());
    EXPECT_EQ(test::folder_entries(out.path()), std::vector<std::string>{"a.tiff"});
    EXPECT_EQ(test::read_text_file(out_file("a.tiff")), "old");
    // The stored name comes back cleaned, with the space turned into an underscore, in the
    // window's field as well as in the saved settings.
    EXPECT_EQ(host.batch_field, "Stored_Roll");
    EXPECT_EQ(host.batch_changes, 1);
    // Read back from disk, since the record in memory would not show whether the options had been
    // saved.
    const std::shared_ptr<AppConfig> saved = AppConfig::load_from_file(host.config_path);
    EXPECT_EQ(saved->export_format, "TIFF");
    EXPECT_EQ(saved->export_batch_name, "Stored_Roll");
}

// ---- Runs -----------------------------------------------------------------------------------

TEST_F(ExportFlowTest, ConflictChoicesDecideWhatHappensToExistingFiles) {
    config->export_naming_mode = "sequential";
    config->export_prepend_date = false;
    config->export_prepend_batch = true;
    config->export_prepend_section = true;
    config->export_preserve_metadata = true;
    config->export_dpi = 300;
    host.batch_field = "Roll 7";
    // The cut after three images matches the change from roll1 to roll2, so frames 0 to 2 are
    // numbered in section 001 and frames 3 to 5 in section 002.
    host.cuts = {3};
    std::vector<cv::Scalar> colours;
    for (int i = 0; i < 6; ++i) {
        // Runs from (40, 110, 200) for frame 0 to (190, 110, 75) for frame 5. Neighbours differ by
        // 30 in blue and 25 in red, well beyond the tolerance of expect_colour, so a file holding
        // the wrong frame is noticed.
        colours.emplace_back(40 + 30 * i, 110, 200 - 25 * i);
        const std::string source = add(fmt::format("{}/frame{}.jpg", i < 3 ? "roll1" : "roll2", i), colours.back());
        // Orientation 6 means the picture must be turned a quarter to be upright, so the stored 40
        // by 30 has to come out as 30 by 40. The 72 dpi is there to be replaced by the 300 from
        // the settings.
        test::add_exif(source, {{"Exif.Image.Orientation", "6"},
                                {"Exif.Image.XResolution", "72/1"},
                                {"Exif.Image.YResolution", "72/1"},
                                {"Exif.Image.ResolutionUnit", "2"}});
    }
    const std::vector<std::string> names = {"Roll_7-001-0001.jpg", "Roll_7-001-0002.jpg", "Roll_7-001-0003.jpg",
                                            "Roll_7-002-0004.jpg", "Roll_7-002-0005.jpg", "Roll_7-002-0006.jpg"};

    struct Case {
        const char* choice;
        int succeeded, skipped;
        // Exported file name -> index of its source; "old" files are checked apart.
        std::map<std::string, int> exported;
        std::vector<std::string> untouched;
    };
    // Names 1 and 4 exist beforehand in every case. Skipping leaves gaps at 0002 and 0005 instead
    // of renumbering the rest; renaming keeps the number and adds _1; overwriting leaves no old
    // file behind.
    const Case cases[] = {
        {"skip", 4, 2, {{names[0], 0}, {names[2], 2}, {names[3], 3}, {names[5], 5}}, {names[1], names[4]}},
        {"overwrite", 6, 0, {{names[0], 0}, {names[1], 1}, {names[2], 2}, {names[3], 3}, {names[4], 4}, {names[5], 5}}, {}},
        {"rename",
         6,
         0,
         {{names[0], 0},
          {"Roll_7-001-0002_1.jpg", 1},
          {names[2], 2},
          {names[3], 3},
          {"Roll_7-002-0005_1.jpg", 4},
          {names[5], 5}},
         {names[1], names[4]}},
    };
    int exported_so_far = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // A fresh folder for each case, so the files of one run do not become conflicts in the
        // next.
        TempDir folder;
        config->export_directory_path = folder.path();
        const auto in_folder = [&](const std::string& name) { return (fs::path(folder.path()) / name).string(); };
        test::write_text_file(in_folder(names[1]), "old");
        test::write_text_file(in_folder(names[4]), "old");
        conflict_names.clear();
        accept_options();
        answer_conflicts([&](ExportProgressDialog& dialog) {
            // Compared as std::string because choice is a plain character pointer, and comparing
            // pointers would not compare the text.
            QPushButton* all = c.choice == std::string("skip")        ? dialog.skip_all_button
                               : c.choice == std::string("overwrite") ? dialog.overwrite_all_button
                                                                      : dialog.rename_all_button;
            // Clicked in this order: the choice for all rows has to be made before Continue takes
            // it up.
            return std::vector<QPushButton*>{all, dialog.continue_button};
        });
        read_summary();

        const auto summary = manager.export_images_dialog();
        ASSERT_TRUE(summary);
        // Just the two planted names are listed, in export order; the four free destinations raise
        // no question.
        EXPECT_EQ(conflict_names, (std::vector<QString>{QString::fromStdString(names[1]), QString::fromStdString(names[4])}));
        EXPECT_EQ(summary->total, 6);
        EXPECT_EQ(summary->succeeded, c.succeeded);
        EXPECT_EQ(summary->skipped, c.skipped);
        EXPECT_EQ(summary->failed, 0);
        // Stays 0 even in the rename case. This figure counts images renamed because they clashed
        // with another image of the same export, not those renamed by choice on the conflict page.
        EXPECT_EQ(summary->renamed, 0);
        EXPECT_EQ(summary->output_dir.toStdString(), folder.path());
        EXPECT_EQ(view.count, "6 of 6");  // skipped images count towards the progress
        EXPECT_EQ(view.title, "Export Complete!");

        std::vector<std::string> expected_entries = c.untouched;
        for (const auto& [name, source] : c.exported) {
            expected_entries.push_back(name);
            const std::string path = in_folder(name);
            // Read unchanged so that OpenCV does not apply the Exif orientation itself. The size
            // below then shows that the pixels were really turned.
            const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(back.empty()) << name;
            EXPECT_EQ(back.size(), cv::Size(30, 40)) << name;  // turned upright
            expect_colour(path, colours[static_cast<std::size_t>(source)]);
            EXPECT_EQ(read_icc_profile(path), ExportManager::srgb_profile()) << name;
            const Exiv2::ExifData exif = test::file_exif(path);
            // Must be back to 1 once the pixels are upright, or a viewer that honours the tag
            // would turn the picture a second time.
            EXPECT_EQ(test::exif_text(exif, "Exif.Image.Orientation"), "1") << name;
            EXPECT_EQ(test::exif_text(exif, "Exif.Image.XResolution"), "300/1") << name;
            EXPECT_EQ(test::exif_text(exif, "Exif.Image.YResolution"), "300/1") << name;
            // A JPEG also states its density in the JFIF header, apart from Exif, and the two must
            // agree.
            EXPECT_EQ(test::jfif_density(test::file_bytes(path)).x, 300) << name;
        }
        for (const std::string& name : c.untouched) EXPECT_EQ(test::read_text_file(in_folder(name)), "old");
        // The list was started with the untouched files, so it is sorted to match the listing.
        // Comparing the whole folder also catches stray files a run might leave.
        std::sort(expected_entries.begin(), expected_entries.end());
        EXPECT_EQ(test::folder_entries(folder.path()), expected_entries);

        // The counter carries on across runs and takes in only files written: 4 after skipping, 10
        // after overwriting, 16 after renaming.
        exported_so_far += c.succeeded;
        EXPECT_EQ(config->export_count, exported_so_far);
    }
    EXPECT_EQ(host.batch_field, "Roll_7");
}

// Records the analytics events the flow sends.
class RecordingClient : public AnalyticsClient {
public:
    void identify(const std::string&, const OrderedJson&) override {}
    // Takes the mutex that the test also holds while it searches the events, so a capture arriving
    // on another thread cannot change the list during the search.
    void capture(const std::string&, const std::string& event, const OrderedJson& properties) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, properties);
    }
    void flush() override {}
    void shutdown() override {}
    std::mutex mutex;
    std::vector<std::pair<std::string, OrderedJson>> events;
};

TEST_F(ExportFlowTest, ImagesThatWouldShareADestinationAreRenamedLaterInOrder) {
    const cv::Scalar red(30, 30, 220), blue(220, 40, 40), green(40, 200, 40), grey(128, 128, 128), teal(160, 160, 30);
    // In filmstrip order the wanted names are a.jpg, a.jpg, b.jpg, b.jpg and a_1.jpg. The first of
    // each pair keeps its name, the second b becomes b_1.jpg, and y/a.jpg has to pass over a_1.jpg
    // and become a_2.jpg.
    const std::string xa = add("x/a.jpg", red), ya = add("y/a.jpg", blue), xb = add("x/b.png", green);
    add("x/b.tif", grey);
    add("z/a_1.png", teal);  // writes a_1.jpg itself, so the renamed y/a.jpg must not take it
    {
        // The braces end the lock before the export starts, so it is not held while the run needs
        // the states.
        auto lock = model.lock_states();
        model.state(xa)->transformation.flip_h = true;
        model.state(ya)->transformation.rotation = 180;
        // The crop spans the whole 40 by 30 picture. It leaves the output unchanged, yet the image
        // still counts as cropped in the event.
        model.state(xb)->crop_rect = CropRect{0, 0, 40, 30, true};
    }
    // Preferences replaced the settings record: the run reads and counts in the new one.
    auto replaced = std::make_shared<AppConfig>(*config);
    // These changes go into a copy, and the fixture's own record stays as it was. That lets the
    // test tell later which of the two the run counted in.
    replaced->telemetry_enabled = true;
    replaced->export_clear_workspace = true;
    manager.set_config(replaced);
    auto client = std::make_shared<RecordingClient>();
    TelemetryOptions telemetry_options;
    telemetry_options.endpoints.analytics_host = "https://analytics.test";
    telemetry_options.endpoints.analytics_project_key = "key";
    // Hands the service the client the test also holds, so the events can be read here and nothing
    // is sent to the test address.
    telemetry_options.create_client = [client](const std::string&, const std::string&) { return client; };
    telemetry_options.internet_probe = [] { return false; };
    telemetry_options.distinct_id = "machine-1";
    TelemetryService telemetry(replaced, telemetry_options);
    host.telemetry_service = &telemetry;

    // The OpenCV thread count belongs to the whole process and the run changes it for its workers,
    // so it has to be put back for whatever uses OpenCV afterwards.
    const int opencv_threads = cv::getNumThreads();
    accept_options();
    read_summary();
    const auto summary = manager.export_images_dialog();
    ASSERT_TRUE(summary);
    EXPECT_EQ(cv::getNumThreads(), opencv_threads);

    EXPECT_EQ(test::folder_entries(out.path()),
              (std::vector<std::string>{"a.jpg", "a_1.jpg", "a_2.jpg", "b.jpg", "b_1.jpg"}));
    expect_colour(out_file("a.jpg"), red);
    expect_colour(out_file("a_2.jpg"), blue);
    expect_colour(out_file("b.jpg"), green);
    expect_colour(out_file("b_1.jpg"), grey);
    expect_colour(out_file("a_1.jpg"), teal);
    EXPECT_EQ(summary->succeeded, 5);
    EXPECT_EQ(summary->renamed, 2);
    EXPECT_TRUE(view.renamed_shown);
    EXPECT_EQ(view.renamed, "2 images renamed (same name as another image of this export)");
    EXPECT_FALSE(view.skipped_shown || view.failed_shown || view.missing_shown);

    EXPECT_EQ(replaced->export_count, 5);
    EXPECT_EQ(config->export_count, 0);
    EXPECT_EQ(host.clears, 1);  // asked for, nothing failed
    std::lock_guard lock(client->mutex);
    // Searched by name because other events may have been recorded too. The assertion after it
    // guards the dereference.
    const auto sent = std::find_if(client->events.begin(), client->events.end(),
                                   [](const auto& event) { return event.first == "export_completed"; });
    ASSERT_NE(sent, client->events.end());
    const OrderedJson p = sent->second;
    EXPECT_EQ(p.at("format"), "JPG");
    EXPECT_EQ(p.at("image_count"), 5);
    EXPECT_EQ(p.at("mirrored_count"), 1);
    EXPECT_EQ(p.at("rotated_count"), 1);
    EXPECT_EQ(p.at("cropped_count"), 1);
    EXPECT_EQ(p.at("negative_count"), 0);
}

TEST_F(ExportFlowTest, SourceFilesAreNeverOverwritten) {
    // Subfolder mode with an empty name writes beside the originals, which is how an export can
    // land on a source at all.
    config->export_destination_mode = "subfolder";
    config->export_subfolder_name = "";
    const std::string a = add("roll/a.jpg");        // exported to itself
    const std::string b = add("roll/b.png");        // b.jpg is a link to it
    const std::string c = add("roll/c.png");        // c.jpg is new
    // The link's target is relative, so it resolves within roll. The destination b.jpg has a
    // different name from b.png but leads to the same file, so comparing path texts would not
    // reveal that writing there replaces the source.
    fs::create_symlink("b.png", fs::path(sources.path()) / "roll" / "b.jpg");
    const std::string a_bytes = test::file_bytes(a), b_bytes = test::file_bytes(b);

    accept_options();
    // Overwrite is chosen for both conflicts on purpose: the sources have to survive even when the
    // user agrees to replace them.
    answer_conflicts([](ExportProgressDialog& dialog) {
        return std::vector<QPushButton*>{dialog.overwrite_all_button, dialog.continue_button};
    });
    read_summary();
    const auto summary = manager.export_images_dialog();
    ASSERT_TRUE(summary);
    EXPECT_EQ(conflict_names, (std::vector<QString>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(summary->succeeded, 1);
    EXPECT_EQ(summary->failed, 2);
    ASSERT_EQ(summary->errors.size(), 2u);
    EXPECT_EQ(summary->errors[0].first, "a.jpg");
    EXPECT_TRUE(summary->errors[0].second.contains("never overwritten")) << summary->errors[0].second.toStdString();
    EXPECT_EQ(summary->errors[1].first, "b.png");
    EXPECT_EQ(test::file_bytes(a), a_bytes);
    EXPECT_EQ(test::file_bytes(b), b_bytes);
    // The link itself must remain as well; swapping it for a regular file would also have kept the
    // bytes of b.png.
    EXPECT_TRUE(fs::is_symlink(fs::path(sources.path()) / "roll" / "b.jpg"));
    EXPECT_TRUE(fs::exists(fs::path(sources.path()) / "roll" / "c.jpg"));
    EXPECT_EQ(view.title, "Export Complete (with errors)");
}

// An 8- or 16-bit RGB TIFF in strips of 4 rows, LZW-compressed; with damage, the third strip's
// data is overwritten with bytes that are no LZW stream.
void write_strip_tiff(const std::string& path, int bits, bool damage) {
    // The ASSERT macros return from the function they stand in, so this helper has to be void, and
    // a failure in it does not end the calling test by itself. 24 rows in strips of 4 make six
    // strips.
    const cv::Mat image = test::corner_picture(32, 24, bits == 16 ? CV_16U : CV_8U);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 24);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    cv::Mat rgb;
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    // libtiff expects the channels in red, green, blue order, hence the conversion from OpenCV's
    // order before the rows are written.
    for (int y = 0; y < 24; ++y) ASSERT_EQ(TIFFWriteScanline(tif, rgb.ptr(y), static_cast<std::uint32_t>(y), 0), 1);
    TIFFClose(tif);
    if (!damage) return;
    // Opened again for reading, because where each compressed strip lies and how long it is
    // depends on the finished file.
    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(tif);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    // Copied before closing, as the two arrays belong to the open TIFF handle and are gone with
    // it. Index 2 is the third strip, rows 8 to 11.
    const std::uint64_t offset = offsets[2], count = counts[2];
    TIFFClose(tif);
    // Opening for both reading and writing keeps the contents; opening for output alone would
    // empty the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    // As long as the strip it replaces, so the header and the other strips keep their places and
    // only this one cannot be decoded.
    const std::string junk(count, '\xff');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST_F(ExportFlowTest, DamagedAndMissingSourcesFailOrSkipAloneWithoutABoxEach) {
    const std::string good = (fs::path(sources.path()) / "good.tiff").string();
    const std::string bad = (fs::path(sources.path()) / "bad.tiff").string();
    // The intact file has the same strip layout and compression, so a failure of the other one
    // comes from the damage and not from the kind of file.
    write_strip_tiff(good, 16, false);
    write_strip_tiff(bad, 8, true);
    // The general decoder takes the damaged file (its bad strip as garbage); the export must not.
    ASSERT_FALSE(cv::imread(bad, cv::IMREAD_UNCHANGED).empty());
    load(good);
    load(bad);
    // Removed only after loading, so the model and filmstrip still list it when the export goes to
    // read it.
    const std::string gone = add("gone.png");
    fs::remove(gone);
    add("fine.png");
    config->export_clear_workspace = true;

    accept_options();
    read_summary();
    const auto summary = manager.export_images_dialog();
    ASSERT_TRUE(summary);
    EXPECT_EQ(test::folder_entries(out.path()), (std::vector<std::string>{"fine.jpg", "good.jpg"}));
    // The four images divide into two written, one failed and one with its source gone. The last
    // has its own count and line, and does not appear among the errors.
    EXPECT_EQ(summary->total, 4);
    EXPECT_EQ(summary->succeeded, 2);
    EXPECT_EQ(summary->failed, 1);
    EXPECT_EQ(summary->missing, 1);
    EXPECT_EQ(summary->errors, (std::vector<std::pair<QString, QString>>{{"bad.tiff", "Failed to load image"}}));
    EXPECT_EQ(view.errors, "- bad.tiff: Failed to load image");
    EXPECT_EQ(view.missing, "1 image skipped (source file missing)");
    EXPECT_EQ(view.count, "4 of 4");
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(host.clears, 0);  // something failed
}

// Sources overwritten by another picture after their crops were made on the old one: the export
// reads the new file with its own size, keeps a crop that still lies inside it and drops one that
// would cut the wrong part of it.
TEST_F(ExportFlowTest, SourceReplacedOnDiskExportsTheNewPictureWithOnlyACropThatFits) {
    const std::string fits = add("fits.png", {90, 120, 150}, 40, 30);
    const std::string past = add("past.png", {90, 120, 150}, 40, 30);
    // Both crops fit the old 40 by 30 picture. In the new one, 20 wide and 60 high, the first ends
    // at 12 across and 15 down and still fits, while the second would reach 35 across, past the
    // edge.
    const std::pair<std::string, CropRect> crops[] = {{fits, {2, 3, 10, 12, true}}, {past, {25, 5, 10, 10, true}}};
    for (const auto& [path, crop] : crops) {
        auto lock = model.lock_states();
        const auto state = model.state(path);
        state->original_width = 40;
        state->original_height = 30;
        state->apply_crop_rect(crop);
        state->is_edited = true;
    }
    for (const std::string& path : {fits, past}) {
        // The time is moved on by five seconds explicitly, because a rewrite right after the first
        // write might leave a modification time too close to the old one to be seen as a change.
        const auto old_time = fs::last_write_time(path);
        ASSERT_TRUE(cv::imwrite(path, cv::Mat(60, 20, CV_8UC3, cv::Scalar(200, 30, 30))));
        fs::last_write_time(path, old_time + std::chrono::seconds(5));
    }

    accept_options();
    read_summary();
    const auto summary = manager.export_images_dialog();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->succeeded, 2);
    EXPECT_EQ(cv::imread(out_file("fits.jpg")).size(), cv::Size(10, 12));
    // The whole new picture, 20 by 60: the crop was dropped, not moved or trimmed. The check on
    // the model after it shows that the crop is gone from the image's state too.
    EXPECT_EQ(cv::imread(out_file("past.jpg")).size(), cv::Size(20, 60));
    EXPECT_EQ(model.state(past)->crop_rect, CropRect{});
}

TEST_F(ExportFlowTest, WorkspaceIsNotClearedWhileAChosenImageWasNotExportedForAMissingSource) {
    // A source on a disk that is not plugged in: clearing would drop that image's edits unexported.
    config->export_clear_workspace = true;
    add("fine.png");
    // add returns the path it loaded, so the file goes while its tile and its state stay.
    fs::remove(add("unplugged.png"));
    accept_options();
    read_summary();
    const std::optional<ExportSummary> summary = manager.export_images_dialog();
    ASSERT_TRUE(summary);
    // Nothing failed in this run; the image whose source is gone is by itself enough to hold back
    // the clearing.
    EXPECT_EQ(std::make_pair(summary->succeeded, summary->missing), std::make_pair(1, 1));
    EXPECT_EQ(host.clears, 0);
}

TEST_F(ExportFlowTest, AbortLeavesOnlyFinishedFilesAndCountsThem) {
    // TIFF is needed because the test holds the workers inside the TIFF writer.
    config->export_format = "TIFF";
    config->export_tiff_compression = "none";
    config->export_clear_workspace = true;
    for (int i = 0; i < 6; ++i) add(fmt::format("roll/f{}.png", i));
    const int opencv_threads = cv::getNumThreads();

    // Every worker that has started an image waits in the writer until Cancel Export was
    // confirmed, so no worker takes a second image before the abort: the images started by then
    // finish (at most one per worker) and the others never start.
    prompter.box_answers = {QMessageBox::Yes};
    std::promise<void> confirmed;
    const std::shared_future<void> abort_done = confirmed.get_future().share();
    // Atomic since several workers get to the writer at once; exchange lets exactly one of them
    // see false and ask for the cancel.
    std::atomic<bool> asked{false};
    std::atomic<int> threads_in_run{-1};
    manager.tiff_writers.primary = [&](const std::string& path, const ImageBuffer& rgb, const TiffWriteSettings& s) {
        threads_in_run = cv::getNumThreads();
        if (!asked.exchange(true)) {
            // Queued to the application object so that the click runs on the user-interface
            // thread. The worker only posts it and then waits, as widgets must not be touched from
            // another thread.
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    for (QWidget* widget : QApplication::topLevelWidgets()) {
                        auto* dialog = qobject_cast<ExportProgressDialog*>(widget);
                        if (dialog && dialog->isVisible()) dialog->cancel_export_button->click();
                    }
                    confirmed.set_value();
                },
                Qt::QueuedConnection);
        }
        // The wait has a limit, so an abort that never gets confirmed fails the test instead of
        // hanging it. The real writer then runs, and the started image is finished properly.
        EXPECT_EQ(abort_done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        write_tiff_file(path, rgb, s);
    };
    accept_options();
    read_summary();
    const auto summary = manager.export_images_dialog();
    // The replacement captures locals of this test by reference, and the manager outlives them, so
    // it is taken out once the run is over.
    manager.tiff_writers = {};
    ASSERT_TRUE(summary);

    const int cpu = export_cpu_count();
    const int workers = export_worker_count(cpu, 6);
    // At least one, since the cancel is asked for from inside a write that then finishes; at most
    // one per worker, since none gets to a second image before the abort.
    EXPECT_GE(summary->succeeded, 1);
    EXPECT_LE(summary->succeeded, workers);
    EXPECT_LT(summary->succeeded + summary->failed + summary->skipped, summary->total);
    EXPECT_EQ(summary->failed, 0);
    EXPECT_EQ(summary->not_exported, summary->total - summary->succeeded - summary->skipped);
    EXPECT_EQ(view.succeeded, QStringLiteral("%1 %2 exported successfully")
                                  .arg(summary->succeeded)
                                  .arg(summary->succeeded == 1 ? "image" : "images"));
    EXPECT_TRUE(summary->errors.empty());
    const std::vector<std::string> entries = test::folder_entries(out.path());
    EXPECT_EQ(static_cast<int>(entries.size()), summary->succeeded);
    for (const std::string& name : entries) {
        EXPECT_EQ(fs::path(name).extension(), ".tiff") << name;  // no temporary file left
        EXPECT_EQ(test::tiff_facts(out_file(name)).bits, 8) << name;
    }
    EXPECT_EQ(view.title, "Export Cancelled");
    // The processors are shared out among the workers: 8 processors with 4 workers give OpenCV 2
    // threads each. With 1 processor and 2 workers the division gives 0, which is raised to 1.
    EXPECT_EQ(threads_in_run, std::max(1, cpu / workers));
    EXPECT_EQ(cv::getNumThreads(), opencv_threads);
    EXPECT_EQ(config->export_count, summary->succeeded);
    EXPECT_EQ(host.clears, 0);  // aborted
}

// Quitting the program (a termination request) ends every event loop, the export's own among
// them. The images being written then finish, and each must still be counted; the images not
// started yet are left (a long run would hold the quit for minutes) and counted as not exported.
TEST_F(ExportFlowTest, QuittingDuringTheRunStillCountsEveryImageWritten) {
    config->export_format = "TIFF";
    config->export_tiff_compression = "none";
    config->export_clear_workspace = true;
    constexpr int images = 12;  // three times the most workers a run has
    for (int i = 0; i < images; ++i) add(fmt::format("f{:02}.png", i));

    // Every worker that has started an image waits in the writer until the quit, which the
    // user-interface thread makes as soon as an image is being written.
    std::promise<void> quit;
    const std::shared_future<void> quit_done = quit.get_future().share();
    std::atomic<bool> writing{false};
    // The timer fires in whichever event loop the user-interface thread is running, including the
    // export's own, so the quit comes from that thread while the workers are busy.
    QTimer quitter;
    quitter.setInterval(1);
    QObject::connect(&quitter, &QTimer::timeout, [&] {
        if (!writing.load()) return;
        // Stopped first, because a second tick would set the promise again and throw. The workers
        // are released only after the exit has been requested, so none can start another image
        // before the quit is under way.
        quitter.stop();
        QCoreApplication::exit(0);
        quit.set_value();
    });
    quitter.start();
    manager.tiff_writers.primary = [&](const std::string& path, const ImageBuffer& rgb, const TiffWriteSettings& s) {
        writing.store(true);
        EXPECT_EQ(quit_done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        write_tiff_file(path, rgb, s);
    };
    accept_options();
    read_summary();
    const auto summary = manager.export_images_dialog();
    // Removed for the same reason as after an abort: it refers to locals that end with this test.
    manager.tiff_writers = {};
    // The application's loop resets what the quit left behind for the tests that follow.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    ASSERT_TRUE(summary);
    EXPECT_GE(summary->succeeded, 1);
    EXPECT_LT(summary->succeeded, images);
    // The files in the folder and the count must agree: an image finished after the loop had ended
    // but left uncounted would show up here as one file too many.
    EXPECT_EQ(static_cast<int>(test::folder_entries(out.path()).size()), summary->succeeded);
    EXPECT_EQ(summary->failed, 0);
    // Covers every image that was never started, so written and not exported together make up all
    // twelve.
    EXPECT_EQ(summary->not_exported, images - summary->succeeded);
    EXPECT_EQ(config->export_count, summary->succeeded);
    EXPECT_EQ(host.clears, 0);
}

}  // namespace
}  // namespace framory
