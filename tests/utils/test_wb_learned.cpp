/*
 * Tests white balance prediction from the bottom up: labels, image features, the two kinds of
 * model, the grey point of a picture, and the store that finds a model file. A label is a pair of
 * log ratios, red and blue against green, and a grey point is the same information as R, G, B
 * around a green of 128. Most tests use a small linear model that passes the mean log ratios
 * straight through, so the expected grey points can be worked out by hand. The store tests write
 * such models to temporary folders, and the last test uses the shipped model.
 */
#include "utils/wb_learned.h"

#include "core/logging_config.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace framory {
namespace {

using test::TempDir;

// A ridge model that predicts (mean ln R/G + bias0, mean ln B/G + bias1).
LearnedWBModel mean_chroma_model(double bias0 = 0, double bias1 = 0) {
    // W is stored row by row with one column for each output, so entry (r, c) is at r * 2 + c.
    // Rows 144 and 145 pick the two mean features, and the extra last row is the constant term
    // that carries the biases.
    std::vector<double> w((FEATURE_COUNT + 1) * 2, 0.0);
    w[144 * 2 + 0] = 1.0;
    w[145 * 2 + 1] = 1.0;
    w[146 * 2 + 0] = bias0;
    w[146 * 2 + 1] = bias1;
    LearnedWBModel m;
    m.kind = "ridge";
    m.arrays.emplace("W", NpyArray::real({FEATURE_COUNT + 1, 2}, w));
    return m;
}

void save_model(const std::string& path, const LearnedWBModel& m) {
    // Only the kind and the arrays are written, not k, which is enough for the ridge models saved
    // in these tests.
    std::vector<std::pair<std::string, NpyArray>> arrays{{"kind", NpyArray::text_scalar(m.kind)}};
    for (const auto& [key, a] : m.arrays) arrays.emplace_back(key, a);
    save_npz(path, arrays);
}

TEST(LearnedWBLabels, ConvertToAndFromGreyPoints) {
    // Red is 128 * exp(0.5) = 211.04 and blue is 128 * exp(-0.5) = 77.6, rounded to 211 and 78.
    // Green is the reference and stays at 128.
    const std::vector<std::pair<WBLabel, GreyPoint>> cases = {
        {{0, 0}, {128, 128, 128}},
        {{0.5, -0.5}, {211, 128, 78}},
        {{10, -10}, {254, 128, 1}},  // clipped to 1..254
    };
    for (const auto& [label, grey] : cases) EXPECT_EQ(label_to_grey_point(label), grey);

    const WBLabel l = grey_point_to_label({150, 128, 100});
    EXPECT_DOUBLE_EQ(l[0], std::log(150.0 / 128));
    // The way back is exact only because green was already 128. A label keeps ratios, not
    // brightness, so a grey point with another green would come back scaled.
    EXPECT_EQ(label_to_grey_point(l), (GreyPoint{150, 128, 100}));
    const WBLabel zero = grey_point_to_label({0, 0, 5});  // each raised to at least 1
    EXPECT_DOUBLE_EQ(zero[0], 0.0);
    EXPECT_DOUBLE_EQ(zero[1], std::log(5.0));
}

TEST(LearnedWBFeatures, HistogramAndMeansOfValidPixels) {
    // 80 % of the pixels (R 199, G 127, B 99): ln(200/128) = 0.446 -> bin 7, ln(100/128) = -0.247 -> bin 5.
    // 20 % (R 255, G 0, B 0): ln(256/1) lies outside the histogram but counts in the means.
    cv::Mat img(20, 25, CV_8UC3, cv::Scalar(99, 127, 199));
    // These 100 of 500 pixels are pure red, which in B, G, R order is (0, 0, 255). Ratios use each
    // channel plus 1, so the zeros in green and blue give ln 256 and ln 1 instead of an infinite
    // value.
    img(cv::Rect(0, 0, 25, 4)).setTo(cv::Scalar(0, 0, 255));
    const auto f = image_features(img);
    ASSERT_EQ(f.size(), 146u);
    // The red bin selects the row of 12 and the blue bin the column. Bins are 0.25 wide with zero
    // at the start of bin 6, so 0.446 falls in bin 7 and -0.247 in bin 5.
    EXPECT_DOUBLE_EQ(f[7 * 12 + 5], 1.0);  // fractions of the counted pairs only
    double hist_sum = 0;
    for (int i = 0; i < 144; ++i) hist_sum += f[i];
    EXPECT_DOUBLE_EQ(hist_sum, 1.0);
    EXPECT_NEAR(f[144], 0.8 * std::log(200.0 / 128) + 0.2 * std::log(256.0), 1e-12);
    EXPECT_NEAR(f[145], 0.8 * std::log(100.0 / 128) + 0.2 * std::log(1.0), 1e-12);
}

TEST(LearnedWBFeatures, TooFewValidPixelsUseEveryPixel) {
    // 50 coloured pixels and 350 black ones (luma 1, not valid): fewer than 100 valid pixels.
    cv::Mat img(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    img(cv::Rect(0, 0, 10, 5)).setTo(cv::Scalar(99, 127, 199));
    const auto f = image_features(img);
    EXPECT_DOUBLE_EQ(f[6 * 12 + 6], 350.0 / 400);  // black: ln 1 = 0, the bin from 0 to 0.25
    EXPECT_DOUBLE_EQ(f[7 * 12 + 5], 50.0 / 400);

    // With 100 valid pixels the black ones drop out.
    img(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(99, 127, 199));
    // The limit is inclusive: 100 valid pixels are enough to leave the other 300 out, so the
    // coloured bin holds the whole histogram.
    EXPECT_DOUBLE_EQ(image_features(img)[7 * 12 + 5], 1.0);
}

TEST(LearnedWBFeatures, StripPicturesKeepAtLeastOnePixelAcross) {
    // Scaled to 256 on the longer side, a strip one pixel across would shrink to nothing.
    for (const cv::Size size : {cv::Size(5000, 1), cv::Size(1, 5000), cv::Size(3000, 2)}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const cv::Mat img(size, CV_8UC3, cv::Scalar(99, 127, 199));
        std::vector<double> f;
        // For 5000 x 1 the short side would become 256 / 5000, about 0.05, and round to 0, a size
        // that OpenCV refuses to resize to. One colour stays the same under scaling, so the
        // histogram is known.
        ASSERT_NO_THROW(f = image_features(img));
        EXPECT_DOUBLE_EQ(f[7 * 12 + 5], 1.0);
    }
}

TEST(LearnedWBPredict, RidgeAndNearestNeighbours) {
    std::vector<double> features(FEATURE_COUNT, 0.0);
    features[144] = 0.25;
    features[145] = -0.5;
    const WBLabel ridge = predict(mean_chroma_model(0.1, 0.2), features);
    EXPECT_DOUBLE_EQ(ridge[0], 0.35);
    EXPECT_DOUBLE_EQ(ridge[1], -0.3);

    // Training vectors at distances 1, 2 and 10 from the features; k = 2 weighs the first two
    // by 1 / (d + 1e-6).
    LearnedWBModel knn;
    knn.kind = "knn";
    knn.k = 2;
    std::vector<double> x(3 * FEATURE_COUNT, 0.0);
    // The three rows start as copies of the features and then differ in the first value only, so
    // each offset is also the distance.
    for (int r = 0; r < 3; ++r) std::copy(features.begin(), features.end(), x.begin() + r * FEATURE_COUNT);
    x[0] += 1.0;
    x[FEATURE_COUNT] += 2.0;
    x[2 * FEATURE_COUNT] += 10.0;
    knn.arrays.emplace("X", NpyArray::real({3, FEATURE_COUNT}, x));
    // The third target is far from the others, so the result would jump if a third neighbour were
    // counted. With two, the weights are nearly 1 and 0.5, which gives about (0.3 + 0.3) / 1.5 =
    // 0.4 and 0.15 / 1.5 = 0.1.
    knn.arrays.emplace("Y", NpyArray::real({3, 2}, {0.3, 0.0, 0.6, 0.3, 5.0, 5.0}));
    const double w1 = 1 / (1 + 1e-6), w2 = 1 / (2 + 1e-6);
    const WBLabel nn = predict(knn, features);
    EXPECT_NEAR(nn[0], (w1 * 0.3 + w2 * 0.6) / (w1 + w2), 1e-12);
    EXPECT_NEAR(nn[1], (w2 * 0.3) / (w1 + w2), 1e-12);

    knn.k.reset();
    EXPECT_THROW(predict(knn, features), std::runtime_error);
    LearnedWBModel bad_w = mean_chroma_model();
    // Only the declared shape changes and the data stay, so it is the shape check that must refuse
    // a matrix without the row for the constant term.
    bad_w.arrays.at("W").shape = {146, 2};
    EXPECT_THROW(predict(bad_w, features), std::runtime_error);
}

TEST(LearnedWBPredict, RegionSixteenBitAndFailures) {
    const LearnedWBModel model = mean_chroma_model();
    // Left 16 columns warm, the rest neutral grey.
    cv::Mat img(400, 200, CV_8UC3, cv::Scalar(128, 128, 128));
    img(cv::Rect(0, 0, 16, 400)).setTo(cv::Scalar(99, 127, 199));
    const auto whole = predict_grey_point(model, img);
    // This must stop the test on failure, because the later comparisons with whole would also hold
    // if both sides were empty.
    ASSERT_TRUE(whole);
    EXPECT_EQ(predict_grey_point(model, img, cv::Rect(0, 0, 10, 400)), whole);  // too narrow: ignored
    // Sixteen columns are enough for a region to count, while the ten above are ignored. Inside
    // it, the red ratio is (199 + 1) / (127 + 1), which gives back exactly 200 around a green of
    // 128, and blue gives 100.
    EXPECT_EQ(predict_grey_point(model, img, cv::Rect(0, 0, 16, 400)), (GreyPoint{200, 128, 100}));
    EXPECT_EQ(predict_grey_point(model, img, cv::Rect(0, 0, -5, 400)), whole);

    // 16-bit pictures keep the high byte: 65535 -> 255 and 256 -> 1 (division by 257 would give
    // 0 and a blue of 32).
    const LearnedWBModel scaled = mean_chroma_model(0, std::log(64.0));
    cv::Mat deep(32, 32, CV_16UC3, cv::Scalar(256, 65535, 65535));
    cv::Mat shallow(32, 32, CV_8UC3, cv::Scalar(1, 255, 255));
    EXPECT_EQ(predict_grey_point(scaled, deep), predict_grey_point(scaled, shallow));
    // The high bytes are blue 1 and green 255, a ratio of 2 / 256. The bias multiplies it by 64 to
    // give 0.5, hence a blue of 64. Without the bias, blue would sit at the lower clipping limit
    // and small differences would not show.
    EXPECT_EQ(predict_grey_point(scaled, deep), (GreyPoint{128, 128, 64}));

    ScopedLogCapture capture;
    LearnedWBModel broken;
    broken.kind = "ridge";
    // This model has no W. Prediction itself throws, but the grey point function turns that into
    // an empty result and a warning, as it does for the floating-point picture on the next line.
    EXPECT_FALSE(predict_grey_point(broken, img));
    EXPECT_FALSE(predict_grey_point(model, cv::Mat(8, 8, CV_32FC3)));
    EXPECT_EQ(capture.count("Learned WB inference failed: ", LogLevel::WARNING), 2);

    LearnedWBModel nan_model = mean_chroma_model(std::nan(""), 0);
    // The model is well formed but its red output is not a number, so there must be no grey point
    // rather than a converted NaN.
    EXPECT_FALSE(predict_grey_point(nan_model, img));
}

TEST(LearnedWBStore, HighestVersionWinsNumerically) {
    TempDir dir;
    save_model(dir.file("wb_learned_v2.npz"), mean_chroma_model(0.5, 0));
    save_model(dir.file("wb_learned_v10.npz"), mean_chroma_model(0, 0));
    test::write_text_file(dir.file("wb_learned_v99.txt"), "not a model");
    LearnedWBModelStore store(dir.path());
    // Compared as text, v2 would come after v10. The v2 model also has a red bias of 0.5, so it
    // would answer 211 for the grey picture below, and 128 proves which file was loaded.
    EXPECT_EQ(store.bundled_model_name(), "wb_learned_v10.npz");
    EXPECT_EQ(store.learned_grey_point(cv::Mat(32, 32, CV_8UC3, cv::Scalar(100, 100, 100))),
              (GreyPoint{128, 128, 128}));
}

TEST(LearnedWBStore, MissingOrBadModelGivesNoValueAndLogsOnce) {
    TempDir empty;
    TempDir bad_name;
    save_model(bad_name.file("wb_learned_v1.npz"), mean_chroma_model());
    // A valid v1 lies beside this file, yet the load is expected to fail as a whole. One
    // unreadable version number is reported instead of being skipped.
    save_model(bad_name.file("wb_learned_vX.npz"), mean_chroma_model());
    TempDir truncated;
    save_model(truncated.file("wb_learned_v3.npz"), mean_chroma_model());
    const std::string bytes = test::read_text_file(truncated.file("wb_learned_v3.npz"));
    // An npz file is a zip archive with its directory at the end, so losing the last 40 bytes
    // damages the part needed to find the arrays.
    test::write_text_file(truncated.file("wb_learned_v3.npz"), bytes.substr(0, bytes.size() - 40));
    TempDir no_kind;
    save_npz(no_kind.file("wb_learned_v1.npz"), {{"W", mean_chroma_model().arrays.at("W")}});

    struct Case {
        const char* name;
        std::string dir;
        const char* line;
        LogLevel level;
    };
    const std::vector<Case> cases = {
        {"no file", empty.path(), "No learned WB model bundled", LogLevel::INFO},
        {"no folder", empty.file("absent"), "No learned WB model bundled", LogLevel::INFO},
        {"version not a number", bad_name.path(), "Failed to load learned WB model: ", LogLevel::WARNING},
        {"truncated file", truncated.path(), "Failed to load learned WB model: ", LogLevel::WARNING},
        {"no kind", no_kind.path(), "Failed to load learned WB model: ", LogLevel::WARNING},
    };
    const cv::Mat img(32, 32, CV_8UC3, cv::Scalar(90, 100, 110));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture starts before the store exists, so messages from its constructor would be
        // counted too. Three requests then give one message, which shows that a failed load is
        // remembered and not tried again.
        ScopedLogCapture capture;
        LearnedWBModelStore store(c.dir);
        EXPECT_FALSE(store.bundled_model_name());
        EXPECT_FALSE(store.learned_grey_point(img));
        EXPECT_FALSE(store.learned_grey_point(img));
        EXPECT_EQ(capture.count(c.line, c.level), 1);
        EXPECT_EQ(capture.count("inference failed"), 0);
    }
}

// The model shipped with the program, on a sample photograph given a warm cast.
TEST(LearnedWBShippedModel, LoadsAndFollowsACast) {
    // The model name is checked before the photo is looked for, so a missing model fails the test
    // even where the samples are absent.
    ASSERT_EQ(bundled_model_name(), "wb_learned_v1.npz");
    const auto photo = test::sample_photo("messi5.jpg");
    if (!photo) GTEST_SKIP() << "sample photos absent";
    const cv::Mat img = cv::imread(*photo);
    cv::Mat cast;
    cv::multiply(img, cv::Scalar(0.75, 1.0, 1.3), cast);  // B, G, R gains
    const auto neutral = learned_grey_point(img);
    const auto warm = learned_grey_point(cast);
    // A neutral grey of 128 under the gains becomes 128 * 1.3 = 166 in red and 128 * 0.75 = 96 in
    // blue. The checks ask only for a move of 10 in the right direction, since a learned model
    // need not follow the cast in full.
    ASSERT_TRUE(neutral && warm);
    // The grey point follows the cast: redder and less blue (the truth is about (166, 128, 96)).
    EXPECT_GE((*warm)[0] - (*neutral)[0], 10);
    EXPECT_GE((*neutral)[2] - (*warm)[2], 10);
}

}  // namespace
}  // namespace framory
