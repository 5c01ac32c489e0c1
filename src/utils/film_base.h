// Film base (orange mask) of colour negatives: finding it in the rebate of an un-inverted scan,
// fitting the red density slope of the roll, lifting a sampled base to the level of clear film
// in the frame, correcting a scan by base and slopes before inversion, the shadow slider's
// black point for a base-corrected negative, and the per-channel clip measures of a capture.
// A film base is (R, G, B) in 8-bit terms at every depth; on 16-bit samples it counts x 257.
#pragma once

#include "utils/bit_depth.h"
#include "utils/levels.h"

#include <opencv2/core/types.hpp>

#include <array>
#include <optional>
#include <utility>

namespace framory {

// (R, G, B), 0..255.
using FilmBase = std::array<int, 3>;
// (slope_r, slope_b): density slopes of red and blue relative to green.
using ChannelSlopes = std::pair<double, double>;
// Shares 0..1 of the measured pixels, (R, G, B).
using ClipFractions = std::array<double, 3>;

// Widths of the border bands tried, as fractions of each dimension, when no crop is given.
inline constexpr std::array<double, 5> FILM_BASE_SEARCH_INSETS{0.04, 0.08, 0.12, 0.18, 0.25};

// The most common uniform population of the border outside the crop (or of the first band of
// FILM_BASE_SEARCH_INSETS that yields one), or no value when any check declines.
std::optional<FilmBase> detect_film_base(const ImageBuffer& scan, const std::optional<cv::Rect>& crop_rect = std::nullopt,
                                         int near_white_level = 248, double min_share = 0.2,
                                         int min_film_level = 25);
// The reading step of detect_film_base on one candidate mask (non-zero = candidate) of the
// reduced 8-bit image.
std::optional<FilmBase> _film_base_in(const cv::Mat& reduced, const cv::Mat& candidate_mask, int near_white_level,
                                      double min_share, int min_film_level);

// Least-squares slope of red density against green density over the picture (slope_b is 1.0),
// clamped into the limits, or no value when the frame cannot support a fit.
std::optional<ChannelSlopes> fit_channel_slopes(const ImageBuffer& scan, const FilmBase& base_rgb,
                                                const std::optional<cv::Rect>& region = std::nullopt,
                                                std::pair<double, double> slope_limits = {0.4, 2.5});

// The base raised by one factor (never lowered) to the level of the bright tail of the frame.
FilmBase effective_film_base(const ImageBuffer& scan, const FilmBase& base_rgb,
                             const std::optional<cv::Rect>& region = std::nullopt, double percentile = 99.9,
                             double max_factor = 1.5);

// Each channel scaled so that the base reaches full scale (a new image).
ImageBuffer apply_film_base_correction(const ImageBuffer& image, const FilmBase& base_rgb);
// Red and blue raised to 1 / slope of their normalised value; the input itself when there is
// nothing to do.
ImageBuffer apply_channel_slopes(const ImageBuffer& image, const std::optional<ChannelSlopes>& slopes);

// Three copies of (black, white): white from the given bounds, black moved by the shadow value
// (1.5 neutral, 10 -> 20 % of white, 0 -> -20 %).
LevelBounds film_base_black_bounds(const LevelBounds& bounds, double shadow_clip_percent);

// Per channel, the share of crop pixels at or above SCAN_CLIPPED_LEVEL / at or below
// SCAN_DARK_CLIPPED_LEVEL (x 257 at 16 bits).
ClipFractions scan_channel_clip_fractions(const ImageBuffer& scan, const std::optional<cv::Rect>& crop_rect = std::nullopt);
ClipFractions scan_channel_dark_clip_fractions(const ImageBuffer& scan,
                                               const std::optional<cv::Rect>& crop_rect = std::nullopt);

}  // namespace framory
