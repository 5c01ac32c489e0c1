/*
 * Keeps one atomic override per run-time switch, and each query passes its own default as the
 * fallback. Setting no value stores -1, which hands the answer back to that default. Developer
 * mode is fixed at build time and has no setter.
 */
#include "core/feature_flags.h"

#include "build_info.h"

#include <atomic>

namespace framory::feature_flags {
namespace {

// -1: no override; 0: false; 1: true.
class Override {
public:
    bool get(bool fallback) const {
        // Loaded once, so the test and the answer use the same value even if another thread calls
        // set in between.
        const int v = value_.load(std::memory_order_acquire);
        return v < 0 ? fallback : v == 1;
    }
    void set(std::optional<bool> v) { value_.store(v ? (*v ? 1 : 0) : -1, std::memory_order_release); }

private:
    std::atomic<int> value_{-1};
};

Override g_face_aware_wb;
Override g_awb_learned;
Override g_negative_midtone_neutralization;

}  // namespace

bool face_aware_wb() { return g_face_aware_wb.get(false); }
void set_face_aware_wb(std::optional<bool> value) { g_face_aware_wb.set(value); }

bool awb_learned() { return g_awb_learned.get(false); }
void set_awb_learned(std::optional<bool> value) { g_awb_learned.set(value); }

bool negative_midtone_neutralization() { return g_negative_midtone_neutralization.get(true); }
void set_negative_midtone_neutralization(std::optional<bool> value) { g_negative_midtone_neutralization.set(value); }

bool is_dev_mode() { return FRAMORY_IS_DEV_BUILD; }
bool histogram_clipping_indicators() { return is_dev_mode(); }

}  // namespace framory::feature_flags
