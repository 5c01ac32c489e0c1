// Marks work handed to another thread through a queue ThreadSanitizer cannot see into (Qt's
// thread pool keeps its queue behind locks inside Qt, which is not instrumented). Without the
// marks the sanitizer takes every field the giving thread wrote before the hand-over for a race
// with the taking thread. In other builds they are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace framory {

// On the giving thread, just before the hand-over of `work`.
inline void mark_handed_over([[maybe_unused]] const void* work) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(work));
#endif
}

// On the taking thread, before it first touches `work`.
inline void mark_taken_over([[maybe_unused]] const void* work) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(work));
#endif
}

}  // namespace framory
