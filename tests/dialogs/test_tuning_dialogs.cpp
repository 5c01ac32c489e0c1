/*
 * Tests the auto-crop and deskew tuning dialogs with detectors the test controls, plus one run of
 * the real crop detector. A changed control starts a debounce timer; when it fires, the dialog
 * starts a worker that calls the detector on another thread, and the result comes back through the
 * event loop. GatedDetector records the parameters of the calls and can hold one, which lets a
 * test decide the order in which runs end. The harnesses connect such a detector to a dialog.
 * Workers must be finished before the detector they call is destroyed.
 */
#include "dialogs/auto_crop_diagnostic_dialog.h"
#include "dialogs/deskew_diagnostic_dialog.h"
#include "ui_widgets/resettable_slider.h"
#include "utils/detector_diagnosis.h"
#include "utils/levels.h"

#include "dialogs/tuning_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace framory {
namespace {

// A detector stand-in whose calls a test can hold and release one by one. Call n (from 0)
// answers with answer(n); a held call waits on its worker thread until released.
template <typename Params, typename Result>
class GatedDetector {
public:
    using Answer = std::function<Result(int call, const Params&)>;
    // The answer runs on worker threads and outside the lock, so it must not change shared state
    // without its own protection.
    explicit GatedDetector(Answer answer) : answer_(std::move(answer)) {}

    // Works for one call only: the next call to enter takes the flag and clears it, so a later run
    // can overtake the held one.
    void hold_next(bool hold) {
        std::lock_guard lock(mutex_);
        hold_next_ = hold;
    }
    // Lasting: released_ is not set back, so a hold requested after this no longer stops a call.
    void release_all() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Records the parameters before it may wait, so a test can see that a call has entered while
    // its answer is still held back.
    Result call(const Params& params) {
        std::unique_lock lock(mutex_);
        // Taken before the push, so the first call is number 0 and its parameters sit at seen_[0].
        const int n = static_cast<int>(seen_.size());
        seen_.push_back(params);
        // One condition variable serves held calls and waiting tests, so everyone is woken and
        // checks its own condition.
        changed_.notify_all();
        if (hold_next_) {
            hold_next_ = false;
            // The wait gives up the mutex, so other calls can enter meanwhile. The condition also
            // covers a release that came first and wakeups without a cause.
            changed_.wait(lock, [this] { return released_; });
        }
        // Unlocked before answering, so that a slow answer doesn't block another call or a test
        // reading seen().
        lock.unlock();
        return answer_(n, params);
    }
    // Blocks until `n` calls have entered the detector.
    void wait_for_calls(size_t n) {
        std::unique_lock lock(mutex_);
        // Waits without a time limit, so n must not exceed the calls that have been started.
        changed_.wait(lock, [&] { return seen_.size() >= n; });
    }
    // Returns a copy made under the lock, since a worker may append while the test is still
    // reading.
    std::vector<Params> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    Answer answer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_next_ = false;
    bool released_ = false;
    std::vector<Params> seen_;
};

using test::finish;
using test::fire;

void double_click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseDClick(widget, button);
}

// Takes width first, but the buffer wants rows first, so the two are swapped here.
ImageBuffer grey_image(int width = 120, int height = 80) { return ImageBuffer(height, width, CV_8UC3, cv::Scalar(90, 90, 90)); }

// Sets no "method" entry, so a method found in the dialog's statistics was added after the
// detector answered.
CropDiagnosis crop_answer(const cv::Rect& crop) {
    CropDiagnosis run;
    run.result = crop;
    run.map = ResultMap::object();
    run.map["contour_count"] = 1;
    return run;
}

ResultMap empty_stats() { return ResultMap::object(); }

// ---- Frame: debounce, supersession, closing, slider rows, display -------------------------

struct BorderHarness {
    // The crop tells which margin the run was given.
    GatedDetector<BorderCropParams, CropDiagnosis> detector{[](int, const BorderCropParams& p) {
        return crop_answer(cv::Rect(p.margin, p.margin, 50 + p.margin, 40 + p.margin));
    }};
    // Opens without a crop, with sensitivity 50, shrink 4 and in positive mode. Margin isn't
    // given, and untouched it stays at 2.
    AutoCropDiagnosticDialog dialog{grey_image(), std::nullopt, cv::Mat(), empty_stats(), 50, 4, false};
    BorderHarness() {
        // The lambda points into this harness, so a test has to finish its workers before the
        // harness goes out of scope.
        dialog.set_border_detector([this](const ImageBuffer&, const BorderCropParams& p) { return detector.call(p); });
    }
    // Stops the timer the change has started, so the test alone decides when a run begins, through
    // _trigger_detection.
    void set_margin(int margin) {
        dialog.slider("margin")->setValue(margin);
        dialog.debounce_timer()->stop();
    }
};

TEST(TuningDialogFrame, SliderDragStartsOneRunWithTheLastValueAfterTheDebounce) {
    BorderHarness h;
    QTimer* timer = h.dialog.debounce_timer();
    EXPECT_FALSE(timer->isActive()) << "building the controls starts no run";
    // 31 changes in a row, from 10 to 40, must lead to one run that holds the last value.
    for (int v = 10; v <= 40; ++v) h.dialog.slider("color_threshold")->setValue(v);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 300);
    EXPECT_EQ(h.dialog.runs_started(), 0);
    EXPECT_EQ(h.dialog.value_label("color_threshold")->text(), "40");

    fire(timer);
    EXPECT_EQ(h.dialog.runs_started(), 1);
    EXPECT_EQ(h.dialog.stats_label()->text(), "<i>Detecting...</i>");
    EXPECT_FALSE(h.dialog.apply_button()->isEnabled());
    finish(h.dialog.worker());
    ASSERT_EQ(h.detector.seen().size(), 1u);
    EXPECT_EQ(h.detector.seen()[0].color_threshold, 40);
    // The margin is still 2, so the harness answers with (2, 2) and a size of 50 + 2 by 40 + 2.
    EXPECT_EQ(h.dialog.detected_crop(), cv::Rect(2, 2, 52, 42));
    EXPECT_EQ(h.dialog.current_stats().value("method", ""), "color");
    EXPECT_TRUE(h.dialog.apply_button()->isEnabled());
}

TEST(TuningDialogFrame, OnlyTheLatestRunsResultIsShown) {
    // The superseded run finishing last, and one whose result was already queued, both lose.
    for (const bool earlier_finishes_last : {true, false}) {
        SCOPED_TRACE(earlier_finishes_last);
        BorderHarness h;
        // Held in the first pass only, where the older run has to end after the newer one.
        h.detector.hold_next(earlier_finishes_last);
        h.set_margin(1);
        h.dialog._trigger_detection();
        // A QPointer because a worker deletes itself when done; it turns null then, where a raw
        // pointer would dangle.
        QPointer<DetectionWorker> first = h.dialog.worker();
        // The first run must be the one that takes the hold. Without this wait the second could
        // enter earlier and be held instead.
        h.detector.wait_for_calls(1);
        if (!earlier_finishes_last) {
            ASSERT_TRUE(first->wait(10000));  // its result is queued, not yet delivered
        }
        h.set_margin(3);
        h.dialog._trigger_detection();
        QPointer<DetectionWorker> second = h.dialog.worker();
        // The newer result is delivered first, then the older one, which must change nothing:
        // margin 3 gives 53 × 43, margin 1 would give 51 × 41.
        finish(second);
        h.detector.release_all();
        finish(first);
        EXPECT_EQ(h.dialog.detected_crop(), cv::Rect(3, 3, 53, 43));
        EXPECT_EQ(h.dialog.result_label()->text(), "<b>Crop:</b> (3, 3) &rarr; 53 × 43");
    }
}

TEST(TuningDialogFrame, AChangeAfterARunStartedOutdatesItsResultUntilTheNextRun) {
    // A slider moved while a run is on: that run's result, arriving before the debounce ends,
    // would show (and apply) a crop for values the sliders no longer hold.
    BorderHarness h;
    h.detector.hold_next(true);
    h.set_margin(1);
    h.dialog._trigger_detection();
    QPointer<DetectionWorker> first = h.dialog.worker();
    h.detector.wait_for_calls(1);
    // Moves the slider directly rather than with set_margin, because here the debounce has to stay
    // pending.
    h.dialog.slider("margin")->setValue(3);
    h.detector.release_all();
    ASSERT_TRUE(first->wait(10000));
    // Delivers the queued result. Without it the checks below would pass merely because nothing
    // had arrived yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.dialog.detected_crop(), std::nullopt);
    EXPECT_FALSE(h.dialog.apply_button()->isEnabled());

    // The hold was used up by the first run, so this one passes straight through with margin 3.
    fire(h.dialog.debounce_timer());
    finish(h.dialog.worker());
    EXPECT_EQ(h.dialog.detected_crop(), cv::Rect(3, 3, 53, 43));
    ASSERT_TRUE(h.dialog.apply_button()->isEnabled());

    // With no run on, Apply waits for the run the change starts: it would hand back the crop
    // found for the old values.
    QSignalSpy applied(&h.dialog, &AutoCropDiagnosticDialog::crop_applied);
    h.dialog.slider("margin")->setValue(6);
    EXPECT_FALSE(h.dialog.apply_button()->isEnabled());
    // A disabled button swallows the click, so no signal may be counted.
    QTest::mouseClick(h.dialog.apply_button(), Qt::LeftButton);
    EXPECT_EQ(applied.count(), 0);
    fire(h.dialog.debounce_timer());
    finish(h.dialog.worker());
    // Margin 6 gives 50 + 6 by 40 + 6.
    EXPECT_EQ(h.dialog.apply_button()->text(), "Apply (56×46)");
}

TEST(TuningDialogFrame, RedetectLeavesAPendingDebounceToStartAFurtherRun) {
    BorderHarness h;
    h.dialog.slider("margin")->setValue(5);
    h.dialog.findChild<QPushButton*>("redetect_button")->click();
    // The button starts its run at once and leaves the timer alone, so the change of the slider is
    // still due to start another.
    EXPECT_EQ(h.dialog.runs_started(), 1);
    EXPECT_TRUE(h.dialog.debounce_timer()->isActive());
    QPointer<DetectionWorker> first = h.dialog.worker();
    finish(first);
    EXPECT_EQ(h.dialog.detected_crop(), cv::Rect(5, 5, 55, 45));
    // Changes the value while the first debounce is pending. Both changes share one timer, so the
    // total is two runs, not three.
    h.dialog.slider("margin")->setValue(7);
    fire(h.dialog.debounce_timer());
    EXPECT_EQ(h.dialog.runs_started(), 2);
    finish(h.dialog.worker());
    EXPECT_EQ(h.dialog.detected_crop(), cv::Rect(7, 7, 57, 47));
}

TEST(TuningDialogFrame, ClosingMidRunEndsQuietly) {
    GatedDetector<BorderCropParams, CropDiagnosis> detector{
        [](int, const BorderCropParams&) { return crop_answer(cv::Rect(1, 2, 30, 20)); }};
    detector.hold_next(true);
    // On the heap so that it can be destroyed while its worker is held. The detector is declared
    // earlier and outlives both.
    auto* dialog = new AutoCropDiagnosticDialog(grey_image(), cv::Rect(5, 5, 20, 20), cv::Mat(), empty_stats());
    dialog->set_border_detector([&](const ImageBuffer&, const BorderCropParams& p) { return detector.call(p); });
    QSignalSpy applied(dialog, &AutoCropDiagnosticDialog::crop_applied);
    // Leaves a debounce pending beside the running worker, so closing has two things to end.
    dialog->slider("margin")->setValue(3);
    dialog->_trigger_detection();
    // Fetched before the dialog is deleted, as there is nothing left to ask for it afterwards.
    QPointer<DetectionWorker> worker = dialog->worker();
    dialog->reject();
    EXPECT_FALSE(dialog->debounce_timer()->isActive());
    // The abandoned run leaves the crop the dialog was opened with.
    EXPECT_EQ(dialog->detected_crop(), cv::Rect(5, 5, 20, 20));
    delete dialog;

    // Released only now, so the worker ends with its dialog already gone.
    detector.release_all();
    finish(worker);
    // processEvents leaves deferred deletions alone when called outside an event loop, so they are
    // sent explicitly to let the worker go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(worker.isNull()) << "a finished worker releases itself";
    EXPECT_EQ(applied.count(), 0);
}

TEST(TuningDialogFrame, StartingValueOutsideTheRangeSitsAtTheNearestEnd) {
    // Sensitivity 0 lies below the slider's lowest value, so it opens at 5, and 5 is also what a
    // double-click restores.
    AutoCropDiagnosticDialog dialog(grey_image(), std::nullopt, cv::Mat(), empty_stats(), /*sensitivity*/ 0);
    ResettableSlider* threshold = dialog.slider("color_threshold");
    EXPECT_EQ(threshold->value(), 5);
    EXPECT_EQ(dialog.value_label("color_threshold")->text(), "5");
    threshold->setValue(60);
    double_click(threshold, Qt::RightButton);
    EXPECT_EQ(threshold->value(), 60) << "only the left button restores";
    double_click(threshold);
    EXPECT_EQ(threshold->value(), 5);
    EXPECT_EQ(dialog.value_label("color_threshold")->text(), "5");
}

TEST(TuningDialogFrame, OverlaysAreShownAtMostSixHundredPixelsOnTheLongerSide) {
    // The longer side is brought to 600 and the other cut to whole pixels: 400 × 900 is scaled by
    // 600/900, so 266.67 becomes 266; for 601 × 10 the height 9.98 becomes 9. An image that
    // already fits isn't changed.
    const struct {
        int w, h, shown_w, shown_h;
    } cases[] = {{600, 400, 600, 400}, {1600, 1067, 600, 400}, {400, 900, 266, 600}, {601, 10, 600, 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(overlay_display_size(c.w, c.h), cv::Size(c.shown_w, c.shown_h)) << c.w << "x" << c.h;
    }
    AutoCropDiagnosticDialog dialog(grey_image(), std::nullopt, ImageBuffer(1067, 1600, CV_8UC3, cv::Scalar(255, 0, 0)),
                                    empty_stats());
    const QPixmap shown = dialog.image_label()->pixmap();
    EXPECT_EQ(shown.size(), QSize(600, 400));
    EXPECT_EQ(dialog.image_label()->size(), QSize(600, 400));
    EXPECT_EQ(shown.toImage().pixelColor(10, 10), QColor(0, 0, 255)) << "blue-green-red shown as red-green-blue";
}

TEST(TuningDialogFrame, ADetectorThatThrowsIsReportedAndTheNextRunTriesAgain) {
    GatedDetector<BorderCropParams, CropDiagnosis> detector{[](int call, const BorderCropParams&) {
        // Thrown on the worker's thread, so it has to be caught there and carried to the dialog as
        // text; call 1 then answers normally.
        if (call == 0) throw std::runtime_error("boom");
        return crop_answer(cv::Rect(2, 2, 40, 30));
    }};
    AutoCropDiagnosticDialog dialog(grey_image(), std::nullopt, cv::Mat(), empty_stats());
    dialog.set_border_detector([&](const ImageBuffer&, const BorderCropParams& p) { return detector.call(p); });
    dialog._trigger_detection();
    finish(dialog.worker());
    EXPECT_EQ(dialog.result_label()->text(), "<span style='color: red;'><b>Error:</b> boom</span>");
    // A failed run brings no statistics, and the missing contour count is shown as 0.
    EXPECT_EQ(dialog.stats_label()->text(), "<b>Contours:</b> 0 found");
    EXPECT_FALSE(dialog.apply_button()->isEnabled());
    dialog._trigger_detection();
    finish(dialog.worker());
    EXPECT_EQ(dialog.apply_button()->text(), "Apply (40×30)");
}

// ---- Auto-crop dialog -----------------------------------------------------------------

TEST(AutoCropDiagnosticDialog, ApplyHandsTheCropBackAndCloseHandsNothing) {
    {
        AutoCropDiagnosticDialog dialog(grey_image(), cv::Rect(3, 4, 50, 60), cv::Mat(), empty_stats());
        QSignalSpy applied(&dialog, &AutoCropDiagnosticDialog::crop_applied);
        // A crop given at opening can be applied right away, without any run.
        EXPECT_EQ(dialog.apply_button()->text(), "Apply (50×60)");
        dialog.apply_button()->click();
        ASSERT_EQ(applied.count(), 1);
        // The signal carries x, y, width and height as four separate integers.
        EXPECT_EQ(applied[0], (QList<QVariant>{3, 4, 50, 60}));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        AutoCropDiagnosticDialog dialog(grey_image(), cv::Rect(3, 4, 50, 60), cv::Mat(), empty_stats());
        QSignalSpy applied(&dialog, &AutoCropDiagnosticDialog::crop_applied);
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == "Close") b->click();
        EXPECT_EQ(applied.count(), 0);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST(AutoCropDiagnosticDialog, NegativeOpenedWithoutACropShowsTheErrorAndCannotApply) {
    ResultMap stats = ResultMap::object();
    stats["method"] = "frame_negative";
    stats["error"] = "Sprocket exclusion left no valid region";
    // The statistics hold no boundary candidates, so the four sides are shown as zero instead of
    // the line being dropped.
    AutoCropDiagnosticDialog dialog(grey_image(), std::nullopt, cv::Mat(), stats, 50, 4, true);
    EXPECT_EQ(dialog.windowTitle(), "Auto-Crop Diagnostic - Edge Detection (Negatives)");
    EXPECT_EQ(dialog.result_label()->text(),
              "<span style='color: red;'><b>Error:</b> Sprocket exclusion left no valid region</span>");
    EXPECT_EQ(dialog.stats_label()->text(), "<b>Candidates:</b> L:0 R:0 T:0 B:0");
    EXPECT_FALSE(dialog.apply_button()->isEnabled());
    EXPECT_EQ(dialog.apply_button()->text(), "Apply");

    // With neither a crop nor an error entry, the neutral message takes the place of the red one.
    AutoCropDiagnosticDialog no_error(grey_image(), std::nullopt, cv::Mat(), empty_stats(), 50, 4, true);
    EXPECT_EQ(no_error.result_label()->text(), "<b>No crop detected</b>");
}

TEST(AutoCropDiagnosticDialog, StatisticsLines) {
    ResultMap positive = ResultMap::object();
    // 0.25 lies exactly halfway and is printed as 0.2: such ties go to the even digit, as with
    // 20.5 and 3.25 in the negative case.
    positive["distance_min"] = 0.25;
    positive["distance_max"] = 120.0;
    positive["distance_mean"] = 33.33;
    positive["distance_std"] = 4.0;
    positive["contour_count"] = 3;
    positive["contour_areas"] = {1234567.0, 50.0};
    positive["bounding_box_raw"] = {4, 5, 100, 80};
    EXPECT_EQ(autocrop_statistics_lines(positive, false),
              (QStringList{"<b>Distance:</b> min 0.2, max 120.0, mean 33.3, std 4.0",
                           "<b>Contours:</b> 3 found, largest: 1,234,567 px²", "<b>Raw box:</b> (4, 5) 100×80"}));

    ResultMap negative = ResultMap::object();
    // Sides with an exclusion of 0 are left out of the line, so only top and right appear.
    negative["sprocket_exclusions"] = {{"top", 12}, {"bottom", 0}, {"left", 0}, {"right", 7}};
    negative["film_base"] = {{"median", 20.5}, {"std", 3.25}, {"ring_width", 4}};
    negative["boundary_candidates"] = {{"left", {{{"pos", 3}}, {{"pos", 9}}}}, {"right", ResultMap::array()},
                                       {"top", {{{"pos", 1}}}}, {"bottom", ResultMap::array()}};
    // Only the sides marked true are named.
    negative["refined_boundaries"] = {{"left", true}, {"right", false}, {"top", false}, {"bottom", true}};
    negative["scores"] = {{"aspect", 0.9}, {"center", 0.5}, {"strength", 0.75}, {"total", 0.7}};
    negative["detected_aspect"] = 1.2;
    EXPECT_EQ(autocrop_statistics_lines(negative, true),
              (QStringList{"<b>Sprocket excl:</b> top=12px, right=7px", "<b>Film base:</b> median=20, std=3.2",
                           "<b>Candidates:</b> L:2 R:0 T:1 B:0", "<b>Refined:</b> left, bottom",
                           "<b>Score:</b> 0.70 (asp=0.90, str=0.75, ctr=0.50)", "<b>Aspect:</b> 1.200 (≈4:3)"}));

    negative = ResultMap::object();
    // 0.7 is 0.033 away from 2:3 but 0.05 away from 3:4, so it is labelled with the former.
    negative["detected_aspect"] = 0.7;
    EXPECT_EQ(autocrop_statistics_lines(negative, true).last(), "<b>Aspect:</b> 0.700 (≈2:3)");
}

TEST(AutoCropDiagnosticDialog, ResetGoesToTheDetectorDefaultsAndDoubleClickToTheOpeningValues) {
    BorderHarness h;  // opened with sensitivity 50 and shrink 4
    EXPECT_EQ(h.dialog.slider("color_threshold")->value(), 50);
    EXPECT_EQ(h.dialog.value_label("shrink_percent")->text(), "4%");
    h.dialog.slider("perimeter_sample_width")->setValue(20);
    h.dialog.samples_checkbox()->setChecked(false);
    // Drops the run these changes would start, so that the count further down comes from the reset
    // alone.
    h.dialog.debounce_timer()->stop();

    h.dialog.findChild<QPushButton*>("reset_button")->click();
    EXPECT_EQ(h.dialog.slider("color_threshold")->value(), 30);
    EXPECT_EQ(h.dialog.slider("shrink_percent")->value(), 0);
    EXPECT_EQ(h.dialog.value_label("perimeter_sample_width")->text(), "10 px");
    EXPECT_TRUE(h.dialog.samples_checkbox()->isChecked());
    fire(h.dialog.debounce_timer());
    // Reset moves several controls at once, but their changes fall into one debounce and start one
    // run.
    EXPECT_EQ(h.dialog.runs_started(), 1);
    finish(h.dialog.worker());

    // Reset doesn't replace the remembered opening value: it went to 30, a double-click still
    // returns to 50.
    double_click(h.dialog.slider("color_threshold"));
    EXPECT_EQ(h.dialog.slider("color_threshold")->value(), 50);
}

TEST(AutoCropDiagnosticDialog, NegativeSlidersMapToTheFrameDetectorsParameters) {
    GatedDetector<FrameNegativeParams, CropDiagnosis> detector{
        [](int, const FrameNegativeParams&) { return crop_answer(cv::Rect(0, 0, 10, 10)); }};
    AutoCropDiagnosticDialog dialog(grey_image(), std::nullopt, cv::Mat(), empty_stats(), 50, 4, true);
    dialog.set_frame_detector([&](const ImageBuffer&, const FrameNegativeParams& p) { return detector.call(p); });
    EXPECT_EQ(dialog.value_label("transition_threshold")->text(), "1.00");
    EXPECT_EQ(dialog.value_label("aspect_tolerance")->text(), "0.15");
    // Sliders hold whole numbers, and the scale differs by parameter: 35 becomes 0.35 here, while
    // the percentile 7 stays 7.0.
    dialog.slider("gradient_mult")->setValue(35);
    dialog.slider("sprocket_percentile")->setValue(7);
    fire(dialog.debounce_timer());
    finish(dialog.worker());
    ASSERT_EQ(detector.seen().size(), 1u);
    const FrameNegativeParams p = detector.seen()[0];
    EXPECT_DOUBLE_EQ(p.gradient_mult, 0.35);
    EXPECT_DOUBLE_EQ(p.sprocket_percentile, 7.0);
    EXPECT_DOUBLE_EQ(p.transition_threshold, 1.0);
    EXPECT_DOUBLE_EQ(p.aspect_tolerance, 0.15);
    EXPECT_DOUBLE_EQ(p.refine_search_pct, 5.0);
    EXPECT_DOUBLE_EQ(p.refine_gradient_mult, 0.8);
    // Shrink comes from the constructor argument, and the checks around it show that untouched
    // sliders pass on their opening values.
    EXPECT_EQ(p.shrink_percent, 4);
    EXPECT_EQ(p.margin, 2);
    // A parameter this test doesn't move keeps the default of the struct.
    EXPECT_DOUBLE_EQ(p.min_frame_ratio, FrameNegativeParams{}.min_frame_ratio);
}

TEST(AutoCropDiagnosticDialog, VisualizationSwitchesRedrawWithoutARun) {
    const ImageBuffer image = grey_image(100, 60);
    ResultMap stats = ResultMap::object();
    stats["sample_regions"] = {{0, 0, 10, 10}};
    cv::Mat mask(60, 100, CV_8UC1, cv::Scalar(0));
    // Marks x 50 to 79 and y 20 to 49 as content. Pixels are read as (row, column) below, so (30,
    // 60) is inside and (30, 20) outside.
    mask(cv::Rect(50, 20, 30, 30)).setTo(255);
    stats["content_mask"] = image_to_result_value(mask);

    const cv::Mat all = create_autocrop_overlay(image, stats, std::nullopt, false, true, true);
    const cv::Mat none = create_autocrop_overlay(image, stats, std::nullopt, false, false, false);
    // With both layers off the pixel keeps its grey. Channels are in blue, green, red order, so
    // index 0 is blue and 2 is red.
    EXPECT_EQ(none.at<cv::Vec3b>(5, 5), cv::Vec3b(90, 90, 90));
    EXPECT_GT(all.at<cv::Vec3b>(5, 5)[0], 90) << "sample regions tinted blue";
    EXPECT_GT(all.at<cv::Vec3b>(30, 60)[1], all.at<cv::Vec3b>(30, 60)[2]) << "content green";
    EXPECT_GT(all.at<cv::Vec3b>(30, 20)[2], all.at<cv::Vec3b>(30, 20)[1]) << "border red";

    AutoCropDiagnosticDialog dialog(image, std::nullopt, cv::Mat(), stats);
    dialog.mask_checkbox()->setChecked(false);
    dialog.samples_checkbox()->setChecked(false);
    EXPECT_FALSE(dialog.debounce_timer()->isActive());
    EXPECT_EQ(dialog.runs_started(), 0);
    // The 100 × 60 image is shown unscaled, so this is the same pixel as above. It lies in a
    // sample region and outside the content, so both switches must be off for plain grey.
    EXPECT_EQ(dialog.image_label()->pixmap().toImage().pixelColor(5, 5), QColor(90, 90, 90));
}

TEST(AutoCropDiagnosticDialog, RealDetectorFindsTheSlideInsideItsBorder) {
    ImageBuffer slide(120, 160, CV_8UC3, cv::Scalar(20, 20, 20));
    // A view into slide that shares its pixels, so filling it draws the picture inside the dark
    // border.
    cv::Mat content = slide(cv::Rect(30, 20, 100, 80));
    cv::randu(content, cv::Scalar(120, 120, 120), cv::Scalar(250, 250, 250));
    // Sensitivity 30 is far below the gap between the border at 20 and the content from 120 up,
    // and shrink 0 leaves only the margin to account for.
    AutoCropDiagnosticDialog dialog(slide, std::nullopt, cv::Mat(), empty_stats(), 30, 0);
    dialog._trigger_detection();
    finish(dialog.worker());
    ASSERT_TRUE(dialog.detected_crop().has_value()) << dialog.result_label()->text().toStdString();
    const cv::Rect crop = *dialog.detected_crop();
    // The content starts at 30 and the margin of 2 moves the edge to 32; taken from both sides, it
    // leaves 100 - 4 = 96 in width and 80 - 4 = 76 in height.
    EXPECT_NEAR(crop.x, 32, 3);
    EXPECT_NEAR(crop.y, 22, 3);
    EXPECT_NEAR(crop.width, 96, 4);
    EXPECT_NEAR(crop.height, 76, 4);
    EXPECT_TRUE(dialog.color_text()->text().startsWith("RGB(20, 20, 20)"));
}

// ---- Deskew dialog ---------------------------------------------------------------------

using SkewCall = std::pair<std::optional<cv::Rect>, SkewParams>;

// Connects a deskew dialog to a detector that answers with an angle of 0.0 and keeps the zone, the
// parameters and the image of its calls. The dialog is the last member and so is destroyed first,
// while the detector and image list its lambda uses still exist.
struct DeskewHarness {
    GatedDetector<SkewCall, AngleDiagnosis> detector{[](int, const SkewCall&) {
        AngleDiagnosis run;
        run.result = 0.0;
        run.map = ResultMap::object();
        return run;
    }};
    std::vector<ImageBuffer> images;
    std::mutex images_mutex;
    DeskewDiagnosticDialog dialog;

    explicit DeskewHarness(const std::optional<cv::Rect>& crop, const ImageBuffer& image = grey_image())
        : dialog(image, crop, std::nullopt, cv::Mat(), empty_stats()) {
        dialog.set_detector([this](const ImageBuffer& img, const std::optional<cv::Rect>& zone, const SkewParams& p) {
            {
                // The lambda runs on a worker thread. The lock ends before the detector is called,
                // so a held call wouldn't block the image list.
                std::lock_guard lock(images_mutex);
                images.push_back(img);
            }
            return detector.call({zone, p});
        });
    }
    // Runs what the debounce would start, waits for it, and returns the zone and parameters of the
    // latest call.
    SkewCall run() {
        fire(dialog.debounce_timer());
        finish(dialog.worker());
        return detector.seen().back();
    }
};

TEST(DeskewDiagnosticDialog, ZoneFollowsTheCropRectangle) {
    DeskewHarness h(cv::Rect(10, 10, 80, 50));
    EXPECT_TRUE(h.dialog.debounce_timer()->isActive()) << "the first run comes 300 ms after opening";
    EXPECT_TRUE(h.dialog.crop_rect_checkbox()->isChecked());
    EXPECT_TRUE(h.dialog.slider("margin_percent")->isEnabled());
    EXPECT_FALSE(h.dialog.slider("border_percent")->isEnabled());
    // The crop reaches the detector as the zone only while its checkbox is on; switched off, the
    // zone is empty and the border slider takes over from the margin slider.
    EXPECT_EQ(h.run().first, cv::Rect(10, 10, 80, 50));

    h.dialog.crop_rect_checkbox()->setChecked(false);
    EXPECT_FALSE(h.dialog.slider("margin_percent")->isEnabled());
    EXPECT_FALSE(h.dialog.value_label("margin_percent")->isEnabled());
    EXPECT_TRUE(h.dialog.slider("border_percent")->isEnabled());
    EXPECT_EQ(h.run().first, std::nullopt);

    DeskewHarness no_crop(std::nullopt);
    EXPECT_FALSE(no_crop.dialog.crop_rect_checkbox()->isChecked());
    // Without a crop there is nothing to choose, so the checkbox itself is disabled and not just
    // cleared.
    EXPECT_FALSE(no_crop.dialog.crop_rect_checkbox()->isEnabled());
    EXPECT_FALSE(no_crop.dialog.slider("margin_percent")->isEnabled());
    EXPECT_TRUE(no_crop.dialog.slider("border_percent")->isEnabled());
    EXPECT_EQ(no_crop.dialog.value_label("border_percent")->text(), "30%");
    // The slider counts in percent, while the detector wants a fraction.
    EXPECT_DOUBLE_EQ(no_crop.run().second.border_percent, 0.30);
}

TEST(DeskewDiagnosticDialog, SlidersMapToTheDetectorsParameters) {
    DeskewHarness h(std::nullopt);
    EXPECT_EQ(h.dialog.value_label("max_angle")->text(), "5.0°");
    EXPECT_EQ(h.dialog.value_label("max_line_gap")->text(), "50");
    EXPECT_EQ(h.dialog.value_label("min_line_length")->text(), "Auto");
    // 0 means automatic: the label reads Auto and the detector gets no value rather than a gap of
    // zero.
    h.dialog.slider("max_line_gap")->setValue(0);
    // The slider counts tenths of a degree, so 25 arrives as 2.5, and the opening label of 5.0°
    // belongs to 50.
    h.dialog.slider("max_angle")->setValue(25);
    h.dialog.outermost_checkbox()->setChecked(false);
    EXPECT_EQ(h.dialog.value_label("max_line_gap")->text(), "Auto");
    const SkewParams p = h.run().second;
    EXPECT_EQ(p.min_line_length, std::nullopt);
    EXPECT_EQ(p.max_line_gap, std::nullopt);
    EXPECT_DOUBLE_EQ(p.max_angle, 2.5);
    EXPECT_FALSE(p.use_outermost_only);
    EXPECT_EQ(p.canny_lower, 100);
    EXPECT_EQ(p.canny_upper, 200);
    EXPECT_EQ(p.hough_threshold, 140);
    EXPECT_DOUBLE_EQ(p.margin_percent, 0.08);

    h.dialog.findChild<QPushButton*>("reset_button")->click();
    EXPECT_EQ(h.dialog.slider("max_line_gap")->value(), 50);
    EXPECT_EQ(h.dialog.slider("max_angle")->value(), 50);
    EXPECT_TRUE(h.dialog.outermost_checkbox()->isChecked());
    EXPECT_EQ(h.dialog.slider("border_percent")->value(), 30);
}

// An angle of 0.0 is a result and differs from no angle at all. Testing the number for truth would
// leave Apply disabled for a straight image.
TEST(DeskewDiagnosticDialog, AZeroAngleIsDetectedAndApplied) {
    DeskewHarness h(std::nullopt);
    QSignalSpy applied(&h.dialog, &DeskewDiagnosticDialog::angle_applied);
    EXPECT_FALSE(h.dialog.apply_button()->isEnabled());
    h.run();
    EXPECT_TRUE(h.dialog.stats_label()->text().startsWith("<b>Detected: 0.00°</b><br>"));
    EXPECT_EQ(h.dialog.apply_button()->text(), "Apply 0.00°");
    h.dialog.apply_button()->click();
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied[0][0].toDouble(), 0.0);
    EXPECT_EQ(h.dialog.result(), QDialog::Accepted);
}

TEST(DeskewDiagnosticDialog, SmartToneSwitchChoosesTheImageOfTheNextRun) {
    ImageBuffer image(60, 80, CV_8UC3);
    // Values between 100 and 140 only, so the tone adjustment has contrast to add and the two
    // images can be told apart.
    cv::randu(image, cv::Scalar(100, 100, 100), cv::Scalar(140, 140, 140));
    // A deep copy, so that a change to the pixels of the image given to the dialog couldn't go
    // unnoticed.
    const ImageBuffer original = image.clone();
    DeskewHarness h(std::nullopt, image);
    const ImageBuffer boosted = apply_smart_tone_for_deskew(original, std::nullopt, false, 0.5, 0.5);
    // The dialog opens with the switch on. A maximum norm of 0 means that no pixel differs.
    EXPECT_EQ(cv::norm(h.dialog.working_image(), boosted, cv::NORM_INF), 0.0);
    ASSERT_GT(cv::norm(boosted, original, cv::NORM_INF), 0.0) << "the fixture must be boosted";

    // The switch decides at the next run which image is passed, so each change is followed by one.
    h.dialog.smart_tone_checkbox()->setChecked(false);
    h.run();
    EXPECT_EQ(cv::norm(h.images.back(), original, cv::NORM_INF), 0.0);
    h.dialog.smart_tone_checkbox()->setChecked(true);
    h.run();
    EXPECT_EQ(cv::norm(h.images.back(), boosted, cv::NORM_INF), 0.0);
    // Switching back and forth must leave the unadjusted image as it was.
    EXPECT_EQ(cv::norm(h.dialog.base_image(), original, cv::NORM_INF), 0.0);
}

TEST(DeskewDiagnosticDialog, StatisticsText) {
    ResultMap stats = ResultMap::object();
    stats["total_lines"] = 9;
    stats["accepted_lines"] = 2;
    stats["rejected_lines"] = 7;
    stats["outermost_count"] = 3;
    stats["outliers_removed"] = 1;
    stats["angle_mean"] = 0.5;
    // 0.125 is a tie again and appears as 0.12.
    stats["angle_std"] = 0.125;
    EXPECT_EQ(deskew_statistics_text(0.5, stats),
              "<b>Detected: 0.50°</b><br>Lines: 9 total, <span style='color: green;'>2 used</span>, "
              "<span style='color: red;'>7 rejected</span><br>Outermost: 3 found, <span style='color: orange;'>1 "
              "outlier(s) removed</span><br>Mean: 0.50°, Std: 0.12°");
    // Missing counts read as 0, the error takes its own line, and the parts on outermost lines and
    // the mean are left out, with the line break before them still there.
    ResultMap failed = ResultMap::object();
    failed["error"] = "No lines detected";
    EXPECT_EQ(deskew_statistics_text(std::nullopt, failed),
              "<b>No skew detected</b><br><span style='color: red;'>No lines detected</span><br>Lines: 0 total, "
              "<span style='color: green;'>0 used</span>, <span style='color: red;'>0 rejected</span><br>");
}

}  // namespace
}  // namespace framory
