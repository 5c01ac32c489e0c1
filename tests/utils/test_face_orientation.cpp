/*
 * Checks how the upright turn of a picture is chosen from the faces found at 0, 90, 180 and 270
 * degrees, and how boxes and landmarks are reported. Most tests queue answers in a FakeFaceScript,
 * pass its factory to a FaceOrientationDetector and read script.log to see how the network was
 * created, sized and run. Answers are used up in rotation order, one per network run, and a script
 * with nothing left finds no faces. The model tests run the real network on sample photographs and
 * are skipped when the photograph or the model is absent.
 */
#include "utils/face_orientation.h"

#include "support/test_support.h"
#include "utils/fake_face_backend.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace framory {
namespace {

using test::FakeFaceScript;
using test::fake_face;

// Scripted answers for the rotations 0, 90, 180 and 270, in that order.
struct DecisionCase {
    const char* name;
    // An empty inner list still stands for a network run, one that finds nothing.
    std::vector<std::vector<RawFace>> per_rotation;
    FaceOrientationSettings settings;
    // Empty when the detector declines to decide, and then `reason` is set. A value of 0 is a
    // decision: the picture is already upright.
    std::optional<int> rotation;
    // Counts the best rotation only: the symmetric case has a face at both 0 and 180 and still
    // expects 1.
    int face_count;
    // Reported for a declined decision too, such as 0.55 for the weak best rotation; 0.0 when no
    // face counts.
    double confidence;
    std::optional<std::string> reason;
};

TEST(FaceOrientationDecision, ScoresAndDecidesInOrder) {
    // With min_confidence down at 0.3 the 0.55 face still counts as found, so the refusal comes
    // from a separate limit of 0.6.
    FaceOrientationSettings low_threshold;
    low_threshold.min_confidence = 0.3;
    // A rotation's score is not the plain sum of its confidences: two faces of 0.65 would give 1.3
    // and beat the single 0.9, yet 0 wins. A tie is declined, not settled in favour of 0. The
    // 4-pixel box is dropped before counting, so even at 0.99 it ends in the reason for no faces.
    const std::vector<DecisionCase> cases = {
        {"symmetric false detection at 0 and 180",
         {{fake_face(10, 10, 40, 0.9f)}, {}, {fake_face(10, 10, 40, 0.9f)}, {}},
         {},
         std::nullopt,
         1,
         0.9,
         "Margin 0.00 below threshold 0.02 (ambiguous)"},
        {"one confident face beats two weak ones",
         {{fake_face(10, 10, 40, 0.9f)}, {}, {fake_face(10, 10, 40, 0.65f), fake_face(60, 10, 40, 0.65f)}, {}},
         {},
         0,
         1,
         0.9,
         std::nullopt},
        {"faces on their side", {{}, {fake_face(10, 10, 40, 0.95f)}, {}, {}}, {}, 90, 1, 0.95, std::nullopt},
        {"weak best rotation",
         {{}, {}, {}, {fake_face(10, 10, 40, 0.55f)}},
         low_threshold,
         std::nullopt,
         1,
         0.55,
         "Best confidence 0.55 below threshold 0.6"},
        {"tiny face box ignored", {{fake_face(0, 0, 4, 0.99f)}, {}, {}, {}}, {}, std::nullopt, 0, 0.0,
         "No faces detected at any rotation"},
        {"one weak detection in a face-free photograph turns nothing",
         {{}, {fake_face(10, 10, 40, 0.66f)}, {}, {}},
         {},
         std::nullopt,
         1,
         0.66,
         "Best face confidence 0.66 below threshold 0.8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFaceScript script;
        // Empty lists are pushed as well; leaving one out would move the later answers to the
        // wrong rotation.
        for (const auto& faces : c.per_rotation) script.push(faces);
        FaceOrientationDetector detector(c.settings, script.factory());
        const RotationInfo info = detector.detect_rotation_with_info(cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(90)));
        EXPECT_EQ(info.rotation, c.rotation);
        EXPECT_EQ(info.face_count, c.face_count);
        // The script holds floats, and 0.9f differs from the double 0.9 by about 2e-8, so exact
        // equality would fail.
        EXPECT_NEAR(info.confidence, c.confidence, 1e-6);
        EXPECT_EQ(info.rejected_reason, c.reason);
    }
}

TEST(FaceOrientationDecision, NoFacesReportsAllFourRotationsAndReusesTheNetwork) {
    FakeFaceScript script;
    FaceOrientationDetector detector({}, script.factory());
    const RotationInfo info = detector.detect_rotation_with_info(cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(0)));
    EXPECT_FALSE(info.rotation);
    EXPECT_EQ(info.face_count, 0);
    EXPECT_EQ(info.rejected_reason, "No faces detected at any rotation");
    // Each rotation keeps its entry, in the order of ROTATIONS, even when nothing was found there.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(info.all_results[i].rotation, FaceOrientationDetector::ROTATIONS[i]);
        EXPECT_EQ(info.all_results[i].count, 0);
        EXPECT_TRUE(info.all_results[i].faces.empty());
    }
    // One network, created at the first picture's size and resized only when a turn changes it.
    EXPECT_EQ(script.log->created, 1);
    EXPECT_EQ(script.log->score_thresholds, std::vector<float>{0.6f});
    // cv::Size is width by height: 100 rows by 200 columns are 200 x 100 at 0 and 180 degrees, and
    // 100 x 200 at 90 and 270.
    EXPECT_EQ(script.log->input_sizes,
              (std::vector<cv::Size>{{200, 100}, {100, 200}, {200, 100}, {100, 200}}));

    // Closing drops the network but leaves the detector usable: the next detection creates a
    // second one.
    detector.close();
    detector.detect_rotation_with_info(cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(0)));
    EXPECT_EQ(script.log->created, 2);
}

TEST(FaceOrientationDecision, RecordsBoxesInTheTurnedPicture) {
    FakeFaceScript script;
    // Uses up rotation 0, so that the face below is found at 90 degrees, index 1 of all_results.
    script.push({});
    script.push({fake_face(10.7f, 20.2f, 30.9f, 0.8f)});
    FaceOrientationDetector detector({}, script.factory());
    const RotationInfo info = detector.detect_rotation_with_info(cv::Mat(100, 200, CV_8UC3));
    const auto& faces = info.all_results[1].faces;
    ASSERT_EQ(faces.size(), 1u);
    // Position and size are each truncated: 10.7, 20.2 and 30.9 become 10, 20 and 30, where
    // rounding would give 11, 20 and 31.
    EXPECT_EQ(faces[0].bbox, cv::Rect(10, 20, 30, 30));
    // The area is a share of the picture, computed from the truncated box: 30 x 30 over 100 x 200,
    // or 0.045.
    EXPECT_DOUBLE_EQ(faces[0].area, 900.0 / 20000.0);
    // The rotation search leaves landmarks unset; detect_faces_with_landmarks fills them in.
    EXPECT_FALSE(faces[0].landmarks);
}

// The quick search does not compare all four turns. One face of 0.7 at 0 degrees does not end it,
// two of 0.85 and 0.9 at 90 do, and the three stronger faces queued for 180 are not reached.
TEST(FaceOrientationDetector, QuickVariantStopsAtTwoConfidentFaces) {
    FakeFaceScript script;
    script.push({fake_face(10, 10, 40, 0.7f)});
    script.push({fake_face(10, 10, 40, 0.85f), fake_face(60, 10, 40, 0.9f)});
    script.push({fake_face(10, 10, 40, 0.99f), fake_face(60, 10, 40, 0.99f), fake_face(110, 10, 40, 0.99f)});
    FaceOrientationDetector detector({}, script.factory());
    EXPECT_EQ(detector.detect_rotation(cv::Mat(100, 200, CV_8UC3)), 90);
    EXPECT_EQ(script.log->detected_sizes.size(), 2u);

    FakeFaceScript empty;
    FaceOrientationDetector none({}, empty.factory());
    EXPECT_EQ(none.detect_rotation(cv::Mat(100, 200, CV_8UC3)), std::nullopt);
}

// The shorter side is scaled by the same factor and truncated: 2000 * 1024 / 3000 = 682.67 gives
// 682. A picture that already fits, such as 800 x 600, is not enlarged.
TEST(FaceOrientationDetector, DetectionSizeKeepsTheLongerSideWithin1024) {
    const std::vector<std::pair<cv::Size, cv::Size>> cases = {
        {{3000, 2000}, {1024, 682}}, {{800, 600}, {800, 600}}, {{1000, 3000}, {341, 1024}}};
    for (const auto& [in, out] : cases) {
        FakeFaceScript script;
        FaceOrientationDetector detector({}, script.factory());
        EXPECT_EQ(detector.detect_rotation_with_info(cv::Mat(in, CV_8UC3, cv::Scalar::all(0))).detection_size, out);
    }
}

TEST(FaceOrientationDetector, LandmarkDetectionAcceptsGreyBgraAnd16Bit) {
    struct Case {
        cv::Mat picture;
        // In B, G, R order: grey is repeated in all three channels and the fourth channel of a
        // BGRA picture is dropped.
        cv::Vec3b expected;
    };
    const std::vector<Case> cases = {
        {cv::Mat(60, 80, CV_8UC1, cv::Scalar(77)), {77, 77, 77}},
        {cv::Mat(60, 80, CV_8UC4, cv::Scalar(1, 2, 3, 4)), {1, 2, 3}},
        // The high byte of each sample, not the sample divided by 257.
        {cv::Mat(60, 80, CV_16UC3, cv::Scalar(0x12FF, 0x00FF, 0xFFFF)), {0x12, 0x00, 0xFF}},
    };
    for (const auto& c : cases) {
        FakeFaceScript script;
        script.push({fake_face(-0.5f, 10.9f, 30, 0.9f)});
        FaceOrientationDetector detector({}, script.factory());
        const auto [analysis, faces] = detector.detect_faces_with_landmarks(c.picture);
        // Fatal, because at<cv::Vec3b> below would misread a matrix of another type.
        ASSERT_EQ(analysis.type(), CV_8UC3);
        EXPECT_EQ(analysis.at<cv::Vec3b>(5, 5), c.expected);
        EXPECT_EQ(script.log->detected_types, std::vector<int>{CV_8UC3});
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_EQ(faces[0].bbox, cv::Rect(0, 10, 30, 30));  // truncated towards zero
        ASSERT_TRUE(faces[0].landmarks);
        // The fake puts this eye at 0.30 of the box's width and 0.35 of its height: -0.5 + 9 = 8.5
        // and 10.9 + 10.5 = 21.4, then truncated.
        EXPECT_EQ((*faces[0].landmarks)[0], cv::Point(8, 21));   // right eye (8.5, 21.4)
        EXPECT_EQ((*faces[0].landmarks)[4], cv::Point(19, 33));  // left mouth corner (19.0, 33.4)
    }
}

TEST(FaceOrientationDetector, MissingModelIsReportedWithItsPath) {
    const FaceDetectionStatus status = check_face_detection_model("/nonexistent/face.onnx");
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.error, "YuNet model not found at: /nonexistent/face.onnx");
    // The machine may or may not have the model, so only the agreement between the two calls is
    // checked.
    EXPECT_EQ(FACE_DETECTION_AVAILABLE(), !FACE_DETECTION_ERROR().has_value());
}

TEST(FaceOrientationDetector, UnreadableModelMakesDetectionUnavailable) {
    // A model file that exists but is no network: the detector says so, naming the file.
    test::TempDir dir;
    const std::string model = dir.file("broken.onnx");
    test::write_text_file(model, std::string(4000, 'Z'));
    // Construction stays outside the try block because the model is read only when the first
    // detection needs a network.
    FaceOrientationDetector detector({}, [&](const FaceBackendSettings& s) { return make_yunet_backend(model, s); });
    try {
        detector.detect_rotation_with_info(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(128)));
        FAIL() << "an unreadable model was used";
    } catch (const FaceDetectionUnavailable& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read the face model at: " + model);
    }
}

// The real network on a photograph with one face.
TEST(FaceOrientationModel, LeavesAFaceFreePhotographAsItIs) {
    const auto photo = test::sample_photo("plant.jpg");
    if (!photo || !FACE_DETECTION_AVAILABLE()) GTEST_SKIP() << "sample photo or face model absent";
    // Enlarged to a preview's size, a plant shows the network a weak face-like pattern.
    cv::Mat picture = cv::imread(*photo);
    ASSERT_FALSE(picture.empty());
    cv::resize(picture, picture, cv::Size(), 3.2, 3.2, cv::INTER_CUBIC);
    cv::rotate(picture, picture, cv::ROTATE_90_COUNTERCLOCKWISE);
    FaceOrientationDetector detector;
    const RotationInfo info = detector.detect_rotation_with_info(picture);
    // The rotation must be empty, not 0: a weak pattern is no evidence that the picture is
    // upright. The 0 here only fills the failure message.
    EXPECT_FALSE(info.rotation) << "turned by " << info.rotation.value_or(0);
}

TEST(FaceOrientationModel, FindsTheTurnThatMakesTheFaceUpright) {
    const auto photo = test::sample_photo("messi5.jpg");
    if (!photo || !FACE_DETECTION_AVAILABLE()) GTEST_SKIP() << "sample photo or face model absent";
    const cv::Mat upright = cv::imread(*photo);
    ASSERT_FALSE(upright.empty());
    FaceOrientationDetector detector;
    // A picture turned counter-clockwise by r needs a clockwise turn of r.
    const std::vector<std::pair<int, int>> turns = {
        {0, -1}, {90, cv::ROTATE_90_COUNTERCLOCKWISE}, {180, cv::ROTATE_180}, {270, cv::ROTATE_90_CLOCKWISE}};
    for (const auto& [expected, code] : turns) {
        SCOPED_TRACE(expected);
        cv::Mat picture;  // fresh: cv::rotate into a header sharing `upright` would write into it
        // The cv::rotate codes start at 0, so -1 is free to mean no turn.
        if (code >= 0) {
            cv::rotate(upright, picture, code);
        } else {
            picture = upright;
        }
        const RotationInfo info = detector.detect_rotation_with_info(picture);
        EXPECT_EQ(info.rotation, expected) << info.rejected_reason.value_or("");
        EXPECT_EQ(info.face_count, 1);
        EXPECT_GT(info.confidence, 0.9);
    }

    const auto [analysis, faces] = detector.detect_faces_with_landmarks(upright);
    EXPECT_EQ(analysis.size(), upright.size());
    ASSERT_EQ(faces.size(), 1u);
    // The points are right eye, left eye, nose, right and left mouth corner, where right is the
    // person's own right.
    const auto& lm = *faces[0].landmarks;
    for (const auto& p : lm) EXPECT_TRUE(faces[0].bbox.contains(p));
    EXPECT_LT(lm[0].y, lm[3].y);  // eyes above the mouth corners
    EXPECT_LT(lm[0].x, lm[1].x);  // the right eye is on the picture's left
}

}  // namespace
}  // namespace framory
