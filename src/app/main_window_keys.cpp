// MainWindow: keeping the keys with the image. The window's own key map (keys no focused widget
// and no action took), the application-wide event filter (filmstrip wheel and compact-strip
// clicks, the keyboard handed back to the image view after clicks on the adjustment panel, the
// keys of the batch-name field), Escape, the exposure keys and the hold-K shortcut overlay.
//
// The filter is installed once, on the application: it sees every event before the widget it is
// meant for, so the rules below look at the watched object themselves.
#include "app/main_window.h"

#include "app/framory_application.h"
#include "core/constants.h"
#include "core/logging_config.h"
#include "hardware/hot_folder.h"
#include "managers/crop_manager.h"
#include "managers/shortcut_manager.h"
#include "models/image_model.h"
#include "ui_widgets/content_sized_scroll_area.h"
#include "ui_widgets/image_operations_panel.h"
#include "ui_widgets/image_view_with_crop.h"
#include "ui_widgets/popout_widget.h"
#include "ui_widgets/preset_selector.h"
#include "ui_widgets/resettable_slider.h"
#include "ui_widgets/shortcut_overlay.h"
#include "ui_widgets/thumbnail_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>

namespace framory {
namespace {

// Filmstrip wheel: pixels per notch of a wheel without pixel deltas, the damping of every
// movement and the largest movement of one event.
constexpr double WHEEL_PIXELS_PER_NOTCH = 48.0;
constexpr double WHEEL_ANGLE_PER_NOTCH = 120.0;
constexpr double WHEEL_DAMPING = 0.7;
constexpr double WHEEL_MAX_STEP = 84.0;

constexpr double EXPOSURE_KEY_STEP = 0.25;

// A key text of the grouped overlay hints: the macOS form there, the portable one (Cmd as Ctrl)
// elsewhere.
QString hint_key(const char* mac, const char* portable) {
    return current_platform() == Platform::MacOS ? QString::fromUtf8(mac)
                                                 : format_key_for_display(QString::fromUtf8(portable));
}

// Whether the widget or one of its ancestors is a text entry, which keeps its clicks' focus.
bool inside_text_entry(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget()) {
        if (focus_keeps_arrow_keys(widget)) return true;
    }
    return false;
}

// Whether the widget is one of the roots or lies inside one (pop-ups included: the walk follows
// parents across window boundaries).
bool inside_any(const QWidget* widget, std::initializer_list<const QWidget*> roots) {
    for (; widget; widget = widget->parentWidget()) {
        if (std::find(roots.begin(), roots.end(), widget) != roots.end()) return true;
    }
    return false;
}

bool on_screen(const QWidget* widget) {
    return widget && widget->isVisible() && !widget->visibleRegion().isEmpty();
}

}  // namespace

void MainWindow::connect_key_handling() { qApp->installEventFilter(this); }

// ---------------------------------------------------------------------------------------------
// Event filter

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();

    // 1. Wheel over the filmstrip: smooth horizontal scrolling, a wheel turned down moves on.
    if (type == QEvent::Wheel && thumbnail_scroll && watched == thumbnail_scroll->viewport()) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint pixels = wheel->pixelDelta();
        double delta = pixels.y() != 0 ? pixels.y() : pixels.x();
        if (delta == 0.0) {
            const QPoint angle = wheel->angleDelta();
            const int units = angle.y() != 0 ? angle.y() : angle.x();
            delta = units / WHEEL_ANGLE_PER_NOTCH * WHEEL_PIXELS_PER_NOTCH;
        }
        _filmstrip_wheel_remainder += std::clamp(delta * WHEEL_DAMPING, -WHEEL_MAX_STEP, WHEEL_MAX_STEP);
        const double whole = std::trunc(_filmstrip_wheel_remainder);
        _filmstrip_wheel_remainder -= whole;
        if (whole != 0.0) {
            QScrollBar* bar = thumbnail_scroll->horizontalScrollBar();
            bar->setValue(bar->value() - static_cast<int>(whole));
        }
        return true;
    }

    // 1b. A press anywhere but on the image view (a Shift-click on a tile, a panel button) may
    // change the image shown or its geometry: crop moves made there with Shift and the keys, still
    // waiting for Shift to be let go, are reported first, for the image they were made on.
    if (type == QEvent::MouseButtonPress && image_view && watched != image_view && watched->isWidgetType()) {
        image_view->report_shift_edits();
    }

    // 2. Clicks into the gaps of the compact strip.
    if (compact_filmstrip_enabled && thumbnail_widget &&
        (watched == thumbnail_widget || watched == thumbnail_scroll->viewport()) &&
        _handle_filmstrip_background_click(event)) {
        return true;
    }

    // 3. A click on the adjustment panel hands the keyboard back to the image view afterwards:
    // once the click is done. A button held down that loses the focus forgets it was pressed,
    // so while the button is held the hand-over waits for its release.
    if (type == QEvent::MouseButtonPress && _operation_panel_click_needs_image_focus(watched, event)) {
        _panel_press_held = true;
        QTimer::singleShot(0, this, &MainWindow::_focus_image_view_for_navigation);
    } else if (type == QEvent::MouseButtonRelease && _panel_press_held &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        _panel_press_held = false;
        QTimer::singleShot(0, this, &MainWindow::_focus_image_view_for_navigation);
    }

    // 4. The batch-name field, while it has the keyboard.
    if (tethering_batch_name && QApplication::focusWidget() == tethering_batch_name) {
        if (watched == tethering_batch_name && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) {
            auto* key = static_cast<QKeyEvent*>(event);
            const int code = key->key();
            const bool leaves = code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Tab ||
                                code == Qt::Key_Backtab;
            if (code == Qt::Key_Escape || leaves) {
                if (type == QEvent::ShortcutOverride) {
                    // The field takes these keys itself, before any window shortcut (Tab).
                    key->accept();
                    return true;
                }
                if (code == Qt::Key_Escape) {
                    _handle_escape();
                } else {
                    _dismiss_batch_name_focus(true);
                }
                return true;
            }
        } else if (type == QEvent::MouseButtonPress && watched != tethering_batch_name && watched->isWidgetType()) {
            _dismiss_batch_name_focus();
        }
    }

    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::_operation_panel_click_needs_image_focus(QObject* watched, QEvent* event) const {
    if (event->type() != QEvent::MouseButtonPress || !operations_panel) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!widget) return false;
    if (!inside_any(widget, {operations_panel, operations_scroll, operations_panel->deskew_popout,
                             operations_panel->auto_crop_popout})) {
        return false;
    }
    return !inside_text_entry(widget);
}

void MainWindow::_focus_image_view_for_navigation() {
    if (_panel_press_held) return;  // the release hands it over
    if (image_view && image_view->isVisible() && image_view->isEnabled()) image_view->setFocus(Qt::MouseFocusReason);
}

bool MainWindow::_handle_filmstrip_background_click(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint global = mouse->globalPosition().toPoint();

    if (type == QEvent::MouseButtonRelease) {
        if (!_filmstrip_background_press) return false;
        const FilmstripBackgroundPress press = *std::exchange(_filmstrip_background_press, std::nullopt);
        const bool still_a_click = (global - press.global_pos).manhattanLength() < QApplication::startDragDistance();
        if (still_a_click && thumbnail_widgets.count(press.path.toStdString()) > 0) {
            on_thumbnail_clicked(press.path, press.modifiers.testFlag(Qt::ControlModifier),
                                 press.modifiers.testFlag(Qt::ShiftModifier));
        }
        return true;
    }

    _filmstrip_background_press.reset();
    const QPoint point = thumbnail_widget->mapFromGlobal(global);
    if (thumbnail_widget->childAt(point)) return false;  // a tile or a divider takes its own clicks
    std::vector<QWidget*> items;
    for (int i = 0; i < thumbnail_layout->count(); ++i) {
        QWidget* widget = thumbnail_layout->itemAt(i)->widget();
        if (widget && widget->isVisible()) items.push_back(widget);
    }
    if (items.empty() || point.x() < items.front()->geometry().left() ||
        point.x() > items.back()->geometry().right()) {
        return false;
    }
    const auto distance = [&point](const QWidget* widget) {
        const QRect box = widget->geometry();
        return std::max({box.left() - point.x(), point.x() - box.right(), 0});
    };
    // The nearest widget; on a tie the earlier one.
    QWidget* target = *std::min_element(items.begin(), items.end(), [&distance](const QWidget* a, const QWidget* b) {
        return distance(a) < distance(b);
    });
    const auto* tile = qobject_cast<const ThumbnailWidget*>(target);
    if (!tile) return false;  // nearest to a section divider
    _filmstrip_background_press = FilmstripBackgroundPress{tile->filepath(), global, mouse->modifiers()};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Escape and the batch-name field

bool MainWindow::_handle_escape() {
    bool handled = false;
    if (tethering_batch_name && tethering_batch_name->hasFocus()) {
        _dismiss_batch_name_focus();
        handled = true;
    }
    ImageModel& model = *image_model_;
    if (model.selected_images.size() > 1) {
        for (const std::string& path : _get_ordered_thumbnail_filepaths()) {
            if (model.selected_images.count(path) == 0) continue;
            model.set_selection({path});
            break;
        }
        handled = true;
    }
    return handled;
}

// ---------------------------------------------------------------------------------------------
// Window keys

void MainWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    ImageOperationsPanel* panel = operations_panel;

    switch (key) {
    case Qt::Key_Escape:
        if (_handle_escape()) return;
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Control or Meta (Command or Control on macOS) with an arrow moves between sections.
        if (mods & (Qt::ControlModifier | Qt::MetaModifier)) {
            navigate_section(key == Qt::Key_Left ? -1 : 1);
        } else {
            navigate_images(key == Qt::Key_Left ? -1 : 1);
        }
        return;
    case Qt::Key_Home:
    case Qt::Key_End:
        // The first or the last image of the filmstrip, as the shortcuts window lists them.
        navigate_to_end(key == Qt::Key_Home ? -1 : 1);
        return;
    case Qt::Key_E:
        if (panel && panel->mirror_button) panel->mirror_button->toggle();
        return;
    case Qt::Key_R:
        if (mods == Qt::AltModifier) {
            trigger_auto_deskew(false);
            return;
        }
        if (mods == Qt::NoModifier) {
            on_auto_rotate_requested(false);
            return;
        }
        break;
    case Qt::Key_Q:
        rotate_image(-90);
        return;
    case Qt::Key_W:
        rotate_image(90);
        return;
    case Qt::Key_F:
        toggle_negative();
        return;
    case Qt::Key_A:
        apply_auto_wb();
        return;
    case Qt::Key_C:
        if (mods == Qt::NoModifier) {
            if (crop_manager) crop_manager->trigger_auto_detect();
            return;
        }
        break;
    case Qt::Key_D:
        toggle_dust_removal();
        return;
    case Qt::Key_Minus:
        adjust_exposure(-EXPOSURE_KEY_STEP);
        return;
    case Qt::Key_Equal:
        adjust_exposure(EXPOSURE_KEY_STEP);
        return;
    case Qt::Key_U:
        if (mods.testFlag(Qt::ShiftModifier)) {
            on_film_base_pick_requested();
        } else {
            image_view->activate_eyedropper();
        }
        return;
    case Qt::Key_K:
        if (event->isAutoRepeat()) break;
        if (mods == Qt::ControlModifier) {
            show_keyboard_shortcuts();
        } else if (mods == Qt::NoModifier) {
            _show_shortcut_overlay();
        }
        return;
    default:
        break;
    }

    // Everything else: the image view's own keys when it has the keyboard, else the base class.
    // A key that finds no widget with the keyboard (a batch-name edit ended by a click on something
    // that takes no focus) gives it to the view first, so the key's release (a held Y or Z) goes
    // there too. The view's handler is called directly: a key event sent to it would climb back
    // up here.
    if (image_view && !QApplication::focusWidget() && image_view->isVisible() && image_view->isEnabled()) {
        image_view->setFocus(Qt::OtherFocusReason);
    }
    if (image_view && QApplication::focusWidget() == image_view) {
        event->ignore();
        static_cast<QObject*>(image_view)->event(event);
        if (event->isAccepted()) return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat() && event->key() == Qt::Key_K && event->modifiers() == Qt::NoModifier) {
        _hide_shortcut_overlay();
        return;
    }
    QMainWindow::keyReleaseEvent(event);
}

void MainWindow::adjust_exposure(double delta) {
    ImageModel& model = *image_model_;
    if (model.selected_images.empty()) {
        main_window_log().debug("Exposure key with no image selected");
        return;
    }
    try {
        const ResettableSlider* slider = operations_panel->exposure_slider;
        const double value = std::clamp(slider->value() / 100.0 + delta, slider->minimum() / 100.0,
                                        slider->maximum() / 100.0);
        model.set_exposure_adjustment(value);
        // Without a current image nothing else brings the panel in step with the selection, and
        // the next press starts from what the panel shows.
        if (!model.current_image) update_main_view();
    } catch (const std::exception& error) {
        main_window_log().error("Error adjusting exposure via shortcut: {}", error.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Shortcut overlay

void MainWindow::_register_shortcut_widgets() {
    ImageOperationsPanel* panel = operations_panel;
    const std::pair<const char*, QWidget*> anchors[] = {
        {"F", panel->negative_button},
        {"S", panel->smart_tone_button},
        {"B", panel->bw_button},
        {"D", panel->dust_removal_button},
        {"A", panel->wb_auto_button},
        {"Shift+A", panel->wb_manual_button},
        {"U", panel->wb_eyedropper_button},
        {"Shift+U", panel->film_base_pick_button},
        {"C", panel->auto_detect_crop_button},
        {"Alt+R", panel->auto_deskew_button},
        {"X", panel->crop_reset_button},
        {"R", panel->auto_rotate_button},
        {"Q", panel->rotate_ccw_button},
        {"W", panel->rotate_cw_button},
        {"E", panel->mirror_button},
        {"Cmd+C", panel->copy_attributes_button},
        {"Cmd+V", panel->paste_attributes_button},
        {"Cmd+R", panel->reset_button},
    };
    for (const auto& [key, widget] : anchors) {
        if (widget) shortcut_manager->register_widget(QString::fromLatin1(key), widget);
    }
}

void MainWindow::_show_shortcut_overlay() {
    // A control scrolled out of the panel's view is visible to the toolkit but not on screen: its
    // bubble would point at whatever lies there.
    std::vector<ShortcutOverlay::Hint> hints;
    for (const auto& [widget, key] : shortcut_manager->get_widget_hints()) {
        if (on_screen(widget)) hints.emplace_back(widget, key);
    }
    shortcut_overlay->set_hints(hints);
    const std::vector<ShortcutOverlay::GroupedHint> groups = {
        {view_stack,
         {{QStringLiteral("Space"), QStringLiteral("Work / Final")},
          {QStringLiteral("Y (hold)"), QStringLiteral("Before / After")},
          {QStringLiteral("Z (hold)"), QStringLiteral("Zoom Magnifier")},
          {QStringLiteral("R Click"), QStringLiteral("Next Image")},
          {hint_key("\u21e7+R Click", "Shift+R Click"), QStringLiteral("Previous Image")},
          {hint_key("\u2318+Del", "Cmd+Backspace"), QStringLiteral("Remove Image")}}},
        {on_screen(operations_panel->exposure_slider) ? operations_panel->exposure_slider : nullptr,
         {{QStringLiteral("-/="), QStringLiteral("Exposure \u00b10.25")}}},
        {hot_folder_manager->preset_selector, {{QStringLiteral("1-9"), QStringLiteral("Apply Preset")}}},
        {thumbnail_scroll,
         {{hint_key("\u2318I", "Cmd+I"), QStringLiteral("Insert Section Break")},
          {hint_key("\u21e7\u2318I", "Cmd+Shift+I"), QStringLiteral("Remove Next Break")},
          {hint_key("\u21e7\u2318A", "Cmd+Shift+A"), QStringLiteral("Select Current Section")},
          {hint_key("\u2318\u2190", "Cmd+\u2190"), QStringLiteral("Previous Section")},
          {hint_key("\u2318\u2192", "Cmd+\u2192"), QStringLiteral("Next Section")}}},
    };
    shortcut_overlay->set_grouped_hints(groups);
    shortcut_overlay->show_overlay();
}

void MainWindow::_hide_shortcut_overlay() { shortcut_overlay->hide_overlay(); }

}  // namespace framory
