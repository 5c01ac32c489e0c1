/*
 * Checks what an edit on ImageModel leaves behind: the new values in the image state, the caches
 * it drops, the undo depth and the signals it sends, in order. The setter and geometry tests run
 * on paths with no file behind them, since these edits never decode, while the batch tests write
 * real pictures to a temporary directory. A test first loads and prepares its images by writing to
 * their states directly, then connects a Recorder, then calls the model, so that setup adds
 * neither undo steps nor recorded events. For cache checks, fill_caches() before the edit and
 * survivors() after it turn the result into one comparable string.
 */
#include "config.h"
#include "core/logging_config.h"
#include "models/image_model.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framory {
namespace {

using test::TempDir;

// Everything the model reports, in order.
struct Recorder {
    std::vector<std::string> events;  // "started 2 Rotating...", "progress 1", "finished ...", "changed /p"
    int changed = 0;
    QObject context;  // the connections end with the recorder

    // The lambdas capture this, and context is their receiver. Members are destroyed in reverse
    // order, so context, declared last, goes first and cuts the connections before events is gone.
    // Keep it last.
    explicit Recorder(ImageModel& model) {
        QObject::connect(&model, &ImageModel::processing_started, &context, [this](int n, const QString& m) {
            events.push_back(fmt::format("started {} {}", n, m.toStdString()));
        });
        QObject::connect(&model, &ImageModel::processing_progress, &context,
                         [this](int done) { events.push_back(fmt::format("progress {}", done)); });
        QObject::connect(&model, &ImageModel::processing_finished, &context,
                         [this](const QString& m) { events.push_back("finished " + m.toStdString()); });
        QObject::connect(&model, &ImageModel::state_changed, &context, [this](const QString& p) {
            events.push_back("changed " + p.toStdString());
            ++changed;
        });
    }
    // Picks the start and final messages by prefix (rfind with position 0 is a starts-with test)
    // and skips progress and changed events, so a test can check the texts without fixing what
    // happens between them.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.rfind("started", 0) == 0 || e.rfind("finished", 0) == 0) out.push_back(e);
        }
        return out;
    }
};

class EditingTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so history and caches never carry over. 1600
    // is the preview size limit, and fill_caches() uses the same number for its cached dimensions.
    ImageModel model{1600, std::make_shared<AppConfig>()};

    // Loads images that need no file (the edits here never decode) and selects them.
    std::vector<std::string> load(int count, int select = 1) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(fmt::format("/photos/frame{}.jpg", i));
            EXPECT_TRUE(model.load_image(paths.back()));
        }
        // select must lie between 0 and count, because the range ends at begin() + select. With 0
        // the images are loaded but the selection is empty.
        model.set_selection({paths.begin(), paths.begin() + select});
        return paths;
    }
    // The path must be loaded, since the result of get() is dereferenced unchecked. Call this
    // again after an edit instead of keeping the reference: undo puts another state object in
    // place of the old one.
    ImageState& state(const std::string& path) { return *model.images().get(path); }
    // Indexing the map creates an empty stack for a path without history, so an image never edited
    // reads as 0.
    std::size_t undo_depth(const std::string& path) { return model.undo_stacks[path].size(); }
};

// Only being non-empty matters here. Each call allocates its own array, so no two caches share
// data.
cv::Mat pixels() { return cv::Mat(4, 4, CV_8UC3, cv::Scalar(9, 9, 9)); }

// Fills every cache an edit may drop.
void fill_caches(ImageState& s) {
    s.working_image_cache = pixels();
    s.before_after_image_cache = pixels();
    s.display_thumbnail_cache = QImage(2, 2, QImage::Format_RGB888);
    s.display_thumbnail_signature = "sig";
    s.dust_removed_cache = pixels();
    s.dust_removed_cache_dimension = 1600;
    s.pipeline_cache.stage_downsampled = pixels();
    s.pipeline_cache.downsample_dimension = 1600;
    s.pipeline_cache.stage_pre_wb = pixels();
    s.pipeline_cache.stage_final = pixels();
    // The memo needs no content: survivors() only asks whether the pointer is set.
    s.pipeline_cache.resolved = std::make_shared<ResolvedParams>();
}

// Which caches survived, e.g. "W- B+ T- D+ | down+ pre- final- memo-".
std::string survivors(const ImageState& s) {
    auto mark = [](bool kept) { return kept ? '+' : '-'; };
    const auto& c = s.pipeline_cache;
    // W is the working image, B the before/after image, T the display thumbnail and D the
    // dust-removed image; the pipeline stages and the resolved parameters follow the bar. "W- B-
    // T+ D+ | down+ pre+ final- memo-" thus says that the previews, the final stage and the memo
    // went while the rest stayed.
    return fmt::format("W{} B{} T{} D{} | down{} pre{} final{} memo{}", mark(!s.working_image_cache.empty()),
                       mark(!s.before_after_image_cache.empty()), mark(!s.display_thumbnail_cache.isNull()),
                       mark(!s.dust_removed_cache.empty()), mark(!c.stage_downsampled.empty()),
                       mark(!c.stage_pre_wb.empty()), mark(!c.stage_final.empty()), mark(c.resolved != nullptr));
}

struct SetterCase {
    const char* name;
    // Runs on the bare state before the caches are filled, so it sets the starting point without
    // counting as an edit.
    std::function<void(ImageState&)> prepare;
    std::function<void(ImageModel&)> edit;
    // When false, the row expects no trace in the state: all caches kept, no undo step, no
    // state_changed and is_edited still false. caches_after is then ignored and left "".
    bool changes;
    const char* caches_after;                // survivors() after the edit
    std::vector<std::string> messages;       // start and final message, when progress shows
};

// Googletest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

// What survivors() returns straight after fill_caches(). It has to follow any change to the format
// there.
const char* const ALL_KEPT = "W+ B+ T+ D+ | down+ pre+ final+ memo+";
void nothing(ImageState&) {}
// Sets the flag alone, without the inversion and levels that set_negative_enabled() switches on
// with it. The rows using it show that the same setter drops other stages on a negative than on a
// positive.
void negative(ImageState& s) { s.negative_enabled = true; }

class SetterTableTest : public EditingTest, public ::testing::WithParamInterface<SetterCase> {};

// The order matters: prepare() writes to the state, the caches are filled next and the recorder is
// connected last, so whatever is missing or recorded afterwards comes from the one edit.
TEST_P(SetterTableTest, ChangeTestDropsStageMemoAndMessages) {
    const auto& c = GetParam();
    const auto path = load(1).front();
    c.prepare(state(path));
    fill_caches(state(path));
    Recorder rec(model);

    c.edit(model);

    EXPECT_EQ(survivors(state(path)), c.changes ? c.caches_after : ALL_KEPT);
    EXPECT_EQ(undo_depth(path), c.changes ? 1u : 0u);
    EXPECT_EQ(rec.changed, c.changes ? 1 : 0);
    EXPECT_EQ(state(path).is_edited, c.changes);
    // Checked for unchanged rows too: a setter that finds nothing to change may still announce its
    // start and finish.
    EXPECT_EQ(rec.messages(), c.messages);
}

using M = ImageModel;
// Expects neither a start nor a final message, which is not the same as a row that changes
// nothing.
const std::vector<std::string> NO_PROGRESS;
// The count is fixed at 1 because the table test loads and selects a single image.
std::vector<std::string> shown(const std::string& start, const std::string& finish) {
    return {"started 1 " + start, "finished " + finish};
}

// In the rows that change something, the working image and the final stage always go. The
// downsampled source falls only to dust removal and reset. The pre-white-balance stage falls to
// edits that act before white balance, such as film base or deskew, and survives exposure and
// saturation. On a positive, a new white balance method keeps that stage, but on a negative it
// drops it. Inputs are normalised before comparing: a deskew of -9 becomes -5, so it changes
// nothing on an image already at -5.
INSTANTIATE_TEST_SUITE_P(
    Table, SetterTableTest,
    ::testing::Values(
        SetterCase{"wb_method_positive", nothing, [](M& m) { m.set_wb_method(WhiteBalanceMethod::GREY_POINT); }, true,
                   "W- B- T+ D+ | down+ pre+ final- memo-", NO_PROGRESS},
        SetterCase{"wb_method_negative_reaches_pre_wb", negative,
                   [](M& m) { m.set_wb_method(WhiteBalanceMethod::GREY_POINT); }, true,
                   "W- B- T+ D+ | down+ pre- final- memo-", NO_PROGRESS},
        SetterCase{"wb_method_same", nothing, [](M& m) { m.set_wb_method(WhiteBalanceMethod::CUSTOM); }, false, "",
                   NO_PROGRESS},
        SetterCase{"custom_wb_same", nothing, [](M& m) { m.set_custom_wb_values(0.0, 0.0); }, false, "",
                   shown("Setting custom WB...", "Custom WB set")},
        SetterCase{"custom_wb_switches_method",
                   [](ImageState& s) { s.wb_method = WhiteBalanceMethod::SHADES_OF_GRAY; },
                   [](M& m) { m.set_custom_wb_values(0.0, 0.0); }, true, "W- B- T+ D+ | down+ pre+ final- memo-",
                   shown("Setting custom WB...", "Custom WB set")},
        SetterCase{"grey_point_same_triple_still_edits",
                   [](ImageState& s) {
                       // The state already holds exactly what the edit sets, method and triple
                       // alike, yet the row expects a change. Picking a grey point is not compared
                       // with the old one, unlike custom values, where setting the same pair
                       // leaves no undo step.
                       s.wb_method = WhiteBalanceMethod::GREY_POINT;
                       s.wb_grey_point_rgb = RgbTriple{1, 2, 3};
                   },
                   [](M& m) { m.set_grey_point_wb({1, 2, 3}); }, true, "W- B- T+ D+ | down+ pre+ final- memo-",
                   shown("Setting grey point WB...", "Grey point WB set")},
        SetterCase{"film_base", nothing, [](M& m) { m.set_film_base_rgb({200, 120, 80}); }, true,
                   "W- B- T- D+ | down+ pre- final- memo-", shown("Setting film base...", "Film base set")},
        SetterCase{"clear_film_base_without_one", nothing, [](M& m) { m.clear_film_base(); }, false, "",
                   shown("Clearing film base...", "Film base cleared")},
        SetterCase{"clear_film_base_slopes_only", [](ImageState& s) { s.film_slope_rb = SlopePair{1.0, 1.0}; },
                   [](M& m) { m.clear_film_base(); }, true, "W- B- T- D+ | down+ pre- final- memo-",
                   shown("Clearing film base...", "Film base cleared")},
        SetterCase{"auto_levels_positive", nothing, [](M& m) { m.set_auto_levels_enabled(true); }, true,
                   "W- B- T- D+ | down+ pre- final- memo-", shown("Enabling auto levels...", "Smart Tone toggled")},
        SetterCase{"auto_levels_negative_after_wb", negative, [](M& m) { m.set_auto_levels_enabled(true); }, true,
                   "W- B- T- D+ | down+ pre+ final- memo+", shown("Enabling auto levels...", "Smart Tone toggled")},
        SetterCase{"bw_off_unchanged", nothing, [](M& m) { m.set_bw_enabled(false); }, false, "",
                   shown("Disabling B&W...", "B&W toggled")},
        SetterCase{"bw_on", nothing, [](M& m) { m.set_bw_enabled(true); }, true,
                   "W- B+ T- D+ | down+ pre- final- memo-", shown("Enabling B&W...", "B&W toggled")},
        SetterCase{"dust_keeps_memo_and_shows_no_progress_for_one", nothing,
                   [](M& m) { m.set_dust_removal_enabled(true); }, true, "W- B+ T- D- | down- pre- final- memo+",
                   NO_PROGRESS},
        SetterCase{"negative_on", nothing, [](M& m) { m.set_negative_enabled(true); }, true,
                   "W- B- T- D+ | down+ pre- final- memo-", shown("Enabling negative...", "Negative enabled")},
        SetterCase{"negative_off_unchanged", nothing, [](M& m) { m.set_negative_enabled(false); }, false, "",
                   shown("Disabling negative...", "Negative disabled")},
        SetterCase{"clips_same", nothing, [](M& m) { m.set_level_clip_values(1.5, 0.3); }, false, "",
                   shown("Setting level clip values...", "Level clip values set")},
        SetterCase{"clips_highlight", nothing, [](M& m) { m.set_level_clip_values(1.5, 0.5); }, true,
                   "W- B- T+ D+ | down+ pre- final- memo-",
                   shown("Setting level clip values...", "Level clip values set")},
        SetterCase{"exposure", nothing, [](M& m) { m.set_exposure_adjustment(0.5); }, true,
                   "W- B- T+ D+ | down+ pre+ final- memo+", shown("Setting Exposure to 0.50...", "Exposure set to 0.50")},
        SetterCase{"saturation_rounds_half_to_even", nothing, [](M& m) { m.set_saturation_adjustment(12.5); }, true,
                   "W- B- T+ D+ | down+ pre+ final- memo+", shown("Setting Saturation to 12...", "Saturation set to 12")},
        SetterCase{"deskew_one_image_no_progress", nothing, [](M& m) { m.set_deskew_angle(7.5); }, true,
                   "W- B- T+ D+ | down+ pre- final- memo-", NO_PROGRESS},
        SetterCase{"deskew_clamped_equal", [](ImageState& s) { s.deskew_angle = -5.0; },
                   [](M& m) { m.set_deskew_angle(-9.0); }, false, "", NO_PROGRESS},
        SetterCase{"transformation", nothing, [](M& m) { m.apply_transformation(90); }, true,
                   "W- B- T- D+ | down+ pre- final- memo-", shown("Applying transformation...", "Transformation applied")},
        SetterCase{"transformation_same", nothing, [](M& m) { m.apply_transformation(0); }, false, "",
                   shown("Applying transformation...", "Transformation applied")},
        SetterCase{"rotate", nothing, [](M& m) { m.rotate_selected_by(-90); }, true,
                   "W- B- T- D+ | down+ pre- final- memo-", shown("Rotating...", "Rotation applied")},
        SetterCase{"reset_always_edits", nothing, [](M& m) { m.reset_selected_images(); }, true,
                   "W- B- T- D- | down- pre- final- memo-", shown("Resetting images...", "Images reset")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditingTest, ProgressCountsEverySelectedImageChangedOrNot) {
    const auto paths = load(3, 3);
    // Of the three selected paths only the first changes: this one has dust removal on already and
    // the third is not loaded. Each still advances the progress, so the count ends at the
    // announced 3.
    state(paths[1]).dust_removal_enabled = true;
    model.set_selection({paths[0], paths[1], "/not/loaded.jpg"});
    Recorder rec(model);
    model.set_dust_removal_enabled(true);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"started 3 Enabling Dust Reduction...",
                                                    "changed " + paths[0], "progress 1", "progress 2", "progress 3",
                                                    "finished Dust Reduction toggled"}));
    EXPECT_EQ(undo_depth(paths[1]), 0u);
}

TEST_F(EditingTest, WhiteBalanceMethodForGivenPathsShowsNoProgressAndFollowsFilmstripOrder) {
    const auto paths = load(3, 3);
    model.display_order = {paths[2], paths[0], paths[1]};
    {
        Recorder rec(model);
        // The set iterates frame0 before frame2. Getting frame2 first therefore proves that the
        // order comes from display_order and not from the argument.
        model.set_wb_method(WhiteBalanceMethod::SHADES_OF_GRAY, std::set<std::string>{paths[0], paths[2]});
        EXPECT_EQ(rec.events, (std::vector<std::string>{"changed " + paths[2], "changed " + paths[0]}));
    }
    Recorder rec(model);
    // Without a path set the method goes to the selection, here all three images, and this form
    // does report progress.
    model.set_wb_method(WhiteBalanceMethod::GREY_POINT);
    EXPECT_EQ(rec.messages(), (std::vector<std::string>{"started 3 Setting WB to GREY_POINT...", "finished WB set"}));
}

// Unlike an edit that finds its value already set, an edit without any selected image sends no
// start or final message either.
TEST_F(EditingTest, EmptySelectionDoesNothingAtAll) {
    load(2, 0);
    Recorder rec(model);
    model.set_exposure_adjustment(1.0);
    model.reset_selected_images();
    model.rotate_selected_by(90);
    model.toggle_dust_removal();
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(EditingTest, FirstFilmBaseDropsAPickedGreyPointLaterOnesKeepIt) {
    const auto path = load(1).front();
    model.set_negative_enabled(true);
    model.set_grey_point_wb({90, 100, 110});
    // The image had no film base until now, so the grey point picked above is dropped and the
    // method returns to CUSTOM.
    model.set_film_base_rgb({210, 130, 70}, SlopePair{1.1, 0.9});
    EXPECT_EQ(state(path).wb_method, WhiteBalanceMethod::CUSTOM);
    EXPECT_FALSE(state(path).wb_grey_point_rgb);
    EXPECT_EQ(state(path).film_slope_rb, (SlopePair{1.1, 0.9}));

    // Picked while a film base is present, so replacing that base below must leave it alone.
    model.set_grey_point_wb({95, 100, 105});
    model.set_film_base_rgb({205, 135, 75});  // no slopes given: the fitted ones stay
    EXPECT_EQ(state(path).wb_method, WhiteBalanceMethod::GREY_POINT);
    EXPECT_EQ(state(path).wb_grey_point_rgb, (RgbTriple{95, 100, 105}));
    EXPECT_EQ(state(path).film_base_rgb, (RgbTriple{205, 135, 75}));
    EXPECT_EQ(state(path).film_slope_rb, (SlopePair{1.1, 0.9}));
}

TEST_F(EditingTest, NegativeSwitchCarriesInvertAndLevelsAndTogglesFollowTheFirstImage) {
    const auto paths = load(2, 2);
    model.toggle_negative();
    for (const auto& p : paths) {
        EXPECT_TRUE(state(p).negative_enabled && state(p).invert_enabled && state(p).level_enabled);
    }
    model.toggle_negative();
    // Switching the negative off takes the inversion with it but leaves levels on, so the way back
    // is not an exact mirror of the way there.
    EXPECT_FALSE(state(paths[1]).negative_enabled || state(paths[1]).invert_enabled);
    EXPECT_TRUE(state(paths[1]).level_enabled);

    // The two images now differ. A toggle reads the first one and gives all the opposite of its
    // value, so both end up off; flipping each image by itself would have turned the second one
    // on.
    state(paths[0]).dust_removal_enabled = true;
    model.toggle_dust_removal();
    EXPECT_FALSE(state(paths[0]).dust_removal_enabled);
    EXPECT_FALSE(state(paths[1]).dust_removal_enabled);
}

// The limit is 5 degrees either way, and the message shows the clamped 5.00, not the requested
// 7.5. The table above covers the single image, which gets no messages.
TEST_F(EditingTest, DeskewIsClampedAndShowsProgressOnlyForSeveralImages) {
    const auto paths = load(2, 2);
    Recorder rec(model);
    model.set_deskew_angle(7.5);
    EXPECT_EQ(state(paths[0]).deskew_angle, 5.0);
    EXPECT_EQ(rec.messages(),
              (std::vector<std::string>{"started 2 Setting Deskew to 5.00...", "finished Deskew set to 5.00"}));
}

// The display mode belongs to the model, not to an image. Changing it makes cached dust results
// stale and sends state_changed, but it must not create an undo step or mark the image as edited.
TEST_F(EditingTest, DustDisplayModeDropsDustPreviewsWithoutAnEdit) {
    const auto paths = load(2);
    state(paths[0]).dust_removal_enabled = true;
    for (const auto& p : paths) fill_caches(state(p));
    Recorder rec(model);
    ScopedLogCapture logs;

    model.set_dust_removal_display_mode("sparkle");  // invalid: becomes "accurate", the present mode
    EXPECT_EQ(logs.count("Invalid dust removal display mode: sparkle, using 'accurate'", LogLevel::WARNING), 1);
    EXPECT_TRUE(rec.events.empty());

    model.set_dust_removal_display_mode("fast");
    EXPECT_EQ(model.dust_removal_display_mode(), "fast");
    EXPECT_EQ(rec.events, std::vector<std::string>{"changed " + paths[0]});
    EXPECT_EQ(survivors(state(paths[0])), "W- B+ T- D- | down- pre- final- memo+");
    // Dust removal is off here, so the display mode cannot affect this picture and every cache
    // stays.
    EXPECT_EQ(survivors(state(paths[1])), ALL_KEPT);
    EXPECT_FALSE(state(paths[0]).is_edited);
    EXPECT_EQ(undo_depth(paths[0]), 0u);
}

TEST_F(EditingTest, TenUndoStepsPerImageAndANewEditEmptiesRedo) {
    const auto paths = load(2);
    // Each edit saves the state before it, so eleven edits save exposures 0.0, 0.1 up to 1.0. The
    // limit of ten drops the 0.0.
    for (int i = 1; i <= 11; ++i) model.set_exposure_adjustment(i / 10.0);
    EXPECT_EQ(undo_depth(paths[0]), 10u);

    // Caches and the missing flag are set after the snapshots were taken. Finding them gone later
    // shows that undo brings in the saved state and carries nothing over from the present one.
    fill_caches(state(paths[0]));
    state(paths[0]).file_missing = true;
    // Held, so a later state object cannot be allocated at its address.
    const std::shared_ptr<ImageState> before = model.images().get(paths[0]);
    Recorder rec(model);
    for (int i = 0; i < 12; ++i) model.undo();  // the last two find nothing to undo
    EXPECT_EQ(rec.changed, 10);
    EXPECT_NE(model.images().get(paths[0]), before);  // the state object was replaced
    EXPECT_EQ(state(paths[0]).exposure_adjustment, 0.1);  // the oldest step (0.0) was dropped
    EXPECT_EQ(survivors(state(paths[0])), "W- B- T- D- | down- pre- final- memo-");
    EXPECT_FALSE(state(paths[0]).file_missing);
    EXPECT_EQ(model.redo_stacks[paths[0]].size(), 10u);

    // Two steps forward from 0.1 give 0.3. Eight redo steps remain, so the edit below has
    // something to empty.
    model.redo();
    model.redo();
    EXPECT_EQ(state(paths[0]).exposure_adjustment, 0.3);
    model.set_bw_enabled(true);
    EXPECT_TRUE(model.redo_stacks[paths[0]].empty());
    EXPECT_EQ(undo_depth(paths[1]), 0u);  // the other image's history is its own

    // With two images selected undo leaves the first one untouched: black and white stays on
    // although its snapshot is on the stack.
    model.set_selection({paths[0], paths[1]});
    model.undo();
    EXPECT_TRUE(state(paths[0]).bw_enabled);
}

TEST_F(EditingTest, ResetCountsAsAnEditAndKeepsSizes) {
    const auto path = load(1).front();
    // Used only to set up the state. After the reset each value is read through state(path) again,
    // so the checks hold whether or not the object was replaced.
    ImageState& s = state(path);
    s.original_width = 6000;
    s.original_height = 4000;
    s.exposure_adjustment = 1.0;
    s.crop_rect = CropRect{1, 2, 3, 4, true};
    s.base_thumbnail_cache = pixels();
    model.reset_selected_images();
    EXPECT_EQ(state(path).exposure_adjustment, 0.0);
    EXPECT_EQ(state(path).crop_rect, CropRect{});
    // The size describes the source file and is no setting, so a reset must not lose it.
    EXPECT_EQ(state(path).original_width, 6000);
    EXPECT_TRUE(state(path).base_thumbnail_cache.empty());
    // All settings are back at their defaults, but the image still counts as edited because the
    // reset itself is an undoable step.
    EXPECT_EQ(model.get_edited_images(), std::vector<std::string>{path});
}

// ---- Geometry ----

struct MirrorCase {
    const char* name;
    // The mirror flags before the edit and the ones asked for. The angle depends on how many of
    // them differ, not on their values.
    bool from_h, from_v, to_h, to_v;
    double angle_after;  // from 1.5
};

void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class MirrorDeskewTest : public EditingTest, public ::testing::WithParamInterface<MirrorCase> {};

// Each flag that changes negates the angle once. Horizontal on gives -1.5. Going from horizontal
// to vertical changes two flags, and the two negations cancel out to 1.5, as with both switched on
// at once.
TEST_P(MirrorDeskewTest, SingleAxisMirrorNegatesTheAngle) {
    const auto& c = GetParam();
    const auto path = load(1).front();
    state(path).transformation = ImageTransformation(90, c.from_h, c.from_v);
    state(path).deskew_angle = 1.5;
    // The two kinds of argument work differently: the angle is added to the present rotation, so 0
    // keeps the 90 degrees, while the mirror flags replace the present ones. That is how passing
    // false takes a mirror back off.
    model.apply_transformation(0, c.to_h, c.to_v);
    EXPECT_EQ(state(path).deskew_angle, c.angle_after);
}

INSTANTIATE_TEST_SUITE_P(Table, MirrorDeskewTest,
                         ::testing::Values(MirrorCase{"horizontal", false, false, true, false, -1.5},
                                           MirrorCase{"horizontal_back", true, false, false, false, -1.5},
                                           MirrorCase{"vertical", false, false, false, true, -1.5},
                                           MirrorCase{"both_is_a_half_turn", false, false, true, true, 1.5},
                                           MirrorCase{"swap_axes", true, false, false, true, 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditingTest, RotationTurnsTheOtherWayOnAMirroredPicture) {
    const auto paths = load(2, 2);
    state(paths[0]).transformation = ImageTransformation(0, true, false);
    state(paths[1]).transformation = ImageTransformation(270, true, true);
    // On a picture mirrored along one axis the stored rotation runs backwards, so 0 - 90 wraps to
    // 270. Mirrored along both axes it is a plain half turn, and 270 + 90 wraps to 0.
    model.rotate_selected_by(90);
    EXPECT_EQ(state(paths[0]).transformation, ImageTransformation(270, true, false));
    EXPECT_EQ(state(paths[1]).transformation, ImageTransformation(0, true, true));

    Recorder rec(model);
    // Follows the same mirror rule, 270 - 90 = 180, but works on one given path and reports only
    // state_changed. A path that is not loaded returns false and sends nothing.
    EXPECT_TRUE(model.apply_rotation_for_auto_rotate(paths[0], 90));
    EXPECT_EQ(state(paths[0]).transformation.rotation, 180);
    EXPECT_FALSE(model.apply_rotation_for_auto_rotate("/not/loaded.jpg", 90));
    EXPECT_EQ(rec.events, std::vector<std::string>{"changed " + paths[0]});
}

TEST_F(EditingTest, GeometryMovesTheCropClampsItAndTurnsThePreviewSize) {
    const auto paths = load(2, 2);
    for (const auto& p : paths) {
        ImageState& s = state(p);
        s.original_width = 6000;
        s.original_height = 4000;
        s.preview_width = 1600;
        s.preview_height = 1067;
        // Filled so that the test can see them emptied: crop numbers in preview pixels no longer
        // fit once the picture has been turned.
        s._preview_crop_x = s._preview_crop_y = s._preview_crop_w = s._preview_crop_h = 10;
    }
    state(paths[0]).crop_rect = CropRect{100, 200, 1000, 500, true};
    state(paths[1]).crop_rect = CropRect{5900, 0, 500, 100, true};  // reaches past the right edge

    model.set_selection({paths[0]});
    model.apply_transformation(90);
    // In a quarter turn the new x is the old height minus y minus the crop height, 4000 - 200 -
    // 500 = 3300, and the new y is the old x, 100. Width and height swap.
    EXPECT_EQ(state(paths[0]).crop_rect, (CropRect{3300, 100, 500, 1000, true}));
    EXPECT_EQ(state(paths[0]).preview_width, 1067);
    EXPECT_EQ(state(paths[0]).preview_height, 1600);
    EXPECT_FALSE(state(paths[0])._preview_crop_x);

    model.set_selection({paths[1]});
    model.apply_transformation(180);  // x lands left of the image and is clamped
    // The half turn gives x = 6000 - 5900 - 500 = -400, which is moved to 0, and y = 4000 - 0 -
    // 100 = 3900. The clamp shifts the crop and keeps its width of 500.
    EXPECT_EQ(state(paths[1]).crop_rect, (CropRect{0, 3900, 500, 100, true}));
    EXPECT_EQ(state(paths[1]).preview_width, 1600);

    state(paths[1]).crop_rect = CropRect{7, 8, 9, 10, false};  // a disabled crop keeps its numbers
    model.apply_transformation(90);
    EXPECT_EQ(state(paths[1]).crop_rect, (CropRect{7, 8, 9, 10, false}));
    // The rotation adds up, 180 + 90, even though the disabled crop was not moved with it.
    EXPECT_EQ(state(paths[1]).transformation.rotation, 270);
}

// ---- Batches on real files ----

// A slide scan: a light mount around a dark, textured frame (600 x 400 at scale 1).
void write_slide(const std::string& path, int scale = 1) {
    cv::Mat image(400 * scale, 600 * scale, CV_8UC3, cv::Scalar(235, 235, 235));
    // A view into image, not a copy, so the noise written through it lands in the picture that is
    // saved.
    cv::Mat frame = image(cv::Rect(120 * scale, 80 * scale, 360 * scale, 240 * scale));
    // The noise stays below 120 and the mount is 235, so the frame edge remains a clear step at
    // every point.
    cv::randu(frame, cv::Scalar::all(20), cv::Scalar::all(120));
    // A fatal assertion only returns from this helper and the caller carries on, so a failed write
    // shows up again in later checks.
    ASSERT_TRUE(cv::imwrite(path, image));
}

class BatchTest : public EditingTest {
protected:
    TempDir dir;
    // The broken file goes in at index 1, so good must be at least 1 and the readable pictures are
    // then at 0 and from 2 on. Loading accepts the broken file too; it fails only once a batch has
    // to decode it. Nothing is selected here.
    std::vector<std::string> files(int good, bool add_broken) {
        std::vector<std::string> paths;
        for (int i = 0; i < good; ++i) {
            paths.push_back(dir.file(fmt::format("slide{}.png", i)));
            write_slide(paths.back());
        }
        if (add_broken) {
            paths.insert(paths.begin() + 1, dir.file("broken.png"));
            test::write_text_file(paths[1], "this is no picture");
        }
        for (const auto& p : paths) EXPECT_TRUE(model.load_image(p));
        return paths;
    }
};

TEST_F(BatchTest, AutoCropCountsFailuresAndStoresEnabledFullResolutionCrops) {
    const auto paths = files(2, true);
    Recorder rec(model);
    model.batch_auto_detect_crop(paths, 30, 0);

    EXPECT_EQ(rec.messages(), (std::vector<std::string>{"started 3 Batch auto-detecting crop for 3 image(s)...",
                                                        "finished Batch auto-detect crop finished. 2 successful, 1 failed."}));
    // The broken picture advances the progress as well, so the count reaches the announced total.
    EXPECT_EQ(std::count_if(rec.events.begin(), rec.events.end(),
                            [](const std::string& e) { return e.rfind("progress", 0) == 0; }),
              3);
    for (const auto& p : {paths[0], paths[2]}) {
        const ImageState& s = state(p);
        EXPECT_TRUE(s.crop_rect.enabled) << p;
        // The frame was drawn from x = 120 with a width of 360. The tolerances leave the detector
        // a few pixels at each edge.
        EXPECT_NEAR(s.crop_rect.x, 120, 6);
        EXPECT_NEAR(s.crop_rect.width, 360, 12);
        EXPECT_EQ(s._preview_crop_w, s.crop_rect.width);  // preview size equals the source here
        EXPECT_TRUE(s.is_edited);
        EXPECT_EQ(undo_depth(p), 1u);
    }
    EXPECT_FALSE(state(paths[1]).crop_rect.enabled);

    Recorder silent(model);
    model.batch_auto_detect_crop({}, 30, 0);
    // The same empty list with the last argument true sends no message, which is why only one is
    // expected from the two calls.
    model.batch_auto_detect_crop({}, 30, 0, true);
    EXPECT_EQ(silent.messages(), std::vector<std::string>{"finished No images selected for batch auto-crop."});
}

TEST_F(BatchTest, AutoCropOfASourceReplacedOnDiskMeasuresTheNewPicture) {
    // Shown once, then overwritten by a scan twice the size before it is shown again (a batch
    // over a selection, auto-processing): the crop belongs in the new picture's pixels.
    const auto paths = files(1, false);
    // Makes the model decode and remember the 600 x 400 picture, so that it holds outdated sizes
    // when the file is replaced.
    ASSERT_TRUE(model.get_working_image(paths[0]));
    const auto old_time = std::filesystem::last_write_time(paths[0]);
    write_slide(paths[0], 2);
    // Moves the file time clearly forward, because two writes in quick succession can carry the
    // same time on a file system with coarse timestamps.
    std::filesystem::last_write_time(paths[0], old_time + std::chrono::seconds(5));

    model.batch_auto_detect_crop(paths, 30, 0, true);
    const ImageState& s = state(paths[0]);
    EXPECT_EQ(s.original_width, 1200);
    EXPECT_TRUE(s.crop_rect.enabled);
    // Twice the original 120. A crop measured on the old picture would be 120 pixels off, far
    // outside the tolerance.
    EXPECT_NEAR(s.crop_rect.x, 240, 12);
    EXPECT_NEAR(s.crop_rect.width, 720, 24);
}

TEST_F(BatchTest, ImagesRemovedMeanwhileAreSkippedAndASecondBatchIsRefused) {
    const auto paths = files(3, false);
    Recorder rec(model);
    bool nested_tried = false;
    QObject::connect(&model, &ImageModel::processing_progress, [&](int done) {
        // Acts once, after the first image is done and before the second, the one about to be
        // removed, has its turn.
        if (done != 1) return;
        // What the window does while the batch lets events through: remove the next image and
        // start another batch.
        {
            // The inner block releases the lock before the second batch is started below.
            const auto lock = model.lock_states();
            model.images().erase(paths[1]);
        }
        model.batch_auto_deskew(paths);
        nested_tried = true;
    });
    model.batch_auto_detect_crop(paths, 30, 0);
    // Without this the test could pass with the handler never having run.
    ASSERT_TRUE(nested_tried);
    // The removed image counts as failed, giving 2 and 1. No deskew message appears, so the
    // refused batch stays silent and does not disturb the running one.
    EXPECT_EQ(rec.messages(), (std::vector<std::string>{"started 3 Batch auto-detecting crop for 3 image(s)...",
                                                        "finished Batch auto-detect crop finished. 2 successful, 1 failed."}));
    EXPECT_FALSE(model.batch_running());
}

TEST_F(BatchTest, AutoDeskewStoresTheDetectedAngle) {
    const std::string path = dir.file("tilted.png");
    cv::Mat image(600, 900, CV_8UC3, cv::Scalar(230, 230, 230));
    const cv::RotatedRect frame({450.0f, 300.0f}, {640.0f, 420.0f}, 2.0f);
    cv::Point2f corners[4];
    frame.points(corners);
    // Filling needs whole-pixel corners. Rounding moves an end of the 640 pixel side by at most
    // half a pixel, which tilts it by less than 0.1 degrees.
    std::vector<cv::Point> polygon(corners, corners + 4);
    cv::fillConvexPoly(image, polygon, cv::Scalar(40, 50, 60));
    ASSERT_TRUE(cv::imwrite(path, image));
    ASSERT_TRUE(model.load_image(path));
    const std::string broken = dir.file("broken.png");
    test::write_text_file(broken, "no");
    ASSERT_TRUE(model.load_image(broken));

    Recorder rec(model);
    model.batch_auto_deskew({path, broken});
    EXPECT_EQ(rec.messages(), (std::vector<std::string>{"started 2 Auto-deskewing 2 image(s)...",
                                                        "finished Auto-deskew finished. 1 successful, 1 failed."}));
    // Only the size of the angle is checked, not its direction. The tolerance of 0.3 covers the
    // corner rounding and the detector's own error.
    EXPECT_NEAR(std::abs(state(path).deskew_angle), 2.0, 0.3);
    EXPECT_EQ(undo_depth(path), 1u);
}

TEST_F(BatchTest, AutoGreyPointAppliesTheDetectedPointToTheSelection) {
    const auto paths = files(1, false);
    model.set_selection({});
    // With no selection there is no picture to measure, so the result is empty.
    EXPECT_FALSE(model.auto_grey_point_wb());
    model.set_selection({paths[0]});
    const auto grey = model.auto_grey_point_wb();
    ASSERT_TRUE(grey);
    EXPECT_EQ(state(paths[0]).wb_method, WhiteBalanceMethod::GREY_POINT);
    // The caller gets the same triple that was stored in the state, so it can show the point
    // without reading the state again.
    EXPECT_EQ(state(paths[0]).wb_grey_point_rgb, grey);
}

TEST_F(BatchTest, AutoGreyPointSamplesTheWholePicture) {
    // Neutral grey only in the outer band; the inner two thirds are one saturated blue. A
    // detector looking at the inner region alone would take the blue for the grey point.
    cv::Mat image(300, 300, CV_8UC3, cv::Scalar(160, 160, 160));
    // Channels are in blue, green, red order, so this is a strong blue. It covers 40000 of the
    // 90000 pixels and leaves the grey band the larger share.
    image(cv::Rect(50, 50, 200, 200)).setTo(cv::Scalar(200, 40, 40));
    const std::string path = dir.file("blue_centre.png");
    ASSERT_TRUE(cv::imwrite(path, image));
    ASSERT_TRUE(model.load_image(path));
    model.set_selection({path});

    const auto grey = model.auto_grey_point_wb();
    ASSERT_TRUE(grey);
    // The blue area would give 200 or 40 in a channel, so a tolerance of 3 tells the two regions
    // apart without doubt.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*grey)[c], 160, 3) << c;
}

}  // namespace
}  // namespace framory
