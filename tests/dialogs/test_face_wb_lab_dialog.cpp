// The Face WB Lab: live edits of the face-aware tunables with the delayed re-analysis, what the
// render pipeline sees of them, the readout, the preview and the chroma plot.
#include "dialogs/face_wb_lab_dialog.h"

#include "config.h"
#include "core/feature_flags.h"
#include "core/gui/qt_colors.h"
#include "dialogs/tuning_test_support.h"
#include "models/image_model.h"
#include "models/image_processor.h"
#include "support/test_support.h"
#include "utils/fake_face_backend.h"
#include "utils/grey_point_wb.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <memory>
#include <string>
#include <vector>

namespace framory {
namespace {

using test::FakeFaceScript;
using test::fake_face;
using test::fire;

// Skin on the default locus anchor (R/G 2.1, B/G 1.0), as (B, G, R).
const cv::Scalar ANCHOR_SKIN(80, 80, 168);

// A model holding one 400 x 300 picture with a skin-coloured square where the fake face is,
// selected as the current image.
struct LabHarness {
    // Members are destroyed in reverse order, so the analyzer goes before the script that supplied
    // its factory, and the folder with the picture goes last.
    test::TempDir dir;
    ImageModel model{1600, std::make_shared<AppConfig>()};
    FakeFaceScript script;
    std::unique_ptr<FaceWBAnalyzer> analyzer;
    std::string path;

    // Each detection takes one scripted result, so the number has to cover the analysis on opening
    // and the repeats that a test sets off.
    explicit LabHarness(int faces_to_script = 20) {
        cv::Mat picture(300, 400, CV_8UC3, cv::Scalar(90, 100, 110));
        // The square is where the scripted face is reported, at (100, 50) with a side of 200, so
        // the patches sampled inside the face see only skin colour.
        picture(cv::Rect(100, 50, 200, 200)).setTo(ANCHOR_SKIN);
        // PNG is lossless, so the skin ratios reach the analysis exactly as drawn.
        path = dir.file("face.png");
        cv::imwrite(path, picture);
        // ASSERT_TRUE returns from the function and cannot be used in a constructor, hence the
        // EXPECT.
        EXPECT_TRUE(model.load_image(path));
        for (int i = 0; i < faces_to_script; ++i) script.push({fake_face(100, 50, 200, 0.9f)});
        analyzer = std::make_unique<FaceWBAnalyzer>(script.factory());
    }
    // The log gets one size per detector run, so its length tells how often an image was analysed.
    std::size_t detections() const { return script.log->detected_sizes.size(); }
};

TEST(FaceWBLab, OpensOnTheCurrentImageWithTheLiveValues) {
    LabHarness h;
    // Both values differ from the defaults. One has a spin box in the Lab and the other does not,
    // so both ways of handling a live value are covered.
    FaceWBParams live;
    live.patch_max_clipped_fraction = 0.3;
    live.locus_angle_deg = 87.5;
    h.analyzer->set_params(live);
    // The analyzer is passed in here; the pipeline tests further down leave it out and get the
    // program's own.
    FaceWBLabDialog lab(h.model, nullptr, h.analyzer.get());

    EXPECT_EQ(lab.windowTitle(), "Face WB Lab");
    EXPECT_FALSE(lab.isModal());
    EXPECT_EQ(lab.size(), QSize(1150, 700));
    EXPECT_EQ(lab.spin_box("locus_angle_deg")->value(), 87.5);
    EXPECT_EQ(lab.spin_box("anchor_rg")->value(), 2.1);
    EXPECT_EQ(lab.spin_box("patch_max_luma")->value(), 245);
    // A parameter that the Lab does not offer gives a null pointer instead of a spin box.
    EXPECT_EQ(lab.spin_box("patch_max_clipped_fraction"), nullptr);
    ASSERT_EQ(lab.view_selector()->count(), 4);
    EXPECT_EQ(lab.view_selector()->itemText(0), "Split: Auto | Face-aware");
    EXPECT_TRUE(lab.overlay_checkbox()->isChecked());

    // Loading analysed the pre-white-balance stage at once, with its automatic grey point.
    EXPECT_EQ(h.detections(), 1u);
    EXPECT_EQ(lab.current_path(), h.path);
    const auto stage = h.model.get_image_at_stage(h.path, PipelineStage::PRE_WB);
    ASSERT_TRUE(stage);
    // The expected grey point is worked out again from the same stage, so the Lab has to start
    // from what the automatic method finds there.
    EXPECT_EQ(lab.baseline_grey(), detect_grey_point(*stage));
    ASSERT_TRUE(lab.last_result());
    EXPECT_EQ(lab.last_result()->grey_in, lab.baseline_grey());
    EXPECT_TRUE(lab.readout_label()->text().startsWith("faces: 1 detected, 1 usable\n  [0] conf=0.90"));
    EXPECT_EQ(lab.preview_image().size(), QSize(400, 300));
    EXPECT_TRUE(lab.chroma_plot()->params());
    EXPECT_EQ(lab.chroma_plot()->params()->locus_angle_deg, 87.5);
}

// Every edit is written to the analyzer at once, but restarts a single timer, so a burst of edits
// costs one detection.
TEST(FaceWBLab, QuickChangesAnalyseOnceWithTheNewValues) {
    LabHarness h;
    FaceWBParams live;
    live.patch_max_clipped_fraction = 0.3;  // not shown: kept as it is
    h.analyzer->set_params(live);
    FaceWBLabDialog lab(h.model, nullptr, h.analyzer.get());
    ASSERT_EQ(h.detections(), 1u);

    lab.spin_box("locus_angle_deg")->setValue(87.5);
    lab.spin_box("patch_min_luma")->setValue(30);
    lab.spin_box("max_face_weight")->setValue(0.35);
    // The live values change at once; the analysis waits for the timer.
    const FaceWBParams now = h.analyzer->params();
    EXPECT_EQ(now.locus_angle_deg, 87.5);
    EXPECT_EQ(now.patch_min_luma, 30);
    EXPECT_EQ(now.max_face_weight, 0.35);
    // Edits change one field of the live parameters. Building a new set from the spin boxes would
    // lose this value, which has no box.
    EXPECT_EQ(now.patch_max_clipped_fraction, 0.3);
    // Still only the analysis made on opening.
    EXPECT_EQ(h.detections(), 1u);
    EXPECT_EQ(lab.recompute_timer()->interval(), 150);
    EXPECT_TRUE(lab.recompute_timer()->isSingleShot());

    // Runs the timer's action by hand, so the test does not wait the 150 ms.
    fire(lab.recompute_timer());
    EXPECT_EQ(h.detections(), 2u);
    EXPECT_FALSE(lab.recompute_timer()->isActive());
    ASSERT_TRUE(lab.last_result());
    // The weight is the limit just set times the face's confidence, 0.35 * 0.9 = 0.315. The
    // tolerance is there because the confidence was given as a float.
    EXPECT_NEAR(lab.last_result()->weight, 0.35 * 0.9, 1e-6);
    EXPECT_EQ(lab.chroma_plot()->params(), h.analyzer->params());

    // Luma limits are whole numbers: a typed fraction is truncated.
    lab.spin_box("patch_max_luma")->setDecimals(1);
    // A box without decimals would round 200.9 to 201 before the dialog saw it, so one decimal is
    // allowed first. The live value is then cut to 200.
    lab.spin_box("patch_max_luma")->setValue(200.9);
    EXPECT_EQ(h.analyzer->params().patch_max_luma, 200);
}

// Reset goes back to the defaults for what the Lab shows and leaves the rest alone.
TEST(FaceWBLab, ResetRestoresTheDefaultsAndAnalysesOnce) {
    LabHarness h;
    FaceWBParams live;
    live.anchor_rg = 1.5;
    live.detector_confidence = 0.8;
    // This has no spin box, so it is expected to survive the reset.
    live.patch_max_clipped_fraction = 0.4;
    h.analyzer->set_params(live);
    FaceWBLabDialog lab(h.model, nullptr, h.analyzer.get());
    const std::size_t before = h.detections();

    lab.reset_button()->click();
    EXPECT_TRUE(lab.recompute_timer()->isActive());
    fire(lab.recompute_timer());
    // Several boxes change in one go, yet the timer merges them into one analysis.
    EXPECT_EQ(h.detections(), before + 1);

    FaceWBParams expected;
    expected.patch_max_clipped_fraction = 0.4;
    EXPECT_EQ(h.analyzer->params(), expected);
    // Walks the same table of fields that describes the parameters, so a new entry is covered
    // without a change here.
    for (const FaceWBParamSpec& spec : PARAM_SPECS) {
        EXPECT_EQ(lab.spin_box(spec.field)->value(), spec.get(expected)) << spec.field;
    }
}

// Loading can fail because nothing is selected or because the picture cannot be computed. In both
// cases only the message changes, and the earlier image stays available for analysis.
TEST(FaceWBLab, LoadFailuresKeepThePreviousImage) {
    LabHarness h;
    FaceWBLabDialog lab(h.model, nullptr, h.analyzer.get());
    ASSERT_EQ(lab.current_path(), h.path);

    h.model.set_selection({});
    lab.load_button()->click();
    EXPECT_EQ(lab.preview_label()->text(), "No image selected in the filmstrip");
    // A later change analyses the image still loaded.
    const std::size_t before = h.detections();
    lab.spin_box("anchor_bg")->setValue(0.9);
    fire(lab.recompute_timer());
    EXPECT_EQ(h.detections(), before + 1);
    EXPECT_EQ(lab.current_path(), h.path);

    // The file has to exist while the model loads it and be gone when the Lab asks for its stage;
    // that is what makes the second failure happen.
    const std::string missing = h.dir.file("gone.png");
    cv::imwrite(missing, cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(50)));
    ASSERT_TRUE(h.model.load_image(missing));
    std::filesystem::remove(missing);
    h.model.set_selection({missing});
    lab.load_current_image();
    EXPECT_EQ(lab.preview_label()->text(), "Could not compute WB-stage image");
    EXPECT_EQ(lab.current_path(), h.path);
}

TEST(FaceWBLab, AnalysisFailureIsShownInTheReadout) {
    LabHarness h;
    // Creating the detector fails, as it might when its model cannot be fetched. The exception
    // must end in the readout and not escape from the Lab's constructor.
    FaceWBAnalyzer broken([](const FaceBackendSettings&) -> std::unique_ptr<FaceDetectorBackend> {
        throw std::runtime_error("no network");
    });
    FaceWBLabDialog lab(h.model, nullptr, &broken);
    EXPECT_EQ(lab.readout_label()->text(), "Analysis failed: no network");
    EXPECT_FALSE(lab.last_result());
    // Without a result there is nothing to compose, so the preview keeps its initial text.
    EXPECT_EQ(lab.preview_label()->text(), "No image loaded");
}

TEST(FaceWBLab, RefreshButtonAsksTheWindow) {
    LabHarness h;
    FaceWBLabDialog lab(h.model, nullptr, h.analyzer.get());
    // The button only sends the signal; recomputing the main preview is left to whoever is
    // connected.
    QSignalSpy spy(&lab, &FaceWBLabDialog::refresh_app_requested);
    lab.refresh_button()->click();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(lab.refresh_button()->toolTip().startsWith("Recompute the main window preview"));
}

// What the render pipeline reads of the Lab's edits, through the program's own analyzer.
class FaceWBLabPipeline : public ::testing::Test {
protected:
    // Forces the feature on, so the tests do not depend on how the flag would otherwise be set.
    void SetUp() override { feature_flags::set_face_aware_wb(true); }
    void TearDown() override {
        // Takes the forced value away again. The parameters are program-wide as well and must go
        // back to the defaults, or the edits would reach later tests.
        feature_flags::set_face_aware_wb(std::nullopt);
        face_wb::set_params(face_wb::DEFAULT_PARAMS);
    }
};

TEST_F(FaceWBLabPipeline, EditsReachTheRenderSignatureAtOnce) {
    ImageModel model(1600, std::make_shared<AppConfig>());
    // Without an analyzer argument the Lab edits the parameters that face_wb::params() returns and
    // the renderer reads.
    FaceWBLabDialog lab(model);  // no image: nothing to analyse
    ImageState state("x.png");
    state.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY;
    const std::string before = model.render_signature(state);

    lab.spin_box("locus_angle_deg")->setValue(87.5);
    // The second edit replaces the first before the timer has run; only 86 may appear in the
    // signature.
    lab.spin_box("locus_angle_deg")->setValue(86.0);
    EXPECT_EQ(face_wb::params().locus_angle_deg, 86.0);
    const std::string after = model.render_signature(state);
    // The signature has to change with the edit and not with the later analysis; if it stayed
    // equal, a render made with the old values would still count as current.
    EXPECT_NE(after, before);
    // The comma is part of the search, so that a value such as 86.5 would not match.
    EXPECT_NE(after.find("locus_angle_deg=86,"), std::string::npos);
    // With no image loaded, the delayed analysis has to pass without effect.
    fire(lab.recompute_timer());
}

TEST_F(FaceWBLabPipeline, NextFaceAwareRenderUsesTheNewValues) {
    const auto photo = test::sample_photo("messi5.jpg");
    // The test needs a real photo and the real detector, and is skipped where either is absent.
    if (!photo || !FACE_DETECTION_AVAILABLE()) GTEST_SKIP() << "sample photo or face model absent";
    ImageModel model(1600, std::make_shared<AppConfig>());
    ASSERT_TRUE(model.load_image(*photo));
    FaceWBLabDialog lab(model);
    ASSERT_TRUE(lab.last_result());
    ASSERT_EQ(lab.last_result()->faces.size(), 1u);

    const auto stage = model.get_image_at_stage(*photo, PipelineStage::PRE_WB);
    ASSERT_TRUE(stage);
    const auto classic = detect_grey_point(*stage);
    ASSERT_TRUE(classic);
    // Taken before the edits, as the value that the later render has to differ from.
    const auto at_default = model.processor().detect_shades_of_gray_grey_point(*stage, std::nullopt);

    lab.spin_box("max_face_weight")->setValue(0.2);
    lab.spin_box("locus_angle_deg")->setValue(60.5);
    fire(lab.recompute_timer());

    FaceWBParams expected;
    expected.max_face_weight = 0.2;
    expected.locus_angle_deg = 60.5;
    // The same analysis called directly with the edited values. All other fields are defaults,
    // which holds because each test in this fixture restores them.
    const auto wanted = face_wb::analyze(*stage, classic, expected).grey_refined;
    const auto rendered = model.processor().detect_shades_of_gray_grey_point(*stage, std::nullopt);
    EXPECT_EQ(rendered, wanted);
    // Shows that the edits matter for this photo; otherwise the match above would prove nothing.
    EXPECT_NE(rendered, at_default);
    EXPECT_EQ(lab.last_result()->grey_refined, wanted);
}

// ---------------------------------------------------------------------------------------------
// Readout, preview and plot

FaceWBFace face_at(cv::Rect box, double confidence, bool usable) {
    // Places the two patches at a third and two thirds of the width, halfway down, with a radius
    // of 8. A box at (20, 10) with a side of 60 gets them at (40, 40) and (60, 40).
    FaceWBFace f;
    f.face.bbox = box;
    f.face.confidence = confidence;
    f.face.area = 0.0123456;
    f.patches = {{box.x + box.width / 3, box.y + box.height / 2, 8}, {box.x + 2 * box.width / 3, box.y + box.height / 2, 8}};
    // An unusable face keeps its box and confidence but has no skin, chroma or cast.
    if (usable) {
        // Chosen for the rounding in the readout: exact halves go to the even number, so 168.5
        // reads 168 and 79.5 reads 80.
        f.skin_rgb = std::array<double, 3>{168.5, 80.4, 79.5};
        f.chroma = LogChroma{0.3, -0.5};
        f.cast = LogChroma{0.0123, -0.0456};
        f.weight = 0.625;
        f.usable = true;
    }
    return f;
}

// Covers no face, one usable face beside an unusable one, and a usable face without a grey point.
// The last still ends in "no change", since there is nothing to refine.
TEST(FaceWBLabReadout, LinesForEachCase) {
    FaceWBAnalysis none;
    none.grey_in = none.grey_refined = GreyPoint{120, 128, 131};
    EXPECT_EQ(face_wb_readout_text(none).toStdString(),
              "faces: 0 detected, 0 usable\n"
              "blend weight: 0.00\n"
              "grey point: (120, 128, 131) \u2192 (120, 128, 131)\n"
              "(no change \u2014 no usable face signal)");

    FaceWBAnalysis two;
    two.faces = {face_at({10, 10, 60, 60}, 0.914, true), face_at({100, 10, 40, 40}, 0.7, false)};
    two.combined_cast = LogChroma{0.0123, -0.0456};
    // Reads 0.44 with two decimals, while the face weight of 0.625 is an exact half and reads
    // 0.62.
    two.weight = 0.4375;
    two.grey_in = GreyPoint{150, 128, 100};
    two.grey_refined = GreyPoint{141, 128, 110};
    EXPECT_EQ(face_wb_readout_text(two).toStdString(),
              "faces: 2 detected, 1 usable\n"
              "  [0] conf=0.91 area=0.0123 skin=(168,80,80) cast=(+0.012,-0.046) w=0.62\n"
              "  [1] conf=0.70 area=0.0123 \u2014 patches unusable\n"
              "combined cast: (+0.012, -0.046)\n"
              "blend weight: 0.44\n"
              "grey point: (150, 128, 100) \u2192 (141, 128, 110)");

    FaceWBAnalysis no_grey;
    no_grey.faces = {face_at({10, 10, 60, 60}, 0.9, true)};
    EXPECT_NE(face_wb_readout_text(no_grey).toStdString().find("grey point: None \u2192 None\n(no change"),
              std::string::npos);
}

// Takes x before y, whereas cv::Mat::at expects the row first.
cv::Vec3b pixel(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

TEST(FaceWBLabPreview, ViewsSplitAndOverlay) {
    FaceWBAnalysis r;
    // With an odd width the split is easy to check: 801 / 2 = 400 is the white dividing column, 0
    // to 399 show the automatic result and 401 onwards the face-aware one.
    cv::Mat input(60, 801, CV_8UC3, cv::Scalar(90, 110, 140));
    r.analysis_image = input;
    const GreyPoint baseline{140, 110, 90};
    r.grey_in = baseline;
    r.grey_refined = GreyPoint{120, 110, 100};
    const cv::Mat auto_image = apply_curves_white_balance(input, baseline);
    const cv::Mat face_image = apply_curves_white_balance(input, *r.grey_refined);
    // If both corrections gave the same colour, the comparisons below could not tell the halves
    // apart.
    ASSERT_NE(pixel(auto_image, 0, 0), pixel(face_image, 0, 0));

    const cv::Mat split = compose_face_wb_preview(r, baseline, FaceWBViewMode::SPLIT, true);
    EXPECT_EQ(pixel(split, 0, 30), pixel(auto_image, 0, 30));
    EXPECT_EQ(pixel(split, 399, 30), pixel(auto_image, 399, 30));
    EXPECT_EQ(pixel(split, 400, 30), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(pixel(split, 401, 30), pixel(face_image, 401, 30));
    EXPECT_EQ(pixel(input, 0, 0), cv::Vec3b(90, 110, 140)) << "the analysis image is never drawn on";

    EXPECT_EQ(pixel(compose_face_wb_preview(r, baseline, FaceWBViewMode::FACE_AWARE, false), 5, 5), pixel(face_image, 5, 5));
    EXPECT_EQ(pixel(compose_face_wb_preview(r, baseline, FaceWBViewMode::AUTO, false), 5, 5), pixel(auto_image, 5, 5));
    EXPECT_EQ(pixel(compose_face_wb_preview(r, baseline, FaceWBViewMode::INPUT, false), 5, 5), pixel(input, 5, 5));
    // Without a refined grey point the face-aware image falls back to the baseline.
    FaceWBAnalysis unrefined = r;
    unrefined.grey_refined.reset();
    EXPECT_EQ(pixel(compose_face_wb_preview(unrefined, baseline, FaceWBViewMode::FACE_AWARE, false), 5, 5),
              pixel(auto_image, 5, 5));

    // Overlay: box in orange (usable) or grey, confidence label above the box but never above
    // y = 12, cheek patches in green.
    FaceWBAnalysis faces;
    // On black, each pixel that is not zero was drawn by the overlay.
    faces.analysis_image = cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(0));
    faces.faces = {face_at({20, 10, 60, 60}, 0.9, true), face_at({150, 100, 60, 60}, 0.8, false)};
    const cv::Mat drawn = compose_face_wb_preview(faces, std::nullopt, FaceWBViewMode::INPUT, true);
    // A point on the top edge of the first box. Colours are in blue, green, red order.
    EXPECT_EQ(pixel(drawn, 50, 10), cv::Vec3b(0, 153, 255));
    EXPECT_EQ(pixel(drawn, 180, 100), cv::Vec3b(128, 128, 128));
    const auto& patch = faces.faces[0].patches[0];
    // The rightmost point of the patch's circle: centre (40, 40) plus radius 8 gives (48, 40).
    EXPECT_EQ(pixel(drawn, patch[0] + patch[2], patch[1]), cv::Vec3b(80, 220, 80));
    // countNonZero takes a single channel only, so the colour channels are laid out side by side
    // first.
    auto label_pixels = [&](int x0, int y0, int y1) {
        return cv::countNonZero(cv::Mat(drawn, cv::Rect(x0, y0, 30, y1 - y0)).reshape(1));
    };
    EXPECT_GT(label_pixels(20, 5, 9), 0) << "baseline at 12, not at 4";
    // Here 100 - 6 = 94 is below the limit, so the label stands just above the box.
    EXPECT_GT(label_pixels(150, 86, 93), 0) << "baseline 6 above the box";
    // An analysis without an image gives an empty preview instead of an error.
    EXPECT_EQ(compose_face_wb_preview(FaceWBAnalysis{}, baseline, FaceWBViewMode::SPLIT, true).empty(), true);
}

// The plane runs from -0.5 to 1.1 across and from -1.1 to 0.5 upwards, with y turned over for the
// screen. At 320 x 240 that is 200 and 150 pixels per unit.
TEST(FaceWBLabPlot, MapsTheLogChromaPlaneAndDrawsThePoints) {
    const QSizeF size(320, 240);
    EXPECT_EQ(ChromaPlot::to_pixel(-0.5, -1.1, size), QPointF(0, 240));
    EXPECT_EQ(ChromaPlot::to_pixel(1.1, 0.5, size), QPointF(320, 0));
    // The middle of both ranges: (0.3 + 0.5) * 200 = 160 and (0.5 + 0.3) * 150 = 120.
    EXPECT_EQ(ChromaPlot::to_pixel(0.3, -0.3, size), QPointF(160, 120));
    // Zero channels count as 1, which keeps the logarithm finite: ln(1 / 1) = 0 and ln(5 / 1).
    const LogChroma g = ChromaPlot::grey_chroma({0, 0, 5});
    EXPECT_EQ(g[0], 0.0);
    EXPECT_DOUBLE_EQ(g[1], std::log(5.0));

    ChromaPlot plot;
    FaceWBAnalysis r;
    r.faces = {face_at({10, 10, 60, 60}, 0.9, true)};
    r.grey_in = GreyPoint{100, 100, 100};             // chroma (0, 0)
    r.grey_refined = GreyPoint{100, 100, 37};         // chroma (0, ln 0.37 = -0.994)
    plot.update_data(r, FaceWBParams{});
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    // Painting goes to a given painter and size, so the plot can be checked on an image without
    // showing the widget.
    plot.paint_plot(painter, image.size());
    // The painter has to be finished before the image is read.
    painter.end();
    auto colour_at = [&](double x, double y) {
        const QPointF p = ChromaPlot::to_pixel(x, y, size);
        return image.pixelColor(static_cast<int>(p.x()), static_cast<int>(p.y()));
    };
    EXPECT_EQ(colour_at(0, 0), to_qcolor(Colors::ACCENT_SECONDARY)) << "input grey point";
    EXPECT_EQ(colour_at(0.3, -0.5), to_qcolor(Colors::ACCENT_PRIMARY)) << "skin";
    // The corrected point is the skin's chroma minus its cast, here (0.2877, -0.4544).
    EXPECT_EQ(colour_at(0.3 - 0.0123, -0.5 + 0.0456), to_qcolor(Colors::STATUS_SUCCESS)) << "corrected skin";
    EXPECT_EQ(colour_at(0, std::log(0.37)), to_qcolor(Colors::TEXT_PRIMARY)) << "refined grey point";
    const LogChroma anchor = FaceWBParams{}.anchor();
    EXPECT_EQ(colour_at(anchor[0], anchor[1]), to_qcolor(Colors::TEXT_PRIMARY)) << "skin anchor";
    // A corner away from all points and lines shows the plain background.
    EXPECT_EQ(image.pixelColor(300, 230), to_qcolor(Colors::BACKGROUND_DARK));
}

}  // namespace
}  // namespace framory
