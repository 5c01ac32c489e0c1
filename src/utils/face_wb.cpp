/*
 * Shifts an automatic grey point towards the light seen on skin. analyze looks up or computes a
 * Detection, in which faces are found, cheek patches are reduced to a median colour and skin_cast
 * turns that colour into a cast; it then averages the casts by weight and blends them into the
 * grey point as log ratios. Detections are cached under the picture's fingerprint and the
 * parameters; the grey point stays out of the key because it enters after the cache.
 * refine_grey_point_with_faces wraps all this so that a failure returns the input.
 */
#include "utils/face_wb.h"

#include "core/logging_config.h"
#include "core/pyformat.h"
#include "core/pymath.h"

#include <QCryptographicHash>
#include <QByteArray>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace framory {
namespace {

Logger& log() { return get_logger("utils.face_wb"); }

std::string triple_text(const GreyPoint& g) { return fmt::format("({}, {}, {})", g[0], g[1], g[2]); }

// Median (R, G, B) of the in-range pixels of a square patch, or no value when the patch is cut
// off by the picture's edge, too clipped, or too dark in a channel.
std::optional<std::array<double, 3>> sample_patch(const cv::Mat& bgr, int cx, int cy, int radius,
                                                  const FaceWBParams& p) {
    const int x0 = std::max(0, cx - radius);
    const int x1 = std::min(bgr.cols, cx + radius + 1);
    const int y0 = std::max(0, cy - radius);
    const int y1 = std::min(bgr.rows, cy + radius + 1);
    // Radius 3 normally spans 7 x 7 pixels; centred on column 0 it keeps 4 columns. A patch wholly
    // outside the picture has a width or height of zero or less and is refused here.
    if (x1 - x0 < 3 || y1 - y0 < 3) return std::nullopt;
    std::vector<double> r, g, b;
    std::size_t total = 0;
    for (int y = y0; y < y1; ++y) {
        const auto* row = bgr.ptr<cv::Vec3b>(y);
        for (int x = x0; x < x1; ++x) {
            ++total;
            const double luma = 0.114 * row[x][0] + 0.587 * row[x][1] + 0.299 * row[x][2];
            if (luma < p.patch_min_luma || luma > p.patch_max_luma) continue;
            b.push_back(row[x][0]);
            g.push_back(row[x][1]);
            r.push_back(row[x][2]);
        }
    }
    // In a 49-pixel patch, 9 pixels out of range give 0.184 and pass the default 0.2, while 10
    // give 0.204 and fail. The minimum of 9 kept pixels also spares median an empty list.
    const double clipped = static_cast<double>(total - r.size()) / static_cast<double>(total);
    if (clipped > p.patch_max_clipped_fraction || r.size() < 9) return std::nullopt;
    const std::array<double, 3> rgb{median(std::move(r)), median(std::move(g)), median(std::move(b))};
    // Each channel must be at least 1 because detect_and_sample divides by green and takes
    // logarithms of the ratios.
    if (rgb[0] < 1 || rgb[1] < 1 || rgb[2] < 1) return std::nullopt;
    return rgb;
}

// A whole number of degrees as an integer, so the default keeps the text (and cache keys) "85".
std::string angle_text(double degrees) {
    if (std::isfinite(degrees) && degrees == std::trunc(degrees) && std::abs(degrees) < 1e15)
        return std::to_string(static_cast<std::int64_t>(degrees));
    return py_float_repr(degrees);
}

// Called from a noexcept method, where an exception from the logger itself would end the program,
// so it is swallowed here.
void log_warning_quietly(std::string_view text) noexcept {
    try {
        log().warning("[face-wb] refinement failed, using shades-of-gray result: {}", text);
    } catch (...) {
    }
}

}  // namespace

// The result is a unit vector, which skin_cast relies on: it projects without dividing by the
// length.
LogChroma FaceWBParams::locus_direction() const {
    const double theta = locus_angle_deg * std::numbers::pi / 180.0;
    return {std::cos(theta), std::sin(theta)};
}

LogChroma FaceWBParams::anchor() const { return {std::log(anchor_rg), std::log(anchor_bg)}; }

// Detections are cached under this text, so a new field that affects them must be added here, or
// results for another value would be reused.
std::string FaceWBParams::to_string() const {
    return "FaceWBParams(anchor_rg=" + py_float_repr(anchor_rg) + ", anchor_bg=" + py_float_repr(anchor_bg) +
           ", locus_angle_deg=" + angle_text(locus_angle_deg) +
           ", max_face_weight=" + py_float_repr(max_face_weight) +
           ", full_weight_face_area=" + py_float_repr(full_weight_face_area) +
           ", max_cast_log=" + py_float_repr(max_cast_log) +
           ", patch_radius_factor=" + py_float_repr(patch_radius_factor) +
           ", patch_min_luma=" + std::to_string(patch_min_luma) + ", patch_max_luma=" + std::to_string(patch_max_luma) +
           ", patch_max_clipped_fraction=" + py_float_repr(patch_max_clipped_fraction) +
           ", detector_confidence=" + py_float_repr(detector_confidence) + ")";
}

LogChroma skin_cast(const LogChroma& chroma, const FaceWBParams& params) {
    const LogChroma a = params.anchor();
    const LogChroma v = params.locus_direction();
    const LogChroma offset{chroma[0] - a[0], chroma[1] - a[1]};
    // With the default angle the direction is about (0.087, 0.996); an offset of (0.2, 0) has
    // 0.0174 along it, leaving a cast of about (0.198, -0.017). An offset parallel to the locus
    // leaves zero.
    const double along = offset[0] * v[0] + offset[1] * v[1];
    return {offset[0] - along * v[0], offset[1] - along * v[1]};
}

std::string picture_fingerprint(const cv::Mat& picture) {
    const std::size_t per_row = static_cast<std::size_t>(picture.cols) * picture.channels();
    const std::size_t samples = per_row * static_cast<std::size_t>(picture.rows);
    // Below 8192 samples the step is 1 and the whole picture is hashed. A 1000 x 800 picture with
    // three channels has 2,400,000 samples and a step of 585, so a change that falls between
    // sampled positions leaves the fingerprint the same.
    const std::size_t step = std::max<std::size_t>(1, samples / 4096);
    const std::size_t sample_bytes = picture.elemSize1();
    QByteArray sparse;
    sparse.reserve(static_cast<qsizetype>((samples / step + 1) * sample_bytes));
    for (std::size_t i = 0; i < samples; i += step) {
        const uchar* row = picture.ptr<uchar>(static_cast<int>(i / per_row));
        sparse.append(reinterpret_cast<const char*>(row + (i % per_row) * sample_bytes),
                      static_cast<qsizetype>(sample_bytes));
    }
    const QByteArray digest = QCryptographicHash::hash(sparse, QCryptographicHash::Md5).toHex();
    return fmt::format("{}x{}x{}:{}:{}", picture.rows, picture.cols, picture.channels(), picture.depth(),
                       digest.toStdString());
}

FaceWBAnalyzer::FaceWBAnalyzer(FaceBackendFactory backend) : backend_(std::move(backend)) {}

FaceWBParams FaceWBAnalyzer::params() const {
    std::lock_guard lock(params_mutex_);
    return params_;
}

void FaceWBAnalyzer::set_params(const FaceWBParams& params) {
    std::lock_guard lock(params_mutex_);
    params_ = params;
}

std::pair<cv::Mat, std::vector<FaceRecord>> FaceWBAnalyzer::detect(const cv::Mat& picture, const FaceWBParams& p) {
    // One detector runs one detection at a time: building, replacing and using it share a lock.
    std::lock_guard lock(detector_mutex_);
    if (!detector_ || detector_confidence_ != p.detector_confidence) {
        // The confidence is fixed when the detector is built, so a new value needs a new detector.
        // Dropping the old one first means that a throwing constructor leaves none, and the next
        // call tries again.
        detector_.reset();
        FaceOrientationSettings settings;
        settings.min_confidence = p.detector_confidence;
        detector_ = backend_ ? std::make_unique<FaceOrientationDetector>(settings, backend_)
                             : std::make_unique<FaceOrientationDetector>(settings);
        detector_confidence_ = p.detector_confidence;
    }
    return detector_->detect_faces_with_landmarks(picture);
}

std::shared_ptr<const FaceWBAnalyzer::Detection> FaceWBAnalyzer::detect_and_sample(const cv::Mat& picture,
                                                                                   const FaceWBParams& p) {
    const std::string key = picture_fingerprint(picture) + "|" + p.to_string();
    {
        // The lock covers the search alone, so a slow detection does not hold up other lookups;
        // two threads may therefore compute the same key.
        std::lock_guard lock(cache_mutex_);
        for (const auto& [k, value] : cache_) {
            if (k == key) return value;
        }
    }

    auto [analysis, records] = detect(picture, p);
    auto value = std::make_shared<Detection>();
    value->analysis_image = analysis;
    for (const FaceRecord& record : records) {
        FaceWBFace face;
        face.face = record;
        if (!record.landmarks) {
            value->faces.push_back(std::move(face));
            continue;
        }
        const auto& lm = *record.landmarks;
        // A box 200 wide gives radius 16 at the default factor, a 33 x 33 patch; a box 30 wide
        // would give 2 and is raised to 3.
        const int radius = static_cast<int>(std::max<std::int64_t>(3, trunc_int(record.bbox.width * p.patch_radius_factor)));
        // Right cheek: right eye with right mouth corner; then the left cheek likewise.
        std::vector<std::array<double, 3>> usable;
        for (const auto& [eye, mouth] : {std::pair{0, 3}, std::pair{1, 4}}) {
            const int cx = static_cast<int>(trunc_int((lm[eye].x + lm[mouth].x) / 2.0));
            const int cy = static_cast<int>(trunc_int((lm[eye].y + lm[mouth].y) / 2.0));
            face.patches.push_back({cx, cy, radius});
            if (auto rgb = sample_patch(analysis, cx, cy, radius, p)) usable.push_back(*rgb);
        }
        if (!usable.empty()) {
            std::array<double, 3> rgb{};
            for (const auto& u : usable) {
                for (int c = 0; c < 3; ++c) rgb[c] += u[c] / static_cast<double>(usable.size());
            }
            const LogChroma chroma{std::log(rgb[0] / rgb[1]), std::log(rgb[2] / rgb[1])};
            const LogChroma cast = skin_cast(chroma, p);
            const double quality = usable.size() == 2 ? 1.0 : 0.6;
            // A face covering 0.005 of the picture gets a factor of 0.5 at the default full-weight
            // area; with confidence 0.9 and one usable cheek its weight is 0.9 * 0.5 * 0.6 = 0.27.
            const double size_factor = std::min(1.0, record.area / p.full_weight_face_area);
            face.skin_rgb = rgb;
            face.chroma = chroma;
            face.cast = cast;
            face.weight = record.confidence * size_factor * quality;
            face.usable = true;
            // These two lists grow together and hold usable faces alone, so they match each other
            // by index but not the faces list.
            value->casts.push_back(cast);
            value->weights.push_back(face.weight);
            log().info("[face-wb] face conf={:.2f} area={:.4f} skin=({:.0f},{:.0f},{:.0f}) chroma=({:.3f},{:.3f}) "
                       "cast=({:.3f},{:.3f})",
                       record.confidence, record.area, rgb[0], rgb[1], rgb[2], chroma[0], chroma[1], cast[0], cast[1]);
        }
        value->faces.push_back(std::move(face));
    }

    std::shared_ptr<const Detection> stored = value;
    std::lock_guard lock(cache_mutex_);
    // Searched again because the cache may have changed while its lock was free; without this, one
    // key could be stored twice.
    const auto same = std::find_if(cache_.begin(), cache_.end(), [&](const auto& e) { return e.first == key; });
    if (same != cache_.end()) {
        same->second = stored;  // computed twice at once: the later result replaces the earlier
    } else {
        // The front entry is the oldest inserted, as a hit does not move an entry. A caller still
        // holding the dropped detection keeps it alive through its shared_ptr.
        if (cache_.size() >= CACHE_SIZE) cache_.pop_front();
        cache_.emplace_back(key, stored);
    }
    return stored;
}

FaceWBAnalysis FaceWBAnalyzer::analyze(const cv::Mat& picture, const std::optional<GreyPoint>& grey_point,
                                       const std::optional<FaceWBParams>& params) {
    const FaceWBParams p = params ? *params : this->params();
    FaceWBAnalysis result;
    result.grey_in = grey_point;
    result.grey_refined = grey_point;

    const auto detection = detect_and_sample(picture, p);
    result.analysis_image = detection->analysis_image;
    result.faces = detection->faces;

    double weight_sum = 0.0;
    for (double w : detection->weights) weight_sum += w;
    // Without a usable face, a positive weight or a grey point, the result still carries the
    // faces, with the grey point unchanged, combined_cast unset and weight zero. The sum test also
    // guards the division below.
    if (detection->casts.empty() || weight_sum <= 0.0 || !grey_point) return result;

    LogChroma combined{0.0, 0.0};
    for (std::size_t i = 0; i < detection->casts.size(); ++i) {
        for (int c = 0; c < 2; ++c) combined[c] += detection->weights[i] * detection->casts[i][c];
    }
    for (double& c : combined) c = clamp_value(c / weight_sum, -p.max_cast_log, p.max_cast_log);
    result.combined_cast = combined;

    const double largest = *std::max_element(detection->weights.begin(), detection->weights.end());
    // The strongest face sets the blend, not the sum, so many small faces do not add up to a
    // strong correction. A largest weight of 0.27 gives 0.7 * 0.27 = 0.189 by default.
    const double w = p.max_face_weight * std::min(1.0, largest);
    result.weight = w;

    const GreyPoint& g = *grey_point;
    const int g0 = std::max(1, g[1]);
    const LogChroma grey_chroma{std::log(std::max(1, g[0]) / static_cast<double>(g0)),
                                std::log(std::max(1, g[2]) / static_cast<double>(g0))};
    auto channel = [g0](double v) {
        return static_cast<int>(clamp_value(round_half_even(g0 * std::exp(v)), 1.0, 254.0));
    };
    // Green is the fixed reference; red and blue move. For a grey point of (128, 128, 128), a cast
    // of (0.1, -0.05) and w = 0.5, the exponents are 0.05 and -0.025 and the result is (135, 128,
    // 125).
    const double f0 = (1 - w) * grey_chroma[0] + w * combined[0];
    const double f1 = (1 - w) * grey_chroma[1] + w * combined[1];
    result.grey_refined = GreyPoint{channel(f0), g0, channel(f1)};
    log().info("[face-wb] {} face(s), weight={:.2f}: grey point {} -> {}", detection->casts.size(), w, triple_text(g),
               triple_text(*result.grey_refined));
    return result;
}

// The missing-model case is caught ahead of std::exception, its base, and the atomic exchange lets
// one thread log it per analyzer; other failures are logged each time. Faces that are found but
// not usable also give back the input.
GreyPoint FaceWBAnalyzer::refine_grey_point_with_faces(const cv::Mat& picture, const GreyPoint& grey_point) noexcept {
    try {
        const FaceWBAnalysis result = analyze(picture, grey_point);
        if (result.faces.empty()) log().info("[face-wb] no faces detected; keeping shades-of-gray grey point");
        return result.grey_refined.value_or(grey_point);
    } catch (const FaceDetectionUnavailable& e) {
        // The model will not appear while the program runs: say so once, not on every render.
        if (!unavailable_logged_.exchange(true)) log_warning_quietly(e.what());
    } catch (const std::exception& e) {
        log_warning_quietly(e.what());
    } catch (...) {
        log_warning_quietly("unknown error");
    }
    return grey_point;
}

namespace face_wb {

// Made on first use; the detector inside waits for the first uncached analysis, so reading or
// setting parameters does not load the model.
FaceWBAnalyzer& analyzer() {
    static FaceWBAnalyzer instance;
    return instance;
}

FaceWBParams params() { return analyzer().params(); }

void set_params(const FaceWBParams& params) { analyzer().set_params(params); }

FaceWBAnalysis analyze(const cv::Mat& picture, const std::optional<GreyPoint>& grey_point,
                       const std::optional<FaceWBParams>& params) {
    return analyzer().analyze(picture, grey_point, params);
}

GreyPoint refine_grey_point_with_faces(const cv::Mat& picture, const GreyPoint& grey_point) noexcept {
    return analyzer().refine_grey_point_with_faces(picture, grey_point);
}

}  // namespace face_wb
}  // namespace framory
