// The filmstrip: selection by click, Shift and Cmd, moving through the images, sections and
// their breaks, reordering, removing images and deleting their files, and the strip's look.
#include "app/main_window.h"
#include "config.h"
#include "models/image_model.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/quickstart_widget.h"
#include "ui_widgets/section_divider.h"
#include "ui_widgets/status_message_label.h"
#include "ui_widgets/thumbnail_widget.h"

#include "app/app_test_support.h"
#include "support/double_density_run.h"
#include "support/fake_prompter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QTest>

#include <filesystem>
#include <map>

namespace framory {
namespace {

using test::PrivateHome;

// A window holding images named by the letters given ("A.jpg", ...), in that order.
class FilmstripTest : public ::testing::Test {
protected:
    // Declared before scoped, which refers to it, so it is destroyed after it. Each test gets a
    // new fixture and so begins with no recorded boxes.
    test::FakePrompter prompter;
    ScopedPrompter scoped{prompter};
    // Must exist before a window is made, so that the window finds the prepared settings and not
    // those of the user running the tests.
    std::unique_ptr<PrivateHome> home = std::make_unique<PrivateHome>();
    // Filled by add() and shared by the windows of one test. Helpers look letters up with at(), so
    // a letter that was never added throws instead of passing unnoticed.
    std::map<char, std::string> paths;

    std::unique_ptr<MainWindow> window_with(const std::string& letters) {
        auto window = std::make_unique<MainWindow>();
        for (const char letter : letters) add(*window, letter);
        return window;
    }
    // An existing file is reused, so several windows in one test can hold the same images. The
    // letter is also the random seed, which gives the pictures different contents.
    void add(MainWindow& window, char letter) {
        const std::string path = home->file(std::string(1, letter) + ".jpg");
        if (!std::filesystem::exists(path)) test::write_framed_jpeg(path, 48, 32, letter);
        paths[letter] = path;
        window.on_image_load_with_auto_process(QString::fromStdString(path));
    }
    std::string letters_of(const std::vector<std::string>& order) {
        std::string out;
        for (const std::string& path : order) out += std::filesystem::path(path).stem().string();
        return out;
    }
    // The set is sorted by path and not by position, so it goes through the model's display order
    // first; the expected strings therefore follow the strip.
    std::string letters_of(const std::set<std::string>& selection, MainWindow& window) {
        return letters_of(window.image_model().in_display_order(selection));
    }
    // The strip as letters with "|" for every movable divider.
    std::string strip(MainWindow& window) {
        // The start divider is not movable and is left out, as is any other widget, so cuts of {3}
        // over six images read "ABC|DEF".
        std::string out;
        for (int i = 0; i < window.thumbnail_layout->count(); ++i) {
            QWidget* widget = window.thumbnail_layout->itemAt(i)->widget();
            if (auto* tile = qobject_cast<ThumbnailWidget*>(widget)) {
                out += std::filesystem::path(tile->filepath().toStdString()).stem().string();
            } else if (auto* divider = qobject_cast<SectionDivider*>(widget); divider && divider->movable()) {
                out += "|";
            }
        }
        return out;
    }
    // An empty string gives an empty set, which the tests use to clear the selection.
    std::set<std::string> select(const std::string& letters) {
        std::set<std::string> out;
        for (const char letter : letters) out.insert(paths.at(letter));
        return out;
    }
    // A boundary is the number of images before the divider: 0 is the start divider, and 2 stands
    // after "AB". Look the divider up again after each change, since the strip may have been
    // rebuilt with new widgets.
    SectionDivider* divider_at(MainWindow& window, int boundary) {
        for (int i = 0; i < window.thumbnail_layout->count(); ++i) {
            auto* divider = qobject_cast<SectionDivider*>(window.thumbnail_layout->itemAt(i)->widget());
            if (divider && divider->boundary() == boundary) return divider;
        }
        return nullptr;
    }
    // A point in the strip just right of a tile's centre, in global coordinates.
    QPoint right_of_centre(MainWindow& window, char letter) {
        ThumbnailWidget* tile = window.thumbnail_widgets.at(paths.at(letter));
        // One pixel past the centre puts the point in the tile's right half, so a divider dropped
        // there lands after that tile: with 'D' in "AB|CD|EF" it goes to boundary 4.
        return window.thumbnail_widget->mapToGlobal(tile->geometry().center() + QPoint(1, 0));
    }
};

// On a screen of two device pixels per point the window asks for tiles of twice the configured
// size, so the filmstrip is as sharp as the screen (checked in a child run with Qt's scale
// factor at 2; this program's screen has one pixel per point).
TEST_F(FilmstripTest, TilesAreMadeForTheScreensDensity) {
    // The ordinary run takes this branch and lets the child run decide the result. In the child
    // the ratio is 2, so it falls through to the real checks and starts no further process.
    if (qApp->devicePixelRatio() < 2.0) {
        test::expect_passes_on_double_density_screen(QStringLiteral("FilmstripTest.TilesAreMadeForTheScreensDensity"));
        return;
    }
    auto window = std::make_unique<MainWindow>();
    const std::string path = home->file("wide.jpg");
    test::write_framed_jpeg(path, 640, 480, 'W');
    window->on_image_load_with_auto_process(QString::fromStdString(path));
    ThumbnailWidget* tile = window->thumbnail_widgets.at(path);
    // The tile's picture arrives after the load call has returned, so its pixel size means nothing
    // until loading has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tile->is_loading(); }, 20000));
    EXPECT_EQ(tile->image_pixel_size().width(), 2 * window->config->thumbnail_size.width);
}

TEST_F(FilmstripTest, ClicksSelectAsThePlainShiftAndCmdRulesSay) {
    auto window = window_with("ABCDEF");
    // Assigning the cuts does not touch the widgets; the rebuild on the next line puts the divider
    // into the strip. The value 3 is a break after the third image.
    window->section_cuts = {3};
    window->_rebuild_filmstrip();
    ASSERT_EQ(strip(*window), "ABC|DEF");

    struct Click {
        char image;
        bool cmd;
        bool shift;
        const char* selected;
    };
    // The rows are one sequence, each starting from the selection the previous one left, so their
    // order matters. Cmd on A turns "AC" into "C", which leaves C as the single anchor from which
    // Shift on F spans "CDEF".
    const Click clicks[] = {
        {'B', false, false, "B"},
        {'E', false, true, "BCDE"},   // across the section break
        {'A', false, true, "A"},      // no anchor with four selected: a plain click
        {'C', true, false, "AC"},
        {'A', true, false, "C"},
        {'F', false, true, "CDEF"},   // the anchor stays selected
        {'B', true, true, "BCDEF"},   // Shift without an anchor and Cmd: a toggle
        {'D', false, false, "D"},
        {'D', true, false, ""},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(std::string(1, c.image) + (c.cmd ? " cmd" : "") + (c.shift ? " shift" : ""));
        // The tile's signal is emitted with the modifiers as arguments, so the result does not
        // depend on the keyboard's real state.
        emit window->thumbnail_widgets.at(paths.at(c.image))->clicked(QString::fromStdString(paths.at(c.image)), c.cmd,
                                                                      c.shift);
        EXPECT_EQ(letters_of(window->image_model().selected_images, *window), c.selected);
        // The highlight lives in the tiles and the selection in the model; both must agree after
        // each click, including on tiles that have just been deselected.
        for (const auto& [path, tile] : window->thumbnail_widgets) {
            EXPECT_EQ(tile->is_selected(), window->image_model().selected_images.count(path) > 0);
        }
    }
    // The last click took away the only selected image, so the view and the panel must have gone
    // back to their empty state.
    EXPECT_EQ(window->image_view->text(), "No image selected");
    EXPECT_FALSE(window->operations_panel->isEnabled());
}

TEST_F(FilmstripTest, NextAndPreviousStopAtBothEnds) {
    auto window = window_with("ABCD");
    struct Step {
        const char* selected_before;
        int direction;
        const char* selected_after;
    };
    // Each row sets its own selection, so rows can be added or moved freely. "BCD" with next
    // starts from D, which is the end, and so shrinks to D; "BD" with previous starts from B and
    // reaches A.
    const Step steps[] = {
        {"", 1, "A"},     {"A", -1, "A"},  // the start: stays
        {"C", 1, "D"},    {"D", 1, "D"},   // the end: stays
        {"BCD", 1, "D"},  {"BD", -1, "A"},  // several selected: from the last forward, the first back
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.selected_before) + (s.direction > 0 ? " next" : " previous"));
        window->image_model().set_selection(select(s.selected_before));
        if (s.direction > 0) {
            emit window->image_view->request_next_image();
        } else {
            emit window->image_view->request_previous_image();
        }
        EXPECT_EQ(letters_of(window->image_model().selected_images, *window), s.selected_after);
    }
}

TEST_F(FilmstripTest, RemovingImagesKeepsTheBreaksAndSelectsTheNeighbour) {
    struct Case {
        const char* images;
        std::vector<int> cuts;
        const char* removed;
        const char* strip_after;
        const char* selected_after;
    };
    // In the first case the cut moves from 3 to 2, because B stood before it and D after it, and C
    // next to B is selected. In the second nothing follows the removed images, so the selection
    // falls back to B.
    const Case cases[] = {
        {"ABCDE", {3}, "BD", "AC|E", "C"},
        {"ABCD", {}, "CD", "AB", "B"},
        {"ABC", {1}, "A", "BC", "B"},  // a whole section goes with its break
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        // A new window for each case keeps cuts, selection and status text from carrying over; the
        // image files are reused.
        auto window = window_with(c.images);
        window->section_cuts = c.cuts;
        window->_rebuild_filmstrip();
        window->image_model().set_selection(select(c.removed));
        window->remove_selected_images();
        EXPECT_EQ(strip(*window), c.strip_after);
        std::string order = c.strip_after;
        // Without its dividers the strip must spell the model's order, which shows that the
        // widgets and the model were changed alike.
        std::erase(order, '|');
        EXPECT_EQ(letters_of(window->image_model().display_order), order);
        EXPECT_EQ(letters_of(window->image_model().selected_images, *window), c.selected_after);
        EXPECT_EQ(window->status_label->text().toStdString(),
                  "Removed " + std::to_string(std::string(c.removed).size()) + " image" +
                      (std::string(c.removed).size() > 1 ? "s" : ""));
        EXPECT_EQ(window->image_count_label->text(),
                  QStringLiteral("Images: %1").arg(window->image_model().images().size()));
    }

    // A tile's own "Remove from Session" on an unselected tile removes that image alone, and
    // removing the last image empties the strip and forgets the saved workspace.
    auto window = window_with("AB");
    // A session file has to exist first, or the later check that it was forgotten would pass
    // without proving anything.
    ASSERT_TRUE(window->save_session());
    // A is selected while B's tile sends the request, so a removal that followed the selection
    // would take the wrong image.
    window->image_model().set_selection(select("A"));
    emit window->thumbnail_widgets.at(paths.at('B'))->remove_requested(QString::fromStdString(paths.at('B')));
    EXPECT_EQ(strip(*window), "A");
    emit window->thumbnail_widgets.at(paths.at('A'))->remove_requested(QString::fromStdString(paths.at('A')));
    // Widgets handed to deleteLater() go away when their DeferredDelete events are handled. No
    // event loop is running here, so the events are delivered by hand before the layout is
    // counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->thumbnail_layout->count(), 0);
    EXPECT_TRUE(window->section_cuts.empty());
    EXPECT_FALSE(std::filesystem::exists(home->settings_file("session.json")));
    // isVisibleTo() asks whether the widget would show along with the window, so the answer does
    // not depend on the window being on screen.
    EXPECT_TRUE(window->quickstart_view->isVisibleTo(window.get()));
    EXPECT_EQ(window->image_count_label->text(), "Images: 0");
}

TEST_F(FilmstripTest, SectionBreaksAreAddedMovedMergedAndNavigated) {
    auto window = window_with("ABCDEF");
    ASSERT_EQ(strip(*window), "ABCDEF");
    ASSERT_NE(divider_at(*window, 0), nullptr) << "the start divider";

    // The break goes after the named image: B is the second, so the cut is 2.
    window->add_divider_at_selection(QString::fromStdString(paths.at('B')));
    EXPECT_EQ(strip(*window), "AB|CDEF");
    EXPECT_EQ(window->status_label->text(), "Added section break");
    window->add_divider_at_selection(QString::fromStdString(paths.at('B')));  // exists: refused
    window->add_divider_at_selection(QString::fromStdString(paths.at('D')));
    // The cuts are positions in the whole strip in rising order, 2 after "AB" and 4 after "ABCD".
    // The refused second request for B has left no duplicate 2.
    EXPECT_EQ(window->section_cuts, (std::vector<int>{2, 4}));
    // A divider describes the section that follows it, so the start divider speaks for section 1
    // and the one at boundary 4 for section 3.
    EXPECT_EQ(divider_at(*window, 0)->toolTip(), "Section 1 · 2 images");
    EXPECT_EQ(divider_at(*window, 4)->toolTip(), "Section 3 · 2 images");
    // A and C stand on either side of a break, so their tiles carry different tints.
    EXPECT_EQ(window->thumbnail_widgets.at(paths.at('A'))->section_tint(), "#2b353d");
    EXPECT_EQ(window->thumbnail_widgets.at(paths.at('C'))->section_tint(), "#30343b");

    // Sections by keyboard and by divider.
    window->image_model().set_selection(select("A"));
    // From A the hops reach the first image of sections 2 and 3, then stay on E because no section
    // follows, and the step back returns to C.
    const char* hops[] = {"C", "E", "E", "C"};
    const int directions[] = {1, 1, 1, -1};
    for (int i = 0; i < 4; ++i) {
        window->navigate_section(directions[i]);
        EXPECT_EQ(letters_of(window->image_model().selected_images, *window), hops[i]) << i;
    }
    // The number is the divider's boundary and not the section's: boundary 2 selects "CD", which
    // is section 2.
    emit divider_at(*window, 2)->select_requested(2);
    EXPECT_EQ(letters_of(window->image_model().selected_images, *window), "CD");
    EXPECT_EQ(window->status_label->text(), "Selected Section 2 · 2 images");

    // Moving: onto the start snaps back; onto another break merges the two.
    emit divider_at(*window, 2)->drag_finished(2, window->thumbnail_widget->mapToGlobal(QPoint(0, 5)));
    EXPECT_EQ(strip(*window), "AB|CD|EF");
    // The point just after D is boundary 4, where a break already stands, so cuts {2, 4} become
    // {4} and no empty section is left between them.
    emit divider_at(*window, 2)->drag_finished(2, right_of_centre(*window, 'D'));
    EXPECT_EQ(strip(*window), "ABCD|EF");
    EXPECT_EQ(strip(*window), "ABCD|EF") << "the images keep their order";

    // A break after the last image: the empty section after it is never entered.
    window->add_divider_at_selection(QString::fromStdString(paths.at('F')));
    EXPECT_EQ(strip(*window), "ABCD|EF|");
    window->image_model().set_selection(select("E"));
    // The break at 6 has no image after it yet, so the step forward finds nothing to select and E
    // stays.
    window->navigate_section(1);
    EXPECT_EQ(letters_of(window->image_model().selected_images, *window), "E");
    add(*window, 'G');  // lands in the last section
    EXPECT_EQ(strip(*window), "ABCD|EF|G");

    window->image_model().set_selection(select("A"));
    // With A selected, the next break is the one at 4; the one at 6 stays, and "ABCD" and "EF"
    // become one section.
    window->remove_next_divider();
    EXPECT_EQ(strip(*window), "ABCDEF|G");
    emit divider_at(*window, 6)->action_requested("remove_all_dividers", 6);
    EXPECT_EQ(strip(*window), "ABCDEFG");
    EXPECT_EQ(window->status_label->text(), "Removed all section breaks");
}

// Drags change the order and the breaks follow their dividers; both survive a restart.
TEST_F(FilmstripTest, ReorderingAndMovedBreaksSurviveARestart) {
    {
        auto window = window_with("ABCDEF");
        window->section_cuts = {3};
        window->_rebuild_filmstrip();
        // E is dropped before A and so crosses into the first section, which grows from three
        // images to four; the cut moves from 3 to 4 to stay between C and D.
        emit window->thumbnail_widgets.at(paths.at('E'))
            ->reorder_requested(QString::fromStdString(paths.at('E')), QString::fromStdString(paths.at('A')), true);
        EXPECT_EQ(strip(*window), "EABC|DF");
        EXPECT_EQ(window->section_cuts, std::vector<int>{4});

        // A selected group moves together, after its target.
        window->image_model().set_selection(select("AD"));
        // D belongs to the selection, so A travels with it and both land after F in their strip
        // order. A leaves the first section, which takes the cut from 4 back to 3.
        emit window->thumbnail_widgets.at(paths.at('D'))
            ->reorder_requested(QString::fromStdString(paths.at('D')), QString::fromStdString(paths.at('F')), false);
        EXPECT_EQ(strip(*window), "EBC|FAD");

        // Dropped on the divider with these arguments, F joins the section before it: the image
        // order stays the same and the cut goes from 3 to 4.
        emit divider_at(*window, 3)->thumbnail_dropped(QString::fromStdString(paths.at('F')), 3, false);
        EXPECT_EQ(strip(*window), "EBCF|AD");
        // Just after B is boundary 2, so C and F change sections without any image moving.
        emit divider_at(*window, 4)->drag_finished(4, right_of_centre(*window, 'B'));
        EXPECT_EQ(strip(*window), "EB|CFAD");
        EXPECT_EQ(letters_of(window->image_model().display_order), "EBCFAD");
        // The session has to be written before the block destroys this window, as the next one has
        // nothing else to restore the order and breaks from.
        window->close();
    }
    MainWindow restarted;
    // Called directly, so the saved session is restored at once and the test need not wait for an
    // event loop to get to it.
    restarted._deferred_initialization();
    EXPECT_EQ(strip(restarted), "EB|CFAD");
    EXPECT_EQ(letters_of(restarted.image_model().display_order), "EBCFAD");
}

TEST_F(FilmstripTest, DeletingFilesAsksFirstMovesThemToTheTrashAndKeepsFailures) {
    // Points the home trash into the private folder, so the test neither fills nor depends on the
    // trash of the user running it.
    test::ScopedEnv data_home("XDG_DATA_HOME", home->file("data"));
    // Twelve images are more than the question lists by name, which brings out its shortened form.
    auto window = window_with("ABCDEFGHIJKL");
    window->select_all_thumbnails();
    window->delete_selected_images_from_disk();  // answered with the default: Cancel
    ASSERT_EQ(prompter.boxes.size(), 1u);
    // This refers to an entry inside prompter.boxes, so read it before another box is recorded,
    // which may move the entries.
    const MessageBoxRequest& question = prompter.boxes[0];
    EXPECT_EQ(question.title, "Confirm Deletion");
    EXPECT_EQ(question.default_button, QMessageBox::No);
    EXPECT_EQ(question.text_format, Qt::RichText);  // its own markup, the names escaped
    // Ten names and the closing "... and 2 more files" line each begin with this mark, which makes
    // 11 for twelve files.
    EXPECT_EQ(question.text.count("<br>• "), 11);
    EXPECT_TRUE(question.text.contains("• J.jpg<br>• ... and 2 more files"));
    EXPECT_FALSE(question.text.contains("K.jpg"));
    EXPECT_EQ(window->image_model().images().size(), 12u);
    for (const auto& [letter, path] : paths) EXPECT_TRUE(std::filesystem::exists(path)) << letter;

    // No trash to move to: the file and its image stay, and the box says why.
    std::filesystem::create_directories(home->file("data"));
    // A plain file where the trash folder belongs keeps the folders below it from being made, so
    // the move has to fail.
    test::write_text_file(home->file("data/Trash"), "not a folder");
    window->image_model().set_selection(select("B"));
    prompter.box_answers = {QMessageBox::Yes};
    window->delete_selected_images_from_disk();
    EXPECT_EQ(prompter.boxes.back().title, "Some Files Could Not Be Deleted");
    EXPECT_EQ(prompter.boxes.back().text_format, Qt::RichText);
    EXPECT_TRUE(prompter.boxes.back().text.contains("B.jpg"));
    EXPECT_TRUE(std::filesystem::exists(paths.at('B'))) << "left where it was";
    // An empty trash path joined with "files" would be a relative one, and B would land below the
    // working directory; this check would show it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "files" / "B.jpg"));
    EXPECT_TRUE(window->image_model().is_loaded(paths.at('B')));

    // Clears the obstacle, so the same file B that failed above can now be moved.
    std::filesystem::remove(home->file("data/Trash"));
    std::filesystem::remove(paths.at('D'));  // already gone: counts as deleted
    window->image_model().set_selection(select("BD"));
    prompter.box_answers = {QMessageBox::Yes};
    window->delete_selected_images_from_disk();
    EXPECT_FALSE(std::filesystem::exists(paths.at('B')));
    EXPECT_TRUE(std::filesystem::exists(home->file("data/Trash/files/B.jpg")));
    EXPECT_EQ(strip(*window), "ACEFGHIJKL");
    // The count covers both images although B alone was moved, since the missing D is treated as
    // done.
    EXPECT_EQ(window->status_label->text(), "Moved 2 files to the Trash");
    // C followed B, the first of the removed images, and takes over the selection.
    EXPECT_EQ(letters_of(window->image_model().selected_images, *window), "C");
}

TEST_F(FilmstripTest, DeletingMovesToTheTrashEvenBeforeTheDataFolderExists) {
    // A fresh account: the data folder the home trash lives in is not there yet.
    test::ScopedEnv data_home("XDG_DATA_HOME", home->file("fresh/share"));
    auto window = window_with("AB");
    window->image_model().set_selection(select("A"));
    prompter.box_answers = {QMessageBox::Yes};
    window->delete_selected_images_from_disk();
    EXPECT_FALSE(std::filesystem::exists(paths.at('A')));
    // Neither "fresh" nor "share" existed, so the whole chain of folders down to "Trash/files" had
    // to be created for the move.
    EXPECT_TRUE(std::filesystem::exists(home->file("fresh/share/Trash/files/A.jpg")));
    EXPECT_EQ(strip(*window), "B");
}

TEST_F(FilmstripTest, CompactStripAndTileAppearance) {
    auto window = window_with("ABC");
    // Goes through the menu action, while the way back below calls the method; together they show
    // that the action's check mark and the window's state follow each other in both directions.
    window->compact_filmstrip_action->toggle();
    EXPECT_TRUE(window->compact_filmstrip_enabled);
    EXPECT_EQ(window->thumbnail_layout->spacing(), 0);
    for (const auto& [path, tile] : window->thumbnail_widgets) {
        EXPECT_TRUE(tile->is_compact());
        // Compact tiles are narrow strips of 12 x 80 and, with the spacing at 0, stand edge to
        // edge.
        EXPECT_EQ(tile->size(), QSize(12, 80));
    }
    window->set_compact_filmstrip(false);
    EXPECT_FALSE(window->compact_filmstrip_action->isChecked());
    EXPECT_EQ(window->thumbnail_layout->spacing(), 2);

    QMenu menu;
    window->populate_filmstrip_context_menu(menu);
    // The entries below are taken by position, so the number of actions is asserted before any of
    // them is used.
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->text(), "Compact Filmstrip Overview");
    QMenu* appearance = menu.actions()[1]->menu();
    ASSERT_NE(appearance, nullptr);
    QMenu* sizes = appearance->actions()[0]->menu();
    QMenu* modes = appearance->actions()[1]->menu();
    ASSERT_EQ(sizes->actions().size(), 3);
    EXPECT_EQ(sizes->actions()[2]->text(), "Large (110px)");
    EXPECT_TRUE(modes->actions()[1]->isChecked()) << "fill is the default";

    // Choosing the size must reach the existing tiles, the strip's height and the settings file.
    // For tiles of 110 the scroll area is 130 high, which leaves 20 around them.
    sizes->actions()[2]->trigger();
    EXPECT_EQ(window->thumbnail_scroll->height(), 130);
    for (const auto& [path, tile] : window->thumbnail_widgets) EXPECT_EQ(tile->size(), QSize(110, 110));
    // Read back from disk, so a size that was changed in memory and never saved would fail here.
    const OrderedJson saved = *parse_json(test::read_text_file(window->config_file_path));
    EXPECT_EQ(saved["thumbnail_size"], OrderedJson({{"width", 110}, {"height", 110}}));
}

}  // namespace
}  // namespace framory
