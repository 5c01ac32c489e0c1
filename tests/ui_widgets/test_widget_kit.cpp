/*
 * Checks a set of small reusable widgets: a slider that resets on double click, a foldable section
 * with its eliding header, a middle-eliding label, a scroll area sized to its content, a bordered
 * group and popup placement. Each test builds its own widgets, drives them through Qt events or
 * direct calls and compares signals, text, geometry or pixels. Where visibility, resize events or
 * deferred layout matter, the widget is shown first, and the event loop is run or the layout
 * activated before anything is measured.
 */
#include "ui_widgets/collapsible_section.h"
#include "ui_widgets/content_sized_scroll_area.h"
#include "ui_widgets/eliding_label.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/popup_placement.h"
#include "ui_widgets/resettable_slider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

namespace framory {
namespace {

// Delivers a lone double click at the widget's centre, with no press or release around it.
// sendEvent handles it before returning, so callers can check the result at once and the event can
// live on the stack.
void double_click(QWidget* widget, Qt::MouseButton button) {
    const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonDblClick, pos, widget->mapToGlobal(pos), button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The reset must work like a plain setValue: one change signal if the value really changes, and no
// sign of the handle being dragged.
TEST(ResettableSlider, DoubleClickReturnsToDefaultOnLeftButtonOnly) {
    struct Case {
        int default_value;
        int start;
        Qt::MouseButton button;
        int expected;
        int value_changes;
    };
    // In the first row 50 goes back to 10 with one change. In the last row the default of 500
    // meets the range -100 to 100, so 0 becomes 100.
    const std::vector<Case> cases = {
        {10, 50, Qt::LeftButton, 10, 1},
        {10, 10, Qt::LeftButton, 10, 0},    // already at the default: no change notification
        {10, 50, Qt::RightButton, 50, 0},   // other buttons do nothing
        {10, 50, Qt::MiddleButton, 50, 0},
        {500, 0, Qt::LeftButton, 100, 1},   // a default outside the range is clamped like any value
    };
    for (const Case& c : cases) {
        ResettableSlider slider(Qt::Horizontal, c.default_value);
        slider.resize(200, 20);
        slider.setRange(-100, 100);
        slider.setValue(c.start);
        // The spies are attached after the start value is set, so that setup change is not
        // counted.
        QSignalSpy changed(&slider, &QSlider::valueChanged);
        QSignalSpy released(&slider, &QSlider::sliderReleased);
        QSignalSpy pressed(&slider, &QSlider::sliderPressed);
        double_click(&slider, c.button);
        EXPECT_EQ(slider.value(), c.expected) << c.default_value << " " << c.start << " " << c.button;
        EXPECT_EQ(changed.count(), c.value_changes) << c.start << " " << c.button;
        // Neither count can be negative, so a sum of zero means that both are zero. Code listening
        // for the end of a drag is therefore not told about a reset.
        EXPECT_EQ(pressed.count() + released.count(), 0);
    }
}

// A callback takes the place of the built-in reset and is not limited to the left button, so it
// has to look at the event's button itself.
TEST(ResettableSlider, CallbackReceivesEveryDoubleClickAndSliderStaysPut) {
    std::vector<Qt::MouseButton> seen;
    ResettableSlider slider(Qt::Horizontal, [&](QMouseEvent* e) { seen.push_back(e->button()); });
    slider.resize(200, 20);
    slider.setRange(-100, 100);
    slider.setValue(40);
    QSignalSpy changed(&slider, &QSlider::valueChanged);
    double_click(&slider, Qt::LeftButton);
    double_click(&slider, Qt::RightButton);
    EXPECT_EQ(seen, (std::vector<Qt::MouseButton>{Qt::LeftButton, Qt::RightButton}));
    EXPECT_EQ(slider.value(), 40);
    EXPECT_EQ(changed.count(), 0);

    // Replacing the callback with an empty one falls back to the default value (0).
    slider.set_reset_callback({});
    double_click(&slider, Qt::LeftButton);
    // This constructor was given no default value, so the slider goes from 40 to 0, while the two
    // earlier calls recorded in seen stay the only ones.
    EXPECT_EQ(slider.value(), 0);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(SectionHeaderButton, ElidesTitleToWidthLessArrowAllowance) {
    const QString title = QStringLiteral("IMG_20240501_a_rather_long_file_name_of_a_scan.tif");
    // The widths run from almost nothing to ample room, so both the cut to zero and the
    // unshortened title are covered.
    for (int width : {10, 22, 80, 2000}) {
        SectionHeaderButton header(title);
        // Shown before resizing, because Qt holds back the resize event of a hidden widget, and
        // the text is fitted to the new width.
        header.show();
        header.resize(width, 24);
        // The arrow shares the button with the text, so its allowance comes off first. The max
        // keeps a header narrower than the allowance at zero instead of a negative width.
        const int available = std::max(0, width - SectionHeaderButton::ARROW_ALLOWANCE);
        EXPECT_LE(header.fontMetrics().horizontalAdvance(header.text()), available) << width;
        // Only the displayed text is shortened; the full title must survive, since a later, wider
        // size is elided from it again.
        EXPECT_EQ(header.title(), title);
        if (width == 2000) {
            EXPECT_EQ(header.text(), title);
        }
    }
    // A narrow header shows nothing of a title that cannot fit, and a new title re-elides.
    SectionHeaderButton header(title);
    header.show();
    header.resize(10, 24);
    EXPECT_TRUE(header.text().isEmpty());
    header.resize(400, 24);
    header.setTitle(QStringLiteral("Histogram"));
    EXPECT_EQ(header.text(), QStringLiteral("Histogram"));

    // A file name with ampersands shows them all and gives the header no Alt shortcut.
    const QString name = QStringLiteral("Tom & Jerry &amp; co.jpg");
    header.setTitle(name);
    // Qt reads a single & in button text as the mark of an Alt shortcut and && as a literal
    // ampersand. The name therefore has to become "Tom && Jerry &&amp; co.jpg", which has no
    // mnemonic and turns back into the name below.
    EXPECT_TRUE(QKeySequence::mnemonic(header.text()).isEmpty()) << header.text().toStdString();
    EXPECT_EQ(QString(header.text()).replace(QStringLiteral("&&"), QStringLiteral("&")), name);
}

TEST(CollapsibleSection, FoldedConstructionEmitsNothingAndHeaderClickTogglesOnce) {
    QWidget column;
    auto* content = new QLabel(QStringLiteral("content"));
    auto* section = new CollapsibleSection(QStringLiteral("Histogram"), content, false, false);
    QSignalSpy toggled(section, &CollapsibleSection::toggled);
    (new QVBoxLayout(&column))->addWidget(section);
    // isVisible is true only when all ancestors are shown too, so the column must be on screen for
    // the content checks below to mean anything.
    column.resize(200, 300);
    column.show();
    QApplication::processEvents();
    EXPECT_EQ(toggled.count(), 0);

    EXPECT_FALSE(section->is_expanded());
    EXPECT_EQ(section->header()->arrowType(), Qt::RightArrow);
    EXPECT_FALSE(content->isVisible());

    // A real click on the header must change state, arrow and content together and report it once;
    // a second report would make listeners act twice.
    QTest::mouseClick(section->header(), Qt::LeftButton);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    EXPECT_TRUE(section->is_expanded());
    EXPECT_EQ(section->header()->arrowType(), Qt::DownArrow);
    EXPECT_TRUE(content->isVisible());

    // The second argument switches the signal off. Folding and unfolding silently leaves the
    // section open, which is why the toggle below reports false.
    section->set_expanded(false, false);
    section->set_expanded(true, false);
    EXPECT_EQ(toggled.count(), 1);

    section->toggle();
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_FALSE(toggled.at(1).at(0).toBool());
    EXPECT_FALSE(content->isVisible());

    // The header shows the short name while the tooltip carries the full path, so the two are set
    // separately.
    section->set_title(QStringLiteral("scan_001.jpg"), QStringLiteral("/photos/scan_001.jpg"));
    EXPECT_EQ(section->header()->title(), QStringLiteral("scan_001.jpg"));
    EXPECT_EQ(section->header()->toolTip(), QStringLiteral("/photos/scan_001.jpg"));
}

// The vertical policy depends on two things at once: the section must be of the expanding kind and
// be open. Folded, it goes back to Fixed, so that a bare header does not hold on to empty space.
TEST(CollapsibleSection, OnlyAnOpenExpandingSectionClaimsLeftoverHeight) {
    struct Case {
        bool expanding;
        bool expanded;
        QSizePolicy::Policy vertical;
    };
    for (const Case c : {Case{true, true, QSizePolicy::Expanding}, Case{true, false, QSizePolicy::Fixed},
                         Case{false, true, QSizePolicy::Fixed}, Case{false, false, QSizePolicy::Fixed}}) {
        // Built in the opposite state, so that set_expanded makes a real change and the policy is
        // checked after a switch, not just after construction.
        CollapsibleSection section(QStringLiteral("Metadata"), new QLabel, !c.expanded, c.expanding);
        section.set_expanded(c.expanded);
        EXPECT_EQ(section.sizePolicy().verticalPolicy(), c.vertical) << c.expanding << c.expanded;
        EXPECT_EQ(section.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    }

    // In a column, the open expanding section takes the leftover height.
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* fixed = new CollapsibleSection(QStringLiteral("Histogram"), new QLabel(QStringLiteral("h")), true, false);
    auto* expanding = new CollapsibleSection(QStringLiteral("Metadata"), new QLabel(QStringLiteral("m")), true, true);
    layout->addWidget(fixed);
    layout->addWidget(expanding, 1);
    column.resize(200, 600);
    column.show();
    // Applies the geometry at once, without waiting for the event loop to handle the layout
    // request.
    layout->activate();
    // Of the 600 px the closed-size section keeps only what its header and one line of text need;
    // the rest goes to the expanding one.
    EXPECT_GT(expanding->height(), 400);
    EXPECT_LT(fixed->height(), 100);
}

TEST(ElidingLabel, KeepsFullTextAndElidesTheMiddle) {
    ElidingLabel empty;
    EXPECT_EQ(empty.sizeHint().width(), 0);
    // An empty label must give an empty string, not a null one, both when new and after being set
    // to a null QString.
    EXPECT_FALSE(empty.fullText().isNull());
    EXPECT_TRUE(empty.fullText().isEmpty());
    empty.setText(QString());
    EXPECT_FALSE(empty.fullText().isNull());
    EXPECT_EQ(empty.minimumSizeHint().width(), 0);

    const QString path = QStringLiteral("/Users/someone/Pictures/Captures/2024/roll_017/frames");
    ElidingLabel label(path);
    // The hint may exceed the measured text by at most one pixel, which leaves room for rounding a
    // fractional width up.
    EXPECT_GE(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(path));
    EXPECT_LE(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(path) + 1);
    // A minimum width of zero lets a layout squeeze the label below its text; otherwise a long
    // path would force the whole window wider.
    EXPECT_EQ(label.minimumSizeHint().width(), 0);
    label.show();
    // Given its size hint it shows the whole text (eliding measures fractional widths).
    for (const QString& text : {path, QStringLiteral("No folder selected")}) {
        label.setText(text);
        label.resize(label.sizeHint());
        EXPECT_EQ(label.text(), text);
    }
    label.setText(path);
    label.resize(120, 20);
    // text() gives what is displayed and fullText() what was set. Eliding in the middle puts
    // U+2026 between a kept start and a kept end, so both the root and the last folder stay
    // recognisable.
    const QString shown = label.text();
    EXPECT_EQ(label.fullText(), path);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/U"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("es"))) << shown.toStdString();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), 120);

    // Widening must bring back the whole path, which works only if the label elides from the full
    // text and not from the shortened one.
    label.resize(2000, 20);
    EXPECT_EQ(label.text(), path);
}

// Counts how often the layout is invalidated.
class CountingLayout : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    // Still passes the call on, because without it the layout would keep its cached sizes and the
    // window would stop following its content.
    void invalidate() override {
        ++invalidations;
        QVBoxLayout::invalidate();
    }
    int invalidations = 0;
};

// The area asks for its content's full size but can be squeezed in height, and it puts off telling
// its ancestors about changes until the event loop runs, so a burst costs no more than one
// request.
TEST(ContentSizedScrollArea, SizesToContentAndCoalescesRefreshes) {
    QWidget window;
    auto* window_layout = new CountingLayout(&window);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    for (int i = 0; i < 5; ++i) rows->addWidget(new QLabel(QStringLiteral("row %1").arg(i)));
    auto* area = new ContentSizedScrollArea(content);
    window_layout->addWidget(area);
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(area->widget(), content);
    EXPECT_EQ(area->sizeHint(), content->sizeHint());  // no frame
    // Height may shrink to nothing because the rows can scroll. Width may not: with the horizontal
    // bar off, anything cut off at the side could not be reached, hence the width check below.
    EXPECT_EQ(area->minimumSizeHint().height(), 0);
    EXPECT_GE(area->minimumSizeHint().width(), content->minimumSizeHint().width());
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // One layout request, then a burst of three: both cause the same ancestor work.
    auto burst = [&](int requests) {
        // Clears work left over from setup or an earlier burst, which would otherwise be counted
        // as this one's.
        QApplication::processEvents();
        const int before = window_layout->invalidations;
        for (int i = 0; i < requests; ++i) {
            // Stands for the request Qt sends when something inside the content changes size. The
            // refresh must be pending after each one, not only after the first.
            QEvent request(QEvent::LayoutRequest);
            QApplication::sendEvent(content, &request);
            EXPECT_TRUE(area->geometry_refresh_pending());
        }
        const int during = window_layout->invalidations;
        QApplication::processEvents();
        EXPECT_FALSE(area->geometry_refresh_pending());
        EXPECT_EQ(during, before);  // nothing happens before the event loop runs
        return window_layout->invalidations - before;
    };
    // How many invalidations one refresh causes is up to Qt, so a single request is measured first
    // and the burst of three is compared with it instead of a fixed number.
    const int single = burst(1);
    EXPECT_GE(single, 1);
    EXPECT_EQ(burst(3), single);
}

TEST(GroupFrame, DrawsRoundedBorderOnItsOwnClassOnly) {
    QWidget window;
    auto* frame = new GroupFrame(&window);
    QHBoxLayout* row = frame->hbox();
    EXPECT_EQ(frame->layout(), row);
    EXPECT_EQ(row->contentsMargins(), GroupFrame::CONTENT_MARGINS);
    EXPECT_EQ(row->spacing(), GroupFrame::SPACING);
    auto* label = new QLabel(QStringLiteral("   "));
    // A label is a QFrame too: a rule on QFrame would border it; the group's rule must not.
    row->addWidget(label);
    // The window has no layout, so this geometry stays as set and the pixel positions below can be
    // fixed.
    frame->setGeometry(0, 0, 80, 40);
    window.resize(100, 60);
    window.show();
    QApplication::processEvents();

    const QImage image = frame->grab().toImage();
    // The middle of the top edge, well away from the rounded corners. The second probe is the
    // centre of the 80 x 40 frame; the label's text is only spaces, so no glyph can cover the
    // background there.
    EXPECT_EQ(QColor(image.pixel(40, 0)), QColor(GroupFrame::BORDER_COLOR));
    EXPECT_EQ(QColor(image.pixel(40, 20)), QColor(GroupFrame::BACKGROUND_COLOR));
    // The label's own edge, a few pixels in, shows the group's background, not a border.
    const QPoint label_edge = label->mapTo(frame, QPoint(label->width() / 2, 0));
    EXPECT_EQ(QColor(image.pixel(label_edge)), QColor(GroupFrame::BACKGROUND_COLOR));
}

// Horizontal and vertical placement are decided separately, and the window is the preferred limit
// as long as the popup fits into it.
TEST(PopupPlacement, BelowOrAboveLeftOrRightAlignedWithinBounds) {
    const QRect screen(0, 0, 1000, 800);
    const QRect window(100, 100, 600, 400);  // right edge 699, bottom edge 499
    struct Case {
        const char* what;
        QSize popup;
        QRect anchor;
        QPoint expected;
    };
    // Above: 470 + 20 + 50 = 540 passes the window's end at 500, so y is 470 - 50 = 420. Right
    // aligned: 650 + 100 = 750 passes 700, so x is 650 + 40 - 100 = 590. With the screen as limit,
    // 700 px from x = 650 still do not fit, and right alignment gives 690 - 700 = -10, which is
    // moved to 0.
    const std::vector<Case> cases = {
        {"below, left edges aligned", {100, 50}, {200, 200, 50, 20}, {200, 220}},
        {"near the window's lower edge: above", {100, 50}, {200, 470, 50, 20}, {200, 420}},
        {"near the right edge: right edges aligned", {100, 50}, {650, 200, 40, 20}, {590, 220}},
        {"window too small: screen bounds", {700, 100}, {650, 200, 40, 20}, {0, 220}},
        {"larger than the screen: pinned top left", {1200, 900}, {200, 200, 50, 20}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(popup_position(c.popup, c.anchor, screen, window), c.expected) << c.what;
    }
}

TEST(PopupPlacement, ShowsPopupUnderItsAnchor) {
    QWidget window;
    auto* anchor = new QLabel(QStringLiteral("anchor"), &window);
    // Leaves ample room below and to the right within the 400 x 300 window, so the plain case
    // applies: below the anchor, left edges aligned.
    anchor->setGeometry(20, 30, 60, 20);
    window.resize(400, 300);
    window.move(50, 50);
    window.show();
    QApplication::processEvents();

    // Frameless, so that pos(), which includes a window frame, matches the corner of the content.
    QWidget popup(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    auto* body = new QLabel(QStringLiteral("popup"));
    body->setFixedSize(80, 40);
    (new QVBoxLayout(&popup))->addWidget(body);
    show_popup_near(&popup, anchor);
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.size(), popup.sizeHint());  // sized to its contents
    // Taken from the anchor's actual place instead of fixed numbers, since the window's own frame
    // can shift its content from where move() put it.
    EXPECT_EQ(popup.pos(), anchor->mapToGlobal(QPoint(0, anchor->height())));
}

}  // namespace
}  // namespace framory
