#include "utils/film_base.h"

#include "core/constants.h"
#include "core/logging_config.h"
#include "core/pymath.h"
#include "utils/channel_tables.h"
#include "utils/sample_counts.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <vector>

namespace framory {
namespace {

Logger& log() { return get_logger("utils.image_utils"); }

// Where the slope fit reads the light and the dense end of each channel's densities.
constexpr std::array<double, 2> SLOPE_END_PERCENTILES{0.5, 99.5};
// A pixel whose brightest channel stays below this (8-bit terms) is unlit surround, not film.
constexpr double SLOPE_MIN_LIT_LEVEL = 25.0;
// How far below zero the density of clear film reaches through camera noise.
constexpr double SLOPE_BASE_NOISE = 0.02;

bool is_colour_scan(const cv::Mat& scan) {
    return !scan.empty() && scan.channels() == 3 && (scan.depth() == CV_8U || scan.depth() == CV_16U);
}

bool has_positive_base(const FilmBase& base) { return base[0] > 0 && base[1] > 0 && base[2] > 0; }

// The measuring clamp of this module: x, y into 0..W and 0..H, width and height into what is
// left of the image. Unlike the common clamp, the result may be empty.
cv::Rect clamp_allowing_empty(const cv::Rect& r, int W, int H) {
    const int x = std::clamp(r.x, 0, W);
    const int y = std::clamp(r.y, 0, H);
    return {x, y, std::clamp(r.width, 0, W - x), std::clamp(r.height, 0, H - y)};
}

// The area the slope fit and the effective base measure: the clamped region, or the whole
// image when there is none or it comes out empty.
cv::Rect measured_area(const cv::Mat& scan, const std::optional<cv::Rect>& region) {
    const cv::Rect whole(0, 0, scan.cols, scan.rows);
    if (!region) return whole;
    const cv::Rect r = clamp_allowing_empty(*region, scan.cols, scan.rows);
    return r.empty() ? whole : r;
}

// Local spread (sum over channels of the standard deviation in a 9 x 9 box), single precision.
cv::Mat local_spread(const cv::Mat& img8) {
    cv::Mat f;
    img8.convertTo(f, CV_32FC3);  // exact: whole numbers 0..255
    cv::Mat mean, mean_sq;
    const cv::Size box(9, 9);
    cv::boxFilter(f, mean, CV_32F, box, cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::boxFilter(f.mul(f), mean_sq, CV_32F, box, cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    cv::Mat var = mean_sq - mean.mul(mean);
    cv::max(var, 0.0, var);
    cv::Mat dev;
    cv::sqrt(var, dev);
    cv::Mat ch[3];
    cv::split(dev, ch);
    return ch[0] + ch[1] + ch[2];
}

double luminance(const cv::Vec3b& p) { return (static_cast<double>(p[0]) + p[1] + p[2]) / 3.0; }

// How far a colour's channels lie apart, as a share of its brightest. Light that reaches the
// camera past the film without clipping is bright and nearly neutral; the mask of a colour
// negative is strongly tinted.
double channel_spread(const FilmBase& rgb) {
    const int hi = std::max({rgb[0], rgb[1], rgb[2]});
    const int lo = std::min({rgb[0], rgb[1], rgb[2]});
    return hi > 0 ? static_cast<double>(hi - lo) / hi : 0.0;
}

bool nearly_neutral(const FilmBase& rgb) { return channel_spread(rgb) <= 0.1; }
bool tinted(const FilmBase& rgb) { return channel_spread(rgb) > 0.2; }

ClipFractions clip_fractions(const ImageBuffer& scan, const std::optional<cv::Rect>& crop_rect, int level8, bool top) {
    if (!is_colour_scan(scan)) return {0.0, 0.0, 0.0};
    cv::Rect r(0, 0, scan.cols, scan.rows);
    if (crop_rect) {
        r = clamp_allowing_empty(*crop_rect, scan.cols, scan.rows);
        if (r.empty()) return {0.0, 0.0, 0.0};
    }
    const double level = get_bit_depth(scan) == 16 ? level8 * 257.0 : level8;
    cv::Mat ch[3];
    cv::split(scan(r), ch);
    const double n = static_cast<double>(r.area());
    ClipFractions out{};
    for (int c = 0; c < 3; ++c) {
        cv::Mat hit;
        cv::compare(ch[c], level, hit, top ? cv::CMP_GE : cv::CMP_LE);
        out[2 - c] = cv::countNonZero(hit) / n;  // channels are B, G, R; the result R, G, B
    }
    return out;
}

}  // namespace

std::optional<FilmBase> _film_base_in(const cv::Mat& img, const cv::Mat& mask, int near_white_level, double min_share,
                                      int min_film_level) {
    try {
        CV_Assert(img.type() == CV_8UC3 && mask.type() == CV_8UC1 && mask.size() == img.size());
        const int n_candidates = cv::countNonZero(mask);
        if (n_candidates < 500) return std::nullopt;

        const cv::Mat spread = local_spread(img);
        struct Pixel {
            cv::Vec3b bgr;
            double lum;
        };
        std::vector<Pixel> uniform;
        std::vector<double> outside_lum;
        for (int y = 0; y < img.rows; ++y) {
            const auto* px = img.ptr<cv::Vec3b>(y);
            const auto* m = mask.ptr<std::uint8_t>(y);
            const auto* s = spread.ptr<float>(y);
            for (int x = 0; x < img.cols; ++x) {
                if (!m[x]) {
                    outside_lum.push_back(luminance(px[x]));
                    continue;
                }
                const int brightest = std::max({px[x][0], px[x][1], px[x][2]});
                if (s[x] < 6.0f && brightest < near_white_level && brightest >= min_film_level) {
                    uniform.push_back({px[x], luminance(px[x])});
                }
            }
        }
        const auto n_uniform = static_cast<double>(uniform.size());
        if (uniform.size() < 300 || n_uniform < 0.15 * n_candidates) return std::nullopt;

        std::array<int, 64> bins{};
        for (const auto& p : uniform) ++bins[std::min(63, static_cast<int>(std::floor(p.lum / 4.0)))];
        const auto peak = static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
        if (bins[peak] < min_share * n_uniform) return std::nullopt;

        // The per-channel median of the uniform pixels within 6 levels of a bin's centre.
        const auto population = [&](int bin) -> std::optional<FilmBase> {
            const double centre = 4.0 * bin + 2.0;
            std::array<std::vector<double>, 3> selected;  // B, G, R
            for (const auto& p : uniform) {
                if (std::abs(p.lum - centre) <= 6.0) {
                    for (int c = 0; c < 3; ++c) selected[c].push_back(p.bgr[c]);
                }
            }
            if (selected[0].size() < 200) return std::nullopt;
            return FilmBase{static_cast<int>(trunc_int(median(selected[2]))),
                            static_cast<int>(trunc_int(median(selected[1]))),
                            static_cast<int>(trunc_int(median(selected[0])))};
        };
        const std::optional<FilmBase> peak_base = population(peak);
        if (!peak_base) return std::nullopt;
        FilmBase base = *peak_base;

        // A light box exposed so that it does not clip can outnumber the rebate in the border.
        // Clear film in front of that light is darker in every channel and tinted by its mask:
        // when such a population holds a fair part of the border (a quarter of the share asked of
        // the peak: sprocket holes and the box filter leave little of a thin rebate), it is the base.
        const int last = peak - 3;  // bins below it are clear of the peak's selection window
        if (nearly_neutral(base) && last > 0) {
            const auto next = static_cast<int>(std::max_element(bins.begin(), bins.begin() + last) - bins.begin());
            if (bins[next] >= 0.25 * min_share * n_uniform) {
                const std::optional<FilmBase> film = population(next);
                if (film && tinted(*film) && (*film)[0] < base[0] && (*film)[1] < base[1] && (*film)[2] < base[2]) {
                    base = *film;
                }
            }
        }
        const int brightest = std::max({base[0], base[1], base[2]});
        if (brightest == 0 || brightest >= near_white_level) return std::nullopt;

        // On an un-inverted negative clear film is the least dense thing in the scan: a
        // candidate no brighter than the picture is not film base.
        if (outside_lum.size() >= 500) {
            const double m = median(std::move(outside_lum));
            if (m > 0 && (base[0] + base[1] + base[2]) / 3.0 < 1.05 * m) return std::nullopt;
        }
        return base;
    } catch (const std::exception& e) {
        log().warning("Film base detection failed: {}", e.what());
        return std::nullopt;
    }
}

std::optional<FilmBase> detect_film_base(const ImageBuffer& scan, const std::optional<cv::Rect>& crop_rect,
                                         int near_white_level, double min_share, int min_film_level) {
    try {
        if (!is_colour_scan(scan)) return std::nullopt;
        cv::Mat img = convert_16_to_8(scan);
        if (img.rows < 40 || img.cols < 40) return std::nullopt;

        const int scale = std::max(1, std::max(img.cols, img.rows) / 800);
        if (scale > 1) {
            cv::Mat reduced;
            cv::resize(img, reduced, cv::Size(img.cols / scale, img.rows / scale), 0, 0, cv::INTER_AREA);
            img = reduced;
        }
        const int W = img.cols;
        const int H = img.rows;

        if (crop_rect) {
            cv::Mat mask(H, W, CV_8U, cv::Scalar(1));
            const cv::Rect picture = clamp_allowing_empty(
                {crop_rect->x / scale, crop_rect->y / scale, crop_rect->width / scale, crop_rect->height / scale}, W, H);
            if (!picture.empty()) mask(picture).setTo(0);
            return _film_base_in(img, mask, near_white_level, min_share, min_film_level);
        }

        // A narrow band may hold only the light box round the strip: a neutral reading is kept
        // while the wider bands are asked for a tinted one.
        std::optional<FilmBase> neutral;
        for (const double f : FILM_BASE_SEARCH_INSETS) {
            const int top = static_cast<int>(trunc_int(H * f));
            const int bottom = static_cast<int>(trunc_int(H * (1 - f)));
            const int left = static_cast<int>(trunc_int(W * f));
            const int right = static_cast<int>(trunc_int(W * (1 - f)));
            cv::Mat mask(H, W, CV_8U, cv::Scalar(1));
            if (bottom > top && right > left) mask(cv::Range(top, bottom), cv::Range(left, right)).setTo(0);
            auto base = _film_base_in(img, mask, near_white_level, min_share, min_film_level);
            if (!base) continue;
            if (!nearly_neutral(*base)) return base;
            if (!neutral) neutral = base;
        }
        return neutral;
    } catch (const std::exception& e) {
        log().warning("Film base detection failed: {}", e.what());
        return std::nullopt;
    }
}

std::optional<ChannelSlopes> fit_channel_slopes(const ImageBuffer& scan, const FilmBase& base_rgb,
                                                const std::optional<cv::Rect>& region,
                                                std::pair<double, double> slope_limits) {
    if (!is_colour_scan(scan) || !has_positive_base(base_rgb)) return std::nullopt;
    const cv::Rect area = measured_area(scan, region);
    const std::int64_t n = area.area();
    if (n <= 0) return std::nullopt;
    const std::int64_t step = n > 200000 ? n / 200000 + 1 : 1;
    const bool wide = get_bit_depth(scan) == 16;

    const auto density = [](double base, double value) {
        return std::log10(std::max(base / std::max(value, 1.0), 0.000001));
    };
    std::vector<double> dg, dr;
    std::vector<bool> lit;  // whether the brightest channel shows light through film, not an unlit surround
    dg.reserve(static_cast<std::size_t>(n / step + 1));
    dr.reserve(static_cast<std::size_t>(n / step + 1));
    lit.reserve(static_cast<std::size_t>(n / step + 1));
    for (std::int64_t i = 0; i < n; i += step) {
        const int y = area.y + static_cast<int>(i / area.width);
        const int x = area.x + static_cast<int>(i % area.width);
        double b = 0;
        double g = 0;
        double r = 0;
        if (wide) {
            const auto& p = scan.at<cv::Vec3w>(y, x);
            b = p[0] / 257.0;
            g = p[1] / 257.0;
            r = p[2] / 257.0;
        } else {
            const auto& p = scan.at<cv::Vec3b>(y, x);
            b = p[0];
            g = p[1];
            r = p[2];
        }
        dg.push_back(density(base_rgb[1], g));
        dr.push_back(density(base_rgb[0], r));
        lit.push_back(std::max({b, g, r}) >= SLOPE_MIN_LIT_LEVEL);
    }

    std::vector<double> sorted_g = dg;
    std::sort(sorted_g.begin(), sorted_g.end());
    const double low = percentile_sorted(sorted_g, 0.1) + 0.02;
    const double high = percentile_sorted(sorted_g, 99.0);
    // The ends are read over the whole frame, but on film only: a region without a crop also
    // holds bare light past the film edge (clearer than the base) and the unlit holder round it.
    std::vector<double> ug, end_g, end_r;
    for (std::size_t i = 0; i < dg.size(); ++i) {
        if (dg[i] > low && dg[i] < high) ug.push_back(dg[i]);
        if (dg[i] >= -SLOPE_BASE_NOISE && dr[i] >= -SLOPE_BASE_NOISE && lit[i]) {
            end_g.push_back(dg[i]);
            end_r.push_back(dr[i]);
        }
    }
    if (ug.size() < 5000) return std::nullopt;

    double mean_g = 0;
    for (const double g : ug) mean_g += g;
    mean_g /= static_cast<double>(ug.size());
    double variance = 0;
    for (const double g : ug) variance += (g - mean_g) * (g - mean_g);
    variance /= static_cast<double>(ug.size());
    if (variance <= 0 || std::sqrt(variance) < 0.02) return std::nullopt;

    // The slope joins the ends of the two density ranges. A regression over every pixel would
    // follow the frame's colours, whose red and green densities move apart, where the lightest
    // and densest parts of a frame (shadows and highlights) are close to neutral and lie on the
    // film's own response.
    if (end_g.size() < 5000) return std::nullopt;
    std::sort(end_g.begin(), end_g.end());
    std::sort(end_r.begin(), end_r.end());
    const double span_g = percentile_sorted(end_g, SLOPE_END_PERCENTILES[1]) -
                          percentile_sorted(end_g, SLOPE_END_PERCENTILES[0]);
    const double span_r = percentile_sorted(end_r, SLOPE_END_PERCENTILES[1]) -
                          percentile_sorted(end_r, SLOPE_END_PERCENTILES[0]);
    if (span_g <= 0) return std::nullopt;
    double slope_r = span_r / span_g;
    if (!std::isfinite(slope_r)) return std::nullopt;
    if (slope_r < slope_limits.first / 2 || slope_r > slope_limits.second * 2) return std::nullopt;
    slope_r = std::clamp(slope_r, slope_limits.first, slope_limits.second);
    return ChannelSlopes{slope_r, 1.0};
}

FilmBase effective_film_base(const ImageBuffer& scan, const FilmBase& base_rgb, const std::optional<cv::Rect>& region,
                             double percentile_value, double max_factor) {
    if (!is_colour_scan(scan) || !has_positive_base(base_rgb)) return base_rgb;
    const cv::Rect area = measured_area(scan, region);
    if (area.empty()) return base_rgb;
    const bool wide = get_bit_depth(scan) == 16;
    const auto counts = count_channel_values(scan, area);  // B, G, R

    std::vector<double> ratios;
    for (int c = 0; c < 3; ++c) {  // R, G, B
        double bright = counts[2 - c].percentile(percentile_value);
        if (wide) bright *= 1.0 / 257.0;
        ratios.push_back(bright / base_rgb[c]);
    }
    const int brightest = std::max({base_rgb[0], base_rgb[1], base_rgb[2]});
    const double factor = std::min({median(ratios), max_factor, 255.0 / brightest});
    if (factor <= 1.0) return base_rgb;
    FilmBase out;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(round_half_even_int(base_rgb[c] * factor));
    return out;
}

ImageBuffer apply_film_base_correction(const ImageBuffer& image, const FilmBase& base_rgb) {
    const bool wide = get_bit_depth(image) == 16;
    const int max = get_max_value(get_bit_depth(image));
    std::array<SampleTable, 3> tables;  // B, G, R
    std::array<const SampleTable*, 3> used{};
    for (int c = 0; c < 3; ++c) {
        const std::int64_t b = static_cast<std::int64_t>(base_rgb[2 - c]) * (wide ? 257 : 1);
        if (b <= 0) continue;
        SampleTable& t = tables[c];
        t.resize(static_cast<std::size_t>(max) + 1);
        const auto max_f = static_cast<float>(max);
        const auto b_f = static_cast<float>(b);
        for (int v = 0; v <= max; ++v) {
            const double scaled = round_half_even(static_cast<float>(v) * max_f / b_f);
            t[v] = static_cast<std::uint16_t>(std::clamp(scaled, 0.0, static_cast<double>(max)));
        }
        used[c] = &t;
    }
    return map_channels(image, used);
}

ImageBuffer apply_channel_slopes(const ImageBuffer& image, const std::optional<ChannelSlopes>& slopes) {
    if (!slopes) return image;
    const int max = get_max_value(get_bit_depth(image));
    const auto table_for = [max](double slope) {
        SampleTable t(static_cast<std::size_t>(max) + 1);
        for (int v = 0; v <= max; ++v) {
            t[v] = clip_truncate<std::uint16_t>(max * std::pow(static_cast<double>(v) / max, 1.0 / slope), 0.0, max);
        }
        return t;
    };
    std::array<SampleTable, 2> tables;  // red, blue
    std::array<const SampleTable*, 3> used{};
    if (std::abs(slopes->first - 1.0) > 0.001) {
        tables[0] = table_for(slopes->first);
        used[2] = &tables[0];
    }
    if (std::abs(slopes->second - 1.0) > 0.001) {
        tables[1] = table_for(slopes->second);
        used[0] = &tables[1];
    }
    if (!used[0] && !used[2]) return image;
    return map_channels(image, used);
}

LevelBounds film_base_black_bounds(const LevelBounds& bounds, double shadow_clip_percent) {
    const double white = bounds[0].second;
    const double d = shadow_clip_percent - 1.5;
    const double amount = std::clamp(d > 0 ? d / 8.5 : d / 1.5, -1.0, 1.0);
    const LevelPair pair(amount * 0.2 * white, white);
    return {pair, pair, pair};
}

ClipFractions scan_channel_clip_fractions(const ImageBuffer& scan, const std::optional<cv::Rect>& crop_rect) {
    return clip_fractions(scan, crop_rect, ImageProcessingConstants::SCAN_CLIPPED_LEVEL, true);
}

ClipFractions scan_channel_dark_clip_fractions(const ImageBuffer& scan, const std::optional<cv::Rect>& crop_rect) {
    return clip_fractions(scan, crop_rect, ImageProcessingConstants::SCAN_DARK_CLIPPED_LEVEL, false);
}

}  // namespace framory
