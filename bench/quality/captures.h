// Synthetic camera captures with known truth for the detector quality benchmark: slides in
// mounts, negatives in sprocketed strips (on a light box or in a dark holder), tilts, dust
// specks and turned photographs, all built from ordinary photographs.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

namespace framory::quality {

struct Photo {
    std::string name;
    cv::Mat bgr;
    bool has_face = false;
};

// Every .jpg of the folder, sorted by name; empty when the folder is absent.
std::vector<Photo> load_photos(const std::string& folder);

// The photo enlarged or reduced to cover `size`, centre-cropped to it.
cv::Mat fill_to(const cv::Mat& photo, cv::Size size);
// The photo scaled to fit `longer` on its longer side (aspect kept).
cv::Mat fit_to(const cv::Mat& photo, int longer);
// Camera noise of the given spread, in place.
void add_grain(cv::Mat& image, double sigma, cv::RNG& rng);

// What lies around the film: a light box, a dark holder gripping the strip's edges (its holes
// and a little of the next frames show), or a dark holder for one frame cut from the strip
// (only a narrow margin of bare film shows around the picture).
enum class Surround { LIGHT_BOX, DARK_HOLDER, FRAME_HOLDER };
// The colour of a slide mount.
enum class Mount { DARK, LIGHT };

struct CaptureTruth {
    cv::Mat capture;                     // 8-bit BGR, capture size
    std::array<cv::Point2d, 4> corners;  // the picture's corners in capture pixels (tl, tr, br, bl)
    cv::Rect2d upright;                  // the picture before any tilt, in capture pixels
};

struct FilmLayout {
    double px_per_mm = 55;
    cv::Point2d offset_mm{0, 0};  // of the frame's centre from the capture's centre
    bool wide_window = false;     // the holder's window spans the strip, not one frame
};

inline const cv::Size CAPTURE_SIZE{3000, 2000};

// A negative of `picture` (with `neighbour` in the frames on either side) in a 35 mm strip,
// as the camera sees it (orange base, dark where the scene was bright), turned clockwise by
// `tilt` degrees.
CaptureTruth make_negative(const cv::Mat& picture, const cv::Mat& neighbour, Surround surround,
                           const FilmLayout& layout, double tilt, cv::RNG& rng);

// The film's record of a picture as the camera sees it: orange base, dark where the scene was
// bright.
cv::Mat negative_picture(const cv::Mat& picture);

// A slide of `picture` in a 50 mm mount on a light box, turned clockwise by `tilt` degrees.
CaptureTruth make_slide(const cv::Mat& picture, Mount mount, double px_per_mm, cv::Point2d offset_mm, double tilt,
                        cv::RNG& rng);

// One dust speck: its coverage mask (0..1 as 8-bit 0..255) over `box` and its size.
struct Speck {
    cv::Rect box;
    cv::Mat coverage;  // CV_8U, box-sized
    double radius = 0;
    int extent = 0;  // larger side of the pixels covered at least half
};

// Dark specks of radius 1..max_radius (`per_radius` of each) painted onto a copy of `clean`
// where the picture is bright enough for a speck to show.
struct DustedCapture {
    cv::Mat image;
    std::vector<Speck> specks;
};
DustedCapture add_specks(const cv::Mat& clean, int max_radius, int per_radius, cv::RNG& rng);

// The photo tiled with mirrored copies at `scale` until it covers `size` (fine texture at
// camera size).
cv::Mat tile_photo(const cv::Mat& photo, double scale, cv::Size size);

// IoU of two rectangles.
double iou(const cv::Rect2d& a, const cv::Rect2d& b);

}  // namespace framory::quality
