// Fits the learned white-balance model shipped as resources/models/wb_learned_v<N>.npz.
//
// Training data are made from ordinary, roughly neutral photographs: each sample is a random
// crop (optionally mirrored) given a random colour cast of the light, applied as per-channel
// gains in linear light with a random exposure, then encoded back to 8-bit sRGB. The label of a
// sample is the log-chromaticity (ln R/G, ln B/G) that a mid-grey surface (sRGB 128) takes
// under that cast, i.e. the grey point the render pipeline should neutralise.
//
// The model is ridge regression on image_features (146 values plus a constant term) with the
// constant term unpenalised. The penalty is chosen by leave-one-photo-out cross-validation, and
// the held-out error is reported beside the classic grey-point detector and plain grey world on
// the same cast crops. The final model is fitted on every photo.
//
//   train_wb_model --photos ../shared/photos --out resources/models/wb_learned_v1.npz
#include "utils/grey_point_wb.h"
#include "utils/npz.h"
#include "utils/wb_learned.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace framory;

namespace {

struct Options {
    std::string photos = "../shared/photos";
    std::string out;
    int samples_per_photo = 300;
    int mosaics = 0;               // extra pictures tiled from crops of several photographs
    int mosaic_grid = 2;           // tiles per side of a mosaic
    unsigned seed = 6;
    double max_log_gain = 0.7;  // per channel, in linear light, before normalising
};

struct Sample {
    unsigned photos = 0;  // bit p: photograph p is in the picture
    bool single = true;   // one photograph's crop (held-out errors are measured on these)
    std::vector<double> features;
    WBLabel label{};
    GreyPoint classic{};    // detect_grey_point on the same crop
    WBLabel grey_world{};   // ln of the mean R/G and B/G over the crop
};

double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// Gains (B, G, R) applied in linear light, then encoded, clipped and rounded to 8 bits.
cv::Mat apply_cast(const cv::Mat& bgr, const cv::Vec3d& gains) {
    std::array<std::array<std::uint8_t, 256>, 3> lut{};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            const double lin = std::min(1.0, srgb_to_linear(v / 255.0) * gains[c]);
            lut[c][v] = static_cast<std::uint8_t>(std::lround(linear_to_srgb(lin) * 255.0));
        }
    }
    cv::Mat out(bgr.size(), CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* s = bgr.ptr<cv::Vec3b>(y);
        auto* d = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            for (int c = 0; c < 3; ++c) d[x][c] = lut[c][s[x][c]];
        }
    }
    return out;
}

// The cast of a mid-grey surface, as a label.
WBLabel cast_label(const cv::Vec3d& gains) {
    const double grey = srgb_to_linear(128.0 / 255.0);
    double enc[3];
    for (int c = 0; c < 3; ++c) enc[c] = linear_to_srgb(std::min(1.0, grey * gains[c]));
    return {std::log(enc[2] / enc[1]), std::log(enc[0] / enc[1])};
}

WBLabel grey_world_label(const cv::Mat& bgr) {
    const cv::Scalar m = cv::mean(bgr);
    return {std::log(std::max(1.0, m[2]) / std::max(1.0, m[1])), std::log(std::max(1.0, m[0]) / std::max(1.0, m[1]))};
}

// Angle in degrees between two grey points seen as RGB vectors (the usual colour-constancy error).
double angular_error(const GreyPoint& a, const GreyPoint& b) {
    double dot = 0, na = 0, nb = 0;
    for (int c = 0; c < 3; ++c) {
        dot += double(a[c]) * b[c];
        na += double(a[c]) * a[c];
        nb += double(b[c]) * b[c];
    }
    return std::acos(std::clamp(dot / std::sqrt(na * nb), -1.0, 1.0)) * 180.0 / M_PI;
}

cv::Mat random_crop(const cv::Mat& photo, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int w = std::max(32, static_cast<int>(photo.cols * (0.35 + 0.65 * unit(rng))));
    const int h = std::max(32, static_cast<int>(photo.rows * (0.35 + 0.65 * unit(rng))));
    const int x = static_cast<int>((photo.cols - w) * unit(rng));
    const int y = static_cast<int>((photo.rows - h) * unit(rng));
    cv::Mat crop = photo(cv::Rect(x, y, w, h)).clone();
    if (unit(rng) < 0.5) cv::flip(crop, crop, 1);
    return crop;
}

// A random cast of the light: gains (B, G, R) in linear light that keep the luminance of a grey
// surface, times a random exposure.
cv::Vec3d random_gains(std::mt19937& rng, double max_log_gain) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double log_r = (2 * unit(rng) - 1) * max_log_gain;
    const double log_b = (2 * unit(rng) - 1) * max_log_gain;
    cv::Vec3d gains(std::exp(log_b), 1.0, std::exp(log_r));
    const double luminance = 0.2126 * gains[2] + 0.7152 * gains[1] + 0.0722 * gains[0];
    const double exposure = std::exp((2 * unit(rng) - 1) * 0.4);
    return gains * (exposure / luminance);
}

Sample make_sample(const cv::Mat& picture, unsigned photos, bool single, std::mt19937& rng, const Options& opt) {
    const cv::Vec3d gains = random_gains(rng, opt.max_log_gain);
    const cv::Mat cast = apply_cast(picture, gains);
    Sample s;
    s.photos = photos;
    s.single = single;
    s.features = image_features(cast);
    s.label = cast_label(gains);
    s.classic = detect_grey_point(cast).value_or(GreyPoint{128, 128, 128});
    s.grey_world = grey_world_label(cast);
    return s;
}

std::vector<Sample> make_samples(const std::vector<cv::Mat>& photos, const Options& opt) {
    std::mt19937 rng(opt.seed);
    std::vector<Sample> samples;
    for (std::size_t p = 0; p < photos.size(); ++p) {
        for (int i = 0; i < opt.samples_per_photo; ++i) {
            samples.push_back(make_sample(random_crop(photos[p], rng), 1u << p, true, rng, opt));
        }
    }
    // Mosaics of crops from random photographs make scenes none of them shows alone.
    std::uniform_int_distribution<std::size_t> pick(0, photos.size() - 1);
    const int n = opt.mosaic_grid;
    const cv::Size tile(384 / n, 288 / n);
    for (int i = 0; i < opt.mosaics; ++i) {
        cv::Mat mosaic(tile.height * n, tile.width * n, CV_8UC3);
        unsigned used = 0;
        for (int t = 0; t < n * n; ++t) {
            const std::size_t p = pick(rng);
            used |= 1u << p;
            cv::Mat part;
            cv::resize(random_crop(photos[p], rng), part, tile, 0, 0, cv::INTER_AREA);
            part.copyTo(mosaic(cv::Rect((t % n) * tile.width, (t / n) * tile.height, tile.width, tile.height)));
        }
        samples.push_back(make_sample(mosaic, used, false, rng, opt));
    }
    return samples;
}

// Ridge regression (features, 1) -> label with the constant term unpenalised: (147 x 2).
cv::Mat fit_ridge(const std::vector<const Sample*>& train, double lambda) {
    const int d = FEATURE_COUNT + 1;
    cv::Mat xtx = cv::Mat::zeros(d, d, CV_64F);
    cv::Mat xty = cv::Mat::zeros(d, 2, CV_64F);
    std::vector<double> row(d);
    for (const Sample* s : train) {
        std::copy(s->features.begin(), s->features.end(), row.begin());
        row[d - 1] = 1.0;
        for (int i = 0; i < d; ++i) {
            auto* a = xtx.ptr<double>(i);
            for (int j = 0; j < d; ++j) a[j] += row[i] * row[j];
            xty.at<double>(i, 0) += row[i] * s->label[0];
            xty.at<double>(i, 1) += row[i] * s->label[1];
        }
    }
    for (int i = 0; i < d - 1; ++i) xtx.at<double>(i, i) += lambda * static_cast<double>(train.size());
    cv::Mat w;
    cv::solve(xtx, xty, w, cv::DECOMP_SVD);
    return w;
}

LearnedWBModel as_model(const cv::Mat& w) {
    LearnedWBModel m;
    m.kind = "ridge";
    m.arrays.emplace("W", NpyArray::real({static_cast<std::size_t>(w.rows), 2},
                                         std::vector<double>(w.begin<double>(), w.end<double>())));
    return m;
}

struct Errors {
    std::vector<double> learned, classic, grey_world, none;
};

double mean_of(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}
double quantile_of(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

// Leave-one-photo-out errors (degrees) of the three estimators for one penalty.
Errors cross_validate(const std::vector<Sample>& samples, int photos, double lambda) {
    Errors e;
    for (int held = 0; held < photos; ++held) {
        const unsigned bit = 1u << held;
        std::vector<const Sample*> train;
        for (const auto& s : samples) {
            if ((s.photos & bit) == 0) train.push_back(&s);
        }
        const LearnedWBModel model = as_model(fit_ridge(train, lambda));
        for (const auto& s : samples) {
            if (!s.single || s.photos != bit) continue;
            const GreyPoint truth = label_to_grey_point(s.label);
            e.learned.push_back(angular_error(label_to_grey_point(predict(model, s.features)), truth));
            e.classic.push_back(angular_error(s.classic, truth));
            e.grey_world.push_back(angular_error(label_to_grey_point(s.grey_world), truth));
            e.none.push_back(angular_error(GreyPoint{128, 128, 128}, truth));
        }
    }
    return e;
}

void print_row(const char* name, const std::vector<double>& v) {
    std::printf("  %-22s mean %5.2f  median %5.2f  90th %5.2f degrees\n", name, mean_of(v), median_of(v),
                quantile_of(v, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value after " << a << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--photos") {
            opt.photos = value();
        } else if (a == "--out") {
            opt.out = value();
        } else if (a == "--samples") {
            opt.samples_per_photo = std::stoi(value());
        } else if (a == "--mosaics") {
            opt.mosaics = std::stoi(value());
        } else if (a == "--mosaic-grid") {
            opt.mosaic_grid = std::max(1, std::stoi(value()));
        } else if (a == "--seed") {
            opt.seed = static_cast<unsigned>(std::stoul(value()));
        } else {
            std::cerr << "usage: train_wb_model [--photos DIR] [--out FILE.npz] [--samples N] [--mosaics N]"
                         " [--mosaic-grid N] [--seed S]\n";
            return 2;
        }
    }

    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(opt.photos, ec)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".jpg" || ext == ".png") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<cv::Mat> photos;
    std::vector<std::string> names;
    for (const auto& f : files) {
        cv::Mat img = cv::imread(f.string(), cv::IMREAD_COLOR);
        if (img.cols < 64 || img.rows < 64) continue;
        photos.push_back(img);
        names.push_back(f.filename().string());
    }
    if (photos.size() < 2) {
        std::cerr << "need at least two photographs in " << opt.photos << "\n";
        return 1;
    }
    std::printf("%zu photographs, %d cast crops each, %d mosaics (seed %u)\n", photos.size(), opt.samples_per_photo,
                opt.mosaics, opt.seed);
    // How neutral the photographs themselves look to the classic detector: casts found here are
    // the photographs' own and count as part of their scene.
    for (std::size_t p = 0; p < photos.size(); ++p) {
        const GreyPoint g = detect_grey_point(photos[p]).value_or(GreyPoint{128, 128, 128});
        std::printf("  %-14s classic grey point of the original (%d, %d, %d), %.2f degrees from neutral\n",
                    names[p].c_str(), g[0], g[1], g[2], angular_error(g, GreyPoint{128, 128, 128}));
    }
    const std::vector<Sample> samples = make_samples(photos, opt);

    const std::vector<double> lambdas = {1e-5, 1e-4, 1e-3, 3e-3, 1e-2, 3e-2, 1e-1, 3e-1, 1.0};
    double best_lambda = lambdas.front();
    double best_error = 1e300;
    for (double lambda : lambdas) {
        const double err =
            mean_of(cross_validate(samples, static_cast<int>(photos.size()), lambda).learned);
        std::printf("  penalty %-8g held-out mean angular error %.3f degrees\n", lambda, err);
        if (err < best_error) {
            best_error = err;
            best_lambda = lambda;
        }
    }
    const Errors e = cross_validate(samples, static_cast<int>(photos.size()), best_lambda);
    std::printf("leave-one-photo-out, penalty %g, %zu held-out crops:\n", best_lambda, e.learned.size());
    print_row("learned (ridge)", e.learned);
    print_row("classic grey point", e.classic);
    print_row("grey world", e.grey_world);
    print_row("no correction", e.none);
    // Held-out errors come photo by photo, in the order of the samples.
    for (std::size_t p = 0; p < photos.size(); ++p) {
        const auto from = static_cast<std::ptrdiff_t>(p * static_cast<std::size_t>(opt.samples_per_photo));
        const auto to = from + opt.samples_per_photo;
        const std::vector<double> l(e.learned.begin() + from, e.learned.begin() + to);
        const std::vector<double> c(e.classic.begin() + from, e.classic.begin() + to);
        std::printf("  held out %-14s learned %5.2f  classic %5.2f degrees (mean)\n", names[p].c_str(), mean_of(l),
                    mean_of(c));
    }

    if (!opt.out.empty()) {
        std::vector<const Sample*> all;
        for (const auto& s : samples) all.push_back(&s);
        const cv::Mat w = fit_ridge(all, best_lambda);
        save_npz(opt.out, {{"kind", NpyArray::text_scalar("ridge")},
                           {"W", NpyArray::real({static_cast<std::size_t>(w.rows), 2},
                                                std::vector<double>(w.begin<double>(), w.end<double>()))}});
        std::printf("wrote %s (ridge, W %d x 2, fitted on %zu crops)\n", opt.out.c_str(), w.rows, samples.size());
    }
    return 0;
}
