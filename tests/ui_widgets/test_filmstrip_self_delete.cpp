// The window that owns the filmstrip rebuilds it from the widgets' own signals: a tile or divider
// deleted at once by the receiver of its signal (from its context menu, its drag or its release)
// must not be touched afterwards. Run under AddressSanitizer to see a use after free.
#include "ui_widgets/section_divider.h"
#include "ui_widgets/thumbnail_widget.h"

#include "filmstrip_test_events.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace framory {
namespace {

const QSize TILE{44, 61};
const QString PATH = QStringLiteral("/photos/roll 1/frame_01.tif");

// A tile whose drag runs a callback instead of the toolkit's drag loop (where a drop on another
// widget may make the window rebuild the strip).
class DraggedTile : public ThumbnailWidget {
public:
    using ThumbnailWidget::ThumbnailWidget;
    std::function<void()> during_drag;

protected:
    void exec_drag(QDrag&) override {
        if (during_drag) during_drag();
    }
};

// Opens the widget's context menu as a right click does and chooses the entry `text` with the
// keyboard while the menu runs; false when no menu with that entry showed up.
bool choose_from_context_menu(QWidget& widget, const QString& text) {
    bool chosen = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions()) {
            if (action->text() != text) continue;
            menu->setActiveAction(action);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(menu, &enter);
            chosen = true;
            return;
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 30), widget.mapToGlobal(QPoint(5, 30)));
    QCoreApplication::sendEvent(&widget, &event);
    return chosen;
}

TEST(FilmstripSelfDelete, WidgetDeletedByTheReceiverOfItsOwnSignal) {
    struct Case {
        const char* what;
        // Makes the widget inside the strip, connects `kill` to the signal and acts.
        std::function<void(QWidget& strip, QPointer<QWidget>& widget, const std::function<void()>& kill)> run;
    };
    const auto tile_menu = [](const char* entry, auto signal) {
        return [entry, signal](QWidget& strip, QPointer<QWidget>& widget, const std::function<void()>& kill) {
            auto* tile = new ThumbnailWidget(PATH, 0, TILE, QStringLiteral("fill"), &strip);
            widget = tile;
            QObject::connect(tile, signal, &strip, kill);
            EXPECT_TRUE(choose_from_context_menu(*tile, QString::fromUtf8(entry)));
        };
    };
    const auto divider_menu = [](const char* entry) {
        return [entry](QWidget& strip, QPointer<QWidget>& widget, const std::function<void()>& kill) {
            auto* divider = new SectionDivider(3, TILE, &strip);
            widget = divider;
            QObject::connect(divider, &SectionDivider::action_requested, &strip, kill);
            EXPECT_TRUE(choose_from_context_menu(*divider, QString::fromUtf8(entry)));
        };
    };
    const Case cases[] = {
        {"tile: Remove from Session", tile_menu("Remove from Session", &ThumbnailWidget::remove_requested)},
        {"tile: Delete from Disk", tile_menu("Delete from Disk...", &ThumbnailWidget::delete_from_disk_requested)},
        {"tile: Insert Section Break After",
         tile_menu("Insert Section Break After", &ThumbnailWidget::section_action_requested)},
        {"tile: drop elsewhere during its drag",
         [](QWidget& strip, QPointer<QWidget>& widget, const std::function<void()>& kill) {
             auto* tile = new DraggedTile(PATH, 0, TILE, QStringLiteral("fill"), &strip);
             widget = tile;
             tile->during_drag = kill;
             test::press(*tile, {10, 30});
             test::move_held(*tile, {10, 30 + QApplication::startDragDistance() + 5});
         }},
        {"divider: Select Section", divider_menu("Select Section")},
        {"divider: Remove Section Break", divider_menu("Remove Section Break")},
        {"divider: Remove All Section Breaks", divider_menu("Remove All Section Breaks")},
        {"divider: drag finished",
         [](QWidget& strip, QPointer<QWidget>& widget, const std::function<void()>& kill) {
             auto* divider = new SectionDivider(3, TILE, &strip);
             widget = divider;
             QObject::connect(divider, &SectionDivider::drag_finished, &strip, kill);
             test::press(*divider, {13, 30});
             test::move_held(*divider, {80, 30});
             test::release(*divider, {80, 30});
         }},
        {"divider: clicked",
         [](QWidget& strip, QPointer<QWidget>& widget, const std::function<void()>& kill) {
             auto* divider = new SectionDivider(0, TILE, &strip, false);
             widget = divider;
             QObject::connect(divider, &SectionDivider::select_requested, &strip, kill);
             test::press(*divider, {13, 30});
             test::release(*divider, {13, 30});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget strip;
        strip.resize(400, 80);
        strip.show();
        QPointer<QWidget> widget;
        int calls = 0;
        c.run(strip, widget, [&] {
            ++calls;
            delete widget.data();
        });
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(widget.isNull());
        QCoreApplication::sendPostedEvents();  // deferred deletions run here
    }
}

}  // namespace
}  // namespace framory
