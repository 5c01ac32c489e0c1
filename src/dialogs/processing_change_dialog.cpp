/*
 * Holds up start-up when the saved session was processed under another revision, until the user
 * decides. confirm_processing_change reads and parses the session file, needs_notice judges the
 * parsed document, and processing_change_dialog builds the box without running it. Continuing
 * writes the same document back with just the revision key replaced, while quitting returns before
 * anything is written.
 */
#include "dialogs/processing_change_dialog.h"

#include "core/atomic_file.h"
#include "core/constants.h"
#include "core/json_io.h"
#include "core/logging_config.h"

#include <nlohmann/json.hpp>

#include <QMessageBox>
#include <QPushButton>

namespace framory {
namespace {

Logger& notice_log() { return get_logger("dialogs.processing_change_dialog"); }

constexpr const char* SESSION_FILE_NAME = "session.json";
constexpr const char* REVISION_KEY = "processing_revision";

// Whether the session lists images under a revision other than the current one.
bool needs_notice(const OrderedJson& session) {
    // Guards the key lookups below and also the later assignment to the revision key, which needs
    // an object.
    if (!session.is_object()) return false;
    const auto images = session.find("images");
    if (images == session.end() || !py_truthy(*images)) return false;
    const auto revision = session.find(REVISION_KEY);
    const OrderedJson stored = revision == session.end() ? OrderedJson(0) : *revision;
    return !py_equal(stored, OrderedJson(ImageProcessing.PROCESSING_REVISION));
}

}  // namespace

std::pair<std::unique_ptr<QMessageBox>, QPushButton*> processing_change_dialog(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QStringLiteral("Image processing has changed"));
    box->setText(QStringLiteral("Image processing has changed"));
    box->setInformativeText(
        QStringLiteral("This update changes how images are processed. Images in your current session may look "
                       "different, even though your adjustments are unchanged.\n\n"
                       "Continue to review the results, or quit and reopen the previous version to finish your "
                       "session there."));
    QPushButton* continue_button = box->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    QPushButton* quit_button = box->addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    box->setDefaultButton(continue_button);
    box->setEscapeButton(quit_button);
    // The button belongs to the box, so the returned pointer is valid only while the box is alive.
    return {std::move(box), continue_button};
}

bool confirm_processing_change(const std::string& settings_dir) {
    const std::string path = join_path(settings_dir, {SESSION_FILE_NAME}, '/');
    const std::optional<std::string> bytes = read_file_bytes(path);
    if (!bytes) return true;
    std::optional<OrderedJson> session = parse_json(*bytes);
    if (!session || !needs_notice(*session)) return true;

    auto [box, continue_button] = processing_change_dialog(nullptr);
    box->exec();
    // With custom buttons the value exec() returns is opaque, so the clicked button itself is
    // compared with Continue.
    if (box->clickedButton() != continue_button) return false;

    (*session)[REVISION_KEY] = ImageProcessing.PROCESSING_REVISION;
    std::string error;
    // A failed write is only logged and start-up goes on. Without the new revision on disk, the
    // next start asks again.
    if (!write_file_atomically(path, dump_json(*session, JsonWriteStyle{.indent = 2}), &error)) {
        notice_log().warning("Could not persist processing-change acknowledgement: {}", error);
    }
    return true;
}

}  // namespace framory
