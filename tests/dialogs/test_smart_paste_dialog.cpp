/*
 * Checks the smart paste dialog and the free functions that build its texts and overlay. A run
 * passes the image and slider-derived parameters to a detector replaced by the test, whose result
 * map decides the tier, the final crop and the labels; applying then emits crop_applied with the
 * chosen rectangle. Runs go through a worker, so a test starts one by firing the first-run timer
 * or calling run_now(), and looks at results after finish(). The text and overlay functions are
 * called directly with hand-built maps.
 */
#include "dialogs/smart_paste_dialog.h"

#include "ui_widgets/resettable_slider.h"
#include "utils/smart_paste.h"

#include "dialogs/modal_driver.h"
#include "dialogs/tuning_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <stdexcept>

namespace framory {
namespace {

using test::finish;
using test::fire;

// Goes through DetectedEdge::to_map() so the map has the keys the real type writes. The fixed
// scores reappear in the edges text, where a step of 12.4 is shown as +12.
ResultMap edge(int position, double confidence = 0.9) {
    DetectedEdge e;
    e.position = position;
    e.confidence = confidence;
    e.border_score = 0.8;
    e.line_support = 0.75;
    e.terms["step"] = 12.4;
    return e.to_map();
}

// The stats entry starts as an empty object; tests that need candidates, pairs or profiles fill it
// in afterwards. A side without an edge is passed as none.
ResultMap result_with(const ResultMap& left, const ResultMap& right, const ResultMap& top, const ResultMap& bottom) {
    ResultMap r = ResultMap::object();
    r["left"] = left;
    r["right"] = right;
    r["top"] = top;
    r["bottom"] = bottom;
    r["stats"] = ResultMap::object();
    return r;
}

// Default-constructed and therefore null, which is how a side with no detected edge is expressed.
const ResultMap none;

// A dialog over a 400 x 300 grey image whose detector answers with `answer`.
struct Harness {
    // Declared ahead of the dialog on purpose: members are destroyed in reverse order, so the
    // dialog goes first while answer and seen, which its detector uses through this, still exist.
    std::function<ResultMap(const SmartPasteDetectionWorker::Params&)> answer;
    std::vector<SmartPasteDetectionWorker::Params> seen;
    SmartPasteDialog dialog;
    Harness(std::function<ResultMap(const SmartPasteDetectionWorker::Params&)> a, cv::Rect crop = {50, 40, 200, 150})
        : answer(std::move(a)), dialog(ImageBuffer(300, 400, CV_8UC3, cv::Scalar(80, 90, 100)), crop) {
        // Installed in the constructor, before any event loop can let the first-run timer fire, so
        // the first run already reaches this detector.
        dialog.set_detector([this](const ImageBuffer&, const SmartPasteDetectionWorker::Params& p) {
            seen.push_back(p);  // one run at a time in these tests
            return answer(p);
        });
    }
    // Starts a run without waiting for the first-run timer, then uses finish() on the worker so
    // that the caller can read the outcome straight away.
    void run_now() {
        dialog._trigger_detection();
        finish(dialog.worker());
    }
};

TEST(SmartPasteDialog, FirstRunComesShortlyAfterOpeningWithTheSliderMapping) {
    Harness h([](const auto&) { return result_with(edge(60), edge(262), none, none); });
    EXPECT_EQ(h.dialog.mode_label()->text(), "<b>Mode:</b> Detecting...");
    EXPECT_TRUE(h.dialog.image_label()->pixmap().isNull());
    EXPECT_EQ(h.dialog.first_run_timer()->interval(), 100);
    fire(h.dialog.first_run_timer());
    // The italics mark a run in progress, in contrast to the plain text shown before the timer
    // fired. Apply is already enabled at this point, with no result in yet.
    EXPECT_EQ(h.dialog.mode_label()->text(), "<b>Mode:</b> <i>Detecting...</i>");
    EXPECT_TRUE(h.dialog.apply_button()->isEnabled());
    finish(h.dialog.worker());

    ASSERT_EQ(h.seen.size(), 1u);
    EXPECT_EQ(h.seen[0].expected_crop, cv::Rect(50, 40, 200, 150));
    EXPECT_EQ(h.seen[0].search_distance_h, 64);  // 400 x 16 %
    EXPECT_EQ(h.seen[0].search_distance_v, 21);  // 300 x 7 %
    EXPECT_DOUBLE_EQ(h.seen[0].confidence_threshold, 0.6);
    EXPECT_DOUBLE_EQ(h.seen[0].min_candidate_confidence, 0.5);
    // The edges at 60 and 262 lie 202 px apart, 2 more than the crop width, so the crop is centred
    // between them: 60 + 2 / 2 = 61. With no top or bottom edge, y stays at 40, and the shift is
    // 61 - 50 = +11.
    EXPECT_EQ(h.dialog.final_crop(), cv::Rect(61, 40, 200, 150));
    EXPECT_EQ(h.dialog.mode_label()->text(), "<b>Mode:</b> <span style='color: #00ff00;'>Two-edge alignment</span>");
    EXPECT_EQ(h.dialog.result_label()->text(), "<b>Position:</b> (61, 40) — shifted (+11, +0) from original");
    EXPECT_EQ(h.dialog.apply_button()->text(), "Apply Smart Paste (200×150)");
    EXPECT_FALSE(h.dialog.image_label()->pixmap().isNull());
}

// Success is green, a single edge or a corner is yellow, and the remaining tiers are orange. A
// tier the function does not know is shown under its raw name instead of being dropped.
TEST(SmartPasteDialog, ModeTextByTier) {
    const struct {
        const char* tier;
        const char* text;
        const char* color;
    } cases[] = {
        {"two_edges", "Two-edge alignment", "#00ff00"},
        {"one_edge_left_one_edge_top", "Left + Top edges", "#ffcc00"},
        {"one_edge_bottom", "Bottom edge + padding", "#ffcc00"},
        {"fallback", "Fallback (original position)", "#ff6600"},
        {"error", "Detection error", "#ff6600"},
        {"something_new", "something_new", "#ff6600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(smart_paste_mode_text(c.tier),
                  QString("<b>Mode:</b> <span style='color: %1;'>%2</span>").arg(c.color, c.text));
}

// Padding is a percentage of the crop size added to the detected edge, so it is applied to the
// edges already found. Moving it from 2 % to 5 % shifts x from 24 to 30 while the run count stays
// at 1 and no debounce is pending.
TEST(SmartPasteDialog, EdgePaddingRepositionsWithoutARun) {
    Harness h([](const auto&) { return result_with(edge(20), none, edge(10), none); });
    h.run_now();
    EXPECT_EQ(h.dialog.detection_tier(), "one_edge_left_one_edge_top");
    EXPECT_EQ(h.dialog.final_crop().x, 20 + 4);  // 200 x 2 %
    h.dialog.slider("padding")->setValue(5);
    EXPECT_EQ(h.dialog.final_crop().x, 20 + 10);
    EXPECT_EQ(h.dialog.value_label("padding")->text(), "5%");
    EXPECT_FALSE(h.dialog.debounce_timer()->isActive());
    EXPECT_EQ(h.dialog.runs_started(), 1);
}

// A 200 x 150 crop in a 400 x 300 image can start at most at (400 - 200, 300 - 150) = (200, 150).
// The guide at (300, 250) is therefore pulled back by 100 in both directions even though no edge
// was found.
TEST(SmartPasteDialog, NoEdgeKeepsThePositionClampedInsideTheImage) {
    Harness h([](const auto&) { return result_with(none, none, none, none); }, cv::Rect(300, 250, 200, 150));
    h.run_now();
    EXPECT_EQ(h.dialog.detection_tier(), "fallback");
    EXPECT_EQ(h.dialog.final_crop(), cv::Rect(200, 150, 200, 150));
    EXPECT_EQ(h.dialog.result_label()->text(), "<b>Position:</b> (200, 150) — shifted (-100, -100) from original");
    EXPECT_EQ(h.dialog.edges_label()->text(), "Left: <i>no candidates</i><br>Right: <i>no candidates</i><br>"
                                              "Top: <i>no candidates</i><br>Bottom: <i>no candidates</i>");
}

TEST(SmartPasteDialog, FailedRunAppliesTheOriginalPosition) {
    // The return type is spelled out because a lambda that just throws would deduce void and not
    // fit the detector's signature. The exception must end as the error tier, with the dialog
    // still usable.
    Harness h([](const auto&) -> ResultMap { throw std::runtime_error("bad image"); });
    QSignalSpy applied(&h.dialog, &SmartPasteDialog::crop_applied);
    h.run_now();
    EXPECT_EQ(h.dialog.mode_label()->text(), "<b>Mode:</b> <span style='color: #ff6600;'>Detection error</span>");
    EXPECT_EQ(h.dialog.result_label()->text(), "<b>Position:</b> (50, 40) — same as original");
    EXPECT_TRUE(h.dialog.edges_label()->text().isEmpty());
    EXPECT_TRUE(h.dialog.pair_label()->text().isEmpty());
    h.dialog.apply_button()->click();
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied[0], (QList<QVariant>{50, 40, 200, 150}));
    EXPECT_EQ(h.dialog.result(), QDialog::Accepted);
}

TEST(SmartPasteDialog, UseOriginalPositionAndCancel) {
    Harness h([](const auto&) { return result_with(edge(20), none, none, none); });
    h.run_now();
    QSignalSpy applied(&h.dialog, &SmartPasteDialog::crop_applied);
    // The left edge at 20 would have moved the crop to x = 24, so receiving 50 shows that this
    // button ignores the detection result.
    h.dialog.original_button()->click();
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied[0], (QList<QVariant>{50, 40, 200, 150}));

    Harness cancelled([](const auto&) { return result_with(edge(20), none, none, none); });
    QSignalSpy nothing(&cancelled.dialog, &SmartPasteDialog::crop_applied);
    // Rejecting before the first run must also stop the pending timer, otherwise a run could start
    // for a dialog that has been closed.
    cancelled.dialog.reject();
    EXPECT_FALSE(cancelled.dialog.first_run_timer()->isActive());
    EXPECT_EQ(nothing.count(), 0);
}

TEST(SmartPasteDialog, TheOpenersHandlerRunsBeforeExecReturns) {
    Harness h([](const auto&) { return result_with(none, none, none, none); });
    std::vector<int> received;
    QObject::connect(&h.dialog, &SmartPasteDialog::crop_applied,
                     [&](int x, int y, int w, int hh) { received = {x, y, w, hh}; });
    // The driver is set up before exec(), which blocks in its own event loop until the dialog
    // closes. The handler's data is then checked right after exec() returns, with no further event
    // processing.
    test::ModalDriver driver([](QWidget& modal) { static_cast<SmartPasteDialog&>(modal).original_button()->click(); });
    EXPECT_EQ(h.dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.saw_dialog());
    EXPECT_EQ(received, (std::vector<int>{50, 40, 200, 150}));
    EXPECT_EQ(h.dialog.runs_started(), 0) << "closing stopped the first-run timer";
}

// For a side without an edge the candidate with the highest border score is named. On the right,
// 310 beats 300 by 0.4 to 0.2 and beats 320, which has the same score, by coming first. The top
// row shows a candidate's own reason passed through.
TEST(SmartPasteDialog, EdgesTextExplainsEachSide) {
    ResultMap r = result_with(edge(20), none, none, none);
    r["stats"]["candidates"] = {
        {"left", ResultMap::array()},
        {"right",
         {{{"position", 300}, {"border_score", 0.2}, {"terms", {{"reason", "surround not darker"}}}},
          {{"position", 310}, {"border_score", 0.4}, {"terms", {{"reason", ""}}}},
          {{"position", 320}, {"border_score", 0.4}, {"terms", {{"reason", "later tie"}}}}}},
        {"top", {{{"position", 5}, {"border_score", 0.3}, {"terms", {{"reason", "unverifiable (strip clipped)"}}}}}},
        {"bottom", ResultMap::array()}};
    EXPECT_EQ(smart_paste_edges_text(&r),
              "Left: 20px border=0.80 support=0.75 step=+12<br>"
              "Right: <i>none</i> — best 310px border=0.40, below border threshold<br>"
              "Top: <i>none</i> — best 5px border=0.30, unverifiable (strip clipped)<br>"
              "Bottom: <i>no candidates</i>");
    EXPECT_TRUE(smart_paste_edges_text(nullptr).isEmpty());
}

// Accepted pairs are ordered by score: 3 (0.9), 7 (0.7), then 1 and 5, which tie at 0.5 and keep
// their listed order; 8 (0.1) is the fifth and is left out. Rejected pairs follow in listed order,
// so 2 and 4 appear and 6 does not.
TEST(SmartPasteDialog, PairTextListsTheFourBestAcceptedAndTwoRejected) {
    ResultMap r = result_with(none, none, none, none);
    ResultMap pairs = ResultMap::array();
    auto accepted = [](int l, double score) {
        return ResultMap{{"left_pos", l},     {"right_pos", l + 200}, {"width", 200},      {"status", "accepted"},
                         {"score", score},    {"border_low", 0.5},    {"border_high", 0.75}, {"symmetry", 0.9}};
    };
    // Carries no score or border values, so the text for a rejected pair has to do without them.
    auto rejected = [](int l, const char* status) {
        return ResultMap{{"left_pos", l}, {"right_pos", l + 50}, {"width", 50}, {"status", status}};
    };
    pairs.push_back(accepted(1, 0.5));
    pairs.push_back(rejected(2, "rejected_too_small"));
    pairs.push_back(accepted(3, 0.9));
    pairs.push_back(rejected(4, "rejected_too_large"));
    pairs.push_back(accepted(5, 0.5));
    pairs.push_back(rejected(6, "rejected_too_small"));
    pairs.push_back(accepted(7, 0.7));
    pairs.push_back(accepted(8, 0.1));
    r["stats"]["pair_selection_h"] = {{"expected_width", 200},
                                      {"min_acceptable", 196},
                                      {"max_acceptable", 270},
                                      {"rejection_reasons", {{"too_small", 2}, {"too_large", 1}, {"accepted", 5}}},
                                      {"selection", "no_valid_pair_conflicting"},
                                      {"pairs_evaluated", pairs}};
    EXPECT_EQ(smart_paste_pair_text(&r).toStdString(),
              "<b>H pairs:</b> need 196-270px<br>Too small: 2, Too large: 1, OK: 5<br>"
              "<b>Sample pairs (best first):</b><br>"
              "  3-203: 200px ✓ border=0.50/0.75 sym=0.90 <b>score=0.900</b><br>"
              "  7-207: 200px ✓ border=0.50/0.75 sym=0.90 <b>score=0.700</b><br>"
              "  1-201: 200px ✓ border=0.50/0.75 sym=0.90 <b>score=0.500</b><br>"
              "  5-205: 200px ✓ border=0.50/0.75 sym=0.90 <b>score=0.500</b><br>"
              "  2-52: 50px ✗ too_small<br>  4-54: 50px ✗ too_large<br>"
              "<span style='color: #ff6600;'>→ No usable pair - keeping the guide position</span>");
}

TEST(SmartPasteDialog, OverlayStrengthBarsAndCandidateTicks) {
    const ImageBuffer black(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    // Both crop rectangles are placed here, away from the pixels examined, so that nothing drawn
    // for them can affect the checks.
    const cv::Rect far_away(150, 60, 20, 20);

    ResultMap bars = result_with(none, none, none, none);
    // The band begins 10 columns left of the image and is cut to column 0, where the first profile
    // value belongs. Bar length runs from the weakest value to the strongest, so 5.0 gives a full
    // bar and 1.0 none.
    bars["stats"]["search_bands"] = {{"left", {-10, 20}}};
    bars["stats"]["edge_profiles"] = {{"left", {5.0, 1.0, 1.0}}};
    SmartPasteOverlaySwitches only_profiles{false, false, true, false};
    const cv::Mat profile = create_smart_paste_overlay(black, &bars, far_away, far_away, only_profiles);
    EXPECT_EQ(profile.at<cv::Vec3b>(100 - 5 - 20, 0), cv::Vec3b(0, 255, 0)) << "strongest value at column 0";
    EXPECT_EQ(profile.at<cv::Vec3b>(100 - 5 - 20, 1), cv::Vec3b(0, 0, 0)) << "weakest value has no length";

    ResultMap ticks = result_with(edge(30, 0.2), none, none, none);
    // The candidate at 30 coincides with the detected edge and must not get a tick of its own:
    // column 30 keeps the edge's magenta and its neighbours stay black. Pixels are in blue, green,
    // red order.
    ticks["stats"]["candidates"] = {{"left", {{{"position", 30}, {"confidence", 0.2}}, {{"position", 60}, {"confidence", 1.0}}}}};
    SmartPasteOverlaySwitches only_candidates{false, false, false, true};
    const cv::Mat drawn = create_smart_paste_overlay(black, &ticks, far_away, far_away, only_candidates);
    EXPECT_EQ(drawn.at<cv::Vec3b>(2, 60), cv::Vec3b(255, 255, 0)) << "cyan tick";
    EXPECT_EQ(drawn.at<cv::Vec3b>(2, 30), cv::Vec3b(255, 0, 255)) << "the detected edge, not a tick";
    EXPECT_EQ(drawn.at<cv::Vec3b>(2, 31), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(drawn.at<cv::Vec3b>(2, 29), cv::Vec3b(0, 0, 0));
}

}  // namespace
}  // namespace framory
