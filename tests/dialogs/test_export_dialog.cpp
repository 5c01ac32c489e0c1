/*
 * Tests the image export dialog, whose settings travel in a circle: stored AppConfig values fill
 * the widgets, get_options() reads the widgets into an ExportOptions record, and
 * remember_export_options() writes that record back to the config. Most tests build a dialog from
 * a prepared config, change its widgets and check the options, labels and button states that
 * follow, without showing it. Folder choices and warnings go through a fake prompter, and exec()
 * is answered by ModalDriver. The low-screen test shows the dialog, because it measures real
 * geometry.
 */
#include "dialogs/export_dialog.h"

#include "config.h"
#include "core/gui/screen_fit.h"
#include "modal_driver.h"
#include "support/fake_prompter.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <filesystem>

namespace framory {
namespace {

// Eight digits with the year first, the form used in both the dated subfolder label and the
// sequential names.
QString today() { return QDate::currentDate().toString("yyyyMMdd"); }

// The edit runs before the config is handed over, because the dialog fills its widgets from the
// config when it is built.
std::shared_ptr<AppConfig> config_with(const std::function<void(AppConfig&)>& edit) {
    auto config = std::make_shared<AppConfig>();
    edit(*config);
    return config;
}

TEST(ExportDialog, OpensWithTheDefaultSettings) {
    ImageExportDialog dialog(std::make_shared<AppConfig>());
    EXPECT_EQ(dialog.windowTitle(), "Export Images");
    EXPECT_GE(dialog.minimumWidth(), 480);
    ExportOptions expected;  // the defaults of the record
    // Comparing whole records ties the defaults of AppConfig, ExportOptions and the widgets
    // together: changing one without the others fails here.
    EXPECT_EQ(dialog.get_options(), expected);
    EXPECT_TRUE(dialog.directory_radio->isChecked());
    EXPECT_TRUE(dialog.keep_names_radio->isChecked());
    EXPECT_EQ(dialog.example_label->text(), "Example: original_name.jpg");
    EXPECT_TRUE(dialog.advanced_widget->isHidden());
    EXPECT_EQ(dialog.advanced_toggle->text(), "Show advanced options");
    // The chosen-folder destination without a folder cannot export yet.
    EXPECT_FALSE(dialog.export_button->isEnabled());
    EXPECT_EQ(dialog.export_button->toolTip(), "Choose an output folder first");
    EXPECT_EQ(dialog.directory_edit->placeholderText(), "Select output folder...");
    EXPECT_TRUE(dialog.directory_edit->isReadOnly());
}

TEST(ExportDialog, RemembersEveryOptionAndReopensWithIt) {
    test::TempDir dir;
    // Values with a fixed list of choices, such as size, dpi, quality and bit depth, must be ones
    // the dialog offers. Any other would open on a fallback and come back changed.
    ExportOptions chosen;
    chosen.selected_only = false;
    chosen.clear_workspace = true;
    chosen.subfolder_name = "scans";
    // The folder is remembered although the destination mode below is "subfolder": the options of
    // the destination not in use are kept, not dropped.
    chosen.output_dir = dir.path();
    chosen.directory_in_subfolder = true;
    chosen.prepend_date = false;
    chosen.prepend_batch = false;
    chosen.prepend_section = true;
    chosen.batch_name = "Roll_7";
    chosen.sequence_start = 42;
    // The record is stored even with this flag off, and the flag itself comes back with the rest.
    chosen.remember_settings = false;
    chosen.destination_mode = "subfolder";
    chosen.naming_mode = "sequential";
    chosen.dpi = 2400;
    chosen.image_size = "L (2400px)";
    chosen.format = "TIFF";
    chosen.jpg_quality = 85;
    chosen.tiff_bitdepth = 16;
    chosen.tiff_compression = "none";
    chosen.dual_dust_versions = true;
    chosen.sharpen_output = false;
    chosen.preserve_metadata = true;
    chosen.show_advanced = true;

    auto config = std::make_shared<AppConfig>();
    remember_export_options(*config, chosen);
    EXPECT_EQ(config->export_directory_path, dir.path());
    ImageExportDialog dialog(config);
    EXPECT_EQ(dialog.get_options(), chosen);

    // Through the file as well.
    const std::string path = dir.file("config.json");
    // The JSON file must keep each type as well: a number or flag read back differently would make
    // the record unequal.
    ASSERT_TRUE(config->save_to_file(path));
    ImageExportDialog reloaded(AppConfig::load_from_file(path));
    EXPECT_EQ(reloaded.get_options(), chosen);
}

TEST(ExportDialog, StoredValuesThatMatchNoItemOpenOnTheirFallback) {
    struct Case {
        std::function<void(AppConfig&)> edit;
        std::function<bool(const ExportOptions&)> check;
        const char* what;
    };
    // Three kinds of fallback. The old modes "source" and "suffix" become "subfolder", while an
    // unknown mode becomes "directory". A size is recognised by its letter, so "M (2000px)" opens
    // as "M (1600px)", but "XL" is not taken for "L". Other unlisted values open on a fixed item,
    // not the nearest: 150 dpi gives 300, although 72 is closer. The sequence start is clamped to
    // 0..99999.
    const Case cases[] = {
        {[](AppConfig& c) { c.export_destination_mode = "source"; },
         [](const ExportOptions& o) { return o.destination_mode == "subfolder"; }, "source"},
        {[](AppConfig& c) { c.export_destination_mode = "suffix"; },
         [](const ExportOptions& o) { return o.destination_mode == "subfolder"; }, "suffix"},
        {[](AppConfig& c) { c.export_destination_mode = "elsewhere"; },
         [](const ExportOptions& o) { return o.destination_mode == "directory"; }, "unknown mode"},
        {[](AppConfig& c) { c.export_naming_mode = "numbered"; },
         [](const ExportOptions& o) { return o.naming_mode == "original"; }, "unknown naming"},
        {[](AppConfig& c) { c.export_image_size = "M (2000px)"; },
         [](const ExportOptions& o) { return o.image_size == "M (1600px)"; }, "other M size"},
        {[](AppConfig& c) { c.export_image_size = "S"; },
         [](const ExportOptions& o) { return o.image_size == "S (800px)"; }, "bare S"},
        {[](AppConfig& c) { c.export_image_size = "XL (4000px)"; },
         [](const ExportOptions& o) { return o.image_size == "Original"; }, "unknown size"},
        {[](AppConfig& c) { c.export_image_size = ""; },
         [](const ExportOptions& o) { return o.image_size == "Original"; }, "empty size"},
        {[](AppConfig& c) { c.export_dpi = 150; }, [](const ExportOptions& o) { return o.dpi == 300; }, "dpi 150"},
        {[](AppConfig& c) { c.export_dpi = 72; }, [](const ExportOptions& o) { return o.dpi == 72; }, "dpi 72"},
        {[](AppConfig& c) { c.export_jpg_quality = 90; },
         [](const ExportOptions& o) { return o.jpg_quality == 95; }, "quality 90"},
        {[](AppConfig& c) { c.export_format = "PNG"; }, [](const ExportOptions& o) { return o.format == "JPG"; },
         "format"},
        {[](AppConfig& c) { c.export_tiff_bitdepth = 12; },
         [](const ExportOptions& o) { return o.tiff_bitdepth == 8; }, "bit depth"},
        {[](AppConfig& c) { c.export_tiff_compression = "zip"; },
         [](const ExportOptions& o) { return o.tiff_compression == "lzw"; }, "compression"},
        {[](AppConfig& c) { c.export_sequence_start = 123456; },
         [](const ExportOptions& o) { return o.sequence_start == 99999; }, "start above range"},
        {[](AppConfig& c) { c.export_sequence_start = -3; },
         [](const ExportOptions& o) { return o.sequence_start == 0; }, "start below range"},
    };
    for (const Case& c : cases) {
        ImageExportDialog dialog(config_with(c.edit));
        // The label is printed because the case itself consists of functions, which say nothing in
        // a failure message.
        EXPECT_TRUE(c.check(dialog.get_options())) << c.what;
    }

    // A stored "source" mode comes back as "subfolder" after a remembered export.
    auto config = config_with([](AppConfig& c) { c.export_destination_mode = "source"; });
    ImageExportDialog dialog(config);
    // What is written back is the dialog's answer, so an outdated value is replaced in the config.
    remember_export_options(*config, dialog.get_options());
    EXPECT_EQ(config->export_destination_mode, "subfolder");
}

TEST(ExportDialog, BatchNameIsCleanedAsItIsTyped) {
    // Characters not allowed in file names are dropped, each space becomes one underscore, and
    // tabs, newlines and other control characters vanish without a replacement. Of the sequence
    // "\x1b[0m" only the control character goes and "[0m" stays. Dots are kept, so "../.." loses
    // its slash and leaves four of them.
    const std::pair<const char*, const char*> cases[] = {
        {"Roll 1/2", "Roll_12"},
        {R"(a\b:c*d?e"f<g>h|i)", "abcdefghi"},
        {"  two  words ", "__two__words_"},
        {"../..", "...."},
        {"\tRoll\t", "Roll"},
        {"Roll\n7\x1b[0m", "Roll7[0m"},
        {"", ""},
    };
    for (const auto& [typed, cleaned] : cases) EXPECT_EQ(clean_batch_name(typed), cleaned) << typed;
    // A NUL would cut every export name made from the batch name short.
    EXPECT_EQ(clean_batch_name(QString::fromUtf8("Roll\0 7", 7)), "Roll_7");

    ImageExportDialog dialog(std::make_shared<AppConfig>());
    dialog.batch_name_edit->clear();
    // The keys arrive one at a time, so the text is cleaned while it is being typed. Eight keys
    // leave seven characters, and the cursor must stand behind the last of them or further typing
    // would land in the wrong place.
    QTest::keyClicks(dialog.batch_name_edit, "Roll 1/2");
    EXPECT_EQ(dialog.batch_name_edit->text(), "Roll_12");
    EXPECT_EQ(dialog.batch_name_edit->cursorPosition(), 7);
    // Text written by the export flow is cleaned too, and feeds the dated-subfolder label.
    dialog.batch_name_edit->setText("My Roll: 3");
    EXPECT_EQ(dialog.batch_name_edit->text(), "My_Roll_3");
    EXPECT_EQ(dialog.get_options().batch_name, "My_Roll_3");
    EXPECT_EQ(dialog.dated_subfolder_checkbox->text(), "Create dated subfolder (" + today() + "-My_Roll_3)");
    // An empty name shows the word "BatchName" in the label as a placeholder; the option itself
    // stays empty.
    dialog.batch_name_edit->setText("");
    EXPECT_EQ(dialog.dated_subfolder_checkbox->text(), "Create dated subfolder (" + today() + "-BatchName)");
}

TEST(ExportDialog, ExampleFollowsNamingBoxesStartAndFormat) {
    ImageExportDialog dialog(std::make_shared<AppConfig>());
    dialog.batch_name_edit->setText("Roll_1");
    dialog.sequential_radio->setChecked(true);
    struct Case {
        bool date, batch, section;
        int start;
        const char* format;
        QString example;
    };
    // The parts come in a fixed order, date, batch, section and number, joined by hyphens. The
    // number is padded to at least four digits, so 5 becomes 0005 while 12345 is not cut. The
    // section is shown as the sample 001, and the extension is the format in lower case.
    const Case cases[] = {
        {true, true, false, 1, "JPG", today() + "-Roll_1-0001.jpg"},
        {true, false, false, 5, "TIFF", today() + "-0005.tiff"},
        {false, true, true, 7, "JPG", "Roll_1-001-0007.jpg"},
        {false, false, false, 12345, "TIFF", "12345.tiff"},
        {false, false, false, 0, "JPG", "0000.jpg"},
    };
    for (const Case& c : cases) {
        // Each round sets all five controls, so no case depends on what the one before left
        // behind.
        dialog.prepend_date_checkbox->setChecked(c.date);
        dialog.prepend_batch_checkbox->setChecked(c.batch);
        dialog.prepend_section_checkbox->setChecked(c.section);
        dialog.sequence_start_spin->setValue(c.start);
        dialog.format_combo->setCurrentText(c.format);
        EXPECT_EQ(dialog.example_label->text(), "Example: " + c.example) << c.example.toStdString();
    }
    // The batch part is left out when the field is empty.
    dialog.prepend_batch_checkbox->setChecked(true);
    // The other controls still hold the last case, start 0 and JPG without date or section. With
    // the batch part gone no hyphen is left over, which gives "0000.jpg".
    dialog.batch_name_edit->setText("");
    EXPECT_EQ(dialog.example_label->text(), "Example: 0000.jpg");

    dialog.keep_names_radio->setChecked(true);
    EXPECT_EQ(dialog.example_label->text(), "Example: original_name.jpg");
    // With original names the numbering and prefixes play no part, but the extension still follows
    // the format.
    dialog.format_combo->setCurrentText("TIFF");
    EXPECT_EQ(dialog.example_label->text(), "Example: original_name.tiff");
}

TEST(ExportDialog, ControlsFollowTheFormatNamingAndDestination) {
    // Metadata is switched on beforehand so that the check made while its box is hidden can tell a
    // kept value from a reset one.
    ImageExportDialog dialog(config_with([](AppConfig& c) { c.export_preserve_metadata = true; }));
    dialog.advanced_toggle->setChecked(true);
    EXPECT_FALSE(dialog.advanced_widget->isHidden());
    EXPECT_EQ(dialog.advanced_toggle->text(), "Hide advanced options");

    EXPECT_FALSE(dialog.quality_combo->isHidden());
    EXPECT_FALSE(dialog.preserve_metadata_checkbox->isHidden());
    EXPECT_TRUE(dialog.bitdepth_combo->isHidden());
    EXPECT_TRUE(dialog.compression_combo->isHidden());
    // On a combo box that cannot be edited, setCurrentText() selects the item with that text and
    // does nothing when there is none, so the spelling must match an item exactly.
    dialog.format_combo->setCurrentText("TIFF");
    EXPECT_TRUE(dialog.quality_combo->isHidden());
    EXPECT_TRUE(dialog.quality_label->isHidden());
    EXPECT_TRUE(dialog.preserve_metadata_checkbox->isHidden());
    EXPECT_FALSE(dialog.bitdepth_combo->isHidden());
    EXPECT_FALSE(dialog.compression_label->isHidden());
    // Hidden controls keep their values and are still answered.
    EXPECT_TRUE(dialog.get_options().preserve_metadata);
    EXPECT_EQ(dialog.get_options().jpg_quality, 95);

    dialog.sequential_radio->setChecked(true);
    // The pointer type is spelled out because the list mixes check boxes and a spin box, from
    // which no common type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.prepend_date_checkbox, dialog.prepend_batch_checkbox,
                                                      dialog.prepend_section_checkbox, dialog.sequence_start_spin})
        EXPECT_TRUE(w->isEnabled());
    dialog.keep_names_radio->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.prepend_date_checkbox, dialog.prepend_batch_checkbox,
                                                      dialog.prepend_section_checkbox, dialog.sequence_start_spin})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(dialog.get_options().prepend_date);  // the tick stays

    dialog.subfolder_radio->setChecked(true);
    EXPECT_TRUE(dialog.subfolder_edit->isEnabled());
    EXPECT_FALSE(dialog.browse_button->isEnabled());
    EXPECT_FALSE(dialog.dated_subfolder_checkbox->isEnabled());
    // A subfolder is placed relative to the source images, so exporting is possible although no
    // output folder was ever chosen.
    EXPECT_TRUE(dialog.export_button->isEnabled());
    dialog.directory_radio->setChecked(true);
    EXPECT_FALSE(dialog.subfolder_edit->isEnabled());
    EXPECT_TRUE(dialog.browse_button->isEnabled());
    EXPECT_TRUE(dialog.dated_subfolder_checkbox->isEnabled());
}

TEST(ExportDialog, ScopeLineAndExportButtonFollowTheCounts) {
    struct Case {
        int selected, total;
        bool selected_only;
        QString line, button;
    };
    // The words follow the counts: "1 image" is singular, and with nothing to export the button
    // shows no number. When only the selection is exported the line still names the total, and
    // with no images at all it is empty.
    const Case cases[] = {
        {3, 10, true, "3 of 10 images will be exported", "Export 3 Images"},
        {3, 10, false, "All 10 images will be exported", "Export 10 Images"},
        {1, 10, true, "1 of 10 images will be exported", "Export 1 Image"},
        {0, 1, false, "1 image will be exported", "Export 1 Image"},
        {0, 10, true, "0 of 10 images will be exported", "Export"},
        {0, 0, false, "", "Export"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        // The box starts at the opposite of what the case needs, so setChecked() below is a real
        // change and the texts must come from the update, not only from construction. The folder
        // is set so that a missing destination plays no part.
        ImageExportDialog dialog(config_with([&](AppConfig& a) {
                                     a.export_selected_only = !c.selected_only;
                                     a.export_directory_path = dir.path();
                                 }),
                                 nullptr, c.selected, c.total);
        dialog.selected_only_checkbox->setChecked(c.selected_only);
        EXPECT_EQ(dialog.scope_label->text(), c.line);
        EXPECT_EQ(dialog.export_button->text(), c.button) << c.line.toStdString();
    }
}

TEST(ExportDialog, BrowseChoosesAnExistingFolderAndCancelKeepsTheOldOne) {
    test::TempDir dir;
    const QString first = QString::fromStdString(dir.path());
    std::filesystem::create_directory(dir.file("second"));
    const QString second = QString::fromStdString(dir.file("second"));
    test::FakePrompter fake;
    ScopedPrompter scoped(fake);
    // One answer for each click on Browse, in this order: an existing folder, a cancelled chooser,
    // a folder with a trailing slash, and a folder that does not exist.
    fake.chooser_answers = {{first}, {}, {second + "/"}, {QString::fromStdString(dir.file("gone"))}};

    ImageExportDialog dialog(std::make_shared<AppConfig>());
    dialog.browse_button->click();
    ASSERT_EQ(fake.choosers.size(), 1u);
    EXPECT_EQ(fake.choosers[0].caption, "Select Output Folder");
    // With no folder chosen yet, the chooser starts in the home folder; later it starts from the
    // current choice.
    EXPECT_EQ(fake.choosers[0].directory, QDir::homePath());
    EXPECT_EQ(dialog.directory_edit->text(), first);
    EXPECT_TRUE(dialog.export_button->isEnabled());
    EXPECT_TRUE(dialog.export_button->toolTip().isEmpty());

    dialog.browse_button->click();  // cancelled
    EXPECT_EQ(fake.choosers[1].directory, first);
    // An empty answer means cancelled and must not erase the earlier folder.
    EXPECT_EQ(dialog.get_options().output_dir, first.toStdString());

    dialog.browse_button->click();
    // The slash at the end of the answer is removed, so the stored path equals the plain one.
    EXPECT_EQ(dialog.get_options().output_dir, second.toStdString());

    // A folder that is not there is refused with a warning.
    dialog.browse_button->click();
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].kind, MessageKind::WARNING);
    // After the refusal the last good folder stays in force, so export remains possible.
    EXPECT_EQ(dialog.get_options().output_dir, second.toStdString());
    EXPECT_TRUE(dialog.export_button->isEnabled());
}

TEST(ExportDialog, DestinationsThatWouldMisplaceFilesDisableExport) {
    test::TempDir dir;
    // A remembered folder that is gone (an unplugged drive) or not absolute.
    for (const std::string& remembered : {dir.file("unplugged"), std::string("relative/folder")}) {
        ImageExportDialog dialog(config_with([&](AppConfig& c) { c.export_directory_path = remembered; }));
        // The unusable folder is still displayed, so the user sees which one is meant, and the
        // tool tip tells why export is blocked.
        EXPECT_EQ(dialog.directory_edit->text(), QString::fromStdString(remembered));
        EXPECT_FALSE(dialog.export_button->isEnabled()) << remembered;
        EXPECT_FALSE(dialog.export_button->toolTip().isEmpty());
        dialog.subfolder_radio->setChecked(true);
        // The bad folder blocks only the destination that uses it; switching to a subfolder lifts
        // the block.
        EXPECT_TRUE(dialog.export_button->isEnabled());
    }

    // Subfolder names must stay inside the source folder.
    const std::pair<const char*, bool> names[] = {
        {"processed", true}, {"", true},          {".", true},         {"my scans", true}, {"..hidden", true},
        {"..", false},       {"...", false},      {" .. ", false},     {"../out", false},  {"a/b", false},
        {"a\\b", false},     {"/abs", false},     {"C:out", false},    {"tab\there", false},
    };
    // Opened in subfolder mode, so that the name field decides whether the export button is
    // enabled.
    ImageExportDialog dialog(config_with([](AppConfig& c) { c.export_destination_mode = "subfolder"; }));
    for (const auto& [name, safe] : names) {
        // An empty name and "." stand for the source folder itself and are accepted. Names made
        // only of two or more dots are refused, with spaces around them too, while "..hidden" is
        // an ordinary name. Separators, a drive colon and control characters are refused anywhere
        // in the name. The button and its tool tip must agree with this function for each name.
        EXPECT_EQ(is_safe_subfolder_name(name), safe) << name;
        dialog.subfolder_edit->setText(name);
        EXPECT_EQ(dialog.export_button->isEnabled(), safe) << name;
        EXPECT_EQ(dialog.export_button->toolTip().isEmpty(), safe) << name;
    }
}

// The tallest form (TIFF rows and the advanced options) on a 1280 x 720 laptop screen, lower than
// the dialog's contents: the dialog can be made as low as the screen allows, its buttons stay in
// reach and the sections scroll.
TEST(ExportDialog, FitsALowScreenWithItsButtonsInReach) {
    auto config = config_with([](AppConfig& c) {
        c.export_format = "TIFF";
        c.export_show_advanced = true;
    });
    ImageExportDialog dialog(config);
    dialog.show();
    // Gives the event loop time to show and lay out the dialog; before that its geometry is not
    // final.
    QTest::qWait(20);
    ASSERT_TRUE(dialog.advanced_widget->isVisible());
    // It opens within the screen it is shown on.
    EXPECT_LE(dialog.frameGeometry().height(), dialog.screen()->availableGeometry().height());

    // The low screen is only a rectangle passed to the function, so the result does not hinge on
    // the screen of the machine running the test.
    const QSize low_screen = size_within_screen(dialog.sizeHint(), QRect(0, 0, 1280, 720));
    // Guards the meaning of the test: if the contents fitted anyway, the checks below would show
    // nothing about scrolling.
    ASSERT_LT(low_screen.height(), dialog.sizeHint().height());  // the contents need more
    // A layout with a larger minimum would not let the dialog shrink this far, and the height
    // checked after the resize would be greater than asked for.
    EXPECT_LE(dialog.minimumSizeHint().height(), low_screen.height());
    dialog.resize(low_screen);
    QTest::qWait(20);
    EXPECT_EQ(dialog.height(), low_screen.height());
    for (QPushButton* button : {dialog.export_button, dialog.cancel_button}) {
        ASSERT_TRUE(button->isVisible());
        // Maps the bottom of the button into the dialog's coordinates; beyond the dialog's height
        // it would be cut off and out of reach.
        EXPECT_LE(button->mapTo(&dialog, QPoint(0, button->height())).y(), dialog.height());
    }
    auto* scroll = dialog.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->ensureWidgetVisible(dialog.remember_checkbox);
    // A widget scrolled out of the viewport has an empty visible region, so this proves that the
    // scroll area can bring the box into view.
    EXPECT_FALSE(dialog.remember_checkbox->visibleRegion().isEmpty());
}

TEST(ExportDialog, ExecAcceptsThroughExportAndStaysReadable) {
    test::TempDir dir;
    // The folder must exist, otherwise the export button is disabled and the click below would
    // leave exec() running.
    ImageExportDialog dialog(config_with([&](AppConfig& c) { c.export_directory_path = dir.path(); }), nullptr, 2,
                             5);
    test::ModalDriver driver([&](QWidget&) {
        dialog.format_combo->setCurrentText("TIFF");
        dialog.export_button->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // Read after the dialog has closed: the format changed during exec() must still be answered by
    // its widgets.
    EXPECT_EQ(dialog.get_options().format, "TIFF");
    EXPECT_EQ(dialog.get_options().output_dir, dir.path());

    ImageExportDialog cancelled(std::make_shared<AppConfig>());
    // This dialog has no output folder, so its export button is disabled, yet Cancel still ends
    // exec(). The first driver has already run its action and does not act on this dialog.
    test::ModalDriver cancel([&](QWidget&) { cancelled.cancel_button->click(); });
    EXPECT_EQ(cancelled.exec(), QDialog::Rejected);
}

}  // namespace
}  // namespace framory
