/*
 * Places a hint overlay over a small window of buttons and checks where the bubbles land, which
 * hints get one and what is painted. Hints are set first and the overlay is shown afterwards;
 * bubble_rects then returns rectangles in hint order, leaving out widgets that are hidden or
 * destroyed and groups without rows. Expected sizes are computed from font metrics, because text
 * widths depend on the fonts of the machine.
 */
#include "ui_widgets/shortcut_overlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPushButton>

namespace framory {
namespace {

QFontMetrics overlay_metrics() {
    QFont font;
    // Size and weight must match the overlay's own font, or the computed bubble sizes would be
    // off.
    font.setPixelSize(ShortcutOverlay::FONT_SIZE);
    font.setBold(true);
    return QFontMetrics(font);
}

struct Window {
    QWidget window;
    ShortcutOverlay* overlay;
    Window() {
        window.resize(400, 300);
        // The overlay is created before any button, and Qt stacks later siblings above earlier
        // ones, so it starts out beneath them.
        overlay = new ShortcutOverlay(&window);
    }
    QPushButton* button(QRect geometry) {
        auto* b = new QPushButton(QStringLiteral("b"), &window);
        b->setGeometry(geometry);
        return b;
    }
    void show() {
        window.show();
        overlay->show_overlay();
        QApplication::processEvents();
    }
};

TEST(ShortcutOverlay, SimpleBubblesStayInsideTheOverlay) {
    Window w;
    auto* corner = w.button({0, 0, 30, 20});
    auto* middle = w.button({100, 100, 30, 20});
    auto* right = w.button({390, 150, 10, 20});
    auto* bottom = w.button({150, 295, 30, 5});
    w.overlay->set_hints({{corner, "C"}, {middle, "Shift+G"}, {right, "X"}, {bottom, "Z"}});
    w.show();
    EXPECT_EQ(w.overlay->geometry(), w.window.rect());

    const QFontMetrics m = overlay_metrics();
    const auto rects = w.overlay->bubble_rects();
    ASSERT_EQ(rects.size(), 4u);
    // A bubble normally starts 4 pixels up and left of its widget, as 100 gives 96 below. Here
    // that would be -4, so it is held 2 pixels inside the edge.
    EXPECT_EQ(rects[0].topLeft(), QPoint(2, 2));
    EXPECT_EQ(rects[0].size(), QSize(m.horizontalAdvance("C") + 16, m.height() + 8));
    EXPECT_EQ(rects[1].topLeft(), QPoint(96, 96));
    EXPECT_EQ(rects[1].width(), m.horizontalAdvance("Shift+G") + 16);
    // QRect::right() is the last column inside the rectangle, so 1 is added to get the edge.
    EXPECT_EQ(rects[2].right() + 1, 400 - 2);
    EXPECT_EQ(rects[2].top(), 146);
    EXPECT_EQ(rects[3].bottom() + 1, 300 - 2);
}

TEST(ShortcutOverlay, GroupedBubbleSizeAndOffset) {
    Window w;
    auto* area = w.button({100, 50, 50, 50});
    const std::vector<ShortcutOverlay::Row> rows = {
        {"Q", "Left"}, {"W", "Right"}, {"E", "Mirror"}};
    // The third value shifts a bubble to the right: 100 - 4 + 120 = 216.
    w.overlay->set_grouped_hints({{area, rows, 0}, {area, rows, 120}, {area, {}, 0}});
    w.show();

    const QFontMetrics m = overlay_metrics();
    const auto rects = w.overlay->bubble_rects();
    ASSERT_EQ(rects.size(), 2u);  // a group without rows draws nothing
    EXPECT_EQ(rects[0].height(), 3 * m.height() + 8 + 4);
    EXPECT_EQ(rects[0].width(), 60 + m.horizontalAdvance("Mirror") + 16 + 4);
    EXPECT_EQ(rects[0].topLeft(), QPoint(96, 46));
    EXPECT_EQ(rects[1].topLeft(), QPoint(216, 46));
}

TEST(ShortcutOverlay, HiddenWidgetsGetNoBubbleAndHintsPersist) {
    Window w;
    auto* shown = w.button({10, 10, 30, 20});
    auto* hidden = w.button({60, 10, 30, 20});
    // An explicit hide survives showing the parent window, so this button stays hidden until its
    // own show() below.
    hidden->hide();
    w.overlay->set_hints({{hidden, "A"}, {shown, "B"}});
    w.overlay->set_grouped_hints({{hidden, {{"U", "Eyedropper"}}, 0}});
    w.show();
    ASSERT_EQ(w.overlay->bubble_rects().size(), 1u);
    EXPECT_EQ(w.overlay->bubble_rects()[0].topLeft(), QPoint(6, 6));

    w.overlay->hide_overlay();
    EXPECT_FALSE(w.overlay->isVisible());
    hidden->show();
    w.overlay->show_overlay();
    // The second button has a plain and a grouped hint, which with the first button's hint makes
    // three. Deleting the first button leaves two.
    EXPECT_EQ(w.overlay->bubble_rects().size(), 3u);

    delete shown;  // a destroyed control is skipped, never dereferenced
    EXPECT_EQ(w.overlay->bubble_rects().size(), 2u);
}

TEST(ShortcutOverlay, PaintsBubblesAndLetsClicksThrough) {
    Window w;
    auto* button = w.button({100, 100, 60, 30});
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    w.overlay->set_hints({{button, "C"}});
    w.show();

    // The overlay is on top, yet the control beneath is what the pointer finds.
    EXPECT_EQ(w.window.childAt(QPoint(130, 115)), button);
    EXPECT_TRUE(w.overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    QImage image(w.window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    w.overlay->_paint(painter);
    // Painting has to end before the pixels are read.
    painter.end();
    const QRect bubble = w.overlay->bubble_rects().at(0);
    // The antialiased 1-pixel outline straddles the rectangle's top edge: orange, partly covered.
    const QColor border(image.pixel(bubble.center().x(), bubble.top()));
    EXPECT_GT(border.red(), 120);
    EXPECT_GT(border.red(), border.blue() + 80);
    // Three pixels in from the left is past the outline but still short of the letter.
    const QColor fill(image.pixel(bubble.left() + 3, bubble.center().y()));
    EXPECT_NEAR(fill.red(), 36, 3);
    EXPECT_EQ(fill.red(), fill.blue());
    EXPECT_EQ(QColor(image.pixel(bubble.right() + 3, bubble.center().y())), QColor(Qt::black));
}

}  // namespace
}  // namespace framory
