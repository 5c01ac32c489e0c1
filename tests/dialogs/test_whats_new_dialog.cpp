/*
 * Checks the dialog that presents new features: its cards and their layout, its opening size, the
 * painted illustrations, and when it shows itself. The illustrations are drawn on a device that
 * records paint calls, so colours, widths and coordinates are compared instead of pixels. The show
 * tests run the modal dialog with a driver that closes it, then look at the edition noted in the
 * config and in its file. That noted edition decides whether an automatic call shows the dialog
 * again.
 */
#include "dialogs/whats_new_dialog.h"

#include "config.h"
#include "core/json_io.h"
#include "modal_driver.h"
#include "support/recording_paint_device.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

namespace framory {
namespace {

using test::PaintCall;

TEST(WhatsNew, CardsInOrderWithTheirIllustrationsAndHeadings) {
    WhatsNewDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("What\u2019s New in Framory Studio"));
    EXPECT_EQ(dialog.minimumWidth(), 620);
    EXPECT_TRUE(dialog.got_it_button->isDefault());

    const QList<QFrame*> cards = dialog.findChildren<QFrame*>("releaseCard");
    ASSERT_EQ(cards.size(), 4);
    const QStringList headings{QString::fromUtf8("Camera tethering  \u00b7  BETA"), "Section dividers",
                               "Film base for negatives", "Compact filmstrip"};
    const QStringList names{"Camera to filmstrip", "Filmstrip split into two sections",
                            "Sampling the orange edge of a negative", "Compact filmstrip with Tab shortcut"};
    // The cards share one parent, whose layout must be the grid that the positions are read from.
    auto* grid = qobject_cast<QGridLayout*>(cards[0]->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 4; ++i) {
        const QFrame* card = cards[i];
        const QList<QLabel*> labels = card->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 3);
        EXPECT_EQ(labels[0]->text(), headings[i]);
        EXPECT_EQ(labels[1]->text(), QString::fromUtf8(release_cards()[static_cast<std::size_t>(i)].description));
        auto* illustration = card->findChild<FeatureIllustration*>();
        ASSERT_NE(illustration, nullptr);
        EXPECT_EQ(illustration->accessibleName(), names[i]);
        EXPECT_EQ(illustration->height(), 72);
        int row = -1, column = -1, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(card), &row, &column, &rs, &cs);
        // Two cards to a row, filled from left to right: card 2 sits at row 1, column 0.
        EXPECT_EQ(std::pair(row, column), std::pair(i / 2, i % 2));
    }
    // The loop compares the labels with release_cards() itself, so a wrong text in that table
    // would pass. This pins one description word for word, with its typographic apostrophe.
    EXPECT_EQ(QString::fromUtf8(release_cards()[2].description),
              QString::fromUtf8("Use the film\u2019s unexposed base as a reference for more consistent negative "
                                "conversions."));
}

// The sizes fit a margin of 40 in width and 80 in height, capped at 780 x 720. A height of 720
// leaves 640, 1055 reaches the cap, and 800 x 600 leaves 760 x 520.
TEST(WhatsNew, OpeningSizeFitsTheAvailableScreen) {
    EXPECT_EQ(whats_new_dialog_size(QRect(0, 0, 1280, 720)), QSize(780, 640));
    EXPECT_EQ(whats_new_dialog_size(QRect(0, 25, 1920, 1055)), QSize(780, 720));
    EXPECT_EQ(whats_new_dialog_size(QRect(0, 0, 800, 600)), QSize(760, 520));
}

TEST(WhatsNew, IllustrationScalesToItsWidthAndCentres) {
    struct Case {
        int width;
        qreal scale;
        qreal dx;
    };
    // The canvas is 300 wide and the scale stops at 0.8, which gives 240. A width of 200 scales by
    // 2/3 and fills the space, 400 leaves 160 to split into 80 on each side, and 240 is the point
    // where the cap just fits.
    for (const Case& c : {Case{200, 200.0 / 300.0, 0.0}, Case{400, 0.8, 80.0}, Case{240, 0.8, 0.0}}) {
        test::RecordingPaintDevice device(c.width, 72);
        {
            // The inner block ends the painter before the recorded calls are read and before the
            // device goes away.
            QPainter painter(&device);
            FeatureIllustration::paint_illustration(painter, "sections", c.width);
        }
        ASSERT_FALSE(device.engine.calls.empty());
        const QTransform& t = device.engine.calls.front().transform;
        EXPECT_NEAR(t.m11(), c.scale, 1e-9) << c.width;
        EXPECT_NEAR(t.m22(), c.scale, 1e-9) << c.width;
        EXPECT_NEAR(t.dx(), c.dx, 1e-9) << c.width;
    }
}

TEST(WhatsNew, IllustrationsDrawTheirShapes) {
    auto record = [](const QString& kind) {
        test::RecordingPaintDevice device(300, 72);
        {
            QPainter painter(&device);
            FeatureIllustration::paint_illustration(painter, kind, 375);  // scale 0.8, centred at 37.5
        }
        // Returned by value, since the device that holds the calls ends with the lambda.
        return device.engine.calls;
    };
    // Compact: fourteen tiles, the sixth outlined orange and 2 wide, then the key cap with "Tab".
    const std::vector<PaintCall> compact = record("compact");
    const auto texts = test::calls_of(compact, PaintCall::TEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Tab");
    EXPECT_EQ(texts[0].pen.color(), QColor("#e3a443"));
    // Colour and width must both match, so other orange shapes with another pen width do not
    // count.
    int orange_outlines = 0;
    for (const PaintCall& call : compact)
        if (call.kind == PaintCall::PATH && call.pen.color() == QColor("#e3a443") && call.pen.widthF() == 2.0)
            ++orange_outlines;
    EXPECT_EQ(orange_outlines, 1);

    // Sections: the orange break line, 3 wide, at x 178 of the canvas.
    const std::vector<PaintCall> sections = record("sections");
    const auto lines = test::calls_of(sections, PaintCall::LINES);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].pen.color(), QColor("#e3a443"));
    EXPECT_EQ(lines[0].pen.widthF(), 3.0);
    ASSERT_FALSE(lines[0].lines.empty());
    // Lines are recorded in canvas units, before the transform, so the scale of 0.8 does not
    // appear in these numbers.
    EXPECT_EQ(lines[0].lines[0], QLineF(178, 17, 178, 79));
    // Five picture frames, each with two mountain lines.
    EXPECT_EQ(lines.size(), 1u + 5u * 2u);
    // An unknown kind draws like sections.
    EXPECT_EQ(record("unknown").size(), sections.size());
    // Base draws no picture frames; camera draws three.
    EXPECT_EQ(test::calls_of(record("base"), PaintCall::LINES).size(), 1u);
    EXPECT_EQ(test::calls_of(record("camera"), PaintCall::LINES).size(), 3u + 3u * 2u);
}

class ShowWhatsNew : public ::testing::Test {
protected:
    test::TempDir dir;
    // Must come after dir, whose folder it names. A test may replace it before calling run().
    std::string path = dir.file("config.json");
    AppConfig config;

    // Runs show_whats_new, closing the dialog the given way when it shows.
    bool run(bool automatic, bool by_escape = false) {
        bool saw = false;
        // The driver has to be in place before show_whats_new, which does not return until the
        // modal dialog is closed.
        test::ModalDriver driver([&](QWidget& modal) {
            saw = true;
            if (by_escape) QTest::keyClick(&modal, Qt::Key_Escape);
            else static_cast<WhatsNewDialog&>(modal).got_it_button->click();
        });
        const bool shown = show_whats_new(nullptr, config, path, automatic);
        // The return value must agree with what happened on screen: true when a dialog appeared,
        // false when none did.
        EXPECT_EQ(shown, driver.saw_dialog());
        EXPECT_EQ(shown, saw);
        return shown;
    }
    std::string stored_seen() {
        const OrderedJson data = OrderedJson::parse(test::read_text_file(path));
        // The placeholder tells a key that is absent from one stored as an empty string.
        return data.value("whats_new_seen", std::string("<missing>"));
    }
};

TEST_F(ShowWhatsNew, AutomaticShowsOncePerEditionEvenWhenMerelyClosed) {
    ASSERT_EQ(config.whats_new_seen, "");
    // Closes with Escape instead of the button, to show that any way of closing marks the edition
    // as seen.
    EXPECT_TRUE(run(true, /*by_escape=*/true));
    EXPECT_EQ(config.whats_new_seen, "0.1.13");
    EXPECT_EQ(stored_seen(), "0.1.13");

    const auto reloaded = AppConfig::load_from_file(path);
    // The edition is now noted in config, so the automatic call returns false without a dialog.
    EXPECT_FALSE(run(true));
    EXPECT_EQ(reloaded->whats_new_seen, "0.1.13");
}

TEST_F(ShowWhatsNew, AnOlderEditionShowsAgainAndTheHelpMenuAlwaysShows) {
    config.whats_new_seen = "0.1.12";
    EXPECT_TRUE(run(true));
    EXPECT_EQ(stored_seen(), "0.1.13");

    // Empties the file while the config in memory still holds 0.1.13. The edition found afterwards
    // must therefore come from a new save, and the call that is not automatic has ignored the
    // noted edition.
    test::write_text_file(path, "{}");
    EXPECT_TRUE(run(false));
    EXPECT_EQ(stored_seen(), "0.1.13");
}

TEST_F(ShowWhatsNew, ASaveThatFailsKeepsTheEditionInMemory) {
    // The parent folder does not exist, so the save fails. The dialog is still reported as shown,
    // and the edition is noted in memory.
    path = dir.file("missing-folder/config.json");
    EXPECT_TRUE(run(false));
    EXPECT_EQ(config.whats_new_seen, "0.1.13");
}

}  // namespace
}  // namespace framory
