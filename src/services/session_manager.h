// The saved workspace, "session.json" in the settings directory: every loaded image with its
// edit settings, the filmstrip order, the section cuts, the selection, the batch name and the
// guide crop. Written when the main window closes, read back once at start-up.
#pragma once

#include "core/json_io.h"
#include "models/guide_crop_source.h"

#include <opencv2/core/types.hpp>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace framory {

class ImageModel;
class ImageState;

inline constexpr std::string_view SESSION_FILE_NAME = "session.json";
inline constexpr int SESSION_VERSION = 1;

// What the session restore needs of the main window. The window implements it; everything runs
// on the user-interface thread.
class SessionHost {
public:
    virtual ~SessionHost() = default;

    // The window's one image model; it lives as long as the window.
    virtual ImageModel& image_model() = 0;
    // Replaces the section cuts (not yet normalised: _rebuild_filmstrip does that).
    virtual void set_section_cuts(std::vector<int> cuts) = 0;
    // Lays the filmstrip out again in its current order, with the section dividers.
    virtual void _rebuild_filmstrip() = 0;
    virtual void update_image_count() = 0;
    virtual void on_selection_changed() = 0;
    // Whether the window has the batch-name field.
    virtual bool has_tethering_batch_name() const = 0;
    virtual void set_tethering_batch_name_text(const std::string& text) = 0;
    // Cleans the field's text and hands it on to tethering.
    virtual void on_tethering_batch_name_changed() = 0;
    virtual void set_guide_crop_source(std::optional<GuideCropSource> guide) = 0;
    virtual void _update_guide_crop_overlay() = 0;
    virtual void force_thumbnail_layout_update() = 0;
    // The restore's message boxes (warning and error boxes of the window's message helpers).
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
};

class SessionManager {
public:
    SessionManager() = delete;

    // Writes config_dir/"session.json" through a temporary file that then replaces it. Every image
    // of the model is kept, also one whose file is missing right now (a workspace on an unplugged
    // drive must come back when the drive does). False, with the old file untouched, on any error.
    static bool save_session(const std::string& config_dir, const ImageModel& image_model,
                             const std::optional<std::string>& current_image = std::nullopt,
                             const std::set<std::string>& selected_images = {}, const std::string& batch_name = {},
                             const std::optional<GuideCropSource>& guide_crop = std::nullopt,
                             const std::vector<int>& section_cuts = {});

    // The text save_session writes, built from the same arguments.
    static std::string session_text(const ImageModel& image_model,
                                    const std::optional<std::string>& current_image = std::nullopt,
                                    const std::set<std::string>& selected_images = {},
                                    const std::string& batch_name = {},
                                    const std::optional<GuideCropSource>& guide_crop = std::nullopt,
                                    const std::vector<int>& section_cuts = {});
    // Writes a session text to config_dir/"session.json" as save_session does; false (logged)
    // with the old file untouched on any error.
    static bool write_session_text(const std::string& config_dir, std::string_view text, std::string* error = nullptr);
    // Whether config_dir holds a "session.json" (false also when that cannot be told).
    static bool session_file_exists(const std::string& config_dir);

    // Restores the file into the window: images with their settings (an image whose file is
    // missing is restored too, marked missing, and reported), order, section cuts, selection,
    // batch name and guide crop. True when there is no file or everything came back; false after
    // a warning box when images are missing or refused (an image whose record is malformed is
    // refused alone, and the box names a copy of the file that keeps its record), after an error
    // box when the file cannot be read or holds a malformed field outside the image records, and
    // silently for an unsupported version. The file is never deleted here.
    static bool load_session(const std::string& config_dir, SessionHost& main_window);
};

// A session file that can be parsed but holds a value of the wrong shape or range.
class SessionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The pieces of the file, open to tests.

// The image record of a state, keys in the order of the file.
OrderedJson session_image_record(const ImageState& state);
// Fills the saved fields of a state from a record; a missing key leaves the field as it is (a
// fresh state holds the reader's defaults). Throws SessionFormatError on a field of the wrong
// type or an integer out of range. A rotation other than 0, 90, 180 or 270 reads as 0, with a
// warning (so does the guide crop's source_rotation below).
void read_session_image_record(const OrderedJson& record, ImageState& state);

// Brings the restored fields of a state into the ranges the program works in, logging each
// change: every slider value into its control's range (exposure -2..2, saturation, temperature
// and tint -100..100, clips 0..10 and 0..5, deskew -5..5 degrees), grey point and film base
// into 0..255, film slopes into 0.4..2.5, sizes that are not positive dropped, and the crop into
// the picture. `picture` is the source's size as its file gives it (before the image's own
// rotation), when known; without it the restored original size serves. A crop that keeps no
// area inside the picture is dropped, so no image comes back cropped to nothing.
void keep_restored_state_in_range(ImageState& state, const std::optional<cv::Size>& picture);

// The guide crop's keys, those present and no others.
OrderedJson guide_crop_to_json(const GuideCropSource& guide);
GuideCropSource guide_crop_from_json(const OrderedJson& object);

// The saved cuts that are integers or texts of decimal digits; every other entry is dropped.
std::vector<int> read_section_cuts(const OrderedJson& cuts);

// The text of the warning box that lists the images that could not be restored.
std::string session_load_warning_text(const std::vector<std::string>& failed_paths);

}  // namespace framory
