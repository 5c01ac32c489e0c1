// The main view: what the view, the histogram, the metadata table with its section title and the
// adjustment panel show for no image, one image, several images and an image that cannot be shown.
#include "app/main_window.h"
#include "config.h"
#include "models/image_model.h"
#include "services/activity_recorder.h"
#include "ui_widgets/collapsible_section.h"
#include "ui_widgets/histogram_widget.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/status_message_label.h"
#include "ui_widgets/thumbnail_widget.h"

#include "app/window_edit_fixture.h"
#include "services/export_fixtures.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <QTextDocumentFragment>

#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

namespace framory {
namespace {

std::vector<std::pair<QString, QString>> table_rows(const QTableWidget& table) {
    std::vector<std::pair<QString, QString>> rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        const QTableWidgetItem* key = table.item(row, 0);
        const QTableWidgetItem* value = table.item(row, 1);
        rows.emplace_back(key ? key->text() : QString(), value ? value->text() : QString());
    }
    return rows;
}

using Rows = std::vector<std::pair<QString, QString>>;

// What a label or tool tip shows for its text: markup is rendered unless the text is plain.
QString shown_text(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

using MainViewTest = test::WindowEditTest;

TEST_F(MainViewTest, OneImageShowsItsPreviewHistogramAndMetadata) {
    // Exactly one mebibyte: a JPEG padded at its end, which decoders ignore.
    const std::string plain = test::write_framed_jpeg(home.file("plain.jpg"), 120, 80);
    {
        std::ofstream out(plain, std::ios::binary | std::ios::app);
        out << std::string(1048576 - std::filesystem::file_size(plain), '\0');
    }
    ASSERT_EQ(std::filesystem::file_size(plain), 1048576u);
    const std::string with_exif = test::write_framed_jpeg(home.file("camera.jpg"), 90, 60, 2);
    test::add_exif(with_exif, {{"Exif.Image.Make", "Framecam"}, {"Exif.Photo.FNumber", "56/10"}});

    add(plain);
    add(with_exif);
    EXPECT_EQ(window.metadata_section->header()->title(), "plain.jpg");
    EXPECT_EQ(window.metadata_section->header()->toolTip(), QString::fromStdString(plain));
    EXPECT_TRUE(window.histogram->histograms().has_value());
    EXPECT_TRUE(window.operations_panel->isEnabled());
    EXPECT_TRUE(window.image_view->isVisibleTo(&window));
    EXPECT_EQ(table_rows(*window.metadata_table), (Rows{{"Size", "1.00 MB"}, {"Dimensions", "120 x 80"}}));

    select({with_exif});
    const Rows rows = table_rows(*window.metadata_table);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], (std::pair<QString, QString>{"Dimensions", "90 x 60"}));
    EXPECT_EQ(rows[2].first, "-- EXIF Data --");
    EXPECT_EQ(window.metadata_table->columnSpan(2, 0), 2);
    EXPECT_EQ(rows[3], (std::pair<QString, QString>{"Make", "Framecam"}));
    EXPECT_EQ(rows[4], (std::pair<QString, QString>{"FNumber", "f/5.6"}));
}

// A camera-sized source takes seconds to render: the view says it is loading and the window goes
// on answering while the pool renders it, then shows it. A render that fails shows why.
TEST_F(MainViewTest, ALargeSourceIsRenderedInTheBackgroundWhileTheViewSaysItIsLoading) {
    const std::string first = add_framed("first.jpg", 120, 80);
    const std::string large = add_framed("large.jpg", 120, 80, 2);
    const std::string broken = add_framed("broken.jpg", 120, 80, 3);
    window.background_view_render_pixels = 120 * 80;
    ASSERT_EQ(model.current_image, first);
    // The pool's render waits until the view has been looked at.
    std::atomic<bool> looked{false};
    model.set_preload_render_hook([&looked](const std::string&) {
        for (int i = 0; i < 5000 && !looked.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto decodes = model.source_decode_count();

    select({large});
    EXPECT_EQ(model.source_decode_count(), decodes);  // nothing rendered on this thread
    EXPECT_EQ(window.image_view->text(), "Loading large.jpg...");
    EXPECT_TRUE(window.image_view->source_image().isNull());
    EXPECT_FALSE(window.histogram->histograms().has_value());
    EXPECT_EQ(table_rows(*window.metadata_table).at(1), (std::pair<QString, QString>{"Dimensions", "120 x 80"}));
    EXPECT_TRUE(window.operations_panel->isEnabled());
    looked = true;
    ASSERT_TRUE(test::wait_until([&] { return !window.image_view->source_image().isNull(); }));
    EXPECT_EQ(window.image_view->source_image().size(), QSize(120, 80));
    EXPECT_TRUE(window.histogram->histograms().has_value());

    test::write_text_file(broken, "gone");
    select({broken});
    ASSERT_TRUE(test::wait_until([&] { return window.image_view->text() != "Loading broken.jpg..."; }));
    EXPECT_EQ(window.image_view->text(), "Error loading: broken.jpg");
    EXPECT_FALSE(window.operations_panel->isEnabled());

    // Below the size, the preview is rendered at once.
    window.background_view_render_pixels = 120 * 80 + 1;
    edit(large, [](ImageState& s) { s.working_image_cache = ImageBuffer(); });
    select({large});
    EXPECT_FALSE(window.image_view->source_image().isNull());
}

// Dust removal lets events run while the view renders it: an image made current among them
// (a key held down on the filmstrip) is the one the view shows, not the one whose render ended.
TEST_F(MainViewTest, AnImageSelectedWhileADustRenderRunsIsTheOneShown) {
    const std::string dusty = add_framed("dusty.jpg", 120, 80);
    const std::string next = add_framed("next.jpg", 90, 60, 2);
    edit(dusty, [](ImageState& s) {
        s.dust_removal_enabled = true;
        s.working_image_cache = ImageBuffer();
        s.pipeline_cache.clear_all();
    });
    bool moved = false;
    QObject::connect(&model, &ImageModel::operation_progress, &window, [&] {
        if (std::exchange(moved, true)) return;
        select({next});
    });

    select({dusty});
    ASSERT_TRUE(moved);
    ASSERT_EQ(model.current_image, next);
    EXPECT_EQ(window.metadata_section->header()->title(), "next.jpg");
    EXPECT_EQ(window.image_view->source_image().size(), QSize(90, 60));
    EXPECT_EQ(table_rows(*window.metadata_table).at(1), (std::pair<QString, QString>{"Dimensions", "90 x 60"}));
}

// Overwrites a source file with another picture and moves its modification time on, as a copy
// from elsewhere does.
void replace_on_disk(const std::string& path, int width, int height, const std::string& make) {
    const auto old_time = std::filesystem::last_write_time(path);
    test::write_framed_jpeg(path, width, height, 9);
    test::add_exif(path, {{"Exif.Image.Make", make}});
    std::filesystem::last_write_time(path, old_time + std::chrono::seconds(5));
}

// A source file replaced on disk by another camera's picture: the table shows the new file's
// dimensions and EXIF rows, not those read from the old one.
TEST_F(MainViewTest, MetadataOfASourceReplacedOnDiskIsReadAgain) {
    const std::string path = test::write_framed_jpeg(home.file("slide.jpg"), 120, 80);
    test::add_exif(path, {{"Exif.Image.Make", "Framecam"}});
    add(path);
    ASSERT_EQ(table_rows(*window.metadata_table).at(3), (std::pair<QString, QString>{"Make", "Framecam"}));

    replace_on_disk(path, 90, 60, "Othercam");
    window.update_main_view();
    const Rows rows = table_rows(*window.metadata_table);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], (std::pair<QString, QString>{"Dimensions", "90 x 60"}));
    EXPECT_EQ(rows[3], (std::pair<QString, QString>{"Make", "Othercam"}));
}

// The model clears a crop that does not fit a source replaced on disk; the user is told once, on
// the status line and in Recent Operations, and not again when the image is shown again.
TEST_F(MainViewTest, ACropClearedForASourceReplacedOnDiskIsReportedOnce) {
    const std::string path = add_framed("frame.jpg", 120, 80);
    const std::string other = add_framed("other.jpg", 64, 48, 2);
    select({path});
    edit(path, [](ImageState& s) { s.apply_crop_rect(CropRect{60, 20, 50, 50, true}); });
    window.update_main_view();
    const std::size_t events_before = window.activity_recorder->events().size();

    replace_on_disk(path, 60, 40, "Othercam");
    window.update_main_view();
    EXPECT_EQ(read(path, &ImageState::crop_rect), CropRect{});
    const std::string told = "Crop cleared: frame.jpg was replaced on disk and the crop no longer fits";
    EXPECT_EQ(window.status_label->text().toStdString(), told);
    select({other});
    select({path});
    const auto events = window.activity_recorder->events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back().summary, told);
    EXPECT_EQ(events.back().kind, "crop_cleared");
    EXPECT_EQ(events.back().fields["file"], path);
}

// The export takes a replaced source in without showing it: the tile's badges and the panel
// (which mirrors the first selected image) must not go on showing the crop that was cleared.
TEST_F(MainViewTest, TileAndPanelFollowACropClearedWhileTheImageIsNotShown) {
    const std::string path = add_framed("frame.jpg", 120, 80);
    const std::string other = add_framed("other.jpg", 64, 48, 2);
    edit(path, [](ImageState& s) { s.apply_crop_rect(CropRect{60, 20, 50, 50, true}); });
    window.on_image_state_changed(QString::fromStdString(path));
    select({path, other});
    ThumbnailWidget* tile = window.thumbnail_widgets.at(path);
    const QPushButton& crop_readout = *window.operations_panel->auto_crop_value_button;
    ASSERT_TRUE(tile->badges().crop);
    ASSERT_EQ(crop_readout.text(), "26% ⌄");

    replace_on_disk(path, 60, 40, "Othercam");
    ASSERT_TRUE(model.reload_if_source_changed(path));
    test::wait_until([&] { return crop_readout.text() == "None ⌄"; }, 2000);
    EXPECT_FALSE(tile->badges().crop);
    EXPECT_EQ(crop_readout.text(), "None ⌄");
}

TEST_F(MainViewTest, WithSeveralSelectedThePanelFollowsEditsOfTheFirstThatBypassIt) {
    const std::string first = add_framed("a.jpg", 120, 80);
    const std::string second = add_framed("b.jpg", 120, 80, 2);
    ImageOperationsPanel& panel = *window.operations_panel;
    const auto prepare = [&] {
        for (const std::string& path : {first, second}) {
            edit(path, [](ImageState& s) {
                s.apply_crop_rect(CropRect{60, 20, 50, 50, true});
                s.bw_enabled = true;
            });
        }
        model.set_selection({first});
        model.set_selection({first, second});
        ASSERT_EQ(panel.auto_crop_value_button->text(), "26% ⌄");
        ASSERT_TRUE(panel.bw_button->isChecked());
    };
    struct Case {
        const char* name;
        std::function<void()> act;
        bool bw_after;
    };
    const Case cases[] = {
        {"crop reset button", [&] { panel.crop_reset_button->click(); }, true},
        {"reset of the selection", [&] { window.reset_images(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        c.act();
        EXPECT_EQ(panel.auto_crop_value_button->text(), "None ⌄");
        EXPECT_EQ(panel.bw_button->isChecked(), c.bw_after);
    }
}

TEST_F(MainViewTest, SeveralNoneAndUnreadableImagesShowTheirTexts) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(add_framed("m" + std::to_string(i) + ".jpg", 64, 48, i));
    // The panel mirrors the first of the selection in filmstrip order.
    model.display_order = {paths[2], paths[0], paths[1]};
    edit(paths[2], [](ImageState& s) { s.bw_enabled = true; });

    struct Case {
        std::set<std::string> selection;
        QString text;
        bool panel_enabled;
    };
    const Case cases[] = {
        {{paths[0], paths[1], paths[2]}, "3 images selected", true},
        {{}, "No image selected", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        model.set_selection(c.selection);
        EXPECT_EQ(window.image_view->text(), c.text);
        EXPECT_EQ(window.metadata_section->header()->title(), c.text);
        EXPECT_EQ(table_rows(*window.metadata_table), (Rows{{"Status", c.text}}));
        EXPECT_FALSE(window.histogram->histograms().has_value());
        EXPECT_EQ(window.operations_panel->isEnabled(), c.panel_enabled);
        if (c.panel_enabled) {
            EXPECT_TRUE(window.operations_panel->bw_button->isChecked());
        }
    }

    // A file replaced behind the program's back by something that is not an image.
    test::write_text_file(paths[1], "gone");
    model.set_selection({paths[1]});
    EXPECT_EQ(window.image_view->text(), "Error loading: m1.jpg");
    EXPECT_EQ(table_rows(*window.metadata_table), (Rows{{"Error", "Error loading: m1.jpg"}}));
    EXPECT_FALSE(window.operations_panel->isEnabled());

    // A file name that looks like markup shows as written, in the view and in the title's tool tip.
    const std::string marked = add_framed("<b>bold&amp;.jpg", 64, 48);
    std::filesystem::remove(marked);
    model.set_selection({marked});
    // ("File missing: " or "Error loading: ", as the model has noticed the file gone or not.)
    const QString view_text = shown_text(window.image_view->text(), window.image_view->textFormat());
    EXPECT_TRUE(view_text.endsWith(": <b>bold&amp;.jpg")) << view_text.toStdString();
    EXPECT_EQ(shown_text(window.metadata_section->header()->toolTip()).toStdString(), marked);
    paths.push_back(marked);

    model.set_selection(std::set<std::string>(paths.begin() + 1, paths.end()));
    window.remove_selected_images();
    // Removing the last image, shown with its histogram and metadata, empties the workspace.
    model.set_selection({paths[0]});
    ASSERT_TRUE(window.histogram->histograms().has_value());
    window.remove_selected_images();
    EXPECT_TRUE(window.quickstart_view->isVisibleTo(&window));
    EXPECT_FALSE(window.image_view->isVisibleTo(&window));
    EXPECT_EQ(window.metadata_section->header()->title(), "No image selected");
    // Nothing of the last image shown stays behind.
    EXPECT_FALSE(window.histogram->histograms().has_value());
    EXPECT_EQ(table_rows(*window.metadata_table), (Rows{{"Status", "No image selected"}}));
}

}  // namespace
}  // namespace framory
