// Learned automatic white balance: predicts the grey point of a picture from a small feature
// vector (a 12 x 12 histogram of log-chromaticities and their means) with a model trained
// offline and shipped as "resources/models/wb_learned_v<N>.npz" (the highest N wins).
//
// Models are trained on exactly image_features; changing the features invalidates every model
// file. The shipped model is loaded once per process, on first use, under a lock; a missing or
// unreadable model disables the learned variant for the rest of the process.
#pragma once

#include "utils/grey_point_wb.h"
#include "utils/npz.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace framory {

inline constexpr int FEATURE_SIZE = 256;  // longest side the features are computed at
inline constexpr int HIST_BINS = 12;
inline constexpr std::array<double, 2> CHROMA_RANGE{-1.5, 1.5};
inline constexpr int FEATURE_COUNT = HIST_BINS * HIST_BINS + 2;  // 146
inline constexpr std::string_view LEARNED_WB_MODELS_RESOURCE = "resources/models";

// (ln R/G, ln B/G) of a grey point.
using WBLabel = std::array<double, 2>;

struct LearnedWBModel {
    std::string kind;              // "ridge": linear model W; anything else: nearest neighbours
    std::optional<std::int64_t> k;  // neighbours of the nearest-neighbour model
    NpzArchive arrays;             // every array of the file (W, or X and Y; others ignored)
};

// The 146 features of an 8-bit BGR picture.
std::vector<double> image_features(const cv::Mat& bgr8);

// Reads a model file. Throws (NpzError or std::runtime_error) when it cannot be read or has no
// text `kind`.
LearnedWBModel load_model(const std::string& path);

// Ridge: (features, 1) x W; otherwise the inverse-distance weighted mean of the labels of the k
// nearest training vectors. Throws when the model lacks what its kind needs.
WBLabel predict(const LearnedWBModel& model, const std::vector<double>& features);

// (green * e^l0, green, green * e^l1), R and B rounded half to even and clipped to 1..254.
GreyPoint label_to_grey_point(const WBLabel& label, int green = 128);
// The inverse, each value raised to at least 1 first.
WBLabel grey_point_to_label(const GreyPoint& grey_point);

// The model's grey point for a picture (8- or 16-bit); the region is used when, clamped, it is at
// least 16 x 16 pixels. No value when the prediction fails or is not finite (logged).
std::optional<GreyPoint> predict_grey_point(const LearnedWBModel& model, const cv::Mat& picture,
                                            const std::optional<cv::Rect>& region = std::nullopt);

// The load-once outcome for one models folder.
class LearnedWBModelStore {
public:
    explicit LearnedWBModelStore(std::string models_dir);
    LearnedWBModelStore(const LearnedWBModelStore&) = delete;
    LearnedWBModelStore& operator=(const LearnedWBModelStore&) = delete;

    // File name of the loaded model, or no value; loads on first use.
    std::optional<std::string> bundled_model_name();
    std::shared_ptr<const LearnedWBModel> model();
    std::optional<GreyPoint> learned_grey_point(const cv::Mat& picture,
                                                const std::optional<cv::Rect>& region = std::nullopt);

private:
    using Outcome = std::pair<std::optional<std::string>, std::shared_ptr<const LearnedWBModel>>;
    Outcome outcome();
    void load_locked();

    std::string models_dir_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<std::string> name_;
    std::shared_ptr<const LearnedWBModel> model_;
};

// The process's shipped model (resources/models under the resource directory).
std::optional<GreyPoint> learned_grey_point(const cv::Mat& picture,
                                            const std::optional<cv::Rect>& region = std::nullopt);
std::optional<std::string> bundled_model_name();

}  // namespace framory
