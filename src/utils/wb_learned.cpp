/*
 * Turns a picture into a feature vector, runs a ridge or nearest-neighbour model on it and
 * converts the predicted log ratios into a grey point. The feature, loading and prediction steps
 * throw on bad input; predict_grey_point and the store's loader turn those exceptions into a
 * logged warning and an empty result. The store picks the model file with the highest version on
 * first use and hands out shared pointers to the one loaded model. The free functions at the end
 * go through a single store for the whole process.
 */
#include "utils/wb_learned.h"

#include "core/constants.h"
#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/high_byte.h"
#include "utils/regions.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <system_error>

namespace framory {
namespace {

Logger& log() { return get_logger("utils.wb_learned"); }

constexpr std::string_view kModelPrefix = "wb_learned_v";
constexpr std::string_view kModelSuffix = ".npz";
constexpr int kMinRegionSide = 16;

// Bin of a value on an axis of HIST_BINS equal bins over CHROMA_RANGE: lower edges included,
// upper excluded except the last; -1 outside. Compares against the edges themselves so that a
// value on an edge always falls in the bin above it.
int chroma_bin(double v) {
    // The step is 3.0 / 12 = 0.25, so the edges run -1.5, -1.25 up to 1.5. For 0.0 the first edge
    // above it is 0.25 at index 7, which gives bin 6; 1.5 itself goes into bin 11.
    static const std::array<double, HIST_BINS + 1> edges = [] {
        std::array<double, HIST_BINS + 1> e{};
        const double step = (CHROMA_RANGE[1] - CHROMA_RANGE[0]) / HIST_BINS;
        for (int i = 0; i <= HIST_BINS; ++i) e[i] = i * step + CHROMA_RANGE[0];
        return e;
    }();
    // Written as a negated range test so that NaN, which fails every comparison, also gives -1.
    if (!(v >= edges.front() && v <= edges.back())) return -1;
    if (v == edges.back()) return HIST_BINS - 1;
    return static_cast<int>(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin()) - 1;
}

const NpyArray& require_array(const LearnedWBModel& model, const std::string& key) {
    const auto it = model.arrays.find(key);
    if (it == model.arrays.end()) throw std::runtime_error("model has no '" + key + "'");
    if (it->second.kind == NpyArray::Kind::Text) throw std::runtime_error("model '" + key + "' is not numeric");
    return it->second;
}

bool has_shape(const NpyArray& a, std::size_t rows, std::size_t cols) {
    return a.shape.size() == 2 && a.shape[0] == rows && a.shape[1] == cols;
}

// The version of "wb_learned_v<N>.npz": the text after the last "_v" of the name without its
// extension, as a whole number (an optional sign, then digits).
std::int64_t model_version(const std::string& file_name) {
    const std::string stem = file_name.substr(0, file_name.size() - kModelSuffix.size());
    // The caller has already matched the prefix, so "_v" is present. For "wb_learned_v12.npz" the
    // stem ends in "_v12" and the part is "12".
    const std::string part = stem.substr(stem.rfind("_v") + 2);
    std::size_t digits_from = (!part.empty() && (part[0] == '+' || part[0] == '-')) ? 1 : 0;
    // Eighteen digits always fit in 64 bits, so stoll can't overflow. An empty part or a lone sign
    // is rejected too.
    const bool numeric = part.size() > digits_from && part.size() - digits_from <= 18 &&
                         std::all_of(part.begin() + static_cast<std::ptrdiff_t>(digits_from), part.end(),
                                     [](unsigned char c) { return c >= '0' && c <= '9'; });
    if (!numeric) throw std::runtime_error("invalid model version '" + part + "' in " + file_name);
    return std::stoll(part);
}

}  // namespace

std::vector<double> image_features(const cv::Mat& bgr8) {
    if (bgr8.empty() || bgr8.type() != CV_8UC3) throw std::invalid_argument("features need an 8-bit BGR picture");
    // Shares the caller's pixels. When resizing is needed the target size differs, so resize
    // allocates a new buffer and the caller's picture stays untouched.
    cv::Mat small = bgr8;
    const int longer = std::max(bgr8.cols, bgr8.rows);
    if (longer > FEATURE_SIZE) {
        const double scale = static_cast<double>(FEATURE_SIZE) / longer;
        // Each side truncated, but never below one pixel: a thin strip would otherwise vanish.
        const cv::Size size(std::max(1, static_cast<int>(trunc_int(bgr8.cols * scale))),
                            std::max(1, static_cast<int>(trunc_int(bgr8.rows * scale))));
        cv::resize(bgr8, small, size, 0, 0, cv::INTER_AREA);
    }

    const std::size_t n = small.total();
    std::vector<double> cr(n), cb(n);
    std::vector<char> valid(n);
    std::size_t valid_count = 0;
    std::size_t i = 0;
    for (int y = 0; y < small.rows; ++y) {
        const auto* row = small.ptr<cv::Vec3b>(y);
        for (int x = 0; x < small.cols; ++x, ++i) {
            // Adding 1 shifts the channels to 1..256, which keeps the divisions and logarithms
            // finite when a channel is 0.
            const double b = row[x][0] + 1.0;
            const double g = row[x][1] + 1.0;
            const double r = row[x][2] + 1.0;
            const double luma = 0.114 * b + 0.587 * g + 0.299 * r;
            // Very dark and very bright pixels have unreliable colour ratios. The limits apply to
            // the shifted values: a grey of 5 gives luma 6 and is left out.
            valid[i] = luma > 8 && luma < 248;
            valid_count += valid[i] ? 1 : 0;
            cr[i] = std::log(r / g);
            cb[i] = std::log(b / g);
        }
    }
    // With too few usable pixels the filter is dropped, so a nearly black picture still yields
    // features. A 9 x 9 picture has only 81 pixels and therefore always uses them all.
    const bool use_all = valid_count < 100;

    std::vector<double> features(FEATURE_COUNT, 0.0);
    double counted = 0;
    double sum_cr = 0;
    double sum_cb = 0;
    std::size_t used = 0;
    for (i = 0; i < n; ++i) {
        if (!use_all && !valid[i]) continue;
        ++used;
        // The means take in every used pixel, even one the histogram skips below. Shifted values R
        // 256 and G 1 give ln 256, about 5.55, which is outside the bins but still counts here.
        sum_cr += cr[i];
        sum_cb += cb[i];
        const int bin_cr = chroma_bin(cr[i]);
        const int bin_cb = chroma_bin(cb[i]);
        if (bin_cr < 0 || bin_cb < 0) continue;
        // The R/G bin selects the row and the B/G bin the column. A neutral grey has both logs at
        // 0 and lands at 6 * 12 + 6 = 78.
        features[static_cast<std::size_t>(bin_cr * HIST_BINS + bin_cb)] += 1.0;
        counted += 1.0;
    }
    if (counted > 0) {
        // Dividing by the binned pixels makes the histogram sum to 1 whatever the picture size. If
        // nothing was binned it stays all zero.
        for (int k = 0; k < HIST_BINS * HIST_BINS; ++k) features[k] /= counted;
    }
    // The two means follow the 144 bins, at indices 144 and 145; a model's columns or rows rely on
    // this order.
    features[HIST_BINS * HIST_BINS] = used > 0 ? sum_cr / used : std::nan("");
    features[HIST_BINS * HIST_BINS + 1] = used > 0 ? sum_cb / used : std::nan("");
    return features;
}

// Checks only `kind` and `k`. The arrays a kind needs are checked in predict, so a file can load
// here and still fail at its first prediction.
LearnedWBModel load_model(const std::string& path) {
    LearnedWBModel model;
    model.arrays = load_npz(path);
    const auto kind = model.arrays.find("kind");
    if (kind == model.arrays.end()) throw std::runtime_error("model file has no 'kind'");
    if (kind->second.kind != NpyArray::Kind::Text || kind->second.texts.size() != 1) {
        throw std::runtime_error("model 'kind' is not a text");
    }
    model.kind = kind->second.texts.front();
    const auto k = model.arrays.find("k");
    if (k != model.arrays.end()) {
        const NpyArray& a = k->second;
        if (a.size() != 1 || a.kind == NpyArray::Kind::Text) throw std::runtime_error("model 'k' is not a number");
        if (a.kind == NpyArray::Kind::Integer) {
            model.k = a.integers.front();
        } else {
            const double v = a.values.front();
            // NaN, infinities and huge values are refused before the conversion to a whole number;
            // 5.9 becomes 5.
            if (!std::isfinite(v) || std::fabs(v) > 1e15) throw std::runtime_error("model 'k' is not a number");
            model.k = trunc_int(v);
        }
    }
    return model;
}

WBLabel predict(const LearnedWBModel& model, const std::vector<double>& features) {
    if (features.size() != static_cast<std::size_t>(FEATURE_COUNT)) throw std::invalid_argument("wrong feature count");
    if (model.kind == "ridge") {
        const NpyArray& w = require_array(model, "W");
        if (!has_shape(w, FEATURE_COUNT + 1, 2)) throw std::runtime_error("model 'W' must be 147 x 2");
        WBLabel out{};
        for (int c = 0; c < 2; ++c) {
            // W is stored row by row with two columns, R/G then B/G. Its last row, 146, holds the
            // constant terms at indices 292 and 293.
            double sum = w.values[static_cast<std::size_t>(FEATURE_COUNT) * 2 + c];  // constant term
            for (int f = 0; f < FEATURE_COUNT; ++f) sum += features[f] * w.values[static_cast<std::size_t>(f) * 2 + c];
            out[c] = sum;
        }
        return out;
    }
    const NpyArray& x = require_array(model, "X");
    const NpyArray& y = require_array(model, "Y");
    if (!model.k) throw std::runtime_error("model has no 'k'");
    const std::size_t rows = x.shape.empty() ? 0 : x.shape[0];
    // Passing X's own row count to has_shape checks that X is two-dimensional with the right
    // width, and that Y has one label per row of X.
    if (rows == 0 || !has_shape(x, rows, FEATURE_COUNT) || !has_shape(y, rows, 2)) {
        throw std::runtime_error("model 'X' and 'Y' do not match");
    }
    if (*model.k < 1) throw std::runtime_error("model 'k' must be at least 1");
    // A k above the number of training rows is cut down, so k = 5 with 3 rows uses 3; otherwise
    // the sort below would run past the end. The test above must come first, since a negative k
    // would become huge in this cast.
    const std::size_t k = std::min<std::size_t>(rows, static_cast<std::size_t>(*model.k));
    std::vector<double> dist(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        double s = 0;
        for (int f = 0; f < FEATURE_COUNT; ++f) {
            const double d = features[f] - x.values[r * FEATURE_COUNT + f];
            s += d * d;
        }
        dist[r] = std::sqrt(s);
    }
    std::vector<std::size_t> order(rows);
    std::iota(order.begin(), order.end(), 0);
    // Only the first k indices need to be in order; the rest stay unsorted.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                      [&](std::size_t a, std::size_t b) { return dist[a] < dist[b]; });
    WBLabel out{};
    double weight_sum = 0;
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t r = order[j];
        // The small constant avoids a division by zero on an exact match. Distance 0 weighs
        // 1,000,000 and distance 0.1 about 10, so an exact match practically decides the result.
        const double wgt = 1.0 / (dist[r] + 1e-6);
        weight_sum += wgt;
        out[0] += wgt * y.values[r * 2];
        out[1] += wgt * y.values[r * 2 + 1];
    }
    out[0] /= weight_sum;
    out[1] /= weight_sum;
    return out;
}

GreyPoint label_to_grey_point(const WBLabel& label, int green) {
    auto channel = [green](double l) {
        // Label 0 with green 128 gives 128, and ln 2 gives 256, which is clipped to 254. Clipping
        // happens before the cast, so a very large exponential never reaches the int conversion.
        const double v = round_half_even(green * std::exp(l));
        return static_cast<int>(clamp_value(v, 1.0, 254.0));
    };
    return {channel(label[0]), green, channel(label[1])};
}

WBLabel grey_point_to_label(const GreyPoint& gp) {
    // A channel of 0 would make the logarithm infinite. Raised to 1 against a green of 128 it
    // gives ln(1/128), about -4.85.
    const double r = std::max(1, gp[0]);
    const double g = std::max(1, gp[1]);
    const double b = std::max(1, gp[2]);
    return {std::log(r / g), std::log(b / g)};
}

std::optional<GreyPoint> predict_grey_point(const LearnedWBModel& model, const cv::Mat& picture,
                                            const std::optional<cv::Rect>& region) {
    try {
        cv::Mat view = picture;
        if (region && region->width > 0 && region->height > 0 && !picture.empty()) {
            const cv::Rect r = clamp_region(*region, picture.cols, picture.rows);
            // A region that is too small after clamping is ignored and the whole picture is used.
            // The crop is a view of the same pixels, not a copy.
            if (r.width >= kMinRegionSide && r.height >= kMinRegionSide) view = picture(r);
        }
        const WBLabel label = predict(model, image_features(keep_high_byte(view)));
        // NaN has no defined int value, so it must be stopped before label_to_grey_point.
        if (!std::isfinite(label[0]) || !std::isfinite(label[1])) return std::nullopt;
        return label_to_grey_point(label);
    } catch (const std::exception& e) {
        log().warning("Learned WB inference failed: {}", e.what());
    } catch (...) {
        log().warning("Learned WB inference failed: unknown error");
    }
    return std::nullopt;
}

LearnedWBModelStore::LearnedWBModelStore(std::string models_dir) : models_dir_(std::move(models_dir)) {}

// The caller must hold mutex_, as outcome() does, because this writes loaded_, name_ and model_.
void LearnedWBModelStore::load_locked() {
    loaded_ = true;  // a failure is remembered and never retried
    try {
        namespace fs = std::filesystem;
        std::vector<std::pair<std::int64_t, std::string>> candidates;
        std::error_code ec;
        // With the error code, a missing folder counts as having no model instead of throwing.
        // Errors while listing an existing folder do throw and reach the handler below.
        if (fs::is_directory(models_dir_, ec)) {
            for (const auto& entry : fs::directory_iterator(models_dir_)) {
                const std::string name = entry.path().filename().string();
                if (name.size() < kModelPrefix.size() + kModelSuffix.size() || !name.starts_with(kModelPrefix) ||
                    !name.ends_with(kModelSuffix)) {
                    continue;
                }
                // A matching name without a valid number throws and ends the whole load with no
                // model.
                candidates.emplace_back(model_version(name), name);
            }
        }
        if (candidates.empty()) {
            log().info("No learned WB model bundled");
            return;
        }
        // Pairs compare by number first, so version 10 beats 9, which plain text order would
        // reverse. Equal numbers, such as "v01" and "v1", are decided by the name.
        const auto best = *std::max_element(candidates.begin(), candidates.end());
        auto model = std::make_shared<const LearnedWBModel>(load_model((fs::path(models_dir_) / best.second).string()));
        // Both members are set only after load_model has succeeded, so a failed load leaves the
        // name and the model empty together.
        model_ = std::move(model);
        name_ = best.second;
        log().info("Learned WB model loaded: {}", best.second);
    } catch (const std::exception& e) {
        log().warning("Failed to load learned WB model: {}", e.what());
    }
}

LearnedWBModelStore::Outcome LearnedWBModelStore::outcome() {
    // Held for the whole first load: other threads wait for it and then see the same outcome.
    std::lock_guard lock(mutex_);
    if (!loaded_) load_locked();
    // Returns copies made under the lock. The shared pointer keeps the model alive for the caller
    // after the lock is released.
    return {name_, model_};
}

std::optional<std::string> LearnedWBModelStore::bundled_model_name() { return outcome().first; }

std::shared_ptr<const LearnedWBModel> LearnedWBModelStore::model() { return outcome().second; }

std::optional<GreyPoint> LearnedWBModelStore::learned_grey_point(const cv::Mat& picture,
                                                                 const std::optional<cv::Rect>& region) {
    // The lock is already released here, so several threads can predict at once on the same
    // constant model.
    const auto m = model();
    if (!m) return std::nullopt;
    return predict_grey_point(*m, picture, region);
}

namespace {
LearnedWBModelStore& shipped_store() {
    // Built on the first call, with thread-safe initialisation by the language. The constructor
    // only stores the path; the file is read at the first query.
    static LearnedWBModelStore store(get_resource_path(LEARNED_WB_MODELS_RESOURCE));
    return store;
}
}  // namespace

std::optional<GreyPoint> learned_grey_point(const cv::Mat& picture, const std::optional<cv::Rect>& region) {
    return shipped_store().learned_grey_point(picture, region);
}

std::optional<std::string> bundled_model_name() { return shipped_store().bundled_model_name(); }

}  // namespace framory
