/*
 * Turns the workspace's edited images into a folder of plain pictures with crop boxes beside them,
 * one image per pass of a single loop. A pass lets pending events run, copies the image's state
 * under the model's lock, decodes and shrinks the source, writes it under a free name and then
 * records its box. YOLO boxes go to disk at once, while CSV rows gather in memory and are written
 * after the loop. The set of taken names ties the passes together, and an image that cannot be
 * read or written is counted while the loop goes on.
 */
#include "services/training_export.h"

#include "core/ascii_text.h"
#include "core/atomic_file.h"
#include "core/gui/message_box.h"
#include "core/logging_config.h"
#include "core/pymath.h"
#include "models/image_model.h"
#include "services/export_manager.h"
#include "utils/image_utils.h"

#include <QCoreApplication>
#include <QDateTime>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

namespace framory {
namespace {

namespace fs = std::filesystem;

Logger& training_log() { return get_logger("services.training_export"); }

const QString TITLE = QStringLiteral("Export Training Data");
const QString ERROR_TITLE = QStringLiteral("Export Training Data Error");

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Decides whether the encoder is given a JPEG quality. The dot belongs to the compared text, as
// path::extension() includes it.
bool is_jpeg_extension(const std::string& ext) {
    const std::string lower = ascii_lower(ext);
    return lower == ".jpg" || lower == ".jpeg" || lower == ".jpe";
}

// What two written images must not share: the file name, and for YOLO also the stem, which
// names the annotation file. Compared without case, as case-insensitive file systems do.
std::string name_key(const fs::path& name, bool by_stem) {
    return ascii_lower(by_stem ? name.stem().string() : name.string());
}

// The source's own file name, or with "_2", "_3", ... before the extension when an earlier
// image of this export took it, so an annotation always describes the picture beside it.
fs::path unique_output_name(const fs::path& name, bool by_stem, const std::set<std::string>& taken) {
    fs::path candidate = name;
    // The number goes on the original stem each time, so a third "a.jpg" becomes "a_3.jpg", not
    // "a_2_3.jpg". By stem, "a.png" after "a.jpg" becomes "a_2.png", since both would otherwise
    // claim "a.txt".
    for (int n = 2; taken.count(name_key(candidate, by_stem)) != 0; ++n)
        candidate = fmt::format("{}_{}{}", name.stem().string(), n, name.extension().string());
    return candidate;
}

// What an image contributes, read from its live state after the events of the previous step.
struct ImageSnapshot {
    std::string filepath;
    CropRect crop;
    ImageTransformation transformation;
};

std::optional<ImageSnapshot> snapshot(const ImageModel& model, const std::string& path) {
    // The lock is held until the return value is built, so crop and transformation come from the
    // same moment. The slow decoding and writing then work on the copy without holding it.
    auto lock = model.lock_states();
    const std::shared_ptr<ImageState> state = model.images().get(path);
    if (!state) return std::nullopt;
    return ImageSnapshot{state->filepath, state->crop_rect, state->transformation};
}

// Turns a failed write into an exception, so that the callers' catch blocks count and show it like
// other failures.
void write_or_throw(const fs::path& path, std::string_view data) {
    std::string error;
    if (!write_file_atomically(path.string(), data, &error))
        throw std::runtime_error(fmt::format("Could not write {}: {}", path.string(), error));
}

}  // namespace

std::string yolo_annotation_line(int x, int y, int w, int h, int image_width, int image_height) {
    const double width = image_width;
    const double height = image_height;
    // A box at 300,60 of size 200x80 in an 800x400 image gives "0 0.500000 0.250000 0.250000
    // 0.200000". Halving by 2.0 keeps the half pixel of an odd size. The image sizes must not be
    // zero.
    return fmt::format("0 {:.6f} {:.6f} {:.6f} {:.6f}", (x + w / 2.0) / width, (y + h / 2.0) / height, w / width,
                       h / height);
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // Doubling inner quotes keeps them from ending the field: a"b becomes "a""b".
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::optional<TrainingExportOptions> ask_training_export_options(QWidget* parent) {
    ExportTrainingDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.get_options();
}

std::optional<TrainingExportResult> export_training_data(TrainingExportHost& host, ImageModel& model,
                                                         const ExportManager& manager,
                                                         const TrainingOptionsAsker& ask_options) {
    QWidget* parent = host.dialog_parent();
    // The list is fixed here. Images edited while the export runs are not picked up, and removed
    // ones are noticed by the snapshot in the loop.
    const std::vector<std::string> paths = model.get_edited_images();
    if (paths.empty()) {
        show_info(parent, TITLE, QStringLiteral("No edited images to export for training."));
        return std::nullopt;
    }
    const std::optional<TrainingExportOptions> options = ask_options(parent);
    if (!options) return std::nullopt;
    if (options->output_dir.empty()) {
        show_warning(parent, TITLE, QStringLiteral("No output directory selected."));
        return std::nullopt;
    }

    const std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    const fs::path out_dir = fs::path(options->output_dir) / ("export_" + stamp);
    std::error_code ec;
    // Missing parent folders are made too. The error_code form reports a failure through ec
    // instead of throwing, which matters because no try block surrounds it.
    fs::create_directories(out_dir, ec);
    if (ec) {
        show_error(parent, QStringLiteral("Export Error"),
                   QStringLiteral("Could not create: %1\n%2").arg(qs(out_dir.string()), qs(ec.message())));
        return std::nullopt;
    }

    // Any format text other than exactly "CSV" selects YOLO.
    const bool csv = options->format == "CSV";
    const int total = static_cast<int>(paths.size());
    TrainingExportResult result;
    result.output_dir = out_dir.string();
    host.show_progress(total, QStringLiteral("Exporting %1 images...").arg(total));
    std::vector<std::string> csv_rows;
    std::set<std::string> taken;
    if (csv) csv_rows.push_back("filename,x,y,width,height,rotation");

    for (int i = 1; i <= total; ++i) {
        const std::string& path = paths[static_cast<std::size_t>(i - 1)];
        host.update_progress(i);
        host.set_status_text(
            QStringLiteral("Exporting %1/%2: ").arg(i).arg(total) + qs(fs::path(path).filename().string()));
        // Lets the window repaint and react during this long loop. It must come before the
        // snapshot, because the handlers it runs can change or remove the image.
        QCoreApplication::processEvents();

        // The pending events may have removed the image.
        const std::optional<ImageSnapshot> image = snapshot(model, path);
        if (!image) {
            training_log().warning("Training export: {} was removed from the workspace", path);
            ++result.errors;
            continue;
        }
        const bool cropped = image->crop.is_present();
        // Without this option an uncropped image is still written and counted as exported, but
        // gets no annotation file or CSV row.
        if (options->exclude_uncropped && !cropped) {
            ++result.skipped;
            continue;
        }
        try {
            // IMREAD_COLOR gives three channels and applies the EXIF orientation. An unreadable
            // file yields an empty matrix, hence the check below.
            const cv::Mat decoded = cv::imread(image->filepath, cv::IMREAD_COLOR);
            if (decoded.empty()) {
                training_log().warning("Training export: could not read {}", image->filepath);
                ++result.errors;
                continue;
            }
            const cv::Mat written = resize_image(decoded, model.max_dimension());

            // Only the file name is used, so everything stays inside the new folder.
            const fs::path name = unique_output_name(fs::path(image->filepath).filename(), !csv, taken);
            const std::string ext = name.extension().string();
            std::vector<int> params;
            // Other formats keep the encoder's default parameters.
            if (is_jpeg_extension(ext)) params = {cv::IMWRITE_JPEG_QUALITY, manager._get_validated_jpeg_quality()};
            std::vector<uchar> bytes;
            std::string write_error;
            // The encoder is chosen by extension, and one OpenCV does not know raises an exception
            // that the catch below handles. When encoding itself answers false, the write is not
            // tried and write_error stays empty in the log line.
            if (!cv::imencode(ext, written, bytes, params) ||
                !write_file_atomically((out_dir / name).string(),
                                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                       &write_error)) {
                training_log().warning("Training export: could not write {} {}", (out_dir / name).string(), write_error);
                ++result.errors;
                continue;
            }
            // Recorded only after a successful write, so a failed image leaves its name free for a
            // later one.
            taken.insert(name_key(name, !csv));

            if (cropped) {
                // The crop is stored on the turned and mirrored picture. A CSV row carries the
                // rotation with it; a YOLO line cannot, so its box is taken back onto the picture
                // as written (decoded upright, unturned).
                cv::Rect box(image->crop.x, image->crop.y, image->crop.width, image->crop.height);
                // The crop is in pixels of the full-size picture, so the turn is undone with the
                // decoded size before any scaling.
                if (!csv) box = image->transformation.inverse_transform_rect(box, decoded.size());
                // Factors from full size to written size: 4000 columns shrunk to 2000 give 0.5,
                // and a crop x of 1001 becomes 500.5, cut to 500 by the cast.
                const double sx = static_cast<double>(written.cols) / decoded.cols;
                const double sy = static_cast<double>(written.rows) / decoded.rows;
                const int x = static_cast<int>(box.x * sx);
                const int y = static_cast<int>(box.y * sy);
                const int w = static_cast<int>(box.width * sx);
                const int h = static_cast<int>(box.height * sy);
                if (csv) {
                    // Whole turns are dropped from the rotation, so 450 is written as 90.
                    csv_rows.push_back(fmt::format("{},{},{},{},{},{}", csv_field(name.string()), x, y, w, h,
                                                   py_mod(image->transformation.rotation, 360)));
                } else {
                    fs::path annotation = out_dir / name.stem();
                    // Appending keeps dots inside the stem: "a.b.jpg" gets "a.b.txt", where
                    // replace_extension would give "a.txt". Stems are unique in YOLO mode, so no
                    // annotation overwrites another.
                    annotation += ".txt";
                    write_or_throw(annotation, yolo_annotation_line(x, y, w, h, written.cols, written.rows));
                }
            }
            // Reached only when the picture and, for a cropped YOLO image, its annotation were
            // both written.
            ++result.exported;
        } catch (const std::exception& e) {
            ++result.errors;
            show_warning(parent, ERROR_TITLE, QStringLiteral("Error %1: %2").arg(qs(path), qs(e.what())));
        }
    }

    // The first row is the header, so a size of 1 means no crop was recorded and no CSV file is
    // made.
    if (csv && csv_rows.size() > 1) {
        std::string text;
        for (const std::string& row : csv_rows) text += row + "\r\n";
        try {
            write_or_throw(out_dir / "annotations.csv", text);
        } catch (const std::exception& e) {
            // Adds one error for the whole table; the images already counted as exported stay so.
            ++result.errors;
            show_warning(parent, ERROR_TITLE, QStringLiteral("Error writing CSV: %1").arg(qs(e.what())));
        }
    }

    QString final_text = QStringLiteral("Export complete: %1 exported").arg(result.exported);
    if (result.skipped > 0) final_text += QStringLiteral(", %1 skipped").arg(result.skipped);
    if (result.errors > 0) final_text += QStringLiteral(", %1 errors").arg(result.errors);
    training_log().info("Training export to {}: {}", result.output_dir, final_text.toStdString());
    result.final_text = final_text;
    // The same text goes to the status line and the closing message, for example "Export complete:
    // 5 exported, 2 skipped". Zero counts of skipped images and errors are left out.
    host.hide_progress(final_text);
    show_success(parent, QStringLiteral("Export Training Data Complete"), final_text);
    return result;
}

}  // namespace framory
