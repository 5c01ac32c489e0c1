// Export of white-balance training pairs (developer builds): every workspace image on which a
// grey point was set by hand, as it looks just before white balance (the stage the grey point
// was sampled on), cropped and reduced, written as "prewb_<stem>.png" into a chosen folder with
// the index "wb_training_data.txt" listing each file with its grey point. Non-modal; the main
// window makes a new one each time and needs nothing back from it. The export runs on the
// user-interface thread, pair after pair.
#pragma once

#include "utils/bit_depth.h"
#include "utils/grey_point_wb.h"

#include <QDialog>
#include <QString>

#include <opencv2/core/types.hpp>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace framory {

class ImageModel;
class ImageState;

inline constexpr int MAX_EXPORT_IMAGE_SIZE = 1024;
inline constexpr const char* WB_TRAINING_INDEX_NAME = "wb_training_data.txt";

struct WBTrainingPair {
    std::string filepath;  // as the image model keys it
    GreyPoint grey_point;  // the hand-set grey point, (R, G, B) in 8-bit terms
    bool operator==(const WBTrainingPair&) const = default;
};

struct WBTrainingPairs {
    std::vector<WBTrainingPair> pairs;
    bool selection_used = false;  // only the selected images (more than one was selected)
};

// The images with a grey point, in load order; only the selected ones when more than one image
// is selected.
WBTrainingPairs collect_wb_training_pairs(const ImageModel& model);

// The stage image cut to the state's crop (stored in transformed full-resolution pixels), or the
// image itself when there is no usable crop, the size is unknown or the cut would be under 16
// pixels either way.
ImageBuffer crop_for_wb_training(const ImageBuffer& image, const ImageState& state);

struct WBTrainingExportResult {
    int exported = 0;
    // "<source file name>: <what went wrong>", in export order.
    std::vector<QString> failures;
    std::vector<std::string> written_files;  // PNG names, in index order
};

// Writes the pairs into the folder (files are named after each source's file name only, made
// unique within one export, and written atomically), then the index when any PNG was written.
// A pair whose image has left the workspace counts as one failure.
WBTrainingExportResult export_wb_training_pairs(ImageModel& model, const std::vector<WBTrainingPair>& pairs,
                                                const std::string& folder);

class WBTrainingDialog : public QDialog {
    Q_OBJECT
public:
    explicit WBTrainingDialog(ImageModel& model, QWidget* parent = nullptr);

    // Collects the pairs again and refills the table, the count and the Export... button.
    void refresh();
    // Asks for a folder, exports into it and reports in a message box.
    void export_data();

    const std::vector<WBTrainingPair>& pairs() const { return pairs_; }
    QTableWidget* table() const { return table_; }
    QLabel* count_label() const { return count_label_; }
    QLabel* info_label() const { return info_label_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* close_button() const { return close_button_; }

private:
    ImageModel& model_;
    std::vector<WBTrainingPair> pairs_;

    QLabel* info_label_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* count_label_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

}  // namespace framory
