/*
 * Runs the paste detector on synthetic film frames whose picture edges are known, then tests the
 * steps behind it with hand-made input. Detection takes an image and a guide rectangle and returns
 * a result map holding an edge or null for each side, plus statistics. The placement function
 * reads that map and turns the edges into a crop position, and the first test follows this whole
 * path. The strip, border score and pair selection tests call the inner functions directly, so
 * that limits can be hit exactly. Expected numbers follow from the geometry or the formulas, not
 * from recorded output.
 */
#include "utils/smart_paste.h"

#include "core/pymath.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace framory {
namespace {

namespace sp = smart_paste_detail;

// A film frame: flat dark surround (grey about 35) around a textured, brighter picture.
cv::Mat film_frame(int width, int height, const cv::Rect& picture) {
    // The channels are in B, G, R order, so the grey level is 0.114 * 28 + 0.587 * 34 + 0.299 *
    // 40, about 35. The tests compare the measured outside level with this value, so a new colour
    // here means new expectations there.
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(28, 34, 40));
    cv::Mat texture(picture.height, picture.width, CV_8UC3);
    // The fixed seed gives the same texture on each run. The blur then pulls the noise towards its
    // mean of about 150, which keeps the picture well above the surround while leaving some
    // texture for the border score.
    cv::RNG rng(3);
    rng.fill(texture, cv::RNG::UNIFORM, cv::Scalar::all(70), cv::Scalar::all(230));
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 2.0);
    // The picture rectangle must lie within the image, because taking a region of a matrix beyond
    // its bounds raises an OpenCV error.
    texture.copyTo(img(picture));
    return img;
}

// The guides have the right size but are shifted against the frame, by (-30, +10) and (+35, -15).
// Both shifts are within the search distances of 192 and 56 pixels, so the four true edges can be
// reached from either guide.
TEST(SmartPasteDetect, FindsDriftedFrameWithinOnePixel) {
    const cv::Rect frame(150, 100, 900, 600);
    const cv::Mat img = film_frame(1200, 800, frame);
    struct Case { cv::Rect guide; };
    const Case cases[] = {{{120, 110, 900, 600}}, {{185, 85, 900, 600}}};
    for (const auto& c : cases) {
        // Search distances as the crop manager computes them: 16 % and 7 %.
        const ResultMap r = detect_edges_for_smart_paste(img, c.guide, 1200 * 16 / 100, 800 * 7 / 100, 0.6);
        // Right and bottom are the first column and row after the picture, here 1050 and 700. Low
        // and high edges of an axis are therefore exactly one picture size apart.
        const int expected[4] = {frame.x, frame.x + frame.width, frame.y, frame.y + frame.height};
        const char* sides[4] = {"left", "right", "top", "bottom"};
        for (int s = 0; s < 4; ++s) {
            const auto edge = detected_edge(r, sides[s]);
            ASSERT_TRUE(edge) << sides[s];
            EXPECT_NEAR(edge->position, expected[s], 1) << sides[s];
            EXPECT_GE(edge->border_score, 0.45);
            EXPECT_DOUBLE_EQ(edge->line_support, 1.0);
            EXPECT_NEAR(edge->outside_level, 35, 2);
        }
        EXPECT_EQ(r["stats"]["pair_selection_h"]["selection"], "pair_found");
        EXPECT_EQ(r["stats"]["pair_selection_v"]["selection"], "pair_found");
        // The band is reported before it is cut to the image: a guide at 120 gives -72 to 312,
        // although column -72 does not exist.
        EXPECT_EQ(r["stats"]["search_bands"]["left"], ResultMap({c.guide.x - 192, c.guide.x + 192}));

        // With both edges found on each axis the crop is centred between them: (150 + 1050) / 2 -
        // 450 = 150. The padding of 2.0 has no part in that, so the crop should land on the frame
        // itself.
        const SmartPastePlacement p =
            calculate_smart_paste_position(r, 900, 600, c.guide.x, c.guide.y, 1200, 800, 2.0);
        EXPECT_NEAR(p.x, frame.x, 1);
        EXPECT_NEAR(p.y, frame.y, 1);
        EXPECT_EQ(p.tier, "two_edges");
    }
}

TEST(SmartPasteDetect, StripsClippedAtTheImageEdgeNeverWrap) {
    // The picture starts 5 px from the left border and runs to the right border, so a strip
    // taken from the far side of the image would be bright.
    const cv::Mat img = film_frame(600, 400, {5, 50, 595, 300});
    const ResultMap r = detect_edges_for_smart_paste(img, {5, 50, 595, 300}, 20, 20);
    const auto& left = r["stats"]["candidates"]["left"];
    ASSERT_FALSE(left.empty());
    // The candidate near column 5 has only a few columns outside it. An outside level near 35
    // shows that they were read from the dark surround, and the open gate shows that a shortened
    // strip can still be judged.
    const ResultMap& best = left[0];
    EXPECT_NEAR(best["position"].get<int>(), 5, 1);
    EXPECT_FALSE(best["terms"]["gated"].get<bool>());
    EXPECT_NEAR(best["terms"]["out_med"].get<double>(), 35, 2);
    EXPECT_EQ(r["stats"]["edge_profiles"]["left"].size(), 25u);  // band -15..25 clipped to 0..25
}

TEST(SmartPasteDetect, GreyInputIsLeftAloneAndJudgedOnItsOwnLevels) {
    // The same frame as a grey image: the caller's pixels stay as they were, and the border is
    // judged on the grey image itself (lightly blurred), not on the edge image's heavier blur.
    const cv::Rect frame(50, 50, 300, 200);
    cv::Mat colour = film_frame(400, 300, frame);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    // The clone is needed because copying a cv::Mat shares its pixels. With a shared buffer the
    // comparison below would succeed even if the detector had written to the image.
    const cv::Mat before = grey.clone();
    const ResultMap r = detect_edges_for_smart_paste(grey, frame, 30, 20);
    EXPECT_EQ(cv::countNonZero(grey != before), 0);

    cv::Mat photo;
    cv::GaussianBlur(before, photo, cv::Size(3, 3), 0);
    const cv::Mat interior = photo(cv::Rect(80, 70, 240, 160)).clone();  // the inner 80 % of the frame
    const std::vector<double> levels(interior.begin<uchar>(), interior.end<uchar>());
    // Exact equality works because the test repeats the same steps on the same pixels: a 3 x 3
    // blur, the inner region and the shared percentile function. A change of blur, inset or
    // percentile in the detector has to be repeated here.
    EXPECT_EQ(r["stats"]["reference_scales"]["dark_hi"].get<double>(), percentile(levels, 25));
    EXPECT_EQ(r["stats"]["reference_scales"]["span"].get<double>(), percentile(levels, 90) - percentile(levels, 10));
    const auto left = detected_edge(r, "left");
    ASSERT_TRUE(left);
    EXPECT_NEAR(left->position, frame.x, 1);
}

TEST(SmartPasteDetect, DegenerateBands) {
    // A band wholly outside the image yields nothing for that side.
    const cv::Mat img = film_frame(400, 300, {50, 50, 300, 200});
    const ResultMap r = detect_edges_for_smart_paste(img, {-200, 50, 300, 200}, 50, 25);
    // The guide's left side at -200 with a distance of 50 gives this band, wholly left of column
    // 0. It is still reported as computed, while the profile and candidate lists stay empty and
    // the edge is null.
    EXPECT_EQ(r["stats"]["search_bands"]["left"], ResultMap({-250, -150}));
    EXPECT_TRUE(r["stats"]["edge_profiles"]["left"].empty());
    EXPECT_TRUE(r["stats"]["candidates"]["left"].empty());
    EXPECT_TRUE(r["left"].is_null());

    // A flat picture: profiles are reported, but no side has candidates or an edge.
    const cv::Mat flat(300, 400, CV_8UC1, cv::Scalar(90));
    const ResultMap f = detect_edges_for_smart_paste(flat, {50, 50, 300, 200}, 30, 20);
    for (const char* side : {"left", "right", "top", "bottom"}) {
        EXPECT_FALSE(f["stats"]["edge_profiles"][side].empty()) << side;
        EXPECT_TRUE(f["stats"]["candidates"][side].empty()) << side;
        EXPECT_TRUE(f[side].is_null()) << side;
    }
    // The fallback text also appears when neither side has a candidate, not just when one is
    // lacking. In that case no selection entry is written, so readers of the map must check for
    // the key first.
    EXPECT_EQ(f["stats"]["pair_selection_h"]["fallback"], "single_side_only");
    EXPECT_FALSE(f["stats"]["pair_selection_h"].contains("selection"));

    // Unusable arguments raise an exception instead of giving an empty result: first an image
    // without pixels, then an unrecognised text as the last argument.
    EXPECT_THROW(detect_edges_for_smart_paste(cv::Mat(), {0, 0, 10, 10}), std::invalid_argument);
    EXPECT_THROW(detect_edges_for_smart_paste(flat, {50, 50, 300, 200}, 30, 20, 0.6, 0.5, "x"),
                 std::invalid_argument);
}

TEST(SmartPasteStrips, WidthGapAndClipping) {
    struct Geo { int dim, width, gap; };
    // A dimension of 2000 gives a strip of 20, one hundredth of it. For 3000 the width is 24 and
    // not 30, and for 100 it is 6 and not 1, so the width is bounded at both ends.
    for (const Geo g : {Geo{850, 8, 3}, Geo{2000, 20, 6}, Geo{3000, 24, 7}, Geo{100, 6, 3}}) {
        const auto s = sp::strip_geometry(g.dim);
        EXPECT_EQ(s.width, g.width) << g.dim;
        EXPECT_EQ(s.gap, g.gap) << g.dim;
    }
    // Ranges are half-open and outward is the direction away from the picture. For p = 100,
    // outward -1, gap 3 and width 10, the outside strip is 87 to 97 and the inside strip 103 to
    // 113. A strip with nothing left has equal ends.
    struct Case { int p, outward, limit; std::pair<int, int> outside, inside; };
    const sp::StripGeometry strip{10, 3};
    const Case cases[] = {
        {5, -1, 1000, {0, 2}, {8, 18}},          // outside strip cut to columns 0 and 1
        {100, -1, 1000, {87, 97}, {103, 113}},
        {995, +1, 1000, {998, 1000}, {982, 992}},
        {1, -1, 1000, {0, 0}, {4, 14}},          // nothing left outside
        {1200, +1, 1000, {1000, 1000}, {1000, 1000}},
    };
    for (const auto& c : cases) {
        const auto r = sp::strip_ranges(c.p, c.outward, strip, c.limit);
        EXPECT_EQ(r.outside, c.outside) << c.p;
        EXPECT_EQ(r.inside, c.inside) << c.p;
    }
}

TEST(SmartPasteStrips, BorderTermsAndLineSupport) {
    sp::ReferenceScales scales;
    scales.step_ref = 100;
    scales.flat_ref = 10;
    scales.dark_hi = 60;
    scales.dark_lo = 20;

    // Surround brighter than the inside: gated with the reason text.
    const cv::Mat bright(10, 4, CV_64F, cv::Scalar(112)), dim(10, 4, CV_64F, cv::Scalar(100));
    // The first matrix is the outside strip and the step is inside minus outside, here 100 - 112 =
    // -12. Swapping the two arguments would turn a rejected border into a plausible one.
    const ResultMap gated = sp::border_terms(bright, dim, 4, scales, false);
    EXPECT_EQ(gated["reason"], "surround not darker (step -12, need >=4)");
    EXPECT_EQ(gated["border_score"], 0.0);
    EXPECT_EQ(gated["gated"], true);
    EXPECT_EQ(gated["strip_px"], 4);

    // Fewer than four samples in a strip.
    const ResultMap clipped = sp::border_terms(cv::Mat(3, 1, CV_64F, cv::Scalar(30)), dim, 4, scales, false);
    // Three samples are too few to judge, so the score is a fixed 0.25 and the step and level are
    // zeros, not measurements. Comparing the dumped text also fixes the order of the keys and the
    // absence of others.
    EXPECT_EQ(clipped.dump(),
              R"j({"border_score":0.25,"reason":"unverifiable (strip clipped)","step":0.0,"out_med":0.0,"gated":true})j");

    // Flat dark surround, textured inside: median 100, MAD 5 * 1.4826, step 70.
    cv::Mat inside(10, 4, CV_64F);
    // The deviations from the median of 100 are 10, 0, 10 and 0, so their median is 5. Against the
    // outside level of 30 the step is 70.
    const double pattern[4] = {90, 100, 110, 100};
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 4; ++x) inside.at<double>(y, x) = pattern[x];
    const cv::Mat outside(10, 4, CV_64F, cv::Scalar(30));
    const ResultMap other = sp::border_terms(outside, inside, 4, scales, false);
    // The expected score agrees with (70 - 4) / 100, the step above the minimum of 4 divided by
    // step_ref. The darkness score below agrees with (60 - 30) / (60 - 20) = 0.75, the place of
    // the outside level between dark_hi and dark_lo.
    EXPECT_DOUBLE_EQ(other["step_sc"].get<double>(), 0.66);
    EXPECT_DOUBLE_EQ(other["tex_sc"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(other["flat_sc"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(other["dark_sc"].get<double>(), 0.75);
    EXPECT_NEAR(other["border_score"].get<double>(), 0.40 * 0.66 + 0.25 + 0.20 + 0.15 * 0.75, 1e-12);
    EXPECT_EQ(other["reason"], "");
    const ResultMap sprocket = sp::border_terms(outside, inside, 4, scales, true);
    // With the last argument true, flatness drops out of the sum and the other three weights rise
    // so that they still add up to 1. The same strips then score about 0.782 instead of 0.827.
    EXPECT_NEAR(sprocket["border_score"].get<double>(), 0.42 * 0.66 + 0.28 + 0.30 * 0.75, 1e-12);

    // The step holds over the first half of the edge only.
    EXPECT_DOUBLE_EQ(sp::line_support(outside, inside, 70), 1.0);
    // A clone is changed, not the matrix itself, because the checks after this one use the
    // unchanged inside strip again. In the lower rows the local step is only 40 - 30 = 10 against
    // the overall 70, so half of the edge gives no support.
    cv::Mat half = inside.clone();
    half.rowRange(5, 10).setTo(40);
    EXPECT_DOUBLE_EQ(sp::line_support(outside, half, 70), 0.5);
    EXPECT_DOUBLE_EQ(sp::line_support(outside, inside, 0), 0.0);
    EXPECT_DOUBLE_EQ(sp::line_support(outside.rowRange(0, 1), inside.rowRange(0, 1), 70), 0.0);  // one band
}

ResultMap candidate(int position, double border = 0.7, double support = 0.8, double outside = 30,
                    double confidence = 0.9) {
    // These are the fields a detected candidate carries into pair selection. The defaults make it
    // strong enough to stand alone, so a test only passes the values it wants to weaken or vary.
    return {{"position", position}, {"confidence", confidence}, {"strength", 10.0},
            {"border_score", border}, {"outside_level", outside}, {"terms", ResultMap::object()},
            {"line_support", support}};
}

TEST(SmartPastePairs, DistanceLimitsAndSymmetry) {
    // Expected width 500: at least 490 apart, at most 675.
    struct Case { int distance; const char* status; };
    const Case cases[] = {{490, "accepted"}, {489, "rejected_too_small"}, {675, "accepted"},
                          {676, "rejected_too_large"}, {500, "accepted"}};
    for (const auto& c : cases) {
        // The numbers after the two lists are the expected width and the expected low and high
        // positions, followed by 50. Both distance limits are inclusive: 490 and 675 pass, 489 and
        // 676 do not.
        const auto choice = sp::select_pair({candidate(100)}, {candidate(100 + c.distance)}, 500, 100, 600, 50);
        const ResultMap& sel = choice.selection;
        EXPECT_EQ(sel["min_acceptable"], 490);
        EXPECT_EQ(sel["max_acceptable"], 675);
        EXPECT_EQ(sel["max_tolerance_px"], 175);
        EXPECT_EQ(sel["pairs_evaluated"][0]["status"], c.status) << c.distance;
        // A rejected pair leaves the low side empty even though each candidate would be strong
        // enough alone. Two strong edges that contradict each other are not resolved by picking
        // one.
        EXPECT_EQ(choice.low.has_value(), std::string(c.status) == "accepted") << c.distance;
    }
    const auto large = sp::select_pair({candidate(100)}, {candidate(776)}, 500, 100, 600, 50);
    // The excess is counted from the expected width, not from the limit: 676 - 500 = 176, one more
    // than the 175 allowed.
    EXPECT_EQ(large.selection["pairs_evaluated"][0]["excess"], 176);
    EXPECT_EQ(large.selection["pairs_evaluated"][0]["max_allowed"], 175.0);

    struct Sym { double low_out, high_out, symmetry; };
    // Symmetry falls linearly with the difference of the outside levels, whichever side is
    // brighter: a difference of 10 gives 1 - 10 / 25 = 0.6. It reaches 0 at 25 and stays there for
    // 50.
    for (const Sym s : {Sym{30, 40, 0.6}, Sym{40, 30, 0.6}, Sym{30, 55, 0.0}, Sym{10, 60, 0.0}, Sym{30, 30, 1.0}}) {
        const auto choice = sp::select_pair({candidate(100, 0.7, 0.8, s.low_out)},
                                            {candidate(600, 0.7, 0.8, s.high_out)}, 500, 100, 600, 50);
        EXPECT_NEAR(choice.selection["pairs_evaluated"][0]["symmetry"].get<double>(), s.symmetry, 1e-12);
    }

    // Score: the exact pair at the expected place with perfect terms.
    const auto exact = sp::select_pair({candidate(100, 1.0, 1.0, 30, 1.0)}, {candidate(600, 1.0, 1.0, 30, 1.0)}, 500,
                                       100, 600, 50);
    EXPECT_NEAR(exact.selection["best_score"].get<double>(), 1.0, 1e-12);
}

TEST(SmartPastePairs, SelectionAndFallbacks) {
    const ResultMap strong = candidate(100, 0.6, 0.5);  // just standalone
    // This one misses the border limit by 0.01 despite its high line support. The candidate with
    // 0.7 and 0.4 below fails the other way round, so both limits must hold for an edge to be used
    // alone.
    const ResultMap weak = candidate(100, 0.59, 0.9);
    struct Case {
        const char* what;
        std::vector<ResultMap> low, high;
        const char* selection;  // nullptr: absent
        bool fallback;
        bool low_chosen, high_chosen;
    };
    // No row can form a valid pair: either one list is empty, or the distance is 200 or -100
    // against a minimum of 490. What remains is whether a single edge is strong enough to be kept.
    const Case cases[] = {
        {"left only, standalone", {strong}, {}, nullptr, true, true, false},
        {"left only, weak", {weak}, {}, nullptr, true, false, false},
        {"both standalone, too close", {strong}, {candidate(300)}, "no_valid_pair_conflicting", false, false, false},
        {"only low standalone", {strong}, {candidate(300, 0.5, 0.9)}, "single_edge", false, true, false},
        {"only high standalone", {weak}, {candidate(300)}, "single_edge", false, false, true},
        {"neither standalone", {weak}, {candidate(300, 0.7, 0.4)}, "no_valid_pair", false, false, false},
        {"high not past low", {candidate(700)}, {candidate(600)}, "no_valid_pair_conflicting", false, false, false},
    };
    for (const auto& c : cases) {
        const auto choice = sp::select_pair(c.low, c.high, 500, 100, 600, 50);
        const ResultMap& sel = choice.selection;
        // An expected absence needs its own branch, because sel is const and reading a missing key
        // of a const JSON object with the index operator is undefined.
        if (c.selection)
            EXPECT_EQ(sel["selection"], c.selection) << c.what;
        else
            EXPECT_FALSE(sel.contains("selection")) << c.what;
        EXPECT_EQ(sel.contains("fallback"), c.fallback) << c.what;
        EXPECT_EQ(choice.low.has_value(), c.low_chosen) << c.what;
        EXPECT_EQ(choice.high.has_value(), c.high_chosen) << c.what;
    }

    // The best score wins; on a tie the first examined.
    const auto best = sp::select_pair({candidate(100, 0.5), candidate(102, 0.9)}, {candidate(600, 0.9)}, 500, 100, 600, 50);
    // The pair from 102 is 498 wide and so two pixels off, yet its border score of 0.9 against 0.5
    // outweighs the exact distance of the first.
    EXPECT_EQ(best.low, 1u);
    const auto tie = sp::select_pair({candidate(100), candidate(100)}, {candidate(600)}, 500, 100, 600, 50);
    EXPECT_EQ(tie.low, 0u);

    // At most 20 pairs are recorded; all are counted.
    std::vector<ResultMap> lows, highs;
    // The 25 pairs split into 10 too small (highs 400 and 500), 10 accepted (600 and 700) and 5
    // too large (800, at least 696 apart). The counters must cover them even though the recorded
    // list stops at 20.
    for (int i = 0; i < 5; ++i) {
        lows.push_back(candidate(100 + i));
        highs.push_back(candidate(400 + 100 * i));
    }
    const auto many = sp::select_pair(lows, highs, 500, 100, 600, 50);
    const ResultMap& reasons = many.selection["rejection_reasons"];
    EXPECT_EQ(many.selection["pairs_evaluated"].size(), 20u);
    EXPECT_EQ(reasons["too_small"].get<int>() + reasons["too_large"].get<int>() + reasons["accepted"].get<int>(), 25);
}

TEST(SmartPastePlacement, Tiers) {
    // Builds the part of a detection result that placement reads. A side without an edge is an
    // explicit null, the same form the detector returns, and the last row of the table covers a
    // map with no sides at all.
    auto edges = [](std::optional<int> l, std::optional<int> r, std::optional<int> t, std::optional<int> b) {
        ResultMap m = ResultMap::object();
        const std::pair<const char*, std::optional<int>> sides[] = {{"left", l}, {"right", r}, {"top", t}, {"bottom", b}};
        for (const auto& [name, pos] : sides)
            m[name] = pos ? ResultMap{{"position", *pos}, {"confidence", 0.9}} : ResultMap(nullptr);
        return m;
    };
    const std::nullopt_t no = std::nullopt;
    // One edge leaves padding as a percentage of the crop size: left 100 + 2 % of 900 = 118, right
    // 1100 - 900 - 18 = 182. Two edges centre the crop without padding, and 101 with 1100 gives
    // 150.5, which becomes 150. An axis without edges keeps ox or oy. The result is then held
    // inside the image, so 1918 becomes 2000 - 900 = 1100.
    struct Case {
        ResultMap edges;
        int cw, ch, ox, oy;
        double padding;
        SmartPastePlacement expected;
    };
    // Image 2000 x 1500.
    const Case cases[] = {
        {edges(100, 1100, no, no), 900, 600, 300, 40, 2.0, {150, 40, 900, 600, "two_edges"}},
        {edges(101, 1100, no, no), 900, 600, 300, 40, 2.0, {150, 40, 900, 600, "two_edges"}},
        {edges(100, no, no, no), 900, 600, 300, 40, 2.0, {118, 40, 900, 600, "one_edge_left"}},
        {edges(no, 1100, no, no), 900, 600, 300, 40, 2.0, {182, 40, 900, 600, "one_edge_right"}},
        {edges(1900, no, no, no), 900, 600, 300, 40, 2.0, {1100, 40, 900, 600, "one_edge_left"}},
        {edges(100, 1100, 50, no), 900, 600, 300, 40, 2.0, {150, 62, 900, 600, "two_edges"}},
        {edges(no, no, 50, 700), 900, 600, 300, 40, 2.0, {300, 75, 900, 600, "two_edges"}},
        {edges(no, 1100, no, 700), 900, 600, 300, 40, 2.0, {182, 88, 900, 600, "one_edge_right_one_edge_bottom"}},
        {edges(100, no, 50, no), 900, 600, 300, 40, 2.0, {118, 62, 900, 600, "one_edge_left_one_edge_top"}},
        {edges(no, no, 50, no), 900, 600, 300, 40, 2.0, {300, 62, 900, 600, "one_edge_top"}},
        {edges(no, no, no, no), 900, 600, -5, 40, 2.0, {0, 40, 900, 600, "fallback"}},
        {edges(no, no, no, no), 900, 600, 1500, 1400, 2.0, {1100, 900, 900, 600, "fallback"}},
        {edges(100, no, no, no), 900, 600, 300, 40, 0.0, {100, 40, 900, 600, "one_edge_left"}},
        {edges(no, 1100, no, no), 900, 600, 300, 40, 0.0, {200, 40, 900, 600, "one_edge_right"}},
        {edges(100, 1100, no, no), 2500, 600, 300, 40, 2.0, {0, 40, 2500, 600, "two_edges"}},  // wider than the image
        {ResultMap::object(), 900, 600, 300, 40, 2.0, {300, 40, 900, 600, "fallback"}},
    };
    for (const auto& c : cases) {
        // The whole placement is compared, tier included. Two edges on either axis give
        // "two_edges" even when the other axis has a single edge or none, while single edges on
        // both axes are joined into one name.
        EXPECT_EQ(calculate_smart_paste_position(c.edges, c.cw, c.ch, c.ox, c.oy, 2000, 1500, c.padding), c.expected)
            << c.edges.dump() << " -> " << c.expected.tier;
    }
}

}  // namespace
}  // namespace framory
