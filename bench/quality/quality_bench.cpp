// Detector quality on synthetic camera captures with known truth. Each detector runs the way
// the image model calls it (working size 1600, inverted for negatives, Smart Tone before
// deskew, dust removal at full resolution, face rotation on the finished preview) and the
// figures are printed per kind of capture: how often something was found, and the median and
// worst of the measure that matters (IoU, angle error, specks removed, pixels changed).
//
//   quality_bench [--photos DIR] [--only negative|slide|skew|dust|face] [--save DIR] [--seed N]
//
// --save writes the capture and the detector's picture of every case that misses its target.
// --seed draws every kind's captures from seed N instead of its own fixed seed, to see how much
// a figure owes to one draw of tilts, casts and specks.
#include "captures.h"
#include "core/constants.h"
#include "models/image_processor.h"
#include "services/dust_removal.h"
#include "utils/border_crop.h"
#include "utils/face_orientation.h"
#include "utils/frame_negative.h"
#include "utils/image_utils.h"
#include "utils/levels.h"
#include "utils/skew_detection.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace framory;
using namespace framory::quality;

namespace {

constexpr int WORKING_SIZE = 1600;  // the image model's default working size

// The defaults run everything: an empty `only` selects all five kinds, an empty `save` writes no
// pictures, and an unset `seed` leaves each kind its own fixed seed (11 to 15). A given seed
// starts each kind's generator afresh, so --only does not change the captures of the kind it
// selects.
struct Options {
    std::string photos = FRAMORY_SHARED_PHOTOS;
    std::string only;
    std::string save;
    std::optional<std::uint64_t> seed;
};

// The generator of one kind of capture: its own fixed seed unless --seed gives another.
cv::RNG captures_rng(const Options& o, std::uint64_t fixed) { return cv::RNG(o.seed.value_or(fixed)); }

// Takes its vector by value because the sort reorders it: bench_dust still prints free_changed and
// far_changed by picture index after their medians are taken. An even count averages the middle
// two, so {1, 3, 5, 9} gives 4. An empty list gives NAN, which the report prints as it is. The
// values themselves must not be NAN, since the sort needs an order.
double median_of(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// One line of the report: a kind of capture, how many were found, median and worst.
void row(const std::string& kind, const std::string& found, const std::string& measure, double median, double worst,
         const std::string& note = "") {
    // The column widths here match those in header(); change them together or the titles no longer
    // stand over their figures.
    fmt::print("  {:<28} {:>9}  {:<22} {:>8.3f} {:>8.3f}  {}\n", kind, found, measure, median, worst, note);
}

void header(const std::string& title) {
    fmt::print("\n{}\n  {:<28} {:>9}  {:<22} {:>8} {:>8}  {}\n", title, "kind", "found", "measure", "median", "worst",
               "");
}

std::string ratio(int k, int n) { return fmt::format("{}/{}", k, n); }

// An empty picture is skipped, which lets save_case callers pass cv::Mat() for the half of the
// pair they do not have.
void save_picture(const std::string& path, const cv::Mat& picture) {
    if (picture.empty()) return;
    cv::imwrite(path, resize_image(picture, 1000));
}

void save_case(const Options& o, const std::string& name, const cv::Mat& capture, const cv::Mat& picture) {
    if (o.save.empty()) return;
    std::filesystem::create_directories(o.save);
    save_picture(o.save + "/" + name + "_capture.png", capture);
    save_picture(o.save + "/" + name + "_found.png", picture);
}

// The working-size picture the image model detects on, and the factors from capture pixels.
struct Working {
    cv::Mat image;
    // Two factors, because rounding to whole pixels makes them differ slightly: if 3000 x 2000
    // becomes 1600 x 1067, sx is 0.53333 and sy is 0.53350.
    double sx = 1, sy = 1;
};
// The factors are taken from the size the resize really produced, not from WORKING_SIZE, so the
// truth lands on the same pixels as the picture the detector sees.
Working working(const cv::Mat& capture, bool negative) {
    Working w;
    w.image = resize_image(capture, WORKING_SIZE);
    w.sx = static_cast<double>(w.image.cols) / capture.cols;
    w.sy = static_cast<double>(w.image.rows) / capture.rows;
    // Inverts each channel as 255 - v, so 200 becomes 55. With 8-bit input the result stays in
    // 0..255 and nothing is clipped.
    if (negative) cv::subtract(cv::Scalar::all(255), w.image, w.image);
    return w;
}

// Keeps fractions of a pixel, so the truth itself adds no rounding error to the IoU or the edge
// error.
cv::Rect2d scaled(const cv::Rect2d& r, const Working& w) {
    return {r.x * w.sx, r.y * w.sy, r.width * w.sx, r.height * w.sy};
}

// The largest displacement among the four edges. It shows what IoU hides: a 1000 px wide frame
// with one side 10 px too far in still scores an IoU of 0.99, but its edge error is 10.
double edge_error(const cv::Rect2d& a, const cv::Rect2d& b) {
    return std::max(
        {std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.br().x - b.br().x), std::abs(a.br().y - b.br().y)});
}

// ---- Frames -----------------------------------------------------------------------------------

const std::vector<FilmLayout> FILM_LAYOUTS{{52, {0.6, -0.5}, false}, {56, {-1.2, 0.7}, true}};

// Builds each kind of capture from each photo, runs the frame detector on the inverted working
// picture and compares the result with the known frame. One generator serves all kinds in turn, so
// adding or reordering kinds can change the draws of those that follow.
void bench_negatives(const Options& o, const std::vector<Photo>& photos) {
    header("Negative frames (inverted, working size, shrink 0): IoU with the frame, edge error in pixels");
    cv::RNG rng = captures_rng(o, 11);
    struct Kind {
        std::string name;
        Surround surround;
        int variant;  // 0: horizontal strip, 1: strip turned upright, 2: the frame fills the capture
    };
    // Variant 0 is shot with both film layouts, giving two captures per photo. The other variants
    // give one, so the totals in the report differ between rows.
    const std::vector<Kind> kinds{{"light box", Surround::LIGHT_BOX, 0},
                                  {"dark holder", Surround::DARK_HOLDER, 0},
                                  {"upright strip", Surround::LIGHT_BOX, 1},
                                  {"frame fills capture", Surround::DARK_HOLDER, 2},
                                  {"cut frame in holder", Surround::FRAME_HOLDER, 0}};
    for (const auto& kind : kinds) {
        std::vector<double> ious, edges;
        int found = 0, good = 0, n = 0;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const std::size_t layouts = kind.variant == 0 ? FILM_LAYOUTS.size() : 1;
            for (std::size_t l = 0; l < layouts; ++l) {
                ++n;
                // The next photo in the list stands in the adjoining frames, wrapping round at the
                // end. With a single photo the neighbour is the photo itself.
                const cv::Mat& neighbour = photos[(i + 1) % photos.size()].bgr;
                cv::Mat capture;
                cv::Rect2d truth_capture;
                if (kind.variant == 2) {
                    // Zoomed in past the frame's edges: the picture is all there is.
                    capture = fill_to(negative_picture(photos[i].bgr), CAPTURE_SIZE);
                    add_grain(capture, 2.0, rng);
                    truth_capture = cv::Rect2d(0, 0, CAPTURE_SIZE.width, CAPTURE_SIZE.height);
                } else {
                    // Adding i makes the layouts alternate from photo to photo, so the upright
                    // strip, which has a single pass with l = 0, still meets both of them. The 2
                    // must equal the size of FILM_LAYOUTS.
                    const auto cap =
                        make_negative(photos[i].bgr, neighbour, kind.surround, FILM_LAYOUTS[(i + l) % 2], 0.0, rng);
                    capture = cap.capture;
                    truth_capture = cap.upright;
                    if (kind.variant == 1) {
                        cv::rotate(cap.capture, capture, cv::ROTATE_90_CLOCKWISE);
                        // A clockwise quarter turn sends (x, y) to (H - y, x), with H the height
                        // before the turn, so the old bottom-left corner becomes the new top-left.
                        // With H = 2000, a frame at (500, 300) sized 2000 x 1300 has its bottom at
                        // 1600 and moves to (400, 500), sized 1300 x 2000.
                        truth_capture = cv::Rect2d(CAPTURE_SIZE.height - cap.upright.br().y, cap.upright.x,
                                                   cap.upright.height, cap.upright.width);
                    }
                }
                const Working w = working(capture, true);
                FrameNegativeParams params;  // the model passes the shrink setting only
                params.shrink_percent = 0;
                const auto result = detect_frame_negative(w.image, params);
                const cv::Rect2d truth = scaled(truth_capture, w);
                // A frame that is not found keeps these values, so it weighs on the median and the
                // worst instead of dropping out. An edge error of 1e9 in the report therefore
                // means that nothing was detected.
                double score = 0, edge = 1e9;
                if (result) {
                    ++found;
                    score = iou(cv::Rect2d(*result), truth);
                    edge = edge_error(cv::Rect2d(*result), truth);
                }
                ious.push_back(score);
                edges.push_back(edge);
                // A miss is run again in diagnostic mode to obtain the detector's drawing. The
                // capture argument is left empty, so just the _found picture is written.
                if (score >= 0.97)
                    ++good;
                else if (!o.save.empty())
                    save_case(o, fmt::format("negative_{}_{}_{}", kind.name, photos[i].name, l), cv::Mat(),
                              detect_frame_negative(w.image, params, DIAGNOSTIC).visualization);
            }
        }
        // min_element needs at least one entry; main returns before any bench when there are no
        // photos, which guarantees it.
        row("negative/" + kind.name, ratio(found, n), "IoU", median_of(ious),
            *std::min_element(ious.begin(), ious.end()), fmt::format("{} of {} at >= 0.97", good, n));
        row("negative/" + kind.name, "", "edge error px", median_of(edges),
            *std::max_element(edges.begin(), edges.end()));
    }
}

// Measures the border crop in two settings: slides whose mount gives a window to find, then
// pictures without any border, where leaving the capture alone is the right answer. Both use the
// same parameters and the same generator.
void bench_slides(const Options& o, const std::vector<Photo>& photos) {
    header("Slides in mounts (border crop, working size, sensitivity 50, shrink 0): IoU with the window");
    cv::RNG rng = captures_rng(o, 12);
    BorderCropParams params;
    params.color_threshold = ImageProcessingConstants::DEFAULT_AUTO_CROP_SENSITIVITY;
    // Shrink would pull the crop inside the window on purpose and lower the IoU even for a perfect
    // detection, so it is switched off.
    params.shrink_percent = 0;
    for (const Mount mount : {Mount::DARK, Mount::LIGHT}) {
        const std::string kind = mount == Mount::DARK ? "dark mount" : "light mount";
        std::vector<double> ious;
        int found = 0, good = 0, n = 0;
        for (const auto& photo : photos) {
            ++n;
            // At 56 px per mm the 50 mm mount is 2800 px wide in a 3000 px capture, and the offset
            // of 0.5 mm moves it 28 px off centre.
            const auto cap = make_slide(photo.bgr, mount, 56, {0.5, -0.4}, 0.0, rng);
            const Working w = working(cap.capture, false);
            const auto result = detect_border_crop(w.image, params);
            // No crop scores 0 here, because there is a window to find. In the tight captures
            // below, no crop scores 1.
            const double score = result ? iou(cv::Rect2d(*result), scaled(cap.upright, w)) : 0.0;
            found += result.has_value();
            ious.push_back(score);
            if (score >= 0.97)
                ++good;
            else if (!o.save.empty())
                save_case(o, fmt::format("slide_{}_{}", kind, photo.name), cv::Mat(),
                          detect_border_crop(w.image, params, DIAGNOSTIC).visualization);
        }
        row("slide/" + kind, ratio(found, n), "IoU", median_of(ious), *std::min_element(ious.begin(), ious.end()),
            fmt::format("{} of {} at >= 0.97", good, n));
    }
    // Framed tight: the picture runs to every edge of the capture, there is no border to find.
    // Right is no crop, or one that keeps nearly the whole capture.
    int cropped = 0, kept = 0;
    std::vector<double> kept_share;
    for (const auto& photo : photos) {
        cv::Mat capture = fill_to(photo.bgr, CAPTURE_SIZE);
        // Blur comes before grain, as in a real camera where the lens softens the picture and the
        // sensor adds its noise afterwards. The other order would smooth the noise away.
        cv::GaussianBlur(capture, capture, cv::Size(0, 0), 0.8);
        add_grain(capture, 1.5, rng);
        const Working w = working(capture, false);
        const auto result = detect_border_crop(w.image, params);
        // The share of the working picture that survives the crop. A crop of 1600 x 1000 out of
        // 1600 x 1067 keeps 0.937 and misses the 0.97 target; no crop counts as 1.
        const double share = result ? cv::Rect2d(*result).area() / (w.image.cols * w.image.rows) : 1.0;
        kept_share.push_back(share);
        cropped += result.has_value();
        if (share >= 0.97) {
            ++kept;
        } else if (!o.save.empty()) {
            save_case(o, "slide_tight_" + photo.name, cv::Mat(), detect_border_crop(w.image, params, DIAGNOSTIC).visualization);
        }
    }
    // The first column counts the pictures that were cropped at all, so here a low figure is the
    // good one, unlike in the rows above.
    row("slide/picture fills capture", ratio(cropped, static_cast<int>(photos.size())), "share kept",
        median_of(kept_share), *std::min_element(kept_share.begin(), kept_share.end()),
        fmt::format("{} of {} kept whole (no crop or >= 0.97)", kept, photos.size()));
}

// ---- Skew -------------------------------------------------------------------------------------

void bench_skew(const Options& o, const std::vector<Photo>& photos) {
    // Taken from the detector's own defaults, so the split between tilts it is expected to find
    // and tilts beyond its range follows a change of that default.
    const double limit = SkewParams{}.max_angle;
    header(
        fmt::format("Skew (Smart Tone then detection at working size, crop none or the frame's bounds): "
                    "|angle error| in degrees over tilts of 0.3-{} degrees (the detector's limit)",
                    limit));
    // Each tilt is used clockwise and counter-clockwise. The 0.2 falls below the 0.3 degree floor
    // and is tallied apart, as is any tilt above the limit. Most values lie off the whole degrees,
    // so that a pull toward a whole degree can show.
    const std::vector<double> tilts{0.2, 0.3, 0.51, 0.8, 1.25, 2.3, 3.7, 4.5, 5.0};
    cv::RNG rng = captures_rng(o, 13);
    struct Kind {
        std::string name;
        bool negative;
        int which;  // slide mount or film surround
    };
    const std::vector<Kind> kinds{{"slide/dark mount", false, 0},
                                  {"slide/light mount", false, 1},
                                  {"negative/light box", true, 0},
                                  {"negative/dark holder", true, 1}};
    // One row of the skew report. Tilts in range fill errors, found and n; smaller and larger ones
    // have counters of their own, so they do not affect the median and worst error.
    struct Tally {
        std::vector<double> errors;  // tilts within 0.3..limit
        int found = 0, n = 0, toward_whole = 0, off = 0;
        int small_found = 0, small_n = 0, beyond_found = 0, beyond_n = 0;
    };
    std::map<std::string, Tally> tallies;
    // The map sorts its keys by name; this list keeps the order in which the kinds were run, for
    // the report.
    std::vector<std::string> order;
    Tally all;
    int case_no = 0;
    for (const auto& kind : kinds) {
        for (std::size_t t = 0; t < tilts.size(); ++t) {
            for (const int sign : {1, -1}) {
                const double tilt = sign * tilts[t];
                // case_no advances with each capture, so the two signs of a tilt, and the same
                // tilt in different kinds, start from different places in the photo list.
                const Photo& photo = photos[(t + static_cast<std::size_t>(case_no)) % photos.size()];
                ++case_no;
                CaptureTruth cap;
                if (kind.negative) {
                    cap = make_negative(photo.bgr, photos[(t + 3) % photos.size()].bgr,
                                        kind.which == 0 ? Surround::LIGHT_BOX : Surround::DARK_HOLDER,
                                        FILM_LAYOUTS[t % FILM_LAYOUTS.size()], tilt, rng);
                } else {
                    // The scale steps through 55, 56 and 57 px per mm with the tilt index, and the
                    // sideways offset changes side with the sign, so the captures do not all share
                    // one geometry.
                    cap = make_slide(photo.bgr, kind.which == 0 ? Mount::DARK : Mount::LIGHT, 55 + (t % 3),
                                     {0.4 * sign, -0.3}, tilt, rng);
                }
                const Working w = working(cap.capture, kind.negative);
                std::vector<cv::Point2f> pts;
                for (const auto& c : cap.corners) pts.emplace_back(c.x * w.sx, c.y * w.sy);
                // The upright box around the tilted picture, and so a little of the mount or film
                // at its corners too. The intersection cuts off what a tilt pushes past the
                // capture's edge, since a crop has to lie inside the image.
                const cv::Rect bounds = cv::boundingRect(pts) & cv::Rect(0, 0, w.image.cols, w.image.rows);
                // The same capture is measured without a crop and with one. The crop goes to both
                // the toning and the detection, so the two steps look at the same area.
                for (const bool with_crop : {false, true}) {
                    const std::optional<cv::Rect> crop = with_crop ? std::optional<cv::Rect>(bounds) : std::nullopt;
                    const ImageBuffer toned = apply_smart_tone_for_deskew(
                        w.image, crop, kind.negative, 1.5, ImageProcessingConstants::DEFAULT_HIGHLIGHT_CLIP);
                    const auto angle = detect_skew_angle(toned, crop);
                    const std::string key = kind.name + (with_crop ? " +crop" : "");
                    // Must come before tallies[key] is used below: operator[] creates the entry,
                    // and after that the key would no longer look new and would be left out of the
                    // report.
                    if (!tallies.count(key)) order.push_back(key);
                    // Each result is entered twice, in its own row and in the total. The pointers
                    // stay valid because a std::map does not move its entries when others are
                    // added.
                    for (Tally* tally : {&tallies[key], &all}) {
                        const double size = std::abs(tilt);
                        if (size < 0.3) {
                            ++tally->small_n;
                            // Counts an angle only when it is within 0.25 degrees of the truth:
                            // for a tilt of 0.2 that is -0.05 to 0.45. Finding no angle is not
                            // counted.
                            tally->small_found += angle.has_value() && std::abs(*angle - tilt) <= 0.25;
                            continue;
                        }
                        if (size > limit) {
                            ++tally->beyond_n;
                            tally->beyond_found += angle.has_value() && std::abs(*angle - tilt) <= 0.25;
                            continue;
                        }
                        ++tally->n;
                        // An undetected tilt lowers found/n but adds no error, so the median and
                        // worst describe detected angles alone. The IoU tables differ: there a
                        // miss enters as 0.
                        if (!angle) continue;
                        ++tally->found;
                        const double err = *angle - tilt;
                        tally->errors.push_back(std::abs(err));
                        // Does the error point toward the nearest whole degree?
                        const double whole = std::round(tilt) - tilt;
                        // For a tilt of 3.7 the nearest whole degree lies at +0.3, so finding 3.8
                        // errs toward it and 3.6 away from it. Errors of 0.02 or less, and tilts
                        // such as 5.0 that are whole already, say nothing about direction and are
                        // skipped. Without a pull, about half should point each way.
                        if (std::abs(err) > 0.02 && std::abs(whole) > 0.02) {
                            ++tally->off;
                            if ((err > 0) == (whole > 0)) ++tally->toward_whole;
                        }
                    }
                    const bool miss =
                        std::abs(tilt) >= 0.3 && std::abs(tilt) <= limit && (!angle || std::abs(*angle - tilt) > 0.25);
                    if (miss && !o.save.empty()) {
                        const auto run = detect_skew_angle(toned, crop, {}, DIAGNOSTIC);
                        // Built from the kind's number rather than its name, whose slash would be
                        // read as a folder. The signed tilt keeps the two directions of one tilt
                        // in separate files.
                        const std::string name = fmt::format("skew_{}{}_{:+.2f}{}", kind.negative ? "neg" : "slide",
                                                             kind.which, tilt, with_crop ? "_crop" : "");
                        fmt::print("    miss {}: found {}\n", name, angle ? fmt::format("{:.2f}", *angle) : "none");
                        save_case(o, name, cv::Mat(), run.visualization);
                    }
                }
            }
        }
    }
    const auto report = [&](const std::string& key, const Tally& t) {
        // A row may have no detected angle at all; max_element must not be dereferenced on an
        // empty list, so the worst is NAN then, like the median.
        row(key, ratio(t.found, t.n), "|error| deg", median_of(t.errors),
            t.errors.empty() ? NAN : *std::max_element(t.errors.begin(), t.errors.end()),
            fmt::format("{} of {} errors toward a whole degree; below 0.3: {}/{}; beyond {}: {}/{}", t.toward_whole,
                        t.off, t.small_found, t.small_n, limit, t.beyond_found, t.beyond_n));
    };
    for (const auto& key : order) report(key, tallies[key]);
    report("skew/all", all);
}

// ---- Dust -------------------------------------------------------------------------------------

double psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

// Mean absolute grey difference between two pictures over a speck's coverage.
double residual(const cv::Mat& grey, const cv::Mat& clean_grey, const Speck& s) {
    // Each pixel counts by how much the speck covers it, so the soft rim weighs less than the
    // core. A fully covered pixel off by 40 and a half covered one off by 10 give (40 + 5) / 1.5 =
    // 30. The speck's box must lie inside both pictures.
    double sum = 0, weight = 0;
    for (int y = 0; y < s.box.height; ++y)
        for (int x = 0; x < s.box.width; ++x) {
            const double w = s.coverage.at<uchar>(y, x) / 255.0;
            if (w <= 0) continue;
            sum +=
                w * std::abs(grey.at<uchar>(s.box.y + y, s.box.x + x) - clean_grey.at<uchar>(s.box.y + y, s.box.x + x));
            weight += w;
        }
    return weight > 0 ? sum / weight : 0.0;
}

cv::Mat grey_of(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

// Marks with 255 each pixel that differs in at least one channel, even by 1. The three differences
// are added into one 8-bit channel that saturates: 200 + 100 + 0 stops at 255 rather than wrapping
// round, so a large change cannot pass for none.
cv::Mat changed_mask(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff, any;
    cv::absdiff(a, b, diff);
    cv::transform(diff, any, cv::Matx13f(1, 1, 1));
    return any > 0;
}

// Runs each background through the dust removal twice, once clean and once with painted specks.
// The clean run shows damage done where there is nothing to remove; the specked run shows how many
// specks go and whether pixels away from them are touched.
void bench_dust(const Options& o, const std::vector<Photo>& photos) {
    header("Dust (full-resolution 3000 x 2000 captures, the renderer's parameters)");
    const ImageProcessor processor;
    // This remover just translates the renderer's parameters into pixel sizes for the capture,
    // which decide the specks that count as in band. The pictures themselves go through the
    // processor.
    const DustPixelSizes px =
        DustRemover(ImageProcessor::dust_removal_params()).pixel_sizes(CAPTURE_SIZE.width, CAPTURE_SIZE.height);
    fmt::print(
        "  size band {}..{} px, kernel setting {} px, threshold {}; specks of radius 1-12 px, 5 of each per "
        "picture, where the picture is bright enough for them to show\n",
        px.min_size, px.max_size, px.kernel, ImageProcessor::DUST_THRESHOLD);
    // A capture: the scene (with dust on the film) through the copy lens onto the sensor.
    const auto through_camera = [](cv::Mat film, std::uint64_t seed) {
        // Blurs in place. The by-value Mat parameter copies the header but shares the pixels, so
        // callers pass a clone; otherwise the stored scene would be blurred and grained too.
        cv::GaussianBlur(film, film, cv::Size(0, 0), 0.8);
        // A fresh generator per call: the same seed gives the clean and the dusted capture
        // identical grain, so the difference between them comes from the dust alone.
        cv::RNG grain(seed);
        add_grain(film, 1.5, grain);
        return film;
    };
    struct Background {
        std::string name;
        cv::Mat scene;
    };
    std::vector<Background> backgrounds;
    cv::RNG rng = captures_rng(o, 14);
    for (const auto& p : photos) backgrounds.push_back({p.name, fill_to(p.bgr, CAPTURE_SIZE)});
    for (const auto& p : photos)
        if (p.name == "baboon.jpg" || p.name == "building.jpg")
            backgrounds.push_back({p.name + " tiled", tile_photo(p.bgr, 1.5, CAPTURE_SIZE)});

    std::vector<double> free_changed, far_changed, gains;
    std::vector<std::pair<int, int>> band_per_picture;  // (removed, in band)
    std::map<int, std::pair<int, int>> by_radius;       // radius -> (removed, total)
    int band_removed = 0, band_total = 0;
    for (const auto& b : backgrounds) {
        // Drawn once per background and used for both of its captures.
        const std::uint64_t seed = rng.next();
        const cv::Mat clean = through_camera(b.scene.clone(), seed);
        // Speck-free: nothing should change.
        const cv::Mat out_free = processor.apply_dust_removal(clean);
        // The capture has 6,000,000 pixels, so the 0.1 % above which a case is saved is 6000
        // changed pixels.
        const double share = 100.0 * cv::countNonZero(changed_mask(out_free, clean)) / clean.total();
        free_changed.push_back(share);
        if (share > 0.1) save_case(o, "dust_free_" + b.name, cv::Mat(), out_free);

        // The specks are painted onto the sharp scene, before the camera step, so the lens blur
        // softens them as it softens the picture.
        const DustedCapture dusted_film = add_specks(b.scene, 12, 5, rng);
        const cv::Mat dusted = through_camera(dusted_film.image.clone(), seed);
        const cv::Mat out = processor.apply_dust_removal(dusted);
        const cv::Mat clean_g = grey_of(clean), in_g = grey_of(dusted), out_g = grey_of(out);
        cv::Mat near = cv::Mat::zeros(clean.size(), CV_8U);
        band_per_picture.emplace_back(0, 0);
        for (const auto& s : dusted_film.specks) {
            const double before = residual(in_g, clean_g, s);
            // Removed means that at most 30 % of the speck's difference from the clean capture is
            // left: one that stood out by 40 grey levels must come down to 12 or less.
            const bool removed = residual(out_g, clean_g, s) <= 0.3 * before;
            // The band is compared with the extent in pixels, not with the radius, so a radius has
            // no fixed place inside or outside it.
            const bool in_band = s.extent >= px.min_size && s.extent <= px.max_size;
            auto& r = by_radius[static_cast<int>(s.radius)];
            r.first += removed;
            r.second += 1;
            if (in_band) {
                band_total += 1;
                band_removed += removed;
                band_per_picture.back().first += removed;
                band_per_picture.back().second += 1;
            }
            cv::Mat m = s.coverage > 0;
            // near(s.box) is a view into the mask, so this writes into near itself; overlapping
            // specks simply merge.
            near(s.box).setTo(255, m);
        }
        cv::Mat far;
        // The transform measures the distance to the nearest zero pixel, so the mask is inverted
        // to make the specks zero. Pixels up to 3 px from a speck are then left out, as a repair
        // may reach a little past its rim.
        cv::distanceTransform(255 - near, far, cv::DIST_L2, 3);
        // Compared with the dusted input, not with the clean capture: the question is what the
        // removal touched, and the specks' own blurred rims must not count as changes.
        const cv::Mat away = changed_mask(out, dusted) & (far > 3.0);
        far_changed.push_back(cv::countNonZero(away));
        // Positive when the removal brought the picture closer to the clean capture: from 38 dB to
        // 41 dB is a gain of 3. A negative worst value means a picture that ended up further from
        // it than with its dust.
        gains.push_back(psnr(out, clean) - psnr(dusted, clean));
        // The mask of the pixels changed away from the specks takes the capture's place here, so
        // the _capture file shows where and the _found file shows the result.
        if (cv::countNonZero(away) > 0) save_case(o, "dust_far_" + b.name, away, out);
    }
    std::string radii;
    for (const auto& [r, c] : by_radius) radii += fmt::format(" r{}:{}/{}", r, c.first, c.second);
    // max(1, ...) avoids dividing by zero when no speck falls in the band. A single percentage has
    // no worst case, hence the NAN.
    row("dust/specks in band", ratio(band_removed, band_total), "removed %",
        100.0 * band_removed / std::max(1, band_total), NAN, "");
    fmt::print("    by radius:{}\n", radii);
    row("dust/specked pictures", std::to_string(backgrounds.size()), "px changed > 3 px away", median_of(far_changed),
        *std::max_element(far_changed.begin(), far_changed.end()));
    row("dust/specked pictures", "", "PSNR gain dB", median_of(gains), *std::min_element(gains.begin(), gains.end()));
    row("dust/speck-free pictures", std::to_string(backgrounds.size()), "% pixels changed", median_of(free_changed),
        *std::max_element(free_changed.begin(), free_changed.end()));
    fmt::print("    per picture: speck-free % changed / specked: px changed away, specks in band removed\n");
    // The lists are read by the same index, which works because each background adds exactly one
    // entry to each of them, in order.
    for (std::size_t i = 0; i < backgrounds.size(); ++i)
        fmt::print("      {:<18} {:.3f}% / {:.0f}, {}/{}\n", backgrounds[i].name, free_changed[i], far_changed[i],
                   band_per_picture[i].first, band_per_picture[i].second);
}

// ---- Face rotation ----------------------------------------------------------------------------

void bench_faces(const Options& o, const std::vector<Photo>& photos) {
    // Each photo is tested plain and as a slide in a dark mount, in four orientations, so it
    // yields eight cases. Photos with a face must be turned back upright; those without one must
    // be left as they are.
    header("Face rotation (finished preview at working size, turned by 0/90/180/270)");
    if (!FACE_DETECTION_AVAILABLE()) {
        fmt::print("  skipped: {}\n", FACE_DETECTION_ERROR().value_or("face model absent"));
        return;
    }
    FaceOrientationDetector detector;
    cv::RNG rng = captures_rng(o, 15);
    int face_right = 0, face_n = 0, free_turned = 0, free_n = 0;
    std::vector<double> false_conf, face_conf;
    std::string notes;
    for (const auto& photo : photos) {
        for (const bool mounted : {false, true}) {
            cv::Mat preview;
            if (mounted) {
                preview = resize_image(make_slide(photo.bgr, Mount::DARK, 56, {0, 0}, 0.0, rng).capture, WORKING_SIZE);
            } else {
                preview = fit_to(photo.bgr, WORKING_SIZE);
                add_grain(preview, 1.5, rng);
            }
            for (const int turn : {0, 90, 180, 270}) {
                cv::Mat picture;  // turned counter-clockwise by `turn`: a clockwise turn of `turn` rights it
                if (turn == 0)
                    picture = preview;
                else
                    cv::rotate(preview, picture,
                               turn == 90    ? cv::ROTATE_90_COUNTERCLOCKWISE
                               : turn == 180 ? cv::ROTATE_180
                                             : cv::ROTATE_90_CLOCKWISE);
                const RotationInfo info = detector.detect_rotation_with_info(picture);
                // No answer is treated as no turn, since the preview would then stay as it is.
                // That is right for an upright picture and a miss for a turned one.
                const int applied = info.rotation.value_or(0);
                if (photo.has_face) {
                    ++face_n;
                    double best = 0;
                    // Looks just at the orientation that sets the face upright, relying on
                    // all_results being ordered by clockwise turn: 0, 90, 180, 270, so a turn of
                    // 180 reads entry 2. No face there leaves the score at 0, which enters the
                    // median and the worst.
                    for (const auto& f : info.all_results[static_cast<std::size_t>(turn / 90)].faces)
                        best = std::max(best, f.confidence);
                    face_conf.push_back(best);
                    if (applied == turn)
                        ++face_right;
                    else
                        notes += fmt::format(" {}{}@{}->{}", photo.name, mounted ? "(mount)" : "", turn,
                                             info.rotation ? std::to_string(*info.rotation) : "none");
                } else {
                    ++free_n;
                    double best = 0;
                    // Without a face there is no right orientation, so the best score over all of
                    // them is taken. It is recorded when above 0, so the median covers the cases
                    // in which a false face was seen.
                    for (const auto& r : info.all_results)
                        for (const auto& f : r.faces) best = std::max(best, f.confidence);
                    if (best > 0) false_conf.push_back(best);
                    // A false face that leaves the picture upright does no harm to the result and
                    // is not counted as a wrong turn, though its score is still recorded.
                    if (applied != 0) {
                        ++free_turned;
                        notes += fmt::format(" {}{}@{}->{} ({:.3f})", photo.name, mounted ? "(mount)" : "", turn,
                                             applied, best);
                        save_case(o, fmt::format("face_{}_{}_{}", photo.name, mounted, turn), picture, cv::Mat());
                    }
                }
            }
        }
    }
    row("face/with faces", ratio(face_right, face_n), "turned right", median_of(face_conf),
        face_conf.empty() ? NAN : *std::min_element(face_conf.begin(), face_conf.end()),
        "median/worst: best score of the face");
    // Here the count is of wrong turns, so 0 is the goal, and the worst is the highest score,
    // while for real faces above it is the lowest.
    row("face/face-free", ratio(free_turned, free_n), "turned (wrongly)", median_of(false_conf),
        false_conf.empty() ? NAN : *std::max_element(false_conf.begin(), false_conf.end()),
        "median/worst: best score of a false face");
    if (!notes.empty()) fmt::print("    misses:{}\n", notes);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // An option that needs a value is accepted only when another argument follows; a trailing
    // --save falls through to the usage text and exit code 2, like an unknown option.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--photos" && i + 1 < argc)
            o.photos = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            o.only = argv[++i];
        else if (a == "--save" && i + 1 < argc)
            o.save = argv[++i];
        else if (a == "--seed" && i + 1 < argc)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else {
            fmt::print(stderr,
                       "usage: {} [--photos DIR] [--only negative|slide|skew|dust|face] [--save DIR] [--seed N]\n",
                       argv[0]);
            return 2;
        }
    }
    const auto photos = load_photos(o.photos);
    // Having no photos is not treated as a failure, so the exit code is 0. The benches rely on
    // this check: they take indices modulo photos.size() and dereference min_element over one
    // entry per photo.
    if (photos.empty()) {
        fmt::print("No photographs in {}: nothing to measure.\n", o.photos);
        return 0;
    }
    fmt::print("Detector quality on {} photographs from {}\n", photos.size(), o.photos);
    // The name is both the label and the value that --only is compared with. Each bench takes the
    // same two arguments and makes its own generator, so skipping one leaves the figures of the
    // others unchanged.
    const auto timed = [&](const char* name, auto&& fn) {
        if (!o.only.empty() && o.only != name) return;
        const auto t0 = std::chrono::steady_clock::now();
        fn(o, photos);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fmt::print("  ({} took {:.1f} s)\n", name, s);
    };
    timed("negative", bench_negatives);
    timed("slide", bench_slides);
    timed("skew", bench_skew);
    timed("dust", bench_dust);
    timed("face", bench_faces);
    return 0;
}
