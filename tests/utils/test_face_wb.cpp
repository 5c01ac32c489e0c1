/*
 * Checks how skin colour measured on faces corrects the grey point used for white balance. A
 * FaceWBAnalyzer finds faces, samples a patch on each cheek, takes the skin's offset from a locus
 * of expected skin colours as the cast, and blends that into the given grey point by a weight.
 * Measurements are cached by picture and parameters, so the cache tests count network runs in
 * script.log to tell hits from misses. refine_grey_point_with_faces hands back the given grey
 * point when there is no face or the measurement fails.
 */
#include "utils/face_wb.h"

#include "core/logging_config.h"
#include "support/test_support.h"
#include "utils/fake_face_backend.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace framory {
namespace {

using test::FakeFaceScript;
using test::fake_face;

// Skin exactly on the default locus anchor: R/G = 2.1, B/G = 1.0, as (B, G, R).
const cv::Scalar kAnchorSkin(80, 80, 168);

// Paints a skin-coloured box on a nearly grey background. The box is first cut to the picture,
// because cv::Mat throws on a region that reaches outside: (-100, 100, 200, 200) in a 400 x 400
// picture becomes (0, 100, 100, 200).
cv::Mat face_picture(cv::Size size, cv::Rect box, cv::Scalar skin) {
    cv::Mat img(size, CV_8UC3, cv::Scalar(90, 100, 110));
    img(box & cv::Rect(cv::Point(0, 0), size)).setTo(skin);
    return img;
}

TEST(FaceWBParams, TextFormAndLocus) {
    const FaceWBParams p;
    EXPECT_EQ(p.to_string(),
              "FaceWBParams(anchor_rg=2.1, anchor_bg=1.0, locus_angle_deg=85, max_face_weight=0.7, "
              "full_weight_face_area=0.01, max_cast_log=0.35, patch_radius_factor=0.08, patch_min_luma=20, "
              "patch_max_luma=245, patch_max_clipped_fraction=0.2, detector_confidence=0.65)");
    EXPECT_EQ(p, face_wb::DEFAULT_PARAMS);
    FaceWBParams changed = p;
    // The text must carry enough digits to separate close values; if both printed as 0.35, two
    // parameter sets would look the same.
    changed.max_cast_log = 0.3500001;
    EXPECT_NE(changed.to_string(), p.to_string());

    // Almost all of an offset along the locus is ignored.
    const LogChroma a = p.anchor();
    // At 85 degrees the locus direction is (0.0872, 0.9962). The offset (0.1, 0.2) has a length of
    // 0.2080 along it, and removing that part leaves (0.1 - 0.0181, 0.2 - 0.2072) = (0.0819,
    // -0.0072).
    const LogChroma cast = skin_cast({a[0] + 0.1, a[1] + 0.2}, p);
    EXPECT_NEAR(cast[0], 0.0819, 5e-5);
    EXPECT_NEAR(cast[1], -0.0072, 5e-5);
}

TEST(FaceWBParams, LocusAngleIsARealNumber) {
    // Whole degrees keep the integer text (so cache keys made at the default stay valid).
    const std::vector<std::pair<double, std::string>> texts = {
        {85.0, "locus_angle_deg=85,"}, {87.5, "locus_angle_deg=87.5,"}, {-90.0, "locus_angle_deg=-90,"},
        {0.1, "locus_angle_deg=0.1,"}};
    for (const auto& [angle, text] : texts) {
        FaceWBParams p;
        p.locus_angle_deg = angle;
        EXPECT_NE(p.to_string().find(text), std::string::npos) << p.to_string();
    }

    // The fraction is used, not truncated: 87.5 lies between 87 and 88.
    FaceWBParams p;
    const LogChroma offset{p.anchor()[0] + 0.1, p.anchor()[1] + 0.2};
    // Changes the shared `p`, so the angle has to be set again before locus_direction is read
    // below.
    auto cast_at = [&](double angle) {
        p.locus_angle_deg = angle;
        return skin_cast(offset, p)[0];
    };
    // The three casts are about 0.0893, 0.0911 and 0.0929. Truncating 87.5 to 87 would make the
    // first pair equal, and rounding it to 88 the second, so both comparisons are strict.
    EXPECT_LT(cast_at(87.0), cast_at(87.5));
    EXPECT_LT(cast_at(87.5), cast_at(88.0));
    p.locus_angle_deg = 87.5;
    const LogChroma v = p.locus_direction();
    EXPECT_NEAR(v[0], std::cos(87.5 * std::numbers::pi / 180.0), 1e-15);
}

struct AnalyzeCase {
    const char* name;
    cv::Size size;
    RawFace face;
    cv::Scalar skin;
    std::optional<GreyPoint> grey;
    bool usable;
    // Weight of the single face: its confidence times a factor for its size and one for the
    // quality of its cheeks.
    double face_weight;
    // The face weight times max_face_weight, for example 0.45 * 0.7 = 0.315; zero when there is no
    // grey point to blend with.
    double blend_weight;
    std::optional<LogChroma> combined;
    // Empty means the result is not compared in this case, except that without an input grey point
    // it must be empty too.
    std::optional<GreyPoint> refined;
};

TEST(FaceWBAnalyze, WeightsCastsAndBlend) {
    // With no skin cast and a blend weight of 0.7, the log ratios to green shrink to 30 %: 128 *
    // (150 / 128)^0.3 = 134.2 and 128 * (100 / 128)^0.3 = 118.9. That gives the (134, 128, 119)
    // expected below, with green unchanged.
    const GreyPoint grey{150, 128, 100};
    // For the blue skin the offset from the anchor is (ln 1 - ln 2.1, ln 2 - ln 1) = (-0.742,
    // 0.693). Without its part along the locus it is (-0.796, 0.070). The components are limited
    // separately, so the first stops at -0.35 and the second passes unchanged.
    const std::vector<AnalyzeCase> cases = {
        // 0.9 x size 0.5 (area 0.005) x both cheeks 1.0.
        {"small face", {400, 250}, fake_face(100, 100, 25, 20, 0.9f), kAnchorSkin, grey, true, 0.45, 0.315,
         LogChroma{0, 0}, std::nullopt},
        // Skin on the locus, full weight: pulled towards neutral by 70 %.
        {"skin on the locus", {400, 400}, fake_face(100, 100, 200, 1.0f), kAnchorSkin, grey, true, 1.0, 0.7,
         LogChroma{0, 0}, GreyPoint{134, 128, 119}},
        // The right cheek lies outside the picture: one cheek, quality 0.6.
        {"one cheek", {400, 400}, fake_face(-100, 100, 200, 1.0f), kAnchorSkin, grey, true, 0.6, 0.42,
         LogChroma{0, 0}, std::nullopt},
        // More than a fifth of each patch below luma 20.
        {"dark cheeks", {400, 400}, fake_face(100, 100, 200, 0.95f), cv::Scalar(10, 10, 10), grey, false, 0.0, 0.0,
         std::nullopt, grey},
        // Blue skin far off the locus: the cast along ln R/G is limited to -0.35.
        {"cast limited", {400, 400}, fake_face(100, 100, 200, 1.0f), cv::Scalar(200, 100, 100), grey, true,
         1.0, 0.7, LogChroma{-0.35, 0.0697}, std::nullopt},
        // Without a grey point faces are still measured.
        {"no grey point", {400, 400}, fake_face(100, 100, 200, 1.0f), kAnchorSkin, std::nullopt, true, 1.0, 0.0,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFaceScript script;
        script.push({c.face});
        // A new analyzer for each case, since some cases use the same picture and parameters and
        // would otherwise be answered from the cache.
        FaceWBAnalyzer analyzer(script.factory());
        const cv::Rect box(static_cast<int>(c.face[0]), static_cast<int>(c.face[1]), static_cast<int>(c.face[2]),
                           static_cast<int>(c.face[3]));
        const FaceWBAnalysis r = analyzer.analyze(face_picture(c.size, box, c.skin), c.grey);
        EXPECT_EQ(r.analysis_image.size(), c.size);
        ASSERT_EQ(r.faces.size(), 1u);
        const FaceWBFace& f = r.faces[0];
        // Rejected patches are listed too, even for the dark cheeks and for the cheek outside the
        // picture.
        EXPECT_EQ(f.patches.size(), 2u);
        EXPECT_EQ(f.usable, c.usable);
        EXPECT_NEAR(f.weight, c.face_weight, 1e-6);
        EXPECT_EQ(f.cast.has_value(), c.usable);
        EXPECT_NEAR(r.weight, c.blend_weight, 1e-6);
        EXPECT_EQ(r.grey_in, c.grey);
        // Fatal, because the values are dereferenced below only on the strength of the expected
        // one being present.
        ASSERT_EQ(r.combined_cast.has_value(), c.combined.has_value());
        if (c.combined) {
            EXPECT_NEAR((*r.combined_cast)[0], (*c.combined)[0], 1e-4);
            EXPECT_NEAR((*r.combined_cast)[1], (*c.combined)[1], 1e-4);
        }
        if (c.refined) {
            EXPECT_EQ(r.grey_refined, c.refined);
        }
        if (!c.grey) {
            EXPECT_FALSE(r.grey_refined);
        }
    }
}

TEST(FaceWBAnalyze, PatchesSitOnTheCheeks) {
    FakeFaceScript script;
    script.push({fake_face(100, 100, 200, 0.9f)});
    FaceWBAnalyzer analyzer(script.factory());
    const auto r = analyzer.analyze(face_picture({400, 400}, {100, 100, 200, 200}, kAnchorSkin), std::nullopt);
    ASSERT_EQ(r.faces.size(), 1u);
    // Right eye (160, 170) with right mouth corner (170, 250); left eye (240, 170) with (230, 250).
    EXPECT_EQ(r.faces[0].patches, (std::vector<std::array<int, 3>>{{165, 210, 16}, {235, 210, 16}}));
    const auto skin = *r.faces[0].skin_rgb;
    // In R, G, B order, the reverse of the cv::Scalar it was painted with. The patches are
    // uniform, so the values come out exact.
    EXPECT_EQ(skin, (std::array<double, 3>{168, 80, 80}));
}

TEST(FaceWBRefine, NoFacesKeepsTheGreyPointAndSaysSo) {
    FakeFaceScript script;
    FaceWBAnalyzer analyzer(script.factory());
    ScopedLogCapture capture;
    const GreyPoint grey{150, 128, 100};
    EXPECT_EQ(analyzer.refine_grey_point_with_faces(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(50)), grey), grey);
    EXPECT_EQ(capture.count("[face-wb] no faces detected; keeping shades-of-gray grey point", LogLevel::INFO), 1);

    // The same outcome through analyze: without faces the weight is zero and the refined grey
    // point is the given one, not empty.
    const auto r = analyzer.analyze(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(50)), grey);
    EXPECT_TRUE(r.faces.empty());
    EXPECT_EQ(r.weight, 0.0);
    EXPECT_EQ(r.grey_refined, grey);
}

TEST(FaceWBRefine, FailuresReturnTheGivenGreyPoint) {
    const GreyPoint grey{140, 128, 110};
    const cv::Mat picture(100, 100, CV_8UC3, cv::Scalar::all(50));
    {
        // A missing face model is reported once, not on every render.
        FaceWBAnalyzer analyzer([](const FaceBackendSettings&) -> std::unique_ptr<FaceDetectorBackend> {
            throw FaceDetectionUnavailable("YuNet face detection not available: YuNet model not found at: x");
        });
        ScopedLogCapture capture;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(analyzer.refine_grey_point_with_faces(picture, grey), grey);
        EXPECT_EQ(capture.count("[face-wb] refinement failed, using shades-of-gray result: YuNet face detection "
                                "not available",
                                LogLevel::WARNING),
                  1);
    }
    {
        FaceWBAnalyzer analyzer([](const FaceBackendSettings&) -> std::unique_ptr<FaceDetectorBackend> {
            throw std::runtime_error("network broke");
        });
        ScopedLogCapture capture;
        EXPECT_EQ(analyzer.refine_grey_point_with_faces(picture, grey), grey);
        EXPECT_EQ(analyzer.refine_grey_point_with_faces(cv::Mat(), grey), grey);
        // Unlike the missing model, other failures are reported each time: one warning for the
        // broken network and one for the empty picture.
        EXPECT_EQ(capture.count("[face-wb] refinement failed, using shades-of-gray result: ", LogLevel::WARNING), 2);
    }
}

TEST(FaceWBCache, FirstInFirstOutKeyedByPictureAndParameters) {
    FakeFaceScript script;
    FaceWBAnalyzer analyzer(script.factory());
    auto picture = [](int i) { return cv::Mat(60, 80, CV_8UC3, cv::Scalar::all(10 + i)); };
    // A miss runs the network once and a hit not at all, so this count shows which of the two
    // happened.
    auto detections = [&] { return script.log->detected_sizes.size(); };

    for (int i = 1; i <= 8; ++i) analyzer.analyze(picture(i), std::nullopt);
    EXPECT_EQ(detections(), 8u);
    analyzer.analyze(picture(1), std::nullopt);  // a hit does not renew the entry
    EXPECT_EQ(detections(), 8u);
    analyzer.analyze(picture(9), std::nullopt);  // removes picture 1, the earliest added
    EXPECT_EQ(detections(), 9u);
    // Measuring picture 1 again pushes out picture 2, now the earliest. Picture 9 stays, which the
    // next call confirms.
    analyzer.analyze(picture(1), std::nullopt);
    EXPECT_EQ(detections(), 10u);
    analyzer.analyze(picture(9), std::nullopt);
    EXPECT_EQ(detections(), 10u);

    // Another parameter set misses; back to the earlier one hits while it is among the last 8.
    FaceWBParams p;
    p.patch_min_luma = 21;
    // Changing the parameters does not empty the cache; otherwise the return to the defaults below
    // would need another network run.
    analyzer.set_params(p);
    analyzer.analyze(picture(9), std::nullopt);
    EXPECT_EQ(detections(), 11u);
    analyzer.set_params(face_wb::DEFAULT_PARAMS);
    analyzer.analyze(picture(9), std::nullopt);
    EXPECT_EQ(detections(), 11u);

    // A 16-bit picture with other samples is another picture.
    analyzer.analyze(cv::Mat(60, 80, CV_16UC3, cv::Scalar::all(10 + 9)), std::nullopt);
    EXPECT_EQ(detections(), 12u);
}

TEST(FaceWBCache, DetectorFollowsTheConfidenceSetting) {
    FakeFaceScript script;
    FaceWBAnalyzer analyzer(script.factory());
    const cv::Mat picture(60, 80, CV_8UC3, cv::Scalar::all(40));
    FaceWBParams p;
    analyzer.analyze(picture, std::nullopt, p);
    // The threshold is given to the network at creation, so a new confidence needs a new network
    // as well as a new measurement.
    p.detector_confidence = 0.5;
    analyzer.analyze(picture, std::nullopt, p);
    // A different picture forces a detection at the unchanged confidence, which must reuse the
    // second network.
    analyzer.analyze(cv::Mat(60, 80, CV_8UC3, cv::Scalar::all(41)), std::nullopt, p);
    EXPECT_EQ(script.log->created, 2);
    EXPECT_EQ(script.log->score_thresholds, (std::vector<float>{0.65f, 0.5f}));
}

TEST(FaceWBCache, FingerprintSamplesSparselyButSeesEverySampledByte) {
    cv::Mat a(100, 100, CV_8UC3, cv::Scalar::all(7));
    const std::string fa = picture_fingerprint(a);
    // The clone has its own buffer, so the match depends on content and not on the address.
    EXPECT_EQ(fa, picture_fingerprint(a.clone()));
    // 30000 samples: every 7th is read, starting with the first.
    cv::Mat b = a.clone();
    b.data[7] = 8;
    EXPECT_NE(picture_fingerprint(b), fa);
    cv::Mat c = a.clone();
    // Byte 8 lies between the sampled bytes 7 and 14, so this change goes unnoticed.
    c.data[8] = 8;
    EXPECT_EQ(picture_fingerprint(c), fa);
    // The crop holds the same level throughout, so the difference has to come from its size.
    EXPECT_NE(picture_fingerprint(a(cv::Rect(0, 0, 50, 100))), fa);
}

TEST(FaceWBConcurrency, RendersRefineAtOnceWhileTheLabEdits) {
    FakeFaceScript script;
    // More answers than the 4 * 50 = 200 refinement calls below. A script that ran out would find
    // no face, and the grey point would come back as (150, 128, 100).
    for (int i = 0; i < 400; ++i) script.push({fake_face(100, 100, 200, 1.0f)});
    FaceWBAnalyzer analyzer(script.factory());
    const cv::Mat picture = face_picture({400, 400}, {100, 100, 200, 200}, kAnchorSkin);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes to its own element and needs no lock.
    std::vector<GreyPoint> results(4);
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; the rest
        // outlives them thanks to the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) results[t] = analyzer.refine_grey_point_with_faces(picture, {150, 128, 100});
        });
    }
    threads.emplace_back([&] {
        FaceWBParams p;
        for (int i = 0; i < 50; ++i) {
            // Steps from 0.3 to 0.349, giving a new parameter set each time, so renders keep
            // meeting keys that are not cached yet.
            p.max_cast_log = 0.3 + i * 0.001;
            analyzer.set_params(p);
        }
        analyzer.set_params(face_wb::DEFAULT_PARAMS);
    });
    // The results may be read only after the joins.
    for (auto& th : threads) th.join();
    // Every parameter set seen keeps the skin on the locus: always (134, 128, 119).
    for (const auto& r : results) EXPECT_EQ(r, (GreyPoint{134, 128, 119}));
}

// The real face model on a photograph with one face.
TEST(FaceWBModel, SamplesBothCheeksOfARealFace) {
    const auto photo = test::sample_photo("messi5.jpg");
    if (!photo || !FACE_DETECTION_AVAILABLE()) GTEST_SKIP() << "sample photo or face model absent";
    const cv::Mat img = cv::imread(*photo);
    // The free function needs no analyzer from the caller. A real photograph has no exact expected
    // colour, so the checks below cover order and presence only.
    const FaceWBAnalysis r = face_wb::analyze(img, GreyPoint{128, 128, 128});
    ASSERT_EQ(r.faces.size(), 1u);
    const FaceWBFace& f = r.faces[0];
    EXPECT_TRUE(f.usable);
    EXPECT_EQ(f.patches.size(), 2u);
    const auto skin = *f.skin_rgb;
    EXPECT_GT(skin[0], skin[1]);  // skin: more red than green, more green than blue
    EXPECT_GT(skin[1], skin[2]);
    EXPECT_GT(r.weight, 0.0);
    ASSERT_TRUE(r.grey_refined);
}

}  // namespace
}  // namespace framory
