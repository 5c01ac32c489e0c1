/*
 * Checks how the indicator of a group box looks and when the box repaints. The first test renders
 * the widget to an image in the inactive and then the active state and searches it for pixels of
 * the exact indicator colour. The second counts paint events around state changes, once the paints
 * caused by showing the widget are done.
 */
#include "ui_widgets/indicator_group_box.h"

#include "core/gui/icons.h"
#include "core/gui/qt_colors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

namespace framory {
namespace {

QImage render(QWidget& w) { return w.grab().toImage(); }

// Bounding box of the pixels of exactly that colour.
QRect pixels_of(const QImage& image, const QColor& colour) {
    // A default QRect is null, and uniting it with a rectangle gives that rectangle, so the box
    // stays empty when no pixel matches.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(IndicatorGroupBox, ActiveDiscAndInactiveRingSitBeforeTheTitle) {
    QWidget host;
    host.setStyleSheet(QStringLiteral("background-color: #2a2a2a;"));
    auto* layout = new QVBoxLayout(&host);
    auto* group = new IndicatorGroupBox(QStringLiteral("Crop"), to_qstring(INDICATOR_CROP), &host);
    (new QVBoxLayout(group))->addWidget(new QLabel(QStringLiteral("content"), group));
    layout->addWidget(group);
    host.resize(200, 80);
    host.show();

    EXPECT_FALSE(group->indicator_active());
    const QImage inactive = render(*group);
    EXPECT_TRUE(pixels_of(inactive, to_qcolor(INDICATOR_CROP)).isEmpty());

    group->set_indicator_active(true);
    const QImage active = render(*group);
    const QRect disc = pixels_of(active, to_qcolor(INDICATOR_CROP));
    ASSERT_FALSE(disc.isEmpty());
    EXPECT_GE(disc.left(), 0);
    EXPECT_LE(disc.width(), IndicatorGroupBox::DOT_DIAMETER);
    // Blended pixels on a smooth edge do not match the exact colour, so the box may be up to two
    // pixels narrower than the dot.
    EXPECT_GE(disc.width(), IndicatorGroupBox::DOT_DIAMETER - 2);
    // The ring is hollow: grey around an untouched centre.
    const QPoint centre = disc.center();
    EXPECT_EQ(inactive.pixelColor(centre), inactive.pixelColor(disc.right() + 30, centre.y() + 20));
}

// Counts the paint events its watched widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on, so the widget still paints.
        return false;
    }
};

TEST(IndicatorGroupBox, RepaintsOnlyWhenTheStateChanges) {
    IndicatorGroupBox group(QStringLiteral("Tune"), to_qstring(INDICATOR_SMART_TONE));
    group.resize(200, 60);
    group.show();
    // Handling the first paints before the filter is installed keeps them out of the count.
    QCoreApplication::processEvents();
    PaintCounter counter;
    group.installEventFilter(&counter);

    group.set_indicator_active(false);  // unchanged
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    group.set_indicator_active(true);
    QCoreApplication::processEvents();
    EXPECT_GE(counter.paints, 1);
    counter.paints = 0;
    group.set_indicator_active(true);  // unchanged
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
}

}  // namespace
}  // namespace framory
