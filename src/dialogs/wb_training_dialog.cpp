/*
 * Gathers the images that carry a hand-set grey point and writes each as a PNG with a line in a
 * text index. refresh() stores the collected pairs, and export_data() exports that stored list, so
 * the export follows what the table shows. Each image goes from the pre-WB stage through 8-bit
 * conversion, crop, resize and PNG encoding to an atomic write. An error in one pair is recorded
 * and the loop moves on. The index comes last and lists only images that were written.
 */
#include "dialogs/wb_training_dialog.h"

#include "core/ascii_text.h"
#include "core/atomic_file.h"
#include "core/gui/message_box.h"
#include "core/logging_config.h"
#include "models/image_model.h"
#include "utils/image_utils.h"
#include "utils/regions.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

namespace framory {
namespace {

namespace fs = std::filesystem;

Logger& wb_training_log() { return get_logger("dialogs.wb_training"); }

constexpr int MIN_CROP_SIDE = 16;
// Limits the message box only; the export result keeps every failure.
constexpr int MAX_LISTED_FAILURES = 10;
// The index is a text file with the platform's line ends.
#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

QString triple_text(const GreyPoint& g) { return QStringLiteral("(%1, %2, %3)").arg(g[0]).arg(g[1]).arg(g[2]); }

// "prewb_<stem>.png", with "_2", "_3", ... before the suffix when an earlier file of this export
// took the name (compared without case, as case-insensitive file systems do). A comma or a
// control character of the stem becomes "_": the index lists "name, R, G, B" one per line.
std::string unique_png_name(std::string stem, const std::set<std::string>& taken) {
    // The unsigned char matters: bytes of a UTF-8 name above 0x7f would be negative as signed
    // char, pass the "below 0x20" test and turn into "_". "a,b" becomes "a_b".
    std::replace_if(
        stem.begin(), stem.end(), [](unsigned char c) { return c == ',' || c < 0x20 || c == 0x7f; }, '_');
    std::string name = "prewb_" + stem + ".png";
    // With "prewb_img.png" taken, the stem "IMG" gives "prewb_IMG.png", which matches in lower
    // case, so the result is "prewb_IMG_2.png". This works only if the caller stores names in
    // lower case.
    for (int n = 2; taken.count(ascii_lower(name)) != 0; ++n) name = fmt::format("prewb_{}_{}.png", stem, n);
    return name;
}

}  // namespace

WBTrainingPairs collect_wb_training_pairs(const ImageModel& model) {
    WBTrainingPairs out;
    const std::set<std::string>& selection = model.selected_images;
    // A single selected image counts as no selection: with 0 or 1 selected the whole session is
    // collected, with 2 only those two.
    out.selection_used = selection.size() > 1;
    // Held until the return, because the loop reads the grey points from the live states.
    auto lock = model.lock_states();
    for (const auto& [path, state] : model.images()) {
        if (!state || !state->wb_grey_point_rgb) continue;
        if (out.selection_used && selection.count(path) == 0) continue;
        out.pairs.push_back({path, *state->wb_grey_point_rgb});
    }
    return out;
}

ImageBuffer crop_for_wb_training(const ImageBuffer& image, const ImageState& state) {
    if (!state.crop_rect.is_present()) return image;
    // The stored crop is in full-resolution pixels, while the cut below needs coordinates of this
    // image.
    const std::optional<cv::Rect> scaled = ImageModel::scale_crop_to_working_image(state, image);
    if (!scaled) return image;
    // A rectangle reaching outside the image would make the cut throw, hence the clamp. The
    // minimum is checked on the clamped result: 15 x 400 falls back to the whole image, 16 x 400
    // is cut.
    const cv::Rect rect = clamp_region(*scaled, image.cols, image.rows);
    if (rect.width < MIN_CROP_SIDE || rect.height < MIN_CROP_SIDE) return image;
    // A cut-out shares the memory of the full image; the clone gives the crop its own, so the
    // large buffer can be freed.
    return image(rect).clone();
}

WBTrainingExportResult export_wb_training_pairs(ImageModel& model, const std::vector<WBTrainingPair>& pairs,
                                                const std::string& folder) {
    WBTrainingExportResult result;
    // Starts empty on each call, and the folder itself is not searched for existing names, so a
    // second export into the same folder uses the same names again.
    std::set<std::string> taken;
    std::string index_lines;
    for (const WBTrainingPair& pair : pairs) {
        // Only the source's file name is used, so every file stays inside the chosen folder.
        const fs::path source_name = fs::path(pair.filepath).filename();
        // One try block per pair: whatever step throws, the remaining pairs are still exported.
        try {
            // The list may be older than the workspace, as an image can be closed after the dialog
            // was last refreshed.
            if (!model.is_loaded(pair.filepath)) throw std::runtime_error("no longer in the workspace");
            const std::optional<ImageBuffer> stage = model.get_image_at_stage(pair.filepath, PipelineStage::PRE_WB);
            if (!stage || stage->empty()) throw std::runtime_error("could not compute pre-WB image");
            std::unique_ptr<ImageState> state;
            {
                // The lock covers just the lookup and the copy. Cropping, encoding and writing
                // work on the copy, so they do not hold up other users of the states.
                auto lock = model.lock_states();
                const std::shared_ptr<ImageState> live = model.images().get(pair.filepath);
                // Checked again because the earlier test ran without this lock.
                if (!live) throw std::runtime_error("no longer in the workspace");
                state = std::make_unique<ImageState>(live->clone(false));
            }
            // Cropping before resizing applies the 1024 limit to the cut part. The other way
            // round, a 4000 x 3000 image would shrink first and leave a 1000-pixel-wide crop only
            // 256 pixels wide.
            const ImageBuffer image =
                resize_image(crop_for_wb_training(convert_16_to_8(*stage), *state), MAX_EXPORT_IMAGE_SIZE);

            const std::string name = unique_png_name(source_name.stem().string(), taken);
            std::vector<uchar> bytes;
            // Encoded in memory, so that the finished bytes can go to disk in one atomic write.
            if (!cv::imencode(".png", image, bytes)) throw std::runtime_error("imwrite failed");
            std::string error;
            if (!write_file_atomically((fs::path(folder) / name).string(),
                                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                       &error)) {
                throw std::runtime_error("imwrite failed: " + error);
            }
            // Nothing is recorded until the file is written, so names, index lines and the count
            // stay in step. A failed pair leaves its name free for a later one.
            taken.insert(ascii_lower(name));
            result.written_files.push_back(name);
            // The grey point comes from the pair as collected, not from the state copied above. A
            // line reads "prewb_a.png, 120, 118, 121".
            index_lines += fmt::format("{}, {}, {}, {}{}", name, pair.grey_point[0], pair.grey_point[1],
                                       pair.grey_point[2], LINE_END);
            ++result.exported;
        } catch (const std::exception& e) {
            wb_training_log().warning("WB training export failed for {}: {}", pair.filepath, e.what());
            result.failures.push_back(QString::fromStdString(source_name.string() + ": " + e.what()));
        }
    }

    // With no image written, an index already in the folder is left alone.
    if (result.exported > 0) {
        const std::string text = std::string("# AWB Training Data (pre-WB images + manual grey points)") + LINE_END +
                                 "# Format: filename, target_R, target_G, target_B" + LINE_END + LINE_END +
                                 index_lines;
        std::string error;
        // A failure here adds an entry but leaves the count as it is, so failures can be non-empty
        // although every PNG was written.
        if (!write_file_atomically((fs::path(folder) / WB_TRAINING_INDEX_NAME).string(), text, &error)) {
            wb_training_log().warning("WB training index could not be written in {}: {}", folder, error);
            result.failures.push_back(QString::fromStdString(std::string(WB_TRAINING_INDEX_NAME) + ": " + error));
        }
    }
    return result;
}

WBTrainingDialog::WBTrainingDialog(ImageModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Export WB Training Data"));
    setModal(false);
    // The dialog deletes itself when closed, so it must be created with new, and pointers to it or
    // its widgets end with it. The model is held by reference and has to outlive it.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 420);

    auto* layout = new QVBoxLayout(this);
    info_label_ = new QLabel(QStringLiteral(
        "Images with a manual grey-point selection in the current session. Export writes the pre-WB image plus "
        "wb_training_data.txt, ready for:\nawb-dataset ingest --holdout <export folder>"));
    info_label_->setWordWrap(true);
    layout->addWidget(info_label_);

    // Created without a parent; adding a widget to the dialog's layout makes the dialog its owner.
    table_ = new QTableWidget(0, 2);
    table_->setHorizontalHeaderLabels({QStringLiteral("Image"), QStringLiteral("Grey point (R, G, B)")});
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(table_, 1);

    count_label_ = new QLabel;
    layout->addWidget(count_label_);

    auto* buttons = new QHBoxLayout;
    refresh_button_ = new QPushButton(QStringLiteral("Refresh"));
    export_button_ = new QPushButton(QStringLiteral("Export..."));
    close_button_ = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(refresh_button_);
    buttons->addStretch();
    buttons->addWidget(export_button_);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    connect(refresh_button_, &QPushButton::clicked, this, [this] { refresh(); });
    connect(export_button_, &QPushButton::clicked, this, [this] { export_data(); });
    connect(close_button_, &QPushButton::clicked, this, &QDialog::close);

    // Comes last because it writes to the table, the count label and the export button, which must
    // exist by then.
    refresh();
}

void WBTrainingDialog::refresh() {
    const WBTrainingPairs collected = collect_wb_training_pairs(model_);
    pairs_ = collected.pairs;
    table_->setRowCount(static_cast<int>(pairs_.size()));
    for (int row = 0; row < static_cast<int>(pairs_.size()); ++row) {
        const WBTrainingPair& pair = pairs_[static_cast<std::size_t>(row)];
        // The table owns its items and deletes the old one when a cell is set again, so repeated
        // refreshes do not leak.
        table_->setItem(row, 0, new QTableWidgetItem(
                                    QString::fromStdString(fs::path(pair.filepath).filename().string())));
        table_->setItem(row, 1, new QTableWidgetItem(triple_text(pair.grey_point)));
    }
    count_label_->setText(QStringLiteral("%1 image(s) with manual grey point (%2)")
                              .arg(pairs_.size())
                              .arg(collected.selection_used ? QStringLiteral("selected image(s)")
                                                            : QStringLiteral("session")));
    export_button_->setEnabled(!pairs_.empty());
}

void WBTrainingDialog::export_data() {
    // The button is disabled for an empty list, but this method is public and can be called
    // without it.
    if (pairs_.empty()) return;
    FileChooserRequest request;
    request.parent = this;
    request.caption = QStringLiteral("Select Export Directory");
    const QString folder = prompter().existing_directory(request);
    // An empty path means that the user cancelled.
    if (folder.isEmpty()) return;

    const WBTrainingExportResult result = export_wb_training_pairs(model_, pairs_, folder.toStdString());
    QString text = QStringLiteral("Exported %1 pair(s) to:\n%2").arg(result.exported).arg(folder);
    const QString title = QStringLiteral("Export Complete");
    if (result.failures.empty()) {
        show_info(this, title, text);
        return;
    }
    text += QStringLiteral("\n\nFailed:");
    // With 12 failures the first 10 are listed; each one is also in the log. The template argument
    // is needed because the two values differ in type.
    const auto listed = std::min<std::size_t>(result.failures.size(), MAX_LISTED_FAILURES);
    for (std::size_t i = 0; i < listed; ++i) text += QStringLiteral("\n") + result.failures[i];
    show_warning(this, title, text);
}

}  // namespace framory
