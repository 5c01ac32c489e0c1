// MainWindow: the tethering controller and the camera group of the capture tool bar (status dot,
// Connect, shutter, batch name). The window never talks to a camera backend: it makes the
// controller the settings ask for, wires its signals, mirrors its state on the widgets and the
// status line, and hands every capture to the single intake.
#include "app/main_window.h"

#include "config.h"
#include "core/gui/message_box.h"
#include "core/gui/prompter.h"
#include "core/logging_config.h"
#include "hardware/hot_folder.h"
#include "models/image_model.h"
#include "services/telemetry_service.h"
#include "tether/compat/framory_adapter.h"
#include "ui_widgets/group_frame.h"
#include "ui_widgets/status_message_label.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>

#ifdef __APPLE__
#include "hardware/tethering.h"
#endif

namespace framory {
namespace {

using tether::CameraEntry;
using tether::TetheringState;

// Creates the tethering controller the settings ask for and shows its state on a few widgets and
// the status line. Controller signals, button clicks and the batch name field end in slots here,
// and on_tethering_state_changed works out the whole look afresh from the controller's current
// data. A controller is created, wired and then told to scan; on release it is shut down,
// disconnected and destroyed. The pointer can be empty between the two, so code that uses it tests
// it first. Two remembered ids last between calls: the camera being indexed and the connected
// camera already reported.
constexpr const char* DEFAULT_TETHERING_BACKEND = "vantrel";
constexpr const char* LEGACY_TETHERING_BACKEND = "gphoto2";

// What the camera group shows for one state.
struct TetherWidgetState {
    QString tooltip;
    // The defaults describe a disconnected camera that can be connected. The state switch sets
    // only what differs, so a state that leaves a field alone gets the value given here.
    QString button_text = QStringLiteral("Connect");
    QString dot_colour = QStringLiteral("gray");
    bool connect_enabled = true;
    bool shutter_enabled = false;
};

}  // namespace

// Only an empty setting falls back to the default. Other text is returned unchecked, and
// create_tethering_controller treats whatever isn't the legacy name like the default.
std::string configured_tethering_backend(const AppConfig& config) {
    return config.tethering_backend.empty() ? DEFAULT_TETHERING_BACKEND : config.tethering_backend;
}

std::unique_ptr<tether::TetheringControllerBase> create_tethering_controller(std::shared_ptr<const AppConfig> config,
                                                                              QObject* parent,
                                                                              const TetheringBackendFactory& make_backend) {
    // A null config selects the default backend. The name is held in its own string because config
    // is moved into the constructor below.
    const std::string backend = config ? configured_tethering_backend(*config) : DEFAULT_TETHERING_BACKEND;
    if (backend == LEGACY_TETHERING_BACKEND) {
#ifdef __APPLE__
        return std::make_unique<GPhotoController>(std::move(config), parent);
#else
        main_window_log().warning("gphoto2 is macOS-only; using Vantrel instead");
#endif
    }
    return std::make_unique<tether::TetheringController>(std::move(config), make_backend, parent);
}

// A text "FOO_BAR" is lowered, split into "foo" and "bar", and returned as "Foo Bar". fromLatin1
// gets only a pointer here, so the text behind it must be null-terminated.
QString tethering_state_label(TetheringState state) {
    QStringList words = QString::fromLatin1(tether::to_text(state).data()).toLower().split(QLatin1Char('_'));
    for (QString& word : words) {
        // Two underscores in a row, or one at either end, give an empty word that has no first
        // character to raise.
        if (!word.isEmpty()) word[0] = word[0].toUpper();
    }
    return words.join(QLatin1Char(' '));
}

QString clean_tethering_batch_name(const QString& text) {
    // Word characters of any script (letters, digits, "_"), "-" and "." stay.
    static const QRegularExpression not_allowed(QStringLiteral("[^\\w\\-.]"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    // The order matters: inner spaces become underscores before the filter, which would otherwise
    // delete them, and the edges are cut last because the filter can expose a new one. " .My Roll
    // #3- " turns into ".My_Roll_#3-", then ".My_Roll_3-", then "My_Roll_3". Text made only of
    // dots and dashes comes back empty.
    QString name = text.trimmed();
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    name.remove(not_allowed);
    qsizetype first = 0;
    qsizetype last = name.size();
    // Underscores aren't edge characters, so a leading or trailing one is kept.
    const auto is_edge = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('-'); };
    while (first < last && is_edge(name[first])) ++first;
    while (last > first && is_edge(name[last - 1])) --last;
    return name.mid(first, last - first);
}

std::unique_ptr<tether::TetheringControllerBase> MainWindow::create_tethering_controller() {
    // The namespace has to be spelled out, as the bare name would find this member function, which
    // takes no arguments. The parent is null so that the unique_ptr is the only owner.
    return framory::create_tethering_controller(config, nullptr, tethering_backend_factory);
}

// ---------------------------------------------------------------------------------------------
// Wiring

void MainWindow::connect_tethering_area() {
    connect(tethering_connect_button, &QPushButton::clicked, this, &MainWindow::on_tethering_connect_clicked);
    connect(tethering_shutter_button, &QPushButton::clicked, this, &MainWindow::on_tethering_shutter_clicked);
    // editingFinished comes on Return or loss of focus, not on each key, so the text isn't cleaned
    // while it is being typed.
    connect(tethering_batch_name, &QLineEdit::editingFinished, this, &MainWindow::on_tethering_batch_name_changed);
    _update_tethering_ui_visibility();
    if (tethering_controller) {
        _connect_tethering_signals();
    } else {
        // The argument hardly matters: with no controller the slot forces DISCONNECTED and shows
        // the group as disabled or unavailable.
        on_tethering_state_changed(TetheringState::DISCONNECTED);
    }
}

void MainWindow::_update_tethering_ui_visibility() {
    // Only shows or hides the group; a running controller isn't stopped by this.
    hot_folder_manager->tethering_group->setVisible(config->tethering_enabled);
}

void MainWindow::_connect_tethering_signals() {
    // The raw pointer is kept to compare with the member after the scan has started.
    tether::TetheringControllerBase* controller = tethering_controller.get();
    if (!controller) return;
    using Base = tether::TetheringControllerBase;
    // Run this once for a controller. These connections aren't unique, so a second run would make
    // one signal call its slot twice.
    connect(controller, &Base::state_changed, this, &MainWindow::on_tethering_state_changed);
    connect(controller, &Base::cameras_detected, this, &MainWindow::on_cameras_detected);
    connect(controller, &Base::image_captured, this, &MainWindow::on_image_captured_tethered);
    connect(controller, &Base::error_occurred, this, &MainWindow::on_tethering_error);
    connect(controller, &Base::disconnected, this, &MainWindow::on_tethering_disconnected);
    // The three signals below, like the shutter, are used only if the controller says it has the
    // optional members.
    if (controller->has_optional_members()) {
        connect(controller, &Base::warning_occurred, this, &MainWindow::on_tethering_warning);
        connect(controller, &Base::cataloging_changed, this, &MainWindow::on_tethering_cataloging_changed);
        connect(controller, &Base::raw_file_downloaded, this, &MainWindow::on_tethering_raw_file_downloaded);
    }
    // A platform without camera support (or a missing bridge) reports it now, as an error.
    controller->start_scan();
    // start_scan can report an error at once, and that slot shows a message box, during which the
    // controller may be released or replaced. Only the address is compared, so a destroyed object
    // isn't touched.
    if (tethering_controller.get() == controller) on_tethering_state_changed(controller->get_state());
}

void MainWindow::_start_tethering_controller() {
    main_window_log().info("Enabling Tethering...");
    // The assignment destroys a previous controller without the shutdown steps, so
    // _release_tethering_controller has to run before this if there is one.
    tethering_controller = create_tethering_controller();
    _connect_tethering_signals();
    // Passes on a name already in the field, for which editingFinished won't fire again.
    on_tethering_batch_name_changed();
    if (tethering_controller) on_tethering_state_changed(tethering_controller->get_state());
}

bool MainWindow::_release_tethering_controller() {
    if (!tethering_controller) return false;
    // Shut down while still connected, so signals raised by the shutdown reach the slots with the
    // pointer still set. Only then are the connections cut and the object destroyed.
    tethering_controller->shutdown_helper();
    tethering_controller->disconnect(this);
    tethering_controller.reset();
    // A leftover id could make the next controller's camera on the same port look as if it were
    // being indexed.
    _cataloging_camera_id.reset();
    // Runs after the reset, so the slot sees no controller and reads nothing from the old one.
    on_tethering_state_changed(TetheringState::DISCONNECTED);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Buttons

void MainWindow::on_tethering_connect_clicked() {
    if (!tethering_controller) return;
    const TetheringState state = tethering_controller->get_state();
    // ERROR counts as disconnected here, so a click is also the way to try again. In the scanning,
    // connecting and capturing states a click does nothing.
    if (state == TetheringState::DISCONNECTED || state == TetheringState::ERROR) {
        const std::vector<CameraEntry> cameras = tethering_controller->get_detected_cameras();
        if (cameras.size() == 1) {
            tethering_controller->connect_camera(cameras.front().port);
        } else if (cameras.size() > 1) {
            _choose_tethering_camera(cameras);
        }
    } else if (state == TetheringState::CONNECTED) {
        tethering_controller->disconnect_camera();
    }
}

// The list must not be empty, because the first row is preselected without a check. The caller
// comes here only with two or more cameras.
void MainWindow::_choose_tethering_camera(const std::vector<CameraEntry>& cameras) {
    QStringList rows;
    for (const CameraEntry& camera : cameras) rows << QStringLiteral("%1 (%2)").arg(camera.model, camera.port);
    QInputDialog chooser(this);
    chooser.setWindowTitle(QStringLiteral("Select Camera"));
    chooser.setLabelText(QStringLiteral("Choose a camera to connect:"));
    chooser.setComboBoxItems(rows);
    chooser.setComboBoxEditable(false);
    chooser.setTextValue(rows.front());
    if (prompter().run_dialog(chooser) != QDialog::Accepted) return;
    // rows was built from cameras in the same order, so the position found is also the index into
    // cameras. Of two equal rows, the first is taken.
    const qsizetype row = rows.indexOf(chooser.textValue());
    // The list may have changed while the chooser was open.
    if (row < 0 || !tethering_controller) return;
    tethering_controller->connect_camera(cameras[static_cast<std::size_t>(row)].port);
}

void MainWindow::on_tethering_shutter_clicked() {
    if (tethering_controller && tethering_controller->has_optional_members()) tethering_controller->capture_image();
}

// ---------------------------------------------------------------------------------------------
// State on the widgets

void MainWindow::on_tethering_state_changed(TetheringState state) {
    main_window_log().debug("Tethering state: {}", tether::to_text(state));
    tether::TetheringControllerBase* controller = tethering_controller.get();
    const bool enabled = config->tethering_enabled;
    const std::optional<CameraEntry> connected =
        controller ? controller->get_connected_camera_info() : std::optional<CameraEntry>();
    const QString model = connected && !connected->model.isEmpty() ? connected->model : QStringLiteral("Unknown");
    const std::vector<CameraEntry> cameras = controller ? controller->get_detected_cameras() : std::vector<CameraEntry>();
    // Indexing is matched by port alone, and only while the controller reports a connected camera.
    const bool indexing = connected && _cataloging_camera_id && connected->port.toStdString() == *_cataloging_camera_id;

    // Without tethering or without a controller the camera counts as disconnected.
    if (!enabled || !controller) state = TetheringState::DISCONNECTED;
    const QString word = tethering_state_label(state);
    TetherWidgetState shown;
    shown.tooltip = QStringLiteral("Tethering Status: ") + word;

    // Tested before the controller, so switched-off tethering reads as disabled and not as a
    // service that is unavailable.
    if (!enabled) {
        shown.connect_enabled = false;
        shown.tooltip = QStringLiteral("Tethering Status: Disabled in Preferences");
    } else if (!controller) {
        shown.button_text = QStringLiteral("Unavailable");
        shown.connect_enabled = false;
        shown.tooltip = QStringLiteral("Tethering Status: Service unavailable");
    } else {
        switch (state) {
            case TetheringState::DISCONNECTED:
                // The number of detected cameras decides what the button offers: none disables it,
                // one keeps "Connect", and more ask for a choice, in line with what
                // on_tethering_connect_clicked does.
                if (cameras.empty()) {
                    shown.button_text = QStringLiteral("No camera");
                    shown.connect_enabled = false;
                    shown.tooltip = QStringLiteral("Tethering: Waiting for a USB camera");
                } else if (cameras.size() == 1) {
                    const QString name = cameras.front().model.isEmpty() ? QStringLiteral("Camera") : cameras.front().model;
                    shown.tooltip += QStringLiteral("\nCamera: ") + name;
                } else {
                    shown.button_text = QStringLiteral("Choose camera…");
                    shown.tooltip += QStringLiteral("\n%1 cameras are available").arg(cameras.size());
                }
                break;
            case TetheringState::SCANNING:
                shown.dot_colour = QStringLiteral("yellow");
                shown.button_text = QStringLiteral("Scanning...");
                shown.connect_enabled = false;
                break;
            case TetheringState::CONNECTING:
                shown.dot_colour = QStringLiteral("yellow");
                shown.button_text = QStringLiteral("Connecting...");
                shown.connect_enabled = false;
                break;
            case TetheringState::CONNECTED:
                shown.dot_colour = QStringLiteral("lightgreen");
                shown.button_text = QStringLiteral("Disconnect");
                // The state can be CONNECTED while no camera info is available; the tooltip then
                // goes without the camera and port lines.
                if (connected) {
                    const QString port = connected->port.isEmpty() ? QStringLiteral("Unknown") : connected->port;
                    shown.tooltip += QStringLiteral("\nCamera: ") + model + QStringLiteral("\nPort: ") + port;
                }
                break;
            case TetheringState::CAPTURING:
                shown.dot_colour = QStringLiteral("orange");
                shown.button_text = QStringLiteral("Capturing...");
                shown.connect_enabled = false;
                break;
            // The button keeps its default text and stays enabled, so the user can connect again
            // after an error.
            case TetheringState::ERROR:
                shown.dot_colour = QStringLiteral("red");
                shown.tooltip += QStringLiteral("\nCheck console for errors.");
                break;
        }
    }

    if (state == TetheringState::CONNECTED) {
        if (connected) {
            std::string camera_id = connected->port.toStdString();
            // The port identifies the camera; the model and then a fixed text stand in when it is
            // empty. Port "" with model "X1" gives "X1".
            if (camera_id.empty()) camera_id = connected->model.toStdString();
            if (camera_id.empty()) camera_id = "unknown-camera";
            // An empty optional is unequal to any string, so the first connection passes. The id
            // is stored even without telemetry, so repeated calls for the same camera skip this
            // block.
            if (camera_id != _telemetry_connected_camera_id) {
                if (telemetry) telemetry->track("tethering_connected", OrderedJson{{"camera_model", model.toStdString()}});
                _telemetry_connected_camera_id = camera_id;
            }
        }
        // controller can't be null here: without one, the state was set to DISCONNECTED above.
        shown.shutter_enabled = controller->has_optional_members() && controller->can_capture_image();
    } else {
        // Each new connection is reported once.
        _telemetry_connected_camera_id.reset();
    }
    if (indexing) shown.tooltip += QStringLiteral("\nIndexing existing files on the camera card. New captures can still be taken.");

    // A round dot: a radius above half the dot's size would leave it square.
    const int radius = std::min(tethering_status_indicator->width(), tethering_status_indicator->height()) / 2;
    tethering_status_indicator->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: %2px;").arg(shown.dot_colour).arg(radius));
    tethering_status_indicator->setToolTip(shown.tooltip);
    tethering_connect_button->setToolTip(shown.tooltip);
    tethering_connect_button->setText(shown.button_text);
    tethering_connect_button->setEnabled(shown.connect_enabled);
    tethering_shutter_button->setEnabled(shown.shutter_enabled);

    // With tethering switched off the widgets are still updated, but the status line is left to
    // other messages.
    if (!enabled) return;
    if (!controller) {
        status_label->setText(QStringLiteral("Tethering: Service unavailable"));
    } else if (indexing) {
        // Tested before the connected case, which would otherwise hide the indexing note, since
        // indexing also needs a connected camera.
        status_label->setText(QStringLiteral("Tethering: ") + model + QStringLiteral(" — indexing camera card; capture is ready"));
    } else if (state == TetheringState::CONNECTED && connected) {
        status_label->setText(QStringLiteral("Tethering: Connected — ") + model);
    } else {
        status_label->setText(QStringLiteral("Tethering: ") + word);
    }
}

// ---------------------------------------------------------------------------------------------
// Controller signals

void MainWindow::on_cameras_detected(const std::vector<CameraEntry>& cameras) {
    if (!tethering_controller) return;
    QStringList listed;
    for (const CameraEntry& camera : cameras) listed << camera.model + QStringLiteral(" (") + camera.port + QLatin1Char(')');
    main_window_log().debug("Cameras detected: [{}]", listed.join(QStringLiteral(", ")).toStdString());
    // The list in the signal is only logged. The widgets are refreshed from what the controller
    // itself returns at this moment.
    on_tethering_state_changed(tethering_controller->get_state());
}

void MainWindow::on_image_captured_tethered(const QString& path) {
    if (!tethering_controller) return;
    main_window_log().debug("Tethered capture: {}", path.toStdString());
    on_image_load_with_auto_process(path);
    // The intake may have refused the file (reported there): Follow selects only an image that
    // is in the workspace.
    const std::string key = _workspace_key(path);
    // Returning here leaves whatever the intake put on the status line instead of claiming a
    // capture.
    if (!image_model_->is_loaded(key)) return;
    if (follow_checkbox && follow_checkbox->isChecked()) _follow_arrival({key});
    status_label->setText(QStringLiteral("Tethering: Captured ") + QFileInfo(path).fileName());
}

void MainWindow::on_tethering_raw_file_downloaded(const QString& path) {
    set_status_message(QStringLiteral("RAW files are being saved to the tether folder but are not imported into "
                                      "Framory. They can slow tethered capture; use JPEG-only on the camera for "
                                      "the smoothest workflow."),
                       ActivityPriority::WARNING, true, "tethering_raw_file", OrderedJson{{"path", path.toStdString()}});
}

void MainWindow::on_tethering_error(const QString& message) {
    if (!tethering_controller) return;
    main_window_log().error("Tethering error: {}", message.toStdString());
    // The error is logged before the message box opens, and the highlighted status message follows
    // it, so its highlight time doesn't start while the box is still to be shown.
    framory::show_error(this, QStringLiteral("Tethering Error"), message);
    set_status_message(QStringLiteral("Tethering: Error - ") + message, ActivityPriority::ERROR, true);
}

void MainWindow::on_tethering_warning(const QString& message) {
    main_window_log().warning("Tethering warning: {}", message.toStdString());
    // A warning is logged, highlighted and recorded, but unlike an error it opens no message box.
    set_status_message(QStringLiteral("Tethering: ") + message, ActivityPriority::WARNING, true);
}

void MainWindow::on_tethering_disconnected(const QString& message) {
    if (!tethering_controller) return;
    main_window_log().info("Tethering disconnected: {}", message.toStdString());
    // Plain label text: it gets no highlight and isn't added to the activity log.
    status_label->setText(QStringLiteral("Tethering: ") + message);
}

void MainWindow::on_tethering_cataloging_changed(const QString& camera_id, bool active) {
    const std::string id = camera_id.toStdString();
    if (active) {
        _cataloging_camera_id = id;
    } else if (_cataloging_camera_id == id) {
        _cataloging_camera_id.reset();
    }
    if (tethering_controller) on_tethering_state_changed(tethering_controller->get_state());
}

void MainWindow::on_tethering_batch_name_changed() {
    if (!tethering_batch_name) return;
    const QString cleaned = clean_tethering_batch_name(tethering_batch_name->text());
    // Written back only if cleaning changed something, which spares the cursor and undo history.
    // setText doesn't emit editingFinished, so this slot isn't called again by it.
    if (cleaned != tethering_batch_name->text()) tethering_batch_name->setText(cleaned);
    if (tethering_controller) tethering_controller->set_batch_name(cleaned);
}

}  // namespace framory
