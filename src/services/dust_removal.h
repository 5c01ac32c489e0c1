// Dust removal: finds small dark specks with a morphological black-hat (its element at least as
// wide as the largest speck kept), keeps those whose size lies in a band and that look like dust
// against their local surround (untinted, crisp all round, standing out from the answers around
// them, not one of a crowd of like spots: picture texture is left alone), grows them slightly and
// paints them out by inpainting. Large images are inpainted in overlapping tiles on a pool of
// threads. Where a speck lets enough of the light through, the picture beneath it is restored
// instead (divided by the speck's fitted transmission), detail and all.
#pragma once

#include <opencv2/core/mat.hpp>

#include <functional>
#include <string>
#include <vector>

namespace framory {

// (stage name, percent 0..100); may be empty.
using ProgressCallback = std::function<void(const std::string& stage, int percent)>;

// Sizes are percent of the image's longer side; they become pixels per image.
struct DustRemovalParams {
    double dust_min_size = 0.02;       // smallest speck kept (bounding-box extent)
    double dust_max_size = 0.4;        // largest speck kept
    double dust_threshold = 20;        // black-hat response above this is a speck candidate
    double dust_kernel_size = 0.22;    // side of the elliptical black-hat element (at least max + 3 px)
    std::string inpainting_method = "telea";  // "telea" or "ns"
    double search_radius = 0.03;       // inpainting radius
    double blend_strength = 0.95;      // weight of the inpainted result against the input
    double mask_dilation = 0.02;       // growth of the speck mask before inpainting
    bool adaptive_inpainting = false;  // route specks to radii and methods by their size
    double size_small_threshold = 0.19;
    double size_large_threshold = 0.38;
};

// The seven size parameters in pixels for one image (each at least 1).
struct DustPixelSizes {
    int min_size;
    int max_size;
    int kernel;
    int radius;
    int dilation;
    int small_threshold;
    int large_threshold;
};

class DustRemover {
public:
    explicit DustRemover(DustRemovalParams params = {});

    const DustRemovalParams& params() const { return params_; }
    DustPixelSizes pixel_sizes(int width, int height) const;

    // A new 8-bit image (three channels in blue-green-red order, or one grey channel) of the
    // input's size with the dust removed; an unchanged copy when nothing is found. Reports
    // progress six times on the calling thread. Throws on an unknown inpainting method (plain
    // mode, with specks present), on an unsupported image type and on library errors.
    cv::Mat process(const cv::Mat& image, const ProgressCallback& progress_callback = {}) const;

private:
    DustRemovalParams params_;
};

// Whether OpenCV can use OpenCL here. Probed once, on first use; a yes also switches OpenCV's
// OpenCL use on for the process. Any error in the probe counts as no.
bool dust_opencl_available();
// Forces the ordinary (CPU) arrays even where OpenCL is available (process-wide).
void set_dust_force_cpu(bool force);
bool dust_force_cpu();

// Tiling of large images.
inline constexpr int DUST_WHOLE_IMAGE_MAX_SIDE = 1024;  // larger sides are tiled
inline constexpr int DUST_TILE_SIZE = 512;
inline constexpr int DUST_TILE_OVERLAP = 32;
// Tile origins along an axis: 0, 480, 960, ... while below the extent.
std::vector<int> dust_tile_origins(int extent);
bool dust_uses_tiles(int width, int height);

}  // namespace framory
