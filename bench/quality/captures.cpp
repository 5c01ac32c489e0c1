/*
 * Builds synthetic camera captures of film strips and mounted slides whose frame position is known
 * exactly, and clean pictures dusted with recorded specks, so that results can be measured against
 * the truth. A picture is scaled to its frame, pasted upright onto a canvas larger than the
 * capture, and passed to finish, which turns, blurs, crops and grains it and sends the frame's
 * corners through the same transform. Sizes are given in millimetres and rounded to pixels late.
 * Random choices draw from the caller's generator, so its state and the order of calls decide the
 * result.
 */
#include "captures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace framory::quality {
namespace {

// Photographs known to show human faces.
constexpr std::array<const char*, 1> FACE_PHOTOS{"messi5.jpg"};

// Orange film base as the camera sees it (BGR).
const cv::Vec3f FILM_BASE(72, 142, 226);

// Room around the capture so that a turned canvas still covers it.
constexpr int CANVAS_MARGIN = 200;

// The margin lies on both sides of each axis; finish crops it off and subtracts it from the
// coordinates it reports.
cv::Size canvas_size() { return {CAPTURE_SIZE.width + 2 * CANVAS_MARGIN, CAPTURE_SIZE.height + 2 * CANVAS_MARGIN}; }

// Without any overlap the result is an empty rectangle, which fill and paste detect by its area.
cv::Rect clip(const cv::Rect& r, cv::Size size) { return r & cv::Rect(0, 0, size.width, size.height); }

void fill(cv::Mat& canvas, const cv::Rect& r, const cv::Scalar& colour) {
    const cv::Rect c = clip(r, canvas.size());
    if (c.area() > 0) canvas(c).setTo(colour);
}

// Pastes `content` at `r`, clipped to the canvas.
void paste(cv::Mat& canvas, const cv::Mat& content, const cv::Rect& r) {
    const cv::Rect c = clip(r, canvas.size());
    if (c.area() <= 0) return;
    // The part cut off at the left or top is skipped in the content too: with r.x = -30, c.x is 0
    // and copying starts at content column 30. The content must be at least as large as r.
    content(cv::Rect(c.x - r.x, c.y - r.y, c.width, c.height)).copyTo(canvas(c));
}

// The film's record of a scene: dark where the scene was bright, tinted by the orange base.
cv::Mat negative_of(const cv::Mat& scene, const cv::Vec3f& base) {
    // One table per channel, for 8-bit scenes. Black keeps 0.96 of the base and white 0.10, so
    // with a blue base of 72 scene value 0 becomes 69 and 255 becomes 7.
    cv::Mat lut(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c)
            lut.at<cv::Vec3b>(0, v)[c] = cv::saturate_cast<uchar>(base[c] * (0.10f + 0.86f * (1.0f - v / 255.0f)));
    cv::Mat out;
    cv::LUT(scene, lut, out);
    return out;
}

// Turns the canvas clockwise by `tilt` degrees about its centre, softens it like a lens,
// crops the capture out of its middle and adds camera noise.
CaptureTruth finish(const cv::Mat& canvas, const cv::Rect2d& upright, double tilt, cv::RNG& rng) {
    const cv::Point2f centre(canvas.cols / 2.0f, canvas.rows / 2.0f);
    const cv::Mat m = cv::getRotationMatrix2D(centre, -tilt, 1.0);  // OpenCV turns counter-clockwise
    cv::Mat turned;
    // An untilted canvas is shared rather than resampled, so it gets no interpolation blur.
    // Sharing does no harm, as the blur below writes into a new image.
    if (tilt == 0.0)
        turned = canvas;
    else
        cv::warpAffine(canvas, turned, m, canvas.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Rect inner(CANVAS_MARGIN, CANVAS_MARGIN, CAPTURE_SIZE.width, CAPTURE_SIZE.height);
    CaptureTruth out;
    // Grain is added after the blur, which would otherwise smooth it away.
    cv::GaussianBlur(turned(inner), out.capture, cv::Size(0, 0), 1.2);
    add_grain(out.capture, 2.0, rng);
    const std::array<cv::Point2d, 4> corners{upright.tl(), cv::Point2d(upright.br().x, upright.y), upright.br(),
                                             cv::Point2d(upright.x, upright.br().y)};
    // warpAffine uses m as the map from source to target, so the same matrix carries the corners
    // along. They keep the order top left, top right, bottom right, bottom left of the upright
    // frame, even after a turn. Subtracting the margin moves them from canvas to capture
    // coordinates.
    for (std::size_t i = 0; i < 4; ++i) {
        const cv::Point2d p = corners[i];
        const double x = m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2);
        const double y = m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2);
        out.corners[i] = cv::Point2d(x - CANVAS_MARGIN, y - CANVAS_MARGIN);
    }
    // The frame as it was before the turn; it matches the corners only when tilt is 0.
    out.upright = cv::Rect2d(upright.x - CANVAS_MARGIN, upright.y - CANVAS_MARGIN, upright.width, upright.height);
    return out;
}

}  // namespace

std::vector<Photo> load_photos(const std::string& folder) {
    std::vector<Photo> photos;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return photos;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".jpg") continue;
        cv::Mat bgr = cv::imread(entry.path().string(), cv::IMREAD_COLOR);
        if (bgr.empty()) continue;
        const std::string name = entry.path().filename().string();
        const bool face = std::find(FACE_PHOTOS.begin(), FACE_PHOTOS.end(), name) != FACE_PHOTOS.end();
        photos.push_back({name, bgr, face});
    }
    // Directory order is unspecified, so sorting by name gives the same sequence everywhere.
    std::sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) { return a.name < b.name; });
    return photos;
}

// Scales the photo until it covers the size, then crops the middle. A 600 x 400 photo for 900 x
// 900 takes the larger factor, 2.25, becomes 1350 x 900 and loses 225 columns on each side. The
// ceil and max keep rounding from leaving it a pixel short, which would put the crop outside the
// image.
cv::Mat fill_to(const cv::Mat& photo, cv::Size size) {
    const double scale =
        std::max(static_cast<double>(size.width) / photo.cols, static_cast<double>(size.height) / photo.rows);
    const cv::Size scaled(std::max(size.width, static_cast<int>(std::ceil(photo.cols * scale))),
                          std::max(size.height, static_cast<int>(std::ceil(photo.rows * scale))));
    cv::Mat big;
    cv::resize(photo, big, scaled, 0, 0, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    const cv::Rect r((scaled.width - size.width) / 2, (scaled.height - size.height) / 2, size.width, size.height);
    return big(r).clone();
}

// Keeps the whole photo and its proportions: 1200 x 800 with longer = 600 becomes 600 x 400.
cv::Mat fit_to(const cv::Mat& photo, int longer) {
    const double scale = static_cast<double>(longer) / std::max(photo.cols, photo.rows);
    cv::Mat out;
    cv::resize(photo, out, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    return out;
}

void add_grain(cv::Mat& image, double sigma, cv::RNG& rng) {
    // Drawing normal samples for every capture is slow: one field of unit noise is drawn once
    // and each capture takes a part of it at a random place.
    static const cv::Mat field = [] {
        // The spare 256 pixels leave room for a random offset of 0 to 255 in each direction. The
        // fixed seed makes the field the same in each run.
        cv::Mat f(CAPTURE_SIZE.height + 256, CAPTURE_SIZE.width + 256, CV_32FC3);
        cv::RNG once(99);
        once.fill(f, cv::RNG::NORMAL, 0.0, 1.0);
        return f;
    }();
    const cv::Size size = image.size();
    cv::Mat f;
    image.convertTo(f, CV_32F);
    // An image up to the capture size takes one patch; a larger one is covered by several, each
    // with its own offset into the field.
    for (int y = 0; y < size.height; y += field.rows - 256) {
        for (int x = 0; x < size.width; x += field.cols - 256) {
            const cv::Rect r(x, y, std::min(field.cols - 256, size.width - x),
                             std::min(field.rows - 256, size.height - y));
            const cv::Rect from(rng.uniform(0, 256), rng.uniform(0, 256), r.width, r.height);
            // A view into f, so scaleAdd writes its sum straight into the float image. Rounding
            // and clipping to the image's type wait until the end.
            cv::Mat part = f(r);
            cv::Mat noise = image.channels() == 3 ? field(from) : cv::Mat();
            if (image.channels() != 3) cv::extractChannel(field(from), noise, 0);
            cv::scaleAdd(noise, sigma, part, part);
        }
    }
    f.convertTo(image, image.type());
}

cv::Mat negative_picture(const cv::Mat& picture) { return negative_of(picture, FILM_BASE); }

// Draws the strip, frames and holes first and lays the holder over them, so the holder hides
// whatever lies outside its window. The truth handed to finish is the picture's frame, not the
// window.
CaptureTruth make_negative(const cv::Mat& picture, const cv::Mat& neighbour, Surround surround,
                           const FilmLayout& layout, double tilt, cv::RNG& rng) {
    const cv::Size cs = canvas_size();
    const double s = layout.px_per_mm;
    const cv::Vec3f base = FILM_BASE;
    const cv::Scalar light(246, 246, 244);
    const cv::Scalar holder(20, 20, 23);
    cv::Mat canvas(cs, CV_8UC3, surround == Surround::LIGHT_BOX ? light : holder);

    const double cx = cs.width / 2.0 + layout.offset_mm.x * s;
    const double cy = cs.height / 2.0 + layout.offset_mm.y * s;
    const int film_top = static_cast<int>(std::lround(cy - 17.5 * s));
    const int film_bottom = static_cast<int>(std::lround(cy + 17.5 * s));
    const int h = static_cast<int>(std::lround(24 * s));
    // The proportions are held between 1.0 and 1.6. At 20 px per mm h is 480, so a 3:2 picture
    // gets 720 columns, while a portrait one gets a square of 480 and fill_to crops it.
    const auto width_of = [&](const cv::Mat& p) {
        return static_cast<int>(std::lround(h * std::clamp(static_cast<double>(p.cols) / p.rows, 1.0, 1.6)));
    };
    const int w = width_of(picture);
    const int wn = width_of(neighbour);
    const int gap = static_cast<int>(std::lround(2.0 * s));
    const int fx = static_cast<int>(std::lround(cx - w / 2.0));
    const int fy = static_cast<int>(std::lround(cy - h / 2.0));

    // The strip: base everywhere, the frames, then the perforation on both edges.
    fill(canvas, cv::Rect(0, film_top, cs.width, film_bottom - film_top), cv::Scalar(base[0], base[1], base[2]));
    paste(canvas, negative_of(fill_to(picture, {w, h}), base), cv::Rect(fx, fy, w, h));
    const cv::Mat other = negative_of(fill_to(neighbour, {wn, h}), base);
    // Neighbours repeat outward at one frame plus one gap until they leave the canvas; paste clips
    // the last one.
    for (int x = fx - gap - wn; x + wn > 0; x -= gap + wn) paste(canvas, other, cv::Rect(x, fy, wn, h));
    for (int x = fx + w + gap; x < cs.width; x += gap + wn) paste(canvas, other, cv::Rect(x, fy, wn, h));
    const int hole_w = static_cast<int>(std::lround(2.8 * s));
    const int hole_h = static_cast<int>(std::lround(1.98 * s));
    const int pitch_phase = static_cast<int>(std::lround(fx - 0.9 * s));
    const int pitch = static_cast<int>(std::lround(4.75 * s));
    // Starts left of the canvas while staying in step with the frame: a phase of 1000 and a pitch
    // of 95 give 50 - 95 = -45, so a hole cut by the edge is still drawn.
    for (int x = pitch_phase % pitch - pitch; x < cs.width; x += pitch) {
        for (const int y : {film_top + static_cast<int>(std::lround(2.0 * s)),
                            film_bottom - static_cast<int>(std::lround(2.0 * s)) - hole_h}) {
            const cv::Rect hole(x, y, hole_w, hole_h);
            fill(canvas, hole, light);
        }
    }
    if (surround == Surround::DARK_HOLDER) {
        // The holder grips the strip's edges and shows one frame with a little of its
        // neighbours, or the whole strip.
        const int inset = static_cast<int>(std::lround(0.6 * s));
        // How much of each neighbour shows beyond the gap: 50 px at 20 px per mm.
        const int reach = static_cast<int>(std::lround(2.5 * s));
        const int wx0 = layout.wide_window ? 0 : fx - gap - reach;
        const int wx1 = layout.wide_window ? cs.width : fx + w + gap + reach;
        cv::Mat window =
            canvas(clip(cv::Rect(wx0, film_top + inset, wx1 - wx0, film_bottom - film_top - 2 * inset), cs)).clone();
        // The window was cloned first because a region shares the canvas pixels that this
        // overwrites. It goes back at the same clipped rectangle, so nothing shifts when the
        // window reaches past the canvas.
        canvas.setTo(holder);
        paste(canvas, window, clip(cv::Rect(wx0, film_top + inset, wx1 - wx0, film_bottom - film_top - 2 * inset), cs));
    }
    if (surround == Surround::FRAME_HOLDER) {
        // Less than the 2 mm gap, so the neighbours stay hidden. The opening begins 4 mm inside
        // the film edge and the holes end at 3.98 mm, so they are covered too.
        const int margin = static_cast<int>(std::lround(1.5 * s));
        const cv::Rect opening = clip(cv::Rect(fx - margin, fy - margin, w + 2 * margin, h + 2 * margin), cs);
        const cv::Mat window = canvas(opening).clone();
        canvas.setTo(holder);
        paste(canvas, window, opening);
    }
    return finish(canvas, cv::Rect2d(fx, fy, w, h), tilt, rng);
}

CaptureTruth make_slide(const cv::Mat& picture, Mount mount, double px_per_mm, cv::Point2d offset_mm, double tilt,
                        cv::RNG& rng) {
    const cv::Size cs = canvas_size();
    const double s = px_per_mm;
    cv::Mat canvas(cs, CV_8UC3, cv::Scalar(244, 244, 242));  // light box
    const double cx = cs.width / 2.0 + offset_mm.x * s;
    const double cy = cs.height / 2.0 + offset_mm.y * s;
    const int side = static_cast<int>(std::lround(50 * s));
    const cv::Scalar mount_colour = mount == Mount::DARK ? cv::Scalar(30, 29, 31) : cv::Scalar(214, 222, 226);
    // The mount is drawn before the picture, which then covers its middle. At 20 px per mm it is
    // 1000 px square around a picture 460 px high.
    fill(canvas,
         cv::Rect(static_cast<int>(std::lround(cx - side / 2.0)), static_cast<int>(std::lround(cy - side / 2.0)), side,
                  side),
         mount_colour);
    const int h = static_cast<int>(std::lround(23 * s));
    const int w =
        static_cast<int>(std::lround(h * std::clamp(static_cast<double>(picture.cols) / picture.rows, 1.0, 1.55)));
    const int x = static_cast<int>(std::lround(cx - w / 2.0));
    const int y = static_cast<int>(std::lround(cy - h / 2.0));
    paste(canvas, fill_to(picture, {w, h}), cv::Rect(x, y, w, h));
    return finish(canvas, cv::Rect2d(x, y, w, h), tilt, rng);
}

// Darkens round spots on a copy and records each one's box, coverage and extent. max_radius times
// per_radius is an upper limit: a speck that finds no place in 400 attempts is left out. The image
// must be larger than the border kept free for the largest radius.
DustedCapture add_specks(const cv::Mat& clean, int max_radius, int per_radius, cv::RNG& rng) {
    DustedCapture out{clean.clone(), {}};
    cv::Mat grey, local;
    cv::cvtColor(clean, grey, cv::COLOR_BGR2GRAY);
    cv::blur(grey, local, cv::Size(41, 41));
    std::vector<cv::Point3d> placed;  // x, y, radius
    for (int r = 1; r <= max_radius; ++r) {
        for (int k = 0; k < per_radius; ++k) {
            for (int attempt = 0; attempt < 400; ++attempt) {
                const double x = rng.uniform(r + 8.0, clean.cols - r - 8.0);
                const double y = rng.uniform(r + 8.0, clean.rows - r - 8.0);
                // Specks only darken, so they would hardly show on a dark area. The mean comes
                // from the clean picture, so specks already placed don't affect it.
                if (local.at<uchar>(static_cast<int>(y), static_cast<int>(x)) < 90) continue;
                // Leaves more than 12 px between the rims: radii 2 and 3 need centres over 17 px
                // apart.
                const bool apart = std::all_of(placed.begin(), placed.end(), [&](const cv::Point3d& p) {
                    return std::hypot(p.x - x, p.y - y) > p.z + r + 12;
                });
                if (!apart) continue;
                placed.emplace_back(x, y, r);
                const double keep = rng.uniform(0.2, 0.55);  // share of the light the speck lets through
                const cv::Rect box = clip(cv::Rect(static_cast<int>(std::floor(x - r - 1)),
                                                   static_cast<int>(std::floor(y - r - 1)), 2 * r + 4, 2 * r + 4),
                                          clean.size());
                Speck speck{box, cv::Mat::zeros(box.size(), CV_8U), static_cast<double>(r), 0};
                // Inverted bounds, so the first pixel that counts sets all four.
                int x0 = box.br().x, y0 = box.br().y, x1 = -1, y1 = -1;
                for (int py = box.y; py < box.br().y; ++py)
                    for (int px = box.x; px < box.br().x; ++px) {
                        // Gives a soft rim one pixel wide: for r = 3 the cover is 1 up to distance
                        // 2.5, 0.5 at 3 and 0 from 3.5.
                        const double cover = std::clamp(r + 0.5 - std::hypot(px - x, py - y), 0.0, 1.0);
                        if (cover <= 0) continue;
                        speck.coverage.at<uchar>(py - box.y, px - box.x) = cv::saturate_cast<uchar>(cover * 255);
                        auto& p = out.image.at<cv::Vec3b>(py, px);
                        // With keep 0.4 a full cover leaves 0.4 of the light and a half cover 0.7,
                        // so 200 becomes 80 or 140.
                        for (int c = 0; c < 3; ++c)
                            p[c] = cv::saturate_cast<uchar>(p[c] * (1.0 - cover * (1.0 - keep)));
                        // The extent counts just pixels at least half covered, so the faint rim
                        // doesn't enlarge it.
                        if (cover >= 0.5) {
                            x0 = std::min(x0, px);
                            y0 = std::min(y0, py);
                            x1 = std::max(x1, px);
                            y1 = std::max(y1, py);
                        }
                    }
                speck.extent = std::max(x1 - x0 + 1, y1 - y0 + 1);
                out.specks.push_back(std::move(speck));
                break;
            }
        }
    }
    return out;
}

// Mirrors the photo into a 2 x 2 block, so edges meet their own reflection and the repeats show no
// hard seams. The extra repeat covers the remainder: 1000 columns from a 300-column block take 4
// copies, cropped from 1200.
cv::Mat tile_photo(const cv::Mat& photo, double scale, cv::Size size) {
    cv::Mat p;
    cv::resize(photo, p, cv::Size(), scale, scale, cv::INTER_CUBIC);
    cv::Mat h, v, hv, top, bottom, block;
    cv::flip(p, h, 1);
    cv::flip(p, v, 0);
    cv::flip(p, hv, -1);
    cv::hconcat(p, h, top);
    cv::hconcat(v, hv, bottom);
    cv::vconcat(top, bottom, block);
    cv::Mat tiled;
    cv::repeat(block, size.height / block.rows + 1, size.width / block.cols + 1, tiled);
    return tiled(cv::Rect(0, 0, size.width, size.height)).clone();
}

// Two 10 x 10 squares shifted by 5 along one axis share 50 of 150, giving 0.33. Two empty
// rectangles give 0 instead of a division by zero.
double iou(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0.0;
}

}  // namespace framory::quality
