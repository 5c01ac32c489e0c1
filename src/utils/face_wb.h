// Face-aware white balance: refines an automatic grey point with the skin of detected faces.
// Correctly lit skin of any complexion lies close to one line (the skin locus) in the plane of
// (ln R/G, ln B/G); the part of the skin's offset from the locus anchor at right angles to that
// line is taken as the cast of the light and blended into the grey point, with a weight growing
// with face size, detector confidence and the number of cheeks that could be sampled.
//
// Process-wide state (the live tunables, one shared face detector and an 8-entry first-in
// first-out analysis cache) lives in a FaceWBAnalyzer; face_wb::analyzer() is the program's
// one instance. Its three locks (tunables, detector, cache) are never held together.
#pragma once

#include "utils/face_orientation.h"
#include "utils/grey_point_wb.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace framory {

using LogChroma = std::array<double, 2>;  // (ln R/G, ln B/G)

struct FaceWBParams {
    double anchor_rg = 2.1;
    double anchor_bg = 1.0;
    double locus_angle_deg = 85.0;  // degrees; the Face WB Lab sets fractions such as 87.5
    double max_face_weight = 0.7;
    double full_weight_face_area = 0.01;
    double max_cast_log = 0.35;
    double patch_radius_factor = 0.08;
    int patch_min_luma = 20;
    int patch_max_luma = 245;
    double patch_max_clipped_fraction = 0.2;
    double detector_confidence = 0.65;

    // (cos θ, sin θ) with θ = locus_angle_deg.
    LogChroma locus_direction() const;
    // (ln anchor_rg, ln anchor_bg).
    LogChroma anchor() const;
    // "FaceWBParams(anchor_rg=2.1, anchor_bg=1.0, locus_angle_deg=85, ...)"; changes whenever
    // any value changes (it keys the analysis cache and the render cache). A whole locus angle is
    // written without a decimal point ("85"), any other in its shortest form ("87.5").
    std::string to_string() const;

    bool operator==(const FaceWBParams&) const = default;
};

// The part of a skin chroma's offset from the anchor at right angles to the skin locus.
LogChroma skin_cast(const LogChroma& chroma, const FaceWBParams& params);

struct FaceWBFace {
    FaceRecord face;                                // bbox, landmarks, confidence, area
    std::vector<std::array<int, 3>> patches;        // (cx, cy, radius) per cheek tried
    std::optional<std::array<double, 3>> skin_rgb;  // (r, g, b)
    std::optional<LogChroma> chroma;
    std::optional<LogChroma> cast;
    double weight = 0.0;
    bool usable = false;
};

struct FaceWBAnalysis {
    cv::Mat analysis_image;  // the 8-bit BGR picture detection ran on (shared with the cache: read only)
    std::vector<FaceWBFace> faces;
    std::optional<LogChroma> combined_cast;
    double weight = 0.0;
    std::optional<GreyPoint> grey_in;
    std::optional<GreyPoint> grey_refined;
};

class FaceWBAnalyzer {
public:
    static constexpr std::size_t CACHE_SIZE = 8;

    // On the shipped face model, or on the given backend (tests script one).
    explicit FaceWBAnalyzer(FaceBackendFactory backend = {});
    FaceWBAnalyzer(const FaceWBAnalyzer&) = delete;
    FaceWBAnalyzer& operator=(const FaceWBAnalyzer&) = delete;

    FaceWBParams params() const;
    void set_params(const FaceWBParams& params);

    // Detection, sampling and the blend; throws when detection fails (e.g. no face model).
    FaceWBAnalysis analyze(const cv::Mat& picture, const std::optional<GreyPoint>& grey_point,
                           const std::optional<FaceWBParams>& params = std::nullopt);
    // The refined grey point, or the given one when no face is usable or anything fails. Never
    // throws.
    GreyPoint refine_grey_point_with_faces(const cv::Mat& picture, const GreyPoint& grey_point) noexcept;

private:
    struct Detection {
        cv::Mat analysis_image;
        std::vector<FaceWBFace> faces;
        std::vector<LogChroma> casts;
        std::vector<double> weights;
    };
    std::shared_ptr<const Detection> detect_and_sample(const cv::Mat& picture, const FaceWBParams& p);
    std::pair<cv::Mat, std::vector<FaceRecord>> detect(const cv::Mat& picture, const FaceWBParams& p);

    FaceBackendFactory backend_;

    mutable std::mutex params_mutex_;
    FaceWBParams params_;

    std::mutex detector_mutex_;
    std::unique_ptr<FaceOrientationDetector> detector_;
    double detector_confidence_ = 0.0;

    std::mutex cache_mutex_;
    std::deque<std::pair<std::string, std::shared_ptr<const Detection>>> cache_;

    std::atomic<bool> unavailable_logged_{false};
};

// "<rows>x<cols>x<channels>:<depth>:<MD5 of every step-th sample>" (step = max(1, samples // 4096)).
std::string picture_fingerprint(const cv::Mat& picture);

namespace face_wb {

inline constexpr FaceWBParams DEFAULT_PARAMS{};

// The program's analyzer (shipped face model) and shortcuts to it.
FaceWBAnalyzer& analyzer();
FaceWBParams params();
void set_params(const FaceWBParams& params);
FaceWBAnalysis analyze(const cv::Mat& picture, const std::optional<GreyPoint>& grey_point,
                       const std::optional<FaceWBParams>& params = std::nullopt);
GreyPoint refine_grey_point_with_faces(const cv::Mat& picture, const GreyPoint& grey_point) noexcept;

}  // namespace face_wb
}  // namespace framory
