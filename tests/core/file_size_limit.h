// Makes writes beyond a few bytes fail (EFBIG) for the life of the object, as a full disk
// would, even when the tests run as root, where a read-only folder does not stop a write.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace framory::test {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t max_bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // fail the write instead of ending the process
        ok_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
        if (ok_) {
            rlimit small = old_;
            small.rlim_cur = max_bytes;
            ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
        }
    }
    ~ScopedFileSizeLimit() {
        if (ok_) setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool active() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
    void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace framory::test
