// Under ThreadSanitizer, OpenCV's own parallel loops run on TBB worker threads whose hand-offs
// the sanitizer cannot see (TBB is not instrumented), so every band of every loop is reported
// as a race. Those runs keep OpenCV's loops on the calling thread; races between our own
// threads are still reported. Programs built without OpenCV's headers use no OpenCV either.
#if defined(__SANITIZE_THREAD__) && __has_include(<opencv2/core/utility.hpp>)
#include <opencv2/core/utility.hpp>

namespace {
const bool opencv_loops_serial = [] {
    cv::setNumThreads(1);
    return true;
}();
}  // namespace
#endif
